// The event classes: what each kind of event record becomes as attributes and address, by the
// controller's code tables, their fallbacks and the records' odd corners.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "event_records.h"
#include "sim/SimHost.h"

using quenvex_test::addressOf;
using quenvex_test::attributesOf;
using quenvex_test::EventRecord;

namespace {

constexpr uint32_t kController = 3;

struct ClassCase {
  const char* what;
  EventRecord record;
  std::string attributes;
  std::string address;
};

void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.what; }

class EventClassTest : public testing::TestWithParam<ClassCase> {};

TEST_P(EventClassTest, WritesItsAttributesAndAddress) {
  const ClassCase& c = GetParam();
  std::unique_ptr<KorEvent> event = korMakeEvent(c.record.record(), kController);
  EXPECT_STRNE(event->typeName(), "UNKNOWN");
  EXPECT_EQ(attributesOf(*event), c.attributes);
  EXPECT_EQ(addressOf(*event), c.address);
}

std::string repeated(char c, size_t n) { return std::string(n, c); }

std::string fwParams(uint32_t count, int32_t first) {
  std::string s;
  for (uint32_t i = 0; i < count; ++i)
    s += " fwParam" + std::to_string(i) + "=\"" + std::to_string(first + int32_t(i)) + "\"";
  return s;
}

EventRecord fwRecord(uint32_t count) {
  EventRecord r(0x80000000u);
  r.u32(8, count);
  // Parameter i is 100 + i, up to the record's last word (81).
  for (uint32_t i = 0; 12 + 4 * i < 328; ++i) r.u32(12 + 4 * i, 100 + i);
  return r;
}

const char* const kAdapterOnly = " adapterID=\"3\"";

// ---- the direct subclasses -------------------------------------------------------------------

INSTANTIATE_TEST_SUITE_P(
    Plain, EventClassTest,
    testing::Values(
        // Disk failure: a KorEvent with the device of the record; the LUN joins the device id.
        ClassCase{"disk failure", EventRecord(0x8).u8(12, 2).u8(13, 9).u8(14, 0), "",
                  " adapterID=\"3\" channelID=\"2\" deviceID=\"9\""},
        ClassCase{"disk failure at LUN 1", EventRecord(0x8).u8(12, 1).u8(13, 4).u8(14, 1), "",
                  " adapterID=\"3\" channelID=\"1\" deviceID=\"65540\""},
        ClassCase{"container change", EventRecord(0x20).u32(8, 6), "", " adapterID=\"3\" logicalDriveID=\"6\""},
        ClassCase{"container add", EventRecord(0x20000).u32(8, 0), "", " adapterID=\"3\" logicalDriveID=\"0\""},
        ClassCase{"priority change", EventRecord(0x200000).u32(8, 31), "", " adapterID=\"3\" logicalDriveID=\"31\""},
        ClassCase{"adapter paused", EventRecord(0x400).u32(8, 6), "", kAdapterOnly},
        ClassCase{"snapshot without backup privilege", EventRecord(0x800000), "", kAdapterOnly},
        ClassCase{"acknowledge", EventRecord(0x1).u32(8, 6), "", ""},
        ClassCase{"cluster", EventRecord(0x2000000).u32(8, 2), "", ""},

        ClassCase{"container event, first code", EventRecord(0x100).u32(8, 4).u32(20, 0),
                  " containerEventType=\"KOR_CE_GENERAL_ERROR\" containerEventCode=\"0\"",
                  " adapterID=\"3\" logicalDriveID=\"4\""},
        ClassCase{"container event, last code", EventRecord(0x100).u32(8, 1).u32(20, 20),
                  " containerEventType=\"KOR_CE_INTERNAL_DL_CHANGE\" containerEventCode=\"20\"",
                  " adapterID=\"3\" logicalDriveID=\"1\""},
        ClassCase{"container event, past the table", EventRecord(0x100).u32(8, 1).u32(20, 21),
                  " containerEventType=\"INVALID_CONTAINER_EVENT\" containerEventCode=\"21\"",
                  " adapterID=\"3\" logicalDriveID=\"1\""},

        ClassCase{"enclosure, first code", EventRecord(0x2000).u32(16, 0),
                  " enclosureEventType=\"KOR_ECM_GENERAL_ERROR\" enclosureEventCode=\"0\"", kAdapterOnly},
        ClassCase{"enclosure, last code", EventRecord(0x2000).u32(16, 21),
                  " enclosureEventType=\"KOR_ECM_INCORRECT_CONFIGURATION\" enclosureEventCode=\"21\"", kAdapterOnly},
        ClassCase{"enclosure, past the table", EventRecord(0x2000).u32(16, 22),
                  " enclosureEventType=\"INVALID_ENCLOSURE_MGMT_EVENT\" enclosureEventCode=\"22\"", kAdapterOnly},

        ClassCase{"battery code 0: no states", EventRecord(0x4000).u32(8, 2).u32(12, 3).u32(16, 0),
                  " batteryEventType=\"INVALID_BATTERY_CHANGE_EVENT\" batteryEventCode=\"0\"", kAdapterOnly},
        ClassCase{"battery, first code", EventRecord(0x4000).u32(8, 2).u32(12, 3).u32(16, 1),
                  " batteryEventType=\"KOR_BATTERY_DEAD\" batteryEventCode=\"1\" priorState=\"2\" currentState=\"3\"",
                  kAdapterOnly},
        ClassCase{"battery good", EventRecord(0x4000).u32(8, 0).u32(12, 1).u32(16, 4),
                  " batteryEventType=\"KOR_BATTERY_GOOD\" batteryEventCode=\"4\" priorState=\"0\" currentState=\"1\"",
                  kAdapterOnly},
        ClassCase{"battery, last code", EventRecord(0x4000).u32(8, 1).u32(12, 2).u32(16, 8),
                  " batteryEventType=\"KOR_BATTERY_GOOD_DONE_RECOND\" batteryEventCode=\"8\" priorState=\"1\" "
                  "currentState=\"2\"",
                  kAdapterOnly},
        ClassCase{"battery, past the table", EventRecord(0x4000).u32(8, 1).u32(12, 2).u32(16, 9),
                  " batteryEventType=\"INVALID_BATTERY_CHANGE_EVENT\" batteryEventCode=\"9\"", kAdapterOnly},

        ClassCase{"job progress on a device at LUN 2",
                  EventRecord(0x8000)
                      .u32(8, 77).u32(12, 0).u32(16, 0).u8(20, 1).u8(21, 5).u8(22, 2).u32(28, 0xFFFFFFFF)
                      .u32(44, 1).u32(48, 455).u32(52, 9).u32(56, 10),
                  " taskFunctionType=\"KOR_TF_SD_ZERO\" taskFunctionCode=\"0\" taskID=\"77\" taskState=\"1\" "
                  "tenthsOfAPercent=\"455\" taskSpecific1=\"9\" taskSpecific2=\"10\"",
                  " adapterID=\"3\" channelID=\"1\" deviceID=\"131077\""},
        ClassCase{"job progress of a container",
                  EventRecord(0x8000).u32(8, 5).u32(12, 21).u32(16, 1).u8(20, 1).u32(28, 4).u32(48, 1000),
                  " taskFunctionType=\"KOR_TF_CTR_FORMAT_FAT32\" taskFunctionCode=\"21\" taskID=\"5\" taskState=\"0\" "
                  "tenthsOfAPercent=\"1000\" taskSpecific1=\"0\" taskSpecific2=\"0\"",
                  " adapterID=\"3\" logicalDriveID=\"4\""},
        ClassCase{"job progress of no container",
                  EventRecord(0x8000).u32(8, 5).u32(12, 22).u32(16, 1).u32(28, 0xFFFFFFFF).u32(44, 2),
                  " taskFunctionType=\"INVALID_JOB_PROGRESS_EVENT\" taskFunctionCode=\"22\" taskID=\"5\" "
                  "taskState=\"2\" tenthsOfAPercent=\"0\" taskSpecific1=\"0\" taskSpecific2=\"0\"",
                  kAdapterOnly},

        ClassCase{"SMART, first code", EventRecord(0x100000).u8(12, 0).u8(13, 3).u32(20, 0),
                  " smartEventType=\"KOR_SMART_FPT_EXCEEDED\" smartEventCode=\"0\"",
                  " adapterID=\"3\" channelID=\"0\" deviceID=\"3\""},
        ClassCase{"SMART, last code at LUN 2", EventRecord(0x100000).u8(12, 1).u8(13, 6).u8(14, 2).u32(20, 5),
                  " smartEventType=\"KOR_SMART_CONFIG_CHANGE\" smartEventCode=\"5\"",
                  " adapterID=\"3\" channelID=\"1\" deviceID=\"131078\""},
        ClassCase{"SMART, past the table", EventRecord(0x100000).u8(12, 1).u8(13, 6).u32(20, 6),
                  " smartEventType=\"INVALID_SMART_EVENT\" smartEventCode=\"6\"",
                  " adapterID=\"3\" channelID=\"1\" deviceID=\"6\""},

        ClassCase{"disk set, code 0",
                  EventRecord(0x400000).u64(8, 0x0123456789ABCDEFull).u64(16, 0xFEDCBA9876543210ull).u32(40, 0),
                  " diskSetEventType=\"INVALID_DISKSET_EVENT\" diskSetEventCode=\"0\" handle=\"81985529216486895\" "
                  "creatorId=\"18364758544493064720\"",
                  kAdapterOnly},
        ClassCase{"disk set, code 1", EventRecord(0x400000).u64(8, 1).u64(16, 2).u32(40, 1),
                  " diskSetEventType=\"KOR_DSE_OS_MANAGED_CHANGE\" diskSetEventCode=\"1\" handle=\"1\" creatorId=\"2\"",
                  kAdapterOnly},
        ClassCase{"disk set, code 7", EventRecord(0x400000).u32(40, 7),
                  " diskSetEventType=\"KOR_DSE_OS_MANAGED_CHANGE\" diskSetEventCode=\"7\" handle=\"0\" creatorId=\"0\"",
                  kAdapterOnly},
        ClassCase{"disk set, code 15", EventRecord(0x400000).u32(40, 15),
                  " diskSetEventType=\"KOR_DSE_OS_MANAGED_CHANGE\" diskSetEventCode=\"15\" handle=\"0\" "
                  "creatorId=\"0\"",
                  kAdapterOnly},
        ClassCase{"disk set, code 16", EventRecord(0x400000).u32(40, 16),
                  " diskSetEventType=\"INVALID_DISKSET_EVENT\" diskSetEventCode=\"16\" handle=\"0\" creatorId=\"0\"",
                  kAdapterOnly},
        ClassCase{"disk set, code 100", EventRecord(0x400000).u32(40, 100),
                  " diskSetEventType=\"KOR_DSE_OS_MANAGED_CHANGE\" diskSetEventCode=\"100\" handle=\"0\" "
                  "creatorId=\"0\"",
                  kAdapterOnly},
        ClassCase{"disk set, code 101", EventRecord(0x400000).u32(40, 101),
                  " diskSetEventType=\"INVALID_DISKSET_EVENT\" diskSetEventCode=\"101\" handle=\"0\" creatorId=\"0\"",
                  kAdapterOnly},

        ClassCase{"adapter text, escaped", EventRecord(0x10).text(8, "Disk <1> & \"2\"\n"),
                  " adapterText=\"Disk &lt;1&gt; &amp; &quot;2&quot;\n\"", ""},
        ClassCase{"adapter text without a zero byte", EventRecord(0x10).fill(8, 'A'),
                  " adapterText=\"" + repeated('A', 320) + "\"", ""},

        ClassCase{"container SCSI event, whatever the record holds", EventRecord(0x4000000).fill(4, 0xFF),
                  " containerScsiEventType=\"KOR_CE_MASTER_BADBLOCK_FAIL\" containerScsiEventCode=\"0\"",
                  kAdapterOnly},

        ClassCase{"enhanced battery",
                  EventRecord(0x8000000)
                      .u32(12, 0x11).u32(16, 0x22).u32(20, 0x33).u16(24, 0xFFFF).u16(26, 0xFED4)
                      .u16(28, 1000).u16(30, 990).u16(32, 512).u32(34, 0xDEADBEEF).u16(38, 40)
                      .u32(40, 1700000000).u32(44, 1600000000).u8(48, 1).u8(49, 2).u8(50, 3).u8(51, 4)
                      .u16(52, 45).u16(54, 4100).u16(56, 12).u16(58, 23).u16(60, 59).u16(62, 58),
                  " capabilities_bits=\"17\" event_bits=\"34\" status_bits=\"51\" temperature=\"4294967295\" "
                  "current=\"4294966996\" designCapacity=\"1000\" fullCapacity=\"990\" remainingCapacity=\"512\" "
                  "DramCurrentDraw=\"40\" nextReconDate=\"1700000000\" lastReconDate=\"1600000000\" "
                  "tabStatusRegisterBits=\"1\" tabControlRegisterBits=\"2\" rombStatusRegisterBits=\"3\" "
                  "rombControlRegisterBits=\"4\" max_temperature=\"45\" voltage=\"4100\" "
                  "batSubSysColdStartedDays=\"12\" batSubSysColdStartedHours=\"23\" "
                  "batSubSysColdStartedMinutes=\"59\" batSubSysColdStartedSeconds=\"58\"",
                  kAdapterOnly},

        ClassCase{"unrecognised, no parameter", fwRecord(0), "", kAdapterOnly},
        ClassCase{"unrecognised, signed parameters", EventRecord(0x80000000u).u32(8, 2).u32(12, 13).u32(16, 0xFFFFFFFF),
                  " fwParam0=\"13\" fwParam1=\"-1\"", kAdapterOnly},
        ClassCase{"unrecognised, the record's 79", fwRecord(79), fwParams(79, 100), kAdapterOnly},
        ClassCase{"unrecognised, a count of 80", fwRecord(80), fwParams(79, 100), kAdapterOnly},
        ClassCase{"unrecognised, a count of 0xFFFFFFFF", fwRecord(0xFFFFFFFF), fwParams(79, 100), kAdapterOnly}));

// ---- the type table ----------------------------------------------------------------------------

struct TypeCase {
  uint32_t type;
  const char* name;
  const char* code;
};

TEST(EventTypeTable, NamesEachTypeAndWritesItsCodeInHex) {
  const TypeCase cases[] = {
      {0x1, "KOR_EM_ACKNOWLEDGE", "0x1"},
      {0x2, "KOR_EM_CLOSE_HANDLE", "0x2"},
      {0x4, "KOR_EM_CONFIG_CHANGE", "0x4"},
      {0x8, "KOR_EM_DISK_FAILURE", "0x8"},
      {0x10, "KOR_EM_ADAPTER_TEXT", "0x10"},
      {0x20, "KOR_EM_CONTAINER_CHANGE", "0x20"},
      {0x40, "KOR_EM_DRIVE_LETTER_CHANGE", "0x40"},
      {0x80, "KOR_EM_FILE_SYSTEM_CHANGE", "0x80"},
      {0x100, "KOR_EM_CONTAINER_EVENT", "0x100"},
      {0x200, "KOR_EM_NETWORK_FAILURE", "0x200"},
      {0x400, "KOR_EM_ADAPTER_PAUSED", "0x400"},
      {0x800, "KOR_EM_ADAPTER_RESUMED", "0x800"},
      {0x1000, "KOR_EM_FAILOVER_CHANGE", "0x1000"},
      {0x2000, "KOR_EM_ENCLOSURE_MANAGEMENT", "0x2000"},
      {0x4000, "KOR_EM_BATTERY_CHANGE", "0x4000"},
      {0x8000, "KOR_EM_JOB_PROGRESS", "0x8000"},
      {0x10000, "KOR_EM_GLOBAL_CACHE_CHANGE", "0x10000"},
      {0x20000, "KOR_EM_CONTAINER_ADD", "0x20000"},
      {0x40000, "KOR_EM_CONTAINER_DELETE", "0x40000"},
      {0x80000, "KOR_EM_BATT_RECOND_REQD", "0x80000"},
      {0x100000, "KOR_EM_SMART", "0x100000"},
      {0x200000, "KOR_EM_PRIORITY_CHANGE", "0x200000"},
      {0x400000, "KOR_EM_DISK_SET", "0x400000"},
      {0x800000, "KOR_EM_SS_NO_BACKUP_PRIVILEGE", "0x800000"},
      {0x1000000, "KOR_EM_NETWORK_RECONNECT", "0x1000000"},
      {0x2000000, "KOR_EM_CLUSTER", "0x2000000"},
      {0x4000000, "KOR_EM_CONTAINER_SCSI_EVENT", "0x4000000"},
      {0x8000000, "KOR_EM_ENHANCED_BATTERY_CHANGE", "0x8000000"},
      {0x10000000, "KOR_EM_EXPANDED_EVENT", "0x10000000"},
      {0x80000000u, "KOR_EM_UNRECOGNIZED_FW_EVENT", "0x80000000"},
      {0x0, "UNKNOWN", "0x0"},
      {0x20000000, "UNKNOWN", "0x20000000"},
      {0x40000000, "UNKNOWN", "0x40000000"},
      {0x4100, "UNKNOWN", "0x4100"},
      {0x3, "UNKNOWN", "0x3"},
      {0xFFFFFFFFu, "UNKNOWN", "0xffffffff"},
  };
  sim::ScratchRoot root;
  sim::SimHost host;
  host.setVirtualSleep(true);
  host.install(root.path());
  host.setWallClock(1700000000);
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.code);
    EventRecord r(c.type);
    std::unique_ptr<KorEvent> event = korMakeEvent(r.record(), kController);
    EXPECT_STREQ(event->typeName(), c.name);
    EXPECT_EQ(event->typeCode(), c.type);
    ApiParameterWriter out(256);
    out.write("before", 255ull);
    event->writeGenericEventData(out);
    out.write("after", 255ull);
    EXPECT_EQ(std::string(out.stream().Data(), out.stream().Position()),
              std::string(" before=\"255\" Date=\"1700000000\" eventType=\"") + c.name + "\" eventCode=\"" + c.code +
                  "\" after=\"255\"")
        << "numbers are decimal again after the code";
  }
  host.uninstall();
}

TEST(EventTypeTable, TheTimeIsTheConversionsAndTheHostsClockMovesIt) {
  sim::ScratchRoot root;
  sim::SimHost host;
  host.setVirtualSleep(true);
  host.install(root.path());
  host.setWallClock(4000000000u);  // past 2^31: written as an unsigned 32-bit value
  EventRecord r(0x1);
  EXPECT_EQ(korMakeEvent(r.record(), 0)->time(), 4000000000u);
  host.advance(61000);
  EXPECT_EQ(korMakeEvent(r.record(), 0)->time(), 4000000061u);
  host.uninstall();
}

TEST(EventTypeTable, NumbersAreDecimalAgainWhenACallersBlockRefusesAPiece) {
  EventRecord r(0x4000);
  std::unique_ptr<KorEvent> event = korMakeEvent(r.record(), kController);
  char block[16];
  ApiParameterWriter out(block, sizeof block);
  EXPECT_THROW(event->writeGenericEventData(out), VStreamException) << "the type's name is longer than the block";
  EXPECT_EQ(out.stream().GetNotation(), VStream_NS::base10.value);
}

}  // namespace
