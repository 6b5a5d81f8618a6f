#pragma once

// A host of two adapters whose devices the storage-device queries and the walks read: adapter 0
// (serial 0xA0) with four channels, channel 2 of the reserved mode, and adapter 1 (serial 0xA1)
// with two; bus 1 of adapter 0 is bus 0 of adapter 1 (a cluster pair). Every device answers its
// SCSI sub-commands (SimScsi), the container commands about its slice (SimWalk), its disk-set
// drive information (SimDiskSets) and its jobs (SimTasks).
//
// Adapter 0:
//   0:0:0 disk, partition table, two failover spaces, a job, candidate spare, cache policy on
//   0:1:0 disk on a legacy slice (type 3) without a partition table, cache policy off
//   0:2:0 disk in a disk set of its own on the shared bus, cache policy refused
//   0:3:0 disk without a slice
//   0:4:0 disk whose size cannot be read
//   1:0:0 disk of another host on the shared bus
//   1:1:0 tape
//   1:2:0 disk in a disk set the partner owns (the partner's 0:2:0)
//   1:5:0-7 enclosure manager answering on every LUN
//   1:6:0 SAF-TE processor
//   2:0:0 disk on the reserved channel
//   3:2:0 disk on a partner slice (type 7)
//   3:3:0 disk whose partition table cannot be read
// Adapter 1: 0:2:0 the shared disk (its own, partition table, three failover spaces), 1:0:0 disk.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "apps/korapi/fa_blink.h"
#include "apps/korapi/fa_devices.h"
#include "diskset_scsi_fixture.h"
#include "sim/SimTasks.h"
#include "sim/SimWalk.h"

class DeviceWalkTest : public DiskSetScsiTest {
 protected:
  static constexpr uint32_t kSerial0 = 0xA0;
  static constexpr uint32_t kSerial1 = 0xA1;
  static constexpr uint64_t kOtherHost = 0xBEEF;

  void SetUp() override {
    DiskSetScsiTest::SetUp();
    h0 = open({0, kSerial0, 4, 15});
    h1 = open({1, kSerial1, 2, 15});
    ASSERT_NE(h0, 0u);
    ASSERT_NE(h1, 0u);
    c0 = contextOf(h0);
    c1 = contextOf(h1);
    // The open clears the general information before filling it; the fixture fills a few words.
    for (KORAPI_CONTEXT* c : {c0, c1}) {
      KOR_GENERAL_INFO kept = c->generalInfo;
      std::memset(&c->generalInfo, 0, sizeof c->generalInfo);
      for (size_t word : {kGeneralInfoBusCount, kGeneralInfoHighestTarget, kGeneralInfoSerialLow, kGeneralInfoSerialHigh})
        korPutU32(c->generalInfo.bytes, word, korGetU32(kept.bytes, word));
    }
    c0->channelState[2] = 2;
    korPutU32(c0->generalInfo.bytes, kGeneralInfoFeatureBits, kDevicesFeatureCachePolicy | kFeatureSwSector);
    // The partner pair: each adapter table names the other second.
    c0->partnerHandle = h1;
    c0->adapterCount = 2;
    c0->adapterTable[1] = {h1, kSerial1, 0};
    c1->partnerHandle = h0;
    c1->adapterCount = 2;
    c1->adapterTable[1] = {h0, kSerial0, 0};
    sets.pair(0, kSerial0, 1, kSerial1, 4, 2, {{1, 0}});  // our bus 1 is the partner's bus 0

    disk(0, 0, 0, 0, "VENDOR00", "DISK ZERO-ZERO  ", "R0.1", 1000).failoverSpaces = 2;
    walk.slice(0, id(0, 0, 0)).candidateSpare = true;
    walk.slice(0, id(0, 0, 0)).length = 900;
    walk.slice(0, id(0, 0, 0)).largest = 950;
    sim::SimScsiDevice& first = dev(0, 0, 0, 0);
    first.identify88 = 0x88884444;
    first.probe[104] = 0x20;  // negotiated
    first.probe[107] = 1;     // speed valid
    korPutU32(first.probe.data(), 112, 320);
    korPutU32(first.probe.data(), kProbeInfoBusType, 8);
    tasks.add(0, {7, 2, id(0, 0, 0)});
    SimSliceRef legacy = disk(0, 0, 1, 0, "VENDOR01", "LEGACY DISK     ", "R0.2", 2000);
    legacy.type = 3;
    legacy.mbr = sim::SimSliceMbr::Absent;
    legacy.cachePolicy = 0;
    disk(0, 0, 2, 0, "VENDOR02", "SHARED OWN      ", "R0.3", 3000).refuseCachePolicy = true;
    ownSet(0, id(0, 2, 0), 0x51, kSerial0, 1);
    scsi.addDevice(0, 0, 3, 0);  // no slice
    disk(0, 0, 4, 0, "VENDOR04", "NO SIZE         ", "R0.4", 4000);
    dev(0, 0, 4, 0).refuseCapacity = true;
    disk(0, 1, 0, 0, "VENDOR10", "OTHER HOST      ", "R1.0", 5000);
    ownSet(0, id(1, 0, 0), 0x52, kOtherHost, 1);
    nonDisk(0, 1, 1, 0, 1, "TAPE");
    disk(0, 1, 2, 0, "VENDOR12", "PARTNER DISK    ", "R1.2", 6000);
    ownSet(0, id(1, 2, 0), 0x53, kSerial1, 1);
    for (uint8_t lun = 0; lun < 8; ++lun) nonDisk(0, 1, 5, lun, 3, "ZVKNOR");
    nonDisk(0, 1, 6, 0, 3, "SAF-TE");
    disk(0, 2, 0, 0, "VENDOR20", "RESERVED CHANNEL", "R2.0", 7000);
    disk(0, 3, 2, 0, "VENDOR32", "PARTNER SLICE   ", "R3.2", 8000).type = 7;
    disk(0, 3, 3, 0, "VENDOR33", "NO TABLE        ", "R3.3", 9000).mbr = sim::SimSliceMbr::Unreadable;

    disk(1, 0, 2, 0, "VENDORB2", "PARTNER DISK    ", "RB.2", 6000).failoverSpaces = 3;
    ownSet(1, id(0, 2, 0), 0x53, kSerial1, 1, 0x04 | 0x20);
    disk(1, 1, 0, 0, "VENDORB0", "B DISK          ", "RB.0", 1100);
  }

  void TearDown() override {
    for (KORAPI_CONTEXT* c : {c0, c1})
      if (c != nullptr) {
        delete c->blinkManager;
        c->blinkManager = nullptr;
      }
    DiskSetScsiTest::TearDown();
  }

  static uint16_t id(uint8_t bus, uint8_t target, uint8_t lun) { return sim::SimScsi::idOf(bus, target, lun); }

  using SimSliceRef = sim::SimSlice&;

  // A managed disk with a slice (an ordinary one with a partition table unless changed).
  sim::SimSlice& disk(int adapter, uint8_t bus, uint8_t target, uint8_t lun, const char* vendor,
                      const char* product, const char* revision, uint32_t blocks) {
    sim::SimScsiDevice& d = scsi.addDevice(adapter, bus, target, lun);
    identity(d, vendor, product, revision);
    d.capacity = blocks;
    return walk.addSlice(adapter, id(bus, target, lun));
  }

  // A device the adapter does not manage: peripheral type `type`, the signature at probe 68.
  void nonDisk(int adapter, uint8_t bus, uint8_t target, uint8_t lun, uint8_t type, const char* signature) {
    sim::SimScsiDevice& d = scsi.addDevice(adapter, bus, target, lun);
    identity(d, "ENCLVEND", signature, "E1.0");
    d.probe[kProbeInfoDeviceType] = type;
    d.probe[kProbeInfoFlags] = 0x01;
    std::memcpy(d.probe.data() + 68, signature, std::strlen(signature));
    korPutU32(d.probe.data(), kProbeInfoDeviceKind, 3);  // neither disk kind
  }

  // Identity texts, blank padded as a device gives them.
  static void identity(sim::SimScsiDevice& d, const char* vendor, const char* product, const char* revision) {
    auto put = [&](size_t at, const char* value, size_t n) {
      std::memset(d.probe.data() + at, ' ', n);
      std::memcpy(d.probe.data() + at, value, std::min(n, std::strlen(value)));
    };
    put(0, vendor, 8);
    put(8, product, 16);
    put(24, revision, 4);
  }

  sim::SimScsiDevice& dev(int adapter, uint8_t bus, uint8_t target, uint8_t lun) {
    return scsi.device(adapter, bus, target, lun);
  }

  // The drive `drive` of `adapter` belongs to a disk set numbered `number`, owned by `owner`.
  void ownSet(int adapter, uint32_t drive, uint8_t number, uint64_t owner, uint32_t shared,
              uint32_t flags = 0x04) {
    uint8_t set[16] = {number, 0, 0, 0, 0, 0, 0, 0, 0xC1, 0, 0, 0, 0, 0, 0, 0};  // creator id 0xC1
    sim::SimDiskSet& s = sets.addSet(adapter, set);
    s.owner = owner;
    s.flags = flags;
    sets.addDrive(adapter, drive, set).sharedChannel = shared;
  }

  static KOR_STORAGE_DEVICE at(uint8_t bus, uint8_t target, uint8_t lun) { return device(bus, target, lun); }
  static std::string address(const KOR_STORAGE_DEVICE& d) {
    return std::to_string(d.bus) + ":" + std::to_string(d.target) + ":" + std::to_string(d.lun);
  }
  static std::string text(const char* bytes, size_t n) { return std::string(bytes, n); }

  // A caller's record, filled with a pattern so that untouched bytes show.
  static KOR_STORAGE_DEVICE_INFO poisoned() {
    KOR_STORAGE_DEVICE_INFO info;
    std::memset(&info, 0x5A, sizeof info);
    return info;
  }

  // Every device a walk of `mode` returns, from no device with next 1 until the result is not 1.
  template <typename Record, typename Query>
  std::vector<std::string> walkAll(KOR_HANDLE handle, Query query, KOR_STATUS* end) {
    std::vector<std::string> seen;
    Record record = {};
    KOR_STATUS status = query(handle, 1, nullptr, &record);
    while (status == KOR_STATUS_SUCCESS && seen.size() < 100) {
      seen.push_back(address(record.device));
      const KOR_STORAGE_DEVICE last = record.device;
      status = query(handle, 1, &last, &record);
    }
    *end = status;
    return seen;
  }

  uint64_t fibsSent() const { return host.count(sim::SimRequest::SendFib); }

  sim::SimWalk walk{host};
  sim::SimTasks tasks{host};
  KOR_HANDLE h0 = 0;
  KOR_HANDLE h1 = 0;
  KORAPI_CONTEXT* c0 = nullptr;
  KORAPI_CONTEXT* c1 = nullptr;
};
