#pragma once

#include "core/Export.h"
#include <cstdint>

// An owned byte array and its size. Invariant: size and data are both 0 or both non-zero.
// Every operation that allocates does so before it lets go of the old array, so a failed
// allocation (std::bad_alloc) leaves the buffer as it was.
class QUENVEX_EXPORT Buffer {
 public:
  Buffer() = default;
  // n uninitialised bytes; empty when n is 0.
  explicit Buffer(uint32_t n);
  // A copy of n bytes of source; empty when source is null or n is 0.
  Buffer(uint32_t n, const unsigned char* source);
  Buffer(const Buffer& other);
  ~Buffer();

  // A deep copy; an empty source empties this buffer. Safe on itself.
  Buffer& operator=(const Buffer& other);

  // Same size and same bytes.
  bool operator==(const Buffer& other) const;
  bool operator!=(const Buffer& other) const { return !(*this == other); }

  // The byte at pos as a signed value (bytes of 0x80 and above come out negative on every
  // target); 0 when pos is past the end. Mask with 0xFF to read it as a byte.
  int8_t getByte(uint32_t pos) const;

  // Kept for callers that check a buffer before use: every buffer is accepted.
  static bool isValidBuffer(uint32_t n, const unsigned char* data);

  // Resizes to n bytes. With preserve, the first min(old size, n) bytes are kept; the rest,
  // or all of them without preserve, are uninitialised. n 0 empties the buffer. Returns data.
  unsigned char* Alloc(uint32_t n, bool preserve);

  // Sets every byte to 0.
  void Clear();

  uint32_t getSize() const { return size; }
  unsigned char* getData() const { return data; }

  uint32_t size = 0;
  unsigned char* data = nullptr;
};

// Transfer direction of a SCSI command. 0 is taken as data in and 1 as data out.
enum EnumDirection : int32_t {
  DIRECTION_BOTH = 2,
  DIRECTION_OUT = 3,  // to the device
  DIRECTION_IN = 4,   // from the device
  DIRECTION_NONE = 5,
};
static_assert(sizeof(EnumDirection) == 4, "the direction is a 32-bit word");

// A self-contained SCSI request for the pass-through: CDB, direction, data-in, data-out and
// sense buffers. Copies are deep.
//
// The builders fill the CDB (multi-byte fields most significant byte first), the one data
// buffer the command uses and the direction, and always leave 255 zero bytes of sense; the
// other data buffer is left as it was. Blocks are 512 bytes. A builder either completes or
// throws and leaves the record unchanged: initRead and initWrite throw std::length_error for
// a count above 0xFFFF (it cannot be stated in the CDB's two count bytes), and any builder
// may throw std::bad_alloc.
class QUENVEX_EXPORT SCSICommand {
 public:
  static constexpr uint32_t kBlockSize = 512;
  static constexpr uint32_t kMaxBlockCount = 0xFFFF;
  static constexpr uint32_t kSenseLength = 255;

  SCSICommand() = default;
  SCSICommand(const Buffer& cdb, EnumDirection direction);
  SCSICommand(const SCSICommand& other) = default;
  // Safe on itself; on failure the record is unchanged.
  SCSICommand& operator=(const SCSICommand& other);

  EnumDirection getDirection() const { return direction; }

  Buffer& getCdb() { return cdb; }
  const Buffer& getCdb() const { return cdb; }
  Buffer& getReadData() { return readData; }
  const Buffer& getReadData() const { return readData; }
  Buffer& getWriteData() { return writeData; }
  const Buffer& getWriteData() const { return writeData; }
  Buffer& getSenseData() { return senseData; }
  const Buffer& getSenseData() const { return senseData; }

  void setReadData(const Buffer& b) { readData = b; }
  void setWriteData(const Buffer& b) { writeData = b; }
  void setSenseData(const Buffer& b) { senseData = b; }

  // Directions 0 and 4: the data-in size; 1 and 3: the data-out size; 2: the larger of the
  // two (each buffer still only holds its own size); any other: 0.
  uint32_t getMaxTransferLength() const;

  // INQUIRY; a page other than 0 asks for that vital product data page. 255 bytes in.
  void initInquiry(uint8_t page);
  // TEST UNIT READY; no data, the data buffers are left as they are.
  void initTestUnitReady();
  // MODE SENSE(6) without block descriptors. 255 bytes in.
  void initModeSense(uint8_t page);
  // MODE SELECT(6), page format and save pages: length bytes out, copied from data, or zeros
  // when data is null.
  void initModeSelect(uint8_t length, const unsigned char* data);
  // READ(10) of count blocks from block; fua sets force unit access. count x 512 bytes in.
  void initRead(uint32_t block, uint32_t count, bool fua);
  // WRITE(10): count x 512 bytes out, copied from data, or zeros when data is null.
  void initWrite(uint32_t block, uint32_t count, const unsigned char* data, bool fua);
  // RECEIVE DIAGNOSTIC RESULTS of an enclosure page. length bytes in.
  void initReadSES(uint8_t page, uint16_t length);

 private:
  // Makes the fresh sense buffer, then swaps in the built CDB, data (into *target, when
  // given) and direction: nothing is changed unless every allocation succeeded.
  void install(Buffer& newCdb, Buffer* target, Buffer* newData, EnumDirection newDirection);

  EnumDirection direction = static_cast<EnumDirection>(0);
  Buffer cdb;
  Buffer readData;
  Buffer writeData;
  Buffer senseData;
};

