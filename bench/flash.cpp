// A controller's whole flash (one 4456448-byte image) saved to part files, read back and
// flashed onto the controller with read-back ("ours"), against two references: the same bytes
// copied bare (written to the same files, read back, copied into the flash area and compared),
// and the same number of 236-byte SCSI sub-command FIBs to an answer that does nothing (the
// floor the flash requests stand on). Bytes per second count the image once per round.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_filesys.h"
#include "apps/korapi/fa_open.h"
#include "apps/korapi/fa_scsi.h"
#include "apps/korapi/fa_ufi_state.h"
#include "sim/SimFlash.h"
#include "sim/SimHost.h"
#include "sim/SimOpen.h"

namespace {

constexpr size_t kImage = 4456448;
const size_t kPartSizes[] = {1000000, 1454080, 1454080, 548672};

struct Setup {
  Setup() {
    open.addAdapter(0);
    host.adapter(0)->platform(13, 2);  // adapter type 9: one image of the whole main area
    flash.adapter(0).pattern(5, kImage);
    host.setRecording(false);
    host.install(root.path());
    UFI_ResetImageState();
    KorOpenAdapter2A("tuv0", nullptr, kKorApiBuild, KOR_ACC_READ_WRITE, 1, nullptr, nullptr, &handle, nullptr);
    buffer.resize(kUfiLargestSave);
  }
  ~Setup() {
    KorCloseAdapter(handle);
    host.uninstall();
    UFI_ResetImageState();
  }
  std::string part(int k) const {
    char name[32];
    std::snprintf(name, sizeof name, "/bench%02d.ufi", k);
    return root.path() + name;
  }

  sim::ScratchRoot root;
  sim::SimHost host;
  sim::SimOpen open{host};
  sim::SimFlash flash{host};
  KOR_HANDLE handle = 0;
  std::vector<unsigned char> buffer;
};

bool roundTrip(Setup& s) {
  s.flash.adapter(0).clearLog();
  return KorReadFlashToFile(s.handle, "bench", 1) == KOR_STATUS_SUCCESS &&
         KorCreateUFIfromFile(s.handle, "bench", s.buffer.data()) == KOR_STATUS_SUCCESS &&
         KorUpdateFlashImages(s.buffer.data(), 1, s.handle) == KOR_STATUS_SUCCESS;
}

void BM_FlashVsCopy_ours(benchmark::State& state) {
  Setup s;
  for (auto _ : state)
    if (!roundTrip(s)) state.SkipWithError("round trip failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImage));
  state.counters["requests"] = static_cast<double>(s.flash.adapter(0).requests);
}
BENCHMARK(BM_FlashVsCopy_ours)->Unit(benchmark::kMillisecond);

// The same bytes through the same files without the format, the checks or the controller.
void BM_FlashVsCopy_ref(benchmark::State& state) {
  Setup s;
  std::vector<uint8_t>& area = s.flash.adapter(0).main;
  const std::vector<uint8_t> original = area;
  std::vector<uint8_t> back(kImage);
  for (auto _ : state) {
    size_t at = 0;
    for (int k = 0; k < 4; ++k) {
      const size_t n = std::min(kPartSizes[k], kImage - at);
      FILE* f = std::fopen(s.part(k + 1).c_str(), "wb");
      if (f == nullptr || std::fwrite(area.data() + at, 1, n, f) != n) state.SkipWithError("write failed");
      if (f != nullptr) std::fclose(f);
      at += n;
    }
    at = 0;
    for (int k = 0; k < 4; ++k) {
      FILE* f = std::fopen(s.part(k + 1).c_str(), "rb");
      const size_t n = f != nullptr ? std::fread(back.data() + at, 1, kImage - at, f) : 0;
      if (f != nullptr) std::fclose(f);
      at += n;
    }
    std::memcpy(area.data(), back.data(), kImage);
    if (std::memcmp(area.data(), original.data(), kImage) != 0) state.SkipWithError("compare failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImage));
}
BENCHMARK(BM_FlashVsCopy_ref)->Unit(benchmark::kMillisecond);

void BM_FlashVsFibs_ours(benchmark::State& state) { BM_FlashVsCopy_ours(state); }
BENCHMARK(BM_FlashVsFibs_ours)->Unit(benchmark::kMillisecond);

// As many flash-sized sub-command FIBs as a round sends, answered by doing nothing.
void BM_FlashVsFibs_ref(benchmark::State& state) {
  Setup s;
  if (!roundTrip(s)) state.SkipWithError("round trip failed");
  const uint64_t requests = s.flash.adapter(0).requests;
  s.host.replace(sim::scsiKey(kScsiSubFlash, uint32_t(kFlashDeviceId)), [](sim::SimRequestContext&, _FIB& fib) {
    korPutU32(fib.data, 0, 0);
    return 0;
  });
  for (auto _ : state) {
    const KOR_STATUS sent = korApiFrame(s.handle, KOR_FRAME_READ_ONLY, nullptr, [&](KORAPI_CONTEXT* context) {
      flash_request_type request;
      for (uint64_t k = 0; k < requests; ++k) {
        std::memset(&request, 0, sizeof request);
        request.offset = static_cast<uint32_t>(k * kFlashPieceSize);
        request.length = kFlashPieceSize;
        request.selector = kFlashReadMain;
        FLASH_SendRequest(context, &request);
        benchmark::DoNotOptimize(request.data[0]);
      }
      return KOR_STATUS_SUCCESS;
    });
    if (sent != KOR_STATUS_SUCCESS) state.SkipWithError("send failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImage));
  state.counters["requests"] = static_cast<double>(requests);
}
BENCHMARK(BM_FlashVsFibs_ref)->Unit(benchmark::kMillisecond);

}  // namespace
