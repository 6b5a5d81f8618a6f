#pragma once

// The simulated controller's background verify task, its snapshot buffer space, its soft-error
// reporting and its morphs. The verify task and a morph are jobs of a SimTasks list, so the
// task calls see them with their progress.
//
//   sim::SimTasks tasks(host);
//   sim::SimVerify verify(host, tasks);     // answers its container commands
//   verify.adapter(0).listAfterQueries = 3; // the started task shows on the third query
//   verify.answerSoftErrors();              // also answers the soft-error SCSI sub-command
//
// The soft-error listing names the adapter's devices whose records track soft errors.
// Container commands it does not model go on to the adapter's SimContainers (so refuse() and
// answer() there still apply, also to the commands modelled here).

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/SimHost.h"
#include "sim/SimTasks.h"

namespace sim {

constexpr uint32_t kSimVerifyJobCode = 400;  // the job code of the verify task
constexpr uint32_t kSimMorphJobCode = 108;   // the job code of a morph (a morph task)


// One morph request (GEN_MORPH) as the adapter received it.
struct SimMorph {
  uint32_t p1 = 0, p2 = 0, p3 = 0;
  std::vector<uint8_t> record;  // the request's data
  uint32_t jobId = 0;           // the job it started (0: refused)
};

struct SimVerifyAdapter {
  // Verify task.
  uint32_t jobId = 0x4000;
  uint32_t startReply = 218;       // answer to CT 173
  uint32_t listAfterQueries = 0;   // CT 175 queries after a start before the task is listed
  uint32_t leaveAfterQueries = 0;  // the same after a stop; kAlways: it never leaves
  uint32_t startStatus = 102;      // job status of a started task (102 running, 101 suspended)
  uint32_t word28 = 0, word32 = 0;  // progress words of the started task
  uint32_t priority = 1;            // CT 205 / 206
  uint32_t starts = 0, stops = 0;   // CT 173 requests
  // Snapshot buffer space no container uses (CT 176; CT 177 frees it).
  uint32_t unusedSnapshotSpace = 0;
  uint32_t snapshotClears = 0;
  // Soft errors (SCSI sub-command 85).
  bool softErrors = true;          // false: the sub-command is refused
  uint32_t softErrorState = 0;
  uint32_t softErrorReply = 0;     // reply status word (0 success, 2 refused)
  uint32_t softErrorDiskCount = kAlways;  // the count the listing announces; kAlways: the list's size
  std::vector<std::array<uint8_t, 240>> softErrorRequests;
  // Morphs (CT 109).
  uint32_t morphReply = 253;  // reply param1; 253 success
  uint32_t nextMorphJob = 0x5000;
  std::vector<SimMorph> morphs;
};

class SimVerify {
 public:
  SimVerify(SimHost& host, SimTasks& tasks);
  SimVerify(const SimVerify&) = delete;
  SimVerify& operator=(const SimVerify&) = delete;

  // The model of an adapter (created on first use). Change it while no API call runs.
  SimVerifyAdapter& adapter(int number);
  // Answers the soft-error SCSI sub-command (85).
  void answerSoftErrors();
  // The device at (bus, target, LUN) of the adapter (made when absent) tracks soft errors:
  // `recovered` recoverable errors seen, `reported` of them reported to the host.
  void addSoftErrorDisk(int adapter, uint8_t bus, uint8_t target, uint8_t lun, uint32_t recovered, uint32_t reported);

 private:
  struct State;
  std::shared_ptr<State> state_;
  SimHost& host_;
};

}  // namespace sim
