// The controller's own configuration build over the simulated controller: the speed tables,
// which containers become logical drives (the two ends of a running morph among them), global
// and dedicated spares (also more than one query holds, and missing ones), enclosure slots,
// devices on buses no channel was reported for, and a build run again on the same node.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "impl/KorArrayC.h"
#include "impl/KorBuildAdapterConfig.h"
#include "sim/SimSpares.h"
#include "subtree_fixture.h"

namespace {

class ControllerBuildTest : public SubtreeTest {
 protected:
  void SetUp() override {
    SubtreeTest::SetUp();
    addController(0, 0xA1, "Kestrel R8");
    adapter().setChannels(2);
    disks = adapter().channels[0].bus->addDisks(6);
  }
  sim::SimAdapter& adapter() { return *host.adapter(0); }

  static HardDriveC* hardDrive(KorAdapterC* node, uint32_t channel, uint32_t target) {
    PhysicalDeviceC* d = device(node, channel, target);
    return d != nullptr && d->isInstanceOf("HardDrive") ? static_cast<HardDriveC*>(d) : nullptr;
  }

  std::vector<sim::SimDevice*> disks;
};

TEST(ControllerBuildSpeeds, ChannelAndInterfaceSpeedCodes) {
  const int32_t channel[] = {1, 1, 2, 2, 3, 3, 4, 5, 200, 6, 7, 300, 1, 1};
  for (uint32_t type = 0; type < 14; ++type)
    EXPECT_EQ(KorBuildAdapterConfig::channelSpeedOf(type), type == 0 ? 1 : channel[type]) << type;

  const struct {
    int32_t channel;
    uint32_t device;
    int32_t code;
  } cases[] = {
      {1, 9, 1},        {1, 10, 2},       {7, 19, 2},      {7, 20, 3},      {7, 39, 3},      {7, 79, 4},
      {7, 159, 5},      {7, 319, 6},      {7, 320, 7},     {100, 65, 100},  {100, 66, 101},  {199, 99, 101},
      {150, 132, 102},  {150, 133, 103},  {200, 199, 200}, {200, 200, 201}, {299, 399, 201}, {200, 999, 202},
      {200, 1000, 203}, {300, 299, 300},  {300, 300, 301}, {399, 599, 301}, {300, 600, 302}, {400, 299, 400},
      {400, 599, 401},  {0x7FFFFFFF, 600, 402},
  };
  for (const auto& c : cases)
    EXPECT_EQ(KorBuildAdapterConfig::interfaceSpeedOf(c.channel, c.device), c.code) << c.channel << " " << c.device;
}

// Containers 0 to 23 are shown, others only kept as information; a running morph shows as the
// drive that continues it (the morph's number, the destination's information, state 4) and the
// source drive (state 5), each the other's partner, and its destination gets no node of its own;
// a morph that is its own source shows once.
TEST_F(ControllerBuildTest, ContainersShownAndTheTwoEndsOfAMorph) {
  host.addContainer(sim::kSimMirror, {disks[0], disks[1]}, 1000, 0, 0);
  host.addContainer(sim::kSimStripe, {disks[0], disks[1]}, 1000, 0, 1);
  host.addContainer(sim::kSimStripe, {disks[2], disks[3]}, 1000, 0, 30);
  // Container 2 morphs from itself (original and source) into 5; 3 is the morph.
  host.addContainer(sim::kSimMirror, {disks[2], disks[3]}, 2000, 0, 2);
  host.addContainer(sim::kSimStripe, {disks[4], disks[5]}, 3000, 0, 5);
  host.addContainer(sim::kSimStripe, {disks[4], disks[5]}, 500, 0, 3);
  sim::SimContainers& ct = adapter().containers;
  ct.ctrInfo[3].type = kFwTypeAny;
  ct.ctrInfo[3].morphStatus = 1;
  ct.ctrInfo[3].morphRefs = {2, 2, 5, ~0u, ~0u};
  ct.ctrInfo[3].usage = 7;
  // 6 morphs as the firmware runs a morph: itself its original and source, into 7.
  host.addContainer(sim::kSimStripe, {disks[0], disks[1]}, 700, 0, 6);
  host.addContainer(sim::kSimStripe, {disks[2], disks[3]}, 800, 0, 7);
  ct.ctrInfo[6].type = kFwTypeAny;
  ct.ctrInfo[6].morphStatus = 1;
  ct.ctrInfo[6].morphRefs = {6, 6, 7, ~0u, ~0u};
  for (uint32_t m : {3u, 6u}) {
    sim::SimJob job;
    job.id = 20 + m;
    job.code = sim::kSimMorphJobCode;
    job.object = m;
    job.total = 1000;
    tasks.add(0, job);
  }

  KorAdapterC* node = buildTree();
  ASSERT_NE(node, nullptr);
  std::vector<StorObjectC*> shown;
  node->getChildren(shown, "KorLogicalDrive", false, true);
  std::vector<uint32_t> numbers;
  for (StorObjectC* d : shown) numbers.push_back(static_cast<KorLogicalDriveC*>(d)->logicalDriveID);
  EXPECT_EQ(numbers, (std::vector<uint32_t>{0, 1, 3, 2, 6})) << "no drive of 30 or of the destinations 5 and 7";
  EXPECT_NE(node->getLogicalInfoByContainerNum(30), nullptr);

  KorLogicalDriveC* continuing = logicalDrive(node, 3);
  KorLogicalDriveC* source = logicalDrive(node, 2);
  ASSERT_NE(continuing, nullptr);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(continuing->state, 4);
  EXPECT_EQ(source->state, 5);
  EXPECT_EQ(continuing->morphPartner, source);
  EXPECT_EQ(source->morphPartner, continuing);
  EXPECT_EQ(continuing->info, node->getLogicalInfoByContainerNum(5));
  EXPECT_EQ(continuing->dataSpace, 6000u) << "the destination's size";
  EXPECT_EQ(korGetU32(continuing->info->record(), kCiUsage), korGetU32(source->info->record(), kCiUsage))
      << "the original's usage";
  EXPECT_NE(subtreeXml(source).find(" morphPartnerID=\"3\""), std::string::npos);

  KorLogicalDriveC* own = logicalDrive(node, 6);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->state, 4);
  EXPECT_EQ(own->info, node->getLogicalInfoByContainerNum(7));
  EXPECT_EQ(own->morphPartner, nullptr) << "its source is itself, shown once";
}

// Global spares: a disk the controller lists gets state 4 and spare type 1; a list longer than
// one query holds is asked again at its length; a spare whose disk the device walk did not
// report stands on a placeholder. A dedicated spare is assigned to its logical drive.
TEST_F(ControllerBuildTest, GlobalAndDedicatedSpares) {
  std::vector<sim::SimDevice*> more = adapter().channels[1].bus->addDisks(15);
  for (sim::SimDevice* d : more) d->spare = sim::SimSpare::Global;
  disks[5]->spare = sim::SimSpare::Global;
  models.spares.missingSpare(0, 1 << 7 | 15, 0xC00C1E);
  host.addContainer(sim::kSimMirror, {disks[0], disks[1]}, 1000, 0, 0);
  models.spares.dedicate(*disks[4], 0, 0);

  ApiParameterWriter errors(4096);
  KorAdapterC* node = buildTree();
  ASSERT_NE(node, nullptr);
  for (uint32_t t = 0; t < 15; ++t) {
    HardDriveC* spare = hardDrive(node, 1, t);
    ASSERT_NE(spare, nullptr) << t;
    EXPECT_EQ(spare->spareType, 1) << t;
    EXPECT_EQ(spare->deviceState, 4) << t;
  }
  EXPECT_EQ(hardDrive(node, 0, 5)->spareType, 1) << "the seventeenth";
  HardDriveC* missing = hardDrive(node, 1, 15);
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->getAttachment(), nullptr) << "a placeholder";
  EXPECT_EQ(missing->spareType, 1);
  EXPECT_EQ(missing->deviceState, 2);

  HardDriveC* dedicated = hardDrive(node, 0, 4);
  ASSERT_NE(dedicated, nullptr);
  EXPECT_EQ(dedicated->spareType, 2);
  const std::string xml = subtreeXml(node);
  EXPECT_TRUE(quenvex_test::ParsesAsXml(xml));
  EXPECT_EQ(hardDrive(node, 0, 3)->spareType, 0);
  ASSERT_EQ(dedicated->assignments.size(), 1u);
  EXPECT_EQ(dedicated->assignments[0], logicalDrive(node, 0));
}

// Enclosure slots name the devices in them; a device of peripheral type 3 that no enclosure
// record names is an ordinary device of type 10; a device on a bus no channel was reported
// for hangs under a plain channel of its own.
TEST_F(ControllerBuildTest, SlotsUnmatchedEnclosuresAndUnreportedBuses) {
  sim::SimEnclosure& shelf = enclosures.add(adapter(), 1, 6);
  std::vector<sim::SimDevice*> shelved = adapter().channels[1].bus->addDisks(2);
  sim::SimEnclosures::insert(*shelf.processor, 0, *shelved[0]);
  sim::SimEnclosures::insert(*shelf.processor, 3, *shelved[1]);
  adapter().addDevice(0, 12, 0).identity("OTHER", "BOX", "1").scsi.probe[36] = 3;

  KorAdapterC* node = buildTree();
  ASSERT_NE(node, nullptr);
  for (const auto& placed : {std::make_pair(shelved[0], 0u), std::make_pair(shelved[1], 3u)}) {
    PhysicalDeviceC* d = device(node, 1, placed.first->target);
    ASSERT_NE(d, nullptr);
    auto* attach = static_cast<KorPhysicalDeviceAttach*>(d->getAttachment());
    EXPECT_EQ(attach->slot, placed.second);
    EXPECT_EQ(attach->enclosureIndex, 0u);
  }
  EXPECT_EQ(static_cast<KorPhysicalDeviceAttach*>(device(node, 0, 0)->getAttachment())->slot,
            KorPhysicalDeviceAttach::kNone);
  PhysicalDeviceC* box = device(node, 0, 12);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->typeName(), std::string("PhysicalDevice"));
  EXPECT_EQ(box->deviceType, 10);
  ASSERT_NE(box->getAttachment(), nullptr);
  EXPECT_STREQ(box->getAttachment()->typeName(), "KorPhysicalDeviceAttach");
  PhysicalDeviceC* processor = device(node, 1, 6);
  ASSERT_NE(processor, nullptr);
  EXPECT_STREQ(processor->getAttachment()->typeName(), "KorEnclosureAttach");
}

// A spare query the controller refuses is reported and the build goes on: the global one once,
// the dedicated one per logical drive.
TEST_F(ControllerBuildTest, RefusedSpareQueriesAreReportedAndTheBuildGoesOn) {
  host.addContainer(sim::kSimMirror, {disks[0], disks[1]}, 1000, 0, 0);
  host.addContainer(sim::kSimMirror, {disks[2], disks[3]}, 1000, 0, 1);
  KorAdapterC* node = buildTree();
  ASSERT_NE(node, nullptr);
  host.failAt(sim::ctKey(43), EIO);
  auto* build = dynamic_cast<ApiBuildConfig*>(node->getApiMethod("buildConfig"));
  ApiParameterWriter errors(4096);
  EXPECT_EQ(build->buildConfig(errors), 0);
  const std::string text = errorsText(errors);
  const std::string global = "<api method=\"KorFailoverSpace(x,x,KOR_FF_GET_GLOBAL_SPARE,x,x)\"";
  const std::string dedicated = "<api method=\"KorFailoverSpace(x,x,KOR_FF_GETFAILOVER,x,x)\"";
  EXPECT_EQ(text.find(global), 0u) << text;
  const size_t one = text.find(dedicated);
  ASSERT_NE(one, std::string::npos) << text;
  EXPECT_NE(text.find(dedicated, one + 1), std::string::npos) << text;
  EXPECT_NE(logicalDrive(node, 1), nullptr);
}

// An enclosure whose blocks cannot be read is passed over: its processor is a plain device of
// type 10, the next enclosure is read as ever.
TEST_F(ControllerBuildTest, AnEnclosureThatCannotBeReadIsPassedOver) {
  enclosures.add(adapter(), 1, 6);
  enclosures.add(adapter(), 1, 7);
  host.failAt(sim::enclosureKey(), EIO, 1, 1);  // the first enclosure's configuration block
  KorAdapterC* node = buildTree();
  ASSERT_NE(node, nullptr);
  PhysicalDeviceC* first = device(node, 1, 6);
  PhysicalDeviceC* second = device(node, 1, 7);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(first->typeName(), "PhysicalDevice");
  EXPECT_EQ(first->deviceType, 10);
  EXPECT_STREQ(second->getAttachment()->typeName(), "KorEnclosureAttach");
  EXPECT_EQ(static_cast<KorPhysicalDeviceAttach*>(second->getAttachment())->enclosureIndex, 1u);
}

// Disk sets become arrays numbered from 0: their member drives (taking the array's cluster
// state) and the logical drives on them; a disk set nobody owns is "Unowned"; the end of a
// member list names no drive (else the first disk would join every array).
TEST_F(ControllerBuildTest, DiskSetsAsArraysWithTheirMembers) {
  host.addDiskSet("Set A", {disks[0], disks[1]}, 0);
  sim::SimDiskSet& loose = host.addDiskSet("Loose", {disks[2], disks[3]}, 0);
  loose.owner = 0;
  host.addContainer(sim::kSimMirror, {disks[0], disks[1]}, 1000, 0, 0);
  host.addContainer(sim::kSimMirror, {disks[4], disks[5]}, 1000, 0, 1);
  KorAdapterC* node = buildTree();
  ASSERT_NE(node, nullptr);
  std::vector<StorObjectC*> arrays;
  node->getChildren(arrays, "KorArray", false, true);
  ASSERT_EQ(arrays.size(), 2u);
  auto* owned = static_cast<KorArrayC*>(arrays[0]);
  auto* unowned = static_cast<KorArrayC*>(arrays[1]);
  if (std::string(reinterpret_cast<const char*>(owned->diskSetInfo.bytes + 32)) != "Set A") std::swap(owned, unowned);
  EXPECT_EQ(static_cast<KorArrayC*>(arrays[0])->arrayID, 0u);
  EXPECT_EQ(static_cast<KorArrayC*>(arrays[1])->arrayID, 1u);
  EXPECT_EQ(owned->clusterState, 1);
  EXPECT_STREQ(owned->owner, node->displayName);
  EXPECT_EQ(unowned->clusterState, 0);
  EXPECT_STREQ(unowned->owner, "Unowned");
  for (uint32_t t : {0u, 1u}) {
    HardDriveC* member = hardDrive(node, 0, t);
    EXPECT_EQ(member->array, owned) << t;
    EXPECT_EQ(member->clusterState, 1) << t;
  }
  EXPECT_EQ(hardDrive(node, 0, 2)->array, unowned);
  EXPECT_EQ(hardDrive(node, 0, 3)->array, unowned);
  EXPECT_EQ(hardDrive(node, 0, 4)->array, nullptr);
  EXPECT_EQ(logicalDrive(node, 0)->array, owned) << "on the set's drives";
  EXPECT_EQ(logicalDrive(node, 1)->array, nullptr);
  const std::string xml = subtreeXml(owned);
  EXPECT_NE(xml.find(" clusterState=\"1\" korDiskSetId=\""), std::string::npos) << xml;
  EXPECT_NE(xml.find(" korDiskSetLabel=\"Set A\" korDiskSetOwner=\""), std::string::npos) << xml;
  EXPECT_NE(xml.find(" korDiskSetMemberCount=\"2\""), std::string::npos) << xml;
  EXPECT_TRUE(quenvex_test::ParsesAsXml(subtreeXml(node)));
}

// Enclosure counts the controller cannot mean: 0 reads no enclosure, 0xFFFFFFFF no more than
// one controller can have; the build ends either way.
TEST_F(ControllerBuildTest, EnclosureCountsAreBounded) {
  enclosures.add(adapter(), 1, 6);
  for (uint32_t count : {0u, 0xFFFFFFFFu}) {
    host.wrap(sim::enclosureKey(), [count](sim::SimRequestContext&, _FIB& fib, const sim::SimAnswer& model) {
      const int err = model();
      if (korGetU32(fib.data, 4) == (1u << 16)) {  // the count request's answer
        korPutU32(fib.data, 8, count);
        korPutU32(fib.data, 32, count);
      }
      return err;
    });
    host.resetCounts();
    KorAdapterC* node = buildTree();
    ASSERT_NE(node, nullptr) << count;
    const uint64_t asked = host.fibCount(KOR_FIB_CONTAINER_COMMAND);
    EXPECT_LT(asked, 2000u) << count;
    PhysicalDeviceC* processor = device(node, 1, 6);
    ASSERT_NE(processor, nullptr) << count;
    // With no enclosure counted the processor is a plain device; with "all of them" the first
    // is read (the model answers indexes beyond its one enclosure with a refusal).
    EXPECT_STREQ(processor->getAttachment()->typeName(), count == 0 ? "KorPhysicalDeviceAttach" : "KorEnclosureAttach")
        << count;
    host.restore(sim::enclosureKey());
  }
}

// A controller whose device walk comes back to a device it reported already: the build ends
// there, with one node per device; the enclosure processor the walk returns to keeps its one
// record (a second attachment on it would free it twice).
TEST_F(ControllerBuildTest, AWalkThatReportsADeviceAgainEnds) {
  enclosures.add(adapter(), 1, 0);
  adapter().channels[1].bus->addDisks(2);
  // After its last device the controller names the enclosure processor again, and so on round.
  host.wrap(sim::scsiKey(1), [](sim::SimRequestContext& r, _FIB& fib, const sim::SimAnswer& model) {
    const int err = model();
    if (r.adapter.number == 0 && korGetU32(fib.data, 0) == 3) {
      korPutU32(fib.data, 0, 0);
      korPutU32(fib.data, 20, sim::simDeviceId(1, 0, 0));
    }
    return err;
  });
  host.resetCounts();
  KorAdapterC* node = buildTree();
  ASSERT_NE(node, nullptr);
  std::vector<StorObjectC*> drives, shelves;
  node->getChildren(drives, "HardDrive", true, false);
  node->getChildren(shelves, "Enclosure", true, false);
  EXPECT_EQ(drives.size(), 8u);
  ASSERT_EQ(shelves.size(), 1u);
  EXPECT_STREQ(static_cast<PhysicalDeviceC*>(shelves[0])->getAttachment()->typeName(), "KorEnclosureAttach");
  EXPECT_LT(host.fibCount(KOR_FIB_CONTAINER_COMMAND), 2000u);
  EXPECT_TRUE(quenvex_test::ParsesAsXml(subtreeXml(node)));
}

// A controller that answers every container number with one and the same container and
// counts more containers than any controller has: the walk takes each number once, in rising
// order, and ends; the drives shown stop at 23.
TEST_F(ControllerBuildTest, AContainerWalkThatRepeatsOneContainerEnds) {
  host.addContainer(sim::kSimMirror, {disks[0], disks[1]}, 1000, 0, 0);
  adapter().containers.containerSlots = 0xFFFFFFFFu;
  for (uint32_t code : {178u, 153u, 5u, 165u}) {
    host.wrap(sim::ctKey(code), [](sim::SimRequestContext&, _FIB& fib, const sim::SimAnswer& model) {
      korPutU32(fib.data, 8, 0);  // whatever number is asked, container 0 answers
      return model();
    });
  }
  host.resetCounts();
  KorAdapterC* node = buildTree();
  ASSERT_NE(node, nullptr);
  // The controller numbers containers up to 0xFFFFFFFE; its API walks no further than 4095.
  EXPECT_EQ(korGetU32(node->generalInfo.bytes, kGiContainerCount), 0xFFFFFFFEu);
  ASSERT_EQ(node->logicalDriveInfos.size(), 4096u);
  for (uint32_t n = 0; n < 4096; ++n)
    ASSERT_EQ(korGetU32(node->logicalDriveInfos[n]->record(), kCiContainer), n) << "each number once, rising";
  std::vector<StorObjectC*> shown;
  node->getChildren(shown, "KorLogicalDrive", false, true);
  EXPECT_EQ(shown.size(), 24u);
  EXPECT_TRUE(quenvex_test::ParsesAsXml(subtreeXml(node)));
}

// Devices on a bus the channel enumeration did not report (the controller counted two buses
// when it was opened, one when its channels were listed): each hangs under a plain channel of
// its own with that bus's number, its interface speed from the 400 range.
TEST_F(ControllerBuildTest, DevicesOnABusNoChannelWasReportedFor) {
  adapter().channels[1].bus->addDisks(2);
  auto asked = std::make_shared<int>(0);
  host.wrap(sim::scsiKey(12), [asked](sim::SimRequestContext&, _FIB& fib, const sim::SimAnswer& model) {
    const int err = model();
    if (++*asked > 1) korPutU32(fib.data, 20 + 4, 1);  // the bus count of the bus information
    return err;
  });
  KorAdapterC* node = buildTree();
  ASSERT_NE(node, nullptr);
  std::vector<StorObjectC*> channels;
  node->getChildren(channels, "Channel", false, false);
  ASSERT_EQ(channels.size(), 3u);
  EXPECT_STREQ(channels[0]->typeName(), "ScsiChannel");
  EXPECT_EQ(channels[0]->getChildrenList().size(), 6u);
  for (size_t c = 1; c < 3; ++c) {
    auto* channel = static_cast<ChannelC*>(channels[c]);
    EXPECT_STREQ(channel->typeName(), "Channel") << c;
    EXPECT_EQ(channel->channelID, 1u) << c;
    EXPECT_EQ(channel->channelSpeed, 0x7FFFFFFF) << c;
    EXPECT_EQ(channel->getAttachment(), nullptr) << c;
    ASSERT_EQ(channel->getChildrenList().size(), 1u) << c;
    auto* disk = static_cast<HardDriveC*>(channel->getChildrenList().front());
    EXPECT_EQ(disk->deviceID, c - 1) << c;
    EXPECT_EQ(disk->deviceInterface->negotiatedSpeed, 400) << c;
  }
  EXPECT_TRUE(quenvex_test::ParsesAsXml(subtreeXml(node)));
}

// The second container's cache parameters cannot be read: it is listed all the same and the
// container walk ends after it, silently; the third container shows no drive.
TEST_F(ControllerBuildTest, TheSecondContainersCacheParametersRefused) {
  host.addContainer(sim::kSimMirror, {disks[0], disks[1]}, 1000, 0, 0);
  host.addContainer(sim::kSimMirror, {disks[2], disks[3]}, 1000, 0, 1);
  host.addContainer(sim::kSimMirror, {disks[4], disks[5]}, 1000, 0, 2);
  // The build reads a container's cache parameters after its name: the container request
  // that follows the name of container 1 fails.
  auto named = std::make_shared<bool>(false);
  host.observe(sim::ctKey(130), [named](sim::SimRequestContext&, const _FIB& fib) {
    if (korGetU32(fib.data, 8) == 1) *named = true;
  });
  host.wrap(sim::ctKey(178), [named](sim::SimRequestContext&, _FIB& fib, const sim::SimAnswer& model) {
    if (korGetU32(fib.data, 8) != 1 || !*named) return model();
    *named = false;
    return EIO;
  });
  systemConfig();
  KorAdapterC* node = controllers().at(0);
  EXPECT_EQ(errorText(), "");
  ASSERT_EQ(node->logicalDriveInfos.size(), 2u);
  std::vector<StorObjectC*> shown;
  node->getChildren(shown, "KorLogicalDrive", false, true);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(static_cast<KorLogicalDriveC*>(shown[0])->logicalDriveID, 0u);
  EXPECT_EQ(static_cast<KorLogicalDriveC*>(shown[1])->logicalDriveID, 1u);
}

// A second build on the same node makes the same subtree from fresh records: the records of
// the first run go with its drives. A controller that is not open answers -6 and keeps its
// subtree.
TEST_F(ControllerBuildTest, BuildingAgainOnTheSameNodeAndNotOpen) {
  host.addContainer(sim::kSimMirror, {disks[0], disks[1]}, 1000, 0, 0);
  host.addContainer(sim::kSimStripe, {disks[2], disks[3]}, 1000, 0, 1);
  KorAdapterC* node = buildTree();
  ASSERT_NE(node, nullptr);
  const std::string first = subtreeXml(node);
  auto* build = dynamic_cast<ApiBuildConfig*>(node->getApiMethod("buildConfig"));
  ASSERT_NE(build, nullptr);
  ApiParameterWriter errors(4096);
  EXPECT_EQ(build->buildConfig(errors), 0);
  EXPECT_EQ(subtreeXml(node), first);
  EXPECT_EQ(node->logicalDriveInfos.size(), 2u);
  EXPECT_EQ(errorsText(errors), "");

  node->korClose();
  host.removeAdapter(0);
  const size_t children = node->getChildrenList().size();
  EXPECT_EQ(build->buildConfig(errors), -6);
  EXPECT_EQ(node->logicalDriveInfos.size(), 2u);
  EXPECT_EQ(node->getChildrenList().size(), children);
  EXPECT_EQ(logicalDrive(node, 1)->info, node->logicalDriveInfos[1]);
  EXPECT_EQ(errorsText(errors), "");
}

}  // namespace
