/*
 * Runs ownership, attribute, attach, online/offline, rescan and event calls for a disk set shared
 * by two simulated cluster partners, and checks them from three sides: the returned status, the
 * set's simulated record, and the log of cluster requests per adapter. Handle a belongs to adapter
 * 0 and b to adapter 1, so the adapter number in the log tells whether a call was carried out
 * locally or forwarded to the partner. Tests write the owner, flags and attributes straight into
 * the record, clear the log, make the call and then read both back. The log must be cleared
 * between steps, because the helpers count whatever was recorded since the last reset.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "apps/korapi/fa_pck.h"
#include "apps/korapi/faos_disks.h"
#include "diskset_fixture.h"
#include "sim/SimContainers.h"

namespace {

// An owner id that belongs to neither partner, so a set carrying it can be neither ours nor
// reached by forwarding.
constexpr uint64_t kStranger = 0x0000000900000009ull;

// A cluster pair and a set of three shared drives; the owner, flags and attributes per test.
class DiskSetOwnerTest : public DiskSetTest {
 protected:
  void SetUp() override {
    DiskSetTest::SetUp();
    openPair();
    // Three of the four drives go into the set; disks[3] stays free for the tests that need a
    // second set.
    disks = sharedDisks(4);
    // The set starts out owned by adapter 0: AttachAndDetach, SetParameters and others use it as
    // ours without writing an owner.
    sim::SimDiskSet& set = host.addDiskSet("Shelf", {disks[0], disks[1], disks[2]}, 0);
    // A known starting sequence makes the expected numbers exact: the first accepted change
    // carries 11.
    set.sequence = 10;
    id = idOf(set);
    // Drops the requests made while opening and setting up, which would otherwise count in the
    // tests that expect an exact number.
    sets.resetLog();
  }
  // Looks the set up on every call, so no reference from SetUp has to stay valid when a test adds
  // further sets. The id must name a set the host has, as the result is dereferenced at once.
  sim::SimDiskSet& record() { return *host.findDiskSet(&id); }
  // The args pointer is untyped, so the caller must pass the record that belongs to the operation;
  // attach and detach are called with null.
  KOR_STATUS run(KOR_HANDLE handle, uint32_t operation, void* args) { return KorDiskSet(handle, &id, operation, args); }
  // The change requests any adapter received (ownership, attributes, attach and detach).
  uint64_t changes() {
    uint64_t n = 0;
    for (int adapter : {0, 1})
      for (uint32_t sub : {CL_TAKE_OWNERSHIP, CL_RELEASE_OWNERSHIP, CL_FORCE_OWNERSHIP, CL_UPDATE_DISK_SET, CL_ATTACH,
                           CL_DETACH})
        n += sets.count(adapter, sub);
    // Queries, rescans and the containers-online request are outside this sum. Zero therefore
    // means that no adapter was asked to change a set, not that there was no traffic.
    return n;
  }
  // The one request of `subCommand` sent to the adapter: the sequence it carried and the owner.
  std::pair<uint32_t, uint64_t> sent(int adapter, uint32_t subCommand) {
    const std::vector<sim::SimClusterRequest> requests = sets.requests(adapter, subCommand);
    // A wrong count is recorded without stopping, since gtest's fatal assertions cannot be used in
    // a function that returns a value. That is why the empty case returns by itself before
    // requests[0] is read.
    EXPECT_EQ(requests.size(), 1u) << "sub-command " << subCommand << " on adapter " << adapter;
    if (requests.empty()) return {0, 0};
    // The request starts with the 16-byte set id, so a request for some other set fails here.
    EXPECT_EQ(std::memcmp(requests[0].data.data(), &id, 16), 0);
    return {korGetU32(requests[0].data.data(), kDsRecSequence), korGetU64(requests[0].data.data(), kDsRecOwner)};
  }
  std::vector<sim::SimDevice*> disks;
  KOR_DISK_SET id = {};
};

// ---- Ownership --------------------------------------------------------------------------------

TEST_F(DiskSetOwnerTest, TakeOwnership) {
  // The case names give the bits their meaning: in flags 0x04 is present, 0x08 not present, 0x10
  // locked and 0x20 attached; in attributes 1 is the spare pool and 2 host management.
  struct Case {
    const char* what;
    uint64_t owner;
    uint32_t flags;
    uint32_t attributes;
    uint32_t override;
    KOR_STATUS result;
    uint64_t ownerAfter;
    bool released;  // the former owner's claim was released first
  };
  // Override lifts the host-management refusal only: a present set of another owner and a locked
  // set are refused even with it. The host-managed set that is not present is refused before its
  // former owner's claim is released, so the owner stays as it was.
  const Case cases[] = {
      {"nobody's", 0, 0x04, 0, 0, KOR_STATUS_SUCCESS, kSerialA, false},
      {"ours already", kSerialA, 0x04, 0, 0, KOR_STATUS_SUCCESS, kSerialA, false},
      {"present, someone's", kStranger, 0x04, 0, 1, KOR_STS_DISK_SET_OWNED, kStranger, false},
      {"not present, someone's", kStranger, 0x08, 0, 0, KOR_STATUS_SUCCESS, kSerialA, true},
      {"not present, someone's, host-managed", kStranger, 0x08, 2, 0, KOR_STS_DISK_SET_OS_MANAGED, kStranger, false},
      {"host-managed with override", 0, 0x04, 2, 1, KOR_STATUS_SUCCESS, kSerialA, false},
      {"locked", 0, 0x04 | 0x10, 0, 1, KOR_STS_DISK_SET_MIXED_CHANNELS, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Rebuilds the whole record, so no owner, flag or attribute is carried over from the case
    // before, and the sequence is 10 again for the sums below.
    record() = sim::SimDiskSet{record().id, "Shelf", 10, c.flags, c.owner, 0, c.attributes, -1};
    sets.resetLog();
    KOR_DISKSET_OWNERSHIP_ARGS take = {0, c.override, 0};
    EXPECT_EQ(run(a, KOR_DS_TAKEOWNERSHIP, &take), c.result);
    EXPECT_EQ(record().owner, c.ownerAfter);
    // Expected in the refused cases too: the rescan comes before the decision, which must not rest
    // on an outdated owner.
    EXPECT_EQ(sets.rescans(0, kDsRescanTakeOver), 1u) << "a rescan before a take-over";
    EXPECT_EQ(sets.count(0, CL_RELEASE_OWNERSHIP), c.released ? 1u : 0u);
    // A set that is ours already also succeeds, but without a take request, so it belongs in the
    // other branch.
    if (c.result == KOR_STATUS_SUCCESS && c.owner != kSerialA) {
      // Each request carries the sequence then current + 1: the take comes after the release's.
      const std::pair<uint32_t, uint64_t> taken = sent(0, CL_TAKE_OWNERSHIP);
      // From sequence 10, a plain take carries 11. When the former owner is released first, the
      // release carries 11 and the take 12.
      EXPECT_EQ(taken.first, c.released ? 12u : 11u);
      EXPECT_EQ(taken.second, kSerialA);
    } else {
      EXPECT_EQ(sets.count(0, CL_TAKE_OWNERSHIP), 0u);
    }
  }
  // Through the partner, and with none.
  record() = sim::SimDiskSet{record().id, "Shelf", 10, 0x04, 0, 0, 0, -1};
  sets.resetLog();
  // The third field asks for the take to be made through the partner, so the new owner is the
  // partner's serial and the request shows up on adapter 1.
  KOR_DISKSET_OWNERSHIP_ARGS theirs = {0, 0, 1};
  EXPECT_EQ(run(a, KOR_DS_TAKEOWNERSHIP, &theirs), KOR_STATUS_SUCCESS);
  EXPECT_EQ(record().owner, kSerialB);
  EXPECT_EQ(sent(1, CL_TAKE_OWNERSHIP).second, kSerialB);
  // With no partner handle there is no adapter to forward to, and the call reports that instead of
  // taking the set for the local adapter.
  contextOf(a)->partnerHandle = 0;
  EXPECT_EQ(run(a, KOR_DS_TAKEOWNERSHIP, &theirs), KOR_STS_NOT_FOUND);
}

TEST_F(DiskSetOwnerTest, ForceOwnership) {
  // Someone's set is forced over, with the sequence + 1.
  record().owner = kStranger;
  KOR_DISKSET_OWNERSHIP_ARGS force = {0, 0, 0};
  EXPECT_EQ(run(a, KOR_DS_FORCEOWNERSHIP, &force), KOR_STATUS_SUCCESS);
  EXPECT_EQ(record().owner, kSerialA);
  // Sequence 10 + 1, and the owner named is the new one, not the stranger who loses the set.
  EXPECT_EQ(sent(0, CL_FORCE_OWNERSHIP), std::make_pair(11u, kSerialA));
  EXPECT_GE(sets.rescans(1, kDsRescanTakeOver), 1u) << "the partner rescans before taking over anything";

  // Never from a partner that still answers for the set: both would write its drives.
  record().owner = kSerialB;
  // Clears the force logged above, so the zero count below covers the refused call alone.
  sets.resetLog();
  EXPECT_EQ(run(a, KOR_DS_FORCEOWNERSHIP, &force), KOR_STS_DISK_SET_PEER_OWNS);
  EXPECT_EQ(record().owner, kSerialB);
  EXPECT_EQ(sets.count(0, CL_FORCE_OWNERSHIP), 0u);

  // Host-managed without override; through the partner.
  record().owner = kStranger;
  record().attributes = 2;
  EXPECT_EQ(run(a, KOR_DS_FORCEOWNERSHIP, &force), KOR_STS_DISK_SET_OS_MANAGED);
  // Override and the partner route together: the attribute is still 2 from the refusal above, so
  // only the override lets this call through.
  KOR_DISKSET_OWNERSHIP_ARGS theirs = {0, 1, 1};
  EXPECT_EQ(run(a, KOR_DS_FORCEOWNERSHIP, &theirs), KOR_STATUS_SUCCESS);
  EXPECT_EQ(record().owner, kSerialB);
  EXPECT_EQ(theirs.viaPartner, 1u) << "the caller's record is left as it was";
}

TEST_F(DiskSetOwnerTest, ReleaseOwnership) {
  KOR_DISKSET_OWNERSHIP_ARGS release = {0, 0, 0};
  // Nobody's: nothing but the rescan.
  record().owner = 0;
  EXPECT_EQ(run(a, KOR_DS_RELEASEOWNERSHIP, &release), KOR_STATUS_SUCCESS);
  // One of the two requests is the rescan checked next; the other is none of the changes counted
  // by changes().
  EXPECT_EQ(sets.requests().size(), 2u);
  EXPECT_EQ(sets.rescans(0, kDsRescanChanged), 1u);
  EXPECT_EQ(changes(), 0u);

  struct Case {
    const char* what;
    uint64_t owner;
    uint32_t flags;
    uint32_t attributes;
    uint32_t override;
    KOR_STATUS result;
    uint64_t ownerAfter;
  };
  // Override does not help with a stranger's set or a locked one. For an attached set it means
  // detaching first and releasing afterwards.
  const Case cases[] = {
      {"ours", kSerialA, 0x04, 0, 0, KOR_STATUS_SUCCESS, 0},
      {"the partner's: released there", kSerialB, 0x04, 0, 0, KOR_STATUS_SUCCESS, 0},
      {"someone's", kStranger, 0x04, 0, 1, KOR_STS_NOT_DISK_SET_OWNER, kStranger},
      {"host-managed", kSerialA, 0x04, 2, 0, KOR_STS_DISK_SET_OS_MANAGED, kSerialA},
      {"attached", kSerialA, 0x04 | 0x20, 0, 0, KOR_STS_DISK_SET_STILL_ATTACHED, kSerialA},
      {"attached, with override: taken offline first", kSerialA, 0x04 | 0x20, 0, 1, KOR_STATUS_SUCCESS, 0},
      {"locked", kSerialA, 0x04 | 0x10, 0, 1, KOR_STS_DISK_SET_MIXED_CHANNELS, kSerialA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    record() = sim::SimDiskSet{record().id, "Shelf", 10, c.flags, c.owner, 0, c.attributes, -1};
    sets.resetLog();
    KOR_DISKSET_OWNERSHIP_ARGS args = {0, c.override, 0};
    EXPECT_EQ(run(a, KOR_DS_RELEASEOWNERSHIP, &args), c.result);
    EXPECT_EQ(record().owner, c.ownerAfter);
    if (c.result == KOR_STATUS_SUCCESS) {
      // The owner makes the release: a partner-owned set is released by adapter 1 although the
      // call came in on adapter 0.
      const int by = c.owner == kSerialB ? 1 : 0;
      // A release names the owner that gives the set up, whereas a take or a force names the one
      // that gets it.
      EXPECT_EQ(sent(by, CL_RELEASE_OWNERSHIP).second, c.owner) << "the current owner is named";
      // Matters for the attached case with override: the set must not end up without an owner
      // while still attached.
      EXPECT_EQ(record().flags & 0x20, 0u);
    }
  }
  // With override a set the detach could not free stays attached and owned.
  record() = sim::SimDiskSet{record().id, "Shelf", 10, 0x04 | 0x20, kSerialA, 0, 0, -1};
  // With the detach refused, the release must not go ahead. Giving up ownership here would leave
  // an attached set that another adapter could take.
  refuseAt(sim::clusterKey(CL_DETACH), 0);
  KOR_DISKSET_OWNERSHIP_ARGS overriding = {0, 1, 0};
  EXPECT_EQ(run(a, KOR_DS_RELEASEOWNERSHIP, &overriding), KOR_STS_DISK_SET_STILL_ATTACHED);
  EXPECT_EQ(record().owner, kSerialA);
  EXPECT_EQ(record().flags & 0x20, 0x20u);
}

// ---- Attributes -------------------------------------------------------------------------------

TEST_F(DiskSetOwnerTest, LabelSparePoolAndHostManagement) {
  struct Case {
    const char* what;
    uint32_t operation;
    // Each operation has its own record type, so a case holds a function that hands out an untyped
    // pointer. The lambdas capture by reference, which needs the records below to outlive the
    // table.
    std::function<void*()> args;
    uint32_t attributesBefore;
    KOR_STATUS result;
    uint32_t attributesAfter;
    const char* labelAfter;
  };
  KOR_DISKSET_CHANGE_LABEL_ARGS label = {0, "Renamed"};
  KOR_DISKSET_CHANGE_LABEL_ARGS taken = {0, "Taken"};
  KOR_DISKSET_CHANGE_LABEL_ARGS labelOverride = {1, "Renamed"};
  // The second field is the wanted state. The 1 in the first field does not get past host
  // management: the spare-pool change on a host-managed set is refused with this very record.
  KOR_DISKSET_CHANGE_SPARE_POOL_ARGS spareOn = {1, 1};
  KOR_DISKSET_CHANGE_SPARE_POOL_ARGS spareOff = {1, 0};
  KOR_DISKSET_CHANGE_OS_MANAGED_ARGS hostOn = {1};
  KOR_DISKSET_CHANGE_OS_MANAGED_ARGS hostOff = {0};
  // Gives the label-in-use case a second set to collide with.
  host.addDiskSet("Taken", {disks[3]}, 0);
  // Turning host management on clears the spare-pool bit, so attributes go from 1 to 2 and not to
  // 3. A label change leaves the attributes alone, which the first case shows by starting from 1.
  const Case cases[] = {
      {"label", KOR_DS_CHANGE_LABEL, [&] { return &label; }, 1, KOR_STATUS_SUCCESS, 1, "Renamed"},
      {"label in use", KOR_DS_CHANGE_LABEL, [&] { return &taken; }, 0, KOR_STS_DISK_SET_LABEL_IN_USE, 0, "Shelf"},
      {"label of a host-managed set", KOR_DS_CHANGE_LABEL, [&] { return &label; }, 2, KOR_STS_DISK_SET_OS_MANAGED, 2,
       "Shelf"},
      {"label of a host-managed set, override", KOR_DS_CHANGE_LABEL, [&] { return &labelOverride; }, 2,
       KOR_STATUS_SUCCESS, 2, "Renamed"},
      {"spare pool on", KOR_DS_CHANGE_SPARE_POOL, [&] { return &spareOn; }, 0, KOR_STATUS_SUCCESS, 1, "Shelf"},
      {"spare pool off", KOR_DS_CHANGE_SPARE_POOL, [&] { return &spareOff; }, 1, KOR_STATUS_SUCCESS, 0, "Shelf"},
      {"spare pool of a host-managed set", KOR_DS_CHANGE_SPARE_POOL, [&] { return &spareOn; }, 2,
       KOR_STS_DISK_SET_OS_MANAGED, 2, "Shelf"},
      {"host management on a spare pool", KOR_DS_CHANGE_OS_MANAGED, [&] { return &hostOn; }, 1, KOR_STATUS_SUCCESS, 2,
       "Shelf"},
      {"host management off", KOR_DS_CHANGE_OS_MANAGED, [&] { return &hostOff; }, 2, KOR_STATUS_SUCCESS, 0, "Shelf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    record() = sim::SimDiskSet{record().id, "Shelf", 10, 0x04, kSerialA, 0, c.attributesBefore, -1};
    sets.resetLog();
    EXPECT_EQ(run(a, c.operation, c.args()), c.result);
    EXPECT_EQ(record().attributes, c.attributesAfter);
    EXPECT_STREQ(record().label, c.labelAfter);
    if (c.result == KOR_STATUS_SUCCESS) {
      // Whatever the attribute or label, one accepted change is one update request with sequence
      // 10 + 1, and the record then holds that 11.
      EXPECT_EQ(sent(0, CL_UPDATE_DISK_SET), std::make_pair(11u, kSerialA));
      EXPECT_EQ(record().sequence, 11u);
    } else {
      EXPECT_EQ(changes(), 0u);
    }
  }
  // Turning host management off leaves a spare-pool bit as it is.
  record() = sim::SimDiskSet{record().id, "Shelf", 10, 0x04, kSerialA, 0, 3, -1};
  sets.resetLog();
  EXPECT_EQ(run(a, KOR_DS_CHANGE_OS_MANAGED, &hostOff), KOR_STATUS_SUCCESS);
  EXPECT_EQ(korGetU32(sets.requests(0, CL_UPDATE_DISK_SET).at(0).data.data(), kDsRecAttributes), 1u);
}

TEST_F(DiskSetOwnerTest, ChangesOfAnotherOwnersSet) {
  KOR_DISKSET_CHANGE_LABEL_ARGS label = {0, "Renamed"};
  // The partner's: made there, with the same record.
  record().owner = kSerialB;
  EXPECT_EQ(run(a, KOR_DS_CHANGE_LABEL, &label), KOR_STATUS_SUCCESS);
  EXPECT_STREQ(record().label, "Renamed");
  EXPECT_EQ(sent(1, CL_UPDATE_DISK_SET).second, kSerialB);
  EXPECT_EQ(sets.count(0, CL_UPDATE_DISK_SET), 0u);
  // Nobody's or someone's: refused.
  for (uint64_t owner : {uint64_t{0}, kStranger}) {
    record().owner = owner;
    sets.resetLog();
    KOR_DISKSET_CHANGE_SPARE_POOL_ARGS spare = {1, 1};
    EXPECT_EQ(run(a, KOR_DS_CHANGE_SPARE_POOL, &spare), KOR_STS_NOT_DISK_SET_OWNER);
    EXPECT_EQ(changes(), 0u);
  }
  // Our own id unknown (0): an unowned set is not ours either.
  record().owner = 0;
  // With an own id of 0 a bare comparison with the owner, also 0, would match and make an unowned
  // set look like ours. The call has to treat 0 as no identity at all.
  korPutU64(contextOf(a)->generalInfo.bytes, kGeneralInfoSerialLow, 0);
  KOR_DISKSET_CHANGE_SPARE_POOL_ARGS spare = {1, 1};
  EXPECT_EQ(run(a, KOR_DS_CHANGE_SPARE_POOL, &spare), KOR_STS_NOT_DISK_SET_OWNER);
}

// ---- Attach and detach ------------------------------------------------------------------------

TEST_F(DiskSetOwnerTest, AttachAndDetach) {
  // Ours: attached with the id and the owner, then detached after the members' tasks stopped.
  EXPECT_EQ(run(a, KOR_DS_ATTACH, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_EQ(sent(0, CL_ATTACH).second, kSerialA);
  // In the set's information 2 means attached; SetAttributesChangesWhatIsWanted uses 1 for
  // detached.
  EXPECT_EQ(DS_InfoWord(infoOf(a, id), kDsInfoOnline), 2u);
  sets.resetLog();
  // Repeating the attach succeeds without a request, so callers need not check the state first.
  // The second detach below behaves the same way.
  EXPECT_EQ(run(a, KOR_DS_ATTACH, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_EQ(changes(), 0u) << "attached already";
  uint32_t member = 0;
  ASSERT_TRUE(disks[1]->addressOn(*host.adapter(0), nullptr, &member));
  // Only the difference is compared, since the counter may already hold earlier requests. The set
  // has three members, hence three lookups.
  const uint64_t lists = tasks.requestCount(102);
  EXPECT_EQ(run(a, KOR_DS_DETACH, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_EQ(tasks.requestCount(102) - lists, 3u) << "each member's tasks looked at";
  EXPECT_EQ(sent(0, CL_DETACH).second, kSerialA);
  EXPECT_EQ(record().flags & 0x20, 0u);
  sets.resetLog();
  EXPECT_EQ(run(a, KOR_DS_DETACH, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_EQ(changes(), 0u) << "not attached";

  // The partner's: the partner attaches and detaches it.
  record().owner = kSerialB;
  sets.resetLog();
  EXPECT_EQ(run(a, KOR_DS_ATTACH, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_EQ(sent(1, CL_ATTACH).second, kSerialB);
  // Read through b: the partner that owns the set is the one on which it is attached.
  EXPECT_EQ(DS_InfoWord(infoOf(b, id), kDsInfoOnline), 2u);
  EXPECT_EQ(run(a, KOR_DS_DETACH, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_EQ(sent(1, CL_DETACH).second, kSerialB);
  EXPECT_EQ(record().flags & 0x20, 0u);
  EXPECT_EQ(sets.count(0, CL_ATTACH) + sets.count(0, CL_DETACH), 0u);

  // Nobody's or someone's.
  record().owner = 0;
  // The two refusals differ: an unowned set reports that the caller is not its owner, a stranger's
  // set that it is owned.
  EXPECT_EQ(run(a, KOR_DS_ATTACH, nullptr), KOR_STS_NOT_DISK_SET_OWNER);
  record().owner = kStranger;
  EXPECT_EQ(run(a, KOR_DS_ATTACH, nullptr), KOR_STS_DISK_SET_OWNED);
}

// Online: attached, its containers brought online, linked to the host; a controller that asks
// for it (24) has its adapter rescanned, by a pause and release of I/O made here only.
TEST_F(DiskSetOwnerTest, ResourceOnline) {
  // containersOnline is the status the simulated controller answers with: 1 for success, 24 for a
  // wanted rescan, 9 for a refusal. pauses is how often I/O is expected to be paused and released.
  struct Case {
    const char* what;
    uint32_t containersOnline;
    bool pausedAlready;
    KOR_STATUS result;
    size_t pauses;
  };
  const Case cases[] = {
      {"containers online", 1, false, KOR_STATUS_SUCCESS, 0},
      {"the adapter must rescan", 24, false, KOR_STATUS_SUCCESS, 1},
      {"the adapter must rescan, paused by the user", 24, true, KOR_STATUS_SUCCESS, 0},
      {"the containers refused", 9, false, KOR_STS_DISK_SET_582, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the attached bit left by the case before. On an attached set the online call returns
    // early and the containers request checked below would not be sent.
    record().flags = 0x04;
    sets.adapter(0).containersOnline = c.containersOnline;
    contextOf(a)->paused = c.pausedAlready ? 1 : 0;
    host.resetCounts();
    sets.resetLog();
    KOR_DISKSET_ONLINE_OFFLINE_ARGS online = {0};
    EXPECT_EQ(run(a, KOR_DS_ONLINE, &online), c.result);
    // Holds for the refused containers too: the attach made before them is not undone.
    EXPECT_EQ(record().flags & 0x20, 0x20u);
    const std::vector<sim::SimClusterRequest> request = sets.requests(0, CL_CONTAINERS_ONLINE);
    ASSERT_EQ(request.size(), 1u);
    // The id travels in two halves: its first 8 bytes at offset 0, the other 8 at offset 128. The
    // word at offset 256 is 1.
    EXPECT_EQ(std::memcmp(request[0].data.data(), &id, 8), 0);
    EXPECT_EQ(std::memcmp(request[0].data.data() + 128, reinterpret_cast<const uint8_t*>(&id) + 8, 8), 0);
    EXPECT_EQ(korGetU32(request[0].data.data(), 256), 1u);
    // Pause and release are counted alike, so no pause is left behind. If the user had already
    // paused the adapter neither is sent, and the user's pause stays in force.
    EXPECT_EQ(fibsOf(sim::ctKey(65)).size(), c.pauses);
    EXPECT_EQ(fibsOf(sim::ctKey(66)).size(), c.pauses);
  }
  contextOf(a)->paused = 0;
  // The last case left the refusal 9 in place.
  sets.adapter(0).containersOnline = 1;
  // Attached already; host-managed without force; a set that cannot be attached.
  KOR_DISKSET_ONLINE_OFFLINE_ARGS online = {0};
  // The set is still attached from the last case, although its containers were refused. That is
  // enough for the call to succeed without asking for the containers again.
  sets.resetLog();
  EXPECT_EQ(run(a, KOR_DS_ONLINE, &online), KOR_STATUS_SUCCESS);
  EXPECT_EQ(sets.count(0, CL_CONTAINERS_ONLINE), 0u);
  // Detached again, since an attached set would return success before host management is looked
  // at.
  record().flags = 0x04;
  record().attributes = 2;
  EXPECT_EQ(run(a, KOR_DS_ONLINE, &online), KOR_STS_DISK_SET_OS_MANAGED);
  record().attributes = 0;
  refuseAt(sim::clusterKey(CL_ATTACH), 0);
  EXPECT_EQ(run(a, KOR_DS_ONLINE, &online), KOR_STS_DISK_SET_ATTACH_FAILED);
}

// Offline: the containers drained and taken offline, the set detached; without force, not while
// the host holds a container open.
TEST_F(DiskSetOwnerTest, ResourceOffline) {
  // Two containers on two members of the set: one idle, one open. The idle one shows whether a
  // refusal comes before anything has been touched.
  const uint32_t first = host.addContainer(sim::kSimVolume, {disks[0]}, 5000, 0);
  const uint32_t second = host.addContainer(sim::kSimVolume, {disks[1]}, 5000, 0);
  // Marks the set attached directly in the record, without the requests of a real attach.
  record().flags |= 0x20;
  host.adapter(0)->disks.disk(second).locked = true;  // open on the host
  KOR_DISKSET_ONLINE_OFFLINE_ARGS offline = {0};
  EXPECT_EQ(run(a, KOR_DS_OFFLINE, &offline), kKorStsUxDiskOpen);
  EXPECT_EQ(record().flags & 0x20, 0x20u);
  // The idle container is still there and nothing was drained, so the open one was found before
  // work on either began. A refusal leaves the set as it was.
  EXPECT_TRUE(host.adapter(0)->containers.exists(first));
  EXPECT_EQ(fibsOf(sim::ctKey(133)).size(), 0u);

  // Force carries on despite the open container: both are drained and taken offline, giving two
  // requests of each kind, and then the set is detached.
  KOR_DISKSET_ONLINE_OFFLINE_ARGS forced = {1};
  EXPECT_EQ(run(a, KOR_DS_OFFLINE, &forced), KOR_STATUS_SUCCESS);
  EXPECT_EQ(record().flags & 0x20, 0u);
  EXPECT_FALSE(host.adapter(0)->containers.exists(first));
  EXPECT_FALSE(host.adapter(0)->containers.exists(second));
  EXPECT_EQ(fibsOf(sim::ctKey(133)).size(), 2u);
  EXPECT_EQ(fibsOf(sim::ctKey(134)).size(), 2u);
  // Not attached here: nothing to do.
  sets.resetLog();
  EXPECT_EQ(run(a, KOR_DS_OFFLINE, &offline), KOR_STATUS_SUCCESS);
  EXPECT_EQ(changes(), 0u);
}

// ---- Several changes at once ------------------------------------------------------------------

TEST_F(DiskSetOwnerTest, SetParameters) {
  // A null label with no flags does nothing; both flags are refused before the handle is looked at.
  EXPECT_EQ(KorSetDiskSetParameters(a, &id, nullptr, 0), KOR_STATUS_SUCCESS);
  EXPECT_EQ(KorSetDiskSetParameters(0x7777, &id, "x", 3), KOR_STS_MISSING_ARGUMENT);
  // Counts every request, queries included, so both calls returned before reaching an adapter.
  EXPECT_EQ(sets.requests().size(), 0u);
  // A null label keeps the label.
  EXPECT_EQ(KorSetDiskSetParameters(a, &id, nullptr, 1), KOR_STATUS_SUCCESS);
  EXPECT_STREQ(record().label, "Shelf");
  EXPECT_EQ(record().attributes, 1u);
  EXPECT_EQ(sent(0, CL_UPDATE_DISK_SET), std::make_pair(11u, kSerialA));
  // The flags state the wanted attributes rather than adding to them: 0 here turns off the spare
  // pool set by the 1 above.
  EXPECT_EQ(KorSetDiskSetParameters(a, &id, "A label longer than thirty-two bytes", 0), KOR_STATUS_SUCCESS);
  // The label is cut to 32 bytes, which leaves "b" of "bytes". Comparing exactly 32 bytes does not
  // rely on a terminator after a full-length label.
  EXPECT_EQ(std::string(record().label, 32), "A label longer than thirty-two b");
  EXPECT_EQ(record().attributes, 0u);

  struct Case {
    const char* what;
    uint64_t owner;
    uint32_t flags;
    KOR_STATUS result;
  };
  // Unlike the single operations through KorDiskSet, this call does not forward a partner-owned
  // set, and it has its own status for a stranger's.
  const Case cases[] = {
      {"locked", kSerialA, 0x04 | 0x10, KOR_STS_DISK_SET_MIXED_CHANNELS},
      {"someone's", kStranger, 0x04, KOR_STS_DISK_SET_NO_PARTNER_OWNER},
      {"the partner's: the partner's service", kSerialB, 0x04, KOR_STS_NOT_IMPLEMENTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    record().owner = c.owner;
    record().flags = c.flags;
    sets.resetLog();
    EXPECT_EQ(KorSetDiskSetParameters(a, &id, "New", 1), c.result);
    EXPECT_EQ(changes(), 0u);
  }
  const KOR_DISK_SET unknown = diskSet(0x99, 0x99);
  KOR_DISK_SET other = unknown;
  EXPECT_EQ(KorSetDiskSetParameters(a, &other, "New", 1), KOR_STS_NO_DISK_SETS);
}

TEST_F(DiskSetOwnerTest, SetAttributesSendsStartAndFinishEventsOnEveryWay) {
  struct Case {
    const char* what;
    uint64_t selector;
    std::function<void()> arrange;
    KOR_STATUS result;
  };
  // The selector stands for an owner: 0 is this adapter, 1 the partner, 2 nobody; 3 is refused.
  // The order of the cases matters, as the second wipes the partner's id and the third puts it
  // back.
  const Case cases[] = {
      {"owner selector 3", 3, [] {}, KOR_STS_NOT_DISK_SET_OWNER},
      {"the partner without an id", 1, [&] { korPutU64(contextOf(b)->generalInfo.bytes, kGeneralInfoSerialLow, 0); },
       KOR_STS_DISK_SET_NO_PARTNER_OWNER},
      {"to nobody", 2, [&] { korPutU64(contextOf(b)->generalInfo.bytes, kGeneralInfoSerialLow, kSerialB); },
       KOR_STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    sets.resetLog();
    // Starts from the current information and alters the owner field only, so nothing else differs
    // from the present state.
    KOR_DISK_SET_INFO wanted = infoOf(a, id);
    korPutU64(wanted.bytes, kDsInfoOwner, c.selector);
    EXPECT_EQ(KorDiskSetSetAttributes(a, &id, &wanted, 0), c.result);
    const std::vector<sim::SimDiskSetEvent> events = sets.events();
    // The finish event is expected after failures as well, so a listener that saw a start is not
    // left waiting.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].code(), kDsEventStart);
    EXPECT_EQ(events[1].code(), kDsEventFinish);
    // The event holds only the low 32 bits of the serial, hence the cast.
    EXPECT_EQ(events[1].owner(), static_cast<uint32_t>(kSerialA));
  }
  // Left by the last case, which gave the set to nobody.
  EXPECT_EQ(record().owner, 0u);
  EXPECT_EQ(KorDiskSetSetAttributes(a, nullptr, nullptr, 0), KOR_STS_MISSING_ARGUMENT);
  EXPECT_EQ(KorDiskSetSetAttributes(0, &id, nullptr, 0), KOR_STS_INVALID_HANDLE);
}

TEST_F(DiskSetOwnerTest, SetAttributesChangesWhatIsWanted) {
  // Label and spare pool at once, then attached (owner selector 0: this adapter, as now).
  KOR_DISK_SET_INFO wanted = infoOf(a, id);
  korPutU64(wanted.bytes, kDsInfoOwner, 0);
  // Five bytes take the terminator along, which cuts off the end of the longer "Shelf" already in
  // the field.
  std::memcpy(wanted.bytes + kDsInfoLabel, "Pool", 5);
  korPutU32(wanted.bytes, kDsInfoSparePool, 1);
  korPutU32(wanted.bytes, kDsInfoOnline, 2);
  ASSERT_EQ(KorDiskSetSetAttributes(a, &id, &wanted, 0), KOR_STATUS_SUCCESS);
  EXPECT_STREQ(record().label, "Pool");
  EXPECT_EQ(record().attributes, 1u);
  EXPECT_EQ(record().flags & 0x20, 0x20u);
  // A label in use is refused last, after the rest was done.
  host.addDiskSet("Taken", {disks[3]}, 0);
  wanted = infoOf(a, id);
  korPutU64(wanted.bytes, kDsInfoOwner, 0);
  std::memcpy(wanted.bytes + kDsInfoLabel, "Taken", 6);
  korPutU32(wanted.bytes, kDsInfoSparePool, 0);
  korPutU32(wanted.bytes, kDsInfoOnline, 1);
  // The error does not mean that nothing happened: the spare pool is off and the set detached by
  // then, and neither is rolled back.
  EXPECT_EQ(KorDiskSetSetAttributes(a, &id, &wanted, 0), KOR_STS_DISK_SET_LABEL_IN_USE);
  EXPECT_STREQ(record().label, "Pool");
  EXPECT_EQ(record().attributes, 0u);
  EXPECT_EQ(record().flags & 0x20, 0u) << "detached";
  // Both kinds at once.
  wanted = infoOf(a, id);
  korPutU64(wanted.bytes, kDsInfoOwner, 0);
  korPutU32(wanted.bytes, kDsInfoSparePool, 1);
  korPutU32(wanted.bytes, kDsInfoOsManaged, 1);
  EXPECT_EQ(KorDiskSetSetAttributes(a, &id, &wanted, 1), KOR_STS_MISSING_ARGUMENT);
}

// Taking the partner's set back: the partner's release, then the take; when the partner keeps
// it, the force finds it still answering for the set (458).
TEST_F(DiskSetOwnerTest, SetAttributesMovesOwnershipBetweenThePartners) {
  record().owner = kSerialB;
  KOR_DISK_SET_INFO wanted = infoOf(a, id);
  korPutU64(wanted.bytes, kDsInfoOwner, 0);
  ASSERT_EQ(KorDiskSetSetAttributes(a, &id, &wanted, 0), KOR_STATUS_SUCCESS);
  EXPECT_EQ(record().owner, kSerialA);
  // The partner has to give the set up before this adapter can take it, as a present set of
  // another owner cannot be taken.
  EXPECT_EQ(sent(1, CL_RELEASE_OWNERSHIP).second, kSerialB);
  EXPECT_EQ(sent(0, CL_TAKE_OWNERSHIP).second, kSerialA);

  record().owner = kSerialB;
  sets.resetLog();
  // The partner's controller now answers the release with a failure status, so the set stays with
  // it.
  sets.adapter(1).status[CL_RELEASE_OWNERSHIP] = 9;
  EXPECT_EQ(KorDiskSetSetAttributes(a, &id, &wanted, 0), KOR_STS_DISK_SET_PEER_OWNS);
  EXPECT_EQ(record().owner, kSerialB);
  // The refusal comes before a force is sent, so the two partners do not both end up claiming the
  // drives.
  EXPECT_EQ(sets.count(0, CL_FORCE_OWNERSHIP), 0u);
}

// ---- Events and rescans -----------------------------------------------------------------------

TEST_F(DiskSetOwnerTest, EventsAndRescans) {
  EXPECT_EQ(KorSendAifDSStartEvent(a), KOR_STATUS_SUCCESS);
  EXPECT_EQ(KorSendAifDSFinishEvent(b), KOR_STATUS_SUCCESS);
  const std::vector<sim::SimDiskSetEvent> events = sets.events();
  ASSERT_EQ(events.size(), 2u);
  // An event is sent by the adapter whose handle was given and names that adapter as owner, not
  // the partner.
  EXPECT_EQ(events[0].adapter, 0);
  EXPECT_EQ(events[0].code(), kDsEventStart);
  EXPECT_EQ(events[0].owner(), static_cast<uint32_t>(kSerialA));
  EXPECT_EQ(events[1].adapter, 1);
  EXPECT_EQ(events[1].code(), kDsEventFinish);
  EXPECT_EQ(events[1].owner(), static_cast<uint32_t>(kSerialB));
  const uint8_t zero[32] = {};
  EXPECT_EQ(std::memcmp(events[0].details.data(), zero, 32), 0);
  // A paused adapter refuses to send events. The flag is put back at once because the rescans
  // below use the same context.
  contextOf(a)->paused = 1;
  EXPECT_EQ(KorSendAifDSStartEvent(a), KOR_STS_ADAPTER_PAUSED);
  contextOf(a)->paused = 0;

  EXPECT_EQ(KorDiskSetRescan(a, 7), KOR_STATUS_SUCCESS);
  EXPECT_EQ(sets.rescans(0, 7), 1u);
  // A status from the controller is translated into the caller's own code: 12 becomes the
  // not-owned error.
  sets.adapter(0).status[CL_RESCAN] = 12;
  EXPECT_EQ(KorDiskSetRescan(a, 7), KOR_STS_DISK_NOT_OWNED);
  EXPECT_EQ(KorDiskSetRescan(0, 7), KOR_STS_INVALID_HANDLE);
  contextOf(a)->connectionKind = 1;
  EXPECT_EQ(KorDiskSetRescan(a, 7), KOR_STS_NOT_IMPLEMENTED);
  contextOf(a)->connectionKind = 0;
}

}  // namespace

namespace {

// Each adapter of the pair changes a set the other owns, at the same time and again and again:
// the forwards let go of the caller's API mutex, so neither waits for the other's while
// holding its own.
using DiskSetPartnersTest = DiskSetOwnerTest;

TEST_F(DiskSetPartnersTest, PartnersForwardingToEachOtherAtOnceDoNotWaitForEachOther) {
  host.setVirtualSleep(false);  // the waits for a mutex are real here
  const KOR_DISK_SET theirs = id;
  record().owner = kSerialB;
  // The sets are crossed: a changes the one b's adapter owns, and b this one, which belongs to a's
  // adapter. Every change therefore has to be forwarded, in both directions at once.
  const KOR_DISK_SET ours = idOf(host.addDiskSet("Ours", {disks[3]}, 0));
  constexpr int kRounds = 400;
  // Takes the set by value, so each thread passes the address of its own copy.
  auto changes = [](KOR_HANDLE handle, KOR_DISK_SET set) {
    KOR_STATUS worst = KOR_STATUS_SUCCESS;
    for (int k = 0; k < kRounds; ++k) {
      KOR_DISKSET_CHANGE_SPARE_POOL_ARGS spare = {1, static_cast<uint32_t>(k % 2)};
      const KOR_STATUS status = KorDiskSet(handle, &set, KOR_DS_CHANGE_SPARE_POOL, &spare);
      // Keeps the latest failure and carries on, so a single failed round is still seen after all
      // 400 and does not end the contention early.
      if (status != KOR_STATUS_SUCCESS) worst = status;
    }
    return worst;
  };
  // The async policy forces a thread per call. A deferred call would not start until get, so
  // nothing would overlap and the wait would not report ready.
  std::future<KOR_STATUS> first = std::async(std::launch::async, changes, a, theirs);
  std::future<KOR_STATUS> second = std::async(std::launch::async, changes, b, ours);
  if (first.wait_for(std::chrono::seconds(60)) != std::future_status::ready ||
      second.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the partners wait for each other";
    // Returning is not an option here: the destructor of a future from std::async blocks until its
    // thread ends, so a deadlock would hang the run instead of failing it.
    std::abort();
  }
  EXPECT_EQ(first.get(), KOR_STATUS_SUCCESS);
  EXPECT_EQ(second.get(), KOR_STATUS_SUCCESS);
  // All 400 changes asked for on a were made by adapter 1, and the 400 asked for on b by adapter
  // 0.
  EXPECT_EQ(sets.count(1, CL_UPDATE_DISK_SET), static_cast<uint64_t>(kRounds)) << "made by their owner";
  EXPECT_EQ(sets.count(0, CL_UPDATE_DISK_SET), static_cast<uint64_t>(kRounds));
  // 10 + 400 = 410: every update raised the sequence by exactly one, so none was lost or applied
  // twice.
  EXPECT_EQ(record().sequence, 10u + kRounds);
}

}  // namespace
