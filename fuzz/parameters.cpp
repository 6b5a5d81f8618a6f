// Feeds arbitrary bytes, as parameter text, to parseCommand, parseLogicalDriveSpec and the
// Execute of every generic command (the controller-backed operations replaced by recording
// doubles). Each gets its own copy of exactly the input's size, with no terminator, so the
// sanitizers catch any read or write past it; only SimpleXmlException may escape.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "../tests/support/RecordingCommands.h"
#include "core/ApiCommands.h"
#include "core/ApiParameterReader.h"
#include "core/ApiParameterWriter.h"
#include "core/StorObjectC.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// A fresh copy of the input for one reader: the parser cuts its buffer in place.
struct Copy {
  std::unique_ptr<char[]> bytes;
  uint32_t size;
  Copy(const uint8_t* data, size_t n) : bytes(new char[n]), size(static_cast<uint32_t>(n)) {
    if (n != 0) std::memcpy(bytes.get(), data, n);
  }
  bool holds(const char* p) const { return p >= bytes.get() && p < bytes.get() + size; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;

  {
    Copy copy(data, size);
    ApiParameterReader reader(copy.bytes.get(), copy.size);
    Addr address;
    try {
      const char* method = reader.parseCommand(&address);
      if (method != nullptr) {
        check(copy.holds(method));
        check(std::memchr(method, '\0', static_cast<size_t>(copy.bytes.get() + copy.size - method)) != nullptr);
      }
    } catch (const SimpleXmlException& e) {
      check(e.offset < copy.size);
    }
  }
  {
    Copy copy(data, size);
    ApiParameterReader reader(copy.bytes.get(), copy.size);
    try {
      reader.parseCommand(nullptr);
    } catch (const SimpleXmlException&) {
    }
  }
  {
    Copy copy(data, size);
    ApiParameterReader reader(copy.bytes.get(), copy.size);
    LogicalDriveSpec spec;
    try {
      reader.parseLogicalDriveSpec(spec);
    } catch (const SimpleXmlException&) {
    }
    check(std::memchr(spec.name, '\0', sizeof spec.name) != nullptr);
    check(spec.chunks.size() <= size);
  }

  StorObjectC node;
  quenvex_test::CommandLog log;
  quenvex_test::registerRecordingCommands(node, log);
  for (const auto& entry : node.getApiMethods()) {
    ApiMethod* command = entry.second;
    Copy copy(data, size);
    ApiParameterReader reader(copy.bytes.get(), copy.size);
    ApiParameterWriter out(64);
    ApiParameterWriter err(64);
    log.calls.clear();
    try {
      const int32_t code = command->Execute(reader, out, err);
      // The doubles answer 0; anything else is the command's own answer.
      check(code == 0 || code == -1 || code == -2);
      check(log.calls.size() <= 1);
    } catch (const SimpleXmlException& e) {
      check(e.offset < copy.size);
    }
    check(!out.stream().Overflowed() && !err.stream().Overflowed());
  }
  return 0;
}
