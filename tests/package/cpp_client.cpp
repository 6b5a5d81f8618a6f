// A C++ client of an installed quenvex: its public header (with the value records) and its
// library, nothing else.
#include <quenvex/quenvex.h>

#include <cstdio>

int main() {
  // Without a library object a typed operation answers -11 and asks no controller.
  const Addr drive(0, Addr::NotSet, 2, Addr::NotSet, Addr::NotSet, Addr::NotSet);
  const Ret r = korxDeleteLogicalDrive(drive);
  if (r.getReturnCode() != -11) {
    std::fprintf(stderr, "korxDeleteLogicalDrive without a library object answered %d, expected -11\n",
                 r.getReturnCode());
    return 1;
  }
  std::printf("quenvex %s\n", QUENVEX_VERSION);
  return 0;
}
