#pragma once

#include <cstdint>

#include "apps/korapi/kor_status.h"
#include "core/Export.h"

extern "C" {
// 213 when the host's OS type is one the API refuses (never on this platform), else 1. Both
// arguments are unused (the open passes 7 as the second).
QUENVEX_EXPORT KOR_STATUS KorValidHostOs(uint32_t unused1, uint32_t unused2);
QUENVEX_EXPORT int KorIsNTOS(uint32_t osType);
QUENVEX_EXPORT int KorIsUnixOS(uint32_t osType);
}
