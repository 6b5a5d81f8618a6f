#pragma once

// The container operations the simulated controller carries out on its container model (lock
// and unlock, read-only and read-write, mirror delay, zeroing and clearing, promotion, moves,
// user flags, scrubs and checks, labels, morph restarts, RAID 5 enables, destruction, the
// partition-entry zero, reconfiguration and the commit of the drive configuration) are
// SimContainers' own; this is a test's view of what they did, and its knob to refuse one.
//
//   sim::SimCtOps ops(host.adapter(0)->containers);   // counts from here
//   ... KorContainer(handle, ref, KOR_CO_LOCK, nullptr) ...
//   EXPECT_EQ(ops.count(50), 1u);                      // LOCK_CONTAINER requests
//   EXPECT_TRUE(ops.locked(3));

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/SimContainers.h"

namespace sim {

class SimCtOps {
 public:
  explicit SimCtOps(SimContainers& model);  // forgets the operations seen before
  SimCtOps(const SimCtOps&) = delete;
  SimCtOps& operator=(const SimCtOps&) = delete;

  // ---- The model, as the operations left it
  bool exists(uint32_t container) const;
  // Partitions of the container are left in some disk's own table.
  bool onDisks(uint32_t container) const;
  bool locked(uint32_t container) const { return model_.locked(container); }
  bool readOnly(uint32_t container) const;
  uint32_t delay(uint32_t container) const;
  uint16_t userFlags(uint32_t container) const;
  std::string name(uint32_t container) const;
  uint32_t zeroed(uint32_t container) const { return model_.timesDone(59, container, 0); }   // ZERO (59, p2 0)
  uint32_t cleared(uint32_t container) const { return model_.timesDone(59, container, 64); }  // clear file system
  uint32_t scrubbed(uint32_t container) const;                                                // 61, 67, 141, 142
  uint32_t promoted(uint32_t container) const { return model_.timesDone(71, container); }
  uint32_t levels(uint32_t container) const { return model_.timesDone(98, container); }      // ADD_LEVEL
  uint32_t restarted(uint32_t container) const { return model_.timesDone(149, container); }  // RESTART_MORPH
  uint32_t commits() const;
  std::vector<uint32_t> erasedEntries() const { return model_.zeroedEntries; }  // ZERO_PAR_ENTRY partitions
  // Requests of a CT code that reached the model, and their parameters (oldest first).
  uint64_t count(uint32_t code) const;
  struct Request {
    uint32_t code, p1, p2, p3;
  };
  std::vector<Request> requests() const;
  // The CT codes that change a container (everything but queries).
  static bool acts(uint32_t code) { return SimContainers::isOperation(code) && code != 107; }
  uint64_t actingRequests() const;

  // ---- Behaviour
  std::map<uint32_t, uint32_t>& partitionUids;  // the model's (SimContainers::partitionUids)
  // The code's next answers carry `ct` as the firmware status (and change nothing).
  void failWith(uint32_t code, uint32_t ct) { model_.failures[code] = ct; }
  void clearFailures() { model_.failures.clear(); }

 private:
  SimContainers& model_;
};

}  // namespace sim
