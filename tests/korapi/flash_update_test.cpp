#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "flash_fixture.h"

namespace {

using Parts = std::vector<std::vector<uint8_t>>;

std::vector<uint8_t> patterned(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((i * 31 + seed * 17) ^ (i >> 8));
  return out;
}

// The flash requests that writing and reading back one image makes.
std::vector<sim::SimFlashRequest> requestsFor(uint32_t length, bool bios, bool write, bool read = true) {
  std::vector<sim::SimFlashRequest> out;
  if (write) {
    out.push_back({0, length, bios ? 0x1206Du : 0x1205Au});
    for (uint32_t at = 0; at < length; at += 224) out.push_back({at, std::min(224u, length - at), 0x12033u});
    out.push_back({0, 0, 0x12066u});
  }
  if (read)
    for (uint32_t at = 0; at < length; at += 224) out.push_back({at, std::min(224u, length - at), bios ? 0x120C8u : 0x12078u});
  return out;
}

void expectLog(const std::vector<sim::SimFlashRequest>& log, const std::vector<sim::SimFlashRequest>& expected) {
  ASSERT_EQ(log.size(), expected.size());
  for (size_t k = 0; k < log.size(); ++k) {
    ASSERT_EQ(log[k].selector, expected[k].selector) << k;
    ASSERT_EQ(log[k].offset, expected[k].offset) << k;
    ASSERT_EQ(log[k].length, expected[k].length) << k;
  }
}

class FlashUpdateTest : public FlashTest {
 protected:
  std::vector<sim::SimFlashRequest> withIds(std::vector<sim::SimFlashRequest> rest) {
    rest.insert(rest.begin(), sim::SimFlashRequest{0, 0, 17});
    return rest;
  }
  ufi_test::Ufi small(const sim::SimFlashAdapter& a, int32_t build, std::vector<ufi_test::Image> images) {
    return ufi_test::make(idsOf(a), build, images, 0);
  }
};

// As a new user would: a controller's flash saved to files, read back and flashed onto another
// controller of the same kind.
TEST_F(FlashUpdateTest, SavedFlashRestoredOntoAnotherAdapter) {
  const KOR_HANDLE a = openFlashAdapter(0, 7);
  flash.adapter(0).pattern(1, 2097152).directory(0x400, 4321);
  uint16_t ids[4] = {};
  ASSERT_EQ(KorGetPCIIds(a, ids), KOR_STATUS_SUCCESS);
  ASSERT_EQ(KorReadFlashToFile(a, "fw", 0), KOR_STATUS_SUCCESS);
  ASSERT_EQ(file("fw01.ufi").size(), 1000000u);
  ASSERT_EQ(file("fw02.ufi").size(), 1162920u);

  const KOR_HANDLE b = openFlashAdapter(1, 7, KOR_ACC_READ_WRITE);
  sim::SimFlashAdapter& target = flash.adapter(1);
  target.pattern(2, 2097152);
  const std::vector<uint8_t> biosBefore = target.bios, mainBefore = target.main;
  const std::vector<uint8_t> expected =
      ufi_test::make(idsOf(flash.adapter(0)), 4321, {{2, flash.adapter(0).bios}, {1, flash.adapter(0).main, 4321}})
          .whole();
  ASSERT_EQ(expected.size(), 2162804u);
  std::vector<unsigned char> buffer(kUfiLargestSave, 0);
  for (const char* name : {"fw02.ufi", "fw.UFI", "fw"}) {
    std::fill(buffer.begin(), buffer.end(), 0);
    ASSERT_EQ(KorCreateUFIfromFile(b, name, buffer.data()), KOR_STATUS_SUCCESS) << name;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin())) << name;
    EXPECT_EQ(build_number, 4321);
  }
  EXPECT_TRUE(target.log.empty()) << "reading files asks the controller nothing (no OEM entry)";

  // Comparing only reads, up to the first difference.
  EXPECT_EQ(KorUpdateFlashImages(buffer.data(), 0, b), 587);
  expectLog(target.log, withIds({{0, 224, 0x120C8}}));
  EXPECT_TRUE(target.bios == biosBefore && target.main == mainBefore);

  target.clearLog();
  ASSERT_EQ(KorUpdateFlashImages(buffer.data(), 1, b), KOR_STATUS_SUCCESS);
  EXPECT_EQ(target.log.size(), 19317u);
  std::vector<sim::SimFlashRequest> order = withIds(requestsFor(65536, true, true));
  const std::vector<sim::SimFlashRequest> main = requestsFor(2097152, false, true);
  order.insert(order.end(), main.begin(), main.end());
  expectLog(target.log, order);
  EXPECT_TRUE(target.bios == flash.adapter(0).bios);
  EXPECT_TRUE(target.main == flash.adapter(0).main);
  EXPECT_EQ(target.committed, 2u);

  target.clearLog();
  EXPECT_EQ(KorUpdateFlashImages(buffer.data(), 0, b), KOR_STATUS_SUCCESS);
  std::vector<sim::SimFlashRequest> reads = withIds(requestsFor(65536, true, false));
  const std::vector<sim::SimFlashRequest> mainReads = requestsFor(2097152, false, false);
  reads.insert(reads.end(), mainReads.begin(), mainReads.end());
  expectLog(target.log, reads);
}

TEST_F(FlashUpdateTest, CraftedFilesAreRefused) {
  const KOR_HANDLE h = openFlashAdapter(0, 9);
  const ufi_test::Ufi base = ufi_test::make(idsOf(flash.adapter(0)), 3000,
                                            {{4, patterned(1200000, 3), 100}, {1, patterned(77, 4)}});
  ASSERT_EQ(base.header.partCount, 2u);
  const size_t total = base.header.total;
  const auto render = [](const ufi_test::Ufi& u) { return u.parts(ufi_test::kSaveChunk); };
  struct Case {
    const char* what;
    std::function<Parts(ufi_test::Ufi)> files;  // from a copy of the good image
    int expected;
    size_t capacity;
  };
  const std::vector<Case> cases = {
      {"good", render, KOR_STATUS_SUCCESS, total},
      {"a part past the declared count is not read",
       [&](ufi_test::Ufi u) {
         Parts p = render(u);
         p.push_back({1, 2, 3});
         return p;
       },
       KOR_STATUS_SUCCESS, total},
      {"part 1 missing", [](ufi_test::Ufi) { return Parts(); }, 592, total},
      {"part 2 missing",
       [&](ufi_test::Ufi u) {
         Parts p = render(u);
         p.pop_back();
         return p;
       },
       592, total},
      {"part 2 of another build",
       [&](ufi_test::Ufi u) {
         Parts p = render(u);
         ufi_test::Ufi other = u;
         other.header.build = 3001;
         other.header.title = ufi_test::titleFor(3001);
         p[1] = render(other)[1];
         return p;
       },
       593, total},
      {"part 2 numbered 3",
       [&](ufi_test::Ufi u) {
         Parts p = render(u);
         korPutU32(p[1].data(), 60, 3);
         return p;
       },
       594, total},
      {"part 2 with a bad title",
       [&](ufi_test::Ufi u) {
         Parts p = render(u);
         p[1][8] = 'X';
         return p;
       },
       591, total},
      {"part 2 cut inside its headers",
       [&](ufi_test::Ufi u) {
         Parts p = render(u);
         p[1].resize(80);
         return p;
       },
       592, total},
      {"part 1 shorter than its header", [](ufi_test::Ufi) { return Parts{std::vector<uint8_t>(50, 'V')}; }, 592,
       total},
      {"part 1 cut inside the image headers",
       [&](ufi_test::Ufi u) {
         Parts p = render(u);
         p[0].resize(76 + 30);
         return p;
       },
       594, total},
      {"three parts declared, total reached after two",
       [&](ufi_test::Ufi u) {
         u.header.partCount = 3;
         u.seal();
         return render(u);
       },
       595, total},
      {"one part declared, data over two",
       [&](ufi_test::Ufi u) {
         u.header.partCount = 1;
         u.seal();
         return render(u);
       },
       595, total},
      {"one flipped data byte",
       [&](ufi_test::Ufi u) {
         Parts p = render(u);
         p[1][u.headerSize() + 10] ^= 0x01;
         return p;
       },
       595, total},
      {"an image checksum wrong, the file's right",
       [&](ufi_test::Ufi u) {
         ufi_test::ImageHeader& ih = u.imageHeaders[0];
         const bool up = (ih.checksum & 0xFF) != 0xFF;
         ih.checksum = up ? ih.checksum + 1 : ih.checksum - 1;
         ih.dirBuild = up ? ih.dirBuild - 1 : ih.dirBuild + 1;  // keeps the file's sum
         return render(u);
       },
       595, total},
      {"33 images",
       [&](ufi_test::Ufi u) {
         u.header.images = 33;
         u.seal();
         return render(u);
       },
       595, total},
      {"no parts",
       [&](ufi_test::Ufi u) {
         u.header.partCount = 0;
         u.seal();
         return render(u);
       },
       595, total},
      {"100 parts",
       [&](ufi_test::Ufi u) {
         u.header.partCount = 100;
         u.seal();
         return render(u);
       },
       595, total},
      {"total below the headers",
       [&](ufi_test::Ufi u) {
         u.header.total = 100;
         u.seal();
         return render(u);
       },
       595, total},
      {"total above the buffer", render, 595, total - 1},
      {"an image past the total",
       [&](ufi_test::Ufi u) {
         u.imageHeaders[1].length = 100;
         u.seal();
         return render(u);
       },
       595, total},
      {"offset and length wrapping",
       [&](ufi_test::Ufi u) {
         u.imageHeaders[1].offset = 0xFFFFFF00u;
         u.imageHeaders[1].length = 0x200;
         u.seal();
         return render(u);
       },
       595, total},
      {"an image inside the headers",
       [&](ufi_test::Ufi u) {
         u.imageHeaders[0].offset = 40;
         u.seal();
         return render(u);
       },
       595, total},
      {"data past the total",
       [&](ufi_test::Ufi u) {
         Parts p = render(u);
         p[1].insert(p[1].end(), 3000, 0x77);
         return p;
       },
       595, total},
  };
  constexpr size_t kGuard = 4096;
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "c" + std::to_string(run++);
    ufi_test::writeParts(root.path(), name, c.files(base));
    std::vector<unsigned char> buffer(c.capacity + kGuard, 0xA5);
    EXPECT_EQ(UFI_CreateFromFile(h, name.c_str(), buffer.data(), c.capacity), c.expected);
    size_t spoiled = 0;
    for (size_t k = c.capacity; k < buffer.size(); ++k) spoiled += buffer[k] != 0xA5;
    EXPECT_EQ(spoiled, 0u) << "nothing stored past the buffer";
    if (c.expected == KOR_STATUS_SUCCESS) {
      const std::vector<uint8_t> whole = base.whole();
      EXPECT_TRUE(std::equal(whole.begin(), whole.end(), buffer.begin()));
    }
  }
  EXPECT_TRUE(flash.adapter(0).log.empty());

  // A part file that is no regular file is refused, whether a directory or a pipe.
  ASSERT_EQ(::mkdir(path("d01.ufi").c_str(), 0755), 0);
  std::vector<unsigned char> buffer(total);
  EXPECT_EQ(KorCreateUFIfromFile(h, "d", buffer.data()), 591);
  ufi_test::writeParts(root.path(), "p", render(base));
  ASSERT_EQ(::unlink(path("p02.ufi").c_str()), 0);
  ASSERT_EQ(::mkfifo(path("p02.ufi").c_str(), 0644), 0);
  EXPECT_EQ(KorCreateUFIfromFile(h, "p01.ufi", buffer.data()), 591);
  // The state keeps what part 1 said also when the read fails later.
  EXPECT_EQ(build_number, 3000);
  EXPECT_EQ(fileHeader.totalSize, total);
  EXPECT_EQ(imageHeader[1].imageId, 1u);
  // Told no size, the declared total is the buffer's.
  EXPECT_EQ(KorCreateUFIfromFile(h, "c0", buffer.data()), KOR_STATUS_SUCCESS);
  EXPECT_EQ(KorCreateUFIfromFile(h, nullptr, buffer.data()), KOR_STS_MISSING_ARGUMENT);
  EXPECT_EQ(KorCreateUFIfromFile(h, "c0", nullptr), KOR_STS_MISSING_ARGUMENT);
  EXPECT_EQ(KorCreateUFIfromFile(h, std::string(251, 'c').c_str(), buffer.data()), KOR_STS_MISSING_ARGUMENT);
}

TEST_F(FlashUpdateTest, OemIdOfTheFileAgainstTheAdapters) {
  const KOR_HANDLE h = openFlashAdapter(0, 7);
  simOpen.answers(0).oemId = 3;
  simOpen.apply(0);
  struct Case {
    const char* what;
    uint32_t mask;
    uint32_t word1;
    uint8_t oem;
    bool directory;
    bool refuse193;
    int expected;
  };
  const Case cases[] = {
      {"the adapter's own", 0x1, 100, 3, true, false, KOR_STATUS_SUCCESS},
      {"another maker's", 0x1, 100, 7, true, false, 590},
      {"adapter id unreadable", 0x1, 100, 7, true, true, KOR_STATUS_SUCCESS},
      {"no OEM entry", 0x0, 100, 7, true, false, KOR_STATUS_SUCCESS},
      {"no directory", 0x1, 100, 7, false, false, KOR_STATUS_SUCCESS},
      {"OEM byte past the image data", 0x1, 5000, 7, true, false, KOR_STATUS_SUCCESS},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> image = patterned(4096, 5);
    if (c.directory) {
      sim::writeFlashDirectory(image.data() + 1024, 2000);
      korPutU32(image.data() + 1024, kFlashDirEntryMask, c.mask);
      korPutU32(image.data() + 1024, kFlashDirEntries, 0x5000);
      korPutU32(image.data() + 1024, kFlashDirEntries + 4, c.word1);
    }
    image[100 + 156] = c.oem;  // image 0 starts the image data
    if (c.refuse193)
      host.adapter(0)->containers.refuse(193);
    else
      host.adapter(0)->containers.accept(193);
    const std::string name = "o" + std::to_string(run++);
    ufi_test::writeParts(root.path(), name, small(flash.adapter(0), 2000, {{1, image, c.directory ? 2000u : 0u}}).parts(0));
    std::vector<unsigned char> buffer(kUfiLargestSave);
    EXPECT_EQ(KorCreateUFIfromFile(h, name.c_str(), buffer.data()), c.expected);
  }
}

TEST_F(FlashUpdateTest, ControllerMismatchAndLowestBuilds) {
  // Another controller: writing is refused after the ids; comparing warns and goes on.
  KOR_HANDLE h = openFlashAdapter(0, 7, KOR_ACC_READ_WRITE);
  ufi_test::Ufi other = small(flash.adapter(0), 5000, {{1, patterned(1000, 1)}});
  other.header.ids[3] = 0x0999;
  other.seal();
  std::vector<uint8_t> buffer = other.whole();
  EXPECT_EQ(KorUpdateFlashImages(buffer.data(), 1, h), 590);
  expectLog(flash.adapter(0).log, withIds({}));
  flash.adapter(0).clearLog();
  EXPECT_EQ(KorUpdateFlashImages(buffer.data(), 0, h), 587);
  expectLog(flash.adapter(0).log, withIds({{0, 224, 0x12078}}));
  closeAdapter(h);

  struct Case {
    uint32_t adapterType;
    int32_t build;
    int expected;
  };
  const Case cases[] = {
      {12, 4526, 603}, {12, 4527, KOR_STATUS_SUCCESS}, {8, 3060, 603},  {8, 3061, KOR_STATUS_SUCCESS},
      {10, 3060, 603}, {11, 1, KOR_STATUS_SUCCESS},    {9, 2971, 603},  {13, 2971, 603},
      {14, 2971, 603}, {14, 2972, KOR_STATUS_SUCCESS}, {7, 1, KOR_STATUS_SUCCESS}, {18, 0, KOR_STATUS_SUCCESS},
      {12, -1, 603},
  };
  int number = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.adapterType << " build " << c.build);
    h = openFlashAdapter(number, c.adapterType, KOR_ACC_READ_WRITE);
    const std::vector<uint8_t> image = patterned(1000, static_cast<uint32_t>(number));
    buffer = small(flash.adapter(number), c.build, {{1, image}}).whole();
    EXPECT_EQ(KorUpdateFlashImages(buffer.data(), 1, h), c.expected);
    if (c.expected == 603) {
      expectLog(flash.adapter(number).log, withIds({}));
      // Comparing is not held to a build.
      flash.adapter(number).clearLog();
      EXPECT_EQ(KorUpdateFlashImages(buffer.data(), 0, h), 587);
    } else {
      expectLog(flash.adapter(number).log, withIds(requestsFor(1000, false, true)));
      EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.adapter(number).main.begin()));
    }
    closeAdapter(h);
    ++number;
  }
}

TEST_F(FlashUpdateTest, ImagesGoToTheirAreasAndUnknownIdsAreSkipped) {
  const std::vector<uint8_t> bios = patterned(300, 1), main = patterned(500, 2), odd = patterned(100, 3);
  for (const bool unknownAsMain : {false, true}) {
    SCOPED_TRACE(unknownAsMain ? "option 0x10000" : "no option");
    const int number = unknownAsMain ? 1 : 0;
    const KOR_HANDLE h = openFlashAdapter(number, 12, KOR_ACC_READ_WRITE, unknownAsMain ? 0x10000u : 0u);
    const std::vector<uint8_t> buffer =
        small(flash.adapter(number), 5000, {{6, bios}, {3, odd}, {5, main}, {1, {}}}).whole();
    ASSERT_EQ(KorUpdateFlashImages(const_cast<unsigned char*>(buffer.data()), 1, h), KOR_STATUS_SUCCESS);
    std::vector<sim::SimFlashRequest> order = withIds(requestsFor(300, true, true));
    if (unknownAsMain) {
      const auto third = requestsFor(100, false, true);
      order.insert(order.end(), third.begin(), third.end());
    }
    const auto fifth = requestsFor(500, false, true);
    order.insert(order.end(), fifth.begin(), fifth.end());
    const auto empty = requestsFor(0, false, true);  // start and completion only
    ASSERT_EQ(empty.size(), 2u);
    order.insert(order.end(), empty.begin(), empty.end());
    expectLog(flash.adapter(number).log, order);
    EXPECT_TRUE(std::equal(bios.begin(), bios.end(), flash.adapter(number).bios.begin()));
    EXPECT_TRUE(std::equal(main.begin(), main.end(), flash.adapter(number).main.begin()));
    EXPECT_EQ(flash.adapter(number).committed, unknownAsMain ? 4u : 3u);
  }
}

TEST_F(FlashUpdateTest, ReadBackMismatchByFlags) {
  const std::vector<uint8_t> first = patterned(1000, 1), second = patterned(300, 2);
  struct Case {
    uint32_t flags;
    int expected;
    bool secondHandled;
  };
  const Case cases[] = {{1, 588, false}, {0, 587, false}, {2, KOR_STATUS_SUCCESS, true}, {3, KOR_STATUS_SUCCESS, true}};
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags);
    const KOR_HANDLE h = openFlashAdapter(number, 7, KOR_ACC_READ_WRITE);
    sim::SimFlashAdapter& fw = flash.adapter(number);
    const std::vector<uint8_t> buffer = small(fw, 5000, {{1, first}, {2, second}}).whole();
    if ((c.flags & 1) == 0) {  // compare-only: the areas hold the images but for the corrupted byte
      std::copy(first.begin(), first.end(), fw.main.begin());
      std::copy(second.begin(), second.end(), fw.bios.begin());
    }
    fw.corruptOffset = 230;
    EXPECT_EQ(KorUpdateFlashImages(const_cast<unsigned char*>(buffer.data()), c.flags, h), c.expected);
    const bool write = (c.flags & 1) != 0;
    std::vector<sim::SimFlashRequest> order = withIds(requestsFor(1000, false, write, false));
    order.push_back({0, 224, 0x12078});
    order.push_back({224, 224, 0x12078});  // the corrupted piece ends the comparison
    if (c.secondHandled) {
      const auto next = requestsFor(300, true, write);
      order.insert(order.end(), next.begin(), next.end());
    }
    expectLog(fw.log, order);
    closeAdapter(h);
    ++number;
  }
}

TEST_F(FlashUpdateTest, FailedRequestLeavesTheAreaPartlyWritten) {
  const std::vector<uint8_t> image = patterned(1000, 7);
  for (const bool transport : {false, true}) {
    SCOPED_TRACE(transport ? "driver fails" : "firmware refuses");
    const int number = transport ? 1 : 0;
    const KOR_HANDLE h = openFlashAdapter(number, 7, KOR_ACC_READ_WRITE);
    sim::SimFlashAdapter& fw = flash.adapter(number);
    const std::vector<uint8_t> before = fw.main;
    const std::vector<uint8_t> buffer = small(fw, 5000, {{1, image}}).whole();
    // The ids, the start, the first piece; the second piece fails.
    if (transport)
      host.failAt(sim::scsiKey(82), EIO, 3, 1);
    else
      fw.refuseRequest = 4;
    EXPECT_EQ(KorUpdateFlashImages(const_cast<unsigned char*>(buffer.data()), 1, h),
              transport ? KOR_STS_UX_IOCTL_FAILED : KOR_STS_SCSI_BAD_STATUS);
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 224, fw.main.begin()));
    EXPECT_TRUE(std::equal(before.begin() + 224, before.end(), fw.main.begin() + 224));
    EXPECT_EQ(fw.committed, 0u);
    for (const sim::SimFlashRequest& r : fw.log) EXPECT_NE(r.selector, 0x12066u) << "no completion";
    // Again, whole: a new start takes over the broken transfer.
    host.clearFaults();
    fw.refuseRequest = 0;
    EXPECT_EQ(KorUpdateFlashImages(const_cast<unsigned char*>(buffer.data()), 1, h), KOR_STATUS_SUCCESS);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), fw.main.begin()));
    closeAdapter(h);
  }
}

TEST_F(FlashUpdateTest, FrameAccessAndTheBuffersOwnHeaders) {
  const KOR_HANDLE h = openFlashAdapter(0, 7);
  KORAPI_CONTEXT* context = UtilGetContextFromHandle(h);
  const std::vector<uint8_t> image = patterned(500, 4);
  std::vector<uint8_t> buffer = small(flash.adapter(0), 5000, {{1, image}}).whole();
  struct Case {
    const char* what;
    KOR_HANDLE handle;
    uint32_t access;
    uint32_t paused;
    uint32_t flags;
    bool noBuffer;
    int expected;
  };
  const Case cases[] = {
      {"unknown handle", 0x7777, 0, 0, 0, false, KOR_STS_INVALID_HANDLE},
      {"not readable", h, KOR_ACC_UNKNOWN, 0, 0, false, KOR_STS_ACCESS_NOT_READABLE},
      {"paused", h, 0, 1, 0, false, KOR_STS_ADAPTER_PAUSED},
      {"no buffer", h, 0, 0, 0, true, KOR_STS_MISSING_ARGUMENT},
      {"write on read-only", h, KOR_ACC_READ_ONLY, 0, 1, false, KOR_STS_NOT_OPENED_READ_WRITE},
      {"write on low-level read-only", h, KOR_ACC_LL_READ_ONLY, 0, 1, false, KOR_STS_NOT_OPENED_READ_WRITE},
      {"write on snapshot", h, KOR_ACC_SNAPSHOT, 0, 3, false, KOR_STS_NOT_OPENED_READ_WRITE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    context->access = c.access;
    context->paused = c.paused;
    EXPECT_EQ(KorUpdateFlashImages(c.noBuffer ? nullptr : buffer.data(), c.flags, c.handle), c.expected);
    EXPECT_TRUE(flash.adapter(0).log.empty());
  }
  context->paused = 0;
  for (const uint32_t access : {KOR_ACC_READ_WRITE, KOR_ACC_LL_READ_WRITE, KOR_ACC_UTILITY}) {
    context->access = access;
    flash.adapter(0).clearLog();
    EXPECT_EQ(KorUpdateFlashImages(buffer.data(), 1, h), KOR_STATUS_SUCCESS) << access;
  }
  context->access = KOR_ACC_READ_ONLY;
  flash.adapter(0).clearLog();
  EXPECT_EQ(KorUpdateFlashImages(buffer.data(), 0, h), KOR_STATUS_SUCCESS) << "comparing needs no write access";

  // The update works from the buffer's headers: a save between the read and the update, which
  // rewrites the state, changes nothing of what is flashed.
  context->access = KOR_ACC_READ_WRITE;
  const std::vector<uint8_t> newer = patterned(700, 9);
  ufi_test::writeParts(root.path(), "n", small(flash.adapter(0), 5001, {{1, newer}}).parts(0));
  std::vector<unsigned char> read(kUfiLargestSave);
  ASSERT_EQ(KorCreateUFIfromFile(h, "n", read.data()), KOR_STATUS_SUCCESS);
  const KOR_HANDLE other = openFlashAdapter(1, 9);
  flash.adapter(1).pattern(4, 4456448);
  ASSERT_EQ(KorReadFlashToFile(other, "o", 0), KOR_STATUS_SUCCESS);
  ASSERT_EQ(fileHeader.numImages, 1u);
  ASSERT_EQ(imageHeader[0].length, 4456448u);
  flash.adapter(0).clearLog();
  ASSERT_EQ(KorUpdateFlashImages(read.data(), 1, h), KOR_STATUS_SUCCESS);
  expectLog(flash.adapter(0).log, withIds(requestsFor(700, false, true)));
  EXPECT_TRUE(std::equal(newer.begin(), newer.end(), flash.adapter(0).main.begin()));

  // A buffer whose headers do not hold is refused before any request.
  korPutU32(read.data(), 68, 33);
  flash.adapter(0).clearLog();
  EXPECT_EQ(KorUpdateFlashImages(read.data(), 1, h), 595);
  korPutU32(read.data(), 68, 1);
  korPutU32(read.data(), 76 + 8, 0xFFFFFFF0u);
  EXPECT_EQ(UFI_UpdateImages(read.data(), read.size(), 1, h), 595);
  korPutU32(read.data(), 76 + 8, 700);
  EXPECT_EQ(UFI_UpdateImages(read.data(), 100, 1, h), 595) << "a total beyond the buffer";
  EXPECT_EQ(UFI_UpdateImages(read.data(), 40, 1, h), 595) << "not even a file header";
  EXPECT_TRUE(flash.adapter(0).log.empty());
}

}  // namespace
