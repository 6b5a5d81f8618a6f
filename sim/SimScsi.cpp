/*
 * Answers SCSI sub-commands sent to the simulated adapters by reading and changing the host's
 * device records. The constructor registers an observer that logs requests and one handler for the
 * sub-commands in its list; the handler checks the frame and passes the payload to answer(), which
 * rewrites it in place and returns a status. A nonzero status makes the handler scribble over the
 * payload, and the status goes back in word 0 of the FIB. The request log has its own mutex, apart
 * from the host lock that the read counters take.
 */
#include "sim/SimScsi.h"

#include <errno.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace sim {

// The request log and its lock. The observer holds a shared pointer to this, so the log stays
// valid for it even after the SimScsi object is gone.
struct SimScsi::State {
  mutable std::mutex mutex;
  std::vector<SimScsiRequest> log;
};

namespace {

// Counted in bytes: five 32-bit words at offsets 0 to 16, with the payload from byte 20.
constexpr uint32_t kHeaderWords = 20;
// Bounds both the copy into the log and the scribble, so a large claimed size does not carry
// either further.
constexpr uint32_t kMaxPayload = 456;

// Payload lengths of the sub-commands the model answers; anything else is refused.
uint32_t expectedLength(uint32_t sub) {
  // Sub-commands 5 and 11 share one probe record, and 9 and 12 one bus record; the shorter length
  // of each pair returns just the front of it.
  switch (sub) {
    case 1:
      return 12;
    case 5:
      return 108;
    case 6:
      return 12;
    case 9:
      return 32;
    case 11:
      return 204;
    case 12:
      return 156;
    case 17:
      return 140;
    case 18:
      return 140;
    case 65:
      return 12;
    case 66:
      return 140;
    case 67:
      return 8;
    case 68:
      return 4;
    case 70:
    case 80:
    case 96:
      return 8;
    case 88:
      return 4;
    default:
      return 0;
  }
}

// The next device of the adapter after `id` in address order (bus, target, LUN), or the first.
SimDevice* nextDevice(const SimAdapter& a, uint32_t id, bool first, uint32_t* found) {
  // An id holds the target in bits 0 to 3, the LUN in bits 4 to 6 and the bus from bit 7. Id 0x94
  // is bus 1, target 4, LUN 1.
  uint32_t bus = first ? 0 : (id >> 7) & 0x3F;
  // The device map is keyed by target, then LUN, while the id has the LUN above the target, so the
  // id must be rearranged to search in address order. Target 4, LUN 1 gives 4 * 8 + 1 = 33.
  const uint16_t after = static_cast<uint16_t>((id & 0xF) << 3 | ((id >> 4) & 7));
  for (; bus < a.channels.size(); ++bus) {
    const auto& devices = a.channels[bus].bus->devices;
    // Only the bus named by the id resumes after the given device; later buses start at their
    // first one. The given device itself need not exist.
    auto it = first || bus != ((id >> 7) & 0x3F) ? devices.begin() : devices.upper_bound(after);
    while (it != devices.end() && it->second->unreachableFrom.count(a.number) != 0) ++it;
    // No device left on this bus that the adapter can reach, so the search goes on to the next
    // bus.
    if (it == devices.end()) continue;
    *found = simDeviceId(bus, it->second->target, it->second->lun);
    return it->second;
  }
  return nullptr;
}

// Writes the low `bytes` bytes, last one first; higher bits are dropped. 0x012345 in 3 bytes
// becomes 01 23 45.
void putBigEndian(uint8_t* at, uint32_t value, int bytes) {
  for (int k = bytes - 1; k >= 0; --k, value >>= 8) at[k] = static_cast<uint8_t>(value);
}

// Mode select of the informational-exceptions page (the page from byte 10, its length at 8).
uint32_t modeSelect(SimScsiDevice& d, const uint8_t* payload) {
  constexpr size_t kPage = 10;
  constexpr size_t kCurrent = 9;  // where mode sense answers the page
  // Counted before the checks below, so a select refused by them counts too.
  ++d.modeSelects;
  if ((payload[0] & 0x3F) != 0x1C || korGetU16(payload, 8) != 12) return 2;
  if (payload[kPage] != 0x1C || payload[kPage + 1] != 0x0A) return 2;
  // The top two bits of byte 0 must be both set or both clear: 0xDC gives 3 and 0x1C gives 0,
  // while 0x5C and 0x9C are refused.
  const uint32_t save = payload[0] >> 6;
  if (save != 3 && save != 0) return 2;
  if (d.modeSelect == SimModeSelect::RefuseSecond && save == 0) return 1;
  // Reports success but leaves the page as it was, which a caller can notice only by reading it
  // back.
  if (d.modeSelect == SimModeSelect::Ignore) return 0;
  for (size_t k = 2; k < 12; ++k) {
    // A bit may differ from the current page only where the changeable mask has it set. Current
    // 0x08 and new 0x0C differ in 0x04, which passes with mask 0x04 and is refused with mask 0.
    // The whole page is checked before the copy, so a refusal changes nothing.
    const uint8_t changeable = d.changeablePage[kCurrent + k];
    if (((payload[kPage + k] ^ d.modePage[kCurrent + k]) & ~changeable & 0xFF) != 0) return 1;
  }
  std::memcpy(d.modePage.data() + kCurrent + 2, payload + kPage + 2, 10);
  return 0;
}

// One chunk of a defect list: the list's code (0x70 list 0, 0x67 list 1), the parameter of the
// sizes answer, the list's total, the first index and at most 15 entries wanted, all checked.
uint32_t defectChunk(const SimDevice& d, uint8_t* payload) {
  const std::vector<SimDefect>* list = payload[0] == 0x70 ? &d.primaryDefects : payload[0] == 0x67 ? &d.grownDefects : nullptr;
  if (list == nullptr || payload[1] != 0 || payload[2] != 0 || payload[3] != 0) return 2;
  const uint32_t parameter = korGetU32(payload, 4);
  const uint32_t total = korGetU32(payload, 8);
  const uint32_t first = korGetU32(payload, 12);
  const uint32_t wanted = korGetU32(payload, 16);
  // Both values must repeat what sub-command 65 answered, so a list that has changed length since
  // then is refused.
  if (parameter != d.scsi.defectParameter || total != list->size()) return 2;
  // The subtraction cannot wrap, because first >= total has been ruled out before it. With 20
  // defects and first 15, at most 5 may be wanted; an empty list has no valid first index.
  if (wanted == 0 || wanted > 15 || first >= total || wanted > total - first) return 2;
  // Clears room for 15 entries of 8 bytes, which with the 20 request bytes makes the 140-byte
  // payload; entries past the wanted ones stay zero.
  std::memset(payload + 20, 0, 120);
  for (uint32_t k = 0; k < wanted; ++k) {
    const SimDefect& defect = (*list)[first + k];
    uint8_t* e = payload + 20 + 8 * k;
    putBigEndian(e, defect.cylinder, 3);
    e[3] = defect.head;
    putBigEndian(e + 4, defect.sector, 4);
  }
  return 0;
}

// 0 and the answer in `payload`, or a nonzero firmware status.
uint32_t answer(const SimAdapter& adapter, uint32_t sub, uint32_t id, uint8_t* payload, uint32_t length) {
  const SimScsiAdapter& a = adapter.scsi;
  // The order decides which status a caller sees: the adapter's refusal, then the length, then the
  // device's refusal, and only in the cases below an absent device (3).
  if (a.refused.count(sub) != 0) return 1;
  if (length != expectedLength(sub)) return 2;
  // Sub-command 1 carries its starting id in the payload, so the header's id is not looked up for
  // it.
  SimDevice* record = sub != 1 ? adapter.deviceById(id) : nullptr;
  SimScsiDevice* device = record != nullptr ? &record->scsi : nullptr;
  if (device != nullptr && sub < device->refused.size() && device->refused.test(sub)) return 1;
  switch (sub) {
    case 1: {
      const uint32_t mode = korGetU32(payload, 8);
      const uint32_t after = korGetU32(payload, 0);
      // Mode 1, which asks for the first device, still works, so a caller's walk starts normally
      // and then stays on one id.
      if (mode != 1 && a.stuckNext) return 0;  // the asked id comes back unchanged
      uint32_t next = 0;
      if (nextDevice(adapter, after, mode == 1, &next) == nullptr) return 3;
      korPutU32(payload, 0, next);
      return 0;
    }
    case 88:
      if (device == nullptr) return 3;
      korPutU32(payload, 0, device->identify88);
      return 0;
    case 5:
    case 11: {
      if (device == nullptr) return 3;
      if (sub == 11 && !a.enhancedProbe) return 1;
      // The bus word says where the asking adapter sees the device (unless a test spoilt it).
      std::array<uint8_t, 204> probe = device->probe;
      const auto& first = record->bus->adapters;
      // Word 92 is replaced only while it still holds the bus number the first adapter uses. If
      // that is 0 and the asking adapter sees the bus as 2, the answer says 2; another value goes
      // out unchanged. The edit is made on a copy, so the record keeps its own.
      if (!first.empty() && korGetU32(probe.data(), 92) == first.front().second) korPutU32(probe.data(), 92, (id >> 7) & 0x3F);
      std::memcpy(payload, probe.data(), length);
      return 0;
    }
    case 6:
      if (device == nullptr || device->refuseCapacity) return 3;
      std::memset(payload, 0, length);
      korPutU32(payload, 0, device->capacity);
      korPutU32(payload, 4, device->blockSize);
      return 0;
    case 9:
    case 12: {
      if (sub == 12 && !a.enhancedBusInfo) return 1;
      std::array<uint8_t, 156> busRecord = a.busRecord;
      // A count of 0xFFFFFFFF means no override, and the real number of channels is reported.
      korPutU32(busRecord.data(), 4, a.busCount != 0xFFFFFFFFu ? a.busCount : static_cast<uint32_t>(adapter.channels.size()));
      korPutU32(busRecord.data(), 8, a.highestTarget);
      korPutU32(busRecord.data(), 32, a.busInfoVersion);
      // Each channel's kind from its record, where the test has not set one of its own.
      for (size_t i = 0; i < adapter.channels.size() && i < 10; ++i)
        if (korGetU32(busRecord.data(), 36 + 4 * i) == 0 && adapter.channels[i].bus != nullptr)
          korPutU32(busRecord.data(), 36 + 4 * i, adapter.channels[i].bus->kind);
      // Sub-command 9 takes 32 bytes, so the version at 32 and the channel kinds from 36 go out
      // only with sub-command 12.
      std::memcpy(payload, busRecord.data(), length);
      return 0;
    }
    case 17:
      if (device == nullptr) return 3;
      // The top two bits of byte 0 choose the answer: 0x5C returns the changeable mask, 0x1C the
      // current page. They must be read before the copy overwrites them.
      std::memcpy(payload, (payload[0] & 0xC0) == 0x40 ? device->changeablePage.data() : device->modePage.data(),
                  length);
      return 0;
    case 67:
      if (device == nullptr) return 3;
      std::memset(payload, 0, length);
      korPutU32(payload, 0, device->smartErrors);
      return 0;
    case 18:
      if (device == nullptr) return 3;
      return modeSelect(*device, payload);
    case 65:
      if (device == nullptr) return 3;
      korPutU32(payload, 0, static_cast<uint32_t>(record->primaryDefects.size()));
      korPutU32(payload, 4, static_cast<uint32_t>(record->grownDefects.size()));
      korPutU32(payload, 8, device->defectParameter);
      return 0;
    case 66:
      if (device == nullptr) return 3;
      return defectChunk(*record, payload);
    case 68:  // clear the SMART error count: {1}
      if (device == nullptr) return 3;
      if (korGetU32(payload, 0) != 1) return 2;
      device->smartErrors = 0;
      device->smartErrorsLogged = 0;
      return 0;
    case 70:  // update the SMART error count from the device's log: {7, 0}
      if (device == nullptr) return 3;
      if (korGetU32(payload, 0) != 7 || korGetU32(payload, 4) != 0) return 2;
      // Moves the logged errors into the count: 2 counted and 3 logged become 5 and 0, so a second
      // update adds nothing.
      device->smartErrors += device->smartErrorsLogged;
      device->smartErrorsLogged = 0;
      return 0;
    case 80:  // down {6, 0} or up {5, 0}
      if (device == nullptr) return 3;
      if ((korGetU32(payload, 0) != 5 && korGetU32(payload, 0) != 6) || korGetU32(payload, 4) != 0) return 2;
      device->down = korGetU32(payload, 0) == 6;
      return 0;
    case 96: {  // the device flag: {0 query, 1 set, 2 clear; 0} -> the outcome at 4
      if (device == nullptr) return 3;
      const uint32_t mode = korGetU32(payload, 0);
      if (mode > 2 || korGetU32(payload, 4) != 0) return 2;
      if (mode != 0) device->flag = mode == 1 ? 1 : 0;
      // A query reports the flag itself; set and clear report 1. A flagOutcome of 0 or more
      // replaces the reported value, but the flag has changed all the same.
      const uint32_t outcome = mode == 0 ? device->flag : 1;
      korPutU32(payload, 4, device->flagOutcome >= 0 ? static_cast<uint32_t>(device->flagOutcome) : outcome);
      return 0;
    }
    default:
      return 1;
  }
}

}  // namespace

SimScsi::SimScsi(SimHost& host) : host_(host), state_(std::make_shared<State>()) {
  std::shared_ptr<State> state = state_;
  // Every SCSI sub-command the adapter receives is logged, whichever model answers it.
  host.observe(SimKey{KOR_FIB_CONTAINER_COMMAND, 3, kAnyField, kAnyField}, [state](SimRequestContext& r, const _FIB& fib) {
    std::lock_guard<std::mutex> lock(state->mutex);
    const uint32_t size = fib.Header.Size;
    // A size below the header gives 0 instead of wrapping round to a huge length.
    const uint32_t length = size >= kHeaderWords ? size - kHeaderWords : 0;
    const uint8_t* payload = fib.data + kHeaderWords;
    // Beyond 100000 entries requests are no longer logged, so count() stops rising until
    // resetLog(). The logged length is the claimed one and may exceed the payload bytes kept.
    if (state->log.size() < 100000)
      state->log.push_back(SimScsiRequest{r.adapter.number, korGetU32(fib.data, 4), korGetU32(fib.data, 8),
                                          korGetU32(fib.data, 12), korGetU32(fib.data, 16), length,
                                          std::vector<uint8_t>(payload, payload + std::min(length, kMaxPayload))});
  });
  // A new sub-command needs an entry here, a length in expectedLength() and a case in answer().
  for (uint32_t sub : {1u, 5u, 6u, 9u, 11u, 12u, 17u, 18u, 65u, 66u, 67u, 68u, 70u, 80u, 88u, 96u}) {
    host.answer(scsiKey(sub), [](SimRequestContext& r, _FIB& fib) {
      const uint32_t size = fib.Header.Size;
      const uint32_t length = size >= kHeaderWords ? size - kHeaderWords : 0;
      uint8_t* payload = fib.data + kHeaderWords;
      // Stays 2 when the frame fails the checks below, which keep answer() within the payload.
      uint32_t status = 2;
      if (size >= kHeaderWords && length <= kMaxPayload && korGetU32(fib.data, 4) == 9)
        status = answer(r.adapter, korGetU32(fib.data, 16), korGetU32(fib.data, 12), payload, length);
      if (status != 0) std::memset(payload, kScsiScribble, std::min(length, kMaxPayload));
      // The handler itself returns 0 even for a refusal; the caller learns of it from this word.
      korPutU32(fib.data, 0, status);
      return 0;
    }, "SimScsi");
  }
}

SimScsiAdapter& SimScsi::adapter(int number) {
  SimAdapter* a = host_.adapter(number);
  if (a == nullptr) throw std::out_of_range("no such adapter");
  return a->scsi;
}

SimScsiDevice& SimScsi::addDevice(int number, uint8_t bus, uint8_t target, uint8_t lun) {
  SimAdapter* a = host_.adapter(number);
  if (a == nullptr) throw std::out_of_range("no such adapter");
  return a->addDevice(bus, target, lun).scsi;
}

SimScsiDevice& SimScsi::device(int number, uint8_t bus, uint8_t target, uint8_t lun) {
  SimAdapter* a = host_.adapter(number);
  SimDevice* d = a != nullptr ? a->deviceAt(bus, target, lun) : nullptr;
  if (d == nullptr) throw std::out_of_range("no such device");
  return d->scsi;
}

uint64_t SimScsi::reads(int number, uint32_t slice) const {
  // The read counters live in the host's adapter records, so they are read under the host lock,
  // not the log's mutex.
  auto lock = host_.lock();
  SimAdapter* a = host_.adapter(number);
  if (a == nullptr) return 0;
  auto it = a->containers.reads.find(slice);
  return it != a->containers.reads.end() ? it->second : 0;
}

uint64_t SimScsi::readsBeyondCapacity() const {
  auto lock = host_.lock();
  uint64_t n = 0;
  for (int k = 0; k < 16; ++k)
    if (SimAdapter* a = host_.adapter(k)) n += a->containers.readsBeyondCapacity;
  return n;
}

std::vector<SimScsiRequest> SimScsi::requests() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->log;
}

// Counts logged requests whatever their outcome, refused ones included.
uint64_t SimScsi::count(int number, uint32_t subCommand) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  uint64_t n = 0;
  for (const SimScsiRequest& request : state_->log)
    if (request.adapter == number && request.subCommand == subCommand) ++n;
  return n;
}

void SimScsi::resetLog() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->log.clear();
}

}  // namespace sim
