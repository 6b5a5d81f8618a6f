#pragma once

// The simulated controller's audible alarm: the alarm commands of the container class (190 reads
// the alarm record, 191 enables or disables, 192 sounds or silences), answered from the adapter's
// SimAlarmState. A disabled alarm ignores a sound command (answer 3), an adapter without one
// answers 4; a test can force any answer.
//
//   sim::SimAlarm alarm(host);               // answers 190 to 192 on every adapter
//   alarm.state(0).enabled = true;
//   ... KorAlarm(handle, KOR_ALARM_SOUND, &record) ...
//   alarm.state(0).seen.back().mode          // what the controller was told
//
// It answers in place of the container model's fixed answer to 190 (sim::SimOpen's), so the open
// reads the same alarm.

#include "sim/SimMaintenance.h"

namespace sim {

class SimAlarm {
 public:
  explicit SimAlarm(SimHost& host);
  SimAlarmState& state(int adapter);

 private:
  SimHost& host_;
};

}  // namespace sim
