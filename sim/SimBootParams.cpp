/*
 * Answers the container commands that list, read and write boot parameters on a simulated host.
 * One handler, registered for seven codes, switches on the code and works on the adapter's
 * parameter state. Tests share that state through state().
 */
#include "sim/SimBootParams.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

constexpr uint32_t kSetDone = 192;
constexpr uint32_t kPlatform = 0x80;
constexpr size_t kNameSize = 100;

const SimBootParamsState::Param* byIndex(const SimBootParamsState& b, uint32_t index) {
  // Bit 0x80 picks the list and the rest is the position: 0x82 is the third platform entry, 2 the
  // third common one. Indexes above 0xFF find nothing.
  const std::vector<SimBootParamsState::Param>& list = (index & kPlatform) != 0 ? b.platform : b.common;
  const uint32_t k = index & ~kPlatform;
  return index <= 0xFF && k < list.size() ? &list[k] : nullptr;
}

int paramCommand(SimRequestContext& r, _FIB& fib) {
  SimBootParamsState& b = maintenanceOf(r.adapter).params;
  const uint32_t p1 = ctParam(fib, 1);
  switch (korGetU32(fib.data, 4)) {
    case 74: {
      std::array<uint8_t, 8> slot{};
      // An index past the end answers eight zero bytes, not an error.
      if (p1 < b.slots.size()) slot = b.slots[p1];
      ctReply(fib, 0, slot.data(), slot.size());
      return 0;
    }
    case 75: {
      const SimBootParamsState::Param* param = byIndex(b, p1);
      char name[kNameSize] = {};
      if (param != nullptr) std::memcpy(name, param->name.data(), std::min(param->name.size(), kNameSize));
      // An unknown index answers an empty name with 0xFFFFFFFF as its variable.
      ctReply(fib, 0, name, sizeof name, param != nullptr ? param->variable : 0xFFFFFFFFu);
      return 0;
    }
    case 56: {
      uint32_t value = 0;
      // Later entries win, so a platform parameter overrides a common one with the same variable.
      for (const auto* list : {&b.common, &b.platform})
        for (const SimBootParamsState::Param& param : *list)
          if (param.variable == p1) value = param.value;
      ctReply(fib, 0, nullptr, 0, value);
      return 0;
    }
    case 76:
      ctReply(fib, static_cast<uint32_t>(b.slots.size()));
      return 0;
    case 77:
      ctReply(fib, static_cast<uint32_t>(b.common.size()));
      return 0;
    case 78:
      ctReply(fib, static_cast<uint32_t>(b.platform.size()));
      return 0;
    default: {  // 79
      // A refused write answers 193 and leaves slots and log unchanged.
      if (b.refuseSet || p1 >= b.slots.size()) {
        ctReply(fib, kSetDone + 1);
        return 0;
      }
      std::memcpy(b.slots[p1].data(), ctData(fib), 8);
      b.slotsWritten.push_back(p1);
      ctReply(fib, kSetDone);
      return 0;
    }
  }
}

}  // namespace

SimBootParams::SimBootParams(SimHost& host) : host_(host) {
  for (uint32_t code : {56u, 74u, 75u, 76u, 77u, 78u, 79u}) host.answer(ctKey(code), paramCommand, "SimBootParams");
}

SimBootParamsState& SimBootParams::state(int number) { return maintenanceOf(host_, number).params; }

}  // namespace sim
