#pragma once

// Adapters opened through the real open over a host whose disk sets, PPI table, spares and
// enclosures answer (the models of sim/), for the tests of spares and enclosures. Waits of the
// OS layer take no time.

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "apps/korapi/fa_enum.h"
#include "apps/korapi/fa_swsector.h"
#include "sim/SimDiskSets.h"
#include "sim/SimEnclosures.h"
#include "sim/SimPartitionTable.h"
#include "sim/SimSpares.h"
#include "sim_fixture.h"

class SpareHostTest : public OpenedAdapterTest {
 protected:
  void SetUp() override {
    OpenedAdapterTest::SetUp();
    host.setVirtualSleep(true);
  }
  void TearDown() override {
    unpair(h0, h1);
    OpenedAdapterTest::TearDown();
  }

  // Adapter `number` with the serial number `serial` in its open's answers and in its record,
  // keeping software sectors.
  sim::SimAdapter& addAdapter(int number, uint32_t serial) {
    simOpen.addAdapter(number).serial = serial;
    simOpen.apply(number);
    sim::SimAdapter& a = *host.adapter(number);
    a.options(kKorOptionSupplement).supplementWord(28, kFeatureSwSector);
    return a;
  }

  KOR_HANDLE open(int number, uint32_t access = KOR_ACC_READ_WRITE) {
    KOR_HANDLE handle = 0;
    EXPECT_EQ(openAdapter(number, access, &handle), KOR_STATUS_SUCCESS);
    return handle;
  }

  // Adapters 0 (serial 0xA0) and 1 (0xA1) as a cluster pair sharing the channels of `shared`
  // (0's bus, 1's bus).
  sim::SimPair makePair(const std::vector<std::pair<uint32_t, uint32_t>>& shared) {
    first = &addAdapter(0, 0xA0);
    second = &addAdapter(1, 0xA1);
    return host.pair(0, 1, shared);
  }
  // Both opened read-write, each naming the other its partner.
  void openPair() {
    h0 = open(0);
    h1 = open(1);
    partners(h0, h1);
    host.resetCounts();
  }

  // The two connections name each other as cluster partners (the open leaves that to others).
  static void partners(KOR_HANDLE a, KOR_HANDLE b) {
    KORAPI_CONTEXT* ca = UtilGetContextFromHandle(a);
    KORAPI_CONTEXT* cb = UtilGetContextFromHandle(b);
    ca->partnerHandle = b;
    ca->adapterCount = 2;
    ca->adapterTable[1] = {b, cb->adapterTable[0].serialNumber, 0};
    cb->partnerHandle = a;
    cb->adapterCount = 2;
    cb->adapterTable[1] = {a, ca->adapterTable[0].serialNumber, 0};
  }
  // Undone before the connections close, each of which closes on its own.
  static void unpair(KOR_HANDLE a, KOR_HANDLE b) {
    for (KOR_HANDLE h : {a, b}) {
      KORAPI_CONTEXT* c = h != 0 ? UtilGetContextFromHandle(h) : nullptr;
      if (c == nullptr) continue;
      c->partnerHandle = 0;
      c->adapterCount = 1;
    }
  }

  // The device as adapter `a` addresses it.
  static KOR_STORAGE_DEVICE at(const sim::SimDevice& d, const sim::SimAdapter& a) {
    KOR_STORAGE_DEVICE k;
    std::memset(&k, 0, sizeof k);
    uint32_t bus = 0;
    d.addressOn(a, &bus, nullptr);
    k.bus = static_cast<uint8_t>(bus);
    k.target = d.target;
    k.lun = d.lun;
    k.adapterId = static_cast<uint32_t>(a.serial());
    return k;
  }

  // FIBs of container command `code` the host received since the last reset.
  size_t ctFibs(uint32_t code) const {
    size_t n = 0;
    for (const _FIB& fib : host.receivedFibs())
      if (fib.Header.Command == KOR_FIB_CONTAINER_COMMAND && korGetU32(fib.data, 0) == 2 && korGetU32(fib.data, 4) == code)
        ++n;
    return n;
  }

  sim::SimAdapter* first = nullptr;
  sim::SimAdapter* second = nullptr;
  KOR_HANDLE h0 = 0, h1 = 0;
  sim::SimDiskSets sets{host};
  sim::SimPartitionTable ppi{host};
  sim::SimSpares spares{host, &ppi};
  sim::SimEnclosures enclosures{host};
};
