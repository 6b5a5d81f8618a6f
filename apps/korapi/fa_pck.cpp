#include "apps/korapi/fa_pck.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "apps/korapi/fa_ctrcontent_nt.h"
#include "apps/korapi/fa_ctops.h"
#include "apps/korapi/fa_ctsnap.h"
#include "apps/korapi/fa_diskset.h"
#include "apps/korapi/fa_readonly.h"
#include "apps/korapi/fa_tasks.h"
#include "apps/korapi/faos.h"

namespace {

constexpr unsigned long long bit(unsigned n) { return 1ull << n; }

constexpr uint32_t kFlagBroken = 1u << 7;
constexpr uint32_t kFlagReadOnly = 1u << 28;
constexpr uint32_t kFlagLocked = 1u << 31;
constexpr unsigned long long kJobBits = bit(6) | bit(18);
constexpr unsigned long long kSnapshotSubMask = 0x43240ull;  // bits 6, 9, 12, 13, 18
constexpr uint32_t kNtListSize = 8192;
constexpr uint32_t kNtEntrySize = 48;
constexpr uint32_t kSpaceAlignment = 0xFFFF;  // extents lie on 64 KiB boundaries

uint32_t generalWord(const KORAPI_CONTEXT* ctx, size_t offset) { return korGetU32(ctx->generalInfo.bytes, offset); }

// ---- The container layer as the default reader ---------------------------------------------

int layerGetContainer(KORAPI_CONTEXT* ctx, unsigned container, cttype* record, unsigned* type) {
  *type = 0;
  return korReadContainer(ctx, container, record, type);
}

void layerGetPartitionInMemory(KORAPI_CONTEXT* ctx, unsigned partition, Partition* out) {
  if (CT_GetPartitionInMemory(ctx, partition, out) == 0) throw KOR_STS_NO_SUCH_CONTAINER;
}

unsigned layerGetContainerUsage(KORAPI_CONTEXT* ctx, unsigned container) { return CT_GetContainerUsage(ctx, container); }

const PckContainerReader kLayerReader = {layerGetContainer, layerGetPartitionInMemory, layerGetContainerUsage};
std::atomic<const PckContainerReader*> reader{&kLayerReader};

// ---- Container state ------------------------------------------------------------------------

struct ContainerView {
  cttype record;
  unsigned type = 0;
  uint32_t word(size_t offset) const { return korGetU32(record.bytes, offset); }
};

bool readContainer(KORAPI_CONTEXT* ctx, unsigned container, ContainerView* view) {
  std::memset(&view->record, 0, sizeof view->record);
  view->type = 0;
  return reader.load()->getContainer(ctx, container, &view->record, &view->type) != 0;
}

Partition readPartition(KORAPI_CONTEXT* ctx, unsigned number) {
  Partition p;
  std::memset(&p, 0, sizeof p);
  reader.load()->getPartitionInMemory(ctx, number, &p);
  return p;
}

uint32_t partitionWord(const Partition& p, size_t offset) { return korGetU32(p.bytes, offset); }
uint16_t partitionHalf(const Partition& p, size_t offset) { return korGetU16(p.bytes, offset); }

bool isSnapshot(unsigned type) { return type == kFwTypeSnapshotRW || type == kFwTypeSnapshotRO; }

class ContainerCheck {
 public:
  ContainerCheck(KORAPI_CONTEXT* ctx, unsigned container, unsigned long long mask, int* exists, uint32_t depth)
      : ctx_(ctx), c_(container), mask_(mask), exists_(exists), depth_(depth) {}

  int run() {
    if (depth_ > kPckMaxContainerDepth) return KOR_STS_NO_SUCH_CONTAINER;
    if (c_ > generalWord(ctx_, kGeneralInfoHighestContainer)) return KOR_STS_CONTAINER_OUT_OF_RANGE;
    if (has(10) && c_ >= generalWord(ctx_, kGeneralInfoVisibleContainers)) return missing(KOR_STS_CONTAINER_NOT_VISIBLE);
    int status = operatingSystemChecks();
    if (status != KOR_STATUS_SUCCESS) return status;
    status = jobChecks(c_, mask_);
    if (status != KOR_STATUS_SUCCESS) return status;
    if (has(17)) {
      const unsigned u = usage();
      if (u == KOR_CU_NTFS || u == KOR_CU_FAT || u == KOR_CU_HPFS || u == KOR_CU_NETWARE || u == KOR_CU_UX_OPEN)
        return KOR_STS_CONTAINER_HAS_FILE_SYSTEM;
    }
    if (has(29) && usage() == KOR_CU_NETWARE) return KOR_STS_CONTAINER_NETWARE;
    if (!readContainer(ctx_, c_, &self_)) return missing(KOR_STS_NO_SUCH_CONTAINER);
    status = stateChecks();
    if (status != KOR_STATUS_SUCCESS) return status;
    if (isSnapshot(self_.type)) return snapshotChecks();
    if (self_.type == kFwTypeAny) return KOR_STATUS_SUCCESS;
    return memberChecks();
  }

 private:
  bool has(unsigned n) const { return (mask_ & bit(n)) != 0; }
  int missing(int status) {
    *exists_ = 0;
    return status;
  }
  unsigned usage() {
    if (!usageRead_) {
      usage_ = reader.load()->getContainerUsage(ctx_, c_);
      usageRead_ = true;
    }
    return usage_;
  }

  int operatingSystemChecks() {
    const bool ntOs = (ctx_->connectionKind == 0 && generalWord(ctx_, kGeneralInfoOsType) == 1);
    const bool dynamic = (mask_ & (bit(32) | bit(33) | bit(34) | bit(35))) != 0;
    if (!has(23) && !dynamic && !(has(25) && ntOs)) return KOR_STATUS_SUCCESS;
    tag_KOR_CONTAINER id;
    CT_GetStandardID(ctx_, &id, c_);
    if (has(23)) {
      uint32_t faultTolerant = 0;
      const KOR_STATUS status = KorNTCheckFTDiskOnContainer(ctx_->handle, &id, &faultTolerant);
      if (status != KOR_STATUS_SUCCESS) return status;
      if (faultTolerant != 0) return KOR_STS_CONTAINER_FT_DISK;
    }
    const struct {
      unsigned bit;
      int status;
    } dynamicChecks[] = {{32, KOR_STS_CONTAINER_DYNAMIC_DISK},
                         {33, KOR_STS_CONTAINER_DYNAMIC_FS},
                         {34, KOR_STS_CONTAINER_DYNAMIC_SPANNED},
                         {35, KOR_STS_CONTAINER_DYNAMIC_PARTITIONS}};
    for (const auto& check : dynamicChecks) {
      if (!has(check.bit)) continue;
      uint32_t partitions = 0, isDynamic = 0, spans = 0, fileSystem = 0;
      const KOR_STATUS status =
          KorNTCheckDynamicDiskOnContainer(ctx_->handle, &id, &partitions, &isDynamic, &spans, &fileSystem);
      if (status != KOR_STATUS_SUCCESS) return status;
      const bool holds = check.bit == 32   ? isDynamic != 0
                         : check.bit == 33 ? fileSystem != 0
                         : check.bit == 34 ? spans != 0
                                           : partitions > 1;
      if (holds) return check.status;
    }
    if (has(25) && ntOs) {
      std::unique_ptr<uint8_t[]> list(new (std::nothrow) uint8_t[kNtListSize]);
      if (!list) return KOR_STS_OUT_OF_MEMORY;
      std::memset(list.get(), 0, kNtListSize);
      const KOR_STATUS status = KorNTGetByContainer(ctx_->handle, &id, 0, list.get());
      if (status != KOR_STATUS_SUCCESS) return status;
      const uint32_t count = std::min<uint32_t>(korGetU32(list.get(), 0), (kNtListSize - 4) / kNtEntrySize);
      for (uint32_t k = 0; k < count; ++k)
        if (korGetU32(list.get(), 4 + k * kNtEntrySize + 40) == 2) return KOR_STS_CONTAINER_OS_VOLUME;
    }
    return KOR_STATUS_SUCCESS;
  }

  int jobChecks(unsigned container, unsigned long long mask) {
    if ((mask & kJobBits) == 0) return KOR_STATUS_SUCCESS;
    KOR_TASK_DESCRIPTOR tasks[kKorMaxTaskDescriptors];
    const uint32_t count = AIF_GetTaskListForContainer(ctx_, container, tasks);
    if (count == 0) return KOR_STATUS_SUCCESS;
    if ((mask & bit(6)) != 0) return KOR_STS_CONTAINER_HAS_TASK;
    for (uint32_t k = 0; k < count && k < kKorMaxTaskDescriptors; ++k)
      if (tasks[k].taskType == 3) return KOR_STS_CONTAINER_BUILDING;
    return KOR_STATUS_SUCCESS;
  }

  int stateChecks() {
    const uint32_t flags = self_.word(kCtInfoFlags);
    const unsigned type = self_.type;
    if (has(8)) return KOR_STS_CONTAINER_EXISTS;
    if (has(11) && self_.word(kCtInfoMemberCount) == generalWord(ctx_, kGeneralInfoMaxMembers))
      return KOR_STS_CONTAINER_FULL;
    if (has(4) && ((flags & kFlagReadOnly) != 0 || type == kFwTypeSnapshotRO)) return KOR_STS_CONTAINER_READ_ONLY;
    if (has(5) && (flags & kFlagReadOnly) == 0) return KOR_STS_CONTAINER_READ_WRITE;
    if (has(28) && (flags & kFlagBroken) != 0) return KOR_STS_CONTAINER_BROKEN;
    if (has(7) && type != kFwTypeVolume) return KOR_STS_CONTAINER_NOT_VOLUME;
    if (has(15) && !isSnapshot(type)) return KOR_STS_CONTAINER_NOT_SNAPSHOT;
    if (has(14) && isSnapshot(type)) return KOR_STS_CONTAINER_SNAPSHOT;
    if (has(20) && type == kFwTypeRaid5) return KOR_STS_CONTAINER_RAID5;
    if (has(24) && type == kFwTypePassThrough) return KOR_STS_CONTAINER_PASS_THROUGH;
    if (has(30) && (flags & kFlagLocked) != 0) return KOR_STS_CONTAINER_LOCKED;
    if (has(36) && usage() == KOR_CU_UX_OPEN) return KOR_STS_CONTAINER_OPEN_ON_HOST;
    return KOR_STATUS_SUCCESS;
  }

  int related(unsigned container, unsigned long long mask) {
    return ContainerCheck(ctx_, container, mask, exists_, depth_ + 1).run();
  }

  int snapshotChecks() {
    if (has(2)) return KOR_STS_CONTAINER_ON_CONTAINER;
    const unsigned long long sub = mask_ & kSnapshotSubMask;
    const unsigned source = self_.word(kCtInfoSnapSource);
    const unsigned second = self_.word(kCtInfoSnapRelated);
    int status;
    if (c_ == self_.word(kCtInfoSnapReadWrite)) {
      status = related(source, sub);
      if (status == KOR_STATUS_SUCCESS) status = related(second, sub & kJobBits);
    } else {
      status = related(second, sub);
      if (status == KOR_STATUS_SUCCESS) status = related(source, mask_ & kJobBits);
    }
    return status;
  }

  int memberChecks() {
    bool onContainer = false;
    bool flaggedDisk = false;
    bool parentKept = false;
    ContainerView parent;
    Partition last;
    std::memset(&last, 0, sizeof last);
    for (uint32_t k = 0; k < kCtInfoMemberSlots; ++k) {
      const uint32_t number = self_.word(kCtInfoMembers + 4 * k);
      if (number == 0) continue;
      last = readPartition(ctx_, number);
      if (partitionWord(last, kParStart) != 0 || partitionWord(last, kParFirstType) == kFwTypePassThrough) {
        if (onContainer) return KOR_STS_NO_SUCH_CONTAINER;
        if (!has(27)) break;
        if (partitionWord(last, 64) != 0) flaggedDisk = true;
        continue;
      }
      onContainer = true;
      const uint32_t below = partitionWord(last, kParDisk);
      ContainerView view;
      if (!readContainer(ctx_, below, &view)) continue;
      if (has(6)) {
        const int status = jobChecks(below, bit(6));
        if (status != KOR_STATUS_SUCCESS) return status;
      }
      if (!parentKept || parent.type == kFwTypeMirror || parent.type == kFwTypeRaid5) {
        parent = view;
        parentKept = true;
      }
    }
    if (has(2) && onContainer) return KOR_STS_CONTAINER_ON_CONTAINER;
    if (has(1) && !onContainer) return KOR_STS_CONTAINER_NOT_ON_CONTAINER;
    if (has(27) && !flaggedDisk) return KOR_STS_CONTAINER_NO_FLAGGED_DISK;
    if (has(3) && !onContainer && partitionHalf(last, kParSecondValid) != 0) return KOR_STS_CONTAINER_SECOND_LEVEL;

    Partition partition = last;
    unsigned type = self_.type;
    if (onContainer) {
      uint32_t first = 0;
      if (parentKept) {
        for (uint32_t k = 0; k < kCtInfoMemberSlots && first == 0; ++k) first = parent.word(kCtInfoMembers + 4 * k);
      }
      if (first == 0) return missing(KOR_STS_CONTAINER_NO_PARTITION);
      partition = readPartition(ctx_, first);
      type = parent.type;
    }
    if (has(9) && type == kFwTypeMirror) {
      const uint32_t role = partitionWord(partition, kParWord100);
      if ((role == 3 || role == 4) && partitionHalf(partition, 104) == c_) return KOR_STS_CONTAINER_MIRROR_PARTNER;
    }
    if (has(12) && type != kFwTypeMirror) return KOR_STS_CONTAINER_NOT_MIRROR;
    if (has(13) && type != kFwTypeMirror && type != kFwTypeRaid5) return KOR_STS_CONTAINER_NOT_MIRROR_OR_RAID5;
    if (has(19) && partitionHalf(partition, kParPairA) != 0) return KOR_STS_CONTAINER_PAIRED;
    if (has(31)) {
      KOR_DISK_SET_INFO info;
      std::memset(&info, 0, sizeof info);
      CT_GetCtrDiskSetInfo(ctx_, c_, &info);
      const bool inSet = korGetU32(info.bytes, 0) != 0 || korGetU32(info.bytes, 4) != 0;
      if (korGetU32(info.bytes, kDsInfoState) == 1 && inSet) return KOR_STS_CONTAINER_IN_DISK_SET;
    }
    return KOR_STATUS_SUCCESS;
  }

  KORAPI_CONTEXT* ctx_;
  unsigned c_;
  unsigned long long mask_;
  int* exists_;
  uint32_t depth_;
  ContainerView self_;
  unsigned usage_ = 0;
  bool usageRead_ = false;
};

KOR_SCSI_DEVICE scsiPart(const KOR_STORAGE_DEVICE& device) {
  KOR_SCSI_DEVICE out;
  std::memcpy(&out, reinterpret_cast<const uint8_t*>(&device) + 4, sizeof out);
  return out;
}

bool sameDevice(const KOR_STORAGE_DEVICE& a, const KOR_STORAGE_DEVICE& b) {
  return a.bus == b.bus && a.target == b.target && a.lun == b.lun;
}

struct Extent {
  KOR_STORAGE_DEVICE device;
  unsigned long long start;
  unsigned long long length;
};

Extent extentOf(const KOR_STORAGE_DEVICE_SPACE& space) {
  Extent e;
  std::memcpy(&e.device, &space, sizeof e.device);
  e.start = space.start;
  e.length = space.length;
  return e;
}

bool startsInside(const Extent& a, const Extent& b) { return a.start >= b.start && a.start < b.start + b.length; }

}  // namespace

void PCK_SetContainerReader(const PckContainerReader* replacement) {
  reader.store(replacement != nullptr ? replacement : &kLayerReader);
}

// ---- Container and device state ---------------------------------------------------------------

int PCK_ContainerIsRet(KORAPI_CONTEXT* ctx, unsigned container, unsigned long long mask, int* exists) {
  int ignored = 1;
  int* flag = exists != nullptr ? exists : &ignored;
  *flag = 1;
  return ContainerCheck(ctx, container, mask, flag, 0).run();
}

int PCK_ContainerIs(KORAPI_CONTEXT* ctx, unsigned container, unsigned long long mask, KOR_THROW_MODE mode) {
  int exists = 1;
  const int status = PCK_ContainerIsRet(ctx, container, mask, &exists);
  if (status == KOR_STATUS_SUCCESS) return 0;
  if (mode == 0) throw static_cast<KOR_STATUS>(status);
  return exists != 0 ? 1 : 0;
}

int PCK_ScsiDeviceIs(KORAPI_CONTEXT* ctx, int device, unsigned mask, KOR_THROW_MODE mode) {
  if ((mask & 1u) == 0) return 0;
  if (AIF_GetTaskListForScsi(ctx, static_cast<uint32_t>(device), nullptr) == 0) return 0;
  if (mode != 0) return 1;
  throw KOR_STS_DEVICE_HAS_TASK;
}

// ---- Buffers ----------------------------------------------------------------------------------

int PCK_ValidateReadonlyBuffer(const void* buffer, unsigned length, KOR_THROW_MODE) {
  if (buffer == nullptr && length != 0) throw KOR_STS_MISSING_ARGUMENT;
  const volatile uint8_t* bytes = static_cast<const volatile uint8_t*>(buffer);
  uint8_t sum = 0;
  for (unsigned k = 0; k < length; ++k) sum = static_cast<uint8_t>(sum + bytes[k]);
  (void)sum;
  return 1;
}

int PCK_ValidateAndZeroBuffer(void* buffer, unsigned length, KOR_THROW_MODE) {
  if (buffer == nullptr && length != 0) throw KOR_STS_MISSING_ARGUMENT;
  if (length != 0) std::memset(buffer, 0, length);
  return 1;
}

// ---- Stripe sizes -----------------------------------------------------------------------------

void PCK_ValidateChunkSize(KORAPI_CONTEXT* ctx, unsigned chunkSize, unsigned long long containerSize) {
  const uint32_t smallest = generalWord(ctx, kGeneralInfoMinStripe);
  const uint32_t largest = generalWord(ctx, kGeneralInfoMaxStripe);
  const uint32_t step = generalWord(ctx, kGeneralInfoStripeStep);
  // A step of 0 from the adapter admits no size (and divides nothing).
  if (chunkSize < smallest || chunkSize > largest || step == 0 || chunkSize % step != 0) {
    UtilPrintDebugFormatted("PCK_ValidateChunkSize: Chunk size did not match genInfo criteria, chunkSize = %d\n",
                            static_cast<int>(chunkSize));
    throw KOR_STS_BAD_STRIPE_SIZE;
  }
  if (chunkSize == 0 || containerSize % chunkSize != 0) {
    UtilPrintDebugFormatted("PCK_ValidateChunkSize: Chunk size not multiple of size, sizeInBlocks=%d, chunk_size=%d\n",
                            static_cast<int>(containerSize / 512), static_cast<int>(chunkSize));
    throw KOR_STS_BAD_STRIPE_SIZE;
  }
}

void PCK_ValidateUserChunkSize(KORAPI_CONTEXT* ctx, unsigned* chunkSize) {
  if (chunkSize == nullptr) throw KOR_STS_MISSING_ARGUMENT;
  unsigned value = *chunkSize;
  if (value == 0) return;
  if (value == 8 || value == 16 || value == 32 || value == 64) {
    value *= 1024;
    *chunkSize = value;
  }
  const uint32_t smallest = generalWord(ctx, kGeneralInfoMinStripe);
  const uint32_t largest = generalWord(ctx, kGeneralInfoMaxStripe);
  UtilPrintDebugFormatted("Checking ChunkSize %d with Min %d Max %d\n", static_cast<int>(value),
                          static_cast<int>(smallest), static_cast<int>(largest));
  if (value == 8192 && PCK_IsVornServerLegacy(ctx)) return;
  // Doubled in 64 bits from a non-zero start, so the walk always ends.
  if (smallest != 0) {
    for (unsigned long long size = smallest; size <= largest; size *= 2)
      if (size == value) return;
  }
  throw KOR_STS_BAD_STRIPE_SIZE;
}

// ---- Channels and free space ------------------------------------------------------------------

void PCK_ValidateChannelMode(KORAPI_CONTEXT* ctx, KORAPI_CHANNEL_MODE mode, const KOR_STORAGE_DEVICE* devices,
                             unsigned count) {
  if (ctx == nullptr || devices == nullptr) throw KOR_STS_MISSING_ARGUMENT;
  const uint32_t channels = generalWord(ctx, kGeneralInfoBusCount);
  constexpr uint32_t kKeptModes = sizeof ctx->channelState / sizeof ctx->channelState[0];
  for (unsigned k = 0; k < count; ++k) {
    const uint32_t bus = devices[k].bus;
    // The context keeps the mode of its first ten channels only.
    if (bus >= channels || bus >= kKeptModes) throw KOR_STS_BUS_OUT_OF_RANGE;
    if (ctx->channelState[bus] != mode) throw KOR_STS_WRONG_CHANNEL_MODE;
  }
}

void PCK_ValidateFreeSpace(KORAPI_CONTEXT* ctx, const KOR_STORAGE_DEVICE_SPACE* spaces, unsigned count,
                           int noMinimum) {
  CT_InvalidateCache(ctx);
  const KOR_STATUS updated = CT_UpdateCache(ctx);
  if (updated != KOR_STATUS_SUCCESS) throw updated;
  if (count != 0 && spaces == nullptr) throw KOR_STS_MISSING_ARGUMENT;
  std::vector<Extent> extents;
  extents.reserve(count);
  for (unsigned k = 0; k < count; ++k) extents.push_back(extentOf(spaces[k]));

  const unsigned most = CT_GetMaxNumberOfCtrPartitions(ctx);
  for (unsigned i = 0; i < count; ++i) {
    unsigned long long wanted = 0;
    for (unsigned j = i; j < count; ++j)
      if (sameDevice(extents[j].device, extents[i].device)) ++wanted;
    const KOR_SCSI_DEVICE scsi = scsiPart(extents[i].device);
    if (wanted + CT_GetNumberOfPartitionsAlreadyOnDevice(ctx, &scsi) > most) throw KOR_STS_DEVICE_PARTITIONS_FULL;
  }

  KOR_PARTITION_CACHE_ELEMENT* list = nullptr;
  const unsigned elements = CT_CopyCache(ctx, &list);
  std::unique_ptr<KOR_PARTITION_CACHE_ELEMENT, void (*)(void*)> held(list, std::free);
  unsigned long long total = 0;
  for (unsigned i = 0; i < count; ++i) {
    const Extent& e = extents[i];
    const uint32_t id = static_cast<uint32_t>(SCSI_GetInternalID(ctx, &e.device));
    if ((e.start & kSpaceAlignment) != 0 || (e.length & kSpaceAlignment) != 0) throw KOR_STS_SPACE_NOT_ALIGNED;
    PCK_ValidateChannelMode(ctx, 1, &e.device, 1);
    total += e.length;
    const unsigned long long end = e.start + e.length;
    bool accepted = false;
    for (unsigned k = 0; k < elements && !accepted; ++k) {
      const KOR_PARTITION_CACHE_ELEMENT& element = list[k];
      if (partitionWord(element.partition, kParDisk) != id) continue;
      const unsigned long long from = 512ull * partitionWord(element.partition, kParStart);
      const unsigned long long to = from + 512ull * partitionWord(element.partition, kParLength);
      if (e.start < from || e.start >= to) continue;
      if (element.state != KOR_PCE_FREE) throw KOR_STS_SPACE_NOT_FREE;
      if (end > from && end <= to) accepted = true;
    }
    if (!accepted) throw KOR_STS_SPACE_NOT_FOUND;
    for (unsigned j = i + 1; j < count; ++j) {
      if (!sameDevice(extents[j].device, e.device)) continue;
      if (startsInside(e, extents[j]) || startsInside(extents[j], e)) throw KOR_STS_SPACE_OVERLAP;
    }
  }
  if (noMinimum == 0 && total < generalWord(ctx, kGeneralInfoMinContainerSize)) throw KOR_STS_SPACE_TOO_SMALL;
}

// ---- Jobs and platform ------------------------------------------------------------------------

void PCK_ValidateNoFSTaskIsRunning(KORAPI_CONTEXT* ctx) {
  constexpr uint32_t kRoom = 50;
  std::unique_ptr<KOR_TASK_DESCRIPTOR[]> list(new (std::nothrow) KOR_TASK_DESCRIPTOR[kRoom]);
  if (!list) throw KOR_STS_OUT_OF_MEMORY;
  uint32_t count = 0;
  const KOR_STATUS status =
      KorGetTaskList(ctx->handle, nullptr, nullptr, list.get(), &count, kRoom * sizeof(KOR_TASK_DESCRIPTOR));
  if (status != KOR_STATUS_SUCCESS && status != KOR_STS_BUFFER_TOO_SMALL) throw status;
}

// ---- Dedicated hot spares -------------------------------------------------------------------

namespace {

// The largest member of the container in bytes, through the containers it is built on.
uint64_t largestMember(KOR_HANDLE handle, const tag_KOR_CONTAINER& container, uint32_t depth) {
  if (depth > kPckMaxContainerDepth) throw KOR_STS_NO_SUCH_CONTAINER;
  std::unique_ptr<KOR_CONTAINER_INFO_EXTND> info(new (std::nothrow) KOR_CONTAINER_INFO_EXTND);
  if (!info) throw KOR_STS_OUT_OF_MEMORY;
  const KOR_STATUS got = KorGetContainerInfo2(handle, 0, &container, info.get(), sizeof *info);
  if (got != KOR_STATUS_SUCCESS) throw got;
  const uint8_t* rec = info->bytes;
  const bool partitions = korGetU32(rec, kCiMembersArePartitions) != 0;
  const uint32_t members = std::min(korGetU32(rec, kCiMemberCount), kCiMaxMembers);
  uint64_t largest = 0;
  for (uint32_t k = 0; k < members; ++k) {
    const uint8_t* entry = rec + kCiMembers + k * kCtrMemberSize;
    if (partitions) {
      const uint64_t size = korGetU64(entry, kCtrMemberLength);
      largest = std::max(largest, size);
      continue;
    }
    const tag_KOR_CONTAINER member = {korGetU32(entry, 0), korGetU32(entry, 4), korGetU32(entry, 8)};
    if (member.containerNumber != 0xFFFFFFFFu) largest = std::max(largest, largestMember(handle, member, depth + 1));
  }
  return largest;
}

}  // namespace

void PCK_ValidateContainerDedicatedHotSpares(KORAPI_CONTEXT* ctx, const tag_KOR_CONTAINER* container, unsigned count,
                                             const KOR_STORAGE_DEVICE* spares) {
  if (container == nullptr || (count != 0 && spares == nullptr)) throw KOR_STS_MISSING_ARGUMENT;
  const uint64_t needed = largestMember(ctx->handle, *container, 0);
  CT_InvalidateCache(ctx);
  KOR_PARTITION_CACHE_ELEMENT* list = nullptr;
  const unsigned elements = CT_CopyCache(ctx, &list);
  std::unique_ptr<KOR_PARTITION_CACHE_ELEMENT, void (*)(void*)> hold(list, std::free);
  KOR_STATUS status = KOR_STATUS_SUCCESS;
  try {
    for (unsigned i = 0; i < count && status == KOR_STATUS_SUCCESS; ++i) {
      const int id = SCSI_GetInternalID(ctx, &spares[i]);
      if (id < 0) throw KOR_STS_NO_SUCH_DEVICE;
      CT_GetSliceFromDriveHandle(ctx, static_cast<unsigned>(id), 1, nullptr);
      uint64_t largestFree = 0;
      for (unsigned k = 0; k < elements; ++k) {
        const KOR_PARTITION_CACHE_ELEMENT& e = list[k];
        const uint32_t disk = korGetU32(e.partition.bytes, kParDisk);
        if (disk != static_cast<uint32_t>(id) || disk == 0xFFFFFFFFu || e.state != KOR_PCE_FREE ||
            korGetU32(e.partition.bytes, kParStart) == 0)
          continue;
        largestFree = std::max(largestFree, static_cast<uint64_t>(korGetU32(e.partition.bytes, kParLength)) * 512u);
      }
      if (largestFree < needed) status = KOR_STS_SPARE_TOO_SMALL;
    }
  } catch (KOR_STATUS thrown) {
    status = thrown;
  }
  if (status != KOR_STATUS_SUCCESS) throw status;
}

int PCK_HasNoHostDriver(KORAPI_CONTEXT* ctx) { return ctx->connectionKind == 0 && ctx->simulatorKind == 1 ? 1 : 0; }

int PCK_IsVornServerRomb(KORAPI_CONTEXT* ctx) {
  const uint32_t kind = generalWord(ctx, kGeneralInfoAdapterKind);
  return kind == 9 || kind == 13 || kind == 14 ? 1 : 0;
}

int PCK_IsVornServerLegacy(KORAPI_CONTEXT* ctx) {
  const uint32_t kind = generalWord(ctx, kGeneralInfoAdapterKind);
  return kind == 8 || kind == 9 || kind == 13 || kind == 14 ? 1 : 0;
}

// ---- Containers of a device -------------------------------------------------------------------

void PCK_CheckAndRemoveActiveCtrs(KORAPI_CONTEXT* ctx, int device, int removalAllowed, int unconditional) {
  constexpr unsigned kListRoom = 48;
  KOR_STATUS result = KOR_STATUS_SUCCESS;
  try {
    std::unique_ptr<FIND_CT_TO_DELETE_STRUCT[]> list(new (std::nothrow) FIND_CT_TO_DELETE_STRUCT[kListRoom]);
    if (!list) throw KOR_STS_OUT_OF_MEMORY;
    KOR_STORAGE_DEVICE disk;
    std::memset(&disk, 0, sizeof disk);
    SCSI_GetStandardID(ctx, &disk, device);
    // A container the controller keeps listing after its delete succeeded would be asked for
    // again and again: a repeat ends the loop, the containers still being there.
    std::vector<tag_KOR_CONTAINER> removed;
    for (;;) {
      unsigned found = 0;
      CT_FindContainersToDeleteByDisk(ctx, &disk, 1, list.get(), kListRoom, &found);
      if (found == 0) break;
      if (removalAllowed == 0) throw KOR_STS_CONTAINERS_ON_DEVICE;
      const tag_KOR_CONTAINER first = {list[0].containerNumber, list[0].uniqueId, list[0].ownerSerial};
      for (const tag_KOR_CONTAINER& gone : removed)
        if (gone.containerNumber == first.containerNumber && gone.uniqueId == first.uniqueId &&
            gone.adapterIdentifier == first.adapterIdentifier)
          throw KOR_STS_CONTAINERS_ON_DEVICE;
      const KOR_STATUS deleted =
          KorContainer(ctx->handle, first, unconditional != 0 ? KOR_CO_DELETE_UNCONDITIONAL : KOR_CO_DELETE_12, nullptr);
      if (deleted != KOR_STATUS_SUCCESS) throw deleted;
      removed.push_back(first);
    }
  } catch (...) {
    result = korStatusOfCurrentException();
  }
  CT_InvalidateCache(ctx);
  const KOR_STATUS rebuilt = CT_UpdateCache(ctx);
  if (result == KOR_STATUS_SUCCESS) result = rebuilt;
  if (result != KOR_STATUS_SUCCESS) throw result;
}
