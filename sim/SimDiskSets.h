#pragma once

// The simulated controller's disk sets and cluster pairs, as the cluster command (FIB 550)
// sees them: disk-set records and the drive answers (member of a set or of none, shared-channel
// code) read from the host's records, the cluster information with its bus map read from the
// host's pairs, and a log of every request (claims, host information ...).
//
//   sim::SimDiskSets sets(host);
//   sets.addSet(0, set).flags = 0x04 | 0x20;
//   sets.addDrive(0, 0x85, &set);
//   sets.pair(0, 0xA0, 1, 0xA1, 4, 2, {{0, 1}, {2, 0}});  // adapter 0's bus 0 is adapter 1's bus 1, 2 is 0
//
// Per adapter a test may force a controller status per sub-command, or override the cluster
// answer's bus map, entry count and names.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "sim/SimHost.h"

namespace sim {

struct SimClusterModel {
  // The bus map is the host's pair (per local bus: the partner's bus, 0; unshared buses
  // 0xFFFFFFFF twice) unless overridden here.
  bool overrideMap = false;
  std::vector<std::pair<uint32_t, uint32_t>> busMap;
  bool overrideCount = false;
  uint32_t entryCount = 0;  // announced instead of the map's size when overrideCount
  char hostName[52] = {};
  char adapterName[17] = {};
};

struct SimDiskSetAdapter {
  SimClusterModel cluster;
  std::map<uint32_t, uint32_t> status;  // sub-command → controller status to answer
  bool scribbleRefused = true;          // a refused answer's data area is filled with 0xDD
};

struct SimClusterRequest {
  int adapter;
  uint32_t subCommand;
  uint16_t size;
  std::array<uint8_t, 472> data;
};

class SimDiskSets {
 public:
  explicit SimDiskSets(SimHost& host);

  SimDiskSetAdapter& adapter(int number);
  // The host's set with this id (bytes 0-15), made when absent with default flags 0x04.
  SimDiskSet& addSet(int adapter, const void* id16);
  // The device at firmware id `driveId` of the adapter (made when absent) joins the set with id
  // `setId16` (null: no set; an id no set has: none either).
  SimDrive& addDrive(int adapter, uint32_t driveId, const void* setId16);
  void clearSets();
  // Adapters a and b, with `busesA` and `busesB` channels and the serial numbers `ownerA` and
  // `ownerB`, become a cluster pair sharing the buses of `shared` (a's bus, b's bus).
  void pair(int a, uint64_t ownerA, int b, uint64_t ownerB, uint32_t busesA, uint32_t busesB,
            const std::vector<std::pair<uint32_t, uint32_t>>& shared);

  std::vector<SimClusterRequest> requests() const;
  uint64_t count(int adapter, uint32_t subCommand) const;
  void resetLog();

 private:
  struct State;
  SimHost& host_;
  std::shared_ptr<State> state_;
};

}  // namespace sim
