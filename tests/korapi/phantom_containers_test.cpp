/*
 * Runs the library's phantom-container and dead-partition calls against a simulated adapter and
 * checks their answers. Each fixture test first shapes a model of disks, on-disk tables and
 * controller memory, then calls the CT_ functions through a context, which read that model into a
 * partition cache. Results are judged on two sides: the returned status or record, and what the
 * model logged, such as zeroed entries, reconfigurations, set-dead requests and simulated sleep.
 * Disks must be added before partitions, because the helpers address a disk by its slice index.
 * The number-matching test works on hand-built elements alone and needs no adapter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_phantom.h"
#include "apps/korapi/fa_ppi.h"
#include "apps/korapi/fa_readonly.h"
#include "sim/SimContainers.h"
#include "sim/SimPartitionTable.h"
#include "sim_fixture.h"

namespace {

using Element = KOR_PARTITION_CACHE_ELEMENT;

class PhantomTest : public SimHostTest {
 protected:
  // The adapter has to exist before the partition table is attached and the handle opened. The
  // serial is copied from the model because the helpers stamp partitions with that serial; a
  // partition carrying another owner serial does not qualify in the unique id search.
  void SetUp() override {
    SimHostTest::SetUp();
    host.addAdapter(0);
    host.setVirtualSleep(true);
    ppi = std::make_unique<sim::SimPartitionTable>(host);
    handle = openLocal(0, 1);
    ASSERT_NE(handle, 0u);
    ctx = UtilGetContextFromHandle(handle);
    ctx->adapterTable[0].serialNumber = model().serial;
    CT_SetDriveInfoSource(sim::simDriveInfo);
  }
  // The drive info source is set without a context, so it would outlast this test if it were not
  // reset. The cache goes first, while its context still exists, and the base class comes last.
  void TearDown() override {
    CT_FreeCache(ctx);
    CT_SetDriveInfoSource(nullptr);
    SimHostTest::TearDown();
  }
  sim::SimContainers& model() { return host.adapter(0)->containers; }
  sim::SimPpiAdapter& ct() { return ppi->adapter(0); }
  // The partition entries the controller zeroed, and the parameter of each reconfiguration.
  std::vector<uint32_t> zeroed() { return model().zeroedEntries; }
  // Operations that did not complete are left out, so an expected list of {0} means exactly one
  // finished reconfiguration, with parameter 0.
  std::vector<uint32_t> reconfigs() {
    std::vector<uint32_t> out;
    for (const auto& op : model().operations)
      if (op.done && op.code == 34) out.push_back(op.p1);
    return out;
  }

  sim::SimPartition part(uint32_t slice, uint32_t start, uint32_t length, uint32_t type, uint32_t number,
                         uint32_t flags) {
    return sim::SimContainers::partition(model().serial, 5, slice, start, length, type, number, flags);
  }
  // A partition found only in a disk's own table, naming `number` as its first-level container.
  sim::SimPartition& onDiskOnly(uint32_t slice, uint32_t start, uint32_t length, uint32_t type, uint32_t number,
                                uint32_t flags = 0) {
    sim::SimPartition p = part(slice, start, length, type, number, flags);
    // Marks the first-level number as in use; without this word the number does not count as
    // taken. The returned reference lets a test edit the stored entry itself, for example to clear
    // the word again or to add a second level.
    korPutU16(p.data(), kParFirstValid, 1);
    model().disks[slice].table.push_back(p);
    return model().disks[slice].table.back();
  }
  // A partition in memory and on its disk; answers its partition number.
  uint32_t inMemoryAndOnDisk(uint32_t slice, uint32_t start, uint32_t length, uint32_t number, uint32_t flags,
                             uint32_t deadId) {
    sim::SimPartition p = part(slice, start, length, 1, number, flags);
    korPutU32(p.data(), kParDeadId, deadId);
    model().memory.push_back(p);
    // A disk without a table gets the memory entry alone. DeadPartitionTest relies on this for its
    // second disk, where the partition shows up as KOR_PCE_RAW.
    if (model().disks[slice].mbr == sim::SimSliceMbr::Present) model().disks[slice].table.push_back(p);
    // The partition number is the index in the model's memory list, the same number that
    // zeroedEntries records, so tests can compare the two directly.
    return static_cast<uint32_t>(model().memory.size() - 1);
  }
  std::vector<Element> cache() {
    Element* list = nullptr;
    // CT_CopyCache hands over a list that the caller must release with free, so the elements are
    // copied into a vector first and the tests have nothing to clean up.
    const unsigned count = CT_CopyCache(ctx, &list);
    std::vector<Element> out(list, list + count);
    std::free(list);
    return out;
  }
  Element find(uint32_t device, uint32_t start) {
    for (const Element& e : cache())
      if (korGetU32(e.partition.bytes, kParDisk) == device && korGetU32(e.partition.bytes, kParStart) == start) return e;
    // A miss is recorded as a failure and a blank element is returned, so the test runs on and
    // reports its later checks too.
    ADD_FAILURE() << "no element at " << device << ":" << start;
    return Element{};
  }

  // A real container 3 on disk 0; on disk 1 a stale member of container 3 and a phantom
  // container 7 whose second-level container is 12 and whose pair names 20 and 21.
  void movedDisks() {
    // The order fixes the slices: device 0x0000 becomes slice 0 and 0x0010 becomes slice 1, which
    // the partition calls below use as their first argument.
    model().addDisk(0x0000, 10000);
    model().addDisk(0x0010, 10000);
    model().addContainer(3, 2, {{0, 128, 1000}});
    onDiskOnly(1, 128, 1000, 2, 3);
    sim::SimPartition& phantom = onDiskOnly(1, 2000, 1000, 1, 7);
    korPutU32(phantom.data(), kParSecondType, 2);
    korPutU16(phantom.data(), kParSecondNumber, 12);
    korPutU16(phantom.data(), kParSecondValid, 1);
    phantom[kParPairA] = 20;
    phantom[kParPairB] = 21;
    // Both match bytes carry the phantom's own first-level number, 7, which ties the pair 20 and
    // 21 to this container.
    phantom[kParPairMatchA] = 7;
    phantom[kParPairMatchB] = 7;
    // Distinct ids for the two levels, so a lookup that asks at the wrong level gives a visibly
    // wrong answer.
    model().uids[7] = 0x7777;
    model().uids[12] = 0x1212;
  }

  std::unique_ptr<sim::SimPartitionTable> ppi;
  KOR_HANDLE handle = 0;
  KORAPI_CONTEXT* ctx = nullptr;
};

Element element(uint32_t firstType, uint32_t first, uint32_t secondType, uint32_t second) {
  Element e;
  // Everything not set below stays zero, including the valid words. The matches expected from
  // these elements therefore rest on types and numbers alone.
  std::memset(&e, 0, sizeof e);
  korPutU32(e.partition.bytes, kParFirstType, firstType);
  korPutU16(e.partition.bytes, kParFirstNumber, static_cast<uint16_t>(first));
  korPutU32(e.partition.bytes, kParSecondType, secondType);
  korPutU16(e.partition.bytes, kParSecondNumber, static_cast<uint16_t>(second));
  return e;
}

TEST(PartitionNumbers, MatchOnlyThroughValidTypes) {
  struct Case {
    Element a, b;
    int match;
  };
  // Types 1 to 14 make a number count, and either level of one element may match either level of
  // the other. In the last case a's 8 is dropped for its type 15, which leaves 5 against 7 and 8:
  // no match.
  const Case cases[] = {
      {element(1, 5, 0, 0), element(2, 5, 0, 0), 1},
      {element(1, 5, 0, 0), element(3, 9, 4, 5), 1},    // a's first is b's second
      {element(0, 5, 0, 0), element(2, 5, 0, 0), 0},    // type 0: no container
      {element(15, 5, 0, 0), element(2, 5, 0, 0), 0},   // beyond 14
      {element(14, 5, 0, 0), element(14, 5, 0, 0), 1},
      {element(1, 5, 2, 6), element(1, 7, 2, 8), 0},
      {element(1, 5, 15, 8), element(1, 7, 1, 8), 0},   // the second number of a is not valid
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(DoPartitionContainerNumbersMatch(&cases[i].a, &cases[i].b), cases[i].match) << "case " << i;
}

// The stale member names container 3, which really exists on the other disk, so it conflicts. The
// phantom names 7, which no real container uses.
TEST_F(PhantomTest, AStaleMemberConflictsAndAPhantomDoesNot) {
  movedDisks();
  const Element stale = find(0x0010, 128);
  EXPECT_EQ(stale.state, KOR_PCE_ON_DISK_ONLY);
  EXPECT_EQ(CT_IsConflictingPartition(ctx, &stale), 1);
  const Element phantom = find(0x0010, 2000);
  EXPECT_EQ(CT_IsConflictingPartition(ctx, &phantom), 0);
  const Element real = find(0x0000, 128);
  EXPECT_EQ(CT_IsConflictingPartition(ctx, &real), 0);

  // Configured, it never conflicts, though the real container is named by it as well.
  Element configuredStale = stale;
  korPutU32(configuredStale.partition.bytes, kParFlags, kParFlagConfigured);
  EXPECT_EQ(CT_IsConflictingPartition(ctx, &configuredStale), 0);
  // Free space never conflicts.
  Element freeSpace = stale;
  freeSpace.state = KOR_PCE_FREE;
  EXPECT_EQ(CT_IsConflictingPartition(ctx, &freeSpace), 0);
}

TEST_F(PhantomTest, PhantomNumbersAreTaken) {
  movedDisks();
  struct Case {
    unsigned container;
    int exists;
  };
  // 3 is real, 7 is the first level, 12 the second, and 20 and 21 come from the pair bytes. 8 is
  // named nowhere, and 0 is never an existing container.
  const Case cases[] = {{3, 1}, {7, 1}, {12, 1}, {20, 1}, {21, 1}, {8, 0}, {0, 0}};
  for (const Case& c : cases) EXPECT_EQ(CT_PhantomOrRealExists(ctx, c.container, 0), c.exists) << c.container;
  // The real one is answered by the firmware, without the cache.
  CT_InvalidateCache(ctx);
  // The cache has just been dropped, so reading the partitions again would raise this count. It
  // must stay level across the next call.
  const uint64_t reads = model().countOf(200);
  EXPECT_EQ(CT_PhantomOrRealExists(ctx, 3, 1), 1);
  EXPECT_EQ(model().countOf(200), reads);
}

TEST_F(PhantomTest, AFirstLevelNumberCountsOnlyWhenInUse) {
  model().addDisk(0x0000, 10000);
  sim::SimPartition& p = onDiskOnly(0, 128, 1000, 1, 7);
  korPutU16(p.data(), kParFirstValid, 0);
  EXPECT_EQ(CT_PhantomOrRealExists(ctx, 7, 0), 0);
}

TEST_F(PhantomTest, ThePhantomsUniqueIdComesFromItsPartitions) {
  movedDisks();
  const Element phantom = find(0x0010, 2000);
  // Starts at a value no lookup here returns, so the result is known to have been written. A
  // failed search sets it to 0, as checked further down.
  unsigned uid = 1;
  ASSERT_EQ(CT_FindUidForCtrWithPartition(ctx, 7, &phantom.partition, &uid, 1), KOR_STATUS_SUCCESS);
  EXPECT_EQ(uid, 0x7777u);
  // The level is read from the latest request the host received, so this check must directly
  // follow the call it belongs to.
  EXPECT_EQ(korGetU32(host.receivedFibs().back().data, 8), 0u);  // level 0
  ASSERT_EQ(CT_FindUidForCtrWithPartition(ctx, 12, &phantom.partition, &uid, 1), KOR_STATUS_SUCCESS);
  EXPECT_EQ(uid, 0x1212u);
  EXPECT_EQ(korGetU32(host.receivedFibs().back().data, 8), 1u);  // level 1
  ASSERT_EQ(CT_FindUidForCtrWithPartition(ctx, 20, &phantom.partition, &uid, 1), KOR_STATUS_SUCCESS);
  EXPECT_EQ(korGetU32(host.receivedFibs().back().data, 8), 2u);  // through the pair

  // Another age: found again through the same pair of references.
  Partition older = phantom.partition;
  korPutU32(older.bytes, kParConfigAge, 4);
  ASSERT_EQ(CT_FindUidForCtrWithPartition(ctx, 7, &older, &uid, 1), KOR_STATUS_SUCCESS);
  EXPECT_EQ(uid, 0x7777u);
  // The cached entry has 20 here. With the age already different, the pair is the remaining way to
  // recognise the partition, so changing one half loses it.
  older.bytes[kParPairA] = 30;
  EXPECT_EQ(CT_FindUidForCtrWithPartition(ctx, 7, &older, &uid, 1), KOR_STS_NOT_FOUND);
  EXPECT_EQ(uid, 0u);
  // Written by another adapter: nothing qualifies.
  Partition foreign = phantom.partition;
  korPutU32(foreign.bytes, kParOwnerSerial, 0x999);
  EXPECT_EQ(CT_FindUidForCtrWithPartition(ctx, 7, &foreign, &uid, 0), KOR_STS_NOT_FOUND);
}

class DeadPartitionTest : public PhantomTest {
 protected:
  void SetUp() override {
    PhantomTest::SetUp();
    // Large enough for a partition starting at sector 0x00900000, whose byte offset no longer fits
    // in 32 bits.
    model().addDisk(0x0000, 0x01000000);
    model().addDisk(0x0081, 10000, false);
    dead = inMemoryAndOnDisk(0, 2000, 500, 4, 0, 0x44);
    // The top bit makes the flags word negative when read as signed, which is what bars this
    // partition from being marked or removed.
    locked = inMemoryAndOnDisk(0, 3000, 500, 5, 0x80000000u, 0x55);
    raw = inMemoryAndOnDisk(1, 128, 500, 6, 0, 0x66);
    // Checks the starting states, since the tests below depend on one disk having a table and the
    // other having none.
    ASSERT_EQ(find(0x0000, 2000).state, KOR_PCE_IN_MEMORY_AND_DISK);
    ASSERT_EQ(find(0x0081, 128).state, KOR_PCE_RAW);
  }
  using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;
  uint32_t dead = 0, locked = 0, raw = 0;
};

TEST_F(DeadPartitionTest, AWholeDeviceIsMarkedButANegativeFlagsWordIsLeft) {
  // One refused partition decides the status even though the other was marked. An error here does
  // not mean that nothing changed.
  EXPECT_EQ(CT_SetDeadPartitions(ctx, 0x0000), KOR_STS_PARTITION_NOT_DEADABLE);
  EXPECT_EQ(ct().setDead, (Pairs{{4, 0x44}}));
  EXPECT_EQ(host.sleptMs(), 5000u);
  // Other devices and free space are left alone.
  EXPECT_EQ(CT_SetDeadPartitions(ctx, 0x0033), KOR_STATUS_SUCCESS);
  EXPECT_EQ(ct().setDead.size(), 1u);
}

// A single partition is named by device, start and exact length: 499 instead of 500 finds nothing.
// A refusal comes before the five-second wait.
TEST_F(DeadPartitionTest, OnePartitionIsMarkedOrRefusedAtOnce) {
  EXPECT_EQ(CT_SetDeadPartition(ctx, 0x0000, 3000, 500), KOR_STS_PARTITION_NOT_DEADABLE);
  EXPECT_TRUE(ct().setDead.empty());
  EXPECT_EQ(host.sleptMs(), 0u);
  EXPECT_EQ(CT_SetDeadPartition(ctx, 0x0000, 2000, 499), KOR_STS_PARTITION_NOT_FOUND);
  EXPECT_EQ(CT_SetDeadPartition(ctx, 0x0000, 2000, 500), KOR_STATUS_SUCCESS);
  EXPECT_EQ(ct().setDead, (Pairs{{4, 0x44}}));
  EXPECT_EQ(host.sleptMs(), 5000u);

  ct().setDeadStatus = 191;
  try {
    // When the controller rejects the request, the status arrives as a thrown KOR_STATUS and not
    // as a return value, so callers need a catch.
    CT_SetDeadPartition(ctx, 0x0000, 2000, 500);
    ADD_FAILURE() << "not thrown";
  } catch (KOR_STATUS status) {
    EXPECT_EQ(status, KOR_STS_SET_DEAD_FAILED);
  }
}

TEST_F(DeadPartitionTest, RemovalZeroesTheDeadEntriesAndReconfigures) {
  EXPECT_EQ(CT_RemoveDeadPartitions(ctx, 0x0000, nullptr), KOR_STS_PARTITION_NOT_DEADABLE);
  EXPECT_EQ(zeroed(), (std::vector<uint32_t>{dead}));
  EXPECT_EQ(reconfigs(), (std::vector<uint32_t>{0}));
  // The cache is read again: the entry is gone.
  for (const Element& e : cache()) EXPECT_NE(korGetU16(e.partition.bytes, kParFirstNumber), 4u);
}

TEST_F(DeadPartitionTest, ARemovalLimitedToOnePartitionComparesFullByteValues) {
  const uint32_t far = inMemoryAndOnDisk(0, 0x00900000, 1000, 8, 0, 0x88);
  // The same values cut to 32 bits name no partition.
  const KorDeadPartitionFilter wrapped{(0x00900000ull * 512) & 0xFFFFFFFFull, 1000ull * 512};
  EXPECT_EQ(CT_RemoveDeadPartitions(ctx, 0x0000, &wrapped), KOR_STATUS_SUCCESS);
  EXPECT_TRUE(zeroed().empty());
  const KorDeadPartitionFilter exact{0x00900000ull * 512, 1000ull * 512};
  EXPECT_EQ(CT_RemoveDeadPartitions(ctx, 0x0000, &exact), KOR_STATUS_SUCCESS);
  EXPECT_EQ(zeroed(), (std::vector<uint32_t>{far}));
}

// The missing table is detected up front, so neither call zeroes an entry or starts a
// reconfiguration.
TEST_F(DeadPartitionTest, APartitionOnADiskWithoutTableStopsTheRemovalBeforeAnything) {
  EXPECT_EQ(CT_RemoveDeadPartitions(ctx, 0x0081, nullptr), KOR_STS_PARTITION_NO_TABLE);
  EXPECT_EQ(CT_ClearDeadPartition(ctx, 0x0081, 128, 500), KOR_STS_PARTITION_NO_TABLE);
  EXPECT_TRUE(zeroed().empty());
  EXPECT_TRUE(reconfigs().empty());
}

TEST_F(DeadPartitionTest, ClearingOnePartition) {
  EXPECT_EQ(CT_ClearDeadPartition(ctx, 0x0000, 3000, 500), KOR_STS_PARTITION_NOT_DEADABLE);
  EXPECT_EQ(CT_ClearDeadPartition(ctx, 0x0000, 4000, 500), KOR_STS_PARTITION_NOT_FOUND);
  EXPECT_TRUE(zeroed().empty());
  EXPECT_TRUE(reconfigs().empty());
  // Succeeds although the locked partition shares the disk, because only the named partition is
  // judged here.
  EXPECT_EQ(CT_ClearDeadPartition(ctx, 0x0000, 2000, 500), KOR_STATUS_SUCCESS);
  EXPECT_EQ(zeroed(), (std::vector<uint32_t>{dead}));
  EXPECT_EQ(reconfigs(), (std::vector<uint32_t>{0}));
}


// ---- Phantom container information ------------------------------------------------------------

KOR_STATUS everyDeviceAbsent(KORAPI_CONTEXT*, const KOR_STORAGE_DEVICE*) { return KOR_STS_NOT_FOUND; }

TEST_F(PhantomTest, PhantomInformationComesFromTheNamingPartitions) {
  movedDisks();
  struct Case {
    uint32_t container;
    uint32_t uid, type, members;
    size_t relative;          // kCiParent or kCiChild
    uint32_t relativeNumber;  // 0: none
  } cases[] = {
      {7, 0x7777, 3, 1, kCiParent, 12},  // a phantom volume on a mirror 12
      {12, 0x1212, 1, 1, kCiChild, 7},   // known only as 7's second level
      {3, 0xC0DE0003u, 1, 1, kCiParent, 0},  // the stale member conflicts and is left out
  };
  for (const Case& c : cases) {
    KOR_CONTAINER_INFO_EXTND info;
    // Filled with a pattern so that an expected 0, such as the absent parent of container 3, must
    // really have been written.
    std::memset(&info, 0xEE, sizeof info);
    ASSERT_EQ(CT_GetPhantomContainer2(ctx, c.container, &info, sizeof info), KOR_STATUS_SUCCESS) << c.container;
    const uint8_t* r = info.bytes;
    EXPECT_EQ(korGetU32(r, kCiContainer), c.container);
    EXPECT_EQ(korGetU32(r, kCiContainer + 4), c.uid) << c.container;
    // The type follows the partition's type word at the level that names the container: 1 gives
    // container type 3, as for 7, and 2 gives 1, as for 12.
    EXPECT_EQ(korGetU32(r, kCiType), c.type) << c.container;
    EXPECT_EQ(korGetU32(r, kCiMemberCount), c.members) << c.container;
    EXPECT_EQ(korGetU32(r, c.relative), c.relativeNumber) << c.container;
  }
  KOR_CONTAINER_INFO_EXTND info;
  ASSERT_EQ(CT_GetPhantomContainer2(ctx, 7, &info, sizeof info), KOR_STATUS_SUCCESS);
  const uint8_t* m = info.bytes + kCiMembers;
  EXPECT_EQ(m[kCtrMemberBus], 0);
  EXPECT_EQ(m[kCtrMemberTarget], 0);
  EXPECT_EQ(m[kCtrMemberLun], 1) << "device 0x0010 is LUN 1";
  // Partitions count in sectors and the record in bytes: start 2000 becomes 1024000 and length
  // 1000 becomes 512000.
  EXPECT_EQ(korGetU64(m, kCtrMemberStart), 2000ull * 512);
  EXPECT_EQ(korGetU64(m, kCtrMemberLength), 1000ull * 512);
  EXPECT_EQ(korGetU32(info.bytes, kCiParent + 4), 0x1212u);
  EXPECT_EQ(CT_GetPhantomContainer2(ctx, 44, &info, sizeof info), KOR_STS_NO_SUCH_CONTAINER);
  // One byte short of 524, the size that holds a single member in the next test, and refused
  // outright.
  EXPECT_EQ(CT_GetPhantomContainer2(ctx, 7, &info, 523), KOR_STS_BUFFER_TOO_SMALL);
}

TEST_F(PhantomTest, MissingDisksAre255AndMembersStopAtTheCallersRecord) {
  movedDisks();
  onDiskOnly(0, 3000, 500, 1, 8);
  onDiskOnly(1, 4000, 500, 1, 8);
  ct().addEntry(0x0010, kPpiMissing | 1, 1);
  CT_SetStorageDeviceQuery(everyDeviceAbsent);
  ASSERT_EQ(CT_GetMissingDiskList(ctx), KOR_STATUS_SUCCESS);
  CT_SetStorageDeviceQuery(nullptr);

  std::vector<uint8_t> buffer(sizeof(KOR_CONTAINER_INFO_EXTND), 0xEE);
  auto* info = reinterpret_cast<KOR_CONTAINER_INFO_EXTND*>(buffer.data());
  ASSERT_EQ(CT_GetPhantomContainer2(ctx, 8, info, static_cast<unsigned>(buffer.size())), KOR_STATUS_SUCCESS);
  ASSERT_EQ(korGetU32(buffer.data(), kCiMemberCount), 2u);
  const uint8_t* second = buffer.data() + kCiMembers + kCtrMemberSize;
  EXPECT_EQ(second[kCtrMemberBus], 0xFF);
  EXPECT_EQ(second[kCtrMemberTarget], 0xFF);
  EXPECT_EQ(second[kCtrMemberLun], 0xFF);
  EXPECT_EQ(korGetU64(second, kCtrMemberStart), 4000ull * 512) << "a missing member keeps its place";

  // A record with room for one member gets one, and nothing past its end.
  std::fill(buffer.begin(), buffer.end(), 0xEE);
  // Only the stated size shrinks; the buffer keeps its full length, so a write past the limit
  // would show at byte 524.
  ASSERT_EQ(CT_GetPhantomContainer2(ctx, 8, info, 524), KOR_STATUS_SUCCESS);
  EXPECT_EQ(korGetU32(buffer.data(), kCiMemberCount), 1u);
  EXPECT_EQ(buffer[524], 0xEE);

  // The older record form must report the same two members, the missing one included.
  KOR_CONTAINER_INFO older;
  ASSERT_EQ(CT_GetPhantomContainer(ctx, 8, &older, sizeof older), KOR_STATUS_SUCCESS);
  EXPECT_EQ(korGetU32(older.bytes, kCiMemberCount), 2u);
  EXPECT_EQ(korGetU32(older.bytes, kCiType), 3u);
}

}  // namespace
