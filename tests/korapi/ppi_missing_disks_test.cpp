#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_ppi.h"
#include "apps/korapi/fa_readonly.h"
#include "device_walk_fixture.h"
#include "sim/SimContainers.h"
#include "sim/SimPartitionTable.h"
#include "sim_fixture.h"

namespace {

std::set<uint16_t> presentDevices;
std::vector<KOR_STORAGE_DEVICE> asked;

KOR_STATUS fakeQuery(KORAPI_CONTEXT*, const KOR_STORAGE_DEVICE* device) {
  asked.push_back(*device);
  const uint16_t handle = static_cast<uint16_t>((device->bus << 7) | (device->lun << 4) | device->target);
  return presentDevices.count(handle) != 0 ? KOR_STATUS_SUCCESS : KOR_STS_NOT_FOUND;
}

class PpiTest : public SimHostTest {
 protected:
  void SetUp() override {
    SimHostTest::SetUp();
    host.addAdapter(0);
    host.setVirtualSleep(true);
    ppi = std::make_unique<sim::SimPartitionTable>(host);
    handle = openLocal(0, 1);
    ASSERT_NE(handle, 0u);
    ctx = UtilGetContextFromHandle(handle);
    ctx->adapterTable[0].serialNumber = 0x51A7;
    presentDevices.clear();
    asked.clear();
    CT_SetStorageDeviceQuery(fakeQuery);
  }
  void TearDown() override {
    CT_SetStorageDeviceQuery(nullptr);
    CT_FreePPI(ctx);
    CT_FreeCache(ctx);
    SimHostTest::TearDown();
  }
  sim::SimPpiAdapter& table() { return ppi->adapter(0); }
  sim::SimContainers& model() { return host.adapter(0)->containers; }
  std::vector<KOR_PPI_ENTRY> missing() {
    std::vector<KOR_PPI_ENTRY> out(64);
    const unsigned n = CT_CopyMissingDiskList(ctx, out.data(), static_cast<unsigned>(out.size()));
    out.resize(n);
    return out;
  }
  static std::vector<uint16_t> handles(const std::vector<KOR_PPI_ENTRY>& list) {
    std::vector<uint16_t> out;
    for (const KOR_PPI_ENTRY& e : list) out.push_back(e.deviceHandle);
    return out;
  }

  std::unique_ptr<sim::SimPartitionTable> ppi;
  KOR_HANDLE handle = 0;
  KORAPI_CONTEXT* ctx = nullptr;
};

TEST_F(PpiTest, HeadersAreReadAndARefusalIsNotACount) {
  table().addEntry(0x0001, 0x81, 1);
  table().addEntry(0x0002, 0x01, 1);
  KOR_PPI_TABLE_HDRS headers;
  ASSERT_EQ(CT_GetPPITableHeaders(ctx, &headers), KOR_STATUS_SUCCESS);
  EXPECT_EQ(headers.words[kPpiHdrAge], table().age);
  EXPECT_EQ(headers.words[kPpiHdrCount], 2u);

  table().headerStatus = 219;
  EXPECT_EQ(CT_GetPPITableHeaders(ctx, &headers), KOR_STS_PPI_READ_FAILED);
  EXPECT_EQ(CT_GetPPITable(ctx), KOR_STS_PPI_READ_FAILED);
  EXPECT_EQ(model().countOf(195), 0u);  // 219 is not taken for 219 entries
}

TEST_F(PpiTest, CopyHoldsTheTableAndHandsOutItsMissingEntriesInOrder) {
  // 50 entries: 600 bytes, more than one packet.
  for (uint16_t i = 0; i < 50; ++i) table().addEntry(i, (i % 3 == 0) ? 0x81 : 0x01, 1, 0x1000u + i, i);
  ASSERT_EQ(CT_GetPPITable(ctx), KOR_STATUS_SUCCESS);
  std::vector<KOR_PPI_ENTRY> out(50);
  unsigned count = 0;
  ASSERT_EQ(CT_GetMissingPPITableEntries(ctx, out.data(), 50, &count), KOR_STATUS_SUCCESS);
  ASSERT_EQ(count, 17u);
  for (unsigned k = 0; k < count; ++k) {
    EXPECT_EQ(out[k].deviceHandle, 3 * k);
    EXPECT_EQ(out[k].id0, 0x1000u + 3 * k);
  }
  // A smaller buffer gets what fits and is told there was more.
  KOR_PPI_ENTRY small[4];
  EXPECT_EQ(CT_GetMissingPPITableEntries(ctx, small, 4, &count), KOR_STS_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(small[3].deviceHandle, 9);
}

TEST_F(PpiTest, FailedRefreshesKeepThePreviousCopy) {
  table().addEntry(0x0005, 0x81, 1);
  ASSERT_EQ(CT_GetPPITable(ctx), KOR_STATUS_SUCCESS);
  table().addEntry(0x0006, 0x81, 1);

  table().tableStatus = 219;
  EXPECT_EQ(CT_GetPPITable(ctx), KOR_STS_PPI_READ_FAILED);
  table().tableStatus = 218;
  table().countOverride = static_cast<int32_t>(kPpiMaxEntries) + 1;  // an impossible count
  const uint64_t sent195 = model().countOf(195);
  EXPECT_EQ(CT_GetPPITable(ctx), KOR_STS_CT_COUNT_TOO_LARGE);
  EXPECT_EQ(model().countOf(195), sent195);
  table().countOverride = -1;
  model().refuse(195);
  EXPECT_EQ(CT_GetPPITable(ctx), KOR_STS_CT_REFUSED);

  KOR_PPI_ENTRY out[4];
  unsigned count = 0;
  CT_GetMissingPPITableEntries(ctx, out, 4, &count);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(out[0].deviceHandle, 5);
}

TEST_F(PpiTest, HostBasedRebuildRefusesTheRefresh) {
  ctx->adapterCount = 2;
  ctx->hbrBusy = 1;
  EXPECT_EQ(CT_GetPPITable(ctx), KOR_STS_HBR_BUSY);
  ctx->access = KOR_TUV_CLUSTER_MANAGER;
  EXPECT_EQ(CT_GetPPITable(ctx), KOR_STATUS_SUCCESS);
  ctx->hbrBusy = 0;
  ctx->adapterCount = 1;
}

TEST_F(PpiTest, MissingDisksAreDedupedProbedAndSorted) {
  table().addEntry(0x0093, 0x81, 1);  // bus 1, LUN 1, target 3
  table().addEntry(0x0012, 0x83, 1);
  table().addEntry(0x0093, 0x81, 1);  // the same disk again: one line
  table().addEntry(0x0004, 0x81, 1);  // answers the device query: not missing
  table().addEntry(0xFFFF, 0x81, 1);  // no device
  table().addEntry(0x0020, 0x01, 1);  // present
  presentDevices.insert(0x0004);
  ASSERT_EQ(CT_GetMissingDiskList(ctx), KOR_STATUS_SUCCESS);
  EXPECT_EQ(handles(missing()), (std::vector<uint16_t>{0x0012, 0x0093}));
  EXPECT_EQ(CT_IsDiskMissing(ctx, 0x0093), 1);
  EXPECT_EQ(CT_IsDiskMissing(ctx, 0x0004), 0);
  // Asked once per device, with this adapter's serial and the address unpacked.
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].bus, 1);
  EXPECT_EQ(asked[0].target, 3);
  EXPECT_EQ(asked[0].lun, 1);
  EXPECT_EQ(asked[0].adapterId, 0x51A7u);
}

TEST_F(PpiTest, AnUnchangedAgeSkipsTheTableRead) {
  table().addEntry(0x0010, 0x81, 1);
  ASSERT_EQ(CT_GetMissingDiskList(ctx), KOR_STATUS_SUCCESS);
  EXPECT_EQ(model().countOf(195), 1u);
  ASSERT_EQ(CT_GetMissingDiskList(ctx), KOR_STATUS_SUCCESS);
  EXPECT_EQ(model().countOf(195), 1u);
  EXPECT_EQ(model().countOf(194), 3u);  // two list builds, one refresh
  table().addEntry(0x0011, 0x81, 1);
  ASSERT_EQ(CT_GetMissingDiskList(ctx), KOR_STATUS_SUCCESS);
  EXPECT_EQ(model().countOf(195), 2u);
  EXPECT_EQ(handles(missing()), (std::vector<uint16_t>{0x0010, 0x0011}));
}

TEST_F(PpiTest, AFirstTableOfAgeZeroIsRead) {
  table().addEntry(0x0010, 0x81, 1);
  table().age = 0;
  ASSERT_EQ(CT_GetMissingDiskList(ctx), KOR_STATUS_SUCCESS);
  EXPECT_EQ(model().countOf(195), 1u);
  EXPECT_EQ(handles(missing()), (std::vector<uint16_t>{0x0010}));
}

TEST_F(PpiTest, EntriesOfAGroupAreSkippedWithTheirHead) {
  table().addEntry(0x0001, 0x82, 3);  // kind 2: its group of three is skipped
  table().addEntry(0x0002, 0x81, 1);
  table().addEntry(0x0003, 0x81, 1);
  table().addEntry(0x0004, 0x81, 1);
  table().addEntry(0x0005, 0x81, 0);  // no group byte: not kept, skips itself
  table().addEntry(0x0006, 0x82, 200);  // a group running past the end
  table().addEntry(0x0007, 0x81, 1);
  ASSERT_EQ(CT_GetMissingDiskList(ctx), KOR_STATUS_SUCCESS);
  EXPECT_EQ(handles(missing()), (std::vector<uint16_t>{0x0004}));
}

TEST_F(PpiTest, AFailedRefreshEmptiesTheListAndIsReported) {
  table().addEntry(0x0010, 0x81, 1);
  ASSERT_EQ(CT_GetMissingDiskList(ctx), KOR_STATUS_SUCCESS);
  ASSERT_EQ(missing().size(), 1u);
  table().addEntry(0x0011, 0x81, 1);
  table().tableStatus = 219;
  EXPECT_EQ(CT_GetMissingDiskList(ctx), KOR_STS_PPI_READ_FAILED);
  EXPECT_TRUE(missing().empty());

  // A refused header read keeps the copy that was read before.
  table().tableStatus = 218;
  ASSERT_EQ(CT_GetMissingDiskList(ctx), KOR_STATUS_SUCCESS);
  table().headerStatus = 219;
  EXPECT_EQ(CT_GetMissingDiskList(ctx), KOR_STATUS_SUCCESS);
  EXPECT_EQ(handles(missing()), (std::vector<uint16_t>{0x0010, 0x0011}));
}

TEST_F(PpiTest, NothingKnownAboutTheTableGivesNoList) {
  table().addEntry(0x0010, 0x81, 1);
  table().headerStatus = 219;
  EXPECT_EQ(CT_GetMissingDiskList(ctx), KOR_STS_PPI_READ_FAILED);
  EXPECT_TRUE(missing().empty());
  EXPECT_EQ(CT_CopyMissingDiskList(ctx, nullptr, 0), 0u);
}

// The default road: each expected disk is looked for with the storage-device query of the
// adapter's devices. A disk that answers its probe but that the query does not find here (a
// disk without a slice, one on a channel of the other mode) is missing too.
class MissingDiskQueryTest : public DeviceWalkTest {
 protected:
  static uint16_t handleOf(uint8_t bus, uint8_t target, uint8_t lun) {
    return static_cast<uint16_t>((bus << 7) | (lun << 4) | target);
  }
  // The PPI table of adapter 0: the given disks, each missing.
  void expectDisks(const std::vector<uint16_t>& handles) {
    std::vector<uint8_t> entries;
    for (uint16_t h : handles) {
      KOR_PPI_ENTRY e = {};
      e.deviceHandle = h;
      e.groupCount = 1;
      e.flags = kPpiMissing | 1;
      const uint8_t* b = reinterpret_cast<const uint8_t*>(&e);
      entries.insert(entries.end(), b, b + sizeof e);
    }
    std::vector<uint8_t> headers(sizeof(KOR_PPI_TABLE_HDRS), 0);
    korPutU32(headers.data(), 4 * kPpiHdrAge, 5);
    korPutU32(headers.data(), 4 * kPpiHdrCount, static_cast<uint32_t>(handles.size()));
    host.adapter(0)->containers.answer(194, {218, 0, 0, headers});
    host.adapter(0)->containers.answer(195, {218, 0, 0, entries});
  }
  void TearDown() override {
    CT_FreePPI(c0);
    DeviceWalkTest::TearDown();
  }
};

TEST_F(MissingDiskQueryTest, ExpectedDisksTheStorageDeviceQueryDoesNotFindAreMissing) {
  expectDisks({handleOf(0, 0, 0),    // a disk of the adapter
               handleOf(1, 0, 0),    // another host's disk on the shared bus: found all the same
               handleOf(0, 3, 0),    // answers its probe, has no slice
               handleOf(2, 0, 0),    // answers its probe, on the reserved channel
               handleOf(0, 9, 0)});  // nothing answers there
  unsigned count = 0;
  ASSERT_EQ(KorGetMissingDiskCount(h0, &count), KOR_STATUS_SUCCESS);
  EXPECT_EQ(count, 3u);
  std::vector<KOR_STORAGE_DEVICE_INFO> list(3);
  ASSERT_EQ(KorGetMissingDiskList(h0, 3, list.data()), KOR_STATUS_SUCCESS);
  std::vector<std::string> listed;
  for (const KOR_STORAGE_DEVICE_INFO& d : list) listed.push_back(address(d.device));
  EXPECT_EQ(listed, (std::vector<std::string>{address(at(0, 3, 0)), address(at(0, 9, 0)), address(at(2, 0, 0))}));
}

}  // namespace
