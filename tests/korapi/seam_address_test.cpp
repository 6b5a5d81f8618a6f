#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "apps/korapi/fa_fib.h"
#include "apps/korapi/fa_scsi_driver.h"
#include "apps/korapi/faos_seam.h"

namespace {

// The real seam puts a raw request's data buffer into the block's 32-bit address field, or
// refuses the request where the address does not fit (a 64-bit host); otherwise /dev/null
// refuses the request itself.
TEST(RealSeam, RawScsiRequestCarriesItsDataBufferAddress) {
  const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  unsigned char block[kSrbBufferSize] = {};
  const uint32_t length = kSrbLengthData;
  std::memcpy(block + offsetof(KOR_RAW_SRB, srbLength), &length, sizeof length);
  static unsigned char data[512];
  errno = 0;
  EXPECT_EQ(faos_RealSeam().ioctl(fd, KORCTL_SEND_RAW_SRB, block, data), -1);
  const uintptr_t address = reinterpret_cast<uintptr_t>(data);
  uint32_t field = 0;
  std::memcpy(&field, block + offsetof(KOR_RAW_SRB, dataBufferAddress), sizeof field);
  if (address <= UINT32_MAX) {
    EXPECT_EQ(field, static_cast<uint32_t>(address));
    EXPECT_NE(errno, EOVERFLOW) << "refused by /dev/null itself (ENOTTY; ENOSYS under an emulator)";
  } else {
    EXPECT_EQ(field, 0u) << "never a cut address";
    EXPECT_EQ(errno, EOVERFLOW);
  }
  ::close(fd);
}

// The FIB of the disk-set list names the caller's buffer the same way, in its word at 316.
TEST(RealSeam, FibWithABufferCarriesItsAddress) {
  const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  _FIB fib;
  korInitFib(&fib, KOR_FIB_CLUSTER_COMMAND, 480);
  static unsigned char list[4096];
  errno = 0;
  EXPECT_EQ(faos_RealSeam().ioctl(fd, KORCTL_SENDFIB, &fib, list), -1);
  const uintptr_t address = reinterpret_cast<uintptr_t>(list);
  const uint32_t field = korGetU32(&fib, kFibBufferAddressOffset);
  if (address <= UINT32_MAX) {
    EXPECT_EQ(field, static_cast<uint32_t>(address));
    EXPECT_NE(errno, EOVERFLOW);
  } else {
    EXPECT_EQ(field, 0u) << "never a cut address";
    EXPECT_EQ(errno, EOVERFLOW);
  }
  // Without a buffer the word is the sender's.
  korPutU32(&fib, kFibBufferAddressOffset, 0x1234);
  EXPECT_EQ(faos_RealSeam().ioctl(fd, KORCTL_SENDFIB, &fib, nullptr), -1);
  EXPECT_EQ(korGetU32(&fib, kFibBufferAddressOffset), 0x1234u);
  ::close(fd);
}

}  // namespace
