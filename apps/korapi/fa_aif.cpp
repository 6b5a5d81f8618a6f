// Adapter-initiated FIBs: the AifRequest FIB, the translation of event notifications, the
// event cache, the per-adapter event thread, the event filter and the general callback.
#include "apps/korapi/fa_aif.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_diskset.h"
#include "apps/korapi/fa_misc.h"
#include "apps/korapi/fa_scsi.h"
#include "apps/korapi/fa_tasks.h"
#include "apps/korapi/fa_transport.h"
#include "apps/korapi/fa_unsupported.h"
#include "apps/korapi/faos.h"

int NetworkCancelAsyncFib(...);

namespace {

// ---- Shared helpers ---------------------------------------------------------------------------

const uint8_t* bytesOf(const _FIB* fib) { return reinterpret_cast<const uint8_t*>(fib); }

void put32(KOR_EVENT_DETAILS* details, size_t offset, uint32_t value) { korPutU32(details->bytes, offset, value); }
uint32_t get32(const KOR_EVENT_DETAILS* details, size_t offset) { return korGetU32(details->bytes, offset); }
void put64(KOR_EVENT_DETAILS* details, size_t offset, uint32_t high, uint32_t low) {
  const uint64_t value = (static_cast<uint64_t>(high) << 32) | low;
  std::memcpy(details->bytes + offset, &value, sizeof value);
}

void putContainer(KORAPI_CONTEXT* context, KOR_EVENT_DETAILS* details, size_t offset, uint32_t number) {
  tag_KOR_CONTAINER container = {};
  CT_GetStandardID(context, &container, number);
  std::memcpy(details->bytes + offset, &container, sizeof container);
}

void putDevice(KORAPI_CONTEXT* context, KOR_EVENT_DETAILS* details, size_t offset, uint32_t internalId) {
  KOR_STORAGE_DEVICE device = {};
  SCSI_GetStandardID(context, &device, static_cast<int>(internalId));
  std::memcpy(details->bytes + offset, &device, sizeof device);
}

// A known kind with a sub-kind this library does not know.
void untranslated(uint32_t* event, KOR_EVENT_DETAILS* details, uint32_t kind, uint32_t subKind) {
  std::memset(details, 0, sizeof *details);
  *event = KOR_EVENT_UNTRANSLATED;
  put32(details, 0, 2);
  put32(details, 4, kind);
  put32(details, 8, subKind);
}

// The container numbers the adapter has: the open keeps the highest one in its information.
constexpr size_t kGeneralInfoHighestContainer = 628;
uint32_t containerCount(const KORAPI_CONTEXT* context) {
  return korGetU32(context->generalInfo.bytes, kGeneralInfoHighestContainer) + 1u;
}

// ---- Translation tables -----------------------------------------------------------------------

// Container sub-events (notify kind 7): -1 for sub-kinds without a translation.
int containerSubEvent(uint32_t subKind) {
  switch (subKind) {
    case 1: case 3: case 13: case 14: case 15: case 26: case 27: case 29: case 30: case 31: case 36: case 39:
      return 0;
    case 4: return 1;
    case 5: return 2;
    case 6: return 3;
    case 7: return 4;
    case 8: return 5;
    case 10: return 7;
    case 11: return 8;
    case 12: return 9;
    case 16: return 10;
    case 17: return 11;
    case 18: return 12;
    case 19: return 13;
    case 20: return 14;
    case 21: return 15;
    case 22: return 16;
    case 23: return 17;
    case 24: return 18;
    default: return -1;
  }
}

void enclosureEvent(KORAPI_CONTEXT* context, const uint8_t* in, uint32_t serial, uint32_t* event,
                    KOR_EVENT_DETAILS* details) {
  *event = KOR_EVENT_ENCLOSURE;
  put32(details, 0, korGetU32(in, 4));
  put32(details, 4, korGetU32(in, 8));
  const uint32_t subKind = korGetU32(in, 12);
  if (subKind <= 19 || subKind == 26 || subKind == 29) {
    put32(details, 8, subKind <= 19 ? subKind : (subKind == 26 ? 20 : 21));
    put32(details, 12, serial);
  } else if (subKind >= 21 && subKind <= 25) {
    *event = KOR_EVENT_ENCLOSURE_DEVICE;
    put32(details, 12, subKind - 21);
    putDevice(context, details, 0, korGetU32(in, 8));
  } else {
    untranslated(event, details, 13, subKind);
  }
}

void batteryEvent(const uint8_t* in, uint32_t serial, KOR_EVENT_DETAILS* details) {
  put32(details, 12, serial);
  const uint32_t current = korGetU32(in, 8);
  const uint32_t prior = korGetU32(in, 12);
  switch (current) {
    case 0:
      put32(details, 4, 0);
      put32(details, 8, prior == 3 ? 6 : 1);
      break;
    case 1:
      put32(details, 4, 2);
      put32(details, 8, prior == 3 ? 7 : (prior == 0 ? 2 : 3));
      break;
    case 2:
      put32(details, 4, 3);
      put32(details, 8, prior == 3 ? 8 : 4);
      break;
    case 3:
      put32(details, 4, 1);
      put32(details, 8, 5);
      break;
    default:
      put32(details, 4, 0);
      break;
  }
  static const uint32_t kPrior[4] = {0, 2, 3, 1};
  put32(details, 0, prior < 4 ? kPrior[prior] : 0);
}

void flagEvent(const uint8_t* in, KOR_EVENT_DETAILS* details) {
  put32(details, 0, 1);
  const uint32_t flags = korGetU32(in, 8);
  const uint32_t subFlags = korGetU32(in, 24);
  uint32_t outFlags = 0;
  uint32_t outSub = 0;
  auto copy = [&](size_t to, size_t from, size_t length) { std::memcpy(details->bytes + to, in + from, length); };
  if (flags & 0x1) {
    outFlags |= 0x1;
    outSub |= subFlags & 0xF;
  }
  if (flags & 0x2) {
    outFlags |= 0x2;
    copy(24, 12, 2);
  }
  if (flags & 0x4) {
    outFlags |= 0x4;
    copy(22, 14, 2);
  }
  if (flags & 0x8) {
    outFlags |= 0x20;
    outSub |= subFlags & 0x10;
  }
  if (flags & 0x10) {
    outFlags |= 0x40;
    copy(26, 18, 4);
  }
  if (flags & 0x20) {
    outFlags |= 0x800;
    copy(16, 16, 2);
  }
  if (flags & 0x40) {
    outFlags |= 0x1000;
    outSub |= subFlags & 0x20;
  }
  if (flags & 0x80) {
    outFlags |= 0x2000;
    outSub |= subFlags & 0x40;
  }
  if (flags & 0x100) {
    outFlags |= 0x4000;
    copy(44, 30, 2);
  }
  if (flags & 0x200) {
    outFlags |= 0x8000;
    copy(46, 28, 2);
  }
  put32(details, 8, outFlags);
  put32(details, 12, outSub);
}

// ---- Event-thread state -----------------------------------------------------------------------

// Guards, for every context, the thread channel, the poll channel, the stop flag, the loop
// words, the thread's handle and the general callback's registration. Never held across a
// wait, but for the wait on loopEnded().
std::mutex& aifStateLock() {
  static std::mutex lock;
  return lock;
}
// Told when an event loop ends (its bit in the loop word falls). Never destroyed: a thread that
// ends on its own may still tell it while the process exits.
std::condition_variable& loopEnded() {
  static std::condition_variable* ended = new std::condition_variable;
  return *ended;
}

// Event threads let go by a stop from their own callback: nobody joins them, so an unload waits
// (under the state lock, told by loopEnded()) until they have left the library's code.
uint32_t threadsEndingAlone = 0;
thread_local bool thisThreadEndsAlone = false;

// Bits of the context's event-thread word.
enum : uint32_t {
  kAifLoopRunning = 0x2,  // an event loop (thread or host) runs on the context
};

// The event loops running on this thread, innermost first: a stop asked for from inside one
// (its callback closes the connection) cannot wait for that loop.
struct LoopMark {
  explicit LoopMark(const KORAPI_CONTEXT* c) : context(c), outer(innermost) { innermost = this; }
  ~LoopMark() { innermost = outer; }
  LoopMark(const LoopMark&) = delete;
  LoopMark& operator=(const LoopMark&) = delete;
  static bool runs(const KORAPI_CONTEXT* c) {
    for (const LoopMark* mark = innermost; mark != nullptr; mark = mark->outer)
      if (mark->context == c) return true;
    return false;
  }

  const KORAPI_CONTEXT* context;
  LoopMark* outer;
  static thread_local LoopMark* innermost;
};
thread_local LoopMark* LoopMark::innermost = nullptr;

std::atomic<uint64_t> cacheLost{0};

class CacheLock {
 public:
  explicit CacheLock(KOR_ASYNC_FIB_CACHE* cache) : mutex_(cache->mutex) { faos_WaitForAndGetMutex(mutex_); }
  ~CacheLock() { faos_ReleaseMutex(mutex_); }
  CacheLock(const CacheLock&) = delete;
  CacheLock& operator=(const CacheLock&) = delete;

 private:
  KOR_MUTEX mutex_;
};

// The event thread holds its connection for the life of its loop: a close from one of its
// callbacks leaves the context to it, and it frees the context when it lets go last.
void* aifThreadMain(void* argument) {
  KORAPI_CONTEXT* context = static_cast<KORAPI_CONTEXT*>(argument);
  try {
    UtilHoldContext(context);
  } catch (...) {
    faux_Trace(KOR_DBG_AIF, 1, "-- aifThreadMain: no hold on the connection, no loop\n");
    return nullptr;
  }
  AIF_FibThreadProcessing(context);
  UtilLeaveContext(context);
  if (thisThreadEndsAlone) {
    {
      std::lock_guard<std::mutex> lock(aifStateLock());
      --threadsEndingAlone;
    }
    loopEnded().notify_all();
  }
  return nullptr;
}

void destroySemaphore(KOR_SEMAPHORE* semaphore) {
  if (*semaphore != nullptr) faos_DestroySemaphore(*semaphore);
  *semaphore = nullptr;
}

bool isLocalAdapter(const KORAPI_CONTEXT* context) {
  return context->connectionKind == 0 && context->simulatorKind == 0;
}

// The next AIF for the loop, by the connection's kind.
int nextAif(KORAPI_CONTEXT* context, _FIB* aif, int* readyPending) {
  if (isLocalAdapter(context)) return AdapterWaitAndGetAsyncFib(context, aif, readyPending);
  if (context->aifStop.load() != 0 || context->aifStarted.load() == 0) return 0;
  if (*readyPending != 0) {
    *readyPending = 0;
    faos_SetSemaphore(context->aifReadySemaphore);
  }
  return InternalWaitAndGetAsyncFib(context, aif);
}

}  // namespace

// ---- Translation ------------------------------------------------------------------------------

int ParseAifEventNotifyFib(KORAPI_CONTEXT* context, KORAPI_CONTEXT* source, const void* notify, uint32_t* event,
                           KOR_EVENT_DETAILS* details) {
  *event = 0;
  std::memset(details, 0, sizeof *details);
  const uint8_t* in = static_cast<const uint8_t*>(notify);
  const uint32_t serial = CT_AdapterSerial(source != nullptr ? source : context);
  const uint32_t kind = korGetU32(in, 0);
  const uint32_t w4 = korGetU32(in, 4);
  const uint32_t w8 = korGetU32(in, 8);
  switch (kind) {
    case 1:
      *event = KOR_EVENT_FIRMWARE;
      std::memcpy(details->bytes, in + 4, sizeof details->bytes);
      break;
    case 3:
      *event = KOR_EVENT_CONFIG_CHANGED;
      break;
    case 4:
      *event = KOR_EVENT_CONTAINER_ADDED;
      putContainer(context, details, 0, w4);
      break;
    case 5:
      *event = KOR_EVENT_DEVICE;
      putDevice(context, details, 0, w4);
      break;
    case 7: {
      const int subEvent = containerSubEvent(w8);
      if (subEvent < 0) {
        untranslated(event, details, 7, w8);
        break;
      }
      *event = KOR_EVENT_CONTAINER;
      putContainer(context, details, 0, w4);
      put32(details, 12, static_cast<uint32_t>(subEvent));
      break;
    }
    case 8:
      *event = KOR_EVENT_CONTAINER_FILESYSTEM;
      putContainer(context, details, 0, w4);
      break;
    case 9:
      *event = KOR_EVENT_ADAPTER_PAUSED;
      break;
    case 10:
      *event = KOR_EVENT_ADAPTER_RESUMED;
      break;
    case 11:
      *event = KOR_EVENT_CONTAINER_1000;
      putContainer(context, details, 0, w4);
      if (w4 >= containerCount(context)) return 0;
      break;
    case 12:
      *event = KOR_EVENT_CONTAINER;
      putContainer(context, details, 0, w4);
      put32(details, 12, 19);
      break;
    case 13:
      enclosureEvent(context, in, serial, event, details);
      break;
    case 14:
      *event = KOR_EVENT_BATTERY;
      batteryEvent(in, serial, details);
      break;
    case 15:
      *event = KOR_EVENT_CONTAINER_20000;
      putContainer(context, details, 0, w4);
      break;
    case 16:
      *event = KOR_EVENT_CONTAINER_40000;
      putContainer(context, details, 0, w4);
      break;
    case 18:
      *event = KOR_EVENT_80000;
      break;
    case 19:
      *event = KOR_EVENT_HBR;
      put32(details, 0, w4 == 1 ? 2 : (w4 == 2 ? 1 : 100));
      break;
    case 20:
      *event = KOR_EVENT_CLUSTER;
      put64(details, 0, w8, korGetU32(in, 12));
      put64(details, 8, korGetU32(in, 16), korGetU32(in, 20));
      put32(details, 32, (w4 >= 1 && w4 <= 12) ? w4 : (w4 == 13 ? 15 : 100));
      put32(details, 36, serial);
      break;
    case 21:
      if (w8 != 41) {
        untranslated(event, details, 21, w8);
        break;
      }
      *event = KOR_EVENT_CONTAINER_DEVICE;
      putContainer(context, details, 0, w4);
      putDevice(context, details, 12, korGetU32(in, 12));
      put32(details, 24, 0);
      break;
    case 22:
      *event = KOR_EVENT_FLAGS;
      flagEvent(in, details);
      break;
    case 23:
      *event = KOR_EVENT_EXTENDED;
      ParseAifEventNotifySubEvent(context, serial, in + 4, details);
      break;
    default:
      *event = KOR_EVENT_UNTRANSLATED;
      put32(details, 0, 1);
      put32(details, 4, kind);
      break;
  }
  return 1;
}

void ParseAifEventNotifySubEvent(KORAPI_CONTEXT* context, uint32_t serial, const void* extended,
                                 KOR_EVENT_DETAILS* details) {
  const uint8_t* in = static_cast<const uint8_t*>(extended);
  const uint32_t type = korGetU32(in, 0);
  const uint32_t priority = korGetU32(in, 4);
  const uint32_t w8 = korGetU32(in, 8);
  const uint32_t w12 = korGetU32(in, 12);
  const uint32_t w16 = korGetU32(in, 16);
  if (priority >= 1 && priority <= 4) put32(details, 0, priority);
  uint32_t eventClass;
  switch (type >> 16) {
    case 0x0: eventClass = 1; break;
    case 0x1: eventClass = 2; break;
    case 0x2: eventClass = 3; break;
    case 0x3: eventClass = 4; break;
    case 0x4: eventClass = 5; break;
    case 0x7000: eventClass = 6; break;
    default: return;  // an unknown class: only the priority
  }
  put32(details, 4, eventClass);
  auto copy = [&](size_t to, size_t from, size_t length) { std::memcpy(details->bytes + to, in + from, length); };
  auto deviceBytes = [&] {
    copy(12, 8, 3);
    put32(details, 16, serial);
  };
  auto sub = [&](uint32_t subEvent) { put32(details, 8, subEvent); };
  switch (type) {
    case 0x0:
      sub(1);
      put32(details, 12, w8);
      put32(details, 16, w12);
      put32(details, 20, w16);
      put32(details, 28, korGetU32(in, 20));
      copy(32, 24, 108);
      break;
    case 0x2:
      sub(3);
      put32(details, 12, w8 <= 3 ? w8 + 1 : 0);
      put32(details, 16, w12 <= 10 ? w12 + 1 : 0);
      break;
    case 0x10000:
      sub(1);
      deviceBytes();
      copy(20, 12, 120);
      break;
    case 0x10001:
      sub(2);
      copy(12, 8, 2);
      break;
    case 0x10002:
      sub(3);
      deviceBytes();
      put32(details, 20, in[11]);
      break;
    case 0x10003:
      sub(4);
      deviceBytes();
      break;
    case 0x10004:
      sub(5);
      deviceBytes();
      put32(details, 20, in[11] <= 2 ? in[11] + 1u : 0u);
      put32(details, 24, w12);
      put32(details, 28, w16);
      break;
    case 0x10005:
      sub(2);  // the same sub-event as 0x10001
      deviceBytes();
      if (w12 >= 1 && w12 <= 3) put32(details, 20, w12);
      break;
    case 0x10008:
      sub(7);
      deviceBytes();
      put32(details, 20, w12);
      put32(details, 24, w16);
      break;
    case 0x10009:
      sub(8);
      copy(12, 8, 2);
      break;
    case 0x1000A:
      sub(9);
      deviceBytes();
      break;
    case 0x1000B:
      sub(10);
      details->bytes[12] = in[8];
      put32(details, 16, w12);
      break;
    case 0x1000C:
      sub(11);
      deviceBytes();
      copy(20, 11, 3);
      break;
    case 0x1000D:
      sub(12);
      deviceBytes();
      copy(20, 11, 12);
      copy(32, 23, 32);
      break;
    case 0x1000E:
      sub(13);
      deviceBytes();
      copy(20, 11, 12);
      break;
    case 0x20000:
    case 0x30000:
      sub(1);
      putContainer(context, details, 12, w8);
      copy(24, 12, 120);
      break;
    case 0x20001:
      sub(2);
      putContainer(context, details, 12, w8);
      put32(details, 24, w12);
      put32(details, 28, (w16 >= 0x64240000u && w16 <= 0x6424FFFFu) ? (w16 & 0xFFFFu) : 3u);
      break;
    case 0x20002:
      sub(3);
      put32(details, 12, w8);
      break;
    case 0x20003: {
      sub(4);
      put32(details, 12, (w8 >= 1 && w8 <= 3) ? w8 : 0);
      copy(16, 12, 3);
      put32(details, 20, serial);
      if (w16 != 0) {
        put32(details, 36, 1);
        const uint32_t count = containerCount(context);
        for (uint32_t number = 0; number < count; ++number) {
          tag_KOR_CONTAINER container = {};
          CT_GetStandardID(context, &container, number);
          if (container.uniqueId != w16) continue;
          put32(details, 24, container.containerNumber);
          put32(details, 28, container.uniqueId);
          put32(details, 32, container.adapterIdentifier);
          break;
        }
      }
      break;
    }
    case 0x20004:
      sub(5);
      deviceBytes();
      put32(details, 20, (w12 == 1 || w12 == 2) ? w12 : 0);
      break;
    case 0x20005:
      sub(6);
      putContainer(context, details, 12, w8);
      put32(details, 24, korGetU32(in, 20));
      put32(details, 28, get32(details, 28) | 0x1);
      break;
    case 0x40000:
      break;
    case 0x70000000:
      sub(1);
      copy(12, 8, 124);
      break;
    default:
      break;  // another type of a known class: priority and class only
  }
}

uint32_t AIF_ProgressRecordCount(const _FIB* aif) {
  const uint32_t size = aif->Header.Size;
  if (size < kAifBodyOffset) return 0;
  const uint32_t count = (size - kAifBodyOffset) / kAifJobRecordSize;
  return count < kAifMaxJobRecords ? count : kAifMaxJobRecords;
}

void ParseAifJobProgress(KORAPI_CONTEXT* context, const AifJobProgressReport* record, uint32_t* event,
                         KOR_EVENT_DETAILS* details) {
  *event = KOR_EVENT_JOB_PROGRESS;
  std::memset(details, 0, sizeof *details);
  KOR_TASK_INFO info = {};
  CB_JobPRToTaskInfo(context, nullptr, record, &info);
  static_assert(sizeof info <= sizeof details->bytes, "task information fits the details");
  std::memcpy(details->bytes, &info, sizeof info);
}

// ---- AifRequest -------------------------------------------------------------------------------

KOR_STATUS AIF_SendFIB(KORAPI_CONTEXT* context, const void* payload, uint32_t length, _FIB* reply,
                       KOR_THROW_MODE throwMode) {
  if (length > kFibPayloadSize) length = kFibPayloadSize;
  _FIB fib;
  korInitFib(&fib, KOR_FIB_AIF_REQUEST, static_cast<uint16_t>(length));
  if (payload != nullptr) std::memcpy(fib.data, payload, length);
  const KOR_STATUS status = KorInternalSendReceiveFib(context, &fib, 0);
  if (status == KOR_STATUS_SUCCESS) {
    if (reply != nullptr) std::memcpy(reply, &fib, sizeof fib);
  } else if (throwMode != 0) {
    throw status;
  }
  return status;
}

void AIF_SendEventToAllClients(KORAPI_CONTEXT* context, uint32_t event, const void* details) {
  uint8_t payload[kAifRequestLength] = {};
  korPutU32(payload, 0, AIF_SUB_SEND_EVENT);
  korPutU32(payload, 4, event);
  if (details != nullptr) std::memcpy(payload + 8, details, kAifEventDataLength);
  AIF_SendFIB(context, payload, sizeof payload, nullptr, 1);
}

// ---- Event cache ------------------------------------------------------------------------------

void KOR_ASYNC_FIB_CACHE_PushOnList(KOR_ASYNC_FIB_CACHE* cache, const _FIB* aif) {
  if (korGetU32(aif, kAifKindOffset) != AifCommandJobProgress) {
    KOR_ASYNC_FIB_CACHE_PushSingleElement(cache, aif);
    return;
  }
  // One AIF per record; each keeps the header with the Size of a single record.
  const uint32_t size = aif->Header.Size;
  if (size < kAifBodyOffset) return;
  const uint32_t claimed = (size - kAifBodyOffset) / kAifJobRecordSize;
  const uint32_t count = AIF_ProgressRecordCount(aif);
  for (uint32_t i = 0; i < count; ++i) {
    _FIB copy;
    std::memcpy(&copy, aif, sizeof copy);
    std::memcpy(reinterpret_cast<uint8_t*>(&copy) + kAifBodyOffset,
                bytesOf(aif) + kAifBodyOffset + i * kAifJobRecordSize, kAifJobRecordSize);
    copy.Header.Size = static_cast<uint16_t>(size - (claimed - 1) * kAifJobRecordSize);
    KOR_ASYNC_FIB_CACHE_PushSingleElement(cache, &copy);
  }
}

void KOR_ASYNC_FIB_CACHE_PushSingleElement(KOR_ASYNC_FIB_CACHE* cache, const _FIB* aif) {
  const uint32_t kind = korGetU32(aif, kAifKindOffset);
  const uint32_t notifyType = korGetU32(aif, kAifBodyOffset);
  const bool comparable = kind == AifCommandEventNotify &&
                          (notifyType == 1 || notifyType == 3 || notifyType == 4 || notifyType == 5 ||
                           notifyType == 7 || notifyType == 13);
  constexpr size_t kCompared = 136;
  CacheLock lock(cache);
  uint32_t queued = 0;
  for (KOR_ASYNC_FIB_NODE* node = cache->head; node != nullptr; node = node->next, ++queued) {
    const uint32_t nodeKind = korGetU32(&node->fib, kAifKindOffset);
    if (kind == AifCommandJobProgress && nodeKind == AifCommandJobProgress &&
        korGetU32(&node->fib, 40) == korGetU32(aif, 40) && korGetU32(&node->fib, 56) == korGetU32(aif, 56)) {
      // The same job in the same state: the queued report takes the newer progress.
      korPutU32(&node->fib, 64, korGetU32(aif, 64));
      return;
    }
    if (comparable && nodeKind == AifCommandEventNotify &&
        std::memcmp(bytesOf(&node->fib) + kAifBodyOffset, bytesOf(aif) + kAifBodyOffset, kCompared) == 0)
      return;
  }
  KOR_ASYNC_FIB_NODE* node = queued < kAifCacheLimit ? new (std::nothrow) KOR_ASYNC_FIB_NODE : nullptr;
  if (node == nullptr) {
    ++cacheLost;
    faux_Trace(KOR_DBG_AIF, 2, "-- PushSingleElement: AIF lost (%u queued)\n", queued);
    return;
  }
  std::memcpy(&node->fib, aif, sizeof node->fib);
  node->next = nullptr;
  if (cache->tail != nullptr)
    cache->tail->next = node;
  else
    cache->head = node;
  cache->tail = node;
}

int KOR_ASYNC_FIB_CACHE_Pop(KOR_ASYNC_FIB_CACHE* cache, _FIB* aif) {
  CacheLock lock(cache);
  KOR_ASYNC_FIB_NODE* node = cache->head;
  if (node == nullptr) return 0;
  std::memcpy(aif, &node->fib, sizeof *aif);
  cache->head = node->next;
  if (cache->head == nullptr) cache->tail = nullptr;
  delete node;
  return 1;
}

uint32_t KOR_ASYNC_FIB_CACHE_Count(KOR_ASYNC_FIB_CACHE* cache) {
  CacheLock lock(cache);
  uint32_t count = 0;
  for (KOR_ASYNC_FIB_NODE* node = cache->head; node != nullptr; node = node->next) ++count;
  return count;
}

uint64_t KOR_ASYNC_FIB_CACHE_Lost() { return cacheLost.load(); }

// ---- Event thread -----------------------------------------------------------------------------

int AIF_StartThreadProcessing(KORAPI_CONTEXT* context) {
  if (context->aifStarted.load() != 0) return 1;
  context->aifStarted = 1;
  if (context->simulatorKind == 0) {
    std::lock_guard<std::mutex> lock(aifStateLock());
    context->threadChannel = nullptr;
  }
  try {
    context->aifWakeSemaphore = faos_CreateSemaphore();
    context->aifExitSemaphore = faos_CreateSemaphore();
    if (context->hostDrivenAif != 0) return 1;
    context->aifReadySemaphore = faos_CreateSemaphore();
    KOR_THREAD thread = faos_CreateThread(aifThreadMain, context);
    std::lock_guard<std::mutex> lock(aifStateLock());
    context->aifThread = thread;
  } catch (...) {
    std::lock_guard<std::mutex> lock(aifStateLock());
    destroySemaphore(&context->aifReadySemaphore);
    destroySemaphore(&context->aifWakeSemaphore);
    destroySemaphore(&context->aifExitSemaphore);
    context->aifStarted = 0;
    throw;
  }
  try {
    faos_WaitForSemaphore(context->aifReadySemaphore, kAifReadyTimeoutMs);
    return 1;
  } catch (KOR_STATUS) {
  }
  faux_Trace(KOR_DBG_AIF, 1, "-- AIF_StartThreadProcessing: the event thread did not report ready\n");
  // The thread is stopped and joined before its semaphores go away.
  AIF_StopThreadProcessing(context);
  return 0;
}

void AIF_StopThreadProcessing(KORAPI_CONTEXT* context) {
  if (context->connectionKind == 1 && context->aifStarted.load() == 0 && context->aifStop.load() == 0) return;
  const bool fromTheLoop = LoopMark::runs(context);
  KOR_AIF_SLOT* slot = nullptr;
  KOR_THREAD thread;
  bool loopRunning;
  {
    std::lock_guard<std::mutex> lock(aifStateLock());
    context->aifStop = 1;
    if (context->connectionKind == 0 && context->simulatorKind == 0) {
      slot = context->threadChannel;
      context->threadChannel = nullptr;
    }
    // One stopper takes the thread: it alone joins it (or, on the thread itself, lets it go).
    thread = context->aifThread;
    context->aifThread = nullptr;
    loopRunning = (context->aifWord & kAifLoopRunning) != 0;
  }
  bool woken = true;
  if (context->connectionKind == 1) {
    woken = NetworkCancelAsyncFib(context) == KOR_STATUS_SUCCESS;
  } else if (context->simulatorKind == 1) {
    if (context->aifWakeSemaphore != nullptr) faos_SetSemaphore(context->aifWakeSemaphore);
  } else if (slot != nullptr) {
    // Closing the channel ends a wait in it; a loop not yet waiting sees the stop flag.
    try {
      faos_CloseAIFReceiveChannel(context, slot);
    } catch (...) {
      faux_Trace(KOR_DBG_AIF, 1, "-- AIF_StopThreadProcessing: the channel did not close cleanly\n");
    }
  }
  if (fromTheLoop) {
    // Asked from the loop's own callback: the loop ends when the callback returns to it, and a
    // thread never joins itself.
    if (thread != nullptr) {
      faos_DetachThread(thread);
      std::lock_guard<std::mutex> lock(aifStateLock());
      ++threadsEndingAlone;
      thisThreadEndsAlone = true;
    }
  } else {
    // A close from the loop's callback does not wait for this thread's holds meanwhile.
    const uint32_t parked = UtilParkHolds(context);
    if (thread != nullptr) {
      faos_JoinThread(thread);
    } else if (loopRunning && woken) {
      std::unique_lock<std::mutex> lock(aifStateLock());
      loopEnded().wait(lock, [&] { return (context->aifWord & kAifLoopRunning) == 0; });
    }
    UtilUnparkHolds(context, parked);
  }
  std::lock_guard<std::mutex> lock(aifStateLock());
  if (context->hostDrivenAif == 0) destroySemaphore(&context->aifReadySemaphore);
  destroySemaphore(&context->aifWakeSemaphore);
  destroySemaphore(&context->aifExitSemaphore);
  context->aifStop = 0;
  context->aifStarted = 0;
}

void AIF_FibThreadProcessing(KORAPI_CONTEXT* context) {
  const LoopMark mark(context);
  int readyPending;
  {
    std::lock_guard<std::mutex> lock(aifStateLock());
    context->aifWord |= kAifLoopRunning;
    readyPending = context->aifReadySemaphore != nullptr ? 1 : 0;
  }
  _FIB aif;
  for (;;) {
    int got = 0;
    try {
      got = nextAif(context, &aif, &readyPending);
    } catch (...) {
      faux_Trace(KOR_DBG_AIF, 1, "-- AIF_FibThreadProcessing: the channel failed, the loop ends\n");
    }
    if (got == 0) break;
    KORAPI_CONTEXT* primary = context->isClusterPartner != 0 ? context->primaryContext : nullptr;
    if (primary != nullptr && primary->closing.load() != 0) primary = nullptr;
    if (primary != nullptr) {
      // Held while its callback runs here: a close of it from there leaves it to this hold.
      try {
        UtilHoldContext(primary);
      } catch (...) {
        primary = nullptr;
      }
    }
    if (primary != nullptr) {
      try {
        AIF_ParseAndProcessFib(primary, context, &aif);
      } catch (...) {
        faux_Trace(KOR_DBG_AIF, 1, "-- AIF_FibThreadProcessing: an event for the partner failed\n");
      }
      UtilLeaveContext(primary);
    }
    try {
      AIF_ParseAndProcessFib(context, nullptr, &aif);
    } catch (...) {
      faux_Trace(KOR_DBG_AIF, 1, "-- AIF_FibThreadProcessing: an event failed\n");
    }
  }
  {
    std::lock_guard<std::mutex> lock(aifStateLock());
    context->aifWord &= ~kAifLoopRunning;
    if (context->aifExitSemaphore != nullptr) faos_SetSemaphore(context->aifExitSemaphore);
  }
  loopEnded().notify_all();
}

void AIF_WaitForThreadsEndingAlone() {
  std::unique_lock<std::mutex> lock(aifStateLock());
  const uint32_t self = thisThreadEndsAlone ? 1 : 0;  // an unload from such a thread's callback
  loopEnded().wait(lock, [&] { return threadsEndingAlone <= self; });
}

int AdapterWaitAndGetAsyncFib(KORAPI_CONTEXT* context, _FIB* aif, int* readyPending) {
  KOR_AIF_SLOT* slot;
  {
    // The stop check and the channel's opening are one step, so a stop cannot slip in between
    // and leave a get waiting on a channel nobody closes.
    std::lock_guard<std::mutex> lock(aifStateLock());
    if (context->aifStop.load() != 0 || context->aifStarted.load() == 0) return 0;
    if (context->threadChannel == nullptr) context->threadChannel = faos_OpenAIFReceiveChannel(context);
    ++context->aifWaiters;
    slot = context->threadChannel;
  }
  struct WaitEnd {
    KORAPI_CONTEXT* context;
    ~WaitEnd() {
      std::lock_guard<std::mutex> lock(aifStateLock());
      --context->aifWaiters;
    }
  } waitEnd{context};
  if (readyPending != nullptr && *readyPending != 0 && context->hostDrivenAif == 0) {
    *readyPending = 0;
    faos_SetSemaphore(context->aifReadySemaphore);
  }
  if (KorIsUnixOS(faos_GetOSType()) == 0 && slot != nullptr) {
    _FIB drained;
    while (faos_GetAIF(context, slot, 0, &drained) == 0) KOR_ASYNC_FIB_CACHE_PushOnList(&context->asyncFibCache, &drained);
  }
  if (KOR_ASYNC_FIB_CACHE_Pop(&context->asyncFibCache, aif) != 0) return 1;
  return faos_GetAIF(context, slot, 1, aif) == 0 ? 1 : 0;
}

void AIF_ParseAndProcessFib(KORAPI_CONTEXT* context, KORAPI_CONTEXT* source, const _FIB* aif) {
  switch (korGetU32(aif, kAifKindOffset)) {
    case AifCommandEventNotify: {
      uint32_t event = 0;
      KOR_EVENT_DETAILS details;
      if (ParseAifEventNotifyFib(context, source, bytesOf(aif) + kAifBodyOffset, &event, &details) != 0)
        AIF_FilterAndProcessEvent(context, source, event, &details);
      break;
    }
    case AifCommandJobProgress: {
      const uint32_t count = AIF_ProgressRecordCount(aif);
      for (uint32_t i = 0; i < count; ++i) {
        // A callback closed the connection: the rest of the report has nobody to go to.
        if (context->closing.load() != 0) break;
        AifJobProgressReport record;
        std::memcpy(&record, bytesOf(aif) + kAifBodyOffset + i * kAifJobRecordSize, sizeof record);
        CTaskCallbackManager_DoCallback(context, source, &record, nullptr);
      }
      break;
    }
    case AifCommandAPIReport: {
      KOR_EVENT_DETAILS details;
      std::memcpy(details.bytes, bytesOf(aif) + kAifReportDetailsOffset, sizeof details.bytes);
      AIF_FilterAndProcessEvent(context, source, korGetU32(aif, kAifBodyOffset), &details);
      break;
    }
    default:
      break;  // driver events and unknown kinds
  }
}

int AIF_FilterAndProcessEvent(KORAPI_CONTEXT* context, KORAPI_CONTEXT* source, uint32_t event,
                              KOR_EVENT_DETAILS* details) {
  switch (event) {
    case KOR_EVENT_CONFIG_CHANGED:
    case KOR_EVENT_CONTAINER_ADDED:
    case KOR_EVENT_CONTAINER_40000:
    case KOR_EVENT_CONTAINER_20000:
      CT_InvalidateCache(context);
      break;
    case KOR_EVENT_CONTAINER: {
      const uint32_t subEvent = get32(details, 12);
      if (subEvent == 0 || subEvent == 4 || subEvent == 9 || subEvent == 10 || subEvent == 11 || subEvent == 12 ||
          subEvent == 19)
        CT_InvalidateCache(context);
      break;
    }
    case KOR_EVENT_CLUSTER: {
      const uint32_t type = get32(details, 32);
      if (type == 3 || type == 4 || type == 15) CT_InvalidateCache(context);
      break;
    }
    case KOR_EVENT_ADAPTER_PAUSED:
      if (source == nullptr) context->paused = 1;
      break;
    case KOR_EVENT_ADAPTER_RESUMED:
      if (source == nullptr) context->paused = 0;
      break;
    case KOR_EVENT_HBR:
      if (get32(details, 0) != 2 || context->partnerHandle != 0 || context->isClusterPartner != 0) return 0;
      context->hbrBusy = 1;
      break;
    default:
      break;
  }
  if (source != nullptr) {
    switch (event) {
      case KOR_EVENT_REGISTERED:
      case KOR_EVENT_ADAPTER_CLOSING:
      case KOR_EVENT_FIRMWARE:
      case KOR_EVENT_ENCLOSURE:
      case KOR_EVENT_ENCLOSURE_DEVICE:
      case KOR_EVENT_HBR:
        return 0;
      case KOR_EVENT_DEVICE: {
        KOR_STORAGE_DEVICE partner;
        KOR_STORAGE_DEVICE local = {};
        std::memcpy(&partner, details->bytes, sizeof partner);
        if (KorMapToLocalPerspective(context->handle, &partner, &local) != KOR_STATUS_SUCCESS) return 0;
        std::memcpy(details->bytes, &local, sizeof local);
        break;
      }
      case KOR_EVENT_CONTAINER_ADDED:
      case 0x40:
      case KOR_EVENT_CONTAINER_FILESYSTEM:
      case KOR_EVENT_CONTAINER:
      case KOR_EVENT_CONTAINER_20000:
      case KOR_EVENT_CONTAINER_40000:
      case KOR_EVENT_800000:
        if (CT_DoesCtrExistLocally(source, get32(details, 0)) == 0) return 0;
        put32(details, 8, CT_AdapterSerial(source));
        break;
      default:
        break;
    }
  }
  return AIF_ReportEvent(context, event, details);
}

int AIF_ReportEvent(KORAPI_CONTEXT* context, uint32_t event, void* details) {
  KOR_GENERAL_CALLBACK callback;
  uint32_t mask;
  void* userContext;
  {
    std::lock_guard<std::mutex> lock(aifStateLock());
    callback = context->generalCallback;
    mask = context->eventMask;
    userContext = context->callbackContext;
  }
  if (callback == nullptr || (event & mask) == 0) return 0;
  KOR_STATUS answer;
  try {
    KorApiEntryExit trace("callback-from-KorRegisterGeneralCallback");
    answer = callback(context->handle, event, details, userContext);
  } catch (...) {
    // The callback is the host's: its exception must not end the thread it runs on.
    faux_Trace(KOR_DBG_AIF, 1, "-- AIF_ReportEvent: the callback threw on event 0x%x\n", event);
    return 1;
  }
  if (answer == 0) {
    std::lock_guard<std::mutex> lock(aifStateLock());
    // Only the registration that answered is muted.
    if (context->generalCallback == callback && context->callbackContext == userContext)
      context->eventMask &= ~event;
  }
  return 1;
}

// ---- Poll channel (used by the poll) ------------------------------------------------------------

KOR_AIF_SLOT* AIF_OpenPollChannel(KORAPI_CONTEXT* context) {
  std::lock_guard<std::mutex> lock(aifStateLock());
  if (context->pollChannel != nullptr) return context->pollChannel;
  // While a stop is under way the loop may still hold the slot the stop just closed: opening
  // now could hand that very slot to the poll, and the loop would wait on it.
  if (context->aifStop.load() != 0 && context->aifWaiters != 0) return nullptr;
  context->pollChannel = faos_OpenAIFReceiveChannel(context);
  return context->pollChannel;
}

void AIF_ClosePollChannel(KORAPI_CONTEXT* context) {
  KOR_AIF_SLOT* slot;
  {
    std::lock_guard<std::mutex> lock(aifStateLock());
    slot = context->pollChannel;
    context->pollChannel = nullptr;
  }
  if (slot != nullptr) faos_CloseAIFReceiveChannel(context, slot);
}

// ---- Exported routines ------------------------------------------------------------------------

extern "C" {

KOR_STATUS KorSendAifEvent(KOR_HANDLE handle, uint32_t event, const void* details) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, "KorSendAifEvent", [&](KORAPI_CONTEXT* context) {
    AIF_SendEventToAllClients(context, event, details);
    return KOR_STATUS_SUCCESS;
  });
}

KOR_STATUS FtaNotifyAppFilesysChanged(KOR_HANDLE handle, uint32_t container) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, "FtaNotifyAppFilesysChanged", [&](KORAPI_CONTEXT* context) {
    KOR_EVENT_DETAILS details = {};
    tag_KOR_CONTAINER id = {};
    CT_GetStandardID(context, &id, container);
    std::memcpy(details.bytes, &id, sizeof id);
    AIF_SendEventToAllClients(context, KOR_EVENT_CONTAINER_FILESYSTEM, &details);
    return KOR_STATUS_SUCCESS;
  });
}

KOR_STATUS FtaNotifyFormatComplete(KOR_HANDLE handle, uint32_t driveLetter) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, "FtaNotifyFormatComplete", [&](KORAPI_CONTEXT*) {
    // This operating system keeps no drive letters: the OS layer's update has nothing to do.
    (void)driveLetter;
    return KOR_STATUS_SUCCESS;
  });
}

}  // extern "C"

namespace {

// A host-job request through the exported transport; its status is not looked at, the answer
// words decide (a failed send leaves the request's own words in place).
_FIB hostJobRequest(KOR_HANDLE handle, uint32_t subCommand, uint32_t argument, uint32_t word8, uint32_t word12,
                    uint32_t word16, uint32_t word24) {
  _FIB fib;
  korInitFib(&fib, KOR_FIB_AIF_REQUEST, kAifRequestLength);
  korPutU32(fib.data, 0, subCommand);
  korPutU32(fib.data, 4, argument);
  korPutU32(fib.data, 8, word8);
  korPutU32(fib.data, 12, word12);
  korPutU32(fib.data, 16, word16);
  korPutU32(fib.data, 24, word24);
  KorSendReceiveFib(handle, &fib);
  return fib;
}

}  // namespace

extern "C" {

uint32_t FtaStartJob(KOR_HANDLE handle, uint32_t first, uint32_t second) {
  const _FIB fib = hostJobRequest(handle, AIF_SUB_START_HOST_JOB, kAifHostJobArgument, 0, first, second,
                                  kAifHostJobScale);
  if (korGetU32(fib.data, 0) == 0 && korGetU32(fib.data, 4) == 1) return korGetU32(fib.data, 8);
  return 0;
}

uint32_t FtaUpdateJob(KOR_HANDLE handle, uint32_t jobId, uint32_t value) {
  const _FIB fib = hostJobRequest(handle, AIF_SUB_UPDATE_HOST_JOB, jobId, value, 0, 0, 0);
  const uint32_t w0 = korGetU32(fib.data, 0);
  const uint32_t w4 = korGetU32(fib.data, 4);
  if (w0 == 0 && w4 == 1) return korGetU32(fib.data, 8) == 0 ? 1 : 2;
  if (w0 != 0) return 4;
  return w4 == 4 ? 3 : 5;
}

uint32_t FtaFinishJob(KOR_HANDLE handle, uint32_t jobId, uint32_t value) {
  const _FIB fib = hostJobRequest(handle, AIF_SUB_FINISH_HOST_JOB, jobId, value, 0, 0, 0);
  const uint32_t w0 = korGetU32(fib.data, 0);
  const uint32_t w4 = korGetU32(fib.data, 4);
  if (w0 != 0) return 4;
  if (w4 == 1) return 1;
  return w4 == 4 ? 3 : 5;
}

KOR_STATUS KorRegisterGeneralCallback(KOR_HANDLE handle, uint32_t mask, KOR_GENERAL_CALLBACK callback,
                                      void* userContext) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, "KorRegisterGeneralCallback", [&](KORAPI_CONTEXT* context) {
    {
      std::lock_guard<std::mutex> lock(aifStateLock());
      context->eventMask = mask;
      context->generalCallback = callback;
      context->callbackContext = userContext;
    }
    AIF_ReportEvent(context, KOR_EVENT_REGISTERED, nullptr);
    // The callback may have closed the connection: nothing is left to ask the controller for.
    if (context->closing.load() != 0) return KOR_STATUS_SUCCESS;
    CT_UpdateEvents(context);
    return KOR_STATUS_SUCCESS;
  });
}

// The host's loop and its stop hold the connection as a frame does (without its API mutex): a
// close ends the loop and waits for it to return.
KOR_STATUS KorAIFThreadProcessing(KOR_HANDLE handle) {
  try {
    KorContextHold hold(handle);
    if (hold.context() == nullptr) return KOR_STS_INVALID_HANDLE;
    AIF_FibThreadProcessing(hold.context());
    return KOR_STATUS_SUCCESS;
  } catch (...) {
    return korStatusOfCurrentException();
  }
}

KOR_STATUS KorAIFStopThreadProcessing(KOR_HANDLE handle) {
  try {
    KorContextHold hold(handle);
    if (hold.context() == nullptr) return KOR_STS_INVALID_HANDLE;
    AIF_StopThreadProcessing(hold.context());
    return KOR_STATUS_SUCCESS;
  } catch (...) {
    return korStatusOfCurrentException();
  }
}

KOR_STATUS AIF_StopServerThreadProcessing(KOR_HANDLE handle) {
  return korApiFrame(handle, KOR_FRAME_RAW_COMMAND, "AIF_StopServerThreadProcessing", [&](KORAPI_CONTEXT* context) {
    KOR_AIF_SLOT* slot;
    {
      std::lock_guard<std::mutex> lock(aifStateLock());
      slot = context->threadChannel;
      if (slot != nullptr) context->aifStop = 1;
      context->threadChannel = nullptr;
    }
    if (slot != nullptr) faos_CloseAIFReceiveChannel(context, slot);
    return KOR_STATUS_SUCCESS;
  });
}

}  // extern "C"
