// Feeds arbitrary bytes to SimpleXmlParser in a buffer of exactly their size (no terminator, so
// the sanitizers catch any read past it) and checks what every report must satisfy.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/SimpleXmlParser.h"

namespace {


void check(bool ok) {
  if (!ok) __builtin_trap();
}

// A pointer the parser hands out lies in the buffer and is NUL-terminated inside it.
void checkText(const SimpleXmlParser& p, const char* text) {
  if (text == nullptr) return;
  check(text >= p.start && text < p.end);
  check(std::memchr(text, '\0', static_cast<size_t>(p.end - text)) != nullptr);
}

bool validState(uint32_t state) {
  switch (state) {
    case 0x1: case 0x2: case 0x3: case 0x8: case 0xC: case 0xD:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  std::unique_ptr<char[]> buffer(new char[size]);
  if (size) std::memcpy(buffer.get(), data, size);

  SimpleXmlParser parser(buffer.get(), static_cast<uint32_t>(size));
  check(parser.start == buffer.get() && parser.end == buffer.get() + size);
  const char* last = parser.current;
  size_t reports = 0;
  try {
    while (parser.parseNext()) {
      ++reports;
      check(reports <= size + 1);
      check(parser.current >= last && parser.current <= parser.end);
      last = parser.current;
      check(validState(parser.state));
      checkText(parser, parser.elementName);
      checkText(parser, parser.attributeName);
      checkText(parser, parser.attributeValue);
      check(parser.elementName != nullptr);
      check(((parser.state & SimpleXmlParser::Attribute) != 0) == (parser.attributeName != nullptr));
      if (parser.attributeValue) check(parser.attributeName != nullptr);
      volatile uint32_t u = parser.getULONG();
      volatile int32_t s = parser.getLONG();
      (void)u;
      (void)s;
    }
    check(parser.current == parser.end);
    check(!parser.parseNext());
  } catch (const SimpleXmlException& e) {
    check(e.offset < size);
  }
  return 0;
}
