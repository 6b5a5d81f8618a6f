// "getEvents" on a controller: the poll loop through the simulated controller with its count
// of polls and the virtual wait, the first-poll retry, the failures and the block's framing.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <memory>
#include <thread>
#include <vector>

#include "event_fixture.h"

namespace {

// Type and code as an event line prints them: the code is the type's bit in hex. The tests raise
// this one with eventNotify(3).
const std::string kConfigChange = "eventType=\"KOR_EM_CONFIG_CHANGE\" eventCode=\"0x4\"";
const std::string kAcknowledge = "eventType=\"KOR_EM_ACKNOWLEDGE\" eventCode=\"0x1\"";

// The line expected for sim::eventNotify(15, {number}). The number comes back as logicalDriveID
// and tells the events apart, so a test can see which were delivered, dropped or still queued, and
// in what order.
std::string containerAdd(uint32_t number) {
  return line("eventType=\"KOR_EM_CONTAINER_ADD\" eventCode=\"0x20000\"",
                               " adapterID=\"0\" logicalDriveID=\"" + std::to_string(number) + "\"");
}

// With the controller's event thread stopped, the GetNextAdapterFib requests and the virtual
// milliseconds slept come from the poll alone, so the tests can compare them exactly. Request
// count and clock run on through a test, so a cost is taken as the difference around one call.
class EventLogTest : public EventLogFixture {
 protected:
  void SetUp() override {
    EventLogFixture::SetUp();
    // A failed ASSERT in the base SetUp returns from that function and not from this one. Going on
    // would call node() on a tree that may hold no controller.
    if (HasFatalFailure()) return;
    stopEventThread();
  }
  uint64_t polls() const { return host.count(sim::SimRequest::GetNextAdapterFib); }

  // A call and what it cost: its polls and the time it waited.
  struct Measured {
    Answer answer;
    uint64_t polls;
    uint64_t sleptMs;
  };
  // Both counters are read before the call and subtracted after it, which leaves out what SetUp
  // and earlier calls spent. The poll that finds the queue empty is counted too.
  Measured measuredGetEvents(size_t outSize = 1 << 16) {
    const uint64_t p = polls();
    const uint64_t s = host.sleptMs();
    Answer a = getEvents(outSize);
    return Measured{a, polls() - p, host.sleptMs() - s};
  }
};

TEST_F(EventLogTest, TheFirstEmptyAnswerIsAskedAgainOnceASecondLaterAndNeverAgain) {
  ASSERT_TRUE(node()->firstPoll);
  const Measured first = measuredGetEvents();
  EXPECT_EQ(first.answer.code, 0);
  EXPECT_EQ(first.answer.out, "<eventlog>\n</eventlog>\n");
  EXPECT_EQ(first.answer.err, "");
  // One poll finds the queue empty, the call waits a second, and the second poll finds it empty
  // again. The empty block is returned and firstPoll is cleared.
  EXPECT_EQ(first.polls, 2u);
  EXPECT_FALSE(node()->firstPoll);

  const Measured second = measuredGetEvents();
  EXPECT_EQ(second.answer.code, 0);
  EXPECT_EQ(second.answer.out, "<eventlog>\n</eventlog>\n");
  // With firstPoll cleared, a single empty poll ends the call. Its sleep is the base cost in the
  // sum below: if it were 10 ms, the first call would have to take 1000 + 2 * 10 = 1020 ms.
  EXPECT_EQ(second.polls, 1u);
  // Each empty poll costs the OS layer's own steps; beyond them only the one second.
  EXPECT_EQ(first.sleptMs, 1000 + 2 * second.sleptMs);
  EXPECT_LT(second.sleptMs, 1000u);
}

TEST_F(EventLogTest, AnEventAtTheFirstPollClearsTheFlagAtOnce) {
  // The channel is opened directly because getEvents, which would open it too, would also clear
  // firstPoll, the flag under test.
  openPollChannel();
  host.raiseEvent(0, sim::eventNotify(3));
  const Measured m = measuredGetEvents();
  EXPECT_EQ(m.answer.code, 0);
  EXPECT_EQ(m.answer.out, block(line(kConfigChange)));
  EXPECT_EQ(m.polls, 2u) << "the event, then the empty queue: no retry";
  EXPECT_LT(m.sleptMs, 1000u);
  EXPECT_FALSE(node()->firstPoll);
}

TEST_F(EventLogTest, QueuedEventsComeInTheirOrderEachOnItsLine) {
  getEvents();  // the first call opens the poll's channel
  // Three records of different origin: a battery notification, a notification code with no
  // translation, which is expected as KOR_EM_UNRECOGNIZED_FW_EVENT with its 99 in fwParam0, and an
  // API client's report.
  sim::raiseSequence(host, 0, {sim::eventNotify(14, {0, 2, 1}), sim::eventNotify(99), sim::apiReport(0x1, nullptr)});
  const Measured m = measuredGetEvents();
  EXPECT_EQ(m.answer.code, 0);
  EXPECT_EQ(m.answer.out,
            block(line("eventType=\"KOR_EM_BATTERY_CHANGE\" eventCode=\"0x4000\"",
                       " batteryEventType=\"KOR_BATTERY_GOOD\" batteryEventCode=\"4\" priorState=\"2\" "
                       "currentState=\"3\" adapterID=\"0\"") +
                  line("eventType=\"KOR_EM_UNRECOGNIZED_FW_EVENT\" eventCode=\"0x80000000\"",
                       " fwParam0=\"99\" adapterID=\"0\"") +
                  line(kAcknowledge)));
  EXPECT_EQ(m.polls, 4u) << "one poll per event and the empty one";
}

// In each round event 1 is polled and written, then the nameless record is polled and ends the
// call with -9, while events 2 and 3 stay queued. The next call returns those two, so the nameless
// record appears in neither block.
TEST_F(EventLogTest, AnEventWithoutATypeNameEndsTheCallButKeepsWhatCameBeforeIt) {
  // 0x4100 is 0x4000 and 0x100 together and so matches no single type; 0x20000000 is one bit that
  // has no type name.
  const struct {
    const char* what;
    _FIB aif;
  } cases[] = {
      {"two type bits", sim::apiReport(0x4100, nullptr)},
      {"a bit without a name", sim::apiReport(0x20000000, nullptr)},
      {"an AIF kind the poll does not translate", sim::driverNotify()},
  };
  // Opens the channel and uses up the first-poll retry, so the poll counts below hold no extra
  // poll.
  getEvents();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::raiseSequence(host, 0, {sim::eventNotify(15, {1}), c.aif, sim::eventNotify(15, {2}), sim::eventNotify(15, {3})});
    const Measured m = measuredGetEvents();
    EXPECT_EQ(m.answer.code, -9);
    EXPECT_EQ(m.answer.out, block(containerAdd(1))) << "the event taken before it stays";
    EXPECT_EQ(m.answer.err, "<api method=\"korEventToXML\" returnCode=\"-9\"/>");
    EXPECT_EQ(m.polls, 2u) << "nothing is taken after it";

    const Answer next = getEvents();
    EXPECT_EQ(next.code, 0);
    EXPECT_EQ(next.out, block(containerAdd(2) + containerAdd(3))) << "the record itself is dropped";
  }
}

TEST_F(EventLogTest, AFailedPollEndsTheBlockWithItsStatusAndLeavesTheFlag) {
  const KOR_HANDLE handle = node()->primaryHandle;
  node()->primaryHandle = 0x7777;  // a handle the controller API does not know
  const Answer unknown = getEvents();
  // Put back before the checks, as the calls below need the real handle.
  node()->primaryHandle = handle;
  EXPECT_EQ(unknown.code, -5);
  EXPECT_EQ(unknown.out, "<eventlog>\n</eventlog>\n");
  EXPECT_EQ(unknown.err, "<api method=\"KorPollForEvent(x,x,x)\" returnCode=\"9\"/>");
  EXPECT_TRUE(node()->firstPoll) << "a failed poll keeps the retry for the next call";
  EXPECT_GE(measuredGetEvents().sleptMs, 1000u) << "and the next call still waits once";

  // The driver refuses the look at the channel: a failed request, not an empty queue.
  sim::raiseSequence(host, 0, {sim::eventNotify(15, {4}), sim::eventNotify(15, {5})});
  // One request goes through and the next fails with EIO: event 4 is taken and written, then the
  // look for event 5 fails. The call keeps the block it has, reports -5 and leaves event 5 in the
  // queue.
  host.failRequest(sim::SimRequest::GetNextAdapterFib, EIO, 1, 1);
  const Answer failed = getEvents();
  EXPECT_EQ(failed.code, -5);
  EXPECT_EQ(failed.out, block(containerAdd(4)));
  EXPECT_EQ(failed.err, "<api method=\"KorPollForEvent(x,x,x)\" returnCode=\"479\"/>");
  host.clearFaults();
  EXPECT_EQ(getEvents().out, block(containerAdd(5))) << "the event behind the failure waited";
}

TEST_F(EventLogTest, ANodeThatIsNoControllerOrATreeUnderNoLibraryPollsNothing) {
  // A system node with no parent: a command hung under it finds neither a controller above it nor
  // a library at the root, the two things getEvents looks up before it polls.
  std::unique_ptr<SystemC> detached(new SystemC(nullptr));
  auto* onSystem = new KorGetEvents(detached.get());  // the node owns it
  ApiParameterWriter out(1024);
  ApiParameterWriter err(1024);
  const uint64_t before = polls();
  EXPECT_EQ(onSystem->getEvents(out, err), -2);
  EXPECT_EQ(std::string(err.stream().Data(), err.stream().Position()),
            "<badParam description=\"Could not find KorController Object\" value=\"0\"/>");
  EXPECT_EQ(out.stream().Position(), 0u);
  EXPECT_EQ(polls(), before);

  // A controller of the host, opened by a node of a system that hangs under no library.
  _tagKOR_ADAPTER_ENUM_INFO record;
  std::memset(&record, 0, sizeof record);
  std::wcscpy(record.deviceName, L"tuv0");
  auto* controller = new KorAdapterC(&record, detached.get(), 0, EnumControllerStatus(0), "", "", "", 0, false);
  // A handle other than zero shows that the open succeeded, so the -2 below comes from the tree
  // above the controller and not from an unusable device.
  ASSERT_NE(controller->primaryHandle, 0u);
  auto* command = dynamic_cast<ApiGetEvents*>(controller->getApiMethod("getEvents"));
  ASSERT_NE(command, nullptr);
  ApiParameterWriter out2(1024);
  ApiParameterWriter err2(1024);
  EXPECT_EQ(command->getEvents(out2, err2), -2);
  EXPECT_EQ(std::string(err2.stream().Data(), err2.stream().Position()),
            "<badParam description=\"Could not find KorQuenvex Object\" value=\"0\"/>");
  EXPECT_EQ(out2.stream().Position(), 0u);
  EXPECT_EQ(UtilGetContextFromHandle(controller->primaryHandle)->pollChannel, nullptr) << "never polled";
  EXPECT_TRUE(controller->firstPoll);
  // Deleted while the system node it was built under still exists; `detached` goes at the end of
  // the test.
  delete controller;
}

TEST_F(EventLogTest, TheFlagGoesWithTheHandlesToARebuiltTree) {
  // Rebuilt before any call: the retry is still owed.
  systemConfig();
  ASSERT_TRUE(node()->firstPoll);
  EXPECT_GE(measuredGetEvents().sleptMs, 1000u);

  // Rebuilt after it: the controller was asked already, the new node does not wait.
  const KorAdapterC* before = node();
  systemConfig();
  ASSERT_NE(node(), before) << "a new node over the same handles";
  // The new node takes over the cleared flag. If a rebuild set it again, the next call on an idle
  // controller would cost another second.
  EXPECT_FALSE(node()->firstPoll);
  const Measured m = measuredGetEvents();
  EXPECT_EQ(m.answer.code, 0);
  EXPECT_EQ(m.polls, 1u);
  EXPECT_LT(m.sleptMs, 1000u);
}

TEST_F(EventLogTest, ABlockTooSmallAnswersMinus14AndTheEventsNotYetTakenComeNext) {
  getEvents();
  for (uint32_t n = 0; n < 5; ++n) host.raiseEvent(0, sim::eventNotify(15, {n}));
  // Room for the first line, not for the second.
  const size_t room = std::string("<eventlog>\n").size() + containerAdd(0).size() + 4 + 4;
  // The room is 11 bytes for the opening tag's line, 114 for event 0 and 8 to spare, 133 in all; a
  // second event line would bring the text to 239. Event 1 has already left the queue when its
  // line does not fit, so the next call begins with event 2.
  const Measured small = measuredGetEvents(room);
  EXPECT_EQ(small.answer.code, -14);
  EXPECT_EQ(small.polls, 2u) << "taking stops with the event that did not fit";

  const Answer next = getEvents();
  EXPECT_EQ(next.code, 0);
  EXPECT_EQ(next.out, block(containerAdd(2) + containerAdd(3) + containerAdd(4)));
}

TEST_F(EventLogTest, TheFlatEntryGivesTheSameBlockAndItsOverflow) {
  const Addr controller(0, Addr::NotSet, Addr::NotSet, Addr::NotSet, Addr::NotSet, Addr::NotSet);
  // The length goes in as the buffer's size and comes back as the text's, so the assign takes
  // exactly what was written.
  auto flat = [&](size_t size, std::string* text) {
    std::vector<char> buffer(size);
    unsigned long length = buffer.size();
    const Ret r = korxGetEvents(controller, 0, buffer.data(), length);
    text->assign(buffer.data(), length);
    return r.getReturnCode();
  };
  std::string text;
  ASSERT_EQ(flat(4096, &text), 0);
  EXPECT_EQ(text, "<eventlog>\n</eventlog>\n");

  for (uint32_t n = 0; n < 4; ++n) host.raiseEvent(0, sim::eventNotify(15, {n}));
  EXPECT_EQ(flat(4096, &text), 0);
  EXPECT_EQ(text, block(containerAdd(0) + containerAdd(1) + containerAdd(2) + containerAdd(3)))
      << "the length leaves out the terminating zero byte";

  for (uint32_t n = 0; n < 5; ++n) host.raiseEvent(0, sim::eventNotify(15, {n}));
  const size_t room = std::string("<eventlog>\n").size() + containerAdd(0).size() + 4 + 4;
  EXPECT_EQ(flat(room, &text), -14);
  // After the overflow the length comes back as zero, so the caller gets no partial block. Events
  // 0 and 1 have left the queue, which is why the next call starts at 2.
  EXPECT_EQ(text, "");
  EXPECT_EQ(flat(4096, &text), 0);
  EXPECT_EQ(text, block(containerAdd(2) + containerAdd(3) + containerAdd(4))) << "the events not yet taken";
}

// ---- beside the event thread ---------------------------------------------------------------

std::atomic<int> delivered{0};
// Runs on the controller's event thread, so the counter is atomic. Events other than container-add
// are not counted.
KOR_STATUS countEvent(KOR_HANDLE, uint32_t event, void*, void*) {
  if (event == 0x20000) ++delivered;
  return KOR_STATUS_SUCCESS;
}

// Built on EventLogFixture itself, since EventLogTest stops the thread this test needs. Each event
// must reach two consumers, the poll's block and the callback.
TEST_F(EventLogFixture, TheEventThreadTakesNoEventFromThePoll) {
  delivered = 0;
  ASSERT_EQ(KorRegisterGeneralCallback(node()->primaryHandle, 0x20000, countEvent, nullptr), KOR_STATUS_SUCCESS);
  getEvents();
  for (uint32_t n = 0; n < 3; ++n) host.raiseEvent(0, sim::eventNotify(15, {n}));
  const Answer a = getEvents();
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.out, block(containerAdd(0) + containerAdd(1) + containerAdd(2)));
  // The callbacks arrive on another thread in real time, so the wait uses the steady clock and not
  // the host's, which is virtual here. The 20 seconds turn a lost callback into a failed check
  // instead of a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (delivered.load() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(delivered.load(), 3) << "the thread's callback saw each of them too";
}

}  // namespace
