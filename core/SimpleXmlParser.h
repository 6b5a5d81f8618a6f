#pragma once

#include <cstdint>

// Thrown by value for the only malformations the parser refuses: a '/' inside a tag that is
// not followed by '>', and an attribute value that does not open with a quote.
struct SimpleXmlException {
  char character;   // the offending byte, as it stood in the buffer
  uint32_t offset;  // its offset from the start of the buffer
};

// A pull parser for the short parameter fragments the library receives. It reads the caller's
// buffer in place and cuts it into NUL-terminated names and values, so the buffer must be
// writable and outlive every pointer taken from the parser. The buffer need not be
// NUL-terminated and may hold NUL bytes: nothing at or beyond `end` is ever read.
//
// Each successful parseNext() is one report: an element start (with its first attribute, if
// any), a further attribute, the "/>" of an element whose attributes were reported, or an end
// tag. Text, entities, comments and the like are not interpreted.
class SimpleXmlParser {
 public:
  static constexpr uint32_t ElementStart = 0x1;
  static constexpr uint32_t Attribute = 0x2;
  static constexpr uint32_t EmptyElement = 0x4;
  static constexpr uint32_t ElementEnd = 0x8;

  SimpleXmlParser() = default;
  SimpleXmlParser(char* buffer, uint32_t length) { attach(buffer, length); }

  // A null buffer counts as nothing attached, whatever the length.
  void attach(char* buffer, uint32_t length);
  // Ends the parse: every further parseNext() returns false.
  void invalidate();

  // Advances to the next report; false when nothing more is found (truncated input included).
  // Throws SimpleXmlException on the malformations above; the parser should then be
  // invalidated.
  bool parseNext();

  // The current attribute value as a number, converted as a 32-bit strtoul/strtol would:
  // base 16 after a leading "0x", base 10 otherwise, saturating on overflow; 0 without a value.
  uint32_t getULONG() const;
  int32_t getLONG() const;

  char* start = nullptr;    // first byte of the attached buffer
  char* end = nullptr;      // one past its last byte
  char* current = nullptr;  // scan position
  uint32_t state = 0;       // bits of what the last parseNext() found
  char savedChar = 0;       // byte overwritten by NUL, put back on the next call (0: none)
  char* elementName = nullptr;     // kept until the next element start or end tag
  char* attributeName = nullptr;   // null when the report carries no attribute
  char* attributeValue = nullptr;  // null when the attribute has no (complete) value
};

