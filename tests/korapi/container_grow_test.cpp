#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "apps/korapi/fa_ctcreate.h"
#include "apps/korapi/fa_ctops.h"
#include "create_fixture.h"

namespace {

class ContainerGrowTest : public CreateTest {
 protected:
  // A volume made through the API over `s`: its reference.
  tag_KOR_CONTAINER volume(const std::vector<KOR_STORAGE_DEVICE_SPACE>& s, KOR_CONTAINER_TYPE type = 3) {
    tag_KOR_CONTAINER c = {};
    EXPECT_EQ(KorCreatePrimaryContainer(handle, &c, type, nullptr, static_cast<uint32_t>(s.size()), s.data(), 0,
                                        nullptr),
              KOR_STATUS_SUCCESS);
    return c;
  }
  uint32_t typeOf(uint32_t number) {
    for (size_t i = 1; i < model().memory.size(); ++i) {
      const sim::SimPartition& p = model().memory[i];
      if (korGetU32(p.data(), kParOwnerSerial) != 0 && korGetU16(p.data(), kParFirstNumber) == number)
        return korGetU32(p.data(), kParFirstType);
    }
    return 0;
  }
};

// ---- Growing a volume by a space ---------------------------------------------------------------

TEST_F(ContainerGrowTest, SessionCreateThenGrow) {
  const tag_KOR_CONTAINER v = volume(spaces({1}, 16 * kMiB));
  ASSERT_EQ(v.containerNumber, 0u);
  const auto grownBy = space(2, kFirstFree, 32 * kMiB);
  ASSERT_EQ(KorGrowPrimaryVolumeSet(handle, &v, &grownBy), KOR_STATUS_SUCCESS);
  ASSERT_EQ(sentCount(44), 1u);
  const std::vector<uint8_t> r = sent(44)[0];
  EXPECT_EQ(param(r, 1), 0u);          // the volume
  EXPECT_EQ(param(r, 2), 1u);          // slice of 0:2
  EXPECT_EQ(param(r, 3), 32u * 2048);  // blocks
  EXPECT_EQ(sim::SimCreate::membersOf(model(), 0), 2u);
  EXPECT_EQ(sim::SimCreate::blocksOf(model(), 0), 48u * 2048);
  EXPECT_EQ(cachedContainers(), (std::map<uint32_t, uint32_t>{{0, 2}}));
  // The container layer reads the new size too.
  EXPECT_EQ(CT_GetContainerSize(ctx, 0), 48 * kMiB);
}

TEST_F(ContainerGrowTest, GrowRefusals) {
  const tag_KOR_CONTAINER v = volume(spaces({1}, 16 * kMiB));
  const tag_KOR_CONTAINER m = volume(spaces({3, 4}, 16 * kMiB), 28);  // a mirror, at 63
  const auto before = modelContainers();
  const struct {
    const char* what;
    tag_KOR_CONTAINER target;
    KOR_STORAGE_DEVICE_SPACE s;
    int status;
  } cases[] = {
      {"just under 32 MiB", v, space(2, kFirstFree, 32 * kMiB - 65536), kKorStsGrowTooSmall},
      {"space in use", v, space(1, kFirstFree, 32 * kMiB), KOR_STS_SPACE_NOT_FREE},
      {"space past the disk", v, space(2, kFirstFree, 100 * kMiB), KOR_STS_SPACE_NOT_FOUND},
      {"not a volume", m, space(2, kFirstFree, 32 * kMiB), KOR_STS_CONTAINER_NOT_VOLUME},
      {"2 TiB", v, space(2, kFirstFree, 1ull << 41), kKorStsBlocksTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(KorGrowPrimaryVolumeSet(handle, &c.target, &c.s), c.status);
    EXPECT_EQ(modelContainers(), before);
  }
  EXPECT_EQ(KorGrowPrimaryVolumeSet(handle, &v, nullptr), KOR_STS_MISSING_ARGUMENT);
  EXPECT_EQ(sentCount(44), 0u);
  // Exactly 32 MiB is enough.
  const auto exact = space(2, kFirstFree, 32 * kMiB);
  EXPECT_EQ(KorGrowPrimaryVolumeSet(handle, &v, &exact), KOR_STATUS_SUCCESS);
}

// ---- Growing a volume of containers --------------------------------------------------------------

class ContainerGrowSecondaryTest : public ContainerGrowTest {
 protected:
  void SetUp() override {
    ContainerGrowTest::SetUp();
    // A volume of two volumes (they move to 63 and 62, the set takes 0), then an ordinary
    // volume to add, at 1.
    tag_KOR_CONTAINER sources[2] = {volume(spaces({1}, 16 * kMiB)), volume(spaces({2}, 16 * kMiB))};
    ASSERT_EQ(KorCreateSecondaryContainer(handle, &set, 3, nullptr, 2, sources, 0), KOR_STATUS_SUCCESS);
    ASSERT_EQ(set.containerNumber, 0u);
    added = volume(spaces({3}, 16 * kMiB));
    ASSERT_EQ(added.containerNumber, 1u);
    ASSERT_EQ(modelLevels(), (std::map<uint32_t, std::multiset<uint32_t>>{{0, {62, 63}}}));
  }
  // The containers whose partitions name `number` as their second level.
  std::set<uint32_t> membersOfSet(uint32_t number) {
    std::set<uint32_t> out;
    for (size_t i = 1; i < model().memory.size(); ++i) {
      const sim::SimPartition& p = model().memory[i];
      if (korGetU32(p.data(), kParOwnerSerial) == 0 || korGetU16(p.data(), kParSecondValid) == 0) continue;
      if (korGetU16(p.data(), kParSecondNumber) == number) out.insert(korGetU16(p.data(), kParFirstNumber));
    }
    return out;
  }
  tag_KOR_CONTAINER set = {};
  tag_KOR_CONTAINER added = {};
};

// A user's session: the volume of containers takes an ordinary volume, then another one.
TEST_F(ContainerGrowSecondaryTest, GrowAVolumeOfContainersByVolumes) {
  ASSERT_EQ(KorGrowSecondaryVolumeSet(handle, &set, &added), KOR_STATUS_SUCCESS);
  // The added volume leaves the host's range for the highest free number, then joins.
  const std::vector<uint8_t> move = sent(21).back();
  EXPECT_EQ(param(move, 1), 1u);
  EXPECT_EQ(param(move, 2), 61u);
  const std::vector<uint8_t> join = sent(45).back();
  EXPECT_EQ(param(join, 1), 0u);
  EXPECT_EQ(param(join, 2), 61u);
  EXPECT_FALSE(sim::SimCreate::exists(model(), 1));
  EXPECT_EQ(membersOfSet(0), (std::set<uint32_t>{61, 62, 63}));
  // Model and partition cache agree: three volumes on disks, the set lying on all three.
  EXPECT_EQ(modelContainers(), (std::map<uint32_t, uint32_t>{{61, 1}, {62, 1}, {63, 1}}));
  EXPECT_EQ(cachedContainers(), modelContainers());
  EXPECT_EQ(modelLevels(), (std::map<uint32_t, std::multiset<uint32_t>>{{0, {61, 62, 63}}}));
  EXPECT_EQ(cachedLevels(), modelLevels());
  EXPECT_EQ(CT_GetContainerSize(ctx, 0), 48 * kMiB);

  // The grown set is still a volume of containers: a fourth volume joins it the same way.
  tag_KOR_CONTAINER fourth = volume(spaces({4}, 16 * kMiB));
  ASSERT_EQ(fourth.containerNumber, 1u);
  ASSERT_EQ(KorGrowSecondaryVolumeSet(handle, &set, &fourth), KOR_STATUS_SUCCESS);
  EXPECT_EQ(param(sent(45).back(), 2), 60u);
  EXPECT_EQ(membersOfSet(0), (std::set<uint32_t>{60, 61, 62, 63}));
  EXPECT_EQ(cachedLevels(), (std::map<uint32_t, std::multiset<uint32_t>>{{0, {60, 61, 62, 63}}}));
  EXPECT_EQ(cachedContainers(), modelContainers());
  EXPECT_EQ(CT_GetContainerSize(ctx, 0), 64 * kMiB);
}

TEST_F(ContainerGrowSecondaryTest, FailureAfterTheMoveMovesBack) {
  model().answer(45, {2, 0, 0, {}});
  const auto before = modelContainers();
  const auto levels = modelLevels();
  host.adapter(0)->disks.disk(1) = {2, 0, 1, 0, true, false, false, false, "sdc"};
  host.scsiControl().writes.clear();
  EXPECT_EQ(KorGrowSecondaryVolumeSet(handle, &set, &added), static_cast<KOR_STATUS>(80));
  // The host lost the container with the move and sees it again at its number.
  EXPECT_EQ(host.scsiControl().writes,
            (std::vector<std::string>{"scsi remove-single-device 2 0 1 0\n", "scsi add-single-device 2 0 1 0\n"}));
  EXPECT_EQ(modelContainers(), before);
  EXPECT_EQ(modelLevels(), levels);
  EXPECT_EQ(membersOfSet(0), (std::set<uint32_t>{62, 63}));
  const auto moves = sent(21);
  ASSERT_GE(moves.size(), 2u);
  EXPECT_EQ(param(moves.back(), 1), 61u);
  EXPECT_EQ(param(moves.back(), 2), 1u);
}

// Every request of the grow failing in turn: the added container is either a member of the
// volume at its new number, or back where it was and no member.
TEST_F(ContainerGrowSecondaryTest, EachRequestFailingInTurn) {
  const std::vector<sim::SimPartition> memory = model().memory;
  std::vector<std::vector<sim::SimPartition>> tables;  // the disks' own tables
  for (const sim::SimDisk& disk : model().disks) tables.push_back(disk.table);
  const std::map<uint32_t, uint32_t> uids = model().uids;
  host.resetCounts();
  ASSERT_EQ(KorGrowSecondaryVolumeSet(handle, &set, &added), KOR_STATUS_SUCCESS);
  const uint64_t requests = host.fibCount(KOR_FIB_CONTAINER_COMMAND);
  ASSERT_GT(requests, 3u);
  for (uint64_t n = 0; n < requests; ++n) {
    SCOPED_TRACE(n);
    model().memory = memory;
    for (size_t k = 0; k < tables.size(); ++k) model().disks[k].table = tables[k];
    model().uids = uids;
    ++model().configAge;
    CT_InvalidateCache(ctx);
    host.failFib(KOR_FIB_CONTAINER_COMMAND, EIO, static_cast<uint32_t>(n), 1);
    const KOR_STATUS status = KorGrowSecondaryVolumeSet(handle, &set, &added);
    host.clearFaults();
    if (membersOfSet(0).count(61) != 0) {
      EXPECT_EQ(status, KOR_STATUS_SUCCESS);
      EXPECT_FALSE(sim::SimCreate::exists(model(), 1));
      EXPECT_EQ(modelLevels(), (std::map<uint32_t, std::multiset<uint32_t>>{{0, {61, 62, 63}}}));
    } else {
      EXPECT_NE(status, KOR_STATUS_SUCCESS);
      EXPECT_TRUE(sim::SimCreate::exists(model(), 1));
      EXPECT_FALSE(sim::SimCreate::exists(model(), 61));
      EXPECT_EQ(membersOfSet(0), (std::set<uint32_t>{62, 63}));
      EXPECT_EQ(modelLevels(), (std::map<uint32_t, std::multiset<uint32_t>>{{0, {62, 63}}}));
    }
  }
}

// A container built on containers is no mirror itself: unmirroring looks for a mirror that
// holds it, and there is none.
TEST_F(ContainerGrowSecondaryTest, UnmirrorOfAContainerOnContainersWithoutAMirrorAboveIt) {
  host.resetCounts();
  EXPECT_EQ(KorMirror(handle, KOR_MIRROR_UNMIRROR, &set, nullptr), kKorStsNoMirrorToUndo);
  EXPECT_EQ(sentCount(24), 0u);
}

// Each refusal comes back before anything is moved or joined, and leaves the model as it was.
TEST_F(ContainerGrowSecondaryTest, Refusals) {
  // A second volume of containers (over two volumes on disk 4: at 2 after they move to 61
  // and 60), a stripe of containers (over two volumes on disk 3: at 3, on 59 and 58) and an
  // ordinary volume besides the one to add.
  tag_KOR_CONTAINER other[2] = {volume({space(4, kFirstFree, 16 * kMiB)}),
                                volume({space(4, kFirstFree + 16 * kMiB, 16 * kMiB)})};
  tag_KOR_CONTAINER otherSet = {};
  ASSERT_EQ(KorCreateSecondaryContainer(handle, &otherSet, 3, nullptr, 2, other, 0), KOR_STATUS_SUCCESS);
  tag_KOR_CONTAINER striped[2] = {volume({space(3, kFirstFree + 16 * kMiB, 16 * kMiB)}),
                                  volume({space(3, kFirstFree + 32 * kMiB, 16 * kMiB)})};
  tag_KOR_CONTAINER stripe = {};
  ASSERT_EQ(KorCreateSecondaryContainer(handle, &stripe, 2, nullptr, 2, striped, 65536), KOR_STATUS_SUCCESS);
  const tag_KOR_CONTAINER plain = volume({space(3, kFirstFree + 48 * kMiB, 16 * kMiB)});
  ASSERT_EQ(modelLevels(), (std::map<uint32_t, std::multiset<uint32_t>>{
                               {set.containerNumber, {62, 63}},
                               {otherSet.containerNumber, {60, 61}},
                               {stripe.containerNumber, {58, 59}}}));
  tag_KOR_CONTAINER member = {};
  CT_GetStandardID(ctx, &member, 62);
  CT_InvalidateCache(ctx);

  const auto before = modelContainers();
  const auto levels = modelLevels();
  const size_t moves = sentCount(21);
  const uint32_t none = ~0u;
  const struct {
    const char* what;
    tag_KOR_CONTAINER volume;
    tag_KOR_CONTAINER added;
    uint32_t locked;      // container whose lock flag is set, or none
    uint32_t maxMembers;  // the adapter's largest member count
    int status;
  } cases[] = {
      {"added lies on containers", set, otherSet, none, 16, KOR_STS_CONTAINER_ON_CONTAINER},
      {"added already in a volume of containers", set, member, none, 16, KOR_STS_CONTAINER_SECOND_LEVEL},
      {"an ordinary volume grown", plain, added, none, 16, KOR_STS_CONTAINER_NOT_ON_CONTAINER},
      {"a stripe of containers grown", stripe, added, none, 16, KOR_STS_CONTAINER_NOT_VOLUME},
      {"the volume locked", set, added, set.containerNumber, 16, KOR_STS_CONTAINER_LOCKED},
      {"the added container locked", set, added, added.containerNumber, 16, KOR_STS_CONTAINER_LOCKED},
      {"the volume full", set, added, none, 2, KOR_STS_CONTAINER_FULL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.locked != none) model().ctrInfo[c.locked].flags = 0x80000000u;
    limit(kGeneralInfoMaxMembers, c.maxMembers);
    EXPECT_EQ(KorGrowSecondaryVolumeSet(handle, &c.volume, &c.added), c.status);
    limit(kGeneralInfoMaxMembers, 16);
    if (c.locked != none) model().ctrInfo.erase(c.locked);
    EXPECT_EQ(modelContainers(), before);
    EXPECT_EQ(modelLevels(), levels);
  }
  // No free number above the host's view.
  limit(kGeneralInfoVisibleContainers, 62);
  EXPECT_EQ(KorGrowSecondaryVolumeSet(handle, &set, &added), kKorStsNoHighFreeNumber);
  limit(kGeneralInfoVisibleContainers, 24);
  // A volume does not take itself.
  EXPECT_EQ(KorGrowSecondaryVolumeSet(handle, &set, &set), KOR_STS_INVALID_PARAMETER);
  EXPECT_EQ(KorGrowSecondaryVolumeSet(handle, &set, nullptr), KOR_STS_MISSING_ARGUMENT);
  EXPECT_EQ(modelContainers(), before);
  EXPECT_EQ(modelLevels(), levels);
  EXPECT_EQ(sentCount(21), moves);
  EXPECT_EQ(sentCount(45), 0u);
  EXPECT_EQ(membersOfSet(set.containerNumber), (std::set<uint32_t>{62, 63}));
}

// ---- Mirroring a volume -----------------------------------------------------------------------------

TEST_F(ContainerGrowTest, MirrorFromVolumeWithOneSpace) {
  tag_KOR_CONTAINER v = volume(spaces({1}, 16 * kMiB));
  const uint64_t slept = host.sleptMs();
  const auto half = space(2, kFirstFree, 16 * kMiB);
  ASSERT_EQ(KorCreateMirrorFromVolume(handle, &v, 1, &half), KOR_STATUS_SUCCESS);
  const std::vector<uint8_t> r = sent(26).back();
  EXPECT_EQ(param(r, 1), 0u);
  EXPECT_EQ(param(r, 2), 1u);
  EXPECT_EQ(typeOf(0), kFwTypeMirror);
  EXPECT_EQ(sim::SimCreate::membersOf(model(), 0), 2u);
  EXPECT_EQ(cachedContainers(), (std::map<uint32_t, uint32_t>{{0, 2}}));
  EXPECT_GE(host.sleptMs() - slept, 1000u);
  EXPECT_EQ(v.uniqueId, 0xC0DE0000u);

  // Complete now: a third half is refused.
  const auto third = space(3, kFirstFree, 16 * kMiB);
  EXPECT_EQ(KorCreateMirrorFromVolume(handle, &v, 1, &third), kKorStsTooManyMembers);
  EXPECT_EQ(sentCount(26), 1u);
}

// With one space the size is the controller's to judge: the half goes on that disk wherever
// the controller finds room for it.
TEST_F(ContainerGrowTest, MirrorFromVolumeWithOneSpaceLeavesTheSizeToTheController) {
  tag_KOR_CONTAINER v = volume(spaces({1}, 16 * kMiB));
  const auto shorter = space(2, kFirstFree, 8 * kMiB);
  ASSERT_EQ(KorCreateMirrorFromVolume(handle, &v, 1, &shorter), KOR_STATUS_SUCCESS);
  EXPECT_EQ(sentCount(26), 1u);
  EXPECT_EQ(typeOf(0), kFwTypeMirror);
  EXPECT_EQ(sim::SimCreate::membersOf(model(), 0), 2u);
  // A disk without room for the half (its last 17 MiB free): the controller refuses it.
  tag_KOR_CONTAINER large = volume(spaces({3}, 64 * kMiB));
  volume({space(2, kFirstFree + 16 * kMiB, 64 * kMiB)});
  const auto full = space(2, kFirstFree + 80 * kMiB, 8 * kMiB);
  EXPECT_EQ(KorCreateMirrorFromVolume(handle, &large, 1, &full), static_cast<KOR_STATUS>(47));
  EXPECT_EQ(sentCount(26), 2u);
  EXPECT_EQ(sim::SimCreate::membersOf(model(), large.containerNumber), 1u);
}

TEST_F(ContainerGrowTest, MirrorFromVolumeWithSeveralSpaces) {
  tag_KOR_CONTAINER v = volume(spaces({1, 2}, 16 * kMiB));
  const auto before = modelContainers();
  const std::vector<KOR_STORAGE_DEVICE_SPACE> larger = {space(3, kFirstFree, 16 * kMiB), space(4, kFirstFree, 32 * kMiB)};
  const std::vector<KOR_STORAGE_DEVICE_SPACE> smaller = {space(3, kFirstFree, 8 * kMiB), space(4, kFirstFree, 8 * kMiB)};
  EXPECT_EQ(KorCreateMirrorFromVolume(handle, &v, 2, larger.data()), kKorStsContainerSmaller);
  EXPECT_EQ(KorCreateMirrorFromVolume(handle, &v, 2, smaller.data()), kKorStsSpacesSmaller);
  EXPECT_EQ(KorCreateMirrorFromVolume(handle, &v, 0, larger.data()), KOR_STS_MISSING_ARGUMENT);
  EXPECT_EQ(modelContainers(), before);
  EXPECT_EQ(sentCount(26) + sentCount(27), 0u);

  const std::vector<KOR_STORAGE_DEVICE_SPACE> fits = {space(3, kFirstFree + kMiB, 16 * kMiB),
                                                      space(4, kFirstFree, 16 * kMiB)};
  ASSERT_EQ(KorCreateMirrorFromVolume(handle, &v, 2, fits.data()), KOR_STATUS_SUCCESS);
  const std::vector<uint8_t> r = sent(27).back();
  EXPECT_EQ(word(r, kMcContainer), 0u);
  EXPECT_EQ(word(r, kMcCount), 2u);
  const uint32_t expected[2][3] = {{2, 128 + 2048, 16 * 2048}, {3, 128, 16 * 2048}};
  for (size_t k = 0; k < 2; ++k)
    for (size_t w = 0; w < 3; ++w) EXPECT_EQ(word(r, kMcEntries + kMcEntry * k + 4 * w), expected[k][w]) << k << w;
  for (size_t k = kMcEntries + 2 * kMcEntry; k < sizeof(MirrorCommand); k += 4) EXPECT_EQ(word(r, k), 0u);
  EXPECT_EQ(typeOf(0), kFwTypeMirror);
  EXPECT_EQ(sim::SimCreate::membersOf(model(), 0), 4u);
}

TEST_F(ContainerGrowTest, MirrorFromVolumeRefusals) {
  tag_KOR_CONTAINER v = volume(spaces({1}, 16 * kMiB));
  const auto half = space(2, kFirstFree, 16 * kMiB);
  tag_KOR_CONTAINER absent = {9, 0, static_cast<uint32_t>(kSerial)};
  EXPECT_EQ(KorCreateMirrorFromVolume(handle, &absent, 1, &half), KOR_STS_NO_SUCH_CONTAINER);
  // A device that holds a third of the partition table already takes no more.
  model().deleteContainer(0);
  model().memory.resize(1);
  model().addContainer(0, 1, {{0, 128, 32768}});
  model().addContainer(5, 1, {{1, 40000, 1000}});
  CT_InvalidateCache(ctx);
  EXPECT_EQ(KorCreateMirrorFromVolume(handle, &v, 1, &half), KOR_STS_DEVICE_PARTITIONS_FULL);
  EXPECT_EQ(sentCount(26) + sentCount(27), 0u);
  // Read-only access.
  const KOR_HANDLE readOnly = openLocal(0, KOR_ACC_READ_ONLY);
  EXPECT_EQ(KorCreateMirrorFromVolume(readOnly, &v, 1, &half), KOR_STS_NOT_OPENED_READ_WRITE);
}

// ---- The older mirror functions ---------------------------------------------------------------------

TEST_F(ContainerGrowTest, MirrorFunctions) {
  tag_KOR_CONTAINER m = volume(spaces({1, 2}, 16 * kMiB), 29);  // a mirror, nothing started
  tag_KOR_CONTAINER second = {};
  host.resetCounts();
  for (KOR_MIRROR_FUNCTION f : {2u, 3u, 6u, 100u})
    EXPECT_EQ(KorMirror(handle, f, &m, &second), kKorStsBadMirrorFunction) << f;
  EXPECT_EQ(KorMirror(handle, KOR_MIRROR_SPLIT, &m, nullptr), KOR_STS_MISSING_ARGUMENT);
  EXPECT_EQ(host.fibCount(KOR_FIB_CONTAINER_COMMAND), 0u);

  EXPECT_EQ(KorMirror(handle, KOR_MIRROR_SCRUB, &m, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_EQ(scrubbed(), std::set<uint32_t>{0});
  EXPECT_EQ(sentCount(61), 1u);  // the mirror's own scrub
  EXPECT_EQ(KorMirror(handle, KOR_MIRROR_CHECK, &m, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_EQ(sentCount(141), 1u);

  // Split: the second half becomes a container of its own, returned in the second reference.
  ASSERT_EQ(KorMirror(handle, KOR_MIRROR_SPLIT, &m, &second), KOR_STATUS_SUCCESS);
  EXPECT_EQ(second.containerNumber, 1u);
  EXPECT_EQ(second.uniqueId, 0xC0DE0001u);
  const std::vector<uint8_t> split = sent(30).back();
  EXPECT_EQ(param(split, 1), 0u);
  EXPECT_EQ(param(split, 2), 1u);
  EXPECT_EQ(sentCount(30), 1u);  // split once
  EXPECT_EQ(modelContainers(), (std::map<uint32_t, uint32_t>{{0, 1}, {1, 1}}));
  EXPECT_EQ(cachedContainers(), modelContainers());
}

TEST_F(ContainerGrowTest, Unmirror) {
  tag_KOR_CONTAINER m = volume(spaces({1, 2}, 16 * kMiB), 29);
  ASSERT_EQ(KorMirror(handle, KOR_MIRROR_UNMIRROR, &m, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_EQ(param(sent(24).back(), 1), 0u);
  EXPECT_EQ(modelContainers(), (std::map<uint32_t, uint32_t>{{0, 1}}));
  EXPECT_EQ(typeOf(0), kFwTypeVolume);
  // A volume on disks is unmirrored by the controller, which refuses one that is no mirror.
  EXPECT_EQ(KorMirror(handle, KOR_MIRROR_UNMIRROR, &m, nullptr), static_cast<KOR_STATUS>(51));
  EXPECT_EQ(sentCount(24), 2u);
  EXPECT_EQ(modelContainers(), (std::map<uint32_t, uint32_t>{{0, 1}}));
}

// A container on disks takes the mirror forms of scrub, check and unmirror, whatever its kind:
// a RAID 5 is scrubbed and checked the way KorContainer does it.
TEST_F(ContainerGrowTest, MirrorFunctionsTellTheFormAsTheContainerOperationsDo) {
  tag_KOR_CONTAINER r5 = volume(spaces({1, 2, 3}, 16 * kMiB), 30);  // RAID 5, nothing started
  host.resetCounts();
  ASSERT_EQ(KorMirror(handle, KOR_MIRROR_CHECK, &r5, nullptr), KOR_STATUS_SUCCESS);
  ASSERT_EQ(KorContainer(handle, r5, KOR_CO_CHECK, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_EQ(sentCount(141), 2u);
  EXPECT_EQ(sentCount(142), 0u);
  ASSERT_EQ(KorMirror(handle, KOR_MIRROR_SCRUB, &r5, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_EQ(sentCount(61), 1u);
  EXPECT_EQ(sentCount(67), 0u);
  EXPECT_EQ(KorMirror(handle, KOR_MIRROR_UNMIRROR, &r5, nullptr), static_cast<KOR_STATUS>(51));
  EXPECT_EQ(sentCount(24), 1u) << "the controller is asked";
}

}  // namespace
