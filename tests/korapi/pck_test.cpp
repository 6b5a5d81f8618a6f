/*
 * Drives the PCK argument checks against a simulated adapter and compares the status each one
 * gives with the status expected. PckTest opens the adapter and patches limits into the context's
 * general information, which the checks then read. For container state it also installs a reader
 * whose callbacks answer from an in-memory FakeController, so records can be built that the
 * simulator's own container model does not hold. Small wrappers turn a thrown KOR_STATUS into a
 * return value, with 1 standing for a check that passed, so that most tests are tables of input
 * and expected status.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "apps/korapi/fa_pck.h"
#include "apps/korapi/fa_tasks.h"
#include "diskset_scsi_fixture.h"
#include "sim/SimContainers.h"
#include "sim/SimTasks.h"

namespace {

// The open takes the full 64-bit serial, while the container model and the SCSI device record take
// the low half, 0xAAAA0001.
constexpr uint64_t kSerialA = 0x00000001AAAA0001ull;
constexpr uint32_t kSerialALow = static_cast<uint32_t>(kSerialA);

// Built from 1ull because the masks go up to bit 63; a plain int shift would be undefined from bit
// 31 or 32 on.
constexpr unsigned long long bit(unsigned n) { return 1ull << n; }

// The controller's container records and in-memory partitions as the state check reads them.
struct FakeController {
  // Type and usage stand beside the raw record because the reader hands them out separately: the
  // type next to the record, the usage through its own callback.
  struct Container {
    cttype record{};
    unsigned type = 0;
    unsigned usage = 0;
  };
  std::map<unsigned, Container> containers;
  std::map<unsigned, Partition> partitions;
  // Counts lookups that find nothing too, so it can bound how far a check walks through linked
  // containers.
  uint64_t containerReads = 0;

  // Zeroes the record before filling it, so calling it again for a number also wipes its snapshot
  // links; the usage is left as it was. Member numbers are laid out 4 bytes apart from
  // kCtInfoMembers. The returned reference stays valid while more containers are added, because
  // std::map does not move its elements.
  Container& container(unsigned number, unsigned type, const std::vector<uint32_t>& members, uint32_t flags = 0) {
    Container& c = containers[number];
    std::memset(&c.record, 0, sizeof c.record);
    c.type = type;
    korPutU32(c.record.bytes, kCtInfoMemberCount, static_cast<uint32_t>(members.size()));
    korPutU32(c.record.bytes, kCtInfoFlags, flags);
    for (size_t k = 0; k < members.size(); ++k)
      korPutU32(c.record.bytes, kCtInfoMembers + 4 * k, members[k]);
    return c;
  }
  // Call this after container() for the same number, since container() clears the record. For a
  // number not yet added, operator[] would quietly create an entry of type 0.
  void snapshotLinks(unsigned number, uint32_t source, uint32_t related, uint32_t readWrite) {
    cttype& r = containers[number].record;
    korPutU32(r.bytes, kCtInfoSnapSource, source);
    korPutU32(r.bytes, kCtInfoSnapRelated, related);
    korPutU32(r.bytes, kCtInfoSnapReadWrite, readWrite);
  }
  // The start decides how the disk field is read: partition 11 starts at 128 and lies on disk 1,
  // while partition 81 starts at 0 and its disk value 2 means container 2. Fields not set here are
  // 0, and the returned reference lets the caller write more of them.
  Partition& partition(unsigned number, uint32_t start, uint32_t firstType, uint32_t disk) {
    Partition& p = partitions[number];
    std::memset(&p, 0, sizeof p);
    korPutU32(p.bytes, kParStart, start);
    korPutU32(p.bytes, kParFirstType, firstType);
    korPutU32(p.bytes, kParDisk, disk);
    return p;
  }
};

// The reader's callbacks are plain functions and cannot carry an object, so they reach the current
// test's controller through this pointer. It is valid only between SetUp and TearDown, and the
// callbacks use it unchecked.
FakeController* fake = nullptr;

// Answers 0 for an unknown number and then leaves both outputs untouched, so the caller must look
// at the result first.
int fakeGetContainer(KORAPI_CONTEXT*, unsigned number, cttype* record, unsigned* type) {
  ++fake->containerReads;
  auto it = fake->containers.find(number);
  if (it == fake->containers.end()) return 0;
  *record = it->second.record;
  *type = it->second.type;
  return 1;
}
// A missing partition is an exception here, unlike a missing container, so the two failures reach
// the check by different routes.
void fakeGetPartition(KORAPI_CONTEXT*, unsigned number, Partition* out) {
  auto it = fake->partitions.find(number);
  if (it == fake->partitions.end()) throw KOR_STS_CT_BAD_PARTITION_READ;
  *out = it->second;
}
// An unknown container reads as usage 0, the same as one whose usage was never set.
unsigned fakeUsage(KORAPI_CONTEXT*, unsigned number) {
  auto it = fake->containers.find(number);
  return it != fake->containers.end() ? it->second.usage : 0;
}
// The initializers must follow the member order of PckContainerReader. The object has static
// storage, so the pointer given to PCK_SetContainerReader outlives each fixture.
const PckContainerReader kFakeReader = {fakeGetContainer, fakeGetPartition, fakeUsage};

// Writes exactly two bytes, so a neighbouring 16-bit field keeps its value, and memcpy puts no
// alignment demand on the offset.
void putHalf(Partition& p, size_t offset, uint16_t value) { std::memcpy(p.bytes + offset, &value, sizeof value); }

// Adapter 0 (serial A, four buses of mode 1) with a job list, a disk 0:1:0 of 100000 sectors
// holding container 1 over sectors 128-1127, and the adapter limits the checks read.
class PckTest : public DiskSetScsiTest {
 protected:
  void SetUp() override {
    DiskSetScsiTest::SetUp();
    host.setVirtualSleep(true);
    a = open({0, kSerialA, 4});
    ASSERT_NE(a, 0u);
    ctx = contextOf(a);
    CT_SetDriveInfoSource(sim::simDriveInfo);
    auto& m = host.adapter(0)->containers;
    m.serial = kSerialALow;
    m.addDisk(0x0001, 100000);
    m.addContainer(1, 1, {{0, 128, 1000}});
    m.memory.resize(61);  // room for 20 partitions of containers per device
    // Container numbers up to 63 are in range, so 64 is the first one refused. With 32 visible
    // containers, 33 is still in range but fails the visibility condition of bit 10.
    limit(kGeneralInfoHighestContainer, 63);
    limit(kGeneralInfoVisibleContainers, 32);
    // Four members is the limit that makes container 12 of the state tests full.
    limit(kGeneralInfoMaxMembers, 4);
    limit(kGeneralInfoMinStripe, 16384);
    limit(kGeneralInfoMaxStripe, 262144);
    limit(kGeneralInfoStripeStep, 16384);
    // 0xA00000 is 10485760 bytes, or 10 MiB; the free space cases ask for exactly this much and
    // for 64 KiB less.
    limit(kGeneralInfoMinContainerSize, 0xA00000);
    // Set before the reader is installed, so that no callback can run while the pointer is null.
    fake = &controller;
    PCK_SetContainerReader(&kFakeReader);
  }
  // Undoes SetUp in reverse: the reader goes first, and only then is the pointer its callbacks use
  // cleared.
  void TearDown() override {
    PCK_SetContainerReader(nullptr);
    fake = nullptr;
    CT_SetDriveInfoSource(nullptr);
    DiskSetScsiTest::TearDown();
  }
  // Writes straight into the context's copy of the general information, so a test can change one
  // limit between two checks without reopening the adapter.
  void limit(size_t offset, uint32_t value) { korPutU32(ctx->generalInfo.bytes, offset, value); }

  sim::SimTasks tasks{host};
  FakeController controller;
  KOR_HANDLE a = 0;
  KORAPI_CONTEXT* ctx = nullptr;
};

using PckContainerTest = PckTest;
using PckStripeTest = PckTest;
using PckSpaceTest = PckTest;
using PckDeviceTest = PckTest;

// Adds a set of containers in which each stands for one or more conditions, so a row of the table
// needs just a container number and a mask. Numbers from 11 up serve both as containers and as
// partitions; the two maps are separate, so partition 11 and container 11 have nothing to do with
// each other.
class PckContainerStateTest : public PckTest {
 protected:
  void SetUp() override {
    PckTest::SetUp();
    FakeController& f = controller;
    f.container(1, kFwTypeVolume, {11});
    f.partition(11, 128, 1, 0x0001);
    f.container(2, kFwTypeMirror, {21, 22});
    Partition& p21 = f.partition(21, 128, 2, 0x0001);
    korPutU32(p21.bytes, kParWord100, 3);
    putHalf(p21, 104, 2);
    f.partition(22, 128, 2, 0x0002);
    f.container(3, kFwTypeRaid5, {31});
    // The nonzero pair field is what the bit 19 case finds; container 1, whose partition leaves
    // the field 0, passes the same test.
    putHalf(f.partition(31, 128, 4, 0x0001), kParPairA, 0x0102);
    f.container(4, kFwTypePassThrough, {41});
    f.partition(41, 0, kFwTypePassThrough, 0x0003);
    f.container(5, kFwTypeSnapshotRW, {});
    // Snapshot 5 has container 1 as its source and itself as the read-write snapshot. Snapshot 6
    // names 5 in turn, so a job on container 1 shows up for both.
    f.snapshotLinks(5, 1, 2, 5);
    f.container(6, kFwTypeSnapshotRO, {});
    f.snapshotLinks(6, 1, 5, 5);
    f.container(7, kFwTypeAny, {71});
    f.partition(71, 0, 1, 2);
    f.container(8, kFwTypeVolume, {81});  // lies on the mirror 2
    f.partition(81, 0, 1, 2);
    // Flag bits of the record are not the mask bits that ask for them: flag 28 is tested by mask
    // bit 4, flag 7 by mask bit 28 and flag 31 by mask bit 30.
    f.container(9, kFwTypeVolume, {91}, 1u << 28);
    f.partition(91, 128, 1, 1);
    f.container(10, kFwTypeVolume, {101}, 1u << 7);
    f.partition(101, 128, 1, 1);
    f.container(11, kFwTypeVolume, {111}, 1u << 31);
    f.partition(111, 128, 1, 1);
    f.container(12, kFwTypeStripe, {121, 122, 123, 124});
    for (unsigned n = 121; n <= 124; ++n) f.partition(n, 128, 3, 1);
    // The second member, not the first, carries this word, so the bit 27 case passes only when the
    // walk goes on past 121.
    korPutU32(f.partitions[122].bytes, 64, 1);
    putHalf(f.partitions[121], kParSecondValid, 1);  // the walk stops at 121 without bit 27
    f.container(13, kFwTypeVolume, {131}).usage = KOR_CU_NTFS;
    f.container(14, kFwTypeVolume, {141}).usage = KOR_CU_NETWARE;
    f.container(15, kFwTypeVolume, {151}).usage = KOR_CU_UX_OPEN;
    for (unsigned n : {131u, 141u, 151u}) f.partition(n, 128, 1, 1);
    f.container(16, kFwTypeVolume, {161, 162});  // on a container, then on a disk
    f.partition(161, 0, 1, 2);
    f.partition(162, 128, 1, 1);
    // Number 40 is within the limit of 63, so this reaches the lookup of the missing parent and is
    // not stopped as out of range.
    f.container(17, kFwTypeVolume, {171});  // on a container that does not exist
    f.partition(171, 0, 1, 40);
    // Two snapshots that name each other: data no controller should give.
    f.container(18, kFwTypeSnapshotRW, {});
    f.snapshotLinks(18, 19, 19, 18);
    f.container(19, kFwTypeSnapshotRW, {});
    f.snapshotLinks(19, 18, 18, 19);
    tasks.add(0, {1, 101, 1}).add(0, {2, 102, 2});  // a rebuild on 1, a job of type 4 on 2
  }
};

// ---- Container state ----------------------------------------------------------------------------

TEST_F(PckContainerStateTest, EveryConditionWithItsStatus) {
  // A status of 1 is success. The exists value is checked on its own because a failing status can
  // come with either 0 or 1.
  struct Case {
    unsigned container;
    unsigned long long mask;
    int status;
    int exists;
  };
  // When several conditions fail, the result shows the order of the tests, so moving a test inside
  // the check can change a status here. Mask {1, bit(8) | bit(6)} gives the job status, not the
  // one for an existing container, because the job test comes first.
  const Case cases[] = {
      {1, 0, 1, 1},
      {64, 0, KOR_STS_CONTAINER_OUT_OF_RANGE, 1},
      {40, 0, KOR_STS_NO_SUCH_CONTAINER, 0},
      {33, bit(10), KOR_STS_CONTAINER_NOT_VISIBLE, 0},
      {1, bit(10), 1, 1},
      {1, bit(23) | bit(25) | bit(32) | bit(33) | bit(34) | bit(35), 1, 1},  // no host OS use here
      {1, bit(6), KOR_STS_CONTAINER_HAS_TASK, 1},
      {1, bit(18), KOR_STS_CONTAINER_BUILDING, 1},
      {2, bit(18), 1, 1},  // a job, but no rebuild
      {2, bit(6), KOR_STS_CONTAINER_HAS_TASK, 1},
      {13, bit(17), KOR_STS_CONTAINER_HAS_FILE_SYSTEM, 1},
      {14, bit(17), KOR_STS_CONTAINER_HAS_FILE_SYSTEM, 1},
      {15, bit(17), KOR_STS_CONTAINER_HAS_FILE_SYSTEM, 1},
      {14, bit(29), KOR_STS_CONTAINER_NETWARE, 1},
      {13, bit(29), 1, 1},
      {1, bit(8), KOR_STS_CONTAINER_EXISTS, 1},
      {12, bit(11), KOR_STS_CONTAINER_FULL, 1},
      {1, bit(11), 1, 1},
      {9, bit(4), KOR_STS_CONTAINER_READ_ONLY, 1},
      {6, bit(4), KOR_STS_CONTAINER_READ_ONLY, 1},
      {1, bit(4), 1, 1},
      {1, bit(5), KOR_STS_CONTAINER_READ_WRITE, 1},
      {9, bit(5), 1, 1},
      {10, bit(28), KOR_STS_CONTAINER_BROKEN, 1},
      {2, bit(7), KOR_STS_CONTAINER_NOT_VOLUME, 1},
      {1, bit(7), 1, 1},
      {1, bit(15), KOR_STS_CONTAINER_NOT_SNAPSHOT, 1},
      {5, bit(15), 1, 1},
      {5, bit(14), KOR_STS_CONTAINER_SNAPSHOT, 1},
      {6, bit(14), KOR_STS_CONTAINER_SNAPSHOT, 1},
      {3, bit(20), KOR_STS_CONTAINER_RAID5, 1},
      {4, bit(24), KOR_STS_CONTAINER_PASS_THROUGH, 1},
      {11, bit(30), KOR_STS_CONTAINER_LOCKED, 1},
      {15, bit(36), KOR_STS_CONTAINER_OPEN_ON_HOST, 1},
      // Snapshots: bit 2 at once; the related containers with the bits they carry over.
      {5, bit(2), KOR_STS_CONTAINER_ON_CONTAINER, 1},
      {5, bit(6), KOR_STS_CONTAINER_HAS_TASK, 1},   // its source, container 1, rebuilds
      {6, bit(6), KOR_STS_CONTAINER_HAS_TASK, 1},   // through the read-write snapshot 5
      {5, bit(12), KOR_STS_CONTAINER_NOT_MIRROR, 1},
      {5, bit(1), 1, 1},                            // bit 1 is not carried over
      {7, bit(1) | bit(2) | bit(3) | bit(12) | bit(13), 1, 1},  // type 7 passes the rest
      // Members.
      {8, bit(2), KOR_STS_CONTAINER_ON_CONTAINER, 1},
      {1, bit(1), KOR_STS_CONTAINER_NOT_ON_CONTAINER, 1},
      {8, bit(1), 1, 1},
      {8, bit(6), KOR_STS_CONTAINER_HAS_TASK, 1},  // the mirror below it has a job
      {16, 0, KOR_STS_NO_SUCH_CONTAINER, 1},
      {12, bit(27), 1, 1},
      {1, bit(27), KOR_STS_CONTAINER_NO_FLAGGED_DISK, 1},
      {12, bit(3), KOR_STS_CONTAINER_SECOND_LEVEL, 1},
      {8, bit(3), 1, 1},
      {17, 0, KOR_STS_CONTAINER_NO_PARTITION, 0},
      // The last tests, on the container's own partition or on its parent's.
      {2, bit(9), KOR_STS_CONTAINER_MIRROR_PARTNER, 1},
      {8, bit(9), 1, 1},
      {1, bit(12), KOR_STS_CONTAINER_NOT_MIRROR, 1},
      {8, bit(12), 1, 1},  // the parent is a mirror
      {1, bit(13), KOR_STS_CONTAINER_NOT_MIRROR_OR_RAID5, 1},
      {3, bit(13), 1, 1},
      {3, bit(19), KOR_STS_CONTAINER_PAIRED, 1},
      {1, bit(19), 1, 1},
      {1, bit(31), KOR_STS_CONTAINER_IN_DISK_SET, 1},
      {2, bit(31), 1, 1},  // no disk set holds it
      // Two failing conditions: the earlier test wins.
      {1, bit(8) | bit(6), KOR_STS_CONTAINER_HAS_TASK, 1},
      {2, bit(7) | bit(12), KOR_STS_CONTAINER_NOT_VOLUME, 1},
      {13, bit(17) | bit(8), KOR_STS_CONTAINER_HAS_FILE_SYSTEM, 1},
      {40, bit(8), KOR_STS_NO_SUCH_CONTAINER, 0},
      // Bits that test nothing.
      {1, bit(0) | bit(16) | bit(21) | bit(22) | bit(26) | bit(37) | bit(63), 1, 1},
  };
  for (const Case& c : cases) {
    // Starts at 7, which no row expects, so a check that leaves the output unwritten is noticed.
    int exists = 7;
    EXPECT_EQ(PCK_ContainerIsRet(ctx, c.container, c.mask, &exists), c.status)
        << "container " << c.container << " mask 0x" << std::hex << c.mask;
    EXPECT_EQ(exists, c.exists) << "container " << c.container << " mask 0x" << std::hex << c.mask;
  }
}

// With 1 as the last argument nothing is thrown and the result is 0 or 1. It is 1 for a failed
// check whose exists value is 1, as for 64. Container 1 with mask 0 passes and gives 0, and so
// does 40, which fails but does not exist.
TEST_F(PckContainerStateTest, ReturnModeTellsWhetherTheContainerExists) {
  EXPECT_EQ(PCK_ContainerIs(ctx, 1, 0, 1), 0);
  EXPECT_EQ(PCK_ContainerIs(ctx, 1, bit(8), 1), 1);
  EXPECT_EQ(PCK_ContainerIs(ctx, 64, 0, 1), 1) << "out of range counts as existing";
  EXPECT_EQ(PCK_ContainerIs(ctx, 40, 0, 1), 0);
  EXPECT_EQ(PCK_ContainerIs(ctx, 1, 0, 0), 0);
  try {
    PCK_ContainerIs(ctx, 1, bit(8), 0);
    // Without this line the test would pass silently if the call returned normally.
    ADD_FAILURE() << "no throw";
  } catch (KOR_STATUS status) {
    EXPECT_EQ(status, KOR_STS_CONTAINER_EXISTS);
  }
  EXPECT_EQ(PCK_ContainerIsRet(ctx, 1, 0, nullptr), 1);
}

// Containers 18 and 19 are each other's source, so following the links would never end without a
// depth limit. Running out of depth is reported as a container that does not exist.
TEST_F(PckContainerStateTest, LinkedSnapshotsEndTheCheck) {
  int exists = 1;
  EXPECT_EQ(PCK_ContainerIsRet(ctx, 18, bit(9), &exists), KOR_STS_NO_SUCH_CONTAINER);
  EXPECT_EQ(PCK_ContainerIsRet(ctx, 18, 0, &exists), KOR_STS_NO_SUCH_CONTAINER);
  // The factor 2 is for the two checks above, since the counter is not reset between them.
  EXPECT_LE(controller.containerReads, 2u * (kPckMaxContainerDepth + 2));
}

TEST_F(PckContainerStateTest, FailuresOfTheReadsPassOn) {
  // The Ret form returns the statuses of failed conditions, but a status thrown by a read still
  // leaves it as an exception.
  controller.partitions.erase(11);
  EXPECT_THROW(PCK_ContainerIsRet(ctx, 1, 0, nullptr), KOR_STATUS);
  // Container 2 still has its partitions, so the failure seen here comes from the request for the
  // job list.
  host.failFib(KOR_FIB_AIF_REQUEST, EIO);
  try {
    PCK_ContainerIsRet(ctx, 2, bit(6), nullptr);
    ADD_FAILURE() << "no throw";
  } catch (KOR_STATUS status) {
    EXPECT_EQ(status, KOR_STS_UX_IOCTL_FAILED);
  }
}

TEST_F(PckContainerTest, ContainerLayerReaderFindsNoContainerWithoutOne) {
  // A null reader brings back the default one, which reads through the container layer. The model
  // holds just container 1, so 30 is in range but missing.
  PCK_SetContainerReader(nullptr);
  int exists = 1;
  EXPECT_EQ(PCK_ContainerIsRet(ctx, 30, 0, &exists), KOR_STS_NO_SUCH_CONTAINER);
  EXPECT_EQ(exists, 0);
}

// ---- Devices and jobs ---------------------------------------------------------------------------

TEST_F(PckDeviceTest, JobsOnADevice) {
  // The device number is the bus shifted left by 7 plus the target: bus 1, target 2 gives 130.
  const int disk = (1 << 7) | 2;
  EXPECT_EQ(PCK_ScsiDeviceIs(ctx, disk, 1, 1), 0);
  tasks.add(0, {5, 3, static_cast<uint32_t>(disk)});
  EXPECT_EQ(PCK_ScsiDeviceIs(ctx, disk, 1, 1), 1);
  EXPECT_EQ(PCK_ScsiDeviceIs(ctx, disk, 0, 1), 0) << "only bit 0 asks";
  EXPECT_EQ(PCK_ScsiDeviceIs(ctx, disk, 0, 0), 0);
  try {
    PCK_ScsiDeviceIs(ctx, disk, 1, 0);
    ADD_FAILURE() << "no throw";
  } catch (KOR_STATUS status) {
    EXPECT_EQ(status, KOR_STS_DEVICE_HAS_TASK);
  }
  // Confirms that the question went out as the SCSI job list for device 130, and not as a list for
  // a container or the whole adapter.
  EXPECT_EQ(tasks.requests().back(), std::make_pair(uint32_t{AIF_SUB_JOBS_SCSI}, static_cast<uint32_t>(disk)));
}

TEST_F(PckDeviceTest, FileSystemJobCheckPassesAnyList) {
  EXPECT_NO_THROW(PCK_ValidateNoFSTaskIsRunning(ctx));
  for (uint32_t id = 1; id <= 27; ++id) tasks.add(0, {id, 108, id});
  EXPECT_NO_THROW(PCK_ValidateNoFSTaskIsRunning(ctx));
  // The list is still read even though its contents do not matter, so a failed request throws.
  host.failFib(KOR_FIB_AIF_REQUEST, EIO);
  EXPECT_THROW(PCK_ValidateNoFSTaskIsRunning(ctx), KOR_STATUS);
}

TEST_F(PckDeviceTest, ChannelModes) {
  // Bus 1 becomes the odd one out, while buses 0, 2 and 3 keep mode 1. Bus 4 is the first beyond
  // the four that were opened.
  ctx->channelState[1] = 2;
  const KOR_STORAGE_DEVICE bus0 = device(0, 1, 0), bus1 = device(1, 1, 0), bus4 = device(4, 0, 0);
  struct Case {
    std::vector<KOR_STORAGE_DEVICE> devices;
    KORAPI_CHANNEL_MODE mode;
    int status;  // 1 when it passes
  };
  const Case cases[] = {
      {{bus0}, 1, 1},
      {{bus0, bus1}, 1, KOR_STS_WRONG_CHANNEL_MODE},
      {{bus1}, 2, 1},
      {{bus0, bus4}, 1, KOR_STS_BUS_OUT_OF_RANGE},
      {{}, 1, 1},
  };
  for (const Case& c : cases) {
    int status = 1;
    try {
      // An empty vector may give a null data pointer, and a null list throws even with a count of
      // 0, so the empty case passes the address of a real device instead.
      PCK_ValidateChannelMode(ctx, c.mode, c.devices.empty() ? &bus0 : c.devices.data(),
                              static_cast<unsigned>(c.devices.size()));
    } catch (KOR_STATUS thrown) {
      status = thrown;
    }
    EXPECT_EQ(status, c.status) << c.devices.size() << " devices, mode " << c.mode;
  }
  EXPECT_THROW(PCK_ValidateChannelMode(ctx, 1, nullptr, 0), KOR_STATUS);
  EXPECT_THROW(PCK_ValidateChannelMode(nullptr, 1, &bus0, 1), KOR_STATUS);
  // More channels than the context keeps modes for: the bus is out of range, not read beyond.
  limit(kGeneralInfoBusCount, 12);
  const KOR_STORAGE_DEVICE bus10 = device(10, 0, 0);
  EXPECT_THROW(PCK_ValidateChannelMode(ctx, 1, &bus10, 1), KOR_STATUS);
}

TEST_F(PckDeviceTest, PlatformTests) {
  const struct {
    uint32_t kind;
    int romb;
    int legacy;
  } kinds[] = {{7, 0, 0}, {8, 0, 1}, {9, 1, 1}, {12, 0, 0}, {13, 1, 1}, {14, 1, 1}, {15, 0, 0}};
  // The two tests overlap without being equal: kinds 9, 13 and 14 satisfy both, and kind 8 only
  // the legacy one.
  for (const auto& k : kinds) {
    limit(kGeneralInfoAdapterKind, k.kind);
    EXPECT_EQ(PCK_IsVornServerRomb(ctx), k.romb) << k.kind;
    EXPECT_EQ(PCK_IsVornServerLegacy(ctx), k.legacy) << k.kind;
  }
  EXPECT_EQ(PCK_HasNoHostDriver(ctx), 0);
  // The answer is 1 only for a set simulator kind together with connection kind 0; setting the
  // connection kind turns it back to 0.
  ctx->simulatorKind = 1;
  EXPECT_EQ(PCK_HasNoHostDriver(ctx), 1);
  ctx->connectionKind = 1;
  EXPECT_EQ(PCK_HasNoHostDriver(ctx), 0);
  ctx->connectionKind = 0;
  ctx->simulatorKind = 0;
}

TEST_F(PckDeviceTest, Buffers) {
  uint8_t bytes[16];
  std::memset(bytes, 0x5A, sizeof bytes);
  EXPECT_EQ(PCK_ValidateReadonlyBuffer(bytes, sizeof bytes, 0), 1);
  EXPECT_EQ(bytes[15], 0x5A);
  // Only the given length is cleared: 8 of the 16 bytes, so byte 7 becomes 0 and byte 8 keeps
  // 0x5A.
  EXPECT_EQ(PCK_ValidateAndZeroBuffer(bytes, 8, 1), 1);
  EXPECT_EQ(bytes[7], 0);
  EXPECT_EQ(bytes[8], 0x5A);
  EXPECT_EQ(PCK_ValidateReadonlyBuffer(nullptr, 0, 0), 1);
  EXPECT_THROW(PCK_ValidateAndZeroBuffer(nullptr, 4, 0), KOR_STATUS);
}

// ---- Stripe sizes -------------------------------------------------------------------------------

int chunkStatus(KORAPI_CONTEXT* ctx, unsigned chunk, unsigned long long size) {
  try {
    PCK_ValidateChunkSize(ctx, chunk, size);
  } catch (KOR_STATUS status) {
    return status;
  }
  return 1;
}

// A chunk must lie from 16384 to 262144 and be a multiple of the step, and the size must be a
// multiple of the chunk. So 49152, three steps, passes, while a size of ten chunks plus 512 leaves
// a remainder and is refused.
TEST_F(PckStripeTest, ChunkSizeAgainstTheAdapterLimits) {
  const struct {
    unsigned chunk;
    unsigned long long size;
    int status;
  } cases[] = {
      {16384, 16384ull * 10, 1},
      {262144, 262144ull * 3, 1},
      {49152, 49152ull * 2, 1},  // a multiple of the step, not a power of two
      {65536, 1ull << 40, 1},
      {8192, 8192ull * 4, KOR_STS_BAD_STRIPE_SIZE},
      {524288, 524288ull, KOR_STS_BAD_STRIPE_SIZE},
      {16385, 16385ull * 2, KOR_STS_BAD_STRIPE_SIZE},
      {16384, 16384ull * 10 + 512, KOR_STS_BAD_STRIPE_SIZE},
  };
  for (const auto& c : cases) EXPECT_EQ(chunkStatus(ctx, c.chunk, c.size), c.status) << c.chunk << " " << c.size;
  // Limits of 0 from the adapter: no size passes, and nothing divides by 0.
  limit(kGeneralInfoStripeStep, 0);
  EXPECT_EQ(chunkStatus(ctx, 16384, 16384), KOR_STS_BAD_STRIPE_SIZE);
  limit(kGeneralInfoStripeStep, 16384);
  // With a minimum of 0, a chunk of 0 would fall inside the range and then be the divisor of the
  // size.
  limit(kGeneralInfoMinStripe, 0);
  EXPECT_EQ(chunkStatus(ctx, 0, 0), KOR_STS_BAD_STRIPE_SIZE);
}

// The chunk is both input and output: the check may rewrite it before it throws, so the caller's
// value can change even on failure.
int userChunkStatus(KORAPI_CONTEXT* ctx, unsigned* chunk) {
  try {
    PCK_ValidateUserChunkSize(ctx, chunk);
  } catch (KOR_STATUS status) {
    return status;
  }
  return 1;
}

// Small values such as 16, 32 and 64 are taken as KiB and stored in bytes, while 17 is left as it
// is and refused. A given 0 passes and stays 0. The accepted sizes are doublings of the minimum,
// so 49152 fails here although PCK_ValidateChunkSize takes it.
TEST_F(PckStripeTest, UserChunkSizes) {
  const struct {
    unsigned given;
    uint32_t adapterKind;
    unsigned stored;
    int status;
  } cases[] = {
      {0, 0, 0, 1},
      {16, 0, 16384, 1},
      {32, 0, 32768, 1},
      {64, 0, 65536, 1},
      {262144, 0, 262144, 1},
      {131072, 0, 131072, 1},
      {8, 0, 8192, KOR_STS_BAD_STRIPE_SIZE},  // stored before the range test
      {8, 8, 8192, 1},                        // legacy platforms also take 8 KiB
      {8192, 13, 8192, 1},
      {524288, 0, 524288, KOR_STS_BAD_STRIPE_SIZE},
      {49152, 0, 49152, KOR_STS_BAD_STRIPE_SIZE},
      {17, 0, 17, KOR_STS_BAD_STRIPE_SIZE},
  };
  for (const auto& c : cases) {
    limit(kGeneralInfoAdapterKind, c.adapterKind);
    // Works on a copy because the check writes through the pointer and the table is const.
    unsigned chunk = c.given;
    EXPECT_EQ(userChunkStatus(ctx, &chunk), c.status) << c.given << " on " << c.adapterKind;
    EXPECT_EQ(chunk, c.stored) << c.given;
  }
  limit(kGeneralInfoAdapterKind, 0);
  // Limits from which doubling never ends in 32 bits.
  limit(kGeneralInfoMinStripe, 0);
  // Doubling 0 stays 0 and never reaches 65536, so the search has to stop by itself.
  unsigned chunk = 65536;
  EXPECT_EQ(userChunkStatus(ctx, &chunk), KOR_STS_BAD_STRIPE_SIZE);
  // Doubling 0x80000000 wraps to 0 in 32 bits. That value itself matches before any doubling, but
  // 0xC0000000 would be searched for without end.
  limit(kGeneralInfoMinStripe, 0x80000000u);
  limit(kGeneralInfoMaxStripe, 0xFFFFFFFFu);
  chunk = 0x80000000u;
  EXPECT_EQ(userChunkStatus(ctx, &chunk), 1);
  chunk = 0xC0000000u;
  EXPECT_EQ(userChunkStatus(ctx, &chunk), KOR_STS_BAD_STRIPE_SIZE);
  EXPECT_EQ(userChunkStatus(ctx, nullptr), KOR_STS_MISSING_ARGUMENT);
}

// ---- Free space ---------------------------------------------------------------------------------

// The disk's free space runs from sector 1128 to its end: bytes 577536 on; 589824 is the first
// 64 KiB boundary in it.
constexpr unsigned long long kFree = 589824;
// That is 51265536 bytes, or 782.25 units of 64 KiB, so the disk does not end on a boundary.
constexpr unsigned long long kFreeEnd = 100128ull * 512;

// Start and length are in bytes, not sectors. The memset leaves the remaining fields, including
// those of the device, at 0.
KOR_STORAGE_DEVICE_SPACE space(uint8_t bus, uint8_t target, unsigned long long start, unsigned long long length) {
  KOR_STORAGE_DEVICE_SPACE s;
  std::memset(&s, 0, sizeof s);
  s.device.bus = bus;
  s.device.target = target;
  s.start = start;
  s.length = length;
  return s;
}

int spaceStatus(KORAPI_CONTEXT* ctx, const std::vector<KOR_STORAGE_DEVICE_SPACE>& spaces, int noMinimum) {
  try {
    PCK_ValidateFreeSpace(ctx, spaces.data(), static_cast<unsigned>(spaces.size()), noMinimum);
  } catch (KOR_STATUS status) {
    return status;
  }
  return 1;
}

TEST_F(PckSpaceTest, ExtentsAgainstThePartitionCache) {
  ctx->channelState[1] = 2;
  // The disk really exists on bus 1, so its case is refused for the channel mode and not for a
  // missing device.
  host.adapter(0)->containers.addDisk((1u << 7) | 1u, 100000);  // 1:1:0 on a reserved channel
  // Rounds the end down to 782 * 65536 = 51249152. An extent of 131072 bytes starting 64 KiB
  // before this point ends at 51314688, beyond the disk.
  const unsigned long long lastBoundary = kFreeEnd & ~0xFFFFull;
  // The minimum applies to the sum of the extents: two of 0x500000 make exactly 0xA00000 and pass.
  // The extent at kFree + 65535 overlaps its neighbour by one byte and is also unaligned, and the
  // overlap is what gets reported.
  const struct {
    std::vector<KOR_STORAGE_DEVICE_SPACE> spaces;
    int noMinimum;
    int status;
  } cases[] = {
      {{space(0, 1, kFree, 65536)}, 1, 1},
      {{space(0, 1, kFree, 65536)}, 0, KOR_STS_SPACE_TOO_SMALL},
      {{space(0, 1, kFree, 0x9F0000)}, 0, KOR_STS_SPACE_TOO_SMALL},
      {{space(0, 1, kFree, 0x9F0000)}, 1, 1},
      {{space(0, 1, kFree, 0xA00000)}, 0, 1},
      {{space(0, 1, kFree, 0x500000), space(0, 1, kFree + 0x500000, 0x500000)}, 0, 1},  // touching
      {{space(0, 1, kFree + 512, 65536)}, 1, KOR_STS_SPACE_NOT_ALIGNED},
      {{space(0, 1, kFree, 65536 + 512)}, 1, KOR_STS_SPACE_NOT_ALIGNED},
      {{space(0, 1, 65536, 65536)}, 1, KOR_STS_SPACE_NOT_FREE},  // inside container 1
      {{space(0, 1, lastBoundary - 65536, 131072)}, 1, KOR_STS_SPACE_NOT_FOUND},  // past the end
      {{space(0, 1, lastBoundary + 65536, 65536)}, 1, KOR_STS_SPACE_NOT_FOUND},
      {{space(0, 1, kFree, 65536), space(0, 1, kFree + 65535, 65536)}, 1, KOR_STS_SPACE_OVERLAP},
      {{space(0, 1, kFree + 65536, 65536), space(0, 1, kFree, 131072)}, 1, KOR_STS_SPACE_OVERLAP},
      {{space(0, 1, kFree, 65536), space(0, 2, kFree, 65536)}, 1, KOR_STS_SPACE_NOT_FOUND},  // no such disk
      {{space(1, 1, kFree, 65536)}, 1, KOR_STS_WRONG_CHANNEL_MODE},
      {{space(5, 1, kFree, 65536)}, 1, KOR_STS_BUS_OUT_OF_RANGE},
      {{}, 1, 1},
      {{}, 0, KOR_STS_SPACE_TOO_SMALL},
  };
  for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k)
    EXPECT_EQ(spaceStatus(ctx, cases[k].spaces, cases[k].noMinimum), cases[k].status) << "case " << k;
  // A simulator's smaller minimum.
  limit(kGeneralInfoMinContainerSize, 0x80000);
  EXPECT_EQ(spaceStatus(ctx, {space(0, 1, kFree, 0x80000)}, 0), 1);
}

TEST_F(PckSpaceTest, TooManyPartitionsOnOneDevice) {
  CT_UpdateCache(ctx);
  const unsigned most = CT_GetMaxNumberOfCtrPartitions(ctx);
  KOR_SCSI_DEVICE scsi = {0, 1, 0, 0, kSerialALow};
  const unsigned already = CT_GetNumberOfPartitionsAlreadyOnDevice(ctx, &scsi);
  ASSERT_EQ(already, 1u);
  // The loop below subtracts unsigned values, so a maximum below the current count would wrap to a
  // huge number of extents.
  ASSERT_GT(most, already);
  std::vector<KOR_STORAGE_DEVICE_SPACE> spaces;
  // Adjacent 64 KiB extents bring the device exactly to its maximum, counting the partition of
  // container 1 that is already there.
  for (unsigned k = 0; k < most - already; ++k) spaces.push_back(space(0, 1, kFree + 65536ull * k, 65536));
  EXPECT_EQ(spaceStatus(ctx, spaces, 1), 1);
  // The size is read before the new element is added, so this extent follows directly after the
  // last one and takes the device one past the maximum.
  spaces.push_back(space(0, 1, kFree + 65536ull * spaces.size(), 65536));
  EXPECT_EQ(spaceStatus(ctx, spaces, 1), KOR_STS_DEVICE_PARTITIONS_FULL);
  // Replacing the last extent brings disk 0:1:0 back to its maximum, so the failure is now the
  // missing disk 0:2:0 and not a full device.
  spaces.back() = space(0, 2, kFree, 65536);  // on another device: counted there
  EXPECT_EQ(spaceStatus(ctx, spaces, 1), KOR_STS_SPACE_NOT_FOUND);
}

}  // namespace
