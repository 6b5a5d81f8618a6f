#pragma once

// The simulated controller's online self-test (FIB 800: the first answer byte 0 when it passed)
// and the log of its configuration re-reads (RECONFIG, 34, answered by the container models),
// kept in the adapter's SimDiagnosticsState.
//
//   sim::SimDiagnostics diagnostics(host);
//   diagnostics.state(0).onlineAnswer = 5;      // the self-test finds a fault
//   ... KorOnlineControllerDiagnostic(handle) ...

#include "sim/SimMaintenance.h"

namespace sim {

class SimDiagnostics {
 public:
  explicit SimDiagnostics(SimHost& host);
  SimDiagnosticsState& state(int adapter);

 private:
  SimHost& host_;
};

}  // namespace sim
