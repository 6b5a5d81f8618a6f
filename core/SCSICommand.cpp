#include "core/SCSICommand.h"

#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

void swapBuffers(Buffer& a, Buffer& b) noexcept {
  std::swap(a.size, b.size);
  std::swap(a.data, b.data);
}

// n bytes, all 0.
Buffer zeroed(uint32_t n) {
  Buffer b(n);
  b.Clear();
  return b;
}

// n bytes copied from source, or zeros when there is no source.
Buffer copiedOrZeroed(uint32_t n, const unsigned char* source) {
  return source != nullptr ? Buffer(n, source) : zeroed(n);
}

void putBigEndian16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>((v >> 8) & 0xFF);
  p[1] = static_cast<unsigned char>(v & 0xFF);
}

void putBigEndian32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>((v >> 24) & 0xFF);
  p[1] = static_cast<unsigned char>((v >> 16) & 0xFF);
  p[2] = static_cast<unsigned char>((v >> 8) & 0xFF);
  p[3] = static_cast<unsigned char>(v & 0xFF);
}

constexpr uint32_t kCdb6 = 6;
constexpr uint32_t kCdb10 = 10;
constexpr uint8_t kAllocationLength = 255;
constexpr unsigned char kForceUnitAccess = 0x08;

}  // namespace

// --- Buffer ---

Buffer::Buffer(uint32_t n) {
  if (n != 0) {
    data = new unsigned char[n];
    size = n;
  }
}

Buffer::Buffer(uint32_t n, const unsigned char* source) {
  if (n != 0 && source != nullptr) {
    data = new unsigned char[n];
    std::memcpy(data, source, n);
    size = n;
  }
}

Buffer::Buffer(const Buffer& other) : Buffer(other.size, other.data) {}

Buffer::~Buffer() { delete[] data; }

Buffer& Buffer::operator=(const Buffer& other) {
  if (this == &other) {
    return *this;
  }
  if (other.size == 0) {
    delete[] data;
    data = nullptr;
    size = 0;
    return *this;
  }
  if (size == other.size) {
    std::memcpy(data, other.data, size);
    return *this;
  }
  Buffer copy(other);  // may throw: this buffer is still untouched
  swapBuffers(*this, copy);
  return *this;
}

bool Buffer::operator==(const Buffer& other) const {
  return size == other.size && (size == 0 || std::memcmp(data, other.data, size) == 0);
}

int8_t Buffer::getByte(uint32_t pos) const {
  return pos < size ? static_cast<int8_t>(static_cast<signed char>(data[pos])) : 0;
}

bool Buffer::isValidBuffer(uint32_t, const unsigned char*) { return true; }

unsigned char* Buffer::Alloc(uint32_t n, bool preserve) {
  if (n == 0) {
    delete[] data;
    data = nullptr;
    size = 0;
    return data;
  }
  unsigned char* fresh = new unsigned char[n];  // may throw: the old array is still intact
  if (preserve && data != nullptr) {
    std::memcpy(fresh, data, size < n ? size : n);
  }
  delete[] data;
  data = fresh;
  size = n;
  return data;
}

void Buffer::Clear() {
  if (size != 0) {
    std::memset(data, 0, size);
  }
}

// --- SCSICommand ---

SCSICommand::SCSICommand(const Buffer& cdbIn, EnumDirection directionIn)
    : direction(directionIn), cdb(cdbIn) {}

SCSICommand& SCSICommand::operator=(const SCSICommand& other) {
  if (this != &other) {
    SCSICommand copy(other);  // may throw: this record is still untouched
    direction = copy.direction;
    swapBuffers(cdb, copy.cdb);
    swapBuffers(readData, copy.readData);
    swapBuffers(writeData, copy.writeData);
    swapBuffers(senseData, copy.senseData);
  }
  return *this;
}

uint32_t SCSICommand::getMaxTransferLength() const {
  switch (static_cast<int32_t>(direction)) {
    case 0:
    case DIRECTION_IN:
      return readData.size;
    case 1:
    case DIRECTION_OUT:
      return writeData.size;
    case DIRECTION_BOTH:
      return readData.size > writeData.size ? readData.size : writeData.size;
    default:
      return 0;
  }
}

void SCSICommand::install(Buffer& newCdb, Buffer* target, Buffer* newData,
                          EnumDirection newDirection) {
  Buffer newSense = zeroed(kSenseLength);
  swapBuffers(cdb, newCdb);
  if (target != nullptr) {
    swapBuffers(*target, *newData);
  }
  swapBuffers(senseData, newSense);
  direction = newDirection;
}

void SCSICommand::initInquiry(uint8_t page) {
  Buffer newCdb = zeroed(kCdb6);
  newCdb.data[0] = 0x12;
  if (page != 0) {
    newCdb.data[1] = 0x01;  // vital product data
    newCdb.data[2] = page;
  }
  newCdb.data[4] = kAllocationLength;
  Buffer newData = zeroed(kAllocationLength);
  install(newCdb, &readData, &newData, DIRECTION_IN);
}

void SCSICommand::initTestUnitReady() {
  Buffer newCdb = zeroed(kCdb6);
  install(newCdb, nullptr, nullptr, DIRECTION_NONE);
}

void SCSICommand::initModeSense(uint8_t page) {
  Buffer newCdb = zeroed(kCdb6);
  newCdb.data[0] = 0x1A;
  newCdb.data[1] = 0x08;  // no block descriptors
  newCdb.data[2] = page;
  newCdb.data[4] = kAllocationLength;
  Buffer newData = zeroed(kAllocationLength);
  install(newCdb, &readData, &newData, DIRECTION_IN);
}

void SCSICommand::initModeSelect(uint8_t length, const unsigned char* source) {
  Buffer newCdb = zeroed(kCdb6);
  newCdb.data[0] = 0x15;
  newCdb.data[1] = 0x11;  // page format, save pages
  newCdb.data[4] = length;
  Buffer newData = copiedOrZeroed(length, source);
  install(newCdb, &writeData, &newData, DIRECTION_OUT);
}

void SCSICommand::initRead(uint32_t block, uint32_t count, bool fua) {
  if (count > kMaxBlockCount) {
    throw std::length_error("SCSICommand::initRead: block count does not fit the CDB");
  }
  Buffer newCdb = zeroed(kCdb10);
  newCdb.data[0] = 0x28;
  if (fua) {
    newCdb.data[1] = kForceUnitAccess;
  }
  putBigEndian32(newCdb.data + 2, block);
  putBigEndian16(newCdb.data + 7, count);
  Buffer newData = zeroed(count * kBlockSize);
  install(newCdb, &readData, &newData, DIRECTION_IN);
}

void SCSICommand::initWrite(uint32_t block, uint32_t count, const unsigned char* source,
                            bool fua) {
  if (count > kMaxBlockCount) {
    throw std::length_error("SCSICommand::initWrite: block count does not fit the CDB");
  }
  Buffer newCdb = zeroed(kCdb10);
  newCdb.data[0] = 0x2A;
  if (fua) {
    newCdb.data[1] = kForceUnitAccess;
  }
  putBigEndian32(newCdb.data + 2, block);
  putBigEndian16(newCdb.data + 7, count);
  Buffer newData = copiedOrZeroed(count * kBlockSize, source);
  install(newCdb, &writeData, &newData, DIRECTION_OUT);
}

void SCSICommand::initReadSES(uint8_t page, uint16_t length) {
  Buffer newCdb(kCdb6);
  newCdb.data[0] = 0x1C;
  newCdb.data[1] = 0x01;  // page code valid
  newCdb.data[2] = page;
  putBigEndian16(newCdb.data + 3, length);
  newCdb.data[5] = 0;
  Buffer newData = zeroed(length);
  install(newCdb, &readData, &newData, DIRECTION_IN);
}

