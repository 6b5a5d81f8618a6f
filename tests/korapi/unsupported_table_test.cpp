/*
 * Calls 153 entry points whose answer is fixed and checks both the number and the way it arrives,
 * returned or thrown. The variadic declarations let one dummy argument serve for a call: a null
 * pointer, or the handle 0x7777 for the Kor routines. A table pairs every call with its expected
 * number and a thrown flag, and one loop runs the rows, catching KOR_STATUS so that both ways end
 * in the same variable. A new routine needs a declaration, a row and a higher count at the end of
 * the test.
 */
#include <gtest/gtest.h>

#include <functional>

#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_unsupported.h"

// Every routine of the families with a fixed answer, called with an unknown handle or no
// context: each gives its answer, returned or thrown as the family says.
extern "C" KOR_STATUS KorAddHostRecordA(...);
// C linkage keeps parameter types out of the symbol on the usual ABIs, so these declarations link
// whatever parameters the definition names. It also rules out overloading: a header included here
// that declared one of them with other parameters would clash at compile time. Where an A and a W
// form both exist, the two give the same answer.
extern "C" KOR_STATUS KorAddHostRecordW(...);
// Returns 514, like the other dump and core file routines below. No Kor row expects a throw, so
// these answers cross the C boundary as plain return values.
extern "C" KOR_STATUS KorClearCoreDumpContainer(...);
extern "C" KOR_STATUS KorCreateCoreFileA(...);
extern "C" KOR_STATUS KorCreateCoreFileW(...);
extern "C" KOR_STATUS KorCreateDumpContainer(...);
// The six REM routines return 66, while the host, mail and dump routines around them return 514. A
// shared stub for all Kor routines would break one group or the other.
extern "C" KOR_STATUS KorCtrChangeCompleteREM(...);
extern "C" KOR_STATUS KorCtrIsSystemBootDeviceREM(...);
extern "C" KOR_STATUS KorCtrRemovalCompleteREM(...);
extern "C" KOR_STATUS KorDeleteHostRecordA(...);
extern "C" KOR_STATUS KorDeleteHostRecordW(...);
// Returns 1, alone among the Kor routines; FaclExposeContainers and FaclPrepareCtrForOffline give
// the same 1.
extern "C" KOR_STATUS KorEnableContainerByDiskSet(...);
extern "C" KOR_STATUS KorEnumHostsA(...);
extern "C" KOR_STATUS KorEnumHostsW(...);
extern "C" KOR_STATUS KorExposeCtrToOsREM(...);
extern "C" KOR_STATUS KorForceCoreDump(...);
extern "C" KOR_STATUS KorGetDumpInfo(...);
extern "C" KOR_STATUS KorGetRemoteUsersA(...);
extern "C" KOR_STATUS KorGetRemoteUsersW(...);
// All fourteen mail routines return 514, the getters too. The test passes them the handle and
// nothing else, so their bodies must answer without touching a further argument; reading one that
// was never passed is undefined behaviour.
extern "C" KOR_STATUS KorMailClearEventA(...);
extern "C" KOR_STATUS KorMailClearEventW(...);
extern "C" KOR_STATUS KorMailGetDefaultMessageA(...);
extern "C" KOR_STATUS KorMailGetDefaultMessageW(...);
extern "C" KOR_STATUS KorMailGetEventInfoA(...);
extern "C" KOR_STATUS KorMailGetEventInfoW(...);
extern "C" KOR_STATUS KorMailGetServerNameA(...);
extern "C" KOR_STATUS KorMailGetServerNameW(...);
extern "C" KOR_STATUS KorMailSendTestMessageA(...);
extern "C" KOR_STATUS KorMailSendTestMessageW(...);
extern "C" KOR_STATUS KorMailSetEventMessageA(...);
extern "C" KOR_STATUS KorMailSetEventMessageW(...);
extern "C" KOR_STATUS KorMailSetMailServerA(...);
extern "C" KOR_STATUS KorMailSetMailServerW(...);
// Returns 0, whereas NetworkNTPreOpenClusterPartnerUp returns 1. The rows pin both values, so the
// two must not be made alike.
extern "C" KOR_STATUS KorNTPreOpenClusterPartnerUpW(...);
extern "C" KOR_STATUS KorPrepareCtrForChangeREM(...);
extern "C" KOR_STATUS KorPrepareCtrForRemovalREM(...);
extern "C" KOR_STATUS KorRemoveDumpContainer(...);
extern "C" KOR_STATUS KorScanDomainForHostsA(...);
extern "C" KOR_STATUS KorScanDomainForHostsW(...);
extern "C" KOR_STATUS KorSetFibTimeoutEnable(...);
extern "C" KOR_STATUS KorSetLockHostRecordA(...);
extern "C" KOR_STATUS KorSetLockHostRecordW(...);
// From here on the linkage is C++ and parameter types are part of the symbol. A declaration with
// (KORAPI_CONTEXT*, ...) links only to a definition with that same list, so changing one side
// alone ends in an unresolved symbol. The return type is not part of the name on the usual ABIs,
// and the linker would not notice a difference there.
int ConnectToSimulator(KORAPI_CONTEXT*, ...);
// Throws 514 as ConnectToSimulator does, while GetSimulatorInfo returns 0 and so lets a caller ask
// without a try block.
int DisconnectFromSimulator(KORAPI_CONTEXT*, ...);
// FaclExposeContainers and FaclPrepareCtrForOffline return 1; the other four Facl routines return
// 66. None of them throws.
int FaclCheckAndRepairFileSystem(...);
int FaclCtrOffline(...);
int FaclExposeContainers(...);
int FaclGetContainersByDiskSet(...);
int FaclMoveDriveLetterToContainer(...);
int FaclPrepareCtrForOffline(...);
// Returns 0, the same answer as the NTV queries on dynamic disks.
int GetDynamicDiskDL(...);
int GetSimulatorInfo(...);
// Eight of the twelve NTC_lcl routines throw 514: those for drive letters and partitions,
// CreateFileSystem and the two GetBy lookups. The Network routines with matching names return the
// same 514 instead, so the number alone does not tell which side answered.
int NTC_lcl_AssignDriveLetter(KORAPI_CONTEXT*, ...);
// Returns 0 and does not throw, although NetworkNTCheckFTDiskOnContainer returns 514. Code that
// treats any nonzero value as an error sees the two differently.
int NTC_lcl_CheckFTDiskOnContainer(KORAPI_CONTEXT*, ...);
int NTC_lcl_CreateFileSystem(KORAPI_CONTEXT*, ...);
int NTC_lcl_CreatePartition(KORAPI_CONTEXT*, ...);
// Returns its 514, as NTC_lcl_FormatW and NTC_lcl_UpdateSnapshotW do. A caller has to test the
// result of these three; a catch block that serves their throwing siblings would miss it.
int NTC_lcl_ExtendNativeFileSystem(KORAPI_CONTEXT*, ...);
int NTC_lcl_FormatW(KORAPI_CONTEXT*, ...);
int NTC_lcl_GetByContainer(KORAPI_CONTEXT*, ...);
int NTC_lcl_GetByDriveLetter(KORAPI_CONTEXT*, ...);
int NTC_lcl_RemoveDriveLetter(KORAPI_CONTEXT*, ...);
int NTC_lcl_RemoveDriveLetters(KORAPI_CONTEXT*, ...);
int NTC_lcl_RemovePartition(KORAPI_CONTEXT*, ...);
int NTC_lcl_UpdateSnapshotW(KORAPI_CONTEXT*, ...);
// The seven NTV queries return 0, the partition count included. Read as a condition this is false,
// so a caller that asks first takes the path without dynamic disks and meets no status code.
int NTV_DoesCtrDynamicDiskHaveFs(...);
int NTV_DoesCtrDynamicDiskSpanCtrs(...);
int NTV_DoesDynamicDiskHaveFs(...);
int NTV_DoesDynamicDiskSpanCtrs(...);
int NTV_GetDynamicDiskPartitionCountCtr(...);
int NTV_IsDynamicDisk(...);
int NTV_IsDynamicDiskContainer(...);
// Returns 514, unlike the NTV queries above, and names the context as its first parameter, which
// they do not.
int NTV_lcl_SetBenchmarkState(KORAPI_CONTEXT*, ...);
// The 63 Network routines split four ways: 39 return 514, 19 return 66, four throw 514 and one
// returns 1. Neighbouring names often differ, so the answer has to be taken from the row and not
// from a similar routine.
int NetworkBlinkDrive(...);
int NetworkCancelAsyncFib(...);
// Returns 66 together with NetworkSetSmartDeviceInfo; NetworkBlinkDrive, also about a single
// drive, returns 514.
int NetworkClearSmartDevice(...);
int NetworkCloseAdapter(...);
int NetworkCluGetDriveLetterInfo(...);
int NetworkContainer(...);
int NetworkContainerGetCacheParams(...);
// Returns 514, and so does NetworkUpdateFileSystem, but NetworkRemoveFileSystem returns 66. The
// file system calls have no common answer.
int NetworkCreateFileSystem(...);
int NetworkCreatePrimaryContainer(...);
int NetworkCreateSecondaryContainer(...);
// Three Network routines name the context as first parameter: this one, NetworkSendReceiveFib and
// NetworkWaitAndGetAsyncFib. The others take a bare ellipsis, and the definitions have to keep the
// same split to link.
int NetworkDeviceDriverCall(KORAPI_CONTEXT*, ...);
int NetworkDiskSetSetAttributes(...);
int NetworkEnumAdapters(...);
// The routines with DiskSet in their Network name all return 66, for queries and changes alike.
int NetworkEnumDiskSetMembers(...);
int NetworkEnumDiskSets(...);
int NetworkFaclCheckContainerByDriveLetter(...);
int NetworkFailoverSpace(...);
int NetworkFailoverSpaceByUniqueCtrID(...);
int NetworkGetContainerInfo(...);
int NetworkGetContainerUsage(...);
int NetworkGetDiskSetInfo(...);
int NetworkGetDriveLetterUsage(...);
int NetworkGetFileSystemData(...);
// One of the four Network routines that throw, with NetworkInvalidateCache,
// NetworkStopPingOnAdapter and NetworkWaitAndGetAsyncFib. Turning the throw into a return would
// keep the number right and still fail the row.
int NetworkGetGeneralInformation(...);
int NetworkGetKorPartitionInfo(...);
int NetworkGetSortedPartitionList(...);
// Returns 514, while NetworkStorageDevice and NetworkInitStorageDeviceForKor return 66, so asking
// about a device and acting on it fail with different numbers.
int NetworkGetStorageDeviceInfo(...);
int NetworkGetWorkstationDomain(...);
int NetworkInitStorageDeviceForKor(...);
int NetworkInvalidateCache(...);
int NetworkKorDiskSet(...);
int NetworkKorDiskSetRescan(...);
int NetworkMirror(...);
int NetworkMorphContainer(...);
int NetworkNTAssignDriveLetter(...);
// Returns 66, but the check for FT disks on the next line returns 514.
int NetworkNTCheckDynamicDiskOnContainer(...);
int NetworkNTCheckFTDiskOnContainer(...);
int NetworkNTCreateFileSystem(...);
int NetworkNTCreatePartition(...);
int NetworkNTExtendNativeFileSystem(...);
int NetworkNTFormatW(...);
int NetworkNTGetByContainer(...);
int NetworkNTGetByDriveLetter(...);
int NetworkNTLinkForContainerExInternal(...);
// Returns 1, the only Network routine that gives neither 514 nor 66.
int NetworkNTPreOpenClusterPartnerUp(...);
int NetworkNTRemoveDriveLetter(...);
int NetworkNTRemoveDriveLetters(...);
int NetworkNTRemovePartition(...);
int NetworkNTUpdateSnapshotW(...);
int NetworkNvram(...);
int NetworkNvramEx(...);
int NetworkOpenAdapter(...);
int NetworkRemoveFileSystem(...);
int NetworkSendReceiveFib(KORAPI_CONTEXT*, ...);
int NetworkSetAutomaticFailoverEx(...);
int NetworkSetDiskSetParameters(...);
int NetworkSetSmartDeviceInfo(...);
int NetworkSnapshot(...);
int NetworkStopPingOnAdapter(...);
int NetworkStorageDevice(...);
int NetworkTaskEx(...);
int NetworkUpdateFileSystem(...);
// Throws 514, while NetworkSendReceiveFib and NetworkCancelAsyncFib return it. The Simulator pair
// below is split the same way: the wait throws and the send returns.
int NetworkWaitAndGetAsyncFib(KORAPI_CONTEXT*, ...);
int SimulatorSendReceiveFib(KORAPI_CONTEXT*, ...);
int SimulatorWaitAndGetAsyncFib(KORAPI_CONTEXT*, ...);
// Throws 514, as fant_InitForRemote does; the other five fant routines return their answers.
int fant_DeleteForRemote(KORAPI_CONTEXT*, ...);
int fant_DeviceDriverCall(KORAPI_CONTEXT*, ...);
// Returns -1, the only negative answer in the table. The disk signature and the drive letter use 0
// instead, so a caller cannot apply one test for "none" to all three.
int fant_GetDiskNumber(...);
int fant_GetDiskSignature(...);
int fant_GetDriveLetter(...);
int fant_GetDriveLetterUsage(...);
int fant_InitForRemote(KORAPI_CONTEXT*, ...);
// Both IVU routines throw 514, the reading one as well as the updating one.
int faos_IVUGetFileSystemData(KORAPI_CONTEXT*, ...);
int faos_IVUUpdateFileSystem(KORAPI_CONTEXT*, ...);
int faos_NTLinkForContainer(KORAPI_CONTEXT*, ...);
// Returns 66, although ConnectToSimulator throws 514; opening the channel and connecting therefore
// fail in different ways.
int faos_OpenChannelToAdapterForSimulator(KORAPI_CONTEXT*, ...);
// Throws 66. The other 24 throwing rows all throw 514, so a handler that compares only with 514
// would let this one through.
int faos_SendReceiveSynchFIB(KORAPI_CONTEXT*, ...);
// The four faos_Util routines throw 514, the two Is queries included. Returned, 514 would count as
// true in a condition; thrown, it cannot be taken for a yes.
int faos_UtilIsAdapPerfMonEnabled(...);
int faos_UtilIsFSPerfMonEnabled(...);
int faos_UtilSetAdapPerfMonEnabled(...);
int faos_UtilSetFSPerfMonEnabled(...);

namespace {

// One expected outcome. The name serves only the failure message, so a wrong name would point a
// reader to the wrong routine without failing anything.
struct Row {
  const char* name;
  // Holds the call back until the loop runs it. Called while the table is being built, a throwing
  // routine would leave the test before the first row was checked.
  std::function<int()> call;
  int answer;
  // Kept apart from the number because 514 and 66 both occur in either form, returned and thrown.
  bool thrown;
};

TEST(UnsupportedEntryPoints, EveryFixedAnswer) {
  // The lambdas for Kor routines cast their KOR_STATUS to int, so all rows fit one function type.
  // Through a bare ellipsis nullptr travels as a void pointer and 0x7777u as an unsigned int;
  // where the context is a named parameter, nullptr becomes a null KORAPI_CONTEXT pointer.
  const Row rows[] = {
      {"NetworkGetContainerUsage", [] { return NetworkGetContainerUsage(nullptr); }, 514, false},
      {"NetworkCreatePrimaryContainer", [] { return NetworkCreatePrimaryContainer(nullptr); }, 514, false},
      {"NetworkCreateSecondaryContainer", [] { return NetworkCreateSecondaryContainer(nullptr); }, 514,
       false},
      {"NetworkContainer", [] { return NetworkContainer(nullptr); }, 514, false},
      {"NetworkNTLinkForContainerExInternal", [] { return NetworkNTLinkForContainerExInternal(nullptr); },
       514, false},
      {"NetworkTaskEx", [] { return NetworkTaskEx(nullptr); }, 514, false},
      {"NetworkFaclCheckContainerByDriveLetter",
       [] { return NetworkFaclCheckContainerByDriveLetter(nullptr); }, 514, false},
      {"NetworkEnumAdapters", [] { return NetworkEnumAdapters(nullptr); }, 514, false},
      {"NetworkCancelAsyncFib", [] { return NetworkCancelAsyncFib(nullptr); }, 514, false},
      {"NetworkMorphContainer", [] { return NetworkMorphContainer(nullptr); }, 514, false},
      {"NetworkSnapshot", [] { return NetworkSnapshot(nullptr); }, 514, false},
      {"NetworkNTCreatePartition", [] { return NetworkNTCreatePartition(nullptr); }, 514, false},
      {"NetworkNTCreateFileSystem", [] { return NetworkNTCreateFileSystem(nullptr); }, 514, false},
      {"NetworkNTRemovePartition", [] { return NetworkNTRemovePartition(nullptr); }, 514, false},
      {"NetworkNTAssignDriveLetter", [] { return NetworkNTAssignDriveLetter(nullptr); }, 514, false},
      {"NetworkNTRemoveDriveLetter", [] { return NetworkNTRemoveDriveLetter(nullptr); }, 514, false},
      {"NetworkNTRemoveDriveLetters", [] { return NetworkNTRemoveDriveLetters(nullptr); }, 514, false},
      {"NetworkNTGetByContainer", [] { return NetworkNTGetByContainer(nullptr); }, 514, false},
      {"NetworkNTGetByDriveLetter", [] { return NetworkNTGetByDriveLetter(nullptr); }, 514, false},
      {"NetworkNTCheckFTDiskOnContainer", [] { return NetworkNTCheckFTDiskOnContainer(nullptr); }, 514,
       false},
      {"NetworkCreateFileSystem", [] { return NetworkCreateFileSystem(nullptr); }, 514, false},
      {"NetworkUpdateFileSystem", [] { return NetworkUpdateFileSystem(nullptr); }, 514, false},
      {"NetworkGetSortedPartitionList", [] { return NetworkGetSortedPartitionList(nullptr); }, 514, false},
      {"NetworkSendReceiveFib", [] { return NetworkSendReceiveFib(nullptr); }, 514, false},
      {"NetworkDeviceDriverCall", [] { return NetworkDeviceDriverCall(nullptr); }, 514, false},
      {"NetworkCloseAdapter", [] { return NetworkCloseAdapter(nullptr); }, 514, false},
      {"NetworkOpenAdapter", [] { return NetworkOpenAdapter(nullptr); }, 514, false},
      {"NetworkGetDriveLetterUsage", [] { return NetworkGetDriveLetterUsage(nullptr); }, 514, false},
      {"NetworkGetContainerInfo", [] { return NetworkGetContainerInfo(nullptr); }, 514, false},
      {"NetworkGetKorPartitionInfo", [] { return NetworkGetKorPartitionInfo(nullptr); }, 514, false},
      {"NetworkGetStorageDeviceInfo", [] { return NetworkGetStorageDeviceInfo(nullptr); }, 514, false},
      {"NetworkGetFileSystemData", [] { return NetworkGetFileSystemData(nullptr); }, 514, false},
      {"NetworkGetWorkstationDomain", [] { return NetworkGetWorkstationDomain(nullptr); }, 514, false},
      {"NetworkNTFormatW", [] { return NetworkNTFormatW(nullptr); }, 514, false},
      {"NetworkNTUpdateSnapshotW", [] { return NetworkNTUpdateSnapshotW(nullptr); }, 514, false},
      {"NetworkNTExtendNativeFileSystem", [] { return NetworkNTExtendNativeFileSystem(nullptr); }, 514,
       false},
      {"NetworkBlinkDrive", [] { return NetworkBlinkDrive(nullptr); }, 514, false},
      {"NetworkCluGetDriveLetterInfo", [] { return NetworkCluGetDriveLetterInfo(nullptr); }, 514, false},
      {"NetworkMirror", [] { return NetworkMirror(nullptr); }, 514, false},
      {"NetworkInvalidateCache", [] { return NetworkInvalidateCache(nullptr); }, 514, true},
      {"NetworkWaitAndGetAsyncFib", [] { return NetworkWaitAndGetAsyncFib(nullptr); }, 514, true},
      {"NetworkStopPingOnAdapter", [] { return NetworkStopPingOnAdapter(nullptr); }, 514, true},
      {"NetworkGetGeneralInformation", [] { return NetworkGetGeneralInformation(nullptr); }, 514, true},
      {"NetworkNvram", [] { return NetworkNvram(nullptr); }, 66, false},
      {"NetworkStorageDevice", [] { return NetworkStorageDevice(nullptr); }, 66, false},
      {"NetworkSetSmartDeviceInfo", [] { return NetworkSetSmartDeviceInfo(nullptr); }, 66, false},
      {"NetworkClearSmartDevice", [] { return NetworkClearSmartDevice(nullptr); }, 66, false},
      {"NetworkInitStorageDeviceForKor", [] { return NetworkInitStorageDeviceForKor(nullptr); }, 66, false},
      {"NetworkSetAutomaticFailoverEx", [] { return NetworkSetAutomaticFailoverEx(nullptr); }, 66, false},
      {"NetworkNvramEx", [] { return NetworkNvramEx(nullptr); }, 66, false},
      {"NetworkContainerGetCacheParams", [] { return NetworkContainerGetCacheParams(nullptr); }, 66, false},
      {"NetworkEnumDiskSets", [] { return NetworkEnumDiskSets(nullptr); }, 66, false},
      {"NetworkEnumDiskSetMembers", [] { return NetworkEnumDiskSetMembers(nullptr); }, 66, false},
      {"NetworkKorDiskSet", [] { return NetworkKorDiskSet(nullptr); }, 66, false},
      {"NetworkKorDiskSetRescan", [] { return NetworkKorDiskSetRescan(nullptr); }, 66, false},
      {"NetworkGetDiskSetInfo", [] { return NetworkGetDiskSetInfo(nullptr); }, 66, false},
      {"NetworkFailoverSpace", [] { return NetworkFailoverSpace(nullptr); }, 66, false},
      {"NetworkSetDiskSetParameters", [] { return NetworkSetDiskSetParameters(nullptr); }, 66, false},
      {"NetworkDiskSetSetAttributes", [] { return NetworkDiskSetSetAttributes(nullptr); }, 66, false},
      {"NetworkRemoveFileSystem", [] { return NetworkRemoveFileSystem(nullptr); }, 66, false},
      {"NetworkFailoverSpaceByUniqueCtrID", [] { return NetworkFailoverSpaceByUniqueCtrID(nullptr); }, 66,
       false},
      {"NetworkNTCheckDynamicDiskOnContainer", [] { return NetworkNTCheckDynamicDiskOnContainer(nullptr); },
       66, false},
      {"NetworkNTPreOpenClusterPartnerUp", [] { return NetworkNTPreOpenClusterPartnerUp(nullptr); }, 1,
       false},
      {"fant_InitForRemote", [] { return fant_InitForRemote(nullptr); }, 514, true},
      {"fant_DeleteForRemote", [] { return fant_DeleteForRemote(nullptr); }, 514, true},
      {"GetSimulatorInfo", [] { return GetSimulatorInfo(nullptr); }, 0, false},
      {"ConnectToSimulator", [] { return ConnectToSimulator(nullptr); }, 514, true},
      {"DisconnectFromSimulator", [] { return DisconnectFromSimulator(nullptr); }, 514, true},
      {"SimulatorWaitAndGetAsyncFib", [] { return SimulatorWaitAndGetAsyncFib(nullptr); }, 514, true},
      {"SimulatorSendReceiveFib", [] { return SimulatorSendReceiveFib(nullptr); }, 514, false},
      {"faos_OpenChannelToAdapterForSimulator", [] { return faos_OpenChannelToAdapterForSimulator(nullptr); },
       66, false},
      {"KorEnumHostsA", [] { return static_cast<int>(KorEnumHostsA(0x7777u)); }, 514, false},
      {"KorEnumHostsW", [] { return static_cast<int>(KorEnumHostsW(0x7777u)); }, 514, false},
      {"KorGetRemoteUsersA", [] { return static_cast<int>(KorGetRemoteUsersA(0x7777u)); }, 514, false},
      {"KorGetRemoteUsersW", [] { return static_cast<int>(KorGetRemoteUsersW(0x7777u)); }, 514, false},
      {"KorScanDomainForHostsA", [] { return static_cast<int>(KorScanDomainForHostsA(0x7777u)); }, 514,
       false},
      {"KorScanDomainForHostsW", [] { return static_cast<int>(KorScanDomainForHostsW(0x7777u)); }, 514,
       false},
      {"KorAddHostRecordA", [] { return static_cast<int>(KorAddHostRecordA(0x7777u)); }, 514, false},
      {"KorAddHostRecordW", [] { return static_cast<int>(KorAddHostRecordW(0x7777u)); }, 514, false},
      {"KorDeleteHostRecordA", [] { return static_cast<int>(KorDeleteHostRecordA(0x7777u)); }, 514, false},
      {"KorDeleteHostRecordW", [] { return static_cast<int>(KorDeleteHostRecordW(0x7777u)); }, 514, false},
      {"KorSetLockHostRecordA", [] { return static_cast<int>(KorSetLockHostRecordA(0x7777u)); }, 514, false},
      {"KorSetLockHostRecordW", [] { return static_cast<int>(KorSetLockHostRecordW(0x7777u)); }, 514, false},
      {"KorMailSetMailServerA", [] { return static_cast<int>(KorMailSetMailServerA(0x7777u)); }, 514, false},
      {"KorMailSetMailServerW", [] { return static_cast<int>(KorMailSetMailServerW(0x7777u)); }, 514, false},
      {"KorMailSetEventMessageA", [] { return static_cast<int>(KorMailSetEventMessageA(0x7777u)); }, 514,
       false},
      {"KorMailSetEventMessageW", [] { return static_cast<int>(KorMailSetEventMessageW(0x7777u)); }, 514,
       false},
      {"KorMailGetDefaultMessageA", [] { return static_cast<int>(KorMailGetDefaultMessageA(0x7777u)); }, 514,
       false},
      {"KorMailGetDefaultMessageW", [] { return static_cast<int>(KorMailGetDefaultMessageW(0x7777u)); }, 514,
       false},
      {"KorMailClearEventA", [] { return static_cast<int>(KorMailClearEventA(0x7777u)); }, 514, false},
      {"KorMailClearEventW", [] { return static_cast<int>(KorMailClearEventW(0x7777u)); }, 514, false},
      {"KorMailSendTestMessageA", [] { return static_cast<int>(KorMailSendTestMessageA(0x7777u)); }, 514,
       false},
      {"KorMailSendTestMessageW", [] { return static_cast<int>(KorMailSendTestMessageW(0x7777u)); }, 514,
       false},
      {"KorMailGetEventInfoA", [] { return static_cast<int>(KorMailGetEventInfoA(0x7777u)); }, 514, false},
      {"KorMailGetEventInfoW", [] { return static_cast<int>(KorMailGetEventInfoW(0x7777u)); }, 514, false},
      {"KorMailGetServerNameA", [] { return static_cast<int>(KorMailGetServerNameA(0x7777u)); }, 514, false},
      {"KorMailGetServerNameW", [] { return static_cast<int>(KorMailGetServerNameW(0x7777u)); }, 514, false},
      {"KorCreateDumpContainer", [] { return static_cast<int>(KorCreateDumpContainer(0x7777u)); }, 514,
       false},
      {"KorForceCoreDump", [] { return static_cast<int>(KorForceCoreDump(0x7777u)); }, 514, false},
      {"KorCreateCoreFileA", [] { return static_cast<int>(KorCreateCoreFileA(0x7777u)); }, 514, false},
      {"KorCreateCoreFileW", [] { return static_cast<int>(KorCreateCoreFileW(0x7777u)); }, 514, false},
      {"KorRemoveDumpContainer", [] { return static_cast<int>(KorRemoveDumpContainer(0x7777u)); }, 514,
       false},
      {"KorGetDumpInfo", [] { return static_cast<int>(KorGetDumpInfo(0x7777u)); }, 514, false},
      {"KorClearCoreDumpContainer", [] { return static_cast<int>(KorClearCoreDumpContainer(0x7777u)); }, 514,
       false},
      {"KorSetFibTimeoutEnable", [] { return static_cast<int>(KorSetFibTimeoutEnable(0x7777u)); }, 514,
       false},
      {"faos_IVUUpdateFileSystem", [] { return faos_IVUUpdateFileSystem(nullptr); }, 514, true},
      {"faos_IVUGetFileSystemData", [] { return faos_IVUGetFileSystemData(nullptr); }, 514, true},
      {"FaclExposeContainers", [] { return FaclExposeContainers(nullptr); }, 1, false},
      {"FaclPrepareCtrForOffline", [] { return FaclPrepareCtrForOffline(nullptr); }, 1, false},
      {"KorEnableContainerByDiskSet", [] { return static_cast<int>(KorEnableContainerByDiskSet(0x7777u)); },
       1, false},
      {"FaclGetContainersByDiskSet", [] { return FaclGetContainersByDiskSet(nullptr); }, 66, false},
      {"FaclMoveDriveLetterToContainer", [] { return FaclMoveDriveLetterToContainer(nullptr); }, 66, false},
      {"FaclCheckAndRepairFileSystem", [] { return FaclCheckAndRepairFileSystem(nullptr); }, 66, false},
      {"FaclCtrOffline", [] { return FaclCtrOffline(nullptr); }, 66, false},
      {"KorPrepareCtrForRemovalREM", [] { return static_cast<int>(KorPrepareCtrForRemovalREM(0x7777u)); }, 66,
       false},
      {"KorExposeCtrToOsREM", [] { return static_cast<int>(KorExposeCtrToOsREM(0x7777u)); }, 66, false},
      {"KorPrepareCtrForChangeREM", [] { return static_cast<int>(KorPrepareCtrForChangeREM(0x7777u)); }, 66,
       false},
      {"KorCtrChangeCompleteREM", [] { return static_cast<int>(KorCtrChangeCompleteREM(0x7777u)); }, 66,
       false},
      {"KorCtrIsSystemBootDeviceREM", [] { return static_cast<int>(KorCtrIsSystemBootDeviceREM(0x7777u)); },
       66, false},
      {"KorCtrRemovalCompleteREM", [] { return static_cast<int>(KorCtrRemovalCompleteREM(0x7777u)); }, 66,
       false},
      {"faos_SendReceiveSynchFIB", [] { return faos_SendReceiveSynchFIB(nullptr); }, 66, true},
      {"KorNTPreOpenClusterPartnerUpW",
       [] { return static_cast<int>(KorNTPreOpenClusterPartnerUpW(0x7777u)); }, 0, false},
      {"fant_GetDriveLetter", [] { return fant_GetDriveLetter(nullptr); }, 0, false},
      {"fant_GetDiskSignature", [] { return fant_GetDiskSignature(nullptr); }, 0, false},
      {"fant_GetDiskNumber", [] { return fant_GetDiskNumber(nullptr); }, -1, false},
      {"fant_DeviceDriverCall", [] { return fant_DeviceDriverCall(nullptr); }, 514, false},
      {"fant_GetDriveLetterUsage", [] { return fant_GetDriveLetterUsage(nullptr); }, 514, false},
      {"faos_UtilSetAdapPerfMonEnabled", [] { return faos_UtilSetAdapPerfMonEnabled(nullptr); }, 514, true},
      {"faos_UtilIsAdapPerfMonEnabled", [] { return faos_UtilIsAdapPerfMonEnabled(nullptr); }, 514, true},
      {"faos_UtilSetFSPerfMonEnabled", [] { return faos_UtilSetFSPerfMonEnabled(nullptr); }, 514, true},
      {"faos_UtilIsFSPerfMonEnabled", [] { return faos_UtilIsFSPerfMonEnabled(nullptr); }, 514, true},
      {"NTC_lcl_AssignDriveLetter", [] { return NTC_lcl_AssignDriveLetter(nullptr); }, 514, true},
      {"NTC_lcl_RemoveDriveLetter", [] { return NTC_lcl_RemoveDriveLetter(nullptr); }, 514, true},
      {"NTC_lcl_RemoveDriveLetters", [] { return NTC_lcl_RemoveDriveLetters(nullptr); }, 514, true},
      {"NTC_lcl_CreatePartition", [] { return NTC_lcl_CreatePartition(nullptr); }, 514, true},
      {"NTC_lcl_CreateFileSystem", [] { return NTC_lcl_CreateFileSystem(nullptr); }, 514, true},
      {"NTC_lcl_RemovePartition", [] { return NTC_lcl_RemovePartition(nullptr); }, 514, true},
      {"NTC_lcl_GetByContainer", [] { return NTC_lcl_GetByContainer(nullptr); }, 514, true},
      {"NTC_lcl_GetByDriveLetter", [] { return NTC_lcl_GetByDriveLetter(nullptr); }, 514, true},
      {"faos_NTLinkForContainer", [] { return faos_NTLinkForContainer(nullptr); }, 514, true},
      {"NTC_lcl_CheckFTDiskOnContainer", [] { return NTC_lcl_CheckFTDiskOnContainer(nullptr); }, 0, false},
      {"NTC_lcl_FormatW", [] { return NTC_lcl_FormatW(nullptr); }, 514, false},
      {"NTC_lcl_UpdateSnapshotW", [] { return NTC_lcl_UpdateSnapshotW(nullptr); }, 514, false},
      {"NTC_lcl_ExtendNativeFileSystem", [] { return NTC_lcl_ExtendNativeFileSystem(nullptr); }, 514, false},
      {"NTV_DoesCtrDynamicDiskHaveFs", [] { return NTV_DoesCtrDynamicDiskHaveFs(nullptr); }, 0, false},
      {"NTV_DoesDynamicDiskHaveFs", [] { return NTV_DoesDynamicDiskHaveFs(nullptr); }, 0, false},
      {"NTV_DoesCtrDynamicDiskSpanCtrs", [] { return NTV_DoesCtrDynamicDiskSpanCtrs(nullptr); }, 0, false},
      {"NTV_DoesDynamicDiskSpanCtrs", [] { return NTV_DoesDynamicDiskSpanCtrs(nullptr); }, 0, false},
      {"NTV_IsDynamicDiskContainer", [] { return NTV_IsDynamicDiskContainer(nullptr); }, 0, false},
      {"NTV_IsDynamicDisk", [] { return NTV_IsDynamicDisk(nullptr); }, 0, false},
      {"NTV_GetDynamicDiskPartitionCountCtr", [] { return NTV_GetDynamicDiskPartitionCountCtr(nullptr); }, 0,
       false},
      {"GetDynamicDiskDL", [] { return GetDynamicDiskDL(nullptr); }, 0, false},
      {"NTV_lcl_SetBenchmarkState", [] { return NTV_lcl_SetBenchmarkState(nullptr); }, 514, false},
  };
  for (const Row& row : rows) {
    // Both variables start afresh for each row, so a throw in one row cannot mark the next as
    // thrown.
    int answer = 0;
    bool thrown = false;
    // Handlers match by type without converting numbers. A routine that threw some other type
    // would pass this handler by, leave the loop and end the test with the remaining rows
    // unchecked.
    try {
      answer = row.call();
    } catch (KOR_STATUS status) {
      // A thrown status lands in the same variable as a returned one, so a single comparison
      // covers both. NetworkNvram gets here with 66 and thrown false, faos_SendReceiveSynchFIB
      // with 66 and thrown true.
      answer = status;
      thrown = true;
    }
    // EXPECT rather than ASSERT lets the loop go on, so one run reports all rows that are wrong.
    EXPECT_EQ(answer, row.answer) << row.name;
    // Catches a routine that gives the right number in the wrong way, which the comparison before
    // it cannot see.
    EXPECT_EQ(thrown, row.thrown) << row.name;
  }
  // Guards against a row lost in editing: the loop would simply run fewer times and still pass.
  // The count matches the declarations above, 42 Kor routines and 111 others, and has to change
  // with the table.
  EXPECT_EQ(sizeof rows / sizeof rows[0], 153u);
}

}  // namespace
