#pragma once

// The simulated controller's containers: its in-memory partition table, its disks (slices) with
// their own partition tables, and the answers to the container commands (FIB 500). Each adapter
// of a SimHost has one model (SimAdapter::containers); a test builds the scenario on it:
//
//   auto& ct = host.adapter(0)->containers;
//   ct.addDisk(0x0010, 100000);                       // slice 0: device id, usable sectors
//   ct.addContainer(3, 2, {{0, 128, 5000}, {1, 128, 5000}});   // a mirror over two disks
//   ct.refuse(198);                                   // the adapter is older than CT 198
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

namespace sim {

class SimHost;

using SimPartition = std::array<uint8_t, 196>;

struct SimPiece {
  uint32_t slice;
  uint32_t start;
  uint32_t length;
};

struct SimDisk {
  uint32_t device = 0;
  uint32_t kind = 6;       // 6: a disk
  uint32_t length = 0;     // usable sectors
  bool validTable = true;  // a partition table with the signature word
  std::vector<SimPartition> table;  // the disk's own partition table
};

struct SimCtAnswer {
  uint32_t p1 = 0, p2 = 0, p3 = 0;
  std::vector<uint8_t> data;
};

struct SimContainers {
  uint32_t serial = 0x51A7;  // owner serial written into partitions
  uint32_t configAge = 7;
  uint32_t containerSlots = 64;
  std::vector<SimPartition> memory = std::vector<SimPartition>(1);  // entry 0 never used
  std::vector<SimDisk> disks;
  std::map<uint32_t, uint32_t> uids;  // container -> 32-bit unique id
  // What GET_CONTAINER_INFO (CT 178) tells of a container beyond its partitions: its firmware
  // type (reply param1; 0: the type of its partitions), state flags (word 12), usage (word 16),
  // blocks per member (word 532); READ_NAME (130) and GET_DELAY (58) answer its name and delay.
  struct SimCtrInfo {
    uint32_t type = 0;
    uint32_t flags = 0;
    uint32_t usage = 0;
    uint32_t memberBlocks = 0;
    char name[16] = {};
    uint32_t delay = 0;
  };
  std::map<uint32_t, SimCtrInfo> ctrInfo;
  // Further command models (carrying operations out on this model): asked in order before the
  // built-in answers; one that answers returns true.
  using CommandHook = std::function<bool(uint32_t code, uint32_t p1, uint32_t p2, uint32_t p3, const uint8_t* in,
                                         SimCtAnswer* out)>;
  std::vector<CommandHook> hooks;

  // ---- Scenario
  uint32_t addDisk(uint32_t device, uint32_t length, bool validTable = true);
  // A configured container of firmware type `type` over `pieces`; each piece goes into the
  // in-memory table and (when `onDisk`) into its disk's own table. Its uid is 0xC0DE0000 + number.
  void addContainer(uint32_t number, uint32_t type, const std::vector<SimPiece>& pieces, bool onDisk = true);
  // Removes the container's partitions from memory and from the disks; the age moves on.
  void deleteContainer(uint32_t number);
  static SimPartition partition(uint32_t owner, uint32_t age, uint32_t slice, uint32_t start, uint32_t length,
                                uint32_t type, uint32_t number, uint32_t flags = 1);

  // ---- Behaviour
  void refuse(uint32_t code) { refused.insert(code); }  // answered with reply status 2
  void accept(uint32_t code) { refused.erase(code); }
  void answer(uint32_t code, SimCtAnswer reply) { answers[code] = std::move(reply); }
  void wrongEcho(uint32_t code) { wrongEchoFor.insert(code); }
  // The first reply of a multi-packet read announces `total` bytes whatever the data.
  void lieAboutTotal(uint32_t total) { lyingTotal = total; lying = true; }
  // The stop reply's param1 (198 announces the first reply's param3 as the command's answer).
  uint32_t stopParam1 = 198;

  // ---- Seen
  std::map<uint32_t, uint64_t> codeCounts;  // CT code -> requests
  uint64_t countOf(uint32_t code) const {
    auto it = codeCounts.find(code);
    return it != codeCounts.end() ? it->second : 0;
  }

  // The handler's entry (FIB 500, answered in place).
  int onFib(_FIB& fib);

  std::set<uint32_t> refused;
  std::set<uint32_t> wrongEchoFor;
  std::map<uint32_t, SimCtAnswer> answers;
  bool lying = false;
  uint32_t lyingTotal = 0;

 private:
  bool commandAnswer(uint32_t code, uint32_t p1, uint32_t p2, const uint8_t* in, uint32_t count, SimCtAnswer* out);
  struct Transfer {
    std::vector<uint8_t> data;
    uint32_t handle = 0;
    bool open = false;
  } transfer_;
  uint32_t nextHandle_ = 0x7700;
};

// Registers the container-command answer on the host (SimHost's constructor calls it).
void installContainerCommands(SimHost& host);

// A disk-set source for the cache: every disk is in a disk set of its own, owned and usable by
// the connection's adapter (id 0xD5000000 + device).
KOR_STATUS simDriveInfo(KORAPI_CONTEXT* ctx, unsigned device, KOR_DISK_SET_INFO* info, unsigned* flags);

}  // namespace sim
