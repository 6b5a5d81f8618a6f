/*
 * Serves the expected-disk table and the dead-partition command from per-adapter state shared with
 * the installed handler. Each reply is computed here, registered with the container model, sent
 * through its onFib and removed again. Software sectors are not part of that state; they live in
 * the host's device records.
 */
#include "sim/SimPartitionTable.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace sim {

namespace {

constexpr size_t kCode = 4, kP1 = 8, kP2 = 12;

// An empty table arrives with size 0 and yields an empty vector.
std::vector<uint8_t> bytesOf(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  return std::vector<uint8_t>(p, p + size);
}

}  // namespace

void SimPpiAdapter::addEntry(uint16_t deviceHandle, uint8_t flags, uint8_t group, uint32_t id0, uint32_t id1) {
  KOR_PPI_ENTRY e = {};
  e.id0 = id0;
  e.id1 = id1;
  e.deviceHandle = deviceHandle;
  e.groupCount = group;
  e.flags = flags;
  entries.push_back(e);
  ++age;
}

SimPartitionTable::SimPartitionTable(SimHost& host) : host_(host), state_(std::make_shared<State>()) {
  std::shared_ptr<State> state = state_;
  const FibHandler handler = [state](SimRequestContext& r, _FIB& fib) {
    SimContainers& ct = r.adapter.containers;
    const uint8_t* d = fib.data;
    const uint32_t code = korGetU32(d, kCode);
    if (ct.answers.count(code) != 0) return ct.onFib(fib);  // a test's own answer stands
    const uint32_t p1 = korGetU32(d, kP1);
    const bool refused = ct.refused.count(code) != 0;
    std::lock_guard<std::mutex> lock(state->mutex);
    SimPpiAdapter& a = state->adapters[r.adapter.number];
    SimCtAnswer answer;
    switch (code) {
      case 194: {
        uint32_t words[6] = {};
        words[1] = a.age;
        // A countOverride of 5 with two entries makes the header announce 5 while command 195
        // still sends two; the default of -1 announces the real count.
        words[4] = a.countOverride >= 0 ? static_cast<uint32_t>(a.countOverride)
                                        : static_cast<uint32_t>(a.entries.size());
        answer.p1 = a.headerStatus;
        answer.data = bytesOf(words, sizeof words);
        break;
      }
      case 195:
        answer.p1 = a.tableStatus;
        answer.data = bytesOf(a.entries.data(), a.entries.size() * sizeof(KOR_PPI_ENTRY));
        break;
      case 72: {
        answer.p1 = a.setDeadStatus;
        // A refused command is neither recorded nor applied; the break leads to onFib, which sends
        // the refusal.
        if (refused) break;
        const uint32_t id = korGetU32(d, kP2);
        a.setDead.emplace_back(p1, id);
        // Any status other than 190 is a failure: the request stays in setDead, but no partition
        // changes.
        if (answer.p1 != 190) break;
        // The container's member partition of that id is dead from now on, in every copy.
        for (const SimPartition& p : ct.memory) {
          // Three tests select a partition: it has an owner, belongs to container p1 and carries
          // the requested dead id. The loop goes on after a match so that each copy is marked.
          if (korGetU32(p.data(), kParOwnerSerial) == 0 || korGetU16(p.data(), kParFirstNumber) != p1 ||
              korGetU32(p.data(), kParDeadId) != id)
            continue;
          ct.setPartitionFlags(p1, korGetU32(p.data(), kParSlice), 0, kParFlagBroken);
        }
        break;
      }
      default:
        return ct.onFib(fib);
    }
    // The container model sends the answer: refusals, echoes and packets as for its own.
    ct.answer(code, answer);
    const int result = ct.onFib(fib);
    // Without this erase, the check for a test's own answer would match next time and replay a
    // stale table.
    ct.answers.erase(code);
    return result;
  };
  for (uint32_t code : {194u, 195u, 72u}) host.answer(ctKey(code), handler, "SimPartitionTable");
}

SimSwSector& SimPartitionTable::sector(int number, uint32_t device) {
  SimAdapter* a = host_.adapter(number);
  if (a == nullptr) throw std::out_of_range("no such adapter");
  SimDevice& d = a->addDeviceById(device);
  // Asking for the sector already marks it as present, even if the caller never writes to the
  // returned reference.
  d.slice.hasSector = true;
  return d.slice.sector;
}

SimPpiAdapter& SimPartitionTable::adapter(int number) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->adapters[number];
}

}  // namespace sim
