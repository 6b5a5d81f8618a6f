/*
 * Opens and closes adapter connections against a simulated host and checks what the open stores,
 * which status it returns when refused, and that nothing survives a close. The tests set up the
 * simulator first, open through the fixture or the exported calls, look up the context by its
 * handle and compare it with the simulator's values. A thread count taken before any open is the
 * baseline for the leak checks that follow the closes. The later tests stage races: one thread is
 * halted inside a library call while another closes the same connection, with time limits so that
 * a hang ends as a failure. Settings that stay with the process, and locks between processes, are
 * exercised with forked children.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "apps/korapi/fa_aif.h"
#include "apps/korapi/fa_blink.h"
#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_diskset.h"
#include "apps/korapi/fa_enum.h"
#include "apps/korapi/fa_open.h"
#include "apps/korapi/fa_readonly.h"
#include "apps/korapi/fa_scsi.h"
#include "apps/korapi/fa_tasks.h"
#include "apps/korapi/fa_transport.h"
#include "apps/korapi/faos_disks.h"
#include "apps/korapi/faos_seam.h"
#include "sim/SimEvents.h"
#include "sim/SimScsi.h"
#include "sim/SimTasks.h"
#include "sim_fixture.h"

namespace {

// Returns -1 when the directory cannot be opened, so a failed read cannot be taken for an empty
// list. Names beginning with a dot are skipped, which drops "." and "..".
int entriesIn(const char* directory) {
  DIR* dir = ::opendir(directory);
  if (dir == nullptr) return -1;
  int n = 0;
  while (const dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') ++n;
  ::closedir(dir);
  return n;
}
// The calling thread is listed too, so a process with no other thread gives 1.
int threadCount() { return entriesIn("/proc/self/task"); }
// The directory stream that entriesIn holds while it counts is itself a descriptor and is
// included. Compare two results of this function with each other, not with a number worked out by
// hand.
int descriptorCount() { return entriesIn("/proc/self/fd"); }

// A joined thread can stay listed for a moment: wait (bounded) until the count is back.
int threadsSettleTo(int expected) {
  int now = threadCount();
  // At most 400 rounds of 5 ms, about two seconds. A count at or below the expected one ends the
  // loop at once, so callers compare the result for equality to notice a missing thread as well.
  for (int i = 0; i < 400 && now > expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    now = threadCount();
  }
  return now;
}

// The count once threads that have just been joined have left the list (slow under an
// emulator): the smallest seen over a moment.
int settledThreadCount() {
  int least = threadCount();
  // Twenty samples 5 ms apart cover about 100 ms. A thread on its way out can only make a sample
  // too high, which is why the minimum is the right one to keep.
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    least = std::min(least, threadCount());
  }
  return least;
}

// The offset is in bytes into the raw general information block. The tests use both the named kGi
// offsets and plain numbers with it.
uint32_t word(KORAPI_CONTEXT* c, size_t offset) { return korGetU32(c->generalInfo.bytes, offset); }
// Gives the 16 bits unsigned; a caller that expects a negative number casts the result to int16_t
// itself.
uint16_t half(KORAPI_CONTEXT* c, size_t offset) { return korGetU16(c->generalInfo.bytes, offset); }
// The count is in characters, not bytes. The zeroed array of 64 supplies the terminator, so a
// count must stay below 64, and the result ends at the first zero character even if the field is
// longer.
std::wstring wide(KORAPI_CONTEXT* c, size_t offset, size_t count) {
  wchar_t text[64] = {};
  std::memcpy(text, c->generalInfo.bytes + offset, count * sizeof(wchar_t));
  return text;
}

// A second process over the same scenario, reporting by its exit code.
int inChild(const std::function<int()>& body) {
  // The child starts with a copy of this process's memory but only the calling thread, so the body
  // must not rely on threads started before. Leaving through _exit keeps the child from running
  // the parent's destructors and from printing its buffered output a second time.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // An exit code carries just eight bits, so bodies return small numbers. A child ended by a
  // signal gives -1, which none of these codes can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Adds the leak check that the tests here share. It takes its thread baseline once, before a test
// opens anything, and expectNothingLeft measures against that.
class OpenCloseTest : public OpenedAdapterTest {
 protected:
  void SetUp() override {
    OpenedAdapterTest::SetUp();
    // A sanitizer's runtime starts a helper thread with the first thread of the process.
    std::thread([] {}).join();
    // Taken after the base fixture's set-up and the throwaway thread, so whatever those leave
    // running belongs to the baseline. Tests then expect exactly baseThreads plus the event
    // threads, blinkers and callers they know of.
    baseThreads = settledThreadCount();
  }

  // Nothing of a failed or closed open is left: no handle, descriptor, lock or thread.
  void expectNothingLeft(const char* what) {
    // The handle count covers the whole table, so every handle of the test has to be closed before
    // this is called, not just the one under examination.
    EXPECT_EQ(UtilHandleCount(), 0u) << what;
    EXPECT_EQ(host.openDescriptors(), 0) << what;
    // Looks at the lock of tuv0 alone. A test that opens another adapter read-write has to check
    // that lock itself, as the partner test does for tuv1.
    EXPECT_FALSE(CAdapterLockHandler::instance().holds("tuv0")) << what;
    EXPECT_EQ(threadsSettleTo(baseThreads), baseThreads) << what;
  }

  // Copies the matching requests in the order the host received them, so front is the earliest and
  // back the latest.
  std::vector<_FIB> fibsOf(uint16_t command) {
    std::vector<_FIB> out;
    for (const _FIB& f : host.receivedFibs())
      if (f.Header.Command == command) out.push_back(f);
    return out;
  }

  int baseThreads = 0;
};

// Holds one seam call (a driver request or a control-file write) of the threads marked with
// holdThisThread, outside the simulated controller's own lock, until the test lets it go: a
// routine stands still at a known point while other threads act on its connection.
class SeamGate {
 public:
  // Thread-local, so a gate stops the marked thread while the event thread, the closing thread and
  // the test itself pass through the same functions unhindered. Call sets the mark for the thread
  // it starts.
  static thread_local bool holdThisThread;

  // Installs a copy of the seam in force with two entries replaced; the other entries keep their
  // former functions. An empty holdRequest means that no driver request is held, which suits a
  // test that wants to stop at a write.
  explicit SeamGate(std::function<bool(uint32_t request)> holdRequest, bool holdWrites = false)
      : holdRequest_(std::move(holdRequest)), holdWrites_(holdWrites) {
    // The static functions reach the gate through current_, so it is set, and the table filled,
    // before faos_SetSeam makes them reachable from other threads.
    current_ = this;
    inner_ = &faos_Seam();
    table_ = *inner_;
    table_.ioctl = ioctl;
    table_.writeText = writeText;
    faos_SetSeam(&table_);
  }
  // Releases first, so that a thread still standing in pass can go on. A held call reads inner_
  // after it wakes, so it has to end before the gate does: tests declare the gate before their
  // Call objects, which are then destroyed first and join their threads.
  ~SeamGate() {
    release();
    faos_SetSeam(inner_);
    current_ = nullptr;
  }
  SeamGate(const SeamGate&) = delete;
  SeamGate& operator=(const SeamGate&) = delete;

  // Returns false if no marked thread arrives within ten seconds. holding_ is not reset by a
  // release, so it says that a thread has been stopped, not that one is stopped now.
  bool waitUntilHolding() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return holding_; });
  }
  // Opens the gate for good. released_ stays set, so later requests of the same routine go
  // straight through and only the first stop counts.
  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  // Announces the stop, then sleeps until release. One condition variable carries both messages,
  // to the test that waits for the stop and to the thread that waits for the release, which is why
  // both sides use notify_all.
  void pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (released_) return;
    holding_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }
  // The seam table holds plain function pointers, so this has to be static and finds its gate
  // through current_. The real request is made after pass returns, so while the thread is held the
  // simulator has not seen the request yet.
  static int ioctl(int fd, uint32_t request, void* arg, void* buffer) {
    if (holdThisThread && current_->holdRequest_ && current_->holdRequest_(request)) current_->pass();
    return current_->inner_->ioctl(fd, request, arg, buffer);
  }
  static long writeText(const char* path, const char* text, size_t size) {
    if (holdThisThread && current_->holdWrites_) current_->pass();
    return current_->inner_->writeText(path, text, size);
  }

  // One pointer for the whole process, hence one gate at a time.
  static SeamGate* current_;
  std::function<bool(uint32_t)> holdRequest_;
  bool holdWrites_;
  // The seam that was in force before the gate. Held and unheld calls are both forwarded to it,
  // and the destructor puts it back.
  const KorOsSeam* inner_ = nullptr;
  KorOsSeam table_{};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool released_ = false;
};
thread_local bool SeamGate::holdThisThread = false;
SeamGate* SeamGate::current_ = nullptr;

// A call on a thread of its own whose end the test waits for (bounded): a call that hangs fails
// the test and ends the process, as a hung thread can be neither joined nor left behind.
class Call {
 public:
  // The mark is set on the new thread before the body runs, so even its first driver request can
  // be held. With held left false the thread passes any gate.
  explicit Call(std::function<KOR_STATUS()> body, bool held = false)
      : thread_([this, body = std::move(body), held] {
          SeamGate::holdThisThread = held;
          // The result is stored before done_, so a reader that sees done_ set also sees the final
          // result.
          result_ = body();
          done_ = true;
        }) {}
  // Waits for a call the test did not end itself, for instance after a failed ASSERT returned
  // early. Destroying a std::thread that is still joinable would terminate the process.
  ~Call() {
    if (thread_.joinable()) end("a call");
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  bool done() const { return done_.load(); }
  // Polls up to 2000 times 10 ms, then joins and hands back the status. It is meant to be called
  // once: after the join the thread is no longer joinable and the destructor has nothing left to
  // do.
  KOR_STATUS end(const char* what) {
    for (int i = 0; i < 2000 && !done_.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done_.load()) {
      ADD_FAILURE() << what << " did not return within 20 s";
      // _Exit flushes no streams, so without this the failure message just added could be lost.
      std::fflush(nullptr);
      std::_Exit(1);
    }
    thread_.join();
    return result_.load();
  }

 private:
  std::atomic<KOR_STATUS> result_{static_cast<KOR_STATUS>(-1)};
  std::atomic<bool> done_{false};
  // Declared last so that result_ and done_ are initialised before the thread that writes to them
  // starts.
  std::thread thread_;
};

TEST_F(OpenCloseTest, AccessModesEventThreadAndLock) {
  // What one access mode must lead to: the value kept in the context, whether an event thread
  // runs, and whether the adapter's exclusive lock is held.
  struct Case {
    uint32_t access;
    uint32_t stored;
    bool thread;
    bool lock;
  };
  // The two read-write rows take the lock and no other does. The low-level and utility modes run
  // without an event thread. The two old codes end up as the same stored values, 0 and 1, as their
  // current counterparts.
  const Case cases[] = {
      {KOR_ACC_READ_ONLY, 0, true, false},         {KOR_ACC_READ_WRITE, 1, true, true},
      {kKorAccessOldReadOnly, 0, true, false},     {kKorAccessOldReadWrite, 1, true, true},
      {KOR_ACC_LL_READ_ONLY, 2, false, false},     {KOR_ACC_UTILITY, 6, false, false},
      {KOR_ACC_SNAPSHOT, 4, true, false},          {KOR_TUV_CLUSTER_MANAGER, 8, true, false},
  };
  simOpen.addAdapter(0);
  // The modes take turns on the same adapter, so each round also depends on the previous close
  // having let it go completely.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "access " << c.access);
    KOR_HANDLE handle = 0;
    ASSERT_EQ(openAdapter(0, c.access, &handle), KOR_STATUS_SUCCESS);
    ASSERT_NE(handle, 0u);
    KORAPI_CONTEXT* context = UtilGetContextFromHandle(handle);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->access, c.stored);
    // The mode is kept twice, in the context and in the general information that callers can read,
    // and both must show the stored value rather than the code passed in.
    EXPECT_EQ(word(context, kGiAccess), c.stored);
    EXPECT_EQ(context->aifThread != nullptr, c.thread);
    EXPECT_EQ(context->aifStarted.load(), c.thread ? 1u : 0u);
    EXPECT_EQ(threadCount(), baseThreads + (c.thread ? 1 : 0));
    EXPECT_NE(context->blinkManager, nullptr);
    EXPECT_NE(context->apiMutex, nullptr);
    EXPECT_STREQ(faos_MutexName(context->apiMutex), "IvuWrapperMutexTUV0");
    EXPECT_EQ(CAdapterLockHandler::instance().holds("tuv0"), c.lock);
    EXPECT_EQ(context->adapterCount, 1u);
    EXPECT_EQ(context->adapterTable[0].handle, handle);
    EXPECT_EQ(context->adapterTable[0].serialNumber, simOpen.answers(0).serial);
    EXPECT_EQ(closeAdapter(handle), KOR_STATUS_SUCCESS);
    EXPECT_EQ(KorCloseAdapter(handle), KOR_STS_INVALID_HANDLE) << "a second close";
    expectNothingLeft("after the close");
  }
}

TEST_F(OpenCloseTest, RequestsOfTheOpen) {
  simOpen.addAdapter(0);
  // The open asks for the supplement only if the adapter announces it in its options, so the bit
  // is needed for that request to appear at all.
  host.adapter(0)->options(kKorOptionSupplement);
  ASSERT_EQ(openAdapter(0, KOR_ACC_READ_ONLY), KOR_STATUS_SUCCESS);
  const std::vector<_FIB> paused = fibsOf(KOR_FIB_IS_ADAPTER_PAUSED);
  const std::vector<_FIB> revision = fibsOf(KOR_FIB_CHECK_REVISION);
  const std::vector<_FIB> info = fibsOf(KOR_FIB_REQUEST_ADAPTER_INFO);
  const std::vector<_FIB> supplement = fibsOf(KOR_FIB_SUPPLEMENT_ADAPTER_INFO);
  ASSERT_EQ(paused.size(), 1u);
  ASSERT_EQ(revision.size(), 1u);
  ASSERT_GE(info.size(), 1u);  // the channel's own name check asks once too
  ASSERT_GE(supplement.size(), 1u);
  // As long as the longest payload compared below. The three shorter checks use the first bytes of
  // the same array.
  const uint8_t zeros[156] = {};
  EXPECT_EQ(paused[0].Header.Size, 4u);
  EXPECT_EQ(paused[0].Header.StructType, 1u);
  EXPECT_EQ(paused[0].Header.XferState, kFibDriverState);
  EXPECT_EQ(std::memcmp(paused[0].data, zeros, 4), 0);
  EXPECT_EQ(revision[0].Header.Size, 12u);
  EXPECT_EQ(korGetU32(revision[0].data, 0), 4u);
  // The version and build sent to the adapter are the same pair that the general information shows
  // under kGiApiVersion and kGiApiBuild.
  EXPECT_EQ(korGetU32(revision[0].data, 4), 0x04010400u);
  EXPECT_EQ(korGetU32(revision[0].data, 8), 6849u);
  // More than one request of this kind may have been recorded, so the latest one is examined.
  EXPECT_EQ(info.back().Header.Size, 4u);
  EXPECT_EQ(std::memcmp(info.back().data, zeros, 88), 0);
  EXPECT_EQ(supplement.back().Header.Size, 4u);
  EXPECT_EQ(std::memcmp(supplement.back().data, zeros, 156), 0);
  // The order of the identity commands: paused, revisions, information.
  std::vector<uint16_t> order;
  for (const _FIB& f : host.receivedFibs())
    if (f.Header.Command == KOR_FIB_IS_ADAPTER_PAUSED || f.Header.Command == KOR_FIB_CHECK_REVISION)
      order.push_back(f.Header.Command);
  // Comparing the whole vector checks the order and also that neither command was sent twice.
  // Commands of other kinds are left out of it.
  EXPECT_EQ(order, (std::vector<uint16_t>{KOR_FIB_IS_ADAPTER_PAUSED, KOR_FIB_CHECK_REVISION}));
}

TEST_F(OpenCloseTest, GeneralInformationAsTheOpenFillsIt) {
  sim::SimOpenAnswers& answers = simOpen.addAdapter(0);
  answers.serial = 0xABCD1234;
  answers.serialExtra = 0x77;
  answers.miscWord0 = 5;
  answers.oemId = 9;
  answers.alarmByte0 = 2;
  simOpen.apply(0);
  sim::SimAdapter& a = *host.adapter(0);
  a.infoWord(4, 2).infoWord(8, 3);
  // Each word gets a value that names its own offset, so a mixed-up source shows in the result.
  // For example 0x1024 at output offset 528 can only have come from information word 36.
  for (size_t offset : {12u, 16u, 20u, 24u, 36u, 40u, 44u, 48u, 52u, 56u, 64u, 76u})
    a.infoWord(offset, 0x1000 + static_cast<uint32_t>(offset));
  a.options(kKorOptionSupplement | kKorOptionAlarm | kKorOptionChannel1A | kKorOptionChannel1B);
  a.infoWord(84, 3);
  a.modelName("MODEL-77");
  a.supplementWord(28, 0x2828).supplementWord(32, 3).supplementWord(36, 0x3636);
  a.supplement[40] = 0x11;
  a.firmwareVersion = 0x05060708;
  a.firmwareBuild = 7123;
  a.driverVersion = 0x01020304;
  a.driverBuild = 2600;
  // The driver's value is 16 bits wide; 0xFFFE read as a signed 16-bit number is -2, which is how
  // the check on kGiPciBus reads it.
  a.pciBus = 0xFFFE;  // -2 as the driver reports it
  a.pciSlot = 9;
  host.adapter(0)->setChannels(3);
  simOpen.scsi().adapter(0).highestTarget = 15;
  KOR_HANDLE handle = 0;
  ASSERT_EQ(openAdapter(0, KOR_ACC_READ_WRITE, &handle), KOR_STATUS_SUCCESS);
  KORAPI_CONTEXT* c = UtilGetContextFromHandle(handle);
  ASSERT_NE(c, nullptr);

  EXPECT_EQ(word(c, 0), 0u);
  EXPECT_EQ(wide(c, kGiHostName, 52), L".");
  EXPECT_EQ(wide(c, kGiAdapterName, 16), L"TUV0");
  EXPECT_EQ(word(c, kGiApiVersion), 0x04010400u);
  EXPECT_EQ(word(c, kGiApiBuild), 6849u);
  EXPECT_EQ(word(c, kGiServiceWord1), 0u);
  EXPECT_EQ(word(c, kGiServiceWord2), 0u);
  EXPECT_EQ(word(c, 496), 0u);
  EXPECT_EQ(word(c, 500), 0u);
  EXPECT_EQ(word(c, kGiFsDriverVersion), 0x01020304u);
  EXPECT_EQ(word(c, kGiFsDriverBuild), 2600u);
  EXPECT_EQ(word(c, kGiMiniportVersion), 0x01020304u);
  EXPECT_EQ(word(c, kGiMiniportBuild), 2600u);
  EXPECT_EQ(word(c, kGiFirmwareVersion), 0x05060708u);
  EXPECT_EQ(word(c, kGiFirmwareBuild), 7123u);
  EXPECT_EQ(word(c, 528), 0x1000u + 36);
  EXPECT_EQ(word(c, 532), 0x1000u + 40);
  EXPECT_EQ(word(c, 536), 0x1000u + 44);
  EXPECT_EQ(word(c, 540), 0x1000u + 48);
  KOR_ADAPTER_ENUM_INFO record = {};
  // The expected type comes from the routine that fills the enumeration records, not from a
  // literal, so an open and an enumeration of the same adapter have to agree.
  PopulateOSIndependentPartAdapterEnum(&record, a.info.data(), a.supplement.data(), true);
  EXPECT_EQ(word(c, kGiAdapterType), record.adapterType);
  EXPECT_EQ(word(c, kGiAdapterKind), 3u) << "kind 2 with flavour 3";
  EXPECT_EQ(word(c, 552), 0x1000u + 12);
  EXPECT_EQ(word(c, 556), 0x1000u + 24);
  EXPECT_EQ(word(c, 560), 0x1000u + 16);
  EXPECT_EQ(word(c, 564), 0x1000u + 20);
  EXPECT_EQ(word(c, kGiChannelCount), 3u);
  EXPECT_EQ(word(c, kGiBusWord2), 15u);
  // Channels that exist start at state 1. Channel 1 becomes 2 because both its option bits are
  // set, and index 3 stays 0 because the adapter has three channels, 0 to 2.
  EXPECT_EQ(c->channelState[0], 1u);
  EXPECT_EQ(c->channelState[1], 2u) << "both channel option bits";
  EXPECT_EQ(c->channelState[2], 1u);
  EXPECT_EQ(c->channelState[3], 0u);
  // The largest of the three limits shown in the next lines: 0x40, 0x80 and 0x20 give 0x80.
  EXPECT_EQ(word(c, kGiLargestParam), 0x80u);
  EXPECT_EQ(word(c, kGiParam4), 0x40u);
  EXPECT_EQ(word(c, kGiParam40), 0x80u);
  EXPECT_EQ(word(c, kGiParam112), 0x20u);
  EXPECT_EQ(word(c, kGiSmallestParamA), 1032u);
  EXPECT_EQ(word(c, kGiSmallestParamB), 1032u);
  EXPECT_EQ(word(c, kGiMiscStatus0), 1u);
  EXPECT_EQ(word(c, kGiOne), 1u);
  // The adapter gives these four sizes in 512-byte blocks and the general information holds bytes:
  // 0x200 blocks become 0x40000.
  EXPECT_EQ(word(c, 608), 0x200u * 512);
  EXPECT_EQ(word(c, 612), 0x400u * 512);
  EXPECT_EQ(word(c, 616), 0x300u * 512);
  EXPECT_EQ(word(c, 620), 0x100u * 512);
  EXPECT_EQ(word(c, kGiMemoryWindow), 0xA00000u);
  EXPECT_EQ(word(c, kGiContainerCount), a.containers.containerSlots - 1);
  EXPECT_EQ(word(c, kGiContainerCount2), 0u);
  EXPECT_EQ(word(c, kGiWord636), 0u);
  EXPECT_EQ(word(c, kGiWord640), 30u);
  EXPECT_EQ(word(c, kGiSerialNumber), 0xABCD1234u);
  EXPECT_EQ(word(c, kGiSerialExtra), 0x77u);
  EXPECT_EQ(word(c, kGiOsType), 5u);
  EXPECT_EQ(word(c, kGiOsTypeOverride), 0u);
  EXPECT_EQ(static_cast<int16_t>(half(c, kGiPciBus)), -2);
  EXPECT_EQ(static_cast<int16_t>(half(c, kGiPciSlot)), 9);
  EXPECT_EQ(word(c, kGiOnlineExpansion), 1u);
  EXPECT_EQ(word(c, kGiFlavour), 4u) << "flavour 3";
  EXPECT_EQ(wide(c, kGiModel, 17), L"MODEL-77");
  EXPECT_EQ(word(c, kGiWord744), 0u);
  EXPECT_EQ(word(c, 748), 0x1000u + 52);
  EXPECT_EQ(word(c, 752), 0x1000u + 56);
  EXPECT_EQ(word(c, 756), 0u);
  EXPECT_EQ(word(c, 760), 0x1000u + 64);
  EXPECT_EQ(word(c, kGiAccess), 1u);
  EXPECT_EQ(word(c, kGiInfo76), 0x1000u + 76);
  EXPECT_EQ(word(c, kGiOptions), kKorOptionSupplement | kKorOptionAlarm | kKorOptionChannel1A | kKorOptionChannel1B);
  // The alarm word has three outcomes across these tests: an answer byte of 2 gives 1, an answer
  // byte of 1 gives 0, and an adapter without the alarm option gives 2.
  EXPECT_EQ(word(c, kGiAlarm), 1u);
  EXPECT_EQ(word(c, kGiOemId), 9u);
  EXPECT_EQ(word(c, kGiSupplement28), 0x2828u);
  EXPECT_EQ(word(c, kGiSupplement36), 0x3636u);
  EXPECT_EQ(half(c, kGiSupplementByte40), 0x11u);
  EXPECT_EQ(c->scsiMethod, simOpen.answers(0).scsiMethod);
  EXPECT_EQ(c->apiRevision, 6849u);
  EXPECT_EQ(c->connectionKind, 0u);
  EXPECT_EQ(c->simulatorKind, 0u);
}

// The simulator has supplement words to offer but the option bit is not set, so the open must
// neither ask for them nor let them show.
TEST_F(OpenCloseTest, WithoutSupplementOrAlarm) {
  simOpen.addAdapter(0);
  host.adapter(0)->supplementWord(28, 5).supplementWord(32, 3).supplementWord(36, 6);
  KOR_HANDLE handle = 0;
  ASSERT_EQ(openAdapter(0, KOR_ACC_READ_ONLY, &handle), KOR_STATUS_SUCCESS);
  KORAPI_CONTEXT* c = UtilGetContextFromHandle(handle);
  EXPECT_EQ(fibsOf(KOR_FIB_SUPPLEMENT_ADAPTER_INFO).size(), 0u);
  EXPECT_EQ(word(c, kGiSupplement28), 0u);
  EXPECT_EQ(word(c, kGiSupplement36), 0u);
  // All ones mark a byte that was not reported, which keeps it apart from a reported 0, stored as
  // 0.
  EXPECT_EQ(half(c, kGiSupplementByte40), 0xFFFFu);
  EXPECT_EQ(word(c, kGiAlarm), 2u) << "no alarm";
  // Without the two channel option bits, channel 1 has the same state as any other channel that
  // exists.
  EXPECT_EQ(c->channelState[1], 1u);
  EXPECT_EQ(host.adapter(0)->containers.codeCounts[190], 0u) << "no alarm query without the option";
}

TEST_F(OpenCloseTest, SupplementLevelsAndAlarmOff) {
  struct Case {
    uint32_t level;
    uint8_t byte40;
    uint32_t word788;
    uint16_t word792;
  };
  // The level in supplement word 32 decides how much of the supplement counts: word 36 is taken
  // from level 2 on and byte 40 from level 3 on. At level 3 a byte of 0xFF still reads as 0xFFFF,
  // the same as not reported, while 0x00 reads as 0.
  const Case cases[] = {{1, 0x22, 0, 0xFFFF}, {2, 0x22, 0x99, 0xFFFF}, {3, 0xFF, 0x99, 0xFFFF}, {3, 0x00, 0x99, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "level " << k.level << " byte " << int(k.byte40));
    simOpen.addAdapter(0).alarmByte0 = 0x01;
    simOpen.apply(0);
    host.adapter(0)->options(kKorOptionSupplement | kKorOptionAlarm).supplementWord(32, k.level).supplementWord(36, 0x99);
    host.adapter(0)->supplement[40] = k.byte40;
    KOR_HANDLE handle = 0;
    ASSERT_EQ(openAdapter(0, KOR_ACC_READ_ONLY, &handle), KOR_STATUS_SUCCESS);
    KORAPI_CONTEXT* c = UtilGetContextFromHandle(handle);
    EXPECT_EQ(word(c, kGiSupplement36), k.word788);
    EXPECT_EQ(half(c, kGiSupplementByte40), k.word792);
    EXPECT_EQ(word(c, kGiAlarm), 0u) << "alarm answer without bit value 2";
    EXPECT_EQ(closeAdapter(handle), KOR_STATUS_SUCCESS);
  }
}

TEST_F(OpenCloseTest, AdapterKindAndFlavour) {
  struct Case {
    uint32_t word4, word8, kind;
  };
  // Information word 4 decides the kind, and word 8 matters in the rows where word 4 is 2: there 1
  // gives 1, 4 gives 4, and 5 or 0 falls to 8. Word 4 values 4 and 11 share kind 6.
  const Case kinds[] = {{1, 0, 0}, {2, 1, 1}, {2, 4, 4}, {2, 5, 8}, {2, 0, 8}, {3, 0, 5},
                        {4, 0, 6}, {5, 0, 7}, {9, 0, 9}, {10, 0, 10}, {11, 0, 6}};
  // Pairs of information word 84 and the flavour expected from it. 1, 4 and 5 give 1, 2 gives 3, 3
  // gives 4, and the values outside that range, 0 and 6, give 2.
  const uint32_t flavours[][2] = {{1, 1}, {2, 3}, {3, 4}, {4, 1}, {5, 1}, {0, 2}, {6, 2}};
  for (size_t i = 0; i < sizeof kinds / sizeof kinds[0]; ++i) {
    const Case& k = kinds[i];
    // Seven flavour pairs are cycled over eleven kinds, so row 7 starts again with the first pair
    // and every pair is used at least once.
    const uint32_t* f = flavours[i % (sizeof flavours / sizeof flavours[0])];
    SCOPED_TRACE(testing::Message() << "word4 " << k.word4 << " word8 " << k.word8 << " flavour " << f[0]);
    simOpen.addAdapter(0);
    host.adapter(0)->infoWord(4, k.word4).infoWord(8, k.word8).infoWord(84, f[0]);
    KOR_HANDLE handle = 0;
    // This mode takes no lock and starts no event thread, which keeps the rounds short; the fields
    // checked here are filled in all the same.
    ASSERT_EQ(openAdapter(0, KOR_ACC_LL_READ_ONLY, &handle), KOR_STATUS_SUCCESS);
    EXPECT_EQ(word(UtilGetContextFromHandle(handle), kGiAdapterKind), k.kind);
    EXPECT_EQ(word(UtilGetContextFromHandle(handle), kGiFlavour), f[1]);
    EXPECT_EQ(closeAdapter(handle), KOR_STATUS_SUCCESS);
  }
}

// Each case asks for read-write access, the mode that takes the most: lock, descriptor, handle and
// event thread. Whatever had been acquired by the time of the refusal must be given back.
TEST_F(OpenCloseTest, EveryRefusalLeavesNothingBehind) {
  char localName[256] = {};
  ASSERT_EQ(::gethostname(localName, sizeof localName - 1), 0);
  // One refusal: the arguments of the open, the change made to the simulator beforehand, and the
  // status that must come back.
  struct Case {
    const char* what;
    std::string name;
    const char* server;
    uint32_t revision;
    std::function<void()> setup;
    KOR_STATUS expected;
  };
  const auto none = [] {};
  // Each row departs from a working open in one respect. The build limits sit just below the
  // smallest accepted value, 2119 against 2120. For names, an adapter number that is merely absent
  // gives "not found", whereas a number out of range or another prefix gives an invalid adapter
  // type. Naming the local host without an adapter after it counts as a bad name.
  const std::vector<Case> cases = {
      {"API revision 2119", "tuv0", nullptr, 2119, none, KOR_STS_API_REVISION_TOO_OLD},
      {"API revision 0", "tuv0", nullptr, 0, none, KOR_STS_API_REVISION_TOO_OLD},
      {"firmware build 2119", "tuv0", nullptr, 6849, [&] { host.adapter(0)->firmwareBuild = 2119; },
       KOR_STS_FIRMWARE_TOO_OLD},
      {"revision exchange refused", "tuv0", nullptr, 6849, [&] { host.adapter(0)->acceptRevision = false; },
       KOR_STS_FIRMWARE_REFUSED_REVISION},
      {"adapter paused", "tuv0", nullptr, 6849, [&] { host.adapter(0)->paused = true; },
       KOR_STS_OPEN_ADAPTER_PAUSED},
      {"driver too new", "tuv0", nullptr, 6849, [&] { host.adapter(0)->driverAccepts = false; },
       KOR_STS_MINIPORT_DRV_TOO_NEW},
      {"driver too old", "tuv0", nullptr, 6849, [&] { host.adapter(0)->driverBuild = 2119; },
       KOR_STS_MINIPORT_DRV_TOO_OLD},
      {"bus information refused", "tuv0", nullptr, 6849,
       [&] { simOpen.scsi().adapter(0).refused = {KOR_SCSI_BUS_INFO_ENHANCED, KOR_SCSI_BUS_INFO_BASIC}; },
       KOR_STS_SCSI_BAD_STATUS},
      {"clustered adapter", "tuv0", nullptr, 6849, [&] { host.adapter(0)->infoWord(60, 1); },
       KOR_STS_CLUSTERED_ADAPTER_REFUSED},
      {"clustered on a channel mask", "tuv0", nullptr, 6849,
       [&] { host.adapter(0)->infoWord(60, 2).infoWord(64, 1); }, KOR_STS_CLUSTERED_ADAPTER_REFUSED},
      {"no such adapter", "tuv5", nullptr, 6849, none, KOR_STS_NOT_FOUND},
      {"adapter number too large", "tuv16", nullptr, 6849, none, KOR_STS_UX_INVALID_ADAPTER_TYPE},
      {"another maker's prefix", "ivu0", nullptr, 6849, none, KOR_STS_UX_INVALID_ADAPTER_TYPE},
      {"node not permitted", "tuv0", nullptr, 6849, [&] { host.failRequest(sim::SimRequest::Open, EACCES); },
       KOR_STS_UX_AUTH_REQUIRED},
      {"empty name", "", nullptr, 6849, none, KOR_STS_BAD_ADAPTER_NAME},
      {"name too long", std::string(830, 'a'), nullptr, 6849, none, KOR_STS_ADAPTER_NAME_TOO_LONG},
      {"no adapter part", "\\\\" + std::string(localName), nullptr, 6849, none, KOR_STS_BAD_ADAPTER_NAME},
      {"server twice", "\\\\\\SRV\\\\HOST\\tuv0", "SRV2", 6849, none, KOR_STS_SERVER_GIVEN_TWICE},
      {"remote host", "\\\\otherhost\\tuv0", nullptr, 6849, none, KOR_STS_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Adding the adapter anew and clearing the faults come before the setup, so that what one case
    // changed does not decide the result of the next.
    simOpen.addAdapter(0);
    host.clearFaults();
    c.setup();
    // Both outputs start with values that are not zero, so the checks below prove that a refused
    // open writes zero to them and does not just leave them alone.
    KOR_HANDLE handle = 0xDEAD;
    KOR_HANDLE partner = 0xBEEF;
    EXPECT_EQ(KorOpenAdapter2A(c.name.c_str(), c.server, c.revision, KOR_ACC_READ_WRITE, 1, nullptr, nullptr, &handle,
                               &partner),
              c.expected);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(partner, 0u);
    expectNothingLeft(c.what);
  }
  host.clearFaults();
  simOpen.addAdapter(0);
  // There is nowhere to return a handle to, so the call is refused for its arguments, although the
  // adapter and the name are good.
  EXPECT_EQ(KorOpenAdapter2A("tuv0", nullptr, 6849, 0, 1, nullptr, nullptr, nullptr, nullptr),
            KOR_STS_MISSING_ARGUMENT);
  // 0xC3 starts a two-byte UTF-8 sequence, but 0x28 is not a continuation byte, so the name cannot
  // be converted to wide characters.
  const char invalid[] = {'t', 'u', 'v', '\xC3', '\x28', 0};  // not UTF-8
  KOR_HANDLE handle = 0;
  // Converting narrow text depends on the LC_CTYPE locale, which belongs to the whole process. A
  // UTF-8 locale is chosen so that these bytes count as malformed, and "C" is put back afterwards
  // for the other tests.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  EXPECT_EQ(KorOpenAdapter2A(invalid, nullptr, 6849, 0, 1, nullptr, nullptr, &handle, nullptr),
            KOR_STS_BAD_ADAPTER_NAME);
  std::setlocale(LC_CTYPE, "C");
  expectNothingLeft("after the argument checks");
}

TEST_F(OpenCloseTest, RevisionsThatPass) {
  simOpen.addAdapter(0);
  // 2120 is the lowest build that passes, next to the refused 2119. 0xFFFFFFFF passes too, which
  // shows an unsigned comparison: as a signed number it would be -1 and fall below the limit.
  for (uint32_t revision : {2120u, 6849u, 6850u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(revision);
    KOR_HANDLE handle = 0;
    ASSERT_EQ(openAdapter(0, KOR_ACC_READ_ONLY, &handle, revision), KOR_STATUS_SUCCESS);
    EXPECT_EQ(closeAdapter(handle), KOR_STATUS_SUCCESS);
  }
  host.adapter(0)->firmwareBuild = 2120;
  KOR_HANDLE handle = 0;
  EXPECT_EQ(openAdapter(0, KOR_ACC_READ_ONLY, &handle), KOR_STATUS_SUCCESS) << "firmware build 2120";
}

TEST_F(OpenCloseTest, LocalHostNameAndWideForms) {
  simOpen.addAdapter(0);
  char localName[256] = {};
  ASSERT_EQ(::gethostname(localName, sizeof localName - 1), 0);
  // Written out, the name is two backslashes, the local host name, one backslash and the adapter.
  // A host name that is this machine's own counts as local, and the context then shows "." for the
  // host.
  const std::string named = std::string("\\\\") + localName + "\\tuv0";
  KOR_HANDLE handle = 0;
  ASSERT_EQ(KorOpenAdapterA(named.c_str(), nullptr, 6849, KOR_ACC_READ_ONLY, &handle, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_EQ(wide(UtilGetContextFromHandle(handle), kGiHostName, 52), L".");
  EXPECT_EQ(KorCloseAdapter(handle), KOR_STATUS_SUCCESS);
  // One leading backslash is accepted as well. The lock is still found under the plain name tuv0,
  // so the prefix does not become part of the lock's key.
  ASSERT_EQ(KorOpenAdapterW(L"\\tuv0", nullptr, 6849, KOR_ACC_READ_WRITE, &handle, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_TRUE(CAdapterLockHandler::instance().holds("tuv0"));
  EXPECT_EQ(KorCloseAdapter(handle), KOR_STATUS_SUCCESS);
  // The adapter name is accepted in capitals. These opens go to the library directly, so the test
  // closes each handle itself before the final check.
  ASSERT_EQ(KorOpenAdapter2W(L"TUV0", L"", 6849, KOR_ACC_READ_ONLY, 1, nullptr, nullptr, &handle, nullptr),
            KOR_STATUS_SUCCESS)
      << "an empty server is none";
  EXPECT_EQ(KorCloseAdapter(handle), KOR_STATUS_SUCCESS);
  ASSERT_EQ(KorOpenAdapter2W(L"tuv0", L"SRV", 6849, KOR_ACC_READ_ONLY, 1, nullptr, nullptr, &handle, nullptr),
            KOR_STATUS_SUCCESS)
      << "a server matters to remote hosts only";
  EXPECT_EQ(KorCloseAdapter(handle), KOR_STATUS_SUCCESS);
  expectNothingLeft("after the wide opens");
}

TEST_F(OpenCloseTest, ClusteredAdapterOnceClusterForAllIsSet) {
  // The flag is process-wide and only ever set: the check runs in a child process.
  simOpen.addAdapter(0);
  host.adapter(0)->infoWord(60, 1);
  // Each return code stands for one step, so a failure shows where the child stopped: 1 for the
  // refusal before the flag is set, 2 for the open after it, 3 for the handles and 4 for the
  // close.
  const int code = inChild([] {
    KOR_HANDLE handle = 0;
    if (KorOpenAdapter2A("tuv0", nullptr, 6849, KOR_ACC_READ_ONLY, 1, nullptr, nullptr, &handle, nullptr) !=
        KOR_STS_CLUSTERED_ADAPTER_REFUSED)
      return 1;
    KorSetClusterForAll();
    // Starts at a value other than zero, so a result of 0 shows that the successful open wrote it:
    // there is no partner here.
    KOR_HANDLE partner = 0x55;
    if (KorOpenAdapter2A("tuv0", nullptr, 6849, KOR_ACC_READ_ONLY, 1, nullptr, nullptr, &handle, &partner) !=
        KOR_STATUS_SUCCESS)
      return 2;
    if (handle == 0 || partner != 0) return 3;
    return KorCloseAdapter(handle) == KOR_STATUS_SUCCESS ? 0 : 4;
  });
  EXPECT_EQ(code, 0);
}

// Another process over the same scenario, forked before this one opens anything: on 'w' or
// 'r' it opens read-write or read-only (and closes again) and answers the status's low byte.
class OtherProcess {
 public:
  // Both pipes exist before the fork so that both processes hold their ends. The child stays in
  // its loop and leaves through _exit, so it never returns into the test that built the object.
  OtherProcess() {
    if (::pipe(toChild_) != 0 || ::pipe(fromChild_) != 0) std::abort();
    // An object of this class has to be built before the test opens its own connection. Otherwise
    // the child would inherit the descriptors and the table of an open adapter, and it would not
    // count as an independent process.
    pid_ = ::fork();
    if (pid_ == 0) {
      char order;
      // The child keeps its own copy of the pipe's write end, so this read does not end when the
      // parent closes its side. That is why the destructor sends 'q'.
      while (::read(toChild_[0], &order, 1) == 1 && order != 'q') {
        KOR_HANDLE h = 0;
        const uint32_t access = order == 'w' ? KOR_ACC_READ_WRITE : KOR_ACC_READ_ONLY;
        const KOR_STATUS status = KorOpenAdapter2A("tuv0", nullptr, 6849, access, 1, nullptr, nullptr, &h, nullptr);
        // Closed again before the answer is sent, so by the time the parent reads the answer this
        // process no longer holds the adapter.
        if (h != 0) KorCloseAdapter(h);
        const char answer = static_cast<char>(static_cast<int>(status) & 0xFF);
        if (::write(fromChild_[1], &answer, 1) != 1) ::_exit(2);
      }
      ::_exit(0);
    }
  }
  // Asks the child to leave and kills it only if the message cannot be written. In both cases
  // waitpid collects it, so no ended child stays behind.
  ~OtherProcess() {
    const char quit = 'q';
    if (::write(toChild_[1], &quit, 1) != 1) ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    for (int fd : {toChild_[0], toChild_[1], fromChild_[0], fromChild_[1]}) ::close(fd);
  }
  // Sends one order and blocks until the child has answered. The answer goes through unsigned
  // char, so a status byte of 128 or more stays positive and cannot be mistaken for the -1 of a
  // broken pipe.
  int opens(char order) {
    char answer = 0;
    if (::write(toChild_[1], &order, 1) != 1 || ::read(fromChild_[0], &answer, 1) != 1) return -1;
    return static_cast<unsigned char>(answer);
  }

 private:
  int toChild_[2] = {-1, -1};
  int fromChild_[2] = {-1, -1};
  pid_t pid_ = -1;
};

TEST_F(OpenCloseTest, ReadWriteIsExclusiveAcrossProcesses) {
  simOpen.addAdapter(0);
  // Comes before the open below, as the child must be forked while this process has no connection.
  OtherProcess other;
  KOR_HANDLE handle = 0;
  ASSERT_EQ(openAdapter(0, KOR_ACC_READ_WRITE, &handle), KOR_STATUS_SUCCESS);
  EXPECT_EQ(other.opens('w'), KOR_STS_OPENED_READ_WRITE);
  EXPECT_EQ(other.opens('r'), KOR_STATUS_SUCCESS) << "readers are not kept out";
  ASSERT_EQ(closeAdapter(handle), KOR_STATUS_SUCCESS);
  EXPECT_EQ(other.opens('w'), KOR_STATUS_SUCCESS) << "the close released the lock";
  ASSERT_EQ(openAdapter(0, KOR_ACC_READ_WRITE, &handle), KOR_STATUS_SUCCESS) << "the other process let go too";
}

TEST_F(OpenCloseTest, OpenMakesTheMissingNode) {
  simOpen.addAdapter(2);
  // A recognisable major number for the driver. The node made by the open must carry it, with the
  // adapter number, here 2, as its minor number.
  host.setMajor(231);
  KOR_HANDLE handle = 0;
  ASSERT_EQ(openAdapter(2, KOR_ACC_READ_ONLY, &handle), KOR_STATUS_SUCCESS);
  const auto nodes = host.madeNodes();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].path, root.file("/dev/tuv2"));
  EXPECT_EQ(major(nodes[0].device), 231u);
  EXPECT_EQ(minor(nodes[0].device), 2u);
  host.clearFaults();
  EXPECT_EQ(openAdapter(7, KOR_ACC_READ_ONLY), KOR_STS_NOT_FOUND) << "an adapter the driver does not list";
  // Still the one node from the first open: a number the driver does not list must be refused
  // before a node is made for it.
  EXPECT_EQ(host.madeNodes().size(), 1u);
}

// A close waits for the calls already running on the connection, also on a utility
// connection, whose frames take no API mutex: nothing of the connection goes while a call
// still uses it.
TEST_F(OpenCloseTest, CloseWaitsForCallsInFlight) {
  simOpen.addAdapter(0);
  KOR_HANDLE handle = 0;
  ASSERT_EQ(openAdapter(0, KOR_ACC_UTILITY, &handle), KOR_STATUS_SUCCESS);
  constexpr uint16_t kProbe = 900;  // answered by this test alone
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool release = false;
  // Stands in for a slow adapter: it reports that the request has arrived and then blocks inside
  // it. The locals it captures by reference have to outlive the request, which the joins at the
  // end ensure.
  host.onFib(kProbe, [&](sim::SimRequestContext&, _FIB& fib) {
    std::unique_lock<std::mutex> lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
    fib.Header.Size = 64;
    return 0;
  });
  std::atomic<int> callResult{-1};
  std::thread call([&] {
    _FIB fib;
    korInitFib(&fib, kProbe, 32);
    callResult = KorSendReceiveFib(handle, &fib);
  });
  {
    // The close may start only once the request is inside the handler. Started earlier, it could
    // win the race, and the call would find its handle already closed.
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return entered; });
  }
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    KorCloseAdapter(handle);
    closed = true;
  });
  // Gives the closer time to reach its wait. If it is slow to start, the check below still passes,
  // so a loaded machine cannot make this test fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(closed.load()) << "the close waits for the call in flight";
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  changed.notify_all();
  call.join();
  closer.join();
  EXPECT_EQ(callResult.load(), KOR_STATUS_SUCCESS);
  // The handle was closed by the library call and not through closeAdapter, so it is taken off the
  // fixture's list of open adapters by hand.
  openedAdapters.clear();
  expectNothingLeft("a close after a call in flight");
}

TEST_F(OpenCloseTest, CloseStopsEventThreadAndBlinkersAndCallsBack) {
  simOpen.addAdapter(0);
  host.adapter(0)->addDevice(0, 1, 0, true);  // disks with slices: the blinkers read them
  host.adapter(0)->addDevice(1, 2, 0, true);
  KOR_HANDLE handle = 0;
  ASSERT_EQ(openAdapter(0, KOR_ACC_READ_WRITE, &handle), KOR_STATUS_SUCCESS);
  KORAPI_CONTEXT* c = UtilGetContextFromHandle(handle);
  // Bus and target follow the two devices added above, bus 0 with target 1 and bus 1 with target
  // 2. Each drive gets a worker of its own, which blinks until the close stops it.
  for (uint8_t bus : {0, 1}) {
    KOR_STORAGE_DEVICE device = {};
    device.bus = bus;
    device.target = static_cast<uint8_t>(bus + 1);
    device.adapterId = korOwnAdapterId(c);
    EXPECT_EQ(c->blinkManager->BlinkDrive(c, &device, kBlinkForever), KOR_STATUS_SUCCESS);
  }
  EXPECT_EQ(c->blinkManager->workers(), 2u);
  EXPECT_EQ(threadCount(), baseThreads + 3) << "event thread and two blinkers";
  struct Calls {
    int count = 0;
    KOR_HANDLE handle = 0;
    uint32_t event = 0;
    // Not null at first, so that the null passed by the close shows up as a change.
    void* details = reinterpret_cast<void*>(1);
  } calls;
  // A lambda without captures converts to the plain function pointer that the context stores, and
  // the user pointer brings the counters back in. The fields are set directly, not by registering,
  // so no report of a registration disturbs the count.
  c->generalCallback = [](KOR_HANDLE h, uint32_t event, void* details, void* user) {
    Calls* k = static_cast<Calls*>(user);
    ++k->count;
    k->handle = h;
    k->event = event;
    k->details = details;
    return KOR_STATUS_SUCCESS;
  };
  c->callbackContext = &calls;
  // Lets through event 2, the one the close reports about itself.
  c->eventMask = 2;
  ASSERT_EQ(closeAdapter(handle), KOR_STATUS_SUCCESS);
  EXPECT_EQ(calls.count, 1);
  EXPECT_EQ(calls.handle, handle);
  EXPECT_EQ(calls.event, 2u);
  EXPECT_EQ(calls.details, nullptr);
  expectNothingLeft("after closing with blinkers");
  EXPECT_EQ(KorCloseAdapter(handle), KOR_STS_INVALID_HANDLE);
  EXPECT_EQ(calls.count, 1) << "the second close calls nobody";
}

// A failed request at every step of the open: the open fails cleanly or goes on (steps whose
// failure it tolerates), and nothing is left once the handle (if any) is closed.
TEST_F(OpenCloseTest, FailureAtEveryRequestLeaksNothing) {
  simOpen.addAdapter(0);
  host.adapter(0)->options(kKorOptionSupplement | kKorOptionAlarm);
  KOR_HANDLE handle = 0;
  // A first open and close outside the count, so that work done once per process does not shift
  // the numbering of the requests counted next.
  ASSERT_EQ(openAdapter(0, KOR_ACC_READ_WRITE, &handle), KOR_STATUS_SUCCESS);
  ASSERT_EQ(closeAdapter(handle), KOR_STATUS_SUCCESS);
  host.resetCounts();
  ASSERT_EQ(openAdapter(0, KOR_ACC_READ_WRITE, &handle), KOR_STATUS_SUCCESS);
  // Read before the close, so it covers only the requests of the open, and each of them gets its
  // turn to fail below.
  const uint64_t fibs = host.count(sim::SimRequest::SendFib);
  ASSERT_EQ(closeAdapter(handle), KOR_STATUS_SUCCESS);
  ASSERT_GT(fibs, 10u);
  int failed = 0;
  // The fault skips the first "after" requests and then strikes once: 0 fails the first request
  // and 2 the third. The trace message counts from one.
  for (uint32_t after = 0; after < fibs; ++after) {
    SCOPED_TRACE(testing::Message() << "FIB " << after + 1 << " fails");
    host.clearFaults();
    host.failRequest(sim::SimRequest::SendFib, EIO, after, 1);
    const KOR_STATUS status = openAdapter(0, KOR_ACC_READ_WRITE, &handle);
    if (status != KOR_STATUS_SUCCESS) {
      ++failed;
      EXPECT_EQ(handle, 0u);
    } else {
      EXPECT_EQ(closeAdapter(handle), KOR_STATUS_SUCCESS);
    }
    host.clearFaults();
    expectNothingLeft("after the injected failure");
  }
  // Shows that the injected errors really reach steps the open depends on. If it tolerated nearly
  // all of them, the leak checks above would prove little.
  EXPECT_GT(failed, 5);
}

TEST_F(OpenCloseTest, ThousandOpensAndClosesLeakNothing) {
  simOpen.addAdapter(0);
  // The simulator's own list of requests would otherwise grow with each round and look like a leak
  // in the heap figure.
  host.setRecording(false);
  host.setVirtualSleep(true);  // the OS layer's 50 ms polls take no time
  KOR_HANDLE handle = 0;
  for (int i = 0; i < 5; ++i) {  // lazily made process state settles first
    ASSERT_EQ(openAdapter(0, KOR_ACC_READ_WRITE, &handle), KOR_STATUS_SUCCESS);
    ASSERT_EQ(closeAdapter(handle), KOR_STATUS_SUCCESS);
    simOpen.scsi().resetLog();
  }
  ASSERT_EQ(threadsSettleTo(baseThreads), baseThreads);
  const int descriptors = descriptorCount();
  // The bytes in use as the C library's allocator sees them, read after the warm-up rounds so that
  // memory allocated once is not counted.
  const size_t heap = mallinfo2().uordblks;
  for (int i = 0; i < 1000; ++i) {
    // Alternates between the mode that takes the adapter's lock and one that does not, so both
    // ways of closing are repeated 500 times.
    const uint32_t access = i % 2 == 0 ? KOR_ACC_READ_WRITE : KOR_ACC_READ_ONLY;
    ASSERT_EQ(openAdapter(0, access, &handle), KOR_STATUS_SUCCESS) << i;
    ASSERT_EQ(closeAdapter(handle), KOR_STATUS_SUCCESS) << i;
    simOpen.scsi().resetLog();  // the simulator's own log of sub-commands is not the library's
  }
  EXPECT_EQ(descriptorCount(), descriptors);
  EXPECT_EQ(host.openDescriptors(), 0);
  EXPECT_EQ(threadsSettleTo(baseThreads), baseThreads);
  EXPECT_EQ(UtilHandleCount(), 0u);
  // 1,000 rounds in a few kilobytes: nothing stays behind per round.
  const size_t after = mallinfo2().uordblks;
  // The sizes are unsigned, so a heap that has shrunk counts as 0 instead of wrapping to a huge
  // number. 16 KB over 1,000 rounds is about 16 bytes a round: losing one 32-byte block each time
  // would already exceed it.
  EXPECT_LT(after > heap ? after - heap : 0, 16u * 1024) << "heap before " << heap << ", after " << after;
}

// The largest of three limits compared unsigned, the smallest of eight compared signed (each
// case moves the extreme to another word), and block counts too large for bytes in 32 bits.
TEST_F(OpenCloseTest, ContainerParameterExtremes) {
  struct Case {
    // Offset and value of each parameter word that this case changes; the others keep the
    // simulator's defaults, which give 0x80 as the largest and 1032 as the smallest.
    std::vector<std::pair<size_t, uint32_t>> words;
    uint32_t largest;
    int32_t smallest;
  };
  // The values separate signed from unsigned comparison. 0x80000000 must win as the largest,
  // though as a signed number it would be negative and lose to 0x80. -5 must win as the smallest,
  // though read as unsigned it would be above four billion.
  const Case cases[] = {
      {{{112, 0x80000000u}}, 0x80000000u, 1032},
      {{{4, 0x90}}, 0x90, 1032},
      {{{176, static_cast<uint32_t>(-5)}}, 0x80, -5},
      {{{284, 7}, {32, 9}}, 0x80, 7},
      {{{32, 0x7FFFFFFF}, {68, 0x80000000u}}, 0x80, INT32_MIN},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "first word at " << k.words[0].first);
    sim::SimOpenAnswers& answers = simOpen.addAdapter(0);
    for (const auto& w : k.words) korPutU32(answers.params.data(), w.first, w.second);
    simOpen.apply(0);
    KOR_HANDLE handle = 0;
    ASSERT_EQ(openAdapter(0, KOR_ACC_LL_READ_ONLY, &handle), KOR_STATUS_SUCCESS);
    KORAPI_CONTEXT* c = UtilGetContextFromHandle(handle);
    EXPECT_EQ(word(c, kGiLargestParam), k.largest);
    EXPECT_EQ(static_cast<int32_t>(word(c, kGiSmallestParamA)), k.smallest);
    EXPECT_EQ(static_cast<int32_t>(word(c, kGiSmallestParamB)), k.smallest);
    EXPECT_EQ(closeAdapter(handle), KOR_STATUS_SUCCESS);
  }
  // Sizes in blocks whose byte count passes 32 bits stay at the largest size the word holds
  // instead of wrapping to a small one.
  sim::SimOpenAnswers& answers = simOpen.addAdapter(0);
  // The sizes are multiplied by 512. 0x00800000 blocks make 2^32 bytes, one more than a 32-bit
  // word can hold, so the result stays at 0xFFFFFFFF; 0x007FFFFF blocks make 0xFFFFFE00 and still
  // fit. Words 44, 52 and 48 arrive at offsets 608, 612 and 616.
  korPutU32(answers.params.data(), 44, 0x00800000u);  // exactly 2^32 bytes
  korPutU32(answers.params.data(), 52, 0x007FFFFFu);  // the largest that fits
  korPutU32(answers.params.data(), 48, 0xFFFFFFFFu);
  simOpen.apply(0);
  KOR_HANDLE handle = 0;
  ASSERT_EQ(openAdapter(0, KOR_ACC_LL_READ_ONLY, &handle), KOR_STATUS_SUCCESS);
  KORAPI_CONTEXT* c = UtilGetContextFromHandle(handle);
  EXPECT_EQ(word(c, 608), 0xFFFFFFFFu);
  EXPECT_EQ(word(c, 612), 0xFFFFFE00u);
  EXPECT_EQ(word(c, 616), 0xFFFFFFFFu);
  // The fourth size was not changed and shows that holding the others at the limit leaves it
  // alone.
  EXPECT_EQ(word(c, 620), 0x100u * 512);
}

// A connection that holds its cluster partner's handle closes the partner with it.
TEST_F(OpenCloseTest, CloseTakesThePartnerWithIt) {
  simOpen.addAdapter(0);
  simOpen.addAdapter(1);
  KOR_HANDLE primary = 0, partner = 0;
  ASSERT_EQ(openAdapter(0, KOR_ACC_READ_WRITE, &primary), KOR_STATUS_SUCCESS);
  ASSERT_EQ(openAdapter(1, KOR_ACC_READ_WRITE, &partner), KOR_STATUS_SUCCESS);
  // Two ordinary opens are turned into a pair by writing the field directly, so no cluster has to
  // be simulated.
  UtilGetContextFromHandle(primary)->partnerHandle = partner;
  EXPECT_EQ(threadCount(), baseThreads + 2);
  EXPECT_TRUE(CAdapterLockHandler::instance().holds("tuv1"));
  EXPECT_EQ(closeAdapter(primary), KOR_STATUS_SUCCESS);
  EXPECT_EQ(closeAdapter(partner), KOR_STS_INVALID_HANDLE) << "closed with its primary";
  // Asked separately because expectNothingLeft looks at the lock of tuv0 alone.
  EXPECT_FALSE(CAdapterLockHandler::instance().holds("tuv1"));
  expectNothingLeft("after closing the pair");
}

TEST_F(OpenCloseTest, ModelOfSeventeenCharactersIsKeptWhole) {
  simOpen.addAdapter(0);
  // Exactly as long as the field. A routine that put its terminator in the last place of the field
  // would lose the Q.
  host.adapter(0)->options(kKorOptionSupplement).modelName("ABCDEFGHIJKLMNOPQ");
  KOR_HANDLE handle = 0;
  ASSERT_EQ(openAdapter(0, KOR_ACC_READ_ONLY, &handle), KOR_STATUS_SUCCESS);
  KORAPI_CONTEXT* c = UtilGetContextFromHandle(handle);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(wide(c, kGiModel, 17), L"ABCDEFGHIJKLMNOPQ");
  EXPECT_EQ(word(c, kGiWord744), 0u) << "the word after the model ends it";
}

// A host that runs the event loop itself (KorInitCreateThread) and closes without stopping it
// first: the close stops the loop and waits for it before the context goes. The flag is
// process-wide and only ever set, so this runs in a child process; a close that leaves the
// loop waiting would hang the child, which the alarm ends.
TEST_F(OpenCloseTest, CloseStopsAHostDrivenLoop) {
  simOpen.addAdapter(0);
  const int code = inChild([this] {
    ::alarm(30);
    // From here on an open in this process starts no event thread and leaves the loop to the host,
    // which the check of hostDrivenAif and aifThread confirms.
    KorInitCreateThread(1);
    KOR_HANDLE handle = 0;
    if (KorOpenAdapter2A("tuv0", nullptr, 6849, KOR_ACC_READ_ONLY, 1, nullptr, nullptr, &handle, nullptr) !=
        KOR_STATUS_SUCCESS)
      return 1;
    const KORAPI_CONTEXT* c = UtilGetContextFromHandle(handle);
    if (c == nullptr || c->hostDrivenAif != 1 || c->aifThread != nullptr) return 2;
    if (KorCloseAdapter(handle) != KOR_STATUS_SUCCESS) return 3;  // the loop never ran
    if (KorOpenAdapter2A("tuv0", nullptr, 6849, KOR_ACC_READ_ONLY, 1, nullptr, nullptr, &handle, nullptr) !=
        KOR_STATUS_SUCCESS)
      return 4;
    // Opening the channel is the loop's first visible act. The test waits for this count to
    // change, so the second close is sure to meet a loop that is running.
    const uint64_t channelsBefore = host.count(sim::SimRequest::OpenAdapterFib);
    std::atomic<int> answer{0};
    std::thread loop([&] { answer = KorAIFThreadProcessing(handle); });
    while (host.count(sim::SimRequest::OpenAdapterFib) == channelsBefore) std::this_thread::yield();
    const KOR_STATUS closed = KorCloseAdapter(handle);
    // Nobody has asked the loop to stop except the close, so this join returns only if the close
    // ended it.
    loop.join();
    if (closed != KOR_STATUS_SUCCESS) return 5;
    if (answer.load() != KOR_STATUS_SUCCESS) return 6;
    return UtilHandleCount() == 0 && host.openDescriptors() == 0 ? 0 : 7;
  });
  EXPECT_EQ(code, 0);
}

TEST_F(OpenCloseTest, PasswordCallbackWrapperConvertsAndBounds) {
  struct Seen {
    int calls = 0;
  } seen;
  // The wrapper pairs a callback that writes narrow text with its own context. The routine under
  // test runs it and converts both results to wide characters for the caller.
  KOR_PASSWD_WRAPPER wrapper = {[](char* user, char* password, void* context) {
                                  ++static_cast<Seen*>(context)->calls;
                                  std::strcpy(user, "operator");
                                  // 260 characters without a terminator, more than the wide buffer
                                  // can take. The result must be cut to kKorPasswdWideSize - 1
                                  // characters and terminated.
                                  std::memset(password, 'p', 300 - 40);  // fills the buffer, unterminated
                                  return static_cast<KOR_STATUS>(42);
                                },
                                &seen};
  wchar_t user[kKorPasswdWideSize];
  // Four extra characters filled with '#' lie behind the size the routine may use, so a write past
  // the end would show there.
  wchar_t password[kKorPasswdWideSize + 4];
  for (wchar_t& ch : password) ch = L'#';
  // The callback's own status, 42, has to come back unchanged.
  EXPECT_EQ(PasswdCallbackWrapper(user, password, &wrapper), static_cast<KOR_STATUS>(42));
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(std::wstring(user), L"operator");
  EXPECT_EQ(std::wcslen(password), kKorPasswdWideSize - 1);
  EXPECT_EQ(password[kKorPasswdWideSize], L'#') << "nothing written past 256 characters";
}

// The handle of an open that has not finished is in the table, and the adapter's event thread
// runs; until the open returns, every call on that value (values are sequential, so a caller
// can guess it) answers 9 and cannot close or change the connection under the open.
TEST_F(OpenCloseTest, AHandleAnswersNineUntilItsOpenHasFinished) {
  simOpen.addAdapter(0);
  host.adapter(0)->disks.disk(3).instance = 2;
  KOR_HANDLE first = 0;
  ASSERT_EQ(openAdapter(0, KOR_ACC_READ_WRITE, &first), KOR_STATUS_SUCCESS);
  ASSERT_EQ(closeAdapter(first), KOR_STATUS_SUCCESS);
  // Handles are given out in sequence, so one complete open and close tells the value of the next
  // handle before the open that receives it has returned.
  const KOR_HANDLE next = first + 1;
  const uint64_t channels = host.count(sim::SimRequest::OpenAdapterFib);
  // The open stands still at its first FIB once its event thread has opened its channel.
  SeamGate gate([&](uint32_t request) {
    return request == KORCTL_SENDFIB && host.count(sim::SimRequest::OpenAdapterFib) > channels;
  });
  KOR_HANDLE opened = 0;
  Call open([&] { return KorOpenAdapter2A("tuv0", nullptr, kKorApiBuild, KOR_ACC_READ_WRITE, 1, nullptr, nullptr,
                                          &opened, nullptr); },
            true);
  ASSERT_TRUE(gate.waitUntilHolding());
  EXPECT_EQ(UtilHandleCount(), 1u) << "the handle is in the table already";
  EXPECT_EQ(threadCount(), baseThreads + 2) << "the open and its event thread";
  _FIB fib;
  korInitFib(&fib, KOR_FIB_IS_ADAPTER_PAUSED, 4);
  // Not zero at first, so the check after the probes shows that a refused wait still reports that
  // no event was fetched.
  int got = 7;
  KOR_GENERAL_INFO info;
  KOR_HANDLE out = 0;
  FAOS_CTR_REMOVE_BASE* removal = nullptr;
  struct Probe {
    const char* name;
    std::function<KOR_STATUS()> call;
  };
  // The probes run on the test's own thread, which is not marked, so the gate lets them through.
  // They cover reading, changing, waiting and closing, and each must answer without waiting for
  // the stalled open.
  const Probe probes[] = {
      {"KorRegisterGeneralCallback", [&] { return KorRegisterGeneralCallback(next, 1, nullptr, nullptr); }},
      {"KorSendReceiveFib", [&] { return KorSendReceiveFib(next, &fib); }},
      {"KorGetGeneralInformationEx", [&] { return KorGetGeneralInformationEx(next, 0, &info); }},
      {"KorGetHandleFromIndex", [&] { return KorGetHandleFromIndex(next, 0, &out); }},
      {"KorSetServiceContext", [&] { return KorSetServiceContext(next, 1, 2, 3, 4, 5); }},
      {"KorSrvWaitAndGetAsyncFib", [&] { return KorSrvWaitAndGetAsyncFib(next, &got, &fib); }},
      {"KorExposeCtrToOs", [&] { return KorExposeCtrToOs(next, 3, 0); }},
      {"KorPrepareCtrForRemoval", [&] { return KorPrepareCtrForRemoval(next, 3, 1, 1, &removal); }},
      {"KorAIFStopThreadProcessing", [&] { return KorAIFStopThreadProcessing(next); }},
      {"KorCloseAdapter", [&] { return KorCloseAdapter(next); }},
  };
  for (const Probe& probe : probes) EXPECT_EQ(probe.call(), KOR_STS_INVALID_HANDLE) << probe.name;
  EXPECT_EQ(got, 0);
  gate.release();
  ASSERT_EQ(open.end("the open"), KOR_STATUS_SUCCESS);
  ASSERT_EQ(opened, next);
  // The open went to the library directly, so its handle is added to the fixture's list before
  // closeAdapter deals with it.
  openedAdapters.push_back(opened);
  EXPECT_EQ(KorSetServiceContext(next, 1, 2, 3, 4, 5), KOR_STATUS_SUCCESS) << "once open, it answers";
  EXPECT_EQ(closeAdapter(next), KOR_STATUS_SUCCESS);
  expectNothingLeft("after the open and the close");
}

// ---- Closing a connection that is in use ----------------------------------------------------

class CloseUnderUseTest : public OpenCloseTest {};

// What closes a connection from one of its callbacks and where the callback ran. The close
// completes; the call that ran the callback returns; nothing of the connection is left, and
// (under AddressSanitizer) nothing freed is touched on the way.
TEST_F(CloseUnderUseTest, ClosingFromItsOwnCallbacks) {
  // The callback from which the close is made. The first and third kind run on the thread of the
  // test's own call, the other two on the connection's event thread.
  enum class From { kRegistrationReport, kEventThread, kProgressOfTheCall, kProgressOnTheEventThread };
  struct Case {
    const char* name;
    From from;
    uint32_t access;
  };
  const Case cases[] = {
      {"the registration's own report", From::kRegistrationReport, KOR_ACC_READ_WRITE},
      {"an event on the event thread", From::kEventThread, KOR_ACC_READ_ONLY},
      {"the progress report of the registering call", From::kProgressOfTheCall, KOR_ACC_READ_WRITE},
      {"a progress report on the event thread", From::kProgressOnTheEventThread, KOR_ACC_READ_ONLY},
  };
  // The user data of both callback kinds. It closes the connection at the first chance and records
  // the thread, the status and the events seen.
  struct Closer {
    KOR_HANDLE handle = 0;
    // Counts attempts, not successful closes. The final check for 1 therefore also shows that no
    // further callback asked for a close once the connection was going down.
    std::atomic<int> closes{0};
    std::atomic<KOR_STATUS> result{static_cast<KOR_STATUS>(-1)};
    std::mutex mutex;
    std::vector<uint32_t> events;
    std::atomic<std::thread::id> thread{};

    void closeOnce() {
      if (closes.fetch_add(1) != 0) return;
      // The thread is recorded before the result, since waitClosed takes a changed result as the
      // sign that everything is there to read.
      thread = std::this_thread::get_id();
      result = KorCloseAdapter(handle);
    }
    static KOR_STATUS general(KOR_HANDLE, uint32_t event, void*, void* user) {
      Closer* closer = static_cast<Closer*>(user);
      {
        // The lock is given up before closeOnce runs. The close reports event 0x2 through this
        // same function on the same thread, and a std::mutex that is still held there would block
        // for ever.
        std::lock_guard<std::mutex> lock(closer->mutex);
        closer->events.push_back(event);
      }
      // Event 0x2 is the close reporting itself, so it must not lead to another close.
      if (event != 0x2) closer->closeOnce();
      return KOR_STATUS_SUCCESS;
    }
    static void progress(uint32_t, KOR_TASK_INFO*, void* user) { static_cast<Closer*>(user)->closeOnce(); }
    // Waits up to five seconds for the value -1 to be replaced by the status of the close.
    bool waitClosed() {
      for (int i = 0; i < 1000 && result.load() == static_cast<KOR_STATUS>(-1); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return result.load() != static_cast<KOR_STATUS>(-1);
    }
  };
  simOpen.addAdapter(0);
  sim::SimTasks tasks(host);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tasks.remove(0, 7);
    tasks.remove(0, 8);
    // Lives for one case and is used from other threads, so the waits further down have to finish
    // before the round ends.
    Closer closer;
    ASSERT_EQ(openAdapter(0, c.access, &closer.handle), KOR_STATUS_SUCCESS);
    openedAdapters.clear();  // its callback closes it
    const KOR_HANDLE handle = closer.handle;
    KOR_STATUS call = KOR_STATUS_SUCCESS;
    bool onTheEventThread = false;
    switch (c.from) {
      case From::kRegistrationReport:
        // Registering reports event 0x1 at once, from inside this call. The close made there then
        // delivers 0x2, nested in the first report, so the list must read 0x1, 0x2.
        call = KorRegisterGeneralCallback(handle, 0x1 | 0x2, Closer::general, &closer);
        break;
      case From::kEventThread:
        onTheEventThread = true;
        // Event 0x4 is not reported by the registration itself, so the callback first runs when
        // the simulator raises the event, and then on the event thread.
        ASSERT_EQ(KorRegisterGeneralCallback(handle, 0x4, Closer::general, &closer), KOR_STATUS_SUCCESS);
        host.raiseEvent(0, sim::eventNotify(3));
        break;
      case From::kProgressOfTheCall:
        // The tasks exist before the call, so it reports progress itself. The last case registers
        // while there are none and adds them afterwards, which leaves the reporting to the event
        // thread.
        tasks.add(0, {7, 101, 3});
        tasks.add(0, {8, 101, 4});
        call = KorGetTaskProgress(handle, 0, 0, Closer::progress, &closer);
        break;
      case From::kProgressOnTheEventThread:
        onTheEventThread = true;
        ASSERT_EQ(KorGetTaskProgress(handle, 0, 0, Closer::progress, &closer), KOR_STATUS_SUCCESS);
        tasks.add(0, {7, 101, 3});
        tasks.add(0, {8, 101, 4});
        tasks.report(0, {7, 8});  // the second record is handled after the close
        break;
    }
    // In the event thread cases the close runs in parallel with the test, so its result must be in
    // before anything is judged.
    ASSERT_TRUE(closer.waitClosed());
    // An event thread let go by its own close ends by itself (an unload waits for that).
    Call threadsEnd([] {
      AIF_WaitForThreadsEndingAlone();
      return KOR_STATUS_SUCCESS;
    });
    threadsEnd.end("the wait for the event threads that end alone");
    EXPECT_EQ(call, KOR_STATUS_SUCCESS);
    EXPECT_EQ(closer.result.load(), KOR_STATUS_SUCCESS);
    EXPECT_EQ(closer.thread.load() != std::this_thread::get_id(), onTheEventThread);
    if (c.from == From::kRegistrationReport) {
      std::lock_guard<std::mutex> lock(closer.mutex);
      EXPECT_EQ(closer.events, (std::vector<uint32_t>{0x1, 0x2})) << "the close still reports itself";
    }
    EXPECT_EQ(KorCloseAdapter(handle), KOR_STS_INVALID_HANDLE);
    expectNothingLeft(c.name);
    EXPECT_EQ(closer.closes.load(), 1);
  }
}

// A call of another thread that waits for the connection's API mutex while the holder closes
// the connection from a callback gives up at once (9) instead of holding the close up.
TEST_F(CloseUnderUseTest, ACallWaitingForTheConnectionGivesUpWhenItCloses) {
  simOpen.addAdapter(0);
  struct Scene {
    KOR_HANDLE handle = 0;
    KORAPI_CONTEXT* context = nullptr;
    // Kept outside the callback because the waiting call is started in it but is ended and
    // examined by the test after it has returned.
    std::unique_ptr<Call> waiting;
    KOR_STATUS closed = static_cast<KOR_STATUS>(-1);
    std::chrono::steady_clock::duration took{};
  } scene;
  ASSERT_EQ(openAdapter(0, KOR_ACC_READ_WRITE, &scene.handle), KOR_STATUS_SUCCESS);
  openedAdapters.clear();
  scene.context = UtilGetContextFromHandle(scene.handle);
  auto callback = [](KOR_HANDLE, uint32_t event, void*, void* user) -> KOR_STATUS {
    Scene* s = static_cast<Scene*>(user);
    if (event != 0x1) return KOR_STATUS_SUCCESS;
    // This thread holds the API mutex: the other call enters and waits for it.
    const uint32_t before = s->context->callsInFlight.load();
    s->waiting = std::make_unique<Call>([h = s->handle] { return KorSendAifEvent(h, 0x20, nullptr); });
    while (s->context->callsInFlight.load() == before) std::this_thread::yield();
    // Nothing signals the last step, from having entered to waiting for the mutex, so the call is
    // given a moment to get there.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    const auto start = std::chrono::steady_clock::now();
    s->closed = KorCloseAdapter(s->handle);
    s->took = std::chrono::steady_clock::now() - start;
    return KOR_STATUS_SUCCESS;
  };
  EXPECT_EQ(KorRegisterGeneralCallback(scene.handle, 0x1, callback, &scene), KOR_STATUS_SUCCESS);
  EXPECT_EQ(scene.closed, KOR_STATUS_SUCCESS);
  // A close held up by the waiting call could not return before that call ended, and the call
  // needs the mutex this thread holds. The limit tells such a standstill from a prompt close.
  EXPECT_LT(scene.took, std::chrono::seconds(5));
  ASSERT_NE(scene.waiting, nullptr);
  EXPECT_EQ(scene.waiting->end("the waiting call"), KOR_STS_INVALID_HANDLE);
  expectNothingLeft("after the close");
}

// A call waiting for a task has given up the API mutex while it waits; a close from a callback
// of another call holds the mutex while it waits for that call. Woken by the close, the waiter
// gives up with 9 instead of waiting for the mutex (held until it ends), and the close goes on.
TEST_F(CloseUnderUseTest, ATaskWaiterGivesUpWhenTheMutexHolderCloses) {
  simOpen.addAdapter(0);
  sim::SimTasks tasks(host);
  tasks.add(0, {7, 101, 3, 102, 10, 0});  // running
  CTaskCallbackManager_SetRecheckMs(kKorInfinite);  // only the close wakes the waiter
  // Puts the interval back even when a failed ASSERT leaves the test early, so later tests do not
  // inherit a wait without end.
  struct RecheckAsEver {
    ~RecheckAsEver() { CTaskCallbackManager_SetRecheckMs(5000); }
  } recheckAsEver;
  struct Scene {
    KOR_HANDLE handle = 0;
    KOR_STATUS closed = static_cast<KOR_STATUS>(-1);
    std::chrono::steady_clock::duration took{};
  } scene;
  ASSERT_EQ(openAdapter(0, KOR_ACC_READ_WRITE, &scene.handle), KOR_STATUS_SUCCESS);
  openedAdapters.clear();
  // The loop after this waits until the simulator has been asked for the task's details, so the
  // waiter is known to have entered and found the task before the close starts.
  Call waiter([h = scene.handle] { return KorWaitForTaskComplete(h, 7, nullptr, nullptr); });
  while (tasks.requestCount(AIF_SUB_JOB_DETAILS) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto callback = [](KOR_HANDLE, uint32_t event, void*, void* user) -> KOR_STATUS {
    Scene* s = static_cast<Scene*>(user);
    if (event != 0x1) return KOR_STATUS_SUCCESS;
    const auto start = std::chrono::steady_clock::now();
    s->closed = KorCloseAdapter(s->handle);  // this thread holds the API mutex
    s->took = std::chrono::steady_clock::now() - start;
    return KOR_STATUS_SUCCESS;
  };
  EXPECT_EQ(KorRegisterGeneralCallback(scene.handle, 0x1, callback, &scene), KOR_STATUS_SUCCESS);
  EXPECT_EQ(scene.closed, KOR_STATUS_SUCCESS);
  EXPECT_LT(scene.took, std::chrono::seconds(5));
  // With rechecking switched off, this status can only be reached because the close woke the
  // waiter.
  EXPECT_EQ(waiter.end("the task waiter"), KOR_STS_INVALID_HANDLE);
  expectNothingLeft("after the close");
}

// A service host's waits for adapter events and the event thread share the connection's
// thread channel (attaching the service keeps it): the cache is served first, and a close ends
// every wait on the channel, waits for the waiting calls to return, and closes the channel once.
TEST_F(CloseUnderUseTest, ACloseEndsTheServiceWaits) {
  simOpen.addAdapter(0);
  KOR_HANDLE handle = 0;
  ASSERT_EQ(openAdapter(0, KOR_ACC_READ_ONLY, &handle), KOR_STATUS_SUCCESS);
  openedAdapters.clear();
  KORAPI_CONTEXT* c = UtilGetContextFromHandle(handle);
  ASSERT_EQ(host.count(sim::SimRequest::OpenAdapterFib), 1u) << "the event thread's channel";
  ASSERT_EQ(KorSetServiceContext(handle, 1, 2, 3, 4, 5), KOR_STATUS_SUCCESS);

  uint8_t report[60] = {};
  korPutU32(report, 0, 0xCAC4E);
  const _FIB cached = sim::apiReport(0x80, report);
  // Placed in the connection's cache directly, so the first wait can be served from there and
  // needs no event from the adapter.
  KOR_ASYNC_FIB_CACHE_PushOnList(&c->asyncFibCache, &cached);
  int got = 0;
  _FIB fib;
  Call first([&] { return KorSrvWaitAndGetAsyncFib(handle, &got, &fib); });
  ASSERT_EQ(first.end("a service wait with an event cached"), KOR_STATUS_SUCCESS);
  EXPECT_EQ(got, 1);
  EXPECT_EQ(std::memcmp(&fib, &cached, sizeof fib), 0);
  // Still the event thread's channel alone: the service wait opened none for itself.
  EXPECT_EQ(host.count(sim::SimRequest::OpenAdapterFib), 1u) << "no channel of its own";

  int got1 = 7, got2 = 7;
  _FIB fib1, fib2;
  Call wait1([&] { return KorSrvWaitAndGetAsyncFib(handle, &got1, &fib1); });
  Call wait2([&] { return KorSrvWaitAndGetAsyncFib(handle, &got2, &fib2); });
  // Nine further reads of the channel after this point mean that it is in steady use when the
  // close begins, so the close has readers to bring to an end.
  const uint64_t gets = host.count(sim::SimRequest::GetNextAdapterFib);
  while (host.count(sim::SimRequest::GetNextAdapterFib) < gets + 9) std::this_thread::yield();
  Call close([&] { return KorCloseAdapter(handle); });
  EXPECT_EQ(close.end("the close"), KOR_STATUS_SUCCESS);
  // A wait that was already running ends with "no event", not with an invalid handle. That status
  // is for a wait that starts after the close, as the last line checks.
  EXPECT_EQ(wait1.end("a service wait"), KOR_STS_NO_ASYNC_FIB);
  EXPECT_EQ(wait2.end("a service wait"), KOR_STS_NO_ASYNC_FIB);
  EXPECT_EQ(got1, 0);
  EXPECT_EQ(got2, 0);
  // Several threads shared the channel, yet it may be closed just once.
  EXPECT_EQ(host.count(sim::SimRequest::CloseAdapterFib), 1u);
  expectNothingLeft("after the close");
  EXPECT_EQ(KorSrvWaitAndGetAsyncFib(handle, &got1, &fib1), KOR_STS_INVALID_HANDLE);
}

// The exported routines that tell the host about containers run without the entry frame, but
// hold the connection as one does: a close waits for one in flight.
TEST_F(CloseUnderUseTest, ACloseWaitsForAContainerExposureInFlight) {
  simOpen.addAdapter(0);
  // Container 3 is given a host disk with instance 2 and target 3. These numbers return in the
  // expected control-file line, which in the Linux form lists host, channel, target and unit: 2 0
  // 3 0.
  sim::SimHostDisk disk;
  disk.instance = 2;
  disk.target = 3;
  disk.name = "sdb";
  host.adapter(0)->disks.disk(3) = disk;
  KOR_HANDLE handle = 0;
  ASSERT_EQ(openAdapter(0, KOR_ACC_READ_WRITE, &handle), KOR_STATUS_SUCCESS);
  openedAdapters.clear();
  // No request filter and writes held: the exposure gets through its driver requests and stops at
  // the write to the control file.
  SeamGate gate(nullptr, true);
  Call expose([&] { return KorExposeCtrToOs(handle, 3, 0); }, true);
  ASSERT_TRUE(gate.waitUntilHolding());
  Call close([&] { return KorCloseAdapter(handle); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(close.done()) << "the close waits for the exposure";
  gate.release();
  EXPECT_EQ(expose.end("the exposure"), KOR_STATUS_SUCCESS);
  EXPECT_EQ(close.end("the close"), KOR_STATUS_SUCCESS);
  // The single line was written after the gate opened, while the close was still waiting, so the
  // exposure did its whole job on a live connection.
  EXPECT_EQ(host.scsiControl().writes, (std::vector<std::string>{"scsi add-single-device 2 0 3 0\n"}));
  expectNothingLeft("after the close");
}

// The routines that run without the entry frame hold the connection as a frame does: a close
// waits for one standing still at its first driver request, and the routine ends as it would
// have without the close. A utility connection takes no API mutex, so only the hold keeps the
// close waiting.
TEST_F(CloseUnderUseTest, ACloseWaitsForARoutineWithoutAFrameInFlight) {
  simOpen.addAdapter(0);
  sim::SimHostDisk disk;
  disk.instance = 2;
  disk.target = 3;
  disk.name = "sdb";
  host.adapter(0)->disks.disk(3) = disk;
  // Each routine is wrapped so that it takes a handle and gives back a status; the wrappers supply
  // the other arguments and hide the different signatures.
  struct Case {
    const char* name;
    std::function<KOR_STATUS(KOR_HANDLE)> call;
  };
  const Case cases[] = {
      {"KorGetSortedPartitionList",
       [](KOR_HANDLE h) {
         unsigned count = 0;
         KOR_PARTITION_CACHE_ELEMENT* list = nullptr;
         const KOR_STATUS status = KorGetSortedPartitionList(h, &count, &list);
         std::free(list);  // the caller's
         return status;
       }},
      {"CT_SrvUpdatePartitionList",
       [](KOR_HANDLE h) {
         unsigned count = 0;
         void* list = nullptr;
         return CT_SrvUpdatePartitionList(h, &count, &list);
       }},
      {"CT_GetContainerSerialNumber",
       [](KOR_HANDLE h) {
         unsigned uid = 0;
         return CT_GetContainerSerialNumber(h, 3, &uid);
       }},
      {"KorKeepClaimAlive",
       [](KOR_HANDLE h) {
         const KOR_DISK_SET claim = {1, 2, {}};
         // A switch that belongs to the whole process, so it is set back to 1 straight after the
         // call and before the status is returned.
         keepalive_synchfib = 0;  // the form that sends its own request
         const KOR_STATUS status = KorKeepClaimAlive(h, &claim);
         keepalive_synchfib = 1;
         return status;
       }},
      {"KorGetMostContainerInfo",
       [](KOR_HANDLE h) {
         const tag_KOR_CONTAINER container = {3, 0, 0};
         auto info = std::make_unique<KOR_CONTAINER_INFO>();
         return KorGetMostContainerInfo(h, 0, &container, info.get(), sizeof *info);
       }},
      {"faos_ContainerSpecialFile",
       [](KOR_HANDLE h) {
         // The outcome is judged by the path, not by a return value. The starting text makes a
         // routine that wrote nothing come out as "not found".
         char path[64] = "unchanged";
         faos_ContainerSpecialFile(h, nullptr, path, sizeof path, 3);
         return std::strcmp(path, "/dev/sdb") == 0 ? KOR_STATUS_SUCCESS : KOR_STS_NOT_FOUND;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KOR_HANDLE handle = 0;
    ASSERT_EQ(openAdapter(0, KOR_ACC_UTILITY, &handle), KOR_STATUS_SUCCESS);
    // The status without any close in the way is the yardstick for the run below, so the test does
    // not have to know whether a routine succeeds here. The connection is opened afresh for the
    // second run.
    const KOR_STATUS alone = c.call(handle);
    ASSERT_EQ(closeAdapter(handle), KOR_STATUS_SUCCESS);
    ASSERT_EQ(openAdapter(0, KOR_ACC_UTILITY, &handle), KOR_STATUS_SUCCESS);
    openedAdapters.clear();
    {
      // Any request qualifies, so the routine stops at its very first one. The closing thread is
      // not marked and its own requests pass.
      SeamGate gate([](uint32_t) { return true; });
      Call call([&] { return c.call(handle); }, true);
      ASSERT_TRUE(gate.waitUntilHolding());
      Call close([&] { return KorCloseAdapter(handle); });
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_FALSE(close.done()) << "the close waits for the routine";
      gate.release();
      EXPECT_EQ(call.end(c.name), alone);
      EXPECT_EQ(close.end("the close"), KOR_STATUS_SUCCESS);
    }
    // By now the inner block has joined both threads and put the former seam back, so neither
    // shows in the counts.
    expectNothingLeft(c.name);
  }
}

// The routines that only read the connection's record hold it too. Calls on other threads
// while the connection closes see the record whole or answer as for a closed handle; the
// sanitizer builds see any read of it after its free.
TEST_F(CloseUnderUseTest, RoutinesReadingTheConnectionRaceItsClose) {
  simOpen.addAdapter(0);
  const KOR_STORAGE_DEVICE device = {};
  // The readers and the close meet at a different point each time, so the race is repeated to
  // cover more of the possible orders.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    KOR_HANDLE handle = 0;
    ASSERT_EQ(openAdapter(0, KOR_ACC_UTILITY, &handle), KOR_STATUS_SUCCESS);
    openedAdapters.clear();
    KOR_STORAGE_DEVICE mapped;
    // Reference answers taken while the connection is open. The readers compare theirs with these.
    const int clustering = IsAdapterClustering(handle);
    const uint64_t owner = KorGetOwnerId(handle);
    const KOR_STATUS mapping = KorMapToLocalPerspective(handle, &device, &mapped);
    // 0 is the answer for a closed handle, so a real owner of 0 would make the two states
    // indistinguishable.
    ASSERT_NE(owner, 0u);
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0}, wrong{0};
    std::vector<std::thread> readers;
    for (int k = 0; k < 3; ++k) {
      // The index is copied because the loop changes it while the thread starts; the counters and
      // the flag are shared by reference.
      readers.emplace_back([&, k] {
        KOR_STORAGE_DEVICE out;
        while (!stop.load()) {
          bool right = true;
          switch (k) {
            case 0:
              // This routine is held to one answer throughout, before and after the close. The
              // other two may also give their answer for a closed handle.
              right = IsAdapterClustering(handle) == clustering;
              break;
            case 1: {
              const uint64_t id = KorGetOwnerId(handle);
              right = id == owner || id == 0;
              break;
            }
            default: {
              const KOR_STATUS status = KorMapToLocalPerspective(handle, &device, &out);
              right = status == mapping || status == KOR_STS_INVALID_HANDLE;
              break;
            }
          }
          if (!right) ++wrong;
          ++calls;
        }
      });
    }
    while (calls.load() < 300) std::this_thread::yield();
    // The readers have made 300 calls between them by now, so the close falls into running
    // traffic.
    EXPECT_EQ(KorCloseAdapter(handle), KOR_STATUS_SUCCESS);
    // Another 300 calls are awaited after the close, so the answers for a handle that is gone are
    // tested as well before the readers are stopped.
    const int afterTheClose = calls.load();
    while (calls.load() < afterTheClose + 300) std::this_thread::yield();
    stop = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(KorGetOwnerId(handle), 0u) << "closed";
    expectNothingLeft("after the close");
  }
}

}  // namespace
