/* A native C client of the shared library: only the public header and -lquenvex. */
#include <stdio.h>
#include <string.h>

#include "quenvex/quenvex.h"

static int failures = 0;
static int passes = 0;

/* A failed check is only counted and reported, so the checks after it still run and main turns the
   total into the exit status. */
static void expect(int condition, const char* what) {
  if (condition) {
    ++passes;
  } else {
    ++failures;
    fprintf(stderr, "FAILED: %s\n", what);
  }
}

int main(void) {
  char command[128];
  char out[4096];
  char err[512];
  unsigned long outLength = sizeof out;
  unsigned long errLength = sizeof err;

  /* The very first call makes the library object and runs the command. */
  strcpy(command, "<exec method=\"enumMethods\"/>");
  int code = korExecute(command, strlen(command), NULL, 0, out, &outLength, err, &errLength);
  expect(code == 0, "enumMethods answers 0");
  /* The length is tested first, so an empty answer never leads strstr into the uninitialised out
     buffer. */
  expect(outLength > 0 && strstr(out, "<method name=\"getObjectTree\"") != NULL, "the library's commands are listed");
  expect(errLength == 0, "no error text");

  strcpy(command, "<exec method=\"deleteLogicalDrive\" adapterID=\"0\" logicalDriveID=\"2\"/>");
  /* Each length goes in as the capacity of its buffer and comes back as the length written, so
     both are set again before a call that needs room. */
  outLength = sizeof out;
  errLength = sizeof err;
  expect(korExecute(command, strlen(command), NULL, 0, out, &outLength, err, &errLength) == -1,
         "no configuration: no such command");
  expect(outLength == 0 && errLength == 0, "lengths 0 on failure");

  strcpy(command, "<param x=\"1\"/>");
  /* Both lengths are still 0 from the failed call above, so -16 is expected even with no capacity
     offered. */
  expect(korExecute(command, strlen(command), NULL, 0, out, &outLength, err, &errLength) == -16, "no exec: -16");
  expect(korExecute(NULL, 0, NULL, 0, out, &outLength, err, &errLength) == -16, "no text: -16");

  strcpy(command, "<exec method=getObject/>");
  expect(korExecute(command, strlen(command), NULL, 0, out, &outLength, err, &errLength) == -2,
         "malformed command text: -2");

  strcpy(command, "<exec method=\"getObjectTree\"/>");
  /* The capacity is understated: out holds 4096 bytes but the call is told 10, which forces the
     overflow. */
  outLength = 10;
  errLength = sizeof err;
  expect(korExecute(command, strlen(command), NULL, 0, out, &outLength, err, &errLength) == -14,
         "result block too small: -14");
  expect(outLength == 0, "nothing reported on overflow");

  korFinish();
  korFinish(); /* the second call does nothing */
  printf("%d passed, %d failed\n", passes, failures);
  return failures == 0 ? 0 : 1;
}
