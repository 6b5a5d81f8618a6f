// The simulated host as one model: a disk of a cluster pair is one record that every layer of
// both adapters reads, and the controller's own refusals and limits come from the model.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "apps/korapi/fa_aif.h"
#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_devices.h"
#include "apps/korapi/fa_diskset.h"
#include "apps/korapi/fa_tasks.h"
#include "apps/korapi/faos.h"
#include "create_fixture.h"
#include "sim/SimCtOps.h"
#include "sim/SimEvents.h"
#include "apps/korapi/fa_scsi_driver.h"
#include "sim/SimOpen.h"
#include "sim/SimRawScsi.h"
#include "sim_fixture.h"

namespace {

// Adapter 0 of CreateTest (its disks at bus 0, targets 1 to 4) and adapter 1 of the same host,
// whose bus 1 is adapter 0's bus 0: the four disks are the pair's shared disks.
class SharedDiskTest : public CreateTest {
 protected:
  static constexpr uint64_t kPartnerSerial = 0x0000000B5E1A2002ull;
  // The base SetUp has to run first, because the handle and ctx linked to the partner below come
  // from it. If the partner's open fails, the ASSERT leaves before pctx is set.
  void SetUp() override {
    CreateTest::SetUp();
    partner = open({1, kPartnerSerial, 2});
    ASSERT_NE(partner, 0u);
    pctx = contextOf(partner);
    // The model holds a serial in two 32-bit halves. For 0x0000000B5E1A2002, containers.serial
    // gets 0x5E1A2002 and serialHigh gets 0xB.
    host.adapter(1)->containers.serial = static_cast<uint32_t>(kPartnerSerial);
    host.adapter(1)->serialHigh = static_cast<uint32_t>(kPartnerSerial >> 32);
    host.adapter(0)->serialHigh = static_cast<uint32_t>(kSerial >> 32);
    host.pair(0, 1, {{0, 1}});
    // The partner is given adapter 0's own device objects by reference, not new disks of the same
    // shape. The address comparison in the test below depends on that.
    for (uint8_t target = 1; target <= 4; ++target) host.adapter(1)->addSlice(*disk(target));
    // The link is made in both directions: each context gets the other's handle, and entry 1 of
    // its adapter table names the other adapter by the low 32 bits of its serial. The count of 2
    // is what takes entry 1 in.
    ctx->partnerHandle = partner;
    ctx->adapterTable[1] = {partner, static_cast<uint32_t>(kPartnerSerial), 0};
    ctx->adapterCount = 2;
    pctx->partnerHandle = handle;
    pctx->adapterTable[1] = {handle, static_cast<uint32_t>(kSerial), 0};
    pctx->adapterCount = 2;
  }
  // Runs even when SetUp stopped at its ASSERT, hence the null checks. The partition caches hang
  // on the contexts, so they are freed before the base teardown.
  void TearDown() override {
    if (pctx != nullptr) CT_FreeCache(pctx);
    if (ctx != nullptr) CT_FreeCache(ctx);
    CreateTest::TearDown();
  }
  sim::SimDevice* disk(uint8_t target) { return host.adapter(0)->deviceAt(0, target, 0); }
  // Clears the result first, so a container number left by an earlier call cannot be taken for the
  // new one. On success made.containerNumber is what the tests look for in the caches.
  KOR_STATUS createVolume(const std::vector<KOR_STORAGE_DEVICE_SPACE>& s) {
    made = {};
    return KorCreatePrimaryContainer(handle, &made, 3, nullptr, static_cast<uint32_t>(s.size()), s.data(), 0, nullptr);
  }
  tag_KOR_CONTAINER made = {};
  // The disk's storage-device record as an adapter reports it.
  KOR_STORAGE_DEVICE_INFO deviceInfo(KOR_HANDLE h, uint8_t bus, uint8_t target) {
    KOR_STORAGE_DEVICE_INFO info;
    std::memset(&info, 0, sizeof info);
    const KOR_STORAGE_DEVICE d = device(bus, target, 0);
    // EXPECT rather than ASSERT, since a function that returns a value cannot use the fatal form.
    // After a failure the caller still gets the record, which was zeroed beforehand.
    EXPECT_EQ(KorGetStorageDeviceInfo(h, 0, &d, &info), KOR_STATUS_SUCCESS);
    return info;
  }
  // The entry count of a disk's own partition table, read through an adapter's slice of it.
  uint32_t tableEntries(KORAPI_CONTEXT* c, uint32_t id) {
    const int slice = CT_GetSliceFromDriveHandle(c, id, 0, nullptr);
    EXPECT_GE(slice, 0);
    SliceMBR mbr;
    EXPECT_EQ(CT_ReadMBR(c, static_cast<unsigned>(slice), &mbr), 1);
    return korGetU32(mbr.bytes, 4);
  }
  // The container numbers the partition cache of an adapter shows.
  std::set<uint32_t> cachedNumbers(KORAPI_CONTEXT* c) {
    // Without the invalidation the update could leave an earlier picture in place, and a container
    // made since through the other adapter might not show.
    CT_InvalidateCache(c);
    EXPECT_EQ(CT_UpdateCache(c), KOR_STATUS_SUCCESS);
    KOR_PARTITION_CACHE_ELEMENT* list = nullptr;
    const unsigned count = CT_CopyCache(c, &list);
    std::set<uint32_t> out;
    // An element counts when it is not free and its partition has a nonzero owner serial. A
    // container with several partitions gives one number, because the result is a set.
    for (unsigned k = 0; k < count; ++k)
      if (list[k].state != KOR_PCE_FREE && korGetU32(list[k].partition.bytes, kParOwnerSerial) != 0)
        out.insert(korGetU16(list[k].partition.bytes, kParFirstNumber));
    std::free(list);
    return out;
  }

  KOR_HANDLE partner = 0;
  KORAPI_CONTEXT* pctx = nullptr;
};

TEST_F(SharedDiskTest, OneDiskIsOneRecordInEveryLayerOfBothAdapters) {
  sim::SimDevice& shared = *disk(1);
  shared.identity("SHARED", "ONE DISK", "R1");
  shared.scsi.capacity = 150000;
  // The two ids differ in the bus alone: target 1 and the last part 0 are the same, while our bus
  // 0 is the partner's bus 1.
  const uint32_t ours = sim::SimScsi::idOf(0, 1, 0), theirs = sim::SimScsi::idOf(1, 1, 0);
  EXPECT_EQ(host.adapter(1)->deviceById(theirs), &shared) << "the partner's bus 1 is our bus 0";

  // The SCSI device query.
  const KOR_STORAGE_DEVICE_INFO here = deviceInfo(handle, 0, 1), there = deviceInfo(partner, 1, 1);
  EXPECT_EQ(std::string(here.vendorId, 6), "SHARED");
  // Compares 28 bytes starting at vendorId: vendor (8), product (16) and revision (4), the field
  // sizes of INQUIRY data. It relies on the three fields lying back to back in the record.
  EXPECT_EQ(std::memcmp(here.vendorId, there.vendorId, 8 + 16 + 4), 0);
  EXPECT_EQ(here.numBlocks, 150000u);
  EXPECT_EQ(there.numBlocks, 150000u);

  // The container layer's slice of it: each adapter its own number, one disk behind both.
  const int s0 = CT_GetSliceFromDriveHandle(ctx, ours, 0, nullptr);
  const int s1 = CT_GetSliceFromDriveHandle(pctx, theirs, 0, nullptr);
  ASSERT_GE(s0, 0);
  ASSERT_GE(s1, 0);
  unsigned length0 = 0, length1 = 0, device0 = 0, device1 = 0;
  CT_GetSliceInfo(ctx, static_cast<unsigned>(s0), &length0, nullptr, nullptr, &device0, nullptr, nullptr);
  CT_GetSliceInfo(pctx, static_cast<unsigned>(s1), &length1, nullptr, nullptr, &device1, nullptr, nullptr);
  EXPECT_EQ(length0, kDiskSectors);
  EXPECT_EQ(length1, kDiskSectors);
  EXPECT_EQ(device0, ours);
  EXPECT_EQ(device1, theirs);

  // The disk-set drive query: the same set, on a shared channel, from both sides.
  const sim::SimDiskSet& set = host.addDiskSet("Set A", {&shared});
  KOR_DISK_SET_INFO info0, info1;
  uint32_t shared0 = 0, shared1 = 0;
  ASSERT_EQ(KorGetDriveInfo(handle, ours, &info0, &shared0), KOR_STATUS_SUCCESS);
  ASSERT_EQ(KorGetDriveInfo(partner, theirs, &info1, &shared1), KOR_STATUS_SUCCESS);
  EXPECT_EQ(std::memcmp(info0.bytes + kDsInfoId, set.id.data(), 16), 0);
  EXPECT_EQ(std::memcmp(info1.bytes + kDsInfoId, set.id.data(), 16), 0);
  EXPECT_EQ(DS_InfoOwner(info0), kSerial) << "the set is ours";
  EXPECT_EQ(DS_InfoOwner(info1), kSerial) << "the partner sees the same owner";
  EXPECT_EQ(shared0, 1u);
  EXPECT_EQ(shared1, 1u);

  // The cluster bus mapping on both adapters.
  EXPECT_EQ(KorMapToPartnerBus(handle, 0), 1);
  EXPECT_EQ(KorMapToPartnerBus(partner, 1), 0);
  EXPECT_EQ(KorMapPartnerToLocalBus(handle, 1), 0);

  // A container made on the disk through adapter 0 is on the disk for adapter 1 as well.
  EXPECT_EQ(tableEntries(ctx, ours), 0u);
  EXPECT_EQ(tableEntries(pctx, theirs), 0u);
  ASSERT_EQ(createVolume(spaces({1}, 16 * kMiB)), KOR_STATUS_SUCCESS);
  EXPECT_EQ(tableEntries(ctx, ours), 1u);
  EXPECT_EQ(tableEntries(pctx, theirs), 1u) << "the partner reads the same disk's table";
  EXPECT_EQ(shared.slice.table.size(), 1u);
  EXPECT_TRUE(cachedNumbers(ctx).count(made.containerNumber));
  EXPECT_TRUE(cachedNumbers(pctx).count(made.containerNumber)) << "the partner's cache finds it on the disk";
  // The disk's record is still the one every layer reads.
  EXPECT_EQ(deviceInfo(partner, 1, 1).numBlocks, 150000u);
  ASSERT_EQ(KorGetDriveInfo(partner, theirs, &info1, &shared1), KOR_STATUS_SUCCESS);
  EXPECT_EQ(std::memcmp(info1.bytes + kDsInfoId, set.id.data(), 16), 0);
}

// ---- The controller's own answers -----------------------------------------------------------

// Adapter 0 with three disks and three containers on them, the containers' operations the model
// carries out.
class FirmwareAnswerTest : public CreateTest {
 protected:
  void SetUp() override {
    CreateTest::SetUp();
    // Container 11 is added between 10 and 12 on purpose for the destroy test: its two partitions
    // then take memory entries ahead of 12's, and destroying it leaves holes there.
    sim::SimContainers& m = model();
    m.addContainer(10, 1, {{0, 128, 1000}});
    m.addContainer(11, 2, {{0, 2128, 1000}, {1, 128, 1000}});
    m.addContainer(12, 1, {{2, 128, 1000}});
    ops = std::make_unique<sim::SimCtOps>(m);
  }
  // The memory-table entry of each partition of container `c`.
  std::vector<size_t> entriesOf(uint32_t c) {
    // Gives the entry numbers in ascending order, so front() is the lowest. The scan starts at
    // entry 1, and an entry with owner serial 0 is a hole and is passed over.
    std::vector<size_t> out;
    for (size_t i = 1; i < model().memory.size(); ++i)
      if (korGetU32(model().memory[i].data(), kParOwnerSerial) != 0 &&
          korGetU16(model().memory[i].data(), kParFirstNumber) == c)
        out.push_back(i);
    return out;
  }
  // The CT_ calls report a refusal by throwing a KOR_STATUS. This turns it into a return value,
  // with KOR_STATUS_SUCCESS when nothing was thrown; an exception of another type passes through.
  static KOR_STATUS thrown(const std::function<void()>& call) {
    try {
      call();
    } catch (KOR_STATUS status) {
      return status;
    }
    return KOR_STATUS_SUCCESS;
  }
  std::unique_ptr<sim::SimCtOps> ops;
};

TEST_F(FirmwareAnswerTest, ADestroyLeavesTheOtherContainersEntriesWhereTheyWere) {
  const std::vector<size_t> first = entriesOf(10), last = entriesOf(12);
  const size_t tableSize = model().memory.size();
  ASSERT_EQ(thrown([&] { CT_DestroyContainer(ctx, 11, 0, 0); }), KOR_STATUS_SUCCESS);
  EXPECT_TRUE(entriesOf(11).empty());
  EXPECT_EQ(entriesOf(10), first);
  EXPECT_EQ(entriesOf(12), last) << "entry numbers are kept";
  EXPECT_EQ(model().memory.size(), tableSize) << "the table keeps its size: the entries are holes";
  // A new partition takes a hole.
  model().addContainer(13, 1, {{1, 4000, 100}});
  // An entry appended at the end would get the number tableSize, which is above 12's entry. A
  // number below it therefore shows that a hole was reused.
  EXPECT_LT(entriesOf(13).front(), last.front());
}

TEST_F(FirmwareAnswerTest, ALockedContainerRefusesWithTheFirmwaresThree) {
  model().ctrInfo[11].flags = sim::SimContainers::kLocked;
  // What the controller answered, seen on the way out.
  std::map<uint32_t, uint32_t> answered;
  for (uint32_t code : {17u, 21u, 59u})
    host.wrap(sim::ctKey(code), [&answered, code](sim::SimRequestContext&, _FIB& fib, const sim::SimAnswer& model) {
      // The model has to run first: word 8 of the FIB is read as its answer, and before this call
      // the FIB still carries the request. The code is captured by value because the loop variable
      // is gone when the wrapper runs.
      const int rc = model();
      answered[code] = korGetU32(fib.data, 8);
      return rc;
    });
  struct Case {
    const char* what;
    uint32_t code;
    std::function<void()> call;
    KOR_STATUS status;  // the library's mapping of 3
  };
  const Case cases[] = {
      {"destroy", 17, [&] { CT_DestroyContainer(ctx, 11, 0, 0); }, KOR_STS_CONTAINER_LOCKED},
      {"move", 21, [&] { CT_MoveContainer(ctx, 11, 20); }, KOR_STS_CONTAINER_LOCKED},
      {"zero", 59, [&] { CT_Zero(ctx, 11); }, static_cast<KOR_STATUS>(106)},  // the zeroing's one refusal
  };
  for (const Case& c : cases) {
    EXPECT_EQ(thrown(c.call), c.status) << c.what;
    // If a command never reached the controller, the map lookup yields 0, so the check fails
    // instead of passing unnoticed.
    EXPECT_EQ(answered[c.code], 3u) << c.what;
  }
  // The wrappers hold a reference to the local map, so they are taken off before the test body
  // ends.
  for (uint32_t code : {17u, 21u, 59u}) host.restore(sim::ctKey(code));
  // This has to come before the unconditional destroy, which would add a completed operation on
  // container 11 to the list.
  for (const auto& op : model().operations) {
    if (op.p1 == 11) {
      EXPECT_FALSE(op.done) << op.code;
    }
  }
  EXPECT_TRUE(ops->exists(11));
  EXPECT_EQ(ops->zeroed(11), 0u);
  // An unconditional destroy takes it.
  EXPECT_EQ(thrown([&] { CT_DestroyContainer(ctx, 11, 1, 0); }), KOR_STATUS_SUCCESS);
  EXPECT_FALSE(ops->exists(11));
}

TEST_F(FirmwareAnswerTest, EachCommandAnswersItsOwnNoSuchContainer) {
  struct Case {
    const char* what;
    std::function<void()> call;
    KOR_STATUS status;
  };
  // Container 40 does not exist; the fixture has 10, 11 and 12. Move and promote end in one
  // library status, the other four commands in another.
  const Case cases[] = {
      {"move (60)", [&] { CT_MoveContainer(ctx, 40, 41); }, KOR_STS_NO_SUCH_CONTAINER},
      {"promote (188)", [&] { CT_Promote(ctx, 40); }, KOR_STS_NO_SUCH_CONTAINER},
      {"mirror delay (1)", [&] { CT_SetMirrorDelay(ctx, 40, 5); }, KOR_STS_CONTAINER_OUT_OF_RANGE},
      {"scrub (168)", [&] { CT_ScrubContainer(ctx, 40); }, KOR_STS_CONTAINER_OUT_OF_RANGE},
      {"clear file system (154)", [&] { CT_ClearFileSystem(ctx, 40, 0); }, KOR_STS_CONTAINER_OUT_OF_RANGE},
      {"restart morph (256)", [&] { CT_RestartMorph(ctx, 40); }, KOR_STS_CONTAINER_OUT_OF_RANGE},
  };
  for (const Case& c : cases) EXPECT_EQ(thrown(c.call), c.status) << c.what;
  // One request for each case, so the refusals came from the controller and not from the library
  // ahead of it. A case added to the table changes this number.
  EXPECT_EQ(ops->actingRequests(), 6u);
  for (const auto& op : model().operations) EXPECT_FALSE(op.done) << op.code;
}

TEST_F(FirmwareAnswerTest, AMoveOntoATakenNumberAndABusyScrub) {
  // Both moves end in the same library status, so the status alone does not tell the taken number
  // 12 from the refused number 64.
  EXPECT_EQ(thrown([&] { CT_MoveContainer(ctx, 10, 12); }), KOR_STS_CONTAINER_OUT_OF_RANGE) << "61";
  EXPECT_EQ(thrown([&] { CT_MoveContainer(ctx, 10, 64); }), KOR_STS_CONTAINER_OUT_OF_RANGE) << "63";
  EXPECT_TRUE(ops->exists(10) && ops->exists(12));
  // A scrub of a container a job runs on is refused as busy.
  tasks.add(0, {7, 101, 11});
  EXPECT_EQ(thrown([&] { CT_ScrubContainer(ctx, 11); }), static_cast<KOR_STATUS>(96)) << "166: busy";
  tasks.setStatus(0, 7, 1);
  EXPECT_EQ(thrown([&] { CT_ScrubContainer(ctx, 11); }), KOR_STATUS_SUCCESS);
  // One and not two: the scrub refused as busy left no trace in the model.
  EXPECT_EQ(ops->scrubbed(11), 1u);
}

// ---- A paused controller -------------------------------------------------------------------

bool eventually(const std::function<bool()>& condition) {
  // The condition is tested before the deadline, so one that already holds returns at once.
  // Otherwise it is tried about every millisecond for up to 20 seconds of real time, which is
  // separate from the host clock that advance() moves.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class PausedControllerTest : public OpenedAdapterTest {
 protected:
  void SetUp() override {
    OpenedAdapterTest::SetUp();
    simOpen.addAdapter(0);
    host.adapter(0)->addDisks(1);
    raw.install(host);
    ASSERT_EQ(openAdapter(0, KOR_ACC_READ_WRITE, &handle), KOR_STATUS_SUCCESS);
    context = UtilGetContextFromHandle(handle);
    // Finding no event here also means that the first event a test polls is one it raised itself.
    ASSERT_EQ(poll(), KOR_STS_NO_EVENT);  // the poll's channel is open from here on
  }
  KOR_STATUS poll() {
    // Cleared on each poll, so an event value from the previous poll cannot satisfy a later check.
    std::memset(&polled, 0, sizeof polled);
    return KorPollForEvent(handle, sizeof polled, &polled);
  }
  // A standard INQUIRY of the disk through the driver's raw SCSI request.
  KOR_STATUS inquiry() {
    const KOR_STORAGE_DEVICE d = {0, 0, 0, 0, 0, 0};
    // Opcode 0x12 is INQUIRY, and byte 4 is the allocation length: 36, the size of the data buffer
    // below.
    uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
    uint8_t data[36], sense[32];
    unsigned transfer = 0, senseLength = 0, srbStatus = 0;
    return faos_SendScsiCommand(context, &d, sizeof cdb, cdb, &transfer, data, sizeof data, KOR_SCSI_DATA_IN, 1,
                                &senseLength, sense, sizeof sense, &srbStatus);
  }
  KOR_STATUS deviceQuery() {
    KOR_STORAGE_DEVICE_INFO info;
    const KOR_STORAGE_DEVICE d = {0, 0, 0, 0, 0, 0};
    return KorGetStorageDeviceInfo(handle, 0, &d, &info);
  }
  sim::SimRawScsi raw;
  KOR_HANDLE handle = 0;
  KORAPI_CONTEXT* context = nullptr;
  KOR_POLLED_EVENT polled;
};

TEST_F(PausedControllerTest, APauseRaisesKindNineAndThePausedControllerRefuses) {
  ASSERT_EQ(deviceQuery(), KOR_STATUS_SUCCESS);
  host.adapter(0)->pause();
  ASSERT_EQ(poll(), KOR_STATUS_SUCCESS);
  // The event value is a bit: 1 << (kind + 1) gives 0x400 for kind 9 and 0x800 for kind 10.
  EXPECT_EQ(polled.event, 0x400u) << "the paused notification (kind 9)";
  // The flag is set on another thread, so having polled the event does not mean it is set yet. The
  // refusals below are checked after this wait.
  ASSERT_TRUE(eventually([&] { return context->paused != 0; })) << "the event thread takes the adapter as paused";
  EXPECT_EQ(deviceQuery(), KOR_STS_ADAPTER_PAUSED);
  KOR_HANDLE second = 0;
  EXPECT_EQ(openAdapter(0, KOR_ACC_READ_ONLY, &second), 301) << "the paused query of a new open";
  EXPECT_EQ(second, 0u);
  EXPECT_EQ(inquiry(), KOR_STS_INVALID_PARAMETER) << "no pass-through while paused: the firmware status";
  host.adapter(0)->supplementWord(32, 2).supplementWord(36, 8);  // unless the controller says so
  EXPECT_EQ(inquiry(), KOR_STATUS_SUCCESS);
  // Withdrawn before the resume, so that the inquiry succeeding at the end is not owed to this
  // setting.
  host.adapter(0)->supplementWord(36, 0);

  host.adapter(0)->resume();
  ASSERT_EQ(poll(), KOR_STATUS_SUCCESS);
  EXPECT_EQ(polled.event, 0x800u) << "the resumed notification (kind 10)";
  ASSERT_TRUE(eventually([&] { return context->paused == 0; }));
  EXPECT_EQ(deviceQuery(), KOR_STATUS_SUCCESS);
  EXPECT_EQ(inquiry(), KOR_STATUS_SUCCESS);
}

TEST_F(PausedControllerTest, ATimedPauseEndsOnTheHostsClock) {
  host.adapter(0)->pause(30);
  ASSERT_EQ(poll(), KOR_STATUS_SUCCESS);
  EXPECT_EQ(polled.event, 0x400u);
  // The pause is given in seconds and the clock moves in milliseconds: 29000 leaves the adapter
  // paused, and 1000 more reaches exactly 30 s, which already ends it. No resume() is called, yet
  // the resumed event is raised.
  host.advance(29000);
  EXPECT_TRUE(host.adapter(0)->paused);
  host.advance(1000);
  EXPECT_FALSE(host.adapter(0)->paused) << "30 s on";
  ASSERT_EQ(poll(), KOR_STATUS_SUCCESS);
  EXPECT_EQ(polled.event, 0x800u);
}

}  // namespace
