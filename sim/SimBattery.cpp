/*
 * Answers six battery sub-commands sent to device id 0 of a simulated host. The constructor
 * registers one handler for them all; it logs the request, then lets answer() check it and fill
 * the payload from the adapter's battery state. Tests prepare and inspect that state through
 * state().
 */
#include "sim/SimBattery.h"

#include <cstring>

namespace sim {

namespace {

constexpr uint32_t kHeader = 20;  // words before the sub-command's payload

// The payload length each battery sub-command takes.
uint32_t lengthOf(uint32_t sub) {
  switch (sub) {
    case 0x30000:
    case 0x500000:
      return 24;
    case 0xA0000:
      return 4;
    case 0x700000:
      return 56;
    default:  // 0x80000, 256
      return 2;
  }
}

// 0 with the answer in `payload`, or a firmware status.
uint32_t answer(SimBatteryState& b, uint32_t sub, uint32_t length, uint8_t* payload) {
  // A wrong length is refused before any copy, so the copies below can rely on length being the
  // fixed size of the sub-command.
  if (length != lengthOf(sub) || b.refused.count(sub) != 0) return 1;
  switch (sub) {
    case 0x30000:
      std::memcpy(payload, b.basic.data(), length);
      break;
    case 0xA0000:
      korPutU32(payload, 0, b.nextRecondition);
      break;
    case 0x700000:
      std::memcpy(payload, b.enhanced.data(), length);
      break;
    case 0x500000:
      std::memcpy(payload, b.romb.data(), length);
      break;
    case 0x80000:
      korPutU16(payload, 0, b.serial);
      break;
    default:
      korPutU16(payload, 0, b.specification);
      break;
  }
  return 0;
}

int batteryCommand(SimRequestContext& r, _FIB& fib) {
  SimBatteryState& b = maintenanceOf(r.adapter).battery;
  const uint32_t sub = korGetU32(fib.data, 16);
  // A size of 44 gives a 24-byte payload; anything below 20 gives 0 instead of wrapping around.
  const uint32_t length = fib.Header.Size >= kHeader ? fib.Header.Size - kHeader : 0;
  b.seen.push_back({sub, korGetU32(fib.data, 8), korGetU32(fib.data, 12), length});
  korPutU32(fib.data, 0, answer(b, sub, length, fib.data + kHeader));
  return 0;
}

}  // namespace

SimBattery::SimBattery(SimHost& host) : host_(host) {
  for (uint32_t sub : {0x30000u, 0xA0000u, 0x700000u, 0x500000u, 0x80000u, 256u})
    host.answer(scsiKey(sub, 0), batteryCommand, "SimBattery");
}

SimBatteryState& SimBattery::state(int number) { return maintenanceOf(host_, number).battery; }

}  // namespace sim
