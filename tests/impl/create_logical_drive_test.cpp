// Creating a logical drive on the simulated controller, as a caller does it: the request goes
// through korxCreateLogicalDrive (or the controller's command), the next configuration request
// shows the new drive. The extents in group order, RAID 50 groups, a RAID volume over logical
// drives, the refusals that reach no controller, failed creations and task delays, and the
// debug log that is written only when it exists.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "apps/korapi/fa_ctrecords.h"
#include "impl/KorCreateLogicalDrive.h"
#include "sim/SimNvram.h"
#include "sim/SimSpares.h"
#include "subtree_fixture.h"

namespace {

constexpr uint32_t kSetDelay = 25;

class CreateLogicalDriveTest : public SubtreeTest {
 protected:
  void SetUp() override {
    SubtreeTest::SetUp();
    addController(0, 0xA1, "Kestrel R8");
    adapter().setChannels(2);
    disks = adapter().channels[0].bus->addDisks(6);
    // A partition table of 60 entries: 20 partitions of containers per disk.
    model().memory.resize(61);
  }
  sim::SimAdapter& adapter() { return *host.adapter(0); }
  sim::SimContainers& model() { return adapter().containers; }

  // The request run by the controller's command of a freshly built tree.
  int32_t run(const LogicalDriveSpec& spec, std::string* errors = nullptr) {
    systemConfig();
    KorAdapterC* node = controllers()[0];
    auto* command = dynamic_cast<ApiCreateLogicalDrive*>(node->getApiMethod("createLogicalDrive"));
    if (command == nullptr) return 1000;
    ApiParameterWriter writer(4096);
    const int32_t code = command->createLogicalDrive(spec, writer);
    if (errors != nullptr) *errors = errorsText(writer);
    return code;
  }

  // The targets of the hard drives a logical drive's chunks lie on, in chunk order.
  static std::vector<uint32_t> chunkTargets(KorLogicalDriveC* drive) {
    std::vector<StorObjectC*> chunks;
    drive->getChildren(chunks, "HardDriveDataChunk", false, true);
    std::vector<uint32_t> targets;
    for (StorObjectC* c : chunks) targets.push_back(static_cast<HardDriveDataChunk*>(c)->drive()->deviceID);
    return targets;
  }

  std::string debugLog() const {
    std::ifstream in(root.path() + KorCreateLogicalDrive::kDebugLog);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void makeDebugLog() {
    ::mkdir((root.path() + "/var").c_str(), 0755);
    ::mkdir((root.path() + "/var/log").c_str(), 0755);
    std::ofstream(root.path() + KorCreateLogicalDrive::kDebugLog) << "";
  }

  sim::SimNvram nvram{host};  // the cache settings a creation sends
  std::vector<sim::SimDevice*> disks;
};

// The main road: a RAID 5 over three disks through the flat entry; the new container's number
// comes back as the result's value and the next request shows the drive.
TEST_F(CreateLogicalDriveTest, ARaid5IsMadeAndShownByTheNextRequest) {
  systemConfig();
  LogicalDriveSpec spec(EnumRaidLevel(5), EnumStripeSize(256), "Data");
  for (uint32_t t = 0; t < 3; ++t) spec.addChunk(0, t, 1024, 30720, 0, EnumChunkType(0));
  spec.taskPriority = 0;
  const Ret result = korxCreateLogicalDrive(Addr(0, Addr::NotSet, Addr::NotSet, Addr::NotSet, Addr::NotSet,
                                                 Addr::NotSet),
                                            spec);
  ASSERT_EQ(result.getReturnCode(), 0);
  const uint32_t number = static_cast<uint32_t>(result.words[Ret::UnsignedValue]);
  systemConfig();
  KorLogicalDriveC* drive = logicalDrive(controllers()[0], number);
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(drive->raidLevel, 5);
  EXPECT_EQ(drive->logicalName, "Data");
  EXPECT_EQ(chunkTargets(drive), (std::vector<uint32_t>{0, 1, 2}));
  ASSERT_FALSE(model().operations.empty());
  const auto& delay = model().operations.back();
  EXPECT_EQ(delay.code, kSetDelay);
  EXPECT_EQ(delay.p1, number);
  EXPECT_EQ(delay.p2, 100u) << "priority 0 is the longest delay";
}

// A disk the controller does not use yet (no controller MBR, usage 0) is prepared before the
// container is made; a preparation the controller refuses ends the request before it.
TEST_F(CreateLogicalDriveTest, ADiskNotYetTheControllersIsPreparedFirst) {
  disks[3]->slice.mbr = sim::SimSliceMbr::Absent;
  LogicalDriveSpec spec(EnumRaidLevel(5), EnumStripeSize(256), "Fresh");
  for (uint32_t t : {3u, 0u, 1u}) spec.addChunk(0, t, 1024, 30720, 0, EnumChunkType(0));
  systemConfig();
  EXPECT_EQ(static_cast<KorPhysicalDeviceAttach*>(device(controllers()[0], 0, 3)->getAttachment())
                ->record.storageDeviceUsage,
            0u);
  std::string errors;
  ASSERT_EQ(run(spec, &errors), 0) << errors;
  EXPECT_EQ(disks[3]->slice.mbr, sim::SimSliceMbr::Present);
  size_t mbrWrite = 0, creation = 0, position = 0;
  for (const _FIB& fib : host.receivedFibs()) {
    ++position;
    if (fib.Header.Command != KOR_FIB_CONTAINER_COMMAND) continue;
    const uint32_t code = korGetU32(fib.data, 4);
    if (code == 6 && mbrWrite == 0) mbrWrite = position;
    if (code == kCtCodeCreateContainer) creation = position;
  }
  EXPECT_NE(mbrWrite, 0u);
  EXPECT_LT(mbrWrite, creation) << "prepared before the container is made";

  disks[4]->slice.mbr = sim::SimSliceMbr::Absent;
  host.failAt(sim::ctKey(6), EIO);
  LogicalDriveSpec refused(EnumRaidLevel(1), EnumStripeSize(256), "Refused");
  for (uint32_t t : {4u, 5u}) refused.addChunk(0, t, 1024, 30720, 0, EnumChunkType(0));
  const size_t creations = create.adapter(0).requests.size();
  EXPECT_EQ(run(refused, &errors), -5);
  EXPECT_EQ(errors.find("<api method=\"KorInitStorageDeviceForKor()\""), 0u) << errors;
  EXPECT_EQ(errors.find("<misc"), std::string::npos) << errors;
  EXPECT_EQ(create.adapter(0).requests.size(), creations);
}

// Extents go by group first, by position second: groups (1, 0, 1, 0) lie on the 2nd, 4th, 1st
// and 3rd member. Group numbers with a gap make nothing.
TEST_F(CreateLogicalDriveTest, ExtentsInGroupOrder) {
  LogicalDriveSpec spec(EnumRaidLevel(0), EnumStripeSize(256), "Striped");
  const uint32_t groups[] = {1, 0, 1, 0};
  for (uint32_t t = 0; t < 4; ++t) spec.addChunk(0, t, 1024, 30720, groups[t], EnumChunkType(0));
  std::string errors;
  ASSERT_EQ(run(spec, &errors), 0) << errors;
  systemConfig();
  std::vector<StorObjectC*> drives;
  controllers()[0]->getChildren(drives, "KorLogicalDrive", false, true);
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(chunkTargets(static_cast<KorLogicalDriveC*>(drives[0])), (std::vector<uint32_t>{1, 3, 0, 2}));
}

// A RAID 50 of two groups of three: six extents; a RAID volume over two logical drives ignores
// a hard drive named with them and writes no number and sets no delay.
TEST_F(CreateLogicalDriveTest, Raid50GroupsAndARaidVolume) {
  LogicalDriveSpec raid50(EnumRaidLevel(11), EnumStripeSize(256), "Fifty");
  raid50.initMethod = 1;
  for (uint32_t t = 0; t < 6; ++t) raid50.addChunk(0, t, 1024, 30720, t / 3, EnumChunkType(0));
  std::string errors;
  ASSERT_EQ(run(raid50, &errors), 0) << errors;
  ASSERT_FALSE(create.adapter(0).requests.empty());
  const sim::SimCtRequest& made = create.adapter(0).requests.back();
  EXPECT_EQ(made.code, kCtCodeCreateContainer);
  EXPECT_EQ(korGetU32(made.data.data(), kCrKind), static_cast<uint32_t>(kCtKindRaid50));
  EXPECT_EQ(korGetU32(made.data.data(), kCrGroup), 3u) << "three drives per group";
  EXPECT_NE(errors.find("<misc u32=\""), std::string::npos) << errors;
  EXPECT_EQ(model().countOf(kSetDelay), 1u);

  host.addContainer(sim::kSimMirror, {disks[0], disks[1]}, 3000, 0, 10);
  host.addContainer(sim::kSimMirror, {disks[2], disks[3]}, 3000, 0, 11);
  LogicalDriveSpec volume(EnumRaidLevel(14), EnumStripeSize(256), "Volume");
  ChunkSpec first, second;
  first.setLogicalID(10);
  second.setLogicalID(11);
  volume.chunks = {first, second};
  volume.addChunk(0, 5, 128, 1000, 0, EnumChunkType(0));
  ASSERT_EQ(run(volume, &errors), 0) << errors;
  EXPECT_EQ(errors, "") << "no number, no delay";
  EXPECT_EQ(model().countOf(kSetDelay), 1u);
  systemConfig();
  std::vector<StorObjectC*> shown;
  controllers()[0]->getChildren(shown, "KorLogicalDrive", false, true);
  // The new container is built on the two mirrors, which the controller now keeps as its
  // hidden members.
  size_t found = 0;
  for (StorObjectC* d : shown) {
    auto* drive = static_cast<KorLogicalDriveC*>(d);
    EXPECT_NE(drive->logicalDriveID, 10u);
    EXPECT_NE(drive->logicalDriveID, 11u);
    if (drive->logicalName == "Volume" && korGetU32(drive->info->record(), kCiMembersArePartitions) == 0 &&
        drive->info->memberCount() == 2)
      ++found;
  }
  EXPECT_EQ(found, 1u) << "a container over the two mirrors";
}

// Requests refused before any call reaches the controller: each with its description and
// value, and no disk prepared, no container made, no delay set.
TEST_F(CreateLogicalDriveTest, RefusalsReachNoController) {
  host.addContainer(sim::kSimMirror, {disks[0], disks[1]}, 3000, 0, 10);
  host.addContainer(sim::kSimStripe, {disks[2], disks[3]}, 3000, 0, 11);
  models.spares.missingSpare(0, 1 << 7 | 15, 0xC00C1E);
  const auto logical = [](uint32_t id) {
    ChunkSpec c;
    c.setLogicalID(id);
    return c;
  };
  const auto disk = [](uint32_t channel, uint32_t target, uint32_t group = 0) {
    return ChunkSpec(channel, target, 128, 1000, group, EnumChunkType(0));
  };
  const struct {
    const char* name;
    int32_t level;
    std::vector<ChunkSpec> chunks;
    const char* description;
    int32_t value;
  } cases[] = {
      {"not found", 5, {disk(0, 0), disk(0, 9)}, "member not found", 1},
      {"a channel", 5, {disk(0, 0), ChunkSpec(1, Addr::NotSet, 0, 0, 0, EnumChunkType(0))},
       "illegal member object type (not a HardDrive or LogicalDrive)", 0},
      {"dissimilar levels", 14, {logical(10), logical(11)}, "dissimilar member RAID levels", 0},
      {"one volume member", 14, {logical(10), disk(0, 4)}, "too few RAID Volume members", 1},
      {"no hard drives", 5, {logical(10)}, "no valid members specified", 0},
      {"invalid level", 99, {disk(0, 4), disk(0, 5)}, "invalid RAID level", 99},
      {"not all physical", 5, {logical(10), disk(0, 4), disk(0, 5)}, "not all members were physical drives", 0},
      {"no attachment", 1, {disk(0, 4), disk(1, 15)}, "HardDrive had no KOR attachment", 1},
      {"usage 3", 1, {disk(0, 4), disk(0, 5)}, "invalid member state", 1},
      {"groups 0 and 2", 0, {disk(0, 4), disk(0, 5, 2)}, "discontiguous RAID group numbers", 0},
  };
  for (const auto& c : cases) {
    systemConfig();
    KorAdapterC* node = controllers()[0];
    if (std::string(c.name) == "usage 3")
      static_cast<KorPhysicalDeviceAttach*>(device(node, 0, 5)->getAttachment())->record.storageDeviceUsage = 3;
    LogicalDriveSpec spec(EnumRaidLevel(c.level), EnumStripeSize(256), "Refused");
    spec.chunks = c.chunks;
    const size_t creations = create.adapter(0).requests.size();
    const uint64_t delays = model().countOf(kSetDelay);
    ApiParameterWriter errors(4096);
    auto* command = dynamic_cast<ApiCreateLogicalDrive*>(node->getApiMethod("createLogicalDrive"));
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->createLogicalDrive(spec, errors), -2) << c.name;
    EXPECT_EQ(errorsText(errors), std::string("<badParam description=\"") + c.description + "\" value=\"" +
                                      std::to_string(c.value) + "\"/>")
        << c.name;
    EXPECT_EQ(create.adapter(0).requests.size(), creations) << c.name;
    EXPECT_EQ(model().countOf(kSetDelay), delays) << c.name;
  }

  // Off a controller: -9 and nothing written.
  systemConfig();
  auto* channel = static_cast<ChannelC*>(controllers()[0]->getChildrenList().front());
  auto* misplaced = new KorCreateLogicalDrive(channel);
  ApiParameterWriter errors(512);
  LogicalDriveSpec spec(EnumRaidLevel(1), EnumStripeSize(256), "Nowhere");
  spec.addChunk(0, 0, 128, 1000, 0, EnumChunkType(0));
  testing::internal::CaptureStderr();
  EXPECT_EQ(misplaced->createLogicalDrive(spec, errors), -9);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "DEBUG: wrong controller type\n");
  EXPECT_EQ(errorsText(errors), "");
}

// A refused creation answers -5 with the call's element and the number 0; the debug lines go
// to the log only when it exists (it is never made). A refused delay leaves the request a
// success, its element after the number.
TEST_F(CreateLogicalDriveTest, FailedCreationsAndDelaysAndTheDebugLog) {
  LogicalDriveSpec spec(EnumRaidLevel(1), EnumStripeSize(256), "Mirror%s%n");
  spec.addChunk(0, 0, 1024, 30720, 0, EnumChunkType(0));
  spec.addChunk(0, 1, 1024, 30720, 0, EnumChunkType(0));
  create.adapter(0).createReply = 293;
  std::string errors;
  EXPECT_EQ(run(spec, &errors), -5);
  EXPECT_EQ(errors.find("<api method=\"KorCreatePrimaryContainer()\""), 0u) << errors;
  EXPECT_NE(errors.find("<misc u32=\"0\" s32=\"0\"/>"), std::string::npos) << errors;
  struct stat status;
  EXPECT_NE(::stat((root.path() + KorCreateLogicalDrive::kDebugLog).c_str(), &status), 0) << "never made";

  makeDebugLog();
  EXPECT_EQ(run(spec, &errors), -5);
  const std::string log = debugLog();
  EXPECT_EQ(log.find("\nKorCreatePrimaryContainer() - FAILED (korStatus="), 0u) << log;
  EXPECT_NE(log.find("\n   specIN.getName()=Mirror%s%n"), std::string::npos) << "the name as it came: " << log;

  create.adapter(0).createReply = 305;
  model().failures[kSetDelay] = 44;
  EXPECT_EQ(run(spec, &errors), 0) << errors;
  const size_t misc = errors.find("<misc u32=\"");
  const size_t api = errors.find("<api method=\"KorContainer(x, x, KOR_CO_SET_DELAY, x)\"");
  ASSERT_NE(misc, std::string::npos) << errors;
  ASSERT_NE(api, std::string::npos) << errors;
  EXPECT_LT(misc, api);
  EXPECT_NE(debugLog().find("\nKorCreatePrimaryContainer() - SUCCESS\nKorContainer(KOR_CO_SET_DELAY) - FAILED"),
            std::string::npos)
      << debugLog();
}

}  // namespace
