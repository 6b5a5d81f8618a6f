#include "apps/korapi/fa_ctcreate.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "apps/korapi/fa_ctops.h"
#include "apps/korapi/fa_diskset.h"
#include "apps/korapi/fa_phantom.h"
#include "apps/korapi/fa_readonly.h"
#include "apps/korapi/faos_disks.h"

namespace {

// What a creatable API type is built as and what follows its creation.
enum After { kNothing, kScrub, kZero };
struct CreateKind {
  KOR_CONTAINER_TYPE type;
  KOR_CONTAINER_TYPE builtAs;
  After after;
  bool quick;
  bool top;    // its number is taken from the top of the free range
  bool raid5;  // at least three spaces
};
constexpr CreateKind kCreateKinds[] = {
    {1, 1, kScrub, false, false, false},    {2, 2, kNothing, false, false, false},
    {3, 3, kNothing, false, false, false},  {4, 4, kScrub, false, false, true},
    {7, 4, kNothing, false, true, true},    {8, 4, kZero, false, false, true},
    {13, 13, kScrub, false, false, false},  {15, 15, kScrub, false, false, false},
    {23, 1, kZero, false, false, false},    {24, 15, kZero, false, false, false},
    {25, 13, kZero, false, false, false},   {26, 26, kScrub, false, false, false},
    {27, 26, kZero, false, false, false},   {28, 1, kNothing, false, true, false},
    {29, 1, kNothing, true, false, false},  {30, 4, kNothing, true, false, true},
    {31, 13, kNothing, true, false, false}, {32, 26, kNothing, true, false, false},
    {33, 15, kNothing, true, false, false},
};

// Times a creation decides its number again after other calls ran meanwhile (each time
// another call must have taken it): past that it goes on with its last choice, or fails.
constexpr uint32_t kDecideRounds = 8;

const CreateKind* createKind(KOR_CONTAINER_TYPE type) {
  for (const CreateKind& k : kCreateKinds)
    if (k.type == type) return &k;
  return nullptr;
}

uint32_t generalWord(const KORAPI_CONTEXT* ctx, size_t offset) { return korGetU32(ctx->generalInfo.bytes, offset); }

// Bytes 4 to 11 of a storage device: its SCSI part.
KOR_SCSI_DEVICE scsiOf(const KOR_STORAGE_DEVICE& device) {
  KOR_SCSI_DEVICE scsi;
  std::memcpy(&scsi, reinterpret_cast<const uint8_t*>(&device) + 4, sizeof scsi);
  return scsi;
}

// The spaces with their buses seen from the partner adapter; KOR_STS_NO_PARTNER_BUS when one of
// them has no bus there.
std::vector<KOR_STORAGE_DEVICE_SPACE> onPartner(KOR_HANDLE handle, const KOR_STORAGE_DEVICE_SPACE* spaces,
                                                unsigned count) {
  std::vector<KOR_STORAGE_DEVICE_SPACE> copy;
  try {
    copy.assign(spaces, spaces + count);
  } catch (const std::bad_alloc&) {
    throw KOR_STS_OUT_OF_MEMORY;
  }
  for (KOR_STORAGE_DEVICE_SPACE& s : copy) {
    const signed char bus = KorMapToPartnerBus(handle, s.device.bus);
    if (bus == -1) throw KOR_STS_NO_PARTNER_BUS;
    s.device.bus = static_cast<uint8_t>(bus);
  }
  return copy;
}

// The checks of the creation record that need no controller (the same statuses as its build).
void checkBuild(KOR_CONTAINER_TYPE builtAs, unsigned count, unsigned groupSize, bool raid50) {
  if (count > kCrMaxMembers) throw kKorStsTooManyMembers;
  if (raid50) {
    if (groupSize < 3 || count % groupSize != 0 || count / groupSize < 2) throw kKorStsRaid50Groups;
    return;
  }
  switch (builtAs) {
    case 1:
      if (count != kCrMirrorMembersCount) throw kKorStsMirrorNotTwo;
      return;
    case 13:
      if (count % 2 != 0) throw kKorStsRaid10Odd;
      return;
    case 15:
      if (count % 2 != 0) throw kKorStsMirrorVolumeOdd;
      return;
    case 26: {
      bool grouped = false;
      for (unsigned g : {3u, 5u, 9u}) grouped = grouped || (count % g == 0 && count / g >= 2);
      if (!grouped) throw kKorStsRaid50Groups;
      return;
    }
    default:
      return;
  }
}

// Releases a removal record of the OS layer.
struct RemovalRecord {
  FAOS_CTR_REMOVE_BASE* record = nullptr;
  ~RemovalRecord() { std::free(record); }
};

void thrownUnlessSuccess(KOR_STATUS status) {
  if (status != KOR_STATUS_SUCCESS) throw status;
}

// Tells the host the volume grew; this platform may not support it, which changes nothing.
void exposeExtended(KORAPI_CONTEXT* ctx, unsigned number) {
  try {
    faos_ExposeExtendedContainer(ctx, number);
  } catch (KOR_STATUS) {
  }
}

// A call that belongs to the cluster partner is run there after this connection's frame has
// released its mutex: holding ours while waiting for the partner's would deadlock against the
// partner forwarding to us at the same time. A forwarded call is never forwarded again.
struct Forward {
  bool allowed = true;
  KOR_HANDLE partner = 0;
  std::vector<KOR_STORAGE_DEVICE_SPACE> spaces;  // with the partner's bus numbers
};

// The partner's handle when `relevant` names another adapter than `handle`; 0 to go on here.
// `refused` when the call was forwarded already and the partner points back.
KOR_HANDLE forwardTo(KOR_HANDLE handle, KOR_HANDLE relevant, const Forward& fwd, KOR_STATUS refused) {
  if (relevant == 0 || relevant == handle) return 0;
  if (!fwd.allowed) throw refused;
  return relevant;
}

// A read-write routine on a connection opened for utilities runs without the frame's guard;
// creating and mirroring change the controller, so they take it there too.
bool utilityNeedsGuard(const KORAPI_CONTEXT* ctx) { return ctx->connectionKind != 1 && !korFrameTakesMutex(ctx); }

// The creation of a container from spaces, after the frame (steps shared by the primary and
// the RAID 50 call).
KOR_STATUS createFromSpaces(KORAPI_CONTEXT* ctx, KOR_HANDLE handle, tag_KOR_CONTAINER* container,
                            KOR_CONTAINER_TYPE type, const char* name, unsigned groupSize, unsigned count,
                            const KOR_STORAGE_DEVICE_SPACE* spaces, unsigned chunkSize,
                            const tag_KOR_CONTAINER_PARAMS* params, bool raid50, Forward& fwd) {
  // The caller's arguments first: nothing is sent for a request that cannot be carried out.
  if (container == nullptr || spaces == nullptr || count == 0) return KOR_STS_MISSING_ARGUMENT;
  const CreateKind* kind = createKind(type);
  if (kind == nullptr || (raid50 && kind->builtAs != 26)) return kKorStsBadContainerType;
  if (kind->raid5 && count <= 2) return kKorStsRaid5TooFew;
  checkBuild(kind->builtAs, count, groupSize, raid50);

  PCK_ValidateUserChunkSize(ctx, &chunkSize);
  if (ctx->connectionKind == 1) return KOR_STS_NOT_SUPPORTED;

  const KOR_SCSI_DEVICE first = scsiOf(spaces[0].device);
  const KOR_HANDLE partner = forwardTo(handle, GetRelevantAdapterForScsi(ctx, &first), fwd, KOR_STS_NO_PARTNER_BUS);
  if (partner != 0) {
    fwd.spaces = onPartner(handle, spaces, count);
    fwd.partner = partner;
    return KOR_STATUS_SUCCESS;
  }

  const KOR_STATUS sameSet = CT_CheckDisksInSameDiskSet(ctx, count, spaces);
  if (sameSet != KOR_STATUS_SUCCESS) return sameSet;

  uint32_t sharedMask = 0;
  const bool shared = KorGetClusterInfo(handle, nullptr, nullptr, nullptr, &sharedMask, nullptr, nullptr) ==
                          KOR_STATUS_SUCCESS &&
                      spaces[0].device.bus < 32 && (sharedMask & (1u << spaces[0].device.bus)) != 0;

  if (count > generalWord(ctx, kGeneralInfoMaxMembers)) return kKorStsTooManyMembers;

  unsigned hostVisible = 0, capacity = 0;
  CT_GetContainerCount(ctx, &hostVisible, &capacity);
  if (static_cast<unsigned long long>(CT_GetPartitionTableSize(ctx)) + count > capacity) return kKorStsNoPartitionRoom;

  const int fromTop = !raid50 && kind->top ? 1 : 0;
  const int onDiskOnly = shared ? 0 : 1;
  const int quick = kind->quick ? 1 : 0;
  unsigned number = 0;
  KOR_STATUS built = kKorStsCreateFailed;
  for (uint32_t round = 0;; ++round) {
    number = CT_GetNextFreeContainer(ctx, fromTop, onDiskOnly);
    const uint64_t decided = CT_RefreshLetGoCount(ctx);
    PCK_ValidateFreeSpace(ctx, spaces, count, 0);
    // A refresh that let go of the API mutex after the number was chosen: another call may have
    // taken the number or the spaces meanwhile, so both are looked at again.
    if (CT_RefreshLetGoCount(ctx) != decided && round < kDecideRounds) continue;
    try {
      built = raid50 ? CT_CreateRAID50(ctx, number, groupSize, spaces, count, chunkSize, quick)
                     : CT_CreateNewContainer(ctx, number, kind->builtAs, spaces, count, chunkSize, quick);
      break;
    } catch (KOR_STATUS refused) {
      // The number was taken during the build's own refresh; nothing was sent.
      if (refused != KOR_STS_NO_FREE_CONTAINER || round >= kDecideRounds) throw;
    }
  }
  if (built != kKorStsCreated) throw built;
  // The container exists from here on: the caller gets its reference whatever fails next.
  CT_GetStandardID(ctx, container, number);

  CT_ReConfig(ctx, 1);
  if (name != nullptr) thrownUnlessSuccess(CT_SetName(ctx, number, name));
  CT_ClearFileSystem(ctx, number, 0);
  if (number < generalWord(ctx, kGeneralInfoVisibleContainers)) thrownUnlessSuccess(KorExposeCtrToOs(ctx, number, 0));
  CT_GetStandardID(ctx, container, number);

  KOR_STATUS cacheStatus = KOR_STATUS_SUCCESS;
  if (params != nullptr && !IsAdapterClustering(handle) && (params->readCache != 0 || params->writeCache != 0))
    cacheStatus = KorContainerSetCacheParams(handle, container, params);
  KOR_STATUS initStatus = KOR_STATUS_SUCCESS;
  if (kind->after == kScrub) initStatus = KorContainer(handle, *container, KOR_CO_SCRUB, nullptr);
  if (kind->after == kZero) initStatus = KorContainer(handle, *container, KOR_CO_ZERO_AFTER_CREATE, nullptr);
  return cacheStatus != KOR_STATUS_SUCCESS ? cacheStatus : initStatus;
}

bool writableNotUtility(const KORAPI_CONTEXT* ctx) {
  return ctx->access == KOR_ACC_READ_WRITE || ctx->access == KOR_ACC_LL_READ_WRITE;
}

bool isMirror(KORAPI_CONTEXT* ctx, unsigned number) {
  cttype record;
  unsigned type = 0;
  return korReadContainer(ctx, number, &record, &type) != 0 && type == kFwTypeMirror;
}

}  // namespace

// ---- Checks of the requests -----------------------------------------------------------------

KOR_STATUS CT_CheckDisksInSameDiskSet(KORAPI_CONTEXT* ctx, unsigned count, const KOR_STORAGE_DEVICE_SPACE* spaces) {
  if (count != 0 && spaces == nullptr) throw KOR_STS_MISSING_ARGUMENT;
  KOR_STATUS firstStatus = KOR_STATUS_SUCCESS;
  uint8_t firstId[8] = {};
  for (unsigned k = 0; k < count; ++k) {
    KOR_DISK_SET_INFO info;
    std::memset(&info, 0, sizeof info);
    uint32_t shared = 0;
    const int id = SCSI_GetInternalID(ctx, &spaces[k].device);
    const KOR_STATUS status = KorGetDriveInfo(ctx->handle, static_cast<uint32_t>(id), &info, &shared);
    if (k == 0) {
      firstStatus = status;
      std::memcpy(firstId, info.bytes, sizeof firstId);
      continue;
    }
    if (status != firstStatus) return KOR_STS_NO_PARTNER_BUS;
    if (status != KOR_STS_DISK_NOT_OWNED && std::memcmp(firstId, info.bytes, sizeof firstId) != 0)
      return KOR_STS_NO_PARTNER_BUS;
  }
  return KOR_STATUS_SUCCESS;
}

// ---- Creating ---------------------------------------------------------------------------------

namespace {

KOR_STATUS createPrimary(KOR_HANDLE handle, tag_KOR_CONTAINER* container, KOR_CONTAINER_TYPE type, const char* name,
                         uint32_t groupSize, uint32_t count, const KOR_STORAGE_DEVICE_SPACE* spaces,
                         uint32_t chunkSize, const tag_KOR_CONTAINER_PARAMS* params, bool raid50, bool mayForward) {
  Forward fwd;
  fwd.allowed = mayForward;
  const KOR_STATUS local = korApiFrame(
      handle, KOR_FRAME_READ_WRITE, raid50 ? "KorCreateRAID50" : "KorCreatePrimaryContainer", [&](KORAPI_CONTEXT* ctx) {
        if (raid50 && !writableNotUtility(ctx)) return KOR_STS_NOT_OPENED_READ_WRITE;
        CMutexObject guard(ctx, utilityNeedsGuard(ctx));
        return createFromSpaces(ctx, handle, container, type, name, groupSize, count, spaces, chunkSize, params,
                                raid50, fwd);
      });
  if (local != KOR_STATUS_SUCCESS || fwd.partner == 0) return local;
  return createPrimary(fwd.partner, container, type, name, groupSize, count, fwd.spaces.data(), chunkSize, params,
                       raid50, false);
}

KOR_STATUS finishSecondary(KORAPI_CONTEXT* ctx, tag_KOR_CONTAINER* container, KOR_CONTAINER_TYPE type,
                           const char* name, unsigned count, const tag_KOR_CONTAINER* sources, unsigned chunkSize);

KOR_STATUS createSecondary(KOR_HANDLE handle, tag_KOR_CONTAINER* container, KOR_CONTAINER_TYPE type,
                           const char* name, uint32_t count, const tag_KOR_CONTAINER* sources, uint32_t chunkSize,
                           bool mayForward) {
  Forward fwd;
  fwd.allowed = mayForward;
  const KOR_STATUS local =
      korApiFrame(handle, KOR_FRAME_READ_WRITE, "KorCreateSecondaryContainer", [&](KORAPI_CONTEXT* ctx) {
        if (!writableNotUtility(ctx)) return KOR_STS_NOT_OPENED_READ_WRITE;
        if (container == nullptr || sources == nullptr || count == 0) return KOR_STS_MISSING_ARGUMENT;
        if (type != 2 && type != 3) return kKorStsBadContainerType;
        if (count > kSecMaxMembers) return kKorStsTooManyMembers;
        // The partner's sources: every check below is the partner's own, made on its connection.
        fwd.partner = forwardTo(handle, CTR_GET_RELEVANT_HANDLE(ctx, &sources[0]), fwd, KOR_STS_NO_SUCH_CONTAINER);
        if (fwd.partner != 0) return KOR_STATUS_SUCCESS;

        const KOR_STATUS valid = CheckMContainerValidity(handle, sources, count, type);
        if (valid != KOR_STATUS_SUCCESS) return valid;
        unsigned stripe = chunkSize;
        PCK_ValidateUserChunkSize(ctx, &stripe);
        if (ctx->connectionKind == 1) return KOR_STS_NOT_SUPPORTED;

        if (type == 2) {
          const unsigned long long size = CT_GetContainerSize(ctx, sources[0].containerNumber);
          for (unsigned k = 1; k < count; ++k) {
            if (CT_GetContainerSize(ctx, sources[k].containerNumber) != size) {
              UtilPrintDebugFormatted("Sizes of primary containers are different\n");
              return kKorStsSizesDiffer;
            }
          }
        }
        for (unsigned k = 0; k < count; ++k) {
          uint32_t usage = 0;
          const KOR_STATUS used = KorGetContainerUsage(handle, sources[k], &usage);
          if (used != KOR_STATUS_SUCCESS) return used;
          if (usage == KOR_CU_UX_OPEN) return KOR_STS_CONTAINER_OPEN_ON_HOST;
          if (usage == kKorUsageUxUnmapped) return KOR_STS_CONTAINER_SOURCES_UNUSABLE;
          if (PCK_ContainerIs(ctx, sources[k].containerNumber, 0x40000000ull, 1) != 0) return kKorStsSourceRefused;
        }
        return finishSecondary(ctx, container, type, name, count, sources, stripe);
      });
  if (local != KOR_STATUS_SUCCESS || fwd.partner == 0) return local;
  return createSecondary(fwd.partner, container, type, name, count, sources, chunkSize, false);
}

}  // namespace

KOR_STATUS KorCreatePrimaryContainer(KOR_HANDLE handle, tag_KOR_CONTAINER* container, KOR_CONTAINER_TYPE type,
                                     const char* name, uint32_t count, const KOR_STORAGE_DEVICE_SPACE* spaces,
                                     uint32_t chunkSize, const tag_KOR_CONTAINER_PARAMS* params) {
  return createPrimary(handle, container, type, name, 0, count, spaces, chunkSize, params, false, true);
}

KOR_STATUS KorCreateRAID50(KOR_HANDLE handle, tag_KOR_CONTAINER* container, KOR_CONTAINER_TYPE type,
                           const char* name, uint32_t groupSize, uint32_t count,
                           const KOR_STORAGE_DEVICE_SPACE* spaces, uint32_t chunkSize,
                           const tag_KOR_CONTAINER_PARAMS* params) {
  return createPrimary(handle, container, type, name, groupSize, count, spaces, chunkSize, params, true, true);
}

KOR_STATUS KorCreateSecondaryContainer(KOR_HANDLE handle, tag_KOR_CONTAINER* container, KOR_CONTAINER_TYPE type,
                                       const char* name, uint32_t count, const tag_KOR_CONTAINER* sources,
                                       uint32_t chunkSize) {
  return createSecondary(handle, container, type, name, count, sources, chunkSize, true);
}

// The partner's sources never reach here from the exported call: it runs them on the partner's
// own connection once its frame has ended. Called inside a frame, taking the partner's mutex
// here could deadlock, so such sources are refused.
KOR_STATUS FinishCreateSecondaryContainer(KORAPI_CONTEXT* ctx, tag_KOR_CONTAINER* container, KOR_CONTAINER_TYPE type,
                                          const char* name, unsigned count, const tag_KOR_CONTAINER* sources,
                                          unsigned chunkSize) {
  if (count == 0 || sources == nullptr || container == nullptr) return KOR_STS_MISSING_ARGUMENT;
  const KOR_HANDLE partner = CTR_GET_RELEVANT_HANDLE(ctx, &sources[0]);
  if (partner != 0 && partner != ctx->handle) return KOR_STS_NO_SUCH_CONTAINER;
  return finishSecondary(ctx, container, type, name, count, sources, chunkSize);
}

namespace {

KOR_STATUS finishSecondary(KORAPI_CONTEXT* ctx, tag_KOR_CONTAINER* container, KOR_CONTAINER_TYPE type,
                           const char* name, unsigned count, const tag_KOR_CONTAINER* sources, unsigned chunkSize) {
  KOR_DISK_SET_INFO diskSet;
  std::memset(&diskSet, 0, sizeof diskSet);
  CT_GetCtrDiskSetInfo(ctx, sources[0].containerNumber, &diskSet);
  if (type != 2 && type != 3) return kKorStsBadContainerType;
  if (count > generalWord(ctx, kGeneralInfoMaxMembers) || count > kSecMaxMembers) return kKorStsTooManyMembers;

  for (unsigned k = 0; k < count; ++k) PCK_ContainerIs(ctx, sources[k].containerNumber, 0x4000404Cull, 0);

  // Each source leaves the host's view and the low numbers.
  std::vector<unsigned> moved(count);
  for (unsigned k = 0; k < count; ++k) {
    const unsigned number = sources[k].containerNumber;
    RemovalRecord removal;
    thrownUnlessSuccess(KorPrepareCtrForRemoval(ctx, number, 1, 0, &removal.record));
    const unsigned free = CT_GetNextFreeContainer(ctx, 1, 1);
    moved[k] = number;
    if (free > number) {
      CT_MoveContainer(ctx, number, free);
      moved[k] = free;
    }
    thrownUnlessSuccess(KorCtrRemovalComplete(ctx, number, 0, removal.record));
  }

  // The lowest number free now: a source that could not move still owns its number. Taken
  // again when another call took it while the build's refresh let go of the API mutex.
  CT_InvalidateCache(ctx);
  unsigned number = 0;
  for (uint32_t round = 0;; ++round) {
    number = CT_GetNextFreeContainer(ctx, 0, 0);
    try {
      CT_GenerateSecondary(ctx, number, type, moved.data(), count, chunkSize);
      break;
    } catch (KOR_STATUS refused) {
      if (refused != KOR_STS_NO_FREE_CONTAINER || round >= kDecideRounds) throw;
    }
  }
  CT_GetStandardID(ctx, container, number);
  CT_ClearFileSystem(ctx, number, 0);
  if (name != nullptr) thrownUnlessSuccess(CT_SetName(ctx, number, name));
  thrownUnlessSuccess(KorExposeCtrToOs(ctx, number, 0));
  CT_GetStandardID(ctx, container, number);
  return KOR_STATUS_SUCCESS;
}

}  // namespace

// ---- Growing and mirroring --------------------------------------------------------------------

namespace {

KOR_STATUS growPrimary(KOR_HANDLE handle, const tag_KOR_CONTAINER* volume, const KOR_STORAGE_DEVICE_SPACE* space,
                       bool mayForward) {
  Forward fwd;
  fwd.allowed = mayForward;
  const KOR_STATUS local = korApiFrame(handle, KOR_FRAME_READ_WRITE, "KorGrowPrimaryVolumeSet", [&](KORAPI_CONTEXT* ctx) {
    if (!writableNotUtility(ctx)) return KOR_STS_NOT_OPENED_READ_WRITE;
    if (volume == nullptr || space == nullptr) return KOR_STS_MISSING_ARGUMENT;
    if (space->length < kKorGrowMinimum) return kKorStsGrowTooSmall;
    const uint32_t blocks = CT_FindDiskOffset(space->length);
    if (ctx->connectionKind == 1) return KOR_STS_NOT_SUPPORTED;
    const KOR_HANDLE partner = forwardTo(handle, CTR_GET_RELEVANT_HANDLE(ctx, volume), fwd, KOR_STS_NO_SUCH_CONTAINER);
    if (partner != 0) {
      fwd.spaces = onPartner(handle, space, 1);
      fwd.partner = partner;
      return KOR_STATUS_SUCCESS;
    }
    const unsigned number = volume->containerNumber;
    PCK_ContainerIs(ctx, number, 0x400008DCull, 0);
    PCK_ValidateFreeSpace(ctx, space, 1, 1);
    const uint32_t slice = CT_SliceOfDevice(ctx, space->device);
    CT_VolumeAdd(ctx, number, slice, blocks);
    exposeExtended(ctx, number);
    return KOR_STATUS_SUCCESS;
  });
  if (local != KOR_STATUS_SUCCESS || fwd.partner == 0) return local;
  return growPrimary(fwd.partner, volume, fwd.spaces.data(), false);
}

KOR_STATUS growSecondary(KOR_HANDLE handle, const tag_KOR_CONTAINER* volume, const tag_KOR_CONTAINER* added,
                         bool mayForward) {
  Forward fwd;
  fwd.allowed = mayForward;
  const KOR_STATUS local = korApiFrame(handle, KOR_FRAME_READ_WRITE, "KorGrowSecondaryVolumeSet", [&](KORAPI_CONTEXT* ctx) {
    if (!writableNotUtility(ctx)) return KOR_STS_NOT_OPENED_READ_WRITE;
    if (volume == nullptr || added == nullptr) return KOR_STS_MISSING_ARGUMENT;
    // A volume cannot take itself as a member.
    if (volume->containerNumber == added->containerNumber) return KOR_STS_INVALID_PARAMETER;
    if (ctx->connectionKind == 1) return KOR_STS_NOT_SUPPORTED;
    fwd.partner = forwardTo(handle, CTR_GET_RELEVANT_HANDLE(ctx, volume), fwd, KOR_STS_NO_SUCH_CONTAINER);
    if (fwd.partner != 0) return KOR_STATUS_SUCCESS;

    const unsigned number = volume->containerNumber;
    const unsigned from = added->containerNumber;
    KOR_DISK_SET_INFO diskSet;
    std::memset(&diskSet, 0, sizeof diskSet);
    CT_GetCtrDiskSetInfo(ctx, number, &diskSet);
    // The volume must be a volume of containers with room for one more; the container added
    // an ordinary one: on disks, in no other container, no snapshot.
    PCK_ContainerIs(ctx, number, 0x400008D2ull, 0);
    PCK_ContainerIs(ctx, from, 0x4000405Cull, 0);

    const unsigned free = CT_GetNextFreeContainer(ctx, 1, 1);
    if (free < generalWord(ctx, kGeneralInfoVisibleContainers)) return kKorStsNoHighFreeNumber;

    RemovalRecord removal;
    thrownUnlessSuccess(KorPrepareCtrForRemoval(ctx, from, 1, 0, &removal.record));
    CT_MoveContainer(ctx, from, free);
    try {
      thrownUnlessSuccess(KorCtrRemovalComplete(ctx, from, 0, removal.record));
      CT_VolumeAdd2(ctx, number, free);
    } catch (KOR_STATUS failed) {
      // The added container goes back to its number and into the host's view again; the
      // failure is what the caller hears.
      try {
        CT_MoveContainer(ctx, free, from);
        KorExposeCtrToOs(ctx, from, 0);
      } catch (KOR_STATUS) {
      }
      throw failed;
    }
    exposeExtended(ctx, number);
    return KOR_STATUS_SUCCESS;
  });
  if (local != KOR_STATUS_SUCCESS || fwd.partner == 0) return local;
  return growSecondary(fwd.partner, volume, added, false);
}

KOR_STATUS mirrorFromVolume(KOR_HANDLE handle, tag_KOR_CONTAINER* container, uint32_t count,
                            const KOR_STORAGE_DEVICE_SPACE* spaces, bool mayForward) {
  Forward fwd;
  fwd.allowed = mayForward;
  const KOR_STATUS local = korApiFrame(handle, KOR_FRAME_READ_WRITE, "KorCreateMirrorFromVolume", [&](KORAPI_CONTEXT* ctx) {
    CMutexObject guard(ctx, utilityNeedsGuard(ctx));
    if (container == nullptr || spaces == nullptr || count == 0) return KOR_STS_MISSING_ARGUMENT;
    if (count > kMcMaxSpaces) return kKorStsTooManyMembers;
    if (ctx->connectionKind == 1) return KOR_STS_NOT_SUPPORTED;
    const KOR_HANDLE partner = forwardTo(handle, CTR_GET_RELEVANT_HANDLE(ctx, container), fwd, KOR_STS_NO_SUCH_CONTAINER);
    if (partner != 0) {
      fwd.spaces = onPartner(handle, spaces, count);
      fwd.partner = partner;
      return KOR_STATUS_SUCCESS;
    }
    const unsigned number = container->containerNumber;
    PCK_ContainerIs(ctx, number, 0x40000000ull, 0);
    if (CT_CheckConflicts(ctx, number) == 0) return KOR_STS_NO_SUCH_CONTAINER;
    std::vector<KOR_STORAGE_DEVICE> devices(count);
    for (unsigned k = 0; k < count; ++k) devices[k] = spaces[k].device;
    PCK_ValidateChannelMode(ctx, 1, devices.data(), count);

    const unsigned most = CT_GetMaxNumberOfCtrPartitions(ctx);
    for (unsigned k = 0; k < count; ++k) {
      unsigned onDevice = 0;
      for (unsigned j = 0; j < count; ++j)
        if (std::memcmp(&devices[j], &devices[k], sizeof devices[k]) == 0) ++onDevice;
      const KOR_SCSI_DEVICE scsi = scsiOf(devices[k]);
      if (static_cast<unsigned long long>(onDevice) + CT_GetNumberOfPartitionsAlreadyOnDevice(ctx, &scsi) > most)
        return KOR_STS_DEVICE_PARTITIONS_FULL;
    }
    std::vector<uint32_t> slices(count);
    for (unsigned k = 0; k < count; ++k) slices[k] = CT_SliceOfDevice(ctx, devices[k]);

    cttype record;
    unsigned type = 0;
    if (korReadContainer(ctx, number, &record, &type) == 0) return KOR_STS_NO_SUCH_CONTAINER;
    if (type == kFwTypeMirror && korGetU32(record.bytes, kCtInfoMemberCount) >= 2) return kKorStsTooManyMembers;

    if (count == 1) {
      // One disk: the firmware places the new half on it and answers for its size.
      CT_GenerateMirror(ctx, number, slices[0]);
    } else {
      const unsigned long long size = CT_GetContainerSize(ctx, number);
      unsigned long long spaceBytes = 0;
      for (unsigned k = 0; k < count; ++k) spaceBytes += spaces[k].length;
      if (size < spaceBytes) return kKorStsContainerSmaller;
      if (spaceBytes < size) return kKorStsSpacesSmaller;
      MirrorCommand command;
      std::memset(&command, 0, sizeof command);
      korPutU32(command.bytes, kMcContainer, number);
      korPutU32(command.bytes, kMcCount, count);
      for (unsigned k = 0; k < count; ++k) {
        const size_t at = kMcEntries + static_cast<size_t>(k) * kMcEntry;
        korPutU32(command.bytes, at, slices[k]);
        korPutU32(command.bytes, at + 4, CT_FindDiskOffset(spaces[k].start));
        korPutU32(command.bytes, at + 8, CT_FindDiskOffset(spaces[k].length));
      }
      CT_GenerateMirror2(ctx, &command);
    }
    faos_Sleep(1000);
    CT_GetStandardID(ctx, container, number);
    return KOR_STATUS_SUCCESS;
  });
  if (local != KOR_STATUS_SUCCESS || fwd.partner == 0) return local;
  return mirrorFromVolume(fwd.partner, container, count, fwd.spaces.data(), false);
}

KOR_STATUS mirror(KOR_HANDLE handle, KOR_MIRROR_FUNCTION function, tag_KOR_CONTAINER* container,
                  tag_KOR_CONTAINER* second, bool mayForward) {
  Forward fwd;
  fwd.allowed = mayForward;
  const KOR_STATUS local = korApiFrame(handle, KOR_FRAME_READ_WRITE, "KorMirror", [&](KORAPI_CONTEXT* ctx) {
    if (!writableNotUtility(ctx)) return KOR_STS_NOT_OPENED_READ_WRITE;
    if (function != KOR_MIRROR_UNMIRROR && function != KOR_MIRROR_SPLIT && function != KOR_MIRROR_SCRUB &&
        function != KOR_MIRROR_CHECK)
      return kKorStsBadMirrorFunction;
    if (container == nullptr) return KOR_STS_MISSING_ARGUMENT;
    if (function == KOR_MIRROR_SPLIT && second == nullptr) return KOR_STS_MISSING_ARGUMENT;
    if (ctx->connectionKind == 1) return KOR_STS_NOT_SUPPORTED;
    fwd.partner = forwardTo(handle, CTR_GET_RELEVANT_HANDLE(ctx, container), fwd, KOR_STS_NO_SUCH_CONTAINER);
    if (fwd.partner != 0) return KOR_STATUS_SUCCESS;

    const unsigned number = container->containerNumber;
    KOR_DISK_SET_INFO diskSet;
    std::memset(&diskSet, 0, sizeof diskSet);
    CT_GetCtrDiskSetInfo(ctx, number, &diskSet);
    CT_GetContainerCount(ctx, nullptr, nullptr);
    // The mirror forms are told as the container operations tell them: a container that lies
    // on disk partitions only.
    const bool mirror = PCK_ContainerIs(ctx, number, 0x2ull, 1) != 0;

    switch (function) {
      case KOR_MIRROR_UNMIRROR: {
        PCK_ContainerIs(ctx, number, 0x40880000ull, 0);
        if (mirror) {
          CT_UnMirror(ctx, number);
          return KOR_STATUS_SUCCESS;
        }
        // A half of a mirror: the mirror it lies in is undone.
        std::unique_ptr<KOR_CONTAINER_INFO> info(new (std::nothrow) KOR_CONTAINER_INFO);
        if (!info) return KOR_STS_OUT_OF_MEMORY;
        std::memset(info.get(), 0, sizeof *info);
        const KOR_STATUS read = KorGetContainerInfo(handle, 0, container, info.get(), sizeof *info);
        if (read != KOR_STATUS_SUCCESS) return read;
        tag_KOR_CONTAINER parent;
        std::memcpy(&parent, info->bytes + kCiParent, sizeof parent);
        if (parent.uniqueId == 0 && parent.containerNumber == 0) return kKorStsNoMirrorToUndo;
        if (!isMirror(ctx, parent.containerNumber)) return kKorStsNoMirrorToUndo;
        CT_UnMirror(ctx, parent.containerNumber);
        return KOR_STATUS_SUCCESS;
      }
      case KOR_MIRROR_SPLIT: {
        PCK_ContainerIs(ctx, number, 0x40880008ull, 0);
        const unsigned fresh = CT_GetNextFreeContainer(ctx, 0, 1);
        // The OS layer flushes the host's data and parts the halves (the split of a mirror, or
        // of its second half); a second split would find no mirror left.
        faos_TakeContainerSnapshot(ctx, mirror ? 2 : 3, nullptr, number, fresh);
        CT_GetStandardID(ctx, second, fresh);
        thrownUnlessSuccess(KorExposeCtrToOs(ctx, fresh, 1));
        return KOR_STATUS_SUCCESS;
      }
      case KOR_MIRROR_SCRUB:
        UtilPrintDebugFormatted("IVUAPI : Using obsolete function.  Use KorContainer\n");
        PCK_ContainerIs(ctx, number, 0x40002000ull, 0);
        if (mirror)
          CT_ScrubContainer(ctx, number);
        else
          CT_Scrub2Container(ctx, number);
        return KOR_STATUS_SUCCESS;
      default:
        UtilPrintDebugFormatted("IVUAPI : Using obsolete function.  Use KorContainer\n");
        if (mirror)
          CT_CheckContainer(ctx, number);
        else
          CT_Check2Container(ctx, number);
        return KOR_STATUS_SUCCESS;
    }
  });
  if (local != KOR_STATUS_SUCCESS || fwd.partner == 0) return local;
  return mirror(fwd.partner, function, container, second, false);
}

}  // namespace

KOR_STATUS KorGrowPrimaryVolumeSet(KOR_HANDLE handle, const tag_KOR_CONTAINER* volume,
                                   const KOR_STORAGE_DEVICE_SPACE* space) {
  return growPrimary(handle, volume, space, true);
}

KOR_STATUS KorGrowSecondaryVolumeSet(KOR_HANDLE handle, const tag_KOR_CONTAINER* volume,
                                     const tag_KOR_CONTAINER* added) {
  return growSecondary(handle, volume, added, true);
}

KOR_STATUS KorCreateMirrorFromVolume(KOR_HANDLE handle, tag_KOR_CONTAINER* container, uint32_t count,
                                     const KOR_STORAGE_DEVICE_SPACE* spaces) {
  return mirrorFromVolume(handle, container, count, spaces, true);
}

KOR_STATUS KorMirror(KOR_HANDLE handle, KOR_MIRROR_FUNCTION function, tag_KOR_CONTAINER* container,
                     tag_KOR_CONTAINER* second) {
  return mirror(handle, function, container, second, true);
}
