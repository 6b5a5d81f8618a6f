#pragma once

// The simulated controller's enclosures, as the enclosure-management FIB (command 500, class 12)
// sees them. An enclosure is the record of its processor device (SimDevice::unit), so both
// adapters of a cluster pair see an enclosure on their shared channel, each under its own index
// (the adapter's enclosures in its own bus, target, LUN order) and with its own bus number in
// the blocks; a disk in a slot points at the processor (SimDevice::enclosure, slot).
//
//   sim::SimEnclosures enclosures(host);
//   sim::SimEnclosure& e = enclosures.add(pair.shared, 6);   // a processor at target 6 of the channel
//   e.fans = {1, 2};                                         // one fan good, one failing
//   enclosures.insert(*e.processor, 0, *disk);               // the disk sits in slot 0
//   e.answers[4 << 16 | 0x4001] = bytes;                     // a passed-through request's answer
//
// Answers longer than one packet go out through the container model's multi-packet transfer
// (SimContainers::openTransfer), so its stop answer and wrong echoes apply to them too.
//
// Requests (command, sub-command; p1 the enclosure index, p2 a slot): {1, 0} the count; {2,
// 0x240} the 132-byte configuration block; {2, 0x280} the 332-byte status block (room for 16
// slots), also the
// answer of {2, 0x285} and {2, 0x286}, which switch the identify light on and off; {2, 0x100}
// and {2, 0x101} sound and silence the alarm; {3, 0x402} and {3, 0x403} switch a slot's light;
// {3, 0x483} the slot table (the status block's layout). Every other request up to command 101
// is kept in the enclosure's log and answered from `answers`, else with nothing. Refusals: an
// index beyond the adapter's enclosures 16, a slot beyond the enclosure's 17, a command above
// 101 18 (a sub-command above 0x8002 16), and the enclosure's own `status` to every request.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "sim/SimHost.h"

namespace sim {

// The key of the enclosure requests.
inline SimKey enclosureKey() { return SimKey{KOR_FIB_CONTAINER_COMMAND, 12, kAnyField, kAnyField}; }

struct SimEnclosure {
  SimDevice* processor = nullptr;
  // Codes as the controller reports them (not yet SAF-TE's): fans 1 operational, 2
  // malfunctioning, 4 not installed; supplies 1 on, 2 off, 4 and 8 malfunctioning on and off,
  // 16 present, 32 not present; the door 1 locked, 2 unlocked. At most 16 of each.
  std::vector<uint8_t> fans{1, 1};
  std::vector<uint8_t> supplies{1, 1};
  std::vector<int16_t> temperatures{30};
  uint32_t outOfRange = 0;  // bit i: sensor i is out of range
  // Device slots, at most 32: the configuration block counts them all, the status block (and
  // the slot table) names the devices of the first 16 only.
  uint32_t slots = 4;
  bool doorLock = false;
  uint8_t door = 1;
  bool speaker = true;
  bool sounding = false;    // the alarm
  bool identified = false;  // the enclosure's identify light
  std::set<uint32_t> identifiedSlots;
  // A slot's SAF-TE status byte instead of the model's (5, inserted and ready, when a device
  // sits in it; else 0).
  std::map<uint32_t, uint8_t> slotStatus;
  // Answers of requests the model passes through, by command word (command << 16 | sub-command).
  std::map<uint32_t, std::vector<uint8_t>> answers;
  uint32_t status = 0;     // nonzero: the enclosure status every request to it answers
  bool wrongEcho = false;  // its answers echo another command word

  struct Request {
    int adapter;
    uint32_t command, sub, p1, p2, p3;
    std::vector<uint8_t> data;  // the request's data area (432 bytes)
  };
  std::vector<Request> requests;  // every request that reached it, with the asking adapter's index
};

class SimEnclosures {
 public:
  explicit SimEnclosures(SimHost& host);
  ~SimEnclosures();
  SimEnclosures(const SimEnclosures&) = delete;
  SimEnclosures& operator=(const SimEnclosures&) = delete;

  // An enclosure whose processor answers at (target, LUN) of the channel (the device is made
  // when absent: peripheral type 3, not a disk the controllers keep slices of).
  SimEnclosure& add(SimBus& bus, uint8_t target, uint8_t lun = 0);
  SimEnclosure& add(SimAdapter& adapter, uint32_t bus, uint8_t target, uint8_t lun = 0);
  // The disk sits in slot `slot` of the processor's enclosure.
  static void insert(SimDevice& processor, uint32_t slot, SimDevice& disk);
  // The enclosures the adapter reaches, in its numbering.
  static std::vector<SimDevice*> enclosuresOf(const SimAdapter& adapter);
  // The device in a slot (null: none).
  static SimDevice* slotDevice(const SimHost& host, const SimDevice& processor, uint32_t slot);

  // The count an adapter answers instead of its own (kAlways: its own).
  std::map<int, uint32_t> announcedCount;

 private:
  SimHost& host_;
};

}  // namespace sim
