#pragma once

// Adapter-initiated FIBs (AIFs) of the simulated controller: builders of every kind the
// library receives (event notifications, job progress, API reports, driver events), scripted
// sequences of them, and the controller's side of the AifRequest FIB (command 700) for event
// broadcasts and host jobs.
//
//   sim::SimAifRequests requests;
//   requests.install(host);                                   // answers 700's 107 to 110
//   host.raiseEvent(0, sim::eventNotify(7, {3, 6}));           // container 3, sub-kind 6
//   host.raiseEvent(0, sim::jobProgress({sim::jobRecord(5, 1, 3, 0, 100, 40)}));
//   sim::raiseSequence(host, 0, {sim::eventNotify(3), sim::apiReport(0x80, nullptr)});

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <vector>

#include "apps/korapi/fa_fib.h"
#include "sim/SimHost.h"

namespace sim {

// One 36-byte job-progress record: job id, job code, object id, a spare word, status, total,
// done and the two further words.
struct SimJobRecord {
  uint32_t words[9];
};
SimJobRecord jobRecord(uint32_t jobId, uint32_t jobCode, uint32_t objectId, uint32_t status, uint32_t total,
                       uint32_t done, uint32_t word28 = 0, uint32_t word32 = 0);

// An event notification of `notifyKind` whose payload words 4, 8, 12 ... are `words`.
_FIB eventNotify(uint32_t notifyKind, std::initializer_list<uint32_t> words = {});
// A job-progress AIF with the records; Size counts them (40 + 36 per record).
_FIB jobProgress(const std::vector<SimJobRecord>& records);
// A report another client broadcast: the event code and the first 60 bytes of its details.
_FIB apiReport(uint32_t event, const void* details60);
// A report with `size` bytes of details (at most the record's 320): any record the poll hands
// over, byte for byte, as the API reports carry them.
_FIB apiReport(uint32_t event, const void* details, size_t size);
// Notify kind 1: the controller's text, copied as the notification carries it (320 bytes at
// most; a text of 320 has no zero byte).
_FIB adapterTextNotify(const char* text);
// Notify kind 23: an extended event of `type` and `priority`, its data (bus, target and LUN of a
// device first) from FIB offset kSimExtendedData on, set with setAif*.
constexpr size_t kSimExtendedData = 52;
_FIB extendedEventNotify(uint32_t type, uint32_t priority);
_FIB driverNotify();
// Any AIF kind with the given Size (records past the block are not added).
_FIB rawAif(uint32_t kind, uint16_t size);

// Bytes of an AIF by FIB offset (notify payload offset n is FIB offset 40 + n).
void setAifU32(_FIB& aif, size_t fibOffset, uint32_t value);
void setAifU16(_FIB& aif, size_t fibOffset, uint16_t value);
void setAifU8(_FIB& aif, size_t fibOffset, uint8_t value);
// Text bytes without their zero byte (cut at the block's end).
void setAifText(_FIB& aif, size_t fibOffset, const char* text);

// Raises each AIF in turn on every receive channel open on the adapter.
void raiseSequence(SimHost& host, int adapter, const std::vector<_FIB>& aifs);

// The controller's answers to AifRequest sub-commands 107 (broadcast: a kind-3 AIF on every
// channel of the adapter) and 108 to 110 (host jobs); the task requests are SimTasks'.
class SimAifRequests {
 public:
  SimAifRequests() = default;
  ~SimAifRequests();  // its answers leave the host with it
  SimAifRequests(const SimAifRequests&) = delete;
  SimAifRequests& operator=(const SimAifRequests&) = delete;
  // Installing again (on the same host) keeps one set of answers.
  void install(SimHost& host);
  int answer(SimRequestContext& request, _FIB& fib);

  // Host jobs by id: their last value, and whether they were finished.
  struct Job {
    uint32_t first;
    uint32_t second;
    uint32_t value;
    bool finished;
  };
  std::map<uint32_t, Job> jobs() const;
  uint32_t broadcasts() const;
  // The next host job fails to start (answer word 4 = `status`).
  void refuseStart(uint32_t status);

 private:
  mutable std::mutex mutex_;
  SimHost* host_ = nullptr;
  std::map<uint32_t, Job> jobs_;
  uint32_t nextJob_ = 0x4000;
  uint32_t broadcasts_ = 0;
  uint32_t refuseStart_ = 0;
};

}  // namespace sim
