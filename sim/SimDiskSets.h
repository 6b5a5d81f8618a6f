#pragma once

// The simulated controller's disk sets and cluster pairs, as the cluster command (FIB 550)
// sees them: disk-set records, the drive answers (member of a set or of none, shared-channel
// code), the cluster information with its bus map, and a log of every request (claims, host
// information ...). A partner pair is two adapters of one host whose shared buses map onto
// each other.
//
//   sim::SimDiskSets sets(host);
//   sets.addSet(0, set).flags = 0x04 | 0x20;
//   sets.addDrive(0, 0x85, &set);
//   sets.pair(0, 1, {{0, 1}, {2, 0}});   // adapter 0's bus 0 is adapter 1's bus 1, 2 is 0
//
// The model is shared with the handler it installs, so the host may outlive this object.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "sim/SimHost.h"

namespace sim {

struct SimDiskSet {
  std::array<uint8_t, 16> id{};
  char label[32] = {};
  uint32_t sequence = 0;
  uint32_t flags = 0x04;
  uint64_t owner = 0;
  uint64_t stamp = 0;
  uint32_t attributes = 0;
  uint32_t members = 0;
};

struct SimDrive {
  bool inSet = false;  // false: the answer's flag 0x08 (no set this node owns)
  std::array<uint8_t, 16> setId{};
  uint32_t sharedChannel = 0;
};

struct SimClusterModel {
  uint64_t partnerOwner = 0;
  uint32_t sharedMask = 0;
  std::vector<std::pair<uint32_t, uint32_t>> busMap;  // per local bus: partner bus, second word
  bool overrideCount = false;
  uint32_t entryCount = 0;  // announced instead of busMap.size() when overrideCount
  char hostName[52] = {};
  char adapterName[17] = {};
};

struct SimDiskSetAdapter {
  std::vector<SimDiskSet> sets;
  std::map<uint32_t, SimDrive> drives;  // by internal drive id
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
  // A set of `number` (id bytes 0-15 from the record) with default flags 0x04.
  SimDiskSet& addSet(int adapter, const void* id16);
  SimDrive& addDrive(int adapter, uint32_t driveId, const void* setId16);  // null: in no set
  // Adapters a and b become cluster partners: each reports the other's serial as partner owner,
  // `shared` maps a's local buses to b's, b gets the reverse map. Unshared buses stay unfilled.
  void pair(int a, uint64_t ownerA, int b, uint64_t ownerB, uint32_t busesA, uint32_t busesB,
            const std::vector<std::pair<uint32_t, uint32_t>>& shared);

  std::vector<SimClusterRequest> requests() const;
  uint64_t count(int adapter, uint32_t subCommand) const;
  void resetLog();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace sim
