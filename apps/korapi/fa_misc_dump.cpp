// Text dumps of an adapter: its partition table, its containers, its battery and the
// controller's history log, handed piece by piece to the caller's callback. Every record the
// firmware returns is taken as untrusted: counts are clamped, texts are terminated, loops end.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_misc.h"
#include "apps/korapi/fa_pck.h"
#include "apps/korapi/fa_readonly.h"
#include "apps/korapi/fa_scsi.h"
#include "apps/korapi/faos.h"

namespace {

// ---- Partition records

enum : size_t {
  kDumpParSerialLow = 12,
  kDumpParSerialHigh = 16,
  kDumpParYear = 7,   // u8, years since 1900
  kDumpParTime = 8,   // u32: month, day, hour, minute, second bit fields
  kDumpParByte4 = 4,  // u8 columns beside the serial number
  kDumpParByte6 = 6,
  kDumpParValid = 56,      // u16
  kDumpParColumn60 = 60,   // u16
  kDumpParColumn62 = 62,   // u16
  kDumpParParity = 64,     // mirror and RAID 5 partitions
  kDumpParRaidFlags = 84,  // bit 0x40: RAID 5 member being initialised
  kDumpParChunk = 92,      // chunk size in blocks
  kDumpParColumn110 = 110,  // u16
  kDumpParHostFlags = 116,
  kDumpParDevice = 124,  // the firmware device id of the partition's disk
};
constexpr uint32_t kParTypeMirror = 2, kParTypeStripe = 3, kParTypeRaid5 = 4, kParTypePassThrough = 8;

uint32_t word(const Partition& p, size_t offset) { return korGetU32(p.bytes, offset); }
uint16_t half(const Partition& p, size_t offset) { return korGetU16(p.bytes, offset); }

struct Stamp {
  int month, day, year, hour, minute, second;
};
Stamp stampOf(const Partition& p) {
  const uint32_t t = word(p, kDumpParTime);
  return {static_cast<int>(t & 0xF),         static_cast<int>((t >> 4) & 0x1F),
          (p.bytes[kDumpParYear] + 1900) % 100, static_cast<int>((t >> 10) & 0x1F),
          static_cast<int>((t >> 16) & 0x3F), static_cast<int>((t >> 22) & 0x3F)};
}

const char* typeLetter(uint32_t type) {
  switch (type) {
    case 1:
      return "V";
    case 2:
      return "M";
    case 3:
      return "S";
    case 4:
      return "R";
    case 8:
      return "P";
    default:
      return "?";
  }
}

const char* containerTypeName(uint32_t type) {
  switch (type) {
    case 0:
      return "NONE";
    case 1:
      return "VOLUME";
    case 2:
      return "MIRROR";
    case 3:
      return "STRIPE";
    case 4:
      return "RAID5";
    case 5:
      return "SSRW";
    case 6:
      return "SSRO";
    case 8:
      return "PASSTHRU";
    default:
      return "???";
  }
}

const char* cacheStateName(uint32_t state) {
  static const char* const kNames[] = {"MEM", "DSK", "BTH", "VIR", "SPC", "SUS", "DED", "DSP"};
  return state >= 1 && state <= 8 ? kNames[state - 1] : "???";
}

bool isSnapshot(uint32_t type) { return type == 5 || type == 6; }

// ---- The containers of one dump

const char* const kContainerHeader[] = {
    "               TOTAL        KOR         CHUNK  SCSI       PARTI                                              SLICE         USER\n",
    "CONTR TYPE     SIZE   PROT  LOCK SIZE   SIZE  B:T:L SLICE TION  DATE     TIME     SERIAL NUMBER       BN   A OFFSET     R5 FLAG\n",
    "----- ------  ------- ----  ---- -----  ----- ----- ----- ----- -------- -------- ------------------- ---- - ---------- ---------- -- ----\n",
};
const char* const kPartitionHeader[] = {
    "     Start   Sector Drv       Pri Sec Cnt Cfg Dsk     Cn Cn\n",
    "Par  Sector   Count Num Flags Cnt Cnt Ent Drv Par Age Ty Of R/W Orp Dirty Loc Date     Time     Serial Number       BN   A\n",
    "---  ------  ------ --- ----- --- --- --- --- --- --- -- -- --- --- ----- --- -------- -------- ------------------- ---- -\n",
};

constexpr uint32_t kMaxPartitionsShown = 48;
constexpr uint32_t kMaxMemberDepth = 8;  // volumes of mirrors of stripes: deeper is a loop in the records
constexpr uint32_t kMaxContainerNumbers = 4096;

// Which containers a dump has shown, and the partition table it reads them from (read once per
// dump). One per thread: two adapters dumped at once keep theirs apart.
struct ContainerDump {
  std::set<uint32_t> shown;
  std::vector<Partition> table;
  bool tableRead = false;
  uint32_t depth = 0;

  void start() {
    shown.clear();
    table.clear();
    tableRead = false;
  }
  // Partition `number` of the table; 0 and numbers past it read as a zeroed record.
  Partition partition(KORAPI_CONTEXT* context, uint32_t number) {
    if (!tableRead) {
      const uint32_t size = CT_GetPartitionTableSize(context);
      if (size > kCtMaxPartitionTable) throw KOR_STS_CT_COUNT_TOO_LARGE;
      table.assign(size, Partition{});
      const KOR_STATUS read = CT_GetPartitionsInMemory(context, table.data(), static_cast<int>(size));
      if (read != KOR_STATUS_SUCCESS) throw read;
      tableRead = true;
    }
    Partition zero;
    std::memset(&zero, 0, sizeof zero);
    return number != 0 && number < table.size() ? table[number] : zero;
  }
};
thread_local ContainerDump containerDump;

// The chunk-size column of a partition, into `out` (at least 16 bytes).
const char* chunkText(const Partition& p, char* out, size_t size) {
  const uint32_t type = word(p, kParFirstType);
  if (type == kParTypeStripe || type == kParTypeRaid5)
    std::snprintf(out, size, "%2dKB", static_cast<int>(word(p, kDumpParChunk) / 2));
  else
    std::snprintf(out, size, "    ");
  return out;
}

void sizeText(uint32_t blocks, char* out, size_t size) {
  const uint32_t kb = blocks / 2;
  if (kb > 1048576) {
    if (kb % 1048576 == 0)
      std::snprintf(out, size, "%4uGB", kb / 1048576);
    else
      std::snprintf(out, size, "%4.1fGB", static_cast<double>(static_cast<float>(kb) * (1.0f / 1048576.0f)));
  } else if (kb > 1024) {
    if (kb % 1024 == 0)
      std::snprintf(out, size, "%4uMB", kb / 1024);
    else
      std::snprintf(out, size, "%4.1fMB", static_cast<double>(static_cast<float>(kb) / 1024.0f));
  } else {
    std::snprintf(out, size, "%4uKB", kb);
  }
}

struct SizeBuffer {
  char text[24];
};

void showPartitionLine(KORAPI_CONTEXT* context, KOR_TEXT_CALLBACK callback, void* callbackContext,
                       const Partition& p, uint32_t number, bool first, bool raid5) {
  SizeBuffer size;
  sizeText(word(p, kParLength), size.text, sizeof size.text);
  KOR_STORAGE_DEVICE device;
  std::memset(&device, 0, sizeof device);
  SCSI_GetStandardID(context, &device, static_cast<int>(word(p, kDumpParDevice) & 0xFFFF));
  const Stamp t = stampOf(p);
  const uint32_t serialLow = word(p, kDumpParSerialLow), serialHigh = word(p, kDumpParSerialHigh);
  const bool initialising = raid5 && (word(p, kDumpParRaidFlags) & 0x40) != 0;
  MSC_DTprintf(callback, callbackContext,
               "%s%6s %d:%x:%d %3d   %3d   %2d/%2d/%02d %2d:%2d:%2d %04X-%04X-%04X-%04X %04d %1d 0x%08x %2s %04X\n",
               first ? "  " : "                                       ", size.text, device.bus, device.target,
               device.lun, static_cast<int>(word(p, kParDisk)), static_cast<int>(number), t.month, t.day, t.year,
               t.hour, t.minute, t.second, serialHigh >> 16, serialHigh & 0xFFFF, serialLow >> 16, serialLow & 0xFFFF,
               p.bytes[kDumpParByte4], p.bytes[kDumpParByte6], word(p, kParStart), initialising ? "I" : " ",
               half(p, kDumpParColumn62));
}

}  // namespace

// ---- Exported helpers of the dumps

void MSC_DTprintf(KOR_TEXT_CALLBACK callback, void* callbackContext, const char* format, ...) {
  if (callback == nullptr) return;
  char text[kDumpTextSize];
  va_list args;
  va_start(args, format);
  // A longer piece is cut at the buffer's end, never written past it.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  callback(text, callbackContext);
}

const char* SizeString(uint32_t blocks) {
  thread_local SizeBuffer buffer;
  sizeText(blocks, buffer.text, sizeof buffer.text);
  return buffer.text;
}

const char* PChunk(const Partition* partition) {
  thread_local SizeBuffer buffer;
  if (partition == nullptr) return "    ";
  return chunkText(*partition, buffer.text, sizeof buffer.text);
}

int MSC_ShowContainer(KORAPI_CONTEXT* context, KOR_TEXT_CALLBACK callback, void* callbackContext, uint32_t number,
                      int header, int topLevel) {
  ContainerDump& dump = containerDump;
  if (header != 0) {
    for (const char* line : kContainerHeader) MSC_DTprintf(callback, callbackContext, "%s", line);
    dump.start();
  }
  if (topLevel != 0) dump.depth = 0;
  if (dump.depth > kMaxMemberDepth) return 0;

  cttype record;
  unsigned type = 0;
  if (CT_GetContainer(context, number, &record, &type) == 0) return 0;
  const uint32_t declared = korGetU32(record.bytes, kCtInfoMemberCount);
  if (declared == 0 && !isSnapshot(type)) return 0;
  if (!dump.shown.insert(number).second) return 0;

  const uint32_t count = std::min(declared, kMaxPartitionsShown);
  std::vector<Partition> partitions(count);
  std::vector<uint32_t> numbers(count);
  for (uint32_t k = 0; k < count; ++k) {
    numbers[k] = korGetU32(record.bytes, kCtInfoMembers + 4 * k);
    partitions[k] = dump.partition(context, numbers[k]);
  }
  Partition zero;
  std::memset(&zero, 0, sizeof zero);
  const Partition& first = count > 0 ? partitions[0] : zero;
  const Partition& second = count > 1 ? partitions[1] : zero;
  const auto valid = [](const Partition& p) { return half(p, kDumpParValid) != 0; };
  const auto mirrorMember = [number](const Partition& p) {
    return word(p, kParFirstType) == kParTypeMirror && half(p, kParFirstNumber) == number;
  };
  bool representativeIsSecond = false;
  bool readOnly = false;
  if ((!valid(first) || mirrorMember(first)) && valid(second)) {
    representativeIsSecond = true;
    readOnly = mirrorMember(second);
  }
  const Partition& representative = representativeIsSecond ? second : first;
  readOnly = readOnly || word(representative, kParWord128) != 0;
  const bool composite = type != kParTypePassThrough && (!valid(first) || word(first, kParStart) == 0) &&
                         (!representativeIsSecond || word(second, kParStart) == 0);

  SizeBuffer size, chunk;
  sizeText(korGetU32(record.bytes, kCtInfoBlocks), size.text, sizeof size.text);
  chunkText(representative, chunk.text, sizeof chunk.text);
  const char* lock = static_cast<int32_t>(korGetU32(record.bytes, kCtInfoFlags)) < 0 ? "YES" : "NO ";
  const char* name = containerTypeName(type);
  const int shownNumber = static_cast<int>(number);

  if (isSnapshot(type)) {
    MSC_DTprintf(callback, callbackContext, "%-2d    %6s %7s       %-3s  %s      ", shownNumber, name, size.text,
                 lock, chunk.text);
    MSC_DTprintf(callback, callbackContext, " SNAPSHOT(rw:%d ro:%d original:%d)\n",
                 static_cast<int>(korGetU32(record.bytes, kCtInfoSnapReadWrite)),
                 static_cast<int>(korGetU32(record.bytes, kCtInfoSnapReadWrite + 4)),
                 static_cast<int>(korGetU32(record.bytes, kCtInfoSnapSource)));
    return 1;
  }
  if (composite) {
    MSC_DTprintf(callback, callbackContext, "%-2d    %6s %7s         %-3s %s\n", shownNumber, name, size.text, lock,
                 chunk.text);
    ++dump.depth;
    for (uint32_t k = 0; k < count; ++k)
      if (word(partitions[k], kParLength) != 0)
        MSC_ShowContainer(context, callback, callbackContext, word(partitions[k], kParDisk), 0, 0);
    --dump.depth;
    return 1;
  }
  MSC_DTprintf(callback, callbackContext, "%s%-2d%s %-7s%7s  %3s    %s %s", topLevel != 0 ? "" : "   ", shownNumber,
               topLevel != 0 ? "   " : "", name, size.text, readOnly ? "RO" : "RW", lock, chunk.text);
  bool firstLine = true;
  for (uint32_t k = 0; k < count; ++k) {
    if (!valid(partitions[k])) continue;
    showPartitionLine(context, callback, callbackContext, partitions[k], numbers[k], firstLine, type == kParTypeRaid5);
    firstLine = false;
  }
  return 1;
}

void MSC_ShowBattery(KORAPI_CONTEXT* context, KOR_TEXT_CALLBACK callback, void* callbackContext) {
  // Each request carries the battery's SCSI method itself (MSC_BatteryRequest): the context's
  // word stays as it is, whatever way the dump ends.
  MSC_DTprintf(callback, callbackContext, "\n\nBattery Information");
  MSC_DTprintf(callback, callbackContext, "\n-------------------");
  const uint32_t adapterType = korGetU32(context->generalInfo.bytes, kGiAdapterType);
  const uint32_t options = korGetU32(context->generalInfo.bytes, kGiOptions);
  char value[64];
  if (adapterType == kBatteryScsiAdapterType && (options & kBatteryNoSoftwareOps) != 0) {
    uint8_t answer[kBatteryBasicAnswerSize] = {};
    const bool read = MSC_BatteryRequest(context, kScsiSubBatteryRomb, answer, sizeof answer) == KOR_STATUS_SUCCESS;
    const auto line = [&](const char* label, const char* unit, size_t offset) {
      if (read)
        std::snprintf(value, sizeof value, "%d %s", static_cast<int16_t>(korGetU16(answer, offset)), unit);
      else
        std::snprintf(value, sizeof value, "Unknown");
      MSC_DTprintf(callback, callbackContext, "%s%s", label, value);
    };
    MSC_DTprintf(callback, callbackContext, "\nBattery Serial Number:     NONE");
    line("\nFull Charge Capacity:      ", "mAh", 16);
    line("\nDesign capacity:           ", "mAh", 14);
    line("\nRemaining Capacity:        ", "mAh", 18);
    line("\nVoltage:                   ", "mV", 10);
    line("\nCurrent:                   ", "mA", 12);
    MSC_DTprintf(callback, callbackContext, "\nSpecification Information: NONE");
    line("\nTemperature:               ", "C", 8);
    MSC_DTprintf(callback, callbackContext, "\nLast recondition date:     NONE");
    MSC_DTprintf(callback, callbackContext, "\nNext recondition date:     NONE");
    return;
  }

  const char* fillIn = PCK_IsVornServerRomb(context) != 0 ? "Not Available" : "Unknown";
  KOR_BATTERY_INFO info;
  if (KorBatteryInternal(context, KOR_BATTERY_EXTENDED, &info) != KOR_STATUS_SUCCESS) std::memset(&info, 0, sizeof info);
  const uint32_t valid = info.capabilities_bits;
  const auto print = [&](const char* label, const char* text) {
    MSC_DTprintf(callback, callbackContext, "%s%s", label, text);
  };
  const auto capacity = [&](const char* label, uint32_t bit, uint16_t amount, const char* unit) {
    if ((valid & bit) != 0) {
      std::snprintf(value, sizeof value, "%hu %s", amount, unit);
      print(label, value);
    } else {
      print(label, fillIn);
    }
  };

  uint8_t serial[2] = {};
  if (MSC_BatteryRequest(context, kScsiSubBatterySerial, serial, sizeof serial) == KOR_STATUS_SUCCESS) {
    std::snprintf(value, sizeof value, "%d", korGetU16(serial, 0));
    print("\nBattery Serial Number:     ", value);
  } else {
    print("\nBattery Serial Number:     ", fillIn);
  }
  capacity("\nFull Charge Capacity:      ", 0x4, info.fullCapacity, "mAh");
  capacity("\nDesign capacity:           ", 0x8, info.designCapacity, "mAh");
  capacity("\nRemaining Capacity:        ", 0x2, info.remainingCapacity, "mAh");
  capacity("\nVoltage:                    ", 0x8000, info.voltage, "mV");
  if ((valid & 0x10) != 0) {
    std::snprintf(value, sizeof value, "%hd mA", info.current);
    print("\nCurrent:                   ", value);
  } else {
    print("\nCurrent:                   ", fillIn);
  }
  uint8_t specification[2] = {};
  if (MSC_BatteryRequest(context, kScsiSubBatterySpecification, specification, sizeof specification) ==
      KOR_STATUS_SUCCESS) {
    const uint16_t spec = korGetU16(specification, 0);
    if ((spec & 0x8000) != 0)
      std::snprintf(value, sizeof value, "%d mA", 65536 - spec);
    else
      std::snprintf(value, sizeof value, "%d", spec);
    print("\nSpecification Information: ", value);
  } else {
    print("\nSpecification Information: ", fillIn);
  }
  if ((valid & 0x800) != 0) {
    std::snprintf(value, sizeof value, "%.1f K", static_cast<double>(info.temperature) / 10.0);
    print("\nTemperature:               ", value);
  } else {
    print("\nTemperature:               ", fillIn);
  }
  const bool dates = (valid & 0x80000000u) != 0;
  std::snprintf(value, sizeof value, "0x%x", info.lastReconDate);
  print("\nLast recondition date:     ", dates ? value : fillIn);
  std::snprintf(value, sizeof value, "0x%x", info.nextReconDate);
  print("\nNext recondition date:     ", dates ? value : fillIn);
}

namespace {

void dumpPartitionTable(KORAPI_CONTEXT* context, KOR_TEXT_CALLBACK callback, void* callbackContext) {
  const KOR_STATUS updated = CT_UpdateCache(context);
  if (updated != KOR_STATUS_SUCCESS) throw updated;
  KOR_PARTITION_CACHE_ELEMENT* raw = nullptr;
  const unsigned count = CT_CopyCache(context, &raw);
  const std::unique_ptr<KOR_PARTITION_CACHE_ELEMENT, decltype(&std::free)> list(raw, &std::free);
  MSC_DTprintf(callback, callbackContext, "Partitions:%d\n", static_cast<int>(count));
  for (const char* line : kPartitionHeader) MSC_DTprintf(callback, callbackContext, "%s", line);
  for (unsigned k = 0; k < count && list; ++k) {
    const Partition& p = list.get()[k].partition;
    const uint32_t state = list.get()[k].state;
    if (state == KOR_PCE_FREE) {
      MSC_DTprintf(callback, callbackContext, "NA %8d %7d %2d (Free Space)\n", static_cast<int>(word(p, kParStart)),
                   static_cast<int>(word(p, kParLength)), static_cast<int>(word(p, kParDisk)));
      continue;
    }
    const uint32_t flags = word(p, kParFlags);
    const uint32_t hostFlags = word(p, kDumpParHostFlags);
    const char* configured = (flags & 0x1) != 0 && (flags & 0x40000000u) == 0 ? "CNF" : "!CNF";
    const char* pair = (hostFlags & 0x3) != 0 ? "fg" : (hostFlags & 0x4) != 0 ? "fb" : "??";
    const int second = half(p, kParSecondValid) != 0 ? half(p, kParSecondNumber) : -1;
    const uint32_t type = word(p, kParFirstType);
    MSC_DTprintf(callback, callbackContext, "%2d %8d %7d %2d  %3s:%s  %2d %2d %3d %3d %3d %4d  %s %2d %2s",
                 static_cast<int>(word(p, kParNumber)), static_cast<int>(word(p, kParStart)),
                 static_cast<int>(word(p, kParLength)), static_cast<int>(word(p, kParDisk)), configured, pair,
                 half(p, kParFirstNumber), second, half(p, kDumpParValid), static_cast<int>(word(p, kParSlice)),
                 half(p, kParDeadId), static_cast<int>(word(p, kParConfigAge)), typeLetter(type),
                 half(p, kDumpParColumn60), word(p, kParWord128) != 0 ? "RO" : "RW");
    if (type == kParTypeMirror || type == kParTypeRaid5)
      MSC_DTprintf(callback, callbackContext, "  %02x  ", word(p, kDumpParParity));
    else
      MSC_DTprintf(callback, callbackContext, "      ");
    MSC_DTprintf(callback, callbackContext, "0x%02x ", half(p, kDumpParColumn110));
    const Stamp t = stampOf(p);
    const uint32_t serialLow = word(p, kDumpParSerialLow), serialHigh = word(p, kDumpParSerialHigh);
    MSC_DTprintf(callback, callbackContext, "%s %2d/%2d/%02d %2d:%2d:%2d %04X-%04X-%04X-%04X %04d %1d\n",
                 cacheStateName(state), t.month, t.day, t.year, t.hour, t.minute, t.second, serialHigh >> 16,
                 serialHigh & 0xFFFF, serialLow >> 16, serialLow & 0xFFFF, p.bytes[kDumpParByte4],
                 p.bytes[kDumpParByte6]);
  }
  MSC_DTprintf(callback, callbackContext, "\n\n");
}

void dumpContainers(KORAPI_CONTEXT* context, KOR_TEXT_CALLBACK callback, void* callbackContext) {
  // Every number up to the highest the adapter has: a hole in the numbering hides nothing.
  const uint32_t count = std::min<uint32_t>(CT_GetContainerCount(context, nullptr, nullptr), kMaxContainerNumbers);
  for (uint32_t number = 0; number < count; ++number)
    if (MSC_ShowContainer(context, callback, callbackContext, number, number == 0 ? 1 : 0, 1) != 0)
      MSC_DTprintf(callback, callbackContext, "\n");
  MSC_DTprintf(callback, callbackContext, "\n\n");
}

constexpr uint32_t kMaxLogLines = 0x10000;  // more than any controller's history keeps
constexpr uint32_t kMaxLogBytes = kCtMaxMultiPacketTotal;  // the same for the text layout
constexpr size_t kLogEntrySize = 101;

void dumpCircularLog(KORAPI_CONTEXT* context, KOR_TEXT_CALLBACK callback, void* callbackContext) {
  unsigned lines = 0, start = 0;
  CT_GetLogSize(context, &lines, &start);
  lines = std::min<unsigned>(lines, kMaxLogLines);
  if (start >= lines) start = 0;
  MSC_DTprintf(callback, callbackContext, "\n\n");
  MSC_DTprintf(callback, callbackContext, " ***      HISTORY BUFFER FROM CONTROLLER     ***\n");
  MSC_DTprintf(callback, callbackContext, " ***      Note: Times present elapsed or     ***\n");
  MSC_DTprintf(callback, callbackContext, " ***            Greenwich Mean Time once     ***\n");
  MSC_DTprintf(callback, callbackContext, " ***            host time update is sent     ***\n\n");
  int number = 1;
  int lastShown = 0;  // the number of the last entry that began a line
  bool lineOpen = false;
  const auto show = [&](unsigned line) {
    char entry[kLogEntrySize + 1] = {};
    CT_GetNvLogEntry(context, line, 0, entry);
    entry[kLogEntrySize] = 0;  // the firmware's text ends within its 101 bytes
    if (lineOpen) {
      MSC_DTprintf(callback, callbackContext, "%s", entry);
    } else {
      lastShown = number;
      MSC_DTprintf(callback, callbackContext, "[%02d]: %s", number++, entry);
    }
    const size_t length = std::strlen(entry);
    lineOpen = length == 0 || entry[length - 1] != '\n';
  };
  for (unsigned line = start; line < lines; ++line) show(line);
  // Past the wrap the numbering goes on from the last entry that began a line.
  if (start != 0 && lastShown != 0) number = lastShown;
  for (unsigned line = 0; line < start; ++line) show(line);
  MSC_DTprintf(callback, callbackContext, "\n");
}

void dumpNewLog(KORAPI_CONTEXT* context, KOR_TEXT_CALLBACK callback, void* callbackContext) {
  unsigned cursor = 0, second = 0, size = 0;
  CT_NewGetLogSize(context, &cursor, &second, &size);
  if (size == 0) return;
  MSC_DTprintf(callback, callbackContext, "\n\n");
  MSC_DTprintf(callback, callbackContext, " ***      HISTORY BUFFER FROM CONTROLLER     ***\n");
  size = std::min<unsigned>(size, kMaxLogBytes);
  int number = 1;
  bool lineOpen = false;  // the last piece ended inside a line
  uint32_t remaining = size;
  while (remaining != 0) {
    unsigned length = std::min<uint32_t>(remaining, kCtPacketData);
    const unsigned asked = length;
    char piece[kCtPacketData + 1] = {};
    CT_NewGetNvLogEntry(context, &cursor, &length, piece, asked);
    // The firmware's length is believed only within what was asked; no progress ends the log.
    if (length == 0 || length > asked) break;
    remaining -= length;
    piece[length] = 0;
    for (unsigned k = 0; k < length; ++k)
      if (piece[k] == '\r') piece[k] = ' ';
    const bool last = remaining == 0;
    char* text = piece;
    const char* end = piece + std::strlen(piece);
    while (text < end) {
      char* lineFeed = std::strchr(text, '\n');
      if (lineFeed == nullptr) {
        if (last) break;  // a tail without its line feed at the log's end
        if (!lineOpen) MSC_DTprintf(callback, callbackContext, "[%02d]: ", number++);
        MSC_DTprintf(callback, callbackContext, "%s", text);
        lineOpen = true;
        break;
      }
      *lineFeed = 0;
      if (!lineOpen) MSC_DTprintf(callback, callbackContext, "[%02d]: ", number++);
      MSC_DTprintf(callback, callbackContext, "%s\n", text);
      lineOpen = false;
      text = lineFeed + 1;
    }
  }
  MSC_DTprintf(callback, callbackContext, "\n");
}

}  // namespace

void MSC_DumpMassiveTextData(KORAPI_CONTEXT* context, uint32_t mask, KOR_TEXT_CALLBACK callback,
                             void* callbackContext) {
  if ((mask & kDumpPartitionTable) != 0) dumpPartitionTable(context, callback, callbackContext);
  if ((mask & kDumpContainers) != 0) dumpContainers(context, callback, callbackContext);
  if ((mask & kDumpBattery) != 0) MSC_ShowBattery(context, callback, callbackContext);
  if ((mask & kDumpHistoryLog) == 0) return;
  try {
    if ((korGetU32(context->generalInfo.bytes, kGiOptions) & kOptionNewHistoryLog) == 0)
      dumpCircularLog(context, callback, callbackContext);
    else
      dumpNewLog(context, callback, callbackContext);
  } catch (KOR_STATUS failed) {
    // The log ends where it could not be read; the caller has the text up to there.
    UtilPrintDebugFormatted("New - got bad status: %d\n", static_cast<int>(failed));
  }
}
