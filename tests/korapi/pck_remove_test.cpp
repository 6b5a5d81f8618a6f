#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_ctops.h"
#include "apps/korapi/fa_pck.h"
#include "sim/SimContainers.h"
#include "sim/SimCtOps.h"
#include "sim/SimEvents.h"
#include "sim/SimTasks.h"
#include "container_model_fixture.h"
#include "sim_fixture.h"

namespace {

constexpr uint32_t kSerial = 0x51A7;
constexpr int kDiskA = 0x0001;  // target 1
constexpr int kDiskB = 0x0002;
constexpr int kDiskC = 0x0003;

class PckRemoveTest : public ContainerModelTest {
 protected:
  void SetUp() override {
    SimHostTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(openModel(kSerial, true));
    korPutU32(ctx->generalInfo.bytes, kGeneralInfoMaxMembers, 32);
    korPutU32(ctx->generalInfo.bytes, kGeneralInfoBusCount, 2);
    auto& m = model();
    m.addDisk(kDiskA, 100000);
    m.addDisk(kDiskB, 100000);
    m.addDisk(kDiskC, 100000);
    m.addContainer(1, 1, {{0, 128, 1000}});                  // on disk A only
    m.addContainer(2, 2, {{0, 2128, 1000}, {1, 128, 1000}});  // on A and B
    m.addContainer(3, 1, {{1, 2128, 1000}});                  // on B only
    startOps();
  }
  KOR_STATUS removeFrom(int device, int allowed, int unconditional) {
    try {
      PCK_CheckAndRemoveActiveCtrs(ctx, device, allowed, unconditional);
    } catch (KOR_STATUS s) {
      return s;
    }
    return KOR_STATUS_SUCCESS;
  }
  // True when the next cache reader rebuilds (the routine left a fresh cache).
  bool cacheFresh() {
    const uint64_t before = model().countOf(2);
    CT_UpdateCache(ctx);
    return model().countOf(2) == before;
  }
};

TEST_F(PckRemoveTest, EveryContainerOnTheDeviceGoesTheOthersStay) {
  ASSERT_EQ(removeFrom(kDiskA, 1, 0), KOR_STATUS_SUCCESS);
  EXPECT_FALSE(ops->exists(1));
  EXPECT_FALSE(ops->exists(2));
  EXPECT_TRUE(ops->exists(3));
  EXPECT_EQ(ops->count(17), 2u);
  for (const auto& r : ops->requests()) {
    if (r.code == 17) {
      EXPECT_EQ(r.p2, 0u) << "the conditional delete";
    }
  }
  EXPECT_TRUE(cacheFresh());
  // Nothing left on the device: nothing more is done.
  ASSERT_EQ(removeFrom(kDiskA, 0, 0), KOR_STATUS_SUCCESS);
  EXPECT_EQ(ops->count(17), 2u);
  ASSERT_EQ(removeFrom(kDiskC, 0, 0), KOR_STATUS_SUCCESS);
}

TEST_F(PckRemoveTest, RemovalNotAllowed) {
  EXPECT_EQ(removeFrom(kDiskB, 0, 0), KOR_STS_CONTAINERS_ON_DEVICE);
  EXPECT_EQ(ops->actingRequests(), 0u);
  EXPECT_TRUE(ops->exists(2) && ops->exists(3));
  EXPECT_TRUE(cacheFresh());
}

TEST_F(PckRemoveTest, ConditionalAndUnconditional) {
  // A locked container refuses the conditional delete; the first failure ends the removal, and
  // what was deleted before stays deleted.
  model().ctrInfo[3].flags = 1u << 31;
  const KOR_STATUS first = removeFrom(kDiskB, 1, 0);
  EXPECT_EQ(first, KOR_STS_CONTAINER_LOCKED);
  EXPECT_TRUE(ops->exists(3));
  EXPECT_TRUE(cacheFresh());
  // The unconditional delete takes it.
  EXPECT_EQ(removeFrom(kDiskB, 1, 1), KOR_STATUS_SUCCESS);
  EXPECT_FALSE(ops->exists(2));
  EXPECT_FALSE(ops->exists(3));
  EXPECT_TRUE(ops->exists(1));
  EXPECT_EQ(ops->requests().back().code, 17u);
  EXPECT_EQ(ops->requests().back().p2, 1u) << "unconditional";
}

TEST_F(PckRemoveTest, AContainerThatStaysListedEndsTheLoop) {
  // The controller answers the destroy but keeps the container.
  sim::SimCtAnswer kept;
  kept.p1 = 59;
  model().answer(17, kept);
  EXPECT_EQ(removeFrom(kDiskC, 1, 0), KOR_STATUS_SUCCESS);
  EXPECT_EQ(removeFrom(kDiskA, 1, 1), KOR_STS_CONTAINERS_ON_DEVICE);
  EXPECT_TRUE(ops->exists(1));
  EXPECT_LE(model().countOf(17), 2u) << "each container asked for once";
  EXPECT_TRUE(cacheFresh());
}

TEST_F(PckRemoveTest, AFailedQueryIsThrown) {
  host.failFib(KOR_FIB_CONTAINER_COMMAND, EIO, 0, 1);
  EXPECT_EQ(removeFrom(kDiskA, 1, 0), KOR_STS_UX_IOCTL_FAILED);
  EXPECT_TRUE(ops->exists(1) && ops->exists(2));
  host.clearFaults();
  // A failing destroy is the status, and the cache is rebuilt all the same.
  ops->failWith(17, 3);
  EXPECT_EQ(removeFrom(kDiskA, 1, 1), KOR_STS_CONTAINER_LOCKED);
  EXPECT_TRUE(ops->exists(1) && ops->exists(2));
  EXPECT_TRUE(cacheFresh());
}

}  // namespace
