/*
 * Drives KorDiskSet and its neighbours from the public entry points down to the cluster requests
 * on a simulated adapter pair. Tests arrange sets, disks, containers and tasks in the host model,
 * make a call, then compare three things: the returned status and out word, the model's state and
 * the logged requests. Fixtures build on one another: the operations fixture opens the pair and
 * seven shared disks, the delete fixture adds sets with containers, and the fault fixture repeats
 * a scenario with a different FIB failing on each run. Logs and hooks outlast a loop round, so
 * rounds clear or restore what they depend on.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "apps/korapi/fa_ctrecords.h"
#include "diskset_fixture.h"
#include "sim/SimContainers.h"

namespace {

// A cluster pair with seven disks on the channel the two share.
class DiskSetOpsTest : public DiskSetTest {
 protected:
  // openPair ties adapter 0's channel 1 to the partner before sharedDisks adds the seven disks to
  // that same channel, so both adapters can address them.
  void SetUp() override {
    DiskSetTest::SetUp();
    openPair();
    disks = sharedDisks(7);
  }

  KOR_DISKSET_CREATE_ARGS createArgs(const std::vector<size_t>& which, const char* label) {
    KOR_DISKSET_CREATE_ARGS args = drivesArgsOf<KOR_DISKSET_CREATE_ARGS>(disks, which);
    // The record was zeroed by drivesArgsOf, so a shorter label ends in zeros. One that fills the
    // field is copied without a terminator, since strnlen stops at the field's size.
    std::memcpy(args.label, label, strnlen(label, sizeof args.label));
    return args;
  }
  template <typename Args>
  Args drivesArgs(const std::vector<size_t>& which) {
    return drivesArgsOf<Args>(disks, which);
  }

  // The model, the information each adapter reads and the last change request agree.
  void expectAgree(const KOR_DISK_SET& id, uint64_t owner, uint32_t members, const char* label, uint32_t sparePool,
                   uint32_t online) {
    const sim::SimDiskSet* set = host.findDiskSet(&id);
    // A failed assertion leaves this helper and not the test that called it, which then runs on
    // with its later steps.
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->owner, owner);
    EXPECT_EQ(host.members(*set).size(), members);
    EXPECT_STREQ(set->label, label);
    EXPECT_EQ(set->attributes & 1, sparePool);
    for (KOR_HANDLE handle : {a, b}) {
      SCOPED_TRACE(handle == a ? "adapter 0" : "adapter 1");
      const KOR_DISK_SET_INFO info = infoOf(handle, id);
      EXPECT_EQ(DS_InfoOwner(info), owner);
      EXPECT_EQ(DS_InfoWord(info, kDsInfoMembers), members);
      EXPECT_EQ(labelOf(info), label);
      EXPECT_EQ(DS_InfoWord(info, kDsInfoSparePool), sparePool);
      const uint64_t self = handle == a ? kSerialA : kSerialB;
      // The online word is checked through the owner's own handle. The other adapter takes a
      // different path for a set its partner owns, so `online` does not describe what it sees.
      if (owner == self) {
        EXPECT_EQ(DS_InfoWord(info, kDsInfoOnline), online);
      }
    }
  }
  // The last ownership or attribute request: the record's sequence as it is now, and `owner`.
  void expectLastChange(int adapter, uint32_t subCommand, const KOR_DISK_SET& id, uint64_t owner) {
    const std::vector<sim::SimClusterRequest> sent = sets.requests(adapter, subCommand);
    ASSERT_FALSE(sent.empty()) << "sub-command " << subCommand << " on adapter " << adapter;
    const uint8_t* request = sent.back().data.data();
    EXPECT_EQ(std::memcmp(request, &id, 16), 0);
    // The request is held against the sequence the model has now, so this check belongs directly
    // after the change, before another one moves the sequence on.
    EXPECT_EQ(korGetU32(request, kDsRecSequence), host.findDiskSet(&id)->sequence);
    EXPECT_EQ(korGetU64(request, kDsRecOwner), owner);
  }

  std::vector<sim::SimDevice*> disks;
};

// A new user's session on a cluster pair: every step through the public entry points, the
// model, both adapters' view of the set and the requests agreeing after each.
TEST_F(DiskSetOpsTest, SessionOnAClusterPair) {
  // Create a set of four drives.
  KOR_DISKSET_CREATE_ARGS create = createArgs({0, 1, 2, 3}, "Shelf A");
  KOR_DISK_SET id = {};
  // The caller passes an empty id and gets the new set's id back in it; the later steps of the
  // session use that id.
  ASSERT_EQ(KorDiskSet(a, &id, KOR_DS_CREATE, &create), KOR_STATUS_SUCCESS);
  EXPECT_EQ(create.out, 0u);
  EXPECT_EQ(id.creatorId, kSerialA);
  expectAgree(id, kSerialA, 4, "Shelf A", 0, 1);
  {
    const sim::SimClusterRequest made = sets.requests(0, CL_CREATE_DISK_SET).at(0);
    EXPECT_EQ(korGetU32(made.data.data(), kDsRecSequence), 1u);
    EXPECT_EQ(korGetU64(made.data.data(), kDsRecOwner), kSerialA);
    EXPECT_EQ(korGetU64(made.data.data(), 8), kSerialA) << "the creator";
    EXPECT_EQ(korGetU32(made.data.data(), kDsMemberByDriveId), 1u);
    // The create request carries the first drive and the other three follow with one add each: 1 +
    // 3 = 4 members.
    EXPECT_EQ(sets.count(0, CL_ADD_DRIVE), 3u);
    EXPECT_GE(sets.rescans(1, kDsRescanChanged), 1u) << "the partner rescans";
  }

  // List it and its members, on both adapters.
  for (KOR_HANDLE handle : {a, b}) {
    std::vector<std::string> labels;
    // The callback is a plain function pointer, so the lambda captures nothing and reaches the
    // vector through the context argument. Calls with another status are skipped, so the
    // information is not read for them.
    ASSERT_EQ(KorEnumDiskSets(handle, nullptr,
                              [](KOR_STATUS s, void* c, KOR_DISK_SET_INFO* info) {
                                if (s == KOR_STATUS_SUCCESS)
                                  static_cast<std::vector<std::string>*>(c)->push_back(
                                      reinterpret_cast<const char*>(info->bytes + kDsInfoLabel));
                                return KOR_STATUS_SUCCESS;
                              },
                              &labels),
              KOR_STATUS_SUCCESS);
    EXPECT_EQ(labels, (std::vector<std::string>{"Shelf A"}));
    std::vector<KOR_STORAGE_DEVICE> members;
    ASSERT_EQ(KorEnumDiskSetMembers(handle, &id,
                                    [](KOR_STATUS s, void* c, KOR_STORAGE_DEVICE* d) {
                                      if (s == KOR_STATUS_SUCCESS)
                                        static_cast<std::vector<KOR_STORAGE_DEVICE>*>(c)->push_back(*d);
                                      return KOR_STATUS_SUCCESS;
                                    },
                                    &members),
              KOR_STATUS_SUCCESS);
    ASSERT_EQ(members.size(), 4u);
    // Members come back in the order the create named them. The target is compared because it is
    // the same from both adapters, while the bus number belongs to the adapter that looks.
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(members[k].target, disks[k]->target);
  }

  // Extend it by two, reduce it by one.
  KOR_DISKSET_ADD_ARGS add = drivesArgs<KOR_DISKSET_ADD_ARGS>({4, 5});
  ASSERT_EQ(KorDiskSet(a, &id, KOR_DS_ADD, &add), KOR_STATUS_SUCCESS);
  EXPECT_EQ(add.out, 0u);
  expectAgree(id, kSerialA, 6, "Shelf A", 0, 1);
  KOR_DISKSET_REMOVE_ARGS remove = drivesArgs<KOR_DISKSET_REMOVE_ARGS>({5});
  ASSERT_EQ(KorDiskSet(a, &id, KOR_DS_REMOVE, &remove), KOR_STATUS_SUCCESS);
  EXPECT_EQ(remove.out, 0u);
  expectAgree(id, kSerialA, 5, "Shelf A", 0, 1);
  // The removed disk belongs to no set now, while disk 4, added in the same call, stays: 4 + 2 - 1
  // = 5 members.
  EXPECT_EQ(disks[5]->drive.set, nullptr);

  // Rename it; make it a spare pool and back.
  KOR_DISKSET_CHANGE_LABEL_ARGS label = {0, "Shelf B"};
  ASSERT_EQ(KorDiskSet(a, &id, KOR_DS_CHANGE_LABEL, &label), KOR_STATUS_SUCCESS);
  expectAgree(id, kSerialA, 5, "Shelf B", 0, 1);
  expectLastChange(0, CL_UPDATE_DISK_SET, id, kSerialA);
  // Both directions have to leave the owner, the five members and the new label alone; bit 0 of
  // the attributes is what follows `enable`.
  for (uint32_t enable : {1u, 0u}) {
    KOR_DISKSET_CHANGE_SPARE_POOL_ARGS spare = {1, enable};
    ASSERT_EQ(KorDiskSet(a, &id, KOR_DS_CHANGE_SPARE_POOL, &spare), KOR_STATUS_SUCCESS);
    expectAgree(id, kSerialA, 5, "Shelf B", enable, 1);
    expectLastChange(0, CL_UPDATE_DISK_SET, id, kSerialA);
  }

  // Move ownership to the partner and back.
  KOR_DISK_SET_INFO wanted = infoOf(a, id);
  // The owner field of a wanted block is not a serial, unlike the one infoOf has just returned: 1
  // asks for the partner, and 0 further down for the adapter the call is made on.
  korPutU64(wanted.bytes, kDsInfoOwner, 1);
  // Clears the requests and events of the earlier steps, so that at(0) and the count of two events
  // refer to this move.
  sets.resetLog();
  ASSERT_EQ(KorDiskSetSetAttributes(a, &id, &wanted, 0), KOR_STATUS_SUCCESS);
  expectAgree(id, kSerialB, 5, "Shelf B", 0, 1);
  {
    // Released here, taken on the partner, each with the sequence + 1.
    const sim::SimClusterRequest released = sets.requests(0, CL_RELEASE_OWNERSHIP).at(0);
    EXPECT_EQ(korGetU64(released.data.data(), kDsRecOwner), kSerialA);
    // The release carries a sequence one below the model's final one. If it went out with 8, the
    // take on the partner went out with 9, and 9 is what the model holds.
    EXPECT_EQ(korGetU32(released.data.data(), kDsRecSequence) + 1, host.findDiskSet(&id)->sequence);
    expectLastChange(1, CL_TAKE_OWNERSHIP, id, kSerialB);
    const std::vector<sim::SimDiskSetEvent> events = sets.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].code(), kDsEventStart);
    EXPECT_EQ(events[1].code(), kDsEventFinish);
    // An event keeps the low 32 bits of an owner, so serial A appears as 0xA0A0A0A0. The start
    // event names the owner the set is leaving.
    EXPECT_EQ(events[0].owner(), static_cast<uint32_t>(kSerialA));
  }
  wanted = infoOf(a, id);
  korPutU64(wanted.bytes, kDsInfoOwner, 0);
  sets.resetLog();
  // The call is made on adapter 0 although the partner owns the set. The release therefore has to
  // go out on adapter 1 and the take on adapter 0, the mirror of the first move.
  ASSERT_EQ(KorDiskSetSetAttributes(a, &id, &wanted, 0), KOR_STATUS_SUCCESS);
  expectAgree(id, kSerialA, 5, "Shelf B", 0, 1);
  {
    const sim::SimClusterRequest released = sets.requests(1, CL_RELEASE_OWNERSHIP).at(0);
    EXPECT_EQ(korGetU64(released.data.data(), kDsRecOwner), kSerialB) << "the partner released it";
    expectLastChange(0, CL_TAKE_OWNERSHIP, id, kSerialA);
  }

  // Attach, detach, delete.
  ASSERT_EQ(KorDiskSet(a, &id, KOR_DS_ATTACH, nullptr), KOR_STATUS_SUCCESS);
  // Attaching lifts the owner's online word from 1 to 2 and detaching brings it back; owner,
  // members and label stay put.
  expectAgree(id, kSerialA, 5, "Shelf B", 0, 2);
  EXPECT_EQ(host.findDiskSet(&id)->flags & 0x20, 0x20u);
  ASSERT_EQ(KorDiskSet(a, &id, KOR_DS_DETACH, nullptr), KOR_STATUS_SUCCESS);
  expectAgree(id, kSerialA, 5, "Shelf B", 0, 1);
  KOR_DISKSET_DELETE_ARGS del = {0, 0};
  // The set is detached and carries no containers, so a delete with both switches at 0 goes
  // through. It also frees the member disks, which the loop below checks across all seven.
  ASSERT_EQ(KorDiskSet(a, &id, KOR_DS_DELETE, &del), KOR_STATUS_SUCCESS);
  EXPECT_EQ(host.findDiskSet(&id), nullptr);
  for (const sim::SimDevice* d : disks) EXPECT_EQ(d->drive.set, nullptr);
  KOR_DISK_SET_INFO gone;
  EXPECT_EQ(KorGetDiskSetInfo(a, &id, &gone), KOR_STS_DISK_NOT_OWNED);
}

// ---- Refusals ----------------------------------------------------------------------------------

// What a refusal must leave as it was: every set's record and members, the containers.
struct ModelState {
  struct Set {
    std::vector<uint8_t> record;
    std::vector<const sim::SimDevice*> members;
    // Members compare by address and in order, so a drive that left and was added again at the end
    // counts as a change.
    bool operator==(const Set& o) const { return record == o.record && members == o.members; }
  };
  std::vector<Set> sets;
  std::vector<uint32_t> containers;
  bool operator==(const ModelState& o) const { return sets == o.sets && containers == o.containers; }
};

// Takes a snapshot to compare before and after a refused call. Each set object's bytes are copied
// whole, so a field held directly in it is covered without being named here; its members come from
// the host and are kept beside it.
ModelState stateOf(sim::SimHost& host) {
  ModelState state;
  for (const sim::SimDiskSet* set : host.diskSets()) {
    ModelState::Set s;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(set);
    s.record.assign(bytes, bytes + sizeof *set);
    for (const sim::SimDevice* d : host.members(*set)) s.members.push_back(d);
    state.sets.push_back(s);
  }
  // Adapter and container number are packed into one value: container 5 on adapter 1 becomes
  // 0x105. Numbers stay below 64, so the two parts cannot overlap.
  for (int adapter = 0; adapter < 2; ++adapter)
    for (uint32_t c = 0; c < 64; ++c)
      if (host.adapter(adapter)->containers.exists(c)) state.containers.push_back(static_cast<uint32_t>(adapter) << 8 | c);
  return state;
}

// Each case both arranges its scenario and makes the call inside `run`. The loop cannot take its
// snapshot before `run`, so a hook takes it when the first cluster command arrives, after the
// arranging and before the model answers. The state must match that snapshot afterwards, and no
// changing sub-command may have reached either adapter.
TEST_F(DiskSetOpsTest, RefusalsChangeNothing) {
  struct Case {
    const char* what;
    std::function<KOR_STATUS()> run;
    KOR_STATUS result;
  };
  KOR_DISK_SET id = {};
  // Stores the new set's id in the outer `id`, which the cases then pass to KorDiskSet. The
  // default owner is adapter 0; owner 0x99, used by two cases, is the serial of neither adapter.
  auto ownSet = [&](std::vector<size_t> which, uint64_t owner = kSerialA) -> sim::SimDiskSet& {
    std::vector<sim::SimDevice*> members;
    for (size_t k : which) members.push_back(disks[k]);
    sim::SimDiskSet& set = host.addDiskSet("Set", members, 0);
    set.owner = owner;
    id = idOf(set);
    return set;
  };
  auto create = [&](std::vector<size_t> which, const char* label = "New") {
    KOR_DISKSET_CREATE_ARGS args = createArgs(which, label);
    KOR_DISK_SET made = {};
    return KorDiskSet(a, &made, KOR_DS_CREATE, &args);
  };
  const Case cases[] = {
      {"drive in a set", [&] { ownSet({6}); return create({0, 6}); }, KOR_STS_DISK_IN_DISK_SET},
      {"mixed channels", [&] { disks[1]->drive.sharedChannel = 2; return create({0, 1}); },
       KOR_STS_DISK_SET_MIXED_CHANNELS},
      {"unshared", [&] {
         // The disk is added to adapter 0 alone and is not in `disks`, so the record starts empty
         // and its one entry is filled in by hand.
         KOR_DISKSET_CREATE_ARGS args = createArgs({}, "New");
         args.count = 1;
         args.drives[0] = addressOf(*host.adapter(0)->addDisks(1)[0]);
         KOR_DISK_SET made = {};
         return KorDiskSet(a, &made, KOR_DS_CREATE, &args);
       },
       KOR_STS_DISK_NOT_ON_SHARED_CHANNEL},
      {"legacy", [&] { disks[0]->slice.type = 3; return create({0}); }, KOR_STS_LEGACY_DISK},
      {"33rd set", [&] {
         // Thirty-two sets without members are enough to reach the limit, since it counts sets and
         // not drives.
         for (int k = 0; k < 32; ++k) host.addDiskSet(("S" + std::to_string(k)).c_str(), {}, 0);
         return create({0});
       },
       KOR_STS_TOO_MANY_DISK_SETS},
      {"label in use", [&] { host.addDiskSet("Taken", {}, 0); return create({0}, "Taken"); },
       KOR_STS_DISK_SET_LABEL_IN_USE},
      {"not owner", [&] {
         ownSet({0}, 0x99);
         KOR_DISKSET_ADD_ARGS add = drivesArgs<KOR_DISKSET_ADD_ARGS>({1});
         return KorDiskSet(a, &id, KOR_DS_ADD, &add);
       },
       KOR_STS_NOT_DISK_SET_OWNER},
      {"owned by someone", [&] {
         ownSet({0}, 0x99);
         KOR_DISKSET_OWNERSHIP_ARGS take = {0, 0, 0};
         return KorDiskSet(a, &id, KOR_DS_TAKEOWNERSHIP, &take);
       },
       KOR_STS_DISK_SET_OWNED},
      {"host-managed", [&] {
         ownSet({0}).attributes = 2;
         KOR_DISKSET_DELETE_ARGS del = {0, 0};
         return KorDiskSet(a, &id, KOR_DS_DELETE, &del);
       },
       KOR_STS_DISK_SET_OS_MANAGED},
      {"attached", [&] {
         ownSet({0}).flags |= 0x20;
         KOR_DISKSET_OWNERSHIP_ARGS release = {0, 0, 0};
         return KorDiskSet(a, &id, KOR_DS_RELEASEOWNERSHIP, &release);
       },
       KOR_STS_DISK_SET_STILL_ATTACHED},
      {"containers", [&] {
         // The set is ours and attached, so the container on its first disk is what stands in the
         // way. The delete tests show the same call succeeding when the first switch is 1.
         ownSet({0, 1}).flags |= 0x20;
         host.addContainer(sim::kSimVolume, {disks[0]}, 5000, 0);
         KOR_DISKSET_DELETE_ARGS del = {0, 0};
         return KorDiskSet(a, &id, KOR_DS_DELETE, &del);
       },
       KOR_STS_DISK_SET_HAS_CONTAINERS},
      {"all members", [&] {
         ownSet({0, 1});
         KOR_DISKSET_REMOVE_ARGS remove = drivesArgs<KOR_DISKSET_REMOVE_ARGS>({0, 1});
         return KorDiskSet(a, &id, KOR_DS_REMOVE, &remove);
       },
       KOR_STS_DISK_SET_ALL_MEMBERS},
      {"65 drives", [&] {
         KOR_DISKSET_CREATE_ARGS args = createArgs({0}, "New");
         // The count claims 65 while one entry is filled; the count alone decides the refusal.
         args.count = 65;
         KOR_DISK_SET made = {};
         return KorDiskSet(a, &made, KOR_DS_CREATE, &args);
       },
       kKorStsTooManyMembers},
      {"locked", [&] {
         // Flag 0x10 gives the same status as drives on mixed channels, so the result by itself
         // does not tell a caller which of the two it met.
         ownSet({0}).flags |= 0x10;
         KOR_DISKSET_CHANGE_LABEL_ARGS label = {0, "Other"};
         return KorDiskSet(a, &id, KOR_DS_CHANGE_LABEL, &label);
       },
       KOR_STS_DISK_SET_MIXED_CHANNELS},
      {"operation 15", [&] {
         ownSet({0});
         KOR_DISKSET_DELETE_ARGS del = {1, 0};
         return KorDiskSet(a, &id, 15, &del);
       },
       KOR_STS_MISSING_ARGUMENT},
      {"operation 4", [&] {
         // An operation number the dispatcher does not carry out gives not implemented when it is
         // 4, but a missing argument when it is 15, although both cases pass a valid record and an
         // owned set.
         ownSet({0});
         KOR_DISKSET_DELETE_ARGS del = {1, 0};
         return KorDiskSet(a, &id, 4, &del);
       },
       KOR_STS_NOT_IMPLEMENTED},
  };
  const uint32_t changes[] = {CL_CREATE_DISK_SET, CL_DELETE_DISK_SET, CL_ADD_DRIVE, CL_REMOVE_DRIVE,
                              CL_TAKE_OWNERSHIP, CL_RELEASE_OWNERSHIP, CL_FORCE_OWNERSHIP, CL_UPDATE_DISK_SET,
                              CL_ATTACH, CL_DETACH};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sets.clearSets();
    // The legacy and mixed-channel cases alter the shared disks, which outlive the round. Type 6
    // and channel -1 are put back so that a later case fails for its own reason.
    for (sim::SimDevice* d : disks) {
      d->slice.type = 6;
      d->drive.sharedChannel = -1;
    }
    // The scenario is made by the case before it acts: what it made is the state to keep.
    ModelState before;
    bool first = true;
    // The hook refers to locals of this round, so it has to be restored before the round ends. The
    // snapshot is taken once; later commands of the same call go straight to the model.
    host.wrap(sim::fibKey(KOR_FIB_CLUSTER_COMMAND), [&](sim::SimRequestContext&, _FIB&, const sim::SimAnswer& model) {
      if (first) {
        first = false;
        before = stateOf(host);
        sets.resetLog();
      }
      return model();
    });
    EXPECT_EQ(c.run(), c.result);
    host.restore(sim::fibKey(KOR_FIB_CLUSTER_COMMAND));
    // If `first` is still true, the call was refused before a cluster command went out. There is
    // no snapshot then, and the request counts below carry the check alone.
    if (!first) {
      EXPECT_TRUE(stateOf(host) == before);
    }
    for (uint32_t sub : changes) {
      EXPECT_EQ(sets.count(0, sub), 0u) << sub;
      EXPECT_EQ(sets.count(1, sub), 0u) << sub;
    }
    // The container case leaves a volume on adapter 0. It is deleted here so that a later set
    // using the same disk does not meet it.
    for (uint32_t c2 = 0; c2 < 64; ++c2)
      if (host.adapter(0)->containers.exists(c2)) host.adapter(0)->containers.deleteContainer(c2);
  }
}

// ---- The dispatcher ----------------------------------------------------------------------------

TEST_F(DiskSetOpsTest, DispatcherRefusesBeforeAnythingIsSent) {
  const KOR_DISK_SET id = idOf(host.addDiskSet("Set", {disks[0]}, 0));
  KOR_DISKSET_CREATE_ARGS none = createArgs({}, "New");
  KOR_DISKSET_CREATE_ARGS tooMany = createArgs({0}, "New");
  // One entry is filled but the count says 65; the same record serves the plain and the remote
  // case.
  tooMany.count = 65;
  KOR_DISK_SET made = {};
  struct Case {
    const char* what;
    std::function<KOR_STATUS()> run;
    KOR_STATUS result;
  };
  const Case cases[] = {
      {"no handle", [&] { return KorDiskSet(0, &made, KOR_DS_CREATE, &none); }, KOR_STS_INVALID_HANDLE},
      {"unknown handle", [&] { return KorDiskSet(0x7777, &made, KOR_DS_CREATE, &none); }, KOR_STS_INVALID_HANDLE},
      {"no disk set", [&] { return KorDiskSet(a, nullptr, KOR_DS_CREATE, &none); }, KOR_STS_MISSING_ARGUMENT},
      {"no drives", [&] { return KorDiskSet(a, &made, KOR_DS_CREATE, &none); }, KOR_STS_MISSING_ARGUMENT},
      {"65 drives", [&] { return KorDiskSet(a, &made, KOR_DS_CREATE, &tooMany); }, kKorStsTooManyMembers},
      {"no record", [&] { return KorDiskSet(a, &made, KOR_DS_DELETE, nullptr); }, KOR_STS_MISSING_ARGUMENT},
      {"operation 4", [&] { return KorDiskSet(a, &made, 4, &none); }, KOR_STS_NOT_IMPLEMENTED},
      {"operation 15", [&] { return KorDiskSet(a, &made, 15, &none); }, KOR_STS_MISSING_ARGUMENT},
      {"remote", [&] {
         // The count is judged before the kind of connection, so a remote context still gets the
         // too-many status. The next case, with nothing wrong in its arguments, gets not
         // implemented.
         contextOf(a)->connectionKind = 1;
         const KOR_STATUS status = KorDiskSet(a, &made, KOR_DS_CREATE, &tooMany);
         contextOf(a)->connectionKind = 0;
         return status;
       },
       kKorStsTooManyMembers},
      {"remote operation", [&] {
         contextOf(a)->connectionKind = 1;
         const KOR_STATUS status = KorDiskSet(a, &made, KOR_DS_ATTACH, nullptr);
         contextOf(a)->connectionKind = 0;
         return status;
       },
       KOR_STS_NOT_IMPLEMENTED},
      {"read-only", [&] {
         // Access is put back inside the case because the context is shared with the cases that
         // follow.
         contextOf(a)->access = KOR_ACC_READ_ONLY;
         const KOR_STATUS status = KorDiskSet(a, &made, KOR_DS_ATTACH, nullptr);
         contextOf(a)->access = KOR_ACC_READ_WRITE;
         return status;
       },
       KOR_STS_NOT_OPENED_READ_WRITE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.resetCounts();
    // Making a disk-set number costs a wait of a second, as the create-count test measures. An
    // unchanged clock therefore shows that the refusal came before that step.
    const uint64_t slept = host.sleptMs();
    EXPECT_EQ(c.run(), c.result);
    EXPECT_EQ(host.fibCount(KOR_FIB_CLUSTER_COMMAND), 0u);
    EXPECT_EQ(host.sleptMs(), slept) << "no disk-set number was made";
  }
  // An attach needs no record, and a cluster manager's access passes.
  contextOf(a)->access = KOR_TUV_CLUSTER_MANAGER;
  // KorDiskSet takes the id through a pointer it may write to, so a copy is passed and the
  // constant `id` stays good for the lookup.
  KOR_DISK_SET set = id;
  EXPECT_EQ(KorDiskSet(a, &set, KOR_DS_ATTACH, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_EQ(host.findDiskSet(&id)->flags & 0x20, 0x20u);
}

TEST_F(DiskSetOpsTest, RecordIsTidiedBeforeItIsRead) {
  // Entries past the count are zeroed in the caller's record.
  KOR_DISKSET_CREATE_ARGS create = createArgs({0, 1}, "Tidy");
  // With a count of 2, entries 2 to 63 are leftovers. They are filled with 0x5A so that the zeros
  // expected below have to come from the call.
  for (size_t k = 2; k < 64; ++k) std::memset(&create.drives[k], 0x5A, sizeof create.drives[k]);
  KOR_DISK_SET id = {};
  ASSERT_EQ(KorDiskSet(a, &id, KOR_DS_CREATE, &create), KOR_STATUS_SUCCESS);
  const KOR_STORAGE_DEVICE zero = {};
  for (size_t k = 2; k < 64; ++k) EXPECT_EQ(std::memcmp(&create.drives[k], &zero, sizeof zero), 0) << k;
  // A release asked of the partner is made here.
  KOR_DISKSET_OWNERSHIP_ARGS release = {0, 0, 1};
  sets.resetLog();
  // The record asks for the partner, but the set belongs to adapter 0. The call clears that switch
  // in the caller's record, sends the release on adapter 0 and leaves the set with no owner.
  ASSERT_EQ(KorDiskSet(a, &id, KOR_DS_RELEASEOWNERSHIP, &release), KOR_STATUS_SUCCESS);
  EXPECT_EQ(release.viaPartner, 0u);
  EXPECT_EQ(sets.count(0, CL_RELEASE_OWNERSHIP), 1u);
  EXPECT_EQ(sets.count(1, CL_RELEASE_OWNERSHIP), 0u);
  EXPECT_EQ(host.findDiskSet(&id)->owner, 0u);
}

// ---- Create ----------------------------------------------------------------------------------

// Drives whose create request fails stay out of the set; drives that fail to be added after it
// exists are the out word's; the set made is the caller's either way (a retry would make a
// second one).
TEST_F(DiskSetOpsTest, CreateMakesTheSetOnceAndReportsSingleDrives) {
  struct Case {
    const char* what;
    sim::SimKey key;
    uint32_t after;
    uint32_t times;
    KOR_STATUS result;
    uint32_t out;
    size_t members;
  };
  // The drives are 0 to 3. If the first create is refused, drive 1 makes the set and 2 and 3 are
  // added: three members, out 0. If the second add is refused, drive 0 made the set, 1 and 3 are
  // added and 2 is missing: three members, out 1. If no create gets through there is no set, so
  // the call itself fails.
  const Case cases[] = {
      {"first create request fails", sim::clusterKey(CL_CREATE_DISK_SET), 0, 1, KOR_STATUS_SUCCESS, 0, 3},
      {"second add fails", sim::clusterKey(CL_ADD_DRIVE), 1, 1, KOR_STATUS_SUCCESS, 1, 3},
      {"every create request fails", sim::clusterKey(CL_CREATE_DISK_SET), 0, sim::kAlways, KOR_STS_DISK_SET_582, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sets.clearSets();
    // The refusals are hooks that stay on the host, so both are lifted before this round installs
    // its own.
    host.restore(sim::clusterKey(CL_CREATE_DISK_SET));
    host.restore(sim::clusterKey(CL_ADD_DRIVE));
    refuseAt(c.key, c.after, c.times);
    KOR_DISKSET_CREATE_ARGS create = createArgs({0, 1, 2, 3}, "Shelf");
    // The out word and the id start with junk, so a stale value cannot pass for an answer. A
    // create that makes no set has to clear both.
    create.out = 7;
    KOR_DISK_SET id;
    std::memset(&id, 0x5A, sizeof id);
    EXPECT_EQ(KorDiskSet(a, &id, KOR_DS_CREATE, &create), c.result);
    EXPECT_EQ(create.out, c.out);
    if (c.members == 0) {
      EXPECT_TRUE(host.diskSets().empty());
      const uint8_t zero[16] = {};
      EXPECT_EQ(std::memcmp(&id, zero, 16), 0) << "no set, no id";
      continue;
    }
    ASSERT_EQ(host.diskSets().size(), 1u);
    EXPECT_EQ(std::memcmp(&id, host.diskSets()[0]->id.data(), 16), 0);
    EXPECT_EQ(host.members(*host.diskSets()[0]).size(), c.members);
  }
}

TEST_F(DiskSetOpsTest, CreateCountsTheSetsOfTheAdapter) {
  // With 30 sets planted, the two creates below reach 32 and the third is refused, which shows
  // that the new sets count towards the limit along with the planted ones.
  for (int k = 0; k < 30; ++k) host.addDiskSet(("S" + std::to_string(k)).c_str(), {}, 0);
  // Two sets made one after the other: each number and stamp a second apart (the waits are
  // virtual, the clock moves by them).
  KOR_DISK_SET ids[2] = {};
  for (int k = 0; k < 2; ++k) {
    KOR_DISKSET_CREATE_ARGS create = createArgs({static_cast<size_t>(k)}, k == 0 ? "Thirty-first" : "Thirty-second");
    const uint64_t slept = host.sleptMs();
    EXPECT_EQ(KorDiskSet(a, &ids[k], KOR_DS_CREATE, &create), KOR_STATUS_SUCCESS);
    // Each create makes two numbers, one for the id and one for the stamp, hence 2 x 1000 ms.
    // Without the waits, numbers taken from the clock could come out equal.
    EXPECT_GE(host.sleptMs() - slept, 2000u) << "a second for each number";
  }
  EXPECT_NE(ids[0].number, ids[1].number);
  EXPECT_NE(host.findDiskSet(&ids[0])->stamp, host.findDiskSet(&ids[1])->stamp);
  // Within one set too, the stamp has to differ from the number in its id, as the two are made
  // separately.
  EXPECT_NE(host.findDiskSet(&ids[0])->stamp, ids[0].number);
  KOR_DISKSET_CREATE_ARGS more = createArgs({2}, "Thirty-third");
  KOR_DISK_SET id = {};
  EXPECT_EQ(KorDiskSet(a, &id, KOR_DS_CREATE, &more), KOR_STS_TOO_MANY_DISK_SETS);
}

// The initialise switch takes legacy drives and gives every member a fresh MBR with the set
// attached for it; the set is detached again whatever the initialisation gave.
TEST_F(DiskSetOpsTest, CreateWithTheInitialiseSwitchWritesEveryMemberWhileAttached) {
  disks[0]->slice.type = 3;  // a host partition table
  disks[1]->slice.mbr = sim::SimSliceMbr::Absent;
  for (bool unreadable : {false, true}) {
    SCOPED_TRACE(unreadable ? "an MBR cannot be read" : "all readable");
    sets.clearSets();
    sets.resetLog();
    host.resetCounts();
    // The disk is set in both rounds, not just the second, so the outcome does not depend on what
    // an earlier round left on it.
    disks[2]->slice.mbr = unreadable ? sim::SimSliceMbr::Unreadable : sim::SimSliceMbr::Present;
    bool attachedWhileWritten = true;
    // Watches the MBR writes as they arrive and notes whether the set is attached at that moment.
    // Looking at the flag after the call would not do, since the set is detached by then.
    host.observe(sim::ctKey(6), [&](sim::SimRequestContext&, const _FIB&) {
      attachedWhileWritten = attachedWhileWritten && (host.diskSets().at(0)->flags & 0x20) != 0;
    });
    KOR_DISKSET_CREATE_ARGS create = createArgs({0, 1, 2, 3}, "Fresh");
    create.initialize = 1;
    KOR_DISK_SET id = {};
    ASSERT_EQ(KorDiskSet(a, &id, KOR_DS_CREATE, &create), KOR_STATUS_SUCCESS);
    // An unreadable MBR shows in the out word and not in the status, and costs no member. Drives 0
    // and 1 are written, drive 2 ends the pass and drive 3 is not reached, so two writes are
    // expected instead of four.
    EXPECT_EQ(create.out, unreadable ? 1u : 0u);
    EXPECT_EQ(host.members(*host.findDiskSet(&id)).size(), 4u);
    EXPECT_EQ(host.findDiskSet(&id)->flags & 0x20, 0u) << "detached again";
    EXPECT_EQ(sets.count(0, CL_ATTACH), 1u);
    EXPECT_EQ(sets.count(0, CL_DETACH), 1u);
    // The members in order until the unreadable one.
    EXPECT_EQ(fibsOf(sim::ctKey(6)).size(), unreadable ? 2u : 4u);
    EXPECT_TRUE(attachedWhileWritten);
  }
}

// ---- Add and remove --------------------------------------------------------------------------

TEST_F(DiskSetOpsTest, AddChecksEveryDriveBeforeTheFirstIsSent) {
  const KOR_DISK_SET id = idOf(host.addDiskSet("Set", {disks[0]}, 0));
  host.addDiskSet("Other", {disks[2]}, 0);
  KOR_DISK_SET set = id;
  struct Case {
    const char* what;
    std::vector<size_t> drives;
    std::function<void()> arrange;
    KOR_STATUS result;
  };
  // The cases run in this order on the same disks and lean on it: the third puts back the type the
  // second changed, and the fifth puts back the channel the fourth changed. In the first, drive 1
  // is acceptable and drive 2 is not, so an add sent for drive 1 would show that the checks were
  // not finished first. In the last, 64 reported members plus 1 exceeds the limit.
  const Case cases[] = {
      {"a drive of another set last", {1, 2}, [] {}, KOR_STS_DISK_IN_DISK_SET},
      {"a legacy drive", {1, 3}, [&] { disks[3]->slice.type = 3; }, KOR_STS_LEGACY_DISK},
      {"a drive without a slice", {1, 3}, [&] { disks[3]->slice.type = 6; host.adapter(0)->slices[static_cast<size_t>(host.adapter(0)->sliceOf(*disks[3]))] = nullptr; },
       KOR_STS_NO_SUCH_DEVICE},
      {"an unshared drive", {1}, [&] { disks[1]->drive.sharedChannel = 0; }, KOR_STS_DISK_SET_MIXED_CHANNELS},
      {"too many for the set", {1}, [&] { disks[1]->drive.sharedChannel = -1; host.findDiskSet(&id)->reportedMembers = 64; },
       kKorStsTooManyMembers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    sets.resetLog();
    KOR_DISKSET_ADD_ARGS add = drivesArgs<KOR_DISKSET_ADD_ARGS>(c.drives);
    EXPECT_EQ(KorDiskSet(a, &set, KOR_DS_ADD, &add), c.result);
    EXPECT_EQ(sets.count(0, CL_ADD_DRIVE), 0u);
    EXPECT_EQ(host.members(*host.findDiskSet(&id)).size(), 1u);
  }
  // Ends the planted count of 64, which would otherwise refuse the adds that follow for the wrong
  // reason.
  host.findDiskSet(&id)->reportedMembers = -1;
  // No drives: nothing to do. A set the controller does not hold present: nothing to add to.
  KOR_DISKSET_ADD_ARGS none = drivesArgs<KOR_DISKSET_ADD_ARGS>({});
  sets.resetLog();
  EXPECT_EQ(KorDiskSet(a, &set, KOR_DS_ADD, &none), KOR_STATUS_SUCCESS);
  EXPECT_EQ(sets.count(0, CL_ADD_DRIVE), 0u);
  // Without 0x04 the set is not present. The drive itself is fine, so the status comes from the
  // set.
  host.findDiskSet(&id)->flags = 0x08;
  KOR_DISKSET_ADD_ARGS one = drivesArgs<KOR_DISKSET_ADD_ARGS>({4});
  EXPECT_EQ(KorDiskSet(a, &set, KOR_DS_ADD, &one), KOR_STS_NO_DISK_SETS);
  EXPECT_EQ(sets.count(0, CL_ADD_DRIVE), 0u);
}

TEST_F(DiskSetOpsTest, AddWithTheInitialiseSwitchAttachesAroundTheMbrs) {
  const KOR_DISK_SET id = idOf(host.addDiskSet("Set", {disks[0]}, 0));
  KOR_DISK_SET set = id;
  disks[2]->slice.mbr = sim::SimSliceMbr::Unreadable;
  KOR_DISKSET_ADD_ARGS add = drivesArgs<KOR_DISKSET_ADD_ARGS>({1, 2, 3});
  add.initialize = 1;
  ASSERT_EQ(KorDiskSet(a, &set, KOR_DS_ADD, &add), KOR_STATUS_SUCCESS);
  // The add reports an incomplete initialisation as 2, where the create test above expects 1. All
  // three drives still join: 1 + 3 = 4 members.
  EXPECT_EQ(add.out, 2u) << "one drive's MBR could not be read";
  EXPECT_EQ(host.members(*host.findDiskSet(&id)).size(), 4u);
  // Drives 1 and 3 are written and drive 2 is passed over. The create's pass stops at an
  // unreadable drive instead, so the two operations differ in how many drives are left without a
  // fresh MBR.
  EXPECT_EQ(fibsOf(sim::ctKey(6)).size(), 2u);
  EXPECT_EQ(sets.count(0, CL_ATTACH), 1u);
  EXPECT_EQ(sets.count(0, CL_DETACH), 1u);
  EXPECT_EQ(host.findDiskSet(&id)->flags & 0x20, 0u);
  // Attached already: it stays attached.
  host.findDiskSet(&id)->flags |= 0x20;
  sets.resetLog();
  KOR_DISKSET_ADD_ARGS more = drivesArgs<KOR_DISKSET_ADD_ARGS>({4});
  more.initialize = 1;
  ASSERT_EQ(KorDiskSet(a, &set, KOR_DS_ADD, &more), KOR_STATUS_SUCCESS);
  EXPECT_EQ(more.out, 0u);
  // The set was attached before the call, so neither request is sent. A detach here would take
  // away an attachment the call did not make.
  EXPECT_EQ(sets.count(0, CL_ATTACH) + sets.count(0, CL_DETACH), 0u);
  EXPECT_EQ(host.findDiskSet(&id)->flags & 0x20, 0x20u);
}

// Each drive is removed or refused on its own: one of no set, one a container uses and one a
// task runs on stay (426, 137, 145) without force; the out word tells it, the result is the
// last request's. With force the task is stopped and the container deleted first.
TEST_F(DiskSetOpsTest, RemoveDecidesDriveByDrive) {
  const KOR_DISK_SET id = idOf(host.addDiskSet("Set", {disks[0], disks[1], disks[2], disks[3], disks[4]}, 0));
  KOR_DISK_SET set = id;
  const uint32_t container = host.addContainer(sim::kSimVolume, {disks[1]}, 5000, 0);
  uint32_t busy = 0;
  ASSERT_TRUE(disks[2]->addressOn(*host.adapter(0), nullptr, &busy));
  sim::SimJob job;
  // The job runs on the drive id of disk 2 as adapter 0 numbers it, which is how the remove finds
  // the drive busy.
  job.id = 77;
  job.code = 3;
  job.object = busy;
  tasks.add(0, job);

  // The order matters: disk 0, the one that can go, comes last, so its success becomes the call's
  // result while the out word 4 records that others stayed. Five members become four.
  KOR_DISKSET_REMOVE_ARGS remove = drivesArgs<KOR_DISKSET_REMOVE_ARGS>({1, 5, 2, 0});
  EXPECT_EQ(KorDiskSet(a, &set, KOR_DS_REMOVE, &remove), KOR_STATUS_SUCCESS);
  EXPECT_EQ(remove.out, 4u);
  EXPECT_EQ(host.members(*host.findDiskSet(&id)).size(), 4u);
  EXPECT_EQ(disks[0]->drive.set, nullptr);
  EXPECT_TRUE(host.adapter(0)->containers.exists(container)) << "nothing deleted without force";
  EXPECT_EQ(tasks.job(0, 77).status, 102u) << "the task runs on";

  KOR_DISKSET_REMOVE_ARGS forced = drivesArgs<KOR_DISKSET_REMOVE_ARGS>({1, 2});
  // Force clears both obstacles: disk 1 loses its container and disk 2 its task, and both leave,
  // taking the set from four members to two.
  forced.force = 1;
  EXPECT_EQ(KorDiskSet(a, &set, KOR_DS_REMOVE, &forced), KOR_STATUS_SUCCESS);
  EXPECT_EQ(forced.out, 0u);
  EXPECT_EQ(host.members(*host.findDiskSet(&id)).size(), 2u);
  EXPECT_FALSE(host.adapter(0)->containers.exists(container));
  EXPECT_GE(tasks.requestCount(104), 1u);

  // Nothing removed: the result is what kept the drives.
  KOR_DISKSET_REMOVE_ARGS stranger = drivesArgs<KOR_DISKSET_REMOVE_ARGS>({5});
  EXPECT_EQ(KorDiskSet(a, &set, KOR_DS_REMOVE, &stranger), KOR_STS_DISK_NOT_OWNED);
  // The out word stays 0 here, so it cannot be read as a sign that the drives were removed; the
  // status has to be looked at too.
  EXPECT_EQ(stranger.out, 0u);
  // Disks 3 and 4 are the two members left, so naming both would empty the set. Naming three
  // drives for a set of two is refused by the count instead, with a different status.
  KOR_DISKSET_REMOVE_ARGS all = drivesArgs<KOR_DISKSET_REMOVE_ARGS>({3, 4});
  EXPECT_EQ(KorDiskSet(a, &set, KOR_DS_REMOVE, &all), KOR_STS_DISK_SET_ALL_MEMBERS);
  KOR_DISKSET_REMOVE_ARGS more = drivesArgs<KOR_DISKSET_REMOVE_ARGS>({3, 4, 5});
  EXPECT_EQ(KorDiskSet(a, &set, KOR_DS_REMOVE, &more), kKorStsTooManyMembers);
}

// With the initialise switch a drive leaves with a fresh MBR, checked as a storage device's
// initialisation checks it (tasks and containers): by that initialisation on a set attached
// here, with the set attached for it otherwise.
TEST_F(DiskSetOpsTest, RemoveWithTheInitialiseSwitchWritesTheDrivesMbr) {
  // The container is made once, outside the loop, and has to keep disk 2 in the set in both
  // rounds.
  host.addContainer(sim::kSimVolume, {disks[2]}, 5000, 0);
  for (bool attached : {true, false}) {
    SCOPED_TRACE(attached ? "attached here" : "not attached");
    sets.clearSets();
    const KOR_DISK_SET id = idOf(host.addDiskSet("Set", {disks[0], disks[1], disks[2], disks[3]}, 0));
    KOR_DISK_SET set = id;
    // 0x24 is present and attached together, 0x04 present alone.
    host.findDiskSet(&id)->flags = attached ? 0x24u : 0x04u;
    host.resetCounts();
    sets.resetLog();
    KOR_DISKSET_REMOVE_ARGS remove = drivesArgs<KOR_DISKSET_REMOVE_ARGS>({attached ? size_t{0} : size_t{1}, 2});
    remove.initialize = 1;
    EXPECT_EQ(KorDiskSet(a, &set, KOR_DS_REMOVE, &remove), KOR_STATUS_SUCCESS);
    EXPECT_EQ(remove.out, 4u) << "the drive a container uses stays";
    EXPECT_EQ(disks[attached ? 0 : 1]->drive.set, nullptr);
    EXPECT_EQ(disks[2]->drive.set, host.findDiskSet(&id));
    // Two drives are named and one write goes out: the drive with a container is refused before
    // its MBR is touched.
    EXPECT_EQ(fibsOf(sim::ctKey(6)).size(), 1u) << "one fresh MBR";
    // On an attached set the call adds no attach or detach of its own. On a detached one it
    // attaches for the write and detaches again, so the flag ends as it began.
    EXPECT_EQ(sets.count(0, CL_ATTACH), attached ? 0u : 1u);
    EXPECT_EQ(sets.count(0, CL_DETACH), attached ? 0u : 1u);
    EXPECT_EQ(host.findDiskSet(&id)->flags & 0x20, attached ? 0x20u : 0u);
  }
}

// ---- Delete ------------------------------------------------------------------------------------

class DiskSetDeleteTest : public DiskSetOpsTest {
 protected:
  // A set of three drives owned by adapter 0, attached or not, with a container on each of the
  // first two drives.
  KOR_DISK_SET makeSet(bool attached, uint32_t containers = 2) {
    sim::SimDiskSet& set = host.addDiskSet("Doomed", {disks[0], disks[1], disks[2]}, 0);
    if (attached) set.flags |= 0x20;
    // Numbers are appended, so a test that makes sets in a loop has to delete the old containers
    // and clear `numbers` itself. Container k lies on disk k.
    for (uint32_t k = 0; k < containers; ++k) numbers.push_back(host.addContainer(sim::kSimVolume, {disks[k]}, 5000, 0));
    return idOf(set);
  }
  // Looks at adapter 0, where makeSet puts its containers. A container still locked after a delete
  // would mean that a path out of the call skipped the unlock.
  bool anyLocked() {
    for (const auto& info : host.adapter(0)->containers.ctrInfo)
      if ((info.second.flags & sim::SimContainers::kLocked) != 0) return true;
    return false;
  }
  std::vector<uint32_t> numbers;
};

TEST_F(DiskSetDeleteTest, AttachedSetGivesItsContainersUpThenGoes) {
  KOR_DISK_SET id = makeSet(true);
  std::vector<uint32_t> order;
  // The sub-command is the first word of the FIB's data. Just detach and delete are recorded, so
  // the queries sent in between do not affect the comparison of the order.
  host.observe(sim::fibKey(KOR_FIB_CLUSTER_COMMAND), [&](sim::SimRequestContext&, const _FIB& fib) {
    const uint32_t sub = korGetU32(fib.data, 0);
    if (sub == CL_DETACH || sub == CL_DELETE_DISK_SET) order.push_back(sub);
  });
  KOR_DISKSET_DELETE_ARGS del = {1, 0};
  ASSERT_EQ(KorDiskSet(a, &id, KOR_DS_DELETE, &del), KOR_STATUS_SUCCESS);
  EXPECT_EQ(order, (std::vector<uint32_t>{CL_DETACH, CL_DELETE_DISK_SET}));
  EXPECT_EQ(host.findDiskSet(&id), nullptr);
  for (uint32_t c : numbers) EXPECT_FALSE(host.adapter(0)->containers.exists(c)) << "offline " << c;
  EXPECT_EQ(fibsOf(sim::ctKey(133)).size(), 2u) << "each drained";
  EXPECT_FALSE(anyLocked());
  // Besides the two controller containers, the disks the host shows for them have to be deleted,
  // one for each.
  EXPECT_EQ(host.adapter(0)->disks.deletes.size(), 2u) << "the host's disks went";
}

TEST_F(DiskSetDeleteTest, CleanDeleteWritesFreshMbrsFirst) {
  struct Case {
    const char* what;
    bool attached;
    uint32_t unconditional;
    uint32_t destroys;  // container deletes sent
  };
  const Case cases[] = {
      {"attached here, containers deleted", true, 1, 2},
      {"attached here, containers deleted conditionally", true, 0, 2},
      {"not attached: attached for the MBRs", false, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sets.clearSets();
    for (uint32_t n : numbers) host.adapter(0)->containers.deleteContainer(n);
    numbers.clear();
    host.resetCounts();
    sets.resetLog();
    // The detached case is made without containers, so its expected number of container deletes is
    // 0.
    KOR_DISK_SET id = makeSet(c.attached, c.attached ? 2 : 0);
    KOR_DISKSET_DELETE_ARGS del = {c.unconditional, 1};
    ASSERT_EQ(KorDiskSet(a, &id, KOR_DS_DELETE, &del), KOR_STATUS_SUCCESS);
    EXPECT_EQ(host.findDiskSet(&id), nullptr);
    // The MBR goes to all three members, including the third, which carries no container.
    EXPECT_EQ(fibsOf(sim::ctKey(6)).size(), 3u) << "an MBR on each member";
    EXPECT_EQ(fibsOf(sim::ctKey(17)).size(), c.destroys);
    for (uint32_t n : numbers) EXPECT_FALSE(host.adapter(0)->containers.exists(n));
    EXPECT_EQ(sets.count(0, CL_ATTACH), c.attached ? 0u : 1u);
    // An attached set is deleted here without a separate detach, unlike the plain delete above,
    // where one comes first. A detached set is attached for the writes and detached before it
    // goes.
    EXPECT_EQ(sets.count(0, CL_DETACH), c.attached ? 0u : 1u);
  }
  // A set that cannot be attached is left as it is, its drives unwritten.
  sets.clearSets();
  host.resetCounts();
  KOR_DISK_SET id = makeSet(false, 0);
  refuseAt(sim::clusterKey(CL_ATTACH), 0);
  KOR_DISKSET_DELETE_ARGS del = {1, 1};
  // The attach comes before the first MBR write, so its refusal stops the delete while the drives
  // and the set are still as they were.
  EXPECT_EQ(KorDiskSet(a, &id, KOR_DS_DELETE, &del), KOR_STS_DISK_SET_ATTACH_FAILED);
  EXPECT_NE(host.findDiskSet(&id), nullptr);
  EXPECT_EQ(fibsOf(sim::ctKey(6)).size(), 0u);
}

TEST_F(DiskSetDeleteTest, SetOfNobodyOrOfThePartner) {
  // Nobody's: taken first (with the sequence + 1), then deleted.
  KOR_DISK_SET id = makeSet(false, 0);
  host.findDiskSet(&id)->owner = 0;
  KOR_DISKSET_DELETE_ARGS del = {0, 0};
  ASSERT_EQ(KorDiskSet(a, &id, KOR_DS_DELETE, &del), KOR_STATUS_SUCCESS);
  EXPECT_EQ(sets.count(0, CL_TAKE_OWNERSHIP), 1u);
  EXPECT_EQ(host.findDiskSet(&id), nullptr);
  // The partner's: deleted there.
  id = makeSet(false, 0);
  host.findDiskSet(&id)->owner = kSerialB;
  sets.resetLog();
  ASSERT_EQ(KorDiskSet(a, &id, KOR_DS_DELETE, &del), KOR_STATUS_SUCCESS);
  // Adapter 0 sends no delete of its own; the request goes out on the adapter that owns the set,
  // although the call was made on `a`.
  EXPECT_EQ(sets.count(0, CL_DELETE_DISK_SET), 0u);
  EXPECT_EQ(sets.count(1, CL_DELETE_DISK_SET), 1u);
  EXPECT_EQ(host.findDiskSet(&id), nullptr);
}

// The tasks on the containers are stopped in rounds a second apart: tasks that are there again
// for two rounds end in the third; tasks that never end give up after seven (113, the delete 145).
TEST_F(DiskSetDeleteTest, ContainerTasksAreStoppedInRounds) {
  struct Case {
    uint32_t rounds;  // lists that still show a task
    KOR_STATUS result;
    uint64_t aborts;
  };
  // With 3, the first three lists show a task, each is aborted and the fourth list is clear: 3
  // aborts and success. With 100 a task is there whenever the list is read, so the call gives up
  // after 7 aborts and the set stays.
  const Case cases[] = {{3, KOR_STATUS_SUCCESS, 3}, {100, KOR_STS_CONTAINER_HAS_TASK, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rounds);
    sets.clearSets();
    for (uint32_t n : numbers) host.adapter(0)->containers.deleteContainer(n);
    numbers.clear();
    KOR_DISK_SET id = makeSet(true, 1);
    const uint32_t container = numbers[0];
    // Each list of the container's tasks shows a fresh running task, `rounds` times; a stopped
    // task leaves the list once its end has been read.
    auto lists = std::make_shared<uint32_t>(0);
    host.wrap(sim::aifKey(101), [&, lists](sim::SimRequestContext&, _FIB& fib, const sim::SimAnswer& model) {
      // The counter moves just for lists of this container, because the second half of the test is
      // not evaluated for others.
      if (korGetU32(fib.data, 4) == container && (*lists)++ < c.rounds) {
        sim::SimJob job;
        // The first task of the round with 3 gets 500 + 3000 + 1 = 3501 and that of the round with
        // 100 gets 100501, so ids differ between lists and between rounds.
        job.id = 500 + 1000 * c.rounds + *lists;  // an aborted job's id is not used again
        job.code = 101;
        job.object = container;
        tasks.add(0, job);
        tasks.forgetAfterDetails(job.id);
      }
      return model();
    });
    const uint64_t aborts = tasks.requestCount(104);
    const uint64_t slept = host.sleptMs();
    KOR_DISKSET_DELETE_ARGS del = {1, 0};
    EXPECT_EQ(KorDiskSet(a, &id, KOR_DS_DELETE, &del), c.result);
    EXPECT_EQ(tasks.requestCount(104) - aborts, c.aborts);
    // A second passes for each round: at least 3000 ms in the first case and 7000 ms in the
    // second. The clock is virtual, so the test itself does not wait.
    EXPECT_GE(host.sleptMs() - slept, 1000 * std::min<uint64_t>(c.aborts, 7));
    EXPECT_EQ(host.findDiskSet(&id) == nullptr, c.result == KOR_STATUS_SUCCESS);
    // The hook holds references to this round's container number and case, so it is taken off
    // before they go.
    host.restore(sim::aifKey(101));
    for (const sim::SimJob& j : tasks.jobs(0)) tasks.remove(0, j.id);
  }
}

// ---- A failure at every request ---------------------------------------------------------------

// Runs `act` once cleanly to count its FIBs, then again with each FIB in turn failing in the
// driver, from the scenario `arrange` makes each time: `check` sees the result of every run. No
// run leaves a set attached that was not attached before, nor a container locked.
class DiskSetFaultTest : public DiskSetDeleteTest {
 protected:
  void everyFib(const std::function<void()>& arrange, const std::function<KOR_STATUS()>& act,
                const std::function<void(KOR_STATUS, uint32_t)>& check) {
    // The clean run fixes how many FIBs there are to fail. This relies on `arrange` building the
    // same scenario and `act` sending the same requests up to the fault, otherwise index k would
    // mean a different request from run to run.
    arrange();
    host.resetCounts();
    ASSERT_EQ(act(), KOR_STATUS_SUCCESS) << "the clean run";
    const uint64_t fibs = host.count(sim::SimRequest::SendFib);
    ASSERT_GT(fibs, 5u);
    uint32_t failed = 0;
    for (uint32_t k = 0; k < fibs; ++k) {
      SCOPED_TRACE(testing::Message() << "FIB " << k + 1 << " of " << fibs << " fails");
      arrange();
      std::vector<bool> attachedBefore;
      // Noted by position, since the sets are compared by position again after the run. A set
      // beyond the noted ones was made by the call itself and must not be attached.
      for (const sim::SimDiskSet* set : host.diskSets()) attachedBefore.push_back((set->flags & 0x20) != 0);
      // Lets k FIBs pass and fails one with EIO. With 12 FIBs, k runs from 0 to 11, so the first
      // and the last are covered as well.
      host.failRequest(sim::SimRequest::SendFib, EIO, k, 1);
      const KOR_STATUS status = act();
      // The fault is lifted before `check` runs, because checks may send requests of their own,
      // such as the information query after a create.
      host.clearFaults();
      if (status != KOR_STATUS_SUCCESS) ++failed;
      check(status, k);
      const std::vector<sim::SimDiskSet*> now = host.diskSets();
      for (size_t n = 0; n < now.size(); ++n)
        if (n >= attachedBefore.size() || !attachedBefore[n]) {
          EXPECT_EQ(now[n]->flags & 0x20, 0u) << "left attached";
        }
      EXPECT_FALSE(anyLocked());
    }
    // Some faults are absorbed and the call still succeeds. If no run failed at all, the faults
    // would not have reached the calls, and the checks above would prove little.
    EXPECT_GT(failed, 0u);
  }
  void reset() {
    sets.clearSets();
    for (uint32_t c = 0; c < 64; ++c)
      if (host.adapter(0)->containers.exists(c)) host.adapter(0)->containers.deleteContainer(c);
    // Clears what the model remembers about containers, lock flags included, so that anyLocked
    // speaks of the run just made.
    host.adapter(0)->containers.ctrInfo.clear();
    numbers.clear();
    for (sim::SimDevice* d : disks) {
      d->slice.mbr = sim::SimSliceMbr::Present;
      d->slice.type = 6;
    }
    sets.resetLog();
  }
};

TEST_F(DiskSetFaultTest, CreateOfFourDrivesWithTheirMbrs) {
  KOR_DISK_SET id = {};
  KOR_DISKSET_CREATE_ARGS create;
  everyFib([&] { reset(); },
           [&] {
             create = createArgs({0, 1, 2, 3}, "Shelf");
             create.initialize = 1;
             // Emptied before each run, so that the lookup in the check cannot find a set through
             // the id of an earlier run.
             id = {};
             return KorDiskSet(a, &id, KOR_DS_CREATE, &create);
           },
           [&](KOR_STATUS status, uint32_t) {
             const sim::SimDiskSet* set = host.findDiskSet(&id);
             if (status != KOR_STATUS_SUCCESS) {
               EXPECT_TRUE(host.diskSets().empty()) << "a failed create made no set";
               return;
             }
             ASSERT_NE(set, nullptr);
             const std::vector<sim::SimDevice*> members = host.members(*set);
             // Drives whose create request failed before the set existed stay out of it.
             if (create.out == 0) {
               ASSERT_GE(members.size(), 1u);
               EXPECT_EQ(members.back(), disks[3]);
               for (size_t k = 0; k < members.size(); ++k) EXPECT_EQ(members[k], disks[4 - members.size() + k]);
             }
             // The count the adapter reports has to match the model even when a drive was left
             // out.
             EXPECT_EQ(DS_InfoWord(infoOf(a, id), kDsInfoMembers), members.size());
           });
}

TEST_F(DiskSetFaultTest, ExtendByTwoDrives) {
  KOR_DISK_SET id = {};
  KOR_DISKSET_ADD_ARGS add;
  everyFib([&] { reset(); id = idOf(host.addDiskSet("Shelf", {disks[0], disks[1]}, 0)); },
           [&] {
             add = drivesArgs<KOR_DISKSET_ADD_ARGS>({2, 3});
             return KorDiskSet(a, &id, KOR_DS_ADD, &add);
           },
           [&](KOR_STATUS status, uint32_t) {
             // The set starts with two members. A failed call leaves 2; a successful one has 4
             // when the out word is 0 and 3 otherwise, since one failing FIB can cost one drive at
             // most.
             const size_t members = host.members(*host.findDiskSet(&id)).size();
             if (status != KOR_STATUS_SUCCESS) {
               EXPECT_EQ(members, 2u) << "a failed check adds nothing";
             } else {
               EXPECT_EQ(members, add.out == 0 ? 4u : 3u);
             }
           });
}

TEST_F(DiskSetFaultTest, DeleteOfAnAttachedSetWithTwoContainers) {
  KOR_DISK_SET id = {};
  // A failed delete is not held to a particular state here, as it may stop after some containers
  // are gone. What must still hold is checked by everyFib: no set newly attached and no container
  // locked.
  everyFib([&] { reset(); id = makeSet(true); },
           [&] {
             KOR_DISKSET_DELETE_ARGS del = {1, 0};
             return KorDiskSet(a, &id, KOR_DS_DELETE, &del);
           },
           [&](KOR_STATUS status, uint32_t) {
             if (status == KOR_STATUS_SUCCESS) {
               EXPECT_EQ(host.findDiskSet(&id), nullptr);
               for (uint32_t c : numbers) EXPECT_FALSE(host.adapter(0)->containers.exists(c));
             }
           });
}

TEST_F(DiskSetFaultTest, OwnershipMoveToThePartner) {
  KOR_DISK_SET id = {};
  everyFib([&] { reset(); id = idOf(host.addDiskSet("Shelf", {disks[0], disks[1]}, 0)); },
           [&] {
             // The wanted block is built by hand instead of read with infoOf. A read would put its
             // FIBs among those being failed, and infoOf itself expects success.
             KOR_DISK_SET_INFO wanted = {};
             korPutU64(wanted.bytes, kDsInfoOwner, 1);
             // Six bytes take in the terminator. The label has to match the set's present one,
             // since the check below wants it unchanged.
             std::memcpy(wanted.bytes + kDsInfoLabel, "Shelf", 6);
             korPutU32(wanted.bytes, kDsInfoState, 1);
             return KorDiskSetSetAttributes(a, &id, &wanted, 0);
           },
           [&](KOR_STATUS status, uint32_t) {
             const sim::SimDiskSet* set = host.findDiskSet(&id);
             ASSERT_NE(set, nullptr);
             if (status == KOR_STATUS_SUCCESS) {
               EXPECT_EQ(set->owner, kSerialB);
             } else {
               // After a failed move the set may be with either adapter. A fault between the
               // release and the take must not leave owner 0, so the release has to be made good.
               EXPECT_NE(set->owner, 0u) << "never left with nobody";
             }
             EXPECT_STREQ(set->label, "Shelf");
           });
}

// A pair whose shared channel is adapter 0's bus 1 and adapter 1's bus 0: what is forwarded to
// the partner names the drives as the partner sees them.
class DiskSetPartnerViewTest : public DiskSetTest {
 protected:
  void SetUp() override {
    DiskSetTest::SetUp();
    // The shared channel is bus 1 for adapter 0 and bus 0 for the partner. With equal numbers, as
    // in the other fixture, a drive forwarded without translation would go unnoticed.
    openPair(0);
    disks = sharedDisks(4);
  }
  template <typename Args>
  Args drivesArgs(const std::vector<size_t>& which) {
    return drivesArgsOf<Args>(disks, which);
  }
  // Gives the drive id under which adapter 1 knows the disk, the value expected in requests that
  // adapter sends.
  uint32_t partnerId(const sim::SimDevice& d) {
    uint32_t id = 0;
    EXPECT_TRUE(d.addressOn(*host.adapter(1), nullptr, &id));
    return id;
  }
  std::vector<sim::SimDevice*> disks;
};

TEST_F(DiskSetPartnerViewTest, CreateAddAndRemoveThroughThePartner) {
  KOR_DISKSET_CREATE_ARGS create = drivesArgs<KOR_DISKSET_CREATE_ARGS>({0, 1, 2});
  // Copies the six letters without a terminator; the zeroed record supplies it.
  std::memcpy(create.label, "Theirs", 6);
  create.viaPartner = 1;
  KOR_DISK_SET id = {};
  ASSERT_EQ(KorDiskSet(a, &id, KOR_DS_CREATE, &create), KOR_STATUS_SUCCESS);
  EXPECT_EQ(sets.count(0, CL_CREATE_DISK_SET), 0u);
  const sim::SimClusterRequest made = sets.requests(1, CL_CREATE_DISK_SET).at(0);
  // The caller named the drives by adapter 0's addresses, so finding the partner's id here shows
  // that they were translated on the way.
  EXPECT_EQ(korGetU32(made.data.data(), kDsMemberDrive), partnerId(*disks[0]));
  EXPECT_EQ(korGetU64(made.data.data(), kDsRecOwner), kSerialB);
  EXPECT_EQ(id.creatorId, kSerialB) << "the caller has the partner's new set";
  EXPECT_EQ(host.findDiskSet(&id)->owner, kSerialB);
  EXPECT_GE(sets.rescans(0, kDsRescanChanged), 1u) << "a local rescan after the partner's change";

  // A set the partner owns is changed there, with the drives in its view.
  KOR_DISKSET_ADD_ARGS add = drivesArgs<KOR_DISKSET_ADD_ARGS>({3});
  // This record does not ask for the partner. The set's owner decides, and that is adapter 1, so
  // the request goes there all the same.
  ASSERT_EQ(KorDiskSet(a, &id, KOR_DS_ADD, &add), KOR_STATUS_SUCCESS);
  EXPECT_EQ(korGetU32(sets.requests(1, CL_ADD_DRIVE).back().data.data(), kDsMemberDrive), partnerId(*disks[3]));
  KOR_DISKSET_REMOVE_ARGS remove = drivesArgs<KOR_DISKSET_REMOVE_ARGS>({1});
  ASSERT_EQ(KorDiskSet(a, &id, KOR_DS_REMOVE, &remove), KOR_STATUS_SUCCESS);
  EXPECT_EQ(korGetU32(sets.requests(1, CL_REMOVE_DRIVE).back().data.data(), kDsMemberDrive), partnerId(*disks[1]));
  EXPECT_EQ(host.members(*host.findDiskSet(&id)).size(), 3u);
  for (uint32_t sub : {CL_ADD_DRIVE, CL_REMOVE_DRIVE}) EXPECT_EQ(sets.count(0, sub), 0u);

  // A drive the partner cannot see, and no partner at all.
  KOR_DISKSET_CREATE_ARGS unshared = drivesArgs<KOR_DISKSET_CREATE_ARGS>({0});
  unshared.viaPartner = 1;
  // Target 5 on bus 0 is a drive of adapter 0's own channel. It has no counterpart on the partner,
  // so the create cannot be forwarded and fails as a whole.
  unshared.drives[0].bus = 0;  // adapter 0's own channel
  sets.drive(0, 0, 5, sim::SimSliceMbr::Present, 6, 1);
  unshared.drives[0].target = 5;
  KOR_DISK_SET other = {};
  EXPECT_EQ(KorDiskSet(a, &other, KOR_DS_CREATE, &unshared), KOR_STS_DISK_SET_CREATE_FAILED);
  contextOf(a)->partnerHandle = 0;
  KOR_DISKSET_CREATE_ARGS alone = drivesArgs<KOR_DISKSET_CREATE_ARGS>({3});
  alone.viaPartner = 1;
  // Disk 3 joined this set above. Removing the set frees the disk, which leaves the missing
  // partner as the reason for the refusal.
  host.removeDiskSet(*host.findDiskSet(&id));
  EXPECT_EQ(KorDiskSet(a, &other, KOR_DS_CREATE, &alone), KOR_STS_NOT_FOUND);
}

}  // namespace
