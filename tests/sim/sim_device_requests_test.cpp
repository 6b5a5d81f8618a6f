// The simulated controller refuses the device requests a controller refuses: what the library's
// tests of defects, SMART selects, device states and device tasks rest on.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "apps/korapi/faos_seam.h"
#include "sim/SimHost.h"
#include "sim/SimScsi.h"
#include "sim/SimTasks.h"

namespace {

// Each test gets one adapter with one disk and a descriptor on its node. The requests go through
// the same open and ioctl seam as the library's, and the tests read the disk's own fields
// afterwards to see what a request really changed.
class SimDeviceRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.install(root.path());
    disk = host.addAdapter(0).addDisks(1).front();
    fd = faos_Seam().open((root.path() + "/dev/tuv0").c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override { faos_Seam().close(fd); }

  // One SCSI sub-command to `id` with `payload`; the firmware status word, the answer in place.
  uint32_t send(uint32_t sub, std::vector<uint8_t>& payload, uint32_t id = 0) {
    _FIB fib;
    // The size covers the five leading words, 20 bytes, plus the payload. It has to follow the
    // payload's length, because the short chunk request below is told apart by its size.
    korInitFib(&fib, KOR_FIB_CONTAINER_COMMAND, static_cast<uint16_t>(20 + payload.size()));
    fib.Header.XferState = kFibDriverState;
    fib.Header.SenderSize = kFibSize;
    korPutU32(fib.data, 0, 3);
    korPutU32(fib.data, 4, 9);
    korPutU32(fib.data, 12, id);
    korPutU32(fib.data, 16, sub);
    std::memcpy(fib.data + 20, payload.data(), payload.size());
    // A refusal is not a failed ioctl: the call still returns 0 and the reason stands in word 0.
    // The payload is then overwritten with the answer, so a request that is sent again must be
    // built again.
    EXPECT_EQ(faos_Seam().ioctl(fd, KORCTL_SENDFIB, &fib, nullptr), 0);
    std::memcpy(payload.data(), fib.data + 20, payload.size());
    return korGetU32(fib.data, 0);
  }
  static std::vector<uint8_t> words(std::initializer_list<uint32_t> values, size_t size) {
    std::vector<uint8_t> out(size, 0);
    size_t at = 0;
    for (uint32_t v : values) korPutU32(out.data(), (at++) * 4, v);
    return out;
  }

  sim::ScratchRoot root;
  sim::SimHost host;
  // Takes the host in its initializer, so it has to stay declared after it; destruction runs the
  // other way round.
  sim::SimScsi scsi{host};
  sim::SimDevice* disk = nullptr;
  int fd = -1;
};

TEST_F(SimDeviceRequestsTest, DefectChunksMustEchoTheSizesAndStayInTheList) {
  disk->primaryDefects.resize(20);
  disk->grownDefects.resize(2);
  disk->scsi.defectParameter = 0xABC;
  std::vector<uint8_t> sizes(12, 0);
  ASSERT_EQ(send(65, sizes, 0), 0u);
  EXPECT_EQ(korGetU32(sizes.data(), 0), 20u);
  EXPECT_EQ(korGetU32(sizes.data(), 4), 2u);
  EXPECT_EQ(korGetU32(sizes.data(), 8), 0xABCu);
  // Code, parameter and total must match what sub-command 65 reported, and first plus wanted may
  // reach the total but not pass it: 15 + 5 = 20 is answered, 15 + 6 = 21 is refused with 2.
  struct Case {
    std::string what;
    uint32_t code, parameter, total, first, wanted;
    uint32_t status;
  } cases[] = {
      {"list 0, the first 15", 0x70, 0xABC, 20, 0, 15, 0},
      {"list 0, the last 5", 0x70, 0xABC, 20, 15, 5, 0},
      {"list 1", 0x67, 0xABC, 2, 0, 2, 0},
      {"another list code", 0x71, 0xABC, 20, 0, 15, 2},
      {"a parameter not echoed", 0x70, 0xABD, 20, 0, 15, 2},
      {"a total not the list's", 0x70, 0xABC, 21, 0, 15, 2},
      {"more than 15", 0x70, 0xABC, 20, 0, 16, 2},
      {"none", 0x70, 0xABC, 20, 0, 0, 2},
      {"past the end", 0x70, 0xABC, 20, 15, 6, 2},
      {"from beyond the end", 0x70, 0xABC, 20, 20, 1, 2},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> chunk = words({c.code, c.parameter, c.total, c.first, c.wanted}, 140);
    EXPECT_EQ(send(66, chunk, 0), c.status) << c.what;
  }
  // The words are those of the first accepted case, so the length alone causes this refusal.
  std::vector<uint8_t> shortChunk = words({0x70, 0xABC, 20, 0, 15}, 100);
  EXPECT_NE(send(66, shortChunk, 0), 0u) << "a chunk request is 140 bytes";
}

// The mode page is kept with its current values and a mask of changeable bits. A refused select
// must leave the current page as it was, so the flags byte is read again after the selects that
// matter.
TEST_F(SimDeviceRequestsTest, ASelectChangesOnlyWhatTheDeviceLetsChange) {
  uint8_t* current = disk->scsi.modePage.data() + 9;
  uint8_t* changeable = disk->scsi.changeablePage.data() + 9;
  const uint8_t page[12] = {0x1C, 0x0A, 0x01, 6, 0, 0, 0x03, 0xE8, 0, 0, 0, 2};
  std::memcpy(current, page, 12);
  changeable[2] = 0x08;  // DEXCPT only
  auto select = [&](uint8_t mode, uint8_t flags, uint8_t length = 12) {
    std::vector<uint8_t> request(140, 0);
    // The top two bits of byte 0 hold the save bits: mode 3 gives 0xDC, mode 0 gives 0x1C. The
    // page starts at byte 10, so byte 12 is its flags byte, page[2].
    request[0] = static_cast<uint8_t>(0x1C | mode << 6);
    request[8] = length;
    std::memcpy(request.data() + 10, page, 12);
    request[12] = flags;
    return send(18, request, 0);
  };
  // From 0x01 to 0x09 only bit 0x08 differs, and the mask allows it.
  EXPECT_EQ(select(3, 0x09), 0u);
  EXPECT_EQ(current[2], 0x09);
  EXPECT_EQ(select(0, 0x88), 1u) << "PERF cannot change";
  EXPECT_EQ(current[2], 0x09);
  EXPECT_EQ(select(1, 0x01), 2u) << "save bits 1";
  EXPECT_EQ(select(0, 0x01, 10), 2u) << "a page length of 10";
  disk->scsi.modeSelect = sim::SimModeSelect::RefuseSecond;
  EXPECT_EQ(select(3, 0x01), 0u);
  EXPECT_EQ(select(0, 0x01), 1u);
  EXPECT_EQ(current[2], 0x01);
  // In this mode the device reports success but keeps its page, so a caller learns the truth only
  // by reading the page back.
  disk->scsi.modeSelect = sim::SimModeSelect::Ignore;
  EXPECT_EQ(select(3, 0x09), 0u);
  EXPECT_EQ(current[2], 0x01);
  // Refused and ignored selects count too: all seven calls above are in the number.
  EXPECT_EQ(disk->scsi.modeSelects, 7u);
}

TEST_F(SimDeviceRequestsTest, StatesFlagsCountsAndTasksTakeOnlyTheirWords) {
  struct Case {
    std::string what;
    uint32_t sub;
    std::vector<uint8_t> payload;
    uint32_t id;
    uint32_t status;
  };
  // The cases run in order on one disk and their effects stay. A new accepted case would change
  // the down state, flag or job count checked after the loop.
  std::vector<Case> cases = {
      {"down", 80, words({6, 0}, 8), 0, 0},
      {"state 7", 80, words({7, 0}, 8), 0, 2},
      {"a second word", 80, words({5, 1}, 8), 0, 2},
      {"flag mode 3", 96, words({3, 0}, 8), 0, 2},
      {"flag set", 96, words({1, 0}, 8), 0, 0},
      {"update {7, 0}", 70, words({7, 0}, 8), 0, 0},
      {"update {6, 0}", 70, words({6, 0}, 8), 0, 2},
      {"clear {1}", 68, words({1}, 4), 0, 0},
      {"clear {0}", 68, words({0}, 4), 0, 2},
      {"a zero", 48, words({6, 0, 0, 0}, 40), 0, 0},
      {"a zero with replacement", 48, words({6, 0, 1, 0}, 40), 0, 2},
      {"task 5", 48, words({5, 0, 0, 0}, 40), 0, 2},
      {"a task for no disk", 48, words({4, 0, 0, 0x0A}, 40), 0, 3},
      {"a task sent to the device", 48, words({4, 0, 0, 0}, 40), 1, 2},
      {"a state for no device", 80, words({5, 0}, 8), 0x0A, 3},
  };
  for (Case& c : cases) EXPECT_EQ(send(c.sub, c.payload, c.id), c.status) << c.what;
  EXPECT_TRUE(disk->scsi.down);
  EXPECT_EQ(disk->scsi.flag, 1u);
  sim::SimTasks tasks(host);
  // One task was accepted, so one job exists. It is found through an object made after the
  // requests, which means the jobs are kept with the host.
  ASSERT_EQ(tasks.jobs(0).size(), 1u);
  EXPECT_EQ(tasks.jobs(0)[0].code, 2u) << "a zero";
}

}  // namespace
