/* One management session in C through the library's string-command entry alone (korExecute),
 * on the test library's simulated host. Each step runs its commands, reads the documents with
 * libxml2 (a parser independent of the library's) and checks them by XPath, and checks the
 * requests the host received during the step. The session ends with the library finished and
 * nothing of it left: no connection, thread or descriptor more than before it began. */
#include <dirent.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quenvex/quenvex.h"
#include "tests/e2e/quenvex_e2e.h"

/* The host of the session: its controllers are numbered 0 to CONTROLLERS-1. */
#define SCENARIO "two-controllers"
#define CONTROLLERS 2

static int failures = 0;
static int passes = 0;
static const char* step = "";

static void check(int ok, const char* format, ...) {
  if (ok) {
    ++passes;
    return;
  }
  ++failures;
  va_list args;
  va_start(args, format);
  fprintf(stderr, "FAILED [%s] ", step);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
  va_end(args);
}

/* ---- The library ------------------------------------------------------------------------- */

typedef struct {
  int code;
  char* out; /* NUL-terminated */
  char* err;
} Result;

/* A command and its parameters from fresh copies (the entry cuts its texts up in place). */
static Result run(const char* command, const char* params) {
  enum { OUT_SIZE = 1 << 22, ERR_SIZE = 1 << 16 };
  Result r = {0, calloc(OUT_SIZE, 1), calloc(ERR_SIZE, 1)};
  char* commandText = strdup(command);
  char* paramText = params != NULL ? strdup(params) : NULL;
  unsigned long outLength = OUT_SIZE - 1;
  unsigned long errLength = ERR_SIZE - 1;
  if (r.out == NULL || r.err == NULL || commandText == NULL || (params != NULL && paramText == NULL)) {
    fprintf(stderr, "out of memory\n");
    exit(2);
  }
  r.code = korExecute(commandText, strlen(commandText), paramText, paramText != NULL ? strlen(paramText) : 0, r.out,
                      &outLength, r.err, &errLength);
  r.out[outLength < OUT_SIZE ? outLength : OUT_SIZE - 1] = 0;
  r.err[errLength < ERR_SIZE ? errLength : ERR_SIZE - 1] = 0;
  free(commandText);
  free(paramText);
  return r;
}

static void release(Result* r) {
  free(r->out);
  free(r->err);
}

/* ---- Documents --------------------------------------------------------------------------- */

static xmlDocPtr parse(const char* text) {
  xmlDocPtr doc = xmlReadMemory(text, (int)strlen(text), "session.xml", NULL, XML_PARSE_NONET);
  check(doc != NULL, "libxml2 rejects the document: %.300s", text);
  return doc;
}

static xmlXPathObjectPtr evaluate(xmlDocPtr doc, const char* expression) {
  xmlXPathContextPtr context = xmlXPathNewContext(doc);
  xmlXPathObjectPtr value = context != NULL ? xmlXPathEvalExpression(BAD_CAST expression, context) : NULL;
  xmlXPathFreeContext(context);
  if (value == NULL) {
    fprintf(stderr, "bad XPath expression: %s\n", expression);
    exit(2);
  }
  return value;
}

static double number(xmlDocPtr doc, const char* expression) {
  if (doc == NULL) return -1;
  xmlXPathObjectPtr value = evaluate(doc, expression);
  const double n = xmlXPathCastToNumber(value);
  xmlXPathFreeObject(value);
  return n;
}

/* The expression's string value, in `out` (cut to its size). */
static const char* text(xmlDocPtr doc, const char* expression, char* out, size_t size) {
  out[0] = 0;
  if (doc == NULL) return out;
  xmlXPathObjectPtr value = evaluate(doc, expression);
  xmlChar* s = xmlXPathCastToString(value);
  snprintf(out, size, "%s", s != NULL ? (const char*)s : "");
  xmlFree(s);
  xmlXPathFreeObject(value);
  return out;
}

/* ---- The host ---------------------------------------------------------------------------- */

/* The requests received since the last call, one a line (to be freed). */
static char* requests(void) {
  unsigned long length = 0;
  char* block = NULL;
  int rc = QUENVEX_E2E_TOO_SMALL;
  while (rc == QUENVEX_E2E_TOO_SMALL) {
    free(block);
    length += 4096;
    block = malloc(length);
    if (block == NULL) exit(2);
    rc = quenvexE2eRequests(block, &length);
  }
  check(rc == QUENVEX_E2E_OK, "the host's requests cannot be read (%d)", rc);
  quenvexE2eResetRequests();
  return block;
}

/* How many of the lines of `list` are `line`. */
static int lines(const char* list, const char* line) {
  const size_t n = strlen(line);
  int count = 0;
  for (const char* at = list; *at != 0;) {
    const char* end = strchr(at, '\n');
    const size_t length = end != NULL ? (size_t)(end - at) : strlen(at);
    if (length == n && strncmp(at, line, n) == 0) ++count;
    at += length + (end != NULL ? 1 : 0);
  }
  return count;
}

/* Lines of `list` whose adapter is `adapter` and whose request begins with `request`. */
static int linesOf(const char* list, int adapter, const char* request) {
  char prefix[64];
  snprintf(prefix, sizeof prefix, "%d %s", adapter, request);
  const size_t n = strlen(prefix);
  int count = 0;
  for (const char* at = list; *at != 0;) {
    const char* end = strchr(at, '\n');
    const size_t length = end != NULL ? (size_t)(end - at) : strlen(at);
    if (length >= n && strncmp(at, prefix, n) == 0 && (length == n || at[n] == ' ')) ++count;
    at += length + (end != NULL ? 1 : 0);
  }
  return count;
}

/* ---- The process ------------------------------------------------------------------------- */

typedef struct {
  int threads;
  int descriptors;
} Resources;

static Resources resources(void) {
  Resources r = {-1, 0};
  FILE* status = fopen("/proc/self/status", "r");
  char line[256];
  while (status != NULL && fgets(line, sizeof line, status) != NULL)
    if (strncmp(line, "Threads:", 8) == 0) r.threads = atoi(line + 8);
  if (status != NULL) fclose(status);
  DIR* fds = opendir("/proc/self/fd");
  for (struct dirent* e; fds != NULL && (e = readdir(fds)) != NULL;)
    if (e->d_name[0] != '.') ++r.descriptors;
  if (fds != NULL) closedir(fds);
  return r;
}

/* ---- The steps --------------------------------------------------------------------------- */

/* The configuration as the library builds it and writes it. */
static xmlDocPtr configuration(void) {
  Result built = run("<exec method=\"buildConfig\"/>", NULL);
  check(built.code == 0, "buildConfig answers %d: %s", built.code, built.err);
  release(&built);
  Result tree = run("<exec method=\"getObjectTree\"/>", NULL);
  check(tree.code == 0, "getObjectTree answers %d: %s", tree.code, tree.err);
  xmlDocPtr doc = parse(tree.out);
  release(&tree);
  return doc;
}

static void stepConfiguration(void) {
  step = "configuration";
  xmlDocPtr doc = configuration();
  char value[256];
  check(strcmp(text(doc, "name(/*)", value, sizeof value), "Quenvex") == 0, "the root is %s", value);
  check(strcmp(text(doc, "string(/Quenvex/@version)", value, sizeof value), QUENVEX_VERSION) == 0,
        "the root's version is %s", value);
  check(number(doc, "count(//Controller)") == CONTROLLERS, "%g controllers", number(doc, "count(//Controller)"));
  for (int n = 0; n < CONTROLLERS; ++n) {
    char expression[128];
    snprintf(expression, sizeof expression, "count(//Controller[@controllerID='%d'][@controllerStatus='0'])", n);
    check(number(doc, expression) == 1, "controller %d is not there, reachable, once", n);
  }
  xmlFreeDoc(doc);

  /* Every node is looked at; each controller gets one connection of its own, which asks once
   * whether the controller is paused. */
  char* asked = requests();
  for (int n = 0; n < 16; ++n) check(linesOf(asked, n, "Open") >= 1, "node %d was not looked at", n);
  for (int n = 0; n < CONTROLLERS; ++n) {
    char line[64];
    snprintf(line, sizeof line, "%d SendFib 704", n);
    check(lines(asked, line) == 1, "controller %d: %d pause questions", n, lines(asked, line));
  }
  for (int n = CONTROLLERS; n < 16; ++n)
    check(linesOf(asked, n, "SendFib") == 0, "node %d without a controller was sent FIBs", n);
  free(asked);
}

static void stepFinish(Resources before) {
  step = "finish";
  korFinish();
  check(quenvexE2eOpenDescriptors() == 0, "%d of the host's descriptors still open", quenvexE2eOpenDescriptors());
  for (int n = 0; n < CONTROLLERS; ++n) {
    unsigned long opened = 0;
    unsigned long closed = 0;
    quenvexE2eConnections(n, &opened, &closed);
    check(opened == closed, "controller %d: %lu connections opened, %lu closed", n, opened, closed);
  }
  /* Closing is all the finish asks of the controllers. */
  char* asked = requests();
  for (int n = 0; n < CONTROLLERS; ++n) {
    check(linesOf(asked, n, "Close") >= 1, "controller %d was not closed", n);
    check(linesOf(asked, n, "SendFib") == 0 && linesOf(asked, n, "Open") == 0, "controller %d was asked more", n);
  }
  free(asked);
  const Resources after = resources();
  check(after.threads == before.threads, "%d threads before the session, %d after", before.threads, after.threads);
  check(after.descriptors == before.descriptors, "%d descriptors before the session, %d after", before.descriptors,
        after.descriptors);
  check(quenvexE2eScenario("empty") == QUENVEX_E2E_OK, "the host cannot be taken away");
}

int main(void) {
  const Resources before = resources();
  if (quenvexE2eScenario(SCENARIO) != QUENVEX_E2E_OK) {
    fprintf(stderr, "no scenario %s\n", SCENARIO);
    return 2;
  }
  stepConfiguration();
  stepFinish(before);
  xmlCleanupParser();
  printf("%d passed, %d failed\n", passes, failures);
  return failures == 0 ? 0 : 1;
}
