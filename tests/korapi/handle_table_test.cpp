#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "apps/korapi/fa_enum.h"
#include "sim_fixture.h"

namespace {

class HandleTableTest : public SimHostTest {
 protected:
  void TearDown() override {
    for (KORAPI_CONTEXT* context : contexts) {
      UtilDeleteHandle(context->handle);
      delete context;
    }
    UtilSetPingClock(nullptr);
    UtilSetCloseAdapter(nullptr);
    SimHostTest::TearDown();
  }
  KORAPI_CONTEXT* make() {
    KORAPI_CONTEXT* context = new KORAPI_CONTEXT;
    context->handle = UtilCreateHandle(context);
    contexts.push_back(context);
    return context;
  }
  std::vector<KORAPI_CONTEXT*> contexts;
};

TEST_F(HandleTableTest, HandlesCountFromTheFirstAndGrowByTen) {
  UtilFreeHandleResources();
  for (uint32_t i = 0; i < 11; ++i) EXPECT_EQ(make()->handle, kKorFirstHandle + i);
  EXPECT_EQ(UtilHandleCapacity(), 20u);
  EXPECT_EQ(UtilHandleCount(), 11u);
  // A middle delete moves the last entry into the hole; every other handle is still found.
  UtilDeleteHandle(contexts[4]->handle);
  for (size_t i = 0; i < contexts.size(); ++i)
    EXPECT_EQ(UtilGetContextFromHandle(contexts[i]->handle), i == 4 ? nullptr : contexts[i]);
  EXPECT_EQ(UtilGetContextFromHandleForClose(contexts[7]->handle), contexts[7]);
  EXPECT_EQ(UtilGetContextFromHandle(contexts[7]->handle), nullptr);
  EXPECT_EQ(make()->handle, kKorFirstHandle + 11) << "values are never reused";
  EXPECT_EQ(KorUnloadAPI(), KOR_STATUS_SUCCESS);
  EXPECT_EQ(UtilHandleCount(), 0u);
  EXPECT_EQ(UtilGetContextFromHandle(contexts[0]->handle), nullptr);
  EXPECT_EQ(make()->handle, kKorFirstHandle) << "numbering restarts after the unload";
}

TEST_F(HandleTableTest, UnloadTwiceAndOldHandlesAnswerNine) {
  KORAPI_CONTEXT* context = make();
  context->adapterCount = 1;
  context->adapterTable[0] = {context->handle, 77, 0};
  KOR_HANDLE out = 0;
  EXPECT_EQ(KorGetHandleFromIndex(context->handle, 0, &out), KOR_STATUS_SUCCESS);
  EXPECT_EQ(KorUnloadAPI(), KOR_STATUS_SUCCESS);
  EXPECT_EQ(KorUnloadAPI(), KOR_STATUS_SUCCESS);
  EXPECT_EQ(KorGetHandleFromIndex(context->handle, 0, &out), KOR_STS_INVALID_HANDLE);
}

TEST_F(HandleTableTest, AdapterTableLookups) {
  KORAPI_CONTEXT* context = make();
  context->adapterCount = 2;
  context->adapterTable[0] = {context->handle, 1001, 5};
  context->adapterTable[1] = {0x2222, 2002, 6};
  const KOR_HANDLE h = context->handle;
  KOR_HANDLE handle = 99;
  uint32_t value = 99;
  EXPECT_EQ(KorGetHandleFromSerial(h, 2002, &handle), KOR_STATUS_SUCCESS);
  EXPECT_EQ(handle, 0x2222u);
  EXPECT_EQ(KorGetHandleFromSerial(h, 3003, &handle), KOR_STS_NOT_FOUND);
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(KorGetIndexFromSerial(h, 2002, &value), KOR_STATUS_SUCCESS);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(KorGetSerialNumFromIndex(h, 1, &value), KOR_STATUS_SUCCESS);
  EXPECT_EQ(value, 2002u);
  handle = 99;
  EXPECT_EQ(KorGetHandleFromIndex(h, 2, &handle), KOR_STS_NOT_FOUND);
  EXPECT_EQ(handle, 0u);
  uint32_t serials[2] = {};
  uint32_t count = 0;
  EXPECT_EQ(KorGetClusteredAdapters(h, &count, serials, 7), KOR_STS_BUFFER_TOO_SMALL);
  EXPECT_EQ(KorGetClusteredAdapters(h, &count, serials, 8), KOR_STATUS_SUCCESS);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(serials[1], 2002u);
  EXPECT_EQ(KorGetSerialFromDSOwner(0xABCD), 0xABCDu);
  for (KOR_STATUS status :
       {KorGetHandleFromSerial(0x77, 1, &handle), KorGetIndexFromSerial(0x77, 1, &value),
        KorGetHandleFromIndex(0x77, 0, &handle), KorGetSerialNumFromIndex(0x77, 0, &value),
        KorGetClusteredAdapters(0x77, &count, serials, 8)})
    EXPECT_EQ(status, KOR_STS_INVALID_HANDLE);
  EXPECT_EQ(KorGetScsiMethod(0x77), 0u);
}

int32_t fakeNow = 1000;
int32_t fakeClock() { return fakeNow; }
std::vector<KOR_HANDLE> closedByPing;
KOR_STATUS recordClose(KOR_HANDLE handle) {
  closedByPing.push_back(handle);
  return KOR_STATUS_SUCCESS;
}

TEST_F(HandleTableTest, ClientPingsCloseOnlyAfterTheTimeout) {
  UtilSetPingClock(fakeClock);
  UtilSetCloseAdapter(recordClose);
  closedByPing.clear();
  KORAPI_CONTEXT* context = make();
  EXPECT_EQ(UtilCheckClientPings(), -1) << "no service client";
  fakeNow = 1000;
  EXPECT_EQ(KorSetServiceContext(context->handle, 5, 1, 2, 42, 9), KOR_STATUS_SUCCESS);
  EXPECT_EQ(korGetU32(context->generalInfo.bytes, 488), 1u);
  uint32_t registration = 0;
  EXPECT_EQ(UtilGetServerRegHandle(context->handle, &registration), 1);
  EXPECT_EQ(registration, 42u);
  fakeNow = 1180;
  EXPECT_EQ(UtilCheckClientPings(), -1) << "exactly 180 s is not late";
  fakeNow = 1181;
  EXPECT_EQ(UtilCheckClientPings(), 42);
  ASSERT_EQ(closedByPing.size(), 1u);
  EXPECT_EQ(closedByPing[0], context->handle);
  EXPECT_EQ(UtilTimeStampAdapter(context->handle), 1);
  EXPECT_EQ(UtilCheckClientPings(), -1);
  EXPECT_EQ(UtilTimeStampAdapter(0x77), KOR_STS_INVALID_HANDLE);
}

TEST_F(HandleTableTest, NodeInfoCopiesHostAndAdapterNames) {
  KORAPI_CONTEXT* context = make();
  const wchar_t host[] = L"hostname";
  const wchar_t adapter[] = L"tuv2";
  std::memcpy(context->generalInfo.bytes + 208, host, sizeof host);
  std::memcpy(context->generalInfo.bytes + 416, adapter, sizeof adapter);
  std::vector<uint8_t> record(2 * 1036, 0xEE);
  KorGetNodeInfo(context->handle, record.data());
  EXPECT_STREQ(reinterpret_cast<const wchar_t*>(record.data()), L"hostname");
  EXPECT_STREQ(reinterpret_cast<const wchar_t*>(record.data() + 1036), L"tuv2");
  KorGetNodeInfo(0x77, record.data());
  EXPECT_STREQ(reinterpret_cast<const wchar_t*>(record.data()), L"");
  EXPECT_STREQ(reinterpret_cast<const wchar_t*>(record.data() + 1036), L"");
}

TEST_F(HandleTableTest, ThePingCloseGivesBackTheChannel) {
  host.addAdapter(0);
  const KOR_HANDLE handle = openLocal(0, KOR_ACC_READ_WRITE);
  ASSERT_NE(handle, 0u);
  opened.clear();  // closed by the ping check below
  UtilSetPingClock(fakeClock);
  fakeNow = 5000;
  ASSERT_EQ(KorSetServiceContext(handle, 1, 0, 0, 17, 0), KOR_STATUS_SUCCESS);
  fakeNow = 5181;
  EXPECT_EQ(UtilCheckClientPings(), 17);
  EXPECT_EQ(UtilGetContextFromHandle(handle), nullptr);
  EXPECT_EQ(host.openDescriptors(), 0);
  EXPECT_FALSE(CAdapterLockHandler::instance().holds("tuv0"));
}

TEST(RevisionTable, Checks) {
  struct Case {
    uint32_t a, b, revision;
    int pass;
  };
  const Case cases[] = {{4, 1, 6850, 1}, {4, 1, 2120, 1}, {4, 1, 2119, 0}, {4, 7, 2119, 0},
                        {4, 6, 2120, 1}, {6, 5, 100, 1},  {6, 5, 99, 0},   {4, 11, 6849, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(check_value(c.a, c.b, c.revision), c.pass) << c.a << "," << c.b << "," << c.revision;
}

}  // namespace
