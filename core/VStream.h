#pragma once

#include <cstdint>

#include "core/Export.h"

// Formatting constants of the text stream. They are exported objects so that a host that
// links the library sees the same values the library formats with.
namespace VStream_NS {

struct Notation {
  int32_t value;
};
struct Justification {
  int32_t value;
};
// An option is a pair of two equal words: the bits it sets and the bits it covers.
struct Option {
  uint32_t set;
  uint32_t mask;
};

extern QUENVEX_EXPORT const Notation base10;
extern QUENVEX_EXPORT const Notation engineering;
extern QUENVEX_EXPORT const Notation power10;
extern QUENVEX_EXPORT const Notation base16;
extern QUENVEX_EXPORT const Notation power1024;
extern QUENVEX_EXPORT const Notation binary;

extern QUENVEX_EXPORT const Justification leftjustify;
extern QUENVEX_EXPORT const Justification rightjustify;
extern QUENVEX_EXPORT const Justification centerleftjustify;
extern QUENVEX_EXPORT const Justification centerrightjustify;
extern QUENVEX_EXPORT const Justification decimaljustify;

extern QUENVEX_EXPORT const Option defaults;
extern QUENVEX_EXPORT const Option no1000sep;
extern QUENVEX_EXPORT const Option noleadzero;
extern QUENVEX_EXPORT const Option showpositive;
extern QUENVEX_EXPORT const Option showpositiveexponent;
extern QUENVEX_EXPORT const Option nonegative;
extern QUENVEX_EXPORT const Option showdecimalpoint;
extern QUENVEX_EXPORT const Option power1024stepup;
extern QUENVEX_EXPORT const Option capitals;
extern QUENVEX_EXPORT const Option noexponent;
extern QUENVEX_EXPORT const Option truncate;

extern QUENVEX_EXPORT uint32_t numprecision;
extern QUENVEX_EXPORT uint32_t decprecision;
extern QUENVEX_EXPORT uint32_t expprecision;
extern QUENVEX_EXPORT uint32_t fieldwidth;

}  // namespace VStream_NS

// Thrown by value. Code 1: allocation failed; code 2: what must be kept does not fit.
class DynamicBufferException {
 public:
  explicit DynamicBufferException(int32_t code) : code_(code) {}
  int32_t code() const { return code_; }

 private:
  int32_t code_;
};

class VStreamException : public DynamicBufferException {
 public:
  explicit VStreamException(int32_t code) : DynamicBufferException(code) {}
};

// A block of bytes that is either owned (and may grow) or a caller's block, attached.
class DynamicBuffer {
 public:
  explicit DynamicBuffer(uint32_t size = 0);
  DynamicBuffer(void* block, uint32_t size);
  ~DynamicBuffer();
  DynamicBuffer(const DynamicBuffer&) = delete;
  DynamicBuffer& operator=(const DynamicBuffer&) = delete;

  void* Alloc(uint32_t size);
  void* AllocAndPreserve(uint32_t size, uint32_t keep);
  void* Attach(void* block, uint32_t size);
  void* AttachAndPreserve(void* block, uint32_t size, uint32_t keep);
  void Free();

  uint32_t Capacity() const { return capacity_; }
  unsigned char* Block() const { return data_; }
  bool Owned() const { return owned_; }

 private:
  uint32_t capacity_ = 0;
  unsigned char* data_ = nullptr;
  bool owned_ = false;
};

class VStream;

class VStreamCharset_C {
 public:
  virtual ~VStreamCharset_C() = default;
  virtual bool PutChar(VStream* stream, unsigned long code) = 0;
  virtual uint32_t PopEOT(VStream* stream, unsigned long position) = 0;
  virtual const char* Charset() = 0;
};

class VStreamIso8859_1_C : public VStreamCharset_C {
 public:
  bool PutChar(VStream* stream, unsigned long code) override;
  uint32_t PopEOT(VStream* stream, unsigned long position) override;
  const char* Charset() override { return "iso-8859-1"; }
};

class VStreamEncoding_C {
 public:
  virtual ~VStreamEncoding_C() = default;
  virtual bool PutOutOfRangeChar(VStream* stream, unsigned long code) = 0;
  virtual const char* Encoding() = 0;
};

class VStreamNopEncoding_C : public VStreamEncoding_C {
 public:
  bool PutOutOfRangeChar(VStream*, unsigned long) override { return false; }
  const char* Encoding() override { return "nop"; }
};

// The output stream beneath every writer. The text is [Data(), Data() + Position()); it is
// not NUL-terminated by the stream. While Overflowed() is false at least 4 bytes of the
// block follow the text, so a user may terminate it in place (see Terminate()).
class VStream : private DynamicBuffer {
 public:
  static constexpr uint32_t kNeverFlush = 0x1;
  static constexpr uint32_t kPoppedGreater = 0x2;
  static constexpr uint32_t kPoppedSlash = 0x4;
  static constexpr uint32_t kOverflowed = 0x8;

  explicit VStream(uint32_t size);
  VStream(void* block, uint32_t size);
  virtual ~VStream();
  VStream(const VStream&) = delete;
  VStream& operator=(const VStream&) = delete;

  void SetDefaults();
  void Discard();

  void PutByte(char c);
  void PutByte(char c, uint32_t count);
  void PutBytes(const char* bytes, uint32_t count);
  void PutChar(unsigned long code);
  void Put(const char* text);
  void Put(char c);
  void Put(long long value, unsigned int size);
  void Put(unsigned long long value, unsigned int size);
  void Put(double value);

  void GuaranteeBuffer(uint32_t count);
  void AllocMore(uint32_t extra);

  void PopEOT();
  void PushEOT();

  // Formatting.
  void SetNotation(int32_t notation) { notation_ = notation; }
  int32_t GetNotation() const { return notation_; }
  void SetNumPrecision(uint32_t digits) { numPrecision_ = digits; }
  uint32_t GetNumPrecision() const { return numPrecision_; }
  void SetDecPrecision(uint32_t digits) { decPrecision_ = digits; }
  void SetExpPrecision(uint32_t digits) { expPrecision_ = digits; }
  void SetJustification(int32_t justification) { justification_ = justification; }
  int32_t GetJustification() const { return justification_; }
  void SetFieldWidth(uint32_t width) { fieldWidth_ = width; }
  uint32_t GetFieldWidth() const { return fieldWidth_; }
  void SetOptions(uint32_t bits) { options_ |= bits; }
  void ClearOptions(uint32_t bits) { options_ &= ~bits; }
  uint32_t GetOptions() const { return options_; }
  void SetHexPrefixChar(uint32_t index, char c);
  char GetHexPrefixChar(uint32_t index) const;
  void SetReplacementChar(char c) { replacement_ = c; }

  VStream& operator<<(const VStream_NS::Notation& n);
  VStream& operator<<(const VStream_NS::Justification& j);
  VStream& operator<<(const VStream_NS::Option& o);

  // The text.
  char* Data() const { return reinterpret_cast<char*>(Block()); }
  uint32_t Position() const { return position_; }
  uint32_t Capacity() const { return DynamicBuffer::Capacity(); }
  uint32_t State() const { return state_; }
  bool Overflowed() const { return (state_ & kOverflowed) != 0; }
  bool IsAttached() const { return Block() != nullptr && !Owned(); }

  // Writes a NUL after the text where the block has room for it and tells whether it did.
  // After an overflow the text may end exactly at the block's end: nothing is written then.
  bool Terminate();

 private:
  friend class VStreamIso8859_1_C;

  void StoreByte(unsigned char c) { Block()[position_++] = c; }
  void PutSpaces(uint32_t count) { PutByte(' ', count); }
  void PadBefore(uint32_t length);
  void PadAfter(uint32_t length);
  void PutDecimal(unsigned long long magnitude, bool negative);
  void PutHex(unsigned long long raw, bool negative, unsigned int size);
  void PutDecimalDouble(double magnitude, bool negative);
  void PutExponentDouble(double magnitude, bool negative, bool engineeringSteps);
  void PutPower1024Double(double magnitude, bool negative);
  void PutSignedText(const char* sign, const char* integerPart, const char* rest);

  VStreamCharset_C* charset_ = nullptr;
  VStreamEncoding_C* encoding_ = nullptr;
  uint32_t position_ = 0;
  uint32_t state_ = 0;
  int32_t notation_ = 0;
  uint32_t numPrecision_ = 0;
  uint32_t decPrecision_ = 0;
  uint32_t expPrecision_ = 0;
  uint32_t options_ = 0;
  char hexPrefix_[4] = {'0', 'x', 0, 0};
  int32_t justification_ = 0;
  uint32_t fieldWidth_ = 0;
  char replacement_ = '?';
  char decimalPoint_ = '.';
  char thousandsSep_ = ',';
};
