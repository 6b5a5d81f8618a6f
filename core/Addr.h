/*
 * Defines the two small value types that operations exchange: the address of a tree node, with an
 * ordered list of such addresses, and the result of a call. Both start from defaults that mean
 * "nothing set" or 0, and clear goes back to them by assigning a new object. Their sizes are fixed
 * by assertions at the end.
 */
#pragma once

#include "core/Export.h"
#include <cstdint>
#include <cstdio>
#include <vector>

// Forward declarations are enough here, as the writers are used through pointers.
class WriterC;
class XmlWriterC;

// The address of one node of the configuration tree: six ids, 0x7FFFFFFF meaning "not set".
class QUENVEX_EXPORT Addr {
 public:
  // The largest signed 32-bit value, so a node can never have it as a real id. 0 is an ordinary
  // id.
  static constexpr uint32_t NotSet = 0x7FFFFFFF;

  enum Type : int32_t {
    TypeAdapter = 0,
    TypeArray = 1,
    TypeLogicalDrive = 2,
    TypeChannel = 3,
    TypeDevice = 4,
    TypeChunk = 5,
    TypeNone = 6,
  };

  Addr() = default;
  Addr(uint32_t adapter, uint32_t array, uint32_t logicalDrive, uint32_t channel, uint32_t device,
       uint32_t chunk)
      : adapterID(adapter),
        arrayID(array),
        logicalDriveID(logicalDrive),
        channelID(channel),
        deviceID(device),
        chunkID(chunk) {}

  void clear() { *this = Addr(); }
  bool operator==(const Addr& other) const;
  bool operator!=(const Addr& other) const { return !(*this == other); }

  int32_t getType() const;
  void writeTo(WriterC* writer) const;
  void writeXml(XmlWriterC* writer) const;
  void debug(FILE* out) const;

  uint32_t adapterID = NotSet;
  uint32_t arrayID = NotSet;
  uint32_t logicalDriveID = NotSet;
  uint32_t channelID = NotSet;
  uint32_t deviceID = NotSet;
  uint32_t chunkID = NotSet;
};

class QUENVEX_EXPORT AddrCollection {
 public:
  // Order and duplicates count: the same addresses in another order are not equal.
  bool operator==(const AddrCollection& other) const { return addrs_ == other.addrs_; }
  bool operator!=(const AddrCollection& other) const { return !(*this == other); }

  uint32_t getAddrCount() const { return static_cast<uint32_t>(addrs_.size()); }
  // A copy of the entry at index; an index past the end gives an address with nothing set.
  Addr getAddr(uint32_t index) const { return index < addrs_.size() ? addrs_[index] : Addr(); }
  void addAddr(const Addr& addr) { addrs_.push_back(addr); }

 private:
  std::vector<Addr> addrs_;
};

// The result of every typed operation: fourteen 32-bit words, all 0 when new.
class QUENVEX_EXPORT Ret {
 public:
  // Indexes into words. WordCount must stay last, as it gives the array its size.
  enum Word {
    ReturnCode = 0,
    ApiReturnCode,
    IoctlReturnCode,
    RetryCount,
    UnsignedValue,
    SignedValue,
    DriverStatus,
    DriverLogInfo,
    ScsiState,
    ScsiStatus,
    SenseErrorCode,
    SenseKey,
    AdditionalSenseCode,
    AdditionalSenseCodeQualifier,
    WordCount
  };

  Ret() = default;
  // Sets the return code and leaves the other words at 0. Being explicit, it keeps a plain number
  // from turning into a result unnoticed.
  explicit Ret(int32_t code) { words[ReturnCode] = code; }
  void clear() { *this = Ret(); }
  bool operator==(const Ret& other) const;
  bool operator!=(const Ret& other) const { return !(*this == other); }
  void debug(FILE* out) const;

  int32_t getReturnCode() const { return words[ReturnCode]; }
  int32_t getAPIReturnCode() const { return words[ApiReturnCode]; }
  int32_t getIOCTLReturnCode() const { return words[IoctlReturnCode]; }

  int32_t words[WordCount] = {};
};

// A field added to either class stops the build here until the size is changed on purpose.
static_assert(sizeof(Addr) == 24, "an address is six 32-bit ids");
static_assert(sizeof(Ret) == 56, "a result is fourteen 32-bit words");
