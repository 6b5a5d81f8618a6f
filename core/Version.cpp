/*
 * Defines the version text; its header gives the constant external C linkage.
 */
#include "core/Version.h"

const char* const QUENVEX_VERSION = "1.95-2";
