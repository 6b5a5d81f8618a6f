// The host's side of containers on Linux: the driver's disk query and delete-disk requests, a
// container's host SCSI address and device file, the SCSI midlayer's control file, and the
// exposure operations the container layer calls around creating, deleting and changing them.
#include "apps/korapi/faos_disks.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "apps/korapi/fa_messages.h"
#include "apps/korapi/faos.h"
#include "apps/korapi/faos_seam.h"
#include "apps/korapi/faux_ascii.h"

// The remote forms (this platform has none).
extern "C" KOR_STATUS KorPrepareCtrForRemovalREM(...);
// Declared variadic, so the compiler checks no argument of a call: the argument lists in the
// exposure operations below must be kept right by hand.
extern "C" KOR_STATUS KorExposeCtrToOsREM(...);
extern "C" KOR_STATUS KorPrepareCtrForChangeREM(...);
extern "C" KOR_STATUS KorCtrChangeCompleteREM(...);
extern "C" KOR_STATUS KorCtrIsSystemBootDeviceREM(...);
extern "C" KOR_STATUS KorCtrRemovalCompleteREM(...);

namespace {

constexpr char kScsiControlFile[] = "/proc/scsi/scsi";
// A byte offset into the general information. Each character takes a four-byte word there, so the
// 16 characters fill bytes 416 to 479.
constexpr size_t kGeneralInfoAdapterName = 416;  // 16 wide characters
constexpr size_t kAdapterNameChars = 16;

const char* trueFalse(uint32_t value) { return value != 0 ? "TRUE" : "FALSE"; }
const char* yesNo(uint32_t value) { return value != 0 ? "YES" : "NO"; }

// A context without a channel gives -1 as the descriptor, so the driver request is handed a bad
// descriptor instead of a null pointer being followed.
int channelFd(const KORAPI_CONTEXT* context) {
  return context->osChannel != nullptr ? context->osChannel->fd : -1;
}

// Signed fields travel as their unsigned bit pattern: -1 is stored as 4294967295 and getS32 turns
// it back into -1.
void putS32(void* record, size_t offset, int32_t value) { korPutU32(record, offset, static_cast<uint32_t>(value)); }
int32_t getS32(const void* record, size_t offset) { return static_cast<int32_t>(korGetU32(record, offset)); }

// A refused driver request: the trace, message 1195 filled with `shortName`, and 479 (its
// throw traced where `traceThrow`).
[[noreturn]] void requestFailed(const char* routine, const char* request, const char* shortName, int err,
                                bool traceThrow) {
  // `err` arrives as a parameter because the caller reads errno right after the request; the trace
  // and message calls here could change errno before it is used.
  char text[128];
  faux_Trace(KOR_DBG_IOCTL, 1, "-- %s, Failed ioctl:%s, errno=%d:%s\n", routine, request, err,
             faux_ErrorText(err, text, sizeof text));
  KorFormatDriverError(shortName, err);
  if (traceThrow) faux_Trace(KOR_DBG_THROW, 1, "-- %s: throw KOR_STS_UX_IOCTL_FAILED\n", routine);
  throw KOR_STS_UX_IOCTL_FAILED;
}

// The driver's answer to the disk query of one container.
struct HostDisk {
  int32_t bus;
  int32_t target;
  int32_t lun;
  // This flag and the three other unsigned fields count as set when nonzero. faos_CtrGetUsage
  // ranks them, since several can be set at once.
  uint32_t valid;
  uint32_t locked;
  uint32_t deleted;
  // Kept raw, with -1 intact, because changeHostView tests it for a negative value before it
  // writes a command.
  int32_t instance;  // as the driver gave it
  // One byte longer than the driver's field, so a name of all 10 characters still gets a
  // terminator.
  char name[kQueryDiskNameSize + 1];
  uint32_t unmapped;
};

// Sends one record that carries the question and receives the answer in place. A refused request
// throws 479 and returns nothing; a granted one is unpacked into a HostDisk, whose flags and
// address the callers must still check, since a container without a host disk is also a valid
// answer.
HostDisk queryDisk(KORAPI_CONTEXT* context, uint32_t container, const char* routine) {
  unsigned char record[kQueryDiskSize] = {};
  korPutU32(record, kQueryDiskContainer, container);
  // The address fields and the instance start at -1, not at the zero of the cleared record. Zero
  // is a real bus, target or LUN, so a field the driver leaves alone must read as no address.
  putS32(record, kQueryDiskBus, -1);
  putS32(record, kQueryDiskTarget, -1);
  putS32(record, kQueryDiskLun, -1);
  putS32(record, kQueryDiskInstance, -1);
  // Cleared first, so that a failure which sets no errno is not reported with one left over from
  // an earlier call.
  errno = 0;
  if (faos_Seam().ioctl(channelFd(context), KORCTL_QUERY_DISK, record, nullptr) != 0)
    requestFailed(routine, "KORCTL_QUERY_DISK", "QUERY_DISK", errno, false);
  HostDisk disk;
  disk.bus = getS32(record, kQueryDiskBus);
  disk.target = getS32(record, kQueryDiskTarget);
  disk.lun = getS32(record, kQueryDiskLun);
  disk.valid = korGetU32(record, kQueryDiskValid);
  disk.locked = korGetU32(record, kQueryDiskLocked);
  disk.deleted = korGetU32(record, kQueryDiskDeleted);
  disk.instance = getS32(record, kQueryDiskInstance);
  // The driver need not terminate a name that fills the field.
  std::memcpy(disk.name, record + kQueryDiskName, kQueryDiskNameSize);
  // The field covers record bytes 32 to 41, and the terminator goes to index 10 of the 11-byte
  // copy.
  disk.name[kQueryDiskNameSize] = 0;
  disk.unmapped = korGetU32(record, kQueryDiskUnmapped);
  fauxPrint_UnixQueryDisk(KOR_DBG_DRIVER, 3, routine, static_cast<int>(container), disk.instance, disk.bus,
                          disk.target, disk.lun, static_cast<int>(disk.valid), static_cast<int>(disk.locked),
                          static_cast<int>(disk.deleted));
  return disk;
}

// The narrow adapter name the open kept in the general information.
void adapterName(const KORAPI_CONTEXT* context, char* name, size_t size) {
  // One element longer than the 16 characters and zeroed.
  wchar_t wide[kAdapterNameChars + 1] = {};
  for (size_t i = 0; i < kAdapterNameChars; ++i)
    wide[i] = static_cast<wchar_t>(korGetU32(context->generalInfo.bytes, kGeneralInfoAdapterName + 4 * i));
  // Forces the end of the string at index 15, so at most 15 characters count even when the stored
  // field has no terminator.
  wide[kAdapterNameChars - 1] = 0;
  faux_mbAdapterNameFromWide(wide, name, size);
}

// Holds the instance twice: `disk.instance` tells whether there is a host at all, `instance` is
// the number to show and to put into a command.
struct HostAddress {
  HostDisk disk;
  int instance;  // the driver's, -1 made 99
};

// The address query traces (and fails) under its own name, whoever asks.
HostAddress hostAddress(KORAPI_CONTEXT* context, uint32_t container) {
  HostAddress address;
  address.disk = queryDisk(context, container, "faux_CtrGetInstanceBusTargetLunAndDiskDeviceName");
  // The adapter name serves only the trace lines of faux_getAdapterInstance; the instance it
  // answers does not depend on it.
  char name[18];
  adapterName(context, name, sizeof name);
  address.instance = faux_getAdapterInstance(name, address.disk.instance);
  faux_Trace(KOR_DBG_DRIVER, 3,
             "<- faux_CtrGetInstanceBusTargetLunAndDiskDeviceName: (CTR=%d) (INSTANCE=%d) (BUS=%d)  (TARGET=%d) "
             "(LUN=%d) (DISKDEVICENAME=%s)\n",
             static_cast<int>(container), address.instance, address.disk.bus, address.disk.target,
             address.disk.lun, address.disk.name);
  return address;
}

// Turns an unknown handle into a thrown KOR_STS_INVALID_HANDLE, so callers can use the result
// without a null check.
KORAPI_CONTEXT* contextOf(KOR_HANDLE handle, const char* routine) {
  KORAPI_CONTEXT* context = UtilGetContextFromHandle(handle);
  if (context == nullptr) {
    faux_Trace(KOR_DBG_THROW, 1, "-- %s: throw KOR_STS_INVALID_HANDLE\n", routine);
    throw KOR_STS_INVALID_HANDLE;
  }
  return context;
}

// Tells the host's SCSI layer to add or remove the container's disk. Without a context, the
// handle's is looked up once the entry is traced.
void changeHostView(KORAPI_CONTEXT* context, KOR_HANDLE handle, uint32_t container, bool add) {
  // Only the trace name and the command word differ between adding and removing; the address
  // query, the checks and the failure path are shared.
  const char* routine = add ? "faux_ExposeCtrToOs" : "faux_UnExposeCtrToOs";
  faux_Trace(KOR_DBG_DRIVER, 3, "-> %s: (CTR:%d), Linux\n", routine, static_cast<int>(container));
  // The handle forms pass on whatever their hold found, so an unknown handle arrives as null and
  // is looked up again here, which throws. The context forms pass handle 0, as they are expected
  // to bring a context.
  if (context == nullptr) context = contextOf(handle, routine);
  // A number above 23 is no failure: the routine traces its entry and exit and returns without
  // asking the driver.
  if (container <= kKorHighestExposedContainer) {
    // Tested below is the raw `disk.instance`, because `address.instance` has already turned -1
    // into 99 and would pass as a real host number.
    const HostAddress address = hostAddress(context, container);
    // Only a real SCSI address goes to the kernel; without one the host has no disk to add or
    // remove (a host instance of 99 would name another controller's disks).
    if (address.disk.instance < 0 || address.disk.target < 0 || address.disk.lun < 0) {
      faux_Trace(KOR_DBG_DRIVER, 2, "-- %s: (CTR:%d) has no host address\n", routine, static_cast<int>(container));
    } else {
      // The driver shows its containers on channel 0 of its host.
      char command[256];
      // The numbers are host, channel, target and LUN, in that order. Adding instance 2, target 3,
      // LUN 0 gives "scsi add-single-device 2 0 3 0". The bus the driver reports is not used.
      std::snprintf(command, sizeof command, "scsi %s-single-device %d %d %d %d", add ? "add" : "remove",
                    address.instance, 0, static_cast<int>(address.disk.target), static_cast<int>(address.disk.lun));
      faux_Trace(KOR_DBG_DRIVER, 3, "-- %s: (cCommandBuf:%s)\n", routine, command);
      // The command buffer's size already counts its terminator, so one more byte is room for the
      // newline.
      char line[sizeof command + 1];
      const int length = std::snprintf(line, sizeof line, "%s\n", command);
      const std::string path = faos_FixedPath(kScsiControlFile);
      errno = 0;
      // The whole line must go in one write. A negative result is reported with its errno, or with
      // EIO when none was set, and a count other than the full length is EIO too, so a partly
      // taken command is never treated as done.
      const long taken = faos_Seam().writeText(path.c_str(), line, static_cast<size_t>(length));
      // The kernel refuses a command it cannot carry out in the write itself.
      const int err = taken < 0 ? (errno != 0 ? errno : EIO) : (taken != length ? EIO : 0);
      faux_Trace(KOR_DBG_DRIVER, 3, "-- %s: fopen(/proc/scsi/scsi, w): %s\n", routine, err == 0 ? "PASSED" : "FAILED");
      if (err != 0) {
        char text[128];
        faux_Trace(KOR_DBG_IOCTL, 1, "-- %s, Failed write:%s, errno=%d:%s\n", routine, kScsiControlFile, err,
                   faux_ErrorText(err, text, sizeof text));
        // The message names the command, while the trace above names the control file. Both must
        // be made before the throw, which carries only the status.
        KorFormatDriverError(add ? "add-single-device" : "remove-single-device", err);
        faux_Trace(KOR_DBG_THROW, 1, "-- %s: throw KOR_STS_UX_IOCTL_FAILED\n", routine);
        throw KOR_STS_UX_IOCTL_FAILED;
      }
    }
  }
  faux_Trace(KOR_DBG_DRIVER, 3, "<- %s: (CTR:%d), Linux\n", routine, static_cast<int>(container));
}

// The fixed-answer routines' lines: "put off" (LATER) or "missing" (MISSED).
void later(const char* source, const char* routine) { faux_Trace(KOR_DBG_LATER, 3, "%s%s", source, routine); }
void missed(const char* source, const char* routine) { faux_Trace(KOR_DBG_MISSED, 3, "%s%s", source, routine); }

}  // namespace

// ---- The OS layer -------------------------------------------------------------------------

uint32_t faos_CtrGetUsage(KORAPI_CONTEXT* context, uint32_t container) {
  // The caller's number is turned into a standard ID first. The range check and the query use that
  // ID, while the closing trace shows the number the caller gave.
  tag_KOR_CONTAINER id;
  CT_GetStandardID(context, &id, container);
  uint32_t usage = kKorUsageNone;
  // Numbers at or above the visible count keep kKorUsageNone without a driver request: with a
  // count of 4, only 0 to 3 are queried.
  if (id.containerNumber < korGetU32(context->generalInfo.bytes, kGeneralInfoVisibleContainers)) {
    const HostDisk disk = queryDisk(context, id.containerNumber, "faos_CtrGetUsage");
    // The first match wins, so the order matters. A disk both locked and deleted is reported as
    // open, which faos_PrepareCtrForRemoval relies on to refuse the removal; unmapped is
    // considered only for a disk that is valid.
    if (disk.locked != 0)
      usage = KOR_CU_UX_OPEN;
    else if (disk.deleted != 0)
      usage = kKorUsageUxDeleted;
    else if (disk.valid == 0)
      usage = kKorUsageUxUnknown;
    else if (disk.unmapped != 0)
      usage = kKorUsageUxUnmapped;
    else
      usage = kKorUsageUxValid;
  }
  faux_Trace(KOR_DBG_DRIVER, 3, "<- faos_CtrGetUsage: (CTR=%d), (U=%s)\n", static_cast<int>(container),
             fauxAscii_KOR_Usage(usage));
  return usage;
}

// Every output pointer must be valid, as none is checked. They are filled only after the query has
// succeeded, so a thrown status leaves the caller's variables as they were.
int faux_CtrGetInstanceBusTargetLunAndDiskDeviceName(KORAPI_CONTEXT* context, uint32_t container, int* instance,
                                                     int* bus, int* target, int* lun, char* deviceName) {
  const HostAddress address = hostAddress(context, container);
  *instance = address.instance;
  *bus = address.disk.bus;
  *target = address.disk.target;
  *lun = address.disk.lun;
  // Copies the full 11-byte field whatever the length of the name, so a buffer sized for the
  // visible text alone would be overrun.
  std::memcpy(deviceName, address.disk.name, sizeof address.disk.name);
  return 1;
}

int faux_getAdapterInstance(const char* adapterName, int instance) {
  const char* name = adapterName != nullptr ? adapterName : "";
  faux_Trace(KOR_DBG_MISC, 3, "-> faux_getAdapterInstance, (AD=%s), (Instance=%d)\n", name, instance);
  // Only -1 is replaced: -1 gives 99, while 0 stays 0.
  const int answer = instance == -1 ? kKorNoHostInstance : instance;
  faux_Trace(KOR_DBG_MISC, 3, "<- faux_getAdapterInstance, (AD=%s), (INST=%d)\n", name, answer);
  return answer;
}

// The path is built from the device name alone; the instance and SCSI address are accepted but not
// used. The buffer comes back in every case, so callers must test its text, not the pointer.
char* faux_ContainerSpecialFile(char* buffer, size_t size, int, int, int, int, const char* deviceName) {
  if (buffer == nullptr || size == 0) return buffer;
  buffer[0] = 0;
  if (deviceName == nullptr || deviceName[0] == 0) return buffer;
  // snprintf returns the length it needed without the terminator. "/dev/sda" needs 8, so a buffer
  // of 9 holds it, while with 8 the check below empties the result.
  const int n = std::snprintf(buffer, size, "%s/%s", "/dev", deviceName);
  // A name cut short would name another file: none then.
  if (n < 0 || static_cast<size_t>(n) >= size) buffer[0] = 0;
  return buffer;
}

// The adapter name is not used. Nothing here catches the status thrown by a refused query, so a
// caller must be ready for 479 as well as for an empty string.
char* faos_ContainerSpecialFile(KOR_HANDLE handle, const char*, char* buffer, size_t size, uint32_t container) {
  if (buffer == nullptr || size == 0) return buffer;
  // Emptied before the early returns and the query, so the caller finds "" even when the query
  // throws.
  buffer[0] = 0;
  if (container > kKorHighestExposedContainer) return buffer;
  // No frame, but the connection is held as a frame holds it: a close waits for the query.
  const KorContextHold hold(handle);
  KORAPI_CONTEXT* context = hold.context();
  if (context == nullptr) return buffer;
  int instance = 0, bus = 0, target = 0, lun = 0;
  char name[kQueryDiskNameSize + 1];
  faux_CtrGetInstanceBusTargetLunAndDiskDeviceName(context, container, &instance, &bus, &target, &lun, name);
  return faux_ContainerSpecialFile(buffer, size, instance, bus, target, lun, name);
}

// Opens the file, checks its kind, reads until `size` bytes, the end or an error, and closes it.
// Failures come back as -1 rather than as a thrown status.
long faos_ReadDeviceStart(const char* deviceFile, void* buffer, size_t size) {
  if (deviceFile == nullptr || deviceFile[0] == 0 || buffer == nullptr) return -1;
  const KorOsSeam& seam = faos_Seam();
  const std::string path = faos_CallerPath(deviceFile);
  const int fd = seam.open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  long result = -1;
  struct stat status;
  std::memset(&status, 0, sizeof status);
  // The kind is checked on the open descriptor, not on the path, so the file examined is the very
  // one that is read.
  if (seam.fstat(fd, &status) == 0 && S_ISBLK(status.st_mode)) {
    unsigned char* bytes = static_cast<unsigned char*>(buffer);
    size_t used = 0;
    bool failed = false;
    // A read may return less than asked for, so reading goes on from where it stopped. An
    // interrupted call is repeated, and a zero count marks the end of the device.
    while (used < size) {
      const long n = seam.read(fd, bytes + used, size - used);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed = true;
      if (n <= 0) break;
      // The cap keeps `used` from passing `size`; otherwise `size - used`, being unsigned, would
      // wrap to a huge count.
      used += std::min(static_cast<size_t>(n), size - used);
    }
    // An error after some data still gives that data: 512 bytes read and then a failure returns
    // 512, so a caller that needs all of it must compare the result with `size`.
    result = failed && used == 0 ? -1 : static_cast<long>(used);
  }
  seam.close(fd);
  return result;
}

// The handle forms hold the connection while they tell the host (a close waits for them).
void faux_ExposeCtrToOs(KOR_HANDLE handle, uint32_t container, uint32_t) {
  // The hold must outlive the call below, which uses its context. A null context is not refused
  // here: changeHostView traces the entry and then throws.
  const KorContextHold hold(handle);
  changeHostView(hold.context(), handle, container, true);
}

void faux_UnExposeCtrToOs(KOR_HANDLE handle, uint32_t container) {
  const KorContextHold hold(handle);
  changeHostView(hold.context(), handle, container, false);
}

// `data` only appears in the trace; it does not change what the host is told.
void faos_ExposeCtrToOs(KORAPI_CONTEXT* context, uint32_t container, uint32_t data) {
  faux_Trace(KOR_DBG_DRIVER, 3, "-> faos_ExposeCtrToOs: (CTR=%d), (DATA=%s)\n", static_cast<int>(container),
             trueFalse(data));
  changeHostView(context, 0, container, true);
}

void faos_UnExposeCtrToOs(KORAPI_CONTEXT* context, uint32_t container) {
  faux_Trace(KOR_DBG_DRIVER, 3, "-> faos_UnExposeCtrToOs: (CTR=%d)\n", static_cast<int>(container));
  changeHostView(context, 0, container, false);
}

// Checks that the host is not using the disk and makes the record for the completion step.
// `permanent` is only traced. Nothing is changed in the driver or the host yet, so a caller may
// give up after this step and has only the record to free.
FAOS_CTR_REMOVE_BASE* faos_PrepareCtrForRemoval(KORAPI_CONTEXT* context, uint32_t container, uint32_t permanent,
                                                uint32_t deleteRegardless) {
  const char* regardless = deleteRegardless != 0 ? "No Matter What" : "Maybe";
  faux_Trace(KOR_DBG_DRIVER, 3, "-> faos_PrepareCtrForRemoval: (CTR=%d), (PERM=%s), (DEL=%s)\n",
             static_cast<int>(container), trueFalse(permanent), regardless);
  // The null is not an error here, but KorPrepareCtrForRemoval reports it as
  // kKorStsNoRemovalRecord.
  if (context->simulatorKind == 1) return nullptr;
  // With `deleteRegardless` set, the usage is not asked for at all, so neither an open disk nor a
  // refused query can stop the removal.
  if (deleteRegardless == 0 && faos_CtrGetUsage(context, container) == KOR_CU_UX_OPEN) {
    faux_Trace(KOR_DBG_THROW, 1, "-- faos_PrepareCtrForRemoval: throw KOR_STS_UX_DISK_OPEN\n");
    throw kKorStsUxDiskOpen;
  }
  // Must stay malloc, because the caller releases the record with free().
  FAOS_CTR_REMOVE_BASE* record = static_cast<FAOS_CTR_REMOVE_BASE*>(std::malloc(sizeof(FAOS_CTR_REMOVE_BASE)));
  if (record == nullptr) throw KOR_STS_OUT_OF_MEMORY;
  record->container = container;
  record->deleteRegardless = deleteRegardless;
  faux_Trace(KOR_DBG_DRIVER, 3, "<- faos_PrepareCtrForRemoval: (CTR=%d), (PERM=%s), (DEL=%s)\n",
             static_cast<int>(container), trueFalse(permanent), regardless);
  return record;
}

// The driver is told first and the SCSI layer second. A refused delete request throws, and the
// SCSI layer is then left as it was. `failed` is only traced, and the record is neither read nor
// freed.
void faos_CtrRemovalComplete(KORAPI_CONTEXT* context, uint32_t container, uint32_t failed, FAOS_CTR_REMOVE_BASE*) {
  faux_Trace(KOR_DBG_DRIVER, 3, "-> faos_CtrRemovalComplete: (CTR=%d), (FAIL=%s)\n", static_cast<int>(container),
             yesNo(failed));
  if (context->simulatorKind == 1) return;
  // The host forgets the disk whether or not the removal itself went through.
  unsigned char record[kDeleteDiskSize] = {};
  // The first word is 0 and the container number follows at byte 4, unlike the disk query, where
  // the number comes first.
  korPutU32(record, 0, 0);
  korPutU32(record, 4, container);
  errno = 0;
  if (faos_Seam().ioctl(channelFd(context), KORCTL_DELETE_DISK, record, nullptr) != 0)
    requestFailed("faos_CtrRemovalComplete", "KORCTL_DELETE_DISK", "DELETE_DISK", errno, true);
  faux_Trace(KOR_DBG_DRIVER, 3, "-- faos_CtrRemovalComplete, Passed KORCTL_DELETE_DISK\n");
  // Asks the driver for the address again, now after the delete request. If the answer holds no
  // address, no command is written and the removal still counts as complete.
  changeHostView(context, 0, container, false);
  faux_Trace(KOR_DBG_DRIVER, 3, "<- faos_CtrRemovalComplete: (CTR=%d)\n", static_cast<int>(container));
}

// Null is the normal answer, and KorPrepareCtrForChange passes it on with success, unlike the
// removal, where a null record is a failure.
FAOS_CTR_CHANGE_BASE* faos_PrepareCtrForChange(KORAPI_CONTEXT*, uint32_t container) {
  faux_Trace(KOR_DBG_DRIVER, 3, "<> faos_PrepareCtrForChange: (CTR=%d))\n", static_cast<int>(container));
  return nullptr;
}

void faos_CtrChangeComplete(KORAPI_CONTEXT* context, uint32_t container, uint32_t failed, FAOS_CTR_CHANGE_BASE*) {
  faux_Trace(KOR_DBG_DRIVER, 3, "-> faos_CtrChangeComplete: (CTR=%d), (FAIL=%s)\n", static_cast<int>(container),
             yesNo(failed));
  // The disk is added whether or not the change failed. A refused query or command throws from
  // here, and the closing trace is then not written.
  faos_ExposeCtrToOs(context, container, 0);
  faux_Trace(KOR_DBG_DRIVER, 3, "<- faos_CtrChangeComplete: (CTR=%d), (FAIL=%s)\n", static_cast<int>(container),
             yesNo(failed));
}

// Sends the same add command as an exposure, without the faos_ExposeCtrToOs trace. The 1 says only
// that nothing was thrown: a container above 23 or without a host address gives it as well.
int faos_RestoreDriveLetters(KORAPI_CONTEXT* context, const tag_KOR_CONTAINER* container) {
  if (container == nullptr) throw KOR_STS_MISSING_ARGUMENT;
  changeHostView(context, 0, container->containerNumber, true);
  return 1;
}

void faos_TakeContainerSnapshot(KORAPI_CONTEXT* context, uint32_t kind, const void*, uint32_t container,
                                uint32_t secondContainer) {
  faux_Trace(KOR_DBG_DRIVER, 3, "-> faux_snapshot");
  try {
    // Other kinds are refused before any flush, so they leave the disks and the container
    // untouched.
    if (kind == 2 || kind == 3) {
      // What the host still holds in memory goes to the disk before the halves part.
      faos_Seam().syncFileSystems();
      // Both flushes must come before the split, since data written out later would not reach both
      // halves.
      faos_Seam().syncFileSystems();
      if (kind == 2) {
        faux_Trace(KOR_DBG_DRIVER, 3, "-- faux_snapshot: FA_SPLIT_PRIMARY");
        CT_Split(context, container, secondContainer);
      } else {
        faux_Trace(KOR_DBG_DRIVER, 3, "-- faux_snapshot: FA_SPLIT_SECONDARY");
        CT_SplitTwo(context, container, secondContainer);
      }
      faux_Trace(KOR_DBG_DRIVER, 3, "<- faux_snapshot");
      return;
    }
    faux_Trace(KOR_DBG_DRIVER, 3, "-- faux_snapshot: throw KOR_STS_NOT_SUPPORTED");
    throw KOR_STS_NOT_SUPPORTED_BY_ADAPTER;
  } catch (KOR_STATUS status) {
    // Traces the status and passes the same exception on, so the caller still sees what the split
    // or the refusal threw.
    faux_Trace(KOR_DBG_DRIVER, 3, "-- faux_snapshot: throw=%d", static_cast<int>(status));
    throw;
  }
}

// ---- Fixed answers ------------------------------------------------------------------------

int faos_DoesFileSystemNotTakeUpFullContainer(KORAPI_CONTEXT*, uint32_t, uint32_t) {
  later("faux_ctrexpand", "faos_DoesFileSystemNotTakeUpFullContainer");
  return 0;
}

// Gives -1 as the size and 0 through `out`, which may be null.
int64_t faos_GetMaxExtensionForFileSys(KORAPI_CONTEXT*, uint32_t, int* out) {
  later("faux_ctrexpand", "faos_GetMaxExtensionForFileSys");
  if (out != nullptr) *out = 0;
  return -1;
}

void faos_ExposeExtendedContainer(KORAPI_CONTEXT*, uint32_t) { later("faux_ctrexpand", "faos_ExposeExtendedContainer"); }

// Answers yes for every number without asking the driver; faos_CtrGetUsage is the routine that
// looks at the real state.
int faos_CtrValid(KORAPI_CONTEXT*, uint32_t container) {
  faux_Trace(KOR_DBG_DRIVER, 3, "-> faos_CtrValid: (CTR=%d)\n", static_cast<int>(container));
  faux_Trace(KOR_DBG_DRIVER, 3, "<- faos_CtrValid: (CTR=%d), (V=%s)\n", static_cast<int>(container), "TRUE");
  return 1;
}

int faos_CtrIsSystemBootDevice(KORAPI_CONTEXT*, uint32_t) {
  later("faux_ctrprep", "faos_CtrIsSystemBootDevice");
  return 0;
}

int faos_CtrIsSystemBootDevice(KORAPI_CONTEXT*, uint32_t, int) {
  missed("faux_ctrprep", "faos_CtrIsSystemBootDevice");
  return 0;
}

// Chosen by the argument's type alone: a wchar_t comes here and a uint32_t goes to the container
// form. A plain int converts equally well to both, so such a call is ambiguous and does not
// compile.
int faos_CtrIsSystemBootDevice(KORAPI_CONTEXT*, wchar_t) {
  later("faux_ctrprep", "faos_CtrIsSystemBootDevice");
  return 0;
}

int faos_CtrIsSystemDevice(KORAPI_CONTEXT*, uint32_t) {
  later("faux_ctrprep", "faos_CtrIsSystemDevice");
  return 0;
}

int faos_DrvLtrIsSystemDevice(KORAPI_CONTEXT*, wchar_t) {
  later("faux_ctrprep", "faos_DrvLtrIsSystemDevice");
  return 0;
}

int faos_DriveIsSystemBootDevice(KORAPI_CONTEXT*, const KOR_STORAGE_DEVICE*) { return 0; }
int faos_DriveIsSystemDevice(KORAPI_CONTEXT*, const KOR_STORAGE_DEVICE*) { return 0; }
void faos_updateDriveLetter(KORAPI_CONTEXT*, wchar_t) {}

void faos_PauseContainerIO(FAOS_PHYSICAL_DEVICE_HANDLES) { missed("faux_ctrprep", "faos_PauseContainerIO"); }
void faos_ResumeContainerIO(FAOS_PHYSICAL_DEVICE_HANDLES) { missed("faux_ctrprep", "faos_ResumeContainerIO"); }
void faos_FlushDataOnContainer(FAOS_PHYSICAL_DEVICE_HANDLES) { missed("faux_ctrprep", "faos_FlushDataOnContainer"); }
void faos_FreeHandleArray(KORAPI_CONTEXT*, FAOS_PHYSICAL_DEVICE_HANDLES, uint32_t) {
  missed("faux_ctrprep", "faos_FreeHandleArray");
}
void faos_FillHandleArray(KORAPI_CONTEXT*, uint32_t, FAOS_PHYSICAL_DEVICE_HANDLES* handles) {
  missed("faux_ctrprep", "faos_FillHandleArray");
  // The caller's handle array is set to null, so it does not keep an old or uninitialised pointer.
  if (handles != nullptr) *handles = nullptr;
}

// ---- Exposure operations ------------------------------------------------------------------

namespace {

// Where an exposure operation is carried out: passed to a remote form, answered with success
// without doing anything, or run by the OS layer here.
enum class Route { Remote, NoHostDriver, Host };

// A network connection to a host of another kind goes to the remote forms; a local simulator
// has no host driver to tell.
Route routeOf(KORAPI_CONTEXT* context) {
  // The remote test comes first, so a network connection to another kind of host never reaches the
  // simulator test. One whose host reports OS type 1 is not remote and goes on to the checks
  // below.
  if (context->connectionKind == 1 && korGetU32(context->generalInfo.bytes, kGeneralInfoOsType) != 1)
    return Route::Remote;
  if (PCK_HasNoHostDriver(context) != 0) return Route::NoHostDriver;
  return Route::Host;
}

// Runs an OS-layer step and gives its thrown status back as the result.
template <typename Body>
KOR_STATUS statusOf(Body&& body) {
  // The translation must run inside the handler, where the current exception still exists. Only
  // the body is covered: the routing in the callers happens outside it.
  try {
    body();
    return KOR_STATUS_SUCCESS;
  } catch (...) {
    return korStatusOfCurrentException();
  }
}

}  // namespace

KOR_STATUS KorPrepareCtrForRemoval(KORAPI_CONTEXT* context, uint32_t container, uint32_t permanent,
                                   uint32_t deleteRegardless, FAOS_CTR_REMOVE_BASE** record) {
  // The pointer is checked and cleared before routing, so on this platform's failures and on a
  // simulator's success the caller finds null rather than an old record.
  if (record == nullptr) return KOR_STS_MISSING_ARGUMENT;
  *record = nullptr;
  switch (routeOf(context)) {
    case Route::Remote:
      return KorPrepareCtrForRemovalREM(context, container, permanent, deleteRegardless, record);
    case Route::NoHostDriver:
      return KOR_STATUS_SUCCESS;
    case Route::Host:
      break;
  }
  // The record is collected in a local and handed over only once both checks have passed.
  FAOS_CTR_REMOVE_BASE* made = nullptr;
  const KOR_STATUS status =
      statusOf([&] { made = faos_PrepareCtrForRemoval(context, container, permanent, deleteRegardless); });
  if (status != KOR_STATUS_SUCCESS) return status;
  if (made == nullptr) return kKorStsNoRemovalRecord;
  *record = made;
  return KOR_STATUS_SUCCESS;
}

// The record stays with the caller on every local route, so it is still the caller's to free after
// a failure.
KOR_STATUS KorCtrRemovalComplete(KORAPI_CONTEXT* context, uint32_t container, uint32_t failed,
                                 FAOS_CTR_REMOVE_BASE* record) {
  switch (routeOf(context)) {
    case Route::Remote:
      return KorCtrRemovalCompleteREM(context, container, failed, record);
    case Route::NoHostDriver:
      return KOR_STATUS_SUCCESS;
    case Route::Host:
      break;
  }
  return statusOf([&] { faos_CtrRemovalComplete(context, container, failed, record); });
}

KOR_STATUS KorExposeCtrToOs(KORAPI_CONTEXT* context, uint32_t container, uint32_t data) {
  switch (routeOf(context)) {
    case Route::Remote:
      return KorExposeCtrToOsREM(context, container, data);
    case Route::NoHostDriver:
      return KOR_STATUS_SUCCESS;
    case Route::Host:
      break;
  }
  return statusOf([&] { faos_ExposeCtrToOs(context, container, data); });
}

// Exists only on a context; the exported group below has no handle form of it.
KOR_STATUS KorUnExposeCtrToOs(KORAPI_CONTEXT* context, uint32_t container) {
  switch (routeOf(context)) {
    case Route::Remote:
      return KOR_STS_NOT_IMPLEMENTED;  // no remote form
    case Route::NoHostDriver:
      return KOR_STATUS_SUCCESS;
    case Route::Host:
      break;
  }
  return statusOf([&] { faos_UnExposeCtrToOs(context, container); });
}

KOR_STATUS KorPrepareCtrForChange(KORAPI_CONTEXT* context, uint32_t container, FAOS_CTR_CHANGE_BASE** record) {
  if (record == nullptr) return KOR_STS_MISSING_ARGUMENT;
  *record = nullptr;
  switch (routeOf(context)) {
    case Route::Remote:
      return KorPrepareCtrForChangeREM(context, container, record);
    case Route::NoHostDriver:
      return KOR_STATUS_SUCCESS;
    case Route::Host:
      break;
  }
  // Success with a null record is the usual outcome here, so callers must judge by the status and
  // not by the pointer.
  return statusOf([&] { *record = faos_PrepareCtrForChange(context, container); });
}

KOR_STATUS KorCtrChangeComplete(KORAPI_CONTEXT* context, uint32_t container, uint32_t failed,
                                FAOS_CTR_CHANGE_BASE* record) {
  switch (routeOf(context)) {
    case Route::Remote:
      return KorCtrChangeCompleteREM(context, container, failed, record);
    case Route::NoHostDriver:
      return KOR_STATUS_SUCCESS;
    case Route::Host:
      break;
  }
  return statusOf([&] { faos_CtrChangeComplete(context, container, failed, record); });
}

// On the host route the answer is the fixed 0 of the OS layer. That call only traces, so it runs
// without statusOf; only a remote form can set the flag to something else.
KOR_STATUS KorCtrIsSystemBootDevice(KORAPI_CONTEXT* context, uint32_t container, uint32_t* isBootDevice) {
  if (isBootDevice == nullptr) return KOR_STS_MISSING_ARGUMENT;
  *isBootDevice = 0;
  switch (routeOf(context)) {
    case Route::Remote:
      return KorCtrIsSystemBootDeviceREM(context, container, isBootDevice);
    case Route::NoHostDriver:
      return KOR_STATUS_SUCCESS;
    case Route::Host:
      break;
  }
  *isBootDevice = faos_CtrIsSystemBootDevice(context, container) != 0 ? 1u : 0u;
  return KOR_STATUS_SUCCESS;
}

namespace {
// The exported forms run no entry frame: the handle's context form runs, holding the
// connection as a frame does (a close waits for it). Nothing thrown leaves them.
template <typename Use>
KOR_STATUS withHeldContext(KOR_HANDLE handle, Use&& use) {
  try {
    // Made inside the try, so a failure to take the hold also becomes a status. It lasts until
    // `use` has returned, which keeps the context valid for the whole operation.
    const KorContextHold hold(handle);
    if (hold.context() == nullptr) return KOR_STS_INVALID_HANDLE;
    return use(hold.context());
  } catch (...) {
    return korStatusOfCurrentException();
  }
}
}  // namespace

extern "C" {

KOR_STATUS KorPrepareCtrForRemoval(KOR_HANDLE handle, uint32_t container, uint32_t permanent,
                                   uint32_t deleteRegardless, FAOS_CTR_REMOVE_BASE** record) {
  // Cleared before the handle is looked up, because an unknown handle returns without reaching the
  // context form that clears it. A null pointer is let through here and refused by that form.
  if (record != nullptr) *record = nullptr;
  return withHeldContext(handle, [&](KORAPI_CONTEXT* context) {
    // The argument is a KORAPI_CONTEXT*, which selects the C++ context form. Passing the handle
    // instead would call this same function again without end.
    return KorPrepareCtrForRemoval(context, container, permanent, deleteRegardless, record);
  });
}

KOR_STATUS KorCtrRemovalComplete(KOR_HANDLE handle, uint32_t container, uint32_t failed,
                                 FAOS_CTR_REMOVE_BASE* record) {
  return withHeldContext(handle, [&](KORAPI_CONTEXT* context) {
    return KorCtrRemovalComplete(context, container, failed, record);
  });
}

KOR_STATUS KorExposeCtrToOs(KOR_HANDLE handle, uint32_t container, uint32_t data) {
  return withHeldContext(handle,
                         [&](KORAPI_CONTEXT* context) { return KorExposeCtrToOs(context, container, data); });
}

KOR_STATUS KorPrepareCtrForChange(KOR_HANDLE handle, uint32_t container, FAOS_CTR_CHANGE_BASE** record) {
  if (record != nullptr) *record = nullptr;
  return withHeldContext(handle,
                         [&](KORAPI_CONTEXT* context) { return KorPrepareCtrForChange(context, container, record); });
}

KOR_STATUS KorCtrChangeComplete(KOR_HANDLE handle, uint32_t container, uint32_t failed,
                                FAOS_CTR_CHANGE_BASE* record) {
  return withHeldContext(handle, [&](KORAPI_CONTEXT* context) {
    return KorCtrChangeComplete(context, container, failed, record);
  });
}

KOR_STATUS KorCtrIsSystemBootDevice(KOR_HANDLE handle, uint32_t container, uint32_t* isBootDevice) {
  // An unknown handle therefore leaves 0 in the flag along with its error, so the status has to be
  // checked before the 0 is taken as an answer.
  if (isBootDevice != nullptr) *isBootDevice = 0;
  return withHeldContext(handle, [&](KORAPI_CONTEXT* context) {
    return KorCtrIsSystemBootDevice(context, container, isBootDevice);
  });
}

}  // extern "C"
