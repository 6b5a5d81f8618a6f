#pragma once

// What hangs below an open adapter: its channels of one mode, its storage devices with their
// information records, and their SMART settings. The walks ask the controller for the device
// after a given one (SCSI sub-command 1) and step over devices on channels of other modes.

#include <cstddef>
#include <cstdint>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_pck.h"
#include "apps/korapi/fa_scsi.h"
#include "apps/korapi/fa_swsector.h"
#include "apps/korapi/kor_status.h"
#include "core/Export.h"

// The information record of one storage device: callers and the library's physical-device
// objects keep it whole, so every offset is fixed.
struct KOR_STORAGE_DEVICE_INFO {
  KOR_STORAGE_DEVICE device;       // 0
  uint32_t deviceState;            // 12: 0 usable disk, 2 not managed or unreadable, 3 not accessible here
  uint32_t storageDeviceUsage;     // 16
  uint32_t taskInProgress;         // 20
  uint32_t failoverSpaceUsage;     // 24
  uint32_t adapterManaged;         // 28
  uint32_t peripheralType;         // 32
  uint32_t enclosureServices;      // 36: 0 none, 1 processor, 2 SAF-TE, 3 enclosure manager
  uint32_t removable;              // 40
  char vendorId[8];                // 44
  char productId[16];              // 52
  char revision[4];                // 68
  uint8_t vendorSpecific[20];      // 72
  uint32_t numBlocks;              // 92
  uint32_t sizeWord1;              // 96
  uint32_t isBlinking;             // 100
  uint32_t interfaceClass;         // 104
  uint32_t transferSpeed;          // 108
  uint32_t maxUsableBlocks;        // 112
  uint32_t numUsableBlocks;        // 116
  uint32_t cachePolicy;            // 120: 0 not read, 1 not a managed disk, 2 none, 3 on, 4 off
  uint32_t reserved124;            // 124
  uint64_t subCommand88Value;      // 128
  uint8_t reserved136[16];         // 136
  KOR_DISK_SET_INFO driveInfo;     // 152
  uint32_t sharedBus;              // 304
  uint32_t isCandidateSpare;       // 308
  uint8_t reserved312[72];         // 312
};
static_assert(sizeof(KOR_STORAGE_DEVICE_INFO) == 384, "storage device information is 384 bytes");
static_assert(offsetof(KOR_STORAGE_DEVICE_INFO, deviceState) == 12 &&
                  offsetof(KOR_STORAGE_DEVICE_INFO, storageDeviceUsage) == 16 &&
                  offsetof(KOR_STORAGE_DEVICE_INFO, adapterManaged) == 28 &&
                  offsetof(KOR_STORAGE_DEVICE_INFO, removable) == 40 &&
                  offsetof(KOR_STORAGE_DEVICE_INFO, vendorId) == 44 &&
                  offsetof(KOR_STORAGE_DEVICE_INFO, productId) == 52 &&
                  offsetof(KOR_STORAGE_DEVICE_INFO, revision) == 68 &&
                  offsetof(KOR_STORAGE_DEVICE_INFO, vendorSpecific) == 72 &&
                  offsetof(KOR_STORAGE_DEVICE_INFO, numBlocks) == 92 &&
                  offsetof(KOR_STORAGE_DEVICE_INFO, isBlinking) == 100 &&
                  offsetof(KOR_STORAGE_DEVICE_INFO, transferSpeed) == 108 &&
                  offsetof(KOR_STORAGE_DEVICE_INFO, cachePolicy) == 120 &&
                  offsetof(KOR_STORAGE_DEVICE_INFO, subCommand88Value) == 128 &&
                  offsetof(KOR_STORAGE_DEVICE_INFO, driveInfo) == 152 &&
                  offsetof(KOR_STORAGE_DEVICE_INFO, sharedBus) == 304 &&
                  offsetof(KOR_STORAGE_DEVICE_INFO, isCandidateSpare) == 308,
              "storage device information offsets");

// A device's SMART settings: its informational-exceptions mode page, current and changeable.
struct KOR_SMART_DATA {
  uint32_t smartValid;               // 0
  KOR_STORAGE_DEVICE device;         // 4
  uint32_t mrie;                     // 16
  uint32_t dexcpt;                   // 20
  uint32_t logErr;                   // 24
  uint32_t perf;                     // 28
  uint32_t reportCount;              // 32
  uint32_t errorCount;               // 36
  uint32_t intervalTimer;            // 40
  uint32_t test;                     // 44
  uint32_t mrieChangeable;           // 48
  uint32_t dexcptChangeable;         // 52
  uint32_t logErrChangeable;         // 56
  uint32_t perfChangeable;           // 60
  uint32_t reportCountChangeable;    // 64
  uint32_t intervalTimerChangeable;  // 68
  uint32_t testChangeable;           // 72
};
static_assert(sizeof(KOR_SMART_DATA) == 76, "SMART data is 76 bytes");
static_assert(offsetof(KOR_SMART_DATA, device) == 4 && offsetof(KOR_SMART_DATA, mrie) == 16 &&
                  offsetof(KOR_SMART_DATA, reportCount) == 32 && offsetof(KOR_SMART_DATA, errorCount) == 36 &&
                  offsetof(KOR_SMART_DATA, mrieChangeable) == 48 &&
                  offsetof(KOR_SMART_DATA, testChangeable) == 72,
              "SMART data offsets");

// One channel as a channel callback sees it; the enumerator writes the first ten words.
struct _tagKOR_CHANNEL_ENUM_INFO {
  uint32_t channel;        // 0, 0-based
  int32_t initiatorId;     // 4
  uint32_t busInfoWord8;   // 8
  uint32_t channelType;    // 12
  uint32_t zero;           // 16
  uint32_t shared;         // 20: shared with the cluster partner
  int32_t partnerMap[2];   // 24: the channel's cluster bus-map entry, -1 -1 when unknown
  uint32_t channelState;   // 32
  uint32_t channelExtra;   // 36
  uint32_t reserved[11];   // 40
};
static_assert(sizeof(_tagKOR_CHANNEL_ENUM_INFO) == 84, "channel record is 84 bytes");
static_assert(offsetof(_tagKOR_CHANNEL_ENUM_INFO, shared) == 20 &&
                  offsetof(_tagKOR_CHANNEL_ENUM_INFO, channelState) == 32 &&
                  offsetof(_tagKOR_CHANNEL_ENUM_INFO, channelExtra) == 36,
              "channel record offsets");

typedef int (*KOR_CHANNEL_CALLBACK)(uint32_t channelCount, const _tagKOR_CHANNEL_ENUM_INFO* channel,
                                    void* callbackContext);

// General-information words the walks read (besides the bus count, the serial, the adapter
// kind and the feature bits kept with their own modules).
constexpr size_t kDevicesInfoOptions = 772;         // adapter options; bit 0x80 on kind 18
constexpr size_t kDevicesInfoSupplementWord = 788;  // the channel word of a one-channel adapter
constexpr uint32_t kDevicesFeatureCachePolicy = 1u << 2;  // in the feature bits: per-device cache policy

// The SCSI sub-command of the mode page of a device's informational exceptions.
constexpr uint32_t kScsiSubIdentify88 = 88;
constexpr uint8_t kSmartPageCurrent = 0x1C;
constexpr uint8_t kSmartPageChangeable = 0x5C;

KOR_STATUS EnumChannelsOfMode(KOR_HANDLE handle, void* callbackContext, KOR_CHANNEL_CALLBACK callback,
                              uint32_t mode);
KOR_STATUS WalkStorageDevices(KOR_HANDLE handle, int next, const KOR_STORAGE_DEVICE* device,
                              KOR_STORAGE_DEVICE_INFO* info, uint32_t mode);
KOR_STATUS WalkSmartDevices(KOR_HANDLE handle, int next, const KOR_STORAGE_DEVICE* device, KOR_SMART_DATA* data,
                            uint32_t mode);
// The same walk with another step per device (the SMART setters'): each device the step worked
// on, as it reports it in data->device, on a channel of another mode is passed over.
typedef KOR_STATUS (*KorSmartStep)(KOR_HANDLE handle, int next, const KOR_STORAGE_DEVICE* device,
                                   KOR_SMART_DATA* data);
KOR_STATUS WalkSmartDevicesWith(KOR_HANDLE handle, int next, const KOR_STORAGE_DEVICE* device, KOR_SMART_DATA* data,
                                uint32_t mode, KorSmartStep step);
KOR_STATUS KorApiInternalGetStorageDeviceInfo(KOR_HANDLE handle, int next, const KOR_STORAGE_DEVICE* device,
                                              KOR_STORAGE_DEVICE_INFO* info);
KOR_STATUS KorApiInternalGetSmartDeviceInfo(KOR_HANDLE handle, int next, const KOR_STORAGE_DEVICE* device,
                                            KOR_SMART_DATA* data);

extern "C" {
QUENVEX_EXPORT KOR_STATUS KorGetStorageDeviceInfo(KOR_HANDLE handle, int next, const KOR_STORAGE_DEVICE* device,
                                                  KOR_STORAGE_DEVICE_INFO* info);
QUENVEX_EXPORT KOR_STATUS KorGetScsiStorageDeviceInfo(KOR_HANDLE handle, int next, const KOR_STORAGE_DEVICE* device,
                                                      KOR_STORAGE_DEVICE_INFO* info);
QUENVEX_EXPORT KOR_STATUS KorGetSmartDeviceInfo(KOR_HANDLE handle, int next, const KOR_STORAGE_DEVICE* device,
                                                KOR_SMART_DATA* data);
QUENVEX_EXPORT KOR_STATUS KorGetScsiSmartDeviceInfo(KOR_HANDLE handle, int next, const KOR_STORAGE_DEVICE* device,
                                                    KOR_SMART_DATA* data);
}
