#pragma once

#include <cstdint>

#include "core/Addr.h"
#include "core/XmlWriterC.h"

// The writer of a command's results (param elements, documents) and errors (api, badParam,
// misc elements).
class ApiParameterWriter : public XmlWriterC {
 public:
  explicit ApiParameterWriter(uint32_t size);
  ApiParameterWriter(void* block, uint32_t size);
  ~ApiParameterWriter() override;

  // <param name="value"/> and a line feed; values are fixed words and numbers, not escaped.
  void writeParam(const char* name, long long value);
  void writeParam(const char* name, unsigned long long value);
  void writeParam(const char* name, double value);
  void writeParam(const char* name, char value);
  void writeParam(const char* name, bool value);
  void writeParam(const char* name, const char* value);

  void writeCommand(const char* method, const Addr* address);
  void writeApiError(const char* method, int32_t code);
  void writeBadParam(const char* description, int32_t value);
  void writeMiscErrors(uint32_t u32, int32_t s32);

  // True when the writer has a block to write into (owned or the caller's).
  bool hasBlock() const { return stream().Data() != nullptr; }
  // Writes a NUL at the write position where it fits, without moving it.
  void terminate() { stream().Terminate(); }

 private:
  void beginParam(const char* name);
  void endParam();
};
