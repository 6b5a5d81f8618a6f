// Entry points of other platforms and transports: fixed answers, so that callers compile and
// get a defined status. The exported ones run no frame: an unknown handle gets the same answer.
#include "apps/korapi/fa_unsupported.h"

#include <cwchar>

#include "apps/korapi/fa_context.h"

// Each family gives one fixed answer whatever the arguments.
#define KOR_RETURNS(name, value) \
  int name(...) { return value; }
#define KOR_THROWS(name, value) \
  int name(...) { throw static_cast<KOR_STATUS>(value); }
#define KOR_CTX_RETURNS(name, value) \
  int name(KORAPI_CONTEXT*, ...) { return value; }
#define KOR_CTX_THROWS(name, value) \
  int name(KORAPI_CONTEXT*, ...) { throw static_cast<KOR_STATUS>(value); }
#define KOR_EXPORT_RETURNS(name, value) \
  extern "C" QUENVEX_EXPORT KOR_STATUS name(...) { return static_cast<KOR_STATUS>(value); }

namespace {
constexpr int kNotSupported = KOR_STS_NOT_SUPPORTED;
constexpr int kNotImplemented = KOR_STS_NOT_IMPLEMENTED;
}  // namespace

// Network transport and the network forms of container, task, file-system and information calls.
KOR_RETURNS(NetworkGetContainerUsage, kNotSupported)
KOR_RETURNS(NetworkCreatePrimaryContainer, kNotSupported)
KOR_RETURNS(NetworkCreateSecondaryContainer, kNotSupported)
KOR_RETURNS(NetworkContainer, kNotSupported)
KOR_RETURNS(NetworkNTLinkForContainerExInternal, kNotSupported)
KOR_RETURNS(NetworkTaskEx, kNotSupported)
KOR_RETURNS(NetworkFaclCheckContainerByDriveLetter, kNotSupported)
KOR_RETURNS(NetworkEnumAdapters, kNotSupported)
KOR_RETURNS(NetworkCancelAsyncFib, kNotSupported)
KOR_RETURNS(NetworkMorphContainer, kNotSupported)
KOR_RETURNS(NetworkSnapshot, kNotSupported)
KOR_RETURNS(NetworkNTCreatePartition, kNotSupported)
KOR_RETURNS(NetworkNTCreateFileSystem, kNotSupported)
KOR_RETURNS(NetworkNTRemovePartition, kNotSupported)
KOR_RETURNS(NetworkNTAssignDriveLetter, kNotSupported)
KOR_RETURNS(NetworkNTRemoveDriveLetter, kNotSupported)
KOR_RETURNS(NetworkNTRemoveDriveLetters, kNotSupported)
KOR_RETURNS(NetworkNTGetByContainer, kNotSupported)
KOR_RETURNS(NetworkNTGetByDriveLetter, kNotSupported)
KOR_RETURNS(NetworkNTCheckFTDiskOnContainer, kNotSupported)
KOR_RETURNS(NetworkCreateFileSystem, kNotSupported)
KOR_RETURNS(NetworkUpdateFileSystem, kNotSupported)
KOR_RETURNS(NetworkGetSortedPartitionList, kNotSupported)
KOR_CTX_RETURNS(NetworkSendReceiveFib, kNotSupported)
KOR_CTX_RETURNS(NetworkDeviceDriverCall, kNotSupported)
KOR_RETURNS(NetworkCloseAdapter, kNotSupported)
KOR_RETURNS(NetworkOpenAdapter, kNotSupported)
KOR_RETURNS(NetworkGetDriveLetterUsage, kNotSupported)
KOR_RETURNS(NetworkGetContainerInfo, kNotSupported)
KOR_RETURNS(NetworkGetKorPartitionInfo, kNotSupported)
KOR_RETURNS(NetworkGetStorageDeviceInfo, kNotSupported)
KOR_RETURNS(NetworkGetFileSystemData, kNotSupported)
KOR_RETURNS(NetworkGetWorkstationDomain, kNotSupported)
KOR_RETURNS(NetworkNTFormatW, kNotSupported)
KOR_RETURNS(NetworkNTUpdateSnapshotW, kNotSupported)
KOR_RETURNS(NetworkNTExtendNativeFileSystem, kNotSupported)
KOR_RETURNS(NetworkBlinkDrive, kNotSupported)
KOR_RETURNS(NetworkCluGetDriveLetterInfo, kNotSupported)
KOR_RETURNS(NetworkMirror, kNotSupported)

KOR_THROWS(NetworkInvalidateCache, kNotSupported)
KOR_CTX_THROWS(NetworkWaitAndGetAsyncFib, kNotSupported)
KOR_THROWS(NetworkStopPingOnAdapter, kNotSupported)
KOR_THROWS(NetworkGetGeneralInformation, kNotSupported)

KOR_RETURNS(NetworkNvram, kNotImplemented)
KOR_RETURNS(NetworkStorageDevice, kNotImplemented)
KOR_RETURNS(NetworkSetSmartDeviceInfo, kNotImplemented)
KOR_RETURNS(NetworkClearSmartDevice, kNotImplemented)
KOR_RETURNS(NetworkInitStorageDeviceForKor, kNotImplemented)
KOR_RETURNS(NetworkSetAutomaticFailoverEx, kNotImplemented)
KOR_RETURNS(NetworkNvramEx, kNotImplemented)
KOR_RETURNS(NetworkContainerGetCacheParams, kNotImplemented)
KOR_RETURNS(NetworkEnumDiskSets, kNotImplemented)
KOR_RETURNS(NetworkEnumDiskSetMembers, kNotImplemented)
KOR_RETURNS(NetworkKorDiskSet, kNotImplemented)
KOR_RETURNS(NetworkKorDiskSetRescan, kNotImplemented)
KOR_RETURNS(NetworkGetDiskSetInfo, kNotImplemented)
KOR_RETURNS(NetworkFailoverSpace, kNotImplemented)
KOR_RETURNS(NetworkSetDiskSetParameters, kNotImplemented)
KOR_RETURNS(NetworkDiskSetSetAttributes, kNotImplemented)
KOR_RETURNS(NetworkRemoveFileSystem, kNotImplemented)
KOR_RETURNS(NetworkFailoverSpaceByUniqueCtrID, kNotImplemented)
KOR_RETURNS(NetworkNTCheckDynamicDiskOnContainer, kNotImplemented)

// Service registration: no service on this platform.
int NetworkRegisterOpenWithService(...) {
  UtilPrintDebugFormatted(
      "NetworkRegisterOpenWithService: WARNING: Future Routine is being used, might need to add support for "
      "it.\n");
  return 0;
}
void NetworkDeregisterWithService(...) {
  UtilPrintDebugFormatted(
      "NetworkDeregisterWithService: WARNING: Future Routine is being used, might need to add support for "
      "it.\n");
}
KOR_RETURNS(NetworkNTPreOpenClusterPartnerUp, 1)

KOR_CTX_THROWS(fant_InitForRemote, kNotSupported)
KOR_CTX_THROWS(fant_DeleteForRemote, kNotSupported)

// The adapter simulator of other platforms.
KOR_RETURNS(GetSimulatorInfo, 0)
KOR_CTX_THROWS(ConnectToSimulator, kNotSupported)
KOR_CTX_THROWS(DisconnectFromSimulator, kNotSupported)
KOR_CTX_THROWS(SimulatorWaitAndGetAsyncFib, kNotSupported)
KOR_CTX_RETURNS(SimulatorSendReceiveFib, kNotSupported)
KOR_CTX_RETURNS(faos_OpenChannelToAdapterForSimulator, kNotImplemented)
void faos_CloseChannelToAdapterForSimulator(KORAPI_CONTEXT*, ...) {}

// Host records, remote users, domain scan, mail, core dumps, FIB time-outs.
KOR_EXPORT_RETURNS(KorEnumHostsA, kNotSupported)
KOR_EXPORT_RETURNS(KorEnumHostsW, kNotSupported)
KOR_EXPORT_RETURNS(KorGetRemoteUsersA, kNotSupported)
KOR_EXPORT_RETURNS(KorGetRemoteUsersW, kNotSupported)
KOR_EXPORT_RETURNS(KorScanDomainForHostsA, kNotSupported)
KOR_EXPORT_RETURNS(KorScanDomainForHostsW, kNotSupported)
KOR_EXPORT_RETURNS(KorAddHostRecordA, kNotSupported)
KOR_EXPORT_RETURNS(KorAddHostRecordW, kNotSupported)
KOR_EXPORT_RETURNS(KorDeleteHostRecordA, kNotSupported)
KOR_EXPORT_RETURNS(KorDeleteHostRecordW, kNotSupported)
KOR_EXPORT_RETURNS(KorSetLockHostRecordA, kNotSupported)
KOR_EXPORT_RETURNS(KorSetLockHostRecordW, kNotSupported)
KOR_EXPORT_RETURNS(KorMailSetMailServerA, kNotSupported)
KOR_EXPORT_RETURNS(KorMailSetMailServerW, kNotSupported)
KOR_EXPORT_RETURNS(KorMailSetEventMessageA, kNotSupported)
KOR_EXPORT_RETURNS(KorMailSetEventMessageW, kNotSupported)
KOR_EXPORT_RETURNS(KorMailGetDefaultMessageA, kNotSupported)
KOR_EXPORT_RETURNS(KorMailGetDefaultMessageW, kNotSupported)
KOR_EXPORT_RETURNS(KorMailClearEventA, kNotSupported)
KOR_EXPORT_RETURNS(KorMailClearEventW, kNotSupported)
KOR_EXPORT_RETURNS(KorMailSendTestMessageA, kNotSupported)
KOR_EXPORT_RETURNS(KorMailSendTestMessageW, kNotSupported)
KOR_EXPORT_RETURNS(KorMailGetEventInfoA, kNotSupported)
KOR_EXPORT_RETURNS(KorMailGetEventInfoW, kNotSupported)
KOR_EXPORT_RETURNS(KorMailGetServerNameA, kNotSupported)
KOR_EXPORT_RETURNS(KorMailGetServerNameW, kNotSupported)
KOR_EXPORT_RETURNS(KorCreateDumpContainer, kNotSupported)
KOR_EXPORT_RETURNS(KorForceCoreDump, kNotSupported)
KOR_EXPORT_RETURNS(KorCreateCoreFileA, kNotSupported)
KOR_EXPORT_RETURNS(KorCreateCoreFileW, kNotSupported)
KOR_EXPORT_RETURNS(KorRemoveDumpContainer, kNotSupported)
KOR_EXPORT_RETURNS(KorGetDumpInfo, kNotSupported)
KOR_EXPORT_RETURNS(KorClearCoreDumpContainer, kNotSupported)
KOR_EXPORT_RETURNS(KorSetFibTimeoutEnable, kNotSupported)

KOR_CTX_THROWS(faos_IVUUpdateFileSystem, kNotSupported)
KOR_CTX_THROWS(faos_IVUGetFileSystemData, kNotSupported)

// Container availability for other hosts: nothing to do here, which counts as done.
KOR_RETURNS(FaclExposeContainers, 1)
KOR_RETURNS(FaclPrepareCtrForOffline, 1)
KOR_EXPORT_RETURNS(KorEnableContainerByDiskSet, 1)
KOR_RETURNS(FaclGetContainersByDiskSet, kNotImplemented)
KOR_RETURNS(FaclMoveDriveLetterToContainer, kNotImplemented)
KOR_RETURNS(FaclCheckAndRepairFileSystem, kNotImplemented)
KOR_RETURNS(FaclCtrOffline, kNotImplemented)

KOR_EXPORT_RETURNS(KorPrepareCtrForRemovalREM, kNotImplemented)
KOR_EXPORT_RETURNS(KorExposeCtrToOsREM, kNotImplemented)
KOR_EXPORT_RETURNS(KorPrepareCtrForChangeREM, kNotImplemented)
KOR_EXPORT_RETURNS(KorCtrChangeCompleteREM, kNotImplemented)
KOR_EXPORT_RETURNS(KorCtrIsSystemBootDeviceREM, kNotImplemented)
KOR_EXPORT_RETURNS(KorCtrRemovalCompleteREM, kNotImplemented)

KOR_RECONNECTOR::KOR_RECONNECTOR() : words{0, 0, 0, 0, 0, 0} {}
KOR_RECONNECTOR::~KOR_RECONNECTOR() {}
int KOR_RECONNECTOR::Reconnect() { return 1; }
void* KOR_RECONNECTOR::ReconnectorThread(void*) { return reinterpret_cast<void*>(static_cast<uintptr_t>(1)); }

KOR_CTX_THROWS(faos_SendReceiveSynchFIB, kNotImplemented)
KOR_EXPORT_RETURNS(KorNTPreOpenClusterPartnerUpW, 0)
void SignalWatchDog(...) {}

KOR_RETURNS(fant_GetDriveLetter, 0)
KOR_RETURNS(fant_GetDiskSignature, 0)
KOR_RETURNS(fant_GetDiskNumber, -1)
KOR_CTX_RETURNS(fant_DeviceDriverCall, kNotSupported)
KOR_RETURNS(fant_GetDriveLetterUsage, kNotSupported)

// Performance monitoring: the OS routines throw 514 and the exported forms return it.
KOR_THROWS(faos_UtilSetAdapPerfMonEnabled, kNotSupported)
KOR_THROWS(faos_UtilIsAdapPerfMonEnabled, kNotSupported)
KOR_THROWS(faos_UtilSetFSPerfMonEnabled, kNotSupported)
KOR_THROWS(faos_UtilIsFSPerfMonEnabled, kNotSupported)

namespace {
template <typename Call>
KOR_STATUS statusOf(Call&& call) {
  try {
    return static_cast<KOR_STATUS>(call());
  } catch (KOR_STATUS status) {
    return status;
  }
}
}  // namespace

extern "C" {
QUENVEX_EXPORT KOR_STATUS KorUtilSetAdapPerfMonEnabledW(const wchar_t*, const wchar_t*, int enable) {
  return statusOf([&] { return faos_UtilSetAdapPerfMonEnabled(enable); });
}
QUENVEX_EXPORT KOR_STATUS KorUtilIsAdapPerfMonEnabledW(const wchar_t*, const wchar_t*, int* enabled) {
  return statusOf([&] { return faos_UtilIsAdapPerfMonEnabled(enabled); });
}
QUENVEX_EXPORT KOR_STATUS KorUtilSetFSPerfMonEnabledW(const wchar_t*, const wchar_t*, int enable) {
  return statusOf([&] { return faos_UtilSetFSPerfMonEnabled(enable); });
}
QUENVEX_EXPORT KOR_STATUS KorUtilIsFSPerfMonEnabledW(const wchar_t*, const wchar_t*, int* enabled) {
  return statusOf([&] { return faos_UtilIsFSPerfMonEnabled(enabled); });
}
}

namespace {
// The narrow forms convert both names (at most 51 characters) and call the wide forms.
void widen(const char* in, wchar_t* out) {
  size_t i = 0;
  for (; in != nullptr && in[i] != 0 && i < 51; ++i) out[i] = static_cast<unsigned char>(in[i]);
  out[i] = 0;
}
}  // namespace

extern "C" {
QUENVEX_EXPORT KOR_STATUS KorUtilSetAdapPerfMonEnabledA(const char* host, const char* adapter, int enable) {
  wchar_t h[52], a[52];
  widen(host, h);
  widen(adapter, a);
  return KorUtilSetAdapPerfMonEnabledW(h, a, enable);
}
QUENVEX_EXPORT KOR_STATUS KorUtilIsAdapPerfMonEnabledA(const char* host, const char* adapter, int* enabled) {
  wchar_t h[52], a[52];
  widen(host, h);
  widen(adapter, a);
  return KorUtilIsAdapPerfMonEnabledW(h, a, enabled);
}
QUENVEX_EXPORT KOR_STATUS KorUtilSetFSPerfMonEnabledA(const char* host, const char* adapter, int enable) {
  wchar_t h[52], a[52];
  widen(host, h);
  widen(adapter, a);
  return KorUtilSetFSPerfMonEnabledW(h, a, enable);
}
QUENVEX_EXPORT KOR_STATUS KorUtilIsFSPerfMonEnabledA(const char* host, const char* adapter, int* enabled) {
  wchar_t h[52], a[52];
  widen(host, h);
  widen(adapter, a);
  return KorUtilIsFSPerfMonEnabledW(h, a, enabled);
}
}

// Partitions, drive letters and dynamic disks of another operating system.
KOR_CTX_THROWS(NTC_lcl_AssignDriveLetter, kNotSupported)
KOR_CTX_THROWS(NTC_lcl_RemoveDriveLetter, kNotSupported)
KOR_CTX_THROWS(NTC_lcl_RemoveDriveLetters, kNotSupported)
KOR_CTX_THROWS(NTC_lcl_CreatePartition, kNotSupported)
KOR_CTX_THROWS(NTC_lcl_CreateFileSystem, kNotSupported)
KOR_CTX_THROWS(NTC_lcl_RemovePartition, kNotSupported)
KOR_CTX_THROWS(NTC_lcl_GetByContainer, kNotSupported)
KOR_CTX_THROWS(NTC_lcl_GetByDriveLetter, kNotSupported)
KOR_CTX_THROWS(faos_NTLinkForContainer, kNotSupported)
KOR_CTX_RETURNS(NTC_lcl_CheckFTDiskOnContainer, 0)
KOR_CTX_RETURNS(NTC_lcl_FormatW, kNotSupported)
KOR_CTX_RETURNS(NTC_lcl_UpdateSnapshotW, kNotSupported)
KOR_CTX_RETURNS(NTC_lcl_ExtendNativeFileSystem, kNotSupported)

KOR_RETURNS(NTV_DoesCtrDynamicDiskHaveFs, 0)
KOR_RETURNS(NTV_DoesDynamicDiskHaveFs, 0)
KOR_RETURNS(NTV_DoesCtrDynamicDiskSpanCtrs, 0)
KOR_RETURNS(NTV_DoesDynamicDiskSpanCtrs, 0)
KOR_RETURNS(NTV_IsDynamicDiskContainer, 0)
KOR_RETURNS(NTV_IsDynamicDisk, 0)
KOR_RETURNS(NTV_GetDynamicDiskPartitionCountCtr, 0)
KOR_RETURNS(GetDynamicDiskDL, 0)

int NTV_lcl_GetBenchmarkState(KORAPI_CONTEXT*, uint32_t* state, ...) {
  if (state != nullptr) *state = 0;
  return kNotSupported;
}
KOR_CTX_RETURNS(NTV_lcl_SetBenchmarkState, kNotSupported)

// Plug-and-play registration windows: nothing to register with.
int faos_W2kOpenPnPRegistrationWindow() { return 1; }
void faos_W2kClosePnPRegistrationWindow() {}
int faos_W2kWaitOnRemovalPnPRegistrationNotification(const char*, unsigned) { return 1; }
int faos_W2kWaitOnArrivalPnPRegistrationNotification(const char*, unsigned) { return 1; }
