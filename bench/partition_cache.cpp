// The partition cache of an adapter with 10 and with 1,000 containers, read through the
// simulated controller: a full refresh (every container command of the build, through the
// transport and the driver seam) and a lookup of every container by number. Items per second
// that stay level from 10 to 1,000 mean linear growth.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_context.h"
#include "apps/korapi/faos.h"
#include "sim/SimContainers.h"
#include "sim/SimHost.h"

namespace {

struct Setup {
  explicit Setup(uint32_t containers) {
    host.addAdapter(0);
    host.setRecording(false);
    host.setVirtualSleep(true);
    auto& m = host.adapter(0)->containers;
    m.containerSlots = containers + 1;
    constexpr uint32_t kDisks = 8, kLength = 64;
    for (uint32_t d = 0; d < kDisks; ++d) m.addDisk(d, (containers + 1) * kLength * 2);
    std::vector<uint32_t> next(kDisks, 128);
    for (uint32_t c = 0; c < containers; ++c) {
      // Every tenth container spans four disks; the others lie on one.
      std::vector<sim::SimPiece> pieces;
      const uint32_t spread = c % 10 == 0 ? 4 : 1;
      for (uint32_t k = 0; k < spread; ++k) {
        const uint32_t disk = (c + k) % kDisks;
        pieces.push_back({disk, next[disk], kLength});
        next[disk] += kLength + (c % 3 == 0 ? 16 : 0);  // some free gaps
      }
      m.addContainer(c, 1 + c % 4, pieces);
    }
    host.install(root.path());
    CT_SetDriveInfoSource(sim::simDriveInfo);
    context = new KORAPI_CONTEXT;
    context->access = KOR_ACC_READ_WRITE;
    context->apiMutex = faos_CreateMutex("IvuWrapperMutextuv0");
    faos_OpenChannelToAdapter(context, L"tuv0");
    handle = UtilCreateHandle(context);
    context->handle = handle;
    context->adapterCount = 1;
    context->adapterTable[0] = {handle, m.serial, 0};
  }
  ~Setup() {
    CT_FreeCache(context);
    UtilDeleteHandle(handle);
    faos_CloseChannelToAdapter(context);
    delete context;
    CT_SetDriveInfoSource(nullptr);
    host.uninstall();
  }
  sim::ScratchRoot root;
  sim::SimHost host;
  KORAPI_CONTEXT* context = nullptr;
  KOR_HANDLE handle = 0;
};

void BM_PartitionCacheRefresh(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  Setup setup(n);
  for (auto _ : state) {
    CT_InvalidateCache(setup.context);
    CT_UpdateCache(setup.context);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}
BENCHMARK(BM_PartitionCacheRefresh)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_PartitionCacheLookupAll(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  Setup setup(n);
  CT_UpdateCache(setup.context);
  KOR_PARTITION_CACHE_ELEMENT element;
  for (auto _ : state) {
    int found = 0;
    for (uint32_t c = 0; c < n; ++c) found += CT_GetCtrPCE(setup.context, c, &element);
    if (found != static_cast<int>(n)) state.SkipWithError("a container was not found");
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}
BENCHMARK(BM_PartitionCacheLookupAll)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
