#include "core/SimpleXmlParser.h"

#include <cstring>

namespace {

// Byte classes, looked up by the byte as unsigned so that bytes of 0x80 and above classify
// the same way whatever the signedness of char.
constexpr uint8_t kSpace = 0x1;          // space, TAB, LF, CR
constexpr uint8_t kEndNameStop = 0x2;    // ends the name of an end tag
constexpr uint8_t kStartNameStop = 0x4;  // ends the name of a start tag
constexpr uint8_t kAttrNameStop = 0x8;   // ends an attribute name

struct ByteClasses {
  uint8_t of[256];
  constexpr ByteClasses() : of() {
    constexpr uint8_t space = kSpace | kEndNameStop | kStartNameStop | kAttrNameStop;
    of[static_cast<unsigned char>(' ')] = space;
    of[static_cast<unsigned char>('\t')] = space;
    of[static_cast<unsigned char>('\n')] = space;
    of[static_cast<unsigned char>('\r')] = space;
    of[static_cast<unsigned char>('>')] = kEndNameStop | kStartNameStop | kAttrNameStop;
    of[static_cast<unsigned char>('/')] = kStartNameStop | kAttrNameStop;
    of[static_cast<unsigned char>('=')] = kAttrNameStop;
  }
};

constexpr ByteClasses kClasses;

inline bool is(char c, uint8_t cls) { return (kClasses.of[static_cast<unsigned char>(c)] & cls) != 0; }

// Index of the first byte at or after i that belongs to cls, or n.
inline uint32_t scanTo(const char* b, uint32_t i, uint32_t n, uint8_t cls) {
  while (i < n && !is(b[i], cls)) ++i;
  return i;
}

inline uint32_t skipSpace(const char* b, uint32_t i, uint32_t n) {
  while (i < n && is(b[i], kSpace)) ++i;
  return i;
}

// Index of the first c at or after i, or n.
inline uint32_t find(const char* b, uint32_t i, uint32_t n, char c) {
  const void* hit = std::memchr(b + i, c, n - i);
  return hit ? static_cast<uint32_t>(static_cast<const char*>(hit) - b) : n;
}

// The magnitude of a number as the C library's strtoul/strtol read it, with a flag for a value
// beyond 32 bits (the conversion then saturates, as it does on the 32-bit target).
struct Magnitude {
  bool negative = false;
  bool overflow = false;
  uint32_t value = 0;
};

Magnitude readMagnitude(const char* p, const char* end) {
  Magnitude m;
  unsigned base = 10;
  // Only a value that starts with a lower-case "0x" is hexadecimal; a leading 0 is not octal.
  if (end - p >= 2 && p[0] == '0' && p[1] == 'x') base = 16;
  // Leading white space as the C locale's isspace knows it, then an optional sign.
  while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
  if (p < end && (*p == '+' || *p == '-')) {
    m.negative = *p == '-';
    ++p;
  }
  auto digit = [base](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // The "0x" prefix counts only when a hexadecimal digit follows; else just the 0 is read.
  if (base == 16 && end - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit(p[2]) >= 0) p += 2;
  for (; p < end; ++p) {
    int d = digit(*p);
    if (d < 0) break;
    uint64_t next = static_cast<uint64_t>(m.value) * base + static_cast<unsigned>(d);
    if (next > UINT32_MAX) {
      m.overflow = true;
      m.value = UINT32_MAX;
    } else if (!m.overflow) {
      m.value = static_cast<uint32_t>(next);
    }
  }
  return m;
}

}  // namespace

void SimpleXmlParser::attach(char* buffer, uint32_t length) {
  start = buffer;
  end = buffer ? buffer + length : nullptr;
  current = buffer;
  state = 0;
  savedChar = 0;
  elementName = nullptr;
  attributeName = nullptr;
  attributeValue = nullptr;
}

void SimpleXmlParser::invalidate() {
  current = end;
  state = 0;
  savedChar = 0;
  elementName = nullptr;
  attributeName = nullptr;
  attributeValue = nullptr;
}

bool SimpleXmlParser::parseNext() {
  attributeName = nullptr;
  attributeValue = nullptr;
  bool inTag = (state & Attribute) != 0;
  state = 0;
  if (start == nullptr) return false;

  // Work on indices bounded by the length; the public pointers are set on the way out.
  char* const b = start;
  const uint32_t n = static_cast<uint32_t>(end - start);
  uint32_t i = static_cast<uint32_t>(current - start);
  if (savedChar != 0) {
    b[i] = savedChar;
    savedChar = 0;
  }

  auto reportAt = [&](uint32_t at) {
    current = b + at;
    return true;
  };
  auto nothingMore = [&]() {
    current = end;
    state = 0;
    return false;
  };
  auto fail = [&](char character, uint32_t at) {
    current = b + at;
    throw SimpleXmlException{character, at};
  };

  if (i >= n) return nothingMore();

  for (;;) {
    if (!inTag) {
      // Outside a tag: whatever precedes the next '<' is ignored.
      i = find(b, i, n, '<');
      if (i >= n) return nothingMore();
      b[i++] = '\0';
      if (i >= n) return nothingMore();

      if (b[i] == '/') {
        if (++i >= n) return nothingMore();
        uint32_t name = i;
        i = scanTo(b, i, n, kEndNameStop);
        if (i >= n) {
          elementName = nullptr;
          return nothingMore();
        }
        elementName = b + name;
        char stop = b[i];
        b[i++] = '\0';
        if (stop != '>') {
          i = find(b, i, n, '>');
          if (i < n) ++i;
        }
        state = ElementEnd;
        return reportAt(i);
      }

      uint32_t name = i;
      i = scanTo(b, i, n, kStartNameStop);
      if (i >= n) {
        elementName = nullptr;
        return nothingMore();
      }
      elementName = b + name;
      state = ElementStart;
      if (is(b[i], kSpace)) {
        b[i++] = '\0';
        i = skipSpace(b, i, n);
        if (i >= n) return reportAt(n);
      }
      if (b[i] == '>') {
        b[i] = '\0';
        return reportAt(i + 1);
      }
      if (b[i] == '/') {
        b[i] = '\0';
        if (i + 1 >= n) {
          elementName = nullptr;
          return nothingMore();
        }
        if (b[i + 1] != '>') fail('/', i);
        b[i + 1] = '\0';
        state |= EmptyElement | ElementEnd;
        return reportAt(i + 2);
      }
      // The first attribute is reported together with the element start.
    }

    // Inside a start tag's attribute list.
    i = skipSpace(b, i, n);
    if (i >= n) {
      if (state != 0) return reportAt(n);
      return nothingMore();
    }
    if (b[i] == '>') {
      b[i++] = '\0';
      if (state & ElementStart) return reportAt(i);
      // The tag's attributes were reported already: go on with the next element.
      inTag = false;
      continue;
    }
    if (b[i] == '/') {
      b[i] = '\0';
      if (i + 1 >= n) {
        elementName = nullptr;
        return nothingMore();
      }
      if (b[i + 1] != '>') fail('/', i);
      state |= EmptyElement | ElementEnd;
      return reportAt(i + 2);
    }

    uint32_t name = i;
    i = scanTo(b, i, n, kAttrNameStop);
    if (i >= n) return nothingMore();
    attributeName = b + name;
    state |= Attribute;
    if (is(b[i], kSpace)) {
      b[i++] = '\0';
      i = skipSpace(b, i, n);
      if (i >= n) return reportAt(n);
    }
    if (b[i] != '=') {
      // An attribute without a value: the byte reached terminates the name for now and is
      // put back by the next call, which goes on from it.
      savedChar = b[i];
      b[i] = '\0';
      return reportAt(i);
    }
    b[i++] = '\0';
    i = skipSpace(b, i, n);
    if (i >= n) return reportAt(n);
    char quote = b[i];
    if (quote != '"' && quote != '\'') fail(quote, i);
    uint32_t value = ++i;
    i = find(b, i, n, quote);
    if (i >= n) return reportAt(n);
    attributeValue = b + value;
    b[i] = '\0';
    return reportAt(i + 1);
  }
}

uint32_t SimpleXmlParser::getULONG() const {
  if (attributeValue == nullptr) return 0;
  const char* stop = static_cast<const char*>(std::memchr(attributeValue, '\0', static_cast<size_t>(end - attributeValue)));
  Magnitude m = readMagnitude(attributeValue, stop ? stop : end);
  if (m.overflow) return UINT32_MAX;
  return m.negative ? 0u - m.value : m.value;
}

int32_t SimpleXmlParser::getLONG() const {
  if (attributeValue == nullptr) return 0;
  const char* stop = static_cast<const char*>(std::memchr(attributeValue, '\0', static_cast<size_t>(end - attributeValue)));
  Magnitude m = readMagnitude(attributeValue, stop ? stop : end);
  if (m.negative) {
    if (m.overflow || m.value >= 0x80000000u) return INT32_MIN;
    return -static_cast<int32_t>(m.value);
  }
  if (m.overflow || m.value > static_cast<uint32_t>(INT32_MAX)) return INT32_MAX;
  return static_cast<int32_t>(m.value);
}

