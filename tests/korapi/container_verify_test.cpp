/*
 * Drives the container verify calls against a simulated adapter and checks their return codes
 * together with the commands that reach the controller. Tests script the task list, the verify
 * task or the container answers, call the library through an opened handle, then look at the
 * request log, the state of the models and the summed sleep time. A start sends CT 173 and then
 * the priority with CT 205, while CT 175 asks whether a verify is on, both before a start or stop
 * and while waiting for its effect. Log and counters grow within a test, so several checks compare
 * differences.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "apps/korapi/fa_ctverify.h"
#include "apps/korapi/fa_tasks.h"
#include "sim/SimContainers.h"
#include "sim/SimTasks.h"
#include "sim/SimVerify.h"
#include "sim_fixture.h"

namespace {

// One container command as the adapter received it.
struct CtRequest {
  // The CT code, read from byte 4 of the payload.
  uint32_t code;
  // First parameter, from payload byte 8: the start value for CT 173, the priority for CT 205.
  uint32_t p1;
};

// Adapter 0 with a task list and a verify task model; waits take no time and are summed up.
class ContainerVerifyTest : public SimHostTest {
 protected:
  // The adapter has to exist before the handle is opened on it, and ctx is looked up from that
  // handle, so a failed open ends the setup before ctx is taken from an invalid handle.
  void SetUp() override {
    SimHostTest::SetUp();
    host.addAdapter(0);
    host.setVirtualSleep(true);
    handle = openLocal(0, KOR_ACC_READ_WRITE);
    ASSERT_NE(handle, 0u);
    ctx = UtilGetContextFromHandle(handle);
  }

  sim::SimVerifyAdapter& model() { return verify.adapter(0); }
  sim::SimContainers& containers() { return host.adapter(0)->containers; }

  // Rebuilds the list from the host's log on each call, oldest first. Other FIB commands, and
  // container commands whose first payload word is not 2, are left out.
  std::vector<CtRequest> ctRequests() const {
    std::vector<CtRequest> out;
    for (const _FIB& fib : host.receivedFibs()) {
      if (fib.Header.Command != KOR_FIB_CONTAINER_COMMAND || korGetU32(fib.data, 0) != 2) continue;
      out.push_back({korGetU32(fib.data, 4), korGetU32(fib.data, 8)});
    }
    return out;
  }
  uint64_t sent(uint32_t code) const {
    uint64_t n = 0;
    for (const CtRequest& r : ctRequests()) n += r.code == code ? 1 : 0;
    return n;
  }
  // Asks the task model itself instead of the library, so the check adds no CT 175 query to the
  // counts under test.
  bool verifyListed() const {
    for (const sim::SimJob& j : tasks.jobs(0))
      if (j.code == sim::kSimVerifyJobCode) return true;
    return false;
  }
  // Zeroes the whole record first, so the reserved words are defined when only the priority
  // matters.
  static KOR_BG_VERIFY_PRIORITY priority(uint32_t value) {
    KOR_BG_VERIFY_PRIORITY p;
    std::memset(&p, 0, sizeof p);
    p.priority = value;
    return p;
  }

  // Declaration order matters here: members are constructed in this order, and verify takes tasks
  // as an argument.
  sim::SimTasks tasks{host};
  sim::SimVerify verify{host, tasks};
  KOR_HANDLE handle = 0;
  KORAPI_CONTEXT* ctx = nullptr;
};

// ---- A session: start, progress, priority, stop -------------------------------------------------

TEST_F(ContainerVerifyTest, StartReadProgressAndPriorityThenStop) {
  model().word28 = 0x2828;
  model().word32 = 0x3232;
  ASSERT_EQ(KorVerifyContainer(handle, 1), KOR_STATUS_SUCCESS);
  EXPECT_EQ(model().starts, 1u);
  EXPECT_TRUE(verifyListed());
  // Start command with parameter 1, then the priority of the record KorVerifyContainer built.
  std::vector<CtRequest> requests = ctRequests();
  ASSERT_FALSE(requests.empty());
  // Both indexes start at 0. If no CT 205 was sent, priorityAt stays 0 and the order check below
  // cannot pass, since no unsigned index is less than 0.
  uint32_t startAt = 0, priorityAt = 0;
  for (uint32_t k = 0; k < requests.size(); ++k) {
    if (requests[k].code == 173) startAt = k;
    if (requests[k].code == 205) priorityAt = k;
  }
  EXPECT_EQ(requests[startAt].p1, 1u);
  EXPECT_EQ(requests[priorityAt].p1, 1u);
  EXPECT_LT(startAt, priorityAt) << "the priority is set once the task was started";
  EXPECT_EQ(host.sleptMs(), 0u) << "the task showed on the first look";

  // Filled with 9 so that a field the call leaves alone shows up as a wrong value.
  KOR_BG_VERIFY_INFO info = {9, 9, 9};
  ASSERT_EQ(KorVerifyContainerGetInfo(handle, &info), KOR_STATUS_SUCCESS);
  EXPECT_EQ(info.running, 1u);
  EXPECT_EQ(info.word28, 0x2828u);
  EXPECT_EQ(info.word32, 0x3232u);

  KOR_BG_VERIFY_PRIORITY rate = priority(3);
  ASSERT_EQ(KorVerifyContainer2(handle, KOR_BG_VERIFY_ADJUST_PRIORITY, &rate), KOR_STATUS_SUCCESS);
  EXPECT_EQ(model().priority, 3u);
  KOR_BG_VERIFY_PRIORITY read;
  // The 0xAB filling makes the zero check on the reserved words meaningful: they read 0 only if
  // the call wrote them.
  std::memset(&read, 0xAB, sizeof read);
  info = {};
  ASSERT_EQ(KorVerifyContainerGetInfo2(handle, &info, &read), KOR_STATUS_SUCCESS);
  EXPECT_EQ(read.priority, 3u);
  for (uint32_t w : read.reserved) EXPECT_EQ(w, 0u) << "the rest of the record is zeroed";
  EXPECT_EQ(info.running, 1u);
  EXPECT_EQ(info.word32, 0x3232u);

  // Empties the request log, so the last request examined below belongs to the stop.
  host.resetCounts();
  ASSERT_EQ(KorVerifyContainer(handle, 0), KOR_STATUS_SUCCESS);
  EXPECT_EQ(model().stops, 1u);
  EXPECT_FALSE(verifyListed());
  EXPECT_EQ(ctRequests().back().code, 175u) << "the stop looks until the task is gone";

  info = {9, 9, 9};
  ASSERT_EQ(KorVerifyContainerGetInfo(handle, &info), KOR_STATUS_SUCCESS);
  // With no task listed all three fields must be overwritten with 0, although the model was given
  // 0x2828 and 0x3232 above.
  EXPECT_EQ(info.running, 0u);
  EXPECT_EQ(info.word28, 0u);
  EXPECT_EQ(info.word32, 0u);
}

// ---- Waiting for the task ---------------------------------------------------------------------

TEST_F(ContainerVerifyTest, StartLooksUpToFiveTimesHundredMillisecondsApart) {
  struct Case {
    uint32_t appearAfter;   // CT 175 queries after the start
    uint64_t queries;       // CT 175 requests of the whole call
    // Waits lie between the looks after the start, so n looks cost n - 1 waits of 100 ms. A task
    // appearing after 3 queries takes 1 + 3 = 4 queries and 200 ms; one that stays hidden ends
    // after five looks, with 6 queries and 400 ms.
    uint64_t sleptMs;
  };
  // The first query is the look before the start; then one per look.
  const Case cases[] = {{1, 2, 0}, {3, 4, 200}, {5, 6, 400}, {sim::kAlways, 6, 400}};
  for (const Case& c : cases) {
    // Each case needs an empty list at its start: a running verify left from the case before would
    // be refused with 505 instead of started.
    tasks.remove(0, model().jobId);
    model().listAfterQueries = c.appearAfter;
    // Query count and sleep time add up over the cases, so each case is measured from its own
    // starting values.
    const uint64_t before = containers().countOf(175);
    const uint64_t sleptBefore = host.sleptMs();
    EXPECT_EQ(KorVerifyContainer(handle, 1), KOR_STATUS_SUCCESS) << "appears after " << c.appearAfter;
    EXPECT_EQ(containers().countOf(175) - before, c.queries) << "appears after " << c.appearAfter;
    EXPECT_EQ(host.sleptMs() - sleptBefore, c.sleptMs) << "appears after " << c.appearAfter;
  }
  EXPECT_EQ(model().priority, 1u) << "the priority is set also when the task never showed";
}

TEST_F(ContainerVerifyTest, StopWaitsUntilTheTaskLeavesAtMostFiveHundredLooks) {
  ASSERT_EQ(KorVerifyContainer(handle, 1), KOR_STATUS_SUCCESS);
  // The task leaves on the fourth query after the stop. With the look before the stop that makes 5
  // queries, and three waits of 100 ms lie between the four later looks.
  model().leaveAfterQueries = 4;
  uint64_t before = containers().countOf(175);
  uint64_t slept = host.sleptMs();
  ASSERT_EQ(KorVerifyContainer(handle, 0), KOR_STATUS_SUCCESS);
  EXPECT_EQ(containers().countOf(175) - before, 5u);
  EXPECT_EQ(host.sleptMs() - slept, 300u);
  EXPECT_FALSE(verifyListed());

  ASSERT_EQ(KorVerifyContainer(handle, 1), KOR_STATUS_SUCCESS);
  // Here the task stays for good, so the limit ends the loop: 1 look before the stop plus 500
  // after it, with 499 waits between them. The call still returns success, so success alone does
  // not prove that the task is gone.
  model().leaveAfterQueries = sim::kAlways;
  before = containers().countOf(175);
  slept = host.sleptMs();
  EXPECT_EQ(KorVerifyContainer(handle, 0), KOR_STATUS_SUCCESS) << "a task still listed after the waits";
  EXPECT_EQ(containers().countOf(175) - before, 501u);
  EXPECT_EQ(host.sleptMs() - slept, 499u * 100u);
  EXPECT_TRUE(verifyListed());
}

TEST_F(ContainerVerifyTest, FindingTheTaskTakesTheFirstRunningVerifyOfTheList) {
  tasks.add(0, {1, 101, 3});                         // a container job first
  tasks.add(0, {2, sim::kSimVerifyJobCode, 0, 1});   // an ended verify task
  tasks.add(0, {3, sim::kSimVerifyJobCode, 0, 101, 0, 0, 0x77, 0x88});  // suspended
  KOR_TASK_INFO info;
  // A return of 1 means found. The container job and the ended verify are passed over, the
  // suspended one with id 3 is taken, and since the first round finds it there is no wait.
  ASSERT_EQ(CtFindVerifyTask(ctx, &info), 1);
  EXPECT_EQ(info.descriptor.taskId, 3u);
  EXPECT_EQ(info.descriptor.taskType, kKorVerifyTaskType);
  EXPECT_EQ(info.state, 1u);
  EXPECT_EQ(info.word28, 0x77u);
  EXPECT_EQ(host.sleptMs(), 0u);
}

TEST_F(ContainerVerifyTest, FindingLooksFiveRoundsWhenTheControllerSaysOnButListsNoTask) {
  // This job makes the controller answer that a verify is on, which is what sends the search on to
  // the task list.
  tasks.add(0, {5, sim::kSimVerifyJobCode});
  tasks.withholdDetails(5);  // listed, but its details never come
  KOR_TASK_INFO info;
  // Filled with 0xCD so the comparison with a zeroed record proves that a failed search clears
  // what the caller passed in.
  std::memset(&info, 0xCD, sizeof info);
  EXPECT_EQ(CtFindVerifyTask(ctx, &info), 0);
  EXPECT_EQ(tasks.requestCount(AIF_SUB_JOBS_ALL), 5u);
  // Five rounds have four waits of 200 ms between them, 800 ms in all.
  EXPECT_EQ(host.sleptMs(), 4u * 200u);
  const KOR_TASK_INFO zero = {};
  EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0) << "the record is cleared";

  // The controller says off: no task list is asked for.
  tasks.remove(0, 5);
  // The count of list requests stays at the 5 of the first search, which shows that this one ended
  // at the controller's answer.
  EXPECT_EQ(CtFindVerifyTask(ctx, &info), 0);
  EXPECT_EQ(tasks.requestCount(AIF_SUB_JOBS_ALL), 5u);
}

// ---- A task that already exists --------------------------------------------------------------

TEST_F(ContainerVerifyTest, StartingAListedTaskResumesItOrRefusesARunningOne) {
  // Status 101 is a suspended task. The start finds it listed and sends a resume for it in place
  // of CT 173.
  tasks.add(0, {model().jobId, sim::kSimVerifyJobCode, 0, 101});
  EXPECT_EQ(KorVerifyContainer(handle, 1), KOR_STATUS_SUCCESS);
  EXPECT_EQ(tasks.requestCount(AIF_SUB_JOB_RESUME), 1u);
  EXPECT_EQ(tasks.job(0, model().jobId).status, 102u) << "the suspended task runs again";
  EXPECT_EQ(model().starts, 0u) << "no new task was started";

  // The task now has status 102, so the same call is refused with 505 and sends neither a second
  // resume nor a start.
  EXPECT_EQ(KorVerifyContainer(handle, 1), 505);
  EXPECT_EQ(tasks.requestCount(AIF_SUB_JOB_RESUME), 1u);
  EXPECT_EQ(sent(173), 0u);
}

// ---- Refusals ---------------------------------------------------------------------------------

TEST_F(ContainerVerifyTest, RefusalsChangeNothingOnTheController) {
  KOR_BG_VERIFY_PRIORITY zero = priority(0), four = priority(4), two = priority(2);
  struct Case {
    const char* what;
    uint32_t mode;
    const KOR_BG_VERIFY_PRIORITY* record;
    int expected;
  };
  // Modes 0, 1 and 2 are start, stop and priority change. An unknown mode or a missing record
  // gives 7, a priority outside 1 to 3 gives 6, and a stop without a task gives 506. A start with
  // priority 4 is refused before CT 173 goes out, so no task is left running with a bad priority.
  const Case cases[] = {
      {"mode 3", 3, &two, 7},
      {"mode 2 without a record", 2, nullptr, 7},
      {"start without a record", 0, nullptr, 7},
      {"start with priority 4", 0, &four, 6},
      {"priority 0", 2, &zero, 6},
      {"priority 4", 2, &four, 6},
      {"stop with no task", 1, &two, 506},
  };
  for (const Case& c : cases) {
    host.resetCounts();
    const uint64_t before173 = sent(173), before205 = sent(205), before175 = sent(175);
    EXPECT_EQ(KorVerifyContainer2(handle, c.mode, c.record), c.expected) << c.what;
    EXPECT_EQ(sent(173), before173) << c.what;
    EXPECT_EQ(sent(205), before205) << c.what;
    // A stop has to ask with CT 175 before it can know that there is no task, so the query count
    // is compared just for the other modes.
    if (c.mode != KOR_BG_VERIFY_STOP) {
      EXPECT_EQ(sent(175), before175) << c.what << ": nothing was sent";
    }
  }
  // Checked once after the loop, because the cases share one adapter and a change made by any of
  // them would still show here.
  EXPECT_EQ(model().starts + model().stops, 0u);
  EXPECT_EQ(model().priority, 1u);
  EXPECT_FALSE(verifyListed());
}

TEST_F(ContainerVerifyTest, StartRefusedByTheControllerMapsItsAnswer) {
  // A reply of 194 has its own status, 11; the other two replies fall through to the general start
  // failure, 504.
  const struct {
    uint32_t reply;
    int expected;
  } cases[] = {{194, 11}, {0, 504}, {219, 504}};
  for (const auto& c : cases) {
    model().startReply = c.reply;
    EXPECT_EQ(KorVerifyContainer(handle, 1), c.expected) << "reply " << c.reply;
    EXPECT_FALSE(verifyListed());
    // Nothing resets the log between the cases, so this covers the earlier ones too.
    EXPECT_EQ(sent(205), 0u) << "no priority after a failed start";
  }
}

TEST_F(ContainerVerifyTest, PriorityRefusedOrUnreadable) {
  // The first value of an answer is the CT status, the second the word returned with it. Status 5
  // on setting the priority becomes 6.
  containers().answer(205, {5, 0, 0, {}});
  KOR_BG_VERIFY_PRIORITY two = priority(2);
  EXPECT_EQ(KorVerifyContainer2(handle, KOR_BG_VERIFY_ADJUST_PRIORITY, &two), 6);

  // The word 2 would be a valid priority, but status 99 is refused first and the call returns 520.
  containers().answer(206, {99, 2, 0, {}});
  KOR_BG_VERIFY_INFO info;
  KOR_BG_VERIFY_PRIORITY read;
  EXPECT_EQ(KorVerifyContainerGetInfo2(handle, &info, &read), 520);
  // A reply of 152 is read; a priority word outside 1 to 3 leaves the record's priority 0.
  for (uint32_t word : {0u, 4u, 7u}) {
    containers().answer(206, {152, word, 0, {}});
    // Preset to a valid priority, so the 0 expected below must come from the call.
    read = priority(2);
    EXPECT_EQ(KorVerifyContainerGetInfo2(handle, &info, &read), KOR_STATUS_SUCCESS) << word;
    EXPECT_EQ(read.priority, 0u) << word;
  }
  containers().answer(206, {152, 3, 0, {}});
  EXPECT_EQ(KorVerifyContainerGetInfo2(handle, &info, &read), KOR_STATUS_SUCCESS);
  EXPECT_EQ(read.priority, 3u);
  EXPECT_EQ(KorVerifyContainerGetInfo2(handle, nullptr, &read), 7);
  EXPECT_EQ(KorVerifyContainerGetInfo2(handle, &info, nullptr), 7);
  EXPECT_EQ(KorVerifyContainerGetInfo(handle, nullptr), 7);
}

TEST_F(ContainerVerifyTest, ControllerWithoutPriorityCommandsSetsAndReadsZero) {
  // Refusing the commands differs from answering them with an error status: the library takes it
  // as a controller without priorities. Setting then succeeds without effect, a start still
  // succeeds, and a read gives 0.
  containers().refuse(205);
  containers().refuse(206);
  KOR_BG_VERIFY_PRIORITY three = priority(3);
  EXPECT_EQ(KorVerifyContainer2(handle, KOR_BG_VERIFY_ADJUST_PRIORITY, &three), KOR_STATUS_SUCCESS);
  EXPECT_EQ(KorVerifyContainer(handle, 1), KOR_STATUS_SUCCESS);
  KOR_BG_VERIFY_INFO info = {};
  // The 9 must be replaced by 0, even though the controller gave no priority.
  KOR_BG_VERIFY_PRIORITY read = priority(9);
  EXPECT_EQ(KorVerifyContainerGetInfo2(handle, &info, &read), KOR_STATUS_SUCCESS);
  EXPECT_EQ(read.priority, 0u);
  EXPECT_EQ(info.running, 1u);
}

TEST_F(ContainerVerifyTest, FailedRequestsAreReportedNotTakenForSuccess) {
  KOR_BG_VERIFY_PRIORITY two = priority(2);
  host.failFib(KOR_FIB_CONTAINER_COMMAND, EIO);
  EXPECT_NE(KorVerifyContainer2(handle, KOR_BG_VERIFY_ADJUST_PRIORITY, &two), KOR_STATUS_SUCCESS);
  KOR_BG_VERIFY_INFO info;
  EXPECT_NE(KorVerifyContainerGetInfo(handle, &info), KOR_STATUS_SUCCESS);
  host.clearFaults();
  // Only the priority read fails: the call reports it, though the rest would succeed.
  KOR_BG_VERIFY_PRIORITY read;
  // The fault hits just one command, and the priority read is the first that the call sends. CT
  // 206 does not reach the model, and the same call succeeds right afterwards with the fault used
  // up.
  host.failFib(KOR_FIB_CONTAINER_COMMAND, EIO, 0, 1);
  EXPECT_NE(KorVerifyContainerGetInfo2(handle, &info, &read), KOR_STATUS_SUCCESS);
  EXPECT_EQ(containers().countOf(206), 0u);
  EXPECT_EQ(KorVerifyContainerGetInfo2(handle, &info, &read), KOR_STATUS_SUCCESS);
  host.clearFaults();

  // The task list cannot be read: the failure, not "no task".
  tasks.add(0, {model().jobId, sim::kSimVerifyJobCode});
  host.failFib(700, EIO);
  EXPECT_NE(KorVerifyContainerGetInfo(handle, &info), KOR_STATUS_SUCCESS);
  EXPECT_NE(KorVerifyContainer(handle, 0), KOR_STATUS_SUCCESS);
  host.clearFaults();
  // The stop needs the task from the list before it can stop it, so a list that cannot be read
  // leaves the verify untouched.
  EXPECT_EQ(model().stops, 0u);
}

// ---- The frame ---------------------------------------------------------------------------------

TEST_F(ContainerVerifyTest, FrameChecks) {
  const KOR_HANDLE readOnly = openLocal(0, KOR_ACC_READ_ONLY);
  ASSERT_NE(readOnly, 0u);
  KOR_BG_VERIFY_INFO info;
  KOR_BG_VERIFY_PRIORITY read;
  KOR_BG_VERIFY_PRIORITY two = priority(2);
  // Calls that change something need write access and return 122 without it; the two read calls
  // work on the same handle.
  EXPECT_EQ(KorVerifyContainer(readOnly, 1), 122);
  EXPECT_EQ(KorVerifyContainer2(readOnly, 2, &two), 122);
  EXPECT_EQ(KorVerifyContainerGetInfo(readOnly, &info), KOR_STATUS_SUCCESS);
  EXPECT_EQ(KorVerifyContainerGetInfo2(readOnly, &info, &read), KOR_STATUS_SUCCESS);
  // A handle that was not opened gives 9, for the changing and the reading call alike.
  EXPECT_EQ(KorVerifyContainer(0xDEAD, 1), 9);
  EXPECT_EQ(KorVerifyContainerGetInfo(0xDEAD, &info), 9);

  // While the context is paused the read calls are refused as well, unlike with a read-only
  // handle.
  ctx->paused = 1;
  EXPECT_EQ(KorVerifyContainer(handle, 1), 129);
  EXPECT_EQ(KorVerifyContainer2(handle, 2, &two), 129);
  EXPECT_EQ(KorVerifyContainerGetInfo(handle, &info), 129);
  EXPECT_EQ(KorVerifyContainerGetInfo2(handle, &info, &read), 129);
  ctx->paused = 0;
  EXPECT_EQ(model().starts, 0u);
  EXPECT_EQ(model().priority, 1u);
}

}  // namespace
