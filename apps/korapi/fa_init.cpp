// Adapter enumeration over the driver's device nodes, the API's unload, and the initialisation
// of a storage device for the controller.
#include "apps/korapi/fa_init.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwctype>
#include <vector>

#include "apps/korapi/fa_aif.h"
#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_ctsnap.h"
#include "apps/korapi/fa_diskset.h"
#include "apps/korapi/fa_enum.h"
#include "apps/korapi/fa_messages.h"
#include "apps/korapi/fa_pck.h"
#include "apps/korapi/fa_tasks.h"
#include "apps/korapi/fa_unsupported.h"
#include "apps/korapi/faos.h"
#include "apps/korapi/faos_seam.h"

namespace {

void copyWide(wchar_t* out, size_t capacity, const wchar_t* in) {
  size_t i = 0;
  for (; in != nullptr && in[i] != 0 && i + 1 < capacity; ++i) out[i] = in[i];
  out[i] = 0;
}

void widenBytes(wchar_t* out, size_t capacity, const char* in, size_t limit) {
  size_t i = 0;
  for (; in[i] != 0 && i < limit && i + 1 < capacity; ++i) out[i] = static_cast<unsigned char>(in[i]);
  out[i] = 0;
}

// One request of the enumeration, sent on the descriptor as it is (transfer state 1: no
// rewrite of the header by the driver path).
bool sendInformationRequest(int fd, uint16_t command, _FIB* fib) {
  std::memset(fib, 0, sizeof *fib);
  fib->Header.XferState = kFibEnumState;
  fib->Header.Command = command;
  fib->Header.StructType = 1;
  fib->Header.Size = 4;
  fib->Header.SenderSize = kFibSize;
  errno = 0;
  if (faos_Seam().ioctl(fd, KORCTL_SENDFIB, fib, nullptr) != 0) return false;
  if (!faux_FibReplyFits(fib)) {
    errno = EPROTO;
    return false;
  }
  return true;
}

// Opens and asks exactly adapter `adapter`: 1 with the record filled, 0 when it is not there.
int probeAdapter(int adapter, KOR_ADAPTER_ENUM_INFO* record) {
  char name[32];
  char path[4096];
  faux_DeviceName(adapter, name, sizeof name);
  if (!faux_mbFullAdapterName(name, path, sizeof path)) return 0;
  faux_MakeDeviceNode(name);
  std::memset(record, 0, sizeof *record);
  const int fd = faos_Seam().open(path, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) {
    if (errno != ENOENT) {
      char text[128];
      faux_Trace(KOR_DBG_DRIVER, 2, "-- faos_GetAdapterInfo(%s), errno=%d:%s\n", path, errno,
                 faux_ErrorText(errno, text, sizeof text));
    }
    return 0;
  }
  try {
    faux_FillAdapterInfoStruct(fd, name, record);
  } catch (...) {
    faos_Seam().close(fd);
    throw;
  }
  faos_Seam().close(fd);
  return 1;
}

// Model names of the controller families (types 5 to 21).
const wchar_t* const kModelNames[] = {
    L"Controller M5",  L"Controller M6",  L"Controller M7",  L"Controller M8",  L"Controller M9",
    L"Controller M10", L"Controller M11", L"Controller M12", L"Controller M13", L"Controller M14",
    L"Controller M15", L"Controller M16", L"Controller M17", L"Controller M18", L"Controller M19",
    L"Controller M20", L"Controller M21",
};

}  // namespace

uint32_t TranslatePLATtoAT(uint32_t platform, uint32_t flavour) {
  switch (platform) {
    case 1:
      return 1;
    case 5:
    case 6:
      return 4;
    case 7:
      return 3;
    case 8:
      return 6;
    case 9:
      return 5;
    case 10:
      return 7;
    case 12:
      return 8;
    case 13:
      return flavour == 2 ? 9 : 0;
    case 14:
      return flavour == 2 ? 14 : 0;
    case 15:
    case 16:
    case 17:
      return flavour == 1 ? platform : 0;
    case 18:
      return flavour == 2 ? 13 : 0;
    case 19:
      return flavour == 2 ? 10 : flavour == 3 ? 11 : 12;
    case 20:
      return flavour == 1 ? 18 : 0;
    case 21:
      return flavour == 7 ? 21 : 19;
    case 22:
      return 20;
    default:
      return 0;
  }
}

void TranslateAdapterTypeToText(uint32_t type, uint32_t flavour, wchar_t* text) {
  const wchar_t* name = L"Unknown";
  if (type == 0)
    name = L"No Info";
  else if (type == 1)
    name = L"SW Simulator";
  else if (type == 2)
    name = L"Hardware";
  else if (type == 19 && flavour == 9)
    name = L"Controller M19 B";
  else if (type == 20 && flavour == 9)
    name = L"Controller M20 B";
  else if (type >= 5 && type <= 21)
    name = kModelNames[type - 5];
  copyWide(text, 18, name);
}

void PopulateOSIndependentPartAdapterEnum(KOR_ADAPTER_ENUM_INFO* record, const uint8_t* info,
                                          const uint8_t* supplement, bool haveSupplement) {
  const uint32_t flavour = korGetU32(info, 84);
  const bool useSupplement = (korGetU32(info, 80) & kKorOptionSupplement) != 0 && haveSupplement;
  uint32_t type = TranslatePLATtoAT(korGetU32(info, 0), flavour);
  if (useSupplement && type == 0) type = 22;
  if (useSupplement && supplement[0] != 0) {
    widenBytes(record->model, 18, reinterpret_cast<const char*>(supplement), 17);
  } else {
    TranslateAdapterTypeToText(type, flavour, record->model);
  }
  record->adapterType = type;
  const uint32_t clusterMode = korGetU32(info, 60);
  record->clustered = clusterMode == 1 || (clusterMode == 2 && korGetU32(info, 64) != 0) ? 1 : 0;
  record->info68 = korGetU32(info, 68);
  record->info72 = korGetU32(info, 72);
  record->infoByte31 = info[31];
  record->infoByte30 = info[30];
  record->oemFlavour = flavour;
  record->supplement28 = haveSupplement ? korGetU32(supplement, 28) : 0;
}

int faux_FillAdapterInfoStruct(int fd, const char* deviceName, KOR_ADAPTER_ENUM_INFO* record,
                               uint8_t* infoOut, uint8_t* supplementOut, bool* haveSupplementOut) {
  std::memset(record, 0, sizeof *record);
  widenBytes(record->deviceName, 17, deviceName, 16);
  _FIB fib;
  if (!sendInformationRequest(fd, KOR_FIB_REQUEST_ADAPTER_INFO, &fib)) {
    const int err = errno;
    std::memset(record, 0, sizeof *record);
    widenBytes(record->deviceName, 17, deviceName, 16);
    char text[128];
    faux_Trace(KOR_DBG_IOCTL, 1, "-- faux_FillAdapterInfoStruct, Failed ioctl:KORCTL_SENDFIB, errno=%d:%s\n",
               err, faux_ErrorText(err, text, sizeof text));
    KorFormatDriverError("SENDFIB", err);
    throw KOR_STS_UX_IOCTL_FAILED;
  }
  uint8_t info[kKorAdapterInfoSize];
  std::memcpy(info, fib.data, sizeof info);
  uint8_t supplement[kKorSupplementSize] = {};
  bool haveSupplement = false;
  if ((korGetU32(info, 80) & kKorOptionSupplement) != 0 &&
      sendInformationRequest(fd, KOR_FIB_SUPPLEMENT_ADAPTER_INFO, &fib)) {
    std::memcpy(supplement, fib.data, sizeof supplement);
    haveSupplement = true;
  }
  PopulateOSIndependentPartAdapterEnum(record, info, supplement, haveSupplement);
  record->lockState = CAdapterLockHandler::instance().QuerryAdapter(deviceName);
  uint32_t length = 52;
  faos_GetHostName(record->hostName, &length);
  if (infoOut != nullptr) std::memcpy(infoOut, info, sizeof info);
  if (supplementOut != nullptr) std::memcpy(supplementOut, supplement, sizeof supplement);
  if (haveSupplementOut != nullptr) *haveSupplementOut = haveSupplement;
  return 1;
}

int faos_GetAdapterInfo(int first, KOR_ADAPTER_ENUM_INFO* record) {
  for (int i = first < 0 ? 0 : first; i < kKorMaxAdapters; ++i)
    if (probeAdapter(i, record) == 1) return i;
  return -1;
}

KOR_STATUS LocalEnumAdapters(int, void* context, KOR_ENUM_CALLBACK callback) {
  KOR_ADAPTER_ENUM_INFO record;
  bool reported = false;
  for (int next = 0;;) {
    const int found = faos_GetAdapterInfo(next, &record);
    if (found < 0) break;
    reported = true;
    // The partner merge of clustered adapters exists on other platforms only.
    if (callback(KOR_STATUS_SUCCESS, &record, context) != KOR_STATUS_SUCCESS) return KOR_STATUS_SUCCESS;
    next = found + 1;
  }
  callback(static_cast<KOR_STATUS>(4), nullptr, context);
  return reported ? KOR_STATUS_SUCCESS : KOR_STS_NOT_FOUND;
}

extern "C" {

KOR_STATUS KorEnumAdaptersW(const wchar_t* host, const wchar_t* server, void* context,
                            KOR_ENUM_CALLBACK callback) {
  try {
    KorApiEntryExit trace("KorEnumAdaptersW");
    if (callback == nullptr) return KOR_STS_MISSING_ARGUMENT;
    if (host != nullptr && host[0] != 0 && host[0] != L'.') {
      wchar_t remoteHost[52];
      wchar_t remoteServer[52];
      copyWide(remoteHost, 52, host);
      copyWide(remoteServer, 52, server);
      for (wchar_t* c = remoteHost; *c != 0; ++c)
        *c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(*c)));
      for (wchar_t* c = remoteServer; *c != 0; ++c)
        *c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(*c)));
      return static_cast<KOR_STATUS>(NetworkEnumAdapters(remoteHost, remoteServer, context, callback));
    }
    return LocalEnumAdapters(0, context, callback);
  } catch (...) {
    return korStatusOfCurrentException();
  }
}

KOR_STATUS KorEnumAdaptersA(const char* host, const char* server, void* context, KOR_ENUM_CALLBACK callback) {
  try {
    wchar_t wideHost[260];
    wchar_t wideServer[260];
    if (host != nullptr) widenBytes(wideHost, 260, host, 259);
    if (server != nullptr) widenBytes(wideServer, 260, server, 259);
    return KorEnumAdaptersW(host != nullptr ? wideHost : nullptr, server != nullptr ? wideServer : nullptr,
                            context, callback);
  } catch (...) {
    return korStatusOfCurrentException();
  }
}

KOR_STATUS KorLocalEnumAdapters(void* context, KOR_ENUM_CALLBACK callback) {
  try {
    if (callback == nullptr) return KOR_STS_MISSING_ARGUMENT;
    return LocalEnumAdapters(1, context, callback);
  } catch (...) {
    return korStatusOfCurrentException();
  }
}

KOR_STATUS KorGetLocalAdapterInfo(uint32_t adapter, KOR_ADAPTER_ENUM_INFO* record) {
  try {
    if (record == nullptr) return KOR_STS_MISSING_ARGUMENT;
    if (adapter >= static_cast<uint32_t>(kKorMaxAdapters)) return KOR_STS_NOT_FOUND;
    return probeAdapter(static_cast<int>(adapter), record) == 1 ? KOR_STATUS_SUCCESS : KOR_STS_NOT_FOUND;
  } catch (...) {
    return korStatusOfCurrentException();
  }
}

// The contexts are the caller's to close first; this releases the table only, once the event
// threads of connections closed from their own callbacks have left the library's code.
KOR_STATUS KorUnloadAPI(void) {
  try {
    AIF_WaitForThreadsEndingAlone();
    return static_cast<KOR_STATUS>(UtilFreeHandleResources());
  } catch (...) {
    return korStatusOfCurrentException();
  }
}

}  // extern "C"

// ---- Storage-device initialisation -----------------------------------------------------------

int NetworkInitStorageDeviceForKor(...);

namespace {

// How often a decision is looked at again after cache refreshes that let go of the API mutex.
constexpr uint32_t kDecideRounds = 8;

// A call forwarded to the cluster partner is never forwarded again: the partner answers for
// the disks it owns, or refuses.
thread_local bool initOnPartner = false;

// The partner's answer for its disk, asked with none of this adapter's API mutex held by the
// calling thread.
KOR_STATUS initOnThePartner(KORAPI_CONTEXT* ctx, KOR_HANDLE partner, uint32_t override,
                            const KOR_STORAGE_DEVICE& device, uint32_t stopTasks) {
  CApiMutexLetGo released(ctx);
  struct Once {
    Once() { initOnPartner = true; }
    ~Once() { initOnPartner = false; }
  } once;
  return KorInitStorageDeviceForKor(partner, override, &device, stopTasks);
}

bool onSharedBus(KORAPI_CONTEXT* ctx, const KOR_STORAGE_DEVICE& device) {
  if (ctx->partnerHandle == 0) return false;
  uint32_t mask = 0;
  // Without the cluster information nobody can tell who owns the disk: the call fails.
  const KOR_STATUS cluster = KorGetClusterInfo(ctx->handle, nullptr, nullptr, nullptr, &mask, nullptr, nullptr);
  if (cluster != KOR_STATUS_SUCCESS) throw cluster;
  // A bus the adapter does not have is no shared one (the channel check refuses it).
  const uint32_t buses = korGetU32(ctx->generalInfo.bytes, kGeneralInfoBusCount);
  return device.bus < 32 && device.bus < buses && ((mask >> device.bus) & 1) != 0;
}

// Ownership of a disk on a shared bus: true when this adapter owns it and the initialisation
// goes on here; false with *result the answer (the partner's, for a disk the partner owns).
bool ownedHere(KORAPI_CONTEXT* ctx, uint32_t override, const KOR_STORAGE_DEVICE& device, int id,
               uint32_t stopTasks, KOR_STATUS* result) {
  if (ctx->connectionKind == 1) {
    *result = static_cast<KOR_STATUS>(NetworkInitStorageDeviceForKor(ctx, override, &device, stopTasks));
    return false;
  }
  KOR_DISK_SET_INFO info = {};
  uint32_t shared = 0;
  const KOR_STATUS owner = KorGetDriveInfo(ctx->handle, static_cast<uint32_t>(id), &info, &shared);
  // A failed query leaves the owner unknown: nothing is written on a disk that may be another
  // node's, whatever the flags say.
  if (owner != KOR_STATUS_SUCCESS) {
    *result = owner;
    return false;
  }
  const uint64_t ownerId = DS_InfoOwner(info);
  if (ownerId != 0 && ownerId == KorGetOwnerId(ctx->handle)) return true;
  if (ownerId == 0 || ownerId != KorGetOwnerId(ctx->partnerHandle) || initOnPartner) {
    *result = KOR_STS_DISK_NOT_OWNED;
    return false;
  }
  const signed char partnerBus = KorMapToPartnerBus(ctx->handle, device.bus);
  if (partnerBus < 0) {
    *result = KOR_STS_NO_PARTNER_BUS;
    return false;
  }
  KOR_STORAGE_DEVICE mapped = device;
  mapped.bus = static_cast<uint8_t>(partnerBus);
  *result = initOnThePartner(ctx, ctx->partnerHandle, override, mapped, stopTasks);
  return false;
}

struct ContainerId {
  uint32_t number, uniqueId, owner;
  bool operator==(const ContainerId& o) const {
    return number == o.number && uniqueId == o.uniqueId && owner == o.owner;
  }
};

std::vector<ContainerId> containersOn(KORAPI_CONTEXT* ctx, const KOR_STORAGE_DEVICE& device) {
  constexpr unsigned kRoom = 48;
  std::vector<FIND_CT_TO_DELETE_STRUCT> list(kRoom);
  unsigned found = 0;
  CT_FindContainersToDeleteByDisk(ctx, &device, 1, list.data(), kRoom, &found);
  std::vector<ContainerId> out;
  for (unsigned k = 0; k < found && k < kRoom; ++k)
    out.push_back({list[k].containerNumber, list[k].uniqueId, list[k].ownerSerial});
  // More than the room holds: the ones left out count as there, so none of them is missed.
  if (found > kRoom) out.push_back({0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu});
  return out;
}

// Asks each task to stop and waits for each to end. False when one still runs when its wait
// runs out.
bool stopAndWaitFor(KORAPI_CONTEXT* ctx, const KOR_TASK_DESCRIPTOR* tasks, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) {
    uint8_t request[kAifRequestLength] = {};
    korPutU32(request, 0, AIF_SUB_JOB_ABORT);
    korPutU32(request, 4, tasks[k].taskId);
    _FIB reply;
    AIF_SendFIB(ctx, request, sizeof request, &reply, 1);
    switch (korGetU32(reply.data, 4)) {
      case 1: case 4: case 5: case 6: case 7:
        break;
      default:
        throw KOR_STS_INVALID_PARAMETER;
    }
  }
  for (uint32_t k = 0; k < count; ++k) {
    try {
      if (CTaskCallbackManager_WaitForTaskFinishWithin(ctx, tasks[k].taskId, kKorInitTaskWaitMs) == 0) return false;
    } catch (KOR_STATUS status) {
      // A task the controller no longer knows has ended.
      if (status != KOR_STS_TASK_NOT_FOUND) throw;
    }
  }
  faos_Sleep(kKorInitAfterStopMs);
  return true;
}

KOR_STATUS initStorageDevice(KORAPI_CONTEXT* ctx, uint32_t override, const KOR_STORAGE_DEVICE* device,
                             uint32_t stopFirst) {
  if (ctx->paused.load() != 0) return KOR_STS_ADAPTER_PAUSED;
  if (device == nullptr) return KOR_STS_MISSING_ARGUMENT;
  // Everything about the disk is checked before the first change (the task stops): its id, its
  // owner, its channel, its slice and its partition table.
  const int id = SCSI_GetInternalID(ctx, device);
  if (id == -1) return KOR_STS_NO_SUCH_DEVICE;
  if (onSharedBus(ctx, *device)) {
    KOR_STATUS result = KOR_STATUS_SUCCESS;
    if (!ownedHere(ctx, override, *device, id, stopFirst, &result)) return result;
  }
  PCK_ValidateChannelMode(ctx, 1, device, 1);
  const int slice = CT_GetSliceFromDriveHandle(ctx, static_cast<unsigned>(id), 1, nullptr);
  const int mbr = CT_MbrExists(ctx, static_cast<unsigned>(slice));
  if (mbr == 2) return KOR_STS_NO_SUCH_DEVICE;

  if (stopFirst != 0) {
    KOR_TASK_DESCRIPTOR tasks[kKorMaxTaskDescriptors];
    const uint32_t listed =
        std::min(AIF_GetTaskListForScsi(ctx, static_cast<uint32_t>(id), tasks), kKorMaxTaskDescriptors);
    if (listed != 0) {
      // The task flag skips the check for containers, but a container made on the disk while
      // its tasks were waited for (the API mutex given up) is not written over.
      const std::vector<ContainerId> before = containersOn(ctx, *device);
      if (!stopAndWaitFor(ctx, tasks, listed)) return KOR_STS_CONTAINER_HAS_TASK;
      for (uint32_t round = 0;; ++round) {
        const uint64_t decided = CT_RefreshLetGoCount(ctx);
        for (const ContainerId& now : containersOn(ctx, *device))
          if (std::find(before.begin(), before.end(), now) == before.end()) return KOR_STS_CONTAINERS_ON_DEVICE;
        // A refresh that let go of the mutex (a cluster pair) is followed by another look.
        if (CT_RefreshLetGoCount(ctx) == decided || round >= kDecideRounds) break;
      }
    }
  }
  if (AIF_GetTaskListForScsi(ctx, static_cast<uint32_t>(id), nullptr) != 0) return KOR_STS_CONTAINER_HAS_TASK;
  if (override == 0 && stopFirst == 0 && (mbr == 1 || SCSI_hasDosPartition(ctx, slice) != 0))
    return KOR_STS_DISK_ALREADY_INITIALIZED;
  if (stopFirst == 0) SCSI_CheckDeviceUnused(ctx, id, false, false);
  CT_WriteMBR(ctx, static_cast<unsigned>(slice), kKorMbrPartitionTableSize);
  CT_ReConfig(ctx, 0);
  return KOR_STATUS_SUCCESS;
}

}  // namespace

extern "C" KOR_STATUS KorInitStorageDeviceForKor(KOR_HANDLE handle, uint32_t override,
                                                 const KOR_STORAGE_DEVICE* device, uint32_t stopTasks) {
  return korApiFrame(handle, KOR_FRAME_READ_WRITE_PAUSE_OK, "KorInitStorageDeviceForKor",
                     [&](KORAPI_CONTEXT* ctx) { return initStorageDevice(ctx, override, device, stopTasks); });
}
