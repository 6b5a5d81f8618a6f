#pragma once

// What an adapter answers when it is opened: beyond the identity commands SimHost answers
// itself (704, 701, 703, 706), the container commands the open reads its limits from
// (container parameters 73, misc status 87 with the serial number, SCSI method 64, OEM id 193,
// the alarm 190) and the bus information of the SCSI sub-commands (through a SimScsi).
//
//   sim::SimOpen open(host);
//   open.addAdapter(0).serial = 0x1234;   // then KorOpenAdapter2A("tuv0", ...)
//
// The answers are the adapter's container-command answers (SimContainers::answer), so a test
// can replace one of them, or refuse it, after addAdapter. The serial number stands in the
// adapter information too (words 68 and 72), so the enumeration reports the same one.

#include <array>
#include <cstdint>
#include <memory>

#include "sim/SimHost.h"

namespace sim {

struct SimOpenAnswers {
  uint32_t serial = 0x5E71A1;
  uint32_t serialExtra = 0;
  uint32_t miscWord0 = 0;
  uint32_t scsiMethod = 2;
  uint32_t oemId = 3;
  uint8_t alarmByte0 = 2;                 // bit value 2: the alarm is on
  std::array<uint8_t, 288> params{};      // container parameters
  std::array<uint8_t, 40> misc{};         // misc status; words 0, 16 and 20 from the fields above
};

class SimScsi;  // sim/SimScsi.h, for the tests that shape the bus information or devices

class SimOpen {
 public:
  explicit SimOpen(SimHost& host);
  ~SimOpen();
  SimOpen(const SimOpen&) = delete;
  SimOpen& operator=(const SimOpen&) = delete;

  // Adds (or resets) adapter `number` with default answers, and returns them for changes;
  // apply() puts changed answers in place.
  SimOpenAnswers& addAdapter(int number);
  void apply(int number);
  SimOpenAnswers& answers(int number);

  SimScsi& scsi() { return *scsi_; }

  SimHost& host;

 private:
  std::unique_ptr<SimScsi> scsi_;
  std::array<SimOpenAnswers, 16> answers_{};
};

}  // namespace sim
