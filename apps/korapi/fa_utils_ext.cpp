// Device handles, firmware code translations, the adapter-memory dump and the wide-string
// functions.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>
#include <string>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_utilities.h"
#include "apps/korapi/faos_seam.h"

// ---- Device handles -----------------------------------------------------------------------

namespace {
constexpr int kBusFieldMax = 0x3F;
constexpr int kLunFieldMax = 7;
constexpr int kTargetFieldMax = 0xF;
constexpr int kHighestBus = 3;

bool namesNoBus(int handle) { return handle == kKorNoDevice || ((handle >> 7) & kBusFieldMax) > kHighestBus; }
}  // namespace

extern "C" {

// A value that does not fit its field names no device: masking it would name another one.
int KorApiGetDevtFromBLT(int bus, int target, int lun) {
  if (bus < 0 || bus > kBusFieldMax || target < 0 || target > kTargetFieldMax || lun < 0 || lun > kLunFieldMax)
    return kKorNoDevice;
  return (bus << 7) | (lun << 4) | target;
}

int KorApiGetBusFromDeviceHandle(int handle) {
  return namesNoBus(handle) ? kKorNoAddress : (handle >> 7) & kBusFieldMax;
}

int KorApiGetTargetFromDeviceHandle(int handle) {
  return namesNoBus(handle) ? kKorNoAddress : handle & kTargetFieldMax;
}

int KorApiGetLunFromDeviceHandle(int handle) {
  return namesNoBus(handle) ? kKorNoAddress : (handle >> 4) & kLunFieldMax;
}

}  // extern "C"

// ---- Code translations --------------------------------------------------------------------

uint32_t TranslateFwBusTypeToKorChannel(_E_CSS_BUS_TYPE busType) {
  const uint32_t code = static_cast<uint32_t>(busType);
  return code >= 1 && code <= 11 ? code : 0;
}

uint32_t TranslateFwDevTypeToKorDevType(_E_CSS_DEVICE_TYPE deviceType) {
  switch (static_cast<uint32_t>(deviceType)) {
    case 1:
      return 0;
    case 2:
      return 2;
    default:
      return 1;
  }
}

// ---- Adapter memory -----------------------------------------------------------------------

namespace {

class DumpFile {
 public:
  DumpFile() = default;
  DumpFile(const DumpFile&) = delete;
  DumpFile& operator=(const DumpFile&) = delete;
  ~DumpFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // An existing file is kept unless `overwrite`: the exclusive create decides in one step (no
  // window between a probe and the create), and a link planted at the name is never followed.
  KOR_STATUS open(const char* fileName, int overwrite) {
    if (fileName == nullptr || fileName[0] == 0) return KOR_STS_DUMP_FILE_OPEN_FAILED;
    const std::string path = faos_CallerPath(fileName);
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | (overwrite != 0 ? O_TRUNC : O_EXCL);
    fd_ = ::open(path.c_str(), flags, 0666);
    if (fd_ >= 0) return KOR_STATUS_SUCCESS;
    return overwrite == 0 && errno == EEXIST ? KOR_STS_DUMP_FILE_EXISTS : KOR_STS_DUMP_FILE_OPEN_FAILED;
  }
  int fd() const { return fd_; }
  // A failed close may have lost written data.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_ = -1;
};

}  // namespace

extern "C" KOR_STATUS KorReadAdapterMemory(KOR_HANDLE handle, uint32_t address, int length, int overwrite,
                                           const char* fileName) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, nullptr, [&](KORAPI_CONTEXT* ctx) -> KOR_STATUS {
    DumpFile file;
    const KOR_STATUS opened = file.open(fileName, overwrite);
    if (opened != KOR_STATUS_SUCCESS) return opened;
    KOR_STATUS result = KOR_STATUS_SUCCESS;
    unsigned char chunk[kKorMemoryChunk];
    for (int32_t remaining = length; remaining > 0;) {
      const uint32_t size = remaining < static_cast<int32_t>(kKorMemoryChunk) ? static_cast<uint32_t>(remaining)
                                                                            : kKorMemoryChunk;
      result = static_cast<KOR_STATUS>(CT_GetMemory(ctx, address, size, chunk));
      if (result != KOR_STATUS_SUCCESS) break;
      if (!faos_WriteAll(file.fd(), chunk, size)) {
        result = KOR_STS_DUMP_FILE_WRITE_FAILED;
        break;
      }
      address += size;
      remaining -= static_cast<int32_t>(size);
    }
    if (!file.close() && result == KOR_STATUS_SUCCESS) result = KOR_STS_DUMP_FILE_WRITE_FAILED;
    return result;
  });
}

// ---- Wide strings -------------------------------------------------------------------------

namespace {
template <typename Char>
Char* changeCase(Char* s, Char from, Char to) {
  if (s == nullptr) return s;
  for (Char* p = s; *p != 0; ++p)
    if (*p >= from && *p <= static_cast<Char>(from + 25)) *p = static_cast<Char>(*p - from + to);
  return s;
}

int compare(wchar_t a, wchar_t b) {
  const int32_t x = static_cast<int32_t>(a);
  const int32_t y = static_cast<int32_t>(b);
  return x > y ? 1 : x < y ? -1 : 0;
}
}  // namespace

extern "C" {

uint32_t FA_mbstowcs(wchar_t* dst, const char* src, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    // Sign-extended on every target (char is unsigned on ARM).
    dst[i] = static_cast<wchar_t>(static_cast<int8_t>(static_cast<uint8_t>(src[i])));
    if (dst[i] == 0) return i;
  }
  return n;
}

uint32_t FA_wcstombs(char* dst, const wchar_t* src, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    dst[i] = static_cast<char>(static_cast<uint32_t>(src[i]) & 0xFF);
    if (dst[i] == 0) return i;
  }
  return n;
}

uint32_t FA_wcslen(const wchar_t* s) {
  uint32_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

wchar_t* FA_wcsupr(wchar_t* s) { return changeCase<wchar_t>(s, L'a', L'A'); }
wchar_t* FA_wcslwr(wchar_t* s) { return changeCase<wchar_t>(s, L'A', L'a'); }
char* FA_strupr(char* s) { return changeCase<char>(s, 'a', 'A'); }
char* FA_strlwr(char* s) { return changeCase<char>(s, 'A', 'a'); }

wchar_t* FA_wcscpy(wchar_t* dst, const wchar_t* src) {
  uint32_t i = 0;
  do {
    dst[i] = src[i];
  } while (src[i++] != 0);
  return dst;
}

wchar_t* FA_wcsncpy(wchar_t* dst, const wchar_t* src, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    dst[i] = src[i];
    if (src[i] == 0) break;
  }
  return dst;
}

int FA_wcscmp(const wchar_t* a, const wchar_t* b) {
  for (uint32_t i = 0;; ++i) {
    const int order = compare(a[i], b[i]);
    if (order != 0 || a[i] == 0) return order;
  }
}

int FA_wcsncmp(const wchar_t* a, const wchar_t* b, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    const int order = compare(a[i], b[i]);
    if (order != 0 || a[i] == 0) return order;
  }
  return 0;
}

int32_t FA_wcstol(const wchar_t* s, wchar_t** end, int /*base*/) {
  if (end != nullptr) *end = const_cast<wchar_t*>(s);
  if (s == nullptr) return 0;
  const uint32_t length = FA_wcslen(s);
  char* narrow = new (std::nothrow) char[length + 1];
  if (narrow == nullptr) return 0;
  FA_wcstombs(narrow, s, length + 1);
  char* stop = narrow;
  long long value = std::strtoll(narrow, &stop, 10);
  // The range of a 32-bit long, whatever the target's long is.
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  if (end != nullptr) *end = const_cast<wchar_t*>(s) + (stop - narrow);
  delete[] narrow;
  return static_cast<int32_t>(value);
}

// Both append the whole source after the destination's text (a true append); the bounded form
// never writes at or past index n and always leaves the result terminated.
wchar_t* FA_wcscat(wchar_t* dst, const wchar_t* src) {
  FA_wcscpy(dst + FA_wcslen(dst), src);
  return dst;
}

wchar_t* FA_wcsncat(wchar_t* dst, const wchar_t* src, uint32_t n) {
  uint32_t i = 0;
  while (i < n && dst[i] != 0) ++i;
  if (i == n) return dst;  // no terminator within the room: nothing to append to
  for (uint32_t j = 0; i + 1 < n && src[j] != 0; ++i, ++j) dst[i] = src[j];
  dst[i] = 0;
  return dst;
}

}  // extern "C"
