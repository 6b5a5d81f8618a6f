#include "core/QuenvexC.h"

#include <cstring>

#include "core/ApiCommands.h"
#include "core/DebugFlag.h"
#include "core/SystemC.h"

QuenvexC* gpQuenvex = nullptr;

QuenvexC::QuenvexC() : version(QUENVEX_VERSION), outputWriter(0x8000), errorWriter(4096) {
  quenvex::traceConstructing("QuenvexC");
}

QuenvexC::~QuenvexC() {
  quenvex::traceDestructing("QuenvexC");
  activeSystem = nullptr;
  deleteChildren();
}

bool QuenvexC::isInstanceOf(const char* kind) const {
  return (kind != nullptr && std::strcmp(kind, "Quenvex") == 0) || StorObjectC::isInstanceOf(kind);
}

const char* QuenvexC::typeName() const { return "Quenvex"; }

const char* QuenvexC::serializedName() const { return "Quenvex"; }

void QuenvexC::writeTo(WriterC* w) const {
  StorObjectC::writeTo(w);
  w->write("version", version.c_str());
}

void QuenvexC::activateSystem(SystemC* system) {
  if (system == activeSystem) return;
  SystemC* previous = activeSystem;
  activeSystem = system;
  if (previous != nullptr) deleteChild(previous);
}

// ---- the road of a typed operation ------------------------------------------------------

template <typename Command, typename Call>
Ret QuenvexC::road(const Addr& address, const char* name, Call call) {
  Ret result(-1);
  errorWriter.stream().Discard();
  try {
    StorObjectC* node = activeSystem != nullptr ? activeSystem->getChild(address, true) : nullptr;
    if (node == nullptr) return Ret(-12);
    // A command of another class registered under the name is not this operation's.
    Command* command = dynamic_cast<Command*>(node->getApiMethod(name));
    if (command == nullptr) return Ret(-1);
    result.words[Ret::ReturnCode] = call(*command);
  } catch (...) {
    result.words[Ret::ReturnCode] = -13;
  }
  debugXmlToRet(errorWriter, result);
  return result;
}

#define QUENVEX_ROAD(Class, name, ...)                                                  \
  road<Class>(address, name, [&](Class& apiCommand) { return apiCommand.__VA_ARGS__; })

Ret QuenvexC::createLogicalDrive(const Addr& address, const LogicalDriveSpec& spec) {
  return QUENVEX_ROAD(ApiCreateLogicalDrive, "createLogicalDrive", createLogicalDrive(spec, errorWriter));
}

Ret QuenvexC::getEvents(const Addr&, uint32_t, EventCollection&) { return Ret(-1); }

Ret QuenvexC::setAlarmState(const Addr& address, EnumAlarmState state) {
  return QUENVEX_ROAD(ApiSetAlarmState, "setAlarmState", setAlarmState(state, errorWriter));
}

Ret QuenvexC::syncRescan(const Addr& address) {
  return QUENVEX_ROAD(ApiSyncRescan, "syncRescan", syncRescan(errorWriter));
}

Ret QuenvexC::asyncRescan(const Addr& address) {
  return QUENVEX_ROAD(ApiAsyncRescan, "asyncRescan", asyncRescan(errorWriter));
}

Ret QuenvexC::setControllerDataScrubbing(const Addr& address, bool enable) {
  return QUENVEX_ROAD(ApiSetControllerDataScrubbing, "setControllerDataScrubbing",
                      setControllerDataScrubbing(enable, errorWriter));
}

Ret QuenvexC::setControllerDataScrubbingRate(const Addr& address, EnumPriorityLevel rate) {
  return QUENVEX_ROAD(ApiSetControllerDataScrubbingRate, "setControllerDataScrubbingRate",
                      setControllerDataScrubbingRate(rate, errorWriter));
}

Ret QuenvexC::testAllSpares(const Addr& address) {
  return QUENVEX_ROAD(ApiTestAllSpares, "testAllSpares", testAllSpares(0, errorWriter));
}

Ret QuenvexC::upgradeControllerFirmware(const Addr& address, const char* file) {
  return QUENVEX_ROAD(ApiUpgradeControllerFirmware, "upgradeControllerFirmware", upgradeFirmware(file, errorWriter));
}

Ret QuenvexC::setLogicalDriveName(const Addr& address, const char* name) {
  return QUENVEX_ROAD(ApiSetLogicalDriveName, "setLogicalDriveName", setLogicalDriveName(name, errorWriter));
}

Ret QuenvexC::setLogicalDriveCache(const Addr& address, EnumLogicalDriveCacheMode read,
                                   EnumLogicalDriveCacheMode write) {
  return QUENVEX_ROAD(ApiSetLogicalDriveCache, "setLogicalDriveCache", setLogicalDriveCache(read, write, errorWriter));
}

Ret QuenvexC::synchronizeLogicalDrive(const Addr& address, bool fix) {
  return QUENVEX_ROAD(ApiSynchronizeLogicalDrive, "synchronizeLogicalDrive", synchronizeLogicalDrive(fix, errorWriter));
}

Ret QuenvexC::deleteLogicalDrive(const Addr& address) {
  return QUENVEX_ROAD(ApiDeleteLogicalDrive, "deleteLogicalDrive", deleteLogicalDrive(errorWriter));
}

Ret QuenvexC::setStripeSize(const Addr& address, EnumStripeSize size) {
  return QUENVEX_ROAD(ApiSetStripeSize, "setStripeSize", setStripeSize(size, errorWriter));
}

Ret QuenvexC::increaseLogicalDriveSize(const Addr& address, const std::vector<ChunkSpec>& chunks,
                                       EnumPriorityLevel priority) {
  return QUENVEX_ROAD(ApiIncreaseLogicalDriveSize, "increaseLogicalDriveSize",
                      increaseLogicalDriveSize(chunks, priority, errorWriter));
}

Ret QuenvexC::modifyLogicalDrive(const Addr& address, const LogicalDriveSpec& spec) {
  return QUENVEX_ROAD(ApiModifyLogicalDrive, "modifyLogicalDrive", modifyLogicalDrive(spec, errorWriter));
}

Ret QuenvexC::initializeLogicalDrive(const Addr& address, uint32_t highBlocks, uint32_t lowBlocks, uint32_t highOffset,
                                     uint32_t lowOffset, uint32_t blockMultiplier) {
  return QUENVEX_ROAD(ApiInitializeLogicalDrive, "initializeLogicalDrive",
                      initializeLogicalDrive(highBlocks, lowBlocks, highOffset, lowOffset, blockMultiplier, errorWriter));
}

Ret QuenvexC::restartLogicalDriveMigration(const Addr& address) {
  return QUENVEX_ROAD(ApiRestartLogicalDriveMigration, "restartLogicalDriveMigration",
                      restartLogicalDriveMigration(errorWriter));
}

Ret QuenvexC::createDiskSet(const Addr& address, const AddrCollection& members, const char* label) {
  return QUENVEX_ROAD(ApiCreateDiskSet, "createDiskSet", createDiskSet(members, label, errorWriter));
}

Ret QuenvexC::addDrivesToDiskSet(const Addr& address, const AddrCollection& drives) {
  return QUENVEX_ROAD(ApiAddDrivesToDiskSet, "addDrivesToDiskSet", addDrivesToDiskSet(drives, errorWriter));
}

Ret QuenvexC::removeDrivesFromDiskSet(const Addr& address, const AddrCollection& drives) {
  return QUENVEX_ROAD(ApiRemoveDrivesFromDiskSet, "removeDrivesFromDiskSet", removeDrivesFromDiskSet(drives, errorWriter));
}

Ret QuenvexC::setDiskSetOwnership(const Addr& address, EnumClusterState state) {
  return QUENVEX_ROAD(ApiSetDiskSetOwnership, "setDiskSetOwnership", setDiskSetOwnership(state, errorWriter));
}

Ret QuenvexC::setDiskSetName(const Addr& address, const char* name) {
  return QUENVEX_ROAD(ApiSetDiskSetName, "setDiskSetName", setDiskSetName(name, errorWriter));
}

Ret QuenvexC::deleteDiskSet(const Addr& address) {
  return QUENVEX_ROAD(ApiDeleteDiskSet, "deleteDiskSet", deleteDiskSet(errorWriter));
}

Ret QuenvexC::setDiskSetSpareEnabled(const Addr& address, bool enable) {
  return QUENVEX_ROAD(ApiSetDiskSetSpareEnabled, "setDiskSetSpareEnabled", setDiskSetSpareEnabled(enable, errorWriter));
}

Ret QuenvexC::deleteArray(const Addr& address) { return deleteDiskSet(address); }

Ret QuenvexC::deleteAllArrays(const Addr& address) {
  return QUENVEX_ROAD(ApiDeleteAllArrays, "deleteAllArrays", deleteAllArrays(errorWriter));
}

Ret QuenvexC::setDeviceState(const Addr& address, EnumPhysicalDeviceState state) {
  return QUENVEX_ROAD(ApiSetDeviceState, "setDeviceState", setDeviceState(state, errorWriter));
}

Ret QuenvexC::createGlobalSpare(const Addr& address) {
  return QUENVEX_ROAD(ApiCreateGlobalSpare, "createGlobalSpare", createGlobalSpare(errorWriter));
}

Ret QuenvexC::createDedicatedSpare(const Addr& address, const AddrCollection& targets) {
  return QUENVEX_ROAD(ApiCreateDedicatedSpare, "createDedicatedSpare", createDedicatedSpare(targets, errorWriter));
}

Ret QuenvexC::deleteSpare(const Addr& address) {
  return QUENVEX_ROAD(ApiDeleteSpare, "deleteSpare", deleteSpare(errorWriter));
}

Ret QuenvexC::identifyDevice(const Addr& address, EnumIdentifyOption option) {
  return QUENVEX_ROAD(ApiIdentifyDevice, "identifyDevice", identifyDevice(option, errorWriter));
}

Ret QuenvexC::downHardDrive(const Addr& address, bool flag) {
  return QUENVEX_ROAD(ApiDownHardDrive, "downHardDrive", downHardDrive(flag, errorWriter));
}

Ret QuenvexC::createCandidateSpare(const Addr& address) {
  return QUENVEX_ROAD(ApiCreateCandidateSpare, "createCandidateSpare", createCandidateSpare(errorWriter));
}

Ret QuenvexC::getTasks(const Addr& address, TaskCollection& tasks) {
  return QUENVEX_ROAD(ApiGetTasks, "getTasks", getTasks(tasks, errorWriter));
}

Ret QuenvexC::setTaskPriority(const Addr& address, uint32_t taskID, EnumPriorityLevel priority) {
  return QUENVEX_ROAD(ApiSetTaskPriority, "setTaskPriority", setTaskPriority(taskID, priority, errorWriter));
}

Ret QuenvexC::abortTask(const Addr& address, uint32_t taskID) {
  return QUENVEX_ROAD(ApiAbortTask, "abortTask", abortTask(taskID, errorWriter));
}

Ret QuenvexC::startBatteryCalibration(const Addr& address) {
  return QUENVEX_ROAD(ApiStartBatteryCalibration, "startBatteryCalibration", startBatteryCalibration(errorWriter));
}

Ret QuenvexC::startHardDriveTask(const Addr& address, EnumHardDriveTask task) {
  return QUENVEX_ROAD(ApiStartHardDriveTask, "startHardDriveTask", startHardDriveTask(task, errorWriter));
}

Ret QuenvexC::initializeHardDrive(const Addr& address) {
  return QUENVEX_ROAD(ApiInitializeHardDrive, "initializeHardDrive", initializeHardDrive(errorWriter));
}

Ret QuenvexC::getControllerLog(const Addr& address, EnumLogTypeRequest type, char* buffer, uint32_t& length) {
  return QUENVEX_ROAD(ApiGetControllerLog, "getControllerLog", getControllerLog(type, buffer, length, errorWriter));
}

Ret QuenvexC::scsiPassThru(const Addr& address, SCSICommand& command) {
  return QUENVEX_ROAD(ApiScsiPassThru, "scsiPassThru", scsiPassThru(command, errorWriter));
}

Ret QuenvexC::pauseResumeIO(const Addr& address, uint32_t value) {
  return QUENVEX_ROAD(ApiPauseResumeIO, "pauseResumeIO", pauseResumeIO(value, errorWriter));
}

Ret QuenvexC::setLogicalDriveState(const Addr& address, EnumLogicalDeviceState state) {
  return QUENVEX_ROAD(ApiSetLogicalDriveState, "setLogicalDriveState", setLogicalDriveState(state, errorWriter));
}

Ret QuenvexC::supportsMethod(const Addr& address, const char* name, bool& supported) {
  return QUENVEX_ROAD(ApiSupportsMethod, "supportsMethod", supportsMethod(name, supported, errorWriter));
}

#undef QUENVEX_ROAD

Ret QuenvexC::createLogicalDrive(const Addr& address, char* xml) {
  Ret result(-1);
  errorWriter.stream().Discard();
  if (xml == nullptr) {
    errorWriter.writeBadParam("NULL xml buffer (pXmlBuffer)", 0);
    return Ret(-2);
  }
  try {
    StorObjectC* node = activeSystem != nullptr ? activeSystem->getChild(address, true) : nullptr;
    if (node == nullptr) return Ret(-12);
    ApiMethod* command = node->getApiMethod("createLogicalDrive");
    if (command == nullptr) return Ret(-1);
    ApiParameterReader reader(xml, static_cast<uint32_t>(std::strlen(xml)));
    // Results of earlier requests must not pile up in front of this one's.
    outputWriter.stream().Discard();
    result.words[Ret::ReturnCode] = command->Execute(reader, outputWriter, errorWriter);
  } catch (...) {
    result.words[Ret::ReturnCode] = -13;
  }
  debugXmlToRet(errorWriter, result);
  return result;
}

// ---- KorQuenvexC ------------------------------------------------------------------------

KorQuenvexC::KorQuenvexC() {
  quenvex::traceConstructing("KorQuenvexC");
  registerLibraryCommands(this);
}

KorQuenvexC::~KorQuenvexC() { quenvex::traceDestructing("KorQuenvexC"); }

bool KorQuenvexC::isInstanceOf(const char* kind) const {
  return (kind != nullptr && std::strcmp(kind, "KorQuenvex") == 0) || QuenvexC::isInstanceOf(kind);
}

const char* KorQuenvexC::typeName() const { return "KorQuenvex"; }

void KorQuenvexC::writeTo(WriterC* w) const { QuenvexC::writeTo(w); }
