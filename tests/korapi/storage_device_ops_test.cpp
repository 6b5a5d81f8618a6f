// The numbered operations on one storage device and its defect lists.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "apps/korapi/fa_blink.h"
#include "apps/korapi/fa_ctops.h"
#include "apps/korapi/fa_devices.h"
#include "apps/korapi/fa_phantom.h"
#include "apps/korapi/fa_swsector.h"
#include "apps/korapi/faos_disks.h"
#include "device_ops_fixture.h"
#include "sim/SimCtOps.h"

namespace {

// Drives the storage device operations and the defect list query against a simulated controller. A
// test opens an adapter, puts simulated disks, containers or context fields into a chosen state,
// makes the calls, then compares the returned status with the requests logged and the state the
// simulator ends in. The helpers below filter the simulator's request log and job list, which grow
// through a test until they are reset, so counts and positions include what earlier calls left.
// DiskDefectsTest reuses these helpers with a disk that already has defects.
class StorageDeviceTest : public DeviceOpsTest {
 protected:
  // The argument record of the operations (its words by offset).
  struct Args {
    // Must stay the first member, because the tests pass the address of an Args as the argument
    // record itself. Words that are not set read as 0. A word fits at offsets up to 24, a wide
    // value up to 20.
    uint8_t bytes[28] = {};
    // Returns a reference so calls can be chained on a temporary. Copy the result within the same
    // statement, as the tests do, because the temporary is gone after it.
    Args& word(size_t at, uint32_t v) {
      korPutU32(bytes, at, v);
      return *this;
    }
    Args& wide(size_t at, uint64_t v) {
      korPutU64(bytes, at, v);
      return *this;
    }
  };
  // Copies the matches in log order, so the k-th element is the k-th such request of that adapter
  // and stays valid when the log grows or is reset.
  std::vector<sim::SimScsiRequest> requestsOf(int adapter, uint32_t sub) {
    std::vector<sim::SimScsiRequest> out;
    for (const sim::SimScsiRequest& r : scsi().requests())
      if (r.adapter == adapter && r.subCommand == sub) out.push_back(r);
    return out;
  }
  // Matches on the device id that id() yields, not on a KOR_STORAGE_DEVICE address, and looks at
  // job list 0 only.
  std::vector<sim::SimJob> jobsOn(uint32_t device) {
    std::vector<sim::SimJob> out;
    for (const sim::SimJob& j : tasks.jobs(0))
      if (j.object == device) out.push_back(j);
    return out;
  }
};

TEST_F(StorageDeviceTest, ZeroAndVerifyStartTasksOfTheDevice) {
  const KOR_HANDLE h = open(0, KOR_ACC_READ_WRITE);
  const KOR_STORAGE_DEVICE d1 = device(0, 1), d2 = device(0, 2), d3 = device(0, 3);
  ASSERT_EQ(KorStorageDevice(h, &d1, KOR_SDO_ZERO, nullptr), KOR_STATUS_SUCCESS);
  ASSERT_EQ(KorStorageDevice(h, &d2, KOR_SDO_VERIFY, nullptr), KOR_STATUS_SUCCESS);
  ASSERT_EQ(KorStorageDevice(h, &d3, KOR_SDO_VERIFY_REPLACE, nullptr), KOR_STATUS_SUCCESS);
  const std::vector<sim::SimScsiRequest> starts = requestsOf(0, KOR_SCSI_START_TASK);
  ASSERT_EQ(starts.size(), 3u);
  // Expected payload words at byte offsets 0, 4, 8 and 12. Zeroing starts with 6, both verifies
  // with 4; the third word, 1, is what sets the replacing verify apart. The fourth names the
  // device.
  const uint32_t words[3][4] = {{6, 0, 0, id(0, 1)}, {4, 0, 0, id(0, 2)}, {4, 0, 1, id(0, 3)}};
  for (size_t k = 0; k < 3; ++k) {
    // The start request is addressed to id 0; the device to work on appears only in the payload.
    EXPECT_EQ(starts[k].deviceId, 0u);
    EXPECT_EQ(starts[k].length, 40u);
    // 40 bytes are ten words: the first four come from the table, the other six must be 0.
    for (size_t w = 0; w < 10; ++w) EXPECT_EQ(korGetU32(starts[k].payload.data(), 4 * w), w < 4 ? words[k][w] : 0u);
  }
  // The controller runs them as tasks of the devices.
  const uint32_t types[3] = {0, 1, 12};
  // Targets 1 to 3 got zero, verify and verify with replace in that order, so types[target - 1] is
  // the type expected for each.
  for (uint8_t target = 1; target <= 3; ++target) {
    KOR_TASK_DESCRIPTOR listed[4];
    uint32_t count = 0;
    const KOR_STORAGE_DEVICE d = device(0, target);
    // Passing the device narrows the list: three tasks exist by now, yet each query must report
    // one.
    ASSERT_EQ(KorGetTaskList(h, &d, nullptr, listed, &count, sizeof listed), KOR_STATUS_SUCCESS);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(listed[0].taskType, types[target - 1]) << int(target);
  }
  // A device with a task gets no second one.
  EXPECT_EQ(KorStorageDevice(h, &d1, KOR_SDO_VERIFY, nullptr), KOR_STS_DEVICE_HAS_TASK);
  EXPECT_EQ(KorStorageDevice(h, &d1, KOR_SDO_ZERO, nullptr), KOR_STS_DEVICE_HAS_TASK);
  // Still the three from the start, so both refusals came before any start request was sent.
  EXPECT_EQ(requestsOf(0, KOR_SCSI_START_TASK).size(), 3u);
  // A controller that cannot start one more verify says so.
  host.taskState().jobLimit = 3;
  // Target 0 has no task, so the check for an existing one lets it through and the limit of 3,
  // already filled by the tasks above, decides the answer.
  const KOR_STORAGE_DEVICE d0 = device(0, 0);
  EXPECT_EQ(KorStorageDevice(h, &d0, KOR_SDO_VERIFY, nullptr), KOR_STS_VERIFY_NOT_STARTED);
  // The same full controller yields a different status for a zero: only the verify has one of its
  // own.
  EXPECT_EQ(KorStorageDevice(h, &d0, KOR_SDO_ZERO, nullptr), KOR_STS_SCSI_BAD_STATUS);
}

TEST_F(StorageDeviceTest, ZeroingChecksTheDisksContents) {
  const KOR_HANDLE h = open(0, KOR_ACC_READ_WRITE);
  // Three kinds of disk: 0 has a host partition table but no controller MBR, 1 has neither, and 2
  // keeps the fixture's controller MBR.
  disk(0).slice.type = 3;  // a host partition table
  disk(0).slice.mbr = sim::SimSliceMbr::Absent;
  disk(1).slice.mbr = sim::SimSliceMbr::Absent;
  const KOR_STORAGE_DEVICE dos = device(0, 0), fresh = device(0, 1), initialised = device(0, 2);
  EXPECT_EQ(KorStorageDevice(h, &dos, KOR_SDO_ZERO_UNLESS_DOS, nullptr), KOR_STS_DISK_ALREADY_INITIALIZED);
  EXPECT_EQ(KorStorageDevice(h, &initialised, KOR_SDO_ZERO_UNLESS_MBR, nullptr), KOR_STS_DISK_ALREADY_INITIALIZED);
  EXPECT_EQ(KorStorageDevice(h, &initialised, KOR_SDO_ZERO_UNLESS_DOS, nullptr), KOR_STS_DISK_ALREADY_INITIALIZED)
      << "no DOS table, but the controller's MBR";
  // Checked before the first successful zero, because from then on changes are expected.
  EXPECT_EQ(changes(), 0u);
  EXPECT_EQ(KorStorageDevice(h, &fresh, KOR_SDO_ZERO_UNLESS_DOS, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_EQ(KorStorageDevice(h, &dos, KOR_SDO_ZERO, nullptr), KOR_STATUS_SUCCESS) << "a plain zero takes the DOS disk";
  // One job each: the conditional zero refused for disk 0 left no task behind that would have
  // blocked the plain zero.
  EXPECT_EQ(jobsOn(id(0, 0)).size(), 1u);
  EXPECT_EQ(jobsOn(id(0, 1)).size(), 1u);
}

TEST_F(StorageDeviceTest, ContainersOnTheDiskStopAZeroOrAreDeletedFirst) {
  sim::SimCtOps ops(host.adapter(0)->containers);
  const KOR_HANDLE h = open(0, KOR_ACC_READ_WRITE);
  // A mirror over two disks, so that after its deletion disk 1 can show that the zero did not
  // spread to the other member.
  const uint32_t number = host.addContainer(sim::kSimMirror, {&disk(0), &disk(1)}, 5000);
  sim::SimContainers& ct = host.adapter(0)->containers;
  const KOR_STORAGE_DEVICE d = device(0, 0);
  EXPECT_EQ(KorStorageDevice(h, &d, KOR_SDO_ZERO, nullptr), KOR_STS_CONTAINERS_ON_DEVICE);
  // Taking the disk down under this operation is refused for the same reason and with the same
  // status as a zero.
  EXPECT_EQ(KorStorageDevice(h, &d, KOR_SDO_DOWN_UNLESS_USED, nullptr), KOR_STS_CONTAINERS_ON_DEVICE);
  EXPECT_EQ(changes(), 0u);
  EXPECT_TRUE(ct.exists(number));

  // The host holds the container open: the ordinary delete refuses, and nothing is zeroed.
  korPutU32(UtilGetContextFromHandle(h)->generalInfo.bytes, kGiContainerCount2, 64);  // containers the host sees
  // Makes the container appear on the host as an open disk; the lock is what the delete trips
  // over.
  sim::SimHostDisk& onHost = host.adapter(0)->disks.disk(number);
  onHost.instance = 2;
  onHost.target = static_cast<int32_t>(number);
  onHost.locked = true;
  // The delete runs before the zero, so its failure is returned unchanged and no zero task is
  // started.
  EXPECT_EQ(KorStorageDevice(h, &d, KOR_SDO_ZERO_DELETING_CONTAINERS, nullptr), kKorStsUxDiskOpen);
  EXPECT_TRUE(ct.exists(number));
  EXPECT_TRUE(jobsOn(id(0, 0)).empty());

  host.adapter(0)->disks.disk(number).locked = false;
  ASSERT_EQ(KorStorageDevice(h, &d, KOR_SDO_ZERO_DELETING_CONTAINERS, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_FALSE(ct.exists(number));
  EXPECT_EQ(jobsOn(id(0, 0)).size(), 1u);
  EXPECT_TRUE(jobsOn(id(0, 1)).empty()) << "only the disk asked for is zeroed";
}

// The operation table by open mode and pause: what each answers, and that a refusal changes
// nothing.
TEST_F(StorageDeviceTest, OperationsByAccessAndPause) {
  const KOR_HANDLE rw = open(0, KOR_ACC_READ_WRITE);
  const KOR_HANDLE ro = open(0, KOR_ACC_READ_ONLY);
  KORAPI_CONTEXT* ctx = UtilGetContextFromHandle(rw);
  const KOR_STORAGE_DEVICE d = device(0, 2);
  // All zero, so the blink row carries a count of 0 and succeeds without starting any blinking.
  Args blinkNone;
  // One row of the table. lookedUpSlice tells whether a FIB with command 154 went out before the
  // call returned, which shows how far a refused operation got.
  struct Case {
    KOR_HANDLE handle;
    bool paused;
    int operation;
    KOR_STATUS status;
    bool lookedUpSlice;
  };
  // The rows fix the order of checks. Operation 12 answers "not opened read-write" on the
  // read-only handle but "bad operation" on the other, so access is judged before the number.
  // Zero, verify and down look up the slice before refusing access; up and set flag do not. A
  // pause stops verify, blink and even the unknown 50 before the lookup, while the flag operations
  // and the bundle delete still run.
  const Case cases[] = {
      {ro, false, KOR_SDO_VERIFY, KOR_STS_NOT_OPENED_READ_WRITE, true},
      {ro, false, KOR_SDO_ZERO, KOR_STS_NOT_OPENED_READ_WRITE, true},
      {ro, false, KOR_SDO_DOWN, KOR_STS_NOT_OPENED_READ_WRITE, true},
      {ro, false, KOR_SDO_UP, KOR_STS_NOT_OPENED_READ_WRITE, false},
      {ro, false, KOR_SDO_SET_FLAG, KOR_STS_NOT_OPENED_READ_WRITE, false},
      {ro, false, KOR_SDO_BLINK_DRIVE, KOR_STATUS_SUCCESS, true},
      {ro, false, 12, KOR_STS_NOT_OPENED_READ_WRITE, true},
      {rw, false, 12, KOR_STS_TASK_BAD_OPERATION, true},
      {rw, false, 99, KOR_STS_TASK_BAD_OPERATION, true},
      {rw, false, 104, KOR_STS_TASK_BAD_OPERATION, true},
      {rw, false, -1, KOR_STS_TASK_BAD_OPERATION, true},
      {rw, true, KOR_SDO_VERIFY, KOR_STS_ADAPTER_PAUSED, false},
      {rw, true, KOR_SDO_BLINK_DRIVE, KOR_STS_ADAPTER_PAUSED, false},
      {rw, true, 50, KOR_STS_ADAPTER_PAUSED, false},
      {rw, true, KOR_SDO_SET_FLAG, KOR_STATUS_SUCCESS, false},
      {rw, true, KOR_SDO_GET_FLAG, KOR_STATUS_SUCCESS, true},
      {rw, true, KOR_SDO_DELETE_PPI_BUNDLES, KOR_STATUS_SUCCESS, false},
  };
  for (const Case& c : cases) {
    // The pause is set in the read-write handle's context, which is enough because no read-only
    // row is paused.
    ctx->paused = c.paused ? 1 : 0;
    // Each row needs fresh logs, or a slice lookup by an earlier row would be counted for this
    // one.
    host.resetCounts();
    scsi().resetLog();
    int flag = 7;
    const std::string what = std::to_string(c.operation) + (c.handle == ro ? " read-only" : "") + (c.paused ? " paused" : "");
    // Goes through KorStorageDevice2 because the plain call turns the flag operations away.
    EXPECT_EQ(KorStorageDevice2(c.handle, &d, c.operation, &blinkNone, &flag), c.status) << what;
    EXPECT_EQ(!ctFibs(154).empty(), c.lookedUpSlice) << what;
    if (c.status != KOR_STATUS_SUCCESS) {
      EXPECT_EQ(changes(), 0u) << what;
    }
  }
  ctx->paused = 0;
  // The plain call keeps the flag operations out, before it looks at the handle.
  host.resetCounts();
  // The handle 0x7777 is invalid, so getting "not supported" instead of "invalid handle" proves
  // the operation number is checked first. Operation 0 below, with the same handle, gets the
  // handle error.
  for (int operation : {100, 101, 102, 103, 1000})
    EXPECT_EQ(KorStorageDevice(0x7777, &d, operation, nullptr), KOR_STS_NOT_SUPPORTED_BY_ADAPTER) << operation;
  EXPECT_EQ(host.count(sim::SimRequest::SendFib), 0u);
  EXPECT_EQ(KorStorageDevice(0x7777, &d, 0, nullptr), KOR_STS_INVALID_HANDLE);
  EXPECT_EQ(KorStorageDevice2(rw, nullptr, KOR_SDO_UP, nullptr, nullptr), KOR_STS_MISSING_ARGUMENT);
}

TEST_F(StorageDeviceTest, AnAddressWithoutAnIdIsNeverSent) {
  const KOR_HANDLE h = open(0, KOR_ACC_READ_WRITE);
  // Bus and target are those of a real disk; the kind alone makes the address unusable.
  KOR_STORAGE_DEVICE kindOne = device(0, 1);
  kindOne.kind = 1;
  int flag = 0;
  // Three unusable addresses, by target, by bus and by kind, with operations that look up a slice
  // and ones that do not.
  for (const KOR_STORAGE_DEVICE& d : {device(0, 16), device(4, 0), kindOne})
    for (int operation : {KOR_SDO_UP, KOR_SDO_SET_FLAG, KOR_SDO_CLEAR_FLAG, KOR_SDO_DELETE_PPI_BUNDLES, KOR_SDO_ZERO})
      EXPECT_EQ(KorStorageDevice2(h, &d, operation, nullptr, &flag), KOR_STS_NO_SUCH_DEVICE) << operation;
  unsigned count = 0;
  EXPECT_EQ(KorGetDiskDefects(h, &kindOne, 0, &count, nullptr, 0), KOR_STS_NO_SUCH_DEVICE);
  // Neither the fifteen operations nor the defect query may reach the controller.
  EXPECT_EQ(host.count(sim::SimRequest::SendFib), 0u);
}

TEST_F(StorageDeviceTest, DownAndUp) {
  const KOR_HANDLE h = open(0, KOR_ACC_READ_WRITE);
  const KOR_STORAGE_DEVICE d = device(0, 1);
  ASSERT_EQ(KorStorageDevice(h, &d, KOR_SDO_DOWN, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_TRUE(disk(1).scsi.down);
  ASSERT_EQ(KorStorageDevice(h, &d, KOR_SDO_UP, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_FALSE(disk(1).scsi.down);
  ASSERT_EQ(KorStorageDevice(h, &d, KOR_SDO_DOWN_UNLESS_USED, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_TRUE(disk(1).scsi.down);
  const std::vector<sim::SimScsiRequest> sent = requestsOf(0, KOR_SCSI_DEVICE_UP_DOWN);
  ASSERT_EQ(sent.size(), 3u);
  // The first payload word asks for the state: 6 takes the device down, 5 brings it up. The
  // conditional down sends the same 6 as the plain one.
  const uint32_t states[] = {6, 5, 6};
  for (size_t k = 0; k < 3; ++k) {
    // Unlike a task start, this request is addressed to the device itself.
    EXPECT_EQ(sent[k].deviceId, id(0, 1));
    EXPECT_EQ(sent[k].length, 8u);
    EXPECT_EQ(korGetU32(sent[k].payload.data(), 0), states[k]);
    EXPECT_EQ(korGetU32(sent[k].payload.data(), 4), 0u);
  }
  // Bringing up needs no slice; taking down does.
  host.adapter(0)->addDevice(0, 7, 0);
  const KOR_STORAGE_DEVICE sliceless = device(0, 7);
  EXPECT_EQ(KorStorageDevice(h, &sliceless, KOR_SDO_UP, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_EQ(KorStorageDevice(h, &sliceless, KOR_SDO_DOWN, nullptr), KOR_STS_NO_SUCH_DEVICE);
  // The firmware's refusal is the answer.
  disk(1).scsi.refused.set(KOR_SCSI_DEVICE_UP_DOWN);
  EXPECT_EQ(KorStorageDevice(h, &d, KOR_SDO_UP, nullptr), KOR_STS_SCSI_BAD_STATUS);
  // The conditional down above left the disk down, and a refused up must not change that.
  EXPECT_TRUE(disk(1).scsi.down);
}

TEST_F(StorageDeviceTest, TheDeviceFlag) {
  const KOR_HANDLE h = open(0, KOR_ACC_READ_WRITE);
  const KOR_STORAGE_DEVICE d = device(0, 1);
  // Starts at a value that neither read should return, so a flag that was not written would be
  // noticed.
  int flag = 9;
  ASSERT_EQ(KorStorageDevice2(h, &d, KOR_SDO_SET_FLAG, nullptr, nullptr), KOR_STATUS_SUCCESS);
  ASSERT_EQ(KorStorageDevice2(h, &d, KOR_SDO_GET_FLAG, nullptr, &flag), KOR_STATUS_SUCCESS);
  EXPECT_EQ(flag, 1);
  ASSERT_EQ(KorStorageDevice2(h, &d, KOR_SDO_CLEAR_FLAG, nullptr, nullptr), KOR_STATUS_SUCCESS);
  ASSERT_EQ(KorStorageDevice2(h, &d, KOR_SDO_GET_FLAG, nullptr, &flag), KOR_STATUS_SUCCESS);
  EXPECT_EQ(flag, 0);
  const std::vector<sim::SimScsiRequest> sent = requestsOf(0, KOR_SCSI_DEVICE_FLAG);
  ASSERT_EQ(sent.size(), 4u);
  // First word of each request in call order: 1 sets, 0 reads, 2 clears, 0 reads again.
  const uint32_t modes[] = {1, 0, 2, 0};
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(korGetU32(sent[k].payload.data(), 0), modes[k]);
    EXPECT_EQ(korGetU32(sent[k].payload.data(), 4), 0u);
  }

  // The outcome word as the firmware may answer it.
  struct Case {
    int64_t outcome;
    KOR_STATUS set, get;
    int flag;
  } cases[] = {{0, KOR_STS_INVALID_PARAMETER, KOR_STATUS_SUCCESS, 0},
               {1, KOR_STATUS_SUCCESS, KOR_STATUS_SUCCESS, 1},
               {2, KOR_STS_NO_SUCH_DEVICE, KOR_STS_NO_SUCH_DEVICE, -1},
               {3, KOR_STS_INVALID_PARAMETER, KOR_STS_INVALID_PARAMETER, -1}};
  for (const Case& c : cases) {
    disk(1).scsi.flagOutcome = c.outcome;
    EXPECT_EQ(KorStorageDevice2(h, &d, KOR_SDO_SET_FLAG, nullptr, nullptr), c.set) << c.outcome;
    // Clearing is judged like setting: outcome 1 means it was done, not that the flag is now 1.
    EXPECT_EQ(KorStorageDevice2(h, &d, KOR_SDO_CLEAR_FLAG, nullptr, nullptr), c.set) << c.outcome;
    // Reset for each row, so that a failed read shows it left the variable alone.
    flag = -1;
    EXPECT_EQ(KorStorageDevice2(h, &d, KOR_SDO_GET_FLAG, nullptr, &flag), c.get) << c.outcome;
    EXPECT_EQ(flag, c.flag) << c.outcome;
  }
  // The forced outcome is still 3, yet the answer is the missing argument, so the null pointer
  // takes precedence.
  EXPECT_EQ(KorStorageDevice2(h, &d, KOR_SDO_GET_FLAG, nullptr, nullptr), KOR_STS_MISSING_ARGUMENT);
  disk(1).scsi.refused.set(KOR_SCSI_DEVICE_FLAG);
  // A refused flag command is reported as unsupported, whereas a refused up or down gives the bad
  // SCSI status.
  EXPECT_EQ(KorStorageDevice2(h, &d, KOR_SDO_GET_FLAG, nullptr, &flag), KOR_STS_NOT_SUPPORTED_BY_ADAPTER);
  EXPECT_EQ(KorStorageDevice2(h, &d, KOR_SDO_SET_FLAG, nullptr, nullptr), KOR_STS_NOT_SUPPORTED_BY_ADAPTER);
}

TEST_F(StorageDeviceTest, CachePolicyAndPpiBundles) {
  const KOR_HANDLE h = open(0, KOR_ACC_READ_WRITE);
  KORAPI_CONTEXT* ctx = UtilGetContextFromHandle(h);
  const KOR_STORAGE_DEVICE d = device(0, 1);
  Args off = Args().word(kSdoArgCachePolicy, 0);
  Args on = Args().word(kSdoArgCachePolicy, 1);
  EXPECT_EQ(KorStorageDevice(h, &d, KOR_SDO_SET_CACHE_POLICY, &off), KOR_STS_NOT_SUPPORTED_BY_ADAPTER)
      << "no per-device policies";
  // Sets the feature bit in the context of the open handle; from here on the operation is
  // accepted.
  korPutU32(ctx->generalInfo.bytes, kGeneralInfoFeatureBits, kDevicesFeatureCachePolicy);
  EXPECT_EQ(KorStorageDevice(h, &d, KOR_SDO_SET_CACHE_POLICY, nullptr), KOR_STS_MISSING_ARGUMENT);
  EXPECT_EQ(changes(), 0u);
  ASSERT_EQ(KorStorageDevice(h, &d, KOR_SDO_SET_CACHE_POLICY, &off), KOR_STATUS_SUCCESS);
  EXPECT_EQ(disk(1).slice.cachePolicy, 0u);
  ASSERT_EQ(KorStorageDevice(h, &d, KOR_SDO_SET_CACHE_POLICY, &on), KOR_STATUS_SUCCESS);
  EXPECT_EQ(disk(1).slice.cachePolicy, 1u);
  KOR_STORAGE_DEVICE_INFO info = {};
  ASSERT_EQ(KorGetStorageDeviceInfo(h, 0, &d, &info), KOR_STATUS_SUCCESS);
  // The information call codes the policy differently from the argument record: 1 was written, 3
  // is read.
  EXPECT_EQ(info.cachePolicy, 3u) << "read back on";
  disk(1).slice.refuseCachePolicy = true;
  // The policy was left on above, so a refused "off" must leave it at 1.
  EXPECT_NE(KorStorageDevice(h, &d, KOR_SDO_SET_CACHE_POLICY, &off), KOR_STATUS_SUCCESS);
  EXPECT_EQ(disk(1).slice.cachePolicy, 1u);

  disk(1).ppiBundles = 3;
  ASSERT_EQ(KorStorageDevice2(h, &d, KOR_SDO_DELETE_PPI_BUNDLES, nullptr, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_EQ(disk(1).ppiBundles, 0u);
  const std::vector<_FIB> deletes = ctFibs(207);
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(korGetU32(deletes[0].data, 8), id(0, 1)) << "the device's id";
  host.adapter(0)->addDevice(0, 7, 0);
  const KOR_STORAGE_DEVICE sliceless = device(0, 7);
  // Without a slice this operation answers "not supported", where taking such a device down
  // answers "no such device".
  EXPECT_EQ(KorStorageDevice2(h, &sliceless, KOR_SDO_DELETE_PPI_BUNDLES, nullptr, nullptr),
            KOR_STS_NOT_SUPPORTED_BY_ADAPTER);
}

TEST_F(StorageDeviceTest, DeadPartitionsOfTheDevice) {
  const KOR_HANDLE h = open(0, KOR_ACC_READ_WRITE);
  KORAPI_CONTEXT* ctx = UtilGetContextFromHandle(h);
  sim::SimContainers& ct = host.adapter(0)->containers;
  const uint32_t slice = static_cast<uint32_t>(host.adapter(0)->sliceOf(disk(1)));
  // Two partitions the controller no longer configures, in memory and on the disk.
  std::vector<uint32_t> dead;
  for (uint32_t start : {2000u, 3000u}) {
    const sim::SimPartition p = sim::SimContainers::partition(ct.serial, 5, slice, start, 500, 1, 8, 0);
    ct.memory.push_back(p);
    disk(1).slice.table.push_back(p);
    // Remembers the index in the controller's memory, because zeroedEntries lists such indexes.
    dead.push_back(static_cast<uint32_t>(ct.memory.size() - 1));
  }
  const KOR_STORAGE_DEVICE d = device(0, 1);
  // The record gives the partition's start and length in bytes, while the simulator counts sectors
  // of 512: start 3000 becomes 1,536,000 and length 500 becomes 256,000.
  Args one = Args().wide(kSdoArgPartition, 3000ull * 512).wide(kSdoArgPartition + 8, 500ull * 512);
  ASSERT_EQ(KorStorageDevice(h, &d, KOR_SDO_REMOVE_DEAD_PARTITIONS, &one), KOR_STATUS_SUCCESS);
  EXPECT_EQ(ct.zeroedEntries, (std::vector<uint32_t>{dead[1]})) << "the partition of the record";
  ASSERT_EQ(KorStorageDevice(h, &d, KOR_SDO_REMOVE_DEAD_PARTITIONS, nullptr), KOR_STATUS_SUCCESS);
  // The list accumulates: dead[1] is from the first call, so the second added only the one that
  // was left.
  EXPECT_EQ(ct.zeroedEntries, (std::vector<uint32_t>{dead[1], dead[0]})) << "without a record, every dead one";
  // A channel state of 2 on the device's channel turns the operation away.
  ctx->channelState[0] = 2;
  EXPECT_EQ(KorStorageDevice(h, &d, KOR_SDO_REMOVE_DEAD_PARTITIONS, nullptr), KOR_STS_WRONG_CHANNEL_MODE);
  EXPECT_EQ(ct.zeroedEntries.size(), 2u);
}

TEST_F(StorageDeviceTest, BlinkingOnAReadOnlyHandle) {
  const KOR_HANDLE h = open(0, KOR_ACC_READ_ONLY);
  KORAPI_CONTEXT* ctx = UtilGetContextFromHandle(h);
  const KOR_STORAGE_DEVICE d = device(0, 1);
  Args stop = Args().word(kSdoArgBlinkCount, 0);
  // All bits set is the count for blinking without end, so the drive is sure to be blinking still
  // when it is checked.
  Args forever = Args().word(kSdoArgBlinkCount, 0xFFFFFFFFu);
  ASSERT_EQ(KorStorageDevice(h, &d, KOR_SDO_BLINK_DRIVE, &stop), KOR_STATUS_SUCCESS);
  EXPECT_EQ(ctx->blinkManager->IsDriveBlinking(&d), 0) << "nothing blinked: nothing started";
  ASSERT_EQ(KorStorageDevice(h, &d, KOR_SDO_BLINK_DRIVE, &forever), KOR_STATUS_SUCCESS);
  EXPECT_NE(ctx->blinkManager->IsDriveBlinking(&d), 0);
  ASSERT_EQ(KorStorageDevice(h, &d, KOR_SDO_BLINK_DRIVE, &stop), KOR_STATUS_SUCCESS);
  EXPECT_EQ(KorStorageDevice(h, &d, KOR_SDO_BLINK_DRIVE, nullptr), KOR_STS_MISSING_ARGUMENT);
}

TEST_F(StorageDeviceTest, APartnersDeviceIsHandledByThePartner) {
  pairUp();
  // The serial number selects the partner, and bus 1 is the number this side uses for what the
  // partner calls its bus 0.
  const KOR_STORAGE_DEVICE theirs = device(1, 1, 0, kSerial1);
  ASSERT_EQ(KorStorageDevice(h0, &theirs, KOR_SDO_DOWN, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_TRUE(shared[1]->scsi.down);
  // Nothing may go to the local controller, although the call was made on its handle.
  EXPECT_TRUE(requestsOf(0, KOR_SCSI_DEVICE_UP_DOWN).empty());
  const std::vector<sim::SimScsiRequest> sent = requestsOf(1, KOR_SCSI_DEVICE_UP_DOWN);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].deviceId, id(0, 1)) << "the partner's bus 0";
  shared[1]->primaryDefects.resize(3);
  unsigned count = 0;
  EXPECT_EQ(KorGetDiskDefects(h0, &theirs, 0, &count, nullptr, 0), KOR_STATUS_SUCCESS);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(requestsOf(1, KOR_SCSI_DEFECT_SIZES).size(), 1u);
  // A device of the partner off the shared channel has no address there.
  const KOR_STORAGE_DEVICE offShared = device(0, 1, 0, kSerial1);
  EXPECT_EQ(KorStorageDevice(h0, &offShared, KOR_SDO_DOWN, nullptr), KOR_STS_DISK_NOT_SHARED);
}

// Another call puts a container on the disk while a cluster pair's cache refresh has let go of
// the API mutex: the zero looks again and refuses.
TEST_F(StorageDeviceTest, AContainerMadeWhileARefreshLetGoStopsTheZero) {
  pairUp();
  // The disk holds no container when the call starts, so the first look finds nothing to object
  // to.
  const KOR_STORAGE_DEVICE d = device(0, 0);
  // The second refresh: the one after the containers were found to be none.
  onLetGo(2, [&] { host.addContainer(sim::kSimVolume, {&disk(0)}, 5000, 0); });
  EXPECT_EQ(KorStorageDevice(h0, &d, KOR_SDO_ZERO, nullptr), KOR_STS_CONTAINERS_ON_DEVICE);
  EXPECT_GE(letGoCount(), 3) << "looked at once more";
  // The late refusal must come before the start of the task, not after it.
  EXPECT_TRUE(jobsOn(id(0, 0)).empty());
}

// ---- Defect lists ---------------------------------------------------------------------------

class DiskDefectsTest : public StorageDeviceTest {
 protected:
  void SetUp() override {
    // Must come first: it prepares the simulated adapter whose disk is filled below.
    StorageDeviceTest::SetUp();
    // 35 defects need two full chunks of 15 and a last one of 5. Values change with k, so a
    // swapped or repeated entry shows.
    for (uint32_t k = 0; k < 35; ++k)
      disk(1).primaryDefects.push_back({0x120000u + k, static_cast<uint8_t>(k % 16), 0x89AB0000u + k});
    // High bits are set in all three fields, which would expose a wrong byte order or a sign
    // extension.
    disk(1).grownDefects.push_back({0xABCDEF, 0xFE, 0xFFFFFFFEu});
    // Read-only access is enough for reading defect lists.
    h = open(0, KOR_ACC_READ_ONLY);
  }
  KOR_HANDLE h = 0;
  // Initialised during construction, before SetUp runs, so device() must not depend on anything
  // SetUp prepares.
  const KOR_STORAGE_DEVICE d = device(0, 1);
};

TEST_F(DiskDefectsTest, ChunksOfFifteenDecodedMostSignificantByteFirst) {
  KOR_DEFECT_ENTRY entries[40];
  unsigned count = 0;
  ASSERT_EQ(KorGetDiskDefects(h, &d, 0, &count, entries, 40), KOR_STATUS_SUCCESS);
  EXPECT_EQ(count, 35u);
  for (uint32_t k = 0; k < 35; ++k) {
    EXPECT_EQ(entries[k].cylinder, 0x120000u + k);
    EXPECT_EQ(entries[k].head, k % 16);
    EXPECT_EQ(entries[k].sector, 0x89AB0000u + k);
  }
  const std::vector<sim::SimScsiRequest> chunks = requestsOf(0, KOR_SCSI_DEFECT_CHUNK);
  ASSERT_EQ(chunks.size(), 3u);
  const uint32_t firsts[] = {0, 15, 30}, wanted[] = {15, 15, 5};
  for (size_t k = 0; k < 3; ++k) {
    const uint8_t* p = chunks[k].payload.data();
    EXPECT_EQ(chunks[k].deviceId, id(0, 1));
    // The five words checked below take 20 bytes; the other 120 leave 8 for each of 15 entries,
    // and the size stays the same for the short last chunk.
    EXPECT_EQ(chunks[k].length, 140u);
    EXPECT_EQ(korGetU32(p, 0), 0x70u) << "list 0, bytes 1 to 3 zero";
    EXPECT_EQ(korGetU32(p, 4), disk(1).scsi.defectParameter);
    // The total of the list, not of the chunk; position and number wanted follow in the next two
    // words.
    EXPECT_EQ(korGetU32(p, 8), 35u);
    EXPECT_EQ(korGetU32(p, 12), firsts[k]);
    EXPECT_EQ(korGetU32(p, 16), wanted[k]);
  }
  EXPECT_EQ(requestsOf(0, KOR_SCSI_DEFECT_SIZES).size(), 1u);

  // Room for exactly as many entries as the list holds is enough and is not reported as too small.
  ASSERT_EQ(KorGetDiskDefects(h, &d, 1, &count, entries, 1), KOR_STATUS_SUCCESS);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(entries[0].cylinder, 0xABCDEFu);
  EXPECT_EQ(entries[0].head, 0xFEu);
  EXPECT_EQ(entries[0].sector, 0xFFFFFFFEu);
  // The first payload byte selects the list: 0x67 for list 1, against 0x70 for list 0.
  EXPECT_EQ(requestsOf(0, KOR_SCSI_DEFECT_CHUNK).back().payload[0], 0x67);
}

TEST_F(DiskDefectsTest, CountsCapacityAndListNumbers) {
  KOR_DEFECT_ENTRY entries[20];
  std::memset(entries, 0xA5, sizeof entries);
  unsigned count = 0;
  // Too little room is not a plain refusal: the places there are get filled, and count reports the
  // full 35 so the caller can retry with enough.
  EXPECT_EQ(KorGetDiskDefects(h, &d, 0, &count, entries, 20), KOR_STS_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 35u);
  EXPECT_EQ(requestsOf(0, KOR_SCSI_DEFECT_CHUNK).size(), 2u) << "two chunks of 15 for 20 places";
  // The last of the 20 places, filled from the fifth entry of the second chunk.
  EXPECT_EQ(entries[19].cylinder, 0x120000u + 19);

  scsi().resetLog();
  count = 0;
  EXPECT_EQ(KorGetDiskDefects(h, &d, 0, &count, nullptr, 0), KOR_STATUS_SUCCESS) << "the count alone";
  EXPECT_EQ(count, 35u);
  // Asking for the count alone costs one request and fetches no chunk.
  EXPECT_EQ(scsi().requests().size(), 1u);

  scsi().resetLog();
  // A recognisable value, to show that a bad list number leaves the caller's count alone.
  count = 77;
  EXPECT_EQ(KorGetDiskDefects(h, &d, 2, &count, entries, 20), KOR_STS_TASK_BAD_OPERATION);
  EXPECT_EQ(count, 77u);
  EXPECT_EQ(requestsOf(0, KOR_SCSI_DEFECT_SIZES).size(), 1u) << "asked before the list number is looked at";
  EXPECT_TRUE(requestsOf(0, KOR_SCSI_DEFECT_CHUNK).empty());

  const KOR_STORAGE_DEVICE clean = device(0, 2);
  // An empty list is a success with count 0, not an error.
  EXPECT_EQ(KorGetDiskDefects(h, &clean, 0, &count, entries, 20), KOR_STATUS_SUCCESS);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(KorGetDiskDefects(h, nullptr, 0, &count, entries, 20), KOR_STS_MISSING_ARGUMENT);
  EXPECT_EQ(KorGetDiskDefects(h, &d, 0, nullptr, entries, 20), KOR_STS_MISSING_ARGUMENT);

  disk(1).scsi.refused.set(KOR_SCSI_DEFECT_CHUNK);
  // The sizes are still answered; it is the chunk request that fails, and its failure becomes the
  // result.
  EXPECT_EQ(KorGetDiskDefects(h, &d, 0, &count, entries, 20), KOR_STS_SCSI_BAD_STATUS);
  UtilGetContextFromHandle(h)->paused = 1;
  // The chunk refusal is still in force, so this status shows that the pause is checked before any
  // chunk is requested.
  EXPECT_EQ(KorGetDiskDefects(h, &d, 0, &count, entries, 20), KOR_STS_ADAPTER_PAUSED);
}

}  // namespace
