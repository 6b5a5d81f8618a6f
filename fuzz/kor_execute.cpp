// Fuzzes the string-command entry: a command text and a parameter text (split at the first
// NUL byte of the input) against a library object with a small configuration, into result and
// error blocks whose sizes come from the input. Nothing may be written past the blocks and no
// exception may leave the entry.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../tests/support/LibraryFixture.h"

namespace {

struct Library {
  Library() {
    quenvex_test::addTestLibraryCommands(&object, script);
    object.buildSystemConfig();
  }
  quenvex_test::BuildScript script;
  KorQuenvexC object;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Library* library = new Library;
  if (size < 2) return 0;
  const uint32_t outCapacity = data[0] * 16u;
  const uint32_t errCapacity = data[1] * 2u;
  data += 2;
  size -= 2;
  const uint8_t* split = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t commandSize = split != nullptr ? static_cast<size_t>(split - data) : size;
  const size_t paramsSize = split != nullptr ? size - commandSize - 1 : 0;
  // Exact-size copies, no terminator: the entry must not read past them.
  std::vector<char> command(data, data + commandSize);
  std::vector<char> params(split != nullptr ? split + 1 : data + size, data + size);
  const size_t guard = 16;
  std::vector<char> out(outCapacity + guard, '#');
  std::vector<char> err(errCapacity + guard, '#');
  uint32_t outLength = outCapacity;
  uint32_t errLength = errCapacity;
  library->object.Execute(command.empty() ? nullptr : command.data(), static_cast<uint32_t>(command.size()),
                          paramsSize != 0 ? params.data() : nullptr, static_cast<uint32_t>(paramsSize), out.data(),
                          &outLength, err.data(), &errLength);
  for (size_t i = outCapacity; i < out.size(); ++i) {
    if (out[i] != '#') __builtin_trap();
  }
  for (size_t i = errCapacity; i < err.size(); ++i) {
    if (err[i] != '#') __builtin_trap();
  }
  if (outLength > outCapacity || errLength > errCapacity) __builtin_trap();
  // A rebuild now and then, so commands run on fresh trees too.
  if (library->script.builds > 1000) {
    delete library;
    library = new Library;
  }
  return 0;
}
