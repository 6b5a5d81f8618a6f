#include "sim/SimWalk.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "apps/korapi/fa_swsector.h"

namespace sim {

namespace {

constexpr uint32_t kData = 32;
constexpr uint32_t kPacket = 432;
constexpr uint32_t kFailoverMark = 0x1FA11FA1u;
// A reply's first parameter of 201 opens a multi-packet transfer, whatever the command: no
// slice can be answered under that number, so the model never hands it out.
constexpr uint32_t kMultiPacketStart = 201;

}  // namespace

struct SimWalk::State {
  mutable std::mutex mutex;
  std::map<int, std::map<uint16_t, SimSlice>> slices;
  std::map<int, uint32_t> nextNumber;
  std::map<uint32_t, uint64_t> counts;
  std::map<int, std::vector<uint8_t>> transfer;  // an open failover read per adapter
  std::function<void(int, uint32_t)> observer;

  const SimSlice* bySlice(int adapter, uint32_t number) const {
    auto a = slices.find(adapter);
    if (a == slices.end()) return nullptr;
    for (const auto& s : a->second)
      if (s.second.number == number) return &s.second;
    return nullptr;
  }
};

SimWalk::SimWalk(SimHost& host) : state_(std::make_shared<State>()) {
  std::shared_ptr<State> state = state_;
  host.observe(SimKey{KOR_FIB_CONTAINER_COMMAND, 2, kAnyField, kAnyField}, [state](SimRequestContext& r, const _FIB& fib) {
    std::unique_lock<std::mutex> lock(state->mutex);
    if (!state->observer) return;
    const std::function<void(int, uint32_t)> observer = state->observer;
    lock.unlock();
    observer(r.adapter.number, korGetU32(fib.data, 4));
  });
  const FibHandler handler = [state](SimRequestContext& r, _FIB& fib) {
    std::unique_lock<std::mutex> lock(state->mutex);
    uint8_t* d = fib.data;
    const uint32_t code = korGetU32(d, 4);
    const uint32_t p1 = korGetU32(d, 8);
    const uint32_t p2 = korGetU32(d, 12);
    const int number = r.adapter.number;
    auto& mine = state->slices[number];
    auto reply = [&](uint32_t a, uint32_t b = 0, uint32_t c = 0) {
      ++state->counts[code];
      fib.Header.Size = static_cast<uint16_t>(kData + kPacket);
      korPutU32(d, 0, 0);
      korPutU32(d, 8, a);
      korPutU32(d, 12, b);
      korPutU32(d, 16, c);
      std::memset(d + kData, 0, kPacket);
      return 0;
    };
    switch (code) {
      case 154: {  // the slice of a device
        auto it = mine.find(static_cast<uint16_t>(p1));
        return reply(it != mine.end() ? it->second.number : 0xFFFFFFFFu);
      }
      case 63: {  // slice information
        const SimSlice* s = state->bySlice(number, p1);
        reply(0);
        if (s != nullptr && s->refuseInfo) {
          korPutU32(d, 0, 1);
          return 0;
        }
        if (s != nullptr) {
          korPutU32(d, kData + 20, s->type);
          korPutU32(d, kData + 24, s->word6);
          korPutU32(d, kData + 28, s->word7);
        }
        return 0;
      }
      case 15: {  // the partition table's header
        const SimSlice* s = state->bySlice(number, p1);
        if (s != nullptr && s->refuseMbr) {
          reply(0);
          korPutU32(d, 0, 1);
          return 0;
        }
        if (s == nullptr || s->mbr == SimSliceMbr::Unreadable) return reply(0);
        reply(132);
        korPutU32(d, kData, s->mbr == SimSliceMbr::Present ? 137558u : 0u);
        return 0;
      }
      case 90: {  // the failover read opens a transfer of one block
        const SimSlice* s = state->bySlice(number, p1);
        if (p2 != 2 || s == nullptr) return reply(0);
        std::vector<uint8_t> block(512, 0);
        for (uint32_t k = 0; k < s->failoverSpaces && k < 64; ++k) korPutU32(block.data(), k * 4, kFailoverMark);
        state->transfer[number] = block;
        reply(201, 512, 208);
        korPutU32(d, 20, 0x5100 + static_cast<uint32_t>(number));
        return 0;
      }
      case 83: {
        auto t = state->transfer.find(number);
        if (t == state->transfer.end() || korGetU32(d, 20) != 0x5100 + static_cast<uint32_t>(number)) break;
        reply(0);
        {
          const uint64_t offset = static_cast<uint64_t>(korGetU32(fib.data, 24)) * kPacket;
          if (offset < t->second.size())
            std::memcpy(d + kData, t->second.data() + offset,
                        std::min<size_t>(kPacket, t->second.size() - static_cast<size_t>(offset)));
        }
        return 0;
      }
      case 84:
        if (state->transfer.count(number) == 0 || korGetU32(d, 20) != 0x5100 + static_cast<uint32_t>(number)) break;
        state->transfer.erase(number);
        return reply(198);
      case 204: {  // per-device cache policy
        auto it = mine.find(static_cast<uint16_t>(p1));
        if (it == mine.end() || it->second.refuseCachePolicy) return reply(37);
        return reply(218, it->second.cachePolicy);
      }
      case 208: {  // the software sector
        auto it = mine.find(static_cast<uint16_t>(p1));
        if (it == mine.end()) return reply(219);
        reply(218);
        KORAPI_SW_METADATA sector;
        CT_FormatSWSector(&sector);
        sector.candidateSpare = it->second.candidateSpare ? 1 : 0;
        std::memcpy(d + kData, &sector, sizeof sector);
        return 0;
      }
      default:
        break;
    }
    lock.unlock();
    return r.adapter.containers.onFib(fib);
  };
  // 83 and 84 only for its own transfer; the container model carries the others.
  for (uint32_t code : {154u, 63u, 15u, 90u, 83u, 84u, 204u, 208u}) host.answer(ctKey(code), handler, "SimWalk");
}

SimSlice& SimWalk::addSlice(int adapter, uint16_t id) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  SimSlice& s = state_->slices[adapter][id];
  uint32_t& next = state_->nextNumber[adapter];
  if (next == kMultiPacketStart) ++next;
  s.number = next++;
  return s;
}

SimSlice& SimWalk::slice(int adapter, uint16_t id) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->slices[adapter].at(id);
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
