// The event classes: each reads the fields of its kind of event record and writes them, named
// by the controller's code tables, into the attribute writer of the event when it is made.
#include "impl/KorEvents.h"

#include <sys/time.h>

#include <cstdio>
#include <cstring>

#include "apps/korapi/fa_fib.h"
#include "apps/korapi/faos.h"
#include "apps/korapi/faos_seam.h"
#include "core/Enums.h"
#include "core/SystemC.h"
#include "impl/KorAdapterC.h"

namespace {

// A code table: names by code from 0 (or from `first`), a fallback for every other value.
struct CodeTable {
  // The entry at index 0 belongs to code `first`, not necessarily to code 0.
  const char* const* names;
  uint32_t count;
  const char* fallback;
  uint32_t first;

  // The lower bound is tested before the subtraction, which would wrap for a smaller unsigned
  // code. With the battery table, where first is 1 and there are 8 names, code 1 gives entry 0,
  // code 8 gives entry 7, and codes 0 and 9 give the fallback.
  const char* operator()(uint32_t code) const {
    if (code < first || code - first >= count) return fallback;
    return names[code - first];
  }
};

// The length is deduced from the array, so adding a name widens the accepted range by itself. Only
// a pointer is kept, so the array must outlive the table; those used here have static storage.
template <size_t N>
constexpr CodeTable table(const char* const (&names)[N], const char* fallback, uint32_t first = 0) {
  return CodeTable{names, static_cast<uint32_t>(N), fallback, first};
}

// Event types by bit number; the two bits without a name are UNKNOWN.
const char* const kTypeNames[32] = {
    "KOR_EM_ACKNOWLEDGE",
    "KOR_EM_CLOSE_HANDLE",
    "KOR_EM_CONFIG_CHANGE",
    "KOR_EM_DISK_FAILURE",
    "KOR_EM_ADAPTER_TEXT",
    "KOR_EM_CONTAINER_CHANGE",
    "KOR_EM_DRIVE_LETTER_CHANGE",
    "KOR_EM_FILE_SYSTEM_CHANGE",
    "KOR_EM_CONTAINER_EVENT",
    "KOR_EM_NETWORK_FAILURE",
    "KOR_EM_ADAPTER_PAUSED",
    "KOR_EM_ADAPTER_RESUMED",
    "KOR_EM_FAILOVER_CHANGE",
    "KOR_EM_ENCLOSURE_MANAGEMENT",
    "KOR_EM_BATTERY_CHANGE",
    "KOR_EM_JOB_PROGRESS",
    "KOR_EM_GLOBAL_CACHE_CHANGE",
    "KOR_EM_CONTAINER_ADD",
    "KOR_EM_CONTAINER_DELETE",
    "KOR_EM_BATT_RECOND_REQD",
    "KOR_EM_SMART",
    "KOR_EM_PRIORITY_CHANGE",
    "KOR_EM_DISK_SET",
    "KOR_EM_SS_NO_BACKUP_PRIVILEGE",
    "KOR_EM_NETWORK_RECONNECT",
    "KOR_EM_CLUSTER",
    "KOR_EM_CONTAINER_SCSI_EVENT",
    "KOR_EM_ENHANCED_BATTERY_CHANGE",
    "KOR_EM_EXPANDED_EVENT",
    nullptr,
    nullptr,
    "KOR_EM_UNRECOGNIZED_FW_EVENT",
};
// Also the marker by which korEventToXML recognizes a record it must refuse, so no entry of the
// type table may use this text.
constexpr const char* kUnknownType = "UNKNOWN";

// The position is the code: code 10 reads KOR_CE_R5_REBUILD_START. Inserting or removing an entry
// would rename every code after it, so the reserved one has to stay.
const char* const kContainerEvents[] = {
    "KOR_CE_GENERAL_ERROR",
    "KOR_CE_M_NOT_MIRRORING",
    "KOR_CE_M_NO_SPACE",
    "KOR_CE_M_NO_UNMIRROR",
    "KOR_CE_M_FAILOVER_STARTED",
    "KOR_CE_M_FAILOVER_FAILED",
    "KOR_CE_M_RESERVED1",
    "KOR_CE_M_NO_ADP_MEM_FOR_CREATE",
    "KOR_CE_M_NO_FAILOVER_ASSIGNED",
    "KOR_CE_M_DRIVE_FAILURE",
    "KOR_CE_R5_REBUILD_START",
    "KOR_CE_R5_REBUILD_RESTART",
    "KOR_CE_R5_DRIVE_FAILURE",
    "KOR_CE_R5_NO_ADP_MEM_FOR_REBLD",
    "KOR_CE_R5_NO_ADP_MEM_FOR_SCRUB",
    "KOR_CE_R5_NO_FAILOVER_ASSIGNED",
    "KOR_CE_R5_NO_SPACE",
    "KOR_CE_SS_80_PERCENT_FULL",
    "KOR_CE_SS_BACKING_FULL",
    "KOR_CE_R5_REBUILD_DONE",
    "KOR_CE_INTERNAL_DL_CHANGE",
};
constexpr CodeTable kContainerEvent = table(kContainerEvents, "INVALID_CONTAINER_EVENT");

const char* const kEnclosureEvents[] = {
    "KOR_ECM_GENERAL_ERROR",
    "KOR_ECM_FAN_FAILURE",
    "KOR_ECM_POWER_SUPPLY_FAILURE",
    "KOR_ECM_TEMPERATURE_ABNORMAL",
    "KOR_ECM_TEMPERATURE_OVER_THRESHOLD",
    "KOR_ECM_TEMPERATURE_CHANGE_THRESHOLD",
    "KOR_ECM_TEMPERATURE_CHANGED",
    "KOR_ECM_FAN_SWITCH_ON",
    "KOR_ECM_FAN_SWITCH_OFF",
    "KOR_ECM_FAN_CHANGE_SPEED",
    "KOR_ECM_POWER_SUPPLY_SWITCH_ON",
    "KOR_ECM_POWER_SUPPLY_SWITCH_OFF",
    "KOR_ECM_DOOR_LOCKED",
    "KOR_ECM_DOOR_UNLOCKED",
    "KOR_ECM_SPEAKER_SWITCH_ON",
    "KOR_ECM_SPEAKER_SWITCH_OFF",
    "KOR_ECM_SCSIID_CHANGE",
    "KOR_ECM_SLOT_STATUS_CHANGE",
    "KOR_ECM_FAN_STATUS_CHANGE",
    "KOR_ECM_POWER_SUPPLY_STATUS_CHANGE",
    "KOR_ECM_OFFLINE",
    "KOR_ECM_INCORRECT_CONFIGURATION",
};
constexpr CodeTable kEnclosureEvent = table(kEnclosureEvents, "INVALID_ENCLOSURE_MGMT_EVENT");

// Battery codes start at 1.
const char* const kBatteryEvents[] = {
    "KOR_BATTERY_DEAD",
    "KOR_BATTERY_LOW_IMPROVE",
    "KOR_BATTERY_LOW_DEGRADING",
    "KOR_BATTERY_GOOD",
    "KOR_BATTERY_RECONDITION",
    "KOR_BATTERY_DEAD_DONE_RECOND",
    "KOR_BATTERY_LOW_DONE_RECOND",
    "KOR_BATTERY_GOOD_DONE_RECOND",
};
constexpr CodeTable kBatteryEvent = table(kBatteryEvents, "INVALID_BATTERY_CHANGE_EVENT", 1);

// The reserved names hold their places so that the later codes line up; code 8, for instance,
// reads KOR_TF_CTR_R5REBUILD.
const char* const kTaskFunctions[] = {
    "KOR_TF_SD_ZERO",
    "KOR_TF_SD_VERIFY",
    "KOR_TF_SD_EXERCISE",
    "KOR_TF_CTR_ZERO",
    "KOR_TF_CTR_COPY",
    "KOR_TF_CTR_MCREATE",
    "KOR_TF_RESERVED1",
    "KOR_TF_CTR_MSCRUB",
    "KOR_TF_CTR_R5REBUILD",
    "KOR_TF_CTR_R5SCRUB",
    "KOR_TF_RESERVED2",
    "KOR_TF_RESERVED3",
    "KOR_TF_SD_VERIFY_REPLACE",
    "KOR_TF_RESERVED4",
    "KOR_TF_CTR_MORPH",
    "KOR_TF_CTR_FORMAT_NTFS",
    "KOR_TF_CTR_FORMAT_FAT",
    "KOR_TF_CTR_MREBUILD",
    "KOR_TF_CTR_UPDATE_SNAPSHOT",
    "KOR_TF_ADAPTER_VERIFY",
    "KOR_TF_UNKNOWN",
    "KOR_TF_CTR_FORMAT_FAT32",
};
constexpr CodeTable kTaskFunction = table(kTaskFunctions, "INVALID_JOB_PROGRESS_EVENT");

const char* const kSmartEvents[] = {
    "KOR_SMART_FPT_EXCEEDED",
    "KOR_SMART_FPT_EXCEEDED_TEST",
    "KOR_SMART_WARNING",
    "KOR_SMART_WARNING_TEMPERATURE",
    "KOR_SMART_WARNING_DEGRADED",
    "KOR_SMART_CONFIG_CHANGE",
};
constexpr CodeTable kSmartEvent = table(kSmartEvents, "INVALID_SMART_EVENT");

const char* const kGroups[] = {
    "KOR_EXE_UNKNOWN_GROUP",
    "KOR_EXE_FIRMWARE_GROUP",
    "KOR_EXE_SCSI_GROUP",
    "KOR_EXE_CONTAINER_GROUP",
    "KOR_EXE_CLUSTER_GROUP",
    "KOR_EXE_ENCLOSURE_GROUP",
    "KOR_EXE_GENERIC_GROUP",
};
// Group codes 1 to 6 each have an event class of their own in makeExpanded; code 0 has only a
// name, and higher codes get the fallback.
constexpr CodeTable kGroup = table(kGroups, "INVALID_EXPANDED_EVENT");

// This list and the next hold codes 1 to 3 and are indexed with code - 1. They are plain arrays
// without a fallback, so the reader must check the range first.
const char* const kBbrPossible[] = {
    "KOR_EXE_SCSI_BBR_NOT_POSSIBLE",
    "KOR_EXE_SCSI_BBR_POSSIBLE",
    "KOR_EXE_SCSI_BBR_UNKNOWN",
};
const char* const kBbrProgress[] = {
    "KOR_EXE_SCSI_BBR_STARTING",
    "KOR_EXE_SCSI_BBR_COMPLETING",
    "KOR_EXE_SCSI_BBR_CONFLICTING_ACTIONS",
};

// Indexed directly by code, from 0; the container event checks the upper bound before it looks up
// a name here or in the list below.
const char* const kReplacements[] = {
    "KOR_EXE_UNKNOWN_EVENT",
    "KOR_EXE_REPLACE_SUCCESS",
    "KOR_EXE_REPLACE_TOO_SMALL",
    "KOR_EXE_REPLACE_DEDICATED_NON_EXIST",
};
const char* const kMetadataEvents[] = {
    "KOR_EXE_METADATA_UNKNOWN_EVENT",
    "KOR_EXE_METADATA_READ_ERROR",
    "KOR_EXE_METADATA_CRC_FAILURE",
};

// Names of the subtypes 0 and 1 of a group, and the name of every other subtype.
struct SubtypeNames {
  const char* unknown;
  const char* generic;
  const char* other;
  // There is no range to check: 0 and 1 have names of their own and everything from 2 up shares
  // the third.
  const char* operator()(uint32_t code) const { return code == 0 ? unknown : code == 1 ? generic : other; }
};
constexpr SubtypeNames kFirmwareSubtype = {"KOR_EXE_FW_UNKNOWN_SUBTYPE", "KOR_EXE_FW_GENERIC",
                                           "UNKNOWN_EXPANDED_FIRMWARE_SUBTYPE"};
constexpr SubtypeNames kClusterSubtype = {"KOR_EXE_CL_UNKNOWN_SUBTYPE", "KOR_EXE_CL_GENERIC",
                                          "UNKNOWN_EXPANDED_CLUSTER_EVENT"};
constexpr SubtypeNames kEnclosureSubtype = {"KOR_EXE_ENC_UNKOWN_SUBTYPE", "KOR_EXE_ENC_GENERIC",
                                            "UNKNOWN_EXPANDED_ENCLOSURE_EVENT"};
constexpr SubtypeNames kGenericSubtype = {"KOR_EXE_GENERIC_UNKNOWN_SUBTYPE", "KOR_EXE_GENERIC",
                                          "UNKNOWN_EXPANDED_GENERIC_EVENT"};

const char* const kScsiSubtypes[] = {
    "KOR_EXE_SCSI_UNKNOWN_SUBTYPE",
    "KOR_EXE_SCSI_GENERIC",
    "KOR_EXE_SCSI_BUS_RESET",
    "KOR_EXE_SCSI_NEXUS_DEAD",
    "KOR_EXE_SCSI_SPINUP_FAILED",
    "KOR_EXE_SCSI_MEDIUM_ERROR",
    "KOR_EXE_SCSI_BAD_BLOCK_REC",
    "KOR_EXE_SCSI_INVALID_IO_SIZE",
    "KOR_EXE_SCSI_DISABLING_CHANNEL",
    "KOR_EXE_SCSI_CANNOT_READY_DEVICE",
    "KOR_EXE_SCSI_CHANNEL_TIMEOUT",
    "KOR_EXE_SCSI_UNKNOWN_SENSE_DATA",
    "KOR_EXE_SCSI_SENSE_DATA",
    "KOR_EXE_SCSI_COMMAND_TIMEOUT",
};
constexpr CodeTable kScsiSubtype = table(kScsiSubtypes, "UNKNOWN_EXPANDED_SCSI_EVENT_SUBTYPE");

const char* const kContainerSubtypes[] = {
    "KOR_EXE_CT_UNKNOWN_SUBTYPE",
    "KOR_EXE_CT_GENERIC",
    "KOR_EXE_CT_SCRUB_MEDIUM_ERROR",
    "KOR_EXE_CT_PPI_UPDATE",
    "KOR_EXE_CT_REPLACED_HOTSPARE",
    "KOR_EXE_CT_METADATA_ERROR",
};
// The fallback is the same text as subtype 0. The two are told apart by subTypeCode, which the
// event writes for 0 but leaves out for an undefined subtype.
constexpr CodeTable kContainerSubtype = table(kContainerSubtypes, "KOR_EXE_CT_UNKNOWN_SUBTYPE");

// Offsets of the record's fields.
constexpr size_t kDetails = 8;
// What these bytes hold depends on the group and subtype, so the same offset is read as an address
// in one event and as text in another.
constexpr size_t kExpandedData = 20;   // bus, target id and LUN of a device, or a text
constexpr size_t kFirmwareLine = 36;   // word 9, where the firmware file name ends
constexpr size_t kFirmwareText = 40;
constexpr size_t kScsiText = 28;
// Shares its offset with the text above, because a record has one or the other depending on its
// subtype. The 12 command bytes end at 40, where the data bytes begin.
constexpr size_t kScsiCdb = 28;
constexpr size_t kScsiCdbLength = 12;
constexpr size_t kScsiData = 40;
constexpr size_t kScsiDataLength = 32;
// Word 8. Words 5 to 7 come before it, and word 5 holds the logical drive that goes with the text.
constexpr size_t kGroupText = 32;      // the container and cluster groups' texts
constexpr size_t kHotSpare = 24;       // bus, target id and LUN of the replacing spare

// Writes the number form back to decimal however the caller leaves.
class DecimalAfterwards {
 public:
  explicit DecimalAfterwards(VStream& stream) : stream_(stream) {}
  // Hexadecimal is a setting of the stream, not of one write, so without this the numbers written
  // to it later would come out in hexadecimal as well.
  ~DecimalAfterwards() { stream_.SetNotation(VStream_NS::base10.value); }
  DecimalAfterwards(const DecimalAfterwards&) = delete;
  DecimalAfterwards& operator=(const DecimalAfterwards&) = delete;

 private:
  VStream& stream_;
};

uint32_t now() {
  struct timeval tv;
  faos_TimeOfDay(&tv);
  // Seconds as a 32-bit value on every target (time_t differs between them).
  return static_cast<uint32_t>(tv.tv_sec);
}

// The cast settles which overload of write is used, whichever integer type uint32_t is on the
// target.
void putU32(XmlWriterC& w, const char* name, uint32_t value) { w.write(name, static_cast<unsigned int>(value)); }

}  // namespace

// ---- KorEvent -----------------------------------------------------------------------------

KorEvent::KorEvent(const tag_KOR_EVENT& record)
    : typeName_(nameOfType(word(record, 0))),
      typeCode_(word(record, 0)),
      time_(now()),
      attributes_(new XmlWriterC(2048)) {}

KorEvent::~KorEvent() = default;

// Accepts a type with exactly one bit set. For example, 0x10 is bit 4 and reads
// KOR_EM_ADAPTER_TEXT, while 0x30 has two bits and is unknown.
const char* KorEvent::nameOfType(uint32_t type) {
  // type & (type - 1) clears the lowest set bit, so a rest other than 0 means several bits. Zero
  // has to be refused here too, or the search below would never find its bit.
  if (type == 0 || (type & (type - 1)) != 0) return kUnknownType;
  unsigned bit = 0;
  while ((type >> bit) != 1) ++bit;
  return kTypeNames[bit] != nullptr ? kTypeNames[bit] : kUnknownType;
}

// The index counts 32-bit words: word 5 starts at byte 20. The comments and constants that name
// byte offsets can be converted that way.
uint32_t KorEvent::word(const tag_KOR_EVENT& record, size_t index) { return korGetU32(&record, 4 * index); }

uint8_t KorEvent::byteAt(const tag_KOR_EVENT& record, size_t offset) {
  return reinterpret_cast<const uint8_t*>(&record)[offset];
}

// Returns the characters from offset up to the first zero, or up to end if there is none. The text
// in a record need not be ended, so the length is always limited.
std::string KorEvent::text(const tag_KOR_EVENT& record, size_t offset, size_t end) {
  // Limits the read to the record whatever end the caller gives. An offset at or past the end
  // gives an empty string, which also keeps the subtraction below from wrapping.
  if (end > kKorEventRecordSize) end = kKorEventRecordSize;
  if (offset >= end) return std::string();
  const char* start = reinterpret_cast<const char*>(&record) + offset;
  return std::string(start, strnlen(start, end - offset));
}

// Writes the attributes common to all events. The date goes out before the stream is switched to
// hexadecimal, so only the event code is affected by the switch.
void KorEvent::writeGenericEventData(ApiParameterWriter& out) const {
  out.write("Date", static_cast<unsigned long long>(time_));
  // Made before the notation changes, so decimal is back when this method returns and the event's
  // address is written in decimal.
  DecimalAfterwards decimal(out.stream());
  out.stream().SetNotation(VStream_NS::base16.value);
  out.write("eventType", typeName_);
  out.write("eventCode", static_cast<unsigned long long>(typeCode_));
}

// The subclass constructors have already written their attributes into the event's own writer, so
// here the finished bytes are copied as they are. A plain KorEvent has written none and adds
// nothing.
void KorEvent::writeEventSpecificData(ApiParameterWriter& out) const {
  const VStream& own = attributes_->stream();
  if (own.Position() != 0) out.stream().PutBytes(own.Data(), own.Position());
}

// ---- The direct subclasses -----------------------------------------------------------------

KorAdapterTextEvent::KorAdapterTextEvent(const tag_KOR_EVENT& record) : KorEvent(record) {
  // The text starts at byte 8, directly after the first two words, and can run to the end of the
  // record.
  attributes().write("adapterText", text(record, kDetails).c_str());
}

KorContainerEvent::KorContainerEvent(const tag_KOR_EVENT& record) : KorEvent(record) {
  // The logical drive comes from word 2 and the event code from word 5. An unknown code still gets
  // its number written, so the value is not lost behind the fallback name.
  address().logicalDriveID = word(record, 2);
  const uint32_t code = word(record, 5);
  attributes().write("containerEventType", kContainerEvent(code));
  putU32(attributes(), "containerEventCode", code);
}

KorEnclosureManagementEvent::KorEnclosureManagementEvent(const tag_KOR_EVENT& record) : KorEvent(record) {
  const uint32_t code = word(record, 4);
  attributes().write("enclosureEventType", kEnclosureEvent(code));
  putU32(attributes(), "enclosureEventCode", code);
}

KorBatteryChangeEvent::KorBatteryChangeEvent(const tag_KOR_EVENT& record) : KorEvent(record) {
  const uint32_t code = word(record, 4);
  attributes().write("batteryEventType", kBatteryEvent(code));
  putU32(attributes(), "batteryEventCode", code);
  // The two states are written only for the codes that have a name, 1 to 8; for any other code
  // just the fallback name and the number appear.
  if (code >= 1 && code <= 8) {
    putU32(attributes(), "priorState", word(record, 2));
    putU32(attributes(), "currentState", word(record, 3));
  }
}

KorJobProgressEvent::KorJobProgressEvent(const tag_KOR_EVENT& record) : KorEvent(record) {
  // Word 4 tells what the task runs on. With 0 it is a physical device, whose bus, target and LUN
  // are the bytes 20 to 22; otherwise it is a logical drive, numbered by word 7.
  if (word(record, 4) == 0) {
    address().channelID = byteAt(record, 20);
    address().deviceID = deviceId(byteAt(record, 21), byteAt(record, 22));
  } else if (word(record, 7) != 0xFFFFFFFFu) {
    // All ones in word 7 stands for no drive: the address then keeps no drive number from this
    // record.
    address().logicalDriveID = word(record, 7);
  }
  const uint32_t function = word(record, 3);
  attributes().write("taskFunctionType", kTaskFunction(function));
  putU32(attributes(), "taskFunctionCode", function);
  putU32(attributes(), "taskID", word(record, 2));
  putU32(attributes(), "taskState", word(record, 11));
  putU32(attributes(), "tenthsOfAPercent", word(record, 12));
  putU32(attributes(), "taskSpecific1", word(record, 13));
  putU32(attributes(), "taskSpecific2", word(record, 14));
}

KorSmartEvent::KorSmartEvent(const tag_KOR_EVENT& record) : KorEvent(record) {
  // Here the device's three bytes are in word 3, at 12 to 14, not at 20 as in the job and expanded
  // records.
  address().channelID = byteAt(record, 12);
  address().deviceID = deviceId(byteAt(record, 13), byteAt(record, 14));
  const uint32_t code = word(record, 5);
  attributes().write("smartEventType", kSmartEvent(code));
  putU32(attributes(), "smartEventCode", code);
}

KorDiskSetEvent::KorDiskSetEvent(const tag_KOR_EVENT& record) : KorEvent(record) {
  const uint32_t code = word(record, 10);
  // The codes 1 to 15 and 100 share a single name, so the number written below is what tells them
  // apart.
  const bool osManaged = (code >= 1 && code <= 15) || code == 100;
  attributes().write("diskSetEventType", osManaged ? "KOR_DSE_OS_MANAGED_CHANGE" : "INVALID_DISKSET_EVENT");
  putU32(attributes(), "diskSetEventCode", code);
  // The handle and the creator id are 64-bit values at bytes 8 and 16, so they are read by byte
  // offset and written through the wider overload.
  attributes().write("handle", static_cast<unsigned long long>(korGetU64(&record, 8)));
  attributes().write("creatorId", static_cast<unsigned long long>(korGetU64(&record, 16)));
}

KorContainerScsiEvent::KorContainerScsiEvent(const tag_KOR_EVENT& record) : KorEvent(record) {
  // The name and the code 0 are fixed; nothing beyond the event type is read from this record.
  attributes().write("containerScsiEventType", "KOR_CE_MASTER_BADBLOCK_FAIL");
  putU32(attributes(), "containerScsiEventCode", 0);
}

KorEnhancedBatteryChangeEvent::KorEnhancedBatteryChangeEvent(const tag_KOR_EVENT& record) : KorEvent(record) {
  // The record mixes field sizes, so every row of the table below states its own; a wrong width
  // would take in bytes of the neighbouring field.
  enum class Width { U8, U16, S16, U32 };
  struct Field {
    const char* name;
    size_t offset;
    Width width;
  };
  // One row for each attribute, with its byte offset in the record, written in this order.
  // Temperature, for instance, is the two signed bytes at 24, right after the four status bytes at
  // 20.
  static const Field kFields[] = {
      {"capabilities_bits", 12, Width::U32},
      {"event_bits", 16, Width::U32},
      {"status_bits", 20, Width::U32},
      {"temperature", 24, Width::S16},
      {"current", 26, Width::S16},
      {"designCapacity", 28, Width::U16},
      {"fullCapacity", 30, Width::U16},
      {"remainingCapacity", 32, Width::U16},
      {"DramCurrentDraw", 38, Width::U16},
      {"nextReconDate", 40, Width::U32},
      {"lastReconDate", 44, Width::U32},
      {"tabStatusRegisterBits", 48, Width::U8},
      {"tabControlRegisterBits", 49, Width::U8},
      {"rombStatusRegisterBits", 50, Width::U8},
      {"rombControlRegisterBits", 51, Width::U8},
      {"max_temperature", 52, Width::U16},
      {"voltage", 54, Width::U16},
      {"batSubSysColdStartedDays", 56, Width::U16},
      {"batSubSysColdStartedHours", 58, Width::U16},
      {"batSubSysColdStartedMinutes", 60, Width::U16},
      {"batSubSysColdStartedSeconds", 62, Width::U16},
  };
  for (const Field& f : kFields) {
    uint32_t value = 0;
    switch (f.width) {
      case Width::U8:
        value = byteAt(record, f.offset);
        break;
      case Width::U16:
        value = korGetU16(&record, f.offset);
        break;
      case Width::S16:
        // Widened with its sign, then written unsigned: -1 reads 4294967295.
        value = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(korGetU16(&record, f.offset))));
        break;
      case Width::U32:
        value = korGetU32(&record, f.offset);
        break;
    }
    putU32(attributes(), f.name, value);
  }
}

KorUnrecognizedFwEvent::KorUnrecognizedFwEvent(const tag_KOR_EVENT& record, const uint32_t& controllerId)
    : KorEvent(record) {
  address().adapterID = controllerId;
  // Word 2 says how many parameters follow; they start at word 3.
  uint32_t count = word(record, 2);
  // The controller's count may claim more than the record holds.
  if (count > kMaxParameters) count = kMaxParameters;
  for (uint32_t i = 0; i < count; ++i) {
    // Large enough for any index: seven letters, up to ten digits and the closing zero make 18
    // characters.
    char name[24];
    std::snprintf(name, sizeof name, "fwParam%u", static_cast<unsigned>(i));
    // Written as signed, unlike the other numbers taken from records: a word of 0xFFFFFFFF appears
    // as -1.
    attributes().write(name, static_cast<int>(static_cast<int32_t>(word(record, 3 + i))));
  }
}

// ---- Expanded events -------------------------------------------------------------------------

KorExpandedEvent::KorExpandedEvent(const tag_KOR_EVENT& record) : KorEvent(record) {
  // Word 3 is the same field that makeExpanded reads at byte 12 to choose the class, so a subclass
  // always writes its own group here. This constructor runs first, which puts the group and
  // priority ahead of the subtype attributes.
  const uint32_t group = word(record, 3);
  attributes().write("groupType", kGroup(group));
  putU32(attributes(), "groupCode", group);
  putU32(attributes(), "priority", word(record, 2));
}

KorExpandedFirmwareEvent::KorExpandedFirmwareEvent(const tag_KOR_EVENT& record, const uint32_t&)
    : KorExpandedEvent(record) {
  // Only subtype 1 carries a file name, a line and a text; others are reported by name and number
  // alone. No address is set, and the controller number is ignored.
  const uint32_t subtype = word(record, 4);
  attributes().write("subType", kFirmwareSubtype(subtype));
  putU32(attributes(), "subTypeCode", subtype);
  if (subtype == 1) {
    // The file name is a field of its own: it ends where the line number begins.
    attributes().write("filename", text(record, kExpandedData, kFirmwareLine).c_str());
    putU32(attributes(), "line", word(record, 9));
    attributes().write("text", text(record, kFirmwareText).c_str());
  }
}

// Writes the subtype, then the fields that subtype defines, and finally the device address for
// those that concern one device. Bytes 20 to 22 normally hold bus, target and LUN, but a few
// subtypes use the second byte for something else.
KorExpandedScsiEvent::KorExpandedScsiEvent(const tag_KOR_EVENT& record, const uint32_t& controllerId)
    : KorExpandedEvent(record) {
  const uint32_t subtype = word(record, 4);
  XmlWriterC& w = attributes();
  w.write("subType", kScsiSubtype(subtype));
  // Subtype 0 and undefined subtypes end with the name only: neither a code nor an address is
  // given. The limit has to match the 14 names of the subtype table.
  if (subtype == 0 || subtype > 13) return;
  if (subtype == 1) {
    w.write("text", text(record, kScsiText).c_str());
    putU32(w, "subTypeCode", subtype);
    // A generic report names no device, so the address stops at the controller.
    address().adapterID = controllerId;
    return;
  }
  putU32(w, "subTypeCode", subtype);
  const uint8_t bus = byteAt(record, kExpandedData);
  const uint8_t target = byteAt(record, kExpandedData + 1);
  const uint8_t lun = byteAt(record, kExpandedData + 2);
  const char* cdb = reinterpret_cast<const char*>(&record) + kScsiCdb;
  // Cleared by the subtypes that concern a whole bus, so that their other bytes are not written as
  // a target and LUN.
  bool device = true;
  switch (subtype) {
    case 2:
      putU32(w, "bus", bus);
      // For a bus reset the second address byte is a direction flag, not a target id.
      putU32(w, "isInBound", target);
      device = false;
      break;
    case 3:
      // The bus word of this report, beside the address's bus byte.
      putU32(w, "bus", word(record, 7));
      break;
    case 4:
    case 9:
      break;
    // Word 7 is a code from 1 to 3, so 2 picks entry 1, KOR_EXE_SCSI_BBR_POSSIBLE. Outside that
    // range a fixed text is written without the number; the block range follows in both cases.
    case 5: {
      const uint32_t code = word(record, 7);
      if (code >= 1 && code <= 3) {
        w.write("bbrPossibleType", kBbrPossible[code - 1]);
        putU32(w, "bbrPossibleCode", code);
      } else {
        w.write("bbrPossibleType", "UNKNOWN bbrPossibleType");
      }
      putU32(w, "lbaStart", word(record, 8));
      putU32(w, "lbaEnd", word(record, 9));
      break;
    }
    case 6: {
      const uint32_t code = word(record, 7);
      if (code >= 1 && code <= 3) {
        w.write("bbrEvtType", kBbrProgress[code - 1]);
        putU32(w, "bbrEvtCode", code);
      } else {
        w.write("bbrEvtType", "UNKNOWN bbrEvtType");
      }
      break;
    }
    case 7:
      putU32(w, "actualIoBytes", word(record, 7));
      putU32(w, "expectedIoBytes", word(record, 8));
      break;
    case 8:
      putU32(w, "bus", bus);
      // This subtype keeps an error value in the byte where others have the target id.
      putU32(w, "error", target);
      device = false;
      break;
    case 10:
      putU32(w, "bus", bus);
      putU32(w, "commands", word(record, 6));
      device = false;
      break;
    case 11:
      // The sense key, additional sense code and qualifier, one byte each from byte 28, where
      // other subtypes keep word 7.
      putU32(w, "key", byteAt(record, 28));
      putU32(w, "asc", byteAt(record, 29));
      putU32(w, "ascq", byteAt(record, 30));
      break;
    case 12:
      // Written with explicit lengths, since command and sense bytes may contain zeros that would
      // end a C string early.
      w.write("cdb", cdb, kScsiCdbLength);
      w.write("data", reinterpret_cast<const char*>(&record) + kScsiData, kScsiDataLength);
      break;
    case 13:
      w.write("cdb", cdb, kScsiCdbLength);
      break;
    default:
      break;
  }
  // Reached by every subtype that passed the checks above; bus-wide ones stop here, leaving the
  // address without even a controller number.
  if (!device) return;
  putU32(w, "lun", lun);
  address().adapterID = controllerId;
  address().channelID = bus;
  address().deviceID = deviceId(target, lun);
}

// The place of the logical drive number depends on the subtype: word 5 for text and scrub errors,
// word 8 for a spare replacement. A metadata error names a physical device instead.
KorExpandedContainerEvent::KorExpandedContainerEvent(const tag_KOR_EVENT& record, const uint32_t& controllerId)
    : KorExpandedEvent(record) {
  const uint32_t subtype = word(record, 4);
  XmlWriterC& w = attributes();
  w.write("subType", kContainerSubtype(subtype));
  // An undefined subtype leaves before its number is written, so its output has the fallback name
  // alone.
  if (subtype > 5) return;
  putU32(w, "subTypeCode", subtype);
  switch (subtype) {
    case 1:
      w.write("text", text(record, kGroupText).c_str());
      address().adapterID = controllerId;
      address().logicalDriveID = word(record, 5);
      break;
    case 2:
      putU32(w, "errorCount", word(record, 8));
      address().adapterID = controllerId;
      address().logicalDriveID = word(record, 5);
      break;
    case 3:
      // Here word 5 is an age, not a drive number, so no address is set for this subtype.
      putU32(w, "age", word(record, 5));
      break;
    case 4: {
      const uint32_t code = word(record, 5);
      // An unknown code loses only the details of the replacement; the controller and logical
      // drive are still set below.
      if (code > 3) {
        w.write("replaceEventType", "UNKNOWN replaceEventType");
      } else {
        w.write("replaceEventType", kReplacements[code]);
        putU32(w, "replaceEventCode", code);
        // Code 0 says nothing definite about a replacement, so the spare's bus, id and LUN are
        // left out.
        if (code != 0) {
          putU32(w, "hotSpareBusNumber", byteAt(record, kHotSpare));
          putU32(w, "hotSpareID", byteAt(record, kHotSpare + 1));
          putU32(w, "hotSpareLUN", byteAt(record, kHotSpare + 2));
        }
        // Whether the spare was a dedicated one is reported only for a successful replacement.
        if (code == 1) putU32(w, "bIsDedicated", word(record, 11));
      }
      address().adapterID = controllerId;
      address().logicalDriveID = word(record, 8);
      break;
    }
    case 5: {
      const uint32_t code = word(record, 7);
      const uint8_t bus = byteAt(record, kExpandedData);
      const uint8_t target = byteAt(record, kExpandedData + 1);
      const uint8_t lun = byteAt(record, kExpandedData + 2);
      if (code > 2) {
        w.write("mDataEventType", "UNKNOWN mDataEventType");
      } else {
        w.write("mDataEventType", kMetadataEvents[code]);
        putU32(w, "mDataEventCode", code);
        // The failing member's attributes are left out for code 0, yet the same three bytes go
        // into the event's address for all codes.
        if (code != 0) {
          putU32(w, "memberWithErrorBusNumber", bus);
          putU32(w, "memberWithErrorID", target);
          putU32(w, "memberWithErrorLUN", lun);
        }
      }
      address().adapterID = controllerId;
      address().channelID = bus;
      address().deviceID = deviceId(target, lun);
      break;
    }
    default:
      break;
  }
}

KorExpandedClusterEvent::KorExpandedClusterEvent(const tag_KOR_EVENT& record, const uint32_t& controllerId)
    : KorExpandedEvent(record) {
  const uint32_t subtype = word(record, 4);
  attributes().write("subType", kClusterSubtype(subtype));
  putU32(attributes(), "subTypeCode", subtype);
  // Only the generic subtype carries a text and names a logical drive; others set no address at
  // all, not even the controller.
  if (subtype == 1) {
    attributes().write("text", text(record, kGroupText).c_str());
    address().adapterID = controllerId;
    address().logicalDriveID = word(record, 5);
  }
}

KorExpandedEnclosureEvent::KorExpandedEnclosureEvent(const tag_KOR_EVENT& record, const uint32_t&)
    : KorExpandedEvent(record) {
  const uint32_t subtype = word(record, 4);
  attributes().write("subType", kEnclosureSubtype(subtype));
  putU32(attributes(), "subTypeCode", subtype);
  // The text begins at byte 20 here, right after the subtype word, because this group has no
  // device or drive number before it.
  if (subtype == 1) attributes().write("text", text(record, kExpandedData).c_str());
}

KorExpandedGenericEvent::KorExpandedGenericEvent(const tag_KOR_EVENT& record, const uint32_t&)
    : KorExpandedEvent(record) {
  const uint32_t subtype = word(record, 4);
  attributes().write("subType", kGenericSubtype(subtype));
  putU32(attributes(), "subTypeCode", subtype);
  if (subtype == 1) attributes().write("text", text(record, kExpandedData).c_str());
}

// ---- Dispatch --------------------------------------------------------------------------------

namespace {

// Chooses the class by the group in word 3. The controller number is handed to the constructors,
// which decide by subtype whether the event has an address.
std::unique_ptr<KorEvent> makeExpanded(const tag_KOR_EVENT& record, uint32_t controllerId) {
  switch (korGetU32(&record, 12)) {
    case 1:
      return std::unique_ptr<KorEvent>(new KorExpandedFirmwareEvent(record, controllerId));
    case 2:
      return std::unique_ptr<KorEvent>(new KorExpandedScsiEvent(record, controllerId));
    case 3:
      return std::unique_ptr<KorEvent>(new KorExpandedContainerEvent(record, controllerId));
    case 4:
      return std::unique_ptr<KorEvent>(new KorExpandedClusterEvent(record, controllerId));
    case 5:
      return std::unique_ptr<KorEvent>(new KorExpandedEnclosureEvent(record, controllerId));
    case 6:
      return std::unique_ptr<KorEvent>(new KorExpandedGenericEvent(record, controllerId));
    // An unknown group keeps its group name, code and priority, but no subtype is read because its
    // layout is not known.
    default:
      return std::unique_ptr<KorEvent>(new KorExpandedEvent(record));
  }
}

// For event classes whose constructor takes the record alone. The controller number is set
// afterwards, beside whatever drive or device the constructor put into the address.
template <typename Event>
std::unique_ptr<KorEvent> onController(const tag_KOR_EVENT& record, uint32_t controllerId) {
  std::unique_ptr<KorEvent> event(new Event(record));
  event->address().adapterID = controllerId;
  return event;
}

}  // namespace

// Chooses the class by the type in word 0, a single bit, and always returns an event. An unusable
// type gives a plain event named UNKNOWN, which korEventToXML then refuses.
std::unique_ptr<KorEvent> korMakeEvent(const tag_KOR_EVENT& record, uint32_t controllerId) {
  const uint32_t type = korGetU32(&record, 0);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&record);
  switch (type) {
    case 0x8: {
      std::unique_ptr<KorEvent> event = onController<KorEvent>(record, controllerId);
      event->address().channelID = bytes[12];
      // Target id in the low half and LUN in the high half: target 3 with LUN 1 gives 0x10003.
      event->address().deviceID = uint32_t(bytes[13]) | uint32_t(bytes[14]) << 16;
      return event;
    }
    case 0x10:
      // Made without onController, so the address of a text event carries no controller number.
      return std::unique_ptr<KorEvent>(new KorAdapterTextEvent(record));
    // These types have no class of their own, but all of them keep a logical drive number in word
    // 2.
    case 0x20:
    case 0x40:
    case 0x80:
    case 0x1000:
    case 0x20000:
    case 0x40000:
    case 0x200000: {
      std::unique_ptr<KorEvent> event = onController<KorEvent>(record, controllerId);
      event->address().logicalDriveID = korGetU32(&record, 8);
      return event;
    }
    // Nothing but the controller is known about these, so they consist of the common attributes
    // and its number.
    case 0x400:
    case 0x800:
    case 0x10000:
    case 0x80000:
    case 0x800000:
      return onController<KorEvent>(record, controllerId);
    case 0x100:
      return onController<KorContainerEvent>(record, controllerId);
    case 0x2000:
      return onController<KorEnclosureManagementEvent>(record, controllerId);
    case 0x4000:
      return onController<KorBatteryChangeEvent>(record, controllerId);
    case 0x8000:
      return onController<KorJobProgressEvent>(record, controllerId);
    case 0x100000:
      return onController<KorSmartEvent>(record, controllerId);
    case 0x400000:
      return onController<KorDiskSetEvent>(record, controllerId);
    case 0x4000000:
      return onController<KorContainerScsiEvent>(record, controllerId);
    case 0x8000000:
      return onController<KorEnhancedBatteryChangeEvent>(record, controllerId);
    case 0x80000000u:
      return std::unique_ptr<KorEvent>(new KorUnrecognizedFwEvent(record, controllerId));
    case 0x10000000:
      return makeExpanded(record, controllerId);
    default:
      // Also taken by types that have a name but no case above, such as 0x1 or 0x200; they are
      // written with the common attributes and no controller number.
      return std::unique_ptr<KorEvent>(new KorEvent(record));
  }
}

// ---- The command ---------------------------------------------------------------------------

namespace {
constexpr uint32_t kFirstPollRetryMs = 1000;
}  // namespace

KorGetEvents::KorGetEvents(StorObjectC* owner) : ApiGetEvents(owner) {}

// Empties the controller's event queue into one eventlog element. The loop ends when no event is
// left, a poll fails, a record cannot be written or the output overflows.
int32_t KorGetEvents::getEvents(ApiParameterWriter& out, ApiParameterWriter& err) {
  StorObjectC* node = getOwner();
  if (node == nullptr || !node->isInstanceOf("KorController")) {
    err.writeBadParam("Could not find KorController Object", 0);
    return RC_BAD_PARAMETER;
  }
  KorAdapterC* controller = static_cast<KorAdapterC*>(node);
  if (controller->system == nullptr || controller->system->getParent() == nullptr) {
    err.writeBadParam("Could not find KorQuenvex Object", 0);
    return RC_BAD_PARAMETER;
  }

  out.putRaw("<eventlog>\n");
  tag_KOR_EVENT record;
  int32_t result = RC_SUCCESS;
  KOR_STATUS status;
  for (;;) {
    // Nothing of an earlier event may be read again from a record the poll did not fill.
    std::memset(&record, 0, sizeof record);
    status = KorPollForEvent(controller->primaryHandle, sizeof record, &record);
    // A polled event has left the queue, so it has to be written now.
    if (status == KOR_STATUS_SUCCESS) {
      controller->firstPoll = false;
      result = korEventToXML(controller, record, out, err);
      // The status is still success at this point, so the code after the loop returns this result
      // and not an API error.
      if (result != RC_SUCCESS) break;
      // A caller's block that overflowed has lost what it held: the events still queued wait
      // for the next call rather than being taken into it.
      if (out.stream().Overflowed()) break;
      continue;
    }
    // Only a controller not polled before gets this second chance: one wait of 1000 ms and one
    // more poll. The flag is cleared first, so a queue that is still empty ends the loop on the
    // next pass.
    if (status == KOR_STS_NO_EVENT && controller->firstPoll) {
      faos_Sleep(kFirstPollRetryMs);
      controller->firstPoll = false;
      continue;
    }
    break;
  }
  // Written on every way out of the loop, so the events gathered before a failure still stand in a
  // closed element.
  out.putRaw("</eventlog>\n");
  out.terminate();
  // An empty queue is the normal end and not an error. The result is then success, as any other
  // value would have left the loop earlier.
  if (status == KOR_STATUS_SUCCESS || status == KOR_STS_NO_EVENT) return result;
  err.writeApiError("KorPollForEvent(x,x,x)", status);
  return RC_API_ERROR;
}

int32_t KorGetEvents::korEventToXML(const KorAdapterC* controller, const tag_KOR_EVENT& record,
                                    ApiParameterWriter& out, ApiParameterWriter& err) {
  // Without a controller the event is still written, with the unset marker as its controller
  // number.
  return korEventToXML(controller != nullptr ? controller->controllerID : Addr::NotSet, record, out, err);
}

int32_t KorGetEvents::korEventToXML(uint32_t controllerId, const tag_KOR_EVENT& record, ApiParameterWriter& out,
                                    ApiParameterWriter& err) {
  // Making the event already reads all the fields and fills its attributes, so the rest of this
  // method only puts the pieces in order.
  std::unique_ptr<KorEvent> event = korMakeEvent(record, controllerId);
  // Tested before anything is written, so a refused record leaves no half-open element. It catches
  // type 0, types with several bits set and the two bits without a name.
  if (std::strcmp(event->typeName(), kUnknownType) == 0) {
    // The record is dropped; the events already written were taken from the queue and stay.
    err.writeApiError("korEventToXML", RC_WRONG_OBJECT_TYPE);
    return RC_WRONG_OBJECT_TYPE;
  }
  out.putRaw("\t<event");
  event->writeGenericEventData(out);
  event->writeEventSpecificData(out);
  // The address is written last because the event classes, or korMakeEvent after them, have by
  // then filled in the parts that apply.
  event->address().writeTo(&out);
  out.putRaw("/>\n");
  out.terminate();
  return RC_SUCCESS;
}
