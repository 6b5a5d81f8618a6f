#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/BatteryInfoC.h"
#include "core/DeviceInterfaceC.h"
#include "core/Enums.h"
#include "core/StorObjectC.h"

class ArrayC;
class ChannelC;
class LogicalDriveC;

// One device on a channel. It owns its device interface, whose device id it carries.
class PhysicalDeviceC : public StorObjectC {
 public:
  PhysicalDeviceC(ChannelC* channel, DeviceInterfaceC* deviceInterface, EnumPhysicalDeviceType deviceType,
                  const char* vendor, const char* model, const char* firmwareLevel, const char* serialNumber,
                  const char* fruNumber, EnumPhysicalDeviceState deviceState, EnumClusterState clusterState);
  ~PhysicalDeviceC() override;

  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  const char* serializedName() const override;
  void writeTo(WriterC* writer) const override;
  StorObjectC* contributeToAddr(Addr& addr) const override;

  ChannelC* channel;
  std::unique_ptr<DeviceInterfaceC> deviceInterface;
  uint32_t deviceID = 0;
  EnumPhysicalDeviceType deviceType;
  std::string vendor;
  std::string model;
  std::string firmwareLevel;
  std::string serialNumber;
  std::string fruNumber;
  EnumPhysicalDeviceState deviceState;
  EnumClusterState clusterState;
  uint32_t wwn0 = 0;
  uint32_t wwn1 = 0;
};

class HardDriveC : public PhysicalDeviceC {
 public:
  // Note the order: the spare type stands between the firmware level and the serial number.
  HardDriveC(ChannelC* channel, DeviceInterfaceC* deviceInterface, uint32_t numBlocks, ArrayC* array,
             const char* vendor, const char* model, const char* firmwareLevel, EnumSpareType spareType,
             const char* serialNumber, const char* fruNumber, EnumPhysicalDeviceState deviceState,
             EnumClusterState clusterState);
  ~HardDriveC() override;

  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  const char* serializedName() const override;
  void writeTo(WriterC* writer) const override;

  // The whole drive (past its 128 reserved blocks) becomes data of the logical drive: a data
  // chunk under this drive that the logical drive consumes. Repeating it repeats the chunk.
  void addAssignment(LogicalDriveC* logicalDrive);

  ArrayC* array;  // not owned; kept up to date by the array
  uint32_t numBlocks;
  uint32_t blockSize = 512;
  bool selfTestSupported = false;
  bool osPartition = false;
  EnumSpareType spareType;
  int32_t cacheMode = 4;
  // Not owned. A logical drive leaves this list when it is destroyed.
  std::vector<LogicalDriveC*> assignments;
  SmartInfoC smart{false, false, false};

 private:
  friend class LogicalDriveC;
  // The logical drives that know this drive as assigned to them, whatever becomes of the
  // public list: each is told when the drive goes.
  std::vector<LogicalDriveC*> registeredWith_;
};

class CDROMDriveC : public PhysicalDeviceC {
 public:
  CDROMDriveC(ChannelC* channel, DeviceInterfaceC* deviceInterface, const char* vendor, const char* model,
              const char* firmwareLevel, const char* serialNumber, const char* fruNumber,
              EnumPhysicalDeviceState deviceState, EnumClusterState clusterState);
  ~CDROMDriveC() override;
  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  const char* serializedName() const override;
  void writeTo(WriterC* writer) const override;
};

class TapeDriveC : public PhysicalDeviceC {
 public:
  TapeDriveC(ChannelC* channel, DeviceInterfaceC* deviceInterface, const char* vendor, const char* model,
             const char* firmwareLevel, const char* serialNumber, const char* fruNumber,
             EnumPhysicalDeviceState deviceState, EnumClusterState clusterState);
  ~TapeDriveC() override;
  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  const char* serializedName() const override;
  void writeTo(WriterC* writer) const override;
};
