/*
 * Drives the controller-wide setting calls against simulated adapters and compares the status of a
 * call with what the simulated controller recorded. Adapter 0 is open read-write and adapter 1
 * read-only, so a refusal for access and one for a pause can be provoked side by side. The tests
 * write context fields such as paused and adapterCount directly, and put them back before they go
 * on. Request counts start from zero after the handles are opened, which lets a test claim that a
 * refused call sent nothing.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_misc.h"
#include "sim/SimControllerMisc.h"
#include "sim_fixture.h"

namespace {

class ControllerSettingsTest : public OpenedAdapterTest {
 protected:
  void SetUp() override {
    OpenedAdapterTest::SetUp();
    simOpen.addAdapter(0);
    simOpen.addAdapter(1);
    ASSERT_EQ(openAdapter(0, KOR_ACC_READ_WRITE, &rw), KOR_STATUS_SUCCESS);
    ASSERT_EQ(openAdapter(1, KOR_ACC_READ_ONLY, &ro), KOR_STATUS_SUCCESS);
    ctx = UtilGetContextFromHandle(rw);
    // Opening the adapters may itself send requests; without this the tests that expect a count of
    // zero would see them.
    host.resetCounts();
  }
  // The recorded state of adapter 0 only: what goes through ro, on adapter 1, does not show up
  // here.
  sim::SimControllerState& fw() { return misc.state(0); }

  sim::SimControllerMisc misc{host};
  KOR_HANDLE rw = 0, ro = 0;
  KORAPI_CONTEXT* ctx = nullptr;
};

TEST_F(ControllerSettingsTest, SerialNumberSetAndReset) {
  uint32_t low = 0xAAAA0001, high = 0xBBBB0002;
  ASSERT_EQ(KorControllerSerialNumber(rw, KOR_SERIAL_SET, &low, &high), KOR_STATUS_SUCCESS);
  ASSERT_EQ(fw().serialsSet.size(), 1u);
  EXPECT_EQ(fw().serialsSet[0][0], 0xAAAA0001u);
  EXPECT_EQ(fw().serialsSet[0][1], 0xBBBB0002u);
  EXPECT_EQ(low, 0xAAAA0001u) << "the words the caller gave come back";
  EXPECT_EQ(high, 0xBBBB0002u);

  // The reset answers the number the controller now has.
  ASSERT_EQ(KorControllerSerialNumber(rw, KOR_SERIAL_RESET, &low, &high), KOR_STATUS_SUCCESS);
  EXPECT_EQ(fw().resets, 1u);
  EXPECT_EQ(low, 0xFAC7u);
  EXPECT_EQ(high, 0x12u);
  EXPECT_EQ(containerCommands(kCtSetSerialNumber), 1u);
  EXPECT_EQ(containerCommands(kCtResetSerialNumber), 1u);
}

TEST_F(ControllerSettingsTest, SerialNumberRefusals) {
  uint32_t low = 5, high = 6;
  // Neither of the two known operations: the call refuses them and leaves both words alone.
  for (int32_t operation : {0, 3, -1}) {
    EXPECT_EQ(KorControllerSerialNumber(rw, operation, &low, &high), KOR_STS_NOT_IMPLEMENTED) << operation;
    EXPECT_EQ(low, 5u);
    EXPECT_EQ(high, 6u);
  }
  EXPECT_EQ(KorControllerSerialNumber(rw, KOR_SERIAL_SET, nullptr, &high), KOR_STS_MISSING_ARGUMENT);
  EXPECT_EQ(KorControllerSerialNumber(ro, KOR_SERIAL_SET, &low, &high), KOR_STS_NOT_OPENED_READ_WRITE);
  ctx->paused = 1;
  EXPECT_EQ(KorControllerSerialNumber(rw, KOR_SERIAL_RESET, &low, &high), KOR_STS_ADAPTER_PAUSED);
  ctx->paused = 0;
  // Checked before the fault below, so it covers the unknown operations as well as the argument,
  // access and pause refusals.
  EXPECT_EQ(host.fibCount(KOR_FIB_CONTAINER_COMMAND), 0u);

  // A failed transport: its status, the caller's words written back as they were.
  host.failFib(KOR_FIB_CONTAINER_COMMAND, EIO);
  EXPECT_EQ(KorControllerSerialNumber(rw, KOR_SERIAL_RESET, &low, &high), KOR_STS_UX_IOCTL_FAILED);
  EXPECT_EQ(low, 5u);
  EXPECT_EQ(high, 6u);
  // The injected error kept the command from being carried out, so the controller's number is
  // unchanged.
  EXPECT_EQ(fw().resets, 0u);
}

TEST_F(ControllerSettingsTest, ClearPpiTable) {
  ASSERT_EQ(KorClearPPITable(rw), KOR_STATUS_SUCCESS);
  EXPECT_EQ(fw().ppiClears, 1u);
  // Goes through all the requests logged since SetUp, so an extra command of another kind would
  // fail here too. Payload offset 4 holds the command code and offset 8 its first parameter.
  for (const _FIB& fib : host.receivedFibs()) {
    EXPECT_EQ(korGetU32(fib.data, 4), kCtClearPpiTable);
    EXPECT_EQ(korGetU32(fib.data, 8), 0u);
  }
  EXPECT_EQ(KorClearPPITable(ro), KOR_STS_NOT_OPENED_READ_WRITE);
  ctx->paused = 1;
  EXPECT_EQ(KorClearPPITable(rw), KOR_STS_ADAPTER_PAUSED);
  ctx->paused = 0;
  // Still the one clear from the first call: neither refusal added another.
  EXPECT_EQ(fw().ppiClears, 1u);
  host.failFib(KOR_FIB_CONTAINER_COMMAND, EIO);
  EXPECT_EQ(KorClearPPITable(rw), KOR_STS_UX_IOCTL_FAILED);
}

TEST_F(ControllerSettingsTest, PanicOnTakeABreak) {
  struct Case {
    int32_t value;
    bool breaks;
    uint32_t parameter;
  };
  // Value 3 sends the break and no setting. The other values send one setting and no break: 0 is
  // passed on as 0, and any other listed value, such as 2 or -4, becomes 1.
  const Case cases[] = {{3, true, 0}, {2, false, 1}, {1, false, 1}, {0, false, 0}, {-4, false, 1}};
  for (const Case& c : cases) {
    // Cleared for each case, so that a size of 1 below means exactly one setting from this call.
    fw().panicSettings.clear();
    fw().breaks = 0;
    ASSERT_EQ(KorSetPanicOnTakeABreak(rw, c.value), KOR_STATUS_SUCCESS) << c.value;
    EXPECT_EQ(fw().breaks, c.breaks ? 1u : 0u) << c.value;
    if (c.breaks) {
      EXPECT_TRUE(fw().panicSettings.empty()) << c.value;
    } else {
      ASSERT_EQ(fw().panicSettings.size(), 1u) << c.value;
      EXPECT_EQ(fw().panicSettings[0], c.parameter) << c.value;
    }
  }
  // The break is an empty FIB 124.
  bool seen = false;
  for (const _FIB& fib : host.receivedFibs())
    if (fib.Header.Command == sim::kSimFibTakeABreak) {
      seen = true;
      EXPECT_EQ(fib.Header.Size, 0);
    }
  // Without this the loop would pass even if no break had been sent.
  EXPECT_TRUE(seen);

  // A simulated adapter takes no setting; a paused or read-only one refuses.
  host.resetCounts();
  // The call reports success here, and the zero count further down shows that value 3 sent no
  // break.
  ctx->simulatorKind = 1;
  EXPECT_EQ(KorSetPanicOnTakeABreak(rw, 3), KOR_STATUS_SUCCESS);
  ctx->simulatorKind = 0;
  EXPECT_EQ(KorSetPanicOnTakeABreak(ro, 2), KOR_STS_NOT_OPENED_READ_WRITE);
  ctx->paused = 1;
  EXPECT_EQ(KorSetPanicOnTakeABreak(rw, 2), KOR_STS_ADAPTER_PAUSED);
  ctx->paused = 0;
  EXPECT_EQ(host.count(sim::SimRequest::SendFib), 0u);
  // The fault is bound to the break's FIB, so the call has to use 3, the value that sends it.
  host.failFib(sim::kSimFibTakeABreak, EIO);
  EXPECT_EQ(KorSetPanicOnTakeABreak(rw, 3), KOR_STS_UX_IOCTL_FAILED);
}

TEST_F(ControllerSettingsTest, ExposeNewPhysicalSpaceAsksNothingOfTheController) {
  tag_KOR_CONTAINER container{2, 0, 0};
  EXPECT_EQ(KorExposeNewPhysicalSpace(rw, &container), KOR_STATUS_SUCCESS);
  EXPECT_EQ(KorExposeNewPhysicalSpace(rw, nullptr), KOR_STS_MISSING_ARGUMENT);
  EXPECT_EQ(KorExposeNewPhysicalSpace(ro, &container), KOR_STS_NOT_OPENED_READ_WRITE);
  ctx->paused = 1;
  EXPECT_EQ(KorExposeNewPhysicalSpace(rw, &container), KOR_STS_ADAPTER_PAUSED);
  ctx->paused = 0;
  // Covers the accepted call as well as the three refused ones: success here involves no request.
  EXPECT_EQ(host.count(sim::SimRequest::SendFib), 0u);
}

TEST_F(ControllerSettingsTest, UiThreadCallBackReachesThePartnerOnce) {
  KORAPI_CONTEXT* other = UtilGetContextFromHandle(ro);
  // A cluster pair: each table lists the other after itself.
  ctx->adapterTable[1] = {ro, 0x2222, 0};
  // The count is what brings table entry 1 into play. Since each table names the other adapter, a
  // call passed on by the partner as well would come straight back.
  ctx->adapterCount = 2;
  other->adapterTable[1] = {rw, 0x1111, 0};
  other->adapterCount = 2;
  EXPECT_EQ(KorSetUiThreadCallBack(rw, 7, 8, 9), KOR_STATUS_SUCCESS);
  for (KORAPI_CONTEXT* c : {ctx, other}) {
    EXPECT_EQ(c->uiThreadCallback[0], 7u);
    EXPECT_EQ(c->uiThreadCallback[1], 8u);
    EXPECT_EQ(c->uiThreadCallback[2], 9u);
  }
  // Also the opposite direction: called on adapter 1, the words reach adapter 0.
  EXPECT_EQ(KorSetUiThreadCallBack(ro, 1, 2, 3), KOR_STATUS_SUCCESS) << "a read-only handle sets them too";
  EXPECT_EQ(ctx->uiThreadCallback[0], 1u);

  // A partner handle that no longer opens is the result; this adapter's words are set.
  ctx->adapterTable[1].handle = 0x7777;
  EXPECT_EQ(KorSetUiThreadCallBack(rw, 4, 5, 6), KOR_STS_INVALID_HANDLE);
  EXPECT_EQ(ctx->uiThreadCallback[0], 4u);
  // Still 1 from the call before, as the broken table entry kept 4, 5 and 6 from reaching the
  // partner.
  EXPECT_EQ(other->uiThreadCallback[0], 1u);
  // Entry 1 of this table no longer names an open handle, so both counts leave the partner out
  // again before the fixture is torn down.
  ctx->adapterCount = 1;
  other->adapterCount = 1;
  EXPECT_EQ(host.count(sim::SimRequest::SendFib), 0u);
}

}  // namespace
