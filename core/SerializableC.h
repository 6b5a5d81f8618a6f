#pragma once

#include <cstring>

class WriterC;
class XmlWriterC;

// The base of everything written to XML: kinds are told by name.
class SerializableC {
 public:
  virtual ~SerializableC() = default;
  virtual bool isInstanceOf(const char* kind) const = 0;
  virtual const char* typeName() const = 0;
  virtual const char* serializedName() const { return typeName(); }
  virtual void writeTo(WriterC* writer) const;

  // "<" serializedName, the attributes, "/>".
  void writeXml(XmlWriterC* writer) const;
};

namespace quenvex {

// Each class's isInstanceOf compares its own kind with this, then asks its base.
inline bool isKind(const char* kind, const char* mine) { return kind != nullptr && std::strcmp(kind, mine) == 0; }

}  // namespace quenvex
