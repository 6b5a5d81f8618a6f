// Adapter and container information queries.
#include "apps/korapi/fa_readonly.h"

#include <wchar.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "apps/korapi/fa_diskset.h"
#include "apps/korapi/fa_open.h"
#include "apps/korapi/fa_pck.h"
#include "apps/korapi/fa_phantom.h"
#include "apps/korapi/fa_ppi.h"
#include "apps/korapi/fa_utilities.h"
#include "apps/korapi/faos.h"
#include "apps/korapi/faos_disks.h"

namespace {

// Ends a walk without being an error: mostInfo2 takes it from one adapter and goes on to the next,
// and returns it only when no adapter has a container left.
constexpr KOR_STATUS kNoMoreContainers = static_cast<KOR_STATUS>(462);
// Returned both when the disk's address has no internal number and when no cached partition
// matches the given extent.
constexpr KOR_STATUS kNoSuchPartition = static_cast<KOR_STATUS>(13);
// Stands in the usage word from the start of fillOwnContainer until CT_GetContainerUsage has
// answered.
constexpr uint32_t kUsageNotRead = 3;
constexpr uint64_t kBlockBytes = 512;
constexpr uint32_t kPassThroughKind = 8;
// Controller container counts above this are not believed.
constexpr uint32_t kMaxContainerNumbers = 4096;

// Writes twelve bytes: number, unique id, adapter serial. markPpiMissingMembers reads the id back
// at +4 and addSpecialFile the serial at +8, so the order is fixed.
void putTag(uint8_t* p, size_t offset, const tag_KOR_CONTAINER& tag) {
  korPutU32(p, offset, tag.containerNumber);
  korPutU32(p, offset + 4, tag.uniqueId);
  korPutU32(p, offset + 8, tag.adapterIdentifier);
}
// Copies the text with its terminator, one character at a time through memcpy because a byte
// offset need not be aligned for wchar_t. The length is not checked here; the caller picks a text
// that fits its field.
void putWide(uint8_t* p, size_t offset, const wchar_t* text) {
  for (size_t i = 0;; ++i) {
    std::memcpy(p + offset + i * sizeof(wchar_t), &text[i], sizeof(wchar_t));
    if (text[i] == 0) break;
  }
}

// The record of a handle that names no connection: the library's own data.
void libraryGeneralInfo(KOR_GENERAL_INFO* info) {
  std::memset(info, 0, sizeof *info);
  korPutU32(info->bytes, kGeneralInfoApiVersion, kKorApiVersion);
  korPutU32(info->bytes, kGeneralInfoBuildNumber, kKorApiBuild);
  putWide(info->bytes, kGeneralInfoText, L"No Information");
  korPutU32(info->bytes, kGeneralInfoOemId, static_cast<uint32_t>(faos_GetOEMWithNoContext()));
  korPutU32(info->bytes, kGeneralInfoHostOsType, faos_GetOSType());
}

// A firmware container type that names a container.
bool isContainerType(uint32_t type) { return type >= 1 && type <= 14; }

// The partition's condition for KorGetKorPartitionInfo.
uint32_t partitionTypeOf(const KOR_PARTITION_CACHE_ELEMENT& e) {
  // The broken flag outranks the cache state: an element present in memory and on disk still reads
  // as dead when it is set.
  if ((korGetU32(e.partition.bytes, kParFlags) & kParFlagBroken) != 0) return KOR_PT_DEAD;
  switch (e.state) {
    case KOR_PCE_IN_MEMORY_AND_DISK:
      return KOR_PT_HEALTHY;
    case KOR_PCE_IN_MEMORY:
      return KOR_PT_IN_MEMORY;
    case KOR_PCE_ON_DISK_ONLY:
      return KOR_PT_DISK_ONLY;
    case KOR_PCE_NOT_ON_SLICE:
      return KOR_PT_NOT_ON_SLICE;
    case KOR_PCE_FREE:
    case KOR_PCE_RAW_FREE:
      return KOR_PT_FREE;
    default:
      return KOR_PT_OTHER;
  }
}

// ---- Filling one container's record ---------------------------------------------------------

uint32_t apiTypeOf(uint32_t firmwareType) {
  // Three firmware types get their API number here, and the rest are left to CT_GetKorCtrType.
  // GetExtendedType uses the same mapping for the basic kinds, so a change here shows in both type
  // words of a record.
  switch (firmwareType) {
    case kFwTypeSnapshotRW:
      return 5;
    case kFwTypeSnapshotRO:
      return 6;
    case kFwTypeAny:  // being morphed
      return 16;
    default:
      return CT_GetKorCtrType(firmwareType);
  }
}

// For other kinds the member size word keeps the zero that fillOwnContainer's clearing gave it.
bool hasMemberSize(uint32_t firmwareType) {
  return firmwareType == kFwTypeMirror || firmwareType == kFwTypeStripe || firmwareType == kFwTypeRaid5;
}

// A disk member from a partition of the in-memory table.
void diskMember(KORAPI_CONTEXT* ctx, const Partition& p, uint8_t* entry) {
  // A partition names its slice, the slice gives the internal device number, and
  // SCSI_GetStandardID turns that into the address and adapter serial callers see.
  unsigned device = 0;
  CT_GetSliceInfo(ctx, korGetU32(p.bytes, kParSlice), nullptr, nullptr, nullptr, &device);
  KOR_STORAGE_DEVICE d = {};
  SCSI_GetStandardID(ctx, &d, static_cast<int>(device));
  korPutU32(entry, kCtrMemberKind, d.kind);
  entry[kCtrMemberBus] = d.bus;
  entry[kCtrMemberTarget] = d.target;
  entry[kCtrMemberLun] = d.lun;
  // fillOwnContainer preset the first twelve bytes of the entry to 0xFF, so this byte has to be
  // cleared explicitly.
  entry[7] = 0;
  korPutU32(entry, kCtrMemberAdapter, d.adapterId);
  // Start and length are 32-bit block counts; they are widened before the multiplication, as the
  // byte value can pass 32 bits.
  korPutU64(entry, kCtrMemberStart, static_cast<uint64_t>(korGetU32(p.bytes, kParStart)) * kBlockBytes);
  korPutU64(entry, kCtrMemberLength, static_cast<uint64_t>(korGetU32(p.bytes, kParLength)) * kBlockBytes);
}

// The expected disks the partition table names for a phantom's unique id that are missing:
// their members are reported without an address.
void markPpiMissingMembers(KORAPI_CONTEXT* ctx, uint8_t* rec) {
  const uint32_t uid = korGetU32(rec, kCiContainer + 4);
  // Id 0 cannot select entries, and without a fresh table nothing can be matched. In both cases
  // the phantom's record stays valid with its addresses as they were.
  if (uid == 0 || CT_GetPPITable(ctx) != KOR_STATUS_SUCCESS) return;
  // CT_GetPPITable refuses a table of more than kPpiMaxEntries, so this buffer holds every missing
  // entry and the copy cannot run out of room.
  std::vector<KOR_PPI_ENTRY> missing(kPpiMaxEntries);
  unsigned count = 0;
  CT_GetMissingPPITableEntries(ctx, missing.data(), static_cast<unsigned>(missing.size()), &count);
  bool matched = false;
  const uint32_t members = std::min(korGetU32(rec, kCiMemberCount), kCiMaxMembers);
  for (unsigned i = 0; i < count && i < missing.size(); ++i) {
    const KOR_PPI_ENTRY& e = missing[i];
    if (e.id0 != uid) continue;
    if (!matched) UtilPrintDebugFormatted("KorGetMostContainerInfo2: Found match in PPI Table for uid 0x%08x\n", uid);
    matched = true;
    // Such an entry confirms that the table knows the container but gives no address to compare
    // with the members.
    if (e.deviceHandle == kPpiNoDevice) continue;
    const uint8_t bus = static_cast<uint8_t>(KorApiGetBusFromDeviceHandle(e.deviceHandle));
    const uint8_t target = static_cast<uint8_t>(KorApiGetTargetFromDeviceHandle(e.deviceHandle));
    const uint8_t lun = static_cast<uint8_t>(KorApiGetLunFromDeviceHandle(e.deviceHandle));
    for (uint32_t k = 0; k < members; ++k) {
      uint8_t* entry = rec + kCiMembers + k * kCtrMemberSize;
      // Only the three address bytes are compared. On a match they alone are replaced; the
      // member's start, length and adapter serial stay, and the member is still counted.
      if (entry[kCtrMemberBus] != bus || entry[kCtrMemberTarget] != target || entry[kCtrMemberLun] != lun) continue;
      UtilPrintDebugFormatted("KorGetMostContainerInfo2: Missing Drive %hhd:%hhd:%hhd\n", bus, target, lun);
      entry[kCtrMemberBus] = entry[kCtrMemberTarget] = entry[kCtrMemberLun] = 0xFF;
    }
  }
}

// The container `c` of this adapter into a cleared full-size record: 1, or 11 when neither the
// firmware nor a partition on a disk knows it.
KOR_STATUS fillOwnContainer(KORAPI_CONTEXT* ctx, unsigned c, uint8_t* rec) {
  // Everything is cleared and preset before the first lookup, so fields a later step skips have a
  // defined value whatever the previous use of the buffer left behind.
  std::memset(rec, 0, kCiExtendedSize);
  korPutU32(rec, kCiUsage, kUsageNotRead);
  // The twelve bytes are the ones putTag fills for a container member, and 0xFF marks the slot as
  // unused. The start and length behind them stay zero.
  for (uint32_t k = 0; k < kCiMaxMembers; ++k) std::memset(rec + kCiMembers + k * kCtrMemberSize, 0xFF, 12);
  // Zero would not do as the empty value, because container numbers start at 0 and it would read
  // as a reference to container 0.
  for (uint32_t k = 0; k < kMorphRefCount; ++k) korPutU32(rec, kCiMorphOriginal + 12 * k, kNoMorphRef);
  tag_KOR_CONTAINER id = {};
  CT_GetStandardID(ctx, &id, c);
  // The tag goes in before the container is looked up, so the phantom path starts from a record
  // that already names it.
  putTag(rec, kCiContainer, id);

  cttype record;
  unsigned type = 0;
  if (korReadContainer(ctx, c, &record, &type) == 0) {
    // Known only from partitions on disks: a phantom.
    const KOR_STATUS phantom =
        CT_GetPhantomContainer2(ctx, c, reinterpret_cast<KOR_CONTAINER_INFO_EXTND*>(rec), kCiExtendedSize);
    if (phantom != KOR_STATUS_SUCCESS) return KOR_STS_NO_SUCH_CONTAINER;
    markPpiMissingMembers(ctx, rec);
    return KOR_STATUS_SUCCESS;
  }
  korPutU32(rec, kCiFirmwareType, type);
  const uint32_t flags = korGetU32(record.bytes, kCtInfoFlags);
  // Single bits of the flags word become words of 0 or 1. Flags of 0x90000080 have bits 31, 28 and
  // 7 set, so read-only, locked and dead members all read 1.
  korPutU32(rec, kCiReadOnly, (flags >> 28) & 1u);
  korPutU32(rec, kCiLocked, (flags >> 31) & 1u);
  korPutU32(rec, kCiDeadMembers, (flags >> 7) & 1u);
  korPutU32(rec, kCiSnapshot, type == kFwTypeSnapshotRW || type == kFwTypeSnapshotRO ? 1u : 0u);
  // The containers of a running morph, as this adapter names them.
  const uint32_t morphStatus = korGetU32(record.bytes, kCtInfoMorphStatus);
  korPutU32(rec, kCiMorphStatus, morphStatus);
  // With no morph running the loop ends at once and the references keep the preset "none". A
  // running morph may also leave single references unset, which are skipped one by one.
  for (uint32_t k = 0; k < kMorphRefCount && morphStatus != 0; ++k) {
    const uint32_t number = korGetU32(record.bytes, kCtInfoMorphRefs + 4 * k);
    if (number == kNoMorphRef) continue;
    tag_KOR_CONTAINER ref = {};
    CT_GetStandardID(ctx, &ref, number);
    putTag(rec, kCiMorphOriginal + 12 * k, ref);
  }
  // Blocks to bytes in 64 bits: the product passes 4 GiB.
  korPutU64(rec, kCiSize, korGetU64(record.bytes, kCtInfoBlocks) * kBlockBytes);
  if (hasMemberSize(type)) {
    // One word in the record: a member too large for it reads as the largest value, never wrapped.
    const uint64_t memberBytes = static_cast<uint64_t>(korGetU32(record.bytes, kCtInfoMemberBlocks)) * kBlockBytes;
    // For example 8388608 blocks are 4294967296 bytes, one more than the word can hold, and are
    // stored as 4294967295.
    korPutU32(rec, kCiMemberSize, static_cast<uint32_t>(std::min<uint64_t>(memberBytes, 0xFFFFFFFFu)));
  }

  uint32_t members = 0;
  bool onContainers = false, onDisks = false;
  // Slots and entries are counted separately, so skipped slots leave no gaps: slots holding 5, 0
  // and 9 give two adjacent entries and a member count of 2, provided both partitions can be read.
  for (uint32_t k = 0; k < kCtInfoMemberSlots && members < kCiMaxMembers; ++k) {
    const uint32_t number = korGetU32(record.bytes, kCtInfoMembers + 4 * k);
    if (number == 0) continue;
    Partition p;
    if (CT_GetPartitionInMemory(ctx, number, &p) == 0) continue;
    uint8_t* entry = rec + kCiMembers + members * kCtrMemberSize;
    // A start other than block 0 means the partition lies on a disk. Pass-through partitions need
    // the second test, since one that starts at block 0 would otherwise be taken for a partition
    // on a container.
    const bool onDisk = korGetU32(p.bytes, kParStart) != 0 || korGetU32(p.bytes, kParFirstType) == kPassThroughKind;
    if (onDisk) {
      diskMember(ctx, p, entry);
      onDisks = true;
    } else {
      // A container built on containers: the member is the container the partition lies on.
      const uint32_t below = korGetU32(p.bytes, kParDisk);
      tag_KOR_CONTAINER member = {};
      CT_GetStandardID(ctx, &member, below);
      putTag(entry, 0, member);
      korPutU64(entry, kCtrMemberStart, 0);
      uint64_t size = 0;
      // CT_GetContainerSize reports failure by throwing a status. Uncaught, it would end the query
      // for the whole container because of one member.
      try {
        size = CT_GetContainerSize(ctx, below);
      } catch (KOR_STATUS) {
        size = 0;  // a member container that is gone has no size
      }
      korPutU64(entry, kCtrMemberLength, size);
      onContainers = true;
    }
    ++members;
  }
  korPutU32(rec, kCiMemberCount, members);
  // Set only when there is at least one disk member and no container member; a container with no
  // readable members gets 0. mapPartnerBuses relies on this word to decide whether bus numbers
  // need translating.
  korPutU32(rec, kCiMembersArePartitions, onDisks && !onContainers ? 1u : 0u);
  // Replaces the placeholder written at the start. On a connection of kind 1 this call throws
  // KOR_STS_NOT_SUPPORTED, which is not caught in this function.
  korPutU32(rec, kCiUsage, CT_GetContainerUsage(ctx, c));

  uint32_t api = apiTypeOf(type);
  // An unknown type is only logged. The record is still completed and returned, with the unknown
  // value in its type word.
  if (api == KOR_CT_UNKNOWN_TYPE) {
    UtilPrintDebugFormatted("KorGetContainerInfo: Container Type is UNKNOWN!!\n");
  }
  korPutU32(rec, kCiType, api);

  // Only mirrors are asked for a delay; for other types the word stays 0.
  if (type == kFwTypeMirror) {
    unsigned delay = 0;
    CT_GetContainerDelay(ctx, c, &delay);
    korPutU32(rec, kCiDelay, delay);
  }
  // Starts zeroed, so whatever the call does not fill reaches the record as zeros.
  KOR_DISK_SET_INFO diskSet = {};
  CT_GetCtrDiskSetInfo(ctx, c, &diskSet);
  std::memcpy(rec + kCiDiskSetInfo, diskSet.bytes, sizeof diskSet.bytes);
  char name[16] = {};
  // Without a name the field keeps its zeros. On success all 16 bytes are copied, not just the
  // text.
  if (CT_GetName(ctx, c, name) == KOR_STATUS_SUCCESS) std::memcpy(rec + kCiName, name, sizeof name);
  korPutU32(rec, kCiExtendedType, GetExtendedType(type, &record));
  return KOR_STATUS_SUCCESS;
}

// A full private record to the caller: what fits of it, with the member count cut to the
// entries the caller's record holds, so no reader is sent past its buffer.
void copyOut(uint8_t* info, const uint8_t* rec, unsigned size) {
  // The caller's size can be smaller or larger than the record; only the smaller of the two is
  // copied, and bytes beyond the full record are not touched.
  const size_t n = std::min<size_t>(size, kCiExtendedSize);
  std::memcpy(info, rec, n);
  // The copy ended before the member count, so there is no count to correct and writing one would
  // pass the caller's buffer.
  if (n < kCiMemberCount + 4) return;
  // Whole entries only: room for two and a half entries gives 2. The comparison comes first
  // because the unsigned subtraction would wrap for a record that ends before the members.
  const size_t fits = n > kCiMembers ? (n - kCiMembers) / kCtrMemberSize : 0;
  const uint32_t members = std::min(korGetU32(rec, kCiMemberCount), kCiMaxMembers);
  korPutU32(info, kCiMemberCount, static_cast<uint32_t>(std::min<size_t>(members, fits)));
}

// Disk members' bus numbers of a record the partner filled, into this adapter's numbering.
void mapPartnerBuses(KOR_HANDLE handle, uint8_t* rec, size_t size) {
  // Records with any container member, or with no members, are left alone, as are records too
  // short to hold the member count.
  if (size < kCiMemberCount + 4 || korGetU32(rec, kCiMembersArePartitions) == 0) return;
  const uint32_t members = std::min(korGetU32(rec, kCiMemberCount), kCiMaxMembers);
  for (uint32_t k = 0; k < members; ++k) {
    const size_t offset = kCiMembers + k * kCtrMemberSize;
    // An entry cut off by the end of the caller's record is not touched, nor are those after it.
    if (offset + kCtrMemberSize > size) break;
    uint8_t* entry = rec + offset;
    // A container member holds a tag in these bytes, not a disk address, so there is no bus to
    // translate.
    if (korGetU32(entry, kCtrMemberKind) == kCtrMemberIsContainer) continue;
    entry[kCtrMemberBus] = static_cast<uint8_t>(KorMapPartnerToLocalBus(handle, entry[kCtrMemberBus]));
  }
}

// The first container of this adapter numbered `from` or higher: 1 and the record, or 462.
KOR_STATUS nextOwnContainer(KORAPI_CONTEXT* ctx, uint32_t from, uint8_t* rec) {
  unsigned a = 0, b = 0;
  // The cap bounds the loop below: a nonsensical count from the controller costs at most 4096
  // lookups.
  const uint32_t count = std::min<uint32_t>(CT_GetContainerCount(ctx, &a, &b), kMaxContainerNumbers);
  // Numbers may have gaps, and a number nobody knows is passed over. With containers 0 and 3, a
  // start at 1 tries 1 and 2 and returns 3. Phantoms are found as well, as fillOwnContainer
  // accepts them.
  for (uint32_t c = from; c < count; ++c)
    if (fillOwnContainer(ctx, c, rec) == KOR_STATUS_SUCCESS) return KOR_STATUS_SUCCESS;
  return kNoMoreContainers;
}

// The same on another adapter of the connection, in that adapter's own frame.
KOR_STATUS nextContainerOn(KOR_HANDLE handle, uint32_t from, uint8_t* rec) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, nullptr,
                     [&](KORAPI_CONTEXT* other) { return nextOwnContainer(other, from, rec); });
}

// Where a walk goes on: after (number, adapter index) of the given container, or from number 0.
struct WalkStart {
  // Kept in 64 bits so that number + 1 cannot wrap. After container number 0xFFFFFFFF the walk
  // goes on at 4294967296, which is past the limit and ends it, where 32 bits would start again at
  // 0.
  uint64_t number = 0;
  uint32_t index = 0;
  // The walk is ordered by number, then by adapter index. After number 3 on adapter 0, adapter 0
  // goes on at 4 but adapter 1 still at 3, so its own container 3 comes next. After number 3 on
  // adapter 1 both go on at 4.
  bool after = false;
  // Adapters before the start (and the start's own) continue at the next number.
  uint64_t from(uint32_t adapter) const { return after && adapter <= index ? number + 1 : number; }
};

// The extended query. The partner's answer and the other adapters' part of a walk are asked
// after this adapter's frame has ended: taking the partner's API mutex while holding ours
// would deadlock against the partner asking us the same at the same time.
KOR_STATUS mostInfo2(KOR_HANDLE handle, int next, const tag_KOR_CONTAINER* container, uint8_t* info, unsigned size,
                     const char* traceName) {
  // The values declared here carry results out of the frame: what is left to ask other adapters is
  // noted inside it and done once it has ended.
  KOR_HANDLE partner = 0;
  std::vector<KOR_HANDLE> others;  // a walk's other adapters, in table order
  WalkStart start;
  std::unique_ptr<uint8_t[]> own(new uint8_t[kCiExtendedSize]);
  // Stays "no more" when this adapter is not searched because the start is past the limit, so the
  // walk below can still take a container from another adapter.
  KOR_STATUS ownStatus = kNoMoreContainers;
  const KOR_STATUS framed = korApiFrame(handle, KOR_FRAME_READ_ONLY, traceName, [&](KORAPI_CONTEXT* ctx) {
    if (next == 0 && container != nullptr) {
      // Decided before the arguments are checked: a container that belongs to the partner is
      // handed over, and the partner's own call checks size and pointer.
      const KOR_HANDLE relevant = CTR_GET_RELEVANT_HANDLE(ctx, container);
      if (relevant != 0 && relevant != ctx->handle) {
        partner = relevant;
        return KOR_STATUS_SUCCESS;
      }
    }
    if (size < kCiMinExtendedRecord) return KOR_STS_BUFFER_TOO_SMALL;
    if (info == nullptr) return KOR_STS_MISSING_ARGUMENT;
    if (next == 0 && container == nullptr) return KOR_STS_MISSING_ARGUMENT;
    if (next == 0) {
      // Filled whole in a record of our own; the caller gets what fits.
      const KOR_STATUS got = fillOwnContainer(ctx, container->containerNumber, own.get());
      if (got == KOR_STATUS_SUCCESS) copyOut(info, own.get(), size);
      return got;
    }
    if (container != nullptr) {
      start.number = container->containerNumber;
      // If the serial is not found, the index stays 0. This adapter then goes on after the number,
      // while the others offer the same number once more.
      uint32_t found = 0;
      if (KorGetIndexFromSerial(ctx->handle, container->adapterIdentifier, &found) == KOR_STATUS_SUCCESS)
        start.index = found;
      start.after = true;
    }
    // Never below 1 and never past 16 table entries. Entry 0 is treated as this connection's own
    // adapter, which is searched through ctx here, so the others start at entry 1.
    const uint32_t adapters = std::max<uint32_t>(1, std::min<uint32_t>(ctx->adapterCount, 16));
    for (uint32_t i = 1; i < adapters; ++i) others.push_back(ctx->adapterTable[i].handle);
    if (start.from(0) < kMaxContainerNumbers) {
      ownStatus = nextOwnContainer(ctx, static_cast<uint32_t>(start.from(0)), own.get());
      if (ownStatus != KOR_STATUS_SUCCESS && ownStatus != kNoMoreContainers) return ownStatus;
    }
    return KOR_STATUS_SUCCESS;
  });
  if (framed != KOR_STATUS_SUCCESS) return framed;
  if (partner != 0) {
    // Asked with next = 0 and the same tag, so the partner resolves the container in its own frame
    // and writes straight into the caller's record. Only the bus numbers then need translating,
    // and only as far as the record reaches.
    const KOR_STATUS got =
        KorGetContainerInfo2(partner, 0, container, reinterpret_cast<KOR_CONTAINER_INFO_EXTND*>(info), size);
    if (got == KOR_STATUS_SUCCESS) mapPartnerBuses(handle, info, std::min<size_t>(size, kCiExtendedSize));
    return got;
  }
  // A container named on this adapter was already copied to the caller inside the frame.
  if (next == 0) return KOR_STATUS_SUCCESS;

  // The lowest (number, adapter) after the start; a slot's first word starts as -1 (none).
  const uint8_t* best = ownStatus == KOR_STATUS_SUCCESS ? own.get() : nullptr;
  std::unique_ptr<uint8_t[]> slot(new uint8_t[kCiExtendedSize]);
  std::unique_ptr<uint8_t[]> kept(new uint8_t[kCiExtendedSize]);
  for (size_t k = 0; k < others.size(); ++k) {
    // others[0] is table entry 1, hence k + 1; the index has to be the table's for the comparison
    // in WalkStart to hold.
    const uint64_t from = start.from(static_cast<uint32_t>(k + 1));
    if (from >= kMaxContainerNumbers) continue;
    korPutU32(slot.get(), 0, 0xFFFFFFFFu);
    const KOR_STATUS got = nextContainerOn(others[k], static_cast<uint32_t>(from), slot.get());
    // An adapter with nothing left does not end the walk, but any other failure does, even when a
    // candidate has already been found.
    if (got == kNoMoreContainers) continue;
    if (got != KOR_STATUS_SUCCESS) return got;
    // Equal numbers keep the earlier adapter, which gives the walk its order. If adapters 0 and 1
    // both have a 5, adapter 0's is returned now and adapter 1's by the next call, which continues
    // after (5, 0).
    if (best != nullptr && korGetU32(slot.get(), 0) >= korGetU32(best, 0)) continue;
    mapPartnerBuses(handle, slot.get(), kCiExtendedSize);
    // The new best moves into kept by exchanging the buffers, and the buffer of the previous best
    // is reused for the next answer. best must be set again here, as it may still point at the
    // buffer that is about to be overwritten.
    std::swap(slot, kept);
    best = kept.get();
  }
  if (best == nullptr) return kNoMoreContainers;
  copyOut(info, best, size);
  return KOR_STATUS_SUCCESS;
}

// The older record from the extended one: the same header words, the members at 476.
KOR_STATUS convertToOlder(const uint8_t* ext, uint8_t* old, unsigned size) {
  const uint32_t members = std::min(korGetU32(ext, kCiMemberCount), kCiMaxMembers);
  // Unlike copyOut, which cuts the member list, the older record is refused when its members do
  // not all fit. The sum is made in 64 bits so it cannot wrap.
  if (size < kCiMinRecord ||
      static_cast<uint64_t>(size) < kCiOldMembers + static_cast<uint64_t>(members) * kCtrMemberSize)
    return KOR_STS_BUFFER_TOO_SMALL;
  std::memset(old, 0, std::min<size_t>(size, kCiOldSize));
  std::memcpy(old, ext, kCiOldMembers);
  // The header copy brought the count as it stood in the extended record; it is replaced by the
  // limited one that the copy below uses.
  korPutU32(old, kCiMemberCount, members);
  std::memcpy(old + kCiOldMembers, ext + kCiMembers, static_cast<size_t>(members) * kCtrMemberSize);
  return KOR_STATUS_SUCCESS;
}

// The host's device file of the container whose record `info` holds.
void addSpecialFile(KORAPI_CONTEXT* ctx, uint8_t* info, unsigned size) {
  // A record too short for the field is left as it is, and the callers still report success.
  if (size < kCiSpecialFile + kCiSpecialFileSize) return;
  std::memset(info + kCiSpecialFile, 0, kCiSpecialFileSize);
  if (korGetU32(info, kCiContainer + 8) != CT_AdapterSerial(ctx)) return;  // the partner's own
  // The adapter's name, narrow and lower-cased.
  char adapter[17] = {};
  // At most 16 characters are taken, so the last byte of the zeroed array always ends the string.
  // Each is copied out with memcpy because the name lies in a byte array.
  for (size_t i = 0; i + 1 < sizeof adapter; ++i) {
    wchar_t w = 0;
    std::memcpy(&w, ctx->generalInfo.bytes + kGiAdapterName + i * sizeof(wchar_t), sizeof w);
    if (w == 0) break;
    // Characters beyond ASCII become '?'. The cast to unsigned char is required, as tolower is
    // undefined for negative values other than EOF.
    adapter[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(w < 0x80 ? w : '?')));
  }
  char file[kCiSpecialFileSize] = {};
  faos_ContainerSpecialFile(ctx->handle, adapter, file, sizeof file, korGetU32(info, kCiContainer));
  // Ends the string whatever the call wrote, since the whole field is copied to the caller.
  file[sizeof file - 1] = 0;
  std::memcpy(info + kCiSpecialFile, file, sizeof file);
}

// A missing disk as a storage-device record: its address and the fields below, all else zero
// (no owner: the disk is on no adapter now).
void missingDiskRecord(const KOR_PPI_ENTRY& e, KOR_STORAGE_DEVICE_INFO* out) {
  std::memset(out, 0, sizeof *out);
  out->device.bus = static_cast<uint8_t>(KorApiGetBusFromDeviceHandle(e.deviceHandle));
  out->device.target = static_cast<uint8_t>(KorApiGetTargetFromDeviceHandle(e.deviceHandle));
  out->device.lun = static_cast<uint8_t>(KorApiGetLunFromDeviceHandle(e.deviceHandle));
  out->deviceState = 2;     // not readable: it is not there
  out->adapterManaged = 1;  // the adapter's configuration names it
  // The lengths include the terminators: seven letters and a zero make 8, fifteen make 16, three
  // make 4.
  std::memcpy(out->vendorId, "UNKNOWN", 8);
  std::memcpy(out->productId, "XXXXXXXXXXXXXXX", 16);
  std::memcpy(out->revision, "XXX", 4);
}

}  // namespace

// ---- Container-layer reads ---------------------------------------------------------------

int CT_GetPartitionInMemory(KORAPI_CONTEXT* ctx, unsigned partition, Partition* out) {
  if (out == nullptr || partition == 0) return 0;
  // The read returns the number of entries in the table, and a partition exists only below it:
  // with 10 entries, 9 gives 1 and 10 gives 0. Callers may use *out only after a 1.
  return partition < CT_ReadPartitionTableEntry(ctx, partition, out) ? 1 : 0;
}

// Throws a status on a connection of kind 1 instead of returning one, so callers must be ready for
// an exception. A container that does not exist reads as usage 0.
unsigned CT_GetContainerUsage(KORAPI_CONTEXT* ctx, unsigned container) {
  if (ctx->connectionKind == 1) throw KOR_STS_NOT_SUPPORTED;
  cttype record;
  std::memset(&record, 0, sizeof record);
  if (CT_GetContainer(ctx, container, &record, nullptr) == 0) return 0;
  return korGetU32(record.bytes, kCtInfoUsage);
}

// The record is cleared first and the type is forced to 0 when the container does not exist, so a
// caller never sees a type left over from a failed read. type may be null.
int korReadContainer(KORAPI_CONTEXT* ctx, unsigned container, cttype* record, unsigned* type) {
  std::memset(record, 0, sizeof *record);
  // The firmware type comes beside the reply (its param1).
  unsigned fwType = 0;
  const int exists = CT_GetContainer(ctx, container, record, &fwType);
  if (type != nullptr) *type = exists != 0 ? fwType : 0;
  return exists;
}

// The basic kinds' firmware numbers mean other kinds in the API's numbering (the firmware's
// volume 1 is the API's mirror): they read as their API type. The composite kinds (RAID 10,
// volumes of mirrors, RAID 50) keep their own numbers, which are the API's extended types.
uint32_t GetExtendedType(uint32_t firmwareType, const cttype* /*record*/) {
  // The boundary belongs to the basic kinds: kFwTypePassThrough itself is still translated, and
  // the first number above it is passed through unchanged.
  return firmwareType <= kFwTypePassThrough ? apiTypeOf(firmwareType) : firmwareType;
}

KOR_STATUS korCopyGeneralInfo(KOR_HANDLE handle, KOR_GENERAL_INFO* out) {
  return UtilCopyGeneralInfo(handle, out, nullptr);
}

extern "C" {

// Fails only for a null info. A handle that names no connection still gets success, with the
// library's own record.
KOR_STATUS KorGetGeneralInformation(KOR_HANDLE handle, KOR_GENERAL_INFO* info) {
  KorApiEntryExit trace("KorGetGeneralInformation");
  if (info == nullptr) return KOR_STS_MISSING_ARGUMENT;
  if (UtilCopyGeneralInfo(handle, info, nullptr) != KOR_STATUS_SUCCESS) libraryGeneralInfo(info);
  return KOR_STATUS_SUCCESS;
}

// Unlike KorGetGeneralInformation, an index or adapter that cannot be resolved is reported as a
// failure and no substitute record is written.
KOR_STATUS KorGetGeneralInformationEx(KOR_HANDLE handle, uint32_t index, KOR_GENERAL_INFO* info) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, "KorGetGeneralInformationEx", [&](KORAPI_CONTEXT*) {
    if (info == nullptr) return KOR_STS_MISSING_ARGUMENT;
    KOR_HANDLE adapter = 0;
    const KOR_STATUS found = KorGetHandleFromIndex(handle, index, &adapter);
    if (found != KOR_STATUS_SUCCESS) return found;
    return UtilCopyGeneralInfo(adapter, info, nullptr);
  });
}

KOR_STATUS KorGetPartnerGeneralInformation(KOR_HANDLE handle, uint32_t /*unused*/, KOR_GENERAL_INFO* info) {
  if (info == nullptr) return KOR_STS_MISSING_ARGUMENT;
  KOR_HANDLE partner = 0;
  // The order of the tests matters: the first call only fetches the partner's handle, and the
  // second runs only once that handle is known to be nonzero. Failure at any step leads to the
  // library's record and still to success.
  if (UtilCopyGeneralInfo(handle, nullptr, &partner) != KOR_STATUS_SUCCESS || partner == 0 ||
      UtilCopyGeneralInfo(partner, info, nullptr) != KOR_STATUS_SUCCESS)
    libraryGeneralInfo(info);
  return KOR_STATUS_SUCCESS;
}

KOR_STATUS KorEnumChannels(KOR_HANDLE handle, void* callbackContext, KOR_CHANNEL_CALLBACK callback) {
  KorApiEntryExit trace("KorEnumChannels");
  return EnumChannelsOfMode(handle, callbackContext, callback, 1);
}

KOR_STATUS KorEnumScsiChannels(KOR_HANDLE handle, void* callbackContext, KOR_CHANNEL_CALLBACK callback) {
  KorApiEntryExit trace("KorEnumScsiChannels");
  return EnumChannelsOfMode(handle, callbackContext, callback, 2);
}

KOR_STATUS KorIsAdapterPaused(KOR_HANDLE handle, int* paused) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY_PAUSE_OK, "KorIsAdapterPaused", [&](KORAPI_CONTEXT* ctx) {
    if (paused == nullptr) return KOR_STS_MISSING_ARGUMENT;
    *paused = KorIsAdapterPaused(ctx);
    return KOR_STATUS_SUCCESS;
  });
}

KOR_STATUS KorIsAdapterPausedEx(KOR_HANDLE handle, int* paused) {
  // The partner is asked after our own frame: never one adapter's mutex inside the other's.
  std::vector<KOR_HANDLE> others;
  int own = 0;
  const KOR_STATUS framed =
      korApiFrame(handle, KOR_FRAME_READ_ONLY_PAUSE_OK, "KorIsAdapterPausedEx", [&](KORAPI_CONTEXT* ctx) {
        if (paused == nullptr) return KOR_STS_MISSING_ARGUMENT;
        // Passing a context selects the overload for one adapter inside its frame; the loop below
        // passes a handle and so goes through the exported function, which opens the other
        // adapter's own frame.
        own = KorIsAdapterPaused(ctx);
        const uint32_t adapters = std::min<uint32_t>(ctx->adapterCount, 16);
        for (uint32_t i = 1; i < adapters; ++i) others.push_back(ctx->adapterTable[i].handle);
        return KOR_STATUS_SUCCESS;
      });
  if (framed != KOR_STATUS_SUCCESS) return framed;
  // Stops at the first paused adapter, so a later adapter's failure no longer matters. A failure
  // met before that is returned and *paused is not written. The pointer was checked for null
  // inside the frame above.
  for (KOR_HANDLE other : others) {
    if (own != 0) break;
    const KOR_STATUS asked = KorIsAdapterPaused(other, &own);
    if (asked != KOR_STATUS_SUCCESS) return asked;
  }
  *paused = own != 0 ? 1 : 0;
  return KOR_STATUS_SUCCESS;
}

KOR_STATUS KorGetAdapterOemId(KOR_HANDLE handle, unsigned* oemId) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, "KorGetAdapterOemId", [&](KORAPI_CONTEXT* ctx) {
    if (oemId == nullptr) return KOR_STS_MISSING_ARGUMENT;
    uint32_t id = 0;
    const KOR_STATUS got = KorGetAdapterOemId(ctx, &id);
    // The caller's value is left alone when the read fails.
    if (got == KOR_STATUS_SUCCESS) *oemId = id;
    return got;
  });
}

KOR_STATUS KorGetMissingDiskCount(KOR_HANDLE handle, unsigned* count) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, "KorGetMissingDiskCount", [&](KORAPI_CONTEXT* ctx) {
    if (count == nullptr) return KOR_STS_MISSING_ARGUMENT;
    // The list is rebuilt on each call; copying with no buffer and capacity 0 then just returns
    // how many entries it holds.
    const KOR_STATUS built = CT_GetMissingDiskList(ctx);
    if (built != KOR_STATUS_SUCCESS) return built;
    *count = CT_CopyMissingDiskList(ctx, nullptr, 0);
    return KOR_STATUS_SUCCESS;
  });
}

KOR_STATUS KorGetMissingDiskList(KOR_HANDLE handle, unsigned capacity, KOR_STORAGE_DEVICE_INFO* list) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, "KorGetMissingDiskList", [&](KORAPI_CONTEXT* ctx) {
    const KOR_STATUS built = CT_GetMissingDiskList(ctx);
    if (built != KOR_STATUS_SUCCESS) return built;
    const unsigned count = CT_CopyMissingDiskList(ctx, nullptr, 0);
    // The capacity is checked before the pointer, so a caller may pass null with capacity 0 and
    // succeeds if no disk is missing. Nothing is written when the list does not fit, and the
    // needed size comes from KorGetMissingDiskCount.
    if (capacity < count) return KOR_STS_BUFFER_TOO_SMALL;
    if (count == 0) return KOR_STATUS_SUCCESS;
    if (list == nullptr) return KOR_STS_MISSING_ARGUMENT;
    std::vector<KOR_PPI_ENTRY> entries(count);
    // The call returns how many entries the list holds, not how many it copied, so the result is
    // limited to the size of the vector before it bounds the loop.
    const unsigned copied = std::min(CT_CopyMissingDiskList(ctx, entries.data(), count), count);
    for (unsigned i = 0; i < copied; ++i) missingDiskRecord(entries[i], &list[i]);
    return KOR_STATUS_SUCCESS;
  });
}

KOR_STATUS KorGetMostContainerInfo2(KOR_HANDLE handle, int next, const tag_KOR_CONTAINER* container,
                                    KOR_CONTAINER_INFO_EXTND* info, unsigned size) {
  // The work outside the frames also allocates, and no exception may cross the C interface; here
  // it becomes a status.
  try {
    return mostInfo2(handle, next, container, info != nullptr ? info->bytes : nullptr, size,
                     "KorGetMostContainerInfo2");
  } catch (...) {
    return korStatusOfCurrentException();
  }
}

// next and container are ignored: the container is taken from the tag already in info, so the
// record has to be filled by KorGetMostContainerInfo2 first.
KOR_STATUS KorGetExtendedInfo2(KOR_HANDLE handle, int /*next*/, const tag_KOR_CONTAINER* /*container*/,
                               KOR_CONTAINER_INFO_EXTND* info, unsigned size) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, "KorGetExtendedInfo2", [&](KORAPI_CONTEXT* ctx) {
    if (info == nullptr) return KOR_STS_MISSING_ARGUMENT;
    addSpecialFile(ctx, info->bytes, size);
    return KOR_STATUS_SUCCESS;
  });
}

KOR_STATUS KorGetContainerInfo2(KOR_HANDLE handle, int next, const tag_KOR_CONTAINER* container,
                                KOR_CONTAINER_INFO_EXTND* info, unsigned size) {
  KorApiEntryExit trace("KorGetContainerInfo2");
  const KOR_STATUS most = KorGetMostContainerInfo2(handle, next, container, info, size);
  // The second step's status is dropped on purpose of the result: the container's data stands even
  // if the device file could not be added. After a failed first step it must not run, as the
  // record holds no valid tag.
  if (most == KOR_STATUS_SUCCESS) KorGetExtendedInfo2(handle, next, container, info, size);
  return most;
}

KOR_STATUS KorGetMostContainerInfo(KOR_HANDLE handle, int next, const tag_KOR_CONTAINER* container,
                                   KOR_CONTAINER_INFO* info, unsigned size) {
  try {
    const KorContextHold hold(handle);  // no frame, but a close waits for the call
    if (hold.context() == nullptr) return KOR_STS_INVALID_HANDLE;
    if (size < kCiMinRecord) return KOR_STS_BUFFER_TOO_SMALL;
    if (info == nullptr) return KOR_STS_MISSING_ARGUMENT;
    std::unique_ptr<uint8_t[]> ext(new uint8_t[kCiExtendedSize]);
    std::memset(ext.get(), 0, kCiExtendedSize);
    // The query runs on a private full-size record, so the extended size limit cannot reject it.
    // Whether the caller's older record is large enough is known only afterwards, from the member
    // count, and is checked by convertToOlder.
    const KOR_STATUS got = mostInfo2(handle, next, container, ext.get(), kCiExtendedSize, "KorGetMostContainerInfo");
    if (got != KOR_STATUS_SUCCESS) return got;
    return convertToOlder(ext.get(), info->bytes, size);
  } catch (...) {
    return korStatusOfCurrentException();
  }
}

KOR_STATUS KorGetExtendedInfo(KOR_HANDLE handle, int /*next*/, const tag_KOR_CONTAINER* /*container*/,
                              KOR_CONTAINER_INFO* info, unsigned size) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, "KorGetExtendedInfo", [&](KORAPI_CONTEXT* ctx) {
    if (info == nullptr) return KOR_STS_MISSING_ARGUMENT;
    addSpecialFile(ctx, info->bytes, size);
    return KOR_STATUS_SUCCESS;
  });
}

KOR_STATUS KorGetContainerInfo(KOR_HANDLE handle, int next, const tag_KOR_CONTAINER* container,
                               KOR_CONTAINER_INFO* info, unsigned size) {
  KorApiEntryExit trace("KorGetContainerInfo");
  const KOR_STATUS most = KorGetMostContainerInfo(handle, next, container, info, size);
  // Runs only after a successful fill, because the device file is looked up from the tag in the
  // record.
  if (most == KOR_STATUS_SUCCESS) KorGetExtendedInfo(handle, next, container, info, size);
  return most;
}

KOR_STATUS KorGetKorPartitionInfo(KOR_HANDLE handle, int next, const KOR_PARTITION* partition,
                                  KOR_PARTITION_INFO* info) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, "KorGetKorPartitionInfo", [&](KORAPI_CONTEXT* ctx) {
    if (partition == nullptr || info == nullptr) return KOR_STS_MISSING_ARGUMENT;
    if (next != 0) return KOR_STS_MISSING_ARGUMENT;  // only the named partition is described
    // The search below sees only the cache, so it must be brought up to date before the partition
    // is looked for.
    const KOR_STATUS updated = CT_UpdateCache(ctx);
    if (updated != KOR_STATUS_SUCCESS) return updated;
    // The partition argument uses the same field offsets as a container's member entry, and only
    // the address, start and length are read from it. Its adapter serial is not consulted; the
    // address is resolved on this connection.
    KOR_STORAGE_DEVICE device = {};
    device.kind = korGetU32(partition->bytes, kCtrMemberKind);
    device.bus = partition->bytes[kCtrMemberBus];
    device.target = partition->bytes[kCtrMemberTarget];
    device.lun = partition->bytes[kCtrMemberLun];
    const int id = SCSI_GetInternalID(ctx, &device);
    if (id < 0) return kNoSuchPartition;
    const uint64_t start = korGetU64(partition->bytes, kCtrMemberStart);
    const uint64_t length = korGetU64(partition->bytes, kCtrMemberLength);
    // Looked up in place: a copy of the whole list per extent grows with the disks.
    KOR_PARTITION_CACHE_ELEMENT e;
    const auto named = [&](const KOR_PARTITION_CACHE_ELEMENT& element) {
      const uint8_t* p = element.partition.bytes;
      // Elements of another origin or another disk are rejected before any extent is compared.
      // Start and length must then both match exactly: a partition at block 128 is found only by
      // start 65536.
      if (element.origin != -1 || korGetU32(p, kParDisk) != static_cast<uint32_t>(id)) return false;
      // Sectors to bytes in 64 bits before comparing.
      return static_cast<uint64_t>(korGetU32(p, kParStart)) * kBlockBytes == start &&
             static_cast<uint64_t>(korGetU32(p, kParLength)) * kBlockBytes == length;
    };
    if (CT_FindCacheElement(ctx, named, &e) == 0) return kNoSuchPartition;
    const uint8_t* p = e.partition.bytes;
    uint8_t* r = info->bytes;
    // Cleared before filling, so a partition without a primary or secondary container shows zeros
    // in those fields.
    std::memset(r, 0, sizeof info->bytes);
    KOR_STORAGE_DEVICE d = {};
    SCSI_GetStandardID(ctx, &d, id);
    // An owner of 0 means the disk set names none, and this adapter's serial is used. The serial
    // chosen here also goes into both container tags below, so device and containers name the same
    // adapter.
    const uint64_t owner = DS_InfoOwner(e.diskSetInfo);
    d.adapterId = owner != 0 ? KorGetSerialFromDSOwner(static_cast<uint32_t>(owner)) : CT_AdapterSerial(ctx);
    korPutU32(r, kPiDevice, d.kind);
    r[kPiDevice + 4] = d.bus;
    r[kPiDevice + 5] = d.target;
    r[kPiDevice + 6] = d.lun;
    korPutU32(r, kPiDevice + 8, d.adapterId);
    korPutU64(r, kPiStart, start);
    korPutU64(r, kPiLength, length);
    korPutU32(r, kPiPartitionType, partitionTypeOf(e));
    const uint32_t firstType = korGetU32(p, kParFirstType);
    if (isContainerType(firstType)) {
      korPutU32(r, kPiPrimaryType, CT_GetKorCtrType(firstType));
      unsigned uid = 0;
      // The last argument picks the container on the partition: 0 for the primary, 1 for the
      // secondary below.
      CT_GetContainerUIDFromPartition(ctx, &e.partition, &uid, 0);
      putTag(r, kPiPrimary, tag_KOR_CONTAINER{korGetU16(p, kParFirstNumber), uid, d.adapterId});
    }
    const uint32_t secondType = korGetU32(p, kParSecondType);
    // The secondary needs its valid word set as well as a type from 1 to 14; a plausible type
    // alone is not enough.
    if (korGetU16(p, kParSecondValid) != 0 && isContainerType(secondType)) {
      korPutU32(r, kPiSecondaryType, CT_GetKorCtrType(secondType));
      unsigned uid = 0;
      CT_GetContainerUIDFromPartition(ctx, &e.partition, &uid, 1);
      putTag(r, kPiSecondary, tag_KOR_CONTAINER{korGetU16(p, kParSecondNumber), uid, d.adapterId});
    }
    return KOR_STATUS_SUCCESS;
  });
}

}  // extern "C"
