/*
 * Checks what the container and partition queries answer for two simulated clustered adapters by
 * comparing the returned bytes with the simulator's own state. The fixture opens both adapters,
 * makes them partners and fills their models; the tests then adjust a model, query through one of
 * the handles and decode the record at fixed offsets. A query either names a container by number
 * and truncated adapter serial, or walks: a null reference fetches the first container, and the
 * first twelve bytes of each answer lead to the next one until status 462. Member entries taken
 * from a container record also serve as the input of the partition query.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/korapi/fa_phantom.h"
#include "apps/korapi/fa_readonly.h"
#include "apps/korapi/fa_utilities.h"
#include "diskset_scsi_fixture.h"
#include "sim/SimContainers.h"
#include "sim/SimOsDisks.h"
#include "sim/SimPartitionTable.h"

namespace {

// References keep 32 bits of a serial, so the low halves, here 0xAAAA0001 and 0xBBBB0002, must
// differ for a reference to tell the adapters apart.
constexpr uint64_t kSerialA = 0x00000001AAAA0001ull;
constexpr uint64_t kSerialB = 0x00000002BBBB0002ull;
constexpr uint32_t kPassThroughKind = 8;

// Fits the extended record, whose entries begin at 496: entry 1 is at 496 + 28 = 524. The older
// record's entries begin at 476, so it cannot be read with this.
const uint8_t* member(const uint8_t* rec, uint32_t k) { return rec + kCiMembers + k * kCtrMemberSize; }
// The bus sits from bit 7 up, the LUN in bits 4 to 6 and the target in the low four bits: bus 3,
// target 5, LUN 1 gives 384 + 16 + 5 = 405. Nothing is masked, so a target above 15 would spill
// into the LUN.
uint32_t deviceId(uint8_t bus, uint8_t target, uint8_t lun) {
  return static_cast<uint32_t>((bus << 7) | (lun << 4) | target);
}

// One member's address, one byte per part; 0xFF in all three parts stands for a disk that is
// missing.
struct Btl {
  uint8_t bus, target, lun;
};

// Two clustered adapters. A (4 buses) holds a mirror 3 over two disks, a 4.5 GiB volume 5, a
// container 7 of a kind without API type and a phantom 9 known only from a disk; B (3 buses)
// holds a mirror 4 over its buses 1 and 0, which are A's 0 and 2, and a volume 3.
class ContainerInfoTest : public DiskSetScsiTest {
 protected:
  // The order matters: the contexts exist once the adapters are open, and containers name their
  // disks by slice, so the disks are added first.
  void SetUp() override {
    DiskSetScsiTest::SetUp();
    ppi = std::make_unique<sim::SimPartitionTable>(host);
    a = open({0, kSerialA, 4});
    b = open({1, kSerialB, 3});
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    // The last argument pairs bus numbers, A's first: A's bus 0 is B's 1, and A's 2 is B's 0. The
    // partner tests rely on this crossing, since an untranslated bus number would then be visibly
    // wrong.
    sets.pair(0, kSerialA, 1, kSerialB, 4, 3, {{0, 1}, {2, 0}});
    CT_SetDriveInfoSource(sim::simDriveInfo);
    KORAPI_CONTEXT* ca = contextOf(a);
    KORAPI_CONTEXT* cb = contextOf(b);
    // Each context gets the other's handle as its partner and as entry 1 of its adapter table.
    // Both directions are needed because the last test queries from both sides.
    ca->partnerHandle = b;
    ca->adapterCount = 2;
    ca->adapterTable[1] = {b, static_cast<uint32_t>(kSerialB), 0};
    cb->partnerHandle = a;
    cb->adapterCount = 2;
    cb->adapterTable[1] = {a, static_cast<uint32_t>(kSerialA), 0};

    sim::SimContainers& ma = model(0);
    ma.serial = static_cast<uint32_t>(kSerialA);
    // Slices are numbered in the order of these calls, so a disk inserted in between would shift
    // the slice numbers used by the containers below.
    ma.addDisk(deviceId(1, 2, 0), 100000);  // slice 0
    ma.addDisk(deviceId(3, 5, 1), 100000);  // slice 1
    // This disk must be larger than the others: volume 5 takes 0x900000 blocks of it, far more
    // than 100000.
    ma.addDisk(deviceId(2, 0, 0), 0x1000000);  // slice 2
    ma.addDisk(deviceId(0, 9, 0), 100000);  // slice 3
    // Each triple is slice, start and length, the last two in blocks of 512 bytes.
    ma.addContainer(3, kFwTypeMirror, {{0, 128, 5000}, {1, 256, 5000}});
    sim::SimContainers::SimCtrInfo& m3 = ma.ctrInfo[3];
    // With these three bits set, the field-by-field test expects read-only, locked and dead
    // members to read 1 each.
    m3.flags = (1u << 28) | (1u << 31) | (1u << 7);
    m3.usage = 7;
    m3.memberBlocks = 5000;
    // Eight bytes are the seven letters and the terminating zero.
    std::memcpy(m3.name, "mirror3", 8);
    m3.delay = 42;
    ma.addContainer(5, kFwTypeVolume, {{2, 128, 0x900000}});
    ma.addContainer(7, 12, {{3, 128, 2000}});
    // Container 9: a partition on disk 3's own table only.
    sim::SimPartition p = sim::SimContainers::partition(ma.serial, ma.configAge, 3, 4000, 3000, kFwTypeVolume, 9, 0);
    p[56] = 1;  // the first-level reference is in use
    // The partition goes into the disk's own table and not into the controller's memory, which is
    // what makes container 9 a phantom.
    ma.disks[3].table.push_back(p);
    // The unique id is entered by hand because this container is not made with addContainer; it
    // follows the same pattern, 0xC0DE0000 plus the number.
    ma.uids[9] = 0xC0DE0009u;

    sim::SimContainers& mb = model(1);
    mb.serial = static_cast<uint32_t>(kSerialB);
    // The first member is on B's bus 1 and the second on its bus 0, so seen from A the mirror's
    // members are on buses 0 and 2.
    mb.addDisk(deviceId(1, 4, 0), 100000);
    mb.addDisk(deviceId(0, 6, 0), 100000);
    mb.addContainer(4, kFwTypeMirror, {{0, 128, 7000}, {1, 128, 7000}});
    mb.ctrInfo[4].memberBlocks = 7000;
    // The number 3 is also used by A's mirror, so only the serial in a reference separates the
    // two, and a walk has to return both.
    mb.addContainer(3, kFwTypeVolume, {{0, 9000, 1000}});
  }
  void TearDown() override {
    // A handle whose open failed may have no context, hence the check. The caches are released
    // before the base fixture takes the simulated host down.
    for (KOR_HANDLE h : {a, b}) {
      if (KORAPI_CONTEXT* c = contextOf(h)) {
        CT_FreeCache(c);
        CT_FreePPI(c);
      }
    }
    // The drive information source is set without a context, so it is not tied to one adapter and
    // has to be reset for whatever runs next.
    CT_SetDriveInfoSource(nullptr);
    DiskSetScsiTest::TearDown();
  }
  sim::SimContainers& model(int adapter) { return host.adapter(adapter)->containers; }
  // The unique id defaults to 0, so most queries here find their container by number and serial
  // alone, and the id in the answer must come from the adapter.
  static tag_KOR_CONTAINER ref(uint32_t number, uint64_t serial, uint32_t uid = 0) {
    return tag_KOR_CONTAINER{number, uid, static_cast<uint32_t>(serial)};
  }
  static Btl btlOf(const uint8_t* entry) { return {entry[kCtrMemberBus], entry[kCtrMemberTarget], entry[kCtrMemberLun]}; }

  std::unique_ptr<sim::SimPartitionTable> ppi;
  KOR_HANDLE a = 0;
  KOR_HANDLE b = 0;
};

TEST_F(ContainerInfoTest, AMirrorIsDescribedFieldByFieldFromTheModel) {
  KOR_CONTAINER_INFO_EXTND info;
  // The filler makes a field that the query leaves unwritten differ from its expected value, zeros
  // included.
  std::memset(&info, 0xEE, sizeof info);
  const tag_KOR_CONTAINER c = ref(3, kSerialA);
  ASSERT_EQ(KorGetContainerInfo2(a, 0, &c, &info, sizeof info), KOR_STATUS_SUCCESS);
  const uint8_t* r = info.bytes;
  EXPECT_EQ(korGetU32(r, kCiContainer), 3u);
  EXPECT_EQ(korGetU32(r, kCiContainer + 4), 0xC0DE0003u);
  EXPECT_EQ(korGetU32(r, kCiContainer + 8), static_cast<uint32_t>(kSerialA));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + kCiName)), "mirror3");
  EXPECT_EQ(korGetU32(r, kCiType), 1u) << "a firmware mirror is the API's mirror";
  EXPECT_EQ(korGetU32(r, kCiExtendedType), 1u) << "its extended type too: the RAID level reads from it";
  EXPECT_EQ(korGetU32(r, kCiUsage), 7u);
  EXPECT_EQ(korGetU32(r, kCiDelay), 42u);
  EXPECT_EQ(korGetU32(r, kCiReadOnly), 1u);
  EXPECT_EQ(korGetU32(r, kCiLocked), 1u);
  EXPECT_EQ(korGetU32(r, kCiDeadMembers), 1u);
  EXPECT_EQ(korGetU32(r, kCiMembersArePartitions), 1u);
  // The size is the sum of both members' blocks, 2 * 5000 * 512 = 5120000 bytes, not the capacity
  // a mirror offers. The member size below is half of that.
  EXPECT_EQ(korGetU64(r, kCiSize), 10000ull * 512);
  EXPECT_EQ(korGetU32(r, kCiMemberSize), 5000u * 512);
  ASSERT_EQ(korGetU32(r, kCiMemberCount), 2u);
  const Btl expected[2] = {{1, 2, 0}, {3, 5, 1}};
  const uint64_t starts[2] = {128, 256};
  for (uint32_t k = 0; k < 2; ++k) {
    const uint8_t* m = member(r, k);
    EXPECT_NE(korGetU32(m, kCtrMemberKind), kCtrMemberIsContainer) << k;
    EXPECT_EQ(btlOf(m).bus, expected[k].bus) << k;
    EXPECT_EQ(btlOf(m).target, expected[k].target) << k;
    EXPECT_EQ(btlOf(m).lun, expected[k].lun) << k;
    EXPECT_EQ(korGetU64(m, kCtrMemberStart), starts[k] * 512) << k;
    EXPECT_EQ(korGetU64(m, kCtrMemberLength), 5000ull * 512) << k;
  }
  // The disk-set information is the container's disk's.
  EXPECT_EQ(korGetU32(r, kCiDiskSetInfo), 0xD5000000u + deviceId(1, 2, 0));
  EXPECT_EQ(r[kCiMembers + 2 * kCtrMemberSize + 12], 0) << "unused member slots are cleared";
}

// The record's words at the byte offsets its readers use (the configuration build reads them
// by number, so a moved word is a broken interface).
TEST_F(ContainerInfoTest, TheExtendedRecordKeepsItsReadersOffsets) {
  KOR_CONTAINER_INFO_EXTND info;
  std::memset(&info, 0xEE, sizeof info);
  const tag_KOR_CONTAINER c = ref(3, kSerialA);
  ASSERT_EQ(KorGetContainerInfo2(a, 0, &c, &info, sizeof info), KOR_STATUS_SUCCESS);
  const uint8_t* r = info.bytes;
  // The offsets are plain numbers on purpose of the check: if a kCi constant and the record moved
  // together, the tests using the constants would still pass and this one would fail. The 64-bit
  // size shows as two words, the low half at 68 and the high half at 72.
  struct Word {
    size_t offset;
    uint32_t value;
  } words[] = {
      {0, 3},           {4, 0xC0DE0003u}, {28, 1},   {32, 1},             {40, 7},   {44, 0},
      {48, 1},          {52, 1},          {56, 0},   {60, 0},             {64, 1},   {68, 10000u * 512},
      {72, 0},          {76, 42},         {96, 5000u * 512},              {100, 0},  {104, 0xFFFFFFFFu},
      {192, 0},         {260, 2},         {264, 0xD5000000u + deviceId(1, 2, 0)},   {472, 0},
      {476, 0},         {492, 0},
  };
  for (const Word& w : words) EXPECT_EQ(korGetU32(r, w.offset), w.value) << "offset " << w.offset;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + 12)), "mirror3");
  // Members at 496, 28 bytes each: bus, target, LUN at 4..6, start and length in bytes at 12, 20.
  EXPECT_EQ(r[496 + 4], 1);
  EXPECT_EQ(r[496 + 5], 2);
  EXPECT_EQ(korGetU64(r, 496 + 12), 128ull * 512);
  EXPECT_EQ(korGetU64(r, 496 + 20), 5000ull * 512);
  // The second entry starts at 496 + 28 = 524, so its bus byte is at 528.
  EXPECT_EQ(r[496 + 28 + 4], 3);
  EXPECT_EQ(korGetU64(r, 496 + 28 + 12), 256ull * 512);
  // The full records are 4080 and 4060 bytes; a change to either layout stops the build here.
  static_assert(sizeof(KOR_CONTAINER_INFO_EXTND) == 496 + 128 * 28, "128 members after the header");
  static_assert(sizeof(KOR_CONTAINER_INFO) == 476 + 128 * 28, "the older record's members start at 476");
}

TEST_F(ContainerInfoTest, SizesAreSixtyFourBitAndUnknownKindsAreType22) {
  struct Case {
    uint32_t number;
    uint32_t type;
    uint64_t size;
  } cases[] = {
      {5, 3, 0x900000ull * 512},  // 4.5 GiB: wraps in 32 bits
      {7, 22, 2000ull * 512},
  };
  for (const Case& c : cases) {
    KOR_CONTAINER_INFO_EXTND info = {};
    const tag_KOR_CONTAINER t = ref(c.number, kSerialA);
    ASSERT_EQ(KorGetContainerInfo2(a, 0, &t, &info, sizeof info), KOR_STATUS_SUCCESS) << c.number;
    EXPECT_EQ(korGetU32(info.bytes, kCiType), c.type) << c.number;
    // Volume 5 has 0x900000 * 512 = 4831838208 bytes; cut to 32 bits it would read 536870912.
    EXPECT_EQ(korGetU64(info.bytes, kCiSize), c.size) << c.number;
    EXPECT_EQ(korGetU32(info.bytes, kCiMemberSize), 0u) << "no member size for volumes and other kinds";
  }
}

// The kind is the one the controller answers beside the record, not its partitions' kind.
TEST_F(ContainerInfoTest, TheKindIsTheControllersAnswerNotThePartitions) {
  // The extended type is the API type of the basic kinds and the composite kinds' own number
  // (13 RAID 10, 15 a volume of mirrors, 26 RAID 50), which the API type (22) does not tell.
  struct Case {
    // For a basic kind both expected numbers are the same API type. For 9 and 15 the API type
    // falls back to 22 and the extended type keeps the controller's number.
    uint32_t answered;
    uint32_t api;
    uint32_t extended;
  } cases[] = {{9, 22, 9},
               {15, 22, 15},
               {kFwTypeStripe, CT_GetKorCtrType(kFwTypeStripe), CT_GetKorCtrType(kFwTypeStripe)},
               {kFwTypeSnapshotRO, 6, 6}};
  for (const Case& c : cases) {
    // Only the controller's answer changes while the partition in the table stays a volume, so a
    // query that trusted the partition would report 3 in every round.
    model(0).ctrInfo[5].type = c.answered;  // its partition says volume
    KOR_CONTAINER_INFO_EXTND info = {};
    const tag_KOR_CONTAINER t = ref(5, kSerialA);
    ASSERT_EQ(KorGetContainerInfo2(a, 0, &t, &info, sizeof info), KOR_STATUS_SUCCESS) << c.answered;
    EXPECT_EQ(korGetU32(info.bytes, kCiType), c.api) << c.answered;
    EXPECT_EQ(korGetU32(info.bytes, kCiExtendedType), c.extended) << c.answered;
  }
}

TEST_F(ContainerInfoTest, RecordSizesAndMissingArgumentsAreRefusedWithoutWriting) {
  // The buffer is longer than both records, and the filler shows any byte written by a refused
  // call or past the size passed in.
  std::vector<uint8_t> buffer(4200, 0xAB);
  auto* ext = reinterpret_cast<KOR_CONTAINER_INFO_EXTND*>(buffer.data());
  auto* old = reinterpret_cast<KOR_CONTAINER_INFO*>(buffer.data());
  const tag_KOR_CONTAINER c = ref(3, kSerialA);
  const uint64_t reads = model(0).countOf(178);
  // The smallest extended record is the header and one entry, 496 + 28 = 524 bytes, so 523 is one
  // short.
  EXPECT_EQ(KorGetContainerInfo2(a, 0, &c, ext, 523), KOR_STS_BUFFER_TOO_SMALL);
  EXPECT_EQ(KorGetContainerInfo2(a, 0, nullptr, ext, 4060), KOR_STS_MISSING_ARGUMENT);
  EXPECT_EQ(KorGetContainerInfo(a, 0, &c, old, 503), KOR_STS_BUFFER_TOO_SMALL);
  // The count is compared before the 504-byte call below, because that refusal depends on the
  // container having two members and not on the size alone.
  EXPECT_EQ(model(0).countOf(178), reads) << "no container is read for a refused record";
  // The older record must hold the members: 476 bytes and two 28-byte entries.
  EXPECT_EQ(KorGetContainerInfo(a, 0, &c, old, 504), KOR_STS_BUFFER_TOO_SMALL);
  // None of the four refusals may leave a partial header behind.
  for (uint8_t byte : buffer) ASSERT_EQ(byte, 0xAB);
  // 476 + 2 * 28 = 532 bytes is the exact fit for two members.
  EXPECT_EQ(KorGetContainerInfo(a, 0, &c, old, 532), KOR_STATUS_SUCCESS);
  EXPECT_EQ(korGetU32(buffer.data(), kCiMemberCount), 2u);
  EXPECT_EQ(buffer[532], 0xAB) << "nothing past the caller's size";
  // The smallest extended record takes what fits of the full one, nothing beyond.
  std::fill(buffer.begin(), buffer.end(), 0xAB);
  // Unlike the older call, which refuses a record too short for all the members, this one succeeds
  // and lowers the count to the entries that fit: one in 524 bytes.
  EXPECT_EQ(KorGetContainerInfo2(a, 0, &c, ext, 524), KOR_STATUS_SUCCESS);
  EXPECT_EQ(korGetU32(buffer.data(), kCiType), 1u);
  EXPECT_EQ(korGetU32(buffer.data(), kCiMemberCount), 1u) << "the count names only the entries the record holds";
  EXPECT_EQ(buffer[524], 0xAB);
  const tag_KOR_CONTAINER none = ref(44, kSerialA);
  EXPECT_EQ(KorGetContainerInfo2(a, 0, &none, ext, 4060), KOR_STS_NO_SUCH_CONTAINER);
}

TEST_F(ContainerInfoTest, TheOlderRecordCarriesTheSameWords) {
  KOR_CONTAINER_INFO_EXTND ext = {};
  KOR_CONTAINER_INFO old = {};
  const tag_KOR_CONTAINER c = ref(3, kSerialA);
  ASSERT_EQ(KorGetContainerInfo2(a, 0, &c, &ext, sizeof ext), KOR_STATUS_SUCCESS);
  ASSERT_EQ(KorGetContainerInfo(a, 0, &c, &old, sizeof old), KOR_STATUS_SUCCESS);
  // The header words up to 476 are the extended record's; the members follow at 476, not 496.
  EXPECT_EQ(std::memcmp(old.bytes, ext.bytes, 476), 0);
  EXPECT_EQ(korGetU32(old.bytes, kCiMemberCount), 2u);
  // The entries are identical and merely sit 20 bytes earlier in the older record.
  EXPECT_EQ(std::memcmp(old.bytes + 476, ext.bytes + 496, 2 * kCtrMemberSize), 0);
  EXPECT_EQ(old.bytes[476 + 2 * kCtrMemberSize + 12], 0) << "no third member";
}

TEST_F(ContainerInfoTest, APartnerContainerIsAnsweredByThePartnerInLocalBusNumbers) {
  KOR_CONTAINER_INFO_EXTND info = {};
  const tag_KOR_CONTAINER c = ref(4, kSerialB);
  const uint64_t before = model(1).countOf(178);
  // The question goes to A's handle although the serial in the reference is B's; the counter taken
  // before shows which controller did the work.
  ASSERT_EQ(KorGetContainerInfo2(a, 0, &c, &info, sizeof info), KOR_STATUS_SUCCESS);
  EXPECT_GT(model(1).countOf(178), before) << "the partner's controller was asked";
  EXPECT_EQ(korGetU32(info.bytes, kCiContainer + 8), static_cast<uint32_t>(kSerialB));
  ASSERT_EQ(korGetU32(info.bytes, kCiMemberCount), 2u);
  // B's bus 1 is A's 0, B's bus 0 is A's 2.
  EXPECT_EQ(btlOf(member(info.bytes, 0)).bus, 0);
  EXPECT_EQ(btlOf(member(info.bytes, 0)).target, 4);
  EXPECT_EQ(btlOf(member(info.bytes, 1)).bus, 2);
  EXPECT_EQ(btlOf(member(info.bytes, 1)).target, 6);
  EXPECT_EQ(korGetU32(info.bytes, kCiMemberSize), 7000u * 512);
}

TEST_F(ContainerInfoTest, AWalkVisitsEveryContainerOfBothAdaptersOnceInOrderThen462) {
  KOR_CONTAINER_INFO_EXTND info = {};
  std::vector<std::pair<uint32_t, uint32_t>> seen;
  ASSERT_EQ(KorGetContainerInfo2(a, 1, nullptr, &info, sizeof info), KOR_STATUS_SUCCESS);
  // The bound ends a walk that fails to advance; the repeated entries then make the final
  // comparison fail instead of the test hanging.
  for (int guard = 0; guard < 20; ++guard) {
    // The number, unique id and serial are copied out first because the next call overwrites the
    // record they come from.
    const tag_KOR_CONTAINER at = {korGetU32(info.bytes, 0), korGetU32(info.bytes, 4), korGetU32(info.bytes, 8)};
    seen.emplace_back(at.containerNumber, at.adapterIdentifier);
    if (at.containerNumber == 4) {
      EXPECT_EQ(btlOf(member(info.bytes, 1)).bus, 2) << "walked partner containers come back in local numbering";
    }
    const KOR_STATUS next = KorGetContainerInfo2(a, 1, &at, &info, sizeof info);
    if (next != KOR_STATUS_SUCCESS) {
      EXPECT_EQ(next, static_cast<KOR_STATUS>(462));
      break;
    }
  }
  const uint32_t sa = static_cast<uint32_t>(kSerialA), sb = static_cast<uint32_t>(kSerialB);
  // Containers come by number across both adapters, and for the shared number 3 A's comes before
  // B's. The phantom 9 and the unknown kind 7 take part as well.
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {{3, sa}, {3, sb}, {4, sb}, {5, sa}, {7, sa}, {9, sa}};
  EXPECT_EQ(seen, expected);
}

TEST_F(ContainerInfoTest, APhantomIsDescribedFromItsPartitions) {
  KOR_CONTAINER_INFO_EXTND info = {};
  const tag_KOR_CONTAINER c = ref(9, kSerialA);
  ASSERT_EQ(KorGetContainerInfo2(a, 0, &c, &info, sizeof info), KOR_STATUS_SUCCESS);
  // The controller holds no loaded partition for this container, so its kind comes from the
  // partition on the disk.
  EXPECT_EQ(korGetU32(info.bytes, kCiType), 3u) << "a phantom volume";
  EXPECT_EQ(korGetU32(info.bytes, kCiContainer + 4), 0xC0DE0009u);
  ASSERT_EQ(korGetU32(info.bytes, kCiMemberCount), 1u);
  EXPECT_EQ(btlOf(member(info.bytes, 0)).bus, 0);
  EXPECT_EQ(btlOf(member(info.bytes, 0)).target, 9);
  // Block 4000 is byte 2048000, and the 3000 blocks of length are 1536000 bytes.
  EXPECT_EQ(korGetU64(member(info.bytes, 0), kCtrMemberStart), 4000ull * 512);
  EXPECT_EQ(korGetU64(member(info.bytes, 0), kCtrMemberLength), 3000ull * 512);
}

// A member entry of a container's record names its partition: the partition query finds it in
// the cache by device, start and length and describes it in the 112-byte record.
TEST_F(ContainerInfoTest, PartitionInformationForAMemberAndForExtentsThatAreNoPartition) {
  KOR_CONTAINER_INFO_EXTND ctr = {};
  const tag_KOR_CONTAINER c = ref(3, kSerialA);
  ASSERT_EQ(KorGetContainerInfo2(a, 0, &c, &ctr, sizeof ctr), KOR_STATUS_SUCCESS);
  const uint64_t starts[2] = {128, 256};
  for (uint32_t k = 0; k < 2; ++k) {
    KOR_PARTITION part;
    // A partition is named by the bytes of a member entry as they stand, so the kCtrMember offsets
    // are valid in it too.
    std::memcpy(part.bytes, member(ctr.bytes, k), sizeof part.bytes);
    KOR_PARTITION_INFO info;
    std::memset(&info, 0xEE, sizeof info);
    ASSERT_EQ(KorGetKorPartitionInfo(a, 0, &part, &info), KOR_STATUS_SUCCESS) << k;
    const uint8_t* r = info.bytes;
    EXPECT_EQ(r[4], part.bytes[4]) << k;
    EXPECT_EQ(r[5], part.bytes[5]) << k;
    EXPECT_EQ(r[6], part.bytes[6]) << k;
    EXPECT_EQ(korGetU32(r, 8), static_cast<uint32_t>(kSerialA)) << "the disk set's owner";
    EXPECT_EQ(korGetU64(r, 12), starts[k] * 512) << k;
    EXPECT_EQ(korGetU64(r, 20), 5000ull * 512) << k;
    EXPECT_EQ(korGetU32(r, 28), static_cast<uint32_t>(KOR_PT_HEALTHY)) << k;
    EXPECT_EQ(korGetU32(r, 32), 1u) << "the API's mirror";
    // The words at 36, 40 and 44 are the number, unique id and serial of the container the
    // partition belongs to.
    EXPECT_EQ(korGetU32(r, 36), 3u);
    EXPECT_EQ(korGetU32(r, 40), 0xC0DE0003u);
    EXPECT_EQ(korGetU32(r, 44), static_cast<uint32_t>(kSerialA));
    EXPECT_EQ(korGetU32(r, 48), 0u) << "no second-level container";
    for (size_t i = 72; i < sizeof info.bytes; ++i) ASSERT_EQ(r[i], 0) << "cleared at " << i;
  }
  // Extents that are no partition: 13, nothing written.
  KOR_PARTITION part;
  std::memcpy(part.bytes, member(ctr.bytes, 0), sizeof part.bytes);
  struct Case {
    size_t offset;
    uint64_t value;
  } cases[] = {{kCtrMemberStart, 129ull * 512}, {kCtrMemberLength, 4999ull * 512}, {kCtrMemberStart, 0}};
  // Each case changes one field of a fresh copy, by as little as one block, so the lookup must
  // match start and length exactly; an extent merely inside the partition is not enough.
  for (const Case& bad : cases) {
    KOR_PARTITION wrong = part;
    // The 64-bit value is stored as two words, low half first.
    korPutU32(wrong.bytes, bad.offset, static_cast<uint32_t>(bad.value));
    korPutU32(wrong.bytes, bad.offset + 4, static_cast<uint32_t>(bad.value >> 32));
    KOR_PARTITION_INFO info;
    std::memset(&info, 0x5A, sizeof info);
    EXPECT_EQ(KorGetKorPartitionInfo(a, 0, &wrong, &info), static_cast<KOR_STATUS>(13)) << bad.value;
    EXPECT_EQ(info.bytes[0], 0x5A);
  }
  KOR_PARTITION elsewhere = part;
  // The start and length still match a partition, so the device alone makes this lookup fail.
  elsewhere.bytes[kCtrMemberTarget] = 15;
  KOR_PARTITION_INFO info;
  EXPECT_EQ(KorGetKorPartitionInfo(a, 0, &elsewhere, &info), static_cast<KOR_STATUS>(13)) << "no such disk";
  EXPECT_EQ(KorGetKorPartitionInfo(a, 0, nullptr, &info), KOR_STS_MISSING_ARGUMENT);
  // The partition query has no walk form: a second argument of 1 is refused even with both
  // pointers given.
  EXPECT_EQ(KorGetKorPartitionInfo(a, 1, &part, &info), KOR_STS_MISSING_ARGUMENT);
}

// The phantom's partition is on its disk only: not loaded, its container named by the partition.
TEST_F(ContainerInfoTest, APhantomsPartitionIsOnDiskOnly) {
  KOR_CONTAINER_INFO_EXTND ctr = {};
  const tag_KOR_CONTAINER c = ref(9, kSerialA);
  ASSERT_EQ(KorGetContainerInfo2(a, 0, &c, &ctr, sizeof ctr), KOR_STATUS_SUCCESS);
  KOR_PARTITION part;
  std::memcpy(part.bytes, member(ctr.bytes, 0), sizeof part.bytes);
  KOR_PARTITION_INFO info = {};
  ASSERT_EQ(KorGetKorPartitionInfo(a, 0, &part, &info), KOR_STATUS_SUCCESS);
  // The same query reports a loaded partition as healthy, so this status is how a caller
  // recognises one that exists on the disk alone.
  EXPECT_EQ(korGetU32(info.bytes, 28), static_cast<uint32_t>(KOR_PT_DISK_ONLY));
  EXPECT_EQ(korGetU32(info.bytes, 32), CT_GetKorCtrType(kFwTypeVolume));
  EXPECT_EQ(korGetU32(info.bytes, 36), 9u);
  EXPECT_EQ(korGetU32(info.bytes, 40), 0xC0DE0009u);
}

TEST_F(ContainerInfoTest, ContainerPartitionsAndKindChecks) {
  KORAPI_CONTEXT* ca = contextOf(a);
  Partition p = {};
  ASSERT_EQ(CT_GetPartitionForContainer(ca, 3, 1, &p, 1), KOR_STATUS_SUCCESS);
  EXPECT_EQ(korGetU32(p.bytes, kParStart), 128u);
  EXPECT_EQ(CT_GetPartitionForContainer(ca, 44, 1, &p, 1), KOR_STS_NO_SUCH_CONTAINER);
  // The last argument selects how failure is reported: 1 returns the status, as in the call above,
  // and 0 throws it.
  EXPECT_THROW(CT_GetPartitionForContainer(ca, 44, 1, &p, 0), KOR_STATUS);
  unsigned x = 0, y = 0;
  EXPECT_EQ(CT_GetPartsOfBrokenMirror(ca, 3, &x, &y), kStsNotBrokenMirror) << "a mirror's partition is not of kind 4";

  const tag_KOR_CONTAINER same[2] = {ref(3, kSerialA), ref(3, kSerialA)};
  const tag_KOR_CONTAINER mixed[2] = {ref(3, kSerialA), ref(5, kSerialA)};
  const tag_KOR_CONTAINER gone[1] = {ref(44, kSerialA)};
  // Naming one container twice passes, so this check does not look for duplicates; a caller that
  // needs distinct sources has to see to that itself.
  EXPECT_EQ(CheckMContainerValidity(a, same, 2, 2), KOR_STATUS_SUCCESS);
  // A mirror and a volume together are refused although each exists.
  EXPECT_EQ(CheckMContainerValidity(a, mixed, 2, 2), KOR_STS_CONTAINER_SOURCES_UNUSABLE);
  EXPECT_EQ(CheckMContainerValidity(a, gone, 1, 2), KOR_STS_NO_SUCH_CONTAINER);
  EXPECT_EQ(CheckMContainerValidity(a, nullptr, 0, 2), KOR_STS_MISSING_ARGUMENT);
}

TEST_F(ContainerInfoTest, TheHostsDeviceFileIsAddedForExposedContainers) {
  sim::SimHostDisk& disk = host.adapter(0)->disks.disk(3);
  // The host shows container 3 as target 3 under the name sdb, and the query puts /dev/ in front
  // of it.
  disk.instance = 2;
  disk.target = 3;
  disk.name = "sdb";
  KOR_CONTAINER_INFO_EXTND info;
  std::memset(&info, 0xEE, sizeof info);
  const tag_KOR_CONTAINER c3 = ref(3, kSerialA), c5 = ref(5, kSerialA);
  ASSERT_EQ(KorGetContainerInfo2(a, 0, &c3, &info, sizeof info), KOR_STATUS_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<const char*>(info.bytes + kCiSpecialFile), "/dev/sdb");
  KOR_CONTAINER_INFO older;
  ASSERT_EQ(KorGetContainerInfo(a, 0, &c3, &older, sizeof older), KOR_STATUS_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<const char*>(older.bytes + kCiSpecialFile), "/dev/sdb");
  // Without a host disk the name stays empty, and the description still succeeds.
  std::memset(&info, 0xEE, sizeof info);
  ASSERT_EQ(KorGetContainerInfo2(a, 0, &c5, &info, sizeof info), KOR_STATUS_SUCCESS);
  // The filler byte must have become a zero: a missing name is an empty string, not an untouched
  // field.
  EXPECT_EQ(info.bytes[kCiSpecialFile], 0);
  EXPECT_EQ(KorGetMostContainerInfo2(a, 0, &c3, &info, sizeof info), KOR_STATUS_SUCCESS);
  EXPECT_EQ(info.bytes[kCiSpecialFile], 0) << "the name is only added by the full query";
}

TEST_F(ContainerInfoTest, APhantomsDisksTheExpectedDiskTableCallsMissingHaveNoAddress) {
  const uint16_t disk = static_cast<uint16_t>(deviceId(0, 9, 0));
  // This entry marks the phantom's disk as missing but carries a different unique id, so the
  // member keeps its address.
  ppi->adapter(0).addEntry(disk, kPpiMissing | 1, 1, 0x12345678u);  // another container's
  KOR_CONTAINER_INFO_EXTND info = {};
  const tag_KOR_CONTAINER c = ref(9, kSerialA);
  ASSERT_EQ(KorGetContainerInfo2(a, 0, &c, &info, sizeof info), KOR_STATUS_SUCCESS);
  EXPECT_EQ(btlOf(member(info.bytes, 0)).target, 9);
  // Now the disk and the phantom's unique id both match, and the address is withheld. Start and
  // length stay, since they come from the partition.
  ppi->adapter(0).addEntry(disk, kPpiMissing | 1, 1, 0xC0DE0009u);
  ASSERT_EQ(KorGetContainerInfo2(a, 0, &c, &info, sizeof info), KOR_STATUS_SUCCESS);
  EXPECT_EQ(btlOf(member(info.bytes, 0)).bus, 0xFF);
  EXPECT_EQ(btlOf(member(info.bytes, 0)).target, 0xFF);
  EXPECT_EQ(btlOf(member(info.bytes, 0)).lun, 0xFF);
  EXPECT_EQ(korGetU64(member(info.bytes, 0), kCtrMemberLength), 3000ull * 512) << "the member itself stays";
}

// A larger host: a dozen disks over A's four channels, some in containers of every kind the
// model keeps, and the walk's records checked against the model container by container.
TEST_F(ContainerInfoTest, EveryWalkedRecordMatchesTheModel) {
  sim::SimContainers& ma = model(0);
  // The fixture's disks take slices 0 to 3, so first is 4. Going bus by bus with three targets
  // each, first + 3 is bus 1, target 10.
  const uint32_t first = static_cast<uint32_t>(ma.disks.size());
  for (uint8_t bus = 0; bus < 4; ++bus)
    for (uint8_t target = 10; target < 13; ++target) ma.addDisk(deviceId(bus, target, 0), 200000);
  // Slices first .. first+11; containers over some of them (others stay free).
  ma.addContainer(11, kFwTypeStripe, {{first + 0, 128, 4096}, {first + 3, 128, 4096}, {first + 6, 128, 4096}});
  // The model keeps the member size apart from the partitions, so it is set here for 11 and 12;
  // containers without it are expected to report 0.
  ma.ctrInfo[11].memberBlocks = 4096;
  ma.addContainer(12, kFwTypeRaid5, {{first + 1, 128, 8192}, {first + 4, 128, 8192}, {first + 7, 128, 8192}});
  ma.ctrInfo[12].memberBlocks = 8192;
  // Both partitions lie on one disk, so the record must list that disk twice and add up 1000 +
  // 3000 blocks.
  ma.addContainer(13, kFwTypeVolume, {{first + 2, 128, 1000}, {first + 2, 5000, 3000}});
  ma.addContainer(14, kPassThroughKind, {{first + 9, 128, 150000}});

  KOR_CONTAINER_INFO_EXTND info = {};
  KOR_STATUS got = KorGetContainerInfo2(a, 1, nullptr, &info, sizeof info);
  int checked = 0;
  for (int guard = 0; got == KOR_STATUS_SUCCESS && guard < 40; ++guard) {
    const tag_KOR_CONTAINER at = {korGetU32(info.bytes, 0), korGetU32(info.bytes, 4), korGetU32(info.bytes, 8)};
    const int adapter = at.adapterIdentifier == static_cast<uint32_t>(kSerialA) ? 0 : 1;
    const sim::SimContainers& m = model(adapter);
    // The model's partitions of the container, in table order.
    std::vector<const sim::SimPartition*> parts;
    // Entry 0 is passed over, as are entries whose owner serial is 0. The order of the rest must
    // be kept, because member k is compared with part k.
    for (size_t i = 1; i < m.memory.size(); ++i)
      if (korGetU32(m.memory[i].data(), kParOwnerSerial) != 0 &&
          korGetU16(m.memory[i].data(), kParFirstNumber) == at.containerNumber)
        parts.push_back(&m.memory[i]);
    // The phantom 9 has no partition in the controller's memory, so it is walked but not compared,
    // and the final count leaves it out.
    if (!parts.empty()) {
      ++checked;
      EXPECT_EQ(at.uniqueId, 0xC0DE0000u + at.containerNumber);
      ASSERT_EQ(korGetU32(info.bytes, kCiMemberCount), parts.size()) << at.containerNumber;
      uint64_t blocks = 0;
      for (size_t k = 0; k < parts.size(); ++k) {
        const uint8_t* p = parts[k]->data();
        blocks += korGetU32(p, kParLength);
        const uint32_t device = m.deviceOf(korGetU32(p, kParSlice));
        const uint8_t* e = member(info.bytes, static_cast<uint32_t>(k));
        const uint8_t bus = static_cast<uint8_t>(KorApiGetBusFromDeviceHandle(static_cast<int>(device)));
        // The model stores B's own bus numbers, so they go through the mapping of A's handle, the
        // one that asked, before the comparison.
        EXPECT_EQ(e[kCtrMemberBus], adapter == 0 ? bus : static_cast<uint8_t>(KorMapPartnerToLocalBus(a, bus)))
            << at.containerNumber << " member " << k;
        EXPECT_EQ(e[kCtrMemberTarget], KorApiGetTargetFromDeviceHandle(static_cast<int>(device)));
        EXPECT_EQ(korGetU64(e, kCtrMemberStart), static_cast<uint64_t>(korGetU32(p, kParStart)) * 512);
        EXPECT_EQ(korGetU64(e, kCtrMemberLength), static_cast<uint64_t>(korGetU32(p, kParLength)) * 512);
      }
      EXPECT_EQ(korGetU64(info.bytes, kCiSize), blocks * 512) << at.containerNumber;
      const uint32_t type = korGetU32(parts[0]->data(), kParFirstType);
      EXPECT_EQ(korGetU32(info.bytes, kCiType), type == 12 ? 22u : CT_GetKorCtrType(type)) << at.containerNumber;
      auto extra = m.ctrInfo.find(at.containerNumber);
      // A container without an entry of its own is expected to report a member size of 0.
      const uint64_t perMember = extra != m.ctrInfo.end() ? extra->second.memberBlocks : 0;
      EXPECT_EQ(korGetU32(info.bytes, kCiMemberSize), perMember * 512) << at.containerNumber;
    }
    got = KorGetContainerInfo2(a, 1, &at, &info, sizeof info);
  }
  // This also fails if the loop stopped at its bound or at another error, so a shortened walk
  // cannot pass.
  EXPECT_EQ(got, static_cast<KOR_STATUS>(462));
  EXPECT_EQ(checked, 9) << "3, 5, 7, 11, 12, 13 and 14 of A, 3 and 4 of B";
}

// Both adapters of the pair asking each other at once: neither holds its own API mutex while
// it waits for the partner's, so both finish.
TEST_F(ContainerInfoTest, PartnersAskingEachOtherAtOnceBothFinish) {
  // Each thread counts into its own variable, which is read after the join, so the threads share
  // no test state.
  auto asker = [](KOR_HANDLE self, tag_KOR_CONTAINER partnerOwned, int* failures) {
    KOR_CONTAINER_INFO_EXTND info;
    for (int i = 0; i < 50; ++i) {
      // Starting from -1 makes a call that succeeds without writing its result count as a failure.
      int paused = -1;
      if (KorIsAdapterPausedEx(self, &paused) != KOR_STATUS_SUCCESS || paused != 0) ++*failures;
      // This request always crosses to the other adapter, as each thread is given a container its
      // partner owns; with both running, the two requests can meet.
      if (KorGetContainerInfo2(self, 0, &partnerOwned, &info, sizeof info) != KOR_STATUS_SUCCESS) ++*failures;
      if (KorGetContainerInfo2(self, 1, nullptr, &info, sizeof info) != KOR_STATUS_SUCCESS) ++*failures;
    }
  };
  int failuresA = 0, failuresB = 0;
  std::thread fromA(asker, a, ref(4, kSerialB), &failuresA);
  std::thread fromB(asker, b, ref(3, kSerialA), &failuresB);
  // If each side held its own mutex while waiting for the other, the threads would block each
  // other and the test would hang here rather than report a failure.
  fromA.join();
  fromB.join();
  EXPECT_EQ(failuresA, 0);
  EXPECT_EQ(failuresB, 0);
}

}  // namespace
