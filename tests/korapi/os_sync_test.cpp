/*
 * Exercises the mutex, semaphore and thread wrappers, using a second thread where ownership or a
 * wake-up is at stake. Waiting is done by polling with sleeps; with virtual sleep on, the host
 * adds up the milliseconds instead of spending them, so time-outs can be measured exactly and
 * quickly. A wait that runs out throws a KOR_STATUS.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sim_fixture.h"

namespace {

using OsSyncTest = SimHostTest;

// Three takes need three releases: two of them leave the depth at 1 and the mutex still closed to
// others.
TEST_F(OsSyncTest, MutexIsRecursiveForItsOwnerOnly) {
  KOR_MUTEX mutex = faos_CreateMutex("m");
  for (int i = 0; i < 3; ++i) faos_WaitForAndGetMutex(mutex);
  EXPECT_EQ(faos_MutexDepth(mutex), 3u);
  // Starts at -1, so a result of 0 must have come from the call.
  std::atomic<int> otherRelease{-1};
  std::thread([&] { otherRelease = faos_ReleaseMutex(mutex); }).join();
  EXPECT_EQ(otherRelease.load(), 0) << "a thread that does not own it changes nothing";
  EXPECT_EQ(faos_MutexDepth(mutex), 3u);

  host.setVirtualSleep(true);
  // Needs its own thread, since the owner would just go one level deeper. The status is caught
  // inside, because an exception leaving a thread function ends the program. After a successful
  // take the mutex is released again.
  auto otherTakes = [&] {
    std::atomic<KOR_STATUS> status{KOR_STATUS_SUCCESS};
    std::thread([&] {
      try {
        faos_WaitForAndGetMutex(mutex);
        faos_ReleaseMutex(mutex);
      } catch (KOR_STATUS s) {
        status = s;
      }
    }).join();
    return status.load();
  };
  EXPECT_EQ(faos_ReleaseMutex(mutex), 1);
  EXPECT_EQ(faos_ReleaseMutex(mutex), 1);
  EXPECT_EQ(otherTakes(), KOR_STS_UX_MUTEX_GET_LOCK) << "still held once";
  // The failed take gave up only after at least two minutes of counted waiting.
  EXPECT_GE(host.sleptMs(), 120000u);
  EXPECT_EQ(faos_ReleaseMutex(mutex), 1);
  EXPECT_FALSE(faos_IsMutexOwner(mutex));
  EXPECT_EQ(otherTakes(), KOR_STATUS_SUCCESS) << "the last release frees it";
  faos_DestroyMutex(mutex);
}

TEST_F(OsSyncTest, SemaphoreWaitsCountPollSteps) {
  host.setVirtualSleep(true);
  KOR_SEMAPHORE semaphore = faos_CreateSemaphore();
  faos_SetSemaphore(semaphore);
  EXPECT_EQ(faos_WaitForSemaphore(semaphore, 120), 1);
  EXPECT_EQ(host.sleptMs(), 0u);
  // The first wait used up the single unit. A time-out of 120 ms is rounded up to whole steps: 50,
  // 100, 150.
  EXPECT_THROW(faos_WaitForSemaphore(semaphore, 120), KOR_STATUS);
  EXPECT_EQ(host.sleptMs(), 150u) << "three sleeps of 50 ms";
  faos_DestroySemaphore(semaphore);
}

TEST_F(OsSyncTest, SemaphoreTimeoutZeroTriesOnceAndResetEmpties) {
  KOR_SEMAPHORE semaphore = faos_CreateSemaphore();
  try {
    faos_WaitForSemaphore(semaphore, 0);
    ADD_FAILURE() << "nothing was posted";
  } catch (KOR_STATUS status) {
    EXPECT_EQ(status, KOR_STS_UX_SEMA_WAIT);
  }
  faos_SetSemaphore(semaphore);
  EXPECT_EQ(faos_WaitForSemaphore(semaphore, 0), 1);
  EXPECT_EQ(faos_SemaphoreCount(semaphore), 0u) << "the unit was taken";
  // Two units, so that a reset taking just one would leave a count of 1.
  faos_SetSemaphore(semaphore);
  faos_SetSemaphore(semaphore);
  EXPECT_EQ(faos_ResetSemaphore(semaphore), 1);
  EXPECT_EQ(faos_SemaphoreCount(semaphore), 0u);
  faos_DestroySemaphore(semaphore);
}

TEST_F(OsSyncTest, InfiniteWaitEndsOnPostFromAnotherThread) {
  KOR_SEMAPHORE semaphore = faos_CreateSemaphore();
  // The post may come before or after the wait begins; the unit is counted either way.
  std::thread poster([&] { faos_SetSemaphore(semaphore); });
  EXPECT_EQ(faos_WaitForSemaphore(semaphore, kKorInfinite), 1);
  // Joined before the semaphore is destroyed, as the poster could still be inside the call.
  poster.join();
  faos_DestroySemaphore(semaphore);
}

TEST_F(OsSyncTest, ThreadsAreJoinable) {
  std::atomic<int> ran{0};
  KOR_THREAD thread = faos_CreateThread(
      [](void* arg) -> void* {
        static_cast<std::atomic<int>*>(arg)->store(1);
        return nullptr;
      },
      &ran);
  // The thread writes to a local variable, so it has to end before the value is read and the
  // function returns.
  faos_JoinThread(thread);
  EXPECT_EQ(ran.load(), 1);
}

}  // namespace
