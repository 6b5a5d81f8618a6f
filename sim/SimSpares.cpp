/*
 * Answers six container commands for a host by reading and changing the spare roles kept on the
 * disks themselves. The constructor registers one handler for all six; it takes the code and
 * parameters from the FIB, leaves the work to assign, clear, listOf or clearMissing, and replies
 * through the adapter's container model. The settings in adapters_ bend the answers per adapter.
 * The handler keeps a pointer to its SimSpares object, so the registration has to end before the
 * object does.
 */
#include "sim/SimSpares.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "sim/SimPartitionTable.h"

namespace sim {

namespace {

constexpr size_t kCode = 4, kP1 = 8, kP2 = 12, kP3 = 16;
constexpr uint32_t kGlobalList = 99;
constexpr uint32_t kMissingSpare = 100;
constexpr uint32_t kDone = 82;
constexpr uint32_t kNotDone = 81;
constexpr uint32_t kListed = 86;
constexpr uint32_t kFibRefused = 2;
constexpr uint8_t kHotSpareKind = 3;

bool uidKnown(const SimAdapter& adapter, uint32_t uid) {
  for (const auto& entry : adapter.containers.uids)
    if (entry.second == uid) return true;
  return false;
}

bool dedicatedTo(const SimDevice& d, uint32_t uid) {
  return std::find(d.dedicatedTo.begin(), d.dedicatedTo.end(), uid) != d.dedicatedTo.end();
}

// Every check comes before the first change, so a refused request leaves the disk as it was.
// Repeating an assignment succeeds without adding the id twice, and a disk may serve several
// containers: one dedicated to {7} and assigned to 9 ends with {7, 9}.
bool assign(const SimAdapter& adapter, const SimSpareAdapter& a, uint32_t list, uint32_t slice) {
  SimDevice* d = adapter.sliceDevice(slice);
  if (d == nullptr || a.refusing.count(d) != 0) return false;
  if (list == kGlobalList) {
    if (d->spare == SimSpare::Dedicated) return false;
    d->spare = SimSpare::Global;
    return true;
  }
  if (!uidKnown(adapter, list) || d->spare == SimSpare::Global) return false;
  if (!dedicatedTo(*d, list)) d->dedicatedTo.push_back(list);
  d->spare = SimSpare::Dedicated;
  return true;
}

bool clear(const SimAdapter& adapter, const SimSpareAdapter& a, uint32_t list, uint32_t slice) {
  SimDevice* d = adapter.sliceDevice(slice);
  if (d == nullptr || a.refusing.count(d) != 0) return false;
  if (list == kGlobalList) {
    if (d->spare != SimSpare::Global) return false;
    d->spare = SimSpare::None;
    return true;
  }
  // The disk's own list decides here, not the adapter's containers, so the id of a container that
  // is gone can still be cleared.
  auto it = std::find(d->dedicatedTo.begin(), d->dedicatedTo.end(), list);
  if (it == d->dedicatedTo.end()) return false;
  d->dedicatedTo.erase(it);
  // The role goes only with the last container: clearing 7 from {7, 9} leaves the disk dedicated
  // to 9.
  if (d->dedicatedTo.empty()) d->spare = SimSpare::None;
  return true;
}

// The slices of a failover list as GET_FAILOVER_DATA sends them.
std::vector<uint8_t> listOf(const SimAdapter& adapter, const SimSpareAdapter& a, uint32_t list) {
  std::vector<uint32_t> slices;
  if (list != kGlobalList)
    for (uint32_t k = 0; k < a.negativeEntries; ++k) slices.push_back(0xFFFFFFFFu);
  for (uint32_t s = 0; s < adapter.slices.size(); ++s) {
    const SimDevice* d = adapter.sliceDevice(s);
    if (d == nullptr) continue;
    // With the flag set, slice 3 goes out as 0x80000003.
    if (list == kGlobalList && d->spare == SimSpare::Global) slices.push_back(a.flaggedGlobal ? s | 0x80000000u : s);
    if (list != kGlobalList && dedicatedTo(*d, list)) slices.push_back(s);
  }
  // One count word and 64 slice words: 4 + 64 * 4 = 260. The loop below stops at 64 entries, so
  // its last write starts at byte 256 and stays inside.
  std::vector<uint8_t> data(260, 0);
  // An announced count replaces this word alone; the entries that follow are still the collected
  // ones.
  const uint32_t count = a.announcedCount >= 0 ? static_cast<uint32_t>(a.announcedCount) : static_cast<uint32_t>(slices.size());
  korPutU32(data.data(), 0, count);
  for (size_t j = 0; j < slices.size() && j < 64; ++j) korPutU32(data.data(), 4 + 4 * j, slices[j]);
  return data;
}

}  // namespace

SimSpares::SimSpares(SimHost& host, SimPartitionTable* ppi) : host_(host), ppi_(ppi) {
  // The PPI entry of a missing hot spare with this cookie leaves the table.
  auto clearMissing = [this](int adapter, uint32_t cookie) {
    if (ppi_ == nullptr) return false;
    SimPpiAdapter& table = ppi_->adapter(adapter);
    auto it = std::find_if(table.entries.begin(), table.entries.end(), [&](const KOR_PPI_ENTRY& e) {
      // The low four bits hold the kind, so the 0x83 that missingSpare passes as flags counts as a
      // hot spare.
      return (e.flags & 0x0F) == kHotSpareKind && e.id1 == cookie;
    });
    if (it == table.entries.end()) return false;
    table.entries.erase(it);
    ++table.age;
    return true;
  };
  const FibHandler handler = [this, clearMissing](SimRequestContext& r, _FIB& fib) {
    SimContainers& ct = r.adapter.containers;
    const uint32_t code = korGetU32(fib.data, kCode);
    // A refused code goes to the container model before anything here is changed or logged.
    if (ct.refused.count(code) != 0) return ct.onFib(fib);
    const uint32_t p1 = korGetU32(fib.data, kP1), p2 = korGetU32(fib.data, kP2), p3 = korGetU32(fib.data, kP3);
    SimSpareAdapter& a = adapters_[r.adapter.number];
    SimCtAnswer answer;
    bool done = true;
    switch (code) {
      case 41:
        done = assign(r.adapter, a, p1, p2);
        answer.p1 = done ? kDone : kNotDone;
        break;
      case 42:
        if (p1 == kMissingSpare && a.legacyClear) {
          done = false;
          // This refusal travels as the FIB's status; the other failures answer in p1.
          answer.status = kFibRefused;
        } else {
          done = p1 == kMissingSpare ? clearMissing(r.adapter.number, p2) : clear(r.adapter, a, p1, p2);
          answer.p1 = done ? kDone : kNotDone;
        }
        break;
      case 43:
        // An unknown id gets 81 and no list, while a known container without spares gets 86 and,
        // with default settings, a count of 0.
        if (p1 != kGlobalList && !uidKnown(r.adapter, p1)) {
          done = false;
          answer.p1 = kNotDone;
        } else {
          answer.p1 = kListed;
          answer.data = listOf(r.adapter, a, p1);
        }
        break;
      case 197: {
        // The parameter is tried as a cookie first and as a slice only when no entry matches, so a
        // value that fits both leaves the disk alone. Unlike clear, the slice form succeeds even
        // when the disk has no role to lose.
        done = clearMissing(r.adapter.number, p1);
        SimDevice* d = done ? nullptr : r.adapter.sliceDevice(p1);
        if (d != nullptr && a.refusing.count(d) == 0) {
          d->spare = SimSpare::None;
          d->dedicatedTo.clear();
          done = true;
        }
        answer.p1 = done ? 1 : 0;
        break;
      }
      case 168:
        // Any other configured answer leaves the switch unchanged.
        if (a.optionAnswer == 218) a.automatic = p1 != 0;
        answer.p1 = a.optionAnswer;
        break;
      default:  // 169
        answer.p1 = a.optionAnswer;
        answer.p2 = a.automatic ? 1 : 0;
        break;
    }
    // Logged after the switch, when `done` holds the outcome, so refused requests are recorded
    // too.
    if (code != 168 && code != 169) a.requests.push_back({code, p1, p2, p3, done});
    return ct.reply(fib, answer);
  };
  for (uint32_t code : {41u, 42u, 43u, 197u, 168u, 169u}) host.answer(ctKey(code), handler, "SimSpares", this);
}

SimSpares::~SimSpares() { host_.withdraw(this); }

// Sets the role directly, without the checks of assign: a global spare becomes a dedicated one,
// and a refusing disk changes as well. An unknown adapter or container throws before the disk is
// touched.
void SimSpares::dedicate(SimDevice& disk, int adapter, uint32_t container) {
  const uint32_t uid = uidOf(adapter, container);
  if (!dedicatedTo(disk, uid)) disk.dedicatedTo.push_back(uid);
  disk.spare = SimSpare::Dedicated;
}

void SimSpares::missingSpare(int adapter, uint16_t deviceHandle, uint32_t cookie) {
  if (ppi_ == nullptr) throw std::logic_error("missing spares live in a PPI table");
  ppi_->adapter(adapter).addEntry(deviceHandle, 0x80 | kHotSpareKind, 1, 0, cookie);
}

// Throws std::out_of_range for an unknown container too, through at().
uint32_t SimSpares::uidOf(int adapter, uint32_t container) const {
  SimAdapter* a = host_.adapter(adapter);
  if (a == nullptr) throw std::out_of_range("no such adapter");
  return a->containers.uids.at(container);
}

}  // namespace sim
