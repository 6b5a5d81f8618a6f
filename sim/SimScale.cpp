#include "sim/SimScale.h"

#include <stdexcept>
#include <string>

namespace sim {

namespace {

constexpr uint32_t kPieceBlocks = 2000;     // each container's piece of a disk
constexpr uint32_t kContainerChannels = 2;  // channels 0 and 1 hold the containers
constexpr uint32_t kSpareChannel = 2;       // dedicated spares first, then the global ones
constexpr uint32_t kRaid10 = 13, kRaidVolume = 15, kRaid50 = 26;  // firmware kinds
constexpr uint32_t kFirstMember = SimScale::kShownContainers;
constexpr uint32_t kEnclosureItems = 16;  // the most of each item an enclosure reports

// The container disks, taken in turn: every container lies on the next ones.
class DiskRing {
 public:
  explicit DiskRing(std::vector<SimDevice*> disks) : disks_(std::move(disks)) {}
  std::vector<SimDevice*> take(size_t count) {
    std::vector<SimDevice*> out;
    for (size_t i = 0; i < count; ++i) out.push_back(disks_[next_++ % disks_.size()]);
    return out;
  }

 private:
  std::vector<SimDevice*> disks_;
  size_t next_ = 0;
};

}  // namespace

SimScale::SimScale(SimControllers& models, int controllers) : enclosures(models.host), diskSets(models.host), controllers_(controllers) {
  if (controllers < 0 || controllers > kMostControllers) throw std::out_of_range("0 to 16 controllers");
  for (int n = 0; n < controllers; ++n) shape(models, n);
}

void SimScale::shape(SimControllers& models, int number) {
  SimHost& host = models.host;
  models.add(number, kSerialBase + static_cast<uint32_t>(number), "Kestrel R8");
  SimAdapter& adapter = *host.adapter(number);
  adapter.setChannels(kChannels);

  std::vector<std::vector<SimDevice*>> disks(kChannels);
  for (uint32_t c = 0; c < kChannels; ++c) {
    disks[c] = adapter.channels[c].bus->addDisks(kTargets);
    SimEnclosure& shelf = enclosures.add(*adapter.channels[c].bus, kProcessorTarget, kProcessorLun);
    shelf.slots = kTargets;
    shelf.fans.assign(kEnclosureItems, 1);
    shelf.supplies.assign(kEnclosureItems, 1);
    shelf.temperatures.assign(kEnclosureItems, 30);
    for (uint32_t t = 0; t < kTargets; ++t) SimEnclosures::insert(*shelf.processor, t, *disks[c][t]);
  }

  std::vector<SimDevice*> containerDisks;
  for (uint32_t c = 0; c < kContainerChannels; ++c)
    containerDisks.insert(containerDisks.end(), disks[c].begin(), disks[c].end());
  DiskRing ring(containerDisks);
  const auto primary = [&](uint32_t type, size_t members, uint32_t container) {
    host.addContainer(type, ring.take(members), kPieceBlocks, number, container);
  };
  // The shown containers on disks.
  for (uint32_t n = 0; n < 4; ++n) primary(kSimRaid5, 4, n);
  for (uint32_t n = 4; n < 8; ++n) primary(kSimMirror, 2, n);
  for (uint32_t n = 8; n < 10; ++n) primary(kSimStripe, 4, n);
  for (uint32_t n = 10; n < 12; ++n) primary(kSimVolume, 2, n);
  for (uint32_t n = 12; n < 14; ++n) primary(kRaid10, 4, n);
  for (uint32_t n = 14; n < 16; ++n) primary(kRaid50, 6, n);

  // The containers of containers and their members, numbered from 24 up to the last number.
  struct Level {
    uint32_t type;        // of the container of containers
    uint32_t memberType;  // of its members
    size_t memberDisks;
    size_t members;
    uint32_t count;  // containers of this kind
  };
  const Level levels[] = {
      {kRaidVolume, kSimMirror, 2, 5, 4},  // 16-19: RAID volumes of mirrors
      {kSimVolume, kSimStripe, 2, 5, 2},   // 20-21: volumes of stripes
      {kSimStripe, kSimRaid5, 3, 5, 2},    // 22-23: stripes of RAID 5 sets
  };
  uint32_t shown = 16;
  uint32_t member = kFirstMember;
  for (const Level& level : levels) {
    for (uint32_t k = 0; k < level.count; ++k) {
      std::vector<uint32_t> members;
      for (size_t m = 0; m < level.members; ++m) {
        primary(level.memberType, level.memberDisks, member);
        members.push_back(member++);
      }
      host.addContainerOf(level.type, members, number, shown++);
    }
  }
  if (shown != kShownContainers || member != kContainers) throw std::logic_error("the scale layout lost count");

  std::vector<SimDevice*> spares;
  for (uint32_t c = kSpareChannel; c < kChannels; ++c) spares.insert(spares.end(), disks[c].begin(), disks[c].end());
  for (uint32_t k = 0; k < spares.size(); ++k) {
    if (k < kDedicatedSpares) {
      models.spares.dedicate(*spares[k], number, k);
    } else {
      spares[k]->spare = SimSpare::Global;
    }
  }

  for (uint32_t s = 0; s < kDiskSets; ++s) {
    const std::string label = "Scale " + std::to_string(number) + "." + std::to_string(s);
    host.addDiskSet(label.c_str(), {containerDisks.begin() + 8 * s, containerDisks.begin() + 8 * (s + 1)}, number);
  }
}

}  // namespace sim
