/* The library's flat entry points for native clients.
 *
 * korExecute runs any named command of the configuration tree from text: an exec element
 * naming the command and the node, a text of param elements, and two blocks of the caller's
 * for the result and the error text. *outLength and *errLength give the blocks' sizes and come
 * back as the lengths of the texts written (0 when the entry itself fails; -11 leaves them as
 * they were). It answers the command's own code (0 success, -2 a bad or missing parameter,
 * ...), or one of its own: -16 no exec element or no method name in the command text, -12 no
 * node at the address, -1 no such command on it, -14 result block too small, -15 error block
 * too small, -2 a malformed command or parameter text, -13 an unexpected fault, -11 no
 * library object.
 * The command and parameter texts are parsed in place and cut up by the parser (NUL bytes
 * take the place of delimiters): both must be writable, and a text passed a second time no
 * longer holds what it held (the same command text gives -16 the second time), so pass a
 * fresh copy on every call. korFinish releases the library.
 *
 * From C++ the korx family gives one function per typed operation; each returns a Ret whose
 * first word is the library's return code (0 success; -11 no library object, -12 no node at
 * the address, -1 no such command on it, -2 bad parameter, -14 result block too small). */
#ifndef QUENVEX_QUENVEX_H
#define QUENVEX_QUENVEX_H

#ifdef __cplusplus
extern "C" {
#endif

__attribute__((visibility("default"))) int korExecute(char* command, unsigned long commandLength, char* params,
                                                      unsigned long paramsLength, char* out,
                                                      unsigned long* outLength, char* err,
                                                      unsigned long* errLength);
__attribute__((visibility("default"))) void korFinish(void);
/* The library's version text, the one the configuration document's root element carries. */
__attribute__((visibility("default"))) extern const char* const QUENVEX_VERSION;

#ifdef __cplusplus
}  // extern "C"

#include <vector>

#include "core/Addr.h"
#include "core/ChunkSpec.h"
#include "core/Enums.h"
#include "core/Export.h"
#include "core/LogicalDriveSpec.h"
#include "core/SCSICommand.h"

// Creating on first use.
QUENVEX_EXPORT Ret korxBuildSystemConfig();
QUENVEX_EXPORT Ret korxGetSystemConfig(char* buffer, unsigned long size);
QUENVEX_EXPORT Ret korxGetControllerCount(char* buffer, unsigned long size);
QUENVEX_EXPORT Ret korxGetControllerCount(unsigned long& count);

// Buffer forms.
QUENVEX_EXPORT Ret korxGetEvents(const Addr& address, unsigned long count, char* buffer, unsigned long& length);
QUENVEX_EXPORT Ret korxGetTasks(const Addr& address, char* buffer, unsigned long& length);

// Forwarding forms.
QUENVEX_EXPORT Ret korxCreateLogicalDrive(const Addr& address, const LogicalDriveSpec& spec);
QUENVEX_EXPORT Ret korxSetAlarmState(const Addr& address, EnumAlarmState state);
QUENVEX_EXPORT Ret korxSyncRescan(const Addr& address);
QUENVEX_EXPORT Ret korxAsyncRescan(const Addr& address);
QUENVEX_EXPORT Ret korxSetControllerDataScrubbing(const Addr& address, bool enable);
QUENVEX_EXPORT Ret korxSetControllerDataScrubbingRate(const Addr& address, EnumPriorityLevel rate);
QUENVEX_EXPORT Ret korxTestAllSpares(const Addr& address);
QUENVEX_EXPORT Ret korxUpgradeControllerFirmware(const Addr& address, const char* file);
QUENVEX_EXPORT Ret korxSetLogicalDriveName(const Addr& address, const char* name);
QUENVEX_EXPORT Ret korxSetLogicalDriveCache(const Addr& address, EnumLogicalDriveCacheMode read,
                                            EnumLogicalDriveCacheMode write);
QUENVEX_EXPORT Ret korxSynchronizeLogicalDrive(const Addr& address, bool fix);
QUENVEX_EXPORT Ret korxDeleteLogicalDrive(const Addr& address);
QUENVEX_EXPORT Ret korxSetStripeSize(const Addr& address, EnumStripeSize size);
QUENVEX_EXPORT Ret korxIncreaseLogicalDriveSize(const Addr& address, const std::vector<ChunkSpec>& chunks,
                                                EnumPriorityLevel priority);
QUENVEX_EXPORT Ret korxModifyLogicalDrive(const Addr& address, const LogicalDriveSpec& spec);
QUENVEX_EXPORT Ret korxInitializeLogicalDrive(const Addr& address, unsigned long highBlocks, unsigned long lowBlocks,
                                              unsigned long highOffset, unsigned long lowOffset,
                                              unsigned long blockMultiplier);
QUENVEX_EXPORT Ret korxRestartLogicalDriveMigration(const Addr& address);
QUENVEX_EXPORT Ret korxCreateDiskSet(const Addr& address, const AddrCollection& members, const char* label);
QUENVEX_EXPORT Ret korxAddDrivesToDiskSet(const Addr& address, const AddrCollection& drives);
QUENVEX_EXPORT Ret korxRemoveDrivesFromDiskSet(const Addr& address, const AddrCollection& drives);
QUENVEX_EXPORT Ret korxSetDiskSetOwnership(const Addr& address, EnumClusterState state);
QUENVEX_EXPORT Ret korxSetDiskSetName(const Addr& address, const char* name);
QUENVEX_EXPORT Ret korxDeleteDiskSet(const Addr& address);
QUENVEX_EXPORT Ret korxSetDiskSetSpareEnabled(const Addr& address, bool enable);
QUENVEX_EXPORT Ret korxDeleteArray(const Addr& address);
QUENVEX_EXPORT Ret korxDeleteAllArrays(const Addr& address);
QUENVEX_EXPORT Ret korxSetDeviceState(const Addr& address, EnumPhysicalDeviceState state);
QUENVEX_EXPORT Ret korxCreateGlobalSpare(const Addr& address);
QUENVEX_EXPORT Ret korxCreateDedicatedSpare(const Addr& address, const AddrCollection& targets);
QUENVEX_EXPORT Ret korxDeleteSpare(const Addr& address);
QUENVEX_EXPORT Ret korxIdentifyDevice(const Addr& address, EnumIdentifyOption option);
QUENVEX_EXPORT Ret korxDownHardDrive(const Addr& address, bool flag);
QUENVEX_EXPORT Ret korxCreateCandidateSpare(const Addr& address);
QUENVEX_EXPORT Ret korxSetTaskPriority(const Addr& address, unsigned long taskID, EnumPriorityLevel priority);
QUENVEX_EXPORT Ret korxAbortTask(const Addr& address, unsigned long taskID);
QUENVEX_EXPORT Ret korxStartBatteryCalibration(const Addr& address);
QUENVEX_EXPORT Ret korxStartHardDriveTask(const Addr& address, EnumHardDriveTask task);
QUENVEX_EXPORT Ret korxInitializeHardDrive(const Addr& address);
QUENVEX_EXPORT Ret korxGetControllerLog(const Addr& address, EnumLogTypeRequest type, char* buffer,
                                        unsigned long& length);
QUENVEX_EXPORT Ret korxScsiPassThru(const Addr& address, SCSICommand& command);
QUENVEX_EXPORT Ret korxPauseResumeIO(const Addr& address, unsigned long value);
QUENVEX_EXPORT Ret korxSetLogicalDriveState(const Addr& address, EnumLogicalDeviceState state);
QUENVEX_EXPORT Ret korxSupportsMethod(const Addr& address, const char* name, bool& supported);

#endif /* __cplusplus */

#endif /* QUENVEX_QUENVEX_H */
