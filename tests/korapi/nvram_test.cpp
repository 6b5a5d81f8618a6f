#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_ctcachepar.h"
#include "apps/korapi/fa_filesys.h"
#include "sim/SimContainers.h"
#include "sim/SimNvram.h"
#include "sim_fixture.h"

namespace {

class NvramTest : public SimHostTest {
 protected:
  void SetUp() override {
    SimHostTest::SetUp();
    host.addAdapter(0);
    host.setVirtualSleep(true);
    nvram.answerNewBattery(host);
    handle = open(KOR_ACC_READ_WRITE);
    ctx = UtilGetContextFromHandle(handle);
    auto& m = host.adapter(0)->containers;
    m.addDisk(0x0010, 100000);
    m.addContainer(3, 1, {{0, 128, 5000}});
    host.resetCounts();
  }
  void TearDown() override {
    for (KOR_HANDLE h : opened) CT_FreeCache(UtilGetContextFromHandle(h));
    SimHostTest::TearDown();
  }
  KOR_HANDLE open(uint32_t access) {
    const KOR_HANDLE h = openLocal(0, access);
    EXPECT_NE(h, 0u);
    KORAPI_CONTEXT* c = UtilGetContextFromHandle(h);
    c->adapterTable[0].serialNumber = host.adapter(0)->containers.serial;
    korPutU32(c->generalInfo.bytes, kCacheInfoSlotCount, 23);
    return h;
  }
  sim::SimNvramAdapter& fw() { return nvram.adapter(0); }
  void options(uint32_t bits, uint32_t adapterType = 18) {
    korPutU32(ctx->generalInfo.bytes, kGeneralInfoAdapterOptions, bits);
    korPutU32(ctx->generalInfo.bytes, kGeneralInfoAdapterType, adapterType);
  }
  KOR_NVRAM_INFO status(KOR_STATUS* result) {
    KOR_NVRAM_INFO info;
    std::memset(&info, 0xEE, sizeof info);
    *result = KorNvram(handle, KOR_NVO_GET_STATUS, &info);
    return info;
  }

  sim::SimNvram nvram{host};
  KOR_HANDLE handle = 0;
  KORAPI_CONTEXT* ctx = nullptr;
};

TEST_F(NvramTest, StatusRequestAndAnswer) {
  fw().nvramState = 3;
  fw().batteryState = 1;
  fw().firstValue = 0x11112222;
  fw().secondValue = 0x33334444;
  KOR_STATUS result;
  const KOR_NVRAM_INFO info = status(&result);
  ASSERT_EQ(result, KOR_STATUS_SUCCESS);
  EXPECT_EQ(info.nvramState, 3u);
  EXPECT_EQ(info.batteryState, 2u);
  EXPECT_EQ(info.firstValue, 0x11112222u) << "answer word 432";
  EXPECT_EQ(info.secondValue, 0x33334444u) << "answer word 428";

  // One file-system FIB of 56 bytes: class 30, command 1, then zeros.
  const std::vector<sim::SimFsRequest> sent = nvram.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size, kNvramRequestSize);
  ASSERT_EQ(sent[0].payload.size(), kNvramRequestSize);
  EXPECT_EQ(korGetU32(sent[0].payload.data(), 0), 30u);
  EXPECT_EQ(korGetU32(sent[0].payload.data(), 4), 1u);
  for (size_t k = 8; k < kNvramRequestSize; ++k) EXPECT_EQ(sent[0].payload[k], 0) << k;
  EXPECT_EQ(host.fibCount(kKorFibFileSystem), 1u);
  for (const _FIB& fib : host.receivedFibs()) {
    if (fib.Header.Command != kKorFibFileSystem) continue;
    EXPECT_EQ(fib.Header.StructType, 1);
    EXPECT_EQ(fib.Header.Size, kNvramRequestSize);
  }
}

TEST_F(NvramTest, StatesAreTranslated) {
  struct Case {
    uint32_t firmware, nvram, battery;
  };
  const Case cases[] = {{0, 0, 0}, {1, 1, 2}, {2, 2, 3}, {3, 3, 1}, {4, 4, 0}, {9, 4, 0}, {0xFFFFFFFF, 4, 0}};
  for (const Case& c : cases) {
    fw().nvramState = c.firmware;
    fw().batteryState = c.firmware;
    KOR_STATUS result;
    const KOR_NVRAM_INFO info = status(&result);
    ASSERT_EQ(result, KOR_STATUS_SUCCESS);
    EXPECT_EQ(info.nvramState, c.nvram) << c.firmware;
    EXPECT_EQ(info.batteryState, c.battery) << c.firmware;
  }
}

TEST_F(NvramTest, OrphanBuffersReportState2) {
  fw().nvramState = 1;
  fw().slot(3).buffers() = 5;  // a live container: not an orphan
  KOR_STATUS result;
  EXPECT_EQ(status(&result).nvramState, 1u);
  fw().slot(9).buffers() = 2;  // container 9 is gone
  EXPECT_EQ(status(&result).nvramState, 2u);
  ASSERT_EQ(result, KOR_STATUS_SUCCESS);
  EXPECT_TRUE(fw().tossed.empty()) << "reading the state releases nothing";

  // A failed search is that failure; the state is not asked.
  host.adapter(0)->containers.refuse(153);
  const size_t before = nvram.requests().size();
  status(&result);
  EXPECT_EQ(result, KOR_STS_CT_REFUSED);
  EXPECT_EQ(nvram.requests().size(), before);
}

TEST_F(NvramTest, BadAnswersAndTransportFailures) {
  struct Case {
    uint32_t operation;
    uint32_t response, command;
    KOR_STATUS expected;
  };
  const Case cases[] = {
      {KOR_NVO_GET_STATUS, 3, 0, static_cast<KOR_STATUS>(166)},
      {KOR_NVO_GET_STATUS, 0, 7, static_cast<KOR_STATUS>(167)},
      {KOR_NVO_GET_STATUS, 2, 7, static_cast<KOR_STATUS>(166)},
      {KOR_NVO_START_BATT_RECONDITION, 1, 0, static_cast<KOR_STATUS>(166)},
      {KOR_NVO_START_BATT_RECONDITION, 0, 1, static_cast<KOR_STATUS>(167)},
  };
  for (const Case& c : cases) {
    fw().responseStatus = c.response;
    fw().commandStatus = c.command;
    KOR_NVRAM_INFO info{};
    EXPECT_EQ(KorNvram(handle, c.operation, &info), c.expected) << c.operation << " " << c.response << " " << c.command;
  }
  EXPECT_EQ(fw().reconditions, 0u);
  fw().responseStatus = 0;
  fw().commandStatus = 0;
  host.failFib(kKorFibFileSystem, EIO);
  KOR_NVRAM_INFO info{};
  EXPECT_EQ(KorNvram(handle, KOR_NVO_GET_STATUS, &info), KOR_STS_UX_IOCTL_FAILED);
  EXPECT_EQ(KorNvram(handle, KOR_NVO_START_BATT_RECONDITION, &info), KOR_STS_UX_IOCTL_FAILED);
}

TEST_F(NvramTest, ReleaseOrphanBuffers) {
  fw().slot(3).buffers() = 5;
  fw().slot(9).buffers() = 2;
  EXPECT_EQ(KorNvram(handle, KOR_NVO_RELEASE_ORPHAN_BUFFERS, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_EQ(fw().tossed, std::vector<uint32_t>{9});
  EXPECT_TRUE(nvram.requests().empty()) << "no NVRAM request";
  // The release's failure is the result.
  fw().slot(9).buffers() = 2;
  fw().ctStatus[132] = 0;
  EXPECT_EQ(KorNvram(handle, KOR_NVO_RELEASE_ORPHAN_BUFFERS, nullptr), static_cast<KOR_STATUS>(328));
}

TEST_F(NvramTest, Recondition) {
  options(0);
  ASSERT_EQ(KorNvram(handle, KOR_NVO_START_BATT_RECONDITION, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_EQ(fw().reconditions, 1u);
  const std::vector<sim::SimFsRequest> sent = nvram.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size, kNvramRequestSize);
  EXPECT_EQ(korGetU32(sent[0].payload.data(), 0), 30u);
  EXPECT_EQ(korGetU32(sent[0].payload.data(), 4), 10u);
  // Any adapter type with the option bit refuses, before anything is sent.
  options(kNvramNoBatteryOps, 5);
  EXPECT_EQ(KorNvram(handle, KOR_NVO_START_BATT_RECONDITION, nullptr), static_cast<KOR_STATUS>(602));
  EXPECT_EQ(nvram.requests().size(), 1u);
}

TEST_F(NvramTest, NewBatteryGoesAsScsiSubCommandWithMethod3) {
  ctx->scsiMethod = 7;
  KOR_NVRAM_INFO info{};
  info.newBattery = 0x1234;
  ASSERT_EQ(KorNvram(handle, KOR_NVO_NEW_BATTERY, &info), KOR_STATUS_SUCCESS);
  EXPECT_EQ(fw().newBatteries, std::vector<uint16_t>{0x1234});
  EXPECT_EQ(fw().newBatteryMethods, std::vector<uint32_t>{3});
  EXPECT_EQ(ctx->scsiMethod, 7u) << "the method word is put back";
  bool seen = false;
  for (const _FIB& fib : host.receivedFibs()) {
    if (fib.Header.Command != KOR_FIB_CONTAINER_COMMAND || korGetU32(fib.data, 0) != 3) continue;
    seen = true;
    EXPECT_EQ(fib.Header.Size, 22) << "20 header bytes and the 16-bit value";
    EXPECT_EQ(korGetU32(fib.data, 12), 0u) << "device id 0";
    EXPECT_EQ(korGetU32(fib.data, 16), kScsiSubNewBattery);
  }
  EXPECT_TRUE(seen);

  fw().refuseNewBattery = true;
  EXPECT_EQ(KorNvram(handle, KOR_NVO_NEW_BATTERY, &info), static_cast<KOR_STATUS>(535));
  EXPECT_EQ(ctx->scsiMethod, 7u) << "put back also after a failure";
  host.failFib(KOR_FIB_CONTAINER_COMMAND, EIO);
  EXPECT_EQ(KorNvram(handle, KOR_NVO_NEW_BATTERY, &info), static_cast<KOR_STATUS>(535));
  EXPECT_EQ(ctx->scsiMethod, 7u);
  host.clearFaults();
  fw().refuseNewBattery = false;

  // Only adapter type 18 with the option bit refuses.
  options(kNvramNoBatteryOps, 18);
  EXPECT_EQ(KorNvram(handle, KOR_NVO_NEW_BATTERY, &info), static_cast<KOR_STATUS>(601));
  EXPECT_EQ(fw().newBatteries.size(), 2u) << "nothing sent";
  options(kNvramNoBatteryOps, 5);
  EXPECT_EQ(KorNvram(handle, KOR_NVO_NEW_BATTERY, &info), KOR_STATUS_SUCCESS);
  options(0, 18);
  EXPECT_EQ(KorNvram(handle, KOR_NVO_NEW_BATTERY, &info), KOR_STATUS_SUCCESS);
  EXPECT_EQ(fw().newBatteries.size(), 4u);
}

TEST_F(NvramTest, RefusalsBeforeAnythingIsSent) {
  const KOR_HANDLE readOnly = open(KOR_ACC_READ_ONLY);
  KOR_NVRAM_INFO info{};
  struct Case {
    const char* name;
    KOR_HANDLE handle;
    uint32_t operation;
    KOR_NVRAM_INFO* info;
    KOR_STATUS expected;
  };
  const Case cases[] = {
      {"operation 4", handle, 4, &info, KOR_STS_TASK_BAD_OPERATION},
      {"operation 0xFFFFFFFF", handle, 0xFFFFFFFF, &info, KOR_STS_TASK_BAD_OPERATION},
      {"no record for the state", handle, KOR_NVO_GET_STATUS, nullptr, KOR_STS_MISSING_ARGUMENT},
      {"no record for the new battery", handle, KOR_NVO_NEW_BATTERY, nullptr, KOR_STS_MISSING_ARGUMENT},
      {"release on read-only", readOnly, KOR_NVO_RELEASE_ORPHAN_BUFFERS, &info, KOR_STS_NOT_OPENED_READ_WRITE},
      {"recondition on read-only", readOnly, KOR_NVO_START_BATT_RECONDITION, &info, KOR_STS_NOT_OPENED_READ_WRITE},
      {"new battery on read-only", readOnly, KOR_NVO_NEW_BATTERY, &info, KOR_STS_NOT_OPENED_READ_WRITE},
      {"unknown handle", 0x7777, KOR_NVO_GET_STATUS, &info, KOR_STS_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    host.resetCounts();
    EXPECT_EQ(KorNvram(c.handle, c.operation, c.info), c.expected) << c.name;
    EXPECT_EQ(host.count(sim::SimRequest::SendFib), 0u) << c.name;
  }
  EXPECT_EQ(KorNvram(readOnly, KOR_NVO_GET_STATUS, &info), KOR_STATUS_SUCCESS) << "the state is read-only";
  ctx->paused = 1;
  EXPECT_EQ(KorNvram(handle, KOR_NVO_GET_STATUS, &info), KOR_STS_ADAPTER_PAUSED);
  ctx->paused = 0;
  ctx->connectionKind = 1;
  EXPECT_EQ(KorNvram(handle, KOR_NVO_GET_STATUS, &info), KOR_STS_NOT_IMPLEMENTED);
  EXPECT_EQ(KorNvramEx(handle, 1, KOR_NVO_GET_STATUS, &info), KOR_STS_NOT_IMPLEMENTED);
  ctx->connectionKind = 0;
}

TEST_F(NvramTest, ByIndex) {
  fw().nvramState = 3;
  fw().batteryState = 2;
  KOR_NVRAM_INFO plain{}, byIndex{};
  ASSERT_EQ(KorNvram(handle, KOR_NVO_GET_STATUS, &plain), KOR_STATUS_SUCCESS);
  ASSERT_EQ(KorNvramEx(handle, 0, KOR_NVO_GET_STATUS, &byIndex), KOR_STATUS_SUCCESS);
  EXPECT_EQ(std::memcmp(&plain, &byIndex, sizeof plain), 0);
  EXPECT_EQ(nvram.requests().size(), 2u);
  EXPECT_EQ(KorNvramEx(handle, 1, KOR_NVO_GET_STATUS, &byIndex), KOR_STS_NOT_FOUND) << "beyond the table";
  EXPECT_EQ(KorNvramEx(handle, 0, 4, &byIndex), KOR_STS_TASK_BAD_OPERATION);
  EXPECT_EQ(nvram.requests().size(), 2u);

  // Index 1 is the cluster partner: the request goes to its adapter.
  host.addAdapter(1);
  const KOR_HANDLE partner = openLocal(1, KOR_ACC_READ_ONLY);
  ASSERT_NE(partner, 0u);
  KORAPI_CONTEXT* other = UtilGetContextFromHandle(partner);
  other->adapterTable[0].serialNumber = host.adapter(1)->containers.serial;
  korPutU32(other->generalInfo.bytes, kCacheInfoSlotCount, 23);
  ctx->adapterCount = 2;
  ctx->adapterTable[1] = {partner, 0x77, 0};
  nvram.adapter(1).nvramState = 0;
  nvram.adapter(1).batteryState = 3;
  ASSERT_EQ(KorNvramEx(handle, 1, KOR_NVO_GET_STATUS, &byIndex), KOR_STATUS_SUCCESS);
  EXPECT_EQ(byIndex.nvramState, 0u);
  EXPECT_EQ(byIndex.batteryState, 1u);
  ASSERT_EQ(nvram.requests().size(), 3u);
  EXPECT_EQ(nvram.requests().back().adapter, 1);
  ctx->adapterCount = 1;
}

TEST_F(NvramTest, EntryAndExitAreTraced) {
  std::ofstream(root.file("/tmp/korapi.txt")).flush();
  KOR_NVRAM_INFO info{};
  ASSERT_EQ(KorNvram(handle, KOR_NVO_GET_STATUS, &info), KOR_STATUS_SUCCESS);
  std::ifstream in(root.file("/tmp/korapi.txt"));
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  EXPECT_NE(all.find(" KorNvram In\n"), std::string::npos) << all;
  EXPECT_NE(all.find(" KorNvram Out\n"), std::string::npos) << all;
}

TEST_F(NvramTest, FileSystemFibBoundsItsPayload) {
  uint8_t request[481] = {};
  uint8_t answer[481] = {};
  host.resetCounts();
  EXPECT_EQ(FS_SendReceiveFib(ctx, request, 481, answer, 4), KOR_STS_MISSING_ARGUMENT);
  EXPECT_EQ(FS_SendReceiveFib(ctx, request, 4, answer, 481), KOR_STS_MISSING_ARGUMENT);
  EXPECT_EQ(host.count(sim::SimRequest::SendFib), 0u);
  korPutU32(request, 0, 30);
  korPutU32(request, 4, 1);
  fw().nvramState = 2;
  ASSERT_EQ(FS_SendReceiveFib(ctx, request, 480, answer, 480), KOR_STATUS_SUCCESS);
  EXPECT_EQ(korGetU32(answer, 8), 2u);
  EXPECT_EQ(nvram.requests().back().size, 480);
}

// The new battery's request carries its own method and leaves the context's word alone: a
// thread that reads the word without the API mutex (KorGetScsiMethod here, a blink worker's
// start alike) sees the open's method, also while the request is in flight.
class NvramMethodWordTest : public NvramTest {};

TEST_F(NvramMethodWordTest, TheContextsMethodStaysWhileTheNewBatteryIsSent) {
  ctx->scsiMethod = 7;
  std::vector<uint32_t> seenInFlight;
  host.wrap(sim::scsiKey(kScsiSubNewBattery, 0),
            [&](sim::SimRequestContext&, _FIB&, const sim::SimAnswer& model) {
              uint32_t seen = 0;
              std::thread reader([&] { seen = KorGetScsiMethod(handle); });
              reader.join();
              seenInFlight.push_back(seen);
              return model();
            });
  std::atomic<bool> done{false};
  std::atomic<int> otherMethods{0};
  std::thread poller([&] {
    while (!done.load())
      if (KorGetScsiMethod(handle) != 7u) ++otherMethods;
  });
  KOR_NVRAM_INFO info{};
  info.newBattery = 0x55;
  constexpr int kRequests = 20;
  for (int i = 0; i < kRequests; ++i) EXPECT_EQ(KorNvram(handle, KOR_NVO_NEW_BATTERY, &info), KOR_STATUS_SUCCESS);
  done = true;
  poller.join();
  host.restore(sim::scsiKey(kScsiSubNewBattery, 0));
  EXPECT_EQ(seenInFlight, std::vector<uint32_t>(kRequests, 7u));
  EXPECT_EQ(otherMethods.load(), 0);
  EXPECT_EQ(fw().newBatteryMethods, std::vector<uint32_t>(kRequests, kNewBatteryScsiMethod));
}

}  // namespace
