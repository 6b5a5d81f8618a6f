// Failover spaces and spares: adding, removing and listing dedicated, global and candidate
// spares, the automatic-failover switch, and failed partitions.
#include "apps/korapi/fa_failover.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "apps/korapi/fa_diskset.h"
#include "apps/korapi/fa_misc.h"
#include "apps/korapi/fa_partner.h"
#include "apps/korapi/fa_phantom.h"
#include "apps/korapi/fa_ppi.h"
#include "apps/korapi/fa_swsector.h"
#include "apps/korapi/fa_unsupported.h"
#include "apps/korapi/fa_utilities.h"
#include "apps/korapi/faos.h"

namespace {

constexpr uint32_t kChannelModeOrdinary = 1;
constexpr uint32_t kDiskSetOwned = 1;         // the disk belongs to a disk set some node owns
constexpr uint32_t kDiskSetMixedChannels = 3;  // its set lies on shared and other channels
constexpr unsigned long long kContainerStateMask = 0x4000;

bool changesSpares(uint32_t op) {
  return op == KOR_FF_ADDFAILOVER || op == KOR_FF_REMOVEFAILOVER || op == KOR_FF_ADD_GLOBAL_SPARE ||
         op == KOR_FF_REMOVE_GLOBAL_SPARE;
}
bool marksCandidates(uint32_t op) { return op == KOR_FF_ADD_CANDIDATE_SPARE || op == KOR_FF_REMOVE_CANDIDATE_SPARE; }
bool lists(uint32_t op) { return op == KOR_FF_GETFAILOVER || op == KOR_FF_GET_GLOBAL_SPARE; }

void thrownUnlessSuccess(KOR_STATUS status) {
  if (status != KOR_STATUS_SUCCESS) throw status;
}

int internalIdOf(KORAPI_CONTEXT* ctx, const KOR_STORAGE_DEVICE& device) {
  const int id = SCSI_GetInternalID(ctx, &device);
  if (id < 0) throw KOR_STS_NO_SUCH_DEVICE;
  return id;
}

// The PPI table's missing entries, as the connection's copy holds them.
std::vector<KOR_PPI_ENTRY> missingEntries(KORAPI_CONTEXT* ctx) {
  std::vector<KOR_PPI_ENTRY> entries(CT_GetPPITableEntryCount(ctx));
  unsigned got = 0;
  if (!entries.empty()) CT_GetMissingPPITableEntries(ctx, entries.data(), static_cast<unsigned>(entries.size()), &got);
  entries.resize(got);
  return entries;
}

bool isHotSpare(const KOR_PPI_ENTRY& e) { return (e.flags & kPpiKindBits) == kPpiKindHotSpare; }

// The internal ids of the disks of a failover list (a container's unique id, or the global
// list). In a container's list a negative entry is no disk; in the global list the top bit is
// cleared.
std::vector<int> failoverDisks(KORAPI_CONTEXT* ctx, uint32_t list) {
  FailoverSlices slices;
  std::memset(&slices, 0, sizeof slices);
  CT_GetFailover(ctx, list, &slices);
  const uint32_t count = korGetU32(slices.bytes, 0);
  // The record has room for 64 slices: a longer count is no list the firmware could have sent.
  if (count > kFailoverMaxDevices) throw KOR_STS_FAILOVER_DATA;
  std::vector<int> ids;
  for (uint32_t j = 0; j < count; ++j) {
    uint32_t slice = korGetU32(slices.bytes, 4 + 4 * j);
    if (list == kFailoverGlobalList)
      slice &= 0x7FFFFFFFu;
    else if ((slice & 0x80000000u) != 0)
      continue;
    unsigned internal = 0;
    CT_GetSliceInfo(ctx, slice, nullptr, nullptr, nullptr, &internal);
    ids.push_back(static_cast<int>(internal));
  }
  return ids;
}

std::vector<KOR_STORAGE_DEVICE> failoverDevices(KORAPI_CONTEXT* ctx, uint32_t list) {
  std::vector<KOR_STORAGE_DEVICE> devices;
  for (int id : failoverDisks(ctx, list)) {
    KOR_STORAGE_DEVICE device;
    std::memset(&device, 0, sizeof device);
    SCSI_GetStandardID(ctx, &device, id);
    devices.push_back(device);
  }
  return devices;
}

// One device of an add or remove: how the firmware names it, and what was done to it.
struct Spare {
  int id = -1;
  uint32_t slice = 0;
  bool missing = false;  // a missing global spare, named by its PPI cookie
  uint32_t cookie = 0;
  bool changed = false;      // its failover role was changed
  bool markCleared = false;  // its candidate mark was cleared
  uint32_t previousMark = 0;
};

// Every device is checked before the first change: the access, the channels, its target, its
// id and its slice (or, removing a global spare, its missing entry).
std::vector<Spare> resolve(KORAPI_CONTEXT* ctx, uint32_t op, uint32_t n, const KOR_STORAGE_DEVICE* devices) {
  if (!korOpenedForWriting(ctx)) throw KOR_STS_NOT_OPENED_READ_WRITE;
  PCK_ValidateChannelMode(ctx, kChannelModeOrdinary, devices, n);
  std::vector<Spare> spares(n);
  std::vector<KOR_PPI_ENTRY> missing;
  bool missingRead = false;
  for (uint32_t i = 0; i < n; ++i) {
    const KOR_STORAGE_DEVICE& device = devices[i];
    if (device.target > 15) throw KOR_STS_NO_SUCH_DEVICE;
    Spare& s = spares[i];
    s.id = internalIdOf(ctx, device);
    try {
      s.slice = static_cast<uint32_t>(CT_GetSliceFromDriveHandle(ctx, static_cast<unsigned>(s.id), 1, nullptr));
      continue;
    } catch (KOR_STATUS failed) {
      if (op != KOR_FF_REMOVE_GLOBAL_SPARE || failed != KOR_STS_NO_SUCH_DEVICE) throw;
    }
    // A global spare whose disk is gone is known only to the PPI table.
    if (!missingRead) {
      missing = missingEntries(ctx);
      missingRead = true;
    }
    const uint16_t handle = static_cast<uint16_t>(KorApiGetDevtFromBLT(device.bus, device.target, device.lun) & 0xFFFF);
    auto found = std::find_if(missing.begin(), missing.end(),
                              [&](const KOR_PPI_ENTRY& e) { return isHotSpare(e) && e.deviceHandle == handle; });
    if (found == missing.end()) throw KOR_STS_NO_SUCH_DEVICE;
    s.missing = true;
    s.cookie = found->id1;
  }
  return spares;
}

// Puts back what the change did to the devices, in order; a failure here ends the undoing.
void undo(KORAPI_CONTEXT* ctx, uint32_t uid, uint32_t op, const std::vector<Spare*>& order) {
  for (const Spare* s : order) {
    if (s->changed) {
      switch (op) {
        case KOR_FF_ADDFAILOVER:
          CT_ClearFailover(ctx, uid, s->slice);
          break;
        case KOR_FF_ADD_GLOBAL_SPARE:
          CT_ClearFailover(ctx, kFailoverGlobalList, s->slice);
          break;
        case KOR_FF_REMOVEFAILOVER:
          CT_AssignFailover(ctx, uid, s->slice);
          break;
        default:
          // A missing disk's cleared entry cannot be given back.
          if (!s->missing) CT_AssignFailover(ctx, kFailoverGlobalList, s->slice);
          break;
      }
    }
    if (s->markCleared && s->previousMark != 0) CT_MarkCandidateSpare(ctx, s->id, s->previousMark, nullptr);
  }
}

KOR_STATUS changeSpares(KORAPI_CONTEXT* ctx, uint32_t uid, uint32_t op, uint32_t n, const KOR_STORAGE_DEVICE* devices) {
  std::vector<Spare> spares = resolve(ctx, op, n, devices);
  if (op == KOR_FF_REMOVEFAILOVER) {
    // Only the container's own dedicated spares are removed; anything else changes nothing.
    const std::vector<int> dedicated = failoverDisks(ctx, uid);
    for (const Spare& s : spares)
      if (std::find(dedicated.begin(), dedicated.end(), s.id) == dedicated.end()) return KOR_STS_NOT_A_FAILOVER_DISK;
  }
  // The changes that can be undone go first: a missing disk's entry, once cleared, cannot be
  // given back.
  std::vector<Spare*> order;
  for (Spare& s : spares)
    if (!s.missing) order.push_back(&s);
  for (Spare& s : spares)
    if (s.missing) order.push_back(&s);

  const bool global = op == KOR_FF_ADD_GLOBAL_SPARE || op == KOR_FF_REMOVE_GLOBAL_SPARE;
  const uint32_t list = global ? kFailoverGlobalList : uid;
  const bool adds = op == KOR_FF_ADDFAILOVER || op == KOR_FF_ADD_GLOBAL_SPARE;
  const bool marks = adds && CT_SwSectorUsable(ctx);
  try {
    for (Spare* s : order) {
      if (adds) {
        CT_AssignFailover(ctx, list, s->slice);
      } else if (s->missing) {
        CT_ClearFailover(ctx, kFailoverMissingSpare, s->cookie);
      } else {
        CT_ClearFailover(ctx, list, s->slice);
      }
      s->changed = true;
      if (marks) {
        CT_MarkCandidateSpare(ctx, s->id, 0, &s->previousMark);
        s->markCleared = true;
      }
    }
  } catch (KOR_STATUS failed) {
    undo(ctx, uid, op, order);
    throw failed;
  }
  return KOR_STATUS_SUCCESS;
}

// A failover list into the caller's room; `*count` receives its length in every case.
KOR_STATUS listSpares(KORAPI_CONTEXT* ctx, uint32_t list, uint32_t* count, KOR_STORAGE_DEVICE* devices) {
  const std::vector<KOR_STORAGE_DEVICE> found = failoverDevices(ctx, list);
  const uint32_t room = *count;
  *count = static_cast<uint32_t>(found.size());
  if (devices == nullptr || found.size() > room) return KOR_STATUS_SUCCESS;
  std::copy(found.begin(), found.end(), devices);
  return KOR_STATUS_SUCCESS;
}

KOR_STATUS byUniqueId(KORAPI_CONTEXT* ctx, uint32_t uid, uint32_t op, uint32_t* count, KOR_STORAGE_DEVICE* devices) {
  if (count == nullptr) return KOR_STS_MISSING_ARGUMENT;
  if (changesSpares(op)) return changeSpares(ctx, uid, op, *count, devices);
  if (op == KOR_FF_GETFAILOVER) return listSpares(ctx, uid, count, devices);
  if (op == KOR_FF_GET_GLOBAL_SPARE) return listSpares(ctx, kFailoverGlobalList, count, devices);
  return KOR_STS_FAILOVER_BAD_OPTION;
}

// The unique id of the container the call names; thrown: why it cannot be had.
uint32_t containerUid(KORAPI_CONTEXT* ctx, const tag_KOR_CONTAINER& container) {
  if (CTR_GET_RELEVANT_HANDLE(ctx, &container) != 0)
    throw static_cast<KOR_STATUS>(NetworkGetContainerInfo(ctx, &container));
  PCK_ContainerIs(ctx, container.containerNumber, kContainerStateMask, 0);
  KOR_HANDLE owner = 0;
  thrownUnlessSuccess(KorGetHandleFromSerial(ctx->handle, container.adapterIdentifier, &owner));
  unsigned uid = 0;
  thrownUnlessSuccess(CT_GetContainerSerialNumber(owner, container.containerNumber, &uid));
  return uid;
}

// An add or remove: the devices sorted by the node that owns them. Everything is known before
// anything changes: a device of a mixed disk set, one neither node owns, and devices of the
// partner (which this platform cannot reach) each refuse the whole call.
KOR_STATUS changeOnOwners(KORAPI_CONTEXT* ctx, uint32_t uid, uint32_t op, bool validate,
                          const tag_KOR_CONTAINER* container, uint32_t n, const KOR_STORAGE_DEVICE* devices) {
  std::vector<KOR_STORAGE_DEVICE> own, partner;
  const uint64_t ownId = KorGetOwnerId(ctx->handle);
  const uint64_t partnerId = ctx->partnerHandle != 0 ? KorGetOwnerId(ctx->partnerHandle) : 0;
  for (uint32_t i = 0; i < n; ++i) {
    const int id = internalIdOf(ctx, devices[i]);
    KOR_DISK_SET_INFO info;
    std::memset(&info, 0, sizeof info);
    uint32_t shared = 0;
    // 426: the disk is in no disk set this node knows, which leaves it to this adapter; 12: the
    // controller has no such disk (a missing spare, or a device the slice lookup refuses).
    const KOR_STATUS asked = KorGetDriveInfo(ctx->handle, static_cast<uint32_t>(id), &info, &shared);
    if (asked != KOR_STATUS_SUCCESS && asked != KOR_STS_DISK_NOT_OWNED && asked != KOR_STS_NO_SUCH_DEVICE) return asked;
    const uint32_t state = korGetU32(info.bytes, kDriveInfoDiskSetState);
    if (state == kDiskSetMixedChannels) return KOR_STS_DISKS_MIXED_CHANNELS;
    if (state != kDiskSetOwned) {
      own.push_back(devices[i]);
      continue;
    }
    const uint64_t owner = korGetU64(info.bytes, kDriveInfoOwner);
    if (owner == ownId) {
      own.push_back(devices[i]);
    } else if (ctx->partnerHandle != 0 && owner == partnerId) {
      KOR_STORAGE_DEVICE mapped;
      thrownUnlessSuccess(KorMapToPartnersPerspective(ctx->handle, &devices[i], &mapped));
      partner.push_back(mapped);
    } else {
      return KOR_STS_DISK_NOT_OWNED;
    }
  }
  if (!partner.empty()) {
    uint32_t k = static_cast<uint32_t>(partner.size());
    return static_cast<KOR_STATUS>(NetworkFailoverSpaceByUniqueCtrID(ctx, uid, op, &k, partner.data()));
  }
  if (validate)
    PCK_ValidateContainerDedicatedHotSpares(ctx, container, static_cast<unsigned>(own.size()), own.data());
  uint32_t k = static_cast<uint32_t>(own.size());
  return byUniqueId(ctx, uid, op, &k, own.data());
}

KOR_STATUS markCandidates(KORAPI_CONTEXT* ctx, uint32_t op, uint32_t n, const KOR_STORAGE_DEVICE* devices) {
  if (!CT_SwSectorUsable(ctx)) return KOR_STS_NOT_SUPPORTED_BY_ADAPTER;
  if (!korOpenedForWriting(ctx)) return KOR_STS_NOT_OPENED_READ_WRITE;
  PCK_ValidateChannelMode(ctx, kChannelModeOrdinary, devices, n);
  std::vector<int> ids;
  for (uint32_t i = 0; i < n; ++i) ids.push_back(internalIdOf(ctx, devices[i]));
  const uint32_t mark = op == KOR_FF_ADD_CANDIDATE_SPARE ? 1 : 0;
  std::vector<uint32_t> previous;
  try {
    for (int id : ids) {
      uint32_t was = 0;
      CT_MarkCandidateSpare(ctx, id, mark, &was);
      previous.push_back(was);
    }
  } catch (KOR_STATUS failed) {
    // The marks already written are put back as they were.
    for (size_t j = 0; j < previous.size(); ++j)
      if (previous[j] != mark) CT_MarkCandidateSpare(ctx, ids[j], previous[j], nullptr);
    throw failed;
  }
  return KOR_STATUS_SUCCESS;
}

// The global spares whose disks are missing, as the PPI table names them.
std::vector<KOR_STORAGE_DEVICE> missingSpares(KORAPI_CONTEXT* ctx) {
  std::vector<KOR_STORAGE_DEVICE> found;
  for (const KOR_PPI_ENTRY& e : missingEntries(ctx)) {
    UtilPrintDebugFormatted("Missing HS: DevCookie: %x\n", static_cast<unsigned>(e.deviceHandle));
    if (!isHotSpare(e) || e.groupCount == 0 || e.deviceHandle == kPpiNoDevice) continue;
    KOR_STORAGE_DEVICE device;
    std::memset(&device, 0, sizeof device);
    device.kind = 1;
    device.bus = static_cast<uint8_t>(KorApiGetBusFromDeviceHandle(e.deviceHandle));
    device.target = static_cast<uint8_t>(KorApiGetTargetFromDeviceHandle(e.deviceHandle));
    device.lun = static_cast<uint8_t>(KorApiGetLunFromDeviceHandle(e.deviceHandle));
    device.adapterId = korOwnAdapterId(ctx);
    UtilPrintDebugFormatted("Display Missing HS: %d : %d : %d \n", device.bus, device.target, device.lun);
    found.push_back(device);
  }
  return found;
}

// A listing: this adapter's entries, then the missing global spares. The caller's room is its
// count, at most 64 (the list the controller gives holds no more): a larger total copies
// nothing and answers 5 with the total in *count.
KOR_STATUS listOnOwners(KORAPI_CONTEXT* ctx, uint32_t uid, uint32_t op, uint32_t* count, KOR_STORAGE_DEVICE* devices) {
  const uint32_t room = std::min(*count, kFailoverMaxDevices);
  const uint32_t n = std::max(room, 1u);
  const std::vector<KOR_STORAGE_DEVICE> missing =
      op == KOR_FF_GET_GLOBAL_SPARE ? missingSpares(ctx) : std::vector<KOR_STORAGE_DEVICE>();
  std::vector<KOR_STORAGE_DEVICE> own(n);
  uint32_t k = n;
  KOR_STATUS status = byUniqueId(ctx, uid, op, &k, own.data());
  if (status != KOR_STATUS_SUCCESS) return status;
  if (ctx->partnerHandle != 0) {
    uint32_t none = 0;
    status = static_cast<KOR_STATUS>(NetworkFailoverSpaceByUniqueCtrID(ctx, uid, op, &none, nullptr));
  }
  const uint64_t total = static_cast<uint64_t>(k) + missing.size();
  *count = static_cast<uint32_t>(total);
  if (status != KOR_STATUS_SUCCESS) return status;
  if (devices == nullptr) return KOR_STATUS_SUCCESS;
  if (total > room) return KOR_STS_BUFFER_TOO_SMALL;
  std::copy(own.begin(), own.begin() + k, devices);
  std::copy(missing.begin(), missing.end(), devices + k);
  return KOR_STATUS_SUCCESS;
}

KOR_STATUS failoverSpace(KORAPI_CONTEXT* ctx, const tag_KOR_CONTAINER* container, uint32_t op, uint32_t* count,
                         KOR_STORAGE_DEVICE* devices) {
  if (count == nullptr) return KOR_STS_MISSING_ARGUMENT;
  const bool validate = op == KOR_FF_ADDFAILOVER_VALIDATE;
  if (validate) op = KOR_FF_ADDFAILOVER;
  if (!changesSpares(op) && !marksCandidates(op) && !lists(op)) return KOR_STS_FAILOVER_BAD_OPTION;
  // Nothing to add or remove: nothing is sent.
  if (!lists(op) && *count == 0) return KOR_STATUS_SUCCESS;
  if (!lists(op) && devices == nullptr) return KOR_STS_MISSING_ARGUMENT;
  const bool dedicated = op == KOR_FF_ADDFAILOVER || op == KOR_FF_REMOVEFAILOVER || op == KOR_FF_GETFAILOVER;
  if (dedicated && container == nullptr) return KOR_STS_MISSING_ARGUMENT;
  if (ctx->connectionKind == 1)
    return static_cast<KOR_STATUS>(NetworkFailoverSpace(ctx, container, op, count, devices));

  const uint32_t uid = container != nullptr ? containerUid(ctx, *container) : 0;
  const uint32_t n = std::min(*count, kFailoverMaxDevices);
  if (op == KOR_FF_REMOVE_GLOBAL_SPARE || op == KOR_FF_GET_GLOBAL_SPARE) thrownUnlessSuccess(CT_RefreshPPITable(ctx));
  if (changesSpares(op)) return changeOnOwners(ctx, uid, op, validate, container, n, devices);
  if (marksCandidates(op)) return markCandidates(ctx, op, n, devices);
  return listOnOwners(ctx, uid, op, count, devices);
}

// The handle of entry `index` of the connection's adapter table; thrown: 3 beyond it.
KOR_HANDLE handleAt(KORAPI_CONTEXT* ctx, uint32_t index) {
  KOR_HANDLE other = 0;
  thrownUnlessSuccess(KorGetHandleFromIndex(ctx->handle, index, &other));
  return other;
}

KOR_STATUS failPartition(KORAPI_CONTEXT* ctx, const KOR_STORAGE_DEVICE_SPACE* space) {
  if (ctx->paused.load() != 0) return KOR_STS_ADAPTER_PAUSED;
  if (space == nullptr) return KOR_STS_MISSING_ARGUMENT;
  const KOR_STORAGE_DEVICE device = space->device;
  const unsigned long long start = space->start;
  const unsigned long long length = space->length;
  const int id = internalIdOf(ctx, device);
  PCK_ValidateChannelMode(ctx, kChannelModeOrdinary, &device, 1);
  if (start == 0 && length == 0) return CT_SetDeadPartitions(ctx, static_cast<unsigned>(id));
  // Partitions begin and end on whole blocks, and the controller counts blocks in 32 bits: any
  // other space would name a partition it does not mean.
  if (start % 512 != 0 || length % 512 != 0) return KOR_STS_MISSING_ARGUMENT;
  if (start / 512 > 0xFFFFFFFFull || length / 512 > 0xFFFFFFFFull) return KOR_STS_INVALID_PARAMETER;
  return CT_SetDeadPartition(ctx, static_cast<unsigned>(id), static_cast<unsigned>(start / 512),
                             static_cast<unsigned>(length / 512));
}

}  // namespace

extern "C" {

KOR_STATUS KorFailoverSpace(KOR_HANDLE handle, const tag_KOR_CONTAINER* container, uint32_t operation, uint32_t* count,
                            KOR_STORAGE_DEVICE* devices) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, "KorFailoverSpace", [&](KORAPI_CONTEXT* ctx) {
    return failoverSpace(ctx, container, operation, count, devices);
  });
}

KOR_STATUS KorFailoverSpaceByUniqueCtrID(KOR_HANDLE handle, uint32_t uniqueId, uint32_t operation, uint32_t* count,
                                         KOR_STORAGE_DEVICE* devices) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, nullptr, [&](KORAPI_CONTEXT* ctx) {
    return byUniqueId(ctx, uniqueId, operation, count, devices);
  });
}

KOR_STATUS KorSetAutomaticFailover(KOR_HANDLE handle, uint32_t enable) {
  return korApiFrame(handle, KOR_FRAME_READ_WRITE_PAUSE_OK, nullptr, [&](KORAPI_CONTEXT* ctx) {
    if (ctx->paused.load() != 0) return KOR_STS_ADAPTER_PAUSED;
    CT_UseAutoFailover(ctx, enable != 0 ? 1 : 0);
    return KOR_STATUS_SUCCESS;
  });
}

KOR_STATUS KorSetAutomaticFailoverEx(KOR_HANDLE handle, uint32_t index, uint32_t enable) {
  return korApiFrame(handle, KOR_FRAME_READ_WRITE_PAUSE_OK, nullptr, [&](KORAPI_CONTEXT* ctx) {
    if (ctx->paused.load() != 0) return KOR_STS_ADAPTER_PAUSED;
    if (index != 0 && ctx->connectionKind == 1) {
      uint32_t serial = 0;
      KorGetSerialNumFromIndex(handle, index, &serial);
      return static_cast<KOR_STATUS>(NetworkSetAutomaticFailoverEx(ctx, serial, enable));
    }
    const KOR_HANDLE other = handleAt(ctx, index);
    if (other == ctx->handle) return KorSetAutomaticFailover(other, enable);
    KorPartnerCall call(ctx);
    return KorSetAutomaticFailover(other, enable);
  });
}

KOR_STATUS KorGetAutomaticFailover(KOR_HANDLE handle, uint32_t* enabled) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, nullptr, [&](KORAPI_CONTEXT* ctx) {
    if (enabled == nullptr) return KOR_STS_MISSING_ARGUMENT;
    unsigned on = 0;
    CT_GetAutoFailover(ctx, &on);
    *enabled = on;
    return KOR_STATUS_SUCCESS;
  });
}

KOR_STATUS KorGetAutomaticFailoverEx(KOR_HANDLE handle, uint32_t index, uint32_t* enabled) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, nullptr, [&](KORAPI_CONTEXT* ctx) {
    const KOR_HANDLE other = handleAt(ctx, index);
    if (other == ctx->handle) return KorGetAutomaticFailover(other, enabled);
    KorPartnerCall call(ctx);
    return KorGetAutomaticFailover(other, enabled);
  });
}

KOR_STATUS KorFailPartition(KOR_HANDLE handle, uint32_t, const KOR_STORAGE_DEVICE_SPACE* space) {
  return korApiFrame(handle, KOR_FRAME_READ_WRITE_PAUSE_OK, nullptr,
                     [&](KORAPI_CONTEXT* ctx) { return failPartition(ctx, space); });
}

}  // extern "C"
