#pragma once

// The simulated controller's small settings: its serial number (SET_SERIAL_NUMBER 118 writes it,
// RESET_SERIAL_NUMBER 119 puts the factory number back and answers it), the PPI table clear
// (202), the panic-on-break setting (126) and the break itself (FIB 124), answered from the
// adapter's SimControllerState.
//
//   sim::SimControllerMisc misc(host);
//   ... KorControllerSerialNumber(handle, 2, &low, &high) ...
//   misc.state(0).resets                      // 1

#include "sim/SimMaintenance.h"

namespace sim {

constexpr uint16_t kSimFibTakeABreak = 124;

class SimControllerMisc {
 public:
  explicit SimControllerMisc(SimHost& host);
  SimControllerState& state(int adapter);

 private:
  SimHost& host_;
};

}  // namespace sim
