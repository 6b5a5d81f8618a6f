#pragma once

// Disk sets on a simulated host: adapter 0 alone, or adapters 0 and 1 as a cluster pair that
// shares channel 1 (each opened as the open leaves a connection, each the other's partner), the
// disk-set model, the container and task models; waits of the OS layer take no time.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "apps/korapi/fa_diskset.h"
#include "diskset_scsi_fixture.h"
#include "sim/SimPause.h"
#include "sim/SimTasks.h"

class DiskSetTest : public DiskSetScsiTest {
 protected:
  static constexpr uint64_t kSerialA = 0x00000002A0A0A0A0ull;
  static constexpr uint64_t kSerialB = 0x00000003B0B0B0B0ull;

  void SetUp() override {
    DiskSetScsiTest::SetUp();
    host.setVirtualSleep(true);
  }

  void openOne() {
    a = open({0, kSerialA});
    ASSERT_NE(a, 0u);
  }

  // Adapters 0 and 1 (two channels each) share adapter 0's channel 1, which is adapter 1's
  // `partnerBus`, and know each other as partners.
  void openPair(uint32_t partnerBus = 1) {
    a = open({0, kSerialA});
    b = open({1, kSerialB});
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    host.pair(0, 1, {{1, partnerBus}});
    link(a, b, kSerialB);
    link(b, a, kSerialA);
  }

  // The limits the open reads: containers 0 to 63, all of them visible.
  KOR_HANDLE open(const Adapter& adapter) {
    const KOR_HANDLE handle = DiskSetScsiTest::open(adapter);
    if (handle != 0) {
      korPutU32(contextOf(handle)->generalInfo.bytes, kGiContainerCount, 63);
      korPutU32(contextOf(handle)->generalInfo.bytes, kGiContainerCount2, 64);
    }
    return handle;
  }

  static void link(KOR_HANDLE self, KOR_HANDLE partner, uint64_t partnerSerial) {
    KORAPI_CONTEXT* context = contextOf(self);
    context->partnerHandle = partner;
    context->adapterTable[1] = {partner, static_cast<uint32_t>(partnerSerial), 0};
    context->adapterCount = 2;
  }

  // Disks on the shared channel (adapter 0's bus 1), each with a slice on both adapters.
  std::vector<sim::SimDevice*> sharedDisks(uint32_t count) {
    return host.adapter(0)->channels[1].bus->addDisks(count);
  }

  // A membership record (create, add, remove) naming the drives as adapter 0 sees them.
  template <typename Args>
  Args drivesArgsOf(const std::vector<sim::SimDevice*>& disks, const std::vector<size_t>& which) {
    Args args;
    std::memset(&args, 0, sizeof args);
    args.count = static_cast<uint32_t>(which.size());
    for (size_t k = 0; k < which.size(); ++k) args.drives[k] = addressOf(*disks[which[k]]);
    return args;
  }

  static KOR_DISK_SET idOf(const sim::SimDiskSet& set) {
    KOR_DISK_SET id = {};
    std::memcpy(&id, set.id.data(), 16);
    return id;
  }

  // A device as adapter `number` addresses it.
  KOR_STORAGE_DEVICE addressOf(const sim::SimDevice& d, int number = 0) {
    uint32_t bus = 0;
    EXPECT_TRUE(d.addressOn(*host.adapter(number), &bus, nullptr));
    return device(static_cast<uint8_t>(bus), d.target, d.lun);
  }

  KOR_DISK_SET_INFO infoOf(KOR_HANDLE handle, const KOR_DISK_SET& id) {
    KOR_DISK_SET_INFO info;
    std::memset(&info, 0, sizeof info);
    EXPECT_EQ(KorGetDiskSetInfo(handle, &id, &info), KOR_STATUS_SUCCESS);
    return info;
  }

  // The controller refuses (status `status`, nothing done) the requests of `key` from the
  // (after+1)th on, `times` of them; restore(key) ends it.
  void refuseAt(const sim::SimKey& key, uint32_t after, uint32_t times = sim::kAlways, uint32_t status = 9) {
    auto seen = std::make_shared<uint32_t>(0);
    host.wrap(key, [=](sim::SimRequestContext&, _FIB& fib, const sim::SimAnswer& model) {
      const uint32_t index = (*seen)++;
      if (index < after || (times != sim::kAlways && index - after >= times)) return model();
      korPutU32(fib.data, 0, status);
      return 0;
    });
  }

  // The FIBs of one key the adapters received, oldest first.
  std::vector<_FIB> fibsOf(const sim::SimKey& key) {
    std::vector<_FIB> out;
    for (const _FIB& fib : host.receivedFibs())
      if (key.matches(sim::keyOf(fib))) out.push_back(fib);
    return out;
  }

  static std::string labelOf(const KOR_DISK_SET_INFO& info) {
    return std::string(reinterpret_cast<const char*>(info.bytes + kDsInfoLabel), strnlen(reinterpret_cast<const char*>(info.bytes + kDsInfoLabel), 32));
  }

  sim::SimTasks tasks{host};
  sim::SimPause pause{host};
  KOR_HANDLE a = 0;
  KOR_HANDLE b = 0;
};
