#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_misc.h"
#include "apps/korapi/fa_readonly.h"
#include "sim/SimPause.h"
#include "sim/SimScsi.h"
#include "sim_fixture.h"

namespace {

// Connections without an event thread: the API's record of the pause is this module's alone
// (OpenedAdapterPauseTest below has the thread too).
class PauseTest : public SimHostTest {
 protected:
  void SetUp() override {
    SimHostTest::SetUp();
    host.setVirtualSleep(true);
    host.addAdapter(0).setChannels(3);
    handle = open(0, KOR_ACC_READ_WRITE);
    ctx = UtilGetContextFromHandle(handle);
    host.resetCounts();
  }
  KOR_HANDLE open(int adapter, uint32_t access) {
    const KOR_HANDLE h = openLocal(adapter, access);
    EXPECT_NE(h, 0u);
    return h;
  }
  sim::SimPauseState& fw(int adapter = 0) { return pause.state(adapter); }
  uint32_t status(KOR_HANDLE h = 0) {
    uint32_t state = 0;
    EXPECT_EQ(KorPauseResumeIoStatus(h != 0 ? h : handle, &state), KOR_STATUS_SUCCESS);
    return state;
  }
  // A call of the READ_ONLY frame: refused while the API counts the adapter paused.
  KOR_STATUS readOnlyCall() {
    KOR_GENERAL_INFO info;
    return KorGetGeneralInformationEx(handle, 0, &info);
  }

  sim::SimPause pause{host};
  sim::SimScsi scsi{host};
  KOR_HANDLE handle = 0;
  KORAPI_CONTEXT* ctx = nullptr;
};

TEST_F(PauseTest, PauseSendsTheTimeoutItCanAndTheApiCountsTheAdapterPaused) {
  struct Case {
    uint32_t asked, sent;
  };
  const Case cases[] = {{30, 30}, {0x7FFFFFFF, 0x7FFFFFFF}, {0x80000000u, 0x7FFFFFFF}, {0xFFFFFFFFu, 0x7FFFFFFF}};
  for (const Case& c : cases) {
    fw().pauses.clear();
    ASSERT_EQ(KorPauseResumeIo(handle, c.asked), KOR_STATUS_SUCCESS) << c.asked;
    ASSERT_EQ(fw().pauses.size(), 1u);
    EXPECT_EQ(fw().pauses[0].seconds, c.sent) << c.asked;
    EXPECT_EQ(fw().pauses[0].mode, 0u);
    EXPECT_EQ(fw().pauses[0].noRescan, 0u);
    EXPECT_TRUE(host.adapter(0)->paused);
    EXPECT_EQ(status(), kPauseStatePaused);
    EXPECT_EQ(readOnlyCall(), KOR_STS_ADAPTER_PAUSED);
    ASSERT_EQ(KorPauseResumeIo(handle, 0), KOR_STATUS_SUCCESS);
    EXPECT_EQ(status(), kPauseStateRunning);
    EXPECT_EQ(readOnlyCall(), KOR_STATUS_SUCCESS);
  }
}

TEST_F(PauseTest, PausingAPausedAdapterIsRefusedWithoutAPause) {
  host.adapter(0)->pause();  // another client paused it
  EXPECT_EQ(KorPauseResumeIo(handle, 60), KOR_STS_ADAPTER_PAUSED);
  EXPECT_TRUE(fw().pauses.empty());
  EXPECT_EQ(status(), kPauseStateRunning) << "this API did not pause it";
}

TEST_F(PauseTest, ResumingARunningAdapterPausesItFirstAndWaits) {
  fw().resumeAfterPolls = 3;
  ASSERT_EQ(KorPauseResumeIo(handle, 0), KOR_STATUS_SUCCESS);
  ASSERT_EQ(fw().pauses.size(), 1u);
  EXPECT_EQ(fw().pauses[0].seconds, kPauseBeforeResume);
  EXPECT_EQ(fw().pauses[0].mode, 1u);
  EXPECT_EQ(fw().releases, 1u);
  // One poll before the pause, then three while it waits.
  EXPECT_EQ(fw().polls, 4u);
  EXPECT_EQ(host.sleptMs(), 3u * kResumePollMs);
  EXPECT_EQ(status(), kPauseStateRunning);
  EXPECT_FALSE(host.adapter(0)->paused);
}

TEST_F(PauseTest, AControllerThatStaysPausedEndsTheWaitAfterTwoMinutes) {
  // Paused for longer than the wait, so that its own timer does not end the pause.
  ASSERT_EQ(KorPauseResumeIo(handle, 600), KOR_STATUS_SUCCESS);
  fw().resumeAfterPolls = sim::kAlways;
  fw().polls = 0;
  EXPECT_EQ(KorPauseResumeIo(handle, 0), KOR_STATUS_SUCCESS);
  EXPECT_EQ(fw().polls, 1u + 48u);
  EXPECT_EQ(host.sleptMs(), static_cast<uint64_t>(kResumeWaitMs));
  EXPECT_EQ(fw().pauses.size(), 1u) << "a paused adapter is not paused again";
  EXPECT_EQ(status(), kPauseStatePaused);
  EXPECT_EQ(readOnlyCall(), KOR_STS_ADAPTER_PAUSED);
}

TEST_F(PauseTest, ControllerRefusals) {
  // A refused pause leaves the API's record clear: the controller still runs.
  fw().pauseAnswer = 0;
  EXPECT_EQ(KorPauseResumeIo(handle, 30), static_cast<KOR_STATUS>(115));
  EXPECT_EQ(status(), kPauseStateRunning);
  EXPECT_EQ(readOnlyCall(), KOR_STATUS_SUCCESS);
  EXPECT_EQ(KorPauseResumeIo(handle, 0), static_cast<KOR_STATUS>(115)) << "nor can a resume pause it";
  EXPECT_EQ(fw().releases, 0u);
  // A refused release.
  fw().pauseAnswer = 173;
  ASSERT_EQ(KorPauseResumeIo(handle, 30), KOR_STATUS_SUCCESS);
  fw().releaseAnswer = 9;
  EXPECT_EQ(KorPauseResumeIo(handle, 0), static_cast<KOR_STATUS>(116));
  EXPECT_EQ(status(), kPauseStatePaused);
  // The transport failing at the release: its status, the adapter still paused.
  fw().releaseAnswer = 174;
  host.failAt(sim::ctKey(kCtReleaseIo), EIO);
  EXPECT_EQ(KorPauseResumeIo(handle, 0), KOR_STS_UX_IOCTL_FAILED);
  EXPECT_EQ(status(), kPauseStatePaused);
  host.clearFaults();
  // At the pause: nothing counted paused.
  ASSERT_EQ(KorPauseResumeIo(handle, 0), KOR_STATUS_SUCCESS);
  host.failAt(sim::ctKey(kCtPauseIo), EIO);
  EXPECT_EQ(KorPauseResumeIo(handle, 30), KOR_STS_UX_IOCTL_FAILED);
  EXPECT_EQ(status(), kPauseStateRunning);
}

TEST_F(PauseTest, AReleaseThatChangedTheConfigurationDropsTheContainerCache) {
  CT_SetDriveInfoSource(sim::simDriveInfo);
  ASSERT_EQ(CT_UpdateCache(ctx), KOR_STATUS_SUCCESS);
  const auto cacheRead = [&] {
    host.resetCounts();
    EXPECT_EQ(CT_UpdateCache(ctx), KOR_STATUS_SUCCESS);
    return host.fibCount(KOR_FIB_CONTAINER_COMMAND);
  };
  const uint64_t kept = cacheRead();
  ASSERT_EQ(KorPauseResumeIo(handle, 30), KOR_STATUS_SUCCESS);
  ASSERT_EQ(KorPauseResumeIo(handle, 0), KOR_STATUS_SUCCESS);
  EXPECT_EQ(cacheRead(), kept) << "174 keeps it";
  ASSERT_EQ(KorPauseResumeIo(handle, 30), KOR_STATUS_SUCCESS);
  fw().releaseAnswer = 175;
  ASSERT_EQ(KorPauseResumeIo(handle, 0), KOR_STATUS_SUCCESS);
  EXPECT_GT(cacheRead(), kept) << "175 makes it read again";
  CT_FreeCache(ctx);
  CT_SetDriveInfoSource(nullptr);
}

TEST_F(PauseTest, StatusNeedsNoControllerRequest) {
  uint32_t state = 7;
  EXPECT_EQ(KorPauseResumeIoStatus(handle, &state), KOR_STATUS_SUCCESS);
  EXPECT_EQ(state, kPauseStateRunning);
  EXPECT_EQ(host.count(sim::SimRequest::SendFib), 0u);
  EXPECT_EQ(KorPauseResumeIoStatus(0x7777, &state), KOR_STS_INVALID_HANDLE);
  EXPECT_EQ(KorPauseResumeIoStatus(handle, nullptr), KOR_STS_MISSING_ARGUMENT);
  EXPECT_EQ(KorPauseResumeIoStatusEx(handle, 0, &state), KOR_STATUS_SUCCESS);
  EXPECT_EQ(KorPauseResumeIoStatusEx(handle, 1, &state), KOR_STS_NOT_FOUND);
  ctx->paused = 1;
  EXPECT_EQ(KorPauseResumeIoStatusEx(handle, 0, &state), KOR_STS_ADAPTER_PAUSED);
  ctx->paused = 0;
}

TEST_F(PauseTest, BusReset) {
  // The open read three buses: the highest is 2.
  EXPECT_EQ(KorResetScsiBus(handle, 3), KOR_STS_BUS_OUT_OF_RANGE);
  EXPECT_TRUE(fw().busResets.empty());
  ASSERT_EQ(KorResetScsiBus(handle, 2), KOR_STATUS_SUCCESS);
  ASSERT_EQ(KorResetScsiBusEx(handle, 0, 0), KOR_STATUS_SUCCESS);
  EXPECT_EQ(fw().busResets, (std::vector<uint32_t>{2, 0}));
  EXPECT_EQ(KorResetScsiBusEx(handle, 1, 0), KOR_STS_NOT_FOUND);
  ctx->paused = 1;
  EXPECT_EQ(KorResetScsiBus(handle, 0), KOR_STS_ADAPTER_PAUSED);
  EXPECT_EQ(KorResetScsiBusEx(handle, 0, 0), KOR_STS_ADAPTER_PAUSED);
  ctx->paused = 0;
  const KOR_HANDLE reader = open(0, KOR_ACC_READ_ONLY);
  EXPECT_EQ(KorResetScsiBus(reader, 0), KOR_STS_NOT_OPENED_READ_WRITE);
  EXPECT_EQ(fw().busResets.size(), 2u);
  // The reset itself failing is its status.
  host.badStatusAt(sim::scsiKey(KOR_SCSI_BUS_RESET, 0), 1);
  EXPECT_EQ(KorResetScsiBus(handle, 1), KOR_STS_SCSI_BAD_STATUS);
}

TEST_F(PauseTest, APairIsPausedInTheOrderOfItsTable) {
  host.addAdapter(1);
  const KOR_HANDLE partner = open(1, KOR_ACC_READ_WRITE);
  ctx->adapterTable[1] = {partner, 0x5E71A1, 0};
  ctx->adapterCount = 2;
  ASSERT_EQ(KorPauseResumeIo(handle, 40), KOR_STATUS_SUCCESS);
  EXPECT_TRUE(host.adapter(0)->paused);
  EXPECT_TRUE(host.adapter(1)->paused);
  EXPECT_EQ(status(partner), kPauseStatePaused);
  ASSERT_EQ(KorPauseResumeIo(handle, 0), KOR_STATUS_SUCCESS);
  EXPECT_FALSE(host.adapter(1)->paused);
  // The partner refusing: its status; this adapter, handled before it, stays paused.
  fw(1).pauseAnswer = 0;
  EXPECT_EQ(KorPauseResumeIo(handle, 40), static_cast<KOR_STATUS>(115));
  EXPECT_EQ(status(), kPauseStatePaused);
  EXPECT_EQ(status(partner), kPauseStateRunning);
  ctx->adapterCount = 1;
  ASSERT_EQ(KorPauseResumeIo(handle, 0), KOR_STATUS_SUCCESS);
}

}  // namespace

namespace {

// With the event thread of a real open: the controller's own paused and resumed notifications
// keep the API's record too, and a resume still ends when the controller runs.
class OpenedAdapterPauseTest : public OpenedAdapterTest {
 protected:
  void SetUp() override {
    OpenedAdapterTest::SetUp();
    host.setVirtualSleep(true);
    simOpen.addAdapter(0);
    ASSERT_EQ(openAdapter(0, KOR_ACC_READ_WRITE, &handle), KOR_STATUS_SUCCESS);
  }
  uint32_t status() {
    uint32_t state = 0;
    EXPECT_EQ(KorPauseResumeIoStatus(handle, &state), KOR_STATUS_SUCCESS);
    return state;
  }
  sim::SimPause pause{host};
  KOR_HANDLE handle = 0;
};

TEST_F(OpenedAdapterPauseTest, PauseAndResumeWithTheEventThread) {
  ASSERT_EQ(KorPauseResumeIo(handle, 30), KOR_STATUS_SUCCESS);
  EXPECT_EQ(status(), kPauseStatePaused);
  pause.state(0).resumeAfterPolls = 2;
  ASSERT_EQ(KorPauseResumeIo(handle, 0), KOR_STATUS_SUCCESS);
  EXPECT_FALSE(host.adapter(0)->paused);
  // The event thread may still be applying the first pause's notification, which the resume's
  // own notification then undoes: the record has settled once the event thread has taken every
  // notification and the record shows the last one's state. (The state alone can show the
  // resume's own write before the late pause notification lands.)
  auto settlesOn = [&](uint32_t state) {
    for (int k = 0; k < 20000; ++k) {
      if (host.queuedEvents(0) == 0 && status() == state) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  };
  EXPECT_TRUE(settlesOn(kPauseStateRunning));
  EXPECT_EQ(status(), kPauseStateRunning);
  // Paused by another client: the controller's notification reaches the record.
  host.adapter(0)->pause();
  EXPECT_TRUE(settlesOn(kPauseStatePaused));
  EXPECT_EQ(status(), kPauseStatePaused);
  EXPECT_EQ(KorPauseResumeIo(handle, 30), KOR_STS_ADAPTER_PAUSED);
}

}  // namespace
