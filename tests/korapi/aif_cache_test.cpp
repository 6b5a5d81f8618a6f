// The event cache: FIFO order, de-duplication of notifications and job reports, the split of
// job-progress AIFs into one AIF per record, sizes the controller gets wrong, and its bound.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "apps/korapi/fa_aif.h"
#include "apps/korapi/fa_context.h"
#include "sim/SimEvents.h"

namespace {

// An API report whose details begin with `n`.
_FIB numbered(uint32_t n) {
  uint8_t details[60] = {};
  korPutU32(details, 0, n);
  return sim::apiReport(0x80, details);
}

// Googletest builds a new fixture object for each test, so each one starts with its own context
// and an empty cache.
class AifEventCacheTest : public ::testing::Test {
 protected:
  // Pops until the cache answers empty, so a test may end with AIFs still queued.
  void TearDown() override {
    _FIB aif;
    while (pop(&aif)) {
    }
  }
  void push(const _FIB& aif) { KOR_ASYNC_FIB_CACHE_PushOnList(&context.asyncFibCache, &aif); }
  bool pop(_FIB* aif) { return KOR_ASYNC_FIB_CACHE_Pop(&context.asyncFibCache, aif) != 0; }
  uint32_t count() { return KOR_ASYNC_FIB_CACHE_Count(&context.asyncFibCache); }
  // Returns the AIFs in pop order and leaves the cache empty.
  std::vector<_FIB> drain() {
    std::vector<_FIB> out;
    _FIB aif;
    while (pop(&aif)) out.push_back(aif);
    return out;
  }
  KORAPI_CONTEXT context;
};

TEST_F(AifEventCacheTest, FirstInFirstOut) {
  // Type 4 is de-duplicated, so each event needs its own value; five equal ones would queue as
  // one.
  for (uint32_t i = 0; i < 5; ++i) push(sim::eventNotify(4, {i}));
  const auto out = drain();
  ASSERT_EQ(out.size(), 5u);
  // The event type sits at offset 40 and its first value at 44.
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(korGetU32(&out[i], 44), i);
  // The last pop must clear both ends, since the push below has to start the list again.
  EXPECT_EQ(context.asyncFibCache.head, nullptr);
  EXPECT_EQ(context.asyncFibCache.tail, nullptr);
  push(sim::eventNotify(4, {9}));
  EXPECT_EQ(count(), 1u) << "an emptied cache takes new AIFs";
}

TEST_F(AifEventCacheTest, DuplicateNotifications) {
  struct Row {
    const char* name;
    _FIB first, second;
    // AIFs queued after both pushes: 1 when the second was dropped, 2 when both were kept.
    uint32_t queued;
  };
  // These two copies bracket the compared range, which is 136 bytes from offset 40: index 135 is
  // the last byte that counts, index 136 the first that does not.
  _FIB differsLate = sim::eventNotify(7, {3, 6});
  sim::setAifU8(differsLate, 40 + 136, 0x55);  // past the compared bytes
  _FIB differsEarly = sim::eventNotify(7, {3, 6});
  sim::setAifU8(differsEarly, 40 + 135, 0x55);
  const std::vector<Row> rows = {
      {"type 1", sim::eventNotify(1, {5}), sim::eventNotify(1, {5}), 1},
      {"type 3", sim::eventNotify(3), sim::eventNotify(3), 1},
      {"type 4", sim::eventNotify(4, {2}), sim::eventNotify(4, {2}), 1},
      {"type 5", sim::eventNotify(5, {8}), sim::eventNotify(5, {8}), 1},
      {"type 7", sim::eventNotify(7, {3, 6}), sim::eventNotify(7, {3, 6}), 1},
      {"type 13", sim::eventNotify(13, {1, 2, 3}), sim::eventNotify(13, {1, 2, 3}), 1},
      {"type 7, other container", sim::eventNotify(7, {3, 6}), sim::eventNotify(7, {4, 6}), 2},
      {"type 7, a difference past 136 bytes", sim::eventNotify(7, {3, 6}), differsLate, 1},
      {"type 7, a difference at byte 135", sim::eventNotify(7, {3, 6}), differsEarly, 2},
      {"type 2 is never merged", sim::eventNotify(2), sim::eventNotify(2), 2},
      {"type 9 is never merged", sim::eventNotify(9), sim::eventNotify(9), 2},
      {"type 22 is never merged", sim::eventNotify(22, {1}), sim::eventNotify(22, {1}), 2},
      {"API reports are never merged", sim::apiReport(0x80, nullptr), sim::apiReport(0x80, nullptr), 2},
      {"driver events are never merged", sim::driverNotify(), sim::driverNotify(), 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    push(row.first);
    push(row.second);
    EXPECT_EQ(count(), row.queued);
    // Without this, leftovers would add to the next row's count, and the repeated type 7 events
    // would merge with those of earlier rows.
    drain();
  }
}

TEST_F(AifEventCacheTest, ADuplicateOfAnyQueuedNotificationIsDropped) {
  push(sim::eventNotify(7, {1, 6}));
  // Puts another event between the two equal ones, so comparing with the newest entry alone would
  // miss the duplicate.
  push(sim::eventNotify(4, {2}));
  push(sim::eventNotify(7, {1, 6}));
  const auto out = drain();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(korGetU32(&out[0], 40), 7u);
  EXPECT_EQ(korGetU32(&out[1], 40), 4u);
  push(sim::eventNotify(7, {1, 6}));
  EXPECT_EQ(count(), 1u) << "once popped, the same event is queued again";
}

TEST_F(AifEventCacheTest, JobReportsMergeIntoTheQueuedOne) {
  // The first two reports agree in job 5 and status 0, so the second replaces progress 10 with 40
  // in the queued entry. A changed status or job gets an entry of its own, which leaves three.
  push(sim::jobProgress({sim::jobRecord(5, 1, 3, 0, 100, 10)}));
  push(sim::jobProgress({sim::jobRecord(5, 1, 3, 0, 100, 40)}));
  push(sim::jobProgress({sim::jobRecord(5, 1, 3, 1, 100, 100)}));  // another status
  push(sim::jobProgress({sim::jobRecord(6, 1, 3, 0, 100, 20)}));   // another job
  const auto out = drain();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(korGetU32(&out[0], 40), 5u);
  EXPECT_EQ(korGetU32(&out[0], 64), 40u) << "the newer progress";
  // Within a record the job is at offset 40, the status at 56 and the progress at 64.
  EXPECT_EQ(korGetU32(&out[1], 56), 1u);
  EXPECT_EQ(korGetU32(&out[2], 40), 6u);
}

TEST_F(AifEventCacheTest, AJobProgressAifIsSplitPerRecord) {
  const _FIB three = sim::jobProgress(
      {sim::jobRecord(1, 1, 0, 0, 10, 1), sim::jobRecord(2, 1, 0, 0, 10, 2), sim::jobRecord(3, 1, 0, 0, 10, 3)});
  ASSERT_EQ(three.Header.Size, 40 + 3 * 36);
  push(three);
  const auto out = drain();
  ASSERT_EQ(out.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    // Each copy loses the other two records, 2 * 36 = 72 bytes: 148 - 72 = 76, a 40-byte header
    // and one record.
    EXPECT_EQ(out[i].Header.Size, three.Header.Size - 72);
    EXPECT_EQ(korGetU32(&out[i], 40), i + 1);
    EXPECT_EQ(korGetU32(&out[i], 64), i + 1);
    EXPECT_EQ(AIF_ProgressRecordCount(&out[i]), 1u);
  }
}

TEST_F(AifEventCacheTest, JobProgressSizesOutsideTheBlock) {
  struct Row {
    uint16_t size;
    uint32_t records;
  };
  // The count is (Size - 40) / 36 rounded down, 0 below 40 and at most 13. So 75 gives 0, 76 gives
  // 1, 111 still gives 1, and 508 = 40 + 13 * 36 gives 13, as does anything larger.
  const Row rows[] = {{0, 0}, {39, 0}, {40, 0}, {75, 0}, {76, 1}, {111, 1}, {508, 13}, {600, 13}, {0xFFFF, 13}};
  for (const Row& row : rows) {
    SCOPED_TRACE("Size " + std::to_string(row.size));
    _FIB aif = sim::rawAif(2, row.size);
    // All 13 slots are filled whatever Size says, so a record taken beyond the count would show
    // up. Equal jobs would merge and spoil the count.
    for (uint32_t i = 0; i < 13; ++i) korPutU32(&aif, 40 + 36 * i, 100 + i);  // distinct jobs
    EXPECT_EQ(AIF_ProgressRecordCount(&aif), row.records);
    push(aif);
    const auto out = drain();
    ASSERT_EQ(out.size(), row.records);
    for (uint32_t i = 0; i < row.records; ++i) {
      EXPECT_EQ(korGetU32(&out[i], 40), 100 + i);
      EXPECT_EQ(AIF_ProgressRecordCount(&out[i]), 1u) << "each copy holds one record";
    }
  }
}

TEST_F(AifEventCacheTest, AFloodBeyondTheLimitIsLostAndMemoryStaysBounded) {
  // The lost counter is not tied to one cache, so only its growth during this test is compared.
  const uint64_t lostBefore = KOR_ASYNC_FIB_CACHE_Lost();
  const uint32_t flood = kAifCacheLimit + 500;
  // API reports are never merged, so every push needs room of its own.
  for (uint32_t i = 0; i < flood; ++i) push(numbered(i));
  EXPECT_EQ(count(), kAifCacheLimit);
  EXPECT_EQ(KOR_ASYNC_FIB_CACHE_Lost() - lostBefore, 500u);
  // The oldest are kept, in order; the newest were lost.
  _FIB aif;
  ASSERT_TRUE(pop(&aif));
  EXPECT_EQ(korGetU32(&aif, 44), 0u);
  push(numbered(flood));
  EXPECT_EQ(count(), kAifCacheLimit) << "room again after a pop";
}

TEST_F(AifEventCacheTest, NodesLeftAtCloseAreFreedWithTheContext) {
  // On the heap, so that the delete below ends its life with ten distinct events still queued.
  auto* other = new KORAPI_CONTEXT;
  for (uint32_t i = 0; i < 10; ++i) {
    const _FIB aif = sim::eventNotify(4, {i});
    KOR_ASYNC_FIB_CACHE_PushOnList(&other->asyncFibCache, &aif);
  }
  delete other;  // the sanitizer builds see a leak or a mismatched free here
}

}  // namespace
