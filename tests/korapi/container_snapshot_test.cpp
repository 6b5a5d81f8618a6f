/*
 * Runs the snapshot-space, delete-search, partition-count and soft-error calls against a simulated
 * host and checks the status, the output values and the commands that reached the simulated
 * adapter. SetUp opens a read-write connection to adapter 0 and prepares its context. A test then
 * lays out partitions with disksAndContainers, changes them with setOnPartitions or setByte, and
 * searches through find, which leaves its raw output in found and foundCount. The edits go to the
 * model and not to the connection's cache, so a test that calls the inner search directly updates
 * or invalidates the cache first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_ctsnap.h"
#include "sim/SimContainers.h"
#include "sim/SimTasks.h"
#include "sim/SimVerify.h"
#include "sim_fixture.h"

namespace {

// Adapters 0 and 1 (one connection each), with containers and disks on adapter 0, the
// snapshot-space and soft-error models of both.
class ContainerSnapTest : public SimHostTest {
 protected:
  void SetUp() override {
    SimHostTest::SetUp();
    host.addAdapter(0);
    host.addAdapter(1);
    host.setVirtualSleep(true);
    handle = openLocal(0, KOR_ACC_READ_WRITE);
    // A handle of 0 means the open failed. The fatal check leaves SetUp before a context is looked
    // up and written to.
    ASSERT_NE(handle, 0u);
    ctx = UtilGetContextFromHandle(handle);
    // The searches name a container's owner by serial number and the tests expect model().serial
    // there, so this connection's own table entry carries the same value.
    ctx->adapterTable[0].serialNumber = model().serial;
    // Without the soft-error bit the soft-error calls answer 599 and send nothing.
    // SoftErrorRefusals writes 0x3 alone to get that answer.
    korPutU32(ctx->generalInfo.bytes, kGeneralInfoFeatureWord, kFeatureSoftError | 0x3);
    // The source is set without a context, so it is not tied to this connection. TearDown puts it
    // back to null to keep it from reaching later tests.
    CT_SetDriveInfoSource(sim::simDriveInfo);
    verify.answerSoftErrors();
  }
  void TearDown() override {
    CT_FreeCache(ctx);
    CT_SetDriveInfoSource(nullptr);
    SimHostTest::TearDown();
  }

  sim::SimContainers& model() { return host.adapter(0)->containers; }

  // A second connection, to adapter 1, listed in the first one's adapter table.
  KOR_HANDLE pairWithAdapter1() {
    // The Ex calls walk the adapter table, so the new connection needs both an entry and a count
    // of 2. With a count of 1 they would stay on adapter 0.
    const KOR_HANDLE other = openLocal(1, KOR_ACC_READ_WRITE);
    ctx->adapterTable[1] = {other, 0x51B8, 0};
    ctx->adapterCount = 2;
    return other;
  }

  // Disks 0x0001, 0x0002, 0x0003 (bus 0, targets 1 to 3) and the containers on them:
  //   1 a volume on disk 1; 2 a stripe over disks 1 and 2; 3 a volume on disk 3;
  //   4 a volume on disk 2; 5 a container built on 2 and 3 (their second level).
  void disksAndContainers() {
    // In each partition triple the first number is a zero-based disk index, so 0 is disk 0x0001
    // and 2 is disk 0x0003. Start and length follow: on disk 0x0001 container 1 covers 128 to 1127
    // and the stripe's part begins at 2000, so they do not overlap.
    auto& m = model();
    m.addDisk(0x0001, 100000);
    m.addDisk(0x0002, 100000);
    m.addDisk(0x0003, 100000);
    m.addContainer(1, 1, {{0, 128, 1000}});
    m.addContainer(2, 3, {{0, 2000, 1000}, {1, 128, 1000}});
    m.addContainer(3, 1, {{2, 128, 4000}});
    m.addContainer(4, 1, {{1, 2000, 500}});
    // Container 5 has no partitions of its own. It exists as the second-level number in the
    // partitions of 2 and 3, so a search can reach it only by moving up from those two.
    setOnPartitions(2, kParSecondType, 4, 5);
    setOnPartitions(3, kParSecondType, 4, 5);
    // addContainer never ran for 5, so its unique id is entered by hand for the search to report.
    m.uids[5] = 0xC0DE0005u;
  }
  // Writes `value` (u32 at `offset`) and the second-level number and flag into every
  // partition of `container`, in memory and on its disks.
  void setOnPartitions(uint32_t container, size_t offset, uint32_t value, uint32_t secondNumber) {
    auto apply = [&](sim::SimPartition& p) {
      // The number alone is not enough for a match: a record whose owner serial is 0 stays as it
      // is, even when its number field equals `container`.
      if (korGetU16(p.data(), kParFirstNumber) != container || korGetU32(p.data(), kParOwnerSerial) == 0) return;
      korPutU32(p.data(), offset, value);
      p[kParSecondNumber] = static_cast<uint8_t>(secondNumber);
      p[kParSecondValid] = 1;
    };
    auto& m = model();
    for (size_t i = 1; i < m.memory.size(); ++i) apply(m.memory[i]);
    for (auto& disk : m.disks)
      for (auto& p : disk.table) apply(p);
  }
  // Changes one byte in the same set of partitions, in memory and on the disks, and leaves the
  // second-level fields alone. A test can so lay another reference over an existing second level
  // and see which one wins.
  void setByte(uint32_t container, size_t offset, uint8_t value) {
    auto apply = [&](sim::SimPartition& p) {
      if (korGetU16(p.data(), kParFirstNumber) == container && korGetU32(p.data(), kParOwnerSerial) != 0)
        p[offset] = value;
    };
    auto& m = model();
    for (size_t i = 1; i < m.memory.size(); ++i) apply(m.memory[i]);
    for (auto& disk : m.disks)
      for (auto& p : disk.table) apply(p);
  }

  static KOR_STORAGE_DEVICE disk(uint8_t bus, uint8_t target) {
    KOR_STORAGE_DEVICE d = {};
    d.bus = bus;
    d.target = target;
    return d;
  }

  // The numbers found, in order, or the status when the call failed.
  std::vector<uint32_t> find(const std::vector<KOR_STORAGE_DEVICE>& disks, unsigned room = 16,
                             KOR_STATUS* status = nullptr) {
    // One record more than the room is allocated and preset to 0xEEEE, so a write past the end
    // shows in out[room]. It also keeps the pointer non-null for a room of 0, where the call must
    // complain about the size and not about a missing argument.
    std::vector<tag_KOR_CONTAINER> out(room + 1, tag_KOR_CONTAINER{0xEEEE, 0xEEEE, 0xEEEE});
    unsigned count = room;
    // An empty disk vector may hand over a null pointer with a count of 0. That must succeed and
    // find nothing, while a null pointer with a count of 1 is refused with 7.
    const KOR_STATUS s = KorFindContainersToDeleteByDisk(handle, disks.data(), static_cast<unsigned>(disks.size()),
                                                         out.data(), &count);
    if (status != nullptr) *status = s;
    found = out;
    foundCount = count;
    std::vector<uint32_t> numbers;
    // After a call with too little room, count holds the number needed and can exceed what was
    // written. With room 2 and count 3 the loop stops at 2.
    for (unsigned k = 0; k < count && k < room; ++k) numbers.push_back(out[k].containerNumber);
    EXPECT_EQ(out[room].containerNumber, 0xEEEEu) << "nothing is written beyond the room given";
    return numbers;
  }

  // verify keeps company with tasks through its constructor, so tasks must be declared first:
  // members are built in declaration order.
  sim::SimTasks tasks{host};
  sim::SimVerify verify{host, tasks};
  KOR_HANDLE handle = 0;
  KORAPI_CONTEXT* ctx = nullptr;
  std::vector<tag_KOR_CONTAINER> found;
  unsigned foundCount = 0;
};

// ---- Snapshot buffers --------------------------------------------------------------------------

TEST_F(ContainerSnapTest, UnusedSnapshotSpaceIsReportedAndFreed) {
  // Starting from -1 shows that the call itself wrote the 0, which a variable preset to 0 could
  // not.
  int has = -1;
  ASSERT_EQ(KorHasUnconfigSnapshotBuffers(handle, &has), KOR_STATUS_SUCCESS);
  EXPECT_EQ(has, 0);
  // The plain form hands back the amount, here 3, while the Ex form folds any amount into 1.
  verify.adapter(0).unusedSnapshotSpace = 3;
  ASSERT_EQ(KorHasUnconfigSnapshotBuffers(handle, &has), KOR_STATUS_SUCCESS);
  EXPECT_EQ(has, 3);
  has = -1;
  ASSERT_EQ(KorHasUnconfigSnapshotBuffersEx(handle, &has), KOR_STATUS_SUCCESS);
  EXPECT_EQ(has, 1) << "with one adapter in the table the Ex form answers as the plain one, as a flag";

  ASSERT_EQ(KorFreeUnconfigSnapshotBuffers(handle), KOR_STATUS_SUCCESS);
  EXPECT_EQ(verify.adapter(0).snapshotClears, 1u);
  EXPECT_EQ(model().countOf(177), 1u);
  ASSERT_EQ(KorHasUnconfigSnapshotBuffers(handle, &has), KOR_STATUS_SUCCESS);
  EXPECT_EQ(has, 0);
  EXPECT_EQ(KorHasUnconfigSnapshotBuffers(handle, nullptr), 7);
  EXPECT_EQ(KorHasUnconfigSnapshotBuffersEx(handle, nullptr), 7);
}

TEST_F(ContainerSnapTest, ExFormsAskEveryAdapterOfTheTable) {
  const KOR_HANDLE other = pairWithAdapter1();
  ASSERT_NE(other, 0u);
  // Only the second adapter holds space, so an answer of 1 can come only from walking on past
  // adapter 0.
  verify.adapter(1).unusedSnapshotSpace = 8;
  int has = -1;
  ASSERT_EQ(KorHasUnconfigSnapshotBuffersEx(handle, &has), KOR_STATUS_SUCCESS);
  EXPECT_EQ(has, 1) << "the second adapter holds unused space";
  ASSERT_EQ(KorHasUnconfigSnapshotBuffers(handle, &has), KOR_STATUS_SUCCESS);
  EXPECT_EQ(has, 0) << "the plain form asks its own adapter only";

  ASSERT_EQ(KorFreeUnconfigSnapshotBuffersEx(handle, 0), KOR_STATUS_SUCCESS);
  EXPECT_EQ(verify.adapter(0).snapshotClears, 1u);
  EXPECT_EQ(verify.adapter(1).snapshotClears, 1u);
  EXPECT_EQ(verify.adapter(1).unusedSnapshotSpace, 0u);

  // The first failure is the result: adapter 1 fails, adapter 0 was asked first.
  host.adapter(1)->containers.refuse(176);
  // Command 176 asks for unused space and 177 frees it. Both are refused on adapter 1 alone, so
  // adapter 0 still does its part first and its clear is not taken back: its counter goes from 1
  // to 2.
  host.adapter(1)->containers.refuse(177);
  EXPECT_EQ(KorHasUnconfigSnapshotBuffersEx(handle, &has), KOR_STS_CT_REFUSED);
  EXPECT_EQ(KorFreeUnconfigSnapshotBuffersEx(handle, 0), KOR_STS_CT_REFUSED);
  EXPECT_EQ(verify.adapter(0).snapshotClears, 2u);
  // Now the walk has to end at its first entry. Adapter 1 has counted 177 twice by this point,
  // once when it cleared and once when it refused, so a third count would show that the walk went
  // on.
  host.adapter(0)->containers.refuse(177);
  EXPECT_EQ(KorFreeUnconfigSnapshotBuffersEx(handle, 0), KOR_STS_CT_REFUSED);
  EXPECT_EQ(host.adapter(1)->containers.countOf(177), 2u) << "after the first failure no other adapter is asked";
}

// ---- Containers to delete with given disks ---------------------------------------------------------

TEST_F(ContainerSnapTest, ContainersOnTheDisksAreFoundAsTheHighestContainerOnce) {
  disksAndContainers();
  const size_t partitions = model().memory.size();
  struct Case {
    const char* what;
    std::vector<KOR_STORAGE_DEVICE> disks;
    std::vector<uint32_t> expected;
  };
  // Results come in the order they are first met. Disk 1 gives container 1 and half of stripe 2,
  // which moves up to 5, hence {1, 5}. Adding disk 2 meets the stripe again, which is already
  // listed as 5, and then container 4, which has nothing above it.
  const Case cases[] = {
      {"disk 1", {disk(0, 1)}, {1, 5}},
      {"disks 1 and 2: the stripe's two partitions give one container", {disk(0, 1), disk(0, 2)}, {1, 5, 4}},
      {"disk 3: the volume under container 5", {disk(0, 3)}, {5}},
      {"a disk with no container", {disk(0, 9)}, {}},
      {"an address outside the fields names no disk", {disk(200, 1)}, {}},
      {"no disks", {}, {}},
  };
  for (const Case& c : cases) {
    KOR_STATUS status = KOR_STS_NOT_FOUND;
    EXPECT_EQ(find(c.disks, 16, &status), c.expected) << c.what;
    EXPECT_EQ(status, KOR_STATUS_SUCCESS) << c.what;
  }
  // The last case of the loop searched no disks and left found empty, so the search is repeated to
  // have records to look at.
  find({disk(0, 1), disk(0, 2)});
  ASSERT_EQ(foundCount, 3u);
  EXPECT_EQ(found[0].uniqueId, 0xC0DE0001u);
  EXPECT_EQ(found[1].uniqueId, 0xC0DE0005u);
  EXPECT_EQ(found[1].adapterIdentifier, model().serial);
  EXPECT_EQ(model().memory.size(), partitions) << "the search deletes nothing";
  EXPECT_EQ(model().countOf(17), 0u);
}

TEST_F(ContainerSnapTest, HigherReferencesWinOverTheSecondLevel) {
  disksAndContainers();
  // Containers 7 and 9 get a unique id but no partitions, so they can appear in a result only
  // through a reference from below.
  model().uids[7] = 0xC0DE0007u;
  model().uids[9] = 0xC0DE0009u;
  // A third reference counts only while the bytes at 90, 91 and 106 name no container.
  setByte(2, kParThirdRef, 7);
  EXPECT_EQ(find({disk(0, 1)}), (std::vector<uint32_t>{1, 5}));
  // 0xFF names no container, so the third reference now decides and stripe 2 moves up to 7 instead
  // of its second level 5. The plain volume 4 had nowhere to go before and now moves to 9.
  for (size_t offset : {kParByte90, kParByte91, kParByte106}) setByte(2, offset, 0xFF);
  setByte(4, kParPairA, 9);  // container 4 lies under 9 by the byte pair
  EXPECT_EQ(find({disk(0, 1), disk(0, 2)}), (std::vector<uint32_t>{1, 7, 9}));
  EXPECT_EQ(found[1].uniqueId, 0xC0DE0007u);
  // The partitions of container 3 were not touched, so its second level still leads to 5.
  EXPECT_EQ(find({disk(0, 3)}), (std::vector<uint32_t>{5}));
  // References beyond the adapter's container count name nothing: no move up.
  setByte(4, kParPairA, 200);
  setByte(2, kParThirdRef, 90);
  // With 90 and 200 out of range, stripe 2 falls back to its second level 5 and volume 4, which
  // has none, stays 4.
  EXPECT_EQ(find({disk(0, 1), disk(0, 2)}), (std::vector<uint32_t>{1, 5, 4}));
}

TEST_F(ContainerSnapTest, CandidateRecordsCountPartitionsAndMembersElsewhere) {
  disksAndContainers();
  // The inner search is called without the public entry point here, so the cache is brought up to
  // date by hand.
  CT_UpdateCache(ctx);
  std::array<FIND_CT_TO_DELETE_STRUCT, 8> list{};
  unsigned n = 0;
  const KOR_STORAGE_DEVICE d1 = disk(0, 1);
  CT_FindContainersToDeleteByDisk(ctx, &d1, 1, list.data(), 8, &n);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(list[0].containerNumber, 1u);
  EXPECT_EQ(list[0].onOtherDisks, 0u);
  EXPECT_EQ(list[0].partitionsFound, 1u);
  EXPECT_EQ(list[0].configured, 1u);
  EXPECT_EQ(list[1].containerNumber, 5u) << "moved up from the stripe";
  EXPECT_EQ(list[1].onOtherDisks, 1u) << "the stripe has a member on disk 2";
  // The record carries 5 as its number but keeps the type of the partition it started from: 3 is
  // the type stripe 2 was added with.
  EXPECT_EQ(list[1].firmwareType, 3u);
  EXPECT_EQ(list[1].second.containerNumber, 5u);
  EXPECT_EQ(list[1].second.valid, 1u);
  EXPECT_EQ(list[1].third.valid, 0u);

  const KOR_STORAGE_DEVICE both[] = {disk(0, 1), disk(0, 2)};
  CT_FindContainersToDeleteByDisk(ctx, both, 2, list.data(), 8, &n);
  ASSERT_EQ(n, 3u);
  // With disk 2 in the list as well, the stripe's other partition is no longer elsewhere. It adds
  // to partitionsFound, and onOtherDisks drops from 1 to 0.
  EXPECT_EQ(list[1].partitionsFound, 2u);
  EXPECT_EQ(list[1].onOtherDisks, 0u);
}

TEST_F(ContainerSnapTest, ThePartnersContainerOfTheSameNumberIsACandidateOfItsOwn) {
  disksAndContainers();
  // Disk 3 also holds a volume of the cluster partner (serial 0x51B8) that it numbers 1.
  auto& m = model();
  // The volume is added under the free number 6 and its partitions are then rewritten to number 1
  // and the partner's serial. Going through 6 lets apply pick out exactly these partitions and
  // leave this adapter's own container 1 alone.
  m.addContainer(6, 1, {{2, 8000, 1000}});
  auto apply = [&](sim::SimPartition& p) {
    if (korGetU16(p.data(), kParFirstNumber) != 6 || korGetU32(p.data(), kParOwnerSerial) == 0) return;
    p[kParFirstNumber] = 1;
    p[kParFirstNumber + 1] = 0;
    korPutU32(p.data(), kParOwnerSerial, 0x51B8);
  };
  for (size_t i = 1; i < m.memory.size(); ++i) apply(m.memory[i]);
  for (auto& d : m.disks)
    for (auto& p : d.table) apply(p);

  // Disk 1 gives 1 and 5. On disk 3 container 3 leads to 5, already listed, and the partner's
  // volume adds a second 1, because a candidate is told apart by owner and number together.
  EXPECT_EQ(find({disk(0, 1), disk(0, 3)}), (std::vector<uint32_t>{1, 5, 1}));
  ASSERT_EQ(foundCount, 3u);
  EXPECT_EQ(found[0].adapterIdentifier, m.serial);
  EXPECT_EQ(found[2].adapterIdentifier, 0x51B8u) << "named with its owner, not merged into this adapter's 1";

  CT_InvalidateCache(ctx);
  std::array<FIND_CT_TO_DELETE_STRUCT, 8> list{};
  unsigned n = 0;
  const KOR_STORAGE_DEVICE both[] = {disk(0, 1), disk(0, 3)};
  CT_FindContainersToDeleteByDisk(ctx, both, 2, list.data(), 8, &n);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(list[0].partitionsFound, 1u) << "this adapter's 1 counts only its own partition";
  EXPECT_EQ(list[2].ownerSerial, 0x51B8u);
  EXPECT_EQ(list[2].partitionsFound, 1u);
}

TEST_F(ContainerSnapTest, FindingRefusesMissingArgumentsAndTooLittleRoom) {
  disksAndContainers();
  KOR_STATUS status = KOR_STATUS_SUCCESS;
  // Three containers match but two fit. The first two are still written, and the count tells the
  // caller how much room to bring.
  EXPECT_EQ(find({disk(0, 1), disk(0, 2)}, 2, &status), (std::vector<uint32_t>{1, 5}));
  EXPECT_EQ(status, KOR_STS_BUFFER_TOO_SMALL);
  EXPECT_EQ(foundCount, 3u) << "the count there are";
  find({disk(0, 1)}, 0, &status);
  EXPECT_EQ(status, KOR_STS_BUFFER_TOO_SMALL);

  tag_KOR_CONTAINER out[4];
  unsigned count = 4;
  const KOR_STORAGE_DEVICE d = disk(0, 1);
  EXPECT_EQ(KorFindContainersToDeleteByDisk(handle, nullptr, 1, out, &count), 7);
  EXPECT_EQ(KorFindContainersToDeleteByDisk(handle, &d, 1, nullptr, &count), 7);
  EXPECT_EQ(KorFindContainersToDeleteByDisk(handle, &d, 1, out, nullptr), 7);
  const KOR_HANDLE readOnly = openLocal(0, KOR_ACC_READ_ONLY);
  // The search changes nothing, yet it demands write access and answers 122 on a read-only
  // connection.
  EXPECT_EQ(KorFindContainersToDeleteByDisk(readOnly, &d, 1, out, &count), 122);
  // The fault applies to the container commands the search depends on. The test asks only for some
  // failure, not a particular status, and then lifts the fault.
  host.failFib(KOR_FIB_CONTAINER_COMMAND, EIO);
  EXPECT_NE(KorFindContainersToDeleteByDisk(handle, &d, 1, out, &count), KOR_STATUS_SUCCESS);
  host.clearFaults();
}

// ---- Partitions per disk ----------------------------------------------------------------------

TEST_F(ContainerSnapTest, PartitionsPerDiskAgainstTheModel) {
  disksAndContainers();
  int max = -1;
  ASSERT_EQ(KorFindMaxNumberOfPartitionsPerDisk(handle, &max), KOR_STATUS_SUCCESS);
  EXPECT_EQ(max, static_cast<int>(model().memory.size() / 3));
  EXPECT_EQ(KorFindMaxNumberOfPartitionsPerDisk(handle, nullptr), 7);

  struct Case {
    KOR_SCSI_DEVICE device;
    int expected;
  };
  // Each initialiser begins with bus, target and LUN. Partitions are counted and not the
  // containers above them, so container 5 adds nothing to target 3, whose one partition belongs to
  // container 3.
  const Case cases[] = {
      {{0, 1, 0, 0, 0}, 2},  // containers 1 and 2
      {{0, 2, 0, 0, 0}, 2},  // 2 and 4
      {{0, 3, 0, 0, 0}, 1},
      {{0, 9, 0, 0, 0}, 0},  // a disk with no partitions of this adapter
      {{0, 1, 9, 0, 0}, 0},  // a LUN outside its field names no disk
  };
  for (const Case& c : cases) {
    int count = -1;
    ASSERT_EQ(KorFindNumberOfCtrPartitionsonDisk(handle, &c.device, &count), KOR_STATUS_SUCCESS);
    EXPECT_EQ(count, c.expected) << "target " << int(c.device.target) << " lun " << int(c.device.lun);
  }
  int count = 0;
  EXPECT_EQ(KorFindNumberOfCtrPartitionsonDisk(handle, nullptr, &count), 7);
  EXPECT_EQ(KorFindNumberOfCtrPartitionsonDisk(handle, &cases[0].device, nullptr), 7);
  EXPECT_EQ(KorFindNumberOfCtrPartitionsonDisk(0xDEAD, &cases[0].device, &count), 9);
}

// ---- Soft errors --------------------------------------------------------------------------------

struct DiskSeen {
  uint32_t bus, target, lun, recovered, reported;
  int context;
};
// The callback is a plain function whose only caller-supplied value is an int, so what it sees is
// collected in a variable outside the fixture. It outlives a test and must be cleared before use.
std::vector<DiskSeen> seenDisks;
void recordDisk(uint32_t bus, uint32_t target, uint32_t lun, uint32_t recovered, uint32_t reported, int context) {
  seenDisks.push_back({bus, target, lun, recovered, reported, context});
}

TEST_F(ContainerSnapTest, SoftErrorStateIsSetAndShown) {
  auto& m = verify.adapter(0);
  // The model starts at state 0, so 2 goes first: the closing 0 then has to be written to be seen.
  for (int state : {2, 1, 0}) {
    ASSERT_EQ(KorSetSoftErrorState(handle, state), KOR_STATUS_SUCCESS);
    EXPECT_EQ(m.softErrorState, static_cast<uint32_t>(state));
    int shown = -1;
    ASSERT_EQ(KorShowSoftError(handle, &shown), KOR_STATUS_SUCCESS);
    EXPECT_EQ(shown, state);
  }
  // The request as the adapter got it: 240 zeroed bytes, sub-command 6 and the state.
  ASSERT_EQ(KorSetSoftErrorState(handle, 2), KOR_STATUS_SUCCESS);
  const std::array<uint8_t, 240>& last = m.softErrorRequests.back();
  EXPECT_EQ(korGetU32(last.data(), 0), 6u);
  EXPECT_EQ(korGetU32(last.data(), 4), 2u);
  EXPECT_TRUE(std::all_of(last.begin() + 8, last.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(ContainerSnapTest, SoftErrorDisksAreHandedToTheCallback) {
  auto& m = verify.adapter(0);
  // After the adapter number come bus, target, LUN and the two error counts. The two disks differ
  // in each of these, so swapped fields would show.
  verify.addSoftErrorDisk(0, 0, 1, 0, 12, 3);
  verify.addSoftErrorDisk(0, 1, 4, 2, 0, 0);
  seenDisks.clear();
  ASSERT_EQ(KorShowSoftErrorDisks(handle, recordDisk, 77), KOR_STATUS_SUCCESS);
  ASSERT_EQ(seenDisks.size(), 2u);
  EXPECT_EQ(seenDisks[0].target, 1u);
  EXPECT_EQ(seenDisks[0].recovered, 12u);
  EXPECT_EQ(seenDisks[0].reported, 3u);
  EXPECT_EQ(seenDisks[1].bus, 1u);
  EXPECT_EQ(seenDisks[1].target, 4u);
  EXPECT_EQ(seenDisks[1].lun, 2u);
  EXPECT_EQ(seenDisks[1].context, 77);
  EXPECT_EQ(m.softErrorRequests.size(), 3u) << "the listing, then one request per disk";
  // Request 0 is the listing and requests 1 and 2 ask for one disk each, so index 2 belongs to the
  // second disk.
  EXPECT_EQ(korGetU32(m.softErrorRequests[2].data(), 0), 7u);
  EXPECT_EQ(korGetU32(m.softErrorRequests[2].data(), 4), 1u);

  // A listing that announces more disks than there are addresses is refused, no disk asked.
  m.softErrorDiskCount = 0xFFFFFFF0u;
  seenDisks.clear();
  m.softErrorRequests.clear();
  EXPECT_EQ(KorShowSoftErrorDisks(handle, recordDisk, 0), 304);
  EXPECT_TRUE(seenDisks.empty());
  EXPECT_EQ(m.softErrorRequests.size(), 1u);
  // A disk the listing named but the adapter does not answer for.
  m.softErrorDiskCount = 3;
  // Two disks exist but three are announced. Both real ones reach the callback before the third
  // fails, so a caller can receive disks and still get an error.
  EXPECT_EQ(KorShowSoftErrorDisks(handle, recordDisk, 0), 6);
  EXPECT_EQ(seenDisks.size(), 2u);
  EXPECT_EQ(KorShowSoftErrorDisks(handle, nullptr, 0), 7);
}

TEST_F(ContainerSnapTest, SoftErrorRefusals) {
  auto& m = verify.adapter(0);
  int state = 0;
  // Without the feature nothing is sent, and 599 comes before the state check.
  korPutU32(ctx->generalInfo.bytes, kGeneralInfoFeatureWord, 0x3);
  EXPECT_EQ(KorSetSoftErrorState(handle, 1), 599);
  EXPECT_EQ(KorSetSoftErrorState(handle, 3), 599);
  EXPECT_EQ(KorShowSoftError(handle, &state), 599);
  EXPECT_EQ(KorShowSoftErrorDisks(handle, recordDisk, 0), 599);
  EXPECT_TRUE(m.softErrorRequests.empty());
  // The soft-error bit alone is enough, since the state check is reached again and 92 takes the
  // place of 599.
  korPutU32(ctx->generalInfo.bytes, kGeneralInfoFeatureWord, kFeatureSoftError);

  EXPECT_EQ(KorSetSoftErrorState(handle, 3), 92);
  EXPECT_EQ(KorSetSoftErrorState(handle, -1), 92);
  EXPECT_TRUE(m.softErrorRequests.empty());

  // A reply of 2 has a status of its own, 6. The other non-zero replies tried, 1 and 9, both end
  // as 304.
  const struct {
    uint32_t reply;
    int expected;
  } replies[] = {{2, 6}, {1, 304}, {9, 304}};
  for (const auto& r : replies) {
    m.softErrorReply = r.reply;
    EXPECT_EQ(KorSetSoftErrorState(handle, 1), r.expected) << "reply " << r.reply;
    EXPECT_EQ(KorShowSoftError(handle, &state), r.expected) << "reply " << r.reply;
    EXPECT_EQ(KorShowSoftErrorDisks(handle, recordDisk, 0), r.expected) << "reply " << r.reply;
  }
  EXPECT_EQ(m.softErrorState, 0u) << "a refused set changes nothing";
  m.softErrorReply = 0;
  // The transport fails: the set and show return its status, the disk listing 304.
  m.softErrors = false;
  EXPECT_EQ(KorSetSoftErrorState(handle, 1), 72);
  EXPECT_EQ(KorShowSoftError(handle, &state), 72);
  EXPECT_EQ(KorShowSoftErrorDisks(handle, recordDisk, 0), 304);

  const KOR_HANDLE readOnly = openLocal(0, KOR_ACC_READ_ONLY);
  // The model still fails the transport, which would give 72. Getting 122, and 129 while paused,
  // shows that both checks come before anything is sent.
  EXPECT_EQ(KorSetSoftErrorState(readOnly, 1), 122);
  ctx->paused = 1;
  EXPECT_EQ(KorShowSoftError(handle, &state), 129);
  ctx->paused = 0;
}

// ---- The snapshot entry point ----------------------------------------------------------------

TEST_F(ContainerSnapTest, SnapshotOperationsAreNotSupportedHere) {
  disksAndContainers();
  const tag_KOR_CONTAINER c = {2, 0xC0DE0002u, model().serial};
  const size_t partitions = model().memory.size();
  // Building the disks and containers is over, so the counts start from zero and a container
  // command seen later could come only from KorSnapshot.
  host.resetCounts();
  for (uint32_t function : {0u, 2u, 4u, 5u})
    EXPECT_EQ(KorSnapshot(handle, &c, function, nullptr), 31) << "function " << function;
  // A missing container and a read-only connection are told before the lack of support, with 7 and
  // 122 instead of 31.
  EXPECT_EQ(KorSnapshot(handle, nullptr, 2, nullptr), 7);
  EXPECT_EQ(host.fibCount(KOR_FIB_CONTAINER_COMMAND), 0u);
  EXPECT_EQ(model().memory.size(), partitions);
  const KOR_HANDLE readOnly = openLocal(0, KOR_ACC_READ_ONLY);
  EXPECT_EQ(KorSnapshot(readOnly, &c, 2, nullptr), 122);
}

TEST_F(ContainerSnapTest, SnapshotEntryPointAsksTheOsLayerForItsKind) {
  // The temporary stream creates an empty trace file and closes it at the end of the statement,
  // before the library writes to it.
  std::ofstream(root.file("/tmp/dbg.api")).flush();
  KorUxDbgFileSetLevel(5);
  KorUxDbgFileSetAll();
  const tag_KOR_CONTAINER c = {2, 0, model().serial};
  EXPECT_EQ(KorSnapshot(handle, &c, 2, nullptr), 31);
  std::ifstream in(root.file("/tmp/dbg.api"));
  std::stringstream text;
  text << in.rdbuf();
  // The trace shows the OS layer entered, then the status thrown by name and as 31, the number
  // KorSnapshot returned. This proves that the answer came from that layer and not from an earlier
  // check.
  for (const char* line : {"DRIVE -> faux_snapshot", "DRIVE -- faux_snapshot: throw KOR_STS_NOT_SUPPORTED",
                           "DRIVE -- faux_snapshot: throw=31"})
    EXPECT_NE(text.str().find(line), std::string::npos) << line;
  EXPECT_EQ(host.fibCount(KOR_FIB_CONTAINER_COMMAND), 0u) << "nothing reaches the controller";
}

}  // namespace
