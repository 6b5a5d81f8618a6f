// The connection's copy of the controller's PPI table and the missing-disk list built from it.
#include "apps/korapi/fa_ppi.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <vector>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_devices.h"
#include "apps/korapi/fa_utilities.h"
#include "apps/korapi/faos.h"

namespace {

constexpr uint32_t kCtGetPpiHeaders = 194;
constexpr uint32_t kCtGetPpiTable = 195;
constexpr uint32_t kCtPpiSuccess = 218;
constexpr uint8_t kPpiKindMask = 0x0F;

// The copy (the context's ppiTable); its mutex also guards the missing-disk list.
struct KorPpiCopy {
  KOR_PPI_TABLE_HDRS headers = {};
  std::vector<KOR_PPI_ENTRY> entries;
  KOR_MUTEX mutex = nullptr;
  uint32_t filled = 0;
};

// The missing-disk list (the context's missingDisks).
struct KorMissingDisks {
  std::vector<KOR_PPI_ENTRY> entries;
};

class MutexHold {
 public:
  explicit MutexHold(KOR_MUTEX mutex) : mutex_(mutex) { faos_WaitForAndGetMutex(mutex_); }
  ~MutexHold() { faos_ReleaseMutex(mutex_); }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;

 private:
  KOR_MUTEX mutex_;
};

KorPpiCopy* copyOf(KORAPI_CONTEXT* ctx) { return static_cast<KorPpiCopy*>(ctx->ppiTable); }
KorMissingDisks* listOf(KORAPI_CONTEXT* ctx) { return static_cast<KorMissingDisks*>(ctx->missingDisks); }

KorPpiCopy* ensureCopy(KORAPI_CONTEXT* ctx) {
  if (ctx->ppiTable == nullptr) {
    std::unique_ptr<KorPpiCopy> copy(new (std::nothrow) KorPpiCopy);
    if (copy == nullptr) throw KOR_STS_OUT_OF_MEMORY;
    copy->mutex = faos_CreateMutex("PPITableMutex");  // a mutex not made leaves no copy
    ctx->ppiTable = copy.release();
  }
  return copyOf(ctx);
}

KorMissingDisks* ensureList(KORAPI_CONTEXT* ctx) {
  if (ctx->missingDisks == nullptr) {
    KorMissingDisks* list = new (std::nothrow) KorMissingDisks;
    if (list == nullptr) throw KOR_STS_OUT_OF_MEMORY;
    ctx->missingDisks = list;
  }
  return listOf(ctx);
}

void emptyList(KORAPI_CONTEXT* ctx) {
  KorPpiCopy* copy = copyOf(ctx);
  KorMissingDisks* list = listOf(ctx);
  if (copy == nullptr || list == nullptr) return;
  MutexHold hold(copy->mutex);
  list->entries.clear();
  list->entries.shrink_to_fit();
}

// A device is on the adapter when the storage-device query finds it there.
KOR_STATUS storageDeviceQuery(KORAPI_CONTEXT* ctx, const KOR_STORAGE_DEVICE* device) {
  KOR_STORAGE_DEVICE_INFO info;
  std::memset(&info, 0, sizeof info);
  return KorGetStorageDeviceInfo(ctx->handle, 0, device, &info);
}
std::atomic<KorStorageDeviceQuery> deviceQuery{storageDeviceQuery};

bool isMissing(const KOR_PPI_ENTRY& e) { return (e.flags & kPpiMissing) != 0; }

}  // namespace

void CT_SetStorageDeviceQuery(KorStorageDeviceQuery query) { deviceQuery.store(query != nullptr ? query : storageDeviceQuery); }

KOR_STATUS CT_GetPPITableHeaders(KORAPI_CONTEXT* ctx, KOR_PPI_TABLE_HDRS* headers) {
  KOR_PPI_TABLE_HDRS reply = {};
  unsigned p1 = 0;
  KOR_STATUS sent;
  try {
    sent = CT_SendReceiveFIB(ctx, kCtGetPpiHeaders, &p1, nullptr, nullptr, nullptr, 0, &reply, sizeof reply, 0);
  } catch (KOR_STATUS thrown) {
    sent = thrown;
  }
  if (sent != KOR_STATUS_SUCCESS) return sent;
  // The controller's status and the entry count are kept apart: a refusal is not a count.
  if (p1 != kCtPpiSuccess) return KOR_STS_PPI_READ_FAILED;
  if (headers != nullptr) *headers = reply;
  return KOR_STATUS_SUCCESS;
}

KOR_STATUS CT_GetPPITable(KORAPI_CONTEXT* ctx) {
  try {
    const bool clusterManager = ctx->access == KOR_TUV_CLUSTER_MANAGER || ctx->access == KOR_TUV_LL_CLUSTER_MANAGER;
    if (!clusterManager && ctx->adapterCount >= 2 && ctx->hbrBusy.load() != 0) return KOR_STS_HBR_BUSY;
    CMutexObject guard(ctx, korFrameTakesMutex(ctx));
    KorPpiCopy* copy = ensureCopy(ctx);
    MutexHold hold(copy->mutex);
    KOR_PPI_TABLE_HDRS headers;
    const KOR_STATUS read = CT_GetPPITableHeaders(ctx, &headers);
    if (read != KOR_STATUS_SUCCESS) return read;
    const uint32_t n = headers.words[kPpiHdrCount];
    if (n > kPpiMaxEntries) return KOR_STS_CT_COUNT_TOO_LARGE;
    std::vector<KOR_PPI_ENTRY> fresh;
    try {
      fresh.resize(n);
    } catch (const std::bad_alloc&) {
      return KOR_STS_OUT_OF_MEMORY;
    }
    if (n > 0) {
      unsigned p1 = 0;
      CT_SendReceiveFIB(ctx, kCtGetPpiTable, &p1, nullptr, nullptr, nullptr, 0, fresh.data(),
                        static_cast<unsigned>(n * sizeof(KOR_PPI_ENTRY)), 1);
      if (p1 != kCtPpiSuccess) return KOR_STS_PPI_READ_FAILED;
    }
    copy->entries.swap(fresh);
    copy->headers = headers;
    copy->filled = 1;
    return KOR_STATUS_SUCCESS;
  } catch (...) {
    return korStatusOfCurrentException();
  }
}

KOR_STATUS CT_RefreshPPITable(KORAPI_CONTEXT* ctx) {
  try {
    KorPpiCopy* copy = ensureCopy(ctx);
    KOR_PPI_TABLE_HDRS headers;
    const KOR_STATUS read = CT_GetPPITableHeaders(ctx, &headers);
    if (read != KOR_STATUS_SUCCESS) return read;
    bool stale;
    {
      MutexHold hold(copy->mutex);
      stale = copy->filled == 0 || copy->headers.words[kPpiHdrAge] != headers.words[kPpiHdrAge];
    }
    return stale ? CT_GetPPITable(ctx) : KOR_STATUS_SUCCESS;
  } catch (...) {
    return korStatusOfCurrentException();
  }
}

unsigned CT_GetPPITableEntryCount(KORAPI_CONTEXT* ctx) {
  KorPpiCopy* copy = copyOf(ctx);
  if (copy == nullptr) return 0;
  MutexHold hold(copy->mutex);
  return static_cast<unsigned>(copy->entries.size());
}

KOR_STATUS CT_GetMissingPPITableEntries(KORAPI_CONTEXT* ctx, KOR_PPI_ENTRY* out, unsigned capacity,
                                        unsigned* count) {
  unsigned copied = 0;
  bool more = false;
  KorPpiCopy* copy = copyOf(ctx);
  if (copy != nullptr) {
    MutexHold hold(copy->mutex);
    for (const KOR_PPI_ENTRY& e : copy->entries) {
      if (!isMissing(e)) continue;
      if (copied >= capacity || out == nullptr) {
        more = true;
        break;
      }
      out[copied++] = e;
    }
  }
  if (count != nullptr) *count = copied;
  return more ? KOR_STS_BUFFER_TOO_SMALL : KOR_STATUS_SUCCESS;
}

KOR_STATUS CT_SortMissingDrives(KORAPI_CONTEXT* ctx, const KOR_PPI_ENTRY* kept, KOR_PPI_ENTRY* out, unsigned n,
                                unsigned* count) {
  unsigned found = 0;
  std::set<uint16_t> seen;
  const KorStorageDeviceQuery query = deviceQuery.load();
  for (unsigned i = 0; i < n; ++i) {
    const KOR_PPI_ENTRY& e = kept[i];
    if (e.deviceHandle == kPpiNoDevice || !seen.insert(e.deviceHandle).second) continue;
    KOR_STORAGE_DEVICE device = {};
    device.bus = static_cast<uint8_t>(KorApiGetBusFromDeviceHandle(e.deviceHandle));
    device.target = static_cast<uint8_t>(KorApiGetTargetFromDeviceHandle(e.deviceHandle));
    device.lun = static_cast<uint8_t>(KorApiGetLunFromDeviceHandle(e.deviceHandle));
    device.adapterId = CT_AdapterSerial(ctx);
    const KOR_STATUS answer = query(ctx, &device);
    UtilPrintDebugFormatted("CT_GetMissingDiskList, KorGetStorageDeviceInfo returns %d for device %hhd:%hhd:%hhd\n",
                            static_cast<int>(answer), static_cast<int>(device.bus), static_cast<int>(device.target),
                            static_cast<int>(device.lun));
    if (answer != KOR_STATUS_SUCCESS) out[found++] = e;
  }
  std::stable_sort(out, out + found,
                   [](const KOR_PPI_ENTRY& a, const KOR_PPI_ENTRY& b) { return a.deviceHandle < b.deviceHandle; });
  if (count != nullptr) *count = found;
  return KOR_STATUS_SUCCESS;
}

KOR_STATUS CT_GetMissingDiskList(KORAPI_CONTEXT* ctx) {
  try {
    KorPpiCopy* copy = ensureCopy(ctx);
    KorMissingDisks* list = ensureList(ctx);
    KOR_PPI_TABLE_HDRS headers;
    const KOR_STATUS read = CT_GetPPITableHeaders(ctx, &headers);
    uint32_t inMemory = 0;
    uint32_t filled = 0;
    {
      MutexHold hold(copy->mutex);
      inMemory = copy->headers.words[kPpiHdrAge];
      filled = copy->filled;
    }
    if (read == KOR_STATUS_SUCCESS) {
      UtilPrintDebugFormatted("Current PPI Age: %u, in memory: %u\n", headers.words[kPpiHdrAge], inMemory);
      // A copy never filled is read whatever its age says (a first table may well be of age 0).
      if (filled == 0 || headers.words[kPpiHdrAge] != inMemory) {
        const KOR_STATUS refreshed = CT_GetPPITable(ctx);
        if (refreshed != KOR_STATUS_SUCCESS) {
          emptyList(ctx);
          return refreshed;
        }
      }
    } else if (filled == 0) {
      // Nothing known about the table: no list, and the caller is told why.
      emptyList(ctx);
      return read;
    }

    std::vector<KOR_PPI_ENTRY> work;
    {
      MutexHold hold(copy->mutex);
      for (const KOR_PPI_ENTRY& e : copy->entries)
        if (isMissing(e)) work.push_back(e);
    }
    // Only the first entry of a group stands for its disk; the walk moves on by at least one
    // entry each step, so it ends whatever the group bytes say.
    std::vector<KOR_PPI_ENTRY> kept;
    for (size_t i = 0; i < work.size();) {
      const KOR_PPI_ENTRY& e = work[i];
      const uint8_t kind = e.flags & kPpiKindMask;
      const bool notNegative = (e.flags & kPpiMissing) == 0;
      if ((notNegative || kind == 1 || kind == 3) && e.groupCount != 0) {
        kept.push_back(e);
        ++i;
      } else {
        i += e.groupCount != 0 ? e.groupCount : 1u;
      }
    }
    std::vector<KOR_PPI_ENTRY> sorted(kept.size());
    unsigned count = 0;
    CT_SortMissingDrives(ctx, kept.data(), sorted.data(), static_cast<unsigned>(kept.size()), &count);
    sorted.resize(count);
    sorted.shrink_to_fit();
    MutexHold hold(copy->mutex);
    list->entries.swap(sorted);
    return KOR_STATUS_SUCCESS;
  } catch (const std::bad_alloc&) {
    emptyList(ctx);
    return KOR_STS_OUT_OF_MEMORY;
  } catch (...) {
    emptyList(ctx);
    return korStatusOfCurrentException();
  }
}

unsigned CT_CopyMissingDiskList(KORAPI_CONTEXT* ctx, KOR_PPI_ENTRY* out, unsigned capacity) {
  KorPpiCopy* copy = copyOf(ctx);
  KorMissingDisks* list = listOf(ctx);
  if (copy == nullptr || list == nullptr) return 0;
  MutexHold hold(copy->mutex);
  const size_t n = list->entries.size();
  if (out != nullptr) std::copy_n(list->entries.begin(), std::min<size_t>(n, capacity), out);
  return static_cast<unsigned>(n);
}

int CT_IsDiskMissing(KORAPI_CONTEXT* ctx, unsigned deviceHandle) {
  KorPpiCopy* copy = copyOf(ctx);
  KorMissingDisks* list = listOf(ctx);
  if (copy == nullptr || list == nullptr) return 0;
  MutexHold hold(copy->mutex);
  for (const KOR_PPI_ENTRY& e : list->entries)
    if (e.deviceHandle == deviceHandle) return 1;
  return 0;
}

void CT_FreePPI(KORAPI_CONTEXT* ctx) {
  delete listOf(ctx);
  ctx->missingDisks = nullptr;
  KorPpiCopy* copy = copyOf(ctx);
  if (copy != nullptr) {
    faos_DestroyMutex(copy->mutex);
    delete copy;
  }
  ctx->ppiTable = nullptr;
}
