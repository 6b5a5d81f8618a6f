// A SCSI command sent to one device of the configuration tree through the library's entry
// point: the buffer its direction picks, the device's status as the caller's answer, the sense
// data handed back, and the controller's read-only handle as the one road.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "apps/korapi/fa_scsi_driver.h"
#include "subtree_fixture.h"

namespace {

constexpr uint32_t U = Addr::NotSet;
constexpr uint8_t kGuardByte = 0x5A;

Buffer bytes(size_t n, uint8_t value) {
  const std::vector<uint8_t> content(n, value);
  return Buffer(static_cast<uint32_t>(n), content.data());
}

bool holdsOnly(const Buffer& b, uint8_t value) {
  return std::all_of(b.getData(), b.getData() + b.getSize(), [&](unsigned char c) { return c == value; });
}

class ScsiPassThroughTest : public SubtreeTest {
 protected:
  void SetUp() override {
    SubtreeTest::SetUp();
    addController(0, 0xA1, "Kestrel R8");
    disks = host.adapter(0)->channels[0].bus->addDisks(3);
    disks[2]->identity("SIMHOST", "PASSED DISK", "P1");
    ASSERT_NE(buildTree(), nullptr);
    ASSERT_NE(device(controllers()[0], 0, 2), nullptr);
  }

  // The request block the driver was handed last.
  KOR_RAW_SRB lastSrb() const {
    KOR_RAW_SRB srb = {};
    const std::vector<sim::SimSrbSeen> seen = raw.requests();
    if (seen.empty()) return srb;
    std::memcpy(&srb, seen.back().srb.data(), std::min(seen.back().srb.size(), sizeof srb));
    return srb;
  }
  const void* lastBuffer() const {
    const std::vector<sim::SimSrbSeen> seen = raw.requests();
    return seen.empty() ? nullptr : seen.back().buffer;
  }

  const Addr disk{0, U, U, 0, 2, U};
  std::vector<sim::SimDevice*> disks;
};

// Each direction picks the buffer it moves and the way it moves; the others move nothing, and
// neither buffer is handed on.
TEST_F(ScsiPassThroughTest, TheDirectionPicksTheBuffer) {
  struct Case {
    int32_t direction;
    char buffer;  // 'r' the read buffer, 'w' the write buffer, '-' none
  };
  const Case cases[] = {{0, 'r'}, {1, 'w'}, {2, 'r'}, {3, 'w'}, {4, 'r'}, {5, '-'}, {6, '-'}, {-1, '-'}};
  const unsigned char ready[6] = {0, 0, 0, 0, 0, 0};
  for (const Case& c : cases) {
    SCSICommand command(Buffer(6, ready), static_cast<EnumDirection>(c.direction));
    command.setReadData(bytes(24, kGuardByte));
    command.setWriteData(bytes(40, kGuardByte));
    const size_t before = raw.requests().size();
    EXPECT_EQ(korxScsiPassThru(disk, command), Ret(0)) << c.direction;
    ASSERT_EQ(raw.requests().size(), before + 1) << c.direction;
    const KOR_RAW_SRB srb = lastSrb();
    EXPECT_EQ(srb.bus, 0u);
    EXPECT_EQ(srb.target, 2u);
    switch (c.buffer) {
      case 'r':
        EXPECT_EQ(srb.flags, kSrbFlagDataIn) << c.direction;
        EXPECT_EQ(srb.dataLength, 24u) << c.direction;
        EXPECT_EQ(lastBuffer(), command.getReadData().getData()) << c.direction;
        break;
      case 'w':
        EXPECT_EQ(srb.flags, kSrbFlagDataOut) << c.direction;
        EXPECT_EQ(srb.dataLength, 40u) << c.direction;
        EXPECT_EQ(lastBuffer(), command.getWriteData().getData()) << c.direction;
        break;
      default:
        EXPECT_EQ(srb.srbLength, kSrbLengthNoData) << c.direction;
        EXPECT_EQ(srb.flags, 0u) << c.direction;
        EXPECT_EQ(lastBuffer(), nullptr) << c.direction;
        EXPECT_TRUE(holdsOnly(command.getReadData(), kGuardByte)) << c.direction;
        EXPECT_TRUE(holdsOnly(command.getWriteData(), kGuardByte)) << c.direction;
        break;
    }
  }
}

// A command the device answers: the data arrives in the caller's buffer, over the controller's
// read-only handle (no connection is opened for it).
TEST_F(ScsiPassThroughTest, AnAnswerArrivesOnTheReadOnlyHandle) {
  host.resetCounts();
  SCSICommand ready;
  ready.initTestUnitReady();
  EXPECT_EQ(korxScsiPassThru(disk, ready), Ret(0));
  EXPECT_EQ(lastSrb().srbLength, kSrbLengthNoData) << "TEST UNIT READY moves no data";

  SCSICommand inquiry;
  inquiry.initInquiry(0);
  EXPECT_EQ(korxScsiPassThru(disk, inquiry), Ret(0));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(inquiry.getReadData().getData()) + 16, 11), "PASSED DISK");
  EXPECT_EQ(connections(1), "0/0") << "no write handle for a pass-through";
  EXPECT_EQ(errorText(), "");
}

// Statuses of a command that ended well are 0; any other is a possible check condition with
// its status, and the device's sense data is handed back with it.
TEST_F(ScsiPassThroughTest, TheDevicesStatusIsTheAnswer) {
  struct Case {
    uint32_t status;
    int32_t code;
  };
  for (const Case& c : {Case{0x01, 0}, Case{0x12, 0}, Case{0x23, 0}, Case{0x02, -4}, Case{0x04, -4}, Case{0x00, -4}}) {
    raw.srbStatus(c.status);
    SCSICommand ready;
    ready.initTestUnitReady();
    const Ret r = korxScsiPassThru(disk, ready);
    EXPECT_EQ(r.getReturnCode(), c.code) << c.status;
    EXPECT_EQ(r.getAPIReturnCode(), c.code != 0 ? static_cast<int32_t>(c.status) : 0) << c.status;
  }
  // The element of the node's own command.
  auto* passThru = dynamic_cast<ApiScsiPassThru*>(device(controllers()[0], 0, 2)->getApiMethod("scsiPassThru"));
  ASSERT_NE(passThru, nullptr);
  raw.srbStatus(0x02);
  SCSICommand aborted;
  aborted.initTestUnitReady();
  ApiParameterWriter errors(1024);
  EXPECT_EQ(passThru->scsiPassThru(aborted, errors), -4);
  EXPECT_EQ(errorsText(errors), "<api method=\"KorSendScsiCommand(): possible check condition\" returnCode=\"2\"/>");
  raw.clearLies();

  // A command the device does not know: ILLEGAL REQUEST in the caller's sense buffer.
  const unsigned char unknown[6] = {0xC7, 0, 0, 0, 0, 0};
  SCSICommand command(Buffer(6, unknown), DIRECTION_NONE);
  command.setSenseData(bytes(32, 0));
  const Ret r = korxScsiPassThru(disk, command);
  EXPECT_EQ(r.getReturnCode(), -4);
  EXPECT_EQ(r.getAPIReturnCode(), static_cast<int32_t>(sim::kSimSrbError)) << "the sense mark is the controller API's";
  const unsigned char* sense = command.getSenseData().getData();
  EXPECT_EQ(sense[0], 0x70);
  EXPECT_EQ(sense[2] & 0x0F, 5);
  EXPECT_EQ(sense[12], 0x20) << "invalid operation code";
  EXPECT_TRUE(std::all_of(sense + 18, sense + 32, [](unsigned char b) { return b == 0; })) << "18 bytes of sense";

  // No sense buffer: none asked for, and nothing written.
  SCSICommand bare(Buffer(6, unknown), DIRECTION_NONE);
  bare.setSenseData(Buffer());
  EXPECT_EQ(korxScsiPassThru(disk, bare).getReturnCode(), -4);
}

// A paused controller refuses the command on the node's handle: the call's failure, not the
// device's.
TEST_F(ScsiPassThroughTest, APausedControllerRefusesIt) {
  pauseController(0, controllers()[0]->primaryHandle);
  SCSICommand ready;
  ready.initTestUnitReady();
  const size_t before = raw.requests().size();
  const Ret r = korxScsiPassThru(disk, ready);
  EXPECT_EQ(r.getReturnCode(), -5);
  EXPECT_EQ(r.getAPIReturnCode(), 129);
  EXPECT_EQ(raw.requests().size(), before) << "nothing reached the device";
  resumeController(0);
}

}  // namespace
