#include "sim/SimCreate.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace sim {

namespace {

// Payload offsets of the container-command FIB.
constexpr size_t kClass = 0, kCode = 4, kP1 = 8, kP2 = 12, kP3 = 16, kData = 32;
constexpr uint32_t kPacket = 432;
constexpr uint32_t kFirstSector = 128;  // a disk's data starts after its own table
constexpr size_t kFlaggedWord = 64;     // a member that awaits its initialisation

bool modelled(uint32_t code) {
  switch (code) {
    case 4:    // GET_CONTAINER_COUNT
    case 13:   // READ_SERIAL_NUMBER
    case 26:   // GEN_MIRROR
    case 27:   // GEN_MIRROR2
    case 44:   // VOLUME_ADD
    case 45:   // VOLUME_ADD2
    case 24:   // UNMIRROR
    case 30:   // split a mirror
    case 31:   // split a mirror's second half
    case 124:  // the older creation command
    case 171:  // CREATE_VOLUME_SET
    case 172:  // CREATE_STRIPE_SET
    case 179:  // CREATE_CONTAINER
      return true;
    default:
      return false;
  }
}

uint32_t word(const SimPartition& p, size_t offset) { return korGetU32(p.data(), offset); }
void setWord(SimPartition& p, size_t offset, uint32_t v) { korPutU32(p.data(), offset, v); }
uint32_t numberOf(const SimPartition& p) { return korGetU16(p.data(), kParFirstNumber); }
void setHalf(SimPartition& p, size_t offset, uint32_t v) {
  p[offset] = static_cast<uint8_t>(v & 0xFF);
  p[offset + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}
bool live(const SimPartition& p) { return word(p, kParOwnerSerial) != 0; }

// Every copy of the container's partitions: memory and the disks' own tables.
template <typename F>
void eachCopy(SimContainers& ct, uint32_t number, F&& f) {
  for (size_t i = 1; i < ct.memory.size(); ++i)
    if (live(ct.memory[i]) && numberOf(ct.memory[i]) == number) f(ct.memory[i]);
  for (SimDisk& disk : ct.disks)
    for (SimPartition& p : disk.table)
      if (live(p) && numberOf(p) == number) f(p);
}

// A run on a slice that no partition uses and that lies on the disk.
bool runFree(const SimContainers& ct, uint32_t slice, uint32_t start, uint32_t length) {
  if (ct.disks.size() <= slice || length == 0 || ct.deviceOf(slice) == 0xFFFFFFFFu) return false;
  const uint64_t end = static_cast<uint64_t>(start) + length;
  if (start < kFirstSector || end > static_cast<uint64_t>(kFirstSector) + ct.disks[slice].length) return false;
  for (size_t i = 1; i < ct.memory.size(); ++i) {
    const SimPartition& p = ct.memory[i];
    if (!live(p) || word(p, kParSlice) != slice) continue;
    const uint64_t from = word(p, kParStart), to = from + word(p, kParLength);
    if (start < to && end > from) return false;
  }
  return true;
}

uint32_t typeOf(const SimContainers& ct, uint32_t number) {
  for (size_t i = 1; i < ct.memory.size(); ++i)
    if (live(ct.memory[i]) && numberOf(ct.memory[i]) == number) return word(ct.memory[i], kParFirstType);
  return 0;
}

void addPiece(SimContainers& ct, uint32_t number, uint32_t type, const SimPiece& piece, bool flagged = false) {
  ++ct.configAge;
  SimPartition p = SimContainers::partition(ct.serial, ct.configAge, piece.slice, piece.start, piece.length, type, number);
  if (flagged) setWord(p, kFlaggedWord, 1);
  ct.place(p);
  if (ct.deviceOf(piece.slice) != 0xFFFFFFFFu) ct.disks[piece.slice].table.push_back(p);
}


// A RAID 10 (kind 10) is a stripe over mirrors of consecutive pairs, a RAID 50 (kind 14) a
// stripe over RAID 5s of its groups (the group size at byte 40): the members are containers of
// their own, numbered from the first number the host does not see (`hidden`), as a controller
// keeps them. False when the pieces do not divide or no numbers are left.
bool createLayered(SimContainers& ct, uint32_t kind, uint32_t number, uint32_t group, const std::vector<SimPiece>& pieces,
                   uint32_t hidden) {
  const size_t size = kind == 10 ? 2 : group;
  if (size == 0 || pieces.size() % size != 0) return false;
  std::vector<uint32_t> members;
  for (uint32_t next = hidden; members.size() < pieces.size() / size; ++next) {
    if (next >= ct.containerSlots) return false;
    if (next != number && !SimCreate::exists(ct, next)) members.push_back(next);
  }
  for (size_t g = 0; g < members.size(); ++g) {
    const std::vector<SimPiece> own(pieces.begin() + static_cast<long>(g * size),
                                    pieces.begin() + static_cast<long>((g + 1) * size));
    ct.addContainer(members[g], kind == 10 ? kSimMirror : kSimRaid5, own);
    eachCopy(ct, members[g], [](SimPartition& p) { setWord(p, kFlaggedWord, 1); });
  }
  ct.addContainerOf(number, kSimStripe, members);
  // Its information names the type asked for (RAID 10: 13, RAID 50: 26), past the types of
  // the partitions.
  ct.ctrInfo[number].type = kind == 10 ? 13 : 26;
  return true;
}

// Carries out a creation record (the new layout; the older one of kinds 1 to 4 reads the same):
// true when the container was made. `hidden` is the first container number the host does not
// see.
bool createFrom(SimContainers& ct, const uint8_t* r, bool old, uint32_t hidden) {
  const uint32_t kind = korGetU32(r, 0), number = korGetU32(r, 4);
  if (SimCreate::exists(ct, number) || number >= ct.containerSlots) return false;
  std::vector<SimPiece> pieces;
  if (kind == 2) {
    const uint32_t length = korGetU32(r, 8);
    for (uint32_t k = 0; k < 2; ++k) pieces.push_back({korGetU32(r, 32 + 8 * k), korGetU32(r, 36 + 8 * k), length});
  } else {
    if (old && kind > 4) return false;
    const uint32_t count = korGetU32(r, 8);
    if (count == 0 || count > 32) return false;
    for (uint32_t k = 0; k < count; ++k)
      pieces.push_back({korGetU32(r, 44 + 12 * k), korGetU32(r, 48 + 12 * k), korGetU32(r, 52 + 12 * k)});
  }
  for (size_t k = 0; k < pieces.size(); ++k) {
    if (!runFree(ct, pieces[k].slice, pieces[k].start, pieces[k].length)) return false;
    for (size_t j = 0; j < k; ++j)
      if (pieces[j].slice == pieces[k].slice && pieces[k].start < pieces[j].start + pieces[j].length &&
          pieces[j].start < pieces[k].start + pieces[k].length)
        return false;
  }
  if (kind == 10 || kind == 14) return createLayered(ct, kind, number, korGetU32(r, 40), pieces, hidden);
  ct.addContainer(number, kind, pieces);
  // The members of a redundant container await their initialisation (the flag word at 64).
  if (kind == 2 || kind == 4 || kind == 12)
    eachCopy(ct, number, [](SimPartition& p) { setWord(p, kFlaggedWord, 1); });
  return true;
}

}  // namespace

struct SimCreate::State {
  std::mutex mutex;
  std::map<int, SimCreateAdapter> adapters;

  void answer(SimCreateAdapter& a, SimContainers& ct, uint32_t code, const uint8_t* in, uint32_t p1, uint32_t p2,
              uint32_t p3, SimCtAnswer* out) {
    SimCtAnswer& r = *out;
    auto log = [&] {
      SimCtRequest q;
      q.code = code;
      q.p1 = p1;
      q.p2 = p2;
      q.p3 = p3;
      q.data.assign(in, in + kPacket);
      a.requests.push_back(q);
    };
    switch (code) {
      case 4:
        r.p1 = ct.containerSlots;
        r.p2 = a.hostVisible;
        r.p3 = a.partitionCapacity;
        return;
      case 13:
        r.data.assign(a.serial.begin(), a.serial.end());
        return;
      case 179:
        log();
        r.p1 = a.createReply == 305 && !createFrom(ct, in, false, a.hostVisible) ? 293 : a.createReply;
        return;
      case 124:
        log();
        r.p1 = a.oldCreateReply == 305 && !createFrom(ct, in, true, a.hostVisible) ? 293 : a.oldCreateReply;
        return;
      case 24:
      case 30:
      case 31: {  // the last half leaves the mirror: dropped, or (split) the container p2
        log();
        // Only a mirror has halves to part.
        if (membersOf(ct, p1) < 2 || typeOf(ct, p1) != 2 || (code != 24 && exists(ct, p2))) {
          r.p1 = 0;
          return;
        }
        size_t last = 0;
        for (size_t i = 1; i < ct.memory.size(); ++i)
          if (live(ct.memory[i]) && numberOf(ct.memory[i]) == p1) last = i;
        const SimPartition half = ct.memory[last];
        ++ct.configAge;
        auto same = [&](const SimPartition& p) {
          return live(p) && numberOf(p) == p1 && word(p, kParSlice) == word(half, kParSlice) &&
                 word(p, kParStart) == word(half, kParStart);
        };
        ct.memory[last].fill(0);  // the half's entry stays, as a hole
        for (SimDisk& d : ct.disks) d.table.erase(std::remove_if(d.table.begin(), d.table.end(), same), d.table.end());
        eachCopy(ct, p1, [&](SimPartition& p) { setWord(p, kParFirstType, 1); });
        if (code != 24) {
          ct.addContainer(p2, 1, {{word(half, kParSlice), word(half, kParStart), word(half, kParLength)}});
          r.p1 = 134;
        } else {
          r.p1 = 89;
        }
        return;
      }
      case 44: {  // VOLUME_ADD: c, slice, blocks
        log();
        if (!exists(ct, p1)) {
          r.p1 = 0;
          return;
        }
        const uint32_t start = freeRun(ct, p2, p3);
        if (start == ~0u) {
          r.p1 = 0;
          return;
        }
        addPiece(ct, p1, typeOf(ct, p1), {p2, start, p3});
        r.p1 = 7;
        return;
      }
      case 45: {  // VOLUME_ADD2: volume c, container a
        log();
        if (!exists(ct, p2) || !exists(ct, p1)) {
          r.p1 = 2;
          return;
        }
        ++ct.configAge;
        const uint32_t type = typeOf(ct, p1) != 0 ? typeOf(ct, p1) : 1;
        eachCopy(ct, p2, [&](SimPartition& p) {
          setWord(p, kParSecondType, 1);
          setHalf(p, kParSecondNumber, p1);
          setHalf(p, kParSecondValid, 1);
        });
        ct.addLevelPartition(p1, type, p2);
        r.p1 = 7;
        return;
      }
      case 26: {  // GEN_MIRROR: c, slice
        log();
        const uint32_t members = membersOf(ct, p1);
        if (members != 1) {
          r.p1 = 0;
          return;
        }
        const uint32_t length = static_cast<uint32_t>(blocksOf(ct, p1));
        const uint32_t start = freeRun(ct, p2, length);
        if (start == ~0u) {
          r.p1 = 0;
          return;
        }
        eachCopy(ct, p1, [&](SimPartition& p) { setWord(p, kParFirstType, 2); });
        addPiece(ct, p1, 2, {p2, start, length}, true);
        r.p1 = 37;
        return;
      }
      case 27: {  // GEN_MIRROR2: {container, count, {slice, start, length}...}
        log();
        const uint32_t c = korGetU32(in, 0), count = korGetU32(in, 4);
        if (!exists(ct, c) || count == 0 || count > 10) {
          r.p1 = 0;
          return;
        }
        std::vector<SimPiece> pieces;
        for (uint32_t k = 0; k < count; ++k)
          pieces.push_back({korGetU32(in, 8 + 12 * k), korGetU32(in, 12 + 12 * k), korGetU32(in, 16 + 12 * k)});
        for (const SimPiece& piece : pieces)
          if (!runFree(ct, piece.slice, piece.start, piece.length)) {
            r.p1 = 0;
            return;
          }
        eachCopy(ct, c, [&](SimPartition& p) { setWord(p, kParFirstType, 2); });
        for (const SimPiece& piece : pieces) addPiece(ct, c, 2, piece, true);
        r.p1 = 37;
        return;
      }
      case 171:
      case 172: {  // a container of containers: p1 the new number
        log();
        const uint32_t count = korGetU32(in, 0);
        if (count == 0 || count > 48 || exists(ct, p1)) {
          r.p1 = 0;
          return;
        }
        for (uint32_t k = 0; k < count; ++k)
          if (!exists(ct, korGetU32(in, 8 + 4 * k))) {
            r.p1 = 0;
            return;
          }
        std::vector<uint32_t> members;
        for (uint32_t k = 0; k < count; ++k) members.push_back(korGetU32(in, 8 + 4 * k));
        ct.addContainerOf(p1, code == 172 ? 3 : 1, members);
        r.p1 = code == 172 ? 322 : 7;
        return;
      }
      default:
        return;
    }
  }
};

SimCreate::SimCreate(SimHost& host) : state_(std::make_shared<State>()) {
  std::shared_ptr<State> state = state_;
  const FibHandler handler = [state](SimRequestContext& r, _FIB& fib) {
    uint8_t* d = fib.data;
    const uint32_t code = korGetU32(d, kCode);
    SimContainers& ct = r.adapter.containers;
    if (!modelled(code) || ct.refused.count(code) != 0 || ct.answers.count(code) != 0) return ct.onFib(fib);
    std::lock_guard<std::mutex> lock(state->mutex);
    ++ct.codeCounts[code];
    SimCtAnswer a;
    // A locked container is neither mirrored, split nor grown.
    if ((code == 24 || code == 26 || code == 30 || code == 31 || code == 44 || code == 45) && ct.locked(korGetU32(d, kP1)))
      a.p1 = 3;
    else
      state->answer(state->adapters[r.adapter.number], ct, code, d + kData, korGetU32(d, kP1), korGetU32(d, kP2),
                  korGetU32(d, kP3), &a);
    if (a.data.size() > kPacket) {
      // A longer answer goes out through the model's multi-packet transfer.
      --ct.codeCounts[code];
      ct.answers[code] = a;
      const int rc = ct.onFib(fib);
      ct.answers.erase(code);
      return rc;
    }
    korPutU32(d, kClass, 0);
    korPutU32(d, kCode, code);
    korPutU32(d, kP1, a.p1);
    korPutU32(d, kP2, a.p2);
    korPutU32(d, kP3, a.p3);
    std::memset(d + kData, 0, kPacket);
    if (!a.data.empty()) std::memcpy(d + kData, a.data.data(), std::min<size_t>(a.data.size(), kPacket));
    fib.Header.Size = static_cast<uint16_t>(kData + kPacket);
    return 0;
  };
  for (uint32_t code = 0; code < 256; ++code)
    if (modelled(code)) host.answer(ctKey(code), handler, "SimCreate");
}

SimCreateAdapter& SimCreate::adapter(int number) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->adapters[number];
}

uint32_t SimCreate::freeRun(const SimContainers& ct, uint32_t slice, uint32_t blocks) { return ct.freeRun(slice, blocks); }
uint64_t SimCreate::blocksOf(const SimContainers& ct, uint32_t number) { return ct.blocksOf(number); }
uint32_t SimCreate::membersOf(const SimContainers& ct, uint32_t number) { return ct.membersOf(number); }
bool SimCreate::exists(const SimContainers& ct, uint32_t number) { return ct.exists(number); }

}  // namespace sim
