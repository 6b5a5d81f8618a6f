#pragma once

// The records that cross the driver boundary: the FIB and the driver requests. Fixed-width
// fields with asserted offsets, so that x86_64 and armhf hand the driver the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>

// Driver requests: the request number shifted left by 2, plus 0x40000.
enum KORCTL_REQUEST : uint32_t {
  KORCTL_SENDFIB = 0x42008,
  KORCTL_SEND_RAW_SRB = 0x4204C,
  KORCTL_OPEN_GET_ADAPTER_FIB = 0x420D0,
  KORCTL_GET_NEXT_ADAPTER_FIB = 0x420D4,
  KORCTL_CLOSE_GET_ADAPTER_FIB = 0x420D8,
  KORCTL_MINIPORT_REV_CHECK = 0x420EC,
  KORCTL_GET_PCI_LOCATION = 0x4211C,
  KORCTL_QUERY_DISK = 0x173,
  KORCTL_DELETE_DISK = 0x163,
};

// FIB command codes of this library.
enum KOR_FIB_COMMAND : uint16_t {
  KOR_FIB_CONTAINER_COMMAND = 500,
  KOR_FIB_CLUSTER_COMMAND = 550,
  KOR_FIB_AIF_REQUEST = 700,
  KOR_FIB_CHECK_REVISION = 701,
  KOR_FIB_REQUEST_ADAPTER_INFO = 703,
  KOR_FIB_IS_ADAPTER_PAUSED = 704,
  KOR_FIB_SUPPLEMENT_ADAPTER_INFO = 706,
};

constexpr uint32_t kFibSize = 512;
constexpr uint32_t kFibHeaderSize = 32;
constexpr uint32_t kFibPayloadSize = kFibSize - kFibHeaderSize;
constexpr uint32_t kFibSenderState = 0x21;        // what senders store
constexpr uint32_t kFibDriverState = 0x00100001;  // what the driver path hands on
constexpr uint32_t kFibEnumState = 1;             // the enumeration's direct request

struct _FIB_HEADER {
  uint32_t XferState;
  uint16_t Command;
  uint8_t StructType;
  uint8_t Flags;
  uint16_t Size;
  uint16_t SenderSize;  // block size
  uint32_t Reserved1;
  uint32_t Reserved2;
  uint32_t SenderData;
  uint8_t Reserved3[8];
};
static_assert(sizeof(_FIB_HEADER) == 32, "FIB header is 32 bytes");
static_assert(offsetof(_FIB_HEADER, Command) == 4 && offsetof(_FIB_HEADER, StructType) == 6 &&
                  offsetof(_FIB_HEADER, Size) == 8 && offsetof(_FIB_HEADER, SenderSize) == 10 &&
                  offsetof(_FIB_HEADER, SenderData) == 20,
              "FIB header offsets");

struct _FIB {
  _FIB_HEADER Header;
  uint8_t data[kFibPayloadSize];
};
static_assert(sizeof(_FIB) == 512, "a FIB is 512 bytes");
static_assert(offsetof(_FIB, data) == 32, "FIB payload at 32");

// Little-endian payload words (both targets are little-endian; memcpy keeps alignment out).
inline uint32_t korGetU32(const void* base, size_t offset) {
  uint32_t v;
  std::memcpy(&v, static_cast<const unsigned char*>(base) + offset, sizeof v);
  return v;
}
inline void korPutU32(void* base, size_t offset, uint32_t v) {
  std::memcpy(static_cast<unsigned char*>(base) + offset, &v, sizeof v);
}
inline uint16_t korGetU16(const void* base, size_t offset) {
  uint16_t v;
  std::memcpy(&v, static_cast<const unsigned char*>(base) + offset, sizeof v);
  return v;
}
inline void korPutU16(void* base, size_t offset, uint16_t v) {
  std::memcpy(static_cast<unsigned char*>(base) + offset, &v, sizeof v);
}
// 64-bit fields: the low word first.
inline uint64_t korGetU64(const void* base, size_t offset) {
  return static_cast<uint64_t>(korGetU32(base, offset)) | static_cast<uint64_t>(korGetU32(base, offset + 4)) << 32;
}
inline void korPutU64(void* base, size_t offset, uint64_t v) {
  korPutU32(base, offset, static_cast<uint32_t>(v));
  korPutU32(base, offset + 4, static_cast<uint32_t>(v >> 32));
}

// Clears `fib` and fills the header a sender writes; the payload follows.
inline void korInitFib(_FIB* fib, uint16_t command, uint16_t size) {
  std::memset(fib, 0, sizeof *fib);
  fib->Header.XferState = kFibSenderState;
  fib->Header.Command = command;
  fib->Header.StructType = 1;
  fib->Header.Size = size;
}

// KORCTL_MINIPORT_REV_CHECK: {component, API version, API build}, answered in place.
struct KOR_REVISION_CHECK {
  uint32_t component;
  uint32_t version;
  uint32_t build;
};
static_assert(sizeof(KOR_REVISION_CHECK) == 12, "revision record is 12 bytes");

// KORCTL_GET_PCI_LOCATION answer: bus in the low half of word 0, slot in that of word 1.
struct KOR_PCI_LOCATION {
  uint32_t bus;
  uint32_t slot;
};
static_assert(sizeof(KOR_PCI_LOCATION) == 8, "PCI location is 8 bytes");

// KORCTL_GET_NEXT_ADAPTER_FIB: the buffer's address in `fibAddress` is filled by the OS seam,
// which is handed the buffer itself; nothing above it stores a pointer here.
struct KOR_GET_ADAPTER_FIB {
  uint32_t channel;
  int32_t wait;  // always 0: the driver is never asked to block
  uint32_t fibAddress;
};
static_assert(sizeof(KOR_GET_ADAPTER_FIB) == 12, "GET_NEXT record is 12 bytes");
static_assert(offsetof(KOR_GET_ADAPTER_FIB, fibAddress) == 8, "address at 8");

// The one FIB sent with a buffer of the caller's (the disk-set list of the cluster command):
// the OS seam writes the buffer's 32-bit address into this word of the block, as for
// KORCTL_GET_NEXT_ADAPTER_FIB; nothing above it stores a pointer there.
constexpr size_t kFibBufferAddressOffset = 316;
