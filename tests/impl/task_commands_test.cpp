// The task commands on a simulated host: the task lists of a controller as a caller reads them,
// priorities set on container tasks and morphs, tasks stopped, and the tables behind them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "apps/korapi/fa_tasks.h"
#include "core/ChannelC.h"
#include "impl/KorTaskCommands.h"
#include "sim/SimContainers.h"
#include "system_fixture.h"
#include "task_records.h"

namespace {

// Marks an address field as absent, so controller() below names adapter 0 and nothing beneath it.
constexpr uint32_t U = Addr::NotSet;

using namespace task_records;

// Controller 0 with four disks at bus 0 (targets 1 to 4) and containers 3 and 5 on them.
class TaskCommandsTest : public SimulatedHostTest {
 protected:
  // The base set-up runs first because it installs the host that the controller is added to.
  // Container 3 lies on the first three disks and container 5 on the fourth, so a task number of 3
  // or 5 names a container that exists, while 9 names none.
  void SetUp() override {
    SimulatedHostTest::SetUp();
    addController(0, 0xA1, "Kestrel R8");
    auto& m = ct();
    for (uint32_t t = 1; t <= 4; ++t) m.addDisk(t, 200000);
    m.memory.resize(64);
    m.addContainer(3, 4, {{0, 128, 4096}, {1, 128, 4096}, {2, 128, 4096}});
    m.addContainer(5, 2, {{3, 128, 4096}});
  }

  // Returned by reference, so a test can change slots, morph data or recorded operations in place,
  // even after the tree is built.
  sim::SimContainers& ct() { return host.adapter(0)->containers; }

  // Asking for the configuration is what creates the active tree, so tests call this before any
  // command. Whatever the controller reports at build time, such as its highest container number,
  // has to be set before it. A failing ASSERT here leaves only this helper, not the test that
  // called it.
  void build() {
    systemConfig();
    ASSERT_EQ(controllers().size(), 1u);
  }

  // The task document of a node as korxGetTasks gives it.
  std::string tasksOf(const Addr& address, Ret* result) {
    // The length goes in as the capacity, 65536, and the string is cut to the value it holds
    // afterwards, so the text needs no terminating zero.
    std::vector<char> buffer(1 << 16);
    unsigned long length = buffer.size();
    *result = korxGetTasks(address, buffer.data(), length);
    return std::string(buffer.data(), length);
  }

  // A command through the string-command entry on the node `where` names (its address
  // attributes); `out` and `err` receive the result and error texts.
  int run(const char* method, const std::string& where, const std::string& params, std::string* err,
          std::string* out = nullptr) {
    // Both texts are passed by length without a terminating zero, and empty parameters go in as a
    // null pointer with size 0. The two output lengths start as capacities and come back as the
    // lengths used, which is how an empty error text is told from an unwritten buffer.
    std::string command = std::string("<exec method=\"") + method + "\" " + where + "/>";
    std::vector<char> text(command.begin(), command.end());
    std::vector<char> parameters(params.begin(), params.end());
    std::vector<char> result(1 << 16);
    std::vector<char> errors(4096);
    unsigned long resultLength = result.size();
    unsigned long errorLength = errors.size();
    const int code = korExecute(text.data(), text.size(), parameters.empty() ? nullptr : parameters.data(),
                                parameters.size(), result.data(), &resultLength, errors.data(), &errorLength);
    if (err != nullptr) *err = std::string(errors.data(), errorLength);
    if (out != nullptr) *out = std::string(result.data(), resultLength);
    return code;
  }
  int getTasks(const std::string& where, std::string* err, std::string* out = nullptr) {
    return run("getTasks", where, "", err, out);
  }
  int setTaskPriority(const std::string& where, uint32_t taskID, int32_t level, std::string* err) {
    return run("setTaskPriority", where,
               "<param taskID=\"" + std::to_string(taskID) + "\" taskPriority=\"" + std::to_string(level) + "\"/>",
               err);
  }
  int abortTask(const std::string& where, uint32_t taskID, std::string* err) {
    return run("abortTask", where, "<param taskID=\"" + std::to_string(taskID) + "\"/>", err);
  }

  // Container operations carried out on the model, as (code, container, argument).
  std::vector<std::vector<uint32_t>> delaysSet() {
    // Code 25 is the set-delay operation. Each becomes container, delay and 1 if it was carried
    // out, so {3, 100, 1} means container 3 took delay 100. The order is that in which the model
    // recorded them, which the morph tests rely on.
    std::vector<std::vector<uint32_t>> out;
    for (const auto& op : ct().operations)
      if (op.code == 25) out.push_back({op.p1, op.p2, op.done ? 1u : 0u});
    return out;
  }

  static Addr controller() { return Addr(0, U, U, U, U, U); }
};

// ---- the tables ----------------------------------------------------------------------------

TEST(TaskTables, TaskTypesStatesAndPriorities) {
  // Task function -> task type; beyond the table, 0.
  const int32_t types[] = {1, 5, 0, 1, 0, 6, 0, 4, 6, 4, 0, 0, 3, 0, 7, 2, 2, 6, 8, 4, 0, 2, 0, 0};
  // Both lookups, by number and by descriptor, must agree for functions 0 to 23; function 3 gives
  // type 1 and function 23 gives 0.
  for (uint32_t f = 0; f < sizeof types / sizeof types[0]; ++f) {
    EXPECT_EQ(KorGetTasks::taskTypeOf(f), types[f]) << f;
    KOR_TASK_DESCRIPTOR entry = {};
    entry.taskType = f;
    EXPECT_EQ(KorGetTasks::GetTaskType(&entry), types[f]) << f;
  }
  // A number far past the table and a missing descriptor both fall back to type 0, the type that
  // keeps a task out of the listing.
  EXPECT_EQ(KorGetTasks::taskTypeOf(0xFFFFFFFFu), 0);
  EXPECT_EQ(KorGetTasks::GetTaskType(nullptr), 0);

  // Functions whose priority can be set.
  const std::vector<uint32_t> settable = {3, 4, 5, 7, 8, 9, 14, 15, 16, 17, 18, 21};
  // Runs past 21, the last settable function, so that functions wrongly accepted are caught as
  // well as those wrongly refused.
  for (uint32_t f = 0; f < 30; ++f) {
    const bool expected = std::find(settable.begin(), settable.end(), f) != settable.end();
    EXPECT_EQ(KorSetTaskPriority::taskSupportsSettingItsPriority(f), expected) << f;
  }

  // Details state -> task state.
  const int32_t states[][2] = {{0, 2}, {1, 4}, {2, 1}, {3, 3}, {4, 5}, {5, 0}, {99, 0}};
  // States outside the known ones, here 5 and 99, become 0, the same value a task shows when its
  // details could not be read.
  for (const auto& s : states) EXPECT_EQ(KorGetTasks::taskStateOf(static_cast<uint32_t>(s[0])), s[1]) << s[0];

  // Delay -> priority, at the bounds.
  const uint32_t priorities[][2] = {{0, 2}, {29, 2}, {30, 1}, {79, 1}, {80, 0}, {100, 0}, {0xFFFFFFFFu, 0}};
  // Priority falls as the delay grows: 29 is still level 2, 30 to 79 is level 1, and 80 upwards is
  // level 0.
  for (const auto& p : priorities) EXPECT_EQ(KorGetTasks::priorityOfDelay(p[0]), p[1]) << p[0];
  // A missing record counts like a delay of 0, which is why tasks without details are listed with
  // priority 2.
  EXPECT_EQ(KorGetTasks::GetTaskPriority(nullptr), 2u) << "no record";

  // Level -> delay: an unknown level takes the middle one (getKorDelay would give 0).
  const int32_t delays[][2] = {{0, 100}, {1, 50}, {2, 0}, {3, 50}, {-1, 50}};
  // The three real levels survive a round trip through priorityOfDelay: 0 gives 100 and reads back
  // as 0, 1 gives 50 and reads back as 1, 2 gives 0 and reads back as 2.
  for (const auto& d : delays)
    EXPECT_EQ(KorSetTaskPriority::delayOfLevel(EnumPriorityLevel(d[0])), static_cast<uint32_t>(d[1])) << d[0];
}

// ---- a controller's tasks --------------------------------------------------------------------

TEST_F(TaskCommandsTest, AControllerListsEachReportedTaskWithWhatItRunsOn) {
  // The last two numbers of a job are the work done and the total, which is 1000 when left out.
  // The percentage is cut, not rounded: 555 of 1000 shows 55 and 70 of 1000 shows 7.
  tasks.add(0, job(7, kJobZero, 3, 555))                    // 55.5 % shows 55
      .add(0, job(8, kJobDeviceVerify, 2, 0, 200))          // bus 0, target 2
      .add(0, job(9, kJobCopy, 5))                          // type 0: never reported
      .add(0, job(10, kJobAdapterVerify, 0, 1000, 1000))    // no object
      .add(0, job(11, kJobFormat, 5, 70));
  tasks.setStatus(0, 11, 101);  // suspended
  tasks.setStatus(0, 10, 1);    // done
  build();
  // Building the tree opens the controller too, so the counts are cleared here to leave only what
  // the listing itself does.
  host.resetCounts();
  Ret result;
  const std::string xml = tasksOf(controller(), &result);
  EXPECT_EQ(result, Ret(0));
  // Five tasks go in and four come out, in the controller's order, with task 9 dropped for its
  // type. The figures after each address are type, state, task ID, priority and percentage, so
  // suspended task 11 reads 2, 4, 11, 2, 7.
  EXPECT_EQ(xml, collection({task("adapterID=\"0\" logicalDriveID=\"3\"", 1, 2, 7, 2, 55),
                             task("adapterID=\"0\" channelID=\"0\" deviceID=\"2\"", 5, 2, 8, 2, 0),
                             task("adapterID=\"0\" channelID=\"0\" deviceID=\"0\"", 4, 1, 10, 2, 100),
                             task("adapterID=\"0\" logicalDriveID=\"5\"", 2, 4, 11, 2, 7)}));
  // A count, a fetch and one details query per listed task (the unreported one included), all
  // on the node's own read-only handle.
  EXPECT_EQ(tasks.requestCount(100), 2u);
  EXPECT_EQ(tasks.requestCount(103), 5u);
  EXPECT_EQ(connections(1), "0/0");

  // The collection form, as the library object hands it on.
  TaskCollection collected;
  // The collection follows the same filter as the document, hence four entries for five tasks, and
  // carries the address as numbers instead of attributes.
  EXPECT_EQ(gpQuenvex->getTasks(controller(), collected), Ret(0));
  ASSERT_EQ(collected.tasks.size(), 4u);
  EXPECT_EQ(collected.tasks[0].taskID, 7u);
  EXPECT_EQ(collected.tasks[0].address.logicalDriveID, 3u);
}

TEST_F(TaskCommandsTest, AControllerWithoutTasksWritesAnEmptyCollection) {
  build();
  Ret result;
  // Having no tasks is a success with an empty collection element, not an empty text, and no
  // details are asked for.
  EXPECT_EQ(tasksOf(controller(), &result), collection({}));
  EXPECT_EQ(result, Ret(0));
  EXPECT_EQ(tasks.requestCount(103), 0u);
}

TEST_F(TaskCommandsTest, TheHighestContainerNumberIsALogicalDriveAndOneAboveItADevice) {
  // Has to precede build(), because the general information read there is what carries the highest
  // container number. With 24 slots numbered from 0, that number is 23.
  ct().containerSlots = 24;  // highest container number 23
  tasks.add(0, job(1, kJobZero, 23)).add(0, job(2, kJobZero, 24));
  build();
  // Confirms the premise of the test: the tree's own copy of the general information holds 23, so
  // the two tasks sit on either side of the limit.
  EXPECT_EQ(korGetU32(controllers()[0]->generalInfo.bytes, 628), 23u);
  Ret result;
  const std::string xml = tasksOf(controller(), &result);
  EXPECT_EQ(result, Ret(0));
  // Task 1 on number 23 is addressed as logical drive 23. Task 2 on number 24 gets channel 0 and
  // device 0 instead, although both run the same kind of job.
  EXPECT_EQ(xml, collection({task("adapterID=\"0\" logicalDriveID=\"23\"", 1, 2, 1, 2, 0),
                             task("adapterID=\"0\" channelID=\"0\" deviceID=\"0\"", 1, 2, 2, 2, 0)}));
}

TEST_F(TaskCommandsTest, ATaskStartedBetweenCountAndFetchIsAnApiErrorAndNothingIsReadPastTheBuffer) {
  tasks.add(0, job(7, kJobZero, 3));
  build();
  // The first whole-controller list (the count) lets a second task start before the fetch.
  bool started = false;
  // The model answers before the new task is added, so the count says one task while the fetch
  // that follows finds two. The flag keeps the second task from being added again on later list
  // requests.
  host.wrap(sim::aifKey(100), [&](sim::SimRequestContext&, _FIB&, const sim::SimAnswer& model) {
    const int rc = model();
    if (!started) {
      started = true;
      tasks.add(0, job(8, kJobZero, 5));
    }
    return rc;
  });
  std::string err, xml;
  // The failed fetch gives no document at all, not even an empty collection or the one task that
  // would have fitted.
  EXPECT_EQ(getTasks("adapterID=\"0\"", &err, &xml), -5);
  EXPECT_EQ(xml, "");
  EXPECT_EQ(err,
            "<api method=\"GetAdapterTasks()...KorGetTaskList()\" returnCode=\"5\"/>"
            "<misc u32=\"2\" s32=\"0\"/>")
      << "not all tasks fitted; the count as the fetch left it";
  EXPECT_EQ(tasks.requestCount(103), 0u) << "no entry was taken";
  // Through the typed entry the controller API's status reaches the result record.
  started = false;
  // Removing task 8 and clearing the flag restores the starting point, so the typed call runs into
  // the same race instead of simply finding two tasks.
  tasks.remove(0, 8);
  Ret result;
  tasksOf(controller(), &result);
  // Word 0 holds the library's code and word 1 the controller API's status, the same two values
  // the string entry gives as its result and as returnCode.
  EXPECT_EQ(result.words[0], -5);
  EXPECT_EQ(result.words[1], 5);
  EXPECT_EQ(result.words[4], 2u) << "the misc element's u32";
}

TEST_F(TaskCommandsTest, AFailedCountIsAnApiErrorWithTheCountAtZero) {
  build();
  // Set after build(), so that the fault meets the count request of the command and not the
  // building of the tree.
  host.failAt(sim::aifKey(100), EIO);
  std::string err;
  EXPECT_EQ(getTasks("adapterID=\"0\"", &err), -5);
  EXPECT_EQ(err, "<api method=\"GetAdapterTasks()...KorGetTaskList()\" returnCode=\"479\"/><misc u32=\"0\" s32=\"0\"/>");
  // The failed request never reached the model, so it is not counted, and no second attempt got
  // through either.
  EXPECT_EQ(tasks.requestCount(100), 0u);
}

TEST_F(TaskCommandsTest, ATaskWhoseDetailsFailIsStillReportedAndTheLastDetailsDecide) {
  tasks.add(0, job(7, kJobZero, 3, 400)).add(0, job(8, kJobZero, 5, 600));
  build();
  struct Case {
    const char* what;
    uint32_t withheld;
    int32_t code;
    std::vector<std::string> xml;
  };
  const Case cases[] = {
      // The first fails, the second succeeds: 0, with the first one's element still there.
      {"first", 7, 0,
       {task("adapterID=\"0\" logicalDriveID=\"3\"", 1, 0, 7, 2, 0),
        task("adapterID=\"0\" logicalDriveID=\"5\"", 1, 2, 8, 2, 60)}},
      {"last", 8, -5, {}},
  };
  for (const Case& c : cases) {
    // Assigning a new set replaces the previous one, so exactly one task lacks its details in each
    // round.
    host.taskState().withheld = {c.withheld};
    std::string err, xml;
    // The error element is written in both rounds, even when the result is 0. Withholding task 7
    // still lists it with its type and container, which come from the list entry, but with state 0
    // and 0 percent instead of 40. Withholding task 8, the last, turns the result into -5 and the
    // document is empty.
    EXPECT_EQ(getTasks("adapterID=\"0\"", &err, &xml), c.code) << c.what;
    EXPECT_EQ(xml, c.code == 0 ? collection(c.xml) : std::string()) << c.what;
    EXPECT_EQ(err, "<api method=\"KorGetTaskDetails(x,x,x)\" returnCode=\"111\"/>") << c.what;
  }
  // The collection form keeps both tasks whatever the result.
  TaskCollection collected;
  // Task 8 is still withheld from the last round of the loop, so this direct call fails in the
  // same way while its collection can be looked at.
  ApiParameterWriter errors(512);
  auto* command = dynamic_cast<ApiGetTasks*>(controllers()[0]->getApiMethod("getTasks"));
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->getTasks(collected, errors), -5);
  ASSERT_EQ(collected.tasks.size(), 2u);
  EXPECT_EQ(collected.tasks[1].taskState, 0) << "no details";
}

// ---- priorities ------------------------------------------------------------------------------

TEST_F(TaskCommandsTest, APriorityLevelSetsItsDelayOnTheTasksContainer) {
  // The task is only the way to the container: the call names task 7, and the delay lands on
  // container 3, which the job runs on.
  tasks.add(0, job(7, kJobRaid5Rebuild, 3));
  build();
  const int32_t levels[][2] = {{0, 100}, {1, 50}, {2, 0}, {3, 50}};
  for (const auto& level : levels) {
    // Operations and connections are cleared for each level, so each round must show exactly one
    // delay and one open.
    ct().operations.clear();
    host.resetCounts();
    EXPECT_EQ(korxSetTaskPriority(controller(), 7, EnumPriorityLevel(level[0])), Ret(0)) << level[0];
    EXPECT_EQ(delaysSet(), (std::vector<std::vector<uint32_t>>{{3, static_cast<uint32_t>(level[1]), 1}}))
        << level[0];
    EXPECT_EQ(connections(1), "1/1") << "one write handle for the call";
  }
  // The next build reads the delay back.
  EXPECT_EQ(ct().ctrInfo[3].delay, 50u);
}

TEST_F(TaskCommandsTest, APriorityThroughTheStringCommandEntry) {
  tasks.add(0, job(7, kJobZero, 5));
  build();
  // The arrays end in a zero that sizeof counts, so the call passes one less. Level 0 gives delay
  // 100 on container 5.
  char command[] = "<exec method=\"setTaskPriority\" adapterID=\"0\"/>";
  char params[] = "<param taskID=\"7\" taskPriority=\"0\"/>";
  char out[64];
  char err[256];
  unsigned long outLength = sizeof out;
  unsigned long errLength = sizeof err;
  EXPECT_EQ(korExecute(command, sizeof command - 1, params, sizeof params - 1, out, &outLength, err, &errLength), 0);
  EXPECT_EQ(errLength, 0u);
  EXPECT_EQ(delaysSet(), (std::vector<std::vector<uint32_t>>{{5, 100, 1}}));
}

TEST_F(TaskCommandsTest, APriorityTheTaskCannotTakeOrThatFailsIsRefused) {
  tasks.add(0, job(7, kJobDeviceVerify, 2))
      .add(0, job(8, kJobAdapterVerify, 0))
      .add(0, job(9, kJobZero, 9));  // a container that is gone
  build();
  struct Case {
    uint32_t taskID;
    int32_t code;
    std::string errors;
    const char* opens;
  };
  // The opens show how far each call got. Tasks 7 and 8 are refused by kind with -1 and no error
  // element, and task 42 fails at its details, all before a write handle is opened. Only task 9
  // gets as far as the container request; its handle is closed again although the request fails.
  const Case cases[] = {
      {7, -1, "", "0/0"},  // a disk verify
      {8, -1, "", "0/0"},  // the controller's verify
      {42, -5, "<api method=\"KorGetTaskDetails(x,x,x)\" returnCode=\"100\"/>", "0/0"},  // no such task
      {9, -5, "<api method=\"KorContainer(x,x,KOR_CO_SET_DELAY,x,x)\" returnCode=\"11\"/>", "1/1"},
  };
  for (const Case& c : cases) {
    host.resetCounts();
    std::string err;
    EXPECT_EQ(setTaskPriority("adapterID=\"0\"", c.taskID, 1, &err), c.code) << c.taskID;
    EXPECT_EQ(err, c.errors) << c.taskID;
    EXPECT_EQ(connections(1), c.opens) << c.taskID;
  }
  EXPECT_TRUE(delaysSet().empty()) << "the controller found no container to set";
}

// A morph over five containers: its task sets the delay on each of them.
class TaskMorphPriorityTest : public TaskCommandsTest {
 protected:
  // The base set-up comes first, since the morph needs its controller, disks and container 3. The
  // new containers take one disk each, starting at 8192, past the range of 4096 from 128 that
  // containers 3 and 5 use.
  void SetUp() override {
    TaskCommandsTest::SetUp();
    // Containers 6, 7, 8 and 9 beside 3; the morph of 3 names them all.
    for (uint32_t c = 6; c <= 9; ++c) ct().addContainer(c, 2, {{c - 6, 8192, 1024}});
    auto& info = ct().ctrInfo[3];
    info.morphStatus = 1;
    info.morphRefs = {3, 6, 7, 8, 9};  // original, source, destination, copy, temp
    // The job names container 3 alone; the other four can be found only through that container's
    // morph information.
    tasks.add(0, job(0x5000, kJobMorph, 3));
  }
};

TEST_F(TaskMorphPriorityTest, EveryContainerOfTheMorphTakesTheDelayInTheOrderOfTheMorph) {
  build();
  std::string err;
  EXPECT_EQ(setTaskPriority("adapterID=\"0\"", 0x5000, 0, &err), 0);
  EXPECT_EQ(err, "");
  // Original, source, destination, temp, copy.
  EXPECT_EQ(delaysSet(), (std::vector<std::vector<uint32_t>>{{3, 100, 1}, {6, 100, 1}, {7, 100, 1}, {9, 100, 1},
                                                             {8, 100, 1}}));
}

TEST_F(TaskMorphPriorityTest, OneDelayFailingIsNamedAndTheOthersAreStillSet) {
  build();
  const char* names[] = {"MorphOriginal", "MorphSource", "MorphDestination", "MorphTemp", "MorphCopy"};
  const uint32_t order[] = {3, 6, 7, 9, 8};
  for (uint32_t n = 0; n < 5; ++n) {
    // Each round needs a clean record and no fault left from the round before, or the position of
    // the refusal would shift.
    ct().operations.clear();
    host.clearFaults();
    // The (n+1)th delay request answers the firmware's refusal.
    host.badStatusAt(sim::ctKey(25), 1, sim::kSimCtStatus, n, 1);
    std::string err;
    // One refusal is enough for -5 even though the other four delays are set, and the error text
    // names the member that failed: with n at 3 it is MorphTemp, container 9.
    EXPECT_EQ(setTaskPriority("adapterID=\"0\"", 0x5000, 2, &err), -5) << names[n];
    EXPECT_EQ(err, std::string("<api method=\"KorContainer(x,x,KOR_CO_SET_DELAY,x,x) - ") + names[n] +
                               "\" returnCode=\"41\"/>")
        << names[n];
    // Only the container numbers are compared, because the refused request is recorded along with
    // the others and its outcome differs.
    std::vector<uint32_t> asked;
    for (const auto& d : delaysSet()) asked.push_back(d[0]);
    EXPECT_EQ(asked, std::vector<uint32_t>(order, order + 5)) << names[n] << ": all five tried";
  }
}

TEST_F(TaskMorphPriorityTest, AbsentContainersOfTheMorphAreLeftOutAndAnUnreadableMorphFails) {
  // A reference of all ones stands for no container. The original and source are both 3 here and
  // are not merged, so container 3 gets its delay twice, followed by 7.
  ct().ctrInfo[3].morphRefs = {3, 3, 7, ~0u, ~0u};  // as a running morph names them
  build();
  EXPECT_EQ(korxSetTaskPriority(controller(), 0x5000, EnumPriorityLevel(1)), Ret(0));
  EXPECT_EQ(delaysSet(), (std::vector<std::vector<uint32_t>>{{3, 50, 1}, {3, 50, 1}, {7, 50, 1}}));

  // Drops the three delays of the successful call, so the empty list checked below speaks for the
  // failing call alone.
  ct().operations.clear();
  host.failAt(sim::ctKey(178), EIO);  // the container's information cannot be read
  std::string err;
  // Without the morph information nothing is set, not even on container 3, which the task names
  // directly. The failure gives -5 but no error element.
  EXPECT_EQ(setTaskPriority("adapterID=\"0\"", 0x5000, 1, &err), -5);
  EXPECT_EQ(err, "");
  EXPECT_TRUE(delaysSet().empty());
}

// ---- aborts ----------------------------------------------------------------------------------

TEST_F(TaskCommandsTest, AnAbortedTaskStopsRunning) {
  // Time moves only when the test advances it, so progress can be checked without real waiting.
  host.setVirtualSleep(true);
  // The huge total keeps the job from finishing within the simulated time, so a halt in progress
  // can only come from the abort.
  tasks.add(0, job(7, kJobZero, 3, 0, 1000000000));
  build();
  tasks.run(0, 7, 1000);
  host.advance(2000);
  EXPECT_GT(tasks.job(0, 7).done, 0u) << "it runs";
  host.resetCounts();
  EXPECT_EQ(korxAbortTask(controller(), 7), Ret(0));
  EXPECT_EQ(connections(1), "1/1");
  EXPECT_EQ(tasks.requestCount(104), 1u);
  EXPECT_EQ(tasks.job(0, 7).status, 4u) << "aborted";
  // The progress is noted after the abort and compared after a much longer stretch than the one in
  // which the job was seen to advance.
  const uint32_t stopped = tasks.job(0, 7).done;
  host.advance(60000);
  EXPECT_EQ(tasks.job(0, 7).done, stopped) << "no further progress";
  EXPECT_EQ(tasks.job(0, 7).status, 4u);
}

TEST_F(TaskCommandsTest, AnAbortTheControllerRefusesIsAnApiError) {
  tasks.add(0, job(7, kJobRaid5Rebuild, 3));
  build();
  struct Case {
    uint32_t taskID;
    uint32_t status;
  };
  // Both refusals give the same -5, so the status in the error element is what tells them apart:
  // 176 for the rebuild, 100 for the unknown task.
  const Case cases[] = {{7, 176}, {42, 100}};  // a rebuild cannot be aborted; no such task
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(abortTask("adapterID=\"0\"", c.taskID, &err), -5) << c.taskID;
    EXPECT_EQ(err, "<api method=\"KorTask(x,x,x)\" returnCode=\"" + std::to_string(c.status) + "\"/>");
  }
  // Neither refused abort is counted as a request, and the rebuild keeps its status of 102.
  EXPECT_EQ(tasks.requestCount(104), 0u);
  EXPECT_EQ(tasks.job(0, 7).status, 102u) << "still running";
}

// ---- wrong targets ---------------------------------------------------------------------------

TEST_F(TaskCommandsTest, EachCommandOnAWrongTargetOrWithoutAWriteHandle) {
  tasks.add(0, job(7, kJobZero, 3));
  build();
  // A channel that carries the three commands.
  auto* channel = new ChannelC(controllers()[0], 9, EnumSpeed(0), false, false);
  new KorGetTasks(channel);
  new KorSetTaskPriority(channel);
  new KorAbortTask(channel);
  const std::string onChannel = "adapterID=\"0\" channelID=\"9\"";
  const std::string onController = "adapterID=\"0\"";

  struct Case {
    const char* what;
    std::function<int(std::string*)> call;
    int code;
  };
  const Case onTheChannel[] = {
      {"getTasks", [&](std::string* err) { return getTasks(onChannel, err); }, -2},
      {"setTaskPriority", [&](std::string* err) { return setTaskPriority(onChannel, 7, 1, err); }, -2},
      {"abortTask", [&](std::string* err) { return abortTask(onChannel, 7, err); }, -2},
  };
  for (const Case& c : onTheChannel) {
    host.resetCounts();
    // Starts with a mark, so the empty text expected below shows that the call really replaced it.
    std::string err = "?";
    EXPECT_EQ(c.call(&err), c.code) << c.what;
    EXPECT_EQ(err, "") << c.what << ": no element";
    EXPECT_EQ(connections(1), "0/0") << c.what << ": no write handle";
    EXPECT_EQ(tasks.requestCount(103), 0u) << c.what;
  }

  // The controller's device node cannot be opened for writing: -6 with the open's element.
  const Case withoutAHandle[] = {
      {"setTaskPriority", [&](std::string* err) { return setTaskPriority(onController, 7, 1, err); }, -6},
      {"abortTask", [&](std::string* err) { return abortTask(onController, 7, err); }, -6},
  };
  // Set only after the tree is built, because building needs to open the controller. getTasks is
  // left out of these cases since it opens no write handle.
  host.failRequest(sim::SimRequest::Open, EACCES);
  for (const Case& c : withoutAHandle) {
    std::string err;
    EXPECT_EQ(c.call(&err), c.code) << c.what;
    // Matches only the beginning of the element, up to the opening quote of returnCode, so the
    // status number itself is left open.
    EXPECT_EQ(err.rfind("<api method=\"KorOpenAdapter2A(KOR_ACC_READ_WRITE)\" returnCode=\"", 0), 0u) << err;
  }
  host.clearFaults();
  // After all five calls, no abort has been counted and no delay recorded, so none of the failures
  // had an effect on the controller.
  EXPECT_EQ(tasks.requestCount(104), 0u);
  EXPECT_TRUE(delaysSet().empty());
}

}  // namespace
