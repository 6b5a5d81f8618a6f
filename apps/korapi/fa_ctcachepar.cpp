// Container cache parameters and statistics.
#include "apps/korapi/fa_ctcachepar.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "apps/korapi/fa_aif.h"
#include "apps/korapi/fa_filesys.h"
#include "apps/korapi/fa_phantom.h"
#include "apps/korapi/fa_pck.h"
#include "apps/korapi/fa_readonly.h"
#include "apps/korapi/faos.h"

// Reads and sets a controller's container cache settings, reports cache statistics, and tosses or
// flushes cached buffers. Exported routines run inside korApiFrame, so helpers may throw a
// KOR_STATUS anywhere below it and the frame turns it into the return value. Routines that name a
// container go through partnerOrLocal, which either does the work here or repeats the same call on
// the cluster partner. Statistics and global limits come from CacheStats, a fresh snapshot of one
// controller reply, while per-container settings are read from a member partition's table entry.
// Nothing is cached between calls.
int NetworkContainerGetCacheParams(...);

namespace {

constexpr KOR_STATUS kStsCacheTossFailed = static_cast<KOR_STATUS>(328);
constexpr KOR_STATUS kStsFirstSizeTooLarge = static_cast<KOR_STATUS>(332);
constexpr KOR_STATUS kStsSecondSizeTooLarge = static_cast<KOR_STATUS>(333);
constexpr KOR_STATUS kStsCacheSizeTooSmall = static_cast<KOR_STATUS>(340);
constexpr KOR_STATUS kStsContainerAbove23 = static_cast<KOR_STATUS>(401);
constexpr uint32_t kCtTossCache = 132;
constexpr uint32_t kCtContainerExists = 153;
constexpr uint32_t kCtSuccess = 218;
// Link to another container inside the information record. Read-only snapshots and kFwTypeAny
// containers both store theirs at this offset.
constexpr size_t kCtInfoSnapReadOnly = 552;

uint32_t generalWord(const KORAPI_CONTEXT* ctx, size_t offset) { return korGetU32(ctx->generalInfo.bytes, offset); }

// The controller's statistics for `slots` container slots. The slot count comes from the
// controller: a buffer it would make larger than any reply can be is refused.
class CacheStats {
 public:
  // The constructor either leaves a fully read reply or throws a status, so no caller ever sees a
  // half-filled object. It must therefore run where a thrown KOR_STATUS is caught, as it is inside
  // korApiFrame.
  CacheStats(KORAPI_CONTEXT* ctx, uint64_t slots) {
    // The 64-bit slot count keeps the product from wrapping, so a huge 32-bit count is caught by
    // the limit below instead of turning into a small length. The later cast to unsigned relies on
    // that same limit.
    const uint64_t length = slots * kCacheReplySlotSize + kCacheReplyExtra;
    if (length > kCtMaxMultiPacketTotal) throw KOR_STS_CT_COUNT_TOO_LARGE;
    try {
      bytes_.assign(static_cast<size_t>(length), 0);
    } catch (const std::bad_alloc&) {
      throw KOR_STS_OUT_OF_MEMORY;
    }
    slots_ = slots;
    const KOR_STATUS read = CT_GetGlobalCacheStats(ctx, 0, static_cast<unsigned>(length),
                                                   reinterpret_cast<GlobalCacheStats*>(bytes_.data()));
    if (read != KOR_STATUS_SUCCESS) throw read;
  }
  uint32_t word(size_t offset) const { return korGetU32(bytes_.data(), offset); }
  // The count the buffer was sized for, not a number read from the reply; it is the bound for
  // slot().
  uint64_t slots() const { return slots_; }
  // The per-container record of slot `i` (below slots()).
  const uint8_t* slot(uint64_t i) const {
    return bytes_.data() + kCacheReplySlotsOffset + static_cast<size_t>(i) * kCacheReplySlotSize;
  }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t slots_ = 0;
};

// The container-slot count of the general information.
uint64_t slotCount(const KORAPI_CONTEXT* ctx) { return generalWord(ctx, kCacheInfoSlotCount); }

// CONTAINER_EXISTS whose failure is a failure, never "no such container".
bool containerExists(KORAPI_CONTEXT* ctx, unsigned container) {
  // The same word carries the container number out and the controller's answer back, so the number
  // is gone after the call.
  unsigned p1 = container;
  CT_SendReceiveFIB(ctx, kCtContainerExists, &p1, nullptr, nullptr, nullptr, 0, nullptr, 0, 1);
  return p1 != 0;
}

struct ContainerRecord {
  cttype info;
  unsigned type = 0;
};

// The container's information; false when the controller knows no such container.
bool readContainer(KORAPI_CONTEXT* ctx, unsigned container, ContainerRecord* record) {
  // Cleared first so that fields the query does not fill read as 0, which the code below takes as
  // "no member" or "no type".
  std::memset(&record->info, 0, sizeof record->info);
  record->type = 0;
  return CT_GetContainer(ctx, container, &record->info, &record->type) != 0;
}

// The first member partition of a container read with readContainer; false when it has none.
bool firstMemberPartition(KORAPI_CONTEXT* ctx, const ContainerRecord& record, Partition* out) {
  // The member count only tells whether there are members at all. The loop scans every slot and
  // takes the first nonzero partition number, so with slots 0, 0, 7 the result is partition 7 even
  // when the count is 1. Number 0 stands for an empty slot.
  const uint32_t members = std::min<uint32_t>(korGetU32(record.info.bytes, kCtInfoMemberCount), kCtInfoMemberSlots);
  uint32_t number = 0;
  for (uint32_t k = 0; k < kCtInfoMemberSlots && number == 0 && members != 0; ++k)
    number = korGetU32(record.info.bytes, kCtInfoMembers + 4 * k);
  if (number == 0) return false;
  // The whole in-memory table: a shorter read is more than the buffer the reply must fit.
  if (number >= CT_ReadPartitionTableEntry(ctx, number, out)) throw KOR_STS_CONTAINER_NO_PARTITION;
  return true;
}

// The firmware type of a container: the one the container query hands back, else the type its
// first member partition was written with.
unsigned containerType(const ContainerRecord& record, const Partition* first) {
  // Both sources may be missing: with a type of 0 and no first member the result is 0, and the
  // caller's switch decides what that means.
  if (record.type != 0) return record.type;
  return first != nullptr ? korGetU32(first->bytes, kParFirstType) : 0;
}

// Reads the settings partition of the container a snapshot points to. It goes one link only and
// does not look at that container's type. A missing container or one without members is thrown as
// a status, since the caller has nothing to fall back on.
void settingsOfContainer(KORAPI_CONTEXT* ctx, unsigned container, Partition* out) {
  ContainerRecord record;
  if (!readContainer(ctx, container, &record)) throw KOR_STS_NO_SUCH_CONTAINER;
  if (!firstMemberPartition(ctx, record, out)) throw KOR_STS_CONTAINER_NO_PARTITION;
}

// Finds the partition entry that holds a container's cache bytes. Volumes, mirrors, stripes and
// RAID-5 sets use their own first member, snapshots use the first member of the container they
// link to, and kFwTypeAny starts over with its linked container. Paths that return without
// reaching the end leave params untouched, so the caller must have zeroed it beforehand.
KOR_STATUS getCacheParams(KORAPI_CONTEXT* ctx, unsigned container, tag_KOR_CONTAINER_PARAMS* params, uint32_t depth) {
  if (depth > kPckMaxContainerDepth) return KOR_STS_CONTAINER_ON_CONTAINER;  // a cycle in the controller's links
  ContainerRecord record;
  if (!readContainer(ctx, container, &record)) {
    // A phantom, known only from its partitions on disks, has no cache settings: 1 with both
    // words 0. Else the container is missing (11).
    std::unique_ptr<KOR_CONTAINER_INFO> phantom(new (std::nothrow) KOR_CONTAINER_INFO);
    if (!phantom) return KOR_STS_OUT_OF_MEMORY;
    return CT_GetPhantomContainer(ctx, container, phantom.get(), sizeof *phantom);
  }
  Partition first;
  // A missing member is not yet an error here, because snapshots and kFwTypeAny take their
  // settings from elsewhere; only the four plain types insist on one.
  const bool hasMember = firstMemberPartition(ctx, record, &first);
  Partition settings;
  switch (containerType(record, hasMember ? &first : nullptr)) {
    case kFwTypeVolume:
    case kFwTypeMirror:
    case kFwTypeStripe:
    case kFwTypeRaid5:
      if (!hasMember) return KOR_STS_CONTAINER_NO_PARTITION;
      settings = first;
      break;
    case kFwTypeSnapshotRW:
      settingsOfContainer(ctx, korGetU32(record.info.bytes, kCtInfoSnapReadWrite), &settings);
      break;
    case kFwTypeSnapshotRO:
      settingsOfContainer(ctx, korGetU32(record.info.bytes, kCtInfoSnapReadOnly), &settings);
      break;
    case kFwTypeAny:
      // The depth grows by one per link, and this is the only recursion, so the check at the top
      // bounds the whole walk.
      return getCacheParams(ctx, korGetU32(record.info.bytes, kCtInfoSnapReadOnly), params, depth + 1);
    default:
      return KOR_STATUS_SUCCESS;  // no cache settings of its own
  }
  params->readCache = settings.bytes[kParReadCache];
  params->writeCache = settings.bytes[kParWriteCache];
  return KOR_STATUS_SUCCESS;
}

// The cache-state code of a container's statistics entry.
uint32_t cacheStateCode(KORAPI_CONTEXT* ctx, unsigned container, uint32_t writeSetting, uint32_t nvramState) {
  // Code 11 is returned before any disk-set query when the adapter's options lack write-cache
  // states. Otherwise a disk-set word of 1 gives 7, codes 1 to 5 mean the write cache counts as
  // on, and 6, 8, 9 and 10 mean it counts as off.
  if ((generalWord(ctx, kCacheInfoOptions) & kCacheOptionWriteCacheStates) == 0) return 11;
  KOR_DISK_SET_INFO diskSet;
  CT_GetCtrDiskSetInfo(ctx, container, &diskSet);
  if (korGetU32(diskSet.bytes, 88) == 1) return 7;
  // Bit 1 of the setting turns the cache on whatever the NVRAM state; bit 0 does so only in state
  // 3. Setting 1 in state 3 gives code 1, setting 1 in state 2 counts as off and gives 8, and
  // setting 2 in state 2 gives code 2.
  const bool writeCacheOn = (writeSetting & 2u) != 0 || ((writeSetting & 1u) != 0 && nvramState == 3);
  if (writeCacheOn) {
    switch (nvramState) {
      case 3:
        return 1;
      case 1:
        return 3;
      case 2:
        return 2;
      case 0:
        return 4;
      default:
        return 5;
    }
  }
  switch (nvramState) {
    case 1:
      return 9;
    case 0:
      return 10;
    case 2:
      return 8;
    default:
      return 6;
  }
}

// Builds the whole answer in a local record and copies it out at the end. A null container asks
// for the header alone; otherwise one entry is added. Calling with *size 0 and a null buffer is
// the way to ask for the needed size: it returns KOR_STS_BUFFER_TOO_SMALL with *size set.
KOR_STATUS statsBody(KORAPI_CONTEXT* ctx, const tag_KOR_CONTAINER* container, unsigned* size, uint8_t* out) {
  if (size == nullptr || (out == nullptr && *size != 0)) return KOR_STS_MISSING_ARGUMENT;
  // One slot more than the general information counts, so a container number equal to that count
  // is still accepted: with a count of 24, numbers 0 to 24 pass and 25 is refused.
  const uint64_t slots = slotCount(ctx) + 1;
  KOR_NVRAM_INFO nvram;
  std::memset(&nvram, 0, sizeof nvram);
  const KOR_STATUS nvramRead = KorNvram(ctx->handle, KOR_NVO_GET_STATUS, &nvram);
  if (nvramRead != KOR_STATUS_SUCCESS) return nvramRead;
  const CacheStats stats(ctx, slots);

  uint8_t record[kCacheStatsSizeOneEntry] = {};
  // Byte offsets in the controller's reply, listed in the order the caller's header wants them.
  // Output word 1, at byte 4, comes from reply byte 24, and output word 2, at byte 8, from reply
  // byte 8. The order is part of the caller's layout.
  static constexpr size_t kHeaderFrom[kCacheStatsHeaderWords] = {4,  24, 8,  28, 12, 16, 20, 32, 36,
                                                                 40, 44, 48, 52, 56, 60, 64, 68, 72};
  for (size_t k = 0; k < kCacheStatsHeaderWords; ++k) korPutU32(record, 4 * k, stats.word(kHeaderFrom[k]));
  uint32_t needed = kCacheStatsSizeNoEntry;
  if (container != nullptr) {
    const unsigned number = container->containerNumber;
    // Only slots the reply holds can be read.
    if (number >= stats.slots()) return KOR_STS_CONTAINER_OUT_OF_RANGE;
    const uint8_t* slot = stats.slot(number);
    korPutU32(record, kCacheStatsCountOffset, 1);
    uint8_t* entry = record + kCacheStatsEntryOffset;
    korPutU32(entry, kCacheStatsEntryContainer, number);
    // The slot's first 19 words (76 bytes) go over unchanged; the word at byte 12 is also the
    // write setting used for the state code.
    std::memcpy(entry + kCacheStatsEntryWords, slot, 19 * 4);
    // The code is told by the NVRAM record's second word.
    korPutU32(entry, kCacheStatsEntryState, cacheStateCode(ctx, number, korGetU32(slot, 12), nvram.batteryState));
    needed = kCacheStatsSizeOneEntry;
  }
  if (*size < needed) {
    // A short buffer still gets as much of the record as fits, and *size is read for this copy
    // before it is overwritten with the needed size. On success *size is left as the caller passed
    // it.
    if (*size != 0) std::memcpy(out, record, *size);
    *size = needed;
    return KOR_STS_BUFFER_TOO_SMALL;
  }
  std::memcpy(out, record, needed);
  return KOR_STATUS_SUCCESS;
}

// Runs `local` in the frame of `kind`, unless the container belongs to the cluster partner: then
// `forward(partner)` runs once this adapter's frame has let go of its mutex (never one adapter's
// mutex inside the other's), and a table naming this adapter itself is not followed.
template <typename Local, typename Forward>
KOR_STATUS partnerOrLocal(KOR_HANDLE handle, KorFrameKind kind, const tag_KOR_CONTAINER* container, Local&& local,
                          Forward&& forward) {
  // Written inside the frame and read after it. If the frame's checks fail it stays 0, so the
  // frame's status is returned and nothing is forwarded.
  KOR_HANDLE partner = 0;
  const KOR_STATUS framed = korApiFrame(handle, kind, nullptr, [&](KORAPI_CONTEXT* ctx) {
    const KOR_HANDLE relevant = CTR_GET_RELEVANT_HANDLE(ctx, container);
    if (relevant != 0 && relevant != handle) {
      partner = relevant;
      // Only ends the frame early; this status is dropped because partner is now set and the
      // forwarded call supplies the result.
      return KOR_STATUS_SUCCESS;
    }
    return local(ctx);
  });
  return partner != 0 ? forward(partner) : framed;
}

}  // namespace

// Looks for slots that still show use although the controller knows no container of that number.
// *found becomes 1 at the first such slot and stays so even if a later release fails. With release
// 0 the scan changes nothing on the controller.
KOR_STATUS CTCACHE_FindOrphanBuffers(KORAPI_CONTEXT* ctx, int release, int* found) {
  *found = 0;
  const CacheStats stats(ctx, slotCount(ctx));
  for (uint64_t i = 0; i < stats.slots(); ++i) {
    // A slot whose first word is 0 is passed over, which also saves a controller round trip for
    // it.
    if (korGetU32(stats.slot(i), 0) == 0) continue;
    const unsigned number = static_cast<unsigned>(i);
    if (containerExists(ctx, number)) continue;
    *found = 1;
    if (release == 0) continue;
    tag_KOR_CONTAINER id;
    CT_GetStandardID(ctx, &id, number);
    // Enters the exported routine's own frame while the caller's is still open. That works because
    // the connection's mutex is recursive for the owning thread. The first failed release ends the
    // scan.
    const KOR_STATUS released = KorReleaseContainerCache(ctx->handle, &id, nullptr);
    if (released != KOR_STATUS_SUCCESS) return released;
  }
  return KOR_STATUS_SUCCESS;
}

extern "C" {

// Checks both sizes against limits read from the controller in the same call, so nothing is sent
// unless both fit. The first size is judged before the second, and limits themselves are allowed
// values.
KOR_STATUS KorContainerSetGlobalCacheParams(KOR_HANDLE handle, const KOR_GLOBAL_CACHE_PARAMS* params) {
  return korApiFrame(handle, KOR_FRAME_READ_WRITE, nullptr, [&](KORAPI_CONTEXT* ctx) {
    if (params == nullptr) return KOR_STS_MISSING_ARGUMENT;
    const CacheStats stats(ctx, slotCount(ctx));
    // Compared as signed numbers, so a size of 0x80000000 or more counts as negative instead of as
    // very large.
    const int32_t first = static_cast<int32_t>(params->firstSize);
    const int32_t second = static_cast<int32_t>(params->secondSize);
    if (first < static_cast<int32_t>(stats.word(12))) return kStsCacheSizeTooSmall;
    if (first > static_cast<int32_t>(stats.word(4))) return kStsFirstSizeTooLarge;
    if (second < static_cast<int32_t>(stats.word(16))) return kStsCacheSizeTooSmall;
    if (second > static_cast<int32_t>(stats.word(24))) return kStsSecondSizeTooLarge;
    const KOR_STATUS set = CT_CacheSize(ctx, params->firstSize, params->secondSize);
    if (set != KOR_STATUS_SUCCESS) return set;
    KOR_EVENT_DETAILS details;
    std::memset(&details, 0, sizeof details);
    // Sent only after the controller has accepted the sizes, so clients hear of real changes only.
    AIF_SendEventToAllClients(ctx, kCacheSizeEvent, &details);
    return KOR_STATUS_SUCCESS;
  });
}

KOR_STATUS KorContainerGetGlobalCacheParams(KOR_HANDLE handle, KOR_GLOBAL_CACHE_PARAMS* params) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, nullptr, [&](KORAPI_CONTEXT* ctx) {
    if (params == nullptr) return KOR_STS_MISSING_ARGUMENT;
    const CacheStats stats(ctx, slotCount(ctx));
    // These offsets must agree with the setter's checks: bytes 12 and 4 bound the first size and
    // bytes 16 and 24 the second, while 20 and 32 hold the current sizes.
    params->general = stats.word(76);
    params->firstSize = stats.word(20);
    params->secondSize = stats.word(32);
    params->maxFirst = stats.word(4);
    params->maxSecond = stats.word(24);
    params->minFirst = stats.word(12);
    params->minSecond = stats.word(16);
    return KOR_STATUS_SUCCESS;
  });
}

KOR_STATUS KorContainerSetCacheParams(KOR_HANDLE handle, const tag_KOR_CONTAINER* container,
                                      const tag_KOR_CONTAINER_PARAMS* params) {
  return partnerOrLocal(handle, KOR_FRAME_READ_WRITE, container, [&](KORAPI_CONTEXT* ctx) {
    if (container == nullptr || params == nullptr) return KOR_STS_MISSING_ARGUMENT;
    const unsigned number = container->containerNumber;
    // A container that is not there is missing (11) whatever its number.
    if (!containerExists(ctx, number)) return KOR_STS_NO_SUCH_CONTAINER;
    if (number > kCacheHighestContainer) return kStsContainerAbove23;
    std::unique_ptr<KOR_CONTAINER_INFO> info(new (std::nothrow) KOR_CONTAINER_INFO);
    if (!info) return KOR_STS_OUT_OF_MEMORY;
    std::memset(info->bytes, 0, sizeof info->bytes);
    const KOR_STATUS described = KorGetContainerInfo(ctx->handle, 0, container, info.get(), sizeof *info);
    if (described != KOR_STATUS_SUCCESS) return described;
    // The lock test comes before the command is built, so a locked container's settings are never
    // sent from here.
    if (korGetU32(info->bytes, kCiLocked) != 0) return KOR_STS_CONTAINER_LOCKED;
    CacheSetCommand command;
    std::memset(&command, 0, sizeof command);
    korPutU32(command.bytes, 0, number);
    // The value is passed whole or replaced by 0, depending on its low bits. A readCache of 3 goes
    // out as 3 but 2 becomes 0, since only bit 0 counts. A writeCache of 2 is kept because either
    // of bits 0 and 1 counts, while 4 becomes 0.
    korPutU32(command.bytes, 4, (params->readCache & 1u) != 0 ? params->readCache : 0);
    korPutU32(command.bytes, 8, (params->writeCache & 3u) != 0 ? params->writeCache : 0);
    return CT_UpdateCacheParms(ctx, number, &command);
  }, [&](KOR_HANDLE partner) { return KorContainerSetCacheParams(partner, container, params); });
}

KOR_STATUS KorContainerGetCacheParams(KOR_HANDLE handle, const tag_KOR_CONTAINER* container,
                                      tag_KOR_CONTAINER_PARAMS* params) {
  // Done before the frame so that the caller reads zeros after any failure, and also for
  // containers that succeed without having settings of their own.
  if (params != nullptr) *params = {0, 0};
  return partnerOrLocal(handle, KOR_FRAME_READ_ONLY, container, [&](KORAPI_CONTEXT* ctx) {
    if (container == nullptr || params == nullptr) return KOR_STS_MISSING_ARGUMENT;
    // On a network connection the request is handed on instead of walking the controller's tables
    // here.
    if (ctx->connectionKind == 1)
      return static_cast<KOR_STATUS>(NetworkContainerGetCacheParams(ctx, container, params));
    return getCacheParams(ctx, container->containerNumber, params, 0);
  }, [&](KOR_HANDLE partner) { return KorContainerGetCacheParams(partner, container, params); });
}

KOR_STATUS KorGetContainerCacheStats(KOR_HANDLE handle, const tag_KOR_CONTAINER* container, int flag, unsigned* size,
                                     void* stats) {
  return partnerOrLocal(handle, KOR_FRAME_READ_ONLY, container, [&](KORAPI_CONTEXT* ctx) {
    return statsBody(ctx, container, size, static_cast<uint8_t*>(stats));
  }, [&](KOR_HANDLE partner) { return KorGetContainerCacheStats(partner, container, flag, size, stats); });
}

KOR_STATUS KorReleaseContainerCache(KOR_HANDLE handle, const tag_KOR_CONTAINER* container, unsigned* count) {
  return partnerOrLocal(handle, KOR_FRAME_READ_WRITE, container, [&](KORAPI_CONTEXT* ctx) {
    if (container == nullptr) return KOR_STS_MISSING_ARGUMENT;
    // TOSS_CACHE answers the number of buffers tossed in its second word.
    unsigned p1 = container->containerNumber;
    // The caller's *count goes out as the second word and is replaced by the answer only on
    // success; after a failed toss it keeps its old value. A null count sends 0.
    unsigned p2 = count != nullptr ? *count : 0;
    CT_SendReceiveFIB(ctx, kCtTossCache, &p1, &p2, nullptr, nullptr, 0, nullptr, 0, 1);
    // The first word now holds the controller's result in place of the container number, so it is
    // compared with kCtSuccess.
    if (p1 != kCtSuccess) return kStsCacheTossFailed;
    if (count != nullptr) *count = p2;
    return KOR_STATUS_SUCCESS;
  }, [&](KOR_HANDLE partner) { return KorReleaseContainerCache(partner, container, count); });
}

KOR_STATUS KorFlushContainerCache(KOR_HANDLE handle, const tag_KOR_CONTAINER* container) {
  return partnerOrLocal(handle, KOR_FRAME_READ_WRITE, container, [&](KORAPI_CONTEXT* ctx) {
    if (container == nullptr) return KOR_STS_MISSING_ARGUMENT;
    return CT_FlushCache(ctx, container->containerNumber);
  }, [&](KOR_HANDLE partner) { return KorFlushContainerCache(partner, container); });
}

// The return value mixes an answer with a status: 0 means no orphans, 1 means some were found, and
// any other value is the status of a failure. Because KOR_STATUS_SUCCESS is itself 1, callers must
// not read 1 as plain success.
int KorAreThereOphanRawBuffers(KOR_HANDLE handle, int release) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, nullptr, [&](KORAPI_CONTEXT* ctx) {
    int found = 0;
    const KOR_STATUS searched = CTCACHE_FindOrphanBuffers(ctx, release, &found);
    if (searched != KOR_STATUS_SUCCESS) return searched;
    return static_cast<KOR_STATUS>(found);
  });
}

}  // extern "C"
