#include "apps/korapi/fa_ctrecords.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "apps/korapi/fa_messages.h"
#include "apps/korapi/fa_phantom.h"

// The slice of a device: its internal id, then the firmware's slice of that id (thrown).
uint32_t CT_SliceOfDevice(KORAPI_CONTEXT* ctx, const KOR_STORAGE_DEVICE& device) {
  const int id = SCSI_GetInternalID(ctx, &device);
  if (id < 0) throw KOR_STS_NO_SUCH_DEVICE;
  const int slice = CT_GetSliceFromDriveHandle(ctx, static_cast<unsigned>(id), 1, nullptr);
  if (slice < 0) throw KOR_STS_NO_SUCH_DEVICE;
  return static_cast<uint32_t>(slice);
}

namespace {

constexpr uint32_t kBlockShift = 9;

// A zeroed heap buffer, or 91 thrown.
std::unique_ptr<uint8_t[]> zeroed(size_t size) {
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size]());
  if (!buffer) throw KOR_STS_OUT_OF_MEMORY;
  return buffer;
}


// The group size of a RAID 50 made of `count` spaces: the first of 3, 5 and 9 that makes at
// least two equal groups; 0 when none does.
unsigned raid50Group(unsigned count) {
  for (unsigned group : {3u, 5u, 9u})
    if (count % group == 0 && count / group >= 2) return group;
  return 0;
}

// Fills the record of API type `type` (checked by the caller) over `spaces`.
void fillRecord(KORAPI_CONTEXT* ctx, uint8_t* r, unsigned container, KOR_CONTAINER_TYPE type,
                const KOR_STORAGE_DEVICE_SPACE* spaces, unsigned count, unsigned chunkSize, int quick,
                unsigned group) {
  korPutU32(r, kCrNumber, container);
  if (type == 1) {
    korPutU32(r, kCrKind, kCtKindMirror);
    // Both halves get the common length; the shorter space bounds it so that neither half
    // reaches past its own space.
    const unsigned long long common = std::min(spaces[0].length, spaces[1].length);
    korPutU32(r, kCrMirrorLength, CT_FindDiskOffset(common));
    korPutU32(r, kCrMirrorFlags, quick != 0 ? kCrFlagQuick : 0u);
    for (unsigned k = 0; k < count; ++k) {
      const size_t at = kCrMirrorMembers + static_cast<size_t>(k) * kCrMirrorEntry;
      korPutU32(r, at, CT_SliceOfDevice(ctx, spaces[k].device));
      korPutU32(r, at + 4, CT_FindDiskOffset(spaces[k].start));
    }
    CT_GenCreateInfo(ctx, r + kCrMirrorStamp, static_cast<uint8_t>(count));
    return;
  }
  uint32_t kind = 0;
  switch (type) {
    case 2: kind = kCtKindStripe; break;
    case 3: kind = kCtKindVolume; break;
    case 4: kind = kCtKindRaid5; break;
    case 13: kind = kCtKindRaid10; break;
    case 15: kind = kCtKindMirrorVolume; break;
    case 26: kind = kCtKindRaid50; break;
    default: throw kKorStsBadContainerType;
  }
  korPutU32(r, kCrKind, kind);
  korPutU32(r, kCrCount, count);
  korPutU32(r, kCrStripe, chunkSize >> kBlockShift);
  korPutU32(r, kCrFlags, quick != 0 ? kCrFlagQuick : 0u);
  korPutU32(r, kCrGroup, kind == kCtKindRaid50 ? group : 0u);
  unsigned long long total = 0;
  for (unsigned k = 0; k < count; ++k) {
    const size_t at = kCrMembers + static_cast<size_t>(k) * kCrEntry;
    const uint32_t length = CT_FindDiskOffset(spaces[k].length);
    korPutU32(r, at, CT_SliceOfDevice(ctx, spaces[k].device));
    korPutU32(r, at + 4, CT_FindDiskOffset(spaces[k].start));
    korPutU32(r, at + 8, length);
    total += length;
  }
  if (kind == kCtKindVolume) {
    if (total >= 0xFFFFFFFFull) throw kKorStsBlocksTooLarge;
    korPutU32(r, kCrLength, static_cast<uint32_t>(total));
  }
  CT_GenCreateInfo(ctx, r + kCrStamp, 2);
}

// The partition room for a new container at `container`. When that refresh let go of the API
// mutex another call may have taken the number meanwhile: then it is refused (17) before
// anything is sent, and the caller decides again.
void checkRoomFor(KORAPI_CONTEXT* ctx, unsigned container, unsigned partitions) {
  const uint64_t before = CT_RefreshLetGoCount(ctx);
  CT_CheckMaxNumberOfPartitions(ctx, partitions);
  if (CT_RefreshLetGoCount(ctx) != before && CT_PhantomOrRealExists(ctx, container, 1) != 0)
    throw KOR_STS_NO_FREE_CONTAINER;
}

// The common checks of the spaces and the partition room, then the build and the send.
KOR_STATUS createFromSpaces(KORAPI_CONTEXT* ctx, unsigned container, KOR_CONTAINER_TYPE type,
                            const KOR_STORAGE_DEVICE_SPACE* spaces, unsigned count, unsigned chunkSize, int quick,
                            unsigned group, unsigned partitions) {
  std::unique_ptr<uint8_t[]> record = zeroed(sizeof(CreateContainer));
  checkRoomFor(ctx, container, partitions);
  fillRecord(ctx, record.get(), container, type, spaces, count, chunkSize, quick, group);
  return CT_ContainerCreate(ctx, reinterpret_cast<CreateContainer*>(record.get()));
}

void checkSpaces(const KOR_STORAGE_DEVICE_SPACE* spaces, unsigned count) {
  if (spaces == nullptr || count == 0) throw KOR_STS_MISSING_ARGUMENT;
  if (count > kCrMaxMembers) throw kKorStsTooManyMembers;
}

uint16_t u16(const Partition& p, size_t offset) { return korGetU16(p.bytes, offset); }

}  // namespace

// ---- Stamp and blocks -------------------------------------------------------------------------

uint32_t CT_PackCreationTime(const KOR_TIME& time) {
  return (static_cast<uint32_t>(time.month) & 0xF) | ((static_cast<uint32_t>(time.day) & 0x3F) << 4) |
         ((static_cast<uint32_t>(time.hour) & 0x3F) << 10) | ((static_cast<uint32_t>(time.minute) & 0x3F) << 16) |
         ((static_cast<uint32_t>(time.second) & 0x3FF) << 22);
}

void CT_FillCreationStamp(uint8_t* stamp, uint8_t count, const KOR_TIME& time, const SerialNumberT& serial) {
  std::memset(stamp, 0, kStampSize);
  stamp[kStampValid] = 1;
  stamp[kStampCount] = count;
  // 1900 is 7 * 256 + 108: the low byte of year - 108 is the year since 1900.
  stamp[kStampYear] = static_cast<uint8_t>(time.year - 108);
  korPutU32(stamp, kStampTime, CT_PackCreationTime(time));
  std::memcpy(stamp + kStampSerial, serial.bytes, sizeof serial.bytes);
}

void CT_GenCreateInfo(KORAPI_CONTEXT* ctx, uint8_t* stamp, uint8_t count) {
  SerialNumberT serial;
  std::memset(&serial, 0, sizeof serial);
  CT_GetSerialNumber(ctx, &serial);
  KOR_TIME now;
  std::memset(&now, 0, sizeof now);
  faos_GetTime(0, &now);
  CT_FillCreationStamp(stamp, count, now, serial);
}

uint32_t CT_FindDiskOffset(unsigned long long bytes) {
  if (bytes == ~0ull) return 0xFFFFFFFFu;
  const unsigned long long blocks = bytes >> kBlockShift;
  // All ones is the "none" value; a larger count would lose its high bits.
  if (blocks >= 0xFFFFFFFFull) throw kKorStsBlocksTooLarge;
  return static_cast<uint32_t>(blocks);
}

// ---- Creation ---------------------------------------------------------------------------------

int CT_BuildOldCreateRecord(const CreateContainer* record, uint8_t* old) {
  std::memset(old, 0, kOldCreateRecordSize);
  const uint8_t* r = record->bytes;
  const uint32_t kind = korGetU32(r, kCrKind);
  korPutU32(old, 0, kind);
  // The old forms of these kinds carry the new record's start only: members past it would be
  // dropped and the container made without them.
  auto copied = [&](size_t bytes) {
    if (kCrMembers + static_cast<unsigned long long>(korGetU32(r, kCrCount)) * kCrEntry > 4 + bytes) return -1;
    std::memcpy(old + 4, r + 4, bytes);
    return 1;
  };
  switch (kind) {
    case kCtKindVolume:
      return copied(416);
    case kCtKindMirror:
      std::memcpy(old + 4, r + 4, 7 * 4);
      std::memcpy(old + 32, r + kCrMirrorMembers, 4 * 4);
      return 1;
    case kCtKindStripe:
      return copied(420);
    case kCtKindRaid5:
      return copied(164);
    case kCtKindRaid10: {
      // Seven words, the stripe and flags words, then {slice, start} per member.
      std::memcpy(old + 4, r + 4, 7 * 4);
      std::memcpy(old + 32, r + kCrStripe, 2 * 4);
      const uint32_t count = std::min<uint32_t>(korGetU32(r, kCrCount), kCrMaxMembers);
      for (uint32_t k = 0; k < count; ++k) {
        const size_t from = kCrMembers + static_cast<size_t>(k) * kCrEntry;
        korPutU32(old, 40 + 8 * k, korGetU32(r, from));
        korPutU32(old, 44 + 8 * k, korGetU32(r, from + 4));
      }
      return 1;
    }
    case kCtKindMirrorVolume: {
      // Seven words, then {u16 slice, start, length} per member, 12 bytes each. Members are
      // bounded by the new record, so all of them lie in the part that is sent.
      std::memcpy(old + 4, r + 4, 7 * 4);
      const uint32_t count = std::min<uint32_t>(korGetU32(r, kCrCount), kCrMaxMembers);
      static_assert(32 + kCrMaxMembers * 12 <= kCreateRecordSize, "old members fit the part sent");
      for (uint32_t k = 0; k < count; ++k) {
        const size_t from = kCrMembers + static_cast<size_t>(k) * kCrEntry;
        const size_t to = 32 + static_cast<size_t>(k) * 12;
        const uint32_t slice = korGetU32(r, from);
        old[to] = static_cast<uint8_t>(slice & 0xFF);
        old[to + 1] = static_cast<uint8_t>((slice >> 8) & 0xFF);
        korPutU32(old, to + 4, korGetU32(r, from + 4));
        korPutU32(old, to + 8, korGetU32(r, from + 8));
      }
      return 1;
    }
    default:
      return 0;
  }
}

KOR_STATUS CT_ContainerCreate(KORAPI_CONTEXT* ctx, CreateContainer* record) {
  if (record == nullptr) throw KOR_STS_MISSING_ARGUMENT;
  unsigned p1 = 0, p2 = 0, p3 = 0;
  KOR_STATUS sent;
  try {
    sent = CT_SendReceiveFIB(ctx, kCtCodeCreateContainer, &p1, &p2, &p3, record->bytes, kCreateRecordSize, nullptr,
                             0, 0);
  } catch (KOR_STATUS thrown) {
    sent = thrown;
  }
  if (sent == KOR_STS_CT_REFUSED) {
    std::unique_ptr<uint8_t[]> old = zeroed(kOldCreateRecordSize);
    // A kind without an old form goes as its kind word alone: the firmware answers for it.
    if (CT_BuildOldCreateRecord(record, old.get()) < 0) throw kKorStsTooManyMembers;
    p1 = p2 = p3 = 0;
    try {
      sent = CT_SendReceiveFIB(ctx, kCtCodeOldCreate, &p1, &p2, &p3, old.get(), kCreateRecordSize, nullptr, 0, 0);
    } catch (KOR_STATUS thrown) {
      sent = thrown;
    }
  }
  if (sent == KOR_STATUS_SUCCESS) {
    switch (p1) {
      case 305:
      case 297:
      case 112:
      case 115:
      case 131:
      case 337:
        return kKorStsCreated;
      case 37:
      case 293:
        return kKorStsCreateNotDone;
      default:
        break;
    }
  }
  throw kKorStsCreateFailed;
}

KOR_STATUS CT_CreateNewContainer(KORAPI_CONTEXT* ctx, unsigned container, KOR_CONTAINER_TYPE type,
                                 const KOR_STORAGE_DEVICE_SPACE* spaces, unsigned count, unsigned chunkSize,
                                 int quick) {
  checkSpaces(spaces, count);
  unsigned partitions = count;
  unsigned group = 0;
  switch (type) {
    case 1:
      if (count != kCrMirrorMembersCount) throw kKorStsMirrorNotTwo;
      break;
    case 2:
    case 3:
    case 4:
      break;
    case 13:
      if (count % 2 != 0) throw kKorStsRaid10Odd;
      partitions = count + 1;
      break;
    case 15:
      if (count % 2 != 0) throw kKorStsMirrorVolumeOdd;
      break;
    case 26:
      group = raid50Group(count);
      if (group == 0) throw kKorStsRaid50Groups;
      break;
    default:
      // An unknown type would go out as an empty record.
      throw kKorStsBadContainerType;
  }
  return createFromSpaces(ctx, container, type, spaces, count, chunkSize, quick, group, partitions);
}

KOR_STATUS CT_CreateRAID50(KORAPI_CONTEXT* ctx, unsigned container, unsigned groupSize,
                           const KOR_STORAGE_DEVICE_SPACE* spaces, unsigned count, unsigned chunkSize, int quick) {
  checkSpaces(spaces, count);
  if (groupSize < 3 || count % groupSize != 0 || count / groupSize < 2) throw kKorStsRaid50Groups;
  return createFromSpaces(ctx, container, 26, spaces, count, chunkSize, quick, groupSize, count);
}

KOR_STATUS CT_GenerateSecondary(KORAPI_CONTEXT* ctx, unsigned container, KOR_CONTAINER_TYPE type,
                                const unsigned* members, unsigned count, unsigned stripe) {
  if (members == nullptr || count == 0) throw KOR_STS_MISSING_ARGUMENT;
  if (count > kSecMaxMembers) throw kKorStsTooManyMembers;
  if (type != 2 && type != 3) throw kKorStsSecondaryFailed;
  checkRoomFor(ctx, container, 1);
  std::unique_ptr<uint8_t[]> record = zeroed(kSecondaryRecordSize);
  korPutU32(record.get(), kSecCount, count);
  korPutU32(record.get(), kSecStripe, stripe >> kBlockShift);
  for (unsigned k = 0; k < count; ++k) korPutU32(record.get(), kSecMembers + 4 * static_cast<size_t>(k), members[k]);
  const bool stripeSet = type == 2;
  unsigned p1 = container;
  CT_SendReceiveFIB(ctx, stripeSet ? kCtCodeCreateStripeSet : kCtCodeCreateVolumeSet, &p1, nullptr, nullptr,
                    record.get(), kSecondaryRecordSize, nullptr, 0, 1);
  if (p1 != (stripeSet ? 322u : 7u)) throw kKorStsSecondaryFailed;
  CT_InvalidateCache(ctx);
  return KOR_STATUS_SUCCESS;
}

// ---- Morph ------------------------------------------------------------------------------------

uint32_t CT_MorphTargetKind(KOR_CONTAINER_TYPE target) {
  switch (target) {
    case 1: return kCtKindMirror;
    case 2: return kCtKindStripe;
    case 3: return kCtKindVolume;
    case 4:
    case 8: return kCtKindRaid5;
    case 9:
    case 10: return kCtKind9;
    case 11:
    case 12: return kCtKind13;
    case 13: return kCtKindRaid10;
    case 15: return kCtKindMirrorVolume;
    default: return 0;
  }
}

KOR_STATUS CT_GenerateMorphContainer(KORAPI_CONTEXT* ctx, unsigned container, KOR_CONTAINER_TYPE target,
                                     unsigned count, const KOR_STORAGE_DEVICE* devices, unsigned stripe,
                                     unsigned long long newSize, int add) {
  // The request's own checks first: nothing is sent for a request that cannot be carried out.
  if (count != 0 && devices == nullptr) throw KOR_STS_MISSING_ARGUMENT;
  if (count > kMoMaxSlices) throw kKorStsTooManyMembers;
  const uint32_t kind = CT_MorphTargetKind(target);
  if (kind == 0) throw kKorStsBadContainerType;
  if (add != 0 && count == 0) throw kKorStsMorphRefused;
  const uint32_t mode = count == 0 ? kMoModeNoDevices : (add != 0 ? kMoModeAdd : kMoModeReplace);
  const uint32_t newBlocks = CT_FindDiskOffset(newSize);

  const bool striped = target == 2 || target == 4 || target == 9 || target == 11 || target == 13;
  // All ones asks for no new size.
  if (striped && stripe != 0 && newSize != 0 && newSize != ~0ull) PCK_ValidateChunkSize(ctx, stripe, newSize);
  if (count != 0) PCK_ValidateChannelMode(ctx, 1, devices, count);

  uint8_t record[kMorphRecordSize] = {};
  for (unsigned k = 0; k < count; ++k) {
    const uint32_t slice = CT_SliceOfDevice(ctx, devices[k]);
    // One byte per slice: a larger number would name another disk.
    if (slice > 0xFF) throw KOR_STS_INVALID_PARAMETER;
    record[kMoSlices + k] = static_cast<uint8_t>(slice);
  }
  korPutU32(record, kMoContainer, container);
  korPutU32(record, kMoKind, kind);
  korPutU32(record, kMoDevices, count);
  korPutU32(record, kMoStripe, stripe >> kBlockShift);
  korPutU32(record, kMoNewSize, newBlocks);
  korPutU32(record, kMoMode, mode);

  unsigned p1 = 0;
  CT_SendReceiveFIB(ctx, kCtCodeGenMorph, &p1, nullptr, nullptr, record, kMorphRecordSize, nullptr, 0, 1);
  CT_InvalidateCache(ctx);
  switch (p1) {
    case 253: return KOR_STATUS_SUCCESS;
    case 255: throw static_cast<KOR_STATUS>(324);
    case 256: throw KOR_STS_CONTAINER_OUT_OF_RANGE;
    case 257: throw static_cast<KOR_STATUS>(325);
    case 258: throw static_cast<KOR_STATUS>(326);
    case 259: throw static_cast<KOR_STATUS>(327);
    case 260: throw KOR_STS_OUT_OF_MEMORY;
    case 261: throw KOR_STS_NOT_SUPPORTED_BY_ADAPTER;
    case 331: throw static_cast<KOR_STATUS>(496);
    case 332: throw static_cast<KOR_STATUS>(497);
    default: throw kKorStsMorphRefused;
  }
}

KOR_STATUS CT_MorphContainer(KORAPI_CONTEXT* ctx, const tag_KOR_CONTAINER* container, KOR_CONTAINER_TYPE target,
                             unsigned count, const KOR_STORAGE_DEVICE* devices, unsigned stripe,
                             unsigned long long newSize, int add) {
  if (container == nullptr || (count != 0 && devices == nullptr)) throw KOR_STS_MISSING_ARGUMENT;
  if (count > korGetU32(ctx->generalInfo.bytes, kGeneralInfoMaxMembers) || count > kMoMaxSlices) {
    UtilPrintDebugFormatted("KorCreatePrimaryContainer: Too many partition requested\n");
    throw kKorStsTooManyMembers;
  }
  switch (target) {
    case 1: case 2: case 3: case 4: case 9: case 11: case 13: case 15: break;
    default: throw kKorStsBadContainerType;
  }
  const unsigned number = container->containerNumber;

  const KOR_STATUS updated = CT_UpdateCache(ctx);
  if (updated != KOR_STATUS_SUCCESS) throw updated;
  KOR_PARTITION_CACHE_ELEMENT* list = nullptr;
  const unsigned elements = CT_CopyCache(ctx, &list);
  std::unique_ptr<KOR_PARTITION_CACHE_ELEMENT, void (*)(void*)> held(list, std::free);
  const uint32_t serial = CT_AdapterSerial(ctx);
  auto ours = [&](const KOR_PARTITION_CACHE_ELEMENT& e) {
    if (e.state == KOR_PCE_FREE || korGetU32(e.partition.bytes, kParOwnerSerial) != serial) return false;
    if (u16(e.partition, kParFirstNumber) == number) return true;
    return u16(e.partition, kParSecondValid) != 0 && u16(e.partition, kParSecondNumber) == number;
  };
  unsigned existing = 0;
  for (unsigned k = 0; k < elements; ++k) existing += ours(list[k]) ? 1 : 0;

  unsigned long long needed = add != 0 ? static_cast<unsigned long long>(existing) + count : count;
  if (target == 15 || target == 17 || target == 18 || target == 19 || target == 20) ++needed;

  const unsigned most = CT_GetMaxNumberOfCtrPartitions(ctx);
  for (unsigned d = 0; d < count; ++d) {
    const int id = SCSI_GetInternalID(ctx, &devices[d]);
    if (add == 0 && id >= 0) {
      bool holds = false;
      for (unsigned k = 0; k < elements && !holds; ++k)
        holds = ours(list[k]) && korGetU32(list[k].partition.bytes, kParDisk) == static_cast<uint32_t>(id) &&
                (list[k].state == KOR_PCE_IN_MEMORY || list[k].state == KOR_PCE_IN_MEMORY_AND_DISK);
      if (holds) continue;
    }
    KOR_SCSI_DEVICE scsi;
    std::memcpy(&scsi, reinterpret_cast<const uint8_t*>(&devices[d]) + 4, sizeof scsi);
    if (CT_GetNumberOfPartitionsAlreadyOnDevice(ctx, &scsi) > most) throw KOR_STS_DEVICE_PARTITIONS_FULL;
  }
  if (needed + 3 > kCtMaxPartitions) throw KOR_STS_TOO_MANY_PARTITIONS;
  CT_CheckMaxNumberOfPartitions(ctx, static_cast<unsigned>(needed + 3));
  PCK_ContainerIs(ctx, number, 0x50800010ull, 0);
  return CT_GenerateMorphContainer(ctx, number, target, count, devices, stripe, newSize, add);
}
