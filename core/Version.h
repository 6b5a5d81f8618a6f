#pragma once

#include "core/Export.h"

// The library's version text, written as the version attribute of the configuration root.
extern "C" QUENVEX_EXPORT const char* const QUENVEX_VERSION;
