#pragma once

// Building the disks a storage-device query reads, by adapter and firmware id: each is a device
// record of the host with a slice on the adapter (its slice information, partition table,
// failover spaces, cache policy and software sector; SimSlice). The container model answers
// the commands about them; this keeps a count of the container commands seen.
//
//   sim::SimWalk walk(host);
//   walk.addSlice(0, sim::SimScsi::idOf(0, 1, 0)).type = 3;   // next slice number of adapter 0
//   walk.slice(0, id).mbr = sim::SimSliceMbr::Unreadable;

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "sim/SimHost.h"

namespace sim {

class SimWalk {
 public:
  explicit SimWalk(SimHost& host);

  // The device at `id` of `adapter` (made when absent) gets a slice there, numbered in the
  // order of the calls (skipping 201, which a reply cannot carry).
  SimSlice& addSlice(int adapter, uint16_t id);
  SimSlice& slice(int adapter, uint16_t id);
  uint32_t number(int adapter, uint16_t id) const;  // its slice number
  uint64_t count(uint32_t code) const;  // container commands of class 2 seen, by code
  void resetCounts();
  // Called on the sending thread for every container command of class 2, before it is answered.
  void onCommand(std::function<void(int adapter, uint32_t code)> observer);

 private:
  struct State;
  SimHost& host_;
  std::shared_ptr<State> state_;
};

}  // namespace sim
