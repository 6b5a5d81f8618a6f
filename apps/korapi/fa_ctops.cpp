#include "apps/korapi/fa_ctops.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "apps/korapi/fa_aif.h"
#include "apps/korapi/fa_ctsnap.h"
#include "apps/korapi/fa_pck.h"
#include "apps/korapi/fa_phantom.h"
#include "apps/korapi/fa_readonly.h"
#include "apps/korapi/fa_tasks.h"
#include "apps/korapi/faos.h"
#include "apps/korapi/faos_disks.h"

void SignalWatchDog(...);

namespace {

KOR_STATUS status(uint32_t value) { return static_cast<KOR_STATUS>(value); }

// Statuses of the operations.
const KOR_STATUS kStsMoveTargetInUse = status(23);
const KOR_STATUS kStsDelayTooLong = status(226);
const KOR_STATUS kStsNoHighFreeNumber = status(388);
const KOR_STATUS kStsRestoreRefused = status(404);
const KOR_STATUS kStsRestoreNotAllowed = status(405);
const KOR_STATUS kStsMorphPartner = status(402);
const KOR_STATUS kStsContainerVanished = status(421);
const KOR_STATUS kStsTooFewMembers = status(497);
const KOR_STATUS kStsScrubNotAllowed = status(526);

constexpr uint32_t kMaxDelay = 100;
constexpr uint32_t kUsageUnknown = 4;
constexpr uint32_t kUsageNotRead = 3;  // what the container information holds until it is read
constexpr uint32_t kPartitionAlign = 0x10000;

// ---- State masks of the operations -----------------------------------------------------------

constexpr unsigned long long kMaskLock = 0x8ull;
constexpr unsigned long long kMaskUnlock = 0x48ull;
constexpr unsigned long long kMaskChange = 0x1040084208ull;
constexpr unsigned long long kMaskReadOnlyExtra = 0x22000000ull;
constexpr unsigned long long kMaskZeroFileSystem = 0xD41800000ull;
constexpr unsigned long long kMaskZero = 0xD41884058ull;
constexpr unsigned long long kMaskZero29 = 0x41084058ull;
constexpr unsigned long long kMaskPromote = 0x4100400Cull;
constexpr unsigned long long kMaskMove = 0x41004048ull;
constexpr unsigned long long kMaskPassThrough = 0x1000000ull;
constexpr unsigned long long kMaskAddLevel = 0x4108400Cull;
constexpr unsigned long long kMaskUserFlags = 0x4008ull;
constexpr unsigned long long kMaskMirrorForm = 0x2ull;
constexpr unsigned long long kMaskNoFlaggedDisk = 0x8000000ull;
constexpr unsigned long long kMaskScrub = 0x41002000ull;
constexpr unsigned long long kMaskLabel = 0x41000008ull;
constexpr unsigned long long kMaskRestartMorph = 0x40000000ull;
constexpr unsigned long long kMaskDeleteLocked = 0x8ull;
constexpr unsigned long long kMaskDeleteBusy = 0x40080040ull;
constexpr unsigned long long kMaskExists = 0x100ull;
constexpr unsigned long long kMaskBuilding = 0x40000ull;

bool throws(KORAPI_CONTEXT* ctx, unsigned c, unsigned long long mask) { return PCK_ContainerIs(ctx, c, mask, 0) != 0; }
bool holds(KORAPI_CONTEXT* ctx, unsigned c, unsigned long long mask) { return PCK_ContainerIs(ctx, c, mask, 1) != 0; }

// The container information names another container of a morph it takes part in: deleting
// one end of a running morph would leave the other without its data.
bool morphsWithAnother(const KOR_CONTAINER_INFO& info, unsigned c) {
  if (korGetU32(info.bytes, kCiMorphStatus) == 0) return false;
  for (uint32_t k = 0; k < kMorphRefCount; ++k) {
    const uint32_t number = korGetU32(info.bytes, kCiMorphOriginal + 12 * k);
    if (number != kNoMorphRef && number != c) return true;
  }
  return false;
}

// The last argument of the destroy: set when the adapter's supplementary information gave the
// byte the open keeps at 792 and that byte is not 0 (0xFFFF there: no such byte).
int destroyFlag(const KORAPI_CONTEXT* ctx) {
  const uint16_t byte = korGetU16(ctx->generalInfo.bytes, kGiSupplementByte40);
  return byte != 0xFFFF && byte != 0 ? 1 : 0;
}

bool fileSystemUsage(uint32_t usage) {
  return usage == KOR_CU_NTFS || usage == KOR_CU_FAT || usage == KOR_CU_HPFS || usage == KOR_CU_NETWARE ||
         usage == KOR_CU_UX_OPEN;
}

// ---- Container records -------------------------------------------------------------------------

bool readContainer(KORAPI_CONTEXT* ctx, unsigned c, cttype* record, unsigned* type) {
  return korReadContainer(ctx, c, record, type) != 0;
}

uint32_t usageOf(KORAPI_CONTEXT* ctx, unsigned c) { return CT_GetContainerUsage(ctx, c); }

// ---- The host's view of a container --------------------------------------------------------------

struct HostRemoval {
  FAOS_CTR_REMOVE_BASE* record = nullptr;
  HostRemoval() = default;
  HostRemoval(const HostRemoval&) = delete;
  HostRemoval& operator=(const HostRemoval&) = delete;
  ~HostRemoval() { std::free(record); }
};

void expect(KOR_STATUS result) {
  if (result != KOR_STATUS_SUCCESS) throw result;
}

void hostPrepareRemoval(KORAPI_CONTEXT* ctx, uint32_t container, uint32_t unconditional, HostRemoval* out) {
  expect(KorPrepareCtrForRemoval(ctx, container, 1, unconditional, &out->record));
}
void hostRemovalComplete(KORAPI_CONTEXT* ctx, uint32_t container, uint32_t failed, HostRemoval* removal) {
  expect(KorCtrRemovalComplete(ctx, container, failed, removal->record));
}
void hostPrepareChange(KORAPI_CONTEXT* ctx, uint32_t container, FAOS_CTR_CHANGE_BASE** record) {
  expect(KorPrepareCtrForChange(ctx, container, record));
}
void hostChangeComplete(KORAPI_CONTEXT* ctx, uint32_t container, uint32_t failed, FAOS_CTR_CHANGE_BASE* record) {
  expect(KorCtrChangeComplete(ctx, container, failed, record));
}
void hostExpose(KORAPI_CONTEXT* ctx, uint32_t container) { expect(KorExposeCtrToOs(ctx, container, 0)); }

// Runs `work` between a host step already prepared and its completion. When the work fails, the
// host step is completed as failed and the work's status thrown; a second failure is traced.
template <typename Work, typename Complete>
void bracketed(Work&& work, Complete&& complete) {
  try {
    work();
  } catch (KOR_STATUS first) {
    try {
      complete(1u);
    } catch (KOR_STATUS second) {
      UtilPrintDebugFormatted("KorContainer: Double status failure, second failure status=%d, returning %d",
                              static_cast<int>(second), static_cast<int>(first));
    }
    throw first;
  }
  complete(0u);
}

// ---- Identity --------------------------------------------------------------------------------------

// The caller's reference must still name the container the controller has under that number:
// a number reused or moved since the reference was taken is refused (11). A failed query is its
// own failure, never "no such container".
void verifyIdentity(KORAPI_CONTEXT* ctx, const tag_KOR_CONTAINER& container) {
  if (container.adapterIdentifier != CT_AdapterSerial(ctx)) throw KOR_STS_NO_SUCH_CONTAINER;
  unsigned uid = 0;
  const KOR_STATUS asked = CT_GetContainerSerialNumber(ctx->handle, container.containerNumber, &uid);
  if (asked == KOR_STS_NO_SUCH_CONTAINER || asked == KOR_STS_CT_REFUSED) {
    // Firmware without the query, or a container it no longer configures: the unique id its
    // partitions carry.
    if (CTGetUid(ctx, container.containerNumber, &uid) != 1) uid = 0;
  } else if (asked != KOR_STATUS_SUCCESS) {
    throw asked;
  }
  if (uid == 0 || uid != container.uniqueId) throw KOR_STS_NO_SUCH_CONTAINER;
}

void sendContainerEvent(KORAPI_CONTEXT* ctx, unsigned c, uint32_t event) {
  KOR_EVENT_DETAILS details = {};
  tag_KOR_CONTAINER id = {};
  CT_GetStandardID(ctx, &id, c);
  std::memcpy(details.bytes, &id, sizeof id);
  AIF_SendEventToAllClients(ctx, event, &details);
}

// ---- Tasks ---------------------------------------------------------------------------------------

std::atomic<uint32_t> settleMs{1000};
std::atomic<uint32_t> taskLimitMs{120000};
constexpr uint32_t kTaskPollMs = 100;

bool apiTaskKind(uint32_t type) { return type == 15 || type == 16 || type == 18; }

// Waits until the task has ended or is gone, at most the limit.
void waitForTaskEnd(KORAPI_CONTEXT* ctx, uint32_t taskId) {
  const uint32_t limit = taskLimitMs.load();
  for (uint32_t waited = 0;; waited += kTaskPollMs) {
    KOR_TASK_INFO info;
    if (AIF_GetTaskDetails(ctx, taskId, &info) != KOR_STATUS_SUCCESS || info.state >= kKorTaskStateEnded) return;
    if (waited >= limit) {
      UtilPrintDebugFormatted("KorContainer: task %u did not end within %u ms\n", taskId, limit);
      return;
    }
    faos_Sleep(kTaskPollMs);
  }
}

void endTasksOf(KORAPI_CONTEXT* ctx, unsigned c) {
  KOR_TASK_DESCRIPTOR tasks[kKorMaxTaskDescriptors];
  const uint32_t count = std::min(AIF_GetTaskListForContainer(ctx, c, tasks), kKorMaxTaskDescriptors);
  for (uint32_t k = 0; k < count; ++k) {
    if (!apiTaskKind(tasks[k].taskType)) continue;
    if (KorTask(ctx->handle, tasks[k].taskId, 2) != KOR_STATUS_SUCCESS) continue;
    waitForTaskEnd(ctx, tasks[k].taskId);
    faos_Sleep(settleMs.load());
  }
}

// ---- The operations -----------------------------------------------------------------------------

bool destructive(KOR_CONTAINER_OPERATION op) {
  return (op >= KOR_CO_ZERO_NO_FILE_SYSTEM && op <= KOR_CO_ZERO_AFTER_CREATE) || op == KOR_CO_ZERO_29 ||
         (op >= KOR_CO_DELETE && op <= KOR_CO_MOVE);
}

bool needsArgument(KOR_CONTAINER_OPERATION op) {
  return op == KOR_CO_SET_DELAY || op == KOR_CO_MOVE || op == KOR_CO_SET_USER_FLAGS || op == KOR_CO_CLEAR_USER_FLAGS ||
         op == KOR_CO_SET_LABEL;
}

// The checks of the caller's arguments, before anything is sent.
KOR_STATUS checkArguments(KORAPI_CONTEXT* ctx, KOR_CONTAINER_OPERATION op, const KOR_CONTAINER_ARGS* args) {
  if (op == 24 || op > KOR_CO_ZERO_29) return KOR_STS_TASK_BAD_OPERATION;
  if (needsArgument(op) && args == nullptr) return KOR_STS_MISSING_ARGUMENT;
  if (op == KOR_CO_SET_DELAY && args->delay > kMaxDelay) return kStsDelayTooLong;
  if (op == KOR_CO_MOVE && args->target > korGetU32(ctx->generalInfo.bytes, kGeneralInfoHighestContainer))
    return KOR_STS_CONTAINER_OUT_OF_RANGE;
  return KOR_STATUS_SUCCESS;
}

class Operation {
 public:
  // `verifiedAt`: the refresh count when the reference was last checked against the controller.
  Operation(KORAPI_CONTEXT* ctx, const tag_KOR_CONTAINER& container, const KOR_CONTAINER_ARGS* args,
            uint64_t verifiedAt)
      : ctx_(ctx), ref_(container), c_(container.containerNumber), args_(args), verifiedAt_(verifiedAt) {}

  KOR_STATUS run(KOR_CONTAINER_OPERATION op) {
    switch (op) {
      case KOR_CO_LOCK:
        throws(ctx_, c_, kMaskLock);
        CT_LockContainer(ctx_, c_);
        return KOR_STATUS_SUCCESS;
      case KOR_CO_UNLOCK:
        throws(ctx_, c_, kMaskUnlock);
        CT_UnlockContainer(ctx_, c_);
        return KOR_STATUS_SUCCESS;
      case KOR_CO_READ_ONLY:
        throws(ctx_, c_, kMaskChange);
        throws(ctx_, c_, kMaskReadOnlyExtra);
        changed([&] { CT_MakeReadOnly(ctx_, c_); });
        return KOR_STATUS_SUCCESS;
      case KOR_CO_READ_WRITE:
        throws(ctx_, c_, kMaskChange);
        changed([&] { CT_MakeReadWrite(ctx_, c_); });
        return KOR_STATUS_SUCCESS;
      case KOR_CO_SET_DELAY:
        if (CT_CheckConflicts(ctx_, c_) == 0) return KOR_STS_NO_SUCH_CONTAINER;
        CT_SetMirrorDelay(ctx_, c_, args_->delay);
        sendContainerEvent(ctx_, c_, kKorEventMirrorDelay);
        return KOR_STATUS_SUCCESS;
      case KOR_CO_ZERO_NO_FILE_SYSTEM:
        throws(ctx_, c_, kMaskZeroFileSystem);
        if (fileSystemUsage(usageOf(ctx_, c_))) return KOR_STS_CONTAINER_HAS_FILE_SYSTEM;
        [[fallthrough]];
      case KOR_CO_ZERO:
        throws(ctx_, c_, kMaskZeroFileSystem);
        throws(ctx_, c_, kMaskZero);
        return zero();
      case KOR_CO_ZERO_ALWAYS:
      case KOR_CO_ZERO_AFTER_CREATE:
        throws(ctx_, c_, kMaskZero);
        return zero();
      case KOR_CO_ZERO_29:
        throws(ctx_, c_, kMaskZero29);
        return zero();
      case KOR_CO_PROMOTE:
        return promote();
      case KOR_CO_DELETE:
      case KOR_CO_DELETE_11:
      case KOR_CO_DELETE_12:
      case KOR_CO_DELETE_UNCONDITIONAL:
        return remove(op);
      case KOR_CO_MOVE:
        return move();
      case 15:
        throws(ctx_, c_, kMaskPassThrough);
        if (fileSystemUsage(usageOf(ctx_, c_))) return KOR_STS_CONTAINER_HAS_FILE_SYSTEM;
        return KOR_STS_NOT_IMPLEMENTED;
      case 16:
        throws(ctx_, c_, kMaskPassThrough);
        return KOR_STS_NOT_IMPLEMENTED;
      case KOR_CO_ADD_LEVEL:
        throws(ctx_, c_, kMaskAddLevel);
        CT_AddLevel(ctx_, c_);
        return KOR_STATUS_SUCCESS;
      case KOR_CO_SET_USER_FLAGS:
      case KOR_CO_CLEAR_USER_FLAGS: {
        throws(ctx_, c_, kMaskUserFlags);
        uint16_t flags = 0;
        CT_ReadUserFlags(ctx_, c_, &flags);
        flags = op == KOR_CO_SET_USER_FLAGS ? static_cast<uint16_t>(flags | args_->userFlags)
                                             : static_cast<uint16_t>(flags & ~args_->userFlags);
        CT_WriteUserFlags(ctx_, c_, flags);
        return KOR_STATUS_SUCCESS;
      }
      case KOR_CO_SCRUB: {
        const bool mirrorForm = holds(ctx_, c_, kMaskMirrorForm);
        const bool noFlaggedDisk = holds(ctx_, c_, kMaskNoFlaggedDisk);
        throws(ctx_, c_, kMaskScrub);
        if (noFlaggedDisk) return kStsScrubNotAllowed;
        if (mirrorForm)
          CT_ScrubContainer(ctx_, c_);
        else
          CT_Scrub2Container(ctx_, c_);
        return KOR_STATUS_SUCCESS;
      }
      case KOR_CO_SET_LABEL: {
        throws(ctx_, c_, kMaskLabel);
        const KOR_STATUS named = CT_SetName(ctx_, c_, args_->label);
        if (named != KOR_STATUS_SUCCESS) throw named;
        return KOR_STATUS_SUCCESS;
      }
      case KOR_CO_CHECK: {
        const bool mirrorForm = holds(ctx_, c_, kMaskMirrorForm);
        throws(ctx_, c_, kMaskScrub);
        if (mirrorForm)
          CT_CheckContainer(ctx_, c_);
        else
          CT_Check2Container(ctx_, c_);
        return KOR_STATUS_SUCCESS;
      }
      case KOR_CO_RESTART_MORPH:
        throws(ctx_, c_, kMaskRestartMorph);
        CT_RestartMorph(ctx_, c_);
        return KOR_STATUS_SUCCESS;
      case KOR_CO_RESTORE_CONTAINER: {
        if (holds(ctx_, c_, kMaskNoFlaggedDisk)) return kStsRestoreNotAllowed;
        const KOR_STATUS enabled = CT_EnableRaid5(ctx_, c_, 0);
        CT_InvalidateCache(ctx_);
        return enabled == KOR_STATUS_SUCCESS ? enabled : kStsRestoreRefused;
      }
      default:
        return KOR_STS_NOT_IMPLEMENTED;  // 17, 27 and 28
    }
  }

 private:
  template <typename Work>
  void changed(Work&& work) {
    FAOS_CTR_CHANGE_BASE* record = nullptr;
    hostPrepareChange(ctx_, c_, &record);
    bracketed(work, [&](uint32_t failed) { hostChangeComplete(ctx_, c_, failed, record); });
  }

  template <typename Work>
  void removedFromHost(uint32_t unconditional, Work&& work) {
    HostRemoval record;
    hostPrepareRemoval(ctx_, c_, unconditional, &record);
    bracketed(work, [&](uint32_t failed) {
      if (record.record != nullptr) hostRemovalComplete(ctx_, c_, failed, &record);
    });
  }

  KOR_STATUS zero() {
    removedFromHost(0, [&] {
      stillTheSame();
      CT_Zero(ctx_, c_);
    });
    return KOR_STATUS_SUCCESS;
  }

  KOR_STATUS promote() {
    throws(ctx_, c_, kMaskPromote);
    unsigned highest = 0;
    try {
      highest = CT_GetNextFreeContainer(ctx_, 1, 0);
    } catch (KOR_STATUS failed) {
      if (failed == KOR_STS_NO_FREE_CONTAINER) return kStsNoHighFreeNumber;
      throw;
    }
    if (highest < korGetU32(ctx_->generalInfo.bytes, kGeneralInfoVisibleContainers)) return kStsNoHighFreeNumber;
    CT_Promote(ctx_, c_);
    return KOR_STATUS_SUCCESS;
  }

  KOR_STATUS move() {
    const uint32_t target = args_->target;
    if (CT_PhantomOrRealExists(ctx_, target, 0) != 0) return kStsMoveTargetInUse;
    throws(ctx_, c_, kMaskMove);
    removedFromHost(0, [&] {
      stillTheSame();
      CT_MoveContainer(ctx_, c_, target);
    });
    hostExpose(ctx_, target);
    return KOR_STATUS_SUCCESS;
  }

  KOR_STATUS remove(KOR_CONTAINER_OPERATION op) {
    const bool unconditional = op == KOR_CO_DELETE_UNCONDITIONAL;
    std::unique_ptr<KOR_CONTAINER_INFO> info(new (std::nothrow) KOR_CONTAINER_INFO);
    if (!info) return KOR_STS_OUT_OF_MEMORY;
    const KOR_STATUS described = KorGetContainerInfo(ctx_->handle, 0, &ref_, info.get(), sizeof *info);
    if (described != KOR_STATUS_SUCCESS) return described;
    if (korGetU32(info->bytes, kCiContainer + 8) != ref_.adapterIdentifier) return KOR_STS_NO_SUCH_CONTAINER;
    cttype record;
    unsigned type = 0;
    const bool real = readContainer(ctx_, c_, &record, &type);
    const bool phantom = !real && CT_PhantomOrRealExists(ctx_, c_, 1) != 0;
    if (!real && !phantom) return KOR_STS_NO_SUCH_CONTAINER;
    const uint32_t usage = korGetU32(info->bytes, kCiUsage);
    if ((op == KOR_CO_DELETE || op == KOR_CO_DELETE_11) && (usage == kUsageUnknown || fileSystemUsage(usage)))
      return KOR_STS_CONTAINER_HAS_FILE_SYSTEM;
    if (!unconditional && !phantom) {
      throws(ctx_, c_, kMaskDeleteLocked);
      throws(ctx_, c_, kMaskDeleteBusy);
    }
    // Also unconditionally: the other end of the morph is another container's data.
    if (morphsWithAnother(*info, c_)) return kStsMorphPartner;
    if (!unconditional && !phantom) EndAllApiTasksOnContainer(ctx_, c_, 1);
    const bool clearUsage = usage != 0 && usage != kUsageNotRead && usage != kUsageUnknown;
    if (!holds(ctx_, c_, kMaskExists)) {
      if (CT_PhantomOrRealExists(ctx_, c_, 1) == 0) return KOR_STS_NO_SUCH_CONTAINER;
      removedFromHost(unconditional ? 1 : 0, [&] {
        stillTheSame();
        if (clearUsage) CT_ClearFileSystem(ctx_, c_, 0);
        erasePartitions();
      });
      return KOR_STATUS_SUCCESS;
    }
    if (type == kFwTypeSnapshotRW || type == kFwTypeSnapshotRO) {
      stillTheSame();
      const KOR_STATUS snapped = KorSnapshot(ctx_->handle, &ref_, unconditional ? 5 : 2, nullptr);
      if (snapped != KOR_STATUS_SUCCESS) throw snapped;
    }
    auto destroy = [&] {
      stillTheSame();
      if (clearUsage) CT_ClearFileSystem(ctx_, c_, 0);
      if (CT_CheckConflicts(ctx_, c_) == 0) throw kStsContainerVanished;
      CT_DestroyContainer(ctx_, c_, unconditional ? 1 : 0, destroyFlag(ctx_));
    };
    if (holds(ctx_, c_, kMaskBuilding))
      destroy();
    else
      removedFromHost(unconditional ? 1 : 0, destroy);
    return KOR_STATUS_SUCCESS;
  }

  // A container known only from its partitions: its entries are erased when one of them is
  // configured in, else the firmware destroys what it still has.
  void erasePartitions() {
    CT_InvalidateCache(ctx_);
    const KOR_STATUS updated = CT_UpdateCache(ctx_);
    if (updated != KOR_STATUS_SUCCESS) throw updated;
    KOR_PARTITION_CACHE_ELEMENT* raw = nullptr;
    const unsigned count = CT_CopyCache(ctx_, &raw);
    std::unique_ptr<KOR_PARTITION_CACHE_ELEMENT, void (*)(void*)> list(raw, std::free);
    auto uidOf = [&](const KOR_PARTITION_CACHE_ELEMENT& e) {
      unsigned uid = 0;
      return CT_GetContainerUIDFromPartition(ctx_, &e.partition, &uid, 2) == KOR_STATUS_SUCCESS ? uid : 0u;
    };
    bool configured = false;
    for (unsigned k = 0; k < count && !configured; ++k) {
      const KOR_PARTITION_CACHE_ELEMENT& e = list.get()[k];
      if (e.state == KOR_PCE_FREE) continue;
      if (uidOf(e) == ref_.uniqueId && CTConfigedIn(ctx_, &e.partition) != 0) configured = true;
    }
    stillTheSame();
    if (configured) {
      for (unsigned k = 0; k < count; ++k) {
        const KOR_PARTITION_CACHE_ELEMENT& e = list.get()[k];
        if (e.state == KOR_PCE_NOT_ON_SLICE || e.state == KOR_PCE_FREE) continue;
        const bool named = korGetU16(e.partition.bytes, kParFirstNumber) == c_ ||
                           (korGetU16(e.partition.bytes, kParSecondValid) != 0 &&
                            korGetU16(e.partition.bytes, kParSecondNumber) == c_);
        // Only entries of this very container: another container's entries under a reused
        // number stay.
        if (named && uidOf(e) == ref_.uniqueId)
          CT_PartitionEntryZero(ctx_, korGetU32(e.partition.bytes, kParNumber));
      }
      CT_ReConfig(ctx_, 1);
      CT_InvalidateCache(ctx_);
      return;
    }
    CT_ReConfig(ctx_, 1);
    CT_InvalidateCache(ctx_);
    stillTheSame();
    CT_DestroyContainer(ctx_, c_, 0, 0);
    sendContainerEvent(ctx_, c_, kKorEventContainerDeleted);
    SignalWatchDog();
  }

  // The reference names the container the controller has under its number, as checked
  // before; a refresh that has let go of the API mutex since may have let another call delete or
  // renumber it, so it is checked again before anything that cannot be undone.
  void stillTheSame() {
    if (CT_RefreshLetGoCount(ctx_) == verifiedAt_) return;
    verifyIdentity(ctx_, ref_);
    verifiedAt_ = CT_RefreshLetGoCount(ctx_);
  }

  KORAPI_CONTEXT* ctx_;
  tag_KOR_CONTAINER ref_;
  unsigned c_;
  const KOR_CONTAINER_ARGS* args_;
  uint64_t verifiedAt_;
};

// A read-write routine on a connection opened for utilities runs without the frame's guard; the
// operations here change the controller, so they take it there too.
bool utilityNeedsGuard(const KORAPI_CONTEXT* ctx) { return ctx->connectionKind != 1 && !korFrameTakesMutex(ctx); }

KOR_STATUS containerOperation(KOR_HANDLE handle, const tag_KOR_CONTAINER& container, KOR_CONTAINER_OPERATION op,
                              const KOR_CONTAINER_ARGS* args, bool mayForward) {
  KOR_HANDLE partner = 0;
  const KOR_STATUS result = korApiFrame(handle, KOR_FRAME_READ_WRITE, "KorContainer", [&](KORAPI_CONTEXT* ctx) {
    CMutexObject guard(ctx, utilityNeedsGuard(ctx));
    const KOR_STATUS checked = checkArguments(ctx, op, args);
    if (checked != KOR_STATUS_SUCCESS) return checked;
    if (ctx->connectionKind == 1) return KOR_STS_NOT_SUPPORTED;
    if (mayForward) {
      const KOR_HANDLE owner = CTR_GET_RELEVANT_HANDLE(ctx, &container);
      if (owner != 0 && owner != handle) {
        // Run on the partner once our frame has let go of our mutex.
        partner = owner;
        return KOR_STATUS_SUCCESS;
      }
    }
    if (op == 17 || op == 27 || op == 28) return KOR_STS_NOT_IMPLEMENTED;
    KOR_DISK_SET_INFO diskSet;
    CT_GetCtrDiskSetInfo(ctx, container.containerNumber, &diskSet);
    if (destructive(op)) verifyIdentity(ctx, container);
    return Operation(ctx, container, args, CT_RefreshLetGoCount(ctx)).run(op);
  });
  if (partner == 0 || result != KOR_STATUS_SUCCESS) return result;
  return containerOperation(partner, container, op, args, false);
}

// ---- Partition sizes --------------------------------------------------------------------------------

unsigned long long existingMembers(KORAPI_CONTEXT* ctx, const tag_KOR_CONTAINER& container) {
  KOR_PARTITION_CACHE_ELEMENT* raw = nullptr;
  const unsigned count = CT_CopyCache(ctx, &raw);
  std::unique_ptr<KOR_PARTITION_CACHE_ELEMENT, void (*)(void*)> list(raw, std::free);
  unsigned long long first = 0, second = 0;
  for (unsigned k = 0; k < count; ++k) {
    const KOR_PARTITION_CACHE_ELEMENT& e = list.get()[k];
    if (korGetU32(e.partition.bytes, kParOwnerSerial) != container.adapterIdentifier) continue;
    if (e.state == KOR_PCE_FREE || e.state == KOR_PCE_RAW_FREE) continue;
    if (korGetU16(e.partition.bytes, kParFirstNumber) == container.containerNumber &&
        korGetU32(e.partition.bytes, kParFirstType) != 0)
      ++first;
    else if (korGetU16(e.partition.bytes, kParSecondNumber) == container.containerNumber &&
             korGetU32(e.partition.bytes, kParSecondType) != 0)
      ++second;
  }
  return second != 0 ? second : first;
}

}  // namespace

void KorContainerSetTaskWaits(uint32_t settle, uint32_t limit) {
  settleMs.store(settle);
  taskLimitMs.store(limit);
}

unsigned GetContainerTree(KORAPI_CONTEXT* ctx, unsigned container, unsigned* list, unsigned room) {
  unsigned written = 0;
  cttype record;
  unsigned type = 0;
  if (readContainer(ctx, container, &record, &type)) {
    const uint32_t partitions = std::min<uint32_t>(CT_GetPartitionTableSize(ctx), kCtMaxPartitionTable);
    std::vector<Partition> table(partitions);
    bool tableRead = false;
    for (uint32_t k = 0; k < kCtInfoMemberSlots; ++k) {
      const uint32_t number = korGetU32(record.bytes, kCtInfoMembers + 4 * k);
      if (number == 0 || number >= partitions) continue;
      if (!tableRead) {
        const KOR_STATUS read = CT_GetPartitionsInMemory(ctx, table.data(), static_cast<int>(partitions));
        if (read != KOR_STATUS_SUCCESS) throw read;
        tableRead = true;
      }
      const Partition& p = table[number];
      if (korGetU32(p.bytes, kParStart) != 0 || korGetU32(p.bytes, kParFirstType) == kFwTypePassThrough) continue;
      const unsigned below = korGetU32(p.bytes, kParDisk);
      if (below == container) continue;
      if (written + 1 < room && std::find(list, list + written, below) == list + written) list[written++] = below;
    }
  }
  if (written < room) list[written++] = container;
  return written;
}

void EndAllApiTasksOnContainer(KORAPI_CONTEXT* ctx, unsigned container, int withRelated) {
  constexpr unsigned kRoom = 2 * kCtInfoMemberSlots + 2;
  std::vector<unsigned> all;
  std::vector<unsigned> tree(kRoom);
  bool readWriteSnapshot = false;
  if (withRelated != 0) {
    cttype record;
    unsigned type = 0;
    const bool known = readContainer(ctx, container, &record, &type);
    readWriteSnapshot = known && type == kFwTypeSnapshotRW;
    if (known && (type == kFwTypeSnapshotRW || type == kFwTypeSnapshotRO)) {
      for (size_t offset : {static_cast<size_t>(kCtInfoSnapSource), static_cast<size_t>(kCtInfoSnapRelated)}) {
        const uint32_t related = korGetU32(record.bytes, offset);
        if (related == 0xFFFFFFFFu || related == container) continue;
        const unsigned n = GetContainerTree(ctx, related, tree.data(), kRoom);
        all.insert(all.end(), tree.begin(), tree.begin() + n);
      }
    }
  }
  // A read-write snapshot's own tree is not looked at when its related containers are gone.
  if (withRelated == 0 || (all.empty() && !readWriteSnapshot)) {
    const unsigned n = GetContainerTree(ctx, container, tree.data(), kRoom);
    all.insert(all.end(), tree.begin(), tree.begin() + n);
  }
  for (unsigned c : all) endTasksOf(ctx, c);
}

KOR_STATUS SendAifContainerEvent(KOR_HANDLE handle, const tag_KOR_CONTAINER* container, uint32_t event) {
  return korApiFrame(handle, KOR_FRAME_READ_WRITE, "SendAifContainerEvent", [&](KORAPI_CONTEXT* ctx) {
    if (container == nullptr) return KOR_STS_MISSING_ARGUMENT;
    sendContainerEvent(ctx, container->containerNumber, event);
    return KOR_STATUS_SUCCESS;
  });
}

extern "C" {

KOR_STATUS KorContainer(KOR_HANDLE handle, tag_KOR_CONTAINER container, KOR_CONTAINER_OPERATION operation,
                        const KOR_CONTAINER_ARGS* args) {
  return containerOperation(handle, container, operation, args, true);
}

KOR_STATUS KorCommitDriveConfiguration(KOR_HANDLE handle) {
  return korApiFrame(handle, KOR_FRAME_READ_WRITE, "KorCommitDriveConfiguration", [&](KORAPI_CONTEXT* ctx) {
    CMutexObject guard(ctx, utilityNeedsGuard(ctx));
    CT_CommitConfig(ctx);
    return KOR_STATUS_SUCCESS;
  });
}

KOR_STATUS KorGetContainerUsage(KOR_HANDLE handle, tag_KOR_CONTAINER container, uint32_t* usage) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, nullptr, [&](KORAPI_CONTEXT* ctx) {
    if (usage == nullptr) return KOR_STS_MISSING_ARGUMENT;
    const uint32_t value = usageOf(ctx, container.containerNumber);
    *usage = value;
    return KOR_STATUS_SUCCESS;
  });
}

KOR_STATUS KorGetPartitionSize(KOR_HANDLE handle, unsigned long long* partitionSize, tag_KOR_CONTAINER container,
                               uint32_t containerType, int add, uint32_t devices, unsigned long long containerSize) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, nullptr, [&](KORAPI_CONTEXT* ctx) {
    if (partitionSize == nullptr) return KOR_STS_MISSING_ARGUMENT;
    CT_InvalidateCache(ctx);
    const KOR_STATUS updated = CT_UpdateCache(ctx);
    if (updated != KOR_STATUS_SUCCESS) return updated;
    const unsigned long long existing = existingMembers(ctx, container);
    // 64 bits: a count of devices added to the members never wraps.
    const unsigned long long members = add != 0 ? existing + devices : (devices != 0 ? devices : existing);
    unsigned long long data = members;
    if (containerType == 4) {
      if (members <= 1) return kStsTooFewMembers;
      data = members - 1;
    } else if (containerType == 1 || containerType == 13) {
      if (members <= 1) return kStsTooFewMembers;
      data = members / 2;
    } else if (members == 0) {
      return kStsTooFewMembers;
    }
    unsigned long long share = containerSize / data;
    if (containerSize % data != 0) ++share;
    const unsigned long long rounded = share & ~static_cast<unsigned long long>(kPartitionAlign - 1);
    // A size that cannot be rounded up within 64 bits is refused, never wrapped.
    if (rounded > ~0ull - kPartitionAlign) return KOR_STS_INVALID_PARAMETER;
    *partitionSize = rounded + kPartitionAlign;
    return KOR_STATUS_SUCCESS;
  });
}

}
