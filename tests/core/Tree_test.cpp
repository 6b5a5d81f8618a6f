// The configuration tree as a whole: its XML, lookups by address, the generic commands and
// teardown in any order.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/ApiCommands.h"
#include "core/ApiParameterReader.h"
#include "core/ApiParameterWriter.h"
#include "core/QuenvexC.h"
#include "support/SampleTree.h"
#include "support/XmlCheck.h"

namespace {

using quenvex_test::FullSearch;
using quenvex_test::Reachable;
using quenvex_test::SampleAttach;
using quenvex_test::SampleTree;

// Compared byte for byte, so attribute order, the four-space indent per level and the final
// newline all count; the text opens right after the raw string's parenthesis so that it has no
// leading newline. Some values are derived: the 1000-block drive's data chunk starts at block 128
// and has 1000 - 128 = 872 blocks, while the 100-block drive gets numBlocks 0 instead of a wrapped
// number. A drive that belongs to no array shows arrayID 2147483647, and assignedTo appears just
// on drives that have an assignment.
const char* const kGolden = R"(<System typeName="System" attachmentType="none">
    <Controller typeName="Controller" attachmentType="none" controllerID="0" controllerType="2" controllerStatus="1" vendor="Quenvex" model="QX-4000" biosVersion="1.2" firmwareVersion="5.2-0" driverVersion="1.1-5" physicalSlot="3" unattended="false" alarmState="1" installedMemory="256" cacheMemory="128" isClustered="false" batStatus="1" featRaid0="0" featRaid5="1">
        <Channel typeName="ScsiChannel" attachmentType="SampleAttach" note="bus A" level="2" adapterID="0" channelID="0" channelSpeed="160" isPaused="false" isClustered="false" initiatorID="7">
            <HardDrive typeName="HardDrive" attachmentType="SampleAttach" note="first &quot;disk&quot;" level="1" channelID="0" deviceID="0" deviceType="0" interfaceType="ScsiDeviceInterface" negotiatedSpeed="160" scsiID="0" scsiLUN="0" scsiDeviceType="0" vendor="VendorA" model="Disk 1000" firmwareLevel="F1" serialNumber="SN0" fruNumber="FRU0" deviceState="4" clusterState="1" wwn0="0" wwn1="0" arrayID="0" numBlocks="1000" blockSize="512" selfTestSupported="false" osPartition="false" spareType="2" cacheMode="4" smartSupported="false" smartEnabled="false" smartError="false" assignedTo="0">
                <Chunk typeName="HardDriveDataChunk" attachmentType="SampleAttach" note="extent" level="1" chunkID="128" startBlock="128" numBlocks="872" groupNum="0" chunkType="3" chunkState="0" channelID="0" deviceID="0" consumerLogicalID="0"/>
            </HardDrive>
            <HardDrive typeName="HardDrive" attachmentType="none" channelID="0" deviceID="1" deviceType="0" interfaceType="ScsiDeviceInterface" negotiatedSpeed="160" scsiID="1" scsiLUN="0" scsiDeviceType="0" vendor="VendorA" model="Disk 2000" firmwareLevel="F1" serialNumber="SN1" fruNumber="FRU1" deviceState="4" clusterState="1" wwn0="0" wwn1="0" arrayID="0" numBlocks="2000" blockSize="512" selfTestSupported="false" osPartition="false" spareType="2" cacheMode="4" smartSupported="false" smartEnabled="false" smartError="false" assignedTo="0">
                <Chunk typeName="HardDriveDataChunk" attachmentType="none" chunkID="128" startBlock="128" numBlocks="1872" groupNum="0" chunkType="3" chunkState="0" channelID="0" deviceID="1" consumerLogicalID="0"/>
            </HardDrive>
            <HardDrive typeName="HardDrive" attachmentType="none" channelID="0" deviceID="2" deviceType="0" interfaceType="ScsiDeviceInterface" negotiatedSpeed="160" scsiID="2" scsiLUN="0" scsiDeviceType="0" vendor="VendorB" model="Disk 3000" firmwareLevel="F2" serialNumber="SN2" fruNumber="FRU2" deviceState="4" clusterState="1" wwn0="1342177281" wwn1="2" arrayID="2147483647" numBlocks="3000" blockSize="512" selfTestSupported="false" osPartition="false" spareType="2" cacheMode="4" smartSupported="true" smartEnabled="true" smartError="false" assignedTo="1">
                <Chunk typeName="HardDriveDataChunk" attachmentType="none" chunkID="128" startBlock="128" numBlocks="2872" groupNum="0" chunkType="3" chunkState="0" channelID="0" deviceID="2" consumerLogicalID="1"/>
            </HardDrive>
            <CDROMDrive typeName="CDROMDrive" attachmentType="none" channelID="0" deviceID="5" deviceType="5" interfaceType="ScsiDeviceInterface" negotiatedSpeed="40" scsiID="5" scsiLUN="0" scsiDeviceType="5" vendor="VendorC" model="CD-ROM" firmwareLevel="1.0" serialNumber="SN5" fruNumber="" deviceState="3" clusterState="0" wwn0="0" wwn1="0"/>
            <TapeDrive typeName="TapeDrive" attachmentType="none" channelID="0" deviceID="65542" deviceType="1" interfaceType="ScsiDeviceInterface" negotiatedSpeed="80" scsiID="6" scsiLUN="1" scsiDeviceType="1" vendor="VendorD" model="Tape" firmwareLevel="2.0" serialNumber="SN6" fruNumber="" deviceState="3" clusterState="0" wwn0="0" wwn1="0"/>
            <Enclosure typeName="SafteEnclosure" attachmentType="SampleAttach" note="shelf" level="1" channelID="0" deviceID="15" deviceType="3" interfaceType="ScsiDeviceInterface" negotiatedSpeed="20" scsiID="15" scsiLUN="0" scsiDeviceType="3" vendor="Encl &amp; Co" model="Shelf" firmwareLevel="0.9" serialNumber="SN15" fruNumber="FRU15" deviceState="3" clusterState="0" wwn0="0" wwn1="0" numFans="2" numPowerSupplies="0" numTempSensors="1" numSlots="2" tempOutOfRange="false" doorLockPresent="true" speakerPresent="false" doorLockStatus="0" speakerStatus="2">
                <Fan typeName="SafteFan" attachmentType="none" channelID="0" deviceID="15" itemType="3" itemNum="0" fanStatus="0"/>
                <Fan typeName="SafteFan" attachmentType="none" channelID="0" deviceID="15" itemType="3" itemNum="1" fanStatus="1"/>
                <PowerSupply typeName="SaftePowerSupply" attachmentType="none" channelID="0" deviceID="15" itemType="2" itemNum="0" powerSupplyStatus="0"/>
                <Slot typeName="SafteSlot" attachmentType="none" channelID="0" deviceID="15" itemType="1" itemNum="0" scsiID="0" deviceInserted="true" readyForInsertionRemoval="false" preparedForOperation="true"/>
                <Slot typeName="SafteSlot" attachmentType="none" channelID="0" deviceID="15" itemType="1" itemNum="1" scsiID="1" deviceInserted="false" readyForInsertionRemoval="false" preparedForOperation="false"/>
                <TempSensor typeName="SafteTempSensor" attachmentType="none" channelID="0" deviceID="15" itemType="4" itemNum="0" fruPartNum="P-1" fruSerialNum="S-1" fruDateOfMfr="2024-01" fruVendor="Maker" fruType="sensor" temperature="25" outOfRange="false"/>
            </Enclosure>
        </Channel>
        <Channel typeName="SataChannel" attachmentType="none" adapterID="0" channelID="1" channelSpeed="300" isPaused="false" isClustered="true">
            <HardDrive typeName="HardDrive" attachmentType="none" channelID="1" deviceID="0" deviceType="0" interfaceType="SataDeviceInterface" negotiatedSpeed="300" vendor="VendorE" model="Small" firmwareLevel="1" serialNumber="SN-S" fruNumber="" deviceState="4" clusterState="1" wwn0="0" wwn1="0" arrayID="2147483647" numBlocks="100" blockSize="512" selfTestSupported="false" osPartition="false" spareType="2" cacheMode="4" smartSupported="false" smartEnabled="false" smartError="false" assignedTo="1">
                <Chunk typeName="HardDriveChunk" attachmentType="none" chunkID="0" startBlock="0" numBlocks="64" groupNum="0" chunkType="1" chunkState="0" channelID="1" deviceID="0"/>
                <Chunk typeName="HardDriveDataChunk" attachmentType="none" chunkID="128" startBlock="128" numBlocks="0" groupNum="0" chunkType="3" chunkState="0" channelID="1" deviceID="0" consumerLogicalID="1"/>
            </HardDrive>
            <PhysicalDevice typeName="PhysicalDevice" attachmentType="none" channelID="1" deviceID="0" deviceType="9" vendor="VendorF" model="Gadget" firmwareLevel="3" serialNumber="SN-O" fruNumber="" deviceState="3" clusterState="0" wwn0="0" wwn1="0"/>
        </Channel>
        <Array typeName="Array" attachmentType="none" adapterID="0" arrayID="0"/>
        <LogicalDrive typeName="LogicalDrive" attachmentType="none" adapterID="0" arrayID="0" logicalDriveID="0" logicalName="Mirror &lt;a&gt;" state="2" subState="2147483647" raidLevel="1" dataSpace="872" paritySpace="872" blockedAccess="false" stripeSize="1" osPartition="false" readCacheSetting="0" writeCacheSetting="0" writeCacheState="1">
            <Chunk typeName="HardDriveDataChunk" attachmentType="SampleAttach" note="extent" level="1" chunkID="128" startBlock="128" numBlocks="872" groupNum="0" chunkType="3" chunkState="0" channelID="0" deviceID="0" consumerLogicalID="0"/>
            <Chunk typeName="HardDriveDataChunk" attachmentType="none" chunkID="128" startBlock="128" numBlocks="1872" groupNum="0" chunkType="3" chunkState="0" channelID="0" deviceID="1" consumerLogicalID="0"/>
            <Chunk typeName="LogicalDriveDataChunk" attachmentType="none" chunkID="0" startBlock="0" numBlocks="800" groupNum="0" chunkType="0" chunkState="0" logicalDriveID="0" consumerLogicalID="2"/>
        </LogicalDrive>
        <LogicalDrive typeName="LogicalDrive" attachmentType="none" adapterID="0" arrayID="2147483647" logicalDriveID="1" logicalName="" state="2" subState="2147483647" raidLevel="0" dataSpace="2872" paritySpace="0" blockedAccess="false" stripeSize="1" osPartition="false" readCacheSetting="0" writeCacheSetting="0" writeCacheState="1">
            <Chunk typeName="HardDriveDataChunk" attachmentType="none" chunkID="128" startBlock="128" numBlocks="2872" groupNum="0" chunkType="3" chunkState="0" channelID="0" deviceID="2" consumerLogicalID="1"/>
            <Chunk typeName="HardDriveDataChunk" attachmentType="none" chunkID="128" startBlock="128" numBlocks="0" groupNum="0" chunkType="3" chunkState="0" channelID="1" deviceID="0" consumerLogicalID="1"/>
            <Chunk typeName="LogicalDriveChunk" attachmentType="none" chunkID="2000" startBlock="2000" numBlocks="872" groupNum="0" chunkType="2" chunkState="0" logicalDriveID="1"/>
            <Chunk typeName="LogicalDriveDataChunk" attachmentType="none" chunkID="0" startBlock="0" numBlocks="800" groupNum="1" chunkType="0" chunkState="0" logicalDriveID="1" consumerLogicalID="2"/>
        </LogicalDrive>
        <LogicalDrive typeName="LogicalDrive" attachmentType="none" adapterID="0" arrayID="2147483647" logicalDriveID="2" logicalName="" state="2" subState="2147483647" raidLevel="10" dataSpace="1600" paritySpace="0" blockedAccess="true" stripeSize="1" osPartition="false" readCacheSetting="0" writeCacheSetting="0" writeCacheState="1">
            <Chunk typeName="LogicalDriveDataChunk" attachmentType="none" chunkID="0" startBlock="0" numBlocks="800" groupNum="0" chunkType="0" chunkState="0" logicalDriveID="0" consumerLogicalID="2"/>
            <Chunk typeName="LogicalDriveDataChunk" attachmentType="none" chunkID="0" startBlock="0" numBlocks="800" groupNum="1" chunkType="0" chunkState="0" logicalDriveID="1" consumerLogicalID="2"/>
        </LogicalDrive>
    </Controller>
    <Controller typeName="Controller" attachmentType="none" controllerID="1" controllerType="3" controllerStatus="1" vendor="" model="" biosVersion="2.0" firmwareVersion="6.0" driverVersion="1.1-5" physicalSlot="4" unattended="true" alarmState="0" installedMemory="0" cacheMemory="0" isClustered="true" batStatus="2" batTempWarning="false" batReconditionRequired="true" batFullCapacity="900" batRemainingCapacity="450" batCurrentDraw="12">
        <Channel typeName="SasChannel" attachmentType="none" adapterID="1" channelID="0" channelSpeed="600" isPaused="false" isClustered="false">
            <HardDrive typeName="HardDrive" attachmentType="none" channelID="0" deviceID="0" deviceType="0" interfaceType="SasDeviceInterface" negotiatedSpeed="600" vendor="VendorG" model="SAS" firmwareLevel="4" serialNumber="SN-A" fruNumber="" deviceState="4" clusterState="1" wwn0="0" wwn1="0" arrayID="2147483647" numBlocks="5000" blockSize="512" selfTestSupported="false" osPartition="false" spareType="2" cacheMode="4" smartSupported="false" smartEnabled="false" smartError="false" assignedTo="0,0">
                <Chunk typeName="HardDriveDataChunk" attachmentType="none" chunkID="128" startBlock="128" numBlocks="4872" groupNum="0" chunkType="3" chunkState="0" channelID="0" deviceID="0" consumerLogicalID="0"/>
                <Chunk typeName="HardDriveDataChunk" attachmentType="none" chunkID="128" startBlock="128" numBlocks="4872" groupNum="0" chunkType="3" chunkState="0" channelID="0" deviceID="0" consumerLogicalID="0"/>
            </HardDrive>
        </Channel>
        <Channel typeName="FibreChannel" attachmentType="none" adapterID="1" channelID="1" channelSpeed="400" isPaused="true" isClustered="false">
            <HardDrive typeName="HardDrive" attachmentType="none" channelID="1" deviceID="0" deviceType="0" interfaceType="FibreDeviceInterface" negotiatedSpeed="400" vendor="VendorH" model="FC" firmwareLevel="5" serialNumber="SN-F" fruNumber="" deviceState="0" clusterState="1" wwn0="0" wwn1="0" arrayID="2147483647" numBlocks="6000" blockSize="512" selfTestSupported="false" osPartition="false" spareType="1" cacheMode="4" smartSupported="false" smartEnabled="false" smartError="false"/>
        </Channel>
        <Channel typeName="AtaChannel" attachmentType="none" adapterID="1" channelID="2" channelSpeed="133" isPaused="false" isClustered="false">
            <HardDrive typeName="HardDrive" attachmentType="none" channelID="2" deviceID="0" deviceType="0" interfaceType="AtaDeviceInterface" negotiatedSpeed="133" isAtaMaster="true" vendor="VendorI" model="ATA" firmwareLevel="6" serialNumber="SN-T" fruNumber="" deviceState="0" clusterState="1" wwn0="0" wwn1="0" arrayID="2147483647" numBlocks="7000" blockSize="512" selfTestSupported="false" osPartition="false" spareType="0" cacheMode="4" smartSupported="false" smartEnabled="false" smartError="false"/>
        </Channel>
        <LogicalDrive typeName="LogicalDrive" attachmentType="none" adapterID="1" arrayID="2147483647" logicalDriveID="0" logicalName="" state="2" subState="2147483647" raidLevel="0" dataSpace="4872" paritySpace="0" blockedAccess="false" stripeSize="1" osPartition="false" readCacheSetting="0" writeCacheSetting="0" writeCacheState="1">
            <Chunk typeName="HardDriveDataChunk" attachmentType="none" chunkID="128" startBlock="128" numBlocks="4872" groupNum="0" chunkType="3" chunkState="0" channelID="0" deviceID="0" consumerLogicalID="0"/>
            <Chunk typeName="HardDriveDataChunk" attachmentType="none" chunkID="128" startBlock="128" numBlocks="4872" groupNum="0" chunkType="3" chunkState="0" channelID="0" deviceID="0" consumerLogicalID="0"/>
        </LogicalDrive>
    </Controller>
</System>
)";

// Takes the length from the stream position, so the result does not depend on a terminating zero
// in the writer's buffer.
std::string text(const XmlWriterC& w) { return std::string(w.stream().Data(), w.stream().Position()); }

// Writes a node as if it were the root, at indent 0 with four spaces per level, and ends with a
// newline. The same node inside a larger document therefore differs by its leading spaces, which
// callers that search for it must add back.
std::string subtree(StorObjectC* node) {
  XmlWriterC w(0u);
  node->writeXmlTree(&w, 4, 0);
  return text(w);
}

// Starts from a default Addr, in which every part is unset, and lets the node fill in the ids it
// has. Two nodes may give equal results, so the address is not a unique key.
Addr addrOf(const StorObjectC* node) {
  Addr a;
  node->initAddr(a);
  return a;
}

// ---- XML ---------------------------------------------------------------------------------

TEST(TreeXml, SampleTreeIsWrittenExactlyAndParses) {
  SampleTree tree;
  const std::string xml = tree.xml();
  // EXPECT rather than ASSERT, so that a text mismatch still lets the parse and the element count
  // below run and show whether the structure broke too.
  EXPECT_EQ(xml, kGolden);
  std::vector<quenvex_test::XmlElement> elements;
  ASSERT_TRUE(quenvex_test::ParsesAsXml(xml, &elements));
  // Every node once, the data chunks a second time under their consumers, the system itself.
  size_t consumed = 0;
  // Plain chunks such as the reserved area and the free space have no consumer and appear once,
  // which is why just the two data chunk types are counted. In the golden text that is 39 nodes,
  // plus 8 data chunks written again, plus the system: 48 elements.
  for (StorObjectC* n : tree.nodes()) {
    if (n->isInstanceOf("HardDriveDataChunk") || n->isInstanceOf("LogicalDriveDataChunk")) ++consumed;
  }
  EXPECT_EQ(elements.size(), tree.nodes().size() + consumed + 1);
  EXPECT_EQ(elements[0].name, "System");
}

// The chunk is one object held in two child lists, so both places have to print identical text,
// including consumerLogicalID, which names the consumer even when the chunk is printed under its
// drive.
TEST(TreeXml, DataChunkIsWrittenTheSameUnderItsDriveAndItsConsumer) {
  SampleTree tree;
  const std::string drive = subtree(tree.d0);
  const std::string consumer = subtree(tree.ld0);
  const std::string chunk = subtree(quenvex_test::DataChunksOf(tree.d0).front());
  // A child of a root at indent 0 is indented by four spaces. Prefixing them once is enough
  // because a chunk is a single self-closed line; a node with children of its own would need the
  // prefix on each line.
  ASSERT_NE(drive.find("    " + chunk), std::string::npos);
  ASSERT_NE(consumer.find("    " + chunk), std::string::npos);
  EXPECT_NE(chunk.find(" consumerLogicalID=\"0\"/>"), std::string::npos);
}

// The array refers to its drives and logical drives without owning them. Its child list is full,
// yet the writer prints none of it, because those nodes are already written under their channels
// and the controller.
TEST(TreeXml, ArrayIsAnEmptyElementWhoseMembersStandUnderTheirOwners) {
  SampleTree tree;
  EXPECT_EQ(subtree(tree.array0), "<Array typeName=\"Array\" attachmentType=\"none\" adapterID=\"0\" arrayID=\"0\"/>\n");
  EXPECT_EQ(tree.array0->getChildrenList().size(), 3u);  // two drives, one logical drive
}

TEST(TreeXml, ControllerWithOneChannelIsThreeLines) {
  SystemC system(nullptr);
  // Not deleted here: the constructor enters the controller in the system's child list, and the
  // system frees it when it goes out of scope. The same holds for nodes created with a bare new
  // elsewhere in these tests.
  AdapterC* ctrl = new AdapterC(&system, static_cast<EnumAdapterType>(1), 5, static_cast<EnumControllerStatus>(0),
                                "b", "f", "d", 0, false);
  new AtaChannelC(ctrl, 0, static_cast<EnumSpeed>(1), false, false);
  const std::string xml = subtree(ctrl);
  // The three lines are the opening controller tag, the self-closed channel and the closing
  // controller tag. A channel without devices must not be written as an open and close pair, which
  // would make four.
  ASSERT_EQ(std::count(xml.begin(), xml.end(), '\n'), 3);
  // rfind with start position 0 can match just at the beginning, so this is a starts-with check
  // that does not scan the rest of the text.
  EXPECT_EQ(xml.rfind("<Controller ", 0), 0u);
  EXPECT_NE(xml.find("\n    <Channel typeName=\"AtaChannel\" "), std::string::npos);
  // The pattern also pins that isClustered is the last attribute of an ATA channel. The SCSI
  // channel in the golden text goes on with initiatorID after it.
  EXPECT_NE(xml.find(" isClustered=\"false\"/>\n</Controller>\n"), std::string::npos);
}

// ---- lookups -----------------------------------------------------------------------------

TEST(TreeLookup, EveryNodeIsFoundByItsOwnAddress) {
  SampleTree tree;
  for (StorObjectC* node : tree.nodes()) {
    const Addr a = addrOf(node);
    StorObjectC* found = tree.system->getChild(a, true);
    // The search answers what the full search answers, which is the node itself unless an
    // earlier node shares its address.
    EXPECT_EQ(found, FullSearch(tree.system, a)) << node->typeName();
    // Reached for nodes that share an address, such as the second fan, whose lookup yields the
    // first one. The null check has to stop the test here, since addrOf dereferences what was
    // found.
    if (found != node) {
      ASSERT_NE(found, nullptr) << node->typeName();
      EXPECT_EQ(addrOf(found), a);
    }
  }
}

// With equal addresses the winner is decided by the order of the child lists. Drive and other
// device both resolve to adapter 0, channel 1, device 0, and both of the SAS drive's chunks start
// at block 128, so changing the order in which children are listed changes these answers.
TEST(TreeLookup, SharedAddressesAnswerTheFirstNode) {
  SampleTree tree;
  // Non-SCSI devices all carry device id 0: the other device's address finds the drive before it.
  EXPECT_EQ(tree.system->getChild(addrOf(tree.other), true), tree.sataDrive);
  // The repeated assignment's two chunks: the first.
  const auto chunks = quenvex_test::DataChunksOf(tree.sasDrive);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(tree.system->getChild(addrOf(chunks[1]), true), chunks[0]);
  // Enclosure items add no id: every one of them has the all-unset address.
  EXPECT_EQ(addrOf(tree.fan1), Addr());
}

TEST(TreeLookup, AddressTable) {
  SampleTree tree;
  // The Addr arguments run adapter, array, logical drive, channel, device, chunk, as the rows
  // below show. U marks a part that is unset. It is compared like a value and is no wildcard, so a
  // drive's channel and device without its adapter find nothing.
  const uint32_t U = Addr::NotSet;
  struct Case {
    const char* what;
    Addr addr;
    // A function instead of a pointer, so that the row names a node of whatever tree is passed in.
    // std::function also converts each lambda's own pointer type, or nullptr, to StorObjectC*.
    std::function<StorObjectC*(SampleTree&)> expected;
  };
  // The tape's device id packs lun and target: 1 * 65536 + 6 = 65542. A data chunk on a logical
  // drive is addressed by the member it lies on, not by its consumer, so top0 is found under
  // logical drive 0 although logical drive 2 consumes it. A chunk id must equal the start block:
  // 129 lies inside the extent that starts at 128 and still misses. Ids from two branches, such as
  // a logical drive with a channel, match no node.
  const Case cases[] = {
      {"controller", Addr(1, U, U, U, U, U), [](SampleTree& t) { return t.ctrl1; }},
      {"channel", Addr(0, U, U, 1, U, U), [](SampleTree& t) { return t.sata; }},
      {"drive", Addr(0, U, U, 0, 2, U), [](SampleTree& t) { return t.d2; }},
      {"tape at target 6 lun 1", Addr(0, U, U, 0, 65542, U), [](SampleTree& t) { return t.tape; }},
      {"drive chunk", Addr(0, U, U, 0, 1, 128),
       [](SampleTree& t) { return quenvex_test::DataChunksOf(t.d1).front(); }},
      {"reserved chunk", Addr(0, U, U, 1, 0, 0), [](SampleTree& t) { return t.reserved; }},
      {"array", Addr(0, 0, U, U, U, U), [](SampleTree& t) { return t.array0; }},
      {"logical drive", Addr(0, U, 2, U, U, U), [](SampleTree& t) { return t.ld2; }},
      {"logical drive chunk", Addr(0, U, 1, U, U, 2000), [](SampleTree& t) { return t.freeSpace; }},
      {"data chunk on a logical drive", Addr(0, U, 0, U, U, 0), [](SampleTree& t) { return t.top0; }},
      {"all unset: the first enclosure item", Addr(), [](SampleTree& t) { return t.fan0; }},
      {"wrong adapter", Addr(7, U, U, U, U, U), [](SampleTree&) { return nullptr; }},
      {"wrong channel", Addr(0, U, U, 9, U, U), [](SampleTree&) { return nullptr; }},
      {"wrong device", Addr(0, U, U, 0, 3, U), [](SampleTree&) { return nullptr; }},
      {"wrong chunk", Addr(0, U, U, 0, 0, 129), [](SampleTree&) { return nullptr; }},
      {"wrong logical drive", Addr(1, U, 5, U, U, U), [](SampleTree&) { return nullptr; }},
      {"drive without its adapter", Addr(U, U, U, 0, 2, U), [](SampleTree&) { return nullptr; }},
      {"logical drive and channel together", Addr(0, U, 0, 0, U, U), [](SampleTree&) { return nullptr; }},
      {"array and logical drive together", Addr(0, 0, 0, U, U, U), [](SampleTree&) { return nullptr; }},
  };
  for (const Case& c : cases) {
    StorObjectC* expected = c.expected(tree);
    EXPECT_EQ(tree.system->getChild(c.addr, true), expected) << c.what;
    // The plain full search is held to the same table. Comparing the two searches with each other
    // alone would not notice an error they share.
    EXPECT_EQ(FullSearch(tree.system, c.addr), expected) << c.what;
  }
}

TEST(TreeLookup, ReferencesListedFirstStillAnswerTheFirstMatch) {
  // A consuming logical drive made before its member lists the member's chunks ahead of the
  // member itself; two chunks of the member share a start block, and the consumer lists only
  // the second. The search must answer what the full search answers.
  SystemC system(nullptr);
  auto* ctrl = new AdapterC(&system, static_cast<EnumAdapterType>(1), 0, static_cast<EnumControllerStatus>(0), "",
                            "", "", 0, false);
  auto* array = new ArrayC(ctrl, 3);
  // Creation order is the point of this setup: the controller lists children as they are made, so
  // the consumer comes ahead of its member and its chunk list is reached first.
  auto* top = new LogicalDriveC(ctrl, array, 9, static_cast<EnumRaidLevel>(0), 0, 0,
                                static_cast<EnumLogicalDeviceState>(2), false);
  auto* member = new LogicalDriveC(ctrl, array, 4, static_cast<EnumRaidLevel>(0), 0, 0,
                                   static_cast<EnumLogicalDeviceState>(2), false);
  // Made before the data chunk, so the member's own list is plain, then consumed. A search that
  // went straight to logical drive 4 would return this chunk, while a walk in list order meets the
  // other one under the consumer.
  auto* plain = new LogicalDriveChunk(member, 64, 10, static_cast<EnumChunkType>(2), 0,
                                      static_cast<EnumChunkState>(0));
  // The first argument is the consumer and the second the member that provides the space. The
  // chunk enters both lists, but its address comes from the member: adapter 0, logical drive 4,
  // chunk 64.
  auto* consumed = new LogicalDriveDataChunk(top, member, 64, 10, 0, static_cast<EnumChunkState>(0));
  const Addr a = addrOf(plain);
  // Precondition of the test: unless the two chunks share an address there is no choice between
  // them, and the lookups below would prove nothing.
  ASSERT_EQ(addrOf(consumed), a);
  EXPECT_EQ(FullSearch(&system, a), consumed);
  EXPECT_EQ(system.getChild(a, true), consumed);
}

// A RAID volume holds its member drives as children: a member's address is its own number
// under the controller (the volume's id does not overwrite it), so the member and its chunks
// are found, the volume's other members and chunks not mistaken for them.
TEST(TreeLookup, MemberDrivesBelowTheirVolumeAreFoundByTheirOwnNumbers) {
  SystemC system(nullptr);
  auto* ctrl = new AdapterC(&system, static_cast<EnumAdapterType>(1), 0, static_cast<EnumControllerStatus>(0), "",
                            "", "", 0, false);
  // The constructor places each new logical drive directly under the controller. Those meant to be
  // members have to be moved below the volume afterwards.
  const auto drive = [&](uint32_t id) {
    return new LogicalDriveC(ctrl, nullptr, id, static_cast<EnumRaidLevel>(1), 0, 0,
                             static_cast<EnumLogicalDeviceState>(2), false);
  };
  LogicalDriveC* volume = drive(16);
  LogicalDriveC* members[] = {drive(24), drive(25)};
  LogicalDriveChunk* chunks[2];
  for (size_t i = 0; i < 2; ++i) {
    // removeChild detaches the drive without deleting it, so the pointer can go on to the volume.
    // Detaching first keeps the drive from standing in the controller's list and the volume's list
    // at once.
    ctrl->removeChild(members[i]);
    volume->addChild(members[i], true);
    // Both chunks start at block 0, so the logical drive number is all that tells them apart. A
    // search that entered the volume and compared just the chunk id would return chunks[0] for
    // drive 25 as well.
    chunks[i] = new LogicalDriveChunk(members[i], 0, 10, static_cast<EnumChunkType>(2), 0,
                                      static_cast<EnumChunkState>(0));
  }
  const uint32_t U = Addr::NotSet;
  EXPECT_EQ(addrOf(members[1]), Addr(0, U, 25, U, U, U));
  EXPECT_EQ(addrOf(chunks[1]), Addr(0, U, 25, U, U, 0));
  const struct {
    Addr addr;
    StorObjectC* expected;
  } cases[] = {
      {Addr(0, U, 16, U, U, U), volume},     {Addr(0, U, 24, U, U, U), members[0]},
      {Addr(0, U, 25, U, U, U), members[1]}, {Addr(0, U, 24, U, U, 0), chunks[0]},
      {Addr(0, U, 25, U, U, 0), chunks[1]},  {Addr(0, U, 26, U, U, U), nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(system.getChild(c.addr, true), c.expected) << c.addr.logicalDriveID;
    EXPECT_EQ(FullSearch(&system, c.addr), c.expected) << c.addr.logicalDriveID;
  }
}

TEST(TreeLookup, UnderTheLibraryObjectTheAllUnsetAddressFindsTheSystem) {
  QuenvexC library;
  auto* older = new SystemC(&library);
  auto* system = new SystemC(&library);
  // New children are appended, so the system made last is at the back and the older one is met
  // first by a search.
  EXPECT_EQ(library.getChildrenList().back(), system);
  EXPECT_EQ(system->getParent(), &library);
  // Gives the younger system a child that does carry an id. Its address has adapter 0 set, so it
  // is no match for the all-unset address.
  new AdapterC(system, static_cast<EnumAdapterType>(1), 0, static_cast<EnumControllerStatus>(0), "", "", "", 0,
               false);
  EXPECT_EQ(library.getChild(Addr(), true), older);  // the first node that adds no id
  // Unlinks and frees the node, so older must not be used after this line. The next lookup then
  // falls through to the remaining system, which a search of direct children can reach.
  library.deleteChild(older);
  EXPECT_EQ(library.getChild(Addr(), false), system);
  EXPECT_EQ(system->getRoot(), &library);
}

TEST(TreeLookup, WithoutRecursionOnlyDirectChildren) {
  SampleTree tree;
  EXPECT_EQ(tree.system->getChild(addrOf(tree.ctrl0), false), tree.ctrl0);
  EXPECT_EQ(tree.system->getChild(addrOf(tree.scsi), false), nullptr);
  // Addresses are complete paths, not relative ones: the same address, adapter included, is used
  // when the search starts at the controller. The channel is a grandchild of the system, hence the
  // null above, but a direct child here.
  EXPECT_EQ(tree.ctrl0->getChild(addrOf(tree.scsi), false), tree.scsi);
}

TEST(TreeLookup, HardDrivesAreCollectedOnceThoughArraysListThem) {
  SampleTree tree;
  std::vector<StorObjectC*> drives;
  // Drives d0 and d1 are reachable twice, through the SCSI channel and through the array, and must
  // be reported once. The vector comparison below also fixes the order: channel by channel, then
  // by position in the channel. The CD-ROM, the tape and the other device are not hard drives and
  // stay out.
  tree.ctrl0->getChildren(drives, "HardDrive", true, false);
  const std::vector<StorObjectC*> expected{tree.d0, tree.d1, tree.d2, tree.sataDrive};
  EXPECT_EQ(drives, expected);
}

// ---- the generic commands ----------------------------------------------------------------

int32_t run(StorObjectC* node, const char* name, std::string& out) {
  // An unknown command gives -100, which the callers' check for 0 turns into a failure, and leaves
  // out as it was. Otherwise out receives whatever the command wrote, even if its code reports an
  // error; text sent to the error writer is dropped.
  ApiMethod* method = node->getApiMethod(name);
  if (method == nullptr) return -100;
  ApiParameterReader reader;
  ApiParameterWriter o(0u), e(0u);
  const int32_t code = method->Execute(reader, o, e);
  // The empty literal keeps a null Data() from a writer that holds no buffer from being handed to
  // assign.
  out.assign(o.stream().Data() != nullptr ? o.stream().Data() : "", o.stream().Position());
  return code;
}

TEST(TreeCommands, GetObjectTreeOfTheSystemIsTheWholeDocument) {
  SampleTree tree;
  std::string out;
  ASSERT_EQ(run(tree.system, "getObjectTree", out), 0);
  EXPECT_EQ(out, kGolden);
}

TEST(TreeCommands, GetObjectOfANodeIsItsSubtree) {
  SampleTree tree;
  // The casts give the braced list one element type; with the nodes' different pointer types it
  // could not be deduced. The picks range from nodes with children to a slot that has none.
  for (StorObjectC* node : {static_cast<StorObjectC*>(tree.d0), static_cast<StorObjectC*>(tree.enclosure),
                            static_cast<StorObjectC*>(tree.ld2), static_cast<StorObjectC*>(tree.slot1)}) {
    std::string out;
    ASSERT_EQ(run(node, "getObject", out), 0);
    // Despite the singular name, getObject writes the descendants too: for ld2 the answer holds
    // the logical drive and its two data chunks.
    EXPECT_EQ(out, subtree(node));
    EXPECT_TRUE(quenvex_test::ParsesAsXml(out));
  }
}

TEST(TreeCommands, EnumMethodsListsTheThreeGenericCommandsOfEveryNode) {
  SampleTree tree;
  for (StorObjectC* node : tree.nodes()) {
    std::string out;
    ASSERT_EQ(run(node, "enumMethods", out), 0) << node->typeName();
    std::vector<quenvex_test::XmlElement> elements;
    ASSERT_TRUE(quenvex_test::ParsesAsXml(out, &elements));
    // Exactly three, with each element itself a command, so the list has no enclosing element. The
    // size check must stop the test before the indexing below, which also fixes the order of the
    // names.
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_EQ(elements[0].attribute("name"), "enumMethods");
    EXPECT_EQ(elements[1].attribute("name"), "getObject");
    EXPECT_EQ(elements[2].attribute("name"), "getObjectTree");
  }
}

// ---- teardown ----------------------------------------------------------------------------

// No list anywhere may still hold a deleted node, and the tree must still write.
void expectSound(SampleTree& tree, const std::set<const StorObjectC*>& deleted) {
  // The set holds addresses of freed nodes, so they may be compared but not dereferenced.
  // Reachable follows references as well as owned children, which is how an entry left behind in
  // an array or a logical drive would come to light.
  for (const StorObjectC* n : Reachable(tree.system)) {
    EXPECT_EQ(deleted.count(n), 0u) << "a list still holds a deleted node";
  }
  EXPECT_TRUE(quenvex_test::ParsesAsXml(tree.xml()));
}

struct Order {
  const char* name;
  // Evaluated against a fresh tree for each order, before the first deletion. A victim must
  // therefore not be something that an earlier victim takes with it: slot0 and fan1 come before
  // their enclosure, since the reverse would delete them twice.
  std::function<std::vector<StorObjectC*>(SampleTree&)> victims;
};

TEST(TreeTeardown, AnyOrderLeavesNoDanglingEntry) {
  const Order orders[] = {
      {"drives before their logical drives",
       [](SampleTree& t) { return std::vector<StorObjectC*>{t.d0, t.sasDrive, t.d2, t.sataDrive, t.d1}; }},
      {"logical drives, members first",
       [](SampleTree& t) { return std::vector<StorObjectC*>{t.ld0, t.ld1, t.ld2, t.ld10}; }},
      {"logical drives, top first", [](SampleTree& t) { return std::vector<StorObjectC*>{t.ld2, t.ld1, t.ld0}; }},
      {"array first", [](SampleTree& t) { return std::vector<StorObjectC*>{t.array0, t.ld0, t.d0}; }},
      {"channels first", [](SampleTree& t) { return std::vector<StorObjectC*>{t.scsi, t.sata, t.sas, t.ata}; }},
      {"chunks on their own",
       [](SampleTree& t) {
         return std::vector<StorObjectC*>{t.top1, quenvex_test::DataChunksOf(t.d0).front(), t.reserved, t.freeSpace};
       }},
      {"enclosure items, then the enclosure",
       [](SampleTree& t) { return std::vector<StorObjectC*>{t.slot0, t.fan1, t.enclosure}; }},
      {"controllers last to first", [](SampleTree& t) { return std::vector<StorObjectC*>{t.ctrl1, t.ctrl0}; }},
  };
  for (const Order& order : orders) {
    SCOPED_TRACE(order.name);
    SampleTree tree;
    std::set<const StorObjectC*> deleted;
    for (StorObjectC* victim : order.victims(tree)) {
      // What goes with the victim: its owned subtree.
      for (const StorObjectC* n : Reachable(victim)) {
        // Reachable also returns nodes that the victim merely refers to. For the array these are
        // its drives and logical drives, which survive it, so the ancestor test keeps them out of
        // the set. This has to run before the delete, while the victim can still be walked.
        if (n == victim || victim->isAncestorOf(n)) deleted.insert(n);
      }
      // A plain delete, without going through the parent, so the destructor itself has to take the
      // node out of each list that holds it. The check follows every single deletion, not just the
      // last, and what remains is freed with the tree at the end of the pass.
      delete victim;
      expectSound(tree, deleted);
    }
  }
}

TEST(TreeTeardown, BackPointersFollowDeletions) {
  SampleTree tree;
  delete tree.ld0;  // leaves the drives' assignments and the array
  EXPECT_TRUE(tree.d0->assignments.empty());
  EXPECT_TRUE(quenvex_test::DataChunksOf(tree.d0).empty());
  // With no assignment left the attribute is omitted altogether, not written empty.
  EXPECT_EQ(subtree(tree.d0).find("assignedTo"), std::string::npos);
  // Down from three entries to two: the logical drive is gone and the two drives remain.
  EXPECT_EQ(tree.array0->getChildrenList().size(), 2u);
  delete tree.array0;  // its drives no longer point at it
  EXPECT_EQ(tree.d1->array, nullptr);
  EXPECT_NE(subtree(tree.d1).find(" arrayID=\"2147483647\""), std::string::npos);
  delete tree.d2;  // the logical drive keeps its other chunks
  // It began with four chunks: one on d2, one on the SATA drive, the free space and the one
  // consumed by ld2. Deleting d2 removes just the first.
  ASSERT_EQ(tree.ld1->getChildrenList().size(), 3u);
  delete tree.ld1;
  EXPECT_TRUE(tree.sataDrive->assignments.empty());
  // The data chunk went with its consumer, while the reserved chunk has no consumer and stays with
  // the drive.
  EXPECT_EQ(tree.sataDrive->getChildrenList(), std::vector<StorObjectC*>{tree.reserved});
}

TEST(TreeTeardown, DeletingAConsumerTakesItsChunksOutOfTheDrives) {
  SampleTree tree;
  // This logical drive was assigned the same drive twice, so two chunks and two assignment entries
  // have to go. Removing just the first match would leave one of each behind.
  tree.ctrl1->deleteChild(tree.ld10);
  EXPECT_TRUE(tree.sasDrive->getChildrenList().empty());
  EXPECT_TRUE(tree.sasDrive->assignments.empty());
  // The top logical drive's chunks on its members go with it; the members keep their own.
  tree.ctrl0->deleteChild(tree.ld2);
  // Each member loses the one chunk that ld2 consumed: ld1 goes from four to three and ld0 from
  // three to two.
  EXPECT_EQ(tree.ld1->getChildrenList().size(), 3u);
  EXPECT_EQ(tree.ld0->getChildrenList().size(), 2u);
}

TEST(TreeTeardown, NestingDeeperThanTwoInAnyCreationOrder) {
  for (bool middleFirst : {true, false}) {
    SCOPED_TRACE(middleFirst ? "middle made before top" : "top made before middle");
    SystemC system(nullptr);
    auto* ctrl = new AdapterC(&system, static_cast<EnumAdapterType>(1), 0, static_cast<EnumControllerStatus>(0), "",
                              "", "", 0, false);
    auto* channel = new SasChannelC(ctrl, 0, static_cast<EnumSpeed>(0), false, false);
    auto* drive = new HardDriveC(channel, nullptr, 1000, nullptr, "", "", "", static_cast<EnumSpareType>(0), "", "",
                                 static_cast<EnumPhysicalDeviceState>(0), static_cast<EnumClusterState>(0));
    auto make = [&](uint32_t id) {
      return new LogicalDriveC(ctrl, nullptr, id, static_cast<EnumRaidLevel>(0), 0, 0,
                               static_cast<EnumLogicalDeviceState>(2), false);
    };
    auto* bottom = make(0);
    // The controller's list becomes 0, 1, 2, 3 in one pass and 0, 2, 1, 3 in the other, so
    // teardown meets a consumer after its member in the first and ahead of it in the second.
    LogicalDriveC* middle = middleFirst ? make(1) : nullptr;
    LogicalDriveC* top = make(2);
    if (!middleFirst) middle = make(1);
    auto* upper = make(3);
    drive->addAssignment(bottom);
    // Builds a chain in which each logical drive consumes the one below: drive, bottom, middle,
    // top, upper. Middle and top are consumer and member at once, so deleting one affects chunks
    // in both directions, and a chunk listed on two sides must still be freed once.
    new LogicalDriveDataChunk(middle, bottom, 0, 100, 0, static_cast<EnumChunkState>(0));
    new LogicalDriveDataChunk(top, middle, 0, 50, 0, static_cast<EnumChunkState>(0));
    new LogicalDriveDataChunk(upper, top, 0, 25, 0, static_cast<EnumChunkState>(0));
    EXPECT_TRUE(quenvex_test::ParsesAsXml(subtree(&system)));
    system.deleteChild(ctrl);  // ASan: no double delete, no leak
    EXPECT_TRUE(system.getChildrenList().empty());
  }
}

TEST(TreeTeardown, ReplacingAttachments) {
  SampleAttach::live = 0;
  {
    SampleTree tree;
    const int initial = SampleAttach::live;
    // The channel, the first drive, that drive's data chunk and the enclosure carry one attachment
    // each. The golden text shows five because the chunk is printed twice, but it is a single
    // object.
    ASSERT_EQ(initial, 4);
    // The node owns its attachment: the new one raises the count to 5 and freeing the replaced one
    // brings it back to 4.
    tree.d0->attach(new SampleAttach("second"));
    EXPECT_EQ(SampleAttach::live, initial);
    tree.d0->attach(tree.d0->getAttachment());  // the current one again: kept, not freed
    EXPECT_EQ(SampleAttach::live, initial);
    EXPECT_NE(subtree(tree.d0).find("attachmentType=\"SampleAttach\" note=\"second\""), std::string::npos);
    // Attaching null frees the current attachment, leaving 3. Its attributes vanish from the XML
    // as well, so adapterID follows attachmentType directly.
    tree.scsi->attach(nullptr);
    EXPECT_EQ(SampleAttach::live, initial - 1);
    EXPECT_NE(subtree(tree.scsi).find("attachmentType=\"none\" adapterID"), std::string::npos);
    // This node had no attachment, so nothing is freed and the count rises from 3 to 4.
    tree.ld2->attach(new SampleAttach("late"));
    EXPECT_EQ(SampleAttach::live, initial);
  }
  // Checked outside the inner scope, after the tree's destructor has run, to show that the
  // attachments are freed along with their nodes.
  EXPECT_EQ(SampleAttach::live, 0);
}

}  // namespace
