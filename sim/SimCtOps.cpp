/*
 * Carries out container operations on the adapter's SimContainers model and offers a view to
 * inspect the outcome. A request enters operationAnswer, which logs it, runs it through a fixed
 * series of refusals and then changes the partitions in memory, the disks' tables or the
 * per-container maps. SimCtOps holds no results of its own: its queries read the model's maps,
 * tables and operations log. That log separates requests received from requests done, and the
 * counting methods differ in which of the two they report.
 */
#include "sim/SimCtOps.h"

#include <algorithm>
#include <cstring>

#include "sim/SimHost.h"

namespace sim {

namespace {

uint32_t numberOf(const SimPartition& p) { return korGetU16(p.data(), kParFirstNumber); }
bool used(const SimPartition& p) { return korGetU32(p.data(), kParOwnerSerial) != 0; }
// Stores the low byte first, so 0x0102 becomes the bytes 02 01; bits above 16 are dropped.
void setHalf(SimPartition& p, size_t offset, uint32_t v) {
  p[offset] = static_cast<uint8_t>(v & 0xFF);
  p[offset + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

// The firmware's success status of each operation.
const std::map<uint32_t, uint32_t>& successes() {
  // The keys also decide which codes count as operations: isOperation and operationAnswer both
  // look here, so a new case in the switch below is reached only once its code has a row.
  static const std::map<uint32_t, uint32_t> table = {
      {14, 0},   {17, 59},  {21, 64},   {25, 0},    {34, 0},    {49, 13},  {50, 11},   {51, 141},
      {52, 141}, {59, 0},   {61, 163},  {67, 163},  {71, 186},  {98, 216}, {106, 236}, {107, 237},
      {120, 287}, {131, 218}, {133, 308}, {134, 309}, {141, 163}, {142, 163}, {149, 253}, {152, 218},
  };
  return table;
}

// Each command's own answer for a container that does not exist (194 where the command has
// none of its own).
uint32_t noSuchContainer(uint32_t code) {
  switch (code) {
    case 21:
      return 60;
    case 25:
      return 1;
    case 59:
      return 154;
    case 61:
    case 67:
    case 141:
    case 142:
      return 168;
    case 71:
      return 188;
    case 149:
      return 256;
    default:
      return 194;
  }
}

// Codes whose parameter 1 is not a container.
bool containerFree(uint32_t code) { return code == 14 || code == 34 || code == 152; }
// Requests a locked container refuses with 3: a move, a zeroing, a destroy unless unconditional
// (parameter 2 set).
bool refusedWhenLocked(uint32_t code, uint32_t p2) { return (code == 17 && p2 == 0) || code == 21 || code == 59; }

}  // namespace

// ---- The model carrying the operations out ----------------------------------------------

bool SimContainers::isOperation(uint32_t code) { return successes().count(code) != 0; }

// A container without a ctrInfo entry counts as unlocked.
bool SimContainers::locked(uint32_t container) const {
  auto it = ctrInfo.find(container);
  return it != ctrInfo.end() && (it->second.flags & kLocked) != 0;
}

// Counts completed requests only, so refused ones do not show. A p2 of 0xFFFFFFFF matches any
// second parameter.
uint32_t SimContainers::timesDone(uint32_t code, uint32_t container, uint32_t p2) const {
  uint32_t n = 0;
  for (const Operation& op : operations)
    if (op.done && op.code == code && op.p1 == container && (p2 == 0xFFFFFFFFu || op.p2 == p2)) ++n;
  return n;
}

// A job of the adapter's task list runs on the container.
bool SimContainers::busy(uint32_t container) const {
  const SimTaskState& tasks = adapter_->host->taskState();
  auto it = tasks.jobs.find(adapter_->number);
  if (it == tasks.jobs.end()) return false;
  for (const SimJob& j : it->second)
    if (j.object == container && j.code > 100 && (j.status == 101 || j.status == 102)) return true;
  return false;
}

// The number `to` must be free, or the partitions of two containers would end up under one number;
// operationAnswer checks this before calling. It also keeps out a move onto itself, where the map
// steps below would write an entry and then erase it.
void SimContainers::move(uint32_t from, uint32_t to) {
  ++configAge;
  auto each = [&](SimPartition& p) {
    if (!used(p)) return;
    if (numberOf(p) == from) setHalf(p, kParFirstNumber, to);
    if (korGetU16(p.data(), kParSecondValid) != 0 && korGetU16(p.data(), kParSecondNumber) == from)
      setHalf(p, kParSecondNumber, to);
  };
  // Memory and the disks' own tables are renumbered together, at both levels, so neither copy
  // still names the old container.
  for (size_t i = 1; i < memory.size(); ++i) each(memory[i]);
  for (SimDisk& d : disks)
    for (SimPartition& p : d.table) each(p);
  // The partitions of a container of containers that lie on the moved one follow it.
  for (SimPartition& p : memory)
    if (used(p) && korGetU32(p.data(), kParStart) == 0 && korGetU32(p.data(), kParSlice) == 0xFFFF &&
        korGetU32(p.data(), kParDisk) == from)
      korPutU32(p.data(), kParDisk, to);
  // What is kept by container number moves with it: the uid, the information record (lock, name,
  // delay) and the user flags.
  auto uid = uids.find(from);
  if (uid != uids.end()) {
    uids[to] = uid->second;
    uids.erase(from);
  }
  auto info = ctrInfo.find(from);
  if (info != ctrInfo.end()) {
    ctrInfo[to] = info->second;
    ctrInfo.erase(from);
  }
  auto flags = userFlags.find(from);
  if (flags != userFlags.end()) {
    userFlags[to] = flags->second;
    userFlags.erase(from);
  }
}

// Returns true when `out` holds the answer, which includes refusals, whose status is in p1. False
// means the request was not answered here. The checks run in a fixed order, and the first that
// applies decides the status.
bool SimContainers::operationAnswer(uint32_t code, uint32_t p1, uint32_t p2, uint32_t p3, const uint8_t* in,
                                    SimCtAnswer* out) {
  SimCtAnswer& a = *out;
  // This lookup is answered ahead of the table and never logged, so requests() and count() do not
  // show it. A partition number that is not listed returns false.
  if (code == 167) {
    auto listed = partitionUids.find(korGetU32(in, kParNumber));
    if (listed == partitionUids.end()) return false;
    a.p1 = 0;
    a.p2 = listed->second;
    return true;
  }
  auto success = successes().find(code);
  if (success == successes().end()) return false;
  // Logged before any check with done false, so a refused request still appears in requests() and
  // count() but not in timesDone() or commits().
  operations.push_back(Operation{code, p1, p2, p3, false});
  // A configured failure wins over all later checks, even for a missing container, and leaves the
  // model's containers unchanged.
  auto failure = failures.find(code);
  if (failure != failures.end()) {
    a.p1 = failure->second;
    return true;
  }
  // A container known only from its disks' tables (gone from the configuration) can still be
  // destroyed; every other command needs a configured container.
  bool onDisks = false;
  for (const SimDisk& d : disks)
    for (const SimPartition& p : d.table)
      if (used(p) && numberOf(p) == p1) onDisks = true;
  // If container 5 is left only in a disk's table, command 17 on it passes here, while command 49
  // on it answers 194.
  if (!containerFree(code) && !exists(p1) && !(code == 17 && onDisks)) {
    a.p1 = noSuchContainer(code);
    return true;
  }
  if (refusedWhenLocked(code, p2) && locked(p1)) {
    a.p1 = 3;
    return true;
  }
  if ((code == 61 || code == 67 || code == 141 || code == 142) && busy(p1)) {
    a.p1 = 166;
    return true;
  }
  // The range is tested before occupancy: with 64 slots, target 64 answers 63, while an existing
  // container 5 as target answers 61.
  if (code == 21 && (p2 >= containerSlots || exists(p2))) {
    a.p1 = p2 >= containerSlots ? 63 : 61;
    return true;
  }
  // The table's status is the default, which a case below may replace. Nothing has been appended
  // since the push above, so back() is still this request.
  a.p1 = success->second;
  operations.back().done = true;
  switch (code) {
    case 14:
      // Here p1 is an index into memory, not a container number. It is noted even when it is 0 or
      // past the end, and the command still succeeds.
      zeroedEntries.push_back(p1);
      if (p1 != 0 && p1 < memory.size()) {
        // The entry goes from memory and from its disk's own table.
        const SimPartition gone = memory[p1];
        const uint32_t slice = korGetU32(gone.data(), kParSlice);
        // Guards the index into disks: a slice without a device has no table to clean.
        if (deviceOf(slice) != 0xFFFFFFFFu) {
          auto& table = disks[slice].table;
          table.erase(std::remove_if(table.begin(), table.end(),
                                     [&](const SimPartition& q) {
                                       // The disk's table has its own order, so the entry is found
                                       // by start and length rather than by index.
                                       return korGetU32(q.data(), kParStart) == korGetU32(gone.data(), kParStart) &&
                                              korGetU32(q.data(), kParLength) == korGetU32(gone.data(), kParLength);
                                     }),
                      table.end());
        }
        // Zeroed rather than erased, so the entries after it keep their indexes; with an owner
        // serial of 0, used() skips it.
        memory[p1].fill(0);
      }
      break;
    case 17:
      deleteContainer(p1);
      // Without these erasures a later container with the same number would inherit the lock,
      // name, delay and user flags.
      ctrInfo.erase(p1);
      userFlags.erase(p1);
      break;
    case 21:
      move(p1, p2);
      break;
    case 25:
      ctrInfo[p1].delay = p2;
      break;
    case 49:
      ctrInfo[p1].flags &= ~kLocked;
      break;
    case 50:
      ctrInfo[p1].flags |= kLocked;
      break;
    case 51:
      ctrInfo[p1].flags |= kReadOnly;
      break;
    case 52:
      ctrInfo[p1].flags &= ~kReadOnly;
      break;
    case 59:
      // Replaces the table's 0: a p2 of 64 resets the usage and answers 153, any other value
      // changes nothing and answers 159.
      if (p2 == 64) {
        a.p1 = 153;
        ctrInfo[p1].usage = 0;
      } else {
        a.p1 = 159;
      }
      break;
    case 106:
      // Only the low 16 bits are kept: 0x12345 is stored as 0x2345.
      userFlags[p1] = static_cast<uint16_t>(p2);
      break;
    case 107: {
      auto flags = userFlags.find(p1);
      a.p2 = flags != userFlags.end() ? flags->second : 0;
      break;
    }
    case 131:
      // Copies the full field as sent, so `in` must hold at least that many bytes. The name may
      // lack a terminator, which name() allows for.
      std::memcpy(ctrInfo[p1].name, in, sizeof ctrInfo[p1].name);
      break;
    case 133:  // LOCK_DRAINIO: locked, its I/O drained
      ctrInfo[p1].flags |= kLocked;
      break;
    case 134:  // CONTAINER_OFFLINE: gone from the controller's memory, kept on its disks
      unloadContainer(p1);
      // A lock left behind would make a later destroy from the disks' tables answer 3 unless its
      // p2 is set.
      ctrInfo[p1].flags &= ~kLocked;
      break;
    default:  // counted: scrubs and checks, promotion, levels, restarts, RAID 5, reconfiguration, commits
      break;
  }
  return true;
}

// ---- The view -----------------------------------------------------------------------------

SimCtOps::SimCtOps(SimContainers& model) : partitionUids(model.partitionUids), model_(model) {
  // The log belongs to the model, so creating another view on the same model also wipes what an
  // earlier view would report.
  model_.operations.clear();
  model_.zeroedEntries.clear();
}

// Looks at member partitions in the configuration; onDisks() looks at the disks' tables, and the
// two can differ.
bool SimCtOps::exists(uint32_t container) const { return model_.membersOf(container) != 0; }

bool SimCtOps::onDisks(uint32_t container) const {
  for (const SimDisk& disk : model_.disks)
    for (const SimPartition& p : disk.table)
      if (used(p) && numberOf(p) == container) return true;
  return false;
}

bool SimCtOps::readOnly(uint32_t c) const {
  auto it = model_.ctrInfo.find(c);
  return it != model_.ctrInfo.end() && (it->second.flags & SimContainers::kReadOnly) != 0;
}

uint32_t SimCtOps::delay(uint32_t c) const {
  auto it = model_.ctrInfo.find(c);
  return it != model_.ctrInfo.end() ? it->second.delay : 0;
}

uint16_t SimCtOps::userFlags(uint32_t c) const {
  auto it = model_.userFlags.find(c);
  return it != model_.userFlags.end() ? it->second : 0;
}

std::string SimCtOps::name(uint32_t c) const {
  auto it = model_.ctrInfo.find(c);
  if (it == model_.ctrInfo.end()) return "";
  // The length is bounded by the field, since a name that fills it has no terminator.
  return std::string(it->second.name, strnlen(it->second.name, sizeof it->second.name));
}

uint32_t SimCtOps::scrubbed(uint32_t c) const {
  // Sums four command codes, completed requests only: one 61 and two 141 on the container give 3.
  return model_.timesDone(61, c) + model_.timesDone(67, c) + model_.timesDone(141, c) + model_.timesDone(142, c);
}

// Unlike timesDone(), this ignores p1, because command 152 names no container there.
uint32_t SimCtOps::commits() const {
  uint32_t n = 0;
  for (const SimContainers::Operation& op : model_.operations)
    if (op.done && op.code == 152) ++n;
  return n;
}

// Includes refused and failed requests, unlike timesDone().
uint64_t SimCtOps::count(uint32_t code) const {
  return static_cast<uint64_t>(std::count_if(model_.operations.begin(), model_.operations.end(),
                                             [code](const SimContainers::Operation& r) { return r.code == code; }));
}

// In order of arrival; the done mark is not copied, so refused requests look like the others.
std::vector<SimCtOps::Request> SimCtOps::requests() const {
  std::vector<Request> out;
  for (const SimContainers::Operation& op : model_.operations) out.push_back(Request{op.code, op.p1, op.p2, op.p3});
  return out;
}

uint64_t SimCtOps::actingRequests() const {
  // Selects by code alone through acts(), so refused requests count too.
  return static_cast<uint64_t>(std::count_if(model_.operations.begin(), model_.operations.end(),
                                             [](const SimContainers::Operation& r) { return acts(r.code); }));
}

}  // namespace sim
