#pragma once

// The syntax of adapter names: [\\\SERVER\\][\\HOST][\]ADAPTER, split into its three parts.

#include <wchar.h>

#include <cstdint>

#include "apps/korapi/kor_status.h"
#include "core/Export.h"

constexpr uint32_t kKorMaxAdapterNameLength = 829;
// Part sizes the open passes.
constexpr uint32_t kKorAdapterPartSize = 132;
constexpr uint32_t kKorHostPartSize = 259;
constexpr uint32_t kKorServerPartSize = 52;

// 1 with the three parts upper-cased and terminated in the buffers (each holds at most its
// count less one characters), 233 for a name longer than 829 characters, 8 for a name of no
// accepted form. The buffers are written only on success.
extern "C" QUENVEX_EXPORT KOR_STATUS KorParseAdapterName(const wchar_t* name, wchar_t* adapter,
                                                         uint32_t adapterCount, wchar_t* host, uint32_t hostCount,
                                                         wchar_t* server, uint32_t serverCount);
