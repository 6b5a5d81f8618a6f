// Driver access on Linux: device names and nodes, the device channel of a connection, the
// driver's revision check, the FIB driver path and the small host facts.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_enum.h"
#include "apps/korapi/fa_messages.h"
#include "apps/korapi/faos.h"
#include "apps/korapi/faos_seam.h"
#include "apps/korapi/faux_ascii.h"

namespace {

std::atomic<int> oemType{1};

const char* oemPrefix() {
  switch (oemType.load()) {
    case 1:
      return "tuv";
    case 3:
      return "ivu";
    case 4:
      return "zeq";
    default:
      return "";
  }
}

constexpr char kDriverName[] = "tuvraid";

bool pathExists(const std::string& path) {
  struct stat status;
  return faos_Seam().stat(path.c_str(), &status) == 0;
}

// The major number of the driver: the first number on the first line of the character-device
// half of /proc/devices whose name names the driver.
int driverMajor() {
  char text[8192];
  if (faos_Seam().readText(faos_FixedPath("/proc/devices").c_str(), text, sizeof text) < 0) return -1;
  bool characterSection = false;
  for (char* line = std::strtok(text, "\n"); line != nullptr; line = std::strtok(nullptr, "\n")) {
    if (std::strncmp(line, "Character devices:", 18) == 0) {
      characterSection = true;
      continue;
    }
    if (std::strncmp(line, "Block devices:", 14) == 0) {
      characterSection = false;
      continue;
    }
    if (!characterSection || std::strstr(line, "tuv") == nullptr) continue;
    const char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p))) continue;
    long major = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)) && major < 100000; ++p)
      major = major * 10 + (*p - '0');
    return static_cast<int>(major);
  }
  return -1;
}

bool isCharacterNode(const char* path, struct stat* status) {
  return faos_Seam().lstat(path, status) == 0 && S_ISCHR(status->st_mode);
}

void releaseChannelRecord(KOR_DEVICE_CHANNEL* channel) {
  if (channel == nullptr) return;
  for (KOR_AIF_SLOT& slot : channel->slots) {
    if (slot.go != nullptr) faos_DestroySemaphore(slot.go);
    if (slot.acknowledge != nullptr) faos_DestroySemaphore(slot.acknowledge);
  }
  if (channel->aif != nullptr) faos_DestroyMutex(channel->aif);
  delete channel;
}

std::atomic<int32_t> nGlobalAIFCount{0};

int32_t nextAifNumber() {
  int32_t current = nGlobalAIFCount.load();
  while (!nGlobalAIFCount.compare_exchange_weak(current, current >= 9999 ? 0 : current + 1)) {
  }
  return current;
}

KOR_DEVICE_CHANNEL* newChannelRecord() {
  KOR_DEVICE_CHANNEL* channel = new (std::nothrow) KOR_DEVICE_CHANNEL();
  if (channel == nullptr) throw KOR_STS_OUT_OF_MEMORY;
  channel->fd = -1;
  try {
    channel->aif = faos_CreateMutex("aif");
    for (KOR_AIF_SLOT& slot : channel->slots) {
      slot.aifNumber = nextAifNumber();
      slot.ownerSet = false;
      slot.go = faos_CreateSemaphore();
      slot.acknowledge = faos_CreateSemaphore();
    }
  } catch (...) {
    releaseChannelRecord(channel);
    throw;
  }
  return channel;
}

}  // namespace

void faos_ResetAifNumbers(int32_t next) { nGlobalAIFCount.store(next); }

int faos_GetOEMWithNoContext() { return oemType.load(); }
void faos_SetOEMType(int oem) { oemType.store(oem); }

extern "C" void KorUxGetDeviceNamePrefix(char* prefix) {
  if (prefix != nullptr) std::strcpy(prefix, oemPrefix());
}

// Only the canonical spelling names an adapter, so that one adapter has one node and one
// lock file: the prefix (any case) and 0 to 15 in decimal without leading zeros.
int faux_AdapterNumberFromName(const char* name) {
  const char* prefix = oemPrefix();
  const size_t n = std::strlen(prefix);
  if (name == nullptr || n == 0) return -1;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(name[i])) != prefix[i]) return -1;
  const char* digits = name + n;
  if (digits[0] >= '0' && digits[0] <= '9' && digits[1] == 0) return digits[0] - '0';
  if (digits[0] == '1' && digits[1] >= '0' && digits[1] <= '5' && digits[2] == 0) return 10 + digits[1] - '0';
  return -1;
}

int faux_IsAdapterNameValid(const char* name) { return faux_AdapterNumberFromName(name) >= 0 ? 1 : 0; }

void faux_DeviceName(int adapter, char* name, size_t size) {
  std::snprintf(name, size, "%s%d", oemPrefix(), adapter);
}

int faux_mbFullAdapterName(const char* name, char* path, size_t size) {
  const int n = std::snprintf(path, size, "%s/%s", faos_FixedPath("/dev").c_str(), name);
  return n > 0 && static_cast<size_t>(n) < size ? 1 : 0;
}

int faux_mbAdapterNameFromWide(const wchar_t* wide, char* name, size_t size) {
  if (size == 0) return 0;
  size_t i = 0;
  for (; wide != nullptr && wide[i] != 0 && i < 17 && i + 1 < size; ++i) {
    // Device names are ASCII; anything else cannot match the prefix.
    name[i] = wide[i] > 0 && wide[i] < 0x80 ? static_cast<char>(wide[i]) : '?';
  }
  name[i] = 0;
  return 1;
}

// Makes the node with mknod(2) (no shell) for a canonical name only, and removes nothing but a
// character device of that name.
void faux_MakeDeviceNode(const char* name) {
  const int adapter = faux_AdapterNumberFromName(name);
  if (adapter < 0) return;
  char path[4096];
  if (!faux_mbFullAdapterName(name, path, sizeof path)) return;
  const std::string proc = faos_FixedPath("/proc/scsi/") + kDriverName;
  if (!pathExists(proc)) return;  // the driver is not loaded
  int firstHost = -1;
  for (int h = 0; h < kKorMaxAdapters; ++h) {
    if (pathExists(proc + "/" + std::to_string(h))) {
      firstHost = h;
      break;
    }
  }
  struct stat status;
  if (firstHost < 0 || !pathExists(proc + "/" + std::to_string(firstHost + adapter))) {
    if (isCharacterNode(path, &status)) faos_Seam().unlink(path);
    return;
  }
  const int majorNumber = driverMajor();
  if (majorNumber < 0) return;
  if (faos_Seam().lstat(path, &status) == 0) {
    if (!S_ISCHR(status.st_mode) || static_cast<int>(major(status.st_rdev)) == majorNumber) return;
    faos_Seam().unlink(path);
  }
  const dev_t device = makedev(static_cast<unsigned>(majorNumber), static_cast<unsigned>(adapter));
  if (faos_Seam().mknod(path, S_IFCHR | 0666, device) != 0) {
    char text[128];
    faux_Trace(KOR_DBG_DRIVER, 2, "-- faux_MakeDeviceNode(%s), errno=%d:%s\n", path, errno,
               faux_ErrorText(errno, text, sizeof text));
  }
}

int faos_OpenChannelToAdapter(KORAPI_CONTEXT* context, const wchar_t* adapterName) {
  // Until the record is handed to the context, whatever ends the open (a refusal, anything
  // thrown) gives back what it took, its hold on the lock included.
  struct Pending {
    KOR_DEVICE_CHANNEL* channel;
    bool locked;
    ~Pending() {
      if (channel == nullptr) return;
      if (locked) {
        try {
          CAdapterLockHandler::instance().ReleaseAdapter(channel->name, channel->lockAccess);
        } catch (...) {
        }
      }
      releaseChannelRecord(channel);
    }
  } pending{newChannelRecord(), false};
  KOR_DEVICE_CHANNEL* channel = pending.channel;
  faux_mbAdapterNameFromWide(adapterName, channel->name, sizeof channel->name);
  const int adapter = faux_AdapterNumberFromName(channel->name);
  if (adapter < 0) {
    faux_Trace(KOR_DBG_DRIVER, 1, "-- faos_OpenChannelToAdapter, Adapter name: %s doesn't match OEM\n",
               channel->name);
    throw KOR_STS_UX_INVALID_ADAPTER_TYPE;
  }
  // Every spelling of the name ("TUV3", "tuv3") means one node and one lock file.
  faux_DeviceName(adapter, channel->name, sizeof channel->name);
  char path[4096];
  faux_mbFullAdapterName(channel->name, path, sizeof path);
  channel->lockAccess = context->access;
  if (CAdapterLockHandler::instance().TakeAdapter(channel->name, channel->lockAccess) == 0)
    throw KOR_STS_OPENED_READ_WRITE;
  pending.locked = true;
  faux_MakeDeviceNode(channel->name);
  const int fd = faos_Seam().open(path, O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) {
    const int err = errno;
    char text[128];
    faux_Trace(KOR_DBG_DRIVER, 1, "-- faos_OpenChannelToAdapter(%s), errno=%d:%s\n", path, err,
               faux_ErrorText(err, text, sizeof text));
    if (err == EACCES) throw KOR_STS_UX_AUTH_REQUIRED;
    return 0;
  }
  try {
    KOR_ADAPTER_ENUM_INFO record;
    faux_FillAdapterInfoStruct(fd, channel->name, &record);
  } catch (...) {
    faos_Seam().close(fd);
    throw;
  }
  channel->fd = fd;
  context->osChannel = channel;
  pending.channel = nullptr;
  return 1;
}

void faos_CloseChannelToAdapter(KORAPI_CONTEXT* context) {
  KOR_DEVICE_CHANNEL* channel = context->osChannel;
  if (channel == nullptr) return;
  context->osChannel = nullptr;
  KOR_STATUS failed = KOR_STATUS_SUCCESS;
  try {
    CAdapterLockHandler::instance().ReleaseAdapter(channel->name, channel->lockAccess);
  } catch (KOR_STATUS status) {
    failed = status;
  }
  if (channel->fd >= 0) faos_Seam().close(channel->fd);
  releaseChannelRecord(channel);
  if (failed != KOR_STATUS_SUCCESS) throw failed;
}

int faos_CheckAdapterAccess(KORAPI_CONTEXT*, uint32_t) { return 1; }

namespace {
int channelFd(const KORAPI_CONTEXT* context) {
  return context->osChannel != nullptr ? context->osChannel->fd : -1;
}

// A failed request: its name and the system's reason go to message 1195 (status 479's text).
[[noreturn]] void driverRequestFailed(const char* routine, const char* request, int err) {
  char text[128];
  faux_Trace(KOR_DBG_IOCTL, 1, "-- %s, Failed ioctl:%s, errno=%d:%s\n", routine, request, err,
             faux_ErrorText(err, text, sizeof text));
  KorFormatDriverError(request, err);
  faux_Trace(KOR_DBG_THROW, 1, "-- %s: throw KOR_STS_UX_IOCTL_FAILED\n", routine);
  throw KOR_STS_UX_IOCTL_FAILED;
}
}  // namespace

KOR_STATUS faos_CheckDriverCompatibility(KORAPI_CONTEXT* context) {
  KOR_REVISION_CHECK* revision =
      new (std::nothrow) KOR_REVISION_CHECK{kKorApiComponent, kKorApiVersion, kKorApiBuild};
  if (revision == nullptr) return KOR_STS_OUT_OF_MEMORY;
  KOR_REVISION_CHECK answer = *revision;
  const int result = faos_Seam().ioctl(channelFd(context), KORCTL_MINIPORT_REV_CHECK, revision, nullptr);
  const int err = errno;
  answer = *revision;
  delete revision;
  if (result != 0) driverRequestFailed("faos_CheckDriverCompatibility", "KORCTL_MINIPORT_REV_CHECK", err);
  if (answer.component == 0) return KOR_STS_MINIPORT_DRV_TOO_NEW;
  if (!check_value2(4, 6, answer.build)) return KOR_STS_MINIPORT_DRV_TOO_OLD;
  korPutU32(context->generalInfo.bytes, 512, answer.version);
  korPutU32(context->generalInfo.bytes, 516, answer.build);
  korPutU32(context->generalInfo.bytes, 504, answer.version);
  korPutU32(context->generalInfo.bytes, 508, answer.build);
  return KOR_STATUS_SUCCESS;
}

void faos_GetPCIBusAndSlotInfo(KORAPI_CONTEXT* context, int16_t* bus, int16_t* slot) {
  if (context->connectionKind == 0 && context->simulatorKind == 1) return;  // no host driver
  *bus = -1;
  *slot = -1;
  KOR_PCI_LOCATION location = {};
  if (faos_Seam().ioctl(channelFd(context), KORCTL_GET_PCI_LOCATION, &location, nullptr) == 0) {
    *bus = static_cast<int16_t>(location.bus & 0xFFFF);
    *slot = static_cast<int16_t>(location.slot & 0xFFFF);
  }
}

int faos_IsThereOCE(KORAPI_CONTEXT*) { return 1; }

// The name is cut to the caller's buffer (its last character is the terminator).
int faos_GetHostName(wchar_t* buffer, uint32_t* length) {
  if (buffer == nullptr || length == nullptr || *length == 0) return 1;
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) host[0] = 0;
  uint32_t i = 0;
  for (; host[i] != 0 && i + 1 < *length; ++i) buffer[i] = static_cast<unsigned char>(host[i]);
  buffer[i] = 0;
  return 1;
}

uint32_t faos_GetOSType() { return kKorOsTypeUnix; }

bool faos_GetSystemName(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return false;
  buffer[0] = 0;
  struct utsname name;
  std::memset(&name, 0, sizeof name);
  if (faos_Seam().uname(&name) != 0) return false;
  // The field is a fixed array: read no further than it, whatever it holds.
  size_t length = 0;
  while (length < sizeof name.sysname && name.sysname[length] != 0) ++length;
  if (length >= size) length = size - 1;
  std::memcpy(buffer, name.sysname, length);
  buffer[length] = 0;
  return true;
}

void faos_GetTime(int utc, KOR_TIME* time) {
  struct timeval now;
  faos_TimeOfDay(&now);
  const time_t seconds = now.tv_sec;
  struct tm parts;
  if (utc != 0)
    gmtime_r(&seconds, &parts);
  else
    localtime_r(&seconds, &parts);
  time->year = static_cast<uint16_t>(parts.tm_year + 1900);
  time->month = static_cast<uint16_t>(parts.tm_mon + 1);
  time->dayOfWeek = static_cast<uint16_t>(parts.tm_wday);
  time->day = static_cast<uint16_t>(parts.tm_mday);
  time->hour = static_cast<uint16_t>(parts.tm_hour);
  time->minute = static_cast<uint16_t>(parts.tm_min);
  time->second = static_cast<uint16_t>(parts.tm_sec);
  time->millisecond = static_cast<uint16_t>(now.tv_usec / 1000);
}

int faos_GrantThreadOwnership(int) { return 1; }

int faos_OpenClusterPartnerAdapter(KORAPI_CONTEXT*, ...) {
  faux_Trace(KOR_DBG_DRIVER, 3, "-- faos_OpenClusterPartnerAdapter\n");
  return 1;
}

int faos_GetPartnerAdapterInfo(KORAPI_CONTEXT*, ...) {
  faux_Trace(KOR_DBG_DRIVER, 3, "-- faos_GetPartnerAdapterInfo\n");
  return 0;
}

void faos_OutputDebugString(const char* text) {
  faux_Trace(KOR_DBG_TEXT, 2, "%s", text != nullptr ? text : "");
}

void faos_BreakInDebugger() {}

bool faux_FibReplyFits(const _FIB* fib) { return fib->Header.Size <= kFibSize; }

KOR_STATUS faos_SendReceiveFIB(KORAPI_CONTEXT* context, _FIB* fib, void* buffer) {
  fib->Header.XferState = kFibDriverState;
  fib->Header.SenderData = 0;
  fib->Header.SenderSize = kFibSize;
  fib->Header.StructType = 1;
  fauxPrint_FIB(KOR_DBG_FIB, 3, "faos_SendReceiveFIB", fib);
  errno = 0;
  if (faos_Seam().ioctl(channelFd(context), KORCTL_SENDFIB, fib, buffer) != 0) {
    const int err = errno;
    char text[128];
    faux_Trace(KOR_DBG_IOCTL, 1, "-- faos_SendReceiveFIB, Failed ioctl:KORCTL_SENDFIB, errno=%d:%s\n", err,
               faux_ErrorText(err, text, sizeof text));
    KorFormatDriverError("SENDFIB", err);
    return KOR_STS_UX_IOCTL_FAILED;
  }
  // An answer that claims more than the block holds is not used.
  if (!faux_FibReplyFits(fib)) {
    faux_Trace(KOR_DBG_IOCTL, 1, "-- faos_SendReceiveFIB, answer Size=%d\n", fib->Header.Size);
    KorFormatDriverError("SENDFIB", EPROTO);
    return KOR_STS_UX_IOCTL_FAILED;
  }
  return KOR_STATUS_SUCCESS;
}
