/*
 * Sends container commands to the adapter's firmware and turns the replies into return values or
 * thrown statuses. A wrapper passes a command code, up to three parameters and optional data
 * through ctCall or CT_SendReceiveFIB to ctSendReceive, which builds the packet, sends it and
 * moves to ctMultiPacket when the controller announces a longer reply. Failure shows at two
 * levels: a transport error or a refusal becomes a KOR_STATUS, while a command's own outcome
 * arrives in param1 and is judged by the wrapper, often with ctExpect. Several commands that
 * change containers call CT_InvalidateCache once that outcome is accepted. CT_GetNameSrvObj and
 * CT_DoBreak build their own FIBs and bypass this path.
 */
#include "apps/korapi/fa_container.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "apps/korapi/fa_aif.h"
#include "apps/korapi/fa_transport.h"
#include "apps/korapi/faos.h"

namespace {

// Offsets in the FIB payload (the FIB's data area starts after its 32-byte header).
enum : size_t {
  kCtClass = 0,  // request: command class; reply: status
  kCtCode = 4,
  kCtP1 = 8,
  // In a reply that starts a multi-packet transfer, P2 holds the total byte count, P3 the value
  // that becomes param1 at the end, and P4 the handle that the follow-up packets must repeat.
  kCtP2 = 12,
  kCtP3 = 16,
  kCtP4 = 20,
  // Carries the packet index of a CONTINUE_DATA request, counted from 0.
  kCtP5 = 24,
  // The reply length the caller has room for, not the length of the data sent along.
  kCtCount = 28,
  kCtData = 32,
};
// The copies in handBack, ctSendReceive and ctMultiPacket are bounded by kCtPacketData alone, so
// they stay inside the payload only while this equation holds.
static_assert(kCtData + kCtPacketData == kCtPayloadSize, "one packet fills the payload");
static_assert(kCtPayloadSize <= kFibPayloadSize, "the payload fits the FIB");

constexpr uint32_t kCtCommandClass = 2;
// Both values are looked for in a reply's param1: 201 diverts the first reply to ctMultiPacket,
// and 198 in the STOP_DATA reply marks the transfer as complete.
constexpr uint32_t kCtMultiPacketStart = 201;
constexpr uint32_t kCtMultiPacketDone = 198;

// Lets the mapping tables below hold statuses as plain numbers.
KOR_STATUS status(uint32_t value) { return static_cast<KOR_STATUS>(value); }

// The header is written again before every send: the driver path rewrites it in place.
void ctHeader(_FIB* fib, uint16_t size) {
  fib->Header.XferState = kFibSenderState;
  fib->Header.Command = KOR_FIB_CONTAINER_COMMAND;
  fib->Header.StructType = 1;
  fib->Header.Size = size;
}

// The status word is tested before the echoed command code, so a refusal is reported as such even
// if the echo differs. A refusal here is the packet being turned down; a command that ran and
// failed still passes, with its outcome in param1.
KOR_STATUS ctCheckReply(const _FIB& fib, uint32_t code, const char* wrongResponse) {
  if (korGetU32(fib.data, kCtClass) != 0) return KOR_STS_CT_REFUSED;
  if (korGetU32(fib.data, kCtCode) != code) {
    UtilPrintDebugFormatted("%s", wrongResponse);
    return KOR_STS_CT_WRONG_RESPONSE;
  }
  return KOR_STATUS_SUCCESS;
}

// Copies the reply's parameters and data to the caller, skipping whatever pointer is null. It is
// reached only after the reply was checked, so a refused command leaves the caller's parameters as
// they were.
void handBack(const _FIB& fib, unsigned* param1, unsigned* param2, unsigned* param3, void* out,
              unsigned outLen) {
  if (param1 != nullptr) *param1 = korGetU32(fib.data, kCtP1);
  if (param2 != nullptr) *param2 = korGetU32(fib.data, kCtP2);
  if (param3 != nullptr) *param3 = korGetU32(fib.data, kCtP3);
  // Never more than one packet's data area, whatever the caller's length.
  if (out != nullptr && outLen != 0) std::memcpy(out, fib.data + kCtData, std::min(outLen, kCtPacketData));
}

// One CONTINUE_DATA or STOP_DATA packet; transport failures are thrown.
KOR_STATUS ctFollowUp(KORAPI_CONTEXT* ctx, _FIB* fib, uint32_t code, uint32_t handle, uint32_t index,
                      const char* wrongResponse) {
  ctHeader(fib, kCtPayloadSize);
  korPutU32(fib->data, kCtClass, kCtCommandClass);
  korPutU32(fib->data, kCtCode, code);
  korPutU32(fib->data, kCtP4, handle);
  // The index matters to CONTINUE_DATA alone; the 0 that callers pass with STOP_DATA is not sent.
  if (code == CT_CODE_CONTINUE_DATA) korPutU32(fib->data, kCtP5, index);
  const KOR_STATUS sent = KorInternalSendReceiveFib(ctx, fib, 1);
  if (sent != KOR_STATUS_SUCCESS) return sent;
  return ctCheckReply(*fib, code, wrongResponse);
}

// Collects a long reply: the first reply gives size and handle, CONTINUE_DATA fetches one packet
// at a time, and STOP_DATA closes the transfer. The same FIB serves all of these exchanges.
KOR_STATUS ctMultiPacket(KORAPI_CONTEXT* ctx, _FIB* fib, unsigned* param1, unsigned* param2, unsigned* param3,
                         void* out, unsigned outLen) {
  // These three words must be saved first, because the follow-ups overwrite the FIB that holds
  // them.
  const uint32_t total = korGetU32(fib->data, kCtP2);
  const uint32_t firstParam3 = korGetU32(fib->data, kCtP3);
  const uint32_t handle = korGetU32(fib->data, kCtP4);
  // The controller announces the size: more than the caller's buffer (or than any reply can
  // be) is refused, and the transfer is closed so the firmware does not keep it open.
  if (total > kCtMaxMultiPacketTotal || total > outLen || (out == nullptr && total != 0)) {
    UtilPrintDebugFormatted("Error: count larger then packet size fcount:%u tcount:%u\n", total, outLen);
    // The result of this STOP_DATA is dropped on purpose, as the size error is what the caller
    // must see. A transport failure while sending it is still thrown and then replaces that error.
    ctFollowUp(ctx, fib, CT_CODE_STOP_DATA, handle, 0, "Received wrong response, aborting command\n");
    return KOR_STS_CT_COUNT_TOO_LARGE;
  }
  // Rounds up to whole packets: a total of kCtPacketData + 1 needs two, and a total of 0 needs
  // none, so the loop is skipped and only STOP_DATA goes out.
  const uint64_t packets = (static_cast<uint64_t>(total) + kCtPacketData - 1) / kCtPacketData;
  uint64_t remaining = total;
  unsigned char* target = static_cast<unsigned char*>(out);
  for (uint64_t i = 0; i < packets; ++i) {
    const KOR_STATUS got = ctFollowUp(ctx, fib, CT_CODE_CONTINUE_DATA, handle, static_cast<uint32_t>(i),
                                      "Received wrong response2, aborting command\n");
    // A refused or mismatched packet ends the transfer at once, with the earlier pieces already in
    // the caller's buffer. The buffer is therefore valid only when success is returned.
    if (got != KOR_STATUS_SUCCESS) return got;
    // The last packet may be partly used. Copying just what remains keeps the write within total,
    // which was checked against outLen above.
    const uint64_t piece = std::min<uint64_t>(remaining, kCtPacketData);
    std::memcpy(target + i * kCtPacketData, fib->data + kCtData, static_cast<size_t>(piece));
    remaining -= piece;
  }
  const KOR_STATUS stopped =
      ctFollowUp(ctx, fib, CT_CODE_STOP_DATA, handle, 0, "Received wrong response, aborting command\n");
  if (stopped != KOR_STATUS_SUCCESS) return stopped;
  if (korGetU32(fib->data, kCtP1) == kCtMultiPacketDone) {
    // Here param2 and param3 keep the values the caller sent, since only param1 is taken from the
    // first reply.
    if (param1 != nullptr) *param1 = firstParam3;
    return KOR_STATUS_SUCCESS;
  }
  handBack(*fib, param1, param2, param3, out, outLen);
  return KOR_STATUS_SUCCESS;
}

// Performs one whole command and reports failures as a return value, except that the follow-up
// packets of a long reply may throw. The parameters are both input and output: their values go
// into the request, and the reply's values replace them on success.
KOR_STATUS ctSendReceive(KORAPI_CONTEXT* ctx, unsigned command, unsigned* param1, unsigned* param2,
                         unsigned* param3, const void* in, unsigned inLen, void* out, unsigned outLen) {
  const bool sendsData = in != nullptr && inLen != 0;
  // Checked before anything is copied: a longer request would run past the FIB.
  if (sendsData && inLen > kCtPacketData) {
    UtilPrintDebugFormatted("Error: count larger then packet size fcount:%u tcount:%u\n", inLen, outLen);
    return KOR_STS_CT_COUNT_TOO_LARGE;
  }
  _FIB fib;
  korInitFib(&fib, KOR_FIB_CONTAINER_COMMAND, kCtPayloadSize);
  korPutU32(fib.data, kCtClass, kCtCommandClass);
  korPutU32(fib.data, kCtCode, command);
  // A null parameter is sent as 0 and gets nothing back.
  korPutU32(fib.data, kCtP1, param1 != nullptr ? *param1 : 0);
  korPutU32(fib.data, kCtP2, param2 != nullptr ? *param2 : 0);
  korPutU32(fib.data, kCtP3, param3 != nullptr ? *param3 : 0);
  korPutU32(fib.data, kCtCount, outLen);
  if (sendsData) std::memcpy(fib.data + kCtData, in, inLen);

  const KOR_STATUS sent = KorInternalSendReceiveFib(ctx, &fib, 0);
  if (sent != KOR_STATUS_SUCCESS) return sent;
  const KOR_STATUS checked = ctCheckReply(fib, command, "Received wrong response, aborting command\n");
  if (checked != KOR_STATUS_SUCCESS) return checked;
  // Must come before the length check below, because a buffer longer than one packet is legitimate
  // when the controller answers with a multi-packet start.
  if (korGetU32(fib.data, kCtP1) == kCtMultiPacketStart)
    return ctMultiPacket(ctx, &fib, param1, param2, param3, out, outLen);
  // The reply fitted one packet although the caller asked for more, so the buffer could not be
  // filled. This is known only after the command has run: the error does not mean that the
  // firmware did nothing.
  if (outLen > kCtPacketData || inLen > kCtPacketData) {
    UtilPrintDebugFormatted("Error: count larger then packet size fcount:%u tcount:%u\n", inLen, outLen);
    return KOR_STS_CT_COUNT_TOO_LARGE;
  }
  handBack(fib, param1, param2, param3, out, outLen);
  return KOR_STATUS_SUCCESS;
}

// ---- The wrappers' common pattern

struct CtMap {
  uint32_t ct;
  uint32_t status;
};

// Sends throwing on transport failures and refusals; answers reply param1.
uint32_t ctCall(KORAPI_CONTEXT* ctx, unsigned code, uint32_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0,
                const void* in = nullptr, unsigned inLen = 0, void* out = nullptr, unsigned outLen = 0,
                unsigned* r2 = nullptr, unsigned* r3 = nullptr) {
  // Local copies take the reply, so the caller's r2 and r3 are written only when the command went
  // through. If CT_SendReceiveFIB throws, they keep their old contents.
  unsigned a = p1, b = p2, c = p3;
  CT_SendReceiveFIB(ctx, code, &a, &b, &c, in, inLen, out, outLen, 1);
  if (r2 != nullptr) *r2 = b;
  if (r3 != nullptr) *r3 = c;
  return a;
}

// The CT status must be `success`; else the first matching map entry, or `otherwise`, is thrown.
void ctExpect(uint32_t ct, uint32_t success, std::initializer_list<CtMap> map, uint32_t otherwise) {
  if (ct == success) return;
  for (const CtMap& m : map)
    if (m.ct == ct) throw status(m.status);
  throw status(otherwise);
}

// Same rule as ctExpect for commands with more than one good outcome. The successes are searched
// first, so a value listed in both places counts as success.
void ctExpectAny(uint32_t ct, std::initializer_list<uint32_t> successes, std::initializer_list<CtMap> map,
                 uint32_t otherwise) {
  for (uint32_t s : successes)
    if (ct == s) return;
  for (const CtMap& m : map)
    if (m.ct == ct) throw status(m.status);
  throw status(otherwise);
}

constexpr uint32_t kCtSharedSuccess = 218;
constexpr uint32_t kMbrValid = 132;
constexpr uint32_t kMbrSignature = 137558;
constexpr uint32_t kFakeSimSignature = 0x12346789;

}  // namespace

// With throwFlag 0 a failure normally comes back as the return value, but the follow-up packets of
// a long reply still throw on transport errors. Callers that must not let an exception out
// therefore need both a status test and a catch.
KOR_STATUS CT_SendReceiveFIB(KORAPI_CONTEXT* ctx, unsigned command, unsigned* param1, unsigned* param2,
                             unsigned* param3, const void* in, unsigned inLen, void* out, unsigned outLen,
                             int throwFlag) {
  const KOR_STATUS result = ctSendReceive(ctx, command, param1, param2, param3, in, inLen, out, outLen);
  if (throwFlag != 0 && result != KOR_STATUS_SUCCESS) throw result;
  return result;
}

// Asks for the mount object of one container and answers 1 with `obj` filled, or 0 when the reply
// is bad, of another type or empty. A null `obj` turns the call into a plain existence test.
// Transport failures are thrown, not answered with 0.
int CT_GetNameSrvObj(KORAPI_CONTEXT* ctx, unsigned container, _MNTOBJ* obj) {
  constexpr uint32_t kMountObjects = 3;
  _FIB fib;
  // The request is three words, 12 bytes: the command class 1, the object type and the container
  // number.
  korInitFib(&fib, KOR_FIB_CONTAINER_COMMAND, 12);
  korPutU32(fib.data, 0, 1);
  korPutU32(fib.data, 4, kMountObjects);
  korPutU32(fib.data, 8, container);
  KorInternalSendReceiveFib(ctx, &fib, 1);
  if (korGetU32(fib.data, 0) != 0) {
    UtilPrintDebugFormatted("CT_GetNameSrvObj: Bad status in response packet\n");
    return 0;
  }
  const uint32_t type = korGetU32(fib.data, 4);
  if (type != kMountObjects) {
    UtilPrintDebugFormatted("CT_GetNameSrvObj: Requested type = %d, Received type = %d\n", kMountObjects, type);
    return 0;
  }
  if (korGetU32(fib.data, 8) == 0) {
    UtilPrintDebugFormatted("CT_GetNameSrvObj: No objects of type %d returned from adapter\n", kMountObjects);
    return 0;
  }
  // The object follows the three reply words just checked: status, type and count.
  if (obj != nullptr) std::memcpy(obj, fib.data + 12, sizeof *obj);
  return 1;
}

// Translates the outcomes shared by newer commands without throwing, which leaves that choice to
// the caller. An unknown value becomes KOR_STS_CT_REFUSED, so it cannot pass for success.
KOR_STATUS CT_MapSharedStatus(unsigned ct) {
  switch (ct) {
    case kCtSharedSuccess:
      return KOR_STATUS_SUCCESS;
    case 219:
      return KOR_STS_NO_SUCH_DEVICE;
    case 226:
      return KOR_STS_NOT_SUPPORTED_BY_ADAPTER;
    case 350:
    case 351:
      return KOR_STS_INVALID_PARAMETER;
    default:
      return KOR_STS_CT_REFUSED;
  }
}

// ---- Wrappers ---------------------------------------------------------------------------------

unsigned CT_GetSliceCount(KORAPI_CONTEXT* ctx) { return ctCall(ctx, 1); }
unsigned CT_GetPartitionTableSize(KORAPI_CONTEXT* ctx) { return ctCall(ctx, 2); }

// Both pointers are in and out: their current values are sent as param2 and param3 and then
// replaced by the reply's. A null pointer sends 0.
unsigned CT_GetContainerCount(KORAPI_CONTEXT* ctx, unsigned* a, unsigned* b) {
  unsigned r2 = 0, r3 = 0;
  const uint32_t count = ctCall(ctx, 4, 0, a != nullptr ? *a : 0, b != nullptr ? *b : 0, nullptr, 0, nullptr, 0,
                                &r2, &r3);
  if (a != nullptr) *a = r2;
  if (b != nullptr) *b = r3;
  return count;
}

// The value travels in param3, with param2 left at 0. The outcome in param1 is not examined, so
// success here means only that the command was delivered and not refused.
KOR_STATUS CT_WriteMBR(KORAPI_CONTEXT* ctx, unsigned slice, unsigned value) {
  ctCall(ctx, 6, slice, 0, value);
  return KOR_STATUS_SUCCESS;
}

// The outcome is returned unjudged and the cache is dropped whatever it says, so the caller has to
// interpret the number.
unsigned CT_ConfigContainer(KORAPI_CONTEXT* ctx, unsigned c) {
  const uint32_t ct = ctCall(ctx, 10, c);
  CT_InvalidateCache(ctx);
  return ct;
}

unsigned CT_GetConfigAge(KORAPI_CONTEXT* ctx) { return ctCall(ctx, 11); }

unsigned CT_GetGenerationId(KORAPI_CONTEXT* ctx, tag_KOR_GENERATION* generation) {
  const uint32_t age = CT_GetConfigAge(ctx);
  if (generation != nullptr) generation->age = age;
  return age;
}

// Asks the adapter for its present age on each call with a generation. A null generation answers 0
// without sending anything.
int CT_IsGenerationCurrent(KORAPI_CONTEXT* ctx, const tag_KOR_GENERATION* generation) {
  return generation != nullptr && CT_GetConfigAge(ctx) == generation->age ? 1 : 0;
}

// Compares two saved ages without contacting the adapter. Two null pointers do not count as equal.
int CT_IsGenerationEqual(const tag_KOR_GENERATION* a, const tag_KOR_GENERATION* b) {
  return a != nullptr && b != nullptr && a->age == b->age ? 1 : 0;
}

KOR_STATUS CT_SetConfigAge(KORAPI_CONTEXT* ctx, unsigned age) {
  ctCall(ctx, 12, age);
  return KOR_STATUS_SUCCESS;
}

KOR_STATUS CT_GetSerialNumber(KORAPI_CONTEXT* ctx, SerialNumberT* serial) {
  ctCall(ctx, 13, 0, 0, 0, nullptr, 0, serial, sizeof *serial);
  return KOR_STATUS_SUCCESS;
}

KOR_STATUS CT_PartitionEntryZero(KORAPI_CONTEXT* ctx, unsigned partition) {
  ctCall(ctx, 14, partition);
  return KOR_STATUS_SUCCESS;
}

int CT_ReadMBR(KORAPI_CONTEXT* ctx, unsigned slice, SliceMBR* mbr) {
  SliceMBR local;
  // The local record lets a caller pass null just to learn whether the record is valid.
  SliceMBR* target = mbr != nullptr ? mbr : &local;
  // Cleared before the send, so if the command throws the caller finds zeros and not leftovers of
  // an earlier read.
  std::memset(target, 0, sizeof *target);
  return ctCall(ctx, 15, slice, 0, 0, nullptr, 0, target, sizeof *target) == kMbrValid ? 1 : 0;
}

// Has three answers and must not be used as a plain truth value: 2 when the firmware does not
// report a valid record, 1 when the record starts with the expected signature, and 0 when it is
// valid but starts with something else.
int CT_MbrExists(KORAPI_CONTEXT* ctx, unsigned slice) {
  SliceMBR mbr;
  std::memset(&mbr, 0, sizeof mbr);
  if (ctCall(ctx, 15, slice, 0, 0, nullptr, 0, &mbr, sizeof mbr) != kMbrValid) return 2;
  return korGetU32(mbr.bytes, 0) == kMbrSignature ? 1 : 0;
}

// The flag is sent as 2 or 0 in param3, whatever nonzero value the caller uses.
unsigned CT_DestroyContainer(KORAPI_CONTEXT* ctx, unsigned c, unsigned v, int flag) {
  const uint32_t ct = ctCall(ctx, 17, c, v, flag != 0 ? 2 : 0);
  ctExpect(ct, 59, {{3, 42}}, 44);
  // Reached only when ctExpect did not throw, so a failed deletion leaves the cache in place. The
  // other wrappers that judge the outcome first keep the same order.
  CT_InvalidateCache(ctx);
  return ct;
}

// Answers 0xFFFFFFFF on failure in place of throwing. Both the returned and the thrown form of a
// KOR_STATUS are caught, as either can come out of CT_SendReceiveFIB.
unsigned CT_GetSliceSize(KORAPI_CONTEXT* ctx, unsigned slice) {
  unsigned p1 = slice;
  try {
    if (CT_SendReceiveFIB(ctx, 19, &p1, nullptr, nullptr, nullptr, 0, nullptr, 0, 0) != KOR_STATUS_SUCCESS)
      return 0xFFFFFFFFu;
  } catch (KOR_STATUS) {
    return 0xFFFFFFFFu;
  }
  return p1;
}

unsigned CT_MoveContainer(KORAPI_CONTEXT* ctx, unsigned c, unsigned to) {
  const uint32_t ct = ctCall(ctx, 21, c, to);
  ctExpect(ct, 64, {{3, 42}, {60, 11}, {62, 11}, {61, 41}, {63, 41}}, 43);
  CT_InvalidateCache(ctx);
  return ct;
}

unsigned CT_ReadLastDrive(KORAPI_CONTEXT* ctx) { return ctCall(ctx, 22); }

KOR_STATUS CT_WriteLastDrive(KORAPI_CONTEXT* ctx, unsigned v) {
  ctCall(ctx, 23, v);
  return KOR_STATUS_SUCCESS;
}

unsigned CT_UnMirror(KORAPI_CONTEXT* ctx, unsigned c) {
  const uint32_t ct = ctCall(ctx, 24, c);
  ctExpect(ct, 89, {{3, 42}}, 51);
  CT_InvalidateCache(ctx);
  return ct;
}

// The good outcome is 0 for this command, so a zero reply must not be taken for a missing one.
KOR_STATUS CT_SetMirrorDelay(KORAPI_CONTEXT* ctx, unsigned c, unsigned delay) {
  ctExpect(ctCall(ctx, 25, c, delay), 0, {{1, 41}}, 44);
  return KOR_STATUS_SUCCESS;
}

// The firmware's own status 37 is success here (not the transport's refusal).
unsigned CT_GenerateMirror(KORAPI_CONTEXT* ctx, unsigned c, unsigned partner) {
  const uint32_t ct = ctCall(ctx, 26, c, partner);
  ctExpect(ct, 37, {{3, 42}}, 47);
  CT_InvalidateCache(ctx);
  return ct;
}

// The containers are named inside the record, so the three parameters are sent as 0.
unsigned CT_GenerateMirror2(KORAPI_CONTEXT* ctx, const MirrorCommand* command) {
  const uint32_t ct = ctCall(ctx, 27, 0, 0, 0, command, command != nullptr ? sizeof *command : 0);
  ctExpect(ct, 37, {{3, 42}}, 47);
  CT_InvalidateCache(ctx);
  return ct;
}

namespace {
// Common body of the four split commands, which differ in the command code and in whether they
// pass a second value.
unsigned ctSplit(KORAPI_CONTEXT* ctx, unsigned code, unsigned c, unsigned v) {
  const uint32_t ct = ctCall(ctx, code, c, v, 0);
  ctExpect(ct, 134, {{3, 42}}, 54);
  CT_InvalidateCache(ctx);
  return ct;
}
}  // namespace

unsigned CT_Split(KORAPI_CONTEXT* ctx, unsigned c, unsigned v) { return ctSplit(ctx, 30, c, v); }
unsigned CT_SplitTwo(KORAPI_CONTEXT* ctx, unsigned c, unsigned v) { return ctSplit(ctx, 31, c, v); }
unsigned CT_SplitBroken(KORAPI_CONTEXT* ctx, unsigned c) { return ctSplit(ctx, 32, c, 0); }
unsigned CT_SplitBrokenTwo(KORAPI_CONTEXT* ctx, unsigned c) { return ctSplit(ctx, 33, c, 0); }

unsigned CT_ReConfig(KORAPI_CONTEXT* ctx, unsigned v) {
  const uint32_t ct = ctCall(ctx, 34, v);
  CT_InvalidateCache(ctx);
  return ct;
}

unsigned CT_AssignFailover(KORAPI_CONTEXT* ctx, unsigned c, unsigned slice) {
  const uint32_t ct = ctCall(ctx, 41, c, slice, 2);
  ctExpect(ct, 82, {}, 49);
  return ct;
}

unsigned CT_ClearFailover(KORAPI_CONTEXT* ctx, unsigned c, unsigned slice) {
  uint32_t ct = 0;
  try {
    ct = ctCall(ctx, 42, c, slice, 2);
  } catch (KOR_STATUS refused) {
    // Only a refusal leads to the fallback. Transport errors and other statuses go on to the
    // caller, because a second command would not help there.
    if (refused != KOR_STS_CT_REFUSED) throw;
    // Older firmware: clear the slice's failover role directly.
    ct = ctCall(ctx, 197, slice);
    ctExpect(ct, 1, {}, 49);
    return ct;
  }
  // Judged outside the try block: an outcome other than 82 is a real failure of the command and
  // must not start the fallback for older firmware.
  ctExpect(ct, 82, {}, 49);
  return ct;
}

unsigned CT_GetFailover(KORAPI_CONTEXT* ctx, unsigned c, FailoverSlices* slices) {
  const uint32_t ct = ctCall(ctx, 43, c, c == 99 ? 0 : 2, 0, nullptr, 0, slices,
                             slices != nullptr ? sizeof *slices : 0);
  ctExpect(ct, 86, {}, 50);
  return ct;
}

// Both 7 and 131 are good outcomes. The value is returned so that the caller can tell which of
// them occurred.
unsigned CT_VolumeAdd(KORAPI_CONTEXT* ctx, unsigned c, unsigned a, unsigned b) {
  const uint32_t ct = ctCall(ctx, 44, c, a, b);
  ctExpectAny(ct, {7, 131}, {{3, 42}}, 46);
  CT_InvalidateCache(ctx);
  return ct;
}

unsigned CT_VolumeAdd2(KORAPI_CONTEXT* ctx, unsigned c, unsigned a) {
  const uint32_t ct = ctCall(ctx, 45, c, a);
  ctExpectAny(ct, {7, 131}, {{3, 42}, {2, 80}}, 46);
  CT_InvalidateCache(ctx);
  return ct;
}

unsigned CT_MirrorStatus(KORAPI_CONTEXT* ctx, unsigned c, MirrorStatus* st) {
  const uint32_t ct = ctCall(ctx, 46, c, 0, 0, nullptr, 0, st, st != nullptr ? sizeof *st : 0);
  ctExpect(ct, 66, {}, 48);
  return ct;
}

KOR_STATUS CT_Copy(KORAPI_CONTEXT* ctx, unsigned c, unsigned to) {
  ctExpect(ctCall(ctx, 48, c, to), 24, {{16, 101}, {17, 101}}, 102);
  return KOR_STATUS_SUCCESS;
}

unsigned CT_UnlockContainer(KORAPI_CONTEXT* ctx, unsigned c) {
  const uint32_t ct = ctCall(ctx, 49, c);
  ctExpect(ct, 13, {}, 57);
  return ct;
}

unsigned CT_LockContainer(KORAPI_CONTEXT* ctx, unsigned c) {
  const uint32_t ct = ctCall(ctx, 50, c);
  ctExpect(ct, 11, {}, 56);
  return ct;
}

unsigned CT_MakeReadOnly(KORAPI_CONTEXT* ctx, unsigned c) {
  const uint32_t ct = ctCall(ctx, 51, c);
  ctExpect(ct, 141, {}, 104);
  return ct;
}

unsigned CT_MakeReadWrite(KORAPI_CONTEXT* ctx, unsigned c) {
  const uint32_t ct = ctCall(ctx, 52, c);
  ctExpect(ct, 141, {}, 105);
  return ct;
}

unsigned CT_AbortMirror(KORAPI_CONTEXT* ctx, unsigned c) {
  const uint32_t ct = ctCall(ctx, 54, c);
  ctExpectAny(ct, {0, 1}, {}, 55);
  return ct;
}

KOR_STATUS CT_Set(KORAPI_CONTEXT* ctx, unsigned key, unsigned v) {
  ctCall(ctx, 55, key, v);
  return KOR_STATUS_SUCCESS;
}

// The value is in and out: what it holds is sent as param2, and the reply's param2 replaces it.
// The outcome in param1 is not passed on.
KOR_STATUS CT_Get(KORAPI_CONTEXT* ctx, unsigned key, unsigned* v) {
  unsigned r2 = 0;
  ctCall(ctx, 56, key, v != nullptr ? *v : 0, 0, nullptr, 0, nullptr, 0, &r2);
  if (v != nullptr) *v = r2;
  return KOR_STATUS_SUCCESS;
}

namespace {
// Separates two failures for the log readers below: outcome 151 throws 168, and anything else but
// 150 throws 169.
KOR_STATUS ctNvLog(uint32_t ct) {
  ctExpect(ct, 150, {{151, 168}}, 169);
  return KOR_STATUS_SUCCESS;
}
}  // namespace

// `entry` must have room for 101 bytes. The legacy variant uses the same command with a 61-byte
// entry, so the two are not interchangeable for a given buffer.
KOR_STATUS CT_GetNvLogEntry(KORAPI_CONTEXT* ctx, unsigned a, unsigned b, void* entry) {
  return ctNvLog(ctCall(ctx, 57, a, b, 0, nullptr, 0, entry, entry != nullptr ? 101 : 0));
}

KOR_STATUS CT_GetLegacyNvLogEntry(KORAPI_CONTEXT* ctx, unsigned a, unsigned b, void* entry) {
  return ctNvLog(ctCall(ctx, 57, a, b, 0, nullptr, 0, entry, entry != nullptr ? 61 : 0));
}

// Differs from the older readers in that 151 is sent as param1 and the two positions are both sent
// and returned, so a caller can feed the results into the next call.
KOR_STATUS CT_NewGetNvLogEntry(KORAPI_CONTEXT* ctx, unsigned* a, unsigned* b, void* entry, unsigned length) {
  unsigned p1 = 151, p2 = a != nullptr ? *a : 0, p3 = b != nullptr ? *b : 0;
  CT_SendReceiveFIB(ctx, 57, &p1, &p2, &p3, nullptr, 0, entry, entry != nullptr ? length : 0, 1);
  // Written before the outcome is judged, so the caller receives the returned positions even when
  // ctNvLog throws, for example at 151.
  if (a != nullptr) *a = p2;
  if (b != nullptr) *b = p3;
  return ctNvLog(p1);
}

// The delay comes back in param2 and is stored whatever the outcome is; the caller must check the
// returned number before using it.
unsigned CT_GetContainerDelay(KORAPI_CONTEXT* ctx, unsigned c, unsigned* delay) {
  unsigned r2 = 0;
  const uint32_t ct = ctCall(ctx, 58, c, 0, 0, nullptr, 0, nullptr, 0, &r2);
  if (delay != nullptr) *delay = r2;
  return ct;
}

namespace {
// Tells every client that the container's content changed (event 128 with its reference). The
// space is already cleared when this runs: a failed broadcast is traced, never turned into a
// failure of the command that did succeed.
void ctNotifyFileSystemChanged(KORAPI_CONTEXT* ctx, unsigned c) {
  try {
    // Zeroed first, so the bytes after the container reference do not carry stack contents to the
    // clients.
    KOR_EVENT_DETAILS details = {};
    tag_KOR_CONTAINER id = {};
    CT_GetStandardID(ctx, &id, c);
    std::memcpy(details.bytes, &id, sizeof id);
    AIF_SendEventToAllClients(ctx, KOR_EVENT_CONTAINER_FILESYSTEM, &details);
  } catch (KOR_STATUS failed) {
    UtilPrintDebugFormatted("Container %u: file-system event not sent, status=%d\n", c, static_cast<int>(failed));
  }
}
}  // namespace

// Shares command 59 with CT_Zero. Param2 tells them apart, 64 here and 0 there, and their success
// values differ too, 153 against 159. The return value is 0, not the firmware's outcome.
unsigned CT_ClearFileSystem(KORAPI_CONTEXT* ctx, unsigned c, int notify) {
  ctExpect(ctCall(ctx, 59, c, 64), 153, {{154, 41}}, 45);
  if (notify != 0) ctNotifyFileSystemChanged(ctx, c);
  return 0;
}

unsigned CT_Zero(KORAPI_CONTEXT* ctx, unsigned c) {
  ctExpect(ctCall(ctx, 59, c, 0), 159, {}, 106);
  // Sent without a condition, unlike in CT_ClearFileSystem, where the caller decides.
  ctNotifyFileSystemChanged(ctx, c);
  return 0;
}

namespace {
// The scrub and check commands share outcomes but report different statuses. Outcome 166, for
// instance, throws 96 for a scrub and 364 for a check, while 168 throws 41 for both.
unsigned ctScrub(KORAPI_CONTEXT* ctx, unsigned code, unsigned c, uint32_t busy, uint32_t other, uint32_t failed) {
  ctExpect(ctCall(ctx, code, c), 163, {{166, busy}, {168, 41}, {176, other}}, failed);
  return 0;
}
}  // namespace

unsigned CT_ScrubContainer(KORAPI_CONTEXT* ctx, unsigned c) { return ctScrub(ctx, 61, c, 96, 97, 98); }
unsigned CT_Scrub2Container(KORAPI_CONTEXT* ctx, unsigned c) { return ctScrub(ctx, 67, c, 96, 97, 98); }
unsigned CT_CheckContainer(KORAPI_CONTEXT* ctx, unsigned c) { return ctScrub(ctx, 141, c, 364, 365, 366); }
unsigned CT_Check2Container(KORAPI_CONTEXT* ctx, unsigned c) { return ctScrub(ctx, 142, c, 364, 365, 366); }

// The reply is eight 32-bit words, and wN receives word N at byte offset 4 * N: w6 is read at 24.
// The slice type is word 5, at offset 20. The words are stored before the caller can judge the
// returned outcome.
unsigned CT_GetSliceInfo(KORAPI_CONTEXT* ctx, unsigned slice, unsigned* w6, unsigned* w7, unsigned* w1,
                         unsigned* w3, unsigned* w2, unsigned* sliceType) {
  uint8_t reply[32] = {};
  const uint32_t ct = ctCall(ctx, 63, slice, 0, 0, nullptr, 0, reply, sizeof reply);
  if (w6 != nullptr) *w6 = korGetU32(reply, 24);
  if (w7 != nullptr) *w7 = korGetU32(reply, 28);
  if (w1 != nullptr) *w1 = korGetU32(reply, 4);
  if (w3 != nullptr) *w3 = korGetU32(reply, 12);
  if (w2 != nullptr) *w2 = korGetU32(reply, 8);
  if (sliceType != nullptr) *sliceType = korGetU32(reply, 20);
  return ct;
}

unsigned CT_GetScsiMethod(KORAPI_CONTEXT* ctx) { return ctCall(ctx, 64); }

unsigned CT_PauseIo(KORAPI_CONTEXT* ctx, unsigned a, unsigned b, int c) {
  const uint32_t ct = ctCall(ctx, 65, a, b, static_cast<uint32_t>(c));
  ctExpect(ct, 173, {}, 115);
  return ct;
}

KOR_STATUS CT_ReleaseIo(KORAPI_CONTEXT* ctx) {
  const uint32_t ct = ctCall(ctx, 66);
  // Outcomes 174 and 175 both mean success, but 175 also requires the cache to be dropped. It is
  // handled first because ctExpect would throw on it.
  if (ct == 175) {
    CT_InvalidateCache(ctx);
    return KOR_STATUS_SUCCESS;
  }
  ctExpect(ct, 174, {}, 116);
  return KOR_STATUS_SUCCESS;
}

unsigned CT_Promote(KORAPI_CONTEXT* ctx, unsigned c) {
  const uint32_t ct = ctCall(ctx, 71, c);
  ctExpect(ct, 186, {{188, 11}, {189, 22}}, 108);
  CT_InvalidateCache(ctx);
  return ct;
}

unsigned CT_SetDead(KORAPI_CONTEXT* ctx, unsigned a, unsigned b) {
  const uint32_t ct = ctCall(ctx, 72, a, b);
  ctExpect(ct, 190, {}, 351);
  return ct;
}

unsigned CT_ContainerParams(KORAPI_CONTEXT* ctx, _ContainerParametersT* params) {
  const uint32_t ct = ctCall(ctx, 73, 0, 0, 0, nullptr, 0, params, params != nullptr ? sizeof *params : 0);
  ctExpect(ct, 192, {}, 117);
  return ct;
}

KOR_STATUS CT_GetNvParam(KORAPI_CONTEXT* ctx, unsigned id, NvParam* param) {
  ctCall(ctx, 74, id, 0, 0, nullptr, 0, param, param != nullptr ? sizeof *param : 0);
  return KOR_STATUS_SUCCESS;
}

// `text` must have room for 100 bytes. `p` is in and out through param2, and the outcome is
// returned without being judged.
unsigned CT_GetParam(KORAPI_CONTEXT* ctx, unsigned id, unsigned* p, char* text) {
  unsigned r2 = 0;
  const uint32_t ct = ctCall(ctx, 75, id, p != nullptr ? *p : 0, 0, nullptr, 0, text, text != nullptr ? 100 : 0, &r2);
  if (p != nullptr) *p = r2;
  return ct;
}

unsigned CT_NvParamSize(KORAPI_CONTEXT* ctx) { return ctCall(ctx, 76); }
unsigned CT_CommonParamSize(KORAPI_CONTEXT* ctx) { return ctCall(ctx, 77); }
unsigned CT_PlatformParamSize(KORAPI_CONTEXT* ctx) { return ctCall(ctx, 78); }

unsigned CT_SetNvParam(KORAPI_CONTEXT* ctx, unsigned id, const NvParam* param) {
  const uint32_t ct = ctCall(ctx, 79, id, 0, 0, param, param != nullptr ? sizeof *param : 0);
  ctExpect(ct, 192, {}, 161);
  return ct;
}

unsigned CT_GetMiscStatus(KORAPI_CONTEXT* ctx, MiscAdapterStatus* st) {
  const uint32_t ct = ctCall(ctx, 87, 0, 0, 0, nullptr, 0, st, st != nullptr ? sizeof *st : 0);
  ctExpect(ct, 205, {}, 118);
  return ct;
}

// Answers 1 for outcome 208 and 0 for another outcome, but a refusal or a transport error is
// thrown. `buffer` must hold `len` bytes.
int CT_ReadData(KORAPI_CONTEXT* ctx, char* buffer, unsigned len, unsigned a, unsigned b) {
  return ctCall(ctx, 90, a, b, 0, nullptr, 0, buffer, buffer != nullptr ? len : 0) == 208 ? 1 : 0;
}

// Reads the data of one slice and counts the words that match either of two marker values. An
// outcome other than 208 gives 0, the same answer as a slice without markers.
unsigned CT_GetSliceFailoverCount(KORAPI_CONTEXT* ctx, unsigned slice) {
  uint8_t reply[512] = {};
  if (ctCall(ctx, 90, slice, 2, 0, nullptr, 0, reply, sizeof reply) != 208) return 0;
  unsigned count = 0;
  // Only the first 64 words, 256 of the 512 bytes read, are searched.
  for (size_t i = 0; i < 64; ++i) {
    const uint32_t word = korGetU32(reply, i * 4);
    if (word == 0x1FA11FA1u || word == 599893u) ++count;
  }
  return count;
}

// `buffer` has no length parameter and must have room for kCtNvramSize bytes.
unsigned CT_GetNvram(KORAPI_CONTEXT* ctx, char* buffer) {
  const uint32_t ct = ctCall(ctx, 95, 0, 0, 0, nullptr, 0, buffer, buffer != nullptr ? kCtNvramSize : 0);
  ctExpect(ct, 213, {}, 161);
  return ct;
}

// A bad outcome is returned as KOR_STS_INVALID_PARAMETER, whereas refusals and transport errors
// are thrown. Callers have to deal with both.
int CT_GetMemory(KORAPI_CONTEXT* ctx, unsigned address, unsigned len, unsigned char* buffer) {
  if (ctCall(ctx, 96, address, 0, 0, nullptr, 0, buffer, buffer != nullptr ? len : 0) != 214)
    return KOR_STS_INVALID_PARAMETER;
  return KOR_STATUS_SUCCESS;
}

unsigned CT_AddLevel(KORAPI_CONTEXT* ctx, unsigned c) {
  const uint32_t ct = ctCall(ctx, 98, c);
  ctExpect(ct, 216, {}, 127);
  CT_InvalidateCache(ctx);
  return ct;
}

unsigned CT_MakeSnapshot(KORAPI_CONTEXT* ctx, unsigned a, unsigned b, unsigned c, unsigned d, unsigned e,
                         unsigned sig) {
  uint8_t record[40] = {};
  // A signature of 0 means none was given, and the default one is sent in its place. The seven
  // words fill 28 bytes of the 40-byte record; the last 12 stay zero.
  const uint32_t words[] = {a, b, c, d, e, sig != 0 ? sig : CT_GetFakeSimSignature(ctx), 0};
  for (size_t i = 0; i < sizeof words / sizeof words[0]; ++i) korPutU32(record, i * 4, words[i]);
  const uint32_t ct = ctCall(ctx, 104, 0, 0, 0, record, sizeof record);
  ctExpect(ct, 232, {{3, 42}, {242, 245}, {250, 190}, {327, 472}}, 183);
  CT_InvalidateCache(ctx);
  return ct;
}

unsigned CT_RemoveSnapshot(KORAPI_CONTEXT* ctx, unsigned c) {
  const uint32_t ct = ctCall(ctx, 105, c);
  ctExpect(ct, 234, {{3, 42}}, 184);
  CT_InvalidateCache(ctx);
  return ct;
}

unsigned CT_WriteUserFlags(KORAPI_CONTEXT* ctx, unsigned c, uint16_t flags) {
  const uint32_t ct = ctCall(ctx, 106, c, flags);
  ctExpect(ct, 236, {}, 182);
  return ct;
}

unsigned CT_ReadUserFlags(KORAPI_CONTEXT* ctx, unsigned c, uint16_t* flags) {
  unsigned r2 = 0;
  const uint32_t ct = ctCall(ctx, 107, c, 0, 0, nullptr, 0, nullptr, 0, &r2);
  ctExpect(ct, 237, {}, 181);
  // The flags are the low 16 bits of param2: a reply of 0x12345 gives 0x2345. They are stored only
  // after the outcome 237 was accepted.
  if (flags != nullptr) *flags = static_cast<uint16_t>(r2 & 0xFFFFu);
  return ct;
}

unsigned CT_GetSnapshotInfo(KORAPI_CONTEXT* ctx, unsigned c, KorSnapshotInfo* info) {
  ctExpect(ctCall(ctx, 110, c, 0, 0, nullptr, 0, info, info != nullptr ? sizeof *info : 0), 262, {}, 219);
  // ctExpect lets no other outcome through, so the constant equals what the firmware answered.
  return 262;
}

// A bad outcome is returned as a status, not thrown as in the ctExpect wrappers, so the result
// must be checked. Refusals and transport errors are still thrown. The container number is
// ignored.
KOR_STATUS CT_UpdateCacheParms(KORAPI_CONTEXT* ctx, unsigned /*c*/, const CacheSetCommand* command) {
  const uint32_t ct = ctCall(ctx, 111, 0, 0, 0, command, command != nullptr ? sizeof *command : 0);
  return ct == 264 ? KOR_STATUS_SUCCESS : status(321);
}

// `len` is both sent in param2 and used as the reply length, so `stats` must have room for that
// many bytes.
KOR_STATUS CT_GetGlobalCacheStats(KORAPI_CONTEXT* ctx, unsigned a, unsigned len, GlobalCacheStats* stats) {
  const uint32_t ct = ctCall(ctx, 112, a, len, 0, nullptr, 0, stats, stats != nullptr ? len : 0);
  return ct == kCtSharedSuccess ? KOR_STATUS_SUCCESS : status(329);
}

unsigned CT_SetDumpContainer(KORAPI_CONTEXT* ctx, unsigned c) {
  unsigned p1 = c;
  const KOR_STATUS sent = CT_SendReceiveFIB(ctx, 113, &p1, nullptr, nullptr, nullptr, 0, nullptr, 0, 0);
  // A failed send leaves p1 holding the request: report the failure itself.
  if (sent != KOR_STATUS_SUCCESS) throw sent;
  ctExpect(p1, kCtSharedSuccess, {}, 292);
  return p1;
}

// `result` is both the request and the place for the reply. A null pointer sends a zeroed record
// of the same size, and the reply data is then dropped.
unsigned CT_TraceStop(KORAPI_CONTEXT* ctx, TraceResult* result) {
  TraceResult request;
  if (result != nullptr)
    request = *result;
  else
    std::memset(&request, 0, sizeof request);
  return ctCall(ctx, 114, 0, 0, 0, &request, sizeof request, result, result != nullptr ? sizeof *result : 0);
}

int CT_ForceDump(KORAPI_CONTEXT* ctx) {
  ctExpect(ctCall(ctx, 117), kCtSharedSuccess, {}, 291);
  return 1;
}

KOR_STATUS CT_SetSerialNumber(KORAPI_CONTEXT* ctx, const SerialNumberT* serial) {
  ctCall(ctx, 118, 0, 0, 0, serial, serial != nullptr ? sizeof *serial : 0);
  return KOR_STATUS_SUCCESS;
}

KOR_STATUS CT_ResetSerialNumber(KORAPI_CONTEXT* ctx, SerialNumberT* serial) {
  ctCall(ctx, 119, 0, 0, 0, nullptr, 0, serial, serial != nullptr ? sizeof *serial : 0);
  return KOR_STATUS_SUCCESS;
}

KOR_STATUS CT_EnableRaid5(KORAPI_CONTEXT* ctx, unsigned c, unsigned v) {
  return ctCall(ctx, 120, c, v) == 287 ? KOR_STATUS_SUCCESS : status(404);
}

int CT_ClearValidDumpFlag(KORAPI_CONTEXT* ctx) {
  ctCall(ctx, 121);
  return 1;
}

unsigned CT_GetDumpSize(KORAPI_CONTEXT* ctx) {
  // Clears the low 16 bits and adds 64 KiB, then converts to 512-byte blocks: 0x12345 becomes
  // 0x20000, which is 256 blocks. A size already on a boundary gains 64 KiB as well. The sum is
  // taken in 64 bits because a size near 4 GiB would wrap to 0 in 32.
  const uint64_t bytes = (static_cast<uint64_t>(ctCall(ctx, 123)) & ~0xFFFFull) + 0x10000ull;
  return static_cast<unsigned>(bytes / 512);
}

unsigned CT_StopDumps(KORAPI_CONTEXT* ctx) {
  const uint32_t ct = ctCall(ctx, 125);
  ctExpect(ct, kCtSharedSuccess, {}, 295);
  return ct;
}

KOR_STATUS CT_SetPanicOnTakeABreak(KORAPI_CONTEXT* ctx, int on) {
  unsigned p1 = on != 0 ? 1 : 0;
  return CT_SendReceiveFIB(ctx, 126, &p1, nullptr, nullptr, nullptr, 0, nullptr, 0, 0);
}

KOR_STATUS CT_FlushCache(KORAPI_CONTEXT* ctx, unsigned c) {
  return ctCall(ctx, 129, c) == kCtSharedSuccess ? KOR_STATUS_SUCCESS : status(352);
}

// `name` must have room for 16 bytes. An outcome other than the shared success is returned as 349,
// not thrown.
KOR_STATUS CT_GetName(KORAPI_CONTEXT* ctx, unsigned c, char* name) {
  const uint32_t ct = ctCall(ctx, 130, c, 0, 0, nullptr, 0, name, name != nullptr ? 16 : 0);
  return ct == kCtSharedSuccess ? KOR_STATUS_SUCCESS : status(349);
}

KOR_STATUS CT_SetName(KORAPI_CONTEXT* ctx, unsigned c, const char* name) {
  // A shorter name is padded with zeros, never read past its end.
  char record[16] = {};
  // At most 16 characters are sent; a name of that length or longer fills the record and leaves no
  // terminating zero in it.
  if (name != nullptr) std::memcpy(record, name, strnlen(name, sizeof record));
  const uint32_t ct = ctCall(ctx, 131, c, 0, 0, record, sizeof record);
  return ct == kCtSharedSuccess ? KOR_STATUS_SUCCESS : status(348);
}

// `p` is input only: its value is sent as param2, and the reply's param2 is not stored back.
KOR_STATUS CT_CacheToss(KORAPI_CONTEXT* ctx, unsigned c, unsigned* p) {
  const uint32_t ct = ctCall(ctx, 132, c, p != nullptr ? *p : 0);
  return ct == kCtSharedSuccess ? KOR_STATUS_SUCCESS : status(328);
}

KOR_STATUS CT_LockDrainContainer(KORAPI_CONTEXT* ctx, unsigned c) {
  ctExpect(ctCall(ctx, 133, c), 308, {}, 41);
  return KOR_STATUS_SUCCESS;
}

unsigned CT_OfflineContainer(KORAPI_CONTEXT* ctx, unsigned c) {
  ctExpect(ctCall(ctx, 134, c), 309, {}, 365);
  return 309;
}

KOR_STATUS CT_CacheSize(KORAPI_CONTEXT* ctx, unsigned a, unsigned b) {
  return ctCall(ctx, 135, a, b) == kCtSharedSuccess ? KOR_STATUS_SUCCESS : status(339);
}

void CT_FlushContainer(KORAPI_CONTEXT* ctx, unsigned c) { ctExpect(ctCall(ctx, 143, c), 314, {}, 41); }

// For example, outcome 257 throws 325, and one missing from the table throws 323.
KOR_STATUS CT_RestartMorph(KORAPI_CONTEXT* ctx, unsigned c) {
  ctExpect(ctCall(ctx, 149, c), 253,
           {{255, 324}, {256, 41}, {257, 325}, {258, 326}, {259, 327}, {260, 91}, {261, 31}, {331, 496}, {332, 497}},
           323);
  return KOR_STATUS_SUCCESS;
}

unsigned CT_CommitConfig(KORAPI_CONTEXT* ctx) {
  const uint32_t ct = ctCall(ctx, 152);
  ctExpect(ct, kCtSharedSuccess, {}, 37);
  return ct;
}

// Answers 0 for a failed or refused command too, and lets no KOR_STATUS escape.
unsigned CT_CheckConflicts(KORAPI_CONTEXT* ctx, unsigned c) {
  unsigned p1 = c;
  try {
    if (CT_SendReceiveFIB(ctx, 153, &p1, nullptr, nullptr, nullptr, 0, nullptr, 0, 0) != KOR_STATUS_SUCCESS)
      return 0;
  } catch (KOR_STATUS) {
    return 0;
  }
  return p1;
}

// Answers the slice number, or -1 when it cannot be found. With throwIt set, the cause is thrown
// in place of -1.
int CT_GetSliceFromDriveHandle(KORAPI_CONTEXT* ctx, unsigned device, int throwIt, int* isPartner) {
  if (isPartner != nullptr) *isPartner = 0;
  uint8_t reply[32] = {};
  unsigned p1 = device;
  KOR_STATUS sent = KOR_STATUS_SUCCESS;
  try {
    sent = CT_SendReceiveFIB(ctx, 154, &p1, nullptr, nullptr, nullptr, 0, reply, sizeof reply, 0);
  } catch (KOR_STATUS thrown) {
    // Folds a thrown status into the returned one, so that throwIt alone decides how a failure
    // leaves this method.
    sent = thrown;
  }
  if (sent != KOR_STATUS_SUCCESS) {
    if (throwIt != 0) throw sent;
    return -1;
  }
  // This param1 means that no slice belongs to the device, although the command itself succeeded.
  if (p1 == 0xFFFFFFFFu) {
    if (throwIt != 0) throw KOR_STS_NO_SUCH_DEVICE;
    return -1;
  }
  // The reply must name this very adapter and this device before its word at offset 24 is
  // consulted. Otherwise isPartner keeps the 0 set at the start.
  if (isPartner != nullptr && korGetU32(reply, 12) == CT_AdapterSerial(ctx) && korGetU32(reply, 16) == device)
    *isPartner = korGetU32(reply, 24) == 7 ? 1 : 0;
  return static_cast<int>(p1);
}

KOR_STATUS CT_UpdateEvents(KORAPI_CONTEXT* ctx) {
  // Done at most once per context after success. The flag is set after the command, so if ctCall
  // throws, the next call tries again.
  if (ctx->eventsUpdated != 0) return KOR_STATUS_SUCCESS;
  // A context opened without write access skips the command and still reports success. The flag
  // stays clear in that case.
  if (ctx->access != KOR_ACC_READ_WRITE && ctx->access != KOR_ACC_LL_READ_WRITE) return KOR_STATUS_SUCCESS;
  ctCall(ctx, 155);
  ctx->eventsUpdated = 1;
  return KOR_STATUS_SUCCESS;
}

KOR_STATUS CT_GetProfileStruct(KORAPI_CONTEXT* ctx, profile_struct* profile) {
  ctCall(ctx, 159, 0, 0, 0, nullptr, 0, profile, profile != nullptr ? sizeof *profile : 0);
  return KOR_STATUS_SUCCESS;
}

unsigned CT_UseAutoFailover(KORAPI_CONTEXT* ctx, unsigned on) {
  const uint32_t ct = ctCall(ctx, 168, on);
  ctExpect(ct, kCtSharedSuccess, {}, 469);
  return ct;
}

unsigned CT_GetAutoFailover(KORAPI_CONTEXT* ctx, unsigned* on) {
  // Cleared up front, so a throw leaves 0 and not an old setting.
  if (on != nullptr) *on = 0;
  unsigned r2 = 0;
  const uint32_t ct = ctCall(ctx, 169, 0, 0, 0, nullptr, 0, nullptr, 0, &r2);
  ctExpect(ct, kCtSharedSuccess, {}, 470);
  if (on != nullptr) *on = r2;
  return ct;
}

KOR_STATUS CT_StartContainerVerify(KORAPI_CONTEXT* ctx, int on) {
  ctExpect(ctCall(ctx, 173, static_cast<uint32_t>(on)), kCtSharedSuccess, {{194, 11}}, 504);
  return KOR_STATUS_SUCCESS;
}

// Both 335 and 336 are proper answers, dead and not dead. Any other outcome throws 41, so a failed
// query is never read as an answer.
int CT_IsContainerDead(KORAPI_CONTEXT* ctx, unsigned c) {
  const uint32_t ct = ctCall(ctx, 174, c);
  if (ct == 335) return 1;
  ctExpect(ct, 336, {}, 41);
  return 0;
}

unsigned CT_VerifyTaskOn(KORAPI_CONTEXT* ctx) {
  unsigned r2 = 0;
  ctExpect(ctCall(ctx, 175, 0, 0, 0, nullptr, 0, nullptr, 0, &r2), kCtSharedSuccess, {}, 520);
  // Only the lowest bit of param2 is the answer: 3 gives 1, and 2 gives 0.
  return r2 & 1u;
}

KOR_STATUS CT_GetUnusedSSSpace(KORAPI_CONTEXT* ctx, int* space) {
  unsigned r2 = 0;
  ctCall(ctx, 176, 0, 0, 0, nullptr, 0, nullptr, 0, &r2);
  if (space != nullptr) *space = static_cast<int>(r2);
  return KOR_STATUS_SUCCESS;
}

KOR_STATUS CT_ClearSSSpace(KORAPI_CONTEXT* ctx) {
  ctCall(ctx, 177);
  return KOR_STATUS_SUCCESS;
}

// Sends the caller's current values and takes back two. CT_NewGetLogSize uses the same command 189
// but sends zeros and takes all three reply parameters, so its pointers are output only.
KOR_STATUS CT_GetLogSize(KORAPI_CONTEXT* ctx, unsigned* lines, unsigned* start) {
  unsigned r2 = 0;
  const uint32_t r1 = ctCall(ctx, 189, lines != nullptr ? *lines : 0, start != nullptr ? *start : 0, 0, nullptr, 0,
                             nullptr, 0, &r2);
  if (lines != nullptr) *lines = r1;
  if (start != nullptr) *start = r2;
  return KOR_STATUS_SUCCESS;
}

KOR_STATUS CT_NewGetLogSize(KORAPI_CONTEXT* ctx, unsigned* a, unsigned* b, unsigned* c) {
  unsigned r2 = 0, r3 = 0;
  const uint32_t r1 = ctCall(ctx, 189, 0, 0, 0, nullptr, 0, nullptr, 0, &r2, &r3);
  if (a != nullptr) *a = r1;
  if (b != nullptr) *b = r2;
  if (c != nullptr) *c = r3;
  return KOR_STATUS_SUCCESS;
}

int CT_GetOemId(KORAPI_CONTEXT* ctx, unsigned* id) {
  unsigned p1 = id != nullptr ? *id : 0;
  const KOR_STATUS sent = CT_SendReceiveFIB(ctx, 193, &p1, nullptr, nullptr, nullptr, 0, nullptr, 0, 0);
  if (sent != KOR_STATUS_SUCCESS) {
    // A failed send leaves p1 with the request value, so *id is cleared and not passed off as a
    // reply.
    if (id != nullptr) *id = 0;
    throw sent;
  }
  if (id != nullptr) *id = p1;
  return 1;
}

unsigned CT_Delete_PPI_Bundles(KORAPI_CONTEXT* ctx, unsigned slice) {
  const uint32_t ct = ctCall(ctx, 207, slice);
  ctExpect(ct, kCtSharedSuccess, {}, 31);
  return ct;
}

unsigned CT_SetDeviceCachePolicy(KORAPI_CONTEXT* ctx, unsigned device, int on) {
  // The shared outcomes become precise statuses here: 219 throws KOR_STS_NO_SUCH_DEVICE, and 350
  // or 351 throws KOR_STS_INVALID_PARAMETER.
  const KOR_STATUS mapped = CT_MapSharedStatus(ctCall(ctx, 203, device, on != 0 ? 1 : 0));
  if (mapped != KOR_STATUS_SUCCESS) throw mapped;
  return kCtSharedSuccess;
}

void CT_GetDeviceCachePolicy(KORAPI_CONTEXT* ctx, unsigned device, int* policy) {
  unsigned r2 = 0;
  const KOR_STATUS mapped =
      CT_MapSharedStatus(ctCall(ctx, 204, device, 0, 0, nullptr, 0, nullptr, 0, &r2));
  if (mapped != KOR_STATUS_SUCCESS) throw mapped;
  // Only 0 and 1 are accepted as a policy. Any larger value throws before *policy is written.
  if (r2 > 1) throw KOR_STS_CT_REFUSED;
  if (policy != nullptr) *policy = static_cast<int>(r2);
}

KOR_STATUS CT_VerifySetPriority(KORAPI_CONTEXT* ctx, unsigned prio) {
  // Rejected before anything is sent, so an out-of-range priority never reaches the firmware.
  if (prio < 1 || prio > 3) throw KOR_STS_INVALID_PARAMETER;
  unsigned p1 = prio;
  const KOR_STATUS sent = CT_SendReceiveFIB(ctx, 205, &p1, nullptr, nullptr, nullptr, 0, nullptr, 0, 0);
  // A failed send is returned, while a bad argument or a bad outcome is thrown. Callers must
  // handle both forms.
  if (sent != KOR_STATUS_SUCCESS) return sent;
  if (p1 != 37 && p1 != 0) throw KOR_STS_INVALID_PARAMETER;  // the firmware's 37 is its success
  return sent;
}

KOR_STATUS CT_VerifyGetPriority(KORAPI_CONTEXT* ctx, int* prio) {
  // Stays 0 when the reply's priority lies outside 1 to 3. The method then still returns success,
  // so 0 has to be read as unknown.
  if (prio != nullptr) *prio = 0;
  unsigned p1 = 0, p2 = 0;
  const KOR_STATUS sent = CT_SendReceiveFIB(ctx, 206, &p1, &p2, nullptr, nullptr, 0, nullptr, 0, 0);
  if (sent != KOR_STATUS_SUCCESS) return sent;
  if (p1 != 152) throw status(520);
  // The reply carries a priority; only one of the three known values is taken.
  if (prio != nullptr && p2 >= 1 && p2 <= 3) *prio = static_cast<int>(p2);
  return KOR_STATUS_SUCCESS;
}

// The caller supplies the command code, and param1 is sent as 1. Success answers 0 here but 1 in
// CT_AlarmCmdOut. Outcome 3 throws 605 here, while in CT_AlarmCmdOut it falls under the general 6.
int CT_AlarmCmdIn(KORAPI_CONTEXT* ctx, unsigned code, const _ALARM_INFO* info) {
  ctExpect(ctCall(ctx, code, 1, 0, 0, info, info != nullptr ? sizeof *info : 0), 1, {{2, 7}, {3, 605}, {4, 604}},
           6);
  return 0;
}

int CT_AlarmCmdOut(KORAPI_CONTEXT* ctx, unsigned code, _ALARM_INFO* info) {
  ctExpect(ctCall(ctx, code, 1, 0, 0, nullptr, 0, info, info != nullptr ? sizeof *info : 0), 1, {{2, 7}, {4, 604}},
           6);
  return 1;
}

// Needs no adapter access. CT_MakeSnapshot falls back on this value when its caller gives no
// signature.
unsigned CT_GetFakeSimSignature(KORAPI_CONTEXT*) { return kFakeSimSignature; }
void CT_SaveDumpToBuffer(KORAPI_CONTEXT*) {}
void CT_DebugPrintPPIEntries(KORAPI_CONTEXT*) {}

// Types 1, 2 and 3 are reordered to 3, 1 and 2, so the firmware's number must not be used
// directly. Types without an entry, such as 5, become 22.
unsigned CT_GetKorCtrType(unsigned firmwareType) {
  switch (firmwareType) {
    case 0:
      return 0;
    case 1:
      return 3;
    case 2:
      return 1;
    case 3:
      return 2;
    case 4:
      return 4;
    case 8:
      return 21;
    default:
      return 22;
  }
}

namespace {

// The older 452-byte record: the same first 20 bytes, the member partition numbers as u16[128]
// at 20, then the remaining 176 bytes that follow the widened slots in the newer layout.
void ctConvertOldContainerInfo(const uint8_t* old, cttype* record) {
  std::memset(record, 0, sizeof *record);
  std::memcpy(record->bytes, old, 20);
  // Widens the slots from 2 to 4 bytes: slot 0 stays at offset 20, and slot 127 moves from 274 to
  // 528. The tail therefore starts at 276 in the old record and at 532 in the new one.
  for (size_t i = 0; i < 128; ++i) korPutU32(record->bytes, 20 + 4 * i, korGetU16(old, 20 + 2 * i));
  std::memcpy(record->bytes + 532, old + 276, kOldContainerInfoSize - 276);
}

// A container exists if the record's first word is nonzero. Types 5 and 6 count as existing even
// when that word is 0.
int ctContainerAnswer(const cttype& record, uint32_t p1) {
  return korGetU32(record.bytes, 0) != 0 || p1 == 6 || p1 == 5 ? 1 : 0;
}

}  // namespace

// `extra` (optional) receives the firmware container type, the reply's param1.
int CT_GetContainer(KORAPI_CONTEXT* ctx, unsigned c, cttype* record, unsigned* extra) {
  cttype local;
  cttype* target = record != nullptr ? record : &local;
  unsigned p1 = c;
  KOR_STATUS sent = KOR_STATUS_SUCCESS;
  try {
    sent = CT_SendReceiveFIB(ctx, 178, &p1, nullptr, nullptr, nullptr, 0, target, sizeof *target, 0);
  } catch (KOR_STATUS thrown) {
    sent = thrown;
  }
  if (sent == KOR_STATUS_SUCCESS) {
    if (extra != nullptr) *extra = p1;
    return ctContainerAnswer(*target, p1);
  }
  // Only a refusal suggests firmware without the newer command; a transport error is passed on
  // without a second attempt.
  if (sent != KOR_STS_CT_REFUSED) throw sent;
  uint8_t old[kOldContainerInfoSize] = {};
  // Set again so that the older command asks for the container number whatever the first attempt
  // did to p1.
  p1 = c;
  try {
    sent = CT_SendReceiveFIB(ctx, 5, &p1, nullptr, nullptr, nullptr, 0, old, sizeof old, 0);
  } catch (KOR_STATUS thrown) {
    sent = thrown;
  }
  // Refused by both commands, so the container is treated as absent and not as an error.
  if (sent == KOR_STS_CT_REFUSED) return 0;
  if (sent != KOR_STATUS_SUCCESS) throw sent;
  ctConvertOldContainerInfo(old, target);
  if (extra != nullptr) *extra = p1;
  return ctContainerAnswer(*target, p1);
}

// Throws when there is no such container, so a returned 0 is a real size.
unsigned long long CT_GetContainerSize(KORAPI_CONTEXT* ctx, unsigned c) {
  cttype record;
  if (CT_GetContainer(ctx, c, &record, nullptr) == 0) throw KOR_STS_NO_SUCH_CONTAINER;
  // The block count is split over two words, low half first. The high half is widened before the
  // shift, as a 32-bit shift by 32 is undefined. With low 0 and high 1 the result is 4294967296
  // blocks, or 2199023255552 bytes.
  const unsigned long long blocks =
      static_cast<unsigned long long>(korGetU32(record.bytes, 4)) |
      (static_cast<unsigned long long>(korGetU32(record.bytes, 8)) << 32);
  return blocks * 512ull;
}

// Sends a FIB with its own command and an empty payload. A thrown status is turned into the return
// value, so callers must check the result and need no catch for it.
KOR_STATUS CT_DoBreak(KORAPI_CONTEXT* ctx) {
  constexpr uint16_t kTakeABreak = 124;
  UtilPrintDebugFormatted("Break Time!\n");
  _FIB fib;
  korInitFib(&fib, kTakeABreak, 0);
  try {
    KorInternalSendReceiveFib(ctx, &fib, 1);
  } catch (KOR_STATUS thrown) {
    return thrown;
  }
  return KOR_STATUS_SUCCESS;
}
