// The simulated controller's time per FIB on a host of 16 controllers ("ours") against a host
// of 1 ("ref"), each controller with the largest configuration its records carry: 4 channels
// of 16 targets with 8 LUNs (512 disks, every one with a slice), and 64 containers of 8
// members (512 partitions). One iteration is the same work on one controller (the
// controllers in turn on the large host): the storage-device walk over its 512 disks and a
// refresh of its partition cache, so both sides send the same FIBs and the ratio is that of the
// time per FIB. A ratio near 1 means the simulator's lookups do not grow with the host.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_devices.h"
#include "apps/korapi/faos.h"
#include "apps/korapi/faos_seam.h"
#include "sim/SimContainers.h"
#include "sim/SimHost.h"
#include "sim/SimScsi.h"

namespace {

constexpr uint32_t kChannels = 4, kTargets = 16, kLuns = 8;
constexpr uint32_t kContainers = 64, kMembers = 8;

struct Host {
  explicit Host(int adapters) : scsi(host) {
    host.setRecording(false);
    host.setVirtualSleep(true);
    for (int n = 0; n < adapters; ++n) {
      sim::SimAdapter& a = host.addAdapter(n);
      a.containers.serial = 0xA0 + static_cast<uint32_t>(n);
      a.containers.containerSlots = kContainers;
      a.setChannels(kChannels);
      std::vector<sim::SimDevice*> disks;
      for (uint32_t bus = 0; bus < kChannels; ++bus)
        for (uint32_t target = 0; target < kTargets; ++target)
          for (uint32_t lun = 0; lun < kLuns; ++lun) {
            sim::SimDevice& d = a.addDevice(bus, target, lun, true);
            d.scsi.capacity = 100000;
            d.slice.length = 100000 - 128;
            disks.push_back(&d);
          }
      for (uint32_t c = 0; c < kContainers; ++c) {
        std::vector<sim::SimDevice*> members(disks.begin() + c * kMembers, disks.begin() + (c + 1) * kMembers);
        host.addContainer(sim::kSimRaid5, members, 1000, n, c);
      }
    }
    host.install(root.path());
    CT_SetDriveInfoSource(sim::simDriveInfo);
    for (int n = 0; n < adapters; ++n) {
      KORAPI_CONTEXT* context = new KORAPI_CONTEXT;
      context->access = KOR_ACC_READ_WRITE;
      context->apiMutex = faos_CreateMutex("IvuWrapperMutex");
      wchar_t name[16];
      std::swprintf(name, 16, L"tuv%d", n);
      faos_OpenChannelToAdapter(context, name);
      const KOR_HANDLE handle = UtilCreateHandle(context);
      context->handle = handle;
      context->adapterCount = 1;
      context->adapterTable[0] = {handle, 0xA0 + static_cast<uint32_t>(n), 0};
      std::memset(&context->generalInfo, 0, sizeof context->generalInfo);
      korPutU32(context->generalInfo.bytes, kGeneralInfoBusCount, kChannels);
      korPutU32(context->generalInfo.bytes, kGeneralInfoHighestTarget, kTargets - 1);
      korPutU32(context->generalInfo.bytes, kGeneralInfoSerialLow, 0xA0 + static_cast<uint32_t>(n));
      for (uint32_t& mode : context->channelState) mode = 1;
      contexts.push_back(context);
    }
  }
  ~Host() {
    for (KORAPI_CONTEXT* context : contexts) {
      CT_FreeCache(context);
      UtilDeleteHandle(context->handle);
      faos_CloseChannelToAdapter(context);
      delete context;
    }
    CT_SetDriveInfoSource(nullptr);
    host.uninstall();
  }
  // The walk over every disk of one controller, then a refresh of its partition cache.
  void work(KORAPI_CONTEXT* context) {
    KOR_STORAGE_DEVICE_INFO info;
    KOR_STATUS status = KorGetStorageDeviceInfo(context->handle, 1, nullptr, &info);
    while (status == KOR_STATUS_SUCCESS) {
      const KOR_STORAGE_DEVICE last = info.device;
      status = KorGetStorageDeviceInfo(context->handle, 1, &last, &info);
    }
    CT_InvalidateCache(context);
    CT_UpdateCache(context);
  }
  sim::ScratchRoot root;
  sim::SimHost host;
  sim::SimScsi scsi;
  std::vector<KORAPI_CONTEXT*> contexts;
};

void timePerFib(benchmark::State& state, int adapters) {
  Host setup(adapters);
  size_t next = 0;
  setup.work(setup.contexts[0]);  // the first build's allocations out of the way
  const uint64_t before = setup.host.count(sim::SimRequest::SendFib);
  for (auto _ : state) {
    setup.work(setup.contexts[next]);
    next = (next + 1) % setup.contexts.size();
  }
  const uint64_t fibs = setup.host.count(sim::SimRequest::SendFib) - before;
  state.SetItemsProcessed(static_cast<int64_t>(fibs));
  state.counters["fibs_per_iteration"] = static_cast<double>(fibs) / static_cast<double>(state.iterations());
  state.counters["controllers"] = adapters;
}

void BM_SimHostTimePerFib_ours(benchmark::State& state) { timePerFib(state, 16); }
BENCHMARK(BM_SimHostTimePerFib_ours)->Unit(benchmark::kMillisecond);

void BM_SimHostTimePerFib_ref(benchmark::State& state) { timePerFib(state, 1); }
BENCHMARK(BM_SimHostTimePerFib_ref)->Unit(benchmark::kMillisecond);

// The simulator alone: the FIBs of one iteration, recorded, handed straight to the driver
// seam again and again (the library's part of the time left out).
void simulatorOnly(benchmark::State& state, int adapters) {
  Host setup(adapters);
  setup.host.setRecording(true);
  setup.host.resetCounts();
  setup.work(setup.contexts[0]);
  const std::vector<_FIB> fibs = setup.host.receivedFibs();
  setup.host.setRecording(false);
  const int fd = setup.contexts[0]->osChannel->fd;
  for (auto _ : state) {
    for (const _FIB& recorded : fibs) {
      _FIB fib = recorded;
      faos_Seam().ioctl(fd, KORCTL_SENDFIB, &fib, nullptr);
      benchmark::DoNotOptimize(fib.data[0]);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * fibs.size()));
  state.counters["fibs_per_iteration"] = static_cast<double>(fibs.size());
}

void BM_SimulatorOnlyTimePerFib_ours(benchmark::State& state) { simulatorOnly(state, 16); }
BENCHMARK(BM_SimulatorOnlyTimePerFib_ours)->Unit(benchmark::kMillisecond);

void BM_SimulatorOnlyTimePerFib_ref(benchmark::State& state) { simulatorOnly(state, 1); }
BENCHMARK(BM_SimulatorOnlyTimePerFib_ref)->Unit(benchmark::kMillisecond);

}  // namespace
