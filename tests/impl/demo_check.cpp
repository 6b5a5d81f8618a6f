// Runs the demo (the command given by the arguments) and checks its document as the
// configuration tests check theirs: well-formed, and equal to tests/impl/golden/demo.xml.
#include <cstdio>
#include <iostream>
#include <string>

#include "support/XmlCheck.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: demo_check [emulator ...] demo\n";
    return 2;
  }
  std::string command;
  for (int i = 1; i < argc; ++i) command += std::string(i > 1 ? " '" : "'") + argv[i] + "'";
  FILE* demo = popen(command.c_str(), "r");
  if (demo == nullptr) {
    std::cerr << "cannot run " << command << "\n";
    return 2;
  }
  std::string out;
  char block[4096];
  for (size_t n; (n = std::fread(block, 1, sizeof block, demo)) > 0;) out.append(block, n);
  const int status = pclose(demo);
  if (status != 0) {
    std::cerr << "the demo failed (" << status << ")\n" << out;
    return 1;
  }
  const testing::AssertionResult matches = quenvex_test::MatchesGolden(out, "demo.xml");
  if (!matches) {
    std::cerr << matches.message() << "\n";
    return 1;
  }
  std::cout << "the demo's document matches demo.xml\n";
  return 0;
}
