/*
 * Exercises korApiFrame, which looks up a context by handle, decides whether a routine body may
 * run on it, and returns a status. Tests set fields of the shared context (access, paused,
 * hbrBusy, adapterCount, connectionKind), call the frame, and read the status or what the body saw
 * of the mutex. Extra threads appear where the mutex must be held or contended for, since
 * ownership belongs to a thread. The last test follows KorPartnerCall, which gives the mutex up
 * inside a body and takes it back when its scope ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <thread>

#include "apps/korapi/fa_partner.h"
#include "sim_fixture.h"

namespace {

// Gives each test a new context and handle, so a flag such as paused or hbrBusy set in one test
// cannot reach the next.
class EntryFrameTest : public SimHostTest {
 protected:
  void SetUp() override {
    SimHostTest::SetUp();
    context = new KORAPI_CONTEXT;
    context->apiMutex = faos_CreateMutex("IvuWrapperMutextuv0");
    context->handle = UtilCreateHandle(context);
    // With a count of one, hbrBusy refuses nothing; HostBasedRebuild raises it to 2 to see the
    // refusal.
    context->adapterCount = 1;
  }
  void TearDown() override {
    // The handle goes first, so that none is left naming a context that has been deleted.
    UtilDeleteHandle(context->handle);
    delete context;
    SimHostTest::TearDown();
  }
  // Runs a routine of `kind`; reports whether its body ran and whether it held the mutex.
  KOR_STATUS run(KorFrameKind kind, bool* ran = nullptr, bool* held = nullptr) {
    // Both flags are written only inside the body, so after a refused call they still hold
    // whatever the caller preset.
    return korApiFrame(context->handle, kind, nullptr, [&](KORAPI_CONTEXT* c) {
      if (ran != nullptr) *ran = true;
      if (held != nullptr) *held = faos_IsMutexOwner(c->apiMutex);
      return KOR_STATUS_SUCCESS;
    });
  }
  KORAPI_CONTEXT* context = nullptr;
};

TEST_F(EntryFrameTest, AccessChecksByKind) {
  struct Case {
    KorFrameKind kind;
    uint32_t access;
    KOR_STATUS status;
  };
  // Access values are not a rising scale: for read-write, 1, 3 and 6 pass while 0 and 2 are
  // refused. The refusal status depends on the kind, so access 0 gives
  // KOR_STS_NOT_OPENED_READ_WRITE for a read-write call but KOR_STS_ACCESS_NO_RAW_COMMANDS for a
  // raw one.
  const Case cases[] = {
      {KOR_FRAME_READ_ONLY, 0, KOR_STATUS_SUCCESS},
      {KOR_FRAME_READ_ONLY, 7, KOR_STS_ACCESS_NOT_READABLE},
      {KOR_FRAME_READ_ONLY, 9, KOR_STATUS_SUCCESS},
      {KOR_FRAME_READ_ONLY, 10, KOR_STS_ACCESS_NOT_READABLE},
      {KOR_FRAME_READ_ONLY_PAUSE_OK, 5, KOR_STATUS_SUCCESS},
      {KOR_FRAME_READ_WRITE, 0, KOR_STS_NOT_OPENED_READ_WRITE},
      {KOR_FRAME_READ_WRITE, 1, KOR_STATUS_SUCCESS},
      {KOR_FRAME_READ_WRITE, 3, KOR_STATUS_SUCCESS},
      {KOR_FRAME_READ_WRITE, 6, KOR_STATUS_SUCCESS},
      {KOR_FRAME_READ_WRITE, 2, KOR_STS_NOT_OPENED_READ_WRITE},
      {KOR_FRAME_READ_WRITE_PAUSE_OK, 4, KOR_STS_NOT_OPENED_READ_WRITE},
      {KOR_FRAME_CLUSTER_ACCESS, 8, KOR_STATUS_SUCCESS},
      {KOR_FRAME_CLUSTER_ACCESS, 0, KOR_STS_NOT_OPENED_READ_WRITE},
      {KOR_FRAME_RAW_COMMAND, 0, KOR_STS_ACCESS_NO_RAW_COMMANDS},
      {KOR_FRAME_RAW_COMMAND, 2, KOR_STATUS_SUCCESS},
      {KOR_FRAME_RAW_COMMAND, 4, KOR_STS_ACCESS_NO_RAW_COMMANDS},
      {KOR_FRAME_RAW_COMMAND, 9, KOR_STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    context->access = c.access;
    bool ran = false;
    EXPECT_EQ(run(c.kind, &ran), c.status) << "kind " << c.kind << " access " << c.access;
    // A refusal has to come before the body; a frame that ran the body and then reported the error
    // would pass the status check but fail here.
    EXPECT_EQ(ran, c.status == KOR_STATUS_SUCCESS);
  }
  // 0x77 was not handed out by UtilCreateHandle in this test, so the lookup has to fail before
  // there is a context to check.
  EXPECT_EQ(
      korApiFrame(0x77, KOR_FRAME_READ_ONLY, nullptr, [](KORAPI_CONTEXT*) { return KOR_STATUS_SUCCESS; }),
      KOR_STS_INVALID_HANDLE);
}

TEST_F(EntryFrameTest, PausedAdapter) {
  context->paused = 1;
  struct Case {
    KorFrameKind kind;
    uint32_t access;
    KOR_STATUS status;
  };
  // Read-only with access 0 and read-write with access 1 are admitted in AccessChecksByKind, so a
  // refusal here comes from the pause alone.
  const Case cases[] = {{KOR_FRAME_READ_ONLY, 0, KOR_STS_ADAPTER_PAUSED},
                        {KOR_FRAME_READ_ONLY_PAUSE_OK, 0, KOR_STATUS_SUCCESS},
                        {KOR_FRAME_READ_WRITE, 1, KOR_STS_ADAPTER_PAUSED},
                        {KOR_FRAME_READ_WRITE_PAUSE_OK, 1, KOR_STATUS_SUCCESS},
                        {KOR_FRAME_RAW_COMMAND, 1, KOR_STS_ADAPTER_PAUSED}};
  for (const Case& c : cases) {
    context->access = c.access;
    EXPECT_EQ(run(c.kind), c.status) << c.kind;
  }
}

// The read-write kind takes the mutex before it looks at the pause; the read-only kind does not.
TEST_F(EntryFrameTest, PausedReadWriteWaitsForTheMutexFirst) {
  context->paused = 1;
  host.setVirtualSleep(true);
  faos_WaitForAndGetMutex(context->apiMutex);  // held by this thread
  // The frame runs on a second thread because this one owns the mutex, and a frame entered by the
  // owner takes nothing and would not wait. Access is set before the thread starts and the status
  // is read after the join, so neither is touched by two threads at once.
  auto fromOtherThread = [&](KorFrameKind kind, uint32_t access) {
    context->access = access;
    std::atomic<KOR_STATUS> status{KOR_STATUS_SUCCESS};
    std::thread([&] { status = run(kind); }).join();
    return status.load();
  };
  EXPECT_EQ(fromOtherThread(KOR_FRAME_READ_ONLY, 0), KOR_STS_ADAPTER_PAUSED);
  EXPECT_EQ(host.sleptMs(), 0u) << "the read-only kind never waited for the mutex";
  EXPECT_EQ(fromOtherThread(KOR_FRAME_READ_WRITE, 1), KOR_STS_UX_MUTEX_GET_LOCK)
      << "the read-write kind waits for the mutex before the pause check";
  faos_ReleaseMutex(context->apiMutex);
  // The same call with the mutex free now gets as far as the pause check, so the earlier lock
  // status came from the wait and not from the access value.
  EXPECT_EQ(fromOtherThread(KOR_FRAME_READ_WRITE, 1), KOR_STS_ADAPTER_PAUSED);
  EXPECT_FALSE(faos_IsMutexOwner(context->apiMutex));
}

TEST_F(EntryFrameTest, HostBasedRebuild) {
  context->hbrBusy = 1;
  context->access = 1;
  EXPECT_EQ(run(KOR_FRAME_READ_ONLY), KOR_STATUS_SUCCESS) << "one adapter";
  context->adapterCount = 2;
  EXPECT_EQ(run(KOR_FRAME_READ_ONLY), KOR_STS_HBR_BUSY);
  // Tolerating a pause does not extend to a rebuild: this kind is refused as well.
  EXPECT_EQ(run(KOR_FRAME_READ_WRITE_PAUSE_OK), KOR_STS_HBR_BUSY);
  // The exemption follows the access value and not the kind: read-only was refused with access 1
  // and passes with access 8.
  context->access = 8;
  EXPECT_EQ(run(KOR_FRAME_CLUSTER_ACCESS), KOR_STATUS_SUCCESS);
  EXPECT_EQ(run(KOR_FRAME_READ_ONLY), KOR_STATUS_SUCCESS);
}

TEST_F(EntryFrameTest, MutexTakenUnlessLowLevelOrUtility) {
  for (uint32_t access : {0u, 1u, 2u, 6u}) {
    context->access = access;
    bool held = false;
    EXPECT_EQ(run(KOR_FRAME_READ_ONLY, nullptr, &held), KOR_STATUS_SUCCESS);
    EXPECT_EQ(held, access != 2 && access != 6) << access;
    // The count of calls in progress must be back at zero even for the accesses that skip the
    // mutex.
    EXPECT_EQ(context->inApi.load(), 0u);
  }
  context->access = 1;
  context->connectionKind = 1;
  // Preset to true, so a false afterwards proves that the body ran and looked. Access 1 did take
  // the mutex in the loop above, which leaves connectionKind as the cause.
  bool held = true;
  run(KOR_FRAME_READ_ONLY, nullptr, &held);
  EXPECT_FALSE(held) << "network connections take no mutex";
}

TEST_F(EntryFrameTest, NestedCallsOnOneThreadAndTheScratchBuffer) {
  context->access = 1;
  void* outerScratch = nullptr;
  const KOR_STATUS status =
      korApiFrame(context->handle, KOR_FRAME_READ_WRITE, nullptr, [&](KORAPI_CONTEXT* c) {
        // The body hands this block to the context and never frees it; the outermost frame does
        // that on its way out. A nested frame doing the same would leave the outer body with a
        // dangling pointer.
        c->scratchBuffer = std::malloc(64);
        outerScratch = c->scratchBuffer;
        const KOR_STATUS inner = korApiFrame(c->handle, KOR_FRAME_READ_ONLY, nullptr, [&](KORAPI_CONTEXT* n) {
          EXPECT_EQ(faos_MutexDepth(n->apiMutex), 1u) << "the nested frame takes nothing";
          return KOR_STATUS_SUCCESS;
        });
        EXPECT_EQ(inner, KOR_STATUS_SUCCESS);
        EXPECT_EQ(c->scratchBuffer, outerScratch) << "the nested frame left the outer buffer alone";
        // Still 1 after the inner call has returned, so nesting neither leaves an extra count
        // behind nor clears the outer one.
        EXPECT_EQ(c->inApi.load(), 1u);
        return KOR_STATUS_SUCCESS;
      });
  EXPECT_EQ(status, KOR_STATUS_SUCCESS);
  EXPECT_EQ(context->scratchBuffer, nullptr) << "freed by the outer frame";
  EXPECT_EQ(context->inApi.load(), 0u);
}

TEST_F(EntryFrameTest, TwoThreadsAreSerialisedAndTheMutexIsHeldDuringTheCall) {
  context->access = 1;
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<bool> release{false};
  std::atomic<bool> firstInside{false};
  auto body = [&](KORAPI_CONTEXT*) {
    const int now = ++inside;
    // Compare and store are separate steps, which is enough here: the second thread starts only
    // after firstInside is set, and by then this update is done.
    if (now > most) most = now;
    firstInside = true;
    while (!release) std::this_thread::yield();
    --inside;
    return KOR_STATUS_SUCCESS;
  };
  std::thread first([&] { korApiFrame(context->handle, KOR_FRAME_READ_WRITE, nullptr, body); });
  while (!firstInside) std::this_thread::yield();
  // The first thread holds the mutex at this moment, yet the answer is false, because the question
  // is about the calling thread.
  EXPECT_FALSE(faos_IsMutexOwner(context->apiMutex));
  std::atomic<bool> secondDone{false};
  std::thread second([&] {
    korApiFrame(context->handle, KOR_FRAME_READ_WRITE, nullptr, [&](KORAPI_CONTEXT*) {
      const int now = ++inside;
      if (now > most) most = now;
      --inside;
      return KOR_STATUS_SUCCESS;
    });
    secondDone = true;
  });
  // Gives the second thread time to get in if nothing stops it. A slow machine cannot cause a
  // false failure, since a serialised second call stays blocked until release is set.
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  EXPECT_FALSE(secondDone.load()) << "the second call waits for the first";
  release = true;
  first.join();
  second.join();
  EXPECT_EQ(most.load(), 1);
}

TEST_F(EntryFrameTest, ThrownStatusesAndOtherExceptionsAreReturned) {
  context->access = 1;
  // The return type is spelled out because a lambda that only throws would be deduced as returning
  // void.
  EXPECT_EQ(korApiFrame(context->handle, KOR_FRAME_READ_ONLY, nullptr,
                        [](KORAPI_CONTEXT*) -> KOR_STATUS { throw KOR_STS_UX_IOCTL_FAILED; }),
            KOR_STS_UX_IOCTL_FAILED);
  EXPECT_EQ(korApiFrame(context->handle, KOR_FRAME_READ_ONLY, nullptr,
                        [](KORAPI_CONTEXT*) -> KOR_STATUS { throw std::bad_alloc(); }),
            KOR_STS_OUT_OF_MEMORY);
  EXPECT_FALSE(faos_IsMutexOwner(context->apiMutex));
}

TEST_F(EntryFrameTest, EntryTraceOnlyIntoAnExistingFile) {
  context->access = 0;
  const std::string path = root.file("/tmp/korapi.txt");
  korApiFrame(context->handle, KOR_FRAME_READ_ONLY, "KorSomething",
              [](KORAPI_CONTEXT*) { return KOR_STATUS_SUCCESS; });
  EXPECT_FALSE(std::ifstream(path).good()) << "no trace file is made";
  // Creates the empty file and closes it at once; its existence is what turns the trace on for the
  // next call.
  std::ofstream(path).flush();
  korApiFrame(context->handle, KOR_FRAME_READ_ONLY, "KorSomething",
              [](KORAPI_CONTEXT*) { return KOR_STATUS_SUCCESS; });
  std::ifstream in(path);
  std::string in1, out1;
  std::getline(in, in1);
  std::getline(in, out1);
  // The time of day varies, so only the length is compared; the stamp "00:00:00.000" is 12
  // characters, which is why the text is read from offset 12.
  EXPECT_EQ(in1.size(), std::string("00:00:00.000 KorSomething In").size()) << in1;
  EXPECT_EQ(in1.substr(12), " KorSomething In");
  EXPECT_EQ(out1.substr(12), " KorSomething Out");
}

}  // namespace

// A call on the partner lets this adapter's mutex go; when another thread holds it past the
// wait when the call comes back, the routine fails with that status (or keeps the exception
// already on its way out) instead of ending the process, and holds nothing afterwards.
TEST_F(EntryFrameTest, APartnerCallWhoseRetakeFailsIsTheRoutinesFailure) {
  context->access = 1;
  host.setVirtualSleep(true);
  std::atomic<bool> taken{false}, done{false};
  std::thread holder;
  // Must be called while the body has let the mutex go, or the new thread could not get it. It
  // returns only once that thread owns the mutex, so the retake is sure to find it taken.
  auto takeElsewhere = [&] {
    holder = std::thread([&] {
      faos_WaitForAndGetMutex(context->apiMutex);
      taken = true;
      while (!done) std::this_thread::yield();
      faos_ReleaseMutex(context->apiMutex);
    });
    while (!taken) std::this_thread::yield();
  };
  struct Case {
    const char* what;
    bool throwInside;
    KOR_STATUS expected;
  } cases[] = {
      {"on its way out normally", false, KOR_STS_UX_MUTEX_GET_LOCK},
      {"while its own exception leaves", true, KOR_STS_UX_IOCTL_FAILED},
  };
  for (const Case& c : cases) {
    // Both flags must be cleared for each case: a stale taken would let takeElsewhere return
    // before the mutex is held, and a stale done would make the holder release it at once.
    taken = false;
    done = false;
    const KOR_STATUS status = korApiFrame(context->handle, KOR_FRAME_READ_WRITE, nullptr, [&](KORAPI_CONTEXT* ctx) {
      {
        KorPartnerCall call(ctx);
        EXPECT_FALSE(faos_IsMutexOwner(ctx->apiMutex));
        takeElsewhere();
        if (c.throwInside) throw KOR_STS_UX_IOCTL_FAILED;
      }
      // Leaving the block above ends the partner call, whose failed retake must throw past this
      // line.
      ADD_FAILURE() << c.what << ": the routine went on without its mutex";
      return KOR_STATUS_SUCCESS;
    });
    EXPECT_EQ(status, c.expected) << c.what;
    EXPECT_FALSE(faos_IsMutexOwner(context->apiMutex)) << c.what;
    // Set only after the checks, so the holder keeps the mutex through the whole retake. The join
    // must follow within the same round, because assigning to a std::thread that is still joinable
    // ends the process.
    done = true;
    holder.join();
  }
  // Let go and taken back with nobody in the way: the routine goes on holding its mutex.
  EXPECT_EQ(korApiFrame(context->handle, KOR_FRAME_READ_WRITE, nullptr, [&](KORAPI_CONTEXT* ctx) {
              { KorPartnerCall call(ctx); }
              EXPECT_TRUE(faos_IsMutexOwner(ctx->apiMutex));
              return KOR_STATUS_SUCCESS;
            }),
            KOR_STATUS_SUCCESS);
}
