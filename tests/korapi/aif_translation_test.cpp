// Event notifications into event codes and details: every notify kind, sub-kind and extended
// type, the untranslated forms and the one discarded case, with all 320 bytes compared.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "apps/korapi/fa_aif.h"
#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_scsi.h"
#include "sim_fixture.h"

namespace {

// The two serials differ so that a detail holding the wrong context's serial shows up as a byte
// difference. They are written straight into the adapter tables in SetUp, so the expected values
// do not depend on what the simulated adapter reports.
constexpr uint32_t kSerial = 0x5E41;
constexpr uint32_t kPartnerSerial = 0x9A97;
// Highest valid container number, not a count: 7 means that containers 0 to 7 exist. SetUp gives
// each of them a unique id and stores this number at offset 628 of the general info, where the
// kind 11 check depends on it.
constexpr uint32_t kHighestContainer = 7;
constexpr uint32_t kDeviceId = 0x00020105;

// Expected image of the 320 detail bytes. It starts at zero, so a byte that a case does not set is
// still asserted, as zero. Offsets are absolute within the details, and memcpy lets a field sit at
// any alignment.
struct Expect {
  uint8_t b[320] = {};
  void u32(size_t o, uint32_t v) { std::memcpy(b + o, &v, 4); }
  void u16(size_t o, uint16_t v) { std::memcpy(b + o, &v, 2); }
  void u64(size_t o, uint64_t v) { std::memcpy(b + o, &v, 8); }
  void bytes(size_t o, const uint8_t* from, size_t n) { std::memcpy(b + o, from, n); }
  // Form for a known kind with an unknown sub-kind: 2, the kind, the sub-kind, then zeros. For
  // example, payload {7, 2, 9} gives 2, 7, 9. It clears the image first, so anything set earlier
  // is lost. A wholly unknown kind has a different form: 1, then the kind.
  void untranslated(uint32_t kind, uint32_t sub) {
    std::memset(b, 0, sizeof b);
    u32(0, 2);
    u32(4, kind);
    u32(8, sub);
  }
};

// Returns an empty string when all bytes match, otherwise the offset and both values of the first
// mismatch. Callers compare the result with "", so a failure names the offset instead of dumping
// 320 bytes.
std::string firstDifference(const Expect& expected, const KOR_EVENT_DETAILS& got) {
  for (size_t i = 0; i < sizeof expected.b; ++i)
    if (expected.b[i] != got.bytes[i])
      return "byte " + std::to_string(i) + ": expected " + std::to_string(expected.b[i]) + ", got " +
             std::to_string(got.bytes[i]);
  return "";
}

// Fixture shared by the tests here. Its helpers and fields are public because the table lambdas
// call them through a base-class reference, which protected access would not allow even from a
// TEST_F body.
class AifEventTranslationTest : public SimHostTest {
 public:
  void SetUp() override {
    SimHostTest::SetUp();
    host.setVirtualSleep(true);
    host.addAdapter(0);
    // Unique ids are derived from the container number, so container 3 has 0xC0DE0003. The
    // container() helper and the 0x20003 rows repeat this formula and must change together with
    // it.
    for (uint32_t n = 0; n <= kHighestContainer; ++n) host.adapter(0)->containers.uids[n] = 0xC0DE0000u + n;
    handle = openLocal(0, 0);
    // A fatal failure here ends SetUp and keeps the test body from running, so no context is
    // looked up from a zero handle.
    ASSERT_NE(handle, 0u);
    context = UtilGetContextFromHandle(handle);
    // Must follow the open, since the context is found through the handle. The value replaces
    // whatever serial the table held before.
    context->adapterTable[0].serialNumber = kSerial;
    korPutU32(context->generalInfo.bytes, 628, kHighestContainer);
    // The partner is not opened. A serial is all it is given, because the battery test passes it
    // as the source just to see whose serial is reported.
    partner.adapterTable[0].serialNumber = kPartnerSerial;
  }

  // The notify payload: `words` from offset 0 (the kind first), then `tweak` on the bytes.
  int translate(const std::vector<uint32_t>& words, uint32_t* event, KOR_EVENT_DETAILS* details,
                KORAPI_CONTEXT* source = nullptr, const std::function<void(uint8_t*)>& tweak = {}) {
    // Zeroed on each call, so any payload word that a row leaves out reads as zero. The buffer
    // must hold at least 324 bytes, because the firmware row passes 81 words.
    uint8_t notify[kFibSize - 40] = {};
    for (size_t i = 0; i < words.size(); ++i) korPutU32(notify, 4 * i, words[i]);
    // Runs after the words are stored, so a tweak can overwrite them. The extended test uses it to
    // place a byte image behind the kind.
    if (tweak) tweak(notify);
    *event = 0xDEADBEEF;
    // The details are filled with 0xEE and the event with a marker value, so the zeros in an
    // expected image prove that the translator cleared those bytes itself.
    std::memset(details, 0xEE, sizeof *details);
    return ParseAifEventNotifyFib(context, source, notify, event, details);
  }

  // Expected 12-byte container reference: number, unique id, adapter serial. It holds for
  // containers 0 to 7, the ones SetUp gave ids.
  void container(Expect& e, size_t offset, uint32_t number) {
    e.u32(offset, number);
    e.u32(offset + 4, 0xC0DE0000u + number);
    e.u32(offset + 8, kSerial);
  }
  // Takes the expected bytes from SCSI_GetStandardID on the same context. The comparison therefore
  // checks that the translator agrees with that function, not that the function's own result is
  // right.
  void device(Expect& e, size_t offset, uint32_t internalId) {
    KOR_STORAGE_DEVICE d = {};
    SCSI_GetStandardID(context, &d, static_cast<int>(internalId));
    std::memcpy(e.b + offset, &d, sizeof d);
  }

  KOR_HANDLE handle = 0;
  // Obtained from the open handle in SetUp. Tests change it in place, for instance to alter the
  // highest container number.
  KORAPI_CONTEXT* context = nullptr;
  KORAPI_CONTEXT partner;
};

// One table case: payload words with the kind first, the event code, a function that fills a
// zeroed image, and the return value, which is 1 unless a row says otherwise.
struct Row {
  const char* name;
  std::vector<uint32_t> words;
  uint32_t event;
  std::function<void(AifEventTranslationTest&, Expect&)> expect;
  int reported = 1;
};

TEST_F(AifEventTranslationTest, EveryNotifyKind) {
  // Four different values, so a swapped half or a swapped pair in the 64-bit cluster fields
  // changes the result.
  const uint32_t h = 0x11112222, l = 0x33334444, h2 = 0x55556666, l2 = 0x77778888;
  // The kind plus 80 words of data. The data starts at payload offset 4 and its 320 bytes fill the
  // details exactly; the last word, 0x14F, lands at offset 316.
  std::vector<uint32_t> firmware = {1};
  for (uint32_t i = 0; i < 80; ++i) firmware.push_back(0x100 + i);
  const std::vector<Row> rows = {
      {"firmware copies 320 bytes", firmware, 0x10,
       [](AifEventTranslationTest&, Expect& e) {
         for (uint32_t i = 0; i < 80; ++i) e.u32(4 * i, 0x100 + i);
       }},
      {"configuration changed", {3, 9, 9}, 0x4, [](AifEventTranslationTest&, Expect&) {}},
      {"container added", {4, 3}, 0x20, [](AifEventTranslationTest& t, Expect& e) { t.container(e, 0, 3); }},
      {"device", {5, kDeviceId}, 0x8, [](AifEventTranslationTest& t, Expect& e) { t.device(e, 0, kDeviceId); }},
      {"container sub-event 6", {7, 2, 6}, 0x100,
       [](AifEventTranslationTest& t, Expect& e) {
         t.container(e, 0, 2);
         // Sub-event 6 becomes code 3, placed right after the 12-byte container reference.
         // ContainerSubEventTable covers the full mapping.
         e.u32(12, 3);
       }},
      {"container sub-kind 9", {7, 2, 9}, 0x80000000u,
       [](AifEventTranslationTest&, Expect& e) { e.untranslated(7, 9); }},
      {"file system", {8, 1}, 0x80, [](AifEventTranslationTest& t, Expect& e) { t.container(e, 0, 1); }},
      {"paused", {9}, 0x400, [](AifEventTranslationTest&, Expect&) {}},
      {"resumed", {10}, 0x800, [](AifEventTranslationTest&, Expect&) {}},
      {"kind 11 at the highest container", {11, kHighestContainer}, 0x1000,
       [](AifEventTranslationTest& t, Expect& e) { t.container(e, 0, kHighestContainer); }},
      {"kind 12", {12, 5}, 0x100,
       [](AifEventTranslationTest& t, Expect& e) {
         t.container(e, 0, 5);
         // Kind 12 shares event 0x100 with kind 7 and is told apart by code 19, one above the
         // highest code in the sub-event table.
         e.u32(12, 19);
       }},
      {"kind 15", {15, 4}, 0x20000, [](AifEventTranslationTest& t, Expect& e) { t.container(e, 0, 4); }},
      {"kind 16", {16, 6}, 0x40000, [](AifEventTranslationTest& t, Expect& e) { t.container(e, 0, 6); }},
      {"kind 18", {18, 1, 2}, 0x80000, [](AifEventTranslationTest&, Expect&) {}},
      {"hbr 1", {19, 1}, 0x2000000, [](AifEventTranslationTest&, Expect& e) { e.u32(0, 2); }},
      {"hbr 2", {19, 2}, 0x2000000, [](AifEventTranslationTest&, Expect& e) { e.u32(0, 1); }},
      {"hbr other", {19, 3}, 0x2000000, [](AifEventTranslationTest&, Expect& e) { e.u32(0, 100); }},
      {"cluster type 12", {20, 12, h, l, h2, l2}, 0x400000,
       [=](AifEventTranslationTest&, Expect& e) {
         // The first word of each pair is the high half: 0x11112222 and 0x33334444 make
         // 0x1111222233334444.
         e.u64(0, (uint64_t{h} << 32) | l);
         e.u64(8, (uint64_t{h2} << 32) | l2);
         e.u32(32, 12);
         e.u32(36, kSerial);
       }},
      {"cluster type 13", {20, 13}, 0x400000,
       [](AifEventTranslationTest&, Expect& e) {
         // Cluster type 12 stays 12, 13 becomes 15, and the other types tried, 14 and 0, become
         // 100. The row passes no id words, so both 64-bit fields are expected to be zero.
         e.u32(32, 15);
         e.u32(36, kSerial);
       }},
      {"cluster type 14", {20, 14}, 0x400000,
       [](AifEventTranslationTest&, Expect& e) {
         e.u32(32, 100);
         e.u32(36, kSerial);
       }},
      {"cluster type 0", {20, 0}, 0x400000,
       [](AifEventTranslationTest&, Expect& e) {
         e.u32(32, 100);
         e.u32(36, kSerial);
       }},
      {"container and device 41", {21, 3, 41, kDeviceId}, 0x4000000,
       [](AifEventTranslationTest& t, Expect& e) {
         // The sub-kind is word 2 and the device id word 3. The device reference follows the
         // container reference at offset 12. With sub-kind 40 neither is written and the
         // untranslated form is used.
         t.container(e, 0, 3);
         t.device(e, 12, kDeviceId);
       }},
      {"container and device 40", {21, 3, 40, kDeviceId}, 0x80000000u,
       [](AifEventTranslationTest&, Expect& e) { e.untranslated(21, 40); }},
      {"unknown kind 2", {2, 5}, 0x80000000u,
       [](AifEventTranslationTest&, Expect& e) {
         // For an unknown kind the second payload word, here 5, is not carried over: offset 8
         // stays zero.
         e.u32(0, 1);
         e.u32(4, 2);
       }},
      {"unknown kind 17", {17}, 0x80000000u,
       [](AifEventTranslationTest&, Expect& e) {
         e.u32(0, 1);
         e.u32(4, 17);
       }},
      {"unknown kind 24", {24}, 0x80000000u,
       [](AifEventTranslationTest&, Expect& e) {
         // Kind 24 lies just above 23, the highest kind these tests expect to be translated; 17 is
         // a gap between two known kinds.
         e.u32(0, 1);
         e.u32(4, 24);
       }},
      {"unknown kind 0", {0}, 0x80000000u, [](AifEventTranslationTest&, Expect& e) { e.u32(0, 1); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    uint32_t event;
    KOR_EVENT_DETAILS details;
    EXPECT_EQ(translate(row.words, &event, &details), row.reported);
    EXPECT_EQ(event, row.event);
    Expect expected;
    // The image is new for each row, so nothing carries over from the row before.
    row.expect(*this, expected);
    EXPECT_EQ(firstDifference(expected, details), "");
  }
}

// Companion to the row for kind 11 at container 7, which is reported: the limit is inclusive, and
// container 8 is the first to be dropped. Dropping shows in the return value alone, so a caller
// has to check it before using the event and details.
TEST_F(AifEventTranslationTest, KindElevenAboveTheHighestContainerIsDiscarded) {
  uint32_t event;
  KOR_EVENT_DETAILS details;
  EXPECT_EQ(translate({11, kHighestContainer + 1}, &event, &details), 0);
  EXPECT_EQ(event, 0x1000u) << "the code is written all the same";
  EXPECT_EQ(korGetU32(details.bytes, 0), kHighestContainer + 1);
  // No containers at all: every number is above the highest.
  korPutU32(context->generalInfo.bytes, 628, 0xFFFFFFFFu);
  // Compared as unsigned numbers, container 0 would be below 0xFFFFFFFF and be reported. The
  // expected 0 requires that value to count as -1, or as a special case.
  EXPECT_EQ(translate({11, 0}, &event, &details), 0);
}

TEST_F(AifEventTranslationTest, ContainerSubEventTable) {
  // Sub-kind to the code at offset 12. Twelve sub-kinds share code 0 and are still translated, so
  // 0 does not mean unknown. Code 6 is not produced by any sub-kind here.
  const std::map<uint32_t, uint32_t> table = {
      {1, 0},   {3, 0},   {13, 0},  {14, 0},  {15, 0},  {26, 0},  {27, 0},  {29, 0},  {30, 0},
      {31, 0},  {36, 0},  {39, 0},  {4, 1},   {5, 2},   {6, 3},   {7, 4},   {8, 5},   {10, 7},
      {11, 8},  {12, 9},  {16, 10}, {17, 11}, {18, 12}, {19, 13}, {20, 14}, {21, 15}, {22, 16},
      {23, 17}, {24, 18}};
  // Goes past 39, the highest sub-kind in the table, so both the gaps, such as 2, 9 and 25, and
  // the values beyond the end are checked for the untranslated form.
  for (uint32_t sub = 0; sub <= 45; ++sub) {
    SCOPED_TRACE("sub-kind " + std::to_string(sub));
    uint32_t event;
    KOR_EVENT_DETAILS details;
    EXPECT_EQ(translate({7, 1, sub}, &event, &details), 1);
    Expect expected;
    auto it = table.find(sub);
    if (it == table.end()) {
      EXPECT_EQ(event, 0x80000000u);
      expected.untranslated(7, sub);
    } else {
      EXPECT_EQ(event, 0x100u);
      container(expected, 0, 1);
      expected.u32(12, it->second);
    }
    EXPECT_EQ(firstDifference(expected, details), "");
  }
}

TEST_F(AifEventTranslationTest, EnclosureEvents) {
  for (uint32_t sub = 0; sub <= 31; ++sub) {
    SCOPED_TRACE("sub-kind " + std::to_string(sub));
    uint32_t event;
    KOR_EVENT_DETAILS details;
    // Here the sub-kind is word 3, after the enclosure word and the device id; for kind 7 it is
    // word 2.
    translate({13, 0xE0, kDeviceId, sub}, &event, &details);
    Expect expected;
    if (sub <= 19 || sub == 26 || sub == 29) {
      EXPECT_EQ(event, 0x2000u);
      expected.u32(0, 0xE0);
      expected.u32(4, kDeviceId);
      // Sub-kinds 0 to 19 keep their number, while 26 and 29 are packed in behind them as 20 and
      // 21.
      expected.u32(8, sub <= 19 ? sub : (sub == 26 ? 20 : 21));
      expected.u32(12, kSerial);
    } else if (sub >= 21 && sub <= 25) {
      EXPECT_EQ(event, 0x100000u);
      // Sub-kinds 21 to 25 give a different event, with a resolved device reference in place of
      // the raw id, and are renumbered from zero: 23 becomes 2.
      device(expected, 0, kDeviceId);
      expected.u32(12, sub - 21);
    } else {
      EXPECT_EQ(event, 0x80000000u);
      // Reached by 20, 27, 28, 30 and 31.
      expected.untranslated(13, sub);
    }
    EXPECT_EQ(firstDifference(expected, details), "");
  }
}

TEST_F(AifEventTranslationTest, BatteryStates) {
  // Input states and the three expected words. The word at 0 comes from the prior state and the
  // word at 4 from the current one, through the same mapping: 0 to 0, 1 to 2, 2 to 3, 3 to 1. The
  // unmapped values tried, 9 and 4, give 0.
  struct B {
    uint32_t current, prior, at0, at4, at8;
  };
  // The word at 8 depends on both states. For current 0, 1 and 2, a prior state of 3 gives 6, 7
  // and 8. Current 3 gives 5 even when the prior state is also 3, and current 4 gives 0. Example:
  // current 1 with prior 2 gives 3, 2, 3.
  const B rows[] = {
      {0, 0, 0, 0, 1}, {0, 3, 1, 0, 6}, {0, 1, 2, 0, 1}, {1, 0, 0, 2, 2}, {1, 3, 1, 2, 7}, {1, 2, 3, 2, 3},
      {1, 9, 0, 2, 3}, {2, 3, 1, 3, 8}, {2, 0, 0, 3, 4}, {3, 1, 2, 1, 5}, {3, 3, 1, 1, 5}, {4, 2, 3, 0, 0},
  };
  for (const B& row : rows) {
    SCOPED_TRACE("current " + std::to_string(row.current) + " prior " + std::to_string(row.prior));
    uint32_t event;
    KOR_EVENT_DETAILS details;
    translate({14, 0, row.current, row.prior}, &event, &details);
    EXPECT_EQ(event, 0x4000u);
    Expect expected;
    expected.u32(0, row.at0);
    expected.u32(4, row.at4);
    expected.u32(8, row.at8);
    expected.u32(12, kSerial);
    EXPECT_EQ(firstDifference(expected, details), "");
  }
  // From the cluster partner: the partner's serial.
  uint32_t event;
  KOR_EVENT_DETAILS details;
  translate({14, 0, 3, 1}, &event, &details, &partner);
  EXPECT_EQ(korGetU32(details.bytes, 12), kPartnerSerial);
}

TEST_F(AifEventTranslationTest, FlagEvents) {
  // u16 at 12 = 0xAAAA, at 14 = 0xBBBB, at 16 = 0xCCCC; bytes 18-21 DD DD EE EE; sub-flags 0x7F;
  // u16 at 28 = 0x1111, at 30 = 0x2222.
  const std::vector<uint32_t> base = {22, 0, 0, 0xBBBBAAAA, 0xDDDDCCCC, 0xFFFFEEEE, 0x7F, 0x22221111};
  // Input flag, expected flag word at 8, expected sub-flag word at 12, and any data field that the
  // flag brings with it.
  struct F {
    uint32_t in;
    uint32_t outFlags;
    uint32_t outSub;
    std::function<void(Expect&)> more;
  };
  // The payload always carries all the data and sub-flags, so each row also proves that fields
  // belonging to other flags stay zero. Flags 0x1, 0x8, 0x40 and 0x80 let through sub-flag masks
  // 0xF, 0x10, 0x20 and 0x40. Flag 0x400 is unknown and adds nothing, yet the event is still
  // reported.
  const std::vector<F> rows = {
      {0x1, 0x1, 0xF, [](Expect&) {}},
      {0x2, 0x2, 0, [](Expect& e) { e.u16(24, 0xAAAA); }},
      {0x4, 0x4, 0, [](Expect& e) { e.u16(22, 0xBBBB); }},
      {0x8, 0x20, 0x10, [](Expect&) {}},
      {0x10, 0x40, 0,
       [](Expect& e) {
         // These four bytes straddle two payload words, offsets 18 to 21, and land at 26, which is
         // not a multiple of four.
         const uint8_t b[4] = {0xDD, 0xDD, 0xEE, 0xEE};
         e.bytes(26, b, 4);
       }},
      {0x20, 0x800, 0, [](Expect& e) { e.u16(16, 0xCCCC); }},
      {0x40, 0x1000, 0x20, [](Expect&) {}},
      {0x80, 0x2000, 0x40, [](Expect&) {}},
      {0x100, 0x4000, 0, [](Expect& e) { e.u16(44, 0x2222); }},
      {0x200, 0x8000, 0, [](Expect& e) { e.u16(46, 0x1111); }},
      {0x400, 0, 0, [](Expect&) {}},
  };
  for (const F& row : rows) {
    SCOPED_TRACE("flag " + std::to_string(row.in));
    std::vector<uint32_t> words = base;
    words[2] = row.in;
    uint32_t event;
    KOR_EVENT_DETAILS details;
    translate(words, &event, &details);
    EXPECT_EQ(event, 0x8000000u);
    Expect expected;
    expected.u32(0, 1);
    expected.u32(8, row.outFlags);
    expected.u32(12, row.outSub);
    row.more(expected);
    EXPECT_EQ(firstDifference(expected, details), "");
  }
  // Every flag together: the output flags and sub-flags combine.
  std::vector<uint32_t> words = base;
  // All ten known flags. Their output bits add up to 0x67 + 0xF800 = 0xF867, and the four sub-flag
  // masks add up to 0x7F.
  words[2] = 0x3FF;
  uint32_t event;
  KOR_EVENT_DETAILS details;
  translate(words, &event, &details);
  EXPECT_EQ(korGetU32(details.bytes, 8), 0xF867u);
  EXPECT_EQ(korGetU32(details.bytes, 12), 0x7Fu);
  EXPECT_EQ(korGetU16(details.bytes, 24), 0xAAAA);
  EXPECT_EQ(korGetU16(details.bytes, 44), 0x2222);
}

// ---- Extended events (kind 23) ---------------------------------------------------------------

// Extended input byte k (k >= 8, offsets from the notify payload's offset 4).
uint8_t pattern(size_t k) { return static_cast<uint8_t>(0x40 + k); }

// One extended case. The expect function also receives the finished input image, so it can name
// source offsets instead of repeating pattern values. Those offsets are four less than in the
// notify payload.
struct Ext {
  const char* name;
  uint32_t type;
  std::map<size_t, uint32_t> words;  // extended-input words that replace the pattern
  std::function<void(AifEventTranslationTest&, Expect&, const uint8_t* in)> expect;
};

TEST_F(AifEventTranslationTest, ExtendedEvents) {
  // Expected device address: three input bytes from 8 go to 12, byte 15 stays zero as padding, and
  // the serial follows at 16.
  auto deviceBytes = [](Expect& e, const uint8_t* in) {
    e.bytes(12, in + 8, 3);
    e.u32(16, kSerial);
  };
  auto w = [](const uint8_t* in, size_t k) { return korGetU32(in, k); };
  const std::vector<Ext> rows = {
      {"0x0", 0x0, {},
       [&](AifEventTranslationTest&, Expect& e, const uint8_t* in) {
         // Throughout the table, offset 4 holds the class, offset 8 the type within it, and the
         // data starts at 12.
         e.u32(4, 1), e.u32(8, 1);
         // Offset 24 is skipped and stays zero: the fourth word goes to 28. The 108 bytes after it
         // run from input offset 24 to the end of the 132-byte image.
         e.u32(12, w(in, 8)), e.u32(16, w(in, 12)), e.u32(20, w(in, 16)), e.u32(28, w(in, 20));
         e.bytes(32, in + 24, 108);
       }},
      {"0x2 mapped", 0x2, {{8, 3}, {12, 10}},
       [&](AifEventTranslationTest&, Expect& e, const uint8_t*) {
         // Each value is raised by one, 3 to 4 and 10 to 11. The next row feeds 4 and 11, one step
         // further, and both fields stay zero.
         e.u32(4, 1), e.u32(8, 3), e.u32(12, 4), e.u32(16, 11);
       }},
      {"0x2 out of range", 0x2, {{8, 4}, {12, 11}},
       [&](AifEventTranslationTest&, Expect& e, const uint8_t*) { e.u32(4, 1), e.u32(8, 3); }},
      {"0x10000", 0x10000, {},
       [&](AifEventTranslationTest&, Expect& e, const uint8_t* in) {
         e.u32(4, 2), e.u32(8, 1);
         deviceBytes(e, in);
         e.bytes(20, in + 12, 120);
       }},
      {"0x10001", 0x10001, {},
       [&](AifEventTranslationTest&, Expect& e, const uint8_t* in) {
         e.u32(4, 2), e.u32(8, 2);
         e.bytes(12, in + 8, 2);
       }},
      {"0x10002", 0x10002, {},
       [&](AifEventTranslationTest&, Expect& e, const uint8_t* in) {
         e.u32(4, 2), e.u32(8, 3);
         deviceBytes(e, in);
         // A single input byte widened to a full word, so the three upper bytes must be zero.
         e.u32(20, in[11]);
       }},
      {"0x10003", 0x10003, {},
       [&](AifEventTranslationTest&, Expect& e, const uint8_t* in) {
         e.u32(4, 2), e.u32(8, 4);
         deviceBytes(e, in);
       }},
      {"0x10004 byte 11 is 2", 0x10004, {{8, 0x02030201}},
       [&](AifEventTranslationTest&, Expect& e, const uint8_t* in) {
         e.u32(4, 2), e.u32(8, 5);
         deviceBytes(e, in);
         // Input byte 11, the top byte of the replaced word, selects this field: 2 gives 3, while
         // 3 in the next row leaves it zero. The two words after it are copied in both cases.
         e.u32(20, 3), e.u32(24, w(in, 12)), e.u32(28, w(in, 16));
       }},
      {"0x10004 byte 11 is 3", 0x10004, {{8, 0x03030201}},
       [&](AifEventTranslationTest&, Expect& e, const uint8_t* in) {
         e.u32(4, 2), e.u32(8, 5);
         deviceBytes(e, in);
         e.u32(24, w(in, 12)), e.u32(28, w(in, 16));
       }},
      {"0x10005 state 3", 0x10005, {{12, 3}},
       [&](AifEventTranslationTest&, Expect& e, const uint8_t* in) {
         e.u32(4, 2), e.u32(8, 2);
         deviceBytes(e, in);
         // State 3 is passed through; state 4, in the next row, leaves the field zero.
         e.u32(20, 3);
       }},
      {"0x10005 state 4", 0x10005, {{12, 4}},
       [&](AifEventTranslationTest&, Expect& e, const uint8_t* in) {
         e.u32(4, 2), e.u32(8, 2);
         deviceBytes(e, in);
       }},
      {"0x10008", 0x10008, {},
       [&](AifEventTranslationTest&, Expect& e, const uint8_t* in) {
         e.u32(4, 2), e.u32(8, 7);
         deviceBytes(e, in);
         e.u32(20, w(in, 12)), e.u32(24, w(in, 16));
       }},
      {"0x10009", 0x10009, {},
       [&](AifEventTranslationTest&, Expect& e, const uint8_t* in) {
         e.u32(4, 2), e.u32(8, 8);
         e.bytes(12, in + 8, 2);
       }},
      {"0x1000A", 0x1000A, {},
       [&](AifEventTranslationTest&, Expect& e, const uint8_t* in) {
         e.u32(4, 2), e.u32(8, 9);
         deviceBytes(e, in);
       }},
      {"0x1000B", 0x1000B, {},
       [&](AifEventTranslationTest&, Expect& e, const uint8_t* in) {
         e.u32(4, 2), e.u32(8, 10);
         e.b[12] = in[8];
         e.u32(16, w(in, 12));
       }},
      {"0x1000C", 0x1000C, {},
       [&](AifEventTranslationTest&, Expect& e, const uint8_t* in) {
         e.u32(4, 2), e.u32(8, 11);
         deviceBytes(e, in);
         e.bytes(20, in + 11, 3);
       }},
      {"0x1000D", 0x1000D, {},
       [&](AifEventTranslationTest&, Expect& e, const uint8_t* in) {
         e.u32(4, 2), e.u32(8, 12);
         deviceBytes(e, in);
         // The two copies are contiguous on both sides: input 11 to 22 goes to 20 to 31, then
         // input 23 to 54 goes to 32 to 63.
         e.bytes(20, in + 11, 12);
         e.bytes(32, in + 23, 32);
       }},
      {"0x1000E", 0x1000E, {},
       [&](AifEventTranslationTest&, Expect& e, const uint8_t* in) {
         e.u32(4, 2), e.u32(8, 13);
         deviceBytes(e, in);
         e.bytes(20, in + 11, 12);
       }},
      {"0x10006 (class 2, no type)", 0x10006, {},
       [&](AifEventTranslationTest&, Expect& e, const uint8_t*) { e.u32(4, 2); }},
      {"0x20000", 0x20000, {{8, 2}},
       [&](AifEventTranslationTest& t, Expect& e, const uint8_t* in) {
         e.u32(4, 3), e.u32(8, 1);
         t.container(e, 12, 2);
         e.bytes(24, in + 12, 120);
       }},
      {"0x20001 in range", 0x20001, {{8, 4}, {16, 0x6424ABCD}},
       [&](AifEventTranslationTest& t, Expect& e, const uint8_t* in) {
         e.u32(4, 3), e.u32(8, 2);
         t.container(e, 12, 4);
         // The upper half of the word at 16 decides. With 0x6424 the lower half, 0xABCD, is
         // reported; with 0x6425 in the next row the result is a fixed 3.
         e.u32(24, w(in, 12)), e.u32(28, 0xABCD);
       }},
      {"0x20001 out of range", 0x20001, {{8, 4}, {16, 0x64250000}},
       [&](AifEventTranslationTest& t, Expect& e, const uint8_t* in) {
         e.u32(4, 3), e.u32(8, 2);
         t.container(e, 12, 4);
         e.u32(24, w(in, 12)), e.u32(28, 3);
       }},
      {"0x20002", 0x20002, {},
       [&](AifEventTranslationTest&, Expect& e, const uint8_t* in) {
         e.u32(4, 3), e.u32(8, 3), e.u32(12, w(in, 8));
       }},
      {"0x20003 found", 0x20003, {{8, 2}, {16, 0xC0DE0005}},
       [&](AifEventTranslationTest&, Expect& e, const uint8_t* in) {
         e.u32(4, 3), e.u32(8, 4), e.u32(12, 2);
         e.bytes(16, in + 12, 3);
         e.u32(20, kSerial);
         // The unique id at input offset 16 is looked up among the containers: 0xC0DE0005 belongs
         // to container 5, whose full reference is expected at 24.
         e.u32(24, 5), e.u32(28, 0xC0DE0005), e.u32(32, kSerial), e.u32(36, 1);
       }},
      {"0x20003 not found", 0x20003, {{8, 4}, {16, 0xC0DE0099}},
       [&](AifEventTranslationTest&, Expect& e, const uint8_t* in) {
         e.u32(4, 3), e.u32(8, 4);
         e.bytes(16, in + 12, 3);
         e.u32(20, kSerial);
         // Offset 36 says that an id was supplied, not that it was found: 0xC0DE0099 matches no
         // container, so 24 to 35 stay zero but the 1 remains. With id 0, in the next row, it is
         // zero too.
         e.u32(36, 1);
       }},
      {"0x20003 no unique id", 0x20003, {{8, 1}, {16, 0}},
       [&](AifEventTranslationTest&, Expect& e, const uint8_t* in) {
         e.u32(4, 3), e.u32(8, 4), e.u32(12, 1);
         e.bytes(16, in + 12, 3);
         e.u32(20, kSerial);
       }},
      {"0x20004 state 2", 0x20004, {{12, 2}},
       [&](AifEventTranslationTest&, Expect& e, const uint8_t* in) {
         e.u32(4, 3), e.u32(8, 5);
         deviceBytes(e, in);
         e.u32(20, 2);
       }},
      {"0x20004 state 3", 0x20004, {{12, 3}},
       [&](AifEventTranslationTest&, Expect& e, const uint8_t* in) {
         e.u32(4, 3), e.u32(8, 5);
         deviceBytes(e, in);
       }},
      {"0x20005", 0x20005, {{8, 6}},
       [&](AifEventTranslationTest& t, Expect& e, const uint8_t* in) {
         e.u32(4, 3), e.u32(8, 6);
         t.container(e, 12, 6);
         e.u32(24, w(in, 20)), e.u32(28, 1);
       }},
      {"0x30000", 0x30000, {{8, 1}},
       [&](AifEventTranslationTest& t, Expect& e, const uint8_t* in) {
         e.u32(4, 4), e.u32(8, 1);
         t.container(e, 12, 1);
         e.bytes(24, in + 12, 120);
       }},
      {"0x40000", 0x40000, {}, [&](AifEventTranslationTest&, Expect& e, const uint8_t*) { e.u32(4, 5); }},
      {"0x70000000", 0x70000000, {},
       [&](AifEventTranslationTest&, Expect& e, const uint8_t* in) {
         e.u32(4, 6), e.u32(8, 1);
         e.bytes(12, in + 8, 124);
       }},
      {"0x50000 (unknown class)", 0x50000, {}, [&](AifEventTranslationTest&, Expect&, const uint8_t*) {}},
      {"0x80000000 (unknown class)", 0x80000000u, {}, [&](AifEventTranslationTest&, Expect&, const uint8_t*) {}},
  };
  // Every row runs twice. Priority 3 is copied to offset 0, while 5, above the limit of 4, must
  // leave zero there without affecting the other fields.
  for (uint32_t priority : {3u, 5u}) {
    for (const Ext& row : rows) {
      SCOPED_TRACE(std::string(row.name) + ", priority " + std::to_string(priority));
      uint8_t in[132] = {};
      korPutU32(in, 0, row.type);
      korPutU32(in, 4, priority);
      for (size_t k = 8; k < sizeof in; ++k) in[k] = pattern(k);
      // Has to come after the pattern fill, which would otherwise overwrite the replaced words.
      for (const auto& word : row.words) korPutU32(in, word.first, word.second);
      uint32_t event;
      KOR_EVENT_DETAILS details;
      // The image goes in at offset 4, directly after the kind word 23.
      translate({23}, &event, &details, nullptr, [&](uint8_t* notify) { std::memcpy(notify + 4, in, sizeof in); });
      EXPECT_EQ(event, 0x10000000u);
      Expect expected;
      if (priority <= 4) expected.u32(0, priority);
      // For an unknown class the row adds nothing, so the priority is all that may be non-zero in
      // the details.
      row.expect(*this, expected, in);
      EXPECT_EQ(firstDifference(expected, details), "");
    }
  }
}

}  // namespace
