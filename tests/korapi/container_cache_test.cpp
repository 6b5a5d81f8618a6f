/*
 * Runs the partition cache and the partition-table scopes of the container layer against a
 * simulated controller. A test fills the model with disks, containers or raw table entries, asks
 * the library for its sorted element list or a lookup, and compares the result with hand-computed
 * sectors. Much of the proof lies in counting commands, so the order of model changes,
 * invalidations and count resets matters: a change to the model stays unseen until the cache or
 * the held table is dropped. The second fixture adds single-partition reads and counts how often
 * the whole table is fetched.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "apps/korapi/fa_aif.h"
#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_readonly.h"
#include "sim/SimContainers.h"
#include "sim_fixture.h"

namespace {

using Element = KOR_PARTITION_CACHE_ELEMENT;

// Owns one simulated adapter and an open connection to it. The cache hangs on the connection's
// context, so a test that changes the model after the first query must invalidate or free the
// cache to see the change.
class ContainerCacheTest : public SimHostTest {
 protected:
  void SetUp() override {
    SimHostTest::SetUp();
    host.addAdapter(0);
    // The code under test sleeps between repeated reads; the matching-partitions test reads the
    // total back through sleptMs.
    host.setVirtualSleep(true);
    handle = openLocal(0, 1);
    ASSERT_NE(handle, 0u);
    ctx = UtilGetContextFromHandle(handle);
    // Gives the context's own adapter entry the same serial that the model's partitions and the
    // expected identities use.
    ctx->adapterTable[0].serialNumber = model().serial;
    CT_SetDriveInfoSource(sim::simDriveInfo);
    // Comes last so that commands sent while opening the connection are not counted in the tests.
    host.resetCounts();
  }
  void TearDown() override {
    // The context is still needed here, so the base class tears down last. The drive-info source
    // is set without a context, so it has to be put back by hand or it would outlast this test.
    CT_FreeCache(ctx);
    CT_SetDriveInfoSource(nullptr);
    SimHostTest::TearDown();
  }
  sim::SimContainers& model() { return host.adapter(0)->containers; }

  // Builds the cache if it is not valid, then takes a copy of it. The copy is allocated with
  // malloc and belongs to the caller, so it is moved into a vector and freed here.
  std::vector<Element> cache() {
    Element* list = nullptr;
    const unsigned count = CT_CopyCache(ctx, &list);
    std::vector<Element> out(list, list + count);
    std::free(list);
    return out;
  }

  // Three disks, the third without a partition table; containers of four types, one of them
  // spread over three disks, and one not on any disk slice.
  void threeDisks() {
    auto& m = model();
    m.addDisk(0x0000, 10000);
    m.addDisk(0x0010, 8000);
    m.addDisk(0x0081, 6000, false);
    // Each piece takes the next entry of the in-memory table, starting at 1: container 1 gets
    // entry 1, container 2 gets 2 and 3, container 3 gets 4 to 6, and the pass-through one gets 7.
    // The scope tests read partitions by these numbers, so adding or reordering containers here
    // changes their results.
    m.addContainer(1, 1, {{0, 128, 1000}});
    m.addContainer(2, 2, {{0, 1128, 2000}, {1, 128, 2000}});
    m.addContainer(3, 3, {{1, 2128, 1000}, {2, 128, 1000}, {0, 5000, 500}});
    m.addContainer(9, 8, {{1, 0, 0}}, false);  // pass-through, not on a slice
  }

 public:
  // Public, unlike the other members, because the expected list kThreeDisks is defined outside the
  // class.
  struct Expect {
    uint32_t disk;
    uint32_t start;
    uint32_t length;
    uint32_t state;
    uint32_t container;  // first-level number, 0 for free space
  };

 protected:
  static void expectList(const std::vector<Element>& list, const std::vector<Expect>& expected) {
    // A fatal check only leaves this helper, not the calling test, but it keeps the loop from
    // indexing past the shorter of the two lists.
    ASSERT_EQ(list.size(), expected.size());
    for (size_t i = 0; i < list.size(); ++i) {
      const uint8_t* p = list[i].partition.bytes;
      EXPECT_EQ(korGetU32(p, kParDisk), expected[i].disk) << "element " << i;
      EXPECT_EQ(korGetU32(p, kParStart), expected[i].start) << "element " << i;
      EXPECT_EQ(korGetU32(p, kParLength), expected[i].length) << "element " << i;
      EXPECT_EQ(list[i].state, expected[i].state) << "element " << i;
      EXPECT_EQ(korGetU16(p, kParFirstNumber), expected[i].container) << "element " << i;
    }
  }

  KOR_HANDLE handle = 0;
  KORAPI_CONTEXT* ctx = nullptr;
};

// Free space is worked out from the neighbours: on device 0x0000, container 2 ends at 1128 + 2000
// = 3128 and container 3 starts at 5000, which leaves 1872. The usable area starts at 128, so the
// last gap ends at 128 + 10000 = 10128 and is 10128 - 5500 = 4628 long. Used and free elements
// have states 3 and 5 on a disk with a table, 7 and 8 on the one without, and the pass-through
// element comes last with state 4.
const std::vector<ContainerCacheTest::Expect> kThreeDisks = {
    {0x0000, 128, 1000, 3, 1},  {0x0000, 1128, 2000, 3, 2}, {0x0000, 3128, 1872, 5, 0},
    {0x0000, 5000, 500, 3, 3},  {0x0000, 5500, 4628, 5, 0}, {0x0010, 128, 2000, 3, 2},
    {0x0010, 2128, 1000, 3, 3}, {0x0010, 3128, 5000, 5, 0}, {0x0081, 128, 1000, 7, 3},
    {0x0081, 1128, 5000, 8, 0}, {0x0010, 0, 0, 4, 9},
};

TEST_F(ContainerCacheTest, ListsDisksInSectorOrderWithTheFreeSpaceBetween) {
  threeDisks();
  const auto list = cache();
  expectList(list, kThreeDisks);
  // The in-memory table index is the partition number; entry 0 is never listed.
  EXPECT_EQ(korGetU32(list[0].partition.bytes, kParNumber), 1u);
  EXPECT_EQ(list[0].origin, -1);
  EXPECT_EQ(korGetU32(list[0].diskSetInfo.bytes, 0), 0xD5000000u);
  // Pass-through elements carry no disk-set information.
  EXPECT_EQ(korGetU32(list.back().diskSetInfo.bytes, 0), 0u);
}

TEST_F(ContainerCacheTest, LookupsByNumberDeviceAndUniqueId) {
  threeDisks();
  Element e;
  // The lookup follows list order, not the order in which the pieces were added: container 3's
  // first piece is on device 0x0010, but its piece on 0x0000 sorts ahead of it.
  ASSERT_EQ(CT_GetCtrPCE(ctx, 3, &e), 1);
  EXPECT_EQ(korGetU32(e.partition.bytes, kParDisk), 0x0000u) << "the first element of container 3";
  EXPECT_EQ(korGetU32(e.partition.bytes, kParStart), 5000u);
  EXPECT_EQ(CT_GetCtrPCE(ctx, 4, &e), 0);
  EXPECT_EQ(CT_GetCtrPCE(ctx, 9, &e), 0) << "no disk set: not a container of this adapter's disks";
  EXPECT_EQ(CT_DoesCtrExistLocally(ctx, 2), 1);
  EXPECT_EQ(CT_GetCtrSerialNumber(ctx, 2), model().serial);
  EXPECT_EQ(CT_GetCtrSerialNumber(ctx, 5), 0u);
  KOR_DISK_SET_INFO info;
  CT_GetCtrDiskSetInfo(ctx, 2, &info);
  EXPECT_EQ(korGetU32(info.bytes, 0), 0xD5000000u);
  // Several elements share this device, and the first in the list is returned: the used one with
  // state 7, ahead of the free space with state 8.
  ASSERT_EQ(CT_GetScsiPCE(ctx, 0x0081, &e), 1);
  EXPECT_EQ(e.state, 7u);
  EXPECT_EQ(CT_GetScsiPCE(ctx, 0x0099, &e), 0);

  // Identities: the unique-id table answers without a command.
  host.resetCounts();
  tag_KOR_CONTAINER id;
  EXPECT_EQ(CT_GetStandardID(ctx, &id, 3), 0xC0DE0003u);
  EXPECT_EQ(id.containerNumber, 3u);
  EXPECT_EQ(id.uniqueId, 0xC0DE0003u);
  EXPECT_EQ(id.adapterIdentifier, model().serial);
  EXPECT_EQ(host.fibCount(KOR_FIB_CONTAINER_COMMAND), 0u);
  unsigned uid = 0;
  EXPECT_EQ(CT_GetContainerSerialNumber(handle, 2, &uid), KOR_STATUS_SUCCESS);
  EXPECT_EQ(uid, 0xC0DE0002u);
  EXPECT_EQ(CT_GetContainerSerialNumber(handle, 40, &uid), KOR_STS_NO_SUCH_CONTAINER);
  EXPECT_EQ(CT_GetContainerSerialNumber(0xBAD, 2, &uid), KOR_STS_NO_SUCH_CONTAINER);
}

TEST_F(ContainerCacheTest, AddedAndDeletedContainersAppearAfterTheInvalidation) {
  threeDisks();
  Element e;
  EXPECT_EQ(CT_GetCtrPCE(ctx, 7, &e), 0);
  model().addContainer(7, 1, {{1, 3128, 700}});
  EXPECT_EQ(CT_GetCtrPCE(ctx, 7, &e), 0) << "the cache is kept until something invalidates it";
  // Command 2 goes out once per rebuild, so its count shows how many rebuilds took place.
  const uint64_t before = model().countOf(2);
  CT_InvalidateCache(ctx);
  ASSERT_EQ(CT_GetCtrPCE(ctx, 7, &e), 1);
  EXPECT_EQ(model().countOf(2), before + 1) << "one rebuild";
  EXPECT_EQ(korGetU32(e.partition.bytes, kParStart), 3128u);

  // A wrapper that changes the configuration invalidates the cache on success.
  model().deleteContainer(2);
  sim::SimCtAnswer destroyed;
  destroyed.p1 = 59;
  model().answer(17, destroyed);
  EXPECT_EQ(CT_GetCtrPCE(ctx, 2, &e), 1);
  CT_DestroyContainer(ctx, 2, 0, 0);
  EXPECT_EQ(CT_GetCtrPCE(ctx, 2, &e), 0);
  EXPECT_EQ(CT_GetCtrPCE(ctx, 7, &e), 1);
}

// Builds the list twice, first with every command accepted and then with 198, 200 and 165 refused,
// and requires the two lists to be equal byte for byte.
TEST_F(ContainerCacheTest, AnOlderAdapterGivesTheSameListThroughTheOlderCommands) {
  threeDisks();
  const auto newer = cache();
  unsigned uid = 0;
  ASSERT_EQ(CTGetUid(ctx, 3, &uid), 1);
  EXPECT_EQ(uid, 0xC0DE0003u);

  CT_FreeCache(ctx);
  // The unique-id table is kept apart from the cache and survives CT_FreeCache. It is released
  // separately, with pointer and count cleared together, so that the second pass has to fetch it
  // again.
  std::free(ctx->partitionIds);
  ctx->partitionIds = nullptr;
  ctx->partitionIdCount = 0;
  model().refuse(198);
  model().refuse(200);
  model().refuse(165);
  host.resetCounts();
  const auto older = cache();
  ASSERT_EQ(older.size(), newer.size());
  for (size_t i = 0; i < older.size(); ++i)
    EXPECT_EQ(std::memcmp(&older[i], &newer[i], sizeof older[i]), 0) << "element " << i;

  // The newer command went first, was refused, and the older one followed with its records.
  std::vector<uint32_t> codes;
  for (const _FIB& fib : host.receivedFibs()) {
    const uint32_t code = korGetU32(fib.data, 4);
    codes.push_back(code);
    if (code == 85) {
      EXPECT_EQ(korGetU32(fib.data, 0), 2u);
      EXPECT_EQ(korGetU32(fib.data, 28), model().memory.size() * 160) << "count of 160-byte records";
    }
    // The disk index travels in the request at offset 8, so the expected count follows the table
    // of the very disk being asked about.
    if (code == 86) {
      EXPECT_EQ(korGetU32(fib.data, 28), model().disks[korGetU32(fib.data, 8)].table.size() * 160);
    }
  }
  // Position of the first command with this code, or -1 if it was not sent. The checks below
  // therefore compare only the first refused command with the first fallback.
  auto at = [&](uint32_t code) {
    for (size_t i = 0; i < codes.size(); ++i)
      if (codes[i] == code) return static_cast<int>(i);
    return -1;
  };
  ASSERT_GE(at(198), 0);
  EXPECT_EQ(at(85), at(198) + 1);
  ASSERT_GE(at(200), 0);
  EXPECT_EQ(at(86), at(200) + 1);

  // Without the direct unique-id query the partition walk answers the same.
  uid = 0;
  EXPECT_EQ(CTGetUid(ctx, 3, &uid), 1);
  EXPECT_EQ(uid, 0xC0DE0003u);
  // The variable still holds container 3's id from the call above, so the zero shows that a failed
  // lookup clears its output.
  EXPECT_EQ(CTGetUid(ctx, 44, &uid), 0);
  EXPECT_EQ(uid, 0u);
}

TEST_F(ContainerCacheTest, DiskEdgeCases) {
  auto& m = model();
  m.addDisk(0x0001, 5000);         // valid table, nothing on it
  m.addDisk(0x0002, 5000, false);  // raw, nothing on it
  m.addDisk(0x0003, 5000);
  m.addContainer(4, 1, {{2, 200, 300}});
  m.addDisk(0x0004, 5000);
  m.disks[3].type = 2;  // not a disk: skipped
  m.addContainer(5, 1, {{3, 128, 100}});
  // Only two of the four disks appear: the raw empty one gives no free space, and the skipped one
  // hides its container 5 as well. On 0x0003 the partition covers 200 to 500, leaving 200 - 128 =
  // 72 before it and 5128 - 500 = 4628 after it.
  expectList(cache(), {
                          {0x0001, 128, 5000, 5, 0},
                          {0x0003, 128, 72, 5, 0},
                          {0x0003, 200, 300, 3, 4},
                          {0x0003, 500, 4628, 5, 0},
                      });
}

TEST_F(ContainerCacheTest, TheWalkEndsOnOverlappingAndOutOfRangePartitions) {
  auto& m = model();
  m.addDisk(0x0001, 1000);
  const uint32_t s = m.serial, age = m.configAge;
  // In memory only: one inside another, one past the end, one of length 0, one huge.
  m.memory.push_back(sim::SimContainers::partition(s, age, 0, 128, 500, 1, 1));
  m.memory.push_back(sim::SimContainers::partition(s, age, 0, 300, 100, 1, 2));
  m.memory.push_back(sim::SimContainers::partition(s, age, 0, 5000, 10, 1, 3));
  m.memory.push_back(sim::SimContainers::partition(s, age, 0, 628, 0, 1, 4));
  m.memory.push_back(sim::SimContainers::partition(s, age, 0, 700, 0xFFFFFF00u, 1, 6));
  m.memory.push_back(sim::SimContainers::partition(s, age, 0, 0xFFFFFFF0u, 0xFFFFFFF0u, 1, 7));
  // A disk entry too new for the adapter and one of length 0 are not taken.
  m.disks[0].table.push_back(sim::SimContainers::partition(s, age + 1, 0, 900, 10, 1, 8));
  m.disks[0].table.push_back(sim::SimContainers::partition(s, age, 0, 910, 0, 1, 8));
  const auto list = cache();
  ASSERT_FALSE(list.empty());
  // Kept in 64 bits because 700 + 0xFFFFFF00 would wrap to 444 in 32 bits, and the order check
  // would then compare against a wrong end.
  uint64_t next = 0;
  for (const Element& e : list) {
    const uint64_t start = korGetU32(e.partition.bytes, kParStart);
    EXPECT_GE(start, next) << "elements never overlap a placed one";
    next = start + korGetU32(e.partition.bytes, kParLength);
    EXPECT_NE(korGetU16(e.partition.bytes, kParFirstNumber), 2u) << "the nested one is dropped";
    EXPECT_NE(korGetU16(e.partition.bytes, kParFirstNumber), 8u);
  }
  // State 1 marks entries found in memory but not in the disk's own table. The zero-length entry
  // at 628 is kept without moving the position on, so the 72 free sectors up to 700 start at the
  // same place. The huge partition runs past the disk's end at 1128, so no free space follows it.
  expectList(list, {{1, 128, 500, 1, 1}, {1, 628, 0, 1, 4}, {1, 628, 72, 5, 0}, {1, 700, 0xFFFFFF00u, 1, 6}});
}

TEST_F(ContainerCacheTest, FreeSpaceOverlappingAUsedTailIsTrimmed) {
  // A broken member (flags bit 7) never collides, so its shorter disk copy is placed too and the
  // gap after the copy starts inside the in-memory partition.
  struct Case {
    uint32_t nextStart;
    std::vector<Expect> gap;  // free space between the two containers
  };
  // The in-memory partition ends at 128 + 110 = 238 and the disk copy at 128 + 100 = 228, an
  // overlap of 10. With the next container at 400 the gap 228 to 400 is 172 long and becomes 238
  // with length 162. At 238 the gap is exactly 10 and disappears, and at 233 it is only 5, too
  // short to trim.
  const Case cases[] = {
      {400, {{1, 238, 162, 5, 0}}},  // starts 10 later, 10 shorter
      {238, {}},                     // reduced to 0: removed
      {233, {{1, 228, 5, 5, 0}}},    // shorter than the overlap: left as it is
  };
  for (const Case& c : cases) {
    CT_FreeCache(ctx);
    auto& m = model();
    m.disks.clear();
    // Entry 0 stays in place, so the partitions pushed below take numbers from 1 again in each
    // round.
    m.memory.resize(1);
    m.addDisk(0x0001, 1000);
    m.disks[0].table.clear();  // the same disk each round: its own table starts empty
    const uint32_t s = m.serial, age = m.configAge;
    m.memory.push_back(sim::SimContainers::partition(s, age, 0, 128, 110, 1, 1, 0x81));
    m.disks[0].table.push_back(sim::SimContainers::partition(s, age, 0, 128, 100, 1, 1, 0x81));
    m.memory.push_back(sim::SimContainers::partition(s, age, 0, c.nextStart, 100, 1, 2));
    // The two copies differ in length and so are not merged into one state 3 element: the
    // in-memory one is listed with state 1 and the disk one with state 2.
    std::vector<Expect> expected = {{1, 128, 110, 1, 1}, {1, 128, 100, 2, 1}};
    expected.insert(expected.end(), c.gap.begin(), c.gap.end());
    expected.push_back({1, c.nextStart, 100, 1, 2});
    expected.push_back({1, c.nextStart + 100, 1128 - (c.nextStart + 100), 5, 0});
    SCOPED_TRACE(c.nextStart);
    expectList(cache(), expected);
  }
}

// Two containers claiming the same sectors may be a passing condition, so the table is read again
// before the clash is settled. Equal claims end as a single element under the first container's
// number.
TEST_F(ContainerCacheTest, MatchingInMemoryPartitionsAreReadAgainFiveTimes) {
  auto& m = model();
  m.addDisk(0x0001, 1000);
  const uint32_t s = m.serial, age = m.configAge;
  m.memory.push_back(sim::SimContainers::partition(s, age, 0, 128, 400, 2, 1));
  m.memory.push_back(sim::SimContainers::partition(s, age, 0, 128, 400, 2, 2));
  const auto list = cache();
  // One read plus five repeats, each after a 200 ms pause, give 1000 ms of sleep and six commands
  // with code 11.
  EXPECT_EQ(host.sleptMs(), 5u * 200u);
  EXPECT_EQ(m.countOf(11), 6u);
  expectList(list, {{1, 128, 400, 3, 1}, {1, 528, 600, 5, 0}});

  // Unequal lengths: the earlier one is shortened, the later one dropped.
  CT_FreeCache(ctx);
  m.memory.back() = sim::SimContainers::partition(s, age, 0, 128, 300, 2, 2);
  // Both claims start at 128, with lengths 400 and 300. The survivor is cut to 300 and ends at
  // 428, which leaves 1128 - 428 = 700 free.
  expectList(cache(), {{1, 128, 300, 1, 1}, {1, 428, 700, 5, 0}});
}

TEST_F(ContainerCacheTest, CountsFromTheControllerAreBounded) {
  threeDisks();
  struct Case {
    uint32_t code;
    size_t offset;  // 0: param1
  };
  // A huge count is planted in each of three answers. Offset 0 stands for the first parameter at
  // byte 8 of the packet; otherwise the offset counts from byte 32, so code 15 is altered at byte
  // 36.
  for (const Case c : {Case{2, 0}, Case{1, 0}, Case{15, 4}}) {
    CT_FreeCache(ctx);
    host.onFib(KOR_FIB_CONTAINER_COMMAND, [c](sim::SimRequestContext& r, _FIB& fib) {
      const uint32_t code = korGetU32(fib.data, 4);
      // The model answers first and the count is overwritten afterwards, so the rest of the reply
      // stays valid and only the bound can stop the build.
      const int err = r.adapter.containers.onFib(fib);
      if (code == c.code) korPutU32(fib.data, c.offset == 0 ? 8 : 32 + c.offset, 0xFFFFFFFFu);
      return err;
    });
    try {
      CT_UpdateCache(ctx);
      ADD_FAILURE() << "built with a count of 2^32-1 from code " << c.code;
    } catch (KOR_STATUS st) {
      EXPECT_EQ(st, KOR_STS_CT_COUNT_TOO_LARGE) << c.code;
    }
    Element e;
    // The altering hook must go before the next query, or the rebuild would meet the same huge
    // count.
    host.restore(sim::fibKey(KOR_FIB_CONTAINER_COMMAND));
    EXPECT_EQ(CT_GetCtrPCE(ctx, 1, &e), 1) << "the cache was left invalid and builds again";
  }
}

TEST_F(ContainerCacheTest, PartitionLimits) {
  auto& m = model();
  m.addDisk(0x0001, 250 * 10);
  // The 250 partitions of 10 sectors fill the disk exactly, and all of them lie on one device.
  for (uint32_t c = 0; c < 250; ++c) m.addContainer(c, 1, {{0, 128 + c * 10, 10}});
  // 250 existing partitions and 6 more make exactly 256, which is still accepted; a seventh would
  // make 257 and throws.
  EXPECT_EQ(CT_CheckMaxNumberOfPartitions(ctx, 6), 256u);
  try {
    CT_CheckMaxNumberOfPartitions(ctx, 7);
    ADD_FAILURE() << "no throw";
  } catch (KOR_STATUS st) {
    EXPECT_EQ(st, KOR_STS_TOO_MANY_PARTITIONS);
  }
  EXPECT_EQ(CT_GetMaxNumberOfCtrPartitions(ctx), 251u / 3);

  const KOR_SCSI_DEVICE device{0, 1, 0, 0, m.serial};  // bus 0, target 1: device id 0x0001
  EXPECT_EQ(CT_GetNumberOfPartitionsAlreadyOnDevice(ctx, &device), 250u);
  EXPECT_EQ(CT_GetNumberOfPartitionsAlreadyOnDevice(ctx, nullptr), 0u);
  // Each of the first three has one field too large that would look like bus 0, target 1 if only
  // its low bits were kept: 0x11 has the low four bits of 1, 8 has three zero low bits and 0x40
  // has six.
  for (const KOR_SCSI_DEVICE bad : {KOR_SCSI_DEVICE{0, 0x11, 0, 0, 0}, KOR_SCSI_DEVICE{0, 1, 8, 0, 0},
                                    KOR_SCSI_DEVICE{0x40, 1, 0, 0, 0}, KOR_SCSI_DEVICE{0xFF, 0xFF, 0xFF, 0, 0}})
    EXPECT_EQ(CT_GetNumberOfPartitionsAlreadyOnDevice(ctx, &bad), 0u) << "never another device's count";
}

TEST_F(ContainerCacheTest, ExportedListsAndAccessChecks) {
  threeDisks();
  unsigned count = 0;
  Element* list = nullptr;
  EXPECT_EQ(KorGetSortedPartitionList(handle, &count, &list), KOR_STATUS_SUCCESS);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(count, kThreeDisks.size());
  std::free(list);
  EXPECT_EQ(KorGetSortedPartitionList(0xBAD, &count, &list), KOR_STS_INVALID_HANDLE);
  EXPECT_EQ(KorGetSortedPartitionList(handle, nullptr, &list), KOR_STS_MISSING_ARGUMENT);
  // Readability is checked on the context itself, so a valid handle is refused too. The access is
  // put back for the calls that follow.
  ctx->access = KOR_ACC_UNKNOWN;
  EXPECT_EQ(KorGetSortedPartitionList(handle, &count, &list), KOR_STS_ACCESS_NOT_READABLE);
  ctx->access = KOR_ACC_READ_WRITE;

  void* own = nullptr;
  EXPECT_EQ(CT_SrvUpdatePartitionList(handle, &count, &own), KOR_STATUS_SUCCESS);
  EXPECT_EQ(count, kThreeDisks.size());
  ASSERT_NE(own, nullptr);
  // The handed-out list survives a rebuild of the cache.
  CT_InvalidateCache(ctx);
  CT_UpdateCache(ctx);
  EXPECT_EQ(korGetU32(static_cast<Element*>(own)[1].partition.bytes, kParStart), 1128u);
  EXPECT_EQ(CT_SrvUpdatePartitionList(0xBAD, &count, &own), KOR_STS_INVALID_HANDLE);
}

TEST_F(ContainerCacheTest, NextFreeContainerAndRelevantHandles) {
  auto& m = model();
  // Four slots allow the numbers 0 to 3. With 1 to 3 taken, searching from either end must arrive
  // at 0, and once 0 is taken as well there is nothing left to return.
  m.containerSlots = 4;
  m.addDisk(0x0001, 10000);
  m.addContainer(1, 1, {{0, 128, 10}});
  m.addContainer(2, 1, {{0, 138, 10}});
  m.addContainer(3, 1, {{0, 148, 10}});
  EXPECT_EQ(CT_GetNextFreeContainer(ctx, 1, 0), 0u) << "from the top, the only free number is 0";
  EXPECT_EQ(CT_GetNextFreeContainer(ctx, 0, 0), 0u);
  m.addContainer(0, 1, {{0, 158, 10}});
  CT_InvalidateCache(ctx);
  try {
    CT_GetNextFreeContainer(ctx, 1, 0);
    ADD_FAILURE() << "no throw";
  } catch (KOR_STATUS st) {
    EXPECT_EQ(st, KOR_STS_NO_FREE_CONTAINER);
  }

  tag_KOR_CONTAINER id{2, 0, 0x77};
  EXPECT_EQ(CTR_GET_RELEVANT_HANDLE(ctx, &id), 0u) << "no partner";
  ctx->partnerHandle = 0x4242;
  ctx->adapterCount = 2;
  // The partner is recognised by its serial 0x77, which both the container id above and the device
  // below carry.
  ctx->adapterTable[1] = {0x4242, 0x77, 0};
  EXPECT_EQ(CTR_GET_RELEVANT_HANDLE(ctx, &id), 0x4242u);
  EXPECT_EQ(CTR_GET_RELEVANT_HANDLE(ctx, nullptr), 0u);
  KOR_SCSI_DEVICE mine{0, 1, 0, 0, m.serial}, theirs{0, 1, 0, 0, 0x77}, nobody{0, 1, 0, 0, 0x99};
  // A result of 0 does not tell the cases apart: the context's own adapter, an unknown serial and
  // a null device all give it.
  EXPECT_EQ(GetRelevantAdapterForScsi(ctx, &mine), 0u);
  EXPECT_EQ(GetRelevantAdapterForScsi(ctx, &theirs), 0x4242u);
  EXPECT_EQ(GetRelevantAdapterForScsi(ctx, &nobody), 0u);
  EXPECT_EQ(GetRelevantAdapterForScsi(ctx, nullptr), 0u);
  // The handle 0x4242 was never opened, so the made-up partner is removed before the fixture
  // closes down.
  ctx->partnerHandle = 0;
  ctx->adapterCount = 1;
}

// The in-memory table comes only whole, in one multi-packet read: a table scope reads it once
// for all the partitions asked in it, and again after each change it hears of.
class PartitionTableScopeTest : public ContainerCacheTest {
 protected:
  // Partition `number` as the container layer reads it: whether it exists, and its start.
  bool read(unsigned number, uint32_t* start = nullptr) {
    Partition p;
    // Zeroed first so that a partition that is not found reports start 0 instead of leftover stack
    // contents.
    std::memset(&p, 0, sizeof p);
    const int found = CT_GetPartitionInMemory(ctx, number, &p);
    if (start != nullptr) *start = korGetU32(p.bytes, kParStart);
    return found == 1;
  }
  // Command 198 fetches the table and command 2 asks its size; counting them separately shows
  // which requests a scope saves.
  uint64_t tableReads() { return host.adapter(0)->containers.countOf(198); }
  uint64_t sizeReads() { return host.adapter(0)->containers.countOf(2); }
};

TEST_F(PartitionTableScopeTest, WithoutAScopeEveryPartitionReadsTheWholeTable) {
  threeDisks();
  uint32_t start = 0;
  ASSERT_TRUE(read(1, &start));
  EXPECT_EQ(start, 128u) << "container 1's partition";
  ASSERT_TRUE(read(2, &start));
  EXPECT_EQ(start, 1128u);
  EXPECT_EQ(tableReads(), 2u);
  EXPECT_EQ(sizeReads(), 2u);
  // Past the end only the size is asked; number 0 asks nothing.
  EXPECT_FALSE(read(40));
  EXPECT_FALSE(read(0));
  EXPECT_EQ(tableReads(), 2u);
  EXPECT_EQ(sizeReads(), 3u);
}

// Inside the scope, numbers beyond the end are also answered from the held table, so not even the
// size is asked again. A change made through the library and a change event each drop the held
// table, and the next read fetches it once more.
TEST_F(PartitionTableScopeTest, AScopeReadsTheTableOnceUntilAChangeIsHeardOf) {
  threeDisks();
  ASSERT_TRUE(CT_BeginTableScope(ctx));
  uint32_t start = 0;
  for (unsigned number = 1; number <= 7; ++number) EXPECT_TRUE(read(number)) << number;
  EXPECT_FALSE(read(40)) << "past the end of the table read";
  ASSERT_TRUE(read(4, &start));
  EXPECT_EQ(start, 2128u) << "container 3's first piece";
  EXPECT_EQ(tableReads(), 1u);
  EXPECT_EQ(sizeReads(), 1u);

  // A change made through this library: the next partition is read afresh and shows it.
  model().deleteContainer(3);
  sim::SimCtAnswer destroyed;
  destroyed.p1 = 59;
  model().answer(17, destroyed);
  CT_DestroyContainer(ctx, 3, 0, 0);
  // The entry is still found, since deletion leaves a hole instead of renumbering the partitions
  // after it.
  ASSERT_TRUE(read(4, &start));
  EXPECT_EQ(start, 0u) << "the deleted container's entry is a hole";
  EXPECT_EQ(tableReads(), 2u);
  ASSERT_TRUE(read(1));
  EXPECT_EQ(tableReads(), 2u);

  // The controller's notice of a configuration change, as the event thread takes it.
  model().addContainer(7, 1, {{1, 3128, 700}});
  KOR_EVENT_DETAILS details;
  std::memset(&details, 0, sizeof details);
  AIF_FilterAndProcessEvent(ctx, nullptr, KOR_EVENT_CONFIG_CHANGED, &details);
  const sim::SimPartition* piece = model().partitionOn(7, 1);
  ASSERT_NE(piece, nullptr);
  // The new piece's partition number is its index in the model's table, so the test need not
  // assume whether it filled a hole or was appended.
  const unsigned added = static_cast<unsigned>(piece - model().memory.data());
  ASSERT_TRUE(read(added, &start));
  EXPECT_EQ(start, 3128u);
  EXPECT_EQ(tableReads(), 3u);

  CT_EndTableScope(ctx);
  ASSERT_TRUE(read(1));
  EXPECT_EQ(tableReads(), 4u) << "the scope is closed: the controller is asked again";
}

TEST_F(PartitionTableScopeTest, ScopesNestAndBelongToTheThreadThatOpenedThem) {
  threeDisks();
  ASSERT_TRUE(CT_BeginTableScope(ctx));
  ASSERT_TRUE(CT_BeginTableScope(ctx));
  ASSERT_TRUE(read(1));
  CT_EndTableScope(ctx);
  ASSERT_TRUE(read(2));
  EXPECT_EQ(tableReads(), 1u) << "the outer scope still holds the table";

  // Another thread's reads are its own, and it cannot open a scope beside this one.
  bool opened = true;
  // The flag starts as true, so only a refused open in the thread can turn it false. It is read
  // after the join, when the thread can no longer write it.
  std::thread other([&] {
    opened = CT_BeginTableScope(ctx);
    read(1);
    if (opened) CT_EndTableScope(ctx);
    CT_EndTableScope(ctx);  // not its scope: nothing happens
  });
  other.join();
  EXPECT_FALSE(opened);
  EXPECT_EQ(tableReads(), 2u);
  ASSERT_TRUE(read(3));
  EXPECT_EQ(tableReads(), 2u) << "this thread's scope is untouched";
  CT_EndTableScope(ctx);
  ASSERT_TRUE(read(3));
  EXPECT_EQ(tableReads(), 3u);

  // A scope object over the connection's handle; an unknown handle opens none.
  {
    const KorPartitionTableScope scope(handle);
    const KorPartitionTableScope none(0xBAD);
    ASSERT_TRUE(read(1));
    ASSERT_TRUE(read(5));
  }
  EXPECT_EQ(tableReads(), 4u);
  ASSERT_TRUE(read(1));
  EXPECT_EQ(tableReads(), 5u);
}

// A refresh already fetches the whole table, so with a scope open its result is kept for
// single-partition reads, and both are dropped by the same invalidation.
TEST_F(PartitionTableScopeTest, ACacheRefreshInTheScopeServesItsReaders) {
  threeDisks();
  ASSERT_TRUE(CT_BeginTableScope(ctx));
  ASSERT_EQ(CT_UpdateCache(ctx), KOR_STATUS_SUCCESS);
  EXPECT_EQ(tableReads(), 1u);
  uint32_t start = 0;
  ASSERT_TRUE(read(4, &start));
  EXPECT_EQ(start, 2128u);
  EXPECT_FALSE(read(40));
  EXPECT_EQ(tableReads(), 1u) << "the refresh's table serves the scope";
  EXPECT_EQ(sizeReads(), 1u);
  CT_InvalidateCache(ctx);
  ASSERT_TRUE(read(4));
  EXPECT_EQ(tableReads(), 2u) << "invalidated with the cache";
  CT_EndTableScope(ctx);
  // Outside a scope a refresh keeps nothing for later readers.
  CT_InvalidateCache(ctx);
  ASSERT_EQ(CT_UpdateCache(ctx), KOR_STATUS_SUCCESS);
  ASSERT_TRUE(read(4));
  // Two fetches came from the scope above, the third from this refresh and the fourth from the
  // read after it.
  EXPECT_EQ(tableReads(), 4u);
}

TEST_F(PartitionTableScopeTest, AFailedReadKeepsNothing) {
  threeDisks();
  ASSERT_TRUE(CT_BeginTableScope(ctx));
  // Only one fetch of the table fails, so the scope stays open and the next read can succeed.
  host.failAt(sim::ctKey(198), EIO, 0, 1);
  Partition p;
  EXPECT_ANY_THROW(CT_GetPartitionInMemory(ctx, 1, &p));
  EXPECT_EQ(tableReads(), 0u) << "the failed read never reached the controller";
  uint32_t start = 0;
  ASSERT_TRUE(read(1, &start));
  EXPECT_EQ(start, 128u);
  ASSERT_TRUE(read(2));
  EXPECT_EQ(tableReads(), 1u) << "asked again after the failure, then kept";
  // The size was asked once before the failed fetch and again by the retry, so nothing from the
  // failed attempt is reused. The read of partition 2 adds no request.
  EXPECT_EQ(sizeReads(), 2u);
  CT_EndTableScope(ctx);
}

}  // namespace
