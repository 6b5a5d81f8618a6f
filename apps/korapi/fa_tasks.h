#pragma once

// Tasks and jobs: the controller's job records turned into task records, the task lists of an
// adapter, a container or a device, task details and operations, waiting for a task to end, and
// the per-adapter manager of progress callbacks that job-progress events feed.

#include <cstddef>
#include <cstdint>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_scsi.h"
#include "apps/korapi/kor_status.h"
#include "core/Export.h"

// ---- Wire records ---------------------------------------------------------------------------

struct AifJobDesc {
  uint32_t jobId;
  uint32_t jobCode;
  uint32_t objectId;  // internal device id or container number
  uint32_t unused;
};
static_assert(sizeof(AifJobDesc) == 16, "job record is 16 bytes");

struct AifJobProgressReport {
  AifJobDesc desc;
  uint32_t status;
  uint32_t total;
  uint32_t done;
  uint32_t word28;  // handed on unchanged
  uint32_t word32;
};
static_assert(sizeof(AifJobProgressReport) == 36, "job progress record is 36 bytes");

// AifRequest sub-commands of the task layer.
enum : uint32_t {
  AIF_SUB_JOBS_ALL = 100,
  AIF_SUB_JOBS_CONTAINER = 101,
  AIF_SUB_JOBS_SCSI = 102,
  AIF_SUB_JOB_DETAILS = 103,
  AIF_SUB_JOB_ABORT = 104,
  AIF_SUB_JOB_SUSPEND = 105,
  AIF_SUB_JOB_RESUME = 106,
};
constexpr uint32_t kAifJobRecordsOffset = 40;  // FIB offset of the first job record

// ---- Task records ---------------------------------------------------------------------------

struct KOR_TASK_DESCRIPTOR {
  uint32_t taskId;
  uint32_t taskType;
  KOR_STORAGE_DEVICE device;     // device tasks; kind word 1 otherwise
  tag_KOR_CONTAINER container;   // container tasks; number 0xFFFFFFFF otherwise
  uint32_t adapterSerial;
};
static_assert(sizeof(KOR_TASK_DESCRIPTOR) == 36, "task descriptor is 36 bytes");
static_assert(offsetof(KOR_TASK_DESCRIPTOR, device) == 8 && offsetof(KOR_TASK_DESCRIPTOR, container) == 20 &&
                  offsetof(KOR_TASK_DESCRIPTOR, adapterSerial) == 32,
              "task descriptor offsets");

struct KOR_TASK_INFO {
  KOR_TASK_DESCRIPTOR descriptor;
  uint32_t state;
  uint32_t progress;  // per mille
  uint32_t word28;
  uint32_t word32;
  uint32_t adapterSerial;
};
static_assert(sizeof(KOR_TASK_INFO) == 56, "task information is 56 bytes");
static_assert(offsetof(KOR_TASK_INFO, state) == 36 && offsetof(KOR_TASK_INFO, adapterSerial) == 52,
              "task information offsets");

constexpr uint32_t kKorMaxTaskDescriptors = 29;   // job records of one reply
constexpr uint32_t kKorMaxProgressRecords = 13;   // 36-byte records after offset 40 of a FIB
constexpr uint32_t kKorNoContainer = 0xFFFFFFFFu;

// Task states: 0 and 1 while the task runs (1 after a suspend), 2 and above once it has ended;
// 5 for a job status the library does not know.
constexpr uint32_t kKorTaskStateEnded = 2;
constexpr uint32_t kKorTaskStateUnknown = 5;

// Task types that name a device, and those that name a container.
bool korTaskIsDeviceType(uint32_t type);
bool korTaskIsContainerType(uint32_t type);

// ---- Progress callbacks ---------------------------------------------------------------------

constexpr uint32_t kKorProgressReport = 1;
constexpr uint32_t kKorProgressEnded = 99;  // the task ended; the registration is gone
typedef void (*KOR_PROGRESS_CALLBACK)(uint32_t code, KOR_TASK_INFO* info, void* userContext);

struct ProgressCallbackInfo {
  uint32_t taskId;  // 0: every task
  KOR_PROGRESS_CALLBACK callback;
  uint32_t step;          // per mille
  uint32_t lastReported;  // per mille
  void* userContext;
  uint32_t spare;  // 1 once the registration has had a report
};

constexpr uint32_t kKorCallbackGrowth = 5;

// The callback step: builds the task information from `record` (or takes `info`), filters a
// report of the cluster partner (`source` non-null) and calls the matching registrations;
// every registration of a task that ended is told (code 99) and removed.
// 1 when a callback was called. Runs on the event thread; no manager lock is held while a
// callback runs.
int CTaskCallbackManager_DoCallback(KORAPI_CONTEXT* context, KORAPI_CONTEXT* source,
                                    const AifJobProgressReport* record, const KOR_TASK_INFO* info);
// Throws 91 when the array cannot grow.
void CTaskCallbackManager_AddCallback(KORAPI_CONTEXT* context, uint32_t taskId, KOR_PROGRESS_CALLBACK callback,
                                      uint32_t step, void* userContext);
void CTaskCallbackManager_RemoveCallback(KORAPI_CONTEXT* context, uint32_t taskId);
uint32_t CTaskCallbackManager_Count(KORAPI_CONTEXT* context);
// Waits (the API mutex released) until the task's state is above 1; throws a failed read, and
// 9 when the connection is being closed. Every wake-up reads the task's state again.
void CTaskCallbackManager_WaitForTaskFinish(KORAPI_CONTEXT* context, uint32_t taskId);
// The same for at most `timeoutMs` (kKorInfinite: no bound): 1 once the task has ended, 0 when
// the time ran out first.
int CTaskCallbackManager_WaitForTaskFinishWithin(KORAPI_CONTEXT* context, uint32_t taskId, uint32_t timeoutMs);
// Wakes every waiter of the connection (a close uses it so that they see its mark).
void CTaskCallbackManager_WakeWaiters(KORAPI_CONTEXT* context);
// How long one wait lasts before the task's details are read again (tests shorten it).
void CTaskCallbackManager_SetRecheckMs(uint32_t milliseconds);

// ---- Translation ----------------------------------------------------------------------------

void CB_JobDescToTaskDesc(KORAPI_CONTEXT* context, const AifJobDesc* job, KOR_TASK_DESCRIPTOR* descriptor);
// `source` non-null: the report came from the cluster partner's adapter.
void CB_JobPRToTaskInfo(KORAPI_CONTEXT* context, KORAPI_CONTEXT* source, const AifJobProgressReport* report,
                        KOR_TASK_INFO* info);
void AIF_FillinTaskDescriptor(KORAPI_CONTEXT* context, KOR_TASK_DESCRIPTOR* descriptors, uint32_t count);

// Records of a reply: (Size - 40) / record size, clamped to what the block holds.
uint32_t AIF_JobRecordCount(const _FIB* reply, uint32_t recordSize);
uint32_t AIF_TranslateJDResponseFIB(KORAPI_CONTEXT* context, const _FIB* reply, KOR_TASK_DESCRIPTOR* descriptors);
uint32_t AIF_TranslatePRResponseFIB(KORAPI_CONTEXT* context, const _FIB* reply, KOR_TASK_DESCRIPTOR* descriptors);

// ---- Task lists (descriptors: room for 29, or null to count) ---------------------------------

uint32_t AIF_GetTaskListForAll(KORAPI_CONTEXT* context, KOR_TASK_DESCRIPTOR* descriptors);
uint32_t AIF_GetTaskListForContainer(KORAPI_CONTEXT* context, uint32_t container,
                                     KOR_TASK_DESCRIPTOR* descriptors);
uint32_t AIF_GetTaskListForScsi(KORAPI_CONTEXT* context, uint32_t internalId, KOR_TASK_DESCRIPTOR* descriptors);
// The partner's handle for a device or container of the cluster partner; 0 when the object
// is this adapter's (or none is given).
KOR_HANDLE AIF_FindClusteredAdapterForTask(KORAPI_CONTEXT* context, const KOR_STORAGE_DEVICE* device,
                                           const tag_KOR_CONTAINER* container);
// Details of one task (sub-command 103): 1, 100, 111 or the request's status (not thrown).
KOR_STATUS AIF_GetTaskDetails(KORAPI_CONTEXT* context, uint32_t taskId, KOR_TASK_INFO* info);

extern "C" {
QUENVEX_EXPORT KOR_STATUS KorGetTaskList(KOR_HANDLE handle, const KOR_STORAGE_DEVICE* device,
                                         const tag_KOR_CONTAINER* container, KOR_TASK_DESCRIPTOR* descriptors,
                                         uint32_t* count, uint32_t sizeInBytes);
QUENVEX_EXPORT KOR_STATUS KorGetTaskDetails(KOR_HANDLE handle, uint32_t taskId, KOR_TASK_INFO* info);
QUENVEX_EXPORT KOR_STATUS KorGetTaskProgress(KOR_HANDLE handle, uint32_t taskId, uint32_t step,
                                             KOR_PROGRESS_CALLBACK callback, void* userContext);
QUENVEX_EXPORT KOR_STATUS KorWaitForTaskComplete(KOR_HANDLE handle, uint32_t taskId,
                                                 const tag_KOR_CONTAINER* container,
                                                 const KOR_STORAGE_DEVICE* device);
QUENVEX_EXPORT KOR_STATUS KorTask(KOR_HANDLE handle, uint32_t taskId, uint32_t operation);
QUENVEX_EXPORT KOR_STATUS KorTaskEx(KOR_HANDLE handle, uint32_t adapterSerial, uint32_t taskId,
                                    uint32_t operation);
}
