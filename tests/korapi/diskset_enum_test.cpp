/*
 * Checks how disk sets, their members, labels and containers are enumerated, and how the adapter
 * holding a given set is found. The first fixture works on one opened adapter: a test puts sets on
 * the simulated host, runs the call with a recorder as its callback, and compares the recorded
 * calls and often the requests sent. The second fixture leaves the opening to the library across
 * three adapters, so it also checks that no descriptor or handle stays behind. Faults, announced
 * counts and paused flags outlive the call they were set for, so they have to be undone before a
 * later step that expects normal answers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "apps/korapi/fa_container.h"
#include "diskset_fixture.h"
#include "sim/SimContainers.h"

namespace {

// What a disk-set callback was called with; it answers `answer` from call `answerFrom` on.
struct SetCalls {
  // Holds a copy of the information, because the callback's pointer need not be valid after the
  // callback returns. withInfo tells a null pointer from information that is all zero; without a
  // pointer, info stays zeroed.
  struct Call {
    KOR_STATUS status;
    bool withInfo;
    KOR_DISK_SET_INFO info;
  };
  std::vector<Call> calls;
  // The default lets the enumeration go on; tests set 0 to end it.
  KOR_STATUS answer = KOR_STATUS_SUCCESS;
  size_t answerFrom = 0;

  static KOR_STATUS record(KOR_STATUS status, void* context, KOR_DISK_SET_INFO* info) {
    SetCalls* self = static_cast<SetCalls*>(context);
    Call call{status, info != nullptr, {}};
    if (info != nullptr) call.info = *info;
    self->calls.push_back(call);
    // The call was already added, so the size is its number counted from 1. With answerFrom 0 the
    // first call (1 > 0) gets `answer`; with 2 the first two get success and the third is the
    // first to get `answer`.
    return self->calls.size() > self->answerFrom ? self->answer : KOR_STATUS_SUCCESS;
  }
  // Calls without information are left out, so this list can be shorter than `calls`, for instance
  // when the enumeration closes with a failure.
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const Call& c : calls)
      if (c.withInfo) out.push_back(std::string(reinterpret_cast<const char*>(c.info.bytes + kDsInfoLabel)));
    return out;
  }
};

// The counterpart for member enumeration. It has no starting point for its answer: the first call
// already gets it.
struct MemberCalls {
  struct Call {
    KOR_STATUS status;
    bool withDevice;
    KOR_STORAGE_DEVICE device;
  };
  std::vector<Call> calls;
  KOR_STATUS answer = KOR_STATUS_SUCCESS;

  static KOR_STATUS record(KOR_STATUS status, void* context, KOR_STORAGE_DEVICE* device) {
    MemberCalls* self = static_cast<MemberCalls*>(context);
    Call call{status, device != nullptr, {}};
    if (device != nullptr) call.device = *device;
    self->calls.push_back(call);
    return self->answer;
  }
};

// Compares raw bytes, so fields that no test names have to be zero as well, and so does any
// padding.
bool zeroDevice(const KOR_STORAGE_DEVICE& d) {
  const KOR_STORAGE_DEVICE zero = {};
  return std::memcmp(&d, &zero, sizeof d) == 0;
}

class DiskSetEnumTest : public DiskSetTest {
 protected:
  void SetUp() override {
    DiskSetTest::SetUp();
    openOne();
    disks = host.adapter(0)->addDisks(8);
  }

  // `count` sets of one disk each, labelled "Set 1" ... (made on the host, as another session
  // would have left them).
  void makeSets(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      // Labels count from 1 and diskSets() from 0, so "Set 2" is diskSets()[1].
      const std::string label = "Set " + std::to_string(i + 1);
      host.addDiskSet(label.c_str(), {}, 0).owner = kSerialA;
    }
  }

  std::vector<sim::SimDevice*> disks;
};

// ---- The sets -----------------------------------------------------------------------------

TEST_F(DiskSetEnumTest, EverySetReachesTheCallbackOnceWithItsInformation) {
  host.addDiskSet("Alpha", {disks[0], disks[1]});
  // This attribute is what the information reports as the spare-pool word, checked below.
  host.addDiskSet("Beta", {disks[2]}).attributes = 1;
  host.addDiskSet("Gamma", {disks[3]});
  // Clears the request log so that the counts and .at(0) below refer to this enumeration.
  sets.resetLog();
  SetCalls calls;
  ASSERT_EQ(KorEnumDiskSets(a, nullptr, SetCalls::record, &calls), KOR_STATUS_SUCCESS);
  EXPECT_EQ(calls.labels(), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
  ASSERT_EQ(calls.calls.size(), 3u);
  for (const SetCalls::Call& c : calls.calls) EXPECT_EQ(c.status, KOR_STATUS_SUCCESS);
  EXPECT_EQ(DS_InfoWord(calls.calls[0].info, kDsInfoMembers), 2u);
  EXPECT_EQ(DS_InfoWord(calls.calls[1].info, kDsInfoSparePool), 1u);
  EXPECT_EQ(DS_InfoOwner(calls.calls[2].info), kSerialA);
  // One list request, then one record request per set.
  EXPECT_EQ(sets.count(0, CL_GET_ALL_DISK_SETS), 1u);
  EXPECT_EQ(sets.count(0, CL_GET_DISK_SET), 3u);
  const sim::SimClusterRequest list = sets.requests(0, CL_GET_ALL_DISK_SETS).at(0);
  EXPECT_EQ(korGetU32(list.data.data(), kDsListWordA), 1u);
  EXPECT_EQ(korGetU32(list.data.data(), kDsListWordB), 1u);
  // A buffer of 4096 bytes is offered with the request even though three ids fit into the answer
  // itself.
  EXPECT_EQ(korGetU32(list.data.data(), kDsListBufferLength), 4096u);
}

TEST_F(DiskSetEnumTest, AdapterWithoutSetsCallsNobody) {
  SetCalls calls;
  // Having no sets is not a read failure: the status is the same as for an unreadable list, but
  // the callback is not called.
  EXPECT_EQ(KorEnumDiskSets(a, nullptr, SetCalls::record, &calls), KOR_STS_NO_DISK_SETS);
  EXPECT_TRUE(calls.calls.empty());
  // For the label check an adapter without sets is a success, since no label can be in use; for
  // the find below it means the set is not there.
  EXPECT_EQ(KorCheckDupDiskSetName(a, "Anything"), KOR_STATUS_SUCCESS);
  const KOR_DISK_SET id = diskSet(1, kSerialA);
  EXPECT_EQ(KorFindDiskSet(a, &id), KOR_STS_NO_DISK_SETS);
}

TEST_F(DiskSetEnumTest, CallbackEndsTheEnumeration) {
  makeSets(3);
  SetCalls calls;
  // Success is not zero here; zero is the answer that stops. Stopping is no error, so the
  // enumeration itself still returns success.
  calls.answer = static_cast<KOR_STATUS>(0);
  EXPECT_EQ(KorEnumDiskSets(a, nullptr, SetCalls::record, &calls), KOR_STATUS_SUCCESS);
  EXPECT_EQ(calls.calls.size(), 1u);
}

TEST_F(DiskSetEnumTest, GivenSetIsTheOnlyOneReported) {
  makeSets(3);
  const KOR_DISK_SET second = idOf(*host.diskSets()[1]);
  sets.resetLog();
  SetCalls calls;
  EXPECT_EQ(KorEnumDiskSets(a, &second, SetCalls::record, &calls), KOR_STATUS_SUCCESS);
  EXPECT_EQ(calls.labels(), (std::vector<std::string>{"Set 2"}));
  EXPECT_EQ(sets.count(0, CL_GET_ALL_DISK_SETS), 0u) << "no list is asked for";

  // A set the controller does not have: the callback hears 424, the read's failure returns.
  const KOR_DISK_SET unknown = diskSet(0x99, kSerialA);
  SetCalls none;
  EXPECT_EQ(KorEnumDiskSets(a, &unknown, SetCalls::record, &none), KOR_STS_DISK_NOT_OWNED);
  ASSERT_EQ(none.calls.size(), 1u);
  // The two statuses differ on purpose of the check: the callback learns that no more sets follow,
  // while the caller gets the reason.
  EXPECT_EQ(none.calls[0].status, KOR_STS_NO_MORE_DISK_SETS);
  EXPECT_FALSE(none.calls[0].withInfo);
}

TEST_F(DiskSetEnumTest, UnreadableListOrEntryIsToldTheCallback) {
  makeSets(3);
  {
    sets.adapter(0).status[CL_GET_ALL_DISK_SETS] = 9;
    SetCalls calls;
    EXPECT_EQ(KorEnumDiskSets(a, nullptr, SetCalls::record, &calls), KOR_STS_NO_DISK_SETS);
    ASSERT_EQ(calls.calls.size(), 1u);
    EXPECT_EQ(calls.calls[0].status, KOR_STS_NO_MORE_DISK_SETS);
    EXPECT_FALSE(calls.calls[0].withInfo);
    // The status would otherwise stay in force and the next block would fail on the list before
    // reaching any record.
    sets.adapter(0).status.clear();
  }
  {
    // The second set's record cannot be read: the first was reported, then 424.
    host.failAt(sim::clusterKey(CL_GET_DISK_SET), EIO, 1, 1);
    SetCalls calls;
    EXPECT_EQ(KorEnumDiskSets(a, nullptr, SetCalls::record, &calls), KOR_STS_UX_IOCTL_FAILED);
    // Three sets but two calls: the first set, then the closing failure. The third set is not
    // tried after the second one fails, and the caller gets the driver's failure, not the
    // callback's 424.
    ASSERT_EQ(calls.calls.size(), 2u);
    EXPECT_EQ(calls.calls[0].status, KOR_STATUS_SUCCESS);
    EXPECT_EQ(calls.calls[1].status, KOR_STS_NO_MORE_DISK_SETS);
    host.clearFaults();
  }
  {
    // A set the controller no longer holds present is passed over without a call.
    host.diskSets()[0]->flags = 0x08;
    SetCalls calls;
    EXPECT_EQ(KorEnumDiskSets(a, nullptr, SetCalls::record, &calls), KOR_STATUS_SUCCESS);
    EXPECT_EQ(calls.labels(), (std::vector<std::string>{"Set 2", "Set 3"}));
  }
}

// Up to 16 ids come in the answer itself, more through the caller's page-aligned buffer; a
// count beyond the 64 a list holds is not read at all (none of it past the record or buffer).
TEST_F(DiskSetEnumTest, IdsComeInTheRecordOrTheBufferUpToSixtyFour) {
  struct Case {
    uint32_t sets;
    int64_t announced;  // -1: the sets themselves
    KOR_STATUS result;
    size_t calls;
  };
  // 16 and 17 lie on either side of what the answer record holds, 64 and 65 on either side of what
  // a list may hold. The last case has three real sets but announces 300, which shows that the
  // announced number decides and not the sets present.
  const Case cases[] = {
      {16, -1, KOR_STATUS_SUCCESS, 16},
      {17, -1, KOR_STATUS_SUCCESS, 17},
      {64, -1, KOR_STATUS_SUCCESS, 64},
      {65, -1, KOR_STS_NO_DISK_SETS, 1},
      {3, 300, KOR_STS_NO_DISK_SETS, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sets << " sets, " << c.announced << " announced");
    // Sets of the previous case would add to the count and take up the same labels.
    sets.clearSets();
    makeSets(c.sets);
    sets.adapter(0).reportedSets = c.announced;
    SetCalls calls;
    EXPECT_EQ(KorEnumDiskSets(a, nullptr, SetCalls::record, &calls), c.result);
    ASSERT_EQ(calls.calls.size(), c.calls);
    if (c.result == KOR_STATUS_SUCCESS) {
      // The last label proves that the ids were read to the end, for 17 and 64 sets out of the
      // buffer.
      EXPECT_EQ(calls.labels().back(), "Set " + std::to_string(c.sets));
    } else {
      EXPECT_EQ(calls.calls[0].status, KOR_STS_NO_MORE_DISK_SETS);
    }
    // Only counting reads no ids: the announced number as it is.
    int32_t count = -1;
    // A null list asks for the count alone. No ids are stored, so the limit of 64 does not apply
    // and both 65 and 300 come back with success.
    EXPECT_EQ(DS_GetAllDiskSets(contextOf(a), nullptr, &count), KOR_STATUS_SUCCESS);
    EXPECT_EQ(count, c.announced >= 0 ? c.announced : static_cast<int64_t>(c.sets));
  }
}

TEST_F(DiskSetEnumTest, FindTellsWhetherTheAdapterKnowsTheSet) {
  // With 20 sets the ids come through the buffer, and the last one is found only if the search
  // covers the whole list.
  makeSets(20);
  const KOR_DISK_SET last = idOf(*host.diskSets().back());
  EXPECT_EQ(KorFindDiskSet(a, &last), KOR_STATUS_SUCCESS);
  KOR_DISK_SET other = last;
  other.creatorId ^= 1;  // same number, another creator
  EXPECT_EQ(KorFindDiskSet(a, &other), KOR_STS_NO_DISK_SETS);
  EXPECT_EQ(KorFindDiskSet(a, nullptr), KOR_STS_MISSING_ARGUMENT);
  host.failAt(sim::clusterKey(CL_GET_ALL_DISK_SETS), EIO);
  // The driver's failure is not passed on: a list that cannot be read gives the same answer as a
  // set that is not in it.
  EXPECT_EQ(KorFindDiskSet(a, &last), KOR_STS_NO_DISK_SETS);
}

TEST_F(DiskSetEnumTest, FramesOfTheReadersRefuseAsEveryReadOnlyCallDoes) {
  makeSets(1);
  const KOR_DISK_SET id = idOf(*host.diskSets()[0]);
  KOR_DISK_SET_INFO info;
  uint32_t length = 32;
  char name[32];
  SetCalls setCalls;
  MemberCalls memberCalls;
  // Each entry wraps one call so that the loop can run it with any handle; the name labels a
  // failure.
  const std::vector<std::pair<const char*, std::function<KOR_STATUS(KOR_HANDLE)>>> calls = {
      {"KorEnumDiskSets", [&](KOR_HANDLE h) { return KorEnumDiskSets(h, nullptr, SetCalls::record, &setCalls); }},
      {"KorEnumDiskSetMembers",
       [&](KOR_HANDLE h) { return KorEnumDiskSetMembers(h, &id, MemberCalls::record, &memberCalls); }},
      {"KorGetDiskSetInfo", [&](KOR_HANDLE h) { return KorGetDiskSetInfo(h, &id, &info); }},
      {"KorFindDiskSet", [&](KOR_HANDLE h) { return KorFindDiskSet(h, &id); }},
      {"KorGetNextDiskSetName",
       [&](KOR_HANDLE h) {
         // A successful call replaces the length with that of the name, so the full room is put
         // back each time.
         length = sizeof name;
         return KorGetNextDiskSetName(h, &length, name);
       }},
      {"KorCheckDupDiskSetName", [&](KOR_HANDLE h) { return KorCheckDupDiskSetName(h, "x"); }},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(call.first);
    EXPECT_EQ(call.second(0x7777), KOR_STS_INVALID_HANDLE);
    contextOf(a)->paused = 1;
    EXPECT_EQ(call.second(a), KOR_STS_ADAPTER_PAUSED);
    contextOf(a)->paused = 0;
    // The success at the end shows that the two refusals came from the handle and the paused flag,
    // not from the arguments.
    EXPECT_EQ(call.second(a), KOR_STATUS_SUCCESS);
  }
  // A remote connection's enumerations are the remote service's, not here.
  contextOf(a)->connectionKind = 1;
  EXPECT_EQ(KorEnumDiskSets(a, nullptr, SetCalls::record, &setCalls), KOR_STS_NOT_IMPLEMENTED);
  EXPECT_EQ(KorEnumDiskSetMembers(a, &id, MemberCalls::record, &memberCalls), KOR_STS_NOT_IMPLEMENTED);
  contextOf(a)->connectionKind = 0;
}

// ---- Members ------------------------------------------------------------------------------

TEST_F(DiskSetEnumTest, MembersEachReachTheCallbackThenTheClosingTen) {
  const KOR_DISK_SET id = idOf(host.addDiskSet("Alpha", {disks[1], disks[2], disks[3]}));
  // Makes the member request read with .at(0) below the one sent by this enumeration.
  sets.resetLog();
  MemberCalls calls;
  ASSERT_EQ(KorEnumDiskSetMembers(a, &id, MemberCalls::record, &calls), KOR_STATUS_SUCCESS);
  // Three members and the closing call.
  ASSERT_EQ(calls.calls.size(), 4u);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(calls.calls[k].status, KOR_STATUS_SUCCESS);
    // The set starts at disks[1], so member k is disk k + 1.
    const KOR_STORAGE_DEVICE want = addressOf(*disks[k + 1]);
    EXPECT_EQ(calls.calls[k].device.bus, want.bus);
    EXPECT_EQ(calls.calls[k].device.target, want.target);
    EXPECT_EQ(calls.calls[k].device.lun, want.lun);
    EXPECT_EQ(calls.calls[k].device.adapterId, static_cast<uint32_t>(kSerialA));
  }
  EXPECT_EQ(calls.calls[3].status, static_cast<KOR_STATUS>(10));
  // The closing call passes a device that is all zero, whereas a failure passes a null pointer, as
  // the edge cases show.
  ASSERT_TRUE(calls.calls[3].withDevice);
  EXPECT_TRUE(zeroDevice(calls.calls[3].device)) << "the closing call names no member";
  const sim::SimClusterRequest request = sets.requests(0, CL_GET_MEMBERS).at(0);
  EXPECT_EQ(std::memcmp(request.data.data() + kDsMemberListId, &id, 16), 0);
  EXPECT_EQ(korGetU32(request.data.data(), kDsMemberListWordA), 8u);
  EXPECT_EQ(korGetU32(request.data.data(), kDsMemberListWordB), 1u);
}

TEST_F(DiskSetEnumTest, MemberEnumerationEdges) {
  const KOR_DISK_SET empty = idOf(host.addDiskSet("Empty", {}));
  {
    MemberCalls calls;
    EXPECT_EQ(KorEnumDiskSetMembers(a, &empty, MemberCalls::record, &calls), KOR_STATUS_SUCCESS);
    ASSERT_EQ(calls.calls.size(), 1u);
    EXPECT_EQ(calls.calls[0].status, static_cast<KOR_STATUS>(10));
    EXPECT_TRUE(zeroDevice(calls.calls[0].device));
  }
  const KOR_DISK_SET two = idOf(host.addDiskSet("Two", {disks[4], disks[5]}));
  {
    MemberCalls calls;
    // Zero ends the enumeration, and then the closing call is left out too.
    calls.answer = static_cast<KOR_STATUS>(0);
    EXPECT_EQ(KorEnumDiskSetMembers(a, &two, MemberCalls::record, &calls), KOR_STATUS_SUCCESS);
    EXPECT_EQ(calls.calls.size(), 1u) << "ended on the first member, no closing call";
  }
  // An unreadable list, and counts beyond the 64 drives of a set (the record holds 66 ids,
  // more would be read past it): 12, to the callback and as the result.
  struct Case {
    int64_t count;
    uint32_t controllerStatus;  // 0: answered
    KOR_STATUS result;
  };
  // A count of -1 keeps the real number of members, so in the first two cases the controller's
  // status causes the failure. 64 is the largest count accepted. 65 is refused although the record
  // would still hold that many, 67 is the first that would run past its 66 ids, and 100000 stands
  // far beyond it.
  const Case cases[] = {{-1, 9, KOR_STS_NO_SUCH_DEVICE}, {-1, 24, KOR_STS_NO_SUCH_DEVICE},
                        {64, 0, KOR_STATUS_SUCCESS},     {65, 0, KOR_STS_NO_SUCH_DEVICE},
                        {67, 0, KOR_STS_NO_SUCH_DEVICE}, {100000, 0, KOR_STS_NO_SUCH_DEVICE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.count << ", status " << c.controllerStatus);
    host.findDiskSet(&two)->reportedMembers = c.count;
    // Drops the status of the previous case, which would otherwise hide the effect of the count.
    sets.adapter(0).status.clear();
    if (c.controllerStatus != 0) sets.adapter(0).status[CL_GET_MEMBERS] = c.controllerStatus;
    MemberCalls calls;
    EXPECT_EQ(KorEnumDiskSetMembers(a, &two, MemberCalls::record, &calls), c.result);
    ASSERT_FALSE(calls.calls.empty());
    if (c.result == KOR_STATUS_SUCCESS) {
      EXPECT_EQ(calls.calls.size(), 65u);  // 64 members (two real, the rest id 0) and the close
    } else {
      ASSERT_EQ(calls.calls.size(), 1u);
      EXPECT_EQ(calls.calls[0].status, KOR_STS_NO_SUCH_DEVICE);
      EXPECT_FALSE(calls.calls[0].withDevice);
    }
  }
  sets.adapter(0).status.clear();
  MemberCalls calls;
  EXPECT_EQ(KorEnumDiskSetMembers(a, nullptr, MemberCalls::record, &calls), KOR_STS_MISSING_ARGUMENT);
  // A missing set is refused before the enumeration starts, so the callback hears nothing, unlike
  // with an unreadable list.
  EXPECT_TRUE(calls.calls.empty());
}

// ---- Labels -------------------------------------------------------------------------------

TEST_F(DiskSetEnumTest, LabelCheckComparesWithinThirtyTwoBytes) {
  host.addDiskSet("Shelf", {disks[0]});
  sim::SimDiskSet& full = host.addDiskSet("", {disks[1]});
  // Fills the label completely, so a comparison has to stop after 32 bytes instead of looking for
  // a terminator. It also replaces the empty label the set was created with, which is why ""
  // counts as unused below.
  std::memset(full.label, 'L', sizeof full.label);  // 32 bytes, no terminator
  const std::string thirtyTwo(32, 'L');
  struct Case {
    std::string label;
    KOR_STATUS result;
  };
  // "Shelf " and "Shel" show that neither a longer nor a shorter label matches, and 31 times 'L'
  // shows the same against the full label. Past 32 bytes the rest is ignored.
  const Case cases[] = {
      {"Shelf", KOR_STS_DISK_SET_LABEL_IN_USE},
      {"Shelf ", KOR_STATUS_SUCCESS},
      {"Shel", KOR_STATUS_SUCCESS},
      {"", KOR_STATUS_SUCCESS},
      {thirtyTwo, KOR_STS_DISK_SET_LABEL_IN_USE},
      {thirtyTwo + "and more", KOR_STS_DISK_SET_LABEL_IN_USE},  // only 32 bytes count
      {std::string(31, 'L'), KOR_STATUS_SUCCESS},
  };
  for (const Case& c : cases) EXPECT_EQ(KorCheckDupDiskSetName(a, c.label.c_str()), c.result) << c.label;
  EXPECT_EQ(KorCheckDupDiskSetName(a, nullptr), KOR_STS_MISSING_ARGUMENT);
  // A set that cannot be read ends the check with the read's failure.
  host.failAt(sim::clusterKey(CL_GET_DISK_SET), EIO);
  EXPECT_EQ(KorCheckDupDiskSetName(a, "Other"), KOR_STS_UX_IOCTL_FAILED);
}

TEST_F(DiskSetEnumTest, NextDefaultLabelIsTheFirstFree) {
  struct Case {
    std::vector<std::string> taken;
    uint32_t room;
    KOR_STATUS result;
    std::string name;
  };
  std::vector<std::string> all;
  // Takes all 64 default names, so that none is left to offer.
  for (int i = 1; i <= 64; ++i) all.push_back("Untitled-" + std::to_string(i));
  // The gap in the third case is filled first: with 1 and 3 taken the answer is 2, not 4. Its name
  // has ten characters; room 12 is enough for it, but room 11 is refused, although name and
  // terminator would make 11.
  const Case cases[] = {
      {{}, 32, KOR_STATUS_SUCCESS, "Untitled-1"},
      {{"Untitled-1"}, 32, KOR_STATUS_SUCCESS, "Untitled-2"},
      {{"Untitled-1", "Untitled-3"}, 12, KOR_STATUS_SUCCESS, "Untitled-2"},
      {{"Untitled-1"}, 11, KOR_STS_BUFFER_TOO_SMALL, ""},
      {all, 32, KOR_STS_NO_MORE_DISK_SETS, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.taken.size() << " taken, room " << c.room);
    sets.clearSets();
    for (const std::string& label : c.taken) host.addDiskSet(label.c_str(), {});
    char name[32];
    // A fill that no name contains, so a failed call that wrote into the buffer would be noticed.
    std::memset(name, 0x7E, sizeof name);
    uint32_t length = c.room;
    EXPECT_EQ(KorGetNextDiskSetName(a, &length, name), c.result);
    if (c.result == KOR_STATUS_SUCCESS) {
      EXPECT_STREQ(name, c.name.c_str());
      // On success the length becomes that of the name without its terminator, for example 10 for
      // "Untitled-2"; on failure it keeps the room that was passed in.
      EXPECT_EQ(length, c.name.size());
    } else {
      EXPECT_EQ(length, c.room);
      EXPECT_EQ(static_cast<uint8_t>(name[0]), 0x7E) << "nothing written";
    }
  }
  uint32_t length = 32;
  EXPECT_EQ(KorGetNextDiskSetName(a, &length, nullptr), KOR_STS_MISSING_ARGUMENT);
  EXPECT_EQ(KorGetNextDiskSetName(a, nullptr, nullptr), KOR_STS_MISSING_ARGUMENT);
}

// ---- Containers on a set ------------------------------------------------------------------

TEST_F(DiskSetEnumTest, ContainersOnTheSetAreListedInOrder) {
  const KOR_DISK_SET id = idOf(host.addDiskSet("Alpha", {disks[0], disks[1], disks[2]}));
  host.addDiskSet("Beta", {disks[4]});
  // Lies on all three disks of the set but must be listed once.
  const uint32_t raid = host.addContainer(sim::kSimRaid5, {disks[0], disks[1], disks[2]}, 5000, 0, 2);
  host.addContainer(sim::kSimVolume, {disks[4]}, 5000, 0, 3);        // on the other set
  host.addContainer(sim::kSimVolume, {disks[6]}, 5000, 0, 4);        // on no set
  host.addContainer(sim::kSimVolume, {disks[0]}, 5000, 0, 7);
  host.addContainer(sim::kSimVolume, {disks[1]}, 5000, 0, 30);       // beyond 23
  // Of the three containers beyond 23, this one alone meets both conditions: bit 31 is set in its
  // flags and its type is not 6.
  host.adapter(0)->containers.ctrInfo[30].flags = 0x80000000u;
  host.addContainer(sim::kSimVolume, {disks[2]}, 5000, 0, 31);       // beyond 23, bit 31 clear
  host.addContainer(sim::kSimVolume, {disks[2]}, 5000, 0, 32);       // beyond 23, of type 6
  host.adapter(0)->containers.ctrInfo[32].flags = 0x80000000u;
  host.adapter(0)->containers.ctrInfo[32].type = 6;

  // A start value that cannot be the result, so the call must have stored the count itself.
  uint32_t count = 99;
  tag_KOR_CONTAINER entries[64] = {};
  // With 0 as the last argument containers beyond 23 are left out. That leaves the RAID container
  // and number 7; those on another set or on none do not count.
  ASSERT_EQ(DS_GetContainersByDiskSet(contextOf(a), &id, &count, entries, 0), KOR_STATUS_SUCCESS);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(entries[0].containerNumber, raid);
  // The simulated id is 0xC0DE0000 plus the container number, so a mix-up between two containers
  // would show.
  EXPECT_EQ(entries[0].uniqueId, 0xC0DE0000u + raid) << "the container's own id";
  EXPECT_EQ(entries[0].adapterIdentifier, static_cast<uint32_t>(kSerialA));
  EXPECT_EQ(entries[1].containerNumber, 7u);

  // With 1 the higher numbers are looked at too, which adds 30 behind the two from before.
  ASSERT_EQ(DS_GetContainersByDiskSet(contextOf(a), &id, &count, entries, 1), KOR_STATUS_SUCCESS);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(entries[2].containerNumber, 30u);
}

TEST_F(DiskSetEnumTest, ContainerScanGivesTheCacheMutexBackOnFailure) {
  const KOR_DISK_SET id = idOf(host.addDiskSet("Alpha", {disks[0]}));
  host.addContainer(sim::kSimVolume, {disks[0]}, 5000, 0, 1);
  uint32_t count = 0;
  tag_KOR_CONTAINER entries[64];
  // This first scan succeeds, so the failure that follows comes from the injected fault and not
  // from the setup.
  ASSERT_EQ(DS_GetContainersByDiskSet(contextOf(a), &id, &count, entries, 0), KOR_STATUS_SUCCESS);
  // The container query fails in the driver on the third container looked at.
  host.failAt(sim::ctKey(178), EIO, 2, 1);
  EXPECT_EQ(DS_GetContainersByDiskSet(contextOf(a), &id, &count, entries, 0), KOR_STS_UX_IOCTL_FAILED);
  host.clearFaults();
  // Another thread takes the cache mutex at once: the scan let it go.
  KOR_MUTEX cache = CT_CacheMutex(contextOf(a));
  bool taken = false;
  // A second thread is needed, because a mutex that its owner may take again would let this thread
  // in even if the scan still held it.
  std::thread other([&] {
    faos_WaitForAndGetMutex(cache);
    taken = true;
    faos_ReleaseMutex(cache);
  });
  // If the mutex had been kept, the join would not return and the test would hang here instead of
  // failing. The join also makes the other thread's write to `taken` visible, so a plain bool is
  // enough.
  other.join();
  EXPECT_TRUE(taken);
  // Scanning again after the failure has to work and find the container as before.
  ASSERT_EQ(DS_GetContainersByDiskSet(contextOf(a), &id, &count, entries, 0), KOR_STATUS_SUCCESS);
  EXPECT_EQ(count, 1u);
}

}  // namespace

// ---- The adapter that holds a set ---------------------------------------------------------

namespace {

// Three adapters opened through the real open, each with disks of its own; adapters 1 and 2
// share channel 1.
class AdapterByDiskSetTest : public OpenedAdapterTest {
 protected:
  void SetUp() override {
    OpenedAdapterTest::SetUp();
    // Waiting is counted, not really done, so the retries with their 500 ms pauses do not slow the
    // test down.
    host.setVirtualSleep(true);
    for (int n = 0; n < 3; ++n) {
      // Serials 0x7000 to 0x7002 keep the three adapters distinct.
      simOpen.addAdapter(n).serial = 0x7000u + static_cast<uint32_t>(n);
      simOpen.apply(n);
      own[n] = host.adapter(n)->addDisks(1)[0];
    }
    // This disk is seen by both adapters of the pair, so a set on it has two holders.
    shared = host.pair(1, 2, {{1, 1}}).shared.addDisks(1)[0];
  }
  // Takes the 16 raw id bytes of the simulated set as the identifier that the library's calls
  // expect.
  static KOR_DISK_SET idOf(const sim::SimDiskSet& set) {
    KOR_DISK_SET id = {};
    std::memcpy(&id, set.id.data(), 16);
    return id;
  }
  sim::SimDiskSets sets{host};
  sim::SimDevice* own[3] = {};
  sim::SimDevice* shared = nullptr;
};

TEST_F(AdapterByDiskSetTest, TheOneAdapterHoldingTheSetIsOpenedForTheCaller) {
  const KOR_DISK_SET id = idOf(host.addDiskSet("Mine", {own[1]}, 1));
  // A recognisable wrong value: the call has to replace it, with a real handle here and with 0 in
  // the failing cases.
  KOR_HANDLE handle = 0x5555;
  char name[16];
  std::memset(name, 0x7E, sizeof name);
  ASSERT_EQ(KorGetAdapterNamebyDiskSet(&id, &handle, name), KOR_STATUS_SUCCESS);
  ASSERT_NE(handle, 0u);
  // The search for the terminator is limited to the buffer, so a missing one could not lead the
  // test beyond it.
  EXPECT_EQ(std::string(name, strnlen(name, sizeof name)), "tuv1");
  KORAPI_CONTEXT* context = UtilGetContextFromHandle(handle);
  ASSERT_NE(context, nullptr);
  // The library opens the adapter with the cluster manager's access; the caller has no say in it.
  EXPECT_EQ(context->access, static_cast<uint32_t>(KOR_TUV_CLUSTER_MANAGER));
  // The handle belongs to the caller, who has to close it. After that nothing may remain open,
  // neither descriptors nor handles.
  EXPECT_EQ(KorCloseAdapter(handle), KOR_STATUS_SUCCESS);
  EXPECT_EQ(host.openDescriptors(), 0) << "the adapters that do not hold it were closed";
  EXPECT_EQ(UtilHandleCount(), 0u);
}

TEST_F(AdapterByDiskSetTest, NoneOrSeveralHoldersGiveNoHandle) {
  struct Case {
    const char* what;
    // A function, so the set is created when its case runs. The shared set therefore does not
    // exist yet while the first case looks for an unknown one.
    std::function<KOR_DISK_SET()> make;
    KOR_STATUS result;
  };
  const Case cases[] = {
      {"nowhere", [] { return KOR_DISK_SET{0x99, 0x99, {}}; }, KOR_STS_NOT_FOUND},
      // The shared disk's set is present on both adapters of the pair.
      {"on both of a pair", [&] { return idOf(host.addDiskSet("Shared", {shared}, 1)); },
       KOR_STS_DISK_SET_ON_SEVERAL_ADAPTERS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const KOR_DISK_SET id = c.make();
    KOR_HANDLE handle = 0x5555;
    char name[16];
    EXPECT_EQ(KorGetAdapterNamebyDiskSet(&id, &handle, name), c.result);
    // Even where holders were found and opened, the caller gets 0 and has nothing to close.
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(host.openDescriptors(), 0) << "every handle opened was closed";
    EXPECT_EQ(UtilHandleCount(), 0u);
  }
  KOR_HANDLE handle = 0;
  char name[16];
  EXPECT_EQ(KorGetAdapterNamebyDiskSet(nullptr, &handle, name), KOR_STS_MISSING_ARGUMENT);
}

// An adapter that does not open is tried 20 times, 500 ms apart. When it was the last one
// looked at, even a single holder found before gives no answer (545), and without one the
// open's failure is the answer.
TEST_F(AdapterByDiskSetTest, AdapterThatDoesNotOpenIsTriedTwentyTimes) {
  // Adapter 2 is listed, but its open fails in the driver.
  host.wrap(sim::fibKey(KOR_FIB_CHECK_REVISION), [](sim::SimRequestContext& r, _FIB&, const sim::SimAnswer& model) {
    // Adapters 0 and 1 get the model's normal answer, so the failure is limited to adapter 2, the
    // last one looked at.
    return r.adapter.number == 2 ? EIO : model();
  });
  const KOR_DISK_SET mine = idOf(host.addDiskSet("Mine", {own[0]}, 0));
  KOR_HANDLE handle = 0x5555;
  char name[16];
  // Taken just before the call, so that earlier waits are not counted.
  const uint64_t slept = host.sleptMs();
  EXPECT_EQ(KorGetAdapterNamebyDiskSet(&mine, &handle, name), KOR_STS_DISK_SET_ON_SEVERAL_ADAPTERS);
  EXPECT_EQ(handle, 0u);
  // 20 tries of 500 ms make 10000 ms. The comparison is "at least", which leaves room for other
  // waits during the opens.
  EXPECT_GE(host.sleptMs() - slept, 20u * 500);
  // Adapter 0 was found to hold the set, yet its descriptor has to be closed again because no
  // handle is given out.
  EXPECT_EQ(host.openDescriptors(), 0);
  const KOR_DISK_SET nowhere = {0x99, 0x99, {}};
  const KOR_STATUS failed = KorGetAdapterNamebyDiskSet(&nowhere, &handle, name);
  EXPECT_NE(failed, KOR_STATUS_SUCCESS);
  // Adapters 0 and 1 were searched without result, but with adapter 2 unopened the search is
  // incomplete, so "not found" would claim too much.
  EXPECT_NE(failed, KOR_STS_NOT_FOUND) << "the failed open's status";
  EXPECT_EQ(handle, 0u);
}

}  // namespace
