// Enclosure management: the request record, its FIB with multi-packet answers, the firmware's
// status map, and the lookups that keep the two adapters of a cluster pair in step.
#include "apps/korapi/fa_enclmgt.h"

#include <algorithm>
#include <cstring>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_diskset.h"
#include "apps/korapi/fa_misc.h"
#include "apps/korapi/fa_partner.h"
#include "apps/korapi/fa_scsi.h"
#include "apps/korapi/fa_transport.h"
#include "apps/korapi/faos.h"

namespace {

// Payload offsets of the enclosure FIB (FIB offsets 32 to 64).
enum : size_t {
  kEcmStatus = 0,  // request: the command class; answer: the enclosure status
  kEcmWord = 4,    // command << 16 | sub-command, echoed
  kEcmP1 = 8,
  kEcmP2 = 12,
  kEcmP3 = 16,
  kEcmP4 = 20,  // the transfer handle of a multi-packet read
  kEcmP5 = 24,  // the packet index
  kEcmLength = 28,
  kEcmData = 32,
};
static_assert(kEcmData + kEnclPacketData == kEnclFibSize, "one packet fills the payload");

constexpr const char* kCountTrace = "Error: count larger then packet size fcount:%d tcount:%d\n";
constexpr const char* kWrongAnswer = "Received wrong response, aborting command\n";
constexpr const char* kWrongPacket = "Received wrong response2, aborting command\n";

// One packet request of a multi-packet read (continue, or stop): 1, or why it failed.
KOR_STATUS followUp(KORAPI_CONTEXT* ctx, _FIB* fib, uint32_t code, uint32_t transfer, uint32_t index) {
  korInitFib(fib, KOR_FIB_CONTAINER_COMMAND, kEnclFibSize);
  korPutU32(fib->data, kEcmStatus, 2);
  korPutU32(fib->data, kEcmWord, code);
  korPutU32(fib->data, kEcmP4, transfer);
  if (code == CT_CODE_CONTINUE_DATA) korPutU32(fib->data, kEcmP5, index);
  const KOR_STATUS sent = KorInternalSendReceiveFib(ctx, fib, 0);
  if (sent != KOR_STATUS_SUCCESS) return sent;
  const KOR_STATUS mapped = ECM_CheckError(korGetU32(fib->data, kEcmStatus), 0);
  if (mapped != 0) return mapped;
  if (korGetU32(fib->data, kEcmWord) != code) {
    UtilPrintDebugFormatted("%s", code == CT_CODE_CONTINUE_DATA ? kWrongPacket : kWrongAnswer);
    return KOR_STS_ENCL_FAILED;
  }
  return KOR_STATUS_SUCCESS;
}

// An answer in one FIB: its parameters and its data.
KOR_STATUS singleAnswer(const _FIB& fib, uint32_t* p1, uint32_t* p2, uint32_t* p3, uint32_t requestLength,
                        void* answer, uint32_t answerLength) {
  if (answerLength > kEnclPacketData) {
    UtilPrintDebugFormatted(kCountTrace, static_cast<int>(requestLength), static_cast<int>(answerLength));
    return KOR_STS_ENCL_FAILED;
  }
  if (p1 != nullptr) *p1 = korGetU32(fib.data, kEcmP1);
  if (p2 != nullptr) *p2 = korGetU32(fib.data, kEcmP2);
  if (p3 != nullptr) *p3 = korGetU32(fib.data, kEcmP3);
  if (answer != nullptr && answerLength != 0) std::memcpy(answer, fib.data + kEcmData, answerLength);
  return KOR_STATUS_SUCCESS;
}

// The packets of an answer the firmware announced (`fib` holds the announcement). A total the
// caller's buffer cannot hold is refused; the stop goes out whatever happened before it, so
// the firmware does not keep the transfer open.
KOR_STATUS multiPacket(KORAPI_CONTEXT* ctx, _FIB* fib, uint32_t* p1, uint32_t* p2, uint32_t* p3,
                       uint32_t requestLength, void* answer, uint32_t answerLength) {
  const uint32_t total = korGetU32(fib->data, kEcmP2);
  const uint32_t firstP3 = korGetU32(fib->data, kEcmP3);
  const uint32_t transfer = korGetU32(fib->data, kEcmP4);
  KOR_STATUS result = KOR_STATUS_SUCCESS;
  if (total > answerLength || (total != 0 && answer == nullptr)) {
    UtilPrintDebugFormatted(kCountTrace, static_cast<int>(total), static_cast<int>(answerLength));
    result = KOR_STS_ENCL_FAILED;
  } else {
    unsigned char* target = static_cast<unsigned char*>(answer);
    const uint32_t packets = (total + kEnclPacketData - 1) / kEnclPacketData;
    for (uint32_t i = 0; i < packets; ++i) {
      result = followUp(ctx, fib, CT_CODE_CONTINUE_DATA, transfer, i);
      if (result != KOR_STATUS_SUCCESS) break;
      const uint32_t offset = i * kEnclPacketData;
      std::memcpy(target + offset, fib->data + kEcmData, std::min(kEnclPacketData, total - offset));
    }
  }
  const KOR_STATUS stopped = followUp(ctx, fib, CT_CODE_STOP_DATA, transfer, 0);
  if (result != KOR_STATUS_SUCCESS) return result;
  if (stopped != KOR_STATUS_SUCCESS) return stopped;
  if (korGetU32(fib->data, kEcmP1) == kEnclMultiPacketDone) {
    if (p1 != nullptr) *p1 = firstP3;
    return KOR_STATUS_SUCCESS;
  }
  return singleAnswer(*fib, p1, p2, p3, requestLength, answer, answerLength);
}

KOR_STATUS exchange(KORAPI_CONTEXT* ctx, uint32_t commandWord, uint32_t* p1, uint32_t* p2, uint32_t* p3,
                    const void* request, uint32_t requestLength, void* answer, uint32_t answerLength) {
  // Checked before anything is copied: a longer request would run past the FIB.
  if (requestLength > kEnclPacketData || (requestLength != 0 && request == nullptr)) {
    UtilPrintDebugFormatted(kCountTrace, static_cast<int>(requestLength), static_cast<int>(answerLength));
    return KOR_STS_ENCL_FAILED;
  }
  _FIB fib;
  korInitFib(&fib, KOR_FIB_CONTAINER_COMMAND, kEnclFibSize);
  korPutU32(fib.data, kEcmStatus, kEnclFibClass);
  korPutU32(fib.data, kEcmWord, commandWord);
  korPutU32(fib.data, kEcmP1, p1 != nullptr ? *p1 : 0);
  korPutU32(fib.data, kEcmP2, p2 != nullptr ? *p2 : 0);
  korPutU32(fib.data, kEcmP3, p3 != nullptr ? *p3 : 0);
  korPutU32(fib.data, kEcmLength, answerLength);
  if (requestLength != 0) std::memcpy(fib.data + kEcmData, request, requestLength);

  const KOR_STATUS sent = KorInternalSendReceiveFib(ctx, &fib, 0);
  if (sent != KOR_STATUS_SUCCESS) return sent;
  ECM_CheckError(korGetU32(fib.data, kEcmStatus), 1);
  if (korGetU32(fib.data, kEcmWord) != commandWord) {
    UtilPrintDebugFormatted("%s", kWrongAnswer);
    return KOR_STS_ENCL_FAILED;
  }
  if (korGetU32(fib.data, kEcmP1) == kEnclMultiPacketStart)
    return multiPacket(ctx, &fib, p1, p2, p3, requestLength, answer, answerLength);
  return singleAnswer(fib, p1, p2, p3, requestLength, answer, answerLength);
}

KOR_ENCLOSURE_MGT_REQUEST requestOf(uint32_t command, uint32_t sub, uint32_t p1, uint32_t p2 = 0) {
  KOR_ENCLOSURE_MGT_REQUEST r;
  std::memset(&r, 0, sizeof r);
  r.command = command;
  r.subCommand = sub;
  r.param1 = p1;
  r.param2 = p2;
  return r;
}

// The configuration block of enclosure `index` on this adapter; a failure is thrown.
KOR_ENCLOSURE_MGT_REQUEST configBlock(KORAPI_CONTEXT* ctx, uint32_t index) {
  KOR_ENCLOSURE_MGT_REQUEST r = requestOf(kEnclCmdEnclosure, kEnclSubConfig, index);
  const KOR_STATUS read = KorEnclosureMgt(ctx->handle, &r);
  if (read != KOR_STATUS_SUCCESS) throw read;
  return r;
}

uint32_t adapterEntries(const KORAPI_CONTEXT* ctx) {
  return std::min<uint32_t>(ctx->adapterCount, sizeof ctx->adapterTable / sizeof ctx->adapterTable[0]);
}

// The request sent on another adapter of the pair, with that adapter's index of the enclosure.
KOR_STATUS onPartner(KORAPI_CONTEXT* ctx, KOR_HANDLE other, const KOR_ENCLOSURE_MGT_REQUEST& request, uint32_t index) {
  KOR_ENCLOSURE_MGT_REQUEST copy = request;
  copy.param1 = index;
  KorPartnerCall call(ctx);
  return KorEnclosureMgt(other, &copy);
}

KOR_STATUS enclosureRequest(KORAPI_CONTEXT* ctx, KOR_ENCLOSURE_MGT_REQUEST* request) {
  if (request == nullptr) return KOR_STS_MISSING_ARGUMENT;
  const uint32_t command = request->command;
  const uint32_t sub = request->subCommand;
  if (command > kEnclMaxCommand) {
    UtilPrintDebugFormatted("Error: invalid enclosure management command: %d\n", static_cast<int>(command));
    return KOR_STS_ENCL_BAD_COMMAND;
  }
  if (sub > kEnclMaxSubCommand) {
    UtilPrintDebugFormatted("Error: invalid enclosure management sub-command: %d\n", static_cast<int>(sub));
    return KOR_STS_ENCL_BAD_SUBCOMMAND;
  }
  const uint32_t word = command << 16 | sub;

  // Where the answer goes, or where the request's data comes from.
  const uint32_t kind = sub & kEnclKindMask;
  void* answer = nullptr;
  uint32_t answerLength = 0;
  const void* data = nullptr;
  uint32_t dataLength = 0;
  void* buffer = nullptr;
  // The buffer's address is stored in the data area unaligned, as wide as a pointer is here.
  std::memcpy(&buffer, request->data, sizeof buffer);
  switch (kind) {
    case kEnclKindWord:
      answer = request->data;
      answerLength = 4;
      break;
    case kEnclKindConfig:
      answer = request->data;
      answerLength = kEnclConfigSize;
      break;
    case kEnclKindStatus:
      answer = request->data;
      answerLength = kEnclStatusSize;
      break;
    case kEnclKindReadBuffer:
      if (buffer == nullptr && request->bufferLength != 0) return KOR_STS_MISSING_ARGUMENT;
      answer = buffer;
      answerLength = request->bufferLength;
      break;
    case kEnclKindWriteBuffer:
      if (buffer == nullptr && request->bufferLength != 0) return KOR_STS_MISSING_ARGUMENT;
      data = buffer;
      dataLength = request->bufferLength;
      break;
    default:
      break;
  }
  switch (kind) {
    case kEnclKindWord:
    case kEnclKindConfig:
    case kEnclKindStatus:
    case kEnclKindReadBuffer:
    case kEnclKindWriteBuffer:
      request->dataKind = kind;
      break;
    default:
      break;
  }

  // A slot request goes to the adapter that owns the slot's device; the caller's record gets
  // no answer then.
  if (command == kEnclCmdSlot && sub == kEnclSubOwnerSlot && !KorPartnerCall::inside()) {
    const KOR_HANDLE owner = ECM_GetOwnerAdapterHandle(ctx, request->param1, request->param2);
    if (owner != ctx->handle) {
      const int there = ECM_FindEnclId(ctx, owner, request->param1);
      if (there < 0) return KOR_STS_ENCL_BAD_SUBCOMMAND;
      return onPartner(ctx, owner, *request, static_cast<uint32_t>(there));
    }
  }

  if ((sub & 0x40E0) == 0 && command != kEnclCmdCount && !korOpenedForWriting(ctx))
    return KOR_STS_NOT_OPENED_READ_WRITE;

  // The answered parameters stay out of the caller's record.
  uint32_t p1 = request->param1, p2 = request->param2, p3 = request->param3;
  ECM_SendReceiveFIB(ctx->handle, word, &p1, &p2, &p3, data, dataLength, answer, answerLength, 1);
  if (kind == kEnclKindConfig) korPutU32(request->data, kEnclConfigAdapter, korOwnAdapterId(ctx));

  // Two settings hold for the enclosure on every adapter that sees it.
  const bool repeated =
      (command == kEnclCmdSetting && sub == kEnclSubSetting) || (command == kEnclCmdEnclosure && sub == kEnclSubRepeated);
  if (repeated && !KorPartnerCall::inside()) {
    for (uint32_t k = 1; k < adapterEntries(ctx); ++k) {
      const KOR_HANDLE other = ctx->adapterTable[k].handle;
      if (other == 0 || other == ctx->handle) continue;
      const int there = ECM_FindEnclId(ctx, other, request->param1);
      if (there < 0) continue;
      const KOR_STATUS status = onPartner(ctx, other, *request, static_cast<uint32_t>(there));
      if (status != KOR_STATUS_SUCCESS) return status;
    }
  }
  return KOR_STATUS_SUCCESS;
}

}  // namespace

KOR_STATUS ECM_CheckError(uint32_t firmwareStatus, int throwIt) {
  KOR_STATUS mapped;
  switch (firmwareStatus) {
    case 0:
      return static_cast<KOR_STATUS>(0);
    case 16:
      mapped = static_cast<KOR_STATUS>(262);
      break;
    case 17:
      mapped = static_cast<KOR_STATUS>(263);
      break;
    case 18:
      mapped = static_cast<KOR_STATUS>(264);
      break;
    case 19:
      mapped = static_cast<KOR_STATUS>(265);
      break;
    case 20:
      mapped = static_cast<KOR_STATUS>(266);
      break;
    case 22:
      mapped = static_cast<KOR_STATUS>(369);
      break;
    case 23:
      mapped = static_cast<KOR_STATUS>(515);
      break;
    default:
      mapped = KOR_STS_ENCL_FAILED;
      break;
  }
  if (throwIt != 0) throw mapped;
  return mapped;
}

KOR_STATUS ECM_SendReceiveFIB(KOR_HANDLE handle, uint32_t commandWord, uint32_t* param1, uint32_t* param2,
                              uint32_t* param3, const void* request, uint32_t requestLength, void* answer,
                              uint32_t answerLength, int throwIt) {
  const KOR_STATUS status = korApiFrame(handle, KOR_FRAME_READ_ONLY_PAUSE_OK, nullptr, [&](KORAPI_CONTEXT* ctx) {
    return exchange(ctx, commandWord, param1, param2, param3, request, requestLength, answer, answerLength);
  });
  if (throwIt != 0 && status != KOR_STATUS_SUCCESS) throw status;
  return status;
}

int ECM_FindEnclId(KORAPI_CONTEXT* ctx, KOR_HANDLE other, uint32_t index) {
  const KOR_ENCLOSURE_MGT_REQUEST own = configBlock(ctx, index);
  const uint32_t address = korGetU32(own.data, kEnclConfigAddress);
  const signed char bus = KorMapToPartnerBus(ctx->handle, static_cast<uint8_t>(address & 0xFF));
  if (bus == -1) return -1;
  const uint32_t key = (address & 0xFFFF00u) | static_cast<uint8_t>(bus);

  KorPartnerCall call(ctx);
  KOR_ENCLOSURE_MGT_REQUEST count = requestOf(kEnclCmdCount, 0, 0);
  // An adapter that cannot say how many it has holds none that can be found.
  if (KorEnclosureMgt(other, &count) != KOR_STATUS_SUCCESS) return -1;
  const uint32_t n = std::min(korGetU32(count.data, 0), kEnclMaxEnclosures);
  for (uint32_t i = 0; i < n; ++i) {
    KOR_ENCLOSURE_MGT_REQUEST block = requestOf(kEnclCmdEnclosure, kEnclSubConfig, i);
    const KOR_STATUS read = KorEnclosureMgt(other, &block);
    if (read != KOR_STATUS_SUCCESS) throw read;
    if ((korGetU32(block.data, kEnclConfigAddress) & 0xFFFFFFu) == key) return static_cast<int>(i);
  }
  return -1;
}

KOR_HANDLE ECM_GetOwnerAdapterHandle(KORAPI_CONTEXT* ctx, uint32_t index, uint32_t slot) {
  const KOR_HANDLE own = ctx->handle;
  const KOR_ENCLOSURE_MGT_REQUEST config = configBlock(ctx, index);
  const uint32_t address = korGetU32(config.data, kEnclConfigAddress);
  if (KorMapToPartnerBus(own, static_cast<uint8_t>(address & 0xFF)) == -1) return own;
  // A slot past the table names no device of the table.
  if (slot >= kEnclSlotTableEntries) return own;
  KOR_ENCLOSURE_MGT_REQUEST table = requestOf(kEnclCmdSlot, kEnclSubSlotTable, index, slot);
  if (KorEnclosureMgt(own, &table) != KOR_STATUS_SUCCESS) return own;

  const uint8_t* entry = table.data + kEnclSlotTable + kEnclSlotEntry * slot;
  KOR_STORAGE_DEVICE device;
  std::memset(&device, 0, sizeof device);
  device.bus = entry[0];
  device.target = entry[1];
  device.lun = entry[2];
  device.adapterId = korGetU32(config.data, kEnclConfigAdapter);
  const int id = SCSI_GetInternalID(ctx, &device);
  if (id < 0) return own;
  KOR_DISK_SET_INFO info;
  std::memset(&info, 0, sizeof info);
  uint32_t shared = 0;
  if (KorGetDriveInfo(own, static_cast<uint32_t>(id), &info, &shared) != KOR_STATUS_SUCCESS) return own;
  const uint64_t owner = korGetU64(info.bytes, 64);
  if (owner == 0) return own;
  for (uint32_t k = 0; k < adapterEntries(ctx); ++k) {
    const KOR_HANDLE candidate = ctx->adapterTable[k].handle;
    if (candidate != 0 && KorGetOwnerId(candidate) == owner) return candidate;
  }
  return own;
}

extern "C" {

KOR_STATUS KorEnclosureMgt(KOR_HANDLE handle, KOR_ENCLOSURE_MGT_REQUEST* request) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY_PAUSE_OK, "KorEnclosureMgt",
                     [&](KORAPI_CONTEXT* ctx) { return enclosureRequest(ctx, request); });
}

}  // extern "C"
