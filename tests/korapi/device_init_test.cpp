// Initialising a disk for the controller: the MBR write and what keeps it from happening.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "apps/korapi/fa_devices.h"
#include "apps/korapi/fa_init.h"
#include "device_ops_fixture.h"

namespace {

// Adds two views to the device fixture: how the library classifies a disk, and which of the logged
// requests asked the controller to stop a task.
class DeviceInitTest : public DeviceOpsTest {
 protected:
  // Asks through the public information call, so the answer reflects a fresh look at the disk and
  // not the simulator's own field. The tests below see 0 before initialisation and 1 after it.
  uint32_t usageOf(KOR_HANDLE handle, const KOR_STORAGE_DEVICE& d) {
    KOR_STORAGE_DEVICE_INFO info = {};
    EXPECT_EQ(KorGetStorageDeviceInfo(handle, 0, &d, &info), KOR_STATUS_SUCCESS);
    return info.storageDeviceUsage;
  }
  // The stop requests (AifRequest 104) the host received.
  std::vector<_FIB> stopRequests() const {
    // Copies of the FIBs, so the result stays valid when the host's log is reset or grows.
    std::vector<_FIB> out;
    for (const _FIB& fib : host.receivedFibs())
      if (fib.Header.Command == KOR_FIB_AIF_REQUEST && korGetU32(fib.data, 0) == AIF_SUB_JOB_ABORT) out.push_back(fib);
    return out;
  }
};

TEST_F(DeviceInitTest, ANewDiskIsInitialisedAndTheNextReadFindsTheControllersTable) {
  const KOR_HANDLE h = open(0, KOR_ACC_READ_WRITE);
  disk(2).slice.mbr = sim::SimSliceMbr::Absent;
  const KOR_STORAGE_DEVICE d = device(0, 2);
  EXPECT_EQ(usageOf(h, d), 0u) << "a disk to initialise before use";
  // The usage query above sent requests of its own, which must not be counted with those of the
  // initialisation.
  host.resetCounts();

  ASSERT_EQ(KorInitStorageDeviceForKor(h, 0, &d, 0), KOR_STATUS_SUCCESS);
  // Container command 6 is the MBR write. Its first parameter, at payload offset 8, names the
  // slice, and the third, at offset 16, gives the size of the partition table.
  const std::vector<_FIB> writes = ctFibs(6);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(korGetU32(writes[0].data, 8), static_cast<uint32_t>(host.adapter(0)->sliceOf(disk(2)))) << "the slice";
  EXPECT_EQ(korGetU32(writes[0].data, 16), kKorMbrPartitionTableSize);
  // Command 34 follows the write, once and with a first parameter of 0; the usage read at the end
  // then finds the new table.
  const std::vector<_FIB> reconfigs = ctFibs(34);
  ASSERT_EQ(reconfigs.size(), 1u);
  EXPECT_EQ(korGetU32(reconfigs[0].data, 8), 0u);
  EXPECT_EQ(disk(2).slice.mbr, sim::SimSliceMbr::Present);
  EXPECT_EQ(usageOf(h, d), 1u) << "initialised for the controller";
}

TEST_F(DeviceInitTest, ADiskWithTheControllersMbrNeedsAnOverride) {
  const KOR_HANDLE h = open(0, KOR_ACC_READ_WRITE);
  const KOR_STORAGE_DEVICE d = device(0, 1);
  EXPECT_EQ(KorInitStorageDeviceForKor(h, 0, &d, 0), KOR_STS_DISK_ALREADY_INITIALIZED);
  EXPECT_EQ(changes(), 0u);
  // Either flag is enough alone: first the override with the task flag off, then the task flag
  // with the override off.
  EXPECT_EQ(KorInitStorageDeviceForKor(h, 1, &d, 0), KOR_STATUS_SUCCESS);
  EXPECT_EQ(KorInitStorageDeviceForKor(h, 0, &d, 1), KOR_STATUS_SUCCESS) << "the task flag lets it be written too";
  // One write for each of the two accepted calls, none for the refused one.
  EXPECT_EQ(ctFibs(6).size(), 2u);
}

// Every refusal comes before the first change: no task stop, no MBR write.
TEST_F(DeviceInitTest, RefusalsChangeNothing) {
  // Both handles are on adapter 0 here, so the read-only case differs from the others in access
  // alone.
  const KOR_HANDLE rw = open(0, KOR_ACC_READ_WRITE);
  const KOR_HANDLE ro = open(0, KOR_ACC_READ_ONLY);
  KORAPI_CONTEXT* ctx = UtilGetContextFromHandle(rw);
  host.adapter(0)->addDevice(0, 6, 0);  // a disk the adapter keeps no slice of
  // One refusal: arrange brings about the condition and undo takes it away again, so that no case
  // inherits the state of the one before. The field name override is legal, as the word is special
  // only in certain places of a declaration.
  struct Case {
    std::string what;
    KOR_HANDLE handle;
    KOR_STORAGE_DEVICE device;
    uint32_t override, stopTasks;
    std::function<void()> arrange, undo;
    KOR_STATUS status;
  };
  auto none = [] {};
  // The flags are chosen so that only the intended check can refuse. The first case leaves the
  // override off, because the override would permit the write. The task and container cases leave
  // the task flag off, because it would stop the task and skip the container check. The rest set
  // both flags, which shows that no flag gets past those refusals.
  const std::vector<Case> cases = {
      {"a DOS partition table", rw, device(0, 0), 0, 0, [&] { disk(0).slice.type = 3; disk(0).slice.mbr = sim::SimSliceMbr::Absent; },
       [&] { disk(0).slice.type = 6; disk(0).slice.mbr = sim::SimSliceMbr::Present; }, KOR_STS_DISK_ALREADY_INITIALIZED},
      {"a running task", rw, device(0, 0), 1, 0, [&] { tasks.add(0, {9, 2, id(0, 0)}); }, [&] { tasks.remove(0, 9); },
       KOR_STS_CONTAINER_HAS_TASK},
      {"a container on it", rw, device(0, 0), 1, 0, [&] { host.addContainer(sim::kSimVolume, {&disk(0)}, 5000, 0, 9); },
       [&] { host.adapter(0)->containers.deleteContainer(9); }, KOR_STS_CONTAINERS_ON_DEVICE},
      {"an unreadable partition table", rw, device(0, 0), 1, 1, [&] { disk(0).slice.mbr = sim::SimSliceMbr::Unreadable; },
       [&] { disk(0).slice.mbr = sim::SimSliceMbr::Present; }, KOR_STS_NO_SUCH_DEVICE},
      {"no slice", rw, device(0, 6), 1, 1, none, none, KOR_STS_NO_SUCH_DEVICE},
      {"a target without an id", rw, device(0, 16), 1, 1, none, none, KOR_STS_NO_SUCH_DEVICE},
      {"a bus without an id", rw, device(4, 0), 1, 1, none, none, KOR_STS_NO_SUCH_DEVICE},
      {"a bus the adapter lacks", rw, device(2, 0), 1, 1, none, none, KOR_STS_BUS_OUT_OF_RANGE},
      {"a channel of the reserved mode", rw, device(1, 0), 1, 1, [&] { ctx->channelState[1] = 2; },
       [&] { ctx->channelState[1] = 1; }, KOR_STS_WRONG_CHANNEL_MODE},
      {"a paused adapter", rw, device(0, 0), 1, 1, [&] { ctx->paused = 1; }, [&] { ctx->paused = 0; }, KOR_STS_ADAPTER_PAUSED},
      {"a read-only handle", ro, device(0, 0), 1, 1, none, none, KOR_STS_NOT_OPENED_READ_WRITE},
      {"an unknown handle", 0x7777, device(0, 0), 1, 1, none, none, KOR_STS_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    c.arrange();
    // Reset after arrange and before the call, so that only the call's own requests are counted.
    host.resetCounts();
    scsi().resetLog();
    // The task requests are compared by difference, as this log is not reset between cases.
    const uint64_t requestsBefore = tasks.requests().size();
    EXPECT_EQ(KorInitStorageDeviceForKor(c.handle, c.override, &c.device, c.stopTasks), c.status) << c.what;
    EXPECT_EQ(changes(), 0u) << c.what;
    // One request is allowed, for reading the task list; a stop request on top of it would make
    // two.
    EXPECT_EQ(tasks.requests().size() - requestsBefore <= 1, true) << c.what << ": at most the task list";
    // Chosen by the wording of the case: target 16 and bus 4 match. Such an address is refused
    // before any container command is sent, so rewording those two cases would silently drop this
    // check.
    if (c.what.find("without an id") != std::string::npos) {
      EXPECT_EQ(host.fibCount(KOR_FIB_CONTAINER_COMMAND), 0u) << c.what;
    }
    // The checks above are EXPECT and not ASSERT, so this runs after a failed case too and the
    // next one starts from a sound state.
    c.undo();
  }
  KOR_STORAGE_DEVICE d = device(0, 0);
  d.kind = 1;
  EXPECT_EQ(KorInitStorageDeviceForKor(rw, 1, &d, 1), KOR_STS_NO_SUCH_DEVICE) << "a missing spare's entry";
  EXPECT_EQ(KorInitStorageDeviceForKor(rw, 1, nullptr, 1), KOR_STS_MISSING_ARGUMENT);
  EXPECT_EQ(changes(), 0u);
}

TEST_F(DeviceInitTest, TheTaskFlagStopsTheTasksAndSkipsTheContainerCheck) {
  const KOR_HANDLE h = open(0, KOR_ACC_READ_WRITE);
  // Tasks 21 and 22 are on the disk to be initialised, 23 is on another disk and must survive.
  tasks.add(0, {21, 2, id(0, 3)}).add(0, {22, 3, id(0, 3)}).add(0, {23, 2, id(0, 1)});
  host.addContainer(sim::kSimVolume, {&disk(3)}, 5000);
  const KOR_STORAGE_DEVICE d = device(0, 3);
  const uint64_t slept = host.sleptMs();

  ASSERT_EQ(KorInitStorageDeviceForKor(h, 1, &d, 1), KOR_STATUS_SUCCESS);
  const std::vector<_FIB> stops = stopRequests();
  ASSERT_EQ(stops.size(), 2u) << "the disk's own tasks";
  // The stops go out in list order: k = 0 carries task 21, k = 1 carries task 22. Payload offset 4
  // holds the task number, and everything from offset 8 to the end of the request must be zero.
  for (size_t k = 0; k < stops.size(); ++k) {
    EXPECT_EQ(stops[k].Header.Size, kAifRequestLength);
    EXPECT_EQ(korGetU32(stops[k].data, 4), 21u + k);
    for (size_t at = 8; at < kAifRequestLength; at += 4) EXPECT_EQ(korGetU32(stops[k].data, at), 0u) << at;
  }
  EXPECT_EQ(tasks.job(0, 21).status, 4u) << "aborted";
  EXPECT_EQ(tasks.job(0, 23).status, 102u) << "another disk's task runs on";
  // After the stops the call waits at least this long before it returns; the difference leaves out
  // any sleep from before the call.
  EXPECT_GE(host.sleptMs() - slept, kKorInitAfterStopMs);
  EXPECT_EQ(ctFibs(6).size(), 1u) << "written although a container lies on it";
}

TEST_F(DeviceInitTest, TheStopRequestsAnswer) {
  const KOR_HANDLE h = open(0, KOR_ACC_READ_WRITE);
  const KOR_STORAGE_DEVICE d = device(0, 0);
  struct Case {
    uint32_t word;
    KOR_STATUS status;
  } cases[] = {{1, KOR_STATUS_SUCCESS},
               {2, KOR_STS_INVALID_PARAMETER},
               {3, KOR_STS_INVALID_PARAMETER},
               {9, KOR_STS_INVALID_PARAMETER},
               // Accepted, but the task runs on: the wait gives up after its bound.
               {6, KOR_STS_CONTAINER_HAS_TASK}};
  // Incremented before use, so the five cases run with tasks 31 to 35 and none meets the number of
  // an earlier one.
  uint32_t job = 30;
  for (const Case& c : cases) {
    tasks.add(0, {++job, 2, id(0, 0)});
    // Sets the word the controller answers to a stop request. Only 1 and 6 count as accepted; 2, 3
    // and 9 end the call as an invalid parameter.
    tasks.operationAnswer(AIF_SUB_JOB_ABORT, c.word);
    host.resetCounts();
    const uint64_t slept = host.sleptMs();
    EXPECT_EQ(KorInitStorageDeviceForKor(h, 1, &d, 1), c.status) << c.word;
    // The MBR is written only when the task is really gone: an accepted stop, as with 6, is not
    // enough.
    EXPECT_EQ(ctFibs(6).size(), c.status == KOR_STATUS_SUCCESS ? 1u : 0u) << c.word;
    if (c.word == 6) {
      EXPECT_GE(host.sleptMs() - slept, kKorInitTaskWaitMs);
    }
    // A task that was not stopped would still be listed on the disk and would spoil the next case.
    tasks.remove(0, job);
  }
}

TEST_F(DeviceInitTest, ATaskThatStaysListedKeepsTheDiskBusy) {
  const KOR_HANDLE h = open(0, KOR_ACC_READ_WRITE);
  tasks.add(0, {40, 2, id(0, 0), 1});  // it has ended, and the controller still lists it
  // With this answer the stop itself does not fail the call, unlike 2, 3 or 9 in the test above.
  // What refuses the disk is that the task is still listed.
  tasks.operationAnswer(AIF_SUB_JOB_ABORT, 5);
  const KOR_STORAGE_DEVICE d = device(0, 0);
  EXPECT_EQ(KorInitStorageDeviceForKor(h, 1, &d, 1), KOR_STS_CONTAINER_HAS_TASK);
  EXPECT_EQ(ctFibs(6).size(), 0u);
}

TEST_F(DeviceInitTest, AContainerMadeWhileItsTasksWereWaitedForIsNotWrittenOver) {
  const KOR_HANDLE h = open(0, KOR_ACC_READ_WRITE);
  tasks.add(0, {50, 2, id(0, 0)});
  bool made = false;
  // Another client builds a container on the disk while the call waits with the mutex given up.
  host.observe(sim::aifKey(AIF_SUB_JOB_DETAILS), [&](sim::SimRequestContext&, const _FIB&) {
    // Task details can be asked for several times during the wait; the container is to appear once
    // only.
    if (made) return;
    made = true;
    host.addContainer(sim::kSimVolume, {&disk(0)}, 5000, 0);
  });
  const KOR_STORAGE_DEVICE d = device(0, 0);
  // The task flag excuses a container that was there before the tasks were stopped, as an earlier
  // test shows, but not one that turns up during the wait. The call therefore has to look at the
  // disk again after waiting.
  EXPECT_EQ(KorInitStorageDeviceForKor(h, 1, &d, 1), KOR_STS_CONTAINERS_ON_DEVICE);
  // Proves that the observer ran, so the refusal comes from the container made in the middle of
  // the call.
  EXPECT_TRUE(made);
  EXPECT_EQ(ctFibs(6).size(), 0u);
}

// Another call puts a container on the disk while a cluster pair's cache refresh has let go of
// the API mutex: the initialisation looks again and refuses.
TEST_F(DeviceInitTest, AContainerMadeWhileARefreshLetGoIsNotWrittenOver) {
  pairUp();
  const KOR_STORAGE_DEVICE d = device(0, 0);
  // The second refresh: the one after the containers were found to be none.
  onLetGo(2, [&] { host.addContainer(sim::kSimVolume, {&disk(0)}, 5000, 0); });
  // The task flag is off, so no task is stopped and the window tested is the cache refresh alone.
  EXPECT_EQ(KorInitStorageDeviceForKor(h0, 1, &d, 0), KOR_STS_CONTAINERS_ON_DEVICE);
  EXPECT_GE(letGoCount(), 3) << "looked at once more";
  // Nothing was written on adapter 0, although the first look had found the disk free.
  EXPECT_EQ(host.adapter(0)->containers.countOf(6), 0u);
}

// A fault at any request of an initialisation that stops a task: the call answers the failure.
// The disk-set lookups that only label the task records and the partition cache (a disk they
// cannot tell about is in no disk set) are the exception: without a partner no ownership rests
// on them, and the call goes on.
TEST_F(DeviceInitTest, AFaultAtEveryRequestIsTheAnswer) {
  const KOR_HANDLE h = open(0, KOR_ACC_READ_WRITE);
  const KOR_STORAGE_DEVICE d = device(0, 0);
  tasks.add(0, {60, 2, id(0, 0)});
  host.resetCounts();
  // A run without faults comes first; its log tells how many requests there are to fail and what
  // each of them is.
  ASSERT_EQ(KorInitStorageDeviceForKor(h, 1, &d, 1), KOR_STATUS_SUCCESS);
  const std::vector<_FIB> run = host.receivedFibs();
  // Guards against a log so short that the loop below would prove little.
  ASSERT_GE(run.size(), 8u);
  for (uint32_t k = 0; k < run.size(); ++k) {
    // Each round needs the same starting point as the recorded run: no remembered abort, and task
    // 60 present and running on the disk. Otherwise request k would not be the one recorded at
    // position k.
    host.taskState().aborted.clear();
    tasks.remove(0, 60);
    tasks.add(0, {60, 2, id(0, 0)});
    host.clearFaults();
    // Lets k requests through and fails the next one only; for k = 0 that is the very first. Later
    // requests work again, so an error the call passed over would show up as a success.
    host.failRequest(sim::SimRequest::SendFib, EIO, k, 1);
    // Judged from the recorded run, not the current one, which is why both must send the same
    // sequence up to k.
    const bool label = run[k].Header.Command == KOR_FIB_CLUSTER_COMMAND && korGetU32(run[k].data, 0) == CL_GET_DRIVE_INFO;
    EXPECT_EQ(KorInitStorageDeviceForKor(h, 1, &d, 1), label ? KOR_STATUS_SUCCESS : KOR_STS_UX_IOCTL_FAILED)
        << "request " << k;
  }
  host.clearFaults();
}

// ---- Disks of a cluster pair ----------------------------------------------------------------

TEST_F(DeviceInitTest, APartnersDiskIsInitialisedOnThePartnerWithItsBus) {
  pairUp();
  // One shared disk for each node: shared[0], at bus 1 target 0, belongs to the partner, and
  // shared[1], at target 1, to adapter 0.
  host.addDiskSet("B", {shared[0]}, 1);
  host.addDiskSet("A", {shared[1]}, 0);
  const KOR_STORAGE_DEVICE theirs = device(1, 0);
  const KOR_STORAGE_DEVICE ours = device(1, 1);
  scsi().resetLog();
  ASSERT_EQ(KorInitStorageDeviceForKor(h0, 1, &theirs, 1), KOR_STATUS_SUCCESS);
  // The handle is adapter 0's, yet the write must appear on adapter 1 alone.
  EXPECT_EQ(host.adapter(0)->containers.countOf(6), 0u);
  EXPECT_EQ(host.adapter(1)->containers.countOf(6), 1u);
  EXPECT_GE(sets.count(1, CL_GET_DRIVE_INFO), 1u) << "the partner looked at its own disk";
  ASSERT_EQ(KorInitStorageDeviceForKor(h0, 1, &ours, 1), KOR_STATUS_SUCCESS);
  // The counts are running totals: 0 and 1 after the partner's disk, 1 and 1 after our own. The
  // partner's count staying at 1 shows that our disk was not passed on.
  EXPECT_EQ(host.adapter(0)->containers.countOf(6), 1u);
  EXPECT_EQ(host.adapter(1)->containers.countOf(6), 1u);
}

TEST_F(DeviceInitTest, ADiskNeitherNodeOwnsIsRefused) {
  pairUp();
  // The set is made for adapter 0 and its owner then replaced by a serial that neither node has.
  // The other shared disk is left out of every set, which is refused with the same status.
  host.addDiskSet("elsewhere", {shared[0]}, 0).owner = 0xBEEF;
  const KOR_STORAGE_DEVICE someoneElses = device(1, 0);
  const KOR_STORAGE_DEVICE inNoSet = device(1, 1);
  EXPECT_EQ(KorInitStorageDeviceForKor(h0, 1, &someoneElses, 1), KOR_STS_DISK_NOT_OWNED);
  EXPECT_EQ(KorInitStorageDeviceForKor(h0, 1, &inNoSet, 1), KOR_STS_DISK_NOT_OWNED);
  EXPECT_EQ(changes(), 0u);
}

TEST_F(DeviceInitTest, OwnershipThatCannotBeToldRefusesTheDisk) {
  pairUp();
  host.addDiskSet("B", {shared[0]}, 1);
  const KOR_STORAGE_DEVICE d = device(1, 0);
  // No partner bus for the shared channel.
  sets.adapter(0).cluster.overrideMap = true;
  // No entry of the map leads to a bus on the partner, so the disk cannot be addressed there and
  // the call must not guess a bus.
  sets.adapter(0).cluster.busMap = {{0xFFFFFFFFu, 0xFFFFFFFFu}, {0xFFFFFFFFu, 0xFFFFFFFFu}};
  sets.adapter(0).cluster.overrideCount = true;
  sets.adapter(0).cluster.entryCount = 2;
  EXPECT_EQ(KorInitStorageDeviceForKor(h0, 1, &d, 1), KOR_STS_NO_PARTNER_BUS);
  // Back to the default model; otherwise the missing bus could hide the failures injected next.
  sets.adapter(0).cluster = sim::SimClusterModel();
  // A failed drive query fails the call, task flag or not; so does the cluster information.
  host.failAt(sim::clusterKey(CL_GET_DRIVE_INFO), EIO);
  // In a pair a failed drive query is fatal, whereas without a partner the call carries on, since
  // ownership does not depend on it there.
  EXPECT_EQ(KorInitStorageDeviceForKor(h0, 1, &d, 1), KOR_STS_UX_IOCTL_FAILED);
  host.clearFaults();
  host.failAt(sim::clusterKey(CL_GET_CLUSTER_INFO), EIO);
  EXPECT_EQ(KorInitStorageDeviceForKor(h0, 1, &d, 1), KOR_STS_UX_IOCTL_FAILED);
  host.clearFaults();
  EXPECT_EQ(changes(), 0u);
}

TEST_F(DeviceInitTest, APartnerNeverHandsTheDiskBack) {
  pairUp();
  host.addDiskSet("B", {shared[0]}, 1);
  // The partner's drive answer names this adapter as the owner: each would send it to the other.
  host.wrap(sim::clusterKey(CL_GET_DRIVE_INFO), [&](sim::SimRequestContext& r, _FIB& fib, const sim::SimAnswer& model) {
    // The model has to answer first: it fills in the record, and would overwrite the owner if that
    // were set before.
    const int rc = model();
    // Only adapter 1's answer is changed. Adapter 0 still sees the partner as owner and passes the
    // call on; the partner then sees adapter 0 as owner.
    if (r.adapter.number == 1) korPutU64(fib.data, kClusterDataOffset + kDsRecOwner, kSerial0);
    return rc;
  });
  const KOR_STORAGE_DEVICE d = device(1, 0);
  // The partner refuses instead of forwarding again, so contradicting answers end the call and
  // cannot make it go round.
  EXPECT_EQ(KorInitStorageDeviceForKor(h0, 1, &d, 1), KOR_STS_DISK_NOT_OWNED);
  EXPECT_EQ(host.adapter(0)->containers.countOf(6) + host.adapter(1)->containers.countOf(6), 0u);
}

}  // namespace
