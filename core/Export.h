#pragma once

// Symbols marked QUENVEX_EXPORT form the shared library's interface; everything else is
// compiled with hidden visibility.
#define QUENVEX_EXPORT __attribute__((visibility("default")))
