#pragma once

// The simulated driver's raw SCSI requests (KORCTL_SEND_RAW_SRB), answered by the host's device
// records (the INQUIRY page carries the device's probe identity), and what the driver was
// handed. A test makes one, adds its devices, and installs it on the host (it must outlive the
// host's use of it):
//
//   sim::SimRawScsi scsi;
//   scsi.addDisk(0, 2, 0);                 // bus 0, target 2, LUN 0
//   scsi.install(host);
//   ... faos_SendScsiCommand(...) ...
//   scsi.requests().back().srb              // the request block as the driver got it
//
// A device answers INQUIRY (the standard page: 36 bytes and the further data its record keeps,
// SimScsiDevice::inquiryTail), RECEIVE DIAGNOSTIC RESULTS of the pages its record keeps (an
// enclosure's SES pages, sim/SimSes.h) and TEST UNIT READY, and the self-test commands as its own
// self-test record answers them (sim/SimSelfTest.h); any other command, an INQUIRY for a vital
// product page, a refused INQUIRY and a page the device does not keep end in a check condition
// with fixed-format sense data (ILLEGAL REQUEST). A request for an absent device ends in a selection time-out. The counts in
// the reply can be set to lie, to try the library's clamps, and its SRB status be forced.

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

class SimHost;
struct SimRequestContext;

// SRB statuses the simulated driver answers.
constexpr uint32_t kSimSrbSuccess = 0x01;
constexpr uint32_t kSimSrbError = 0x04;
constexpr uint32_t kSimSrbSelectionTimeout = 0x0A;
constexpr uint32_t kSimSrbAutosenseValid = 0x80;
constexpr uint8_t kSimScsiCheckCondition = 0x02;  // reply word 8

// A device to add to the host (every adapter of it, or one) when the model is installed.
struct SimRawScsiDevice {
  int adapter = -1;  // -1: on every adapter
  uint8_t bus = 0, target = 0, lun = 0;
  std::string vendor, product, revision;
};

struct SimSrbSeen {
  int adapter;
  std::vector<uint8_t> srb;  // the request block's own length of bytes
  const void* buffer;        // the data buffer the seam was handed
};

class SimRawScsi {
 public:
  SimRawScsi() = default;
  ~SimRawScsi();
  SimRawScsi(const SimRawScsi&) = delete;
  SimRawScsi& operator=(const SimRawScsi&) = delete;

  // A direct-access device with the given identification texts (space-padded), on the host
  // when the model is installed (at once when it is).
  void addDisk(uint8_t bus, uint8_t target, uint8_t lun, const char* vendor = "SIMHOST",
               const char* product = "SIMULATED DISK", const char* revision = "1.0");
  // Registers the answer to KORCTL_SEND_RAW_SRB on `host`.
  void install(SimHost& host);

  // ---- Lies and refusals of the next replies (until cleared)
  void firmwareStatus(uint32_t status) { firmwareStatus_ = status; }
  void claimSenseLength(uint32_t length) { claimSense_ = length, claimSenseOn_ = true; }
  void claimTransferLength(uint32_t length) { claimTransfer_ = length, claimTransferOn_ = true; }
  // The SRB status every device answers with, whatever the command (an aborted one, say).
  void srbStatus(uint32_t status) { srbStatus_ = status, srbStatusOn_ = true; }
  void clearLies();

  // ---- Seen
  std::vector<SimSrbSeen> requests() const;

  // The handler's entry (0 or an errno).
  int answer(SimRequestContext& request, void* arg, void* buffer);

 private:
  void place(const SimRawScsiDevice& device);

  mutable std::mutex mutex_;
  SimHost* host_ = nullptr;
  std::vector<SimRawScsiDevice> devices_;
  std::vector<SimSrbSeen> seen_;
  uint32_t firmwareStatus_ = 0;
  uint32_t claimSense_ = 0;
  bool claimSenseOn_ = false;
  uint32_t claimTransfer_ = 0;
  bool claimTransferOn_ = false;
  uint32_t srbStatus_ = 0;
  bool srbStatusOn_ = false;
};

}  // namespace sim
