#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/Enums.h"
#include "core/StorObjectC.h"

class AdapterC;
class ArrayC;
class HardDriveC;

// A logical drive (container) of a controller. Its children are its own chunks and the data
// chunks it consumes (those lie on member drives or member logical drives); it deletes both.
class LogicalDriveC : public StorObjectC {
 public:
  LogicalDriveC(AdapterC* adapter, ArrayC* array, uint32_t logicalDriveID, EnumRaidLevel raidLevel,
                uint32_t dataSpace, uint32_t paritySpace, EnumLogicalDeviceState state, bool blockedAccess);
  ~LogicalDriveC() override;

  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  const char* serializedName() const override;
  void writeTo(WriterC* writer) const override;
  StorObjectC* contributeToAddr(Addr& addr) const override;

  AdapterC* adapter;
  ArrayC* array;  // not owned, may be null; kept up to date by the array
  uint32_t logicalDriveID;
  EnumLogicalDeviceState state;
  int32_t subState = 0x7FFFFFFF;
  EnumRaidLevel raidLevel;
  uint32_t dataSpace;
  uint32_t paritySpace;
  bool blockedAccess;
  std::string logicalName;
  int32_t stripeSize = 1;
  bool osPartition = false;
  int32_t readCacheSetting = 0;
  int32_t writeCacheSetting = 0;
  int32_t writeCacheState = 1;

 private:
  friend class HardDriveC;
  // The drives whose assignments name this logical drive, so that it can leave them.
  void rememberAssignedDrive(HardDriveC* drive);
  void forgetAssignedDrive(HardDriveC* drive);
  std::vector<HardDriveC*> assignedDrives_;
};
