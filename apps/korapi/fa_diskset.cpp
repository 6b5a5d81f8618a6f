// The cluster command and its records, disk-set numbers, disk-set and drive information,
// owner ids, the cluster information and the partner bus map, and the claims.
#include "apps/korapi/fa_diskset.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "apps/korapi/fa_enum.h"
#include "apps/korapi/fa_open.h"
#include "apps/korapi/fa_transport.h"
#include "apps/korapi/faos.h"

int NetworkGetDiskSetInfo(...);
int NetworkKorDiskSetRescan(...);

uint32_t keepalive_synchfib = 1;

// The synchronous path knows fewer of the controller's codes.
KOR_STATUS DS_MapClusterStatus(uint32_t status, int synchronous) {
  switch (status) {
    case 1:
      return KOR_STATUS_SUCCESS;
    case 7:
      return KOR_STS_NO_SUCH_DEVICE;
    case 9:
      return synchronous ? KOR_STS_DISK_SET_FAILED : KOR_STS_DISK_SET_582;
    case 12:
      return KOR_STS_DISK_NOT_OWNED;
    case 17:
      return synchronous ? KOR_STS_DISK_SET_FAILED : KOR_STS_DISK_SET_NOT_ATTACHED;
    case 19:
      return KOR_STS_DISK_SET_536;
    case 21:
      return KOR_STS_DISK_SET_537;
    case 22:
      return KOR_STS_DISK_SET_538;
    case 23:
      return KOR_STS_DISK_SET_539;
    case 24:
      return synchronous ? KOR_STS_DISK_SET_FAILED : KOR_STS_DISK_SET_550;
    default:
      UtilPrintDebugFormatted(synchronous ? "DS_SendReceiveSynchFIB failed. Status = %d\n"
                                          : "DS_SendReceiveFIB failed. status = %d\n",
                              static_cast<int>(status));
      return KOR_STS_DISK_SET_FAILED;
  }
}

namespace {

KOR_STATUS sendCluster(KORAPI_CONTEXT* context, uint32_t subCommand, const void* request, uint32_t requestLength,
                       void* answer, uint32_t answerLength, bool synchronous) {
  if (answerLength > kClusterDataSize || requestLength > kClusterDataSize) return KOR_STS_ADAPTER_COMM_FAILED;
  _FIB fib;
  korInitFib(&fib, KOR_FIB_CLUSTER_COMMAND, kClusterFibSize);
  korPutU32(fib.data, 0, subCommand);
  if (request != nullptr && requestLength != 0) std::memcpy(fib.data + kClusterDataOffset, request, requestLength);
  KOR_STATUS sent;
  if (synchronous) {
    try {
      sent = KorInternalSendReceiveSynchFib(context, &fib);
    } catch (...) {
      return korStatusOfCurrentException();
    }
  } else {
    sent = KorInternalSendReceiveFib(context, &fib, 0);
  }
  if (sent != KOR_STATUS_SUCCESS) return sent;
  // Copied before the status is looked at: a refused request hands back its answer too.
  if (answer != nullptr && answerLength != 0) std::memcpy(answer, fib.data + kClusterDataOffset, answerLength);
  return DS_MapClusterStatus(korGetU32(fib.data, 0), synchronous ? 1 : 0);
}

uint64_t ownerIdOf(const KORAPI_CONTEXT* context) {
  return korGetU64(context->generalInfo.bytes, kGeneralInfoSerialLow);
}


// The set header fields both readers fill the same way.
void fillFromHeader(KOR_DISK_SET_INFO* info, const uint8_t* header) {
  uint8_t* out = info->bytes;
  std::memcpy(out + kDsInfoId, header + kDsRecId, 16);
  std::memcpy(out + kDsInfoLabel, header + kDsRecLabel, 32);
  std::memcpy(out + kDsInfoOwner, header + kDsRecOwner, 8);
  korPutU32(out, kDsInfoMembers, korGetU32(header, kDsRecMembers));
  const uint32_t attributes = korGetU32(header, kDsRecAttributes);
  korPutU32(out, kDsInfoSparePool, (attributes & kDsAttrSparePool) != 0 ? 1 : 0);
  korPutU32(out, kDsInfoOsManaged, (attributes & kDsAttrOsManaged) != 0 ? 1 : 0);
  const uint32_t flags = korGetU32(header, kDsRecFlags);
  korPutU32(out, kDsInfoState, (flags & kDsFlagPresent) != 0 ? 1 : (flags & kDsFlagNotOurs) != 0 ? 2 : 3);
}

KOR_STATUS driveInfoByKey(KORAPI_CONTEXT* context, uint32_t key, uint32_t kind, _DsGetDriveParamInfo* record) {
  if (record == nullptr) return KOR_STS_MISSING_ARGUMENT;
  korPutU32(record->bytes, kDriveKey, key);
  korPutU32(record->bytes, kDriveKeyKind, kind);
  return DS_SendReceiveFIB(context, CL_GET_DRIVE_INFO, record->bytes, sizeof record->bytes, record->bytes,
                           sizeof record->bytes);
}

KOR_STATUS sendClaim(KORAPI_CONTEXT* context, const KOR_DISK_SET* claim, uint32_t operation, bool synchronous) {
  uint8_t request[kClaimRequestSize] = {};
  std::memcpy(request, claim, 16);
  korPutU32(request, 16, operation);
  return sendCluster(context, CL_CLAIM, request, sizeof request, nullptr, 0, synchronous);
}

// The bus map of the handle's adapter, one entry per bus it reports (at most a full answer's
// worth); false when there is none to read.
bool readBusMap(KOR_HANDLE handle, CL_BUS_MAP_ENTRY* map, uint32_t* busCount) {
  const KorContextHold hold(handle);
  KORAPI_CONTEXT* context = hold.context();
  if (context == nullptr) return false;
  uint32_t n = korGetU32(context->generalInfo.bytes, kGeneralInfoBusCount);
  if (n > kClusterMaxEntries) n = kClusterMaxEntries;
  *busCount = n;
  uint32_t count = n;
  return KorGetClusterInfo(handle, nullptr, nullptr, nullptr, nullptr, &count, map) == KOR_STATUS_SUCCESS;
}

}  // namespace

// ---- Transport ----------------------------------------------------------------------------

KOR_STATUS DS_SendReceiveFIB(KORAPI_CONTEXT* context, uint32_t subCommand, const void* request,
                             uint32_t requestLength, void* answer, uint32_t answerLength) {
  return sendCluster(context, subCommand, request, requestLength, answer, answerLength, false);
}

KOR_STATUS DS_SendReceiveSynchFIB(KORAPI_CONTEXT* context, uint32_t subCommand, const void* request,
                                  uint32_t requestLength, void* answer, uint32_t answerLength) {
  return sendCluster(context, subCommand, request, requestLength, answer, answerLength, true);
}

KOR_STATUS DS_Rescan(KORAPI_CONTEXT* context, uint32_t mode) {
  if (context->connectionKind == 1) return static_cast<KOR_STATUS>(NetworkKorDiskSetRescan(context, mode));
  uint8_t request[4];
  korPutU32(request, 0, mode);
  return DS_SendReceiveFIB(context, CL_RESCAN, request, sizeof request, nullptr, 0);
}

// ---- Readers ------------------------------------------------------------------------------

KOR_STATUS DS_GetDiskSetInfo(KORAPI_CONTEXT* context, const KOR_DISK_SET* diskSet, KOR_DISK_SET_INFO* info) {
  if (info == nullptr) return KOR_STS_MISSING_ARGUMENT;
  std::memset(info, 0, sizeof *info);
  if (context->connectionKind == 1) return static_cast<KOR_STATUS>(NetworkGetDiskSetInfo(context, diskSet, info));
  if (diskSet == nullptr) return KOR_STS_MISSING_ARGUMENT;
  uint8_t record[kDiskSetRecordSize] = {};
  std::memcpy(record + kDsRecId, diskSet, 16);
  const KOR_STATUS status = DS_SendReceiveFIB(context, CL_GET_DISK_SET, record, sizeof record, record, sizeof record);
  if (status != KOR_STATUS_SUCCESS) {
    std::memset(info, 0, sizeof *info);
    return status;
  }
  const uint32_t flags = korGetU32(record, kDsRecFlags);
  if ((flags & kDsFlagPresent) == 0) return KOR_STATUS_SUCCESS;
  fillFromHeader(info, record);
  const KOR_DISK_SET_TIME created = ConvertDiskSetCreationTimeStampToKorTime(korGetU64(record, kDsRecStamp));
  std::memcpy(info->bytes + kDsInfoCreation, &created, sizeof created);
  // Owner 0 is nobody's, whatever a failed owner query answered.
  const uint64_t owner = DS_InfoOwner(*info);
  uint32_t online = 1;
  if (owner != 0 && owner == ownerIdOf(context)) {
    online = (flags & kDsFlagAttached) != 0 ? 2 : 1;
  } else if (owner != 0 && context->partnerHandle != 0 && owner == KorGetOwnerId(context->partnerHandle)) {
    KORAPI_CONTEXT* partner = UtilGetContextFromHandle(context->partnerHandle);
    KOR_DISK_SET_INFO theirs = {};
    online = 0;
    if (partner != nullptr && NetworkGetDiskSetInfo(partner, diskSet, &theirs) == KOR_STATUS_SUCCESS)
      online = DS_InfoWord(theirs, kDsInfoOnline);
  }
  korPutU32(info->bytes, kDsInfoOnline, online);
  return KOR_STATUS_SUCCESS;
}

KOR_STATUS DS_GetDriveInfo(KORAPI_CONTEXT* context, uint32_t driveId, KOR_DISK_SET_INFO* info,
                           uint32_t* sharedChannel) {
  _DsGetDriveParamInfo record = {};
  korPutU32(record.bytes, kDriveKey, driveId);
  korPutU32(record.bytes, kDriveKeyKind, 1);
  const KOR_STATUS status = DS_SendReceiveFIB(context, CL_GET_DRIVE_INFO, record.bytes, sizeof record.bytes,
                                              record.bytes, sizeof record.bytes);
  // A refused answer's bytes mean nothing: no shared channel then.
  if (sharedChannel != nullptr)
    *sharedChannel = status == KOR_STATUS_SUCCESS ? korGetU32(record.bytes, kDriveSharedChannel) : 0;
  const bool notOurs = status == KOR_STATUS_SUCCESS && (korGetU32(record.bytes, kDsRecFlags) & kDsFlagNotOurs) != 0;
  if (status != KOR_STATUS_SUCCESS || notOurs) {
    // The creation time and the zero areas are left as the caller had them.
    uint8_t* out = info->bytes;
    std::memset(out + kDsInfoId, 0, 16);
    std::memset(out + kDsInfoLabel, 0, 32);
    korPutU64(out, kDsInfoOwner, 0);
    korPutU32(out, kDsInfoMembers, 0);
    korPutU32(out, kDsInfoSparePool, 0);
    korPutU32(out, kDsInfoOsManaged, 0);
    korPutU32(out, kDsInfoState, 0);
    korPutU32(out, kDsInfoOnline, 1);
    return notOurs ? KOR_STS_DISK_NOT_OWNED : status;
  }
  fillFromHeader(info, record.bytes);
  const uint32_t flags = korGetU32(record.bytes, kDsRecFlags);
  const uint64_t owner = DS_InfoOwner(*info);
  korPutU32(info->bytes, kDsInfoOnline,
            (flags & kDsFlagAttached) != 0 && owner != 0 && owner == ownerIdOf(context) ? 2 : 1);
  return KOR_STATUS_SUCCESS;
}

KOR_STATUS DS_GetDriveInfoByDevT(KORAPI_CONTEXT* context, uint32_t key, _DsGetDriveParamInfo* record) {
  return driveInfoByKey(context, key, 1, record);
}

KOR_STATUS DS_GetDriveInfoByHandle(KORAPI_CONTEXT* context, uint32_t key, _DsGetDriveParamInfo* record) {
  return driveInfoByKey(context, key, 0, record);
}

// ---- Disk-set numbers ---------------------------------------------------------------------

uint64_t DS_MakeDiskSetNumber(const KOR_TIME& local, int oem) {
  uint8_t bytes[8];
  bytes[0] = oem == 1 ? 0xC0 : oem == 3 ? 0x0A : 0x01;
  bytes[1] = oem == 1 ? 0xAA : oem == 3 ? 0xAF : 0xF0;
  bytes[2] = 0;
  bytes[3] = static_cast<uint8_t>((local.year - 1900) & 0xFF);
  const uint32_t packed = (local.month & 0xFu) | static_cast<uint32_t>(local.day) << 4 |
                          static_cast<uint32_t>(local.hour) << 10 | static_cast<uint32_t>(local.minute) << 16 |
                          static_cast<uint32_t>(local.second) << 22;
  korPutU32(bytes, 4, packed);
  return korGetU64(bytes, 0);
}

uint64_t GenerateDiskSetNumber() {
  KOR_TIME local;
  faos_GetTime(0, &local);
  const uint64_t number = DS_MakeDiskSetNumber(local, faos_GetOEMWithNoContext());
  // The next number then carries another second.
  faos_Sleep(1000);
  return number;
}

KOR_DISK_SET_TIME DS_InfoCreationTime(const KOR_DISK_SET_INFO& info) {
  KOR_DISK_SET_TIME time;
  std::memcpy(&time, info.bytes + kDsInfoCreation, sizeof time);
  return time;
}

KOR_DISK_SET_TIME ConvertDiskSetCreationTimeStampToKorTime(uint64_t number) {
  KOR_DISK_SET_TIME time = {};
  const uint32_t yearByte = static_cast<uint32_t>(number >> 24) & 0xFF;
  uint32_t year = yearByte + 1900;
  if (year < 1997) year += 100;
  const uint32_t packed = static_cast<uint32_t>(number >> 32);
  time.year = static_cast<uint16_t>(year);
  time.month = static_cast<uint16_t>(packed & 0xF);
  time.day = static_cast<uint16_t>((packed >> 4) & 0x3F);
  time.hour = static_cast<uint16_t>((packed >> 10) & 0x3F);
  time.minute = static_cast<uint16_t>((packed >> 16) & 0x3F);
  time.second = static_cast<uint16_t>((packed >> 22) & 0x3F);
  return time;
}

void bcpy(const void* source, void* destination, uint32_t count) {
  const unsigned char* from = static_cast<const unsigned char*>(source);
  unsigned char* to = static_cast<unsigned char*>(destination);
  for (uint32_t i = 0; i < count; ++i) to[i] = from[i];
}

// ---- Cluster pairs ------------------------------------------------------------------------

// The routines of cluster pairs that run without the entry frame hold the connection as a frame
// does: a close waits for them.
int IsAdapterClustering(KOR_HANDLE handle) {
  const KorContextHold hold(handle);
  KORAPI_CONTEXT* context = hold.context();
  if (context == nullptr) return 0;
  const uint32_t mode = korGetU32(context->generalInfo.bytes, 756);
  if (mode == 1) return 1;
  if (mode == 2) return korGetU32(context->generalInfo.bytes, 760) != 0 ? 1 : 0;
  return 0;
}

KOR_STATUS GetMyConfig(KOR_HANDLE handle, KOR_CLUSTER_CONFIG* entries, uint32_t count, uint32_t, uint32_t* out) {
  // The map holds one full answer; entries the controller did not fill name bus 255.
  CL_BUS_MAP_ENTRY map[kClusterMaxEntries];
  std::memset(map, 0xFF, sizeof map);
  if (count > kClusterMaxEntries) count = kClusterMaxEntries;
  uint64_t partner = 0;
  KorGetClusterInfo(handle, nullptr, nullptr, &partner, nullptr, &count, map);
  for (uint32_t i = 0; entries != nullptr && i < count; ++i) {
    entries[i].partnerOwnerLow = static_cast<uint32_t>(partner);
    entries[i].partnerOwnerHigh = static_cast<uint32_t>(partner >> 32);
    entries[i].partnerBus = static_cast<uint8_t>(map[i].partnerBus & 0xFF);
  }
  if (out != nullptr) *out = 0;
  return KOR_STATUS_SUCCESS;
}

extern "C" {

KOR_STATUS KorGetDriveInfo(KOR_HANDLE handle, uint32_t driveId, KOR_DISK_SET_INFO* info, uint32_t* sharedChannel) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, "KorGetDriveInfo", [&](KORAPI_CONTEXT* context) {
    if (info == nullptr) return KOR_STS_MISSING_ARGUMENT;
    return DS_GetDriveInfo(context, driveId, info, sharedChannel);
  });
}

uint64_t KorGetOwnerId(KOR_HANDLE handle) {
  try {
    if (handle == 0) return 0;
    const KorContextHold hold(handle);
    return hold.context() != nullptr ? ownerIdOf(hold.context()) : 0;
  } catch (...) {
    return 0;
  }
}

uint64_t KorGetOwnerIdEx(KOR_HANDLE handle, uint32_t index) {
  try {
    KOR_HANDLE other = 0;
    if (KorGetHandleFromIndex(handle, index, &other) != KOR_STATUS_SUCCESS) return 0;
    return KorGetOwnerId(other);
  } catch (...) {
    return 0;
  }
}

KOR_STATUS KorGetClusterInfo(KOR_HANDLE handle, char* hostName, char* adapterName, uint64_t* partnerOwnerId,
                             uint32_t* sharedBusMask, uint32_t* count, CL_BUS_MAP_ENTRY* map) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, "KorGetClusterInfo", [&](KORAPI_CONTEXT* context) {
    const bool withMap = map != nullptr && count != nullptr;
    if (withMap) std::memset(map, 0xFF, static_cast<size_t>(*count) * sizeof *map);
    uint8_t answer[kClusterInfoSize];
    const KOR_STATUS status = DS_SendReceiveFIB(context, CL_GET_CLUSTER_INFO, nullptr, 0, answer, sizeof answer);
    if (status != KOR_STATUS_SUCCESS) return status;
    // The answer holds 16 entries; a longer count is not an answer to read.
    const uint32_t entries = korGetU32(answer, kClusterEntryCount);
    if (entries > kClusterMaxEntries) return KOR_STS_ADAPTER_COMM_FAILED;
    if (withMap) {
      const uint32_t n = entries < *count ? entries : *count;
      std::memcpy(map, answer + kClusterBusMap, static_cast<size_t>(n) * sizeof *map);
      *count = n;
    }
    if (partnerOwnerId != nullptr) *partnerOwnerId = korGetU64(answer, kClusterPartnerOwner);
    if (sharedBusMask != nullptr) *sharedBusMask = korGetU32(answer, kClusterSharedMask);
    if (hostName != nullptr && answer[kClusterHostName] != 0)
      std::memcpy(hostName, answer + kClusterHostName, kClusterHostNameSize);
    if (adapterName != nullptr && answer[kClusterAdapterName] != 0)
      std::memcpy(adapterName, answer + kClusterAdapterName, kClusterAdapterNameSize);
    return KOR_STATUS_SUCCESS;
  });
}

signed char KorMapToPartnerBus(KOR_HANDLE handle, uint8_t localBus) {
  try {
    if (handle == 0) return -1;
    CL_BUS_MAP_ENTRY map[kClusterMaxEntries];
    uint32_t n = 0;
    if (!readBusMap(handle, map, &n) || localBus >= n) return -1;
    return static_cast<signed char>(map[localBus].partnerBus & 0xFF);
  } catch (...) {
    return -1;
  }
}

signed char KorMapPartnerToLocalBus(KOR_HANDLE handle, uint8_t partnerBus) {
  try {
    if (handle == 0) return -1;
    CL_BUS_MAP_ENTRY map[kClusterMaxEntries];
    uint32_t n = 0;
    if (!readBusMap(handle, map, &n)) return -1;
    signed char local = -1;
    for (uint32_t i = 0; i < n; ++i)
      if (map[i].partnerBus == partnerBus) local = static_cast<signed char>(i);
    return local;
  } catch (...) {
    return -1;
  }
}

KOR_STATUS KorMapToPartnersPerspective(KOR_HANDLE handle, const KOR_STORAGE_DEVICE* device, KOR_STORAGE_DEVICE* out,
                                       uint32_t) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, "KorMapToPartnersPerspective", [&](KORAPI_CONTEXT*) {
    if (device == nullptr || out == nullptr) return KOR_STS_MISSING_ARGUMENT;
    const signed char bus = KorMapToPartnerBus(handle, device->bus);
    if (bus == -1) return KOR_STS_DISK_NOT_SHARED;
    *out = *device;
    out->bus = static_cast<uint8_t>(bus);
    return KOR_STATUS_SUCCESS;
  });
}

KOR_STATUS KorMapToLocalPerspective(KOR_HANDLE handle, const KOR_STORAGE_DEVICE* device, KOR_STORAGE_DEVICE* out) {
  try {
    const KorContextHold hold(handle);
    KORAPI_CONTEXT* context = hold.context();
    if (context == nullptr) return KOR_STS_INVALID_HANDLE;
    const uint32_t access = context->access;
    if (access > KOR_ACC_UTILITY && access != KOR_TUV_CLUSTER_MANAGER && access != KOR_TUV_LL_CLUSTER_MANAGER)
      return KOR_STS_ACCESS_NOT_READABLE;
    if (device == nullptr || out == nullptr) return KOR_STS_MISSING_ARGUMENT;
    const signed char bus = KorMapPartnerToLocalBus(handle, device->bus);
    if (bus == -1) return KOR_STS_DISK_NOT_SHARED;
    *out = *device;
    out->bus = static_cast<uint8_t>(bus);
    return KOR_STATUS_SUCCESS;
  } catch (...) {
    return korStatusOfCurrentException();
  }
}

KOR_STATUS KorArbitrate(KOR_HANDLE handle, const KOR_DISK_SET* claim) {
  return korApiFrame(handle, KOR_FRAME_CLUSTER_ACCESS, "KorArbitrate", [&](KORAPI_CONTEXT* context) {
    if (claim == nullptr) return KOR_STS_MISSING_ARGUMENT;
    return sendClaim(context, claim, KOR_CLAIM_ARBITRATE, false);
  });
}

KOR_STATUS KorRelease(KOR_HANDLE handle, const KOR_DISK_SET* claim) {
  return korApiFrame(handle, KOR_FRAME_CLUSTER_ACCESS, "KorRelease", [&](KORAPI_CONTEXT* context) {
    if (claim == nullptr) return KOR_STS_MISSING_ARGUMENT;
    return sendClaim(context, claim, KOR_CLAIM_RELEASE, false);
  });
}

// No frame and no API mutex: a cluster manager keeps its claim alive while another call on the
// adapter holds the mutex. The FIB is this call's own.
KOR_STATUS KorKeepClaimAlive(KOR_HANDLE handle, const KOR_DISK_SET* claim) {
  try {
    const KorContextHold hold(handle);
    KORAPI_CONTEXT* context = hold.context();
    if (context == nullptr) return KOR_STS_INVALID_HANDLE;
    if (claim == nullptr) return KOR_STS_MISSING_ARGUMENT;
    return sendClaim(context, claim, KOR_CLAIM_KEEP_ALIVE, keepalive_synchfib != 0);
  } catch (...) {
    return korStatusOfCurrentException();
  }
}

}  // extern "C"

// ---- The host's name to every local adapter ------------------------------------------------

namespace {
// What one run of the passes tells the adapters: the name (NUL-padded) and its length.
struct HostInfoState {
  char name[52];
  uint32_t length;
};
}  // namespace

KOR_STATUS SendHostInfoCallback(KOR_STATUS status, KOR_ADAPTER_ENUM_INFO* record, void* context) {
  const HostInfoState* state = static_cast<const HostInfoState*>(context);
  if (status != KOR_STATUS_SUCCESS || record == nullptr || state == nullptr) return KOR_STATUS_SUCCESS;
  KOR_HANDLE handle = 0;
  wchar_t deviceName[18] = {};
  std::memcpy(deviceName, record->deviceName, sizeof record->deviceName);
  if (KorOpenAdapterW(deviceName, nullptr, kKorApiBuild, KOR_ACC_READ_ONLY, &handle, nullptr) != KOR_STATUS_SUCCESS) {
    if (handle != 0) KorCloseAdapter(handle);
    return KOR_STATUS_SUCCESS;
  }
  uint8_t request[kHostInfoRequestSize] = {};
  std::memcpy(request, state->name, std::min<size_t>(state->length + 1, kHostInfoMaxName + 1));
  request[kHostInfoMaxName] = 0;
  for (size_t i = 0; i + 1 < kHostInfoRequestSize - kHostInfoAdapterName && deviceName[i] != 0; ++i)
    request[kHostInfoAdapterName + i] =
        deviceName[i] > 0 && deviceName[i] < 0x80 ? static_cast<uint8_t>(deviceName[i]) : '?';
  // The adapter's answer does not matter: a host name is a courtesy.
  korApiFrame(handle, KOR_FRAME_READ_ONLY, nullptr, [&](KORAPI_CONTEXT* c) {
    return DS_SendReceiveFIB(c, CL_HOST_INFO, request, sizeof request, nullptr, 0);
  });
  KorCloseAdapter(handle);
  return KOR_STATUS_SUCCESS;
}

uint32_t DS_SendHostInfoToAdapter(const char* name, uint32_t length) {
  if (name == nullptr || length == 0) return 0;
  HostInfoState state;
  std::memset(&state, 0, sizeof state);
  // The request holds 51 characters of the name; a longer length names bytes it cannot carry.
  state.length = std::min(length, kHostInfoMaxName);
  LocalEnumAdapters(0, &state, SendHostInfoCallback);
  faos_Sleep(kHostInfoPassSleepMs);
  std::memcpy(state.name, name, state.length);
  const KOR_STATUS second = LocalEnumAdapters(0, &state, SendHostInfoCallback);
  return second == KOR_STATUS_SUCCESS || second == KOR_STS_NOT_FOUND ? 1 : 0;
}

extern "C" uint32_t KorSendHostInfoToAdapters(void) {
  try {
    wchar_t wide[kHostInfoMaxName + 1] = {};
    uint32_t length = kHostInfoMaxName + 1;
    if (faos_GetHostName(wide, &length) != 1) return 0;
    char narrow[kHostInfoMaxName + 1] = {};
    uint32_t n = 0;
    for (; n < kHostInfoMaxName && wide[n] != 0; ++n)
      narrow[n] = wide[n] > 0 && wide[n] < 0x80 ? static_cast<char>(wide[n]) : '?';
    return DS_SendHostInfoToAdapter(narrow, n);
  } catch (...) {
    return 0;
  }
}
