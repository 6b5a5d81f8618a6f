// The channel and device attachments over the simulated controller: identity texts, states,
// the firm's own drives' INQUIRY identity, a hard drive's fixed chunks and SMART state, the
// channel's own fields; and the pass-through the attachments read through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ApiParameterWriter.h"
#include "core/SCSICommand.h"
#include "subtree_fixture.h"

namespace {

constexpr uint8_t kInquiry = 0x12;

std::vector<uint8_t> serialTail(const std::vector<uint8_t>& serial) {
  std::vector<uint8_t> tail(126 - 36, ' ');
  for (size_t i = 0; i < serial.size() && i < 8; ++i) tail[i] = serial[i];
  return tail;
}

std::vector<uint8_t> bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

class DeviceAttachmentTest : public SubtreeTest {
 protected:
  void SetUp() override {
    SubtreeTest::SetUp();
    addController(0, 0xA1, "Kestrel R8");
    adapter().setChannels(1);
  }
  sim::SimAdapter& adapter() { return *host.adapter(0); }
  // The INQUIRY requests of one target.
  size_t inquiriesOf(uint32_t target) const {
    size_t n = 0;
    for (const sim::SimSrbSeen& seen : raw.requests()) {
      KOR_RAW_SRB srb = {};
      std::memcpy(&srb, seen.srb.data(), std::min(seen.srb.size(), sizeof srb));
      if (srb.cdb[0] == kInquiry && srb.target == target) ++n;
    }
    return n;
  }
};

// Vendor, product and revision come from their blank-padded fields; the firm's own make is told
// by the first three characters of the vendor text, and only its drives are asked for INQUIRY.
TEST_F(DeviceAttachmentTest, IdentityTextsAndTheFirmsOwnMake) {
  struct Case {
    const char* vendor;
    const char* product;
    const char* model;  // expected
    bool firmsOwn;
  } cases[] = {
      {"QYR", "QHD-1", "QHD-1", true},
      {"QYRDRIVE", "QHD-2", "QHD-2", true},  // a longer vendor text of the same three characters
      {"QY", "QHD-3", "QHD-3", false},
      {"XQYR", "QHD-4", "QHD-4", false},
      {"qyr", "QHD-5", "QHD-5", false},
      {"SIMHOST", "                ", "", false},  // a product of blanks only
      {"SIMHOST", "TWO  WORDS", "TWO  WORDS", false},  // blanks inside stay
  };
  std::vector<sim::SimDevice*> disks = adapter().channels[0].bus->addDisks(sizeof cases / sizeof cases[0]);
  for (size_t i = 0; i < disks.size(); ++i) {
    disks[i]->identity(cases[i].vendor, cases[i].product, "R1");
    disks[i]->scsi.inquiryTail = serialTail(bytes("SER" + std::to_string(i)));
  }
  KorAdapterC* node = buildTree();
  for (size_t i = 0; i < disks.size(); ++i) {
    PhysicalDeviceC* drive = device(node, 0, static_cast<uint32_t>(i));
    ASSERT_NE(drive, nullptr) << i;
    EXPECT_EQ(drive->vendor, cases[i].vendor) << i;
    EXPECT_EQ(drive->model, cases[i].model) << i;
    EXPECT_EQ(drive->firmwareLevel, "R1") << i;
    EXPECT_EQ(inquiriesOf(static_cast<uint32_t>(i)), cases[i].firmsOwn ? 1u : 0u) << i;
    EXPECT_EQ(drive->serialNumber, cases[i].firmsOwn ? "SER" + std::to_string(i) : "") << i;
  }
}

// The serial number of the firm's own drives from the INQUIRY data: up to a NUL, trailing blanks
// cut, inner blanks kept; nothing at all when a control byte (below 0x20) or a byte of 0x80 and
// above is left in it. A failed or short INQUIRY leaves what its data do not give empty.
TEST_F(DeviceAttachmentTest, SerialAndFruNumbersFromTheInquiryData) {
  struct Case {
    std::vector<uint8_t> serial;
    size_t tailLength;  // INQUIRY bytes past 36 the device sends
    bool refused;
    std::string expected;
  } cases[] = {
      {bytes("SN 12   "), 90, false, "SN 12"},
      {bytes("SN12\x07XYZ"), 90, false, ""},
      {{'S', 'N', 0x80, 'X'}, 90, false, ""},
      {{'S', 'N', 0x1F, 'X'}, 90, false, ""},
      {{'S', 'N', 0x14, 'X'}, 90, false, ""},  // the whole control range, not only below 20
      {{'S', 'N', 0, 'X'}, 90, false, "SN"},
      {bytes("SHORT123"), 10, false, "SHORT123"},  // the serial came, the FRU number did not
      {bytes("REFUSED1"), 90, true, ""},
  };
  std::vector<sim::SimDevice*> disks = adapter().channels[0].bus->addDisks(sizeof cases / sizeof cases[0]);
  for (size_t i = 0; i < disks.size(); ++i) {
    disks[i]->identity("QYR", "QHD", "R1");
    std::vector<uint8_t> tail = serialTail(cases[i].serial);
    const std::string fru = "FRU-" + std::to_string(i) + "  ";
    for (size_t k = 0; k < fru.size(); ++k) tail[114 - 36 + k] = static_cast<uint8_t>(fru[k]);
    tail.resize(cases[i].tailLength);
    disks[i]->scsi.inquiryTail = tail;
    disks[i]->scsi.refuseInquiry = cases[i].refused;
  }
  KorAdapterC* node = buildTree();
  for (size_t i = 0; i < disks.size(); ++i) {
    PhysicalDeviceC* drive = device(node, 0, static_cast<uint32_t>(i));
    ASSERT_NE(drive, nullptr) << i;
    EXPECT_EQ(drive->serialNumber, cases[i].expected) << i;
    const bool fruSent = !cases[i].refused && cases[i].tailLength == 90;
    EXPECT_EQ(drive->fruNumber, fruSent ? "FRU-" + std::to_string(i) : "") << i;
    EXPECT_EQ(inquiriesOf(static_cast<uint32_t>(i)), 1u) << i;
  }
}

// The usage code sets the node's state: 3 (unreadable) gives 2, 2 (a disk of the older layout)
// gives 6; others leave the state the node was made with.
TEST_F(DeviceAttachmentTest, UsageCodesThatSetTheDeviceState) {
  std::vector<sim::SimDevice*> disks = adapter().channels[0].bus->addDisks(3);
  disks[0]->slice.mbr = sim::SimSliceMbr::Unreadable;
  disks[1]->slice.mbr = sim::SimSliceMbr::Absent;
  disks[1]->slice.type = 3;
  KorAdapterC* node = buildTree();
  const struct {
    uint32_t usage;
    int32_t state;
  } expected[] = {{3, 2}, {2, 6}, {1, 0}};
  for (uint32_t i = 0; i < 3; ++i) {
    PhysicalDeviceC* drive = device(node, 0, i);
    ASSERT_NE(drive, nullptr);
    const auto* attach = static_cast<const KorPhysicalDeviceAttach*>(drive->getAttachment());
    EXPECT_EQ(attach->record.storageDeviceUsage, expected[i].usage) << i;
    EXPECT_EQ(drive->deviceState, expected[i].state) << i;
  }
}

// The reserved start and the tail past the usable blocks: no tail where the drive reports no
// room for one (usable + 128 at or beyond its size), whatever the difference would wrap to.
TEST_F(DeviceAttachmentTest, AHardDrivesReservedAndTailChunks) {
  struct Case {
    uint32_t blocks, usable;
    bool tail;
  } cases[] = {{200000, 150000, true}, {200000, 199872, false}, {200000, 199990, false}, {100, 0, false}};
  std::vector<sim::SimDevice*> disks = adapter().channels[0].bus->addDisks(4);
  for (size_t i = 0; i < 4; ++i) {
    disks[i]->scsi.capacity = cases[i].blocks;
    disks[i]->slice.length = disks[i]->slice.largest = cases[i].usable;
  }
  KorAdapterC* node = buildTree();
  for (uint32_t i = 0; i < 4; ++i) {
    auto* drive = static_cast<HardDriveC*>(device(node, 0, i));
    ASSERT_NE(drive, nullptr);
    std::vector<StorObjectC*> chunks;
    drive->getChildren(chunks, "HardDriveChunk", false, true);
    ASSERT_EQ(chunks.size(), cases[i].tail ? 2u : 1u) << i;
    const auto* reserved = static_cast<const HardDriveChunk*>(chunks[0]);
    EXPECT_EQ(reserved->startBlock, 0u);
    EXPECT_EQ(reserved->numBlocks, 128u);
    EXPECT_EQ(reserved->chunkType, 1);
    if (cases[i].tail) {
      const auto* tail = static_cast<const HardDriveChunk*>(chunks[1]);
      EXPECT_EQ(tail->startBlock, cases[i].usable + 128);
      EXPECT_EQ(tail->numBlocks, cases[i].blocks - cases[i].usable - 128);
      EXPECT_EQ(tail->chunkType, 1);
    }
    EXPECT_EQ(drive->numBlocks, cases[i].blocks);
    EXPECT_EQ(drive->blockSize, 512u);
  }

  // A record given again moves the tail chunk there is and makes no second reserved chunk.
  auto* first = static_cast<HardDriveC*>(device(node, 0, 0));
  auto* attach = static_cast<KorPhysicalDeviceAttach*>(first->getAttachment());
  KOR_STORAGE_DEVICE_INFO changed = attach->record;
  changed.numUsableBlocks = 100000;
  attach->setKorInfo(&changed, nullptr);
  std::vector<StorObjectC*> chunks;
  first->getChildren(chunks, "HardDriveChunk", false, true);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(static_cast<const HardDriveChunk*>(chunks[1])->startBlock, 100128u);
  EXPECT_EQ(static_cast<const HardDriveChunk*>(chunks[1])->numBlocks, 99872u);
}

// SMART: a hard drive's copy and flags, the four attributes only with a copy; a device of another
// kind takes neither a copy nor chunks, even when it is handed SMART data.
TEST_F(DeviceAttachmentTest, SmartRecordsOfHardDrivesOnly) {
  std::vector<sim::SimDevice*> disks = adapter().channels[0].bus->addDisks(1);
  disks[0]->scsi.smartErrors = 2;
  adapter().addDevice(0, 5, 0).scsi.probe[36] = 1;  // a tape
  KorAdapterC* node = buildTree();
  auto* drive = static_cast<HardDriveC*>(device(node, 0, 0));
  auto* tape = device(node, 0, 5);
  ASSERT_NE(drive, nullptr);
  ASSERT_NE(tape, nullptr);
  EXPECT_TRUE(drive->smart.supported);
  EXPECT_TRUE(drive->smart.enabled);
  EXPECT_TRUE(drive->smart.error);
  const std::string driveXml = subtreeXml(drive);
  EXPECT_NE(driveXml.find(" korSmartErrorCount=\"2\""), std::string::npos);
  EXPECT_NE(driveXml.find(" korSmartIntervalTimer="), std::string::npos);

  KOR_SMART_DATA smart = {};
  smart.smartValid = 1;
  auto* tapeAttach = static_cast<KorPhysicalDeviceAttach*>(tape->getAttachment());
  tapeAttach->setSmartInfo(&smart);
  EXPECT_EQ(tapeAttach->smart(), nullptr);
  EXPECT_TRUE(tape->getChildrenList().empty()) << "no chunks on a tape";
  EXPECT_EQ(subtreeXml(tape).find("korSmart"), std::string::npos);

  // A hard drive given SMART data without a device record: the flags and the four attributes,
  // the record's attributes zero.
  auto* channel = static_cast<ChannelC*>(drive->channel);
  auto* bare = new HardDriveC(channel, new ScsiDeviceInterfaceC(EnumSpeed(1), 9, 0, 0), 0, nullptr, "", "", "",
                              EnumSpareType(0), "", "", EnumPhysicalDeviceState(0), EnumClusterState(0));
  smart.smartValid = 0;
  smart.errorCount = 0;
  smart.mrie = 6;
  new KorPhysicalDeviceAttach(bare, nullptr, &smart);
  EXPECT_TRUE(bare->smart.supported);
  EXPECT_FALSE(bare->smart.enabled);
  EXPECT_FALSE(bare->smart.error);
  const std::string bareXml = subtreeXml(bare);
  EXPECT_NE(bareXml.find(" korNumBlocks=\"0\" korMaxUsableBlocks=\"0\" korNumUsableBlocks=\"0\" korFailoverSpaceUsage=\"0\" "
                         "korStorageDeviceUsage=\"0\" korIsBlinking=\"false\" korIsCandidateSpare=\"false\" "
                         "korTaskInProgress=\"false\" korSharedBus=\"false\" korAdapterManaged=\"false\" korSmartMRIE=\"6\" "
                         "korSmartPerf=\"false\" korSmartErrorCount=\"0\" korSmartIntervalTimer=\"0\""),
            std::string::npos)
      << bareXml;
  EXPECT_TRUE(bare->getChildrenList().empty()) << "no record: no chunks";
}

// The channel's record: its cluster flag follows the shared word both ways, a SCSI channel takes
// the initiator id; the attributes in order.
TEST_F(DeviceAttachmentTest, AChannelRecordAndItsAttributes) {
  KorAdapterC* node = buildTree();
  std::vector<StorObjectC*> channels;
  node->getChildren(channels, "ScsiChannel", false, true);
  ASSERT_EQ(channels.size(), 1u);
  auto* channel = static_cast<ScsiChannelC*>(channels[0]);
  auto* attach = static_cast<KorChannelAttach*>(channel->getAttachment());
  ASSERT_NE(attach, nullptr);
  _tagKOR_CHANNEL_ENUM_INFO record = attach->record;
  record.shared = 1;
  record.initiatorId = 7;
  record.channelExtra = 4;
  record.busInfoWord8 = 16;
  record.channelType = 1;
  record.zero = 2;
  record.partnerMap[0] = 3;
  record.partnerMap[1] = -1;
  record.channelState = static_cast<uint32_t>(-2);
  attach->setKorInfo(&record);
  EXPECT_TRUE(channel->isClustered);
  EXPECT_EQ(channel->initiatorID, 7u);
  record.shared = 0;
  attach->setKorInfo(&record);
  EXPECT_FALSE(channel->isClustered) << "a shared word of 0 clears the flag";
  attach->setKorInfo(nullptr);
  EXPECT_FALSE(channel->isClustered);
  EXPECT_EQ(channel->initiatorID, 7u);
  XmlWriterC writer(1024);
  attach->writeTo(&writer);
  EXPECT_EQ(std::string(writer.stream().Data(), writer.stream().Position()),
            " numPortsMapped=\"4\" korTargetsAvailable=\"16\" korPhysicalType=\"1\" korMaxUsageType=\"2\" "
            "korPartnerChanNum=\"3\" korPartnerScsiID=\"4294967295\" korChannelStatus=\"-2\"");
}

// The pass-through of a device: the kind of node and its record checked first, the device's
// address and the command's buffers handed on, the device's status judged.
TEST_F(DeviceAttachmentTest, ThePassThroughOfADevice) {
  std::vector<sim::SimDevice*> disks = adapter().channels[0].bus->addDisks(1);
  disks[0]->identity("SIMHOST", "PASSED DISK", "P1");
  KorAdapterC* node = buildTree();
  PhysicalDeviceC* drive = device(node, 0, 0);
  ASSERT_NE(drive, nullptr);
  auto* passThru = dynamic_cast<KorScsiPassThru*>(drive->getApiMethod("scsiPassThru"));
  ASSERT_NE(passThru, nullptr);

  // INQUIRY: data in, the answer's length bounded by the read buffer.
  SCSICommand inquiry;
  inquiry.initInquiry(0);
  ApiParameterWriter errors(1024);
  uint32_t received = 0;
  EXPECT_EQ(passThru->scsiPassThru(inquiry, errors, &received), 0);
  EXPECT_EQ(received, 36u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(inquiry.getReadData().getData()) + 16, 11), "PASSED DISK");
  EXPECT_EQ(inquiry.getReadData().getSize(), 255u) << "the buffer keeps its size";
  raw.claimTransferLength(100000);
  EXPECT_EQ(passThru->scsiPassThru(inquiry, errors, &received), 0);
  EXPECT_EQ(received, 255u) << "a device's claim is cut to the buffer";
  raw.clearLies();

  // TEST UNIT READY moves no data.
  SCSICommand ready;
  ready.initTestUnitReady();
  const size_t before = raw.requests().size();
  EXPECT_EQ(passThru->scsiPassThru(ready, errors), 0);
  ASSERT_EQ(raw.requests().size(), before + 1);
  KOR_RAW_SRB srb = {};
  std::memcpy(&srb, raw.requests().back().srb.data(), std::min(raw.requests().back().srb.size(), sizeof srb));
  EXPECT_EQ(srb.srbLength, kSrbLengthNoData);
  EXPECT_EQ(srb.target, 0u);

  // A command the device refuses: a possible check condition, its status, and the sense data.
  const std::string quiet = errorsText(errors);
  SCSICommand unknown(Buffer(6, reinterpret_cast<const unsigned char*>("\xC7\0\0\0\0\0")), DIRECTION_NONE);
  unknown.setSenseData(Buffer(32, reinterpret_cast<const unsigned char*>(std::string(32, '\0').data())));
  EXPECT_EQ(passThru->scsiPassThru(unknown, errors), RC_CHECK_CONDITION);
  EXPECT_EQ(errorsText(errors).substr(quiet.size()),
            "<api method=\"KorSendScsiCommand(): possible check condition\" returnCode=\"4\"/>");
  EXPECT_EQ(unknown.getSenseData().getData()[2] & 0x0F, 5) << "ILLEGAL REQUEST";

  // The controller API's refusal (a CDB longer than 16 bytes).
  SCSICommand longCdb(Buffer(17, reinterpret_cast<const unsigned char*>(std::string(17, '\0').data())), DIRECTION_NONE);
  ApiParameterWriter refused(1024);
  EXPECT_EQ(passThru->scsiPassThru(longCdb, refused), RC_API_ERROR);
  EXPECT_EQ(errorsText(refused), "<api method=\"KorSendScsiCommand()\" returnCode=\"7\"/>");

  // A device without a record, and a node of another kind.
  drive->attach(nullptr);
  ApiParameterWriter bare(1024);
  EXPECT_EQ(passThru->scsiPassThru(ready, bare), RC_BAD_PARAMETER);
  EXPECT_EQ(errorsText(bare), "<badParam description=\"Hard drive object had no attachment\" value=\"0\"/>");
  auto* onChannel = new KorScsiPassThru(drive->channel);  // the channel owns it
  ApiParameterWriter wrong(1024);
  EXPECT_EQ(onChannel->scsiPassThru(ready, wrong), RC_BAD_PARAMETER);
  EXPECT_EQ(errorsText(wrong), "<badParam description=\"Object not a physical device\" value=\"0\"/>");
}

}  // namespace
