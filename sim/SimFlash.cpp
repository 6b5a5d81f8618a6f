#include "sim/SimFlash.h"

#include <cstring>
#include <memory>
#include <stdexcept>

#include "apps/korapi/fa_filesys.h"
#include "apps/korapi/fa_scsi.h"

namespace sim {

namespace {

constexpr size_t kLogLimit = size_t(1) << 20;

uint8_t patternByte(uint32_t seed, size_t i) {
  uint32_t x = static_cast<uint32_t>(i) * 2654435761u + seed * 40503u + 0x9E37u;
  x ^= x >> 15;
  return static_cast<uint8_t>(x >> 7);
}

bool inside(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

// 0 and the answer in `request`, or the firmware's bad status.
uint32_t serve(SimFlashAdapter& f, flash_request_type& request) {
  switch (request.selector) {
    case kFlashReadPciIds:
      std::memcpy(&request, f.pciIds.data(), sizeof(uint16_t) * 4);
      return 0;
    case kFlashReadMain:
    case kFlashReadBios: {
      const bool main = request.selector == kFlashReadMain;
      const std::vector<uint8_t>& area = main ? f.main : f.bios;
      if (request.length > kFlashPieceSize || !inside(request.offset, request.length, area.size())) return 1;
      std::memcpy(request.data, area.data() + request.offset, request.length);
      if (f.corruptOffset >= 0 && f.corruptMain == main && static_cast<uint64_t>(f.corruptOffset) >= request.offset &&
          static_cast<uint64_t>(f.corruptOffset) < uint64_t(request.offset) + request.length)
        request.data[static_cast<uint64_t>(f.corruptOffset) - request.offset] ^= 0x5A;
      return 0;
    }
    case kFlashStartMain:
    case kFlashStartBios: {
      const bool main = request.selector == kFlashStartMain;
      if (request.length > (main ? f.main : f.bios).size()) return 1;
      // A new start drops a transfer that was never completed.
      f.transferOpen = true;
      f.transferMain = main;
      f.transferLength = request.length;
      return 0;
    }
    case kFlashWritePiece: {
      if (!f.transferOpen || request.length > kFlashPieceSize ||
          !inside(request.offset, request.length, f.transferLength))
        return 1;
      std::vector<uint8_t>& area = f.transferMain ? f.main : f.bios;
      std::memcpy(area.data() + request.offset, request.data, request.length);
      return 0;
    }
    case kFlashComplete:
      if (!f.transferOpen) return 1;
      f.transferOpen = false;
      ++f.committed;
      return 0;
    default:
      return 1;
  }
}

}  // namespace

void writeFlashDirectory(uint8_t* at, uint32_t build) {
  std::memcpy(at, kFlashDirectoryMarker, kFlashDirectoryMarkerSize);
  korPutU32(at, kFlashDirBuild, build);
  korPutU32(at, kFlashDirEntryMask, 0);
}

SimFlashAdapter& SimFlashAdapter::pattern(uint32_t seed, size_t mainSize) {
  if (mainSize > kSimFlashMainMax) throw std::out_of_range("main flash area of at most 4456448 bytes");
  for (size_t i = 0; i < bios.size(); ++i) bios[i] = patternByte(seed, i);
  main.resize(mainSize);
  for (size_t i = 0; i < main.size(); ++i) main[i] = patternByte(seed + 1, i);
  return *this;
}

SimFlashAdapter& SimFlashAdapter::directory(size_t offset, uint32_t build, bool inMain) {
  std::vector<uint8_t>& area = inMain ? main : bios;
  if (offset > area.size() || area.size() - offset < kFlashDirectorySize)
    throw std::out_of_range("flash directory outside the area");
  writeFlashDirectory(area.data() + offset, build);
  return *this;
}

SimFlashAdapter& SimFlashAdapter::oemEntry(size_t directoryOffset, uint32_t oemWord1, bool inMain) {
  std::vector<uint8_t>& area = inMain ? main : bios;
  if (directoryOffset > area.size() || area.size() - directoryOffset < kFlashDirectorySize)
    throw std::out_of_range("flash directory outside the area");
  uint8_t* dir = area.data() + directoryOffset;
  korPutU32(dir, kFlashDirEntryMask, korGetU32(dir, kFlashDirEntryMask) | 1u);
  korPutU32(dir, kFlashDirEntries, kFlashDirOemEntryType);
  korPutU32(dir, kFlashDirEntries + 4, oemWord1);
  return *this;
}

void SimFlashAdapter::clearLog() {
  log.clear();
  requests = 0;
}

SimFlash::SimFlash(SimHost& host) : host_(host) {
  // The flash device's requests; other sub-commands and devices are other models' to answer.
  host.answer(scsiKey(kScsiSubFlash, uint32_t(kFlashDeviceId)),
              [](SimRequestContext& r, _FIB& fib) { return answer(r, fib); }, "SimFlash");
}

SimFlashAdapter& SimFlash::adapter(int number) {
  SimAdapter* a = host_.adapter(number);
  if (a == nullptr) throw std::out_of_range("no such adapter");
  if (!a->flash) a->flash = std::make_shared<SimFlashAdapter>();
  return *a->flash;
}

int SimFlash::answer(SimRequestContext& r, _FIB& fib) {
  if (!r.adapter.flash) r.adapter.flash = std::make_shared<SimFlashAdapter>();
  SimFlashAdapter& f = *r.adapter.flash;
  uint32_t status = 1;
  uint8_t* payload = fib.data + kScsiHeaderWords;
  if (fib.Header.Size == kScsiHeaderWords + sizeof(flash_request_type) && korGetU32(fib.data, 4) == kScsiFunction) {
    flash_request_type request;
    std::memcpy(&request, payload, sizeof request);
    ++f.requests;
    if (f.log.size() < kLogLimit) f.log.push_back({request.offset, request.length, request.selector});
    if (f.refuseRequest == 0 || f.requests != f.refuseRequest) status = serve(f, request);
    if (status == 0) std::memcpy(payload, &request, sizeof request);
  }
  korPutU32(fib.data, 0, status);
  return 0;
}

}  // namespace sim
