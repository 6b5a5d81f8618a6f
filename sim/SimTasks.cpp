/*
 * Keeps job lists per adapter in the host's task state and lets three parties work on them: FIB
 * handlers that answer task requests and start device tasks, a clock step that moves running jobs,
 * and the SimTasks methods a test calls. Those methods take the host's lock around the state; the
 * handlers and runJobs take none themselves. Replies and progress events share one record layout,
 * written by putRecord from byte 40 of the FIB.
 */
#include "sim/SimTasks.h"

#include <algorithm>
#include <cstring>

#include "sim/SimHost.h"

namespace sim {

namespace {

constexpr uint32_t kRecordsAt = 40;     // FIB offset of the first job record
constexpr uint32_t kLargestReply = kFibSize;  // a reply's Size counts from the block's start
constexpr uint16_t kAifRequest = 700;

bool isDeviceJob(uint32_t code) { return code >= 2 && code <= 5; }
// Decides which jobs request 101 lists. A container job whose code is missing here, such as 104,
// still shows in the full list of request 100.
bool isContainerJob(uint32_t code) {
  switch (code) {
    case 101: case 102: case 103: case 105: case 106: case 107: case 108: case 110: case 111:
    case 300: case 301: case 302: case 303:
      return true;
    default:
      return false;
  }
}

// The short form is the first 16 bytes of the long one: id, code, object and a zero word. Status
// and progress follow from byte 16, so only the 36-byte form carries them.
void putRecord(uint8_t* at, const SimJob& job, bool progress) {
  const uint32_t words[9] = {job.id, job.code, job.object, 0, job.status, job.total, job.done, job.word28, job.word32};
  std::memcpy(at, words, progress ? 36 : 16);
}

}  // namespace

// The pointer leads into the adapter's list and is good only until that list changes; with
// duplicate ids the first job wins.
const SimJob* SimTaskState::find(int adapter, uint32_t id) const {
  auto it = jobs.find(adapter);
  if (it == jobs.end()) return nullptr;
  for (const SimJob& j : it->second)
    if (j.id == id) return &j;
  return nullptr;
}

namespace {

// The FIB-700 answer (in place) from the host's lists.
int answer(SimTaskState& t, int adapter, _FIB& fib) {
  // The reply is built in the request's own buffer, so both words must be read before the memset
  // clears them.
  const uint32_t sub = korGetU32(fib.data, 0);
  const uint32_t argument = korGetU32(fib.data, 4);
  t.requests.emplace_back(sub, argument);
  std::memset(fib.data, 0, sizeof fib.data);
  uint8_t* base = reinterpret_cast<uint8_t*>(&fib) + kRecordsAt;
  uint32_t size = kRecordsAt;
  auto& list = t.jobs[adapter];
  auto listJobs = [&](bool progress, bool (*wanted)(const SimJob&, uint32_t), bool withAborted) {
    const uint32_t record = progress ? 36 : 16;
    for (const SimJob& j : list) {
      // `size` counts from the FIB's start, so two progress records end at 40 + 2 * 36 = 112. A
      // record that would pass the block's end is left out and the reply stays valid.
      if (!wanted(j, argument) || size + record > kLargestReply) continue;
      if (!withAborted && t.aborted.count({adapter, j.id}) != 0) continue;
      putRecord(base + (size - kRecordsAt), j, progress);
      size += record;
    }
  };
  switch (sub) {
    case 100:
      listJobs(false, [](const SimJob&, uint32_t) { return true; }, true);
      break;
    case 101:
      listJobs(true, [](const SimJob& j, uint32_t c) { return isContainerJob(j.code) && j.object == c; }, true);
      break;
    // Unlike 100 and 101, this request leaves out jobs that were aborted, though they are still on
    // the list.
    case 102:
      listJobs(true, [](const SimJob& j, uint32_t d) { return isDeviceJob(j.code) && j.object == d; }, false);
      break;
    // The word at 4 tells the outcome: 4 for an unknown job, 5 for withheld details, 1 when a
    // record follows. Without a record the reply's size stays 40.
    case 103: {
      const SimJob* j = t.find(adapter, argument);
      if (j == nullptr) {
        korPutU32(fib.data, 4, 4);
      } else if (std::find(t.withheld.begin(), t.withheld.end(), argument) != t.withheld.end()) {
        korPutU32(fib.data, 4, 5);
      } else {
        korPutU32(fib.data, 4, 1);
        putRecord(base, *j, true);
        size += 36;
        // Erasing comes after putRecord because `j` points into this list. A withheld job never
        // gets here, so it stays listed even when it is also marked to be forgotten.
        if (std::find(t.forgotten.begin(), t.forgotten.end(), argument) != t.forgotten.end())
          list.erase(std::remove_if(list.begin(), list.end(), [argument](const SimJob& x) { return x.id == argument; }),
                     list.end());
      }
      break;
    }
    case 104:
    case 105:
    case 106: {
      auto word = t.operationWords.find(sub);
      const uint32_t answerWord = word != t.operationWords.end() ? word->second : 1;
      korPutU32(fib.data, 4, answerWord);
      // Any other configured word is a refusal and leaves the jobs unchanged.
      if (answerWord == 1) {
        // runJobs moves only jobs with status 102, so 104 and 105 halt a job that runs on the
        // clock and 106 lets it go on.
        for (SimJob& j : list)
          if (j.id == argument) j.status = sub == 104 ? 4 : sub == 105 ? 101 : 102;
        // The abort mark hides the job from request 102 and frees its place under the job limit;
        // the check keeps unknown ids from being marked.
        if (sub == 104 && t.find(adapter, argument) != nullptr) t.aborted.insert({adapter, argument});
      }
      break;
    }
    // Answers 1 even when no job has this id.
    case 110:  // a host job ends
      list.erase(std::remove_if(list.begin(), list.end(), [argument](const SimJob& j) { return j.id == argument; }),
                 list.end());
      korPutU32(fib.data, 4, 1);
      break;
    default:
      korPutU32(fib.data, 4, 1);
      break;
  }
  fib.Header.Size = static_cast<uint16_t>(size);
  return 0;
}

// SCSI sub-command 48: a device task starts (payload {task, 0, replace, device id, 0, 0, ...},
// 40 bytes; task 4 a verify, 6 a zero). Its answer status word (0 started).
uint32_t startDeviceTask(SimTaskState& t, const SimAdapter& adapter, const uint8_t* payload, uint32_t length) {
  constexpr uint32_t kStartLength = 40;
  // Status 2 stands for a malformed request, 1 for a refusal and 3 for a device that is unknown or
  // has no slice. The payload is checked first, so a malformed request gets 2 even where the
  // command is refused.
  if (length != kStartLength) return 2;
  const uint32_t task = korGetU32(payload, 0);
  const uint32_t replace = korGetU32(payload, 8);
  const uint32_t device = korGetU32(payload, 12);
  for (size_t at : {4u, 16u, 20u})
    if (korGetU32(payload, at) != 0) return 2;
  if ((task != 4 && task != 6) || replace > 1 || (task == 6 && replace != 0)) return 2;
  if (adapter.scsi.refused.count(48) != 0) return 1;
  const SimDevice* d = adapter.deviceById(device);
  if (d == nullptr || adapter.sliceOf(*d) < 0) return 3;
  if (d->scsi.refused.test(48)) return 1;
  auto& list = t.jobs[adapter.number];
  // Counts every job on the adapter that is not marked aborted, so container jobs and finished
  // ones still listed take up places too.
  uint32_t running = 0;
  for (const SimJob& j : list)
    if (t.aborted.count({adapter.number, j.id}) == 0) ++running;
  if (running >= t.jobLimit) return 1;  // too many tasks run on the controller
  SimJob job;
  job.id = t.nextJobId++;
  // A zero becomes code 2, a verify with replace 5 and a plain verify 3. All lie within 2 to 5, so
  // request 102 finds them by the device id stored in `object`.
  job.code = task == 6 ? 2u : replace != 0 ? 5u : 3u;
  job.object = device;
  job.total = d->scsi.capacity;
  list.push_back(job);
  return 0;
}

}  // namespace

void installTaskCommands(SimHost& host) {
  host.answer(scsiKey(48), [](SimRequestContext& r, _FIB& fib) {
    constexpr uint32_t kHeaderWords = 20;
    const uint32_t size = fib.Header.Size;
    // Size covers 20 bytes ahead of the payload: a start request of 60 leaves the 40 that
    // startDeviceTask demands. A smaller Size must not be subtracted from, as the unsigned result
    // would wrap.
    const uint32_t length = size >= kHeaderWords ? size - kHeaderWords : 0;
    uint32_t status = 2;
    if (size >= kHeaderWords && korGetU32(fib.data, 4) == 9 && korGetU32(fib.data, 12) == 0)
      status = startDeviceTask(r.host.taskState(), r.adapter, fib.data + kHeaderWords, length);
    korPutU32(fib.data, 0, status);
    return 0;
  }, "SimTasks (device tasks)");
  // The task requests, and a plain acknowledgement of the sub-commands no other model takes.
  const FibHandler tasks = [](SimRequestContext& r, _FIB& fib) { return answer(r.host.taskState(), r.adapter.number, fib); };
  for (uint32_t sub = 100; sub <= 106; ++sub) host.answer(aifKey(sub), tasks, "SimTasks");
  // Sub-commands without a key of their own above, such as 110, reach the same handler through
  // this one.
  host.answer(fibKey(kAifRequest), tasks, "SimTasks");
}

// Takes `now` on the same clock as run, which stamps startedAt and reportedAt.
bool runJobs(SimHost& host, uint64_t now) {
  bool running = false;
  for (auto& entry : host.taskState().jobs) {
    for (SimJob& j : entry.second) {
      // A rate of 0 marks a job that only explicit calls move.
      if (j.rate == 0 || j.status != 102) continue;
      // Progress is counted from the start of the run, not from the last step, so rounding does
      // not add up. From 500 at 300 a second, 2500 ms give 500 + 750 = 1250, which the next line
      // cuts to a total of 1000. The product is 64 bits wide so that long runs do not overflow.
      const uint64_t done = j.startDone + static_cast<uint64_t>(j.rate) * (now - j.startedAt) / 1000;
      j.done = static_cast<uint32_t>(std::min<uint64_t>(done, j.total));
      const bool finished = j.done >= j.total;
      // Set before the record is written, so the last report carries status 1; the job is then
      // skipped on later calls.
      if (finished) j.status = 1;
      // The end is reported at once, even in the middle of an interval.
      if (finished || now - j.reportedAt >= j.reportEveryMs) {
        // Counting the next interval from `now` means a late call sends one report, not one for
        // each interval missed.
        j.reportedAt = now;
        _FIB aif = makeAif(2);
        putRecord(reinterpret_cast<uint8_t*>(&aif) + kRecordsAt, j, true);
        aif.Header.Size = static_cast<uint16_t>(kRecordsAt + 36);
        host.raiseEvent(entry.first, aif);
      }
      running = running || !finished;
    }
  }
  return running;
}

SimTasks::SimTasks(SimHost& host) : host_(host) {}

// Continues from the job's present progress, and the first report comes one interval from now
// unless the job ends sooner. An unknown id starts nothing.
void SimTasks::run(int adapter, uint32_t id, uint32_t perSecond, uint32_t reportEveryMs) {
  auto lock = host_.lock();
  const uint64_t now = host_.nowMs();
  for (SimJob& j : host_.taskState().jobs[adapter]) {
    if (j.id != id) continue;
    j.rate = perSecond;
    j.reportEveryMs = reportEveryMs;
    j.startedAt = now;
    j.startDone = j.done;
    j.reportedAt = now;
    j.status = 102;
  }
  host_.armTimers();
}

SimTasks& SimTasks::add(int adapter, const SimJob& job) {
  auto lock = host_.lock();
  host_.taskState().jobs[adapter].push_back(job);
  return *this;
}

void SimTasks::remove(int adapter, uint32_t id) {
  auto lock = host_.lock();
  auto& list = host_.taskState().jobs[adapter];
  list.erase(std::remove_if(list.begin(), list.end(), [id](const SimJob& j) { return j.id == id; }), list.end());
}

// On a job that runs by the clock, `done` holds only until the next runJobs, which works it out
// again from the run's start.
void SimTasks::progress(int adapter, uint32_t id, uint32_t done, uint32_t total) {
  auto lock = host_.lock();
  for (SimJob& j : host_.taskState().jobs[adapter]) {
    if (j.id != id) continue;
    j.done = done;
    j.total = total;
  }
}

// Changes the status word alone: setting 4 does not mark the job aborted as request 104 does, and
// 102 moves only a job that run has given a rate.
void SimTasks::setStatus(int adapter, uint32_t id, uint32_t status) {
  auto lock = host_.lock();
  for (SimJob& j : host_.taskState().jobs[adapter])
    if (j.id == id) j.status = status;
}

// Returns a copy taken under the lock; an unknown id gives a default SimJob, so the caller has to
// tell the two apart.
SimJob SimTasks::job(int adapter, uint32_t id) const {
  auto lock = host_.lock();
  const SimJob* j = host_.taskState().find(adapter, id);
  return j != nullptr ? *j : SimJob{};
}

std::vector<SimJob> SimTasks::jobs(int adapter) const {
  auto lock = host_.lock();
  auto& all = host_.taskState().jobs;
  auto it = all.find(adapter);
  return it != all.end() ? it->second : std::vector<SimJob>{};
}

// Takes no lock here because jobs() does.
size_t SimTasks::count(int adapter) const { return jobs(adapter).size(); }

void SimTasks::operationAnswer(uint32_t subCommand, uint32_t word) {
  auto lock = host_.lock();
  host_.taskState().operationWords[subCommand] = word;
}

// The id is kept without an adapter, so it applies to jobs with this id on every adapter.
void SimTasks::withholdDetails(uint32_t id) {
  auto lock = host_.lock();
  host_.taskState().withheld.push_back(id);
}

void SimTasks::forgetAfterDetails(uint32_t id) {
  auto lock = host_.lock();
  host_.taskState().forgotten.push_back(id);
}

_FIB SimTasks::progressAif(int adapter, const std::vector<uint32_t>& ids) const {
  _FIB aif = makeAif(2);
  auto lock = host_.lock();
  uint32_t n = 0;
  uint8_t* base = reinterpret_cast<uint8_t*>(&aif) + kRecordsAt;
  for (uint32_t id : ids) {
    const SimJob* j = host_.taskState().find(adapter, id);
    // Unknown ids and records past the block's end are skipped without a gap: for {7, 99, 8} with
    // no job 99, job 8 follows job 7 at byte 76 and Size is 112.
    if (j == nullptr || kRecordsAt + (n + 1) * 36 > kFibSize) continue;
    putRecord(base + n * 36, *j, true);
    ++n;
  }
  aif.Header.Size = static_cast<uint16_t>(kRecordsAt + n * 36);
  return aif;
}

// progressAif has released the lock again by the time the event is raised.
void SimTasks::report(int adapter, const std::vector<uint32_t>& ids) { host_.raiseEvent(adapter, progressAif(adapter, ids)); }

std::vector<std::pair<uint32_t, uint32_t>> SimTasks::requests() const {
  auto lock = host_.lock();
  return host_.taskState().requests;
}

// Counts over all adapters, as the log does not keep which one was asked.
uint64_t SimTasks::requestCount(uint32_t subCommand) const {
  auto lock = host_.lock();
  const auto& r = host_.taskState().requests;
  return static_cast<uint64_t>(std::count_if(r.begin(), r.end(), [subCommand](const auto& x) { return x.first == subCommand; }));
}

}  // namespace sim
