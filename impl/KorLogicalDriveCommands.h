#pragma once

// The commands every logical drive carries that change its container: delete, rename, restripe,
// grow, migrate to another level, verify (and repair), set the caches, clear, restart a stopped
// migration and force the container back to OKAY. Each opens the controller read-write for the
// one call; none changes the tree, the next configuration build shows the result.
//
//   new KorSetLogicalDriveName(drive);          // registered as "setLogicalDriveName"
//   ApiParameterWriter errors(512);
//   rename->setLogicalDriveName("DATA", errors);  // 0, or -2 / -5 / -6 / -8 with elements

#include <cstdint>
#include <vector>

#include "core/ApiCommands.h"

class KorDeleteLogicalDrive : public ApiDeleteLogicalDrive {
 public:
  explicit KorDeleteLogicalDrive(StorObjectC* owner);
  int32_t deleteLogicalDrive(ApiParameterWriter& errors) override;
};

class KorSetLogicalDriveName : public ApiSetLogicalDriveName {
 public:
  // The longest name the container's label holds.
  static constexpr uint32_t kMaxName = 16;

  explicit KorSetLogicalDriveName(StorObjectC* owner);
  int32_t setLogicalDriveName(const char* name, ApiParameterWriter& errors) override;
};

class KorSetStripeSize : public ApiSetStripeSize {
 public:
  explicit KorSetStripeSize(StorObjectC* owner);
  int32_t setStripeSize(EnumStripeSize size, ApiParameterWriter& errors) override;
};

class KorIncreaseLogicalDriveSize : public ApiIncreaseLogicalDriveSize {
 public:
  explicit KorIncreaseLogicalDriveSize(StorObjectC* owner);
  int32_t increaseLogicalDriveSize(const std::vector<ChunkSpec>& chunks, EnumPriorityLevel priority,
                                   ApiParameterWriter& errors) override;
};

class KorModifyLogicalDrive : public ApiModifyLogicalDrive {
 public:
  explicit KorModifyLogicalDrive(StorObjectC* owner);
  int32_t modifyLogicalDrive(const LogicalDriveSpec& spec, ApiParameterWriter& errors) override;
};

class KorSynchronizeLogicalDrive : public ApiSynchronizeLogicalDrive {
 public:
  explicit KorSynchronizeLogicalDrive(StorObjectC* owner);
  int32_t synchronizeLogicalDrive(bool fix, ApiParameterWriter& errors) override;
};

class KorSetLogicalDriveCache : public ApiSetLogicalDriveCache {
 public:
  explicit KorSetLogicalDriveCache(StorObjectC* owner);
  int32_t setLogicalDriveCache(EnumLogicalDriveCacheMode read, EnumLogicalDriveCacheMode write,
                               ApiParameterWriter& errors) override;
};

class KorInitializeLogicalDrive : public ApiInitializeLogicalDrive {
 public:
  explicit KorInitializeLogicalDrive(StorObjectC* owner);
  // The range is not used: the whole container is cleared.
  int32_t initializeLogicalDrive(uint32_t highBlocks, uint32_t lowBlocks, uint32_t highOffset, uint32_t lowOffset,
                                 uint32_t blockMultiplier, ApiParameterWriter& errors) override;
};

class KorRestartLogicalDriveMigration : public ApiRestartLogicalDriveMigration {
 public:
  explicit KorRestartLogicalDriveMigration(StorObjectC* owner);
  int32_t restartLogicalDriveMigration(ApiParameterWriter& errors) override;
};

class KorSetLogicalDriveState : public ApiSetLogicalDriveState {
 public:
  explicit KorSetLogicalDriveState(StorObjectC* owner);
  int32_t setLogicalDriveState(EnumLogicalDeviceState state, ApiParameterWriter& errors) override;
};
