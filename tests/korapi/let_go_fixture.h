#pragma once

// Work run by another thread while a cluster pair's cache refresh has let go of the API mutex:
// for its lifetime the refresh hook runs `work` once, on whichever thread gets there first.
//
//   LetGoWork during([&] { std::thread t([&] { KorContainer(handle, ...); }); t.join(); });
//   ... the call whose refresh lets go ...
//   ASSERT_TRUE(during.ran());

#include <functional>
#include <mutex>
#include <utility>

#include "apps/korapi/fa_container.h"

class LetGoWork {
 public:
  explicit LetGoWork(std::function<void()> work) {
    {
      std::lock_guard<std::mutex> lock(mutex());
      pending() = std::move(work);
    }
    CT_SetRefreshLetGoHook(run);
  }
  ~LetGoWork() {
    CT_SetRefreshLetGoHook(nullptr);
    std::lock_guard<std::mutex> lock(mutex());
    pending() = nullptr;
  }
  LetGoWork(const LetGoWork&) = delete;
  LetGoWork& operator=(const LetGoWork&) = delete;

  bool ran() const {
    std::lock_guard<std::mutex> lock(mutex());
    return !pending();
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::function<void()>& pending() {
    static std::function<void()> work;
    return work;
  }
  static void run(KORAPI_CONTEXT*) {
    std::function<void()> work;
    {
      std::lock_guard<std::mutex> lock(mutex());
      work.swap(pending());
    }
    if (work) work();
  }
};
