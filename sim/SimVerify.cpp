/*
 * Answers container commands 109, 173, 175 to 177, 205 and 206, and on request SCSI sub-command
 * 85, from per-adapter settings that the handlers share in one State under its mutex. The
 * container handler first lets the adapter's SimContainers take a command it has been told to
 * refuse or answer; otherwise State::answer works out the reply words and the handler writes them
 * over the request. The verify task and the morphs are jobs in the SimTasks list, and each command
 * 175 moves a pending start or stop one step on. Command 178 is only observed, to clear a
 * container's morph information once its job is done.
 */
#include "sim/SimVerify.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>

namespace sim {

namespace {

// Payload offsets of the container-command FIB.
constexpr size_t kClass = 0, kCode = 4, kP1 = 8, kP2 = 12, kP3 = 16, kCount = 28, kData = 32;
constexpr uint32_t kPacket = 432;

// SCSI class: header words, then the sub-command's buffer.
constexpr size_t kScsiHeader = 20;
constexpr uint32_t kSoftErrorSubCommand = 85;
// The header size must be exactly 20 + 240 = 260 bytes or the request is refused. It is also the
// array size of softErrorRequests, so the two must change together.
constexpr uint32_t kSoftErrorLength = 240;

constexpr uint32_t kMorphRecord = 72;

// Must agree with the codes registered in the constructor and with the cases of State::answer: a
// code registered but not listed here goes to SimContainers instead.
bool modelled(uint32_t code) {
  switch (code) {
    case 109:
    case 173:
    case 175:
    case 176:
    case 177:
    case 205:
    case 206:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The handlers hold this by shared_ptr, so it outlives the SimVerify object if the host still
// calls them. The SimTasks behind the plain pointer is not owned and must live as long as they do.
struct SimVerify::State {
  std::mutex mutex;
  std::map<int, SimVerifyAdapter> adapters;
  std::map<int, uint32_t> appearIn;  // CT 175 queries until the started task is listed
  std::map<int, uint32_t> leaveIn;   // the same until the stopped task leaves
  SimTasks* tasks = nullptr;

  bool listed(int adapter) const {
    for (const SimJob& j : tasks->jobs(adapter))
      if (j.code == kSimVerifyJobCode && (j.status == 101 || j.status == 102)) return true;
    return false;
  }
  // The job is added under a.jobId and unlist removes it by the same field, so jobId must not
  // change while the task is listed.
  void list(int adapter, const SimVerifyAdapter& a) {
    SimJob job;
    job.id = a.jobId;
    job.code = kSimVerifyJobCode;
    job.status = a.startStatus;
    job.total = 1000;
    job.word28 = a.word28;
    job.word32 = a.word32;
    tasks->add(adapter, job);
  }
  void unlist(int adapter, const SimVerifyAdapter& a) { tasks->remove(adapter, a.jobId); }

  // Counts one CT 175 query against the pending appearance or departure of the task.
  void query(int adapter, const SimVerifyAdapter& a) {
    // A missing entry reads as 0, which means nothing is pending. With listAfterQueries = 3 the
    // counter goes 3, 2, 1, 0 and the third query lists the task.
    uint32_t& appear = appearIn[adapter];
    if (appear != 0 && --appear == 0) list(adapter, a);
    uint32_t& leave = leaveIn[adapter];
    if (leave != 0 && leave != kAlways && --leave == 0) unlist(adapter, a);
  }

  // The highest number no container holds (in memory or in ctrInfo).
  static uint32_t freeNumber(const SimContainers& ct) {
    // Testing before the decrement lets the unsigned counter reach 0 without wrapping: with 64
    // slots it tries 63 down to 0.
    for (uint32_t n = ct.containerSlots; n-- > 0;) {
      bool used = ct.ctrInfo.count(n) != 0;
      for (size_t i = 1; i < ct.memory.size() && !used; ++i)
        used = korGetU32(ct.memory[i].data(), kParOwnerSerial) != 0 && korGetU16(ct.memory[i].data(), kParFirstNumber) == n;
      if (!used) return n;
    }
    // No number is free, or there are no slots. The same value fills the unused entries of
    // morphRefs.
    return ~0u;
  }
  // A container whose morph job has left the list takes part in no morph any more.
  void endFinishedMorph(int adapter, SimContainers& ct, uint32_t container) {
    auto info = ct.ctrInfo.find(container);
    if (info == ct.ctrInfo.end() || info->second.morphStatus == 0) return;
    // The job is matched by container, not by job id, so the information stays while any morph of
    // this container is at status 101 or 102.
    for (const SimJob& j : tasks->jobs(adapter))
      if (j.code == kSimMorphJobCode && j.object == container && (j.status == 101 || j.status == 102)) return;
    info->second.morphStatus = 0;
    info->second.morphRefs = {~0u, ~0u, ~0u, ~0u, ~0u};
  }

  // The firmware type the API's target type becomes (GEN_MORPH carries the firmware kind).
  static void morphModel(SimContainers& ct, uint32_t container, uint32_t kind) {
    for (size_t i = 1; i < ct.memory.size(); ++i) {
      SimPartition& p = ct.memory[i];
      if (korGetU32(p.data(), kParOwnerSerial) == 0 || korGetU16(p.data(), kParFirstNumber) != container) continue;
      korPutU32(p.data(), kParFirstType, kind);
    }
    // The disks' tables get the same type as the partitions in memory, so both views of the
    // container agree.
    for (SimDisk& disk : ct.disks)
      for (SimPartition& p : disk.table)
        if (korGetU16(p.data(), kParFirstNumber) == container) korPutU32(p.data(), kParFirstType, kind);
    ++ct.configAge;
  }

  // The caller holds the mutex. Reply words that a case does not set keep the defaults of
  // SimCtAnswer.
  void answer(int adapter, SimContainers& ct, uint32_t code, const uint8_t* in, uint32_t p1, uint32_t p2, uint32_t p3,
              SimCtAnswer* out) {
    SimVerifyAdapter& a = adapters[adapter];
    switch (code) {
      case 173:  // start (1) or stop (0) the verify task
        out->p1 = a.startReply;
        // Any other configured reply is a refusal: it changes neither the counters nor the task
        // list.
        if (a.startReply != 218) break;
        if (p1 != 0) {
          ++a.starts;
          // A start cancels a pending departure before the listed check, so a task still waiting
          // to leave simply stays and no second job is added.
          leaveIn[adapter] = 0;
          if (listed(adapter)) break;
          appearIn[adapter] = a.listAfterQueries;
          if (a.listAfterQueries == 0) list(adapter, a);
        } else {
          ++a.stops;
          appearIn[adapter] = 0;
          leaveIn[adapter] = a.leaveAfterQueries;
          if (a.leaveAfterQueries == 0) unlist(adapter, a);
        }
        break;
      case 175:  // is the verify task on
        // Counted before the list is read, so the query that brings a counter to 0 already reports
        // the new state.
        query(adapter, a);
        out->p1 = 218;
        out->p2 = listed(adapter) ? 1 : 0;
        break;
      case 176:
        out->p2 = a.unusedSnapshotSpace;
        break;
      case 177:
        ++a.snapshotClears;
        a.unusedSnapshotSpace = 0;
        break;
      case 205:
        if (p1 >= 1 && p1 <= 3) {
          a.priority = p1;
          out->p1 = 0;
        } else {
          out->p1 = 6;
        }
        break;
      case 206:
        out->p1 = 152;
        out->p2 = a.priority;
        break;
      case 109: {  // GEN_MORPH
        SimMorph morph;
        morph.p1 = p1;
        morph.p2 = p2;
        morph.p3 = p3;
        // Copied because the handler zeroes the request's data afterwards. Refused morphs are
        // recorded too, with jobId left at 0.
        morph.record.assign(in, in + kMorphRecord);
        out->p1 = a.morphReply;
        if (a.morphReply == 253) {
          const uint32_t container = korGetU32(in, 0);
          morph.jobId = a.nextMorphJob++;
          SimJob job;
          job.id = morph.jobId;
          job.code = kSimMorphJobCode;
          job.object = container;
          job.total = 1000;
          tasks->add(adapter, job);
          morphModel(ct, container, korGetU32(in, 4));
          // While it runs the container's information names the morph: the container as its
          // original and source, the new layout built at a free number as its destination.
          SimContainers::SimCtrInfo& info = ct.ctrInfo[container];
          info.morphStatus = 1;
          info.morphRefs = {container, container, freeNumber(ct), ~0u, ~0u};
        }
        a.morphs.push_back(morph);
        break;
      }
      default:
        break;
    }
  }
};

SimVerify::SimVerify(SimHost& host, SimTasks& tasks) : state_(std::make_shared<State>()), host_(host) {
  state_->tasks = &tasks;
  std::shared_ptr<State> state = state_;
  const FibHandler handler = [state](SimRequestContext& r, _FIB& fib) {
    uint8_t* d = fib.data;
    const uint32_t code = korGetU32(d, kCode);
    SimContainers& ct = r.adapter.containers;
    if (!modelled(code) || ct.refused.count(code) != 0 || ct.answers.count(code) != 0) return ct.onFib(fib);
    std::lock_guard<std::mutex> lock(state->mutex);
    // This path does not go through onFib, so the command is counted here.
    ++ct.codeCounts[code];
    const uint32_t count = korGetU32(d, kCount);
    (void)count;
    SimCtAnswer a;
    state->answer(r.adapter.number, ct, code, d + kData, korGetU32(d, kP1), korGetU32(d, kP2), korGetU32(d, kP3), &a);
    // The reply uses the request's own offsets, so these writes and the clearing of the data must
    // come after answer has read the parameters. The size becomes 32 + 432 = 464.
    korPutU32(d, kClass, 0);
    korPutU32(d, kCode, code);
    korPutU32(d, kP1, a.p1);
    korPutU32(d, kP2, a.p2);
    korPutU32(d, kP3, a.p3);
    std::memset(d + kData, 0, kPacket);
    fib.Header.Size = static_cast<uint16_t>(kData + kPacket);
    return 0;
  };
  for (uint32_t code : {109u, 173u, 175u, 176u, 177u, 205u, 206u}) host.answer(ctKey(code), handler, "SimVerify");
  // P1 holds the container number. Checking here needs no timer: a finished morph is noticed when
  // the next such command arrives.
  host.observe(ctKey(178), [state](SimRequestContext& r, const _FIB& fib) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->endFinishedMorph(r.adapter.number, r.adapter.containers, korGetU32(fib.data, kP1));
  });
}

// The reference is used after the lock is released. It stays valid because a std::map does not
// move its elements when others are added.
SimVerifyAdapter& SimVerify::adapter(int number) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->adapters[number];
}

void SimVerify::addSoftErrorDisk(int adapter, uint8_t bus, uint8_t target, uint8_t lun, uint32_t recovered,
                                 uint32_t reported) {
  SimAdapter* a = host_.adapter(adapter);
  if (a == nullptr) throw std::out_of_range("no such adapter");
  SimDevice& d = a->addDevice(bus, target, lun);
  d.softErrorsTracked = true;
  d.softErrorsRecovered = recovered;
  d.softErrorsReported = reported;
}

void SimVerify::answerSoftErrors() {
  std::shared_ptr<State> state = state_;
  host_.answer(scsiKey(kSoftErrorSubCommand), [state](SimRequestContext& r, _FIB& fib) {
    std::lock_guard<std::mutex> lock(state->mutex);
    SimVerifyAdapter& a = state->adapters[r.adapter.number];
    uint8_t* b = fib.data + kScsiHeader;
    const uint32_t size = fib.Header.Size;
    const uint32_t sub = korGetU32(fib.data, 16);
    // A refusal sets the first header word to 1 and records nothing. This is separate from the
    // status word at offset 12 of the buffer, which reports on an accepted request.
    if (!a.softErrors || sub != kSoftErrorSubCommand || size != kScsiHeader + kSoftErrorLength) {
      korPutU32(fib.data, 0, 1);
      return 0;
    }
    // Saved before the reply words at offset 12 and beyond overwrite the same buffer.
    std::array<uint8_t, kSoftErrorLength> request{};
    std::memcpy(request.data(), b, request.size());
    a.softErrorRequests.push_back(request);
    korPutU32(fib.data, 0, 0);
    korPutU32(b, 12, a.softErrorReply);
    // A configured failure is recorded as a request but leaves the soft-error state unchanged.
    if (a.softErrorReply != 0) return 0;
    const uint32_t what = korGetU32(b, 0), argument = korGetU32(b, 4), mode = korGetU32(b, 8);
    switch (what) {
      case 6:  // set the state
        a.softErrorState = argument;
        break;
      case 5:  // show the state
        korPutU32(b, 16, a.softErrorState);
        break;
      case 7: {  // show disks: the listing (mode 0) gives the count, mode 1 one disk's figures
        // The tracked devices of the adapter in address order.
        std::vector<std::pair<uint32_t, const SimDevice*>> listed;
        for (size_t bus = 0; bus < r.adapter.channels.size(); ++bus)
          for (const auto& entry : r.adapter.channels[bus].bus->devices)
            if (entry.second->softErrorsTracked) listed.emplace_back(static_cast<uint32_t>(bus), entry.second);
        if (mode == 0) {
          // A count set by the test may differ from the real list; mode 1 still checks its
          // zero-based index against the list and answers 2 past its end.
          korPutU32(b, 16, a.softErrorDiskCount != kAlways ? a.softErrorDiskCount : static_cast<uint32_t>(listed.size()));
        } else if (argument < listed.size()) {
          const SimDevice& disk = *listed[argument].second;
          korPutU32(b, 16, listed[argument].first);
          korPutU32(b, 20, disk.target);
          korPutU32(b, 24, disk.lun);
          korPutU32(b, 28, disk.softErrorsRecovered);
          korPutU32(b, 32, disk.softErrorsReported);
        } else {
          korPutU32(b, 12, 2);
        }
        break;
      }
      default:
        korPutU32(b, 12, 2);
        break;
    }
    return 0;
  }, "SimVerify (soft errors)");
}

}  // namespace sim
