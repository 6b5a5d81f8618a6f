#pragma once

// The FIB transport: routing a FIB by the connection's kind to the driver and back.

#include <cstdint>

#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_fib.h"

KOR_STATUS KorInternalSendReceiveFib(KORAPI_CONTEXT* context, _FIB* fib, int throwOnFailure);
// The same for a FIB that names a buffer of the caller's (only the local driver takes one).
KOR_STATUS KorInternalSendReceiveFibWithBuffer(KORAPI_CONTEXT* context, _FIB* fib, void* buffer);
KOR_STATUS KorInternalSendReceiveSynchFib(KORAPI_CONTEXT* context, _FIB* fib);
KOR_STATUS KorInternalDeviceDriverCall(KORAPI_CONTEXT* context, uint32_t request, void* input,
                                       uint32_t inputLength, void* output, uint32_t outputLength,
                                       uint32_t* returned);
int InternalWaitAndGetAsyncFib(KORAPI_CONTEXT* context, _FIB* fib);

extern "C" {
QUENVEX_EXPORT KOR_STATUS KorSendReceiveFib(KOR_HANDLE handle, _FIB* fib);
QUENVEX_EXPORT KOR_STATUS KorDeviceDriverCall(KOR_HANDLE handle, uint32_t request, void* input,
                                              uint32_t inputLength, void* output, uint32_t outputLength,
                                              uint32_t* returned);
QUENVEX_EXPORT KOR_STATUS KorSrvWaitAndGetAsyncFib(KOR_HANDLE handle, int* got, _FIB* fib);
}
