#include "core/ArrayC.h"

#include "core/AdapterC.h"
#include "core/DebugFlag.h"
#include "core/LogicalDriveC.h"
#include "core/PhysicalDeviceC.h"
#include "core/WriterC.h"

ArrayC::ArrayC(AdapterC* adapter, uint32_t arrayID) : adapter(adapter), arrayID(arrayID) {
  quenvex::traceConstructing("ArrayC");
  adapter->addChild(this, true);
}

ArrayC::~ArrayC() {
  quenvex::traceDestructing("ArrayC");
  // The members outlive the array: they must not keep pointing at it.
  for (StorObjectC* member : children) {
    if (member->isInstanceOf("HardDrive")) {
      auto* drive = static_cast<HardDriveC*>(member);
      if (drive->array == this) drive->array = nullptr;
    } else if (member->isInstanceOf("LogicalDrive")) {
      auto* ld = static_cast<LogicalDriveC*>(member);
      if (ld->array == this) ld->array = nullptr;
    }
  }
}

bool ArrayC::isInstanceOf(const char* kind) const {
  return quenvex::isKind(kind, "Array") || StorObjectC::isInstanceOf(kind);
}

const char* ArrayC::typeName() const { return "Array"; }

const char* ArrayC::serializedName() const { return "Array"; }

void ArrayC::writeTo(WriterC* w) const {
  StorObjectC::writeTo(w);
  w->write("adapterID", static_cast<unsigned long long>(adapter->controllerID));
  w->write("arrayID", static_cast<unsigned long long>(arrayID));
}

StorObjectC* ArrayC::contributeToAddr(Addr& a) const {
  a.arrayID = arrayID;
  return parent;
}

void ArrayC::addHardDrive(HardDriveC* hardDrive) {
  addChild(hardDrive, false);
  hardDrive->array = this;
}

void ArrayC::removeHardDrive(HardDriveC* hardDrive) {
  removeChild(hardDrive);
  hardDrive->array = nullptr;
}

void ArrayC::addLogicalDrive(LogicalDriveC* logicalDrive) {
  addChild(logicalDrive, false);
  logicalDrive->array = this;
}

void ArrayC::removeLogicalDrive(LogicalDriveC* logicalDrive) {
  removeChild(logicalDrive);
  logicalDrive->array = nullptr;
}
