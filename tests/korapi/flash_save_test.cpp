#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "apps/korapi/fa_filesys.h"
#include "apps/korapi/fa_scsi.h"
#include "flash_fixture.h"
#include "sim/SimFlash.h"
#include "sim_fixture.h"

namespace {

class FlashPciIdsTest : public SimHostTest {
 protected:
  void SetUp() override {
    SimHostTest::SetUp();
    host.addAdapter(0);
    flash.adapter(0).pciIds = {{0x1F0A, 0x0285, 0x9A55, 0x02C3}};
    handle = openLocal(0, KOR_ACC_READ_ONLY);
    ASSERT_NE(handle, 0u);
    context = UtilGetContextFromHandle(handle);
    context->scsiMethod = 2;
    host.resetCounts();
  }

  sim::SimFlash flash{host};
  KOR_HANDLE handle = 0;
  KORAPI_CONTEXT* context = nullptr;
};

TEST_F(FlashPciIdsTest, OneRequestForTheFourIds) {
  uint16_t ids[4] = {};
  ASSERT_EQ(KorGetPCIIds(handle, ids), KOR_STATUS_SUCCESS);
  EXPECT_EQ(ids[0], 0x1F0A);
  EXPECT_EQ(ids[1], 0x0285);
  EXPECT_EQ(ids[2], 0x9A55);
  EXPECT_EQ(ids[3], 0x02C3);

  // One SCSI sub-command 82 to the flash device: offset 0, length 0, selector 17, no data.
  const std::vector<_FIB> sent = host.receivedFibs();
  ASSERT_EQ(sent.size(), 1u);
  const _FIB& fib = sent[0];
  EXPECT_EQ(fib.Header.Command, KOR_FIB_CONTAINER_COMMAND);
  EXPECT_EQ(fib.Header.Size, 20u + 236u);
  EXPECT_EQ(korGetU32(fib.data, 0), 3u);
  EXPECT_EQ(korGetU32(fib.data, 4), 9u);
  EXPECT_EQ(korGetU32(fib.data, 8), 2u) << "the context's SCSI method";
  EXPECT_EQ(korGetU32(fib.data, 12), 0x10610299u);
  EXPECT_EQ(korGetU32(fib.data, 16), 82u);
  EXPECT_EQ(korGetU32(fib.data, 20), 0u);
  EXPECT_EQ(korGetU32(fib.data, 24), 0u);
  EXPECT_EQ(korGetU32(fib.data, 28), 17u);
  for (size_t k = 32; k < 20 + 236; ++k) ASSERT_EQ(fib.data[k], 0) << k;
  ASSERT_EQ(flash.adapter(0).log.size(), 1u);
  EXPECT_EQ(flash.adapter(0).log[0].selector, 17u);
}

TEST_F(FlashPciIdsTest, FailuresLeaveTheIdsAlone) {
  struct Case {
    const char* what;
    KOR_STATUS expected;
    uint64_t fibs;
  };
  const Case cases[] = {
      {"unknown handle", KOR_STS_INVALID_HANDLE, 0},
      {"access not readable", KOR_STS_ACCESS_NOT_READABLE, 0},
      {"adapter paused", KOR_STS_ADAPTER_PAUSED, 0},
      {"no buffer", KOR_STS_MISSING_ARGUMENT, 0},
      {"firmware refuses", KOR_STS_SCSI_BAD_STATUS, 1},
      {"driver fails", KOR_STS_UX_IOCTL_FAILED, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.resetCounts();
    host.clearFaults();
    flash.adapter(0).refuseRequest = 0;
    flash.adapter(0).clearLog();
    context->access = KOR_ACC_READ_ONLY;
    context->paused = 0;
    KOR_HANDLE h = handle;
    uint16_t ids[4] = {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA};
    uint16_t* out = ids;
    const std::string what = c.what;
    if (what == "unknown handle") h = 0x7777;
    if (what == "access not readable") context->access = KOR_ACC_UNKNOWN;
    if (what == "adapter paused") context->paused = 1;
    if (what == "no buffer") out = nullptr;
    if (what == "firmware refuses") flash.adapter(0).refuseRequest = 1;
    if (what == "driver fails") host.failFib(KOR_FIB_CONTAINER_COMMAND, EIO);
    EXPECT_EQ(KorGetPCIIds(h, out), c.expected);
    EXPECT_EQ(host.fibCount(KOR_FIB_CONTAINER_COMMAND), c.fibs);
    for (uint16_t id : ids) EXPECT_EQ(id, 0xAAAA);
  }
  host.clearFaults();
  context->access = KOR_ACC_READ_ONLY;
  context->paused = 0;
}


// ---- Saving the flash -----------------------------------------------------------------------

class FlashSaveTest : public FlashTest {
 protected:
  // What a save of the adapter's areas must write, from the format alone.
  static ufi_test::Ufi expectedTwoImages(const sim::SimFlashAdapter& a, int32_t build, uint32_t biosId,
                                         uint32_t mainId, uint32_t mainDirBuild) {
    return ufi_test::make(idsOf(a), build, {{biosId, a.bios}, {mainId, a.main, mainDirBuild}});
  }
};

TEST_F(FlashSaveTest, TwoImageAdapterSavesBiosAndMainInTwoParts) {
  const KOR_HANDLE a = openFlashAdapter(0, 7);
  sim::SimFlashAdapter& fw = flash.adapter(0);
  fw.pattern(1, 2097152).directory(0x400, 4321);
  uint16_t ids[4] = {};
  ASSERT_EQ(KorGetPCIIds(a, ids), KOR_STATUS_SUCCESS);
  EXPECT_EQ(ids[3], 0x00D1);
  fw.clearLog();

  ASSERT_EQ(KorReadFlashToFile(a, "fw", 0), KOR_STATUS_SUCCESS);

  // The ids, then the BIOS area and the main area in 224-byte pieces from offset 0.
  ASSERT_EQ(fw.log.size(), 9657u);
  EXPECT_EQ(fw.log[0].selector, 17u);
  EXPECT_EQ(fw.log[0].offset, 0u);
  EXPECT_EQ(fw.log[0].length, 0u);
  for (size_t k = 1; k < fw.log.size(); ++k) {
    const bool bios = k <= 293;
    const size_t piece = bios ? k - 1 : k - 294;
    const uint32_t area = bios ? 65536u : 2097152u;
    ASSERT_EQ(fw.log[k].selector, bios ? 0x120C8u : 0x12078u) << k;
    ASSERT_EQ(fw.log[k].offset, piece * 224) << k;
    ASSERT_EQ(fw.log[k].length, std::min<uint32_t>(224, area - static_cast<uint32_t>(piece * 224))) << k;
  }
  EXPECT_EQ(fw.log[293].length, 128u);
  EXPECT_EQ(fw.log.back().length, 64u);

  const std::vector<uint8_t> part1 = file("fw01.ufi"), part2 = file("fw02.ufi");
  ASSERT_EQ(part1.size(), 1000000u);
  ASSERT_EQ(part2.size(), 1162920u);
  EXPECT_FALSE(ufi_test::exists(path("fw03.ufi")));
  // The headers, byte by byte.
  const char title[32] = "Velmora User Flash Image B4321\x1A";
  EXPECT_EQ(std::memcmp(part1.data(), title, 32), 0);
  EXPECT_EQ(korGetU32(part1.data(), 40), 0x1F0Au);
  EXPECT_EQ(korGetU32(part1.data(), 44), 0x0410u);
  EXPECT_EQ(korGetU32(part1.data(), 48), 0x1F0Au);
  EXPECT_EQ(korGetU32(part1.data(), 52), 0x00D1u);
  EXPECT_EQ(korGetU32(part1.data(), 56), 2162804u);
  EXPECT_EQ(korGetU32(part1.data(), 60), 1u);
  EXPECT_EQ(korGetU32(part2.data(), 60), 2u);
  EXPECT_EQ(korGetU32(part1.data(), 64), 2u);
  EXPECT_EQ(korGetU32(part1.data(), 68), 2u);
  EXPECT_EQ(korGetU32(part1.data(), 72), 4321u);
  EXPECT_EQ(korGetU32(part1.data(), 36), ~korGetU32(part1.data(), 32));
  EXPECT_EQ(korGetU32(part1.data(), 32) >> 16, 0u);
  EXPECT_EQ(std::memcmp(part1.data(), part2.data(), 60), 0) << "every part repeats the headers";
  EXPECT_EQ(std::memcmp(part1.data() + 64, part2.data() + 64, 116 - 64), 0);
  // Image 0: id 2 at 116, 65536 bytes, no directory; image 1: id 1 after it with the build word.
  EXPECT_EQ(korGetU32(part1.data(), 76), 2u);
  EXPECT_EQ(korGetU32(part1.data(), 80), 116u);
  EXPECT_EQ(korGetU32(part1.data(), 84), 65536u);
  EXPECT_EQ(korGetU32(part1.data(), 92), 0u);
  EXPECT_EQ(korGetU32(part1.data(), 96), 1u);
  EXPECT_EQ(korGetU32(part1.data(), 100), 116u + 65536u);
  EXPECT_EQ(korGetU32(part1.data(), 104), 2097152u);
  EXPECT_EQ(korGetU32(part1.data(), 112), 4321u);

  // And everything else as the format makes it from the areas read.
  const std::vector<std::vector<uint8_t>> expected = expectedTwoImages(fw, 4321, 2, 1, 4321).parts(1454080);
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_TRUE(part1 == expected[0]);
  EXPECT_TRUE(part2 == expected[1]);

  // The saved buffers are gone, and the records say so; the header holds the next part number.
  for (const data_image_type& image : dataImage) EXPECT_EQ(image.data, nullptr);
  EXPECT_EQ(num_images, 2);
  EXPECT_EQ(build_number, 4321);
  EXPECT_EQ(fileHeader.partNumber, 3u);
}

TEST_F(FlashSaveTest, SecondSaveKeepsTheFilesAndFollowsNoLink) {
  const KOR_HANDLE a = openFlashAdapter(0, 7);
  flash.adapter(0).pattern(1, 2097152).directory(0x400, 4321);
  ASSERT_EQ(KorReadFlashToFile(a, "fw", 0), KOR_STATUS_SUCCESS);
  const std::vector<uint8_t> part1 = file("fw01.ufi"), part2 = file("fw02.ufi");
  flash.adapter(0).pattern(9, 2097152);

  EXPECT_EQ(KorReadFlashToFile(a, "fw", 0), 596);
  EXPECT_TRUE(file("fw01.ufi") == part1);
  EXPECT_TRUE(file("fw02.ufi") == part2);

  // A link planted at a part's name, to a file or to nowhere, is an existing name.
  ASSERT_EQ(::unlink(path("fw01.ufi").c_str()), 0);
  ufi_test::writeFile(path("target"), {1, 2, 3});
  ASSERT_EQ(::symlink(path("target").c_str(), path("fw01.ufi").c_str()), 0);
  EXPECT_EQ(KorReadFlashToFile(a, "fw", 0), 596);
  EXPECT_TRUE(file("target") == std::vector<uint8_t>({1, 2, 3}));
  ASSERT_EQ(::unlink(path("fw01.ufi").c_str()), 0);
  ASSERT_EQ(::symlink(path("nowhere").c_str(), path("fw01.ufi").c_str()), 0);
  EXPECT_EQ(KorReadFlashToFile(a, "fw", 0), 596);
  EXPECT_FALSE(ufi_test::exists(path("nowhere")));

  // Part 1 is new, part 2 exists: part 1 stays written, part 2 is kept.
  ASSERT_EQ(::unlink(path("fw01.ufi").c_str()), 0);
  EXPECT_EQ(KorReadFlashToFile(a, "fw", 0), 596);
  EXPECT_EQ(file("fw01.ufi").size(), 1000000u);
  EXPECT_FALSE(file("fw01.ufi") == part1);
  EXPECT_TRUE(file("fw02.ufi") == part2);

  // Allowed to overwrite, the save replaces both; a link there is refused, not followed.
  EXPECT_EQ(KorReadFlashToFile(a, "fw", 1), KOR_STATUS_SUCCESS);
  const std::vector<std::vector<uint8_t>> expected =
      expectedTwoImages(flash.adapter(0), 9999, 2, 1, 0).parts(1454080);
  EXPECT_TRUE(file("fw01.ufi") == expected[0]);
  EXPECT_TRUE(file("fw02.ufi") == expected[1]);
  ASSERT_EQ(::unlink(path("fw02.ufi").c_str()), 0);
  ASSERT_EQ(::symlink(path("target").c_str(), path("fw02.ufi").c_str()), 0);
  EXPECT_EQ(KorReadFlashToFile(a, "fw", 1), 586);
  EXPECT_TRUE(file("target") == std::vector<uint8_t>({1, 2, 3}));
}

TEST_F(FlashSaveTest, OneImageTypesSaveTheWholeMainArea) {
  struct Case {
    uint32_t adapterType;
    uint16_t subsystem;
    uint32_t imageId;
  };
  const Case cases[] = {{9, 209, 4},  {13, 209, 11}, {14, 209, 14}, {14, 217, 15}, {14, 262, 16},
                        {14, 300, 7}, {15, 217, 8},  {16, 217, 9},  {17, 217, 10}, {18, 217, 12}};
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.adapterType << " subsystem " << c.subsystem);
    const KOR_HANDLE h = openFlashAdapter(number, c.adapterType);
    sim::SimFlashAdapter& fw = flash.adapter(number);
    fw.pciIds[3] = c.subsystem;
    fw.pattern(static_cast<uint32_t>(number), 4456448).directory(4456448 - 2192, 5000 + c.adapterType);
    const std::string base = "one" + std::to_string(number);
    ASSERT_EQ(KorReadFlashToFile(h, base.c_str(), 0), KOR_STATUS_SUCCESS);
    EXPECT_EQ(fw.log.size(), 1u + 19895u);
    const ufi_test::Ufi expected = ufi_test::make(idsOf(fw), static_cast<int32_t>(5000 + c.adapterType),
                                                  {{c.imageId, fw.main, 5000 + c.adapterType}});
    const std::vector<std::vector<uint8_t>> parts = expected.parts(1454080);
    ASSERT_EQ(parts.size(), 4u);
    const size_t sizes[] = {1000000, 1454080, 1454080, 548672};
    for (uint32_t k = 0; k < 4; ++k) {
      const std::vector<uint8_t> written = file(ufi_test::partName(base, k + 1));
      EXPECT_EQ(written.size(), sizes[k]) << k;
      EXPECT_TRUE(written == parts[k]) << k;
    }
    EXPECT_FALSE(ufi_test::exists(path(ufi_test::partName(base, 5))));
    closeAdapter(h);
    ++number;
  }
}

TEST_F(FlashSaveTest, UnknownTypeSavesNothingAndNoDirectoryIsBuild9999) {
  const KOR_HANDLE other = openFlashAdapter(0, 3);
  EXPECT_EQ(KorReadFlashToFile(other, "x", 0), KOR_STATUS_SUCCESS);
  ASSERT_EQ(flash.adapter(0).log.size(), 1u) << "only the ids are read";
  EXPECT_FALSE(ufi_test::exists(path("x01.ufi")));

  const KOR_HANDLE a = openFlashAdapter(1, 10);
  flash.adapter(1).pattern(3, 2097152).directory(0x100, 7777, false);  // only the BIOS has one
  ASSERT_EQ(KorReadFlashToFile(a, "nodir", 0), KOR_STATUS_SUCCESS);
  const std::vector<uint8_t> part1 = file("nodir01.ufi");
  ASSERT_GE(part1.size(), 116u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(part1.data()), 31),
            std::string("Velmora User Flash Image B9999\x1A"));
  EXPECT_EQ(korGetU32(part1.data(), 72), 9999u);
  EXPECT_EQ(korGetU32(part1.data(), 76), 6u);
  EXPECT_EQ(korGetU32(part1.data(), 92), 7777u) << "the BIOS image's own directory";
  EXPECT_EQ(korGetU32(part1.data(), 96), 5u);
  EXPECT_EQ(korGetU32(part1.data(), 112), 0u);
}

TEST_F(FlashSaveTest, FailedRequestWritesNoFile) {
  const KOR_HANDLE a = openFlashAdapter(0, 8);
  sim::SimFlashAdapter& fw = flash.adapter(0);
  fw.pattern(1, 2097152);
  fw.refuseRequest = 500;  // in the main area
  EXPECT_EQ(KorReadFlashToFile(a, "fw", 0), KOR_STS_SCSI_BAD_STATUS);
  EXPECT_EQ(fw.log.size(), 500u);
  EXPECT_FALSE(ufi_test::exists(path("fw01.ufi")));
  for (const data_image_type& image : dataImage) EXPECT_EQ(image.data, nullptr);

  fw.refuseRequest = 0;
  fw.clearLog();
  host.failAt(sim::scsiKey(82), EIO, 100, 1);
  EXPECT_EQ(KorReadFlashToFile(a, "fw", 0), KOR_STS_UX_IOCTL_FAILED);
  EXPECT_EQ(fw.log.size(), 100u);
  EXPECT_FALSE(ufi_test::exists(path("fw01.ufi")));
  host.clearFaults();
  EXPECT_EQ(KorReadFlashToFile(a, "fw", 0), KOR_STATUS_SUCCESS);
}

TEST_F(FlashSaveTest, FrameAndNamesRefusedBeforeAnyRequest) {
  const KOR_HANDLE a = openFlashAdapter(0, 7);
  KORAPI_CONTEXT* context = UtilGetContextFromHandle(a);
  const std::string tooLong(251, 'n');  // 251 + "01.ufi" does not fit 255 characters
  const std::string longest(249, 'n');
  struct Case {
    const char* what;
    KOR_HANDLE handle;
    const char* base;
    uint32_t access;
    uint32_t paused;
    KOR_STATUS expected;
  };
  const Case cases[] = {
      {"unknown handle", 0x7777, "fw", 0, 0, KOR_STS_INVALID_HANDLE},
      {"not readable", a, "fw", KOR_ACC_UNKNOWN, 0, KOR_STS_ACCESS_NOT_READABLE},
      {"paused", a, "fw", 0, 1, KOR_STS_ADAPTER_PAUSED},
      {"no name", a, nullptr, 0, 0, KOR_STS_MISSING_ARGUMENT},
      {"name too long", a, tooLong.c_str(), 0, 0, KOR_STS_MISSING_ARGUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    context->access = c.access;
    context->paused = c.paused;
    EXPECT_EQ(KorReadFlashToFile(c.handle, c.base, 0), c.expected);
    EXPECT_TRUE(flash.adapter(0).log.empty());
  }
  context->access = KOR_ACC_READ_ONLY;
  context->paused = 0;
  // The longest base whose part names fit is saved.
  EXPECT_EQ(KorReadFlashToFile(a, longest.c_str(), 0), KOR_STATUS_SUCCESS);
  EXPECT_EQ(file(longest + "02.ufi").size(), 1162920u);
}

// Two adapters saved at once from two threads: each gets its own files.
class FlashConcurrentSaveTest : public FlashSaveTest {};

TEST_F(FlashConcurrentSaveTest, TwoThreadsSaveTwoAdapters) {
  const KOR_HANDLE a = openFlashAdapter(0, 7);
  const KOR_HANDLE b = openFlashAdapter(1, 12);
  flash.adapter(0).pattern(11, 2097152).directory(0x800, 4321);
  flash.adapter(1).pattern(22, 2097152).directory(0x1000, 4600);
  flash.adapter(1).pciIds[3] = 0x0123;
  KOR_STATUS first = KOR_STS_NOT_FOUND, second = KOR_STS_NOT_FOUND;
  std::thread one([&] { first = KorReadFlashToFile(a, "a", 0); });
  std::thread two([&] { second = KorReadFlashToFile(b, "b", 0); });
  one.join();
  two.join();
  ASSERT_EQ(first, KOR_STATUS_SUCCESS);
  ASSERT_EQ(second, KOR_STATUS_SUCCESS);
  const auto partsA = expectedTwoImages(flash.adapter(0), 4321, 2, 1, 4321).parts(1454080);
  const auto partsB = expectedTwoImages(flash.adapter(1), 4600, 6, 5, 4600).parts(1454080);
  EXPECT_TRUE(file("a01.ufi") == partsA[0]);
  EXPECT_TRUE(file("a02.ufi") == partsA[1]);
  EXPECT_TRUE(file("b01.ufi") == partsB[0]);
  EXPECT_TRUE(file("b02.ufi") == partsB[1]);
}

}  // namespace
