#include "core/ApiParameterWriter.h"

#include <cstring>

ApiParameterWriter::ApiParameterWriter(uint32_t size) : XmlWriterC(size) {}

ApiParameterWriter::ApiParameterWriter(void* block, uint32_t size) : XmlWriterC(block, size) {}

ApiParameterWriter::~ApiParameterWriter() = default;

void ApiParameterWriter::beginParam(const char* name) {
  putRaw("<param ");
  putRaw(name);
  stream().PutBytes("=\"", 2);
}

void ApiParameterWriter::endParam() { stream().PutBytes("\"/>\n", 4); }

void ApiParameterWriter::writeParam(const char* name, long long value) {
  beginParam(name);
  stream().Put(value, 8u);
  endParam();
}

void ApiParameterWriter::writeParam(const char* name, unsigned long long value) {
  beginParam(name);
  stream().Put(value, 8u);
  endParam();
}

void ApiParameterWriter::writeParam(const char* name, double value) {
  beginParam(name);
  stream().Put(value);
  endParam();
}

void ApiParameterWriter::writeParam(const char* name, char value) {
  beginParam(name);
  stream().PutByte(value);
  endParam();
}

void ApiParameterWriter::writeParam(const char* name, bool value) {
  beginParam(name);
  putRaw(value ? "true" : "false");
  endParam();
}

void ApiParameterWriter::writeParam(const char* name, const char* value) {
  beginParam(name);
  putRaw(value);
  endParam();
}

void ApiParameterWriter::writeCommand(const char* method, const Addr* address) {
  if (method == nullptr) return;
  putRaw("<exec method=\"");
  putRaw(method);
  putRaw("\"");
  if (address != nullptr) address->writeTo(this);
  putRaw("/>");
}

void ApiParameterWriter::writeApiError(const char* method, int32_t code) {
  putRaw("<api ");
  if (method != nullptr) {
    putRaw("method=\"");
    putRaw(method);
    putRaw("\" ");
  }
  putRaw("returnCode=\"");
  stream().Put(static_cast<long long>(code), 4u);
  putRaw("\"/>");
}

void ApiParameterWriter::writeBadParam(const char* description, int32_t value) {
  putRaw("<badParam");
  if (description != nullptr) {
    putRaw(" description=\"");
    putRaw(description);
    putRaw("\"");
  }
  putRaw(" value=\"");
  stream().Put(static_cast<long long>(value), 4u);
  putRaw("\"/>");
}

void ApiParameterWriter::writeMiscErrors(uint32_t u32, int32_t s32) {
  putRaw("<misc u32=\"");
  stream().Put(static_cast<unsigned long long>(u32), 4u);
  putRaw("\" s32=\"");
  stream().Put(static_cast<long long>(s32), 4u);
  putRaw("\"/>");
}
