// Diagnostics of a controller (its text dumps, its configuration data, a re-read of its
// configuration, its online self-test) and its boot parameters with their NV override slots.
#include <algorithm>
#include <cstring>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_misc.h"
#include "apps/korapi/fa_scsi_driver.h"
#include "apps/korapi/fa_transport.h"
#include "apps/korapi/faos.h"

namespace {

constexpr uint32_t kMaxCommonParams = kBootParamPlatform;      // indexes 0 to 127
constexpr uint32_t kMaxPlatformParams = kBootParamPlatform - 1;  // 0x80 | 127 would read as a free slot
constexpr uint32_t kMaxNvSlots = 1024;  // more than any controller keeps: the count is the firmware's word

// A parameter's name as the controller gives it, always terminated.
struct ParamName {
  char text[kBootParamNameSize + 1];
};

ParamName nameOf(KORAPI_CONTEXT* context, uint32_t index, uint32_t* variable) {
  ParamName name;
  std::memset(&name, 0, sizeof name);
  unsigned id = 0;
  CT_GetParam(context, index, &id, name.text);
  name.text[kBootParamNameSize] = 0;
  if (variable != nullptr) *variable = id;
  return name;
}

bool sameName(const ParamName& name, const char* wanted) {
  return std::strncmp(name.text, wanted, kBootParamCompare) == 0;
}

uint32_t slotCount(KORAPI_CONTEXT* context) { return std::min<uint32_t>(CT_NvParamSize(context), kMaxNvSlots); }

NvParam readSlot(KORAPI_CONTEXT* context, uint32_t slot) {
  NvParam param;
  std::memset(&param, 0, sizeof param);
  CT_GetNvParam(context, slot, &param);
  return param;
}

KOR_STATUS diagnosticBody(KORAPI_CONTEXT* context, int32_t operation, void* argument, KOR_TEXT_CALLBACK callback,
                          void* callbackContext) {
  switch (operation) {
    case KOR_DIAG_DUMP_TEXT:
      if (argument == nullptr || callback == nullptr) return KOR_STS_MISSING_ARGUMENT;
      MSC_DumpMassiveTextData(context, *static_cast<const uint32_t*>(argument), callback, callbackContext);
      return KOR_STATUS_SUCCESS;
    case KOR_DIAG_DUMP_CONFIG:
      if (argument == nullptr) return KOR_STS_MISSING_ARGUMENT;
      faos_MiscDumpConfigData(context, static_cast<const char*>(argument));
      return KOR_STATUS_SUCCESS;
    case KOR_DIAG_RECONFIG:
      if (!korOpenedForWriting(context)) return KOR_STS_NOT_OPENED_READ_WRITE;
      CT_ReConfig(context, 2);
      return KOR_STATUS_SUCCESS;
    case KOR_DIAG_RECONFIG_ONE:
      CT_ReConfig(context, 1);
      return KOR_STATUS_SUCCESS;
    case KOR_DIAG_BATTERY_TEXT:
      if (callback == nullptr) return KOR_STS_MISSING_ARGUMENT;
      MSC_ShowBattery(context, callback, callbackContext);
      return KOR_STATUS_SUCCESS;
    default:
      return KOR_STS_TASK_BAD_OPERATION;
  }
}

KOR_STATUS parametersBody(KORAPI_CONTEXT* context, int32_t operation, const char* name, uint32_t* value) {
  const bool writable = korOpenedForWriting(context);
  switch (operation) {
    case KOR_AP_SET_NV:
      if (!writable) return KOR_STS_NOT_OPENED_READ_WRITE;
      if (name == nullptr || value == nullptr) return KOR_STS_MISSING_ARGUMENT;
      return KorSetNvParam(context, name, *value);
    case KOR_AP_GET:
      if (name == nullptr || value == nullptr) return KOR_STS_MISSING_ARGUMENT;
      return KorGetNvParam(context, name, value);
    case KOR_AP_WRITE_HANDLE_ONLY:
      return writable ? KOR_STS_NOT_IMPLEMENTED : KOR_STS_NOT_OPENED_READ_WRITE;
    case KOR_AP_NOT_IMPLEMENTED:
      return KOR_STS_NOT_IMPLEMENTED;
    case KOR_AP_CLEAR_NV:
      // It rewrites every slot: as much a change of the controller as setting one.
      if (!writable) return KOR_STS_NOT_OPENED_READ_WRITE;
      return KorClearAllBootParams(context);
    default:
      return KOR_STS_TASK_BAD_OPERATION;
  }
}

}  // namespace

int KorGetNormalBootParam(KORAPI_CONTEXT* context, const char* name, uint32_t* value, uint32_t* index) {
  const uint32_t common = std::min<uint32_t>(CT_CommonParamSize(context), kMaxCommonParams);
  const uint32_t platform = std::min<uint32_t>(CT_PlatformParamSize(context), kMaxPlatformParams);
  const auto lookUp = [&](uint32_t i) {
    uint32_t variable = 0;
    if (!sameName(nameOf(context, i, &variable), name)) return false;
    unsigned current = 0;
    CT_Get(context, variable, &current);
    *value = current;
    *index = i;
    return true;
  };
  for (uint32_t i = 0; i < common; ++i)
    if (lookUp(i)) return 1;
  for (uint32_t j = 0; j < platform; ++j)
    if (lookUp(kBootParamPlatform | j)) return 1;
  return 0;
}

KOR_STATUS KorSetNvParam(KORAPI_CONTEXT* context, const char* name, uint32_t value) {
  uint32_t current = 0, index = 0;
  if (KorGetNormalBootParam(context, name, &current, &index) == 0) return kStsNoSuchBootParam;
  const uint32_t slots = slotCount(context);
  for (uint32_t s = 0; s < slots; ++s) {
    NvParam slot = readSlot(context, s);
    if (slot.bytes[0] != kNvSlotFree && slot.bytes[0] != static_cast<uint8_t>(index)) continue;
    slot.bytes[0] = static_cast<uint8_t>(index);  // the other bytes of the slot stay as read
    korPutU32(slot.bytes, 4, value);
    CT_SetNvParam(context, s, &slot);
    return KOR_STATUS_SUCCESS;
  }
  return kStsNoFreeNvSlot;
}

KOR_STATUS KorGetNvParam(KORAPI_CONTEXT* context, const char* name, uint32_t* value) {
  CT_CommonParamSize(context);
  CT_PlatformParamSize(context);
  const uint32_t slots = slotCount(context);
  uint32_t current = 0, index = 0;
  if (KorGetNormalBootParam(context, name, &current, &index) == 0) {
    *value = 0;
    return kStsNoSuchBootParam;
  }
  for (uint32_t s = 0; s < slots; ++s) {
    const NvParam slot = readSlot(context, s);
    if (slot.bytes[0] == kNvSlotFree) continue;
    if (!sameName(nameOf(context, slot.bytes[0], nullptr), name)) continue;
    current = korGetU32(slot.bytes, 4);
    break;
  }
  *value = current;
  return KOR_STATUS_SUCCESS;
}

KOR_STATUS KorClearAllBootParams(KORAPI_CONTEXT* context) {
  const uint32_t slots = slotCount(context);
  NvParam free;
  std::memset(&free, 0, sizeof free);
  free.bytes[0] = kNvSlotFree;
  for (uint32_t s = 0; s < slots; ++s) CT_SetNvParam(context, s, &free);
  return KOR_STATUS_SUCCESS;
}

extern "C" {

KOR_STATUS KorDiagnostic(KOR_HANDLE handle, int32_t operation, void* argument, KOR_TEXT_CALLBACK callback,
                         void* callbackContext) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, "KorDiagnostic", [&](KORAPI_CONTEXT* context) {
    return diagnosticBody(context, operation, argument, callback, callbackContext);
  });
}

KOR_STATUS KorDiagnosticEx(KOR_HANDLE handle, uint32_t index, int32_t operation, void* argument,
                           KOR_TEXT_CALLBACK callback, void* callbackContext) {
  // The indexed adapter runs once this frame has let go of its mutex.
  KOR_HANDLE target = 0;
  const KOR_STATUS found = korApiFrame(handle, KOR_FRAME_READ_ONLY, nullptr,
                                       [&](KORAPI_CONTEXT*) { return KorGetHandleFromIndex(handle, index, &target); });
  if (found != KOR_STATUS_SUCCESS) return found;
  return KorDiagnostic(target, operation, argument, callback, callbackContext);
}

KOR_STATUS KorAdapterParameters(KOR_HANDLE handle, int32_t operation, const char* name, uint32_t* value) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, nullptr, [&](KORAPI_CONTEXT* context) {
    return parametersBody(context, operation, name, value);
  });
}

KOR_STATUS KorOnlineControllerDiagnostic(KOR_HANDLE handle) {
  return korApiFrame(handle, KOR_FRAME_READ_WRITE_PAUSE_OK, nullptr, [&](KORAPI_CONTEXT* context) {
    if (context->paused.load() != 0) return KOR_STS_ADAPTER_PAUSED;
    if ((korGetU32(context->generalInfo.bytes, kGeneralInfoSupplementFeatures) & kSupplementOnlineDiagnostic) == 0)
      return KOR_STS_NOT_SUPPORTED_BY_ADAPTER;
    _FIB fib;
    korInitFib(&fib, kKorFibOnlineDiagnostic, 4);
    KorInternalSendReceiveFib(context, &fib, 1);
    UtilPrintDebugFormatted("KorOnlineControllerDiagnostic: got %d\n", fib.data[0]);
    return fib.data[0] == 0 ? KOR_STATUS_SUCCESS : KOR_STS_INVALID_PARAMETER;
  });
}

}  // extern "C"
