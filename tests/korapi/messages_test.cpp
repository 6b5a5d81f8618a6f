#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "apps/korapi/fa_messages.h"

namespace {

const char kComputerEnding[] =
    "%%nl%%Computer : %%host%%%%nl%%TIME : %%time%%%%nl%%DATE : %%date%%%%nl%%%%nl%%";
const char kHostEnding[] = "%%nl%%Host %%host%%%%nl%%Time %%time%%%%nl%%Date %%date%%%%nl%%%%nl%%";

std::string getText(unsigned id) {
  char buffer[1024];
  unsigned size = sizeof buffer;
  EXPECT_EQ(KorGetStringA(buffer, &size, id), 0) << "id " << id;
  return buffer;
}

const MessageRecord* recordOf(unsigned id) {
  for (const MessageRecord* r = RecordTable; r != RecordPtr; ++r)
    if (static_cast<unsigned>(r->id) == id) return r;
  return nullptr;
}

// Every test starts from the compiled texts: the table is process-wide.
class MessageTable : public ::testing::Test {
 protected:
  void SetUp() override { KorFreeStringResources(); }
  void TearDown() override { KorFreeStringResources(); }
};

TEST_F(MessageTable, BuiltTableHasEveryIdOnceWithChainedOffsets) {
  getText(1);
  ASSERT_EQ(tableInitialized, 1);
  EXPECT_EQ(TotalRecord, 8031);
  ASSERT_EQ(RecordPtr - RecordTable, 1286);

  std::vector<int32_t> expectedIds;
  for (int32_t id = 1; id <= 1254; ++id) expectedIds.push_back(id);
  for (int32_t id = 8000; id <= 8031; ++id) expectedIds.push_back(id);

  int32_t offset = 0;
  for (size_t i = 0; i < expectedIds.size(); ++i) {
    const MessageRecord& r = RecordTable[i];
    ASSERT_EQ(r.id, expectedIds[i]);
    ASSERT_EQ(r.offset, offset) << "id " << r.id;
    ASSERT_EQ(std::strlen(MessageBuffer + r.offset), static_cast<size_t>(r.length)) << "id " << r.id;
    offset += r.length + 1;
  }
  EXPECT_EQ(TotalBufferSize, offset);
}

struct LookupCase {
  unsigned id;
  const char* text;  // null: only the length is pinned
  unsigned length;
};

TEST_F(MessageTable, LookupsAcrossTheRanges) {
  const LookupCase cases[] = {
      {1, "OK: The operation was successful.", 33},
      {3, "The requested controller does not exist.", 40},
      {5, "All controllers on the system have been iterated.", 49},
      {9, "The handle used in the call is not valid for this process.", 58},
      {10, "Buffer allocated to return data is too small.", 45},
      {312, "ERROR TEXT: Could not translate message to its text description. ", 65},
      {540, nullptr, 119},
      {562,
       "Fan %%enclosure component id%% failed in enclosure %%enclosure unit id%%.%%nl%%Host "
       "%%host%%%%nl%%Time %%time%%%%nl%%Date %%date%%%%nl%%%%nl%%",
       142},
      {1120, "The cluster partner adapter is not found.", 41},
      {1184, "Failed to open adapter lock file, %3d=%.30s.", 44},
      {1185, "Failed to open adapter lock file, nnn=ssssssssssssssssssssssssssssss.", 69},
      {1195,
       "The driver could not execute the requested IOCTL sssssssssssssssssssssssss, "
       "nnn=ssssssssssssssssssssssssssssss.",
       111},
      {1203, "failed to create mutex", 22},
      {1211, "failed to create thread", 23},
      {1249, "( <SPACEBAR>:next screen, <Enter>:next line, <C>:Continuous, <Q>:Quit Early )", 77},
      {1250, "(<SPACEBAR>,<Enter>,<C>,<Q>)", 28},
      {1251, "(SPC,Entr,C,Q)", 14},
      {1252, "Untitled-", 9},
      {8000, "Resource Error : Cluster Resource Error.  Controller Error String: %1!s! : %2!s!", 80},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.id);
    char buffer[400];
    unsigned size = sizeof buffer;
    ASSERT_EQ(KorGetStringA(buffer, &size, c.id), 0);
    EXPECT_EQ(size, c.length + 1);
    if (c.text != nullptr) {
      EXPECT_STREQ(buffer, c.text);
    }
    EXPECT_EQ(std::strlen(buffer), c.length);
  }

  // First, last and a middle id of every range are present and non-empty.
  for (unsigned id : {2u, 262u, 523u, 524u, 547u, 567u, 568u, 572u, 573u, 577u, 578u, 579u, 580u,
                      900u, 1036u, 1183u, 1196u, 1199u, 1201u, 1202u, 1212u, 1213u, 1230u, 1253u,
                      1254u, 8001u, 8015u, 8031u})
    EXPECT_FALSE(getText(id).empty()) << id;
}

TEST_F(MessageTable, MissingIdsAnswerFourAndTouchNothing) {
  for (unsigned id : {0u, 1255u, 7999u, 8032u, 9000u, UINT_MAX}) {
    SCOPED_TRACE(id);
    char buffer[64] = "sentinel";
    wchar_t wide[64] = L"sentinel";
    unsigned size = sizeof buffer;
    EXPECT_EQ(KorGetStringA(buffer, &size, id), 4);
    EXPECT_EQ(size, sizeof buffer);
    EXPECT_STREQ(buffer, "sentinel");
    size = 64;
    EXPECT_EQ(KorGetStringW(wide, &size, id), 4);
    EXPECT_EQ(size, 64u);
    EXPECT_STREQ(wide, L"sentinel");
    size = 5;
    EXPECT_EQ(KorPutStringA("xxxxx", &size, id), 4);
    EXPECT_EQ(KorPutStringW(L"xxxxx", &size, id), 4);
    EXPECT_EQ(size, 5u);
  }
}

TEST_F(MessageTable, BufferExactlyTheSizeOrOneByteShort) {
  char buffer[64];
  std::memset(buffer, 'x', sizeof buffer);
  unsigned size = 33;
  EXPECT_EQ(KorGetStringA(buffer, &size, 1), 1);
  EXPECT_EQ(size, 34u);
  EXPECT_EQ(buffer[0], 'x');  // nothing copied

  size = 34;
  EXPECT_EQ(KorGetStringA(buffer, &size, 1), 0);
  EXPECT_EQ(size, 34u);
  EXPECT_STREQ(buffer, "OK: The operation was successful.");
  EXPECT_EQ(buffer[34], 'x');  // nothing past the terminator

  char event[200];
  size = 119;
  EXPECT_EQ(KorGetStringA(event, &size, 540), 1);
  EXPECT_EQ(size, 120u);
  size = 120;
  EXPECT_EQ(KorGetStringA(event, &size, 540), 0);
}

TEST_F(MessageTable, FurtherArgumentsAreIgnored) {
  char buffer[64];
  unsigned size = sizeof buffer;
  EXPECT_EQ(KorGetStringA(buffer, &size, 1, 42, "extra", 3.5), 0);
  EXPECT_STREQ(buffer, "OK: The operation was successful.");
}

TEST_F(MessageTable, WideForms) {
  wchar_t wide[64];
  unsigned size = 33;  // characters
  EXPECT_EQ(KorGetStringW(wide, &size, 1), 1);
  EXPECT_EQ(size, 34u);
  size = 34;
  EXPECT_EQ(KorGetStringW(wide, &size, 1), 0);
  EXPECT_STREQ(wide, L"OK: The operation was successful.");

  // Wider than the stored length plus its terminator: refused, nothing changes.
  size = 35;
  EXPECT_EQ(KorPutStringW(L"0123456789012345678901234567890123", &size, 1), 1);
  EXPECT_EQ(size, 34u);
  EXPECT_EQ(getText(1), "OK: The operation was successful.");

  size = 34;
  EXPECT_EQ(KorPutStringW(L"Wide \u0141 text", &size, 1), 0);
  EXPECT_EQ(size, 33u);
  EXPECT_EQ(getText(1), "Wide ? text");  // no single-byte form: '?', never a truncated code
  EXPECT_EQ(recordOf(1)->length, 33);

  // Bytes of 0x80 and above widen as themselves on every ABI.
  size = 34;
  EXPECT_EQ(KorPutStringW(L"caf\u00e9", &size, 1), 0);
  size = 34;
  ASSERT_EQ(KorGetStringW(wide, &size, 1), 0);
  EXPECT_STREQ(wide, L"caf\u00e9");
}

TEST_F(MessageTable, OverwriteKeepsTheStoredLength) {
  // Shorter than the slot: the text shrinks, the record does not.
  unsigned size = 10;
  ASSERT_EQ(KorPutStringA("0123456789", &size, 1195), 0);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(recordOf(1195)->length, 111);
  char buffer[200];
  size = 111;
  EXPECT_EQ(KorGetStringA(buffer, &size, 1195), 1);
  EXPECT_EQ(size, 112u);
  size = 112;
  ASSERT_EQ(KorGetStringA(buffer, &size, 1195), 0);
  EXPECT_STREQ(buffer, "0123456789");

  // Longer than the slot: its first 111 characters, and the size comes back lowered.
  const std::string longText(300, 'L');
  size = 300;
  ASSERT_EQ(KorPutStringA(longText.c_str(), &size, 1195), 0);
  EXPECT_EQ(size, 111u);
  EXPECT_EQ(getText(1195), std::string(111, 'L'));
  EXPECT_EQ(getText(1196), "The container is open on the host.");  // the neighbour is intact

  // The caller's size bounds what is read from the source, not only the stored length.
  size = 4;
  ASSERT_EQ(KorPutStringA("ABCDEFGHIJ", &size, 1195), 0);
  EXPECT_EQ(getText(1195), "ABCD");
  char unterminated[3] = {'x', 'y', 'z'};
  size = sizeof unterminated;
  ASSERT_EQ(KorPutStringA(unterminated, &size, 1195), 0);
  EXPECT_EQ(getText(1195), "xyz");
}

TEST_F(MessageTable, FreeReleasesAndTheNextLookupRebuilds) {
  unsigned size = 5;
  ASSERT_EQ(KorPutStringA("later", &size, 1195), 0);
  const unsigned builds = KorMessageTableBuildCount();

  EXPECT_EQ(KorFreeStringResources(), 0);
  EXPECT_EQ(tableInitialized, 0);
  EXPECT_EQ(RecordTable, nullptr);
  EXPECT_EQ(RecordPtr, nullptr);
  EXPECT_EQ(MessageBuffer, nullptr);
  EXPECT_EQ(KorFreeStringResources(), 0);  // twice is harmless

  EXPECT_EQ(getText(1), "OK: The operation was successful.");
  EXPECT_EQ(tableInitialized, 1);
  EXPECT_EQ(KorMessageTableBuildCount(), builds + 1);
  EXPECT_EQ(getText(1195).substr(0, 49), "The driver could not execute the requested IOCTL ");
  EXPECT_EQ(getText(1195).size(), 111u);
}

TEST_F(MessageTable, ThreadsCallingFirstTogetherBuildOnce) {
  const unsigned builds = KorMessageTableBuildCount();
  const unsigned ids[] = {1, 312, 540, 1195, 1252, 8000, 8031, 3};
  constexpr int kThreads = 8;
  std::atomic<int> waiting{kThreads};
  std::vector<std::string> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) {
      }
      char buffer[400];
      unsigned size = sizeof buffer;
      if (KorGetStringA(buffer, &size, ids[t]) == 0) results[t] = buffer;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(KorMessageTableBuildCount(), builds + 1);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(results[t], getText(ids[t])) << ids[t];
}

struct SlotCase {
  unsigned formatId;
  unsigned slotLength;
};

TEST_F(MessageTable, EverySlotIsItsFormatWithFillers) {
  const SlotCase cases[] = {{1184, 69}, {1186, 62}, {1188, 70}, {1190, 71},
                            {1192, 76}, {1194, 111}, {1197, 72}, {1200, 115}};
  for (const SlotCase& c : cases) {
    SCOPED_TRACE(c.formatId);
    std::string slot = getText(c.formatId);
    const std::pair<const char*, std::string> fillers[] = {{"%3d", "nnn"},
                                                           {"%.30s", std::string(30, 's')},
                                                           {"%.25s", std::string(25, 's')},
                                                           {"%.10s", std::string(10, 's')}};
    for (const auto& filler : fillers)
      for (size_t at; (at = slot.find(filler.first)) != std::string::npos;)
        slot.replace(at, std::strlen(filler.first), filler.second);
    EXPECT_EQ(getText(c.formatId + 1), slot);
    EXPECT_EQ(slot.size(), c.slotLength);
  }
}

TEST_F(MessageTable, EventTextsEndAsTheirGroupDoes) {
  for (unsigned id = 524; id <= 577; ++id) {
    if (id >= 568 && id <= 572) continue;  // status texts
    SCOPED_TRACE(id);
    const std::string text = getText(id);
    const char* ending = id >= 550 && id <= 567 ? kHostEnding : kComputerEnding;
    if (id == 548) continue;
    ASSERT_GE(text.size(), std::strlen(ending));
    EXPECT_EQ(text.substr(text.size() - std::strlen(ending)), ending);
  }
  EXPECT_EQ(getText(575), getText(577));
}

TEST_F(MessageTable, HelperFillsTheSlotFromCompiledFormatsOnly) {
  // A client's overwrite of the format changes its text, never what the library formats.
  unsigned size = 66;
  ASSERT_EQ(KorPutStringA("%n%n%s%s%s%s %99999d", &size, 1194), 0);
  ASSERT_EQ(KorFormatDriverError("SENDFIB", EIO), 0);
  const std::string expected =
      "The driver could not execute the requested IOCTL SENDFIB,   5=" +
      std::string(std::strerror(EIO)).substr(0, 30) + ".";
  EXPECT_EQ(getText(1195), expected);

  // The widest values fill the slot exactly; wider ones are cut to it.
  ASSERT_EQ(KorFormatDriverError(std::string(40, 'N').c_str(), 999), 0);
  EXPECT_EQ(getText(1195).size(), 111u - 30u + std::min<size_t>(30, std::strlen(std::strerror(999))));
  ASSERT_EQ(KorFormatDriverError(std::string(40, 'N').c_str(), INT_MIN), 0);
  const std::string cut = getText(1195);
  EXPECT_EQ(cut.size(), 111u);
  EXPECT_EQ(cut.substr(0, 75), "The driver could not execute the requested IOCTL " + std::string(25, 'N') + ",");

  // No error number gives an empty error text; a null request name an empty name.
  ASSERT_EQ(KorFormatDriverError(nullptr, 0), 0);
  EXPECT_EQ(getText(1195), "The driver could not execute the requested IOCTL ,   0=.");
}

}  // namespace
