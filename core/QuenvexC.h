#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/Addr.h"
#include "core/ApiParameterWriter.h"
#include "core/ChunkSpec.h"
#include "core/Enums.h"
#include "core/EventDescriptor.h"
#include "core/Export.h"
#include "core/LogicalDriveSpec.h"
#include "core/SCSICommand.h"
#include "core/StorObjectC.h"
#include "core/TaskDescriptor.h"
#include "core/Version.h"

class SystemC;

// The library object: the root of the configuration tree and the place every request from the
// entry points arrives. Each typed operation finds the node by address, the command by name
// on it, calls the command's typed operation and reads the error text back into a Ret.
class QuenvexC : public StorObjectC {
 public:
  QuenvexC();
  ~QuenvexC() override;

  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  const char* serializedName() const override;
  void writeTo(WriterC* writer) const override;

  // Makes system the active configuration, deleting the previous one.
  void activateSystem(SystemC* system);
  SystemC* getActiveSystem() const { return activeSystem; }

  ApiParameterWriter& getOutputWriter() { return outputWriter; }
  ApiParameterWriter& getErrorWriter() { return errorWriter; }

  // The typed operations.
  virtual Ret createLogicalDrive(const Addr& address, const LogicalDriveSpec& spec);
  virtual Ret getEvents(const Addr& address, uint32_t count, ApiParameterWriter& out);
  virtual Ret getEvents(const Addr& address, uint32_t count, EventCollection& events);
  virtual Ret setAlarmState(const Addr& address, EnumAlarmState state);
  virtual Ret syncRescan(const Addr& address);
  virtual Ret asyncRescan(const Addr& address);
  virtual Ret setControllerDataScrubbing(const Addr& address, bool enable);
  virtual Ret setControllerDataScrubbingRate(const Addr& address, EnumPriorityLevel rate);
  virtual Ret testAllSpares(const Addr& address);
  virtual Ret upgradeControllerFirmware(const Addr& address, const char* file);
  virtual Ret setLogicalDriveName(const Addr& address, const char* name);
  virtual Ret setLogicalDriveCache(const Addr& address, EnumLogicalDriveCacheMode read,
                                   EnumLogicalDriveCacheMode write);
  virtual Ret synchronizeLogicalDrive(const Addr& address, bool fix);
  virtual Ret deleteLogicalDrive(const Addr& address);
  virtual Ret setStripeSize(const Addr& address, EnumStripeSize size);
  virtual Ret increaseLogicalDriveSize(const Addr& address, const std::vector<ChunkSpec>& chunks,
                                       EnumPriorityLevel priority);
  virtual Ret modifyLogicalDrive(const Addr& address, const LogicalDriveSpec& spec);
  virtual Ret initializeLogicalDrive(const Addr& address, uint32_t highBlocks, uint32_t lowBlocks,
                                     uint32_t highOffset, uint32_t lowOffset, uint32_t blockMultiplier);
  virtual Ret restartLogicalDriveMigration(const Addr& address);
  virtual Ret createDiskSet(const Addr& address, const AddrCollection& members, const char* label);
  virtual Ret addDrivesToDiskSet(const Addr& address, const AddrCollection& drives);
  virtual Ret removeDrivesFromDiskSet(const Addr& address, const AddrCollection& drives);
  virtual Ret setDiskSetOwnership(const Addr& address, EnumClusterState state);
  virtual Ret setDiskSetName(const Addr& address, const char* name);
  virtual Ret deleteDiskSet(const Addr& address);
  virtual Ret setDiskSetSpareEnabled(const Addr& address, bool enable);
  virtual Ret deleteArray(const Addr& address);
  virtual Ret deleteAllArrays(const Addr& address);
  virtual Ret setDeviceState(const Addr& address, EnumPhysicalDeviceState state);
  virtual Ret createGlobalSpare(const Addr& address);
  virtual Ret createDedicatedSpare(const Addr& address, const AddrCollection& targets);
  virtual Ret deleteSpare(const Addr& address);
  virtual Ret identifyDevice(const Addr& address, EnumIdentifyOption option);
  virtual Ret downHardDrive(const Addr& address, bool flag);
  virtual Ret createCandidateSpare(const Addr& address);
  virtual Ret getTasks(const Addr& address, ApiParameterWriter& out);
  virtual Ret getTasks(const Addr& address, TaskCollection& tasks);
  virtual Ret setTaskPriority(const Addr& address, uint32_t taskID, EnumPriorityLevel priority);
  virtual Ret abortTask(const Addr& address, uint32_t taskID);
  virtual Ret startBatteryCalibration(const Addr& address);
  virtual Ret startHardDriveTask(const Addr& address, EnumHardDriveTask task);
  virtual Ret initializeHardDrive(const Addr& address);
  virtual Ret getControllerLog(const Addr& address, EnumLogTypeRequest type, char* buffer, uint32_t& length);
  virtual Ret scsiPassThru(const Addr& address, SCSICommand& command);
  virtual Ret pauseResumeIO(const Addr& address, uint32_t value);
  virtual Ret setLogicalDriveState(const Addr& address, EnumLogicalDeviceState state);

  // The XML form of creation: the new drive described by a parameter fragment.
  Ret createLogicalDrive(const Addr& address, char* xml);

  // The string-command entry.
  int32_t Execute(char* command, uint32_t commandLength, char* params, uint32_t paramsLength, char* out,
                  uint32_t* outLength, char* err, uint32_t* errLength);

  // Configuration requests.
  Ret& debugXmlToRet(ApiParameterWriter& errors, Ret& result);
  Ret buildSystemConfig();
  Ret getSystemConfig(ApiParameterWriter& out);
  Ret getControllerCount(ApiParameterWriter& out);
  Ret getControllerCount(uint32_t& count);
  Ret supportsMethod(const Addr& address, const char* name, bool& supported);

 protected:
  // The road of every typed operation; call runs the command's typed operation.
  template <typename Command, typename Call>
  Ret road(const Addr& address, const char* name, Call call);

  SystemC* activeSystem = nullptr;
  std::string version;
  ApiParameterWriter outputWriter;
  ApiParameterWriter errorWriter;
};

// The library object the entry points make. Its constructor registers the library-level
// commands of the controller-backed implementation (registerLibraryCommands).
class KorQuenvexC : public QuenvexC {
 public:
  KorQuenvexC();
  ~KorQuenvexC() override;
  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  void writeTo(WriterC* writer) const override;
};

// Registers "buildConfig" and "getControllerCount" on a new library object: the one place
// where the controller-backed implementation joins the library object.
void registerLibraryCommands(QuenvexC* library);

// The one library object of the process, made and destroyed by the entry points.
extern "C" QUENVEX_EXPORT QuenvexC* gpQuenvex;
