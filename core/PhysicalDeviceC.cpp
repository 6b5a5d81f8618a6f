#include "core/PhysicalDeviceC.h"

#include <algorithm>
#include <string>

#include "core/ArrayC.h"
#include "core/ChannelC.h"
#include "core/ChunkC.h"
#include "core/DebugFlag.h"
#include "core/LogicalDriveC.h"
#include "core/WriterC.h"

namespace {

std::string text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

}  // namespace

// ---- PhysicalDeviceC --------------------------------------------------------------------

PhysicalDeviceC::PhysicalDeviceC(ChannelC* channel, DeviceInterfaceC* deviceInterface,
                                 EnumPhysicalDeviceType deviceType, const char* vendor, const char* model,
                                 const char* firmwareLevel, const char* serialNumber, const char* fruNumber,
                                 EnumPhysicalDeviceState deviceState, EnumClusterState clusterState)
    : channel(channel),
      deviceInterface(deviceInterface),
      deviceType(deviceType),
      vendor(text(vendor)),
      model(text(model)),
      firmwareLevel(text(firmwareLevel)),
      serialNumber(text(serialNumber)),
      fruNumber(text(fruNumber)),
      deviceState(deviceState),
      clusterState(clusterState) {
  quenvex::traceConstructing("PhysicalDeviceC");
  channel->addChild(this, true);
  if (this->deviceInterface) deviceID = this->deviceInterface->getDeviceID();
}

PhysicalDeviceC::~PhysicalDeviceC() {
  quenvex::traceDestructing("PhysicalDeviceC");
  deleteChildren();
  deviceInterface.reset();
}

bool PhysicalDeviceC::isInstanceOf(const char* kind) const {
  return quenvex::isKind(kind, "PhysicalDevice") || StorObjectC::isInstanceOf(kind);
}

const char* PhysicalDeviceC::typeName() const { return "PhysicalDevice"; }

const char* PhysicalDeviceC::serializedName() const { return "PhysicalDevice"; }

void PhysicalDeviceC::writeTo(WriterC* w) const {
  StorObjectC::writeTo(w);
  w->write("channelID", static_cast<unsigned long long>(channel->channelID));
  w->write("deviceID", static_cast<unsigned long long>(deviceID));
  w->write("deviceType", static_cast<long long>(deviceType));
  if (deviceInterface) {
    w->write("interfaceType", deviceInterface->typeName());
    deviceInterface->writeTo(w);
  }
  w->write("vendor", vendor.c_str());
  w->write("model", model.c_str());
  w->write("firmwareLevel", firmwareLevel.c_str());
  w->write("serialNumber", serialNumber.c_str());
  w->write("fruNumber", fruNumber.c_str());
  w->write("deviceState", static_cast<long long>(deviceState));
  w->write("clusterState", static_cast<long long>(clusterState));
  w->write("wwn0", static_cast<unsigned long long>(wwn0));
  w->write("wwn1", static_cast<unsigned long long>(wwn1));
}

StorObjectC* PhysicalDeviceC::contributeToAddr(Addr& a) const {
  a.deviceID = deviceID;
  return parent;
}

// ---- HardDriveC -------------------------------------------------------------------------

HardDriveC::HardDriveC(ChannelC* channel, DeviceInterfaceC* deviceInterface, uint32_t numBlocks, ArrayC* array,
                       const char* vendor, const char* model, const char* firmwareLevel, EnumSpareType spareType,
                       const char* serialNumber, const char* fruNumber, EnumPhysicalDeviceState deviceState,
                       EnumClusterState clusterState)
    : PhysicalDeviceC(channel, deviceInterface, static_cast<EnumPhysicalDeviceType>(0), vendor, model, firmwareLevel,
                      serialNumber, fruNumber, deviceState, clusterState),
      array(array),
      numBlocks(numBlocks),
      spareType(spareType) {
  quenvex::traceConstructing("HardDriveC");
  if (array != nullptr) array->addHardDrive(this);
}

HardDriveC::~HardDriveC() {
  quenvex::traceDestructing("HardDriveC");
  for (LogicalDriveC* ld : registeredWith_) ld->forgetAssignedDrive(this);
  registeredWith_.clear();
  assignments.clear();
}

bool HardDriveC::isInstanceOf(const char* kind) const {
  return quenvex::isKind(kind, "HardDrive") || PhysicalDeviceC::isInstanceOf(kind);
}

const char* HardDriveC::typeName() const { return "HardDrive"; }

const char* HardDriveC::serializedName() const { return "HardDrive"; }

void HardDriveC::writeTo(WriterC* w) const {
  PhysicalDeviceC::writeTo(w);
  w->write("arrayID", static_cast<unsigned long long>(array != nullptr ? array->arrayID : Addr::NotSet));
  w->write("numBlocks", static_cast<unsigned long long>(numBlocks));
  w->write("blockSize", static_cast<unsigned long long>(blockSize));
  w->write("selfTestSupported", selfTestSupported);
  w->write("osPartition", osPartition);
  w->write("spareType", static_cast<long long>(spareType));
  w->write("cacheMode", static_cast<long long>(cacheMode));
  // The SMART record writes through a non-const operation that changes nothing.
  const_cast<SmartInfoC&>(smart).writeTo(w);
  if (!assignments.empty()) {
    // Ids and commas need no escaping, so a plain text attribute gives the same bytes as
    // writing the list straight into the stream, and works with any writer.
    std::string ids;
    for (const LogicalDriveC* ld : assignments) {
      if (!ids.empty()) ids += ',';
      ids += std::to_string(static_cast<unsigned long long>(ld->logicalDriveID));
    }
    w->write("assignedTo", ids.c_str());
  }
}

void HardDriveC::addAssignment(LogicalDriveC* ld) {
  assignments.push_back(ld);
  if (std::find(registeredWith_.begin(), registeredWith_.end(), ld) == registeredWith_.end()) {
    registeredWith_.push_back(ld);
    ld->rememberAssignedDrive(this);
  }
  deviceState = static_cast<EnumPhysicalDeviceState>(4);
  spareType = static_cast<EnumSpareType>(2);
  // A drive smaller than its reserved area holds no data: an empty chunk, not a wrapped size.
  const uint32_t dataBlocks = numBlocks > 128 ? numBlocks - 128 : 0;
  new HardDriveDataChunk(ld, this, 128, dataBlocks, 0, static_cast<EnumChunkState>(0), static_cast<EnumChunkType>(3));
}

// ---- CDROMDriveC and TapeDriveC ---------------------------------------------------------

#define QUENVEX_PLAIN_DEVICE(Class, Kind, Type)                                                                   \
  Class::Class(ChannelC* channel, DeviceInterfaceC* deviceInterface, const char* vendor, const char* model,       \
               const char* firmwareLevel, const char* serialNumber, const char* fruNumber,                        \
               EnumPhysicalDeviceState deviceState, EnumClusterState clusterState)                                \
      : PhysicalDeviceC(channel, deviceInterface, static_cast<EnumPhysicalDeviceType>(Type), vendor, model,       \
                        firmwareLevel, serialNumber, fruNumber, deviceState, clusterState) {                      \
    quenvex::traceConstructing(#Class);                                                                           \
  }                                                                                                               \
  Class::~Class() { quenvex::traceDestructing(#Class); }                                                         \
  bool Class::isInstanceOf(const char* kind) const {                                                             \
    return quenvex::isKind(kind, Kind) || PhysicalDeviceC::isInstanceOf(kind);                                    \
  }                                                                                                               \
  const char* Class::typeName() const { return Kind; }                                                           \
  const char* Class::serializedName() const { return Kind; }                                                     \
  void Class::writeTo(WriterC* w) const { PhysicalDeviceC::writeTo(w); }

QUENVEX_PLAIN_DEVICE(CDROMDriveC, "CDROMDrive", 5)
QUENVEX_PLAIN_DEVICE(TapeDriveC, "TapeDrive", 1)

#undef QUENVEX_PLAIN_DEVICE
