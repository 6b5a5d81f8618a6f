/*
 * Checks that drive letter and link requests go through their handle, adapter, access and OS
 * checks and then end in "not supported", without a FIB being sent. That final status therefore
 * means that the checks before it passed. The fixture's open() plants a known serial number and OS
 * type in the context, and the lookups and the OS check work from those values.
 */
#include <gtest/gtest.h>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_misc.h"
#include "sim_fixture.h"

namespace {

class DriveLettersTest : public SimHostTest {
 protected:
  void SetUp() override {
    SimHostTest::SetUp();
    host.addAdapter(0);
  }
  KOR_HANDLE open(uint32_t access, uint32_t osType = 5, uint32_t override = 0) {
    const KOR_HANDLE h = openLocal(0, access);
    EXPECT_NE(h, 0u);
    KORAPI_CONTEXT* c = UtilGetContextFromHandle(h);
    // These values are written after the real open, replacing what it stored. The serial number
    // must match the one the tests pass to the lookup by serial, and an override of 0 leaves the
    // OS type in force.
    c->adapterTable[0].serialNumber = 0x5E71A1;
    korPutU32(c->generalInfo.bytes, kGiOsType, osType);
    korPutU32(c->generalInfo.bytes, kGiOsTypeOverride, override);
    return h;
  }
};

TEST_F(DriveLettersTest, LinkChecksThenNotAvailableHere) {
  struct Case {
    KOR_NTLINK_OPERATION operation;
    uint32_t access, osType, override;
    KOR_STATUS expected;
  };
  const KOR_STATUS kRefused = KOR_STS_NOT_OPENED_READ_WRITE, kNone = KOR_STS_NOT_SUPPORTED;
  // Operations 2 and 3 need an access that can write, so snapshot access is refused; 5 and 6 pass
  // with read-only access. Operation 1 accepts snapshot access but not the read-only ones, and it
  // alone is shown to look at the OS type. A nonzero override wins: type 10 overridden by 5
  // passes, 5 overridden by 10 is refused.
  const Case cases[] = {
      {2, KOR_ACC_READ_ONLY, 5, 0, kRefused},
      {2, KOR_ACC_READ_WRITE, 5, 0, kNone},
      {3, KOR_ACC_UTILITY, 5, 0, kNone},
      {3, KOR_ACC_SNAPSHOT, 5, 0, kRefused},
      {5, KOR_ACC_READ_ONLY, 5, 0, kNone},
      {6, KOR_ACC_LL_READ_ONLY, 5, 0, kNone},
      {1, KOR_ACC_READ_ONLY, 5, 0, kRefused},
      {1, KOR_ACC_LL_READ_ONLY, 5, 0, kRefused},
      {1, KOR_ACC_SNAPSHOT, 5, 0, kNone},
      {1, KOR_ACC_LL_SNAPSHOT, 5, 0, kNone},
      {1, KOR_ACC_LL_READ_WRITE, 5, 0, kNone},
      // The OS type that refuses a link, as the adapter's own or as its override.
      {1, KOR_ACC_READ_WRITE, 10, 0, kStsLinkRefusedOnThisOs},
      {1, KOR_ACC_READ_WRITE, 5, 10, kStsLinkRefusedOnThisOs},
      {1, KOR_ACC_READ_WRITE, 10, 5, kNone},
      {2, KOR_ACC_READ_WRITE, 10, 0, kNone},
      {1, KOR_ACC_UNKNOWN, 5, 0, KOR_STS_ACCESS_NOT_READABLE},
  };
  const tag_KOR_CONTAINER container{1, 0xC0DE0001, 0x5E71A1};
  for (const Case& c : cases) {
    const KOR_HANDLE h = open(c.access, c.osType, c.override);
    host.resetCounts();
    EXPECT_EQ(KorNTLinkForContainer(h, c.operation, &container, 0), c.expected)
        << c.operation << " " << c.access << " " << c.osType << " " << c.override;
    EXPECT_EQ(host.count(sim::SimRequest::SendFib), 0u);
    close(h);
  }
}

TEST_F(DriveLettersTest, ExFormsFindTheAdapterFirst) {
  const KOR_HANDLE rw = open(KOR_ACC_READ_WRITE);
  const KOR_HANDLE ro = open(KOR_ACC_READ_ONLY);
  host.resetCounts();
  const tag_KOR_CONTAINER container{1, 0xC0DE0001, 0x5E71A1};
  EXPECT_EQ(KorNTLinkForContainerEx(rw, 0, 2, &container, 0), KOR_STS_NOT_SUPPORTED);
  EXPECT_EQ(KorNTLinkForContainerEx(rw, 1, 2, &container, 0), KOR_STS_NOT_FOUND);
  // This form wants a read-write handle even for operation 5, which the plain call and the
  // internal form below accept on a read-only one.
  EXPECT_EQ(KorNTLinkForContainerEx(ro, 0, 5, &container, 0), KOR_STS_NOT_OPENED_READ_WRITE);
  // The pause is reported in place of the usual final status. It is cleared again so that the
  // handle is left as it was.
  UtilGetContextFromHandle(rw)->paused = 1;
  EXPECT_EQ(KorNTLinkForContainerEx(rw, 0, 5, &container, 0), KOR_STS_ADAPTER_PAUSED);
  UtilGetContextFromHandle(rw)->paused = 0;
  EXPECT_EQ(KorLinkForContainerExInternal(ro, 0x5E71A1, 5, &container, 0), KOR_STS_NOT_SUPPORTED);
  // The internal form finds the adapter by serial number instead of index, and 0x1234 belongs to
  // none.
  EXPECT_EQ(KorLinkForContainerExInternal(ro, 0x1234, 5, &container, 0), KOR_STS_NOT_FOUND);
  EXPECT_EQ(KorLinkForContainerExInternal(ro, 0x5E71A1, 2, &container, 0), KOR_STS_NOT_OPENED_READ_WRITE);

  // A marker value: neither the unsupported calls nor the failed lookup may store anything through
  // the pointer.
  int32_t usage = 77;
  EXPECT_EQ(KorGetDriveLetterUsage(ro, &usage), KOR_STS_NOT_SUPPORTED);
  EXPECT_EQ(KorGetDriveLetterUsageEx(ro, 0, &usage), KOR_STS_NOT_SUPPORTED);
  EXPECT_EQ(KorGetDriveLetterUsageEx(ro, 1, &usage), KOR_STS_NOT_FOUND);
  EXPECT_EQ(usage, 77) << "not written";
  EXPECT_EQ(KorGetDriveLetterUsage(0x7777, &usage), KOR_STS_INVALID_HANDLE);
  EXPECT_EQ(host.count(sim::SimRequest::SendFib), 0u);
}

}  // namespace
