#pragma once

#include <cstdint>

class StorObjectC;
class WriterC;
class XmlWriterC;
class ApiParameterReader;
class ApiParameterWriter;

// A named command registered on a node of the configuration tree. The node owns it.
class ApiMethod {
 public:
  // Registers the command on owner (a later command of the same name takes its place).
  ApiMethod(const char* name, StorObjectC* owner, bool destructive, bool validInContext);
  // Nodes delete their commands through this base.
  virtual ~ApiMethod();
  ApiMethod(const ApiMethod&) = delete;
  ApiMethod& operator=(const ApiMethod&) = delete;

  virtual int32_t Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) = 0;

  void writeTo(WriterC* writer) const;
  void writeXml(XmlWriterC* writer) const;

  const char* getName() const { return name; }
  StorObjectC* getOwner() const { return owner; }
  bool isDestructive() const { return destructive; }

 protected:
  const char* name;
  StorObjectC* owner;
  bool destructive;
  bool validInContext;
};

// Carries a message and a code; nothing in the library throws it.
class ApiException {
 public:
  explicit ApiException(const char* message, int32_t code = 0) : message(message), code(code) {}
  const char* message;
  int32_t code;
};
