/*
 * Drives KorMorphContainer against simulated adapters and compares the status the caller gets with
 * what the controller received. An accepted morph leaves three traces that the tests read: a
 * request record in SimVerify, a job in SimTasks and a new firmware type in the partition table of
 * SimContainers. An argument refusal leaves none of them, while a refusal by the controller still
 * leaves the record. The serial in the container reference picks the adapter that does the work,
 * so a call on A's handle can end on B once pairWithB has linked the two.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_ctmorph.h"
#include "apps/korapi/fa_ctops.h"
#include "apps/korapi/fa_readonly.h"
#include "apps/korapi/fa_pck.h"
#include "apps/korapi/fa_tasks.h"
#include "diskset_scsi_fixture.h"
#include "sim/SimContainers.h"
#include "sim/SimCtOps.h"
#include "sim/SimTasks.h"
#include "sim/SimVerify.h"

namespace {

constexpr uint64_t kSerialA = 0x00000001AAAA0001ull;
constexpr uint64_t kSerialB = 0x00000002BBBB0002ull;
// The cast keeps the lower 32 bits, so serial A becomes 0xAAAA0001. Opening and pairing take the
// full serial; container references, the adapter table and the container model hold this half.
constexpr uint32_t kSerialALow = static_cast<uint32_t>(kSerialA);
constexpr uint32_t kSerialBLow = static_cast<uint32_t>(kSerialB);

// Adapter 0 (serial A, four buses) with disks at bus 0 targets 1 to 4 and container 3, a
// stripe over the first two; adapter 1 (serial B) is its cluster partner when a test pairs them.
class ContainerMorphTest : public DiskSetScsiTest {
 protected:
  void SetUp() override {
    DiskSetScsiTest::SetUp();
    host.setVirtualSleep(true);
    CT_SetDriveInfoSource(sim::simDriveInfo);
    a = open({0, kSerialA, 4});
    ASSERT_NE(a, 0u);
    ctxA = contextOf(a);
    limits(ctxA);
    auto& m = containers(0);
    m.serial = kSerialALow;
    // Slices are numbered from zero in the order the disks are added, so target t is slice t - 1.
    // A test that names target 3 therefore expects slice 2 in the request.
    for (uint32_t t = 1; t <= 4; ++t) m.addDisk(t, 200000);
    m.memory.resize(64);  // room in the partition table: 21 partitions per disk
    m.addContainer(3, 3, {{0, 128, 4096}, {1, 128, 4096}});
  }
  void TearDown() override {
    CT_FreeCache(ctxA);
    if (ctxB != nullptr) CT_FreeCache(ctxB);
    // The source is set without a handle, so it is not tied to an adapter and has to be taken back
    // here, or a later test would inherit it.
    CT_SetDriveInfoSource(nullptr);
    DiskSetScsiTest::TearDown();
  }

  // The stripe limits are in bytes: 8192 to 262144 in steps of 8192. The refusal cases depend on
  // them: 12345 is within the range but off the step, and 524288 is on the step but twice the
  // largest.
  static void limits(KORAPI_CONTEXT* ctx) {
    uint8_t* info = ctx->generalInfo.bytes;
    korPutU32(info, kGeneralInfoMaxMembers, 32);
    korPutU32(info, kGeneralInfoMinStripe, 8192);
    korPutU32(info, kGeneralInfoMaxStripe, 262144);
    korPutU32(info, kGeneralInfoStripeStep, 8192);
    korPutU32(info, kGeneralInfoHighestContainer, 63);
  }
  sim::SimContainers& containers(int adapter) { return host.adapter(adapter)->containers; }

  // Adapter 1 as A's partner: A's buses 0 and 2 are B's 1 and 0. B holds container 6 over
  // its disks at bus 1 target 1 and bus 0 target 2 (A's bus 0 target 1 and bus 2 target 2).
  void pairWithB() {
    b = open({1, kSerialB, 3});
    ASSERT_NE(b, 0u);
    ctxB = contextOf(b);
    limits(ctxB);
    // Each pair gives A's bus first and B's second. A's buses 1 and 3 have no counterpart, and the
    // test of a bus the partner lacks relies on that.
    sets.pair(0, kSerialA, 1, kSerialB, 4, 3, {{0, 1}, {2, 0}});
    // This links one way: A can forward to B, but B knows nothing of A until a test fills in ctxB
    // as well.
    ctxA->adapterTable[1] = {b, kSerialBLow, 0};
    ctxA->adapterCount = 2;
    ctxA->partnerHandle = b;
    auto& m = containers(1);
    m.serial = kSerialBLow;
    // The bus sits above the low seven bits that hold the target, so (1 << 7) | 1 = 129 is bus 1
    // target 1. The order of the three calls makes these disks slices 0, 1 and 2.
    m.addDisk((1u << 7) | 1u, 200000);
    m.addDisk(2, 200000);
    m.addDisk((1u << 7) | 3u, 200000);
    m.memory.resize(64);
    m.addContainer(6, 1, {{0, 128, 4096}});
  }

  static tag_KOR_CONTAINER ref(uint32_t number, uint32_t serial) { return {number, 0xC0DE0000u + number, serial}; }

  // The container's firmware type in the adapter's model (its first partition in memory).
  uint32_t modelType(int adapter, uint32_t number) {
    // Without the owner check a zeroed entry would match a search for container 0.
    for (const auto& p : containers(adapter).memory)
      if (korGetU32(p.data(), kParOwnerSerial) != 0 && korGetU16(p.data(), kParFirstNumber) == number)
        return korGetU32(p.data(), kParFirstType);
    // No test expects type 0, so a container that has vanished from the table cannot pass for an
    // unchanged one.
    return 0;
  }

  // An empty list goes down as count 0 with a null pointer. Cases where count and pointer disagree
  // have to call KorMorphContainer directly.
  KOR_STATUS morph(KOR_HANDLE handle, const tag_KOR_CONTAINER& c, uint32_t type, std::vector<KOR_STORAGE_DEVICE> devs,
                   uint32_t stripe, unsigned long long size, int add) {
    return KorMorphContainer(handle, &c, type, static_cast<uint32_t>(devs.size()), devs.empty() ? nullptr : devs.data(),
                             stripe, size, add);
  }

  // Must stay above model, which is built from it: members are constructed in declaration order
  // and destroyed in reverse.
  sim::SimTasks tasks{host};
  sim::SimVerify model{host, tasks};
  KOR_HANDLE a = 0;
  KOR_HANDLE b = 0;
  KORAPI_CONTEXT* ctxA = nullptr;
  KORAPI_CONTEXT* ctxB = nullptr;
};

// ---- A morph ------------------------------------------------------------------------------------

TEST_F(ContainerMorphTest, AddingADiskMorphsTheStripeIntoARaid5AndStartsItsTask) {
  const tag_KOR_CONTAINER c = ref(3, kSerialALow);
  // The stripe is given in KiB and the size in bytes, and both reach the record in 512-byte
  // blocks: 16 * 1024 / 512 = 32, and 3 * 4096 * 512 / 512 = 12288.
  ASSERT_EQ(morph(a, c, 4, {device(0, 3, 0)}, 16, 3ull * 4096 * 512, 1), KOR_STATUS_SUCCESS);

  // The request as the adapter got it.
  const auto& morphs = model.adapter(0).morphs;
  ASSERT_EQ(morphs.size(), 1u);
  const uint8_t* r = morphs[0].record.data();
  EXPECT_EQ(korGetU32(r, 0), 3u);                     // container
  EXPECT_EQ(korGetU32(r, 4), 4u);                     // RAID 5
  EXPECT_EQ(korGetU32(r, 8), 1u);                     // one device
  EXPECT_EQ(korGetU32(r, 12), 32u) << "16 KiB as blocks";
  EXPECT_EQ(korGetU32(r, 16), 3u * 4096u);            // new size in blocks
  EXPECT_EQ(korGetU32(r, 20), 2u);                    // added to the members
  EXPECT_EQ(r[24], 2u) << "the third disk's slice";
  // Slices take one byte each from offset 24, which leaves 48 places up to offset 71. Zero is also
  // a valid slice number, so the count at offset 8 tells how many places are meant.
  for (size_t k = 25; k < 72; ++k) EXPECT_EQ(r[k], 0u) << k;

  // The task and the model.
  EXPECT_EQ(modelType(0, 3), 4u);
  KOR_TASK_DESCRIPTOR list[kKorMaxTaskDescriptors];
  uint32_t count = 0;
  ASSERT_EQ(KorGetTaskList(a, nullptr, &c, list, &count, sizeof list), KOR_STATUS_SUCCESS);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(list[0].taskId, morphs[0].jobId);
  EXPECT_EQ(list[0].taskType, 14u) << "a morph task";
  EXPECT_EQ(list[0].container.containerNumber, 3u);
  tasks.progress(0, morphs[0].jobId, 250, 1000);
  KOR_TASK_INFO info;
  ASSERT_EQ(KorGetTaskDetails(a, morphs[0].jobId, &info), KOR_STATUS_SUCCESS);
  EXPECT_EQ(info.progress, 250u);
}

// While the morph runs the container's information names the morph's containers, and no form
// of delete takes the container away from under it; once it has ended the container is its own.
TEST_F(ContainerMorphTest, ARunningMorphNamesItsContainersAndKeepsThemFromDeletion) {
  sim::SimCtOps ops(containers(0));
  const tag_KOR_CONTAINER c = ref(3, kSerialALow);
  ASSERT_EQ(morph(a, c, 4, {device(0, 3, 0)}, 0, 0, 1), KOR_STATUS_SUCCESS);
  KOR_CONTAINER_INFO_EXTND info = {};
  ASSERT_EQ(KorGetContainerInfo2(a, 0, &c, &info, sizeof info), KOR_STATUS_SUCCESS);
  EXPECT_NE(korGetU32(info.bytes, kCiMorphStatus), 0u);
  EXPECT_EQ(korGetU32(info.bytes, kCiMorphOriginal), 3u);
  // A reference takes 12 bytes, with the number at offset 0 and the serial at offset 8, so the
  // third one starts 24 bytes in.
  const uint8_t* destination = info.bytes + kCiMorphOriginal + 2 * 12;
  EXPECT_NE(korGetU32(destination, 0), 3u);
  EXPECT_NE(korGetU32(destination, 0), kNoMorphRef);
  EXPECT_EQ(korGetU32(destination, 8), kSerialALow);
  EXPECT_EQ(korGetU32(info.bytes, kCiMorphOriginal + 3 * 12), kNoMorphRef) << "no copy";

  // The two forms of delete fail with different codes. The count of acting requests stays zero for
  // both, so the refusal comes before the controller is asked to delete.
  EXPECT_EQ(KorContainer(a, c, KOR_CO_DELETE, nullptr), KOR_STS_CONTAINER_HAS_TASK) << "its morph job";
  EXPECT_EQ(KorContainer(a, c, KOR_CO_DELETE_UNCONDITIONAL, nullptr), static_cast<KOR_STATUS>(402));
  EXPECT_EQ(ops.actingRequests(), 0u);
  EXPECT_TRUE(ops.exists(3));

  // Removing the job is what ends the morph here. Afterwards even the reference to the original is
  // cleared, although container 3 still exists.
  tasks.remove(0, model.adapter(0).morphs[0].jobId);
  ASSERT_EQ(KorGetContainerInfo2(a, 0, &c, &info, sizeof info), KOR_STATUS_SUCCESS);
  EXPECT_EQ(korGetU32(info.bytes, kCiMorphStatus), 0u);
  for (uint32_t k = 0; k < kMorphRefCount; ++k) EXPECT_EQ(korGetU32(info.bytes, kCiMorphOriginal + 12 * k), kNoMorphRef);
  EXPECT_EQ(KorContainer(a, c, KOR_CO_DELETE_UNCONDITIONAL, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_FALSE(ops.exists(3));
}

// The cases morph the same container one after another without removing the earlier jobs.
// Requested types and firmware types are numbered differently: 1, 2, 3 and 4 arrive as 2, 3, 1 and
// 4.
TEST_F(ContainerMorphTest, StripeAndDeviceForms) {
  const tag_KOR_CONTAINER c = ref(3, kSerialALow);
  struct Case {
    const char* what;
    uint32_t type;
    std::vector<KOR_STORAGE_DEVICE> devices;
    uint32_t stripe;
    int add;
    // Expected record fields. The mode follows from the devices and the add flag: 1 without
    // devices, 4 for devices with add 0, and 2 for devices with add 1, as in the first test.
    uint32_t kind, blocks, mode, count;
  };
  // Small stripe values count as KiB and large ones as bytes: 64 becomes 65536 / 512 = 128 blocks,
  // while 32768 becomes 32768 / 512 = 64.
  const Case cases[] = {
      {"stripe change only", 2, {}, 64, 0, 3, 128, 1, 0},
      {"stripe 0 keeps the default", 2, {}, 0, 0, 3, 0, 1, 0},
      {"stripe in bytes", 2, {}, 32768, 0, 3, 64, 1, 0},
      {"new members", 4, {device(0, 1, 0), device(0, 2, 0), device(0, 4, 0)}, 0, 0, 4, 0, 4, 3},
      {"to a volume, no stripe", 3, {}, 0, 0, 1, 0, 1, 0},
      {"to a mirror, no stripe", 1, {}, 0, 0, 2, 0, 1, 0},
  };
  for (const Case& k : cases) {
    // Records pile up otherwise, and morphs[0] would remain that of the first case.
    model.adapter(0).morphs.clear();
    ASSERT_EQ(morph(a, c, k.type, k.devices, k.stripe, 0, k.add), KOR_STATUS_SUCCESS) << k.what;
    ASSERT_EQ(model.adapter(0).morphs.size(), 1u) << k.what;
    const uint8_t* r = model.adapter(0).morphs[0].record.data();
    EXPECT_EQ(korGetU32(r, 4), k.kind) << k.what;
    EXPECT_EQ(korGetU32(r, 8), k.count) << k.what;
    EXPECT_EQ(korGetU32(r, 12), k.blocks) << k.what;
    EXPECT_EQ(korGetU32(r, 20), k.mode) << k.what;
  }
}

// ---- Refusals -----------------------------------------------------------------------------------

TEST_F(ContainerMorphTest, ArgumentRefusalsSendNothing) {
  const tag_KOR_CONTAINER c = ref(3, kSerialALow);
  const std::vector<KOR_STORAGE_DEVICE> one = {device(0, 3, 0)};
  // One device more than the 48 slice bytes of the record.
  const std::vector<KOR_STORAGE_DEVICE> many(49, device(0, 3, 0));
  struct Case {
    const char* what;
    const tag_KOR_CONTAINER* container;
    uint32_t type;
    const std::vector<KOR_STORAGE_DEVICE>* devices;
    uint32_t count;
    uint32_t stripe;
    int add;
    int expected;
  };
  // 64 KiB and 16384 bytes both lie within the adapter's limits, so 577 comes from the container
  // type and not from the stripe value.
  const Case cases[] = {
      {"a mirror with a stripe", &c, 1, &one, 1, 64, 0, 577},
      {"a volume with a stripe", &c, 3, &one, 1, 16384, 0, 577},
      {"a stripe the adapter does not know", &c, 2, &one, 1, 12345, 0, 26},
      {"a stripe above the largest", &c, 2, &one, 1, 524288, 0, 26},
      {"no container", nullptr, 2, &one, 1, 0, 0, 7},
      {"devices counted but not given", &c, 2, nullptr, 2, 0, 0, 7},
      {"more devices than the record carries", &c, 2, &many, 49, 0, 1, 24},
      {"a snapshot type", &c, 5, &one, 1, 0, 0, 22},
      {"type 8", &c, 8, &one, 1, 0, 0, 22},
      {"add without devices", &c, 2, nullptr, 0, 0, 1, 323},
  };
  for (const Case& k : cases) {
    host.resetCounts();
    const KOR_STORAGE_DEVICE* devs = k.devices != nullptr ? k.devices->data() : nullptr;
    EXPECT_EQ(KorMorphContainer(a, k.container, k.type, k.count, devs, k.stripe, 0, k.add), k.expected) << k.what;
    // This counts container commands of every kind, so a bad argument is refused before the
    // adapter is even queried.
    EXPECT_EQ(host.fibCount(KOR_FIB_CONTAINER_COMMAND), 0u) << k.what;
  }
  EXPECT_TRUE(model.adapter(0).morphs.empty());
  EXPECT_EQ(modelType(0, 3), 3u);
  EXPECT_EQ(tasks.count(0), 0u);
}

TEST_F(ContainerMorphTest, ControllerRefusalsAreReportedAndChangeNothing) {
  const tag_KOR_CONTAINER c = ref(3, kSerialALow);
  const struct {
    uint32_t reply;
    int expected;
  } cases[] = {{255, 324}, {256, 41}, {260, 91}, {261, 31}, {331, 496}, {0, 323}, {1, 323}};
  for (const auto& k : cases) {
    model.adapter(0).morphReply = k.reply;
    EXPECT_EQ(morph(a, c, 4, {device(0, 3, 0)}, 0, 0, 1), k.expected) << "reply " << k.reply;
  }
  // One record per reply shows that the request was sent each time and that the refusal came from
  // the controller, not from an earlier check.
  EXPECT_EQ(model.adapter(0).morphs.size(), sizeof cases / sizeof cases[0]);
  EXPECT_EQ(modelType(0, 3), 3u);
  EXPECT_EQ(tasks.count(0), 0u);
}

TEST_F(ContainerMorphTest, ADeviceFullOfPartitionsIsRefused) {
  // A table of 12 entries allows 4 partitions per disk; the fourth disk holds five.
  auto& m = containers(0);
  m.memory.resize(1);
  m.addContainer(3, 3, {{0, 128, 4096}, {1, 128, 4096}});
  // Slice 3 is target 4. The five partitions start at 128, 1128, 2128, 3128 and 4128 and are 500
  // blocks long, so they do not overlap.
  for (uint32_t n = 10; n < 15; ++n) m.addContainer(n, 1, {{3, 128 + (n - 10) * 1000, 500}});
  m.memory.resize(12);
  const tag_KOR_CONTAINER c = ref(3, kSerialALow);
  EXPECT_EQ(morph(a, c, 4, {device(0, 4, 0)}, 0, 0, 1), KOR_STS_DEVICE_PARTITIONS_FULL);
  EXPECT_TRUE(model.adapter(0).morphs.empty());
  // The third disk holds no partition, so the same call succeeds there. The limit of 4 applies to
  // each disk, not to the table, which already holds seven partitions.
  EXPECT_EQ(morph(a, c, 4, {device(0, 3, 0)}, 0, 0, 1), KOR_STATUS_SUCCESS);
}

// ---- The cluster partner's containers -------------------------------------------------------------

TEST_F(ContainerMorphTest, ThePartnersContainerIsMorphedOnThePartnerWithItsBuses) {
  pairWithB();
  const tag_KOR_CONTAINER c = ref(6, kSerialBLow);
  // A's bus 0 target 1 and bus 2 target 2 are B's bus 1 target 1 and bus 0 target 2.
  ASSERT_EQ(morph(a, c, 2, {device(0, 1, 0), device(2, 2, 0)}, 16, 0, 0), KOR_STATUS_SUCCESS);
  EXPECT_TRUE(model.adapter(0).morphs.empty()) << "nothing morphs on A";
  ASSERT_EQ(model.adapter(1).morphs.size(), 1u);
  const uint8_t* r = model.adapter(1).morphs[0].record.data();
  EXPECT_EQ(korGetU32(r, 0), 6u);
  EXPECT_EQ(korGetU32(r, 8), 2u);
  EXPECT_EQ(korGetU32(r, 12), 32u) << "the converted stripe reaches the partner";
  EXPECT_EQ(korGetU32(r, 20), 4u);
  EXPECT_EQ(r[24], 0u) << "B's slice of its bus 1 target 1";
  EXPECT_EQ(r[25], 1u) << "B's slice of its bus 0 target 2";
  EXPECT_EQ(modelType(1, 6), 3u);
  EXPECT_EQ(tasks.count(1), 1u);
  EXPECT_EQ(tasks.count(0), 0u);
}

// The first device does translate, from A's bus 0 to B's bus 1. One device without a partner bus
// is enough to refuse the whole request.
TEST_F(ContainerMorphTest, ADeviceOnABusThePartnerLacksSendsNothingToEither) {
  pairWithB();
  const tag_KOR_CONTAINER c = ref(6, kSerialBLow);
  EXPECT_EQ(morph(a, c, 2, {device(0, 1, 0), device(1, 2, 0)}, 0, 0, 0), KOR_STS_NO_PARTNER_BUS);
  EXPECT_TRUE(model.adapter(0).morphs.empty());
  EXPECT_TRUE(model.adapter(1).morphs.empty());
  EXPECT_EQ(containers(0).countOf(109), 0u);
  EXPECT_EQ(containers(1).countOf(109), 0u);
  EXPECT_EQ(tasks.count(0) + tasks.count(1), 0u);
  EXPECT_EQ(modelType(1, 6), 1u);
}

TEST_F(ContainerMorphTest, PartnersMorphingEachOthersContainersAtOnceBothFinish) {
  pairWithB();
  // The mirror image of the link made by pairWithB, so that B can forward to A too.
  ctxB->adapterTable[1] = {a, kSerialALow, 0};
  ctxB->adapterCount = 2;
  ctxB->partnerHandle = a;
  const tag_KOR_CONTAINER onB = ref(6, kSerialBLow), onA = ref(3, kSerialALow);
  // Real waits: a thread waiting for a mutex polls with sleeps, which must take time here.
  host.setVirtualSleep(false);
  constexpr int kRounds = 25;
  // Written by both threads, hence atomic. The threads just count, and the expectations run after
  // both joins.
  std::atomic<int> failures{0};
  std::atomic<int> lastFailure{1};
  // Each thread enters its own adapter and is forwarded to the other one.
  std::thread viaA([&] {
    for (int k = 0; k < kRounds; ++k)
      if (const KOR_STATUS s = morph(a, onB, 2, {device(0, 1, 0)}, 0, 0, 0); s != KOR_STATUS_SUCCESS) {
        ++failures;
        lastFailure = s;
      }
  });
  // The opposite direction at the same time. If each call kept its own adapter's mutex while
  // waiting for the other's, both threads would wait on each other and the joins would not return.
  std::thread viaB([&] {
    for (int k = 0; k < kRounds; ++k)
      if (const KOR_STATUS s = morph(b, onA, 2, {device(1, 3, 0)}, 0, 0, 0); s != KOR_STATUS_SUCCESS) {
        ++failures;
        lastFailure = s;
      }
  });
  viaA.join();
  viaB.join();
  EXPECT_EQ(failures.load(), 0) << "last failure " << lastFailure.load();
  // The records on A come from the calls made through B, and the other way round, so each side
  // ends with 25.
  EXPECT_EQ(model.adapter(0).morphs.size(), static_cast<size_t>(kRounds));
  EXPECT_EQ(model.adapter(1).morphs.size(), static_cast<size_t>(kRounds));
  ASSERT_FALSE(model.adapter(0).morphs.empty());
  EXPECT_EQ(model.adapter(0).morphs[0].record[24], 2u) << "B's bus 1 target 3 is A's third disk";
}

// ---- The frame ----------------------------------------------------------------------------------

TEST_F(ContainerMorphTest, FrameAndNetworkRefusals) {
  // The morph arguments used below are ones that StripeAndDeviceForms sees accepted, so each
  // refusal is due to the handle or the context state.
  const tag_KOR_CONTAINER c = ref(3, kSerialALow);
  const KOR_HANDLE readOnly = openLocal(0, KOR_ACC_READ_ONLY);
  ASSERT_NE(readOnly, 0u);
  EXPECT_EQ(morph(readOnly, c, 2, {}, 0, 0, 0), 122);
  EXPECT_EQ(morph(0xDEAD, c, 2, {}, 0, 0, 0), 9);
  // Each state is set directly in the context and put back before the next check, so that two
  // causes of refusal never overlap.
  ctxA->paused = 1;
  EXPECT_EQ(morph(a, c, 2, {}, 0, 0, 0), 129);
  ctxA->paused = 0;
  ctxA->connectionKind = 1;
  EXPECT_EQ(morph(a, c, 2, {}, 0, 0, 0), 514);
  ctxA->connectionKind = 0;
  EXPECT_TRUE(model.adapter(0).morphs.empty());
}

}  // namespace
