/*
 * Sends raw SCSI commands through faos_SendScsiCommand to a simulated driver and checks both ways:
 * the request block the driver received and the results handed back to the caller. send takes its
 * usual arguments from the fixture's members, the simulated driver records what it gets, and
 * lastSrb and word pick the record apart. Three layers of outcome stay separate: the returned
 * status tells whether the command was delivered, srbStatus how it ended, and the sense bytes why.
 * When the call itself fails, the tests expect the transfer count to stay as it was.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "apps/korapi/fa_scsi_driver.h"
#include "sim/SimRawScsi.h"
#include "sim_fixture.h"

namespace {

class RawScsiTest : public SimHostTest {
 protected:
  void SetUp() override {
    SimHostTest::SetUp();
    host.addAdapter(0);
    scsi.addDisk(0, 2, 0);
    scsi.install(host);
    handle = openLocal(0, 1);
    ASSERT_NE(handle, 0u);
    ctx = UtilGetContextFromHandle(handle);
    // Counting starts again after the handle is opened, so a test can state the exact number of
    // raw requests it causes.
    host.resetCounts();
  }

  // One command with the caller's buffers as the members below hold them.
  KOR_STATUS send(const std::vector<uint8_t>& command, KOR_SCSI_DATA_DIR direction, unsigned length,
                  int senseWanted = 1, unsigned senseSize = 32) {
    cdb = command;
    // For a command without data, send passes a null buffer whatever the length says.
    return faos_SendScsiCommand(ctx, &device, static_cast<unsigned>(cdb.size()), cdb.data(), &transfer,
                                direction != KOR_SCSI_DATA_NONE ? data : nullptr, length, direction, senseWanted,
                                &senseLength, sense, senseSize, &srbStatus);
  }
  std::vector<uint8_t> lastSrb() {
    const auto seen = scsi.requests();
    // With nothing recorded the result is empty, so a size check fails in the test instead of
    // back() being called on an empty list.
    return seen.empty() ? std::vector<uint8_t>() : seen.back().srb;
  }
  static uint32_t word(const std::vector<uint8_t>& bytes, size_t offset) { return korGetU32(bytes.data(), offset); }

  sim::SimRawScsi scsi;
  KOR_HANDLE handle = 0;
  KORAPI_CONTEXT* ctx = nullptr;
  // Bus 0, target 2, LUN 0: the disk added in SetUp. A test that wants an absent device changes
  // the target.
  KOR_STORAGE_DEVICE device = {0, 0, 2, 0, 0, 0};
  std::vector<uint8_t> cdb;
  unsigned char data[96] = {};
  unsigned char sense[64] = {};
  // 0xDEAD marks an output as not written, which zero could not do, since zero is a valid count.
  unsigned transfer = 0xDEAD, senseLength = 0xDEAD, srbStatus = 0xDEAD;
};

// INQUIRY with an allocation length of 96 in byte 4, the same as the size of the data member.
const std::vector<uint8_t> kInquiry = {0x12, 0, 0, 0, 96, 0};

TEST_F(RawScsiTest, InquiryThroughTheDriverReturnsTheStandardPage) {
  std::memset(data, 0xEE, sizeof data);
  ASSERT_EQ(send(kInquiry, KOR_SCSI_DATA_IN, sizeof data), KOR_STATUS_SUCCESS);
  EXPECT_EQ(host.count(sim::SimRequest::SendRawSrb), 1u);
  EXPECT_EQ(transfer, 36u);
  EXPECT_EQ(srbStatus, sim::kSimSrbSuccess);
  EXPECT_EQ(senseLength, 0u);
  EXPECT_EQ(data[0], 0x00);  // direct-access device
  // Byte 4 counts what follows it: 36 - 5 = 31.
  EXPECT_EQ(data[4], 31);    // additional length of a 36-byte page
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data) + 8, 8), "SIMHOST ");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data) + 16, 16), "SIMULATED DISK  ");
  EXPECT_EQ(data[36], 0xEE);  // nothing past the page

  // The request block as the driver got it: the device, the CDB, the caller's buffer.
  const auto seen = scsi.requests();
  ASSERT_EQ(seen.size(), 1u);
  // The caller's own pointer reaches the driver, so data is filled in place.
  EXPECT_EQ(seen[0].buffer, static_cast<const void*>(data));
  const std::vector<uint8_t>& srb = seen[0].srb;
  // 36 bytes of fields, a 16-byte CDB area, a count at 52 and one 8-byte entry of address and
  // length make 64.
  ASSERT_EQ(srb.size(), 64u);
  EXPECT_EQ(word(srb, 0), 0u);
  EXPECT_EQ(word(srb, 4), 0u);  // bus
  EXPECT_EQ(word(srb, 8), 2u);  // target
  EXPECT_EQ(word(srb, 12), 0u);
  EXPECT_EQ(word(srb, 16), 0u);
  EXPECT_EQ(word(srb, 20), 0x40u);
  EXPECT_EQ(word(srb, 24), 64u);
  EXPECT_EQ(word(srb, 28), 0u);
  EXPECT_EQ(word(srb, 32), 6u);
  EXPECT_EQ(std::vector<uint8_t>(srb.begin() + 36, srb.begin() + 42), kInquiry);
  // A CDB of six bytes leaves the other ten of its area zero.
  EXPECT_EQ(std::vector<uint8_t>(srb.begin() + 42, srb.begin() + 52), std::vector<uint8_t>(10, 0));
  EXPECT_EQ(word(srb, 52), 1u);
  EXPECT_EQ(word(srb, 56), 0u);  // the address is the driver path's to fill
  EXPECT_EQ(word(srb, 60), 96u);
}

TEST_F(RawScsiTest, CheckConditionHandsBackTheSense) {
  std::memset(sense, 0xEE, sizeof sense);
  // 0xC1 is an opcode the simulated disk rejects. The call still succeeds, because the command did
  // reach the device; a caller has to look at srbStatus as well.
  ASSERT_EQ(send({0xC1, 0, 0, 0, 0, 0}, KOR_SCSI_DATA_NONE, 0), KOR_STATUS_SUCCESS);
  EXPECT_EQ(srbStatus, sim::kSimSrbError | sim::kSimSrbAutosenseValid);
  EXPECT_EQ(transfer, 0u);
  // 18 bytes is the usual length of fixed-format sense, which 0x70 announces. Byte 18 keeps its
  // fill, so nothing is written past the reported length.
  ASSERT_EQ(senseLength, 18u);
  EXPECT_EQ(sense[0], 0x70);
  EXPECT_EQ(sense[2] & 0x0F, 0x05);  // ILLEGAL REQUEST
  EXPECT_EQ(sense[12], 0x20);        // invalid command operation code
  EXPECT_EQ(sense[18], 0xEE);

  // A vital product page the device does not keep: invalid field in the CDB.
  ASSERT_EQ(send({0x12, 1, 0x80, 0, 96, 0}, KOR_SCSI_DATA_IN, sizeof data), KOR_STATUS_SUCCESS);
  EXPECT_EQ(sense[12], 0x24);
  EXPECT_EQ(transfer, 0u);
}

TEST_F(RawScsiTest, WithoutSenseWantedNothingIsCopied) {
  std::memset(sense, 0xEE, sizeof sense);
  ASSERT_EQ(send({0xC1, 0, 0, 0, 0, 0}, KOR_SCSI_DATA_NONE, 0, 0, 0), KOR_STATUS_SUCCESS);
  // The length is left alone, not set to zero, so a caller that declines sense data must not read
  // it. The autosense flag in srbStatus comes from the driver and shows up regardless.
  EXPECT_EQ(senseLength, 0xDEADu);
  EXPECT_EQ(sense[0], 0xEE);
  EXPECT_EQ(srbStatus, sim::kSimSrbError | sim::kSimSrbAutosenseValid);
}

TEST_F(RawScsiTest, AbsentDeviceReportsTheDriversStatus) {
  device.target = 9;
  ASSERT_EQ(send(kInquiry, KOR_SCSI_DATA_IN, sizeof data), KOR_STATUS_SUCCESS);
  EXPECT_EQ(srbStatus, sim::kSimSrbSelectionTimeout);
  EXPECT_EQ(transfer, 0u);
}

TEST_F(RawScsiTest, DirectionSetsTheBlockLengthAndFlags) {
  struct Row {
    KOR_SCSI_DATA_DIR direction;
    uint32_t length, flags, count;
  };
  // Without data the 8-byte entry is dropped, 64 - 8 = 56, even though a length of 40 is passed.
  // Flag 0x40 goes with data in and 0x80 with data out.
  for (const Row& row : {Row{KOR_SCSI_DATA_NONE, 56, 0, 0}, Row{KOR_SCSI_DATA_IN, 64, 0x40, 1},
                         Row{KOR_SCSI_DATA_OUT, 64, 0x80, 1}}) {
    SCOPED_TRACE(row.direction);
    ASSERT_EQ(send({0x00, 0, 0, 0, 0, 0}, row.direction, 40), KOR_STATUS_SUCCESS);
    const std::vector<uint8_t> srb = lastSrb();
    ASSERT_EQ(srb.size(), row.length);
    EXPECT_EQ(word(srb, 24), row.length);
    EXPECT_EQ(word(srb, 20), row.flags);
    EXPECT_EQ(word(srb, 52), row.count);
    // A 56-byte block ends before offset 60, so reading that word would run past the vector.
    if (row.count != 0) {
      EXPECT_EQ(word(srb, 60), 40u);
    }
    EXPECT_EQ(scsi.requests().back().buffer, row.count != 0 ? static_cast<const void*>(data) : nullptr);
  }
}

TEST_F(RawScsiTest, SixteenByteCdbIsSentWhole) {
  std::vector<uint8_t> sixteen(16);
  // Bytes 0xA0 to 0xAF fill the CDB area from 36 up to the count at 52 exactly. One more would run
  // into the count, and the next test shows 17 bytes refused.
  for (size_t i = 0; i < sixteen.size(); ++i) sixteen[i] = static_cast<uint8_t>(0xA0 + i);
  ASSERT_EQ(send(sixteen, KOR_SCSI_DATA_NONE, 0), KOR_STATUS_SUCCESS);
  const std::vector<uint8_t> srb = lastSrb();
  EXPECT_EQ(word(srb, 32), 16u);
  EXPECT_EQ(std::vector<uint8_t>(srb.begin() + 36, srb.begin() + 52), sixteen);
}

TEST_F(RawScsiTest, BadArgumentsAreRefusedBeforeTheDriver) {
  struct Row {
    const char* name;
    std::vector<uint8_t> cdb;
    bool nullCdb;
    KOR_SCSI_DATA_DIR direction;
    bool nullData;
    unsigned length;
    int senseWanted;
    bool nullSense;
    unsigned senseSize;
  };
  const std::vector<uint8_t> six(6, 0);
  // A row breaks one rule and keeps the other arguments acceptable, so the refusal can be put down
  // to that rule.
  const Row rows[] = {
      {"cdb of 17 bytes", std::vector<uint8_t>(17, 0x12), false, KOR_SCSI_DATA_NONE, false, 0, 0, false, 0},
      {"null cdb with a length", six, true, KOR_SCSI_DATA_NONE, false, 0, 0, false, 0},
      {"sense wanted, no buffer", six, false, KOR_SCSI_DATA_NONE, false, 0, 1, true, 32},
      {"sense wanted, size 0", six, false, KOR_SCSI_DATA_NONE, false, 0, 1, false, 0},
      {"data in, no buffer", six, false, KOR_SCSI_DATA_IN, true, 96, 0, false, 0},
      {"data out, length 0", six, false, KOR_SCSI_DATA_OUT, false, 0, 0, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<uint8_t> command = row.cdb;
    transfer = srbStatus = senseLength = 0xDEAD;
    // Called directly because send has no way to pass a null CDB or a null sense buffer.
    const KOR_STATUS status = faos_SendScsiCommand(
        ctx, &device, static_cast<unsigned>(command.size()), row.nullCdb ? nullptr : command.data(), &transfer,
        row.nullData ? nullptr : data, row.length, row.direction, row.senseWanted, &senseLength,
        row.nullSense ? nullptr : sense, row.senseSize, &srbStatus);
    EXPECT_EQ(status, KOR_STS_MISSING_ARGUMENT);
    EXPECT_EQ(host.count(sim::SimRequest::SendRawSrb), 0u);
    EXPECT_EQ(transfer, 0xDEADu);
    EXPECT_EQ(srbStatus, 0xDEADu);
  }
}

// The driver's counts are clamped to the caller's buffers and to the reply's sense area.
TEST_F(RawScsiTest, ReplyCountsAreClampedToTheBuffers) {
  struct Row {
    unsigned senseSize;
    uint32_t claimedSense;
    unsigned expectedSense;
  };
  // The expected length is the smallest of the claimed count, the caller's size and the 32 sense
  // bytes of the reply: 255 claimed with room for 64 gives 32, and 40 claimed with room for 8
  // gives 8.
  for (const Row& row : {Row{8, 40, 8}, Row{64, 255, 32}, Row{32, 18, 18}, Row{8, 0, 0}}) {
    SCOPED_TRACE(row.claimedSense);
    std::memset(sense, 0xEE, sizeof sense);
    scsi.claimSenseLength(row.claimedSense);
    ASSERT_EQ(send({0xC1, 0, 0, 0, 0, 0}, KOR_SCSI_DATA_NONE, 0, 1, row.senseSize), KOR_STATUS_SUCCESS);
    EXPECT_EQ(senseLength, row.expectedSense);
    for (unsigned i = row.expectedSense; i < sizeof sense; ++i) ASSERT_EQ(sense[i], 0xEE) << i;
  }
  scsi.clearLies();

  scsi.claimTransferLength(4096);
  // 4096 claimed against a 40-byte buffer is reported as 40, so transfer can serve as a bound on
  // data. The claim still stands for the next send, where the bound is 0.
  ASSERT_EQ(send(kInquiry, KOR_SCSI_DATA_IN, 40), KOR_STATUS_SUCCESS);
  EXPECT_EQ(transfer, 40u);
  ASSERT_EQ(send({0x00, 0, 0, 0, 0, 0}, KOR_SCSI_DATA_NONE, 0), KOR_STATUS_SUCCESS);
  EXPECT_EQ(transfer, 0u);  // no data buffer was handed over
}

TEST_F(RawScsiTest, FirmwareRefusalAndDriverFailure) {
  // A firmware status of 3 comes back as an invalid parameter, and the outputs stay unwritten. It
  // is cleared afterwards so that the next failure is the driver's alone.
  scsi.firmwareStatus(3);
  EXPECT_EQ(send(kInquiry, KOR_SCSI_DATA_IN, sizeof data), KOR_STS_INVALID_PARAMETER);
  EXPECT_EQ(transfer, 0xDEADu);
  EXPECT_EQ(srbStatus, 0xDEADu);
  scsi.clearLies();

  host.failRequest(sim::SimRequest::SendRawSrb, EIO);
  EXPECT_EQ(send(kInquiry, KOR_SCSI_DATA_IN, sizeof data), KOR_STS_UX_IOCTL_FAILED);
  EXPECT_NE(errorText479().find("KORCTL_SEND_RAW_SRB"), std::string::npos) << errorText479();
  EXPECT_EQ(transfer, 0xDEADu);
  host.clearFaults();
  // The same context works again after both failures, so neither leaves it unusable.
  EXPECT_EQ(send(kInquiry, KOR_SCSI_DATA_IN, sizeof data), KOR_STATUS_SUCCESS);
}

}  // namespace
