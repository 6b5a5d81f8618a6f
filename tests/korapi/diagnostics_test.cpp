/*
 * Drives the diagnostic, online-diagnostic and boot-parameter calls against simulated adapters and
 * checks both the returned status and what reached the simulated controller. The base fixture
 * opens adapter 0 twice, read-write and read-only, so the same call can be tried with either
 * access; the boot-parameter fixture builds on it and adds parameter tables and four slots. Tests
 * shape the simulator's state, make the call, then read the state or the request counters back, so
 * counters are reset after steps whose requests must not count. Injected failures come last in a
 * test, because nothing here clears them again.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_enum.h"
#include "apps/korapi/fa_misc.h"
#include "sim/SimBattery.h"
#include "sim/SimBootParams.h"
#include "sim/SimDiagnostics.h"
#include "sim/SimHistoryLog.h"
#include "sim_fixture.h"

namespace {

struct Capture {
  std::string text;
  // Static, so that it fits a plain callback pointer; the Capture travels as the context argument.
  // Pieces are appended, so a test that checks a second dump from position 0 has to empty the text
  // first.
  static void take(const char* piece, void* self) { static_cast<Capture*>(self)->text += piece; }
};

class DiagnosticsTest : public OpenedAdapterTest {
 protected:
  void SetUp() override {
    OpenedAdapterTest::SetUp();
    simOpen.addAdapter(0);
    ASSERT_EQ(openAdapter(0, KOR_ACC_READ_WRITE, &rw), KOR_STATUS_SUCCESS);
    ASSERT_EQ(openAdapter(0, KOR_ACC_READ_ONLY, &ro), KOR_STATUS_SUCCESS);
    // Requests sent while the two handles were being opened must not show up in a test's counts.
    host.resetCounts();
  }

  sim::SimDiagnostics diagnostics{host};
  sim::SimHistoryLog log{host};
  sim::SimBattery battery{host};
  // Two handles on the same adapter, differing in the access asked for.
  KOR_HANDLE rw = 0, ro = 0;
};

TEST_F(DiagnosticsTest, OperationsAndTheirAccess) {
  Capture text;
  uint32_t mask = kDumpHistoryLog;
  log.state(0).lines = {"up\n"};
  struct Case {
    int32_t operation;
    bool readOnly;
    KOR_STATUS expected;
    std::vector<uint32_t> reconfigs;  // RECONFIG parameters sent
  };
  // RECONFIG sends parameter 2 and needs the read-write handle, while RECONFIG_ONE sends 1 on
  // either handle. The numbers 4, 6 and -1 are refused as operations, 6 even on the read-only
  // handle, where an access error would otherwise be possible.
  const Case cases[] = {
      {KOR_DIAG_RECONFIG, false, KOR_STATUS_SUCCESS, {2}},
      {KOR_DIAG_RECONFIG, true, KOR_STS_NOT_OPENED_READ_WRITE, {}},
      {KOR_DIAG_RECONFIG_ONE, true, KOR_STATUS_SUCCESS, {1}},
      {KOR_DIAG_RECONFIG_ONE, false, KOR_STATUS_SUCCESS, {1}},
      {4, false, KOR_STS_TASK_BAD_OPERATION, {}},
      {6, true, KOR_STS_TASK_BAD_OPERATION, {}},
      {-1, false, KOR_STS_TASK_BAD_OPERATION, {}},
  };
  for (const Case& c : cases) {
    // Without this the parameters of earlier cases would still be in the list compared below.
    diagnostics.state(0).reconfigs.clear();
    host.resetCounts();
    EXPECT_EQ(KorDiagnostic(c.readOnly ? ro : rw, c.operation, &mask, &Capture::take, &text), c.expected)
        << c.operation << " " << c.readOnly;
    EXPECT_EQ(diagnostics.state(0).reconfigs, c.reconfigs) << c.operation << " " << c.readOnly;
    // An empty list means the case is refused, and the refusal has to come before any FIB goes
    // out.
    if (c.reconfigs.empty()) {
      EXPECT_EQ(host.count(sim::SimRequest::SendFib), 0u) << c.operation;
    }
  }
  // Every case above was given a working callback, yet none of these operations may write text.
  EXPECT_TRUE(text.text.empty());

  // The dumps write through the callback, on a read-only handle too.
  EXPECT_EQ(KorDiagnostic(ro, KOR_DIAG_DUMP_TEXT, &mask, &Capture::take, &text), KOR_STATUS_SUCCESS);
  EXPECT_NE(text.text.find("[01]: up\n"), std::string::npos);
  text.text.clear();
  EXPECT_EQ(KorDiagnostic(ro, KOR_DIAG_BATTERY_TEXT, nullptr, &Capture::take, &text), KOR_STATUS_SUCCESS);
  // The 21 characters are two newlines and the 19 of the heading. The text was emptied before, so
  // position 0 belongs to this dump.
  EXPECT_EQ(text.text.compare(0, 21, "\n\nBattery Information"), 0);
  // What a dump needs and lacks is refused before any request.
  host.resetCounts();
  EXPECT_EQ(KorDiagnostic(rw, KOR_DIAG_DUMP_TEXT, nullptr, &Capture::take, &text), KOR_STS_MISSING_ARGUMENT);
  EXPECT_EQ(KorDiagnostic(rw, KOR_DIAG_DUMP_TEXT, &mask, nullptr, &text), KOR_STS_MISSING_ARGUMENT);
  // The battery text does without the argument, as the successful call above shows, but not
  // without the callback. For the configuration dump it is the other way round: its argument is
  // the file path.
  EXPECT_EQ(KorDiagnostic(rw, KOR_DIAG_BATTERY_TEXT, nullptr, nullptr, nullptr), KOR_STS_MISSING_ARGUMENT);
  EXPECT_EQ(KorDiagnostic(rw, KOR_DIAG_DUMP_CONFIG, nullptr, nullptr, nullptr), KOR_STS_MISSING_ARGUMENT);
  EXPECT_EQ(host.count(sim::SimRequest::SendFib), 0u);
  // A paused adapter refuses them all.
  UtilGetContextFromHandle(rw)->paused = 1;
  EXPECT_EQ(KorDiagnostic(rw, KOR_DIAG_RECONFIG_ONE, nullptr, nullptr, nullptr), KOR_STS_ADAPTER_PAUSED);
  // Left set, the flag would make the next call answer with the paused status before it met the
  // injected failure.
  UtilGetContextFromHandle(rw)->paused = 0;
  // A failing RECONFIG is the result.
  host.failAt(sim::ctKey(kCtReconfig), EIO);
  EXPECT_EQ(KorDiagnostic(rw, KOR_DIAG_RECONFIG_ONE, nullptr, nullptr, nullptr), KOR_STS_UX_IOCTL_FAILED);
}

TEST_F(DiagnosticsTest, ConfigurationDataIntoAFile) {
  auto& m = host.adapter(0)->containers;
  sim::SimCtAnswer nvram;
  // With 213 in p1 the answer is accepted; the same answer with p1 set to 0 makes the dump fail
  // further down.
  nvram.p1 = 213;
  nvram.data.assign(kCtNvramSize, 0x5A);
  m.answer(95, nvram);
  const std::string path = "/tmp/ctl.cfg";
  EXPECT_EQ(KorDiagnostic(ro, KOR_DIAG_DUMP_CONFIG, const_cast<char*>(path.c_str()), nullptr, nullptr),
            KOR_STATUS_SUCCESS);
  struct stat st;
  // The file is looked up through the fixture's root, not at the bare path that was handed to the
  // call.
  ASSERT_EQ(::stat(root.file(path.c_str()).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 8704);
  // The dump's own failure comes back.
  m.answers[95].p1 = 0;
  EXPECT_EQ(KorDiagnostic(ro, KOR_DIAG_DUMP_CONFIG, const_cast<char*>(path.c_str()), nullptr, nullptr),
            static_cast<KOR_STATUS>(161));
}

TEST_F(DiagnosticsTest, ExFormsTakeTheAdapterOfTheIndex) {
  log.state(0).lines = {"up\n"};
  uint32_t mask = kDumpHistoryLog;
  Capture text;
  EXPECT_EQ(KorDiagnosticEx(ro, 0, KOR_DIAG_DUMP_TEXT, &mask, &Capture::take, &text), KOR_STATUS_SUCCESS);
  EXPECT_NE(text.text.find("[01]: up\n"), std::string::npos);
  host.resetCounts();
  // SetUp added adapter 0 alone, so index 1 names nothing although the handle is valid. An unknown
  // handle is told apart from that by its own status, and neither call may send a FIB.
  EXPECT_EQ(KorDiagnosticEx(ro, 1, KOR_DIAG_DUMP_TEXT, &mask, &Capture::take, &text), KOR_STS_NOT_FOUND);
  EXPECT_EQ(KorDiagnosticEx(0x7777, 0, KOR_DIAG_DUMP_TEXT, &mask, &Capture::take, &text), KOR_STS_INVALID_HANDLE);
  EXPECT_EQ(host.count(sim::SimRequest::SendFib), 0u);
}

TEST_F(DiagnosticsTest, OnlineControllerDiagnostic) {
  // Without the supplement feature bit nothing is sent.
  EXPECT_EQ(KorOnlineControllerDiagnostic(rw), KOR_STS_NOT_SUPPORTED_BY_ADAPTER);
  EXPECT_EQ(host.fibCount(kKorFibOnlineDiagnostic), 0u);

  simOpen.addAdapter(1);
  // Gives adapter 1 the supplement data that adapter 0 lacks; this is what lets the diagnostic
  // through.
  host.adapter(1)->options(kKorOptionSupplement).supplementWord(32, 2).supplementWord(36, 1);
  KOR_HANDLE able = 0, reader = 0;
  ASSERT_EQ(openAdapter(1, KOR_ACC_READ_WRITE, &able), KOR_STATUS_SUCCESS);
  ASSERT_EQ(openAdapter(1, KOR_ACC_READ_ONLY, &reader), KOR_STATUS_SUCCESS);
  EXPECT_EQ(KorOnlineControllerDiagnostic(able), KOR_STATUS_SUCCESS);
  diagnostics.state(1).onlineAnswer = 5;
  EXPECT_EQ(KorOnlineControllerDiagnostic(able), KOR_STS_INVALID_PARAMETER);
  // The run answered with 5 counts as well: it reached the controller, and its answer became the
  // invalid-parameter status.
  EXPECT_EQ(diagnostics.state(1).onlineRuns, 2u);
  // The loop alone would pass if no matching FIB had been received; the run count above rules that
  // out.
  for (const _FIB& fib : host.receivedFibs()) {
    if (fib.Header.Command != kKorFibOnlineDiagnostic) continue;
    EXPECT_EQ(fib.Header.Size, 4);
    EXPECT_EQ(korGetU32(fib.data, 0), 0u);
  }
  EXPECT_EQ(KorOnlineControllerDiagnostic(reader), KOR_STS_NOT_OPENED_READ_WRITE);
  UtilGetContextFromHandle(able)->paused = 1;
  EXPECT_EQ(KorOnlineControllerDiagnostic(able), KOR_STS_ADAPTER_PAUSED);
  UtilGetContextFromHandle(able)->paused = 0;
  // Still 2: the read-only and the paused call were refused before the controller saw them.
  EXPECT_EQ(diagnostics.state(1).onlineRuns, 2u);
  host.failAt(sim::fibKey(kKorFibOnlineDiagnostic), EIO);
  EXPECT_EQ(KorOnlineControllerDiagnostic(able), KOR_STS_UX_IOCTL_FAILED);
}

// ---- Boot parameters ------------------------------------------------------------------------

class BootParamsTest : public DiagnosticsTest {
 protected:
  // A parameter's position in its list is its index, so "cache.mode" is common index 1 and
  // "fan.speed" platform index 0. The last number of an entry is the current value that a read
  // gives when no slot overrides it. All four slots start with 0xFF, which marks them free.
  void SetUp() override {
    DiagnosticsTest::SetUp();
    sim::SimBootParamsState& p = fw();
    p.common = {{"boot.delay", 11, 30}, {"cache.mode", 12, 2}, {std::string(100, 'n'), 13, 99}};
    p.platform = {{"fan.speed", 21, 4}};
    p.slots.assign(4, sim::SimBootParamsState::slot(0xFF, 0));
  }
  sim::SimBootParamsState& fw() { return params.state(0); }
  KOR_STATUS set(const char* name, uint32_t value, KOR_HANDLE handle = 0) {
    return KorAdapterParameters(handle != 0 ? handle : rw, KOR_AP_SET_NV, name, &value);
  }
  // Reads through the read-only handle, so each use also shows that reading needs no write access.
  // The start value 0xEEEEEEEE would come back if the call left the output untouched.
  uint32_t get(const char* name, KOR_STATUS* status = nullptr) {
    uint32_t value = 0xEEEEEEEE;
    const KOR_STATUS s = KorAdapterParameters(ro, KOR_AP_GET, name, &value);
    if (status != nullptr) *status = s;
    return value;
  }

  sim::SimBootParams params{host};
};

TEST_F(BootParamsTest, OverridesThroughTheNvSlots) {
  // No slot: the controller's current value.
  KOR_STATUS status;
  EXPECT_EQ(get("cache.mode", &status), 2u);
  EXPECT_EQ(status, KOR_STATUS_SUCCESS);

  // A set takes the first free slot; reading gives the new value.
  ASSERT_EQ(set("cache.mode", 7), KOR_STATUS_SUCCESS);
  // Index 1 with value 7.
  EXPECT_EQ(fw().slots[0], sim::SimBootParamsState::slot(1, 7));
  EXPECT_EQ(get("cache.mode"), 7u);

  // A slot of the parameter behind an earlier free one: the earlier slot is written.
  fw().slots[0] = sim::SimBootParamsState::slot(0xFF, 0, 0xA5);
  fw().slots[2] = sim::SimBootParamsState::slot(1, 5);
  fw().slotsWritten.clear();
  ASSERT_EQ(set("cache.mode", 9), KOR_STATUS_SUCCESS);
  // Slot 2 keeps its old 5. Reading still gives 9, because slot 0 comes first in the search.
  EXPECT_EQ(fw().slotsWritten, std::vector<uint32_t>{0});
  EXPECT_EQ(fw().slots[0], sim::SimBootParamsState::slot(1, 9, 0xA5)) << "its other bytes as they were";
  EXPECT_EQ(get("cache.mode"), 9u) << "the first slot of the parameter counts";

  // A platform parameter carries its index with the platform bit.
  ASSERT_EQ(set("fan.speed", 3), KOR_STATUS_SUCCESS);
  // Slot 0 is taken by "cache.mode" and slot 1 is the next free one. Platform index 0 with the bit
  // 0x80 gives 0x80.
  EXPECT_EQ(fw().slots[1], sim::SimBootParamsState::slot(0x80, 3));
  EXPECT_EQ(get("fan.speed"), 3u);

  // Clearing frees every slot: the controller's values again.
  ASSERT_EQ(KorAdapterParameters(rw, KOR_AP_CLEAR_NV, nullptr, nullptr), KOR_STATUS_SUCCESS);
  // The last argument 0 matters: clearing also wipes the 0xA5 filler of slot 0, which a set had
  // preserved.
  for (const auto& slot : fw().slots) EXPECT_EQ(slot, sim::SimBootParamsState::slot(0xFF, 0, 0));
  EXPECT_EQ(get("cache.mode"), 2u);
  EXPECT_EQ(get("fan.speed"), 4u);
}

TEST_F(BootParamsTest, UnknownNamesAndFullSlotsChangeNothing) {
  KOR_STATUS status;
  // The call writes 0 for an unknown name; otherwise 0xEEEEEEEE would be returned here.
  EXPECT_EQ(get("no.such", &status), 0u);
  EXPECT_EQ(status, static_cast<KOR_STATUS>(312));
  EXPECT_EQ(set("no.such", 1), static_cast<KOR_STATUS>(312));
  // Slots 0 to 2 hold common index 0 and slot 3 holds platform index 0, so there is neither a free
  // slot nor one of "cache.mode", which is index 1.
  for (uint8_t k = 0; k < 4; ++k) fw().slots[k] = sim::SimBootParamsState::slot(k == 3 ? 0x80 : 0, 1);
  const auto before = fw().slots;
  EXPECT_EQ(set("cache.mode", 1), static_cast<KOR_STATUS>(313));
  EXPECT_EQ(fw().slots, before);
  EXPECT_TRUE(fw().slotsWritten.empty());
  // A refused write is the controller's failure.
  fw().slots[2] = sim::SimBootParamsState::slot(0xFF, 0);
  // Slot 2 has just been freed so that the set gets past the search and as far as the write, which
  // the controller then refuses.
  fw().refuseSet = true;
  EXPECT_EQ(set("cache.mode", 1), static_cast<KOR_STATUS>(161));
}

TEST_F(BootParamsTest, NamesAreComparedWithinTheirHundredBytes) {
  // The controller sends a hundred bytes without a terminator: the name stops there.
  EXPECT_EQ(get(std::string(100, 'n').c_str()), 99u);
  KOR_STATUS status;
  get((std::string(100, 'n') + "x").c_str(), &status);
  // With 101 characters this name agrees in all hundred bytes that are stored; a comparison that
  // merely stopped there would accept it.
  EXPECT_EQ(status, static_cast<KOR_STATUS>(312));
  get("boot", &status);
  EXPECT_EQ(status, static_cast<KOR_STATUS>(312)) << "a prefix is not the name";
}

TEST_F(BootParamsTest, IndexesAnNvSlotCannotNameAreNotOffered) {
  // 130 common parameters: 128 and 129 have no index byte of their own.
  fw().common.clear();
  for (uint32_t k = 0; k < 130; ++k) fw().common.push_back({"p" + std::to_string(k), 100 + k, k});
  // 128 platform parameters: the last would be 0xFF, a free slot.
  fw().platform.clear();
  for (uint32_t k = 0; k < 128; ++k) fw().platform.push_back({"q" + std::to_string(k), 300 + k, k});
  KOR_STATUS status;
  EXPECT_EQ(get("p127"), 127u);
  get("p128", &status);
  EXPECT_EQ(status, static_cast<KOR_STATUS>(312));
  EXPECT_EQ(get("q126"), 126u);
  get("q127", &status);
  EXPECT_EQ(status, static_cast<KOR_STATUS>(312));
  EXPECT_EQ(set("q126", 5), KOR_STATUS_SUCCESS);
  // Platform index 126 with the bit 0x80 is 0xFE, the highest byte that is not the free mark.
  // Common index 128 would be 0x80, the same byte as platform index 0.
  EXPECT_EQ(fw().slots[0][0], 0xFE);
}

TEST_F(BootParamsTest, OperationsAndAccess) {
  uint32_t value = 7;
  struct Case {
    int32_t operation;
    bool readOnly;
    KOR_STATUS expected;
  };
  // Access is judged before the missing implementation: KOR_AP_WRITE_HANDLE_ONLY gives the access
  // error on the read-only handle and "not implemented" on the other. KOR_AP_NOT_IMPLEMENTED gives
  // the same answer on both.
  const Case cases[] = {
      {KOR_AP_SET_NV, true, KOR_STS_NOT_OPENED_READ_WRITE},
      {KOR_AP_GET, true, KOR_STATUS_SUCCESS},
      {KOR_AP_WRITE_HANDLE_ONLY, false, KOR_STS_NOT_IMPLEMENTED},
      {KOR_AP_WRITE_HANDLE_ONLY, true, KOR_STS_NOT_OPENED_READ_WRITE},
      {KOR_AP_NOT_IMPLEMENTED, false, KOR_STS_NOT_IMPLEMENTED},
      {KOR_AP_NOT_IMPLEMENTED, true, KOR_STS_NOT_IMPLEMENTED},
      {KOR_AP_CLEAR_NV, true, KOR_STS_NOT_OPENED_READ_WRITE},
      {5, false, KOR_STS_TASK_BAD_OPERATION},
      {-1, true, KOR_STS_TASK_BAD_OPERATION},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KorAdapterParameters(c.readOnly ? ro : rw, c.operation, "boot.delay", &value), c.expected)
        << c.operation << " " << c.readOnly;
  EXPECT_TRUE(fw().slotsWritten.empty());
  EXPECT_EQ(KorAdapterParameters(rw, KOR_AP_SET_NV, nullptr, &value), KOR_STS_MISSING_ARGUMENT);
  EXPECT_EQ(KorAdapterParameters(rw, KOR_AP_GET, "boot.delay", nullptr), KOR_STS_MISSING_ARGUMENT);
  // A request failing half-way is its status; the slots stay as they were.
  host.failAt(sim::ctKey(74), EIO);
  EXPECT_EQ(set("boot.delay", 1), KOR_STS_UX_IOCTL_FAILED);
  EXPECT_TRUE(fw().slotsWritten.empty());
}

}  // namespace
