#pragma once

// The simulated controller's flash: the flash request (SCSI sub-command 82 to the firmware's
// flash device 0x10610299, one 236-byte record per request). Per adapter its PCI ids, a BIOS
// area of 65536 bytes and a main area of up to 4456448 bytes, each a test's bytes or a pattern,
// with or without a flash directory inside.
//
//   sim::SimFlash flash(host);
//   flash.adapter(0).pattern(7, 2097152).directory(0x400, 4321);  // main area with a directory
//   flash.adapter(0).pciIds = {0x1F0A, 0x0410, 0x1F0A, 217};
//   flash.adapter(0).refuseRequest = 5;   // the 5th flash request of adapter 0 is refused
//
// Reads (0x12078 main, 0x120C8 BIOS) answer any piece inside their area. A start (0x1205A main,
// 0x1206D BIOS) with the image's length opens a transfer into that area; pieces (0x12033) must
// lie inside it and are programmed as they come, so a broken transfer leaves the area partly
// written; the completion (0x12066) ends it and counts as committed. Anything else (a piece
// without a transfer, outside it or longer than 224 bytes, a start longer than the area, an
// unknown selector, a record that is not 236 bytes) is refused with a bad status, which the
// library reports as 72. Every request costs O(1) (a start copies nothing).
//
// The OEM id a flash file is checked against is the adapter's answer to container command 193
// (SimOpen's oemId; refused with containers.refuse(193)).
//
// The state hangs on the host's adapter record; handlers run under the host's lock, so change it
// while no API call runs.

#include <array>
#include <cstdint>
#include <vector>

#include "sim/SimHost.h"

namespace sim {

constexpr size_t kSimFlashBiosSize = 65536;
constexpr size_t kSimFlashMainMax = 4456448;

// One flash request as the adapter received it (the data is not kept).
struct SimFlashRequest {
  uint32_t offset;
  uint32_t length;
  uint32_t selector;
};

struct SimFlashAdapter {
  std::array<uint16_t, 4> pciIds{{0x1F0A, 0x0410, 0x1F0A, 0x00D1}};  // vendor, device, subsystem vendor, subsystem
  std::vector<uint8_t> bios = std::vector<uint8_t>(kSimFlashBiosSize, 0xFF);
  std::vector<uint8_t> main = std::vector<uint8_t>(2097152, 0xFF);

  // Faults: the Nth flash request of the adapter (from 1; 0 none) is refused; a read answer
  // covering `corruptOffset` of the area `corruptMain` names has that byte flipped.
  uint64_t refuseRequest = 0;
  int64_t corruptOffset = -1;
  bool corruptMain = true;

  // Seen.
  std::vector<SimFlashRequest> log;
  uint64_t requests = 0;
  uint32_t committed = 0;  // completed transfers

  // Builders: both areas filled with a pattern of `seed` (the main area resized to `mainSize`),
  // a flash directory in the main (or BIOS) area at `offset` with the build word `build`, and
  // an OEM entry in that directory whose byte sits at `oemWord1` + 156 of the image data.
  SimFlashAdapter& pattern(uint32_t seed, size_t mainSize);
  SimFlashAdapter& directory(size_t offset, uint32_t build, bool inMain = true);
  SimFlashAdapter& oemEntry(size_t directoryOffset, uint32_t oemWord1, bool inMain = true);
  void clearLog();

  // The transfer in progress.
  bool transferOpen = false;
  bool transferMain = true;
  uint32_t transferLength = 0;
};

class SimFlash {
 public:
  explicit SimFlash(SimHost& host);
  // The adapter's flash (made with the defaults above on first use; the adapter must exist).
  SimFlashAdapter& adapter(int number);

  // The answer of one flash request (the registered handler).
  static int answer(SimRequestContext& request, _FIB& fib);

 private:
  SimHost& host_;
};

// Writes a flash directory's marker, build word and empty entry mask at `at`.
void writeFlashDirectory(uint8_t* at, uint32_t build);

}  // namespace sim
