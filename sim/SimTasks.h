#pragma once

// The simulated controller's jobs: a task list per adapter with each job's progress, the
// answers to the task requests of the AifRequest FIB (command 700, sub-commands 100 to 106 and
// the host-job end 110), and job-progress AIFs raised on the adapter's event channels.
//
//   sim::SimTasks tasks(host);                       // answers FIB 700 on every adapter
//   tasks.add(0, {7, 101, 3});                       // job 7 rebuilds container 3
//   tasks.progress(0, 7, 500, 1000);                 // half done
//   tasks.report(0, {7});                            // one job-progress AIF with job 7's record
//
// Constructing it registers the task sub-commands of FIB 700 on the host (and acknowledges
// those no other model answers), so only the tests that make one see it.

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "apps/korapi/fa_fib.h"

namespace sim {

class SimHost;

struct SimJob {
  uint32_t id = 0;
  uint32_t code = 0;      // job code (2-5 device jobs, 101-303 container jobs, 400 ...)
  uint32_t object = 0;    // internal device id or container number
  uint32_t status = 102;  // 102 running, 101 suspended, 1 done, 3 failed, 4 aborted
  uint32_t total = 0;
  uint32_t done = 0;
  uint32_t word28 = 0;
  uint32_t word32 = 0;
};

class SimTasks {
 public:
  explicit SimTasks(SimHost& host);
  ~SimTasks();  // its answers leave the host with it
  SimTasks(const SimTasks&) = delete;
  SimTasks& operator=(const SimTasks&) = delete;

  SimTasks& add(int adapter, const SimJob& job);
  void remove(int adapter, uint32_t id);
  void progress(int adapter, uint32_t id, uint32_t done, uint32_t total);
  void setStatus(int adapter, uint32_t id, uint32_t status);
  SimJob job(int adapter, uint32_t id) const;
  std::vector<SimJob> jobs(int adapter) const;  // the adapter's list, in order
  size_t count(int adapter) const;

  // The word at 4 of the reply to a task operation (104, 105, 106); 1 unless set.
  void operationAnswer(uint32_t subCommand, uint32_t word);
  // Details (103) of this job answer with word 5 (no details).
  void withholdDetails(uint32_t id);
  // The job leaves the list once its details (103) have been answered, as a finished job does.
  void forgetAfterDetails(uint32_t id);

  // A job-progress AIF with the current records of `ids`, and the same raised on the adapter.
  _FIB progressAif(int adapter, const std::vector<uint32_t>& ids) const;
  void report(int adapter, const std::vector<uint32_t>& ids);

  // Every task request received: (sub-command, argument), oldest first.
  std::vector<std::pair<uint32_t, uint32_t>> requests() const;
  uint64_t requestCount(uint32_t subCommand) const;

  // The FIB-700 answer (in place); 0.
  int answer(int adapter, _FIB& fib);

 private:
  const SimJob* findLocked(int adapter, uint32_t id) const;

  SimHost& host_;
  mutable std::mutex mutex_;
  std::map<int, std::vector<SimJob>> jobs_;
  std::map<uint32_t, uint32_t> operationWords_;
  std::vector<uint32_t> withheld_;
  std::vector<uint32_t> forgotten_;
  std::vector<std::pair<uint32_t, uint32_t>> requests_;
};

}  // namespace sim
