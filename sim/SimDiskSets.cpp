#include "sim/SimDiskSets.h"

#include <cstring>
#include <stdexcept>

namespace sim {

struct SimDiskSets::State {
  mutable std::mutex mutex;
  std::map<int, SimDiskSetAdapter> adapters;
  std::vector<SimClusterRequest> log;
};

namespace {

constexpr uint32_t kData = 8;  // the data area in the FIB payload
constexpr uint32_t kDataSize = 472;

void putHeader(uint8_t* out, const SimDiskSet& set) {
  std::memcpy(out, set.id.data(), 16);
  std::memcpy(out + 16, set.label, 32);
  korPutU32(out, 48, set.sequence);
  korPutU32(out, 52, set.flags);
  korPutU64(out, 56, set.owner);
  korPutU64(out, 64, set.stamp);
  korPutU32(out, 72, set.attributes);
  korPutU32(out, 116, set.members);
}

// The controller status of one sub-command, with its answer in `data`.
uint32_t modelAnswer(SimHost& host, const SimAdapter& adapter, const SimDiskSetAdapter& a, uint32_t sub,
                     uint8_t* data) {
  switch (sub) {
    case 11: {
      const SimDiskSet* set = host.findDiskSet(data);
      if (set == nullptr) return 12;
      std::memset(data, 0, 384);
      putHeader(data, *set);
      break;
    }
    case 12: {
      const SimDevice* drive = adapter.deviceById(korGetU32(data, 120));
      if (drive == nullptr) return 7;
      std::memset(data, 0, 120);
      if (drive->drive.set != nullptr)
        putHeader(data, *drive->drive.set);
      else
        korPutU32(data, 52, 0x08);
      const int64_t shared = drive->drive.sharedChannel;
      korPutU32(data, 132, shared >= 0 ? static_cast<uint32_t>(shared) : drive->bus->shared() ? 1u : 0u);
      break;
    }
    case 258: {
      const SimClusterModel& c = a.cluster;
      // The pair as the host holds it: the partner, and per channel the partner's bus number.
      const SimAdapter* partner = adapter.partner();
      std::vector<std::pair<uint32_t, uint32_t>> map;
      uint32_t mask = 0;
      if (partner != nullptr) {
        for (size_t bus = 0; bus < adapter.channels.size(); ++bus) {
          std::pair<uint32_t, uint32_t> entry{0xFFFFFFFFu, 0xFFFFFFFFu};
          for (const auto& other : adapter.channels[bus].bus->adapters)
            if (other.first == partner) entry = {other.second, 0};
          if (entry.first != 0xFFFFFFFFu) mask |= 1u << bus;
          map.push_back(entry);
        }
      }
      if (c.overrideMap) map = c.busMap;
      std::memset(data, 0, 272);
      std::memcpy(data, c.hostName, 51);
      std::memcpy(data + 64, c.adapterName, 16);
      korPutU64(data, 128, partner != nullptr ? partner->serial() : 0);
      korPutU32(data, 136, c.overrideCount ? c.entryCount : static_cast<uint32_t>(map.size()));
      korPutU32(data, 140, mask);
      for (size_t i = 0; i < map.size() && i < 16; ++i) {
        korPutU32(data, 144 + 8 * i, map[i].first);
        korPutU32(data, 148 + 8 * i, map[i].second);
      }
      break;
    }
    default:
      break;
  }
  return 1;
}

}  // namespace

SimDiskSets::SimDiskSets(SimHost& host) : host_(host), state_(std::make_shared<State>()) {
  std::shared_ptr<State> state = state_;
  // Every cluster command is logged, whichever model answers it.
  host.observe(fibKey(KOR_FIB_CLUSTER_COMMAND), [state](SimRequestContext& r, const _FIB& fib) {
    std::lock_guard<std::mutex> lock(state->mutex);
    SimClusterRequest request{r.adapter.number, korGetU32(fib.data, 0), fib.Header.Size, {}};
    std::memcpy(request.data.data(), fib.data + kData, kDataSize);
    if (state->log.size() < 100000) state->log.push_back(request);
  });
  // The sub-commands no other model takes.
  host.answer(fibKey(KOR_FIB_CLUSTER_COMMAND), [state](SimRequestContext& r, _FIB& fib) {
    std::lock_guard<std::mutex> lock(state->mutex);
    const uint32_t sub = korGetU32(fib.data, 0);
    SimDiskSetAdapter& a = state->adapters[r.adapter.number];
    uint32_t status = 427;  // no such size: the firmware's own failure code
    if (fib.Header.Size == 480) {
      status = modelAnswer(r.host, r.adapter, a, sub, fib.data + kData);
      auto forced = a.status.find(sub);
      if (forced != a.status.end()) status = forced->second;
    }
    if (status != 1 && a.scribbleRefused && a.status.count(sub) != 0)
      std::memset(fib.data + kData, 0xDD, kDataSize);  // a refused answer carries bytes all the same
    korPutU32(fib.data, 0, status);
    return 0;
  }, "SimDiskSets");
}

SimDiskSetAdapter& SimDiskSets::adapter(int number) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->adapters[number];
}

SimDiskSet& SimDiskSets::addSet(int, const void* id16) { return host_.diskSet(id16); }

SimDrive& SimDiskSets::addDrive(int number, uint32_t driveId, const void* setId16) {
  SimAdapter* a = host_.adapter(number);
  if (a == nullptr) throw std::out_of_range("no such adapter");
  SimDevice& d = a->addDeviceById(driveId);
  d.drive.set = setId16 != nullptr ? host_.findDiskSet(setId16) : nullptr;
  return d.drive;
}

void SimDiskSets::clearSets() { host_.removeDiskSets(); }

void SimDiskSets::pair(int a, uint64_t ownerA, int b, uint64_t ownerB, uint32_t busesA, uint32_t busesB,
                       const std::vector<std::pair<uint32_t, uint32_t>>& shared) {
  for (auto side : {std::make_pair(a, std::make_pair(ownerA, busesA)), std::make_pair(b, std::make_pair(ownerB, busesB))}) {
    SimAdapter* adapter = host_.adapter(side.first);
    if (adapter == nullptr) adapter = &host_.addAdapter(side.first);
    adapter->setChannels(side.second.second);
    adapter->containers.serial = static_cast<uint32_t>(side.second.first);
    adapter->serialHigh = static_cast<uint32_t>(side.second.first >> 32);
  }
  host_.pair(a, b, shared);
}

std::vector<SimClusterRequest> SimDiskSets::requests() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->log;
}

uint64_t SimDiskSets::count(int number, uint32_t subCommand) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  uint64_t n = 0;
  for (const SimClusterRequest& request : state_->log)
    if (request.adapter == number && request.subCommand == subCommand) ++n;
  return n;
}

void SimDiskSets::resetLog() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->log.clear();
}

}  // namespace sim
