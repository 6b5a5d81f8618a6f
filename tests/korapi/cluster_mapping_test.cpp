/*
 * Tests how two adapters of one host translate bus numbers into each other's numbering, and how
 * cluster information, owner ids, the clustering flag and disk set claims are reported. The tests
 * call the library through the handles a and b, while `sets` plays the firmware behind both. A
 * test changes the answer of sets.adapter(0), or a field in the context behind a, and checks the
 * next call; the change stays in force until it is put back, so the order of statements matters.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "diskset_scsi_fixture.h"

namespace {

constexpr uint64_t kSerialA = 0x00000001AAAA0001ull;
constexpr uint64_t kSerialB = 0x00000002BBBB0002ull;

// Adapter A (4 buses) and adapter B (3 buses) of one host share two buses: A's 0 is B's 1 and
// A's 2 is B's 0; A's buses 1 and 3 and B's bus 2 are their own.
class ClusterTest : public DiskSetScsiTest {
 protected:
  void SetUp() override {
    DiskSetScsiTest::SetUp();
    a = open({0, kSerialA, 4});
    b = open({1, kSerialB, 3});
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    sets.pair(0, kSerialA, 1, kSerialB, 4, 3, shared);
  }

  KOR_HANDLE a = 0;
  KOR_HANDLE b = 0;
  // Each pair is {bus on A, bus on B}; SetUp hands the list to the simulation and the first test
  // walks it.
  const std::vector<std::pair<uint32_t, uint32_t>> shared = {{0, 1}, {2, 0}};
};

// For the pair {2, 0}, A's bus 2 must give 0 and B's bus 0 must give 2, asked from either handle:
// "partner" and "local" swap their meaning with the handle.
TEST_F(ClusterTest, EverySharedBusMapsToThePartnerAndBack) {
  for (const auto& link : shared) {
    const uint8_t onA = static_cast<uint8_t>(link.first);
    const uint8_t onB = static_cast<uint8_t>(link.second);
    EXPECT_EQ(KorMapToPartnerBus(a, onA), static_cast<signed char>(onB)) << int(onA);
    EXPECT_EQ(KorMapPartnerToLocalBus(a, onB), static_cast<signed char>(onA)) << int(onB);
    EXPECT_EQ(KorMapToPartnerBus(b, onB), static_cast<signed char>(onA)) << int(onB);
    EXPECT_EQ(KorMapPartnerToLocalBus(b, onA), static_cast<signed char>(onB)) << int(onA);

    // A device on A, as B numbers it, and back to A's numbering.
    KOR_STORAGE_DEVICE local = device(onA, 5, 1);
    local.adapterId = static_cast<uint32_t>(kSerialA);
    KOR_STORAGE_DEVICE theirs = {};
    ASSERT_EQ(KorMapToPartnersPerspective(a, &local, &theirs), KOR_STATUS_SUCCESS);
    EXPECT_EQ(theirs.bus, onB);
    EXPECT_EQ(theirs.target, 5);
    EXPECT_EQ(theirs.lun, 1);
    EXPECT_EQ(theirs.adapterId, local.adapterId) << "only the bus changes";
    KOR_STORAGE_DEVICE back = {};
    ASSERT_EQ(KorMapToLocalPerspective(a, &theirs, &back), KOR_STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(&back, &local, sizeof back), 0);

    // And the same from B's side.
    KOR_STORAGE_DEVICE onPartner = device(onB, 2, 0);
    ASSERT_EQ(KorMapToPartnersPerspective(b, &onPartner, &theirs), KOR_STATUS_SUCCESS);
    EXPECT_EQ(theirs.bus, onA);
    ASSERT_EQ(KorMapToLocalPerspective(b, &theirs, &back), KOR_STATUS_SUCCESS);
    EXPECT_EQ(back.bus, onB);
  }
}

TEST_F(ClusterTest, UnsharedBusHasNoPartnerNumber) {
  struct Case {
    KOR_HANDLE* handle;
    uint8_t bus;
  };
  const Case cases[] = {{&a, 1}, {&a, 3}, {&b, 2}, {&a, 4} /* beyond its buses */, {&b, 200}};
  for (const Case& c : cases) {
    const signed char mapped = KorMapToPartnerBus(*c.handle, c.bus);
    EXPECT_EQ(static_cast<uint8_t>(mapped), 0xFF) << int(c.bus);
    KOR_STORAGE_DEVICE in = device(c.bus, 1, 0);
    KOR_STORAGE_DEVICE out = device(9, 9, 9);
    EXPECT_EQ(KorMapToPartnersPerspective(*c.handle, &in, &out), KOR_STS_DISK_NOT_SHARED) << int(c.bus);
    EXPECT_EQ(out.bus, 9) << "nothing written";
  }
  // Partner buses no local bus maps onto.
  KOR_STORAGE_DEVICE in = device(2, 1, 0);  // B's own bus 2
  KOR_STORAGE_DEVICE out = {};
  EXPECT_EQ(static_cast<uint8_t>(KorMapPartnerToLocalBus(a, 2)), 0xFF);
  EXPECT_EQ(KorMapToLocalPerspective(a, &in, &out), KOR_STS_DISK_NOT_SHARED);
  // Map entries past the adapter's answer are filled with 0xFFFFFFFF, whose low byte is 0xFF; a
  // search for 0xFF must not take such an entry for a match.
  EXPECT_EQ(static_cast<uint8_t>(KorMapPartnerToLocalBus(a, 0xFF)), 0xFF) << "an unfilled entry names no bus";
}

// The bus calls return a bare signed char, so a bad handle and a failed query both come out as -1;
// the perspective calls return a status and can tell the two apart.
TEST_F(ClusterTest, MappingWithoutHandleOrClusterInformation) {
  EXPECT_EQ(KorMapToPartnerBus(0, 0), -1);
  EXPECT_EQ(KorMapPartnerToLocalBus(0, 1), -1);
  EXPECT_EQ(KorMapToPartnerBus(0x7777, 0), -1);
  KOR_STORAGE_DEVICE in = device(0, 1, 0);
  KOR_STORAGE_DEVICE out = {};
  EXPECT_EQ(KorMapToPartnersPerspective(0x7777, &in, &out), KOR_STS_INVALID_HANDLE);
  EXPECT_EQ(KorMapToLocalPerspective(0x7777, &in, &out), KOR_STS_INVALID_HANDLE);
  EXPECT_EQ(KorMapToPartnersPerspective(a, nullptr, &out), KOR_STS_MISSING_ARGUMENT);

  // Makes the cluster information query of adapter 0 fail. A's bus 0 is shared, so the refusals
  // below come from the failed query and not from the bus.
  sets.adapter(0).status[CL_GET_CLUSTER_INFO] = 12;
  EXPECT_EQ(KorMapToPartnerBus(a, 0), -1);
  EXPECT_EQ(KorMapPartnerToLocalBus(a, 1), -1);
  EXPECT_EQ(KorMapToPartnersPerspective(a, &in, &out), KOR_STS_DISK_NOT_SHARED);
}

TEST_F(ClusterTest, LocalPerspectiveChecksOnlyHandleAndAccess) {
  KOR_STORAGE_DEVICE in = device(1, 1, 0);
  KOR_STORAGE_DEVICE out = {};
  // The access mode is changed in the open context, so one handle meets both outcomes without
  // being reopened. B's bus 1 is A's bus 0, hence the 0 expected at the end.
  contextOf(a)->access = KOR_ACC_UNKNOWN;
  EXPECT_EQ(KorMapToLocalPerspective(a, &in, &out), KOR_STS_ACCESS_NOT_READABLE);
  contextOf(a)->access = KOR_TUV_CLUSTER_MANAGER;
  EXPECT_EQ(KorMapToLocalPerspective(a, &in, &out), KOR_STATUS_SUCCESS);
  EXPECT_EQ(out.bus, 0);
}

TEST_F(ClusterTest, TwoLocalBusesOnOnePartnerBusGiveTheHigher) {
  sets.adapter(0).cluster.overrideMap = true;
  // The position in the map is the local bus, the first number the partner's bus. Partner bus 1
  // stands at positions 0 and 2, and the higher one wins; partner bus 7 stands at position 1
  // alone.
  sets.adapter(0).cluster.busMap = {{1, 0}, {7, 0}, {1, 0}, {0xFFFFFFFFu, 0xFFFFFFFFu}};
  EXPECT_EQ(KorMapPartnerToLocalBus(a, 1), 2);
  EXPECT_EQ(KorMapPartnerToLocalBus(a, 7), 1);
}

// The count is both input and output: the caller's room goes in, the number of entries copied
// comes out. With 2 answered and 4 asked it returns 2, and entries 2 and 3 are filled with
// 0xFFFFFFFF.
TEST_F(ClusterTest, ClusterInformationCopiesAtMostTheCallersEntries) {
  struct Case {
    uint32_t answered;
    uint32_t asked;
    uint32_t count;
  };
  const Case cases[] = {{9, 4, 4}, {2, 4, 2}, {0, 4, 0}, {9, 16, 9}};
  for (const Case& c : cases) {
    sets.adapter(0).cluster.overrideMap = true;
    auto& busMap = sets.adapter(0).cluster.busMap;
    busMap.clear();
    for (uint32_t i = 0; i < c.answered; ++i) busMap.push_back({i + 10, i + 100});
    // One entry more than the largest request of 16; with the 0x33 fill, the entry just after the
    // caller's count reveals a write past the end.
    CL_BUS_MAP_ENTRY map[17];
    std::memset(map, 0x33, sizeof map);
    uint32_t count = c.asked;
    uint64_t owner = 0;
    uint32_t mask = 0;
    ASSERT_EQ(KorGetClusterInfo(a, nullptr, nullptr, &owner, &mask, &count, map), KOR_STATUS_SUCCESS);
    EXPECT_EQ(count, c.count) << c.answered << "/" << c.asked;
    for (uint32_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(map[i].partnerBus, i + 10);
      EXPECT_EQ(map[i].second, i + 100) << "handed on unchanged";
    }
    for (uint32_t i = c.count; i < c.asked; ++i) EXPECT_EQ(map[i].partnerBus, 0xFFFFFFFFu) << i;
    EXPECT_EQ(map[c.asked].partnerBus, 0x33333333u) << "nothing beyond the caller's count";
    EXPECT_EQ(owner, kSerialB);
    EXPECT_EQ(mask, 0x5u);
  }
}

// An answer of 9 entries for a caller with room for 4 is cut to fit, but a claimed 17 is refused
// as a whole. The owner keeps its 5, so it is not stored before the count is checked, and the bus
// mapping fails too because it needs the same answer.
TEST_F(ClusterTest, OverlongClusterAnswerIsAnError) {
  sets.adapter(0).cluster.overrideCount = true;
  sets.adapter(0).cluster.entryCount = 17;
  CL_BUS_MAP_ENTRY map[4];
  uint32_t count = 4;
  uint64_t owner = 5;
  EXPECT_EQ(KorGetClusterInfo(a, nullptr, nullptr, &owner, nullptr, &count, map), KOR_STS_ADAPTER_COMM_FAILED);
  EXPECT_EQ(owner, 5u);
  EXPECT_EQ(KorMapToPartnerBus(a, 0), -1);
}

TEST_F(ClusterTest, NamesAreCopiedOnlyWhenTheAnswerHasThem) {
  // Each buffer is one byte longer than its copy limit of 51 or 16, and that last byte serves as a
  // guard.
  char host[52];
  char adapterName[17];
  std::memset(host, 'x', sizeof host);
  std::memset(adapterName, 'y', sizeof adapterName);
  ASSERT_EQ(KorGetClusterInfo(a, host, adapterName, nullptr, nullptr, nullptr, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_EQ(host[0], 'x');
  EXPECT_EQ(adapterName[0], 'y');
  std::strcpy(sets.adapter(0).cluster.hostName, "node-a");
  std::strcpy(sets.adapter(0).cluster.adapterName, "tuv0");
  ASSERT_EQ(KorGetClusterInfo(a, host, adapterName, nullptr, nullptr, nullptr, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_STREQ(host, "node-a");
  EXPECT_STREQ(adapterName, "tuv0");
  EXPECT_EQ(host[51], 'x') << "51 bytes at most";
  EXPECT_EQ(adapterName[16], 'y') << "16 bytes at most";

  contextOf(a)->paused = 1;
  EXPECT_EQ(KorGetClusterInfo(a, host, adapterName, nullptr, nullptr, nullptr, nullptr), KOR_STS_ADAPTER_PAUSED);
  contextOf(a)->paused = 0;
}

TEST_F(ClusterTest, OwnerIds) {
  EXPECT_EQ(KorGetOwnerId(a), kSerialA);
  EXPECT_EQ(KorGetOwnerId(b), kSerialB);
  EXPECT_EQ(KorGetOwnerId(0), 0u);
  EXPECT_EQ(KorGetOwnerId(0x7777), 0u);
  // A partner entry in A's adapter table.
  KORAPI_CONTEXT* context = contextOf(a);
  // The table entry holds just the low 32 bits of B's serial, yet index 1 must return all 64, so
  // the id cannot come from this field alone.
  context->adapterTable[1] = {b, static_cast<uint32_t>(kSerialB), 0};
  context->adapterCount = 2;
  EXPECT_EQ(KorGetOwnerIdEx(a, 0), kSerialA);
  EXPECT_EQ(KorGetOwnerIdEx(a, 1), kSerialB);
  EXPECT_EQ(KorGetOwnerIdEx(a, 2), 0u);
  EXPECT_EQ(KorGetOwnerIdEx(0x7777, 0), 0u);
}

TEST_F(ClusterTest, ClusteringByModeAndChannelMask) {
  struct Case {
    uint32_t mode;
    uint32_t mask;
    int clustering;
  };
  // Mode 1 clusters whatever the mask, mode 2 needs a bit set in it ({2, 0} gives 0, {2, 2} gives
  // 1), and modes 0 and 3 give 0 even with a non-zero mask.
  const Case cases[] = {{0, 0xF, 0}, {1, 0, 1}, {1, 3, 1}, {2, 0, 0}, {2, 2, 1}, {3, 1, 0}};
  for (const Case& c : cases) {
    korPutU32(contextOf(a)->generalInfo.bytes, 756, c.mode);
    korPutU32(contextOf(a)->generalInfo.bytes, 760, c.mask);
    EXPECT_EQ(IsAdapterClustering(a), c.clustering) << c.mode << "/" << c.mask;
  }
  EXPECT_EQ(IsAdapterClustering(0x7777), 0);
}

TEST_F(ClusterTest, MyConfigNamesThePartnerPerEntry) {
  KOR_CLUSTER_CONFIG entries[4];
  std::memset(entries, 0, sizeof entries);
  uint32_t out = 9;
  EXPECT_EQ(GetMyConfig(a, entries, 4, 0, &out), KOR_STATUS_SUCCESS);
  EXPECT_EQ(out, 0u);
  // Indexed by A's bus: 0 maps to 1 and 2 to 0, while 1 and 3 have no partner bus. The partner's
  // owner id is expected in all four entries, shared or not.
  const uint8_t expected[4] = {1, 0xFF, 0, 0xFF};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(entries[i].partnerOwnerLow, static_cast<uint32_t>(kSerialB));
    EXPECT_EQ(entries[i].partnerOwnerHigh, static_cast<uint32_t>(kSerialB >> 32));
    EXPECT_EQ(entries[i].partnerBus, expected[i]) << i;
  }
  // The call still succeeds when the query fails, and the entries filled by the first call must be
  // overwritten with "no partner".
  sets.adapter(0).status[CL_GET_CLUSTER_INFO] = 12;
  EXPECT_EQ(GetMyConfig(a, entries, 4, 0, &out), KOR_STATUS_SUCCESS);
  EXPECT_EQ(entries[0].partnerBus, 0xFF) << "no cluster information: no partner bus";
  EXPECT_EQ(entries[0].partnerOwnerLow, 0u);
}

// ---- Claims -------------------------------------------------------------------------------

TEST_F(ClusterTest, ClaimsSendTheirIdAndOperation) {
  const KOR_DISK_SET claim = diskSet(0x0102030405060708ull, kSerialA);
  EXPECT_EQ(KorArbitrate(a, &claim), KOR_STATUS_SUCCESS);
  EXPECT_EQ(KorRelease(a, &claim), KOR_STATUS_SUCCESS);
  // This global selects the path of the keep-alive: with 0 the claim travels like the other two,
  // with 1 it ends in KOR_STS_NOT_IMPLEMENTED. It outlives the test, so it is put back to 1.
  keepalive_synchfib = 0;
  EXPECT_EQ(KorKeepClaimAlive(a, &claim), KOR_STATUS_SUCCESS);
  keepalive_synchfib = 1;
  const auto requests = sets.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(requests[i].subCommand, static_cast<uint32_t>(CL_CLAIM));
    EXPECT_EQ(std::memcmp(requests[i].data.data(), &claim, 16), 0);
    // The operation follows the 16 bytes of the claim: 1 for arbitrate, 2 for release, 3 for
    // keep-alive.
    EXPECT_EQ(korGetU32(requests[i].data.data(), 16), i + 1);
    EXPECT_EQ(korGetU32(requests[i].data.data(), 20), 0u);
  }
}

TEST_F(ClusterTest, ClaimFramesAndArguments) {
  const KOR_DISK_SET claim = diskSet(1, 2);
  EXPECT_EQ(KorArbitrate(a, nullptr), KOR_STS_MISSING_ARGUMENT);
  EXPECT_EQ(KorKeepClaimAlive(a, nullptr), KOR_STS_MISSING_ARGUMENT);
  EXPECT_EQ(KorKeepClaimAlive(0x7777, &claim), KOR_STS_INVALID_HANDLE);
  contextOf(a)->access = KOR_ACC_READ_ONLY;
  EXPECT_EQ(KorArbitrate(a, &claim), KOR_STS_NOT_OPENED_READ_WRITE);
  EXPECT_EQ(KorRelease(a, &claim), KOR_STS_NOT_OPENED_READ_WRITE);
  contextOf(a)->access = KOR_TUV_CLUSTER_MANAGER;
  EXPECT_EQ(KorArbitrate(a, &claim), KOR_STATUS_SUCCESS);
  sets.adapter(0).status[CL_CLAIM] = 17;
  EXPECT_EQ(KorRelease(a, &claim), KOR_STS_DISK_SET_NOT_ATTACHED);
  // The synchronous keep-alive: this platform's local adapters have no such path.
  EXPECT_EQ(KorKeepClaimAlive(a, &claim), KOR_STS_NOT_IMPLEMENTED);
}

TEST_F(ClusterTest, KeepAliveGoesOnWhileAnotherCallHoldsTheAdapter) {
  const KOR_DISK_SET claim = diskSet(1, 2);
  keepalive_synchfib = 0;
  KORAPI_CONTEXT* context = contextOf(a);
  faos_WaitForAndGetMutex(context->apiMutex);
  std::atomic<int> status{0};
  // Runs on a second thread so that the mutex belongs to somebody else. Were the keep-alive to
  // wait for it, the join would never return and the test would hang instead of failing.
  std::thread keeper([&] { status = KorKeepClaimAlive(a, &claim); });
  keeper.join();  // returns although the API mutex is held here
  faos_ReleaseMutex(context->apiMutex);
  keepalive_synchfib = 1;
  EXPECT_EQ(status.load(), KOR_STATUS_SUCCESS);
  EXPECT_EQ(sets.count(0, CL_CLAIM), 1u);
}

}  // namespace
