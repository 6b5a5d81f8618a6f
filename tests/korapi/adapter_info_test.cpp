/*
 * Tests the adapter-level queries of the API over two simulated adapters: general information,
 * paused state, OEM id, missing disks and channel enumeration. The fixture opens both adapters,
 * makes the second the partner of the first and gives each a different byte pattern, so a test can
 * tell whose data was returned. Tests then change the open context, the simulated controller or
 * the partition table and compare status and output. Buffers are often filled with a known value
 * beforehand, which shows whether a call wrote to them. The last tests read while connections open
 * and close and check which channels an enumeration visits.
 */
#include <gtest/gtest.h>

#include <wchar.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/korapi/fa_ppi.h"
#include "apps/korapi/fa_readonly.h"
#include "diskset_scsi_fixture.h"
#include "sim/SimPartitionTable.h"

namespace {

// The low 32 bits of a serial number serve as the adapter id in the adapter table and in container
// addresses below, so the two serials differ in both halves.
constexpr uint64_t kSerialA = 0x00000001AAAA0001ull;
constexpr uint64_t kSerialB = 0x00000002BBBB0002ull;

// Reads a wide string out of the raw bytes, ending at a zero character or at the end of the block.
std::wstring wideAt(const KOR_GENERAL_INFO& info, size_t offset) {
  std::wstring out;
  // The bound counts the whole character about to be read, so one that would cross the end of the
  // block is not touched. memcpy is used because the offset need not be aligned for wchar_t.
  for (size_t i = 0; offset + (i + 1) * sizeof(wchar_t) <= sizeof info.bytes; ++i) {
    wchar_t w = 0;
    std::memcpy(&w, info.bytes + offset + i * sizeof(wchar_t), sizeof w);
    if (w == 0) break;
    out.push_back(w);
  }
  return out;
}

// Knows no device: each lookup made through it answers not found without reading its arguments.
KOR_STATUS noneMissingQuery(KORAPI_CONTEXT*, const KOR_STORAGE_DEVICE*) { return KOR_STS_NOT_FOUND; }

// Two clustered adapters whose general information carries a marker each.
class AdapterInfoTest : public DiskSetScsiTest {
 protected:
  void SetUp() override {
    // The base fixture goes first, since the partition table and the opens below work on its host.
    DiskSetScsiTest::SetUp();
    ppi = std::make_unique<sim::SimPartitionTable>(host);
    a = open({0, kSerialA, 4});
    b = open({1, kSerialB, 3});
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    KORAPI_CONTEXT* ca = contextOf(a);
    KORAPI_CONTEXT* cb = contextOf(b);
    for (size_t i = 0; i < 100; ++i) {
      // Bytes 700 to 799 count up from 1 to 100 in A and down from 200 to 101 in B. They differ at
      // every position, so a memcmp cannot mistake one adapter's block for the other's.
      ca->generalInfo.bytes[700 + i] = static_cast<uint8_t>(i + 1);
      cb->generalInfo.bytes[700 + i] = static_cast<uint8_t>(200 - i);
    }
    // The link is set in A only. B is left without a partner, and the partner test relies on that.
    ca->partnerHandle = b;
    ca->adapterCount = 2;
    ca->adapterTable[1] = {b, static_cast<uint32_t>(kSerialB), 0};
    CT_SetStorageDeviceQuery(noneMissingQuery);
  }
  void TearDown() override {
    // The query was set for the library and not for one handle, so it is removed here to keep it
    // out of later tests.
    CT_SetStorageDeviceQuery(nullptr);
    // The partition data is freed while the handles still lead to their contexts, before the base
    // fixture tears down. A handle without a context is skipped, which covers an open that failed
    // in SetUp.
    for (KOR_HANDLE h : {a, b})
      if (KORAPI_CONTEXT* c = contextOf(h)) CT_FreePPI(c);
    DiskSetScsiTest::TearDown();
  }
  // Checks the block given when no adapter's own can be used. The zero bytes at 0 and 843 catch a
  // block that still holds the 0xCC fill from the first test.
  static void expectLibraryData(const KOR_GENERAL_INFO& info) {
    EXPECT_EQ(korGetU32(info.bytes, kGeneralInfoApiVersion), 0x4010400u);
    EXPECT_EQ(korGetU32(info.bytes, kGeneralInfoBuildNumber), 6849u);
    EXPECT_EQ(korGetU32(info.bytes, kGeneralInfoHostOsType), 5u);
    EXPECT_EQ(korGetU32(info.bytes, kGeneralInfoOemId), static_cast<uint32_t>(faos_GetOEMWithNoContext()));
    EXPECT_EQ(wideAt(info, kGeneralInfoText), L"No Information");
    EXPECT_EQ(info.bytes[0], 0);
    EXPECT_EQ(info.bytes[843], 0);
  }

  std::unique_ptr<sim::SimPartitionTable> ppi;
  KOR_HANDLE a = 0;
  KOR_HANDLE b = 0;
};

TEST_F(AdapterInfoTest, GeneralInformationIsTheContextsBlockOrTheLibrarysOwnData) {
  KOR_GENERAL_INFO info;
  // With every byte set to 0xCC, any byte the call leaves unwritten fails the memcmp below.
  std::memset(&info, 0xCC, sizeof info);
  EXPECT_EQ(KorGetGeneralInformation(a, &info), KOR_STATUS_SUCCESS);
  EXPECT_EQ(std::memcmp(&info, &contextOf(a)->generalInfo, sizeof info), 0);

  std::memset(&info, 0xCC, sizeof info);
  EXPECT_EQ(KorGetGeneralInformation(0x7777, &info), KOR_STATUS_SUCCESS) << "callers use it without testing";
  expectLibraryData(info);
  // No container command was sent for either answer: both come from memory.
  EXPECT_EQ(host.fibCount(KOR_FIB_CONTAINER_COMMAND), 0u);
}

TEST_F(AdapterInfoTest, PartnerAndIndexedInformation) {
  KOR_GENERAL_INFO info;
  // Only the handle chooses the answer; an arbitrary second argument still leads to B's block.
  EXPECT_EQ(KorGetPartnerGeneralInformation(a, 12345, &info), KOR_STATUS_SUCCESS);
  EXPECT_EQ(std::memcmp(&info, &contextOf(b)->generalInfo, sizeof info), 0);
  // No partner, or an unknown handle: the library's data.
  EXPECT_EQ(KorGetPartnerGeneralInformation(b, 0, &info), KOR_STATUS_SUCCESS);
  expectLibraryData(info);
  EXPECT_EQ(KorGetPartnerGeneralInformation(0x7777, 0, &info), KOR_STATUS_SUCCESS);
  expectLibraryData(info);

  // Index 0 is the adapter itself, 1 is the table entry made in SetUp, and 2 equals adapterCount,
  // the first index past the end. A zero in the last column means that only the status is
  // compared.
  struct Case {
    uint32_t index;
    KOR_STATUS status;
    KOR_HANDLE of;
  } cases[] = {{0, KOR_STATUS_SUCCESS, a}, {1, KOR_STATUS_SUCCESS, b}, {2, KOR_STS_NOT_FOUND, 0}};
  for (const Case& c : cases) {
    std::memset(&info, 0xCC, sizeof info);
    EXPECT_EQ(KorGetGeneralInformationEx(a, c.index, &info), c.status) << c.index;
    if (c.of != 0) {
      EXPECT_EQ(std::memcmp(&info, &contextOf(c.of)->generalInfo, sizeof info), 0) << c.index;
    }
  }
  // The indexed call refuses an unknown handle, where the two plain calls succeed with the
  // library's data.
  EXPECT_EQ(KorGetGeneralInformationEx(0x7777, 0, &info), KOR_STS_INVALID_HANDLE);
}

TEST_F(AdapterInfoTest, PausedIsAskedOfTheAdapterAndAnswersWhilePaused) {
  // Starts at -1, which is neither valid answer, so a call that succeeds without writing is
  // caught.
  int paused = -1;
  EXPECT_EQ(KorIsAdapterPaused(a, &paused), KOR_STATUS_SUCCESS);
  EXPECT_EQ(paused, 0);
  host.adapter(0)->paused = true;
  // The count is taken just before the call and must grow by exactly one, which shows that the
  // state is asked of the controller each time and not remembered.
  const uint64_t asked = host.fibCount(KOR_FIB_IS_ADAPTER_PAUSED);
  EXPECT_EQ(KorIsAdapterPaused(a, &paused), KOR_STATUS_SUCCESS);
  EXPECT_EQ(paused, 1);
  EXPECT_EQ(host.fibCount(KOR_FIB_IS_ADAPTER_PAUSED), asked + 1);

  // While the API has the adapter paused, only the paused tests answer.
  contextOf(a)->paused = 1;
  unsigned oem = 0, count = 0;
  EXPECT_EQ(KorIsAdapterPaused(a, &paused), KOR_STATUS_SUCCESS);
  EXPECT_EQ(KorIsAdapterPausedEx(a, &paused), KOR_STATUS_SUCCESS);
  EXPECT_EQ(KorGetAdapterOemId(a, &oem), KOR_STS_ADAPTER_PAUSED);
  EXPECT_EQ(KorGetMissingDiskCount(a, &count), KOR_STS_ADAPTER_PAUSED);
  KOR_GENERAL_INFO info;
  EXPECT_EQ(KorGetGeneralInformationEx(a, 0, &info), KOR_STS_ADAPTER_PAUSED);
  EXPECT_EQ(KorGetGeneralInformation(a, &info), KOR_STATUS_SUCCESS) << "no access check";
  // The container is addressed by its number and the low half of A's serial, the same id form as
  // in the adapter table.
  const tag_KOR_CONTAINER c = {3, 0, static_cast<uint32_t>(kSerialA)};
  KOR_CONTAINER_INFO_EXTND ext;
  KOR_CONTAINER_INFO old;
  EXPECT_EQ(KorGetContainerInfo2(a, 0, &c, &ext, sizeof ext), KOR_STS_ADAPTER_PAUSED);
  EXPECT_EQ(KorGetContainerInfo(a, 0, &c, &old, sizeof old), KOR_STS_ADAPTER_PAUSED);
  EXPECT_EQ(KorGetContainerInfo2(0x7777, 0, &c, &ext, sizeof ext), KOR_STS_INVALID_HANDLE);
}

TEST_F(AdapterInfoTest, PausedExIsOneWhenEitherAdapterOfThePairIsPaused) {
  struct Case {
    bool own, partner;
    int expected;
  } cases[] = {{false, false, 0}, {true, false, 1}, {false, true, 1}, {true, true, 1}};
  for (const Case& c : cases) {
    // Both flags are set in every round because the simulated adapters keep the state of the
    // previous row.
    host.adapter(0)->paused = c.own;
    host.adapter(1)->paused = c.partner;
    int paused = -1;
    EXPECT_EQ(KorIsAdapterPausedEx(a, &paused), KOR_STATUS_SUCCESS);
    EXPECT_EQ(paused, c.expected) << c.own << c.partner;
  }
  // A failed question is the answer.
  host.failFib(KOR_FIB_IS_ADAPTER_PAUSED, EIO);
  // A failed question must leave the caller's variable alone, so the -1 has to survive the call.
  int paused = -1;
  EXPECT_NE(KorIsAdapterPausedEx(a, &paused), KOR_STATUS_SUCCESS);
  EXPECT_EQ(paused, -1);
  // The fault is cleared first, so the status for the null pointer below cannot come from the
  // failing request.
  host.clearFaults();
  EXPECT_EQ(KorIsAdapterPaused(a, nullptr), KOR_STS_MISSING_ARGUMENT);
}

TEST_F(AdapterInfoTest, OemIdComesFromTheController) {
  // Scripts the controller's reply to command 193; its first value, 0x2A, is what the call must
  // hand back.
  host.adapter(0)->containers.answer(193, sim::SimCtAnswer{0x2A, 0, 0, {}});
  unsigned oem = 0;
  EXPECT_EQ(KorGetAdapterOemId(a, &oem), KOR_STATUS_SUCCESS);
  EXPECT_EQ(oem, 0x2Au);
  // One command per question. The count is checked before the call with a null pointer, so it
  // covers the successful call alone.
  EXPECT_EQ(host.adapter(0)->containers.countOf(193), 1u);
  EXPECT_EQ(KorGetAdapterOemId(a, nullptr), KOR_STS_MISSING_ARGUMENT);
}

TEST_F(AdapterInfoTest, MissingDisksAreListedAsUnknownDevicesInListOrder) {
  // Expected disks 1:3:0 and 0:5:2 are missing; 2:1:0 is not.
  ppi->adapter(0).addEntry(static_cast<uint16_t>((1 << 7) | 3), kPpiMissing | 1, 1);
  // The handles pack the address as bus << 7, lun << 4 and target. 2:1:0 gives 257 and 1:3:0 gives
  // 131, while 0:5:2 below gives 32 + 5 = 37. Sorted by handle, the disk added last therefore
  // comes first in the list.
  ppi->adapter(0).addEntry(static_cast<uint16_t>((2 << 7) | 1), 1, 1);
  ppi->adapter(0).addEntry(static_cast<uint16_t>((0 << 7) | (2 << 4) | 5), kPpiMissing | 1, 1);
  unsigned count = 0;
  ASSERT_EQ(KorGetMissingDiskCount(a, &count), KOR_STATUS_SUCCESS);
  ASSERT_EQ(count, 2u);

  // One entry more than there are missing disks, filled with 0x77, so that a write past the second
  // entry shows.
  std::vector<KOR_STORAGE_DEVICE_INFO> list(3);
  std::memset(list.data(), 0x77, list.size() * sizeof list[0]);
  EXPECT_NE(KorGetMissingDiskList(a, 1, list.data()), KOR_STATUS_SUCCESS) << "a capacity below the count fails";
  EXPECT_EQ(list[0].deviceState, 0x77777777u) << "and writes nothing";
  ASSERT_EQ(KorGetMissingDiskList(a, 3, list.data()), KOR_STATUS_SUCCESS);
  struct Want {
    uint8_t bus, target, lun;
  } want[2] = {{0, 5, 2}, {1, 3, 0}};  // the list is kept by device handle
  for (int i = 0; i < 2; ++i) {
    const KOR_STORAGE_DEVICE_INFO& d = list[i];
    EXPECT_EQ(d.device.bus, want[i].bus) << i;
    EXPECT_EQ(d.device.target, want[i].target) << i;
    EXPECT_EQ(d.device.lun, want[i].lun) << i;
    EXPECT_STREQ(d.vendorId, "UNKNOWN");
    EXPECT_STREQ(d.productId, "XXXXXXXXXXXXXXX");
    EXPECT_STREQ(d.revision, "XXX");
    EXPECT_EQ(d.deviceState, 2u);
    EXPECT_EQ(d.adapterManaged, 1u);
    // Every other byte is zero: no owner, no kind, no size.
    KOR_STORAGE_DEVICE_INFO only;
    // memset also clears padding, which the memcmp of the whole structure compares. The lengths
    // copied below include the terminating NUL: 7 + 1, 15 + 1 and 3 + 1.
    std::memset(&only, 0, sizeof only);
    only.device.bus = want[i].bus;
    only.device.target = want[i].target;
    only.device.lun = want[i].lun;
    only.deviceState = 2;
    only.adapterManaged = 1;
    std::memcpy(only.vendorId, "UNKNOWN", 8);
    std::memcpy(only.productId, "XXXXXXXXXXXXXXX", 16);
    std::memcpy(only.revision, "XXX", 4);
    EXPECT_EQ(d.device.adapterId, 0u) << i;
    EXPECT_EQ(std::memcmp(&d, &only, sizeof d), 0) << i;
  }
  EXPECT_EQ(list[2].deviceState, 0x77777777u) << "nothing past the count";
}

TEST_F(AdapterInfoTest, NoMissingDisksAndCapacityZeroSucceedsWithoutWriting) {
  // A table that cannot be read is the answer of both.
  ppi->adapter(0).headerStatus = 219;
  // Starts at 99 so that the zero expected further down must have been written by the call.
  unsigned count = 99;
  EXPECT_NE(KorGetMissingDiskCount(a, &count), KOR_STATUS_SUCCESS);
  EXPECT_NE(KorGetMissingDiskList(a, 0, nullptr), KOR_STATUS_SUCCESS);
  // With this status both calls succeed and report no missing disk. A null list is accepted
  // together with capacity 0, as there is nothing to write.
  ppi->adapter(0).headerStatus = 218;
  ASSERT_EQ(KorGetMissingDiskCount(a, &count), KOR_STATUS_SUCCESS);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(KorGetMissingDiskList(a, 0, nullptr), KOR_STATUS_SUCCESS);
}

// Sets a reader against a thread that keeps opening and closing the same adapter. Its worth lies
// in not crashing, and in what a race detector would report.
TEST_F(AdapterInfoTest, GeneralInformationIsCopiedWhileTheConnectionCloses) {
  std::atomic<KOR_HANDLE> current{0};
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    KOR_GENERAL_INFO info;
    // The results are not checked, because the handle may be live, already closed or still the
    // initial 0, and no fixed block can be expected.
    while (!stop.load()) {
      KorGetGeneralInformation(current.load(), &info);
      KorGetPartnerGeneralInformation(current.load(), 0, &info);
    }
  });
  for (int i = 0; i < 200; ++i) {
    const KOR_HANDLE h = openLocal(1, KOR_ACC_READ_ONLY);
    ASSERT_NE(h, 0u);
    current = h;
    KOR_GENERAL_INFO info;
    // Reads through the still open handle while the other thread may read it too. After the close,
    // current keeps the old handle until the next round, so the reader also meets closed ones.
    EXPECT_EQ(KorGetGeneralInformation(h, &info), KOR_STATUS_SUCCESS);
    close(h);
  }
  // Must come before join, since the reader leaves its loop only when it sees the flag.
  stop = true;
  reader.join();
}

// Collects the visited channels in the vector passed as context. Returning 0 lets the enumeration
// go on, as the three channels expected below show.
int countChannel(uint32_t, const _tagKOR_CHANNEL_ENUM_INFO* channel, void* context) {
  static_cast<std::vector<uint32_t>*>(context)->push_back(channel->channel);
  return 0;
}

TEST_F(AdapterInfoTest, ChannelEnumerationsVisitTheChannelsOfTheirMode) {
  // Channel 2 of A's four is of the reserved mode (the open keeps the modes in the context).
  contextOf(a)->channelState[2] = 2;
  // One vector for each call, so the expected lists show that channel 2 is left out of the first
  // and is the only one in the second. The comparison also fixes ascending order.
  std::vector<uint32_t> ordinary, reserved;
  EXPECT_EQ(KorEnumChannels(a, &ordinary, countChannel), KOR_STATUS_SUCCESS);
  EXPECT_EQ(KorEnumScsiChannels(a, &reserved, countChannel), KOR_STATUS_SUCCESS);
  EXPECT_EQ(ordinary, (std::vector<uint32_t>{0, 1, 3}));
  EXPECT_EQ(reserved, (std::vector<uint32_t>{2}));
  EXPECT_EQ(KorEnumChannels(0x7777, &ordinary, countChannel), KOR_STS_INVALID_HANDLE);
}

}  // namespace
