#pragma once

#include <cstdint>

// Status of every controller-API routine: 1 is success. Internal routines throw it as an
// exception of this very type; the exported routine's frame catches it and returns it.
enum KOR_STATUS : int32_t {
  KOR_STATUS_SUCCESS = 1,

  // Statuses of the controller access layer (handle table, entry frame, transport, OS layer).
  KOR_STS_NOT_FOUND = 3,             // no such adapter, node or entry
  KOR_STS_BUFFER_TOO_SMALL = 5,
  KOR_STS_MISSING_ARGUMENT = 7,
  KOR_STS_INVALID_HANDLE = 9,
  KOR_STS_NOT_SUPPORTED_BY_ADAPTER = 31,
  KOR_STS_BAD_SIMULATOR_KIND = 59,
  KOR_STS_BAD_CONNECTION_KIND = 60,
  KOR_STS_NOT_IMPLEMENTED = 66,
  KOR_STS_MINIPORT_DRV_TOO_OLD = 84,
  KOR_STS_MINIPORT_DRV_TOO_NEW = 87,
  KOR_STS_OUT_OF_MEMORY = 91,
  KOR_STS_NOT_OPENED_READ_WRITE = 122,
  KOR_STS_ACCESS_NOT_READABLE = 123,
  KOR_STS_ACCESS_NO_RAW_COMMANDS = 124,
  KOR_STS_ADAPTER_PAUSED = 129,
  KOR_STS_OPENED_READ_WRITE = 134,   // another process holds the adapter read-write
  KOR_STS_NO_ASYNC_FIB = 194,
  KOR_STS_INVALID_HOST_OS = 213,
  KOR_STS_UX_INVALID_ADAPTER_TYPE = 473,
  KOR_STS_UX_LOCK_OPEN_FAILED = 475,
  KOR_STS_UX_LOCK_CLOSE_FAILED = 476,
  KOR_STS_UX_LOCK_CREATE_FAILED = 477,
  KOR_STS_UX_LOCK_FCNTL_FAILED = 478,
  KOR_STS_UX_IOCTL_FAILED = 479,
  KOR_STS_UX_AUTH_REQUIRED = 484,
  KOR_STS_UX_MUTEX_CREATE = 485,
  KOR_STS_UX_MUTEX_GET_LOCK = 486,
  KOR_STS_UX_MUTEX_RELEASE = 487,
  KOR_STS_UX_MUTEX_DESTROY = 488,
  KOR_STS_UX_SEMA_CREATE = 489,
  KOR_STS_UX_SEMA_WAIT = 490,
  KOR_STS_UX_SEMA_POST = 491,
  KOR_STS_UX_SEMA_DESTROY = 492,
  KOR_STS_UX_THREAD_CREATE = 493,
  KOR_STS_UX_DEBUG_FILE_OPEN = 502,
  KOR_STS_HBR_BUSY = 512,
  KOR_STS_NOT_SUPPORTED = 514,
};

// Tells an internal routine whether to throw its failing status (0) or return it (other).
typedef int32_t KOR_THROW_MODE;
