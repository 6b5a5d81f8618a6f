/*
 * Drives the calls that show a container's disk to the host, take it off again, and bracket a
 * container's removal or change, against a simulated driver and SCSI control file. Exposing asks
 * the driver for the disk's host address and writes one command line from it. Removal is prepared
 * by a usage check that yields a record, and completed by a driver delete followed by a remove
 * line. Tests steer the answers through fields of the simulated disk, control file or context,
 * then compare statuses, recorded lines and request counts.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/faos_disks.h"
#include "sim/SimOsDisks.h"
#include "sim_fixture.h"

namespace {

// Adapter 0 opened locally; its driver shows container 3 as host 2, id 3, lun 0.
class ExposeContainersTest : public SimHostTest {
 protected:
  void SetUp() override {
    SimHostTest::SetUp();
    host.addAdapter(0);
    host.setVirtualSleep(true);
    handle = openLocal(0, KOR_ACC_READ_WRITE);
    ASSERT_NE(handle, 0u);
    ctx = UtilGetContextFromHandle(handle);
    // Container numbers 0 to 23 are in the host's view, so 24 is the first one for which the
    // driver is not even asked.
    korPutU32(ctx->generalInfo.bytes, kGeneralInfoVisibleContainers, 24);
    sim::SimHostDisk disk;
    disk.instance = 2;
    disk.bus = 0;
    disk.target = 3;
    disk.lun = 0;
    disk.name = "sdb";
    disks().disk(3) = disk;
    // Whatever the setup itself requested is dropped here, so tests can compare counts with
    // absolute numbers.
    host.resetCounts();
  }
  void TearDown() override {
    // The cache hangs off the context, so it is freed before the base class takes the host down.
    CT_FreeCache(ctx);
    SimHostTest::TearDown();
  }
  sim::SimOsDisks& disks() { return host.adapter(0)->disks; }
  sim::SimScsiControl& control() { return host.scsiControl(); }
  const std::vector<std::string>& writes() { return host.scsiControl().writes; }
  // Adds address queries and disk deletions, so a zero shows the driver was asked for neither.
  uint64_t driverDiskRequests() {
    return host.count(sim::SimRequest::QueryDisk) + host.count(sim::SimRequest::DeleteDisk);
  }

  KOR_HANDLE handle = 0;
  KORAPI_CONTEXT* ctx = nullptr;
};

using Lines = std::vector<std::string>;

// The command line carries host, channel, id and lun: instance 2, target 3 and lun 0 give "2 0 3
// 0". The second half goes through the overload that takes the context instead of the handle.
TEST_F(ExposeContainersTest, ExposeWritesAddSingleDeviceForTheDriversAddress) {
  EXPECT_EQ(KorExposeCtrToOs(handle, 3, 0), KOR_STATUS_SUCCESS);
  EXPECT_EQ(writes(), (Lines{"scsi add-single-device 2 0 3 0\n"}));
  ASSERT_EQ(disks().queries.size(), 1u);
  // The first 32-bit word of the query names the container.
  EXPECT_EQ(korGetU32(disks().queries[0].data(), 0), 3u);
  // The driver's bus is not the host's channel: its containers sit on channel 0.
  disks().disk(3).bus = 1;
  // The lun changes along with the bus so that the second line differs from the first. If the
  // driver's bus were used as the channel, the line would read "2 1 3 5".
  disks().disk(3).lun = 5;
  EXPECT_EQ(KorExposeCtrToOs(ctx, 3, 1), KOR_STATUS_SUCCESS);
  EXPECT_EQ(writes().back(), "scsi add-single-device 2 0 3 5\n");
}

// Having no host address is not an error: both expose and unexpose answer success and leave the
// control file alone. A number outside the host's view is settled without the driver, while a
// missing instance, target or lun is known only after a query.
TEST_F(ExposeContainersTest, NothingIsWrittenWithoutAHostAddress) {
  struct Case {
    const char* name;
    uint32_t container;
    int32_t instance, target, lun;
    uint64_t queries;
  };
  const Case cases[] = {
      {"container 24", 24, 2, 3, 0, 0},
      {"container -1", 0xFFFFFFFFu, 2, 3, 0, 0},
      {"no host instance", 3, -1, 3, 0, 1},
      {"no target", 3, 2, -1, 0, 1},
      {"no lun", 3, 2, 3, -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.resetCounts();
    // All three fields are set for each case, so container 3 carries nothing over from the case
    // before.
    disks().disk(c.container).instance = c.instance;
    disks().disk(c.container).target = c.target;
    disks().disk(c.container).lun = c.lun;
    EXPECT_EQ(KorExposeCtrToOs(handle, c.container, 0), KOR_STATUS_SUCCESS);
    EXPECT_EQ(KorUnExposeCtrToOs(ctx, c.container), KOR_STATUS_SUCCESS);
    // The case makes two calls, expose and unexpose, and each looks the address up anew: "no
    // target" makes 2 queries, "container 24" makes 0.
    EXPECT_EQ(host.count(sim::SimRequest::QueryDisk), 2 * c.queries);
    EXPECT_TRUE(writes().empty());
  }
  // A container the driver has never heard of: no disk, no address.
  EXPECT_EQ(KorExposeCtrToOs(handle, 11, 0), KOR_STATUS_SUCCESS);
  EXPECT_TRUE(writes().empty());
}

// A fault in opening or writing the control file comes back as the ioctl failure status, with the
// attempted command and the error number in the error text. A write that takes too few bytes is
// reported as EIO.
TEST_F(ExposeContainersTest, AControlFileThatFailsIsAFailure) {
  struct Case {
    const char* name;
    std::function<void(sim::SimScsiControl&)> fault;
    int err;
    // What the control file holds after the expose. The full line is 31 bytes, so a shortfall of 1
    // loses just the newline, and one of 100 leaves an empty entry.
    Lines reached;
  };
  const Case cases[] = {
      {"no file", [](sim::SimScsiControl& f) { f.present = false; }, ENOENT, {}},
      {"open refused", [](sim::SimScsiControl& f) { f.openError = EACCES; }, EACCES, {}},
      {"write refused", [](sim::SimScsiControl& f) { f.writeError = ENXIO; }, ENXIO, {}},
      {"short write", [](sim::SimScsiControl& f) { f.shortBy = 1; }, EIO, {"scsi add-single-device 2 0 3 0"}},
      {"nothing taken", [](sim::SimScsiControl& f) { f.shortBy = 100; }, EIO, {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new control file drops the previous case's fault and its recorded lines together.
    control() = sim::SimScsiControl();
    c.fault(control());
    EXPECT_EQ(KorExposeCtrToOs(handle, 3, 0), KOR_STS_UX_IOCTL_FAILED);
    // Compared before the unexpose below, which can add an entry of its own.
    EXPECT_EQ(writes(), c.reached);
    const std::string text = errorText479();
    EXPECT_NE(text.find("add-single-device"), std::string::npos) << text;
    // The error number is sought with the equals sign after it, so a stray digit from the address
    // does not pass for it.
    EXPECT_NE(text.find(std::to_string(c.err) + "="), std::string::npos) << text;
    EXPECT_EQ(KorUnExposeCtrToOs(ctx, 3), KOR_STS_UX_IOCTL_FAILED);
    EXPECT_NE(errorText479().find("remove-single-device"), std::string::npos) << errorText479();
  }
}

// A refused query differs from a disk without an address: the address is unknown rather than
// absent, so the call fails instead of answering success.
TEST_F(ExposeContainersTest, ARefusedAddressQueryFailsAndWritesNothing) {
  host.failRequest(sim::SimRequest::QueryDisk, EINVAL);
  EXPECT_EQ(KorExposeCtrToOs(handle, 3, 0), KOR_STS_UX_IOCTL_FAILED);
  EXPECT_NE(errorText479().find("QUERY_DISK"), std::string::npos) << errorText479();
  EXPECT_TRUE(writes().empty());
}

// Follows one removal through both halves. Preparation checks the usage and hands out a record
// without touching the host; completion deletes the driver's disk and then writes the remove line.
TEST_F(ExposeContainersTest, RemovingAContainerFromTheHost) {
  FAOS_CTR_REMOVE_BASE* record = reinterpret_cast<FAOS_CTR_REMOVE_BASE*>(&handle);  // cleared first
  ASSERT_EQ(KorPrepareCtrForRemoval(handle, 3, 1, 0, &record), KOR_STATUS_SUCCESS);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->container, 3u);
  EXPECT_EQ(record->deleteRegardless, 0u);
  EXPECT_EQ(disks().queries.size(), 1u);  // the usage
  EXPECT_TRUE(writes().empty());

  EXPECT_EQ(KorCtrRemovalComplete(handle, 3, 0, record), KOR_STATUS_SUCCESS);
  ASSERT_EQ(disks().deletes.size(), 1u);
  // The request is eight bytes: a zero word, then container 3 as a little-endian word.
  EXPECT_EQ(disks().deletes[0], (std::vector<uint8_t>{0, 0, 0, 0, 3, 0, 0, 0}));
  EXPECT_TRUE(disks().disk(3).deleted);
  EXPECT_EQ(writes(), (Lines{"scsi remove-single-device 2 0 3 0\n"}));
  // The caller still owns the record.
  EXPECT_EQ(record->container, 3u);
  // The record is released with std::free, so the library has to allocate it with malloc or its
  // kin.
  std::free(record);

  // A removal that failed still takes the disk from the host.
  disks().disk(3).deleted = false;
  // Both flags are put back after the first removal, so the second one starts from a disk the
  // driver still knows.
  disks().disk(3).valid = true;
  // Completion accepts a null record and works from the container number it is given.
  EXPECT_EQ(KorCtrRemovalComplete(ctx, 3, 1, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_EQ(disks().deletes.size(), 2u);
  EXPECT_EQ(writes().size(), 2u);
}

// A locked disk stops the preparation and leaves the record null, unless the last flag asks for
// removal regardless.
TEST_F(ExposeContainersTest, AContainerOpenOnTheHostIsRemovedOnlyRegardless) {
  disks().disk(3).locked = true;
  FAOS_CTR_REMOVE_BASE* record = nullptr;
  EXPECT_EQ(KorPrepareCtrForRemoval(handle, 3, 1, 0, &record), kKorStsUxDiskOpen);
  EXPECT_EQ(record, nullptr);
  const uint64_t queried = host.count(sim::SimRequest::QueryDisk);
  EXPECT_EQ(KorPrepareCtrForRemoval(ctx, 3, 1, 1, &record), KOR_STATUS_SUCCESS);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->container, 3u);
  EXPECT_EQ(record->deleteRegardless, 1u);
  // The forced form does not look at the usage at all, so the count stays where the refused
  // attempt left it.
  EXPECT_EQ(host.count(sim::SimRequest::QueryDisk), queried);
  std::free(record);
  // A disk the host no longer holds open can go.
  disks().disk(3).locked = false;
  EXPECT_EQ(KorPrepareCtrForRemoval(handle, 3, 0, 0, &record), KOR_STATUS_SUCCESS);
  std::free(record);
}

TEST_F(ExposeContainersTest, RemovalCompletionFailures) {
  // The driver refuses to drop the disk: the host's view is left alone.
  host.failRequest(sim::SimRequest::DeleteDisk, EBUSY);
  EXPECT_EQ(KorCtrRemovalComplete(handle, 3, 0, nullptr), KOR_STS_UX_IOCTL_FAILED);
  EXPECT_NE(errorText479().find("DELETE_DISK"), std::string::npos) << errorText479();
  EXPECT_TRUE(writes().empty());
  // No query was made: the delete comes first, and its failure ends the call before the address is
  // looked up.
  EXPECT_EQ(host.count(sim::SimRequest::QueryDisk), 0u);
  // The disk is dropped but the host's SCSI layer cannot be told.
  host.clearFaults();
  control().writeError = EINVAL;
  EXPECT_EQ(KorCtrRemovalComplete(handle, 3, 0, nullptr), KOR_STS_UX_IOCTL_FAILED);
  // The count is 2 because the refused delete of the first half was counted as well.
  EXPECT_EQ(host.count(sim::SimRequest::DeleteDisk), 2u);
  // A failed write does not bring the driver's disk back; the delete stands.
  EXPECT_TRUE(disks().disk(3).deleted);
}

// Preparing a change does nothing but clear the output, while completing it exposes the container
// to the host again.
TEST_F(ExposeContainersTest, ChangeAndBootDevice) {
  FAOS_CTR_CHANGE_BASE* change = reinterpret_cast<FAOS_CTR_CHANGE_BASE*>(&handle);
  EXPECT_EQ(KorPrepareCtrForChange(handle, 3, &change), KOR_STATUS_SUCCESS);
  EXPECT_EQ(change, nullptr);
  EXPECT_EQ(driverDiskRequests(), 0u);
  EXPECT_TRUE(writes().empty());
  EXPECT_EQ(KorCtrChangeComplete(handle, 3, 0, change), KOR_STATUS_SUCCESS);
  EXPECT_EQ(writes(), (Lines{"scsi add-single-device 2 0 3 0\n"}));
  // The boot-device test is the OS layer's (which knows of none here).
  const std::string tracePath = root.file("/tmp/dbg.api");
  // The trace file is made and tracing turned up before the call, because the message checked
  // below is written during it.
  std::ofstream(tracePath).flush();
  KorUxDbgFileSetLevel(5);
  KorUxDbgFileSetAll();
  // Starts at 7, which is no expected answer, so the 0 found afterwards must have been stored by
  // the call.
  uint32_t boot = 7;
  EXPECT_EQ(KorCtrIsSystemBootDevice(handle, 3, &boot), KOR_STATUS_SUCCESS);
  EXPECT_EQ(boot, 0u);
  std::ifstream in(tracePath);
  std::stringstream trace;
  trace << in.rdbuf();
  EXPECT_NE(trace.str().find("LATER -- faux_ctrprep: faos_CtrIsSystemBootDevice() is put off\n"), std::string::npos)
      << trace.str();
  // The change completion fails with the control file.
  control().present = false;
  EXPECT_EQ(KorCtrChangeComplete(ctx, 3, 0, nullptr), KOR_STS_UX_IOCTL_FAILED);
}

TEST_F(ExposeContainersTest, ASimulatorAdapterAnswersOneAndTouchesNothing) {
  ctx->simulatorKind = 1;
  // On an ordinary adapter a locked disk makes the preparation fail, so the success below shows
  // that the usage is not consulted.
  disks().disk(3).locked = true;
  FAOS_CTR_REMOVE_BASE* record = reinterpret_cast<FAOS_CTR_REMOVE_BASE*>(&handle);
  FAOS_CTR_CHANGE_BASE* change = reinterpret_cast<FAOS_CTR_CHANGE_BASE*>(&handle);
  uint32_t boot = 7;
  EXPECT_EQ(KorPrepareCtrForRemoval(handle, 3, 1, 0, &record), KOR_STATUS_SUCCESS);
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(KorCtrRemovalComplete(handle, 3, 0, record), KOR_STATUS_SUCCESS);
  EXPECT_EQ(KorExposeCtrToOs(handle, 3, 0), KOR_STATUS_SUCCESS);
  EXPECT_EQ(KorUnExposeCtrToOs(ctx, 3), KOR_STATUS_SUCCESS);
  EXPECT_EQ(KorPrepareCtrForChange(handle, 3, &change), KOR_STATUS_SUCCESS);
  EXPECT_EQ(change, nullptr);
  EXPECT_EQ(KorCtrChangeComplete(handle, 3, 0, change), KOR_STATUS_SUCCESS);
  EXPECT_EQ(KorCtrIsSystemBootDevice(handle, 3, &boot), KOR_STATUS_SUCCESS);
  EXPECT_EQ(boot, 0u);
  EXPECT_TRUE(host.calls().empty());
  EXPECT_TRUE(writes().empty());
}

// With a network connection and host kind 5 the calls answer not implemented before any local
// request is made. Outputs are still cleared: the record becomes null and the boot answer 0.
TEST_F(ExposeContainersTest, NetworkConnectionsToAnotherHostKindGoToTheRemoteForms) {
  ctx->connectionKind = 1;
  korPutU32(ctx->generalInfo.bytes, kGeneralInfoOsType, 5);
  FAOS_CTR_REMOVE_BASE* record = reinterpret_cast<FAOS_CTR_REMOVE_BASE*>(&handle);
  FAOS_CTR_CHANGE_BASE* change = nullptr;
  uint32_t boot = 7;
  EXPECT_EQ(KorPrepareCtrForRemoval(handle, 3, 1, 0, &record), KOR_STS_NOT_IMPLEMENTED);
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(KorCtrRemovalComplete(handle, 3, 0, nullptr), KOR_STS_NOT_IMPLEMENTED);
  EXPECT_EQ(KorExposeCtrToOs(handle, 3, 0), KOR_STS_NOT_IMPLEMENTED);
  EXPECT_EQ(KorUnExposeCtrToOs(ctx, 3), KOR_STS_NOT_IMPLEMENTED);
  EXPECT_EQ(KorPrepareCtrForChange(handle, 3, &change), KOR_STS_NOT_IMPLEMENTED);
  EXPECT_EQ(KorCtrChangeComplete(handle, 3, 0, nullptr), KOR_STS_NOT_IMPLEMENTED);
  EXPECT_EQ(KorCtrIsSystemBootDevice(handle, 3, &boot), KOR_STS_NOT_IMPLEMENTED);
  EXPECT_EQ(boot, 0u);
  EXPECT_TRUE(host.calls().empty());
  EXPECT_TRUE(writes().empty());
  // A network connection to a host of kind 1 is served here; as a simulator it makes no
  // removal record, which the preparation reports.
  korPutU32(ctx->generalInfo.bytes, kGeneralInfoOsType, 1);
  ctx->simulatorKind = 1;
  EXPECT_EQ(KorPrepareCtrForRemoval(handle, 3, 1, 0, &record), kKorStsNoRemovalRecord);
  EXPECT_EQ(record, nullptr);
  ctx->simulatorKind = 0;
  EXPECT_EQ(KorExposeCtrToOs(handle, 3, 0), KOR_STATUS_SUCCESS);
  EXPECT_EQ(writes(), (Lines{"scsi add-single-device 2 0 3 0\n"}));
}

// Outputs are cleared even when the handle is unknown, so a caller never reads back its old value.
// A null output pointer is refused before the driver is asked anything.
TEST_F(ExposeContainersTest, UnknownHandlesAndMissingOutputs) {
  FAOS_CTR_REMOVE_BASE* record = reinterpret_cast<FAOS_CTR_REMOVE_BASE*>(&handle);
  FAOS_CTR_CHANGE_BASE* change = reinterpret_cast<FAOS_CTR_CHANGE_BASE*>(&handle);
  uint32_t boot = 7;
  const KOR_HANDLE unknown = 0x7777;
  EXPECT_EQ(KorPrepareCtrForRemoval(unknown, 3, 1, 0, &record), KOR_STS_INVALID_HANDLE);
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(KorCtrRemovalComplete(unknown, 3, 0, nullptr), KOR_STS_INVALID_HANDLE);
  EXPECT_EQ(KorExposeCtrToOs(unknown, 3, 0), KOR_STS_INVALID_HANDLE);
  EXPECT_EQ(KorPrepareCtrForChange(unknown, 3, &change), KOR_STS_INVALID_HANDLE);
  EXPECT_EQ(change, nullptr);
  EXPECT_EQ(KorCtrChangeComplete(unknown, 3, 0, nullptr), KOR_STS_INVALID_HANDLE);
  EXPECT_EQ(KorCtrIsSystemBootDevice(unknown, 3, &boot), KOR_STS_INVALID_HANDLE);
  EXPECT_EQ(boot, 0u);
  EXPECT_EQ(KorPrepareCtrForRemoval(handle, 3, 1, 0, nullptr), KOR_STS_MISSING_ARGUMENT);
  EXPECT_EQ(KorPrepareCtrForChange(handle, 3, nullptr), KOR_STS_MISSING_ARGUMENT);
  EXPECT_EQ(KorCtrIsSystemBootDevice(handle, 3, nullptr), KOR_STS_MISSING_ARGUMENT);
  EXPECT_TRUE(host.calls().empty());
  EXPECT_TRUE(writes().empty());
}

}  // namespace

// Through the real open: the host-visible count and the adapter name come from the adapter.
class ExposeOpenedAdapterTest : public OpenedAdapterTest {};

TEST_F(ExposeOpenedAdapterTest, TheOpensCountAndNameServeTheHostsView) {
  simOpen.addAdapter(0);
  sim::SimCtAnswer count;
  count.p1 = 64;
  count.p2 = 4;  // the host sees container numbers 0 to 3
  // Planted before the open, because that is when the count is taken from the adapter.
  host.adapter(0)->containers.answer(4, count);
  KOR_HANDLE handle = 0;
  ASSERT_EQ(openAdapter(0, KOR_ACC_READ_WRITE, &handle), KOR_STATUS_SUCCESS);
  sim::SimOsDisks& disks = host.adapter(0)->disks;
  // Both disks are locked alike, so the different answers below come from the host's view ending
  // at number 3.
  for (uint32_t c : {3u, 4u}) {
    disks.disk(c).instance = 1;
    disks.disk(c).target = c;
    disks.disk(c).locked = true;
  }
  FAOS_CTR_REMOVE_BASE* record = nullptr;
  EXPECT_EQ(KorPrepareCtrForRemoval(handle, 3, 1, 0, &record), kKorStsUxDiskOpen);
  // Number 4 is beyond the host's view: it has no usage there, so nothing holds it open.
  EXPECT_EQ(KorPrepareCtrForRemoval(handle, 4, 1, 0, &record), KOR_STATUS_SUCCESS);
  std::free(record);
  EXPECT_EQ(KorExposeCtrToOs(handle, 3, 0), KOR_STATUS_SUCCESS);
  EXPECT_EQ(host.scsiControl().writes, (std::vector<std::string>{"scsi add-single-device 1 0 3 0\n"}));
  char special[32];
  // Renamed after the open, so the path must be built from the name the driver gives at the time
  // of the call.
  disks.disk(3).name = "sdq";
  EXPECT_STREQ(faos_ContainerSpecialFile(handle, "tuv0", special, sizeof special, 3), "/dev/sdq");
}
