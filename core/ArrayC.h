#pragma once

#include <cstdint>

#include "core/StorObjectC.h"

class AdapterC;
class HardDriveC;
class LogicalDriveC;

// A disk set: lists its member hard drives and the logical drives built on them, owns none of
// them. Members point back at it; an array that goes first clears those pointers.
class ArrayC : public StorObjectC {
 public:
  ArrayC(AdapterC* adapter, uint32_t arrayID);
  ~ArrayC() override;

  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  const char* serializedName() const override;
  void writeTo(WriterC* writer) const override;
  StorObjectC* contributeToAddr(Addr& addr) const override;

  void addHardDrive(HardDriveC* hardDrive);
  void removeHardDrive(HardDriveC* hardDrive);
  void addLogicalDrive(LogicalDriveC* logicalDrive);
  void removeLogicalDrive(LogicalDriveC* logicalDrive);

  AdapterC* adapter;
  uint32_t arrayID;
};
