// The leveled, module-filtered debug trace file of the controller API.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "apps/korapi/fa_messages.h"
#include "apps/korapi/faos.h"
#include "apps/korapi/faos_seam.h"

namespace {

// Filters trace messages by level and module and appends them, one line at a time, to a file that
// must already exist. Callers enter through faux_Trace or KorUxDbgFilePrintf; both ask wanted,
// then vtrace builds the text and writeLine adds the prefix, opens the file, writes and closes it.
// The filter is read from two atomics without a lock, while the name and the file work share
// traceMutex. That mutex is not recursive, so nothing may trace while holding it. The C functions
// set level, mask and name, and can probe or empty the file.
constexpr size_t kNameSize = 260;
constexpr uint64_t kAdapterGroup = KOR_DBG_AIF | KOR_DBG_DRIVER | KOR_DBG_FIB | KOR_DBG_IOCTL | KOR_DBG_SNMP;
constexpr uint64_t kInfraGroup =
    KOR_DBG_LOCK | KOR_DBG_MUTEX | KOR_DBG_SEMA | KOR_DBG_SIGNAL | KOR_DBG_THREAD;
constexpr uint64_t kOtherGroup = KOR_DBG_LATER | KOR_DBG_MISC | KOR_DBG_MISSED | KOR_DBG_TERM | KOR_DBG_TEXT;
// Joined to whichever group is switched on, so DEBUG and THROW lines appear with any of them.
constexpr uint64_t kAllGroups = KOR_DBG_DEBUG | KOR_DBG_THROW;

// Zero means off, since wanted accepts levels from 1 up. Both this and the mask must be set before
// a line is written.
std::atomic<int> traceLevel{0};
std::atomic<uint64_t> moduleMask{0};

// One mutex for the name and for every line, so lines never tear and the name never changes
// under a writer.
std::mutex traceMutex;
char fileName[kNameSize];  // "" = the default under the current root
char nameOut[4096];        // what KorUxDbgFileGetName hands out
int fileOpenCount = 0;     // lines being written

// The name in force (under traceMutex).
void currentName(char* out, size_t size) {
  // An empty fileName selects the default, whose path is worked out anew on each call instead of
  // being stored.
  if (fileName[0] != 0) {
    std::snprintf(out, size, "%s", fileName);
  } else {
    std::snprintf(out, size, "%s", faos_FixedPath("/tmp/dbg.api").c_str());
  }
}

// The trace file is written only when it exists already and is a regular file: no creation,
// no following of a symbolic link planted at the name.
int openExisting(const char* name, int extra) {
  const int fd = ::open(name, O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | extra);
  if (fd < 0) return -1;
  struct stat status;
  // The check is made on the open descriptor, not on the name, so the file examined is the very
  // one that gets written.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    // Set after the close, which could change errno itself. A file of the wrong type leaves no
    // error from fstat, so callers need this value to report.
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// With trace level 2, lines of level 1 and 2 pass and 3 is dropped. One bit shared with the mask
// is enough.
bool wanted(uint64_t module, int level) {
  return level >= 1 && traceLevel.load(std::memory_order_relaxed) >= level &&
         (moduleMask.load(std::memory_order_relaxed) & module) != 0;
}

void writeLine(uint64_t module, const char* text) {
  char line[1200];
  // The module name is padded or cut to five characters: "AIF" gets two spaces, "DRIVER" becomes
  // "DRIVE".
  const int n = std::snprintf(line, sizeof line, "%5d %2d %-5.5s %s", static_cast<int>(getpid()),
                              static_cast<int>(syscall(SYS_gettid)), fauxDbgFileModuleName(module), text);
  if (n <= 0) return;
  // snprintf returns the length the full text would have had, so it is limited to what the array
  // really holds before it is used as a write length.
  const size_t length = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
  std::lock_guard<std::mutex> lock(traceMutex);
  char name[4096];
  currentName(name, sizeof name);
  // Opening per line means a file created or removed while the program runs takes effect with the
  // next line. O_APPEND keeps writes at the end even after the file was emptied.
  const int fd = openExisting(name, O_APPEND);
  if (fd < 0) return;
  ++fileOpenCount;
  faos_WriteAll(fd, line, length);
  ::close(fd);
  --fileOpenCount;
}

void vtrace(uint64_t module, int level, const char* format, va_list args) {
  if (!wanted(module, level)) return;
  char text[1024] = {};
  // For these two modules the format is ignored and exactly two const char* arguments are taken,
  // source and routine. "a.cpp" and "open" give "-- a.cpp: open() is missing" for MISSED.
  if (module == KOR_DBG_MISSED || module == KOR_DBG_LATER) {
    const char* source = va_arg(args, const char*);
    const char* routine = va_arg(args, const char*);
    std::snprintf(text, sizeof text,
                  module == KOR_DBG_MISSED ? "-- %s: %s() is missing\n" : "-- %s: %s() is put off\n",
                  source != nullptr ? source : "", routine != nullptr ? routine : "");
  } else {
    std::vsnprintf(text, sizeof text, format, args);
  }
  writeLine(module, text);
}

void copyCased(char* out, size_t size, const char* in, int (*change)(int)) {
  size_t i = 0;
  // Leaves room for the terminator, so size must be at least 1. The unsigned char cast is
  // required, as the ctype functions are undefined for negative values.
  for (; i + 1 < size && in[i] != 0; ++i)
    out[i] = static_cast<char>(change(static_cast<unsigned char>(in[i])));
  out[i] = 0;
}

// Widens before shifting, because shifting a 32-bit value by 32 is undefined. Low 1 and high 2
// give 0x200000001.
uint64_t joinHalves(uint32_t low, uint32_t high) { return (static_cast<uint64_t>(high) << 32) | low; }

}  // namespace

namespace {
// strerror_r returns an int in its POSIX form and a char* in its GNU form. Overloading picks the
// right reader at compile time, and the other one stays unused.
[[maybe_unused]] const char* pickErrorText(int result, const char* buffer) {
  return result == 0 ? buffer : "";
}
[[maybe_unused]] const char* pickErrorText(const char* result, const char*) {
  return result != nullptr ? result : "";
}
}  // namespace

// Use the returned pointer and not the buffer: the GNU form may return a fixed text and leave the
// buffer empty.
const char* faux_ErrorText(int err, char* buffer, size_t size) {
  if (err == 0 || size == 0) return "";
  buffer[0] = 0;
  return pickErrorText(strerror_r(err, buffer, size), buffer);
}

const char* fauxDbgFileModuleName(uint64_t module) {
  switch (module) {
    case KOR_DBG_DEBUG:
      return "DEBUG";
    case KOR_DBG_THROW:
      return "THROW";
    case KOR_DBG_AIF:
      return "AIF";
    case KOR_DBG_DRIVER:
      return "DRIVER";
    case KOR_DBG_FIB:
      return "FIB";
    case KOR_DBG_IOCTL:
      return "IOCTL";
    case KOR_DBG_SNMP:
      return "SNMP";
    case KOR_DBG_LOCK:
      return "LOCK";
    case KOR_DBG_MUTEX:
      return "MUTEX";
    case KOR_DBG_SEMA:
      return "SEMA";
    case KOR_DBG_SIGNAL:
      return "SIGNAL";
    case KOR_DBG_THREAD:
      return "THREAD";
    case KOR_DBG_LATER:
      return "LATER";
    case KOR_DBG_MISC:
      return "MISC";
    case KOR_DBG_MISSED:
      return "MISSED";
    case KOR_DBG_TERM:
      return "TERM";
    case KOR_DBG_TEXT:
      return "TEXT";
    // Matches single modules only; a value with several bits set ends here.
    default:
      return "????";
  }
}

void faux_Trace(uint64_t module, int level, const char* format, ...) {
  if (!wanted(module, level)) return;
  va_list args;
  va_start(args, format);
  vtrace(module, level, format, args);
  va_end(args);
}

bool faux_TraceEnabled(uint64_t module, int level) { return wanted(module, level); }

void fauxDbgFileReset() {
  // Level and mask go to zero before the name, so new lines are already refused when the name
  // falls back to the default.
  traceLevel.store(0);
  moduleMask.store(0);
  std::lock_guard<std::mutex> lock(traceMutex);
  fileName[0] = 0;
}

void UtilPrintDebugFormatted(const char*, ...) {}

extern "C" {

void KorUxDbgFileSetLevel(int level) { traceLevel.store(level); }
int KorUxDbgFileGetLevel(void) { return traceLevel.load(); }
void KorUxDbgFileSetModule(uint32_t low, uint32_t high) { moduleMask.fetch_or(joinHalves(low, high)); }
void KorUxDbgFileClrModule(uint32_t low, uint32_t high) { moduleMask.fetch_and(~joinHalves(low, high)); }
// True when any of the given bits is on, not only when all are.
int KorUxDbgFileTstModule(uint32_t low, uint32_t high) {
  return (moduleMask.load() & joinHalves(low, high)) != 0 ? 1 : 0;
}
// The group setters add to the mask and switch nothing off; that takes KorUxDbgFileClrModule.
void KorUxDbgFileSetAdapter(void) { moduleMask.fetch_or(kAdapterGroup | kAllGroups); }
void KorUxDbgFileSetInfra(void) { moduleMask.fetch_or(kInfraGroup | kAllGroups); }
void KorUxDbgFileSetOther(void) { moduleMask.fetch_or(kOtherGroup | kAllGroups); }
void KorUxDbgFileSetAll(void) { moduleMask.fetch_or(kAdapterGroup | kInfraGroup | kOtherGroup | kAllGroups); }

// The caller's text is copied (lower-cased), never changed in place; a name that does not fit
// the 260 characters is refused and the old name kept.
void KorUxDbgFileSetName(const char* name) {
  // The longest accepted name has 259 characters, as the terminator needs the last byte. An empty
  // name is accepted and brings back the default.
  if (name == nullptr || std::strlen(name) >= kNameSize) return;
  std::lock_guard<std::mutex> lock(traceMutex);
  copyCased(fileName, sizeof fileName, name, ::tolower);
}

const char* KorUxDbgFileGetName(void) {
  std::lock_guard<std::mutex> lock(traceMutex);
  currentName(nameOut, sizeof nameOut);
  // The buffer is shared by all callers and rewritten by the next call, so copy the text if it is
  // needed longer.
  return nameOut;
}

int KorUxParseCmdLineArg(const char* argument) {
  if (argument == nullptr) return 0;
  char upper[kNameSize + 3];
  // Upper-casing makes the options case-blind. The file name is later taken from the original
  // argument.
  copyCased(upper, sizeof upper, argument, ::toupper);
  if (std::strncmp(upper, "-L", 2) == 0) {
    const char* digits = upper + 2;
    if (*digits == 0) return 0;
    int level = 0;
    for (; *digits != 0; ++digits) {
      if (*digits < '0' || *digits > '9') return 0;
      level = level * 10 + (*digits - '0');
      // Leaving at once also keeps the number from overflowing: "-L12" stops at 12. "-L0" is valid
      // and turns tracing off.
      if (level > 5) return 0;
    }
    KorUxDbgFileSetLevel(level);
    return 1;
  }
  if (std::strncmp(upper, "-F", 2) == 0 && std::strlen(argument) >= 3) {
    // KorUxDbgFileSetName refuses a long name silently, so the length is tested here to report the
    // failure.
    if (std::strlen(argument + 2) >= kNameSize) return 0;
    KorUxDbgFileSetName(argument + 2);
    return 1;
  }
  if (std::strncmp(upper, "-M", 2) == 0) {
    const char* group = upper + 2;
    if (std::strcmp(group, "ALL") == 0)
      KorUxDbgFileSetAll();
    else if (std::strcmp(group, "ADAPTER") == 0)
      KorUxDbgFileSetAdapter();
    else if (std::strcmp(group, "INFRA") == 0)
      KorUxDbgFileSetInfra();
    else if (std::strcmp(group, "OTHER") == 0)
      KorUxDbgFileSetOther();
    else
      return 0;
    return 1;
  }
  return 0;
}

// Gives 1 when the file can be opened, 6 when tracing is off, and the status code when opening
// fails.
int KorUxDbgFileInUse(void) {
  if (traceLevel.load() <= 0) return 6;
  int err = 0;
  {
    std::lock_guard<std::mutex> lock(traceMutex);
    if (fileOpenCount > 0) return 6;
    char name[4096];
    currentName(name, sizeof name);
    const int fd = openExisting(name, O_APPEND);
    if (fd >= 0) {
      ::close(fd);
      return 1;
    }
    err = errno;
  }
  char text[128];
  // Runs after the block has released the mutex, since writeLine takes the same one and would
  // deadlock.
  faux_Trace(KOR_DBG_TERM, 4, "-- KorUxDbgFileInUse, errno=%d:%s\n", err,
             faux_ErrorText(err, text, sizeof text));
  KorFormatDebugFileError(err);
  return KOR_STS_UX_DEBUG_FILE_OPEN;
}

// Empties the file in place (ftruncate on the opened file, never "w" on a name).
int KorUxDbgFileOpenEmptyClose(void) {
  const int inUse = KorUxDbgFileInUse();
  // With tracing off this returns 6 and the file keeps its content.
  if (inUse != 1) return inUse;
  int err = 0;
  {
    std::lock_guard<std::mutex> lock(traceMutex);
    char name[4096];
    currentName(name, sizeof name);
    const int fd = openExisting(name, 0);
    if (fd >= 0) {
      const int truncated = ::ftruncate(fd, 0);
      // Saved before the close can change errno.
      err = truncated == 0 ? 0 : errno;
      ::close(fd);
      if (truncated == 0) {
        // Marks success with a value that errno does not take; the trace and the return wait until
        // the mutex is free.
        err = -1;
      }
    } else {
      err = errno;
    }
  }
  if (err == -1) {
    faux_Trace(KOR_DBG_TEXT, 2, "<- KorUxDbgFileOpenEmptyClose\n");
    return 1;
  }
  char text[128];
  faux_Trace(KOR_DBG_TERM, 4, "-- KorUxDbgFileOpenEmptyClose, errno=%d:%s\n", err,
             faux_ErrorText(err, text, sizeof text));
  return KOR_STS_UX_DEBUG_FILE_OPEN;
}

void KorUxDbgFilePrintf(uint32_t moduleLow, uint32_t moduleHigh, int level, const char* format, ...) {
  const uint64_t module = joinHalves(moduleLow, moduleHigh);
  // Tested before the variable arguments are touched, so a filtered call stays cheap.
  if (!wanted(module, level) || format == nullptr) return;
  va_list args;
  va_start(args, format);
  vtrace(module, level, format, args);
  va_end(args);
}

}  // extern "C"
