#pragma once

// Disk sets on a simulated host: adapter 0 alone, or adapters 0 and 1 as a cluster pair that
// shares channel 1 (each opened as the open leaves a connection, each the other's partner), the
// disk-set model, the container and task models; waits of the OS layer take no time.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "apps/korapi/fa_diskset.h"
#include "diskset_scsi_fixture.h"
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

  // Adapters 0 and 1 (two channels each) share channel 1 and know each other as partners.
  void openPair() {
    a = open({0, kSerialA});
    b = open({1, kSerialB});
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    host.pair(0, 1, {{1, 1}});
    link(a, b, kSerialB);
    link(b, a, kSerialA);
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

  static std::string labelOf(const KOR_DISK_SET_INFO& info) {
    return std::string(reinterpret_cast<const char*>(info.bytes + kDsInfoLabel), strnlen(reinterpret_cast<const char*>(info.bytes + kDsInfoLabel), 32));
  }

  sim::SimTasks tasks{host};
  KOR_HANDLE a = 0;
  KOR_HANDLE b = 0;
};
