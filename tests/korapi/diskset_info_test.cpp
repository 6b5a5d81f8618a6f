/*
 * Checks the disk-set information one adapter reads by two routes: by set id through
 * DS_GetDiskSetInfo and by drive through KorGetDriveInfo. A test plants a set or a drive in the
 * controller model, queries it on the handle that SetUp opened, then decodes the raw block and
 * often looks at the request that went out. Much turns on the online word, which depends on who
 * owns the set and whether it is attached, as the asking adapter sees it. Blocks are often filled
 * with 0x55 beforehand, so that a field left unwritten shows.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "diskset_scsi_fixture.h"

namespace {

constexpr uint64_t kOurSerial = 0x0000000200C0FFEEull;
constexpr uint64_t kPartnerSerial = 0x0000000300BEEF00ull;
constexpr uint64_t kStranger = 0x0000000900000009ull;

class DiskSetInfoTest : public DiskSetScsiTest {
 protected:
  void SetUp() override {
    DiskSetScsiTest::SetUp();
    ours = open({0, kOurSerial});
    ASSERT_NE(ours, 0u);
  }

  // A set on adapter 0 with a stamp of 2005-07-09 13:45:30.
  sim::SimDiskSet& makeSet(const KOR_DISK_SET& id, uint64_t owner, uint32_t flags) {
    sim::SimDiskSet& set = sets.addSet(0, &id);
    std::strcpy(set.label, "Shelf A");
    set.owner = owner;
    set.flags = flags;
    // No drives are added to the set here, so the member count the queries report is planted.
    set.reportedMembers = 3;
    uint8_t stamp[8] = {0xC0, 0xAA, 0, 105};
    // Month sits in the low four bits, day from bit 4, hour from bit 10, minute from bit 16 and
    // second from bit 22; the date above packs to 0x07AD3497.
    korPutU32(stamp, 4, 7u | 9u << 4 | 13u << 10 | 45u << 16 | 30u << 22);
    std::memcpy(&set.stamp, stamp, sizeof stamp);
    return set;
  }

  KOR_HANDLE ours = 0;
  const KOR_DISK_SET first = diskSet(0x1122334455667788ull, kOurSerial);
};

TEST_F(DiskSetInfoTest, SetRecordFillsTheInformation) {
  // 0x04 marks the set present and 0x20 attached; later tests drop one or the other to show what
  // it decides.
  sim::SimDiskSet& set = makeSet(first, kOurSerial, 0x04 | 0x20);
  set.attributes = 0x01;
  KOR_DISK_SET_INFO raw;
  std::memset(&raw, 0x55, sizeof raw);
  ASSERT_EQ(DS_GetDiskSetInfo(contextOf(ours), &first, &raw), KOR_STATUS_SUCCESS);
  const Info info = decode(raw);
  EXPECT_EQ(std::memcmp(info.id, &first, 16), 0);
  EXPECT_STREQ(info.label, "Shelf A");
  EXPECT_EQ(info.ownerId, kOurSerial);
  EXPECT_EQ(info.memberCount, 3u);
  EXPECT_EQ(info.sparePool, 1u);
  EXPECT_EQ(info.osManaged, 0u);
  EXPECT_EQ(info.state, 1u);
  EXPECT_EQ(info.online, 2u) << "ours and attached";
  EXPECT_EQ(info.creationTime.year, 2005);
  EXPECT_EQ(info.creationTime.second, 30);
  EXPECT_TRUE(info.zeroAreas);

  // The request named the set by its 16 id bytes.
  const auto requests = sets.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].subCommand, static_cast<uint32_t>(CL_GET_DISK_SET));
  EXPECT_EQ(std::memcmp(requests[0].data.data(), &first, 16), 0);
}

TEST_F(DiskSetInfoTest, OnlineAndFlagsByOwnerAndAttributes) {
  struct Case {
    uint64_t owner;
    uint32_t flags;
    uint32_t attributes;
    uint32_t online;
    uint32_t osManaged;
  };
  // Online is 2 when the set is both ours and attached. Losing either condition gives 1, and an
  // attached set of a stranger counts no more than a detached one of ours. Attribute bit 0x02
  // shows up as osManaged whatever the owner.
  const Case cases[] = {
      {kOurSerial, 0x04 | 0x20, 0x02, 2, 1},
      {kOurSerial, 0x04, 0, 1, 0},           // ours, not attached
      {kStranger, 0x04 | 0x20, 0, 1, 0},     // someone else's
      {0, 0x04 | 0x20, 0, 1, 0},             // nobody's
  };
  for (const Case& c : cases) {
    // The cases reuse one id, so the set of the previous round has to go first.
    sets.clearSets();
    sim::SimDiskSet& set = makeSet(first, c.owner, c.flags);
    set.attributes = c.attributes;
    KOR_DISK_SET_INFO raw;
    ASSERT_EQ(DS_GetDiskSetInfo(contextOf(ours), &first, &raw), KOR_STATUS_SUCCESS);
    EXPECT_EQ(decode(raw).online, c.online) << std::hex << c.owner << " " << c.flags;
    EXPECT_EQ(decode(raw).osManaged, c.osManaged);
  }
}

TEST_F(DiskSetInfoTest, UnownedSetIsNotOursWhenOurOwnerIdIsUnknown) {
  // A failed owner query gives 0, as an unowned set does: they must not match.
  korPutU32(contextOf(ours)->generalInfo.bytes, kGeneralInfoSerialLow, 0);
  korPutU32(contextOf(ours)->generalInfo.bytes, kGeneralInfoSerialHigh, 0);
  makeSet(first, 0, 0x04 | 0x20);
  KOR_DISK_SET_INFO raw;
  ASSERT_EQ(DS_GetDiskSetInfo(contextOf(ours), &first, &raw), KOR_STATUS_SUCCESS);
  // The set is attached, so a bare comparison of owner 0 with our id 0 would have given 2.
  EXPECT_EQ(decode(raw).online, 1u);
}

TEST_F(DiskSetInfoTest, SetWithoutPresentFlagGivesEmptyInformation) {
  // Ours and attached would mean online 2; the missing 0x04 alone empties the block, and the call
  // still succeeds.
  makeSet(first, kOurSerial, 0x08 | 0x20);
  KOR_DISK_SET_INFO info;
  std::memset(&info, 0x55, sizeof info);
  ASSERT_EQ(DS_GetDiskSetInfo(contextOf(ours), &first, &info), KOR_STATUS_SUCCESS);
  const KOR_DISK_SET_INFO zero = {};
  EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);
}

TEST_F(DiskSetInfoTest, FailuresLeaveTheInformationZeroed) {
  KOR_DISK_SET_INFO info;
  const KOR_DISK_SET_INFO zero = {};
  std::memset(&info, 0x55, sizeof info);
  EXPECT_EQ(DS_GetDiskSetInfo(contextOf(ours), &first, &info), KOR_STS_DISK_NOT_OWNED) << "no such set";
  EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);
  std::memset(&info, 0x55, sizeof info);
  EXPECT_EQ(DS_GetDiskSetInfo(contextOf(ours), nullptr, &info), KOR_STS_MISSING_ARGUMENT);
  EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);
  // A context with connection kind 1 is turned away even with good arguments.
  contextOf(ours)->connectionKind = 1;
  EXPECT_EQ(DS_GetDiskSetInfo(contextOf(ours), &first, &info), KOR_STS_NOT_IMPLEMENTED);
  contextOf(ours)->connectionKind = 0;
}

TEST_F(DiskSetInfoTest, SetOfThePartnerTakesThePartnersOnlineValue) {
  // The partner's own answer cannot be had on this platform: 0.
  const KOR_HANDLE partner = open({1, kPartnerSerial});
  ASSERT_NE(partner, 0u);
  KORAPI_CONTEXT* context = contextOf(ours);
  context->partnerHandle = partner;
  // The table entry keeps the low 32 bits of the partner's serial, here 0x00BEEF00, so it cannot
  // be compared with a full 64-bit owner id.
  context->adapterTable[1] = {partner, static_cast<uint32_t>(kPartnerSerial), 0};
  context->adapterCount = 2;
  makeSet(first, kPartnerSerial, 0x04 | 0x20);
  KOR_DISK_SET_INFO raw;
  ASSERT_EQ(DS_GetDiskSetInfo(context, &first, &raw), KOR_STATUS_SUCCESS);
  // A stranger's attached set gives 1; an owner recognised as the partner takes this other path.
  EXPECT_EQ(decode(raw).online, 0u);
  EXPECT_EQ(decode(raw).ownerId, kPartnerSerial);
}

// ---- Drives -------------------------------------------------------------------------------

TEST_F(DiskSetInfoTest, DriveOfASetGetsItsSetsInformation) {
  makeSet(first, kOurSerial, 0x04 | 0x20).attributes = 0x02;
  sets.addDrive(0, 0x85, &first).sharedChannel = 7;
  KOR_DISK_SET_INFO raw = {};
  // Starts at a value the model does not hold, so that 7 must come from the answer.
  uint32_t shared = 99;
  ASSERT_EQ(KorGetDriveInfo(ours, 0x85, &raw, &shared), KOR_STATUS_SUCCESS);
  const Info info = decode(raw);
  EXPECT_EQ(shared, 7u);
  EXPECT_EQ(std::memcmp(info.id, &first, 16), 0);
  EXPECT_STREQ(info.label, "Shelf A");
  EXPECT_EQ(info.ownerId, kOurSerial);
  EXPECT_EQ(info.memberCount, 3u);
  EXPECT_EQ(info.osManaged, 1u);
  EXPECT_EQ(info.state, 1u);
  EXPECT_EQ(info.online, 2u);
  EXPECT_EQ(info.creationTime.year, 0) << "the drive reader leaves the time alone";

  const auto requests = sets.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].subCommand, static_cast<uint32_t>(CL_GET_DRIVE_INFO));
  // The drive's key travels at offset 120 and its kind at offset 128: 1 for this call, 0 for the
  // lookup by handle in DriveRecordByKeyKind.
  EXPECT_EQ(korGetU32(requests[0].data.data(), 120), 0x85u);
  EXPECT_EQ(korGetU32(requests[0].data.data(), 128), 1u);
  EXPECT_EQ(korGetU32(requests[0].data.data(), 132), 0u);
}

TEST_F(DiskSetInfoTest, DriveOfNoSetGives426AndOnlineOne) {
  sets.addDrive(0, 0x12, nullptr).sharedChannel = 3;
  KOR_DISK_SET_INFO raw;
  std::memset(&raw, 0x55, sizeof raw);
  uint32_t shared = 0;
  // The status is an error, yet the outputs are filled: the shared channel is the drive's own,
  // online is 1 and the set's fields are cleared of the 0x55 fill.
  EXPECT_EQ(KorGetDriveInfo(ours, 0x12, &raw, &shared), KOR_STS_DISK_NOT_OWNED);
  const Info info = decode(raw);
  EXPECT_EQ(shared, 3u);
  const uint8_t zeros[32] = {};
  EXPECT_EQ(std::memcmp(info.id, zeros, 16), 0);
  EXPECT_EQ(std::memcmp(info.label, zeros, 32), 0);
  EXPECT_EQ(info.ownerId, 0u);
  EXPECT_EQ(info.memberCount, 0u);
  EXPECT_EQ(info.sparePool, 0u);
  EXPECT_EQ(info.osManaged, 0u);
  EXPECT_EQ(info.state, 0u);
  EXPECT_EQ(info.online, 1u);
}

TEST_F(DiskSetInfoTest, DriveOfSomeoneElsesSetIsOnlineOne) {
  makeSet(first, kStranger, 0x04 | 0x20);
  sets.addDrive(0, 0x85, &first);
  KOR_DISK_SET_INFO raw = {};
  uint32_t shared = 0;
  ASSERT_EQ(KorGetDriveInfo(ours, 0x85, &raw, &shared), KOR_STATUS_SUCCESS);
  EXPECT_EQ(decode(raw).online, 1u);
  EXPECT_EQ(decode(raw).ownerId, kStranger);
}

TEST_F(DiskSetInfoTest, RefusedDriveQueryReportsNoSharedChannel) {
  sets.addDrive(0, 0x85, nullptr).sharedChannel = 3;
  sets.adapter(0).status[CL_GET_DRIVE_INFO] = 9;  // the answer comes back scribbled
  KOR_DISK_SET_INFO raw;
  std::memset(&raw, 0x55, sizeof raw);
  uint32_t shared = 99;
  // The drive has channel 3 and the variable held 99, so a result of 0 shows that neither the
  // refused answer nor the caller's old value got through.
  EXPECT_EQ(KorGetDriveInfo(ours, 0x85, &raw, &shared), KOR_STS_DISK_SET_582);
  EXPECT_EQ(shared, 0u);
  EXPECT_EQ(decode(raw).ownerId, 0u);
  EXPECT_EQ(decode(raw).online, 1u);
}

TEST_F(DiskSetInfoTest, DriveQueryRunsInTheReadOnlyFrame) {
  KOR_DISK_SET_INFO info = {};
  uint32_t shared = 0;
  EXPECT_EQ(KorGetDriveInfo(0x7777, 0x85, &info, &shared), KOR_STS_INVALID_HANDLE);
  EXPECT_EQ(KorGetDriveInfo(ours, 0x85, nullptr, &shared), KOR_STS_MISSING_ARGUMENT);
  contextOf(ours)->paused = 1;
  EXPECT_EQ(KorGetDriveInfo(ours, 0x85, &info, &shared), KOR_STS_ADAPTER_PAUSED);
  contextOf(ours)->paused = 0;
  // The bad handle, the null block and the paused adapter were each refused before a request was
  // sent.
  EXPECT_EQ(sets.requests().size(), 0u);
}

TEST_F(DiskSetInfoTest, DriveRecordByKeyKind) {
  sets.addDrive(0, 0x40, nullptr);
  _DsGetDriveParamInfo record = {};
  EXPECT_EQ(DS_GetDriveInfoByDevT(contextOf(ours), 0x40, &record), KOR_STATUS_SUCCESS);
  // A drive in no set still yields a record and success, with the flags word saying it is not
  // ours.
  EXPECT_EQ(korGetU32(record.bytes, kDsRecFlags), kDsFlagNotOurs);
  // Key 0x41 was not planted. The request is sent all the same, so the log below holds two entries
  // whose offset 128 tells the two lookups apart.
  EXPECT_EQ(DS_GetDriveInfoByHandle(contextOf(ours), 0x41, &record), KOR_STS_NO_SUCH_DEVICE);
  const auto requests = sets.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(korGetU32(requests[0].data.data(), 128), 1u);
  EXPECT_EQ(korGetU32(requests[1].data.data(), 120), 0x41u);
  EXPECT_EQ(korGetU32(requests[1].data.data(), 128), 0u);
}

}  // namespace
