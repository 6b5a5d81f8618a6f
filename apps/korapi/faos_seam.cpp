#include "apps/korapi/faos_seam.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "apps/korapi/fa_fib.h"
#include "apps/korapi/fa_scsi_driver.h"

namespace {

int realOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int realClose(int fd) { return ::close(fd); }

// The one record that names a buffer (GET_NEXT_ADAPTER_FIB, 12 bytes) has room for a 32-bit
// address only: the driver of this platform is 32-bit, so an address that does not fit is refused.
constexpr uint32_t kGetNextAdapterFib = 0x420D4;
// Puts a buffer's address into a driver record's 32-bit field; fails where it cannot hold it.
bool putAddress(void* arg, size_t offset, void* buffer) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(buffer);
  if (address > UINT32_MAX) {
    errno = EOVERFLOW;
    return false;
  }
  const uint32_t field = static_cast<uint32_t>(address);
  std::memcpy(static_cast<unsigned char*>(arg) + offset, &field, sizeof field);
  return true;
}

int realIoctl(int fd, uint32_t request, void* arg, void* buffer) {
  if (request == kGetNextAdapterFib && buffer != nullptr && !putAddress(arg, 8, buffer)) return -1;
  if (request == KORCTL_SENDFIB && buffer != nullptr && !putAddress(arg, kFibBufferAddressOffset, buffer)) return -1;
  // A raw SCSI request with data names its data buffer in the block (the 64-byte form).
  if (request == KORCTL_SEND_RAW_SRB && buffer != nullptr) {
    uint32_t blockLength = 0;
    std::memcpy(&blockLength, static_cast<unsigned char*>(arg) + offsetof(KOR_RAW_SRB, srbLength), sizeof blockLength);
    if (blockLength == kSrbLengthData && !putAddress(arg, offsetof(KOR_RAW_SRB, dataBufferAddress), buffer)) return -1;
  }
  return ::ioctl(fd, static_cast<unsigned long>(request), arg);
}

int realMknod(const char* path, mode_t mode, dev_t device) { return ::mknod(path, mode, device); }
int realUnlink(const char* path) { return ::unlink(path); }
int realLstat(const char* path, struct stat* status) { return ::lstat(path, status); }
int realStat(const char* path, struct stat* status) { return ::stat(path, status); }

long realReadText(const char* path, char* text, size_t size) {
  if (size == 0) {
    errno = EINVAL;
    return -1;
  }
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t used = 0;
  while (used + 1 < size) {
    const ssize_t n = ::read(fd, text + used, size - 1 - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  text[used] = 0;
  ::close(fd);
  return static_cast<long>(used);
}

void realSleepMs(uint32_t milliseconds) { ::poll(nullptr, 0, static_cast<int>(milliseconds)); }

long realWriteText(const char* path, const char* text, size_t size) {
  // Never creates the file, nor follows a link planted in its place.
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  ssize_t n;
  do {
    n = ::write(fd, text, size);
  } while (n < 0 && errno == EINTR);
  const int writeErr = errno;
  const int closed = ::close(fd);
  if (n < 0) {
    errno = writeErr;
    return -1;
  }
  if (closed != 0 && errno != EINTR) return -1;
  return static_cast<long>(n);
}

void realSyncFileSystems() { ::sync(); }

void realTimeOfDay(struct timeval* now) { gettimeofday(now, nullptr); }

long realRead(int fd, void* buffer, size_t size) { return static_cast<long>(::read(fd, buffer, size)); }
int realFstat(int fd, struct stat* status) { return ::fstat(fd, status); }
int realUname(struct utsname* name) { return ::uname(name); }

const KorOsSeam kRealSeam = {realOpen,     realClose,     realIoctl,           realMknod,    realUnlink,
                             realLstat,    realStat,      realReadText,        realSleepMs,  realWriteText,
                             realSyncFileSystems, realTimeOfDay, realRead,    realFstat,    realUname};

std::atomic<const KorOsSeam*> installed{&kRealSeam};

std::mutex rootMutex;
std::string root;  // guarded by rootMutex

}  // namespace

const KorOsSeam& faos_Seam() { return *installed.load(std::memory_order_acquire); }
const KorOsSeam& faos_RealSeam() { return kRealSeam; }
void faos_SetSeam(const KorOsSeam* seam) {
  installed.store(seam != nullptr ? seam : &kRealSeam, std::memory_order_release);
}

void faos_TimeOfDay(struct timeval* now) { faos_Seam().timeOfDay(now); }

void faos_SetRoot(const char* newRoot) {
  std::lock_guard<std::mutex> lock(rootMutex);
  root = newRoot != nullptr ? newRoot : "";
  while (!root.empty() && root.back() == '/') root.pop_back();
}

std::string faos_Root() {
  std::lock_guard<std::mutex> lock(rootMutex);
  return root;
}

std::string faos_FixedPath(const char* absolute) { return faos_Root() + absolute; }

std::string faos_CallerPath(const char* name) {
  const std::string rootPath = faos_Root();
  if (rootPath.empty()) return name;
  return rootPath + (name[0] == '/' ? "" : "/") + name;
}

bool faos_WriteAll(int fd, const void* data, size_t size) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}
