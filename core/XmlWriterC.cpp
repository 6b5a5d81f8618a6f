/*
 * Turns name and value pairs into XML attribute text appended to one stream. Each write overload
 * opens the attribute with beginAttribute, appends the value and closes the quote with
 * endAttribute, so nothing else may reach the stream in between. Text values go through putEscaped
 * and its lookup table, numbers through the stream's own formatting. Names are copied unescaped,
 * so callers must pass valid XML names.
 */
#include "core/XmlWriterC.h"

#include <cstring>

namespace {

// What a byte becomes in an attribute value: 0 = itself, 1 = a space, else an entity.
const char* const kEntity[] = {nullptr, nullptr, "&quot;", "&amp;", "&apos;", "&lt;", "&gt;"};

struct EscapeTable {
  unsigned char kind[256];
  EscapeTable() {
    for (int c = 0; c < 256; ++c) {
      // 7-bit output: control bytes other than TAB, LF and CR, and every byte of 0x80 and
      // above, become a space.
      kind[c] = (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c >= 0x80 ? 1 : 0;
    }
    // These values index kEntity, so both tables must change together. They must follow the loop,
    // which sets all five entries to 0.
    kind[static_cast<unsigned char>('"')] = 2;
    kind[static_cast<unsigned char>('&')] = 3;
    kind[static_cast<unsigned char>('\'')] = 4;
    kind[static_cast<unsigned char>('<')] = 5;
    kind[static_cast<unsigned char>('>')] = 6;
  }
};

const EscapeTable kEscape;

// Restores the stream's default formatting however the hex dump ends.
class DefaultsGuard {
 public:
  explicit DefaultsGuard(VStream& stream) : stream_(stream) {}
  ~DefaultsGuard() { stream_.SetDefaults(); }
  DefaultsGuard(const DefaultsGuard&) = delete;
  DefaultsGuard& operator=(const DefaultsGuard&) = delete;

 private:
  VStream& stream_;
};

}  // namespace

XmlWriterC::XmlWriterC(uint32_t size) : stream_(size) {}

XmlWriterC::XmlWriterC(void* block, uint32_t size) : stream_(block, size) {}

XmlWriterC::~XmlWriterC() = default;

// Null adds nothing, so a null name leaves just the equals sign and the quoted value.
void XmlWriterC::putRaw(const char* text) {
  if (text != nullptr) stream_.PutBytes(text, static_cast<uint32_t>(std::strlen(text)));
}

void XmlWriterC::beginAttribute(const char* name) {
  stream_.PutByte(' ');
  putRaw(name);
  stream_.PutBytes("=\"", 2);
}

// Copies runs of plain bytes whole and replaces the byte that ends each run: a<b goes out as a,
// &lt; and b. Replacement is per byte, so a two-byte UTF-8 character becomes two spaces.
void XmlWriterC::putEscaped(VStream& stream, const char* value) {
  if (value == nullptr) return;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(value);
  for (;;) {
    const unsigned char* run = p;
    while (*p != 0 && kEscape.kind[*p] == 0) ++p;
    if (p != run) stream.PutBytes(reinterpret_cast<const char*>(run), static_cast<uint32_t>(p - run));
    // Must precede the lookup: NUL has kind 1 too, and would become a space with the scan running
    // on past the terminator.
    if (*p == 0) return;
    const unsigned char kind = kEscape.kind[*p];
    if (kind == 1) {
      stream.PutByte(' ');
    } else {
      const char* entity = kEntity[kind];
      stream.PutBytes(entity, static_cast<uint32_t>(std::strlen(entity)));
    }
    ++p;
  }
}

void XmlWriterC::write(const char* name, long long value) {
  beginAttribute(name);
  stream_.Put(value, 8u);
  endAttribute();
}

void XmlWriterC::write(const char* name, unsigned long long value) {
  beginAttribute(name);
  stream_.Put(value, 8u);
  endAttribute();
}

void XmlWriterC::write(const char* name, double value) {
  beginAttribute(name);
  stream_.Put(value);
  endAttribute();
}

void XmlWriterC::write(const char* name, char value) {
  const char text[2] = {value, 0};
  beginAttribute(name);
  // putEscaped would take a NUL as the end of the text and leave the value empty.
  if (value == 0) {
    stream_.PutByte(' ');  // a NUL is a control byte like the others
  } else {
    putEscaped(stream_, text);
  }
  endAttribute();
}

void XmlWriterC::write(const char* name, bool value) {
  beginAttribute(name);
  if (value) {
    stream_.PutBytes("true", 4);
  } else {
    stream_.PutBytes("false", 5);
  }
  endAttribute();
}

void XmlWriterC::write(const char* name, const char* value) {
  beginAttribute(name);
  putEscaped(stream_, value);
  endAttribute();
}

void XmlWriterC::write(const char* name, int value) {
  beginAttribute(name);
  stream_.Put(static_cast<long long>(value), 4u);
  endAttribute();
}

void XmlWriterC::write(const char* name, unsigned int value) {
  beginAttribute(name);
  stream_.Put(static_cast<unsigned long long>(value), 4u);
  endAttribute();
}

void XmlWriterC::write(const char* name, const char* bytes, uint32_t count) {
  beginAttribute(name);
  if (count != 0 && bytes != nullptr) {
    // Its scope ends before the closing quote, and it also runs if a Put throws. It sets defaults,
    // so formatting the caller chose earlier is lost after a non-empty dump.
    DefaultsGuard restore(stream_);
    stream_.SetHexPrefixChar(0, 0);
    stream_.SetNumPrecision(2);
    for (uint32_t i = 0; i < count; ++i) {
      if (i != 0) stream_.PutByte(' ');
      stream_.SetNotation(VStream_NS::base16.value);
      stream_.SetFieldWidth(2);
      stream_.SetJustification(VStream_NS::rightjustify.value);
      // The inner cast stops sign extension: where char is signed, 0xFF would otherwise widen to
      // sixteen F digits.
      stream_.Put(static_cast<unsigned long long>(static_cast<unsigned char>(bytes[i])), 1u);
    }
  }
  endAttribute();
}
