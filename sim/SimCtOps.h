#pragma once

// The simulated controller carrying out the small container operations on its model: lock and
// unlock, read-only and read-write, mirror delay, zeroing and clearing, promotion, moves, user
// flags, scrubs and checks, labels, morph restarts, RAID 5 restores, destruction and the commit
// of the drive configuration. Each answers the firmware's success status and changes the model
// (SimContainers::ctrInfo, partitions, uids) the way the operation does.
//
//   sim::SimCtOps ops(host.adapter(0)->containers);   // registers its answers on the model
//   ... KorContainer(handle, ref, KOR_CO_LOCK, nullptr) ...
//   EXPECT_EQ(ops.count(50), 1u);                      // LOCK_CONTAINER requests carried out
//   EXPECT_TRUE(ops.locked(3));
//
// The object must outlive the requests (the model's hook refers to it).

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/SimContainers.h"

namespace sim {

class SimCtOps {
 public:
  explicit SimCtOps(SimContainers& model);
  ~SimCtOps();
  SimCtOps(const SimCtOps&) = delete;
  SimCtOps& operator=(const SimCtOps&) = delete;

  // ---- The model, as the operations left it
  bool exists(uint32_t container) const;
  // Partitions of the container are left in some disk's own table.
  bool onDisks(uint32_t container) const;
  bool locked(uint32_t container) const;
  bool readOnly(uint32_t container) const;
  uint32_t delay(uint32_t container) const;
  uint16_t userFlags(uint32_t container) const { return at(userFlags_, container); }
  std::string name(uint32_t container) const;
  uint32_t zeroed(uint32_t container) const { return at(zeroed_, container); }        // ZERO (59, p2 0)
  uint32_t cleared(uint32_t container) const { return at(cleared_, container); }      // clear file system (59, p2 64)
  uint32_t scrubbed(uint32_t container) const { return at(scrubbed_, container); }    // 61, 67, 141, 142
  uint32_t promoted(uint32_t container) const { return at(promoted_, container); }
  uint32_t levels(uint32_t container) const { return at(levels_, container); }        // ADD_LEVEL
  uint32_t restarted(uint32_t container) const { return at(restarted_, container); }  // RESTART_MORPH
  uint32_t commits() const { return commits_; }
  std::vector<uint32_t> erasedEntries() const { return erased_; }  // ZERO_PAR_ENTRY partitions
  // Requests of a CT code that reached this model, and their parameters (oldest first).
  uint64_t count(uint32_t code) const;
  struct Request {
    uint32_t code, p1, p2, p3;
  };
  std::vector<Request> requests() const { return log_; }
  // The CT codes that change a container (everything but queries).
  static bool acts(uint32_t code);
  uint64_t actingRequests() const;

  // ---- Behaviour
  // PAR_TO_32BITS_UID (167) of a partition whose number (word 0) is listed answers that unique
  // id: a partition another container wrote under the same container number.
  std::map<uint32_t, uint32_t> partitionUids;
  // The code's next answers carry `ct` as the firmware status (and change nothing).
  void failWith(uint32_t code, uint32_t ct) { failures_[code] = ct; }
  void clearFailures() { failures_.clear(); }

 private:
  static uint32_t at(const std::map<uint32_t, uint32_t>& m, uint32_t c) {
    auto it = m.find(c);
    return it != m.end() ? it->second : 0;
  }
  static uint16_t at(const std::map<uint32_t, uint16_t>& m, uint32_t c) {
    auto it = m.find(c);
    return it != m.end() ? it->second : 0;
  }
  bool answer(uint32_t code, uint32_t p1, uint32_t p2, uint32_t p3, const uint8_t* in, SimCtAnswer* out);
  void move(uint32_t from, uint32_t to);

  SimContainers& model_;
  size_t hookIndex_;
  std::map<uint32_t, uint16_t> userFlags_;
  std::map<uint32_t, uint32_t> zeroed_, cleared_, scrubbed_, promoted_, levels_, restarted_;
  uint32_t commits_ = 0;
  std::vector<uint32_t> erased_;
  std::vector<Request> log_;
  std::map<uint32_t, uint32_t> failures_;
};

}  // namespace sim
