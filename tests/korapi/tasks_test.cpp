/*
 * Exercises the task calls on a simulated controller: listing jobs, reading their details,
 * progress callbacks, suspend, resume and abort, and waiting for an end. Jobs are planted in
 * SimTasks under an adapter number, the Kor calls fetch them as request blocks, and the results
 * are compared with the translated types, states and thousandths. Reports reach the callbacks
 * either directly through CTaskCallbackManager_DoCallback or by way of the event thread. The wait
 * tests run the call in a second thread and change a setting that outlives the connection, so they
 * put it back at their end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "apps/korapi/fa_aif.h"
#include "apps/korapi/fa_tasks.h"
#include "diskset_scsi_fixture.h"
#include "sim/SimContainers.h"
#include "sim/SimTasks.h"

namespace {

constexpr uint64_t kSerialA = 0x00000001AAAA0001ull;
constexpr uint64_t kSerialB = 0x00000002BBBB0002ull;
// Descriptors, containers and the adapter table carry just the low 32 bits of a serial: adapter 1
// appears as 0xBBBB0002.
constexpr uint32_t kSerialALow = static_cast<uint32_t>(kSerialA);
constexpr uint32_t kSerialBLow = static_cast<uint32_t>(kSerialB);

// Every progress report a registration received.
struct Recorder {
  struct Call {
    uint32_t code;
    KOR_TASK_INFO info;
  };
  // Guards calls, since a report may be recorded by the event thread while the test's own thread
  // reads.
  std::mutex mutex;
  std::vector<Call> calls;
  std::vector<uint32_t> progress() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<uint32_t> out;
    for (const Call& c : calls) out.push_back(c.info.progress);
    return out;
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls.size();
  }
  // Returns a copy, so the caller can go on using it after the lock is gone, even if a later
  // report makes the vector grow. An index past the end throws.
  Call at(size_t k) {
    std::lock_guard<std::mutex> lock(mutex);
    return calls.at(k);
  }
};

// Copies the info, so the record does not depend on how long the caller keeps it. The user pointer
// must be a Recorder that outlives the registration.
void recordProgress(uint32_t code, KOR_TASK_INFO* info, void* user) {
  Recorder* recorder = static_cast<Recorder*>(user);
  std::lock_guard<std::mutex> lock(recorder->mutex);
  recorder->calls.push_back({code, *info});
}

// Builds a report as the controller would send it. Note the order of the last two arguments: done
// comes before total here, while a SimJob lists total before done.
AifJobProgressReport report(uint32_t id, uint32_t code, uint32_t object, uint32_t status, uint32_t done,
                            uint32_t total) {
  AifJobProgressReport r = {};
  r.desc.jobId = id;
  r.desc.jobCode = code;
  r.desc.objectId = object;
  r.status = status;
  r.done = done;
  r.total = total;
  r.word28 = 0x28;
  r.word32 = 0x32;
  return r;
}

// Adapter 0 (serial A, four buses) with a simulated job list; adapter 1 (serial B) is its
// cluster partner when a test pairs them.
class TaskTest : public DiskSetScsiTest {
 protected:
  void SetUp() override {
    DiskSetScsiTest::SetUp();
    // The polling test measures its pauses through sleptMs(). Several tests with a second thread
    // switch this off again.
    host.setVirtualSleep(true);
    a = open({0, kSerialA, 4});
    ASSERT_NE(a, 0u);
    ctxA = contextOf(a);
  }
  void TearDown() override {
    // One cluster test installs a drive info source, which belongs to no context; taking it back
    // keeps it from reaching the next test.
    CT_SetDriveInfoSource(nullptr);
    DiskSetScsiTest::TearDown();
  }

  // Adapter 1 as A's partner: A's buses 0 and 2 are B's 1 and 0.
  void pairWithB() {
    b = open({1, kSerialB, 3});
    ASSERT_NE(b, 0u);
    ctxB = contextOf(b);
    // A has four buses and B three, of which two each are shared. A's buses 1 and 3 and B's bus 2
    // have no counterpart, which the tests for unshared disks rely on.
    sets.pair(0, kSerialA, 1, kSerialB, 4, 3, {{0, 1}, {2, 0}});
    // Calls made on A name B by its low serial, so A needs B's handle next to that serial in its
    // table.
    ctxA->adapterTable[1] = {b, kSerialBLow, 0};
    ctxA->adapterCount = 2;
    ctxA->partnerHandle = b;
  }

  sim::SimTasks tasks{host};
  KOR_HANDLE a = 0;
  KOR_HANDLE b = 0;
  KORAPI_CONTEXT* ctxA = nullptr;
  KORAPI_CONTEXT* ctxB = nullptr;
};

using TaskListTest = TaskTest;
using TaskProgressTest = TaskTest;
using TaskOperationTest = TaskTest;
using TaskClusterTest = TaskTest;
using TaskWaitTest = TaskTest;

// ---- Lists and translation --------------------------------------------------------------------

TEST_F(TaskListTest, EveryJobCodeBecomesItsTaskType) {
  struct Case {
    uint32_t code;
    uint32_t type;
    int object;  // 0 none, 1 device, 2 container
  };
  // Type 20 is both the type of code 111 and the fallback for codes without a type of their own,
  // such as 777. The object tells them apart: 111 keeps its container, the fallback names neither
  // a container nor a device.
  const Case cases[] = {
      {2, 0, 1},     {3, 1, 1},     {4, 2, 1},     {5, 12, 1},    {101, 3, 2},   {102, 4, 2},   {103, 5, 2},
      {105, 7, 2},   {106, 8, 2},   {107, 9, 2},   {108, 14, 2},  {110, 17, 2},  {111, 20, 2},  {300, 15, 2},
      {301, 16, 2},  {302, 18, 2},  {303, 21, 2},  {400, 19, 0},  {104, 20, 0},  {109, 20, 0},  {777, 20, 0},
  };
  // The bus sits above bit 7 and the target in the low bits: 2 x 128 + 5 = 261.
  const uint32_t device = (2u << 7) | 5u;  // bus 2, target 5, LUN 0
  uint32_t id = 1;
  // Ids run from 1 in table order, so the entry at index k must be task k + 1. Codes without an
  // object get the 4 as well, which must not turn up as their container.
  for (const Case& c : cases) tasks.add(0, {id++, c.code, c.object == 1 ? device : 4u});

  KOR_TASK_DESCRIPTOR list[kKorMaxTaskDescriptors];
  uint32_t count = 0;
  ASSERT_EQ(KorGetTaskList(a, nullptr, nullptr, list, &count, sizeof list), KOR_STATUS_SUCCESS);
  ASSERT_EQ(count, sizeof cases / sizeof cases[0]);
  for (uint32_t k = 0; k < count; ++k) {
    const Case& c = cases[k];
    const KOR_TASK_DESCRIPTOR& d = list[k];
    EXPECT_EQ(d.taskId, k + 1);
    EXPECT_EQ(d.taskType, c.type) << "code " << c.code;
    EXPECT_EQ(d.adapterSerial, kSerialALow);
    // A kind of 0 marks a device that is filled in, 1 marks none.
    if (c.object == 1) {
      EXPECT_EQ(d.device.kind, 0u) << "code " << c.code;
      EXPECT_EQ(d.device.bus, 2);
      EXPECT_EQ(d.device.target, 5);
      EXPECT_EQ(d.device.adapterId, kSerialALow);
    } else {
      EXPECT_EQ(d.device.kind, 1u) << "code " << c.code;
    }
    if (c.object == 2) {
      EXPECT_EQ(d.container.containerNumber, 4u) << "code " << c.code;
      EXPECT_EQ(d.container.adapterIdentifier, kSerialALow);
    } else {
      EXPECT_EQ(d.container.containerNumber, kKorNoContainer) << "code " << c.code;
    }
  }
  EXPECT_EQ(tasks.requestCount(AIF_SUB_JOBS_ALL), 1u);
}

TEST_F(TaskListTest, JobStatusesBecomeStatesAndProgress) {
  struct Case {
    uint32_t status;
    uint32_t done;
    uint32_t total;
    uint32_t state;
    uint32_t progress;
  };
  // Progress is done x 1000 / total, rounded down: 2 of 3 gives 666. The product has to be formed
  // in more than 32 bits, as 0x7FFFFFFF x 1000 shows, which must come out as 499. Statuses 1 and 2
  // both become state 2 and skip the division, so 3 of 9 still reads 1000.
  const Case cases[] = {
      {1, 0, 0, 2, 1000},  // ended: complete whatever the counts
      {2, 3, 9, 2, 1000},
      {3, 1, 4, 4, 250},
      {4, 1, 3, 3, 333},  // truncated
      {101, 2, 3, 1, 666},
      {102, 0, 0, 0, 0},  // a total of 0: nothing done yet
      {102, 5, 0, 0, 0},
      {102, 7, 5, 0, 1000},  // more done than the total: held at 1000
      {102, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 1000},  // no 32-bit overflow
      {102, 0x7FFFFFFFu, 0xFFFFFFFFu, 0, 499},
      {55, 1, 2, 5, 500},  // unknown status
  };
  for (const Case& c : cases) {
    // Takes away the job of the previous round, so that id 9 stands for a single job; in the first
    // round there is none.
    tasks.remove(0, 9);
    sim::SimJob job{9, 101, 3, c.status, c.total, c.done, 0x28, 0x32};
    tasks.add(0, job);
    KOR_TASK_INFO info;
    // Filler that makes a field left unwritten fail its comparison.
    std::memset(&info, 0xEE, sizeof info);
    ASSERT_EQ(KorGetTaskDetails(a, 9, &info), KOR_STATUS_SUCCESS);
    EXPECT_EQ(info.state, c.state) << "status " << c.status;
    EXPECT_EQ(info.progress, c.progress) << "status " << c.status << " " << c.done << "/" << c.total;
    EXPECT_EQ(info.word28, 0x28u);
    EXPECT_EQ(info.word32, 0x32u);
    EXPECT_EQ(info.adapterSerial, kSerialALow);
    EXPECT_EQ(info.descriptor.taskType, 3u);
    EXPECT_EQ(info.descriptor.container.containerNumber, 3u);
  }
  EXPECT_EQ(tasks.requests().back(), std::make_pair(uint32_t{AIF_SUB_JOB_DETAILS}, uint32_t{9}));
}

// An id that the controller does not list and a listed job without details have different
// statuses, so a caller can tell a finished task from a silent one.
TEST_F(TaskListTest, DetailsOfAnUnknownOrWithheldTask) {
  tasks.add(0, {4, 101, 1});
  tasks.withholdDetails(4);
  KOR_TASK_INFO info = {};
  EXPECT_EQ(KorGetTaskDetails(a, 99, &info), KOR_STS_TASK_NOT_FOUND);
  EXPECT_EQ(KorGetTaskDetails(a, 4, &info), KOR_STS_TASK_NO_DETAILS);
  EXPECT_EQ(KorGetTaskDetails(a, 4, nullptr), KOR_STS_MISSING_ARGUMENT);
  EXPECT_EQ(KorGetTaskDetails(0x7777, 4, &info), KOR_STS_INVALID_HANDLE);
  host.failFib(KOR_FIB_AIF_REQUEST, EIO);
  EXPECT_EQ(KorGetTaskDetails(a, 4, &info), KOR_STS_UX_IOCTL_FAILED);
}

TEST_F(TaskListTest, ArraySizeDecidesWhatIsCopied) {
  for (uint32_t id = 1; id <= 3; ++id) tasks.add(0, {id, 101, id});
  KOR_TASK_DESCRIPTOR list[3];
  std::memset(list, 0xAB, sizeof list);
  uint32_t count = 0;
  // A descriptor takes 36 bytes, so 72 hold two of the three. The count still gives the full
  // number, from which a caller can work out the size to pass next time: 3 x 36 = 108.
  EXPECT_EQ(KorGetTaskList(a, nullptr, nullptr, list, &count, 72), KOR_STS_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(list[0].taskId, 1u);
  EXPECT_EQ(list[1].taskId, 2u);
  EXPECT_EQ(list[2].taskId, 0xABABABABu) << "nothing beyond the two that fit";

  count = 0;
  EXPECT_EQ(KorGetTaskList(a, nullptr, nullptr, nullptr, &count, 0), KOR_STATUS_SUCCESS);
  EXPECT_EQ(count, 3u) << "without an array only counted";
  EXPECT_EQ(KorGetTaskList(a, nullptr, nullptr, list, &count, 108), KOR_STATUS_SUCCESS);

  tasks.remove(0, 1);
  tasks.remove(0, 2);
  tasks.remove(0, 3);
  // A size of 0 is no error here, since an empty list has nothing to copy.
  EXPECT_EQ(KorGetTaskList(a, nullptr, nullptr, list, &count, 0), KOR_STATUS_SUCCESS);
  EXPECT_EQ(count, 0u);
}

TEST_F(TaskListTest, ArgumentsAndFrame) {
  KOR_STORAGE_DEVICE device = DiskSetScsiTest::device(0, 1, 0);
  tag_KOR_CONTAINER container = {1, 0, kSerialALow};
  uint32_t count = 0;
  // A list can be narrowed to a device or to a container, not to both at once.
  EXPECT_EQ(KorGetTaskList(a, &device, &container, nullptr, &count, 0), KOR_STS_MISSING_ARGUMENT);
  EXPECT_EQ(KorGetTaskList(a, nullptr, nullptr, nullptr, nullptr, 0), KOR_STS_MISSING_ARGUMENT);
  EXPECT_EQ(KorGetTaskList(0x7777, nullptr, nullptr, nullptr, &count, 0), KOR_STS_INVALID_HANDLE);
  // Each state is put back before the next one is tried, so that every refusal has a single cause.
  // These checks come before any request is sent, which the empty request log confirms.
  ctxA->paused = 1;
  EXPECT_EQ(KorGetTaskList(a, nullptr, nullptr, nullptr, &count, 0), KOR_STS_ADAPTER_PAUSED);
  ctxA->paused = 0;
  ctxA->access = KOR_ACC_UNKNOWN;
  EXPECT_EQ(KorGetTaskList(a, nullptr, nullptr, nullptr, &count, 0), KOR_STS_ACCESS_NOT_READABLE);
  ctxA->access = KOR_ACC_READ_WRITE;
  EXPECT_TRUE(tasks.requests().empty()) << "nothing was asked";
  host.failFib(KOR_FIB_AIF_REQUEST, EIO);
  EXPECT_EQ(KorGetTaskList(a, nullptr, nullptr, nullptr, &count, 0), KOR_STS_UX_IOCTL_FAILED);
}

TEST_F(TaskListTest, ListsOfOneContainerOrOneDevice) {
  const uint32_t disk = (1u << 7) | 4u;  // bus 1, target 4
  // Two jobs on container 3, one on container 5 and two on the disk are mixed, so each narrowed
  // list has something to leave out and must keep the order of the rest.
  tasks.add(0, {1, 101, 3}).add(0, {2, 102, 5}).add(0, {3, 2, disk}).add(0, {4, 3, disk}).add(0, {5, 106, 3});
  KOR_TASK_DESCRIPTOR list[kKorMaxTaskDescriptors];
  uint32_t count = 0;
  tag_KOR_CONTAINER container = {3, 0, kSerialALow};
  ASSERT_EQ(KorGetTaskList(a, nullptr, &container, list, &count, sizeof list), KOR_STATUS_SUCCESS);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(list[0].taskId, 1u);
  EXPECT_EQ(list[1].taskId, 5u);
  EXPECT_EQ(list[1].taskType, 8u);
  EXPECT_EQ(tasks.requests().back(), std::make_pair(uint32_t{AIF_SUB_JOBS_CONTAINER}, uint32_t{3}));

  KOR_STORAGE_DEVICE device = DiskSetScsiTest::device(1, 4, 0);
  // The serial decides who is asked: with A's own, the request goes to A with the bus number
  // unchanged.
  device.adapterId = kSerialALow;
  ASSERT_EQ(KorGetTaskList(a, &device, nullptr, list, &count, sizeof list), KOR_STATUS_SUCCESS);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(list[0].taskType, 0u);
  EXPECT_EQ(list[1].taskType, 1u);
  EXPECT_EQ(list[1].device.bus, 1);
  EXPECT_EQ(list[1].device.target, 4);
  EXPECT_EQ(tasks.requests().back(), std::make_pair(uint32_t{AIF_SUB_JOBS_SCSI}, disk));
}

TEST_F(TaskListTest, RecordCountsFromTheReplySizeAreBounded) {
  struct Case {
    uint16_t size;
    uint32_t record;
    uint32_t count;
  };
  // The count is (size - 40) / record, with the size held at the 512 bytes of a block: 76 gives
  // (76 - 40) / 36 = 1, and 1480 is treated as 512, giving 472 / 36 = 13. A size below the 40
  // bytes before the records must give 0 and not wrap around.
  const Case cases[] = {{0, 36, 0},   {39, 36, 0},  {40, 36, 0},  {75, 36, 0},   {76, 36, 1},
                        {472, 36, 12}, {512, 36, 13}, {1480, 36, 13}, {0xFFFF, 16, 29}, {56, 16, 1}};
  for (const Case& c : cases) {
    _FIB fib = {};
    fib.Header.Size = c.size;
    EXPECT_EQ(AIF_JobRecordCount(&fib, c.record), c.count) << c.size << "/" << c.record;
  }
  // A reply claiming 40 records fills no more than the caller's 29 descriptors.
  _FIB fib = {};
  fib.Header.Size = static_cast<uint16_t>(40 + 40 * 16);
  // The extra entry is a guard: its filler must survive a reply that claims too many records.
  KOR_TASK_DESCRIPTOR list[kKorMaxTaskDescriptors + 1];
  std::memset(list, 0xCD, sizeof list);
  EXPECT_EQ(AIF_TranslateJDResponseFIB(ctxA, &fib, list), kKorMaxTaskDescriptors);
  EXPECT_EQ(list[kKorMaxTaskDescriptors].taskId, 0xCDCDCDCDu);
  fib.Header.Size = static_cast<uint16_t>(40 + 40 * 36);
  EXPECT_EQ(AIF_TranslatePRResponseFIB(ctxA, &fib, list), kKorMaxProgressRecords);
}

// A reply's Size counts from the start of the block: a full list fills it to 504 (29 job
// records) or 508 (13 progress records), beyond the 480 bytes of a request's payload.
TEST_F(TaskListTest, ListsThatFillTheWholeBlock) {
  // Tasks 1 to 13 have code 101 and the others 102, all on container 3. 40 + 29 x 16 = 504 bytes,
  // so the last record ends just inside the block.
  for (uint32_t id = 1; id <= kKorMaxTaskDescriptors; ++id) tasks.add(0, {id, id <= 13 ? 101u : 102u, 3});
  KOR_TASK_DESCRIPTOR list[kKorMaxTaskDescriptors];
  uint32_t count = 0;
  ASSERT_EQ(KorGetTaskList(a, nullptr, nullptr, list, &count, sizeof list), KOR_STATUS_SUCCESS);
  EXPECT_EQ(count, kKorMaxTaskDescriptors);
  EXPECT_EQ(list[28].taskId, 29u);
  EXPECT_EQ(list[28].taskType, 4u);

  // Thirteen jobs on container 3 come in progress records: Size 40 + 13 x 36.
  tasks.remove(0, 14);
  for (uint32_t id = 15; id <= kKorMaxTaskDescriptors; ++id) tasks.remove(0, id);
  // Comes back on container 4, so the list of container 3 has a job to leave out while its
  // thirteen records fill 508 bytes.
  tasks.add(0, {14, 110, 4});
  tag_KOR_CONTAINER container = {3, 0, kSerialALow};
  ASSERT_EQ(KorGetTaskList(a, nullptr, &container, list, &count, sizeof list), KOR_STATUS_SUCCESS);
  EXPECT_EQ(count, kKorMaxProgressRecords);
  EXPECT_EQ(list[12].taskId, 13u);
  EXPECT_EQ(list[12].container.containerNumber, 3u);
}

// ---- Progress callbacks -----------------------------------------------------------------------

TEST_F(TaskProgressTest, StepDecidesWhenAReportIsPassedOn) {
  tasks.add(0, {7, 101, 3, 102, 1000, 0});
  Recorder stepped, every;
  ASSERT_EQ(KorGetTaskProgress(a, 7, 100, recordProgress, &stepped), KOR_STATUS_SUCCESS);
  // The step of 100 has no effect here: a registration for task 0 hears of each report regardless.
  ASSERT_EQ(KorGetTaskProgress(a, 0, 100, recordProgress, &every), KOR_STATUS_SUCCESS);
  // Registering gives an immediate report of where the task stands.
  EXPECT_EQ(stepped.progress(), (std::vector<uint32_t>{0}));
  EXPECT_EQ(every.size(), 1u);
  // With a total of 1000, done equals progress. The step counts from the last report passed on,
  // not from multiples of 100: after 0 come 100 and 200, then 350 as the first at or above 300.
  // 351 is just 1 further and is held back.
  const uint32_t reports[] = {50, 99, 100, 150, 199, 200, 350, 351};
  for (uint32_t done : reports) {
    const AifJobProgressReport r = report(7, 101, 3, 102, done, 1000);
    CTaskCallbackManager_DoCallback(ctxA, nullptr, &r, nullptr);
  }
  EXPECT_EQ(stepped.progress(), (std::vector<uint32_t>{0, 100, 200, 350}));
  EXPECT_EQ(every.size(), 1u + 8u) << "a task-0 registration is called on every report";
  for (size_t k = 0; k < stepped.size(); ++k) EXPECT_EQ(stepped.at(k).code, kKorProgressReport);

  // The end: code 99 for the task's registration, which is then gone; 1 for the task-0 one.
  const AifJobProgressReport done = report(7, 101, 3, 1, 351, 1000);
  // The end goes out even though 351 of 1000 is not a full step past 350, and its progress reads
  // 1000 because the status says complete.
  EXPECT_EQ(CTaskCallbackManager_DoCallback(ctxA, nullptr, &done, nullptr), 1);
  EXPECT_EQ(stepped.at(stepped.size() - 1).code, kKorProgressEnded);
  EXPECT_EQ(stepped.at(stepped.size() - 1).info.progress, 1000u);
  EXPECT_EQ(stepped.at(stepped.size() - 1).info.state, 2u);
  ASSERT_EQ(every.size(), 10u) << "the every-task registration after it hears of the end too";
  EXPECT_EQ(every.at(9).code, kKorProgressReport);
  EXPECT_EQ(every.at(9).info.state, 2u);
  EXPECT_EQ(CTaskCallbackManager_Count(ctxA), 1u);
  const size_t before = stepped.size();
  // A repeated end finds no registration for task 7 any more, so its callback cannot hear of the
  // same end twice.
  CTaskCallbackManager_DoCallback(ctxA, nullptr, &done, nullptr);
  EXPECT_EQ(stepped.size(), before);
}

TEST_F(TaskProgressTest, RegistrationsAreRemovedByTaskOrAll) {
  Recorder r;
  // Gives tasks 1, 2 and 3 four registrations each. Adding them directly sends no first report,
  // unlike KorGetTaskProgress, so the recorder starts empty.
  for (uint32_t k = 0; k < 12; ++k) CTaskCallbackManager_AddCallback(ctxA, k % 3 + 1, recordProgress, 0, &r);
  EXPECT_EQ(CTaskCallbackManager_Count(ctxA), 12u) << "the array grows past its first 5 and 10 entries";
  // A null callback means unregister: task 2 loses its four entries, and task 0 further down
  // clears the whole list.
  EXPECT_EQ(KorGetTaskProgress(a, 2, 0, nullptr, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_EQ(CTaskCallbackManager_Count(ctxA), 8u);
  const AifJobProgressReport r2 = report(2, 101, 3, 102, 1, 2);
  EXPECT_EQ(CTaskCallbackManager_DoCallback(ctxA, nullptr, &r2, nullptr), 0);
  const AifJobProgressReport r1 = report(1, 101, 3, 102, 1, 2);
  // The result says whether a registration was called, not how many: four were, and it is still 1.
  EXPECT_EQ(CTaskCallbackManager_DoCallback(ctxA, nullptr, &r1, nullptr), 1);
  EXPECT_EQ(r.size(), 4u);
  EXPECT_EQ(KorGetTaskProgress(a, 0, 0, nullptr, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_EQ(CTaskCallbackManager_Count(ctxA), 0u);
  EXPECT_EQ(ctxA->taskCallbacks.entries, nullptr) << "an empty list holds no array";
  // With no registrations left, a null report is accepted and nobody is called.
  EXPECT_EQ(CTaskCallbackManager_DoCallback(ctxA, nullptr, nullptr, nullptr), 0);
}

TEST_F(TaskProgressTest, RegistrationReportsEveryListedTaskThatHasDetails) {
  tasks.add(0, {1, 101, 3, 102, 10, 0}).add(0, {2, 102, 4, 102, 100, 30}).add(0, {3, 106, 5});
  tasks.withholdDetails(3);
  Recorder every;
  ASSERT_EQ(KorGetTaskProgress(a, 0, 0, recordProgress, &every), KOR_STATUS_SUCCESS);
  ASSERT_EQ(every.size(), 2u);
  EXPECT_EQ(every.at(0).info.descriptor.taskId, 1u);
  EXPECT_EQ(every.at(1).info.descriptor.taskId, 2u);
  EXPECT_EQ(every.at(1).info.progress, 300u);
  // Details were asked for all three tasks; the one that has none is passed over and does not end
  // the round.
  EXPECT_EQ(tasks.requestCount(AIF_SUB_JOB_DETAILS), 3u);

  // A failing list returns its status; the registration stays.
  host.failFib(KOR_FIB_AIF_REQUEST, EIO);
  Recorder other;
  EXPECT_EQ(KorGetTaskProgress(a, 9, 0, recordProgress, &other), KOR_STS_UX_IOCTL_FAILED);
  // The registration is counted despite the failed call, so a caller that gets an error here still
  // has a callback in place and must remove it before its user data goes away.
  EXPECT_EQ(CTaskCallbackManager_Count(ctxA), 2u);
}

// A callback that unregisters itself (an API call from inside the callback) completes.
void unregisterSelf(uint32_t code, KOR_TASK_INFO* info, void* user) {
  auto* handle = static_cast<KOR_HANDLE*>(user);
  // Acts on progress reports alone, because an end report removes a task's registration by itself.
  if (code == kKorProgressReport) KorGetTaskProgress(*handle, info->descriptor.taskId, 0, nullptr, nullptr);
}

TEST_F(TaskProgressTest, CallbackMayUnregisterItself) {
  tasks.add(0, {5, 101, 3, 102, 1, 4});
  // The first report is delivered inside this call, so the callback enters KorGetTaskProgress
  // again on the same thread. That has to work without blocking, and the entry has to be gone by
  // the time the outer call returns.
  ASSERT_EQ(KorGetTaskProgress(a, 5, 0, unregisterSelf, &a), KOR_STATUS_SUCCESS);
  EXPECT_EQ(CTaskCallbackManager_Count(ctxA), 0u);
}

TEST_F(TaskProgressTest, ReportsArriveThroughTheEventThread) {
  host.setVirtualSleep(false);
  tasks.add(0, {7, 101, 3, 102, 1000, 0});
  Recorder r;
  ASSERT_EQ(KorGetTaskProgress(a, 7, 250, recordProgress, &r), KOR_STATUS_SUCCESS);
  ASSERT_EQ(AIF_StartThreadProcessing(ctxA), 1);
  // Polls for about two seconds at least and then returns the count it has, so a lost report fails
  // the comparison and does not hang the test.
  auto waitFor = [&](size_t n) {
    for (int k = 0; k < 2000 && r.size() < n; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return r.size();
  };
  tasks.progress(0, 7, 300, 1000);
  tasks.report(0, {7});
  EXPECT_EQ(waitFor(2), 2u);
  // 400 is 100 past the last report at 300, while the step asks for 250. The end that follows is
  // passed on regardless of the step.
  tasks.progress(0, 7, 400, 1000);
  tasks.report(0, {7});  // below the step: passed over
  tasks.setStatus(0, 7, 1);
  tasks.report(0, {7});
  EXPECT_EQ(waitFor(3), 3u);
  // The callback writes to the local recorder, so the thread is stopped before the test looks at
  // the result and leaves.
  AIF_StopThreadProcessing(ctxA);
  EXPECT_EQ(r.progress(), (std::vector<uint32_t>{0, 300, 1000}));
  EXPECT_EQ(r.at(2).code, kKorProgressEnded);
  EXPECT_EQ(CTaskCallbackManager_Count(ctxA), 0u);
}

// ---- Operations -------------------------------------------------------------------------------

TEST_F(TaskOperationTest, OperationsRefusedByTaskType) {
  const uint32_t disk = (0u << 7) | 2u;
  tasks.add(0, {1, 2, disk}).add(0, {2, 300, 3}).add(0, {3, 106, 3}).add(0, {4, 110, 3}).add(0, {5, 301, 3});
  struct Case {
    uint32_t task;
    uint32_t operation;
    KOR_STATUS status;
  };
  // Operation 0 suspends, 1 resumes and 2 aborts; 3 is none of these. Tasks 2 and 5 are host jobs,
  // codes 300 and 301, which cannot be paused. Tasks 3 and 4, codes 106 and 110, cannot be
  // aborted. The job's type therefore has to be read before an operation is sent.
  const Case cases[] = {
      {1, 3, KOR_STS_TASK_BAD_OPERATION},          {1, 0, KOR_STS_TASK_DEVICE_NOT_PAUSABLE},
      {1, 1, KOR_STS_TASK_DEVICE_NOT_PAUSABLE},    {2, 0, KOR_STS_TASK_HOST_JOB_NOT_PAUSABLE},
      {5, 1, KOR_STS_TASK_HOST_JOB_NOT_PAUSABLE},  {3, 2, KOR_STS_TASK_NOT_ABORTABLE},
      {4, 2, KOR_STS_TASK_NOT_ABORTABLE},          {99, 0, KOR_STS_TASK_NOT_FOUND},
  };
  for (const Case& c : cases) EXPECT_EQ(KorTask(a, c.task, c.operation), c.status) << c.task << "/" << c.operation;
  for (uint32_t sub : {AIF_SUB_JOB_ABORT, AIF_SUB_JOB_SUSPEND, AIF_SUB_JOB_RESUME})
    EXPECT_EQ(tasks.requestCount(sub), 0u) << "no operation was sent";
}

TEST_F(TaskOperationTest, SuspendPollsUntilTheStateChanges) {
  tasks.add(0, {3, 101, 3});
  const uint64_t slept = host.sleptMs();
  EXPECT_EQ(KorTask(a, 3, 0), KOR_STATUS_SUCCESS);
  EXPECT_EQ(tasks.requestCount(AIF_SUB_JOB_SUSPEND), 1u);
  // Status 101 is a suspended job and 102 a running one; the second call brings it back.
  EXPECT_EQ(tasks.job(0, 3).status, 101u);
  EXPECT_EQ(host.sleptMs() - slept, 1000u) << "one look after the request found it suspended";
  EXPECT_EQ(KorTask(a, 3, 1), KOR_STATUS_SUCCESS);
  EXPECT_EQ(tasks.job(0, 3).status, 102u);

  // A controller that does not act on the request: ten looks, 1000 ms apart.
  tasks.operationAnswer(AIF_SUB_JOB_SUSPEND, 6);
  const uint64_t before = host.sleptMs();
  EXPECT_EQ(KorTask(a, 3, 0), KOR_STS_TASK_112);
  EXPECT_EQ(host.sleptMs() - before, 10000u);
}

TEST_F(TaskOperationTest, ReplyWordsBecomeStatuses) {
  tasks.add(0, {3, 101, 3});
  // Words 4 and 5 give the same statuses that KorGetTaskDetails returns for an unknown task and
  // for one without details.
  const std::pair<uint32_t, KOR_STATUS> words[] = {{1, KOR_STATUS_SUCCESS},    {4, KOR_STS_TASK_NOT_FOUND},
                                                   {5, KOR_STS_TASK_NO_DETAILS}, {6, KOR_STS_TASK_112},
                                                   {7, KOR_STS_TASK_113},      {9, KOR_STS_INVALID_PARAMETER}};
  for (const auto& w : words) {
    tasks.operationAnswer(AIF_SUB_JOB_ABORT, w.first);
    EXPECT_EQ(KorTask(a, 3, 2), w.second) << w.first;
  }
}

TEST_F(TaskOperationTest, HostJobsEndThroughTheHostJobRequest) {
  // Code 302 is a host job. Its abort goes out as a request of its own kind and the job leaves the
  // list, while an aborted controller job, as in the cluster test, stays listed with status 4.
  tasks.add(0, {8, 302, 3});
  EXPECT_EQ(KorTask(a, 8, 2), KOR_STATUS_SUCCESS);
  EXPECT_EQ(tasks.requestCount(AIF_SUB_FINISH_HOST_JOB), 1u);
  EXPECT_EQ(tasks.requestCount(AIF_SUB_JOB_ABORT), 0u);
  EXPECT_EQ(tasks.count(0), 0u);
}

TEST_F(TaskOperationTest, FrameOfTheOperations) {
  tasks.add(0, {3, 101, 3});
  ctxA->access = KOR_ACC_READ_ONLY;
  EXPECT_EQ(KorTask(a, 3, 2), KOR_STS_NOT_OPENED_READ_WRITE);
  EXPECT_EQ(KorTaskEx(a, kSerialALow, 3, 2), KOR_STS_NOT_OPENED_READ_WRITE);
  // Access as cluster manager is enough for an operation; read-only access is not.
  ctxA->access = KOR_TUV_CLUSTER_MANAGER;
  EXPECT_EQ(KorTask(a, 3, 2), KOR_STATUS_SUCCESS);
  ctxA->access = KOR_ACC_READ_WRITE;
  ctxA->paused = 1;
  EXPECT_EQ(KorTask(a, 3, 2), KOR_STS_ADAPTER_PAUSED);
  ctxA->paused = 0;
  EXPECT_EQ(KorTaskEx(a, kSerialALow, 3, 2), KOR_STATUS_SUCCESS);
  EXPECT_EQ(KorTaskEx(a, 0x12345, 3, 2), KOR_STATUS_SUCCESS) << "an unknown serial: this adapter";
  // Three calls were let through: one as cluster manager and two by serial. The refused ones sent
  // nothing.
  EXPECT_EQ(tasks.requestCount(AIF_SUB_JOB_ABORT), 3u);
}

// ---- Cluster partner --------------------------------------------------------------------------

TEST_F(TaskClusterTest, PartnerDeviceListIsAskedOfThePartner) {
  pairWithB();
  const uint32_t onB = (1u << 7) | 3u;  // B's bus 1 is A's bus 0
  tasks.add(1, {9, 2, onB});
  // Has the same bus and target in A's numbering as the job on B, so just the serial in the
  // request can decide which of the two is listed.
  tasks.add(0, {1, 2, 3u});  // A's own device 0:3:0
  KOR_STORAGE_DEVICE device = DiskSetScsiTest::device(0, 3, 0);
  device.adapterId = kSerialBLow;
  KOR_TASK_DESCRIPTOR list[4];
  uint32_t count = 0;
  ASSERT_EQ(KorGetTaskList(a, &device, nullptr, list, &count, sizeof list), KOR_STATUS_SUCCESS);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(list[0].taskId, 9u);
  EXPECT_EQ(list[0].adapterSerial, kSerialBLow);
  // The bus was translated on the way: A's bus 0 became B's bus 1, giving 1 x 128 + 3 = 131 in the
  // request.
  EXPECT_EQ(tasks.requests().back(), std::make_pair(uint32_t{AIF_SUB_JOBS_SCSI}, onB));

  // A device on a bus the partner does not share.
  device.bus = 1;
  EXPECT_EQ(KorGetTaskList(a, &device, nullptr, list, &count, sizeof list), KOR_STS_DISK_NOT_SHARED);
  // The same device as A's own is asked of A.
  device.bus = 0;
  device.adapterId = kSerialALow;
  ASSERT_EQ(KorGetTaskList(a, &device, nullptr, list, &count, sizeof list), KOR_STATUS_SUCCESS);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(list[0].taskId, 1u);

  // A container of the partner: its list is B's.
  tasks.add(1, {12, 101, 6});
  // Container numbers are not translated between partners, unlike buses: 6 on A's side is asked
  // for as 6 on B.
  const tag_KOR_CONTAINER onPartner = {6, 0, kSerialBLow};
  ASSERT_EQ(KorGetTaskList(a, nullptr, &onPartner, list, &count, sizeof list), KOR_STATUS_SUCCESS);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(list[0].taskId, 12u);
  EXPECT_EQ(list[0].container.adapterIdentifier, kSerialBLow);
  EXPECT_EQ(tasks.requests().back(), std::make_pair(uint32_t{AIF_SUB_JOBS_CONTAINER}, uint32_t{6}));
}

TEST_F(TaskClusterTest, PartnerReportIsMappedToThisAdaptersView) {
  pairWithB();
  Recorder r;
  CTaskCallbackManager_AddCallback(ctxA, 0, recordProgress, 0, &r);
  // A device job of B on B's bus 1, target 3: A numbers that bus 0.
  const AifJobProgressReport onB = report(9, 2, (1u << 7) | 3u, 102, 1, 4);
  // The second context is the adapter the report came from. The registration belongs to A, so the
  // bus is turned into A's number before the callback sees it.
  EXPECT_EQ(CTaskCallbackManager_DoCallback(ctxA, ctxB, &onB, nullptr), 1);
  ASSERT_EQ(r.size(), 1u);
  const KOR_TASK_INFO info = r.at(0).info;
  EXPECT_EQ(info.descriptor.device.bus, 0);
  EXPECT_EQ(info.descriptor.device.target, 3);
  EXPECT_EQ(info.adapterSerial, kSerialBLow) << "the adapter the report came from";
  EXPECT_EQ(info.progress, 250u);

  // B's bus 2 is not shared: the report is not passed on.
  const AifJobProgressReport unshared = report(10, 2, (2u << 7) | 3u, 102, 1, 4);
  EXPECT_EQ(CTaskCallbackManager_DoCallback(ctxA, ctxB, &unshared, nullptr), 0);

  // A container job of B counts only when B has the container.
  CT_SetDriveInfoSource(sim::simDriveInfo);
  auto& containersB = host.adapter(1)->containers;
  containersB.serial = kSerialBLow;
  // Gives B a disk but no container yet, so the first report of container 6 has to be dropped.
  containersB.addDisk(0x0001, 10000);
  const AifJobProgressReport container = report(11, 101, 6, 102, 1, 2);
  EXPECT_EQ(CTaskCallbackManager_DoCallback(ctxA, ctxB, &container, nullptr), 0);
  containersB.addContainer(6, 2, {{0, 128, 1000}});
  // B's configuration was already looked up for the report before; without this, the lookup could
  // be answered from the cache, which does not know container 6.
  CT_InvalidateCache(ctxB);
  EXPECT_EQ(CTaskCallbackManager_DoCallback(ctxA, ctxB, &container, nullptr), 1);
  EXPECT_EQ(r.at(r.size() - 1).info.descriptor.container.containerNumber, 6u);
  EXPECT_EQ(r.at(r.size() - 1).info.descriptor.container.adapterIdentifier, kSerialBLow);
}

TEST_F(TaskClusterTest, TaskExGoesToTheAdapterOfTheSerial) {
  pairWithB();
  tasks.add(1, {4, 101, 2});
  EXPECT_EQ(KorTaskEx(a, kSerialBLow, 4, 2), KOR_STATUS_SUCCESS);
  EXPECT_EQ(tasks.job(1, 4).status, 4u) << "aborted on B";
  // Task ids count per adapter, so an id is meaningful just together with a serial.
  EXPECT_EQ(KorTaskEx(a, kSerialALow, 4, 2), KOR_STS_TASK_NOT_FOUND) << "A has no task 4";
}

// ---- Waiting ----------------------------------------------------------------------------------

TEST_F(TaskWaitTest, WaiterWakesOnTheEndReportWithoutAnyRegistration) {
  host.setVirtualSleep(false);
  // With no periodic look, nothing but a report can wake the waiter, so the test cannot pass by
  // way of the recheck.
  CTaskCallbackManager_SetRecheckMs(kKorInfinite);
  tasks.add(0, {7, 101, 3, 102, 10, 0});
  // 0 stands for a call that has not returned; the statuses expected in these tests are all
  // nonzero.
  std::atomic<int> result{0};
  std::thread waiter([&] { result = KorWaitForTaskComplete(a, 7, nullptr, nullptr); });
  // The waiter has read the details and gives the API mutex up while it waits.
  while (tasks.requestCount(AIF_SUB_JOB_DETAILS) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  uint32_t count = 0;
  EXPECT_EQ(KorGetTaskList(a, nullptr, nullptr, nullptr, &count, 0), KOR_STATUS_SUCCESS) << "other calls go on";
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(result.load(), 0);
  const AifJobProgressReport progress = report(7, 101, 3, 102, 5, 10);
  // A report of a running task must leave the waiter asleep, which the count of two detail
  // requests below confirms.
  CTaskCallbackManager_DoCallback(ctxA, nullptr, &progress, nullptr);
  // The job has to end before its end is reported: the woken waiter reads the details again and
  // would go on waiting if they still said running.
  tasks.setStatus(0, 7, 1);
  const AifJobProgressReport done = report(7, 101, 3, 1, 10, 10);
  CTaskCallbackManager_DoCallback(ctxA, nullptr, &done, nullptr);
  waiter.join();
  EXPECT_EQ(result.load(), KOR_STATUS_SUCCESS);
  EXPECT_EQ(tasks.requestCount(AIF_SUB_JOB_DETAILS), 2u) << "woken by the report, which it confirms";
  CTaskCallbackManager_SetRecheckMs(5000);
}

TEST_F(TaskWaitTest, WaiterLooksAgainWhenTheEndReportIsLost) {
  // A short interval, because here the periodic look is what has to find the end. The loop below
  // lets two looks pass first, so the waiter has seen the task running more than once.
  CTaskCallbackManager_SetRecheckMs(200);
  tasks.add(0, {7, 101, 3, 102, 10, 0});
  std::atomic<int> result{0};
  std::thread waiter([&] { result = KorWaitForTaskComplete(a, 7, nullptr, nullptr); });
  while (tasks.requestCount(AIF_SUB_JOB_DETAILS) < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  tasks.setStatus(0, 7, 3);  // failed, and no report of it arrives
  waiter.join();
  // The result tells that the task is over, not how it went: a failed task gives success as well.
  EXPECT_EQ(result.load(), KOR_STATUS_SUCCESS);
  CTaskCallbackManager_SetRecheckMs(5000);
}

// Closing the connection ends a wait for a task that is still running: the waiter gives up
// with 9 and the close goes on, instead of one waiting for the other (or the waiter waking on
// a freed connection).
TEST_F(TaskWaitTest, ACloseEndsTheWait) {
  host.setVirtualSleep(false);
  CTaskCallbackManager_SetRecheckMs(kKorInfinite);
  tasks.add(0, {7, 101, 3, 102, 10, 0});
  std::atomic<int> result{0};
  std::thread waiter([&] { result = KorWaitForTaskComplete(a, 7, nullptr, nullptr); });
  while (tasks.requestCount(AIF_SUB_JOB_DETAILS) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Closes after the waiter has read the details. Closed earlier, the call could fail on the
  // handle at its start with the same status, and the test would show nothing about ending a wait.
  close(a);
  waiter.join();
  EXPECT_EQ(result.load(), KOR_STS_INVALID_HANDLE);
  EXPECT_EQ(UtilGetContextFromHandle(a), nullptr);
  CTaskCallbackManager_SetRecheckMs(5000);
}

// True once `result` holds a status, within `ms`.
bool endsWithin(const std::atomic<int>& result, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (result.load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Reads the result once more, so a status that arrives right at the deadline still counts.
  return result.load() != 0;
}

// Two waiters on one connection each end with their own task, and a wake ends a wait only
// when the controller reports the task ended.
TEST_F(TaskWaitTest, TwoWaitersOfOneConnectionEachEndWithTheirOwnTask) {
  host.setVirtualSleep(false);
  CTaskCallbackManager_SetRecheckMs(kKorInfinite);
  tasks.add(0, {7, 101, 3, 102, 10, 0}).add(0, {8, 102, 4, 102, 10, 0});
  std::atomic<int> first{0}, second{0};
  std::thread waitFor7([&] { first = KorWaitForTaskComplete(a, 7, nullptr, nullptr); });
  while (tasks.requestCount(AIF_SUB_JOB_DETAILS) < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Started after the first waiter has read its details, so the second request in the count
  // belongs to this one.
  std::thread waitFor8([&] { second = KorWaitForTaskComplete(a, 8, nullptr, nullptr); });
  while (tasks.requestCount(AIF_SUB_JOB_DETAILS) < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  tasks.setStatus(0, 8, 1);
  const AifJobProgressReport end8 = report(8, 102, 4, 1, 10, 10);
  CTaskCallbackManager_DoCallback(ctxA, nullptr, &end8, nullptr);
  EXPECT_TRUE(endsWithin(second, 5000)) << "the end of task 8 ends its waiter";
  EXPECT_EQ(second.load(), KOR_STATUS_SUCCESS);
  // Leaves the other waiter time to end wrongly if the wake for task 8 were taken as its own.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(first.load(), 0) << "task 7 still runs";

  // A report of 7's end that the controller does not confirm: the waiter looks and waits on.
  const uint64_t looks = tasks.requestCount(AIF_SUB_JOB_DETAILS);
  const AifJobProgressReport end7 = report(7, 101, 3, 1, 10, 10);
  CTaskCallbackManager_DoCallback(ctxA, nullptr, &end7, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (tasks.requestCount(AIF_SUB_JOB_DETAILS) == looks && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(tasks.requestCount(AIF_SUB_JOB_DETAILS), looks + 1) << "the wake reads the task again";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(first.load(), 0) << "the controller still reports task 7 running";

  tasks.setStatus(0, 7, 1);
  CTaskCallbackManager_DoCallback(ctxA, nullptr, &end7, nullptr);
  EXPECT_TRUE(endsWithin(first, 5000)) << "the end of task 7 ends its waiter";
  EXPECT_EQ(first.load(), KOR_STATUS_SUCCESS);

  // The expectations above do not stop the test when they fail, and a join on a thread that still
  // waits would hang.
  if (first.load() == 0 || second.load() == 0) close(a);  // a waiter left behind: the close ends it
  waitFor7.join();
  waitFor8.join();
  CTaskCallbackManager_SetRecheckMs(5000);
}

TEST_F(TaskWaitTest, WaitingForTheTasksOfAnObject) {
  // An ended task returns at once; the object's tasks are waited for one after the other.
  tasks.add(0, {1, 101, 3, 1}).add(0, {2, 102, 3, 4});
  tag_KOR_CONTAINER container = {3, 0, kSerialALow};
  KOR_STORAGE_DEVICE device = DiskSetScsiTest::device(0, 1, 0);
  // As with the lists, a container and a device together are refused, even with task 0, which
  // selects the tasks of an object.
  EXPECT_EQ(KorWaitForTaskComplete(a, 0, &container, &device), KOR_STS_MISSING_ARGUMENT);
  EXPECT_EQ(KorWaitForTaskComplete(a, 1, nullptr, nullptr), KOR_STATUS_SUCCESS);
  // Two listed: the first is waited for, then the list is read again; the controller drops the
  // ended task, so the second round lists one and ends after it.
  tasks.forgetAfterDetails(1);
  EXPECT_EQ(KorWaitForTaskComplete(a, 0, &container, nullptr), KOR_STATUS_SUCCESS);
  // A round that lists one task is the last, so two lists are enough: the first shows tasks 1 and
  // 2, the second just task 2. That one is still listed afterwards, which is why the call does not
  // wait for an empty list.
  EXPECT_EQ(tasks.requestCount(AIF_SUB_JOBS_CONTAINER), 2u);
  EXPECT_EQ(tasks.count(0), 1u);
  EXPECT_EQ(KorWaitForTaskComplete(a, 99, nullptr, nullptr), KOR_STS_TASK_NOT_FOUND);
}

}  // namespace
