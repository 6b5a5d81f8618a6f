/* The test library's scratch root lives as long as the library: a process that loaded it finds
 * it in place, and it is gone once that process has ended. (C: the header is a C client's.) */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "quenvex/quenvex.h"
#include "tests/e2e/quenvex_e2e.h"

int main(void) {
  char root[4096];
  struct stat status;
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return 2;
  const pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    /* The child's copy of the library unloads at its exit: the root goes with it. */
    const char* path = quenvexE2eRoot();
    const int ok = stat(path, &status) == 0 && S_ISDIR(status.st_mode) && strcmp(quenvexE2eScenarioName(), "empty") == 0;
    if (write(pipeEnds[1], path, strlen(path) + 1) < 0) exit(3);
    exit(ok ? 0 : 1);
  }
  close(pipeEnds[1]);
  size_t got = 0;
  ssize_t n;
  while (got < sizeof root && (n = read(pipeEnds[0], root + got, sizeof root - got)) > 0) got += (size_t)n;
  int childStatus = 0;
  if (waitpid(child, &childStatus, 0) != child || !WIFEXITED(childStatus)) return 2;
  if (got == 0 || root[got - 1] != 0) {
    fprintf(stderr, "no root path from the child\n");
    return 1;
  }
  if (WEXITSTATUS(childStatus) != 0) {
    fprintf(stderr, "the loaded library had no root at %s, or another scenario than empty\n", root);
    return 1;
  }
  if (stat(root, &status) == 0 || errno != ENOENT) {
    fprintf(stderr, "%s is still there after the process ended\n", root);
    return 1;
  }
  /* This process's root was the same directory: korFinish with nothing made touches nothing. */
  korFinish();
  printf("%s made at load and removed at unload\n", root);
  return 0;
}
