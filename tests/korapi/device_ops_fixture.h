#pragma once

// Adapters opened through the real open over a simulated host whose disks answer the
// storage-device operations: adapter 0 (serial 0xA0) with two channels and four disks on channel
// 0 (targets 0 to 3), each with a slice; waits of the OS layer take no time. The host's records
// are the disks every layer reads (SCSI sub-commands, container commands, task lists, cluster
// answers), and the events the API sends to its clients come back through the poll call.
//
// pairUp() makes adapter 1 (serial 0xA1) the cluster partner of adapter 0: channel 1 of adapter
// 0 is channel 0 of adapter 1, with two shared disks on it.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "apps/korapi/fa_aif.h"
#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_diskset.h"
#include "apps/korapi/fa_scsi.h"
#include "apps/korapi/fa_tasks.h"
#include "sim/SimDiskSets.h"
#include "sim/SimEvents.h"
#include "sim/SimScsi.h"
#include "sim/SimTasks.h"
#include "sim_fixture.h"

class DeviceOpsTest : public OpenedAdapterTest {
 protected:
  static constexpr uint32_t kSerial0 = 0xA0;
  static constexpr uint32_t kSerial1 = 0xA1;

  void SetUp() override {
    OpenedAdapterTest::SetUp();
    host.setVirtualSleep(true);
    requests.install(host);
    simOpen.addAdapter(0).serial = kSerial0;
    simOpen.apply(0);
    host.adapter(0)->setChannels(2);
    disks = host.adapter(0)->addDisks(4);
  }

  // Adapter `adapter` opened with `access`; the poll channel is open and empty afterwards.
  KOR_HANDLE open(int adapter, uint32_t access) {
    KOR_HANDLE handle = 0;
    EXPECT_EQ(openAdapter(adapter, access, &handle), KOR_STATUS_SUCCESS);
    events(handle);
    host.resetCounts();
    scsi().resetLog();
    return handle;
  }

  // Adapters 0 and 1 as a cluster pair, opened read-write; each adapter table names the other
  // second, as the open of a clustered adapter leaves it.
  void pairUp() {
    simOpen.addAdapter(1).serial = kSerial1;
    simOpen.apply(1);
    host.adapter(1)->setChannels(1);
    sim::SimPair pair = host.pair(0, 1, {{1, 0}});
    shared = pair.shared.addDisks(2);
    h0 = open(0, KOR_ACC_READ_WRITE);
    h1 = open(1, KOR_ACC_READ_WRITE);
    KORAPI_CONTEXT* c0 = UtilGetContextFromHandle(h0);
    KORAPI_CONTEXT* c1 = UtilGetContextFromHandle(h1);
    c0->partnerHandle = h1;
    c0->adapterCount = 2;
    c0->adapterTable[1] = {h1, kSerial1, 0};
    c1->partnerHandle = h0;
    c1->adapterCount = 2;
    c1->adapterTable[1] = {h0, kSerial0, 0};
  }

  static KOR_STORAGE_DEVICE device(uint8_t bus, uint8_t target, uint8_t lun = 0, uint32_t adapterId = 0) {
    KOR_STORAGE_DEVICE d = {};
    d.bus = bus;
    d.target = target;
    d.lun = lun;
    d.adapterId = adapterId;
    return d;
  }
  static uint32_t id(uint8_t bus, uint8_t target, uint8_t lun = 0) { return sim::SimScsi::idOf(bus, target, lun); }

  sim::SimScsi& scsi() { return simOpen.scsi(); }

  // Container commands (class 2) of `code` the host received, oldest first.
  std::vector<_FIB> ctFibs(uint32_t code) const {
    std::vector<_FIB> out;
    for (const _FIB& fib : host.receivedFibs())
      if (fib.Header.Command == KOR_FIB_CONTAINER_COMMAND && korGetU32(fib.data, 0) == 2 && korGetU32(fib.data, 4) == code)
        out.push_back(fib);
    return out;
  }
  // Requests that change a disk: MBR writes, task starts and stops, mode selects, up and down,
  // the flag's changes, error-count changes, cache policies, PPI bundle deletions.
  uint64_t changes() {
    uint64_t n = ctFibs(6).size() + ctFibs(203).size() + ctFibs(207).size() + tasks.requestCount(AIF_SUB_JOB_ABORT);
    for (const sim::SimScsiRequest& r : scsi().requests()) {
      const bool flagChange = r.subCommand == KOR_SCSI_DEVICE_FLAG && korGetU32(r.payload.data(), 0) != 0;
      if (r.subCommand == KOR_SCSI_START_TASK || r.subCommand == KOR_SCSI_MODE_SELECT ||
          r.subCommand == KOR_SCSI_DEVICE_UP_DOWN || r.subCommand == KOR_SCSI_CLEAR_SMART_ERRORS ||
          r.subCommand == KOR_SCSI_UPDATE_SMART_ERRORS || flagChange)
        ++n;
    }
    return n;
  }

  struct Event {
    uint32_t type;
    KOR_EVENT_DETAILS details;
  };
  // The events waiting on the handle's poll channel (the channel opens on the first call).
  static std::vector<Event> events(KOR_HANDLE handle) {
    std::vector<Event> out;
    for (;;) {
      uint8_t record[328] = {};
      if (KorPollForEvent(handle, sizeof record, record) != KOR_STATUS_SUCCESS) return out;
      Event e;
      e.type = korGetU32(record, 0);
      std::memcpy(e.details.bytes, record + 8, sizeof e.details.bytes);
      out.push_back(e);
    }
  }

  // Runs `work` while the `n`th cache refresh of a cluster pair has let go of the API mutex
  // (as another call of the connection would run then), for the fixture's lifetime.
  void onLetGo(int n, std::function<void()> work) {
    letGoWork() = std::move(work);
    letGoAt() = n;
    letGos() = 0;
    CT_SetRefreshLetGoHook([](KORAPI_CONTEXT*) {
      if (++letGos() == letGoAt() && letGoWork()) letGoWork()();
    });
  }
  static int letGoCount() { return letGos(); }
  void TearDown() override {
    CT_SetRefreshLetGoHook(nullptr);
    letGoWork() = nullptr;
    OpenedAdapterTest::TearDown();
  }
  static std::function<void()>& letGoWork() {
    static std::function<void()> work;
    return work;
  }
  static int& letGoAt() {
    static int n = 0;
    return n;
  }
  static int& letGos() {
    static int n = 0;
    return n;
  }

  // The host's record of disk `k` of adapter 0's channel 0.
  sim::SimDevice& disk(size_t k) { return *disks.at(k); }

  sim::SimAifRequests requests;
  sim::SimTasks tasks{host};
  sim::SimDiskSets sets{host};
  std::vector<sim::SimDevice*> disks;
  std::vector<sim::SimDevice*> shared;
  KOR_HANDLE h0 = 0;
  KOR_HANDLE h1 = 0;
};
