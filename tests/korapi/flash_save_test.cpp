#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "apps/korapi/fa_filesys.h"
#include "apps/korapi/fa_scsi.h"
#include "sim/SimFlash.h"
#include "sim_fixture.h"

namespace {

class FlashPciIdsTest : public SimHostTest {
 protected:
  void SetUp() override {
    SimHostTest::SetUp();
    host.addAdapter(0);
    flash.adapter(0).pciIds = {{0x1F0A, 0x0285, 0x9A55, 0x02C3}};
    handle = openLocal(0, KOR_ACC_READ_ONLY);
    ASSERT_NE(handle, 0u);
    context = UtilGetContextFromHandle(handle);
    context->scsiMethod = 2;
    host.resetCounts();
  }

  sim::SimFlash flash{host};
  KOR_HANDLE handle = 0;
  KORAPI_CONTEXT* context = nullptr;
};

TEST_F(FlashPciIdsTest, OneRequestForTheFourIds) {
  uint16_t ids[4] = {};
  ASSERT_EQ(KorGetPCIIds(handle, ids), KOR_STATUS_SUCCESS);
  EXPECT_EQ(ids[0], 0x1F0A);
  EXPECT_EQ(ids[1], 0x0285);
  EXPECT_EQ(ids[2], 0x9A55);
  EXPECT_EQ(ids[3], 0x02C3);

  // One SCSI sub-command 82 to the flash device: offset 0, length 0, selector 17, no data.
  const std::vector<_FIB> sent = host.receivedFibs();
  ASSERT_EQ(sent.size(), 1u);
  const _FIB& fib = sent[0];
  EXPECT_EQ(fib.Header.Command, KOR_FIB_CONTAINER_COMMAND);
  EXPECT_EQ(fib.Header.Size, 20u + 236u);
  EXPECT_EQ(korGetU32(fib.data, 0), 3u);
  EXPECT_EQ(korGetU32(fib.data, 4), 9u);
  EXPECT_EQ(korGetU32(fib.data, 8), 2u) << "the context's SCSI method";
  EXPECT_EQ(korGetU32(fib.data, 12), 0x10610299u);
  EXPECT_EQ(korGetU32(fib.data, 16), 82u);
  EXPECT_EQ(korGetU32(fib.data, 20), 0u);
  EXPECT_EQ(korGetU32(fib.data, 24), 0u);
  EXPECT_EQ(korGetU32(fib.data, 28), 17u);
  for (size_t k = 32; k < 20 + 236; ++k) ASSERT_EQ(fib.data[k], 0) << k;
  ASSERT_EQ(flash.adapter(0).log.size(), 1u);
  EXPECT_EQ(flash.adapter(0).log[0].selector, 17u);
}

TEST_F(FlashPciIdsTest, FailuresLeaveTheIdsAlone) {
  struct Case {
    const char* what;
    KOR_STATUS expected;
    uint64_t fibs;
  };
  const Case cases[] = {
      {"unknown handle", KOR_STS_INVALID_HANDLE, 0},
      {"access not readable", KOR_STS_ACCESS_NOT_READABLE, 0},
      {"adapter paused", KOR_STS_ADAPTER_PAUSED, 0},
      {"no buffer", KOR_STS_MISSING_ARGUMENT, 0},
      {"firmware refuses", KOR_STS_SCSI_BAD_STATUS, 1},
      {"driver fails", KOR_STS_UX_IOCTL_FAILED, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.resetCounts();
    host.clearFaults();
    flash.adapter(0).refuseRequest = 0;
    flash.adapter(0).clearLog();
    context->access = KOR_ACC_READ_ONLY;
    context->paused = 0;
    KOR_HANDLE h = handle;
    uint16_t ids[4] = {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA};
    uint16_t* out = ids;
    const std::string what = c.what;
    if (what == "unknown handle") h = 0x7777;
    if (what == "access not readable") context->access = KOR_ACC_UNKNOWN;
    if (what == "adapter paused") context->paused = 1;
    if (what == "no buffer") out = nullptr;
    if (what == "firmware refuses") flash.adapter(0).refuseRequest = 1;
    if (what == "driver fails") host.failFib(KOR_FIB_CONTAINER_COMMAND, EIO);
    EXPECT_EQ(KorGetPCIIds(h, out), c.expected);
    EXPECT_EQ(host.fibCount(KOR_FIB_CONTAINER_COMMAND), c.fibs);
    for (uint16_t id : ids) EXPECT_EQ(id, 0xAAAA);
  }
  host.clearFaults();
  context->access = KOR_ACC_READ_ONLY;
  context->paused = 0;
}

}  // namespace
