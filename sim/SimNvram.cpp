/*
 * Answers NVRAM, cache and new-battery requests from one State record per adapter, which tests
 * shape beforehand and inspect afterwards. The handlers capture the shared pointer to State, so
 * the record lives on with them when the SimNvram object is gone. A cache command first changes
 * the model in containerCommand; its result is then registered with the container model for a
 * single onFib call, which writes the reply. The new-battery handler is installed only by
 * answerNewBattery.
 */
#include "sim/SimNvram.h"

#include <algorithm>
#include <cstring>

#include "sim/SimContainers.h"

namespace sim {

struct SimNvram::State {
  mutable std::mutex mutex;
  std::map<int, SimNvramAdapter> adapters;
  std::vector<SimFsRequest> log;
};

namespace {

constexpr uint32_t kNvramClass = 30;
constexpr uint32_t kNewBatterySub = 0xF0000;
constexpr uint32_t kScsiHeader = 20;
constexpr size_t kWriteByte = 136, kReadByte = 137;

// A ctStatus entry overrides the success value. Callers compare the result with that same value
// before changing the model, so an overridden command is recorded but has no effect.
uint32_t statusOf(const SimNvramAdapter& a, uint32_t code, uint32_t success) {
  auto it = a.ctStatus.find(code);
  return it != a.ctStatus.end() ? it->second : success;
}

uint32_t numberOf(const SimPartition& p) { return korGetU16(p.data(), kParFirstNumber); }
// A zero owner serial marks an unowned record; without that test, an all-zero partition would
// count as a member of container 0.
bool belongs(const SimPartition& p, uint32_t container) {
  return korGetU32(p.data(), kParOwnerSerial) != 0 && numberOf(p) == container;
}

// Builds an 88-byte header followed by 92 bytes per slot: the default 24 slots give 2296 bytes,
// and word 2 of slot 4 lands at 88 + 368 + 8 = 464.
std::vector<uint8_t> statistics(SimNvramAdapter& a, uint32_t asked) {
  std::vector<uint8_t> bytes(88 + static_cast<size_t>(a.statSlots) * 92, 0);
  // The raw header words go in first, so the named fields below win at word indexes 1, 3, 4, 5, 6,
  // 8 and 19.
  for (size_t k = 0; k < a.header.size(); ++k) korPutU32(bytes.data(), 4 * k, a.header[k]);
  korPutU32(bytes.data(), 4, a.maxFirst);
  korPutU32(bytes.data(), 12, static_cast<uint32_t>(a.minFirst));
  korPutU32(bytes.data(), 16, static_cast<uint32_t>(a.minSecond));
  korPutU32(bytes.data(), 20, a.firstSize);
  korPutU32(bytes.data(), 24, a.maxSecond);
  korPutU32(bytes.data(), 32, a.secondSize);
  korPutU32(bytes.data(), 76, a.general);
  for (auto& entry : a.slots) {
    // Slots can be created for any container number; one at or past statSlots would be written
    // beyond the end of the buffer.
    if (entry.first >= a.statSlots) continue;
    for (size_t k = 0; k < entry.second.words.size(); ++k)
      korPutU32(bytes.data(), 88 + 92 * static_cast<size_t>(entry.first) + 4 * k, entry.second.words[k]);
  }
  // The reply is only ever shortened: asking for more than the full size returns the full size.
  if (bytes.size() > asked) bytes.resize(asked);
  return bytes;
}

// The cache commands carried out on the model; false for every other code (the container model
// then answers as before).
bool containerCommand(SimNvramAdapter& a, SimContainers& model, uint32_t code, uint32_t p1, uint32_t p2,
                      const uint8_t* in, SimCtAnswer* out) {
  SimCtAnswer& answer = *out;
  switch (code) {
    case 111: {  // CACHE_SET
      std::array<uint32_t, 7> record{};
      for (size_t k = 0; k < record.size(); ++k) record[k] = korGetU32(in, 4 * k);
      // Recorded before the status is chosen, so tests also see commands that were answered with a
      // failure.
      a.cacheSets.push_back(record);
      answer.p1 = statusOf(a, code, 264);
      // On success the setting goes to two places that must agree: the bytes of every member
      // partition and the slot words that CACHE_STAT reports.
      if (answer.p1 == 264) {
        for (SimPartition& p : model.memory) {
          if (!belongs(p, record[0])) continue;
          p[kReadByte] = static_cast<uint8_t>(record[1]);
          p[kWriteByte] = static_cast<uint8_t>(record[2]);
        }
        a.slot(record[0]).words[2] = record[1];
        a.slot(record[0]).words[3] = record[2];
      }
      return true;
    }
    case 112:  // CACHE_STAT
      a.statLengths.push_back(p2);
      answer.p1 = statusOf(a, code, 218);
      answer.data = statistics(a, p2);
      return true;
    case 129:  // FLUSH_CACHE
      a.flushed.push_back(p1);
      answer.p1 = statusOf(a, code, 218);
      return true;
    case 132: {  // TOSS_CACHE: the buffers tossed come back in p2
      a.tossed.push_back(p1);
      answer.p1 = statusOf(a, code, 218);
      // Uses find, not slot(), so tossing an unknown container does not create a slot for it.
      auto slot = a.slots.find(p1);
      if (answer.p1 == 218 && slot != a.slots.end()) {
        // The count must be copied before it is cleared; a second toss of the same container then
        // reports 0.
        answer.p2 = slot->second.buffers();
        slot->second.buffers() = 0;
      }
      return true;
    }
    case 135:  // SET_CACHE_SIZE
      answer.p1 = statusOf(a, code, 218);
      if (answer.p1 == 218) {
        a.firstSize = p1;
        a.secondSize = p2;
        ++a.sizeChanges;
      }
      return true;
    default:
      return false;
  }
}

}  // namespace

SimNvram::SimNvram(SimHost& host) : state_(std::make_shared<State>()) {
  std::shared_ptr<State> state = state_;
  host.answer(fibKey(300), [state](SimRequestContext& r, _FIB& fib) {
    std::lock_guard<std::mutex> lock(state->mutex);
    const uint16_t size = fib.Header.Size;
    // The log keeps the size field as sent but copies at most 480 payload bytes, and it must do so
    // before the buffer is cleared for the answer.
    state->log.push_back({r.adapter.number, size, std::vector<uint8_t>(fib.data, fib.data + std::min<size_t>(size, 480))});
    SimNvramAdapter& a = state->adapters[r.adapter.number];
    // Request and answer share fib.data, so both words are read ahead of the memset.
    const uint32_t requestClass = korGetU32(fib.data, 0);
    const uint32_t command = korGetU32(fib.data, 4);
    std::memset(fib.data, 0, sizeof fib.data);
    fib.Header.Size = 436;
    // An unsupported class or command still returns 0 from the handler; the refusal is the 1 in
    // the first answer word, with the rest zero.
    if (requestClass != kNvramClass || (command != 1 && command != 10)) {
      korPutU32(fib.data, 0, 1);
      return 0;
    }
    korPutU32(fib.data, 0, a.responseStatus);
    korPutU32(fib.data, 4, a.commandStatus);
    korPutU32(fib.data, 8, a.nvramState);
    korPutU32(fib.data, 12, a.batteryState);
    korPutU32(fib.data, 428, a.secondValue);
    korPutU32(fib.data, 432, a.firstValue);
    if (command == 10 && a.responseStatus == 0 && a.commandStatus == 0) ++a.reconditions;
    return 0;
  }, "SimNvram");
  // The cache commands of the container class; the container model frames the answer (refusals,
  // echoes, the multi-packet protocol).
  const FibHandler cache = [state](SimRequestContext& r, _FIB& fib) {
    SimContainers& ct = r.adapter.containers;
    const uint32_t code = korGetU32(fib.data, 4);
    // A refusal or an answer set by a test takes precedence, and the cache model then neither
    // records nor changes anything.
    if (ct.refused.count(code) != 0 || ct.answers.count(code) != 0) return ct.onFib(fib);
    SimCtAnswer answer;
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      containerCommand(state->adapters[r.adapter.number], ct, code, korGetU32(fib.data, 8), korGetU32(fib.data, 12),
                       fib.data + 32, &answer);
    }
    ct.answer(code, answer);
    const int result = ct.onFib(fib);
    // The computed answer must not stay registered: the check at the top would take it for a
    // test's own answer and repeat it for every later request.
    ct.answers.erase(code);
    return result;
  };
  for (uint32_t code : {111u, 112u, 129u, 132u, 135u}) host.answer(ctKey(code), cache, "SimNvram");
}

void SimNvram::answerNewBattery(SimHost& host) {
  std::shared_ptr<State> state = state_;
  host.answer(scsiKey(kNewBatterySub, 0), [state](SimRequestContext& r, _FIB& fib) {
    std::lock_guard<std::mutex> lock(state->mutex);
    SimNvramAdapter& a = state->adapters[r.adapter.number];
    const uint32_t size = fib.Header.Size;
    uint32_t status = 1;
    // Only a FIB of exactly 22 bytes, the header plus a 16-bit value, is accepted. A refused
    // battery is still recorded; only the status differs.
    if (size == kScsiHeader + 2) {
      a.newBatteries.push_back(korGetU16(fib.data, kScsiHeader));
      a.newBatteryMethods.push_back(korGetU32(fib.data, 8));
      status = a.refuseNewBattery ? 1 : 0;
    }
    korPutU32(fib.data, 0, status);
    return 0;
  }, "SimNvram (new battery)");
}

// Creates a default adapter on first use. Map elements do not move, so the reference stays valid
// as other adapters are added.
SimNvramAdapter& SimNvram::adapter(int number) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->adapters[number];
}

std::vector<SimFsRequest> SimNvram::requests() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->log;
}

}  // namespace sim
