#include "sim/SimEvents.h"

#include <cerrno>
#include <cstring>

namespace sim {

namespace {
constexpr size_t kKind = 32;
constexpr size_t kBody = 40;
constexpr size_t kRecord = 36;
constexpr size_t kMaxRecords = (kFibSize - kBody) / kRecord;
constexpr size_t kReportDetails = 320;  // the details of an event record

_FIB emptyAif(uint32_t kind, uint16_t size) {
  _FIB aif;
  std::memset(&aif, 0, sizeof aif);
  aif.Header.Command = KOR_FIB_AIF_REQUEST;
  aif.Header.StructType = 1;
  aif.Header.Size = size;
  aif.Header.SenderSize = kFibSize;
  korPutU32(&aif, kKind, kind);
  return aif;
}
}  // namespace

SimJobRecord jobRecord(uint32_t jobId, uint32_t jobCode, uint32_t objectId, uint32_t status, uint32_t total,
                       uint32_t done, uint32_t word28, uint32_t word32) {
  return SimJobRecord{{jobId, jobCode, objectId, 0, status, total, done, word28, word32}};
}

_FIB eventNotify(uint32_t notifyKind, std::initializer_list<uint32_t> words) {
  _FIB aif = emptyAif(1, static_cast<uint16_t>(kFibSize));
  korPutU32(&aif, kBody, notifyKind);
  size_t offset = kBody + 4;
  for (uint32_t word : words) {
    if (offset + 4 > kFibSize) break;
    korPutU32(&aif, offset, word);
    offset += 4;
  }
  return aif;
}

_FIB jobProgress(const std::vector<SimJobRecord>& records) {
  const size_t count = records.size() < kMaxRecords ? records.size() : kMaxRecords;
  _FIB aif = emptyAif(2, static_cast<uint16_t>(kBody + kRecord * records.size()));
  for (size_t i = 0; i < count; ++i)
    std::memcpy(reinterpret_cast<uint8_t*>(&aif) + kBody + i * kRecord, records[i].words, kRecord);
  return aif;
}

_FIB apiReport(uint32_t event, const void* details60) {
  _FIB aif = emptyAif(3, static_cast<uint16_t>(kFibSize));
  korPutU32(&aif, kBody, event);
  if (details60 != nullptr) std::memcpy(reinterpret_cast<uint8_t*>(&aif) + 44, details60, 60);
  return aif;
}

_FIB apiReport(uint32_t event, const void* details, size_t size) {
  _FIB aif = emptyAif(3, static_cast<uint16_t>(kFibSize));
  korPutU32(&aif, kBody, event);
  if (size > kReportDetails) size = kReportDetails;
  if (details != nullptr) std::memcpy(reinterpret_cast<uint8_t*>(&aif) + kBody + 4, details, size);
  return aif;
}

_FIB adapterTextNotify(const char* text) {
  _FIB aif = emptyAif(1, static_cast<uint16_t>(kFibSize));
  korPutU32(&aif, kBody, 1);
  const size_t length = text != nullptr ? strnlen(text, kReportDetails) : 0;
  std::memcpy(reinterpret_cast<uint8_t*>(&aif) + kBody + 4, text, length);
  return aif;
}

_FIB extendedEventNotify(uint32_t type, uint32_t priority) {
  _FIB aif = emptyAif(1, static_cast<uint16_t>(kFibSize));
  korPutU32(&aif, kBody, 23);
  korPutU32(&aif, kBody + 4, type);
  korPutU32(&aif, kBody + 8, priority);
  return aif;
}

_FIB driverNotify() { return emptyAif(4, static_cast<uint16_t>(kBody)); }

_FIB rawAif(uint32_t kind, uint16_t size) { return emptyAif(kind, size); }

void setAifU32(_FIB& aif, size_t fibOffset, uint32_t value) { korPutU32(&aif, fibOffset, value); }
void setAifU16(_FIB& aif, size_t fibOffset, uint16_t value) {
  std::memcpy(reinterpret_cast<uint8_t*>(&aif) + fibOffset, &value, sizeof value);
}
void setAifU8(_FIB& aif, size_t fibOffset, uint8_t value) { reinterpret_cast<uint8_t*>(&aif)[fibOffset] = value; }
void setAifText(_FIB& aif, size_t fibOffset, const char* text) {
  for (size_t i = 0; text[i] != 0 && fibOffset + i < kFibSize; ++i)
    reinterpret_cast<uint8_t*>(&aif)[fibOffset + i] = static_cast<uint8_t>(text[i]);
}

void raiseSequence(SimHost& host, int adapter, const std::vector<_FIB>& aifs) {
  for (const _FIB& aif : aifs) host.raiseEvent(adapter, aif);
}

void SimAifRequests::install(SimHost& host) {
  if (host_ != nullptr && host_ != &host) host_->withdraw(this);
  host_ = &host;
  for (uint32_t sub = 107; sub <= 110; ++sub)
    host.answer(aifKey(sub), [this](SimRequestContext& r, _FIB& fib) { return answer(r, fib); }, "SimAifRequests",
                this);
}

SimAifRequests::~SimAifRequests() {
  if (host_ != nullptr) host_->withdraw(this);
}

int SimAifRequests::answer(SimRequestContext& request, _FIB& fib) {
  const uint32_t sub = korGetU32(fib.data, 0);
  const uint32_t argument = korGetU32(fib.data, 4);
  if (sub < 107 || sub > 110) return EINVAL;
  uint32_t reply[3] = {0, 1, 0};
  if (sub == 107) {
    uint8_t details[60];
    std::memcpy(details, fib.data + 8, sizeof details);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++broadcasts_;
    }
    request.host.raiseEvent(request.adapter.number, apiReport(argument, details));
  } else {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sub == 108) {
      if (refuseStart_ != 0) {
        reply[1] = refuseStart_;
        refuseStart_ = 0;
      } else {
        const uint32_t id = nextJob_++;
        jobs_[id] = Job{korGetU32(fib.data, 12), korGetU32(fib.data, 16), 0, false};
        reply[2] = id;
      }
    } else {
      auto job = jobs_.find(argument);
      if (job == jobs_.end() || job->second.finished) {
        reply[1] = 4;
      } else {
        job->second.value = korGetU32(fib.data, 8);
        if (sub == 110) job->second.finished = true;
      }
    }
  }
  std::memset(fib.data, 0, sizeof fib.data);
  for (int i = 0; i < 3; ++i) korPutU32(fib.data, 4 * i, reply[i]);
  fib.Header.Size = 12;
  return 0;
}

std::map<uint32_t, SimAifRequests::Job> SimAifRequests::jobs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return jobs_;
}

uint32_t SimAifRequests::broadcasts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return broadcasts_;
}

void SimAifRequests::refuseStart(uint32_t status) {
  std::lock_guard<std::mutex> lock(mutex_);
  refuseStart_ = status;
}

}  // namespace sim
