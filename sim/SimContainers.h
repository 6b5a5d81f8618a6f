#pragma once

// The simulated controller's containers: its in-memory partition table, its disks (slices, the
// host's device records) with their own partition tables, and the answers to the container
// commands (FIB 500). Each adapter of a SimHost has one model (SimAdapter::containers); a test
// builds the scenario on it:
//
//   auto& ct = host.adapter(0)->containers;
//   ct.addDisk(0x0010, 100000);                       // slice 0: device id, usable sectors
//   ct.addContainer(3, 2, {{0, 128, 5000}, {1, 128, 5000}});   // a mirror over two disks
//   ct.refuse(198);                                   // the adapter is older than CT 198
//
// The commands about one disk read its record (SimDevice::slice): the slice information (63),
// the partition table (15, 200, 86), the slice of a device (154), reads (90; block 2 holds the
// failover spaces: the disk's spare roles and any set by hand), its cache policy (204, set by
// 203), its software sector (208, 209), the MBR write (6: the next read finds the controller's
// table, empty) and the deletion of its PPI bundles (207).
//
// Replies longer than one packet go out through the multi-packet protocol (CONTINUE_DATA /
// STOP_DATA). Commands the model does not know answer from `answer(code, ...)`, else with CT
// status 0 and no data.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_fib.h"
#include "sim/SimModel.h"

namespace sim {

class SimHost;

struct SimPiece {
  uint32_t slice;
  uint32_t start;
  uint32_t length;
};

// An adapter's slices as the container model numbers them: the slice record of each disk.
class SimSlices {
 public:
  explicit SimSlices(SimAdapter* adapter) : adapter_(adapter) {}
  size_t size() const;
  bool empty() const { return size() == 0; }
  SimSlice& operator[](size_t slice) const;  // throws for a number without a disk
  SimSlice& back() const { return (*this)[size() - 1]; }
  void clear();  // the adapter keeps no slices
  class iterator {
   public:
    iterator(const SimSlices* s, size_t k) : s_(s), k_(k) { skip(); }
    SimSlice& operator*() const { return (*s_)[k_]; }
    iterator& operator++() {
      ++k_;
      skip();
      return *this;
    }
    bool operator!=(const iterator& o) const { return k_ != o.k_; }

   private:
    void skip();
    const SimSlices* s_;
    size_t k_;
  };
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, size()); }
  void rebind(SimAdapter* adapter) { adapter_ = adapter; }

 private:
  SimAdapter* adapter_;
};

struct SimCtAnswer {
  uint32_t p1 = 0, p2 = 0, p3 = 0;
  std::vector<uint8_t> data;
  uint32_t status = 0;  // the FIB's status word: nonzero refuses the command
};

struct SimContainers {
  explicit SimContainers(SimAdapter* adapter) : disks(adapter), adapter_(adapter) {}
  SimContainers(const SimContainers&) = delete;
  SimContainers& operator=(const SimContainers&) = delete;

  uint32_t serial = 0x51A7;  // owner serial written into partitions (the adapter's serial number)
  uint32_t configAge = 7;
  uint32_t containerSlots = 64;
  std::vector<SimPartition> memory = std::vector<SimPartition>(1);  // entry 0 never used
  SimSlices disks;  // by slice number
  std::map<uint32_t, uint32_t> uids;  // container -> 32-bit unique id
  // What GET_CONTAINER_INFO (CT 178) tells of a container beyond its partitions: its firmware
  // type (reply param1; 0: the type of its partitions), state flags (word 12; bit 31 locked,
  // bit 28 read-only), usage (word 16), blocks per member (word 532), the containers a snapshot
  // links (words 548 and 552), the morph it takes part in (status at 556, the five containers'
  // numbers from 560); READ_NAME (130) and GET_DELAY (58) answer its name and delay.
  struct SimCtrInfo {
    uint32_t type = 0;
    uint32_t flags = 0;
    uint32_t usage = 0;
    uint32_t memberBlocks = 0;
    char name[16] = {};
    uint32_t delay = 0;
    std::pair<uint32_t, uint32_t> links{0, 0};
    uint32_t morphStatus = 0;
    std::array<uint32_t, 5> morphRefs = {~0u, ~0u, ~0u, ~0u, ~0u};  // original, source, destination, copy, temp
  };
  std::map<uint32_t, SimCtrInfo> ctrInfo;
  static constexpr uint32_t kLocked = 1u << 31;
  static constexpr uint32_t kReadOnly = 1u << 28;
  bool locked(uint32_t container) const;

  // ---- The container operations carried out on the model (sim/SimCtOps.cpp): lock, read-only,
  // mirror delay, zero and clear, promote, move, user flags, scrub and check, names, morph
  // restart, RAID 5 enable, destroy, partition-entry zero, reconfiguration and commit. Each
  // answers its success status, or the firmware's refusal: 3 for a locked container (a move, a
  // zeroing, a destroy unless unconditional), the command's own "no such container" status, 61 for a move onto a taken
  // number (63 beyond the numbers), 166 for a scrub of a container a job runs on.
  struct Operation {
    uint32_t code, p1, p2, p3;
    bool done;  // carried out (not refused)
  };
  std::vector<Operation> operations;      // every request of those codes, oldest first
  std::map<uint32_t, uint32_t> failures;  // code -> the status answered instead, nothing done
  std::map<uint32_t, uint16_t> userFlags;
  std::vector<uint32_t> zeroedEntries;    // partition numbers of ZERO_PAR_ENTRY
  // PAR_TO_32BITS_UID (167) of a partition whose number (word 0) is listed answers that unique
  // id: a partition another container wrote under the same container number.
  std::map<uint32_t, uint32_t> partitionUids;
  static bool isOperation(uint32_t code);
  // Requests of `code` carried out on `container` (with `p2` when given).
  uint32_t timesDone(uint32_t code, uint32_t container, uint32_t p2 = 0xFFFFFFFFu) const;

  // ---- Scenario
  // A disk at firmware id `device` of this adapter (made when absent) with a slice here: its
  // slice number.
  uint32_t addDisk(uint32_t device, uint32_t length, bool validTable = true);
  // The firmware id of the disk of a slice (0xFFFFFFFF: none).
  uint32_t deviceOf(uint32_t slice) const;
  // A configured container of firmware type `type` over `pieces`; each piece goes into the
  // in-memory table and (when `onDisk`) into its disk's own table. Its uid is 0xC0DE0000 + number.
  void addContainer(uint32_t number, uint32_t type, const std::vector<SimPiece>& pieces, bool onDisk = true);
  // A container of firmware type `type` over containers: one partition of its own per member,
  // lying on that member (sector 0, the member's number in the disk field, in memory only), and
  // the members' partitions name it as their second level. Its uid is 0xC0DE0000 + number.
  void addContainerOf(uint32_t number, uint32_t type, const std::vector<uint32_t>& members);
  // The partition of its own that a container of containers has on one member.
  void addLevelPartition(uint32_t number, uint32_t type, uint32_t member);
  // The container's cache settings, kept in every copy of its partitions (the read byte 137: bit 0
  // read cache; the write byte 136: bit 0 when protected, bit 1 on, bits 2 and 3 status).
  void setCacheSettings(uint32_t number, uint8_t read, uint8_t write);
  // The memory copy of the container's partition on `slice`, or null; and the flag word of that
  // partition in every copy, `clear` bits cleared and `set` bits set (the broken flag 0x80
  // marks it dead).
  SimPartition* partitionOn(uint32_t number, uint32_t slice);
  void setPartitionFlags(uint32_t number, uint32_t slice, uint32_t clear, uint32_t set);
  // Removes the container's partitions from memory (their entries stay, as holes) and from the
  // disks; the age moves on.
  void deleteContainer(uint32_t number);
  // Takes the container offline: it leaves the memory table (its entries become holes) and
  // stays on its disks.
  void unloadContainer(uint32_t number);
  // Puts a partition into the first free entry of the memory table (past the end when none is
  // free): its entry number.
  uint32_t place(const SimPartition& p);
  static SimPartition partition(uint32_t owner, uint32_t age, uint32_t slice, uint32_t start, uint32_t length,
                                uint32_t type, uint32_t number, uint32_t flags = 1);
  // The first free run of `blocks` on the slice (from sector 128), or ~0u.
  uint32_t freeRun(uint32_t slice, uint32_t blocks) const;
  // Blocks and member partitions of a container in the memory table; whether it exists (also
  // as a container of containers, known by its members' second level).
  uint64_t blocksOf(uint32_t number) const;
  uint32_t membersOf(uint32_t number) const;
  bool exists(uint32_t number) const;

  // ---- Behaviour
  void refuse(uint32_t code) { refused.insert(code); }  // answered with reply status 2
  void accept(uint32_t code) { refused.erase(code); }
  void answer(uint32_t code, SimCtAnswer reply) { answers[code] = std::move(reply); }
  void wrongEcho(uint32_t code) { wrongEchoFor.insert(code); }
  // The first reply of a multi-packet read announces `total` bytes whatever the data.
  void lieAboutTotal(uint32_t total) { lyingTotal = total; lying = true; }
  // The stop reply's param1 (198 announces the first reply's param3 as the command's answer).
  uint32_t stopParam1 = 198;

  // Software sectors: the reply of 208 and 209 (218 the success).
  uint32_t sectorStatus = 218;

  // ---- Seen
  std::map<uint32_t, uint64_t> codeCounts;  // CT code -> requests
  uint64_t countOf(uint32_t code) const {
    auto it = codeCounts.find(code);
    return it != codeCounts.end() ? it->second : 0;
  }
  // Data reads (90) by slice, and those at or beyond the disk's capacity.
  std::map<uint32_t, uint64_t> reads;
  uint64_t readsBeyondCapacity = 0;

  // The handler's entry (FIB 500, answered in place).
  int onFib(_FIB& fib);
  // Sends `answer` for the request in `fib` as the model sends its own (refusals, echoes,
  // packets): a test's wrapper answering one request of a code.
  int reply(_FIB& fib, const SimCtAnswer& answer);
  // Announces `data` in the answer in `fib` as a multi-packet transfer (parameter 1 201, the total
  // in 2, `param3` in 3, the handle in 4) that CONTINUE_DATA and STOP_DATA then serve: the one
  // transfer protocol of the firmware, also for the answers of other command classes.
  void openTransfer(_FIB& fib, const std::vector<uint8_t>& data, uint32_t param3);

  std::set<uint32_t> refused;
  std::set<uint32_t> wrongEchoFor;
  std::map<uint32_t, SimCtAnswer> answers;
  bool lying = false;
  uint32_t lyingTotal = 0;

  void rebind(SimAdapter* adapter) {
    adapter_ = adapter;
    disks.rebind(adapter);
  }

 private:
  bool commandAnswer(uint32_t code, uint32_t p1, uint32_t p2, const uint8_t* in, uint32_t count, SimCtAnswer* out);
  bool diskAnswer(uint32_t code, uint32_t p1, uint32_t p2, const uint8_t* in, SimCtAnswer* out);
  bool operationAnswer(uint32_t code, uint32_t p1, uint32_t p2, uint32_t p3, const uint8_t* in, SimCtAnswer* out);
  void move(uint32_t from, uint32_t to);
  bool busy(uint32_t container) const;
  SimAdapter* adapter_;
  // Open multi-packet transfers by handle: a caller's transfer stays readable while another
  // thread's command opens one of its own, as each reply names its own handle.
  static constexpr size_t kOpenTransfers = 16;
  std::map<uint32_t, std::vector<uint8_t>> transfers_;
  uint32_t nextHandle_ = 0x7700;
};

// Registers the container-command answer on the host (SimHost's constructor calls it).
void installContainerCommands(SimHost& host);

// A disk-set source for the cache: every disk is in a disk set of its own, owned and usable by
// the connection's adapter (id 0xD5000000 + device).
KOR_STATUS simDriveInfo(KORAPI_CONTEXT* ctx, unsigned device, KOR_DISK_SET_INFO* info, unsigned* flags);

}  // namespace sim
