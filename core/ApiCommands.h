#pragma once

// The library's generic commands: each reads its XML parameters in Execute and calls its
// typed operation, which the controller-backed implementation provides (pure here), except
// for the four commands complete in the core.
//
// Every typed operation takes its values, then the error writer, and returns a library code
// (0 success); Execute passes that code on unchanged.

#include <cstdint>
#include <vector>

#include "core/Addr.h"
#include "core/ApiMethod.h"
#include "core/ApiParameterReader.h"
#include "core/ApiParameterWriter.h"
#include "core/ChunkSpec.h"
#include "core/Enums.h"
#include "core/LogicalDriveSpec.h"
#include "core/SCSICommand.h"
#include "core/TaskDescriptor.h"

// ---- the four commands complete in the core ------------------------------------------------

class ApiEnumMethods : public ApiMethod {
 public:
  explicit ApiEnumMethods(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
};

class ApiGetObject : public ApiMethod {
 public:
  explicit ApiGetObject(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t getObjectXml(ApiParameterWriter& out, ApiParameterWriter& err);
};

class ApiGetObjectTree : public ApiMethod {
 public:
  explicit ApiGetObjectTree(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t getObjectXmlTree(ApiParameterWriter& out, ApiParameterWriter& err);
};

class ApiSupportsMethod : public ApiMethod {
 public:
  explicit ApiSupportsMethod(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t supportsMethod(const char* name, bool& supported, ApiParameterWriter& err);
};

// ---- library-level commands ----------------------------------------------------------------

class ApiBuildConfig : public ApiMethod {
 public:
  explicit ApiBuildConfig(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t buildConfig(ApiParameterWriter& err) = 0;
};

class ApiGetControllerCount : public ApiMethod {
 public:
  explicit ApiGetControllerCount(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t getControllerCount(uint32_t& count, ApiParameterWriter& err) = 0;
};

// ---- logical drives ------------------------------------------------------------------------

class ApiSynchronizeLogicalDrive : public ApiMethod {
 public:
  explicit ApiSynchronizeLogicalDrive(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t synchronizeLogicalDrive(bool fix, ApiParameterWriter& err) = 0;
};

class ApiDeleteLogicalDrive : public ApiMethod {
 public:
  explicit ApiDeleteLogicalDrive(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t deleteLogicalDrive(ApiParameterWriter& err) = 0;
};

class ApiSetLogicalDriveName : public ApiMethod {
 public:
  explicit ApiSetLogicalDriveName(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  // name is null when the parameter is not given.
  virtual int32_t setLogicalDriveName(const char* name, ApiParameterWriter& err) = 0;
};

class ApiCreateLogicalDrive : public ApiMethod {
 public:
  explicit ApiCreateLogicalDrive(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t createLogicalDrive(const LogicalDriveSpec& spec, ApiParameterWriter& err) = 0;
};

class ApiModifyLogicalDrive : public ApiMethod {
 public:
  explicit ApiModifyLogicalDrive(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t modifyLogicalDrive(const LogicalDriveSpec& spec, ApiParameterWriter& err) = 0;
};

class ApiIncreaseLogicalDriveSize : public ApiMethod {
 public:
  explicit ApiIncreaseLogicalDriveSize(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t increaseLogicalDriveSize(const std::vector<ChunkSpec>& chunks, EnumPriorityLevel priority,
                                           ApiParameterWriter& err) = 0;
};

class ApiInitializeLogicalDrive : public ApiMethod {
 public:
  explicit ApiInitializeLogicalDrive(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t initializeLogicalDrive(uint32_t highBlocks, uint32_t lowBlocks, uint32_t highOffset,
                                         uint32_t lowOffset, uint32_t blockMultiplier, ApiParameterWriter& err) = 0;
};

class ApiSetStripeSize : public ApiMethod {
 public:
  explicit ApiSetStripeSize(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t setStripeSize(EnumStripeSize stripeSize, ApiParameterWriter& err) = 0;
};

class ApiSetLogicalDriveCache : public ApiMethod {
 public:
  explicit ApiSetLogicalDriveCache(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t setLogicalDriveCache(EnumLogicalDriveCacheMode read, EnumLogicalDriveCacheMode write,
                                       ApiParameterWriter& err) = 0;
};

class ApiSetLogicalDriveState : public ApiMethod {
 public:
  explicit ApiSetLogicalDriveState(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t setLogicalDriveState(EnumLogicalDeviceState state, ApiParameterWriter& err) = 0;
};

class ApiRestartLogicalDriveMigration : public ApiMethod {
 public:
  explicit ApiRestartLogicalDriveMigration(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t restartLogicalDriveMigration(ApiParameterWriter& err) = 0;
};

// ---- events and tasks ----------------------------------------------------------------------

class ApiGetEvents : public ApiMethod {
 public:
  explicit ApiGetEvents(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t getEvents(ApiParameterWriter& out, ApiParameterWriter& err) = 0;
};

class ApiGetTasks : public ApiMethod {
 public:
  explicit ApiGetTasks(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t getTasks(ApiParameterWriter& out, ApiParameterWriter& err) = 0;
  // The typed form the library object calls.
  virtual int32_t getTasks(TaskCollection& tasks, ApiParameterWriter& err) = 0;
};

class ApiSetTaskPriority : public ApiMethod {
 public:
  explicit ApiSetTaskPriority(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t setTaskPriority(uint32_t taskID, EnumPriorityLevel priority, ApiParameterWriter& err) = 0;
};

class ApiAbortTask : public ApiMethod {
 public:
  explicit ApiAbortTask(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t abortTask(uint32_t taskID, ApiParameterWriter& err) = 0;
};

// ---- spares --------------------------------------------------------------------------------

class ApiCreateGlobalSpare : public ApiMethod {
 public:
  explicit ApiCreateGlobalSpare(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t createGlobalSpare(ApiParameterWriter& err) = 0;
};

class ApiCreateDedicatedSpare : public ApiMethod {
 public:
  explicit ApiCreateDedicatedSpare(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  // One address (adapter and logical drive) per logical drive the spare is dedicated to.
  virtual int32_t createDedicatedSpare(const AddrCollection& logicalDrives, ApiParameterWriter& err) = 0;
};

class ApiDeleteSpare : public ApiMethod {
 public:
  explicit ApiDeleteSpare(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t deleteSpare(ApiParameterWriter& err) = 0;
};

class ApiCreateCandidateSpare : public ApiMethod {
 public:
  explicit ApiCreateCandidateSpare(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t createCandidateSpare(ApiParameterWriter& err) = 0;
};

class ApiTestAllSpares : public ApiMethod {
 public:
  explicit ApiTestAllSpares(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t testAllSpares(uint32_t value, ApiParameterWriter& err) = 0;
};

// ---- physical devices ----------------------------------------------------------------------

class ApiSetDeviceState : public ApiMethod {
 public:
  explicit ApiSetDeviceState(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t setDeviceState(EnumPhysicalDeviceState state, ApiParameterWriter& err) = 0;
};

class ApiIdentifyDevice : public ApiMethod {
 public:
  explicit ApiIdentifyDevice(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t identifyDevice(EnumIdentifyOption option, ApiParameterWriter& err) = 0;
};

class ApiDownHardDrive : public ApiMethod {
 public:
  explicit ApiDownHardDrive(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t downHardDrive(bool forceDown, ApiParameterWriter& err) = 0;
};

class ApiInitializeHardDrive : public ApiMethod {
 public:
  explicit ApiInitializeHardDrive(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t initializeHardDrive(ApiParameterWriter& err) = 0;
};

class ApiStartHardDriveTask : public ApiMethod {
 public:
  explicit ApiStartHardDriveTask(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t startHardDriveTask(EnumHardDriveTask task, ApiParameterWriter& err) = 0;
};

// ---- controllers ---------------------------------------------------------------------------

class ApiStartBatteryCalibration : public ApiMethod {
 public:
  explicit ApiStartBatteryCalibration(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t startBatteryCalibration(ApiParameterWriter& err) = 0;
};

class ApiSetAlarmState : public ApiMethod {
 public:
  explicit ApiSetAlarmState(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t setAlarmState(EnumAlarmState state, ApiParameterWriter& err) = 0;
};

class ApiSyncRescan : public ApiMethod {
 public:
  explicit ApiSyncRescan(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t syncRescan(ApiParameterWriter& err) = 0;
};

class ApiAsyncRescan : public ApiMethod {
 public:
  explicit ApiAsyncRescan(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t asyncRescan(ApiParameterWriter& err) = 0;
};

class ApiSetControllerDataScrubbing : public ApiMethod {
 public:
  explicit ApiSetControllerDataScrubbing(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t setControllerDataScrubbing(bool verify, ApiParameterWriter& err) = 0;
};

class ApiSetControllerDataScrubbingRate : public ApiMethod {
 public:
  explicit ApiSetControllerDataScrubbingRate(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t setControllerDataScrubbingRate(EnumPriorityLevel rate, ApiParameterWriter& err) = 0;
};

class ApiPauseResumeIO : public ApiMethod {
 public:
  explicit ApiPauseResumeIO(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t pauseResumeIO(uint32_t timeout, ApiParameterWriter& err) = 0;
};

class ApiUpgradeControllerFirmware : public ApiMethod {
 public:
  explicit ApiUpgradeControllerFirmware(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  // baseFilename is never null: the empty string when the parameter is not given.
  virtual int32_t upgradeFirmware(const char* baseFilename, ApiParameterWriter& err) = 0;
};

// Only the library object's typed call reads a controller log; Execute answers -1.
class ApiGetControllerLog : public ApiMethod {
 public:
  explicit ApiGetControllerLog(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  // length: the buffer's size on entry, the log's length on return.
  virtual int32_t getControllerLog(EnumLogTypeRequest type, char* buffer, uint32_t& length,
                                   ApiParameterWriter& err) = 0;
};

// Only the library object's typed call passes a command through; Execute answers -1.
class ApiScsiPassThru : public ApiMethod {
 public:
  explicit ApiScsiPassThru(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t scsiPassThru(SCSICommand& command, ApiParameterWriter& err) = 0;
};

// ---- disk sets -----------------------------------------------------------------------------

class ApiCreateDiskSet : public ApiMethod {
 public:
  explicit ApiCreateDiskSet(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  // One address (adapter, channel, device) per member drive; label is null when not given.
  virtual int32_t createDiskSet(const AddrCollection& drives, const char* label, ApiParameterWriter& err) = 0;
};

class ApiAddDrivesToDiskSet : public ApiMethod {
 public:
  explicit ApiAddDrivesToDiskSet(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t addDrivesToDiskSet(const AddrCollection& drives, ApiParameterWriter& err) = 0;
};

class ApiRemoveDrivesFromDiskSet : public ApiMethod {
 public:
  explicit ApiRemoveDrivesFromDiskSet(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t removeDrivesFromDiskSet(const AddrCollection& drives, ApiParameterWriter& err) = 0;
};

class ApiSetDiskSetOwnership : public ApiMethod {
 public:
  explicit ApiSetDiskSetOwnership(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t setDiskSetOwnership(EnumClusterState owner, ApiParameterWriter& err) = 0;
};

class ApiSetDiskSetName : public ApiMethod {
 public:
  explicit ApiSetDiskSetName(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t setDiskSetName(const char* name, ApiParameterWriter& err) = 0;
};

class ApiSetDiskSetSpareEnabled : public ApiMethod {
 public:
  explicit ApiSetDiskSetSpareEnabled(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t setDiskSetSpareEnabled(bool enabled, ApiParameterWriter& err) = 0;
};

class ApiDeleteDiskSet : public ApiMethod {
 public:
  explicit ApiDeleteDiskSet(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t deleteDiskSet(ApiParameterWriter& err) = 0;
};

class ApiDeleteAllArrays : public ApiMethod {
 public:
  explicit ApiDeleteAllArrays(StorObjectC* owner);
  int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) override;
  virtual int32_t deleteAllArrays(ApiParameterWriter& err) = 0;
};
