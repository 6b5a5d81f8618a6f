// Draining a controller's event queue with "getEvents" (the poll loop, the event objects and
// the block, into a writer that grows): 10,000 queued events once (Drain_ours) against ten
// drains of 1,000 (Drain_ref). The work grows with the events alone, so the time ratio
// ref / ours stays near 1 (the goal: at least 10/11, 10,000 events taking at most 11 times as
// long as 1,000). The polls alone (KorPollForEvent on the same queue, no XML) are timed beside
// it the same way (Polls_ours, Polls_ref): what is left is the cost of the XML.
//
// The events are queued with the timer stopped; the controller's event thread is stopped, so
// the poll's channel is the only one that takes them.
#include <benchmark/benchmark.h>

#include <vector>

#include "apps/korapi/fa_aif.h"
#include "apps/korapi/fa_enum.h"
#include "core/QuenvexC.h"
#include "core/SystemC.h"
#include "impl/KorAdapterC.h"
#include "impl/KorEvents.h"
#include "quenvex/quenvex.h"
#include "sim/SimControllers.h"
#include "sim/SimEvents.h"

namespace {

constexpr uint32_t kEventsPerIteration = 10000;

struct Host {
  Host() {
    models.add(0, 0x5E7100u, "Kestrel R8");
    host.setRecording(false);
    host.setEventQueueLimit(2 * kEventsPerIteration);
    host.install(root.path());
    std::vector<char> document(1 << 16);
    if (korxGetSystemConfig(document.data(), document.size()).getReturnCode() != 0) return;
    for (StorObjectC* child : gpQuenvex->getActiveSystem()->getChildrenList())
      if (child->isInstanceOf("KorController")) node = static_cast<KorAdapterC*>(child);
    if (node == nullptr) return;
    command = dynamic_cast<ApiGetEvents*>(node->getApiMethod("getEvents"));
    KorAIFStopThreadProcessing(node->primaryHandle);
    host.setVirtualSleep(true);
    drain();  // opens the poll's channel; its first empty answer is the one retried
  }
  ~Host() {
    korFinish();
    host.uninstall();
  }
  bool ready() const { return command != nullptr; }

  // Three kinds of record in turn: a container, a job's progress and an expanded event.
  void queue(uint32_t count) {
    const _FIB kinds[] = {sim::eventNotify(15, {2}),
                          sim::jobProgress({sim::jobRecord(0x51, 108, 2, 101, 1000, 250)}),
                          sim::extendedEventNotify(0x70000000, 2)};
    for (uint32_t i = 0; i < count; ++i) host.raiseEvent(0, kinds[i % 3]);
  }
  // The events taken by one getEvents (0 when it failed).
  uint32_t drain() {
    ApiParameterWriter out(2048);
    ApiParameterWriter err(1024);
    if (command->getEvents(out, err) != 0) return 0;
    uint32_t lines = 0;
    const char* text = out.stream().Data();
    for (uint32_t i = 0; i < out.stream().Position(); ++i) lines += text[i] == '\n';
    return lines - 2;
  }
  uint32_t pollAll() {
    KOR_POLLED_EVENT record;
    uint32_t taken = 0;
    while (KorPollForEvent(node->primaryHandle, sizeof record, &record) == KOR_STATUS_SUCCESS) ++taken;
    return taken;
  }

  sim::ScratchRoot root;
  sim::SimHost host;
  sim::SimControllers models{host};
  KorAdapterC* node = nullptr;
  ApiGetEvents* command = nullptr;
};

template <typename Take>
void drains(benchmark::State& state, uint32_t perDrain, Take take) {
  Host h;
  if (!h.ready()) {
    state.SkipWithError("no controller");
    return;
  }
  const uint32_t rounds = kEventsPerIteration / perDrain;
  uint64_t taken = 0;
  for (auto _ : state) {
    for (uint32_t r = 0; r < rounds; ++r) {
      state.PauseTiming();
      h.queue(perDrain);
      state.ResumeTiming();
      taken += take(h);
    }
  }
  if (taken != static_cast<uint64_t>(state.iterations()) * kEventsPerIteration) state.SkipWithError("events lost");
  state.SetItemsProcessed(static_cast<int64_t>(taken));
  state.counters["events_per_drain"] = perDrain;
}

uint32_t drainOnce(Host& h) { return h.drain(); }
uint32_t pollOnce(Host& h) { return h.pollAll(); }

void BM_Drain_ours(benchmark::State& state) { drains(state, 10000, drainOnce); }
BENCHMARK(BM_Drain_ours)->Unit(benchmark::kMillisecond);

void BM_Drain_ref(benchmark::State& state) { drains(state, 1000, drainOnce); }
BENCHMARK(BM_Drain_ref)->Unit(benchmark::kMillisecond);

void BM_Polls_ours(benchmark::State& state) { drains(state, 10000, pollOnce); }
BENCHMARK(BM_Polls_ours)->Unit(benchmark::kMillisecond);

void BM_Polls_ref(benchmark::State& state) { drains(state, 1000, pollOnce); }
BENCHMARK(BM_Polls_ref)->Unit(benchmark::kMillisecond);

}  // namespace
