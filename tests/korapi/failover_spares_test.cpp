/*
 * Exercises making disks spares for one container, for the whole adapter or as marked candidates,
 * and also the automatic failover switch and the failing of partitions, on simulated adapters. A
 * test plants roles, PPI entries or faults, makes the call, then reads the simulated disks and the
 * log of requests the controller received. The recurring rule is all or nothing: a device list is
 * checked before the first change, and a failure part way puts the earlier devices back. Later
 * fixtures add two volumes on one disk, or a pair of adapters sharing a channel.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "apps/korapi/fa_devices.h"
#include "apps/korapi/fa_failover.h"
#include "spare_host_fixture.h"

namespace {

using sim::SimSpare;

// Adapter 0 (serial 0xA0) with a RAID 5 (container 0) on the first three disks of channel 0 and
// three free disks after them, opened read-write.
class FailoverTest : public SpareHostTest {
 protected:
  // The RAID 5 takes the first three disks before the free ones are added, so the two lists do not
  // overlap. The adapter is opened once the disks and the container are in place, and the counts
  // are cleared last.
  void SetUp() override {
    SpareHostTest::SetUp();
    a = &addAdapter(0, kSerial);
    members = a->addDisks(3);
    host.addContainer(sim::kSimRaid5, members, 20000);
    free = a->addDisks(3);
    handle = open(0);
    // Requests to the controller name the container by this unique id, while the library call
    // takes the structure built from its number, id and adapter serial.
    uid = spares.uidOf(0, 0);
    container = {0, uid, kSerial};
    host.resetCounts();
  }

  KOR_STORAGE_DEVICE dev(const sim::SimDevice* d) const { return at(*d, *a); }
  std::vector<KOR_STORAGE_DEVICE> devs(const std::vector<sim::SimDevice*>& list) const {
    std::vector<KOR_STORAGE_DEVICE> out;
    for (const sim::SimDevice* d : list) out.push_back(dev(d));
    return out;
  }
  // Passes the whole list with its size as the count. The list is taken by value because the
  // library wants a pointer it may write through. A handle of 0 stands for the fixture's own.
  KOR_STATUS call(uint32_t op, std::vector<KOR_STORAGE_DEVICE> devices, bool withContainer = true,
                  KOR_HANDLE on = 0) {
    uint32_t count = static_cast<uint32_t>(devices.size());
    return KorFailoverSpace(on != 0 ? on : handle, withContainer ? &container : nullptr, op, &count, devices.data());
  }
  // A listing into room for 16.
  std::vector<KOR_STORAGE_DEVICE> list(uint32_t op, KOR_STATUS* status = nullptr) {
    std::vector<KOR_STORAGE_DEVICE> out(16);
    uint32_t count = 16;
    // The container goes along just for the dedicated list, so the global list is also shown to
    // work without one.
    const KOR_STATUS s =
        KorFailoverSpace(handle, op == KOR_FF_GETFAILOVER ? &container : nullptr, op, &count, out.data());
    if (status != nullptr) *status = s;
    EXPECT_EQ(s, KOR_STATUS_SUCCESS);
    // Cut down to the count the call stored; after a failure the list is empty, so no unset
    // entries reach a comparison.
    out.resize(s == KOR_STATUS_SUCCESS ? count : 0);
    return out;
  }
  // Writes each device as kind, bus, target and lun, so "1:1:9:0 " is bus 1, target 9, lun 0.
  // Comparing strings checks order and number together, and a mismatch is readable.
  static std::string addresses(const std::vector<KOR_STORAGE_DEVICE>& list) {
    std::string text;
    for (const KOR_STORAGE_DEVICE& d : list)
      text += std::to_string(d.kind) + ":" + std::to_string(d.bus) + ":" + std::to_string(d.target) + ":" +
              std::to_string(d.lun) + " ";
    return text;
  }
  std::string addressesOf(const std::vector<sim::SimDevice*>& list) const { return addresses(devs(list)); }

  // The candidate mark in a disk's software sector.
  static uint32_t mark(const sim::SimDevice* d) {
    // A disk without a stored sector takes its mark from the flag a test has set. Once a sector
    // exists the flag no longer counts, and the mark is the 32-bit word at byte 20.
    if (!d->slice.hasSector) return d->slice.candidateSpare ? 1 : 0;
    return korGetU32(d->slice.sector.data(), 20);
  }
  // Each free disk's spare role, containers served and candidate mark.
  std::string roles() const {
    // One string covers the three free disks, so a single comparison before and after a call shows
    // whether any of them changed.
    std::string text;
    for (const sim::SimDevice* d : free)
      text += std::to_string(static_cast<int>(d->spare)) + "/" + std::to_string(d->dedicatedTo.size()) + "/" +
              std::to_string(mark(d)) + " ";
    return text;
  }
  // Counts the requests that alter a role: 41 assigns, 42 clears, and 197 is the older clear of a
  // missing spare. Requests that merely read are left out.
  size_t roleChanges() const { return ctFibs(41) + ctFibs(42) + ctFibs(197); }

  static constexpr uint32_t kSerial = 0xA0;
  sim::SimAdapter* a = nullptr;
  std::vector<sim::SimDevice*> members, free;
  KOR_HANDLE handle = 0;
  uint32_t uid = 0;
  tag_KOR_CONTAINER container{};
};

// Takes one free disk through each kind of spare, checking the simulated disk, the request sent
// and the listing after an add, and that nothing is left after the remove.
TEST_F(FailoverTest, AddListAndRemoveEachKindOfSpare) {
  // Dedicated to the RAID 5.
  ASSERT_EQ(call(KOR_FF_ADDFAILOVER, {dev(free[0])}), KOR_STATUS_SUCCESS);
  EXPECT_EQ(free[0]->spare, SimSpare::Dedicated);
  ASSERT_EQ(free[0]->dedicatedTo, std::vector<uint32_t>{uid});
  // Copied rather than referenced, because later requests are added to the same log and may move
  // its storage.
  const sim::SimSpareAdapter::Request assigned = spares.adapter(0).requests.back();
  EXPECT_EQ(assigned.code, 41u);
  // An assign carries the container's unique id, then the slice of the disk.
  EXPECT_EQ(assigned.p1, uid);
  EXPECT_EQ(assigned.p2, static_cast<uint32_t>(a->sliceOf(*free[0])));
  EXPECT_EQ(assigned.p3, 2u);
  EXPECT_EQ(addresses(list(KOR_FF_GETFAILOVER)), addressesOf({free[0]}));
  // The disk's failover space shows in its device information.
  KOR_STORAGE_DEVICE_INFO info;
  std::memset(&info, 0, sizeof info);
  const KOR_STORAGE_DEVICE d0 = dev(free[0]);
  ASSERT_EQ(KorGetStorageDeviceInfo(handle, 0, &d0, &info), KOR_STATUS_SUCCESS);
  EXPECT_EQ(info.failoverSpaceUsage, 1u);
  ASSERT_EQ(call(KOR_FF_REMOVEFAILOVER, {dev(free[0])}), KOR_STATUS_SUCCESS);
  EXPECT_EQ(free[0]->spare, SimSpare::None);
  EXPECT_TRUE(list(KOR_FF_GETFAILOVER).empty());

  // Global.
  ASSERT_EQ(call(KOR_FF_ADD_GLOBAL_SPARE, {dev(free[1])}, false), KOR_STATUS_SUCCESS);
  EXPECT_EQ(free[1]->spare, SimSpare::Global);
  // For a global spare the same request carries the global list's constant where the container's
  // id would be.
  EXPECT_EQ(spares.adapter(0).requests.back().p1, kFailoverGlobalList);
  EXPECT_EQ(addresses(list(KOR_FF_GET_GLOBAL_SPARE)), addressesOf({free[1]}));
  ASSERT_EQ(call(KOR_FF_REMOVE_GLOBAL_SPARE, {dev(free[1])}, false), KOR_STATUS_SUCCESS);
  EXPECT_EQ(free[1]->spare, SimSpare::None);
  EXPECT_TRUE(list(KOR_FF_GET_GLOBAL_SPARE).empty());

  // Candidate: a mark in the disk's software sector, which the device information reads.
  const KOR_STORAGE_DEVICE d2 = dev(free[2]);
  ASSERT_EQ(call(KOR_FF_ADD_CANDIDATE_SPARE, {d2}, false), KOR_STATUS_SUCCESS);
  EXPECT_EQ(mark(free[2]), 1u);
  ASSERT_EQ(KorGetStorageDeviceInfo(handle, 0, &d2, &info), KOR_STATUS_SUCCESS);
  EXPECT_EQ(info.isCandidateSpare, 1u);
  ASSERT_EQ(call(KOR_FF_REMOVE_CANDIDATE_SPARE, {d2}, false), KOR_STATUS_SUCCESS);
  EXPECT_EQ(mark(free[2]), 0u);
  EXPECT_EQ(free[2]->spare, SimSpare::None);
}

TEST_F(FailoverTest, AddingASpareClearsItsCandidateMarkAndTheValidatedAddChecksItsSpace) {
  // The mark is planted directly on the simulated disk, so finding it at 0 afterwards shows that
  // the add wrote the sector.
  free[0]->slice.candidateSpare = true;
  ASSERT_EQ(call(KOR_FF_ADDFAILOVER_VALIDATE, {dev(free[0])}), KOR_STATUS_SUCCESS);
  EXPECT_EQ(free[0]->spare, SimSpare::Dedicated);
  EXPECT_EQ(mark(free[0]), 0u);
  // A disk smaller than the container's members is no spare for it, and nothing is sent to make it one.
  sim::SimDevice* small = a->addDisks(1, 10000)[0];
  // The add above has already sent an assign; without this reset the check for no role changes
  // would count it.
  host.resetCounts();
  EXPECT_EQ(call(KOR_FF_ADDFAILOVER_VALIDATE, {dev(small)}), KOR_STS_SPARE_TOO_SMALL);
  EXPECT_EQ(small->spare, SimSpare::None);
  EXPECT_EQ(roleChanges(), 0u);
  // Without the check it is made one: the firmware decides.
  EXPECT_EQ(call(KOR_FF_ADDFAILOVER, {dev(small)}), KOR_STATUS_SUCCESS);
  EXPECT_EQ(small->spare, SimSpare::Dedicated);
}

// A global spare that is no longer present is known just from the PPI table, so the listing joins
// the controller's list with the table. Three decoy entries each fail one condition and must not
// appear.
TEST_F(FailoverTest, GlobalSparesIncludeMissingOnesFromThePpiTable) {
  free[0]->spare = SimSpare::Global;
  const uint16_t gone = sim::simDeviceId(1, 9, 0);
  spares.missingSpare(0, gone, 0xC00C1E);
  ppi.adapter(0).addEntry(sim::simDeviceId(1, 10, 0), 0x80 | 3, 0, 0, 0x111);   // not in use
  ppi.adapter(0).addEntry(sim::simDeviceId(1, 11, 0), 0x80 | 1, 1, 0, 0x222);   // not a hot spare
  ppi.adapter(0).addEntry(0xFFFF, 0x80 | 3, 1, 0, 0x333);                      // no device

  // A null buffer with a count of 0 asks for the number alone and succeeds. The answer is 2: the
  // present spare and the missing one.
  uint32_t count = 0;
  ASSERT_EQ(KorFailoverSpace(handle, nullptr, KOR_FF_GET_GLOBAL_SPARE, &count, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_EQ(count, 2u);
  const std::vector<KOR_STORAGE_DEVICE> got = list(KOR_FF_GET_GLOBAL_SPARE);
  EXPECT_EQ(addresses(got), addressesOf({free[0]}) + "1:1:9:0 ");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].adapterId, kSerial);

  // Removing it clears its PPI entry by cookie; the present spare is cleared by its slice, first.
  KOR_STORAGE_DEVICE missing = {0, 1, 9, 0, 0, kSerial};
  ASSERT_EQ(call(KOR_FF_REMOVE_GLOBAL_SPARE, {missing, dev(free[0])}, false), KOR_STATUS_SUCCESS);
  const auto& requests = spares.adapter(0).requests;
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[requests.size() - 2].p1, kFailoverGlobalList);
  EXPECT_EQ(requests.back().p1, kFailoverMissingSpare);
  // A missing disk has no slice to name, so the cookie from its PPI entry stands in that place.
  EXPECT_EQ(requests.back().p2, 0xC00C1Eu);
  EXPECT_EQ(free[0]->spare, SimSpare::None);
  EXPECT_TRUE(list(KOR_FF_GET_GLOBAL_SPARE).empty());
}

// Here the clear goes out as 197 with the cookie in its first parameter, where the other form has
// it in the second.
TEST_F(FailoverTest, OlderFirmwareClearsAMissingSpareByItsOwnCommand) {
  spares.adapter(0).legacyClear = true;
  spares.missingSpare(0, sim::simDeviceId(1, 9, 0), 0xC00C1E);
  KOR_STORAGE_DEVICE missing = {0, 1, 9, 0, 0, kSerial};
  ASSERT_EQ(call(KOR_FF_REMOVE_GLOBAL_SPARE, {missing}, false), KOR_STATUS_SUCCESS);
  ASSERT_FALSE(spares.adapter(0).requests.empty());
  EXPECT_EQ(spares.adapter(0).requests.back().code, 197u);
  EXPECT_EQ(spares.adapter(0).requests.back().p1, 0xC00C1Eu);
  // With its entry gone the disk is unknown everywhere, which is why the same removal fails when
  // repeated below.
  EXPECT_TRUE(ppi.adapter(0).entries.empty());
  // A device that is neither on the adapter nor a missing spare is no spare to remove.
  EXPECT_EQ(call(KOR_FF_REMOVE_GLOBAL_SPARE, {missing}, false), KOR_STS_NO_SUCH_DEVICE);
}

TEST_F(FailoverTest, ListsThatDoNotFitAnswerFiveAndCopyNothing) {
  for (sim::SimDevice* d : free) d->spare = SimSpare::Global;
  std::vector<KOR_STORAGE_DEVICE> room(3);
  // A known pattern fills the buffer, so any byte written by a refused listing shows. The array
  // has one element more than the stated count of 2, so a copy running past the room would show
  // too.
  std::memset(room.data(), 0x5A, room.size() * sizeof room[0]);
  const std::vector<KOR_STORAGE_DEVICE> before = room;
  uint32_t count = 2;
  EXPECT_EQ(KorFailoverSpace(handle, nullptr, KOR_FF_GET_GLOBAL_SPARE, &count, room.data()), KOR_STS_BUFFER_TOO_SMALL);
  // The refusal still stores the number needed, 3, so a caller can make room and ask again.
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(std::memcmp(room.data(), before.data(), room.size() * sizeof room[0]), 0);
  // Room for none is room for none (not for one).
  count = 0;
  // The buffer is not null here, which makes a count of 0 a size that is too small rather than a
  // question about the number.
  EXPECT_EQ(KorFailoverSpace(handle, nullptr, KOR_FF_GET_GLOBAL_SPARE, &count, room.data()), KOR_STS_BUFFER_TOO_SMALL);
  EXPECT_EQ(std::memcmp(room.data(), before.data(), room.size() * sizeof room[0]), 0);
  // A count above 64 is room for 64: the controller's list holds no more.
  std::vector<KOR_STORAGE_DEVICE> big(100);
  count = 100;
  ASSERT_EQ(KorFailoverSpace(handle, nullptr, KOR_FF_GET_GLOBAL_SPARE, &count, big.data()), KOR_STATUS_SUCCESS);
  EXPECT_EQ(count, 3u);
  big.resize(3);
  EXPECT_EQ(addresses(big), addressesOf(free));
}

TEST_F(FailoverTest, ControllerListsAreReadAsTheFirmwareSendsThem) {
  spares.dedicate(*free[1], 0, 0);
  free[2]->spare = SimSpare::Global;
  spares.adapter(0).negativeEntries = 2;  // entries that are no device
  spares.adapter(0).flaggedGlobal = true;  // global entries with the top bit
  EXPECT_EQ(addresses(list(KOR_FF_GETFAILOVER)), addressesOf({free[1]}));
  EXPECT_EQ(addresses(list(KOR_FF_GET_GLOBAL_SPARE)), addressesOf({free[2]}));
  // More entries than the record holds: no list.
  spares.adapter(0).announcedCount = 65;
  for (uint32_t op : {KOR_FF_GETFAILOVER, KOR_FF_GET_GLOBAL_SPARE}) {
    std::vector<KOR_STORAGE_DEVICE> out(64);
    uint32_t count = 64;
    EXPECT_EQ(KorFailoverSpace(handle, &container, op, &count, out.data()), KOR_STS_FAILOVER_DATA) << op;
  }
  // A container the controller does not know has no list.
  spares.adapter(0).announcedCount = -1;
  uint32_t count = 16;
  std::vector<KOR_STORAGE_DEVICE> out(16);
  EXPECT_EQ(KorFailoverSpaceByUniqueCtrID(handle, 0x1234, KOR_FF_GETFAILOVER, &count, out.data()), KOR_STS_FAILOVER_DATA);
}

// Each refusal changes nothing and sends nothing that could.
TEST_F(FailoverTest, RefusalsChangeNothing) {
  sim::SimDevice* noSlice = &a->addDevice(0, 9, 0, false);
  sim::SimDevice* small = a->addDisks(1, 10000)[0];
  // Gives the removal case one true spare to name ahead of a disk that is none, so a check made
  // disk by disk would already have cleared the first.
  spares.dedicate(*free[1], 0, 0);
  const std::string before = roles();
  struct Case {
    const char* what;
    std::function<void()> setup;
    std::function<KOR_STATUS()> run;
    KOR_STATUS expected;
  };
  KORAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  const KOR_STORAGE_DEVICE target16 = {0, 0, 16, 0, 0, kSerial};
  const KOR_STORAGE_DEVICE bus3 = {0, 3, 0, 0, 0, kSerial};
  // Several cases name good disks before the bad one. If the library assigned as it went, the good
  // ones would already be spares when the bad one was met, and the comparison of roles or of
  // requests would fail.
  const Case cases[] = {
      {"an operation that is not one", [] {}, [&] { return call(9, {dev(free[0])}); }, KOR_STS_FAILOVER_BAD_OPTION},
      {"no count", [] {},
       [&] { return KorFailoverSpace(handle, &container, KOR_FF_ADDFAILOVER, nullptr, nullptr); },
       KOR_STS_MISSING_ARGUMENT},
      {"devices missing", [] {},
       [&] {
         uint32_t n = 1;
         return KorFailoverSpace(handle, &container, KOR_FF_ADDFAILOVER, &n, nullptr);
       },
       KOR_STS_MISSING_ARGUMENT},
      {"a dedicated spare without a container", [] {}, [&] { return call(KOR_FF_ADDFAILOVER, {dev(free[0])}, false); },
       KOR_STS_MISSING_ARGUMENT},
      {"removing a disk that is not the container's spare", [] {},
       [&] { return call(KOR_FF_REMOVEFAILOVER, {dev(free[1]), dev(free[0])}); }, KOR_STS_NOT_A_FAILOVER_DISK},
      {"a disk without a slice, after good ones", [] {},
       [&] { return call(KOR_FF_ADD_GLOBAL_SPARE, {dev(free[0]), dev(free[2]), dev(noSlice)}, false); },
       KOR_STS_NO_SUCH_DEVICE},
      {"a target above 15", [] {}, [&] { return call(KOR_FF_ADD_GLOBAL_SPARE, {dev(free[0]), target16}, false); },
       KOR_STS_NO_SUCH_DEVICE},
      {"a disk of a disk set on shared and other channels",
       [&] { host.addDiskSet("Mixed", {free[2]}).flags = 0; },
       [&] { return call(KOR_FF_ADD_GLOBAL_SPARE, {dev(free[0]), dev(free[2])}, false); }, KOR_STS_DISKS_MIXED_CHANNELS},
      {"a disk another node owns",
       [&] { host.addDiskSet("Theirs", {free[2]}).owner = 0xBEEF; },
       [&] { return call(KOR_FF_ADD_GLOBAL_SPARE, {dev(free[0]), dev(free[2])}, false); }, KOR_STS_DISK_NOT_OWNED},
      {"a validated add with a disk too small", [] {},
       [&] { return call(KOR_FF_ADDFAILOVER_VALIDATE, {dev(free[0]), dev(small)}); }, KOR_STS_SPARE_TOO_SMALL},
      {"candidates without software sectors",
       [&] { korPutU32(ctx->generalInfo.bytes, kGeneralInfoFeatureBits, 0); },
       [&] { return call(KOR_FF_ADD_CANDIDATE_SPARE, {dev(free[0])}, false); }, KOR_STS_NOT_SUPPORTED_BY_ADAPTER},
      {"a paused adapter", [&] { ctx->paused.store(1); },
       [&] { return call(KOR_FF_ADD_GLOBAL_SPARE, {dev(free[0])}, false); }, KOR_STS_ADAPTER_PAUSED},
      {"by unique id: a bus the adapter does not have", [] {},
       [&] {
         uint32_t n = 1;
         KOR_STORAGE_DEVICE d = bus3;
         return KorFailoverSpaceByUniqueCtrID(handle, kFailoverGlobalList, KOR_FF_ADD_GLOBAL_SPARE, &n, &d);
       },
       KOR_STS_BUS_OUT_OF_RANGE},
      {"by unique id: an operation only the container form knows", [] {},
       [&] {
         uint32_t n = 1;
         KOR_STORAGE_DEVICE d = dev(free[0]);
         return KorFailoverSpaceByUniqueCtrID(handle, uid, KOR_FF_ADD_CANDIDATE_SPARE, &n, &d);
       },
       KOR_STS_FAILOVER_BAD_OPTION},
  };
  // The setup runs before the counts are cleared, so the checks see just what the refused call
  // itself did.
  for (const Case& c : cases) {
    c.setup();
    host.resetCounts();
    // Role requests do not cover candidate marks, so requests of code 209 are compared separately
    // with their number before the call.
    const size_t writes = ctFibs(209);
    EXPECT_EQ(c.run(), c.expected) << c.what;
    EXPECT_EQ(roles(), before) << c.what;
    EXPECT_EQ(roleChanges(), 0u) << c.what;
    EXPECT_EQ(ctFibs(209), writes) << c.what;
    // What a case set up goes again.
    host.removeDiskSets();
    // Each drive holds its own pointer to a disk set, which must not outlive the sets removed just
    // above.
    for (sim::SimDevice* d : free) d->drive.set = nullptr;
    ctx->paused.store(0);
    // The candidate case took this feature away; without it a later candidate operation would stop
    // at the missing feature instead of its own check.
    korPutU32(ctx->generalInfo.bytes, kGeneralInfoFeatureBits, kFeatureSwSector);
  }
  // The small disk is not among the free ones that the role string covers, so it is checked by
  // itself.
  EXPECT_EQ(small->spare, SimSpare::None);
}

TEST_F(FailoverTest, ReadOnlyHandlesListButChangeNothing) {
  ASSERT_EQ(closeAdapter(handle), KOR_STATUS_SUCCESS);
  handle = open(0, KOR_ACC_READ_ONLY);
  // The role is set on the simulated disk directly, since a read-only handle cannot give it.
  free[0]->spare = SimSpare::Global;
  EXPECT_EQ(addresses(list(KOR_FF_GET_GLOBAL_SPARE)), addressesOf({free[0]}));
  host.resetCounts();
  // Takes one operation from each family, dedicated, global and candidate, because all of them
  // need write access.
  for (uint32_t op : {KOR_FF_ADDFAILOVER, KOR_FF_REMOVE_GLOBAL_SPARE, KOR_FF_ADD_CANDIDATE_SPARE})
    EXPECT_EQ(call(op, {dev(free[0])}, op == KOR_FF_ADDFAILOVER), KOR_STS_NOT_OPENED_READ_WRITE) << op;
  EXPECT_EQ(roleChanges(), 0u);
  EXPECT_EQ(free[0]->spare, SimSpare::Global);
}

TEST_F(FailoverTest, CountZeroSendsNothingAndSeventyIsSixtyFour) {
  // A count of 0 is a success and not a missing argument, and the device that is there anyway is
  // not looked at.
  for (uint32_t op : {0u, 1u, 3u, 4u, 6u, 7u, 8u}) {
    uint32_t count = 0;
    KOR_STORAGE_DEVICE d = dev(free[0]);
    EXPECT_EQ(KorFailoverSpace(handle, &container, op, &count, &d), KOR_STATUS_SUCCESS) << op;
  }
  EXPECT_EQ(host.count(sim::SimRequest::SendFib), 0u);

  // 64 disks, then six that are no devices at all: only the first 64 are read.
  std::vector<sim::SimDevice*> many;
  // 16 targets of 4 luns each make exactly 64 disks.
  for (uint32_t target = 0; target < 16; ++target)
    for (uint32_t lun = 0; lun < 4; ++lun) many.push_back(&a->addDevice(1, target, lun, true));
  std::vector<KOR_STORAGE_DEVICE> devices = devs(many);
  // Target 16 is out of range and would be refused if read, so success proves that the list was
  // cut at 64.
  for (int k = 0; k < 6; ++k) devices.push_back({0, 1, 16, 0, 0, kSerial});
  ASSERT_EQ(call(KOR_FF_ADD_GLOBAL_SPARE, devices, false), KOR_STATUS_SUCCESS);
  for (const sim::SimDevice* d : many) EXPECT_EQ(d->spare, SimSpare::Global);
}

// When the third device's assign (or clear) fails, the first two are put back, in order.
TEST_F(FailoverTest, TheThirdFailingPutsTheFirstTwoBack) {
  struct Case {
    uint32_t op;
    SimSpare before;
    std::vector<uint32_t> codes;  // the role requests, in order
  };
  // The first three role requests are the attempt, the third being refused; the last two reverse
  // the first two. An add is undone by clears (42) and a remove by assigns (41). The dedicated
  // remove sends one 43 ahead of its clears.
  const Case cases[] = {
      {KOR_FF_ADDFAILOVER, SimSpare::None, {41, 41, 41, 42, 42}},
      {KOR_FF_ADD_GLOBAL_SPARE, SimSpare::None, {41, 41, 41, 42, 42}},
      {KOR_FF_REMOVEFAILOVER, SimSpare::Dedicated, {43, 42, 42, 42, 41, 41}},
      {KOR_FF_REMOVE_GLOBAL_SPARE, SimSpare::Global, {42, 42, 42, 41, 41}},
  };
  for (const Case& c : cases) {
    for (sim::SimDevice* d : free) {
      d->dedicatedTo.clear();
      d->spare = c.before;
      if (c.before == SimSpare::Dedicated) spares.dedicate(*d, 0, 0);
      // Without a stored sector the mark follows the flag again, so a sector written in an earlier
      // case cannot decide this one.
      d->slice.hasSector = false;
      d->slice.candidateSpare = false;
    }
    free[1]->slice.candidateSpare = true;  // its mark comes back with it
    const std::string before = roles();
    auto& s = spares.adapter(0);
    s.requests.clear();
    // The third disk in the list is the one refused, which leaves two finished changes to take
    // back.
    s.refusing = {free[2]};
    const bool dedicated = c.op == KOR_FF_ADDFAILOVER || c.op == KOR_FF_REMOVEFAILOVER;
    EXPECT_EQ(call(c.op, devs(free), dedicated), KOR_STS_FAILOVER_ASSIGN) << c.op;
    EXPECT_EQ(roles(), before) << c.op;
    std::vector<uint32_t> codes;
    for (const auto& r : s.requests) codes.push_back(r.code);
    EXPECT_EQ(codes, c.codes) << c.op;
    // The undoing names the devices in the order they were changed.
    std::vector<uint32_t> undone;
    // The last two requests are the undoing: with 5 codes it starts at index 3, with 6 at index 4.
    for (size_t k = c.codes.size() - 2; k < s.requests.size(); ++k) undone.push_back(s.requests[k].p2);
    EXPECT_EQ(undone, (std::vector<uint32_t>{static_cast<uint32_t>(a->sliceOf(*free[0])),
                                             static_cast<uint32_t>(a->sliceOf(*free[1]))}))
        << c.op;
    s.refusing.clear();
  }
}

// A transport failure at any request of a three-device add or remove answers that failure, and
// the devices are as they were.
TEST_F(FailoverTest, FaultAtEveryRequestLeavesTheDevicesAsTheyWere) {
  struct Case {
    uint32_t op;
    SimSpare before;
    bool candidate;
  };
  // The first add starts with candidate marks, so the requests that clear and restore marks are
  // among those made to fail.
  const Case cases[] = {
      {KOR_FF_ADDFAILOVER, SimSpare::None, true},         {KOR_FF_ADD_GLOBAL_SPARE, SimSpare::None, false},
      {KOR_FF_REMOVEFAILOVER, SimSpare::Dedicated, false}, {KOR_FF_REMOVE_GLOBAL_SPARE, SimSpare::Global, false},
      {KOR_FF_ADD_CANDIDATE_SPARE, SimSpare::None, false}, {KOR_FF_REMOVE_CANDIDATE_SPARE, SimSpare::None, true},
  };
  for (const Case& c : cases) {
    // Old faults go before the disks are rebuilt and the counts are cleared last, so each run
    // starts from the same state with request 0 next.
    auto prepare = [&] {
      host.clearFaults();
      for (sim::SimDevice* d : free) {
        d->dedicatedTo.clear();
        d->spare = c.before;
        if (c.before == SimSpare::Dedicated) spares.dedicate(*d, 0, 0);
        d->slice.hasSector = false;
        d->slice.candidateSpare = c.candidate;
      }
      host.resetCounts();
    };
    const bool dedicated = c.op == KOR_FF_ADDFAILOVER || c.op == KOR_FF_REMOVEFAILOVER;
    prepare();
    const std::string before = roles();
    ASSERT_EQ(call(c.op, devs(free), dedicated), KOR_STATUS_SUCCESS) << c.op;
    const std::string after = roles();
    // If the clean run changed nothing, the comparisons below would hold whatever the library did.
    ASSERT_NE(after, before) << c.op;
    // The clean run tells how many requests there are, so the loop fails each of them once.
    const uint64_t requests = host.count(sim::SimRequest::SendFib);
    for (uint64_t k = 0; k < requests; ++k) {
      prepare();
      // Lets k requests through and fails just the next one. For k = 2, requests 0 and 1 succeed,
      // the third fails, and the requests that undo the work are served again.
      host.failRequest(sim::SimRequest::SendFib, EIO, static_cast<uint32_t>(k), 1);
      EXPECT_EQ(call(c.op, devs(free), dedicated), KOR_STS_UX_IOCTL_FAILED) << c.op << " request " << k;
      EXPECT_EQ(roles(), before) << c.op << " request " << k;
    }
  }
  host.clearFaults();
}

// Covers reading and setting the switch, the forms that pick an adapter by number, and the
// refusals.
TEST_F(FailoverTest, AutomaticFailoverIsTheControllersSwitch) {
  uint32_t on = 7;
  ASSERT_EQ(KorGetAutomaticFailover(handle, &on), KOR_STATUS_SUCCESS);
  EXPECT_EQ(on, 0u);
  // Any value but 0 means on: 5 is given, and the request carries 1.
  ASSERT_EQ(KorSetAutomaticFailover(handle, 5), KOR_STATUS_SUCCESS);
  EXPECT_TRUE(spares.adapter(0).automatic);
  EXPECT_EQ(host.receivedFibs().back().data[8], 1) << "the switch goes as 1";
  ASSERT_EQ(KorGetAutomaticFailoverEx(handle, 0, &on), KOR_STATUS_SUCCESS);
  EXPECT_EQ(on, 1u);
  ASSERT_EQ(KorSetAutomaticFailoverEx(handle, 0, 0), KOR_STATUS_SUCCESS);
  EXPECT_FALSE(spares.adapter(0).automatic);
  // In the Ex forms 0 is the opened adapter itself and 1 its partner; this adapter has none.
  EXPECT_EQ(KorGetAutomaticFailoverEx(handle, 1, &on), KOR_STS_NOT_FOUND);
  EXPECT_EQ(KorSetAutomaticFailoverEx(handle, 1, 1), KOR_STS_NOT_FOUND);
  EXPECT_EQ(KorGetAutomaticFailover(handle, nullptr), KOR_STS_MISSING_ARGUMENT);

  // With 219 in the controller's answer in place of 218 both calls fail, and setting and getting
  // report different statuses.
  spares.adapter(0).optionAnswer = 219;
  EXPECT_EQ(KorSetAutomaticFailover(handle, 1), static_cast<KOR_STATUS>(469));
  EXPECT_EQ(KorGetAutomaticFailover(handle, &on), static_cast<KOR_STATUS>(470));
  spares.adapter(0).optionAnswer = 218;

  KORAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  ctx->paused.store(1);
  EXPECT_EQ(KorSetAutomaticFailover(handle, 1), KOR_STS_ADAPTER_PAUSED);
  EXPECT_EQ(KorSetAutomaticFailoverEx(handle, 0, 1), KOR_STS_ADAPTER_PAUSED);
  EXPECT_EQ(KorGetAutomaticFailover(handle, &on), KOR_STS_ADAPTER_PAUSED);
  ctx->paused.store(0);
  // The switch was last turned off, so finding it off shows that none of the refused sets reached
  // the controller.
  EXPECT_FALSE(spares.adapter(0).automatic);

  ASSERT_EQ(closeAdapter(handle), KOR_STATUS_SUCCESS);
  handle = open(0, KOR_ACC_READ_ONLY);
  EXPECT_EQ(KorSetAutomaticFailover(handle, 1), KOR_STS_NOT_OPENED_READ_WRITE);
  // Reading the switch needs no write access, so the same read-only handle that could not set it
  // can still get it.
  EXPECT_EQ(KorGetAutomaticFailover(handle, &on), KOR_STATUS_SUCCESS);
}

// The disk free[0] holds two volumes: blocks 128 to 2048 and 2048 to 6144.
class FailPartitionTest : public FailoverTest {
 protected:
  void SetUp() override {
    FailoverTest::SetUp();
    // The volumes lie one after the other: 128 and 1920 blocks end at 2048, and 4096 more end at
    // 6144.
    firstVolume = host.addContainer(sim::kSimVolume, {free[0]}, 1920);
    secondVolume = host.addContainer(sim::kSimVolume, {free[0]}, 4096);
    host.resetCounts();
  }
  // Start and length are in bytes, while the volumes above are laid out in blocks of 512.
  KOR_STATUS fail(unsigned long long start, unsigned long long length, KOR_HANDLE on = 0) {
    KOR_STORAGE_DEVICE_SPACE space;
    std::memset(&space, 0, sizeof space);
    space.device = dev(free[0]);
    space.start = start;
    space.length = length;
    return KorFailPartition(on != 0 ? on : handle, 1, &space);
  }
  // Gives the containers whose partitions the controller was told to fail, in the order the
  // requests came.
  std::vector<uint32_t> failed() {
    std::vector<uint32_t> containers;
    for (const auto& entry : ppi.adapter(0).setDead) containers.push_back(entry.first);
    return containers;
  }
  uint32_t firstVolume = 0, secondVolume = 0;
};

TEST_F(FailPartitionTest, FailsOnePartitionOrEveryOneOfTheDisk) {
  const uint64_t slept = host.sleptMs();
  // 1 MiB is block 2048 and 2 MiB is 4096 blocks, which is exactly the second volume.
  ASSERT_EQ(fail(1ull << 20, 2ull << 20), KOR_STATUS_SUCCESS);
  EXPECT_EQ(failed(), std::vector<uint32_t>{secondVolume});
  EXPECT_GE(host.sleptMs() - slept, 5000u) << "the controller is given time to act";
  ppi.adapter(0).setDead.clear();
  // Start and length both 0 stand for the whole disk, so both volumes are failed.
  ASSERT_EQ(fail(0, 0), KOR_STATUS_SUCCESS);
  EXPECT_EQ(failed(), (std::vector<uint32_t>{firstVolume, secondVolume}));
}

TEST_F(FailPartitionTest, RefusalsFailNothing) {
  KORAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  struct Case {
    const char* what;
    unsigned long long start, length;
    KOR_STATUS expected;
  };
  // Bytes must divide by 512 and the block numbers must fit 32 bits: 1000 fails the first rule,
  // and 512 shifted by 32 is 2^32 blocks. Then a partition must match in start and length: 4 MiB
  // is block 8192, past the last volume, and 1 MiB of length is 2048 blocks where the second
  // volume has 4096.
  const Case cases[] = {
      {"a start within a block", 1000, 2ull << 20, KOR_STS_MISSING_ARGUMENT},
      {"a length within a block", 1ull << 20, (2ull << 20) + 1, KOR_STS_MISSING_ARGUMENT},
      {"a length of 2^32 blocks", 1ull << 20, 512ull << 32, KOR_STS_INVALID_PARAMETER},
      {"a start of 2^32 blocks", 512ull << 32, 2ull << 20, KOR_STS_INVALID_PARAMETER},
      {"no partition there", 4ull << 20, 1ull << 20, KOR_STS_PARTITION_NOT_FOUND},
      {"not the partition's length", 1ull << 20, 1ull << 20, KOR_STS_PARTITION_NOT_FOUND},
  };
  for (const Case& c : cases) EXPECT_EQ(fail(c.start, c.length), c.expected) << c.what;
  EXPECT_EQ(KorFailPartition(handle, 1, nullptr), KOR_STS_MISSING_ARGUMENT);
  ctx->paused.store(1);
  EXPECT_EQ(fail(0, 0), KOR_STS_ADAPTER_PAUSED);
  ctx->paused.store(0);
  // Looked at before the adapter is closed and opened again, so it covers all the refusals above.
  EXPECT_TRUE(failed().empty());
  ASSERT_EQ(closeAdapter(handle), KOR_STATUS_SUCCESS);
  handle = open(0, KOR_ACC_READ_ONLY);
  EXPECT_EQ(fail(0, 0), KOR_STS_NOT_OPENED_READ_WRITE);
  EXPECT_TRUE(failed().empty());
}

// Adapters 0 (0xA0) and 1 (0xA1) share channel 1, each under bus 1; two disks on it, the first
// in a disk set adapter 1 owns, and a disk of adapter 0's own channel 0.
class PairSpareTest : public SpareHostTest {
 protected:
  void SetUp() override {
    SpareHostTest::SetUp();
    sim::SimPair pair = makePair({{1, 1}});
    shared = pair.shared.addDisks(2);
    own = first->addDisks(1)[0];
    // The last argument makes adapter 1 the owner, so adapter 0 can see the disk but may not
    // change it.
    host.addDiskSet("Theirs", {shared[0]}, 1);
    openPair();
  }
  KOR_STATUS add(std::vector<KOR_STORAGE_DEVICE> devices) {
    uint32_t count = static_cast<uint32_t>(devices.size());
    return KorFailoverSpace(h0, nullptr, KOR_FF_ADD_GLOBAL_SPARE, &count, devices.data());
  }

  std::vector<sim::SimDevice*> shared;
  sim::SimDevice* own = nullptr;
};

TEST_F(PairSpareTest, ThePartnersDisksAreRefusedBeforeAnyOfOursIsTouched) {
  // Our own disk comes first in the list, so it would already be a spare if ownership were checked
  // one disk at a time.
  EXPECT_EQ(add({at(*own, *first), at(*shared[0], *first)}), KOR_STS_NOT_IMPLEMENTED);
  EXPECT_EQ(own->spare, SimSpare::None);
  EXPECT_EQ(shared[0]->spare, SimSpare::None);
  EXPECT_EQ(ctFibs(41), 0u);
  // The partner makes its disk a spare; this adapter's query of the disk shows the role.
  uint32_t count = 1;
  // The same disk is addressed from the second adapter here, because the call goes through that
  // adapter's handle.
  KOR_STORAGE_DEVICE theirs = at(*shared[0], *second);
  ASSERT_EQ(KorFailoverSpace(h1, nullptr, KOR_FF_ADD_GLOBAL_SPARE, &count, &theirs), KOR_STATUS_SUCCESS);
  EXPECT_EQ(shared[0]->spare, SimSpare::Global);
  KOR_STORAGE_DEVICE_INFO info;
  std::memset(&info, 0, sizeof info);
  const KOR_STORAGE_DEVICE here = at(*shared[0], *first);
  ASSERT_EQ(KorGetStorageDeviceInfo(h0, 0, &here, &info), KOR_STATUS_SUCCESS);
  EXPECT_EQ(info.failoverSpaceUsage, 1u);
  // A shared disk in no disk set is this adapter's to use.
  ASSERT_EQ(add({at(*shared[1], *first)}), KOR_STATUS_SUCCESS);
  EXPECT_EQ(shared[1]->spare, SimSpare::Global);
  // A disk set neither adapter owns.
  host.addDiskSet("Nobody's", {shared[1]}).owner = 0xBEEF;
  EXPECT_EQ(add({at(*shared[1], *first)}), KOR_STS_DISK_NOT_OWNED);
}

TEST_F(PairSpareTest, ListingsOfAClusteredAdapterAskThePartnerToo) {
  // Adapter 0 has a spare to report, yet the listing fails as a whole instead of answering with
  // half of the pair's spares.
  own->spare = SimSpare::Global;
  std::vector<KOR_STORAGE_DEVICE> out(16);
  uint32_t count = 16;
  EXPECT_EQ(KorFailoverSpace(h0, nullptr, KOR_FF_GET_GLOBAL_SPARE, &count, out.data()), KOR_STS_NOT_IMPLEMENTED);
}

TEST_F(PairSpareTest, ThePartnersSwitchIsSetWithOurMutexLetGo) {
  KORAPI_CONTEXT* c0 = UtilGetContextFromHandle(h0);
  // Starts as true, so the test also fails if the observer never sees a request to the partner.
  bool ourMutexHeld = true;
  // Looks at the mutex at the moment the switch request reaches adapter 1; after the call has
  // returned it would be too late to tell. Requests to adapter 0 are passed over.
  host.observe(sim::ctKey(168), [&](sim::SimRequestContext& r, const _FIB&) {
    if (r.adapter.number == 1) ourMutexHeld = faos_IsMutexOwner(c0->apiMutex);
  });
  ASSERT_EQ(KorSetAutomaticFailoverEx(h0, 1, 1), KOR_STATUS_SUCCESS);
  EXPECT_TRUE(spares.adapter(1).automatic);
  // Number 1 means the partner alone: the switch of the adapter whose handle was used stays off.
  EXPECT_FALSE(spares.adapter(0).automatic);
  EXPECT_FALSE(ourMutexHeld);
  uint32_t on = 0;
  ASSERT_EQ(KorGetAutomaticFailoverEx(h0, 1, &on), KOR_STATUS_SUCCESS);
  EXPECT_EQ(on, 1u);
}

}  // namespace
