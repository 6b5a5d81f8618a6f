#pragma once

// The commands that manage disk sets: creating one and deleting every one on the controller
// node, and on each array (KorArrayC) adding and removing member drives, moving the set between
// the controllers of a cluster pair, its label, its spare pool and deleting it. Each follows
// the worker steps of KorCommandSupport.h and calls the controller API's KorDiskSet.
//
//   Addr a(0, 1, 3, U, U, U), b(0, 1, 4, U, U, U);
//   library.createDiskSet(Addr(0, U, U, U, U, U), {a, b}, "Shelf");   // made, online, owned here
//   library.setDiskSetOwnership(arrayAddress, EnumClusterState(2));   // released, then the partner's

#include <cstdint>

#include "core/ApiCommands.h"

// Every request that names drives has room for this many.
constexpr uint32_t kKorDiskSetMaxDrives = 64;

class KorCreateDiskSet : public ApiCreateDiskSet {
 public:
  explicit KorCreateDiskSet(StorObjectC* owner);
  int32_t createDiskSet(const AddrCollection& drives, const char* label, ApiParameterWriter& errors) override;
};

class KorDeleteAllArrays : public ApiDeleteAllArrays {
 public:
  explicit KorDeleteAllArrays(StorObjectC* owner);
  int32_t deleteAllArrays(ApiParameterWriter& errors) override;
};

class KorAddDrivesToDiskSet : public ApiAddDrivesToDiskSet {
 public:
  explicit KorAddDrivesToDiskSet(StorObjectC* owner);
  int32_t addDrivesToDiskSet(const AddrCollection& drives, ApiParameterWriter& errors) override;
};

class KorRemoveDrivesFromDiskSet : public ApiRemoveDrivesFromDiskSet {
 public:
  explicit KorRemoveDrivesFromDiskSet(StorObjectC* owner);
  int32_t removeDrivesFromDiskSet(const AddrCollection& drives, ApiParameterWriter& errors) override;
};

class KorSetDiskSetOwnership : public ApiSetDiskSetOwnership {
 public:
  explicit KorSetDiskSetOwnership(StorObjectC* owner);
  int32_t setDiskSetOwnership(EnumClusterState owner, ApiParameterWriter& errors) override;
};

class KorSetDiskSetName : public ApiSetDiskSetName {
 public:
  explicit KorSetDiskSetName(StorObjectC* owner);
  int32_t setDiskSetName(const char* label, ApiParameterWriter& errors) override;
};

class KorSetDiskSetSpareEnabled : public ApiSetDiskSetSpareEnabled {
 public:
  explicit KorSetDiskSetSpareEnabled(StorObjectC* owner);
  int32_t setDiskSetSpareEnabled(bool enabled, ApiParameterWriter& errors) override;
};

class KorDeleteDiskSet : public ApiDeleteDiskSet {
 public:
  explicit KorDeleteDiskSet(StorObjectC* owner);
  int32_t deleteDiskSet(ApiParameterWriter& errors) override;
};
