#include "sim/SimRawScsi.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "apps/korapi/fa_fib.h"
#include "apps/korapi/fa_scsi_driver.h"
#include "sim/SimHost.h"
#include "sim/SimSelfTest.h"

namespace sim {

namespace {

constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kTestUnitReady = 0x00;
constexpr uint8_t kReceiveDiagnostic = 0x1C;

// Fixed-format sense data: ILLEGAL REQUEST with the given additional sense code (18 bytes).
void illegalRequest(KOR_RAW_SRB_REPLY* reply, uint8_t asc) {
  uint8_t* s = reply->senseData;
  s[0] = 0x70;
  s[2] = 0x05;
  s[7] = 10;
  s[12] = asc;
  reply->senseDataLength = 18;
  reply->srbStatus = kSimSrbError | kSimSrbAutosenseValid;
  reply->reserved8 = kSimScsiCheckCondition;
}

}  // namespace

void SimRawScsi::addDisk(uint8_t bus, uint8_t target, uint8_t lun, const char* vendor, const char* product,
                         const char* revision) {
  SimRawScsiDevice device;
  device.bus = bus;
  device.target = target;
  device.lun = lun;
  device.vendor = vendor;
  device.product = product;
  device.revision = revision;
  SimHost* host = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    devices_.push_back(device);
    host = host_;
  }
  // The host's records are changed under the host's lock alone: an answer holds the host's
  // lock and then takes this model's, so the two are never taken the other way round.
  if (host != nullptr) place(device);
}

void SimRawScsi::place(const SimRawScsiDevice& device) {
  for (int n = 0; n < 16; ++n) {
    SimAdapter* a = host_->adapter(n);
    if (a == nullptr || (device.adapter >= 0 && device.adapter != n)) continue;
    SimDevice& d = a->addDevice(device.bus, device.target, device.lun);
    d.scsi.probe[36] = 0;  // a direct-access device
    d.identity(device.vendor.c_str(), device.product.c_str(), device.revision.c_str());
  }
}

void SimRawScsi::install(SimHost& host) {
  std::vector<SimRawScsiDevice> devices;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    host_ = &host;
    devices = devices_;
  }
  for (const SimRawScsiDevice& device : devices) place(device);
  host.answerRequest(KORCTL_SEND_RAW_SRB,
                     [this](SimRequestContext& request, void* arg, void* buffer) { return answer(request, arg, buffer); },
                     "SimRawScsi", this);
}

SimRawScsi::~SimRawScsi() {
  if (host_ != nullptr) host_->withdraw(this);
}

void SimRawScsi::clearLies() {
  std::lock_guard<std::mutex> lock(mutex_);
  firmwareStatus_ = 0;
  claimSenseOn_ = claimTransferOn_ = srbStatusOn_ = false;
}

std::vector<SimSrbSeen> SimRawScsi::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return seen_;
}


int SimRawScsi::answer(SimRequestContext& request, void* arg, void* buffer) {
  std::lock_guard<std::mutex> lock(mutex_);
  unsigned char* bytes = static_cast<unsigned char*>(arg);
  KOR_RAW_SRB srb = {};
  std::memcpy(&srb, bytes, kSrbLengthNoData);
  // The driver checks the block before it looks at anything else.
  if (srb.srbLength != kSrbLengthNoData && srb.srbLength != kSrbLengthData) return EINVAL;
  if (srb.srbLength == kSrbLengthData) std::memcpy(&srb, bytes, kSrbLengthData);
  seen_.push_back({request.adapter.number, std::vector<uint8_t>(bytes, bytes + srb.srbLength), buffer});
  if (srb.cdbLength > kSrbMaxCdb) return EINVAL;
  const bool withData = srb.srbLength == kSrbLengthData && srb.dataBufferCount == 1;
  if (withData && (buffer == nullptr || srb.dataLength == 0)) return EFAULT;
  const uint32_t room = withData ? srb.dataLength : 0;

  KOR_RAW_SRB_REPLY reply = {};
  reply.firmwareStatus = firmwareStatus_;
  // A paused controller passes a request on only when it says so (supplementary features bit 3).
  const SimAdapter& adapter = request.adapter;
  const bool passesPaused = korGetU32(adapter.supplement.data(), 32) > 1 && (korGetU32(adapter.supplement.data(), 36) & 8) != 0;
  if (reply.firmwareStatus == 0 && adapter.paused && !passesPaused) reply.firmwareStatus = 1;
  if (firmwareStatus_ == 0) {
    const SimDevice* device = request.adapter.deviceAt(srb.bus, srb.target, srb.lun);
    const uint8_t opcode = srb.cdbLength != 0 ? srb.cdb[0] : 0xFF;
    if (device == nullptr) {
      reply.srbStatus = kSimSrbSelectionTimeout;
    } else if (answerSelfTest(*device, srb, buffer, room, &reply)) {
      // SEND DIAGNOSTIC, REQUEST SENSE and the self-test log: the device's self-test answered.
    } else if (opcode == kInquiry && srb.cdbLength >= 6 && (srb.cdb[1] & 1) == 0 && device->scsi.refuseInquiry) {
      illegalRequest(&reply, 0x24);
    } else if (opcode == kInquiry && srb.cdbLength >= 6 && (srb.cdb[1] & 1) == 0) {
      // The standard page: the device's type and the identity its probe record carries, then
      // whatever further data the device keeps (at most 255 bytes in all).
      std::vector<uint8_t> page(36, 0);
      page[0] = device->scsi.probe[36] & 0x1F;
      page[2] = 0x05;  // SPC-3
      page[3] = 0x02;  // response data format
      std::memcpy(page.data() + 8, device->scsi.probe.data(), 28);
      const std::vector<uint8_t>& tail = device->scsi.inquiryTail;
      page.insert(page.end(), tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(tail.size(), 255 - 36)));
      page[4] = static_cast<uint8_t>(page.size() - 5);
      const uint32_t allocation = (static_cast<uint32_t>(srb.cdb[3]) << 8) | srb.cdb[4];
      const uint32_t n = std::min({allocation, room, static_cast<uint32_t>(page.size())});
      if (n != 0) std::memcpy(buffer, page.data(), n);
      reply.dataTransferLength = n;
      reply.srbStatus = kSimSrbSuccess;
    } else if (opcode == kReceiveDiagnostic && srb.cdbLength >= 6 && (srb.cdb[1] & 1) != 0) {
      // A diagnostic page the device keeps, cut to the allocation length and the buffer.
      auto it = device->scsi.diagnosticPages.find(srb.cdb[2]);
      if (it == device->scsi.diagnosticPages.end()) {
        illegalRequest(&reply, 0x24);
      } else {
        const uint32_t allocation = (static_cast<uint32_t>(srb.cdb[3]) << 8) | srb.cdb[4];
        const uint32_t n = std::min({allocation, room, static_cast<uint32_t>(it->second.size())});
        if (n != 0) std::memcpy(buffer, it->second.data(), n);
        reply.dataTransferLength = n;
        reply.srbStatus = kSimSrbSuccess;
      }
    } else if (opcode == kTestUnitReady && srb.cdbLength >= 6) {
      reply.srbStatus = kSimSrbSuccess;
    } else {
      // Vital product pages are not kept: invalid field in CDB; anything else: invalid opcode.
      illegalRequest(&reply, opcode == kInquiry ? 0x24 : 0x20);
    }
    if (claimSenseOn_) reply.senseDataLength = claimSense_;
    if (claimTransferOn_) reply.dataTransferLength = claimTransfer_;
    if (srbStatusOn_) reply.srbStatus = srbStatus_;
  }
  std::memcpy(bytes + srb.srbLength, &reply, sizeof reply);
  return 0;
}

}  // namespace sim
