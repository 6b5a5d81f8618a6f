/*
 * Runs the software sector calls against a simulated adapter and compares the bytes left on the
 * simulated disks. A test plants a sector in the partition table, makes a CT_ call on the context
 * opened in SetUp, and reads back the sector or the commands sent: 208 reads a sector, 209 writes
 * one. Setting or clearing the spare flag reads first and writes second, so the tests also cover
 * what happens when that read fails.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_swsector.h"
#include "sim/SimContainers.h"
#include "sim/SimPartitionTable.h"
#include "sim_fixture.h"

namespace {

class SwSectorTest : public SimHostTest {
 protected:
  void SetUp() override {
    SimHostTest::SetUp();
    host.addAdapter(0);
    ppi = std::make_unique<sim::SimPartitionTable>(host);
    handle = openLocal(0, 1);
    ASSERT_NE(handle, 0u);
    ctx = UtilGetContextFromHandle(handle);
    // Set, clear and read check this feature bit before sending a request; without it they would
    // throw KOR_STS_NOT_SUPPORTED_BY_ADAPTER.
    korPutU32(ctx->generalInfo.bytes, kGeneralInfoFeatureBits, kFeatureSwSector | 0x4);
    for (uint32_t id : {1u, 2u, 3u, 4u, 5u, 6u, 0x21u}) containers().addDisk(id, 10000);
  }
  // The software sector of the disk at firmware id `id`, as the disk holds it.
  sim::SimSwSector& sector(uint32_t id) { return ppi->sector(0, id); }
  sim::SimContainers& containers() { return host.adapter(0)->containers; }
  // Builds what formatting writes: the 11-character signature plus its zero in bytes 0 to 11, 1 at
  // offset 12, 4 at 16, the flag at 20, and zeros elsewhere.
  static sim::SimSwSector fresh(uint32_t flag) {
    sim::SimSwSector s{};
    std::memcpy(s.data(), "KoRaPiFuN:)", 12);
    korPutU32(s.data(), 12, 1);
    korPutU32(s.data(), 16, 4);
    korPutU32(s.data(), 20, flag);
    return s;
  }
  // Turns a thrown status into a value to compare. A status that the call returns is dropped, and
  // ending without a throw counts as success.
  static KOR_STATUS thrown(std::function<void()> call) {
    try {
      call();
    } catch (KOR_STATUS status) {
      return status;
    }
    return KOR_STATUS_SUCCESS;
  }

  std::unique_ptr<sim::SimPartitionTable> ppi;
  KOR_HANDLE handle = 0;
  KORAPI_CONTEXT* ctx = nullptr;
};

TEST_F(SwSectorTest, TheRecordIsTheDiskFormat) {
  KORAPI_SW_METADATA s;
  // Nonzero filler makes a byte that formatting leaves unwritten show up in the comparison.
  std::memset(&s, 0xAA, sizeof s);
  CT_FormatSWSector(&s);
  const sim::SimSwSector expected = fresh(0);
  EXPECT_EQ(std::memcmp(&s, expected.data(), sizeof s), 0);
}

TEST_F(SwSectorTest, SettingOnAnyOtherContentWritesAFreshSector) {
  sim::SimSwSector junk;
  junk.fill(0x5C);
  sector(0x21) = junk;
  ASSERT_EQ(CT_SetCandidateSpare(ctx, 0x21), KOR_STATUS_SUCCESS);
  EXPECT_EQ(sector(0x21), fresh(1));
  // The request: the device in param1, the sector's size in param2.
  const _FIB last = host.receivedFibs().back();
  EXPECT_EQ(korGetU32(last.data, 4), 209u);
  EXPECT_EQ(korGetU32(last.data, 8), 0x21u);
  EXPECT_EQ(korGetU32(last.data, 12), 384u);
  EXPECT_EQ(CT_IsCandidateSpare(ctx, 0x21), 1u);
}

TEST_F(SwSectorTest, ClearingAnUnformattedDiskFormatsIt) {
  ASSERT_EQ(CT_ClrCandidateSpare(ctx, 3), KOR_STATUS_SUCCESS);  // the disk reads zeros
  EXPECT_EQ(sector(3), fresh(0));
  EXPECT_EQ(CT_IsCandidateSpare(ctx, 3), 0u);
}

TEST_F(SwSectorTest, AFormattedSectorKeepsItsOtherBytes) {
  sim::SimSwSector s = fresh(0);
  s[200] = 0x77;
  // The word at 12 differs from the 1 of a fresh sector, yet the sector counts as formatted: it is
  // kept, and just the flag at 20 changes.
  korPutU32(s.data(), 12, 9);
  sector(4) = s;
  ASSERT_EQ(CT_SetCandidateSpare(ctx, 4), KOR_STATUS_SUCCESS);
  korPutU32(s.data(), 20, 1);
  EXPECT_EQ(sector(4), s);
  ASSERT_EQ(CT_ClrCandidateSpare(ctx, 4), KOR_STATUS_SUCCESS);
  korPutU32(s.data(), 20, 0);
  EXPECT_EQ(sector(4), s);
}

TEST_F(SwSectorTest, OnlyTheExactSignatureCounts) {
  sim::SimSwSector s = fresh(1);
  s[11] = 'X';  // no terminating zero
  sector(5) = s;
  EXPECT_EQ(CT_IsCandidateSpare(ctx, 5), 0u);
  s = fresh(7);  // the word as stored
  sector(6) = s;
  EXPECT_EQ(CT_IsCandidateSpare(ctx, 6), 7u);
}

TEST_F(SwSectorTest, WithoutTheFeatureNothingIsSent) {
  for (int variant = 0; variant < 2; ++variant) {
    if (variant == 0) {
      korPutU32(ctx->generalInfo.bytes, kGeneralInfoFeatureBits, ~kFeatureSwSector);
    } else {
      korPutU32(ctx->generalInfo.bytes, kGeneralInfoFeatureBits, kFeatureSwSector);
      ctx->swSectorDisabled = 1;
    }
    // The disk holds a set flag, so the answer 0 below must come from the feature check and not
    // from the content.
    sector(1) = fresh(1);
    EXPECT_EQ(CT_IsCandidateSpare(ctx, 1), 0u) << variant;
    EXPECT_EQ(thrown([&] { CT_SetCandidateSpare(ctx, 1); }), KOR_STS_NOT_SUPPORTED_BY_ADAPTER) << variant;
    EXPECT_EQ(thrown([&] { CT_ClrCandidateSpare(ctx, 1); }), KOR_STS_NOT_SUPPORTED_BY_ADAPTER) << variant;
    KORAPI_SW_METADATA sector;
    EXPECT_EQ(thrown([&] { CT_ReadSWSector(ctx, 1, &sector); }), KOR_STS_NOT_SUPPORTED_BY_ADAPTER) << variant;
    EXPECT_EQ(containers().countOf(208) + containers().countOf(209), 0u) << variant;
  }
}

TEST_F(SwSectorTest, TheControllersAnswersAreMapped) {
  struct Case {
    uint32_t ct;
    KOR_STATUS status;
  };
  const Case cases[] = {{219, KOR_STS_NO_SUCH_DEVICE},      {226, KOR_STS_NOT_SUPPORTED_BY_ADAPTER},
                        {350, KOR_STS_INVALID_PARAMETER},   {351, KOR_STS_INVALID_PARAMETER},
                        {0, KOR_STS_CT_REFUSED},            {217, KOR_STS_CT_REFUSED}};
  for (const Case& c : cases) {
    containers().sectorStatus = c.ct;
    sector(2) = fresh(1);
    // Of the three calls below, just the direct write sends a 209, hence one more than this count.
    const uint64_t writes = containers().countOf(209);
    // From here on this name hides the fixture's sector(), so the disk has to be filled before the
    // declaration.
    KORAPI_SW_METADATA sector;
    EXPECT_EQ(thrown([&] { CT_ReadSWSector(ctx, 2, &sector); }), c.status) << c.ct;
    EXPECT_EQ(thrown([&] { CT_WriteSWSector(ctx, 2, &sector); }), c.status) << c.ct;
    // A failed read is never followed by a write, and the test answers 0.
    EXPECT_EQ(thrown([&] { CT_SetCandidateSpare(ctx, 2); }), c.status) << c.ct;
    EXPECT_EQ(containers().countOf(209), writes + 1) << c.ct;
    EXPECT_EQ(CT_IsCandidateSpare(ctx, 2), 0u) << c.ct;
  }
  containers().sectorStatus = 218;
  // Here the command itself is refused, whereas the loop above varied the status the sector
  // request answers with.
  containers().refuse(208);
  EXPECT_EQ(CT_IsCandidateSpare(ctx, 2), 0u);
  EXPECT_EQ(thrown([&] { CT_SetCandidateSpare(ctx, 2); }), KOR_STS_CT_REFUSED);
}

}  // namespace
