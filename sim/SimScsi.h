#pragma once

// The simulated controller's storage devices as SCSI sub-commands see them: container-command
// FIBs (500) of the SCSI class. Per adapter a bus description (enhanced or basic only) and per
// device its probe record, capacity, mode page and SMART error count; refusals on demand, with
// the payload scribbled over as a firmware may leave it.
//
//   sim::SimScsi scsi(host);
//   scsi.adapter(0).buses = 2;
//   scsi.addDevice(0, 1, 4, 0).capacity = 1000;
//   scsi.adapter(0).enhancedBusInfo = false;   // an older firmware: only sub-command 9
//
// Sub-command 1 (the device after a given one, or the first) goes in address order: bus,
// then target, then LUN, as the firmware lists its devices.
//
// The model is shared with the handlers it installs, so the host may outlive this object.

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "sim/SimHost.h"

namespace sim {

struct SimScsiDevice {
  uint8_t bus = 0;
  uint8_t target = 0;
  uint8_t lun = 0;
  uint32_t capacity = 0x100000;  // blocks
  bool refuseCapacity = false;
  std::array<uint8_t, 204> probe{};  // the enhanced record; its first 108 bytes are the basic one
  std::array<uint8_t, 140> modePage{};        // mode sense answer, current values
  std::array<uint8_t, 140> changeablePage{};  // mode sense answer when byte 0 asks for 0x5C
  uint32_t smartErrors = 0;
  uint32_t identify88 = 0;          // the 4-byte answer of sub-command 88
  std::bitset<128> refused;         // sub-commands this device answers with a bad status
};

struct SimScsiAdapter {
  uint32_t buses = 2;
  uint32_t highestTarget = 15;
  uint32_t busInfoVersion = 3;
  bool enhancedBusInfo = true;  // false: 12 refused, 9 answered
  bool enhancedProbe = true;    // false: 11 refused, 5 answered
  std::array<uint8_t, 156> busRecord{};  // words 4, 8 and 32 are filled from the fields above
  std::map<uint16_t, SimScsiDevice> devices;  // by firmware id
  std::set<uint32_t> refused;                 // sub-commands answered with a bad status
  bool stuckNext = false;  // sub-command 1 answers the device it was asked after (a broken walk)
};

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

  // The model (created on first use). Change it while no API call runs, or through locked().
  SimScsiAdapter& adapter(int number);
  SimScsiDevice& addDevice(int adapter, uint8_t bus, uint8_t target, uint8_t lun);
  static uint16_t idOf(uint8_t bus, uint8_t target, uint8_t lun);
  std::unique_lock<std::mutex> locked();

  // The container commands a blinking device's worker sends (GET slice of a device handle,
  // 154; READ_DATA, 90, a multi-packet read) answered from this model: device k of an adapter
  // (in id order) is slice k. Slice information (63) and the partition table (15, unreadable)
  // are answered too, for the storage-device check a blink starts with.
  void answerBlinkReads(SimHost& host);
  // Blocks read per adapter and slice, and reads at or beyond the device's capacity.
  uint64_t reads(int adapter, uint32_t slice) const;
  uint64_t readsBeyondCapacity() const;

  std::vector<SimScsiRequest> requests() const;
  uint64_t count(int adapter, uint32_t subCommand) const;
  void resetLog();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace sim
