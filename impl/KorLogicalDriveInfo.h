#pragma once

// What the controller API reports about one container: a private copy of its extended
// information record and its two cache-parameter words. The controller node owns one per
// container of its controller.

#include <cstdint>
#include <vector>

class KorLogicalDriveC;

class KorLogicalDriveInfo {
 public:
  KorLogicalDriveInfo() = default;
  KorLogicalDriveInfo(const KorLogicalDriveInfo&) = delete;
  KorLogicalDriveInfo& operator=(const KorLogicalDriveInfo&) = delete;

  // The record's copy, or null while none was taken.
  const uint8_t* record() const { return containerInfo.empty() ? nullptr : containerInfo.data(); }

  KorLogicalDriveC* drive = nullptr;  // not owned
  uint32_t readCacheFlags = 0;
  uint32_t writeCacheFlags = 0;
  std::vector<uint8_t> containerInfo;
};
