#pragma once

#include <cstdint>

#include "core/Export.h"

// The host's debug mask: bit 0x10 traces constructions, bit 0x20 destructions, on stderr.
extern "C" QUENVEX_EXPORT uint32_t universalDebugFlag;

namespace quenvex {

constexpr uint32_t kTraceConstruct = 0x10;
constexpr uint32_t kTraceDestruct = 0x20;

// "Constructing <what>\n" / "Destructing <what>\n" when the matching bit is set.
void traceConstructing(const char* what);
void traceDestructing(const char* what);

}  // namespace quenvex
