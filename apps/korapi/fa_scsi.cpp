// SCSI sub-command transport, firmware device ids, bus and device descriptions.
#include "apps/korapi/fa_scsi.h"

#include <cstring>

#include "apps/korapi/fa_blink.h"
#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_diskset.h"
#include "apps/korapi/fa_transport.h"
#include "apps/korapi/fa_utilities.h"

int NetworkBlinkDrive(...);

namespace {

constexpr uint32_t kTaskVerify = 4;
constexpr uint32_t kTaskZero = 6;
constexpr int kStartTaskLength = 40;

void startTask(KORAPI_CONTEXT* context, uint32_t task, uint32_t replace, int internalId) {
  uint8_t request[kStartTaskLength] = {};
  korPutU32(request, 0, task);
  korPutU32(request, 8, replace);
  korPutU32(request, 12, static_cast<uint32_t>(internalId));
  SCSI_sendfib(context, 0, KOR_SCSI_START_TASK, request, kStartTaskLength, 1);
}

}  // namespace

uint32_t korOwnAdapterId(const KORAPI_CONTEXT* context) { return context->adapterTable[0].serialNumber; }

KOR_STATUS SCSI_sendfib(KORAPI_CONTEXT* context, int deviceId, unsigned subCommand, void* buffer, int length,
                        int throwFlag) {
  return SCSI_sendfibWithMethod(context, context->scsiMethod, deviceId, subCommand, buffer, length, throwFlag);
}

KOR_STATUS SCSI_sendfibWithMethod(KORAPI_CONTEXT* context, uint32_t scsiMethod, int deviceId,
                                  unsigned subCommand, void* buffer, int length, int throwFlag) {
  KOR_STATUS status;
  const uint32_t size = static_cast<uint32_t>(length);
  if (size > kScsiMaxPayload) {
    UtilPrintDebugFormatted("Unable to send scsi command, command is too large\n");
    status = KOR_STS_SCSI_PACKET_TOO_LARGE;
  } else {
    _FIB fib;
    korInitFib(&fib, KOR_FIB_CONTAINER_COMMAND, static_cast<uint16_t>(kScsiHeaderWords + size));
    fib.Header.SenderData = static_cast<uint32_t>(deviceId);
    korPutU32(fib.data, 0, kScsiClass);
    korPutU32(fib.data, 4, kScsiFunction);
    korPutU32(fib.data, 8, scsiMethod);
    korPutU32(fib.data, 12, static_cast<uint32_t>(deviceId));
    korPutU32(fib.data, 16, subCommand);
    if (size != 0) std::memcpy(fib.data + kScsiHeaderWords, buffer, size);
    status = KorInternalSendReceiveFib(context, &fib, 0);
    if (status == KOR_STATUS_SUCCESS) {
      // The answer comes back also when the firmware refused: callers do not trust it then.
      if (size != 0) std::memcpy(buffer, fib.data + kScsiHeaderWords, size);
      status = korGetU32(fib.data, 0) == 0 ? KOR_STATUS_SUCCESS : KOR_STS_SCSI_BAD_STATUS;
    }
  }
  if (throwFlag != 0 && status != KOR_STATUS_SUCCESS) throw status;
  return status;
}

// Only ids that unpack to the very address given are valid: a target, LUN or bus beyond its
// field would otherwise name another disk.
int SCSI_GetInternalID(KORAPI_CONTEXT* context, const KOR_STORAGE_DEVICE* device) {
  if (context == nullptr || device == nullptr) return -1;
  if (device->kind != 0 && device->kind != 2) return -1;
  if (device->target > korGetU32(context->generalInfo.bytes, kGeneralInfoHighestTarget)) return -1;
  const int id = KorApiGetDevtFromBLT(device->bus, device->target, device->lun);
  if (id == kKorNoDevice) return -1;  // the "no device" address names no disk
  if (KorApiGetLunFromDeviceHandle(id) != device->lun || KorApiGetBusFromDeviceHandle(id) != device->bus ||
      KorApiGetTargetFromDeviceHandle(id) != device->target)
    return -1;
  return id;
}

int SCSI_GetStandardID(KORAPI_CONTEXT* context, KOR_STORAGE_DEVICE* device, int internalId) {
  device->kind = 0;
  device->bus = static_cast<uint8_t>(KorApiGetBusFromDeviceHandle(internalId));
  device->target = static_cast<uint8_t>(KorApiGetTargetFromDeviceHandle(internalId));
  device->lun = static_cast<uint8_t>(KorApiGetLunFromDeviceHandle(internalId));
  device->zero = 0;
  const int repacked = KorApiGetDevtFromBLT(device->bus, device->target, device->lun);
  // A failed query leaves the record as it was: start from no owner.
  KOR_DISK_SET_INFO info = {};
  uint32_t shared = 0;
  KorGetDriveInfo(context->handle, static_cast<uint32_t>(repacked), &info, &shared);
  const uint64_t owner = DS_InfoOwner(info);
  const uint32_t adapterId =
      owner != 0 ? KorGetSerialFromDSOwner(static_cast<uint32_t>(owner)) : korOwnAdapterId(context);
  device->adapterId = adapterId;
  return static_cast<int>(adapterId);
}

int SCSI_hasDosPartition(KORAPI_CONTEXT* context, int slice) {
  if (slice < 0) return 0;
  unsigned type = 0;
  CT_GetSliceInfo(context, static_cast<unsigned>(slice), nullptr, nullptr, nullptr, nullptr, nullptr, &type);
  return type == 3 ? 1 : 0;
}

void SCSI_StartVerify(KORAPI_CONTEXT* context, int internalId, int replace) {
  try {
    startTask(context, kTaskVerify, replace != 0 ? 1 : 0, internalId);
  } catch (KOR_STATUS status) {
    if (status == KOR_STS_SCSI_BAD_STATUS) throw KOR_STS_VERIFY_NOT_STARTED;
    throw;
  }
}

KOR_STATUS SCSI_StartZero(KORAPI_CONTEXT* context, int internalId) {
  startTask(context, kTaskZero, 0, internalId);
  return KOR_STATUS_SUCCESS;
}

// An older firmware refuses the enhanced form; the basic one is read into a fresh record, so
// that nothing of the refused answer survives behind the basic part.
KOR_STATUS SCSI_GetBusInfo(KORAPI_CONTEXT* context, EnhancedGetBusInfo_CSS* record) {
  if (context == nullptr || record == nullptr) return KOR_STS_MISSING_ARGUMENT;
  std::memset(record, 0, sizeof *record);
  const KOR_STATUS status =
      SCSI_sendfib(context, 0, KOR_SCSI_BUS_INFO_ENHANCED, record->bytes, sizeof record->bytes, 0);
  if (status != KOR_STS_SCSI_BAD_STATUS) return status;
  std::memset(record, 0, sizeof *record);
  const KOR_STATUS basic = SCSI_sendfib(context, 0, KOR_SCSI_BUS_INFO_BASIC, record->bytes, kBusInfoBasicSize, 0);
  korPutU32(record->bytes, kBusInfoVersion, 0);
  return basic;
}

int SCSI_GetBusInfoIsSupported(const EnhancedGetBusInfo_CSS* record, unsigned offset) {
  if (record == nullptr) return 0;
  const uint32_t version = korGetU32(record->bytes, kBusInfoVersion);
  if (offset < 32) return 1;
  if (offset <= 36) return version >= 2 ? 1 : 0;
  if (offset <= 76) return version >= 3 ? 1 : 0;
  return 0;
}

KOR_STATUS SCSI_GetDeviceProbeInfo(KORAPI_CONTEXT* context, int internalId, EnhancedGetDeviceProbeInfo_CSS* record) {
  if (context == nullptr || record == nullptr) return KOR_STS_MISSING_ARGUMENT;
  std::memset(record, 0, sizeof *record);
  const KOR_STATUS status =
      SCSI_sendfib(context, internalId, KOR_SCSI_PROBE_ENHANCED, record->bytes, sizeof record->bytes, 0);
  if (status != KOR_STS_SCSI_BAD_STATUS) return status;
  std::memset(record, 0, sizeof *record);
  const KOR_STATUS basic =
      SCSI_sendfib(context, internalId, KOR_SCSI_PROBE_BASIC, record->bytes, kProbeInfoBasicSize, 0);
  korPutU32(record->bytes, kProbeInfoVersion, 0);
  return basic == KOR_STS_SCSI_BAD_STATUS ? KOR_STS_NO_SUCH_DEVICE : basic;
}

int SCSI_GetDeviceProbeInfoIsSupported(const EnhancedGetDeviceProbeInfo_CSS* record, unsigned offset) {
  if (record == nullptr) return 0;
  if (offset <= 107) return 1;
  if (offset <= 120) return korGetU32(record->bytes, kProbeInfoVersion) >= 2 ? 1 : 0;
  return 0;
}

KOR_STATUS SCSI_BlinkDrive(KORAPI_CONTEXT* context, const KOR_STORAGE_DEVICE* device, unsigned count) {
  if (context->connectionKind == 1) {
    const KOR_STATUS status = static_cast<KOR_STATUS>(NetworkBlinkDrive(context, device, count));
    if (status != KOR_STATUS_SUCCESS) throw status;
    return status;
  }
  // Every open adapter has its manager; a context without one is not an open adapter.
  if (context->blinkManager == nullptr) throw KOR_STS_INVALID_HANDLE;
  return context->blinkManager->BlinkDrive(context, device, count);
}
