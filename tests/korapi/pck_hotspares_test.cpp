#include <gtest/gtest.h>

#include <vector>

#include "apps/korapi/fa_pck.h"
#include "apps/korapi/fa_readonly.h"
#include "diskset_scsi_fixture.h"
#include "sim/SimContainers.h"

namespace {

constexpr uint64_t kSerial = 0x00000001AAAA0001ull;

uint32_t deviceId(uint8_t bus, uint8_t target) { return static_cast<uint32_t>((bus << 7) | target); }

// A mirror 3 of two 5000-block members, a volume 6 built on mirror 3 and a stripe 4 of
// 8000-block members, and spare disks with 6000 and 4000 free blocks.
class PckHotSparesTest : public DiskSetScsiTest {
 protected:
  void SetUp() override {
    DiskSetScsiTest::SetUp();
    handle = open({0, kSerial, 4});
    ASSERT_NE(handle, 0u);
    ctx = contextOf(handle);
    CT_SetDriveInfoSource(sim::simDriveInfo);
    sim::SimContainers& m = model();
    m.serial = static_cast<uint32_t>(kSerial);
    m.addDisk(deviceId(0, 1), 100000);        // slice 0
    m.addDisk(deviceId(0, 2), 100000);        // slice 1
    m.addDisk(deviceId(1, 1), 6000 + 128);    // slice 2: a spare
    m.addDisk(deviceId(1, 2), 4000 + 128);    // slice 3: a spare too small for 5000
    m.addContainer(3, kFwTypeMirror, {{0, 128, 5000}, {1, 128, 5000}});
    m.addContainer(4, kFwTypeStripe, {{0, 20000, 8000}, {1, 20000, 8000}});
    // Volume 6 lies on mirror 3: its partition starts at 0 and names 3 as its disk.
    m.memory.push_back(sim::SimContainers::partition(m.serial, m.configAge, 3, 0, 10000, kFwTypeVolume, 6));
    m.uids[6] = 0xC0DE0006u;
  }
  void TearDown() override {
    CT_FreeCache(ctx);
    CT_SetDriveInfoSource(nullptr);
    DiskSetScsiTest::TearDown();
  }
  sim::SimContainers& model() { return host.adapter(0)->containers; }
  // The status the check throws, 1 when it passes.
  KOR_STATUS check(uint32_t container, const std::vector<KOR_STORAGE_DEVICE>& spares) {
    const tag_KOR_CONTAINER c = {container, 0, static_cast<uint32_t>(kSerial)};
    try {
      PCK_ValidateContainerDedicatedHotSpares(ctx, &c, static_cast<unsigned>(spares.size()), spares.data());
    } catch (KOR_STATUS status) {
      return status;
    }
    return KOR_STATUS_SUCCESS;
  }

  KOR_HANDLE handle = 0;
  KORAPI_CONTEXT* ctx = nullptr;
};

TEST_F(PckHotSparesTest, SparesMustHoldTheLargestMember) {
  const KOR_STORAGE_DEVICE big = device(1, 1, 0), small = device(1, 2, 0);
  struct Case {
    uint32_t container;
    std::vector<KOR_STORAGE_DEVICE> spares;
    KOR_STATUS status;
  } cases[] = {
      {3, {big}, KOR_STATUS_SUCCESS},
      {3, {small}, KOR_STS_SPARE_TOO_SMALL},
      {3, {big, small}, KOR_STS_SPARE_TOO_SMALL},
      {3, {}, KOR_STATUS_SUCCESS},
      {4, {big}, KOR_STS_SPARE_TOO_SMALL},     // 8000-block members
      {6, {big}, KOR_STATUS_SUCCESS},          // through mirror 3 below it
      {6, {small}, KOR_STS_SPARE_TOO_SMALL},
      {44, {big}, KOR_STS_NO_SUCH_CONTAINER},  // the information query's status
  };
  for (const Case& c : cases)
    EXPECT_EQ(check(c.container, c.spares), c.status) << c.container << " with " << c.spares.size() << " spares";
}

TEST_F(PckHotSparesTest, ASpareWithoutASliceGives12) {
  model().answer(154, sim::SimCtAnswer{0xFFFFFFFFu, 0, 0, {}});
  EXPECT_EQ(check(3, {device(1, 1, 0)}), KOR_STS_NO_SUCH_DEVICE);
  EXPECT_EQ(check(3, {device(1, 1, 0, 7)}), KOR_STS_NO_SUCH_DEVICE) << "a record that names no disk";
}

// The container-state check reads the controller through the container layer by default.
TEST_F(PckHotSparesTest, TheStateCheckReadsTypeUsageAndFlagsFromTheController) {
  sim::SimContainers::SimCtrInfo& m3 = model().ctrInfo[3];
  m3.flags = (1u << 31) | (1u << 28);
  m3.usage = 7;
  korPutU32(ctx->generalInfo.bytes, kGeneralInfoHighestContainer, 63);
  struct Case {
    uint32_t container;
    unsigned long long mask;
    int result;
  } cases[] = {
      {3, 0x40000000ull, KOR_STS_CONTAINER_LOCKED},           // state bit 31
      {3, 0x10ull, KOR_STS_CONTAINER_READ_ONLY},              // state bit 28
      {3, 0x20000ull, KOR_STS_CONTAINER_HAS_FILE_SYSTEM},     // usage 7
      {3, 0x80ull, KOR_STS_CONTAINER_NOT_VOLUME},             // a mirror
      {4, 0x80ull, KOR_STS_CONTAINER_NOT_VOLUME},             // a stripe
      {4, 0x40000000ull | 0x10ull | 0x20000ull, KOR_STATUS_SUCCESS},
      {6, 0x80ull, KOR_STATUS_SUCCESS},                        // a volume
      {6, 0x4ull, KOR_STS_CONTAINER_ON_CONTAINER},             // lying on mirror 3
  };
  for (const Case& c : cases) {
    int exists = 0;
    EXPECT_EQ(PCK_ContainerIsRet(ctx, c.container, c.mask, &exists), c.result) << c.container << " " << c.mask;
    EXPECT_EQ(exists, 1);
  }
}

}  // namespace
