#pragma once

// Adapter enumeration: the record handed to the callers' callback and the walk over the
// driver's device nodes.

#include <wchar.h>

#include <cstddef>
#include <cstdint>

#include "apps/korapi/kor_status.h"
#include "core/Export.h"

static_assert(sizeof(wchar_t) == 4, "wide characters are 4 bytes on every target");

struct _tagKOR_ADAPTER_ENUM_INFO {
  uint8_t reserved0[208];
  wchar_t hostName[52];    // 208
  wchar_t deviceName[17];  // 416: OEM prefix and adapter number
  wchar_t model[18];       // 484: at most 17 characters
  uint32_t adapterType;    // 556
  uint32_t lockState;      // 560: KOR_ADAPTER_AVAIL_TYPE
  uint32_t clustered;      // 564
  uint32_t info68;         // 568
  uint32_t info72;         // 572
  uint32_t infoByte31;     // 576
  uint32_t infoByte30;     // 580
  uint32_t oemFlavour;     // 584: adapter information word 84
  uint32_t supplement28;   // 588
  uint8_t reserved1[40];
};
typedef _tagKOR_ADAPTER_ENUM_INFO KOR_ADAPTER_ENUM_INFO;
static_assert(sizeof(KOR_ADAPTER_ENUM_INFO) == 632, "enumeration record is 632 bytes");
static_assert(offsetof(KOR_ADAPTER_ENUM_INFO, hostName) == 208 &&
                  offsetof(KOR_ADAPTER_ENUM_INFO, deviceName) == 416 &&
                  offsetof(KOR_ADAPTER_ENUM_INFO, model) == 484 &&
                  offsetof(KOR_ADAPTER_ENUM_INFO, adapterType) == 556 &&
                  offsetof(KOR_ADAPTER_ENUM_INFO, lockState) == 560 &&
                  offsetof(KOR_ADAPTER_ENUM_INFO, clustered) == 564 &&
                  offsetof(KOR_ADAPTER_ENUM_INFO, supplement28) == 588,
              "enumeration record offsets");

constexpr uint32_t kKorAdapterInfoSize = 88;  // command 703's answer
constexpr uint32_t kKorSupplementSize = 156;  // command 706's answer
constexpr uint32_t kKorOptionSupplement = 0x10000;

typedef KOR_STATUS (*KOR_ENUM_CALLBACK)(KOR_STATUS status, KOR_ADAPTER_ENUM_INFO* record, void* context);

extern "C" {
QUENVEX_EXPORT KOR_STATUS KorEnumAdaptersW(const wchar_t* host, const wchar_t* server, void* context,
                                           KOR_ENUM_CALLBACK callback);
QUENVEX_EXPORT KOR_STATUS KorEnumAdaptersA(const char* host, const char* server, void* context,
                                           KOR_ENUM_CALLBACK callback);
QUENVEX_EXPORT KOR_STATUS KorLocalEnumAdapters(void* context, KOR_ENUM_CALLBACK callback);
QUENVEX_EXPORT KOR_STATUS KorGetLocalAdapterInfo(uint32_t adapter, KOR_ADAPTER_ENUM_INFO* record);
QUENVEX_EXPORT KOR_STATUS KorUnloadAPI(void);
}

KOR_STATUS LocalEnumAdapters(int all, void* context, KOR_ENUM_CALLBACK callback);
int faos_GetAdapterInfo(int first, KOR_ADAPTER_ENUM_INFO* record);
// Fills the record from commands 703 (and 706) sent on `fd`; throws 479. When `info` is given
// it receives the 88 bytes of the adapter information, `supplement` the 156 of 706 (zeroes
// when not sent or failed) and `*haveSupplement` whether it came.
int faux_FillAdapterInfoStruct(int fd, const char* deviceName, KOR_ADAPTER_ENUM_INFO* record,
                               uint8_t* info = nullptr, uint8_t* supplement = nullptr,
                               bool* haveSupplement = nullptr);
void PopulateOSIndependentPartAdapterEnum(KOR_ADAPTER_ENUM_INFO* record, const uint8_t* info,
                                          const uint8_t* supplement, bool haveSupplement);
// Exported code translations.
QUENVEX_EXPORT uint32_t TranslatePLATtoAT(uint32_t platform, uint32_t flavour);
QUENVEX_EXPORT void TranslateAdapterTypeToText(uint32_t type, uint32_t flavour, wchar_t* text);
