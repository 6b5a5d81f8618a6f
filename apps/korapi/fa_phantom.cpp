// Phantom and conflicting containers, and dead partitions, from the partition cache.
#include "apps/korapi/fa_phantom.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "apps/korapi/fa_diskset.h"
#include "apps/korapi/fa_pck.h"
#include "apps/korapi/fa_ppi.h"
#include "apps/korapi/fa_utilities.h"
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

// ---- Phantom container information and container partitions --------------------------------

namespace {

constexpr uint32_t kNoAddress = 0xFF;
constexpr uint32_t kMaxChainDepth = 8;  // containers on containers deeper than this are refused

// A phantom is only ever one of the four disk-based kinds; anything else has no API type.
uint32_t phantomApiType(uint32_t firmwareType) {
  return firmwareType >= 1 && firmwareType <= 4 ? CT_GetKorCtrType(firmwareType) : 22;
}

// How the element names the container: 0 first level, 1 second level, 2 a byte reference;
// -1 when it does not.
int namingLevel(const Element& e, unsigned container) {
  if (validType(u32(e, kParFirstType)) && firstNumber(e) == container) return 0;
  if (validType(u32(e, kParSecondType)) && secondValid(e) && secondNumber(e) == container) return 1;
  const uint8_t a = u8(e, kParPairA), b = u8(e, kParPairB);
  if ((a != 0 || b != 0) && (a == container || b == container)) return 2;
  if (u8(e, kParThirdRef) != u8(e, kParByte91) && u8(e, kParThirdRef) == container) return 2;
  return -1;
}


}  // namespace

KOR_STATUS CT_GetPhantomContainer2(KORAPI_CONTEXT* ctx, unsigned container, KOR_CONTAINER_INFO_EXTND* info,
                                   unsigned size) {
  if (info == nullptr || size < kCiMinExtendedRecord) return KOR_STS_BUFFER_TOO_SMALL;
  // Most numbers a walk asks about name no partition at all: the whole cache is copied only
  // when one does.
  const bool named = CT_FindCacheElement(ctx, [container](const Element& e) { return namingLevel(e, container) >= 0; },
                                         nullptr) != 0;
  const std::vector<Element> list = named ? cacheCopy(ctx) : std::vector<Element>();
  // Filled in a full record of our own; the caller gets what fits.
  std::unique_ptr<uint8_t[]> rec(new uint8_t[kCiExtendedSize]);
  std::memset(rec.get(), 0, kCiExtendedSize);
  tag_KOR_CONTAINER id = {};
  CT_GetStandardID(ctx, &id, container);
  korPutU32(rec.get(), kCiContainer, id.containerNumber);
  korPutU32(rec.get(), kCiContainer + 4, id.uniqueId);
  korPutU32(rec.get(), kCiContainer + 8, id.adapterIdentifier);
  const uint32_t serial = CT_AdapterSerial(ctx);
  const size_t room = std::min<size_t>(kCiMaxMembers, size > kCiMembers ? (size - kCiMembers) / kCtrMemberSize : 0);
  uint32_t count = 0;
  bool found = false;
  for (const Element& e : list) {
    if (e.origin != -1) {
      // A cluster partner's element belongs here only when its disk set's owner is this adapter.
      const uint64_t owner = DS_InfoOwner(e.diskSetInfo);
      if (owner == 0 || KorGetSerialFromDSOwner(static_cast<uint32_t>(owner)) != serial) continue;
    }
    if (freeSpace(e) || CT_IsConflictingPartitionIn(list.data(), static_cast<unsigned>(list.size()), &e) != 0) continue;
    const bool offDisk = u32(e, kParStart) == 0 && u32(e, kParFirstType) == kPassThroughType;
    if (u32(e, kParDisk) == kNoDisk && !offDisk && e.state != KOR_PCE_ON_DISK_ONLY) continue;
    const int level = namingLevel(e, container);
    if (level < 0) continue;
    if (!found) {
      found = true;
      UtilPrintDebugFormatted("FOUND CONTAINER\n");
      unsigned uid = 0;
      if (level <= 1) {
        if (CT_GetContainerUIDFromPartition(ctx, &e.partition, &uid, static_cast<unsigned>(level)) == KOR_STATUS_SUCCESS)
          korPutU32(rec.get(), kCiContainer + 4, uid);
      } else if (CT_FindUidForCtrWithPartition(ctx, container, &e.partition, &uid, 1) == KOR_STATUS_SUCCESS) {
        korPutU32(rec.get(), kCiContainer + 4, uid);
      }
      UtilPrintDebugFormatted("uid: %x\n", korGetU32(rec.get(), kCiContainer + 4));
      std::memcpy(rec.get() + kCiDiskSetInfo, e.diskSetInfo.bytes, sizeof e.diskSetInfo.bytes);
      const uint32_t firmwareType = level == 1 ? u32(e, kParSecondType) : u32(e, kParFirstType);
      korPutU32(rec.get(), kCiType, phantomApiType(firmwareType));
      korPutU32(rec.get(), kCiFirmwareType, firmwareType);
      korPutU32(rec.get(), kCiUsage, 3);
      // The containers above and below it.
      tag_KOR_CONTAINER other = {};
      if (level == 0 && secondValid(e) && validType(u32(e, kParSecondType))) {
        CT_GetStandardID(ctx, &other, secondNumber(e));
        korPutU32(rec.get(), kCiParent, other.containerNumber);
        korPutU32(rec.get(), kCiParent + 4, other.uniqueId);
        korPutU32(rec.get(), kCiParent + 8, other.adapterIdentifier);
      } else if (level == 1) {
        CT_GetStandardID(ctx, &other, firstNumber(e));
        korPutU32(rec.get(), kCiChild, other.containerNumber);
        korPutU32(rec.get(), kCiChild + 4, other.uniqueId);
        korPutU32(rec.get(), kCiChild + 8, other.adapterIdentifier);
      }
    }
    if (count >= room) continue;  // no member beyond the caller's record
    uint8_t* entry = rec.get() + kCiMembers + static_cast<size_t>(count) * kCtrMemberSize;
    const uint32_t disk = u32(e, kParDisk);
    UtilPrintDebugFormatted("CT_GetPhantomContainer2: init BTL to 0xff\n");
    entry[kCtrMemberBus] = entry[kCtrMemberTarget] = entry[kCtrMemberLun] = kNoAddress;
    if (disk != kNoDisk && disk < kKorNoDevice) {
      entry[kCtrMemberBus] = static_cast<uint8_t>(KorApiGetBusFromDeviceHandle(static_cast<int>(disk)));
      entry[kCtrMemberTarget] = static_cast<uint8_t>(KorApiGetTargetFromDeviceHandle(static_cast<int>(disk)));
      entry[kCtrMemberLun] = static_cast<uint8_t>(KorApiGetLunFromDeviceHandle(static_cast<int>(disk)));
    }
    if (disk == kNoDisk || CT_IsDiskMissing(ctx, disk) != 0) {
      UtilPrintDebugFormatted("CT_GetPhantomContainer2: Missing Drive %hhd:%hhd:%hhd\n", entry[kCtrMemberBus],
                              entry[kCtrMemberTarget], entry[kCtrMemberLun]);
      entry[kCtrMemberBus] = entry[kCtrMemberTarget] = entry[kCtrMemberLun] = kNoAddress;
    }
    korPutU32(entry, kCtrMemberAdapter, serial);
    UtilPrintDebugFormatted("devCookie: %x\n", disk);
    korPutU64(entry, kCtrMemberStart, static_cast<uint64_t>(u32(e, kParStart)) * kSectorBytes);
    korPutU64(entry, kCtrMemberLength, static_cast<uint64_t>(u32(e, kParLength)) * kSectorBytes);
    ++count;
  }
  if (!found) return KOR_STS_NO_SUCH_CONTAINER;
  korPutU32(rec.get(), kCiMemberCount, count);
  korPutU32(rec.get(), kCiMembersArePartitions, 1);
  UtilPrintDebugFormatted("count: %d\n", count);
  UtilPrintDebugFormatted("arrayPuidOffset: %d\n", static_cast<int>(kCiMembers));
  UtilPrintDebugFormatted("arrayPuidOffset+count: %d\n", static_cast<int>(kCiMembers + count * kCtrMemberSize));
  UtilPrintDebugFormatted("parPrimaryOffset: %d\n", static_cast<int>(kCiParent));
  UtilPrintDebugFormatted("parSecondaryOffset: %d\n", static_cast<int>(kCiChild));
  UtilPrintDebugFormatted("pCI->numberOfElements: %d\n", count);
  std::memcpy(info->bytes, rec.get(), std::min<size_t>(size, kCiExtendedSize));
  return KOR_STATUS_SUCCESS;
}

KOR_STATUS CT_GetPhantomContainer(KORAPI_CONTEXT* ctx, unsigned container, KOR_CONTAINER_INFO* info, unsigned size) {
  if (info == nullptr || size < kCiMinRecord) return KOR_STS_BUFFER_TOO_SMALL;
  std::unique_ptr<KOR_CONTAINER_INFO_EXTND> ext(new KOR_CONTAINER_INFO_EXTND);
  const KOR_STATUS got = CT_GetPhantomContainer2(ctx, container, ext.get(), sizeof *ext);
  if (got != KOR_STATUS_SUCCESS) return got;
  // The older record carries the same header words, and the members from 476 as far as it reaches.
  const uint32_t members = std::min(korGetU32(ext->bytes, kCiMemberCount), kCiMaxMembers);
  const size_t fits = size > kCiOldMembers ? (size - kCiOldMembers) / kCtrMemberSize : 0;
  const uint32_t kept = static_cast<uint32_t>(std::min<size_t>(members, fits));
  std::memset(info->bytes, 0, std::min<size_t>(size, sizeof info->bytes));
  std::memcpy(info->bytes, ext->bytes, kCiOldMembers);
  korPutU32(info->bytes, kCiMemberCount, kept);
  std::memcpy(info->bytes + kCiOldMembers, ext->bytes + kCiMembers, static_cast<size_t>(kept) * kCtrMemberSize);
  return KOR_STATUS_SUCCESS;
}

KOR_STATUS CT_GetPartitionForContainer(KORAPI_CONTEXT* ctx, unsigned container, int inMemoryOnly, Partition* out,
                                       KOR_THROW_MODE mode) {
  KOR_STATUS result = KOR_STATUS_SUCCESS;
  unsigned current = container;
  for (uint32_t depth = 0;; ++depth) {
    if (depth > kMaxChainDepth) {
      result = KOR_STS_CONTAINER_ON_CONTAINER;
      break;
    }
    cttype record;
    if (korReadContainer(ctx, current, &record, nullptr) == 0) {
      result = KOR_STS_NO_SUCH_CONTAINER;
      break;
    }
    uint32_t first = 0;
    for (uint32_t k = 0; k < kCtInfoMemberSlots && first == 0; ++k) first = korGetU32(record.bytes, kCtInfoMembers + 4 * k);
    Partition p;
    std::memset(&p, 0, sizeof p);
    if (first == 0 || CT_GetPartitionInMemory(ctx, first, &p) == 0) {
      result = KOR_STS_CONTAINER_NO_PARTITION;
      break;
    }
    if (korGetU32(p.bytes, kParStart) == 0 && korGetU32(p.bytes, kParFirstType) != kPassThroughType) {
      // It lies on another container: follow it down, unless only this level is wanted.
      if (inMemoryOnly != 0) {
        result = KOR_STS_CONTAINER_ON_CONTAINER;
        break;
      }
      current = korGetU32(p.bytes, kParDisk);
      continue;
    }
    if (out != nullptr) *out = p;
    break;
  }
  if (result != KOR_STATUS_SUCCESS && mode == 0) throw result;
  return result;
}

KOR_STATUS CT_GetPartsOfBrokenMirror(KORAPI_CONTEXT* ctx, unsigned container, unsigned* a, unsigned* b) {
  Partition p;
  std::memset(&p, 0, sizeof p);
  CT_GetPartitionForContainer(ctx, container, 1, &p, 0);
  if (korGetU32(p.bytes, kParFirstType) != kFwTypeRaid5) return kStsNotBrokenMirror;
  unsigned first = p.bytes[kParPairA], second = p.bytes[kParPairB];
  if (first == container || second == container) {
    first = p.bytes[kParPairMatchA];
    second = p.bytes[kParPairMatchB];
  }
  if (a != nullptr) *a = first;
  if (b != nullptr) *b = second;
  return KOR_STATUS_SUCCESS;
}

KOR_STATUS CheckMContainerValidity(KOR_HANDLE handle, const tag_KOR_CONTAINER* containers, unsigned count,
                                   uint32_t type) {
  if (containers == nullptr || count == 0) return KOR_STS_MISSING_ARGUMENT;
  std::unique_ptr<KOR_CONTAINER_INFO> info(new KOR_CONTAINER_INFO);
  uint32_t kind = 0;
  for (unsigned i = 0; i < count; ++i) {
    const KOR_STATUS got = KorGetContainerInfo(handle, 0, &containers[i], info.get(), sizeof *info);
    if (got != KOR_STATUS_SUCCESS) return got;
    const uint32_t api = korGetU32(info->bytes, kCiType);
    if (i == 0) kind = api;
    // Members of one secondary container are all of one kind, and never of an unknown one.
    if (api != kind || api == KOR_CT_UNKNOWN_TYPE || api == 0) return KOR_STS_CONTAINER_SOURCES_UNUSABLE;
  }
  (void)type;
  return KOR_STATUS_SUCCESS;
}
