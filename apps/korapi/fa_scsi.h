#pragma once

// SCSI sub-commands: the requests to one storage device (and a few adapter-wide ones) carried
// in container-command FIBs of the SCSI class, the firmware's 16-bit device ids, and the bus
// and device descriptions with their versioned records.

#include <cstddef>
#include <cstdint>

#include "apps/korapi/fa_context.h"
#include "apps/korapi/kor_status.h"

// The API's device address: kind, bus, target, LUN, a zero byte, the owning adapter's id.
struct KOR_STORAGE_DEVICE {
  uint32_t kind;
  uint8_t bus;
  uint8_t target;
  uint8_t lun;
  uint8_t zero;
  uint32_t adapterId;
};
static_assert(sizeof(KOR_STORAGE_DEVICE) == 12, "storage device is 12 bytes");
static_assert(offsetof(KOR_STORAGE_DEVICE, bus) == 4 && offsetof(KOR_STORAGE_DEVICE, lun) == 6 &&
                  offsetof(KOR_STORAGE_DEVICE, adapterId) == 8,
              "storage device offsets");

// The SCSI sub-command FIB: the payload starts at FIB offset 52 (data offset 20).
constexpr uint32_t kScsiClass = 3;
constexpr uint32_t kScsiFunction = 9;
constexpr uint32_t kScsiHeaderWords = 20;
constexpr uint32_t kScsiMaxPayload = 456;

enum KOR_SCSI_SUBCOMMAND : uint32_t {
  KOR_SCSI_FIND_DEVICE = 1,
  KOR_SCSI_PROBE_BASIC = 5,
  KOR_SCSI_CAPACITY = 6,
  KOR_SCSI_BUS_INFO_BASIC = 9,
  KOR_SCSI_PROBE_ENHANCED = 11,
  KOR_SCSI_BUS_INFO_ENHANCED = 12,
  KOR_SCSI_MODE_SENSE = 17,
  KOR_SCSI_MODE_SELECT = 18,
  KOR_SCSI_BUS_RESET = 22,
  KOR_SCSI_START_TASK = 48,
  KOR_SCSI_SMART_ERROR_COUNT = 67,
  KOR_SCSI_CLEAR_SMART_ERRORS = 68,
  KOR_SCSI_UPDATE_SMART_ERRORS = 70,
  KOR_SCSI_DEVICE_UP_DOWN = 80,
};

// The adapter's bus description (the basic form is its first 32 bytes).
struct EnhancedGetBusInfo_CSS {
  uint8_t bytes[156];
};
static_assert(sizeof(EnhancedGetBusInfo_CSS) == 156, "bus information is 156 bytes");
constexpr uint32_t kBusInfoBasicSize = 32;
constexpr size_t kBusInfoBusCount = 4;
constexpr size_t kBusInfoHighestTarget = 8;
constexpr size_t kBusInfoVersion = 32;

// One device's description (the basic form is its first 108 bytes).
struct EnhancedGetDeviceProbeInfo_CSS {
  uint8_t bytes[204];
};
static_assert(sizeof(EnhancedGetDeviceProbeInfo_CSS) == 204, "probe information is 204 bytes");
constexpr uint32_t kProbeInfoBasicSize = 108;
constexpr size_t kProbeInfoDeviceType = 36;  // bits 0-4: peripheral device type
constexpr size_t kProbeInfoFlags = 80;
constexpr size_t kProbeInfoBus = 92;
constexpr size_t kProbeInfoTarget = 96;
constexpr size_t kProbeInfoLun = 100;
constexpr size_t kProbeInfoVersion = 108;
constexpr size_t kProbeInfoBusType = 116;
constexpr size_t kProbeInfoDeviceKind = 120;

// Adapter limits kept in the general information since the open.
constexpr size_t kGeneralInfoBusCount = kGiChannelCount;
constexpr size_t kGeneralInfoHighestTarget = kGiBusWord2;  // the bus information's second word
constexpr size_t kGeneralInfoSerialLow = kGiSerialNumber;
constexpr size_t kGeneralInfoSerialHigh = kGiSerialExtra;

// The context's own adapter identifier: its adapter table's first entry, kept since the open.
uint32_t korOwnAdapterId(const KORAPI_CONTEXT* context);

KOR_STATUS SCSI_sendfib(KORAPI_CONTEXT* context, int deviceId, unsigned subCommand, void* buffer, int length,
                        int throwFlag);
// The same with the SCSI method word given by the caller (threads that run outside the API
// frame take it once, where the context cannot change under them).
KOR_STATUS SCSI_sendfibWithMethod(KORAPI_CONTEXT* context, uint32_t scsiMethod, int deviceId,
                                  unsigned subCommand, void* buffer, int length, int throwFlag);

int SCSI_GetInternalID(KORAPI_CONTEXT* context, const KOR_STORAGE_DEVICE* device);
int SCSI_GetStandardID(KORAPI_CONTEXT* context, KOR_STORAGE_DEVICE* device, int internalId);
// 1 when the slice's disk carries a DOS partition table (slice type 3).
int SCSI_hasDosPartition(KORAPI_CONTEXT* context, int slice);
void SCSI_StartVerify(KORAPI_CONTEXT* context, int internalId, int replace);
KOR_STATUS SCSI_StartZero(KORAPI_CONTEXT* context, int internalId);
KOR_STATUS SCSI_GetBusInfo(KORAPI_CONTEXT* context, EnhancedGetBusInfo_CSS* record);
int SCSI_GetBusInfoIsSupported(const EnhancedGetBusInfo_CSS* record, unsigned offset);
KOR_STATUS SCSI_GetDeviceProbeInfo(KORAPI_CONTEXT* context, int internalId, EnhancedGetDeviceProbeInfo_CSS* record);
int SCSI_GetDeviceProbeInfoIsSupported(const EnhancedGetDeviceProbeInfo_CSS* record, unsigned offset);
KOR_STATUS SCSI_BlinkDrive(KORAPI_CONTEXT* context, const KOR_STORAGE_DEVICE* device, unsigned count);
