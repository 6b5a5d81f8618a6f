#pragma once

// The simulated controller's table of expected disks (the PPI table, CT 194/195) and the
// dead-partition mark (SET_DEAD 72: the container's member partition of that dead id, word 88,
// is broken in every copy; the partition-entry zero 14 and RECONFIG 34 are the container
// model's). Built per adapter on top of its container model; a disk's software sector (CT
// 208/209) is its device record's:
//
//   sim::SimPartitionTable ppi(host);            // answers those container commands
//   ppi.adapter(0).addEntry(0x0011, 0x80 | 1);   // an expected disk, missing
//   ppi.adapter(0).headerStatus = 219;           // the table cannot be read
//   ppi.sector(0, 0x21) = bytes;                 // the software sector of adapter 0's device 0x21
//
// The adapter's SimContainers carries refusals, wrong echoes and the multi-packet protocol for
// the commands answered here.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "apps/korapi/fa_ppi.h"
#include "sim/SimHost.h"

namespace sim {

struct SimPpiAdapter {
  uint32_t age = 1;
  std::vector<KOR_PPI_ENTRY> entries;
  uint32_t headerStatus = 218;  // reply param1 of 194
  uint32_t tableStatus = 218;   // reply param1 of 195
  int32_t countOverride = -1;   // >= 0: the headers announce this many entries
  uint32_t setDeadStatus = 190;
  std::vector<std::pair<uint32_t, uint32_t>> setDead;  // (container, partition id) of each 72

  // An expected disk; the age moves on.
  void addEntry(uint16_t deviceHandle, uint8_t flags, uint8_t group = 0, uint32_t id0 = 0, uint32_t id1 = 0);
};

class SimPartitionTable {
 public:
  explicit SimPartitionTable(SimHost& host);
  SimPpiAdapter& adapter(int number);
  // The software sector of the device at firmware id `device` of the adapter (the device is made
  // when absent); a device whose sector was never set reads zeros.
  SimSwSector& sector(int adapter, uint32_t device);

 private:
  SimHost& host_;
  struct State {
    std::mutex mutex;
    std::map<int, SimPpiAdapter> adapters;
  };
  std::shared_ptr<State> state_;
};

}  // namespace sim
