/* A C client of an installed quenvex: its public header and its library, nothing else. */
#include <quenvex/quenvex.h>
#include <stdio.h>

int main(void) {
  /* No library object was made, so there is nothing to release and no controller is asked. */
  korFinish();
  printf("quenvex %s\n", QUENVEX_VERSION);
  return 0;
}
