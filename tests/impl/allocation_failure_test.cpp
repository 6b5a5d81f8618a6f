// A build that runs out of memory at any one of its allocations: the previous tree stays
// active with its handles, and nothing leaks. (This file holds the binary's counting operator
// new.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/allocation_countdown.h"
#include "core/VStream.h"
#include "system_fixture.h"

namespace {

class AllocationFailureTest : public SimulatedHostTest {
 protected:
  void SetUp() override {
    SimulatedHostTest::SetUp();
    host.setVirtualSleep(true);  // many opens and closes: their waits take no time
    markTheSimulatorsSeam();
  }
  void TearDown() override {
    korFinish();
    unmarkTheSimulatorsSeam();
    SimulatedHostTest::TearDown();
  }

  std::vector<KOR_HANDLE> handles() const {
    std::vector<KOR_HANDLE> out;
    for (const KorAdapterC* node : controllers()) out.push_back(node->primaryHandle);
    return out;
  }
};

TEST_F(AllocationFailureTest, AFailedBuildLeavesThePreviousTreeWithItsHandles) {
  addController(0, 0xA1, "Kestrel R8");
  addController(1, 0xB2, "Harrier");
  const std::string baseline = systemConfig();
  std::vector<KOR_HANDLE> held = handles();
  ASSERT_EQ(held.size(), 2u);
  controllers()[0]->openSavedWriteHandle();
  KOR_HANDLE saved = controllers()[0]->getSavedWriteHandle();
  host.setRecording(false);

  uint32_t thrown = 0;
  uint32_t answeredByTheApi = 0;
  for (long n = 0;; ++n) {
    host.resetCounts();
    failAllocationAfter(n);
    const Ret built = korxBuildSystemConfig();
    if (!disarm()) {
      EXPECT_EQ(built, Ret(0)) << "every allocation passed";
      break;
    }
    if (built.words[0] == -13) {
      ++thrown;
      // The build threw: the previous tree is the active one, with its handles, nothing closed.
      ASSERT_EQ(handles(), held) << "allocation " << n;
      EXPECT_EQ(controllers()[0]->getSavedWriteHandle(), saved) << "allocation " << n;
      for (const KorAdapterC* node : controllers()) EXPECT_EQ(node->controllerStatus, 0) << "allocation " << n;
      EXPECT_EQ(connections(2), "0/0 0/0") << "allocation " << n;
      // The next request opens nothing and answers as before.
      EXPECT_EQ(systemConfig(), baseline) << "allocation " << n;
      EXPECT_EQ(connections(2), "0/0 0/0") << "allocation " << n;
      ASSERT_EQ(handles(), held) << "allocation " << n;
      continue;
    }
    // The controller API answered the failure itself (a status, as for any failed call): the
    // build went on with what it could read. Start again from a fresh library object.
    ++answeredByTheApi;
    korFinish();
    ASSERT_EQ(systemConfig(), baseline) << "allocation " << n;
    held = handles();
    controllers()[0]->openSavedWriteHandle();
    saved = controllers()[0]->getSavedWriteHandle();
  }
  EXPECT_GT(thrown, 20u) << "the build's own allocations";
  RecordProperty("thrown", static_cast<int>(thrown));
  RecordProperty("answeredByTheApi", static_cast<int>(answeredByTheApi));
}

// A stream whose making runs out of memory at any of its allocations leaves nothing behind (the
// leak check of the sanitizer build sees it).
TEST(AllocationFailure, AStreamThatCannotBeMadeLosesNothing) {
  uint32_t failures = 0;
  for (long n = 0;; ++n) {
    failAllocationAfter(n);
    try {
      VStream stream(64u);
      stream.Put("made");
    } catch (const std::bad_alloc&) {
      ++failures;
    }
    if (!disarm()) break;
  }
  EXPECT_GE(failures, 2u) << "its character set and its encoding";
}

}  // namespace
