#pragma once

// The file-system command FIB (command 300) and the NVRAM and battery requests it carries:
// the NVRAM and battery state, the release of orphan cache buffers, a battery recondition and
// the report of a new battery.

#include <cstddef>
#include <cstdint>

#include "apps/korapi/fa_context.h"
#include "apps/korapi/kor_status.h"
#include "core/Export.h"

constexpr uint16_t kKorFibFileSystem = 300;
constexpr uint32_t kFsMaxPayload = 480;

enum KOR_NVRAM_OPERATION : uint32_t {
  KOR_NVO_GET_STATUS = 0,
  KOR_NVO_RELEASE_ORPHAN_BUFFERS = 1,
  KOR_NVO_START_BATT_RECONDITION = 2,
  KOR_NVO_NEW_BATTERY = 3,
};

struct KOR_NVRAM_INFO {
  uint32_t nvramState;    // 0 to 4; 2 also when orphan cache buffers exist
  uint32_t batteryState;  // translated: firmware 0, 1, 2, 3 -> 0, 2, 3, 1
  uint32_t firstValue;    // answer word 432
  uint32_t secondValue;   // answer word 428
  uint16_t newBattery;    // input of KOR_NVO_NEW_BATTERY
  uint16_t unused;
};
static_assert(sizeof(KOR_NVRAM_INFO) == 20, "NVRAM information is 20 bytes");
static_assert(offsetof(KOR_NVRAM_INFO, batteryState) == 4 && offsetof(KOR_NVRAM_INFO, newBattery) == 16,
              "NVRAM information offsets");

// The NVRAM request in the file-system FIB's payload, and its answer.
constexpr uint32_t kNvramRequestSize = 56;
constexpr uint32_t kNvramRequestClass = 30;
constexpr uint32_t kNvramCommandStatus = 1;
constexpr uint32_t kNvramCommandRecondition = 10;
constexpr uint32_t kNvramAnswerSize = 436;
enum : size_t {
  kNvramAnswerResponse = 0,
  kNvramAnswerCommandStatus = 4,
  kNvramAnswerState = 8,
  kNvramAnswerBattery = 12,
  kNvramAnswerSecond = 428,
  kNvramAnswerFirst = 432,
};
// The new-battery SCSI sub-command, to device id 0 with the SCSI method 3.
constexpr uint32_t kScsiSubNewBattery = 0xF0000;
constexpr uint32_t kNewBatteryScsiMethod = 3;
// Adapters that refuse software battery operations.
constexpr uint32_t kNvramNoBatteryOps = 0x200;
constexpr uint32_t kNvramBatteryAdapterType = 18;
constexpr size_t kGeneralInfoAdapterType = kGiAdapterType;  // the enumeration record's adapter type
constexpr size_t kGeneralInfoAdapterOptions = kGiOptions;

// Sends one file-system command FIB with `request` and copies `answerLength` bytes of the answer
// back; each is at most 480 bytes (7 above). A transport failure is thrown.
KOR_STATUS FS_SendReceiveFib(KORAPI_CONTEXT* context, const void* request, uint32_t requestLength, void* answer,
                             uint32_t answerLength);
// Reports a new battery: 1, or 535 when the sub-command fails. The caller holds the API mutex.
KOR_STATUS NVRAM_NewBattery(KORAPI_CONTEXT* context, uint16_t value);

extern "C" {
QUENVEX_EXPORT KOR_STATUS KorNvram(KOR_HANDLE handle, uint32_t operation, KOR_NVRAM_INFO* info);
QUENVEX_EXPORT KOR_STATUS KorNvramEx(KOR_HANDLE handle, uint32_t index, uint32_t operation, KOR_NVRAM_INFO* info);
}
