#pragma once

// Adapter-initiated FIBs (AIFs): the AifRequest FIB the library sends to the controller, the
// per-adapter event thread that receives AIFs, the FIFO event cache with its de-duplication,
// the filter that keeps adapter state and hands events to the registered general callback,
// the translation of event notifications into event codes and details, and event polling.

#include <cstddef>
#include <cstdint>

#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_fib.h"
#include "apps/korapi/kor_status.h"
#include "core/Export.h"

struct AifJobProgressReport;

// ---- Wire layout of AIFs ----------------------------------------------------------------------

// FIB offsets of a received AIF (its header Size counts the whole block from offset 0).
constexpr uint32_t kAifKindOffset = 32;
constexpr uint32_t kAifBodyOffset = 40;  // AifEventNotify, job records, the reported event code
constexpr uint32_t kAifReportDetailsOffset = 44;
constexpr uint32_t kAifJobRecordSize = 36;
constexpr uint32_t kAifMaxJobRecords = (kFibSize - kAifBodyOffset) / kAifJobRecordSize;  // 13

enum KOR_AIF_KIND : uint32_t {
  AifCommandEventNotify = 1,
  AifCommandJobProgress = 2,
  AifCommandAPIReport = 3,
  AifCommandDriverNotify = 4,
};

// AifRequest (command 700): a 68-byte payload of sub-command, argument and data.
constexpr uint32_t kAifRequestLength = 68;
constexpr uint32_t kAifEventDataLength = 60;  // details carried by a broadcast
enum : uint32_t {
  AIF_SUB_SEND_EVENT = 107,
  AIF_SUB_START_HOST_JOB = 108,
  AIF_SUB_UPDATE_HOST_JOB = 109,
  AIF_SUB_FINISH_HOST_JOB = 110,
};
constexpr uint32_t kAifHostJobArgument = 120;
constexpr uint32_t kAifHostJobScale = 1000;

// ---- Events -----------------------------------------------------------------------------------

// The details of one event; the layout depends on the event code.
struct KOR_EVENT_DETAILS {
  uint8_t bytes[320];
};
static_assert(sizeof(KOR_EVENT_DETAILS) == 320, "event details are 320 bytes");

// Single-bit event codes, as the callback's mask selects them.
enum : uint32_t {
  KOR_EVENT_REGISTERED = 0x1,
  KOR_EVENT_ADAPTER_CLOSING = 0x2,
  KOR_EVENT_CONFIG_CHANGED = 0x4,
  KOR_EVENT_DEVICE = 0x8,
  KOR_EVENT_FIRMWARE = 0x10,
  KOR_EVENT_CONTAINER_ADDED = 0x20,
  KOR_EVENT_CONTAINER_FILESYSTEM = 0x80,
  KOR_EVENT_CONTAINER = 0x100,
  KOR_EVENT_ADAPTER_PAUSED = 0x400,
  KOR_EVENT_ADAPTER_RESUMED = 0x800,
  KOR_EVENT_CONTAINER_1000 = 0x1000,
  KOR_EVENT_ENCLOSURE = 0x2000,
  KOR_EVENT_BATTERY = 0x4000,
  KOR_EVENT_JOB_PROGRESS = 0x8000,
  KOR_EVENT_CONTAINER_20000 = 0x20000,
  KOR_EVENT_CONTAINER_40000 = 0x40000,
  KOR_EVENT_80000 = 0x80000,
  KOR_EVENT_ENCLOSURE_DEVICE = 0x100000,
  KOR_EVENT_CLUSTER = 0x400000,
  KOR_EVENT_800000 = 0x800000,
  KOR_EVENT_HBR = 0x2000000,
  KOR_EVENT_CONTAINER_DEVICE = 0x4000000,
  KOR_EVENT_FLAGS = 0x8000000,
  KOR_EVENT_EXTENDED = 0x10000000,
  KOR_EVENT_UNTRANSLATED = 0x80000000u,
};

// Translates one AifEventNotify payload (`notify`, the FIB's bytes from offset 40): 1 when the
// event is to be reported, 0 when it is to be discarded. The code and the details are always
// written. `source` is the cluster partner's context the AIF came through, or null.
int ParseAifEventNotifyFib(KORAPI_CONTEXT* context, KORAPI_CONTEXT* source, const void* notify,
                           uint32_t* event, KOR_EVENT_DETAILS* details);
// Notify kind 23; `extended` starts at the notify payload's offset 4.
void ParseAifEventNotifySubEvent(KORAPI_CONTEXT* context, uint32_t serial, const void* extended,
                                 KOR_EVENT_DETAILS* details);
// Job progress as an event: code 0x8000, the task information in the details' first 56 bytes.
void ParseAifJobProgress(KORAPI_CONTEXT* context, const AifJobProgressReport* record, uint32_t* event,
                         KOR_EVENT_DETAILS* details);

// Job records of a job-progress AIF: (Size - 40) / 36, none for a Size below 40, at most 13.
uint32_t AIF_ProgressRecordCount(const _FIB* aif);

// ---- AifRequest -------------------------------------------------------------------------------

// Sends `length` bytes of payload as an AifRequest; the 512-byte answer goes to `reply` (may be
// null) only on success. Returns the status; a nonzero throw mode throws a failure instead.
KOR_STATUS AIF_SendFIB(KORAPI_CONTEXT* context, const void* payload, uint32_t length, _FIB* reply,
                       KOR_THROW_MODE throwMode);
// Broadcasts an event to every client of the adapter (throws on failure).
void AIF_SendEventToAllClients(KORAPI_CONTEXT* context, uint32_t event, const void* details);

// ---- Event cache ------------------------------------------------------------------------------

// The cache holds at most this many AIFs; any further AIF is lost, as on an allocation failure.
constexpr uint32_t kAifCacheLimit = 1024;

// Queues an AIF (a job-progress AIF as one AIF per record), dropping duplicates.
void KOR_ASYNC_FIB_CACHE_PushOnList(KOR_ASYNC_FIB_CACHE* cache, const _FIB* aif);
void KOR_ASYNC_FIB_CACHE_PushSingleElement(KOR_ASYNC_FIB_CACHE* cache, const _FIB* aif);
// Takes the oldest AIF: 1 and `aif` filled, or 0 when the cache is empty.
int KOR_ASYNC_FIB_CACHE_Pop(KOR_ASYNC_FIB_CACHE* cache, _FIB* aif);
uint32_t KOR_ASYNC_FIB_CACHE_Count(KOR_ASYNC_FIB_CACHE* cache);
// AIFs lost to the limit or to allocation failures since the process started.
uint64_t KOR_ASYNC_FIB_CACHE_Lost();

// ---- Event thread -----------------------------------------------------------------------------

constexpr uint32_t kAifReadyTimeoutMs = 180000;

// 1 when the thread runs (or the host drives the loop), 0 when it did not report ready in
// time (it is then stopped again). Throws when a semaphore or the thread cannot be made.
int AIF_StartThreadProcessing(KORAPI_CONTEXT* context);
// Ends the event loop wherever it is and waits for it; safe when nothing was started.
void AIF_StopThreadProcessing(KORAPI_CONTEXT* context);
// The event loop: runs until the channel ends or the stop flag is set.
void AIF_FibThreadProcessing(KORAPI_CONTEXT* context);
// Waits until the event threads that a close from their own callback let go have ended.
void AIF_WaitForThreadsEndingAlone();
// The next AIF for the loop: 1 and `aif` filled, or 0 for none (stop, or the wait failed).
// `readyPending`, when non-null and set, is cleared once the ready semaphore is given.
int AdapterWaitAndGetAsyncFib(KORAPI_CONTEXT* context, _FIB* aif, int* readyPending);
void AIF_ParseAndProcessFib(KORAPI_CONTEXT* context, KORAPI_CONTEXT* source, const _FIB* aif);
// Keeps the adapter's state from the event, maps a partner's event and reports it; `details`
// may be changed. 1 when the callback was called.
int AIF_FilterAndProcessEvent(KORAPI_CONTEXT* context, KORAPI_CONTEXT* source, uint32_t event,
                              KOR_EVENT_DETAILS* details);
// Hands an event to the general callback when the mask selects it (outside every lock; a
// callback's exception stays here). 1 when the callback was called.
int AIF_ReportEvent(KORAPI_CONTEXT* context, uint32_t event, void* details);

// ---- Event polling ----------------------------------------------------------------------------

struct KOR_POLLED_EVENT {
  uint32_t event;
  uint32_t reserved;
  KOR_EVENT_DETAILS details;
};
static_assert(sizeof(KOR_POLLED_EVENT) == 328, "polled event is 328 bytes");
static_assert(offsetof(KOR_POLLED_EVENT, details) == 8, "details at 8");

// The poll's own receive channel, opened on first use (null when no slot is free now), and
// its closing with the adapter.
KOR_AIF_SLOT* AIF_OpenPollChannel(KORAPI_CONTEXT* context);
void AIF_ClosePollChannel(KORAPI_CONTEXT* context);

constexpr KOR_STATUS KOR_STS_NO_EVENT = static_cast<KOR_STATUS>(336);

extern "C" {
QUENVEX_EXPORT KOR_STATUS KorSendAifEvent(KOR_HANDLE handle, uint32_t event, const void* details);
QUENVEX_EXPORT KOR_STATUS FtaNotifyAppFilesysChanged(KOR_HANDLE handle, uint32_t container);
QUENVEX_EXPORT KOR_STATUS FtaNotifyFormatComplete(KOR_HANDLE handle, uint32_t driveLetter);
QUENVEX_EXPORT uint32_t FtaStartJob(KOR_HANDLE handle, uint32_t first, uint32_t second);
QUENVEX_EXPORT uint32_t FtaUpdateJob(KOR_HANDLE handle, uint32_t jobId, uint32_t value);
QUENVEX_EXPORT uint32_t FtaFinishJob(KOR_HANDLE handle, uint32_t jobId, uint32_t value);
QUENVEX_EXPORT KOR_STATUS KorRegisterGeneralCallback(KOR_HANDLE handle, uint32_t mask, KOR_GENERAL_CALLBACK callback,
                                                     void* userContext);
QUENVEX_EXPORT KOR_STATUS KorAIFThreadProcessing(KOR_HANDLE handle);
QUENVEX_EXPORT KOR_STATUS KorAIFStopThreadProcessing(KOR_HANDLE handle);
QUENVEX_EXPORT KOR_STATUS AIF_StopServerThreadProcessing(KOR_HANDLE handle);
QUENVEX_EXPORT KOR_STATUS KorPollForEvent(KOR_HANDLE handle, uint32_t sizeInBytes, void* buffer);
}
