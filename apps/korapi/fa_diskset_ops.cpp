// Changes to disk sets: the dispatcher of every operation, the membership operations (create,
// delete, add and remove drives), the task stops and fresh MBRs they make on the way, the
// rescan, and what the operations share: the partner, the calls on it and the set's record.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "apps/korapi/fa_aif.h"
#include "apps/korapi/fa_ctops.h"
#include "apps/korapi/fa_ctrecords.h"
#include "apps/korapi/fa_diskset.h"
#include "apps/korapi/fa_init.h"
#include "apps/korapi/fa_partner.h"
#include "apps/korapi/fa_pck.h"
#include "apps/korapi/fa_tasks.h"
#include "apps/korapi/faos.h"
#include "apps/korapi/faos_disks.h"

int NetworkKorDiskSet(...);
int NetworkKorDiskSetRescan(...);

namespace {

// Runs `call(partner handle)` as a partner call: none of this adapter's API-mutex levels held,
// one level deep.
template <typename Call>
KOR_STATUS onPartner(KORAPI_CONTEXT* context, Call&& call) {
  const KOR_HANDLE partner = context->partnerHandle;
  KorPartnerCall released(context);
  return call(partner);
}

uint32_t word(const KOR_DISK_SET_INFO& info, size_t offset) { return DS_InfoWord(info, offset); }
bool present(const KOR_DISK_SET_INFO& info) { return word(info, kDsInfoState) == 1; }
bool attachedHere(const KOR_DISK_SET_INFO& info) { return word(info, kDsInfoOnline) == 2; }

// A member request: the set's id, the owner and the drive.
void memberRequest(uint8_t* request, const void* id16, uint64_t owner, uint32_t driveId) {
  std::memset(request, 0, kDsMemberRequestSize);
  std::memcpy(request + kDsRecId, id16, 16);
  korPutU64(request, kDsRecOwner, owner);
  korPutU32(request, kDsMemberDrive, driveId);
  korPutU32(request, kDsMemberByDriveId, 1);
}

// The slice type a drive's slice reports (3: the disk has a host partition table).
constexpr unsigned kLegacySlice = 3;
constexpr uint32_t kPropertyTask = 0x40;  // a task runs on the container

// The drive checks of a create and an add, before the first change is sent: 1, or the first
// failure. A create (`sharedChannel` given) needs every drive on the first drive's shared
// channel; an add, drives on a shared channel.
KOR_STATUS checkDrive(KORAPI_CONTEXT* context, const KOR_STORAGE_DEVICE& drive, uint32_t initialize,
                      uint32_t* sharedChannel, bool first, uint32_t* driveId) {
  const int id = SCSI_GetInternalID(context, &drive);
  if (id == -1) return KOR_STS_NO_SUCH_DEVICE;
  *driveId = static_cast<uint32_t>(id);
  KOR_DISK_SET_INFO info;
  std::memset(&info, 0, sizeof info);
  uint32_t shared = 0;
  const KOR_STATUS inSet = DS_GetDriveInfo(context, *driveId, &info, &shared);
  if (sharedChannel != nullptr) {
    if (shared == 0) return KOR_STS_DISK_NOT_ON_SHARED_CHANNEL;
    if (inSet != KOR_STS_DISK_NOT_OWNED) return KOR_STS_DISK_IN_DISK_SET;
    if (first) *sharedChannel = shared;
    if (shared != *sharedChannel) return KOR_STS_DISK_SET_MIXED_CHANNELS;
  } else {
    if (inSet != KOR_STS_DISK_NOT_OWNED) return KOR_STS_DISK_IN_DISK_SET;
    if (shared == 0) return KOR_STS_DISK_SET_MIXED_CHANNELS;
  }
  const int slice = CT_GetSliceFromDriveHandle(context, *driveId, 0, nullptr);
  if (slice == -1) return KOR_STS_NO_SUCH_DEVICE;
  unsigned type = 0;
  CT_GetSliceInfo(context, static_cast<unsigned>(slice), nullptr, nullptr, nullptr, nullptr, nullptr, &type);
  if (type == kLegacySlice && initialize == 0) return KOR_STS_LEGACY_DISK;
  return KOR_STATUS_SUCCESS;
}

// A fresh MBR on the drive's slice: 12 when its MBR cannot be read.
KOR_STATUS freshMbr(KORAPI_CONTEXT* context, uint32_t driveId) {
  const int slice = CT_GetSliceFromDriveHandle(context, driveId, 1, nullptr);
  if (CT_MbrExists(context, static_cast<unsigned>(slice)) == 2) return KOR_STS_NO_SUCH_DEVICE;
  CT_WriteMBR(context, static_cast<unsigned>(slice), kKorMbrPartitionTableSize);
  return KOR_STATUS_SUCCESS;
}

// The set attached for work on its members, detached again however the work ends.
class AttachedForWork {
 public:
  AttachedForWork(KORAPI_CONTEXT* context, KOR_DISK_SET* diskSet, bool attach) : context_(context), set_(diskSet) {
    if (attach) status_ = DS_Online(context_, set_);
    attached_ = attach && status_ == KOR_STATUS_SUCCESS;
  }
  ~AttachedForWork() { detach(); }
  AttachedForWork(const AttachedForWork&) = delete;
  AttachedForWork& operator=(const AttachedForWork&) = delete;
  KOR_STATUS status() const { return status_; }
  // A failed detach is tried once more: a set is not left attached for work that is over.
  void detach() {
    if (!attached_) return;
    attached_ = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        if (DS_Offline(context_, set_) == KOR_STATUS_SUCCESS) return;
      } catch (...) {
      }
    }
    UtilPrintDebugFormatted("disk set: the set attached for its members' MBRs could not be detached\n");
  }

 private:
  KORAPI_CONTEXT* context_;
  KOR_DISK_SET* set_;
  KOR_STATUS status_ = KOR_STATUS_SUCCESS;
  bool attached_ = false;
};

// The abort request of one task: its answer word must say it stops (or has stopped).
KOR_STATUS abortTask(KORAPI_CONTEXT* context, uint32_t taskId) {
  uint8_t request[kAifRequestLength] = {};
  korPutU32(request, 0, AIF_SUB_JOB_ABORT);
  korPutU32(request, 4, taskId);
  _FIB reply;
  AIF_SendFIB(context, request, sizeof request, &reply, 1);
  const uint32_t answer = korGetU32(reply.data, 4);
  return answer == 1 || (answer >= 4 && answer <= 7) ? KOR_STATUS_SUCCESS : KOR_STS_INVALID_PARAMETER;
}

// The members' enumerations of the task stop and the MBR writes: the routine's context (or
// handle) and the first failure.
struct MemberWork {
  KORAPI_CONTEXT* context;
  KOR_HANDLE handle;
  KOR_STATUS status;
};

// The controller reads its configuration again after a change. The change is made by then: a
// failure of the re-read is not the change's.
void reconfigure(KORAPI_CONTEXT* context, unsigned value = 1) {
  try {
    CT_ReConfig(context, value);
  } catch (...) {
    UtilPrintDebugFormatted("disk set: the configuration re-read failed, status = %d\n",
                            static_cast<int>(korStatusOfCurrentException()));
  }
}

KOR_STATUS sendDelete(KORAPI_CONTEXT* context, const KOR_DISK_SET* diskSet, uint64_t owner) {
  uint8_t request[kDiskSetUpdateSize] = {};
  std::memcpy(request + kDsRecId, diskSet, 16);
  korPutU64(request, kDsRecOwner, owner);
  const KOR_STATUS status = DS_SendReceiveFIB(context, CL_DELETE_DISK_SET, request, sizeof request, nullptr, 0);
  reconfigure(context);
  if (status == KOR_STATUS_SUCCESS) DS_PartnerRescan(context);
  return status;
}

// A container taken from the host for the delete of its set.
struct Removal {
  tag_KOR_CONTAINER container;
  FAOS_CTR_REMOVE_BASE* record;
  bool drained;
};

// The removal finished (its record is the caller's to free once it is done with).
void complete(KORAPI_CONTEXT* context, Removal& removal, uint32_t failed) {
  KorCtrRemovalComplete(context, removal.container.containerNumber, failed, removal.record);
  std::free(removal.record);
  removal.record = nullptr;
}

// What a delete prepared and has not finished is finished as failed: locks given back,
// removals completed.
void undoRemovals(KORAPI_CONTEXT* context, Removal* removals, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) {
    try {
      if (removals[k].drained) CT_UnlockContainer(context, removals[k].container.containerNumber);
    } catch (...) {
    }
    complete(context, removals[k], 1);
  }
}

// The delete of a set attached here: its containers leave the host, the set is detached.
KOR_STATUS deleteAttached(KORAPI_CONTEXT* context, KOR_DISK_SET* diskSet, uint32_t unconditional) {
  tag_KOR_CONTAINER containers[kDsMaxDiskSets];
  uint32_t count = 0;
  KOR_STATUS status = DS_GetContainersByDiskSet(context, diskSet, &count, containers, 1);
  if (status != KOR_STATUS_SUCCESS) return status;
  if (count != 0 && unconditional == 0) return KOR_STS_DISK_SET_HAS_CONTAINERS;
  for (uint32_t k = 0; k < count; ++k)
    if (KorTerminateTasksForDelete(context, containers[k].containerNumber) != KOR_STATUS_SUCCESS)
      return KOR_STS_CONTAINER_HAS_TASK;
  // The task waits let go of the API mutex: the set's containers are listed again.
  if (count != 0) {
    status = DS_GetContainersByDiskSet(context, diskSet, &count, containers, 1);
    if (status != KOR_STATUS_SUCCESS) return status;
  }
  Removal removals[kDsMaxDiskSets];
  uint32_t prepared = 0;
  // Whatever ends the preparation early, what it prepared is given back.
  try {
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t c = containers[k].containerNumber;
      if (PCK_ContainerIs(context, c, kPropertyTask, 1) != 0) throw KOR_STS_CONTAINER_HAS_TASK;
      Removal& r = removals[prepared];
      r = {containers[k], nullptr, false};
      status = KorPrepareCtrForRemoval(context, c, 0, unconditional, &r.record);
      if (status != KOR_STATUS_SUCCESS) throw status;
      ++prepared;
      CT_LockDrainContainer(context, c);
      r.drained = true;
    }
  } catch (...) {
    status = korStatusOfCurrentException();
    undoRemovals(context, removals, prepared);
    return status;
  }
  if (DS_Offline(context, diskSet) != KOR_STATUS_SUCCESS) {
    for (uint32_t k = 0; k < prepared; ++k) DS_TakeContainerOffline(context, removals[k].container.containerNumber);
    reconfigure(context, 0);
    for (uint32_t k = 0; k < prepared; ++k) complete(context, removals[k], 1);
    return KOR_STS_DISK_SET_DETACH_FAILED;
  }
  for (uint32_t k = 0; k < prepared; ++k) {
    const KOR_STATUS offline = DS_TakeContainerOffline(context, removals[k].container.containerNumber);
    complete(context, removals[k], offline == KOR_STATUS_SUCCESS ? 0 : 1);
  }
  return KOR_STATUS_SUCCESS;
}

}  // namespace

// ---- What the operations share ----------------------------------------------------------------

KOR_STATUS DS_TakeContainerOffline(KORAPI_CONTEXT* context, uint32_t container) {
  try {
    CT_OfflineContainer(context, container);
    return KOR_STATUS_SUCCESS;
  } catch (...) {
    const KOR_STATUS status = korStatusOfCurrentException();
    // Still loaded: its lock is given back.
    try {
      CT_UnlockContainer(context, container);
    } catch (...) {
    }
    return status;
  }
}

uint64_t DS_OwnOwnerId(KORAPI_CONTEXT* context) { return KorGetOwnerId(context->handle); }

uint64_t DS_PartnerOwnerId(KORAPI_CONTEXT* context) {
  return context->partnerHandle != 0 ? KorGetOwnerId(context->partnerHandle) : 0;
}

bool DS_OwnedHere(KORAPI_CONTEXT* context, uint64_t owner) { return owner != 0 && owner == DS_OwnOwnerId(context); }

bool DS_OwnedByPartner(KORAPI_CONTEXT* context, uint64_t owner) {
  return owner != 0 && context->partnerHandle != 0 && owner == DS_PartnerOwnerId(context);
}

KOR_STATUS DS_Forward(KORAPI_CONTEXT* context, KOR_DISK_SET* diskSet, uint32_t operation, void* args) {
  if (context->partnerHandle == 0) return KOR_STS_NOT_FOUND;
  if (KorPartnerCall::inside()) return KOR_STS_NOT_DISK_SET_OWNER;
  return onPartner(context, [&](KOR_HANDLE partner) { return KorDiskSet(partner, diskSet, operation, args); });
}

void DS_LocalRescan(KORAPI_CONTEXT* context, uint32_t mode) { DS_Rescan(context, mode); }

void DS_PartnerRescan(KORAPI_CONTEXT* context, uint32_t mode) {
  if (context->partnerHandle == 0 || KorPartnerCall::inside()) return;
  onPartner(context, [&](KOR_HANDLE partner) { return KorDiskSetRescan(partner, mode); });
}

bool DS_PartnerAnswersFor(KORAPI_CONTEXT* context, const KOR_DISK_SET* diskSet) {
  if (context->partnerHandle == 0 || KorPartnerCall::inside()) return false;
  KOR_DISK_SET_INFO info;
  return onPartner(context, [&](KOR_HANDLE partner) { return KorGetDiskSetInfo(partner, diskSet, &info); }) ==
         KOR_STATUS_SUCCESS;
}

KOR_STATUS DS_ReadRecord(KORAPI_CONTEXT* context, const KOR_DISK_SET* diskSet, uint8_t* record) {
  std::memset(record, 0, kDiskSetRecordSize);
  std::memcpy(record + kDsRecId, diskSet, 16);
  if (DS_SendReceiveFIB(context, CL_GET_DISK_SET, record, kDiskSetRecordSize, record, kDiskSetRecordSize) !=
      KOR_STATUS_SUCCESS)
    return KOR_STS_NO_DISK_SETS;
  return KOR_STATUS_SUCCESS;
}

void DS_UpdateRequest(const uint8_t* record, uint8_t* request, uint64_t owner) {
  std::memset(request, 0, kDiskSetUpdateSize);
  std::memcpy(request + kDsRecId, record + kDsRecId, 16);
  korPutU32(request, kDsRecSequence, korGetU32(record, kDsRecSequence) + 1);
  korPutU64(request, kDsRecOwner, owner);
}

KOR_STATUS DS_MapDrives(KORAPI_CONTEXT* context, const KOR_STORAGE_DEVICE* drives, uint32_t count,
                        KOR_STORAGE_DEVICE* mapped) {
  for (uint32_t k = 0; k < count; ++k) {
    const KOR_STATUS status = KorMapToPartnersPerspective(context->handle, &drives[k], &mapped[k]);
    if (status != KOR_STATUS_SUCCESS) return status;
  }
  return KOR_STATUS_SUCCESS;
}

// ---- Task stops ------------------------------------------------------------------------------

KOR_STATUS KorTerminateTasksForDelete(KORAPI_CONTEXT* context, uint32_t container) {
  try {
    KOR_TASK_DESCRIPTOR tasks[kKorMaxTaskDescriptors];
    uint32_t count = std::min(AIF_GetTaskListForContainer(context, container, tasks), kKorMaxTaskDescriptors);
    for (uint32_t round = 0; count != 0; ++round) {
      if (round == kDsContainerTaskRounds) return KOR_STS_TASK_113;
      for (uint32_t k = 0; k < count; ++k)
        if (abortTask(context, tasks[k].taskId) != KOR_STATUS_SUCCESS) return KOR_STS_INVALID_PARAMETER;
      for (uint32_t k = 0; k < count; ++k) {
        try {
          CTaskCallbackManager_WaitForTaskFinishWithin(context, tasks[k].taskId, kDsTaskWaitMs);
        } catch (...) {
          // a task whose end cannot be read is counted in the next list
        }
      }
      faos_Sleep(kDsContainerTaskRoundMs);
      count = std::min(AIF_GetTaskListForContainer(context, container, tasks), kKorMaxTaskDescriptors);
    }
    return KOR_STATUS_SUCCESS;
  } catch (...) {
    return korStatusOfCurrentException();
  }
}

KOR_STATUS DS_TerminateTasksForDriveRemoval(KORAPI_CONTEXT* context, uint32_t driveId) {
  try {
    KOR_TASK_DESCRIPTOR tasks[kKorMaxTaskDescriptors];
    uint32_t count = std::min(AIF_GetTaskListForScsi(context, driveId, tasks), kKorMaxTaskDescriptors);
    for (uint32_t k = 0; k < count; ++k)
      if (abortTask(context, tasks[k].taskId) != KOR_STATUS_SUCCESS) return KOR_STS_INVALID_PARAMETER;
    for (uint32_t check = 0; count != 0 && check < kDsDriveTaskChecks; ++check) {
      faos_Sleep(kDsDriveTaskCheckMs);
      count = AIF_GetTaskListForScsi(context, driveId, nullptr);
    }
    return count != 0 ? KOR_STS_CONTAINER_HAS_TASK : KOR_STATUS_SUCCESS;
  } catch (...) {
    return korStatusOfCurrentException();
  }
}

KOR_STATUS DS_StopScsiTasksCallback(KOR_STATUS status, void* context, KOR_STORAGE_DEVICE* device) {
  MemberWork* work = static_cast<MemberWork*>(context);
  if (status != KOR_STATUS_SUCCESS || device == nullptr || work->status != KOR_STATUS_SUCCESS) return work->status;
  const int id = SCSI_GetInternalID(work->context, device);
  work->status = id == -1 ? KOR_STS_NO_SUCH_DEVICE
                          : DS_TerminateTasksForDriveRemoval(work->context, static_cast<uint32_t>(id));
  return work->status;
}

KOR_STATUS DS_TerminateScsiTasks(KORAPI_CONTEXT* context, const KOR_DISK_SET* diskSet) {
  MemberWork work{context, context->handle, KOR_STATUS_SUCCESS};
  const KOR_STATUS listed = KorEnumDiskSetMembers(context->handle, diskSet, DS_StopScsiTasksCallback, &work);
  return listed != KOR_STATUS_SUCCESS ? listed : work.status;
}

KOR_STATUS doDeviceInitCallback(KOR_STATUS status, void* context, KOR_STORAGE_DEVICE* device) {
  MemberWork* work = static_cast<MemberWork*>(context);
  if (status != KOR_STATUS_SUCCESS || device == nullptr || work->status != KOR_STATUS_SUCCESS) return work->status;
  KORAPI_CONTEXT* ctx = UtilGetContextFromHandle(work->handle);
  if (ctx == nullptr) {
    work->status = KOR_STS_INVALID_HANDLE;
    return work->status;
  }
  try {
    const int id = SCSI_GetInternalID(ctx, device);
    work->status = id == -1 ? KOR_STS_NO_SUCH_DEVICE : freshMbr(ctx, static_cast<uint32_t>(id));
  } catch (...) {
    work->status = korStatusOfCurrentException();
  }
  return work->status;
}

KOR_STATUS DS_InitDrives(KORAPI_CONTEXT* context, const KOR_DISK_SET* diskSet, uint32_t) {
  MemberWork work{context, context->handle, KOR_STATUS_SUCCESS};
  const KOR_STATUS listed = KorEnumDiskSetMembers(context->handle, diskSet, doDeviceInitCallback, &work);
  return listed != KOR_STATUS_SUCCESS ? listed : work.status;
}

// ---- Membership -------------------------------------------------------------------------------

KOR_STATUS DS_DiskSetCreate(KORAPI_CONTEXT* context, KOR_DISK_SET* diskSet, KOR_DISKSET_CREATE_ARGS* args) {
  if (context->handle == 0) return KOR_STS_INVALID_HANDLE;
  if (args->count > kDsMaxDrives) return kKorStsTooManyMembers;
  if (args->count == 0) return KOR_STS_MISSING_ARGUMENT;
  args->out = 0;
  uint32_t ids[kDsMaxDrives];
  uint32_t sharedChannel = 0;
  for (uint32_t k = 0; k < args->count; ++k) {
    const KOR_STATUS checked = checkDrive(context, args->drives[k], args->initialize, &sharedChannel, k == 0, &ids[k]);
    if (checked != KOR_STATUS_SUCCESS) return checked;
  }
  int32_t sets = 0;
  if (DS_GetAllDiskSets(context, nullptr, &sets) != KOR_STATUS_SUCCESS) sets = 0;
  if (sets > 31) return KOR_STS_TOO_MANY_DISK_SETS;
  const KOR_STATUS named = DS_CheckDiskSetName(context, args->label);
  if (named != KOR_STATUS_SUCCESS) return named;

  if (args->viaPartner == 1) {
    if (context->partnerHandle == 0) return KOR_STS_NOT_FOUND;
    KOR_DISKSET_CREATE_ARGS forwarded;
    std::memset(&forwarded, 0, sizeof forwarded);
    forwarded.sparePool = args->sparePool;
    forwarded.initialize = args->initialize;
    forwarded.count = args->count;
    std::memcpy(forwarded.label, args->label, sizeof forwarded.label);
    if (DS_MapDrives(context, args->drives, args->count, forwarded.drives) != KOR_STATUS_SUCCESS)
      return KOR_STS_DISK_SET_CREATE_FAILED;
    const KOR_STATUS made = DS_Forward(context, diskSet, KOR_DS_CREATE, &forwarded);
    args->out = forwarded.out;
    if (made != KOR_STATUS_SUCCESS) return made;
    DS_LocalRescan(context);
    return KOR_STATUS_SUCCESS;
  }

  const uint64_t owner = DS_OwnOwnerId(context);
  uint8_t request[kDsMemberRequestSize];
  std::memset(request, 0, sizeof request);
  korPutU64(request, kDsRecId, GenerateDiskSetNumber());
  korPutU64(request, kDsRecId + 8, owner);
  std::memcpy(request + kDsRecLabel, args->label, 32);
  korPutU32(request, kDsRecSequence, 1);
  korPutU64(request, kDsRecOwner, owner);
  korPutU64(request, kDsRecStamp, GenerateDiskSetNumber());
  korPutU32(request, kDsRecAttributes, args->sparePool != 0 ? kDsAttrSparePool : 0);
  korPutU32(request, kDsMemberByDriveId, 1);
  KOR_STATUS last = KOR_STS_DISK_SET_CREATE_FAILED;
  uint32_t creator = 0;
  for (; creator < args->count; ++creator) {
    korPutU32(request, kDsMemberDrive, ids[creator]);
    last = DS_SendReceiveFIB(context, CL_CREATE_DISK_SET, request, sizeof request, nullptr, 0);
    if (last == KOR_STATUS_SUCCESS) break;
  }
  if (creator == args->count) {
    std::memset(diskSet, 0, 16);
    return last;
  }
  // The set exists from here on: its id is the caller's, and single drives that fail to join
  // or to be initialised are the out word's.
  std::memcpy(diskSet, request + kDsRecId, 16);
  KOR_STATUS aggregate = KOR_STATUS_SUCCESS;
  for (uint32_t k = creator + 1; k < args->count; ++k) {
    uint8_t add[kDsMemberRequestSize];
    memberRequest(add, diskSet, owner, ids[k]);
    last = DS_SendReceiveFIB(context, CL_ADD_DRIVE, add, sizeof add, nullptr, 0);
    if (last != KOR_STATUS_SUCCESS) aggregate = last;
  }
  if (args->initialize != 0 && last == KOR_STATUS_SUCCESS) {
    AttachedForWork attached(context, diskSet, true);
    // A drive that failed to join is still reported when the initialisation went well.
    const KOR_STATUS initialized =
        attached.status() != KOR_STATUS_SUCCESS ? attached.status() : DS_InitDrives(context, diskSet, 0);
    if (initialized != KOR_STATUS_SUCCESS) aggregate = initialized;
  }
  reconfigure(context);
  if (last == KOR_STATUS_SUCCESS) DS_PartnerRescan(context);
  args->out = aggregate != KOR_STATUS_SUCCESS ? 1 : 0;
  return KOR_STATUS_SUCCESS;
}

KOR_STATUS DS_DiskSetAdd(KORAPI_CONTEXT* context, KOR_DISK_SET* diskSet, KOR_DISKSET_ADD_ARGS* args) {
  if (args->count > kDsMaxDrives) return kKorStsTooManyMembers;
  KOR_DISK_SET_INFO info;
  if (DS_GetDiskSetInfo(context, diskSet, &info) != KOR_STATUS_SUCCESS) return KOR_STS_NO_DISK_SETS;
  // Drives sent to a set the controller does not hold would all be refused.
  if (!present(info)) return KOR_STS_NO_DISK_SETS;
  const uint64_t owner = DS_InfoOwner(info);
  if (DS_OwnedByPartner(context, owner)) {
    KOR_DISKSET_ADD_ARGS forwarded;
    std::memset(&forwarded, 0, sizeof forwarded);
    forwarded.initialize = args->initialize;
    forwarded.count = args->count;
    if (DS_MapDrives(context, args->drives, args->count, forwarded.drives) != KOR_STATUS_SUCCESS)
      return KOR_STS_DISK_SET_ADD_FAILED;
    const KOR_STATUS added = DS_Forward(context, diskSet, KOR_DS_ADD, &forwarded);
    args->out = forwarded.out;
    if (added != KOR_STATUS_SUCCESS) return added;
    DS_LocalRescan(context);
    return KOR_STATUS_SUCCESS;
  }
  if (!DS_OwnedHere(context, owner)) return KOR_STS_NOT_DISK_SET_OWNER;
  const bool mustAttach = !attachedHere(info);
  if (word(info, kDsInfoMembers) + args->count > kDsMaxDrives) return kKorStsTooManyMembers;
  args->out = 0;
  uint32_t ids[kDsMaxDrives];
  for (uint32_t k = 0; k < args->count; ++k) {
    const KOR_STATUS checked = checkDrive(context, args->drives[k], args->initialize, nullptr, false, &ids[k]);
    if (checked != KOR_STATUS_SUCCESS) return checked;
  }
  if (args->count == 0) return KOR_STATUS_SUCCESS;
  KOR_STATUS aggregate = KOR_STATUS_SUCCESS;
  for (uint32_t k = 0; k < args->count; ++k) {
    uint8_t add[kDsMemberRequestSize];
    memberRequest(add, diskSet, owner, ids[k]);
    const KOR_STATUS sent = DS_SendReceiveFIB(context, CL_ADD_DRIVE, add, sizeof add, nullptr, 0);
    if (sent != KOR_STATUS_SUCCESS) aggregate = sent;
  }
  if (args->initialize != 0) {
    AttachedForWork attached(context, diskSet, mustAttach);
    if (attached.status() != KOR_STATUS_SUCCESS) {
      aggregate = attached.status();
    } else {
      for (uint32_t k = 0; k < args->count; ++k) {
        KOR_STATUS written;
        try {
          written = freshMbr(context, ids[k]);
        } catch (...) {
          written = korStatusOfCurrentException();
        }
        if (written != KOR_STATUS_SUCCESS) aggregate = written;
      }
    }
  }
  reconfigure(context);
  DS_PartnerRescan(context);
  args->out = aggregate != KOR_STATUS_SUCCESS ? 2 : 0;
  return KOR_STATUS_SUCCESS;
}

KOR_STATUS DS_DiskSetDelete(KORAPI_CONTEXT* context, KOR_DISK_SET* diskSet, KOR_DISKSET_DELETE_ARGS* args) {
  if (context->handle == 0) return KOR_STS_INVALID_HANDLE;
  KOR_DISK_SET_INFO info;
  if (DS_GetDiskSetInfo(context, diskSet, &info) != KOR_STATUS_SUCCESS) return KOR_STS_NO_DISK_SETS;
  if (args->unconditional == 0 && present(info) && word(info, kDsInfoOsManaged) != 0) return KOR_STS_DISK_SET_OS_MANAGED;
  if (DS_InfoOwner(info) == 0) {
    KOR_DISKSET_OWNERSHIP_ARGS take = {0, args->unconditional, 0};
    if (DS_DiskSetTakeOwnership(context, diskSet, &take) != KOR_STATUS_SUCCESS) return KOR_STS_NOT_DISK_SET_OWNER;
    if (DS_GetDiskSetInfo(context, diskSet, &info) != KOR_STATUS_SUCCESS) return KOR_STS_NO_DISK_SETS;
  }
  uint64_t owner = DS_InfoOwner(info);
  if (present(info) && DS_OwnedByPartner(context, owner)) {
    KOR_DISKSET_DELETE_ARGS forwarded = *args;
    const KOR_STATUS deleted = DS_Forward(context, diskSet, KOR_DS_DELETE, &forwarded);
    if (deleted == KOR_STATUS_SUCCESS) DS_LocalRescan(context);
    return deleted;
  }
  if (args->clean != 0) {
    if (present(info) && !attachedHere(info)) {
      // Taken over from another owner and attached, or nothing is written on its drives.
      if (!DS_OwnedHere(context, owner)) {
        KOR_DISKSET_OWNERSHIP_ARGS force = {0, args->unconditional, 0};
        if (DS_DiskSetForceOwnership(context, diskSet, &force) != KOR_STATUS_SUCCESS) return KOR_STS_NOT_DISK_SET_OWNER;
        owner = DS_OwnOwnerId(context);
      }
      AttachedForWork attached(context, diskSet, true);
      if (attached.status() != KOR_STATUS_SUCCESS) return KOR_STS_DISK_SET_ATTACH_FAILED;
      const KOR_STATUS written = DS_InitDrives(context, diskSet, 0);
      attached.detach();
      if (written != KOR_STATUS_SUCCESS) return written;
      return sendDelete(context, diskSet, owner);
    }
    tag_KOR_CONTAINER containers[kDsMaxDiskSets];
    uint32_t count = 0;
    const KOR_STATUS listed = DS_GetContainersByDiskSet(context, diskSet, &count, containers, 1);
    if (listed != KOR_STATUS_SUCCESS) return listed;
    const KOR_CONTAINER_OPERATION remove = args->unconditional != 0 ? KOR_CO_DELETE_UNCONDITIONAL : KOR_CO_DELETE;
    for (uint32_t k = 0; k < count; ++k) {
      const KOR_STATUS deleted = KorContainer(context->handle, containers[k], remove, nullptr);
      if (deleted != KOR_STATUS_SUCCESS) return deleted;
    }
    const KOR_STATUS written = DS_InitDrives(context, diskSet, 0);
    if (written != KOR_STATUS_SUCCESS) return written;
    return sendDelete(context, diskSet, owner);
  }
  if (present(info) && attachedHere(info)) {
    const KOR_STATUS detached = deleteAttached(context, diskSet, args->unconditional);
    if (detached != KOR_STATUS_SUCCESS) return detached;
  }
  return sendDelete(context, diskSet, owner);
}

KOR_STATUS DS_DiskSetRemove(KORAPI_CONTEXT* context, KOR_DISK_SET* diskSet, KOR_DISKSET_REMOVE_ARGS* args) {
  if (args->count > kDsMaxDrives) return kKorStsTooManyMembers;
  KOR_DISK_SET_INFO info;
  if (DS_GetDiskSetInfo(context, diskSet, &info) != KOR_STATUS_SUCCESS) return KOR_STS_NO_DISK_SETS;
  if (args->force == 0 && present(info) && word(info, kDsInfoOsManaged) != 0) return KOR_STS_DISK_SET_OS_MANAGED;
  const uint64_t owner = DS_InfoOwner(info);
  if (present(info)) {
    if (DS_OwnedByPartner(context, owner)) {
      KOR_DISKSET_REMOVE_ARGS forwarded;
      std::memset(&forwarded, 0, sizeof forwarded);
      forwarded.force = args->force;
      forwarded.initialize = args->initialize;
      forwarded.count = args->count;
      if (DS_MapDrives(context, args->drives, args->count, forwarded.drives) != KOR_STATUS_SUCCESS)
        return KOR_STS_DISK_SET_REMOVE_FAILED;
      const KOR_STATUS removed = DS_Forward(context, diskSet, KOR_DS_REMOVE, &forwarded);
      args->out = forwarded.out;
      if (removed == KOR_STATUS_SUCCESS) DS_LocalRescan(context);
      return removed;
    }
    if (!DS_OwnedHere(context, owner)) return KOR_STS_NOT_DISK_SET_OWNER;
  }
  const uint32_t members = word(info, kDsInfoMembers);
  if (args->count > members) return kKorStsTooManyMembers;
  if (args->count == members) return KOR_STS_DISK_SET_ALL_MEMBERS;
  args->out = 0;
  const bool attachHere = args->initialize != 0 && present(info) && !attachedHere(info);
  AttachedForWork attached(context, diskSet, attachHere);
  if (attached.status() != KOR_STATUS_SUCCESS) return KOR_STS_DISK_SET_ATTACH_FAILED;
  KOR_STATUS aggregate = KOR_STATUS_SUCCESS;
  KOR_STATUS last = KOR_STATUS_SUCCESS;
  bool sent = false;
  for (uint32_t k = 0; k < args->count; ++k) {
    const int id = SCSI_GetInternalID(context, &args->drives[k]);
    if (id == -1) {
      aggregate = KOR_STS_NO_SUCH_DEVICE;
      continue;
    }
    const uint32_t driveId = static_cast<uint32_t>(id);
    KOR_DISK_SET_INFO drive;
    std::memset(&drive, 0, sizeof drive);
    const KOR_STATUS member = DS_GetDriveInfo(context, driveId, &drive, nullptr);
    if (member == KOR_STS_DISK_NOT_OWNED || !DS_SameId(drive.bytes + kDsInfoId, diskSet)) {
      aggregate = KOR_STS_DISK_NOT_OWNED;
      continue;
    }
    KOR_STATUS prepared = KOR_STATUS_SUCCESS;
    if (args->initialize != 0 && attachHere) {
      // What the initialisation of a storage device checks, then its fresh MBR.
      try {
        if (args->force != 0) {
          prepared = DS_TerminateTasksForDriveRemoval(context, driveId);
        } else if (PCK_ScsiDeviceIs(context, static_cast<int>(driveId), 1, 1) != 0) {
          prepared = KOR_STS_CONTAINER_HAS_TASK;
        } else {
          PCK_CheckAndRemoveActiveCtrs(context, static_cast<int>(driveId), 0, 0);
        }
        if (prepared == KOR_STATUS_SUCCESS) prepared = freshMbr(context, driveId);
      } catch (...) {
        prepared = korStatusOfCurrentException();
      }
    } else if (args->initialize != 0) {
      prepared = KorInitStorageDeviceForKor(context->handle, 1, &args->drives[k], args->force);
    } else if (PCK_ScsiDeviceIs(context, static_cast<int>(driveId), 1, 1) != 0) {
      prepared = args->force != 0 ? DS_TerminateTasksForDriveRemoval(context, driveId) : KOR_STS_CONTAINER_HAS_TASK;
    }
    if (prepared == KOR_STATUS_SUCCESS && args->initialize == 0) {
      // Containers on the drive go with force only; without it the drive stays (137).
      try {
        PCK_CheckAndRemoveActiveCtrs(context, static_cast<int>(driveId), args->force, args->force);
      } catch (...) {
        if (args->force == 0) prepared = korStatusOfCurrentException();
      }
    }
    if (prepared != KOR_STATUS_SUCCESS) {
      aggregate = prepared;
      continue;
    }
    uint8_t request[kDsMemberRequestSize];
    memberRequest(request, diskSet, owner, driveId);
    last = DS_SendReceiveFIB(context, CL_REMOVE_DRIVE, request, sizeof request, nullptr, 0);
    sent = true;
    if (last != KOR_STATUS_SUCCESS) aggregate = last;
  }
  attached.detach();
  reconfigure(context);
  if (sent && last == KOR_STATUS_SUCCESS) DS_PartnerRescan(context);
  args->out = sent && last == KOR_STATUS_SUCCESS && aggregate != KOR_STATUS_SUCCESS ? 4 : 0;
  return sent ? last : aggregate;
}

// ---- Entry points ---------------------------------------------------------------------------

namespace {

bool needsRecord(uint32_t operation) { return operation <= KOR_DS_CHANGE_OS_MANAGED && operation != kDsUnsupportedOperation; }

KOR_STATUS dispatch(KORAPI_CONTEXT* ctx, KOR_DISK_SET* set, uint32_t operation, void* args) {
  switch (operation) {
    case KOR_DS_CREATE:
      return DS_DiskSetCreate(ctx, set, static_cast<KOR_DISKSET_CREATE_ARGS*>(args));
    case KOR_DS_DELETE:
      return DS_DiskSetDelete(ctx, set, static_cast<KOR_DISKSET_DELETE_ARGS*>(args));
    case KOR_DS_ADD:
      return DS_DiskSetAdd(ctx, set, static_cast<KOR_DISKSET_ADD_ARGS*>(args));
    case KOR_DS_REMOVE:
      return DS_DiskSetRemove(ctx, set, static_cast<KOR_DISKSET_REMOVE_ARGS*>(args));
    case KOR_DS_TAKEOWNERSHIP:
      return DS_DiskSetTakeOwnership(ctx, set, static_cast<KOR_DISKSET_OWNERSHIP_ARGS*>(args));
    case KOR_DS_FORCEOWNERSHIP:
      return DS_DiskSetForceOwnership(ctx, set, static_cast<KOR_DISKSET_OWNERSHIP_ARGS*>(args));
    case KOR_DS_RELEASEOWNERSHIP:
      return DS_DiskSetReleaseOwnership(ctx, set, static_cast<KOR_DISKSET_OWNERSHIP_ARGS*>(args));
    case KOR_DS_CHANGE_LABEL:
      return DS_DiskSetChangeLabel(ctx, set, static_cast<KOR_DISKSET_CHANGE_LABEL_ARGS*>(args));
    case KOR_DS_CHANGE_SPARE_POOL:
      return DS_DiskSetChangeSparePool(ctx, set, static_cast<KOR_DISKSET_CHANGE_SPARE_POOL_ARGS*>(args));
    case KOR_DS_ONLINE:
      return DS_ResourceOnline(ctx, set, static_cast<KOR_DISKSET_ONLINE_OFFLINE_ARGS*>(args));
    case KOR_DS_OFFLINE:
      return DS_ResourceOffline(ctx, set, static_cast<KOR_DISKSET_ONLINE_OFFLINE_ARGS*>(args));
    case KOR_DS_CHANGE_OS_MANAGED:
      return DS_ChangeOsManaged(ctx, set, static_cast<KOR_DISKSET_CHANGE_OS_MANAGED_ARGS*>(args));
    case KOR_DS_ATTACH:
      return DS_Online(ctx, set);
    case KOR_DS_DETACH:
      return DS_Offline(ctx, set);
    default:
      return KOR_STS_MISSING_ARGUMENT;
  }
}

}  // namespace

extern "C" {

KOR_STATUS KorDiskSet(KOR_HANDLE handle, KOR_DISK_SET* diskSet, uint32_t operation, void* args) {
  if (handle == 0) return KOR_STS_INVALID_HANDLE;
  return korApiFrame(handle, KOR_FRAME_CLUSTER_ACCESS, "KorDiskSet", [&](KORAPI_CONTEXT* ctx) {
    if (diskSet == nullptr) return KOR_STS_MISSING_ARGUMENT;
    CT_InvalidateCache(ctx);
    KOR_STATUS status;
    try {
      if (args != nullptr) {
        // Entries past the count are never read as drives; a count beyond the record is refused
        // before anything is mapped or sent.
        KOR_STORAGE_DEVICE* drives = nullptr;
        uint32_t count = 0;
        if (operation == KOR_DS_CREATE) {
          drives = static_cast<KOR_DISKSET_CREATE_ARGS*>(args)->drives;
          count = static_cast<KOR_DISKSET_CREATE_ARGS*>(args)->count;
        } else if (operation == KOR_DS_ADD) {
          drives = static_cast<KOR_DISKSET_ADD_ARGS*>(args)->drives;
          count = static_cast<KOR_DISKSET_ADD_ARGS*>(args)->count;
        } else if (operation == KOR_DS_REMOVE) {
          drives = static_cast<KOR_DISKSET_REMOVE_ARGS*>(args)->drives;
          count = static_cast<KOR_DISKSET_REMOVE_ARGS*>(args)->count;
        } else if (operation == KOR_DS_RELEASEOWNERSHIP) {
          static_cast<KOR_DISKSET_OWNERSHIP_ARGS*>(args)->viaPartner = 0;  // a release is never forwarded on request
        }
        if (drives != nullptr && count > kDsMaxDrives) return kKorStsTooManyMembers;
        if (drives != nullptr && count < kDsMaxDrives)
          std::memset(drives + count, 0, (kDsMaxDrives - count) * sizeof *drives);
      }
      if (ctx->connectionKind == 1)
        return static_cast<KOR_STATUS>(NetworkKorDiskSet(ctx, diskSet, operation, args));
      if (operation == kDsUnsupportedOperation) {
        status = KOR_STS_NOT_IMPLEMENTED;
      } else if (operation > KOR_DS_DETACH || (needsRecord(operation) && args == nullptr)) {
        status = KOR_STS_MISSING_ARGUMENT;
      } else {
        status = dispatch(ctx, diskSet, operation, args);
      }
    } catch (...) {
      status = korStatusOfCurrentException();
    }
    CT_InvalidateCache(ctx);
    return status;
  });
}

KOR_STATUS KorDiskSetRescan(KOR_HANDLE handle, uint32_t mode) {
  if (handle == 0) return KOR_STS_INVALID_HANDLE;
  return korApiFrame(handle, KOR_FRAME_CLUSTER_ACCESS, "KorDiskSetRescan", [&](KORAPI_CONTEXT* ctx) {
    if (ctx->connectionKind == 1) return static_cast<KOR_STATUS>(NetworkKorDiskSetRescan(ctx, mode));
    return DS_Rescan(ctx, mode);
  });
}

}  // extern "C"
