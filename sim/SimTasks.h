#pragma once

// The simulated controller's jobs: the host keeps a task list per adapter with each job's
// progress and answers the task requests of the AifRequest FIB (command 700, sub-commands 100
// to 106 and the host-job end 110; the others it acknowledges unless another model answers
// them). SimTasks changes the lists and raises job-progress AIFs on the adapter's channels.
//
//   sim::SimTasks tasks(host);
//   tasks.add(0, {7, 101, 3});                       // job 7 rebuilds container 3
//   tasks.progress(0, 7, 500, 1000);                 // half done
//   tasks.report(0, {7});                            // one job-progress AIF with job 7's record

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "apps/korapi/fa_fib.h"
#include "sim/SimModel.h"

namespace sim {

class SimHost;

class SimTasks {
 public:
  explicit SimTasks(SimHost& host);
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

  // The job runs by itself on the host's clock: `perSecond` done a second until its total, a
  // progress report (a job-progress AIF with its record) every `reportEveryMs`, status 1 and a
  // last report at the end.
  void run(int adapter, uint32_t id, uint32_t perSecond, uint32_t reportEveryMs = 1000);

  // A job-progress AIF with the current records of `ids`, and the same raised on the adapter.
  _FIB progressAif(int adapter, const std::vector<uint32_t>& ids) const;
  void report(int adapter, const std::vector<uint32_t>& ids);

  // Every task request received: (sub-command, argument), oldest first.
  std::vector<std::pair<uint32_t, uint32_t>> requests() const;
  uint64_t requestCount(uint32_t subCommand) const;

 private:
  SimHost& host_;
};

// The task requests of FIB 700 answered from the host's lists (SimHost's constructor calls it).
void installTaskCommands(SimHost& host);
// Moves the running jobs of every list to the clock's `now`; true while one still runs.
bool runJobs(SimHost& host, uint64_t now);

}  // namespace sim
