#pragma once

// The commands of a hard drive: make it a global, dedicated or candidate spare or no spare at
// all, fail it or verify it with bad blocks replaced, prepare it for the controller, start a
// verify task on it, spin it down or up; and the controller's spare test. Each opens the
// controller read-write for the one call; none changes the tree, the next configuration build
// shows the result.
//
//   new KorCreateGlobalSpare(drive);               // registered as "createGlobalSpare"
//   ApiParameterWriter errors(512);
//   spare->createGlobalSpare(errors);              // 0, or -2 / -5 / -6 with elements

#include <cstdint>

#include "core/ApiCommands.h"

class KorCreateGlobalSpare : public ApiCreateGlobalSpare {
 public:
  explicit KorCreateGlobalSpare(StorObjectC* owner);
  int32_t createGlobalSpare(ApiParameterWriter& errors) override;
};

class KorCreateDedicatedSpare : public ApiCreateDedicatedSpare {
 public:
  explicit KorCreateDedicatedSpare(StorObjectC* owner);
  // Every address is checked before anything is sent; assignments made before a controller
  // failure stay.
  int32_t createDedicatedSpare(const AddrCollection& logicalDrives, ApiParameterWriter& errors) override;
};

class KorDeleteSpare : public ApiDeleteSpare {
 public:
  explicit KorDeleteSpare(StorObjectC* owner);
  // Removes every role the last build saw: the candidate mark, the global spare, then each
  // dedication in the drive's order.
  int32_t deleteSpare(ApiParameterWriter& errors) override;
};

class KorSetDeviceState : public ApiSetDeviceState {
 public:
  explicit KorSetDeviceState(StorObjectC* owner);
  // 2 fails the drive's partition in the first logical drive (in the controller's order) that
  // has one; 5 verifies the drive, replacing bad blocks.
  int32_t setDeviceState(EnumPhysicalDeviceState state, ApiParameterWriter& errors) override;
};

class KorStartHardDriveTask : public ApiStartHardDriveTask {
 public:
  explicit KorStartHardDriveTask(StorObjectC* owner);
  int32_t startHardDriveTask(EnumHardDriveTask task, ApiParameterWriter& errors) override;
};

class KorInitializeHardDrive : public ApiInitializeHardDrive {
 public:
  explicit KorInitializeHardDrive(StorObjectC* owner);
  int32_t initializeHardDrive(ApiParameterWriter& errors) override;
};

class KorDownHardDrive : public ApiDownHardDrive {
 public:
  explicit KorDownHardDrive(StorObjectC* owner);
  int32_t downHardDrive(bool down, ApiParameterWriter& errors) override;
};

class KorCreateCandidateSpare : public ApiCreateCandidateSpare {
 public:
  explicit KorCreateCandidateSpare(StorObjectC* owner);
  int32_t createCandidateSpare(ApiParameterWriter& errors) override;
};

// On the controller: proves the controller can be opened read-write; sends nothing.
class KorTestAllSpares : public ApiTestAllSpares {
 public:
  explicit KorTestAllSpares(StorObjectC* owner);
  int32_t testAllSpares(uint32_t value, ApiParameterWriter& errors) override;
};
