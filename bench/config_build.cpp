// Whole configuration requests (korxGetSystemConfig) on hosts with full controller subtrees:
// the reference is 2 controllers of 16 disks each with 4 logical drives of 4 disks, an
// enclosure and a disk set (the _ref runs); the wide shape has 16 such controllers (the most the driver numbers)
// (ConfigBuildWide_ours), the deep one 2 controllers of 160 disks with 20 logical drives of 8
// disks each (ConfigBuildDeep_ours). A controller's device ids name 4 buses of 16 targets and
// 8 LUNs, so the deep shape's disks take LUNs 0 to 3 on 3 buses (16 disks to a bus for the
// reference); the enclosure has the bus after them. The FIBs sent per controller, per disk and
// per extent stay equal at every size, and the time grows with the tree (ratios near 1/8 wide
// and 1/10 deep).
//
// Apart: writing the reference tree's document alone (ConfigXml_ours) against the whole request
// (ConfigXml_ref): the ratio is what the build adds to the writing (the goal: at most 3x).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "apps/korapi/fa_enum.h"
#include "apps/korapi/fa_open.h"
#include "core/QuenvexC.h"
#include "core/SystemC.h"
#include "core/XmlWriterC.h"
#include "quenvex/quenvex.h"
#include "sim/SimControllers.h"
#include "sim/SimDiskSets.h"
#include "sim/SimEnclosures.h"

namespace {

struct Shape {
  int controllers;
  uint32_t disks;    // per controller
  uint32_t drives;   // logical drives per controller
  uint32_t members;  // disks per logical drive
};

constexpr Shape kReference{2, 16, 4, 4};
// The driver numbers at most 16 adapters: the wide shape is 8 times the reference.
constexpr Shape kWide{16, 16, 4, 4};
constexpr Shape kDeep{2, 160, 20, 8};

constexpr uint32_t kTargets = 16;
constexpr uint32_t kDisksPerBus = 64;  // 16 targets, LUNs 0 to 3
constexpr uint32_t kBlocks = 200000;

struct Host {
  explicit Host(const Shape& shape) {
    for (int n = 0; n < shape.controllers; ++n) {
      models.add(n, 0x5E7100u + static_cast<uint32_t>(n), "Kestrel R8");
      sim::SimAdapter& a = *host.adapter(n);
      const uint32_t buses = (shape.disks + kDisksPerBus - 1) / kDisksPerBus;
      a.setChannels(buses + 1);
      std::vector<sim::SimDevice*> disks;
      for (uint32_t k = 0; k < shape.disks; ++k) {
        const uint32_t on = k % kDisksPerBus;
        sim::SimDevice& d = a.addDevice(k / kDisksPerBus, on % kTargets, on / kTargets);
        d.scsi.capacity = kBlocks;
        d.slice.length = d.slice.largest = kBlocks - 128;  // the disk's own table takes 128
        a.addSlice(d);
        disks.push_back(&d);
      }
      // Enough room in the partition table for every disk's extents.
      a.containers.memory.resize(1 + 3 * shape.disks);
      for (uint32_t d = 0; d < shape.drives; ++d) {
        std::vector<sim::SimDevice*> members(disks.begin() + d * shape.members,
                                             disks.begin() + (d + 1) * shape.members);
        host.addContainer(sim::kSimStripe, members, 2000, n, d);
      }
      enclosures.add(a, buses, 6);
      host.addDiskSet("Set", {disks[0], disks[1]}, n);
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
  sim::SimEnclosures enclosures{host};
  sim::SimDiskSets sets{host};
  std::vector<char> document = std::vector<char>(1 << 24);
};

bool request(Host& h) { return korxGetSystemConfig(h.document.data(), h.document.size()).getReturnCode() == 0; }

void requests(benchmark::State& state, const Shape& shape) {
  Host h(shape);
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
  const double fibs = static_cast<double>(h.host.count(sim::SimRequest::SendFib)) / static_cast<double>(state.iterations());
  state.counters["fibs_per_controller"] = fibs / shape.controllers;
  state.counters["fibs_per_disk"] = fibs / (shape.controllers * shape.disks);
  state.counters["fibs_per_extent"] = fibs / (shape.controllers * shape.drives * shape.members);
}

void BM_ConfigBuildWide_ref(benchmark::State& state) { requests(state, kReference); }
void BM_ConfigBuildDeep_ref(benchmark::State& state) { requests(state, kReference); }
void BM_ConfigBuildWide_ours(benchmark::State& state) { requests(state, kWide); }
void BM_ConfigBuildDeep_ours(benchmark::State& state) { requests(state, kDeep); }

// The reference shape's request, and the same tree's document written alone.
void BM_ConfigXml_ref(benchmark::State& state) {
  Host h(kReference);
  for (auto _ : state)
    if (!request(h)) state.SkipWithError("a request failed");
}

void BM_ConfigXml_ours(benchmark::State& state) {
  Host h(kReference);
  if (!request(h) || gpQuenvex == nullptr || gpQuenvex->getActiveSystem() == nullptr) {
    state.SkipWithError("no tree");
    return;
  }
  for (auto _ : state) {
    XmlWriterC writer(1 << 22);
    gpQuenvex->writeXmlTree(&writer, 0, 0);
    benchmark::DoNotOptimize(writer.stream().Position());
  }
}

}  // namespace

BENCHMARK(BM_ConfigBuildWide_ref)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConfigBuildWide_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConfigBuildDeep_ref)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConfigBuildDeep_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConfigXml_ref)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConfigXml_ours)->Unit(benchmark::kMillisecond);
