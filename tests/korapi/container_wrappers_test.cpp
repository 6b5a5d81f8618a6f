/*
 * Checks the CT wrappers one by one against a simulated controller: which command words they send,
 * how they turn a CT status into a return value or a thrown KOR_STATUS, and whether they drop the
 * configuration cache. A test scripts the answer to a CT code, calls the wrapper, then reads the
 * sent payload back from the host's log. The bulk is table driven, with one table for wrappers
 * that throw and one for those that return their failure. The later tests cover returned records,
 * fallbacks to older commands, transport failures and the events broadcast after zeroing. A
 * scripted answer stays in force until it is replaced, so the order of the replies within a test
 * matters.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_aif.h"
#include "sim/SimContainers.h"
#include "sim/SimEvents.h"
#include "sim_fixture.h"

namespace {

// Holds one adapter and one open connection. Its helpers script the controller's side by CT code
// and read back what the wrappers sent.
class ContainerWrappersTest : public SimHostTest {
 protected:
  void SetUp() override {
    SimHostTest::SetUp();
    host.addAdapter(0);
    host.setVirtualSleep(true);
    requests.install(host);  // the file-system event of the zeroing wrappers
    handle = openLocal(0, 1);
    ASSERT_NE(handle, 0u);
    ctx = UtilGetContextFromHandle(handle);
    // Drops what opening the connection sent, so log and counts begin with the test's own calls.
    host.resetCounts();
  }
  void TearDown() override {
    // The cache hangs on the context, so it is freed before the base class takes the host down.
    CT_FreeCache(ctx);
    SimHostTest::TearDown();
  }
  sim::SimContainers& model() { return host.adapter(0)->containers; }
  // Scripts the controller's answer to one CT code. For most wrappers p1 is the CT status, but
  // some read the value itself from it, as CT 123 does with the dump size; p2 and data carry
  // further results.
  void reply(uint32_t code, uint32_t p1, uint32_t p2 = 0, std::vector<uint8_t> data = {}) {
    sim::SimCtAnswer a;
    a.p1 = p1;
    a.p2 = p2;
    a.data = std::move(data);
    model().answer(code, a);
  }
  // The payload of the last container command sent (of CT code `code` when one is given: the
  // zeroing wrappers ask for the container's identity and broadcast an event after it).
  const _FIB lastFib(uint32_t code = 0) {
    // Works on a copy of the log and walks it backwards. If nothing matches, the last FIB of any
    // kind is returned, so at least one request must have been sent before the call.
    const std::vector<_FIB> fibs = host.receivedFibs();
    for (auto it = fibs.rbegin(); it != fibs.rend(); ++it)
      if (it->Header.Command == KOR_FIB_CONTAINER_COMMAND && (code == 0 || korGetU32(it->data, 4) == code))
        return *it;
    return fibs.back();
  }
  // The event codes and containers broadcast to all clients (AifRequest 107), oldest first.
  std::vector<std::pair<uint32_t, uint32_t>> broadcasts() const {
    // Payload word 0 is the subcommand, word 1 the event code and word 2 the container. Other AIF
    // requests are skipped by their subcommand.
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const _FIB& fib : host.receivedFibs())
      if (fib.Header.Command == KOR_FIB_AIF_REQUEST && korGetU32(fib.data, 0) == AIF_SUB_SEND_EVENT)
        out.emplace_back(korGetU32(fib.data, 4), korGetU32(fib.data, 8));
    return out;
  }
  // True when the next cache reader rebuilds.
  bool invalidated() {
    // A rebuild shows as a new CT 2 request. The check itself fills the cache again, so a second
    // call returns false until another wrapper drops it; that also gives the next step a clean
    // start.
    const uint64_t before = model().countOf(2);
    CT_UpdateCache(ctx);
    return model().countOf(2) != before;
  }

  sim::SimAifRequests requests;
  KOR_HANDLE handle = 0;
  KORAPI_CONTEXT* ctx = nullptr;
};

// One CT status from the controller and the KOR_STATUS the wrapper must throw for it.
struct Mapped {
  uint32_t ct;
  int32_t status;
};

// One wrapper call with its expected request, its accepted status and its failures. Take
// MoveContainer: CT 21 goes out with the words 5, 6 and 0; status 64 is accepted and returned, 60
// throws 11, a status not listed throws 43, and success drops the cache.
struct Row {
  const char* name;
  uint32_t code;
  std::function<long long(KORAPI_CONTEXT*)> call;
  // Expected parameter words at payload bytes 8, 12 and 16. Wrappers that pass their arguments in
  // a record, such as MakeSnapshot, send 0 in all three.
  uint32_t sentP1, sentP2, sentP3;
  uint32_t success;           // CT status accepted
  long long returns;          // on success (-1: not checked)
  std::vector<Mapped> mapped;  // first entries of the else map
  int32_t otherwise;           // any other CT status
  // Applies to success alone; after a failure the cache must stay valid for every row.
  bool invalidates;
};

// The lambdas cast to long long so that wrappers with different return types fit one table. Rows
// may share a CT code when arguments change the request, as the two rows for CT 17 do.
std::vector<Row> rows() {
  using C = KORAPI_CONTEXT*;
  // Several sent words are not the plain arguments: the destroy flag 1 goes out as 2, cache policy
  // 7 as 1, and GetFailover adds 2 for container 5 but 0 for 99. Zero and ClearFileSystem share CT
  // 59 and differ in the second word, 0 against 64, and in the accepted status, 159 against 153.
  // Return values differ too: some wrappers hand back the CT status, others a fixed 1 or 0.
  return {
      {"DestroyContainer", 17, [](C c) { return (long long)CT_DestroyContainer(c, 5, 9, 1); }, 5, 9, 2, 59, 59, {{3, 42}}, 44, true},
      {"DestroyContainerNoFlag", 17, [](C c) { return (long long)CT_DestroyContainer(c, 5, 9, 0); }, 5, 9, 0, 59, 59, {}, 44, true},
      {"MoveContainer", 21, [](C c) { return (long long)CT_MoveContainer(c, 5, 6); }, 5, 6, 0, 64, 64,
       {{3, 42}, {60, 11}, {62, 11}, {61, 41}, {63, 41}}, 43, true},
      {"UnMirror", 24, [](C c) { return (long long)CT_UnMirror(c, 5); }, 5, 0, 0, 89, 89, {{3, 42}}, 51, true},
      {"SetMirrorDelay", 25, [](C c) { return (long long)CT_SetMirrorDelay(c, 5, 30); }, 5, 30, 0, 0, 1, {{1, 41}}, 44, false},
      {"GenerateMirror", 26, [](C c) { return (long long)CT_GenerateMirror(c, 5, 6); }, 5, 6, 0, 37, 37, {{3, 42}}, 47, true},
      {"Split", 30, [](C c) { return (long long)CT_Split(c, 5, 2); }, 5, 2, 0, 134, 134, {{3, 42}}, 54, true},
      {"SplitTwo", 31, [](C c) { return (long long)CT_SplitTwo(c, 5, 2); }, 5, 2, 0, 134, 134, {{3, 42}}, 54, true},
      {"SplitBroken", 32, [](C c) { return (long long)CT_SplitBroken(c, 5); }, 5, 0, 0, 134, 134, {{3, 42}}, 54, true},
      {"SplitBrokenTwo", 33, [](C c) { return (long long)CT_SplitBrokenTwo(c, 5); }, 5, 0, 0, 134, 134, {}, 54, true},
      {"AssignFailover", 41, [](C c) { return (long long)CT_AssignFailover(c, 5, 3); }, 5, 3, 2, 82, 82, {}, 49, false},
      {"GetFailover", 43, [](C c) { FailoverSlices f; return (long long)CT_GetFailover(c, 5, &f); }, 5, 2, 0, 86, 86, {}, 50, false},
      {"GetFailover99", 43, [](C c) { FailoverSlices f; return (long long)CT_GetFailover(c, 99, &f); }, 99, 0, 0, 86, 86, {}, 50, false},
      {"VolumeAdd", 44, [](C c) { return (long long)CT_VolumeAdd(c, 5, 1, 2); }, 5, 1, 2, 131, 131, {{3, 42}}, 46, true},
      {"VolumeAdd2", 45, [](C c) { return (long long)CT_VolumeAdd2(c, 5, 1); }, 5, 1, 0, 7, 7, {{3, 42}, {2, 80}}, 46, true},
      {"MirrorStatus", 46, [](C c) { MirrorStatus m; return (long long)CT_MirrorStatus(c, 5, &m); }, 5, 0, 0, 66, 66, {}, 48, false},
      {"Copy", 48, [](C c) { return (long long)CT_Copy(c, 5, 6); }, 5, 6, 0, 24, 1, {{16, 101}, {17, 101}}, 102, false},
      {"Unlock", 49, [](C c) { return (long long)CT_UnlockContainer(c, 5); }, 5, 0, 0, 13, 13, {}, 57, false},
      {"Lock", 50, [](C c) { return (long long)CT_LockContainer(c, 5); }, 5, 0, 0, 11, 11, {}, 56, false},
      {"MakeReadOnly", 51, [](C c) { return (long long)CT_MakeReadOnly(c, 5); }, 5, 0, 0, 141, 141, {}, 104, false},
      {"MakeReadWrite", 52, [](C c) { return (long long)CT_MakeReadWrite(c, 5); }, 5, 0, 0, 141, 141, {}, 105, false},
      {"AbortMirror", 54, [](C c) { return (long long)CT_AbortMirror(c, 5); }, 5, 0, 0, 1, 1, {}, 55, false},
      {"GetNvLogEntry", 57, [](C c) { char e[101]; return (long long)CT_GetNvLogEntry(c, 1, 2, e); }, 1, 2, 0, 150, 1, {{151, 168}}, 169, false},
      {"ClearFileSystem", 59, [](C c) { return (long long)CT_ClearFileSystem(c, 5, 0); }, 5, 64, 0, 153, 0, {{154, 41}}, 45, false},
      {"Zero", 59, [](C c) { return (long long)CT_Zero(c, 5); }, 5, 0, 0, 159, 0, {}, 106, false},
      {"Scrub", 61, [](C c) { return (long long)CT_ScrubContainer(c, 5); }, 5, 0, 0, 163, 0, {{166, 96}, {168, 41}, {176, 97}}, 98, false},
      {"Scrub2", 67, [](C c) { return (long long)CT_Scrub2Container(c, 5); }, 5, 0, 0, 163, 0, {{166, 96}}, 98, false},
      {"Check", 141, [](C c) { return (long long)CT_CheckContainer(c, 5); }, 5, 0, 0, 163, 0, {{166, 364}, {168, 41}, {176, 365}}, 366, false},
      {"Check2", 142, [](C c) { return (long long)CT_Check2Container(c, 5); }, 5, 0, 0, 163, 0, {{176, 365}}, 366, false},
      {"PauseIo", 65, [](C c) { return (long long)CT_PauseIo(c, 1, 2, 3); }, 1, 2, 3, 173, 173, {}, 115, false},
      {"Promote", 71, [](C c) { return (long long)CT_Promote(c, 5); }, 5, 0, 0, 186, 186, {{188, 11}, {189, 22}}, 108, true},
      {"SetDead", 72, [](C c) { return (long long)CT_SetDead(c, 1, 2); }, 1, 2, 0, 190, 190, {}, 351, false},
      {"ContainerParams", 73, [](C c) { _ContainerParametersT p; return (long long)CT_ContainerParams(c, &p); }, 0, 0, 0, 192, 192, {}, 117, false},
      {"SetNvParam", 79, [](C c) { NvParam p{}; return (long long)CT_SetNvParam(c, 4, &p); }, 4, 0, 0, 192, 192, {}, 161, false},
      {"GetMiscStatus", 87, [](C c) { MiscAdapterStatus m; return (long long)CT_GetMiscStatus(c, &m); }, 0, 0, 0, 205, 205, {}, 118, false},
      {"AddLevel", 98, [](C c) { return (long long)CT_AddLevel(c, 5); }, 5, 0, 0, 216, 216, {}, 127, true},
      {"MakeSnapshot", 104, [](C c) { return (long long)CT_MakeSnapshot(c, 1, 2, 3, 4, 5, 0); }, 0, 0, 0, 232, 232,
       {{3, 42}, {242, 245}, {250, 190}, {327, 472}}, 183, true},
      {"RemoveSnapshot", 105, [](C c) { return (long long)CT_RemoveSnapshot(c, 5); }, 5, 0, 0, 234, 234, {{3, 42}}, 184, true},
      {"WriteUserFlags", 106, [](C c) { return (long long)CT_WriteUserFlags(c, 5, 0xABCD); }, 5, 0xABCD, 0, 236, 236, {}, 182, false},
      {"ReadUserFlags", 107, [](C c) { uint16_t f; return (long long)CT_ReadUserFlags(c, 5, &f); }, 5, 0, 0, 237, 237, {}, 181, false},
      {"GetSnapshotInfo", 110, [](C c) { KorSnapshotInfo i; return (long long)CT_GetSnapshotInfo(c, 5, &i); }, 5, 0, 0, 262, 262, {}, 219, false},
      {"ForceDump", 117, [](C c) { return (long long)CT_ForceDump(c); }, 0, 0, 0, 218, 1, {}, 291, false},
      {"StopDumps", 125, [](C c) { return (long long)CT_StopDumps(c); }, 0, 0, 0, 218, 218, {}, 295, false},
      {"LockDrain", 133, [](C c) { return (long long)CT_LockDrainContainer(c, 5); }, 5, 0, 0, 308, 1, {}, 41, false},
      {"Offline", 134, [](C c) { return (long long)CT_OfflineContainer(c, 5); }, 5, 0, 0, 309, 309, {}, 365, false},
      {"FlushContainer", 143, [](C c) { CT_FlushContainer(c, 5); return 0LL; }, 5, 0, 0, 314, 0, {}, 41, false},
      {"RestartMorph", 149, [](C c) { return (long long)CT_RestartMorph(c, 5); }, 5, 0, 0, 253, 1,
       {{255, 324}, {256, 41}, {257, 325}, {258, 326}, {259, 327}, {260, 91}, {261, 31}, {331, 496}, {332, 497}}, 323, false},
      {"CommitConfig", 152, [](C c) { return (long long)CT_CommitConfig(c); }, 0, 0, 0, 218, 218, {}, 37, false},
      {"UseAutoFailover", 168, [](C c) { return (long long)CT_UseAutoFailover(c, 1); }, 1, 0, 0, 218, 218, {}, 469, false},
      {"GetAutoFailover", 169, [](C c) { unsigned o; return (long long)CT_GetAutoFailover(c, &o); }, 0, 0, 0, 218, 218, {}, 470, false},
      {"StartVerify", 173, [](C c) { return (long long)CT_StartContainerVerify(c, 1); }, 1, 0, 0, 218, 1, {{194, 11}}, 504, false},
      {"IsContainerDead", 174, [](C c) { return (long long)CT_IsContainerDead(c, 5); }, 5, 0, 0, 336, 0, {}, 41, false},
      {"VerifyTaskOn", 175, [](C c) { return (long long)CT_VerifyTaskOn(c); }, 0, 0, 0, 218, 0, {}, 520, false},
      {"DeletePPIBundles", 207, [](C c) { return (long long)CT_Delete_PPI_Bundles(c, 3); }, 3, 0, 0, 218, 218, {}, 31, false},
      {"SetDeviceCachePolicy", 203, [](C c) { return (long long)CT_SetDeviceCachePolicy(c, 0x10, 7); }, 0x10, 1, 0, 218, 218,
       {{219, 12}, {226, 31}, {350, 6}, {351, 6}}, 37, false},
      {"AlarmCmdIn", 190, [](C c) { _ALARM_INFO a{}; return (long long)CT_AlarmCmdIn(c, 190, &a); }, 1, 0, 0, 1, 0,
       {{2, 7}, {3, 605}, {4, 604}}, 6, false},
      {"AlarmCmdOut", 191, [](C c) { _ALARM_INFO a; return (long long)CT_AlarmCmdOut(c, 191, &a); }, 1, 0, 0, 1, 1, {{2, 7}, {4, 604}}, 6, false},
  };
}

TEST_F(ContainerWrappersTest, EachWrapperSendsItsCommandAndMapsTheFirmwareStatus) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    // Success: the request words, the answer, the invalidation.
    CT_UpdateCache(ctx);
    // The cache has just been filled, so a rebuild seen further down can be put down to this row's
    // call.
    reply(row.code, row.success);
    // No row expects -99, so a call that threw also fails the comparison of the return value.
    long long got = -99;
    try {
      got = row.call(ctx);
    } catch (KOR_STATUS s) {
      ADD_FAILURE() << "threw " << s;
    }
    if (row.returns != -1) {
      EXPECT_EQ(got, row.returns);
    }
    // Searched by code, because the zeroing wrappers send further requests after their own
    // command.
    const _FIB request = lastFib(row.code);
    EXPECT_EQ(korGetU32(request.data, 4), row.code);
    EXPECT_EQ(korGetU32(request.data, 8), row.sentP1);
    EXPECT_EQ(korGetU32(request.data, 12), row.sentP2);
    EXPECT_EQ(korGetU32(request.data, 16), row.sentP3);
    EXPECT_EQ(invalidated(), row.invalidates);

    // Each mapped status, then an unmapped one; none invalidates.
    std::vector<Mapped> failures = row.mapped;
    // No row accepts or maps 9999, so it tests the wrapper's status for everything else.
    failures.push_back({9999, row.otherwise});
    for (const Mapped& m : failures) {
      reply(row.code, m.ct);
      try {
        row.call(ctx);
        // Reached just when the wrapper returned normally, which is an error for each status in
        // this list.
        ADD_FAILURE() << "no throw for CT status " << m.ct;
      } catch (KOR_STATUS s) {
        EXPECT_EQ(s, m.status) << "CT status " << m.ct;
      }
      EXPECT_FALSE(invalidated()) << "CT status " << m.ct;
    }
    // A refused command (the transport's 37) is thrown as it is.
    model().refuse(row.code);
    try {
      row.call(ctx);
      ADD_FAILURE() << "no throw on refusal";
    } catch (KOR_STATUS s) {
      EXPECT_EQ(s, KOR_STS_CT_REFUSED);
    }
    // Lifted again because the next row may use the same CT code, as the two GetFailover rows do.
    model().accept(row.code);
  }
}

TEST_F(ContainerWrappersTest, StatusesReturnedInPlaceOfThrown) {
  // These wrappers report by return value: 1 for the accepted CT status, and a single failure code
  // for a different one. FlushCache, for instance, returns 1 on 218 and 352 on 219.
  struct Case {
    const char* name;
    uint32_t code;
    std::function<int(KORAPI_CONTEXT*)> call;
    uint32_t success;
    int failure;
  };
  const Case cases[] = {
      {"UpdateCacheParms", 111, [](KORAPI_CONTEXT* c) { CacheSetCommand s{}; return (int)CT_UpdateCacheParms(c, 1, &s); }, 264, 321},
      {"GlobalCacheStats", 112, [](KORAPI_CONTEXT* c) { GlobalCacheStats s; return (int)CT_GetGlobalCacheStats(c, 0, 4, &s); }, 218, 329},
      {"EnableRaid5", 120, [](KORAPI_CONTEXT* c) { return (int)CT_EnableRaid5(c, 1, 1); }, 287, 404},
      {"FlushCache", 129, [](KORAPI_CONTEXT* c) { return (int)CT_FlushCache(c, 1); }, 218, 352},
      {"GetName", 130, [](KORAPI_CONTEXT* c) { char n[16]; return (int)CT_GetName(c, 1, n); }, 218, 349},
      {"SetName", 131, [](KORAPI_CONTEXT* c) { return (int)CT_SetName(c, 1, "x"); }, 218, 348},
      {"CacheToss", 132, [](KORAPI_CONTEXT* c) { unsigned p = 3; return (int)CT_CacheToss(c, 1, &p); }, 218, 328},
      {"CacheSize", 135, [](KORAPI_CONTEXT* c) { return (int)CT_CacheSize(c, 1, 2); }, 218, 339},
      {"GetMemory", 96, [](KORAPI_CONTEXT* c) { unsigned char b[8]; return CT_GetMemory(c, 0x1000, 8, b); }, 214, 6},
  };
  for (const Case& c : cases) {
    reply(c.code, c.success);
    EXPECT_EQ(c.call(ctx), 1) << c.name;
    // One above the accepted status stands for an answer the wrapper does not expect.
    reply(c.code, c.success + 1);
    EXPECT_EQ(c.call(ctx), c.failure) << c.name;
  }
}

TEST_F(ContainerWrappersTest, RecordsAndValuesOfTheQueries) {
  // Slice information: words 6, 7, 1 and 3, then 2 and 5.
  std::vector<uint8_t> info(32);
  // Word w holds 100 + w, so each expected value names its source: 106 comes from word 6.
  for (uint32_t w = 0; w < 8; ++w) korPutU32(info.data(), w * 4, 100 + w);
  reply(63, 0, 0, info);
  unsigned a, b, c, d, e, f;
  CT_GetSliceInfo(ctx, 2, &a, &b, &c, &d, &e, &f);
  EXPECT_EQ(std::vector<unsigned>({a, b, c, d, e, f}), std::vector<unsigned>({106, 107, 101, 103, 102, 105}));

  // MBR: no table read / valid / without the signature word.
  std::vector<uint8_t> mbr(28);
  korPutU32(mbr.data(), 0, 137558);
  // Status 131 decides the result before the record does: the signature word is in place, yet no
  // table counts as read.
  reply(15, 131, 0, mbr);
  EXPECT_EQ(CT_MbrExists(ctx, 0), 2);
  EXPECT_EQ(CT_ReadMBR(ctx, 0, nullptr), 0);
  reply(15, 132, 0, mbr);
  EXPECT_EQ(CT_MbrExists(ctx, 0), 1);
  EXPECT_EQ(CT_ReadMBR(ctx, 0, nullptr), 1);
  // Just the first word changes while the status stays 132, so it is the signature that turns the
  // result from 1 to 0.
  korPutU32(mbr.data(), 0, 5);
  reply(15, 132, 0, mbr);
  EXPECT_EQ(CT_MbrExists(ctx, 0), 0);

  // Dump size: rounded down to 64 KiB, plus 64 KiB, in blocks; no wrap at the top.
  reply(123, 1);
  // The value 1 rounds down to 0, and adding 65536 bytes gives 128 blocks of 512. For 0x20001 the
  // sum is 0x20000 + 0x10000 = 0x30000 bytes, or 384 blocks.
  EXPECT_EQ(CT_GetDumpSize(ctx), 128u);
  reply(123, 0x20001);
  EXPECT_EQ(CT_GetDumpSize(ctx), 0x30000u / 512);
  reply(123, 0xFFFFFFFFu);
  // 0xFFFFFFFF rounds to 0xFFFF0000, and the added 64 KiB gives 0x100000000, which no longer fits
  // 32 bits. The sum has to be formed in 64 bits; the 8388608 blocks then fit an unsigned again.
  EXPECT_EQ(CT_GetDumpSize(ctx), static_cast<unsigned>(0x100000000ull / 512));

  // Failover counts over the first 64 words of a 512-byte read.
  std::vector<uint8_t> slices(512);
  korPutU32(slices.data(), 0, 0x1FA11FA1u);
  // Either of two marker values counts as a failover entry. They stand at words 0, 10 and 63, so
  // the count is 3, and the fourth one, at word 64, must not be added.
  korPutU32(slices.data(), 40, 599893u);
  korPutU32(slices.data(), 63 * 4, 599893u);
  korPutU32(slices.data(), 64 * 4, 599893u);  // beyond the 64 words
  reply(90, 208, 0, slices);
  EXPECT_EQ(CT_GetSliceFailoverCount(ctx, 3), 3u);
  // The same data with status 207 gives 0, so the buffer is used just with the accepted status.
  reply(90, 207, 0, slices);
  EXPECT_EQ(CT_GetSliceFailoverCount(ctx, 3), 0u);

  // Snapshot: the sentinel when no signature is given, in a 40-byte record.
  reply(104, 232);
  CT_MakeSnapshot(ctx, 1, 2, 3, 4, 5, 0);
  // A copy of the payload, so requests made by later calls cannot change it. The record starts at
  // byte 32: five words with the arguments, the signature at byte 52 and a zero at byte 56.
  const _FIB snap = lastFib();
  for (uint32_t w = 0; w < 5; ++w) EXPECT_EQ(korGetU32(snap.data, 32 + w * 4), w + 1);
  EXPECT_EQ(korGetU32(snap.data, 52), CT_GetFakeSimSignature(ctx));
  EXPECT_EQ(korGetU32(snap.data, 56), 0u);

  // Names: a short name is zero-padded, never read past its end.
  reply(131, 218);
  CT_SetName(ctx, 4, "abc");
  const _FIB named = lastFib();
  // All 16 bytes of the name field are compared, so leftover bytes after the short name would fail
  // the test.
  EXPECT_EQ(std::memcmp(named.data + 32, "abc\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), 0);

  // Verify priority: out of range refused before anything is sent; the firmware's 37 is fine.
  host.resetCounts();
  try {
    CT_VerifySetPriority(ctx, 4);
    ADD_FAILURE() << "no throw";
  } catch (KOR_STATUS s) {
    EXPECT_EQ(s, KOR_STS_INVALID_PARAMETER);
  }
  EXPECT_EQ(host.fibCount(KOR_FIB_CONTAINER_COMMAND), 0u);
  for (uint32_t ok : {0u, 37u}) {
    reply(205, ok);
    EXPECT_EQ(CT_VerifySetPriority(ctx, 2), KOR_STATUS_SUCCESS);
  }
  // Status 5 is a real refusal and throws, unlike 37, which is what a controller without the
  // command answers.
  reply(205, 5);
  EXPECT_THROW(CT_VerifySetPriority(ctx, 2), KOR_STATUS);
  reply(206, 152, 3);
  int prio = 0;
  EXPECT_EQ(CT_VerifyGetPriority(ctx, &prio), KOR_STATUS_SUCCESS);
  EXPECT_EQ(prio, 3);
  model().refuse(206);
  // The read returns the refusal as a status instead of throwing it, so its caller must check the
  // result.
  EXPECT_EQ(CT_VerifyGetPriority(ctx, &prio), KOR_STS_CT_REFUSED);
  model().accept(206);

  // Device cache policy: 0 or 1 only.
  int policy = -1;
  reply(204, 218, 1);
  CT_GetDeviceCachePolicy(ctx, 0x10, &policy);
  EXPECT_EQ(policy, 1);
  // Status 218 is accepted, but the policy in p2 is 2, and a value outside 0 and 1 throws instead
  // of reaching the caller.
  reply(204, 218, 2);
  EXPECT_THROW(CT_GetDeviceCachePolicy(ctx, 0x10, &policy), KOR_STATUS);

  // The counterpart of the table row for CT 174: 336 means not dead and gives 0, 335 gives 1.
  reply(174, 335);
  EXPECT_EQ(CT_IsContainerDead(ctx, 5), 1);

  // Container types.
  const unsigned types[][2] = {{0, 0}, {1, 3}, {2, 1}, {3, 2}, {4, 4}, {8, 21}, {5, 22}, {99, 22}};
  // Each pair is the argument and the expected type. The values 5 and 99 both end in 22.
  for (const auto& t : types) EXPECT_EQ(CT_GetKorCtrType(t[0]), t[1]) << t[0];
}

TEST_F(ContainerWrappersTest, FallbacksToTheOlderCommands) {
  auto& m = model();
  m.addDisk(0x10, 100000);
  // Two slices on one disk, the second starting where the first ends (128 + 1000 = 1128). Their
  // lengths add up to the 4000 blocks checked below.
  m.addContainer(3, 2, {{0, 128, 1000}, {0, 1128, 3000}});
  cttype newer, older;
  ASSERT_EQ(CT_GetContainer(ctx, 3, &newer, nullptr), 1);
  EXPECT_EQ(CT_GetContainerSize(ctx, 3), 4000ull * 512);
  // From here on the newer query is refused, and the wrapper must build the same container from
  // the older record.
  m.refuse(178);
  host.resetCounts();
  ASSERT_EQ(CT_GetContainer(ctx, 3, &older, nullptr), 1);
  // A byte comparison of the whole record, so a field the older path leaves unset would show as
  // well.
  EXPECT_EQ(std::memcmp(&older, &newer, sizeof older), 0);
  // 178 refused, then 5 for the older 452-byte record (two packets and the stop).
  std::vector<uint32_t> codes;
  for (const _FIB& fib : host.receivedFibs()) {
    codes.push_back(korGetU32(fib.data, 4));
    // The older command has to ask for the older record size, found at payload byte 28.
    if (codes.back() == 5) {
      EXPECT_EQ(korGetU32(fib.data, 28), kOldContainerInfoSize);
    }
  }
  EXPECT_EQ(codes, std::vector<uint32_t>({178, 5, 83, 83, 84}));
  EXPECT_EQ(CT_GetContainer(ctx, 40, &older, nullptr), 0) << "no members";
  m.refuse(5);
  // Both queries refused is reported as 0, the same as a container without members, while
  // CT_GetContainerSize throws in that state.
  EXPECT_EQ(CT_GetContainer(ctx, 3, &older, nullptr), 0) << "refused twice";
  EXPECT_THROW(CT_GetContainerSize(ctx, 3), KOR_STATUS);
  // One failed send, in contrast, is thrown: a broken transport must not look like a missing
  // container.
  host.failFib(KOR_FIB_CONTAINER_COMMAND, EIO, 0, 1);
  EXPECT_THROW(CT_GetContainer(ctx, 3, &older, nullptr), KOR_STATUS);

  // Clearing a failover on firmware without CLEAR_FAILOVER.
  host.clearFaults();
  // With CT 42 refused the wrapper turns to CT 197, which takes the slice as its first word and
  // answers 1 for success and 0 for failure. The return value shows the path taken: 1 from CT 197,
  // 82 from CT 42.
  m.refuse(42);
  reply(197, 1);
  EXPECT_EQ(CT_ClearFailover(ctx, 5, 2), 1u);
  EXPECT_EQ(korGetU32(lastFib().data, 8), 2u) << "the slice";
  reply(197, 0);
  EXPECT_THROW(CT_ClearFailover(ctx, 5, 2), KOR_STATUS);
  m.accept(42);
  reply(42, 82);
  EXPECT_EQ(CT_ClearFailover(ctx, 5, 2), 82u);
}

TEST_F(ContainerWrappersTest, TransportFailuresOfTheNoThrowWrappers) {
  host.failFib(KOR_FIB_CONTAINER_COMMAND, EIO);
  // Each of these wrappers has its own value for a failed send: all ones for a size, 0 for the
  // conflicts, the transport status for the panic setting.
  EXPECT_EQ(CT_GetSliceSize(ctx, 1), 0xFFFFFFFFu);
  EXPECT_EQ(CT_CheckConflicts(ctx, 1), 0u);
  EXPECT_EQ(CT_SetPanicOnTakeABreak(ctx, 1), KOR_STS_UX_IOCTL_FAILED);
  // The third argument selects how a failure is reported: 0 returns -1, 1 throws.
  EXPECT_EQ(CT_GetSliceFromDriveHandle(ctx, 0x10, 0, nullptr), -1);
  EXPECT_THROW(CT_GetSliceFromDriveHandle(ctx, 0x10, 1, nullptr), KOR_STATUS);
  // The dump container: a failed send is reported as itself, not as the firmware's 292.
  try {
    CT_SetDumpContainer(ctx, 218);
    ADD_FAILURE() << "no throw";
  } catch (KOR_STATUS s) {
    EXPECT_EQ(s, KOR_STS_UX_IOCTL_FAILED);
  }
  // Starts at 7 to show that the output is cleared even when the call throws.
  unsigned id = 7;
  EXPECT_THROW(CT_GetOemId(ctx, &id), KOR_STATUS);
  EXPECT_EQ(id, 0u);
  host.clearFaults();
  reply(113, 5);
  EXPECT_THROW(CT_SetDumpContainer(ctx, 1), KOR_STATUS);
  // All ones in p1 means that no slice was found. The third argument again chooses between -1 and
  // an exception, this time with a status of its own.
  reply(154, 0xFFFFFFFFu);
  EXPECT_EQ(CT_GetSliceFromDriveHandle(ctx, 0x10, 0, nullptr), -1);
  try {
    CT_GetSliceFromDriveHandle(ctx, 0x10, 1, nullptr);
    ADD_FAILURE() << "no throw";
  } catch (KOR_STATUS s) {
    EXPECT_EQ(s, KOR_STS_NO_SUCH_DEVICE);
  }
  std::vector<uint8_t> slice(32);
  // The record carries this adapter's serial number at byte 12 and the drive asked for at byte 16.
  // The slice number 4 comes from p1, and partner has to change from 0 to 1.
  korPutU32(slice.data(), 12, CT_AdapterSerial(ctx));
  korPutU32(slice.data(), 16, 0x10);
  korPutU32(slice.data(), 24, 7);
  reply(154, 4, 0, slice);
  int partner = 0;
  EXPECT_EQ(CT_GetSliceFromDriveHandle(ctx, 0x10, 1, &partner), 4);
  EXPECT_EQ(partner, 1);
}

TEST_F(ContainerWrappersTest, OpenReadWriteIsSentOncePerWritableConnection) {
  // The second call must send nothing, so the context has to remember that CT 155 was already
  // sent.
  CT_UpdateEvents(ctx);
  CT_UpdateEvents(ctx);
  EXPECT_EQ(model().countOf(155), 1u);
  // A bare context with read-only access is enough, since the call succeeds without sending CT
  // 155.
  KORAPI_CONTEXT other;
  other.access = KOR_ACC_READ_ONLY;
  EXPECT_EQ(CT_UpdateEvents(&other), KOR_STATUS_SUCCESS);
  EXPECT_EQ(model().countOf(155), 1u);
}

TEST_F(ContainerWrappersTest, BreakPointFib) {
  // The handler answers the command itself with a header size of 0, which CT_DoBreak must accept
  // as success.
  host.onFib(124, [](sim::SimRequestContext&, _FIB& fib) {
    fib.Header.Size = 0;
    return 0;
  });
  EXPECT_EQ(CT_DoBreak(ctx), KOR_STATUS_SUCCESS);
  EXPECT_EQ(host.fibCount(124), 1u);
  // The fault takes precedence over the handler set above, so the wrapper sees a failed send.
  host.failFib(124, EIO);
  EXPECT_EQ(CT_DoBreak(ctx), KOR_STS_UX_IOCTL_FAILED);
}

TEST_F(ContainerWrappersTest, ZeroingTellsEveryClientOfTheFileSystemChange) {
  // Container id and adapter serial get known values, because together they form the reference
  // that the broadcast must carry.
  model().uids[5] = 0xC0DE0005;
  ctx->adapterTable[0].serialNumber = 0x51A7;
  reply(59, 159);
  EXPECT_EQ(CT_Zero(ctx, 5), 0u);
  // The answer has to change between the calls, since both wrappers use CT 59 but accept different
  // statuses.
  reply(59, 153);
  EXPECT_EQ(CT_ClearFileSystem(ctx, 5, 0), 0u);
  EXPECT_EQ(broadcasts().size(), 1u) << "clearing without notify tells no one";
  EXPECT_EQ(CT_ClearFileSystem(ctx, 5, 1), 0u);
  const auto sent = broadcasts();
  // One event from the zeroing and one from the clear with notify set; the clear without it added
  // none.
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& event : sent) {
    EXPECT_EQ(event.first, static_cast<uint32_t>(KOR_EVENT_CONTAINER_FILESYSTEM));
    EXPECT_EQ(event.second, 5u);
  }
  // The details are the container's reference.
  for (const _FIB& fib : host.receivedFibs()) {
    // Bytes 12 and 16 follow the event code and container number, and hold the container's id and
    // the adapter's serial number.
    if (fib.Header.Command != KOR_FIB_AIF_REQUEST) continue;
    EXPECT_EQ(korGetU32(fib.data, 12), 0xC0DE0005u);
    EXPECT_EQ(korGetU32(fib.data, 16), 0x51A7u);
  }
  // A failed command tells no one; a failed broadcast does not undo a zeroing that was done.
  reply(59, 1);
  EXPECT_THROW(CT_Zero(ctx, 5), KOR_STATUS);
  EXPECT_EQ(broadcasts().size(), 2u);
  // Just the broadcast fails here. The data is already zeroed by then, so the wrapper still
  // returns 0 and does not report a failure for work that was done.
  host.failFib(KOR_FIB_AIF_REQUEST, EIO);
  reply(59, 159);
  EXPECT_EQ(CT_Zero(ctx, 5), 0u);
  host.clearFaults();
}

}  // namespace
