// The commands that act on a controller as a whole, through the library's entry points over a
// simulated host: rescans, battery calibration, data scrubbing, the controller log, pause and
// resume of I/O, and the firmware upgrade.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "apps/korapi/fa_filesys.h"
#include "apps/korapi/fa_misc.h"
#include "apps/korapi/fa_ufi_state.h"
#include "apps/korapi/faos.h"
#include "apps/korapi/faos_seam.h"
#include "impl/KorControllerCommands.h"
#include "impl/KorGrabbers.h"
#include "korapi/ufi_files.h"
#include "sim/SimHistoryLog.h"
#include "sim/SimNvram.h"
#include "sim/SimPause.h"
#include "support/StepwiseChild.h"
#include "system_fixture.h"

namespace {

constexpr uint32_t U = Addr::NotSet;
const Addr kController(0, U, U, U, U, U);

std::string textOf(const ApiParameterWriter& writer) {
  const VStream& s = writer.stream();
  return s.Data() != nullptr ? std::string(s.Data(), s.Position()) : std::string();
}

std::string apiElement(const char* method, long code) {
  return std::string("<api method=\"") + method + "\" returnCode=\"" + std::to_string(code) + "\"/>";
}

std::string badParamElement(const char* description, long value = 0) {
  return std::string("<badParam description=\"") + description + "\" value=\"" + std::to_string(value) + "\"/>";
}

class ControllerCommandsTest : public SimulatedHostTest {
 protected:
  void SetUp() override {
    SimulatedHostTest::SetUp();
    UFI_ResetImageState();
    // The resume's waits take no time; the event threads' polls move the host's clock too.
    host.setVirtualSleep(true);
    addController(0, 0xA1, "Kestrel R8");
  }
  void TearDown() override {
    SimulatedHostTest::TearDown();
    UFI_ResetImageState();
  }

  // The simulated controller's pause state, under the host's lock: the event threads' polls move
  // the clock, which can end a timed pause at any moment.
  bool controllerPaused() {
    auto hold = host.lock();
    return host.adapter(0)->paused;
  }
  void setPaused(bool on) {
    auto hold = host.lock();
    if (on) {
      host.adapter(0)->pause();
    } else {
      host.adapter(0)->resume();
    }
  }

  KorAdapterC* node() {
    const auto nodes = controllers();
    return nodes.empty() ? nullptr : nodes[0];
  }

  // A command through the string-command entry on controller 0.
  int execute(const char* method, const char* params, std::string* err) {
    std::string command = std::string("<exec method=\"") + method + "\" adapterID=\"0\"/>";
    std::string parameters = params != nullptr ? params : "";
    std::vector<char> out(4096), errors(4096);
    unsigned long outLength = out.size(), errLength = errors.size();
    const int code = korExecute(&command[0], command.size(), params != nullptr ? &parameters[0] : nullptr,
                                parameters.size(), out.data(), &outLength, errors.data(), &errLength);
    *err = std::string(errors.data(), errLength);
    return code;
  }

  sim::SimPause pause{host};
  sim::SimHistoryLog log{host};
  sim::SimNvram nvram{host};
};

// ---- targets and handles -----------------------------------------------------------------

// Every command on a node that is no controller answers before it opens anything; with the
// controller refusing opens, the write commands answer -6 with the open's element.
TEST_F(ControllerCommandsTest, WrongTargetsAndRefusedOpens) {
  systemConfig();
  char log[1024];
  uint32_t length = sizeof log;
  struct Case {
    const char* name;
    std::function<int32_t(StorObjectC*, ApiParameterWriter&)> run;
    const char* wrongTarget;  // the badParam description on a node that is no controller
    bool writes;              // opens the controller read-write for the call
  };
  const Case cases[] = {
      {"syncRescan", [](StorObjectC* n, ApiParameterWriter& e) { return (new KorSyncRescan(n))->syncRescan(e); },
       "Could not find KorController", true},
      {"asyncRescan", [](StorObjectC* n, ApiParameterWriter& e) { return (new KorAsyncRescan(n))->asyncRescan(e); },
       "Could not find KorController", true},
      {"startBatteryCalibration",
       [](StorObjectC* n, ApiParameterWriter& e) {
         return (new KorStartBatteryCalibration(n))->startBatteryCalibration(e);
       },
       "Could not find KorAdapter", true},
      {"setControllerDataScrubbing",
       [](StorObjectC* n, ApiParameterWriter& e) {
         return (new KorSetControllerDataScrubbing(n))->setControllerDataScrubbing(true, e);
       },
       "Could not find KorController", true},
      {"setControllerDataScrubbingRate",
       [](StorObjectC* n, ApiParameterWriter& e) {
         return (new KorSetControllerDataScrubbingRate(n))->setControllerDataScrubbingRate(EnumPriorityLevel(1), e);
       },
       "Could not find KorController", true},
      {"getControllerLog",
       [&](StorObjectC* n, ApiParameterWriter& e) {
         length = sizeof log;
         return (new KorGetControllerLog(n))->getControllerLog(EnumLogTypeRequest(7), log, length, e);
       },
       "Object not an adapter", false},
      {"upgradeControllerFirmware",
       [](StorObjectC* n, ApiParameterWriter& e) {
         return (new KorUpgradeControllerFirmware(n))->upgradeFirmware("fw", e);
       },
       "Could not find KorController", true},
  };
  SystemC* system = gpQuenvex->getActiveSystem();
  host.resetCounts();
  for (const Case& c : cases) {
    ApiParameterWriter errors(0u);
    EXPECT_EQ(c.run(system, errors), -2) << c.name;
    EXPECT_EQ(textOf(errors), badParamElement(c.wrongTarget)) << c.name;
  }
  {
    ApiParameterWriter errors(0u);
    EXPECT_EQ((new KorPauseResumeIO(system))->pauseResumeIO(30, errors), -2);
    EXPECT_EQ(textOf(errors), badParamElement("Could not find KorController"));
  }
  EXPECT_EQ(connections(1), "0/0");
  EXPECT_EQ(host.count(sim::SimRequest::SendFib), 0u);

  // Paused by another client: every open is refused.
  pauseController(0, node()->primaryHandle);
  host.resetCounts();
  for (const Case& c : cases) {
    ApiParameterWriter errors(0u);
    if (c.writes) {
      EXPECT_EQ(c.run(node(), errors), -6) << c.name;
      EXPECT_EQ(textOf(errors), apiElement("KorOpenAdapter2A(KOR_ACC_READ_WRITE)", 301)) << c.name;
    } else {
      // The log is read on the node's own handle, which answers that the controller is paused:
      // the head of the element stays, ended, and the length is the caller's.
      std::fill(log, log + sizeof log, 'Z');
      EXPECT_EQ(c.run(node(), errors), -5) << c.name;
      EXPECT_EQ(textOf(errors), apiElement("KorDiagnostic()", 129)) << c.name;
      EXPECT_EQ(length, sizeof log);
      const std::string head(log);
      EXPECT_EQ(head.rfind("<ControllerLog controllerID=\"0\" type=\"7\" time=\"", 0), 0u) << head;
      EXPECT_EQ(head.substr(head.size() - 11), "\"><![CDATA[") << head;
    }
  }
  // The pause asks for a handle of its own, without an element of the open.
  ApiParameterWriter errors(0u);
  auto* pauseCommand = dynamic_cast<KorPauseResumeIO*>(node()->getApiMethod("pauseResumeIO"));
  ASSERT_NE(pauseCommand, nullptr);
  EXPECT_EQ(pauseCommand->pauseResumeIO(30, errors), -2);
  EXPECT_EQ(textOf(errors), badParamElement("No saved KOR API read-write handle available"));
  EXPECT_EQ(node()->savedWriteHandle, nullptr);
  EXPECT_EQ(host.connectionsOpened(0), host.connectionsClosed(0)) << "every refused open closed again";
}

// ---- rescans ------------------------------------------------------------------------------

TEST_F(ControllerCommandsTest, RescansOnTheVirtualClock) {
  systemConfig();
  sim::SimPauseState& fw = pause.state(0);

  // A synchronous rescan is a resume: the running controller is paused for 150 s, released,
  // and waited for (three polls of 2.5 s) before the call returns.
  fw.resumeAfterPolls = 3;
  const uint64_t before = host.nowMs();
  std::string err;
  EXPECT_EQ(execute("syncRescan", "", &err), 0);
  EXPECT_EQ(err, "");
  ASSERT_EQ(fw.pauses.size(), 1u);
  EXPECT_EQ(fw.pauses[0].seconds, 150u);
  EXPECT_EQ(fw.pauses[0].mode, 1u);
  EXPECT_EQ(fw.releases, 1u);
  EXPECT_GE(host.nowMs() - before, 3u * 2500u);
  EXPECT_FALSE(controllerPaused());
  EXPECT_FALSE(node()->asyncRescanActive);
  EXPECT_EQ(connections(1), "2/1") << "the tree's own connection and the rescan's, closed";

  // An asynchronous one pauses for a second, which the controller ends by itself (the event
  // threads' polls move the host's clock on).
  fw.pauses.clear();
  const uint64_t paused = host.nowMs();
  EXPECT_EQ(korxAsyncRescan(kController), Ret(0));
  ASSERT_EQ(fw.pauses.size(), 1u);
  EXPECT_EQ(fw.pauses[0].seconds, 1u);
  EXPECT_EQ(fw.pauses[0].mode, 0u);
  EXPECT_TRUE(node()->asyncRescanActive);
  // The second runs out on the host's clock, whoever moves it: the test does, so that a loaded
  // machine's slow event threads do not decide the outcome.
  host.advance(1000);
  for (int k = 0; k < 5000 && controllerPaused(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(controllerPaused());
  EXPECT_GE(host.nowMs(), paused + 1000) << "the second ran out on the host's clock";
  EXPECT_EQ(fw.releases, 1u) << "nothing released it";
  EXPECT_EQ(execute("setControllerDataScrubbing", R"(<param verify="true"/>)", &err), 0);
  EXPECT_TRUE(node()->asyncRescanActive) << "nothing clears it";

  // The controller refuses the pause of either.
  fw.pauseAnswer = 0;
  EXPECT_EQ(execute("syncRescan", "", &err), -5);
  EXPECT_EQ(err, apiElement("KorPauseResumeIo(x,x)", 115));
  EXPECT_EQ(execute("asyncRescan", "", &err), -5);
  EXPECT_EQ(err, apiElement("KorPauseResumeIo(x,x)", 115));
  EXPECT_FALSE(controllerPaused());
}

// ---- battery and scrubbing ------------------------------------------------------------------

TEST_F(ControllerCommandsTest, BatteryCalibrationWhereTheBatteryAsksForIt) {
  // A battery without capabilities: no command.
  systemConfig();
  EXPECT_EQ(node()->getApiMethod("startBatteryCalibration"), nullptr);
  EXPECT_EQ(korxStartBatteryCalibration(kController).words[0], -1);
  korFinish();

  // Charged and asking for a recondition.
  sim::SimBatteryState& b = battery.state(0);
  korPutU16(b.basic.data(), 22, 0x2000);
  korPutU32(b.enhanced.data(), 0, 0x1 | 0x20);
  korPutU32(b.enhanced.data(), 28, 0x1);
  systemConfig();
  ASSERT_NE(node()->getApiMethod("startBatteryCalibration"), nullptr);
  std::string err;
  EXPECT_EQ(execute("startBatteryCalibration", "", &err), 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(nvram.adapter(0).reconditions, 1u);
  const std::vector<sim::SimFsRequest> sent = nvram.requests();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(korGetU32(sent.back().payload.data(), 4), 10u) << "the recondition request";

  // The controller refuses it.
  nvram.adapter(0).commandStatus = 3;
  const Ret refused = korxStartBatteryCalibration(kController);
  EXPECT_EQ(refused.words[0], -5);
  EXPECT_EQ(refused.words[1], 167);
  EXPECT_EQ(execute("startBatteryCalibration", "", &err), -5);
  EXPECT_EQ(err, apiElement("KorNvram(x, KOR_NVO_START_BATT_RECONDITION, x)", 167));
  EXPECT_EQ(nvram.adapter(0).reconditions, 1u);
}

TEST_F(ControllerCommandsTest, DataScrubbingAndItsRate) {
  systemConfig();
  sim::SimVerifyAdapter& v = verify.adapter(0);
  std::string err;
  EXPECT_EQ(execute("setControllerDataScrubbing", R"(<param verify="true"/>)", &err), 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(v.starts, 1u);
  // Started again while it runs: the controller API's refusal.
  EXPECT_EQ(execute("setControllerDataScrubbing", R"(<param verify="true"/>)", &err), -5);
  EXPECT_EQ(err, apiElement("KorVerifyContainer(x,x)", 505));
  EXPECT_EQ(korxSetControllerDataScrubbing(kController, false), Ret(0));
  EXPECT_EQ(v.stops, 1u);
  EXPECT_EQ(execute("setControllerDataScrubbing", R"(<param verify="false"/>)", &err), -5);
  EXPECT_EQ(err, apiElement("KorVerifyContainer(x,x)", 506)) << "none runs";

  // Priorities 0, 1, 2 are the rates 1, 2, 3. Any other is the rate 0, which the controller
  // API refuses (6) before it asks the controller.
  struct Case {
    const char* priority;
    uint32_t rate;  // 0: nothing sent
  };
  for (const Case& c : {Case{"0", 1}, Case{"1", 2}, Case{"2", 3}, Case{"5", 0}, Case{"-1", 0}}) {
    host.resetCounts();
    const std::string param = std::string("<param taskPriority=\"") + c.priority + "\"/>";
    std::vector<uint32_t> sent;
    if (c.rate != 0) {
      EXPECT_EQ(execute("setControllerDataScrubbingRate", param.c_str(), &err), 0) << c.priority;
      EXPECT_EQ(err, "");
      EXPECT_EQ(v.priority, c.rate);
      sent.push_back(c.rate);
    } else {
      EXPECT_EQ(execute("setControllerDataScrubbingRate", param.c_str(), &err), -5) << c.priority;
      EXPECT_EQ(err, apiElement("KorVerifyContainer2(x,KOR_BG_VERIFY_ADJUST_PRIORITY,x)", 6));
    }
    std::vector<uint32_t> received;
    for (const _FIB& fib : host.receivedFibs())
      if (sim::keyOf(fib) == sim::ctKey(205)) received.push_back(sim::ctParam(fib, 1));
    EXPECT_EQ(received, sent) << c.priority;
  }
  EXPECT_EQ(korxSetControllerDataScrubbingRate(kController, EnumPriorityLevel(1)), Ret(0));
  EXPECT_EQ(v.priority, 2u);

  // A controller that fails the request.
  host.failAt(sim::ctKey(205), EIO);
  EXPECT_EQ(execute("setControllerDataScrubbingRate", R"(<param taskPriority="0"/>)", &err), -5);
  EXPECT_EQ(err, apiElement("KorVerifyContainer2(x,KOR_BG_VERIFY_ADJUST_PRIORITY,x)", 479));
}

// ---- pause and resume ----------------------------------------------------------------------

// The exclusive lock as another process sees it: 0 held by someone, 1 free, 2 no answer.
int lockSeenFromOutside() {
  const KOR_ADAPTER_AVAIL_TYPE state = CAdapterLockHandler::instance().QuerryAdapter("tuv0");
  return state == KOR_AVL_READ_ONLY ? 0 : state == KOR_AVL_READ_WRITE ? 1 : 2;
}

// A pause holds the controller read-write, and with it the exclusive lock, from the pause to the
// resume: other commands of this process open and close their own write handles meanwhile, and
// another process finds the lock held all along.
TEST_F(ControllerCommandsTest, APauseHoldsTheLockUntilTheResume) {
  quenvex_test::StepwiseChild other(std::vector<std::function<int()>>(6, lockSeenFromOutside));
  systemConfig();
  EXPECT_EQ(other.next(), 1) << "free before the pause";

  std::string err;
  EXPECT_EQ(execute("pauseResumeIO", R"(<param timeout="4294967295"/>)", &err), 0);
  EXPECT_EQ(err, "");
  ASSERT_EQ(pause.state(0).pauses.size(), 1u);
  EXPECT_EQ(pause.state(0).pauses[0].seconds, 0x7FFFFFFFu) << "the longest pause";
  const KOR_HANDLE saved = node()->getSavedWriteHandle();
  ASSERT_NE(saved, 0u);
  ASSERT_NE(UtilGetContextFromHandle(saved), nullptr);
  EXPECT_EQ(UtilGetContextFromHandle(saved)->access, KOR_ACC_READ_WRITE);
  EXPECT_TRUE(node()->asyncRescanActive);
  EXPECT_EQ(other.next(), 0) << "held by the pause";

  // Another write command while the controller is paused: its open is refused.
  EXPECT_EQ(execute("setControllerDataScrubbing", R"(<param verify="true"/>)", &err), -6);
  EXPECT_EQ(err, apiElement("KorOpenAdapter2A(KOR_ACC_READ_WRITE)", 301));
  EXPECT_EQ(other.next(), 0) << "a refused open leaves the lock alone";

  // The controller runs again on its own (another client resumed it): write commands open and
  // close handles of their own; the pause's handle keeps the lock.
  setPaused(false);
  EXPECT_EQ(execute("setControllerDataScrubbing", R"(<param verify="true"/>)", &err), 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(korxSetControllerDataScrubbingRate(kController, EnumPriorityLevel(2)), Ret(0));
  EXPECT_EQ(node()->getSavedWriteHandle(), saved);
  EXPECT_EQ(other.next(), 0) << "closing the other commands' handles kept the pause's lock";

  // The resume on the saved handle closes it, and the lock is free.
  setPaused(true);
  const uint64_t releases = pause.state(0).releases;
  host.resetCounts();
  EXPECT_EQ(execute("pauseResumeIO", R"(<param timeout="0"/>)", &err), 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(pause.state(0).releases, releases + 1);
  EXPECT_EQ(connections(1), "0/1") << "no open of its own; the saved handle closed";
  EXPECT_EQ(node()->getSavedWriteHandle(), 0u);
  EXPECT_EQ(UtilGetContextFromHandle(saved), nullptr);
  EXPECT_FALSE(controllerPaused());
  EXPECT_EQ(other.next(), 1) << "free after the resume";

  // A resume without a pause.
  EXPECT_EQ(execute("pauseResumeIO", R"(<param timeout="0"/>)", &err), -2);
  EXPECT_EQ(err, badParamElement("No saved KOR API read-write handle available"));
  EXPECT_EQ(connections(1), "0/1");
  EXPECT_EQ(other.next(), 1);
}

// The pause time as the library's typed call takes it, the same on both ABIs: any count that is
// negative as a 32-bit number is the longest pause.
TEST_F(ControllerCommandsTest, PauseTimesAreThirtyTwoBitCounts) {
  systemConfig();
  struct Case {
    unsigned long asked;
    uint32_t sent;
  };
  const Case cases[] = {{30, 30}, {0x7FFFFFFFul, 0x7FFFFFFF}, {0x80000000ul, 0x7FFFFFFF}, {0xFFFFFFFFul, 0x7FFFFFFF}};
  for (const Case& c : cases) {
    pause.state(0).pauses.clear();
    EXPECT_EQ(korxPauseResumeIO(kController, c.asked), Ret(0)) << c.asked;
    ASSERT_EQ(pause.state(0).pauses.size(), 1u) << c.asked;
    EXPECT_EQ(pause.state(0).pauses[0].seconds, c.sent) << c.asked;
    EXPECT_EQ(korxPauseResumeIO(kController, 0), Ret(0)) << c.asked;
    EXPECT_EQ(node()->getSavedWriteHandle(), 0u);
  }
}

// A failed pause leaves nothing open of its own; a failed second pause keeps the first's handle.
TEST_F(ControllerCommandsTest, AFailedPauseLetsGoOnlyOfWhatItOpened) {
  quenvex_test::StepwiseChild other(std::vector<std::function<int()>>(3, lockSeenFromOutside));
  systemConfig();
  std::string err;
  pause.state(0).pauseAnswer = 0;
  host.resetCounts();
  EXPECT_EQ(execute("pauseResumeIO", R"(<param timeout="30"/>)", &err), -5);
  EXPECT_EQ(err, apiElement("KorPauseResumeIo(x,x)", 115));
  EXPECT_EQ(node()->savedWriteHandle, nullptr);
  EXPECT_FALSE(node()->asyncRescanActive);
  EXPECT_EQ(connections(1), "1/1");
  EXPECT_EQ(other.next(), 1) << "no lock left behind";

  pause.state(0).pauseAnswer = 173;
  EXPECT_EQ(execute("pauseResumeIO", R"(<param timeout="4294967295"/>)", &err), 0);
  const KOR_HANDLE saved = node()->getSavedWriteHandle();
  ASSERT_NE(saved, 0u);
  // Paused already: the second pause fails on the first's handle, which stays.
  EXPECT_EQ(execute("pauseResumeIO", R"(<param timeout="60"/>)", &err), -5);
  EXPECT_EQ(err, apiElement("KorPauseResumeIo(x,x)", 129));
  EXPECT_EQ(node()->getSavedWriteHandle(), saved);
  EXPECT_EQ(other.next(), 0);
  EXPECT_EQ(execute("pauseResumeIO", R"(<param timeout="0"/>)", &err), 0);
  EXPECT_EQ(other.next(), 1);

  // A refused release still ends the hold.
  EXPECT_EQ(execute("pauseResumeIO", R"(<param timeout="4294967295"/>)", &err), 0);
  pause.state(0).releaseAnswer = 9;
  EXPECT_EQ(execute("pauseResumeIO", R"(<param timeout="0"/>)", &err), -5);
  EXPECT_EQ(err, apiElement("KorPauseResumeIo(x,x)", 116));
  EXPECT_EQ(node()->savedWriteHandle, nullptr);
}

// A configuration request while paused builds a new tree; the pause's handle goes with the
// controller, and the resume through the new tree finds it.
TEST_F(ControllerCommandsTest, PauseRebuildResume) {
  quenvex_test::StepwiseChild other(std::vector<std::function<int()>>(2, lockSeenFromOutside));
  systemConfig();
  ASSERT_EQ(korxPauseResumeIO(kController, 0xFFFFFFFFul), Ret(0));
  const KOR_HANDLE saved = node()->getSavedWriteHandle();
  ASSERT_NE(saved, 0u);
  systemConfig();
  ASSERT_NE(node(), nullptr);
  EXPECT_EQ(node()->getSavedWriteHandle(), saved) << "the controller of the active tree holds it";
  EXPECT_EQ(other.next(), 0);
  host.resetCounts();
  EXPECT_EQ(korxPauseResumeIO(kController, 0), Ret(0));
  EXPECT_EQ(pause.state(0).releases, 1u);
  EXPECT_EQ(UtilGetContextFromHandle(saved), nullptr);
  EXPECT_EQ(node()->getSavedWriteHandle(), 0u);
  EXPECT_FALSE(controllerPaused());
  EXPECT_EQ(other.next(), 1);
}

// ---- the controller log ----------------------------------------------------------------------

constexpr size_t kGuard = 64;
constexpr char kGuardByte = 'Z';
constexpr char kClosing[] = "]]></ControllerLog>";

// The dump's characters as the element carries them: control bytes other than tab, line feed
// and carriage return, and bytes from 0x80, as blanks.
std::string filtered(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x80 || (u < 0x20 && c != '\t' && c != '\n' && c != '\r')) c = ' ';
  }
  return out;
}

std::string replaced(std::string text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

// The section's raw text: every "]]>" split over two sections.
std::string split(const std::string& text) { return replaced(text, "]]>", "]]]]><![CDATA[>"); }

// What a reader gives back of the section: its line ends normalised.
std::string readBack(const std::string& text) { return replaced(replaced(text, "\r\n", "\n"), "\r", "\n"); }

struct LogRun {
  Ret result;
  unsigned long length = 0;
  std::vector<char> buffer;  // the caller's bytes and the guard behind them
  size_t size = 0;

  std::string text() const { return std::string(buffer.data(), strnlen(buffer.data(), size)); }
  bool guardIntact() const {
    return std::all_of(buffer.begin() + static_cast<long>(size), buffer.end(), [](char c) { return c == kGuardByte; });
  }
  // The element as libxml2 reads it.
  quenvex_test::XmlElement element() const {
    std::vector<quenvex_test::XmlElement> elements;
    EXPECT_TRUE(quenvex_test::ParsesAsXml(text(), &elements));
    return elements.empty() ? quenvex_test::XmlElement() : elements[0];
  }
};

class ControllerLogTest : public ControllerCommandsTest {
 protected:
  void SetUp() override {
    ControllerCommandsTest::SetUp();
    // The history log in the layout of whole entries, each one piece of the dump.
    host.adapter(0)->options(0);
    systemConfig();
  }

  // The dump as the controller API hands it over, piece by piece, on the node's own handle.
  std::vector<std::string> dumpPieces() {
    std::vector<std::string> pieces;
    uint32_t sections = 0xFFFFFFFFu;
    EXPECT_EQ(KorDiagnostic(
                  node()->primaryHandle, KOR_DIAG_DUMP_TEXT, &sections,
                  [](const char* text, void* out) { static_cast<std::vector<std::string>*>(out)->push_back(text); },
                  &pieces),
              KOR_STATUS_SUCCESS);
    return pieces;
  }
  std::string dumpText() {
    std::string all;
    for (const std::string& piece : dumpPieces()) all += piece;
    return all;
  }

  LogRun run(size_t size, int32_t type = 7) {
    LogRun r;
    r.size = size;
    r.buffer.assign(size + kGuard, kGuardByte);
    r.length = size;
    r.result = korxGetControllerLog(kController, EnumLogTypeRequest(type), r.buffer.data(), r.length);
    return r;
  }

  // The length of the element's head, up to its CDATA section, as a large buffer shows it.
  size_t headLength() {
    const std::string text = run(1 << 16).text();
    const size_t open = text.find("<![CDATA[");
    EXPECT_NE(open, std::string::npos);
    return open + 9;
  }
};

// The whole dump in one element: its characters filtered, "]]>" kept out of the markup, and the
// section read back as the dump's text.
TEST_F(ControllerLogTest, TheElementHoldsTheFilteredDump) {
  log.state(0).lines = {"boot\n", "tab\there\x07" "bell\xE9" "e\r\n", "a]]>b\n", "x]]", ">y\n", "]]]>\n"};
  struct timeval before = {}, after = {};
  faos_TimeOfDay(&before);
  const LogRun r = run(1 << 16);
  faos_TimeOfDay(&after);
  ASSERT_EQ(r.result, Ret(0));
  EXPECT_TRUE(r.guardIntact());
  const std::string text = r.text();
  EXPECT_EQ(r.length, text.size()) << "the length leaves the NUL out";
  const std::string dump = filtered(dumpText());
  ASSERT_NE(dump.find("tab\there bell e\r\n"), std::string::npos) << "the dump holds the line";

  const std::string head = "<ControllerLog controllerID=\"0\" type=\"7\" time=\"";
  ASSERT_EQ(text.rfind(head, 0), 0u) << text.substr(0, 80);
  const size_t open = text.find("\"><![CDATA[");
  ASSERT_NE(open, std::string::npos);
  const long time = std::stol(text.substr(head.size(), open - head.size()));
  EXPECT_GE(time, static_cast<long>(before.tv_sec));
  EXPECT_LE(time, static_cast<long>(after.tv_sec));
  EXPECT_EQ(text.substr(open + 11), split(dump) + kClosing) << "the raw section";
  EXPECT_NE(text.find("tab\there bell e\r\n"), std::string::npos) << "tab, carriage return and line feed stay";

  const quenvex_test::XmlElement element = r.element();
  EXPECT_EQ(element.name, "ControllerLog");
  EXPECT_EQ(element.attribute("controllerID"), "0");
  EXPECT_EQ(element.attribute("type"), "7");
  EXPECT_EQ(element.text, readBack(dump));
}

// The caller's buffer bounds the element, which always ends inside it; the text is cut at a
// piece, and the closing takes the end of the room when it does not fit behind the text.
TEST_F(ControllerLogTest, TheBufferBoundsTheElement) {
  log.state(0).lines = {"first\n", "second\n"};
  const size_t h = headLength();
  const std::string dump = filtered(dumpText());
  ASSERT_GT(dump.size(), 1000u) << "a dump longer than the smallest buffer";
  const size_t p = h + dump.size();  // the stream's length when the whole dump is in

  struct Case {
    const char* name;
    size_t size;
    unsigned long length;  // 0: at most size - 2, the text a prefix of the dump
    bool whole;
  };
  const Case cases[] = {
      {"closing behind the text", p + 23, p + 19, true},
      {"closing in the stream's reserve", p + 22, p + 19, true},
      {"smallest buffer", 512, 0, false},
  };
  for (const Case& c : cases) {
    const LogRun r = run(c.size);
    ASSERT_EQ(r.result, Ret(0)) << c.name;
    EXPECT_TRUE(r.guardIntact()) << c.name;
    const std::string text = r.text();
    EXPECT_EQ(r.length, text.size()) << c.name;
    EXPECT_LT(text.size(), c.size) << c.name << ": the NUL inside the buffer";
    EXPECT_EQ(text.substr(text.size() - 19), kClosing) << c.name;
    if (c.length != 0) {
      EXPECT_EQ(r.length, c.length) << c.name;
    }
    EXPECT_LE(r.length, c.size - 2) << c.name;
    const std::string section = r.element().text;
    if (c.whole) {
      EXPECT_EQ(section, dump) << c.name;
    } else {
      EXPECT_LT(section.size(), dump.size()) << c.name;
      EXPECT_EQ(dump.compare(0, section.size(), section), 0) << c.name << ": a beginning of the dump";
    }
  }

  // Below 512 bytes: refused, the buffer untouched.
  const LogRun small = run(511);
  EXPECT_EQ(small.result.words[0], -2);
  EXPECT_TRUE(std::all_of(small.buffer.begin(), small.buffer.end(), [](char b) { return b == kGuardByte; }));
  EXPECT_EQ(small.length, 511u);
  std::string err;
  EXPECT_EQ(execute("getControllerLog", "", &err), -1) << "only the typed call reads a log";
  ApiParameterWriter errors(0u);
  auto* command = dynamic_cast<KorGetControllerLog*>(node()->getApiMethod("getControllerLog"));
  ASSERT_NE(command, nullptr);
  uint32_t length = 511;
  char buffer[511];
  EXPECT_EQ(command->getControllerLog(EnumLogTypeRequest(7), buffer, length, errors), -2);
  EXPECT_EQ(textOf(errors), badParamElement("Buffer must be at least 512 bytes in size"));
  length = 4096;
  errors.stream().Discard();
  EXPECT_EQ(command->getControllerLog(EnumLogTypeRequest(7), nullptr, length, errors), -2) << "no buffer, no room";
  EXPECT_EQ(textOf(errors), badParamElement("Buffer must be at least 512 bytes in size"));
  errors.stream().Discard();
  EXPECT_EQ(command->getControllerLog(EnumLogTypeRequest(6), buffer, length, errors), -2);
  EXPECT_EQ(textOf(errors), badParamElement("Only UART controller logs are supported"));
}

// A piece that does not fit is dropped whole, and every later one with it, even one that would.
TEST_F(ControllerLogTest, APieceThatDoesNotFitEndsTheText) {
  log.state(0).lines = {"short one\n", std::string(60, 'L') + "\n", "s\n", "t\n"};
  const size_t h = headLength();
  const std::vector<std::string> pieces = dumpPieces();
  size_t k = 0;
  while (k < pieces.size() && pieces[k].find(std::string(60, 'L')) == std::string::npos) ++k;
  ASSERT_LT(k + 1, pieces.size());
  std::string before;
  for (size_t i = 0; i < k; ++i) before += pieces[i];
  // One character short of the long piece; the next piece alone would fit.
  const size_t size = h + before.size() + pieces[k].size() + 4 - 1;
  ASSERT_GE(size, 512u);
  ASSERT_LE(h + before.size() + pieces[k + 1].size() + 4, size);
  const LogRun r = run(size);
  ASSERT_EQ(r.result, Ret(0));
  EXPECT_EQ(r.element().text, filtered(before));
  EXPECT_EQ(r.length, h + before.size() + 19);
  EXPECT_TRUE(r.guardIntact());
}

// A cut that would fall inside the split of a "]]>" moves before it: the element still parses.
TEST_F(ControllerLogTest, ACutNeverHalvesASplit) {
  log.state(0).lines = {"first\n", "end]]>"};
  const size_t h = headLength();
  const std::string dump = filtered(dumpText());
  const std::string raw = split(dump);
  ASSERT_EQ(raw.substr(raw.size() - 14), "]]><![CDATA[>\n") << "the split at the end of the text";
  const size_t e = h + raw.size() - 14;  // where "]]><![CDATA[" begins
  // The closing text's place (the room's end) falls five characters into the split.
  const LogRun r = run(e + 5 + 21);
  ASSERT_EQ(r.result, Ret(0));
  EXPECT_TRUE(r.guardIntact());
  EXPECT_EQ(r.length, e + 19);
  EXPECT_EQ(r.element().text, dump.substr(0, dump.size() - 2)) << "all but the \">\" and the line end";
}

// ---- firmware upgrade -------------------------------------------------------------------

class FirmwareUpgradeTest : public ControllerCommandsTest {
 protected:
  void SetUp() override {
    ControllerCommandsTest::SetUp();
    host.adapter(0)->platform(10, 0);  // adapter type 7: its BIOS and main flash are saved
    host.setRecording(false);          // thousands of flash requests: the flash device logs them
    systemConfig();
  }
  std::string path(const std::string& name) const { return root.path() + "/" + name; }
  std::array<uint32_t, 4> ids() const {
    const auto& a = const_cast<FirmwareUpgradeTest*>(this)->flash.adapter(0).pciIds;
    return {a[0], a[1], a[2], a[3]};
  }
  int upgrade(const char* base, std::string* err) {
    const std::string param = std::string("<param baseFilename=\"") + base + "\"/>";
    return execute("upgradeControllerFirmware", param.c_str(), err);
  }
};

// A controller's flash saved to part files, changed, and upgraded from the files again.
TEST_F(FirmwareUpgradeTest, TheImageFromThePartFilesEndsInTheFlash) {
  sim::SimFlashAdapter& f = flash.adapter(0);
  f.pattern(1, 2097152);
  ASSERT_EQ(KorReadFlashToFile(node()->primaryHandle, "fw", 0), KOR_STATUS_SUCCESS);
  ASSERT_TRUE(ufi_test::exists(path("fw02.ufi"))) << "two part files";
  const std::vector<uint8_t> bios = f.bios, main = f.main;
  f.pattern(2, 2097152);
  ASSERT_NE(f.main, main);
  f.clearLog();
  const uint32_t committed = f.committed;

  std::string err;
  host.resetCounts();
  EXPECT_EQ(upgrade("fw", &err), 0);
  EXPECT_EQ(err, "");
  EXPECT_TRUE(f.bios == bios);
  EXPECT_TRUE(f.main == main);
  EXPECT_EQ(f.committed, committed + 2) << "both images written";
  EXPECT_EQ(connections(1), "1/1") << "on a write handle of its own";

  // One byte of the second part changed: refused before anything is written.
  std::vector<uint8_t> part = ufi_test::readFile(path("fw02.ufi"));
  part[part.size() / 2] ^= 0x40;
  ufi_test::writeFile(path("fw02.ufi"), part);
  f.pattern(2, 2097152);
  f.clearLog();
  EXPECT_EQ(upgrade("fw", &err), -5);
  EXPECT_EQ(err, apiElement("KorCreateUFIfromFile()", 595));
  EXPECT_TRUE(f.log.empty());
  EXPECT_NE(f.main, main);

  // Files that do not exist, and none named at all.
  EXPECT_EQ(upgrade("none", &err), -5);
  EXPECT_EQ(err, apiElement("KorCreateUFIfromFile()", 592));
  EXPECT_EQ(korxUpgradeControllerFirmware(kController, nullptr).words[0], -5);

  // The controller reads back what it did not take.
  ASSERT_EQ(KorReadFlashToFile(node()->primaryHandle, "again", 0), KOR_STATUS_SUCCESS);
  f.corruptOffset = 1000;
  EXPECT_EQ(upgrade("again", &err), -5);
  EXPECT_EQ(err, apiElement("KorUpdateFlashImages()", 588));
}

// The buffer holds the largest image a save writes, and nothing larger is stored in it.
TEST_F(FirmwareUpgradeTest, TheImageBufferIsBoundedByItsSize) {
  sim::SimFlashAdapter& f = flash.adapter(0);
  f.pattern(3, sim::kSimFlashMainMax);
  const size_t capacity = KorUpgradeControllerFirmware::kImageBufferSize;
  ASSERT_EQ(capacity, 4456544u);
  const std::vector<uint8_t> largest(4456448, 0x5C);
  ufi_test::writeParts(root.path(), "largest", ufi_test::make(ids(), 5000, {{1, largest}}).parts(ufi_test::kSaveChunk));
  std::vector<uint8_t> oversized(4456452, 0x3E);
  ufi_test::writeParts(root.path(), "big", ufi_test::make(ids(), 5000, {{1, oversized}}).parts(ufi_test::kSaveChunk));

  KorWriteHandleGrabber writer(node(), nullptr);
  ASSERT_NE(writer.handle, 0u);
  std::vector<unsigned char> buffer(capacity + kGuard, kGuardByte);
  ApiParameterWriter errors(0u);
  EXPECT_EQ(KorUpgradeControllerFirmware::flashFromFile(writer.handle, "big", buffer.data(), capacity, errors), -5);
  EXPECT_EQ(textOf(errors), apiElement("KorCreateUFIfromFile()", 595));
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](unsigned char c) { return c == kGuardByte; }))
      << "nothing of it stored";

  errors.stream().Discard();
  EXPECT_EQ(KorUpgradeControllerFirmware::flashFromFile(writer.handle, "largest", buffer.data(), capacity, errors), 0);
  EXPECT_EQ(textOf(errors), "");
  EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<long>(capacity), buffer.end(),
                          [](unsigned char c) { return c == kGuardByte; }))
      << "the largest image fills the buffer exactly";
  EXPECT_TRUE(std::equal(largest.begin(), largest.end(), f.main.begin()));

  // The command itself refuses the oversized image too, and the flash keeps what it had.
  std::string err;
  EXPECT_EQ(upgrade("big", &err), -5);
  EXPECT_EQ(err, apiElement("KorCreateUFIfromFile()", 595));
  EXPECT_TRUE(std::equal(largest.begin(), largest.end(), f.main.begin()));
}

}  // namespace
