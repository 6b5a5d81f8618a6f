#pragma once

// Adapter 0 opened read-write with four empty disks (bus 0, targets 1 to 4, slices 0 to 3),
// the adapter limits the creating calls read, and a simulated controller that makes, grows and
// mirrors containers on its model (SimCreate over SimContainers).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <set>
#include <vector>

#include "apps/korapi/fa_ctcreate.h"
#include "apps/korapi/fa_ctrecords.h"
#include "diskset_scsi_fixture.h"
#include "sim/SimContainers.h"
#include "sim/SimCreate.h"
#include "sim/SimNvram.h"
#include "sim/SimTasks.h"

class CreateTest : public DiskSetScsiTest {
 protected:
  static constexpr uint64_t kSerial = 0x0000000A5E1A1001ull;
  static constexpr uint32_t kDiskSectors = 200000;
  static constexpr unsigned long long kMiB = 1024ull * 1024;
  static constexpr unsigned long long kFirstFree = 128ull * 512;  // a disk's data starts at sector 128

  void SetUp() override {
    DiskSetScsiTest::SetUp();
    host.setVirtualSleep(true);
    handle = open({0, kSerial, 4});
    ASSERT_NE(handle, 0u);
    ctx = contextOf(handle);
    // Nothing but what open() filled and the limits below: the context's general information
    // is not cleared when it is made.
    KOR_GENERAL_INFO kept = ctx->generalInfo;
    std::memset(&ctx->generalInfo, 0, sizeof ctx->generalInfo);
    for (size_t offset : {kGeneralInfoBusCount, kGeneralInfoHighestTarget, kGeneralInfoSerialLow, kGeneralInfoSerialHigh})
      korPutU32(ctx->generalInfo.bytes, offset, korGetU32(kept.bytes, offset));
    CT_SetDriveInfoSource(sim::simDriveInfo);
    sim::SimContainers& m = model();
    m.serial = static_cast<uint32_t>(kSerial);
    for (uint8_t target = 1; target <= 4; ++target) m.addDisk(deviceId(target), kDiskSectors);
    m.memory.resize(61);  // a partition table of 60 entries: 20 partitions of containers per disk
    limit(kGeneralInfoHighestContainer, 63);
    limit(kGeneralInfoVisibleContainers, 24);
    limit(kGeneralInfoMaxMembers, 16);
    limit(kGeneralInfoMinStripe, 16384);
    limit(kGeneralInfoMaxStripe, 262144);
    limit(kGeneralInfoStripeStep, 16384);
    limit(kGeneralInfoMinContainerSize, 0xA00000);
  }
  void TearDown() override {
    CT_SetDriveInfoSource(nullptr);
    DiskSetScsiTest::TearDown();
  }

  void limit(size_t offset, uint32_t value) { korPutU32(ctx->generalInfo.bytes, offset, value); }
  sim::SimContainers& model() { return host.adapter(0)->containers; }
  sim::SimCreateAdapter& fw() { return create.adapter(0); }

  // What the controller carried out after the creations: the containers of `code` (with `p2`).
  std::set<uint32_t> done(uint32_t code, uint32_t p2 = sim::kAnyField) {
    std::set<uint32_t> out;
    for (const auto& op : model().operations)
      if (op.done && op.code == code && (p2 == sim::kAnyField || op.p2 == p2)) out.insert(op.p1);
    return out;
  }
  std::set<uint32_t> scrubbed() {
    std::set<uint32_t> out = done(61);
    for (uint32_t c : done(67)) out.insert(c);
    return out;
  }
  std::set<uint32_t> cleared() { return done(59, 64); }
  std::set<uint32_t> zeroed() { return done(59, 0); }
  size_t reconfigs() {
    return static_cast<size_t>(std::count_if(model().operations.begin(), model().operations.end(),
                                             [](const auto& op) { return op.code == 34 && op.done; }));
  }
  // The names written (131), by container.
  std::map<uint32_t, std::string> names() {
    std::map<uint32_t, std::string> out;
    for (const auto& op : model().operations)
      if (op.done && op.code == 131) out[op.p1] = nameOf(op.p1);
    return out;
  }
  std::string nameOf(uint32_t c) {
    auto it = model().ctrInfo.find(c);
    return it == model().ctrInfo.end() ? std::string() : std::string(it->second.name, strnlen(it->second.name, 16));
  }
  void forgetOperations() { model().operations.clear(); }

  // The firmware's id of the disk at bus 0, `target`.
  static uint32_t deviceId(uint8_t target) { return target; }

  static KOR_STORAGE_DEVICE_SPACE space(uint8_t target, unsigned long long start, unsigned long long length,
                                        uint8_t bus = 0) {
    KOR_STORAGE_DEVICE_SPACE s;
    std::memset(&s, 0, sizeof s);
    s.device.bus = bus;
    s.device.target = target;
    s.start = start;
    s.length = length;
    return s;
  }
  // `length` bytes at the start of the free space of each of the disks at `targets`.
  static std::vector<KOR_STORAGE_DEVICE_SPACE> spaces(std::initializer_list<uint8_t> targets,
                                                      unsigned long long length) {
    std::vector<KOR_STORAGE_DEVICE_SPACE> out;
    for (uint8_t t : targets) out.push_back(space(t, kFirstFree, length));
    return out;
  }

  // The container-command requests of `code` the adapter received (payload of each).
  std::vector<std::vector<uint8_t>> sent(uint32_t code) const {
    std::vector<std::vector<uint8_t>> out;
    for (const _FIB& fib : host.receivedFibs()) {
      if (fib.Header.Command != KOR_FIB_CONTAINER_COMMAND || korGetU32(fib.data, 0) != 2) continue;
      if (korGetU32(fib.data, 4) != code) continue;
      out.emplace_back(fib.data, fib.data + 32 + 432);
    }
    return out;
  }
  size_t sentCount(uint32_t code) const { return sent(code).size(); }
  // Requests that change the model (creation, secondaries, grow, mirror, move, morph).
  size_t changesSent() const {
    size_t n = 0;
    for (uint32_t code : {21u, 26u, 27u, 44u, 45u, 109u, 124u, 171u, 172u, 179u}) n += sentCount(code);
    return n;
  }
  static uint32_t word(const std::vector<uint8_t>& payload, size_t dataOffset) {
    return korGetU32(payload.data(), 32 + dataOffset);
  }
  static uint32_t param(const std::vector<uint8_t>& payload, unsigned n) {
    return korGetU32(payload.data(), 4 + 4 * n);
  }

  // Containers the partition cache shows: number -> member partitions configured in memory.
  std::map<uint32_t, uint32_t> cachedContainers() {
    CT_InvalidateCache(ctx);
    EXPECT_EQ(CT_UpdateCache(ctx), KOR_STATUS_SUCCESS);
    KOR_PARTITION_CACHE_ELEMENT* list = nullptr;
    const unsigned count = CT_CopyCache(ctx, &list);
    std::map<uint32_t, uint32_t> out;
    for (unsigned k = 0; k < count; ++k) {
      const KOR_PARTITION_CACHE_ELEMENT& e = list[k];
      if (e.state == KOR_PCE_FREE || korGetU32(e.partition.bytes, kParOwnerSerial) == 0) continue;
      if (e.state != KOR_PCE_IN_MEMORY && e.state != KOR_PCE_IN_MEMORY_AND_DISK) continue;
      ++out[korGetU16(e.partition.bytes, kParFirstNumber)];
    }
    std::free(list);
    return out;
  }
  // The model's containers: number -> member partitions on disks. (A container of containers
  // has partitions that lie on its members instead: see modelLevels.)
  std::map<uint32_t, uint32_t> modelContainers() {
    std::map<uint32_t, uint32_t> out;
    for (size_t i = 1; i < model().memory.size(); ++i) {
      const sim::SimPartition& p = model().memory[i];
      if (korGetU32(p.data(), kParOwnerSerial) == 0 || korGetU32(p.data(), kParStart) == 0) continue;
      ++out[korGetU16(p.data(), kParFirstNumber)];
    }
    return out;
  }
  // Containers of containers in the model: number -> the containers its partitions lie on.
  std::map<uint32_t, std::multiset<uint32_t>> modelLevels() {
    std::map<uint32_t, std::multiset<uint32_t>> out;
    for (size_t i = 1; i < model().memory.size(); ++i) {
      const sim::SimPartition& p = model().memory[i];
      if (korGetU32(p.data(), kParOwnerSerial) == 0 || korGetU32(p.data(), kParStart) != 0) continue;
      out[korGetU16(p.data(), kParFirstNumber)].insert(korGetU32(p.data(), kParDisk));
    }
    return out;
  }
  // The same as the partition cache shows it after a refresh.
  std::map<uint32_t, std::multiset<uint32_t>> cachedLevels() {
    CT_InvalidateCache(ctx);
    EXPECT_EQ(CT_UpdateCache(ctx), KOR_STATUS_SUCCESS);
    KOR_PARTITION_CACHE_ELEMENT* list = nullptr;
    const unsigned count = CT_CopyCache(ctx, &list);
    std::map<uint32_t, std::multiset<uint32_t>> out;
    for (unsigned k = 0; k < count; ++k) {
      const KOR_PARTITION_CACHE_ELEMENT& e = list[k];
      if (e.state != KOR_PCE_NOT_ON_SLICE || korGetU32(e.partition.bytes, kParOwnerSerial) == 0) continue;
      out[korGetU16(e.partition.bytes, kParFirstNumber)].insert(korGetU32(e.partition.bytes, kParDisk));
    }
    std::free(list);
    return out;
  }

  sim::SimTasks tasks{host};
  sim::SimCreate create{host};
  sim::SimNvram nvram{host};  // the cache settings of a created container
  KOR_HANDLE handle = 0;
  KORAPI_CONTEXT* ctx = nullptr;
};
