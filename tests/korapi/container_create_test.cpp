#include <gtest/gtest.h>

#include <cerrno>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "apps/korapi/fa_ctcreate.h"
#include "apps/korapi/faos_disks.h"
#include "create_fixture.h"
#include "let_go_fixture.h"

namespace {

class ContainerCreateTest : public CreateTest {
 protected:
  KOR_STATUS createPrimary(KOR_CONTAINER_TYPE type, const std::vector<KOR_STORAGE_DEVICE_SPACE>& s,
                           const char* name = nullptr, uint32_t chunk = 0,
                           const tag_KOR_CONTAINER_PARAMS* params = nullptr, KOR_HANDLE on = 0) {
    made = {};
    return KorCreatePrimaryContainer(on != 0 ? on : handle, &made, type, name, static_cast<uint32_t>(s.size()),
                                     s.data(), chunk, params);
  }
  // `count` spaces of 16 MiB in slot `slot` of the disks (targets 1 to 4 in turn).
  static std::vector<KOR_STORAGE_DEVICE_SPACE> slot(unsigned count, unsigned slotNumber) {
    std::vector<KOR_STORAGE_DEVICE_SPACE> out;
    for (unsigned k = 0; k < count; ++k)
      out.push_back(space(static_cast<uint8_t>(1 + k % 4), kFirstFree + (slotNumber * 2 + k / 4) * 16 * kMiB,
                          16 * kMiB));
    return out;
  }

  tag_KOR_CONTAINER made = {};
};

// ---- A user's session ------------------------------------------------------------------------

TEST_F(ContainerCreateTest, SessionVolumeMirrorRaid5) {
  host.adapter(0)->disks.disk(0) = {2, 0, 0, 0, true, false, false, false, "sdb"};

  // A named volume over two disks: the lowest number, labelled, its start cleared, shown to
  // the host, nothing started after it.
  ASSERT_EQ(createPrimary(3, spaces({1, 2}, 16 * kMiB), "DATA"), KOR_STATUS_SUCCESS);
  EXPECT_EQ(made.containerNumber, 0u);
  EXPECT_EQ(made.uniqueId, 0xC0DE0000u);
  EXPECT_EQ(made.adapterIdentifier, static_cast<uint32_t>(kSerial));
  EXPECT_EQ(names()[0], "DATA");
  EXPECT_EQ(cleared(), std::set<uint32_t>{0});
  EXPECT_EQ(reconfigs(), 1u);
  EXPECT_EQ(host.scsiControl().writes, (std::vector<std::string>{"scsi add-single-device 2 0 0 0\n"}));
  EXPECT_TRUE(scrubbed().empty());
  EXPECT_TRUE(zeroed().empty());
  EXPECT_EQ(modelContainers(), (std::map<uint32_t, uint32_t>{{0, 2}}));
  EXPECT_EQ(cachedContainers(), modelContainers());
  EXPECT_EQ(sim::SimCreate::blocksOf(model(), 0), 2u * 16 * 2048);

  // A mirror on the two other disks: the next number, scrubbed after creation; no name given,
  // none set.
  const size_t names = sentCount(131);
  ASSERT_EQ(createPrimary(1, spaces({3, 4}, 16 * kMiB)), KOR_STATUS_SUCCESS);
  EXPECT_EQ(made.containerNumber, 1u);
  EXPECT_EQ(sentCount(131), names);
  EXPECT_EQ(scrubbed(), std::set<uint32_t>{1});
  EXPECT_EQ(sent(kCtCodeCreateContainer).back()[32 + kCrKind], kCtKindMirror);

  // A RAID 5 over all four disks, behind the others' space; a 64 KiB stripe given as 64.
  std::vector<KOR_STORAGE_DEVICE_SPACE> r5;
  for (uint8_t t = 1; t <= 4; ++t) r5.push_back(space(t, kFirstFree + 16 * kMiB, 32 * kMiB));
  ASSERT_EQ(createPrimary(4, r5, "R5", 64), KOR_STATUS_SUCCESS);
  EXPECT_EQ(made.containerNumber, 2u);
  const std::vector<uint8_t> record = sent(kCtCodeCreateContainer).back();
  EXPECT_EQ(word(record, kCrKind), kCtKindRaid5);
  EXPECT_EQ(word(record, kCrStripe), 128u);
  EXPECT_EQ(scrubbed(), (std::set<uint32_t>{1, 2}));
  EXPECT_EQ(modelContainers(), (std::map<uint32_t, uint32_t>{{0, 2}, {1, 2}, {2, 4}}));
  EXPECT_EQ(cachedContainers(), modelContainers());
}

// ---- Types ----------------------------------------------------------------------------------

TEST_F(ContainerCreateTest, EveryTypeBuildsAsItsRow) {
  enum { None, Scrub, Zero };
  const struct {
    KOR_CONTAINER_TYPE type;
    unsigned count;
    uint32_t kind;
    int after;
    bool quick;
    bool top;
  } rows[] = {
      {1, 2, kCtKindMirror, Scrub, false, false},      {2, 2, kCtKindStripe, None, false, false},
      {3, 2, kCtKindVolume, None, false, false},       {4, 3, kCtKindRaid5, Scrub, false, false},
      {7, 3, kCtKindRaid5, None, false, true},         {8, 3, kCtKindRaid5, Zero, false, false},
      {13, 4, kCtKindRaid10, Scrub, false, false},     {15, 4, kCtKindMirrorVolume, Scrub, false, false},
      {23, 2, kCtKindMirror, Zero, false, false},      {24, 4, kCtKindMirrorVolume, Zero, false, false},
      {25, 4, kCtKindRaid10, Zero, false, false},      {26, 6, kCtKindRaid50, Scrub, false, false},
      {27, 6, kCtKindRaid50, Zero, false, false},      {28, 2, kCtKindMirror, None, false, true},
      {29, 2, kCtKindMirror, None, true, false},       {30, 3, kCtKindRaid5, None, true, false},
      {31, 4, kCtKindRaid10, None, true, false},       {32, 6, kCtKindRaid50, None, true, false},
      {33, 4, kCtKindMirrorVolume, None, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    forgetOperations();
    // The scrub takes mirrors and RAID 5 only: for the composite kinds its refusal is the
    // result, and the container stays. A RAID 10 or RAID 50 is a stripe over mirrors or RAID 5s
    // of their own, which has no disk of its own awaiting the scrub (526).
    const bool scrubs = row.after == Scrub && (row.kind == kCtKindMirror || row.kind == kCtKindRaid5);
    const bool layered = row.kind == kCtKindRaid10 || row.kind == kCtKindRaid50;
    const int expected = row.after == Scrub && !scrubs ? (layered ? 526 : KOR_STS_CONTAINER_NOT_MIRROR_OR_RAID5) : 1;
    ASSERT_EQ(createPrimary(row.type, slot(row.count, 0)), expected);
    EXPECT_TRUE(sim::SimCreate::exists(model(), made.containerNumber));
    const std::vector<uint8_t> r = sent(kCtCodeCreateContainer).back();
    EXPECT_EQ(word(r, kCrKind), row.kind);
    const uint32_t flags = word(r, row.kind == kCtKindMirror ? kCrMirrorFlags : kCrFlags);
    EXPECT_EQ(flags, row.quick ? kCrFlagQuick : 0u);
    // The lowest free number, or the highest for the "top" kinds.
    EXPECT_EQ(made.containerNumber, row.top ? 63u : 0u);
    EXPECT_EQ(scrubbed().size(), scrubs ? 1u : 0u);
    EXPECT_EQ(zeroed().size(), row.after == Zero ? 1u : 0u);
    const std::map<uint32_t, std::multiset<uint32_t>> levels = modelLevels();
    const auto members = levels.find(made.containerNumber);
    if (members != levels.end())
      for (uint32_t member : members->second) model().deleteContainer(member);
    model().deleteContainer(made.containerNumber);
    CT_InvalidateCache(ctx);
  }
}

TEST_F(ContainerCreateTest, TypesNotCreatableAreRefusedBeforeAnythingIsSent) {
  const auto s = slot(4, 0);
  for (KOR_CONTAINER_TYPE type : {0u, 5u, 6u, 9u, 10u, 11u, 12u, 14u, 16u, 17u, 18u, 19u, 20u, 21u, 22u, 34u, 99u}) {
    host.resetCounts();
    EXPECT_EQ(createPrimary(type, s), kKorStsBadContainerType) << type;
    EXPECT_EQ(host.fibCount(KOR_FIB_CONTAINER_COMMAND), 0u) << type;
  }
  // The RAID 50 call takes its three types only; the secondary call stripes and volumes only.
  for (KOR_CONTAINER_TYPE type : {1u, 2u, 3u, 4u, 13u, 28u}) {
    EXPECT_EQ(KorCreateRAID50(handle, &made, type, nullptr, 3, 6, slot(6, 0).data(), 0, nullptr),
              kKorStsBadContainerType)
        << type;
  }
  const tag_KOR_CONTAINER sources[2] = {{0, 0, 0}, {1, 0, 0}};
  for (KOR_CONTAINER_TYPE type : {1u, 4u, 13u})
    EXPECT_EQ(KorCreateSecondaryContainer(handle, &made, type, nullptr, 2, sources, 0), kKorStsBadContainerType);
  EXPECT_EQ(changesSent(), 0u);
  EXPECT_TRUE(modelContainers().empty());
}

// ---- Refusals ---------------------------------------------------------------------------------

TEST_F(ContainerCreateTest, RefusalsChangeNothing) {
  model().addContainer(9, 1, {{0, 128, 32768}});  // 16 MiB at the start of disk 0:1
  const auto before = modelContainers();
  std::vector<KOR_STORAGE_DEVICE_SPACE> many;
  for (unsigned k = 0; k < 17; ++k) many.push_back(space(static_cast<uint8_t>(1 + k % 4), kFirstFree + (1 + k / 4) * 16 * kMiB, 16 * kMiB));
  const struct {
    const char* what;
    KOR_CONTAINER_TYPE type;
    std::vector<KOR_STORAGE_DEVICE_SPACE> s;
    uint32_t chunk;
    int status;
  } cases[] = {
      {"RAID 5 of two", 4, spaces({2, 3}, 16 * kMiB), 0, kKorStsRaid5TooFew},
      {"RAID 5 top of two", 7, spaces({2, 3}, 16 * kMiB), 0, kKorStsRaid5TooFew},
      {"RAID 5 zero of two", 8, spaces({2, 3}, 16 * kMiB), 0, kKorStsRaid5TooFew},
      {"RAID 5 quick of two", 30, spaces({2, 3}, 16 * kMiB), 0, kKorStsRaid5TooFew},
      {"mirror of three", 1, spaces({2, 3, 4}, 16 * kMiB), 0, kKorStsMirrorNotTwo},
      {"more members than the adapter takes", 3, many, 0, kKorStsTooManyMembers},
      {"disk in use", 3, {space(1, kFirstFree, 16 * kMiB), space(2, kFirstFree, 16 * kMiB)}, 0,
       KOR_STS_SPACE_NOT_FREE},
      {"not enough space", 3, {space(2, kFirstFree, 200 * kMiB)}, 0, KOR_STS_SPACE_NOT_FOUND},
      {"too small", 3, {space(2, kFirstFree, 4 * kMiB)}, 0, KOR_STS_SPACE_TOO_SMALL},
      {"bad stripe", 2, spaces({2, 3}, 16 * kMiB), 12345, KOR_STS_BAD_STRIPE_SIZE},
      {"no spaces", 3, {}, 0, KOR_STS_MISSING_ARGUMENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(createPrimary(c.type, c.s, "X", c.chunk), c.status);
    EXPECT_EQ(modelContainers(), before);
  }
  EXPECT_EQ(changesSent(), 0u);
  EXPECT_EQ(KorCreatePrimaryContainer(handle, nullptr, 3, nullptr, 2, spaces({2, 3}, 16 * kMiB).data(), 0, nullptr),
            KOR_STS_MISSING_ARGUMENT);
  EXPECT_TRUE(names().empty());
}

TEST_F(ContainerCreateTest, NoFreeNumberAndNoPartitionRoom) {
  model().containerSlots = 2;
  model().addContainer(0, 1, {{0, 128, 32768}});
  model().addContainer(1, 1, {{1, 128, 32768}});
  const auto before = modelContainers();
  EXPECT_EQ(createPrimary(3, spaces({3, 4}, 16 * kMiB)), KOR_STS_NO_FREE_CONTAINER);
  model().containerSlots = 64;
  // Two more entries would pass a capacity of one above the table's size.
  const uint32_t size = static_cast<uint32_t>(model().memory.size());
  fw().partitionCapacity = size + 1;
  EXPECT_EQ(createPrimary(3, spaces({3, 4}, 16 * kMiB)), kKorStsNoPartitionRoom);
  fw().partitionCapacity = size + 2;
  EXPECT_EQ(modelContainers(), before);
  EXPECT_EQ(changesSent(), 0u);
  EXPECT_EQ(createPrimary(3, spaces({3, 4}, 16 * kMiB)), KOR_STATUS_SUCCESS);
  EXPECT_EQ(made.containerNumber, 2u);
}

TEST_F(ContainerCreateTest, AccessAndNetwork) {
  const KOR_HANDLE readOnly = openLocal(0, KOR_ACC_READ_ONLY);
  ASSERT_NE(readOnly, 0u);
  EXPECT_EQ(createPrimary(3, spaces({1, 2}, 16 * kMiB), nullptr, 0, nullptr, readOnly),
            KOR_STS_NOT_OPENED_READ_WRITE);
  EXPECT_EQ(createPrimary(9999, spaces({1, 2}, 16 * kMiB), nullptr, 0, nullptr, 0x7777), KOR_STS_INVALID_HANDLE);
  // Utility access may create a primary container, not one of containers.
  ctx->access = KOR_ACC_UTILITY;
  const tag_KOR_CONTAINER sources[2] = {{0, 0, 0}, {1, 0, 0}};
  EXPECT_EQ(KorCreateSecondaryContainer(handle, &made, 3, nullptr, 2, sources, 0), KOR_STS_NOT_OPENED_READ_WRITE);
  EXPECT_EQ(createPrimary(3, spaces({1, 2}, 16 * kMiB)), KOR_STATUS_SUCCESS);
  ctx->access = KOR_ACC_READ_WRITE;
  model().deleteContainer(0);
  CT_InvalidateCache(ctx);
  const size_t made1 = changesSent();
  ctx->connectionKind = 1;
  EXPECT_EQ(createPrimary(3, spaces({1, 2}, 16 * kMiB)), KOR_STS_NOT_SUPPORTED);
  ctx->connectionKind = 0;
  ctx->paused = 1;
  EXPECT_EQ(createPrimary(3, spaces({1, 2}, 16 * kMiB)), KOR_STS_ADAPTER_PAUSED);
  ctx->paused = 0;
  EXPECT_EQ(changesSent(), made1);
}

TEST_F(ContainerCreateTest, DisksOfDifferentDiskSets) {
  const uint8_t setA[16] = {1}, setB[16] = {2};
  sets.addSet(0, setA);
  sets.addSet(0, setB);
  sets.addDrive(0, deviceId(1), setA);
  sets.addDrive(0, deviceId(2), setB);
  sets.addDrive(0, deviceId(3), setA);
  EXPECT_EQ(createPrimary(3, spaces({1, 2}, 16 * kMiB)), KOR_STS_NO_PARTNER_BUS);
  EXPECT_EQ(changesSent(), 0u);
  EXPECT_EQ(createPrimary(3, spaces({1, 3}, 16 * kMiB)), KOR_STATUS_SUCCESS);
}

// ---- After the build -------------------------------------------------------------------------------

TEST_F(ContainerCreateTest, CacheParametersAndTheirFailure) {
  const tag_KOR_CONTAINER_PARAMS none = {0, 0};
  const tag_KOR_CONTAINER_PARAMS on = {1, 1};
  // Two zero words ask for nothing: no cache request.
  ASSERT_EQ(createPrimary(3, spaces({1, 2}, 16 * kMiB), nullptr, 0, &none), KOR_STATUS_SUCCESS);
  EXPECT_TRUE(nvram.adapter(0).cacheSets.empty());
  ASSERT_EQ(createPrimary(3, slot(2, 1), nullptr, 0, &on), KOR_STATUS_SUCCESS);
  EXPECT_EQ(made.containerNumber, 1u);
  EXPECT_EQ(nvram.adapter(0).cacheSets.size(), 1u);

  // Type 28 takes the highest number: 63 is above the containers whose cache may be set, so
  // the cache call fails; its status is the result, and the container stays.
  const KOR_STATUS failed = createPrimary(28, spaces({3, 4}, 16 * kMiB), nullptr, 0, &on);
  EXPECT_NE(failed, KOR_STATUS_SUCCESS);
  EXPECT_EQ(failed, KorContainerSetCacheParams(handle, &made, &on));
  EXPECT_EQ(made.containerNumber, 63u);
  EXPECT_EQ(made.uniqueId, 0xC0DE0000u + 63);
  EXPECT_TRUE(sim::SimCreate::exists(model(), 63));

  // On a clustering adapter the cache call is skipped.
  korPutU32(ctx->generalInfo.bytes, 756, 1);
  ASSERT_EQ(createPrimary(28, slot(2, 2), nullptr, 0, &on), KOR_STATUS_SUCCESS);
  EXPECT_EQ(made.containerNumber, 62u);
  EXPECT_EQ(nvram.adapter(0).cacheSets.size(), 1u);
}

TEST_F(ContainerCreateTest, NumbersOutsideTheHostsViewAreNotShown) {
  limit(kGeneralInfoVisibleContainers, 1);
  host.adapter(0)->disks.disk(0) = {2, 0, 0, 0, true, false, false, false, "sdb"};
  host.adapter(0)->disks.disk(1) = {2, 0, 1, 0, true, false, false, false, "sdc"};
  ASSERT_EQ(createPrimary(2, spaces({1, 2}, 16 * kMiB)), KOR_STATUS_SUCCESS);
  ASSERT_EQ(createPrimary(2, spaces({3, 4}, 16 * kMiB)), KOR_STATUS_SUCCESS);
  EXPECT_EQ(made.containerNumber, 1u);
  EXPECT_TRUE(sim::SimCreate::exists(model(), 1));
  EXPECT_EQ(host.scsiControl().writes, (std::vector<std::string>{"scsi add-single-device 2 0 0 0\n"}));
}

TEST_F(ContainerCreateTest, FirmwareThatMakesNothing) {
  fw().createReply = 293;
  EXPECT_EQ(createPrimary(3, spaces({1, 2}, 16 * kMiB), "X"), kKorStsCreateNotDone);
  EXPECT_TRUE(modelContainers().empty());
  EXPECT_TRUE(names().empty());
  EXPECT_EQ(reconfigs(), 0u);
}

// Every request of a creation failing in turn: a failure is never reported as success, and a
// success always leaves the whole container.
TEST_F(ContainerCreateTest, EachRequestFailingInTurn) {
  const tag_KOR_CONTAINER_PARAMS on = {1, 0};
  host.resetCounts();
  ASSERT_EQ(createPrimary(1, spaces({1, 2}, 16 * kMiB), "M", 0, &on), KOR_STATUS_SUCCESS);
  const uint64_t requests = host.fibCount(KOR_FIB_CONTAINER_COMMAND);
  ASSERT_GT(requests, 5u);
  model().deleteContainer(made.containerNumber);
  for (uint64_t n = 0; n < requests; ++n) {
    host.resetCounts();
    SCOPED_TRACE(n);
    forgetOperations();
    CT_InvalidateCache(ctx);
    host.failFib(KOR_FIB_CONTAINER_COMMAND, EIO, static_cast<uint32_t>(n), 1);
    const KOR_STATUS status = createPrimary(1, spaces({1, 2}, 16 * kMiB), "M", 0, &on);
    host.clearFaults();
    const auto containers = modelContainers();
    if (status == KOR_STATUS_SUCCESS) {
      ASSERT_EQ(containers.size(), 1u);
      EXPECT_EQ(containers.begin()->first, made.containerNumber);
      EXPECT_EQ(names()[made.containerNumber], "M");
      EXPECT_EQ(scrubbed(), std::set<uint32_t>{made.containerNumber});
    }
    EXPECT_LE(containers.size(), 1u);
    // Once made, the caller holds its reference.
    for (const auto& c : containers) {
      EXPECT_EQ(made.containerNumber, c.first);
      EXPECT_EQ(made.uniqueId, 0xC0DE0000u + c.first);
      model().deleteContainer(c.first);
    }
  }
}

// ---- Partner adapter ----------------------------------------------------------------------------

class ContainerCreatePartnerTest : public ContainerCreateTest {
 protected:
  static constexpr uint64_t kPartnerSerial = 0x0000000B5E1A2002ull;
  void SetUp() override {
    ContainerCreateTest::SetUp();
    partner = open({1, kPartnerSerial, 4});
    ASSERT_NE(partner, 0u);
    KORAPI_CONTEXT* p = contextOf(partner);
    KOR_GENERAL_INFO kept = p->generalInfo;
    std::memset(&p->generalInfo, 0, sizeof p->generalInfo);
    for (size_t offset : {kGeneralInfoBusCount, kGeneralInfoHighestTarget, kGeneralInfoSerialLow, kGeneralInfoSerialHigh})
      korPutU32(p->generalInfo.bytes, offset, korGetU32(kept.bytes, offset));
    for (size_t offset : {kGeneralInfoHighestContainer, kGeneralInfoVisibleContainers, kGeneralInfoMaxMembers,
                          kGeneralInfoMinStripe, kGeneralInfoMaxStripe, kGeneralInfoStripeStep,
                          kGeneralInfoMinContainerSize})
      korPutU32(p->generalInfo.bytes, offset, korGetU32(ctx->generalInfo.bytes, offset));
    sim::SimContainers& m = host.adapter(1)->containers;
    m.serial = static_cast<uint32_t>(kPartnerSerial);
    // The partner's bus 1 is our bus 0; our bus 1 is ours alone.
    for (uint8_t target = 1; target <= 2; ++target) m.addDisk((1u << 7) | target, kDiskSectors);
    m.memory.resize(61);
    sets.pair(0, kSerial, 1, kPartnerSerial, 4, 4, {{0, 1}});
    ctx->adapterTable[1] = {partner, static_cast<uint32_t>(kPartnerSerial), 0};
    ctx->adapterCount = 2;
  }
  std::vector<KOR_STORAGE_DEVICE_SPACE> partnerSpaces(uint8_t bus) const {
    std::vector<KOR_STORAGE_DEVICE_SPACE> s = {space(1, kFirstFree, 16 * kMiB, bus), space(2, kFirstFree, 16 * kMiB, bus)};
    for (auto& x : s) x.device.adapterId = static_cast<uint32_t>(kPartnerSerial);
    return s;
  }
  KOR_HANDLE partner = 0;
};

TEST_F(ContainerCreatePartnerTest, SpacesOfThePartnerAreCreatedThere) {
  ASSERT_EQ(createPrimary(3, partnerSpaces(0)), KOR_STATUS_SUCCESS);
  EXPECT_TRUE(sim::SimCreate::exists(host.adapter(1)->containers, 0));
  EXPECT_TRUE(modelContainers().empty());
  EXPECT_EQ(made.adapterIdentifier, static_cast<uint32_t>(kPartnerSerial));
}

TEST_F(ContainerCreatePartnerTest, PartnerBusMissing) {
  EXPECT_EQ(createPrimary(3, partnerSpaces(1)), KOR_STS_NO_PARTNER_BUS);
  EXPECT_EQ(changesSent(), 0u);
  EXPECT_FALSE(sim::SimCreate::exists(host.adapter(1)->containers, 0));
}

// Each thread enters its own adapter and is sent on to the other one: a call is forwarded only
// once its own connection's mutex is free again, so neither waits for the other's while holding
// its own. The shared bus holds the same disks for both, so each thread keeps to its own part.
TEST_F(ContainerCreatePartnerTest, PartnersCreatingAndGrowingOnEachOthersDisksAtOnceBothFinish) {
  KORAPI_CONTEXT* p = contextOf(partner);
  p->adapterTable[1] = {handle, static_cast<uint32_t>(kSerial), 0};
  p->adapterCount = 2;
  p->partnerHandle = handle;
  ctx->partnerHandle = partner;
  // Real waits: a thread waiting for a mutex polls with sleeps, which must take time here.
  host.setVirtualSleep(false);
  constexpr unsigned kRounds = 4;
  std::atomic<int> failures{0};
  std::atomic<int> lastFailure{1};
  auto fail = [&](KOR_STATUS s) {
    if (s == KOR_STATUS_SUCCESS) return;
    ++failures;
    lastFailure = s;
  };
  // Volumes of 10 MiB on the first shared disk from `from` on, then the first grown by 32 MiB
  // of the second at `growAt` (the firmware places a grow where it likes: both requests lie
  // beyond the first 32 MiB); `bus` is the shared bus as `via` numbers it.
  auto run = [&](KOR_HANDLE via, uint32_t owner, uint8_t bus, unsigned long long from, unsigned long long growAt) {
    tag_KOR_CONTAINER first = {};
    for (unsigned k = 0; k < kRounds; ++k) {
      KOR_STORAGE_DEVICE_SPACE s = space(1, kFirstFree + from + k * 10 * kMiB, 10 * kMiB, bus);
      s.device.adapterId = owner;
      tag_KOR_CONTAINER c = {};
      fail(KorCreatePrimaryContainer(via, &c, 3, nullptr, 1, &s, 0, nullptr));
      if (k == 0) first = c;
    }
    KOR_STORAGE_DEVICE_SPACE more = space(2, kFirstFree + growAt, 32 * kMiB, bus);
    more.device.adapterId = owner;
    fail(KorGrowPrimaryVolumeSet(via, &first, &more));
  };
  std::thread viaA(run, handle, static_cast<uint32_t>(kPartnerSerial), uint8_t{0}, 0ull, 32 * kMiB);
  std::thread viaB(run, partner, static_cast<uint32_t>(kSerial), uint8_t{1}, 40 * kMiB, 64 * kMiB);
  viaA.join();
  viaB.join();
  EXPECT_EQ(failures.load(), 0) << "last failure " << lastFailure.load();

  // Each adapter made the volumes it was sent and grew the first one made; the numbers
  // depend on the order (each adapter sees the other's containers on the shared disks).
  for (int adapter : {0, 1}) {
    const sim::SimContainers& m = host.adapter(adapter)->containers;
    std::vector<uint32_t> members;
    for (uint32_t n = 0; n < 2 * kRounds; ++n)
      if (sim::SimCreate::exists(m, n)) members.push_back(sim::SimCreate::membersOf(m, n));
    EXPECT_EQ(members, (std::vector<uint32_t>{2, 1, 1, 1})) << "adapter " << adapter;
  }
}

// A call is forwarded once: where the partner takes the request for ours, it is refused there
// and neither controller gets it.
TEST_F(ContainerCreatePartnerTest, AForwardedCallIsNeverForwardedAgain) {
  constexpr uint32_t kElsewhere = 0x77770003u;
  KORAPI_CONTEXT* p = contextOf(partner);
  ctx->adapterTable[2] = {partner, kElsewhere, 0};
  ctx->adapterCount = 3;
  ctx->partnerHandle = partner;
  p->adapterTable[1] = {handle, kElsewhere, 0};
  p->adapterCount = 2;
  p->partnerHandle = handle;
  sim::SimContainers& onPartner = host.adapter(1)->containers;
  onPartner.addContainer(0, 1, {{0, 128, 32768}});

  std::vector<KOR_STORAGE_DEVICE_SPACE> s = partnerSpaces(0);
  for (auto& x : s) x.device.adapterId = kElsewhere;
  EXPECT_EQ(createPrimary(3, s), KOR_STS_NO_PARTNER_BUS);
  tag_KOR_CONTAINER elsewhere = {0, 0xC0DE0000u, kElsewhere};
  EXPECT_EQ(KorMirror(handle, KOR_MIRROR_CHECK, &elsewhere, nullptr),
            KOR_STS_NO_SUCH_CONTAINER);
  const tag_KOR_CONTAINER added = {1, 0xC0DE0001u, kElsewhere};
  EXPECT_EQ(KorGrowSecondaryVolumeSet(handle, &elsewhere, &added), KOR_STS_NO_SUCH_CONTAINER);
  EXPECT_EQ(changesSent(), 0u);
  for (uint32_t code : {141u, 142u, 179u, 124u, 21u}) EXPECT_EQ(onPartner.countOf(code), 0u) << code;
  EXPECT_EQ(model().countOf(142), 0u);

  // The partner's own container: checked there, once (a volume on disks: the mirror form).
  tag_KOR_CONTAINER itsOwn = {0, 0xC0DE0000u, static_cast<uint32_t>(kPartnerSerial)};
  EXPECT_EQ(KorMirror(handle, KOR_MIRROR_CHECK, &itsOwn, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_EQ(onPartner.countOf(141), 1u);
  EXPECT_EQ(model().countOf(141), 0u);
}

// On a cluster pair the refresh that follows the choice of a number reads the partner's list
// with the connection's API mutex let go. Another thread's creation on the same connection runs
// in that window and takes the number; the first creation sees that a refresh let go and takes
// the next number instead of making its container over the other.
TEST_F(ContainerCreatePartnerTest, ANumberTakenWhileARefreshLetGoIsChosenAgain) {
  ctx->partnerHandle = partner;
  CT_InvalidateCache(ctx);
  ASSERT_EQ(CT_UpdateCache(ctx), KOR_STATUS_SUCCESS);
  // The number is chosen with the cache valid; right then an adapter event invalidates it (as
  // the event thread does), so the next refresh reads the partner's list again.
  auto armed = std::make_shared<std::atomic<bool>>(true);
  KORAPI_CONTEXT* const mine = ctx;
  host.observe(sim::ctKey(153), [armed, mine](sim::SimRequestContext& r, const _FIB&) {
    if (r.adapter.number == 0 && armed->exchange(false)) CT_InvalidateCache(mine);
  });
  const std::vector<KOR_STORAGE_DEVICE_SPACE> first = {space(1, kFirstFree, 16 * kMiB)};
  const std::vector<KOR_STORAGE_DEVICE_SPACE> second = {space(2, kFirstFree, 16 * kMiB)};
  tag_KOR_CONTAINER other = {};
  KOR_STATUS otherStatus = KOR_STS_INVALID_PARAMETER;
  KOR_STATUS status = KOR_STS_INVALID_PARAMETER;
  {
    LetGoWork during([&] {
      std::thread t([&] { otherStatus = KorCreatePrimaryContainer(handle, &other, 3, nullptr, 1, second.data(), 0, nullptr); });
      t.join();
    });
    status = createPrimary(3, first);
    ASSERT_TRUE(during.ran()) << "the other creation ran while the refresh let go";
  }
  EXPECT_EQ(otherStatus, KOR_STATUS_SUCCESS);
  EXPECT_EQ(other.containerNumber, 0u);
  ASSERT_EQ(status, KOR_STATUS_SUCCESS);
  EXPECT_EQ(made.containerNumber, 1u);
  EXPECT_EQ(modelContainers(), (std::map<uint32_t, uint32_t>{{0, 1}, {1, 1}}));
  EXPECT_EQ(sim::SimCreate::membersOf(model(), 0), 1u);
  EXPECT_EQ(sim::SimCreate::membersOf(model(), 1), 1u);
  ctx->partnerHandle = 0;
}

// The build's own refresh may be the one that lets go: a number taken meanwhile is refused
// before anything is sent, for the creating call to choose again.
TEST_F(ContainerCreatePartnerTest, TheBuildRefusesANumberTakenDuringItsOwnRefresh) {
  ctx->partnerHandle = partner;
  CT_InvalidateCache(ctx);
  const std::vector<KOR_STORAGE_DEVICE_SPACE> first = {space(1, kFirstFree, 16 * kMiB)};
  const std::vector<KOR_STORAGE_DEVICE_SPACE> second = {space(2, kFirstFree, 16 * kMiB)};
  tag_KOR_CONTAINER other = {};
  KOR_STATUS built = KOR_STS_INVALID_PARAMETER;
  {
    LetGoWork during([&] {
      std::thread t([&] { KorCreatePrimaryContainer(handle, &other, 3, nullptr, 1, second.data(), 0, nullptr); });
      t.join();
    });
    built = korApiFrame(handle, KOR_FRAME_READ_WRITE, nullptr, [&](KORAPI_CONTEXT* c) {
      return CT_CreateNewContainer(c, 0, 3, first.data(), 1, 0, 0);
    });
    ASSERT_TRUE(during.ran()) << "the other creation ran while the refresh let go";
  }
  EXPECT_EQ(built, KOR_STS_NO_FREE_CONTAINER);
  EXPECT_EQ(other.containerNumber, 0u);
  EXPECT_EQ(other.uniqueId, 0xC0DE0000u);
  EXPECT_EQ(sentCount(179), 1u) << "the other creation's only";
  EXPECT_EQ(modelContainers(), (std::map<uint32_t, uint32_t>{{0, 1}}));
  ctx->partnerHandle = 0;
}

// ---- RAID 50 --------------------------------------------------------------------------------------

TEST_F(ContainerCreateTest, Raid50FromGroups) {
  const auto s = slot(6, 0);
  EXPECT_EQ(KorCreateRAID50(handle, &made, 27, "R50", 3, 6, s.data(), 0, nullptr), KOR_STATUS_SUCCESS);
  const std::vector<uint8_t> r = sent(kCtCodeCreateContainer).back();
  EXPECT_EQ(word(r, kCrKind), kCtKindRaid50);
  EXPECT_EQ(word(r, kCrGroup), 3u);
  EXPECT_EQ(zeroed(), std::set<uint32_t>{0});
  EXPECT_EQ(names()[0], "R50");
  // A stripe over a RAID 5 of each group, which the controller numbers past the host's 24.
  EXPECT_EQ(modelContainers(), (std::map<uint32_t, uint32_t>{{24, 3}, {25, 3}}));
  EXPECT_EQ(modelLevels(), (std::map<uint32_t, std::multiset<uint32_t>>{{0, {24, 25}}}));
  EXPECT_EQ(cachedContainers(), modelContainers());
  // Groups that do not divide the spaces.
  EXPECT_EQ(KorCreateRAID50(handle, &made, 26, nullptr, 4, 6, slot(6, 1).data(), 0, nullptr), kKorStsRaid50Groups);
  // Utility access may not create a RAID 50.
  ctx->access = KOR_ACC_UTILITY;
  EXPECT_EQ(KorCreateRAID50(handle, &made, 26, nullptr, 3, 6, slot(6, 1).data(), 0, nullptr),
            KOR_STS_NOT_OPENED_READ_WRITE);
  ctx->access = KOR_ACC_READ_WRITE;
  EXPECT_EQ(sentCount(kCtCodeCreateContainer), 1u);
}

// ---- Secondary containers ---------------------------------------------------------------------------

class ContainerSecondaryTest : public ContainerCreateTest {
 protected:
  void SetUp() override {
    ContainerCreateTest::SetUp();
    model().addContainer(0, 1, {{0, 128, 32768}});
    model().addContainer(1, 1, {{1, 128, 32768}});
  }
  KOR_STATUS secondary(KOR_CONTAINER_TYPE type, std::vector<tag_KOR_CONTAINER> sources, uint32_t chunk = 0) {
    for (auto& s : sources) CT_GetStandardID(ctx, &s, s.containerNumber);
    made = {};
    return KorCreateSecondaryContainer(handle, &made, type, "SEC", static_cast<uint32_t>(sources.size()),
                                       sources.data(), chunk);
  }
  // The containers whose partitions name `number` as their second level.
  std::set<uint32_t> membersOfSecondary(uint32_t number) {
    std::set<uint32_t> out;
    for (size_t i = 1; i < model().memory.size(); ++i) {
      const sim::SimPartition& p = model().memory[i];
      if (korGetU32(p.data(), kParOwnerSerial) == 0 || korGetU16(p.data(), kParSecondValid) == 0) continue;
      if (korGetU16(p.data(), kParSecondNumber) == number) out.insert(korGetU16(p.data(), kParFirstNumber));
    }
    return out;
  }
};

TEST_F(ContainerSecondaryTest, StripeOfTwoVolumes) {
  ASSERT_EQ(secondary(2, {{0, 0, 0}, {1, 0, 0}}, 65536), KOR_STATUS_SUCCESS);
  // The sources left the low numbers for the top; the new container takes the lowest free one.
  EXPECT_EQ(made.containerNumber, 0u);
  EXPECT_EQ(modelContainers(), (std::map<uint32_t, uint32_t>{{62, 1}, {63, 1}}));
  EXPECT_EQ(cachedContainers(), modelContainers());
  EXPECT_EQ(membersOfSecondary(0), (std::set<uint32_t>{62, 63}));
  const std::vector<uint8_t> r = sent(kCtCodeCreateStripeSet).back();
  EXPECT_EQ(param(r, 1), 0u);
  EXPECT_EQ(word(r, kSecCount), 2u);
  EXPECT_EQ(word(r, kSecStripe), 128u);
  EXPECT_EQ(word(r, kSecMembers), 63u);
  EXPECT_EQ(word(r, kSecMembers + 4), 62u);
  EXPECT_EQ(names()[0], "SEC");
  EXPECT_EQ(cleared(), std::set<uint32_t>{0});
}

TEST_F(ContainerSecondaryTest, SourceThatCannotMoveKeepsItsNumber) {
  // Sources already at the top: no higher number is free, they stay where they are, and the
  // new container takes a number no source owns.
  model().deleteContainer(0);
  model().deleteContainer(1);
  model().addContainer(62, 1, {{0, 128, 32768}});
  model().addContainer(63, 1, {{1, 128, 32768}});
  model().addContainer(0, 1, {{2, 128, 32768}});
  ASSERT_EQ(secondary(3, {{62, 0, 0}, {63, 0, 0}}), KOR_STATUS_SUCCESS);
  EXPECT_EQ(made.containerNumber, 1u);
  EXPECT_EQ(membersOfSecondary(1), (std::set<uint32_t>{62, 63}));
  EXPECT_TRUE(cleared().count(62) == 0 && cleared().count(63) == 0 && cleared().count(0) == 0);
}

TEST_F(ContainerSecondaryTest, Refusals) {
  model().addContainer(2, 1, {{2, 128, 65536}});
  model().ctrInfo[1].usage = KOR_CU_UX_OPEN;
  const auto before = modelContainers();
  EXPECT_EQ(secondary(2, {{0, 0, 0}, {2, 0, 0}}), kKorStsSizesDiffer);
  EXPECT_EQ(secondary(3, {{0, 0, 0}, {1, 0, 0}}), KOR_STS_CONTAINER_OPEN_ON_HOST);
  model().ctrInfo[1].usage = kKorUsageUxUnmapped;
  EXPECT_EQ(secondary(3, {{0, 0, 0}, {1, 0, 0}}), KOR_STS_CONTAINER_SOURCES_UNUSABLE);
  EXPECT_EQ(secondary(3, {}), KOR_STS_MISSING_ARGUMENT);
  EXPECT_EQ(secondary(3, {{0, 0, 0}, {7, 0, 0}}) != KOR_STATUS_SUCCESS, true);
  EXPECT_EQ(modelContainers(), before);
  EXPECT_EQ(changesSent(), 0u);
}

}  // namespace
