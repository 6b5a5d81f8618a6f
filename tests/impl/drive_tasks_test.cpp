// The tasks of a logical drive and of a hard drive on a simulated host, as a caller reads them
// through the library's entries: which container or device is asked, tasks of several
// containers folded into one, the failures of the lists, and a running task seen in the state of
// the drive the build makes.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/TaskDescriptor.h"
#include "impl/KorTaskCommands.h"
#include "subtree_fixture.h"
#include "task_records.h"

namespace {

constexpr uint32_t U = Addr::NotSet;

// Task requests of the controller: the list of a container's and of a device's jobs, a job's
// details.
enum : uint32_t { kListContainer = 101, kListDevice = 102, kDetails = 103 };

using Requests = std::vector<std::pair<uint32_t, uint32_t>>;

using namespace task_records;

std::string onDrive(uint32_t number) { return "adapterID=\"0\" logicalDriveID=\"" + std::to_string(number) + "\""; }

Addr driveAddress(uint32_t number) { return Addr(0, U, number, U, U, U); }

class DriveTasksTest : public SubtreeTest {
 protected:
  void SetUp() override {
    SubtreeTest::SetUp();
    addController(0, 0xA1, "Kestrel R8");
    adapter().setChannels(2);
    disks = adapter().channels[0].bus->addDisks(6);
  }
  sim::SimAdapter& adapter() { return *host.adapter(0); }
  sim::SimContainers& model() { return adapter().containers; }

  // The firmware's id of a disk, which its device jobs name.
  uint32_t idOf(size_t disk) {
    uint32_t id = 0;
    EXPECT_TRUE(disks[disk]->addressOn(adapter(), nullptr, &id));
    return id;
  }

  // The hard drive of a disk, as the library addresses it.
  Addr diskAddress(size_t disk) {
    uint32_t bus = 0;
    EXPECT_TRUE(disks[disk]->addressOn(adapter(), &bus, nullptr));
    return Addr(0, U, U, bus, disks[disk]->target, U);
  }

  // "getTasks" on a node through the string-command entry: its code, document and error text,
  // and the task requests the controller received for it.
  struct Answer {
    int code;
    std::string xml;
    std::string errors;
    Requests requests;
  };
  Answer tasksOf(const Addr& address) {
    std::string command = "<exec method=\"getTasks\" adapterID=\"" + std::to_string(address.adapterID) + "\"";
    if (address.logicalDriveID != U) command += " logicalDriveID=\"" + std::to_string(address.logicalDriveID) + "\"";
    if (address.channelID != U) command += " channelID=\"" + std::to_string(address.channelID) + "\"";
    if (address.deviceID != U) command += " deviceID=\"" + std::to_string(address.deviceID) + "\"";
    command += "/>";
    std::vector<char> text(command.begin(), command.end());
    std::vector<char> out(1 << 16);
    std::vector<char> errors(4096);
    unsigned long outLength = out.size();
    unsigned long errLength = errors.size();
    const size_t seen = tasks.requests().size();
    Answer a;
    a.code = korExecute(text.data(), text.size(), nullptr, 0, out.data(), &outLength, errors.data(), &errLength);
    a.xml.assign(out.data(), outLength);
    a.errors.assign(errors.data(), errLength);
    const Requests all = tasks.requests();
    a.requests.assign(all.begin() + static_cast<long>(seen), all.end());
    return a;
  }

  std::vector<sim::SimDevice*> disks;
};

// ---- one container -------------------------------------------------------------------------

TEST_F(DriveTasksTest, ALogicalDrivesOwnTaskWithItsTypeStateProgressAndPriority) {
  host.addContainer(sim::kSimMirror, {disks[0], disks[1]}, 1000, 0, 0);
  struct Case {
    const char* what;
    std::vector<sim::SimJob> jobs;
    uint32_t suspended;  // a job id, or 0
    uint32_t delay;
    std::vector<std::string> xml;
  };
  const Case cases[] = {
      {"no task", {}, 0, 0, {}},
      {"a format", {job(7, kJobFormat, 0, 555)}, 0, 0, {task(onDrive(0), 2, 2, 7, 2, 55)}},
      {"a copy is never reported", {job(7, kJobCopy, 0, 500)}, 0, 0, {}},
      {"suspended, finished", {job(7, kJobZero, 0, 1000)}, 7, 0, {task(onDrive(0), 1, 4, 7, 2, 100)}},
      {"delay 29", {job(7, kJobRaid5Rebuild, 0)}, 0, 29, {task(onDrive(0), 6, 2, 7, 2, 0)}},
      {"delay 30", {job(7, kJobRaid5Rebuild, 0)}, 0, 30, {task(onDrive(0), 6, 2, 7, 1, 0)}},
      {"delay 79", {job(7, kJobRaid5Rebuild, 0)}, 0, 79, {task(onDrive(0), 6, 2, 7, 1, 0)}},
      {"delay 80", {job(7, kJobRaid5Rebuild, 0)}, 0, 80, {task(onDrive(0), 6, 2, 7, 0, 0)}},
      // Another container's and a disk's jobs are not the drive's.
      {"others' jobs", {job(7, kJobZero, 1), job(8, kJobDeviceVerify, idOf(0))}, 0, 0, {}},
  };
  for (const Case& c : cases) {
    for (const sim::SimJob& j : tasks.jobs(0)) tasks.remove(0, j.id);
    for (const sim::SimJob& j : c.jobs) tasks.add(0, j);
    if (c.suspended != 0) tasks.setStatus(0, c.suspended, 101);
    model().ctrInfo[0].delay = c.delay;
    buildTree();
    const Answer a = tasksOf(driveAddress(0));
    EXPECT_EQ(a.code, 0) << c.what;
    EXPECT_EQ(a.xml, collection(c.xml)) << c.what;
    EXPECT_EQ(a.errors, "") << c.what;
    // One list of the container's jobs, the details of the one listed.
    Requests expected = {{kListContainer, 0}};
    for (const sim::SimJob& j : c.jobs)
      if (j.object == 0 && j.code != kJobDeviceVerify) expected.emplace_back(kDetails, j.id);
    EXPECT_EQ(a.requests, expected) << c.what;
  }
}

TEST_F(DriveTasksTest, AContainerRunningTwoTasksIsAnApiErrorWithTheCount) {
  host.addContainer(sim::kSimMirror, {disks[0], disks[1]}, 1000, 0, 0);
  tasks.add(0, job(7, kJobRaid5Rebuild, 0)).add(0, job(8, kJobZero, 0));
  buildTree();
  const Answer a = tasksOf(driveAddress(0));
  EXPECT_EQ(a.code, -5);
  EXPECT_EQ(a.xml, "");
  // Not all tasks fitted; the count as the list left it.
  EXPECT_EQ(a.errors,
            "<api method=\"GetLogicalDriveTask()...KorGetTaskList()\" returnCode=\"5\"/><misc u32=\"2\" s32=\"0\"/>");
  EXPECT_EQ(a.requests, (Requests{{kListContainer, 0}})) << "no details asked";
}

TEST_F(DriveTasksTest, AContainerInAMorphAsksForTheTasksOfTheMorphsOriginal) {
  host.addContainer(sim::kSimMirror, {disks[0], disks[1]}, 1000, 0, 2);
  host.addContainer(sim::kSimMirror, {disks[2], disks[3]}, 1000, 0, 3);
  // Container 3 takes part in a morph whose original is container 2.
  model().ctrInfo[3].morphStatus = 1;
  model().ctrInfo[3].morphRefs = {2, 2, 3, ~0u, ~0u};
  model().ctrInfo[3].delay = 50;
  tasks.add(0, job(0x5000, kJobMorph, 3)).add(0, job(9, kJobZero, 2, 250));
  buildTree();
  const Answer a = tasksOf(driveAddress(3));
  EXPECT_EQ(a.code, 0);
  // The original's task under this drive's address, with this container's priority.
  EXPECT_EQ(a.xml, collection({task(onDrive(3), 1, 2, 9, 1, 25)}));
  EXPECT_EQ(a.requests, (Requests{{kListContainer, 2}, {kDetails, 9}}));
}

// ---- containers folded into one -------------------------------------------------------------

// A container of three stripes: its own task and its members', in that order, on one
// descriptor that shows the least progress and the last task.
class FoldedTasksTest : public DriveTasksTest {
 protected:
  void SetUp() override {
    DriveTasksTest::SetUp();
    for (uint32_t n : {30u, 31u, 32u}) host.addContainer(sim::kSimStripe, {disks[n - 30], disks[n - 27]}, 500, 0, n);
    host.addContainerOf(1, {30, 31, 32}, 0, 5);
  }
};

TEST_F(FoldedTasksTest, TheLeastProgressAndTheLastTaskOfTheDriveAndItsMembers) {
  struct Case {
    const char* what;
    std::vector<sim::SimJob> jobs;
    std::vector<std::string> xml;
    Requests requests;  // empty: each container's list, then the details of each of its jobs
  };
  const Case cases[] = {
      {"none", {}, {}, {}},
      {"40 % and 70 %", {job(1, kJobZero, 30, 400), job(2, kJobZero, 31, 700)}, {task(onDrive(5), 1, 2, 2, 2, 40)}, {}},
      {"70 % and 40 %", {job(1, kJobZero, 30, 700), job(2, kJobZero, 31, 400)}, {task(onDrive(5), 1, 2, 2, 2, 40)}, {}},
      // A task that has not begun keeps the folded progress at 0.
      {"0 % and 70 %", {job(1, kJobZero, 30, 0), job(2, kJobZero, 31, 700)}, {task(onDrive(5), 1, 2, 2, 2, 0)}, {}},
      {"its own and a member's",
       {job(1, kJobFormat, 5, 900), job(3, kJobRaid5Rebuild, 32, 600)},
       {task(onDrive(5), 6, 2, 3, 2, 60)},
       {}},
      // A task the library does not report leaves the one folded before it as it was.
      {"a member's copy after a clearing",
       {job(1, kJobZero, 30, 900), job(3, kJobCopy, 32, 600)},
       {task(onDrive(5), 1, 2, 1, 2, 90)},
       {{kListContainer, 5}, {kListContainer, 30}, {kDetails, 1}, {kListContainer, 31}, {kListContainer, 32}}},
      {"a copy alone", {job(3, kJobCopy, 31, 600)}, {}, {}},
  };
  for (const Case& c : cases) {
    for (const sim::SimJob& j : tasks.jobs(0)) tasks.remove(0, j.id);
    for (const sim::SimJob& j : c.jobs) tasks.add(0, j);
    buildTree();
    const Answer a = tasksOf(driveAddress(5));
    EXPECT_EQ(a.code, 0) << c.what;
    EXPECT_EQ(a.xml, collection(c.xml)) << c.what;
    Requests expected = c.requests;
    if (expected.empty()) {
      for (uint32_t n : {5u, 30u, 31u, 32u}) {
        expected.emplace_back(kListContainer, n);
        for (const sim::SimJob& j : c.jobs)
          if (j.object == n) expected.emplace_back(kDetails, j.id);
      }
    }
    EXPECT_EQ(a.requests, expected) << c.what;
  }
}

TEST_F(FoldedTasksTest, AMemberThatFailsIsTheResultAndTheOthersAreStillFolded) {
  struct Case {
    const char* what;
    std::vector<sim::SimJob> jobs;  // two on one container fail its list
    Requests requests;
    uint32_t taskID, percent;  // of the folded descriptor
  };
  const Case cases[] = {
      {"a member between two that answer",
       {job(1, kJobZero, 30, 400), job(2, kJobZero, 31), job(3, kJobZero, 31), job(4, kJobZero, 32, 300)},
       {{kListContainer, 5}, {kListContainer, 30}, {kDetails, 1}, {kListContainer, 31}, {kListContainer, 32},
        {kDetails, 4}},
       4, 30},
      // The success after it does not hide the failure.
      {"the first member",
       {job(1, kJobZero, 30), job(2, kJobZero, 30), job(4, kJobZero, 32, 300)},
       {{kListContainer, 5}, {kListContainer, 30}, {kListContainer, 31}, {kListContainer, 32}, {kDetails, 4}},
       4, 30},
  };
  for (const Case& c : cases) {
    for (const sim::SimJob& j : tasks.jobs(0)) tasks.remove(0, j.id);
    for (const sim::SimJob& j : c.jobs) tasks.add(0, j);
    buildTree();
    const Answer a = tasksOf(driveAddress(5));
    EXPECT_EQ(a.code, -5) << c.what;
    EXPECT_EQ(a.xml, "") << c.what;
    EXPECT_EQ(a.errors,
              "<api method=\"GetLogicalDriveTask()...KorGetTaskList()\" returnCode=\"5\"/><misc u32=\"2\" s32=\"0\"/>")
        << c.what;
    EXPECT_EQ(a.requests, c.requests) << c.what << ": the members after the failure are still asked";

    // The collection form, as the library object hands it on, keeps what was folded.
    TaskCollection collected;
    EXPECT_EQ(gpQuenvex->getTasks(driveAddress(5), collected).words[0], -5) << c.what;
    ASSERT_EQ(collected.tasks.size(), 1u) << c.what;
    EXPECT_EQ(collected.tasks[0].taskID, c.taskID) << c.what;
    EXPECT_EQ(collected.tasks[0].percentComplete, c.percent) << c.what;
    EXPECT_EQ(collected.tasks[0].address.logicalDriveID, 5u) << c.what;
  }
}

TEST_F(DriveTasksTest, ARaidVolumeAsksForItsMemberDrivesTasksNotItsOwn) {
  host.addContainer(sim::kSimMirror, {disks[0], disks[1]}, 1000, 0, 30);
  host.addContainer(sim::kSimMirror, {disks[2], disks[3]}, 2000, 0, 31);
  host.addContainerOf(15, {30, 31}, 0, 4);
  tasks.add(0, job(1, kJobZero, 4, 100)).add(0, job(2, kJobRaid5Rebuild, 31, 250));
  KorAdapterC* node = buildTree();
  // Every drive of the tree, the volume's member drives among them, carries the command.
  std::vector<StorObjectC*> drives;
  node->getChildren(drives, "KorLogicalDrive", true, true);
  ASSERT_EQ(drives.size(), 3u);
  for (StorObjectC* d : drives)
    EXPECT_NE(dynamic_cast<KorGetTasks*>(d->getApiMethod("getTasks")), nullptr)
        << static_cast<KorLogicalDriveC*>(d)->logicalDriveID;

  const Answer a = tasksOf(driveAddress(4));
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.xml, collection({task(onDrive(4), 6, 2, 2, 2, 25)}));
  EXPECT_EQ(a.requests, (Requests{{kListContainer, 30}, {kListContainer, 31}, {kDetails, 2}}));
}

// ---- hard drives ---------------------------------------------------------------------------

TEST_F(DriveTasksTest, AHardDrivesTaskWithWhereItRuns) {
  const uint32_t id = idOf(2);
  const Addr drive = diskAddress(2);
  const std::string address = "adapterID=\"0\" channelID=\"" + std::to_string(drive.channelID) + "\" deviceID=\"" +
                              std::to_string(drive.deviceID) + "\"";
  struct Case {
    const char* what;
    std::vector<sim::SimJob> jobs;
    int32_t code;
    std::vector<std::string> xml;
    std::string errors;
    Requests requests;
  };
  const Case cases[] = {
      {"no task", {}, 0, {}, "", {{kListDevice, id}}},
      {"a verify", {job(7, kJobDeviceVerify, id, 500)}, 0, {task(address, 5, 2, 7, 2, 50)}, "",
       {{kListDevice, id}, {kDetails, 7}}},
      {"a clearing beside another disk's", {job(7, kJobDeviceZero, id, 10), job(8, kJobDeviceVerify, idOf(3))}, 0,
       {task(address, 1, 2, 7, 2, 1)}, "", {{kListDevice, id}, {kDetails, 7}}},
      {"two tasks", {job(7, kJobDeviceVerify, id), job(8, kJobDeviceZero, id)}, -5, {},
       "<api method=\"GetHardDriveTasks()...KorGetTaskList()\" returnCode=\"5\"/><misc u32=\"2\" s32=\"0\"/>",
       {{kListDevice, id}}},
  };
  for (const Case& c : cases) {
    for (const sim::SimJob& j : tasks.jobs(0)) tasks.remove(0, j.id);
    for (const sim::SimJob& j : c.jobs) tasks.add(0, j);
    buildTree();
    const Answer a = tasksOf(drive);
    EXPECT_EQ(a.code, c.code) << c.what;
    EXPECT_EQ(a.xml, c.code == 0 ? collection(c.xml) : std::string()) << c.what;
    EXPECT_EQ(a.errors, c.errors) << c.what;
    EXPECT_EQ(a.requests, c.requests) << c.what;
  }
}

TEST_F(DriveTasksTest, AHardDrivesTaskWhoseDetailsFailIsStillCollected) {
  const uint32_t id = idOf(1);
  tasks.add(0, job(7, kJobDeviceVerify, id, 500));
  tasks.withholdDetails(7);
  buildTree();
  const Addr drive = diskAddress(1);
  const Answer a = tasksOf(drive);
  EXPECT_EQ(a.code, -5);
  EXPECT_EQ(a.errors, "<api method=\"KorGetTaskDetails(x,x,x)\" returnCode=\"111\"/>");
  TaskCollection collected;
  EXPECT_EQ(gpQuenvex->getTasks(drive, collected).words[0], -5);
  ASSERT_EQ(collected.tasks.size(), 1u);
  EXPECT_EQ(collected.tasks[0].taskID, 7u);
  EXPECT_EQ(collected.tasks[0].taskType, 5);
  EXPECT_EQ(collected.tasks[0].taskState, 0) << "no details";
}

TEST_F(DriveTasksTest, AHardDriveWithoutItsDeviceRecordIsABadTarget) {
  KorAdapterC* node = buildTree();
  // A placeholder for a disk the controller no longer shows, carrying the command by hand.
  Addr lost(0, U, U, 1, 9, U);
  HardDriveC* placeholder = addDeadHardDrive(node, lost);
  ASSERT_NE(placeholder, nullptr);
  auto* command = new KorGetTasks(placeholder);
  TaskCollection collected;
  ApiParameterWriter errors(512);
  const size_t seen = tasks.requests().size();
  EXPECT_EQ(command->getTasks(collected, errors), -2);
  EXPECT_EQ(errorsText(errors), "") << "no element";
  EXPECT_TRUE(collected.tasks.empty());
  EXPECT_EQ(tasks.requests().size(), seen) << "nothing asked";
}

// ---- the state of a drive the build makes ----------------------------------------------------

// A drive whose record says a task runs takes its state from that task, through its own command.
TEST_F(DriveTasksTest, ARunningTaskGivesTheDriveItsStateInTheBuild) {
  host.addContainer(sim::kSimRaid5, {disks[0], disks[1], disks[2]}, 1000, 0, 0);
  const auto busy = [](KOR_CONTAINER_INFO_EXTND& record) { korPutU32(record.bytes, kCiTaskInProgress, 1); };
  struct Case {
    const char* what;
    std::vector<sim::SimJob> jobs;
    int32_t state, subState;
  };
  const Case cases[] = {
      {"rebuilding", {job(7, kJobRaid5Rebuild, 0, 300)}, 3, 7},
      {"clearing", {job(7, kJobZero, 0, 300)}, 1, 6},
      {"formatting", {job(7, kJobFormat, 0, 300)}, 2, 0x7FFFFFFF},
      {"nothing listed", {}, 2, 0x7FFFFFFF},
      // Two tasks fail the list, and the drive shows neither.
      {"rebuilding and clearing", {job(7, kJobRaid5Rebuild, 0), job(8, kJobZero, 0)}, 2, 0x7FFFFFFF},
  };
  for (const Case& c : cases) {
    for (const sim::SimJob& j : tasks.jobs(0)) tasks.remove(0, j.id);
    for (const sim::SimJob& j : c.jobs) tasks.add(0, j);
    KorAdapterC* node = buildTree(0, busy);
    KorLogicalDriveC* drive = logicalDrive(node, 0);
    ASSERT_NE(drive, nullptr) << c.what;
    EXPECT_EQ(drive->state, c.state) << c.what;
    EXPECT_EQ(drive->subState, c.subState) << c.what;
  }
}

}  // namespace
