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
bool isContainerJob(uint32_t code) {
  switch (code) {
    case 101: case 102: case 103: case 105: case 106: case 107: case 108: case 110: case 111:
    case 300: case 301: case 302: case 303:
      return true;
    default:
      return false;
  }
}

void putRecord(uint8_t* at, const SimJob& job, bool progress) {
  const uint32_t words[9] = {job.id, job.code, job.object, 0, job.status, job.total, job.done, job.word28, job.word32};
  std::memcpy(at, words, progress ? 36 : 16);
}

}  // namespace

SimTasks::SimTasks(SimHost& host) : host_(host) {
  // The task requests, and a plain acknowledgement of the sub-commands no other model takes.
  const FibHandler tasks = [this](SimRequestContext& request, _FIB& fib) { return answer(request.adapter.number, fib); };
  for (uint32_t sub = 100; sub <= 106; ++sub) host_.answer(aifKey(sub), tasks, "SimTasks", this);
  host_.answer(fibKey(kAifRequest), tasks, "SimTasks", this);
}

SimTasks::~SimTasks() { host_.withdraw(this); }

SimTasks& SimTasks::add(int adapter, const SimJob& job) {
  std::lock_guard<std::mutex> lock(mutex_);
  jobs_[adapter].push_back(job);
  return *this;
}

void SimTasks::remove(int adapter, uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& list = jobs_[adapter];
  list.erase(std::remove_if(list.begin(), list.end(), [id](const SimJob& j) { return j.id == id; }), list.end());
}

void SimTasks::progress(int adapter, uint32_t id, uint32_t done, uint32_t total) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (SimJob& j : jobs_[adapter]) {
    if (j.id != id) continue;
    j.done = done;
    j.total = total;
  }
}

void SimTasks::setStatus(int adapter, uint32_t id, uint32_t status) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (SimJob& j : jobs_[adapter])
    if (j.id == id) j.status = status;
}

SimJob SimTasks::job(int adapter, uint32_t id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const SimJob* j = findLocked(adapter, id);
  return j != nullptr ? *j : SimJob{};
}

std::vector<SimJob> SimTasks::jobs(int adapter) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = jobs_.find(adapter);
  return it != jobs_.end() ? it->second : std::vector<SimJob>{};
}

size_t SimTasks::count(int adapter) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = jobs_.find(adapter);
  return it != jobs_.end() ? it->second.size() : 0;
}

void SimTasks::operationAnswer(uint32_t subCommand, uint32_t word) {
  std::lock_guard<std::mutex> lock(mutex_);
  operationWords_[subCommand] = word;
}

void SimTasks::withholdDetails(uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  withheld_.push_back(id);
}

void SimTasks::forgetAfterDetails(uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  forgotten_.push_back(id);
}

_FIB SimTasks::progressAif(int adapter, const std::vector<uint32_t>& ids) const {
  _FIB aif = makeAif(2);
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t n = 0;
  uint8_t* base = reinterpret_cast<uint8_t*>(&aif) + kRecordsAt;
  for (uint32_t id : ids) {
    const SimJob* j = findLocked(adapter, id);
    if (j == nullptr || kRecordsAt + (n + 1) * 36 > kFibSize) continue;
    putRecord(base + n * 36, *j, true);
    ++n;
  }
  aif.Header.Size = static_cast<uint16_t>(kRecordsAt + n * 36);
  return aif;
}

void SimTasks::report(int adapter, const std::vector<uint32_t>& ids) { host_.raiseEvent(adapter, progressAif(adapter, ids)); }

std::vector<std::pair<uint32_t, uint32_t>> SimTasks::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

uint64_t SimTasks::requestCount(uint32_t subCommand) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<uint64_t>(std::count_if(requests_.begin(), requests_.end(),
                                             [subCommand](const auto& r) { return r.first == subCommand; }));
}

const SimJob* SimTasks::findLocked(int adapter, uint32_t id) const {
  auto it = jobs_.find(adapter);
  if (it == jobs_.end()) return nullptr;
  for (const SimJob& j : it->second)
    if (j.id == id) return &j;
  return nullptr;
}

int SimTasks::answer(int adapter, _FIB& fib) {
  const uint32_t sub = korGetU32(fib.data, 0);
  const uint32_t argument = korGetU32(fib.data, 4);
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.emplace_back(sub, argument);
  std::memset(fib.data, 0, sizeof fib.data);
  uint8_t* base = reinterpret_cast<uint8_t*>(&fib) + kRecordsAt;
  uint32_t size = kRecordsAt;
  auto& list = jobs_[adapter];
  auto listJobs = [&](bool progress, bool (*wanted)(const SimJob&, uint32_t)) {
    const uint32_t record = progress ? 36 : 16;
    for (const SimJob& j : list) {
      if (!wanted(j, argument) || size + record > kLargestReply) continue;
      putRecord(base + (size - kRecordsAt), j, progress);
      size += record;
    }
  };
  switch (sub) {
    case 100:
      listJobs(false, [](const SimJob&, uint32_t) { return true; });
      break;
    case 101:
      listJobs(true, [](const SimJob& j, uint32_t c) { return isContainerJob(j.code) && j.object == c; });
      break;
    case 102:
      listJobs(true, [](const SimJob& j, uint32_t d) { return isDeviceJob(j.code) && j.object == d; });
      break;
    case 103: {
      const SimJob* j = findLocked(adapter, argument);
      if (j == nullptr) {
        korPutU32(fib.data, 4, 4);
      } else if (std::find(withheld_.begin(), withheld_.end(), argument) != withheld_.end()) {
        korPutU32(fib.data, 4, 5);
      } else {
        korPutU32(fib.data, 4, 1);
        putRecord(base, *j, true);
        size += 36;
        if (std::find(forgotten_.begin(), forgotten_.end(), argument) != forgotten_.end())
          list.erase(std::remove_if(list.begin(), list.end(), [argument](const SimJob& x) { return x.id == argument; }),
                     list.end());
      }
      break;
    }
    case 104:
    case 105:
    case 106: {
      auto word = operationWords_.find(sub);
      const uint32_t answerWord = word != operationWords_.end() ? word->second : 1;
      korPutU32(fib.data, 4, answerWord);
      if (answerWord == 1) {
        for (SimJob& j : list)
          if (j.id == argument) j.status = sub == 104 ? 4 : sub == 105 ? 101 : 102;
      }
      break;
    }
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

}  // namespace sim
