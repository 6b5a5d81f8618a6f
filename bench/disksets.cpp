// The disk-set enumeration over 32 sets ("ours") against eight enumerations over 4 sets
// ("ref"): the same number of sets reported, through the exported call, the transport and the
// simulated controller. One list request per enumeration and one record request per set, so the
// time per set holds when the sets are many: the ratio ref / ours is then about 1 (the goal: the
// time per set at 32 within 1.2 times that at 4, a ratio of at least 0.83).
//
// The next default label at 32 sets with the first k defaults taken, by the last k sets listed:
// one label check (an enumeration, up to the set that bears the candidate) per candidate, at
// most (k + 1)(1 + n) FIBs ("fibs" per call).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_diskset.h"
#include "apps/korapi/faos.h"
#include "sim/SimDiskSets.h"
#include "sim/SimHost.h"
#include "sim/SimScsi.h"

namespace {

struct Setup {
  explicit Setup(uint32_t count, uint32_t defaultsTaken = 0) : scsi(host), sets(host) {
    host.addAdapter(0);
    host.setRecording(false);
    host.install(root.path());
    // The defaults taken are the last sets listed: each label check reads up to them.
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t fromEnd = count - k;
      const std::string label =
          fromEnd <= defaultsTaken ? "Untitled-" + std::to_string(defaultsTaken - fromEnd + 1) : "Set " + std::to_string(k);
      host.addDiskSet(label.c_str(), {}, 0);
    }
    context = new KORAPI_CONTEXT;
    context->access = KOR_ACC_READ_WRITE;
    context->apiMutex = faos_CreateMutex("IvuWrapperMutextuv0");
    faos_OpenChannelToAdapter(context, L"tuv0");
    handle = UtilCreateHandle(context);
    context->handle = handle;
    context->adapterCount = 1;
    context->adapterTable[0] = {handle, host.adapter(0)->containers.serial, 0};
    std::memset(&context->generalInfo, 0, sizeof context->generalInfo);
    korPutU32(context->generalInfo.bytes, kGeneralInfoSerialLow, host.adapter(0)->containers.serial);
  }
  ~Setup() {
    UtilDeleteHandle(handle);
    faos_CloseChannelToAdapter(context);
    delete context;
    host.uninstall();
  }
  uint32_t enumerate() {
    uint32_t reported = 0;
    KorEnumDiskSets(handle, nullptr,
                    [](KOR_STATUS status, void* c, KOR_DISK_SET_INFO*) {
                      if (status == KOR_STATUS_SUCCESS) ++*static_cast<uint32_t*>(c);
                      return KOR_STATUS_SUCCESS;
                    },
                    &reported);
    return reported;
  }
  sim::ScratchRoot root;
  sim::SimHost host;
  sim::SimScsi scsi;
  sim::SimDiskSets sets;
  KORAPI_CONTEXT* context = nullptr;
  KOR_HANDLE handle = 0;
};

void enumerationBenchmark(benchmark::State& state, uint32_t count, uint32_t repeats) {
  Setup setup(count);
  setup.host.resetCounts();
  uint64_t reported = 0;
  for (auto _ : state)
    for (uint32_t r = 0; r < repeats; ++r) reported += setup.enumerate();
  const double enumerations = static_cast<double>(state.iterations()) * repeats;
  state.SetItemsProcessed(static_cast<int64_t>(reported));
  state.counters["sets"] = count;
  state.counters["fibs_per_enumeration"] = static_cast<double>(setup.host.count(sim::SimRequest::SendFib)) / enumerations;
  state.counters["reported_per_enumeration"] = static_cast<double>(reported) / enumerations;
}

void BM_EnumDiskSets_ours(benchmark::State& state) { enumerationBenchmark(state, 32, 1); }
BENCHMARK(BM_EnumDiskSets_ours);

void BM_EnumDiskSets_ref(benchmark::State& state) { enumerationBenchmark(state, 4, 8); }
BENCHMARK(BM_EnumDiskSets_ref);

void nextNameBenchmark(benchmark::State& state, uint32_t taken) {
  Setup setup(32, taken);
  setup.host.resetCounts();
  char name[32];
  for (auto _ : state) {
    uint32_t length = sizeof name;
    if (KorGetNextDiskSetName(setup.handle, &length, name) != KOR_STATUS_SUCCESS) state.SkipWithError("no name");
    benchmark::DoNotOptimize(name);
  }
  state.counters["defaults_taken"] = taken;
  state.counters["fibs"] = static_cast<double>(setup.host.count(sim::SimRequest::SendFib)) /
                           static_cast<double>(state.iterations());
}

void BM_NextDiskSetName32Sets(benchmark::State& state) { nextNameBenchmark(state, static_cast<uint32_t>(state.range(0))); }
BENCHMARK(BM_NextDiskSetName32Sets)->Arg(0)->Arg(8)->Arg(31);

}  // namespace
