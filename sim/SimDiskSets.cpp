#include "sim/SimDiskSets.h"

#include <cstring>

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

const SimDiskSet* findSet(const SimDiskSetAdapter& a, const uint8_t* id) {
  for (const SimDiskSet& set : a.sets)
    if (std::memcmp(set.id.data(), id, 16) == 0) return &set;
  return nullptr;
}

// The controller status of one sub-command, with its answer in `data`.
uint32_t modelAnswer(SimDiskSetAdapter& a, uint32_t sub, uint8_t* data) {
  switch (sub) {
    case 11: {
      const SimDiskSet* set = findSet(a, data);
      if (set == nullptr) return 12;
      std::memset(data, 0, 384);
      putHeader(data, *set);
      break;
    }
    case 12: {
      const uint32_t key = korGetU32(data, 120);
      auto drive = a.drives.find(key);
      if (drive == a.drives.end()) return 7;
      std::memset(data, 0, 120);
      const SimDiskSet* set = drive->second.inSet ? findSet(a, drive->second.setId.data()) : nullptr;
      if (set != nullptr)
        putHeader(data, *set);
      else
        korPutU32(data, 52, 0x08);
      korPutU32(data, 132, drive->second.sharedChannel);
      break;
    }
    case 258: {
      const SimClusterModel& c = a.cluster;
      std::memset(data, 0, 272);
      std::memcpy(data, c.hostName, 51);
      std::memcpy(data + 64, c.adapterName, 16);
      korPutU64(data, 128, c.partnerOwner);
      korPutU32(data, 136, c.overrideCount ? c.entryCount : static_cast<uint32_t>(c.busMap.size()));
      korPutU32(data, 140, c.sharedMask);
      for (size_t i = 0; i < c.busMap.size() && i < 16; ++i) {
        korPutU32(data, 144 + 8 * i, c.busMap[i].first);
        korPutU32(data, 148 + 8 * i, c.busMap[i].second);
      }
      break;
    }
    default:
      break;
  }
  return 1;
}

// A status set for the sub-command wins over the model's own.
uint32_t answer(SimDiskSetAdapter& a, uint32_t sub, uint8_t* data) {
  const uint32_t own = modelAnswer(a, sub, data);
  auto forced = a.status.find(sub);
  return forced != a.status.end() ? forced->second : own;
}

}  // namespace

SimDiskSets::SimDiskSets(SimHost& host) : state_(std::make_shared<State>()) {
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
    if (fib.Header.Size == 480) status = answer(a, sub, fib.data + kData);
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

SimDiskSet& SimDiskSets::addSet(int number, const void* id16) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto& sets = state_->adapters[number].sets;
  sets.emplace_back();
  std::memcpy(sets.back().id.data(), id16, 16);
  return sets.back();
}

SimDrive& SimDiskSets::addDrive(int number, uint32_t driveId, const void* setId16) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  SimDrive& drive = state_->adapters[number].drives[driveId];
  drive.inSet = setId16 != nullptr;
  if (setId16 != nullptr) std::memcpy(drive.setId.data(), setId16, 16);
  return drive;
}

void SimDiskSets::pair(int a, uint64_t ownerA, int b, uint64_t ownerB, uint32_t busesA, uint32_t busesB,
                       const std::vector<std::pair<uint32_t, uint32_t>>& shared) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  SimClusterModel& ca = state_->adapters[a].cluster;
  SimClusterModel& cb = state_->adapters[b].cluster;
  ca.partnerOwner = ownerB;
  cb.partnerOwner = ownerA;
  ca.busMap.assign(busesA, {0xFFFFFFFFu, 0xFFFFFFFFu});
  cb.busMap.assign(busesB, {0xFFFFFFFFu, 0xFFFFFFFFu});
  ca.sharedMask = cb.sharedMask = 0;
  for (const auto& link : shared) {
    ca.busMap.at(link.first) = {link.second, 0};
    cb.busMap.at(link.second) = {link.first, 0};
    ca.sharedMask |= 1u << link.first;
    cb.sharedMask |= 1u << link.second;
  }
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
