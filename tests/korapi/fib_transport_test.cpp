#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "apps/korapi/fa_transport.h"
#include "sim_fixture.h"

namespace {

class FibTransportTest : public SimHostTest {
 protected:
  void SetUp() override {
    SimHostTest::SetUp();
    host.addAdapter(0);
    handle = openLocal(0, 1);
    ASSERT_NE(handle, 0u);
    context = UtilGetContextFromHandle(handle);
    host.resetCounts();
  }
  KOR_HANDLE handle = 0;
  KORAPI_CONTEXT* context = nullptr;
};

TEST_F(FibTransportTest, TheDriverGetsTheRewrittenHeader) {
  _FIB fib;
  korInitFib(&fib, KOR_FIB_CHECK_REVISION, 12);
  korPutU32(fib.data, 0, kKorApiComponent);
  korPutU32(fib.data, 4, kKorApiVersion);
  korPutU32(fib.data, 8, kKorApiBuild);
  fib.Header.SenderData = 0xDEADBEEF;
  fib.Header.StructType = 9;
  EXPECT_EQ(KorInternalSendReceiveFib(context, &fib, 0), KOR_STATUS_SUCCESS);
  const auto received = host.receivedFibs();
  ASSERT_EQ(received.size(), 1u);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&received[0]);
  const uint8_t header[32] = {0x01, 0x00, 0x10, 0x00, 0xBD, 0x02, 0x01, 0x00, 12, 0, 0x00, 0x02};
  for (int i = 0; i < 32; ++i) EXPECT_EQ(bytes[i], header[i]) << "header byte " << i;
  EXPECT_EQ(korGetU32(bytes, 32), 4u);
  EXPECT_EQ(korGetU32(bytes, 36), 0x04010400u);
  EXPECT_EQ(korGetU32(bytes, 40), 6849u);
  EXPECT_EQ(korGetU32(fib.data, 0), 1u) << "answered in place";
  EXPECT_EQ(korGetU32(fib.data, 8), host.adapter(0)->firmwareBuild);
  EXPECT_EQ(host.count(sim::SimRequest::SendFib), 1u);
}

TEST_F(FibTransportTest, DriverFailuresAre479WithTheReason) {
  struct Case {
    int err;
    const char* reason;
  };
  const Case cases[] = {
      {EIO, "Input/output error"}, {EINTR, "Interrupted system call"}, {ENODEV, "No such device"}, {0, ""}};
  for (const Case& c : cases) {
    host.resetCounts();
    host.clearFaults();
    host.failFib(KOR_FIB_IS_ADAPTER_PAUSED, c.err, 0, 1);
    _FIB fib;
    korInitFib(&fib, KOR_FIB_IS_ADAPTER_PAUSED, 4);
    EXPECT_EQ(KorInternalSendReceiveFib(context, &fib, 0), KOR_STS_UX_IOCTL_FAILED) << c.err;
    EXPECT_EQ(host.fibCount(KOR_FIB_IS_ADAPTER_PAUSED), 1u) << "sent once, never retried";
    const std::string text = errorText479();
    EXPECT_NE(text.find("SENDFIB"), std::string::npos) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    if (c.err == 0) {
      EXPECT_EQ(text.substr(text.size() - 5), "  0=.") << text;
    }
  }
  host.clearFaults();
  host.failFib(KOR_FIB_IS_ADAPTER_PAUSED, EIO, 0, 1);
  _FIB fib;
  korInitFib(&fib, KOR_FIB_IS_ADAPTER_PAUSED, 4);
  try {
    KorInternalSendReceiveFib(context, &fib, 1);
    ADD_FAILURE() << "no throw";
  } catch (KOR_STATUS status) {
    EXPECT_EQ(status, KOR_STS_UX_IOCTL_FAILED);
  }
}

// A reply's Size counts from the start of the block: up to 512 it is an answer, beyond it the
// reply claims more than the block holds.
TEST_F(FibTransportTest, RepliesThatOverrunTheFibAreRefused) {
  struct Case {
    uint16_t size;
    KOR_STATUS status;
  };
  const Case cases[] = {{480, KOR_STATUS_SUCCESS},      {481, KOR_STATUS_SUCCESS},
                        {504, KOR_STATUS_SUCCESS},      {512, KOR_STATUS_SUCCESS},
                        {513, KOR_STS_UX_IOCTL_FAILED}, {0xFFFF, KOR_STS_UX_IOCTL_FAILED}};
  _FIB fib;
  for (const Case& c : cases) {
    host.onFib(KOR_FIB_IS_ADAPTER_PAUSED, [c](sim::SimRequestContext&, _FIB& reply) {
      reply.Header.Size = c.size;
      return 0;
    });
    korInitFib(&fib, KOR_FIB_IS_ADAPTER_PAUSED, 4);
    EXPECT_EQ(KorInternalSendReceiveFib(context, &fib, 0), c.status) << c.size;
  }
  korInitFib(&fib, KOR_FIB_IS_ADAPTER_PAUSED, 481);
  EXPECT_EQ(KorSendReceiveFib(handle, &fib), KOR_STS_UX_IOCTL_FAILED)
      << "the driver refuses an oversized request";
}

TEST_F(FibTransportTest, RoutingByConnectionKind) {
  _FIB fib;
  korInitFib(&fib, KOR_FIB_IS_ADAPTER_PAUSED, 4);
  struct Case {
    uint32_t connection, simulator;
    KOR_STATUS status;
  };
  const Case cases[] = {{1, 0, KOR_STS_NOT_SUPPORTED},
                        {2, 0, KOR_STS_BAD_CONNECTION_KIND},
                        {0, 1, KOR_STS_NOT_SUPPORTED},
                        {0, 2, KOR_STS_BAD_SIMULATOR_KIND}};
  for (const Case& c : cases) {
    context->connectionKind = c.connection;
    context->simulatorKind = c.simulator;
    EXPECT_EQ(KorInternalSendReceiveFib(context, &fib, 0), c.status);
    EXPECT_THROW(KorInternalSendReceiveSynchFib(context, &fib), KOR_STATUS);
  }
  context->connectionKind = 0;
  context->simulatorKind = 0;
  try {
    KorInternalSendReceiveSynchFib(context, &fib);
    ADD_FAILURE();
  } catch (KOR_STATUS status) {
    EXPECT_EQ(status, KOR_STS_NOT_IMPLEMENTED);
  }
  EXPECT_EQ(host.count(sim::SimRequest::SendFib), 0u);
  uint32_t returned = 0;
  EXPECT_EQ(KorInternalDeviceDriverCall(context, 1, nullptr, 0, nullptr, 0, &returned),
            KOR_STS_NOT_SUPPORTED);
  context->simulatorKind = 1;
  EXPECT_EQ(KorInternalDeviceDriverCall(context, 1, nullptr, 0, nullptr, 0, &returned),
            KOR_STS_NOT_SUPPORTED_BY_ADAPTER);
  context->simulatorKind = 0;
  EXPECT_EQ(KorDeviceDriverCall(handle, 1, nullptr, 0, nullptr, 0, &returned), KOR_STS_NOT_SUPPORTED);
}

TEST_F(FibTransportTest, ExportedSendChecksAccess) {
  _FIB fib;
  korInitFib(&fib, KOR_FIB_IS_ADAPTER_PAUSED, 4);
  context->access = 0;
  EXPECT_EQ(KorSendReceiveFib(handle, &fib), KOR_STS_ACCESS_NO_RAW_COMMANDS);
  EXPECT_EQ(host.count(sim::SimRequest::SendFib), 0u);
  context->access = 2;
  // Access 2 sends without the API mutex: it goes through while another thread holds it.
  std::atomic<bool> held{false}, done{false};
  std::thread holder([&] {
    faos_WaitForAndGetMutex(context->apiMutex);
    held = true;
    while (!done) std::this_thread::yield();
    faos_ReleaseMutex(context->apiMutex);
  });
  while (!held) std::this_thread::yield();
  EXPECT_EQ(KorSendReceiveFib(handle, &fib), KOR_STATUS_SUCCESS);
  done = true;
  holder.join();
  EXPECT_EQ(KorSendReceiveFib(0x77, &fib), KOR_STS_INVALID_HANDLE);
  EXPECT_EQ(host.count(sim::SimRequest::SendFib), 1u);
}

TEST_F(FibTransportTest, ServiceWaitForAsyncFibs) {
  int got = 7;
  _FIB fib;
  EXPECT_EQ(KorSrvWaitAndGetAsyncFib(0x77, &got, &fib), KOR_STS_INVALID_HANDLE);
  EXPECT_EQ(got, 0);
  context->aifStop = 1;
  got = 7;
  EXPECT_EQ(KorSrvWaitAndGetAsyncFib(handle, &got, &fib), KOR_STS_NO_ASYNC_FIB);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(host.count(sim::SimRequest::GetNextAdapterFib), 0u) << "no wait at all";
  context->aifStop = 0;
  EXPECT_EQ(KorSrvWaitAndGetAsyncFib(handle, &got, &fib), KOR_STS_NO_ASYNC_FIB) << "no event side to wait on";
  EXPECT_EQ(host.count(sim::SimRequest::OpenAdapterFib), 0u);
  // Started (here as by a host that runs the loop itself): the wait opens the thread channel
  // and takes the next event from it.
  context->aifStarted = 1;
  std::atomic<KOR_STATUS> result{static_cast<KOR_STATUS>(-1)};
  std::thread waiter([&] { result = KorSrvWaitAndGetAsyncFib(handle, &got, &fib); });
  while (host.count(sim::SimRequest::OpenAdapterFib) == 0) std::this_thread::yield();
  host.raiseEvent(0, sim::makeAif(0x55));
  waiter.join();
  EXPECT_EQ(result.load(), KOR_STATUS_SUCCESS);
  EXPECT_EQ(got, 1);
  EXPECT_EQ(korGetU32(fib.data, 0), 0x55u);
  ASSERT_NE(context->threadChannel, nullptr) << "kept for the next wait";
  faos_CloseAIFReceiveChannel(context, context->threadChannel);
  context->threadChannel = nullptr;
  context->aifStarted = 0;
}

}  // namespace
