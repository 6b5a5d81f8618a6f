// A native C++ client of the shared library's korx family: only the public header and
// -lquenvex.
#include <cstdio>
#include <cstring>
#include <vector>

#include "quenvex/quenvex.h"

namespace {

int failures = 0;
int passes = 0;

void expect(bool condition, const char* what) {
  if (condition) {
    ++passes;
  } else {
    ++failures;
    std::fprintf(stderr, "FAILED: %s\n", what);
  }
}

// Shortens the checks that need only the return code; those that also need the second value keep
// the Ret and read words[1].
int code(const Ret& r) { return r.getReturnCode(); }

}  // namespace

int main() {
  const Addr logical(0, Addr::NotSet, 2, Addr::NotSet, Addr::NotSet, Addr::NotSet);

  // Forwarding forms answer -11 until a creating call made the library object.
  expect(code(korxDeleteLogicalDrive(logical)) == -11, "no library object: -11");
  // The checks from here to the first korxGetControllerCount depend on no library object existing
  // yet, so a creating call must not be moved above them.
  LogicalDriveSpec spec(EnumRaidLevel(5), EnumStripeSize(3), "data");
  spec.addChunk(0, 1, 0, 2048, 0, EnumChunkType(1));
  expect(code(korxCreateLogicalDrive(logical, spec)) == -11, "create without library object: -11");

  char small[63];
  expect(code(korxGetSystemConfig(small, sizeof small)) == -14, "63 bytes: -14 before anything");
  // Had the rejected call above made the object, this would answer -12, as it does after the
  // controller count below.
  expect(code(korxDeleteLogicalDrive(logical)) == -11, "... and no library object was made");

  std::vector<char> tasks(64);
  // One byte less than the vector holds; with the full 64 the size check passes and the missing
  // library object is reported instead.
  unsigned long length = 63;
  expect(code(korxGetTasks(logical, tasks.data(), length)) == -14, "tasks into 63 bytes: -14 first");
  length = tasks.size();
  expect(code(korxGetTasks(logical, tasks.data(), length)) == -11, "tasks without library object: -11");

  // Starts at a nonzero value so that the 0 checked below must have been written by the call.
  unsigned long count = 7;
  // This host has no controllers: the enumeration answers 3.
  const Ret counted = korxGetControllerCount(count);
  expect(code(counted) == -5 && counted.words[1] == 3 && count == 0, "a creating call; no controller: -5, 3, 0");
  expect(code(korxDeleteLogicalDrive(logical)) == -12, "library object, no configuration: -12");
  expect(code(korxCreateLogicalDrive(logical, spec)) == -12, "create: -12");
  // Starts as true so that a failing call that wrote false would be noticed.
  bool supported = true;
  expect(code(korxSupportsMethod(logical, "deleteLogicalDrive", supported)) == -12 && supported,
         "supportsMethod: -12, answer untouched");

  std::vector<char> config(4096);
  const Ret built = korxGetSystemConfig(config.data(), config.size());
  expect(code(built) == 0 && built.words[1] == 3, "a configuration without controllers: 0, 3");
  // Comparing with config.data() requires the first match at offset 0, so the text must begin with
  // the Quenvex element.
  expect(std::strstr(config.data(), "<Quenvex ") == config.data() && std::strstr(config.data(), "<System ") != nullptr &&
             std::strstr(config.data(), "<Controller") == nullptr,
         "the library and an empty system");

  korFinish();
  expect(code(korxDeleteLogicalDrive(logical)) == -11, "after korFinish: -11 again");
  // The delete above made no new library object, so this call runs with nothing left to finish.
  korFinish();
  std::printf("%d passed, %d failed\n", passes, failures);
  return failures == 0 ? 0 : 1;
}
