#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "apps/korapi/fa_blink.h"
#include "diskset_scsi_fixture.h"

namespace {

// Threads of this process now.
int threadCount() {
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  int n = 0;
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++n;
  closedir(dir);
  return n;
}

bool eventually(const std::function<bool()>& condition) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The manager's lifecycle as the open and close drive it: made after the bus information was
// read, deleted before the device channel closes.
class BlinkTest : public DiskSetScsiTest {
 protected:
  void SetUp() override {
    DiskSetScsiTest::SetUp();
    // A sanitizer's own helper thread starts with the first thread: before the counts here.
    std::thread([] {}).join();
    host.setVirtualSleep(true);
    host.setRecording(false);  // workers send many requests
    handle = open({0, 0xAB, 2, 15});
    ASSERT_NE(handle, 0u);
    context = contextOf(handle);
    // Disks whose partition tables cannot be read: the device check reads no block of them.
    sim::SimAdapter& a = *host.adapter(0);
    a.addDevice(0, 1, 0, true).scsi.capacity = 5000;  // slice 0
    a.addDevice(0, 2, 0, true).scsi.capacity = 77;    // slice 1
    a.addDevice(1, 3, 0, true);                       // slice 2
    for (sim::SimDevice* d : a.slices) d->slice.mbr = sim::SimSliceMbr::Unreadable;
    context->blinkManager = new KOR_BLINK_MANAGER;
    manager = context->blinkManager;
  }
  void TearDown() override {
    closeManager();
    korBlinkFailThreadCreation(false);
    DiskSetScsiTest::TearDown();
  }
  void closeManager() {
    if (context != nullptr) {
      delete context->blinkManager;
      context->blinkManager = nullptr;
    }
    manager = nullptr;
  }
  KOR_STATUS blink(const KOR_STORAGE_DEVICE& d, unsigned count) {
    try {
      return manager->BlinkDrive(context, &d, count);
    } catch (KOR_STATUS status) {
      return status;
    }
  }
  bool blinking(const KOR_STORAGE_DEVICE& d) { return manager->IsDriveBlinking(&d) == 1; }

  KOR_HANDLE handle = 0;
  KORAPI_CONTEXT* context = nullptr;
  KOR_BLINK_MANAGER* manager = nullptr;
  const KOR_STORAGE_DEVICE first = device(0, 1, 0);
  const KOR_STORAGE_DEVICE second = device(0, 2, 0);
};

TEST_F(BlinkTest, CountZeroForAnIdleDeviceStartsNothing) {
  const int threads = threadCount();
  EXPECT_EQ(blink(first, 0), KOR_STATUS_SUCCESS);
  EXPECT_FALSE(blinking(first));
  EXPECT_EQ(manager->workers(), 0u);
  EXPECT_TRUE(eventually([&] { return threadCount() == threads; }));
  EXPECT_EQ(scsi.count(0, KOR_SCSI_CAPACITY), 1u) << "the device check's only";
}

TEST_F(BlinkTest, DeviceBlinkedAndStopped) {
  ASSERT_EQ(blink(first, kBlinkForever), KOR_STATUS_SUCCESS);
  EXPECT_TRUE(blinking(first));
  EXPECT_FALSE(blinking(second));
  ASSERT_TRUE(eventually([&] { return scsi.reads(0, 0) >= 12; }));
  EXPECT_TRUE(blinking(first)) << "until stopped";
  EXPECT_EQ(blink(first, 0), KOR_STATUS_SUCCESS);
  ASSERT_TRUE(eventually([&] { return !blinking(first); }));
  EXPECT_TRUE(eventually([&] { return manager->workers() == 0; }));
  EXPECT_EQ(scsi.readsBeyondCapacity(), 0u);
  EXPECT_EQ(scsi.reads(0, 1), 0u) << "only the blinked device is read";
  // One capacity request of the worker, then only reads; the device check of each of the two
  // requests reads the size too.
  EXPECT_EQ(scsi.count(0, KOR_SCSI_CAPACITY), 3u);
  for (const auto& r : scsi.requests())
    if (r.subCommand == KOR_SCSI_CAPACITY) {
      EXPECT_EQ(r.deviceId, sim::SimScsi::idOf(0, 1, 0));
    }
}

TEST_F(BlinkTest, CountOfNBlinksNPlusOneCycles) {
  const int threads = threadCount();
  ASSERT_EQ(blink(second, 2), KOR_STATUS_SUCCESS);
  ASSERT_TRUE(eventually([&] { return !blinking(second); }));
  EXPECT_TRUE(eventually([&] { return manager->workers() == 0; }));
  EXPECT_EQ(scsi.reads(0, 1), 9u) << "three cycles of three reads";
  EXPECT_EQ(scsi.readsBeyondCapacity(), 0u) << "blocks drawn below the capacity of 77";
  // The ended worker is joined by the next request.
  EXPECT_EQ(blink(second, 0), KOR_STATUS_SUCCESS);
  EXPECT_TRUE(eventually([&] { return threadCount() == threads; }));
}

TEST_F(BlinkTest, NewCountForABlinkingDeviceRestartsTheCountdown) {
  // A first count far too long to run out before the second call, however slow the machine.
  ASSERT_EQ(blink(first, 100000), KOR_STATUS_SUCCESS);
  const uint64_t before = scsi.reads(0, 0);
  ASSERT_EQ(blink(first, 20), KOR_STATUS_SUCCESS);
  const uint64_t atRestart = scsi.reads(0, 0);
  KOR_STORAGE_DEVICE sameOnOtherAdapter = first;
  sameOnOtherAdapter.adapterId = 0x99;  // the adapter id is not compared
  EXPECT_TRUE(blinking(sameOnOtherAdapter));
  ASSERT_TRUE(eventually([&] { return !blinking(first); }));
  EXPECT_EQ(scsi.count(0, KOR_SCSI_CAPACITY), 3u) << "one worker, and the two requests' device checks";
  // 21 cycles of three reads from the second call, the first of them perhaps under way then.
  EXPECT_GE(scsi.reads(0, 0), before + 60u);
  EXPECT_LE(scsi.reads(0, 0), atRestart + 63u + 3u);
}

TEST_F(BlinkTest, DeviceWithoutCapacityEndsAtOnce) {
  scsi.addDevice(0, 1, 3, 0).refuseCapacity = true;
  const KOR_STORAGE_DEVICE d = device(1, 3, 0);
  EXPECT_EQ(blink(d, 5), KOR_STATUS_SUCCESS);
  ASSERT_TRUE(eventually([&] { return !blinking(d); }));
  EXPECT_TRUE(eventually([&] { return manager->workers() == 0; }));
  scsi.addDevice(0, 1, 3, 0).capacity = 0;
  EXPECT_EQ(blink(d, 5), KOR_STATUS_SUCCESS);
  ASSERT_TRUE(eventually([&] { return !blinking(d); }));
  EXPECT_EQ(scsi.reads(0, 2), 0u);
}

TEST_F(BlinkTest, ThreadThatCannotStartLeavesNothingBehind) {
  korBlinkFailThreadCreation(true);
  EXPECT_EQ(blink(first, 5), KOR_STS_UX_THREAD_CREATE);
  EXPECT_FALSE(blinking(first));
  EXPECT_EQ(manager->workers(), 0u);
  EXPECT_EQ(manager->head, nullptr);
  korBlinkFailThreadCreation(false);
  EXPECT_EQ(blink(first, 0), KOR_STATUS_SUCCESS);
}

TEST_F(BlinkTest, DeviceCheckRefusesBeforeAnyWorker) {
  context->channelState[1] = 2;
  struct Case {
    KOR_STORAGE_DEVICE device;
    KOR_STATUS expected;
  };
  const Case cases[] = {
      {device(2, 1, 0), KOR_STS_BUS_OUT_OF_RANGE},
      {device(1, 3, 0), KOR_STS_WRONG_CHANNEL_MODE},
      {device(0, 16, 0), KOR_STS_NO_SUCH_DEVICE},  // no id for it
      {device(0, 9, 0), KOR_STS_NO_SUCH_DEVICE},   // no such device
      {device(0, 1, 0, 1), KOR_STS_NO_SUCH_DEVICE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(blink(c.device, 5), c.expected) << int(c.device.bus) << ":" << int(c.device.target);
    EXPECT_FALSE(blinking(c.device));
  }
  context->paused = 1;
  EXPECT_EQ(blink(first, 5), KOR_STS_ADAPTER_PAUSED);
  context->paused = 0;
  EXPECT_EQ(manager->workers(), 0u);
  EXPECT_EQ(scsi.count(0, KOR_SCSI_CAPACITY), 0u);
  try {
    manager->BlinkDrive(context, nullptr, 5);
    ADD_FAILURE() << "no throw";
  } catch (KOR_STATUS status) {
    EXPECT_EQ(status, KOR_STS_MISSING_ARGUMENT);
  }
}

TEST_F(BlinkTest, WorkerUsesTheMethodWordOfItsStart) {
  context->scsiMethod = 7;
  ASSERT_EQ(blink(first, kBlinkForever), KOR_STATUS_SUCCESS);
  context->scsiMethod = 3;  // another call changes it meanwhile
  ASSERT_TRUE(eventually([&] { return scsi.reads(0, 0) >= 3; }));
  EXPECT_EQ(blink(first, 0), KOR_STATUS_SUCCESS);
  ASSERT_TRUE(eventually([&] { return !blinking(first); }));
  // The start's device check and the worker send 7; the stop's device check runs with 3.
  std::map<uint32_t, int> byMethod;
  for (const auto& r : scsi.requests())
    if (r.subCommand == KOR_SCSI_CAPACITY) ++byMethod[r.method];
  EXPECT_EQ(byMethod[7], 2);
  EXPECT_EQ(byMethod[3], 1);
  EXPECT_EQ(byMethod.size(), 2u);
}

TEST_F(BlinkTest, NewCountRacingTheEndAlwaysBlinks) {
  // A count given while the worker is about to end either keeps that worker or starts a new one.
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(blink(first, 0), KOR_STATUS_SUCCESS);
    ASSERT_EQ(blink(first, kBlinkForever), KOR_STATUS_SUCCESS);
    ASSERT_TRUE(blinking(first)) << "round " << i;
  }
  EXPECT_LE(manager->workers(), 1u);
}

TEST_F(BlinkTest, AdapterClosedWhileTwoBlinkersRun) {
  const int threads = threadCount();
  const int descriptors = host.openDescriptors();
  ASSERT_EQ(blink(first, kBlinkForever), KOR_STATUS_SUCCESS);
  ASSERT_EQ(blink(second, kBlinkForever), KOR_STATUS_SUCCESS);
  ASSERT_TRUE(eventually([&] { return scsi.reads(0, 0) >= 3 && scsi.reads(0, 1) >= 3; }));
  EXPECT_EQ(manager->workers(), 2u);
  EXPECT_EQ(threadCount(), threads + 2);

  // The close: the manager first (it returns once both workers are gone), then the channel.
  closeManager();
  // A joined thread may still be listed by the kernel for a moment after its join.
  EXPECT_TRUE(eventually([&] { return threadCount() == threads; })) << "no worker left";
  const uint64_t readsAtClose = scsi.reads(0, 0) + scsi.reads(0, 1);
  close(handle);
  context = nullptr;
  EXPECT_EQ(host.openDescriptors(), descriptors - 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(scsi.reads(0, 0) + scsi.reads(0, 1), readsAtClose) << "nothing reads after the close";
}

TEST_F(BlinkTest, ClosingWaitsInSteps) {
  ASSERT_EQ(blink(first, kBlinkForever), KOR_STATUS_SUCCESS);
  ASSERT_TRUE(eventually([&] { return scsi.reads(0, 0) >= 3; }));
  closeManager();
  EXPECT_EQ(scsi.count(0, KOR_SCSI_CAPACITY), 2u) << "the device check's and the worker's";
}

TEST_F(BlinkTest, ScsiBlinkDriveGoesToTheAdaptersManager) {
  EXPECT_EQ(SCSI_BlinkDrive(context, &first, 3), KOR_STATUS_SUCCESS);
  EXPECT_TRUE(blinking(first));
  EXPECT_EQ(SCSI_BlinkDrive(context, &first, 0), KOR_STATUS_SUCCESS);
  ASSERT_TRUE(eventually([&] { return !blinking(first); }));

  context->connectionKind = 1;
  EXPECT_THROW(SCSI_BlinkDrive(context, &first, 3), KOR_STATUS) << "no remote blink here (514)";
  context->connectionKind = 0;
  KOR_BLINK_MANAGER* kept = context->blinkManager;
  context->blinkManager = nullptr;
  EXPECT_THROW(SCSI_BlinkDrive(context, &first, 3), KOR_STATUS);
  context->blinkManager = kept;
}

}  // namespace
