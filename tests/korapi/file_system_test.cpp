#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "apps/korapi/fa_aif.h"
#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_filesys.h"
#include "apps/korapi/fa_pck.h"
#include "sim/SimCtOps.h"
#include "container_model_fixture.h"

namespace {

constexpr uint32_t kSerial = 0x51A7;
constexpr uint32_t kPartnerSerial = 0x9A27;

class FileSystemTest : public ContainerModelTest {
 public:
  void SetUp() override {
    SimHostTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(openModel(kSerial, true));
    auto& m = model();
    m.addDisk(0x0000, 100000);
    m.addDisk(0x0010, 100000);
    m.addContainer(1, 1, {{0, 128, 1000}});                   // a volume
    m.addContainer(2, 2, {{0, 2128, 1000}, {1, 128, 1000}});  // a mirror
    for (uint32_t c : {1u, 2u}) {
      sim::SimHostDisk& disk = host.adapter(0)->disks.disk(c);
      disk.instance = 1;
      disk.target = static_cast<int32_t>(c);
    }
    startOps();
  }
  tag_KOR_CONTAINER ref(uint32_t c, uint32_t serial = kSerial) const { return {c, 0xC0DE0000u + c, serial}; }
  // The host's view changes, as written to the SCSI midlayer's control file.
  const std::vector<std::string>& hostView() { return host.scsiControl().writes; }
  uint64_t deletes() const { return host.count(sim::SimRequest::DeleteDisk); }
  uint64_t clears() const { return ops->cleared(1) + ops->cleared(2); }
};

TEST_F(FileSystemTest, RemoveClearsWhileTheHostDoesNotSeeTheContainer) {
  const tag_KOR_CONTAINER container = ref(1);
  ASSERT_EQ(KorRemoveFileSystem(handle, &container), KOR_STATUS_SUCCESS);
  EXPECT_EQ(ops->cleared(1), 1u);
  // The clear command: container 1, the file-system flag 64.
  bool seen = false;
  for (const sim::SimCtOps::Request& r : ops->requests())
    if (r.code == 59) {
      seen = true;
      EXPECT_EQ(r.p1, 1u);
      EXPECT_EQ(r.p2, 64u);
    }
  EXPECT_TRUE(seen);
  // The host lost the disk and got it back; every client heard of the change.
  EXPECT_EQ(deletes(), 1u);
  ASSERT_EQ(host.adapter(0)->disks.deletes.size(), 1u);
  EXPECT_EQ(korGetU32(host.adapter(0)->disks.deletes[0].data(), 4), 1u);
  EXPECT_EQ(hostView(), (std::vector<std::string>{"scsi remove-single-device 1 0 1 0\n",
                                                  "scsi add-single-device 1 0 1 0\n"}));
  EXPECT_EQ(broadcasts(), std::vector<uint32_t>{KOR_EVENT_CONTAINER_FILESYSTEM});
  for (const _FIB& fib : host.receivedFibs()) {
    if (fib.Header.Command != KOR_FIB_AIF_REQUEST || korGetU32(fib.data, 0) != AIF_SUB_SEND_EVENT) continue;
    EXPECT_EQ(korGetU32(fib.data, 8), 1u) << "the container's address";
    EXPECT_EQ(korGetU32(fib.data, 16), kSerial);
  }
}

TEST_F(FileSystemTest, RefusalsLeaveTheHostAndTheContainerAlone) {
  // A second-level partition is a state the file-system change refuses.
  for (size_t i = 1; i < model().memory.size(); ++i)
    if (korGetU16(model().memory[i].data(), kParFirstNumber) == 2)
      korPutU16(model().memory[i].data(), kParSecondValid, 1);
  const tag_KOR_CONTAINER second = ref(2);
  EXPECT_EQ(KorRemoveFileSystem(handle, &second), KOR_STS_CONTAINER_SECOND_LEVEL);
  const tag_KOR_CONTAINER missing = ref(9);
  EXPECT_EQ(KorRemoveFileSystem(handle, &missing), KOR_STS_NO_SUCH_CONTAINER);
  // A container the host holds open is refused before anything is cleared.
  host.adapter(0)->disks.disk(1).locked = true;
  const tag_KOR_CONTAINER open = ref(1);
  EXPECT_EQ(KorRemoveFileSystem(handle, &open), static_cast<KOR_STATUS>(480));
  EXPECT_EQ(clears(), 0u);
  EXPECT_EQ(deletes(), 0u);
  EXPECT_TRUE(hostView().empty());
  EXPECT_TRUE(broadcasts().empty());
}

TEST_F(FileSystemTest, AFailedClearCompletesTheRemovalOnceAndLeavesTheContainerHidden) {
  struct Case {
    uint32_t answer;
    KOR_STATUS expected;
  };
  for (const Case& c : {Case{154, KOR_STS_CONTAINER_OUT_OF_RANGE}, Case{7, static_cast<KOR_STATUS>(45)}}) {
    host.resetCounts();
    host.scsiControl().writes.clear();
    ops->failWith(59, c.answer);
    const tag_KOR_CONTAINER container = ref(1);
    EXPECT_EQ(KorRemoveFileSystem(handle, &container), c.expected) << c.answer;
    EXPECT_EQ(deletes(), 1u) << "completed once, as failed";
    EXPECT_EQ(hostView(), std::vector<std::string>{"scsi remove-single-device 1 0 1 0\n"}) << "not shown again";
    EXPECT_TRUE(broadcasts().empty());
  }
}

TEST_F(FileSystemTest, AFailedCompletionIsTheResultAndNotRepeated) {
  host.failRequest(sim::SimRequest::DeleteDisk, EIO);
  const tag_KOR_CONTAINER container = ref(1);
  EXPECT_EQ(KorRemoveFileSystem(handle, &container), KOR_STS_UX_IOCTL_FAILED);
  EXPECT_EQ(ops->cleared(1), 1u);
  EXPECT_EQ(deletes(), 1u);
  EXPECT_TRUE(hostView().empty()) << "not shown again";
}

TEST_F(FileSystemTest, FrameAndArgumentRefusalsSendNothing) {
  const tag_KOR_CONTAINER container = ref(1);
  EXPECT_EQ(KorRemoveFileSystem(handle, nullptr), KOR_STS_MISSING_ARGUMENT);
  EXPECT_EQ(KorUpdateFileSystem(handle, nullptr, nullptr), KOR_STS_MISSING_ARGUMENT);
  ctx->paused = 1;
  EXPECT_EQ(KorRemoveFileSystem(handle, &container), KOR_STS_ADAPTER_PAUSED);
  EXPECT_EQ(KorUpdateFileSystem(handle, &container, nullptr), KOR_STS_ADAPTER_PAUSED);
  ctx->paused = 0;
  ctx->connectionKind = 1;
  EXPECT_EQ(KorRemoveFileSystem(handle, &container), KOR_STS_NOT_IMPLEMENTED);
  EXPECT_EQ(KorUpdateFileSystem(handle, &container, nullptr), KOR_STS_NOT_SUPPORTED);
  ctx->connectionKind = 2;
  EXPECT_EQ(KorUpdateFileSystem(handle, &container, nullptr), static_cast<KOR_STATUS>(59));
  ctx->connectionKind = 0;
  ctx->access = KOR_ACC_READ_ONLY;
  EXPECT_EQ(KorRemoveFileSystem(handle, &container), KOR_STS_NOT_OPENED_READ_WRITE);
  EXPECT_EQ(KorUpdateFileSystem(handle, &container, nullptr), KOR_STS_NOT_OPENED_READ_WRITE);
  ctx->access = KOR_ACC_READ_WRITE;
  EXPECT_EQ(host.count(sim::SimRequest::SendFib), 0u);
}

TEST_F(FileSystemTest, UpdateOnThisPlatform) {
  const tag_KOR_CONTAINER container = ref(1);
  // A real local adapter hands the parameters to the host's layer, which this platform lacks.
  EXPECT_EQ(KorUpdateFileSystem(handle, &container, nullptr), KOR_STS_NOT_SUPPORTED);
  const tag_KOR_CONTAINER missing = ref(9);
  EXPECT_EQ(KorUpdateFileSystem(handle, &missing, nullptr), KOR_STS_NO_SUCH_CONTAINER) << "the check comes first";
  ctx->maintenanceMode = 1;
  EXPECT_EQ(KorUpdateFileSystem(handle, &container, nullptr), static_cast<KOR_STATUS>(209));
  ctx->maintenanceMode = 0;
  EXPECT_EQ(clears(), 0u);
  EXPECT_TRUE(hostView().empty());
}

TEST_F(FileSystemTest, APartnersContainerIsHandledOnThePartner) {
  host.addAdapter(1);
  auto& theirs = host.adapter(1)->containers;
  theirs.serial = kPartnerSerial;
  theirs.addDisk(0x0000, 100000);
  theirs.addContainer(1, 1, {{0, 128, 1000}});
  sim::SimHostDisk& disk = host.adapter(1)->disks.disk(1);
  disk.instance = 2;
  disk.target = 1;
  sim::SimCtOps partnerOps(theirs);
  const KOR_HANDLE partner = openLocal(1, KOR_ACC_READ_WRITE);
  ASSERT_NE(partner, 0u);
  KORAPI_CONTEXT* other = UtilGetContextFromHandle(partner);
  other->adapterTable[0].serialNumber = kPartnerSerial;
  korPutU32(other->generalInfo.bytes, kGeneralInfoHighestContainer, 63);
  korPutU32(other->generalInfo.bytes, kGeneralInfoVisibleContainers, 24);
  ctx->partnerHandle = partner;
  ctx->adapterTable[1] = {partner, kPartnerSerial, 0};
  ctx->adapterCount = 2;

  const tag_KOR_CONTAINER container = ref(1, kPartnerSerial);
  EXPECT_EQ(KorRemoveFileSystem(handle, &container), KOR_STATUS_SUCCESS);
  EXPECT_EQ(partnerOps.cleared(1), 1u);
  EXPECT_EQ(ops->cleared(1), 0u);
  EXPECT_EQ(hostView(), (std::vector<std::string>{"scsi remove-single-device 2 0 1 0\n",
                                                  "scsi add-single-device 2 0 1 0\n"}));
  EXPECT_EQ(KorUpdateFileSystem(handle, &container, nullptr), KOR_STS_NOT_SUPPORTED);

  ctx->partnerHandle = 0;
  ctx->adapterCount = 1;
  CT_FreeCache(other);
}

}  // namespace
