#pragma once

// Small services of the controller API: SCSI device handles, translations of firmware codes,
// the adapter-memory dump and wide-string functions with 32-bit characters.

#include <wchar.h>

#include <cstdint>

#include "apps/korapi/fa_context.h"
#include "apps/korapi/kor_status.h"
#include "core/Export.h"

static_assert(sizeof(wchar_t) == 4, "wide characters are 4 bytes on every target");

// A device handle packs a SCSI address into 16 bits: target in bits 0-3, LUN in 4-6, bus in
// 7-12 (only buses 0 to 3 exist). This value names no device.
constexpr int kKorNoDevice = 0xFFFF;
constexpr int kKorNoAddress = 0xFF;

// Firmware codes of a device record's bus and device kind.
enum _E_CSS_BUS_TYPE : uint32_t {};
enum _E_CSS_DEVICE_TYPE : uint32_t {};

// Chunk of one adapter-memory read.
constexpr uint32_t kKorMemoryChunk = 512;

extern "C" {
QUENVEX_EXPORT int KorApiGetDevtFromBLT(int bus, int target, int lun);
QUENVEX_EXPORT int KorApiGetBusFromDeviceHandle(int handle);
QUENVEX_EXPORT int KorApiGetTargetFromDeviceHandle(int handle);
QUENVEX_EXPORT int KorApiGetLunFromDeviceHandle(int handle);

QUENVEX_EXPORT KOR_STATUS KorReadAdapterMemory(KOR_HANDLE handle, uint32_t address, int length, int overwrite,
                                               const char* fileName);

QUENVEX_EXPORT uint32_t FA_mbstowcs(wchar_t* dst, const char* src, uint32_t n);
QUENVEX_EXPORT uint32_t FA_wcstombs(char* dst, const wchar_t* src, uint32_t n);
QUENVEX_EXPORT uint32_t FA_wcslen(const wchar_t* s);
QUENVEX_EXPORT wchar_t* FA_wcsupr(wchar_t* s);
QUENVEX_EXPORT wchar_t* FA_wcslwr(wchar_t* s);
QUENVEX_EXPORT char* FA_strupr(char* s);
QUENVEX_EXPORT char* FA_strlwr(char* s);
QUENVEX_EXPORT wchar_t* FA_wcscpy(wchar_t* dst, const wchar_t* src);
QUENVEX_EXPORT wchar_t* FA_wcsncpy(wchar_t* dst, const wchar_t* src, uint32_t n);
QUENVEX_EXPORT int FA_wcscmp(const wchar_t* a, const wchar_t* b);
QUENVEX_EXPORT int FA_wcsncmp(const wchar_t* a, const wchar_t* b, uint32_t n);
// Base 10 whatever `base` says; the value is that of a 32-bit `strtol` on every target.
QUENVEX_EXPORT int32_t FA_wcstol(const wchar_t* s, wchar_t** end, int base);
QUENVEX_EXPORT wchar_t* FA_wcscat(wchar_t* dst, const wchar_t* src);
// `n` is the room of `dst` in characters, its NUL included.
QUENVEX_EXPORT wchar_t* FA_wcsncat(wchar_t* dst, const wchar_t* src, uint32_t n);
}

QUENVEX_EXPORT uint32_t TranslateFwBusTypeToKorChannel(_E_CSS_BUS_TYPE busType);
QUENVEX_EXPORT uint32_t TranslateFwDevTypeToKorDevType(_E_CSS_DEVICE_TYPE deviceType);
