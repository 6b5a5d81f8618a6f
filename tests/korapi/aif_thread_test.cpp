// The adapter event thread: its start and stop at any point of its loop, the dispatch of each
// AIF kind, the filter, the general callback and its mask, the cluster partner's events, the
// host-driven loop, and the AifRequest routines, all against the simulated controller.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "apps/korapi/fa_aif.h"
#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_tasks.h"
#include "sim/SimEvents.h"
#include "sim_fixture.h"

namespace {

// An API report whose details begin with `n`.
_FIB numbered(uint32_t n) {
  uint8_t details[60] = {};
  // The number goes into the first word of the details, where the tests read it back to check the
  // order of delivery and find gaps.
  korPutU32(details, 0, n);
  return sim::apiReport(0x80, details);
}

// One recorded callback call. The details are copied, so they can be examined after the callback
// has returned, and the thread id tells on which thread the call was made.
struct Seen {
  KOR_HANDLE handle;
  uint32_t event;
  // Tells a call without details from one whose details are all zero, since both leave the copy
  // zeroed.
  bool hasDetails;
  KOR_EVENT_DETAILS details;
  std::thread::id thread;
};

// A general callback that records every call; `answer` is returned for events in `muteMask`.
class Recorder {
 public:
  // The registration carries the recorder as a plain pointer, so the recorder must outlive every
  // call made through it.
  static KOR_STATUS callback(KOR_HANDLE handle, uint32_t event, void* details, void* user) {
    return static_cast<Recorder*>(user)->record(handle, event, details);
  }

  KOR_STATUS record(KOR_HANDLE handle, uint32_t event, void* details) {
    Seen seen{handle, event, details != nullptr, {}, std::this_thread::get_id()};
    if (details != nullptr) std::memcpy(&seen.details, details, sizeof seen.details);
    {
      // The lock covers only the append. The call is recorded before the throw below, so a call
      // that throws is still counted by waitFor.
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back(seen);
    }
    changed_.notify_all();
    if (throwOn.load() == event) throw std::runtime_error("callback failed");
    // A zero status is the answer that mutes the event; success keeps it coming.
    if ((event & muteMask.load()) != 0) return static_cast<KOR_STATUS>(0);
    return KOR_STATUS_SUCCESS;
  }

  // Waits until `n` calls were recorded (or five seconds passed).
  bool waitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate counts all calls since the last clear, so calls that came before the wait
    // satisfy it at once. A false result means the time ran out.
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return seen_.size() >= n; });
  }
  std::vector<Seen> seen() {
    // Returns a copy made under the lock, so a test can walk through it while the event thread
    // goes on recording.
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  std::vector<uint32_t> events() {
    std::vector<uint32_t> out;
    // Goes through seen(), which takes the lock itself. Taking it here as well would deadlock, as
    // std::mutex is not recursive.
    for (const Seen& s : seen()) out.push_back(s.event);
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Also restarts the count for waitFor. Tests call it after registering to drop the event 1
    // reported there.
    seen_.clear();
  }

  // Atomic, as the test may change it while the event thread is in the callback.
  std::atomic<uint32_t> muteMask{0};
  std::atomic<uint32_t> throwOn{0};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Seen> seen_;
};

// Fixture for the event thread: one open handle, a helper that starts a thread on the right clock,
// and a TearDown that stops whatever was started, so a test may end early on a failed assertion.
class AifEventThreadTest : public SimHostTest {
 protected:
  void SetUp() override {
    SimHostTest::SetUp();
    host.setVirtualSleep(true);
    host.addAdapter(0);
    handle = openLocal(0, 0);
    ASSERT_NE(handle, 0u);
    context = UtilGetContextFromHandle(handle);
    context->adapterTable[0].serialNumber = 0x5E41;
  }
  void TearDown() override {
    // Comes before the base tear-down, while the contexts the threads work on still exist.
    // Contexts that a test already stopped are stopped again, which has no effect.
    for (KORAPI_CONTEXT* c : started) AIF_StopThreadProcessing(c);
    SimHostTest::TearDown();
  }
  // The ready wait runs on the real clock (a virtual one would time it out at once); the
  // thread's channel polling then runs on the virtual one.
  int start(KORAPI_CONTEXT* c) {
    // Listed before the start, so that TearDown covers the context whatever the start answers.
    started.push_back(c);
    host.setVirtualSleep(false);
    const int result = AIF_StartThreadProcessing(c);
    host.setVirtualSleep(true);
    return result;
  }
  // Zero for h stands for the fixture's handle, since a non-static member cannot be a default
  // argument.
  void registerAll(Recorder& recorder, uint32_t mask = 0xFFFFFFFFu, KOR_HANDLE h = 0) {
    ASSERT_EQ(KorRegisterGeneralCallback(h != 0 ? h : handle, mask, &Recorder::callback, &recorder),
              KOR_STATUS_SUCCESS);
  }
  // Waits until the thread has asked the driver `more` times more than now (it is in its wait).
  void waitForGets(uint64_t more = 2) {
    // The target is relative to the present count. That count is for the request kind and names no
    // adapter, so any polling in the simulator moves it.
    const uint64_t target = host.count(sim::SimRequest::GetNextAdapterFib) + more;
    while (host.count(sim::SimRequest::GetNextAdapterFib) < target) std::this_thread::yield();
  }

  KOR_HANDLE handle = 0;
  KORAPI_CONTEXT* context = nullptr;
  std::vector<KORAPI_CONTEXT*> started;
  // Members, so that they outlive the event threads that TearDown stops.
  Recorder recorder;
  Recorder primaryRecorder;
  Recorder partnerRecorder;
};

TEST_F(AifEventThreadTest, StartOpensTheChannelAndStopClosesIt) {
  ASSERT_EQ(start(context), 1);
  EXPECT_EQ(context->aifStarted.load(), 1u);
  EXPECT_NE(context->threadChannel, nullptr) << "ready comes once the channel is open";
  EXPECT_EQ(host.count(sim::SimRequest::OpenAdapterFib), 1u);
  // The second start also answers 1, but the open count stays at 1: no second channel is opened.
  EXPECT_EQ(start(context), 1) << "a second start changes nothing";
  EXPECT_EQ(host.count(sim::SimRequest::OpenAdapterFib), 1u);
  waitForGets();
  AIF_StopThreadProcessing(context);
  EXPECT_EQ(host.count(sim::SimRequest::CloseAdapterFib), 1u);
  EXPECT_EQ(context->threadChannel, nullptr);
  EXPECT_EQ(context->aifThread, nullptr);
  EXPECT_EQ(context->aifStarted.load(), 0u);
  // The stop request itself is taken back, so that a later start does not find it still set.
  EXPECT_EQ(context->aifStop.load(), 0u);
  EXPECT_EQ(context->aifReadySemaphore, nullptr);
  EXPECT_EQ(context->aifWakeSemaphore, nullptr);
  EXPECT_EQ(context->aifExitSemaphore, nullptr);
  AIF_StopThreadProcessing(context);  // stopping a stopped context is harmless
}

TEST_F(AifEventThreadTest, EventsReachTheCallbackOnTheEventThreadInOrder) {
  // Registering with bit 0 in the mask calls back at once on the registering thread, before any
  // event thread exists. That call is checked, then cleared away.
  registerAll(recorder);
  ASSERT_TRUE(recorder.waitFor(1));
  EXPECT_EQ(recorder.seen()[0].event, 0x1u) << "registering reports event 1 at once";
  EXPECT_FALSE(recorder.seen()[0].hasDetails);
  EXPECT_EQ(recorder.seen()[0].thread, std::this_thread::get_id());
  recorder.clear();

  ASSERT_EQ(start(context), 1);
  uint8_t report[60] = {};
  korPutU32(report, 0, 0xFEED);
  // Seven AIFs, four deliveries: the driver event, the job progress and the AIF of type 9 do not
  // reach the general callback. The last one raised is delivered, so once four calls are recorded
  // the silent ones have been passed too.
  sim::raiseSequence(host, 0,
                     {sim::eventNotify(3), sim::driverNotify(), sim::eventNotify(8, {2}),
                      sim::jobProgress({sim::jobRecord(5, 1, 0, 0, 10, 5)}), sim::apiReport(0x40, report),
                      sim::rawAif(9, 40), sim::eventNotify(99)});
  ASSERT_TRUE(recorder.waitFor(4));
  const auto seen = recorder.seen();
  // An assertion that ends the test, because the checks below index the four entries.
  ASSERT_EQ(recorder.events(), (std::vector<uint32_t>{0x4, 0x80, 0x40, 0x80000000u}));
  for (const Seen& s : seen) {
    EXPECT_EQ(s.handle, handle);
    EXPECT_TRUE(s.hasDetails);
    EXPECT_NE(s.thread, std::this_thread::get_id());
  }
  EXPECT_EQ(korGetU32(seen[1].details.bytes, 0), 2u) << "container record of container 2";
  EXPECT_EQ(korGetU32(seen[2].details.bytes, 0), 0xFEEDu);
  EXPECT_EQ(korGetU32(seen[3].details.bytes, 4), 99u);
}

TEST_F(AifEventThreadTest, TheMaskSelectsAndAZeroAnswerMutes) {
  // Mutes 0x4 from its first delivery on: of the two notifications of type 3 only the first
  // arrives. The 0x80 event is raised last, so the wait for two calls ends after the second one
  // has been dropped.
  recorder.muteMask = 0x4;
  registerAll(recorder, 0x4 | 0x80);
  ASSERT_EQ(start(context), 1);
  sim::raiseSequence(host, 0, {sim::eventNotify(9), sim::eventNotify(3), sim::eventNotify(3, {1}),
                               sim::eventNotify(8, {1})});
  ASSERT_TRUE(recorder.waitFor(2));
  EXPECT_EQ(recorder.events(), (std::vector<uint32_t>{0x4, 0x80})) << "0x400 is not in the mask; 0x4 muted";
  EXPECT_EQ(context->paused.load(), 1u) << "the filter keeps state for unselected events too";
  // The zero answer cleared the event's bit in the context's mask, which is why only a new
  // registration brings it back.
  EXPECT_EQ(context->eventMask & 0x4u, 0u);
  // The first event raised, type 9, left the adapter paused, and a paused adapter refuses
  // registration. Type 10 ends the pause, and the loop waits for that before registering again.
  EXPECT_EQ(KorRegisterGeneralCallback(handle, 0x5, &Recorder::callback, &recorder), KOR_STS_ADAPTER_PAUSED);
  host.raiseEvent(0, sim::eventNotify(10));
  while (context->paused.load() != 0) std::this_thread::yield();
  // Registering anew brings it back.
  recorder.muteMask = 0;
  recorder.clear();
  // Mask 0x5 holds bit 0, so event 1 comes at once from registering, and then 0x4 from the thread.
  registerAll(recorder, 0x5);
  host.raiseEvent(0, sim::eventNotify(3));
  ASSERT_TRUE(recorder.waitFor(2));
  EXPECT_EQ(recorder.events(), (std::vector<uint32_t>{0x1, 0x4}));
}

TEST_F(AifEventThreadTest, ACallbackExceptionStaysOnTheThread) {
  registerAll(recorder);
  recorder.clear();
  recorder.throwOn = 0x4;
  ASSERT_EQ(start(context), 1);
  // The first event makes the callback throw; the second arriving proves that the thread survived
  // it.
  sim::raiseSequence(host, 0, {sim::eventNotify(3), sim::eventNotify(8, {1})});
  ASSERT_TRUE(recorder.waitFor(2));
  EXPECT_EQ(recorder.events(), (std::vector<uint32_t>{0x4, 0x80}));
  // Now the throw happens inside the registration, on the test's own thread, and registering must
  // still answer success.
  recorder.throwOn = 0x1;
  EXPECT_EQ(KorRegisterGeneralCallback(handle, 1, &Recorder::callback, &recorder), KOR_STATUS_SUCCESS);
}

TEST_F(AifEventThreadTest, StopWhileTheThreadIsBlockedInItsWait) {
  ASSERT_EQ(start(context), 1);
  // Five more requests show that the thread is polling inside its wait, so the stop has to break
  // into it.
  waitForGets(5);
  const auto before = std::chrono::steady_clock::now();
  AIF_StopThreadProcessing(context);
  // Measured with the real clock, so a stop that hangs on for long fails even though the thread
  // sleeps on the virtual one.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  EXPECT_EQ(context->aifThread, nullptr);
  EXPECT_EQ(host.count(sim::SimRequest::CloseAdapterFib), 1u);
}

// Whatever a get fails with (the thread's own interruption, a driver error, an adapter gone
// for a while), the event thread takes it for nothing queued and polls on: later events still
// arrive. A stop still ends a wait whose every get fails, closes the channel and joins.
TEST_F(AifEventThreadTest, AFailedGetDoesNotEndDelivery) {
  registerAll(recorder, 0x4);
  recorder.clear();
  ASSERT_EQ(start(context), 1);
  // A running total: the recorder is not cleared between rounds, so round three waits for three
  // calls.
  size_t delivered = 0;
  for (int err : {EINTR, EIO, ENODEV}) {
    SCOPED_TRACE(testing::Message() << "errno " << err);
    waitForGets();
    // The failures are set before the event is raised, so the thread must get through them to
    // reach it.
    host.failRequest(sim::SimRequest::GetNextAdapterFib, err, 0, 5);
    host.raiseEvent(0, sim::eventNotify(3));  // taken once the five failures are over
    ASSERT_TRUE(recorder.waitFor(++delivered));
    host.clearFaults();
  }
  // No count is given here, so the stop comes while the gets keep failing.
  host.failRequest(sim::SimRequest::GetNextAdapterFib, ENODEV);
  waitForGets(20);
  AIF_StopThreadProcessing(context);
  EXPECT_EQ(context->aifThread, nullptr);
  EXPECT_EQ(host.count(sim::SimRequest::CloseAdapterFib), 1u);
}

TEST_F(AifEventThreadTest, StartAndStopRepeatedlyWhileEventsArrive) {
  registerAll(recorder);
  std::atomic<bool> done{false};
  // Raises numbered events throughout, whether or not a channel is open. Those raised while none
  // is open are lost, which is why the check below allows gaps.
  std::thread raiser([&] {
    uint32_t i = 0;
    while (!done.load()) {
      host.raiseEvent(0, numbered(i));
      ++i;
      std::this_thread::yield();
    }
  });
  for (int cycle = 0; cycle < 100; ++cycle) {
    ASSERT_EQ(start(context), 1) << "cycle " << cycle;
    // Cycles 1, 4, 7 and so on wait for one request before stopping, the others stop right after
    // the start. The stops thus meet the thread at different points of its loop.
    if (cycle % 3 == 1) waitForGets(1);
    AIF_StopThreadProcessing(context);
    ASSERT_EQ(context->aifThread, nullptr);
  }
  done = true;
  raiser.join();
  // As many closes as opens, whatever point each stop hit: no cycle left a channel behind.
  EXPECT_EQ(host.count(sim::SimRequest::OpenAdapterFib), host.count(sim::SimRequest::CloseAdapterFib));
  for (const KOR_AIF_SLOT& slot : context->osChannel->slots) EXPECT_EQ(slot.open, 0u);
  // What was delivered came in the order it was raised.
  uint32_t last = 0;
  // The first number has nothing to be compared with, and it need not be 0. After it each must be
  // greater than the last, so a duplicate fails as well.
  bool first = true;
  for (const Seen& s : recorder.seen()) {
    // Skips event 1, which registering reported and which carries no number.
    if (s.event != 0x80) continue;
    const uint32_t n = korGetU32(s.details.bytes, 0);
    if (!first) {
      EXPECT_GT(n, last);
    }
    last = n;
    first = false;
  }
}

TEST_F(AifEventThreadTest, StopWhileACallbackRuns) {
  std::atomic<int> inCallback{0};
  std::atomic<bool> release{false};
  struct Slow {
    std::atomic<int>* in;
    std::atomic<bool>* release;
  } slow{&inCallback, &release};
  // Has no captures, so that it converts to a plain function pointer; its state comes in through
  // the user pointer instead.
  auto callback = [](KOR_HANDLE, uint32_t event, void*, void* user) -> KOR_STATUS {
    auto* s = static_cast<Slow*>(user);
    if (event == 0x4) {
      // Tells the test that the event thread is inside the callback, then holds it there until
      // release is set.
      s->in->store(1);
      while (!s->release->load()) std::this_thread::yield();
    }
    return KOR_STATUS_SUCCESS;
  };
  ASSERT_EQ(KorRegisterGeneralCallback(handle, 0x4, callback, &slow), KOR_STATUS_SUCCESS);
  ASSERT_EQ(start(context), 1);
  host.raiseEvent(0, sim::eventNotify(3));
  while (inCallback.load() == 0) std::this_thread::yield();
  // The stop runs on a thread of its own because it joins the event thread, which is held in the
  // callback. Called from here it would wait for a release that this thread sets only later.
  std::thread stopper([&] { AIF_StopThreadProcessing(context); });
  while (context->aifStop.load() == 0) std::this_thread::yield();
  // Set only after the stop request has been seen, so the callback returns with a stop already
  // pending.
  release = true;
  stopper.join();
  EXPECT_EQ(context->aifThread, nullptr);
  EXPECT_EQ(context->threadChannel, nullptr);
}

TEST_F(AifEventThreadTest, AFloodLargerThanTheDriversQueue) {
  host.setEventQueueLimit(64);
  // Leaves bit 0 out of the mask, so registering reports nothing and each recorded call is one of
  // the flood's events.
  registerAll(recorder, 0x80);
  ASSERT_EQ(start(context), 1);
  const uint32_t flood = 3000;
  for (uint32_t i = 0; i < flood; ++i) host.raiseEvent(0, numbered(i));
  // Everything raised is either delivered or counted as dropped by the driver.
  for (;;) {
    // An empty queue is not enough: the last event may have been taken but not yet recorded. The
    // sum of recorded and dropped events closes that gap.
    if (host.queuedEvents(0) == 0 && recorder.seen().size() + host.droppedEvents() >= flood) break;
    std::this_thread::yield();
  }
  const auto seen = recorder.seen();
  EXPECT_EQ(seen.size() + host.droppedEvents(), flood);
  EXPECT_GT(host.droppedEvents(), 0u);
  // Compares neighbours from the second entry on. Drops may leave gaps, but the numbers must still
  // rise.
  for (size_t i = 1; i < seen.size(); ++i)
    EXPECT_GT(korGetU32(seen[i].details.bytes, 0), korGetU32(seen[i - 1].details.bytes, 0));
  EXPECT_EQ(KOR_ASYNC_FIB_CACHE_Count(&context->asyncFibCache), 0u) << "this platform never fills the cache";
}

TEST_F(AifEventThreadTest, TheReadyWaitGivesUpAfterItsTimeout) {
  // The thread cannot open its channel, so it never reports ready and the start has to run into
  // its timeout.
  host.failRequest(sim::SimRequest::OpenAdapterFib, EIO);
  const uint64_t slept = host.sleptMs();
  // Called directly and not through start(), to stay on the virtual clock: the timeout is then
  // added to sleptMs and not spent in real time. The window of 1000 ms above it leaves room for
  // other sleeps.
  EXPECT_EQ(AIF_StartThreadProcessing(context), 0);
  EXPECT_GE(host.sleptMs() - slept, kAifReadyTimeoutMs);
  EXPECT_LT(host.sleptMs() - slept, kAifReadyTimeoutMs + 1000);
  EXPECT_EQ(context->aifThread, nullptr) << "the thread was joined";
  EXPECT_EQ(context->aifStarted.load(), 0u);
  EXPECT_EQ(context->aifReadySemaphore, nullptr);
  host.clearFaults();
  EXPECT_EQ(start(context), 1) << "a later start works";
}

TEST_F(AifEventThreadTest, HostDrivenLoop) {
  // The start then answers 1 but creates neither thread nor ready semaphore. The host runs the
  // loop by calling KorAIFThreadProcessing on a thread of its own choice.
  context->hostDrivenAif = 1;
  ASSERT_EQ(start(context), 1);
  EXPECT_EQ(context->aifThread, nullptr);
  EXPECT_EQ(context->aifReadySemaphore, nullptr);
  registerAll(recorder, 0x4);
  recorder.clear();
  std::atomic<int> answer{0};
  std::thread::id hostThread;
  std::thread loop([&] {
    answer = KorAIFThreadProcessing(handle);
  });
  // Read before the join: afterwards the thread object no longer gives the id of the thread that
  // ran.
  hostThread = loop.get_id();
  while (host.count(sim::SimRequest::OpenAdapterFib) == 0) std::this_thread::yield();
  // Raised only after the loop has opened its channel, since an event raised earlier would not be
  // seen.
  host.raiseEvent(0, sim::eventNotify(3));
  // The result is kept and asserted only after the join. Leaving the test here with the thread
  // still joinable would end the whole process.
  const bool delivered = recorder.waitFor(1);
  EXPECT_EQ(KorAIFStopThreadProcessing(handle), KOR_STATUS_SUCCESS);
  loop.join();
  ASSERT_TRUE(delivered);
  EXPECT_EQ(recorder.seen()[0].thread, hostThread);
  EXPECT_EQ(answer.load(), 1);
  // The stop also resets the started flag, so the start below begins afresh.
  EXPECT_EQ(context->aifStarted.load(), 0u);
  // A host that never ran the loop stops without waiting for it.
  ASSERT_EQ(start(context), 1);
  EXPECT_EQ(KorAIFStopThreadProcessing(handle), KOR_STATUS_SUCCESS);
  EXPECT_EQ(KorAIFThreadProcessing(0x7777), KOR_STS_INVALID_HANDLE);
  EXPECT_EQ(KorAIFStopThreadProcessing(0x7777), KOR_STS_INVALID_HANDLE);
}

TEST_F(AifEventThreadTest, StopServerThreadProcessingClosesTheChannel) {
  context->access = KOR_ACC_READ_WRITE;
  ASSERT_EQ(start(context), 1);
  waitForGets();
  // Closes the channel through the handle; the later stop of the context then finds it closed
  // already. A second call finds no channel and still answers success.
  EXPECT_EQ(AIF_StopServerThreadProcessing(handle), KOR_STATUS_SUCCESS);
  EXPECT_EQ(context->threadChannel, nullptr);
  EXPECT_EQ(host.count(sim::SimRequest::CloseAdapterFib), 1u);
  AIF_StopThreadProcessing(context);
  EXPECT_EQ(AIF_StopServerThreadProcessing(handle), KOR_STATUS_SUCCESS) << "nothing open: nothing to do";
}

// What the task callback saw: entry i of both lists belongs to the same call. The event thread
// writes it and the test reads it, both under the mutex.
struct ProgressSeen {
  std::mutex mutex;
  std::vector<uint32_t> tasks;
  std::vector<std::thread::id> threads;
};

void onProgress(uint32_t, KOR_TASK_INFO* info, void* user) {
  auto* seen = static_cast<ProgressSeen*>(user);
  std::lock_guard<std::mutex> lock(seen->mutex);
  seen->tasks.push_back(info->descriptor.taskId);
  seen->threads.push_back(std::this_thread::get_id());
}

TEST_F(AifEventThreadTest, JobProgressGoesToTheTaskCallbacksPerRecord) {
  ProgressSeen seen;
  // Added before the thread starts, so the first progress report cannot slip past it.
  CTaskCallbackManager_AddCallback(context, 0, onProgress, 100, &seen);
  registerAll(recorder);
  recorder.clear();
  ASSERT_EQ(start(context), 1);
  host.raiseEvent(0, sim::jobProgress({sim::jobRecord(7, 1, 2, 0, 100, 10), sim::jobRecord(8, 1, 2, 0, 100, 20),
                                       sim::jobRecord(9, 1, 2, 0, 100, 30)}));
  // Size 39 ends one byte before the records, which start at byte 40. The 55 written there would
  // turn up as a task number if the size were ignored.
  _FIB bad = sim::rawAif(2, 39);
  korPutU32(&bad, 40, 55);
  host.raiseEvent(0, bad);  // a Size below the records' start holds none
  // Serves as an end mark: AIFs are handled in order, so once this one reaches the recorder both
  // progress reports have been dealt with.
  host.raiseEvent(0, sim::eventNotify(3));
  const bool delivered = recorder.waitFor(1);
  // Stops the thread and removes the callback before the first assertion, because the callback
  // writes to a local of this test and an early return would destroy it.
  AIF_StopThreadProcessing(context);
  CTaskCallbackManager_RemoveCallback(context, 0);
  ASSERT_TRUE(delivered);
  std::lock_guard<std::mutex> lock(seen.mutex);
  EXPECT_EQ(seen.tasks, (std::vector<uint32_t>{7, 8, 9}));
  for (const std::thread::id& id : seen.threads) EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_EQ(recorder.events(), (std::vector<uint32_t>{0x4})) << "job progress is not a general event";
}

// ---- Filter ---------------------------------------------------------------------------------

TEST_F(AifEventThreadTest, FilterEffectsAndThePartnersEvents) {
  registerAll(recorder);
  recorder.clear();
  host.addAdapter(1);
  host.adapter(1)->containers.addDisk(0x0010, 100000);
  // The partner has container 4 and not container 3; the two container rows below rest on that
  // difference.
  host.adapter(1)->containers.addContainer(4, 1, {{0, 128, 5000}});
  CT_SetDriveInfoSource(sim::simDriveInfo);
  struct Restore {
    // A destructor puts the drive information source back, so it is also restored when an
    // assertion leaves the test early.
    ~Restore() { CT_SetDriveInfoSource(nullptr); }
  } restore;
  const KOR_HANDLE partnerHandle = openLocal(1, 0);
  ASSERT_NE(partnerHandle, 0u);
  KORAPI_CONTEXT& partner = *UtilGetContextFromHandle(partnerHandle);
  partner.adapterTable[0].serialNumber = host.adapter(1)->containers.serial;
  struct Row {
    const char* name;
    uint32_t event;
    uint32_t word0;
    uint32_t word12;
    bool fromPartner;
    bool reported;
  };
  // The value word0 is the first word of the details, which is the container number in the
  // container rows. From the partner, container 3 is dropped and container 4 passes. Event
  // 0x2000000 passes only from the adapter itself and with a first word of 2.
  const Row rows[] = {
      {"firmware", 0x10, 0, 0, false, true},
      {"firmware of the partner", 0x10, 0, 0, true, false},
      {"registered of the partner", 0x1, 0, 0, true, false},
      {"closing of the partner", 0x2, 0, 0, true, false},
      {"enclosure of the partner", 0x2000, 0, 0, true, false},
      {"enclosure device of the partner", 0x100000, 0, 0, true, false},
      {"container of the partner it does not have", 0x100, 3, 0, true, false},
      {"container of the partner", 0x100, 4, 0, true, true},
      {"container added of the partner", 0x20, 4, 0, true, true},
      {"job progress of the partner passes", 0x8000, 0, 0, true, true},
      {"battery of the partner passes", 0x4000, 0, 0, true, true},
      {"hbr with another first word", 0x2000000, 1, 0, false, false},
      {"hbr of the partner", 0x2000000, 2, 0, true, false},
      {"hbr", 0x2000000, 2, 0, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    recorder.clear();
    KOR_EVENT_DETAILS details = {};
    korPutU32(details.bytes, 0, row.word0);
    korPutU32(details.bytes, 12, row.word12);
    // Called straight from the test, with no event thread running, so the callback has already
    // been made when the call returns and no wait is needed.
    EXPECT_EQ(AIF_FilterAndProcessEvent(context, row.fromPartner ? &partner : nullptr, row.event, &details),
              row.reported ? 1 : 0);
    ASSERT_EQ(recorder.seen().size(), row.reported ? 1u : 0u);
    // The details went in with zero at byte 8, so the serial found there was put in by the filter.
    // Only the two container rows with number 4 come here.
    if (row.reported && row.fromPartner && row.word0 == 4) {
      EXPECT_EQ(korGetU32(recorder.seen()[0].details.bytes, 8), partner.adapterTable[0].serialNumber)
          << "the partner's serial";
    }
  }
  // Set by the last row, the only hbr event that was reported. It is cleared next, so that the
  // refusal below can be seen to leave it alone.
  EXPECT_EQ(context->hbrBusy.load(), 1u);
  context->hbrBusy = 0;
  context->partnerHandle = 0x1234;
  KOR_EVENT_DETAILS details = {};
  korPutU32(details.bytes, 0, 2);
  EXPECT_EQ(AIF_FilterAndProcessEvent(context, nullptr, 0x2000000, &details), 0) << "a partner handle is held";
  EXPECT_EQ(context->hbrBusy.load(), 0u);
  context->partnerHandle = 0;

  // Pause and resume of the partner leave this adapter's flag alone.
  EXPECT_EQ(AIF_FilterAndProcessEvent(context, &partner, 0x400, &details), 1);
  EXPECT_EQ(context->paused.load(), 0u);
  EXPECT_EQ(AIF_FilterAndProcessEvent(context, nullptr, 0x400, &details), 1);
  EXPECT_EQ(context->paused.load(), 1u);
  EXPECT_EQ(AIF_FilterAndProcessEvent(context, &partner, 0x800, &details), 1);
  EXPECT_EQ(context->paused.load(), 1u);
  EXPECT_EQ(AIF_FilterAndProcessEvent(context, nullptr, 0x800, &details), 1);
  EXPECT_EQ(context->paused.load(), 0u);
}

TEST_F(AifEventThreadTest, APartnersThreadServesThePrimaryFirst) {
  host.addAdapter(1);
  const KOR_HANDLE partnerHandle = openLocal(1, 0);
  ASSERT_NE(partnerHandle, 0u);
  KORAPI_CONTEXT* partner = UtilGetContextFromHandle(partnerHandle);
  // Ties the two contexts together by hand. The partner's thread then delivers each event to the
  // primary's callback as well as to its own.
  partner->isClusterPartner = 1;
  partner->primaryContext = context;
  registerAll(primaryRecorder, 0xFFFFFFFFu);
  registerAll(partnerRecorder, 0xFFFFFFFFu, partnerHandle);
  primaryRecorder.clear();
  partnerRecorder.clear();
  ASSERT_EQ(start(partner), 1);
  // Type 1 becomes 0x10 and type 3 becomes 0x4. The partner's callback gets both, the primary's
  // only the second.
  sim::raiseSequence(host, 1, {sim::eventNotify(1), sim::eventNotify(3)});
  ASSERT_TRUE(partnerRecorder.waitFor(2));
  ASSERT_TRUE(primaryRecorder.waitFor(1));
  EXPECT_EQ(partnerRecorder.events(), (std::vector<uint32_t>{0x10, 0x4}));
  EXPECT_EQ(primaryRecorder.events(), (std::vector<uint32_t>{0x4})) << "the partner's firmware event is dropped";
  // The primary's callback is given its own handle, not that of the partner whose thread makes the
  // call.
  EXPECT_EQ(primaryRecorder.seen()[0].handle, handle);
}

// ---- AifRequest -------------------------------------------------------------------------------

TEST_F(AifEventThreadTest, BroadcastsComeBackAsApiReports) {
  sim::SimAifRequests requests;
  requests.install(host);
  // The changed-file-system notice for container 3 must carry this value, followed by the
  // adapter's serial number, as the checks on words 1 and 2 show.
  host.adapter(0)->containers.uids[3] = 0xC0DE0003;
  registerAll(recorder, 0x80 | 0x20);
  recorder.clear();
  ASSERT_EQ(start(context), 1);
  KOR_EVENT_DETAILS details;
  // Counts up from 1, so the first 60 bytes are all non-zero. Only those 60 travel with the
  // request; the rest must come back as zero.
  for (size_t i = 0; i < sizeof details.bytes; ++i) details.bytes[i] = static_cast<uint8_t>(i + 1);
  EXPECT_EQ(KorSendAifEvent(handle, 0x20, &details), KOR_STATUS_SUCCESS);
  EXPECT_EQ(FtaNotifyAppFilesysChanged(handle, 3), KOR_STATUS_SUCCESS);
  ASSERT_TRUE(recorder.waitFor(2));
  const auto seen = recorder.seen();
  EXPECT_EQ(seen[0].event, 0x20u);
  for (size_t i = 0; i < sizeof details.bytes; ++i)
    ASSERT_EQ(seen[0].details.bytes[i], i < 60 ? details.bytes[i] : 0) << "byte " << i;
  EXPECT_EQ(seen[1].event, 0x80u);
  EXPECT_EQ(korGetU32(seen[1].details.bytes, 0), 3u);
  EXPECT_EQ(korGetU32(seen[1].details.bytes, 4), 0xC0DE0003u);
  EXPECT_EQ(korGetU32(seen[1].details.bytes, 8), 0x5E41u);
  EXPECT_EQ(requests.broadcasts(), 2u);
  // The request as the controller got it.
  const auto fibs = host.receivedFibs();
  ASSERT_FALSE(fibs.empty());
  const _FIB* request = nullptr;
  // Both broadcasts use the same command, so the event in the second data word picks out the first
  // of them.
  for (const _FIB& fib : fibs)
    if (fib.Header.Command == KOR_FIB_AIF_REQUEST && korGetU32(fib.data, 4) == 0x20) request = &fib;
  ASSERT_NE(request, nullptr);
  // 68 bytes: 4 for the request word, 4 for the event and 60 for the details.
  EXPECT_EQ(request->Header.Size, 68);
  EXPECT_EQ(korGetU32(request->data, 0), 107u);
  EXPECT_EQ(FtaNotifyFormatComplete(handle, 'E'), KOR_STATUS_SUCCESS);
}

TEST_F(AifEventThreadTest, AifRequestFailures) {
  // No controller answer: a thrown status through the frame, or the status returned.
  host.failFib(KOR_FIB_AIF_REQUEST, EIO);
  EXPECT_EQ(KorSendAifEvent(handle, 0x20, nullptr), KOR_STS_UX_IOCTL_FAILED);
  _FIB reply;
  // Filled with a known byte, so that any write to the reply on the failing path would show.
  std::memset(&reply, 0x5A, sizeof reply);
  const uint8_t payload[68] = {100};
  // The last argument chooses how a failure comes back: 0 returns the status, 1 throws it.
  EXPECT_EQ(AIF_SendFIB(context, payload, sizeof payload, &reply, 0), KOR_STS_UX_IOCTL_FAILED);
  EXPECT_EQ(reply.data[0], 0x5A) << "the reply is written only on success";
  EXPECT_THROW(AIF_SendFIB(context, payload, sizeof payload, &reply, 1), KOR_STATUS);
  EXPECT_EQ(KorSendAifEvent(0x7777, 0x20, nullptr), KOR_STS_INVALID_HANDLE);
  // Sending is refused while paused, unlike polling for events, which goes on.
  context->paused = 1;
  EXPECT_EQ(KorSendAifEvent(handle, 0x20, nullptr), KOR_STS_ADAPTER_PAUSED);
  context->paused = 0;
  context->access = KOR_ACC_UNKNOWN;
  EXPECT_EQ(FtaNotifyAppFilesysChanged(handle, 1), KOR_STS_ACCESS_NOT_READABLE);
}

TEST_F(AifEventThreadTest, HostJobs) {
  sim::SimAifRequests requests;
  requests.install(host);
  context->access = KOR_ACC_READ_WRITE;
  // The number returned is the controller's job number, and zero means that no job was started.
  // Presence is asserted next, because at() throws for a missing key.
  const uint32_t job = FtaStartJob(handle, 11, 22);
  ASSERT_NE(job, 0u);
  ASSERT_EQ(requests.jobs().count(job), 1u);
  EXPECT_EQ(requests.jobs().at(job).first, 11u);
  EXPECT_EQ(requests.jobs().at(job).second, 22u);
  // Answers 1 when the controller took the request; after the finish both calls answer 3 for the
  // same job.
  EXPECT_EQ(FtaUpdateJob(handle, job, 500), 1u);
  EXPECT_EQ(requests.jobs().at(job).value, 500u);
  EXPECT_EQ(FtaFinishJob(handle, job, 1000), 1u);
  EXPECT_TRUE(requests.jobs().at(job).finished);
  EXPECT_EQ(FtaUpdateJob(handle, job, 600), 3u) << "the controller answers 4 for a finished job";
  EXPECT_EQ(FtaFinishJob(handle, job, 1000), 3u);
  requests.refuseStart(2);
  EXPECT_EQ(FtaStartJob(handle, 1, 2), 0u);
  // The request words as sent.
  const auto fibs = host.receivedFibs();
  const _FIB* start = nullptr;
  // Word 0 tells a job start (108) from a broadcast (107). The loop keeps the last match, here the
  // refused start, whose fixed words are the same kind as those of the accepted one.
  for (const _FIB& fib : fibs)
    if (fib.Header.Command == KOR_FIB_AIF_REQUEST && korGetU32(fib.data, 0) == 108) start = &fib;
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(korGetU32(start->data, 4), 120u);
  EXPECT_EQ(korGetU32(start->data, 24), 1000u);
  // Without an answer the request's own words decide.
  EXPECT_EQ(FtaStartJob(0x7777, 1, 2), 0u);
  // With an invalid handle there is no status to return, so the calls give plain numbers: 0 for a
  // start, 4 for an update or a finish.
  EXPECT_EQ(FtaUpdateJob(0x7777, job, 1), 4u);
  EXPECT_EQ(FtaFinishJob(0x7777, job, 1), 4u);
}

TEST_F(AifEventThreadTest, RegisteringAsksForContainerEventsOnceWhenReadWrite) {
  registerAll(recorder, 0);
  EXPECT_TRUE(recorder.seen().empty()) << "a mask without bit 0 reports nothing";
  EXPECT_EQ(context->eventsUpdated, 0u) << "read-only: no container-event request";
  EXPECT_EQ(KorRegisterGeneralCallback(0x7777, 1, &Recorder::callback, &recorder), KOR_STS_INVALID_HANDLE);
  // With write access the same registration also asks the controller for container events, and
  // eventsUpdated records that. Event 1 depends on the mask alone.
  context->access = KOR_ACC_READ_WRITE;
  registerAll(recorder, 1);
  EXPECT_EQ(context->eventsUpdated, 1u);
  EXPECT_EQ(recorder.events(), (std::vector<uint32_t>{0x1}));
}

}  // namespace
