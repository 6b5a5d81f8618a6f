#pragma once

// The simulated controller's history log: its size (189) and its entries (57), in the circular
// layout of 101-byte lines or, on an adapter whose options have 0x10000, as text read in pieces
// from a cursor. Answers come from the adapter's SimHistoryLogState; the size and the pieces can
// be made to lie.
//
//   sim::SimHistoryLog log(host);
//   log.state(0).lines = {"boot\n", "disk 2 ", "failed\n"};
//   log.state(0).start = 1;                   // the circle begins at line 1
//   ... KorDiagnostic(handle, 0, &mask, callback, &text) ...

#include "sim/SimMaintenance.h"

namespace sim {

class SimHistoryLog {
 public:
  explicit SimHistoryLog(SimHost& host);
  SimHistoryLogState& state(int adapter);

 private:
  SimHost& host_;
};

}  // namespace sim
