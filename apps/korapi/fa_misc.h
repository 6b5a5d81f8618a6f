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

// The adapter whose battery is read through its own SCSI path when the options have 0x200.
constexpr uint32_t kBatteryScsiAdapterType = 18;
constexpr uint32_t kBatteryNoSoftwareOps = 0x200;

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

// ---- Text dumps ---------------------------------------------------------------------------

// Receives each piece of a text dump, NUL-terminated, with the caller's context pointer.
typedef void (*KOR_TEXT_CALLBACK)(const char* text, void* context);

// Sections of MSC_DumpMassiveTextData.
enum : uint32_t {
  kDumpPartitionTable = 0x01,
  kDumpContainers = 0x02,
  kDumpHistoryLog = 0x08,
  kDumpBattery = 0x10,
};
constexpr size_t kDumpTextSize = 4096;  // every piece is formatted into this much, and cut there
constexpr uint32_t kOptionNewHistoryLog = 0x10000;  // adapter option: the log kept as text pieces

struct Partition;

// Formats one piece and hands it to the callback (nothing without a callback).
void MSC_DTprintf(KOR_TEXT_CALLBACK callback, void* callbackContext, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// A size in 512-byte blocks as text, four digits wide, in KB, MB or GB (the calling thread's
// buffer, overwritten by its next call).
const char* SizeString(uint32_t blocks);
// The chunk-size column of a partition ("%2dKB" for stripes and RAID 5, else four blanks).
const char* PChunk(const Partition* partition);
// Describes one container (and the containers it is made of); 1 when it was shown. The header
// flag starts a dump: the header lines, and no container counts as shown yet.
int MSC_ShowContainer(KORAPI_CONTEXT* context, KOR_TEXT_CALLBACK callback, void* callbackContext, uint32_t container,
                      int header, int topLevel);
void MSC_ShowBattery(KORAPI_CONTEXT* context, KOR_TEXT_CALLBACK callback, void* callbackContext);
// The sections of `mask`, in the order partition table, containers, battery, history log.
void MSC_DumpMassiveTextData(KORAPI_CONTEXT* context, uint32_t mask, KOR_TEXT_CALLBACK callback,
                             void* callbackContext);

// ---- Diagnostics and parameters --------------------------------------------------------------

enum KOR_DIAGNOSTIC_OPERATION : int32_t {
  KOR_DIAG_DUMP_TEXT = 0,     // argument: the u32 section mask of MSC_DumpMassiveTextData
  KOR_DIAG_DUMP_CONFIG = 1,   // argument: the file name
  KOR_DIAG_RECONFIG = 2,      // RECONFIG 2; needs a write handle
  KOR_DIAG_RECONFIG_ONE = 3,  // RECONFIG 1
  KOR_DIAG_BATTERY_TEXT = 5,
};
enum KOR_ADAPTER_PARAMETER_OPERATION : int32_t {
  KOR_AP_SET_NV = 0,  // needs a write handle
  KOR_AP_GET = 1,
  KOR_AP_WRITE_HANDLE_ONLY = 2,  // 66 on a write handle
  KOR_AP_NOT_IMPLEMENTED = 3,
  KOR_AP_CLEAR_NV = 4,  // needs a write handle
};
constexpr uint32_t kCtReconfig = 34;
constexpr uint16_t kKorFibOnlineDiagnostic = 800;
constexpr uint32_t kSupplementOnlineDiagnostic = 0x1;  // supplement feature bit
constexpr size_t kGeneralInfoSupplementFeatures = kGiSupplement36;

// Boot parameters by name: common indexes 0 to 127, platform indexes 0x80 | 0 to 126 (what an NV
// slot's index byte can name; 0xFF marks a free slot).
constexpr uint32_t kBootParamPlatform = 0x80;
constexpr uint32_t kBootParamNameSize = 100;
constexpr size_t kBootParamCompare = 120;
constexpr uint8_t kNvSlotFree = 0xFF;
constexpr KOR_STATUS kStsNoSuchBootParam = static_cast<KOR_STATUS>(312);
constexpr KOR_STATUS kStsNoFreeNvSlot = static_cast<KOR_STATUS>(313);
// 1 with the value and the index when the controller has a parameter of that name, else 0.
int KorGetNormalBootParam(KORAPI_CONTEXT* context, const char* name, uint32_t* value, uint32_t* index);
KOR_STATUS KorSetNvParam(KORAPI_CONTEXT* context, const char* name, uint32_t value);
KOR_STATUS KorGetNvParam(KORAPI_CONTEXT* context, const char* name, uint32_t* value);
KOR_STATUS KorClearAllBootParams(KORAPI_CONTEXT* context);

// ---- Pause and resume of I/O, bus reset ------------------------------------------------------

// The pause state the status queries write.
enum : uint32_t {
  kPauseStatePaused = 129,
  kPauseStateRunning = 299,
};
enum : uint32_t {
  kCtPauseIo = 65,
  kCtReleaseIo = 66,
};
constexpr uint32_t kPauseLongest = 0x7FFFFFFF;     // seconds: longer pauses are sent as this
constexpr uint32_t kPauseBeforeResume = 150;       // the pause a resume of a running adapter starts with
constexpr uint32_t kResumePollMs = 2500;
constexpr uint32_t kResumeWaitMs = 120000;
constexpr uint32_t kSupplementPassThroughPaused = 0x8;  // supplement feature bit
// One adapter of a connection: pauses (a timeout), or resumes (0) and waits until it runs.
KOR_STATUS internalPauseResumeIo(KOR_HANDLE handle, uint32_t timeoutSeconds, int noRescan);

// ---- Drive letters -----------------------------------------------------------------------------

typedef int32_t KOR_NTLINK_OPERATION;
constexpr KOR_STATUS kStsLinkRefusedOnThisOs = static_cast<KOR_STATUS>(533);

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
// Diagnostic actions: the text dump or the battery text through the callback, the
// configuration data into a file, a re-read of the configuration (92 for other operations).
QUENVEX_EXPORT KOR_STATUS KorDiagnostic(KOR_HANDLE handle, int32_t operation, void* argument,
                                        KOR_TEXT_CALLBACK callback, void* callbackContext);
QUENVEX_EXPORT KOR_STATUS KorDiagnosticEx(KOR_HANDLE handle, uint32_t index, int32_t operation, void* argument,
                                          KOR_TEXT_CALLBACK callback, void* callbackContext);
// Reads (1) or overrides (0) a boot parameter by name, or clears every override (4).
QUENVEX_EXPORT KOR_STATUS KorAdapterParameters(KOR_HANDLE handle, int32_t operation, const char* name,
                                               uint32_t* value);
QUENVEX_EXPORT KOR_STATUS KorOnlineControllerDiagnostic(KOR_HANDLE handle);
// Pauses (timeout in seconds) or resumes (0) the I/O of the adapter and of its cluster partner.
QUENVEX_EXPORT KOR_STATUS KorPauseResumeIo(KOR_HANDLE handle, uint32_t timeoutSeconds);
// 129 or 299 into *state, from the API's own record: the controller is not asked.
QUENVEX_EXPORT KOR_STATUS KorPauseResumeIoStatus(KOR_HANDLE handle, uint32_t* state);
QUENVEX_EXPORT KOR_STATUS KorPauseResumeIoStatusEx(KOR_HANDLE handle, uint32_t index, uint32_t* state);
QUENVEX_EXPORT KOR_STATUS KorResetScsiBus(KOR_HANDLE handle, uint32_t bus);
QUENVEX_EXPORT KOR_STATUS KorResetScsiBusEx(KOR_HANDLE handle, uint32_t index, uint32_t bus);

// Links of containers to the host's drive letters: not available on this operating system (514)
// once the checks pass.
QUENVEX_EXPORT KOR_STATUS KorNTLinkForContainer(KOR_HANDLE handle, KOR_NTLINK_OPERATION operation,
                                                const tag_KOR_CONTAINER* container, uint32_t argument);
QUENVEX_EXPORT KOR_STATUS KorLinkForContainerExInternal(KOR_HANDLE handle, uint32_t serial,
                                                        KOR_NTLINK_OPERATION operation,
                                                        const tag_KOR_CONTAINER* container, uint32_t argument);
QUENVEX_EXPORT KOR_STATUS KorNTLinkForContainerEx(KOR_HANDLE handle, uint32_t index, KOR_NTLINK_OPERATION operation,
                                                  const tag_KOR_CONTAINER* container, uint32_t argument);
QUENVEX_EXPORT KOR_STATUS KorGetDriveLetterUsage(KOR_HANDLE handle, int32_t* usage);
QUENVEX_EXPORT KOR_STATUS KorGetDriveLetterUsageEx(KOR_HANDLE handle, uint32_t index, int32_t* usage);
QUENVEX_EXPORT KOR_STATUS KorSetUiThreadCallBack(KOR_HANDLE handle, uint32_t first, uint32_t second,
                                                 uint32_t third);
}
