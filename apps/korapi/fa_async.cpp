// The FIB transport and the wait for adapter-initiated FIBs.
#include <cstring>

#include "apps/korapi/fa_aif.h"
#include "apps/korapi/fa_transport.h"
#include "apps/korapi/fa_unsupported.h"

KOR_STATUS KorInternalSendReceiveFib(KORAPI_CONTEXT* context, _FIB* fib, int throwOnFailure) {
  KOR_STATUS result;
  if (context->connectionKind == 1) {
    result = static_cast<KOR_STATUS>(NetworkSendReceiveFib(context, fib));
  } else if (context->connectionKind != 0) {
    result = KOR_STS_BAD_CONNECTION_KIND;
  } else if (context->simulatorKind == 1) {
    result = static_cast<KOR_STATUS>(SimulatorSendReceiveFib(context, fib));
  } else if (context->simulatorKind != 0) {
    result = KOR_STS_BAD_SIMULATOR_KIND;
  } else {
    result = faos_SendReceiveFIB(context, fib);
  }
  if (throwOnFailure != 0 && result != KOR_STATUS_SUCCESS) throw result;
  return result;
}

KOR_STATUS KorInternalSendReceiveFibWithBuffer(KORAPI_CONTEXT* context, _FIB* fib, void* buffer) {
  if (context->connectionKind == 0 && context->simulatorKind == 0) return faos_SendReceiveFIB(context, fib, buffer);
  return KorInternalSendReceiveFib(context, fib, 0);
}

KOR_STATUS KorInternalSendReceiveSynchFib(KORAPI_CONTEXT* context, _FIB* fib) {
  KOR_STATUS result;
  if (context->connectionKind == 1) {
    result = static_cast<KOR_STATUS>(NetworkSendReceiveFib(context, fib));
  } else if (context->connectionKind != 0) {
    throw KOR_STS_BAD_CONNECTION_KIND;
  } else if (context->simulatorKind == 1) {
    result = static_cast<KOR_STATUS>(SimulatorSendReceiveFib(context, fib));
  } else if (context->simulatorKind != 0) {
    throw KOR_STS_BAD_SIMULATOR_KIND;
  } else {
    return static_cast<KOR_STATUS>(faos_SendReceiveSynchFIB(context, fib));
  }
  if (result != KOR_STATUS_SUCCESS) throw result;
  return result;
}

KOR_STATUS KorInternalDeviceDriverCall(KORAPI_CONTEXT* context, uint32_t request, void* input,
                                       uint32_t inputLength, void* output, uint32_t outputLength,
                                       uint32_t* returned) {
  try {
    if (context->connectionKind == 1)
      return static_cast<KOR_STATUS>(
          NetworkDeviceDriverCall(context, request, input, inputLength, output, outputLength, returned));
    if (context->connectionKind != 0) return KOR_STS_BAD_CONNECTION_KIND;
    if (context->simulatorKind == 1) return KOR_STS_NOT_SUPPORTED_BY_ADAPTER;
    if (context->simulatorKind != 0) return KOR_STS_BAD_SIMULATOR_KIND;
    return static_cast<KOR_STATUS>(
        fant_DeviceDriverCall(context, request, input, inputLength, output, outputLength, returned));
  } catch (...) {
    return korStatusOfCurrentException();
  }
}

int InternalWaitAndGetAsyncFib(KORAPI_CONTEXT* context, _FIB* fib) {
  // Local adapters: the event thread's way, on the connection's thread channel.
  if (context->connectionKind == 0 && context->simulatorKind == 0) return AdapterWaitAndGetAsyncFib(context, fib, nullptr);
  if (context->connectionKind == 0 && context->simulatorKind == 1)
    return SimulatorWaitAndGetAsyncFib(context, fib) == 1 ? 1 : 0;
  if (context->connectionKind == 1) {
    if (context->aifStop.load() != 0) return 0;
    return NetworkWaitAndGetAsyncFib(context, fib) == 1 ? 1 : 0;
  }
  return 0;
}

extern "C" {

KOR_STATUS KorSendReceiveFib(KOR_HANDLE handle, _FIB* fib) {
  return korApiFrame(handle, KOR_FRAME_RAW_COMMAND, nullptr, [&](KORAPI_CONTEXT* context) {
    if (fib == nullptr) return KOR_STS_MISSING_ARGUMENT;
    return KorInternalSendReceiveFib(context, fib, 1);
  });
}

KOR_STATUS KorDeviceDriverCall(KOR_HANDLE handle, uint32_t request, void* input, uint32_t inputLength,
                               void* output, uint32_t outputLength, uint32_t* returned) {
  return korApiFrame(handle, KOR_FRAME_RAW_COMMAND, nullptr, [&](KORAPI_CONTEXT* context) {
    return KorInternalDeviceDriverCall(context, request, input, inputLength, output, outputLength, returned);
  });
}

// A service host's wait holds the connection as a frame does (without its API mutex): a close
// ends the wait and lets the connection go once the call has returned.
KOR_STATUS KorSrvWaitAndGetAsyncFib(KOR_HANDLE handle, int* got, _FIB* fib) {
  try {
    if (got != nullptr) *got = 0;
    KorContextHold hold(handle);
    KORAPI_CONTEXT* context = hold.context();
    if (context == nullptr) return KOR_STS_INVALID_HANDLE;
    if (context->aifStop.load() != 0 || fib == nullptr) return KOR_STS_NO_ASYNC_FIB;
    if (InternalWaitAndGetAsyncFib(context, fib) == 0) return KOR_STS_NO_ASYNC_FIB;
    if (got != nullptr) *got = 1;
    return KOR_STATUS_SUCCESS;
  } catch (...) {
    return korStatusOfCurrentException();
  }
}

}  // extern "C"
