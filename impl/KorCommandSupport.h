#pragma once

// What every controller-backed command shares: the steps of a worker, the converters between
// the library's enumerations and the controller API's codes, and the small functions of the
// builders and attachments.
//
//   int32_t KorDoSomething::doSomething(ApiParameterWriter& errors) {
//     return korRunWorker(getOwner(), kOnLogicalDrive, errors, [&](KorWriteHandleGrabber& writer) {
//       return korCallResult(errors, "KorSomething(x, x)", KorSomething(writer.handle, ...));
//     });
//   }

#include <cstdint>
#include <string>

#include "apps/korapi/fa_readonly.h"
#include "apps/korapi/fa_scsi.h"
#include "apps/korapi/kor_status.h"
#include "core/Addr.h"
#include "core/ApiParameterWriter.h"
#include "core/Enums.h"
#include "impl/KorGrabbers.h"

class AdapterC;
class HardDriveC;
class StorObjectC;

// Every open of the library passes these, and counts 1 and 418 as open.
constexpr uint32_t kKorLibraryApiRevision = 6849;
constexpr uint32_t kKorLibraryConnection = 1;
bool korOpenSucceeded(KOR_STATUS status);

// The password callback of every open: an empty user name and password.
KOR_STATUS korPasswordCallback(char* user, char* password, void* context);

// ---- the steps of a worker ---------------------------------------------------------------

// How a worker answers a target of another kind than it expects.
enum class KorKindMismatch {
  BadParam,    // -2 and badParam "Could not find <expected>" with value 0
  Silent,      // -2, no element
  WrongType,   // -9, no element
};

struct KorTargetKind {
  const char* kind;      // what the target must be (isInstanceOf)
  const char* expected;  // the name in "Could not find ..."
  KorKindMismatch mismatch;
};

// 0 when the target is of the kind, else the mismatch's answer (with its element).
int32_t korCheckKind(const StorObjectC* target, const KorTargetKind& kind, ApiParameterWriter& errors);

// A controller API call's result: 0 for status 1; otherwise the api element with the call's
// text and the status, and -5.
int32_t korCallResult(ApiParameterWriter& errors, const char* callText, KOR_STATUS status);

// Which of the first two steps comes first.
enum class KorWorkerOrder { KindFirst, HandleFirst };

// The steps every worker shares: the kind check and the read-write handle of the target's
// controller (-6 when there is none; a failed open has written its element), then `body`
// with the handle, which checks its parameters and makes its calls. The handle is closed when
// the worker is left, by return or by exception.
template <typename Body>
int32_t korRunWorker(StorObjectC* target, const KorTargetKind& kind, ApiParameterWriter& errors, Body&& body,
                     KorWorkerOrder order = KorWorkerOrder::KindFirst) {
  if (order == KorWorkerOrder::KindFirst) {
    const int32_t checked = korCheckKind(target, kind, errors);
    if (checked != RC_SUCCESS) return checked;
  }
  KorWriteHandleGrabber writer(target, &errors);
  if (writer.handle == 0) return RC_ADAPTER_NOT_OPEN;
  if (order == KorWorkerOrder::HandleFirst) {
    const int32_t checked = korCheckKind(target, kind, errors);
    if (checked != RC_SUCCESS) return checked;
  }
  return body(writer);
}

// ---- converters --------------------------------------------------------------------------

// The RAID level of a container record (its extended type, else its type).
EnumRaidLevel getRaidLevelFromKor(const KOR_CONTAINER_INFO_EXTND* info);
// The container type that makes a level with an initialisation method; 0: the level cannot be
// made.
uint32_t getKorRaidLevel(EnumRaidLevel level, EnumInitMethod method);
// The container task delay of a priority.
int getKorDelay(EnumPriorityLevel priority);
// Bytes of a stripe size in kilobytes; 0 to 3 give 0, the controller's default.
uint32_t getKorStripeSize(EnumStripeSize size);

// A record of five words, all zero; the library makes none itself.
struct KorMorphRelationship {
  uint32_t words[5] = {};
};
static_assert(sizeof(KorMorphRelationship) == 20, "five 32-bit words");

// ---- texts ---------------------------------------------------------------------------------

// At most `count` wide characters up to the first NUL, one character each: itself up to 127,
// else "?". `out` is appended to. Codes are compared as unsigned 32-bit values, so that both
// ABIs (wchar_t signed on one, unsigned on the other) give the same text.
void WCharToString(std::string& out, const wchar_t* text, unsigned long count);
// The same into `count` bytes, a NUL included when one comes within them; without one the
// output is not ended.
void WCharToBuff(char* out, const wchar_t* text, unsigned long count);
// Overwrites trailing white space (blank, tab, line feed, vertical tab, form feed, carriage
// return) with NULs; returns the text.
char* RemoveEndWS(char* text);

// ---- the tree ------------------------------------------------------------------------------

// The hard drive of the controller at the device's bus, target and LUN, or null.
HardDriveC* getHardDriveFromKor(AdapterC* controller, const KOR_STORAGE_DEVICE* device);
// A placeholder for a member drive the controller no longer shows, on the address's channel
// (made when missing). The caller's address is left naming the channel (bus 255 as 0).
HardDriveC* addDeadHardDrive(AdapterC* controller, Addr& address);
