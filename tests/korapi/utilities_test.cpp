// Device handles, firmware code translations, adapter-memory dumps and the wide strings.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "apps/korapi/fa_utilities.h"
#include "sim_fixture.h"

namespace {

// ---- Device handles -----------------------------------------------------------------------

TEST(DeviceHandle, PacksAndUnpacksBusTargetLun) {
  struct Case {
    int bus, target, lun;
    int handle;
  };
  const Case cases[] = {
      {2, 5, 3, 0x135}, {0, 0, 0, 0x000}, {3, 15, 7, 0x1FF}, {1, 0, 0, 0x080}, {0, 15, 0, 0x00F}, {0, 0, 7, 0x070},
  };
  for (const Case& c : cases) {
    const int handle = KorApiGetDevtFromBLT(c.bus, c.target, c.lun);
    EXPECT_EQ(handle, c.handle) << c.bus << "/" << c.target << "/" << c.lun;
    EXPECT_EQ(KorApiGetBusFromDeviceHandle(handle), c.bus);
    EXPECT_EQ(KorApiGetTargetFromDeviceHandle(handle), c.target);
    EXPECT_EQ(KorApiGetLunFromDeviceHandle(handle), c.lun);
  }
}

TEST(DeviceHandle, ValuesOutsideTheirFieldNameNoDevice) {
  struct Case {
    int bus, target, lun;
  };
  // Each would alias another device if masked (target 16 is target 0 of the same bus ...).
  const Case cases[] = {{0xFF, 0xFF, 0xFF}, {0, 16, 0}, {0, 0, 8}, {64, 0, 0}, {-1, 0, 0},
                        {0, -1, 0},         {0, 0, -1}, {1, 0xFF, 0}, {0x100, 1, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(KorApiGetDevtFromBLT(c.bus, c.target, c.lun), kKorNoDevice) << c.bus << "/" << c.target << "/" << c.lun;
}

TEST(DeviceHandle, GettersOfNoDeviceAndOfBusesAboveThree) {
  const int handles[] = {kKorNoDevice, 4 << 7, (63 << 7) | 0x35, KorApiGetDevtFromBLT(4, 1, 1)};
  for (int handle : handles) {
    EXPECT_EQ(KorApiGetBusFromDeviceHandle(handle), 0xFF) << std::hex << handle;
    EXPECT_EQ(KorApiGetTargetFromDeviceHandle(handle), 0xFF) << std::hex << handle;
    EXPECT_EQ(KorApiGetLunFromDeviceHandle(handle), 0xFF) << std::hex << handle;
  }
}

// ---- Code translations --------------------------------------------------------------------

TEST(CodeTranslation, BusAndDeviceTypes) {
  for (uint32_t code = 0; code < 14; ++code) {
    const uint32_t expected = code >= 1 && code <= 11 ? code : 0;
    EXPECT_EQ(TranslateFwBusTypeToKorChannel(static_cast<_E_CSS_BUS_TYPE>(code)), expected) << code;
  }
  EXPECT_EQ(TranslateFwBusTypeToKorChannel(static_cast<_E_CSS_BUS_TYPE>(0xFFFFFFFFu)), 0u);
  struct Case {
    uint32_t firmware, kind;
  };
  const Case devices[] = {{0, 1}, {1, 0}, {2, 2}, {3, 1}, {0xFFFFFFFFu, 1}};
  for (const Case& c : devices)
    EXPECT_EQ(TranslateFwDevTypeToKorDevType(static_cast<_E_CSS_DEVICE_TYPE>(c.firmware)), c.kind) << c.firmware;
}

// ---- Wide strings -------------------------------------------------------------------------

TEST(WideStrings, WidenAndNarrow) {
  wchar_t wide[8];
  EXPECT_EQ(FA_mbstowcs(wide, "ab\xE9", 8), 3u);
  EXPECT_EQ(wide[0], L'a');
  // Bytes of 0x80 and above are sign-extended on every target.
  EXPECT_EQ(static_cast<int32_t>(wide[2]), -23);
  EXPECT_EQ(wide[3], 0);
  // At most n characters, and no terminator when the source is longer.
  for (wchar_t& c : wide) c = L'#';
  EXPECT_EQ(FA_mbstowcs(wide, "abcdef", 3), 3u);
  EXPECT_EQ(wide[2], L'c');
  EXPECT_EQ(wide[3], L'#');

  char narrow[8];
  const wchar_t source[] = {L'x', 0x141, static_cast<wchar_t>(0xFFFFFF80), 0};
  EXPECT_EQ(FA_wcstombs(narrow, source, 8), 3u);
  EXPECT_EQ(static_cast<uint8_t>(narrow[0]), 'x');
  EXPECT_EQ(static_cast<uint8_t>(narrow[1]), 0x41);
  EXPECT_EQ(static_cast<uint8_t>(narrow[2]), 0x80);
  EXPECT_EQ(narrow[3], 0);
  EXPECT_EQ(FA_wcstombs(narrow, L"abcdef", 2), 2u);
}

TEST(WideStrings, CaseLengthCopyAndCompare) {
  wchar_t text[] = L"Tuv0-\u00e9z{";
  EXPECT_EQ(FA_wcsupr(text), text);
  EXPECT_STREQ(text, L"TUV0-\u00e9Z{");
  EXPECT_STREQ(FA_wcslwr(text), L"tuv0-\u00e9z{");
  char narrow[] = "Ab\xE9z@[";
  EXPECT_STREQ(FA_strupr(narrow), "AB\xE9Z@[");
  EXPECT_STREQ(FA_strlwr(narrow), "ab\xE9z@[");
  EXPECT_EQ(FA_wcslen(L""), 0u);
  EXPECT_EQ(FA_wcslen(L"adapter"), 7u);

  wchar_t copy[8];
  EXPECT_STREQ(FA_wcscpy(copy, L"abc"), L"abc");
  for (wchar_t& c : copy) c = L'#';
  FA_wcsncpy(copy, L"ab", 6);
  EXPECT_STREQ(copy, L"ab");
  EXPECT_EQ(copy[3], L'#');  // the rest is not filled
  for (wchar_t& c : copy) c = L'#';
  FA_wcsncpy(copy, L"wxyz", 2);
  EXPECT_EQ(copy[0], L'w');
  EXPECT_EQ(copy[2], L'#');

  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    uint32_t n;
    int full, bounded;
  };
  const wchar_t negative[] = {static_cast<wchar_t>(-5), 0};
  const Case cases[] = {{L"abc", L"abc", 3, 0, 0},  {L"abd", L"abc", 3, 1, 1}, {L"ab", L"abc", 2, -1, 0},
                        {L"abc", L"abd", 2, -1, 0}, {L"", L"", 5, 0, 0},       {negative, L"a", 1, -1, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(FA_wcscmp(c.a, c.b), c.full);
    EXPECT_EQ(FA_wcsncmp(c.a, c.b, c.n), c.bounded);
  }
}

TEST(WideStrings, ToLongIsBaseTenAndSetsTheEnd) {
  struct Case {
    const wchar_t* text;
    int32_t value;
    size_t consumed;
  };
  const Case cases[] = {{L"0x10", 0, 1},          {L"  -42abc", -42, 5},        {L"123", 123, 3},
                        {L"abc", 0, 0},           {L"99999999999", INT32_MAX, 11}, {L"-99999999999", INT32_MIN, 12},
                        {L"017", 17, 3}};
  for (const Case& c : cases) {
    wchar_t* end = nullptr;
    EXPECT_EQ(FA_wcstol(c.text, &end, 16), c.value) << c.text;
    EXPECT_EQ(end, c.text + c.consumed) << c.text;
  }
  EXPECT_EQ(FA_wcstol(L"7", nullptr, 0), 7);
}

TEST(WideStrings, AppendsAreTrueAndBounded) {
  wchar_t text[8] = L"ab";
  EXPECT_STREQ(FA_wcscat(text, L"cde"), L"abcde");
  EXPECT_STREQ(FA_wcscat(text, L""), L"abcde");

  struct Case {
    const wchar_t* start;
    const wchar_t* tail;
    uint32_t room;
    const wchar_t* result;
  };
  const Case cases[] = {
      {L"ab", L"cd", 8, L"abcd"},      // fits
      {L"ab", L"cdefgh", 5, L"abcd"},  // cut so that the NUL fits the room
      {L"", L"xyz", 1, L""},           // room for the NUL only
      {L"ab", L"c", 3, L"ab"},         // full already
  };
  for (const Case& c : cases) {
    wchar_t buffer[12];
    for (wchar_t& w : buffer) w = L'#';
    FA_wcscpy(buffer, c.start);
    EXPECT_STREQ(FA_wcsncat(buffer, c.tail, c.room), c.result) << c.start << "+" << c.tail;
    for (size_t i = c.room; i < 12; ++i) {
      if (i > FA_wcslen(c.start)) {
        EXPECT_EQ(buffer[i], L'#') << "written past the room at " << i;
      }
    }
  }
  // A destination without a terminator inside the room is left alone.
  wchar_t unterminated[4] = {L'a', L'b', L'c', L'd'};
  FA_wcsncat(unterminated, L"x", 4);
  EXPECT_EQ(unterminated[3], L'd');
}

// ---- Adapter memory -----------------------------------------------------------------------

constexpr uint32_t kCtGetMemory = 96;
constexpr uint32_t kCtMemoryDone = 214;
constexpr uint32_t kCtContinueData = 83;
constexpr uint32_t kCtStopData = 84;
constexpr uint32_t kCtMultiPacket = 201;
constexpr uint32_t kCtStopDone = 198;
constexpr uint32_t kPacketData = 432;
constexpr uint32_t kTransferHandle = 0x5150;

uint8_t memoryByte(uint32_t address) { return static_cast<uint8_t>(address * 7 + (address >> 8)); }

class AdapterMemoryTest : public SimHostTest {
 protected:
  void SetUp() override {
    SimHostTest::SetUp();
    host.addAdapter(0);
    // The adapter's memory, read by container command GET_MEMORY: param1 the address, the
    // count word the length. Reads longer than one packet's data come back in packets (the
    // CT status then travels in param3); a read after the first `failAt` is refused.
    host.onFib(KOR_FIB_CONTAINER_COMMAND, [this](sim::SimRequestContext&, _FIB& fib) {
      const uint32_t code = korGetU32(fib.data, 4);
      korPutU32(fib.data, 0, 0);
      fib.Header.Size = 464;
      if (code == kCtGetMemory) {
        const uint32_t address = korGetU32(fib.data, 8);
        const uint32_t count = korGetU32(fib.data, 28);
        reads.push_back({address, count});
        const uint32_t status = reads.size() > failAt ? 6 : kCtMemoryDone;
        if (count <= kPacketData) {
          korPutU32(fib.data, 8, status);
          for (uint32_t i = 0; i < count; ++i) fib.data[32 + i] = memoryByte(address + i);
          return 0;
        }
        transferAddress = address;
        korPutU32(fib.data, 8, kCtMultiPacket);
        korPutU32(fib.data, 12, count);
        korPutU32(fib.data, 16, status);
        korPutU32(fib.data, 20, kTransferHandle);
      } else if (code == kCtContinueData) {
        const uint32_t base = transferAddress + kPacketData * korGetU32(fib.data, 24);
        for (uint32_t i = 0; i < kPacketData; ++i) fib.data[32 + i] = memoryByte(base + i);
      } else if (code == kCtStopData) {
        korPutU32(fib.data, 8, kCtStopDone);
      }
      return 0;
    });
    handle = openLocal(0, KOR_ACC_READ_ONLY);
    ASSERT_NE(handle, 0u);
  }

  std::string path(const char* name) const { return root.file(name); }
  static std::string contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void write(const std::string& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
  }
  static std::string expected(uint32_t address, uint32_t length) {
    std::string out;
    for (uint32_t i = 0; i < length; ++i) out.push_back(static_cast<char>(memoryByte(address + i)));
    return out;
  }

  struct Read {
    uint32_t address, count;
  };
  std::vector<Read> reads;
  size_t failAt = 1000;
  uint32_t transferAddress = 0;
  KOR_HANDLE handle = 0;
};

TEST_F(AdapterMemoryTest, ReadsInChunksOf512IntoTheFile) {
  EXPECT_EQ(KorReadAdapterMemory(handle, 0x20000, 1200, 1, "/tmp/memory.bin"), KOR_STATUS_SUCCESS);
  ASSERT_EQ(reads.size(), 3u);
  const Read want[] = {{0x20000, 512}, {0x20200, 512}, {0x20400, 176}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(reads[i].address, want[i].address) << i;
    EXPECT_EQ(reads[i].count, want[i].count) << i;
  }
  EXPECT_EQ(contents(path("/tmp/memory.bin")), expected(0x20000, 1200));

  // With overwrite an existing file is replaced whole.
  reads.clear();
  EXPECT_EQ(KorReadAdapterMemory(handle, 0x10, 100, 1, "/tmp/memory.bin"), KOR_STATUS_SUCCESS);
  EXPECT_EQ(contents(path("/tmp/memory.bin")), expected(0x10, 100));
}

TEST_F(AdapterMemoryTest, WithoutOverwriteAnExistingFileIsKept) {
  write(path("/tmp/keep.bin"), "precious");
  EXPECT_EQ(KorReadAdapterMemory(handle, 0, 1200, 0, "/tmp/keep.bin"), KOR_STS_DUMP_FILE_EXISTS);
  EXPECT_EQ(contents(path("/tmp/keep.bin")), "precious");
  EXPECT_TRUE(reads.empty());
  // Also when the process may not read it (it used to be truncated then).
  ::chmod(path("/tmp/keep.bin").c_str(), 0200);
  EXPECT_EQ(KorReadAdapterMemory(handle, 0, 16, 0, "/tmp/keep.bin"), KOR_STS_DUMP_FILE_EXISTS);
  ::chmod(path("/tmp/keep.bin").c_str(), 0600);
  EXPECT_EQ(contents(path("/tmp/keep.bin")), "precious");

  EXPECT_EQ(KorReadAdapterMemory(handle, 0, 16, 0, "/tmp/new.bin"), KOR_STATUS_SUCCESS);
  EXPECT_EQ(contents(path("/tmp/new.bin")), expected(0, 16));
}

TEST_F(AdapterMemoryTest, ALinkAtTheNameIsNeverFollowed) {
  write(path("/tmp/target.txt"), "target");
  ASSERT_EQ(::symlink(path("/tmp/target.txt").c_str(), path("/tmp/link.bin").c_str()), 0);
  EXPECT_EQ(KorReadAdapterMemory(handle, 0, 64, 1, "/tmp/link.bin"), KOR_STS_DUMP_FILE_OPEN_FAILED);
  EXPECT_EQ(KorReadAdapterMemory(handle, 0, 64, 0, "/tmp/link.bin"), KOR_STS_DUMP_FILE_EXISTS);
  EXPECT_EQ(contents(path("/tmp/target.txt")), "target");
  EXPECT_TRUE(reads.empty());
}

TEST_F(AdapterMemoryTest, FailuresAndEmptyReads) {
  // A name that cannot be created.
  EXPECT_EQ(KorReadAdapterMemory(handle, 0, 64, 1, "/no/such/dir/m.bin"), KOR_STS_DUMP_FILE_OPEN_FAILED);
  EXPECT_EQ(KorReadAdapterMemory(handle, 0, 64, 1, nullptr), KOR_STS_DUMP_FILE_OPEN_FAILED);
  EXPECT_TRUE(reads.empty());

  // The firmware refuses the second chunk: its status, and the first chunk stays on disk.
  failAt = 1;
  EXPECT_EQ(KorReadAdapterMemory(handle, 0x400, 1200, 1, "/tmp/part.bin"), KOR_STS_INVALID_PARAMETER);
  EXPECT_EQ(reads.size(), 2u);
  EXPECT_EQ(contents(path("/tmp/part.bin")), expected(0x400, 512));

  // Nothing to read: an empty file and success.
  reads.clear();
  for (int length : {0, -5}) {
    EXPECT_EQ(KorReadAdapterMemory(handle, 0, length, 1, "/tmp/empty.bin"), KOR_STATUS_SUCCESS);
    EXPECT_EQ(contents(path("/tmp/empty.bin")), "");
  }
  EXPECT_TRUE(reads.empty());
}

TEST_F(AdapterMemoryTest, AShortWriteIsReported) {
  // The file may not grow beyond 600 bytes: the second chunk is written only in part.
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 600;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const KOR_STATUS status = KorReadAdapterMemory(handle, 0, 1200, 1, "/tmp/full.bin");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(status, KOR_STS_DUMP_FILE_WRITE_FAILED);
  EXPECT_EQ(reads.size(), 2u);  // no read after the failed write
}

TEST_F(AdapterMemoryTest, EntryFrame) {
  EXPECT_EQ(KorReadAdapterMemory(0x7777, 0, 16, 1, "/tmp/x.bin"), KOR_STS_INVALID_HANDLE);
  KORAPI_CONTEXT* context = UtilGetContextFromHandle(handle);
  context->access = KOR_ACC_UNKNOWN;
  EXPECT_EQ(KorReadAdapterMemory(handle, 0, 16, 1, "/tmp/x.bin"), KOR_STS_ACCESS_NOT_READABLE);
  context->access = KOR_ACC_READ_ONLY;
  context->paused = 1;
  EXPECT_EQ(KorReadAdapterMemory(handle, 0, 16, 1, "/tmp/x.bin"), KOR_STS_ADAPTER_PAUSED);
  context->paused = 0;
  context->adapterCount = 2;
  context->hbrBusy = 1;
  EXPECT_EQ(KorReadAdapterMemory(handle, 0, 16, 1, "/tmp/x.bin"), KOR_STS_HBR_BUSY);
  context->hbrBusy = 0;
  context->adapterCount = 1;
  EXPECT_TRUE(reads.empty());
  EXPECT_EQ(::access(path("/tmp/x.bin").c_str(), F_OK), -1);  // refused before the file is made
}

}  // namespace
