#pragma once

#include <cstdint>

// Status of every controller-API routine: 1 is success. Internal routines throw it as an
// exception of this very type; the exported routine's frame catches it and returns it.
enum KOR_STATUS : int32_t {
  KOR_STATUS_SUCCESS = 1,
};

// Tells an internal routine whether to throw its failing status (0) or return it (other).
typedef int32_t KOR_THROW_MODE;
