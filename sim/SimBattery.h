#pragma once

// The simulated controller's battery as the SCSI sub-commands to device id 0 read it: the basic
// answer (0x30000), the next recondition date (0xA0000), the enhanced answer (0x700000), and the
// values of the battery text (0x500000, the serial number 0x80000, the specification word 256).
// Answers come from the adapter's SimBatteryState; each request is logged with its SCSI method
// word; a refused sub-command answers a bad status.
//
//   sim::SimBattery battery(host);
//   korPutU16(battery.state(0).basic.data(), 22, 0x0400);   // V: remaining capacity valid
//   korPutU16(battery.state(0).basic.data(), 18, 1800);
//   ... KorBattery(handle, 2, &info) ...
//   battery.state(0).seen[0].method           // 3

#include <cstdint>

#include "sim/SimMaintenance.h"

namespace sim {

class SimBattery {
 public:
  explicit SimBattery(SimHost& host);
  SimBatteryState& state(int adapter);

 private:
  SimHost& host_;
};

}  // namespace sim
