/*
 * Exercises three container calls (committing the drive configuration, reading a container's
 * usage, computing a partition size) against a simulated adapter. The fixture lays a volume, a
 * mirror and a RAID 5 over shared disks; the tests call through the inherited handle and check the
 * status, the output word and what the simulator counted. They steer outcomes through the
 * connection's access and paused fields and through injected faults, so the order of those
 * settings within a test matters.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_ctops.h"
#include "apps/korapi/fa_pck.h"
#include "sim/SimContainers.h"
#include "sim/SimCtOps.h"
#include "container_model_fixture.h"
#include "sim_fixture.h"

namespace {

class ContainerCommitUsageTest : public ContainerModelTest {
 protected:
  void SetUp() override {
    SimHostTest::SetUp();
    // 0x51A7 has to agree with the adapter identifier in ref(). The wrapper is needed because a
    // fatal failure inside openModel returns only from openModel; without it SetUp would go on
    // with no model.
    ASSERT_NO_FATAL_FAILURE(openModel(0x51A7, false));
    auto& m = model();
    m.addDisk(0x0000, 100000);
    m.addDisk(0x0010, 100000);
    m.addDisk(0x0020, 100000);
    m.addDisk(0x0030, 100000);
    m.addContainer(1, 1, {{0, 128, 1000}});                                   // a volume
    // Extents sharing a disk must not overlap: the volume covers 128 to 1127 of the first disk, so
    // the mirror's half there starts at 2128.
    m.addContainer(2, 2, {{0, 2128, 1000}, {1, 128, 1000}});                  // a mirror
    m.addContainer(3, 4, {{1, 2128, 1000}, {2, 128, 1000}, {3, 128, 1000}});  // RAID 5
    startOps();
  }
  // Builds a reference without looking anything up, so ref(9) can stand for a container that has
  // no members. ref(2) gives {2, 0xC0DE0002, 0x51A7}.
  tag_KOR_CONTAINER ref(uint32_t c) const { return {c, 0xC0DE0000u + c, 0x51A7}; }
};

// ---- Commit ---------------------------------------------------------------------------------

TEST_F(ContainerCommitUsageTest, CommitSendsCommand152UnderEveryWritableAccess) {
  for (uint32_t access : {1u, 3u, 6u}) {
    SCOPED_TRACE(access);
    ctx->access = access;
    // The counter runs on across the loop, so each pass compares with its own starting value.
    const uint32_t before = ops->commits();
    EXPECT_EQ(KorCommitDriveConfiguration(handle), KOR_STATUS_SUCCESS);
    EXPECT_EQ(ops->commits(), before + 1);
    const _FIB sent = host.receivedFibs().back();
    EXPECT_EQ(korGetU32(sent.data, 4), 152u);
    EXPECT_EQ(korGetU32(sent.data, 8), 0u);
    EXPECT_EQ(korGetU32(sent.data, 12), 0u);
    EXPECT_EQ(korGetU32(sent.data, 16), 0u);
  }
  // Nothing on the host side changes: the cache is not touched.
  EXPECT_EQ(model().countOf(2), 0u);
}

TEST_F(ContainerCommitUsageTest, CommitRefusalsSendNothing) {
  for (uint32_t access : {0u, 2u, 4u, 5u, 7u, 8u}) {
    ctx->access = access;
    EXPECT_EQ(KorCommitDriveConfiguration(handle), KOR_STS_NOT_OPENED_READ_WRITE) << access;
  }
  // The loop above ends with access 8, which is refused by itself; write access has to return
  // before the pause can be the reason for the refusal.
  ctx->access = 1;
  ctx->paused = 1;
  EXPECT_EQ(KorCommitDriveConfiguration(handle), KOR_STS_ADAPTER_PAUSED);
  ctx->paused = 0;
  EXPECT_EQ(KorCommitDriveConfiguration(0x7777), KOR_STS_INVALID_HANDLE);
  EXPECT_EQ(containerFibs(), 0u);
  EXPECT_EQ(ops->commits(), 0u);
}

TEST_F(ContainerCommitUsageTest, CommitFirmwareAnswers) {
  ops->failWith(152, 219);
  EXPECT_EQ(KorCommitDriveConfiguration(handle), KOR_STS_CT_REFUSED);
  ops->clearFailures();
  model().refuse(152);
  EXPECT_EQ(KorCommitDriveConfiguration(handle), KOR_STS_CT_REFUSED);
  model().accept(152);
  // Arms one failure with none skipped. The commit below reports it, so the call does not retry: a
  // second attempt would have succeeded.
  host.failFib(KOR_FIB_CONTAINER_COMMAND, EIO, 0, 1);
  EXPECT_EQ(KorCommitDriveConfiguration(handle), KOR_STS_UX_IOCTL_FAILED);
  EXPECT_EQ(KorCommitDriveConfiguration(handle), KOR_STATUS_SUCCESS);
  // Only the accepted commit is counted, not the three that failed before it.
  EXPECT_EQ(ops->commits(), 1u);
}

// ---- Usage ----------------------------------------------------------------------------------

TEST_F(ContainerCommitUsageTest, UsageComesFromTheContainerRecord) {
  model().ctrInfo[2].usage = KOR_CU_NTFS;
  model().ctrInfo[3].usage = KOR_CU_UX_OPEN;
  // Starts at a value no container here has, so that the 0 read for container 1 is seen to be
  // written.
  uint32_t usage = 99;
  EXPECT_EQ(KorGetContainerUsage(handle, ref(1), &usage), KOR_STATUS_SUCCESS);
  EXPECT_EQ(usage, 0u);
  EXPECT_EQ(KorGetContainerUsage(handle, ref(2), &usage), KOR_STATUS_SUCCESS);
  // The literals 7 and 13 also pin the numeric values of KOR_CU_NTFS and KOR_CU_UX_OPEN, which
  // callers receive as plain words.
  EXPECT_EQ(usage, 7u);
  EXPECT_EQ(KorGetContainerUsage(handle, ref(3), &usage), KOR_STATUS_SUCCESS);
  EXPECT_EQ(usage, 13u);
  // Read-only: it runs on a connection opened for reading.
  ctx->access = 0;
  EXPECT_EQ(KorGetContainerUsage(handle, ref(2), &usage), KOR_STATUS_SUCCESS);
}

TEST_F(ContainerCommitUsageTest, UsageFailuresLeaveTheWordAlone) {
  uint32_t usage = 0xABCD;
  EXPECT_EQ(KorGetContainerUsage(handle, ref(2), nullptr), KOR_STS_MISSING_ARGUMENT);
  host.failFib(KOR_FIB_CONTAINER_COMMAND, EIO, 0, 1);
  EXPECT_EQ(KorGetContainerUsage(handle, ref(2), &usage), KOR_STS_UX_IOCTL_FAILED);
  EXPECT_EQ(usage, 0xABCDu);
  // Unlike access 0, which may read, this value is refused even for a read-only call.
  ctx->access = KOR_ACC_UNKNOWN;
  EXPECT_EQ(KorGetContainerUsage(handle, ref(2), &usage), KOR_STS_ACCESS_NOT_READABLE);
  ctx->access = 1;
  ctx->paused = 1;
  EXPECT_EQ(KorGetContainerUsage(handle, ref(2), &usage), KOR_STS_ADAPTER_PAUSED);
  ctx->paused = 0;
  EXPECT_EQ(usage, 0xABCDu);
}

// ---- Partition sizes --------------------------------------------------------------------------

struct SizeCase {
  const char* name;
  uint32_t container;  // whose members are counted (9: none)
  uint32_t type;
  // With 0, a nonzero device count replaces the container's members, and a count of zero falls
  // back to them; with 1, both are added together.
  int add;
  uint32_t devices;
  unsigned long long size;
  int status;
  // Compared only when status is 1.
  unsigned long long expected;
};

// The size is divided by the data members d, rounding up, then raised to the next multiple of
// 65536, even from an exact one. RAID 5 has d = n - 1, mirrors and RAID 10 n / 2, stripes n; d = 0
// gives 497. RAID 5 on three devices: 1000000 / 2 = 500000, raised to 524288. The wide count
// matters too: 3 + 0xFFFFFFFF kept in 32 bits would be 2, giving a huge result instead of 131072.
TEST_F(ContainerCommitUsageTest, PartitionSizes) {
  const SizeCase cases[] = {
      {"raid5 three devices", 9, 4, 0, 3, 1000000ull, 1, 524288ull},
      {"mirror one device", 9, 1, 0, 1, 1000000ull, 497, 0},
      {"stripe three devices", 9, 2, 0, 3, 3ull * 65536, 1, 131072ull},
      {"exact multiple still gains", 9, 2, 0, 1, 131072ull, 1, 196608ull},
      {"size zero", 9, 2, 0, 1, 0ull, 1, 65536ull},
      {"remainder rounds up", 9, 2, 0, 2, 131073ull, 1, 131072ull},
      {"no members, no devices", 9, 2, 0, 0, 65536ull, 497, 0},
      {"raid5 two devices", 9, 4, 0, 2, 65536ull, 1, 131072ull},
      {"raid5 one device", 9, 4, 0, 1, 65536ull, 497, 0},
      {"raid10 two devices", 9, 13, 0, 2, 65536ull, 1, 131072ull},
      {"raid10 three devices: d = 1", 9, 13, 0, 3, 65536ull, 1, 131072ull},
      {"existing raid5 members", 3, 4, 0, 0, 2ull * 65536, 1, 131072ull},
      {"add keeps the members, 0 devices", 3, 4, 1, 0, 2ull * 65536, 1, 131072ull},
      {"add two to three", 3, 4, 1, 2, 4ull * 65536, 1, 131072ull},
      {"devices replace the members", 3, 2, 0, 1, 65536ull, 1, 131072ull},
      {"existing mirror halves", 2, 1, 0, 0, 65536ull, 1, 131072ull},
      {"existing volume", 1, 1, 0, 0, 65536ull, 497, 0},
      {"add wraps no 32-bit count", 3, 2, 1, 0xFFFFFFFFu, 0xFFFFFFFFull * 65536, 1, 131072ull},
      {"largest size that rounds", 9, 2, 0, 1, ~0ull - 65535 - 65536, 1, ~0ull - 65535},
      {"rounding would wrap", 9, 2, 0, 1, ~0ull - 65535, 6, 0},
      {"rounding would wrap, all ones", 9, 2, 0, 1, ~0ull, 6, 0},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A refused row must leave this marker untouched.
    unsigned long long size = 0x5A5A;
    EXPECT_EQ(KorGetPartitionSize(handle, &size, ref(c.container), c.type, c.add, c.devices, c.size), c.status);
    EXPECT_EQ(size, c.status == 1 ? c.expected : 0x5A5Aull);
  }
}

TEST_F(ContainerCommitUsageTest, PartitionSizeCountsAFreshListOfThisAdapter) {
  unsigned long long size = 0;
  // A first answer builds the cache; a container made afterwards is counted all the same.
  ASSERT_EQ(KorGetPartitionSize(handle, &size, ref(5), 2, 0, 0, 65536), 497);
  // Starts at 4128, past the extents SetUp placed on these disks. The test does not invalidate the
  // cache, so the next call has to reread the list by itself to find four members: 4 * 65536 / 4 =
  // 65536, raised to 131072.
  model().addContainer(5, 3, {{0, 4128, 1000}, {1, 4128, 1000}, {2, 4128, 1000}, {3, 4128, 1000}});
  ASSERT_EQ(KorGetPartitionSize(handle, &size, ref(5), 2, 0, 0, 4ull * 65536), 1);
  EXPECT_EQ(size, 131072ull);
  // Another adapter's reference to the same number counts none of these partitions.
  tag_KOR_CONTAINER foreign = ref(5);
  // Number and unique id stay the same, so the adapter identifier alone makes the count zero.
  foreign.adapterIdentifier = 0x9999;
  EXPECT_EQ(KorGetPartitionSize(handle, &size, foreign, 2, 0, 0, 65536), 497);
  // Second-level members count in place of the first level.
  for (size_t i = 1; i < model().memory.size(); ++i) {
    // A reference, so the edits below change the simulated partition table itself.
    sim::SimPartition& p = model().memory[i];
    if (korGetU16(p.data(), kParFirstNumber) != 3) continue;
    korPutU32(p.data(), kParSecondType, 2);
    p[kParSecondNumber] = 7;
  }
  model().memory[1][kParSecondNumber] = 7;
  korPutU32(model().memory[1].data(), kParSecondType, 2);
  ASSERT_EQ(KorGetPartitionSize(handle, &size, ref(7), 2, 0, 0, 4ull * 65536), 1);
  EXPECT_EQ(size, 131072ull) << "container 7 has four second-level members";
}

TEST_F(ContainerCommitUsageTest, PartitionSizeFailures) {
  unsigned long long size = 3;
  EXPECT_EQ(KorGetPartitionSize(handle, nullptr, ref(3), 4, 0, 3, 65536), KOR_STS_MISSING_ARGUMENT);
  host.failFib(KOR_FIB_CONTAINER_COMMAND, EIO, 0, 1);
  // The device count is given and replaces the members, yet the call still depends on its request
  // to the adapter and fails with it.
  EXPECT_EQ(KorGetPartitionSize(handle, &size, ref(3), 4, 0, 3, 65536), KOR_STS_UX_IOCTL_FAILED);
  EXPECT_EQ(size, 3u);
  ctx->paused = 1;
  EXPECT_EQ(KorGetPartitionSize(handle, &size, ref(3), 4, 0, 3, 65536), KOR_STS_ADAPTER_PAUSED);
  ctx->paused = 0;
  EXPECT_EQ(KorGetPartitionSize(0x7777, &size, ref(3), 4, 0, 3, 65536), KOR_STS_INVALID_HANDLE);
  // The cache is usable afterwards.
  EXPECT_EQ(KorGetPartitionSize(handle, &size, ref(3), 4, 0, 3, 65536), KOR_STATUS_SUCCESS);
  // Three devices in RAID 5 leave two for data: 65536 / 2 = 32768, raised to 65536.
  EXPECT_EQ(size, 65536ull);
}

}  // namespace
