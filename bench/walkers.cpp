// The storage-device walk over a large adapter (256 disks, "ours") against a small one (2
// channels of 2 disks, "ref"): each iteration walks the whole list through the exported query,
// the transport and the simulated controller. Linear growth keeps the per-device rate
// (items_per_second) and the FIBs sent per device equal between the two; the time ratio
// ref / ours is then about 4 / 256.
//
// Firmware ids address buses 0 to 3 only, so the 256 disks are 4 channels of 16 targets with
// 4 LUNs each; the literal 16 channels of 16 disks is run as well: its walk ends at the first
// device of bus 4, which has no id to go on from ("returned").
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_devices.h"
#include "apps/korapi/faos.h"
#include "sim/SimDiskSets.h"
#include "sim/SimHost.h"
#include "sim/SimScsi.h"
#include "sim/SimTasks.h"
#include "sim/SimWalk.h"

namespace {

struct Setup {
  Setup(uint32_t channels, uint32_t perChannel, uint32_t luns) : scsi(host), walk(host), tasks(host), sets(host) {
    host.addAdapter(0);
    host.setRecording(false);
    host.install(root.path());
    host.adapter(0)->setChannels(channels);
    for (uint32_t bus = 0; bus < channels; ++bus)
      for (uint32_t target = 0; target < perChannel; ++target)
        for (uint32_t lun = 0; lun < luns; ++lun) {
          const uint8_t b = static_cast<uint8_t>(bus), t = static_cast<uint8_t>(target), l = static_cast<uint8_t>(lun);
          scsi.addDevice(0, b, t, l).capacity = 100000;
          walk.addSlice(0, sim::SimScsi::idOf(b, t, l));
        }
    context = new KORAPI_CONTEXT;
    context->access = KOR_ACC_READ_WRITE;
    context->apiMutex = faos_CreateMutex("IvuWrapperMutextuv0");
    faos_OpenChannelToAdapter(context, L"tuv0");
    handle = UtilCreateHandle(context);
    context->handle = handle;
    context->adapterCount = 1;
    context->adapterTable[0] = {handle, 0xA0, 0};
    std::memset(&context->generalInfo, 0, sizeof context->generalInfo);
    korPutU32(context->generalInfo.bytes, kGeneralInfoBusCount, channels);
    korPutU32(context->generalInfo.bytes, kGeneralInfoHighestTarget, 15);
    korPutU32(context->generalInfo.bytes, kGeneralInfoSerialLow, 0xA0);
    for (uint32_t& mode : context->channelState) mode = 1;
  }
  ~Setup() {
    UtilDeleteHandle(handle);
    faos_CloseChannelToAdapter(context);
    delete context;
    host.uninstall();
  }
  // The whole walk; the number of devices returned.
  uint32_t walkAll() {
    KOR_STORAGE_DEVICE_INFO info;
    uint32_t n = 0;
    KOR_STATUS status = KorGetStorageDeviceInfo(handle, 1, nullptr, &info);
    while (status == KOR_STATUS_SUCCESS) {
      ++n;
      const KOR_STORAGE_DEVICE last = info.device;
      status = KorGetStorageDeviceInfo(handle, 1, &last, &info);
    }
    return n;
  }
  sim::ScratchRoot root;
  sim::SimHost host;
  sim::SimScsi scsi;
  sim::SimWalk walk;
  sim::SimTasks tasks;
  sim::SimDiskSets sets;
  KORAPI_CONTEXT* context = nullptr;
  KOR_HANDLE handle = 0;
};

void walkBenchmark(benchmark::State& state, uint32_t channels, uint32_t perChannel, uint32_t luns) {
  Setup setup(channels, perChannel, luns);
  const uint64_t devices = static_cast<uint64_t>(channels) * perChannel * luns;
  setup.host.resetCounts();
  uint32_t returned = 0;
  for (auto _ : state) {
    returned = setup.walkAll();
    benchmark::DoNotOptimize(returned);
  }
  const double fibs = static_cast<double>(setup.host.count(sim::SimRequest::SendFib));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * returned));
  state.counters["devices"] = static_cast<double>(devices);
  state.counters["returned"] = returned;
  state.counters["fibs_per_device"] = fibs / static_cast<double>(state.iterations() * returned);
}

void BM_WalkStorageDevices_ours(benchmark::State& state) { walkBenchmark(state, 4, 16, 4); }
BENCHMARK(BM_WalkStorageDevices_ours);

void BM_WalkStorageDevices_ref(benchmark::State& state) { walkBenchmark(state, 2, 2, 1); }
BENCHMARK(BM_WalkStorageDevices_ref);

void BM_WalkStorageDevices16x16(benchmark::State& state) { walkBenchmark(state, 16, 16, 1); }
BENCHMARK(BM_WalkStorageDevices16x16);

}  // namespace
