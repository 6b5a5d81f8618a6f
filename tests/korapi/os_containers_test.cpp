/*
 * Checks the host side of containers, the faos_ and faux_ calls, against a simulated adapter and
 * its disk driver. A test puts the driver's answer for a container number into disks(), makes the
 * call on ctx and then reads the evidence: the recorded query and delete records, the commands
 * written to the SCSI control file, the status thrown and the trace text. SetUp clears the request
 * counts last, so a test can assert that the driver was not asked; tests with several phases clear
 * them again in between. Errors arrive as a thrown KOR_STATUS, which thrown() turns into a value
 * to compare.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/faos_disks.h"
#include "sim/SimOsDisks.h"
#include "sim_fixture.h"

namespace {

// Byte offset of the name inside the general info block. The name is stored as one 32-bit value
// per character, so character i lies at 416 + 4 * i.
constexpr size_t kGeneralInfoName = 416;

// A local connection to adapter 0 whose host sees container numbers 0 to 23.
class OsContainersTest : public SimHostTest {
 protected:
  // The order matters: the context can be looked up only once the handle is open, and the visible
  // count and the name are written into that context. ASSERT_NE ends the set-up on a failed open,
  // before handle 0 would be looked up.
  void SetUp() override {
    SimHostTest::SetUp();
    host.addAdapter(0);
    host.setVirtualSleep(true);
    handle = openLocal(0, KOR_ACC_READ_WRITE);
    ASSERT_NE(handle, 0u);
    ctx = UtilGetContextFromHandle(handle);
    setVisible(24);
    const wchar_t name[] = L"tuv0";
    // Writes the four characters at 416, 420, 424 and 428; the loop ends at the terminator without
    // storing it.
    for (size_t i = 0; name[i] != 0; ++i)
      korPutU32(ctx->generalInfo.bytes, kGeneralInfoName + 4 * i, static_cast<uint32_t>(name[i]));
    host.resetCounts();
  }
  // The cache is reached through ctx, so it has to go before the base fixture tears down.
  void TearDown() override {
    CT_FreeCache(ctx);
    SimHostTest::TearDown();
  }
  // Patches the context's own copy of the count, so the next call sees the new limit without a
  // request to the adapter. The count is one past the highest visible number: 24 makes 23 the
  // last.
  void setVisible(uint32_t count) { korPutU32(ctx->generalInfo.bytes, kGeneralInfoVisibleContainers, count); }
  sim::SimOsDisks& disks() { return host.adapter(0)->disks; }
  // Commands written to the simulated /proc/scsi/scsi. The newline is part of a command, so
  // expected strings must carry it.
  const std::vector<std::string>& writes() { return host.scsiControl().writes; }
  // The status an OS-layer step throws (1 when none).
  template <typename Body>
  static KOR_STATUS thrown(Body&& body) {
    // A body that returns normally gives KOR_STATUS_SUCCESS, so comparing with an error status
    // also fails when nothing was thrown. Exceptions of another type are not caught and fail the
    // test by themselves.
    try {
      body();
    } catch (KOR_STATUS status) {
      return status;
    }
    return KOR_STATUS_SUCCESS;
  }
  // Reads the whole file afresh at each call. If the file is missing the result is an empty
  // string, and a search in it simply finds nothing.
  std::string trace() {
    std::ifstream in(root.file("/tmp/dbg.api"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Empties or creates the file before tracing is switched on, so trace() returns only text
  // written from this point on.
  void traceEverything() {
    std::ofstream(root.file("/tmp/dbg.api")).flush();
    KorUxDbgFileSetLevel(5);
    KorUxDbgFileSetAll();
  }

  KOR_HANDLE handle = 0;
  KORAPI_CONTEXT* ctx = nullptr;
};

// Reads a 32-bit field as signed, so that a stored 0xFFFFFFFF compares equal to -1.
int32_t s32(const std::vector<uint8_t>& record, size_t offset) {
  return static_cast<int32_t>(korGetU32(record.data(), offset));
}

// The disk has instance 2 and target 3, yet the record sent must hold -1 in those fields: the
// request names the container alone, and the address is for the driver to fill in.
TEST_F(OsContainersTest, UsageQueriesTheDriverWithAPreparedRecord) {
  sim::SimHostDisk disk;
  disk.instance = 2;
  disk.target = 3;
  disk.name = "sdb";
  disks().disk(7) = disk;
  EXPECT_EQ(faos_CtrGetUsage(ctx, 7), kKorUsageUxValid);
  ASSERT_EQ(disks().queries.size(), 1u);
  const std::vector<uint8_t>& sent = disks().queries[0];
  ASSERT_EQ(sent.size(), kQueryDiskSize);
  EXPECT_EQ(korGetU32(sent.data(), 0), 7u);
  EXPECT_EQ(s32(sent, 4), -1);   // bus
  EXPECT_EQ(s32(sent, 8), -1);   // target
  EXPECT_EQ(s32(sent, 12), -1);  // lun
  EXPECT_EQ(korGetU32(sent.data(), 16), 0u);
  EXPECT_EQ(korGetU32(sent.data(), 20), 0u);
  EXPECT_EQ(korGetU32(sent.data(), 24), 0u);
  EXPECT_EQ(s32(sent, 28), -1);  // instance
  // The 16 bytes behind the instance must go out as zeros, not as whatever the memory held before.
  for (size_t k = 32; k < 48; ++k) EXPECT_EQ(sent[k], 0) << k;
  EXPECT_EQ(host.count(sim::SimRequest::QueryDisk), 1u);
}

// The order of precedence is locked, deleted, not valid, unmapped, valid. The rows set competing
// flags, so swapping two neighbouring checks breaks at least one. For example, valid=0, locked=1,
// deleted=0, unmapped=1 must give KOR_CU_UX_OPEN, although the later checks for not valid and
// unmapped would match too.
TEST_F(OsContainersTest, UsageIsTheFirstFlagThatApplies) {
  struct Case {
    bool valid, locked, deleted, unmapped;
    uint32_t usage;
  };
  const Case cases[] = {
      {true, true, true, false, KOR_CU_UX_OPEN},        // locked before deleted
      {false, true, false, true, KOR_CU_UX_OPEN},       // locked before not valid
      {true, false, true, true, kKorUsageUxDeleted},    // deleted before unmapped
      {false, false, true, false, kKorUsageUxDeleted},  // deleted before not valid
      {false, false, false, true, kKorUsageUxUnknown},  // not valid before unmapped
      {true, false, false, true, kKorUsageUxUnmapped},
      {true, false, false, false, kKorUsageUxValid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.valid << c.locked << c.deleted << c.unmapped);
    // A reference to the live entry of container 5. The four flags are all assigned in each round,
    // so nothing carries over from the previous row.
    sim::SimHostDisk& disk = disks().disk(5);
    disk.valid = c.valid;
    disk.locked = c.locked;
    disk.deleted = c.deleted;
    disk.unmapped = c.unmapped;
    EXPECT_EQ(faos_CtrGetUsage(ctx, 5), c.usage);
  }
}

// With four visible containers, 4 is the first number out of range and 3 the last one inside. The
// range check has to come before the driver request, which the count of 0 proves.
TEST_F(OsContainersTest, NumbersTheHostDoesNotSeeHaveNoUsageAndAskNoDriver) {
  setVisible(4);
  // Locked on purpose: if the driver were asked after all, the answer would be KOR_CU_UX_OPEN
  // instead of kKorUsageNone.
  disks().disk(4).locked = true;
  EXPECT_EQ(faos_CtrGetUsage(ctx, 4), kKorUsageNone);
  EXPECT_EQ(faos_CtrGetUsage(ctx, 200), kKorUsageNone);
  EXPECT_EQ(host.count(sim::SimRequest::QueryDisk), 0u);
  disks().disk(3).locked = true;
  EXPECT_EQ(faos_CtrGetUsage(ctx, 3), KOR_CU_UX_OPEN);
  EXPECT_EQ(host.count(sim::SimRequest::QueryDisk), 1u);
}

TEST_F(OsContainersTest, ARefusedDiskQueryThrows479WithTheDriversReason) {
  // The fault stays in force for later queries too, so the address lookup further down fails from
  // this same setting.
  host.failRequest(sim::SimRequest::QueryDisk, ENODEV);
  EXPECT_EQ(thrown([&] { faos_CtrGetUsage(ctx, 2); }), KOR_STS_UX_IOCTL_FAILED);
  const std::string text = errorText479();
  EXPECT_NE(text.find("QUERY_DISK"), std::string::npos) << text;
  EXPECT_NE(text.find(std::to_string(ENODEV)), std::string::npos) << text;
  int instance = 0, bus = 0, target = 0, lun = 0;
  char name[16];
  EXPECT_EQ(thrown([&] {
              faux_CtrGetInstanceBusTargetLunAndDiskDeviceName(ctx, 2, &instance, &bus, &target, &lun, name);
            }),
            KOR_STS_UX_IOCTL_FAILED);
}

// Bus, target and lun are passed on as they come, while an instance of -1 is replaced by
// kKorNoHostInstance and the name is cut to its field.
TEST_F(OsContainersTest, TheHostAddressComesFromTheAnswer) {
  struct Case {
    int32_t instance;
    const char* driverName;
    int expectedInstance;
    const char* expectedName;
  };
  const Case cases[] = {
      {2, "sdb", 2, "sdb"},
      {-1, "sdc", kKorNoHostInstance, "sdc"},  // the driver knows no instance
      {0, "", 0, ""},
      {5, "sdabcdefghijkl", 5, "sdabcdefgh"},  // a full field without a terminator is cut at 10
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.driverName);
    sim::SimHostDisk disk;
    disk.instance = c.instance;
    disk.bus = 1;
    disk.target = 6;
    disk.lun = 2;
    disk.name = c.driverName;
    disks().disk(9) = disk;
    // Preset to -7, which no row expects, so an output the call leaves unwritten shows up.
    int instance = -7, bus = -7, target = -7, lun = -7;
    // One byte more than the name field, for the terminator. "sdabcdefghijkl" has 14 characters;
    // 10 are kept and the terminator takes the eleventh byte. The fill with 'x' makes a missing
    // terminator visible.
    char name[kQueryDiskNameSize + 1];
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(faux_CtrGetInstanceBusTargetLunAndDiskDeviceName(ctx, 9, &instance, &bus, &target, &lun, name), 1);
    EXPECT_EQ(instance, c.expectedInstance);
    EXPECT_EQ(bus, 1);
    EXPECT_EQ(target, 6);
    EXPECT_EQ(lun, 2);
    EXPECT_STREQ(name, c.expectedName);
  }
}

// Only -1 is replaced, by 99. The row with -2 shows that this is a test for one value and not for
// negative numbers in general, and the null pointer shows that an instance is returned without
// needing the name.
TEST_F(OsContainersTest, AdapterInstanceOfTheDriver) {
  EXPECT_EQ(faux_getAdapterInstance("tuv0", -1), 99);
  EXPECT_EQ(faux_getAdapterInstance("tuv0", 0), 0);
  EXPECT_EQ(faux_getAdapterInstance(nullptr, 12), 12);
  EXPECT_EQ(faux_getAdapterInstance("tuv0", -2), -2);
}

// Without a usable name the answer is an empty string and not a throw, be it for a disk without a
// name, a number out of range, an unknown handle or a short buffer.
TEST_F(OsContainersTest, SpecialFileOfAContainer) {
  disks().disk(3).name = "sdb";
  disks().disk(3).instance = 1;
  disks().disk(4).name = "";
  disks().disk(24).name = "sdz";
  char buffer[32];
  // Refilled before the calls that share this buffer, so that text left from earlier cannot pass
  // for an answer.
  std::strcpy(buffer, "stale");
  EXPECT_STREQ(faos_ContainerSpecialFile(handle, "tuv0", buffer, sizeof buffer, 3), "/dev/sdb");
  std::strcpy(buffer, "stale");
  EXPECT_STREQ(faos_ContainerSpecialFile(handle, "tuv0", buffer, sizeof buffer, 4), "");
  EXPECT_EQ(host.count(sim::SimRequest::QueryDisk), 2u);
  std::strcpy(buffer, "stale");
  EXPECT_STREQ(faos_ContainerSpecialFile(handle, "tuv0", buffer, sizeof buffer, 24), "");
  std::strcpy(buffer, "stale");
  EXPECT_STREQ(faos_ContainerSpecialFile(0x7777, "tuv0", buffer, sizeof buffer, 3), "");
  // Still 2: the invisible number 24 and the unknown handle were turned away before the driver was
  // asked, even though disk 24 has a name to give.
  EXPECT_EQ(host.count(sim::SimRequest::QueryDisk), 2u);
  // A buffer too small for the whole name gets none rather than another file's.
  char small[8];
  EXPECT_STREQ(faos_ContainerSpecialFile(handle, "tuv0", small, sizeof small, 3), "");
  // "/dev/sda" is 8 characters plus the terminator, so 9 bytes is the smallest buffer that works,
  // and the 8 bytes above are one too few.
  char exact[9];
  EXPECT_STREQ(faux_ContainerSpecialFile(exact, sizeof exact, 0, 0, 0, 0, "sda"), "/dev/sda");
}

// The last two arguments are the permanent flag and the regardless flag. The open check depends on
// the second alone, and the record returned is the caller's to release with free().
TEST_F(OsContainersTest, PreparingRemoval) {
  disks().disk(6).locked = true;
  // Open on the host: refused, unless regardless.
  EXPECT_EQ(thrown([&] { faos_PrepareCtrForRemoval(ctx, 6, 1, 0); }), kKorStsUxDiskOpen);
  FAOS_CTR_REMOVE_BASE* record = faos_PrepareCtrForRemoval(ctx, 6, 1, 1);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->container, 6u);
  EXPECT_EQ(record->deleteRegardless, 1u);
  std::free(record);
  // The one query comes from the refused call at the top.
  EXPECT_EQ(host.count(sim::SimRequest::QueryDisk), 1u);  // regardless asks nothing
  disks().disk(6).locked = false;
  record = faos_PrepareCtrForRemoval(ctx, 6, 0, 0);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->container, 6u);
  EXPECT_EQ(record->deleteRegardless, 0u);
  std::free(record);
  // A simulator makes none and asks nothing.
  host.resetCounts();
  // Regardless is 0 here, so on a real adapter this call would ask the driver; the simulator check
  // must therefore come before the usage query.
  ctx->simulatorKind = 1;
  EXPECT_EQ(faos_PrepareCtrForRemoval(ctx, 6, 1, 0), nullptr);
  EXPECT_EQ(host.count(sim::SimRequest::QueryDisk), 0u);
}

// The steps are delete the disk, look up its address, write the remove command. The address query
// must still answer for a disk already marked deleted, or there would be nothing to write.
TEST_F(OsContainersTest, RemovalCompletionDeletesTheDiskAndRemovesTheDevice) {
  sim::SimHostDisk disk;
  disk.instance = 3;
  disk.target = 1;
  disk.lun = 0;
  disks().disk(2) = disk;
  // Even when the removal failed, the host forgets the disk.
  faos_CtrRemovalComplete(ctx, 2, 1, nullptr);
  ASSERT_EQ(disks().deletes.size(), 1u);
  // Eight bytes: a zero word, then the container number 2 in little-endian order at offset 4.
  EXPECT_EQ(disks().deletes[0], (std::vector<uint8_t>{0, 0, 0, 0, 2, 0, 0, 0}));
  EXPECT_TRUE(disks().disk(2).deleted);
  // The numbers are instance, bus, target and lun: 3 0 1 0.
  EXPECT_EQ(writes(), (std::vector<std::string>{"scsi remove-single-device 3 0 1 0\n"}));
  // The delete comes before the address query of the removal.
  const std::vector<sim::SimCall> calls = host.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].kind, sim::SimRequest::DeleteDisk);
  EXPECT_EQ(calls[1].kind, sim::SimRequest::QueryDisk);
}

// The throw leaves the function before the address lookup, so the host keeps its device as long as
// the driver keeps the disk.
TEST_F(OsContainersTest, ARefusedDeleteThrows479AndRemovesNothing) {
  disks().disk(2).instance = 3;
  host.failRequest(sim::SimRequest::DeleteDisk, EIO);
  EXPECT_EQ(thrown([&] { faos_CtrRemovalComplete(ctx, 2, 0, nullptr); }), KOR_STS_UX_IOCTL_FAILED);
  EXPECT_NE(errorText479().find("DELETE_DISK"), std::string::npos) << errorText479();
  EXPECT_TRUE(writes().empty());
  EXPECT_EQ(host.count(sim::SimRequest::QueryDisk), 0u);
  // A simulator: nothing at all.
  host.clearFaults();
  host.resetCounts();
  ctx->simulatorKind = 1;
  faos_CtrRemovalComplete(ctx, 2, 0, nullptr);
  EXPECT_TRUE(host.calls().empty());
}

// Preparing a change does nothing and returns null; the work is done on completion, which adds the
// device even when the change is reported as failed (the 1). Restoring drive letters repeats the
// same add command.
TEST_F(OsContainersTest, ChangeCompletionExposesTheContainerAgain) {
  disks().disk(4).instance = 0;
  disks().disk(4).target = 4;
  EXPECT_EQ(faos_PrepareCtrForChange(ctx, 4), nullptr);
  EXPECT_TRUE(host.calls().empty());
  faos_CtrChangeComplete(ctx, 4, 1, nullptr);
  EXPECT_EQ(writes(), (std::vector<std::string>{"scsi add-single-device 0 0 4 0\n"}));
  // The first member is the container number, which is all that decides the command here.
  tag_KOR_CONTAINER id{4, 0, 0};
  EXPECT_EQ(faos_RestoreDriveLetters(ctx, &id), 1);
  EXPECT_EQ(writes().size(), 2u);
  EXPECT_EQ(writes()[1], "scsi add-single-device 0 0 4 0\n");
}

// Kinds 2 and 3 map to container commands 30 and 31, with two syncs of the host. Another kind must
// be refused before a sync or a command happens, so its row expects 0 for both.
TEST_F(OsContainersTest, SnapshotFlushesTheHostThenSplits) {
  sim::SimContainers& model = host.adapter(0)->containers;
  sim::SimCtAnswer split;
  split.p1 = 134;
  model.answer(30, split);
  model.answer(31, split);
  struct Case {
    uint32_t kind;
    uint32_t code;  // container command sent; 0 none
    KOR_STATUS status;
    uint64_t syncs;
  };
  const Case cases[] = {
      {2, 30, KOR_STATUS_SUCCESS, 2},
      {3, 31, KOR_STATUS_SUCCESS, 2},
      {4, 0, KOR_STS_NOT_SUPPORTED_BY_ADAPTER, 0},
      {1, 0, KOR_STS_NOT_SUPPORTED_BY_ADAPTER, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    host.resetCounts();
    // The sync counter is set back by hand in addition to resetCounts(), so that each row is
    // measured from 0.
    host.scsiControl().syncs = 0;
    EXPECT_EQ(thrown([&] { faos_TakeContainerSnapshot(ctx, c.kind, nullptr, 5, 9); }), c.status);
    EXPECT_EQ(host.scsiControl().syncs, c.syncs);
    bool sent = false;
    // Looks for the split among the container commands received: the command code is at data
    // offset 4, its two container numbers at 8 and 12. Others are skipped, since the split need
    // not be the sole command sent.
    for (const _FIB& fib : host.receivedFibs()) {
      if (fib.Header.Command != KOR_FIB_CONTAINER_COMMAND || korGetU32(fib.data, 4) != c.code) continue;
      sent = true;
      EXPECT_EQ(korGetU32(fib.data, 8), 5u);
      EXPECT_EQ(korGetU32(fib.data, 12), 9u);
    }
    EXPECT_EQ(sent, c.code != 0);
    // With code 0 the search above could not tell an unrelated command from none, so the total is
    // checked as well.
    if (c.code == 0) {
      EXPECT_EQ(host.fibCount(KOR_FIB_CONTAINER_COMMAND), 0u);
    }
  }
  // The split's own status passes through.
  model.refuse(30);
  EXPECT_EQ(thrown([&] { faos_TakeContainerSnapshot(ctx, 2, nullptr, 5, 9); }), KOR_STS_CT_REFUSED);
}

// These calls return constants or do nothing on this host. The test pins the constants, the
// absence of requests and writes, and the trace line that tells a postponed function (LATER) from
// a missing one (MISSE).
TEST_F(OsContainersTest, FixedAnswersAskTheDriverNothing) {
  traceEverything();
  // Preset to 5 so that the 0 written by the call can be seen.
  int extension = 5;
  // Any non-null pointer will do; faos_FillHandleArray must replace it with null.
  FAOS_PHYSICAL_DEVICE_HANDLES handles = &extension;
  KOR_STORAGE_DEVICE drive{};
  EXPECT_EQ(faos_DoesFileSystemNotTakeUpFullContainer(ctx, 1, 12), 0);
  EXPECT_EQ(faos_GetMaxExtensionForFileSys(ctx, 1, &extension), -1);
  EXPECT_EQ(extension, 0);
  faos_ExposeExtendedContainer(ctx, 1);
  // 77 lies beyond the 24 visible containers and still counts as valid: no range check is made.
  EXPECT_EQ(faos_CtrValid(ctx, 77), 1);
  // Three overloads, chosen by the argument types: the u suffix and the L'C' literal matter. The
  // trace must hold both a LATER and a MISSE line under this one name.
  EXPECT_EQ(faos_CtrIsSystemBootDevice(ctx, 1u), 0);
  EXPECT_EQ(faos_CtrIsSystemBootDevice(ctx, 1u, 0), 0);
  EXPECT_EQ(faos_CtrIsSystemBootDevice(ctx, L'C'), 0);
  EXPECT_EQ(faos_CtrIsSystemDevice(ctx, 1), 0);
  EXPECT_EQ(faos_DrvLtrIsSystemDevice(ctx, L'C'), 0);
  EXPECT_EQ(faos_DriveIsSystemBootDevice(ctx, &drive), 0);
  EXPECT_EQ(faos_DriveIsSystemDevice(ctx, &drive), 0);
  faos_updateDriveLetter(ctx, L'C');
  faos_PauseContainerIO(handles);
  faos_ResumeContainerIO(handles);
  faos_FlushDataOnContainer(handles);
  faos_FillHandleArray(ctx, 1, &handles);
  EXPECT_EQ(handles, nullptr);
  faos_FreeHandleArray(ctx, handles, 0);
  EXPECT_TRUE(host.calls().empty());
  EXPECT_TRUE(writes().empty());
  const std::string text = trace();
  for (const char* line : {"LATER -- faux_ctrexpand: faos_GetMaxExtensionForFileSys() is put off\n",
                           "LATER -- faux_ctrprep: faos_CtrIsSystemBootDevice() is put off\n",
                           "MISSE -- faux_ctrprep: faos_CtrIsSystemBootDevice() is missing\n",
                           "MISSE -- faux_ctrprep: faos_FillHandleArray() is missing\n",
                           "DRIVE -> faos_CtrValid: (CTR=77)\n", "DRIVE <- faos_CtrValid: (CTR=77), (V=TRUE)\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
}

// The command is traced before the control file is opened, so it appears even when the open fails.
TEST_F(OsContainersTest, ExposureTracesTheCommandAndTheOutcome) {
  traceEverything();
  disks().disk(3).instance = 2;
  disks().disk(3).target = 3;
  faux_ExposeCtrToOs(handle, 3, 1);
  // Takes the control file away, which makes the remove command fail with the same status as a
  // refused driver request.
  host.scsiControl().present = false;
  EXPECT_EQ(thrown([&] { faux_UnExposeCtrToOs(handle, 3); }), KOR_STS_UX_IOCTL_FAILED);
  const std::string text = trace();
  for (const char* line : {"DRIVE -> faux_ExposeCtrToOs: (CTR:3), Linux\n",
                           "DRIVE -- faux_ExposeCtrToOs: (cCommandBuf:scsi add-single-device 2 0 3 0)\n",
                           "DRIVE -- faux_ExposeCtrToOs: fopen(/proc/scsi/scsi, w): PASSED\n",
                           "DRIVE <- faux_ExposeCtrToOs: (CTR:3), Linux\n",
                           "DRIVE -- faux_UnExposeCtrToOs: (cCommandBuf:scsi remove-single-device 2 0 3 0)\n",
                           "DRIVE -- faux_UnExposeCtrToOs: fopen(/proc/scsi/scsi, w): FAILED\n",
                           // The address query traces under its own name.
                           "DRIVE faux_CtrGetInstanceBusTargetLunAndDiskDeviceName: ctr=3, Instance=2, Bus=0, "
                           "Target=3, Lun=0, Valid=TRUE, Locked=FALSE, Deleted=FALSE\n",
                           "DRIVE <- faux_CtrGetInstanceBusTargetLunAndDiskDeviceName: (CTR=3) (INSTANCE=2) (BUS=0)  "
                           "(TARGET=3) (LUN=0) (DISKDEVICENAME=)\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  // An unknown handle: the entry is traced before the lookup fails.
  std::ofstream(root.file("/tmp/dbg.api"), std::ios::trunc).flush();
  EXPECT_EQ(thrown([&] { faux_ExposeCtrToOs(0x7777, 3, 0); }), KOR_STS_INVALID_HANDLE);
  const std::string after = trace();
  EXPECT_NE(after.find("DRIVE -> faux_ExposeCtrToOs: (CTR:3), Linux\n"), std::string::npos) << after;
  // No command was built, as the failed lookup left the function first.
  EXPECT_EQ(after.find("cCommandBuf"), std::string::npos) << after;
}

// Runs the calls in one go and searches the joint trace afterwards. Lines are looked for one by
// one, so their order is not checked.
TEST_F(OsContainersTest, UsageRemovalAndSnapshotTraceTheirSteps) {
  traceEverything();
  disks().disk(6).locked = true;
  disks().disk(6).instance = 1;
  disks().disk(6).target = 2;
  EXPECT_EQ(faos_CtrGetUsage(ctx, 6), KOR_CU_UX_OPEN);
  EXPECT_EQ(thrown([&] { faos_PrepareCtrForRemoval(ctx, 6, 1, 0); }), kKorStsUxDiskOpen);
  // The record is not needed, only the trace of the call, but it still has to be freed.
  std::free(faos_PrepareCtrForRemoval(ctx, 6, 0, 1));
  faos_CtrRemovalComplete(ctx, 6, 1, nullptr);
  faos_CtrChangeComplete(ctx, 6, 0, nullptr);
  EXPECT_EQ(thrown([&] { faos_TakeContainerSnapshot(ctx, 4, nullptr, 5, 9); }), KOR_STS_NOT_SUPPORTED_BY_ADAPTER);
  host.failRequest(sim::SimRequest::QueryDisk, ENODEV);
  EXPECT_EQ(thrown([&] { faos_CtrGetUsage(ctx, 6); }), KOR_STS_UX_IOCTL_FAILED);
  // The query fault from above is still set, but the delete comes first in the removal and fails
  // first, so the trace names KORCTL_DELETE_DISK.
  host.failRequest(sim::SimRequest::DeleteDisk, EBUSY);
  EXPECT_EQ(thrown([&] { faos_CtrRemovalComplete(ctx, 6, 0, nullptr); }), KOR_STS_UX_IOCTL_FAILED);
  const std::string text = trace();
  // Number and text of the error are built at run time, because both depend on the platform.
  const std::string nodev = std::to_string(ENODEV) + ":" + std::strerror(ENODEV);
  const std::string busy = std::to_string(EBUSY) + ":" + std::strerror(EBUSY);
  for (const std::string& line : std::vector<std::string>{
           "DRIVE faos_CtrGetUsage: ctr=6, Instance=1, Bus=0, Target=2, Lun=0, Valid=TRUE, Locked=TRUE, "
           "Deleted=FALSE\n",
           "DRIVE <- faos_CtrGetUsage: (CTR=6), (U=KOR_CU_UX_OPEN)\n",
           "DRIVE -> faos_PrepareCtrForRemoval: (CTR=6), (PERM=TRUE), (DEL=Maybe)\n",
           "THROW -- faos_PrepareCtrForRemoval: throw KOR_STS_UX_DISK_OPEN\n",
           "DRIVE -> faos_PrepareCtrForRemoval: (CTR=6), (PERM=FALSE), (DEL=No Matter What)\n",
           "DRIVE <- faos_PrepareCtrForRemoval: (CTR=6), (PERM=FALSE), (DEL=No Matter What)\n",
           "DRIVE -> faos_CtrRemovalComplete: (CTR=6), (FAIL=YES)\n",
           "DRIVE -- faos_CtrRemovalComplete, Passed KORCTL_DELETE_DISK\n",
           "DRIVE -- faux_UnExposeCtrToOs: (cCommandBuf:scsi remove-single-device 1 0 2 0)\n",
           "DRIVE <- faos_CtrRemovalComplete: (CTR=6)\n",
           "DRIVE -> faos_CtrChangeComplete: (CTR=6), (FAIL=NO)\n",
           "DRIVE -> faos_ExposeCtrToOs: (CTR=6), (DATA=FALSE)\n",
           "DRIVE <- faos_CtrChangeComplete: (CTR=6), (FAIL=NO)\n",
           "DRIVE -> faux_snapshot",
           "DRIVE -- faux_snapshot: throw KOR_STS_NOT_SUPPORTED",
           "DRIVE -- faux_snapshot: throw=31",
           "IOCTL -- faos_CtrGetUsage, Failed ioctl:KORCTL_QUERY_DISK, errno=" + nodev + "\n",
           "IOCTL -- faos_CtrRemovalComplete, Failed ioctl:KORCTL_DELETE_DISK, errno=" + busy + "\n",
           "THROW -- faos_CtrRemovalComplete: throw KOR_STS_UX_IOCTL_FAILED\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  // The refused usage query throws without a line of its own.
  EXPECT_EQ(text.find("faos_CtrGetUsage: throw"), std::string::npos) << text;
}

}  // namespace
