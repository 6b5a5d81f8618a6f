/*
 * Drives faos_MiscDumpConfigData against a simulated adapter and checks the file it writes. The
 * adapter model answers for the serial number, the NVRAM and the slice count, while slice reads
 * pass through a FIB handler that gives a slice its own pattern. The tests call dump, which turns
 * a thrown status into a return value, and then read the file back from the simulated root. The
 * expected image is a 512-byte header, 8192 bytes of NVRAM, then 65536 bytes per slice.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_scsi_driver.h"
#include "sim/SimContainers.h"
#include "sim_fixture.h"

namespace {

// Container command numbers; the model's answers and its counts are keyed by them, and the handler
// below compares one with the word at offset 4 of the FIB data.
constexpr uint32_t kSerial = 13, kReadData = 90, kNvram = 95, kSliceCount = 1;

class ConfigDumpTest : public SimHostTest {
 protected:
  // The adapter has to exist before model() can reach its containers, and the answers and the
  // handler are in place before the handle is opened.
  void SetUp() override {
    SimHostTest::SetUp();
    host.addAdapter(0);
    host.setVirtualSleep(true);
    sim::SimCtAnswer serial;
    serial.data = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    model().answer(kSerial, serial);
    sim::SimCtAnswer nvram;
    nvram.p1 = 213;
    nvram.data.resize(kCtNvramSize);
    // The bytes run 1, 8, 15 and so on, repeating after 256, so data shifted by a few bytes fails
    // the comparison.
    for (size_t i = 0; i < nvram.data.size(); ++i) nvram.data[i] = static_cast<uint8_t>(i * 7 + 1);
    model().answer(kNvram, nvram);
    // Each slice reads as its own pattern; the answer is chosen when the read starts.
    host.onFib(KOR_FIB_CONTAINER_COMMAND, [this](sim::SimRequestContext& r, _FIB& fib) {
      // The handler swaps in the pattern of the slice named at offset 8, then lets the model
      // answer as usual, so its count of commands stays right. With sliceReadOk false, the answer
      // set by the test stands.
      if (korGetU32(fib.data, 0) == 2 && korGetU32(fib.data, 4) == kReadData && sliceReadOk) {
        sim::SimCtAnswer slice;
        slice.p1 = 208;
        slice.data = slicePattern(korGetU32(fib.data, 8));
        r.adapter.containers.answer(kReadData, slice);
      }
      return r.adapter.containers.onFib(fib);
    });
    handle = openLocal(0, 1);
    ASSERT_NE(handle, 0u);
    ctx = UtilGetContextFromHandle(handle);
  }

  sim::SimContainers& model() { return host.adapter(0)->containers; }
  static std::vector<uint8_t> slicePattern(uint32_t slice) {
    std::vector<uint8_t> bytes(kDumpSliceSize);
    // Slice 1 holds 31 for its first 256 bytes, then 32, and so on modulo 256, which shows up
    // swapped slices as well as swapped blocks within a slice.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(slice * 31 + i / 256);
    return bytes;
  }
  KOR_STATUS dump(const char* path) {
    try {
      faos_MiscDumpConfigData(ctx, path);
      return KOR_STATUS_SUCCESS;
    } catch (KOR_STATUS status) {
      return status;
    }
  }
  std::vector<uint8_t> contents(const char* path) {
    std::ifstream in(root.file(path), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool exists(const char* path) {
    struct stat st;
    // lstat looks at the name itself, so a dangling link would count as existing too.
    return ::lstat(root.file(path).c_str(), &st) == 0;
  }
  // The count includes the two dot entries and the descriptor that opendir itself holds. This
  // surplus is the same before and after a dump, so the results serve for comparison, not as an
  // exact number.
  static int openFds() {
    int n = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
      while (::readdir(dir) != nullptr) ++n;
      ::closedir(dir);
    }
    return n;
  }

  KOR_HANDLE handle = 0;
  KORAPI_CONTEXT* ctx = nullptr;
  bool sliceReadOk = true;
};

TEST_F(ConfigDumpTest, DumpHoldsCountSerialNvramAndEverySlice) {
  model().addDisk(0x10, 100000);
  model().addDisk(0x11, 100000);
  ASSERT_EQ(dump("/tmp/config.dmp"), KOR_STATUS_SUCCESS);
  const std::vector<uint8_t> file = contents("/tmp/config.dmp");
  // The header and NVRAM take 512 + 8192 = 8704 bytes, so slice 1 starts at 8704 + 65536 = 74240.
  ASSERT_EQ(file.size(), 8704u + 2u * 65536u);
  EXPECT_EQ(korGetU32(file.data(), 0), 2u);
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 4, file.begin() + 12),
            (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 12, file.begin() + 512), std::vector<uint8_t>(500, 0));
  const std::vector<uint8_t>& nvram = model().answers[kNvram].data;
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 512, file.begin() + 8704),
            std::vector<uint8_t>(nvram.begin(), nvram.begin() + 8192));
  for (uint32_t slice = 0; slice < 2; ++slice) {
    SCOPED_TRACE(slice);
    const auto begin = file.begin() + 8704 + slice * 65536;
    EXPECT_EQ(std::vector<uint8_t>(begin, begin + 65536), slicePattern(slice));
  }
  EXPECT_EQ(model().countOf(kReadData), 2u);

  // It holds NVRAM and disk contents: its owner's alone.
  struct stat st;
  ASSERT_EQ(::stat(root.file("/tmp/config.dmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ConfigDumpTest, AdapterWithoutSlicesGivesTheHeaderAlone) {
  // A longer file left from before is cut to the new dump.
  { std::ofstream(root.file("/tmp/config.dmp"), std::ios::binary) << std::string(200000, 'x'); }
  ASSERT_EQ(dump("/tmp/config.dmp"), KOR_STATUS_SUCCESS);
  const std::vector<uint8_t> file = contents("/tmp/config.dmp");
  ASSERT_EQ(file.size(), 8704u);
  EXPECT_EQ(korGetU32(file.data(), 0), 0u);
  EXPECT_EQ(model().countOf(kReadData), 0u);
  // The file there before was readable by all: the dump is its owner's alone all the same.
  ASSERT_EQ(::chmod(root.file("/tmp/config.dmp").c_str(), 0666), 0);
  // The mode given to open takes effect just when a file is created, so this second dump shows
  // that an existing file with mode 0666 is brought down to 0600 as well.
  ASSERT_EQ(dump("/tmp/config.dmp"), KOR_STATUS_SUCCESS);
  struct stat st;
  ASSERT_EQ(::stat(root.file("/tmp/config.dmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ConfigDumpTest, LinkAtTheNameIsNotFollowed) {
  { std::ofstream(root.file("/tmp/victim"), std::ios::binary) << "keep"; }
  ASSERT_EQ(::symlink(root.file("/tmp/victim").c_str(), root.file("/tmp/config.dmp").c_str()), 0);
  EXPECT_EQ(dump("/tmp/config.dmp"), KOR_STS_CONFIG_DUMP_CREATE_FAILED);
  const std::vector<uint8_t> victim = contents("/tmp/victim");
  EXPECT_EQ(std::string(victim.begin(), victim.end()), "keep");
  // A missing directory gives the same status as a link, so the status does not tell the two
  // apart.
  EXPECT_EQ(dump("/nowhere/config.dmp"), KOR_STS_CONFIG_DUMP_CREATE_FAILED);
  EXPECT_EQ(dump(""), KOR_STS_CONFIG_DUMP_CREATE_FAILED);
}

// The count is the controller's: one whose dump would not fit memory is refused before any
// read (65536 slices make 8704 bytes in 32-bit arithmetic).
TEST_F(ConfigDumpTest, ImpossibleSliceCountIsRefused) {
  // 1025 slices need 67183104 bytes, which fits in 32 bits, so that value tests the limit itself
  // and not an overflow. The absent file shows that the refusal comes before anything is created.
  for (uint32_t count : {1025u, 65536u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(count);
    sim::SimCtAnswer slices;
    slices.p1 = count;
    model().answer(kSliceCount, slices);
    EXPECT_EQ(dump("/tmp/config.dmp"), KOR_STS_OUT_OF_MEMORY);
    EXPECT_EQ(model().countOf(kReadData), 0u);
    EXPECT_FALSE(exists("/tmp/config.dmp"));
  }
}

TEST_F(ConfigDumpTest, FailuresOfTheControllerPassOnAndReleaseTheFile) {
  model().addDisk(0x10, 100000);
  const int before = openFds();

  sliceReadOk = false;
  sim::SimCtAnswer failed;
  failed.p1 = 0;  // the read's own status: not 208
  // The data has its full size, so the status word alone makes the read fail.
  failed.data.resize(kDumpSliceSize);
  model().answer(kReadData, failed);
  EXPECT_EQ(dump("/tmp/config.dmp"), KOR_STS_CONFIG_DUMP_SLICE_FAILED);
  EXPECT_EQ(openFds(), before);

  // Slice reads would still fail here, yet the NVRAM status comes back, because the NVRAM is read
  // before the slices.
  model().refuse(kNvram);
  EXPECT_EQ(dump("/tmp/config.dmp"), KOR_STS_CT_REFUSED);
  EXPECT_EQ(openFds(), before);
  EXPECT_EQ(model().countOf(kReadData), 1u);  // none after the refused NVRAM read
}

// A write that stops short of the whole image is a failure, not a dump.
TEST_F(ConfigDumpTest, ShortWriteFails) {
  model().addDisk(0x10, 100000);
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Writing past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default; with the signal
  // ignored, the write stops short or returns an error instead.
  void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Just the soft limit is lowered, so the saved one can be restored without privilege. 16384 lies
  // inside the first slice, 7680 bytes past the header and NVRAM.
  small.rlim_cur = 16384;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  testing::internal::CaptureStdout();
  // The status is kept in a variable so that the limit and the signal handler are restored before
  // the checks run.
  const KOR_STATUS status = dump("/tmp/config.dmp");
  const std::string printed = testing::internal::GetCapturedStdout();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(status, KOR_STS_CONFIG_DUMP_WRITE_FAILED);
  EXPECT_EQ(printed, "MSC_DumpConfigData: can't write\n");
  // The partial file stays on disk after the failure.
  EXPECT_EQ(contents("/tmp/config.dmp").size(), 16384u);
}

}  // namespace
