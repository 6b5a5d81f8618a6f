#pragma once

// Controller maintenance: the host-OS queries, the controller's alarm and battery, its serial
// number, PPI table and panic setting, and the small controller entry points beside them.

#include <cstddef>
#include <cstdint>

#include "apps/korapi/fa_context.h"
#include "apps/korapi/kor_status.h"
#include "core/Export.h"

// The access modes that may change a controller (read-write, low-level read-write, utility).
inline bool korOpenedForWriting(const KORAPI_CONTEXT* context) {
  return context->access == KOR_ACC_READ_WRITE || context->access == KOR_ACC_LL_READ_WRITE ||
         context->access == KOR_ACC_UTILITY;
}

// ---- Alarm --------------------------------------------------------------------------------

enum KOR_ALARM_OPERATION : int32_t {
  KOR_ALARM_GET_ENABLED = 0,
  KOR_ALARM_SET_ENABLED = 1,
  KOR_ALARM_SOUND = 2,
  KOR_ALARM_GET_STATE = 3,
};

// The caller's alarm record: the value or result, the sound mode and the mode's parameter.
struct KOR_ALARM {
  uint32_t value;
  int32_t soundMode;  // 2 or -1 as they are; 3 takes `parameter`
  int32_t parameter;
};
static_assert(sizeof(KOR_ALARM) == 12, "alarm record is three words");

// The controller's alarm record (_ALARM_INFO) as the alarm commands exchange it.
constexpr uint8_t kAlarmFlagSound = 0x1;
constexpr uint8_t kAlarmFlagEnabled = 0x2;
constexpr uint8_t kAlarmFlagSounding = 0x4;
constexpr size_t kAlarmSoundMode = 4;  // s32
enum : uint32_t {
  kCtAlarmRead = 190,
  kCtAlarmEnable = 191,
  kCtAlarmSound = 192,
};
// Results of KOR_ALARM_GET_STATE.
enum : uint32_t {
  kAlarmStateSilent = 0,
  kAlarmStateSounding = 1,
  kAlarmStateDisabled = 2,
};

// ---- Battery ------------------------------------------------------------------------------

// The battery's state and telemetry (60 bytes; operation 1 fills the first 40 only).
struct KOR_BATTERY_INFO {
  uint32_t capabilities_bits;  // which fields below are valid
  uint32_t event_bits;
  uint32_t status_bits;
  int16_t temperature;  // tenths of a kelvin
  int16_t current;      // mA
  uint16_t designCapacity;
  uint16_t fullCapacity;
  uint16_t remainingCapacity;
  uint8_t unused22[4];
  uint16_t DramCurrentDraw;
  uint32_t nextReconDate;
  uint32_t lastReconDate;
  uint8_t tabStatusRegisterBits;
  uint8_t tabControlRegisterBits;
  uint8_t rombStatusRegisterBits;
  uint8_t rombControlRegisterBits;
  // Operation 2 only.
  uint16_t max_temperature;
  uint16_t voltage;  // mV
  uint16_t batSubSysColdStartedDays;
  uint16_t batSubSysColdStartedHours;
  uint16_t batSubSysColdStartedMinutes;
  uint16_t batSubSysColdStartedSeconds;
  uint16_t further[4];
};
static_assert(sizeof(KOR_BATTERY_INFO) == 60, "battery record is 60 bytes");
static_assert(offsetof(KOR_BATTERY_INFO, temperature) == 12 && offsetof(KOR_BATTERY_INFO, remainingCapacity) == 20 &&
                  offsetof(KOR_BATTERY_INFO, DramCurrentDraw) == 26 &&
                  offsetof(KOR_BATTERY_INFO, nextReconDate) == 28 &&
                  offsetof(KOR_BATTERY_INFO, tabStatusRegisterBits) == 36 &&
                  offsetof(KOR_BATTERY_INFO, max_temperature) == 40 && offsetof(KOR_BATTERY_INFO, voltage) == 42 &&
                  offsetof(KOR_BATTERY_INFO, batSubSysColdStartedDays) == 44 &&
                  offsetof(KOR_BATTERY_INFO, further) == 52,
              "battery record offsets");

enum KOR_BATTERY_OPERATION : int32_t {
  KOR_BATTERY_BASIC = 1,     // the first 40 bytes
  KOR_BATTERY_EXTENDED = 2,  // all 60
};
constexpr size_t kBatteryBasicSize = 40;

// Battery requests: SCSI sub-commands to device id 0, each sent with the SCSI method 3.
constexpr uint32_t kBatteryScsiMethod = 3;
enum : uint32_t {
  kScsiSubBattery = 0x30000,
  kScsiSubNextRecondition = 0xA0000,
  kScsiSubBatteryEnhanced = 0x700000,
  kScsiSubBatteryRomb = 0x500000,
  kScsiSubBatterySerial = 0x80000,
  kScsiSubBatterySpecification = 256,
};
constexpr uint32_t kBatteryBasicAnswerSize = 24;
constexpr uint32_t kBatteryEnhancedAnswerSize = 56;

// One battery request with the battery's SCSI method; the context's own method word is not
// touched, so threads sending without the API mutex never carry it. Never throws.
KOR_STATUS MSC_BatteryRequest(KORAPI_CONTEXT* context, uint32_t subCommand, void* buffer, int length);
// KorBattery's body inside a frame that already holds the API mutex.
KOR_STATUS KorBatteryInternal(KORAPI_CONTEXT* context, int32_t operation, KOR_BATTERY_INFO* info);

// ---- Controller settings ------------------------------------------------------------------

enum KOR_SERIAL_OPERATION : int32_t {
  KOR_SERIAL_SET = 1,
  KOR_SERIAL_RESET = 2,  // the controller's own serial number comes back
};
enum : uint32_t {
  kCtSetSerialNumber = 118,
  kCtResetSerialNumber = 119,
  kCtPanicOnTakeABreak = 126,
  kCtClearPpiTable = 202,
};
constexpr int32_t kPanicBreakNow = 3;  // KorSetPanicOnTakeABreak: take a break at once

struct tag_KOR_CONTAINER;

extern "C" {
// 213 when the host's OS type is one the API refuses (never on this platform), else 1. Both
// arguments are unused (the open passes 7 as the second).
QUENVEX_EXPORT KOR_STATUS KorValidHostOs(uint32_t unused1, uint32_t unused2);
QUENVEX_EXPORT int KorIsNTOS(uint32_t osType);
QUENVEX_EXPORT int KorIsUnixOS(uint32_t osType);
// The host's OS type: the general information's override when set, else the OS type.
QUENVEX_EXPORT uint32_t KorGetOSType(void);

QUENVEX_EXPORT KOR_STATUS KorAlarm(KOR_HANDLE handle, int32_t operation, KOR_ALARM* alarm);
QUENVEX_EXPORT KOR_STATUS KorBattery(KOR_HANDLE handle, int32_t operation, KOR_BATTERY_INFO* info);

// Sets (1) or resets (2) the controller's serial number; both words are written back.
QUENVEX_EXPORT KOR_STATUS KorControllerSerialNumber(KOR_HANDLE handle, int32_t operation, uint32_t* first,
                                                    uint32_t* second);
QUENVEX_EXPORT KOR_STATUS KorClearPPITable(KOR_HANDLE handle);
QUENVEX_EXPORT KOR_STATUS KorSetPanicOnTakeABreak(KOR_HANDLE handle, int32_t value);
QUENVEX_EXPORT KOR_STATUS KorExposeNewPhysicalSpace(KOR_HANDLE handle, const tag_KOR_CONTAINER* container);
// Keeps three words in the adapter's context and in its cluster partner's.
QUENVEX_EXPORT KOR_STATUS KorSetUiThreadCallBack(KOR_HANDLE handle, uint32_t first, uint32_t second,
                                                 uint32_t third);
}
