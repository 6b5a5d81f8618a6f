/*
 * Checks the bytes of container creation, secondary and morph requests, and the statuses that
 * firmware answers and bad arguments turn into. The plain tests call the block, time and stamp
 * helpers directly. The fixture tests issue a request through ctx, fetch the recorded command with
 * sent() and compare its fields, which start 32 bytes into the buffer; several then ask the
 * simulated model what was made. Tests that expect nothing on the wire reset the host's counters
 * first. Loops that make several containers move the disk position on after a success, so that one
 * case does not overlap the next.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "apps/korapi/fa_ctrecords.h"
#include "create_fixture.h"

namespace {

using ContainerRecordTest = CreateTest;

// Runs `f`, giving the status it threw or returned.
template <typename F>
int statusOf(F&& f) {
  // The calls under test report a refusal by throwing and a success by returning, so both paths
  // end in one int that a table row can hold. An exception of another type is not caught here and
  // fails the test.
  try {
    return f();
  } catch (KOR_STATUS status) {
    return status;
  }
}

// The stamp's packed time of the clock just before or just after the request (a second may
// have passed between the two).
bool stampTimeIsNow(uint32_t packed, const KOR_TIME& before, const KOR_TIME& after) {
  return packed == CT_PackCreationTime(before) || packed == CT_PackCreationTime(after);
}

// ---- Blocks, clock and stamp ------------------------------------------------------------------

TEST(ContainerRecordBlocks, BytesBecomeBlocksOrAreRefused) {
  // A block is 512 bytes and a remainder is dropped, so 511 bytes give 0 blocks. The limit comes
  // from the 32-bit result: 2^41 - 1024 bytes give 0xFFFFFFFE, while 2^41 - 512 would give
  // 0xFFFFFFFF, the value kept for an input of all ones.
  const struct {
    unsigned long long bytes;
    int status;  // 1: converted
    uint32_t blocks;
  } cases[] = {
      {0, 1, 0},
      {512, 1, 1},
      {511, 1, 0},
      {65536, 1, 128},
      {0x100000000ull, 1, 0x800000},            // high word 1 -> 1 << 23
      {(1ull << 41) - 1024, 1, 0xFFFFFFFEu},    // the largest block count there is
      {~0ull, 1, 0xFFFFFFFFu},                  // "none" stays all ones
      {(1ull << 41) - 512, kKorStsBlocksTooLarge, 0},  // would read as "none"
      {1ull << 41, kKorStsBlocksTooLarge, 0},          // 2 TiB: the high bits would be lost
      {~0ull - 512, kKorStsBlocksTooLarge, 0},
  };
  for (const auto& c : cases) {
    uint32_t blocks = 0;
    const int status = statusOf([&] {
      // The result leaves through the captured variable, because the lambda's own value has to be
      // the status. The 1 after it is reached only when the conversion did not throw.
      blocks = CT_FindDiskOffset(c.bytes);
      return 1;
    });
    EXPECT_EQ(status, c.status) << c.bytes;
    // A refused size yields no block count, so the 0 in those rows is a filler and is not
    // compared.
    if (c.status == 1) {
      EXPECT_EQ(blocks, c.blocks) << c.bytes;
    }
  }
}

TEST(ContainerRecordStamp, PackedTimeAndStampBytes) {
  KOR_TIME t = {};
  t.year = 2026;
  t.month = 12;
  t.day = 31;
  t.hour = 23;
  t.minute = 59;
  t.second = 58;
  // From the lowest bit up: month in 4 bits, day in 6, hour in 6, minute in 6 and second in the
  // top 10. This date gives 0x0EBB5DFC. The year has no place in the word; the stamp carries it in
  // a byte of its own.
  const uint32_t packed = 12u | (31u << 4) | (23u << 10) | (59u << 16) | (58u << 22);
  EXPECT_EQ(CT_PackCreationTime(t), packed);
  // Second is the topmost field, so its surplus bits would fall off the 32-bit word: 0x7FF comes
  // back as 0x3FF.
  t.second = 0x7FF;  // masked to 10 bits
  EXPECT_EQ(CT_PackCreationTime(t) >> 22, 0x3FFu);
  t.second = 58;

  SerialNumberT serial;
  for (int k = 0; k < 8; ++k) serial.bytes[k] = static_cast<uint8_t>(0xA0 + k);
  uint8_t stamp[kStampSize + 4];
  // The filler differs from the zero expected at byte 3, so a byte the function leaves unwritten
  // shows up, and the four spare bytes reveal a write past the end.
  std::memset(stamp, 0xEE, sizeof stamp);
  CT_FillCreationStamp(stamp, 2, t, serial);
  // Layout of the stamp: valid mark, count, year less 1900 (2026 gives 126), a zero, the packed
  // time with its low byte first (FC 5D BB 0E here), then the eight serial bytes in order.
  const uint8_t expected[kStampSize] = {1, 2, 126, 0, static_cast<uint8_t>(packed), static_cast<uint8_t>(packed >> 8),
                                        static_cast<uint8_t>(packed >> 16), static_cast<uint8_t>(packed >> 24),
                                        0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
  EXPECT_EQ(std::memcmp(stamp, expected, kStampSize), 0);
  EXPECT_EQ(stamp[kStampSize], 0xEE);  // nothing written past the stamp
}

// ---- Creation records through the transport ----------------------------------------------------

TEST_F(ContainerRecordTest, MirrorRecordBytes) {
  // The second space is shorter: both halves get its length, neither reaches past its space.
  const KOR_STORAGE_DEVICE_SPACE s[2] = {space(1, kFirstFree, 32 * kMiB), space(3, kFirstFree + kMiB, 24 * kMiB)};
  // The clock is read right before and right after the request, because the stamp takes its time
  // somewhere between the two. Other work put between these calls would widen the gap that
  // stampTimeIsNow has to bridge.
  KOR_TIME before = {}, after = {};
  faos_GetTime(0, &before);
  EXPECT_EQ(CT_CreateNewContainer(ctx, 5, 1, s, 2, 0, 0), kKorStsCreated);
  faos_GetTime(0, &after);
  ASSERT_EQ(sentCount(kCtCodeCreateContainer), 1u);
  const std::vector<uint8_t> r = sent(kCtCodeCreateContainer)[0];
  EXPECT_EQ(word(r, kCrKind), kCtKindMirror);
  EXPECT_EQ(word(r, kCrNumber), 5u);
  // The shorter space decides: 24 MiB at 2048 blocks per MiB is 49152 blocks, although the first
  // space offers 32 MiB.
  EXPECT_EQ(word(r, kCrMirrorLength), 24u * 2048);
  const uint8_t* stamp = r.data() + 32 + kCrMirrorStamp;
  EXPECT_EQ(stamp[kStampValid], 1);
  EXPECT_EQ(stamp[kStampCount], 2);
  EXPECT_EQ(stamp[kStampYear], static_cast<uint8_t>(after.year - 1900));
  EXPECT_TRUE(stampTimeIsNow(korGetU32(stamp, kStampTime), before, after));
  EXPECT_EQ(std::memcmp(stamp + kStampSerial, fw().serial.data(), 8), 0);
  EXPECT_EQ(word(r, kCrMirrorFlags), 0u);
  // A mirror's entry is a pair of words, slice and start, with no length, since both halves share
  // the one above. Slices count from 0 where targets count from 1, so target 3 is slice 2.
  EXPECT_EQ(word(r, kCrMirrorMembers), 0u);       // slice of 0:1
  EXPECT_EQ(word(r, kCrMirrorMembers + 4), 128u);
  EXPECT_EQ(word(r, kCrMirrorMembers + 8), 2u);   // slice of 0:3
  // The first free byte lies at block 128, and 1 MiB further is 2048 blocks more, giving 2176.
  EXPECT_EQ(word(r, kCrMirrorMembers + 12), 128u + 2048);
  // The rest of the record has to be zero, so stale memory never travels to the firmware. ASSERT
  // stops at the first bad offset instead of reporting hundreds.
  for (size_t k = kCrMirrorMembers + 16; k < kCreateRecordSize; k += 4) ASSERT_EQ(word(r, k), 0u) << k;
  EXPECT_EQ(sentCount(kCtCodeReadSerialNumber), 1u);
  // The model made the mirror with both halves of the common length.
  EXPECT_EQ(sim::SimCreate::membersOf(model(), 5), 2u);
  EXPECT_EQ(sim::SimCreate::blocksOf(model(), 5), 2u * 24 * 2048);
}

// Kinds other than the mirror share one layout with three words per member: slice, start and
// length. Each row shows which header words its kind fills.
TEST_F(ContainerRecordTest, MemberRecordBytesPerKind) {
  const struct {
    KOR_CONTAINER_TYPE type;
    std::vector<uint8_t> targets;
    unsigned chunk;
    int quick;
    uint32_t kind;
    // Set for the volume row alone: three members of 16 MiB give 3 * 16 * 2048 = 98304 blocks. The
    // other kinds leave the word 0.
    uint32_t lengthWord;  // a volume's total
    // The chunk converted from bytes to blocks: 65536 gives 128, 32768 gives 64 and 16384 gives
    // 32.
    uint32_t stripe;
    uint32_t group;
  } cases[] = {
      {3, {1, 2, 3}, 0, 0, kCtKindVolume, 3 * 16 * 2048, 0, 0},
      {2, {1, 2}, 65536, 0, kCtKindStripe, 0, 128, 0},
      {4, {1, 2, 3, 4}, 32768, 1, kCtKindRaid5, 0, 64, 0},
      {13, {1, 2, 3, 4}, 16384, 0, kCtKindRaid10, 0, 32, 0},
      {15, {1, 2, 3, 4}, 0, 0, kCtKindMirrorVolume, 0, 0, 0},
  };
  uint32_t number = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    host.resetCounts();
    host.setRecording(false);
    host.setRecording(true);
    std::vector<KOR_STORAGE_DEVICE_SPACE> s;
    // Each container gets its own 16 MiB band on the disks, picked by its number. Without the
    // shift the second case would claim space the first already holds.
    for (uint8_t t : c.targets) s.push_back(space(t, kFirstFree + (number - 1) * 16 * kMiB, 16 * kMiB));
    EXPECT_EQ(CT_CreateNewContainer(ctx, number, c.type, s.data(), static_cast<unsigned>(s.size()), c.chunk, c.quick),
              kKorStsCreated);
    const std::vector<uint8_t> r = sent(kCtCodeCreateContainer).back();
    EXPECT_EQ(word(r, kCrKind), c.kind);
    EXPECT_EQ(word(r, kCrNumber), number);
    EXPECT_EQ(word(r, kCrCount), s.size());
    EXPECT_EQ(word(r, kCrLength), c.lengthWord);
    const uint8_t* stamp = r.data() + 32 + kCrStamp;
    EXPECT_EQ(stamp[kStampValid], 1);
    EXPECT_EQ(stamp[kStampCount], 2);
    EXPECT_EQ(std::memcmp(stamp + kStampSerial, fw().serial.data(), 8), 0);
    EXPECT_EQ(word(r, kCrStripe), c.stripe);
    EXPECT_EQ(word(r, kCrFlags), c.quick != 0 ? kCrFlagQuick : 0u);
    EXPECT_EQ(word(r, kCrGroup), c.group);
    for (size_t k = 0; k < s.size(); ++k) {
      const size_t at = kCrMembers + k * kCrEntry;
      EXPECT_EQ(word(r, at), c.targets[k] - 1u);  // slices 0..3
      EXPECT_EQ(word(r, at + 4), 128u + (number - 1) * 16 * 2048);
      EXPECT_EQ(word(r, at + 8), 16u * 2048);
    }
    for (size_t k = kCrMembers + s.size() * kCrEntry; k < kCreateRecordSize; k += 4) ASSERT_EQ(word(r, k), 0u) << k;
    // A RAID 10 lies on a mirror of each pair.
    EXPECT_EQ(sim::SimCreate::membersOf(model(), number), c.kind == kCtKindRaid10 ? s.size() / 2 : s.size());
    ++number;
  }
}

// A group size fits when it divides the member count and leaves at least two groups. Six members
// take 3, ten skip 3 and take 5, and nine take 3 for three groups. Three and five members would
// make a single group, and four and seven divide by none of the sizes.
TEST_F(ContainerRecordTest, Raid50GroupsAndRecord) {
  // Type 26 finds its groups itself: the first of 3, 5 and 9 that gives two groups or more.
  for (uint8_t t = 5; t <= 10; ++t) model().addDisk(deviceId(t), kDiskSectors);
  const struct {
    unsigned count;
    int status;
    uint32_t group;
  } cases[] = {{6, kKorStsCreated, 3}, {10, kKorStsCreated, 5}, {9, kKorStsCreated, 3},
               {3, kKorStsRaid50Groups, 0}, {4, kKorStsRaid50Groups, 0}, {5, kKorStsRaid50Groups, 0},
               {7, kKorStsRaid50Groups, 0}};
  uint32_t number = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    std::vector<KOR_STORAGE_DEVICE_SPACE> s;
    for (unsigned k = 0; k < c.count; ++k)
      s.push_back(space(static_cast<uint8_t>(k + 1), kFirstFree + (number - 1) * 16 * kMiB, 16 * kMiB));
    const size_t before = sentCount(kCtCodeCreateContainer);
    EXPECT_EQ(statusOf([&] { return CT_CreateNewContainer(ctx, number, 26, s.data(), c.count, 65536, 0); }),
              c.status);
    if (c.status != kKorStsCreated) {
      // The count is compared with the one taken just before the call, since earlier rows have
      // already sent creations.
      EXPECT_EQ(sentCount(kCtCodeCreateContainer), before);
      // Skips the increment below, so a refused row leaves its number and disk band for the next
      // row.
      continue;
    }
    const std::vector<uint8_t> r = sent(kCtCodeCreateContainer).back();
    EXPECT_EQ(word(r, kCrKind), kCtKindRaid50);
    EXPECT_EQ(word(r, kCrGroup), c.group);
    EXPECT_EQ(word(r, kCrCount), c.count);
    ++number;
  }
  // The RAID 50 call takes the caller's group size, checked the same way.
  std::vector<KOR_STORAGE_DEVICE_SPACE> s;
  // The loop above made three containers in bands 0 to 2, so this one starts at band 3.
  for (uint8_t t = 1; t <= 10; ++t) s.push_back(space(t, kFirstFree + 3 * 16 * kMiB, 16 * kMiB));
  EXPECT_EQ(statusOf([&] { return CT_CreateRAID50(ctx, 9, 4, s.data(), 10, 0, 0); }), kKorStsRaid50Groups);
  // A group of 2 would divide ten members evenly into five groups and is still refused, so an even
  // split alone is not enough. A group of 4 fails the split as well, with two members left over.
  EXPECT_EQ(statusOf([&] { return CT_CreateRAID50(ctx, 9, 2, s.data(), 10, 0, 0); }), kKorStsRaid50Groups);
  EXPECT_EQ(CT_CreateRAID50(ctx, 9, 5, s.data(), 10, 0, 1), kKorStsCreated);
  const std::vector<uint8_t> r = sent(kCtCodeCreateContainer).back();
  EXPECT_EQ(word(r, kCrGroup), 5u);
  EXPECT_EQ(word(r, kCrFlags), kCrFlagQuick);
}

// These checks have to come before the first command, because a request turned down halfway could
// leave firmware state behind. The fixture's own traffic is cleared from the counters before the
// loop.
TEST_F(ContainerRecordTest, RequestsRefusedBeforeAnythingIsSent) {
  std::vector<KOR_STORAGE_DEVICE_SPACE> many;
  // The spaces lie end to end on one disk, so they do not overlap and the member count is the
  // limit under test.
  for (unsigned k = 0; k < kCrMaxMembers + 1; ++k) many.push_back(space(1, kFirstFree + k * 16 * kMiB, 16 * kMiB));
  const auto four = spaces({1, 2, 3, 4}, 16 * kMiB);
  const auto three = spaces({1, 2, 3}, 16 * kMiB);
  const struct {
    KOR_CONTAINER_TYPE type;
    const KOR_STORAGE_DEVICE_SPACE* s;
    unsigned count;
    int status;
  } cases[] = {
      {1, three.data(), 3, kKorStsMirrorNotTwo},
      {1, three.data(), 1, kKorStsMirrorNotTwo},
      {13, many.data(), 5, kKorStsRaid10Odd},
      {15, three.data(), 3, kKorStsMirrorVolumeOdd},
      {26, many.data(), 7, kKorStsRaid50Groups},
      {3, many.data(), kCrMaxMembers + 1, kKorStsTooManyMembers},
      {5, four.data(), 4, kKorStsBadContainerType},
      {0, four.data(), 4, kKorStsBadContainerType},
      {3, nullptr, 2, KOR_STS_MISSING_ARGUMENT},
      {3, four.data(), 0, KOR_STS_MISSING_ARGUMENT},
  };
  host.resetCounts();
  for (const auto& c : cases)
    EXPECT_EQ(statusOf([&] { return CT_CreateNewContainer(ctx, 1, c.type, c.s, c.count, 0, 0); }), c.status)
        << c.type << "/" << c.count;
  EXPECT_EQ(host.fibCount(KOR_FIB_CONTAINER_COMMAND), 0u);
  EXPECT_TRUE(modelContainers().empty());
}

// Calls CT_ContainerCreate with a hand-built record, so the answer mapping is tested apart from
// the code that fills records. Several answers besides 305 count as created; 293 and 37 mean not
// done, and 0 and 1 mean failed.
TEST_F(ContainerRecordTest, CreationAnswersMap) {
  const struct {
    uint32_t reply;
    int status;
  } cases[] = {{305, kKorStsCreated}, {297, kKorStsCreated}, {112, kKorStsCreated}, {115, kKorStsCreated},
               {131, kKorStsCreated}, {337, kKorStsCreated}, {293, kKorStsCreateNotDone},
               {37, kKorStsCreateNotDone}, {0, kKorStsCreateFailed}, {1, kKorStsCreateFailed}};
  // A volume of one member on slice 1, a new number and place each time.
  CreateContainer record;
  std::memset(&record, 0, sizeof record);
  korPutU32(record.bytes, kCrKind, kCtKindVolume);
  korPutU32(record.bytes, kCrCount, 1);
  // One member entry: slice 1, a start filled in per case, and a length of 1000 blocks.
  korPutU32(record.bytes, kCrMembers, 1);
  korPutU32(record.bytes, kCrMembers + 8, 1000);
  uint32_t number = 0;
  for (const auto& c : cases) {
    fw().createReply = c.reply;
    korPutU32(record.bytes, kCrNumber, number);
    // Starts lie 1000 blocks apart, exactly one member length, so number 2 begins at 2128, right
    // after the place of number 1.
    korPutU32(record.bytes, kCrMembers + 4, 128 + 1000 * number);
    EXPECT_EQ(statusOf([&] { return CT_ContainerCreate(ctx, &record); }), c.status) << c.reply;
    // Only the firmware's own "made" (305) makes it in the model.
    EXPECT_EQ(sim::SimCreate::exists(model(), number), c.reply == 305) << c.reply;
    ++number;
  }
  // A transport failure is a failed creation, never a made one.
  fw().createReply = 305;
  // The reply is set back to 305 first, so a success leaking through the failed transport would
  // show as a created container.
  host.failFib(KOR_FIB_CONTAINER_COMMAND, EIO, 0, 1);
  EXPECT_EQ(statusOf([&] { return CT_ContainerCreate(ctx, &record); }), kKorStsCreateFailed);
  host.clearFaults();
  // Counts over the whole test: neither a bad answer nor the transport error makes the code fall
  // back to the old command.
  EXPECT_EQ(sentCount(kCtCodeOldCreate), 0u);
}

// The old forms of volumes, stripes and RAID 5 carry the first 31, 31 and 10 members: a
// request with more is refused before the old command is sent, never made without the rest.
TEST_F(ContainerRecordTest, OlderFirmwareNeverDropsMembers) {
  // With the new command refused by the model, creation goes on to the old one, which is where the
  // smaller member limits apply.
  model().refuse(kCtCodeCreateContainer);
  const struct {
    KOR_CONTAINER_TYPE type;
    unsigned count;
    int status;
  } cases[] = {
      {4, 11, kKorStsTooManyMembers}, {3, 32, kKorStsTooManyMembers}, {2, 32, kKorStsTooManyMembers},
      {4, 10, kKorStsCreated},        {3, 31, kKorStsCreated},
  };
  uint32_t number = 1;
  unsigned long long at = kFirstFree;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << "/" << c.count);
    std::vector<KOR_STORAGE_DEVICE_SPACE> s;
    // Members are dealt over four disks in rows of 1 MiB: member 5 lands on target 2, one row
    // down.
    for (unsigned k = 0; k < c.count; ++k) s.push_back(space(static_cast<uint8_t>(1 + k % 4), at + (k / 4) * kMiB, kMiB));
    const size_t before = sentCount(kCtCodeOldCreate);
    EXPECT_EQ(statusOf([&] { return CT_CreateNewContainer(ctx, number, c.type, s.data(), c.count, 65536, 0); }),
              c.status);
    const bool made = c.status == kKorStsCreated;
    EXPECT_EQ(sentCount(kCtCodeOldCreate), before + (made ? 1u : 0u));
    EXPECT_EQ(sim::SimCreate::membersOf(model(), number), made ? c.count : 0u);
    // Moves past the rows just used, rounded up: 10 members take 3 rows and 31 take 8. A refused
    // request used no space, so the position stays.
    if (made) at += ((c.count + 3) / 4) * kMiB;
    ++number;
  }
}

// Compares two recorded commands for one request: the new record, which the model refuses, and the
// old one sent after it. The new record serves as the reference, so the checks show which fields
// each old form keeps, moves or drops.
TEST_F(ContainerRecordTest, OlderFirmwareGetsTheOldRecord) {
  model().refuse(kCtCodeCreateContainer);
  const struct {
    KOR_CONTAINER_TYPE type;
    std::vector<uint8_t> targets;
    uint32_t kind;
    bool oldForm;  // the kind has an old form beyond its kind word
  } cases[] = {
      {3, {1, 2}, kCtKindVolume, true},        {1, {1, 2}, kCtKindMirror, true},
      {2, {3, 4}, kCtKindStripe, true},        {4, {1, 2, 3}, kCtKindRaid5, true},
      {13, {1, 2, 3, 4}, kCtKindRaid10, true}, {15, {1, 2, 3, 4}, kCtKindMirrorVolume, true},
      {26, {1, 2, 3, 4, 1, 2}, kCtKindRaid50, false},
  };
  uint32_t number = 1;
  unsigned slotNumber = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    std::vector<KOR_STORAGE_DEVICE_SPACE> s;
    for (size_t k = 0; k < c.targets.size(); ++k)
      s.push_back(space(c.targets[k], kFirstFree + (slotNumber + k / 4) * 8 * kMiB, 8 * kMiB));
    // Counts rows of 8 MiB rather than containers: six members take two rows, four or fewer take
    // one. It advances even when nothing was made, which merely leaves a gap.
    slotNumber += static_cast<unsigned>((c.targets.size() + 3) / 4);
    const size_t before = sentCount(kCtCodeOldCreate);
    const int status = statusOf([&] {
      return CT_CreateNewContainer(ctx, number, c.type, s.data(), static_cast<unsigned>(s.size()), 65536, 0);
    });
    const std::vector<uint8_t> fresh = sent(kCtCodeCreateContainer).back();
    // The simulated firmware's older command makes kinds 1 to 4 only.
    EXPECT_EQ(status, c.kind <= kCtKindRaid5 ? kKorStsCreated : kKorStsCreateNotDone);
    // Exactly one old command per request: the fallback is not repeated, even when its answer is a
    // failure.
    ASSERT_EQ(sentCount(kCtCodeOldCreate), before + 1);
    const std::vector<uint8_t> old = sent(kCtCodeOldCreate).back();
    // Both pointers skip the 32 bytes ahead of the record, so the offsets below count from the
    // record's first word, its kind.
    const uint8_t* n = fresh.data() + 32;
    const uint8_t* o = old.data() + 32;
    EXPECT_EQ(korGetU32(o, 0), c.kind);
    if (!c.oldForm) {
      // A kind without an old form: the zeroed record with its kind word, for the firmware to
      // answer.
      for (size_t k = 4; k < kCreateRecordSize; k += 4) ASSERT_EQ(korGetU32(o, k), 0u) << k;
      EXPECT_FALSE(sim::SimCreate::exists(model(), number));
      ++number;
      continue;
    }
    switch (c.kind) {
      case kCtKindVolume:
        // The volume form keeps the new layout up to byte 420 and zeroes the next word. The stripe
        // form below copies that word too.
        EXPECT_EQ(std::memcmp(o + 4, n + 4, 416), 0);
        EXPECT_EQ(korGetU32(o, 420), 0u);
        break;
      case kCtKindStripe:
        EXPECT_EQ(std::memcmp(o + 4, n + 4, 420), 0);
        break;
      case kCtKindRaid5:
        // 252 bytes fewer than for a volume, which is 21 entries of 12 bytes: the difference
        // between the limits of 31 and 10 members.
        EXPECT_EQ(std::memcmp(o + 4, n + 4, 164), 0);
        for (size_t k = 168; k < kCreateRecordSize; k += 4) ASSERT_EQ(korGetU32(o, k), 0u) << k;
        break;
      case kCtKindMirror:
        EXPECT_EQ(std::memcmp(o + 4, n + 4, 28), 0);
        // The header ends at byte 32 in this form, and the two slice and start pairs move up to
        // follow it directly.
        EXPECT_EQ(std::memcmp(o + 32, n + kCrMirrorMembers, 16), 0);
        for (size_t k = 48; k < kCreateRecordSize; k += 4) ASSERT_EQ(korGetU32(o, k), 0u) << k;
        break;
      case kCtKindRaid10:
        EXPECT_EQ(std::memcmp(o + 4, n + 4, 28), 0);
        // The stripe size moves to byte 32 and the members start at byte 40. An entry is 8 bytes
        // here, not 12, because the member's length is not carried over.
        EXPECT_EQ(korGetU32(o, 32), korGetU32(n, kCrStripe));
        for (size_t k = 0; k < s.size(); ++k) {
          EXPECT_EQ(korGetU32(o, 40 + 8 * k), korGetU32(n, kCrMembers + 12 * k));
          EXPECT_EQ(korGetU32(o, 44 + 8 * k), korGetU32(n, kCrMembers + 12 * k + 4));
        }
        break;
      case kCtKindMirrorVolume:
        EXPECT_EQ(std::memcmp(o + 4, n + 4, 28), 0);
        for (size_t k = 0; k < s.size(); ++k) {
          // Entries stay 12 bytes apart but start at byte 32, and the slice shrinks to 16 bits,
          // with start and length in the two words after it.
          EXPECT_EQ(korGetU16(o, 32 + 12 * k), korGetU32(n, kCrMembers + 12 * k));
          EXPECT_EQ(korGetU32(o, 36 + 12 * k), korGetU32(n, kCrMembers + 12 * k + 4));
          EXPECT_EQ(korGetU32(o, 40 + 12 * k), korGetU32(n, kCrMembers + 12 * k + 8));
        }
        break;
    }
    if (c.kind <= kCtKindRaid5) {
      EXPECT_EQ(sim::SimCreate::membersOf(model(), number), s.size());
    }
    ++number;
  }
}

// ---- Secondary records ---------------------------------------------------------------------------

TEST_F(ContainerRecordTest, SecondaryRecordAndAnswers) {
  // The members of a secondary container are containers themselves, so two are put into the model
  // first, on different slices.
  model().addContainer(1, 1, {{0, 128, 32768}});
  model().addContainer(2, 1, {{1, 128, 32768}});
  const unsigned members[2] = {1, 2};
  EXPECT_EQ(CT_GenerateSecondary(ctx, 9, 2, members, 2, 65536), KOR_STATUS_SUCCESS);
  ASSERT_EQ(sentCount(kCtCodeCreateStripeSet), 1u);
  const std::vector<uint8_t> r = sent(kCtCodeCreateStripeSet)[0];
  // The new container's number travels as a command parameter, while the record holds the member
  // count, the stripe in blocks and the member numbers.
  EXPECT_EQ(param(r, 1), 9u);
  EXPECT_EQ(word(r, kSecCount), 2u);
  EXPECT_EQ(word(r, kSecStripe), 128u);
  EXPECT_EQ(word(r, kSecMembers), 1u);
  EXPECT_EQ(word(r, kSecMembers + 4), 2u);
  for (size_t k = kSecMembers + 8; k < kSecondaryRecordSize; k += 4) ASSERT_EQ(word(r, k), 0u);

  // A volume set: CREATE_VOLUME_SET; an answer the command does not give is a failure.
  model().answer(kCtCodeCreateVolumeSet, {322, 0, 0, {}});
  EXPECT_EQ(statusOf([&] { return CT_GenerateSecondary(ctx, 10, 3, members, 2, 0); }), kKorStsSecondaryFailed);
  EXPECT_EQ(sentCount(kCtCodeCreateVolumeSet), 1u);

  std::vector<unsigned> many(kSecMaxMembers + 1, 1);
  host.resetCounts();
  // Type 2 goes out as a stripe set and type 3 as a volume set; type 4 has no command here and
  // fails without sending anything.
  EXPECT_EQ(statusOf([&] { return CT_GenerateSecondary(ctx, 10, 4, members, 2, 0); }), kKorStsSecondaryFailed);
  EXPECT_EQ(statusOf([&] { return CT_GenerateSecondary(ctx, 10, 3, many.data(), kSecMaxMembers + 1, 0); }),
            kKorStsTooManyMembers);
  EXPECT_EQ(statusOf([&] { return CT_GenerateSecondary(ctx, 10, 3, members, 0, 0); }), KOR_STS_MISSING_ARGUMENT);
  EXPECT_EQ(host.fibCount(KOR_FIB_CONTAINER_COMMAND), 0u);
}

// ---- Morph records ---------------------------------------------------------------------------------

TEST_F(ContainerRecordTest, MorphTargetMap) {
  // Indexed by container type, with 0 for a type that cannot be a morph target. Different types
  // may share a kind: 4 and 8 both give 4, 9 and 10 both give 9.
  const uint32_t expected[] = {0, 2, 3, 1, 4, 0, 0, 0, 4, 9, 9, 13, 13, 10, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (uint32_t type = 0; type < sizeof expected / sizeof expected[0]; ++type)
    EXPECT_EQ(CT_MorphTargetKind(type), expected[type]) << type;
}

TEST_F(ContainerRecordTest, MorphRecordBytes) {
  model().addContainer(3, 4, {{0, 128, 32768}, {1, 128, 32768}, {2, 128, 32768}});
  model().answer(kCtCodeGenMorph, {253, 0, 0, {}});
  // Position and length are 0 because a morph names whole devices. Targets 4 and 2 become the
  // slice bytes 3 and 1, in the caller's order.
  KOR_STORAGE_DEVICE devices[2] = {space(4, 0, 0).device, space(2, 0, 0).device};
  // Replacing the members: a 64 KiB stripe travels as 128 blocks, a size of all ones as -1.
  EXPECT_EQ(CT_GenerateMorphContainer(ctx, 3, 4, 2, devices, 65536, ~0ull, 0), KOR_STATUS_SUCCESS);
  // Adding them, with a new size in bytes.
  EXPECT_EQ(CT_GenerateMorphContainer(ctx, 3, 13, 2, devices, 0, 64 * kMiB, 1), KOR_STATUS_SUCCESS);
  // No devices.
  EXPECT_EQ(CT_GenerateMorphContainer(ctx, 3, 3, 0, nullptr, 0, 0, 0), KOR_STATUS_SUCCESS);
  const auto r = sent(kCtCodeGenMorph);
  ASSERT_EQ(r.size(), 3u);
  const struct {
    uint32_t kind, count, stripe, size, mode;
    std::vector<uint8_t> slices;
  } expected[] = {{4, 2, 128, 0xFFFFFFFFu, kMoModeReplace, {3, 1}},
                  {10, 2, 0, 64 * 2048, kMoModeAdd, {3, 1}},
                  {1, 0, 0, 0, kMoModeNoDevices, {}}};
  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(word(r[k], kMoContainer), 3u);
    EXPECT_EQ(word(r[k], kMoKind), expected[k].kind);
    EXPECT_EQ(word(r[k], kMoDevices), expected[k].count);
    EXPECT_EQ(word(r[k], kMoStripe), expected[k].stripe);
    EXPECT_EQ(word(r[k], kMoNewSize), expected[k].size);
    EXPECT_EQ(word(r[k], kMoMode), expected[k].mode);
    // Slices are single bytes, unlike the words around them, and the slots after the last device
    // must be 0.
    for (size_t s = 0; s < kMoMaxSlices; ++s)
      EXPECT_EQ(r[k][32 + kMoSlices + s], s < expected[k].slices.size() ? expected[k].slices[s] : 0) << s;
  }
}

TEST_F(ContainerRecordTest, MorphRefusalsAndAnswers) {
  model().addContainer(3, 1, {{0, 128, 32768}});
  KOR_STORAGE_DEVICE device = space(2, 0, 0).device;
  host.resetCounts();
  // Nothing is sent for a request that cannot be carried out.
  EXPECT_EQ(statusOf([&] { return CT_GenerateMorphContainer(ctx, 3, 3, 0, nullptr, 0, 0, 1); }), kKorStsMorphRefused);
  EXPECT_EQ(statusOf([&] { return CT_GenerateMorphContainer(ctx, 3, 5, 1, &device, 0, 0, 0); }),
            kKorStsBadContainerType);
  EXPECT_EQ(statusOf([&] { return CT_GenerateMorphContainer(ctx, 3, 3, 1, &device, 0, 1ull << 41, 0); }),
            kKorStsBlocksTooLarge);
  EXPECT_EQ(host.fibCount(KOR_FIB_CONTAINER_COMMAND), 0u);

  const struct {
    uint32_t reply;
    int status;
  } answers[] = {{253, 1},   {255, 324}, {256, 41},  {257, 325}, {258, 326}, {259, 327},
                 {260, 91},  {261, 31},  {331, 496}, {332, 497}, {0, 323},   {254, 323}};
  for (const auto& a : answers) {
    model().answer(kCtCodeGenMorph, {a.reply, 0, 0, {}});
    EXPECT_EQ(statusOf([&] { return CT_GenerateMorphContainer(ctx, 3, 3, 1, &device, 0, 0, 1); }), a.status)
        << a.reply;
  }
}

TEST_F(ContainerRecordTest, MorphContainerChecks) {
  model().memory.resize(1);
  model().addContainer(3, 1, {{0, 128, 32768}});
  model().answer(kCtCodeGenMorph, {253, 0, 0, {}});
  tag_KOR_CONTAINER c = {3, 0, 0};
  // 17 copies of one device are enough, as the first check concerns the count. Later calls pass
  // the same array with a count of 1.
  std::vector<KOR_STORAGE_DEVICE> devices(17, space(2, 0, 0).device);
  host.resetCounts();
  EXPECT_EQ(statusOf([&] { return CT_MorphContainer(ctx, &c, 3, 17, devices.data(), 0, 0, 1); }),
            kKorStsTooManyMembers);
  // Type 8 does have a morph kind in CT_MorphTargetKind, yet CT_MorphContainer turns it down, so
  // its choice of types is narrower than the table's.
  EXPECT_EQ(statusOf([&] { return CT_MorphContainer(ctx, &c, 8, 1, devices.data(), 0, 0, 1); }),
            kKorStsBadContainerType);
  EXPECT_EQ(statusOf([&] { return CT_MorphContainer(ctx, nullptr, 3, 1, devices.data(), 0, 0, 1); }),
            KOR_STS_MISSING_ARGUMENT);
  EXPECT_EQ(host.fibCount(KOR_FIB_CONTAINER_COMMAND), 0u);

  EXPECT_EQ(CT_MorphContainer(ctx, &c, 3, 1, devices.data(), 0, 0, 1), KOR_STATUS_SUCCESS);
  EXPECT_EQ(sentCount(kCtCodeGenMorph), 1u);

  // A device that already holds more than a third of the partition table takes no more: a
  // table of five entries, two of them on the device.
  model().deleteContainer(3);
  model().memory.resize(1);
  model().addContainer(3, 1, {{0, 128, 32768}});
  // Containers 10 and 11 sit back to back on slice 1, the device of target 2: blocks 128 to 1127,
  // then 1128 to 2127. Two of five entries is over a third, as 2 * 3 = 6 exceeds 5.
  model().addContainer(10, 1, {{1, 128, 1000}});
  model().addContainer(11, 1, {{1, 1128, 1000}});
  EXPECT_EQ(statusOf([&] { return CT_MorphContainer(ctx, &c, 3, 1, devices.data(), 0, 0, 1); }),
            KOR_STS_DEVICE_PARTITIONS_FULL);
  // Still the one morph from the accepted call above, so the full device was noticed before
  // anything was sent.
  EXPECT_EQ(sentCount(kCtCodeGenMorph), 1u);
}

}  // namespace
