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

// ---- Storage-device operations, disk defects and SMART settings -----------------------------

// The disk carries the controller's MBR or a host partition table, and no override was asked.
constexpr KOR_STATUS KOR_STS_DISK_ALREADY_INITIALIZED = static_cast<KOR_STATUS>(20);
constexpr KOR_STATUS KOR_STS_SMART_UPDATE_FAILED = static_cast<KOR_STATUS>(466);
constexpr KOR_STATUS KOR_STS_SMART_CLEAR_FAILED = static_cast<KOR_STATUS>(467);
constexpr KOR_STATUS KOR_STS_SMART_NOT_SUPPORTED = static_cast<KOR_STATUS>(383);
constexpr KOR_STATUS KOR_STS_SMART_BAD_MRIE = static_cast<KOR_STATUS>(337);
constexpr KOR_STATUS KOR_STS_SMART_MRIE_FIXED = static_cast<KOR_STATUS>(377);
constexpr KOR_STATUS KOR_STS_SMART_DEXCPT_FIXED = static_cast<KOR_STATUS>(378);
constexpr KOR_STATUS KOR_STS_SMART_LOGERR_FIXED = static_cast<KOR_STATUS>(379);
constexpr KOR_STATUS KOR_STS_SMART_PERF_FIXED = static_cast<KOR_STATUS>(380);
constexpr KOR_STATUS KOR_STS_SMART_TIMER_FIXED = static_cast<KOR_STATUS>(381);
constexpr KOR_STATUS KOR_STS_SMART_TEST_FIXED = static_cast<KOR_STATUS>(382);
constexpr KOR_STATUS KOR_STS_SMART_NOT_SET = static_cast<KOR_STATUS>(384);
constexpr KOR_STATUS KOR_STS_SMART_REPORT_COUNT_FIXED = static_cast<KOR_STATUS>(387);
// The end of a walk over the devices: none after the given one.
constexpr KOR_STATUS KOR_STS_NO_MORE_DEVICES = static_cast<KOR_STATUS>(10);

// Operations of KorStorageDevice2.
enum KOR_STORAGE_DEVICE_OPERATION : int {
  KOR_SDO_VERIFY = 0,
  KOR_SDO_VERIFY_REPLACE = 1,
  KOR_SDO_ZERO_UNLESS_DOS = 2,
  KOR_SDO_ZERO_UNLESS_MBR = 3,
  KOR_SDO_ZERO = 4,
  KOR_SDO_ZERO_DELETING_CONTAINERS = 5,
  KOR_SDO_REMOVE_DEAD_PARTITIONS = 6,
  KOR_SDO_BLINK_DRIVE = 7,
  KOR_SDO_SET_CACHE_POLICY = 8,
  KOR_SDO_DOWN_UNLESS_USED = 9,
  KOR_SDO_DOWN = 10,
  KOR_SDO_UP = 11,
  KOR_SDO_SET_FLAG = 100,
  KOR_SDO_CLEAR_FLAG = 101,
  KOR_SDO_GET_FLAG = 102,
  KOR_SDO_DELETE_PPI_BUNDLES = 103,
};

// The argument record of the operations (the caller's; only the words an operation needs are
// read): the blink count at 4, the cache policy at 8, from 12 the partition whose dead entries
// are removed (its start and length in bytes, u64 each).
constexpr size_t kSdoArgBlinkCount = 4;
constexpr size_t kSdoArgCachePolicy = 8;
constexpr size_t kSdoArgPartition = 12;

// Sub-commands of the device's state, its flag and its defect lists.
constexpr uint32_t KOR_SCSI_DEVICE_FLAG = 96;
constexpr uint32_t KOR_SCSI_DEFECT_SIZES = 65;
constexpr uint32_t KOR_SCSI_DEFECT_CHUNK = 66;
constexpr uint32_t kScsiDeviceDown = 6;
constexpr uint32_t kScsiDeviceUp = 5;
constexpr int kScsiStateLength = 8;

// The defect lists: the sizes answer (12 bytes) and one chunk request (140 bytes) of at most
// 15 entries of 8 bytes from byte 20 of its answer.
constexpr int kDefectSizesLength = 12;
constexpr int kDefectChunkLength = 140;
constexpr uint32_t kDefectChunkEntries = 15;
constexpr size_t kDefectChunkFirstEntry = 20;
constexpr uint32_t kDefectEntryBytes = 8;
constexpr uint8_t kDefectListCode[2] = {0x70, 0x67};
static_assert(kDefectChunkFirstEntry + kDefectChunkEntries * kDefectEntryBytes == kDefectChunkLength,
              "a chunk of defects fills its answer");

// One defect as the caller gets it.
struct KOR_DEFECT_ENTRY {
  uint32_t cylinder;
  uint32_t head;
  uint32_t sector;
};
static_assert(sizeof(KOR_DEFECT_ENTRY) == 12, "defect entry is 12 bytes");

// SMART: the informational-exceptions page as mode sense answers it (from byte 9 of the
// 140-byte request) and as mode select sends it (its length at 8, the page from 10); the
// error-count requests; the configuration-change event.
constexpr int kSmartPageRequestLength = 140;
constexpr size_t kSmartSensedPage = 9;
constexpr size_t kSmartSelectLength = 8;
constexpr size_t kSmartSelectedPage = 10;
constexpr uint8_t kSmartPageCode = 0x1C;
constexpr uint8_t kSmartPageLength = 0x0A;
constexpr uint32_t kSmartPageBytes = 12;
constexpr uint8_t kSmartSelectSaveMode = 3;  // bits 6-7 of the first select; the second sends 0
constexpr uint32_t kSmartMrieOnRequest = 6;  // reports informational exceptions only when asked
constexpr uint32_t KOR_EVENT_SMART = 0x100000;
constexpr uint32_t KOR_SMART_CONFIG_CHANGE = 5;

struct KOR_SMART_DATA;  // apps/korapi/fa_devices.h

// Checks that no task runs on the device (270; when `checkTasks`) and that no container uses it
// (137; or deletes them when `removeContainers`), again while a cache refresh of a cluster pair
// let go of the API mutex meanwhile: another call may have put something on the device then.
// Throws its refusal.
void SCSI_CheckDeviceUnused(KORAPI_CONTEXT* context, int internalId, bool checkTasks, bool removeContainers);

extern "C" {
QUENVEX_EXPORT KOR_STATUS KorStorageDevice(KOR_HANDLE handle, const KOR_STORAGE_DEVICE* device, int operation,
                                           void* argument);
QUENVEX_EXPORT KOR_STATUS KorStorageDevice2(KOR_HANDLE handle, const KOR_STORAGE_DEVICE* device, int operation,
                                            void* argument, int* flag);
QUENVEX_EXPORT KOR_STATUS KorGetDiskDefects(KOR_HANDLE handle, const KOR_STORAGE_DEVICE* device, unsigned list,
                                            unsigned* count, KOR_DEFECT_ENTRY* entries, unsigned capacity);
QUENVEX_EXPORT KOR_STATUS KorUpdateSmartDevice(KOR_HANDLE handle, const KOR_STORAGE_DEVICE* device);
QUENVEX_EXPORT KOR_STATUS KorClearSmartDevice(KOR_HANDLE handle, const KOR_STORAGE_DEVICE* device);
QUENVEX_EXPORT KOR_STATUS KorSetSmartDeviceInfo(KOR_HANDLE handle, int next, const KOR_STORAGE_DEVICE* device,
                                                KOR_SMART_DATA* values);
QUENVEX_EXPORT KOR_STATUS KorSetScsiSmartDeviceInfo(KOR_HANDLE handle, int next, const KOR_STORAGE_DEVICE* device,
                                                    KOR_SMART_DATA* values);
}
KOR_STATUS KorSetSmartDeviceInfoForMode(KOR_HANDLE handle, int next, const KOR_STORAGE_DEVICE* device,
                                        KOR_SMART_DATA* values, uint32_t channelMode);
KOR_STATUS KorApiInternalSetSmartDeviceInfo(KOR_HANDLE handle, int next, const KOR_STORAGE_DEVICE* device,
                                            KOR_SMART_DATA* values);
