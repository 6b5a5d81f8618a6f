#include "apps/korapi/fa_messages.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

int32_t tableInitialized = 0;
MessageRecord* RecordTable = nullptr;
MessageRecord* RecordPtr = nullptr;
char* MessageBuffer = nullptr;
int32_t TotalRecord = 0;
int32_t TotalBufferSize = 0;

namespace {

// Build and release take the mutex; lookups test the flag first, so a built table costs
// them one acquire load. The exported globals mirror the state for clients, but the
// lookups go by these copies, whatever a client writes into the globals.
std::mutex tableMutex;
std::atomic<bool> tableBuilt{false};
MessageRecord* records = nullptr;
char* pool = nullptr;
uint16_t* recordOfId = nullptr;  // id -> index + 1 of its record, 0 for none
std::atomic<unsigned> buildCount{0};

void InitMessageTable() {
  int32_t offset = 0;
  for (unsigned i = 0; i < kKorMessageCount; ++i) {
    const KorMessageText& message = kKorMessageTexts[i];
    std::memcpy(MessageBuffer + offset, message.text, message.length + 1);
    *RecordPtr = MessageRecord{message.id, static_cast<int32_t>(message.length), offset};
    recordOfId[message.id] = static_cast<uint16_t>(i + 1);
    ++RecordPtr;
    offset += static_cast<int32_t>(message.length) + 1;
  }
}

// Build the table; false (nothing left allocated, still unbuilt) when memory runs out.
bool main1() {
  TotalRecord = kKorHighestMessageId;
  TotalBufferSize = kKorMessagePoolSize;
  auto* newRecords =
      static_cast<MessageRecord*>(std::calloc(kKorHighestMessageId + 1, sizeof(MessageRecord)));
  auto* newPool = static_cast<char*>(std::malloc(kKorMessagePoolSize + 1));
  auto* newIndex = static_cast<uint16_t*>(std::calloc(kKorHighestMessageId + 1, sizeof(uint16_t)));
  if (newRecords == nullptr || newPool == nullptr || newIndex == nullptr) {
    std::free(newRecords);
    std::free(newPool);
    std::free(newIndex);
    return false;
  }
  records = newRecords;
  pool = newPool;
  recordOfId = newIndex;
  RecordTable = RecordPtr = newRecords;
  MessageBuffer = newPool;
  InitMessageTable();
  pool[kKorMessagePoolSize] = 0;
  return true;
}

bool ensureTable() {
  if (tableBuilt.load(std::memory_order_acquire)) return true;
  std::lock_guard<std::mutex> lock(tableMutex);
  if (tableBuilt.load(std::memory_order_relaxed)) return true;
  if (!main1()) return false;
  tableInitialized = 1;
  buildCount.fetch_add(1, std::memory_order_relaxed);
  tableBuilt.store(true, std::memory_order_release);
  return true;
}

const MessageRecord* findRecord(unsigned id) {
  if (!ensureTable()) return nullptr;
  if (id > static_cast<unsigned>(kKorHighestMessageId)) return nullptr;
  const uint16_t index = recordOfId[id];
  return index == 0 ? nullptr : &records[index - 1];
}

// Stores `source` (at most `count` characters, stopped by its zero) in the record's place,
// zero-filled to the record's length: a message never grows or shrinks.
template <typename Char, typename Narrow>
void storeText(const MessageRecord& record, const Char* source, uint32_t count, Narrow narrow) {
  char* place = pool + record.offset;
  const uint32_t length = static_cast<uint32_t>(record.length);
  uint32_t n = 0;
  for (; n < count && source[n] != 0; ++n) place[n] = narrow(source[n]);
  std::memset(place + n, 0, length - n);
  place[length] = 0;
}

// The error text of `err` for a detail slot; empty for 0. Both strerror_r flavours.
[[maybe_unused]] const char* pickErrorText(int result, const char* buffer) {
  return result == 0 ? buffer : "";
}
[[maybe_unused]] const char* pickErrorText(const char* result, const char*) {
  return result != nullptr ? result : "";
}
const char* errorText(int err, char* buffer, size_t size) {
  if (err == 0) return "";
  buffer[0] = 0;
  return pickErrorText(strerror_r(err, buffer, size), buffer);
}

// Formats into a bounded buffer and stores the result into the slot, cut to its length.
__attribute__((format(printf, 2, 3))) int fillSlot(unsigned slot, const char* format, ...) {
  char text[640];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  unsigned size = sizeof text;
  return KorPutStringA(text, &size, slot);
}

}  // namespace

extern "C" {

int KorGetStringA(char* destination, unsigned* size, unsigned id, ...) {
  const MessageRecord* record = findRecord(id);
  if (record == nullptr) return 4;
  const uint32_t needed = static_cast<uint32_t>(record->length) + 1;
  if (*size < needed) {
    *size = needed;
    return 1;
  }
  *size = needed;
  const char* text = pool + record->offset;
  const size_t n = strnlen(text, needed - 1);
  std::memcpy(destination, text, n);
  std::memset(destination + n, 0, needed - n);
  return 0;
}

int KorGetStringW(wchar_t* destination, unsigned* size, unsigned id, ...) {
  const MessageRecord* record = findRecord(id);
  if (record == nullptr) return 4;
  const uint32_t needed = static_cast<uint32_t>(record->length) + 1;
  if (*size < needed) {
    *size = needed;
    return 1;
  }
  *size = needed;
  const unsigned char* text = reinterpret_cast<const unsigned char*>(pool + record->offset);
  uint32_t n = 0;
  for (; n + 1 < needed && text[n] != 0; ++n) destination[n] = static_cast<wchar_t>(text[n]);
  for (; n < needed; ++n) destination[n] = 0;
  return 0;
}

int KorPutStringA(const char* source, unsigned* size, unsigned id, ...) {
  const MessageRecord* record = findRecord(id);
  if (record == nullptr) return 4;
  const uint32_t length = static_cast<uint32_t>(record->length);
  if (*size > length) *size = length;
  storeText(*record, source, *size, [](char c) { return c; });
  return 0;
}

int KorPutStringW(const wchar_t* source, unsigned* size, unsigned id, ...) {
  const MessageRecord* record = findRecord(id);
  if (record == nullptr) return 4;
  const uint32_t length = static_cast<uint32_t>(record->length);
  if (*size > length + 1) {
    *size = length + 1;
    return 1;
  }
  if (*size > length) *size = length;
  // Characters beyond one byte have no single-byte form here.
  storeText(*record, source, *size, [](wchar_t c) {
    const uint32_t code = static_cast<uint32_t>(c);
    return static_cast<char>(code <= 0xFF ? code : '?');
  });
  return 0;
}

int KorFreeStringResources(void) {
  std::lock_guard<std::mutex> lock(tableMutex);
  if (tableBuilt.load(std::memory_order_relaxed)) {
    tableBuilt.store(false, std::memory_order_release);
    std::free(pool);
    std::free(records);
    std::free(recordOfId);
    pool = nullptr;
    records = nullptr;
    recordOfId = nullptr;
    MessageBuffer = nullptr;
    RecordTable = nullptr;
    RecordPtr = nullptr;
    tableInitialized = 0;
  }
  return 0;
}

}  // extern "C"

unsigned KorMessageTableBuildCount() { return buildCount.load(std::memory_order_relaxed); }

// Each helper passes its own format a value for every conversion.
int KorFormatLockOpenError(int err) {
  char buffer[256];
  return fillSlot(KOR_SLOT_LOCK_OPEN, KOR_FMT_LOCK_OPEN, err, errorText(err, buffer, sizeof buffer));
}

int KorFormatDebugFileError(int err) {
  char buffer[256];
  return fillSlot(KOR_SLOT_DEBUG_FILE_OPEN, KOR_FMT_DEBUG_FILE_OPEN, err,
                  errorText(err, buffer, sizeof buffer));
}

int KorFormatLockCloseError(int err) {
  char buffer[256];
  return fillSlot(KOR_SLOT_LOCK_CLOSE, KOR_FMT_LOCK_CLOSE, err, errorText(err, buffer, sizeof buffer));
}

int KorFormatLockCreateError(int err) {
  char buffer[256];
  return fillSlot(KOR_SLOT_LOCK_CREATE, KOR_FMT_LOCK_CREATE, err,
                  errorText(err, buffer, sizeof buffer));
}

int KorFormatLockFcntlError(int err) {
  char buffer[256];
  return fillSlot(KOR_SLOT_LOCK_FCNTL, KOR_FMT_LOCK_FCNTL, err, errorText(err, buffer, sizeof buffer));
}

int KorFormatDriverError(const char* ioctlName, int err) {
  char buffer[256];
  return fillSlot(KOR_SLOT_DRIVER_IOCTL, KOR_FMT_DRIVER_IOCTL, ioctlName != nullptr ? ioctlName : "",
                  err, errorText(err, buffer, sizeof buffer));
}

int KorFormatMarkDeleteError(int err) {
  char buffer[256];
  return fillSlot(KOR_SLOT_MARK_DELETE, KOR_FMT_MARK_DELETE, err,
                  errorText(err, buffer, sizeof buffer));
}

int KorFormatDeleteTempFileError(const char* step, int err) {
  char buffer[256];
  return fillSlot(KOR_SLOT_DELETE_TEMP_FILES, KOR_FMT_DELETE_TEMP_FILES, step != nullptr ? step : "",
                  err, errorText(err, buffer, sizeof buffer));
}
