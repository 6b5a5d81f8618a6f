#pragma once

// The container commands a storage-device query sends about one disk, answered per device: its
// slice (154), the slice's information (63), its partition table (15), its failover spaces (a
// multi-packet read, 90 with parameter 2), its cache policy (204) and its software sector (208).
//
//   sim::SimWalk walk(host);
//   walk.addSlice(0, sim::SimScsi::idOf(0, 1, 0)).type = 3;   // next slice number of adapter 0
//   walk.slice(0, id).mbr = sim::SimSliceMbr::Unreadable;
//
// Constructing it registers those container commands on the host.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "sim/SimHost.h"

namespace sim {

enum class SimSliceMbr { Present, Absent, Unreadable };

struct SimSlice {
  uint32_t number = 0;
  uint32_t type = 1;
  uint32_t word6 = 0;  // usable blocks
  uint32_t word7 = 0;  // largest usable blocks
  SimSliceMbr mbr = SimSliceMbr::Present;
  uint32_t failoverSpaces = 0;
  uint32_t cachePolicy = 1;
  bool refuseCachePolicy = false;
  bool candidateSpare = false;
  bool refuseInfo = false;  // the slice information (63) is refused
  bool refuseMbr = false;   // the partition-table read (15) is refused
};

class SimWalk {
 public:
  explicit SimWalk(SimHost& host);

  // A slice for device `id` of `adapter`, numbered in the order of the calls (skipping 201,
  // which a reply cannot carry).
  SimSlice& addSlice(int adapter, uint16_t id);
  SimSlice& slice(int adapter, uint16_t id);
  uint64_t count(uint32_t code) const;  // container commands of class 2 seen, by code
  void resetCounts();
  // Called on the sending thread for every container command of class 2, before it is answered.
  void onCommand(std::function<void(int adapter, uint32_t code)> observer);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace sim
