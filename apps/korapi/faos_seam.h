#pragma once

// The one door between the OS layer and the platform: the driver's device nodes, the kernel's
// /proc texts and the fixed directories. Only faos_/faux_ code calls it. By default every
// operation is the real POSIX call on the real path; the simulated controller installs its
// own table (and a scratch root) from tests, and nothing above the OS layer can tell.

#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/utsname.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct KorOsSeam {
  // Device nodes. `open` takes the full (already rooted) path.
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  // One driver request. `buffer` is the address that a record carries for requests whose
  // 32-bit record field names the caller's buffer (GET_NEXT_ADAPTER_FIB, the FIB of the
  // disk-set list); null otherwise.
  int (*ioctl)(int fd, uint32_t request, void* arg, void* buffer);
  int (*mknod)(const char* path, mode_t mode, dev_t device);
  int (*unlink)(const char* path);
  int (*lstat)(const char* path, struct stat* status);
  int (*stat)(const char* path, struct stat* status);
  // Reads a small kernel text (/proc/devices ...) whole into `text` (NUL-terminated, cut to
  // `size`); returns the bytes read or -1 with errno.
  long (*readText)(const char* path, char* text, size_t size);
  // The waits of the OS layer (mutex and semaphore polls, lock retries, event polls).
  void (*sleepMs)(uint32_t milliseconds);
  // Writes a command to a kernel control file that must exist (/proc/scsi/scsi) in one write,
  // as the kernel takes one command per write; returns the bytes taken (fewer: a short write)
  // or -1 with errno (the open, the write or the close failed).
  long (*writeText)(const char* path, const char* text, size_t size);
  // Flushes the host's file systems.
  void (*syncFileSystems)();
  // The wall clock the OS layer reads (times of day, time stamps, silence timeouts).
  void (*timeOfDay)(struct timeval* now);
  // A host device file opened with `open`: at most `size` bytes into `buffer` (the bytes read,
  // 0 at its end, -1 with errno), and what kind of file it is.
  long (*read)(int fd, void* buffer, size_t size);
  int (*fstat)(int fd, struct stat* status);
  // The system's own name and release (uname(2)).
  int (*uname)(struct utsname* name);
};

// The table in force (never null) and the real one.
const KorOsSeam& faos_Seam();
const KorOsSeam& faos_RealSeam();
// Installs `seam` (null: the real table again). Not to be called while API calls run.
void faos_SetSeam(const KorOsSeam* seam);

// The seam's wall clock.
void faos_TimeOfDay(struct timeval* now);

// The directory the fixed paths hang from: "" means the real "/"; tests use a scratch one.
void faos_SetRoot(const char* root);
std::string faos_Root();
// `absolute` ("/dev", "/tmp/dbg.api" ...) under the root.
std::string faos_FixedPath(const char* absolute);
// A caller's file name (absolute or relative) under the root.
std::string faos_CallerPath(const char* name);

// Writes all of `data`, resuming after interruptions and partial writes; false when the file
// takes no more.
bool faos_WriteAll(int fd, const void* data, size_t size);
