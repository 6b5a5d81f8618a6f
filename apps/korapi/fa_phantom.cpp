// Phantom and conflicting containers, and dead partitions, from the partition cache.
#include "apps/korapi/fa_phantom.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "apps/korapi/faos.h"

namespace {

using Element = KOR_PARTITION_CACHE_ELEMENT;

constexpr uint32_t kCtContainerExists = 153;
constexpr uint32_t kPassThroughType = 8;
constexpr uint32_t kNoDisk = 0xFFFFFFFFu;
constexpr uint32_t kDeadWaitMs = 5000;
constexpr uint64_t kSectorBytes = 512;

uint32_t u32(const Element& e, size_t offset) { return korGetU32(e.partition.bytes, offset); }
uint8_t u8(const Element& e, size_t offset) { return e.partition.bytes[offset]; }
uint32_t firstNumber(const Element& e) { return korGetU16(e.partition.bytes, kParFirstNumber); }
uint32_t secondNumber(const Element& e) { return korGetU16(e.partition.bytes, kParSecondNumber); }
bool secondValid(const Element& e) { return korGetU16(e.partition.bytes, kParSecondValid) != 0; }
bool firstValid(const Element& e) { return korGetU16(e.partition.bytes, kParFirstValid) != 0; }
bool configured(const Element& e) { return (u32(e, kParFlags) & kParFlagConfigured) != 0; }
bool negativeFlags(const Element& e) { return (u32(e, kParFlags) & 0x80000000u) != 0; }
bool validType(uint32_t type) { return type >= 1 && type <= 14; }
bool freeOrRaw(const Element& e) {
  return e.state == KOR_PCE_FREE || e.state == KOR_PCE_RAW || e.state == KOR_PCE_RAW_FREE;
}
bool freeSpace(const Element& e) { return e.state == KOR_PCE_FREE || e.state == KOR_PCE_RAW_FREE; }

// A copy of the (refreshed) cache: the walks below send commands and sleep, which they must
// not do under the cache's mutex.
std::vector<Element> cacheCopy(KORAPI_CONTEXT* ctx) {
  Element* list = nullptr;
  const unsigned count = CT_CopyCache(ctx, &list);
  std::vector<Element> out;
  try {
    out.assign(list, list + count);
  } catch (...) {
    std::free(list);
    throw KOR_STS_OUT_OF_MEMORY;
  }
  std::free(list);
  return out;
}

bool sameSectors(const Element& e, unsigned start, unsigned length) {
  return u32(e, kParStart) == start && u32(e, kParLength) == length;
}

}  // namespace

int DoPartitionContainerNumbersMatch(const KOR_PARTITION_CACHE_ELEMENT* a, const KOR_PARTITION_CACHE_ELEMENT* b) {
  auto numbers = [](const Element& e, int64_t out[2]) {
    out[0] = validType(u32(e, kParFirstType)) ? static_cast<int64_t>(firstNumber(e)) : -1;
    out[1] = validType(u32(e, kParSecondType)) ? static_cast<int64_t>(secondNumber(e)) : -1;
  };
  int64_t na[2], nb[2];
  numbers(*a, na);
  numbers(*b, nb);
  for (int64_t x : na)
    for (int64_t y : nb)
      if (x >= 0 && x == y) return 1;
  return 0;
}

int CT_IsConflictingPartitionIn(const KOR_PARTITION_CACHE_ELEMENT* list, unsigned count,
                                const KOR_PARTITION_CACHE_ELEMENT* pce) {
  if (freeOrRaw(*pce) || configured(*pce)) return 0;
  for (unsigned k = 0; k < count; ++k) {
    const Element& e = list[k];
    if (freeOrRaw(e) || !configured(e)) continue;
    if (firstNumber(e) == firstNumber(*pce) && DoPartitionContainerNumbersMatch(&e, pce) != 0) return 1;
  }
  return 0;
}

int CT_IsConflictingPartition(KORAPI_CONTEXT* ctx, const KOR_PARTITION_CACHE_ELEMENT* pce) {
  if (pce == nullptr) return 0;
  const std::vector<Element> list = cacheCopy(ctx);
  return CT_IsConflictingPartitionIn(list.data(), static_cast<unsigned>(list.size()), pce);
}

int CT_PhantomOrRealExists(KORAPI_CONTEXT* ctx, unsigned container, int onDiskOnly) {
  unsigned p1 = container;
  CT_SendReceiveFIB(ctx, kCtContainerExists, &p1, nullptr, nullptr, nullptr, 0, nullptr, 0, 1);
  if (p1 != 0) return 1;
  for (const Element& e : cacheCopy(ctx)) {
    if (freeSpace(e)) continue;
    if (u32(e, kParStart) == 0 && u32(e, kParFirstType) != kPassThroughType) continue;
    if (onDiskOnly != 0 && u32(e, kParDisk) == kNoDisk) continue;
    const bool pairUsed = u8(e, kParPairA) != 0 || u8(e, kParPairB) != 0;
    if ((firstNumber(e) == container && firstValid(e)) || (secondValid(e) && secondNumber(e) == container) ||
        (pairUsed && (u8(e, kParPairA) == container || u8(e, kParPairB) == container)))
      return 1;
  }
  return 0;
}

KOR_STATUS CT_FindUidForCtrWithPartition(KORAPI_CONTEXT* ctx, unsigned container, const Partition* p,
                                         unsigned* uid, int byAge) {
  *uid = 0;
  const std::vector<Element> list = cacheCopy(ctx);
  const uint32_t owner = korGetU32(p->bytes, kParOwnerSerial);
  const uint32_t identity = korGetU32(p->bytes, kParIdentity);
  const uint32_t age = korGetU32(p->bytes, kParConfigAge);
  auto written = [&](const Element& e, bool withAge) {
    if (u32(e, kParOwnerSerial) != owner || u32(e, kParIdentity) != identity) return false;
    if (withAge) return u32(e, kParConfigAge) == age;
    return u8(e, kParPairA) == p->bytes[kParPairA] && u8(e, kParPairB) == p->bytes[kParPairB];
  };
  auto pass = [&](int which, const Element& e) {
    switch (which) {
      case 0:
        return firstNumber(e) == container;
      case 1:
        return secondValid(e) && secondNumber(e) == container;
      case 2: {
        const uint8_t a = u8(e, kParPairA), b = u8(e, kParPairB);
        if (a == b) return false;
        auto partnerNames = [&](uint8_t partner) { return partner == firstNumber(e) || partner == secondNumber(e); };
        return (a == container && partnerNames(u8(e, kParPairMatchA))) ||
               (b == container && partnerNames(u8(e, kParPairMatchB)));
      }
      default:
        return u8(e, kParThirdRef) != u8(e, kParByte91) && u8(e, kParThirdRef) == container;
    }
  };
  const unsigned levels[4] = {0, 1, 2, 2};
  for (int attempt = byAge != 0 ? 0 : 1; attempt < 2; ++attempt) {
    const bool withAge = attempt == 0;
    for (int which = 0; which < 4; ++which) {
      for (const Element& e : list) {
        if (!written(e, withAge) || !pass(which, e)) continue;
        unsigned found = 0;
        const KOR_STATUS got = CT_GetContainerUIDFromPartition(ctx, &e.partition, &found, levels[which]);
        if (got == KOR_STATUS_SUCCESS) *uid = found;
        return got;
      }
    }
  }
  return KOR_STS_NOT_FOUND;
}

// ---- Dead partitions --------------------------------------------------------------------------

KOR_STATUS CT_SetDeadPartitions(KORAPI_CONTEXT* ctx, unsigned device) {
  const std::vector<Element> list = cacheCopy(ctx);
  bool refused = false;
  bool sent = false;
  for (const Element& e : list) {
    if (u32(e, kParDisk) != device || e.state != KOR_PCE_IN_MEMORY_AND_DISK) continue;
    if (negativeFlags(e)) {
      refused = true;
      continue;
    }
    sent = true;
    CT_SetDead(ctx, firstNumber(e), u32(e, kParDeadId));
  }
  if (sent) CT_InvalidateCache(ctx);
  faos_Sleep(kDeadWaitMs);
  return refused ? KOR_STS_PARTITION_NOT_DEADABLE : KOR_STATUS_SUCCESS;
}

KOR_STATUS CT_SetDeadPartition(KORAPI_CONTEXT* ctx, unsigned device, unsigned start, unsigned length) {
  std::vector<Element> targets;
  for (const Element& e : cacheCopy(ctx)) {
    if (u32(e, kParDisk) != device || e.state != KOR_PCE_IN_MEMORY_AND_DISK || !sameSectors(e, start, length)) continue;
    if (negativeFlags(e)) return KOR_STS_PARTITION_NOT_DEADABLE;
    targets.push_back(e);
  }
  if (targets.empty()) return KOR_STS_PARTITION_NOT_FOUND;
  for (const Element& e : targets) CT_SetDead(ctx, firstNumber(e), u32(e, kParDeadId));
  CT_InvalidateCache(ctx);
  faos_Sleep(kDeadWaitMs);
  return KOR_STATUS_SUCCESS;
}

namespace {

// The dead partitions of the device that a removal may take away; everything is checked before
// the first entry is zeroed, since zeroing cannot be undone.
KOR_STATUS zeroDead(KORAPI_CONTEXT* ctx, unsigned device, bool (*selected)(const Element&, const void*),
                    const void* filter, bool noneIsError) {
  std::vector<uint32_t> numbers;
  bool refused = false;
  bool any = false;
  for (const Element& e : cacheCopy(ctx)) {
    if (u32(e, kParDisk) != device) continue;
    const bool dead = e.state == KOR_PCE_IN_MEMORY_AND_DISK && !configured(e);
    if (!(dead || e.state == KOR_PCE_RAW) || !selected(e, filter)) continue;
    any = true;
    if (e.state == KOR_PCE_RAW) return KOR_STS_PARTITION_NO_TABLE;
    if (negativeFlags(e)) {
      refused = true;
      continue;
    }
    numbers.push_back(u32(e, kParNumber));
  }
  if (!any && noneIsError) return KOR_STS_PARTITION_NOT_FOUND;
  if (noneIsError && refused) return KOR_STS_PARTITION_NOT_DEADABLE;
  for (uint32_t number : numbers) CT_PartitionEntryZero(ctx, number);
  CT_ReConfig(ctx, 0);
  CT_InvalidateCache(ctx);
  return refused ? KOR_STS_PARTITION_NOT_DEADABLE : KOR_STATUS_SUCCESS;
}

struct SectorSpan {
  unsigned start;
  unsigned length;
};

}  // namespace

KOR_STATUS CT_RemoveDeadPartitions(KORAPI_CONTEXT* ctx, unsigned device, const KorDeadPartitionFilter* only) {
  auto selected = [](const Element& e, const void* filter) {
    if (filter == nullptr) return true;
    const KorDeadPartitionFilter& f = *static_cast<const KorDeadPartitionFilter*>(filter);
    // In bytes and in 64 bits: a product in 32 bits would wrap and pick another entry.
    return static_cast<uint64_t>(u32(e, kParStart)) * kSectorBytes == f.startBytes &&
           static_cast<uint64_t>(u32(e, kParLength)) * kSectorBytes == f.lengthBytes;
  };
  return zeroDead(ctx, device, selected, only, false);
}

KOR_STATUS CT_ClearDeadPartition(KORAPI_CONTEXT* ctx, unsigned device, unsigned start, unsigned length) {
  const SectorSpan span{start, length};
  auto selected = [](const Element& e, const void* filter) {
    const SectorSpan& s = *static_cast<const SectorSpan*>(filter);
    return sameSectors(e, s.start, s.length);
  };
  return zeroDead(ctx, device, selected, &span, true);
}
