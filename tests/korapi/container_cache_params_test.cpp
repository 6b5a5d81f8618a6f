/*
 * Tests the calls that set and read a container's cache settings, the adapter-wide cache sizes,
 * the cache statistics, and the release and flush of cached buffers. The fixture opens adapter 0
 * of a simulated host: model() holds its containers and counts the commands sent, while cache()
 * records what the cache commands did and can be told to refuse them. A test prepares these two,
 * calls through the handle, and checks both the status and what reached the adapter. Counts add up
 * within a test, so they are cleared before a check that starts from zero.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "apps/korapi/fa_aif.h"
#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_ctcachepar.h"
#include "sim/SimContainers.h"
#include "sim/SimEvents.h"
#include "sim/SimNvram.h"
#include "sim_fixture.h"

namespace {

// Disk sets that are not in use: the statistics' cache-state code then follows the settings.
KOR_STATUS idleDiskSets(KORAPI_CONTEXT* ctx, unsigned device, KOR_DISK_SET_INFO* info, unsigned* flags) {
  const KOR_STATUS status = sim::simDriveInfo(ctx, device, info, flags);
  korPutU32(info->bytes, 88, 0);
  return status;
}

class CacheParamsTest : public SimHostTest {
 protected:
  void SetUp() override {
    SimHostTest::SetUp();
    host.addAdapter(0);
    host.setVirtualSleep(true);
    handle = open(0, KOR_ACC_READ_WRITE);
    ctx = UtilGetContextFromHandle(handle);
    CT_SetDriveInfoSource(idleDiskSets);
    auto& m = model();
    m.addDisk(0x0010, 100000);
    m.addDisk(0x0011, 100000);
    m.addContainer(3, 1, {{0, 128, 5000}});
    m.addContainer(5, 2, {{0, 6000, 5000}, {1, 128, 5000}});
    m.addContainer(23, 1, {{1, 6000, 1000}});
    m.addContainer(24, 1, {{1, 8000, 1000}});
    host.resetCounts();
  }
  void TearDown() override {
    // The caches are freed while the handles still lead to their contexts, before the base class
    // tears down.
    for (KOR_HANDLE h : opened) CT_FreeCache(UtilGetContextFromHandle(h));
    CT_SetDriveInfoSource(nullptr);
    SimHostTest::TearDown();
  }
  // A connection whose general information says 24 container slots and per-container cache states.
  KOR_HANDLE open(int adapter, uint32_t access) {
    const KOR_HANDLE h = openLocal(adapter, access);
    EXPECT_NE(h, 0u);
    KORAPI_CONTEXT* c = UtilGetContextFromHandle(h);
    // ref() names containers by this same serial, which decides which adapter of the table handles
    // a call.
    c->adapterTable[0].serialNumber = host.adapter(adapter)->containers.serial;
    // The word holds the highest slot number, not the number of slots: 23 stands for slots 0 to
    // 23.
    korPutU32(c->generalInfo.bytes, kCacheInfoSlotCount, 23);
    korPutU32(c->generalInfo.bytes, kCacheInfoOptions, kCacheOptionWriteCacheStates);
    return h;
  }
  sim::SimContainers& model() { return host.adapter(0)->containers; }
  sim::SimNvramAdapter& cache() { return nvram.adapter(0); }
  tag_KOR_CONTAINER ref(uint32_t number) { return {number, 0, model().serial}; }
  uint64_t sent(uint32_t code) { return model().countOf(code); }

  KOR_STATUS set(uint32_t number, uint32_t read, uint32_t write) {
    const tag_KOR_CONTAINER c = ref(number);
    const tag_KOR_CONTAINER_PARAMS p{read, write};
    return KorContainerSetCacheParams(handle, &c, &p);
  }
  // The output is filled with 0xAA and 0xBB first, so an expected 0 proves that the call wrote it;
  // some failing calls are checked this way too.
  KOR_STATUS get(uint32_t number, tag_KOR_CONTAINER_PARAMS* p) {
    const tag_KOR_CONTAINER c = ref(number);
    *p = {0xAA, 0xBB};
    return KorContainerGetCacheParams(handle, &c, p);
  }

  sim::SimNvram nvram{host};
  KOR_HANDLE handle = 0;
  KORAPI_CONTEXT* ctx = nullptr;
};

// ---- One container's cache

TEST_F(CacheParamsTest, SetSendsTheRecordAndGetReadsItBackFromTheFirstMember) {
  ASSERT_EQ(set(5, 1, 2), KOR_STATUS_SUCCESS);
  ASSERT_EQ(cache().cacheSets.size(), 1u);
  // The record is the container number, the read setting, the write setting and four zero words.
  const std::array<uint32_t, 7> expected{5, 1, 2, 0, 0, 0, 0};
  EXPECT_EQ(cache().cacheSets[0], expected);
  // The record travels as the 28 data bytes of CACHE_SET.
  const _FIB request = [&] {
    // Picks the first container command whose second word is 111. If none was sent, the zeroed FIB
    // returned below fails the check for 2 in the first word.
    for (const _FIB& f : host.receivedFibs())
      if (f.Header.Command == KOR_FIB_CONTAINER_COMMAND && korGetU32(f.data, 4) == 111) return f;
    return _FIB{};
  }();
  EXPECT_EQ(korGetU32(request.data, 0), 2u);
  for (size_t k = 0; k < 7; ++k) EXPECT_EQ(korGetU32(request.data, 32 + 4 * k), expected[k]) << k;

  tag_KOR_CONTAINER_PARAMS p;
  ASSERT_EQ(get(5, &p), KOR_STATUS_SUCCESS);
  EXPECT_EQ(p.readCache, 1u);
  EXPECT_EQ(p.writeCache, 2u);
  // Another container keeps its own settings.
  ASSERT_EQ(get(3, &p), KOR_STATUS_SUCCESS);
  EXPECT_EQ(p.readCache, 0u);
  EXPECT_EQ(p.writeCache, 0u);
}

TEST_F(CacheParamsTest, OnlyTheSettingBitsDecideWhatIsSent) {
  struct Case {
    uint32_t read, write, sentRead, sentWrite;
  };
  // A read setting goes out whole when bit 0 is set, otherwise as 0: 2 becomes 0, 5 stays 5. A
  // write setting goes out whole when bit 0 or bit 1 is set: 2 and 6 stay, 4 becomes 0.
  const Case cases[] = {{2, 2, 0, 2}, {1, 1, 1, 1}, {3, 3, 3, 3}, {0, 4, 0, 0}, {5, 6, 5, 6}};
  for (const Case& c : cases) {
    cache().cacheSets.clear();
    ASSERT_EQ(set(3, c.read, c.write), KOR_STATUS_SUCCESS);
    ASSERT_EQ(cache().cacheSets.size(), 1u);
    EXPECT_EQ(cache().cacheSets[0][1], c.sentRead) << c.read;
    EXPECT_EQ(cache().cacheSets[0][2], c.sentWrite) << c.write;
  }
}

TEST_F(CacheParamsTest, SetRefusalsChangeNothing) {
  model().ctrInfo[5].flags = 1u << 31;  // locked
  struct Case {
    const char* name;
    uint32_t container;
    KOR_STATUS expected;
  };
  // The order of the checks decides the status: container 30 is both missing and too high and is
  // reported as missing, while 24 exists and so gets as far as the range check.
  const Case cases[] = {
      {"number above 23, though it exists", 24, static_cast<KOR_STATUS>(401)},
      {"no such container", 7, KOR_STS_NO_SUCH_CONTAINER},
      {"no such container above 23", 30, KOR_STS_NO_SUCH_CONTAINER},
      {"locked container", 5, KOR_STS_CONTAINER_LOCKED},
  };
  for (const Case& c : cases) {
    model().codeCounts.clear();
    EXPECT_EQ(set(c.container, 1, 1), c.expected) << c.name;
    EXPECT_EQ(sent(111), 0u) << c.name;
    EXPECT_EQ(sent(153), 1u) << c.name << ": existence is asked first";
  }
  EXPECT_EQ(set(23, 1, 1), KOR_STATUS_SUCCESS) << "23 is the highest number";
  EXPECT_EQ(KorContainerSetCacheParams(handle, nullptr, nullptr), KOR_STS_MISSING_ARGUMENT);

  cache().ctStatus[111] = 0;
  EXPECT_EQ(set(3, 1, 1), static_cast<KOR_STATUS>(321)) << "CACHE_SET refused";
  tag_KOR_CONTAINER_PARAMS p;
  ASSERT_EQ(get(3, &p), KOR_STATUS_SUCCESS);
  EXPECT_EQ(p.readCache, 0u) << "a refused set leaves the settings";

  // A failed existence query is that failure, not "no such container".
  host.failFib(KOR_FIB_CONTAINER_COMMAND, EIO);
  EXPECT_EQ(set(3, 1, 1), KOR_STS_UX_IOCTL_FAILED);
  host.clearFaults();
  // So is a failed container-information query after the container was found.
  model().codeCounts.clear();
  // The last argument lets one container command pass before the failure, so the existence query
  // is answered and the query after it fails, as the count of one 153 confirms.
  host.failFib(KOR_FIB_CONTAINER_COMMAND, EIO, 1);
  EXPECT_EQ(set(3, 1, 1), KOR_STS_UX_IOCTL_FAILED);
  host.clearFaults();
  EXPECT_EQ(sent(153), 1u);
  EXPECT_EQ(sent(111), 0u);

  const KOR_HANDLE readOnly = open(0, KOR_ACC_READ_ONLY);
  const tag_KOR_CONTAINER c = ref(3);
  const tag_KOR_CONTAINER_PARAMS on{1, 1};
  EXPECT_EQ(KorContainerSetCacheParams(readOnly, &c, &on), KOR_STS_NOT_OPENED_READ_WRITE);
}

TEST_F(CacheParamsTest, GetFollowsSnapshotsAndLinksAndKnowsPhantoms) {
  auto& m = model();
  ASSERT_EQ(set(3, 1, 2), KOR_STATUS_SUCCESS);
  ASSERT_EQ(set(5, 1, 1), KOR_STATUS_SUCCESS);
  m.addContainer(10, 5, {{1, 30000, 100}});  // read-write snapshot: settings of the one at 548
  m.addContainer(11, 6, {{1, 31000, 100}});  // read-only snapshot: of the one at 552
  m.addContainer(12, 7, {{1, 32000, 100}});  // the result for the one at 552
  m.addContainer(13, 7, {{1, 33000, 100}});  // links to itself
  // Container 10 takes its first link and reads 3's settings 1, 2; container 11 takes its second
  // and reads 5's 1, 1. Container 12 leads through its second link to 10 and from there to 3, so
  // links are followed for more than one step. Container 13 leads back to itself and must end in
  // an error, not a loop.
  model().ctrInfo[10].links = {3, 5};
  model().ctrInfo[11].links = {3, 5};
  model().ctrInfo[12].links = {0, 10};
  model().ctrInfo[13].links = {0, 13};
  // Known only from a partition on a disk.
  sim::SimPartition phantom = sim::SimContainers::partition(m.serial, m.configAge, 1, 40000, 100, 1, 14);
  phantom[56] = 1;  // its first-level reference is in use
  m.disks[1].table.push_back(phantom);
  ++m.configAge;
  CT_InvalidateCache(ctx);  // the phantom is found in the partition cache

  struct Case {
    uint32_t container;
    KOR_STATUS status;
    uint32_t read, write;
  };
  // The phantom 14 and the missing 15 both read as 0, 0; the status alone tells them apart, since
  // the phantom counts as a success.
  const Case cases[] = {
      {10, KOR_STATUS_SUCCESS, 1, 2}, {11, KOR_STATUS_SUCCESS, 1, 1}, {12, KOR_STATUS_SUCCESS, 1, 2},
      {13, KOR_STS_CONTAINER_ON_CONTAINER, 0, 0}, {14, KOR_STATUS_SUCCESS, 0, 0},
      {15, KOR_STS_NO_SUCH_CONTAINER, 0, 0},
  };
  for (const Case& c : cases) {
    tag_KOR_CONTAINER_PARAMS p;
    EXPECT_EQ(get(c.container, &p), c.status) << c.container;
    EXPECT_EQ(p.readCache, c.read) << c.container;
    EXPECT_EQ(p.writeCache, c.write) << c.container;
  }
}

TEST_F(CacheParamsTest, PartnerContainersAreHandledByThePartner) {
  host.addAdapter(1).containers.serial = 0x9A27;
  auto& partnerModel = host.adapter(1)->containers;
  partnerModel.addDisk(0x0020, 100000);
  partnerModel.addContainer(4, 1, {{0, 128, 5000}});
  const KOR_HANDLE partner = open(1, KOR_ACC_READ_WRITE);
  // The partner is reached through the table entry whose serial matches the container's, so the
  // partner handle, the count that covers the entry and the entry itself are set together.
  ctx->partnerHandle = partner;
  ctx->adapterCount = 2;
  ctx->adapterTable[1] = {partner, 0x9A27, 0};

  const tag_KOR_CONTAINER there{4, 0, 0x9A27};
  const tag_KOR_CONTAINER_PARAMS on{1, 2};
  ASSERT_EQ(KorContainerSetCacheParams(handle, &there, &on), KOR_STATUS_SUCCESS);
  EXPECT_TRUE(cache().cacheSets.empty());
  ASSERT_EQ(nvram.adapter(1).cacheSets.size(), 1u);
  tag_KOR_CONTAINER_PARAMS p{};
  ASSERT_EQ(KorContainerGetCacheParams(handle, &there, &p), KOR_STATUS_SUCCESS);
  EXPECT_EQ(p.writeCache, 2u);
  EXPECT_EQ(KorFlushContainerCache(handle, &there), KOR_STATUS_SUCCESS);
  EXPECT_EQ(nvram.adapter(1).flushed, std::vector<uint32_t>{4});
  EXPECT_TRUE(cache().flushed.empty());

  // A table that names this adapter as its own partner is not followed round and round.
  ctx->adapterTable[1] = {handle, 0x9A27, 0};
  // The request is now carried out locally although the serial is the partner's: the flush is
  // recorded once in cache(), and the partner's list stays at one.
  EXPECT_EQ(KorFlushContainerCache(handle, &there), KOR_STATUS_SUCCESS);
  EXPECT_EQ(cache().flushed, std::vector<uint32_t>{4});
  EXPECT_EQ(nvram.adapter(1).flushed.size(), 1u);
}

// ---- Adapter-wide sizes

TEST_F(CacheParamsTest, GlobalParametersComeFromTheStatistics) {
  KOR_GLOBAL_CACHE_PARAMS g;
  ASSERT_EQ(KorContainerGetGlobalCacheParams(handle, &g), KOR_STATUS_SUCCESS);
  EXPECT_EQ(g.general, 0x47u);
  EXPECT_EQ(g.firstSize, 800u);
  EXPECT_EQ(g.secondSize, 300u);
  EXPECT_EQ(g.maxFirst, 1000u);
  EXPECT_EQ(g.maxSecond, 500u);
  EXPECT_EQ(g.minFirst, 100u);
  EXPECT_EQ(g.minSecond, 50u);
  // This call asks for 23 slots of 92 bytes and 264 bytes more, 2380 in all; the per-container
  // statistics ask for one slot more.
  EXPECT_EQ(cache().statLengths, std::vector<uint32_t>{92 * 23 + 264});
}

TEST_F(CacheParamsTest, SetSizesChecksTheBoundsThenAnnouncesTheChange) {
  sim::SimAifRequests events;
  events.install(host);
  struct Case {
    int32_t first, second;
    KOR_STATUS expected;
  };
  // The limits are 100 to 1000 and 50 to 500. The first size is judged before the second: {99,
  // 501} gives 340, not 333, and {1001, 49} gives 332. Too small is 340 for either size, while too
  // large is 332 for the first and 333 for the second. The -5 arrives as 0xFFFFFFFB and must still
  // count as too small, so the comparison has to be signed.
  const Case cases[] = {
      {1001, 300, static_cast<KOR_STATUS>(332)}, {99, 300, static_cast<KOR_STATUS>(340)},
      {800, 501, static_cast<KOR_STATUS>(333)},  {800, 49, static_cast<KOR_STATUS>(340)},
      {99, 501, static_cast<KOR_STATUS>(340)},   {-5, 300, static_cast<KOR_STATUS>(340)},
      {1001, 49, static_cast<KOR_STATUS>(332)},
  };
  for (const Case& c : cases) {
    KOR_GLOBAL_CACHE_PARAMS g{};
    g.firstSize = static_cast<uint32_t>(c.first);
    g.secondSize = static_cast<uint32_t>(c.second);
    g.maxFirst = 0xFFFF;  // only the two sizes are read
    EXPECT_EQ(KorContainerSetGlobalCacheParams(handle, &g), c.expected) << c.first << " " << c.second;
  }
  EXPECT_EQ(sent(135), 0u);
  EXPECT_EQ(events.broadcasts(), 0u);

  // The sizes that follow are within bounds, so this time the refusal comes from the adapter; the
  // change may be announced only once it has been accepted.
  cache().ctStatus[135] = 0;
  KOR_GLOBAL_CACHE_PARAMS g{};
  g.firstSize = 1000;
  g.secondSize = 500;
  EXPECT_EQ(KorContainerSetGlobalCacheParams(handle, &g), static_cast<KOR_STATUS>(339));
  EXPECT_EQ(events.broadcasts(), 0u) << "no event for a refused change";

  cache().ctStatus.erase(135);
  host.resetCounts();
  ASSERT_EQ(KorContainerSetGlobalCacheParams(handle, &g), KOR_STATUS_SUCCESS) << "both at their largest";
  EXPECT_EQ(cache().firstSize, 1000u);
  EXPECT_EQ(cache().secondSize, 500u);
  EXPECT_EQ(events.broadcasts(), 1u);
  const std::vector<_FIB> fibs = host.receivedFibs();
  ASSERT_FALSE(fibs.empty());
  // The last FIB received is the event, which places the announcement after the change itself. Its
  // data is zero beyond the event type.
  const _FIB& event = fibs.back();
  EXPECT_EQ(event.Header.Command, KOR_FIB_AIF_REQUEST);
  EXPECT_EQ(korGetU32(event.data, 4), kCacheSizeEvent);
  for (size_t k = 8; k < 8 + kAifEventDataLength; ++k) EXPECT_EQ(event.data[k], 0) << k;
  g.firstSize = 100;
  g.secondSize = 50;
  EXPECT_EQ(KorContainerSetGlobalCacheParams(handle, &g), KOR_STATUS_SUCCESS) << "both at their smallest";
}

TEST_F(CacheParamsTest, StatisticsFailuresAreReturned) {
  cache().ctStatus[112] = 0;
  KOR_GLOBAL_CACHE_PARAMS g{};
  EXPECT_EQ(KorContainerGetGlobalCacheParams(handle, &g), static_cast<KOR_STATUS>(329));
  // The set call fails with the same 329 because it takes the bounds from the statistics first;
  // without them it must not send the change.
  EXPECT_EQ(KorContainerSetGlobalCacheParams(handle, &g), static_cast<KOR_STATUS>(329));
  EXPECT_EQ(sent(135), 0u);
  cache().ctStatus.erase(112);
  // A slot count no reply can hold is refused before anything is asked.
  korPutU32(ctx->generalInfo.bytes, kCacheInfoSlotCount, 0xFFFFFFFFu);
  model().codeCounts.clear();
  EXPECT_EQ(KorContainerGetGlobalCacheParams(handle, &g), KOR_STS_CT_COUNT_TOO_LARGE);
  EXPECT_EQ(KorAreThereOphanRawBuffers(handle, 0), KOR_STS_CT_COUNT_TOO_LARGE);
  EXPECT_EQ(sent(112), 0u);
  EXPECT_EQ(KorContainerGetGlobalCacheParams(handle, nullptr), KOR_STS_MISSING_ARGUMENT);
}

// ---- Statistics

class CacheStatsTest : public CacheParamsTest {
 protected:
  // The buffer is 8 bytes longer than the size passed and filled with 0xCD, so a write past the
  // given size shows. The size is input and output, and what comes back is kept in neededSize.
  std::vector<uint8_t> stats(const tag_KOR_CONTAINER* c, KOR_STATUS* status, unsigned size = 168) {
    std::vector<uint8_t> out(size + 8, 0xCD);
    unsigned given = size;
    *status = KorGetContainerCacheStats(handle, c, 0, &given, out.data());
    neededSize = given;
    return out;
  }
  unsigned neededSize = 0;
};

TEST_F(CacheStatsTest, RecordHasTheHeaderAndTheContainersEntry) {
  for (size_t k = 0; k < cache().header.size(); ++k) cache().header[k] = 0x1000 + static_cast<uint32_t>(k);
  for (size_t k = 0; k < 23; ++k) cache().slot(5).words[k] = 0x5000 + static_cast<uint32_t>(k);
  cache().slot(5).words[3] = 2;  // write cache on
  cache().batteryState = 2;

  const tag_KOR_CONTAINER c = ref(5);
  KOR_STATUS status;
  const std::vector<uint8_t> out = stats(&c, &status);
  ASSERT_EQ(status, KOR_STATUS_SUCCESS);
  // Byte offsets in the reply, in the order in which the record takes them. The record's second
  // word, for example, comes from offset 24, which is word 6 of the reply, 500. Word 0 of the
  // reply and those after word 18 are not copied.
  const size_t from[18] = {4, 24, 8, 28, 12, 16, 20, 32, 36, 40, 44, 48, 52, 56, 60, 64, 68, 72};
  const uint32_t reply[23] = {0,      1000, 0x1002, 100, 50, 800, 500, 0x1007, 300, 0x1009, 0x100A, 0x100B,
                              0x100C, 0x100D, 0x100E, 0x100F, 0x1010, 0x1011, 0x1012, 0x47, 0, 0, 0};
  for (size_t k = 0; k < 18; ++k) EXPECT_EQ(korGetU32(out.data(), 4 * k), reply[from[k] / 4]) << k;
  // The entry count follows the 18 words; the entry follows the count.
  EXPECT_EQ(korGetU32(out.data(), 72), 1u);
  const uint8_t* entry = out.data() + 76;
  // The entry is the container number, two zero words, 19 words of the slot from offset 12, and
  // the state code at 12 + 4 * 19 = 88, which makes 92 bytes.
  EXPECT_EQ(korGetU32(entry, 0), 5u);
  for (size_t k = 0; k < 19; ++k)
    EXPECT_EQ(korGetU32(entry, 12 + 4 * k), k == 3 ? 2u : 0x5000u + k) << k;
  EXPECT_EQ(korGetU32(entry, 4), 0u);
  EXPECT_EQ(korGetU32(entry, 8), 0u);
  EXPECT_EQ(korGetU32(entry, 88), 1u) << "the cache-state code";
  EXPECT_EQ(out[168], 0xCD) << "nothing written past the record";
  EXPECT_EQ(cache().statLengths.back(), 92u * 24 + 264) << "one slot more than the count word";

  // Without a container: the header and a count of 0.
  const std::vector<uint8_t> bare = stats(nullptr, &status, 76);
  ASSERT_EQ(status, KOR_STATUS_SUCCESS);
  for (size_t k = 0; k < 18; ++k) EXPECT_EQ(korGetU32(bare.data(), 4 * k), reply[from[k] / 4]) << k;
  EXPECT_EQ(korGetU32(bare.data(), 72), 0u);
  EXPECT_EQ(bare[76], 0xCD);
}

TEST_F(CacheStatsTest, TooSmallARecordGivesTheSizeNeeded) {
  // The record needs 76 bytes for the header words and the count plus 92 for the entry, 168 in
  // all. At 75 and at 167 the call reports this size, so a caller can retry with it.
  const tag_KOR_CONTAINER c = ref(5);
  KOR_STATUS status;
  const std::vector<uint8_t> out = stats(&c, &status, 75);
  EXPECT_EQ(status, KOR_STS_BUFFER_TOO_SMALL);
  EXPECT_EQ(neededSize, 168u);
  EXPECT_EQ(out[75], 0xCD) << "the copy stops at the size given";
  stats(&c, &status, 167);
  EXPECT_EQ(status, KOR_STS_BUFFER_TOO_SMALL);
  EXPECT_EQ(neededSize, 168u);
  // Without a container the record is the header alone: 75 bytes is one short.
  stats(nullptr, &status, 75);
  EXPECT_EQ(status, KOR_STS_BUFFER_TOO_SMALL);
  EXPECT_EQ(neededSize, 76u);
  // A container beyond the slots the reply holds is refused, never read past the reply.
  const tag_KOR_CONTAINER beyond = ref(24);
  stats(&beyond, &status);
  EXPECT_EQ(status, KOR_STS_CONTAINER_OUT_OF_RANGE);
  EXPECT_EQ(KorGetContainerCacheStats(handle, &c, 0, nullptr, nullptr), KOR_STS_MISSING_ARGUMENT);
}

TEST_F(CacheStatsTest, CacheStateCodeFollowsSettingsAndTheNvramRecordsSecondWord) {
  // The second word of the NVRAM record is the translated battery state: firmware 0, 1, 2, 3
  // are reported as 0, 2, 3, 1.
  struct Case {
    uint32_t options;
    bool diskSetInUse;
    uint32_t write;
    uint32_t firmwareBattery;
    uint32_t code;
  };
  // The first three rows share their settings: without the option the code is 11, with the disk
  // set in use 7, otherwise 1. Among the rest, write 1 with firmware battery 3 means state 1,
  // where bit 0 alone does not count as on, so the code is 9; with firmware battery 2 the state is
  // 3, the same write counts as on, and the code is 1.
  const Case cases[] = {
      {0, false, 2, 2, 11},  // no per-container cache states
      {kCacheOptionWriteCacheStates, true, 2, 2, 7},
      {kCacheOptionWriteCacheStates, false, 2, 2, 1},   // on, state 3
      {kCacheOptionWriteCacheStates, false, 2, 3, 3},   // on, state 1
      {kCacheOptionWriteCacheStates, false, 2, 1, 2},   // on, state 2
      {kCacheOptionWriteCacheStates, false, 2, 0, 4},   // on, state 0
      {kCacheOptionWriteCacheStates, false, 1, 2, 1},   // bit 0 with state 3 counts as on
      {kCacheOptionWriteCacheStates, false, 1, 3, 9},   // bit 0 otherwise is off: state 1
      {kCacheOptionWriteCacheStates, false, 1, 0, 10},  // off, state 0
      {kCacheOptionWriteCacheStates, false, 0, 1, 8},   // off, state 2
      {kCacheOptionWriteCacheStates, false, 0, 2, 6},   // off, state 3 ("any other")
  };
  const tag_KOR_CONTAINER c = ref(5);
  for (const Case& k : cases) {
    korPutU32(ctx->generalInfo.bytes, kCacheInfoOptions, k.options);
    CT_SetDriveInfoSource(k.diskSetInUse ? sim::simDriveInfo : idleDiskSets);
    // Dropped so that the disk set information comes from the source just chosen and not from the
    // previous case.
    CT_InvalidateCache(ctx);
    cache().slot(5).words[3] = k.write;
    cache().batteryState = k.firmwareBattery;
    KOR_STATUS status;
    const std::vector<uint8_t> out = stats(&c, &status);
    ASSERT_EQ(status, KOR_STATUS_SUCCESS);
    EXPECT_EQ(korGetU32(out.data(), kCacheStatsEntryOffset + kCacheStatsEntryState), k.code)
        << k.options << " " << k.diskSetInUse << " " << k.write << " " << k.firmwareBattery;
  }
  // The NVRAM state's failure is the statistics' failure.
  cache().responseStatus = 4;
  KOR_STATUS status;
  stats(&c, &status);
  EXPECT_EQ(status, static_cast<KOR_STATUS>(166));
}

// ---- Toss, flush and buffers of missing containers

TEST_F(CacheParamsTest, ReleaseReturnsTheCountAndFlushSendsTheContainer) {
  cache().slot(3).buffers() = 9;
  const tag_KOR_CONTAINER c = ref(3);
  unsigned count = 0;
  ASSERT_EQ(KorReleaseContainerCache(handle, &c, &count), KOR_STATUS_SUCCESS);
  EXPECT_EQ(count, 9u);
  EXPECT_EQ(KorReleaseContainerCache(handle, &c, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_EQ(cache().tossed, (std::vector<uint32_t>{3, 3}));
  ASSERT_EQ(KorFlushContainerCache(handle, &c), KOR_STATUS_SUCCESS);
  EXPECT_EQ(cache().flushed, std::vector<uint32_t>{3});

  cache().ctStatus[132] = 5;
  cache().ctStatus[129] = 5;
  // The 77 must survive the refused release: the count is written on success alone.
  count = 77;
  EXPECT_EQ(KorReleaseContainerCache(handle, &c, &count), static_cast<KOR_STATUS>(328));
  EXPECT_EQ(count, 77u);
  EXPECT_EQ(KorFlushContainerCache(handle, &c), static_cast<KOR_STATUS>(352));
  EXPECT_EQ(KorReleaseContainerCache(handle, nullptr, nullptr), KOR_STS_MISSING_ARGUMENT);
}

TEST_F(CacheParamsTest, OrphanBuffersAreThoseOfSlotsWithoutContainer) {
  EXPECT_EQ(KorAreThereOphanRawBuffers(handle, 0), 0);
  cache().slot(3).buffers() = 4;  // a live container's buffers
  EXPECT_EQ(KorAreThereOphanRawBuffers(handle, 1), 0);
  EXPECT_TRUE(cache().tossed.empty());

  cache().slot(7).buffers() = 6;   // container 7 is gone
  cache().slot(22).buffers() = 1;  // the last slot below the count word
  // Finding and releasing are separate: with 0 the call just reports, with 1 it also tosses the
  // orphans and still returns 1 for what it found, so the query after it gives 0.
  EXPECT_EQ(KorAreThereOphanRawBuffers(handle, 0), 1);
  EXPECT_TRUE(cache().tossed.empty()) << "no release asked";
  EXPECT_EQ(KorAreThereOphanRawBuffers(handle, 1), 1);
  EXPECT_EQ(cache().tossed, (std::vector<uint32_t>{7, 22}));
  EXPECT_EQ(cache().slot(3).buffers(), 4u) << "the live container's buffers stay";
  EXPECT_EQ(KorAreThereOphanRawBuffers(handle, 0), 0);
}

TEST_F(CacheParamsTest, AFailedExistenceQueryNeverTossesBuffers) {
  cache().slot(3).buffers() = 4;
  // Slot 3 belongs to a live container. Taking a refused query for "no such container" would throw
  // away its cached buffers, so the query's error ends the call before any toss.
  model().refuse(153);
  EXPECT_EQ(KorAreThereOphanRawBuffers(handle, 1), KOR_STS_CT_REFUSED);
  EXPECT_TRUE(cache().tossed.empty());
  model().accept(153);
  // A toss that fails is the result of the release.
  cache().slot(7).buffers() = 6;
  cache().ctStatus[132] = 0;
  // Slot 7 is an orphan, so a toss is attempted, and its refusal gives 328 where a successful
  // release would give 1.
  EXPECT_EQ(KorAreThereOphanRawBuffers(handle, 1), static_cast<KOR_STATUS>(328));
}

}  // namespace
