// A controller's subtree made from the simulated controller's answers: channels of three kinds,
// hard drives with their fixed chunks and SMART attributes, the firm's own drives identified by
// INQUIRY, a tape, a CD-ROM and another device, an enclosure of the firm's own line with its
// items and FRU texts, and logical drives of every shape (a degraded mirror, a RAID 5 the host
// uses, a RAID volume over two degraded mirrors, a volume of containers); and what reading it
// costs in requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "subtree_fixture.h"

namespace {

constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kReceiveDiagnostic = 0x1C;

// INQUIRY data past the standard 36 bytes: the serial number at 36 (8 bytes) and the FRU number
// at 114 (12 bytes).
std::vector<uint8_t> inquiryTail(const std::string& serial, const std::string& fru) {
  std::vector<uint8_t> tail(126 - 36, ' ');
  for (size_t i = 0; i < 8; ++i) tail[i] = i < serial.size() ? static_cast<uint8_t>(serial[i]) : ' ';
  for (size_t i = 0; i < 12; ++i) tail[114 - 36 + i] = i < fru.size() ? static_cast<uint8_t>(fru[i]) : ' ';
  return tail;
}

class ControllerSubtreeTest : public SubtreeTest {
 protected:
  void shapeHost() {
    addController(0, 0xA1, "Kestrel R8");
    sim::SimAdapter& a = *host.adapter(0);
    a.setChannels(3);
    a.channels[1].bus->kind = 8;   // fibre
    a.channels[2].bus->kind = 11;  // SATA
    scsiDisks = a.channels[0].bus->addDisks(4);
    fibre = a.channels[1].bus->addDisks(5);
    sata = a.channels[2].bus->addDisks(2);

    // A plain disk with room past its usable blocks and SMART settings.
    sim::SimDevice& plain = *scsiDisks[0];
    plain.slice.length = plain.slice.largest = 150000;
    plain.scsi.modePage[11] = 0x80;  // performance bit
    plain.scsi.modePage[12] = 0x04;  // method of reporting
    plain.scsi.modePage[16] = 0x58;  // interval timer 600 (big-endian at 13)
    plain.scsi.modePage[15] = 0x02;
    plain.scsi.smartErrors = 3;
    // The firm's own drives: one with its serial and FRU numbers, one whose serial holds 0x80.
    scsiDisks[1]->identity("QYR", "QHD-3000", "Q101").scsi.inquiryTail = inquiryTail("SN-00417", "FRU-5521A");
    std::vector<uint8_t> spoilt = inquiryTail("AB?DEF", "FRU 77");
    spoilt[2] = 0x80;
    scsiDisks[2]->identity("QYRDRIVE", "QHD-4000", "Q102").scsi.inquiryTail = spoilt;
    // Devices of other kinds.
    a.addDevice(0, 8, 0).identity("TAPEVEND", "TAPE DRIVE", "T1").scsi.probe[36] = 1;
    a.addDevice(0, 9, 0).identity("CDVEND", "CD-ROM DRIVE", "C1").scsi.probe[36] = 5;
    a.addDevice(0, 10, 0).identity("OPTICAL", "WORM DEVICE", "W1").scsi.probe[36] = 4;

    // The enclosure of the firm's own line on the SATA channel, its two disks in slots 0 and 1.
    sim::SimEnclosure& shelf = enclosures.add(a, 2, 6);
    shelf.processor->identity("QYR", "RUQ-SHELF", "E2");
    shelf.fans = {1, 2};
    shelf.supplies = {16, 32};
    shelf.temperatures = {-10, 45};
    shelf.outOfRange = 0x2;
    shelf.doorLock = true;
    shelf.door = 2;
    sim::SimEnclosures::insert(*shelf.processor, 0, *sata[0]);
    sim::SimEnclosures::insert(*shelf.processor, 1, *sata[1]);
    sim::putSesPages(*shelf.processor,
                     {{3,
                       {{"FAN-PN-01", "FS0001", "QYRVEND", "2003-04", "FAN"},
                        {"FAN-PN-01", "FS0002", "QYRVEND", "2003-05", "FAN"},
                        {"FAN-PN-09", "FS0009", "QYRVEND", "2004-01", "FAN"}}},
                      {2, {{"PSU-PN-01", "PS0001", "QYRVEND", "2003-04", "     "}}},
                      {4, {{"TMP-PN-01", "TS0001", "QYRVEND", "2003-04", "TEMP"}}},
                      {7, {{"DSP-PN-01", "DP0001", "QYRVEND", "2003-06", "DISP"}}}});

    sim::SimContainers& ct = a.containers;
    // 0: a mirror whose second disk is gone from the controller's view.
    host.addContainer(sim::kSimMirror, {scsiDisks[0], scsiDisks[3]}, 10000, 0, 0);
    scsiDisks[3]->unreachableFrom.insert(0);
    setName(0, "Mirror0");
    ct.ctrInfo[0].memberBlocks = 128;
    ct.setCacheSettings(0, 1, 1);
    // 1: a RAID 5 the host uses, with a partition table on its device file.
    host.addContainer(sim::kSimRaid5, {fibre[0], fibre[1], fibre[2]}, 20000, 0, 1);
    setName(1, "Raid5 Data");
    ct.ctrInfo[1].memberBlocks = 32;
    ct.ctrInfo[1].usage = 12;
    ct.setCacheSettings(1, 0, 2);
    a.disks.disk(1).name = "sdb";
    host.hostFile("/dev/sdb").content = sim::bootSector({0x83, 0, 0, 0});
    // 2: a RAID volume over two mirrors (30 and 31, not shown by themselves), each with a dead
    // partition on its enclosure disk.
    host.addContainer(sim::kSimMirror, {scsiDisks[1], sata[0]}, 5000, 0, 30);
    host.addContainer(sim::kSimMirror, {scsiDisks[2], sata[1]}, 5000, 0, 31);
    ct.setPartitionFlags(30, static_cast<uint32_t>(a.sliceOf(*sata[0])), 0, kParFlagBroken);
    ct.setPartitionFlags(31, static_cast<uint32_t>(a.sliceOf(*sata[1])), 0, kParFlagBroken);
    host.addContainerOf(15, {30, 31}, 0, 2);
    setName(2, "Volume2");
    // 3: a volume of two stripes.
    host.addContainer(sim::kSimStripe, {fibre[3], fibre[4]}, 3000, 0, 32);
    host.addContainer(sim::kSimStripe, {fibre[3], fibre[4]}, 3000, 0, 33);
    host.addContainerOf(1, {32, 33}, 0, 3);
    setName(3, "Spanned");
  }

  void setName(uint32_t container, const char* name) {
    char* field = host.adapter(0)->containers.ctrInfo[container].name;
    std::memset(field, ' ', 16);
    std::memcpy(field, name, std::strlen(name));
  }

  std::vector<sim::SimDevice*> scsiDisks, fibre, sata;
};

TEST_F(ControllerSubtreeTest, TheSubtreeOfTheSimulatedControllerIsItsGoldenDocument) {
  shapeHost();
  KorAdapterC* node = buildTree();
  ASSERT_NE(node, nullptr);
  const std::string xml = subtreeXml(node);
  EXPECT_TRUE(quenvex_test::MatchesGolden(xml, "controller_subtree.xml"));
}

// What a build costs the controller: the partition information of each extent read from one
// partition cache (not refreshed per extent), one INQUIRY per drive of the firm's own make and
// two SES pages per enclosure of its own line, no raw request for any other device.
TEST_F(ControllerSubtreeTest, ReadingTheSubtreeAsksEachDeviceOnlyWhatItsMakeCalls) {
  shapeHost();
  systemConfig();
  KorAdapterC* node = controllers()[0];
  EXPECT_EQ(rawRequests(kInquiry), 2u) << "the two drives of the firm's own make";
  EXPECT_EQ(rawRequests(kReceiveDiagnostic), 2u) << "pages 1 and 7 of the enclosure";
  EXPECT_EQ(raw.requests().size(), 4u) << "nothing for any other device";
  for (const sim::SimSrbSeen& seen : raw.requests()) {
    KOR_RAW_SRB srb = {};
    std::memcpy(&srb, seen.srb.data(), std::min(seen.srb.size(), sizeof srb));
    const uint32_t target = srb.cdb[0] == kInquiry ? 1u : 6u;
    if (srb.cdb[0] == kInquiry) {
      EXPECT_EQ(srb.bus, 0u);
      EXPECT_TRUE(srb.target == 1 || srb.target == 2) << srb.target;
      EXPECT_EQ(srb.cdb[4], 255) << "the whole standard data";
    } else {
      EXPECT_EQ(srb.bus, 2u);
      EXPECT_EQ(srb.target, target);
    }
  }

  // The containers and logical drives of a build on the same node: one partition-information
  // query per extent, all from one cache.
  const sim::SimContainers& ct = host.adapter(0)->containers;
  auto tableReads = [&ct] { return ct.countOf(198) + ct.countOf(85) + ct.countOf(200) + ct.countOf(86); };
  KORAPI_CONTEXT* context = UtilGetContextFromHandle(node->primaryHandle);
  ASSERT_NE(context, nullptr);
  CT_InvalidateCache(context);
  uint64_t before = tableReads();
  ASSERT_EQ(CT_UpdateCache(context), KOR_STATUS_SUCCESS);
  const uint64_t oneRefresh = tableReads() - before;
  ASSERT_GT(oneRefresh, 0u);
  CT_InvalidateCache(context);
  before = tableReads();
  ApiParameterWriter errors(4096);
  auto* build = dynamic_cast<ApiBuildConfig*>(node->getApiMethod("buildConfig"));
  ASSERT_NE(build, nullptr);
  ASSERT_EQ(build->buildConfig(errors), 0);
  // The spare queries of the build refresh the tables of their own; a refresh per extent would
  // read them at least 13 times over.
  const uint64_t reads = tableReads() - before;
  EXPECT_LT(reads, 13 * oneRefresh) << "the partition cache is not read once per extent";
  std::vector<StorObjectC*> chunks;
  node->getChildren(chunks, "HardDriveDataChunk", true, true);
  size_t described = 0;
  for (StorObjectC* chunk : chunks) described += chunk->getAttachment() != nullptr ? 1 : 0;
  EXPECT_EQ(chunks.size(), 13u) << "2 + 3 + 2 + 2 + 2 + 2 extents";
  EXPECT_EQ(described, 12u) << "every extent but the lost disk's has its partition information";
}

}  // namespace
