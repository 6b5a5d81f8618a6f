/*
 * Drives the receive slots of a context's channel against a simulated driver: opening and closing
 * them, what a get answers, waits cut short by a close, queue order and overflow, and slot
 * numbering. The fixture opens one handle on adapter 0 and takes the context from it, and the
 * tests work on that context's slots. They check two things side by side: the answer of the faos_
 * call, and what reached the driver, read from the simulator's request counters and call log.
 * Where threads wait on a slot, the test first watches a counter to know that the wait has begun,
 * and only then closes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "sim_fixture.h"

namespace {

class AifChannelTest : public SimHostTest {
 protected:
  void SetUp() override {
    SimHostTest::SetUp();
    host.addAdapter(0);
    handle = openLocal(0, 0);
    // Ends the set-up on a zero handle, so that the lookup below works only on an opened one.
    ASSERT_NE(handle, 0u);
    context = UtilGetContextFromHandle(handle);
  }
  KOR_HANDLE handle = 0;
  KORAPI_CONTEXT* context = nullptr;
};

TEST_F(AifChannelTest, ThreeSlotsPerConnection) {
  KOR_AIF_SLOT* slots[3];
  // The loop variable is a reference to the array element, so each open stores its slot in the
  // array for the closes below.
  for (KOR_AIF_SLOT*& slot : slots) {
    slot = faos_OpenAIFReceiveChannel(context);
    ASSERT_NE(slot, nullptr);
  }
  EXPECT_EQ(faos_OpenAIFReceiveChannel(context), nullptr) << "a fourth open finds no slot";
  // Still 3: the refused fourth open never reached the driver.
  EXPECT_EQ(host.count(sim::SimRequest::OpenAdapterFib), 3u);
  faos_CloseAIFReceiveChannel(context, slots[1]);
  // Slot 1 is the only free one, so the same pointer comes back and the array again lists three
  // open slots. The loop below closes them all: 1 + 3 = 4 closes.
  EXPECT_EQ(faos_OpenAIFReceiveChannel(context), slots[1]);
  for (KOR_AIF_SLOT* slot : slots) faos_CloseAIFReceiveChannel(context, slot);
  EXPECT_EQ(host.count(sim::SimRequest::CloseAdapterFib), 4u);
}

TEST_F(AifChannelTest, GetAnswers) {
  host.setVirtualSleep(true);
  _FIB fib;
  // A slot that was not opened answers 3, which sets it apart from an empty queue (1).
  KOR_AIF_SLOT* never = &context->osChannel->slots[2];
  EXPECT_EQ(faos_GetAIF(context, never, 0, &fib), 3);
  KOR_AIF_SLOT* slot = faos_OpenAIFReceiveChannel(context);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(faos_GetAIF(context, slot, 0, &fib), 1) << "nothing queued";
  // Raised after the open, so the slot's channel receives both. The simulator numbers such events
  // from 0 in the first data word, which shows which event each get took.
  host.raiseEvents(0, 2);
  EXPECT_EQ(faos_GetAIF(context, slot, 0, &fib), 0);
  EXPECT_EQ(korGetU32(fib.data, 0), 0u);
  EXPECT_EQ(faos_GetAIF(context, slot, 1, &fib), 0);
  EXPECT_EQ(korGetU32(fib.data, 0), 1u);
  // Sets by hand the flag of a slot being closed: the get answers 2 although the slot is still
  // open. The flag is put back before the real close.
  slot->closing = 1;
  EXPECT_EQ(faos_GetAIF(context, slot, 0, &fib), 2);
  slot->closing = 0;
  faos_CloseAIFReceiveChannel(context, slot);
}

// A waiting get takes every failure of the driver for nothing queued and asks again, so that an
// interrupted request cannot end a wait; one that does not wait answers none for EAGAIN and
// EINTR, and a failed request (4) for any other failure, asked once.
TEST_F(AifChannelTest, WhatAFailedGetAnswers) {
  host.setVirtualSleep(true);
  KOR_AIF_SLOT* slot = faos_OpenAIFReceiveChannel(context);
  ASSERT_NE(slot, nullptr);
  struct Case {
    int err;
    int wait;
    int answer;
    // Requests to the driver the get should make. A waiting get makes 4: the three failures and
    // the one that takes the event.
    uint64_t asked;
  };
  const Case cases[] = {
      {EAGAIN, 0, 1, 1}, {EINTR, 0, 1, 1}, {ENODEV, 0, 4, 1}, {EIO, 0, 4, 1}, {EINVAL, 0, 4, 1}, {EFAULT, 0, 4, 1},
      {EAGAIN, 1, 0, 4}, {EINTR, 1, 0, 4}, {ENODEV, 1, 0, 4}, {EIO, 1, 0, 4}, {EINVAL, 1, 0, 4}, {EFAULT, 1, 0, 4},
  };
  _FIB fib;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "errno " << c.err << ", wait " << c.wait);
    host.failRequest(sim::SimRequest::GetNextAdapterFib, c.err, 0, 3);
    if (c.wait != 0) host.raiseEvents(0, 1);  // taken once the three failures are over
    // The counter runs on through all cases, so each case compares against its own start.
    const uint64_t before = host.count(sim::SimRequest::GetNextAdapterFib);
    EXPECT_EQ(faos_GetAIF(context, slot, c.wait, &fib), c.answer);
    EXPECT_EQ(host.count(sim::SimRequest::GetNextAdapterFib) - before, c.asked);
    // A get that does not wait uses up one of the three failures; the other two must not reach the
    // next case.
    host.clearFaults();
  }
  EXPECT_EQ(slot->inUse, 0u);
  faos_CloseAIFReceiveChannel(context, slot);
}

// Several gets may wait on one slot (the event loop's and a service host's): the close lets each
// of them go, and every one acknowledges before the driver's channel closes.
TEST_F(AifChannelTest, ClosingEndsEveryWaitOnTheSlot) {
  // Real waits: three gets and this test share the slot lock, whose timeout a virtual clock
  // would run out at once.
  KOR_AIF_SLOT* slot = faos_OpenAIFReceiveChannel(context);
  ASSERT_NE(slot, nullptr);
  // No get answers -1, so a get that stored nothing would show.
  std::atomic<int> results[3] = {{-1}, {-1}, {-1}};
  auto get = [&](int k) {
    _FIB fib;
    results[k] = faos_GetAIF(context, slot, 1, &fib);
  };
  std::thread waiters[3] = {std::thread(get, 0), std::thread(get, 1), std::thread(get, 2)};
  // Closes only once all three gets have entered the slot; a later one would not be a wait that
  // the close ends. The count is read under the lock that the gets share.
  for (;;) {
    uint32_t running;
    {
      faos_WaitForAndGetMutex(context->osChannel->aif);
      running = slot->inUse;
      faos_ReleaseMutex(context->osChannel->aif);
    }
    if (running == 3) break;
    std::this_thread::yield();
  }
  faos_CloseAIFReceiveChannel(context, slot);
  for (std::thread& waiter : waiters) waiter.join();
  for (const std::atomic<int>& result : results) EXPECT_EQ(result.load(), 2);
  EXPECT_EQ(host.calls().back().kind, sim::SimRequest::CloseAdapterFib) << "after the last get";
  EXPECT_EQ(slot->inUse, 0u);
  // Both counts must return to zero: a signal left over would be taken by a wait in a later use of
  // the slot.
  EXPECT_EQ(faos_SemaphoreCount(slot->go), 0u);
  EXPECT_EQ(faos_SemaphoreCount(slot->acknowledge), 0u);
}

TEST_F(AifChannelTest, ClosingEndsAWaitBeforeTheDriverChannelCloses) {
  host.setVirtualSleep(true);
  KOR_AIF_SLOT* slot = faos_OpenAIFReceiveChannel(context);
  ASSERT_NE(slot, nullptr);
  std::atomic<int> result{-1};
  std::thread waiter([&] {
    _FIB fib;
    result = faos_GetAIF(context, slot, 1, &fib);
  });
  while (host.count(sim::SimRequest::GetNextAdapterFib) < 3) std::this_thread::yield();
  // At least three requests have been counted by now, so the close meets a wait that is already
  // asking repeatedly.
  faos_CloseAIFReceiveChannel(context, slot);
  waiter.join();
  EXPECT_EQ(result.load(), 2);
  // The last get precedes the driver's close in the call log.
  const auto calls = host.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().kind, sim::SimRequest::CloseAdapterFib);
  EXPECT_EQ(faos_SemaphoreCount(slot->go), 0u);
  EXPECT_EQ(slot->open, 0u);
}

TEST_F(AifChannelTest, AFloodIsDeliveredInOrderUpToTheDriversQueue) {
  host.setVirtualSleep(true);
  host.setEventQueueLimit(100);
  KOR_AIF_SLOT* slot = faos_OpenAIFReceiveChannel(context);
  ASSERT_NE(slot, nullptr);
  // Nothing reads while 150 events arrive at a queue of 100, so 50 are dropped. They are the
  // newest: the gets below still find 0 to 99.
  host.raiseEvents(0, 150);
  EXPECT_EQ(host.droppedEvents(), 50u);
  _FIB fib;
  for (uint32_t i = 0; i < 100; ++i) {
    ASSERT_EQ(faos_GetAIF(context, slot, 0, &fib), 0);
    EXPECT_EQ(korGetU32(fib.data, 0), i);
  }
  EXPECT_EQ(faos_GetAIF(context, slot, 0, &fib), 1);
  faos_CloseAIFReceiveChannel(context, slot);
}

TEST_F(AifChannelTest, DriverRefusalsAre479AndFreeTheSlot) {
  // Three failures for three slots: had each failed open kept its slot, none would be left for the
  // fourth open, which would return null.
  host.failRequest(sim::SimRequest::OpenAdapterFib, EIO, 0, 3);
  for (int i = 0; i < 3; ++i) EXPECT_THROW(faos_OpenAIFReceiveChannel(context), KOR_STATUS);
  EXPECT_NE(errorText479().find("OPEN_GET_ADAPTER_FIB"), std::string::npos) << errorText479();
  KOR_AIF_SLOT* slot = faos_OpenAIFReceiveChannel(context);
  ASSERT_NE(slot, nullptr) << "failed opens gave their slots back";
  host.failRequest(sim::SimRequest::CloseAdapterFib, EIO, 0, 1);
  EXPECT_THROW(faos_CloseAIFReceiveChannel(context, slot), KOR_STATUS);
  EXPECT_EQ(slot->open, 0u) << "free again whatever the driver answered";
  EXPECT_NE(errorText479().find("CLOSE_GET_ADAPTER_FIB"), std::string::npos);
  // With this field set the open throws a different status before giving a slot. ADD_FAILURE is
  // reached only if nothing was thrown.
  context->simulatorKind = 1;
  try {
    faos_OpenAIFReceiveChannel(context);
    ADD_FAILURE();
  } catch (KOR_STATUS status) {
    EXPECT_EQ(status, KOR_STS_NOT_IMPLEMENTED);
  }
  context->simulatorKind = 0;
}

TEST_F(AifChannelTest, AifNumbersWrapAfter9999) {
  // Set before a second open, because the first handle's slots already have their numbers. The
  // three new slots then take 9998, 9999 and 0.
  faos_ResetAifNumbers(9998);
  const KOR_HANDLE second = openLocal(0, 0);
  ASSERT_NE(second, 0u);
  KORAPI_CONTEXT* other = UtilGetContextFromHandle(second);
  EXPECT_EQ(other->osChannel->slots[0].aifNumber, 9998);
  EXPECT_EQ(other->osChannel->slots[1].aifNumber, 9999);
  EXPECT_EQ(other->osChannel->slots[2].aifNumber, 0);
}

}  // namespace
