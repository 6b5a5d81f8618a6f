/*
 * Checks how flash images described by global state become numbered UFI part files, how those
 * files are named, and how a flash directory inside an image is found and read. The fixture's
 * tests share one path: images() fills the globals, createHeader() derives the file and image
 * headers from them, and writeUFIToFile() writes headers and data below a scratch root. Every
 * write here follows a createHeader() call on the same state. Expected bytes come from
 * ufi_test::make, a second construction of the format, so the writer is not compared with itself.
 * The tests outside the fixture pass their input directly.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "apps/korapi/fa_filesys.h"
#include "apps/korapi/fa_ufi_state.h"
#include "apps/korapi/faos_seam.h"
#include "sim/SimFlash.h"
#include "sim/SimHost.h"
#include "ufi_files.h"

namespace {

// The base loses a .ufi suffix in any letter case, then a two-digit number that starts with 0, and
// gets the new part number and suffix: fw02.UFI with part 3 gives fw03.ufi. fw10.ufi keeps its 10
// and becomes fw1001.ufi, x0.ufi keeps its lone 0, and the one-letter a.ufi keeps even its suffix.
// The flag, not the base, decides the case of the new suffix: 1 gives .ufi and 2 gives .UFI.
TEST(UfiNames, PartFileNamesFromTheBase) {
  struct Case {
    const char* base;
    int part;
    int caseFlag;
    const char* name;
  };
  const Case cases[] = {
      {"fw", 1, 1, "fw01.ufi"},          {"fw", 2, 1, "fw02.ufi"},
      {"fw.ufi", 1, 1, "fw01.ufi"},      {"fw.UFI", 2, 1, "fw02.ufi"},
      {"fw.uFi", 1, 2, "fw01.UFI"},      {"fw01.ufi", 1, 1, "fw01.ufi"},
      {"fw01.ufi", 2, 1, "fw02.ufi"},    {"fw02.UFI", 3, 1, "fw03.ufi"},
      {"fw10.ufi", 1, 1, "fw1001.ufi"},  {"a.ufi", 1, 1, "a.ufi01.ufi"},
      {"dir/fw01.ufi", 99, 1, "dir/fw99.ufi"}, {"fw.bin", 1, 1, "fw.bin01.ufi"},
      {"fwufi", 1, 1, "fwufi01.ufi"},    {"x0.ufi", 1, 1, "x001.ufi"},
      {"05.ufi", 2, 1, "02.ufi"},
  };
  for (const Case& c : cases) {
    char name[kUfiNameSize];
    // The fill leaves no zero byte behind, so the comparison holds only if createFilename writes
    // the terminator itself.
    std::memset(name, 'z', sizeof name);
    ASSERT_EQ(createFilename(name, c.base, static_cast<signed char>(c.part), c.caseFlag), 1) << c.base;
    EXPECT_STREQ(name, c.name) << c.base << " part " << c.part;
  }
}

TEST(UfiNames, NamesThatDoNotFitAreRefused) {
  char name[kUfiNameSize];
  const std::string fits(249, 'n');      // + "01.ufi" = 255 characters
  const std::string tooLong(250, 'n');   // 256
  const std::string suffixed = std::string(248, 'n') + ".ufi";  // its suffix makes room
  const std::string huge(100000, 'n');
  EXPECT_EQ(createFilename(name, fits.c_str(), 1, 1), 1);
  EXPECT_EQ(std::strlen(name), 255u);
  EXPECT_EQ(createFilename(name, suffixed.c_str(), 1, 1), 1);
  // The fill shows that a refusal does more than return 0: it also empties the name, so no stale
  // name can be opened afterwards.
  std::memset(name, 'z', sizeof name);
  EXPECT_EQ(createFilename(name, tooLong.c_str(), 1, 1), 0);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(createFilename(name, huge.c_str(), 1, 1), 0);
  EXPECT_EQ(createFilename(name, nullptr, 1, 1), 0);
  EXPECT_EQ(createFilename(nullptr, "fw", 1, 1), 0);
}

// The image state and the root path are globals that outlive a test, so they are cleared on both
// sides of each one.
class UfiStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UFI_ResetImageState();
    faos_SetRoot(root.path().c_str());
  }
  void TearDown() override {
    faos_SetRoot("");
    UFI_ResetImageState();
  }
  // The images the state describes (the buffers are the test's).
  void images(const std::vector<ufi_test::Image>& list, int32_t build) {
    // The copy has to come first: dataImage keeps raw pointers into held, and pointers into a
    // caller's temporary list would dangle before the write. Calling images() again replaces the
    // buffers and the pointers together.
    held = list;
    num_images = static_cast<int32_t>(held.size());
    for (size_t i = 0; i < held.size(); ++i) {
      dataImage[i].imageId = held[i].id;
      dataImage[i].length = static_cast<int32_t>(held[i].bytes.size());
      dataImage[i].data = held[i].bytes.data();
    }
    build_number = build;
  }
  static std::vector<uint8_t> bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> out(n);
    // Neighbouring bytes differ by 7 modulo 256, so a byte that is dropped, doubled or shifted
    // shows up in a comparison.
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 7 + seed);
    return out;
  }
  std::string path(const std::string& name) const { return root.path() + "/" + name; }
  std::vector<uint8_t> file(const std::string& name) const { return ufi_test::readFile(path(name)); }

  sim::ScratchRoot root;
  std::vector<ufi_test::Image> held;
  const controller_id_t ids{0x1F0A, 0x0410, 0x1F0A, 0x00D1};
};

// The text before the number takes 26 characters and the number at least four, zero padded, which
// makes 30; 0x1A fills position 30 and the zero stays at 31. Five digits use up the place of the
// 0x1A, and a longer number is cut, so 123456 reads B12345. The full value survives in
// buildNumber.
TEST_F(UfiStateTest, TitlesByBuild) {
  struct Case {
    int32_t build;
    const char* title;  // without the trailing 0x1A when it fits
    bool terminator;
  };
  const Case cases[] = {
      {27, "Velmora User Flash Image B0027", true},     {5, "Velmora User Flash Image B0005", true},
      {4321, "Velmora User Flash Image B4321", true},   {12345, "Velmora User Flash Image B12345", false},
      {123456, "Velmora User Flash Image B12345", false}, {-1, "Velmora User Flash Image B-001", true},
      {INT32_MIN, "Velmora User Flash Image B-2147", false},
  };
  for (const Case& c : cases) {
    images({{1, bytes(8, 1)}}, c.build);
    createHeader(ids, 0);
    std::string expected = c.title;
    if (c.terminator) expected += '\x1A';
    EXPECT_EQ(std::string(fileHeader.title, strnlen(fileHeader.title, 32)), expected) << c.build;
    EXPECT_EQ(fileHeader.title[31], 0) << c.build;
    EXPECT_EQ(fileHeader.buildNumber, static_cast<uint32_t>(c.build));
  }
}

// The headers take 76 bytes plus 20 for each image, and image data is padded to a multiple of 4.
// Lengths 5, 3 and 8 therefore start at 136, 144 and 148 and end at 156. Part 1 holds up to
// 1000000 bytes; each later part holds the chunk size less a repeated copy of the headers. For
// 4456448 bytes that leaves 3456544 after part 1, at 1453984 a part, so three more parts and four
// in all. Chunk 0 means no split.
TEST_F(UfiStateTest, HeaderSizesPartsAndOffsets) {
  struct Case {
    std::vector<size_t> lengths;
    int chunk;
    uint32_t total;
    uint32_t parts;
    std::vector<uint32_t> offsets;
  };
  const Case cases[] = {
      {{65536, 2097152}, 1454080, 2162804, 2, {116, 116 + 65536}},
      {{4456448}, 1454080, 4456544, 4, {96}},
      {{4456448}, 0, 4456544, 1, {96}},
      {{5, 3, 8}, 1454080, 136 + 8 + 4 + 8, 1, {136, 144, 148}},
      {{999904}, 1454080, 1000000, 1, {96}},  // exactly fills part 1
      {{999905}, 1454080, 1000004, 2, {96}},
      {{}, 1454080, 76, 1, {}},
  };
  for (const Case& c : cases) {
    std::vector<ufi_test::Image> list;
    for (size_t i = 0; i < c.lengths.size(); ++i) list.push_back({static_cast<uint32_t>(i + 1), bytes(c.lengths[i], 3)});
    images(list, 100);
    createHeader(ids, c.chunk);
    EXPECT_EQ(fileHeader.totalSize, c.total);
    EXPECT_EQ(fileHeader.partCount, c.parts);
    EXPECT_EQ(fileHeader.numImages, c.lengths.size());
    EXPECT_EQ(fileHeader.partNumber, 1u);
    EXPECT_EQ(fileHeader.checksum, 0u);
    EXPECT_EQ(fileHeader.complement, 0xFFFFFFFFu);
    EXPECT_EQ(fileHeader.controllerId.subsystemId, 0x00D1u);
    for (size_t i = 0; i < c.lengths.size(); ++i) {
      EXPECT_EQ(imageHeader[i].offset, c.offsets[i]) << i;
      EXPECT_EQ(imageHeader[i].length, c.lengths[i]) << i;
      EXPECT_EQ(imageHeader[i].checksum, ufi_test::sum16(list[i].bytes)) << "the image's own bytes, no padding";
      EXPECT_EQ(imageHeader[i].imageId, i + 1);
    }
  }
}

TEST_F(UfiStateTest, WrittenPartsAreTheFormatByteForByte) {
  struct Case {
    std::vector<size_t> lengths;
    int chunk;
    size_t parts;
  };
  const Case cases[] = {
      {{65536, 2097152}, 1454080, 2},
      {{5, 3, 8}, 1454080, 1},  // padding of 3 and 1 bytes
      {{1200000, 7}, 0, 1},     // not split
      {{}, 1454080, 1},         // headers only: part 1 is still written
  };
  int run = 0;
  for (const Case& c : cases) {
    std::vector<ufi_test::Image> list;
    // The ids count down from 2, so a writer that sorted images by id instead of keeping their
    // order would fail.
    for (size_t i = 0; i < c.lengths.size(); ++i)
      list.push_back({static_cast<uint32_t>(2 - i), bytes(c.lengths[i], static_cast<uint8_t>(i + 5))});
    images(list, 4321);
    createHeader(ids, c.chunk);
    // Each run needs a fresh base, since overwrite 0 refuses names left by the run before.
    const std::string base = "w" + std::to_string(run++);
    ASSERT_EQ(writeUFIToFile(base.c_str(), c.chunk, 0), KOR_STATUS_SUCCESS);
    const ufi_test::Ufi expected = ufi_test::make({0x1F0A, 0x0410, 0x1F0A, 0x00D1}, 4321, list, c.chunk);
    const auto parts = expected.parts(c.chunk);
    ASSERT_EQ(parts.size(), c.parts);
    for (size_t k = 0; k < parts.size(); ++k) EXPECT_TRUE(file(ufi_test::partName(base, k + 1)) == parts[k]) << k;
    EXPECT_FALSE(ufi_test::exists(path(ufi_test::partName(base, static_cast<uint32_t>(parts.size() + 1)))));
    EXPECT_EQ(fileHeader.partNumber, parts.size() + 1) << "one past the last part written";
    // Summing the image as part 1 holds it, checksum fields included, gives the checksum again.
    std::vector<uint8_t> whole = file(ufi_test::partName(base, 1));
    // Later parts begin with their own copy of the headers; skipping it counts the headers once,
    // with the part number that part 1 carries.
    for (size_t k = 1; k < parts.size(); ++k)
      whole.insert(whole.end(), parts[k].begin() + static_cast<long>(expected.headerSize()), parts[k].end());
    // This works because the checksum is computed with its field at 0 and the complement at
    // 0xFFFFFFFF, whose bytes add up to 4 * 0xFF. Any value and its complement add up to the same:
    // 0x1234 gives 0x34 + 0xCB, 0x12 + 0xED and twice 0x00 + 0xFF.
    EXPECT_EQ(ufi_test::sum16(whole), korGetU32(whole.data(), 32));
    EXPECT_EQ(korGetU32(whole.data(), 36), ~korGetU32(whole.data(), 32));
  }
}

TEST_F(UfiStateTest, WriterStartsAtPartOneWhateverTheStateHolds) {
  images({{1, bytes(64, 1)}}, 7);
  createHeader(ids, 0);
  // A finished write leaves partNumber past the last part, so a writer that trusted the field
  // would start a second file set at the wrong number.
  fileHeader.partNumber = 7;
  ASSERT_EQ(writeUFIToFile("s", 0, 0), KOR_STATUS_SUCCESS);
  EXPECT_EQ(korGetU32(file("s01.ufi").data(), 60), 1u);
  const ufi_test::Ufi expected = ufi_test::make({0x1F0A, 0x0410, 0x1F0A, 0x00D1}, 7, held, 0);
  EXPECT_TRUE(file("s01.ufi") == expected.parts(0)[0]);
}

// The image of 1000000 bytes plus 96 of headers does not fit part 1, so a second part is needed
// and the chunk size matters. A chunk of 96 would leave that part no room for data.
TEST_F(UfiStateTest, WriterRefusesWhatItCannotWriteBeforeAnyFile) {
  std::vector<uint8_t> big(1000000, 1);
  struct Case {
    const char* what;
    int chunk;
  };
  const Case cases[] = {
      {"no base", 1454080},   {"base too long", 1454080}, {"33 images", 1454080}, {"chunk not above the headers", 96},
      {"chunk of 50", 50},    {"negative chunk", -5},     {"negative length", 1454080},
      {"more than 99 parts", 97 + 10000},                 {"image without bytes", 1454080},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UFI_ResetImageState();
    const std::string what = c.what;
    // With 96 bytes of headers, 1000096 bytes remain after part 1; at 10001 a part they need 100
    // more, one or two beyond what two digits can number.
    big.resize(what == "more than 99 parts" ? 2000000 : 1000000);  // 101 parts of 10001 bytes
    images({{1, big}}, 1);
    if (what == "33 images") num_images = 33;
    if (what == "negative length") dataImage[0].length = -4;
    if (what == "image without bytes") dataImage[0].data = nullptr;
    // The headers are built with a chunk of 0 when the case is negative, but the writer gets the
    // raw value and has to refuse it itself.
    createHeader(ids, c.chunk > 0 ? c.chunk : 0);
    const std::string tooLong(251, 'n');
    const char* base = what == "no base" ? nullptr : what == "base too long" ? tooLong.c_str() : "r";
    EXPECT_EQ(writeUFIToFile(base, c.chunk, 0), KOR_STS_MISSING_ARGUMENT);
    EXPECT_FALSE(ufi_test::exists(path("r01.ufi")));
  }
}

TEST_F(UfiStateTest, ExistingNamesAndWhatOverwriteReplaces) {
  images({{1, bytes(1200000, 2)}}, 12);  // two parts
  createHeader(ids, kUfiSaveChunkSize);
  ASSERT_EQ(fileHeader.partCount, 2u);
  const auto parts = ufi_test::make({0x1F0A, 0x0410, 0x1F0A, 0x00D1}, 12, held).parts(kUfiSaveChunkSize);

  // Overwrite 0: any existing name, a dangling link too, is 596 and stays as it was.
  ufi_test::writeFile(path("e02.ufi"), {9, 9});
  // Parts are written in order, so e01 is complete before the existing e02 stops the run; nothing
  // is rolled back.
  EXPECT_EQ(writeUFIToFile("e", kUfiSaveChunkSize, 0), 596);
  EXPECT_TRUE(file("e01.ufi") == parts[0]) << "the part before stays";
  EXPECT_TRUE(file("e02.ufi") == std::vector<uint8_t>({9, 9}));
  // A plain create would follow the link and make its target, which is why the absence of "none"
  // is checked as well as the status.
  ASSERT_EQ(::symlink(path("none").c_str(), path("f01.ufi").c_str()), 0);
  EXPECT_EQ(writeUFIToFile("f", kUfiSaveChunkSize, 0), 596);
  EXPECT_FALSE(ufi_test::exists(path("none")));

  // Overwrite 1: a longer regular file is truncated and replaced; a link, a directory or a pipe
  // at the name is refused (586) and left alone.
  std::vector<uint8_t> longer(3000000, 7);
  ufi_test::writeFile(path("e01.ufi"), longer);
  ASSERT_EQ(writeUFIToFile("e", kUfiSaveChunkSize, 1), KOR_STATUS_SUCCESS);
  EXPECT_TRUE(file("e01.ufi") == parts[0]);
  EXPECT_TRUE(file("e02.ufi") == parts[1]);
  EXPECT_EQ(writeUFIToFile("f", kUfiSaveChunkSize, 1), 586) << "a dangling link";
  EXPECT_FALSE(ufi_test::exists(path("none")));
  ufi_test::writeFile(path("target"), {4});
  ASSERT_EQ(::symlink(path("target").c_str(), path("g01.ufi").c_str()), 0);
  EXPECT_EQ(writeUFIToFile("g", kUfiSaveChunkSize, 1), 586);
  EXPECT_TRUE(file("target") == std::vector<uint8_t>({4}));
  ASSERT_EQ(::mkdir(path("h01.ufi").c_str(), 0755), 0);
  EXPECT_EQ(writeUFIToFile("h", kUfiSaveChunkSize, 1), 586);
  // Opening a pipe for writing normally blocks until a reader appears, so a wrong open would hang
  // the test rather than fail it.
  ASSERT_EQ(::mkfifo(path("i01.ufi").c_str(), 0644), 0);
  EXPECT_EQ(writeUFIToFile("i", kUfiSaveChunkSize, 1), 586) << "and it does not wait for a reader";
  // A directory that does not exist.
  EXPECT_EQ(writeUFIToFile("nodir/j", kUfiSaveChunkSize, 0), 586);
}

TEST_F(UfiStateTest, NewPartFilesAreNotWritableByOthers) {
  // With the mask at 0 the file gets exactly the mode the writer asks for. The mask belongs to the
  // whole process, so it is put back before an assertion can leave the test.
  const mode_t before = ::umask(0);
  images({{1, bytes(16, 2)}}, 12);
  createHeader(ids, 0);
  const KOR_STATUS written = writeUFIToFile("m", 0, 0);
  ::umask(before);
  ASSERT_EQ(written, KOR_STATUS_SUCCESS);
  struct stat status;
  ASSERT_EQ(::stat(path("m01.ufi").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
}

TEST_F(UfiStateTest, FailedWriteIs586) {
  // A file size limit makes the write of the data fail (EFBIG) after the headers went out.
  struct sigaction ignore = {}, old = {};
  // By default SIGXFSZ ends the process; ignored, it lets the write return an error instead.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
  struct rlimit limit, saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  limit = saved;
  // Only the soft limit is lowered, because an unprivileged process could not raise the hard one
  // again.
  limit.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  images({{1, bytes(100000, 2)}}, 12);
  createHeader(ids, 0);
  const KOR_STATUS written = writeUFIToFile("big", 0, 0);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_EQ(written, 586);
}

// The marker takes 32 bytes and the build word ends at byte 48 of the directory, so 48 bytes left
// in the image are enough and 47 give 0. The fill pattern has no equal neighbours and cannot
// imitate the asterisks.
TEST_F(UfiStateTest, DirectoryBuildWordOnlyWhenTheImageHoldsIt) {
  struct Case {
    size_t imageSize;
    size_t at;       // where the directory starts
    uint32_t dirBuild;
  };
  const Case cases[] = {
      {4096, 0, 4321},           // whole directory inside
      {4096, 4096 - 48, 4321},   // up to and with its build word
      {4096, 4096 - 47, 0},      // the build word beyond the image
      {4096, 4096 - 32, 0},      // the marker alone, at the very end
      {4096, 4096 - 31, 0},      // the marker cut: no directory
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> image = bytes(c.imageSize, 9);
    std::vector<uint8_t> directory(kFlashDirectorySize, 0);
    sim::writeFlashDirectory(directory.data(), 4321);
    std::memcpy(image.data() + c.at, directory.data(), std::min(directory.size(), image.size() - c.at));
    images({{1, image}}, 1);
    createHeader(ids, 0);
    EXPECT_EQ(imageHeader[0].dirBuild, c.dirBuild) << c.at;
  }
}

// Extra asterisks in front and a near miss in the last byte catch a search that skips too far
// after a partial match.
TEST(UfiDirectory, MarkerSearch) {
  const std::string marker = "*** VELMORA FLASH DIRECTORY *** ";
  struct Case {
    std::string bytes;
    long found;  // position, -1 none
  };
  const Case cases[] = {
      {marker, 0},
      {"**" + marker + "xx", 2},
      {std::string(100, 'a') + marker, 100},  // in the last 32 bytes, whole
      {std::string(100, 'a') + marker.substr(0, 31), -1},
      {"*** VELMORA FLASH DIRECTORY ***X" + marker, 32},
      {marker + marker, 0},
      {"", -1},
      {std::string(1000, '*'), -1},
  };
  for (const Case& c : cases) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(c.bytes.data());
    const unsigned char* found = locateFlashDirectory(bytes, static_cast<int>(c.bytes.size()));
    EXPECT_EQ(found == nullptr ? -1L : static_cast<long>(found - bytes), c.found) << c.bytes.substr(0, 40);
  }
  EXPECT_EQ(locateFlashDirectory(nullptr, 100), nullptr);
  EXPECT_EQ(locateFlashDirectory(reinterpret_cast<const unsigned char*>(marker.data()), -1), nullptr);
}

// Bit i of the mask puts entry i in use. The first used entry of type 0x5000, low 12 bits ignored,
// gives the byte at word 1 + 156: 100 leads to data[256], which is 0x42. An entry whose byte lies
// outside the data is passed over, and 255 means none was found. In 32 bits 0xFFFFFFF0 + 156 would
// wrap to 140 and wrongly give 0.
TEST(UfiDirectory, OemIdLookup) {
  std::vector<uint8_t> data(4096, 0);
  data[100 + 156] = 0x42;
  data[200 + 156] = 0x17;
  data[4095] = 0x33;
  struct Entry {
    int index;
    uint32_t word0, word1;
  };
  struct Case {
    const char* what;
    uint32_t mask;
    std::vector<Entry> entries;
    size_t directoryBytes;
    int oem;
  };
  const Case cases[] = {
      {"mask 0", 0, {{0, 0x5000, 100}}, kFlashDirectorySize, 255},
      {"other types only", 0x3, {{0, 0x4000, 100}, {1, 0x6123, 200}}, kFlashDirectorySize, 255},
      {"first OEM entry", 0x7, {{0, 0x1000, 0}, {1, 0x5ABC, 100}, {2, 0x5000, 200}}, kFlashDirectorySize, 0x42},
      {"entry not in use", 0x4, {{1, 0x5000, 100}, {2, 0x5000, 200}}, kFlashDirectorySize, 0x17},
      {"last entry", 0x80000000u, {{31, 0x5000, 4095 - 156}}, kFlashDirectorySize, 0x33},
      {"byte past the data", 0x3, {{0, 0x5000, 4096 - 156}, {1, 0x5000, 100}}, kFlashDirectorySize, 0x42},
      {"word 1 wraps", 0x1, {{0, 0x5000, 0xFFFFFFF0u}}, kFlashDirectorySize, 255},
      {"mask beyond the bytes", 0x1, {{0, 0x5000, 100}}, 116, 255},
      {"entry beyond the bytes", 0x3, {{0, 0x5000, 100}, {1, 0x5000, 200}}, 144 + 7, 255},
      {"second entry inside", 0x3, {{0, 0x1000, 0}, {1, 0x5000, 200}}, 144 + 64 + 8, 0x17},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> directory(kFlashDirectorySize, 0);
    sim::writeFlashDirectory(directory.data(), 1);
    korPutU32(directory.data(), kFlashDirEntryMask, c.mask);
    for (const Entry& e : c.entries) {
      korPutU32(directory.data(), kFlashDirEntries + 64 * static_cast<size_t>(e.index), e.word0);
      korPutU32(directory.data(), kFlashDirEntries + 64 * static_cast<size_t>(e.index) + 4, e.word1);
    }
    // Only the bytes the caller names are there to be read.
    std::vector<uint8_t> held(directory.begin(), directory.begin() + static_cast<long>(c.directoryBytes));
    EXPECT_EQ(GetOemId(held.data(), held.size(), data.data(), data.size()), c.oem) << c.what;
  }
}

TEST(UfiDirectory, ImageDescriptions) {
  EXPECT_STREQ(UFI_ImageDescription(0), "Unknown Image");
  EXPECT_STREQ(UFI_ImageDescription(44), "TBD Flash Image");
  EXPECT_STREQ(UFI_ImageDescription(45), "Unknown Image");
  EXPECT_STREQ(UFI_ImageDescription(0xFFFFFFFFu), "Unknown Image");
  // The suffix has 12 characters, so an id in this range that fell through to "Unknown Image"
  // would fail.
  for (uint32_t id = 1; id < 44; ++id) {
    const std::string text = UFI_ImageDescription(id);
    EXPECT_EQ(text.substr(text.size() - 12), " Flash Image") << id;
  }
  // Bytes count as unsigned: 255 + 255 + 2 is 512, while signed bytes would give 0.
  EXPECT_EQ(calcChecksum(reinterpret_cast<const unsigned char*>("\xFF\xFF\x02"), 3), (0xFFu + 0xFF + 2) & 0xFFFF);
  std::vector<uint8_t> many(70000, 1);
  EXPECT_EQ(calcChecksum(many.data(), static_cast<int>(many.size())), 70000u - 65536u) << "kept to 16 bits";
}

}  // namespace
