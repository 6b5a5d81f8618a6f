#pragma once

// Running out of memory at a chosen allocation. The operator new below counts down the
// allocations of the thread that armed it and throws std::bad_alloc at the chosen one, and
// keeps the number of blocks still live (liveBlocks), with the library's allocations and bytes
// and the most bytes live at once since a reset (resetPeak, for the benchmarks); it is plain
// malloc otherwise. The
// simulated host's seam can be marked so that the simulated firmware's own allocations are
// neither counted down nor counted (its memory is not the library's).
//
//   markTheSimulatorsSeam();            // after the host is installed
//   for (long n = 0;; ++n) {
//     failAllocationAfter(n);
//     ... the call ...
//     if (!disarm()) break;              // every allocation passed: the last round
//   }
//   unmarkTheSimulatorsSeam();
//
// It replaces the global operator new: include it from one source file of a test binary only.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "apps/korapi/faos_seam.h"

namespace {

thread_local long allocationsLeft = -1;  // -1: not armed
thread_local bool allocationFailed = false;
thread_local int insideTheSimulator = 0;
// The library's blocks from operator new not yet deleted, every thread's (the simulated
// firmware's are not counted): what a failed call leaves behind shows here without a leak
// checker.
std::atomic<long> liveBlocks{0};
std::atomic<unsigned long long> allocationCount{0};  // the library's, since the start
std::atomic<unsigned long long> allocatedBytes{0};
std::atomic<long long> liveBytes{0};
std::atomic<long long> peakBytes{0};  // the most of liveBytes since resetPeak
constexpr std::size_t kBlockMark = alignof(std::max_align_t);
// The mark: whether the block counts (its first byte) and its size (the last word).
constexpr std::size_t kSizeAt = kBlockMark - sizeof(std::size_t);
static_assert(kBlockMark >= sizeof(std::size_t) + 1, "the mark holds the flag and the size");

void* countedAllocation(std::size_t size) {
  if (insideTheSimulator == 0 && allocationsLeft >= 0 && allocationsLeft-- == 0) {
    allocationFailed = true;
    throw std::bad_alloc();
  }
  // Each block starts with a mark of whether it counts; the caller's part follows, aligned as
  // malloc aligns.
  char* block = static_cast<char*>(std::malloc(kBlockMark + size));
  if (block == nullptr) throw std::bad_alloc();
  const bool counts = insideTheSimulator == 0;
  *reinterpret_cast<bool*>(block) = counts;
  *reinterpret_cast<std::size_t*>(block + kSizeAt) = size;
  if (counts) {
    liveBlocks.fetch_add(1, std::memory_order_relaxed);
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    allocatedBytes.fetch_add(size, std::memory_order_relaxed);
    const long long live = liveBytes.fetch_add(static_cast<long long>(size), std::memory_order_relaxed) +
                           static_cast<long long>(size);
    long long peak = peakBytes.load(std::memory_order_relaxed);
    while (live > peak && !peakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
  }
  return block + kBlockMark;
}

void countedFree(void* given) noexcept {
  if (given == nullptr) return;
  char* block = static_cast<char*>(given) - kBlockMark;
  if (*reinterpret_cast<bool*>(block)) {
    liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    liveBytes.fetch_sub(static_cast<long long>(*reinterpret_cast<std::size_t*>(block + kSizeAt)),
                        std::memory_order_relaxed);
  }
  std::free(block);
}

// The peak starts again from what is live now.
[[maybe_unused]] void resetPeak() { peakBytes.store(liveBytes.load(std::memory_order_relaxed)); }

// The allocation after `n` others on this thread fails.
[[maybe_unused]] void failAllocationAfter(long n) {
  allocationFailed = false;
  allocationsLeft = n;
}

// Disarms the countdown; true when the chosen allocation was reached (and failed).
[[maybe_unused]] bool disarm() {
  allocationsLeft = -1;
  return allocationFailed;
}

}  // namespace

// Every form that pairs with the plain delete, so that no block crosses allocators.
void* operator new(std::size_t size) { return countedAllocation(size); }
void* operator new[](std::size_t size) { return countedAllocation(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return countedAllocation(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* block) noexcept { countedFree(block); }
void operator delete[](void* block) noexcept { countedFree(block); }
void operator delete(void* block, std::size_t) noexcept { countedFree(block); }
void operator delete[](void* block, std::size_t) noexcept { countedFree(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { countedFree(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { countedFree(block); }

namespace {

// The simulated host's seam, each call marked as the simulator's (a part added to the seam
// later passes through unmarked).
KorOsSeam simulatedSeam;
KorOsSeam markedSeam;
struct InSimulator {
  InSimulator() { ++insideTheSimulator; }
  ~InSimulator() { --insideTheSimulator; }
};

[[maybe_unused]] void markTheSimulatorsSeam() {
  simulatedSeam = faos_Seam();
  markedSeam = simulatedSeam;
  markedSeam.open = [](const char* p, int f, mode_t m) {
    InSimulator in;
    return simulatedSeam.open(p, f, m);
  };
  markedSeam.close = [](int fd) {
    InSimulator in;
    return simulatedSeam.close(fd);
  };
  markedSeam.ioctl = [](int fd, uint32_t r, void* a, void* b) {
    InSimulator in;
    return simulatedSeam.ioctl(fd, r, a, b);
  };
  markedSeam.mknod = [](const char* p, mode_t m, dev_t d) {
    InSimulator in;
    return simulatedSeam.mknod(p, m, d);
  };
  markedSeam.unlink = [](const char* p) {
    InSimulator in;
    return simulatedSeam.unlink(p);
  };
  markedSeam.lstat = [](const char* p, struct stat* s) {
    InSimulator in;
    return simulatedSeam.lstat(p, s);
  };
  markedSeam.stat = [](const char* p, struct stat* s) {
    InSimulator in;
    return simulatedSeam.stat(p, s);
  };
  markedSeam.readText = [](const char* p, char* t, size_t n) {
    InSimulator in;
    return simulatedSeam.readText(p, t, n);
  };
  markedSeam.sleepMs = [](uint32_t ms) {
    InSimulator in;
    simulatedSeam.sleepMs(ms);
  };
  markedSeam.writeText = [](const char* p, const char* t, size_t n) {
    InSimulator in;
    return simulatedSeam.writeText(p, t, n);
  };
  markedSeam.syncFileSystems = []() {
    InSimulator in;
    simulatedSeam.syncFileSystems();
  };
  markedSeam.timeOfDay = [](struct timeval* now) {
    InSimulator in;
    simulatedSeam.timeOfDay(now);
  };
  markedSeam.read = [](int fd, void* b, size_t n) {
    InSimulator in;
    return simulatedSeam.read(fd, b, n);
  };
  markedSeam.fstat = [](int fd, struct stat* s) {
    InSimulator in;
    return simulatedSeam.fstat(fd, s);
  };
  markedSeam.uname = [](struct utsname* name) {
    InSimulator in;
    return simulatedSeam.uname(name);
  };
  faos_SetSeam(&markedSeam);
}

// The simulated host's own seam again.
[[maybe_unused]] void unmarkTheSimulatorsSeam() { faos_SetSeam(&simulatedSeam); }

}  // namespace
