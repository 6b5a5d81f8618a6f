// Listing an adapter's spares through the exported call, the transport and the simulated
// controller: the failover list, then per spare its slice's information and its disk's drive
// query, so a listing costs a fixed number of FIBs plus two per spare. Each iteration lists 64
// spares: a list of 64 once ("ours"), a list of 8 eight times ("ref"), a list of 1 sixty-four
// times; the global list and a container's dedicated list alike. The time ratio ref / ours is
// then the time per spare at 8 over that at 64: the goal is a ratio of at least 1 / 1.2.
//
// Reading a disk's defect list the same way: the sizes request, then chunks of at most 15
// entries, so a list of n defects costs 1 + ceil(n / 15) FIBs. Each iteration reads 64 defects:
// the list of 64 once ("ours"), the list of 8 eight times ("ref"), the list of 1 sixty-four
// times; the goal is the same ratio of at least 1 / 1.2.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_failover.h"
#include "apps/korapi/fa_scsi.h"
#include "apps/korapi/faos.h"
#include "sim/SimDiskSets.h"
#include "sim/SimHost.h"
#include "sim/SimPartitionTable.h"
#include "sim/SimScsi.h"
#include "sim/SimSpares.h"

namespace {

constexpr uint32_t kSparesPerIteration = 64;
constexpr uint32_t kSerial = 0xA0;

struct Setup {
  Setup(uint32_t count, bool global) : sets(host), ppi(host), spares(host, &ppi), global(global) {
    sim::SimAdapter& a = host.addAdapter(0);
    a.containers.serial = kSerial;
    a.setChannels(4);
    // The container sits on a disk of its own (LUN 1), the spares on LUN 0 of every target.
    sim::SimDevice& member = a.addDevice(0, 0, 1, true);
    member.slice.length = member.slice.largest = 200000;
    host.addContainer(sim::kSimVolume, {&member}, 10000);
    for (uint32_t k = 0; k < count; ++k) {
      sim::SimDevice& d = a.addDevice(k / 16, k % 16, 0, true);
      if (global)
        d.spare = sim::SimSpare::Global;
      else
        spares.dedicate(d, 0, 0);
    }
    host.setRecording(false);
    host.install(root.path());
    context = new KORAPI_CONTEXT;
    context->access = KOR_ACC_READ_ONLY;
    context->apiMutex = faos_CreateMutex("IvuWrapperMutextuv0");
    faos_OpenChannelToAdapter(context, L"tuv0");
    handle = UtilCreateHandle(context);
    context->handle = handle;
    context->adapterCount = 1;
    context->adapterTable[0] = {handle, kSerial, 0};
    std::memset(&context->generalInfo, 0, sizeof context->generalInfo);
    korPutU32(context->generalInfo.bytes, kGeneralInfoBusCount, 4);
    korPutU32(context->generalInfo.bytes, kGeneralInfoHighestTarget, 15);
    korPutU32(context->generalInfo.bytes, kGeneralInfoSerialLow, kSerial);
    for (uint32_t& mode : context->channelState) mode = 1;
    container = {0, spares.uidOf(0, 0), kSerial};
    found.resize(kSparesPerIteration);
  }
  ~Setup() {
    UtilDeleteHandle(handle);
    faos_CloseChannelToAdapter(context);
    delete context;
    host.uninstall();
  }
  // The whole list; the number of spares listed.
  uint32_t list() {
    uint32_t count = kSparesPerIteration;
    const KOR_STATUS status = KorFailoverSpace(handle, global ? nullptr : &container,
                                               global ? KOR_FF_GET_GLOBAL_SPARE : KOR_FF_GETFAILOVER, &count,
                                               found.data());
    return status == KOR_STATUS_SUCCESS ? count : 0;
  }
  sim::ScratchRoot root;
  sim::SimHost host;
  sim::SimDiskSets sets;
  sim::SimPartitionTable ppi;
  sim::SimSpares spares;
  bool global;
  KORAPI_CONTEXT* context = nullptr;
  KOR_HANDLE handle = 0;
  tag_KOR_CONTAINER container{};
  std::vector<KOR_STORAGE_DEVICE> found;
};

void spareBenchmark(benchmark::State& state, uint32_t count, bool global) {
  // The fixed part of a listing: the FIBs of a list of none (once its PPI table is read).
  double fixed = 0;
  {
    Setup empty(0, global);
    empty.list();
    empty.host.resetCounts();
    empty.list();
    fixed = static_cast<double>(empty.host.count(sim::SimRequest::SendFib));
  }
  Setup setup(count, global);
  const uint32_t lists = kSparesPerIteration / count;
  setup.list();  // the first listing reads the PPI table; the others find it current
  setup.host.resetCounts();
  uint64_t listed = 0;
  for (auto _ : state) {
    for (uint32_t k = 0; k < lists; ++k) listed += setup.list();
    benchmark::DoNotOptimize(listed);
  }
  const double done = static_cast<double>(state.iterations()) * lists;
  const double fibs = static_cast<double>(setup.host.count(sim::SimRequest::SendFib));
  state.SetItemsProcessed(static_cast<int64_t>(listed));
  state.counters["spares"] = count;
  state.counters["fibs_per_list"] = fibs / done;
  state.counters["fibs_fixed"] = fixed;
  state.counters["fibs_per_spare"] = (fibs / done - fixed) / count;
  if (listed != static_cast<uint64_t>(done) * count) state.SkipWithError("a list came back short");
}

// 64 spares an iteration: one list of 64 against eight lists of 8 (and 64 lists of 1).
void BM_GlobalSpares_ours(benchmark::State& state) { spareBenchmark(state, 64, true); }
BENCHMARK(BM_GlobalSpares_ours);

void BM_GlobalSpares_ref(benchmark::State& state) { spareBenchmark(state, 8, true); }
BENCHMARK(BM_GlobalSpares_ref);

void BM_GlobalSparesOneByOne(benchmark::State& state) { spareBenchmark(state, 1, true); }
BENCHMARK(BM_GlobalSparesOneByOne);

void BM_DedicatedSpares_ours(benchmark::State& state) { spareBenchmark(state, 64, false); }
BENCHMARK(BM_DedicatedSpares_ours);

void BM_DedicatedSpares_ref(benchmark::State& state) { spareBenchmark(state, 8, false); }
BENCHMARK(BM_DedicatedSpares_ref);

void BM_DedicatedSparesOneByOne(benchmark::State& state) { spareBenchmark(state, 1, false); }
BENCHMARK(BM_DedicatedSparesOneByOne);

// ---- Defect lists

constexpr uint32_t kDefectsPerIteration = 64;

struct DefectSetup {
  explicit DefectSetup(uint32_t defects) : scsi(host) {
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
  ~DefectSetup() {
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
  DefectSetup setup(defects);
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
