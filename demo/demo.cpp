#include <cstdio>

int main() {
  std::printf("quenvex demo\n");
  return 0;
}
