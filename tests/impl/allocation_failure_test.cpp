// A build that runs out of memory at any one of its allocations: the previous tree stays
// active with its handles, and nothing leaks.
//
// The test binary's operator new counts down the allocations of the thread that armed it and
// throws std::bad_alloc at the chosen one; it is plain malloc otherwise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "apps/korapi/faos_seam.h"
#include "core/VStream.h"
#include "system_fixture.h"

namespace {

thread_local long allocationsLeft = -1;  // -1: not armed
thread_local bool allocationFailed = false;
thread_local int insideTheSimulator = 0;  // the simulated firmware's memory is not the library's

void* allocate(std::size_t size) {
  if (insideTheSimulator == 0 && allocationsLeft >= 0 && allocationsLeft-- == 0) {
    allocationFailed = true;
    throw std::bad_alloc();
  }
  void* block = std::malloc(size != 0 ? size : 1);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

// The allocation after `n` others on this thread fails.
void failAllocationAfter(long n) {
  allocationFailed = false;
  allocationsLeft = n;
}

bool disarm() {
  allocationsLeft = -1;
  return allocationFailed;
}

}  // namespace

// Every form that pairs with the plain delete, so that no block crosses allocators.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace {

// The simulated host's seam, each call marked as the simulator's (a part added to the seam
// later passes through unmarked).
KorOsSeam simulated;
KorOsSeam marked;
struct InSimulator {
  InSimulator() { ++insideTheSimulator; }
  ~InSimulator() { --insideTheSimulator; }
};
void markTheSimulatorsSeam() {
  simulated = faos_Seam();
  marked = simulated;
  marked.open = [](const char* p, int f, mode_t m) { InSimulator in; return simulated.open(p, f, m); };
  marked.close = [](int fd) { InSimulator in; return simulated.close(fd); };
  marked.ioctl = [](int fd, uint32_t r, void* a, void* b) { InSimulator in; return simulated.ioctl(fd, r, a, b); };
  marked.mknod = [](const char* p, mode_t m, dev_t d) { InSimulator in; return simulated.mknod(p, m, d); };
  marked.unlink = [](const char* p) { InSimulator in; return simulated.unlink(p); };
  marked.lstat = [](const char* p, struct stat* s) { InSimulator in; return simulated.lstat(p, s); };
  marked.stat = [](const char* p, struct stat* s) { InSimulator in; return simulated.stat(p, s); };
  marked.readText = [](const char* p, char* t, size_t n) { InSimulator in; return simulated.readText(p, t, n); };
  marked.sleepMs = [](uint32_t ms) { InSimulator in; simulated.sleepMs(ms); };
  marked.writeText = [](const char* p, const char* t, size_t n) { InSimulator in; return simulated.writeText(p, t, n); };
  marked.syncFileSystems = []() { InSimulator in; simulated.syncFileSystems(); };
  faos_SetSeam(&marked);
}

class AllocationFailureTest : public SimulatedHostTest {
 protected:
  void SetUp() override {
    SimulatedHostTest::SetUp();
    host.setVirtualSleep(true);  // many opens and closes: their waits take no time
    markTheSimulatorsSeam();
  }
  void TearDown() override {
    korFinish();
    faos_SetSeam(&simulated);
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
