// Pause and resume of a controller's I/O, the queries of the API's record of it, and the reset
// of one SCSI bus.
#include <algorithm>
#include <cstring>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_misc.h"
#include "apps/korapi/fa_open.h"
#include "apps/korapi/fa_scsi.h"
#include "apps/korapi/faos.h"

namespace {

const char* yesNo(bool value) { return value ? "Yes" : "No"; }

KOR_STATUS pauseOrResume(KORAPI_CONTEXT* context, uint32_t timeoutSeconds, int noRescan) {
  const bool adapterPaused = KorIsAdapterPaused(context) != 0;
  UtilPrintDebugFormatted("internalPauseResumeIo: timeOutInSeconds: %d, adapterIsPaused? %s, noRescan? %s\n",
                          static_cast<int>(timeoutSeconds), yesNo(adapterPaused), yesNo(noRescan != 0));
  const unsigned rescan = noRescan != 0 ? 1u : 0u;
  if (timeoutSeconds != 0) {
    if (adapterPaused) return KOR_STS_ADAPTER_PAUSED;
    // The API counts the adapter paused once the controller took the pause: a refused one
    // leaves a running controller answering.
    CT_PauseIo(context, std::min(timeoutSeconds, kPauseLongest), 0, static_cast<int>(rescan));
    context->paused = 1;
    return KOR_STATUS_SUCCESS;
  }
  if (!adapterPaused) {
    CT_PauseIo(context, kPauseBeforeResume, 1, static_cast<int>(rescan));
    context->paused = 1;
  }
  CT_ReleaseIo(context);
  UtilPrintDebugFormatted("internalPauseResumeIo: Begin wait for adapter to become unpaused\n");
  uint32_t slept = 0, rounds = 0;
  while (context->paused.load() != 0 && slept < kResumeWaitMs) {
    faos_Sleep(kResumePollMs);
    slept += kResumePollMs;
    ++rounds;
    context->paused = KorIsAdapterPaused(context) != 0 ? 1 : 0;
  }
  UtilPrintDebugFormatted("internalPauseResumeIo: End wait for adapter to become unpaused, adapterPaused? %s\n",
                          yesNo(context->paused.load() != 0));
  UtilPrintDebugFormatted("internalPauseResumeIo: Slept %d millisec, %d times\n", static_cast<int>(slept),
                          static_cast<int>(rounds));
  return KOR_STATUS_SUCCESS;
}

// Runs `body` in the RW_PAUSE_OK frame of `handle` (129 while this adapter is paused) on the
// handle of entry `index` of its adapter table, once this frame has let go of its mutex.
template <typename Body>
KOR_STATUS onIndexedAdapter(KOR_HANDLE handle, uint32_t index, Body&& body) {
  KOR_HANDLE target = 0;
  const KOR_STATUS found = korApiFrame(handle, KOR_FRAME_READ_WRITE_PAUSE_OK, nullptr, [&](KORAPI_CONTEXT* context) {
    if (context->paused.load() != 0) return KOR_STS_ADAPTER_PAUSED;
    return KorGetHandleFromIndex(handle, index, &target);
  });
  if (found != KOR_STATUS_SUCCESS) return found;
  return body(target);
}

}  // namespace

KOR_STATUS internalPauseResumeIo(KOR_HANDLE handle, uint32_t timeoutSeconds, int noRescan) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY_PAUSE_OK, nullptr, [&](KORAPI_CONTEXT* context) {
    return pauseOrResume(context, timeoutSeconds, noRescan);
  });
}

extern "C" {

KOR_STATUS KorPauseResumeIo(KOR_HANDLE handle, uint32_t timeoutSeconds) {
  // Each adapter of the table (this one first, then its partner) in its own frame, one after
  // the other: never two adapters' mutexes at once.
  KOR_HANDLE adapters[16] = {};
  uint32_t count = 0;
  const KOR_STATUS framed =
      korApiFrame(handle, KOR_FRAME_READ_WRITE_PAUSE_OK, "KorPauseResumeIo", [&](KORAPI_CONTEXT* context) {
        UtilPrintDebugFormatted("KorPauseResumeIo called for %d seconds\n", static_cast<int>(timeoutSeconds));
        count = std::min<uint32_t>(context->adapterCount, 16);
        for (uint32_t k = 0; k < count; ++k) adapters[k] = context->adapterTable[k].handle;
        return KOR_STATUS_SUCCESS;
      });
  if (framed != KOR_STATUS_SUCCESS) return framed;
  for (uint32_t k = 0; k < count; ++k) {
    const KOR_STATUS done = internalPauseResumeIo(adapters[k], timeoutSeconds, 0);
    if (done != KOR_STATUS_SUCCESS) return done;
  }
  return KOR_STATUS_SUCCESS;
}

KOR_STATUS KorPauseResumeIoStatus(KOR_HANDLE handle, uint32_t* state) {
  KorApiEntryExit trace("KorPauseResumeIoStatus");
  // The connection's hold keeps a close from freeing the context under the read; no mutex, so
  // the answer comes also while a resume waits.
  KORAPI_CONTEXT* context = UtilEnterContext(handle);
  if (context == nullptr) return KOR_STS_INVALID_HANDLE;
  const bool paused = context->paused.load() != 0;
  UtilLeaveContext(context);
  if (state == nullptr) return KOR_STS_MISSING_ARGUMENT;
  *state = paused ? kPauseStatePaused : kPauseStateRunning;
  return KOR_STATUS_SUCCESS;
}

KOR_STATUS KorPauseResumeIoStatusEx(KOR_HANDLE handle, uint32_t index, uint32_t* state) {
  return onIndexedAdapter(handle, index, [&](KOR_HANDLE target) { return KorPauseResumeIoStatus(target, state); });
}

KOR_STATUS KorResetScsiBus(KOR_HANDLE handle, uint32_t bus) {
  return korApiFrame(handle, KOR_FRAME_READ_WRITE_PAUSE_OK, nullptr, [&](KORAPI_CONTEXT* context) {
    if (context->paused.load() != 0) return KOR_STS_ADAPTER_PAUSED;
    EnhancedGetBusInfo_CSS info;
    const KOR_STATUS read = SCSI_GetBusInfo(context, &info);
    if (read != KOR_STATUS_SUCCESS) return read;
    if (bus >= korGetU32(info.bytes, kBusInfoBusCount)) return KOR_STS_BUS_OUT_OF_RANGE;
    uint8_t request[4];
    korPutU32(request, 0, bus);
    SCSI_sendfib(context, 0, KOR_SCSI_BUS_RESET, request, sizeof request, 1);
    return KOR_STATUS_SUCCESS;
  });
}

KOR_STATUS KorResetScsiBusEx(KOR_HANDLE handle, uint32_t index, uint32_t bus) {
  return onIndexedAdapter(handle, index, [&](KOR_HANDLE target) { return KorResetScsiBus(target, bus); });
}

}  // extern "C"
