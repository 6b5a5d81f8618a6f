#pragma once

// The simulated controller's storage devices as SCSI sub-commands see them: container-command
// FIBs (500) of the SCSI class. The answers are read from the host's device records (their
// probe record, capacity, mode pages, SMART error count and refusals, SimScsiDevice) and from
// each adapter's own SCSI state (bus information, SimScsiAdapter); refusals scribble over the
// payload as a firmware may leave it.
//
//   sim::SimScsi scsi(host);
//   scsi.addDevice(0, 1, 4, 0).capacity = 1000;      // adapter 0's bus 1, target 4, LUN 0
//   scsi.adapter(0).enhancedBusInfo = false;          // an older firmware: only sub-command 9
//
// Sub-command 1 (the device after a given one, or the first) goes in address order: bus,
// then target, then LUN, as the firmware lists its devices.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/SimHost.h"

namespace sim {

// One SCSI sub-command as the adapter received it.
struct SimScsiRequest {
  int adapter;
  uint32_t function;
  uint32_t method;
  uint32_t deviceId;
  uint32_t subCommand;
  uint32_t length;  // FIB size less the 20 header bytes
  std::vector<uint8_t> payload;
};

constexpr uint8_t kScsiScribble = 0xEE;  // what a refused answer leaves in the payload

class SimScsi {
 public:
  explicit SimScsi(SimHost& host);

  // The adapter's own SCSI state (the adapter must exist). Change it while no API call runs.
  SimScsiAdapter& adapter(int number);
  // The device at (bus, target, LUN) of the adapter, made when absent: its SCSI answers.
  SimScsiDevice& addDevice(int adapter, uint8_t bus, uint8_t target, uint8_t lun);
  SimScsiDevice& device(int adapter, uint8_t bus, uint8_t target, uint8_t lun);  // throws when absent
  static uint16_t idOf(uint8_t bus, uint8_t target, uint8_t lun) { return simDeviceId(bus, target, lun); }

  // Blocks read per adapter and slice (CT READ_DATA), and reads at or beyond a disk's capacity.
  uint64_t reads(int adapter, uint32_t slice) const;
  uint64_t readsBeyondCapacity() const;

  std::vector<SimScsiRequest> requests() const;
  uint64_t count(int adapter, uint32_t subCommand) const;
  void resetLog();

 private:
  struct State;
  SimHost& host_;
  std::shared_ptr<State> state_;
};

}  // namespace sim
