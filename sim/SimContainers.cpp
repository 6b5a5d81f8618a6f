/*
 * Answers container commands for one simulated adapter from three stores: the in-memory partition
 * table, the partition tables kept in the disks' slice records, and per-container maps. Scenario
 * calls such as addContainer and deleteContainer edit those stores, and requests enter through
 * onFib. There a code passes the refusal check and the transfer protocol, then takes a scripted
 * answer or else goes to operationAnswer, diskAnswer and commandAnswer in turn until one accepts
 * it. The chosen answer is written back over the request in the same payload, directly when it
 * fits one packet and through openTransfer when it does not. In both kinds of table an owner
 * serial of zero marks an entry as empty, so each scan tests it before trusting the container
 * number.
 */
#include "sim/SimContainers.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <stdexcept>

#include "apps/korapi/fa_swsector.h"
#include "sim/SimHost.h"

namespace sim {

namespace {

// Payload offsets of the container-command FIB.
constexpr size_t kClass = 0, kCode = 4, kP1 = 8, kP2 = 12, kP3 = 16, kP4 = 20, kP5 = 24, kCount = 28, kData = 32;
// Data bytes in one reply, and the unit of the CONTINUE_DATA index: an 840-byte answer is read as
// index 0 (432 bytes) and index 1 (408 bytes).
constexpr uint32_t kPacket = 432;

// Grows the buffer with zeros when the word lies past its end, so an answer can be built from an
// empty vector; writing at 0 and then at 4 leaves 8 bytes.
void put(std::vector<uint8_t>& bytes, size_t offset, uint32_t v) {
  if (bytes.size() < offset + 4) bytes.resize(offset + 4);
  korPutU32(bytes.data(), offset, v);
}

void putPartition(SimPartition& p, size_t offset, uint32_t v) { korPutU32(p.data(), offset, v); }
uint32_t getPartition(const SimPartition& p, size_t offset) { return korGetU32(p.data(), offset); }
// The first-level number only. A container known just by its members' second level has to be
// looked up through kParSecondNumber, as exists() does.
uint32_t numberOf(const SimPartition& p) { return korGetU16(p.data(), kParFirstNumber); }

// Copies the first `size` bytes of each partition, so `size` must not exceed a SimPartition.
// Records past the end of the table stay zero.
std::vector<uint8_t> records(const std::vector<SimPartition>& table, uint32_t count, uint32_t size) {
  std::vector<uint8_t> bytes(static_cast<size_t>(count) * size, 0);
  for (uint32_t i = 0; i < count && i < table.size(); ++i)
    std::memcpy(bytes.data() + static_cast<size_t>(i) * size, table[i].data(), size);
  return bytes;
}

}  // namespace

// The slice number goes into both the disk and the slice field; addLevelPartition later replaces
// the disk field alone. An `owner` of 0 would make the result count as a hole.
SimPartition SimContainers::partition(uint32_t owner, uint32_t age, uint32_t slice, uint32_t start, uint32_t length,
                                      uint32_t type, uint32_t number, uint32_t flags) {
  SimPartition p{};
  putPartition(p, kParConfigAge, age);
  putPartition(p, kParStart, start);
  putPartition(p, kParLength, length);
  putPartition(p, kParOwnerSerial, owner);
  putPartition(p, kParDisk, slice);
  putPartition(p, kParSlice, slice);
  putPartition(p, kParFirstType, type);
  // The number is 16 bits wide, low byte first: 300 (0x012C) is stored as 0x2C, 0x01.
  p[kParFirstNumber] = static_cast<uint8_t>(number & 0xFF);
  p[kParFirstNumber + 1] = static_cast<uint8_t>(number >> 8);
  putPartition(p, kParFlags, flags);
  return p;
}

// ---- Slices -------------------------------------------------------------------------------

size_t SimSlices::size() const { return adapter_->slices.size(); }

// The reference points into the device's own record, so changes made through it are what the disk
// commands answer from.
SimSlice& SimSlices::operator[](size_t slice) const {
  SimDevice* d = adapter_->sliceDevice(static_cast<uint32_t>(slice));
  if (d == nullptr) throw std::out_of_range("no disk under that slice number");
  return d->slice;
}

void SimSlices::clear() { adapter_->slices.clear(); }

// Dereferencing a slice number without a disk throws, so iteration steps over such numbers. It
// stops at size(), which is what makes the iterator equal to end().
void SimSlices::iterator::skip() {
  while (k_ < s_->size() && s_->adapter_->sliceDevice(static_cast<uint32_t>(k_)) == nullptr) ++k_;
}

uint32_t SimContainers::addDisk(uint32_t device, uint32_t length, bool validTable) {
  SimDevice& d = adapter_->addDeviceById(device);
  d.slice.length = length;
  d.slice.largest = length;
  d.slice.mbr = validTable ? SimSliceMbr::Present : SimSliceMbr::Absent;
  // Partitions start at sector 128, so the raw capacity has to cover the usable length plus that
  // lead: 100000 usable sectors need 100128. A disk that is already larger keeps its capacity.
  if (d.scsi.capacity < static_cast<uint64_t>(length) + 128) d.scsi.capacity = length + 128;
  return adapter_->addSlice(d);
}

namespace {
// A zeroed entry is a hole. This is why `serial` must stay nonzero: partitions written with serial
// 0 would be skipped by every lookup that uses this test.
bool livePartition(const SimPartition& p) { return getPartition(p, kParOwnerSerial) != 0; }
}  // namespace

// Filling holes first keeps the entry numbers of all other partitions unchanged. When there is no
// hole the vector grows, which can invalidate pointers handed out by partitionOn. The search
// begins at 1 because entry 0 is reserved.
uint32_t SimContainers::place(const SimPartition& p) {
  for (size_t i = 1; i < memory.size(); ++i)
    if (!livePartition(memory[i])) {
      memory[i] = p;
      return static_cast<uint32_t>(i);
    }
  memory.push_back(p);
  return static_cast<uint32_t>(memory.size() - 1);
}

// The id starts as 0xFFFFFFFF, and that value is returned when the slice has no disk.
uint32_t SimContainers::deviceOf(uint32_t slice) const {
  const SimDevice* d = adapter_->sliceDevice(slice);
  uint32_t id = 0xFFFFFFFFu;
  if (d != nullptr) d->addressOn(*adapter_, nullptr, &id);
  return id;
}


// Works on the memory table only, so a container that was unloaded no longer occupies space here.
// Example: on a slice of length 10000 with a partition at 128 of 5000 blocks, a request for 5000
// moves from 128 to 5128 and fits exactly, ending at 10128; a request for 5001 gives ~0u.
uint32_t SimContainers::freeRun(uint32_t slice, uint32_t blocks) const {
  const SimDevice* d = adapter_->sliceDevice(slice);
  if (d == nullptr || blocks == 0) return ~0u;
  const uint64_t end = 128ull + d->slice.length;
  uint64_t at = 128;
  while (at + blocks <= end) {
    uint64_t next = at;
    for (size_t i = 1; i < memory.size(); ++i) {
      const SimPartition& p = memory[i];
      if (!livePartition(p) || getPartition(p, kParSlice) != slice) continue;
      const uint64_t from = getPartition(p, kParStart), to = from + getPartition(p, kParLength);
      // The table is not sorted by start, so one pass takes the furthest end among the partitions
      // overlapping the candidate. Any gap jumped over lies inside the candidate run and is
      // therefore too small.
      if (at < to && at + blocks > from) next = std::max(next, to);
    }
    // No overlap was found in a whole pass. Otherwise the scan repeats from the new position,
    // which may hit partitions that did not matter before; `at` grows each time, so the loop ends.
    if (next == at) return static_cast<uint32_t>(at);
    at = next;
  }
  return ~0u;
}

// Adds up raw partition lengths whatever the container type: a mirror of two 5000-block pieces
// counts 10000.
uint64_t SimContainers::blocksOf(uint32_t number) const {
  uint64_t blocks = 0;
  for (size_t i = 1; i < memory.size(); ++i)
    if (livePartition(memory[i]) && numberOf(memory[i]) == number) blocks += getPartition(memory[i], kParLength);
  return blocks;
}

uint32_t SimContainers::membersOf(uint32_t number) const {
  uint32_t members = 0;
  for (size_t i = 1; i < memory.size(); ++i)
    if (livePartition(memory[i]) && numberOf(memory[i]) == number) ++members;
  return members;
}

// The second pass finds a container that has no partitions of its own in memory but is still named
// as second level by a live entry.
bool SimContainers::exists(uint32_t number) const {
  if (membersOf(number) != 0) return true;
  for (size_t i = 1; i < memory.size(); ++i) {
    const SimPartition& p = memory[i];
    if (livePartition(p) && korGetU16(p.data(), kParSecondValid) != 0 && korGetU16(p.data(), kParSecondNumber) == number)
      return true;
  }
  return false;
}

void SimContainers::addContainer(uint32_t number, uint32_t type, const std::vector<SimPiece>& pieces, bool onDisk) {
  // Raised once before the loop, so all pieces of the container carry the same new age.
  ++configAge;
  for (const SimPiece& piece : pieces) {
    place(partition(serial, configAge, piece.slice, piece.start, piece.length, type, number));
    // The deviceOf test comes first because indexing `disks` throws for a slice without a disk.
    // Such a piece then exists in memory only.
    if (onDisk && deviceOf(piece.slice) != 0xFFFFFFFFu)
      disks[piece.slice].table.push_back(partition(serial, configAge, piece.slice, piece.start, piece.length, type, number));
  }
  uids[number] = 0xC0DE0000u + number;
}

// The members have to be configured beforehand: their existing partitions are marked in memory and
// on disk, and the length of each level partition is taken from them. A member without partitions
// yields a level partition of length 0.
void SimContainers::addContainerOf(uint32_t number, uint32_t type, const std::vector<uint32_t>& members) {
  ++configAge;
  auto secondLevel = [&](SimPartition& p) {
    putPartition(p, kParSecondType, type);
    p[kParSecondNumber] = static_cast<uint8_t>(number & 0xFF);
    p[kParSecondNumber + 1] = static_cast<uint8_t>((number >> 8) & 0xFF);
    // The flag is read back as a 16-bit value and any nonzero value counts, so both bytes are
    // written.
    p[kParSecondValid] = 1;
    p[kParSecondValid + 1] = 0;
  };
  for (uint32_t member : members) {
    for (size_t i = 1; i < memory.size(); ++i)
      if (livePartition(memory[i]) && numberOf(memory[i]) == member) secondLevel(memory[i]);
    for (SimDisk& disk : disks)
      for (SimPartition& p : disk.table)
        if (livePartition(p) && numberOf(p) == member) secondLevel(p);
    addLevelPartition(number, type, member);
  }
  uids[number] = 0xC0DE0000u + number;
}

void SimContainers::addLevelPartition(uint32_t number, uint32_t type, uint32_t member) {
  // On no slice: it lives in the memory table only.
  constexpr uint32_t kNoSlice = 0xFFFF;
  // The length field has 32 bits while the sum has 64, so larger sums are capped at 0xFFFFFFFF.
  const uint64_t blocks = std::min<uint64_t>(blocksOf(member), 0xFFFFFFFFu);
  SimPartition p = partition(serial, configAge, kNoSlice, 0, static_cast<uint32_t>(blocks), type, number);
  // Overwrites the 0xFFFF that partition() put into the disk field. The slice field keeps 0xFFFF,
  // so freeRun does not count this entry against a real slice.
  putPartition(p, kParDisk, member);
  place(p);
}

// Memory and disk copies change together so that both tables report the same settings. Unlike
// setPartitionFlags, this leaves configAge alone.
void SimContainers::setCacheSettings(uint32_t number, uint8_t read, uint8_t write) {
  constexpr size_t kWriteCache = 136, kReadCache = 137;
  auto set = [&](SimPartition& p) {
    if (!livePartition(p) || numberOf(p) != number) return;
    p[kWriteCache] = write;
    p[kReadCache] = read;
  };
  for (size_t i = 1; i < memory.size(); ++i) set(memory[i]);
  for (SimDisk& disk : disks)
    for (SimPartition& p : disk.table) set(p);
}

// Returns the first match, and the pointer refers into `memory`: do not keep it across a call that
// may add partitions.
SimPartition* SimContainers::partitionOn(uint32_t number, uint32_t slice) {
  for (size_t i = 1; i < memory.size(); ++i)
    if (livePartition(memory[i]) && numberOf(memory[i]) == number && getPartition(memory[i], kParSlice) == slice)
      return &memory[i];
  return nullptr;
}

void SimContainers::setPartitionFlags(uint32_t number, uint32_t slice, uint32_t clear, uint32_t set) {
  ++configAge;
  auto change = [&](SimPartition& p) {
    if (!livePartition(p) || numberOf(p) != number || getPartition(p, kParSlice) != slice) return;
    // Bits are cleared before others are set, so a bit given in both masks ends up set. Flags 1
    // with clear 1 and set 0x80 become 0x80.
    putPartition(p, kParFlags, (getPartition(p, kParFlags) & ~clear) | set);
  };
  for (size_t i = 1; i < memory.size(); ++i) change(memory[i]);
  for (SimDisk& disk : disks)
    for (SimPartition& p : disk.table) change(p);
}

void SimContainers::deleteContainer(uint32_t number) {
  ++configAge;
  auto gone = [number](const SimPartition& p) { return getPartition(p, kParOwnerSerial) != 0 && numberOf(p) == number; };
  // The table keeps its entry numbers: the container's entries become holes.
  for (size_t i = 1; i < memory.size(); ++i)
    if (gone(memory[i])) memory[i].fill(0);
  // Disk tables are compacted, unlike the memory table, where the count from GET_PARTITION_COUNT
  // stays the same after a deletion.
  for (SimDisk& disk : disks) disk.table.erase(std::remove_if(disk.table.begin(), disk.table.end(), gone), disk.table.end());
  uids.erase(number);
}

// The uid and the disk copies remain. CONTAINER_EXISTS looks at memory only, so it then answers 0
// unless another live entry names the container as its second level.
void SimContainers::unloadContainer(uint32_t number) {
  ++configAge;
  for (size_t i = 1; i < memory.size(); ++i)
    if (getPartition(memory[i], kParOwnerSerial) != 0 && numberOf(memory[i]) == number) memory[i].fill(0);
}

// The commands about one disk, answered from its record.
bool SimContainers::diskAnswer(uint32_t code, uint32_t p1, uint32_t p2, const uint8_t* in, SimCtAnswer* out) {
  // Returning true means the code was handled here, even if the answer is a refusal; false lets
  // onFib try commandAnswer. `p1` is a device id for 154, 203, 204 and 207 to 209, but a slice
  // number for 63, 15, 90 and 6.
  SimCtAnswer& a = *out;
  switch (code) {
    case 154: {  // GET_SLICE_FROM_DEVT: the slice, and words 3, 4 and 6 of the record
      const SimDevice* d = adapter_->deviceById(p1);
      const int32_t slice = d != nullptr ? adapter_->sliceOf(*d) : -1;
      a.p1 = slice >= 0 ? static_cast<uint32_t>(slice) : 0xFFFFFFFFu;
      a.data.assign(32, 0);
      if (slice >= 0) {
        put(a.data, 12, serial);
        put(a.data, 16, p1);
        put(a.data, 24, d->slice.type);
      }
      return true;
    }
    case 63: {  // GET_SLICE_INFO
      a.data.assign(32, 0);
      const SimDevice* d = adapter_->sliceDevice(p1);
      if (d == nullptr) return true;
      // A missing disk gives a successful reply of zeros, whereas this case refuses the command
      // through the status word, and onFib then sends no data.
      if (d->slice.refuseInfo) {
        a.status = 1;
        return true;
      }
      put(a.data, 12, deviceOf(p1));
      put(a.data, 20, d->slice.type);
      put(a.data, 24, d->slice.length);
      put(a.data, 28, d->slice.largest);
      return true;
    }
    case 15: {  // READ_MBR
      const SimDevice* d = adapter_->sliceDevice(p1);
      a.p1 = 0;
      if (d == nullptr) return true;
      if (d->slice.refuseMbr) {
        a.status = 1;
        return true;
      }
      // An unreadable table answers p1 0 without data. An absent one is still a completed read: p1
      // 132 with a zero first word.
      if (d->slice.mbr == SimSliceMbr::Unreadable) return true;
      a.p1 = 132;
      put(a.data, 0, d->slice.mbr == SimSliceMbr::Present ? 137558u : 0u);
      put(a.data, 4, static_cast<uint32_t>(d->slice.table.size()));
      a.data.resize(28);
      return true;
    }
    case 90: {  // READ_DATA of slice p1, block p2: block 2 holds the failover spaces' marks
      const SimDevice* d = adapter_->sliceDevice(p1);
      a.p1 = 0;
      if (d == nullptr) return true;
      ++reads[p1];
      // Reads past the capacity are counted but still answered with a full block.
      if (p2 >= d->scsi.capacity) ++readsBeyondCapacity;
      a.p1 = 208;
      // 512 bytes exceed one packet, so the reply becomes a transfer and the 208 reaches the
      // caller in parameter 3.
      a.data.assign(512, 0);
      // One mark per failover role of the disk: those set by hand, and its spare roles.
      const uint32_t spaces = d->slice.failoverSpaces + (d->spare == SimSpare::Global ? 1u : 0u) +
                              static_cast<uint32_t>(d->dedicatedTo.size());
      // Marks are consecutive words from the start of the block: one space set by hand, a global
      // spare role and one dedication fill bytes 0, 4 and 8. The limit of 64 keeps them within the
      // first 256 bytes.
      if (p2 == 2)
        for (uint32_t k = 0; k < spaces && k < 64; ++k) put(a.data, 4 * k, 0x1FA11FA1u);
      return true;
    }
    case 6: {  // WRITE_MBR of slice p1: the controller's table, empty, on the disk
      SimDevice* d = adapter_->sliceDevice(p1);
      if (d == nullptr) {
        a.status = 1;
        return true;
      }
      d->slice.mbr = SimSliceMbr::Present;
      // Only the disk's own table is emptied; the memory table still lists the partitions on this
      // slice.
      d->slice.table.clear();
      if (d->slice.type == 3) d->slice.type = 6;  // the host's partition table is gone
      return true;
    }
    case 203: {  // set the per-device cache policy (p2: 1 on, 0 off)
      SimDevice* d = adapter_->deviceById(p1);
      // These refusals travel as 37 in p1 with status 0, so a caller has to check p1 as well as
      // the status word.
      if (d == nullptr || adapter_->sliceOf(*d) < 0 || d->slice.refuseCachePolicy || p2 > 1) {
        a.p1 = 37;
        return true;
      }
      d->slice.cachePolicy = p2;
      a.p1 = 218;
      return true;
    }
    case 207: {  // delete the device's PPI bundles
      SimDevice* d = adapter_->deviceById(p1);
      if (d == nullptr || adapter_->sliceOf(*d) < 0) {
        a.p1 = 37;
        return true;
      }
      d->ppiBundles = 0;
      a.p1 = 218;
      return true;
    }
    case 204: {  // per-device cache policy
      const SimDevice* d = adapter_->deviceById(p1);
      if (d == nullptr || adapter_->sliceOf(*d) < 0 || d->slice.refuseCachePolicy) {
        a.p1 = 37;
        return true;
      }
      a.p1 = 218;
      a.p2 = d->slice.cachePolicy;
      return true;
    }
    case 208:
    case 209: {  // the software sector of a device: read, write
      SimDevice* d = adapter_->deviceById(p1);
      if (d == nullptr) {
        a.p1 = 219;
        return true;
      }
      a.p1 = sectorStatus;
      if (code == 209) {
        // With any other sectorStatus the write is answered but the stored sector stays as it was.
        // Reads return their data whatever the status is.
        if (sectorStatus == 218) {
          std::memcpy(d->slice.sector.data(), in, d->slice.sector.size());
          d->slice.hasSector = true;
        }
        return true;
      }
      // A sector that was written takes precedence. Without one, a candidate spare gets a freshly
      // formatted sector carrying its mark, and any other disk 384 zero bytes.
      if (d->slice.hasSector) {
        a.data.assign(d->slice.sector.begin(), d->slice.sector.end());
      } else if (d->slice.candidateSpare) {
        KORAPI_SW_METADATA sector;
        CT_FormatSWSector(&sector);
        sector.candidateSpare = 1;
        a.data.assign(reinterpret_cast<const uint8_t*>(&sector), reinterpret_cast<const uint8_t*>(&sector) + sizeof sector);
      } else {
        a.data.assign(384, 0);
      }
      return true;
    }
    default:
      return false;
  }
}

bool SimContainers::commandAnswer(uint32_t code, uint32_t p1, uint32_t /*p2*/, const uint8_t* in, uint32_t count,
                                  SimCtAnswer* out) {
  SimCtAnswer& a = *out;
  switch (code) {
    case 1:  // GET_SLICE_COUNT
      a.p1 = static_cast<uint32_t>(adapter_->slices.size());
      return true;
    case 2:  // GET_PARTITION_COUNT
      // Counts entry 0 and the holes too, so it is the upper bound for entry numbers, not the
      // number of live partitions. A fresh model answers 1.
      a.p1 = static_cast<uint32_t>(memory.size());
      return true;
    case 4:  // GET_CONTAINER_COUNT
      a.p1 = containerSlots;
      return true;
    case 11:  // READ_CONFIG_AGE
      a.p1 = configAge;
      return true;
    case 198:  // in-memory partitions, 196-byte records
    case 85:   // the same, older 160-byte records
      a.p1 = 202;
      // A record's position is its entry number, so holes are sent as zeros. Two 196-byte records
      // (392 bytes) fit one packet; three (588) need a transfer.
      a.data = records(memory, static_cast<uint32_t>(memory.size()), code == 198 ? 196 : 160);
      return true;
    case 200:
    case 86: {
      a.p1 = 204;
      if (const SimDevice* d = adapter_->sliceDevice(p1))
        a.data = records(d->slice.table, static_cast<uint32_t>(d->slice.table.size()), code == 200 ? 196 : 160);
      return true;
    }
    case 153:  // CONTAINER_EXISTS (also a container of containers, by its members' second level)
      a.p1 = exists(p1) ? 1 : 0;
      return true;
    case 165: {  // CID_TO_32BITS_UID
      auto it = uids.find(p1);
      if (it == uids.end()) {
        a.p1 = 194;
      } else {
        a.p1 = 0;
        a.p2 = it->second;
      }
      return true;
    }
    case 167: {  // PAR_TO_32BITS_UID: the uid of the level's container of the partition sent
      SimPartition p{};
      std::memcpy(p.data(), in, p.size());
      // p1 of 1 selects the second-level container, anything else the first. An unknown container
      // gives uid 0 with p1 still 0, unlike the 194 of the lookup by number.
      const uint32_t number = p1 == 1 ? korGetU16(p.data(), kParSecondNumber) : numberOf(p);
      auto it = uids.find(number);
      a.p1 = 0;
      a.p2 = it != uids.end() ? it->second : 0;
      return true;
    }
    case 178:
    case 5: {  // container information: member count, block count
      // Taken only when no live partition carries the number itself; containers that still have
      // their level partitions use the general path below.
      if (code == 178 && membersOf(p1) == 0 && exists(p1)) {
        // A container of containers: its size and kind from its members' second level.
        std::set<uint32_t> members;
        uint64_t blocks = 0;
        uint32_t type = 0;
        for (size_t i = 1; i < memory.size(); ++i) {
          const SimPartition& p = memory[i];
          if (!livePartition(p) || korGetU16(p.data(), kParSecondValid) == 0 || korGetU16(p.data(), kParSecondNumber) != p1)
            continue;
          // A set, because one member can own several partitions. Two mirrors of two 5000-block
          // pieces each count as 2 members and 20000 blocks.
          members.insert(numberOf(p));
          blocks += getPartition(p, kParLength);
          type = getPartition(p, kParSecondType);
        }
        a.data.assign(840, 0);
        put(a.data, 0, static_cast<uint32_t>(members.size()));
        put(a.data, 4, static_cast<uint32_t>(blocks));
        put(a.data, 8, static_cast<uint32_t>(blocks >> 32));
        auto info = ctrInfo.find(p1);
        if (info != ctrInfo.end()) put(a.data, 16, info->second.usage);
        a.p1 = type;
        return true;
      }
      uint32_t members = 0;
      uint64_t blocks = 0;
      for (size_t i = 1; i < memory.size(); ++i) {
        if (getPartition(memory[i], kParOwnerSerial) == 0 || numberOf(memory[i]) != p1) continue;
        ++members;
        blocks += getPartition(memory[i], kParLength);
      }
      a.data.assign(code == 178 ? 840 : kOldContainerInfoSize, 0);
      put(a.data, 0, members);
      put(a.data, 4, static_cast<uint32_t>(blocks));
      put(a.data, 8, static_cast<uint32_t>(blocks >> 32));
      a.p1 = 0;
      {
        // The member partition numbers (u16 slots in the older record), state, usage and type.
        const bool newer = code == 178;
        uint32_t slot = 0, type = 0;
        // The 128 slots end exactly where the next field begins: the last one covers bytes 528 to
        // 531 in the newer record, before 532, and 274 to 275 in the older, before 276.
        for (size_t i = 1; i < memory.size() && slot < 128; ++i) {
          if (getPartition(memory[i], kParOwnerSerial) == 0 || numberOf(memory[i]) != p1) continue;
          if (type == 0) type = getPartition(memory[i], kParFirstType);
          if (newer) {
            put(a.data, 20 + 4 * slot, static_cast<uint32_t>(i));
          } else {
            a.data[20 + 2 * slot] = static_cast<uint8_t>(i & 0xFF);
            a.data[21 + 2 * slot] = static_cast<uint8_t>(i >> 8);
          }
          ++slot;
        }
        auto info = ctrInfo.find(p1);
        if (info != ctrInfo.end()) {
          put(a.data, 12, info->second.flags);
          put(a.data, 16, info->second.usage);
          put(a.data, newer ? 532 : 276, info->second.memberBlocks);
          if (newer) {
            put(a.data, 548, info->second.links.first);
            put(a.data, 552, info->second.links.second);
            put(a.data, 556, info->second.morphStatus);
            for (size_t k = 0; k < info->second.morphRefs.size(); ++k)
              put(a.data, 560 + 4 * k, info->second.morphRefs[k]);
          }
          // A type set by the scenario overrides the one found in the partitions; 0 leaves that
          // one in place.
          if (info->second.type != 0) type = info->second.type;
        }
        a.p1 = type;  // both layouts answer the firmware type beside the record
      }
      return true;
    }
    case 130: {  // READ_NAME
      auto info = ctrInfo.find(p1);
      a.p1 = 218;
      a.data.assign(16, 0);
      // All 16 bytes are copied, so a name of full length arrives without a terminating zero.
      if (info != ctrInfo.end()) std::memcpy(a.data.data(), info->second.name, 16);
      return true;
    }
    case 58: {  // GET_DELAY
      auto info = ctrInfo.find(p1);
      a.p1 = 0;
      a.p2 = info != ctrInfo.end() ? info->second.delay : 0;
      return true;
    }
    default:
      break;
  }
  (void)count;
  return false;
}

// The return value is 0 on each path; refusals are reported inside the payload. Its first word
// holds the class in the request and the status in the reply.
int SimContainers::onFib(_FIB& fib) {
  uint8_t* d = fib.data;
  if (fib.Header.Size == 12) {  // name-server query: one mount object of the container
    // Read before the memset, which clears the same buffer.
    const uint32_t container = korGetU32(d, 8);
    std::memset(d, 0, sizeof fib.data);
    korPutU32(d, 4, 3);
    korPutU32(d, 8, 1);
    korPutU32(d, 12, container);
    fib.Header.Size = 12 + 88;
    return 0;
  }
  if (korGetU32(d, kClass) != 2) {  // not a container command: no such request here
    korPutU32(d, kClass, 2);
    return 0;
  }
  const uint32_t code = korGetU32(d, kCode);
  // Counted before the refusal check, so countOf includes refused requests.
  ++codeCounts[code];
  // The parameters are taken out now because the reply is written over the same words.
  const uint32_t p1 = korGetU32(d, kP1), p2 = korGetU32(d, kP2), p3 = korGetU32(d, kP3);
  const uint32_t count = korGetU32(d, kCount);
  fib.Header.Size = static_cast<uint16_t>(kData + kPacket);
  if (refused.count(code) != 0) {
    korPutU32(d, kClass, 2);
    return 0;
  }
  korPutU32(d, kClass, 0);
  korPutU32(d, kCode, wrongEchoFor.count(code) != 0 ? code + 1 : code);

  if (code == CT_CODE_CONTINUE_DATA || code == CT_CODE_STOP_DATA) {
    const uint32_t handle = korGetU32(d, kP4);
    std::memset(d + kData, 0, kPacket);
    auto open = transfers_.find(handle);
    if (open == transfers_.end()) {
      korPutU32(d, kClass, 3);  // no such transfer
      return 0;
    }
    if (code == CT_CODE_CONTINUE_DATA) {
      const std::vector<uint8_t>& data = open->second;
      const uint64_t offset = static_cast<uint64_t>(korGetU32(d, kP5)) * kPacket;
      // A short last chunk is followed by zeros, and an index past the end gives zeros with status
      // 0. For 840 bytes, index 1 copies 408 and index 2 (offset 864) copies nothing.
      if (offset < data.size())
        std::memcpy(d + kData, data.data() + offset, std::min<size_t>(kPacket, data.size() - static_cast<size_t>(offset)));
      return 0;
    }
    // The handle is gone from here on; a later CONTINUE_DATA or second STOP_DATA for it gets
    // status 3.
    transfers_.erase(open);
    korPutU32(d, kP1, stopParam1);
    korPutU32(d, kP2, 0);
    korPutU32(d, kP3, 0);
    return 0;
  }

  SimCtAnswer a;
  // A scripted answer replaces the model entirely: the handlers are not called, so the request
  // changes nothing in the tables.
  auto given = answers.find(code);
  if (given != answers.end()) {
    a = given->second;
  } else if (!operationAnswer(code, p1, p2, p3, d + kData, &a) && !diskAnswer(code, p1, p2, d + kData, &a) &&
             !commandAnswer(code, p1, p2, d + kData, count, &a)) {
    a.p1 = 0;
  }
  (void)p3;
  if (a.status != 0) {
    korPutU32(d, kClass, a.status);
    return 0;
  }
  // Must come after the handlers, which read the request's data from this area; 209 and 167 would
  // otherwise see zeros.
  std::memset(d + kData, 0, kPacket);
  // Exactly 432 bytes still go out directly. While `lying` is set even a short answer becomes a
  // transfer. Only p1 of the answer survives on this path; its p2 and p3 are not sent.
  if (a.data.size() > kPacket || lying) {
    // Longer than a packet: announce the transfer, the command's own status travels in p3.
    openTransfer(fib, a.data, a.p1);
    return 0;
  }
  korPutU32(d, kP1, a.p1);
  korPutU32(d, kP2, a.p2);
  korPutU32(d, kP3, a.p3);
  if (!a.data.empty()) std::memcpy(d + kData, a.data.data(), a.data.size());
  return 0;
}

void SimContainers::openTransfer(_FIB& fib, const std::vector<uint8_t>& data, uint32_t param3) {
  // A transfer never stopped is dropped once too many are open, oldest handle first.
  if (transfers_.size() >= kOpenTransfers) transfers_.erase(transfers_.begin());
  // Handles only count up and the map is ordered by handle, which is why its first element is the
  // oldest transfer.
  const uint32_t handle = nextHandle_++;
  transfers_[handle] = data;
  std::memset(fib.data + kData, 0, kPacket);
  korPutU32(fib.data, kP1, 201);
  // The false total changes the announcement only; CONTINUE_DATA still serves the real data.
  korPutU32(fib.data, kP2, lying ? lyingTotal : static_cast<uint32_t>(data.size()));
  korPutU32(fib.data, kP3, param3);
  korPutU32(fib.data, kP4, handle);
}

// Installs the answer for a single pass through onFib and then restores the earlier scripted
// answer, or removes the entry if there was none. Refusals still win, and CONTINUE_DATA and
// STOP_DATA never look at scripted answers.
int SimContainers::reply(_FIB& fib, const SimCtAnswer& answer) {
  const uint32_t code = korGetU32(fib.data, kCode);
  auto kept = answers.find(code);
  const bool had = kept != answers.end();
  const SimCtAnswer before = had ? kept->second : SimCtAnswer{};
  answers[code] = answer;
  const int result = onFib(fib);
  if (had)
    answers[code] = before;
  else
    answers.erase(code);
  return result;
}

void installContainerCommands(SimHost& host) {
  host.answer(fibKey(KOR_FIB_CONTAINER_COMMAND),
              [](SimRequestContext& r, _FIB& fib) { return r.adapter.containers.onFib(fib); }, "SimContainers");
  // A SCSI sub-command no device model answers is refused, its buffer left scribbled over.
  host.answer(SimKey{KOR_FIB_CONTAINER_COMMAND, 3, kAnyField, kAnyField},
              [](SimRequestContext&, _FIB& fib) {
                const uint32_t size = fib.Header.Size;
                // The first 20 bytes are spared and the fill stops at the smaller of the request's
                // size and the payload: a size of 100 overwrites bytes 20 to 99.
                if (size > 20) std::memset(fib.data + 20, 0xEE, std::min<uint32_t>(size - 20, kFibPayloadSize - 20));
                korPutU32(fib.data, 0, 2);
                return 0;
              },
              "SimContainers (SCSI refusal)");
}

// `info` must point to a record, as it is cleared first, while `flags` may be null. Device 0x10
// gets set id 0xD5000010, so distinct devices never share a set.
KOR_STATUS simDriveInfo(KORAPI_CONTEXT* ctx, unsigned device, KOR_DISK_SET_INFO* info, unsigned* flags) {
  std::memset(info, 0, sizeof *info);
  korPutU32(info->bytes, 0, 0xD5000000u + device);
  korPutU32(info->bytes, 64, CT_AdapterSerial(ctx));
  korPutU32(info->bytes, 80, 2);
  korPutU32(info->bytes, 88, 1);
  if (flags != nullptr) *flags = 0;
  return KOR_STATUS_SUCCESS;
}

}  // namespace sim
