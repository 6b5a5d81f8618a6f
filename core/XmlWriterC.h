#pragma once

#include <cstdint>

#include "core/VStream.h"
#include "core/WriterC.h"

// Writes each attribute as ` name="value"` into its stream, escaped to 7-bit XML. The element
// around the attributes is written into the same stream by the element's owner.
class XmlWriterC : public WriterC {
 public:
  explicit XmlWriterC(uint32_t size);
  XmlWriterC(void* block, uint32_t size);
  ~XmlWriterC() override;

  void write(const char* name, long long value) override;
  void write(const char* name, unsigned long long value) override;
  void write(const char* name, double value) override;
  void write(const char* name, char value) override;
  void write(const char* name, bool value) override;
  void write(const char* name, const char* value) override;
  virtual void write(const char* name, int value);
  virtual void write(const char* name, unsigned int value);
  // count bytes as two lower-case hex digits each, separated by single spaces.
  virtual void write(const char* name, const char* bytes, uint32_t count);

  VStream& stream() { return stream_; }
  const VStream& stream() const { return stream_; }

  // Unescaped text for element code: "<Addr", "/>", line ends.
  void putRaw(const char* text);

  // Writes the escaped form of a string value (no quotes) into a stream.
  static void putEscaped(VStream& stream, const char* value);

 private:
  void beginAttribute(const char* name);
  void endAttribute() { stream_.PutByte('"'); }

  VStream stream_;
};
