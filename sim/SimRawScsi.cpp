#include "sim/SimRawScsi.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "apps/korapi/fa_fib.h"
#include "apps/korapi/fa_scsi_driver.h"
#include "sim/SimHost.h"

namespace sim {

namespace {

constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kTestUnitReady = 0x00;

void padded(uint8_t* out, size_t width, const char* text) {
  std::memset(out, ' ', width);
  std::memcpy(out, text, std::min(width, std::strlen(text)));
}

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

SimRawScsiDevice& SimRawScsi::addDisk(uint8_t bus, uint8_t target, uint8_t lun, const char* vendor,
                                   const char* product, const char* revision) {
  std::lock_guard<std::mutex> lock(mutex_);
  SimRawScsiDevice device;
  device.bus = bus;
  device.target = target;
  device.lun = lun;
  uint8_t* page = device.inquiry.data();
  page[0] = 0x00;  // connected direct-access device
  page[2] = 0x05;  // SPC-3
  page[3] = 0x02;  // response data format
  page[4] = static_cast<uint8_t>(device.inquiry.size() - 5);
  padded(page + 8, 8, vendor);
  padded(page + 16, 16, product);
  padded(page + 32, 4, revision);
  devices_.push_back(device);
  return devices_.back();
}

void SimRawScsi::install(SimHost& host) {
  host.answerRequest(KORCTL_SEND_RAW_SRB,
                     [this](SimRequestContext& request, void* arg, void* buffer) { return answer(request, arg, buffer); },
                     "SimRawScsi", this);
}

void SimRawScsi::clearLies() {
  std::lock_guard<std::mutex> lock(mutex_);
  firmwareStatus_ = 0;
  claimSenseOn_ = claimTransferOn_ = false;
}

std::vector<SimSrbSeen> SimRawScsi::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return seen_;
}

const SimRawScsiDevice* SimRawScsi::find(int adapter, uint32_t bus, uint32_t target, uint32_t lun) const {
  for (const SimRawScsiDevice& d : devices_)
    if ((d.adapter < 0 || d.adapter == adapter) && d.bus == bus && d.target == target && d.lun == lun) return &d;
  return nullptr;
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
  if (firmwareStatus_ == 0) {
    const SimRawScsiDevice* device = find(request.adapter.number, srb.bus, srb.target, srb.lun);
    const uint8_t opcode = srb.cdbLength != 0 ? srb.cdb[0] : 0xFF;
    if (device == nullptr) {
      reply.srbStatus = kSimSrbSelectionTimeout;
    } else if (opcode == kInquiry && srb.cdbLength >= 6 && (srb.cdb[1] & 1) == 0) {
      const uint32_t allocation = (static_cast<uint32_t>(srb.cdb[3]) << 8) | srb.cdb[4];
      const uint32_t n = std::min({allocation, room, static_cast<uint32_t>(device->inquiry.size())});
      if (n != 0) std::memcpy(buffer, device->inquiry.data(), n);
      reply.dataTransferLength = n;
      reply.srbStatus = kSimSrbSuccess;
    } else if (opcode == kTestUnitReady && srb.cdbLength >= 6) {
      reply.srbStatus = kSimSrbSuccess;
    } else {
      // Vital product pages are not kept: invalid field in CDB; anything else: invalid opcode.
      illegalRequest(&reply, opcode == kInquiry ? 0x24 : 0x20);
    }
    if (claimSenseOn_) reply.senseDataLength = claimSense_;
    if (claimTransferOn_) reply.dataTransferLength = claimTransfer_;
  }
  std::memcpy(bytes + srb.srbLength, &reply, sizeof reply);
  return 0;
}

}  // namespace sim
