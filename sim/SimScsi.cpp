#include "sim/SimScsi.h"

#include <errno.h>

#include <algorithm>
#include <cstring>

namespace sim {

struct SimScsi::State {
  mutable std::mutex mutex;
  std::map<int, SimScsiAdapter> adapters;
  std::vector<SimScsiRequest> log;
  std::map<std::pair<int, uint32_t>, uint64_t> reads;
  uint64_t readsBeyond = 0;
};

namespace {

constexpr uint32_t kHeaderWords = 20;
constexpr uint32_t kMaxPayload = 456;

// Payload lengths of the sub-commands the model answers; anything else is refused.
uint32_t expectedLength(uint32_t sub) {
  switch (sub) {
    case 1:
      return 12;
    case 5:
      return 108;
    case 6:
      return 12;
    case 9:
      return 32;
    case 11:
      return 204;
    case 12:
      return 156;
    case 17:
      return 140;
    case 48:
      return 40;
    case 67:
      return 8;
    case 88:
      return 4;
    default:
      return 0;
  }
}

void fillProbe(SimScsiDevice& device) {
  device.probe.fill(0);
  device.probe[36] = 0;     // a disk
  device.probe[80] = 0x03;  // SMART supported and enabled
  korPutU32(device.probe.data(), 92, device.bus);
  korPutU32(device.probe.data(), 96, device.target);
  korPutU32(device.probe.data(), 100, device.lun);
  korPutU32(device.probe.data(), 108, 2);
  korPutU32(device.probe.data(), 116, 1);
  korPutU32(device.probe.data(), 120, 1);
}

// Bus, target, LUN: the order in which the firmware lists its devices.
uint32_t addressKey(uint32_t id) { return ((id >> 7) & 0x3F) << 8 | (id & 0xF) << 4 | ((id >> 4) & 7); }

// 0 and the answer in `payload`, or a nonzero firmware status.
uint32_t answer(SimScsiAdapter& a, uint32_t sub, uint32_t id, uint8_t* payload, uint32_t length) {
  if (a.refused.count(sub) != 0) return 1;
  if (length != expectedLength(sub)) return 2;
  SimScsiDevice* device = nullptr;
  auto found = a.devices.find(static_cast<uint16_t>(id));
  if (found != a.devices.end()) device = &found->second;
  if (device != nullptr && sub < device->refused.size() && device->refused.test(sub)) return 1;
  switch (sub) {
    case 1: {
      const uint32_t mode = korGetU32(payload, 8);
      const uint32_t after = korGetU32(payload, 0);
      if (mode != 1 && a.stuckNext) return 0;  // the asked id comes back unchanged
      const uint32_t afterKey = addressKey(after);
      const SimScsiDevice* best = nullptr;
      uint16_t bestId = 0;
      for (const auto& d : a.devices) {
        const uint32_t key = addressKey(d.first);
        if (mode != 1 && key <= afterKey) continue;
        if (best == nullptr || key < addressKey(bestId)) {
          best = &d.second;
          bestId = d.first;
        }
      }
      if (best == nullptr) return 3;
      korPutU32(payload, 0, bestId);
      return 0;
    }
    case 88:
      if (device == nullptr) return 3;
      korPutU32(payload, 0, device->identify88);
      return 0;
    case 5:
    case 11:
      if (device == nullptr) return 3;
      if (sub == 11 && !a.enhancedProbe) return 1;
      std::memcpy(payload, device->probe.data(), length);
      return 0;
    case 6:
      if (device == nullptr || device->refuseCapacity) return 3;
      std::memset(payload, 0, length);
      korPutU32(payload, 0, device->capacity);
      return 0;
    case 9:
    case 12: {
      if (sub == 12 && !a.enhancedBusInfo) return 1;
      std::array<uint8_t, 156> record = a.busRecord;
      korPutU32(record.data(), 4, a.buses);
      korPutU32(record.data(), 8, a.highestTarget);
      korPutU32(record.data(), 32, a.busInfoVersion);
      std::memcpy(payload, record.data(), length);
      return 0;
    }
    case 17:
      if (device == nullptr) return 3;
      std::memcpy(payload, (payload[0] & 0xC0) == 0x40 ? device->changeablePage.data() : device->modePage.data(),
                  length);
      return 0;
    case 48:
      return 0;
    case 67:
      if (device == nullptr) return 3;
      std::memset(payload, 0, length);
      korPutU32(payload, 0, device->smartErrors);
      return 0;
    default:
      return 1;
  }
}

}  // namespace

SimScsi::SimScsi(SimHost& host) : state_(std::make_shared<State>()) {
  std::shared_ptr<State> state = state_;
  // Every SCSI sub-command the adapter receives is logged, whichever model answers it.
  host.observe(SimKey{KOR_FIB_CONTAINER_COMMAND, 3, kAnyField, kAnyField}, [state](SimRequestContext& r, const _FIB& fib) {
    std::lock_guard<std::mutex> lock(state->mutex);
    const uint32_t size = fib.Header.Size;
    const uint32_t length = size >= kHeaderWords ? size - kHeaderWords : 0;
    const uint8_t* payload = fib.data + kHeaderWords;
    if (state->log.size() < 100000)
      state->log.push_back(SimScsiRequest{r.adapter.number, korGetU32(fib.data, 4), korGetU32(fib.data, 8),
                                          korGetU32(fib.data, 12), korGetU32(fib.data, 16), length,
                                          std::vector<uint8_t>(payload, payload + std::min(length, kMaxPayload))});
  });
  for (uint32_t sub : {1u, 5u, 6u, 9u, 11u, 12u, 17u, 48u, 67u, 88u}) {
    host.answer(scsiKey(sub), [state](SimRequestContext& r, _FIB& fib) {
      std::lock_guard<std::mutex> lock(state->mutex);
      const uint32_t size = fib.Header.Size;
      const uint32_t length = size >= kHeaderWords ? size - kHeaderWords : 0;
      uint8_t* payload = fib.data + kHeaderWords;
      SimScsiAdapter& a = state->adapters[r.adapter.number];
      uint32_t status = 2;
      if (size >= kHeaderWords && length <= kMaxPayload && korGetU32(fib.data, 4) == 9)
        status = answer(a, korGetU32(fib.data, 16), korGetU32(fib.data, 12), payload, length);
      if (status != 0) std::memset(payload, kScsiScribble, std::min(length, kMaxPayload));
      korPutU32(fib.data, 0, status);
      return 0;
    }, "SimScsi");
  }
}

void SimScsi::answerBlinkReads(SimHost& host) {
  std::shared_ptr<State> state = state_;
  const FibHandler reads = [state](SimRequestContext& r, _FIB& fib) {
    std::lock_guard<std::mutex> lock(state->mutex);
    SimScsiAdapter& a = state->adapters[r.adapter.number];
    const uint32_t code = korGetU32(fib.data, 4);
    const uint32_t p1 = korGetU32(fib.data, 8);
    const uint32_t p2 = korGetU32(fib.data, 12);
    korPutU32(fib.data, 0, 0);
    switch (code) {
      case 154: {
        uint32_t slice = 0xFFFFFFFFu;
        uint32_t index = 0;
        for (const auto& device : a.devices) {
          if (device.first == p1) slice = index;
          ++index;
        }
        korPutU32(fib.data, 8, slice);
        return 0;
      }
      case 90: {
        // The first packet announces 512 bytes; their answer word comes back at the stop.
        uint32_t index = 0;
        for (const auto& device : a.devices) {
          if (index++ != p1) continue;
          ++state->reads[{r.adapter.number, p1}];
          if (p2 >= device.second.capacity) ++state->readsBeyond;
        }
        korPutU32(fib.data, 8, 201);
        korPutU32(fib.data, 12, 512);
        korPutU32(fib.data, 16, 208);
        korPutU32(fib.data, 20, 0x77);
        return 0;
      }
      case 83:
        std::memset(fib.data + 32, 0x5A, 432);
        return 0;
      case 84:
        korPutU32(fib.data, 8, 198);
        return 0;
      case 63:  // slice information: an ordinary slice
        std::memset(fib.data + 32, 0, 32);
        return 0;
      case 15:  // the slice's partition table cannot be read
        korPutU32(fib.data, 8, 0);
        return 0;
      default:
        return EINVAL;
    }
  };
  for (uint32_t code : {154u, 90u, 83u, 84u, 63u, 15u}) host.answer(ctKey(code), reads, "SimScsi (blink reads)");
}

uint64_t SimScsi::reads(int number, uint32_t slice) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto it = state_->reads.find({number, slice});
  return it != state_->reads.end() ? it->second : 0;
}

uint64_t SimScsi::readsBeyondCapacity() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->readsBeyond;
}

SimScsiAdapter& SimScsi::adapter(int number) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->adapters[number];
}

SimScsiDevice& SimScsi::addDevice(int number, uint8_t bus, uint8_t target, uint8_t lun) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  SimScsiDevice& device = state_->adapters[number].devices[idOf(bus, target, lun)];
  device.bus = bus;
  device.target = target;
  device.lun = lun;
  fillProbe(device);
  return device;
}

uint16_t SimScsi::idOf(uint8_t bus, uint8_t target, uint8_t lun) {
  return static_cast<uint16_t>((bus & 0x3F) << 7 | (lun & 7) << 4 | (target & 0xF));
}

std::unique_lock<std::mutex> SimScsi::locked() { return std::unique_lock<std::mutex>(state_->mutex); }

std::vector<SimScsiRequest> SimScsi::requests() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->log;
}

uint64_t SimScsi::count(int number, uint32_t subCommand) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  uint64_t n = 0;
  for (const SimScsiRequest& request : state_->log)
    if (request.adapter == number && request.subCommand == subCommand) ++n;
  return n;
}

void SimScsi::resetLog() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->log.clear();
}

}  // namespace sim
