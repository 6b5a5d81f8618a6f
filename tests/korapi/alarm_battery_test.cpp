/*
 * Drives the alarm and battery calls of the adapter library against simulated controllers and
 * checks both what the caller gets back and what reached the simulated driver. Each fixture
 * attaches its model to the shared host, adds adapter 0 and opens it; the tests then set fields of
 * the model through fw(), make a call, and compare the status, the returned record and the model's
 * log of commands. The counters are reset after the open, since the open sends requests of its
 * own. The battery half builds one answer with known values and varies the validity words, so a
 * field that appears without its bit shows up in a byte-by-byte comparison.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "apps/korapi/fa_misc.h"
#include "apps/korapi/fa_open.h"
#include "apps/korapi/fa_readonly.h"
#include "apps/korapi/fa_scsi.h"
#include "sim/SimAlarm.h"
#include "sim/SimBattery.h"
#include "sim_fixture.h"

namespace {

// Leaves adapter 0 added but not opened, so a test can set the model or pick the access right
// first. The alarm option has to be set before the open; without it the calls answer 604, as the
// test with adapter 1 shows.
class AlarmTest : public OpenedAdapterTest {
 protected:
  void SetUp() override {
    OpenedAdapterTest::SetUp();
    simOpen.addAdapter(0);
    host.adapter(0)->options(kKorOptionAlarm);
  }
  // Uses EXPECT because ASSERT can only be used in a function returning void. A failed open is
  // therefore reported here and the test goes on with whatever handle it got.
  KOR_HANDLE open(uint32_t access) {
    KOR_HANDLE handle = 0;
    EXPECT_EQ(openAdapter(0, access, &handle), KOR_STATUS_SUCCESS);
    // The open reads the alarm itself, which would otherwise be counted by alarmFibs() in tests
    // that expect no command at all.
    host.resetCounts();
    return handle;
  }
  // Wraps one KorAlarm call. The same record carries the input and the answer, so result receives
  // the value field even after a failure, when it may just be the value passed in.
  KOR_STATUS call(KOR_HANDLE handle, int32_t operation, uint32_t value = 0, int32_t mode = 0, int32_t parameter = 0,
                  uint32_t* result = nullptr) {
    KOR_ALARM record{value, mode, parameter};
    const KOR_STATUS status = KorAlarm(handle, operation, &record);
    if (result != nullptr) *result = record.value;
    return status;
  }
  sim::SimAlarmState& fw() { return alarm.state(0); }
  // The alarm commands (190 to 192) the host received.
  uint64_t alarmFibs() const { return containerCommands(190) + containerCommands(191) + containerCommands(192); }

  // Built with the fixture, before SetUp runs, and destroyed after TearDown, so the model is in
  // place for the whole life of the opened adapter.
  sim::SimAlarm alarm{host};
};

TEST_F(AlarmTest, EnableReadSoundAndSilence) {
  const KOR_HANDLE handle = open(KOR_ACC_READ_WRITE);
  // Starts at 99, which is no valid answer, so the check for 0 below proves that the value came
  // from the call.
  uint32_t value = 99;
  ASSERT_EQ(call(handle, KOR_ALARM_GET_ENABLED, 0, 0, 0, &value), KOR_STATUS_SUCCESS);
  EXPECT_EQ(value, 0u);
  ASSERT_EQ(call(handle, KOR_ALARM_SET_ENABLED, 1), KOR_STATUS_SUCCESS);
  // The size is 1 although a read went before: seen logs the commands that change the alarm, while
  // reads are counted apart in fw().reads.
  ASSERT_EQ(fw().seen.size(), 1u);
  EXPECT_EQ(fw().seen[0].code, 191u);
  EXPECT_EQ(fw().seen[0].flags, kAlarmFlagEnabled);
  ASSERT_EQ(call(handle, KOR_ALARM_GET_ENABLED, 0, 0, 0, &value), KOR_STATUS_SUCCESS);
  EXPECT_EQ(value, 1u);
  ASSERT_EQ(call(handle, KOR_ALARM_GET_STATE, 0, 0, 0, &value), KOR_STATUS_SUCCESS);
  EXPECT_EQ(value, kAlarmStateSilent);

  // Mode 3 hands the parameter on as the sound mode.
  ASSERT_EQ(call(handle, KOR_ALARM_SOUND, 1, 3, 30), KOR_STATUS_SUCCESS);
  EXPECT_EQ(fw().seen.back().code, 192u);
  EXPECT_EQ(fw().seen.back().flags, kAlarmFlagSound);
  EXPECT_EQ(fw().seen.back().mode, 30);
  EXPECT_TRUE(fw().sounding);
  ASSERT_EQ(call(handle, KOR_ALARM_GET_STATE, 0, 0, 0, &value), KOR_STATUS_SUCCESS);
  EXPECT_EQ(value, kAlarmStateSounding);
  // Modes 2 and -1 are sent as they are and the parameter is ignored: with parameter 77 the
  // controller still sees 2 or -1. Only mode 3 replaces the mode by the parameter, as with 30
  // above.
  for (int32_t mode : {2, -1}) {
    ASSERT_EQ(call(handle, KOR_ALARM_SOUND, 1, mode, 77), KOR_STATUS_SUCCESS);
    EXPECT_EQ(fw().seen.back().mode, mode);
  }

  // Mode 2 and parameter 5 are given on purpose: with value 0 neither may reach the controller,
  // and the sound flag must be clear.
  ASSERT_EQ(call(handle, KOR_ALARM_SOUND, 0, 2, 5), KOR_STATUS_SUCCESS);
  EXPECT_EQ(fw().seen.back().flags, 0);
  EXPECT_EQ(fw().seen.back().mode, 0) << "silencing sends mode 0";
  ASSERT_EQ(call(handle, KOR_ALARM_GET_STATE, 0, 0, 0, &value), KOR_STATUS_SUCCESS);
  EXPECT_EQ(value, kAlarmStateSilent);

  ASSERT_EQ(call(handle, KOR_ALARM_SET_ENABLED, 0), KOR_STATUS_SUCCESS);
  EXPECT_EQ(fw().seen.back().flags, 0);
  EXPECT_FALSE(fw().enabled);
}

// The enabled state outranks the sounding bit, so the loop runs both settings of the bit and
// expects the same answer. A read-only handle is enough for reading the state.
TEST_F(AlarmTest, DisabledAlarmReadsStateTwoWhateverItsSoundingBit) {
  const KOR_HANDLE handle = open(KOR_ACC_READ_ONLY);
  fw().enabled = false;
  for (bool sounding : {false, true}) {
    fw().sounding = sounding;
    uint32_t value = 99;
    ASSERT_EQ(call(handle, KOR_ALARM_GET_STATE, 0, 0, 0, &value), KOR_STATUS_SUCCESS);
    EXPECT_EQ(value, kAlarmStateDisabled) << sounding;
  }
}

TEST_F(AlarmTest, BadRequestsAreRefusedBeforeAnythingIsSent) {
  const KOR_HANDLE handle = open(KOR_ACC_READ_WRITE);
  struct Case {
    int32_t operation;
    uint32_t value;
    int32_t mode;
  };
  // The sound cases fail on the mode (0, 1 and 4 are refused) or on a value above 1. Switching on
  // takes 0 or 1 only, with 0xFFFFFFFF covering a value that would be -1 if read as signed. The
  // last two are operation numbers just outside the known ones.
  const Case cases[] = {
      {KOR_ALARM_SOUND, 1, 0}, {KOR_ALARM_SOUND, 1, 4}, {KOR_ALARM_SOUND, 1, 1}, {KOR_ALARM_SOUND, 2, 2},
      {KOR_ALARM_SET_ENABLED, 2, 0}, {KOR_ALARM_SET_ENABLED, 0xFFFFFFFF, 0}, {4, 0, 0}, {-1, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(call(handle, c.operation, c.value, c.mode), KOR_STS_MISSING_ARGUMENT)
        << c.operation << " " << c.value << " " << c.mode;
  EXPECT_EQ(KorAlarm(handle, KOR_ALARM_GET_STATE, nullptr), KOR_STS_MISSING_ARGUMENT);
  EXPECT_EQ(alarmFibs(), 0u);
}

TEST_F(AlarmTest, WritesNeedAWriteHandle) {
  const KOR_HANDLE handle = open(KOR_ACC_READ_ONLY);
  EXPECT_EQ(call(handle, KOR_ALARM_SET_ENABLED, 1), KOR_STS_NOT_OPENED_READ_WRITE);
  EXPECT_EQ(call(handle, KOR_ALARM_SOUND, 1, 2), KOR_STS_NOT_OPENED_READ_WRITE);
  // Checked before the reads that follow, since those do send commands. The refusal must come from
  // the access right of the handle alone, without asking the controller.
  EXPECT_EQ(alarmFibs(), 0u);
  uint32_t value = 0;
  EXPECT_EQ(call(handle, KOR_ALARM_GET_ENABLED, 0, 0, 0, &value), KOR_STATUS_SUCCESS);
  EXPECT_EQ(call(handle, KOR_ALARM_GET_STATE, 0, 0, 0, &value), KOR_STATUS_SUCCESS);
}

TEST_F(AlarmTest, AdapterWithoutAlarmAnswers604BeforeTheOperationIsLookedAt) {
  simOpen.addAdapter(1);  // options without the alarm bit
  KOR_HANDLE handle = 0;
  ASSERT_EQ(openAdapter(1, KOR_ACC_READ_WRITE, &handle), KOR_STATUS_SUCCESS);
  // This test opens adapter 1 directly, as open() is tied to adapter 0, and so has to clear the
  // open's own requests itself.
  host.resetCounts();
  for (int32_t operation : {0, 1, 2, 3, 99, -5})
    EXPECT_EQ(call(handle, operation, 7, 9), static_cast<KOR_STATUS>(604)) << operation;
  // The missing alarm is reported even ahead of the null record, which on an adapter with an alarm
  // gives KOR_STS_MISSING_ARGUMENT.
  EXPECT_EQ(KorAlarm(handle, 0, nullptr), static_cast<KOR_STATUS>(604));
  EXPECT_EQ(alarmFibs(), 0u);
}

TEST_F(AlarmTest, ControllerAnswersMapToStatuses) {
  const KOR_HANDLE handle = open(KOR_ACC_READ_WRITE);
  fw().enabled = true;
  struct Case {
    uint32_t answer;
    KOR_STATUS read, write;
  };
  // Answer 3 is the one that depends on the direction: a read turns it into an invalid parameter,
  // a write into 605. Answer 9 stands for one without a mapping of its own and gives an invalid
  // parameter both ways.
  const Case cases[] = {
      {2, KOR_STS_MISSING_ARGUMENT, KOR_STS_MISSING_ARGUMENT},
      {3, KOR_STS_INVALID_PARAMETER, static_cast<KOR_STATUS>(605)},
      {4, static_cast<KOR_STATUS>(604), static_cast<KOR_STATUS>(604)},
      {9, KOR_STS_INVALID_PARAMETER, KOR_STS_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    fw().forcedAnswer = c.answer;
    EXPECT_EQ(call(handle, KOR_ALARM_GET_ENABLED), c.read) << c.answer;
    EXPECT_EQ(call(handle, KOR_ALARM_GET_STATE), c.read) << c.answer;
    EXPECT_EQ(call(handle, KOR_ALARM_SET_ENABLED, 1), c.write) << c.answer;
    EXPECT_EQ(call(handle, KOR_ALARM_SOUND, 1, 2), c.write) << c.answer;
  }
  // Reached through the model itself: a disabled alarm ignores a sound command, and an adapter
  // whose controller has no alarm says so.
  fw().forcedAnswer = 0;
  // With no forced answer the model decides for itself. The sound command is refused with 605 and
  // must leave the sounding bit untouched.
  fw().enabled = false;
  EXPECT_EQ(call(handle, KOR_ALARM_SOUND, 1, 2), static_cast<KOR_STATUS>(605));
  EXPECT_FALSE(fw().sounding);
  fw().present = false;
  EXPECT_EQ(call(handle, KOR_ALARM_GET_STATE), static_cast<KOR_STATUS>(604));
  // A failed transport is its own status.
  fw().present = true;
  host.failFib(KOR_FIB_CONTAINER_COMMAND, EIO);
  EXPECT_EQ(call(handle, KOR_ALARM_GET_STATE), KOR_STS_UX_IOCTL_FAILED);
}

// The alarm is enabled before the open, so that the value read at the open is the one reported.
// The single read at the end covers both the open and the information call: the second does not
// ask the controller again.
TEST_F(AlarmTest, OpenReadsTheAlarmFromTheSameModel) {
  fw().enabled = true;
  KOR_HANDLE handle = 0;
  ASSERT_EQ(openAdapter(0, KOR_ACC_READ_ONLY, &handle), KOR_STATUS_SUCCESS);
  KOR_GENERAL_INFO info;
  ASSERT_EQ(KorGetGeneralInformation(handle, &info), KOR_STATUS_SUCCESS);
  EXPECT_EQ(korGetU32(info.bytes, kGiAlarm), 1u);
  EXPECT_EQ(fw().reads, 1u);
}

// ---- Battery --------------------------------------------------------------------------------

class BatteryTest : public OpenedAdapterTest {
 protected:
  void SetUp() override {
    OpenedAdapterTest::SetUp();
    simOpen.addAdapter(0);
    ASSERT_EQ(openAdapter(0, KOR_ACC_READ_ONLY, &handle), KOR_STATUS_SUCCESS);
    ctx = UtilGetContextFromHandle(handle);
    // The battery calls use a method of their own, so the value must be known to differ from
    // theirs; later tests check that it is still 2 afterwards.
    ASSERT_EQ(ctx->scsiMethod, 2u) << "the open's method word";
    host.resetCounts();
    // A basic answer whose fields all differ; V decides which count.
    uint8_t* a = fw().basic.data();
    // The first three bytes are the state bytes that the lowest three validity bits refer to. They
    // start non-zero so that those bits have an effect.
    a[0] = 1;
    a[1] = 1;
    a[2] = 1;
    korPutU32(a, 4, 0x11223344);
    korPutU16(a, 8, 2981);
    korPutU16(a, 10, 12100);
    // Stored as two's complement in 16 bits: -250 becomes 0xFF06. The tests expect -250 back, so
    // the call must extend the sign and not return 65286.
    korPutU16(a, 12, static_cast<uint16_t>(-250));
    korPutU16(a, 14, 2200);
    korPutU16(a, 16, 2100);
    korPutU16(a, 18, 1900);
    a[20] = 0x5A;
    a[21] = 0xA5;
    // This date is not part of the basic answer; it is fetched by a separate 4-byte request when
    // validity bit 0x0008 is set.
    fw().nextRecondition = 0x55667788;
    // The enhanced answer has its own layout and different numbers for the same quantities, for
    // example a temperature of 3001 against 2981. A value taken from the wrong answer is thus
    // visible.
    uint8_t* e = fw().enhanced.data();
    korPutU16(e, 4, 40);
    korPutU16(e, 6, 1800);
    korPutU16(e, 8, 2000);
    korPutU16(e, 10, 2300);
    korPutU16(e, 12, static_cast<uint16_t>(-120));
    korPutU32(e, 16, 0x0A0B0C0D);
    korPutU32(e, 20, 0x01020304);
    korPutU16(e, 24, 3001);
    // Seven state bits, all set, so that a status bit missing from a result can only be due to the
    // validity word.
    korPutU32(e, 28, 0x7F);
    e[32] = 0x11;
    e[33] = 0x22;
    e[34] = 0x33;
    e[35] = 0x44;
    korPutU16(e, 36, 3200);
    korPutU16(e, 38, 12300);
    for (size_t k = 0; k < 4; ++k) korPutU16(e, 40 + 2 * k, static_cast<uint16_t>(10 + k));
    // The last of these ends at byte 56, the full length of the enhanced answer.
    for (size_t k = 0; k < 4; ++k) korPutU16(e, 48 + 2 * k, static_cast<uint16_t>(0x100 + k));
  }
  sim::SimBatteryState& fw() { return battery.state(0); }
  // The validity word fills the last two bytes of the 24-byte basic answer. In the enhanced answer
  // it is 32 bits wide and comes first.
  void validity(uint16_t v) { korPutU16(fw().basic.data(), 22, v); }
  void enhancedValidity(uint32_t e) { korPutU32(fw().enhanced.data(), 0, e); }

  // The record as KorBattery leaves it, over a record filled with 0xEE.
  KOR_BATTERY_INFO read(int32_t operation, KOR_STATUS* status) {
    KOR_BATTERY_INFO info;
    // The fill makes bytes the call does not write tell apart from bytes it sets to zero.
    std::memset(&info, 0xEE, sizeof info);
    *status = KorBattery(handle, operation, &info);
    return info;
  }
  // Cleared with memset so that any padding is zero too, because expectSame() compares raw bytes.
  static KOR_BATTERY_INFO zero() {
    KOR_BATTERY_INFO info;
    std::memset(&info, 0, sizeof info);
    return info;
  }
  // The size is a parameter because the basic operation fills only the first kBatteryBasicSize
  // bytes; a comparison of the whole record would trip over the 0xEE left behind them.
  static void expectSame(const KOR_BATTERY_INFO& got, const KOR_BATTERY_INFO& want, size_t size, const char* what) {
    const uint8_t* g = reinterpret_cast<const uint8_t*>(&got);
    const uint8_t* w = reinterpret_cast<const uint8_t*>(&want);
    for (size_t k = 0; k < size; ++k) EXPECT_EQ(g[k], w[k]) << what << ", byte " << k;
  }

  sim::SimBattery battery{host};
  KOR_HANDLE handle = 0;
  KORAPI_CONTEXT* ctx = nullptr;
};

TEST_F(BatteryTest, BasicAnswerByValidityBit) {
  using Expect = std::function<void(KOR_BATTERY_INFO&)>;
  struct Case {
    uint16_t v;
    Expect want;
  };
  // Each row sets a single validity bit and lists everything it may change. Some bits share a
  // capability: 0x0008 and 0x0010 both give 0x80000020, and 0x0800 and 0x1000 both give 0x100. Bit
  // 0x0002 changes only the status.
  const Case cases[] = {
      {0x0001, [](KOR_BATTERY_INFO& r) { r.capabilities_bits = 0x1, r.status_bits = 0x1; }},
      {0x0002, [](KOR_BATTERY_INFO& r) { r.status_bits = 0x8; }},
      {0x0004, [](KOR_BATTERY_INFO& r) { r.capabilities_bits = 0x20, r.status_bits = 0x10; }},
      {0x0008, [](KOR_BATTERY_INFO& r) { r.nextReconDate = 0x55667788, r.capabilities_bits = 0x80000020; }},
      {0x0010, [](KOR_BATTERY_INFO& r) { r.lastReconDate = 0x11223344, r.capabilities_bits = 0x80000020; }},
      {0x0020, [](KOR_BATTERY_INFO& r) { r.temperature = 2981, r.capabilities_bits = 0x800; }},
      {0x0040, [](KOR_BATTERY_INFO& r) { r.voltage = 12100, r.capabilities_bits = 0x8000; }},
      {0x0080, [](KOR_BATTERY_INFO& r) { r.current = -250, r.capabilities_bits = 0x10; }},
      {0x0100, [](KOR_BATTERY_INFO& r) { r.designCapacity = 2200, r.capabilities_bits = 0x8; }},
      {0x0200, [](KOR_BATTERY_INFO& r) { r.fullCapacity = 2100, r.capabilities_bits = 0x4; }},
      {0x0400, [](KOR_BATTERY_INFO& r) { r.remainingCapacity = 1900, r.capabilities_bits = 0x2; }},
      {0x0800, [](KOR_BATTERY_INFO& r) { r.tabStatusRegisterBits = 0x5A, r.capabilities_bits = 0x100; }},
      {0x1000, [](KOR_BATTERY_INFO& r) { r.tabControlRegisterBits = 0xA5, r.capabilities_bits = 0x100; }},
  };
  for (const Case& c : cases) {
    validity(c.v);
    KOR_BATTERY_INFO want = zero();
    c.want(want);
    KOR_STATUS status;
    const KOR_BATTERY_INFO got = read(KOR_BATTERY_EXTENDED, &status);
    ASSERT_EQ(status, KOR_STATUS_SUCCESS) << c.v;
    // The whole record is compared, so a row also fails if a field of another validity bit leaks
    // in.
    expectSame(got, want, sizeof got, "V bit");
  }

  // State bits count only when their state byte is set.
  fw().basic[0] = fw().basic[1] = fw().basic[2] = 0;
  validity(0x0007);
  KOR_STATUS status;
  KOR_BATTERY_INFO got = read(KOR_BATTERY_EXTENDED, &status);
  // With the state bytes at zero, capability 0x1 still follows from validity bit 0x0001, but the
  // 0x20 that bit 0x0004 gave above is gone, as it depends on its state byte.
  EXPECT_EQ(got.capabilities_bits, 0x1u);
  EXPECT_EQ(got.status_bits, 0u);

  // Every bit at once: the union, and no enhanced request.
  fw().basic[0] = fw().basic[1] = fw().basic[2] = 1;
  // 0x1FFF is all thirteen bits of the table but not 0x2000, the bit that makes the call ask for
  // the enhanced answer.
  validity(0x1FFF);
  got = read(KOR_BATTERY_EXTENDED, &status);
  EXPECT_EQ(got.capabilities_bits, 0x8000893Fu);
  // 0x1, 0x8 and 0x10 from the three state bytes add up to 0x19.
  EXPECT_EQ(got.status_bits, 0x19u);
  for (const auto& seen : fw().seen) EXPECT_NE(seen.subCommand, kScsiSubBatteryEnhanced);
}

TEST_F(BatteryTest, OperationOneLeavesTheLastTwentyBytesAlone) {
  validity(0x1FFF);
  KOR_STATUS status;
  const KOR_BATTERY_INFO got = read(KOR_BATTERY_BASIC, &status);
  ASSERT_EQ(status, KOR_STATUS_SUCCESS);
  EXPECT_EQ(got.capabilities_bits & 0x8000u, 0u) << "no voltage with operation 1";
  EXPECT_EQ(got.remainingCapacity, 1900);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&got);
  // The 0xEE from read() must survive here: a caller using the basic operation may own a record
  // that ends at kBatteryBasicSize, and a write beyond it would hit other memory.
  for (size_t k = kBatteryBasicSize; k < sizeof got; ++k) EXPECT_EQ(bytes[k], 0xEE) << k;

  // The enhanced answer's operation-2 fields stay out of it too.
  validity(0x2000);
  enhancedValidity(0x1FFFF);
  const KOR_BATTERY_INFO enhanced = read(KOR_BATTERY_BASIC, &status);
  ASSERT_EQ(status, KOR_STATUS_SUCCESS);
  // All seventeen enhanced bits are valid, yet 0x400, 0x2000, 0x4000, 0x8000 and 0x10000 are
  // absent. These capabilities belong to the extended operation, so they must not be announced by
  // the basic one.
  EXPECT_EQ(enhanced.capabilities_bits, 0x80001BBFu);
  bytes = reinterpret_cast<const uint8_t*>(&enhanced);
  for (size_t k = kBatteryBasicSize; k < sizeof enhanced; ++k) EXPECT_EQ(bytes[k], 0xEE) << k;
}

TEST_F(BatteryTest, EnhancedAnswerByValidityBit) {
  // Bit 0x2000 hands the whole record over to the enhanced answer. The other bits are left set to
  // show that basic values such as 2981 no longer come through.
  validity(0x2000 | 0x0FFF);  // the basic answer's own bits no longer count
  using Expect = std::function<void(KOR_BATTERY_INFO&)>;
  struct Case {
    uint32_t e;
    Expect want;
  };
  // S is 0x7F: each bit lands only with its E bit.
  const Case cases[] = {
      {0x0001, [](KOR_BATTERY_INFO&) {}},
      {0x1000, [](KOR_BATTERY_INFO& r) { r.capabilities_bits |= 0x1000, r.status_bits |= 0x20; }},
      {0x0020,
       [](KOR_BATTERY_INFO& r) {
         r.capabilities_bits |= 0x80000020, r.status_bits |= 0x10;
         r.lastReconDate = 0x01020304, r.nextReconDate = 0x0A0B0C0D;
       }},
      {0x0080, [](KOR_BATTERY_INFO& r) { r.DramCurrentDraw = 40, r.capabilities_bits |= 0x80; }},
      {0x0800, [](KOR_BATTERY_INFO& r) { r.temperature = 3001, r.capabilities_bits |= 0x800; }},
      {0x0010, [](KOR_BATTERY_INFO& r) { r.current = -120, r.capabilities_bits |= 0x10; }},
      {0x0008, [](KOR_BATTERY_INFO& r) { r.designCapacity = 2300, r.capabilities_bits |= 0x8; }},
      {0x0004, [](KOR_BATTERY_INFO& r) { r.fullCapacity = 2000, r.capabilities_bits |= 0x4; }},
      {0x0002, [](KOR_BATTERY_INFO& r) { r.remainingCapacity = 1800, r.capabilities_bits |= 0x2; }},
      {0x0100,
       [](KOR_BATTERY_INFO& r) {
         r.tabStatusRegisterBits = 0x11, r.tabControlRegisterBits = 0x22, r.capabilities_bits |= 0x100;
       }},
      {0x0200,
       [](KOR_BATTERY_INFO& r) {
         r.rombStatusRegisterBits = 0x33, r.rombControlRegisterBits = 0x44, r.capabilities_bits |= 0x200;
       }},
      {0x2000, [](KOR_BATTERY_INFO& r) { r.capabilities_bits |= 0x2000, r.status_bits |= 0x40; }},
      {0x4000, [](KOR_BATTERY_INFO& r) { r.voltage = 12300, r.capabilities_bits |= 0x8000; }},
      {0x8000,
       [](KOR_BATTERY_INFO& r) {
         r.max_temperature = 3200, r.capabilities_bits |= 0x4400;
         r.batSubSysColdStartedDays = 10, r.batSubSysColdStartedHours = 11;
         r.batSubSysColdStartedMinutes = 12, r.batSubSysColdStartedSeconds = 13;
       }},
      {0x10000,
       [](KOR_BATTERY_INFO& r) {
         for (uint16_t k = 0; k < 4; ++k) r.further[k] = static_cast<uint16_t>(0x100 + k);
         r.capabilities_bits |= 0x10000;
       }},
  };
  for (const Case& c : cases) {
    // The valid bit 0x1 goes with every row, as without it the answer counts for nothing. It alone
    // brings capability 0x1 and the low four state bits, hence 0xF below; state bits 0x10, 0x20
    // and 0x40 wait for validity bits 0x0020, 0x1000 and 0x2000.
    enhancedValidity(0x1 | c.e);
    KOR_BATTERY_INFO want = zero();
    want.capabilities_bits = 0x1;
    want.status_bits = 0xF;
    c.want(want);
    KOR_STATUS status;
    const KOR_BATTERY_INFO got = read(KOR_BATTERY_EXTENDED, &status);
    ASSERT_EQ(status, KOR_STATUS_SUCCESS) << c.e;
    expectSame(got, want, sizeof got, "E bit");
  }
  // Guards the loop below, which would pass without checking anything if the log were empty.
  ASSERT_FALSE(fw().seen.empty());
  for (const auto& seen : fw().seen) EXPECT_NE(seen.subCommand, kScsiSubNextRecondition) << "0x0008 of V ignored";
}

TEST_F(BatteryTest, EnhancedAnswerWithoutItsValidBitGivesZeros) {
  validity(0x2000);
  // Every bit except the valid bit. The call still succeeds, and the record is all zeros instead
  // of falling back on the basic answer.
  enhancedValidity(0x1FFFE);
  KOR_STATUS status;
  const KOR_BATTERY_INFO got = read(KOR_BATTERY_EXTENDED, &status);
  EXPECT_EQ(status, KOR_STATUS_SUCCESS);
  expectSame(got, zero(), sizeof got, "invalid enhanced answer");
}

TEST_F(BatteryTest, EveryRequestCarriesMethodThreeAndTheContextKeepsItsOwn) {
  validity(0x2000);
  enhancedValidity(0x1);
  KOR_STATUS status;
  read(KOR_BATTERY_EXTENDED, &status);
  ASSERT_EQ(status, KOR_STATUS_SUCCESS);
  validity(0x0008);
  read(KOR_BATTERY_BASIC, &status);
  ASSERT_EQ(status, KOR_STATUS_SUCCESS);
  // The first read gives the first pair and the second read the other pair. Each begins with the
  // basic request, because its validity word decides which second request follows.
  const std::vector<uint32_t> order = {kScsiSubBattery, kScsiSubBatteryEnhanced, kScsiSubBattery,
                                       kScsiSubNextRecondition};
  ASSERT_EQ(fw().seen.size(), order.size());
  for (size_t k = 0; k < order.size(); ++k) {
    EXPECT_EQ(fw().seen[k].subCommand, order[k]) << k;
    EXPECT_EQ(fw().seen[k].method, kBatteryScsiMethod) << k;
    EXPECT_EQ(fw().seen[k].deviceId, 0u) << k;
  }
  EXPECT_EQ(fw().seen[0].length, 24u);
  EXPECT_EQ(fw().seen[1].length, 56u);
  EXPECT_EQ(fw().seen[3].length, 4u);
  // The method of the battery requests must not be written into the context, since other calls on
  // this handle take theirs from it.
  EXPECT_EQ(ctx->scsiMethod, 2u);
  // The sub-command FIBs as the driver got them: class 3, function 9, payload zeroed.
  for (const _FIB& fib : host.receivedFibs()) {
    // Skips the other FIBs the host received. In those that remain, the sub-command is at offset
    // 16 and the payload starts at 20, so the sizes are 44 for the basic answer, 76 for the
    // enhanced one and 24 for the date.
    if (fib.Header.Command != KOR_FIB_CONTAINER_COMMAND || korGetU32(fib.data, 0) != 3) continue;
    EXPECT_EQ(korGetU32(fib.data, 4), 9u);
    EXPECT_EQ(korGetU32(fib.data, 8), 3u);
    EXPECT_EQ(fib.Header.Size, 20 + (korGetU32(fib.data, 16) == kScsiSubBattery             ? 24
                                      : korGetU32(fib.data, 16) == kScsiSubBatteryEnhanced ? 56
                                                                                             : 4));
    for (uint32_t k = 20; k < fib.Header.Size; ++k) EXPECT_EQ(fib.data[k], 0) << k;
  }
}

TEST_F(BatteryTest, FailingRequests) {
  // The first request fails: its status, the record zeroed.
  fw().refused = {kScsiSubBattery};
  KOR_STATUS status;
  KOR_BATTERY_INFO got = read(KOR_BATTERY_EXTENDED, &status);
  EXPECT_EQ(status, KOR_STS_SCSI_BAD_STATUS);
  expectSame(got, zero(), sizeof got, "failed basic request");
  got = read(KOR_BATTERY_BASIC, &status);
  EXPECT_EQ(status, KOR_STS_SCSI_BAD_STATUS);
  // Only the basic part is compared, as the bytes after it are not the call's to clear with this
  // operation.
  expectSame(got, zero(), kBatteryBasicSize, "failed basic request, operation 1");

  // The second (enhanced) request fails: its status, nothing of the first answer kept.
  fw().refused = {kScsiSubBatteryEnhanced};
  // All the low twelve bits are valid as well, so the basic answer has plenty of values that could
  // wrongly remain in the record.
  validity(0x2FFF);
  got = read(KOR_BATTERY_EXTENDED, &status);
  EXPECT_EQ(status, KOR_STS_SCSI_BAD_STATUS);
  expectSame(got, zero(), sizeof got, "failed enhanced request");

  // A failing recondition date is left out; the rest stands.
  fw().refused = {kScsiSubNextRecondition};
  // 0x0400 asks for the remaining capacity and 0x0008 for the date. Only capability 0x2 remains:
  // the refused date must not leave its 0x80000020 behind or turn the call into a failure.
  validity(0x0408);
  got = read(KOR_BATTERY_EXTENDED, &status);
  EXPECT_EQ(status, KOR_STATUS_SUCCESS);
  EXPECT_EQ(got.capabilities_bits, 0x2u);
  EXPECT_EQ(got.nextReconDate, 0u);
  EXPECT_EQ(got.remainingCapacity, 1900);

  // The transport failing at the second FIB.
  fw().refused.clear();
  validity(0x2000);
  host.failFib(KOR_FIB_CONTAINER_COMMAND, EIO, 1, 1);
  got = read(KOR_BATTERY_EXTENDED, &status);
  EXPECT_EQ(status, KOR_STS_UX_IOCTL_FAILED);
  // Even when the call ends halfway, the context must come out with its own method and not paused.
  EXPECT_EQ(ctx->scsiMethod, 2u);
  EXPECT_EQ(ctx->paused.load(), 0u);
}

TEST_F(BatteryTest, RefusedWithoutARequest) {
  KOR_BATTERY_INFO info{};
  for (int32_t operation : {0, 3, -1}) EXPECT_EQ(KorBattery(handle, operation, &info), KOR_STS_MISSING_ARGUMENT);
  EXPECT_EQ(KorBattery(handle, KOR_BATTERY_EXTENDED, nullptr), KOR_STS_MISSING_ARGUMENT);
  // Any connection kind other than 0 would do only if the call treated it alike; the test pins
  // kind 1, and puts 0 back before going on.
  ctx->connectionKind = 1;
  EXPECT_EQ(KorBattery(handle, KOR_BATTERY_EXTENDED, &info), KOR_STS_NOT_IMPLEMENTED);
  ctx->connectionKind = 0;
  EXPECT_EQ(KorBattery(0x7777, KOR_BATTERY_EXTENDED, &info), KOR_STS_INVALID_HANDLE);
  EXPECT_TRUE(fw().seen.empty());
}

TEST(HostOsType, IsFiveOnThisPlatform) { EXPECT_EQ(KorGetOSType(), 5u); }

}  // namespace
