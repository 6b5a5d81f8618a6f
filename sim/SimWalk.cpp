/*
 * Counts the class 2 container commands the host receives and passes each to an optional observer;
 * it also makes or finds device slices by firmware id. The counts and the observer sit in a State
 * shared with the host's callback and guarded by one mutex. The slice calls bypass that State and
 * work on the host's adapters, throwing std::out_of_range when the adapter or the slice is absent.
 */
#include "sim/SimWalk.h"

#include <stdexcept>
#include <utility>

namespace sim {

struct SimWalk::State {
  mutable std::mutex mutex;
  std::map<uint32_t, uint64_t> counts;
  std::function<void(int, uint32_t)> observer;
};

SimWalk::SimWalk(SimHost& host) : host_(host), state_(std::make_shared<State>()) {
  std::shared_ptr<State> state = state_;
  host.observe(SimKey{KOR_FIB_CONTAINER_COMMAND, 2, kAnyField, kAnyField}, [state](SimRequestContext& r, const _FIB& fib) {
    std::unique_lock<std::mutex> lock(state->mutex);
    const uint32_t code = korGetU32(fib.data, 4);
    ++state->counts[code];
    if (!state->observer) return;
    // Copied and called after unlocking, so an observer may itself call count() or onCommand()
    // without deadlocking on the mutex.
    const std::function<void(int, uint32_t)> observer = state->observer;
    lock.unlock();
    observer(r.adapter.number, code);
  });
}

SimSlice& SimWalk::addSlice(int adapter, uint16_t id) {
  SimAdapter* a = host_.adapter(adapter);
  if (a == nullptr) throw std::out_of_range("no such adapter");
  SimDevice& d = a->addDeviceById(id, true);
  return d.slice;
}

SimSlice& SimWalk::slice(int adapter, uint16_t id) {
  SimAdapter* a = host_.adapter(adapter);
  SimDevice* d = a != nullptr ? a->deviceById(id) : nullptr;
  // A negative sliceOf means the device exists but has no slice on this adapter.
  if (d == nullptr || a->sliceOf(*d) < 0) throw std::out_of_range("no slice of that device");
  return d->slice;
}

uint32_t SimWalk::number(int adapter, uint16_t id) const {
  SimAdapter* a = host_.adapter(adapter);
  SimDevice* d = a != nullptr ? a->deviceById(id) : nullptr;
  if (d == nullptr || a->sliceOf(*d) < 0) throw std::out_of_range("no slice of that device");
  return static_cast<uint32_t>(a->sliceOf(*d));
}

uint64_t SimWalk::count(uint32_t code) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto it = state_->counts.find(code);
  return it != state_->counts.end() ? it->second : 0;
}

void SimWalk::onCommand(std::function<void(int adapter, uint32_t code)> observer) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->observer = std::move(observer);
}

void SimWalk::resetCounts() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->counts.clear();
}

}  // namespace sim
