#include "core/LogicalDriveC.h"

#include <algorithm>

#include "core/AdapterC.h"
#include "core/ArrayC.h"
#include "core/DebugFlag.h"
#include "core/PhysicalDeviceC.h"
#include "core/WriterC.h"

LogicalDriveC::LogicalDriveC(AdapterC* adapter, ArrayC* array, uint32_t logicalDriveID, EnumRaidLevel raidLevel,
                             uint32_t dataSpace, uint32_t paritySpace, EnumLogicalDeviceState state,
                             bool blockedAccess)
    : adapter(adapter),
      array(array),
      logicalDriveID(logicalDriveID),
      state(state),
      raidLevel(raidLevel),
      dataSpace(dataSpace),
      paritySpace(paritySpace),
      blockedAccess(blockedAccess) {
  quenvex::traceConstructing("LogicalDriveC");
  adapter->addChild(this, true);
  if (array != nullptr) array->addLogicalDrive(this);
}

LogicalDriveC::~LogicalDriveC() {
  quenvex::traceDestructing("LogicalDriveC");
  for (HardDriveC* drive : assignedDrives_) {
    auto& list = drive->assignments;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    auto& registered = drive->registeredWith_;
    registered.erase(std::remove(registered.begin(), registered.end(), this), registered.end());
  }
  assignedDrives_.clear();
  deleteChildren();
}

void LogicalDriveC::rememberAssignedDrive(HardDriveC* drive) { assignedDrives_.push_back(drive); }

void LogicalDriveC::forgetAssignedDrive(HardDriveC* drive) {
  assignedDrives_.erase(std::remove(assignedDrives_.begin(), assignedDrives_.end(), drive), assignedDrives_.end());
}

bool LogicalDriveC::isInstanceOf(const char* kind) const {
  return quenvex::isKind(kind, "LogicalDrive") || StorObjectC::isInstanceOf(kind);
}

const char* LogicalDriveC::typeName() const { return "LogicalDrive"; }

const char* LogicalDriveC::serializedName() const { return "LogicalDrive"; }

void LogicalDriveC::writeTo(WriterC* w) const {
  StorObjectC::writeTo(w);
  w->write("adapterID", static_cast<unsigned long long>(adapter->controllerID));
  w->write("arrayID", static_cast<unsigned long long>(array != nullptr ? array->arrayID : Addr::NotSet));
  w->write("logicalDriveID", static_cast<unsigned long long>(logicalDriveID));
  w->write("logicalName", logicalName.c_str());
  w->write("state", static_cast<long long>(state));
  w->write("subState", static_cast<long long>(subState));
  w->write("raidLevel", static_cast<long long>(raidLevel));
  w->write("dataSpace", static_cast<unsigned long long>(dataSpace));
  w->write("paritySpace", static_cast<unsigned long long>(paritySpace));
  w->write("blockedAccess", blockedAccess);
  w->write("stripeSize", static_cast<long long>(stripeSize));
  w->write("osPartition", osPartition);
  w->write("readCacheSetting", static_cast<long long>(readCacheSetting));
  w->write("writeCacheSetting", static_cast<long long>(writeCacheSetting));
  w->write("writeCacheState", static_cast<long long>(writeCacheState));
}

StorObjectC* LogicalDriveC::contributeToAddr(Addr& a) const {
  a.logicalDriveID = logicalDriveID;
  // A member drive hangs below its RAID volume: its address is its own number under the
  // controller, or the volume's id would overwrite it and every command to the member would
  // reach the volume.
  StorObjectC* up = parent;
  while (up != nullptr && up->isInstanceOf("LogicalDrive")) up = up->getParent();
  return up;
}
