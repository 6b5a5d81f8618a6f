// Reading a disk's defect list through the exported call, the transport and the simulated
// controller: the sizes request, then chunks of at most 15 entries, so a list of n defects
// costs 1 + ceil(n / 15) FIBs. Each iteration reads 64 defects: the list of 64 once ("ours"),
// the list of 8 eight times ("ref"), the list of 1 sixty-four times. The time ratio ref / ours
// is then the time per defect at 8 over that at 64: the goal is a ratio of at least 1 / 1.2.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_scsi.h"
#include "apps/korapi/faos.h"
#include "sim/SimHost.h"
#include "sim/SimScsi.h"

namespace {

constexpr uint32_t kDefectsPerIteration = 64;

struct Setup {
  explicit Setup(uint32_t defects) : scsi(host) {
    sim::SimDevice* disk = host.addAdapter(0).addDisks(1).front();
    for (uint32_t k = 0; k < defects; ++k) disk->primaryDefects.push_back({0x10000u + k, static_cast<uint8_t>(k), k});
    host.setRecording(false);
    host.install(root.path());
    context = new KORAPI_CONTEXT;
    context->access = KOR_ACC_READ_ONLY;
    context->apiMutex = faos_CreateMutex("IvuWrapperMutextuv0");
    faos_OpenChannelToAdapter(context, L"tuv0");
    handle = UtilCreateHandle(context);
    context->handle = handle;
    context->adapterCount = 1;
    context->adapterTable[0] = {handle, 0xA0, 0};
    std::memset(&context->generalInfo, 0, sizeof context->generalInfo);
    korPutU32(context->generalInfo.bytes, kGeneralInfoBusCount, 1);
    korPutU32(context->generalInfo.bytes, kGeneralInfoHighestTarget, 15);
    korPutU32(context->generalInfo.bytes, kGeneralInfoSerialLow, 0xA0);
    for (uint32_t& mode : context->channelState) mode = 1;
    entries.resize(defects);
  }
  ~Setup() {
    UtilDeleteHandle(handle);
    faos_CloseChannelToAdapter(context);
    delete context;
    host.uninstall();
  }
  // The whole list; the number of defects read.
  unsigned readList() {
    const KOR_STORAGE_DEVICE disk = {};
    unsigned count = 0;
    const KOR_STATUS status =
        KorGetDiskDefects(handle, &disk, 0, &count, entries.data(), static_cast<unsigned>(entries.size()));
    return status == KOR_STATUS_SUCCESS ? count : 0;
  }
  sim::ScratchRoot root;
  sim::SimHost host;
  sim::SimScsi scsi;
  KORAPI_CONTEXT* context = nullptr;
  KOR_HANDLE handle = 0;
  std::vector<KOR_DEFECT_ENTRY> entries;
};

void defectBenchmark(benchmark::State& state, uint32_t defects) {
  Setup setup(defects);
  const uint32_t reads = kDefectsPerIteration / defects;
  setup.host.resetCounts();
  uint64_t read = 0;
  for (auto _ : state) {
    for (uint32_t k = 0; k < reads; ++k) read += setup.readList();
    benchmark::DoNotOptimize(read);
  }
  const double lists = static_cast<double>(state.iterations()) * reads;
  const double fibs = static_cast<double>(setup.host.count(sim::SimRequest::SendFib));
  state.SetItemsProcessed(static_cast<int64_t>(read));
  state.counters["defects"] = defects;
  state.counters["fibs_per_list"] = fibs / lists;
  state.counters["fibs_expected"] = 1 + (defects + 14) / 15;
  if (read != static_cast<uint64_t>(lists) * defects) state.SkipWithError("a list came back short");
}

// 64 defects an iteration: one list of 64 against eight lists of 8 (and 64 lists of 1).
void BM_ReadDefects_ours(benchmark::State& state) { defectBenchmark(state, 64); }
BENCHMARK(BM_ReadDefects_ours);

void BM_ReadDefects_ref(benchmark::State& state) { defectBenchmark(state, 8); }
BENCHMARK(BM_ReadDefects_ref);

void BM_ReadDefectsOneByOne(benchmark::State& state) { defectBenchmark(state, 1); }
BENCHMARK(BM_ReadDefectsOneByOne);

}  // namespace
