// The maintenance entry points over a controller whose records are the input's bytes: the text
// dumps (every section, both history-log layouts, both battery paths), the battery in both
// forms and the boot-parameter reads, first with the records lying within their commands, then
// with every answer garbage. Nothing may crash, hang, hand the callback an unterminated or
// over-long text, or write past the battery record operation 1 is given.
//
// Input: byte 0 the adapter's option choices; then, read in turn (zeros when the input ends):
// the battery answers (24 + 56 + 24 + 4 bytes), the container count (1 byte), the container
// record (840), eight partitions (196 each), the history log's size words and text (2 + 2 bytes,
// then 512), a parameter name (100); the rest is the garbage of the second round.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_misc.h"
#include "apps/korapi/faos.h"
#include "sim/SimBattery.h"
#include "sim/SimBootParams.h"
#include "sim/SimHistoryLog.h"
#include "sim/SimHost.h"
#include "sim/SimScsi.h"

namespace {

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  void take(void* out, size_t n) {
    uint8_t* o = static_cast<uint8_t*>(out);
    for (size_t k = 0; k < n; ++k) o[k] = at < size ? data[at++] : 0;
  }
  uint8_t byte() {
    uint8_t b = 0;
    take(&b, 1);
    return b;
  }
  uint16_t u16() {
    uint8_t b[2];
    take(b, 2);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
  }
};

void sink(const char* text, void*) {
  // Every piece is a terminated text that fits the format buffer.
  if (text == nullptr || std::memchr(text, 0, kDumpTextSize) == nullptr) std::abort();
}

struct World {
  World() {
    host.addAdapter(0).setChannels(2);
    host.setVirtualSleep(true);
    host.setRecording(false);
    host.install(root.path());
    context = new KORAPI_CONTEXT;
    context->access = KOR_ACC_READ_WRITE;
    context->apiMutex = faos_CreateMutex("fuzz");
    if (faos_OpenChannelToAdapter(context, L"tuv0") != 1) std::abort();
    context->handle = UtilCreateHandle(context);
    context->adapterCount = 1;
    context->adapterTable[0].handle = context->handle;
    korPutU32(context->generalInfo.bytes, kGiChannelCount, 2);
  }
  sim::ScratchRoot root;
  sim::SimHost host;
  sim::SimScsi scsi{host};
  sim::SimBattery battery{host};
  sim::SimHistoryLog log{host};
  sim::SimBootParams params{host};
  KORAPI_CONTEXT* context = nullptr;
};

void run(KOR_HANDLE handle, const char* name) {
  uint32_t mask = kDumpPartitionTable | kDumpContainers | kDumpBattery | kDumpHistoryLog;
  KorDiagnostic(handle, KOR_DIAG_DUMP_TEXT, &mask, sink, nullptr);
  KorDiagnostic(handle, KOR_DIAG_BATTERY_TEXT, nullptr, sink, nullptr);
  alignas(KOR_BATTERY_INFO) uint8_t battery[sizeof(KOR_BATTERY_INFO)];
  std::memset(battery, 0xA5, sizeof battery);
  KorBattery(handle, KOR_BATTERY_BASIC, reinterpret_cast<KOR_BATTERY_INFO*>(battery));
  for (size_t k = kBatteryBasicSize; k < sizeof battery; ++k)
    if (battery[k] != 0xA5) std::abort();  // operation 1 owns 40 bytes only
  KorBattery(handle, KOR_BATTERY_EXTENDED, reinterpret_cast<KOR_BATTERY_INFO*>(battery));
  uint32_t value = 0;
  KorAdapterParameters(handle, KOR_AP_GET, name, &value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  Reader in{data, size};
  sim::SimAdapter& adapter = *world.host.adapter(0);
  const uint8_t choice = in.byte();
  uint32_t options = (choice & 1) != 0 ? kOptionNewHistoryLog : 0;
  if ((choice & 2) != 0) options |= kBatteryNoSoftwareOps;
  adapter.options(options);
  korPutU32(world.context->generalInfo.bytes, kGiOptions, options);
  korPutU32(world.context->generalInfo.bytes, kGiAdapterType, (choice & 4) != 0 ? kBatteryScsiAdapterType : 3);
  korPutU32(world.context->generalInfo.bytes, kGiAdapterKind, (choice & 8) != 0 ? 9 : 3);

  sim::SimBatteryState& battery = world.battery.state(0);
  in.take(battery.basic.data(), battery.basic.size());
  in.take(battery.enhanced.data(), battery.enhanced.size());
  in.take(battery.romb.data(), battery.romb.size());
  battery.serial = in.u16();
  battery.specification = in.u16();
  battery.refused.clear();
  if ((choice & 16) != 0) battery.refused = {kScsiSubBatteryEnhanced, kScsiSubNextRecondition};

  sim::SimContainers& containers = adapter.containers;
  containers.containerSlots = 1 + in.byte() % 16;
  std::vector<uint8_t> record(840);
  in.take(record.data(), record.size());
  const uint32_t type = record[0] % 10;
  world.host.wrap(sim::ctKey(178), [record, type](sim::SimRequestContext& r, _FIB& fib, const sim::SimAnswer&) {
    sim::SimCtAnswer answer;
    answer.p1 = type;
    answer.data = record;
    return r.adapter.containers.reply(fib, answer);
  });
  containers.memory.assign(9, sim::SimPartition{});
  for (size_t k = 1; k < containers.memory.size(); ++k) in.take(containers.memory[k].data(), 196);

  sim::SimHistoryLogState& log = world.log.state(0);
  log.claimedSize = in.u16();
  log.pieceLimit = 1 + in.byte();
  log.claimedPieceLength = (choice & 32) != 0 ? in.u16() : sim::kAlways;
  char text[512];
  in.take(text, sizeof text);
  log.text.assign(text, sizeof text);
  log.lines.clear();
  for (size_t k = 0; k < sizeof text; k += 64) log.lines.emplace_back(text + k, 64);
  log.start = text[0];
  log.claimedLines = (choice & 64) != 0 ? static_cast<uint8_t>(text[1]) : sim::kAlways;
  log.entriesRead.clear();
  log.piecesAsked.clear();

  char name[101] = {};
  in.take(name, 100);
  sim::SimBootParamsState& params = world.params.state(0);
  params.common = {{std::string(name, 100), 1, 7}, {"b", 2, 8}};
  params.platform = {{std::string(name + 3, 40), 3, 9}};
  params.slots.assign(4, sim::SimBootParamsState::slot(static_cast<uint8_t>(name[0]), 5));

  const KOR_HANDLE handle = world.context->handle;
  run(handle, name);
  world.host.restore(sim::ctKey(178));

  // The same calls with every answer garbage.
  if (in.at < size) {
    world.host.setGarbage(data + in.at, size - in.at);
    run(handle, name);
    world.host.clearGarbage();
  }
  CT_InvalidateCache(world.context);
  return 0;
}
