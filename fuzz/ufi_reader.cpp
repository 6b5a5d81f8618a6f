// Flash image files as an attacker could leave them: the input becomes one to three part files,
// read into a buffer of a fuzzed capacity with guard bytes behind it, then searched for its
// flash directory and OEM id and compared against the simulated controller's flash. Nothing may
// crash, hang, or touch a byte past the buffer or the image table.
//
// Input: byte 0 picks the number of parts (1 to 3), bytes 1 to 4 the capacity (below 256 KB),
// then for each part but the last a 24-bit length; the rest is the last part.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_filesys.h"
#include "apps/korapi/fa_ufi_state.h"
#include "apps/korapi/faos.h"
#include "sim/SimFlash.h"
#include "sim/SimHost.h"
#include "sim/SimOpen.h"

namespace {

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;
constexpr uint32_t kCapacityLimit = 1u << 18;

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// One host and one connection for the whole run; each input brings its own part files.
struct World {
  World() {
    open.addAdapter(0);
    flash.adapter(0).pattern(7, 65536);
    host.setRecording(false);
    host.install(root.path());
    context = new KORAPI_CONTEXT;
    context->access = KOR_ACC_READ_ONLY;
    context->apiMutex = faos_CreateMutex("fuzz");
    if (faos_OpenChannelToAdapter(context, L"tuv0") != 1) std::abort();
    context->handle = UtilCreateHandle(context);
    context->adapterCount = 1;
    context->adapterTable[0].handle = context->handle;
  }
  sim::ScratchRoot root;
  sim::SimHost host;
  sim::SimOpen open{host};
  sim::SimFlash flash{host};
  KORAPI_CONTEXT* context = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  if (size < 5) return 0;
  const size_t parts = 1 + data[0] % 3;
  const size_t capacity = korGetU32(data, 1) % kCapacityLimit;
  size_t at = 5;
  for (size_t k = 1; k <= 3; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "/f%02zu.ufi", k);
    const std::string path = world.root.path() + name;
    std::remove(path.c_str());
    if (k > parts || at > size) continue;
    size_t length = size - at;
    if (k < parts) {
      if (size - at < 3) {
        at = size + 1;
        continue;
      }
      length = std::min<size_t>(data[at] | data[at + 1] << 8 | data[at + 2] << 16, size - at - 3);
      at += 3;
    }
    writeFile(path, data + at, length);
    at += length;
  }
  UFI_ResetImageState();
  const KOR_HANDLE handle = world.context->handle;
  std::vector<unsigned char> buffer(capacity + kGuard, kGuardByte);
  const KOR_STATUS read = UFI_CreateFromFile(handle, "f", buffer.data(), capacity);
  for (size_t k = capacity; k < buffer.size(); ++k)
    if (buffer[k] != kGuardByte) std::abort();  // a byte stored past the buffer
  // What the read filled: the declared total when it passed its checks.
  const size_t filled = read == KOR_STATUS_SUCCESS ? fileHeader.totalSize : 0;
  if (filled > capacity) std::abort();
  if (const unsigned char* directory = locateFlashDirectory(buffer.data(), static_cast<int>(filled))) {
    const size_t h = 76 + 20 * size_t(fileHeader.numImages);
    GetOemId(directory, static_cast<size_t>(buffer.data() + filled - directory), buffer.data() + h, filled - h);
  }
  // Compare only: whatever the buffer holds, nothing is written and nothing read past it.
  UFI_UpdateImages(buffer.data(), capacity, 0, handle);
  if (read == KOR_STATUS_SUCCESS) UFI_UpdateImages(buffer.data(), capacity, 2, handle);
  for (size_t k = capacity; k < buffer.size(); ++k)
    if (buffer[k] != kGuardByte) std::abort();
  if (world.flash.adapter(0).committed != 0) std::abort();
  world.flash.adapter(0).clearLog();
  return 0;
}
