#pragma once

// Enclosure management: the enclosures (SAF-TE processors) behind a controller, reached through
// one request record that goes to the firmware as an enclosure-management FIB and comes back
// with its answer. Slot requests for a device the cluster partner owns are carried out there,
// and two settings are repeated on every partner.

#include <cstddef>
#include <cstdint>

#include "apps/korapi/fa_context.h"
#include "apps/korapi/kor_status.h"
#include "core/Export.h"

// The caller's request record, zeroed and filled by the caller; the answer comes back in it.
struct KOR_ENCLOSURE_MGT_REQUEST {
  uint32_t command;     // 0 to 101
  uint32_t subCommand;  // 0 to 0x8002; bits 0xC0C0 give the data kind
  uint32_t param1;      // the enclosure index on this adapter
  uint32_t param2;      // a slot index or another argument
  uint32_t param3;
  uint8_t unused[8];
  uint32_t bufferLength;  // the caller's buffer, for the data kinds 0x4000 and 0x8000
  uint32_t dataKind;      // written by the API
  uint8_t data[332];      // the answer; for 0x4000 and 0x8000 its first bytes hold the buffer's address
};
static_assert(sizeof(KOR_ENCLOSURE_MGT_REQUEST) == 368, "enclosure request is 368 bytes");
static_assert(offsetof(KOR_ENCLOSURE_MGT_REQUEST, param1) == 8 &&
                  offsetof(KOR_ENCLOSURE_MGT_REQUEST, bufferLength) == 28 &&
                  offsetof(KOR_ENCLOSURE_MGT_REQUEST, dataKind) == 32 && offsetof(KOR_ENCLOSURE_MGT_REQUEST, data) == 36,
              "enclosure request offsets");

// Data kinds (sub-command AND 0xC0C0).
enum : uint32_t {
  kEnclKindMask = 0xC0C0,
  kEnclKindWord = 0x0000,     // 4 bytes answered in the record
  kEnclKindConfig = 0x0040,   // 132 bytes: a configuration block
  kEnclKindStatus = 0x0080,   // 332 bytes: a status or slot block
  kEnclKindReadBuffer = 0x4000,   // answered into the caller's buffer
  kEnclKindWriteBuffer = 0x8000,  // sent from the caller's buffer
};
constexpr uint32_t kEnclConfigSize = 132;
constexpr uint32_t kEnclStatusSize = 332;

// Requests the API itself makes or looks at.
enum : uint32_t {
  kEnclCmdCount = 1,
  kEnclCmdEnclosure = 2,
  kEnclCmdSlot = 3,
  kEnclCmdSetting = 6,
  kEnclSubConfig = 0x240,
  kEnclSubStatus = 0x280,
  kEnclSubAlarmSound = 0x100,
  kEnclSubAlarmSilence = 0x101,
  kEnclSubIdentifyOn = 0x285,
  kEnclSubIdentifyOff = 0x286,
  kEnclSubRepeated = 0x117,      // with command 2: repeated on every partner
  kEnclSubOwnerSlot = 0x401,     // with command 3: sent to the adapter that owns the slot's device
  kEnclSubSlotIdentifyOn = 0x402,
  kEnclSubSlotIdentifyOff = 0x403,
  kEnclSubSlotTable = 0x483,
  kEnclSubSetting = 0x1000,      // with command 6: repeated on every partner
};
constexpr uint32_t kEnclMaxCommand = 101;
constexpr uint32_t kEnclMaxSubCommand = 0x8002;

// Fields of the blocks the API reads: the processor's address in the configuration block (bus,
// target, LUN in its three low bytes), the answering adapter's identifier written over the word
// after it, and slot s of a slot table at 108 + 8 s (bus, target, LUN).
constexpr size_t kEnclConfigAddress = 32;
constexpr size_t kEnclConfigAdapter = 36;
constexpr size_t kEnclSlotTable = 108;
constexpr size_t kEnclSlotEntry = 8;
constexpr uint32_t kEnclSlotTableEntries = (kEnclStatusSize - kEnclSlotTable) / kEnclSlotEntry;  // 28
// The enclosures of one adapter the lookup on another adapter reads at most.
constexpr uint32_t kEnclMaxEnclosures = 64;

// The enclosure-management FIB (payload offsets; the header is the FIB's own).
constexpr uint32_t kEnclFibClass = 12;
constexpr uint16_t kEnclFibSize = 464;
constexpr uint32_t kEnclPacketData = 432;
constexpr uint32_t kEnclMultiPacketStart = 201;
constexpr uint32_t kEnclMultiPacketDone = 198;

// Statuses.
constexpr KOR_STATUS KOR_STS_ENCL_FAILED = static_cast<KOR_STATUS>(257);
constexpr KOR_STATUS KOR_STS_ENCL_BAD_SUBCOMMAND = static_cast<KOR_STATUS>(262);
constexpr KOR_STATUS KOR_STS_ENCL_BAD_COMMAND = static_cast<KOR_STATUS>(264);

// The firmware's enclosure status as KOR_STATUS (0 for a good answer); thrown when `throwIt`
// is set and the status is not 0.
KOR_STATUS ECM_CheckError(uint32_t firmwareStatus, int throwIt);
// One enclosure request (command word = command << 16 | sub-command) with its own frame on
// `handle`: 1, the mapped firmware status, 257 for a malformed answer, or the transport's
// status; thrown when `throwIt` is set. The answered parameters are stored through the non-null
// pointers; `answer` receives `answerLength` bytes.
KOR_STATUS ECM_SendReceiveFIB(KOR_HANDLE handle, uint32_t commandWord, uint32_t* param1, uint32_t* param2,
                              uint32_t* param3, const void* request, uint32_t requestLength, void* answer,
                              uint32_t answerLength, int throwIt);
// The index on adapter `other` of this adapter's enclosure `index`, or -1 when it has none.
int ECM_FindEnclId(KORAPI_CONTEXT* ctx, KOR_HANDLE other, uint32_t index);
// The handle of the adapter that owns the device in slot `slot` of enclosure `index`, or the
// context's own.
KOR_HANDLE ECM_GetOwnerAdapterHandle(KORAPI_CONTEXT* ctx, uint32_t index, uint32_t slot);

extern "C" {
QUENVEX_EXPORT KOR_STATUS KorEnclosureMgt(KOR_HANDLE handle, KOR_ENCLOSURE_MGT_REQUEST* request);
}
