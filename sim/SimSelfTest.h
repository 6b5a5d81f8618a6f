#pragma once

// A simulated disk's self-test as the raw SCSI commands drive it: SEND DIAGNOSTIC starts a
// background short or extended test, aborts it, or runs the default test in the foreground;
// REQUEST SENSE reports a running test (NOT READY, 04/09, with its progress indicator) or a
// failed one (ABORTED COMMAND, 3E/03); LOG SENSE gives the self-test results page (0x10). The
// state is the device record's own (SimDevice::selfTest); a disk without one refuses SEND
// DIAGNOSTIC and the results page as an ILLEGAL REQUEST, and has no sense to report.
//
//   sim::SimSelfTest& test = sim::selfTestOf(*host.adapter(0)->deviceAt(0, 2, 0));
//   test.running = true;
//   test.progress = 0x8000;                   // half done
//   ... KorOnlineDiskDiagnostic(handle, &disk, 4, &result) ...

#include <cstdint>
#include <vector>

#include "apps/korapi/fa_scsi_driver.h"
#include "sim/SimModel.h"

namespace sim {

struct SimSelfTest {
  bool running = false;
  uint8_t runningCode = 0;  // 1 background short, 2 background extended
  uint16_t progress = 0;    // the progress indicator while it runs
  bool lastFailed = false;  // the last test failed: REQUEST SENSE says so
  bool foregroundFails = false;  // the default test ends in a HARDWARE ERROR
  uint16_t hours = 100;          // the power-on hours a logged test is stamped with
  struct Entry {
    uint8_t code;    // the test (1 short, 2 extended, 0 default)
    uint8_t result;  // 0 passed, 1 aborted, 3 unknown error, 4-7 failed, 15 in progress
    uint16_t timestamp;
    uint8_t key, asc, ascq;
  };
  std::vector<Entry> log;  // newest first; the page holds 20
  bool dropSense = false;  // a check condition comes back without its sense data
  std::vector<std::vector<uint8_t>> cdbs;  // the self-test commands received
};

// The device's self-test (made on first use: the disk then has one).
SimSelfTest& selfTestOf(SimDevice& device);

// Answers one raw request to `device` when it is a self-test command (SEND DIAGNOSTIC, REQUEST
// SENSE, LOG SENSE): the reply's status, transferred length and sense, data into `buffer` (at
// most `room` bytes). False for any other command.
bool answerSelfTest(const SimDevice& device, const KOR_RAW_SRB& srb, void* buffer, uint32_t room,
                    KOR_RAW_SRB_REPLY* reply);

}  // namespace sim
