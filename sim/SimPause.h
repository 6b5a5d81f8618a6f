#pragma once

// The simulated controller's pause and release of its I/O: PAUSE_IO (65) pauses the adapter for
// the seconds it asks, on the host's clock (SimAdapter::pause, so 704 answers paused), unless it
// is refused; RELEASE_IO (66) lets it run again at once, after some polls of 704, or never; and
// the reset of one bus (SCSI sub-command 22). What it is asked and answers is in the adapter's SimPauseState.
//
//   sim::SimPause pause(host);
//   pause.state(0).resumeAfterPolls = 3;     // the third poll after the release finds it running
//   ... KorPauseResumeIo(handle, 0) ...
//   pause.state(0).pauses[0].seconds         // 150: the pause before a resume of a running one

#include "sim/SimMaintenance.h"

namespace sim {

class SimPause {
 public:
  explicit SimPause(SimHost& host);
  SimPauseState& state(int adapter);

 private:
  SimHost& host_;
};

}  // namespace sim
