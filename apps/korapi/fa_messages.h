#pragma once

// The controller API's numbered messages and the texts of its statuses.
//
// One process-wide table, built from the compiled-in texts by the first lookup and released
// by KorFreeStringResources. The message functions return 0 (done), 1 (buffer too small, the
// needed size comes back; or a wide text too long) or 4 (no such id); the error-text functions
// return 1 when the status has a text of its own, else 0.

#include <cstddef>
#include <cstdint>
#include <wchar.h>

#include "apps/korapi/kor_status.h"
#include "core/Export.h"

// One message of the built table: its text lies at `offset` in the pool, `length` bytes
// followed by a zero byte.
struct MessageRecord {
  int32_t id;
  int32_t length;
  int32_t offset;
};
static_assert(sizeof(MessageRecord) == 12, "MessageRecord is read by clients as 12 bytes");

extern "C" {

QUENVEX_EXPORT extern int32_t tableInitialized;   // 0 until built, 1 after
QUENVEX_EXPORT extern MessageRecord* RecordTable; // TotalRecord + 1 records, the first 1,286 filled
QUENVEX_EXPORT extern MessageRecord* RecordPtr;   // just past the last filled record
QUENVEX_EXPORT extern char* MessageBuffer;        // the text pool
QUENVEX_EXPORT extern int32_t TotalRecord;        // highest message id
QUENVEX_EXPORT extern int32_t TotalBufferSize;    // sum over all texts of length + 1

// Any arguments after the id are accepted and ignored.
QUENVEX_EXPORT int KorGetStringA(char* destination, unsigned* size, unsigned id, ...);
QUENVEX_EXPORT int KorGetStringW(wchar_t* destination, unsigned* size, unsigned id, ...);
QUENVEX_EXPORT int KorPutStringA(const char* source, unsigned* size, unsigned id, ...);
QUENVEX_EXPORT int KorPutStringW(const wchar_t* source, unsigned* size, unsigned id, ...);
QUENVEX_EXPORT int KorFreeStringResources(void);

// `text` holds 320 characters, the terminator included.
QUENVEX_EXPORT int KorGetErrorTextA(KOR_STATUS status, char* text);
QUENVEX_EXPORT int KorGetErrorTextW(KOR_STATUS status, wchar_t* text);
QUENVEX_EXPORT int KorPutErrorTextA(KOR_STATUS status, const char* text);
QUENVEX_EXPORT int KorPutErrorTextW(KOR_STATUS status, const wchar_t* text);

}  // extern "C"

// ---- Inside the library -------------------------------------------------------------------

constexpr unsigned kKorErrorTextSize = 320;
constexpr unsigned kKorFallbackMessage = 312;  // text of a status without one of its own

// Ids of the run-time detail slots, each right after its format.
enum KorDetailSlot : unsigned {
  KOR_SLOT_LOCK_OPEN = 1185,
  KOR_SLOT_DEBUG_FILE_OPEN = 1187,
  KOR_SLOT_LOCK_CLOSE = 1189,
  KOR_SLOT_LOCK_CREATE = 1191,
  KOR_SLOT_LOCK_FCNTL = 1193,
  KOR_SLOT_DRIVER_IOCTL = 1195,
  KOR_SLOT_MARK_DELETE = 1198,
  KOR_SLOT_DELETE_TEMP_FILES = 1201,
};

// The detail formats, as messages 1184, 1186, 1188, 1190, 1192, 1194, 1197 and 1200 hold them.
// The library formats with these constants only: a client may overwrite the table's copies.
#define KOR_FMT_LOCK_OPEN "Failed to open adapter lock file, %3d=%.30s."
#define KOR_FMT_DEBUG_FILE_OPEN "Failed to open debug file, %3d=%.30s."
#define KOR_FMT_LOCK_CLOSE "Failed to close adapter lock file, %3d=%.30s."
#define KOR_FMT_LOCK_CREATE "Failed to create adapter lock file, %3d=%.30s."
#define KOR_FMT_LOCK_FCNTL "Failed to lock/unlock adapter lock file, %3d=%.30s."
#define KOR_FMT_DRIVER_IOCTL "The driver could not execute the requested IOCTL %.25s, %3d=%.30s."
#define KOR_FMT_MARK_DELETE "Failed to mark container for delete, %3d=%.30s."
#define KOR_FMT_DELETE_TEMP_FILES \
  "Cannot use temporary files for delete prep or delete restore, %.10s caused %3d=%.30s."

// Fill a detail slot from a failed call's error number (`errno`; 0 gives an empty error text)
// and, where the format names one, the failed request or step. The text is cut to the slot,
// and the status that shows the slot (475, 502, 476, 477, 478, 479, 481, 483) reads it until
// the next failure of the kind. Return KorPutStringA's result.
int KorFormatLockOpenError(int err);                              // 1184 -> 1185
int KorFormatDebugFileError(int err);                             // 1186 -> 1187
int KorFormatLockCloseError(int err);                             // 1188 -> 1189
int KorFormatLockCreateError(int err);                            // 1190 -> 1191
int KorFormatLockFcntlError(int err);                             // 1192 -> 1193
int KorFormatDriverError(const char* ioctlName, int err);         // 1194 -> 1195
int KorFormatMarkDeleteError(int err);                            // 1197 -> 1198
int KorFormatDeleteTempFileError(const char* step, int err);      // 1200 -> 1201

// The message the status reads (its row of the status map), or 0 when it has none.
unsigned KorMessageOfStatus(int32_t status);

// How many times the table has been built in this process (tests watch it).
unsigned KorMessageTableBuildCount();

// ---- The compiled-in texts (fa_message_table.cpp, generated) ------------------------------

struct KorMessageText {
  int32_t id;
  uint32_t length;  // bytes, without the terminator
  const char* text;
};

constexpr unsigned kKorMessageCount = 1286;
constexpr int32_t kKorHighestMessageId = 8031;
extern const KorMessageText kKorMessageTexts[kKorMessageCount];
extern const int32_t kKorMessagePoolSize;  // sum of length + 1

constexpr bool korSameText(const char* a, const char* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

constexpr uint32_t korTextLength(const char* text) {
  uint32_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

constexpr bool korMessageTextsConsistent(const KorMessageText* texts, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    if (texts[i].id <= 0 || texts[i].id > kKorHighestMessageId) return false;
    if (i > 0 && texts[i].id <= texts[i - 1].id) return false;
    if (korTextLength(texts[i].text) != texts[i].length) return false;
  }
  return true;
}

constexpr int32_t korMessagePoolSize(const KorMessageText* texts, unsigned count) {
  int32_t size = 0;
  for (unsigned i = 0; i < count; ++i) size += static_cast<int32_t>(texts[i].length) + 1;
  return size;
}

constexpr const char* korMessageText(const KorMessageText* texts, unsigned count, int32_t id) {
  for (unsigned i = 0; i < count; ++i)
    if (texts[i].id == id) return texts[i].text;
  return "";
}
