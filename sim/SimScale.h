#pragma once

// The largest host: controllers 0 to n-1 (at most 16), each with the largest configuration
// its records carry, on the one host model. Per controller:
//   - four channels (a device id carries buses 0 to 3), a disk on each of targets 0 to 15;
//   - on each channel a full enclosure: its processor at target 15, LUN 1, sixteen slots
//     holding the channel's sixteen disks, sixteen fans, supplies and temperature sensors;
//   - 24 shown containers, numbers 0 to 23, on the disks of channels 0 and 1: RAID 5, mirrors,
//     stripes, volumes, RAID 10 and RAID 50 (0 to 15), then containers of containers (16 to
//     23: RAID volumes of mirrors, volumes of stripes, stripes of RAID 5 sets) over 40 member
//     containers numbered 24 to 63, the last numbers the controller has;
//   - the other 32 disks spares: 8 dedicated (channel 2, targets 0 to 7, one for each of the
//     containers 0 to 7) and 24 global ones, more than one spare query holds;
//   - four disk sets of eight container disks each, owned by the controller (its arrays).
//
//   sim::SimHost host;
//   sim::SimControllers models(host);
//   sim::SimScale scale(models, 16);
//   host.install(root.path());                 // then korxGetSystemConfig(...)

#include <cstdint>
#include <vector>

#include "sim/SimControllers.h"
#include "sim/SimDiskSets.h"
#include "sim/SimEnclosures.h"

namespace sim {

class SimScale {
 public:
  static constexpr int kMostControllers = 16;
  static constexpr uint32_t kChannels = 4;
  static constexpr uint32_t kTargets = 16;
  static constexpr uint32_t kShownContainers = 24;
  static constexpr uint32_t kContainers = 64;
  static constexpr uint32_t kGlobalSpares = 24;
  static constexpr uint32_t kDedicatedSpares = 8;
  static constexpr uint32_t kRaidVolumeMembers = 20;  // members shown below their RAID volumes
  static constexpr uint32_t kDiskSets = 4;
  static constexpr uint8_t kProcessorTarget = 15;
  static constexpr uint8_t kProcessorLun = 1;
  static constexpr uint32_t kSerialBase = 0x5CA100;  // controller n: serial kSerialBase + n

  // Adds controllers 0 to `controllers` - 1 to the models' host (throws beyond 16).
  SimScale(SimControllers& models, int controllers);
  SimScale(const SimScale&) = delete;
  SimScale& operator=(const SimScale&) = delete;

  int controllers() const { return controllers_; }
  // What one controller holds, as the configuration shows it.
  static constexpr uint32_t disksPerController() { return kChannels * kTargets; }

  // The models the configuration asks beyond the controllers' own.
  SimEnclosures enclosures;
  SimDiskSets diskSets;

 private:
  void shape(SimControllers& models, int number);
  int controllers_;
};

}  // namespace sim
