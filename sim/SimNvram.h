#pragma once

// The simulated controller's write cache and its battery-backed NVRAM: the NVRAM request of the
// file-system FIB (command 300), the new-battery SCSI sub-command, and the cache commands of the
// container class (CACHE_SET 111, CACHE_STAT 112, FLUSH_CACHE 129, TOSS_CACHE 132,
// SET_CACHE_SIZE 135) with the cache settings kept in the container's partitions.
//
//   host.addAdapter(0);
//   sim::SimNvram nvram(host);                 // answers FIB 300 and the cache commands
//   nvram.answerNewBattery(host);              // the new-battery SCSI sub-command
//   nvram.adapter(0).nvramState = 3;
//   nvram.adapter(0).slot(4).buffers() = 9;
//
// The model is shared with the handlers it installs, so the host may outlive this object.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/SimHost.h"

namespace sim {

// One container slot's record in the statistics (23 words).
struct SimCacheSlot {
  std::array<uint32_t, 23> words{};  // word 0: buffers held; 2 (byte 8) read, 3 (byte 12) write setting
  uint32_t& buffers() { return words[0]; }
};

struct SimNvramAdapter {
  // The NVRAM request's answer.
  uint32_t responseStatus = 0;
  uint32_t commandStatus = 0;
  uint32_t nvramState = 1;
  uint32_t batteryState = 0;  // the firmware's code
  uint32_t secondValue = 0;   // answer word 428
  uint32_t firstValue = 0;    // answer word 432
  uint32_t reconditions = 0;
  // New batteries reported, with the SCSI method word each came with.
  std::vector<uint16_t> newBatteries;
  std::vector<uint32_t> newBatteryMethods;
  bool refuseNewBattery = false;

  // Cache sizes and the statistics reply.
  uint32_t general = 0x47;
  uint32_t firstSize = 800, secondSize = 300;
  uint32_t maxFirst = 1000, maxSecond = 500;
  int32_t minFirst = 100, minSecond = 50;
  std::array<uint32_t, 22> header{};  // the other words of the 88-byte header (by word index)
  uint32_t statSlots = 24;            // records the controller answers (cut to the length asked)
  std::map<uint32_t, SimCacheSlot> slots;
  // CT statuses the cache commands answer (by code); absent: their success value.
  std::map<uint32_t, uint32_t> ctStatus;

  // Seen.
  uint32_t sizeChanges = 0;
  std::vector<std::array<uint32_t, 7>> cacheSets;  // the 28-byte CACHE_SET records
  std::vector<uint32_t> tossed;                    // containers
  std::vector<uint32_t> flushed;
  std::vector<uint32_t> statLengths;  // lengths CACHE_STAT was asked for

  SimCacheSlot& slot(uint32_t container) { return slots[container]; }
};

// One file-system FIB as the adapter received it.
struct SimFsRequest {
  int adapter;
  uint16_t size;
  std::vector<uint8_t> payload;  // `size` bytes
};

class SimNvram {
 public:
  explicit SimNvram(SimHost& host);
  // The new-battery sub-command (0xF0000 to device 0).
  void answerNewBattery(SimHost& host);

  SimNvramAdapter& adapter(int number);
  std::vector<SimFsRequest> requests() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace sim
