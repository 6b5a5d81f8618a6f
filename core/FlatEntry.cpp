// The flat entry points for native clients: each finds the library object in gpQuenvex (some
// make it on first use) and forwards to it. No exception leaves an entry point.
#include <algorithm>
#include <new>

#include "apps/korapi/fa_enum.h"
#include "core/QuenvexC.h"
#include "quenvex/quenvex.h"

namespace {

// The library counts lengths in 32 bits, as on the target.
uint32_t length32(unsigned long value) {
  return static_cast<uint32_t>(std::min<unsigned long long>(value, 0xFFFFFFFFull));
}

// The library object, made when there is none. Null when it cannot be made.
QuenvexC* libraryObject() {
  if (gpQuenvex == nullptr) {
    try {
      gpQuenvex = new KorQuenvexC;
    } catch (...) {
      gpQuenvex = nullptr;
    }
  }
  return gpQuenvex;
}

template <typename Call>
Ret forward(Call call) {
  if (gpQuenvex == nullptr) return Ret(-11);
  try {
    return call(*gpQuenvex);
  } catch (...) {
    return Ret(-13);
  }
}

template <typename Call>
Ret create(Call call) {
  QuenvexC* library = libraryObject();
  if (library == nullptr) return Ret(-11);
  try {
    return call(*library);
  } catch (...) {
    return Ret(-13);
  }
}

}  // namespace

extern "C" int korExecute(char* command, unsigned long commandLength, char* params, unsigned long paramsLength,
                          char* out, unsigned long* outLength, char* err, unsigned long* errLength) {
  QuenvexC* library = libraryObject();
  if (library == nullptr) return -11;
  uint32_t outLength32 = outLength != nullptr ? length32(*outLength) : 0;
  uint32_t errLength32 = errLength != nullptr ? length32(*errLength) : 0;
  int result;
  try {
    result = library->Execute(command, length32(commandLength), params, length32(paramsLength), out,
                              outLength != nullptr ? &outLength32 : nullptr, err,
                              errLength != nullptr ? &errLength32 : nullptr);
  } catch (...) {
    result = -13;
  }
  if (outLength != nullptr) *outLength = outLength32;
  if (errLength != nullptr) *errLength = errLength32;
  return result;
}

extern "C" void korFinish(void) {
  if (gpQuenvex == nullptr) return;
  try {
    delete gpQuenvex;
  } catch (...) {
  }
  gpQuenvex = nullptr;
  KorUnloadAPI();
}

Ret korxBuildSystemConfig() {
  return create([](QuenvexC& q) { return q.buildSystemConfig(); });
}

Ret korxGetSystemConfig(char* buffer, unsigned long size) {
  if (buffer == nullptr || size <= 63) return Ret(-14);
  return create([&](QuenvexC& q) {
    buffer[0] = 0;
    ApiParameterWriter writer(buffer, length32(size));
    return q.getSystemConfig(writer);
  });
}

Ret korxGetControllerCount(char* buffer, unsigned long size) {
  if (buffer == nullptr || size <= 63) return Ret(-14);
  return create([&](QuenvexC& q) {
    ApiParameterWriter writer(buffer, length32(size));
    return q.getControllerCount(writer);
  });
}

Ret korxGetControllerCount(unsigned long& count) {
  return create([&](QuenvexC& q) {
    uint32_t count32 = length32(count);
    Ret r = q.getControllerCount(count32);
    count = count32;
    return r;
  });
}

Ret korxGetEvents(const Addr& address, unsigned long count, char* buffer, unsigned long& length) {
  if (buffer == nullptr || length <= 63) return Ret(-14);
  ApiParameterWriter writer(buffer, length32(length));
  Ret r = forward([&](QuenvexC& q) { return q.getEvents(address, length32(count), writer); });
  length = r.words[Ret::ReturnCode] == 0 ? writer.stream().Position() : 0;
  return r;
}

Ret korxGetTasks(const Addr& address, char* buffer, unsigned long& length) {
  if (buffer == nullptr || length <= 63) return Ret(-14);
  ApiParameterWriter writer(buffer, length32(length));
  Ret r = forward([&](QuenvexC& q) { return q.getTasks(address, writer); });
  length = r.words[Ret::ReturnCode] == 0 ? writer.stream().Position() : 0;
  return r;
}

#define KORX_FORWARD(call) forward([&](QuenvexC& q) { return q.call; })

Ret korxCreateLogicalDrive(const Addr& a, const LogicalDriveSpec& spec) {
  return KORX_FORWARD(createLogicalDrive(a, spec));
}
Ret korxSetAlarmState(const Addr& a, EnumAlarmState state) { return KORX_FORWARD(setAlarmState(a, state)); }
Ret korxSyncRescan(const Addr& a) { return KORX_FORWARD(syncRescan(a)); }
Ret korxAsyncRescan(const Addr& a) { return KORX_FORWARD(asyncRescan(a)); }
Ret korxSetControllerDataScrubbing(const Addr& a, bool enable) {
  return KORX_FORWARD(setControllerDataScrubbing(a, enable));
}
Ret korxSetControllerDataScrubbingRate(const Addr& a, EnumPriorityLevel rate) {
  return KORX_FORWARD(setControllerDataScrubbingRate(a, rate));
}
Ret korxTestAllSpares(const Addr& a) { return KORX_FORWARD(testAllSpares(a)); }
Ret korxUpgradeControllerFirmware(const Addr& a, const char* file) {
  return KORX_FORWARD(upgradeControllerFirmware(a, file));
}
Ret korxSetLogicalDriveName(const Addr& a, const char* name) { return KORX_FORWARD(setLogicalDriveName(a, name)); }
Ret korxSetLogicalDriveCache(const Addr& a, EnumLogicalDriveCacheMode read, EnumLogicalDriveCacheMode write) {
  return KORX_FORWARD(setLogicalDriveCache(a, read, write));
}
Ret korxSynchronizeLogicalDrive(const Addr& a, bool fix) { return KORX_FORWARD(synchronizeLogicalDrive(a, fix)); }
Ret korxDeleteLogicalDrive(const Addr& a) { return KORX_FORWARD(deleteLogicalDrive(a)); }
Ret korxSetStripeSize(const Addr& a, EnumStripeSize size) { return KORX_FORWARD(setStripeSize(a, size)); }
Ret korxIncreaseLogicalDriveSize(const Addr& a, const std::vector<ChunkSpec>& chunks, EnumPriorityLevel priority) {
  return KORX_FORWARD(increaseLogicalDriveSize(a, chunks, priority));
}
Ret korxModifyLogicalDrive(const Addr& a, const LogicalDriveSpec& spec) {
  return KORX_FORWARD(modifyLogicalDrive(a, spec));
}
Ret korxInitializeLogicalDrive(const Addr& a, unsigned long highBlocks, unsigned long lowBlocks,
                               unsigned long highOffset, unsigned long lowOffset, unsigned long blockMultiplier) {
  return KORX_FORWARD(initializeLogicalDrive(a, length32(highBlocks), length32(lowBlocks), length32(highOffset),
                                             length32(lowOffset), length32(blockMultiplier)));
}
Ret korxRestartLogicalDriveMigration(const Addr& a) { return KORX_FORWARD(restartLogicalDriveMigration(a)); }
Ret korxCreateDiskSet(const Addr& a, const AddrCollection& members, const char* label) {
  return KORX_FORWARD(createDiskSet(a, members, label));
}
Ret korxAddDrivesToDiskSet(const Addr& a, const AddrCollection& drives) {
  return KORX_FORWARD(addDrivesToDiskSet(a, drives));
}
Ret korxRemoveDrivesFromDiskSet(const Addr& a, const AddrCollection& drives) {
  return KORX_FORWARD(removeDrivesFromDiskSet(a, drives));
}
Ret korxSetDiskSetOwnership(const Addr& a, EnumClusterState state) {
  return KORX_FORWARD(setDiskSetOwnership(a, state));
}
Ret korxSetDiskSetName(const Addr& a, const char* name) { return KORX_FORWARD(setDiskSetName(a, name)); }
Ret korxDeleteDiskSet(const Addr& a) { return KORX_FORWARD(deleteDiskSet(a)); }
Ret korxSetDiskSetSpareEnabled(const Addr& a, bool enable) { return KORX_FORWARD(setDiskSetSpareEnabled(a, enable)); }
Ret korxDeleteArray(const Addr& a) { return KORX_FORWARD(deleteDiskSet(a)); }
Ret korxDeleteAllArrays(const Addr& a) { return KORX_FORWARD(deleteAllArrays(a)); }
Ret korxSetDeviceState(const Addr& a, EnumPhysicalDeviceState state) { return KORX_FORWARD(setDeviceState(a, state)); }
Ret korxCreateGlobalSpare(const Addr& a) { return KORX_FORWARD(createGlobalSpare(a)); }
Ret korxCreateDedicatedSpare(const Addr& a, const AddrCollection& targets) {
  return KORX_FORWARD(createDedicatedSpare(a, targets));
}
Ret korxDeleteSpare(const Addr& a) { return KORX_FORWARD(deleteSpare(a)); }
Ret korxIdentifyDevice(const Addr& a, EnumIdentifyOption option) { return KORX_FORWARD(identifyDevice(a, option)); }
Ret korxDownHardDrive(const Addr& a, bool flag) { return KORX_FORWARD(downHardDrive(a, flag)); }
Ret korxCreateCandidateSpare(const Addr& a) { return KORX_FORWARD(createCandidateSpare(a)); }
Ret korxSetTaskPriority(const Addr& a, unsigned long taskID, EnumPriorityLevel priority) {
  return KORX_FORWARD(setTaskPriority(a, length32(taskID), priority));
}
Ret korxAbortTask(const Addr& a, unsigned long taskID) { return KORX_FORWARD(abortTask(a, length32(taskID))); }
Ret korxStartBatteryCalibration(const Addr& a) { return KORX_FORWARD(startBatteryCalibration(a)); }
Ret korxStartHardDriveTask(const Addr& a, EnumHardDriveTask task) { return KORX_FORWARD(startHardDriveTask(a, task)); }
Ret korxInitializeHardDrive(const Addr& a) { return KORX_FORWARD(initializeHardDrive(a)); }
Ret korxGetControllerLog(const Addr& a, EnumLogTypeRequest type, char* buffer, unsigned long& length) {
  uint32_t length32Value = length32(length);
  Ret r = KORX_FORWARD(getControllerLog(a, type, buffer, length32Value));
  length = length32Value;
  return r;
}
Ret korxScsiPassThru(const Addr& a, SCSICommand& command) { return KORX_FORWARD(scsiPassThru(a, command)); }
Ret korxPauseResumeIO(const Addr& a, unsigned long value) { return KORX_FORWARD(pauseResumeIO(a, length32(value))); }
Ret korxSetLogicalDriveState(const Addr& a, EnumLogicalDeviceState state) {
  return KORX_FORWARD(setLogicalDriveState(a, state));
}
Ret korxSupportsMethod(const Addr& a, const char* name, bool& supported) {
  return KORX_FORWARD(supportsMethod(a, name, supported));
}

#undef KORX_FORWARD
