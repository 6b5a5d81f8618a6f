// Snapshot buffers, the containers on given disks, partitions per disk, soft errors.
#include "apps/korapi/fa_ctsnap.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "apps/korapi/fa_utilities.h"
#include "apps/korapi/faos_disks.h"

namespace {

constexpr KOR_STATUS kNoSoftErrorFeature = static_cast<KOR_STATUS>(599);
constexpr KOR_STATUS kBadSoftErrorState = static_cast<KOR_STATUS>(92);
constexpr KOR_STATUS kSoftErrorFailed = static_cast<KOR_STATUS>(304);
constexpr uint32_t kSnapshotKindEntryPoint = 4;  // the snapshot kind the entry point asks for

using Element = KOR_PARTITION_CACHE_ELEMENT;

uint32_t u32(const Element& e, size_t offset) { return korGetU32(e.partition.bytes, offset); }
uint32_t u16(const Element& e, size_t offset) { return korGetU16(e.partition.bytes, offset); }
uint32_t u8(const Element& e, size_t offset) { return e.partition.bytes[offset]; }
bool validType(uint32_t type) { return type >= 1 && type <= 14; }

bool isPartitionOfContainer(const Element& e) {
  if (e.state == KOR_PCE_FREE || e.state == KOR_PCE_RAW || e.state == KOR_PCE_RAW_FREE) return false;
  return u32(e, kParOwnerSerial) != 0 && validType(u32(e, kParFirstType));
}

// The adapter table's handles (at least the connection's own).
uint32_t adapterHandles(const KORAPI_CONTEXT* ctx, KOR_HANDLE (&handles)[16]) {
  uint32_t n = 0;
  const uint32_t count = ctx->adapterCount < 16 ? ctx->adapterCount : 16;
  for (uint32_t k = 0; k < count; ++k)
    if (ctx->adapterTable[k].handle != 0) handles[n++] = ctx->adapterTable[k].handle;
  if (n == 0) handles[n++] = ctx->handle;
  return n;
}

// The element lists of the cache, copied under its mutex.
struct CacheCopy {
  explicit CacheCopy(KORAPI_CONTEXT* ctx) { count = CT_CopyCache(ctx, &list); }
  ~CacheCopy() { std::free(list); }
  CacheCopy(const CacheCopy&) = delete;
  CacheCopy& operator=(const CacheCopy&) = delete;
  Element* list = nullptr;
  unsigned count = 0;
};

FIND_CT_TO_DELETE_REF reference(KORAPI_CONTEXT* ctx, uint32_t number, uint32_t serial) {
  FIND_CT_TO_DELETE_REF ref = {};
  ref.containerNumber = number;
  ref.ownerSerial = serial;
  ref.valid = 1;
  unsigned uid = 0;
  if (CTGetUid(ctx, number, &uid) == 1) ref.uniqueId = uid;
  return ref;
}

// ---- Soft errors

bool hasSoftErrorFeature(const KORAPI_CONTEXT* ctx) {
  return (korGetU32(ctx->generalInfo.bytes, kGeneralInfoFeatureWord) & kFeatureSoftError) != 0;
}

// Sends one soft-error request: the transport's failure, or the reply status mapped (0: 1,
// 2: 6, other: 304). `request` holds the reply afterwards.
KOR_STATUS softErrorRequest(KORAPI_CONTEXT* ctx, uint32_t what, uint32_t argument, uint32_t mode,
                            uint8_t (&request)[kSoftErrorRequestSize]) {
  std::memset(request, 0, sizeof request);
  korPutU32(request, 0, what);
  korPutU32(request, kSoftErrorArgument, argument);
  korPutU32(request, kSoftErrorMode, mode);
  const KOR_STATUS sent = SCSI_sendfib(ctx, 0, kSoftErrorSubCommand, request, kSoftErrorRequestSize, 0);
  if (sent != KOR_STATUS_SUCCESS) return sent;
  switch (korGetU32(request, kSoftErrorReplyStatus)) {
    case 0: return KOR_STATUS_SUCCESS;
    case 2: return KOR_STS_INVALID_PARAMETER;
    default: return kSoftErrorFailed;
  }
}

KOR_STATUS showSoftErrorDisks(KORAPI_CONTEXT* ctx, KOR_SOFT_ERROR_CALLBACK callback, int context) {
  if (!hasSoftErrorFeature(ctx)) return kNoSoftErrorFeature;
  if (callback == nullptr) return KOR_STS_MISSING_ARGUMENT;
  uint8_t request[kSoftErrorRequestSize];
  auto mapped = [](KOR_STATUS s) { return s == KOR_STS_INVALID_PARAMETER ? s : kSoftErrorFailed; };
  KOR_STATUS s = softErrorRequest(ctx, kSoftErrorShowDisks, 0, 0, request);
  if (s != KOR_STATUS_SUCCESS) return mapped(s);
  const uint32_t disks = korGetU32(request, kSoftErrorData);
  if (disks > kSoftErrorMaxDisks) return kSoftErrorFailed;  // more disks than there are addresses
  for (uint32_t k = 0; k < disks; ++k) {
    s = softErrorRequest(ctx, kSoftErrorShowDisks, k, 1, request);
    if (s != KOR_STATUS_SUCCESS) return mapped(s);
    callback(korGetU32(request, kSoftErrorData), korGetU32(request, kSoftErrorData + 4),
             korGetU32(request, kSoftErrorData + 8), korGetU32(request, kSoftErrorData + 12),
             korGetU32(request, kSoftErrorData + 16), context);
  }
  return KOR_STATUS_SUCCESS;
}

}  // namespace

// ---- Containers on given disks -----------------------------------------------------------------

void CT_AddToFindList(KORAPI_CONTEXT* ctx, const KOR_PARTITION_CACHE_ELEMENT* pce, int onOtherDisks,
                      unsigned slots, FIND_CT_TO_DELETE_STRUCT* list, unsigned* count, unsigned capacity) {
  const Element& e = *pce;
  const uint32_t number = u16(e, kParFirstNumber);
  const uint32_t serial = u32(e, kParOwnerSerial);
  // A container is its number on its owner: the cluster partner's container of the same
  // number is another candidate.
  for (unsigned k = 0; k < *count; ++k) {
    if (list[k].containerNumber != number || list[k].ownerSerial != serial) continue;
    ++list[k].partitionsFound;
    if (onOtherDisks != 0) list[k].onOtherDisks = 1;
    return;
  }
  if (*count >= capacity) return;
  FIND_CT_TO_DELETE_STRUCT& c = list[(*count)++];
  std::memset(&c, 0, sizeof c);
  c.containerNumber = number;
  unsigned uid = 0;
  if (CT_GetContainerUIDFromPartition(ctx, &e.partition, &uid, 0) == KOR_STATUS_SUCCESS) c.uniqueId = uid;
  c.ownerSerial = serial;
  c.firmwareType = u32(e, kParFirstType);
  c.partitionsFound = 1;
  c.configured = static_cast<uint32_t>(CTConfigedIn(ctx, &e.partition));
  c.onOtherDisks = onOtherDisks != 0 ? 1 : 0;
  if (validType(u32(e, kParSecondType)) && u16(e, kParSecondValid) != 0) {
    c.second.containerNumber = u16(e, kParSecondNumber);
    c.second.ownerSerial = serial;
    c.second.valid = 1;
    uid = 0;
    if (CT_GetContainerUIDFromPartition(ctx, &e.partition, &uid, 1) == KOR_STATUS_SUCCESS) c.second.uniqueId = uid;
  }
  // Byte references name a container only below the adapter's container count: a candidate is
  // never moved up to a number that names none.
  const uint32_t a = u8(e, kParPairA), b = u8(e, kParPairB);
  if (a != 0 && a < slots) c.pairA = reference(ctx, a, serial);
  if (b != 0 && b < slots) {
    c.pairB = reference(ctx, b, serial);
    c.pairBIsPartner = u8(e, kParPairMatchB) == (number & 0xFF) ? 1 : 0;
  }
  const uint32_t third = u8(e, kParThirdRef);
  if (third < slots && third != u8(e, kParByte91) && u8(e, kParByte90) >= slots && u8(e, kParByte91) >= slots &&
      u8(e, kParByte106) >= slots)
    c.third = reference(ctx, third, serial);
}

void CT_CheckForHigherUpContainers(FIND_CT_TO_DELETE_STRUCT* candidate) {
  // From the top down: the third reference, the byte pair (its second byte unless it is only
  // the first level's partner), the second level.
  const FIND_CT_TO_DELETE_REF* above = nullptr;
  if (candidate->third.valid != 0)
    above = &candidate->third;
  else if (candidate->pairA.valid != 0)
    above = &candidate->pairA;
  else if (candidate->pairB.valid != 0 && candidate->pairBIsPartner == 0)
    above = &candidate->pairB;
  else if (candidate->second.valid != 0)
    above = &candidate->second;
  if (above == nullptr) return;
  const FIND_CT_TO_DELETE_REF top = *above;
  candidate->containerNumber = top.containerNumber;
  candidate->uniqueId = top.uniqueId;
  candidate->ownerSerial = top.ownerSerial;
}

namespace {

std::vector<FIND_CT_TO_DELETE_STRUCT> findCandidates(KORAPI_CONTEXT* ctx, const KOR_STORAGE_DEVICE* devices,
                                                     unsigned count) {
  CT_InvalidateCache(ctx);
  // Without a fresh cache the containers on the disks are not known: no answer is better than
  // "none".
  const KOR_STATUS updated = CT_UpdateCache(ctx);
  if (updated != KOR_STATUS_SUCCESS) throw updated;
  CacheCopy cache(ctx);
  const unsigned slots = CT_GetContainerCount(ctx, nullptr, nullptr);
  std::vector<uint32_t> handles;
  for (unsigned k = 0; k < count; ++k) {
    const int h = KorApiGetDevtFromBLT(devices[k].bus, devices[k].target, devices[k].lun);
    if (h != kKorNoDevice) handles.push_back(static_cast<uint32_t>(h));
  }
  auto given = [&](uint32_t disk) {
    for (uint32_t h : handles)
      if (h == disk) return true;
    return false;
  };
  // Every candidate first (the list may be larger than the caller's room), then moved up and
  // made unique: two disks of one composite name the same container once.
  std::vector<FIND_CT_TO_DELETE_STRUCT> all(cache.count);
  unsigned n = 0;
  for (unsigned k = 0; k < cache.count; ++k) {
    const Element& e = cache.list[k];
    if (!isPartitionOfContainer(e) || !given(u32(e, kParDisk))) continue;
    const uint32_t number = u16(e, kParFirstNumber);
    bool elsewhere = false;
    for (unsigned j = 0; j < cache.count && !elsewhere; ++j) {
      const Element& o = cache.list[j];
      elsewhere = isPartitionOfContainer(o) && u16(o, kParFirstNumber) == number &&
                  u32(o, kParOwnerSerial) == u32(e, kParOwnerSerial) && !given(u32(o, kParDisk));
    }
    CT_AddToFindList(ctx, &e, elsewhere ? 1 : 0, slots, all.data(), &n, static_cast<unsigned>(all.size()));
  }
  unsigned unique = 0;
  for (unsigned k = 0; k < n; ++k) {
    FIND_CT_TO_DELETE_STRUCT c = all[k];
    CT_CheckForHigherUpContainers(&c);
    bool seen = false;
    for (unsigned j = 0; j < unique && !seen; ++j)
      seen = all[j].containerNumber == c.containerNumber && all[j].ownerSerial == c.ownerSerial;
    if (seen) continue;
    all[unique++] = c;  // unique <= k: entries still to visit are untouched
  }
  all.resize(unique);
  return all;
}

}  // namespace

void CT_FindContainersToDeleteByDisk(KORAPI_CONTEXT* ctx, const KOR_STORAGE_DEVICE* devices, unsigned count,
                                     FIND_CT_TO_DELETE_STRUCT* list, unsigned capacity, unsigned* found) {
  *found = 0;
  const std::vector<FIND_CT_TO_DELETE_STRUCT> all = findCandidates(ctx, devices, count);
  for (size_t k = 0; k < all.size() && k < capacity; ++k) list[k] = all[k];
  *found = static_cast<unsigned>(all.size());
}

// ---- Exported routines ---------------------------------------------------------------------------

KOR_STATUS KorHasUnconfigSnapshotBuffers(KOR_HANDLE handle, int* has) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, nullptr, [&](KORAPI_CONTEXT* ctx) {
    if (has == nullptr) return KOR_STS_MISSING_ARGUMENT;
    int space = 0;
    const KOR_STATUS s = CT_GetUnusedSSSpace(ctx, &space);
    if (s == KOR_STATUS_SUCCESS) *has = space;
    return s;
  });
}

// The Ex forms ask each adapter through its own exported call after this connection's frame
// has ended, so no call holds one adapter's mutex while it waits for another's.
KOR_STATUS KorHasUnconfigSnapshotBuffersEx(KOR_HANDLE handle, int* has) {
  KOR_HANDLE handles[16];
  uint32_t n = 0;
  const KOR_STATUS framed = korApiFrame(handle, KOR_FRAME_READ_ONLY, nullptr, [&](KORAPI_CONTEXT* ctx) {
    if (has == nullptr) return KOR_STS_MISSING_ARGUMENT;
    *has = 0;
    n = adapterHandles(ctx, handles);
    return KOR_STATUS_SUCCESS;
  });
  if (framed != KOR_STATUS_SUCCESS) return framed;
  for (uint32_t k = 0; k < n; ++k) {
    int one = 0;
    const KOR_STATUS s = KorHasUnconfigSnapshotBuffers(handles[k], &one);
    if (s != KOR_STATUS_SUCCESS) return s;
    if (one != 0) *has = 1;
  }
  return KOR_STATUS_SUCCESS;
}

KOR_STATUS KorFreeUnconfigSnapshotBuffers(KOR_HANDLE handle) {
  return korApiFrame(handle, KOR_FRAME_READ_WRITE, nullptr, [&](KORAPI_CONTEXT* ctx) { return CT_ClearSSSpace(ctx); });
}

KOR_STATUS KorFreeUnconfigSnapshotBuffersEx(KOR_HANDLE handle, int /*reserved*/) {
  KOR_HANDLE handles[16];
  uint32_t n = 0;
  const KOR_STATUS framed = korApiFrame(handle, KOR_FRAME_READ_WRITE, nullptr, [&](KORAPI_CONTEXT* ctx) {
    n = adapterHandles(ctx, handles);
    return KOR_STATUS_SUCCESS;
  });
  if (framed != KOR_STATUS_SUCCESS) return framed;
  for (uint32_t k = 0; k < n; ++k) {
    const KOR_STATUS s = KorFreeUnconfigSnapshotBuffers(handles[k]);
    if (s != KOR_STATUS_SUCCESS) return s;  // the adapters after a failure are left as they are
  }
  return KOR_STATUS_SUCCESS;
}

KOR_STATUS KorFindContainersToDeleteByDisk(KOR_HANDLE handle, const KOR_STORAGE_DEVICE* devices, unsigned count,
                                           tag_KOR_CONTAINER* out, unsigned* outCount) {
  return korApiFrame(handle, KOR_FRAME_READ_WRITE, nullptr, [&](KORAPI_CONTEXT* ctx) {
    if (outCount == nullptr || (devices == nullptr && count != 0) || (out == nullptr && *outCount != 0))
      return KOR_STS_MISSING_ARGUMENT;
    const unsigned capacity = *outCount;
    const std::vector<FIND_CT_TO_DELETE_STRUCT> list = findCandidates(ctx, devices, count);
    const unsigned found = static_cast<unsigned>(list.size());
    *outCount = found;
    // What fits is handed back; a count above the room says how much room there must be.
    for (unsigned k = 0; k < found && k < capacity; ++k) {
      if (list[k].ownerSerial != CT_AdapterSerial(ctx)) {
        // The cluster partner's container: this adapter's ids of that number name another one.
        out[k] = {list[k].containerNumber, list[k].uniqueId, list[k].ownerSerial};
        continue;
      }
      CT_GetStandardID(ctx, &out[k], list[k].containerNumber);
      if (out[k].uniqueId == 0) out[k].uniqueId = list[k].uniqueId;
    }
    return found > capacity ? KOR_STS_BUFFER_TOO_SMALL : KOR_STATUS_SUCCESS;
  });
}

KOR_STATUS KorFindMaxNumberOfPartitionsPerDisk(KOR_HANDLE handle, int* max) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, nullptr, [&](KORAPI_CONTEXT* ctx) {
    if (max == nullptr) return KOR_STS_MISSING_ARGUMENT;
    *max = static_cast<int>(CT_GetMaxNumberOfCtrPartitions(ctx));
    return KOR_STATUS_SUCCESS;
  });
}

KOR_STATUS KorFindNumberOfCtrPartitionsonDisk(KOR_HANDLE handle, const KOR_SCSI_DEVICE* device, int* count) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, "KorFindNumberOfCtrPartitionsonDisk", [&](KORAPI_CONTEXT* ctx) {
    if (device == nullptr || count == nullptr) return KOR_STS_MISSING_ARGUMENT;
    *count = static_cast<int>(CT_GetNumberOfPartitionsAlreadyOnDevice(ctx, device));
    return KOR_STATUS_SUCCESS;
  });
}

KOR_STATUS KorSetSoftErrorState(KOR_HANDLE handle, int state) {
  return korApiFrame(handle, KOR_FRAME_READ_WRITE, nullptr, [&](KORAPI_CONTEXT* ctx) {
    if (!hasSoftErrorFeature(ctx)) return kNoSoftErrorFeature;
    if (state < 0 || state > 2) return kBadSoftErrorState;
    uint8_t request[kSoftErrorRequestSize];
    return softErrorRequest(ctx, kSoftErrorSet, static_cast<uint32_t>(state), 0, request);
  });
}

KOR_STATUS KorShowSoftError(KOR_HANDLE handle, int* state) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, nullptr, [&](KORAPI_CONTEXT* ctx) {
    if (!hasSoftErrorFeature(ctx)) return kNoSoftErrorFeature;
    if (state == nullptr) return KOR_STS_MISSING_ARGUMENT;
    uint8_t request[kSoftErrorRequestSize];
    const KOR_STATUS s = softErrorRequest(ctx, kSoftErrorShow, 0, 0, request);
    if (s == KOR_STATUS_SUCCESS) *state = static_cast<int>(korGetU32(request, kSoftErrorData));
    return s;
  });
}

KOR_STATUS KorShowSoftErrorDisks(KOR_HANDLE handle, KOR_SOFT_ERROR_CALLBACK callback, int context) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, nullptr,
                     [&](KORAPI_CONTEXT* ctx) { return showSoftErrorDisks(ctx, callback, context); });
}

KOR_STATUS KorSnapshot(KOR_HANDLE handle, const tag_KOR_CONTAINER* container, uint32_t /*function*/,
                       void* /*argument*/) {
  return korApiFrame(handle, KOR_FRAME_READ_WRITE, "KorSnapshot", [&](KORAPI_CONTEXT* ctx) {
    if (container == nullptr) return KOR_STS_MISSING_ARGUMENT;
    // The snapshot kind the OS layer does not carry out on this platform: it traces and
    // throws 31, which the frame returns.
    faos_TakeContainerSnapshot(ctx, kSnapshotKindEntryPoint, nullptr, container->containerNumber, 0);
    return KOR_STS_NOT_SUPPORTED_BY_ADAPTER;
  });
}
