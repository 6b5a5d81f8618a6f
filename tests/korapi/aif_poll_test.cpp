// Event polling: one translated event per call from the poll's own channel, without waiting,
// beside the event thread or without it.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "apps/korapi/fa_aif.h"
#include "apps/korapi/fa_tasks.h"
#include "sim/SimEvents.h"
#include "sim_fixture.h"

namespace {

// Fixture with one open handle whose poll channel is already open, so an event raised in a test
// body is seen by the next poll. It also stops the event thread, which only some of the tests
// start.
class AifEventPollTest : public SimHostTest {
 protected:
  void SetUp() override {
    SimHostTest::SetUp();
    host.setVirtualSleep(true);
    host.addAdapter(0);
    for (uint32_t n = 0; n < 4; ++n) host.adapter(0)->containers.uids[n] = 0xC0DE0000u + n;
    handle = openLocal(0, 0);
    ASSERT_NE(handle, 0u);
    context = UtilGetContextFromHandle(handle);
    context->adapterTable[0].serialNumber = 0x5E41;
    korPutU32(context->generalInfo.bytes, 628, 3);
    // The first poll opens the channel; events raised before it are not seen.
    ASSERT_EQ(poll(), KOR_STS_NO_EVENT);
    // No event is also the answer when no slot is free, so only the channel pointer proves that
    // the poll opened it.
    ASSERT_NE(context->pollChannel, nullptr);
  }
  void TearDown() override {
    AIF_StopThreadProcessing(context);
    // Stopping the thread leaves the poll's channel open, so it is closed separately, before the
    // base fixture is torn down.
    AIF_ClosePollChannel(context);
    SimHostTest::TearDown();
  }
  KOR_STATUS poll(uint32_t size = sizeof(KOR_POLLED_EVENT)) {
    // The fill makes untouched bytes visible: a poll that writes nothing leaves event at
    // 0xEEEEEEEE, and a tail that should be cleared cannot pass by chance.
    std::memset(&polled, 0xEE, sizeof polled);
    return KorPollForEvent(handle, size, &polled);
  }
  // What the translation makes of the same payload.
  KOR_POLLED_EVENT translated(const _FIB& aif) {
    // Zeroed first, because the result is compared with a polled record as a whole, including
    // bytes the translation does not write. The payload starts 40 bytes into the FIB.
    KOR_POLLED_EVENT out = {};
    ParseAifEventNotifyFib(context, nullptr, reinterpret_cast<const uint8_t*>(&aif) + 40, &out.event,
                           &out.details);
    return out;
  }

  KOR_HANDLE handle = 0;
  KORAPI_CONTEXT* context = nullptr;
  KOR_POLLED_EVENT polled;
};

TEST_F(AifEventPollTest, EachKindAsOneRecord) {
  const _FIB container = sim::eventNotify(7, {2, 6});
  const _FIB discarded = sim::eventNotify(11, {9});
  uint8_t report[60];
  // Bytes 0x80 to 0xBB, none of them zero, so the end of the copied part stands out against the
  // zero tail.
  for (size_t i = 0; i < sizeof report; ++i) report[i] = static_cast<uint8_t>(0x80 + i);
  const _FIB jobs = sim::jobProgress(
      {sim::jobRecord(7, 1, 2, 0, 200, 50), sim::jobRecord(8, 1, 2, 0, 200, 60), sim::jobRecord(9, 1, 2, 0, 200, 70)});
  // Five AIFs give five successful polls, although the third holds three job records; the sixth
  // poll finds nothing.
  sim::raiseSequence(host, 0, {container, discarded, jobs, sim::apiReport(0x20, report), sim::driverNotify()});

  ASSERT_EQ(poll(), KOR_STATUS_SUCCESS);
  const KOR_POLLED_EVENT first = translated(container);
  EXPECT_EQ(polled.event, 0x100u);
  EXPECT_EQ(polled.reserved, 0u);
  EXPECT_EQ(std::memcmp(&polled, &first, sizeof polled), 0);

  ASSERT_EQ(poll(), KOR_STATUS_SUCCESS);
  EXPECT_EQ(polled.event, 0x1000u) << "a notification the thread discards is still returned";
  EXPECT_EQ(korGetU32(polled.details.bytes, 0), 9u);

  ASSERT_EQ(poll(), KOR_STATUS_SUCCESS);
  EXPECT_EQ(polled.event, 0x8000u);
  AifJobProgressReport record;
  // Builds the expected value from the first record, task 7, copied into a local so that the read
  // does not depend on the alignment of the payload.
  std::memcpy(&record, reinterpret_cast<const uint8_t*>(&jobs) + 40, sizeof record);
  KOR_TASK_INFO info = {};
  CB_JobPRToTaskInfo(context, nullptr, &record, &info);
  EXPECT_EQ(std::memcmp(polled.details.bytes, &info, sizeof info), 0) << "the first record only";
  for (size_t i = sizeof info; i < sizeof polled.details.bytes; ++i) ASSERT_EQ(polled.details.bytes[i], 0);

  ASSERT_EQ(poll(), KOR_STATUS_SUCCESS);
  EXPECT_EQ(polled.event, 0x20u);
  for (size_t i = 0; i < sizeof polled.details.bytes; ++i)
    ASSERT_EQ(polled.details.bytes[i], i < 60 ? report[i] : 0) << "byte " << i;

  ASSERT_EQ(poll(), KOR_STATUS_SUCCESS);
  EXPECT_EQ(polled.event, 0u) << "a driver event";
  for (uint8_t b : polled.details.bytes) ASSERT_EQ(b, 0);

  EXPECT_EQ(poll(), KOR_STS_NO_EVENT) << "the further job records are not returned";
}

TEST_F(AifEventPollTest, NothingPendingAnswersAtOnce) {
  // The poll in SetUp has already asked the driver, so the count is taken as a base. The single
  // channel open below is also that poll's.
  const uint64_t gets = host.count(sim::SimRequest::GetNextAdapterFib);
  EXPECT_EQ(poll(), KOR_STS_NO_EVENT);
  EXPECT_EQ(host.count(sim::SimRequest::GetNextAdapterFib), gets + 1) << "one look, no wait";
  EXPECT_EQ(host.count(sim::SimRequest::OpenAdapterFib), 1u) << "the channel is kept";
}

TEST_F(AifEventPollTest, AShortBufferLosesNoEvent) {
  host.raiseEvent(0, sim::eventNotify(3));
  // The size is checked before an event is taken: after two refusals the same event is still
  // queued for the full-sized poll.
  EXPECT_EQ(poll(sizeof(KOR_POLLED_EVENT) - 1), KOR_STS_BUFFER_TOO_SMALL);
  EXPECT_EQ(polled.event, 0xEEEEEEEEu) << "nothing written";
  EXPECT_EQ(poll(0), KOR_STS_BUFFER_TOO_SMALL);
  ASSERT_EQ(poll(), KOR_STATUS_SUCCESS);
  EXPECT_EQ(polled.event, 0x4u);
  EXPECT_EQ(KorPollForEvent(handle, sizeof(KOR_POLLED_EVENT), nullptr), KOR_STS_MISSING_ARGUMENT);
}

TEST_F(AifEventPollTest, FrameAnswers) {
  host.raiseEvent(0, sim::eventNotify(3));
  context->paused = 1;
  EXPECT_EQ(poll(), KOR_STATUS_SUCCESS) << "a paused adapter still answers";
  context->paused = 0;
  EXPECT_EQ(KorPollForEvent(0x7777, sizeof polled, &polled), KOR_STS_INVALID_HANDLE);
  context->access = KOR_ACC_UNKNOWN;
  EXPECT_EQ(poll(), KOR_STS_ACCESS_NOT_READABLE);
}

TEST_F(AifEventPollTest, AFailedLookIsAFailedRequestButAnInterruptionIsNothingQueued) {
  host.raiseEvent(0, sim::eventNotify(3));
  const struct {
    int err;
    KOR_STATUS status;
  } cases[] = {{EIO, KOR_STS_UX_IOCTL_FAILED}, {ENODEV, KOR_STS_UX_IOCTL_FAILED}, {EINTR, KOR_STS_NO_EVENT},
               {EAGAIN, KOR_STS_NO_EVENT}};
  for (const auto& c : cases) {
    // One failure per row, with the event queued all along. A failure takes nothing from the
    // queue, so the event is still there after the four rows.
    host.failRequest(sim::SimRequest::GetNextAdapterFib, c.err, 0, 1);
    EXPECT_EQ(poll(), c.status) << "errno " << c.err;
    host.clearFaults();
  }
  ASSERT_EQ(poll(), KOR_STATUS_SUCCESS) << "the event waited behind the failures";
  EXPECT_EQ(polled.event, 0x4u);
}

TEST_F(AifEventPollTest, NoFreeSlotAnswersNoEvent) {
  // Gives back the poll's own slot, so that the loop can take all of them.
  AIF_ClosePollChannel(context);
  std::vector<KOR_AIF_SLOT*> slots;
  for (int i = 0; i < kKorAifSlots; ++i) slots.push_back(faos_OpenAIFReceiveChannel(context));
  EXPECT_EQ(poll(), KOR_STS_NO_EVENT);
  // The status is the same as for an empty queue; the null pointer shows that no channel was
  // opened.
  EXPECT_EQ(context->pollChannel, nullptr);
  for (KOR_AIF_SLOT* slot : slots) faos_CloseAIFReceiveChannel(context, slot);
  EXPECT_EQ(poll(), KOR_STS_NO_EVENT);
  EXPECT_NE(context->pollChannel, nullptr) << "opened once a slot is free";
}

// Counts only event 0x4. It runs on the event thread while the test reads the counter, hence the
// atomic.
KOR_STATUS count(KOR_HANDLE, uint32_t event, void*, void* user) {
  if (event == 0x4) ++*static_cast<std::atomic<int>*>(user);
  return KOR_STATUS_SUCCESS;
}

TEST_F(AifEventPollTest, ThePollAndTheThreadBothGetEveryEvent) {
  std::atomic<int> delivered{0};
  ASSERT_EQ(KorRegisterGeneralCallback(handle, 0x4, count, &delivered), KOR_STATUS_SUCCESS);
  // The start waits on the real clock for the thread to be ready, since a virtual one would time
  // that wait out at once. Polling then goes back to the virtual clock.
  host.setVirtualSleep(false);
  ASSERT_EQ(AIF_StartThreadProcessing(context), 1);
  host.setVirtualSleep(true);
  // Both channels are open by now and each has its own queue, so the poll's two takes do not rob
  // the thread of its two deliveries.
  sim::raiseSequence(host, 0, {sim::eventNotify(3), sim::eventNotify(3, {1})});
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(poll(), KOR_STATUS_SUCCESS);
    EXPECT_EQ(polled.event, 0x4u);
  }
  EXPECT_EQ(poll(), KOR_STS_NO_EVENT);
  while (delivered.load() < 2) std::this_thread::yield();
  AIF_StopThreadProcessing(context);
  EXPECT_NE(context->pollChannel, nullptr) << "stopping the thread leaves the poll's channel";
  host.raiseEvent(0, sim::eventNotify(9));
  ASSERT_EQ(poll(), KOR_STATUS_SUCCESS);
  EXPECT_EQ(polled.event, 0x400u);
  // The thread's filter sets paused on event 0x400; the same event taken by a poll leaves it at 0.
  EXPECT_EQ(context->paused.load(), 0u) << "polling keeps no adapter state";
}

}  // namespace
