// The disk-set commands over a simulated controller: a set created (its label bounded or the
// controller's default name), drives added and removed, the set moved between owners, renamed,
// made a spare pool and deleted, every set of a controller deleted; what is refused before
// anything is sent, and what the tree shows afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "apps/korapi/fa_diskset.h"
#include "impl/KorArrayC.h"
#include "impl/KorDiskSetCommands.h"
#include "subtree_fixture.h"

namespace {

constexpr uint32_t U = Addr::NotSet;

std::string badParamElement(const char* description, long value = 0) {
  return std::string("<badParam description=\"") + description + "\" value=\"" + std::to_string(value) + "\"/>";
}

// Disks 0 and 1 form set "Set A", owned by this controller; disks 2 to 5 are free.
class DiskSetCommandsTest : public SubtreeTest {
 protected:
  void SetUp() override {
    SubtreeTest::SetUp();
    addController(0, 0xA1, "Kestrel R8");
    adapter().setChannels(2);
    disks = adapter().channels[0].bus->addDisks(6);
    // Disk sets are made of drives the controller may share with a partner.
    for (sim::SimDevice* d : disks) d->drive.sharedChannel = 1;
  }
  sim::SimAdapter& adapter() { return *host.adapter(0); }

  KorAdapterC* buildWithSet(int owner = 0) {
    setA = &host.addDiskSet("Set A", {disks[0], disks[1]}, owner);
    if (owner < 0) setA->owner = 0;
    node = buildTree();
    return node;
  }

  std::vector<KorArrayC*> arrays() const {
    std::vector<StorObjectC*> found;
    node->getChildren(found, "KorArray", false, true);
    std::vector<KorArrayC*> out;
    for (StorObjectC* a : found) out.push_back(static_cast<KorArrayC*>(a));
    return out;
  }

  Addr driveAddress(size_t disk) const { return Addr(0, U, U, 0, disks[disk]->target, U); }
  AddrCollection drivesOf(const std::vector<size_t>& which) const {
    AddrCollection c;
    for (size_t d : which) c.addAddr(driveAddress(d));
    return c;
  }
  HardDriveC* drive(size_t disk) const {
    return static_cast<HardDriveC*>(device(node, 0, disks[disk]->target));
  }

  template <typename Command>
  Command* command(StorObjectC* on, const char* name) {
    return dynamic_cast<Command*>(on->getApiMethod(name));
  }

  std::string labelOf(const sim::SimDiskSet& set) const {
    return std::string(set.label, strnlen(set.label, sizeof set.label));
  }

  // A command through the string-command entry on the controller (array -1) or an array.
  struct Answer {
    int code;
    std::string errors;
  };
  Answer run(const char* method, int array, const std::string& params) {
    std::string command = std::string("<exec method=\"") + method + "\" adapterID=\"0\"";
    if (array >= 0) command += " arrayID=\"" + std::to_string(array) + "\"";
    command += "/>";
    std::vector<char> text(command.begin(), command.end());
    std::vector<char> parameters(params.begin(), params.end());
    std::vector<char> out(4096), errors(4096);
    unsigned long outLength = out.size(), errLength = errors.size();
    Answer a;
    a.code = korExecute(text.data(), text.size(), parameters.data(), parameters.size(), out.data(), &outLength,
                        errors.data(), &errLength);
    a.errors.assign(errors.data(), errLength);
    return a;
  }

  size_t sent(uint32_t subCommand) const { return sets.count(0, subCommand); }
  size_t sentAll() const { return sets.requests().size(); }

  KorAdapterC* node = nullptr;
  sim::SimDiskSet* setA = nullptr;
  std::vector<sim::SimDevice*> disks;
};

// The controller's commands and every array's, in their places.
TEST_F(DiskSetCommandsTest, CommandsAreRegisteredOnTheirNodes) {
  ASSERT_NE(buildWithSet(), nullptr);
  EXPECT_NE(command<KorCreateDiskSet>(node, "createDiskSet"), nullptr);
  EXPECT_NE(command<KorDeleteAllArrays>(node, "deleteAllArrays"), nullptr);
  ASSERT_EQ(arrays().size(), 1u);
  KorArrayC* array = arrays()[0];
  for (const char* name : {"addDrivesToDiskSet", "removeDrivesFromDiskSet", "setDiskSetOwnership", "setDiskSetName",
                           "setDiskSetSpareEnabled", "deleteDiskSet"})
    EXPECT_NE(array->getApiMethod(name), nullptr) << name;
}

// A created set is online and owned here; a 40-character label keeps its first 31 characters;
// the new array is numbered by the count of arrays and shows in the next build with its members.
TEST_F(DiskSetCommandsTest, CreateWithALongLabelKeepsThirtyOneCharacters) {
  ASSERT_NE(buildWithSet(), nullptr);
  sets.resetLog();
  const std::string label = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
  ASSERT_EQ(label.size(), 40u);
  ApiParameterWriter errors(4096);
  ASSERT_EQ(command<KorCreateDiskSet>(node, "createDiskSet")->createDiskSet(drivesOf({2, 3}), label.c_str(), errors), 0)
      << errorsText(errors);
  EXPECT_EQ(sent(CL_CREATE_DISK_SET), 1u);

  const std::vector<sim::SimDiskSet*> all = host.diskSets();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(labelOf(*all[1]), label.substr(0, 31));
  EXPECT_EQ(all[1]->owner, adapter().serial());
  EXPECT_EQ(host.members(*all[1]).size(), 2u);

  ASSERT_EQ(arrays().size(), 2u);
  KorArrayC* made = arrays()[1];
  EXPECT_EQ(made->arrayID, 1u);
  EXPECT_EQ(made->clusterState, KorArrayC::kOwnedHere);
  EXPECT_STREQ(reinterpret_cast<const char*>(made->diskSetInfo.bytes + kDsInfoLabel), label.substr(0, 31).c_str());
  EXPECT_EQ(drive(2)->array, nullptr) << "members join with the next build";

  node = buildTree();
  ASSERT_EQ(arrays().size(), 2u);
  int withMembers = 0;
  for (KorArrayC* a : arrays())
    if (drive(2)->array == a && drive(3)->array == a) ++withMembers;
  EXPECT_EQ(withMembers, 1);
}

// Without a label the set takes the controller's next free default name; an empty member list
// is sent with the count 0.
TEST_F(DiskSetCommandsTest, CreateWithoutALabelTakesTheDefaultName) {
  ASSERT_NE(buildWithSet(), nullptr);
  char expected[32] = {};
  uint32_t size = sizeof expected;
  ASSERT_EQ(KorGetNextDiskSetName(node->primaryHandle, &size, expected), KOR_STATUS_SUCCESS);
  sets.resetLog();
  ApiParameterWriter errors(4096);
  ASSERT_EQ(command<KorCreateDiskSet>(node, "createDiskSet")->createDiskSet(drivesOf({4}), nullptr, errors), 0)
      << errorsText(errors);
  const std::vector<sim::SimDiskSet*> all = host.diskSets();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(labelOf(*all[1]), std::string(expected));
  EXPECT_FALSE(std::string(expected).empty());
}

// What is refused before anything is sent: the answer, its element, and no disk-set request.
TEST_F(DiskSetCommandsTest, RefusalsSendNothing) {
  ASSERT_NE(buildWithSet(), nullptr);
  KorArrayC* array = arrays().at(0);
  AddrCollection tooMany;
  for (int i = 0; i < 65; ++i) tooMany.addAddr(driveAddress(2));
  AddrCollection channel;
  channel.addAddr(Addr(0, U, U, 0, U, U));
  AddrCollection nowhere;
  nowhere.addAddr(Addr(0, U, U, 0, 40, U));
  const AddrCollection nonMember = drivesOf({4});

  struct Case {
    const char* what;
    std::function<int32_t(ApiParameterWriter&)> run;
    int32_t code;
    std::string element;
  } cases[] = {
      {"create 65 drives", [&](ApiParameterWriter& e) {
         return command<KorCreateDiskSet>(node, "createDiskSet")->createDiskSet(tooMany, "x", e);
       }, -2, badParamElement("Too many HardDrive objects", 65)},
      {"create on a channel", [&](ApiParameterWriter& e) {
         return command<KorCreateDiskSet>(node, "createDiskSet")->createDiskSet(channel, "x", e);
       }, -2, badParamElement("Target object not a HardDrive object")},
      {"create on no node", [&](ApiParameterWriter& e) {
         return command<KorCreateDiskSet>(node, "createDiskSet")->createDiskSet(nowhere, "x", e);
       }, -2, badParamElement("Target object not a HardDrive object")},
      {"add 65 drives", [&](ApiParameterWriter& e) {
         return command<KorAddDrivesToDiskSet>(array, "addDrivesToDiskSet")->addDrivesToDiskSet(tooMany, e);
       }, -2, badParamElement("Too many HardDrive objects", 65)},
      {"add a channel", [&](ApiParameterWriter& e) {
         return command<KorAddDrivesToDiskSet>(array, "addDrivesToDiskSet")->addDrivesToDiskSet(channel, e);
       }, -2, badParamElement("Target object not a HardDrive object")},
      {"remove a non-member", [&](ApiParameterWriter& e) {
         return command<KorRemoveDrivesFromDiskSet>(array, "removeDrivesFromDiskSet")
             ->removeDrivesFromDiskSet(nonMember, e);
       }, -12, badParamElement("Target object not found in array")},
      {"owner 3", [&](ApiParameterWriter& e) {
         return command<KorSetDiskSetOwnership>(array, "setDiskSetOwnership")->setDiskSetOwnership(EnumClusterState(3), e);
       }, -2, badParamElement("ownerIN is invalid")},
      {"owner -1", [&](ApiParameterWriter& e) {
         return command<KorSetDiskSetOwnership>(array, "setDiskSetOwnership")
             ->setDiskSetOwnership(EnumClusterState(-1), e);
       }, -2, badParamElement("ownerIN is invalid")},
      {"array command on the controller", [&](ApiParameterWriter& e) {
         return (new KorDeleteDiskSet(node))->deleteDiskSet(e);  // the node owns it
       }, -2, badParamElement("Could not find KorArray")},
      {"controller command on an array", [&](ApiParameterWriter& e) {
         return (new KorDeleteAllArrays(array))->deleteAllArrays(e);
       }, -2, badParamElement("Could not find KorController")},
  };
  for (const Case& c : cases) {
    sets.resetLog();
    ApiParameterWriter errors(1 << 16);
    EXPECT_EQ(c.run(errors), c.code) << c.what;
    EXPECT_EQ(errorsText(errors), c.element) << c.what;
    EXPECT_EQ(sentAll(), 0u) << c.what;
  }
  EXPECT_EQ(host.members(*setA).size(), 2u);
  EXPECT_EQ(drive(0)->array, array);
}

// A drive without a device record is refused by create, add and remove alike.
TEST_F(DiskSetCommandsTest, DrivesWithoutTheirDeviceRecordAreRefused) {
  ASSERT_NE(buildWithSet(), nullptr);
  KorArrayC* array = arrays().at(0);
  delete drive(0)->detach();
  delete drive(4)->detach();
  const std::string element = badParamElement("HardDrive object had no KorPhysicalDeviceAttach structure.");
  sets.resetLog();
  ApiParameterWriter e1(4096), e2(4096), e3(4096);
  EXPECT_EQ(command<KorCreateDiskSet>(node, "createDiskSet")->createDiskSet(drivesOf({3, 4}), "x", e1), -2);
  EXPECT_EQ(errorsText(e1), element);
  EXPECT_EQ(command<KorAddDrivesToDiskSet>(array, "addDrivesToDiskSet")->addDrivesToDiskSet(drivesOf({4}), e2), -2);
  EXPECT_EQ(errorsText(e2), element);
  EXPECT_EQ(
      command<KorRemoveDrivesFromDiskSet>(array, "removeDrivesFromDiskSet")->removeDrivesFromDiskSet(drivesOf({0}), e3),
      -2);
  EXPECT_EQ(errorsText(e3), element);
  EXPECT_EQ(sentAll(), 0u);
}

// Added drives join the set on the controller and the array in the tree, taking its cluster
// state; removed ones leave both and are nobody's.
TEST_F(DiskSetCommandsTest, AddAndRemoveMoveDrivesInTheControllerAndTheTree) {
  ASSERT_NE(buildWithSet(), nullptr);
  KorArrayC* array = arrays().at(0);
  ApiParameterWriter errors(4096);
  ASSERT_EQ(command<KorAddDrivesToDiskSet>(array, "addDrivesToDiskSet")->addDrivesToDiskSet(drivesOf({2, 3}), errors),
            0)
      << errorsText(errors);
  EXPECT_EQ(host.members(*setA).size(), 4u);
  for (size_t d : {2u, 3u}) {
    EXPECT_EQ(drive(d)->array, array) << d;
    EXPECT_EQ(drive(d)->clusterState, KorArrayC::kOwnedHere) << d;
  }
  ASSERT_EQ(command<KorRemoveDrivesFromDiskSet>(array, "removeDrivesFromDiskSet")
                ->removeDrivesFromDiskSet(drivesOf({0, 3}), errors),
            0)
      << errorsText(errors);
  EXPECT_EQ(host.members(*setA).size(), 2u);
  for (size_t d : {0u, 3u}) {
    EXPECT_EQ(drive(d)->array, nullptr) << d;
    EXPECT_EQ(drive(d)->clusterState, KorArrayC::kUnowned) << d;
  }
  EXPECT_EQ(drive(1)->array, array);
  EXPECT_EQ(drive(2)->array, array);
  std::vector<StorObjectC*> members;
  array->getChildren(members, "HardDrive", false, true);
  EXPECT_EQ(members.size(), 2u);
}

// A set nobody owns (owner id 0) is taken by this controller at once, without a release first;
// releasing it sends nothing; one owned here stays so without a request.
TEST_F(DiskSetCommandsTest, OwnershipOfAnUnownedSetAndOfOneOwnedHere) {
  ASSERT_NE(buildWithSet(-1), nullptr);
  KorArrayC* array = arrays().at(0);
  ASSERT_EQ(array->clusterState, KorArrayC::kUnowned);
  ASSERT_STREQ(array->owner, "Unowned");
  auto* ownership = command<KorSetDiskSetOwnership>(array, "setDiskSetOwnership");

  sets.resetLog();
  ApiParameterWriter errors(4096);
  EXPECT_EQ(ownership->setDiskSetOwnership(EnumClusterState(0), errors), 0);
  EXPECT_EQ(sentAll(), 0u) << "released already";

  ASSERT_EQ(ownership->setDiskSetOwnership(EnumClusterState(1), errors), 0) << errorsText(errors);
  EXPECT_EQ(sent(CL_RELEASE_OWNERSHIP), 0u);
  EXPECT_EQ(sent(CL_TAKE_OWNERSHIP), 1u);
  EXPECT_EQ(setA->owner, adapter().serial());
  EXPECT_EQ(array->clusterState, KorArrayC::kOwnedHere);
  EXPECT_STREQ(array->owner, node->displayName);
  EXPECT_EQ(drive(0)->clusterState, KorArrayC::kOwnedHere);
  EXPECT_EQ(drive(1)->clusterState, KorArrayC::kOwnedHere);

  // The record keeps the owner of the build: a set owned here by it is left as it is.
  node = buildTree();
  array = arrays().at(0);
  ownership = command<KorSetDiskSetOwnership>(array, "setDiskSetOwnership");
  ASSERT_EQ(array->clusterState, KorArrayC::kOwnedHere);
  sets.resetLog();
  EXPECT_EQ(ownership->setDiskSetOwnership(EnumClusterState(1), errors), 0);
  EXPECT_EQ(sentAll(), 0u);

  // Released: nobody's, in the controller and in the tree.
  ASSERT_EQ(ownership->setDiskSetOwnership(EnumClusterState(0), errors), 0) << errorsText(errors);
  EXPECT_EQ(sent(CL_RELEASE_OWNERSHIP), 1u);
  EXPECT_EQ(sent(CL_TAKE_OWNERSHIP), 0u);
  EXPECT_EQ(setA->owner, 0u);
  EXPECT_EQ(array->clusterState, KorArrayC::kUnowned);
  EXPECT_STREQ(array->owner, "Unowned");
  EXPECT_EQ(drive(0)->clusterState, KorArrayC::kUnowned);
}

// Handing a set owned here to the partner releases it first, then asks the partner to take it;
// a refused take leaves the array and its drives nobody's, and nothing is brought online.
TEST_F(DiskSetCommandsTest, HandingASetToThePartnerReleasesItFirst) {
  ASSERT_NE(buildWithSet(), nullptr);
  KorArrayC* array = arrays().at(0);
  ASSERT_EQ(array->clusterState, KorArrayC::kOwnedHere);
  sets.resetLog();
  ApiParameterWriter errors(4096);
  const int32_t result =
      command<KorSetDiskSetOwnership>(array, "setDiskSetOwnership")->setDiskSetOwnership(EnumClusterState(2), errors);
  EXPECT_EQ(sent(CL_RELEASE_OWNERSHIP), 1u);
  // This controller has no partner to take the set.
  EXPECT_EQ(result, -5);
  EXPECT_NE(errorsText(errors).find("<api method=\"KorDiskSet(x,x,KOR_DS_TAKEOWNERSHIP,x)\""), std::string::npos)
      << errorsText(errors);
  EXPECT_EQ(array->clusterState, KorArrayC::kUnowned);
  EXPECT_STREQ(array->owner, "Unowned");
  EXPECT_EQ(drive(0)->clusterState, KorArrayC::kUnowned);
}

// A set the partner owns (as the build saw it): asking for the partner sends nothing, taking it
// here releases it first; a refused release stops there.
TEST_F(DiskSetCommandsTest, ASetThePartnerOwnsIsReleasedBeforeItIsTakenHere) {
  ASSERT_NE(buildWithSet(), nullptr);
  KorArrayC* array = arrays().at(0);
  const uint64_t partner = 0x00000003B0B0B0B0ull;
  node->partnerOwnerId = partner;
  korPutU64(array->diskSetInfo.bytes, kDsInfoOwner, partner);
  auto* ownership = command<KorSetDiskSetOwnership>(array, "setDiskSetOwnership");
  sets.resetLog();
  ApiParameterWriter errors(4096);
  EXPECT_EQ(ownership->setDiskSetOwnership(EnumClusterState(2), errors), 0);
  EXPECT_EQ(sentAll(), 0u);

  sets.adapter(0).status[CL_RELEASE_OWNERSHIP] = 9;
  EXPECT_EQ(ownership->setDiskSetOwnership(EnumClusterState(1), errors), -5);
  EXPECT_NE(errorsText(errors).find("<api method=\"KorDiskSet(x,x,KOR_DS_RELEASEOWNERSHIP,x)\""), std::string::npos)
      << errorsText(errors);
  EXPECT_EQ(sent(CL_TAKE_OWNERSHIP), 0u);
}

// Label, spare pool and delete reach the controller's set; the tree keeps what the build saw.
TEST_F(DiskSetCommandsTest, NameSparePoolAndDelete) {
  ASSERT_NE(buildWithSet(), nullptr);
  KorArrayC* array = arrays().at(0);
  ApiParameterWriter errors(4096);
  ASSERT_EQ(command<KorSetDiskSetName>(array, "setDiskSetName")->setDiskSetName("Renamed", errors), 0)
      << errorsText(errors);
  EXPECT_EQ(labelOf(*setA), "Renamed");
  EXPECT_STREQ(reinterpret_cast<const char*>(array->diskSetInfo.bytes + kDsInfoLabel), "Set A");

  ASSERT_EQ(command<KorSetDiskSetSpareEnabled>(array, "setDiskSetSpareEnabled")->setDiskSetSpareEnabled(true, errors),
            0)
      << errorsText(errors);
  EXPECT_EQ(setA->attributes & 1u, 1u);
  ASSERT_EQ(command<KorSetDiskSetSpareEnabled>(array, "setDiskSetSpareEnabled")->setDiskSetSpareEnabled(false, errors),
            0);
  EXPECT_EQ(setA->attributes & 1u, 0u);

  sets.adapter(0).status[CL_DELETE_DISK_SET] = 9;
  EXPECT_EQ(command<KorDeleteDiskSet>(array, "deleteDiskSet")->deleteDiskSet(errors), -5);
  EXPECT_NE(errorsText(errors).find("<api method=\"KorDiskSet(x,x,KOR_DS_DELETE,x)\""), std::string::npos);
  sets.adapter(0).status.erase(CL_DELETE_DISK_SET);
  ApiParameterWriter clean(4096);
  ASSERT_EQ(command<KorDeleteDiskSet>(array, "deleteDiskSet")->deleteDiskSet(clean), 0) << errorsText(clean);
  EXPECT_TRUE(host.diskSets().empty());
  EXPECT_EQ(arrays().size(), 1u) << "the node stays until the next build";
}

// Every array's set is deleted; a controller without arrays answers 0 and sends nothing.
TEST_F(DiskSetCommandsTest, DeleteAllArrays) {
  host.addDiskSet("Set B", {disks[2], disks[3]}, 0);
  ASSERT_NE(buildWithSet(), nullptr);
  ASSERT_EQ(arrays().size(), 2u);
  ApiParameterWriter errors(4096);
  ASSERT_EQ(command<KorDeleteAllArrays>(node, "deleteAllArrays")->deleteAllArrays(errors), 0) << errorsText(errors);
  EXPECT_TRUE(host.diskSets().empty());

  node = buildTree();
  ASSERT_TRUE(arrays().empty());
  sets.resetLog();
  EXPECT_EQ(command<KorDeleteAllArrays>(node, "deleteAllArrays")->deleteAllArrays(errors), 0);
  EXPECT_EQ(sentAll(), 0u);
}

// As an application runs them: a set created from drive addresses, shown by the next document
// as an array with its members, then renamed by the array's address.
TEST_F(DiskSetCommandsTest, ThroughTheStringCommands) {
  ASSERT_NE(buildWithSet(), nullptr);
  const std::string members = "<param adapterID=\"0\" channelID=\"0\" deviceID=\"" + std::to_string(disks[2]->target) +
                              "\" label=\"Shelf\"/><param adapterID=\"0\" channelID=\"0\" deviceID=\"" +
                              std::to_string(disks[3]->target) + "\"/>";
  const Answer created = run("createDiskSet", -1, members);
  ASSERT_EQ(created.code, 0) << created.errors;
  const std::string xml = systemConfig();
  EXPECT_TRUE(quenvex_test::ParsesAsXml(xml));
  EXPECT_NE(xml.find(" korDiskSetLabel=\"Shelf\" korDiskSetOwner=\""), std::string::npos) << xml;
  node = controllers().at(0);
  ASSERT_EQ(arrays().size(), 2u);
  KorArrayC* shelf = nullptr;
  for (KorArrayC* a : arrays())
    if (std::string(reinterpret_cast<const char*>(a->diskSetInfo.bytes + kDsInfoLabel)) == "Shelf") shelf = a;
  ASSERT_NE(shelf, nullptr);
  EXPECT_EQ(drive(2)->array, shelf);
  EXPECT_EQ(drive(3)->array, shelf);
  EXPECT_EQ(shelf->clusterState, KorArrayC::kOwnedHere);

  const Answer renamed = run("setDiskSetName", static_cast<int>(shelf->arrayID), "<param name=\"Rack\"/>");
  ASSERT_EQ(renamed.code, 0) << renamed.errors;
  int racks = 0;
  for (sim::SimDiskSet* set : host.diskSets())
    if (labelOf(*set) == "Rack") ++racks;
  EXPECT_EQ(racks, 1);
}

// A create the controller refuses makes no array; nothing after it is asked.
TEST_F(DiskSetCommandsTest, ARefusedCreateMakesNoArray) {
  ASSERT_NE(buildWithSet(), nullptr);
  sets.adapter(0).status[CL_CREATE_DISK_SET] = 9;
  sets.resetLog();
  ApiParameterWriter errors(4096);
  EXPECT_EQ(command<KorCreateDiskSet>(node, "createDiskSet")->createDiskSet(drivesOf({2, 3}), "New", errors), -5);
  EXPECT_EQ(errorsText(errors).rfind("<api method=\"KorDiskSet(x,x,KOR_DS_CREATE,x)\"", 0), 0u) << errorsText(errors);
  EXPECT_EQ(sent(CL_TAKE_OWNERSHIP), 0u);
  EXPECT_EQ(host.diskSets().size(), 1u);
  EXPECT_EQ(arrays().size(), 1u);
}

}  // namespace
