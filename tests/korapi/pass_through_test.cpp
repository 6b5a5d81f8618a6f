/*
 * Sends raw SCSI commands to simulated disks with KorSendScsiCommand and runs disk self-tests with
 * KorOnlineDiskDiagnostic, which goes through the same raw requests. The object raw answers the
 * requests and can be told to misreport lengths or status until clearLies() is called, while the
 * self-test object keeps a disk's test state and the commands it received. The tests compare the
 * returned status, the output values and the number of requests that reached the driver. A last
 * fixture joins two adapters to check that a command for the partner's device is sent by the
 * partner.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "apps/korapi/fa_misc.h"
#include "apps/korapi/fa_scsi_driver.h"
#include "sim/SimRawScsi.h"
#include "sim/SimSelfTest.h"
#include "diskset_scsi_fixture.h"
#include "sim_fixture.h"

namespace {

// Adapter 0 with disks at targets 2 and 3 of bus 0, opened read-only, which is enough for plain
// pass-through.
class PassThroughTest : public OpenedAdapterTest {
 protected:
  void SetUp() override {
    OpenedAdapterTest::SetUp();
    simOpen.addAdapter(0);
    raw.addDisk(0, 2, 0);
    raw.addDisk(0, 3, 0);
    raw.install(host);
    // Two channels make buses 0 and 1 valid, so bus 2 is the first one refused.
    host.adapter(0)->setChannels(2);
    ASSERT_EQ(openAdapter(0, KOR_ACC_READ_ONLY, &handle), KOR_STATUS_SUCCESS);
    ctx = UtilGetContextFromHandle(handle);
    host.resetCounts();
  }
  // Members other than bus and target stay zero, the adapter id included.
  static KOR_STORAGE_DEVICE disk(uint8_t bus, uint8_t target) {
    KOR_STORAGE_DEVICE d = {};
    d.bus = bus;
    d.target = target;
    return d;
  }
  uint64_t srbs() const { return host.count(sim::SimRequest::SendRawSrb); }

  // One INQUIRY (or `cdb`) with sense wanted; the outputs preset to show what is written.
  struct Outcome {
    KOR_STATUS status;
    unsigned transferred = 0xEEEE, senseLength = 0xEEEE, completion = 0xEEEE;
    std::vector<unsigned char> data = std::vector<unsigned char>(64, 0);
    std::vector<unsigned char> sense = std::vector<unsigned char>(32, 0);
  };
  // The default command is an INQUIRY (0x12) asking for 36 bytes, fewer than the 64 the buffer
  // holds, so the transferred count can be told from the buffer size. The buffer is passed along
  // even when the direction says there is no data.
  Outcome send(const KOR_STORAGE_DEVICE& device, std::vector<unsigned char> cdb = {0x12, 0, 0, 0, 36, 0},
               KOR_SCSI_DATA_DIR direction = KOR_SCSI_DATA_IN) {
    Outcome o;
    o.status = KorSendScsiCommand(handle, &device, static_cast<unsigned>(cdb.size()), cdb.data(), &o.transferred,
                                  o.data.data(), static_cast<unsigned>(o.data.size()), direction, 1, &o.senseLength,
                                  o.sense.data(), static_cast<unsigned>(o.sense.size()), &o.completion);
    return o;
  }

  sim::SimRawScsi raw;
  KOR_HANDLE handle = 0;
  KORAPI_CONTEXT* ctx = nullptr;
};

// Each row spoils one argument of an otherwise good call, so a refusal can be traced to that
// argument. The refusal must happen before a request goes out, as the final count of 0 shows.
TEST_F(PassThroughTest, ArgumentsRefusedWithoutADriverRequest) {
  KOR_STORAGE_DEVICE device = disk(0, 2);
  KOR_STORAGE_DEVICE farBus = disk(2, 2);
  // Large enough for the 17-byte row, whose length then matches real memory.
  unsigned char cdb[17] = {0x12, 0, 0, 0, 36, 0};
  unsigned char data[64], sense[32];
  unsigned transferred = 0, senseLength = 0, completion = 0;
  struct Case {
    const char* what;
    const KOR_STORAGE_DEVICE* device;
    unsigned cdbLength;
    unsigned char* cdb;
    unsigned* transferred;
    unsigned char* data;
    unsigned dataLength;
    // A plain number, so that a row can carry the value 3; it is cast at the call.
    uint32_t direction;
    int senseWanted;
    unsigned* senseLength;
    unsigned char* sense;
    unsigned senseSize;
    unsigned* completion;
  };
  const Case cases[] = {
      {"no device", nullptr, 6, cdb, &transferred, data, 64, 1, 1, &senseLength, sense, 32, &completion},
      {"bus beyond the adapter's", &farBus, 6, cdb, &transferred, data, 64, 1, 1, &senseLength, sense, 32, &completion},
      {"no CDB", &device, 6, nullptr, &transferred, data, 64, 1, 1, &senseLength, sense, 32, &completion},
      {"empty CDB", &device, 0, cdb, &transferred, data, 64, 1, 1, &senseLength, sense, 32, &completion},
      {"17-byte CDB", &device, 17, cdb, &transferred, data, 64, 1, 1, &senseLength, sense, 32, &completion},
      {"no completion", &device, 6, cdb, &transferred, data, 64, 1, 1, &senseLength, sense, 32, nullptr},
      {"no length out", &device, 6, cdb, nullptr, data, 64, 1, 1, &senseLength, sense, 32, &completion},
      {"direction 3", &device, 6, cdb, &transferred, data, 64, 3, 1, &senseLength, sense, 32, &completion},
      {"sense without its length", &device, 6, cdb, &transferred, data, 64, 1, 1, nullptr, sense, 32, &completion},
      {"sense without a buffer", &device, 6, cdb, &transferred, data, 64, 1, 1, &senseLength, nullptr, 32, &completion},
      {"data phase without data", &device, 6, cdb, &transferred, nullptr, 64, 1, 1, &senseLength, sense, 32,
       &completion},
      {"data phase of 0 bytes", &device, 6, cdb, &transferred, data, 0, 1, 1, &senseLength, sense, 32, &completion},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KorSendScsiCommand(handle, c.device, c.cdbLength, c.cdb, c.transferred, c.data, c.dataLength,
                                 static_cast<KOR_SCSI_DATA_DIR>(c.direction), c.senseWanted, c.senseLength, c.sense,
                                 c.senseSize, c.completion),
              KOR_STS_MISSING_ARGUMENT)
        << c.what;
  }
  EXPECT_EQ(srbs(), 0u);
}

// The return status tells whether the command was delivered, the completion what the device made
// of it. A refused command therefore still returns KOR_STATUS_SUCCESS.
TEST_F(PassThroughTest, CompletionAndSense) {
  // A command the device takes: no sense came, so none is reported and the bit is gone.
  const Outcome inquiry = send(disk(0, 2));
  ASSERT_EQ(inquiry.status, KOR_STATUS_SUCCESS);
  EXPECT_EQ(inquiry.completion, kSrbCompletionSuccess);
  EXPECT_EQ(inquiry.transferred, 36u);
  EXPECT_EQ(inquiry.senseLength, 0u);
  // Bytes 8 to 15 of INQUIRY data are the vendor field; the first seven are compared.
  EXPECT_EQ(std::string(inquiry.data.begin() + 8, inquiry.data.begin() + 15), "SIMHOST");
  // One it refuses: a check condition, the sense data, the valid bit cleared.
  const Outcome refused = send(disk(0, 2), {0xA5, 0, 0, 0, 0, 0}, KOR_SCSI_DATA_NONE);
  ASSERT_EQ(refused.status, KOR_STATUS_SUCCESS);
  EXPECT_EQ(refused.completion, sim::kSimSrbError);
  EXPECT_EQ(refused.senseLength, 18u);
  // Byte 2 of fixed-format sense data holds the sense key; 5 is an illegal request.
  EXPECT_EQ(refused.sense[2], 0x05);
  // An absent device: the driver's selection time-out.
  EXPECT_EQ(send(disk(0, 9)).completion, sim::kSimSrbSelectionTimeout);
  // The driver's counts are held to the caller's buffers.
  raw.claimTransferLength(5000);
  raw.claimSenseLength(5000);
  // Both claims of 5000 must be cut to the sizes passed in by send(): 64 for data and 32 for
  // sense.
  const Outcome lying = send(disk(0, 2), {0xA5, 0, 0, 0, 0, 0}, KOR_SCSI_DATA_IN);
  EXPECT_EQ(lying.transferred, 64u);
  EXPECT_EQ(lying.senseLength, 32u);
  raw.clearLies();
  // Nothing was sent: 6; the driver's request failed: 479 with its detail.
  raw.firmwareStatus(3);
  EXPECT_EQ(send(disk(0, 2)).status, KOR_STS_INVALID_PARAMETER);
  // The false firmware status has to go first, or it could not be told which of the two faults
  // gave the next result.
  raw.clearLies();
  host.failRequest(sim::SimRequest::SendRawSrb, EIO);
  EXPECT_EQ(send(disk(0, 2)).status, KOR_STS_UX_IOCTL_FAILED);
  EXPECT_NE(errorText479().find("KORCTL_SEND_RAW_SRB"), std::string::npos) << errorText479();
}

// A paused adapter refuses before a request is sent, unless the supplement feature bit allows
// pass-through in that state.
TEST_F(PassThroughTest, PausedAdapterOnlyWithTheFeature) {
  ctx->paused = 1;
  EXPECT_EQ(send(disk(0, 2)).status, KOR_STS_ADAPTER_PAUSED);
  EXPECT_EQ(srbs(), 0u);
  korPutU32(ctx->generalInfo.bytes, kGeneralInfoSupplementFeatures, kSupplementPassThroughPaused);
  EXPECT_EQ(send(disk(0, 2)).status, KOR_STATUS_SUCCESS);
  EXPECT_EQ(srbs(), 1u);
  // Unpaused again, so that the refusal below can come only from the connection kind.
  ctx->paused = 0;
  ctx->connectionKind = 1;
  EXPECT_EQ(send(disk(0, 2)).status, KOR_STS_NOT_IMPLEMENTED);
  // Put back so that the fixture closes the connection as the kind it was opened as.
  ctx->connectionKind = 0;
}

// ---- Disk self-tests ------------------------------------------------------------------------

class DiskDiagnosticTest : public PassThroughTest {
 protected:
  // Adds a read-write handle to the same adapter, as self-tests are refused on the read-only one
  // of the base fixture. Counts are cleared again because of this second open.
  void SetUp() override {
    PassThroughTest::SetUp();
    ASSERT_EQ(openAdapter(0, KOR_ACC_READ_WRITE, &rw), KOR_STATUS_SUCCESS);
    host.resetCounts();
  }
  // Live state of the disk at target 2, so a test can change it between two calls. Target 3 serves
  // as the disk without self-tests.
  sim::SimSelfTest& test() { return sim::selfTestOf(*host.adapter(0)->deviceAt(0, 2, 0)); }
  // Fills the record with 0xEE beforehand: a zero found later was written by the call, including
  // on the error paths.
  KOR_DISK_DIAGNOSTIC_RESULT run(int32_t which, KOR_STATUS* status, KOR_STORAGE_DEVICE device = disk(0, 2)) {
    KOR_DISK_DIAGNOSTIC_RESULT result;
    std::memset(&result, 0xEE, sizeof result);
    *status = KorOnlineDiskDiagnostic(rw, &device, which, &result);
    return result;
  }
  static void expectZeroBeyond(const KOR_DISK_DIAGNOSTIC_RESULT& r) {
    for (uint8_t b : r.zero) EXPECT_EQ(b, 0);
  }
  KOR_HANDLE rw = 0;
};

TEST_F(DiskDiagnosticTest, BadRequestsLeaveAZeroRecord) {
  KOR_STATUS status;
  // Values just outside the range of test kinds, and a negative one.
  for (int32_t which : {0, 7, -1}) {
    const KOR_DISK_DIAGNOSTIC_RESULT r = run(which, &status);
    EXPECT_EQ(status, KOR_STS_MISSING_ARGUMENT) << which;
    EXPECT_EQ(r.state, 0u);
    EXPECT_EQ(r.progress, 0u);
    EXPECT_EQ(r.senseKey, 0);
    expectZeroBeyond(r);
  }
  // Without a result record there is nothing to clear, so the null pointer must be refused before
  // it is written to.
  EXPECT_EQ(KorOnlineDiskDiagnostic(rw, nullptr, 2, nullptr), KOR_STS_MISSING_ARGUMENT);
  KOR_DISK_DIAGNOSTIC_RESULT r;
  KOR_STORAGE_DEVICE device = disk(0, 2);
  EXPECT_EQ(KorOnlineDiskDiagnostic(handle, &device, 2, &r), KOR_STS_NOT_OPENED_READ_WRITE);
  UtilGetContextFromHandle(rw)->paused = 1;
  EXPECT_EQ(KorOnlineDiskDiagnostic(rw, &device, 2, &r), KOR_STS_ADAPTER_PAUSED);
  UtilGetContextFromHandle(rw)->paused = 0;
  EXPECT_EQ(srbs(), 0u);
}

// The tests are started with SEND DIAGNOSTIC (0x1D). Its byte 1 has the self-test code in the top
// three bits: 1 for short gives 0x20, 2 for long 0x40, 4 for abort 0x80. The default test sets the
// bit 0x04 instead and is finished when the command returns, so it yields passed or failed at
// once.
TEST_F(DiskDiagnosticTest, StartAbortAndTheDefaultTest) {
  sim::SimSelfTest& t = test();
  KOR_STATUS status;
  KOR_DISK_DIAGNOSTIC_RESULT r = run(KOR_DST_SHORT, &status);
  EXPECT_EQ(status, KOR_STATUS_SUCCESS);
  EXPECT_EQ(r.state, KOR_DST_STARTED);
  EXPECT_TRUE(t.running);
  ASSERT_FALSE(t.cdbs.empty());
  EXPECT_EQ(t.cdbs.back(), (std::vector<uint8_t>{0x1D, 0x20, 0, 0, 0, 0}));
  r = run(KOR_DST_LONG, &status);
  EXPECT_EQ(r.state, KOR_DST_STARTED);
  EXPECT_EQ(t.cdbs.back(), (std::vector<uint8_t>{0x1D, 0x40, 0, 0, 0, 0}));
  r = run(KOR_DST_ABORT, &status);
  EXPECT_EQ(status, KOR_STATUS_SUCCESS);
  EXPECT_EQ(r.state, KOR_DST_ABORTED);
  EXPECT_FALSE(t.running);
  EXPECT_EQ(t.cdbs.back(), (std::vector<uint8_t>{0x1D, 0x80, 0, 0, 0, 0}));
  r = run(KOR_DST_DEFAULT, &status);
  EXPECT_EQ(r.state, KOR_DST_PASSED);
  EXPECT_EQ(t.cdbs.back(), (std::vector<uint8_t>{0x1D, 0x04, 0, 0, 0, 0}));
  // A failing default test: the hardware error in the record.
  t.foregroundFails = true;
  r = run(KOR_DST_DEFAULT, &status);
  // The call itself worked; that the disk failed is told by the state alone.
  EXPECT_EQ(status, KOR_STATUS_SUCCESS);
  EXPECT_EQ(r.state, KOR_DST_FAILED);
  // Sense key 4 with 3E/03 is a hardware error: the logical unit failed its self-test.
  EXPECT_EQ(r.senseKey, 0x4);
  EXPECT_EQ(r.additionalSenseCode, 0x3E);
  EXPECT_EQ(r.additionalSenseQualifier, 0x03);
}

// Key 5 with code 0x20 means an invalid operation code, and it is this answer that becomes
// KOR_STS_NOT_SUPPORTED_BY_ADAPTER. The sense values are still handed to the caller.
TEST_F(DiskDiagnosticTest, ADiskWithoutSelfTestsAnswersIllegalRequest) {
  KOR_STATUS status;
  const KOR_DISK_DIAGNOSTIC_RESULT r = run(KOR_DST_SHORT, &status, disk(0, 3));
  EXPECT_EQ(status, KOR_STS_NOT_SUPPORTED_BY_ADAPTER);
  EXPECT_EQ(r.state, KOR_DST_COMPLETED);
  EXPECT_EQ(r.senseKey, 0x5);
  EXPECT_EQ(r.additionalSenseCode, 0x20);
  EXPECT_EQ(r.additionalSenseQualifier, 0);
  expectZeroBeyond(r);
  // A check condition without its sense data: nothing to decode, nothing refused.
  test().foregroundFails = true;
  // The disk reports an error but sends no details, so the state stays at completed with a zero
  // sense key.
  test().dropSense = true;
  const KOR_DISK_DIAGNOSTIC_RESULT bare = run(KOR_DST_DEFAULT, &status);
  EXPECT_EQ(status, KOR_STATUS_SUCCESS);
  EXPECT_EQ(bare.state, KOR_DST_COMPLETED);
  EXPECT_EQ(bare.senseKey, 0);
}

// The disk reports progress in 65536ths and the result holds thousandths, rounded down: 0x8000 is
// 32768 * 1000 / 65536 = 500, and 0xFFFF gives 999, so a running test does not show 1000.
TEST_F(DiskDiagnosticTest, ProgressOfARunningTest) {
  sim::SimSelfTest& t = test();
  t.running = true;
  struct Case {
    uint16_t indicator;
    uint32_t progress;
  };
  for (const Case& c : {Case{0x8000, 500}, Case{0xFFFF, 999}, Case{0, 0}, Case{0x4000, 250}}) {
    t.progress = c.indicator;
    KOR_STATUS status;
    const KOR_DISK_DIAGNOSTIC_RESULT r = run(KOR_DST_PROGRESS, &status);
    EXPECT_EQ(status, KOR_STATUS_SUCCESS);
    EXPECT_EQ(r.state, KOR_DST_IN_PROGRESS) << c.indicator;
    EXPECT_EQ(r.progress, c.progress) << c.indicator;
    // Key 2 with 04/09 is "not ready, self-test in progress", from which the running state is
    // taken.
    EXPECT_EQ(r.senseKey, 0x2);
    EXPECT_EQ(r.additionalSenseCode, 0x04);
    EXPECT_EQ(r.additionalSenseQualifier, 0x09);
  }
  // 18 bytes of sense data for 32 asked: the short transfer (0x12) is still an answer.
  EXPECT_EQ(t.cdbs.back(), (std::vector<uint8_t>{0x03, 0, 0, 0, 0x20, 0}));
  // Done and failed; done and fine.
  t.running = false;
  // With no test running, the outcome of the last one decides: a failure is reported as aborted,
  // otherwise as not in progress.
  t.lastFailed = true;
  KOR_STATUS status;
  KOR_DISK_DIAGNOSTIC_RESULT r = run(KOR_DST_PROGRESS, &status);
  EXPECT_EQ(r.state, KOR_DST_ABORTED);
  EXPECT_EQ(r.progress, 0u);
  t.lastFailed = false;
  r = run(KOR_DST_PROGRESS, &status);
  EXPECT_EQ(r.state, KOR_DST_NOT_IN_PROGRESS);
  // A reply cut before the progress bytes: no progress is read past it.
  t.running = true;
  t.progress = 0x8000;
  // In fixed-format sense data the progress value takes bytes 16 and 17. A reply of 16 bytes ends
  // right before them but still holds the codes in bytes 12 and 13, so the state is known and the
  // progress stays 0.
  raw.claimTransferLength(16);
  r = run(KOR_DST_PROGRESS, &status);
  EXPECT_EQ(r.state, KOR_DST_IN_PROGRESS);
  EXPECT_EQ(r.progress, 0u);
  raw.clearLies();
}

// Result codes 1 and 2 both mean aborted, 4 and 7 stand for the failures, 8 and 14 are passed off
// as completed, and 15 is a test still running.
TEST_F(DiskDiagnosticTest, ResultsOfTheLastTest) {
  sim::SimSelfTest& t = test();
  struct Case {
    uint8_t result;
    uint32_t state;
  };
  const Case cases[] = {{0, KOR_DST_PASSED},       {1, KOR_DST_ABORTED}, {2, KOR_DST_ABORTED},
                        {3, KOR_DST_UNKNOWN_ERROR}, {4, KOR_DST_FAILED},  {7, KOR_DST_FAILED},
                        {8, KOR_DST_COMPLETED},     {14, KOR_DST_COMPLETED}, {15, KOR_DST_IN_PROGRESS}};
  for (const Case& c : cases) {
    // The newest entry comes first and is the one to be read. The older one has zero sense values,
    // so picking it by mistake would fail the checks below.
    t.log = {{2, c.result, 321, 0x3, 0x11, 0x02}, {1, 0, 300, 0, 0, 0}};
    KOR_STATUS status;
    const KOR_DISK_DIAGNOSTIC_RESULT r = run(KOR_DST_RESULTS, &status);
    EXPECT_EQ(status, KOR_STATUS_SUCCESS);
    EXPECT_EQ(r.state, c.state) << int(c.result);
    EXPECT_EQ(r.senseKey, 0x3) << int(c.result);
    EXPECT_EQ(r.additionalSenseCode, 0x11);
    EXPECT_EQ(r.additionalSenseQualifier, 0x02);
  }
  // LOG SENSE (0x4D) for page 0x10, the self-test results; 0x50 adds the request for current
  // values in the top two bits. Bytes 7 and 8 ask for 0x0100 = 256 bytes.
  EXPECT_EQ(t.cdbs.back(), (std::vector<uint8_t>{0x4D, 0x00, 0x50, 0, 0, 0, 0, 0x01, 0, 0}));
  // No test logged (a zero time stamp): only that the command completed.
  t.log = {{1, 0, 0, 0x3, 0x11, 0x02}};
  KOR_STATUS status;
  KOR_DISK_DIAGNOSTIC_RESULT r = run(KOR_DST_RESULTS, &status);
  EXPECT_EQ(r.state, KOR_DST_COMPLETED);
  EXPECT_EQ(r.senseKey, 0);
  // A page cut before the entry: the same.
  t.log = {{2, 4, 321, 0x3, 0x11, 0x02}};
  // The page header and the entry's own header take 4 bytes each, so 9 bytes reach just the result
  // byte and not the time stamp at 10 and 11. The logged failure (4) must not be reported from
  // such a piece.
  raw.claimTransferLength(9);
  r = run(KOR_DST_RESULTS, &status);
  EXPECT_EQ(r.state, KOR_DST_COMPLETED);
  EXPECT_EQ(r.senseKey, 0);
  raw.clearLies();
}

// The status of the pass-through is handed on unchanged, and the record is cleared even though no
// answer came.
TEST_F(DiskDiagnosticTest, FailedPassThroughIsTheResultWithAZeroRecord) {
  host.failRequest(sim::SimRequest::SendRawSrb, EIO);
  KOR_STATUS status;
  const KOR_DISK_DIAGNOSTIC_RESULT r = run(KOR_DST_SHORT, &status);
  EXPECT_EQ(status, KOR_STS_UX_IOCTL_FAILED);
  EXPECT_EQ(r.state, 0u);
  EXPECT_EQ(r.senseKey, 0);
  expectZeroBeyond(r);
}

// ---- A device of the cluster partner -------------------------------------------------------

class PartnerPassThroughTest : public DiskSetScsiTest {
 protected:
  // Opens both adapters first, since the context of A is then linked by hand to the handle of B:
  // as partner and as entry 1 of its adapter table, with the count raised to 2 to make that entry
  // count.
  void SetUp() override {
    DiskSetScsiTest::SetUp();
    a = open({0, kSerialA, 2});
    b = open({1, kSerialB, 2});
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    sets.pair(0, kSerialA, 1, kSerialB, 2, 2, {{1, 0}});  // A's bus 1 is B's bus 0
    raw.install(host);
    contextOf(a)->partnerHandle = b;
    contextOf(a)->adapterTable[1] = {b, static_cast<uint32_t>(kSerialB), 0};
    contextOf(a)->adapterCount = 2;
    // The target device exists on the partner alone, at its bus 0.
    host.adapter(1)->addDevice(0, 4, 0);
  }
  // Undoes the links before the base fixture closes the handles, so that A no longer refers to B
  // by then.
  void TearDown() override {
    contextOf(a)->partnerHandle = 0;
    contextOf(a)->adapterCount = 1;
    DiskSetScsiTest::TearDown();
  }
  // The low 32 bits of a serial number serve as the adapter id in the table and in a device
  // address.
  static constexpr uint64_t kSerialA = 0xAAAA0001, kSerialB = 0xBBBB0002;
  sim::SimRawScsi raw;
  KOR_HANDLE a = 0, b = 0;
};

// The caller uses the handle of A and A's bus number. The adapter id picks the partner, and the
// bus pairing turns bus 1 into the partner's bus 0.
TEST_F(PartnerPassThroughTest, SentByThePartnerOnItsBus) {
  KOR_STORAGE_DEVICE device = {};
  device.bus = 1;
  device.target = 4;
  device.adapterId = static_cast<uint32_t>(kSerialB);
  unsigned char cdb[6] = {0x00, 0, 0, 0, 0, 0};  // TEST UNIT READY
  unsigned transferred = 0, completion = 0;
  // Null data and sense pointers are accepted here, as the direction is none and no sense is
  // wanted.
  ASSERT_EQ(KorSendScsiCommand(a, &device, 6, cdb, &transferred, nullptr, 0, KOR_SCSI_DATA_NONE, 0, nullptr, nullptr,
                               0, &completion),
            KOR_STATUS_SUCCESS);
  EXPECT_EQ(completion, kSrbCompletionSuccess);
  const std::vector<sim::SimSrbSeen> seen = raw.requests();
  ASSERT_EQ(seen.size(), 1u);
  // The request arrived at adapter 1, not at the one whose handle was used.
  EXPECT_EQ(seen[0].adapter, 1);
  // The request record has the bus at offset 4 and the target at offset 8; the bus is translated,
  // the target is not.
  EXPECT_EQ(korGetU32(seen[0].srb.data(), 4), 0u) << "the partner's own bus number";
  EXPECT_EQ(korGetU32(seen[0].srb.data(), 8), 4u);
}

}  // namespace
