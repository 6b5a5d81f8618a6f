// Cross-process adapter locks (a record lock on a small file per adapter) and the signal
// set-up a host program may ask for.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "apps/korapi/fa_messages.h"
#include "apps/korapi/faos.h"
#include "apps/korapi/faos_seam.h"

namespace {

std::atomic<int32_t> nGlobalLockCount{0};

int32_t nextLockId() {
  int32_t current = nGlobalLockCount.load();
  while (!nGlobalLockCount.compare_exchange_weak(current, current >= 9999 ? 0 : current + 1)) {
  }
  return current;
}

constexpr uint32_t kLockRetryLimitMs = 119999;

// Lock files are regular files of their own: never a link, never a device or fifo.
int openLockFile(const char* path) {
  const int fd = ::open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat status;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

}  // namespace

CLock::CLock(const char* name) : id(nextLockId()), fd(-1), next(nullptr) { buildPath(name); }

CLock::~CLock() {
  try {
    CloseLock();
  } catch (KOR_STATUS) {
    // The descriptor could not be closed; nothing more can be done for it here.
  }
}

void CLock::buildPath(const char* name) {
  std::snprintf(path, sizeof path, "%s/.%slock", faos_FixedPath("/tmp").c_str(), name != nullptr ? name : "");
}

int CLock::OpenLock(const char* name) {
  if (fd < 0) buildPath(name);
  uint32_t waited = 0;
  for (;;) {
    fd = openLockFile(path);
    if (fd < 0 && errno == ENOENT) {
      CreateLock();
      fd = openLockFile(path);
    }
    if (fd >= 0) break;
    if (waited > kLockRetryLimitMs) {
      const int err = errno;
      char text[128];
      faux_Trace(KOR_DBG_LOCK, 1, "-- OpenLock (%d:%s), errno=%d:%s\n", id, path, err,
                 faux_ErrorText(err, text, sizeof text));
      KorFormatLockOpenError(err);
      faux_Trace(KOR_DBG_THROW, 1, "-- OpenLock: throw KOR_STS_UX_LOCK_OPEN_FAILED\n");
      throw KOR_STS_UX_LOCK_OPEN_FAILED;
    }
    faos_Sleep(kKorPollStepMs);
    waited += kKorPollStepMs;
  }
  return 1;
}

// Made with 0644: a lock file anyone may write would let any user block every writer.
void CLock::CreateLock() {
  const int created = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
  if (created < 0) {
    if (errno == EEXIST) return;  // another process made it first
    const int err = errno;
    char text[128];
    faux_Trace(KOR_DBG_LOCK, 1, "-- CreateLock (%d:%s), open errno=%d:%s\n", id, path, err,
               faux_ErrorText(err, text, sizeof text));
    KorFormatLockCreateError(err);
    faux_Trace(KOR_DBG_THROW, 1, "-- CreateLock: throw KOR_STS_UX_LOCK_CREATE_FAILED\n");
    throw KOR_STS_UX_LOCK_CREATE_FAILED;
  }
  if (::fchmod(created, 0644) != 0 || ::pwrite(created, path, std::strlen(path), 0) < 0) {
    faux_Trace(KOR_DBG_LOCK, 2, "-- CreateLock (%d:%s): content not written\n", id, path);
  }
  ::close(created);
}

void CLock::CloseLock() {
  if (fd < 0) {
    faux_Trace(KOR_DBG_LOCK, 4, "-- CloseLock (%d:%s): already closed\n", id, path);
    return;
  }
  if (::close(fd) != 0) {
    KorFormatLockCloseError(errno);
    faux_Trace(KOR_DBG_THROW, 1, "-- CloseLock: throw KOR_STS_UX_LOCK_CLOSE_FAILED\n");
    throw KOR_STS_UX_LOCK_CLOSE_FAILED;
  }
  fd = -1;
}

KOR_ADAPTER_AVAIL_TYPE CLock::fcntlLock(int cmd, int type, bool* heldElsewhere) {
  if (heldElsewhere != nullptr) *heldElsewhere = false;
  if (fd < 0) return KOR_AVL_UNKNOWN;
  struct flock record;
  std::memset(&record, 0, sizeof record);
  record.l_type = static_cast<short>(type);
  record.l_whence = SEEK_SET;
  record.l_start = 0;
  record.l_len = 1;
  record.l_pid = 0;
  if (::fcntl(fd, cmd, &record) != 0) {
    // Both answers mean that another process holds the lock.
    if (errno == EAGAIN || errno == EACCES) {
      if (heldElsewhere != nullptr) *heldElsewhere = true;
      return KOR_AVL_READ_ONLY;
    }
    KorFormatLockFcntlError(errno);
    faux_Trace(KOR_DBG_THROW, 1, "-- fcntlLock: throw KOR_STS_UX_LOCK_FCNTL_FAILED\n");
    throw KOR_STS_UX_LOCK_FCNTL_FAILED;
  }
  return record.l_type == F_UNLCK ? KOR_AVL_READ_WRITE : KOR_AVL_READ_ONLY;
}

KOR_ADAPTER_AVAIL_TYPE CLock::QuerryLock(const char* name) {
  if (fd >= 0) return fcntlLock(F_GETLK, F_WRLCK);
  OpenLock(name);
  KOR_ADAPTER_AVAIL_TYPE answer;
  try {
    answer = fcntlLock(F_GETLK, F_WRLCK);
  } catch (...) {
    CloseLock();
    throw;
  }
  CloseLock();
  return answer;
}

// A set that another process beat (it took the lock after the query) answers as a placed one
// does: only a set that went through holds the lock, and a refused one keeps nothing open.
bool CLock::TakeLock(const char* name) {
  if (QuerryLock(name) != KOR_AVL_READ_WRITE) return false;
  OpenLock(name);
  bool heldElsewhere = false;
  KOR_ADAPTER_AVAIL_TYPE answer;
  try {
    answer = fcntlLock(F_SETLK, F_WRLCK, &heldElsewhere);
  } catch (...) {
    CloseLock();
    throw;
  }
  if (!heldElsewhere && answer == KOR_AVL_READ_ONLY) return true;
  CloseLock();
  return false;
}

bool CLock::ReleaseLock() {
  const bool released = fcntlLock(F_SETLK, F_UNLCK) == KOR_AVL_READ_WRITE;
  CloseLock();
  return released;
}

namespace {
std::mutex lockListMutex;  // the list is shared by every thread that opens or closes
}

CAdapterLockHandler& CAdapterLockHandler::instance() {
  static CAdapterLockHandler handler;
  return handler;
}

CLock* CAdapterLockHandler::findAdapterInList(const CLock& lock, CLock** previous) {
  CLock* before = nullptr;
  for (CLock* entry = head; entry != nullptr; before = entry, entry = entry->next) {
    if (std::strcmp(entry->path, lock.path) == 0) {
      if (previous != nullptr) *previous = before;
      return entry;
    }
  }
  return nullptr;
}

CLock* CAdapterLockHandler::delAdapter(const CLock& lock) {
  CLock* previous = nullptr;
  CLock* entry = findAdapterInList(lock, &previous);
  if (entry == nullptr) return nullptr;
  if (previous == nullptr)
    head = entry->next;
  else
    previous->next = entry->next;
  entry->next = nullptr;
  return entry;
}

namespace {
// Only a read-write connection holds the adapter, and exclusively.
bool needsLock(uint32_t access) { return access == 1; }
}  // namespace

// The probe opens and closes a descriptor of its own, which would drop a lock this process held
// on the file: it runs only when the process holds none, and under the list lock, so that no
// connection takes one meanwhile.
KOR_ADAPTER_AVAIL_TYPE CAdapterLockHandler::QuerryAdapter(const char* name) {
  CLock probe(name);
  std::lock_guard<std::mutex> lock(lockListMutex);
  if (findAdapterInList(probe, nullptr) != nullptr) return KOR_AVL_READ_WRITE;
  return probe.QuerryLock(name);
}

int CAdapterLockHandler::TakeAdapter(const char* name, uint32_t access) {
  if (!needsLock(access)) return 1;
  std::lock_guard<std::mutex> lock(lockListMutex);
  std::unique_ptr<CLock> candidate(new CLock(name));
  if (CLock* held = findAdapterInList(*candidate, nullptr)) {
    ++held->holders;
    return 1;
  }
  if (!candidate->TakeLock(name)) return 0;
  candidate->holders = 1;
  CLock** tail = &head;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = candidate.release();
  return 1;
}

// The last holder closes the descriptor under the list lock: a connection taking the lock anew
// opens its descriptor only after this close, which could otherwise drop the new lock.
void CAdapterLockHandler::ReleaseAdapter(const char* name, uint32_t access) {
  if (!needsLock(access)) return;
  CLock probe(name);
  std::lock_guard<std::mutex> lock(lockListMutex);
  CLock* entry = findAdapterInList(probe, nullptr);
  if (entry == nullptr) return;
  if (entry->holders > 1) {
    --entry->holders;
    return;
  }
  std::unique_ptr<CLock> owned(delAdapter(probe));
  owned->CloseLock();
}

bool CAdapterLockHandler::holds(const char* name) {
  CLock probe(name);
  std::lock_guard<std::mutex> lock(lockListMutex);
  return findAdapterInList(probe, nullptr) != nullptr;
}

// ---- Signals ------------------------------------------------------------------------------

namespace {

std::atomic<void (*)(void)> cleanUpCallback{nullptr};
std::atomic<void (*)(void)> resizeCallback{nullptr};

void faux_catchKillAifThread() {}  // the signal's work is to interrupt a blocking call
void faux_catchResetWindow() {
  if (void (*callback)(void) = resizeCallback.load()) callback();
}
void faux_cleanUpCurses() {
  if (void (*callback)(void) = cleanUpCallback.load()) callback();
}

enum SignalMode { kDefault = 0, kNoChange = 1, kGeneral = 2 };
const char* const kModeNames[] = {"DEFAULT", "NO_CHANGE", "GENERAL"};

struct SignalRow {
  int32_t number;
  const char* name;
  void (*action)();
  SignalMode mode;
};

const SignalRow faux_clsSignals[] = {
    {1, "SIGHUP", faux_catchKillAifThread, kGeneral},
    {28, "SIGWINCH", faux_catchResetWindow, kGeneral},
    {2, "SIGINT", faux_cleanUpCurses, kDefault},
    {6, "SIGABRT", faux_cleanUpCurses, kDefault},
    {7, "SIGBUS", faux_cleanUpCurses, kDefault},
    {8, "SIGFPE", faux_cleanUpCurses, kDefault},
    {11, "SIGSEGV", faux_cleanUpCurses, kDefault},
    {15, "SIGTERM", faux_cleanUpCurses, kDefault},
    {16, "SIGSTKFLT", faux_cleanUpCurses, kDefault},
    {24, "SIGXCPU", nullptr, kNoChange},
    {25, "SIGXFSZ", nullptr, kNoChange},
    {30, "SIGPWR", faux_cleanUpCurses, kDefault},
    {0, nullptr, nullptr, kDefault},
};

const SignalRow* rowOf(int sig) {
  for (const SignalRow* row = faux_clsSignals; row->number != 0; ++row)
    if (row->number == sig) return row;
  return nullptr;
}

// Without SA_RESTART, so that SIGHUP really interrupts the event thread's blocking call.
void install(int sig, void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  ::sigaction(sig, &action, nullptr);
}

}  // namespace

// Runs in the interrupted thread: it writes no trace (the trace takes a lock that thread may
// hold) and only runs the row's action and mode.
void faux_generalHandler(int sig) {
  const SignalRow* row = rowOf(sig);
  if (row == nullptr) return;
  if (row->action != nullptr) row->action();
  switch (row->mode) {
    case kDefault:
      install(sig, SIG_DFL);
      ::kill(::getpid(), sig);
      break;
    case kGeneral:
      install(sig, faux_generalHandler);
      break;
    case kNoChange:
      break;
  }
}

const char* faux_mbSignalName(int sig) {
  const SignalRow* row = rowOf(sig);
  return row != nullptr ? row->name : nullptr;
}

// A signal the table does not handle. Nothing installs it as a handler, so it may trace.
void faux_catchLeftOverSignal(int sig) {
  const char* name = faux_mbSignalName(sig);
  faux_Trace(KOR_DBG_SIGNAL, 3, "<> faux_catchLeftOverSignal: received signal[%d:%s]\n", sig,
             name != nullptr ? name : "unknown");
  faux_cleanUpCurses();
}

int faux_killAifThread(pthread_t thread) {
  faux_Trace(KOR_DBG_SIGNAL, 3, "-- faux_killAifThread[%d:%s]\n", 1, "SIGHUP");
  return pthread_kill(thread, SIGHUP);
}

void faux_InitSignal() {
  for (const SignalRow* row = faux_clsSignals; row->number != 0; ++row) {
    faux_Trace(KOR_DBG_SIGNAL, 3, "-- faux_InitSignal[%2d:%8.8s:%8.8s:0x%08lx]\n", row->number, row->name,
               kModeNames[row->mode], static_cast<unsigned long>(reinterpret_cast<uintptr_t>(row->action)));
    install(row->number, faux_generalHandler);
  }
}

extern "C" {

void KorUxInitSignal(void (*cleanUp)(void), void (*resizeWindow)(void)) {
  faux_Trace(KOR_DBG_SIGNAL, 3, "-> KorUxInitSignal\n");
  cleanUpCallback.store(cleanUp);
  resizeCallback.store(resizeWindow);
  faux_InitSignal();
  faux_Trace(KOR_DBG_SIGNAL, 3, "<- KorUxInitSignal\n");
}

void KorUxInitWindowResizeSignal(void) {
  faux_Trace(KOR_DBG_SIGNAL, 3, "-- KorUxInitWindowResizeSignal[%d:%s]: FAUX_SIG_RESIZE_WINDOW\n", 28,
             "SIGWINCH");
  install(28, faux_generalHandler);
}

}  // extern "C"
