// SMART settings of a disk (its informational-exceptions page) and its SMART error count.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "apps/korapi/fa_devices.h"
#include "device_ops_fixture.h"

namespace {

// Bits of the flags byte, the third byte of the page. Together they make 0x8D, so 0x12 used
// further down lies outside all four and must survive a setting.
constexpr uint8_t kLogErr = 0x01, kTest = 0x04, kDexcpt = 0x08, kPerf = 0x80;

class SmartTest : public DeviceOpsTest {
 protected:
  // Each test starts with disks that hold the same page and allow every field to change. A test
  // about a fixed field therefore has to narrow the mask with changeable(), and one about another
  // MRIE or flag has to call page() again.
  void SetUp() override {
    DeviceOpsTest::SetUp();
    for (sim::SimDevice* d : disks) {
      page(*d, kLogErr, 6, 1000, 2);
      changeable(*d, kLogErr | kTest | kDexcpt | kPerf, true, true, true);
    }
  }

  // The device's current page: flags byte, MRIE, interval timer, report count.
  static void page(sim::SimDevice& d, uint8_t flags, uint8_t mrie, uint32_t timer, uint32_t count) {
    // The page begins at byte 9 of a sense answer, whereas a select carries it at byte 10 of its
    // payload. The two offsets must not be mixed when comparing one with the other.
    uint8_t* p = d.scsi.modePage.data() + 9;
    p[0] = 0x1C;
    // The length byte counts what follows it: 10 bytes after the first two, 12 in all.
    p[1] = 0x0A;
    p[2] = flags;
    p[3] = mrie;
    putBigEndian(p + 4, timer);
    putBigEndian(p + 8, count);
  }
  // What of the page can change: flag bits, the MRIE, the timer, the report count.
  static void changeable(sim::SimDevice& d, uint8_t flags, bool mrie, bool timer, bool count) {
    // Same layout as the current page, but a set bit here means that the device lets that bit be
    // changed.
    uint8_t* p = d.scsi.changeablePage.data() + 9;
    p[0] = 0x1C;
    p[1] = 0x0A;
    p[2] = flags;
    // The MRIE occupies the low four bits of its byte, so the mask is 0x0F and not 0xFF.
    p[3] = mrie ? 0x0F : 0;
    for (int k = 0; k < 4; ++k) {
      p[4 + k] = timer ? 0xFF : 0;
      p[8 + k] = count ? 0xFF : 0;
    }
  }
  static void putBigEndian(uint8_t* at, uint32_t v) {
    // Fills from the last byte backwards, dropping eight bits each round: 6000 is 0x1770, so at[3]
    // gets 0x70, at[2] gets 0x17 and the first two bytes become 0.
    for (int k = 3; k >= 0; --k, v >>= 8) at[k] = static_cast<uint8_t>(v);
  }
  static uint32_t bigEndian(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 | static_cast<uint32_t>(at[2]) << 8 | at[3];
  }
  static const uint8_t* current(const sim::SimDevice& d) { return d.scsi.modePage.data() + 9; }

  // The record as a caller fills it with the wanted values (the current ones of SetUp's page).
  static KOR_SMART_DATA wanted(uint32_t mrie = 6, uint32_t dexcpt = 0, uint32_t logErr = 1, uint32_t perf = 0,
                               uint32_t timer = 1000, uint32_t count = 2, uint32_t test = 0) {
    // Zeroing leaves smartValid and the device empty, so when a test finds them filled after a
    // call, the setter wrote them.
    KOR_SMART_DATA v = {};
    v.mrie = mrie;
    v.dexcpt = dexcpt;
    v.logErr = logErr;
    v.perf = perf;
    v.intervalTimer = timer;
    v.reportCount = count;
    v.test = test;
    return v;
  }

  // Collects the selects of both adapters in the order they were sent. Tests use an empty result
  // to show that a refusal came before anything was written.
  std::vector<sim::SimScsiRequest> selects() {
    std::vector<sim::SimScsiRequest> out;
    for (const sim::SimScsiRequest& r : scsi().requests())
      if (r.subCommand == KOR_SCSI_MODE_SELECT) out.push_back(r);
    return out;
  }
  // Other event types are dropped, so the counts in the tests speak of SMART events alone.
  std::vector<Event> smartEvents(KOR_HANDLE handle) {
    std::vector<Event> out;
    for (const Event& e : events(handle))
      if (e.type == KOR_EVENT_SMART) out.push_back(e);
    return out;
  }
  // The event's details: the device, the SMART event type, the adapter identifier.
  static void expectDetails(const Event& e, const KOR_STORAGE_DEVICE& d) {
    // The adapter identifier appears twice, inside the copied device and again as a word of its
    // own at 16. The ten words from 20 to 56 must be zero, which catches details that were not
    // cleared before use.
    EXPECT_EQ(std::memcmp(e.details.bytes, &d, sizeof d), 0);
    EXPECT_EQ(korGetU32(e.details.bytes, 12), KOR_SMART_CONFIG_CHANGE);
    EXPECT_EQ(korGetU32(e.details.bytes, 16), d.adapterId);
    for (size_t at = 20; at < 60; at += 4) EXPECT_EQ(korGetU32(e.details.bytes, at), 0u) << at;
  }
};

// ---- Error counts ---------------------------------------------------------------------------

TEST_F(SmartTest, AnUpdateNeedsADeviceThatReportsOnRequest) {
  // A read-only handle is enough for an update; the clear below insists on a read-write one.
  const KOR_HANDLE h = open(0, KOR_ACC_READ_ONLY);
  const KOR_STORAGE_DEVICE d = device(0, 1, 0, kSerial0);
  disk(1).scsi.smartErrors = 3;
  disk(1).scsi.smartErrorsLogged = 4;
  // MRIE 4 makes the update fail although the disk supports SMART. The same disk with MRIE 6
  // passes below, so that value alone decides, and it is looked at before the update request goes
  // out.
  page(disk(1), 0, 4, 1000, 2);
  EXPECT_EQ(KorUpdateSmartDevice(h, &d), KOR_STS_SMART_UPDATE_FAILED);
  EXPECT_EQ(scsi().count(0, KOR_SCSI_UPDATE_SMART_ERRORS), 0u);
  EXPECT_TRUE(smartEvents(h).empty());

  page(disk(1), 0, 6, 1000, 2);
  ASSERT_EQ(KorUpdateSmartDevice(h, &d), KOR_STATUS_SUCCESS);
  const std::vector<sim::SimScsiRequest> sent = scsi().requests();
  ASSERT_EQ(scsi().count(0, KOR_SCSI_UPDATE_SMART_ERRORS), 1u);
  for (const sim::SimScsiRequest& r : sent) {
    if (r.subCommand != KOR_SCSI_UPDATE_SMART_ERRORS) continue;
    EXPECT_EQ(r.deviceId, id(0, 1));
    EXPECT_EQ(r.length, 8u);
    EXPECT_EQ(korGetU32(r.payload.data(), 0), 7u);
    EXPECT_EQ(korGetU32(r.payload.data(), 4), 0u);
  }
  // The 3 errors already counted and the 4 in the device's log add up to 7, and the query at the
  // end of the test has to return the same total.
  EXPECT_EQ(disk(1).scsi.smartErrors, 7u) << "the device's log counted in";
  const std::vector<Event> seen = smartEvents(h);
  ASSERT_EQ(seen.size(), 1u);
  expectDetails(seen[0], d);
  KOR_SMART_DATA read = {};
  ASSERT_EQ(KorGetSmartDeviceInfo(h, 0, &d, &read), KOR_STATUS_SUCCESS);
  EXPECT_EQ(read.errorCount, 7u);
}

TEST_F(SmartTest, EveryFailureOfAnUpdateIs466) {
  const KOR_HANDLE h = open(0, KOR_ACC_READ_WRITE);
  const KOR_STORAGE_DEVICE d = device(0, 1);
  page(disk(1), 0, 6, 1000, 2);
  // Bit 0 of the probe's flags stands for SMART support and bit 1 for a disk managed by the
  // adapter. 0x02 takes only the SMART support away, 0x03 gives both back.
  disk(1).scsi.probe[kProbeInfoFlags] = 0x02;  // no SMART
  EXPECT_EQ(KorUpdateSmartDevice(h, &d), KOR_STS_SMART_UPDATE_FAILED);
  disk(1).scsi.probe[kProbeInfoFlags] = 0x03;
  disk(1).scsi.refused.set(KOR_SCSI_UPDATE_SMART_ERRORS);
  EXPECT_EQ(KorUpdateSmartDevice(h, &d), KOR_STS_SMART_UPDATE_FAILED);
  const KOR_STORAGE_DEVICE absent = device(0, 9);
  EXPECT_EQ(KorUpdateSmartDevice(h, &absent), KOR_STS_SMART_UPDATE_FAILED);
  EXPECT_EQ(KorUpdateSmartDevice(h, nullptr), KOR_STS_SMART_UPDATE_FAILED);
  EXPECT_TRUE(smartEvents(h).empty());
  // The refusal is lifted first, so that the next failure can come only from sending the event.
  disk(1).scsi.refused.reset();
  host.failAt(sim::aifKey(AIF_SUB_SEND_EVENT), EIO);
  EXPECT_EQ(KorUpdateSmartDevice(h, &d), KOR_STS_SMART_UPDATE_FAILED) << "the event not sent";
  host.clearFaults();
  // A paused adapter is the exception: its own status reaches the caller instead of being folded
  // into the update's general failure.
  UtilGetContextFromHandle(h)->paused = 1;
  EXPECT_EQ(KorUpdateSmartDevice(h, &d), KOR_STS_ADAPTER_PAUSED);
}

TEST_F(SmartTest, ClearingTheErrorCount) {
  const KOR_HANDLE h = open(0, KOR_ACC_READ_WRITE);
  const KOR_STORAGE_DEVICE d = device(0, 2, 0, kSerial0);
  disk(2).scsi.smartErrors = 9;
  disk(2).scsi.probe[kProbeInfoFlags] = 0x02;  // even without SMART support the clear is sent
  ASSERT_EQ(KorClearSmartDevice(h, &d), KOR_STATUS_SUCCESS);
  EXPECT_EQ(disk(2).scsi.smartErrors, 0u);
  ASSERT_EQ(scsi().count(0, KOR_SCSI_CLEAR_SMART_ERRORS), 1u);
  for (const sim::SimScsiRequest& r : scsi().requests())
    if (r.subCommand == KOR_SCSI_CLEAR_SMART_ERRORS) {
      EXPECT_EQ(r.length, 4u);
      EXPECT_EQ(korGetU32(r.payload.data(), 0), 1u);
      EXPECT_EQ(r.deviceId, id(0, 2));
    }
  const std::vector<Event> seen = smartEvents(h);
  ASSERT_EQ(seen.size(), 1u);
  expectDetails(seen[0], d);

  disk(2).scsi.refused.set(KOR_SCSI_CLEAR_SMART_ERRORS);
  EXPECT_EQ(KorClearSmartDevice(h, &d), KOR_STS_SMART_CLEAR_FAILED);
  // Unlike the update, the clear does not turn an unknown device into its own failure code, so
  // callers of the two functions must expect different statuses for the same mistake.
  const KOR_STORAGE_DEVICE absent = device(0, 16);
  EXPECT_EQ(KorClearSmartDevice(h, &absent), KOR_STS_NO_SUCH_DEVICE) << "the SMART read's failure, as it is";
  EXPECT_TRUE(smartEvents(h).empty());
  const KOR_HANDLE ro = open(0, KOR_ACC_READ_ONLY);
  EXPECT_EQ(KorClearSmartDevice(ro, &d), KOR_STS_NOT_OPENED_READ_WRITE);
  UtilGetContextFromHandle(h)->paused = 1;
  EXPECT_EQ(KorClearSmartDevice(h, &d), KOR_STS_ADAPTER_PAUSED);
  // The clear counted as 1 above is no longer included, so this zero speaks for the later
  // attempts: the read-only handle and the paused adapter are both turned away before a request is
  // sent.
  EXPECT_EQ(scsi().count(0, KOR_SCSI_CLEAR_SMART_ERRORS), 0u);
}

// ---- Settings -------------------------------------------------------------------------------

TEST_F(SmartTest, SettingWritesThePageWithTwoSelectsAndReadsItBack) {
  const KOR_HANDLE h = open(0, KOR_ACC_READ_WRITE);
  // The old flags byte is 0x13. Setting DEXCPT, PERF and TEST and dropping LOGERR while keeping
  // 0x12 gives 0x08 + 0x80 + 0x04 + 0x12 = 0x9E, so the setter has to merge into the page it read
  // and not build a new one.
  page(disk(1), kLogErr | 0x12, 6, 1000, 2);  // bits 1 and 4 are no fields of ours
  const KOR_STORAGE_DEVICE d = device(0, 1);
  KOR_SMART_DATA v = wanted(4, 1, 0, 1, 6000, 3, 1);
  ASSERT_EQ(KorSetSmartDeviceInfo(h, 0, &d, &v), KOR_STATUS_SUCCESS);
  EXPECT_EQ(v.smartValid, 1u);
  // The record went in with an empty device, so the address and the serial number are the setter's
  // answer to which device was set.
  EXPECT_EQ(v.device.bus, 0);
  EXPECT_EQ(v.device.target, 1);
  EXPECT_EQ(v.device.adapterId, kSerial0);

  const std::vector<sim::SimScsiRequest> sent = selects();
  ASSERT_EQ(sent.size(), 2u);
  const uint8_t expectedPage[12] = {0x1C, 0x0A, kDexcpt | kPerf | kTest | 0x12, 4, 0, 0, 0x17, 0x70, 0, 0, 0, 3};
  // Both selects carry the same 12 bytes of page; they differ just in this leading byte, and the
  // order of the two is part of the check.
  const uint8_t modes[2] = {0xDC, 0x1C};
  for (size_t k = 0; k < 2; ++k) {
    const uint8_t* p = sent[k].payload.data();
    EXPECT_EQ(sent[k].length, 140u);
    EXPECT_EQ(sent[k].deviceId, id(0, 1));
    EXPECT_EQ(p[0], modes[k]);
    // The page length sits at bytes 8 and 9 and the page fills 10 to 21. The rest of the 140 bytes
    // is sent as zeros, so no stale memory goes to the controller.
    EXPECT_EQ(korGetU16(p, 8), 12u);
    EXPECT_EQ(std::memcmp(p + 10, expectedPage, 12), 0) << k;
    for (size_t at = 22; at < 140; ++at) EXPECT_EQ(p[at], 0) << at;
  }
  EXPECT_EQ(std::memcmp(current(disk(1)), expectedPage, 12), 0) << "the device took the page";
  const std::vector<Event> seen = smartEvents(h);
  // One event covers the whole setting, not one per select.
  ASSERT_EQ(seen.size(), 1u);
  expectDetails(seen[0], v.device);

  KOR_SMART_DATA read = {};
  ASSERT_EQ(KorGetSmartDeviceInfo(h, 0, &d, &read), KOR_STATUS_SUCCESS);
  EXPECT_EQ(read.mrie, 4u);
  EXPECT_EQ(read.intervalTimer, 6000u);
  EXPECT_EQ(read.reportCount, 3u);
  EXPECT_EQ(read.test, 1u);
}

// The checks come before anything is written, in this order; each refusal sends no select and
// no event.
TEST_F(SmartTest, ValuesThatCannotChangeAreRefusedInOrder) {
  const KOR_HANDLE h = open(0, KOR_ACC_READ_WRITE);
  const KOR_STORAGE_DEVICE d = device(0, 0);
  changeable(disk(0), 0, false, false, false);
  // The device itself holds MRIE 1 here, which lets the cases tell a changed MRIE from an
  // unacceptable one that has not changed.
  page(disk(0), kLogErr | kPerf, 1, 1000, 2);
  struct Case {
    const char* what;
    KOR_SMART_DATA values;
    KOR_STATUS status;
  };
  // Two cases break two rules at once to pin the order: MRIE 7 with a new timer reports the MRIE,
  // and MRIE 1 with a changed DEXCPT reports the bad MRIE. A different MRIE on a device that fixes
  // it is reported as fixed.
  const Case cases[] = {
      {"MRIE changed", wanted(4, 0, 1, 1), KOR_STS_SMART_MRIE_FIXED},
      {"MRIE 1 as it is", wanted(1, 0, 1, 1), KOR_STS_SMART_BAD_MRIE},
      {"MRIE 7, and the timer", wanted(7, 0, 1, 1, 5000), KOR_STS_SMART_MRIE_FIXED},
      {"DEXCPT, and MRIE 1", wanted(1, 1, 1, 1), KOR_STS_SMART_BAD_MRIE},
  };
  for (const Case& c : cases) {
    // Works on a copy because the setter writes into the record it is given, and the table is
    // const.
    KOR_SMART_DATA v = c.values;
    EXPECT_EQ(KorSetSmartDeviceInfo(h, 0, &d, &v), c.status) << c.what;
  }
  // From here on the MRIE is a valid one the device keeps.
  page(disk(0), kLogErr | kPerf, 6, 1000, 2);
  // The page has LOGERR and PERF on, so 0, 1, 1 are the unchanged flags and each deviation names
  // the field at fault. Where two fields deviate, DEXCPT wins over LOGERR and TEST over the report
  // count.
  const Case later[] = {
      {"MRIE 0 changed", wanted(0, 0, 1, 1), KOR_STS_SMART_MRIE_FIXED},
      {"DEXCPT and LOGERR", wanted(6, 1, 0, 1), KOR_STS_SMART_DEXCPT_FIXED},
      {"LOGERR", wanted(6, 0, 0, 1), KOR_STS_SMART_LOGERR_FIXED},
      {"PERF", wanted(6, 0, 1, 0), KOR_STS_SMART_PERF_FIXED},
      {"the timer by a tenth", wanted(6, 0, 1, 1, 1010), KOR_STS_SMART_TIMER_FIXED},
      {"TEST and the count", wanted(6, 0, 1, 1, 1000, 9, 1), KOR_STS_SMART_TEST_FIXED},
      {"the report count", wanted(6, 0, 1, 1, 1000, 9), KOR_STS_SMART_REPORT_COUNT_FIXED},
  };
  for (const Case& c : later) {
    KOR_SMART_DATA v = c.values;
    EXPECT_EQ(KorSetSmartDeviceInfo(h, 0, &d, &v), c.status) << c.what;
  }
  EXPECT_TRUE(selects().empty());
  EXPECT_TRUE(smartEvents(h).empty());
  // MRIE 1 is refused on a device that may change it too.
  changeable(disk(0), 0, true, false, false);
  KOR_SMART_DATA one = wanted(1, 0, 1, 1);
  // The mask now permits a new MRIE, so this refusal rests on the value itself and not on the
  // mask.
  EXPECT_EQ(KorSetSmartDeviceInfo(h, 0, &d, &one), KOR_STS_SMART_BAD_MRIE);
}

// A flag is on or off whatever nonzero value stands for on; a timer within the same tenth is
// the timer the device has and is written as it is.
TEST_F(SmartTest, UnchangedValuesPassTheChecksAsTheDeviceHasThem) {
  const KOR_HANDLE h = open(0, KOR_ACC_READ_WRITE);
  const KOR_STORAGE_DEVICE d = device(0, 0);
  changeable(disk(0), 0, false, false, false);
  page(disk(0), kLogErr | kPerf, 6, 1000, 2);
  // LOGERR 2 and PERF 0xFFFFFFFF count as on. The timer is compared in steps of ten: 1005 / 10 and
  // 1000 / 10 both give 100, while the 1010 refused in the previous test gives 101.
  KOR_SMART_DATA v = wanted(6, 0, 2, 0xFFFFFFFFu, 1005);
  ASSERT_EQ(KorSetSmartDeviceInfo(h, 0, &d, &v), KOR_STATUS_SUCCESS);
  const std::vector<sim::SimScsiRequest> sent = selects();
  ASSERT_EQ(sent.size(), 2u);
  // Offset 14 is the page's start at 10 plus 4 for the timer; the flags are at 10 plus 2. Both
  // selects still go out although nothing changes.
  EXPECT_EQ(bigEndian(sent[0].payload.data() + 14), 1000u) << "the device's own timer";
  EXPECT_EQ(sent[0].payload[12], kLogErr | kPerf);
  EXPECT_EQ(bigEndian(current(disk(0)) + 4), 1000u);
}

TEST_F(SmartTest, ADeviceThatIgnoresTheSelectFailsTheVerifyAfterTheEvent) {
  const KOR_HANDLE h = open(0, KOR_ACC_READ_WRITE);
  const KOR_STORAGE_DEVICE d = device(0, 2);
  // The device accepts both selects but keeps its old page, so no request fails and only reading
  // the page back can reveal it. By then the event has been sent, which is why one is expected
  // beside the failure.
  disk(2).scsi.modeSelect = sim::SimModeSelect::Ignore;
  KOR_SMART_DATA v = wanted(6, 1);
  EXPECT_EQ(KorSetSmartDeviceInfo(h, 0, &d, &v), KOR_STS_SMART_NOT_SET);
  EXPECT_EQ(selects().size(), 2u);
  EXPECT_EQ(smartEvents(h).size(), 1u);
  EXPECT_EQ(current(disk(2))[2], kLogErr);
}

TEST_F(SmartTest, ASecondSelectRefusedLeavesTheFirst) {
  const KOR_HANDLE h = open(0, KOR_ACC_READ_WRITE);
  const KOR_STORAGE_DEVICE d = device(0, 2);
  disk(2).scsi.modeSelect = sim::SimModeSelect::RefuseSecond;
  KOR_SMART_DATA v = wanted(6, 1);
  EXPECT_EQ(KorSetSmartDeviceInfo(h, 0, &d, &v), KOR_STS_SCSI_BAD_STATUS);
  EXPECT_EQ(selects().size(), 2u);
  // Nothing is rolled back: the flags went from 0x01 to 0x09 with the first select and stay there
  // although the caller gets an error. The event follows the second select, so none is sent.
  EXPECT_EQ(current(disk(2))[2], kLogErr | kDexcpt) << "the first select was taken";
  EXPECT_TRUE(smartEvents(h).empty());
}

TEST_F(SmartTest, ASensedPageOfAnotherKindIsNotWritten) {
  const KOR_HANDLE h = open(0, KOR_ACC_READ_WRITE);
  const KOR_STORAGE_DEVICE d = device(0, 2);
  KOR_SMART_DATA v = wanted(6, 1);
  // The SMART query reads the page right; the setter's own sense (the second for current
  // values) answers another page.
  int currentSenses = 0;
  host.wrap(sim::scsiKey(KOR_SCSI_MODE_SENSE), [&](sim::SimRequestContext&, _FIB& fib, const sim::SimAnswer& model) {
    // Must be read before the model runs, because the answer is written over the request in the
    // same data area. 0x1C asks for the current values, and a sense for the changeable ones is
    // neither counted nor altered.
    const bool currentValues = fib.data[20] == 0x1C;
    const int rc = model();
    // Byte 20 is where the answer starts and 9 is the page's place in it. Another page code there
    // makes the setter give up before its first select.
    if (currentValues && ++currentSenses == 2) fib.data[20 + 9] = 0x1B;
    return rc;
  });
  EXPECT_EQ(KorSetSmartDeviceInfo(h, 0, &d, &v), KOR_STS_SMART_NOT_SET);
  EXPECT_TRUE(selects().empty());
  EXPECT_TRUE(smartEvents(h).empty());
}

TEST_F(SmartTest, RefusalsOfTheSetter) {
  const KOR_HANDLE ro = open(0, KOR_ACC_READ_ONLY);
  const KOR_HANDLE h = open(0, KOR_ACC_READ_WRITE);
  KORAPI_CONTEXT* ctx = UtilGetContextFromHandle(h);
  // The reserved device gets a slice, unlike the one at target 7 below, so that the channel's mode
  // is all that separates the two forms of the call.
  sim::SimDevice& onReserved = host.adapter(0)->addDevice(1, 0, 0, true);
  page(onReserved, kLogErr, 6, 1000, 2);
  host.adapter(0)->addDevice(0, 7, 0);  // no slice
  ctx->channelState[1] = 2;
  KOR_SMART_DATA v = wanted();
  const KOR_STORAGE_DEVICE reserved = device(1, 0), noBus = device(2, 0), sliceless = device(0, 7);
  EXPECT_EQ(KorSetSmartDeviceInfo(h, 0, &reserved, &v), KOR_STS_WRONG_CHANNEL_MODE);
  EXPECT_EQ(KorSetScsiSmartDeviceInfo(h, 0, &reserved, &v), KOR_STATUS_SUCCESS) << "the SCSI form takes mode 2";
  EXPECT_EQ(KorSetSmartDeviceInfo(h, 0, &noBus, &v), KOR_STS_BUS_OUT_OF_RANGE);
  EXPECT_EQ(KorSetSmartDeviceInfo(h, 0, nullptr, &v), KOR_STS_MISSING_ARGUMENT);
  EXPECT_EQ(KorSetSmartDeviceInfo(h, 0, &sliceless, &v), KOR_STS_NO_SUCH_DEVICE);
  disk(3).scsi.probe[kProbeInfoFlags] = 0x02;
  const KOR_STORAGE_DEVICE noSmart = device(0, 3);
  // A value the setter would not produce itself, so the 0 checked afterwards shows that the field
  // is written even when the call is refused.
  v.smartValid = 7;
  EXPECT_EQ(KorSetSmartDeviceInfo(h, 0, &noSmart, &v), KOR_STS_SMART_NOT_SUPPORTED);
  EXPECT_EQ(v.smartValid, 0u);
  const KOR_STORAGE_DEVICE d = device(0, 0);
  EXPECT_EQ(KorSetSmartDeviceInfo(ro, 0, &d, &v), KOR_STS_NOT_OPENED_READ_WRITE);
  ctx->paused = 1;
  EXPECT_EQ(KorSetSmartDeviceInfo(h, 0, &d, &v), KOR_STS_ADAPTER_PAUSED);
  ctx->paused = 0;
  // The two selects belong to the one successful call on the reserved device. A higher count would
  // mean that a refused call had already written.
  EXPECT_EQ(selects().size(), 2u) << "only the SCSI form's device";
}

// ---- The walk -------------------------------------------------------------------------------

TEST_F(SmartTest, AWalkSetsEveryDeviceAndEnds) {
  const KOR_HANDLE h = open(0, KOR_ACC_READ_WRITE);
  KORAPI_CONTEXT* ctx = UtilGetContextFromHandle(h);
  sim::SimDevice& reserved = host.adapter(0)->addDevice(1, 0, 0, true);
  page(reserved, kLogErr, 6, 1000, 2);
  changeable(reserved, kLogErr | kTest | kDexcpt | kPerf, true, true, true);
  ctx->channelState[1] = 2;

  KOR_SMART_DATA v = wanted(6, 1);
  // A walk starts with a null device and continues from the last one reported. Each step writes
  // the settings to the device it finds, so it is not a mere listing.
  ASSERT_EQ(KorSetSmartDeviceInfo(h, 1, nullptr, &v), KOR_STATUS_SUCCESS);
  EXPECT_EQ(v.device.target, 0);
  std::vector<int> seen = {v.device.target};
  for (;;) {
    // Copied first, because the call overwrites v.device while it still needs the previous address
    // as its starting point.
    const KOR_STORAGE_DEVICE last = v.device;
    const KOR_STATUS status = KorSetSmartDeviceInfo(h, 1, &last, &v);
    if (status != KOR_STATUS_SUCCESS) {
      EXPECT_EQ(status, KOR_STS_NO_MORE_DEVICES);
      break;
    }
    seen.push_back(v.device.target);
    // Keeps a walk that never ends from hanging the test.
    ASSERT_LT(seen.size(), 10u);
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
  for (const sim::SimDevice* d : disks) EXPECT_EQ(current(*d)[2], kLogErr | kDexcpt);
  EXPECT_EQ(current(reserved)[2], kLogErr | kDexcpt) << "set on the way past";
  // Four reported disks plus the reserved device make five. That device is written although the
  // walk does not report it, so a walk ending with no more devices may still have changed
  // something in its last step.
  EXPECT_EQ(smartEvents(h).size(), 5u);

  // The SCSI form walks over the mode-1 disks, setting them, to the mode-2 one.
  KOR_SMART_DATA s = wanted(6, 0, 1, 1);
  ASSERT_EQ(KorSetScsiSmartDeviceInfo(h, 1, nullptr, &s), KOR_STATUS_SUCCESS);
  EXPECT_EQ(s.device.bus, 1);
  // A single call went over all four disks before it stopped at bus 1, so each now has the second
  // set of flags.
  for (const sim::SimDevice* d : disks) EXPECT_EQ(current(*d)[2], kLogErr | kPerf);

  // A device without SMART ends the walk.
  disk(1).scsi.probe[kProbeInfoFlags] = 0x02;
  const KOR_STORAGE_DEVICE first = device(0, 0);
  EXPECT_EQ(KorSetSmartDeviceInfo(h, 1, &first, &v), KOR_STS_SMART_NOT_SUPPORTED);
  // The record names the disk that ended the walk, which lets a caller tell where it stopped.
  EXPECT_EQ(v.device.target, 1);
  // A controller that names the same device again ends it too.
  host.adapter(0)->scsi.stuckNext = true;
  EXPECT_EQ(KorSetSmartDeviceInfo(h, 1, &first, &v), KOR_STS_NO_MORE_DEVICES);
}

// ---- Faults and the partner -----------------------------------------------------------------

// A fault at any request of a setting fails it. The setter's own requests (the slice, the sense,
// the selects, the event) answer the failure itself; a fault inside the SMART query reads as
// the query tells it (12 no probe, a record without SMART: 383 before the change, 384 in the
// verify). The disk-set lookup that only fills in the device's adapter identifier is the
// exception: a disk it cannot tell about is this adapter's.
TEST_F(SmartTest, AFaultAtEveryRequestFailsTheSetting) {
  const KOR_HANDLE h = open(0, KOR_ACC_READ_WRITE);
  const KOR_STORAGE_DEVICE d = device(0, 1);
  KOR_SMART_DATA v = wanted(6, 1);
  host.resetCounts();
  ASSERT_EQ(KorSetSmartDeviceInfo(h, 0, &d, &v), KOR_STATUS_SUCCESS);
  // A clean run serves as the map: entry k is the request that round k will break, so the loop can
  // look up what kind of request failed.
  const std::vector<_FIB> run = host.receivedFibs();
  ASSERT_GE(run.size(), 10u);
  size_t ownRequests = 0;
  for (uint32_t k = 0; k < run.size(); ++k) {
    // Puts the old page back, since a round that fails late leaves DEXCPT already set and the next
    // one would no longer start from the same state.
    page(disk(1), kLogErr, 6, 1000, 2);
    host.clearFaults();
    host.failRequest(sim::SimRequest::SendFib, EIO, k, 1);
    v = wanted(6, 1);
    const KOR_STATUS status = KorSetSmartDeviceInfo(h, 0, &d, &v);
    const _FIB& f = run[k];
    const bool scsiSub = f.Header.Command == KOR_FIB_CONTAINER_COMMAND && korGetU32(f.data, 0) == kScsiClass;
    // Picks out the requests whose failure must reach the caller unchanged. The setter's own sense
    // looks like the ones of the SMART query, so it falls under the looser check that the call
    // does not succeed. The slice is recognised by being the first request.
    const bool own = (scsiSub && korGetU32(f.data, 16) == KOR_SCSI_MODE_SELECT) ||
                     (f.Header.Command == KOR_FIB_AIF_REQUEST && korGetU32(f.data, 0) == AIF_SUB_SEND_EVENT) ||
                     (k == 0 && !scsiSub);
    if (f.Header.Command == KOR_FIB_CLUSTER_COMMAND) {
      EXPECT_EQ(status, KOR_STATUS_SUCCESS) << "request " << k;
    } else if (own) {
      ++ownRequests;
      EXPECT_EQ(status, KOR_STS_UX_IOCTL_FAILED) << "request " << k;
    } else {
      EXPECT_NE(status, KOR_STATUS_SUCCESS) << "request " << k;
    }
  }
  // One, two and one make four. Without this count, a condition that matched nothing would let the
  // strict check pass unnoticed.
  EXPECT_EQ(ownRequests, 4u) << "the slice, two selects, the event";
  host.clearFaults();
}

TEST_F(SmartTest, APartnersDiskIsSetByThePartner) {
  pairUp();
  for (sim::SimDevice* d : shared) {
    page(*d, kLogErr, 6, 1000, 2);
    changeable(*d, kLogErr | kTest | kDexcpt | kPerf, true, true, true);
  }
  // The bus is given as this adapter numbers it, and the partner's serial number is what sends the
  // call over to the partner.
  const KOR_STORAGE_DEVICE theirs = device(1, 1, 0, kSerial1);
  KOR_SMART_DATA v = wanted(6, 1);
  ASSERT_EQ(KorSetSmartDeviceInfo(h0, 0, &theirs, &v), KOR_STATUS_SUCCESS);
  EXPECT_EQ(v.device.bus, 1) << "reported in this adapter's numbering";
  EXPECT_EQ(current(*shared[1])[2], kLogErr | kDexcpt);
  EXPECT_EQ(scsi().count(0, KOR_SCSI_MODE_SELECT), 0u);
  EXPECT_EQ(scsi().count(1, KOR_SCSI_MODE_SELECT), 2u);
  // Works because the setting above kept MRIE 6; with another MRIE the update could fail before it
  // sent anything.
  ASSERT_EQ(KorUpdateSmartDevice(h0, &theirs), KOR_STATUS_SUCCESS);
  EXPECT_EQ(scsi().count(1, KOR_SCSI_UPDATE_SMART_ERRORS), 1u);
  ASSERT_EQ(KorClearSmartDevice(h0, &theirs), KOR_STATUS_SUCCESS);
  EXPECT_EQ(scsi().count(1, KOR_SCSI_CLEAR_SMART_ERRORS), 1u);
  // The setting, the update and the clear send one event each, and all three are found on the
  // partner's handle.
  EXPECT_EQ(smartEvents(h1).size(), 3u);
}

}  // namespace
