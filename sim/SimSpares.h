#pragma once

// The simulated controller's hot spares, as the failover container commands see them: a disk's
// spare role is its own record (SimDevice::spare, dedicatedTo by the containers' unique ids), so
// both adapters of a pair and every layer (the failover marks of the disk's block 2, the device
// queries) see the same spares; the automatic-failover switch is the adapter's.
//
//   sim::SimPartitionTable ppi(host);
//   sim::SimSpares spares(host, &ppi);            // answers 41, 42, 43, 197, 168 and 169
//   spares.dedicate(*disk, 0, 0);                 // the disk serves adapter 0's container 0
//   disk2->spare = sim::SimSpare::Global;          // a global spare
//   spares.adapter(0).refusing.insert(disk3);      // the firmware will not change disk 3's role
//   spares.missingSpare(0, 0x0085, 0xC00C1E);      // a global spare whose disk is gone (PPI)
//
// ASSIGN_FAILOVER (41: list, slice) and CLEAR_FAILOVER (42: list, slice) answer 82 when done;
// the list is a container's unique id on this adapter, or 99 the global list. A disk is a global
// spare or a dedicated one, never both, and the firmware refuses to change a role the disk does
// not have. CLEAR_FAILOVER of list 100 clears the PPI entry of a missing global spare by its
// cookie (refused when `legacyClear`, as older firmware does, which then takes 197 for it: a
// cookie, or a slice whose roles it clears, answering 1). GET_FAILOVER_DATA (43) answers 86 with
// the count and the slices of the list, in slice order. SET_FAILOVER_OPTION (168) and
// GET_FAILOVER_OPTION (169) answer 218 with the switch.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "sim/SimHost.h"

namespace sim {

class SimPartitionTable;

struct SimSpareAdapter {
  bool automatic = false;  // the automatic-failover switch
  uint32_t optionAnswer = 218;
  bool legacyClear = false;
  std::set<const SimDevice*> refusing;  // devices whose role the firmware will not change
  int64_t announcedCount = -1;          // >= 0: failover lists announce this many entries
  bool flaggedGlobal = false;           // global-list entries carry the top bit
  uint32_t negativeEntries = 0;         // entries of -1 ahead of each container's list
  struct Request {
    uint32_t code, p1, p2, p3;
    bool done;
  };
  std::vector<Request> requests;  // 41, 42, 43 and 197, oldest first
};

class SimSpares {
 public:
  explicit SimSpares(SimHost& host, SimPartitionTable* ppi = nullptr);
  ~SimSpares();
  SimSpares(const SimSpares&) = delete;
  SimSpares& operator=(const SimSpares&) = delete;

  SimSpareAdapter& adapter(int number) { return adapters_[number]; }
  // The disk serves container `container` of adapter `adapter` (by the container's unique id).
  void dedicate(SimDevice& disk, int adapter, uint32_t container);
  // A missing global spare in adapter `adapter`'s PPI table: its device handle and cookie.
  void missingSpare(int adapter, uint16_t deviceHandle, uint32_t cookie);
  // The unique id of a container of the adapter.
  uint32_t uidOf(int adapter, uint32_t container) const;

 private:
  SimHost& host_;
  SimPartitionTable* ppi_;
  std::map<int, SimSpareAdapter> adapters_;
};

}  // namespace sim
