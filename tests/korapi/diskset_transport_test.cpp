/*
 * Drives the cluster command transport for disk sets against a simulated host, then checks the
 * helpers that build and read disk set numbers. The transport tests open a handle, turn it into a
 * context, and compare the returned status with the FIBs or requests the simulator recorded. Tests
 * that count FIBs reset the counts after opening, so that nothing recorded by the open is mixed
 * in. The packing and unpacking tests work on fixed times and bytes and need no adapter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "diskset_scsi_fixture.h"

namespace {

using DiskSetTransportTest = DiskSetScsiTest;

TEST_F(DiskSetTransportTest, ClusterCommandCarriesSubCommandAndRequestInItsDataArea) {
  const KOR_HANDLE handle = open({});
  ASSERT_NE(handle, 0u);
  host.resetCounts();
  // The pattern 0xA0 to 0xAF has no zero byte, so the copied request stands out from the zero fill
  // after it.
  uint8_t request[16];
  for (int i = 0; i < 16; ++i) request[i] = static_cast<uint8_t>(0xA0 + i);
  EXPECT_EQ(DS_SendReceiveFIB(contextOf(handle), CL_HOST_INFO, request, sizeof request, nullptr, 0),
            KOR_STATUS_SUCCESS);
  const std::vector<_FIB> fibs = host.receivedFibs();
  ASSERT_EQ(fibs.size(), 1u);
  EXPECT_EQ(fibs[0].Header.Command, KOR_FIB_CLUSTER_COMMAND);
  // The size does not follow the request: 4 bytes of sub-command, 4 zero bytes and 16 request
  // bytes still give 480, which is 8 plus the 472-byte limit tested below.
  EXPECT_EQ(fibs[0].Header.Size, 480);
  EXPECT_EQ(fibs[0].Header.StructType, 1);
  EXPECT_EQ(korGetU32(fibs[0].data, 0), static_cast<uint32_t>(CL_HOST_INFO));
  EXPECT_EQ(korGetU32(fibs[0].data, 4), 0u);
  EXPECT_EQ(std::memcmp(fibs[0].data + 8, request, sizeof request), 0);
  EXPECT_EQ(fibs[0].data[8 + 16], 0) << "bytes not written are zero";
}

TEST_F(DiskSetTransportTest, LengthsAboveTheDataAreaAreRefusedUnsent) {
  const KOR_HANDLE handle = open({});
  ASSERT_NE(handle, 0u);
  KORAPI_CONTEXT* context = contextOf(handle);
  // One byte more than the limit, so even the refused lengths describe memory that exists. The
  // same buffer serves as request and answer.
  std::vector<uint8_t> buffer(473, 0);
  struct Case {
    uint32_t requestLength;
    uint32_t answerLength;
    KOR_STATUS expected;
    uint64_t sent;
  };
  // Each length is checked on its own against 472. An answer that is too long is refused before
  // sending too, although the request would fit.
  const Case cases[] = {
      {472, 0, KOR_STATUS_SUCCESS, 1}, {0, 472, KOR_STATUS_SUCCESS, 1},         {473, 0, KOR_STS_ADAPTER_COMM_FAILED, 0},
      {0, 473, KOR_STS_ADAPTER_COMM_FAILED, 0}, {473, 473, KOR_STS_ADAPTER_COMM_FAILED, 0},
  };
  for (const Case& c : cases) {
    host.resetCounts();
    EXPECT_EQ(DS_SendReceiveFIB(context, CL_HOST_INFO, buffer.data(), c.requestLength, buffer.data(), c.answerLength),
              c.expected)
        << c.requestLength << "/" << c.answerLength;
    EXPECT_EQ(host.fibCount(KOR_FIB_CLUSTER_COMMAND), c.sent);
    // The synchronous path cannot succeed on this local adapter, so only the length refusal is
    // compared: both paths must refuse the same cases, whatever else the synchronous one returns
    // for the others.
    EXPECT_EQ(DS_SendReceiveSynchFIB(context, CL_HOST_INFO, buffer.data(), c.requestLength, buffer.data(),
                                     c.answerLength) == KOR_STS_ADAPTER_COMM_FAILED,
              c.expected == KOR_STS_ADAPTER_COMM_FAILED);
  }
}

TEST_F(DiskSetTransportTest, ControllerStatusMapsDifferOnTheTwoPaths) {
  struct Case {
    uint32_t controller;
    KOR_STATUS normal;
    KOR_STATUS synchronous;
  };
  // Success is controller status 1, not 0, and a value without its own entry becomes the general
  // failure. Statuses 9, 17 and 24 have a code of their own on the normal path only; the
  // synchronous path folds them into KOR_STS_DISK_SET_FAILED.
  const Case cases[] = {
      {1, KOR_STATUS_SUCCESS, KOR_STATUS_SUCCESS},
      {7, KOR_STS_NO_SUCH_DEVICE, KOR_STS_NO_SUCH_DEVICE},
      {9, KOR_STS_DISK_SET_582, KOR_STS_DISK_SET_FAILED},
      {12, KOR_STS_DISK_NOT_OWNED, KOR_STS_DISK_NOT_OWNED},
      {17, KOR_STS_DISK_SET_NOT_ATTACHED, KOR_STS_DISK_SET_FAILED},
      {19, KOR_STS_DISK_SET_536, KOR_STS_DISK_SET_536},
      {21, KOR_STS_DISK_SET_537, KOR_STS_DISK_SET_537},
      {22, KOR_STS_DISK_SET_538, KOR_STS_DISK_SET_538},
      {23, KOR_STS_DISK_SET_539, KOR_STS_DISK_SET_539},
      {24, KOR_STS_DISK_SET_550, KOR_STS_DISK_SET_FAILED},
      {0, KOR_STS_DISK_SET_FAILED, KOR_STS_DISK_SET_FAILED},
      {2, KOR_STS_DISK_SET_FAILED, KOR_STS_DISK_SET_FAILED},
      {0xFFFFFFFFu, KOR_STS_DISK_SET_FAILED, KOR_STS_DISK_SET_FAILED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DS_MapClusterStatus(c.controller, 0), c.normal) << c.controller;
    EXPECT_EQ(DS_MapClusterStatus(c.controller, 1), c.synchronous) << c.controller;
  }

  // Through the simulated controller, on the normal path.
  const KOR_HANDLE handle = open({});
  ASSERT_NE(handle, 0u);
  for (const Case& c : cases) {
    // The simulator keeps a status per sub-command, so CL_ATTACH has to be both the one set here
    // and the one sent.
    sets.adapter(0).status[CL_ATTACH] = c.controller;
    EXPECT_EQ(DS_SendReceiveFIB(contextOf(handle), CL_ATTACH, nullptr, 0, nullptr, 0), c.normal) << c.controller;
  }
}

TEST_F(DiskSetTransportTest, RefusedAnswerIsCopiedBackAndFailedTransportCopiesNothing) {
  const KOR_HANDLE handle = open({});
  ASSERT_NE(handle, 0u);
  KORAPI_CONTEXT* context = contextOf(handle);
  uint8_t answer[32];
  // The simulated answer is filled with 0xDD, so 0x11 marks bytes that were not copied. Checking
  // bytes 0 and 31 covers both ends of the 32-byte answer.
  std::memset(answer, 0x11, sizeof answer);
  sets.adapter(0).status[CL_GET_DISK_SET] = 24;
  EXPECT_EQ(DS_SendReceiveFIB(context, CL_GET_DISK_SET, nullptr, 0, answer, sizeof answer), KOR_STS_DISK_SET_550);
  EXPECT_EQ(answer[0], 0xDD);
  EXPECT_EQ(answer[31], 0xDD);

  std::memset(answer, 0x11, sizeof answer);
  // Status 24 is still set, yet the result is the ioctl failure: when the FIB itself fails there
  // is no controller answer to map or copy.
  host.failFib(KOR_FIB_CLUSTER_COMMAND, EIO);
  EXPECT_EQ(DS_SendReceiveFIB(context, CL_GET_DISK_SET, nullptr, 0, answer, sizeof answer), KOR_STS_UX_IOCTL_FAILED);
  EXPECT_EQ(answer[0], 0x11);
  EXPECT_EQ(answer[31], 0x11);
}

TEST_F(DiskSetTransportTest, SynchronousPathReturnsWhatTheTransportThrows) {
  // A local adapter has no synchronous driver path here: the send's thrown status comes back.
  const KOR_HANDLE handle = open({});
  ASSERT_NE(handle, 0u);
  host.resetCounts();
  KOR_STATUS status = KOR_STATUS_SUCCESS;
  // The transport reports by throwing a KOR_STATUS, which must arrive here as a return value and
  // not as an exception.
  EXPECT_NO_THROW(status = DS_SendReceiveSynchFIB(contextOf(handle), CL_CLAIM, nullptr, 0, nullptr, 0));
  EXPECT_EQ(status, KOR_STS_NOT_IMPLEMENTED);
  EXPECT_EQ(host.fibCount(KOR_FIB_CLUSTER_COMMAND), 0u);
}

TEST_F(DiskSetTransportTest, RescanSendsItsMode) {
  const KOR_HANDLE handle = open({});
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(DS_Rescan(contextOf(handle), 4), KOR_STATUS_SUCCESS);
  const auto requests = sets.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].subCommand, static_cast<uint32_t>(CL_RESCAN));
  EXPECT_EQ(korGetU32(requests[0].data.data(), 0), 4u);
  // Connection kind 1 is turned down before anything is sent, which is why the request count below
  // is still 1.
  contextOf(handle)->connectionKind = 1;
  EXPECT_EQ(DS_Rescan(contextOf(handle), 4), KOR_STS_NOT_IMPLEMENTED);
  contextOf(handle)->connectionKind = 0;
  EXPECT_EQ(sets.requests().size(), 1u);
}

TEST(DiskSetNumber, PacksMakerMarksYearAndTime) {
  struct Case {
    int oem;
    uint16_t year;
    uint8_t mark1;
    uint8_t mark2;
    uint8_t yearByte;
  };
  // The year byte is the year minus 1900, cut to eight bits: 2005 gives 105, and 2156 gives 256,
  // which wraps to 0. Makers 1 and 3 have their own pair of marks; 0, 2 and 7 share 0x01 0xF0.
  const Case cases[] = {
      {1, 2005, 0xC0, 0xAA, 105}, {3, 2026, 0x0A, 0xAF, 126}, {0, 1999, 0x01, 0xF0, 99},
      {7, 2156, 0x01, 0xF0, 0},   {2, 2096, 0x01, 0xF0, 196},
  };
  for (const Case& c : cases) {
    KOR_TIME local = {};
    local.year = c.year;
    local.month = 12;
    // The day of the week has no place in the expected bits, so a nonzero value here shows that it
    // does not leak into them.
    local.dayOfWeek = 4;
    local.day = 31;
    local.hour = 23;
    local.minute = 59;
    local.second = 58;
    const uint64_t number = DS_MakeDiskSetNumber(local, c.oem);
    uint8_t bytes[8];
    std::memcpy(bytes, &number, sizeof bytes);
    EXPECT_EQ(bytes[0], c.mark1) << c.oem;
    EXPECT_EQ(bytes[1], c.mark2) << c.oem;
    EXPECT_EQ(bytes[2], 0);
    EXPECT_EQ(bytes[3], c.yearByte) << c.year;
    // Month starts at bit 0, day at 4, hour at 10, minute at 16 and second at 22; bit 9 stays
    // clear. For 31 December 23:59:58 the word is 0x0EBB5DFC.
    EXPECT_EQ(korGetU32(bytes, 4), 12u | 31u << 4 | 23u << 10 | 59u << 16 | 58u << 22);
  }
}

TEST(DiskSetNumber, CreationStampReadsBackAsTime) {
  struct Case {
    uint8_t yearByte;
    uint16_t year;
  };
  // The base year changes between 96 and 97: byte 96 reads as 2000 + 96, byte 97 as 1900 + 97. The
  // values 0 and 255 are the ends of the range.
  const Case cases[] = {{105, 2005}, {96, 2096}, {97, 1997}, {0, 2000}, {255, 2155}};
  for (const Case& c : cases) {
    uint8_t bytes[8] = {0xC0, 0xAA, 0, c.yearByte};
    korPutU32(bytes, 4, 7u | 9u << 4 | 13u << 10 | 45u << 16 | 30u << 22);
    uint64_t stamp;
    std::memcpy(&stamp, bytes, sizeof stamp);
    const KOR_DISK_SET_TIME time = ConvertDiskSetCreationTimeStampToKorTime(stamp);
    EXPECT_EQ(time.year, c.year) << int(c.yearByte);
    EXPECT_EQ(time.month, 7);
    EXPECT_EQ(time.day, 9);
    EXPECT_EQ(time.hour, 13);
    EXPECT_EQ(time.minute, 45);
    EXPECT_EQ(time.second, 30);
    EXPECT_EQ(time.zero[0], 0);
    EXPECT_EQ(time.zero[1], 0);
  }
}

TEST_F(DiskSetTransportTest, TwoNumbersMadeBackToBackDiffer) {
  // Real time: the one-second pause is what keeps the two apart.
  const uint64_t first = GenerateDiskSetNumber();
  const uint64_t second = GenerateDiskSetNumber();
  // On a little-endian host the upper half holds month to second, so the marks and the year cannot
  // be what makes the numbers differ.
  EXPECT_NE(first >> 32, second >> 32);
  EXPECT_GE(host.sleptMs(), 2000u);
}

TEST(DiskSetBytes, BcpyCopiesInAscendingOrder) {
  uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The source comes first, unlike memcpy. The leading 1 is copied onward at each step; a copy
  // that preserved the overlap, as memmove does, would give 1, 1, 2, 3, 4.
  bcpy(bytes, bytes + 1, 4);  // overlapping: each byte copied before it is overwritten
  const uint8_t expected[8] = {1, 1, 1, 1, 1, 6, 7, 8};
  EXPECT_EQ(std::memcmp(bytes, expected, sizeof bytes), 0);
}

}  // namespace
