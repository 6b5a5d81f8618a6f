#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_diskset.h"
#include "sim/SimContainers.h"
#include "sim/SimDiskSets.h"
#include "sim_fixture.h"

namespace {

using Element = KOR_PARTITION_CACHE_ELEMENT;

// Internal device id of bus, target (LUN 0).
constexpr uint32_t id(uint32_t bus, uint32_t target) { return (bus << 7) | target; }
constexpr uint32_t kNoDisk = 0xFFFFFFFFu;

// Two adapters of one host sharing bus 0 of adapter 0, which adapter 1 calls bus 1; adapter 0's
// bus 1 and adapter 1's bus 0 are their own.
class ClusterMergeTest : public OpenedAdapterTest {
 protected:
  void SetUp() override {
    OpenedAdapterTest::SetUp();
    simOpen.addAdapter(0).serial = 0xA0;
    simOpen.apply(0);
    simOpen.addAdapter(1).serial = 0xB1;
    simOpen.apply(1);
    sets.pair(0, 0xA0, 1, 0xB1, 2, 2, {{0, 1}});
    auto& local = host.adapter(0)->containers;
    local.addDisk(id(0, 1), 10000);
    local.addDisk(id(1, 5), 8000);
    local.addContainer(1, 1, {{0, 128, 1000}});
    local.addContainer(2, 1, {{1, 128, 2000}});
    local.addContainer(3, 8, {{0, 0, 0}}, false);  // in memory only
    auto& partner = host.adapter(1)->containers;
    partner.addDisk(id(1, 2), 6000);  // the shared bus, bus 0 of adapter 0
    partner.addDisk(id(0, 3), 4000);  // not shared
    partner.addContainer(5, 1, {{0, 128, 3000}});
    partner.addContainer(6, 1, {{1, 128, 500}});
    ASSERT_EQ(openAdapter(0, KOR_ACC_READ_WRITE, &primary), KOR_STATUS_SUCCESS);
    ASSERT_EQ(openAdapter(1, KOR_ACC_READ_WRITE, &second), KOR_STATUS_SUCCESS);
    primaryCtx = UtilGetContextFromHandle(primary);
    secondCtx = UtilGetContextFromHandle(second);
  }
  void TearDown() override {
    primaryCtx->partnerHandle = 0;  // each closes on its own
    secondCtx->partnerHandle = 0;
    OpenedAdapterTest::TearDown();
  }

  std::vector<Element> cache(KORAPI_CONTEXT* ctx) {
    Element* list = nullptr;
    const unsigned count = CT_CopyCache(ctx, &list);
    std::vector<Element> out(list, list + count);
    std::free(list);
    return out;
  }
  static std::vector<Element> sortedList(KOR_HANDLE handle) {
    unsigned count = 0;
    Element* list = nullptr;
    EXPECT_EQ(KorGetSortedPartitionList(handle, &count, &list), KOR_STATUS_SUCCESS);
    std::vector<Element> out(list, list + count);
    std::free(list);
    return out;
  }

  // (disk, origin, state, first-level container, start)
  using Row = std::tuple<uint32_t, int32_t, uint32_t, uint32_t, uint32_t>;
  static std::vector<Row> rows(const std::vector<Element>& list) {
    std::vector<Row> out;
    for (const Element& e : list)
      out.emplace_back(korGetU32(e.partition.bytes, kParDisk), e.origin, e.state,
                       korGetU16(e.partition.bytes, kParFirstNumber), korGetU32(e.partition.bytes, kParStart));
    return out;
  }

  sim::SimDiskSets sets{host};
  KOR_HANDLE primary = 0, second = 0;
  KORAPI_CONTEXT* primaryCtx = nullptr;
  KORAPI_CONTEXT* secondCtx = nullptr;
};

TEST_F(ClusterMergeTest, WithoutPartnerTheCacheIsTheLocalList) {
  EXPECT_EQ(rows(cache(primaryCtx)), rows(sortedList(primary)));
  for (const Element& e : cache(primaryCtx)) EXPECT_EQ(e.origin, -1);
}

TEST_F(ClusterMergeTest, PartnerElementsTranslatedAndMergedByDisk) {
  const std::vector<Row> local = rows(sortedList(primary));
  const std::vector<Row> theirs = rows(sortedList(second));
  primaryCtx->partnerHandle = second;
  CT_InvalidateCache(primaryCtx);
  const std::vector<Row> merged = rows(cache(primaryCtx));
  ASSERT_EQ(merged.size(), local.size() + theirs.size());

  // The partner's elements, in their order, with the disk in this adapter's numbering.
  std::vector<Row> expectedPartner;
  for (Row r : theirs) {
    const uint32_t disk = std::get<0>(r);
    std::get<0>(r) = disk == id(1, 2) ? id(0, 2) : kNoDisk;  // bus 1 there is bus 0 here; bus 0 is not shared
    std::get<1>(r) = 0;
    expectedPartner.push_back(r);
  }
  // The merge as specified, step by step, on the two lists.
  std::vector<Row> expected;
  size_t l = 0, p = 0;
  while (l < local.size() || p < expectedPartner.size()) {
    bool takeLocal = p == expectedPartner.size();
    if (!takeLocal && l < local.size())
      takeLocal = std::get<2>(local[l]) != KOR_PCE_NOT_ON_SLICE &&
                  (std::get<2>(expectedPartner[p]) == KOR_PCE_NOT_ON_SLICE ||
                   std::get<0>(local[l]) < std::get<0>(expectedPartner[p]));
    expected.push_back(takeLocal ? local[l++] : expectedPartner[p++]);
  }
  EXPECT_EQ(merged, expected);

  // And what that means here: the local disk 0:1 first, then the partner's disk on the shared
  // bus (0:2 here), then local 1:5, the partner's unshared disk (none here), and the local
  // in-memory-only pass-through container last (on the disk of its slice).
  std::vector<uint32_t> disks;
  for (const Row& r : merged)
    if (disks.empty() || disks.back() != std::get<0>(r)) disks.push_back(std::get<0>(r));
  EXPECT_EQ(disks, (std::vector<uint32_t>{id(0, 1), id(0, 2), id(1, 5), kNoDisk, id(0, 1)}));
  EXPECT_EQ(std::get<2>(merged.back()), KOR_PCE_NOT_ON_SLICE);
  EXPECT_EQ(std::get<3>(merged.back()), 3u);
  EXPECT_EQ(std::get<1>(merged.back()), -1);
  size_t fromPartner = 0;
  for (const Row& r : merged) fromPartner += std::get<1>(r) == 0 ? 1 : 0;
  EXPECT_EQ(fromPartner, theirs.size());
}

// A partition of the partner's on a disk this adapter cannot see takes a number only when
// partitions without a disk count; every number a partition on a disk names is taken either way.
TEST_F(ClusterMergeTest, APartitionOnNoDiskHereTakesANumberOnlyWhenThoseCount) {
  host.adapter(1)->containers.addContainer(63, 1, {{1, 1000, 500}});  // the partner's unshared disk
  host.adapter(1)->containers.addContainer(62, 1, {{0, 3200, 500}});  // the shared disk
  primaryCtx->partnerHandle = second;
  CT_InvalidateCache(primaryCtx);
  EXPECT_EQ(CT_GetNextFreeContainer(primaryCtx, 1, 1), 63u) << "63 lies on no disk of this adapter";
  EXPECT_EQ(CT_GetNextFreeContainer(primaryCtx, 1, 0), 61u);
  // Without the partner's list, 63 is free on both counts.
  primaryCtx->partnerHandle = 0;
  CT_InvalidateCache(primaryCtx);
  EXPECT_EQ(CT_GetNextFreeContainer(primaryCtx, 1, 0), 63u);
}

TEST_F(ClusterMergeTest, AFailedPartnerReadLeavesTheCacheInvalid) {
  primaryCtx->partnerHandle = 0x7FFFFF;  // no such handle
  CT_InvalidateCache(primaryCtx);
  EXPECT_THROW(CT_UpdateCache(primaryCtx), KOR_STATUS);
  primaryCtx->partnerHandle = second;
  EXPECT_EQ(CT_UpdateCache(primaryCtx), KOR_STATUS_SUCCESS) << "the next reader builds it";
  EXPECT_GT(cache(primaryCtx).size(), sortedList(primary).size());
}

// Each adapter of the pair refreshes its cache inside its own entry frame while the other does
// the same: each reads the other's list, and neither may hold its own mutex while it waits for
// the other's.
TEST_F(ClusterMergeTest, PartnersRefreshingAtOnceDoNotDeadlock) {
  primaryCtx->partnerHandle = second;
  secondCtx->partnerHandle = primary;
  constexpr int kRounds = 12;
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0, generation = 0;
  auto meet = [&] {
    std::unique_lock<std::mutex> lock(m);
    const int mine = generation;
    if (++arrived == 2) {
      arrived = 0;
      ++generation;
      cv.notify_all();
    } else {
      cv.wait(lock, [&] { return generation != mine; });
    }
  };
  // Inside its own frame each thread holds its adapter's API mutex; once both do, each
  // refreshes its cache, which reads the other's list. (The rounds start outside the frames:
  // a thread waiting for the other while it holds its mutex would itself be the deadlock.)
  auto refresher = [&](KOR_HANDLE handle, KORAPI_CONTEXT* ctx, std::vector<KOR_STATUS>* results) {
    for (int i = 0; i < kRounds; ++i) {
      meet();
      results->push_back(korApiFrame(handle, KOR_FRAME_READ_WRITE, nullptr, [&](KORAPI_CONTEXT* c) {
        meet();
        CT_InvalidateCache(c);
        unsigned count = 0;
        void* list = nullptr;
        return CT_SrvUpdatePartitionList(handle, &count, &list);
      }));
    }
    (void)ctx;
  };
  std::vector<KOR_STATUS> a, b;
  std::thread one(refresher, primary, primaryCtx, &a);
  std::thread two(refresher, second, secondCtx, &b);
  one.join();
  two.join();
  EXPECT_EQ(a, std::vector<KOR_STATUS>(kRounds, KOR_STATUS_SUCCESS));
  EXPECT_EQ(b, std::vector<KOR_STATUS>(kRounds, KOR_STATUS_SUCCESS));
  EXPECT_FALSE(faos_IsMutexOwner(primaryCtx->apiMutex));
  EXPECT_GT(cache(primaryCtx).size(), sortedList(primary).size());
  EXPECT_GT(cache(secondCtx).size(), sortedList(second).size());
}

}  // namespace
