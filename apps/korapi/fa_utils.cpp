// The adapter context, the process-wide handle table, the adapter-table lookups, the service
// host's routines and the common frame of the exported routines.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <new>
#include <vector>

#include "apps/korapi/fa_blink.h"
#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_ppi.h"
#include "apps/korapi/fa_tasks.h"
#include "apps/korapi/fa_unsupported.h"
#include "apps/korapi/faos_seam.h"

std::atomic<uint32_t> runningAsService{0};
std::atomic<uint32_t> clusterForAll{0};
std::atomic<uint32_t> notThreadOwner{0};

// ---- Context ------------------------------------------------------------------------------

KORAPI_CONTEXT::KORAPI_CONTEXT() {
  try {
    taskCallbacks.mutex = faos_CreateMutex(nullptr);
    faos_WaitForAndGetMutex(taskCallbacks.mutex);
    taskCallbacks.entries = nullptr;
    taskCallbacks.count = 0;
    taskCallbacks.capacity = 0;
    taskCallbacks.waiters = nullptr;
    faos_ReleaseMutex(taskCallbacks.mutex);
    partitionIdMutex = faos_CreateMutex(nullptr);
    asyncFibCache.mutex = faos_CreateMutex(nullptr);
    scratchMutex = faos_CreateMutex(nullptr);
  } catch (...) {
    // A mutex that cannot be made leaves none of those made before it behind.
    for (KOR_MUTEX made : {scratchMutex, asyncFibCache.mutex, partitionIdMutex, taskCallbacks.mutex})
      if (made != nullptr) faos_DestroyMutex(made);
    throw;
  }
}

KORAPI_CONTEXT::~KORAPI_CONTEXT() {
  delete blinkManager;
  CT_FreeCache(this);
  CT_FreePPI(this);
  if (apiMutex != nullptr) faos_DestroyMutex(apiMutex);
  delete reconnector;
  faos_WaitForAndGetMutex(scratchMutex);
  std::free(scratchBuffer);
  scratchBuffer = nullptr;
  faos_ReleaseMutex(scratchMutex);
  faos_DestroyMutex(scratchMutex);
  faos_WaitForAndGetMutex(asyncFibCache.mutex);
  for (KOR_ASYNC_FIB_NODE* node = asyncFibCache.head; node != nullptr;) {
    KOR_ASYNC_FIB_NODE* next = node->next;
    delete node;
    node = next;
  }
  asyncFibCache.head = asyncFibCache.tail = nullptr;
  faos_ReleaseMutex(asyncFibCache.mutex);
  faos_DestroyMutex(asyncFibCache.mutex);
  partitionIdCount = 0;
  std::free(partitionIds);
  faos_DestroyMutex(partitionIdMutex);
  faos_WaitForAndGetMutex(taskCallbacks.mutex);
  std::free(taskCallbacks.entries);
  taskCallbacks.entries = nullptr;
  taskCallbacks.count = taskCallbacks.capacity = 0;
  faos_ReleaseMutex(taskCallbacks.mutex);
  faos_DestroyMutex(taskCallbacks.mutex);
}

// ---- Handle table -------------------------------------------------------------------------

namespace {

struct HandleEntry {
  KOR_HANDLE handle;
  KORAPI_CONTEXT* context;
  bool published;
  pthread_t maker;  // the one thread that sees the entry before it is published
};

// Whether the calling thread may find the entry (the table lock held).
bool visible(const HandleEntry& entry) { return entry.published || pthread_equal(entry.maker, pthread_self()) != 0; }

// The table's own lock is a plain mutex made with the process: "created on first use" and
// "destroyed at unload" then cannot race each other.
std::mutex tableMutex;
HandleEntry* entries = nullptr;
uint32_t used = 0;
uint32_t capacity = 0;
KOR_HANDLE nextHandle = kKorFirstHandle;

int32_t systemSeconds() {
  struct timeval now;
  faos_TimeOfDay(&now);
  return static_cast<int32_t>(now.tv_sec);
}
std::atomic<int32_t (*)()> pingClock{systemSeconds};

// Until the open's module installs the full close: out of the table first, calls in flight
// drained through the API mutex, the device channel (and with it the lock) closed, then freed.
KOR_STATUS freeContextClose(KOR_HANDLE handle) {
  KORAPI_CONTEXT* context = UtilGetContextFromHandleForClose(handle);
  if (context == nullptr) return KOR_STS_INVALID_HANDLE;
  context->closing = 1;
  UtilWaitForCallsInFlight(context);
  KOR_STATUS result = KOR_STATUS_SUCCESS;
  try {
    if (context->apiMutex != nullptr) {
      faos_WaitForAndGetMutex(context->apiMutex);
      faos_ReleaseMutex(context->apiMutex);
    }
    // The blinkers stop (and are waited for) before the channel they send on goes.
    delete context->blinkManager;
    context->blinkManager = nullptr;
    if (context->connectionKind == 0 && context->simulatorKind == 0) faos_CloseChannelToAdapter(context);
  } catch (KOR_STATUS status) {
    result = status;
  }
  UtilDisposeContext(context);
  return result;
}
std::atomic<KOR_STATUS (*)(KOR_HANDLE)> closeAdapter{freeContextClose};
// What a reset (UtilSetCloseAdapter(nullptr)) puts back: the open's close once installed.
std::atomic<KOR_STATUS (*)(KOR_HANDLE)> defaultCloseAdapter{freeContextClose};

void removeAt(uint32_t index) {
  entries[index] = entries[used - 1];
  --used;
}

}  // namespace

KOR_HANDLE UtilCreateHandle(KORAPI_CONTEXT* context, bool published) {
  std::lock_guard<std::mutex> lock(tableMutex);
  if (used == capacity) {
    void* grown = std::realloc(entries, (capacity + kKorHandleGrowth) * sizeof(HandleEntry));
    if (grown == nullptr) return 0;
    entries = static_cast<HandleEntry*>(grown);
    capacity += kKorHandleGrowth;
  }
  const KOR_HANDLE handle = nextHandle++;
  entries[used++] = {handle, context, published, pthread_self()};
  return handle;
}

void UtilPublishHandle(KOR_HANDLE handle) {
  std::lock_guard<std::mutex> lock(tableMutex);
  for (uint32_t i = 0; i < used; ++i)
    if (entries[i].handle == handle) entries[i].published = true;
}

KORAPI_CONTEXT* UtilGetContextFromHandle(KOR_HANDLE handle) {
  std::lock_guard<std::mutex> lock(tableMutex);
  KORAPI_CONTEXT* found = nullptr;
  for (uint32_t i = 0; i < used; ++i)
    if (entries[i].handle == handle && visible(entries[i])) found = entries[i].context;
  return found;
}

namespace {

std::mutex inFlightMutex;
// Never destroyed: an event thread that ends on its own may still tell it while the process exits.
std::condition_variable& inFlightEnded = *new std::condition_variable;
// The connections this thread holds, innermost last.
thread_local std::vector<KORAPI_CONTEXT*> framesOfThisThread;

void noteHoldOfThisThread(KORAPI_CONTEXT* context) {
  try {
    framesOfThisThread.push_back(context);
  } catch (...) {
    UtilLeaveContext(context);
    throw;
  }
}

uint32_t holdsOfThisThread(const KORAPI_CONTEXT* context) {
  uint32_t n = 0;
  for (const KORAPI_CONTEXT* held : framesOfThisThread)
    if (held == context) ++n;
  return n;
}

}  // namespace

KORAPI_CONTEXT* UtilEnterContext(KOR_HANDLE handle) {
  KORAPI_CONTEXT* found = nullptr;
  {
    std::lock_guard<std::mutex> lock(tableMutex);
    for (uint32_t i = 0; i < used; ++i)
      if (entries[i].handle == handle && visible(entries[i])) found = entries[i].context;
    if (found == nullptr) return nullptr;
    found->callsInFlight.fetch_add(1);
  }
  noteHoldOfThisThread(found);
  return found;
}

void UtilHoldContext(KORAPI_CONTEXT* context) {
  context->callsInFlight.fetch_add(1);
  noteHoldOfThisThread(context);
}

void UtilLeaveContext(KORAPI_CONTEXT* context) {
  for (auto it = framesOfThisThread.rbegin(); it != framesOfThisThread.rend(); ++it) {
    if (*it == context) {
      framesOfThisThread.erase(std::next(it).base());
      break;
    }
  }
  bool last;
  {
    // The count falls under the waiters' mutex, so a close cannot miss the wake-up; once it has
    // fallen, nothing of the context is touched unless this was the last hold of a context the
    // close has handed over.
    std::lock_guard<std::mutex> lock(inFlightMutex);
    last = context->callsInFlight.fetch_sub(1) == 1 && context->disposed;
  }
  inFlightEnded.notify_all();
  if (last) delete context;
}

uint32_t UtilParkHolds(KORAPI_CONTEXT* context) {
  const uint32_t n = holdsOfThisThread(context);
  if (n == 0) return 0;
  {
    std::lock_guard<std::mutex> lock(inFlightMutex);
    context->parkedHolds.fetch_add(n);
  }
  inFlightEnded.notify_all();
  return n;
}

void UtilUnparkHolds(KORAPI_CONTEXT* context, uint32_t parked) {
  if (parked == 0) return;
  std::lock_guard<std::mutex> lock(inFlightMutex);
  context->parkedHolds.fetch_sub(parked);
}

void UtilWaitForCallsInFlight(KORAPI_CONTEXT* context) {
  const uint32_t own = holdsOfThisThread(context);
  context->closing = 1;
  std::unique_lock<std::mutex> lock(inFlightMutex);
  while (!inFlightEnded.wait_for(lock, std::chrono::milliseconds(50), [&] {
    return context->callsInFlight.load() <= own + context->parkedHolds.load();
  })) {
    // Frames waiting for a task's end sleep on their wake-ups: wake them to see the mark.
    CTaskCallbackManager_WakeWaiters(context);
  }
}

void UtilDisposeContext(KORAPI_CONTEXT* context) {
  bool now;
  {
    std::lock_guard<std::mutex> lock(inFlightMutex);
    context->disposed = true;
    now = context->callsInFlight.load() == 0;
  }
  if (now) delete context;
}

void UtilDeleteHandle(KOR_HANDLE handle) {
  std::lock_guard<std::mutex> lock(tableMutex);
  for (uint32_t i = 0; i < used; ++i) {
    if (entries[i].handle == handle) {
      removeAt(i);
      return;
    }
  }
}

KORAPI_CONTEXT* UtilGetContextFromHandleForClose(KOR_HANDLE handle) {
  std::lock_guard<std::mutex> lock(tableMutex);
  for (uint32_t i = 0; i < used; ++i) {
    if (entries[i].handle == handle && visible(entries[i])) {
      KORAPI_CONTEXT* context = entries[i].context;
      removeAt(i);
      return context;
    }
  }
  return nullptr;
}

void UtilInvalidServerCache(KOR_HANDLE handle) {
  std::lock_guard<std::mutex> lock(tableMutex);
  for (uint32_t i = 0; i < used; ++i) {
    if (entries[i].handle == handle && visible(entries[i]) && entries[i].context->containerCache != nullptr) {
      korPutU32(entries[i].context->containerCache, 0, 0);
      return;
    }
  }
}

int UtilFreeHandleResources() {
  std::lock_guard<std::mutex> lock(tableMutex);
  std::free(entries);
  entries = nullptr;
  used = capacity = 0;
  nextHandle = kKorFirstHandle;
  return 1;
}

uint32_t UtilHandleCount() {
  std::lock_guard<std::mutex> lock(tableMutex);
  return used;
}

uint32_t UtilHandleCapacity() {
  std::lock_guard<std::mutex> lock(tableMutex);
  return capacity;
}

int UtilTimeStampAdapter(KOR_HANDLE handle) {
  std::lock_guard<std::mutex> lock(tableMutex);
  for (uint32_t i = 0; i < used; ++i) {
    if (entries[i].handle == handle && visible(entries[i])) {
      entries[i].context->lastPingTime = pingClock.load()();
      return 1;
    }
  }
  return KOR_STS_INVALID_HANDLE;
}

int UtilGetServerRegHandle(KOR_HANDLE handle, uint32_t* registration) {
  std::lock_guard<std::mutex> lock(tableMutex);
  for (uint32_t i = 0; i < used; ++i) {
    if (entries[i].handle == handle && visible(entries[i])) {
      if (registration != nullptr) *registration = entries[i].context->serviceRegistration;
      return 1;
    }
  }
  if (registration != nullptr) *registration = 0;
  return KOR_STS_INVALID_HANDLE;
}

KOR_STATUS UtilCopyGeneralInfo(KOR_HANDLE handle, KOR_GENERAL_INFO* out, KOR_HANDLE* partner) {
  if (partner != nullptr) *partner = 0;
  std::lock_guard<std::mutex> lock(tableMutex);
  for (uint32_t i = 0; i < used; ++i) {
    if (entries[i].handle != handle || !visible(entries[i])) continue;
    const KORAPI_CONTEXT& c = *entries[i].context;
    if (out != nullptr) *out = c.generalInfo;
    if (partner != nullptr) *partner = c.partnerHandle != 0 ? c.partnerHandle : (c.adapterCount >= 2 ? c.adapterTable[1].handle : 0);
    return KOR_STATUS_SUCCESS;
  }
  return KOR_STS_INVALID_HANDLE;
}

int32_t UtilCheckClientPings() {
  KOR_HANDLE expired = 0;
  int32_t registration = -1;
  {
    std::lock_guard<std::mutex> lock(tableMutex);
    const int32_t now = pingClock.load()();
    for (uint32_t i = 0; i < used; ++i) {
      const KORAPI_CONTEXT* context = entries[i].context;
      if (entries[i].published && context->serviceClient != 0 &&
          context->lastPingTime + kKorPingTimeoutSeconds < now) {
        expired = entries[i].handle;
        registration = static_cast<int32_t>(context->serviceRegistration);
        break;
      }
    }
  }
  if (expired == 0) return -1;
  closeAdapter.load()(expired);
  return registration;
}

void UtilSetPingClock(int32_t (*now)()) { pingClock.store(now != nullptr ? now : systemSeconds); }
void UtilSetCloseAdapter(KOR_STATUS (*close)(KOR_HANDLE)) {
  closeAdapter.store(close != nullptr ? close : defaultCloseAdapter.load());
}
void UtilInstallCloseAdapter(KOR_STATUS (*close)(KOR_HANDLE)) {
  defaultCloseAdapter.store(close != nullptr ? close : freeContextClose);
  closeAdapter.store(defaultCloseAdapter.load());
}

// ---- Revision table -----------------------------------------------------------------------

namespace {
struct RevCompareRow {
  uint32_t x, y, minimumX, minimumY;
};
constexpr RevCompareRow RevCompareTable[] = {
    {1, 4, 2120, 2120}, {2, 4, 2120, 2120}, {2, 5, 257, 257},   {2, 6, 257, 257},
    {2, 7, 257, 257},   {4, 5, 2120, 2120}, {4, 6, 2120, 2120}, {4, 7, 2120, 2120},
    {4, 3, 2120, 2120}, {5, 6, 100, 100},   {5, 7, 257, 257},   {6, 7, 257, 257},
    {6, 8, 100, 100},   {4, 3, 2120, 2120}, {4, 9, 2120, 2120}, {3, 9, 2120, 2120},
};
constexpr uint32_t RevCompareTableLength = sizeof RevCompareTable / sizeof RevCompareTable[0];
static_assert(RevCompareTableLength == 16, "sixteen rows");
}  // namespace

int check_value(uint32_t componentA, uint32_t componentB, uint32_t revision) {
  if (revision > kKorApiBuild) return 1;
  for (uint32_t i = 0; i < RevCompareTableLength; ++i) {
    const RevCompareRow& row = RevCompareTable[i];
    if (row.x == componentA && row.y == componentB) return revision >= row.minimumX ? 1 : 0;
    if (row.y == componentA && row.x == componentB) return revision >= row.minimumY ? 1 : 0;
  }
  return 0;
}

int check_value2(uint32_t componentA, uint32_t componentB, uint32_t revision) {
  return check_value(componentA, componentB, revision);
}

// ---- Adapter-table lookups and service routines -------------------------------------------

namespace {
// Runs `use` on the handle's context under the table lock (these routines read a few words).
template <typename Use>
KOR_STATUS withContext(KOR_HANDLE handle, Use&& use) {
  std::lock_guard<std::mutex> lock(tableMutex);
  for (uint32_t i = 0; i < used; ++i)
    if (entries[i].handle == handle && visible(entries[i])) return use(*entries[i].context);
  return KOR_STS_INVALID_HANDLE;
}
}  // namespace

extern "C" {

KOR_STATUS KorGetHandleFromSerial(KOR_HANDLE handle, uint32_t serial, KOR_HANDLE* out) {
  if (out != nullptr) *out = 0;
  return withContext(handle, [&](KORAPI_CONTEXT& c) {
    for (uint32_t i = 0; i < c.adapterCount && i < 16; ++i) {
      if (c.adapterTable[i].serialNumber == serial) {
        if (out != nullptr) *out = c.adapterTable[i].handle;
        return KOR_STATUS_SUCCESS;
      }
    }
    return KOR_STS_NOT_FOUND;
  });
}

KOR_STATUS KorGetIndexFromSerial(KOR_HANDLE handle, uint32_t serial, uint32_t* index) {
  if (index != nullptr) *index = 0;
  return withContext(handle, [&](KORAPI_CONTEXT& c) {
    for (uint32_t i = 0; i < c.adapterCount && i < 16; ++i) {
      if (c.adapterTable[i].serialNumber == serial) {
        if (index != nullptr) *index = i;
        return KOR_STATUS_SUCCESS;
      }
    }
    return KOR_STS_NOT_FOUND;
  });
}

KOR_STATUS KorGetHandleFromIndex(KOR_HANDLE handle, uint32_t index, KOR_HANDLE* out) {
  return withContext(handle, [&](KORAPI_CONTEXT& c) {
    if (index < c.adapterCount && index < 16) {
      if (out != nullptr) *out = c.adapterTable[index].handle;
      return KOR_STATUS_SUCCESS;
    }
    if (out != nullptr) *out = 0;
    return KOR_STS_NOT_FOUND;
  });
}

KOR_STATUS KorGetSerialNumFromIndex(KOR_HANDLE handle, uint32_t index, uint32_t* serial) {
  return withContext(handle, [&](KORAPI_CONTEXT& c) {
    if (index < c.adapterCount && index < 16) {
      if (serial != nullptr) *serial = c.adapterTable[index].serialNumber;
      return KOR_STATUS_SUCCESS;
    }
    if (serial != nullptr) *serial = 0;
    return KOR_STS_NOT_FOUND;
  });
}

KOR_STATUS KorGetClusteredAdapters(KOR_HANDLE handle, uint32_t* count, uint32_t* serials,
                                   uint32_t sizeInBytes) {
  return withContext(handle, [&](KORAPI_CONTEXT& c) {
    const uint32_t n = c.adapterCount < 16 ? c.adapterCount : 16;
    if (sizeInBytes < 4 * n || (n > 0 && serials == nullptr)) return KOR_STS_BUFFER_TOO_SMALL;
    for (uint32_t i = 0; i < n; ++i) serials[i] = c.adapterTable[i].serialNumber;
    if (count != nullptr) *count = n;
    return KOR_STATUS_SUCCESS;
  });
}

uint32_t KorGetSerialFromDSOwner(uint32_t owner) { return owner; }

// No status here: an unknown handle gives 0.
uint32_t KorGetScsiMethod(KOR_HANDLE handle) {
  uint32_t method = 0;
  withContext(handle, [&](KORAPI_CONTEXT& c) {
    method = c.scsiMethod;
    return KOR_STATUS_SUCCESS;
  });
  return method;
}

// The record holds two strings of 259 wide characters: the host name at 0, the adapter name
// at 1036 (copied from the general information's host and adapter fields).
void KorGetNodeInfo(KOR_HANDLE handle, void* record) {
  if (record == nullptr) return;
  unsigned char* out = static_cast<unsigned char*>(record);
  const wchar_t empty = 0;
  std::memcpy(out, &empty, sizeof empty);
  std::memcpy(out + 1036, &empty, sizeof empty);
  withContext(handle, [&](KORAPI_CONTEXT& c) {
    std::memcpy(out, c.generalInfo.bytes + 208, 52 * sizeof(wchar_t));
    std::memcpy(out + 1036, c.generalInfo.bytes + 416, 16 * sizeof(wchar_t));
    std::memset(out + 51 * sizeof(wchar_t), 0, sizeof(wchar_t));
    std::memset(out + 1036 + 15 * sizeof(wchar_t), 0, sizeof(wchar_t));
    return KOR_STATUS_SUCCESS;
  });
}

KOR_STATUS KorSetServiceContext(KOR_HANDLE handle, uint32_t clientId, uint32_t value1, uint32_t value2,
                                uint32_t registration, uint32_t clientContext) {
  return withContext(handle, [&](KORAPI_CONTEXT& c) {
    c.serviceClientId = clientId;
    c.serviceClient = 1;
    c.serviceClientContext = clientContext;
    korPutU32(c.generalInfo.bytes, 488, value1);
    korPutU32(c.generalInfo.bytes, 492, value2);
    c.lastPingTime = pingClock.load()();
    c.serviceRegistration = registration;
    return KOR_STATUS_SUCCESS;
  });
}

void KorSetServiceApi(void) { runningAsService.store(1); }
uint32_t KorIsRunningAsServer(void) { return runningAsService.load(); }
void KorSetClusterForAll(void) { clusterForAll.store(1); }
void KorInitCreateThread(int x) {
  if (faos_GrantThreadOwnership(x) == 1) notThreadOwner.store(1);
}

}  // extern "C"

// ---- Entry frame --------------------------------------------------------------------------

namespace {

std::mutex entryTraceMutex;  // one line at a time

void appendEntryTraceLine(const char* name, const char* text) {
  const std::string path = faos_FixedPath("/tmp/korapi.txt");
  // Only an existing regular file is appended to; a link planted at the name is not followed.
  // Asked first: mostly there is no file, and then no line need be made.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return;
  struct stat status;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    struct timeval now;
    faos_TimeOfDay(&now);
    struct tm utc;
    const time_t seconds = now.tv_sec;
    gmtime_r(&seconds, &utc);
    char line[600];
    const int n = std::snprintf(line, sizeof line, "%02d:%02d:%02d.%03d %s %s\n", utc.tm_hour, utc.tm_min,
                                utc.tm_sec, static_cast<int>(now.tv_usec / 1000), name, text);
    if (n > 0) {
      const size_t length = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
      std::lock_guard<std::mutex> lock(entryTraceMutex);
      if (::write(fd, line, length) < 0) {
        // A trace line that cannot be written is dropped.
      }
    }
  }
  ::close(fd);
}

// Also run by the entry trace's destructor: a line that cannot be made (no memory for its
// path) is dropped rather than thrown out of it.
void appendEntryTrace(const char* name, const char* text) noexcept {
  try {
    appendEntryTraceLine(name, text);
  } catch (...) {
  }
}

constexpr int kMaxNesting = 16;
thread_local KORAPI_CONTEXT* enteredUnguarded[kMaxNesting];
thread_local int enteredUnguardedCount = 0;

bool enteredByThisThread(const KORAPI_CONTEXT* context) {
  for (int i = 0; i < enteredUnguardedCount; ++i)
    if (enteredUnguarded[i] == context) return true;
  return false;
}

}  // namespace

KorApiEntryExit::KorApiEntryExit(const char* name) { entry(name); }

KorApiEntryExit::~KorApiEntryExit() {
  if (active_) appendEntryTrace(name_, "Out");
}

void KorApiEntryExit::entry(const char* name) {
  std::snprintf(name_, sizeof name_, "%s", name != nullptr ? name : "");
  active_ = true;
  appendEntryTrace(name_, "In");
}

void KorApiEntryExit::logToFile(const char* text) { appendEntryTrace(name_, text != nullptr ? text : ""); }

CMutexObject::CMutexObject(KORAPI_CONTEXT* context, bool take) : context_(context), take_(take) {
  if (take_ && context_->apiMutex != nullptr) {
    if (faos_IsMutexOwner(context_->apiMutex)) return;  // nested on this thread
    // The holder may be closing the connection (from a callback): waiting on would hold the
    // close up, and the connection is gone for this call anyway.
    if (!faos_WaitForAndGetMutexUnless(context_->apiMutex, context_->closing)) throw KOR_STS_INVALID_HANDLE;
  } else {
    take_ = false;
    if (enteredByThisThread(context_) || enteredUnguardedCount == kMaxNesting) return;
    enteredUnguarded[enteredUnguardedCount++] = context_;
  }
  outermost_ = true;
  context_->inApi.store(1, std::memory_order_release);
}

// The scratch buffer is freed while the guard is still held, so that it cannot be another
// call's buffer by then.
CMutexObject::~CMutexObject() {
  if (!outermost_) return;
  // Under the API mutex every writer of the buffer is excluded already, so an empty buffer
  // needs no further lock; unguarded frames always take the scratch mutex.
  if (!take_ || context_->scratchBuffer != nullptr) {
    faos_WaitForAndGetMutex(context_->scratchMutex);
    std::free(context_->scratchBuffer);
    context_->scratchBuffer = nullptr;
    faos_ReleaseMutex(context_->scratchMutex);
  }
  context_->inApi.store(0, std::memory_order_release);
  if (take_) {
    faos_ReleaseMutex(context_->apiMutex);
  } else {
    --enteredUnguardedCount;
  }
}

namespace {
bool isReadable(uint32_t access) {
  return access <= KOR_ACC_UTILITY || access == KOR_TUV_CLUSTER_MANAGER ||
         access == KOR_TUV_LL_CLUSTER_MANAGER;
}
bool isWritable(uint32_t access) {
  return access == KOR_ACC_READ_WRITE || access == KOR_ACC_LL_READ_WRITE || access == KOR_ACC_UTILITY;
}
bool mayPassRaw(uint32_t access) {
  return isWritable(access) || access == KOR_ACC_LL_READ_ONLY || access == KOR_TUV_CLUSTER_MANAGER ||
         access == KOR_TUV_LL_CLUSTER_MANAGER;
}
}  // namespace

KOR_STATUS korFrameChecks(KORAPI_CONTEXT* context, KorFrameKind kind, bool* pausedAfterGuard) {
  const uint32_t access = context->access;
  const bool clusterManager = access == KOR_TUV_CLUSTER_MANAGER || access == KOR_TUV_LL_CLUSTER_MANAGER;
  bool pausedBefore = false;
  *pausedAfterGuard = false;
  switch (kind) {
    case KOR_FRAME_READ_ONLY:
      if (!isReadable(access)) return KOR_STS_ACCESS_NOT_READABLE;
      pausedBefore = true;
      break;
    case KOR_FRAME_READ_ONLY_PAUSE_OK:
      if (!isReadable(access)) return KOR_STS_ACCESS_NOT_READABLE;
      break;
    case KOR_FRAME_READ_WRITE:
      if (!isWritable(access)) return KOR_STS_NOT_OPENED_READ_WRITE;
      *pausedAfterGuard = true;
      break;
    case KOR_FRAME_READ_WRITE_PAUSE_OK:
      if (!isWritable(access)) return KOR_STS_NOT_OPENED_READ_WRITE;
      break;
    case KOR_FRAME_CLUSTER_ACCESS:
      if (!clusterManager && !isWritable(access)) return KOR_STS_NOT_OPENED_READ_WRITE;
      break;
    case KOR_FRAME_RAW_COMMAND:
      if (!mayPassRaw(access)) return KOR_STS_ACCESS_NO_RAW_COMMANDS;
      pausedBefore = true;
      break;
  }
  if (pausedBefore && context->paused.load() != 0) return KOR_STS_ADAPTER_PAUSED;
  if (!clusterManager && context->adapterCount >= 2 && context->hbrBusy.load() != 0) return KOR_STS_HBR_BUSY;
  return KOR_STATUS_SUCCESS;
}

bool korFrameTakesMutex(const KORAPI_CONTEXT* context) {
  return context->connectionKind != 1 && context->access != KOR_ACC_LL_READ_ONLY &&
         context->access != KOR_ACC_UTILITY;
}

KOR_STATUS korStatusOfCurrentException() {
  try {
    throw;
  } catch (KOR_STATUS status) {
    return status;
  } catch (...) {
    // Resource failures (allocation, thread or lock creation) all report as out of memory.
    return KOR_STS_OUT_OF_MEMORY;
  }
}
