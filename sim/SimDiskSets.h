#pragma once

// The simulated controller's disk sets and cluster pairs, as the cluster command (FIB 550)
// sees them. The sets are the host's records (one per set, seen by both adapters of a pair);
// this model carries the sub-commands out on them and logs every request:
//
//   sim::SimDiskSets sets(host);
//   sim::SimPair pair = host.pair();                       // adapters 0 and 1 share channel 1
//   sim::SimDevice& d = sets.drive(0, 1, 3);               // a disk at bus 1, target 3 on every model
//   sim::SimDiskSet& s = host.addDiskSet("Shelf", {&d});   // owned by adapter 0
//   ... KorDiskSet(handle, &id, KOR_DS_ADD, &args) ...
//   EXPECT_EQ(sets.count(0, 5), 1u);                        // one CL_ADD_DRIVE
//
// What the firmware refuses, the model refuses: a request naming a set it does not hold (12),
// a drive it does not see (7) or one already in a set (12), an ownership or attribute change
// whose sequence is not the record's + 1, on a locked set, or from an adapter that does not own
// the set (9), the delete of a set with containers loaded on its drives (9), a detach of a set
// that is not attached (17). A set is attached on its owner only:
// the partner does not see the flag. The create, add and remove requests move the drives, so
// the drive answers (12) follow them.
//
// Per adapter a test may force a controller status per sub-command, have the list (14) and
// the member list (15) announce more entries than there are, have the containers-online
// request (19) ask for a rescan (24), or override the cluster answer's bus map and names.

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
  int64_t reportedSets = -1;            // the count the list (14) announces (-1: the sets it sees)
  uint32_t containersOnline = 1;        // the status of CL_CONTAINERS_ONLINE (24: rescan the adapter)
};

struct SimClusterRequest {
  int adapter;
  uint32_t subCommand;
  uint16_t size;
  std::array<uint8_t, 472> data;
};

// A disk-set event broadcast to the adapter's clients (event type 0x400000).
struct SimDiskSetEvent {
  int adapter;
  uint32_t event;
  std::array<uint8_t, 60> details;  // what a broadcast carries
  uint32_t code() const;            // 13 start, 14 finish
  uint32_t owner() const;           // the sender's owner id, low word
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
  // One disk on every model: the device at (bus, target, LUN 0) of the adapter (made when
  // absent), a slice of it on every adapter that reaches it with the MBR state and slice type
  // given, and the drive answer's shared-channel code (-1: 1 on a shared channel, else 0).
  SimDevice& drive(int adapter, uint32_t bus, uint32_t target, SimSliceMbr mbr = SimSliceMbr::Present,
                   uint32_t sliceType = 6, int64_t sharedChannel = -1);
  void clearSets();
  // Adapters a and b, with `busesA` and `busesB` channels and the serial numbers `ownerA` and
  // `ownerB`, become a cluster pair sharing the buses of `shared` (a's bus, b's bus).
  void pair(int a, uint64_t ownerA, int b, uint64_t ownerB, uint32_t busesA, uint32_t busesB,
            const std::vector<std::pair<uint32_t, uint32_t>>& shared);

  std::vector<SimClusterRequest> requests() const;
  // The requests of one sub-command an adapter received, oldest first.
  std::vector<SimClusterRequest> requests(int adapter, uint32_t subCommand) const;
  uint64_t count(int adapter, uint32_t subCommand) const;
  // Rescans (sub-command 2) the adapter received with the mode.
  uint64_t rescans(int adapter, uint32_t mode) const;
  // Disk-set events sent, oldest first.
  std::vector<SimDiskSetEvent> events() const;
  void resetLog();

 private:
  struct State;
  SimHost& host_;
  std::shared_ptr<State> state_;
};

}  // namespace sim
