// Host operating-system queries, the controller's alarm and battery, and the small controller
// entry points beside them.
#include "apps/korapi/fa_misc.h"

#include <algorithm>
#include <cstring>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_open.h"
#include "apps/korapi/fa_readonly.h"
#include "apps/korapi/fa_scsi.h"
#include "apps/korapi/faos.h"
#include "apps/korapi/faos_disks.h"

namespace {

uint32_t adapterOptions(const KORAPI_CONTEXT* context) { return korGetU32(context->generalInfo.bytes, kGiOptions); }

// ---- Alarm

KOR_STATUS alarmBody(KORAPI_CONTEXT* context, int32_t operation, KOR_ALARM* alarm) {
  if ((adapterOptions(context) & kKorOptionAlarm) == 0) return static_cast<KOR_STATUS>(604);
  if (operation < KOR_ALARM_GET_ENABLED || operation > KOR_ALARM_GET_STATE || alarm == nullptr)
    return KOR_STS_MISSING_ARGUMENT;
  _ALARM_INFO info;
  std::memset(&info, 0, sizeof info);
  switch (operation) {
    case KOR_ALARM_GET_ENABLED:
      CT_AlarmCmdOut(context, kCtAlarmRead, &info);
      alarm->value = (info.bytes[0] & kAlarmFlagEnabled) != 0 ? 1 : 0;
      break;
    case KOR_ALARM_SET_ENABLED:
      if (!korOpenedForWriting(context)) return KOR_STS_NOT_OPENED_READ_WRITE;
      if (alarm->value > 1) return KOR_STS_MISSING_ARGUMENT;
      if (alarm->value == 1) info.bytes[0] = kAlarmFlagEnabled;
      CT_AlarmCmdIn(context, kCtAlarmEnable, &info);
      break;
    case KOR_ALARM_SOUND: {
      if (!korOpenedForWriting(context)) return KOR_STS_NOT_OPENED_READ_WRITE;
      if (alarm->value > 1) return KOR_STS_MISSING_ARGUMENT;
      int32_t mode = 0;
      if (alarm->value == 1) {
        if (alarm->soundMode == 2 || alarm->soundMode == -1)
          mode = alarm->soundMode;
        else if (alarm->soundMode == 3)
          mode = alarm->parameter;
        else
          return KOR_STS_MISSING_ARGUMENT;
        info.bytes[0] = kAlarmFlagSound;
      }
      std::memcpy(info.bytes + kAlarmSoundMode, &mode, sizeof mode);
      CT_AlarmCmdIn(context, kCtAlarmSound, &info);
      break;
    }
    default:  // KOR_ALARM_GET_STATE
      CT_AlarmCmdOut(context, kCtAlarmRead, &info);
      if ((info.bytes[0] & kAlarmFlagEnabled) == 0)
        alarm->value = kAlarmStateDisabled;
      else
        alarm->value = (info.bytes[0] & kAlarmFlagSounding) != 0 ? kAlarmStateSounding : kAlarmStateSilent;
      break;
  }
  return KOR_STATUS_SUCCESS;
}

// ---- Battery

// The basic battery answer's fields (byte offsets).
enum : size_t {
  kBasicStateA = 0,
  kBasicStateB = 1,
  kBasicStateC = 2,
  kBasicLastRecondition = 4,
  kBasicTemperature = 8,
  kBasicVoltage = 10,
  kBasicCurrent = 12,
  kBasicDesign = 14,
  kBasicFull = 16,
  kBasicRemaining = 18,
  kBasicTabStatus = 20,
  kBasicTabControl = 21,
  kBasicValidity = 22,  // u16 V
};
// The enhanced answer's fields.
enum : size_t {
  kEnhValidity = 0,  // u32 E
  kEnhDram = 4,
  kEnhRemaining = 6,
  kEnhFull = 8,
  kEnhDesign = 10,
  kEnhCurrent = 12,
  kEnhNextRecondition = 16,
  kEnhLastRecondition = 20,
  kEnhTemperature = 24,
  kEnhStatus = 28,  // u32 S
  kEnhRegisters = 32,
  kEnhMaxTemperature = 36,
  kEnhVoltage = 38,
  kEnhColdStart = 40,
  kEnhFurther = 48,
};
constexpr uint16_t kBasicUsesEnhanced = 0x2000;
constexpr uint32_t kCapReconditionDates = 0x80000020u;

int16_t s16(const uint8_t* answer, size_t offset) { return static_cast<int16_t>(korGetU16(answer, offset)); }

void translateBasic(KORAPI_CONTEXT* context, const uint8_t* a, bool extended, KOR_BATTERY_INFO* out) {
  const uint16_t v = korGetU16(a, kBasicValidity);
  uint32_t& cap = out->capabilities_bits;
  uint32_t& status = out->status_bits;
  if ((v & 0x0001) != 0) {
    cap |= 0x1;
    if (a[kBasicStateA] != 0) status |= 0x1;
  }
  if ((v & 0x0002) != 0 && a[kBasicStateB] != 0) status |= 0x8;
  if ((v & 0x0004) != 0 && a[kBasicStateC] != 0) {
    cap |= 0x20;
    status |= 0x10;
  }
  if ((v & 0x0008) != 0) {
    uint8_t next[4] = {};
    // A controller without the date still answers the rest: its failure is not the battery's.
    if (MSC_BatteryRequest(context, kScsiSubNextRecondition, next, sizeof next) == KOR_STATUS_SUCCESS) {
      out->nextReconDate = korGetU32(next, 0);
      cap |= kCapReconditionDates;
    }
  }
  if ((v & 0x0010) != 0) {
    out->lastReconDate = korGetU32(a, kBasicLastRecondition);
    cap |= kCapReconditionDates;
  }
  if ((v & 0x0020) != 0) {
    out->temperature = s16(a, kBasicTemperature);
    cap |= 0x800;
  }
  if ((v & 0x0040) != 0 && extended) {
    out->voltage = korGetU16(a, kBasicVoltage);
    cap |= 0x8000;
  }
  if ((v & 0x0080) != 0) {
    out->current = s16(a, kBasicCurrent);
    cap |= 0x10;
  }
  if ((v & 0x0100) != 0) {
    out->designCapacity = korGetU16(a, kBasicDesign);
    cap |= 0x8;
  }
  if ((v & 0x0200) != 0) {
    out->fullCapacity = korGetU16(a, kBasicFull);
    cap |= 0x4;
  }
  if ((v & 0x0400) != 0) {
    out->remainingCapacity = korGetU16(a, kBasicRemaining);
    cap |= 0x2;
  }
  if ((v & 0x0800) != 0) {
    out->tabStatusRegisterBits = a[kBasicTabStatus];
    cap |= 0x100;
  }
  if ((v & 0x1000) != 0) {
    out->tabControlRegisterBits = a[kBasicTabControl];
    cap |= 0x100;
  }
}

void translateEnhanced(const uint8_t* a, bool extended, KOR_BATTERY_INFO* out) {
  const uint32_t e = korGetU32(a, kEnhValidity);
  if ((e & 0x1) == 0) return;  // not valid: the record stays zero
  const uint32_t s = korGetU32(a, kEnhStatus);
  uint32_t& cap = out->capabilities_bits;
  uint32_t& status = out->status_bits;
  cap |= 0x1;
  status |= s & 0xF;
  if ((e & 0x1000) != 0) {
    cap |= 0x1000;
    status |= s & 0x20;
  }
  if ((e & 0x0020) != 0) {
    cap |= kCapReconditionDates;
    status |= s & 0x10;
    out->lastReconDate = korGetU32(a, kEnhLastRecondition);
    out->nextReconDate = korGetU32(a, kEnhNextRecondition);
  }
  if ((e & 0x0080) != 0) {
    out->DramCurrentDraw = korGetU16(a, kEnhDram);
    cap |= 0x80;
  }
  if ((e & 0x0800) != 0) {
    out->temperature = s16(a, kEnhTemperature);
    cap |= 0x800;
  }
  if ((e & 0x0010) != 0) {
    out->current = s16(a, kEnhCurrent);
    cap |= 0x10;
  }
  if ((e & 0x0008) != 0) {
    out->designCapacity = korGetU16(a, kEnhDesign);
    cap |= 0x8;
  }
  if ((e & 0x0004) != 0) {
    out->fullCapacity = korGetU16(a, kEnhFull);
    cap |= 0x4;
  }
  if ((e & 0x0002) != 0) {
    out->remainingCapacity = korGetU16(a, kEnhRemaining);
    cap |= 0x2;
  }
  if ((e & 0x0100) != 0) {
    out->tabStatusRegisterBits = a[kEnhRegisters];
    out->tabControlRegisterBits = a[kEnhRegisters + 1];
    cap |= 0x100;
  }
  if ((e & 0x0200) != 0) {
    out->rombStatusRegisterBits = a[kEnhRegisters + 2];
    out->rombControlRegisterBits = a[kEnhRegisters + 3];
    cap |= 0x200;
  }
  if (!extended) return;
  if ((e & 0x2000) != 0) {
    cap |= 0x2000;
    status |= s & 0x40;
  }
  if ((e & 0x4000) != 0) {
    out->voltage = korGetU16(a, kEnhVoltage);
    cap |= 0x8000;
  }
  if ((e & 0x8000) != 0) {
    out->max_temperature = korGetU16(a, kEnhMaxTemperature);
    out->batSubSysColdStartedDays = korGetU16(a, kEnhColdStart);
    out->batSubSysColdStartedHours = korGetU16(a, kEnhColdStart + 2);
    out->batSubSysColdStartedMinutes = korGetU16(a, kEnhColdStart + 4);
    out->batSubSysColdStartedSeconds = korGetU16(a, kEnhColdStart + 6);
    cap |= 0x4000 | 0x400;
  }
  if ((e & 0x10000) != 0) {
    for (size_t k = 0; k < 4; ++k) out->further[k] = korGetU16(a, kEnhFurther + 2 * k);
    cap |= 0x10000;
  }
}

// ---- Controller settings

KOR_STATUS serialNumberBody(KORAPI_CONTEXT* context, int32_t operation, uint32_t* first, uint32_t* second) {
  if (context->paused.load() != 0) return KOR_STS_ADAPTER_PAUSED;
  if (first == nullptr || second == nullptr) return KOR_STS_MISSING_ARGUMENT;
  SerialNumberT serial;
  korPutU32(serial.bytes, 0, *first);
  korPutU32(serial.bytes, 4, *second);
  KOR_STATUS result = KOR_STS_NOT_IMPLEMENTED;
  try {
    if (operation == KOR_SERIAL_SET)
      result = CT_SetSerialNumber(context, &serial);
    else if (operation == KOR_SERIAL_RESET)
      result = CT_ResetSerialNumber(context, &serial);
  } catch (KOR_STATUS failed) {
    result = failed;
  }
  *first = korGetU32(serial.bytes, 0);
  *second = korGetU32(serial.bytes, 4);
  return result;
}

KOR_STATUS panicBody(KORAPI_CONTEXT* context, int32_t value) {
  if (context->paused.load() != 0) return KOR_STS_ADAPTER_PAUSED;
  if (context->simulatorKind == 1) return KOR_STATUS_SUCCESS;
  if (value == kPanicBreakNow) return CT_DoBreak(context);
  return CT_SetPanicOnTakeABreak(context, value);
}

}  // namespace

KOR_STATUS MSC_BatteryRequest(KORAPI_CONTEXT* context, uint32_t subCommand, void* buffer, int length) {
  return SCSI_sendfibWithMethod(context, kBatteryScsiMethod, 0, subCommand, buffer, length, 0);
}

KOR_STATUS KorBatteryInternal(KORAPI_CONTEXT* context, int32_t operation, KOR_BATTERY_INFO* info) {
  if (context->connectionKind == 1) return KOR_STS_NOT_IMPLEMENTED;
  if ((operation != KOR_BATTERY_BASIC && operation != KOR_BATTERY_EXTENDED) || info == nullptr)
    return KOR_STS_MISSING_ARGUMENT;
  const bool extended = operation == KOR_BATTERY_EXTENDED;
  // Operation 1's record is 40 bytes: nothing past them is the caller's to lose.
  const size_t size = extended ? sizeof *info : kBatteryBasicSize;
  std::memset(info, 0, size);

  uint8_t basic[kBatteryBasicAnswerSize] = {};
  const KOR_STATUS asked = MSC_BatteryRequest(context, kScsiSubBattery, basic, sizeof basic);
  if (asked != KOR_STATUS_SUCCESS) return asked;
  KOR_BATTERY_INFO result;
  std::memset(&result, 0, sizeof result);
  if ((korGetU16(basic, kBasicValidity) & kBasicUsesEnhanced) != 0) {
    uint8_t enhanced[kBatteryEnhancedAnswerSize] = {};
    const KOR_STATUS more = MSC_BatteryRequest(context, kScsiSubBatteryEnhanced, enhanced, sizeof enhanced);
    if (more != KOR_STATUS_SUCCESS) return more;
    translateEnhanced(enhanced, extended, &result);
  } else {
    translateBasic(context, basic, extended, &result);
  }
  std::memcpy(info, &result, size);
  return KOR_STATUS_SUCCESS;
}

extern "C" {

KOR_STATUS KorValidHostOs(uint32_t, uint32_t) {
  const uint32_t type = faos_GetOSType();
  return type == 2 || type == 7 || type == 8 ? KOR_STS_INVALID_HOST_OS : KOR_STATUS_SUCCESS;
}

int KorIsNTOS(uint32_t type) { return type == 1 || type == 8 || type == 10 ? 1 : 0; }

int KorIsUnixOS(uint32_t type) {
  return type == 4 || type == 5 || type == 9 || type == 11 || type == 12 ? 1 : 0;
}

uint32_t KorGetOSType(void) {
  KOR_GENERAL_INFO info;
  KorGetGeneralInformation(0, &info);
  const uint32_t override = korGetU32(info.bytes, kGiOsTypeOverride);
  return override != 0 ? override : korGetU32(info.bytes, kGiOsType);
}

KOR_STATUS KorAlarm(KOR_HANDLE handle, int32_t operation, KOR_ALARM* alarm) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, "KorAlarm",
                     [&](KORAPI_CONTEXT* context) { return alarmBody(context, operation, alarm); });
}

KOR_STATUS KorBattery(KOR_HANDLE handle, int32_t operation, KOR_BATTERY_INFO* info) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, nullptr,
                     [&](KORAPI_CONTEXT* context) { return KorBatteryInternal(context, operation, info); });
}

KOR_STATUS KorControllerSerialNumber(KOR_HANDLE handle, int32_t operation, uint32_t* first, uint32_t* second) {
  return korApiFrame(handle, KOR_FRAME_READ_WRITE_PAUSE_OK, nullptr, [&](KORAPI_CONTEXT* context) {
    return serialNumberBody(context, operation, first, second);
  });
}

KOR_STATUS KorClearPPITable(KOR_HANDLE handle) {
  return korApiFrame(handle, KOR_FRAME_READ_WRITE_PAUSE_OK, nullptr, [&](KORAPI_CONTEXT* context) {
    if (context->paused.load() != 0) return KOR_STS_ADAPTER_PAUSED;
    CT_SendReceiveFIB(context, kCtClearPpiTable, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, 1);
    return KOR_STATUS_SUCCESS;
  });
}

KOR_STATUS KorSetPanicOnTakeABreak(KOR_HANDLE handle, int32_t value) {
  return korApiFrame(handle, KOR_FRAME_READ_WRITE_PAUSE_OK, nullptr,
                     [&](KORAPI_CONTEXT* context) { return panicBody(context, value); });
}

KOR_STATUS KorExposeNewPhysicalSpace(KOR_HANDLE handle, const tag_KOR_CONTAINER* container) {
  return korApiFrame(handle, KOR_FRAME_READ_WRITE_PAUSE_OK, nullptr, [&](KORAPI_CONTEXT* context) {
    if (context->paused.load() != 0) return KOR_STS_ADAPTER_PAUSED;
    if (container == nullptr) return KOR_STS_MISSING_ARGUMENT;
    faos_ExposeExtendedContainer(context, container->containerNumber);
    return KOR_STATUS_SUCCESS;
  });
}

KOR_STATUS KorSetUiThreadCallBack(KOR_HANDLE handle, uint32_t first, uint32_t second, uint32_t third) {
  const auto store = [&](KORAPI_CONTEXT* context) {
    context->uiThreadCallback[0] = first;
    context->uiThreadCallback[1] = second;
    context->uiThreadCallback[2] = third;
    return KOR_STATUS_SUCCESS;
  };
  // The partners are set once this adapter's frame has let go of its mutex, each once: a
  // partner's own table lists this adapter again.
  KOR_HANDLE partners[16] = {};
  uint32_t count = 0;
  const KOR_STATUS own = korApiFrame(handle, KOR_FRAME_READ_ONLY, nullptr, [&](KORAPI_CONTEXT* context) {
    const uint32_t entries = std::min<uint32_t>(context->adapterCount, 16);
    for (uint32_t k = 1; k < entries; ++k)
      if (context->adapterTable[k].handle != handle) partners[count++] = context->adapterTable[k].handle;
    return store(context);
  });
  if (own != KOR_STATUS_SUCCESS) return own;
  for (uint32_t k = 0; k < count; ++k) {
    const KOR_STATUS set = korApiFrame(partners[k], KOR_FRAME_READ_ONLY, nullptr, store);
    if (set != KOR_STATUS_SUCCESS) return set;
  }
  return KOR_STATUS_SUCCESS;
}

}  // extern "C"
