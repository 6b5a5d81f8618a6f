// SCSI pass-through: one raw command to a device behind the controller, and the disk self-test
// built on it (SEND DIAGNOSTIC, REQUEST SENSE and the self-test results log page).
#include <cstring>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_diskset.h"
#include "apps/korapi/fa_misc.h"
#include "apps/korapi/fa_scsi_driver.h"
#include "apps/korapi/faos.h"

namespace {

// The device's address as the adapter table's lookups take it (bytes 4 to 11 of the record).
KOR_SCSI_DEVICE scsiPart(const KOR_STORAGE_DEVICE& device) {
  KOR_SCSI_DEVICE out;
  std::memcpy(&out, reinterpret_cast<const uint8_t*>(&device) + 4, sizeof out);
  return out;
}

// Checks the arguments, sends one command and tidies its completion status. KorSendScsiCommand
// calls it from inside its API frame, once it knows that the device is reached through this
// adapter.
KOR_STATUS passThrough(KORAPI_CONTEXT* context, const KOR_STORAGE_DEVICE* device, unsigned cdbLength,
                       unsigned char* cdb, unsigned* transferLength, unsigned char* data, unsigned dataLength,
                       KOR_SCSI_DATA_DIR direction, int senseWanted, unsigned* senseLength, unsigned char* sense,
                       unsigned senseSize, unsigned* completion) {
  if (context->connectionKind == 1) return KOR_STS_NOT_IMPLEMENTED;
  // The bus number indexes the controller's channels, so with 2 channels only buses 0 and 1 pass.
  if (device == nullptr || device->bus >= korGetU32(context->generalInfo.bytes, kGiChannelCount))
    return KOR_STS_MISSING_ARGUMENT;
  if (cdb == nullptr || cdbLength == 0 || completion == nullptr || transferLength == nullptr)
    return KOR_STS_MISSING_ARGUMENT;
  // Sense data may be asked for only with a place for its length, because the length is written
  // below without another look at the pointer.
  if (direction > KOR_SCSI_DATA_OUT || (senseWanted != 0 && senseLength == nullptr)) return KOR_STS_MISSING_ARGUMENT;
  const KOR_STATUS sent = faos_SendScsiCommand(context, device, cdbLength, cdb, transferLength, data, dataLength,
                                               direction, senseWanted, senseLength, sense, senseSize, completion);
  if (sent != KOR_STATUS_SUCCESS) return sent;
  // Without the sense-valid bit the sense buffer holds nothing of this command, so a length of 0
  // tells the caller not to read it. This must come before the bit is cleared. With the bit set, a
  // completion of 0x81 keeps its sense length and goes back as 0x01, so callers can compare
  // against the plain codes.
  if (senseWanted != 0 && (*completion & kSrbCompletionSenseValid) == 0) *senseLength = 0;
  *completion &= ~kSrbCompletionSenseValid;
  return KOR_STATUS_SUCCESS;
}

// ---- Self-tests

struct TestCommand {
  // Six-byte commands leave the last four bytes zero; `cdbLength` tells how many are sent.
  unsigned char cdb[10];
  unsigned cdbLength;
  // Bytes expected back; 0 also means that the command is sent without a data buffer or direction.
  unsigned dataLength;
  const char* name;
};
// The rows stand in the order of KOR_DISK_DIAGNOSTIC_TEST, which starts at 1, so a test is looked
// up at its value minus one and the two must change together. The lengths in the commands match
// `dataLength`: REQUEST SENSE asks for 0x20 = 32 bytes, and LOG SENSE for 0x0100 = 256 in bytes 7
// and 8. Its byte 2, 0x50, selects page 0x10 with the cumulative values.
const TestCommand kTests[] = {
    {{0x1D, 0x80, 0, 0, 0, 0}, 6, 0, "Abort DST"},
    {{0x1D, 0x20, 0, 0, 0, 0}, 6, 0, "Short DST"},
    {{0x1D, 0x40, 0, 0, 0, 0}, 6, 0, "Long DST"},
    {{0x03, 0, 0, 0, 0x20, 0}, 6, kDiagnosticProgressSize, "DST Progress"},
    {{0x4D, 0x00, 0x50, 0, 0, 0, 0, 0x01, 0, 0}, 10, kDiagnosticResultsSize, "DST Results"},
    {{0x1D, 0x04, 0, 0, 0, 0}, 6, 0, "Default DST"},
};

// A byte of a returned buffer; past what came back, nothing.
uint8_t byteOf(const uint8_t* bytes, unsigned length, unsigned offset) { return offset < length ? bytes[offset] : 0; }

// Reads fixed-format sense data: the key is the low half of byte 2, the two additional codes are
// bytes 12 and 13. The state is left to the caller, and without sense the zeroed fields stay as
// they are.
void decodeSense(const uint8_t* sense, unsigned length, KOR_DISK_DIAGNOSTIC_RESULT* result) {
  if (length == 0) return;
  result->senseKey = byteOf(sense, length, 2) & 0xF;
  result->additionalSenseCode = byteOf(sense, length, 12);
  result->additionalSenseQualifier = byteOf(sense, length, 13);
}

// An underrun counts as done for the commands that read data, since a disk may return less than
// the whole buffer asked for. The decoders are given the length that came back and read missing
// bytes as 0.
bool completed(unsigned completion) {
  return completion == kSrbCompletionSuccess || completion == kSrbCompletionOverUnderrun;
}

// REQUEST SENSE returns the sense data as its ordinary data, so the fields are taken from the data
// buffer here and not from the sense buffer. The state is "not in progress" unless one of the two
// known code triples says otherwise.
void decodeProgress(const uint8_t* data, unsigned length, KOR_DISK_DIAGNOSTIC_RESULT* result) {
  result->senseKey = byteOf(data, length, 2) & 0xF;
  result->additionalSenseCode = byteOf(data, length, 12);
  result->additionalSenseQualifier = byteOf(data, length, 13);
  result->state = KOR_DST_NOT_IN_PROGRESS;
  const auto is = [&](uint8_t key, uint8_t code, uint8_t qualifier) {
    return result->senseKey == key && result->additionalSenseCode == code && result->additionalSenseQualifier == qualifier;
  };
  if (is(0x2, 0x04, 0x09)) result->state = KOR_DST_IN_PROGRESS;
  if (is(0xB, 0x3E, 0x03)) result->state = KOR_DST_ABORTED;
  // Byte 15 marks the two bytes after it as a valid progress indicator. Both are read directly, so
  // the reply must reach at least 18 bytes.
  if (byteOf(data, length, 15) == 0x80 && length > 17) {
    const uint32_t indicator = static_cast<uint32_t>(data[16]) << 8 | data[17];
    // The indicator is a fraction of 65536, turned into tenths of a percent: 0x8000 gives 32768 *
    // 1000 / 65536 = 500, or 50.0 percent. The largest, 0xFFFF, gives 999, and the product still
    // fits in 32 bits.
    result->progress = indicator * 1000 / 65536;
    UtilPrintDebugFormatted("KorOnlineDiskDiagnostic - DST Progress Indicator: 0x%04X, percent: %5.1f\n", indicator,
                            result->progress / 10.0);
  }
}

// False when the page holds no logged self-test.
bool decodeResults(const uint8_t* log, unsigned length, KOR_DISK_DIAGNOSTIC_RESULT* result) {
  // Byte 0 must name the self-test results page, and a zero in both bytes of the first entry's
  // time stamp is taken as an unused entry. The caller then falls back to the sense data.
  if (byteOf(log, length, 0) != 0x10 || (byteOf(log, length, 10) == 0 && byteOf(log, length, 11) == 0)) return false;
  // The newest self-test comes first in the page, and the low half of its byte 8 holds the
  // outcome. Values 8 to 14 match no case below and leave the state the caller set.
  const uint8_t outcome = byteOf(log, length, 8) & 0xF;
  if (outcome == 0)
    result->state = KOR_DST_PASSED;
  else if (outcome == 1 || outcome == 2)
    result->state = KOR_DST_ABORTED;
  else if (outcome == 3)
    result->state = KOR_DST_UNKNOWN_ERROR;
  else if (outcome <= 7)
    result->state = KOR_DST_FAILED;
  else if (outcome == 15)
    result->state = KOR_DST_IN_PROGRESS;
  result->senseKey = byteOf(log, length, 20) & 0xF;
  result->additionalSenseCode = byteOf(log, length, 21);
  result->additionalSenseQualifier = byteOf(log, length, 22);
  return true;
}

}  // namespace

extern "C" {

KOR_STATUS KorSendScsiCommand(KOR_HANDLE handle, const KOR_STORAGE_DEVICE* device, unsigned cdbLength,
                              unsigned char* cdb, unsigned* transferLength, unsigned char* data, unsigned dataLength,
                              KOR_SCSI_DATA_DIR direction, int senseWanted, unsigned* senseLength, unsigned char* sense,
                              unsigned senseSize, unsigned* completion) {
  // A device of the cluster partner is sent to from the partner's own frame, after this one.
  KOR_HANDLE partner = 0;
  // Filled inside the frame but used after it, so it has to live out here.
  KOR_STORAGE_DEVICE mapped;
  std::memset(&mapped, 0, sizeof mapped);
  const KOR_STATUS framed =
      korApiFrame(handle, KOR_FRAME_READ_ONLY_PAUSE_OK, "KorSendScsiCommand", [&](KORAPI_CONTEXT* context) {
        // A paused adapter takes the command only when its supplement features include the
        // pass-through bit.
        if (context->paused.load() != 0 &&
            (korGetU32(context->generalInfo.bytes, kGeneralInfoSupplementFeatures) & kSupplementPassThroughPaused) == 0)
          return KOR_STS_ADAPTER_PAUSED;
        if (device != nullptr) {
          const KOR_SCSI_DEVICE address = scsiPart(*device);
          const KOR_HANDLE relevant = GetRelevantAdapterForScsi(context, &address);
          // 0 or this adapter's own handle means that the command goes out from here.
          if (relevant != 0 && relevant != handle) {
            const KOR_STATUS mappedOk = KorMapToPartnersPerspective(handle, device, &mapped);
            if (mappedOk != KOR_STATUS_SUCCESS) return mappedOk;
            // Setting `partner` is what asks for the second send below; nothing has been sent yet
            // when this success is returned.
            partner = relevant;
            return KOR_STATUS_SUCCESS;
          }
        }
        return passThrough(context, device, cdbLength, cdb, transferLength, data, dataLength, direction, senseWanted,
                           senseLength, sense, senseSize, completion);
      });
  if (partner == 0 || framed != KOR_STATUS_SUCCESS) return framed;
  return KorSendScsiCommand(partner, &mapped, cdbLength, cdb, transferLength, data, dataLength, direction, senseWanted,
                            senseLength, sense, senseSize, completion);
}

KOR_STATUS KorOnlineDiskDiagnostic(KOR_HANDLE handle, const KOR_STORAGE_DEVICE* device, int32_t test,
                                   KOR_DISK_DIAGNOSTIC_RESULT* result) {
  // This frame only checks the arguments and clears the result. The command is sent after it,
  // through KorSendScsiCommand with a frame of its own.
  const KOR_STATUS checked = korApiFrame(handle, KOR_FRAME_READ_WRITE_PAUSE_OK, nullptr, [&](KORAPI_CONTEXT* context) {
    if (context->paused.load() != 0) return KOR_STS_ADAPTER_PAUSED;
    if (device == nullptr || result == nullptr) return KOR_STS_MISSING_ARGUMENT;
    std::memset(result, 0, sizeof *result);
    if (context->connectionKind == 1) return KOR_STS_NOT_IMPLEMENTED;
    // The test number becomes a table index below, so it must be within 1 to 6 before this frame
    // succeeds.
    if (test < KOR_DST_ABORT || test > KOR_DST_DEFAULT) return KOR_STS_MISSING_ARGUMENT;
    return KOR_STATUS_SUCCESS;
  });
  if (checked != KOR_STATUS_SUCCESS) return checked;

  // Sent through the pass-through once this frame is over, so that its partner step never runs
  // under this adapter's mutex.
  const TestCommand& command = kTests[test - 1];
  unsigned char cdb[10];
  // The pass-through takes a writable command block, and the table is const.
  std::memcpy(cdb, command.cdb, sizeof cdb);
  uint8_t data[kDiagnosticResultsSize] = {};
  uint8_t sense[kDiagnosticSenseSize] = {};
  unsigned transferred = 0, senseLength = sizeof sense, completion = 0;
  const KOR_STATUS sent = KorSendScsiCommand(
      handle, device, command.cdbLength, cdb, &transferred, command.dataLength != 0 ? data : nullptr,
      command.dataLength, command.dataLength != 0 ? KOR_SCSI_DATA_IN : KOR_SCSI_DATA_NONE, 1, &senseLength, sense,
      sizeof sense, &completion);
  UtilPrintDebugFormatted("KorOnlineDiskDiagnostic - %s returns status %d, scsi status 0x%02X\n", command.name,
                          static_cast<int>(sent), completion);
  if (sent != KOR_STATUS_SUCCESS) return sent;
  // Only what came back is read.
  senseLength = senseLength < sizeof sense ? senseLength : static_cast<unsigned>(sizeof sense);
  transferred = transferred < command.dataLength ? transferred : command.dataLength;
  // The fallback state: decodeSense never changes it, so a command that ends with sense data keeps
  // it unless a case below knows better.
  result->state = KOR_DST_COMPLETED;
  switch (test) {
    case KOR_DST_ABORT:
    case KOR_DST_SHORT:
    case KOR_DST_LONG:
      // The command only starts or aborts a test in the disk, so success says nothing about the
      // test's outcome; that is asked for with KOR_DST_PROGRESS or KOR_DST_RESULTS.
      if (completion == kSrbCompletionSuccess)
        result->state = test == KOR_DST_ABORT ? KOR_DST_ABORTED : KOR_DST_STARTED;
      else
        decodeSense(sense, senseLength, result);
      break;
    case KOR_DST_DEFAULT:
      // The default self-test reports its outcome through the command's own completion, so success
      // means passed. Sense key 4, hardware error, means failed; any other key leaves the state at
      // completed.
      if (completion == kSrbCompletionSuccess) {
        result->state = KOR_DST_PASSED;
      } else {
        decodeSense(sense, senseLength, result);
        if (result->senseKey == 0x4) result->state = KOR_DST_FAILED;
      }
      break;
    case KOR_DST_PROGRESS:
      if (completed(completion))
        decodeProgress(data, transferred, result);
      else
        decodeSense(sense, senseLength, result);
      break;
    default:  // KOR_DST_RESULTS
      if (!completed(completion) || !decodeResults(data, transferred, result)) decodeSense(sense, senseLength, result);
      break;
  }
  // Key 5 is an illegal request: the disk does not know this command. The length test keeps a key
  // 5 that was read out of a logged self-test from counting when the command itself brought no
  // sense.
  if (senseLength != 0 && result->senseKey == 0x5) return KOR_STS_NOT_SUPPORTED_BY_ADAPTER;
  return KOR_STATUS_SUCCESS;
}

}  // extern "C"
