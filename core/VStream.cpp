#include "core/VStream.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace VStream_NS {

const Notation base10{0};
const Notation engineering{1};
const Notation power10{2};
const Notation base16{3};
const Notation power1024{4};
const Notation binary{5};

const Justification leftjustify{0};
const Justification rightjustify{1};
const Justification centerleftjustify{2};
const Justification centerrightjustify{3};
const Justification decimaljustify{4};

const Option defaults{0, 0};
const Option no1000sep{0x1, 0x1};
const Option noleadzero{0x2, 0x2};
const Option showpositive{0x4, 0x4};
const Option showpositiveexponent{0x8, 0x8};
const Option nonegative{0x10, 0x10};
const Option showdecimalpoint{0x20, 0x20};
const Option power1024stepup{0x40, 0x40};
const Option capitals{0x80, 0x80};
const Option noexponent{0x100, 0x100};
const Option truncate{0x200, 0x200};

uint32_t numprecision = 0;
uint32_t decprecision = 0;
uint32_t expprecision = 0;
uint32_t fieldwidth = 0;

}  // namespace VStream_NS

// ---------------------------------------------------------------------------------------
// DynamicBuffer. Owned blocks come from malloc/realloc so that large growth can be remapped
// by the C library instead of copied.

DynamicBuffer::DynamicBuffer(uint32_t size) {
  if (size != 0) Alloc(size);
}

DynamicBuffer::DynamicBuffer(void* block, uint32_t size) {
  if (block != nullptr && size != 0) Attach(block, size);
}

DynamicBuffer::~DynamicBuffer() { Free(); }

void DynamicBuffer::Free() {
  if (owned_) std::free(data_);
  data_ = nullptr;
  capacity_ = 0;
  owned_ = false;
}

void* DynamicBuffer::Alloc(uint32_t size) {
  if (size == 0) {
    Free();
    return data_;
  }
  // Allocate first: a failure leaves the old block as it was.
  void* block = std::malloc(size);
  if (block == nullptr) throw DynamicBufferException(1);
  Free();
  data_ = static_cast<unsigned char*>(block);
  capacity_ = size;
  owned_ = true;
  return data_;
}

void* DynamicBuffer::AllocAndPreserve(uint32_t size, uint32_t keep) {
  if (keep > capacity_) keep = capacity_;
  if (size == 0) {
    if (keep == 0 || data_ == nullptr || capacity_ == 0) {
      Free();
      return data_;
    }
    throw DynamicBufferException(2);
  }
  if (keep > size) throw DynamicBufferException(2);
  if (owned_) {
    void* block = std::realloc(data_, size);
    if (block == nullptr) throw DynamicBufferException(1);
    data_ = static_cast<unsigned char*>(block);
  } else {
    void* block = std::malloc(size);
    if (block == nullptr) throw DynamicBufferException(1);
    if (keep != 0) std::memcpy(block, data_, keep);
    data_ = static_cast<unsigned char*>(block);
    owned_ = true;
  }
  capacity_ = size;
  return data_;
}

void* DynamicBuffer::Attach(void* block, uint32_t size) {
  if (block == nullptr || size == 0) {
    Free();
    return data_;
  }
  if (block == data_) return data_;  // already ours: nothing to release or take
  Free();
  data_ = static_cast<unsigned char*>(block);
  capacity_ = size;
  owned_ = false;
  return data_;
}

void* DynamicBuffer::AttachAndPreserve(void* block, uint32_t size, uint32_t keep) {
  if (keep > capacity_) keep = capacity_;
  if (block == nullptr || size == 0) {
    if (keep == 0 || data_ == nullptr) return nullptr;
    throw DynamicBufferException(2);
  }
  if (keep > size) throw DynamicBufferException(2);
  if (block == data_) return nullptr;
  unsigned char* target = static_cast<unsigned char*>(block);
  // A target inside the owned block would be freed with it.
  if (owned_ && target >= data_ && target < data_ + capacity_) throw DynamicBufferException(2);
  if (keep != 0) std::memmove(target, data_, keep);
  Free();
  data_ = target;
  capacity_ = size;
  owned_ = false;
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// Charset and encoding.

bool VStreamIso8859_1_C::PutChar(VStream* stream, unsigned long code) {
  if (code > 0xFF) return false;
  stream->GuaranteeBuffer(1);
  stream->StoreByte(static_cast<unsigned char>(code));
  return true;
}

uint32_t VStreamIso8859_1_C::PopEOT(VStream* stream, unsigned long position) {
  uint32_t pos = static_cast<uint32_t>(position);
  unsigned char* block = stream->Block();
  if (pos == 0 || block == nullptr) return pos;
  if (block[pos - 1] == '>') {
    block[--pos] = 0;
    stream->state_ |= VStream::kPoppedGreater;
    if (pos > 0 && block[pos - 1] == '/') {
      block[--pos] = 0;
      stream->state_ |= VStream::kPoppedSlash;
    }
  }
  return pos;
}

// ---------------------------------------------------------------------------------------
// VStream: construction and growth.

VStream::VStream(uint32_t size) : DynamicBuffer(size) { SetDefaults(); }

VStream::VStream(void* block, uint32_t size) : DynamicBuffer(block, size) { SetDefaults(); }

VStream::~VStream() {
  delete charset_;
  delete encoding_;
}

void VStream::SetDefaults() {
  notation_ = VStream_NS::base10.value;
  numPrecision_ = 0;
  decPrecision_ = 0;
  expPrecision_ = 0;
  options_ = VStream_NS::no1000sep.set;
  hexPrefix_[0] = '0';
  hexPrefix_[1] = 'x';
  hexPrefix_[2] = 0;
  hexPrefix_[3] = 0;
  justification_ = VStream_NS::leftjustify.value;
  fieldWidth_ = 0;
  replacement_ = '?';
  decimalPoint_ = '.';
  thousandsSep_ = ',';
  // Make the new objects before releasing the old ones, so a failure leaves a usable stream
  // (and loses neither).
  std::unique_ptr<VStreamCharset_C> charset(new VStreamIso8859_1_C);
  VStreamEncoding_C* encoding = new VStreamNopEncoding_C;
  delete charset_;
  delete encoding_;
  charset_ = charset.release();
  encoding_ = encoding;
}

void VStream::Discard() {
  position_ = 0;
  state_ &= ~kOverflowed;
}

bool VStream::Terminate() {
  if (Block() == nullptr || position_ >= Capacity()) return false;
  Block()[position_] = 0;
  return true;
}

void VStream::GuaranteeBuffer(uint32_t count) {
  const uint64_t needed = uint64_t(position_) + count + 4;
  const uint32_t capacity = Capacity();
  if (needed <= capacity) return;
  if (IsAttached()) {
    // A caller's block never grows: start again at its beginning and say so.
    const uint64_t extra = needed - capacity;
    position_ = 0;
    state_ |= kOverflowed;
    if (extra > capacity || count > capacity) throw VStreamException(2);
    return;
  }
  if (needed > std::numeric_limits<uint32_t>::max()) throw DynamicBufferException(1);
  AllocMore(static_cast<uint32_t>(needed - capacity));
}

void VStream::AllocMore(uint32_t extra) {
  const uint32_t capacity = Capacity();
  if (IsAttached()) {
    position_ = 0;
    state_ |= kOverflowed;
    if (extra > capacity) throw VStreamException(2);
    return;
  }
  const uint64_t target = uint64_t(capacity) + extra;
  uint64_t size = capacity != 0 ? capacity : 16;
  bool found = false;
  while (size <= 4095) {
    size *= 2;
    if (size >= target) {
      found = true;
      break;
    }
  }
  if (!found) size = (target + 4096) & ~uint64_t(4095);
  if (size > std::numeric_limits<uint32_t>::max()) throw DynamicBufferException(1);
  AllocAndPreserve(static_cast<uint32_t>(size), capacity);
}

// ---------------------------------------------------------------------------------------
// Raw bytes and characters.

void VStream::PutByte(char c) {
  GuaranteeBuffer(1);
  StoreByte(static_cast<unsigned char>(c));
}

void VStream::PutByte(char c, uint32_t count) {
  if (count == 0) return;
  GuaranteeBuffer(count);
  std::memset(Block() + position_, static_cast<unsigned char>(c), count);
  position_ += count;
}

void VStream::PutBytes(const char* bytes, uint32_t count) {
  if (count == 0) return;
  GuaranteeBuffer(count);
  std::memcpy(Block() + position_, bytes, count);
  position_ += count;
}

void VStream::PutChar(unsigned long code) {
  if (charset_->PutChar(this, code)) return;
  if (encoding_->PutOutOfRangeChar(this, code)) return;
  if (replacement_ != 0) charset_->PutChar(this, static_cast<unsigned char>(replacement_));
}

void VStream::Put(char c) {
  PutChar(static_cast<unsigned char>(c));
  fieldWidth_ = 0;
}

void VStream::Put(const char* text) {
  const uint32_t length = text != nullptr ? static_cast<uint32_t>(std::strlen(text)) : 0;
  PadBefore(length);
  for (uint32_t i = 0; i < length; ++i) PutChar(static_cast<unsigned char>(text[i]));
  PadAfter(length);
  fieldWidth_ = 0;
}

// ---------------------------------------------------------------------------------------
// Padding. Every padded item calls PadBefore and PadAfter with the same length.

void VStream::PadBefore(uint32_t length) {
  if (fieldWidth_ <= length) return;
  const uint32_t spare = fieldWidth_ - length;
  switch (justification_) {
    case 1:  // rightjustify
    case 4:  // decimaljustify
      PutSpaces(spare);
      break;
    case 2:  // centerleftjustify: the odd space goes after
      PutSpaces(spare / 2);
      break;
    case 3:  // centerrightjustify: the odd space goes before
      PutSpaces(spare - spare / 2);
      break;
    default:
      break;
  }
}

void VStream::PadAfter(uint32_t length) {
  if (fieldWidth_ <= length) return;
  const uint32_t spare = fieldWidth_ - length;
  switch (justification_) {
    case 0:
      PutSpaces(spare);
      break;
    case 2:
      PutSpaces(spare - spare / 2);
      break;
    case 3:
      PutSpaces(spare / 2);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------
// Integers.

void VStream::Put(long long value, unsigned int size) {
  const bool negative = value < 0;
  const unsigned long long raw = static_cast<unsigned long long>(value);
  const unsigned long long magnitude = negative ? 0ULL - raw : raw;
  switch (notation_) {
    case 3:
      PutHex(raw, negative, size);
      break;
    case 5:
      fieldWidth_ = 0;
      break;
    default:
      PutDecimal(magnitude, negative);
      break;
  }
}

void VStream::Put(unsigned long long value, unsigned int size) {
  switch (notation_) {
    case 3:
      PutHex(value, false, size);
      break;
    case 5:
      fieldWidth_ = 0;
      break;
    default:
      PutDecimal(value, false);
      break;
  }
}

namespace {

// Digits of value, most significant first, with a separator between groups of three when
// sep is not 0. Returns the number of characters written into out (at most 27).
uint32_t decimalDigits(unsigned long long value, char sep, char* out) {
  char reversed[32];
  uint32_t n = 0;
  uint32_t digits = 0;
  do {
    if (sep != 0 && digits != 0 && digits % 3 == 0) reversed[n++] = sep;
    reversed[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
    ++digits;
  } while (value != 0);
  for (uint32_t i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
  return n;
}

}  // namespace

void VStream::PutDecimal(unsigned long long magnitude, bool negative) {
  char text[40];
  uint32_t n = 0;
  if (negative) {
    if (!(options_ & VStream_NS::nonegative.set)) text[n++] = '-';
  } else if (options_ & VStream_NS::showpositive.set) {
    text[n++] = '+';
  }
  const char sep = (options_ & VStream_NS::no1000sep.set) ? 0 : thousandsSep_;
  n += decimalDigits(magnitude, sep, text + n);
  PadBefore(n);
  PutBytes(text, n);
  PadAfter(n);
  fieldWidth_ = 0;
}

void VStream::PutHex(unsigned long long raw, bool negative, unsigned int size) {
  uint32_t minimum = numPrecision_;
  if (minimum == 0 && negative) minimum = 2 * size;
  const char* digitsOf = (options_ & VStream_NS::capitals.set) ? "0123456789ABCDEF" : "0123456789abcdef";
  const unsigned skip = negative ? 0xF : 0x0;
  char digits[16];
  uint32_t count = 0;
  bool started = false;
  for (int shift = 60; shift >= 0; shift -= 4) {
    const unsigned nibble = static_cast<unsigned>((raw >> shift) & 0xF);
    if (!started && nibble == skip) continue;
    started = true;
    digits[count++] = digitsOf[nibble];
  }
  uint32_t lead = 0;
  if (minimum > count) {
    lead = minimum - count;
  } else if (count == 0) {
    lead = 1;
  }
  uint32_t prefix = 0;
  while (prefix < 4 && hexPrefix_[prefix] != 0) ++prefix;
  const uint64_t total = uint64_t(prefix) + lead + count;
  const uint32_t length = total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(total);
  PadBefore(length);
  PutBytes(hexPrefix_, prefix);
  PutByte(negative ? digitsOf[0xF] : '0', lead);
  PutBytes(digits, count);
  PadAfter(length);
  fieldWidth_ = 0;
}

// ---------------------------------------------------------------------------------------
// Floating point. No part of the library writes doubles in other than the plain decimal
// form; the exponent notations are kept simple.

namespace {

// Significant decimal digits of a finite positive value: at most 16, the first dropped
// digit rounding half up; trailing zeros removed. Returns the decimal exponent of the
// first digit.
int significantDigits(double magnitude, char* digits, uint32_t* count) {
  char text[64];
  std::snprintf(text, sizeof text, "%.30e", magnitude);
  // text: d.ddddd...e[+-]xx
  char all[32];
  uint32_t n = 0;
  const char* p = text;
  while (*p != 'e' && *p != 0) {
    if (*p >= '0' && *p <= '9' && n < sizeof all) all[n++] = *p;
    ++p;
  }
  int exponent = (*p == 'e') ? std::atoi(p + 1) : 0;
  uint32_t keep = n < 16 ? n : 16;
  bool carry = n > 16 && all[16] >= '5';
  for (uint32_t i = keep; carry && i > 0; --i) {
    if (all[i - 1] == '9') {
      all[i - 1] = '0';
    } else {
      ++all[i - 1];
      carry = false;
    }
  }
  uint32_t out = 0;
  if (carry) {
    digits[out++] = '1';
    ++exponent;
    if (keep == 16) --keep;
  }
  for (uint32_t i = 0; i < keep; ++i) digits[out++] = all[i];
  while (out > 1 && digits[out - 1] == '0') --out;
  *count = out;
  return exponent;
}

// The integer digits of a number of the given significant digits whose first digit stands at
// the decimal exponent: zeros after the last significant one; a single 0 below 1. Writes at
// most 340 characters (a double stays below 10^309).
uint32_t integerDigitsOf(const char* digits, uint32_t count, int exponent, char* out) {
  if (exponent < 0) {
    out[0] = '0';
    return 1;
  }
  uint32_t n = 0;
  for (int i = 0; i <= exponent && n < 340; ++i) out[n++] = static_cast<uint32_t>(i) < count ? digits[i] : '0';
  return n;
}

}  // namespace

void VStream::PutSignedText(const char* sign, const char* integerPart, const char* rest) {
  const uint32_t signLength = static_cast<uint32_t>(std::strlen(sign));
  const uint32_t intLength = static_cast<uint32_t>(std::strlen(integerPart));
  const uint32_t restLength = static_cast<uint32_t>(std::strlen(rest));
  // Under decimaljustify the width counts the sign and the integer part only, so that
  // decimal points line up.
  const bool decimalAlign = justification_ == VStream_NS::decimaljustify.value;
  const uint32_t length = signLength + intLength + (decimalAlign ? 0 : restLength);
  PadBefore(length);
  PutBytes(sign, signLength);
  PutBytes(integerPart, intLength);
  PutBytes(rest, restLength);
  if (!decimalAlign) PadAfter(length);
  fieldWidth_ = 0;
}

void VStream::PutDecimalDouble(double magnitude, bool negative) {
  const char* sign = negative ? ((options_ & VStream_NS::nonegative.set) ? "" : "-")
                              : ((options_ & VStream_NS::showpositive.set) ? "+" : "");
  char digits[20];
  uint32_t count = 0;
  int exponent = 0;
  if (magnitude == 0.0) {
    digits[0] = '0';
    count = 1;
  } else {
    exponent = significantDigits(magnitude, digits, &count);
  }
  char integerDigits[400];
  const uint32_t intCount = integerDigitsOf(digits, count, exponent, integerDigits);
  char integerPart[480];
  uint32_t ip = 0;
  const bool group = !(options_ & VStream_NS::no1000sep.set);
  for (uint32_t i = 0; i < intCount; ++i) {
    if (group && i != 0 && (intCount - i) % 3 == 0) integerPart[ip++] = thousandsSep_;
    integerPart[ip++] = integerDigits[i];
  }
  integerPart[ip] = 0;
  char rest[400];
  uint32_t rp = 0;
  char fraction[380];
  uint32_t fp = 0;
  if (exponent < 0) {
    for (int i = -1; i > exponent && fp < 330; --i) fraction[fp++] = '0';
    for (uint32_t i = 0; i < count; ++i) fraction[fp++] = digits[i];
  } else {
    for (uint32_t i = static_cast<uint32_t>(exponent) + 1; i < count; ++i) fraction[fp++] = digits[i];
  }
  while (fp > 0 && fraction[fp - 1] == '0') --fp;
  while (fp < decPrecision_ && fp < 330) fraction[fp++] = '0';
  if (fp > 0 || (options_ & VStream_NS::showdecimalpoint.set)) rest[rp++] = decimalPoint_;
  for (uint32_t i = 0; i < fp; ++i) rest[rp++] = fraction[i];
  rest[rp] = 0;
  PutSignedText(sign, integerPart, rest);
}

void VStream::PutExponentDouble(double magnitude, bool negative, bool engineeringSteps) {
  const char* sign = negative ? ((options_ & VStream_NS::nonegative.set) ? "" : "-")
                              : ((options_ & VStream_NS::showpositive.set) ? "+" : "");
  char digits[20];
  uint32_t count = 1;
  int exponent = 0;
  digits[0] = '0';
  if (magnitude != 0.0) exponent = significantDigits(magnitude, digits, &count);
  int integerCount = 1;
  if (engineeringSteps) {
    int step = exponent >= 0 ? exponent % 3 : (3 - (-exponent) % 3) % 3;
    integerCount += step;
    exponent -= step;
  }
  char integerPart[8];
  for (int i = 0; i < integerCount; ++i) {
    integerPart[i] = static_cast<uint32_t>(i) < count ? digits[i] : '0';
  }
  integerPart[integerCount] = 0;
  char rest[64];
  uint32_t rp = 0;
  if (count > static_cast<uint32_t>(integerCount) || (options_ & VStream_NS::showdecimalpoint.set)) {
    rest[rp++] = decimalPoint_;
  }
  for (uint32_t i = static_cast<uint32_t>(integerCount); i < count; ++i) rest[rp++] = digits[i];
  if (!(options_ & VStream_NS::noexponent.set)) {
    rest[rp++] = (options_ & VStream_NS::capitals.set) ? 'E' : 'e';
    if (exponent < 0) {
      rest[rp++] = '-';
    } else if (options_ & VStream_NS::showpositiveexponent.set) {
      rest[rp++] = '+';
    }
    char expDigits[8];
    uint32_t en = decimalDigits(static_cast<unsigned long long>(exponent < 0 ? -exponent : exponent), 0, expDigits);
    const uint32_t minimum = expPrecision_ > 6 ? 6 : expPrecision_;
    for (uint32_t i = en; i < minimum; ++i) rest[rp++] = '0';
    for (uint32_t i = 0; i < en; ++i) rest[rp++] = expDigits[i];
  }
  rest[rp] = 0;
  PutSignedText(sign, integerPart, rest);
}

void VStream::PutPower1024Double(double magnitude, bool negative) {
  static const char kSteps[] = "kMGTPEZY";
  const double step = (options_ & VStream_NS::power1024stepup.set) ? 1000.0 : 1024.0;
  int steps = 0;
  while (magnitude >= step && steps < 8) {
    magnitude /= 1024.0;
    ++steps;
  }
  const char* sign = negative ? ((options_ & VStream_NS::nonegative.set) ? "" : "-") : "";
  char integerPart[400];
  if (magnitude < 18446744073709551616.0) {
    integerPart[decimalDigits(static_cast<unsigned long long>(magnitude), 0, integerPart)] = 0;
  } else {
    // Past the last step letter the integer part can be beyond 64 bits: its digits as the
    // decimal notation writes them.
    char digits[20];
    uint32_t count = 0;
    const int exponent = significantDigits(magnitude, digits, &count);
    integerPart[integerDigitsOf(digits, count, exponent, integerPart)] = 0;
  }
  char rest[2] = {0, 0};
  if (steps > 0) rest[0] = kSteps[steps - 1];
  PutSignedText(sign, integerPart, rest);
}

void VStream::Put(double value) {
  if (notation_ == VStream_NS::base16.value) {
    unsigned long long bits;
    std::memcpy(&bits, &value, sizeof bits);
    Put(bits, 8u);
    return;
  }
  const bool negative = std::signbit(value) && value != 0.0;
  const double magnitude = std::fabs(value);
  if (std::isnan(value) || std::isinf(value)) {
    PutSignedText(negative ? "-" : "", std::isnan(value) ? "nan" : "inf", "");
    return;
  }
  switch (notation_) {
    case 1:
      PutExponentDouble(magnitude, negative, true);
      break;
    case 2:
      PutExponentDouble(magnitude, negative, false);
      break;
    case 4:
      PutPower1024Double(magnitude, negative);
      break;
    default:
      PutDecimalDouble(magnitude, negative);
      break;
  }
}

// ---------------------------------------------------------------------------------------
// Formatting settings and end-of-tag handling.

void VStream::SetHexPrefixChar(uint32_t index, char c) {
  if (index < 4) hexPrefix_[index] = c;
}

char VStream::GetHexPrefixChar(uint32_t index) const { return index < 4 ? hexPrefix_[index] : 0; }

VStream& VStream::operator<<(const VStream_NS::Notation& n) {
  notation_ = n.value;
  return *this;
}

VStream& VStream::operator<<(const VStream_NS::Justification& j) {
  justification_ = j.value;
  return *this;
}

VStream& VStream::operator<<(const VStream_NS::Option& o) {
  if (o.mask == 0) {
    options_ = VStream_NS::no1000sep.set;  // "defaults"
  } else {
    options_ = (options_ & ~o.mask) | o.set;
  }
  return *this;
}

void VStream::PopEOT() {
  state_ &= ~(kPoppedGreater | kPoppedSlash);
  position_ = charset_->PopEOT(this, position_);
}

void VStream::PushEOT() {
  if (state_ & kPoppedSlash) {
    state_ &= ~kPoppedSlash;
    PutByte('/');
  }
  if (state_ & kPoppedGreater) {
    state_ &= ~kPoppedGreater;
    PutByte('>');
  }
}
