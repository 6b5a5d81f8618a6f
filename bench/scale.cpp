// The largest host (sim/SimScale.h) against one controller of it.
//
// Build_ours / Build_ref: the configuration request (korxGetSystemConfig: the build of every
// controller's subtree and the document) on 16 controllers against 1, each after the first
// request so the connections pass from tree to tree. Per request: time, the library's
// allocations and bytes, and its peak memory (the most live at once above what lived before).
// The work grows with the controllers: each figure of 16 is at most 17 times that of 1.
//
// Rebuild_ours / Rebuild_ref: on 16 controllers, a request that takes the connections over from
// the tree before (ours) against a library's first request, which opens every controller (ref;
// the end that closes them is outside the timing).
//
// Flood_ours / Flood_ref: every controller's event queue full, then "getEvents" on each of the
// 16, with queues of 2560 against 256: ten times the events in at most 11 times the time; the
// memory a drain holds beside the document it hands back (the writer's stream, from malloc,
// counted apart as document_bytes) stays bounded: its peak does not grow with the events.
//
// The ratios of the counters are printed at the end, after the times' pairs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "apps/korapi/fa_aif.h"
#include "core/QuenvexC.h"
#include "core/SystemC.h"
#include "impl/KorAdapterC.h"
#include "impl/KorEvents.h"
#include "quenvex/quenvex.h"
#include "sim/SimEvents.h"
#include "sim/SimScale.h"
#include "tests/support/allocation_countdown.h"

namespace {

constexpr size_t kDocument = 64u << 20;

struct Host {
  explicit Host(int controllers) : scale(models, controllers) {
    host.setRecording(false);
    host.install(root.path());
    markTheSimulatorsSeam();
  }
  ~Host() {
    korFinish();
    unmarkTheSimulatorsSeam();
    host.uninstall();
  }
  bool request() {
    document[0] = 0;
    return korxGetSystemConfig(document.data(), document.size()).getReturnCode() == 0;
  }
  std::vector<KorAdapterC*> controllers() const {
    std::vector<KorAdapterC*> out;
    for (StorObjectC* child : gpQuenvex->getActiveSystem()->getChildrenList())
      if (child->isInstanceOf("KorController")) out.push_back(static_cast<KorAdapterC*>(child));
    return out;
  }

  sim::ScratchRoot root;
  sim::SimHost host;
  sim::SimControllers models{host};
  sim::SimScale scale;
  std::vector<char> document = std::vector<char>(kDocument);
};

// The library's allocations, bytes and peak of one timed stretch, summed over the iterations.
class Meter {
 public:
  void start() {
    allocations_ = allocationCount.load();
    bytes_ = allocatedBytes.load();
    base_ = liveBytes.load();
    resetPeak();
  }
  void stop() {
    allocationsTotal_ += static_cast<double>(allocationCount.load() - allocations_);
    bytesTotal_ += static_cast<double>(allocatedBytes.load() - bytes_);
    const double peak = static_cast<double>(peakBytes.load() - base_);
    if (peak > peak_) peak_ = peak;
  }
  void report(benchmark::State& state, const std::string& name) {
    const double n = static_cast<double>(state.iterations());
    state.counters["allocs"] = allocationsTotal_ / n;
    state.counters["bytes"] = bytesTotal_ / n;
    state.counters["peak_bytes"] = peak_;
    figures()[name] = {allocationsTotal_ / n, bytesTotal_ / n, peak_};
  }

  struct Figures {
    double allocations, bytes, peak;
  };
  static std::map<std::string, Figures>& figures() {
    static std::map<std::string, Figures> all;
    return all;
  }

 private:
  unsigned long long allocations_ = 0, bytes_ = 0;
  long long base_ = 0;
  double allocationsTotal_ = 0, bytesTotal_ = 0, peak_ = 0;
};

// Prints the counters' ratios (ours / ref) once the run is over.
struct CounterRatios {
  ~CounterRatios() {
    bool header = false;
    for (const auto& pair : {std::make_pair("Build_ours", "Build_ref"), std::make_pair("Rebuild_ours", "Rebuild_ref"),
                             std::make_pair("Flood_ours", "Flood_ref")}) {
      auto& all = Meter::figures();
      auto ours = all.find(pair.first), ref = all.find(pair.second);
      if (ours == all.end() || ref == all.end()) continue;
      if (!header) {
        std::printf("\n%-30s %12s %12s %12s\n", "counters ours / ref", "allocs", "bytes", "peak_bytes");
        header = true;
      }
      const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
      std::printf("%-30s %11.2fx %11.2fx %11.2fx\n", (std::string(pair.first) + " / " + pair.second).c_str(),
                  ratio(ours->second.allocations, ref->second.allocations), ratio(ours->second.bytes, ref->second.bytes),
                  ratio(ours->second.peak, ref->second.peak));
    }
  }
} counterRatios;

void requests(benchmark::State& state, int controllers, const char* name) {
  Host h(controllers);
  if (!h.request()) {
    state.SkipWithError("the first request failed");
    return;
  }
  h.host.resetCounts();
  Meter meter;
  for (auto _ : state) {
    meter.start();
    const bool done = h.request();
    meter.stop();
    if (!done) {
      state.SkipWithError("a request failed");
      return;
    }
  }
  meter.report(state, name);
  state.counters["document_bytes"] = static_cast<double>(std::strlen(h.document.data()));
  state.counters["opens"] = static_cast<double>(h.host.connectionsOpened(0));
}

void BM_Build_ours(benchmark::State& state) { requests(state, 16, "Build_ours"); }
void BM_Build_ref(benchmark::State& state) { requests(state, 1, "Build_ref"); }
void BM_Rebuild_ours(benchmark::State& state) { requests(state, 16, "Rebuild_ours"); }

// A library's first request each time: every controller opened; its end is not timed.
void BM_Rebuild_ref(benchmark::State& state) {
  Host h(16);
  Meter meter;
  for (auto _ : state) {
    meter.start();
    const bool done = h.request();
    meter.stop();
    state.PauseTiming();
    korFinish();
    state.ResumeTiming();
    if (!done) {
      state.SkipWithError("the request failed");
      return;
    }
  }
  meter.report(state, "Rebuild_ref");
  state.counters["opens_per_iteration"] =
      static_cast<double>(h.host.connectionsOpened(0)) / static_cast<double>(state.iterations());
}

// Every controller's queue full (`limit` events), then one "getEvents" on each.
void flood(benchmark::State& state, size_t limit, const char* name) {
  Host h(16);
  h.host.setEventQueueLimit(limit);
  if (!h.request()) {
    state.SkipWithError("the first request failed");
    return;
  }
  std::vector<ApiGetEvents*> commands;
  for (KorAdapterC* node : h.controllers()) {
    // The poll's channel alone takes the events: the event thread stands still.
    KorAIFStopThreadProcessing(node->primaryHandle);
    commands.push_back(dynamic_cast<ApiGetEvents*>(node->getApiMethod("getEvents")));
    if (commands.back() == nullptr) {
      state.SkipWithError("a controller without getEvents");
      return;
    }
  }
  h.host.setVirtualSleep(true);
  double documentBytes = 0;
  const auto drainAll = [&]() {
    uint64_t lines = 0;
    for (ApiGetEvents* command : commands) {
      ApiParameterWriter out(2048);
      ApiParameterWriter err(1024);
      if (command->getEvents(out, err) != 0) return uint64_t(0);
      documentBytes += out.stream().Position();
      const char* text = out.stream().Data();
      for (uint32_t i = 0; i < out.stream().Position(); ++i) lines += text[i] == '\n';
      lines -= 2;
    }
    return lines;
  };
  drainAll();  // opens each poll's channel
  documentBytes = 0;
  const _FIB kinds[] = {sim::eventNotify(15, {2}), sim::jobProgress({sim::jobRecord(0x51, 108, 2, 101, 1000, 250)}),
                        sim::extendedEventNotify(0x70000000, 2)};
  Meter meter;
  uint64_t taken = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const uint64_t droppedBefore = h.host.droppedEvents();
    for (int n = 0; n < 16; ++n)
      for (size_t i = 0; i <= limit; ++i) h.host.raiseEvent(n, kinds[i % 3]);
    const bool full = h.host.droppedEvents() == droppedBefore + 16;
    state.ResumeTiming();
    meter.start();
    taken += drainAll();
    meter.stop();
    if (!full) {
      state.SkipWithError("a queue was not full");
      return;
    }
  }
  if (taken != static_cast<uint64_t>(state.iterations()) * 16 * limit) state.SkipWithError("events lost");
  meter.report(state, name);
  state.SetItemsProcessed(static_cast<int64_t>(taken));
  state.counters["events_per_queue"] = static_cast<double>(limit);
  state.counters["document_bytes"] = documentBytes / static_cast<double>(state.iterations());
}

void BM_Flood_ours(benchmark::State& state) { flood(state, 2560, "Flood_ours"); }
void BM_Flood_ref(benchmark::State& state) { flood(state, 256, "Flood_ref"); }

}  // namespace

BENCHMARK(BM_Build_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Build_ref)->Unit(benchmark::kMillisecond);
// The opens wait on the controllers, which costs wall time more than processor time.
BENCHMARK(BM_Rebuild_ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Rebuild_ref)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Flood_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flood_ref)->Unit(benchmark::kMillisecond);
