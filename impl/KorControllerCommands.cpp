#include "impl/KorControllerCommands.h"

#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "apps/korapi/fa_ctverify.h"
#include "apps/korapi/fa_filesys.h"
#include "apps/korapi/fa_misc.h"
#include "apps/korapi/faos_seam.h"
#include "impl/KorAdapterC.h"
#include "impl/KorCommandSupport.h"

namespace {

const KorTargetKind kOnController = {"KorController", "KorController", KorKindMismatch::BadParam};
// The calibration names the node as the controller API does.
const KorTargetKind kOnAdapter = {"KorController", "KorAdapter", KorKindMismatch::BadParam};

KorAdapterC* controllerNode(StorObjectC* node) {
  return node != nullptr && node->isInstanceOf("KorController") ? static_cast<KorAdapterC*>(node) : nullptr;
}

}  // namespace

// ---- rescans ------------------------------------------------------------------------------

int32_t KorRescan(KorAdapterC* controller, ApiParameterWriter& errors, KorRescanType type) {
  return korRunWorker(controller, kOnController, errors, [&](KorWriteHandleGrabber& writer) {
    // A resume pauses a running controller first and waits for it to run again; a pause of
    // one second ends by itself.
    const uint32_t seconds = type == KOR_RESCAN_ASYNC ? 1 : 0;
    const int32_t result = korCallResult(errors, "KorPauseResumeIo(x,x)", KorPauseResumeIo(writer.handle, seconds));
    if (result == RC_SUCCESS && type == KOR_RESCAN_ASYNC) controller->asyncRescanActive = true;
    return result;
  });
}

KorSyncRescan::KorSyncRescan(StorObjectC* owner) : ApiSyncRescan(owner) {}

int32_t KorSyncRescan::syncRescan(ApiParameterWriter& errors) {
  return KorRescan(controllerNode(getOwner()), errors, KOR_RESCAN_SYNC);
}

KorAsyncRescan::KorAsyncRescan(StorObjectC* owner) : ApiAsyncRescan(owner) {}

int32_t KorAsyncRescan::asyncRescan(ApiParameterWriter& errors) {
  return KorRescan(controllerNode(getOwner()), errors, KOR_RESCAN_ASYNC);
}

// ---- battery and data scrubbing -------------------------------------------------------------

KorStartBatteryCalibration::KorStartBatteryCalibration(StorObjectC* owner) : ApiStartBatteryCalibration(owner) {}

int32_t KorStartBatteryCalibration::startBatteryCalibration(ApiParameterWriter& errors) {
  return korRunWorker(getOwner(), kOnAdapter, errors, [&](KorWriteHandleGrabber& writer) {
    KOR_NVRAM_INFO scratch = {};  // the operation reads nothing of it
    return korCallResult(errors, "KorNvram(x, KOR_NVO_START_BATT_RECONDITION, x)",
                         KorNvram(writer.handle, KOR_NVO_START_BATT_RECONDITION, &scratch));
  });
}

KorSetControllerDataScrubbing::KorSetControllerDataScrubbing(StorObjectC* owner)
    : ApiSetControllerDataScrubbing(owner) {}

int32_t KorSetControllerDataScrubbing::setControllerDataScrubbing(bool on, ApiParameterWriter& errors) {
  return korRunWorker(getOwner(), kOnController, errors, [&](KorWriteHandleGrabber& writer) {
    return korCallResult(errors, "KorVerifyContainer(x,x)", KorVerifyContainer(writer.handle, on ? 1 : 0));
  });
}

KorSetControllerDataScrubbingRate::KorSetControllerDataScrubbingRate(StorObjectC* owner)
    : ApiSetControllerDataScrubbingRate(owner) {}

uint32_t KorSetControllerDataScrubbingRate::rateOf(EnumPriorityLevel priority) {
  switch (static_cast<int32_t>(priority)) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 3;
    default: return 0;
  }
}

int32_t KorSetControllerDataScrubbingRate::setControllerDataScrubbingRate(EnumPriorityLevel priority,
                                                                          ApiParameterWriter& errors) {
  return korRunWorker(getOwner(), kOnController, errors, [&](KorWriteHandleGrabber& writer) {
    KOR_BG_VERIFY_PRIORITY record;
    std::memset(&record, 0, sizeof record);
    record.priority = rateOf(priority);
    return korCallResult(errors, "KorVerifyContainer2(x,KOR_BG_VERIFY_ADJUST_PRIORITY,x)",
                         KorVerifyContainer2(writer.handle, KOR_BG_VERIFY_ADJUST_PRIORITY, &record));
  });
}

// ---- the controller log -------------------------------------------------------------------

namespace {

constexpr char kCdataOpen[] = "<![CDATA[";
// What goes in place of the ">" of a "]]>": the section ends after the "]]" and a new one
// begins with the ">".
constexpr char kGreaterInNewSection[] = "]]><![CDATA[>";
constexpr uint32_t kGreaterInNewSectionLength = sizeof kGreaterInNewSection - 1;
// The stream keeps this much of the buffer in reserve.
constexpr uint32_t kStreamReserve = 4;

bool keptAsIs(unsigned char c) { return c >= 0x20 ? c < 0x80 : c == '\t' || c == '\n' || c == '\r'; }

// Walks a piece as it goes into the stream after `before1` and `before0` (the stream's last two
// characters, latest first): `emit` gets each filtered character, or the split of a ">" that
// ends a "]]".
template <typename Emit>
void filterPiece(const char* piece, char before1, char before0, Emit&& emit) {
  for (const char* at = piece; *at != 0; ++at) {
    const unsigned char raw = static_cast<unsigned char>(*at);
    const char c = keptAsIs(raw) ? static_cast<char>(raw) : ' ';
    if (c == '>' && before1 == ']' && before0 == ']') {
      emit(kGreaterInNewSection, kGreaterInNewSectionLength);
    } else {
      emit(&c, 1);
    }
    before0 = before1;
    before1 = c;
  }
}

// A cut of the element at `at` must not leave half of a split "]]>" before the closing text:
// once a section has ended there, the new one must have begun in full.
uint32_t cutOutsideASplit(const char* buffer, uint32_t cdataStart, uint32_t at) {
  // Every "]]>" of the section's text begins a split; the new section has begun in full once
  // "]]><![CDATA[" lies before the cut.
  const uint32_t reopen = kGreaterInNewSectionLength - 1;
  for (uint32_t e = at; e-- > cdataStart && e + reopen > at;) {
    if (e + 3 <= at && std::memcmp(buffer + e, "]]>", 3) == 0) return e;
  }
  return at;
}

}  // namespace

constexpr char KorGetControllerLog::kClosing[];

KorGetControllerLog::KorGetControllerLog(StorObjectC* owner) : ApiGetControllerLog(owner) {}

void KorGetControllerLog::korUartDumpCallBack(const char* piece, void* context) {
  auto* stream = static_cast<KorControllerLogStream*>(context);
  if (stream == nullptr || piece == nullptr || stream->full) return;
  const uint32_t position = stream->Position();
  const char* text = stream->Data();
  const char before1 = position >= 1 ? text[position - 1] : 0;
  const char before0 = position >= 2 ? text[position - 2] : 0;
  uint64_t length = 0;
  filterPiece(piece, before1, before0, [&](const char*, uint32_t n) { length += n; });
  if (uint64_t(position) + length + kStreamReserve > stream->Capacity()) {
    stream->full = true;
    return;
  }
  filterPiece(piece, before1, before0, [&](const char* bytes, uint32_t n) { stream->PutBytes(bytes, n); });
}

int32_t KorGetControllerLog::getControllerLog(EnumLogTypeRequest type, char* buffer, uint32_t& length,
                                              ApiParameterWriter& errors) {
  KorAdapterC* controller = controllerNode(getOwner());
  if (controller == nullptr) {
    errors.writeBadParam("Object not an adapter", 0);
    return RC_BAD_PARAMETER;
  }
  if (static_cast<int32_t>(type) != kUartLog) {
    errors.writeBadParam("Only UART controller logs are supported", 0);
    return RC_BAD_PARAMETER;
  }
  // No buffer has no room either.
  if (buffer == nullptr || length < kSmallestBuffer) {
    errors.writeBadParam("Buffer must be at least 512 bytes in size", 0);
    return RC_BAD_PARAMETER;
  }

  struct timeval now = {};
  faos_TimeOfDay(&now);
  const uint32_t capacity = length;
  KorControllerLogStream stream(buffer, capacity);
  char head[160];
  std::snprintf(head, sizeof head, "<ControllerLog controllerID=\"%lu\" type=\"%d\" time=\"%lld\">%s",
                static_cast<unsigned long>(controller->controllerID), static_cast<int>(type),
                static_cast<long long>(now.tv_sec), kCdataOpen);
  stream.Put(head);
  const uint32_t cdataStart = stream.Position();

  uint32_t sections = 0xFFFFFFFFu;
  const KOR_STATUS dumped =
      KorDiagnostic(controller->primaryHandle, KOR_DIAG_DUMP_TEXT, &sections, korUartDumpCallBack, &stream);
  if (dumped != KOR_STATUS_SUCCESS) {
    // No element, but no unterminated text either.
    stream.Terminate();
    errors.writeApiError("KorDiagnostic()", dumped);
    return RC_API_ERROR;
  }

  const uint32_t p = stream.Position();
  if (uint64_t(p) + kClosingLength + kStreamReserve > capacity) {
    // The closing text does not fit behind the text: it takes the end of the buffer's room.
    const uint32_t at = cutOutsideASplit(buffer, cdataStart, std::min(p, capacity - kClosingLength - 2));
    std::memcpy(buffer + at, kClosing, kClosingLength);
    buffer[at + kClosingLength] = 0;
    length = at + kClosingLength;
  } else {
    stream.Put(kClosing);
    stream.Terminate();
    length = p + kClosingLength;
  }
  return RC_SUCCESS;
}

// ---- pause and resume -----------------------------------------------------------------------

KorPauseResumeIO::KorPauseResumeIO(StorObjectC* owner) : ApiPauseResumeIO(owner) {}

int32_t KorPauseResumeIO::pauseResumeIO(uint32_t seconds, ApiParameterWriter& errors) {
  KorAdapterC* controller = controllerNode(getOwner());
  if (controller == nullptr) {
    errors.writeBadParam("Could not find KorController", 0);
    return RC_BAD_PARAMETER;
  }
  // Taken as a 32-bit signed count on every ABI: a negative one is the longest pause.
  const int32_t asked = static_cast<int32_t>(seconds);
  const uint32_t timeout = asked < 0 ? kLongestPause : static_cast<uint32_t>(asked);
  const bool pause = timeout != 0;

  bool openedHere = false;
  if (pause && controller->getSavedWriteHandle() == 0) {
    controller->openSavedWriteHandle();
    openedHere = true;
  }
  const KOR_HANDLE saved = controller->getSavedWriteHandle();
  if (saved == 0) {
    if (openedHere) controller->closeSavedWriteHandle();
    errors.writeBadParam("No saved KOR API read-write handle available", 0);
    return RC_BAD_PARAMETER;
  }

  const KOR_STATUS status = KorPauseResumeIo(saved, timeout);
  // A resume ends the hold whatever it answers; a failed pause lets go only of what it opened,
  // so that an earlier pause keeps its handle.
  if (!pause || (status != KOR_STATUS_SUCCESS && openedHere)) controller->closeSavedWriteHandle();
  const int32_t result = korCallResult(errors, "KorPauseResumeIo(x,x)", status);
  if (result == RC_SUCCESS && pause) controller->asyncRescanActive = true;
  return result;
}

// ---- firmware upgrade ---------------------------------------------------------------------

const size_t KorUpgradeControllerFirmware::kImageBufferSize = kUfiLargestSave;

KorUpgradeControllerFirmware::KorUpgradeControllerFirmware(StorObjectC* owner) : ApiUpgradeControllerFirmware(owner) {}

int32_t KorUpgradeControllerFirmware::flashFromFile(KOR_HANDLE handle, const char* file, unsigned char* buffer,
                                                    size_t capacity, ApiParameterWriter& errors) {
  // Both calls are told the buffer's size: a file declaring more is refused before a byte of
  // it is stored.
  const int32_t read = korCallResult(errors, "KorCreateUFIfromFile()", UFI_CreateFromFile(handle, file, buffer, capacity));
  if (read != RC_SUCCESS) return read;
  return korCallResult(errors, "KorUpdateFlashImages()", UFI_UpdateImages(buffer, capacity, 1, handle));
}

int32_t KorUpgradeControllerFirmware::upgradeFirmware(const char* file, ApiParameterWriter& errors) {
  const int32_t checked = korCheckKind(getOwner(), kOnController, errors);
  if (checked != RC_SUCCESS) return checked;
  std::unique_ptr<unsigned char[]> image(new unsigned char[kImageBufferSize]);
  KorWriteHandleGrabber writer(getOwner(), &errors);
  if (writer.handle == 0) return RC_ADAPTER_NOT_OPEN;
  return flashFromFile(writer.handle, file, image.get(), kImageBufferSize, errors);
}
