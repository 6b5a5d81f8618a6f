// The read side of disk sets: the list of all disk-set ids, the enumerations of the sets and of
// a set's members, the lookups, the containers on a set, the adapter that holds a set and the
// labels.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "apps/korapi/fa_diskset.h"
#include "apps/korapi/fa_enum.h"
#include "apps/korapi/fa_messages.h"
#include "apps/korapi/fa_open.h"
#include "apps/korapi/fa_transport.h"
#include "apps/korapi/faos.h"

int NetworkEnumDiskSets(...);
int NetworkEnumDiskSetMembers(...);

namespace {

constexpr KOR_STATUS kNoMoreMembers = static_cast<KOR_STATUS>(10);

// The cluster command of the id list, which names the caller's buffer: the transport hands the
// buffer to the driver beside the FIB.
KOR_STATUS sendListRequest(KORAPI_CONTEXT* context, uint8_t* list, void* buffer) {
  _FIB fib;
  korInitFib(&fib, KOR_FIB_CLUSTER_COMMAND, kClusterFibSize);
  korPutU32(fib.data, 0, CL_GET_ALL_DISK_SETS);
  std::memcpy(fib.data + kClusterDataOffset, list, kDsListSize);
  const KOR_STATUS sent = KorInternalSendReceiveFibWithBuffer(context, &fib, buffer);
  if (sent != KOR_STATUS_SUCCESS) return sent;
  std::memcpy(list, fib.data + kClusterDataOffset, kDsListSize);
  return DS_MapClusterStatus(korGetU32(fib.data, 0), 0);
}

// The container cache's mutex, held for a scan of several lookups: taken after the API mutex
// (the frame holds it) and given back however the scan ends.
class CacheHold {
 public:
  explicit CacheHold(KORAPI_CONTEXT* context) : api_(context, true), mutex_(CT_CacheMutex(context)) {
    faos_WaitForAndGetMutex(mutex_);
  }
  ~CacheHold() { faos_ReleaseMutex(mutex_); }
  CacheHold(const CacheHold&) = delete;
  CacheHold& operator=(const CacheHold&) = delete;

 private:
  CMutexObject api_;
  KOR_MUTEX mutex_;
};

// What the label check looks for, and whether a set bears it.
struct NameCheck {
  uint32_t found;
  char label[32];
};

// What the adapter search keeps: the handles of the adapters that hold the disk set.
struct AdapterSearch {
  KOR_STATUS status;
  KOR_HANDLE handles[16];
  const KOR_DISK_SET* diskSet;
  char name[kDsAdapterNameSize];
  uint32_t found;
};

}  // namespace

// ---- Ids and lookups ----------------------------------------------------------------------

KOR_STATUS DS_GetAllDiskSets(KORAPI_CONTEXT* context, KOR_DISK_SET* list, int32_t* count) {
  if (count == nullptr) return KOR_STS_MISSING_ARGUMENT;
  *count = 0;
  // The buffer named in the request: the first 4096-byte boundary inside 8192 bytes.
  uint8_t* allocation = static_cast<uint8_t*>(std::calloc(2 * kDsListBufferSize, 1));
  if (allocation == nullptr) return KOR_STS_OUT_OF_MEMORY;
  struct Free {
    uint8_t* p;
    ~Free() { std::free(p); }
  } release{allocation};
  const uintptr_t address = reinterpret_cast<uintptr_t>(allocation);
  uint8_t* buffer = allocation + ((kDsListBufferSize - address % kDsListBufferSize) % kDsListBufferSize);

  uint8_t request[kDsListSize] = {};
  korPutU32(request, kDsListWordA, 1);
  korPutU32(request, kDsListWordB, 1);
  korPutU32(request, kDsListBufferLength, kDsListBufferSize);
  const KOR_STATUS status = sendListRequest(context, request, buffer);
  if (status != KOR_STATUS_SUCCESS) return status;
  const uint32_t n = korGetU32(request, kDsListCount);
  if (list == nullptr) {
    *count = static_cast<int32_t>(n > INT32_MAX ? INT32_MAX : n);
    return KOR_STATUS_SUCCESS;
  }
  // The lists hold 64 ids; a longer count is not an answer to read.
  if (n > kDsMaxDiskSets) return KOR_STS_DISK_SET_FAILED;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* entry = reinterpret_cast<uint8_t*>(&list[i]);
    if (n <= kDsListInRecord) {
      std::memcpy(entry, request + kDsListFirstHalves + 8 * i, 8);
      std::memcpy(entry + 8, request + kDsListSecondHalves + 8 * i, 8);
    } else {
      std::memcpy(entry, buffer + 8 * i, 8);
      std::memcpy(entry + 8, buffer + 8 * (n + i), 8);
    }
  }
  *count = static_cast<int32_t>(n);
  return KOR_STATUS_SUCCESS;
}

KOR_STATUS DS_FindDiskSet(KORAPI_CONTEXT* context, const KOR_DISK_SET* diskSet) {
  if (diskSet == nullptr) return KOR_STS_MISSING_ARGUMENT;
  KOR_DISK_SET list[kDsMaxDiskSets] = {};
  int32_t count = 0;
  if (DS_GetAllDiskSets(context, list, &count) != KOR_STATUS_SUCCESS) return KOR_STS_NO_DISK_SETS;
  for (int32_t i = 0; i < count; ++i)
    if (DS_SameId(&list[i], diskSet)) return KOR_STATUS_SUCCESS;
  return KOR_STS_NO_DISK_SETS;
}

namespace {

void scanContainers(KORAPI_CONTEXT* context, const KOR_DISK_SET* diskSet, uint32_t* count, tag_KOR_CONTAINER* entries,
                    uint32_t last) {
  for (uint32_t c = 0; c <= last; ++c) {
    cttype record;
    std::memset(&record, 0, sizeof record);
    unsigned type = 0;
    if (CT_GetContainer(context, c, &record, &type) == 0) continue;
    KOR_DISK_SET_INFO info;
    CT_GetCtrDiskSetInfo(context, c, &info);
    if (!DS_SameId(info.bytes + kDsInfoId, diskSet)) continue;
    if (c >= 24) {
      if (type >= 5 && type <= 8) continue;
      KOR_PARTITION_CACHE_ELEMENT element;
      if (CT_GetCtrPCE(context, c, &element) == 1 &&
          (korGetU16(element.partition.bytes, kParSecondNumber) != 0 ||
           korGetU16(element.partition.bytes, kParSecondValid) != 0))
        continue;
      if ((korGetU32(record.bytes, 12) & 0x80000000u) == 0) continue;
    }
    // The container's own unique id, as the container operations check it (the cache's
    // CT_GetCtrUid answers the id one level up, none for a container on disks).
    unsigned uid = 0;
    CTGetUid(context, c, &uid);
    entries[*count] = {c, uid, CT_GetCtrSerialNumber(context, c)};
    ++*count;
  }
}

}  // namespace

KOR_STATUS DS_GetContainersByDiskSet(KORAPI_CONTEXT* context, const KOR_DISK_SET* diskSet, uint32_t* count,
                                     tag_KOR_CONTAINER* entries, int all) {
  if (diskSet == nullptr || count == nullptr || entries == nullptr) return KOR_STS_MISSING_ARGUMENT;
  *count = 0;
  try {
    CT_UpdateCache(context);
    CacheHold hold(context);
    scanContainers(context, diskSet, count, entries, all != 0 ? 63 : 23);
  } catch (...) {
    return korStatusOfCurrentException();
  }
  return KOR_STATUS_SUCCESS;
}

// ---- Labels -------------------------------------------------------------------------------

KOR_STATUS CheckNameCallback(KOR_STATUS status, void* context, KOR_DISK_SET_INFO* info) {
  NameCheck* check = static_cast<NameCheck*>(context);
  if (status != KOR_STATUS_SUCCESS || check == nullptr || info == nullptr) return KOR_STATUS_SUCCESS;
  // Labels are compared within their 32 bytes, terminated or not.
  if (std::strncmp(check->label, reinterpret_cast<const char*>(info->bytes + kDsInfoLabel), 32) == 0) {
    check->found = 1;
    return KOR_STS_DISK_SET_LABEL_IN_USE;
  }
  check->found = 0;
  return KOR_STATUS_SUCCESS;
}

KOR_STATUS DS_CheckDiskSetName(KORAPI_CONTEXT* context, const char* label) {
  if (label == nullptr) return KOR_STS_MISSING_ARGUMENT;
  NameCheck check;
  std::memset(&check, 0, sizeof check);
  std::memcpy(check.label, label, strnlen(label, sizeof check.label));
  const KOR_STATUS status = KorEnumDiskSets(context->handle, nullptr, CheckNameCallback, &check);
  if (check.found == 1) return KOR_STS_DISK_SET_LABEL_IN_USE;
  if (status == KOR_STS_NO_DISK_SETS || status == KOR_STATUS_SUCCESS) return KOR_STATUS_SUCCESS;
  return status;
}

// ---- The adapter that holds a disk set ----------------------------------------------------

KOR_STATUS FindAdaptersCallback(KOR_STATUS status, KOR_ADAPTER_ENUM_INFO* record, void* context) {
  AdapterSearch* search = static_cast<AdapterSearch*>(context);
  // The status word tells of the last adapter looked at: the enumeration's closing call, which
  // names none, leaves it.
  if (status != KOR_STATUS_SUCCESS || record == nullptr) return KOR_STATUS_SUCCESS;
  search->status = KOR_STATUS_SUCCESS;
  wchar_t name[18] = {};
  std::memcpy(name, record->deviceName, sizeof record->deviceName);
  KOR_HANDLE handle = 0;
  KOR_STATUS opened = KOR_STATUS_SUCCESS;
  for (uint32_t attempt = 0; attempt < kDsOpenTries; ++attempt) {
    handle = 0;
    opened = KorOpenAdapterW(name, nullptr, kKorApiBuild, KOR_TUV_CLUSTER_MANAGER, &handle, nullptr);
    if (opened == KOR_STATUS_SUCCESS) break;
    faos_Sleep(kDsOpenRetryMs);
  }
  search->status = opened;
  if (opened != KOR_STATUS_SUCCESS) {
    if (handle != 0) KorCloseAdapter(handle);
    return KOR_STATUS_SUCCESS;
  }
  if (UtilGetContextFromHandle(handle) == nullptr) {
    search->status = KOR_STS_INVALID_HANDLE;
    KorCloseAdapter(handle);
    return KOR_STATUS_SUCCESS;
  }
  // The checks run in the adapter's frame, so that its API mutex covers their requests.
  const KOR_STATUS holds = korApiFrame(handle, KOR_FRAME_CLUSTER_ACCESS, nullptr, [&](KORAPI_CONTEXT* c) {
    if (DS_FindDiskSet(c, search->diskSet) != KOR_STATUS_SUCCESS) return KOR_STS_NO_DISK_SETS;
    KOR_DISK_SET_INFO info;
    if (DS_GetDiskSetInfo(c, search->diskSet, &info) != KOR_STATUS_SUCCESS || DS_InfoWord(info, kDsInfoState) != 1)
      return KOR_STS_NO_DISK_SETS;
    return KOR_STATUS_SUCCESS;
  });
  if (holds != KOR_STATUS_SUCCESS || search->found >= sizeof search->handles / sizeof search->handles[0]) {
    KorCloseAdapter(handle);
    return KOR_STATUS_SUCCESS;
  }
  std::memset(search->name, 0, sizeof search->name);
  for (size_t k = 0; k < kDsAdapterNameSize && name[k] != 0; ++k)
    search->name[k] = name[k] > 0 && name[k] < 0x80 ? static_cast<char>(name[k]) : '?';
  search->handles[search->found++] = handle;
  return KOR_STATUS_SUCCESS;
}

extern "C" {

// ---- Enumerations -------------------------------------------------------------------------

KOR_STATUS KorEnumDiskSets(KOR_HANDLE handle, const KOR_DISK_SET* diskSet, KOR_DISK_SET_CALLBACK callback,
                           void* context) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, "KorEnumDiskSets", [&](KORAPI_CONTEXT* ctx) {
    if (ctx->connectionKind == 1)
      return static_cast<KOR_STATUS>(NetworkEnumDiskSets(ctx, diskSet, callback, context));
    if (callback == nullptr) return KOR_STS_MISSING_ARGUMENT;
    KOR_DISK_SET list[kDsMaxDiskSets] = {};
    int32_t count = 0;
    if (diskSet != nullptr) {
      std::memcpy(&list[0], diskSet, 16);
      count = 1;
    } else if (DS_GetAllDiskSets(ctx, list, &count) != KOR_STATUS_SUCCESS) {
      callback(KOR_STS_NO_MORE_DISK_SETS, context, nullptr);
      return KOR_STS_NO_DISK_SETS;
    }
    KOR_DISK_SET_INFO info;
    std::memset(&info, 0, sizeof info);
    bool called = false;
    for (int32_t i = 0; i < count; ++i) {
      const KOR_STATUS read = DS_GetDiskSetInfo(ctx, &list[i], &info);
      if (read != KOR_STATUS_SUCCESS) {
        callback(KOR_STS_NO_MORE_DISK_SETS, context, nullptr);
        return read;
      }
      // A set the controller no longer has present reads as zeros: not one to report.
      if (korGetU64(info.bytes, kDsInfoId) == 0) continue;
      called = true;
      if (callback(KOR_STATUS_SUCCESS, context, &info) != KOR_STATUS_SUCCESS) return KOR_STATUS_SUCCESS;
    }
    return called ? KOR_STATUS_SUCCESS : KOR_STS_NO_DISK_SETS;
  });
}

KOR_STATUS KorEnumDiskSetMembers(KOR_HANDLE handle, const KOR_DISK_SET* diskSet, KOR_DISK_SET_MEMBER_CALLBACK callback,
                                 void* context) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, "KorEnumDiskSetMembers", [&](KORAPI_CONTEXT* ctx) {
    if (diskSet == nullptr) return KOR_STS_MISSING_ARGUMENT;
    if (ctx->connectionKind == 1)
      return static_cast<KOR_STATUS>(NetworkEnumDiskSetMembers(ctx, diskSet, callback, context));
    if (callback == nullptr) return KOR_STS_MISSING_ARGUMENT;
    uint8_t members[kDsMemberListSize] = {};
    std::memcpy(members + kDsMemberListId, diskSet, 16);
    korPutU32(members, kDsMemberListWordA, 8);
    korPutU32(members, kDsMemberListWordB, 1);
    const KOR_STATUS status =
        DS_SendReceiveFIB(ctx, CL_GET_MEMBERS, members, sizeof members, members, sizeof members);
    const uint32_t n = korGetU32(members, kDsMemberListCount);
    // A set holds at most 64 drives; a longer count is not a list to read.
    if (status != KOR_STATUS_SUCCESS || n > kDsMaxMembers) {
      callback(KOR_STS_NO_SUCH_DEVICE, context, nullptr);
      return KOR_STS_NO_SUCH_DEVICE;
    }
    KOR_STORAGE_DEVICE device = {};
    for (uint32_t i = 0; i < n; ++i) {
      SCSI_GetStandardID(ctx, &device, static_cast<int>(korGetU32(members, kDsMemberListIds + 4 * i)));
      if (callback(KOR_STATUS_SUCCESS, context, &device) != KOR_STATUS_SUCCESS) return KOR_STATUS_SUCCESS;
    }
    // The closing call carries no member.
    std::memset(&device, 0, sizeof device);
    callback(kNoMoreMembers, context, &device);
    return KOR_STATUS_SUCCESS;
  });
}

// ---- Lookups ------------------------------------------------------------------------------

KOR_STATUS KorGetDiskSetInfo(KOR_HANDLE handle, const KOR_DISK_SET* diskSet, KOR_DISK_SET_INFO* info) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, "KorGetDiskSetInfo", [&](KORAPI_CONTEXT* ctx) {
    return DS_GetDiskSetInfo(ctx, diskSet, info);
  });
}

KOR_STATUS KorFindDiskSet(KOR_HANDLE handle, const KOR_DISK_SET* diskSet) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, "KorFindDiskSet",
                     [&](KORAPI_CONTEXT* ctx) { return DS_FindDiskSet(ctx, diskSet); });
}

KOR_STATUS KorGetAdapterNamebyDiskSet(const KOR_DISK_SET* diskSet, KOR_HANDLE* handle, char* adapterName) {
  try {
    if (diskSet == nullptr || handle == nullptr || adapterName == nullptr) return KOR_STS_MISSING_ARGUMENT;
    std::memset(adapterName, 0, kDsAdapterNameSize);
    AdapterSearch search;
    std::memset(&search, 0, sizeof search);
    search.status = KOR_STATUS_SUCCESS;
    search.diskSet = diskSet;
    const KOR_STATUS listed = LocalEnumAdapters(1, &search, FindAdaptersCallback);
    if (listed != KOR_STATUS_SUCCESS) {
      for (uint32_t k = 0; k < search.found; ++k) KorCloseAdapter(search.handles[k]);
      *handle = 0;
      return listed;
    }
    if (search.found == 1 && search.status == KOR_STATUS_SUCCESS) {
      std::memcpy(adapterName, search.name, kDsAdapterNameSize);
      *handle = search.handles[0];
      return KOR_STATUS_SUCCESS;
    }
    *handle = 0;
    if (search.found == 0) return search.status == KOR_STATUS_SUCCESS ? KOR_STS_NOT_FOUND : search.status;
    // Two holders, or one while the last adapter could not be looked at: no single answer.
    for (uint32_t k = 0; k < search.found; ++k) KorCloseAdapter(search.handles[k]);
    return KOR_STS_DISK_SET_ON_SEVERAL_ADAPTERS;
  } catch (...) {
    return korStatusOfCurrentException();
  }
}

KOR_STATUS KorGetNextDiskSetName(KOR_HANDLE handle, uint32_t* length, char* name) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, "KorGetNextDiskSetName", [&](KORAPI_CONTEXT* ctx) {
    if (length == nullptr || name == nullptr) return KOR_STS_MISSING_ARGUMENT;
    char base[32] = {};
    unsigned size = 29;
    if (KorGetStringA(base, &size, kDsDefaultLabelMessage) != 0) base[0] = 0;
    // Room for the base, two digits and the NUL.
    if (std::strlen(base) + 3 > *length) return KOR_STS_BUFFER_TOO_SMALL;
    for (uint32_t i = 1; i <= kDsDefaultLabels; ++i) {
      char candidate[48];
      const int n = std::snprintf(candidate, sizeof candidate, "%s%u", base, i);
      if (n < 0 || static_cast<uint32_t>(n) + 1 > *length) continue;
      if (DS_CheckDiskSetName(ctx, candidate) != KOR_STATUS_SUCCESS) continue;
      *length = static_cast<uint32_t>(n);
      std::memcpy(name, candidate, static_cast<size_t>(n) + 1);
      return KOR_STATUS_SUCCESS;
    }
    return KOR_STS_NO_MORE_DISK_SETS;
  });
}

KOR_STATUS KorCheckDupDiskSetName(KOR_HANDLE handle, const char* label) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, "KorCheckDupDiskSetName",
                     [&](KORAPI_CONTEXT* ctx) { return DS_CheckDiskSetName(ctx, label); });
}

}  // extern "C"
