// The configuration tree at 1x and 10x size (2 and 20 controllers, each with 128 drives and 64
// logical drives): building it, looking up every node by its address, writing it as XML and
// tearing it down. Time and allocations (through operator new; the XML stream's buffer comes
// from malloc and is not counted) are reported per node, and the 10x/1x and 20x/10x ratios of
// each step are printed at the end (linear growth gives about 10 and 2). "Tree/lookup/ours"
// (the pruned search) is paired with "Tree/lookup/ref" (the unpruned search of every subtree
// in turn).
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "core/AdapterC.h"
#include "core/ArrayC.h"
#include "core/ChannelC.h"
#include "core/ChunkC.h"
#include "core/DeviceInterfaceC.h"
#include "core/EnclosureC.h"
#include "core/LogicalDriveC.h"
#include "core/PhysicalDeviceC.h"
#include "core/SystemC.h"
#include "core/XmlWriterC.h"

// ---- allocation counting ------------------------------------------------------------------

namespace {
unsigned long long gAllocations = 0;
unsigned long long gAllocatedBytes = 0;
}  // namespace

// GCC sees the replaced delete inlined next to the library's own new and warns of a mismatch
// that is none: both sides are these replacements, malloc and free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  ++gAllocations;
  gAllocatedBytes += size;
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

template <typename E>
E as(int value) {
  return static_cast<E>(value);
}

constexpr int kChannels = 4;
constexpr int kDrivesPerChannel = 32;
constexpr int kArrays = 8;
constexpr int kLogicalDrives = 64;
constexpr int kTopLogicalDrives = 8;  // each built on two of the others

SystemC* build(int controllers) {
  auto* system = new SystemC(nullptr);
  for (int c = 0; c < controllers; ++c) {
    auto* ctrl = new AdapterC(system, as<EnumAdapterType>(2), static_cast<uint32_t>(c), as<EnumControllerStatus>(1),
                              "1.2", "5.2-0", "1.1-5", c, false);
    ctrl->vendor = "Quenvex";
    ctrl->model = "QX-4000";
    ctrl->features.set("featRaid0", 1);
    ctrl->features.set("featRaid5", 1);
    std::vector<ArrayC*> arrays;
    for (int a = 0; a < kArrays; ++a) arrays.push_back(new ArrayC(ctrl, static_cast<uint32_t>(a)));
    std::vector<HardDriveC*> drives;
    for (int ch = 0; ch < kChannels; ++ch) {
      auto* channel = new ScsiChannelC(ctrl, static_cast<uint32_t>(ch), as<EnumSpeed>(320), 7, false, false);
      for (int d = 0; d < kDrivesPerChannel; ++d) {
        const int n = static_cast<int>(drives.size());
        auto* drive = new HardDriveC(
            channel, new ScsiDeviceInterfaceC(as<EnumSpeed>(320), static_cast<uint32_t>(d % 16), static_cast<uint32_t>(d / 16), 0),
            2000000, arrays[static_cast<size_t>(n * kArrays / (kChannels * kDrivesPerChannel))], "Vendor", "Disk",
            "F1", as<EnumSpareType>(0), "SN", "FRU", as<EnumPhysicalDeviceState>(0), as<EnumClusterState>(1));
        new HardDriveChunk(drive, 0, 128, as<EnumChunkType>(1), 0, as<EnumChunkState>(0));
        drives.push_back(drive);
      }
      if (ch == 0) {
        auto* enclosure = new SafteEnclosureC(channel, new ScsiDeviceInterfaceC(as<EnumSpeed>(20), 15, 2, 3), "Encl",
                                              "Shelf", "1", "SN", "FRU");
        for (int i = 0; i < 4; ++i) new SafteFanC(enclosure, as<SafteFanC::STATUS>(0), EnclosureItemC::kNextNumber);
        for (int i = 0; i < 2; ++i) {
          new SaftePowerSupplyC(enclosure, as<SaftePowerSupplyC::STATUS>(0), EnclosureItemC::kNextNumber);
          new SafteTempSensorC(enclosure, 30, false, EnclosureItemC::kNextNumber);
        }
        for (int i = 0; i < 8; ++i) new SafteSlotC(enclosure, static_cast<uint32_t>(i), 0x01, EnclosureItemC::kNextNumber);
      }
    }
    std::vector<LogicalDriveC*> lds;
    const int onDrives = kLogicalDrives - kTopLogicalDrives;
    for (int l = 0; l < kLogicalDrives; ++l) {
      ArrayC* array = l < onDrives ? drives[static_cast<size_t>(2 * l)]->array : nullptr;
      auto* ld = new LogicalDriveC(ctrl, array, static_cast<uint32_t>(l), as<EnumRaidLevel>(1), 1999872, 1999872,
                                   as<EnumLogicalDeviceState>(2), false);
      if (l < onDrives) {
        drives[static_cast<size_t>(2 * l)]->addAssignment(ld);
        drives[static_cast<size_t>(2 * l + 1)]->addAssignment(ld);
      }
      lds.push_back(ld);
    }
    for (int t = 0; t < kTopLogicalDrives; ++t) {
      LogicalDriveC* top = lds[static_cast<size_t>(onDrives + t)];
      new LogicalDriveDataChunk(top, lds[static_cast<size_t>(2 * t)], 0, 1999872, 0, as<EnumChunkState>(0));
      new LogicalDriveDataChunk(top, lds[static_cast<size_t>(2 * t + 1)], 0, 1999872, 1, as<EnumChunkState>(0));
    }
  }
  return system;
}

class Collect : public StorObjectFunction {
 public:
  bool doPreChildren(StorObjectC* node) override {
    if (node->getParent() != nullptr && !seen(node)) nodes.push_back(node);
    return !node->isInstanceOf("Array");
  }
  bool seen(StorObjectC* node) {
    // Data chunks are listed twice; the walk meets their owner's entry first or second.
    return node->isInstanceOf("Chunk") && !firstVisit.emplace(node, true).second;
  }
  std::map<StorObjectC*, bool> firstVisit;
  std::vector<StorObjectC*> nodes;
};

std::vector<StorObjectC*> nodesOf(SystemC* system) {
  Collect collect;
  system->doFunction(collect);
  return collect.nodes;
}

// The unpruned search: direct children first, then every subtree in turn.
StorObjectC* fullSearch(const StorObjectC* from, const Addr& addr) {
  for (StorObjectC* child : from->getChildrenList()) {
    if (*child == addr) return child;
  }
  for (StorObjectC* child : from->getChildrenList()) {
    if (StorObjectC* found = fullSearch(child, addr)) return found;
  }
  return nullptr;
}

// Seconds per iteration and allocations per iteration, by step and size.
struct Figures {
  double seconds = 0;
  double bytes = 0;
  double allocations = 0;
  double nodes = 0;
};
std::map<std::string, std::map<int, Figures>> gFigures;

class Meter {
 public:
  void start() {
    allocations_ = gAllocations;
    bytes_ = gAllocatedBytes;
    begin_ = threadSeconds();
  }
  void stop() {
    seconds_ += threadSeconds() - begin_;
    allocationsTotal_ += static_cast<double>(gAllocations - allocations_);
    bytesTotal_ += static_cast<double>(gAllocatedBytes - bytes_);
  }
  void report(benchmark::State& state, const char* step, int size, size_t nodes) {
    const double iterations = static_cast<double>(state.iterations());
    Figures run;
    run.seconds = seconds_ / iterations;
    run.bytes = bytesTotal_ / iterations;
    run.allocations = allocationsTotal_ / iterations;
    run.nodes = static_cast<double>(nodes);
    state.counters["nodes"] = run.nodes;
    state.counters["ns/node"] = run.seconds * 1e9 / run.nodes;
    state.counters["B/node"] = run.bytes / run.nodes;
    state.counters["allocs/node"] = run.allocations / run.nodes;
    // With repetitions the fastest run stands: the least disturbed by other load.
    Figures& best = gFigures[step][size];
    if (best.nodes == 0 || run.seconds < best.seconds) best = run;
  }

 private:
  // The thread's CPU time: the figures should not count the time other load takes the CPU away.
  static double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }
  double begin_ = 0;
  unsigned long long allocations_ = 0, bytes_ = 0;
  double seconds_ = 0, bytesTotal_ = 0, allocationsTotal_ = 0;
};

int controllersFor(int size) { return 2 * size; }

void Build(benchmark::State& state, int size) {
  Meter meter;
  size_t nodes = 0;
  for (auto _ : state) {
    meter.start();
    SystemC* system = build(controllersFor(size));
    meter.stop();
    state.PauseTiming();
    nodes = nodesOf(system).size();
    delete system;
    state.ResumeTiming();
  }
  meter.report(state, "build", size, nodes);
}

void Teardown(benchmark::State& state, int size) {
  Meter meter;
  size_t nodes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SystemC* system = build(controllersFor(size));
    nodes = nodesOf(system).size();
    state.ResumeTiming();
    meter.start();
    delete system;
    meter.stop();
  }
  meter.report(state, "teardown", size, nodes);
}

template <bool Pruned>
void Lookup(benchmark::State& state, int size) {
  SystemC* system = build(controllersFor(size));
  const std::vector<StorObjectC*> nodes = nodesOf(system);
  std::vector<Addr> addrs(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) nodes[i]->initAddr(addrs[i]);
  Meter meter;
  size_t found = 0;
  for (auto _ : state) {
    meter.start();
    found = 0;
    for (const Addr& a : addrs) {
      StorObjectC* n = Pruned ? system->getChild(a, true) : fullSearch(system, a);
      found += n != nullptr;
      benchmark::DoNotOptimize(n);
    }
    meter.stop();
  }
  if (found != nodes.size()) state.SkipWithError("a node was not found");
  meter.report(state, Pruned ? "lookup" : "lookup unpruned", size, nodes.size());
  delete system;
}

// Into a writer that grows from empty, and into one made large enough beforehand (the tree's
// own cost, without the stream's growth).
template <bool Presized>
void Write(benchmark::State& state, int size) {
  SystemC* system = build(controllersFor(size));
  const size_t nodes = nodesOf(system).size();
  uint32_t capacity = 0;
  if (Presized) {
    XmlWriterC probe(0u);
    system->writeXmlTree(&probe, 4, 0);
    capacity = probe.stream().Position() + 4096;
  }
  Meter meter;
  size_t bytes = 0;
  for (auto _ : state) {
    meter.start();
    XmlWriterC w(capacity);
    system->writeXmlTree(&w, 4, 0);
    bytes = w.stream().Position();
    meter.stop();
  }
  state.counters["xml bytes"] = static_cast<double>(bytes);
  meter.report(state, Presized ? "write presized" : "write", size, nodes);
  delete system;
}

void registerAll() {
  // 20x shows how each step goes on growing once the tree no longer fits in the caches (the
  // 1x tree does); the unpruned search is too slow to run there.
  for (int size : {1, 10, 20}) {
    const std::string x = "/" + std::to_string(size) + "x";
    benchmark::RegisterBenchmark(("Tree/build" + x).c_str(), Build, size)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Tree/lookup/ours" + x).c_str(), Lookup<true>, size)->Unit(benchmark::kMillisecond);
    if (size <= 10) {
      benchmark::RegisterBenchmark(("Tree/lookup/ref" + x).c_str(), Lookup<false>, size)
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark(("Tree/write" + x).c_str(), Write<false>, size)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Tree/write-presized" + x).c_str(), Write<true>, size)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Tree/teardown" + x).c_str(), Teardown, size)->Unit(benchmark::kMillisecond);
  }
}

struct Registrar {
  Registrar() { registerAll(); }
  // After the runs: how each step grows from 1x to 10x, and on to 20x.
  ~Registrar() {
    if (gFigures.empty()) return;
    std::printf("\n%-16s %9s %9s %9s %11s %11s %11s %8s %8s %8s\n", "step", "1x ms", "10x ms", "20x ms",
                "1x ns/node", "10x ns/node", "20x ns/node", "B/node", "10x/1x", "20x/10x");
    for (const auto& step : gFigures) {
      auto at = [&](int size) {
        auto it = step.second.find(size);
        return it != step.second.end() ? it->second : Figures{};
      };
      const Figures a = at(1), b = at(10), c = at(20);
      if (a.nodes == 0 || b.nodes == 0) continue;
      auto perNode = [](const Figures& f) { return f.nodes > 0 ? f.seconds * 1e9 / f.nodes : 0.0; };
      std::printf("%-16s %9.3f %9.3f %9.3f %11.1f %11.1f %11.1f %8.1f %7.2fx %7.2fx\n", step.first.c_str(),
                  a.seconds * 1e3, b.seconds * 1e3, c.seconds * 1e3, perNode(a), perNode(b), perNode(c),
                  b.bytes / b.nodes, b.seconds / a.seconds, c.nodes > 0 ? c.seconds / b.seconds : 0.0);
    }
  }
} gRegistrar;

}  // namespace
