#pragma once

// The simulated controller making and changing containers: CREATE_CONTAINER and the older
// creation command, the secondary containers (volume and stripe sets of containers), growing a
// volume, adding, unmirroring and splitting mirror halves, the adapter's serial number and the
// container count's limits (moving, naming, clearing, zeroing and scrubbing are the container
// model's own operations, sim/SimCtOps.h). A created container takes its space on the
// adapter's SimContainers model (memory and disk tables), so the next partition-cache refresh
// shows it. A container of containers gets one partition of its own per member, lying on that
// member (starting sector 0, the member's number in the disk field, in memory only), and its
// members' partitions name it as their second level.
//
//   sim::SimCreate create(host);          // answers these container commands of class 2
//   create.adapter(0).hostVisible = 8;    // GET_CONTAINER_COUNT's second value
//   create.adapter(0).createReply = 293;  // the firmware makes nothing
//
// Commands it does not model go on to the adapter's SimContainers (so refuse() and answer()
// there still apply, also to the commands modelled here).

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sim/SimHost.h"

namespace sim {

// One request the model received (the data as sent, 432 bytes).
struct SimCtRequest {
  uint32_t code = 0;
  uint32_t p1 = 0, p2 = 0, p3 = 0;
  std::vector<uint8_t> data;
};

struct SimCreateAdapter {
  // GET_CONTAINER_COUNT: the container numbers the host sees and the partition capacity.
  uint32_t hostVisible = 24;
  uint32_t partitionCapacity = 255;
  std::array<uint8_t, 8> serial{{0x53, 0x45, 0x52, 0x49, 0x41, 0x4C, 0x30, 0x31}};
  // Answers (reply param1) of the creation commands when the record can be carried out.
  uint32_t createReply = 305;
  uint32_t oldCreateReply = 305;
  // What was done.
  std::vector<SimCtRequest> requests;  // creation, secondary, grow and mirror requests
};

class SimCreate {
 public:
  explicit SimCreate(SimHost& host);
  SimCreate(const SimCreate&) = delete;
  SimCreate& operator=(const SimCreate&) = delete;

  // The model of an adapter (created on first use). Change it while no API call runs.
  SimCreateAdapter& adapter(int number);

  // The first free run of `blocks` on the slice (from sector 128), or ~0u.
  static uint32_t freeRun(const SimContainers& ct, uint32_t slice, uint32_t blocks);
  // Blocks and members of a container in the model's memory table.
  static uint64_t blocksOf(const SimContainers& ct, uint32_t number);
  static uint32_t membersOf(const SimContainers& ct, uint32_t number);
  static bool exists(const SimContainers& ct, uint32_t number);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace sim
