/*
 * Lists, follows, waits for and controls the long-running jobs of a controller. Requests go out as
 * AIF commands, and the job records in the replies are translated into task descriptors and task
 * information. Progress registrations and waiting callers share one manager per connection,
 * guarded by its own mutex: CTaskCallbackManager_DoCallback takes a report, wakes the waiters of
 * an ended task, and calls the registered functions after letting the mutex go. Calls about a
 * device or container that belongs to a cluster partner are worked out inside one API frame and
 * repeated on the partner's handle after that frame has ended. A waiter gives up the API mutex
 * while it sleeps and must have it back before it goes on.
 */
#include "apps/korapi/fa_tasks.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "apps/korapi/fa_aif.h"
#include "apps/korapi/fa_diskset.h"
#include "apps/korapi/faos.h"

namespace {

// The smallest reply size, header included, that holds one whole progress record.
constexpr uint32_t kDetailsRecordEnd = kAifJobRecordsOffset + sizeof(AifJobProgressReport);
// After a suspend or resume the task is looked at up to 10 times, one second apart, so the call
// may take about ten seconds longer.
constexpr uint32_t kTaskPollTimes = 10;
constexpr uint32_t kTaskPollMs = 1000;

// Longest sleep of a waiter before it reads its task again. It is atomic because it can be set
// while waiters are running.
std::atomic<uint32_t> recheckMs{5000};

// One AifRequest (command 700) with a sub-command and its argument; the answer lands in `reply`.
KOR_STATUS sendTaskRequest(KORAPI_CONTEXT* context, uint32_t subCommand, uint32_t argument, _FIB* reply,
                           int throwMode) {
  uint8_t payload[kAifRequestLength] = {};
  korPutU32(payload, 0, subCommand);
  korPutU32(payload, 4, argument);
  return AIF_SendFIB(context, payload, sizeof payload, reply, throwMode);
}

uint32_t replyWord(const _FIB& reply, size_t payloadOffset) { return korGetU32(reply.data, payloadOffset); }

// Job code -> task type, and which object the job names.
enum class JobObject { kNone, kDevice, kContainer };
struct JobKind {
  uint32_t type;
  JobObject object;
};

// Only the object kind tells how to read a job's `objectId`: as a device's internal number, a
// container number, or not at all. Code 111 and unknown codes share type 20, but only 111 names a
// container, so the type alone does not settle it.
JobKind jobKindOf(uint32_t code) {
  switch (code) {
    case 2: return {0, JobObject::kDevice};
    case 3: return {1, JobObject::kDevice};
    case 4: return {2, JobObject::kDevice};
    case 5: return {12, JobObject::kDevice};
    case 101: return {3, JobObject::kContainer};
    case 102: return {4, JobObject::kContainer};
    case 103: return {5, JobObject::kContainer};
    case 105: return {7, JobObject::kContainer};
    case 106: return {8, JobObject::kContainer};
    case 107: return {9, JobObject::kContainer};
    case 108: return {14, JobObject::kContainer};
    case 110: return {17, JobObject::kContainer};
    case 111: return {20, JobObject::kContainer};
    case 300: return {15, JobObject::kContainer};
    case 301: return {16, JobObject::kContainer};
    case 302: return {18, JobObject::kContainer};
    case 303: return {21, JobObject::kContainer};
    case 400: return {19, JobObject::kNone};
    default: return {20, JobObject::kNone};
  }
}

// Status 1 and 2 both become the ended state. States 0 and 1 are the ones taskOperation watches
// for after a suspend or resume.
uint32_t taskStateOf(uint32_t status) {
  switch (status) {
    case 1:
    case 2: return kKorTaskStateEnded;
    case 3: return 4;
    case 4: return 3;
    case 101: return 1;
    case 102: return 0;
    default: return kKorTaskStateUnknown;
  }
}

// Per mille of done over total; a total of 0 reports nothing done yet, and a report that claims
// more than the total is held at 1000.
uint32_t progressOf(uint32_t done, uint32_t total) {
  if (total == 0) return 0;
  // Worked out in 64 bits, as `done` * 1000 overflows 32 bits once `done` passes 4294967. For
  // example, 3 of 8 gives 375.
  const unsigned long long permille = static_cast<unsigned long long>(done) * 1000ull / total;
  return static_cast<uint32_t>(std::min<unsigned long long>(permille, 1000ull));
}

// The pointer goes stale when a registration is added or removed, because the array may be moved
// or freed. Fetch it again after each time the lock is taken.
ProgressCallbackInfo* entriesOf(CTaskCallbackManager& manager) {
  return static_cast<ProgressCallbackInfo*>(manager.entries);
}

// Holds the manager's mutex for a scope, so that early returns and exceptions release it too.
class ManagerLock {
 public:
  explicit ManagerLock(CTaskCallbackManager& manager) : mutex_(manager.mutex) { faos_WaitForAndGetMutex(mutex_); }
  ~ManagerLock() { faos_ReleaseMutex(mutex_); }
  ManagerLock(const ManagerLock&) = delete;
  ManagerLock& operator=(const ManagerLock&) = delete;

 private:
  KOR_MUTEX mutex_;
};

// Removes every entry of `taskId` (the manager lock held).
void removeEntriesLocked(CTaskCallbackManager& manager, uint32_t taskId) {
  ProgressCallbackInfo* entries = entriesOf(manager);
  // Task 0 stands for every registration, not only for those made for all tasks.
  if (taskId == 0) {
    manager.count = 0;
  } else {
    uint32_t k = 0;
    while (k < manager.count) {
      if (entries[k].taskId == taskId) {
        // The last entry fills the gap, so removal does not keep the order of registration.
        entries[k] = entries[manager.count - 1];
        --manager.count;  // the slot now holds the last entry: look at it again
      } else {
        ++k;
      }
    }
  }
  // With the capacity back at 0, the next registration allocates afresh from the null pointer.
  if (manager.count == 0) {
    std::free(manager.entries);
    manager.entries = nullptr;
    manager.capacity = 0;
  }
}

// What a call needs, copied out of its entry: once the manager lock is released, the entry may
// have moved or gone.
struct PendingCall {
  KOR_PROGRESS_CALLBACK callback;
  uint32_t code;
  void* userContext;
};

// The API mutex given up by a waiter and taken back, as deep as it was held.
class ApiMutexRelease {
 public:
  explicit ApiMutexRelease(KORAPI_CONTEXT* context) : context_(context) {
    // A caller that does not hold the mutex has nothing to give up; `depth_` stays 0 and retake()
    // then does nothing.
    if (context_->apiMutex == nullptr || !faos_IsMutexOwner(context_->apiMutex)) return;
    // Read before the first release, since the depth shrinks with each one. A nested API call may
    // hold the mutex more than once, and other threads get in only when every level is released.
    depth_ = faos_MutexDepth(context_->apiMutex);
    context_->inApi.store(0);
    for (uint32_t k = 0; k < depth_; ++k) faos_ReleaseMutex(context_->apiMutex);
  }
  // Taken back here only when the waiter leaves by an exception, which is kept.
  ~ApiMutexRelease() {
    // A destructor must not throw while another exception is under way. After a normal retake()
    // the depth is already 0 and this does nothing.
    try {
      retake();
    } catch (KOR_STATUS) {
    }
  }
  ApiMutexRelease(const ApiMutexRelease&) = delete;
  ApiMutexRelease& operator=(const ApiMutexRelease&) = delete;
  // Throws when the mutex cannot be had back: 9 once the connection is closing (a close from a
  // callback of another call holds it while it waits for this one), or the wait's time-out.
  // Not held at all then, rather than part way, so the frame's release changes nothing.
  void retake() {
    if (depth_ == 0) return;
    const uint32_t depth = depth_;
    // Cleared before waiting, so that a failed attempt is not repeated by the destructor.
    depth_ = 0;
    if (!faos_WaitForAndGetMutexUnless(context_->apiMutex, context_->closing)) throw KOR_STS_INVALID_HANDLE;
    for (uint32_t k = 1; k < depth; ++k) faos_WaitForAndGetMutex(context_->apiMutex);  // owned now: counts only
    // Set only once the mutex is owned again, the reverse of the order used when giving it up.
    context_->inApi.store(1);
  }

 private:
  KORAPI_CONTEXT* context_;
  uint32_t depth_ = 0;
};

// One caller's wait for a task, in the manager's list of waiters while it lasts.
class TaskWaiter {
 public:
  // Links this object's own record into the manager's list, so the object must stay where it is
  // until its destructor has unlinked it; that is why it cannot be copied.
  TaskWaiter(CTaskCallbackManager& manager, uint32_t taskId) : manager_(manager) {
    record_.taskId = taskId;
    record_.wake = faos_CreateSemaphore();
    try {
      ManagerLock lock(manager_);
      record_.next = manager_.waiters;
      manager_.waiters = &record_;
    } catch (KOR_STATUS) {
      // The destructor does not run for an object whose constructor throws, so the semaphore is
      // destroyed here.
      faos_DestroySemaphore(record_.wake);
      throw;
    }
  }
  ~TaskWaiter() {
    {
      ManagerLock lock(manager_);
      // Walks the links rather than the records, so the first record is taken out like any other.
      for (KOR_TASK_WAITER** link = &manager_.waiters; *link != nullptr; link = &(*link)->next) {
        if (*link == &record_) {
          *link = record_.next;
          break;
        }
      }
    }
    // Only after the record is off the list: reports and closes signal semaphores through the list
    // under the lock, and none can reach this one any more.
    faos_DestroySemaphore(record_.wake);
  }
  TaskWaiter(const TaskWaiter&) = delete;
  TaskWaiter& operator=(const TaskWaiter&) = delete;
  KOR_SEMAPHORE wake() const { return record_.wake; }

 private:
  CTaskCallbackManager& manager_;
  KOR_TASK_WAITER record_ = {};
};

// The reply of sub-command 103 for a task: 1 with the record when there is one.
struct DetailsReply {
  KOR_STATUS status;
  bool hasRecord;
  AifJobProgressReport record;
};

// Asks for one task's progress record. A failure to send comes back in `status` instead of being
// thrown, and callers must look at `status` before they use the record.
DetailsReply readDetails(KORAPI_CONTEXT* context, uint32_t taskId) {
  DetailsReply out = {};
  _FIB reply;
  out.status = sendTaskRequest(context, AIF_SUB_JOB_DETAILS, taskId, &reply, 0);
  if (out.status != KOR_STATUS_SUCCESS) return out;
  // The controller's own answer: 4 and 5 are its refusals, other values leave the status at
  // success.
  const uint32_t word = replyWord(reply, 4);
  if (word == 4) {
    out.status = KOR_STS_TASK_NOT_FOUND;
  } else if (word == 5) {
    out.status = KOR_STS_TASK_NO_DETAILS;
  }
  // Tells whether the reply was long enough for a whole record; KorGetTaskProgress passes over
  // tasks without one.
  out.hasRecord = reply.Header.Size >= kDetailsRecordEnd;
  std::memcpy(&out.record, reinterpret_cast<const uint8_t*>(&reply) + kAifJobRecordsOffset, sizeof out.record);
  return out;
}

KOR_SCSI_DEVICE scsiPart(const KOR_STORAGE_DEVICE& device) {
  KOR_SCSI_DEVICE out;
  std::memcpy(&out, reinterpret_cast<const uint8_t*>(&device) + 4, sizeof out);
  return out;
}

// The list of the given object (or of the whole adapter), on this adapter: the number of jobs,
// and up to `room` descriptors filled in.
uint32_t listLocal(KORAPI_CONTEXT* context, const KOR_STORAGE_DEVICE* device, const tag_KOR_CONTAINER* container,
                   KOR_TASK_DESCRIPTOR* descriptors, uint32_t room) {
  // The translators write as many descriptors as there are jobs, so they work on this full-size
  // list and not on the caller's buffer, which may have room for fewer.
  KOR_TASK_DESCRIPTOR list[kKorMaxTaskDescriptors];
  uint32_t count;
  if (device != nullptr) {
    count = AIF_GetTaskListForScsi(context, static_cast<uint32_t>(SCSI_GetInternalID(context, device)), list);
  } else if (container != nullptr) {
    count = AIF_GetTaskListForContainer(context, container->containerNumber, list);
  } else {
    count = AIF_GetTaskListForAll(context, list);
  }
  if (descriptors != nullptr) {
    // The caller gets what fits, but the returned count is the full number. With 5 jobs and room
    // for 2, two descriptors are filled in and 5 is returned.
    const uint32_t fit = std::min(count, room);
    std::memcpy(descriptors, list, fit * sizeof list[0]);
    AIF_FillinTaskDescriptor(context, descriptors, fit);
  }
  return count;
}

// Where a call on a device or container goes: 0 this adapter, else the partner's handle, with
// the device in the partner's numbering.
KOR_STATUS routeToPartner(KORAPI_CONTEXT* context, const KOR_STORAGE_DEVICE* device,
                          const tag_KOR_CONTAINER* container, KOR_HANDLE* partner, KOR_STORAGE_DEVICE* mapped) {
  *partner = 0;
  const KOR_HANDLE relevant = AIF_FindClusteredAdapterForTask(context, device, container);
  // No relevant adapter, or this very one, both mean that the call is handled here.
  if (relevant == 0 || relevant == context->handle) return KOR_STATUS_SUCCESS;
  if (device != nullptr) {
    const KOR_STATUS status = KorMapToPartnersPerspective(context->handle, device, mapped);
    if (status != KOR_STATUS_SUCCESS) return status;
  }
  *partner = relevant;
  return KOR_STATUS_SUCCESS;
}

// Runs once on the given handle and at most once more on the partner's. The second call passes
// `mayForward` as false, so two adapters can never hand a request back and forth.
KOR_STATUS getTaskList(KOR_HANDLE handle, const KOR_STORAGE_DEVICE* device, const tag_KOR_CONTAINER* container,
                       KOR_TASK_DESCRIPTOR* descriptors, uint32_t* count, uint32_t sizeInBytes, bool mayForward) {
  KOR_HANDLE partner = 0;
  KOR_STORAGE_DEVICE mapped = {};
  const KOR_STATUS status = korApiFrame(handle, KOR_FRAME_READ_ONLY, "KorGetTaskList", [&](KORAPI_CONTEXT* ctx) {
    if (device != nullptr && container != nullptr) return KOR_STS_MISSING_ARGUMENT;
    if (count == nullptr) return KOR_STS_MISSING_ARGUMENT;
    if (mayForward) {
      const KOR_STATUS routed = routeToPartner(ctx, device, container, &partner, &mapped);
      // Leaving with `partner` set and success means that nothing has been listed yet; the call
      // after the frame does it.
      if (routed != KOR_STATUS_SUCCESS || partner != 0) return routed;
    }
    const uint32_t room = sizeInBytes / sizeof(KOR_TASK_DESCRIPTOR);
    *count = listLocal(ctx, device, container, descriptors, room);
    // Without a buffer the call only asks for the number. With one that is too small, `*count`
    // still tells how many descriptors are needed.
    if (descriptors == nullptr) return KOR_STATUS_SUCCESS;
    return *count <= room ? KOR_STATUS_SUCCESS : KOR_STS_BUFFER_TOO_SMALL;
  });
  if (partner == 0 || status != KOR_STATUS_SUCCESS) return status;
  return getTaskList(partner, device != nullptr ? &mapped : nullptr, container, descriptors, count, sizeInBytes,
                     false);
}

// Waits for one task, or until the tasks of a container, a device or the whole adapter are done.
// It goes to a partner in the same way as getTaskList.
KOR_STATUS waitForTaskComplete(KOR_HANDLE handle, uint32_t taskId, const tag_KOR_CONTAINER* container,
                               const KOR_STORAGE_DEVICE* device, bool mayForward) {
  KOR_HANDLE partner = 0;
  KOR_STORAGE_DEVICE mapped = {};
  const KOR_STATUS status =
      korApiFrame(handle, KOR_FRAME_READ_ONLY, "KorWaitForTaskComplete", [&](KORAPI_CONTEXT* ctx) {
        if (mayForward) {
          const KOR_STATUS routed = routeToPartner(ctx, device, container, &partner, &mapped);
          if (routed != KOR_STATUS_SUCCESS || partner != 0) return routed;
        }
        // A task number takes precedence: container and device then serve only to pick the
        // adapter.
        if (taskId != 0) {
          CTaskCallbackManager_WaitForTaskFinish(ctx, taskId);
          return KOR_STATUS_SUCCESS;
        }
        if (container != nullptr && device != nullptr) return KOR_STS_MISSING_ARGUMENT;
        // Waits for the first listed task, then lists again, so tasks that start meanwhile are
        // waited for too. The loop ends when the list is empty, or after the wait for a task that
        // was alone in it. With 3 tasks and no new ones it lists 3, 2 or fewer, and so on down.
        for (;;) {
          KOR_TASK_DESCRIPTOR first;
          // Room for one descriptor is enough, as the returned count covers all the tasks.
          const uint32_t listed = listLocal(ctx, device, container, &first, 1);
          if (listed == 0) break;
          CTaskCallbackManager_WaitForTaskFinish(ctx, first.taskId);
          if (listed == 1) break;
        }
        return KOR_STATUS_SUCCESS;
      });
  if (partner == 0 || status != KOR_STATUS_SUCCESS) return status;
  return waitForTaskComplete(partner, taskId, container, device != nullptr ? &mapped : nullptr, false);
}

KOR_STATUS taskOperation(KORAPI_CONTEXT* ctx, KOR_HANDLE handle, uint32_t taskId, uint32_t operation) {
  if (ctx->paused.load() != 0) return KOR_STS_ADAPTER_PAUSED;
  uint32_t subCommand;
  switch (operation) {
    case 0: subCommand = AIF_SUB_JOB_SUSPEND; break;
    case 1: subCommand = AIF_SUB_JOB_RESUME; break;
    case 2: subCommand = AIF_SUB_JOB_ABORT; break;
    default: return KOR_STS_TASK_BAD_OPERATION;
  }
  // The task's type decides whether the operation is allowed and who carries it out, so the
  // details are read before anything is sent.
  KOR_TASK_INFO info;
  const KOR_STATUS details = AIF_GetTaskDetails(ctx, taskId, &info);
  if (details != KOR_STATUS_SUCCESS) return details;
  const uint32_t type = info.descriptor.taskType;
  if (operation != 2) {
    // Suspend and resume are refused for tasks on devices and for types 15, 16 and 21, with a
    // status of their own for each group.
    if (korTaskIsDeviceType(type)) return KOR_STS_TASK_DEVICE_NOT_PAUSABLE;
    if (type == 15 || type == 16 || type == 21) return KOR_STS_TASK_HOST_JOB_NOT_PAUSABLE;
  } else {
    if (type == 8 || type == 17) return KOR_STS_TASK_NOT_ABORTABLE;
    // These types are ended through FtaFinishJob, and no abort request goes to the controller from
    // here.
    if (type == 15 || type == 16 || type == 18 || type == 21) return static_cast<KOR_STATUS>(FtaFinishJob(handle, taskId, 3));
  }
  _FIB reply;
  sendTaskRequest(ctx, subCommand, taskId, &reply, 1);
  if (operation != 2) {
    // The state the task should leave: 0 for a suspend, 1 for a resume.
    const uint32_t before = operation == 0 ? 0u : 1u;
    for (uint32_t k = 0; k < kTaskPollTimes; ++k) {
      faos_Sleep(kTaskPollMs);
      KOR_TASK_INFO now;
      // The wait also ends when the details can no longer be read. Its outcome does not change the
      // result, which comes from the reply to the request below.
      if (AIF_GetTaskDetails(ctx, taskId, &now) != KOR_STATUS_SUCCESS || now.state != before) break;
    }
  }
  switch (replyWord(reply, 4)) {
    case 1: return KOR_STATUS_SUCCESS;
    case 4: return KOR_STS_TASK_NOT_FOUND;
    case 5: return KOR_STS_TASK_NO_DETAILS;
    case 6: return KOR_STS_TASK_112;
    case 7: return KOR_STS_TASK_113;
    default: return KOR_STS_INVALID_PARAMETER;
  }
}

// Picks the adapter by serial number and then runs KorTask on it. A serial that is not in the
// table is no error: the task is then taken to be on the given handle.
KOR_STATUS taskEx(KOR_HANDLE handle, uint32_t adapterSerial, uint32_t taskId, uint32_t operation, bool mayForward) {
  KOR_HANDLE target = handle;
  const KOR_STATUS status = korApiFrame(handle, KOR_FRAME_READ_WRITE, "KorTaskEx", [&](KORAPI_CONTEXT* ctx) {
    if (ctx->connectionKind == 1) return KOR_STS_NOT_SUPPORTED;
    // The table is searched over 16 entries at most, even if the count claims more.
    const uint32_t entries = std::min<uint32_t>(ctx->adapterCount, 16);
    for (uint32_t k = 0; k < entries; ++k) {
      if (ctx->adapterTable[k].serialNumber == adapterSerial) {
        if (mayForward && ctx->adapterTable[k].handle != handle) target = ctx->adapterTable[k].handle;
        break;
      }
    }
    return KOR_STATUS_SUCCESS;
  });
  if (status != KOR_STATUS_SUCCESS) return status;
  // Called after the frame has ended, so this adapter's frame is not held while the partner works.
  // The last argument rules out a second hop.
  if (target != handle) return taskEx(target, adapterSerial, taskId, operation, false);
  return KorTask(handle, taskId, operation);
}

}  // namespace

// ---- Types ----------------------------------------------------------------------------------

bool korTaskIsDeviceType(uint32_t type) { return type == 0 || type == 1 || type == 2 || type == 12; }

// Types 19 and 20 are left out because they need not name a container; AIF_FillinTaskDescriptor
// treats 20 separately.
bool korTaskIsContainerType(uint32_t type) {
  return (type >= 3 && type <= 5) || (type >= 7 && type <= 9) || (type >= 14 && type <= 18) || type == 21;
}

// ---- Translation ----------------------------------------------------------------------------

void CB_JobDescToTaskDesc(KORAPI_CONTEXT* context, const AifJobDesc* job, KOR_TASK_DESCRIPTOR* descriptor) {
  std::memset(descriptor, 0, sizeof *descriptor);
  const JobKind kind = jobKindOf(job->jobCode);
  descriptor->taskId = job->jobId;
  descriptor->taskType = kind.type;
  descriptor->device.kind = 1;
  // The cleared record would read as container 0, so a job without a container needs this explicit
  // mark.
  descriptor->container.containerNumber = kKorNoContainer;
  if (kind.object == JobObject::kDevice) {
    SCSI_GetStandardID(context, &descriptor->device, static_cast<int>(job->objectId));
  } else if (kind.object == JobObject::kContainer) {
    CT_GetStandardID(context, &descriptor->container, job->objectId);
  }
  descriptor->adapterSerial = CT_AdapterSerial(context);
}

void CB_JobPRToTaskInfo(KORAPI_CONTEXT* context, KORAPI_CONTEXT* source, const AifJobProgressReport* report,
                        KOR_TASK_INFO* info) {
  std::memset(info, 0, sizeof *info);
  // A partner's report names the partner's devices and containers.
  CB_JobDescToTaskDesc(source != nullptr ? source : context, &report->desc, &info->descriptor);
  info->state = taskStateOf(report->status);
  // A task that ended with status 1 or 2 shows 1000 whatever its counters say, since their last
  // values may fall short of the total.
  info->progress =
      info->state == kKorTaskStateEnded && report->status <= 2 ? 1000u : progressOf(report->done, report->total);
  info->word28 = report->word28;
  info->word32 = report->word32;
  info->adapterSerial = CT_AdapterSerial(source != nullptr ? source : context);
}

// Completes descriptors that were already translated: it stamps this adapter's serial number on
// each and looks the container up again by the number it holds. Type 20 is checked for the
// no-container mark because only some of its jobs have a container.
void AIF_FillinTaskDescriptor(KORAPI_CONTEXT* context, KOR_TASK_DESCRIPTOR* descriptors, uint32_t count) {
  const uint32_t serial = CT_AdapterSerial(context);
  for (uint32_t k = 0; k < count; ++k) {
    KOR_TASK_DESCRIPTOR& d = descriptors[k];
    d.adapterSerial = serial;
    const uint32_t type = d.taskType;
    if (korTaskIsDeviceType(type)) {
      d.device.adapterId = serial;
    } else if ((korTaskIsContainerType(type) || type == 20) && d.container.containerNumber != kKorNoContainer) {
      CT_GetStandardID(context, &d.container, d.container.containerNumber);
    }
  }
}

// Works the number of records out of the reply's size. A partial record at the end is not counted:
// room for two and a half records gives 2.
uint32_t AIF_JobRecordCount(const _FIB* reply, uint32_t recordSize) {
  const uint32_t size = reply->Header.Size;
  // Guards the unsigned subtraction below, which would wrap for a reply shorter than the records'
  // offset, and the division.
  if (size < kAifJobRecordsOffset || recordSize == 0) return 0;
  const uint32_t claimed = (size - kAifJobRecordsOffset) / recordSize;
  // The size is the controller's claim, so the count is also held to what the reply buffer can
  // contain.
  return std::min(claimed, (kFibSize - kAifJobRecordsOffset) / recordSize);
}

uint32_t AIF_TranslateJDResponseFIB(KORAPI_CONTEXT* context, const _FIB* reply, KOR_TASK_DESCRIPTOR* descriptors) {
  // Held to the callers' array size as well, as a reply of these short records could hold more
  // jobs than that.
  const uint32_t count = std::min(AIF_JobRecordCount(reply, sizeof(AifJobDesc)), kKorMaxTaskDescriptors);
  if (descriptors != nullptr) {
    const uint8_t* base = reinterpret_cast<const uint8_t*>(reply) + kAifJobRecordsOffset;
    for (uint32_t k = 0; k < count; ++k) {
      AifJobDesc job;
      // Copied out because a record inside the reply need not be aligned for its type.
      std::memcpy(&job, base + k * sizeof job, sizeof job);
      CB_JobDescToTaskDesc(context, &job, &descriptors[k]);
    }
  }
  return count;
}

// Used for replies made of full progress reports, whose records are stepped over by their own
// size; only the job description in each is translated.
uint32_t AIF_TranslatePRResponseFIB(KORAPI_CONTEXT* context, const _FIB* reply, KOR_TASK_DESCRIPTOR* descriptors) {
  const uint32_t count = AIF_JobRecordCount(reply, sizeof(AifJobProgressReport));
  if (descriptors != nullptr) {
    const uint8_t* base = reinterpret_cast<const uint8_t*>(reply) + kAifJobRecordsOffset;
    for (uint32_t k = 0; k < count; ++k) {
      AifJobProgressReport report;
      std::memcpy(&report, base + k * sizeof report, sizeof report);
      CB_JobDescToTaskDesc(context, &report.desc, &descriptors[k]);
    }
  }
  return count;
}

// ---- Task lists -----------------------------------------------------------------------------

uint32_t AIF_GetTaskListForAll(KORAPI_CONTEXT* context, KOR_TASK_DESCRIPTOR* descriptors) {
  _FIB reply;
  sendTaskRequest(context, AIF_SUB_JOBS_ALL, 0, &reply, 1);
  return AIF_TranslateJDResponseFIB(context, &reply, descriptors);
}

// The lists for a container or a device come back as progress reports and the adapter-wide list as
// plain job descriptions, so each needs its own translator.
uint32_t AIF_GetTaskListForContainer(KORAPI_CONTEXT* context, uint32_t container,
                                     KOR_TASK_DESCRIPTOR* descriptors) {
  _FIB reply;
  sendTaskRequest(context, AIF_SUB_JOBS_CONTAINER, container, &reply, 1);
  return AIF_TranslatePRResponseFIB(context, &reply, descriptors);
}

uint32_t AIF_GetTaskListForScsi(KORAPI_CONTEXT* context, uint32_t internalId, KOR_TASK_DESCRIPTOR* descriptors) {
  _FIB reply;
  sendTaskRequest(context, AIF_SUB_JOBS_SCSI, internalId, &reply, 1);
  return AIF_TranslatePRResponseFIB(context, &reply, descriptors);
}

// The device decides when both are given, and 0 means that neither was. routeToPartner treats 0 as
// this adapter.
KOR_HANDLE AIF_FindClusteredAdapterForTask(KORAPI_CONTEXT* context, const KOR_STORAGE_DEVICE* device,
                                           const tag_KOR_CONTAINER* container) {
  if (device != nullptr) {
    const KOR_SCSI_DEVICE scsi = scsiPart(*device);
    return GetRelevantAdapterForScsi(context, &scsi);
  }
  if (container != nullptr) return CTR_GET_RELEVANT_HANDLE(context, container);
  return 0;
}

// `*info` is written only on success.
KOR_STATUS AIF_GetTaskDetails(KORAPI_CONTEXT* context, uint32_t taskId, KOR_TASK_INFO* info) {
  const DetailsReply reply = readDetails(context, taskId);
  if (reply.status != KOR_STATUS_SUCCESS) return reply.status;
  CB_JobPRToTaskInfo(context, nullptr, &reply.record, info);
  return KOR_STATUS_SUCCESS;
}

// ---- Callback manager -----------------------------------------------------------------------

void CTaskCallbackManager_SetRecheckMs(uint32_t milliseconds) { recheckMs.store(milliseconds); }

void CTaskCallbackManager_AddCallback(KORAPI_CONTEXT* context, uint32_t taskId, KOR_PROGRESS_CALLBACK callback,
                                      uint32_t step, void* userContext) {
  CTaskCallbackManager& manager = context->taskCallbacks;
  ManagerLock lock(manager);
  // The array grows by a fixed number of entries. The same task and function may be registered
  // twice; each registration is then called on its own.
  if (manager.count == manager.capacity) {
    const uint32_t capacity = manager.capacity + kKorCallbackGrowth;
    void* grown = std::realloc(manager.entries, capacity * sizeof(ProgressCallbackInfo));
    if (grown == nullptr) throw KOR_STS_OUT_OF_MEMORY;  // the lock is released on the way out
    // Stored only after the check: when realloc fails, the old array is still valid and still
    // belongs to the manager.
    manager.entries = grown;
    manager.capacity = capacity;
  }
  ProgressCallbackInfo& entry = entriesOf(manager)[manager.count++];
  entry.taskId = taskId;
  entry.callback = callback;
  entry.step = step;
  entry.lastReported = 0;
  entry.userContext = userContext;
  // 0 marks a registration that has not had a report yet; CTaskCallbackManager_DoCallback sets it
  // to 1 with the first one.
  entry.spare = 0;
}

void CTaskCallbackManager_RemoveCallback(KORAPI_CONTEXT* context, uint32_t taskId) {
  CTaskCallbackManager& manager = context->taskCallbacks;
  ManagerLock lock(manager);
  removeEntriesLocked(manager, taskId);
}

uint32_t CTaskCallbackManager_Count(KORAPI_CONTEXT* context) {
  CTaskCallbackManager& manager = context->taskCallbacks;
  ManagerLock lock(manager);
  return manager.count;
}

// Passes one report, raw in `record` or already translated in `given`, to waiters and
// registrations. `source` is the partner a report came from, or null for this adapter's own.
// Returns 1 when at least one registration was due, else 0.
int CTaskCallbackManager_DoCallback(KORAPI_CONTEXT* context, KORAPI_CONTEXT* source,
                                    const AifJobProgressReport* record, const KOR_TASK_INFO* given) {
  KOR_TASK_INFO info;
  if (record != nullptr) {
    CB_JobPRToTaskInfo(context, source, record, &info);
  } else if (given != nullptr) {
    info = *given;
  } else {
    return 0;
  }
  const uint32_t type = info.descriptor.taskType;
  if (source != nullptr) {
    if (korTaskIsDeviceType(type)) {
      KOR_STORAGE_DEVICE local;
      // Registrations here know devices by this adapter's numbering. A report on a device that
      // cannot be mapped is dropped, and wakes no one.
      if (KorMapToLocalPerspective(context->handle, &info.descriptor.device, &local) != KOR_STATUS_SUCCESS) return 0;
      info.descriptor.device = local;
    } else if (korTaskIsContainerType(type)) {
      if (CT_DoesCtrExistLocally(source, info.descriptor.container.containerNumber) == 0) return 0;
    }
  }

  // Decide under the lock, call outside it: a callback may register, unregister or wait.
  std::vector<PendingCall> calls;
  CTaskCallbackManager& manager = context->taskCallbacks;
  {
    ManagerLock lock(manager);
    const bool ended = info.state >= kKorTaskStateEnded;
    // Waiters are signalled whether or not any callback is registered. A signal given before the
    // waiter sleeps is kept by the semaphore.
    if (ended) {
      for (KOR_TASK_WAITER* waiter = manager.waiters; waiter != nullptr; waiter = waiter->next)
        if (waiter->taskId == info.descriptor.taskId) faos_SetSemaphore(waiter->wake);
    }
    ProgressCallbackInfo* entries = entriesOf(manager);
    bool taskEnded = false;
    for (uint32_t k = 0; k < manager.count; ++k) {
      ProgressCallbackInfo& entry = entries[k];
      // An entry for task 0 hears of every task.
      if (entry.taskId != 0 && entry.taskId != info.descriptor.taskId) continue;
      // Only a registration for this very task gets the ended code. One for all tasks goes on
      // after it, so it gets an ordinary report whose state shows the end.
      const uint32_t code = ended && entry.taskId != 0 ? kKorProgressEnded : kKorProgressReport;
      // A registration's first report is always given: the caller learns where the task stands.
      const bool due = entry.taskId == 0 || code == kKorProgressEnded || entry.spare == 0 ||
                       static_cast<unsigned long long>(info.progress) >=
                           static_cast<unsigned long long>(entry.step) + entry.lastReported;
      // With a step of 100 and a last report at 250, progress 349 is passed over and 350 is
      // reported. The sum is made in 64 bits so that a huge step cannot wrap round and make every
      // report due.
      if (due) {
        calls.push_back({entry.callback, code, entry.userContext});
        entry.lastReported = info.progress;
        entry.spare = 1;
      }
      // Set only by an entry with a task number of its own, so the removal below can never be
      // given 0, which would clear every registration.
      if (code == kKorProgressEnded) taskEnded = true;
    }
    // Every registration of the ended task hears of the end, and every-task ones of the report,
    // before the task's registrations go.
    if (taskEnded) removeEntriesLocked(manager, info.descriptor.taskId);
  }
  for (const PendingCall& call : calls) {
    if (call.callback == nullptr) continue;
    KorApiEntryExit trace("callback-from-KorGetTaskProgress");
    // Each function gets a fresh copy, so what one writes into it does not reach the next.
    KOR_TASK_INFO copy = info;
    call.callback(call.code, &copy, call.userContext);
  }
  return calls.empty() ? 0 : 1;
}

// Returns 1 when the task has ended and 0 when the time is up, and throws when the task's details
// cannot be read. A time-out of 0 looks at the task once and never sleeps.
int CTaskCallbackManager_WaitForTaskFinishWithin(KORAPI_CONTEXT* context, uint32_t taskId, uint32_t timeoutMs) {
  // Listed before the first look at the task, so that an end reported in between is kept.
  TaskWaiter waiter(context->taskCallbacks, taskId);
  uint32_t waited = 0;
  for (;;) {
    KOR_TASK_INFO info;
    const KOR_STATUS status = AIF_GetTaskDetails(context, taskId, &info);
    if (status != KOR_STATUS_SUCCESS) throw status;
    if (info.state >= kKorTaskStateEnded) return 1;
    if (timeoutMs != kKorInfinite && waited >= timeoutMs) return 0;
    // At least 1 ms, as a slice of 0 would spin and never add to `waited`.
    uint32_t slice = std::max<uint32_t>(recheckMs.load(), 1);
    // The last slice is cut to what is left: 12000 ms with a recheck of 5000 sleeps 5000, 5000 and
    // 2000 at most.
    if (timeoutMs != kKorInfinite) slice = std::min(slice, timeoutMs - waited);
    {
      // A report of the task's end wakes the wait, and so does a close; the details are also
      // read again now and then, so a report that never comes does not leave the caller
      // waiting for ever. Whatever woke it, the task's own state decides.
      ApiMutexRelease released(context);
      try {
        faos_WaitForSemaphore(waiter.wake(), slice);
      } catch (KOR_STATUS) {
        // not yet: look at the task again
      }
      // Called by hand because the destructor swallows a failure. Here it must reach the caller,
      // since the next round may not run without the API mutex.
      released.retake();
    }
    waited += slice;
    // The connection is being closed: the wait ends so that the close can go on.
    if (context->closing.load() != 0) throw KOR_STS_INVALID_HANDLE;
  }
}

void CTaskCallbackManager_WaitForTaskFinish(KORAPI_CONTEXT* context, uint32_t taskId) {
  CTaskCallbackManager_WaitForTaskFinishWithin(context, taskId, kKorInfinite);
}

// Used when a connection closes. `closing` must be set before this call: a woken waiter that does
// not see it just looks at its task and sleeps again.
void CTaskCallbackManager_WakeWaiters(KORAPI_CONTEXT* context) {
  CTaskCallbackManager& manager = context->taskCallbacks;
  ManagerLock lock(manager);
  for (KOR_TASK_WAITER* waiter = manager.waiters; waiter != nullptr; waiter = waiter->next)
    faos_SetSemaphore(waiter->wake);
}

// ---- Exported routines ----------------------------------------------------------------------

KOR_STATUS KorGetTaskList(KOR_HANDLE handle, const KOR_STORAGE_DEVICE* device, const tag_KOR_CONTAINER* container,
                          KOR_TASK_DESCRIPTOR* descriptors, uint32_t* count, uint32_t sizeInBytes) {
  return getTaskList(handle, device, container, descriptors, count, sizeInBytes, true);
}

KOR_STATUS KorGetTaskDetails(KOR_HANDLE handle, uint32_t taskId, KOR_TASK_INFO* info) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, "KorGetTaskDetails", [&](KORAPI_CONTEXT* ctx) {
    if (info == nullptr) return KOR_STS_MISSING_ARGUMENT;
    const DetailsReply reply = readDetails(ctx, taskId);
    // An unknown task and one without details are ordinary answers and are returned; other
    // failures are thrown for the frame to deal with.
    if (reply.status != KOR_STATUS_SUCCESS && reply.status != KOR_STS_TASK_NOT_FOUND &&
        reply.status != KOR_STS_TASK_NO_DETAILS)
      throw reply.status;
    if (reply.status != KOR_STATUS_SUCCESS) return reply.status;
    CB_JobPRToTaskInfo(ctx, nullptr, &reply.record, info);
    return KOR_STATUS_SUCCESS;
  });
}

KOR_STATUS KorGetTaskProgress(KOR_HANDLE handle, uint32_t taskId, uint32_t step, KOR_PROGRESS_CALLBACK callback,
                              void* userContext) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, "KorGetTaskProgress", [&](KORAPI_CONTEXT* ctx) {
    // A null function unregisters: the given task's registrations go, or all of them for task 0.
    if (callback == nullptr) {
      CTaskCallbackManager_RemoveCallback(ctx, taskId);
      return KOR_STATUS_SUCCESS;
    }
    // Registered before the present states are read, so a report that arrives in between is not
    // lost to the new registration.
    CTaskCallbackManager_AddCallback(ctx, taskId, callback, step, userContext);
    KOR_TASK_DESCRIPTOR listed[kKorMaxTaskDescriptors];
    const uint32_t count = std::min(listLocal(ctx, nullptr, nullptr, listed, kKorMaxTaskDescriptors),
                                    kKorMaxTaskDescriptors);
    // Goes through every running task, whatever `taskId` is; CTaskCallbackManager_DoCallback picks
    // the registrations that match. Other registrations may therefore get a report here too, if
    // one is due.
    for (uint32_t k = 0; k < count; ++k) {
      // A report's callback closed the connection: there is no one left to report to.
      if (ctx->closing.load() != 0) break;
      const DetailsReply reply = readDetails(ctx, listed[k].taskId);
      if (reply.status == KOR_STS_TASK_NO_DETAILS || !reply.hasRecord) continue;
      if (reply.status != KOR_STATUS_SUCCESS && reply.status != KOR_STS_TASK_NOT_FOUND) throw reply.status;
      CTaskCallbackManager_DoCallback(ctx, nullptr, &reply.record, nullptr);
    }
    return KOR_STATUS_SUCCESS;
  });
}

KOR_STATUS KorWaitForTaskComplete(KOR_HANDLE handle, uint32_t taskId, const tag_KOR_CONTAINER* container,
                                  const KOR_STORAGE_DEVICE* device) {
  return waitForTaskComplete(handle, taskId, container, device, true);
}

// Suspends (0), resumes (1) or aborts (2) a task on exactly this handle; KorTaskEx finds the
// adapter by serial number first.
KOR_STATUS KorTask(KOR_HANDLE handle, uint32_t taskId, uint32_t operation) {
  return korApiFrame(handle, KOR_FRAME_CLUSTER_ACCESS, "KorTask",
                     [&](KORAPI_CONTEXT* ctx) { return taskOperation(ctx, handle, taskId, operation); });
}

KOR_STATUS KorTaskEx(KOR_HANDLE handle, uint32_t adapterSerial, uint32_t taskId, uint32_t operation) {
  return taskEx(handle, adapterSerial, taskId, operation, true);
}
