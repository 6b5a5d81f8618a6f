// FIBs per second through the whole transport (exported entry, frame, driver path, seam) to
// the simulated controller ("ours"), against the same simulator answer called directly ("ref").
#include <benchmark/benchmark.h>

#include <cstring>

#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_transport.h"
#include "apps/korapi/faos.h"
#include "apps/korapi/faos_seam.h"
#include "sim/SimHost.h"

namespace {

// Owns the raw context; the simulated host and its scratch root are members, so they outlive the
// destructor body that closes the channel.
struct Setup {
  Setup() {
    host.addAdapter(0);
    host.setRecording(false);
    // The simulated host is installed before the channel is opened, so that the open of tuv0 meets
    // adapter 0 added above.
    host.install(root.path());
    context = new KORAPI_CONTEXT;
    context->access = KOR_ACC_READ_WRITE;
    context->apiMutex = faos_CreateMutex("IvuWrapperMutextuv0");
    faos_OpenChannelToAdapter(context, L"tuv0");
    handle = UtilCreateHandle(context);
    context->handle = handle;
  }
  ~Setup() {
    // Teardown runs construction backwards: the handle goes while its context still exists, the
    // channel closes before the context is freed, and the host is uninstalled last.
    UtilDeleteHandle(handle);
    faos_CloseChannelToAdapter(context);
    delete context;
    host.uninstall();
  }
  sim::ScratchRoot root;
  sim::SimHost host;
  KORAPI_CONTEXT* context = nullptr;
  KOR_HANDLE handle = 0;
};

// Called afresh in each iteration because the answer comes back in the same FIB. The 12 data bytes
// are three 32-bit values at offsets 0, 4 and 8.
void prepare(_FIB* fib) {
  korInitFib(fib, KOR_FIB_CHECK_REVISION, 12);
  korPutU32(fib->data, 0, kKorApiComponent);
  korPutU32(fib->data, 4, kKorApiVersion);
  korPutU32(fib->data, 8, kKorApiBuild);
}

void BM_SendReceiveFib_ours(benchmark::State& state) {
  Setup setup;
  _FIB fib;
  for (auto _ : state) {
    prepare(&fib);
    if (KorSendReceiveFib(setup.handle, &fib) != KOR_STATUS_SUCCESS) state.SkipWithError("send failed");
    benchmark::DoNotOptimize(fib.data[0]);
  }
  // One FIB per iteration, so items per second reads as FIBs per second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendReceiveFib_ours);

void BM_SendReceiveFib_ref(benchmark::State& state) {
  Setup setup;
  // Built once, outside the timed loop, with the descriptor of the channel Setup opened.
  sim::SimRequestContext request{setup.host, *setup.host.adapter(0), setup.context->osChannel->fd, sim::SimKey{}};
  _FIB fib;
  for (auto _ : state) {
    prepare(&fib);
    // KorSendReceiveFib is bypassed here, so these header fields are set by hand, after prepare
    // has initialised the FIB.
    fib.Header.XferState = kFibDriverState;
    fib.Header.SenderSize = kFibSize;
    if (setup.host.answerFib(request, fib) != 0) state.SkipWithError("answer failed");
    benchmark::DoNotOptimize(fib.data[0]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendReceiveFib_ref);

// The same FIB handed straight to the driver seam (the simulator's ioctl answer): against
// this, "ours" shows what the transport adds above the driver.
void BM_AboveTheSeam_ours(benchmark::State& state) { BM_SendReceiveFib_ours(state); }
// Repeats the full-transport run under a second name, because RatioReporter finds a partner by
// replacing "ours" with "ref" in the name.
BENCHMARK(BM_AboveTheSeam_ours);

void BM_AboveTheSeam_ref(benchmark::State& state) {
  Setup setup;
  const int fd = setup.context->osChannel->fd;
  _FIB fib;
  for (auto _ : state) {
    prepare(&fib);
    fib.Header.XferState = kFibDriverState;
    fib.Header.SenderSize = kFibSize;
    fib.Header.StructType = 1;
    if (faos_Seam().ioctl(fd, KORCTL_SENDFIB, &fib, nullptr) != 0) state.SkipWithError("ioctl failed");
    benchmark::DoNotOptimize(fib.data[0]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AboveTheSeam_ref);

}  // namespace
