// Event polling: one adapter event at a time from the poll's own receive channel, without
// waiting and without the event thread.
#include <cstring>

#include "apps/korapi/fa_aif.h"
#include "apps/korapi/fa_tasks.h"
#include "apps/korapi/faos.h"

extern "C" {

KOR_STATUS KorPollForEvent(KOR_HANDLE handle, uint32_t sizeInBytes, void* buffer) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY_PAUSE_OK, "KorPollForEvent", [&](KORAPI_CONTEXT* context) {
    // The size is checked before an event is taken, so a short buffer loses nothing.
    if (sizeInBytes < sizeof(KOR_POLLED_EVENT)) return KOR_STS_BUFFER_TOO_SMALL;
    if (buffer == nullptr) return KOR_STS_MISSING_ARGUMENT;
    KOR_AIF_SLOT* slot = AIF_OpenPollChannel(context);
    _FIB aif;
    if (slot == nullptr) return KOR_STS_NO_EVENT;
    const int got = faos_GetAIF(context, slot, 0, &aif);
    // Only nothing queued (or an interrupted look) is an empty queue; a channel the driver
    // cannot read is a failed request, so that a dead channel does not pass for a quiet one.
    if (got == 4) return KOR_STS_UX_IOCTL_FAILED;
    if (got != 0) return KOR_STS_NO_EVENT;
    KOR_POLLED_EVENT polled = {};
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&aif);
    switch (korGetU32(&aif, kAifKindOffset)) {
      case AifCommandEventNotify:
        // A notification the thread would discard is still handed to the poller.
        ParseAifEventNotifyFib(context, nullptr, bytes + kAifBodyOffset, &polled.event, &polled.details);
        break;
      case AifCommandJobProgress:
        if (AIF_ProgressRecordCount(&aif) != 0) {
          AifJobProgressReport record;
          std::memcpy(&record, bytes + kAifBodyOffset, sizeof record);
          ParseAifJobProgress(context, &record, &polled.event, &polled.details);
        }
        break;
      case AifCommandAPIReport:
        polled.event = korGetU32(&aif, kAifBodyOffset);
        std::memcpy(polled.details.bytes, bytes + kAifReportDetailsOffset, sizeof polled.details.bytes);
        break;
      default:
        break;
    }
    std::memcpy(buffer, &polled, sizeof polled);
    return KOR_STATUS_SUCCESS;
  });
}

}  // extern "C"
