#pragma once

// Test doubles of every generic command: each typed operation records its call, with the
// values it received, as text ("synchronizeLogicalDrive(true)") and answers a chosen code.
// Header-only, so that the fuzz targets (linked against the library alone) can use it too.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/ApiCommands.h"
#include "core/StorObjectC.h"

namespace quenvex_test {

// What the doubles of one node saw, and how they answer.
struct CommandLog {
  std::vector<std::string> calls;
  int32_t code = 0;              // returned by every typed operation
  uint32_t controllerCount = 2;  // set by getControllerCount, whatever its code
  const char* errText = nullptr;  // written raw into err by every typed operation, when set

  std::string joined() const {
    std::string all;
    for (const std::string& call : calls) {
      if (!all.empty()) all += "; ";
      all += call;
    }
    return all;
  }
};

namespace recording {

inline std::string show(bool value) { return value ? "true" : "false"; }
inline std::string show(uint32_t value) { return std::to_string(value); }
inline std::string show(int32_t value) { return std::to_string(value); }
inline std::string show(const char* text) { return text != nullptr ? "\"" + std::string(text) + "\"" : "null"; }

// Only the set ids: "adapter=0 channel=1 device=2".
inline std::string show(const Addr& a) {
  const std::pair<const char*, uint32_t> ids[] = {{"adapter", a.adapterID},   {"array", a.arrayID},
                                                  {"logicalDrive", a.logicalDriveID}, {"channel", a.channelID},
                                                  {"device", a.deviceID},    {"chunk", a.chunkID}};
  std::string text;
  for (const auto& id : ids) {
    if (id.second == Addr::NotSet) continue;
    if (!text.empty()) text += ' ';
    text += std::string(id.first) + "=" + std::to_string(id.second);
  }
  return text;
}

inline std::string show(const AddrCollection& addrs) {
  std::string text = "[";
  for (uint32_t i = 0; i < addrs.getAddrCount(); ++i) {
    if (i != 0) text += "; ";
    text += show(addrs.getAddr(i));
  }
  return text + "]";
}

inline std::string show(const ChunkSpec& c) {
  std::string text;
  if (c.logicalDriveID != ChunkSpec::NotSet) text += "logicalDrive=" + std::to_string(c.logicalDriveID) + " ";
  if (c.channelID != ChunkSpec::NotSet) text += "channel=" + std::to_string(c.channelID) + " ";
  if (c.deviceID != ChunkSpec::NotSet) text += "device=" + std::to_string(c.deviceID) + " ";
  return text + "start=" + std::to_string(c.startBlock) + " num=" + std::to_string(c.numBlocks) +
         " group=" + std::to_string(c.groupNum) + " type=" + std::to_string(int32_t(c.chunkType));
}

inline std::string show(const std::vector<ChunkSpec>& chunks) {
  std::string text = "[";
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (i != 0) text += "; ";
    text += show(chunks[i]);
  }
  return text + "]";
}

inline std::string show(const LogicalDriveSpec& s) {
  return "raid=" + show(int32_t(s.raidLevel)) + " stripe=" + show(int32_t(s.stripeSize)) +
         " read=" + show(s.readCache) + " write=" + show(s.writeCache) + " init=" + show(s.initMethod) +
         " priority=" + show(s.taskPriority) + " name=" + show(static_cast<const char*>(s.name)) +
         " chunks=" + show(s.chunks);
}

inline std::string call(const char* op) { return std::string(op) + "()"; }

template <typename First, typename... Rest>
std::string call(const char* op, const First& first, const Rest&... rest) {
  std::string text = std::string(op) + "(" + show(first);
  ((text += "," + show(rest)), ...);
  return text + ")";
}

// The common part of every double.
template <typename Base>
class Recording : public Base {
 public:
  Recording(StorObjectC* owner, CommandLog& log) : Base(owner), log_(log) {}

 protected:
  int32_t record(std::string text, ApiParameterWriter& err) {
    log_.calls.push_back(std::move(text));
    if (log_.errText != nullptr) err.putRaw(log_.errText);
    return log_.code;
  }
  CommandLog& log_;
};

// One double per command: the typed operation records its name and values.
#define QUENVEX_RECORDING(Base, op, params, ...)                                \
  class Recording##Base : public Recording<Base> {                              \
   public:                                                                      \
    using Recording<Base>::Recording;                                           \
    int32_t op params override { return record(call(#op, ##__VA_ARGS__), err); } \
  };

QUENVEX_RECORDING(ApiBuildConfig, buildConfig, (ApiParameterWriter & err))
QUENVEX_RECORDING(ApiSynchronizeLogicalDrive, synchronizeLogicalDrive, (bool fix, ApiParameterWriter& err), fix)
QUENVEX_RECORDING(ApiDeleteLogicalDrive, deleteLogicalDrive, (ApiParameterWriter & err))
QUENVEX_RECORDING(ApiSetLogicalDriveName, setLogicalDriveName, (const char* name, ApiParameterWriter& err), name)
QUENVEX_RECORDING(ApiCreateLogicalDrive, createLogicalDrive, (const LogicalDriveSpec& spec, ApiParameterWriter& err),
                  spec)
QUENVEX_RECORDING(ApiModifyLogicalDrive, modifyLogicalDrive, (const LogicalDriveSpec& spec, ApiParameterWriter& err),
                  spec)
QUENVEX_RECORDING(ApiIncreaseLogicalDriveSize, increaseLogicalDriveSize,
                  (const std::vector<ChunkSpec>& chunks, EnumPriorityLevel priority, ApiParameterWriter& err), chunks,
                  int32_t(priority))
QUENVEX_RECORDING(ApiInitializeLogicalDrive, initializeLogicalDrive,
                  (uint32_t highBlocks, uint32_t lowBlocks, uint32_t highOffset, uint32_t lowOffset,
                   uint32_t blockMultiplier, ApiParameterWriter& err),
                  highBlocks, lowBlocks, highOffset, lowOffset, blockMultiplier)
QUENVEX_RECORDING(ApiSetStripeSize, setStripeSize, (EnumStripeSize size, ApiParameterWriter& err), int32_t(size))
QUENVEX_RECORDING(ApiSetLogicalDriveCache, setLogicalDriveCache,
                  (EnumLogicalDriveCacheMode read, EnumLogicalDriveCacheMode write, ApiParameterWriter& err),
                  int32_t(read), int32_t(write))
QUENVEX_RECORDING(ApiSetLogicalDriveState, setLogicalDriveState,
                  (EnumLogicalDeviceState state, ApiParameterWriter& err), int32_t(state))
QUENVEX_RECORDING(ApiRestartLogicalDriveMigration, restartLogicalDriveMigration, (ApiParameterWriter & err))
QUENVEX_RECORDING(ApiGetEvents, getEvents, (ApiParameterWriter&, ApiParameterWriter& err))
QUENVEX_RECORDING(ApiSetTaskPriority, setTaskPriority,
                  (uint32_t taskID, EnumPriorityLevel priority, ApiParameterWriter& err), taskID, int32_t(priority))
QUENVEX_RECORDING(ApiAbortTask, abortTask, (uint32_t taskID, ApiParameterWriter& err), taskID)
QUENVEX_RECORDING(ApiCreateGlobalSpare, createGlobalSpare, (ApiParameterWriter & err))
QUENVEX_RECORDING(ApiCreateDedicatedSpare, createDedicatedSpare,
                  (const AddrCollection& logicalDrives, ApiParameterWriter& err), logicalDrives)
QUENVEX_RECORDING(ApiDeleteSpare, deleteSpare, (ApiParameterWriter & err))
QUENVEX_RECORDING(ApiCreateCandidateSpare, createCandidateSpare, (ApiParameterWriter & err))
QUENVEX_RECORDING(ApiTestAllSpares, testAllSpares, (uint32_t value, ApiParameterWriter& err), value)
QUENVEX_RECORDING(ApiSetDeviceState, setDeviceState, (EnumPhysicalDeviceState state, ApiParameterWriter& err),
                  int32_t(state))
QUENVEX_RECORDING(ApiIdentifyDevice, identifyDevice, (EnumIdentifyOption option, ApiParameterWriter& err),
                  int32_t(option))
QUENVEX_RECORDING(ApiDownHardDrive, downHardDrive, (bool forceDown, ApiParameterWriter& err), forceDown)
QUENVEX_RECORDING(ApiInitializeHardDrive, initializeHardDrive, (ApiParameterWriter & err))
QUENVEX_RECORDING(ApiStartHardDriveTask, startHardDriveTask, (EnumHardDriveTask task, ApiParameterWriter& err),
                  int32_t(task))
QUENVEX_RECORDING(ApiStartBatteryCalibration, startBatteryCalibration, (ApiParameterWriter & err))
QUENVEX_RECORDING(ApiSetAlarmState, setAlarmState, (EnumAlarmState state, ApiParameterWriter& err), int32_t(state))
QUENVEX_RECORDING(ApiSyncRescan, syncRescan, (ApiParameterWriter & err))
QUENVEX_RECORDING(ApiAsyncRescan, asyncRescan, (ApiParameterWriter & err))
QUENVEX_RECORDING(ApiSetControllerDataScrubbing, setControllerDataScrubbing, (bool verify, ApiParameterWriter& err),
                  verify)
QUENVEX_RECORDING(ApiSetControllerDataScrubbingRate, setControllerDataScrubbingRate,
                  (EnumPriorityLevel rate, ApiParameterWriter& err), int32_t(rate))
QUENVEX_RECORDING(ApiPauseResumeIO, pauseResumeIO, (uint32_t timeout, ApiParameterWriter& err), timeout)
QUENVEX_RECORDING(ApiUpgradeControllerFirmware, upgradeFirmware, (const char* baseFilename, ApiParameterWriter& err),
                  baseFilename)
QUENVEX_RECORDING(ApiScsiPassThru, scsiPassThru, (SCSICommand&, ApiParameterWriter& err))
QUENVEX_RECORDING(ApiCreateDiskSet, createDiskSet,
                  (const AddrCollection& drives, const char* label, ApiParameterWriter& err), drives, label)
QUENVEX_RECORDING(ApiAddDrivesToDiskSet, addDrivesToDiskSet, (const AddrCollection& drives, ApiParameterWriter& err),
                  drives)
QUENVEX_RECORDING(ApiRemoveDrivesFromDiskSet, removeDrivesFromDiskSet,
                  (const AddrCollection& drives, ApiParameterWriter& err), drives)
QUENVEX_RECORDING(ApiSetDiskSetOwnership, setDiskSetOwnership, (EnumClusterState owner, ApiParameterWriter& err),
                  int32_t(owner))
QUENVEX_RECORDING(ApiSetDiskSetName, setDiskSetName, (const char* name, ApiParameterWriter& err), name)
QUENVEX_RECORDING(ApiSetDiskSetSpareEnabled, setDiskSetSpareEnabled, (bool enabled, ApiParameterWriter& err), enabled)
QUENVEX_RECORDING(ApiDeleteDiskSet, deleteDiskSet, (ApiParameterWriter & err))
QUENVEX_RECORDING(ApiDeleteAllArrays, deleteAllArrays, (ApiParameterWriter & err))

#undef QUENVEX_RECORDING

// The doubles whose typed operations do more than record.
class RecordingApiGetControllerCount : public Recording<ApiGetControllerCount> {
 public:
  using Recording<ApiGetControllerCount>::Recording;
  int32_t getControllerCount(uint32_t& count, ApiParameterWriter& err) override {
    count = log_.controllerCount;
    return record(call("getControllerCount"), err);
  }
};

class RecordingApiGetTasks : public Recording<ApiGetTasks> {
 public:
  using Recording<ApiGetTasks>::Recording;
  int32_t getTasks(ApiParameterWriter&, ApiParameterWriter& err) override { return record(call("getTasks"), err); }
  int32_t getTasks(TaskCollection&, ApiParameterWriter& err) override {
    return record(call("getTasks", "collection"), err);
  }
};

class RecordingApiGetControllerLog : public Recording<ApiGetControllerLog> {
 public:
  using Recording<ApiGetControllerLog>::Recording;
  int32_t getControllerLog(EnumLogTypeRequest type, char*, uint32_t& length, ApiParameterWriter& err) override {
    return record(call("getControllerLog", int32_t(type), length), err);
  }
};

}  // namespace recording

// Registers every generic command on node (which made enumMethods, getObject and getObjectTree
// itself): supportsMethod as it is, the others as recording doubles writing into log. The node
// owns them all.
inline void registerRecordingCommands(StorObjectC& node, CommandLog& log) {
  using namespace recording;
  StorObjectC* n = &node;
  new ApiSupportsMethod(n);
  new RecordingApiBuildConfig(n, log);
  new RecordingApiGetControllerCount(n, log);
  new RecordingApiSynchronizeLogicalDrive(n, log);
  new RecordingApiDeleteLogicalDrive(n, log);
  new RecordingApiSetLogicalDriveName(n, log);
  new RecordingApiCreateLogicalDrive(n, log);
  new RecordingApiModifyLogicalDrive(n, log);
  new RecordingApiIncreaseLogicalDriveSize(n, log);
  new RecordingApiInitializeLogicalDrive(n, log);
  new RecordingApiSetStripeSize(n, log);
  new RecordingApiSetLogicalDriveCache(n, log);
  new RecordingApiSetLogicalDriveState(n, log);
  new RecordingApiRestartLogicalDriveMigration(n, log);
  new RecordingApiGetEvents(n, log);
  new RecordingApiGetTasks(n, log);
  new RecordingApiSetTaskPriority(n, log);
  new RecordingApiAbortTask(n, log);
  new RecordingApiCreateGlobalSpare(n, log);
  new RecordingApiCreateDedicatedSpare(n, log);
  new RecordingApiDeleteSpare(n, log);
  new RecordingApiCreateCandidateSpare(n, log);
  new RecordingApiTestAllSpares(n, log);
  new RecordingApiSetDeviceState(n, log);
  new RecordingApiIdentifyDevice(n, log);
  new RecordingApiDownHardDrive(n, log);
  new RecordingApiInitializeHardDrive(n, log);
  new RecordingApiStartHardDriveTask(n, log);
  new RecordingApiStartBatteryCalibration(n, log);
  new RecordingApiSetAlarmState(n, log);
  new RecordingApiSyncRescan(n, log);
  new RecordingApiAsyncRescan(n, log);
  new RecordingApiSetControllerDataScrubbing(n, log);
  new RecordingApiSetControllerDataScrubbingRate(n, log);
  new RecordingApiPauseResumeIO(n, log);
  new RecordingApiUpgradeControllerFirmware(n, log);
  new RecordingApiGetControllerLog(n, log);
  new RecordingApiScsiPassThru(n, log);
  new RecordingApiCreateDiskSet(n, log);
  new RecordingApiAddDrivesToDiskSet(n, log);
  new RecordingApiRemoveDrivesFromDiskSet(n, log);
  new RecordingApiSetDiskSetOwnership(n, log);
  new RecordingApiSetDiskSetName(n, log);
  new RecordingApiSetDiskSetSpareEnabled(n, log);
  new RecordingApiDeleteDiskSet(n, log);
  new RecordingApiDeleteAllArrays(n, log);
}

}  // namespace quenvex_test
