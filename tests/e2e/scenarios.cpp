#include "tests/e2e/scenarios.h"

#include <memory>

#include "sim/SimContainers.h"
#include "sim/SimDiskSets.h"
#include "sim/SimScale.h"

namespace e2e {

namespace {

constexpr uint32_t kSerialBase = 0x5E7100;  // controller n: serial number kSerialBase + n

void empty(Simulation&) {}

// Controllers 0 and 1 with no devices.
void twoControllers(Simulation& s) {
  for (int n = 0; n < 2; ++n) s.controllers.add(n, kSerialBase + n, "Kestrel R8");
}

// Controller 0 with four disks on its first channel (targets 0 to 3, 200000 blocks each) and
// container 0, a RAID 5 of 20000 blocks on each of the first three.
void standard(Simulation& s) {
  s.controllers.add(0, kSerialBase, "Kestrel R8");
  const std::vector<sim::SimDevice*> disks = s.host.adapter(0)->addDisks(4);
  s.host.addContainer(sim::kSimRaid5, {disks[0], disks[1], disks[2]}, 20000);
}

// Controllers 0 and 1, a cluster pair: channel 1 of each is one channel, with three disks.
void clusterPair(Simulation& s) {
  for (int n = 0; n < 2; ++n) s.controllers.add(n, kSerialBase + n, "Kestrel R8");
  s.host.pair(0, 1).shared.addDisks(3);
}

// The management sessions' host: controller 0 with eight disks on its first channel and
// container 0, a mirror of 20000 blocks on the first two (a mirror's record carries its task
// delay), the first six free beyond it for the logical drives a session makes (a partition
// table of 60 entries, 20 partitions a disk) and the last two for its spares; controller 1
// with two disks and nothing on them, which a session can let vanish while it goes on with
// controller 0. The two are a cluster pair: channel 1 of each is one channel, with three disks
// for the disk sets a session makes.
void session(Simulation& s) {
  s.controllers.add(0, kSerialBase, "Kestrel R8");
  const std::vector<sim::SimDevice*> disks = s.host.adapter(0)->addDisks(8);
  s.host.addContainer(sim::kSimMirror, {disks[0], disks[1]}, 20000);
  s.host.adapter(0)->containers.memory.resize(61);
  // The controllers answer what a spare or a disk set asks of a drive's disk set.
  s.extraModels.push_back(std::make_shared<sim::SimDiskSets>(s.host));
  s.controllers.add(1, kSerialBase + 1, "Kestrel R8");
  s.host.adapter(1)->addDisks(2);
  s.host.pair(0, 1).shared.addDisks(3);
}

// The largest host (sim/SimScale.h): controllers 0 to 15, each with a disk on every channel
// and target, full enclosures, 24 shown containers over 40 member containers, the most spares
// and four disk sets; serial numbers sim::SimScale::kSerialBase + n.
void scale(Simulation& s) {
  s.extraModels.push_back(std::make_shared<sim::SimScale>(s.controllers, sim::SimScale::kMostControllers));
}

}  // namespace

const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> table = {
      {"empty", empty},
      {"two-controllers", twoControllers},
      {"standard", standard},
      {"cluster-pair", clusterPair},
      {"session", session},
      {"scale", scale},
  };
  return table;
}

const Scenario* findScenario(const std::string& name) {
  for (const Scenario& s : scenarios())
    if (name == s.name) return &s;
  return nullptr;
}

}  // namespace e2e
