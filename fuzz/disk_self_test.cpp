// The disk self-test and the pass-through under a driver that lies: each raw request is answered
// with the input's completion status, transferred and sense lengths (any value), sense bytes and
// data. The self-test's record must stay within its states, its progress within 0 to 999 and its
// tail zero; the pass-through's lengths within the caller's buffers; nothing read past a reply.
//
// Input: byte 0 the test (any value: outside 1 to 6 is refused), then the reply: u32 firmware
// status, u32 completion, u32 transferred length, u32 sense length, 32 sense bytes; the rest is
// the data the device sends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_scsi_driver.h"
#include "apps/korapi/faos.h"
#include "sim/SimHost.h"

namespace {

struct World {
  World() {
    host.addAdapter(0).setChannels(1);
    host.setRecording(false);
    host.onRequest(KORCTL_SEND_RAW_SRB, [this](sim::SimRequestContext&, void* arg, void* buffer) {
      KOR_RAW_SRB srb;
      std::memcpy(&srb, arg, kSrbLengthNoData);
      if (srb.srbLength != kSrbLengthNoData && srb.srbLength != kSrbLengthData) return 22;
      if (srb.srbLength == kSrbLengthData) std::memcpy(&srb, arg, kSrbLengthData);
      std::memcpy(static_cast<uint8_t*>(arg) + srb.srbLength, &reply, sizeof reply);
      if (srb.srbLength == kSrbLengthData && buffer != nullptr && !payload.empty())
        std::memcpy(buffer, payload.data(), std::min<size_t>(payload.size(), srb.dataLength));
      return 0;
    });
    host.install(root.path());
    context = new KORAPI_CONTEXT;
    context->access = KOR_ACC_READ_WRITE;
    context->apiMutex = faos_CreateMutex("fuzz");
    if (faos_OpenChannelToAdapter(context, L"tuv0") != 1) std::abort();
    context->handle = UtilCreateHandle(context);
    context->adapterCount = 1;
    context->adapterTable[0].handle = context->handle;
    korPutU32(context->generalInfo.bytes, kGiChannelCount, 1);
  }
  sim::ScratchRoot root;
  sim::SimHost host;
  KORAPI_CONTEXT* context = nullptr;
  KOR_RAW_SRB_REPLY reply = {};
  std::vector<uint8_t> payload;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  if (size == 0) return 0;
  uint8_t head[48] = {};
  std::memcpy(head, data + 1, std::min<size_t>(size - 1, sizeof head));
  std::memset(&world.reply, 0, sizeof world.reply);
  world.reply.firmwareStatus = korGetU32(head, 0);
  world.reply.srbStatus = korGetU32(head, 4);
  world.reply.dataTransferLength = korGetU32(head, 8);
  world.reply.senseDataLength = korGetU32(head, 12);
  std::memcpy(world.reply.senseData, head + 16, sizeof world.reply.senseData);
  world.payload.assign(size > 49 ? data + 49 : data + size, data + size);

  const KOR_HANDLE handle = world.context->handle;
  KOR_STORAGE_DEVICE device = {};
  KOR_DISK_DIAGNOSTIC_RESULT result;
  std::memset(&result, 0xEE, sizeof result);
  const KOR_STATUS status = KorOnlineDiskDiagnostic(handle, &device, static_cast<int8_t>(data[0]), &result);
  if (status == KOR_STATUS_SUCCESS || status == KOR_STS_NOT_SUPPORTED_BY_ADAPTER) {
    if (result.state < 1 || result.state > 8 || result.progress > 999) std::abort();
    for (uint8_t b : result.zero)
      if (b != 0) std::abort();
  }

  unsigned char cdb[6] = {0x12, 0, 0, 0, 36, 0};
  unsigned char buffer[40], sense[16];
  unsigned transferred = 0, senseLength = 0, completion = 0;
  if (KorSendScsiCommand(handle, &device, 6, cdb, &transferred, buffer, sizeof buffer, KOR_SCSI_DATA_IN, 1,
                         &senseLength, sense, sizeof sense, &completion) == KOR_STATUS_SUCCESS) {
    if (transferred > sizeof buffer || senseLength > sizeof sense || (completion & kSrbCompletionSenseValid) != 0)
      std::abort();
  }
  return 0;
}
