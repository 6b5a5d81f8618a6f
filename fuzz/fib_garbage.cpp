// The simulated controller answers every driver request with the input's bytes while the
// enumeration and the adapter-event channel run: nothing may crash, hang or read past a FIB.
#include <cstddef>
#include <cstdint>

#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_enum.h"
#include "apps/korapi/fa_transport.h"
#include "sim/SimHost.h"

namespace {

KOR_STATUS countRecords(KOR_STATUS, KOR_ADAPTER_ENUM_INFO* record, void* context) {
  if (record != nullptr) ++*static_cast<int*>(context);
  return KOR_STATUS_SUCCESS;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sim::ScratchRoot root;
  sim::SimHost host;
  host.addAdapter(0).options(kKorOptionSupplement);
  host.addAdapter(3);
  host.setVirtualSleep(true);
  host.setRecording(false);
  host.install(root.path());

  // A clean connection first, so that the channel exists when the answers turn to garbage.
  KORAPI_CONTEXT* context = new KORAPI_CONTEXT;
  context->access = KOR_ACC_READ_WRITE;
  context->apiMutex = faos_CreateMutex("fuzz");
  bool open = false;
  try {
    open = faos_OpenChannelToAdapter(context, L"tuv0") == 1;
  } catch (KOR_STATUS) {
  }
  host.setGarbage(data, size);

  int records = 0;
  KorEnumAdaptersA(nullptr, nullptr, &records, countRecords);
  KOR_ADAPTER_ENUM_INFO record;
  KorGetLocalAdapterInfo(3, &record);

  if (open) {
    context->handle = UtilCreateHandle(context);
    _FIB fib;
    korInitFib(&fib, KOR_FIB_IS_ADAPTER_PAUSED, 4);
    KorSendReceiveFib(context->handle, &fib);
    try {
      faos_CheckDriverCompatibility(context);
    } catch (KOR_STATUS) {
    }
    int16_t bus = 0, slot = 0;
    faos_GetPCIBusAndSlotInfo(context, &bus, &slot);
    try {
      if (KOR_AIF_SLOT* channel = faos_OpenAIFReceiveChannel(context)) {
        for (int i = 0; i < 4; ++i) faos_GetAIF(context, channel, 0, &fib);
        try {
          faos_CloseAIFReceiveChannel(context, channel);
        } catch (KOR_STATUS) {
        }
      }
    } catch (KOR_STATUS) {
    }
    UtilDeleteHandle(context->handle);
    try {
      faos_CloseChannelToAdapter(context);
    } catch (KOR_STATUS) {
    }
  }
  delete context;
  host.uninstall();
  return 0;
}
