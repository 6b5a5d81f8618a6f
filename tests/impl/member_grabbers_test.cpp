// The member grabbers over a tree of the simulated controller: storage-device ids of a request's
// chunks (every chunk checked, each bad one named) and container ids of logical drives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ChunkSpec.h"
#include "subtree_fixture.h"

namespace {

class MemberGrabberTest : public SubtreeTest {
 protected:
  void SetUp() override {
    SubtreeTest::SetUp();
    addController(0, 0xA1, "Kestrel R8");
    host.adapter(0)->setChannels(1);
    disks = host.adapter(0)->channels[0].bus->addDisks(3);
    host.adapter(0)->addDevice(0, 8, 0).scsi.probe[36] = 1;  // a tape
    host.addContainer(sim::kSimMirror, {disks[0], disks[1]}, 100, 0, 0);
    host.addContainer(sim::kSimRaid5, {disks[0], disks[1], disks[2]}, 100, 0, 1);
    node = buildTree();
    ASSERT_NE(node, nullptr);
  }
  static ChunkSpec chunk(uint32_t channel, uint32_t device) { return ChunkSpec(channel, device, 128, 100, 0, EnumChunkType(0)); }
  // The grabber's answer: the code it threw (0: none) and the error elements written.
  int32_t grab(const std::vector<ChunkSpec>& chunks, std::string* written,
               std::unique_ptr<KorStorageDeviceArrayGrabber>* kept = nullptr, AdapterC* controller = nullptr) {
    ApiParameterWriter errors(4096);
    int32_t code = 0;
    try {
      std::unique_ptr<KorStorageDeviceArrayGrabber> g(
          new KorStorageDeviceArrayGrabber(controller != nullptr ? controller : node, chunks, errors));
      if (kept != nullptr) *kept = std::move(g);
    } catch (ReturnCode thrown) {
      code = thrown;
    }
    *written = errorsText(errors);
    return code;
  }
  std::vector<sim::SimDevice*> disks;
  KorAdapterC* node = nullptr;
};

TEST_F(MemberGrabberTest, EveryChunkNamesAHardDriveWithItsRecord) {
  std::unique_ptr<KorStorageDeviceArrayGrabber> grabber;
  std::string written;
  ASSERT_EQ(grab({chunk(0, 2), chunk(0, 0), chunk(0, 2)}, &written, &grabber), 0);
  EXPECT_EQ(written, "");
  ASSERT_EQ(grabber->count, 3u);
  const uint8_t targets[] = {2, 0, 2};
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(grabber->devices[i].bus, 0) << i;
    EXPECT_EQ(grabber->devices[i].target, targets[i]) << i;
    EXPECT_EQ(grabber->devices[i].adapterId, 0xA1u) << i;
    const auto* attach = static_cast<const KorPhysicalDeviceAttach*>(device(node, 0, targets[i])->getAttachment());
    EXPECT_EQ(std::memcmp(&grabber->devices[i], &attach->storageDevice(), sizeof(KOR_STORAGE_DEVICE)), 0) << i;
  }
  grabber.reset();

  KorStorageDeviceArrayGrabber forAQuery(16);
  ASSERT_EQ(forAQuery.count, 16u);
  const KOR_STORAGE_DEVICE zero = {};
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(std::memcmp(&forAQuery.devices[i], &zero, sizeof zero), 0) << i;
}

// 256 chunks are taken, 257 refused before any of them is looked up (only the one element); so
// is a request without chunks, and one without a controller (no element).
TEST_F(MemberGrabberTest, TheNumberOfChunksIsCheckedFirst) {
  std::string written;
  std::unique_ptr<KorStorageDeviceArrayGrabber> grabber;
  EXPECT_EQ(grab(std::vector<ChunkSpec>(256, chunk(0, 1)), &written, &grabber), 0);
  ASSERT_NE(grabber, nullptr);
  EXPECT_EQ(grabber->count, 256u);
  EXPECT_EQ(grab(std::vector<ChunkSpec>(257, chunk(5, 5)), &written), RC_BAD_PARAMETER);
  EXPECT_EQ(written, "<badParam description=\"too many chunks specified\" value=\"0\"/>");
  EXPECT_EQ(grab({}, &written), RC_BAD_PARAMETER);
  EXPECT_EQ(written, "<badParam description=\"no chunks specified\" value=\"0\"/>");
  ApiParameterWriter errors(256);
  EXPECT_THROW(KorStorageDeviceArrayGrabber(nullptr, {chunk(0, 1)}, errors), ReturnCode);
  EXPECT_EQ(errorsText(errors), "");
}

// Each bad chunk has its element with its index; any bad one leaves no array.
TEST_F(MemberGrabberTest, BadChunksAreNamedByTheirIndex) {
  // A placeholder for a drive the controller no longer shows.
  Addr lost(node->controllerID, Addr::NotSet, Addr::NotSet, 0, 12, Addr::NotSet);
  HardDriveC* placeholder = addDeadHardDrive(node, lost);
  ASSERT_NE(placeholder, nullptr);
  std::string written;
  std::unique_ptr<KorStorageDeviceArrayGrabber> grabber;
  EXPECT_EQ(grab({chunk(0, 0), chunk(0, 1), chunk(0, 9), chunk(0, 2), chunk(0, 8), chunk(0, 12)}, &written, &grabber),
            RC_BAD_PARAMETER);
  EXPECT_EQ(written,
            "<badParam description=\"member not found\" value=\"2\"/>"
            "<badParam description=\"member not a HardDrive\" value=\"4\"/>"
            "<badParam description=\"bad member attachment\" value=\"5\"/>");
  EXPECT_EQ(grabber, nullptr);
}

TEST_F(MemberGrabberTest, ContainerIdsOfLogicalDrives) {
  KorContainerArrayGrabber none({});
  EXPECT_EQ(none.count, 0u);
  EXPECT_EQ(none.containers, nullptr);

  KorLogicalDriveC* raid5 = logicalDrive(node, 1);
  KorLogicalDriveC* mirror = logicalDrive(node, 0);
  ASSERT_NE(raid5, nullptr);
  ASSERT_NE(mirror, nullptr);
  KorContainerArrayGrabber two({raid5, mirror});
  ASSERT_EQ(two.count, 2u);
  EXPECT_EQ(two.containers[0].containerNumber, 1u);
  EXPECT_EQ(two.containers[0].uniqueId, 0xC0DE0001u);
  EXPECT_EQ(two.containers[0].adapterIdentifier, 0xA1u);
  EXPECT_EQ(std::memcmp(&two.containers[1], mirror->info->record(), 12), 0);

  // A drive without container information gives an id of zeros.
  KorLogicalDriveC* bare = new KorLogicalDriveC(nullptr, node, nullptr, 9, EnumRaidLevel(1), 0, 0, EnumLogicalDeviceState(2), false);
  KorContainerArrayGrabber withBare({bare});
  ASSERT_EQ(withBare.count, 1u);
  EXPECT_EQ(withBare.containers[0].containerNumber, 0u);
  EXPECT_EQ(withBare.containers[0].uniqueId, 0u);
}

}  // namespace
