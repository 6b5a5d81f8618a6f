// Expanded events: the group written by the base, the subtype and its fields by the group's
// class, with every table's first and last entry, fallbacks and the records' odd corners.
#include <gtest/gtest.h>

#include <string>

#include "event_records.h"
#include "support/XmlCheck.h"

using quenvex_test::addressOf;
using quenvex_test::attributesOf;
using quenvex_test::EventRecord;

namespace {

// Not zero, so that adapterID 5 in an address must come from korMakeEvent's second argument and
// not from a field of the zeroed record.
constexpr uint32_t kController = 5;

// An expanded event of `group` and `subtype` with priority 2.
EventRecord expanded(uint32_t group, uint32_t subtype) {
  // Offsets in the record: the type at 0, the priority at 8, the group at 12 and the subtype at
  // 16; the group's own fields start at 20. All other bytes stay zero, so a number a case leaves
  // out reads as 0 and a text as empty.
  EventRecord r(0x10000000);
  r.u32(8, 2).u32(12, group).u32(16, subtype);
  return r;
}

// The part written ahead of the subtype. The priority is fixed at 2 to match expanded(). An
// unknown group still gets this much, under the name INVALID_EXPANDED_EVENT for 7 and 9, and
// nothing after it.
std::string groupPart(const char* name, uint32_t group) {
  return std::string(" groupType=\"") + name + "\" groupCode=\"" + std::to_string(group) + "\" priority=\"2\"";
}
// The firmware cases expect no address. The generic event has its file name at 20, its line number
// at 36 and its text from 40. One case leaves no zero byte among them: the line number is then
// 0x30303030, printed as 808464432, and the name must stop after 16 characters by its width alone.
const std::string kFirmware = groupPart("KOR_EXE_FIRMWARE_GROUP", 1);
// The device is at 20 to 22 and most further fields start at 28. Some subtypes give these bytes
// another meaning: a bus reset reads byte 21 as isInBound, a disabled channel reads it as the
// error. Nexus dead prints the bus from offset 28, so its case expects bus 9 beside channelID 1
// from byte 20. Subtypes 0 and 14 write no subTypeCode, and the generic one writes it after the
// text.
const std::string kScsi = groupPart("KOR_EXE_SCSI_GROUP", 2);
// Offset 20 depends on the subtype: the logical drive for 1 and 2, the age for 3, the replace code
// for 4, whose drive is at 32, and the device's bus for 5. Replace code 1 writes the spare's place
// and bIsDedicated, codes 2 and 3 the place alone, even with the field at 44 set, and code 0
// neither. Metadata codes 1 and 2 name the member with the error; 0 and 3 do not, though the
// address is still written.
const std::string kContainer = groupPart("KOR_EXE_CONTAINER_GROUP", 3);
// The generic cluster event has its drive number at 20 and its text at 32, as the generic
// container event does. An unknown subtype keeps its number in subTypeCode but writes neither text
// nor address, even when the record holds a text.
const std::string kCluster = groupPart("KOR_EXE_CLUSTER_GROUP", 4);
// The enclosure text begins at 20 and may run to the end of the record. The record is 328 bytes
// long, so a text with no zero byte comes out as 328 - 20 = 308 characters.
const std::string kEnclosure = groupPart("KOR_EXE_ENCLOSURE_GROUP", 5);
// The text starts at 20 here too. The bytes 0x01 and 0xff in its case become spaces, so the
// expected text has three spaces after "fan" and one after "speed".
const std::string kGeneric = groupPart("KOR_EXE_GENERIC_GROUP", 6);

// A SCSI record of the device at bus 1, target 3, LUN 0.
EventRecord scsi(uint32_t subtype) { return expanded(2, subtype).u8(20, 1).u8(21, 3).u8(22, 0); }
// With LUN 0 the deviceID is the target itself. Another LUN goes into the bits from 16 up: target
// 3 at LUN 2 gives 2 * 65536 + 3 = 131075, and target 7 at LUN 1 gives 65543.
const char* const kScsiDevice = " adapterID=\"5\" channelID=\"1\" deviceID=\"3\"";

// One row of the table: a record, and the exact texts the event made from it must write.
struct ExpandedCase {
  const char* what;
  EventRecord record;
  // Compared as one string, so the order of the attributes counts as well as their values.
  std::string attributes;
  // Empty where the event writes no address, as for a bus reset or an unknown subtype.
  std::string address;
};

// googletest finds this function by its name and the argument's type, and prints the label for a
// failed row. Without it the message would show the raw bytes of the struct.
void PrintTo(const ExpandedCase& c, std::ostream* os) { *os << c.what; }

class ExpandedEventTest : public testing::TestWithParam<ExpandedCase> {};

TEST_P(ExpandedEventTest, WritesItsAttributesAndAddress) {
  const ExpandedCase& c = GetParam();
  std::unique_ptr<KorEvent> event = korMakeEvent(c.record.record(), kController);
  // The type name is the same for known and unknown groups; the group shows in the attributes
  // alone.
  EXPECT_STREQ(event->typeName(), "KOR_EM_EXPANDED_EVENT");
  const std::string written = attributesOf(*event);
  EXPECT_EQ(written, c.attributes);
  EXPECT_EQ(addressOf(*event), c.address);
  // XML allows an attribute once per element, so this guards the table as well as the code: a row
  // whose expected text repeats an attribute would pass the comparison above and fail here. Text
  // left unescaped is caught in the same way.
  EXPECT_TRUE(quenvex_test::ParsesAsXml("<event" + written + "/>")) << "each attribute once";
}

// Expected text for a run of consecutive byte values, two lower-case hex digits each with one
// space between: bytesText(0xF0, 12) runs from "f0" to "fb" and bytesText(0x0A, 32) from "0a" to
// "29".
std::string bytesText(uint8_t first, size_t count) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < count; ++i) {
    // The cast keeps the sum in one byte, so a run past 0xff would go on at 00, just as the bytes
    // set in the record do.
    const uint8_t b = uint8_t(first + i);
    if (i != 0) s += ' ';
    // The high digit is written even when it is zero: 0x0A gives "0a".
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

// Command bytes fill 28 to 39 and sense bytes 40 to 71, with the same runs bytesText is given in
// the table. Subtypes 12 and 13 share this record: 13 prints the cdb and must leave out the 32
// bytes behind it. Values from 0xF0 up have the top bit set and would show a byte widened with its
// sign; 0x0A would show a lost leading zero.
EventRecord senseData(uint32_t subtype) {
  EventRecord r = scsi(subtype);
  for (size_t i = 0; i < 12; ++i) r.u8(28 + i, uint8_t(0xF0 + i));
  for (size_t i = 0; i < 32; ++i) r.u8(40 + i, uint8_t(0x0A + i));
  return r;
}

// The rows go by group and, within a group, by subtype from 0 up, with the odd codes of a field
// beside the named ones. Where such a field code has no name, the type attribute holds an UNKNOWN
// text and its code attribute is left out: bad-block code 4 gives bbrPossibleType without
// bbrPossibleCode. The rows filled without a zero byte show that a text ends with its field or the
// record. A new subtype needs its lowest and highest code here and one code outside them.
INSTANTIATE_TEST_SUITE_P(
    Groups, ExpandedEventTest,
    testing::Values(
        ExpandedCase{"group 0", expanded(0, 1).u8(20, 1), groupPart("KOR_EXE_UNKNOWN_GROUP", 0), ""},
        ExpandedCase{"group 7", expanded(7, 1), groupPart("INVALID_EXPANDED_EVENT", 7), ""},
        ExpandedCase{"group 9", expanded(9, 0), groupPart("INVALID_EXPANDED_EVENT", 9), ""},

        ExpandedCase{"firmware 0", expanded(1, 0), kFirmware + " subType=\"KOR_EXE_FW_UNKNOWN_SUBTYPE\" subTypeCode=\"0\"",
                     ""},
        ExpandedCase{"firmware generic",
                     expanded(1, 1).text(20, "ctr.c").u32(36, 412).text(40, "cache <flushed> & kept"),
                     kFirmware +
                         " subType=\"KOR_EXE_FW_GENERIC\" subTypeCode=\"1\" filename=\"ctr.c\" line=\"412\" "
                         "text=\"cache &lt;flushed&gt; &amp; kept\"",
                     ""},
        ExpandedCase{"firmware generic, every text without a zero byte",
                     expanded(1, 1).fill(20, 'f').u32(36, 0x30303030).fill(40, 't'),
                     kFirmware + " subType=\"KOR_EXE_FW_GENERIC\" subTypeCode=\"1\" filename=\"" +
                         std::string(16, 'f') + "\" line=\"808464432\" text=\"" + std::string(288, 't') + "\"",
                     ""},
        ExpandedCase{"firmware 2", expanded(1, 2).text(20, "x"),
                     kFirmware + " subType=\"UNKNOWN_EXPANDED_FIRMWARE_SUBTYPE\" subTypeCode=\"2\"", ""},

        ExpandedCase{"SCSI 0", scsi(0), kScsi + " subType=\"KOR_EXE_SCSI_UNKNOWN_SUBTYPE\"", ""},
        ExpandedCase{"SCSI generic", scsi(1).text(28, "bus 1 'reset'"),
                     kScsi + " subType=\"KOR_EXE_SCSI_GENERIC\" text=\"bus 1 &apos;reset&apos;\" subTypeCode=\"1\"",
                     " adapterID=\"5\""},
        ExpandedCase{"SCSI generic without a zero byte", scsi(1).fill(28, 'g'),
                     kScsi + " subType=\"KOR_EXE_SCSI_GENERIC\" text=\"" + std::string(300, 'g') +
                         "\" subTypeCode=\"1\"",
                     " adapterID=\"5\""},
        ExpandedCase{"SCSI bus reset", scsi(2).u8(20, 2).u8(21, 1),
                     kScsi + " subType=\"KOR_EXE_SCSI_BUS_RESET\" subTypeCode=\"2\" bus=\"2\" isInBound=\"1\"", ""},
        ExpandedCase{"SCSI nexus dead", scsi(3).u32(28, 9),
                     kScsi + " subType=\"KOR_EXE_SCSI_NEXUS_DEAD\" subTypeCode=\"3\" bus=\"9\" lun=\"0\"", kScsiDevice},
        ExpandedCase{"SCSI spin-up failed at LUN 2", scsi(4).u8(22, 2),
                     kScsi + " subType=\"KOR_EXE_SCSI_SPINUP_FAILED\" subTypeCode=\"4\" lun=\"2\"",
                     " adapterID=\"5\" channelID=\"1\" deviceID=\"131075\""},
        ExpandedCase{"SCSI medium error, first code", scsi(5).u32(28, 1).u32(32, 100).u32(36, 200),
                     kScsi +
                         " subType=\"KOR_EXE_SCSI_MEDIUM_ERROR\" subTypeCode=\"5\" "
                         "bbrPossibleType=\"KOR_EXE_SCSI_BBR_NOT_POSSIBLE\" bbrPossibleCode=\"1\" lbaStart=\"100\" "
                         "lbaEnd=\"200\" lun=\"0\"",
                     kScsiDevice},
        ExpandedCase{"SCSI medium error, last code", scsi(5).u32(28, 3).u32(32, 7).u32(36, 8),
                     kScsi +
                         " subType=\"KOR_EXE_SCSI_MEDIUM_ERROR\" subTypeCode=\"5\" "
                         "bbrPossibleType=\"KOR_EXE_SCSI_BBR_UNKNOWN\" bbrPossibleCode=\"3\" lbaStart=\"7\" "
                         "lbaEnd=\"8\" lun=\"0\"",
                     kScsiDevice},
        ExpandedCase{"SCSI medium error, code 4", scsi(5).u32(28, 4).u32(32, 7).u32(36, 8),
                     kScsi +
                         " subType=\"KOR_EXE_SCSI_MEDIUM_ERROR\" subTypeCode=\"5\" "
                         "bbrPossibleType=\"UNKNOWN bbrPossibleType\" lbaStart=\"7\" lbaEnd=\"8\" lun=\"0\"",
                     kScsiDevice},
        ExpandedCase{"SCSI bad block, first code", scsi(6).u32(28, 1),
                     kScsi +
                         " subType=\"KOR_EXE_SCSI_BAD_BLOCK_REC\" subTypeCode=\"6\" "
                         "bbrEvtType=\"KOR_EXE_SCSI_BBR_STARTING\" bbrEvtCode=\"1\" lun=\"0\"",
                     kScsiDevice},
        ExpandedCase{"SCSI bad block, last code", scsi(6).u32(28, 3),
                     kScsi +
                         " subType=\"KOR_EXE_SCSI_BAD_BLOCK_REC\" subTypeCode=\"6\" "
                         "bbrEvtType=\"KOR_EXE_SCSI_BBR_CONFLICTING_ACTIONS\" bbrEvtCode=\"3\" lun=\"0\"",
                     kScsiDevice},
        ExpandedCase{"SCSI bad block, code 0", scsi(6).u32(28, 0),
                     kScsi +
                         " subType=\"KOR_EXE_SCSI_BAD_BLOCK_REC\" subTypeCode=\"6\" bbrEvtType=\"UNKNOWN bbrEvtType\" "
                         "lun=\"0\"",
                     kScsiDevice},
        ExpandedCase{"SCSI invalid I/O size", scsi(7).u32(28, 4096).u32(32, 512),
                     kScsi +
                         " subType=\"KOR_EXE_SCSI_INVALID_IO_SIZE\" subTypeCode=\"7\" actualIoBytes=\"4096\" "
                         "expectedIoBytes=\"512\" lun=\"0\"",
                     kScsiDevice},
        ExpandedCase{"SCSI disabling channel", scsi(8).u8(20, 3).u8(21, 17),
                     kScsi + " subType=\"KOR_EXE_SCSI_DISABLING_CHANNEL\" subTypeCode=\"8\" bus=\"3\" error=\"17\"",
                     ""},
        ExpandedCase{"SCSI cannot ready", scsi(9),
                     kScsi + " subType=\"KOR_EXE_SCSI_CANNOT_READY_DEVICE\" subTypeCode=\"9\" lun=\"0\"", kScsiDevice},
        ExpandedCase{"SCSI channel timeout", scsi(10).u8(20, 2).u32(24, 12),
                     kScsi + " subType=\"KOR_EXE_SCSI_CHANNEL_TIMEOUT\" subTypeCode=\"10\" bus=\"2\" commands=\"12\"",
                     ""},
        ExpandedCase{"SCSI unknown sense", scsi(11).u8(28, 3).u8(29, 0x11).u8(30, 0x04),
                     kScsi +
                         " subType=\"KOR_EXE_SCSI_UNKNOWN_SENSE_DATA\" subTypeCode=\"11\" key=\"3\" asc=\"17\" "
                         "ascq=\"4\" lun=\"0\"",
                     kScsiDevice},
        ExpandedCase{"SCSI sense data", senseData(12),
                     kScsi + " subType=\"KOR_EXE_SCSI_SENSE_DATA\" subTypeCode=\"12\" cdb=\"" + bytesText(0xF0, 12) +
                         "\" data=\"" + bytesText(0x0A, 32) + "\" lun=\"0\"",
                     kScsiDevice},
        ExpandedCase{"SCSI command timeout", senseData(13),
                     kScsi + " subType=\"KOR_EXE_SCSI_COMMAND_TIMEOUT\" subTypeCode=\"13\" cdb=\"" +
                         bytesText(0xF0, 12) + "\" lun=\"0\"",
                     kScsiDevice},
        ExpandedCase{"SCSI 14", scsi(14), kScsi + " subType=\"UNKNOWN_EXPANDED_SCSI_EVENT_SUBTYPE\"", ""},

        ExpandedCase{"container 0", expanded(3, 0).u32(20, 4),
                     kContainer + " subType=\"KOR_EXE_CT_UNKNOWN_SUBTYPE\" subTypeCode=\"0\"", ""},
        ExpandedCase{"container generic", expanded(3, 1).u32(20, 4).text(32, "morph done"),
                     kContainer + " subType=\"KOR_EXE_CT_GENERIC\" subTypeCode=\"1\" text=\"morph done\"",
                     " adapterID=\"5\" logicalDriveID=\"4\""},
        ExpandedCase{"container scrub error", expanded(3, 2).u32(20, 4).u32(32, 17),
                     kContainer + " subType=\"KOR_EXE_CT_SCRUB_MEDIUM_ERROR\" subTypeCode=\"2\" errorCount=\"17\"",
                     " adapterID=\"5\" logicalDriveID=\"4\""},
        ExpandedCase{"container PPI update", expanded(3, 3).u32(20, 8),
                     kContainer + " subType=\"KOR_EXE_CT_PPI_UPDATE\" subTypeCode=\"3\" age=\"8\"", ""},
        ExpandedCase{"hot spare, code 0", expanded(3, 4).u32(20, 0).u8(24, 1).u32(32, 2),
                     kContainer +
                         " subType=\"KOR_EXE_CT_REPLACED_HOTSPARE\" subTypeCode=\"4\" "
                         "replaceEventType=\"KOR_EXE_UNKNOWN_EVENT\" replaceEventCode=\"0\"",
                     " adapterID=\"5\" logicalDriveID=\"2\""},
        ExpandedCase{"hot spare, code 1", expanded(3, 4).u32(20, 1).u8(24, 1).u8(25, 6).u8(26, 0).u32(32, 2).u32(44, 1),
                     kContainer +
                         " subType=\"KOR_EXE_CT_REPLACED_HOTSPARE\" subTypeCode=\"4\" "
                         "replaceEventType=\"KOR_EXE_REPLACE_SUCCESS\" replaceEventCode=\"1\" hotSpareBusNumber=\"1\" "
                         "hotSpareID=\"6\" hotSpareLUN=\"0\" bIsDedicated=\"1\"",
                     " adapterID=\"5\" logicalDriveID=\"2\""},
        ExpandedCase{"hot spare, code 2", expanded(3, 4).u32(20, 2).u8(24, 1).u8(25, 6).u8(26, 1).u32(32, 2).u32(44, 1),
                     kContainer +
                         " subType=\"KOR_EXE_CT_REPLACED_HOTSPARE\" subTypeCode=\"4\" "
                         "replaceEventType=\"KOR_EXE_REPLACE_TOO_SMALL\" replaceEventCode=\"2\" "
                         "hotSpareBusNumber=\"1\" hotSpareID=\"6\" hotSpareLUN=\"1\"",
                     " adapterID=\"5\" logicalDriveID=\"2\""},
        ExpandedCase{"hot spare, code 3", expanded(3, 4).u32(20, 3).u8(24, 0).u8(25, 2).u32(32, 9),
                     kContainer +
                         " subType=\"KOR_EXE_CT_REPLACED_HOTSPARE\" subTypeCode=\"4\" "
                         "replaceEventType=\"KOR_EXE_REPLACE_DEDICATED_NON_EXIST\" replaceEventCode=\"3\" "
                         "hotSpareBusNumber=\"0\" hotSpareID=\"2\" hotSpareLUN=\"0\"",
                     " adapterID=\"5\" logicalDriveID=\"9\""},
        ExpandedCase{"hot spare, code 9", expanded(3, 4).u32(20, 9).u32(32, 2),
                     kContainer +
                         " subType=\"KOR_EXE_CT_REPLACED_HOTSPARE\" subTypeCode=\"4\" "
                         "replaceEventType=\"UNKNOWN replaceEventType\"",
                     " adapterID=\"5\" logicalDriveID=\"2\""},
        ExpandedCase{"metadata, code 0", expanded(3, 5).u8(20, 1).u8(21, 2).u32(28, 0),
                     kContainer +
                         " subType=\"KOR_EXE_CT_METADATA_ERROR\" subTypeCode=\"5\" "
                         "mDataEventType=\"KOR_EXE_METADATA_UNKNOWN_EVENT\" mDataEventCode=\"0\"",
                     " adapterID=\"5\" channelID=\"1\" deviceID=\"2\""},
        ExpandedCase{"metadata, code 1", expanded(3, 5).u8(20, 1).u8(21, 2).u8(22, 0).u32(28, 1),
                     kContainer +
                         " subType=\"KOR_EXE_CT_METADATA_ERROR\" subTypeCode=\"5\" "
                         "mDataEventType=\"KOR_EXE_METADATA_READ_ERROR\" mDataEventCode=\"1\" "
                         "memberWithErrorBusNumber=\"1\" memberWithErrorID=\"2\" memberWithErrorLUN=\"0\"",
                     " adapterID=\"5\" channelID=\"1\" deviceID=\"2\""},
        ExpandedCase{"metadata, code 2 at LUN 1", expanded(3, 5).u8(20, 0).u8(21, 7).u8(22, 1).u32(28, 2),
                     kContainer +
                         " subType=\"KOR_EXE_CT_METADATA_ERROR\" subTypeCode=\"5\" "
                         "mDataEventType=\"KOR_EXE_METADATA_CRC_FAILURE\" mDataEventCode=\"2\" "
                         "memberWithErrorBusNumber=\"0\" memberWithErrorID=\"7\" memberWithErrorLUN=\"1\"",
                     " adapterID=\"5\" channelID=\"0\" deviceID=\"65543\""},
        ExpandedCase{"metadata, code 3", expanded(3, 5).u8(20, 1).u8(21, 2).u32(28, 3),
                     kContainer +
                         " subType=\"KOR_EXE_CT_METADATA_ERROR\" subTypeCode=\"5\" "
                         "mDataEventType=\"UNKNOWN mDataEventType\"",
                     " adapterID=\"5\" channelID=\"1\" deviceID=\"2\""},
        ExpandedCase{"container 6", expanded(3, 6).u32(20, 4), kContainer + " subType=\"KOR_EXE_CT_UNKNOWN_SUBTYPE\"",
                     ""},
        ExpandedCase{"container 7", expanded(3, 7), kContainer + " subType=\"KOR_EXE_CT_UNKNOWN_SUBTYPE\"", ""},

        ExpandedCase{"cluster 0", expanded(4, 0),
                     kCluster + " subType=\"KOR_EXE_CL_UNKNOWN_SUBTYPE\" subTypeCode=\"0\"", ""},
        ExpandedCase{"cluster generic", expanded(4, 1).u32(20, 3).text(32, "failover"),
                     kCluster + " subType=\"KOR_EXE_CL_GENERIC\" subTypeCode=\"1\" text=\"failover\"",
                     " adapterID=\"5\" logicalDriveID=\"3\""},
        ExpandedCase{"cluster 2", expanded(4, 2).text(32, "x"),
                     kCluster + " subType=\"UNKNOWN_EXPANDED_CLUSTER_EVENT\" subTypeCode=\"2\"", ""},

        ExpandedCase{"enclosure 0", expanded(5, 0),
                     kEnclosure + " subType=\"KOR_EXE_ENC_UNKOWN_SUBTYPE\" subTypeCode=\"0\"", ""},
        ExpandedCase{"enclosure generic without a zero byte", expanded(5, 1).fill(20, 'e'),
                     kEnclosure + " subType=\"KOR_EXE_ENC_GENERIC\" subTypeCode=\"1\" text=\"" +
                         std::string(308, 'e') + "\"",
                     ""},
        ExpandedCase{"enclosure 2", expanded(5, 2),
                     kEnclosure + " subType=\"UNKNOWN_EXPANDED_ENCLOSURE_EVENT\" subTypeCode=\"2\"", ""},

        ExpandedCase{"generic 0", expanded(6, 0),
                     kGeneric + " subType=\"KOR_EXE_GENERIC_UNKNOWN_SUBTYPE\" subTypeCode=\"0\"", ""},
        ExpandedCase{"generic", expanded(6, 1).text(20, "fan \x01 speed\xff"),
                     kGeneric + " subType=\"KOR_EXE_GENERIC\" subTypeCode=\"1\" text=\"fan   speed \"", ""},
        ExpandedCase{"generic 3", expanded(6, 3),
                     kGeneric + " subType=\"UNKNOWN_EXPANDED_GENERIC_EVENT\" subTypeCode=\"3\"", ""}));

}  // namespace
