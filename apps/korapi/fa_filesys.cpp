// The file-system command FIB and the NVRAM and battery requests.
#include "apps/korapi/fa_filesys.h"

#include <cstdlib>
#include <cstring>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_ctcachepar.h"
#include "apps/korapi/fa_fib.h"
#include "apps/korapi/fa_scsi.h"
#include "apps/korapi/fa_transport.h"
#include "apps/korapi/faos.h"
#include "apps/korapi/faos_disks.h"
#include "apps/korapi/fa_pck.h"

int NetworkNvram(...);
int NetworkNvramEx(...);
int NetworkRemoveFileSystem(...);
int NetworkUpdateFileSystem(...);
int faos_IVUUpdateFileSystem(KORAPI_CONTEXT*, ...);

namespace {

constexpr KOR_STATUS kStsBadOperation = KOR_STS_TASK_BAD_OPERATION;                  // 92
constexpr KOR_STATUS kStsNvramBadResponse = static_cast<KOR_STATUS>(166);
constexpr KOR_STATUS kStsNvramBadCommand = static_cast<KOR_STATUS>(167);
constexpr KOR_STATUS kStsBatteryUpdateFailed = static_cast<KOR_STATUS>(535);
constexpr KOR_STATUS kStsNoBatteryReplacement = static_cast<KOR_STATUS>(601);
constexpr KOR_STATUS kStsNoSoftwareRecondition = static_cast<KOR_STATUS>(602);

bool openedReadWrite(const KORAPI_CONTEXT* context) {
  return context->access == KOR_ACC_READ_WRITE || context->access == KOR_ACC_LL_READ_WRITE ||
         context->access == KOR_ACC_UTILITY;
}

uint32_t generalWord(const KORAPI_CONTEXT* context, size_t offset) {
  return korGetU32(context->generalInfo.bytes, offset);
}

// The firmware's battery states as the API reports them.
uint32_t batteryState(uint32_t firmware) {
  switch (firmware) {
    case 1:
      return 2;
    case 2:
      return 3;
    case 3:
      return 1;
    default:
      return 0;
  }
}

// One NVRAM request; the answer's statuses are checked here, transport failures are thrown.
void sendNvramRequest(KORAPI_CONTEXT* context, uint32_t command, uint8_t (&answer)[kNvramAnswerSize]) {
  uint8_t request[kNvramRequestSize] = {};
  korPutU32(request, 0, kNvramRequestClass);
  korPutU32(request, 4, command);
  std::memset(answer, 0, sizeof answer);
  const KOR_STATUS sent = FS_SendReceiveFib(context, request, sizeof request, answer, sizeof answer);
  if (sent != KOR_STATUS_SUCCESS) throw sent;
  const uint32_t response = korGetU32(answer, kNvramAnswerResponse);
  if (response != 0) {
    UtilPrintDebugFormatted("KorNvram: Bad response Status = %d\n", static_cast<int>(response));
    throw kStsNvramBadResponse;
  }
  const uint32_t commandStatus = korGetU32(answer, kNvramAnswerCommandStatus);
  if (commandStatus != 0) {
    UtilPrintDebugFormatted("KorNvram: Bad NVRAM Command status = %d\n", static_cast<int>(commandStatus));
    throw kStsNvramBadCommand;
  }
}

// The SCSI method word of the context, set for the length of one request and put back on every
// way out.
class ScsiMethodGuard {
 public:
  ScsiMethodGuard(KORAPI_CONTEXT* context, uint32_t method) : context_(context), saved_(context->scsiMethod) {
    context_->scsiMethod = method;
  }
  ~ScsiMethodGuard() { context_->scsiMethod = saved_; }
  ScsiMethodGuard(const ScsiMethodGuard&) = delete;
  ScsiMethodGuard& operator=(const ScsiMethodGuard&) = delete;

 private:
  KORAPI_CONTEXT* context_;
  uint32_t saved_;
};

KOR_STATUS nvramBody(KORAPI_CONTEXT* context, uint32_t operation, KOR_NVRAM_INFO* info) {
  if (context->connectionKind == 1) return static_cast<KOR_STATUS>(NetworkNvram(context, operation, info));
  if (operation > KOR_NVO_NEW_BATTERY) return kStsBadOperation;
  // The record is the output of the status and the input of the new battery.
  if ((operation == KOR_NVO_GET_STATUS || operation == KOR_NVO_NEW_BATTERY) && info == nullptr)
    return KOR_STS_MISSING_ARGUMENT;
  if (operation != KOR_NVO_GET_STATUS && !openedReadWrite(context)) return KOR_STS_NOT_OPENED_READ_WRITE;

  const uint32_t options = generalWord(context, kGeneralInfoAdapterOptions);
  switch (operation) {
    case KOR_NVO_GET_STATUS: {
      int orphans = 0;
      const KOR_STATUS searched = CTCACHE_FindOrphanBuffers(context, 0, &orphans);
      if (searched != KOR_STATUS_SUCCESS) return searched;
      uint8_t answer[kNvramAnswerSize];
      sendNvramRequest(context, kNvramCommandStatus, answer);
      const uint32_t state = korGetU32(answer, kNvramAnswerState);
      info->nvramState = orphans != 0 ? 2u : (state > 3 ? 4u : state);
      info->batteryState = batteryState(korGetU32(answer, kNvramAnswerBattery));
      info->firstValue = korGetU32(answer, kNvramAnswerFirst);
      info->secondValue = korGetU32(answer, kNvramAnswerSecond);
      return KOR_STATUS_SUCCESS;
    }
    case KOR_NVO_RELEASE_ORPHAN_BUFFERS: {
      int orphans = 0;
      return CTCACHE_FindOrphanBuffers(context, 1, &orphans);
    }
    case KOR_NVO_START_BATT_RECONDITION: {
      if ((options & kNvramNoBatteryOps) != 0) return kStsNoSoftwareRecondition;
      uint8_t answer[kNvramAnswerSize];
      sendNvramRequest(context, kNvramCommandRecondition, answer);
      return KOR_STATUS_SUCCESS;
    }
    default:
      if (generalWord(context, kGeneralInfoAdapterType) == kNvramBatteryAdapterType &&
          (options & kNvramNoBatteryOps) != 0)
        return kStsNoBatteryReplacement;
      return NVRAM_NewBattery(context, info->newBattery);
  }
}

}  // namespace

KOR_STATUS FS_SendReceiveFib(KORAPI_CONTEXT* context, const void* request, uint32_t requestLength, void* answer,
                             uint32_t answerLength) {
  // Both travel in the FIB's payload: longer ones would run past it.
  if (requestLength > kFsMaxPayload || answerLength > kFsMaxPayload) return KOR_STS_MISSING_ARGUMENT;
  if ((request == nullptr && requestLength != 0) || (answer == nullptr && answerLength != 0))
    return KOR_STS_MISSING_ARGUMENT;
  _FIB fib;
  korInitFib(&fib, kKorFibFileSystem, static_cast<uint16_t>(requestLength));
  if (requestLength != 0) std::memcpy(fib.data, request, requestLength);
  KorInternalSendReceiveFib(context, &fib, 1);
  if (answerLength != 0) std::memcpy(answer, fib.data, answerLength);
  return KOR_STATUS_SUCCESS;
}

KOR_STATUS NVRAM_NewBattery(KORAPI_CONTEXT* context, uint16_t value) {
  uint8_t payload[2];
  std::memcpy(payload, &value, sizeof payload);
  KOR_STATUS sent;
  {
    ScsiMethodGuard method(context, kNewBatteryScsiMethod);
    try {
      sent = SCSI_sendfib(context, 0, kScsiSubNewBattery, payload, sizeof payload, 0);
    } catch (KOR_STATUS thrown) {
      sent = thrown;
    }
  }
  return sent == KOR_STATUS_SUCCESS ? KOR_STATUS_SUCCESS : kStsBatteryUpdateFailed;
}

void FLASH_SendRequest(KORAPI_CONTEXT* context, flash_request_type* request) {
  SCSI_sendfib(context, kFlashDeviceId, kScsiSubFlash, request, sizeof *request, 1);
}

extern "C" {

KOR_STATUS KorNvram(KOR_HANDLE handle, uint32_t operation, KOR_NVRAM_INFO* info) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, "KorNvram",
                     [&](KORAPI_CONTEXT* context) { return nvramBody(context, operation, info); });
}

KOR_STATUS KorNvramEx(KOR_HANDLE handle, uint32_t index, uint32_t operation, KOR_NVRAM_INFO* info) {
  // The adapter of the index is asked once this frame has let go of its mutex: never one
  // adapter's mutex inside the other's.
  KOR_HANDLE target = 0;
  bool remote = false;
  const KOR_STATUS framed = korApiFrame(handle, KOR_FRAME_READ_ONLY, nullptr, [&](KORAPI_CONTEXT* context) {
    if (index != 0 && context->connectionKind == 1) {
      remote = true;
      uint32_t serial = 0;
      KorGetSerialNumFromIndex(handle, index, &serial);
      return static_cast<KOR_STATUS>(NetworkNvramEx(context, serial, operation, info));
    }
    return KorGetHandleFromIndex(handle, index, &target);
  });
  if (framed != KOR_STATUS_SUCCESS || remote) return framed;
  return KorNvram(target, operation, info);
}

KOR_STATUS KorGetPCIIds(KOR_HANDLE handle, uint16_t* ids) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, "KorGetPCIIds", [&](KORAPI_CONTEXT* context) {
    if (ids == nullptr) return KOR_STS_MISSING_ARGUMENT;
    flash_request_type request = {};
    request.selector = kFlashReadPciIds;
    FLASH_SendRequest(context, &request);
    uint16_t answer[4];
    std::memcpy(answer, &request, sizeof answer);
    std::memcpy(ids, answer, sizeof answer);
    return KOR_STATUS_SUCCESS;
  });
}

}  // extern "C"

// ---- File-system commands -------------------------------------------------------------------

namespace {

// The removal record of the OS layer, freed once whatever way the removal ends.
struct RemovalRecord {
  FAOS_CTR_REMOVE_BASE* record = nullptr;
  RemovalRecord() = default;
  RemovalRecord(const RemovalRecord&) = delete;
  RemovalRecord& operator=(const RemovalRecord&) = delete;
  ~RemovalRecord() { std::free(record); }
};

KOR_STATUS removeFileSystem(KORAPI_CONTEXT* context, uint32_t container) {
  PCK_ContainerIs(context, container, kFileSystemChangeMask, 0);
  RemovalRecord removal;
  removal.record = faos_PrepareCtrForRemoval(context, container, 1, 0);
  try {
    CT_ClearFileSystem(context, container, 1);
  } catch (KOR_STATUS cleared) {
    // The host keeps away from the container; the clearing's failure is the result.
    try {
      faos_CtrRemovalComplete(context, container, 1, removal.record);
    } catch (KOR_STATUS completed) {
      UtilPrintDebugFormatted("KorRemoveFileSystem: removal of container %u not completed, status=%d\n", container,
                              static_cast<int>(completed));
    }
    return cleared;
  }
  // Completed once: a failed completion is the result, and the container is not shown again.
  faos_CtrRemovalComplete(context, container, 0, removal.record);
  return KorExposeCtrToOs(context, container, 0);
}

KOR_STATUS updateFileSystem(KORAPI_CONTEXT* context, uint32_t container,
                            const KOR_FILE_SYSTEM_PARAMETERS* parameters) {
  PCK_ContainerIs(context, container, kFileSystemChangeMask, 0);
  if (context->maintenanceMode != 0) return kStsMaintenanceMode;
  if (PCK_HasNoHostDriver(context) == 0)
    return static_cast<KOR_STATUS>(faos_IVUUpdateFileSystem(context, container, parameters));
  return KOR_STATUS_SUCCESS;
}

// Runs `local` in the RW_PAUSE_OK frame, unless the container belongs to the cluster partner:
// then `forward(partner)` runs once this adapter's frame has let go of its mutex.
template <typename Local, typename Forward>
KOR_STATUS onOwnerOfContainer(KOR_HANDLE handle, const tag_KOR_CONTAINER* container, Local&& local,
                              Forward&& forward) {
  KOR_HANDLE partner = 0;
  const KOR_STATUS framed = korApiFrame(handle, KOR_FRAME_READ_WRITE_PAUSE_OK, nullptr, [&](KORAPI_CONTEXT* context) {
    if (context->paused.load() != 0) return KOR_STS_ADAPTER_PAUSED;
    if (container == nullptr) return KOR_STS_MISSING_ARGUMENT;
    return local(context, [&] {
      const KOR_HANDLE relevant = CTR_GET_RELEVANT_HANDLE(context, container);
      if (relevant == 0 || relevant == handle) return false;
      partner = relevant;
      return true;
    });
  });
  return partner != 0 ? forward(partner) : framed;
}

}  // namespace

extern "C" {

KOR_STATUS KorRemoveFileSystem(KOR_HANDLE handle, const tag_KOR_CONTAINER* container) {
  return onOwnerOfContainer(
      handle, container,
      [&](KORAPI_CONTEXT* context, auto&& toPartner) {
        if (context->connectionKind == 1)
          return static_cast<KOR_STATUS>(NetworkRemoveFileSystem(context, container));
        if (toPartner()) return KOR_STATUS_SUCCESS;
        return removeFileSystem(context, container->containerNumber);
      },
      [&](KOR_HANDLE partner) { return KorRemoveFileSystem(partner, container); });
}

KOR_STATUS KorUpdateFileSystem(KOR_HANDLE handle, const tag_KOR_CONTAINER* container,
                               const KOR_FILE_SYSTEM_PARAMETERS* parameters) {
  return onOwnerOfContainer(
      handle, container,
      [&](KORAPI_CONTEXT* context, auto&& toPartner) {
        if (context->connectionKind == 1)
          return static_cast<KOR_STATUS>(NetworkUpdateFileSystem(context, container, parameters));
        if (context->connectionKind != 0) return kStsUnknownConnectionKind;
        if (toPartner()) return KOR_STATUS_SUCCESS;
        return updateFileSystem(context, container->containerNumber, parameters);
      },
      [&](KOR_HANDLE partner) { return KorUpdateFileSystem(partner, container, parameters); });
}

}  // extern "C"
