// Mutexes, semaphores and threads of the OS layer.
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "apps/korapi/faos.h"
#include "apps/korapi/faos_seam.h"

namespace {

// The calling thread as the owner word stores it; 0 (never a thread's id) means "free".
uint64_t currentThreadToken() {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(reinterpret_cast<void*>(pthread_self())));
}

[[noreturn]] void throwStatus(KOR_STATUS status, uint64_t, const char* what) {
  faux_Trace(KOR_DBG_THROW, 1, "-- %s: throw %d\n", what, static_cast<int>(status));
  throw status;
}

}  // namespace

struct CMutexHandle {
  std::mutex mutex;  // non-recursive; recursion is owner + count
  std::string name;
  std::atomic<uint32_t> locked{0};
  uint32_t count = 0;  // touched by the owner only
  std::atomic<uint64_t> owner{0};
};

struct CSemaHandle {
  std::mutex mutex;
  uint32_t count = 0;
};

struct CThreadHandle {
  pthread_t thread;
};

KOR_MUTEX faos_CreateMutex(const char* name) {
  std::unique_ptr<CMutexHandle> mutex(new (std::nothrow) CMutexHandle);
  if (mutex == nullptr) throwStatus(KOR_STS_UX_MUTEX_CREATE, KOR_DBG_MUTEX, "faos_CreateMutex");
  if (name != nullptr) mutex->name = name;  // a name that cannot be copied leaves no mutex
  return mutex.release();
}

namespace {
const std::atomic<uint32_t> neverGiveUp{0};
}  // namespace

void faos_WaitForAndGetMutex(KOR_MUTEX mutex) { faos_WaitForAndGetMutexUnless(mutex, neverGiveUp); }

bool faos_WaitForAndGetMutexUnless(KOR_MUTEX mutex, const std::atomic<uint32_t>& giveUp) {
  const uint64_t self = currentThreadToken();
  if (mutex->owner.load(std::memory_order_acquire) == self) {
    ++mutex->count;
    return true;
  }
  uint32_t waited = 0;
  while (!mutex->mutex.try_lock()) {
    if (giveUp.load() != 0) return false;
    if (waited >= kKorMutexTimeoutMs) {
      faux_Trace(KOR_DBG_MUTEX, 1, "-- faos_WaitForAndGetMutex(%s): timed out\n", mutex->name.c_str());
      throwStatus(KOR_STS_UX_MUTEX_GET_LOCK, KOR_DBG_MUTEX, "faos_WaitForAndGetMutex");
    }
    faos_Sleep(kKorPollStepMs);
    waited += kKorPollStepMs;
  }
  mutex->locked.store(1, std::memory_order_relaxed);
  mutex->count = 1;
  mutex->owner.store(self, std::memory_order_release);
  return true;
}

int faos_ReleaseMutex(KOR_MUTEX mutex) {
  if (mutex->owner.load(std::memory_order_acquire) != currentThreadToken()) return 0;
  if (mutex->count > 1) {
    --mutex->count;
    return 1;
  }
  mutex->count = 0;
  mutex->locked.store(0, std::memory_order_relaxed);
  mutex->owner.store(0, std::memory_order_release);
  mutex->mutex.unlock();
  return 1;
}

void faos_DestroyMutex(KOR_MUTEX mutex) { delete mutex; }

bool faos_IsMutexOwner(KOR_MUTEX mutex) {
  return mutex != nullptr && mutex->owner.load(std::memory_order_acquire) == currentThreadToken();
}

uint32_t faos_MutexDepth(KOR_MUTEX mutex) { return faos_IsMutexOwner(mutex) ? mutex->count : 0; }

const char* faos_MutexName(KOR_MUTEX mutex) { return mutex != nullptr ? mutex->name.c_str() : ""; }

KOR_SEMAPHORE faos_CreateSemaphore() {
  CSemaHandle* semaphore = new (std::nothrow) CSemaHandle;
  if (semaphore == nullptr) throwStatus(KOR_STS_UX_SEMA_CREATE, KOR_DBG_SEMA, "faos_CreateSemaphore");
  return semaphore;
}

namespace {
bool tryTakeUnit(KOR_SEMAPHORE semaphore) {
  std::lock_guard<std::mutex> lock(semaphore->mutex);
  if (semaphore->count == 0) return false;
  --semaphore->count;
  return true;
}
}  // namespace

int faos_WaitForSemaphore(KOR_SEMAPHORE semaphore, uint32_t timeoutMs) {
  uint32_t waited = 0;
  for (;;) {
    if (tryTakeUnit(semaphore)) return 1;
    if (timeoutMs != kKorInfinite && waited >= timeoutMs) break;
    faos_Sleep(kKorPollStepMs);
    waited += kKorPollStepMs;
  }
  throwStatus(KOR_STS_UX_SEMA_WAIT, KOR_DBG_SEMA, "faos_WaitForSemaphore");
}

void faos_SetSemaphore(KOR_SEMAPHORE semaphore) {
  std::lock_guard<std::mutex> lock(semaphore->mutex);
  ++semaphore->count;
}

int faos_ResetSemaphore(KOR_SEMAPHORE semaphore) {
  faux_Trace(KOR_DBG_SEMA, 3, "-- faos_ResetSemaphore\n");
  std::lock_guard<std::mutex> lock(semaphore->mutex);
  semaphore->count = 0;
  return 1;
}

void faos_DestroySemaphore(KOR_SEMAPHORE semaphore) { delete semaphore; }

uint32_t faos_SemaphoreCount(KOR_SEMAPHORE semaphore) {
  std::lock_guard<std::mutex> lock(semaphore->mutex);
  return semaphore->count;
}

KOR_THREAD faos_CreateThread(void* (*start)(void*), void* argument) {
  CThreadHandle* handle = new (std::nothrow) CThreadHandle;
  if (handle == nullptr) throwStatus(KOR_STS_UX_THREAD_CREATE, KOR_DBG_THREAD, "faos_CreateThread");
  const int result = pthread_create(&handle->thread, nullptr, start, argument);
  if (result != 0) {
    delete handle;
    char text[128];
    faux_Trace(KOR_DBG_THREAD, 1, "-- faos_CreateThread, errno=%d:%s\n", result,
               faux_ErrorText(result, text, sizeof text));
    throwStatus(KOR_STS_UX_THREAD_CREATE, KOR_DBG_THREAD, "faos_CreateThread");
  }
  return handle;
}

void faos_JoinThread(KOR_THREAD thread) {
  if (thread == nullptr) return;
  pthread_join(thread->thread, nullptr);
  delete thread;
}

void faos_DetachThread(KOR_THREAD thread) {
  if (thread == nullptr) return;
  pthread_detach(thread->thread);
  delete thread;
}

pthread_t faos_ThreadId(KOR_THREAD thread) { return thread->thread; }

void faos_SwitchThread() { sched_yield(); }

void faos_Sleep(uint32_t milliseconds) { faos_Seam().sleepMs(milliseconds); }

int faos_GetLastError() { return errno; }
