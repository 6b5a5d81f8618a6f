#pragma once

// What the controller API reports about one container: a private copy of its extended
// information record and its two cache-parameter words. The controller node owns one per
// container of its controller; the logical drive that shows the container derives its name,
// stripe size, use by the operating system, cache settings and task state from it.
//
//   auto* info = new KorLogicalDriveInfo(record, &params);   // drive still null: nothing derived
//   controller->logicalDriveInfos.push_back(info);
//   new KorLogicalDriveC(info, controller, ...);             // its last step: setLogicalDrive

#include <cstddef>
#include <cstdint>
#include <memory>

#include "apps/korapi/fa_ctcachepar.h"
#include "apps/korapi/fa_readonly.h"

class KorLogicalDriveC;
class WriterC;

class KorLogicalDriveInfo {
 public:
  // The member entries a record can carry: a count above it is the controller's error, and no
  // entry beyond it is ever read.
  static constexpr uint32_t kMaxMembers = kCiMaxMembers;
  // The bytes of a copy with `members` entries.
  static size_t recordSize(uint32_t members) {
    return static_cast<size_t>(kCiMinExtendedRecord) + static_cast<size_t>(kCtrMemberSize) * members;
  }

  KorLogicalDriveInfo(const KOR_CONTAINER_INFO_EXTND* record, const tag_KOR_CONTAINER_PARAMS* params);
  ~KorLogicalDriveInfo();
  KorLogicalDriveInfo(const KorLogicalDriveInfo&) = delete;
  KorLogicalDriveInfo& operator=(const KorLogicalDriveInfo&) = delete;

  // New values; either may be null (that part stays). The record's member count is taken at
  // most kMaxMembers (and so written in the copy). Ends with UpdateLogicalDrive().
  void setKorInfo(const KOR_CONTAINER_INFO_EXTND* record, const tag_KOR_CONTAINER_PARAMS* params);
  void setLogicalDrive(KorLogicalDriveC* drive);
  // Derives the drive's attributes from the record; nothing while drive or record is missing.
  void UpdateLogicalDrive();
  // A member entry names the container.
  bool hasComponent(unsigned long containerNumber) const;
  void writeTo(WriterC* writer) const;

  // The copy (null while none was taken), its member count and its size in bytes. The drive
  // writes into its entries (a missing member's address).
  const uint8_t* record() const { return containerInfo.get(); }
  uint8_t* record() { return containerInfo.get(); }
  uint32_t memberCount() const { return members_; }
  size_t recordBytes() const { return containerInfo ? recordSize(members_) : 0; }
  uint8_t* memberEntry(uint32_t index) { return containerInfo.get() + kCiMembers + kCtrMemberSize * index; }
  const uint8_t* memberEntry(uint32_t index) const {
    return containerInfo.get() + kCiMembers + kCtrMemberSize * index;
  }

  // The operating system's use of a container whose usage says the host may hold it: its
  // device file's boot sector holds a partition table (a type byte set and the signature).
  static bool bootSectorInUse(const char* deviceFile);

  KorLogicalDriveC* drive = nullptr;  // not owned
  uint32_t readCacheFlags = 0;
  uint32_t writeCacheFlags = 0;

 private:
  std::unique_ptr<uint8_t[]> containerInfo;
  uint32_t members_ = 0;   // entries in the copy
  uint32_t capacity_ = 0;  // entries the buffer has room for
};
