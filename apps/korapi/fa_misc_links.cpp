// Links of containers to operating-system drive letters and link names, and the drive letters in
// use: services of operating systems that name disks by letters. This one has none, so every
// entry point answers 514 once its checks have passed.
#include "apps/korapi/fa_misc.h"

int faos_NTLinkForContainer(KORAPI_CONTEXT*, ...);
int fant_GetDriveLetterUsage(...);
int NetworkNTLinkForContainerExInternal(...);
int NetworkGetDriveLetterUsage(...);

namespace {

constexpr KOR_NTLINK_OPERATION kLinkCreate = 1;  // also on snapshot handles; refused on OS type 10
constexpr uint32_t kOsRefusingCreate = 10;
constexpr uint32_t kOptionRemoteLinks = 0x2;

uint32_t effectiveOsType(const KORAPI_CONTEXT* context) {
  const uint32_t override = korGetU32(context->generalInfo.bytes, kGiOsTypeOverride);
  return override != 0 ? override : korGetU32(context->generalInfo.bytes, kGiOsType);
}

KOR_STATUS linkBody(KORAPI_CONTEXT* context, KOR_NTLINK_OPERATION operation, const tag_KOR_CONTAINER* container,
                    uint32_t argument) {
  const uint32_t access = context->access;
  if (operation == kLinkCreate) {
    if (access != KOR_ACC_READ_WRITE && access != KOR_ACC_LL_READ_WRITE && access != KOR_ACC_SNAPSHOT &&
        access != KOR_ACC_LL_SNAPSHOT && access != KOR_ACC_UTILITY)
      return KOR_STS_NOT_OPENED_READ_WRITE;
    if (effectiveOsType(context) == kOsRefusingCreate) return kStsLinkRefusedOnThisOs;
  } else if (operation != 5 && operation != 6 && !korOpenedForWriting(context)) {
    return KOR_STS_NOT_OPENED_READ_WRITE;
  }
  return static_cast<KOR_STATUS>(faos_NTLinkForContainer(context, operation, container, argument));
}

}  // namespace

extern "C" {

KOR_STATUS KorNTLinkForContainer(KOR_HANDLE handle, KOR_NTLINK_OPERATION operation, const tag_KOR_CONTAINER* container,
                                 uint32_t argument) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, nullptr,
                     [&](KORAPI_CONTEXT* context) { return linkBody(context, operation, container, argument); });
}

KOR_STATUS KorLinkForContainerExInternal(KOR_HANDLE handle, uint32_t serial, KOR_NTLINK_OPERATION operation,
                                         const tag_KOR_CONTAINER* container, uint32_t argument) {
  // The adapter found is asked once this frame has let go of its mutex.
  KOR_HANDLE target = 0;
  const KOR_STATUS found = korApiFrame(handle, KOR_FRAME_READ_ONLY, nullptr,
                                       [&](KORAPI_CONTEXT*) { return KorGetHandleFromSerial(handle, serial, &target); });
  if (found != KOR_STATUS_SUCCESS) return found;
  return KorNTLinkForContainer(target, operation, container, argument);
}

KOR_STATUS KorNTLinkForContainerEx(KOR_HANDLE handle, uint32_t index, KOR_NTLINK_OPERATION operation,
                                   const tag_KOR_CONTAINER* container, uint32_t argument) {
  uint32_t serial = 0;
  bool remote = false;
  const KOR_STATUS framed = korApiFrame(handle, KOR_FRAME_READ_WRITE_PAUSE_OK, nullptr, [&](KORAPI_CONTEXT* context) {
    if (context->paused.load() != 0) return KOR_STS_ADAPTER_PAUSED;
    const KOR_STATUS found = KorGetSerialNumFromIndex(handle, index, &serial);
    if (found != KOR_STATUS_SUCCESS) return found;
    if (context->connectionKind == 1 && (korGetU32(context->generalInfo.bytes, kGiOptions) & kOptionRemoteLinks) != 0) {
      remote = true;
      return static_cast<KOR_STATUS>(
          NetworkNTLinkForContainerExInternal(context, serial, operation, container, argument));
    }
    return KOR_STATUS_SUCCESS;
  });
  if (framed != KOR_STATUS_SUCCESS || remote) return framed;
  return KorLinkForContainerExInternal(handle, serial, operation, container, argument);
}

KOR_STATUS KorGetDriveLetterUsage(KOR_HANDLE handle, int32_t* usage) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, nullptr, [&](KORAPI_CONTEXT* context) {
    if (context->connectionKind == 1) return static_cast<KOR_STATUS>(NetworkGetDriveLetterUsage(context, usage));
    return static_cast<KOR_STATUS>(fant_GetDriveLetterUsage(context, usage));
  });
}

KOR_STATUS KorGetDriveLetterUsageEx(KOR_HANDLE handle, uint32_t index, int32_t* usage) {
  KOR_HANDLE target = 0;
  const KOR_STATUS found = korApiFrame(handle, KOR_FRAME_READ_ONLY, nullptr,
                                       [&](KORAPI_CONTEXT*) { return KorGetHandleFromIndex(handle, index, &target); });
  if (found != KOR_STATUS_SUCCESS) return found;
  return KorGetDriveLetterUsage(target, usage);
}

}  // extern "C"
