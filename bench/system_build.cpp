// The configuration request (korxGetSystemConfig: the build and the document) on a host of 10
// controllers (SystemBuild_ours) against a host of 1 (SystemBuild_ref), both after the first request, so that the
// controllers' handles pass from tree to tree and nothing is opened. The work grows with the
// controllers and nothing else: the FIBs sent per controller (fibs_per_controller) are equal and
// the time ratio ref / ours stays near 1/10 (at least 1/11).
//
// The first request, which opens every controller, is timed apart (FirstRequest/N): it pays for
// the opens and, with the library object's end, the closes.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "apps/korapi/fa_enum.h"
#include "apps/korapi/fa_open.h"
#include "quenvex/quenvex.h"
#include "sim/SimControllers.h"

namespace {

struct Host {
  explicit Host(int controllers) {
    for (int n = 0; n < controllers; ++n) {
      models.add(n, 0x5E7100u + static_cast<uint32_t>(n), "Kestrel R8");
      host.adapter(n)->options(kKorOptionSupplement | kKorOptionAlarm);
    }
    host.setRecording(false);
    host.install(root.path());
  }
  ~Host() {
    korFinish();
    host.uninstall();
  }
  sim::ScratchRoot root;
  sim::SimHost host;
  sim::SimControllers models{host};
  std::vector<char> document = std::vector<char>(1 << 20);
};

bool request(Host& h) {
  return korxGetSystemConfig(h.document.data(), h.document.size()).getReturnCode() == 0;
}

void requests(benchmark::State& state, int controllers) {
  Host h(controllers);
  if (!request(h)) {
    state.SkipWithError("the first request failed");
    return;
  }
  h.host.resetCounts();
  for (auto _ : state) {
    if (!request(h)) {
      state.SkipWithError("a request failed");
      return;
    }
  }
  const double fibs = static_cast<double>(h.host.count(sim::SimRequest::SendFib));
  state.counters["fibs_per_controller"] = fibs / static_cast<double>(state.iterations()) / controllers;
  state.counters["opens"] = static_cast<double>(h.host.connectionsOpened(0));
  state.counters["controllers_per_second"] =
      benchmark::Counter(static_cast<double>(controllers), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SystemBuild_ours(benchmark::State& state) { requests(state, 10); }
void BM_SystemBuild_ref(benchmark::State& state) { requests(state, 1); }

// Each iteration: a library object's first request (every controller opened) and its end.
void BM_FirstRequest(benchmark::State& state) {
  const int controllers = static_cast<int>(state.range(0));
  Host h(controllers);
  for (auto _ : state) {
    if (!request(h)) {
      state.SkipWithError("the request failed");
      return;
    }
    korFinish();
  }
  state.counters["opens_per_iteration"] =
      static_cast<double>(h.host.connectionsOpened(0)) / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(BM_SystemBuild_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SystemBuild_ref)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstRequest)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
