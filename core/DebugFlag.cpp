/*
 * Prints construction and destruction traces to stderr, each switched by its own bit of one global
 * mask that starts at 0.
 */
#include "core/DebugFlag.h"

#include <cstdio>

uint32_t universalDebugFlag = 0;

namespace quenvex {

void traceConstructing(const char* what) {
  if (universalDebugFlag & kTraceConstruct) std::fprintf(stderr, "Constructing %s\n", what);
}

void traceDestructing(const char* what) {
  if (universalDebugFlag & kTraceDestruct) std::fprintf(stderr, "Destructing %s\n", what);
}

}  // namespace quenvex
