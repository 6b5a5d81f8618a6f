/*
 * Carries cluster commands out on the host's disk-set records and keeps a log for tests. A request
 * is logged by an observer, then the shared handler either returns a status the test has forced or
 * passes the data area to carryOut, which checks the request, changes the set or drive and writes
 * the answer in place. Membership is a pointer on each drive, so adding and removing drives only
 * moves that pointer. Logs, rescan counts and per-adapter settings live in one State behind a
 * mutex, which the handlers and the query methods both take.
 */
#include "sim/SimDiskSets.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace sim {

// The details begin at byte 8 of the event's payload, so this word is byte 40 there and the
// owner's is byte 44.
uint32_t SimDiskSetEvent::code() const { return korGetU32(details.data(), 32); }
uint32_t SimDiskSetEvent::owner() const { return korGetU32(details.data(), 36); }

namespace {

// The eight bytes before it hold the sub-command, later the status; 8 + 472 makes the 480 bytes
// the handler insists on.
constexpr uint32_t kData = 8;  // the data area in the FIB payload
constexpr uint32_t kDataSize = 472;

// The controller's statuses.
constexpr uint32_t kDone = 1;
constexpr uint32_t kNoDrive = 7;
constexpr uint32_t kRefused = 9;
// Covers both a set id the host does not know and a drive whose membership is wrong for the
// request.
constexpr uint32_t kNotOurs = 12;
constexpr uint32_t kNotAttached = 17;

constexpr uint32_t kPresent = 0x04;
constexpr uint32_t kNoSetOfOurs = 0x08;
constexpr uint32_t kLocked = 0x10;
constexpr uint32_t kAttached = 0x20;
constexpr uint32_t kMaxSets = 32;
// Sixteen ids split into 8-byte halves take 128 bytes each: first halves at 8 to 135, second
// halves at 136 to 263, with the count right after at 264.
constexpr uint32_t kListInRecord = 16;
constexpr uint32_t kMemberRoom = 66;  // ids a member list holds (264 bytes from 28)
constexpr uint32_t kDiskSetEvent = 0x400000;

// A test's count wins when it is zero or more; a negative one means the drives are counted.
uint32_t memberCount(const SimHost& host, const SimDiskSet& set) {
  return set.reportedMembers >= 0 ? static_cast<uint32_t>(set.reportedMembers)
                                  : static_cast<uint32_t>(host.members(set).size());
}

void putHeader(uint8_t* out, const SimHost& host, const SimAdapter& asking, const SimDiskSet& set) {
  std::memcpy(out, set.id.data(), 16);
  std::memcpy(out + 16, set.label, 32);
  korPutU32(out, 48, set.sequence);
  // The attachment is the owner's: the partner sees the set detached.
  const bool owner = set.owner != 0 && set.owner == asking.serial();
  korPutU32(out, 52, owner ? set.flags : set.flags & ~kAttached);
  korPutU64(out, 56, set.owner);
  korPutU64(out, 64, set.stamp);
  korPutU32(out, 72, set.attributes);
  korPutU32(out, 116, memberCount(host, set));
}

// A set the adapter sees: one with a member it reaches, or one without members (a test's).
bool seenBy(const SimHost& host, const SimAdapter& adapter, const SimDiskSet& set) {
  const std::vector<SimDevice*> members = host.members(set);
  if (members.empty()) return true;
  for (const SimDevice* d : members)
    if (d->addressOn(adapter, nullptr, nullptr)) return true;
  return false;
}

// A container loaded on an adapter (in its memory table) lies on a member of the set.
bool containersOn(const SimHost& host, const SimDiskSet& set) {
  // Every adapter that reaches a member is asked, so a container loaded on the partner blocks the
  // delete as well. Slice numbers belong to one adapter, which is why the member is looked up
  // again on each.
  for (const SimDevice* d : host.members(set)) {
    if (d->bus == nullptr) continue;
    for (const auto& reaching : d->bus->adapters) {
      const SimAdapter& a = *reaching.first;
      const int32_t slice = a.sliceOf(*d);
      if (slice < 0) continue;
      for (size_t i = 1; i < a.containers.memory.size(); ++i) {
        const SimPartition& p = a.containers.memory[i];
        // An entry with owner serial 0 is skipped as empty; without that test its zeroed slice
        // word would match a member at slice 0.
        if (korGetU32(p.data(), kParOwnerSerial) != 0 && korGetU32(p.data(), kParSlice) == static_cast<uint32_t>(slice))
          return true;
      }
    }
  }
  return false;
}

// Three values must agree: the record's owner, the owner named at byte 56 and the sender's serial.
// A set without an owner fails even when the request names 0.
bool isOwner(const SimAdapter& adapter, const SimDiskSet& set, const uint8_t* request) {
  const uint64_t owner = korGetU64(request, 56);
  return set.owner != 0 && owner == set.owner && owner == adapter.serial();
}

// A record at sequence 7 accepts only 8. The accepted number is then stored, so the same request
// sent twice is refused the second time.
bool nextSequence(const SimDiskSet& set, const uint8_t* request) { return korGetU32(request, 48) == set.sequence + 1; }

// Carries one sub-command out, its answer in `data`; the controller's status, or -errno when
// the driver request itself fails.
using RescanCounts = std::map<std::pair<int, uint32_t>, uint64_t>;

// Runs with the State mutex held by the handler, since the settings and rescan counts passed in
// belong to State. A negative result becomes a failed driver request, anything else a status in
// the answer.
int64_t carryOut(SimHost& host, SimAdapter& adapter, SimDiskSetAdapter& a, RescanCounts& rescans, uint32_t sub,
                 uint8_t* data, void* buffer) {
  SimDiskSet* set = nullptr;
  // These sub-commands carry the set id in the first 16 data bytes. Sub-command 15 has it at byte
  // 8 and so does its own lookup.
  switch (sub) {
    case 3: case 4: case 5: case 6: case 8: case 9: case 10: case 16: case 17: case 18:
      set = host.findDiskSet(data);
      break;
    default:
      break;
  }
  switch (sub) {
    case 2:
      ++rescans[{adapter.number, korGetU32(data, 0)}];
      return kDone;
    case 3: {  // CL_CREATE_DISK_SET
      // An id already in use is refused, and so is a new set once 32 exist.
      if (set != nullptr || host.diskSets().size() >= kMaxSets) return kRefused;
      if (korGetU64(data, 56) != adapter.serial() || korGetU32(data, 124) != 1) return kRefused;
      SimDevice* d = adapter.deviceById(korGetU32(data, 120));
      if (d == nullptr) return kNoDrive;
      if (d->drive.set != nullptr) return kNotOurs;
      // The record is made only after every check has passed, so a refused create leaves no empty
      // set behind.
      SimDiskSet& made = host.diskSet(data);
      std::memcpy(made.label, data + 16, 32);
      made.sequence = korGetU32(data, 48);
      made.flags = kPresent;
      made.owner = korGetU64(data, 56);
      made.stamp = korGetU64(data, 64);
      made.attributes = korGetU32(data, 72);
      made.reportedMembers = -1;
      d->drive.set = &made;
      return kDone;
    }
    case 4:  // CL_DELETE_DISK_SET
      if (set == nullptr) return kNotOurs;
      // Its containers go first (deleted, or taken offline).
      if (!isOwner(adapter, *set, data) || containersOn(host, *set)) return kRefused;
      host.removeDiskSet(*set);
      return kDone;
    case 5:    // CL_ADD_DRIVE
    case 6: {  // CL_REMOVE_DRIVE
      if (set == nullptr) return kNotOurs;
      // Drive changes neither check nor advance the sequence; only the ownership and update
      // sub-commands do.
      if (!isOwner(adapter, *set, data) || korGetU32(data, 124) != 1) return kRefused;
      SimDevice* d = adapter.deviceById(korGetU32(data, 120));
      if (d == nullptr) return kNoDrive;
      if (sub == 5) {
        // A drive in any set is turned down, this one included, so repeating an add answers 12.
        if (d->drive.set != nullptr) return kNotOurs;
        d->drive.set = set;
        return kDone;
      }
      if (d->drive.set != set) return kNotOurs;
      if (host.members(*set).size() <= 1) return kRefused;  // a set keeps a drive
      d->drive.set = nullptr;
      return kDone;
    }
    case 8:     // CL_TAKE_OWNERSHIP
    case 9:     // CL_RELEASE_OWNERSHIP
    case 10: {  // CL_FORCE_OWNERSHIP
      if (set == nullptr) return kNotOurs;
      // Common to all three: a stale sequence or a locked set stops even a forced takeover.
      if (!nextSequence(*set, data) || (set->flags & kLocked) != 0) return kRefused;
      const uint64_t named = korGetU64(data, 56);
      // Taking works only on a set without an owner, and an adapter can take it only for itself.
      if (sub == 8 && (set->owner != 0 || named != adapter.serial())) return kRefused;
      // An attached set cannot be released, so a detach (18) has to come first.
      if (sub == 9 && (set->owner == 0 || named != set->owner || (set->flags & kAttached) != 0)) return kRefused;
      // The current owner is not looked at, which is what sets forcing apart from taking.
      if (sub == 10 && named != adapter.serial()) return kRefused;
      set->owner = sub == 9 ? 0 : named;
      if (sub == 10) set->flags &= ~kAttached;  // the former owner's attachment goes with it
      set->sequence = korGetU32(data, 48);
      return kDone;
    }
    case 11: {  // CL_GET_DISK_SET
      // The lookup must precede the clearing below, because the id and the answer share the same
      // bytes.
      const SimDiskSet* found = host.findDiskSet(data);
      if (found == nullptr) return kNotOurs;
      std::memset(data, 0, 384);
      putHeader(data, host, adapter, *found);
      return kDone;
    }
    case 12: {  // CL_GET_DRIVE_INFO
      const SimDevice* drive = adapter.deviceById(korGetU32(data, 120));
      if (drive == nullptr) return kNoDrive;
      // Clearing stops at byte 120, so the drive id the caller sent stays in the answer.
      std::memset(data, 0, 120);
      if (drive->drive.set != nullptr)
        putHeader(data, host, adapter, *drive->drive.set);
      else
        korPutU32(data, 52, kNoSetOfOurs);
      // A code of zero or more set by the test is reported as it is; -1 derives 1 or 0 from
      // whether the drive's bus is shared.
      const int64_t shared = drive->drive.sharedChannel;
      korPutU32(data, 132, shared >= 0 ? static_cast<uint32_t>(shared) : drive->bus->shared() ? 1u : 0u);
      return kDone;
    }
    case 14: {  // CL_GET_ALL_DISK_SETS
      std::vector<const SimDiskSet*> seen;
      for (const SimDiskSet* s : host.diskSets())
        if (seenBy(host, adapter, *s)) seen.push_back(s);
      // The announced count, not the real one, picks the layout below. With reportedSets 20 and
      // three visible sets the answer goes to the caller's buffer, and the second halves start at
      // byte 160.
      const uint32_t n = a.reportedSets >= 0 ? static_cast<uint32_t>(a.reportedSets) : static_cast<uint32_t>(seen.size());
      korPutU32(data, 264, n);
      std::memset(data + 8, 0, 256);
      if (n <= kListInRecord) {
        for (size_t i = 0; i < seen.size() && i < kListInRecord; ++i) {
          std::memcpy(data + 8 + 8 * i, seen[i]->id.data(), 8);
          std::memcpy(data + 136 + 8 * i, seen[i]->id.data() + 8, 8);
        }
        return kDone;
      }
      // More than the record holds: n first halves, then n second halves, in the caller's
      // buffer; the controller writes no further than the length the request gives.
      if (buffer == nullptr) return -EFAULT;
      const uint64_t length = korGetU32(data, 280);
      uint8_t* out = static_cast<uint8_t*>(buffer);
      for (size_t i = 0; i < seen.size() && i < n; ++i) {
        // Each half is checked against the length by itself. With n 20 and a length of 160 the
        // first halves all fit and no second half is written. The 64-bit factor keeps a large
        // announced count from wrapping the offset.
        if (8 * i + 8 <= length) std::memcpy(out + 8 * i, seen[i]->id.data(), 8);
        if (8ull * n + 8 * i + 8 <= length) std::memcpy(out + 8ull * n + 8 * i, seen[i]->id.data() + 8, 8);
      }
      return kDone;
    }
    case 15: {  // CL_GET_MEMBERS
      const SimDiskSet* found = host.findDiskSet(data + 8);
      if (found == nullptr) return kNotOurs;
      std::vector<uint32_t> ids;
      for (const SimDevice* d : host.members(*found)) {
        uint32_t id = 0;
        // Ids are the asking adapter's own, so members it does not reach are left out of the list
        // and of the derived count.
        if (d->addressOn(adapter, nullptr, &id)) ids.push_back(id);
      }
      korPutU32(data, 24, found->reportedMembers >= 0 ? static_cast<uint32_t>(found->reportedMembers)
                                                       : static_cast<uint32_t>(ids.size()));
      std::memset(data + 28, 0, 4 * kMemberRoom);
      // Ids beyond the 66th are dropped, while the count at byte 24 still includes them.
      for (size_t i = 0; i < ids.size() && i < kMemberRoom; ++i) korPutU32(data, 28 + 4 * i, ids[i]);
      return kDone;
    }
    case 16:  // CL_UPDATE_DISK_SET
      if (set == nullptr) return kNotOurs;
      // A refusal here or on the next check comes before the first write, so label, attributes and
      // sequence change together or not at all.
      if (!nextSequence(*set, data) || (set->flags & kLocked) != 0 || !isOwner(adapter, *set, data)) return kRefused;
      if ((korGetU32(data, 72) & 3) == 3) return kRefused;  // a spare pool is never OS-managed
      std::memcpy(set->label, data + 16, 32);
      set->attributes = korGetU32(data, 72);
      set->sequence = korGetU32(data, 48);
      return kDone;
    case 17:  // CL_ATTACH
    case 18:  // CL_DETACH
      if (set == nullptr) return kNotOurs;
      if (!isOwner(adapter, *set, data)) return kRefused;
      // Only a detach minds the present state; attaching an attached set again simply succeeds.
      if (sub == 18 && (set->flags & kAttached) == 0) return kNotAttached;
      if (sub == 17)
        set->flags |= kAttached;
      else
        set->flags &= ~kAttached;
      return kDone;
    case 19:  // CL_CONTAINERS_ONLINE
      if (korGetU32(data, 256) > 16) return kRefused;
      // The status is whatever the test has set for this adapter, with nothing derived from the
      // containers.
      return a.containersOnline;
    case 258: {  // CL_GET_CLUSTER_INFO
      const SimClusterModel& c = a.cluster;
      // The pair as the host holds it: the partner, and per channel the partner's bus number.
      const SimAdapter* partner = adapter.partner();
      std::vector<std::pair<uint32_t, uint32_t>> map;
      uint32_t mask = 0;
      // Without a partner the map stays empty, so the answer announces no entries and a mask of 0.
      if (partner != nullptr) {
        for (size_t bus = 0; bus < adapter.channels.size(); ++bus) {
          // Both words stay all ones for a bus the partner is not on. If local bus 1 is the
          // partner's bus 2, entry 1 becomes 2 and 0, and bit 1 of the mask is set.
          std::pair<uint32_t, uint32_t> entry{0xFFFFFFFFu, 0xFFFFFFFFu};
          for (const auto& other : adapter.channels[bus].bus->adapters)
            if (other.first == partner) entry = {other.second, 0};
          if (entry.first != 0xFFFFFFFFu) mask |= 1u << bus;
          map.push_back(entry);
        }
      }
      // An override replaces the entries only; the mask still comes from the real pair.
      if (c.overrideMap) map = c.busMap;
      std::memset(data, 0, 272);
      std::memcpy(data, c.hostName, 51);
      std::memcpy(data + 64, c.adapterName, 16);
      korPutU64(data, 128, partner != nullptr ? partner->serial() : 0);
      korPutU32(data, 136, c.overrideCount ? c.entryCount : static_cast<uint32_t>(map.size()));
      korPutU32(data, 140, mask);
      // Sixteen entries of 8 bytes from byte 144 end at 272, the end of the cleared area, so a
      // longer map is cut there whatever the count says.
      for (size_t i = 0; i < map.size() && i < 16; ++i) {
        korPutU32(data, 144 + 8 * i, map[i].first);
        korPutU32(data, 148 + 8 * i, map[i].second);
      }
      return kDone;
    }
    default:  // host information, claims: taken note of
      return kDone;
  }
}

}  // namespace

// The handlers hold this through a shared pointer, so it stays alive for them after the
// SimDiskSets object is gone. The mutex guards all four members.
struct SimDiskSets::State {
  mutable std::mutex mutex;
  std::map<int, SimDiskSetAdapter> adapters;
  std::vector<SimClusterRequest> log;
  RescanCounts rescans;
  std::vector<SimDiskSetEvent> events;
};

SimDiskSets::SimDiskSets(SimHost& host) : host_(host), state_(std::make_shared<State>()) {
  std::shared_ptr<State> state = state_;
  // Every cluster command is logged, whichever model answers it.
  host.observe(fibKey(KOR_FIB_CLUSTER_COMMAND), [state](SimRequestContext& r, const _FIB& fib) {
    std::lock_guard<std::mutex> lock(state->mutex);
    SimClusterRequest request{r.adapter.number, korGetU32(fib.data, 0), fib.Header.Size, {}};
    std::memcpy(request.data.data(), fib.data + kData, kDataSize);
    // The log stops growing at 100000 entries, so it is the newest requests that go unrecorded.
    if (state->log.size() < 100000) state->log.push_back(request);
  });
  // The broadcasts of disk-set events, with what they carry.
  host.observe(aifKey(107), [state](SimRequestContext& r, const _FIB& fib) {
    // Other event types come under the same key and are passed over.
    if (korGetU32(fib.data, 4) != kDiskSetEvent) return;
    std::lock_guard<std::mutex> lock(state->mutex);
    SimDiskSetEvent event{r.adapter.number, kDiskSetEvent, {}};
    std::memcpy(event.details.data(), fib.data + 8, event.details.size());
    if (state->events.size() < 100000) state->events.push_back(event);
  });
  const FibHandler handler = [state](SimRequestContext& r, _FIB& fib) {
    std::lock_guard<std::mutex> lock(state->mutex);
    const uint32_t sub = korGetU32(fib.data, 0);
    SimDiskSetAdapter& a = state->adapters[r.adapter.number];
    int64_t status = 427;  // no such size: the firmware's own failure code
    if (fib.Header.Size == 480) {
      // A forced status skips carryOut entirely, so such a request changes no set, drive or rescan
      // count.
      auto forced = a.status.find(sub);
      if (forced != a.status.end()) {
        status = forced->second;
      } else {
        status = carryOut(r.host, r.adapter, a, state->rescans, sub, fib.data + kData, r.buffer);
        // Returns before the answer is written, so the payload's first word still holds the
        // sub-command.
        if (status < 0) return static_cast<int>(-status);
      }
    }
    // Only sub-commands in the test's status map get the filler; the model's own refusals do not.
    if (status != kDone && a.scribbleRefused && a.status.count(sub) != 0)
      std::memset(fib.data + kData, 0xDD, kDataSize);  // a refused answer carries bytes all the same
    // The status takes the place of the sub-command, which is why that was read into a variable
    // first.
    korPutU32(fib.data, 0, static_cast<uint32_t>(status));
    return 0;
  };
  // One handler serves every key below, and its copies share the same State.
  for (uint32_t sub : {2u, 3u, 4u, 5u, 6u, 8u, 9u, 10u, 11u, 12u, 14u, 15u, 16u, 17u, 18u, 19u, 258u})
    host.answer(clusterKey(sub), handler, "SimDiskSets");
  // The sub-commands no other model takes.
  host.answer(fibKey(KOR_FIB_CLUSTER_COMMAND), handler, "SimDiskSets");
}

SimDiskSetAdapter& SimDiskSets::adapter(int number) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // The reference outlives the lock but stays valid, as map entries do not move when other
  // adapters are added.
  return state_->adapters[number];
}

SimDiskSet& SimDiskSets::addSet(int, const void* id16) { return host_.diskSet(id16); }

SimDrive& SimDiskSets::addDrive(int number, uint32_t driveId, const void* setId16) {
  SimAdapter* a = host_.adapter(number);
  if (a == nullptr) throw std::out_of_range("no such adapter");
  SimDevice& d = a->addDeviceById(driveId);
  // Assigning the pointer also takes the drive out of any set it was in before.
  d.drive.set = setId16 != nullptr ? host_.findDiskSet(setId16) : nullptr;
  return d.drive;
}

SimDevice& SimDiskSets::drive(int number, uint32_t bus, uint32_t target, SimSliceMbr mbr, uint32_t sliceType,
                              int64_t sharedChannel) {
  auto lock = host_.lock();
  SimAdapter* a = host_.adapter(number);
  if (a == nullptr) throw std::out_of_range("no such adapter");
  SimDevice& d = a->addDevice(bus, target, 0, true);
  // On a shared bus both adapters of the pair get a slice of the disk, so either can use it.
  for (const auto& reaching : d.bus->adapters) reaching.first->addSlice(d);
  d.slice.mbr = mbr;
  d.slice.type = sliceType;
  d.drive.sharedChannel = sharedChannel;
  return d;
}

void SimDiskSets::clearSets() { host_.removeDiskSets(); }

void SimDiskSets::pair(int a, uint64_t ownerA, int b, uint64_t ownerB, uint32_t busesA, uint32_t busesB,
                       const std::vector<std::pair<uint32_t, uint32_t>>& shared) {
  // The 64-bit owner id is split over two serial fields: 0x100000002 gives a low word of 2 and a
  // high word of 1. Channels are set up on both sides before the host joins the buses named in the
  // shared list.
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
  // Callers get a copy, so requests arriving later do not alter what a test is looking at.
  return state_->log;
}

std::vector<SimClusterRequest> SimDiskSets::requests(int number, uint32_t subCommand) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::vector<SimClusterRequest> out;
  for (const SimClusterRequest& request : state_->log)
    if (request.adapter == number && request.subCommand == subCommand) out.push_back(request);
  return out;
}

uint64_t SimDiskSets::count(int number, uint32_t subCommand) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  uint64_t n = 0;
  for (const SimClusterRequest& request : state_->log)
    if (request.adapter == number && request.subCommand == subCommand) ++n;
  return n;
}

uint64_t SimDiskSets::rescans(int number, uint32_t mode) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Uses find, so asking about a mode that was never received gives 0 and adds no entry.
  auto it = state_->rescans.find({number, mode});
  return it != state_->rescans.end() ? it->second : 0;
}

std::vector<SimDiskSetEvent> SimDiskSets::events() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->events;
}

// Clears what was recorded only; forced statuses, other settings and the sets themselves stay.
void SimDiskSets::resetLog() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->log.clear();
  state_->rescans.clear();
  state_->events.clear();
}

}  // namespace sim
