// Calls that run out of memory at any one of their allocations: they answer out of memory (or
// the refusal of the step that failed) and leave nothing behind, or they work as ever. A block
// a failed call lost shows in the count of live blocks (and to the sanitizer build's leak
// check). (This file holds the binary's counting operator new.)
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "support/allocation_countdown.h"
#include "apps/korapi/fa_open.h"
#include "apps/korapi/fa_ppi.h"
#include "sim/SimPartitionTable.h"
#include "sim_fixture.h"

namespace {

class CallAllocationFailureTest : public OpenedAdapterTest {
 protected:
  void SetUp() override {
    OpenedAdapterTest::SetUp();
    simOpen.addAdapter(0);
    host.setVirtualSleep(true);  // many opens and closes: their waits take no time
    host.setRecording(false);
    markTheSimulatorsSeam();
  }
  void TearDown() override {
    unmarkTheSimulatorsSeam();
    OpenedAdapterTest::TearDown();
  }
};

TEST_F(CallAllocationFailureTest, AFailureAtEveryAllocationOfTheOpenLeaksNothing) {
  // Out of memory, or what the OS layer answers for a mutex, semaphore or thread it could not
  // make.
  const std::set<KOR_STATUS> expected = {KOR_STS_OUT_OF_MEMORY, KOR_STS_UX_MUTEX_CREATE, KOR_STS_UX_SEMA_CREATE,
                                         KOR_STS_UX_THREAD_CREATE};
  for (const uint32_t access : {KOR_ACC_READ_WRITE, KOR_ACC_READ_ONLY, KOR_ACC_UTILITY}) {
    SCOPED_TRACE(testing::Message() << "access " << access);
    // One open and close first, for what the library keeps once made (the handle table's room).
    KOR_HANDLE first = 0;
    ASSERT_EQ(KorOpenAdapter2A("tuv0", nullptr, kKorApiBuild, access, 1, nullptr, nullptr, &first, nullptr),
              KOR_STATUS_SUCCESS);
    ASSERT_EQ(KorCloseAdapter(first), KOR_STATUS_SUCCESS);
    uint32_t failedOpens = 0;
    std::set<KOR_STATUS> answers;
    for (long n = 0;; ++n) {
      KOR_HANDLE handle = 0;
      const long blocksBefore = liveBlocks.load();
      failAllocationAfter(n);
      const KOR_STATUS status = KorOpenAdapter2A("tuv0", nullptr, kKorApiBuild, access, 1, nullptr, nullptr,
                                                 &handle, nullptr);
      const bool reached = disarm();
      if (status == KOR_STATUS_SUCCESS && handle != 0) {
        ASSERT_EQ(KorCloseAdapter(handle), KOR_STATUS_SUCCESS) << "allocation " << n;
      }
      // Read before the test's own bookkeeping allocates.
      const long blocksLeft = liveBlocks.load() - blocksBefore;
      ASSERT_EQ(blocksLeft, 0) << "blocks left by a failure at allocation " << n;
      if (status == KOR_STATUS_SUCCESS) {
        ASSERT_NE(handle, 0u) << "allocation " << n;
      } else {
        ++failedOpens;
        answers.insert(status);
        EXPECT_EQ(handle, 0u) << "allocation " << n;
        EXPECT_EQ(expected.count(status), 1u) << "allocation " << n << " answered " << status;
      }
      ASSERT_EQ(UtilHandleCount(), 0u) << "allocation " << n;
      ASSERT_EQ(host.openDescriptors(), 0) << "allocation " << n;
      ASSERT_FALSE(CAdapterLockHandler::instance().holds("tuv0")) << "allocation " << n;
      if (!reached) {
        EXPECT_EQ(status, KOR_STATUS_SUCCESS) << "every allocation passed";
        break;
      }
    }
    EXPECT_GT(failedOpens, 10u) << "the open's own allocations";
    std::ostringstream seen;
    for (KOR_STATUS s : answers) seen << s << ' ';
    RecordProperty("answers" + std::to_string(access), seen.str());
  }
}

// The partition-table copy is made at its first read, with its mutex: a failure at any
// allocation of that read leaves no copy behind half made.
TEST_F(CallAllocationFailureTest, AFailureAtEveryAllocationOfTheFirstPartitionTableReadLeaksNothing) {
  sim::SimPartitionTable ppi(host);
  ppi.adapter(0).addEntry(0x0001, 0x81, 1);
  ppi.adapter(0).addEntry(0x0002, 0x01, 1);
  // A connection without an event thread, whose own blocks would come and go in the count.
  const KOR_HANDLE handle = openLocal(0, KOR_ACC_READ_WRITE);
  ASSERT_NE(handle, 0u);
  KORAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  uint32_t failedReads = 0;
  for (long n = 0;; ++n) {
    const long blocksBefore = liveBlocks.load();
    failAllocationAfter(n);
    const KOR_STATUS status = CT_GetPPITable(ctx);
    const bool reached = disarm();
    const unsigned entries = CT_GetPPITableEntryCount(ctx);
    CT_FreePPI(ctx);
    const long blocksLeft = liveBlocks.load() - blocksBefore;
    ASSERT_EQ(blocksLeft, 0) << "blocks left by a failure at allocation " << n;
    if (status != KOR_STATUS_SUCCESS) {
      ++failedReads;
      EXPECT_TRUE(status == KOR_STS_OUT_OF_MEMORY || status == KOR_STS_UX_MUTEX_CREATE)
          << "allocation " << n << " answered " << status;
    }
    if (!reached) {
      EXPECT_EQ(status, KOR_STATUS_SUCCESS) << "every allocation passed";
      EXPECT_EQ(entries, 2u);
      break;
    }
  }
  EXPECT_GE(failedReads, 2u) << "the copy and its mutex";
}

}  // namespace
