// The node classes one by one: kinds, defaults, numbering, assignments and their edge cases.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/WriterC.h"
#include "core/XmlWriterC.h"
#include "support/SampleTree.h"
#include "support/XmlCheck.h"

namespace {

using quenvex_test::SampleTree;

// Lets the tests give plain numbers where a constructor wants an enum. The same numbers come back
// in the written attributes.
template <typename E>
E as(int value) {
  return static_cast<E>(value);
}

// Builds one closed element from the node's own attributes, without its children. The name and the
// brackets are added by hand because writeTo supplies only the attributes.
std::string element(const StorObjectC* node) {
  XmlWriterC w(0u);
  w.putRaw("<");
  w.putRaw(node->serializedName());
  node->writeTo(&w);
  w.putRaw("/>");
  return std::string(w.stream().Data(), w.stream().Position());
}

// Gives the attribute names in the order they are written, which the sequence tests depend on.
// Text that does not parse is reported as a failure, and the check for an empty result keeps the
// access to the first element valid.
std::vector<std::string> attributeNames(const StorObjectC* node) {
  std::vector<quenvex_test::XmlElement> elements;
  EXPECT_TRUE(quenvex_test::ParsesAsXml(element(node), &elements));
  std::vector<std::string> names;
  if (!elements.empty()) {
    for (const auto& a : elements[0].attributes) names.push_back(a.first);
  }
  return names;
}

// Gives "?" when no element could be parsed, so the caller's comparison fails with a visible value
// instead of reading past the end.
std::string attribute(const StorObjectC* node, const char* name) {
  std::vector<quenvex_test::XmlElement> elements;
  EXPECT_TRUE(quenvex_test::ParsesAsXml(element(node), &elements));
  return elements.empty() ? std::string("?") : elements[0].attribute(name);
}

// A bare controller to hang nodes on.
struct Bare {
  // The order of the members matters: ctrl is built from system and channel from ctrl. The raw
  // pointers need no delete, since destroying system takes the tree below it along.
  SystemC system{nullptr};
  AdapterC* ctrl = new AdapterC(&system, as<EnumAdapterType>(1), 0, as<EnumControllerStatus>(0), "", "", "", 0, false);
  ChannelC* channel = new SasChannelC(ctrl, 1, as<EnumSpeed>(0), false, false);
  // The drive takes over the interface and frees it, so each call needs an interface of its own.
  // Deleting the drive early is allowed; otherwise it goes with the tree.
  HardDriveC* drive(uint32_t blocks, DeviceInterfaceC* iface = nullptr, int state = 0) {
    return new HardDriveC(channel, iface, blocks, nullptr, "", "", "", as<EnumSpareType>(0), "", "",
                          as<EnumPhysicalDeviceState>(state), as<EnumClusterState>(0));
  }
  // All drives made here share level 5, data space 10, parity space 5 and state 2, which the test
  // of the defaults finds again in the output.
  LogicalDriveC* ld(uint32_t id, ArrayC* array = nullptr) {
    return new LogicalDriveC(ctrl, array, id, as<EnumRaidLevel>(5), 10, 5, as<EnumLogicalDeviceState>(2), false);
  }
};

// ---- kinds -------------------------------------------------------------------------------

TEST(TreeKinds, KindNamesElementsAndTheirBases) {
  SampleTree t;
  // The type name tells the exact class, while the element name may be shared by several classes.
  // The kinds listed are samples and need not be complete.
  struct Case {
    StorObjectC* node;
    const char* typeName;
    const char* element;
    std::vector<const char*> kinds;
    const char* notKind;
  };
  // The five channel classes are all written as Channel and the four chunk classes all as Chunk. A
  // reader of the XML can tell them apart only by the typeName attribute.
  const Case cases[] = {
      {t.system, "System", "System", {"System", "StorObject", "Serializable"}, "Controller"},
      {t.ctrl0, "Controller", "Controller", {"Controller", "StorObject"}, "System"},
      {t.scsi, "ScsiChannel", "Channel", {"ScsiChannel", "Channel", "StorObject"}, "SataChannel"},
      {t.sata, "SataChannel", "Channel", {"SataChannel", "Channel"}, "ScsiChannel"},
      {t.sas, "SasChannel", "Channel", {"SasChannel", "Channel"}, "AtaChannel"},
      {t.fibre, "FibreChannel", "Channel", {"FibreChannel", "Channel"}, "SasChannel"},
      {t.ata, "AtaChannel", "Channel", {"AtaChannel", "Channel"}, "FibreChannel"},
      {t.d0, "HardDrive", "HardDrive", {"HardDrive", "PhysicalDevice", "StorObject"}, "CDROMDrive"},
      {t.cdrom, "CDROMDrive", "CDROMDrive", {"CDROMDrive", "PhysicalDevice"}, "HardDrive"},
      {t.tape, "TapeDrive", "TapeDrive", {"TapeDrive", "PhysicalDevice"}, "HardDrive"},
      {t.other, "PhysicalDevice", "PhysicalDevice", {"PhysicalDevice", "Serializable"}, "HardDrive"},
      {t.enclosure, "SafteEnclosure", "Enclosure", {"SafteEnclosure", "Enclosure", "PhysicalDevice"}, "HardDrive"},
      {t.fan0, "SafteFan", "Fan", {"SafteFan", "EnclosureItem", "StorObject"}, "SafteSlot"},
      {t.psu, "SaftePowerSupply", "PowerSupply", {"SaftePowerSupply", "EnclosureItem"}, "SafteFan"},
      {t.slot0, "SafteSlot", "Slot", {"SafteSlot", "EnclosureItem"}, "SafteFan"},
      {t.sensor, "SafteTempSensor", "TempSensor", {"SafteTempSensor", "EnclosureItem"}, "PhysicalDevice"},
      {t.array0, "Array", "Array", {"Array", "StorObject"}, "LogicalDrive"},
      {t.ld0, "LogicalDrive", "LogicalDrive", {"LogicalDrive", "StorObject"}, "Array"},
      {t.reserved, "HardDriveChunk", "Chunk", {"HardDriveChunk", "Chunk"}, "HardDriveDataChunk"},
      {quenvex_test::DataChunksOf(t.d0).front(), "HardDriveDataChunk", "Chunk",
       {"HardDriveDataChunk", "HardDriveChunk", "Chunk", "StorObject", "Serializable"}, "LogicalDriveChunk"},
      {t.freeSpace, "LogicalDriveChunk", "Chunk", {"LogicalDriveChunk", "Chunk"}, "LogicalDriveDataChunk"},
      {t.top0, "LogicalDriveDataChunk", "Chunk", {"LogicalDriveDataChunk", "LogicalDriveChunk", "Chunk"},
       "HardDriveChunk"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(c.node->typeName(), c.typeName);
    EXPECT_STREQ(c.node->serializedName(), c.element) << c.typeName;
    for (const char* kind : c.kinds) EXPECT_TRUE(c.node->isInstanceOf(kind)) << c.typeName << " " << kind;
    // The refused kind is often a sibling, but for PhysicalDevice, HardDriveChunk and
    // LogicalDriveChunk it is a derived class: a node answers to its bases, never to what is
    // derived from it.
    EXPECT_FALSE(c.node->isInstanceOf(c.notKind)) << c.typeName << " " << c.notKind;
    EXPECT_FALSE(c.node->isInstanceOf(nullptr));
  }
}

TEST(TreeKinds, InterfacesAreNotNodes) {
  const std::unique_ptr<DeviceInterfaceC> ifaces[] = {
      std::make_unique<AtaDeviceInterfaceC>(as<EnumSpeed>(1), false),
      std::make_unique<FibreDeviceInterfaceC>(as<EnumSpeed>(1)),
      std::make_unique<SasDeviceInterfaceC>(as<EnumSpeed>(1)),
      std::make_unique<SataDeviceInterfaceC>(as<EnumSpeed>(1)),
      std::make_unique<ScsiDeviceInterfaceC>(as<EnumSpeed>(1), 1, 0, 0)};
  // Paired with the interfaces by index, so both arrays must keep the same order.
  const char* names[] = {"AtaDeviceInterface", "FibreDeviceInterface", "SasDeviceInterface", "SataDeviceInterface",
                         "ScsiDeviceInterface"};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_STREQ(ifaces[i]->typeName(), names[i]);
    EXPECT_STREQ(ifaces[i]->serializedName(), names[i]);
    EXPECT_TRUE(ifaces[i]->isInstanceOf("DeviceInterface"));
    EXPECT_TRUE(ifaces[i]->isInstanceOf("Serializable"));
    // Interfaces share the Serializable base with the nodes but are no StorObject, so a search of
    // the tree by kind does not meet them.
    EXPECT_FALSE(ifaces[i]->isInstanceOf("StorObject"));
  }
}

// ---- channels and interfaces -------------------------------------------------------------

TEST(TreeDevices, DeviceIdsByInterface) {
  // Holds a function instead of an object, because the drive built from the interface frees it and
  // a shared one would be freed again.
  struct Case {
    std::function<DeviceInterfaceC*()> make;
    uint32_t id;
  };
  // A SCSI device ID is the LUN times 65536 plus the SCSI ID: ID 2 on LUN 1 gives 65536 + 2 =
  // 65538. The other interfaces, and a drive without one, give 0.
  const Case cases[] = {
      {[] { return new ScsiDeviceInterfaceC(as<EnumSpeed>(0), 5, 0, 0); }, 5},
      {[] { return new ScsiDeviceInterfaceC(as<EnumSpeed>(0), 2, 1, 0); }, 65538},
      {[] { return new ScsiDeviceInterfaceC(as<EnumSpeed>(0), 15, 7, 0); }, 7 * 65536 + 15},
      {[] { return new AtaDeviceInterfaceC(as<EnumSpeed>(0), true); }, 0},
      {[] { return new FibreDeviceInterfaceC(as<EnumSpeed>(0)); }, 0},
      {[] { return new SasDeviceInterfaceC(as<EnumSpeed>(0)); }, 0},
      {[] { return new SataDeviceInterfaceC(as<EnumSpeed>(0)); }, 0},
      {[]() -> DeviceInterfaceC* { return nullptr; }, 0},
  };
  Bare bare;
  for (const Case& c : cases) {
    DeviceInterfaceC* iface = c.make();
    // The last case has no interface to ask, but the drive must still be built and get the ID 0.
    if (iface != nullptr) {
      EXPECT_EQ(iface->getDeviceID(), c.id);
    }
    HardDriveC* drive = bare.drive(1000, iface);
    EXPECT_EQ(drive->deviceID, c.id);
    delete drive;  // frees the interface (ASan)
  }
}

TEST(TreeDevices, AttributeSequences) {
  SampleTree t;
  // The sequence is put together from parts: head, what the interface adds, identity, and for hard
  // drives the drive's own attributes. A new attribute has to go into the matching part here.
  const std::vector<std::string> head{"typeName", "attachmentType", "channelID", "deviceID", "deviceType"};
  const std::vector<std::string> identity{"vendor",      "model",        "firmwareLevel", "serialNumber",
                                          "fruNumber",   "deviceState",  "clusterState",  "wwn0",
                                          "wwn1"};
  auto join = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const std::vector<std::string> drive{"arrayID",     "numBlocks",      "blockSize",     "selfTestSupported",
                                       "osPartition", "spareType",      "cacheMode",     "smartSupported",
                                       "smartEnabled", "smartError"};
  // Without an interface, vendor follows deviceType directly.
  EXPECT_EQ(attributeNames(t.other), join({head, identity}));
  // The interface's attributes stand inside the device's element, between deviceType and vendor.
  // SCSI adds three to the two that the others share.
  EXPECT_EQ(attributeNames(t.cdrom),
            join({head, {"interfaceType", "negotiatedSpeed", "scsiID", "scsiLUN", "scsiDeviceType"}, identity}));
  EXPECT_EQ(attributeNames(t.fibreDrive), join({head, {"interfaceType", "negotiatedSpeed"}, identity, drive}));
  EXPECT_EQ(attributeNames(t.ataDrive),
            join({head, {"interfaceType", "negotiatedSpeed", "isAtaMaster"}, identity, drive}));
  // The name assignedTo comes last and is missing from the two hard drives above, so the attribute
  // is not written for every drive.
  EXPECT_EQ(attributeNames(t.sasDrive),
            join({head, {"interfaceType", "negotiatedSpeed"}, identity, drive, {"assignedTo"}}));
  EXPECT_EQ(attribute(t.cdrom, "deviceType"), "5");
  EXPECT_EQ(attribute(t.tape, "deviceType"), "1");
  EXPECT_EQ(attribute(t.enclosure, "deviceType"), "3");
}

TEST(TreeDevices, ChannelAttributesFollowTheController) {
  SampleTree t;
  EXPECT_EQ(attributeNames(t.scsi).back(), "initiatorID");
  EXPECT_EQ(attributeNames(t.ata).back(), "isClustered");
  // The number is changed after the channel was built and the channel still writes 42: it asks its
  // controller when writing and keeps no copy.
  t.ctrl1->controllerID = 42;
  EXPECT_EQ(attribute(t.ata, "adapterID"), "42");
}

TEST(TreeDevices, ChannelsStandAheadOfArraysAndLogicalDrives) {
  Bare bare;  // its channel came first
  auto* ld = bare.ld(0);
  auto* array = new ArrayC(bare.ctrl, 0);
  auto* second = new ScsiChannelC(bare.ctrl, 2, as<EnumSpeed>(0), 7, false, false);
  auto* third = new AtaChannelC(bare.ctrl, 3, as<EnumSpeed>(0), false, false);
  // The controller's children were made in the order channel, ld, array, second, third. Later
  // channels are put in before the first child that is no channel, and both groups keep their own
  // order.
  EXPECT_EQ(bare.ctrl->getChildrenList(), (std::vector<StorObjectC*>{bare.channel, second, third, ld, array}));
  EXPECT_EQ(third->getParent(), bare.ctrl);
}

// ---- controllers -------------------------------------------------------------------------

TEST(TreeController, FeaturesAreCopiedOrderedAndOverwritten) {
  Bare bare;
  AdapterFeaturesC& f = bare.ctrl->features;
  // One buffer is reused for several names, so a table that kept the pointer would see its keys
  // change afterwards.
  char name[16];
  std::strcpy(name, "featRaid5");
  f.set(name, 1);
  std::strcpy(name, "featRaid0");  // the table kept its own copy of the first name
  f.set(name, 0);
  std::strcpy(name, "scratch");
  // Setting a known name replaces its value and adds no entry, so the size stays at 2.
  f.set("featRaid5", 3);
  EXPECT_EQ(f.size(), 2u);
  EXPECT_EQ(f.getValue("featRaid5"), 3);
  // An absent feature reads as 0, just like featRaid0, which was stored with 0. Only exists can
  // tell the two apart.
  EXPECT_EQ(f.getValue("featAbsent"), 0);
  EXPECT_FALSE(f.exists("featAbsent"));
  EXPECT_TRUE(f.exists("featRaid0"));
  const std::vector<std::string> names = attributeNames(bare.ctrl);
  // Ends the test early if the list is too short, since the next lines count back three places
  // from its end.
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names[names.size() - 3], "batStatus");
  // The features follow batStatus in the order of their names, although featRaid5 was set first.
  EXPECT_EQ(names[names.size() - 2], "featRaid0");
  EXPECT_EQ(names[names.size() - 1], "featRaid5");
  f.remove("featRaid0");
  EXPECT_FALSE(f.exists("featRaid0"));
  f.clear();
  EXPECT_EQ(attributeNames(bare.ctrl).back(), "batStatus");
}

TEST(TreeController, DefaultsBeforeTheBuilderSetsThem) {
  Bare bare;
  EXPECT_NE(element(bare.ctrl).find(" vendor=\"\" model=\"\" "), std::string::npos);
  // The closing slash is part of the text searched for, so this also shows that batStatus ends the
  // element while no feature is set.
  EXPECT_NE(element(bare.ctrl).find(" alarmState=\"0\" installedMemory=\"0\" cacheMemory=\"0\" isClustered=\"false\" "
                                    "batStatus=\"1\"/>"),
            std::string::npos);
}

TEST(TreeController, DeleteTopLogicalsMatchesOnlyDrivesBuiltOnLogicalDrives) {
  Bare bare;
  auto* member = bare.ld(0);
  auto* top = bare.ld(1);
  auto* onDrives = bare.ld(2);
  bare.drive(1000)->addAssignment(onDrives);
  bare.drive(1000)->addAssignment(member);
  // The first argument consumes the chunk and the second owns it. Both logical drives list the
  // chunk, so the filter has to look at the role and not just at the presence of a data chunk.
  new LogicalDriveDataChunk(top, member, 0, 10, 0, as<EnumChunkState>(0));
  DeleteTopLogicals filter;
  EXPECT_TRUE(filter.isMatch(top));
  EXPECT_FALSE(filter.isMatch(member));  // lists the same chunk, but as its owner
  // This one consumes a data chunk too, but the chunk belongs to a hard drive, which does not make
  // a top logical drive.
  EXPECT_FALSE(filter.isMatch(onDrives));
  // Nodes of other classes and null are refused without harm, so the filter may be run over a
  // controller's mixed list of children.
  EXPECT_FALSE(filter.isMatch(bare.channel));
  EXPECT_FALSE(filter.isMatch(nullptr));
}

// Records the order in which logical drives are destroyed.
std::vector<uint32_t> gDestroyed;
class RecordingLD : public LogicalDriveC {
 public:
  RecordingLD(AdapterC* a, uint32_t id)
      : LogicalDriveC(a, nullptr, id, as<EnumRaidLevel>(0), 0, 0, as<EnumLogicalDeviceState>(2), false) {}
  // The body of a derived destructor runs before the base's, so the ID can still be read here.
  ~RecordingLD() override { gDestroyed.push_back(logicalDriveID); }
};

TEST(TreeController, TeardownDeletesTopLogicalDrivesFirst) {
  // The record is global and may hold entries of an earlier run.
  gDestroyed.clear();
  {
    Bare bare;
    auto* member = new RecordingLD(bare.ctrl, 0);
    auto* plain = new RecordingLD(bare.ctrl, 1);
    auto* top = new RecordingLD(bare.ctrl, 2);
    bare.drive(1000)->addAssignment(member);
    bare.drive(1000)->addAssignment(plain);
    new LogicalDriveDataChunk(top, member, 0, 10, 0, as<EnumChunkState>(0));
  }
  // The drives were made as 0, 1, 2. Number 2 is built on number 0 and goes first; the others
  // follow in list order.
  EXPECT_EQ(gDestroyed, (std::vector<uint32_t>{2, 0, 1}));
}

// ---- enclosures --------------------------------------------------------------------------

TEST(TreeEnclosure, ItemsAreNumberedPerKind) {
  Bare bare;
  auto* enc = new SafteEnclosureC(bare.channel, nullptr, "", "", "", "", "");
  // This value asks the enclosure for the next free number of the item's kind, while other values
  // are taken as they are.
  const uint32_t next = EnclosureItemC::kNextNumber;
  SafteFanC* fans[3];
  for (auto& fan : fans) fan = new SafteFanC(enc, as<SafteFanC::STATUS>(0), next);
  SafteSlotC* slots[2];
  // Each kind has its own counter, so the slots start at 0 again although three fans exist
  // already.
  for (auto& slot : slots) slot = new SafteSlotC(enc, 0, 0, next);
  EXPECT_EQ(fans[0]->itemNum, 0u);
  EXPECT_EQ(fans[2]->itemNum, 2u);
  EXPECT_EQ(slots[1]->itemNum, 1u);
  EXPECT_EQ(attribute(enc, "numFans"), "3");
  EXPECT_EQ(attribute(enc, "numSlots"), "2");
  // A number brought along leaves the counter alone; the next automatic one repeats.
  auto* five = new SafteFanC(enc, as<SafteFanC::STATUS>(0), 5);
  auto* after = new SafteFanC(enc, as<SafteFanC::STATUS>(0), next);
  EXPECT_EQ(five->itemNum, 5u);
  // The counter stood at 3 after three fans. The fan that brought number 5 did not move it, so
  // this one gets 3 and not 6.
  EXPECT_EQ(after->itemNum, 3u);
  auto* numberedSlot = new SafteSlotC(enc, 0, 0, 1);
  // Three slots now exist, but the count covers only those numbered automatically.
  EXPECT_EQ(enc->numSlots, 2u);
  // A kind outside 1 to 4 keeps the request.
  auto* odd = new EnclosureItemC(enc, as<EnclosureItemC::ITEM_TYPE>(7), next);
  // No counter serves this kind, so the request value itself stays as the number and is written
  // out as an unsigned 32-bit value.
  EXPECT_EQ(attribute(odd, "itemNum"), "4294967295");
  // An rfind from position 0 that gives 0 means the text starts with the pattern. An item of no
  // special class uses its type name as the element name.
  EXPECT_EQ(element(odd).rfind("<EnclosureItem typeName=\"EnclosureItem\" ", 0), 0u);
  // Lookups by kind and number: the first in list order.
  EXPECT_EQ(enc->getItem(EnclosureItemC::FAN, 1), fans[1]);
  EXPECT_EQ(enc->getItem(EnclosureItemC::DEVICE_SLOT, 1), slots[1]);
  // Two slots carry the number 1, and the one listed earlier is found. Numbers need not be unique
  // within a kind.
  EXPECT_NE(enc->getItem(EnclosureItemC::DEVICE_SLOT, 1), numberedSlot);
  EXPECT_EQ(enc->getItem(EnclosureItemC::FAN, 9), nullptr);
  EXPECT_EQ(enc->getItem(EnclosureItemC::POWER_SUPPLY, 0), nullptr);
}

TEST(TreeEnclosure, SlotStatusBitsAndTemperature) {
  Bare bare;
  auto* enc = new SafteEnclosureC(bare.channel, nullptr, "", "", "", "", "");
  struct Case {
    unsigned char status;
    bool inserted, ready, prepared;
  };
  // Bit 0 means inserted, bit 1 ready and bit 2 prepared: 0x05 is 101 in binary, so inserted and
  // prepared but not ready. In 0xF8 only the five upper bits are set, and they are ignored.
  const Case cases[] = {{0x05, true, false, true}, {0xF8, false, false, false}, {0x07, true, true, true},
                        {0x02, false, true, false}};
  for (const Case& c : cases) {
    auto* slot = new SafteSlotC(enc, 3, c.status, EnclosureItemC::kNextNumber);
    EXPECT_EQ(slot->deviceInserted, c.inserted) << int(c.status);
    EXPECT_EQ(slot->readyForInsertionRemoval, c.ready) << int(c.status);
    EXPECT_EQ(slot->preparedForOperation, c.prepared) << int(c.status);
  }
  auto* sensor = new SafteTempSensorC(enc, 0, true, EnclosureItemC::kNextNumber);
  EXPECT_EQ(attribute(sensor, "temperature"), "0");  // the constructor keeps its value
  // The setter takes a raw reading and subtracts 10: 0 becomes -10 and 255 becomes 245. The
  // constructor does no such conversion, so the two ways in must not be mixed up.
  sensor->setTemperature(0);
  EXPECT_EQ(attribute(sensor, "temperature"), "-10");
  sensor->setTemperature(0xFF);
  EXPECT_EQ(sensor->temperature, 245);
}

TEST(TreeEnclosure, ItemsAreFoundOnlyByTheAllUnsetAddress) {
  SampleTree t;
  Addr a;
  // An enclosure item puts nothing into the address, which leaves it equal to a fresh one.
  t.slot0->initAddr(a);
  EXPECT_EQ(a, Addr());
  Addr withDevice;
  withDevice.deviceID = 15;
  for (StorObjectC* n : t.nodes()) {
    if (n->isInstanceOf("EnclosureItem")) {
      // An address with even one field set cannot lead to an item. The search may find another
      // node or none; both pass.
      EXPECT_NE(t.system->getChild(withDevice, true), n);
    }
  }
}

// ---- arrays, logical drives and chunks ---------------------------------------------------

TEST(TreeStorage, AssignmentMakesADataChunkPastTheReservedArea) {
  struct Case {
    uint32_t blocks;
    uint32_t chunkBlocks;
  };
  // The chunk gets what is left after the first 128 blocks: 1000 - 128 = 872. Drives of 128 blocks
  // or fewer get 0, where a plain unsigned subtraction for 100 would wrap round to a huge number.
  const Case cases[] = {{1000, 872}, {129, 1}, {128, 0}, {100, 0}, {0, 0}};
  for (const Case& c : cases) {
    Bare bare;
    HardDriveC* drive = bare.drive(c.blocks);
    LogicalDriveC* ld = bare.ld(3);
    drive->addAssignment(ld);
    const auto chunks = quenvex_test::DataChunksOf(drive);
    ASSERT_EQ(chunks.size(), 1u);
    // The start is 128 even on a drive with fewer blocks; only the length drops to 0.
    EXPECT_EQ(chunks[0]->startBlock, 128u);
    EXPECT_EQ(chunks[0]->numBlocks, c.chunkBlocks) << c.blocks;
    EXPECT_EQ(chunks[0]->chunkType, 3);
    EXPECT_EQ(chunks[0]->chunkState, 0);
    EXPECT_EQ(chunks[0]->consumer, ld);
    // The chunk stands in two lists: the drive is its parent, the logical drive merely consumes
    // it.
    EXPECT_EQ(chunks[0]->getParent(), drive);
    EXPECT_EQ(ld->getChildrenList(), std::vector<StorObjectC*>{chunks[0]});
    // The drive was made with 0 for both values, so it is the assignment that sets state 4 and
    // spare type 2.
    EXPECT_EQ(drive->deviceState, 4);
    EXPECT_EQ(drive->spareType, 2);
  }
}

TEST(TreeStorage, RepeatedAssignmentRepeatsTheIdAndTheChunk) {
  Bare bare;
  HardDriveC* drive = bare.drive(1000);
  LogicalDriveC* a = bare.ld(0);
  LogicalDriveC* b = bare.ld(3);
  drive->addAssignment(a);
  drive->addAssignment(b);
  // Assigning the same logical drive again is not filtered out: it adds a third entry and a third
  // chunk.
  drive->addAssignment(a);
  EXPECT_EQ(attribute(drive, "assignedTo"), "0,3,0");
  EXPECT_EQ(quenvex_test::DataChunksOf(drive).size(), 3u);
  delete a;  // both of its entries and both of its chunks go
  EXPECT_EQ(attribute(drive, "assignedTo"), "3");
  EXPECT_EQ(quenvex_test::DataChunksOf(drive).size(), 1u);
  // The remaining chunk goes with the drive and must also leave the list of b, which would
  // otherwise keep a pointer to a deleted node.
  delete drive;  // the logical drive loses the consumed chunk
  EXPECT_TRUE(b->getChildrenList().empty());
}

TEST(TreeStorage, EditedAssignmentListsStillSeparateSafely) {
  // A builder may edit the public list; the drive and the logical drive still leave each other.
  Bare bare;
  HardDriveC* drive = bare.drive(1000);
  LogicalDriveC* ld = bare.ld(0);
  drive->addAssignment(ld);
  // The list of assignments no longer mentions the logical drive, but the chunk still joins the
  // two. Deleting the drive must therefore not depend on this list alone.
  drive->assignments.clear();
  delete drive;
  delete ld;  // ASan: nothing left pointing at the drive
  HardDriveC* other = bare.drive(1000);
  LogicalDriveC* kept = bare.ld(1);
  other->addAssignment(kept);
  // Now there are two entries but one chunk. Deleting the logical drive has to drop every entry
  // that names it, not one for each chunk.
  other->assignments.push_back(kept);
  delete kept;
  EXPECT_TRUE(other->assignments.empty());
}

TEST(TreeStorage, DataChunkMarksAnUnusedDriveInUse) {
  Bare bare;
  LogicalDriveC* ld = bare.ld(0);
  // Only state 0 is changed, to 1. The other states stay as they are when a data chunk is added
  // directly, without going through addAssignment.
  for (int state : {0, 4, 1, 3}) {
    HardDriveC* drive = bare.drive(1000, nullptr, state);
    new HardDriveDataChunk(ld, drive, 128, 10, 0, as<EnumChunkState>(0), as<EnumChunkType>(3));
    EXPECT_EQ(drive->deviceState, state == 0 ? 1 : state);
  }
}

TEST(TreeStorage, ArrayListsMembersOnceAndClearsThemOnRemoval) {
  Bare bare;
  auto* array = new ArrayC(bare.ctrl, 4);
  HardDriveC* drive = bare.drive(1000);
  // Giving the array to the constructor is enough to enter the logical drive in the array's list,
  // which is why it stands there before the hard drive.
  LogicalDriveC* ld = bare.ld(0, array);
  array->addHardDrive(drive);
  array->addHardDrive(drive);
  EXPECT_EQ(array->getChildrenList(), (std::vector<StorObjectC*>{ld, drive}));
  // The array only refers to its members. The hard drive keeps its channel as parent and the
  // logical drive its controller, also after removal.
  EXPECT_EQ(drive->getParent(), bare.channel);
  EXPECT_EQ(attribute(drive, "arrayID"), "4");
  EXPECT_EQ(attribute(ld, "arrayID"), "4");
  array->removeHardDrive(drive);
  array->removeLogicalDrive(ld);
  EXPECT_TRUE(array->getChildrenList().empty());
  // The value 2147483647, the largest signed 32-bit number, is written when a drive belongs to no
  // array. Removal has to bring it back, or the drive would go on naming array 4.
  EXPECT_EQ(attribute(drive, "arrayID"), "2147483647");
  EXPECT_EQ(attribute(ld, "arrayID"), "2147483647");
  EXPECT_EQ(ld->getParent(), bare.ctrl);
}

TEST(TreeStorage, LogicalDriveDefaults) {
  Bare bare;
  LogicalDriveC* ld = bare.ld(6);
  // Compares the whole element, so a new, renamed or moved attribute shows up here. The ID, state,
  // level and spaces come from the arguments; the rest is what the constructor sets, including 1
  // for stripeSize and writeCacheState.
  EXPECT_EQ(element(ld),
            "<LogicalDrive typeName=\"LogicalDrive\" attachmentType=\"none\" adapterID=\"0\" arrayID=\"2147483647\" "
            "logicalDriveID=\"6\" logicalName=\"\" state=\"2\" subState=\"2147483647\" raidLevel=\"5\" dataSpace=\"10\" "
            "paritySpace=\"5\" blockedAccess=\"false\" stripeSize=\"1\" osPartition=\"false\" readCacheSetting=\"0\" "
            "writeCacheSetting=\"0\" writeCacheState=\"1\"/>");
}

TEST(TreeStorage, ChunkAddresses) {
  Bare bare;
  HardDriveC* drive = bare.drive(1000, new ScsiDeviceInterfaceC(as<EnumSpeed>(0), 2, 0, 0));
  auto* chunk = new HardDriveChunk(drive, 128, 10, as<EnumChunkType>(1), 0, as<EnumChunkState>(0));
  // Marks a field of the address as not set. A search must leave unset what the node itself does
  // not set.
  const uint32_t U = Addr::NotSet;
  // A chunk has the address of its drive plus its start block. Here that is controller 0, channel
  // 1, device 2 and block 128.
  EXPECT_EQ(bare.system.getChild(Addr(0, U, U, 1, 2, 128), true), chunk);
  // The same address without the block leads to the drive itself.
  EXPECT_EQ(bare.system.getChild(Addr(0, U, U, 1, 2, U), true), drive);
  LogicalDriveC* ld = bare.ld(7);
  auto* own = new LogicalDriveChunk(ld, 50, 10, as<EnumChunkType>(2), 0, as<EnumChunkState>(0));
  // A chunk of a logical drive is found by the drive's ID and the block; channel and device stay
  // unset.
  EXPECT_EQ(bare.system.getChild(Addr(0, U, 7, U, U, 50), true), own);
  auto* data = new LogicalDriveDataChunk(bare.ld(8), ld, 70, 5, 0, as<EnumChunkState>(0));
  EXPECT_EQ(data->chunkType, 0);
  // Logical drive 8 consumes the chunk, but the search goes by 7, the drive it was cut from.
  EXPECT_EQ(bare.system.getChild(Addr(0, U, 7, U, U, 70), true), data);  // its owner's address
}

// A writer that is not an XML writer: the drive's list of assignments still arrives.
class Recorder : public WriterC {
 public:
  void write(const char* n, long long v) override { add(n, std::to_string(v)); }
  void write(const char* n, unsigned long long v) override { add(n, std::to_string(v)); }
  void write(const char* n, double v) override { add(n, std::to_string(v)); }
  void write(const char* n, char v) override { add(n, std::string(1, v)); }
  void write(const char* n, bool v) override { add(n, v ? "true" : "false"); }
  // A null text becomes an empty one, because a std::string must not be built from a null pointer.
  void write(const char* n, const char* v) override { add(n, v != nullptr ? v : ""); }
  // Holds only the attribute written last. That is enough here because assignedTo ends the drive's
  // sequence.
  std::string last;

 private:
  void add(const char* name, const std::string& value) { last = std::string(name) + "=" + value; }
};

TEST(TreeStorage, AssignmentsReachAnyWriter) {
  Bare bare;
  HardDriveC* drive = bare.drive(1000);
  drive->addAssignment(bare.ld(0));
  drive->addAssignment(bare.ld(12));
  Recorder recorder;
  drive->writeTo(&recorder);
  // The IDs arrive as one text, joined by commas in the order of assignment, so the writer needs
  // no support for lists.
  EXPECT_EQ(recorder.last, "assignedTo=0,12");
}

}  // namespace
