/* One management session in C through the library's string-command entry alone (korExecute),
 * on the test library's simulated host. Each step runs its commands, reads the documents with
 * libxml2 (a parser independent of the library's) and checks them by XPath, and checks the
 * requests the host received during the step. The session ends with the library finished and
 * nothing of it left: no connection, thread or descriptor more than before it began. */
#include <dirent.h>
#include <pthread.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "quenvex/quenvex.h"
#include "tests/e2e/quenvex_e2e.h"

/* The host of the session (tests/e2e/scenarios.cpp): controllers 0 and 1, a cluster pair with
 * three shared disks, container 0 a mirror on two of controller 0's disks; controller 1
 * vanishes in mid-session. */
#define SCENARIO "session"
#define CONTROLLERS 2
/* The wall clock of the session, held still: 2026-01-01 00:00:00 UTC. */
#define SESSION_TIME 1767225600UL
#define SESSION_DATE "1767225600"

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

/* The requests a step sent, without what the library's own threads ask meanwhile: the event
 * threads' polls and the container ids they turn into unique ids for the events they take. */
static char* stepRequests(void) {
  char* asked = requests();
  char* kept = asked;
  for (char* at = asked; *at != 0;) {
    char* end = strchr(at, '\n');
    const size_t length = end != NULL ? (size_t)(end - at) + 1 : strlen(at);
    const int background = strstr(at, " GetNextAdapterFib") != NULL && strstr(at, " GetNextAdapterFib") < at + length;
    const char* uid = strstr(at, " SendFib 500 class=2 sub=165");
    if (!background && !(uid != NULL && uid < at + length)) {
      memmove(kept, at, length);
      kept += length;
    }
    at += length;
  }
  *kept = 0;
  return asked;
}

/* Whether `asked` is exactly `expected` (both one request a line). */
static void exactly(const char* asked, const char* expected, const char* what) {
  check(strcmp(asked, expected) == 0, "%s: the host was asked\n%s-- instead of\n%s", what, asked, expected);
}

/* Connections of the adapter opened and closed in all. */
static void connections(int adapter, unsigned long opened, unsigned long closed) {
  unsigned long o = 0;
  unsigned long c = 0;
  check(quenvexE2eConnections(adapter, &o, &c) == QUENVEX_E2E_OK, "no counts of controller %d", adapter);
  check(o == opened && c == closed, "controller %d: %lu connections opened and %lu closed, expected %lu and %lu",
        adapter, o, c, opened, closed);
}

/* 10 ms. */
static void sleepTick(void) {
  const struct timespec tick = {0, 10 * 1000 * 1000};
  nanosleep(&tick, NULL);
}

/* ---- The steps --------------------------------------------------------------------------- */

/* A controller command on the node `where` names. */
static Result command(const char* method, const char* where, const char* params) {
  char text[256];
  snprintf(text, sizeof text, "<exec method=\"%s\" %s/>", method, where);
  return run(text, params);
}

/* The golden files' directory (the first argument); QUENVEX_UPDATE_GOLDEN set writes them anew. */
static const char* goldenDirectory = NULL;

/* Whether `text` is the golden file `name` byte for byte. */
static void matchesGolden(const char* text, const char* name) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", goldenDirectory, name);
  if (getenv("QUENVEX_UPDATE_GOLDEN") != NULL) {
    FILE* out = fopen(path, "wb");
    check(out != NULL && fwrite(text, 1, strlen(text), out) == strlen(text), "%s cannot be written", path);
    if (out != NULL) fclose(out);
  }
  FILE* in = fopen(path, "rb");
  check(in != NULL, "no golden file %s", path);
  if (in == NULL) return;
  size_t at = 0;
  int c;
  while ((c = fgetc(in)) != EOF && text[at] != 0 && (char)c == text[at]) ++at;
  const int same = c == EOF && text[at] == 0;
  fclose(in);
  check(same, "the document differs from %s at byte %zu: ...%.160s", path, at, text + (at > 60 ? at - 60 : 0));
}

/* The configuration as the library builds it and writes it (to be released). */
static Result configurationText(void) {
  Result built = run("<exec method=\"buildConfig\"/>", NULL);
  check(built.code == 0, "buildConfig answers %d: %s", built.code, built.err);
  release(&built);
  Result tree = run("<exec method=\"getObjectTree\"/>", NULL);
  check(tree.code == 0, "getObjectTree answers %d: %s", tree.code, tree.err);
  return tree;
}

/* The configuration, parsed (equal to the golden file `golden` when one is named). */
static xmlDocPtr configuration(const char* golden) {
  Result tree = configurationText();
  if (golden != NULL) matchesGolden(tree.out, golden);
  xmlDocPtr doc = parse(tree.out);
  release(&tree);
  return doc;
}

/* The configuration at the end of a step, written to the directory QUENVEX_SESSION_TRANSCRIPT
 * names (when set) as c-<name>.xml: the Java session writes its own at the same steps, and the
 * two must be the same byte for byte. The build's requests are no step's. */
static void checkpoint(const char* name) {
  Result tree = configurationText();
  const char* directory = getenv("QUENVEX_SESSION_TRANSCRIPT");
  if (directory != NULL) {
    char path[4096];
    snprintf(path, sizeof path, "%s/c-%s.xml", directory, name);
    FILE* out = fopen(path, "wb");
    check(out != NULL && fwrite(tree.out, 1, strlen(tree.out), out) == strlen(tree.out), "%s cannot be written", path);
    if (out != NULL) fclose(out);
  }
  release(&tree);
  free(stepRequests());
}

static void stepConfiguration(void) {
  step = "configuration";
  xmlDocPtr doc = configuration("session_first.xml");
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
  /* The scenario's disks, and controller 0's logical drive on the first two of them. */
  check(number(doc, "count(//Controller[@controllerID='0']//HardDrive)") == 11 &&
            number(doc, "count(//Controller[@controllerID='1']//HardDrive)") == 5,
        "%g and %g hard drives", number(doc, "count(//Controller[@controllerID='0']//HardDrive)"),
        number(doc, "count(//Controller[@controllerID='1']//HardDrive)"));
  check(number(doc, "count(//LogicalDrive)") == 1 &&
            number(doc, "count(//Controller[@controllerID='0']//LogicalDrive[@logicalDriveID='0']/Chunk)") == 2,
        "not logical drive 0 of two chunks on controller 0 alone");
  xmlFreeDoc(doc);

  /* Every node is looked at; each controller gets one connection of its own, which asks once
   * whether the controller is paused. */
  char* asked = stepRequests();
  for (int n = 0; n < 16; ++n) check(linesOf(asked, n, "Open") >= 1, "node %d was not looked at", n);
  for (int n = 0; n < CONTROLLERS; ++n) {
    char line[64];
    snprintf(line, sizeof line, "%d SendFib 704", n);
    check(lines(asked, line) == 1, "controller %d: %d pause questions", n, lines(asked, line));
    connections(n, 1, 0);
  }
  for (int n = CONTROLLERS; n < 16; ++n)
    check(linesOf(asked, n, "SendFib") == 0, "node %d without a controller was sent FIBs", n);
  free(asked);
}

/* "getEvents" on a controller: the event log (null when the command failed). */
static xmlDocPtr events(int adapter, int expected) {
  char where[64];
  snprintf(where, sizeof where, "adapterID=\"%d\"", adapter);
  Result r = command("getEvents", where, NULL);
  check(r.code == expected, "getEvents on %d answers %d: %s", adapter, r.code, r.err);
  xmlDocPtr doc = r.code == 0 ? parse(r.out) : NULL;
  release(&r);
  return doc;
}

/* ---- Logical drives ---------------------------------------------------------------------- */

/* The extents a session asks for: 64 KiB aligned, as the controller takes them. */
#define ALIGN_BLOCKS 128
#define EXTENT_BLOCKS 10240

/* Where the free space of controller 0's disk `device` begins in the document: past the
 * reserved start and every chunk within the usable blocks, aligned. */
static unsigned long freeStart(xmlDocPtr doc, int device) {
  char drive[128];
  char expression[256];
  snprintf(drive, sizeof drive, "//Controller[@controllerID='0']//HardDrive[@channelID='0'][@deviceID='%d']", device);
  snprintf(expression, sizeof expression, "number(%s/@korNumUsableBlocks)", drive);
  const double usableEnd = number(doc, expression) + ALIGN_BLOCKS;
  snprintf(expression, sizeof expression, "count(%s/Chunk)", drive);
  const int chunks = (int)number(doc, expression);
  double end = 0;
  for (int i = 1; i <= chunks; ++i) {
    snprintf(expression, sizeof expression, "number(%s/Chunk[%d]/@startBlock)", drive, i);
    const double start = number(doc, expression);
    snprintf(expression, sizeof expression, "number(%s/Chunk[%d]/@numBlocks)", drive, i);
    if (start < usableEnd && start + number(doc, expression) > end) end = start + number(doc, expression);
  }
  const unsigned long aligned = ((unsigned long)end + ALIGN_BLOCKS - 1) / ALIGN_BLOCKS * ALIGN_BLOCKS;
  check(aligned + EXTENT_BLOCKS <= usableEnd, "disk %d has no room left (free from %lu)", device, aligned);
  return aligned;
}

/* One logical drive a session asks for: its level, its members (disks of controller 0, -1 ends
 * the list; a RAID 50's second group from `secondGroup` on) and the level the document shows. */
typedef struct {
  int level;
  int disks[7];
  int secondGroup;
  int shown;
} NewDrive;

/* Waits (at most 5 s) until controller 0's event log shows the container's addition and, when
 * `delayed`, the change of its task priority that the library itself announces last: the
 * controller's notices of the creation are all in by then. A zeroing the creation starts shows
 * as a change of the drive's file system. */
static void awaitAddition(unsigned container, int delayed) {
  char added[160];
  char priority[160];
  snprintf(added, sizeof added,
           "count(/eventlog/event[@eventType='KOR_EM_CONTAINER_CHANGE'][@adapterID='0'][@logicalDriveID='%u'])", container);
  snprintf(priority, sizeof priority,
           "count(/eventlog/event[@eventType='KOR_EM_PRIORITY_CHANGE'][@adapterID='0'][@logicalDriveID='%u'])", container);
  double seenAdded = 0;
  double seenPriority = delayed ? 0 : 1;
  for (int wait = 0; wait < 500 && (seenAdded == 0 || seenPriority == 0); ++wait) {
    xmlDocPtr doc = events(0, 0);
    seenAdded += number(doc, added);
    if (delayed) seenPriority += number(doc, priority);
    check(number(doc, "count(/eventlog/event[@eventType!='KOR_EM_CONTAINER_CHANGE'][@eventType!='KOR_EM_PRIORITY_CHANGE']"
                      "[@eventType!='KOR_EM_FILE_SYSTEM_CHANGE'])") == 0,
          "another event");
    xmlFreeDoc(doc);
    if (seenAdded == 0 || seenPriority == 0) sleepTick();
  }
  check(seenAdded == 1 && seenPriority == 1, "the addition of container %u is not in the event log once", container);
}

/* The next document once the library has let go of what it kept of the old layout (its event
 * thread takes the controller's notice on its own): logical drive `id` shows with `chunks`
 * chunks of the controller's, none failed (at most 5 s). */
static xmlDocPtr documentShowing(unsigned id, int chunks) {
  char expression[256];
  snprintf(expression, sizeof expression,
           "count(//Controller[@controllerID='0']/LogicalDrive[@logicalDriveID='%u'][@state!='1']/Chunk[@attachmentType='KorChunkAttach'])",
           id);
  xmlDocPtr doc = configuration(NULL);
  for (int wait = 0; wait < 500 && number(doc, expression) != chunks; ++wait) {
    xmlFreeDoc(doc);
    sleepTick();
    doc = configuration(NULL);
  }
  free(stepRequests());
  return doc;
}

/* Asks for the drive with `params`; its number, checked against `expected`. The step's
 * requests: one write connection of its own with one creation (`creation`) and, unless
 * `noDelay`, the task delay; nothing of controller 1. */
static unsigned createDrive(const char* params, unsigned expected, const char* creation, int noDelay) {
  Result r = command("createLogicalDrive", "adapterID=\"0\"", params);
  unsigned made = 0;
  const char* misc = strstr(r.err, "<misc u32=\"");
  if (misc != NULL) made = (unsigned)strtoul(misc + 11, NULL, 10);
  if (noDelay) {
    check(r.code == 0 && r.err[0] == 0, "createLogicalDrive answers %d: %s", r.code, r.err);
    made = expected;
  } else {
    check(r.code == 0 && made == expected, "createLogicalDrive answers %d: %s (container %u expected)", r.code, r.err,
          expected);
  }
  release(&r);
  char* asked = stepRequests();
  check(linesOf(asked, 0, "Open") == 1 && linesOf(asked, 0, "Close") == 1, "not one connection of its own");
  check(lines(asked, creation) == 1, "%d creations", lines(asked, creation));
  check(lines(asked, "0 SendFib 500 class=2 sub=179") + lines(asked, "0 SendFib 500 class=2 sub=171") == 1,
        "another creation");
  check(lines(asked, "0 SendFib 500 class=2 sub=25") == (noDelay ? 0 : 1), "%d delays set",
        lines(asked, "0 SendFib 500 class=2 sub=25"));
  check(linesOf(asked, 1, "SendFib") == 0 && linesOf(asked, 1, "Open") == 0, "controller 1 was asked");
  free(asked);
  /* The controller announces the new container on its event channels. */
  const unsigned container[] = {made};
  check(quenvexE2eRaiseNotify(0, 4, container, 1) == QUENVEX_E2E_OK, "no event raised on controller 0");
  awaitAddition(made, !noDelay);
  free(stepRequests());
  return made;
}

/* The drive in the document: of its level and name, optimal, and of `chunks` chunks. */
static void shownDrive(xmlDocPtr doc, unsigned id, int level, const char* name, int chunks) {
  char drive[160];
  char expression[640];
  snprintf(drive, sizeof drive, "//Controller[@controllerID='0']/LogicalDrive[@logicalDriveID='%u']", id);
  snprintf(expression, sizeof expression, "count(%s[@raidLevel='%d'][@logicalName='%s'][@state='2'])", drive, level, name);
  check(number(doc, expression) == 1, "logical drive %u is not an optimal %s of level %d", id, name, level);
  snprintf(expression, sizeof expression, "count(%s/Chunk)", drive);
  check(number(doc, expression) == chunks, "logical drive %u has %g chunks, not %d", id, number(doc, expression),
        chunks);
}

static void stepCreateLogicalDrives(void) {
  step = "logical drives";
  /* The first look opens controller 0's event channel: nothing was queued before it. The
   * additions of the drives made here show in it. */
  xmlDocPtr doc = events(0, 0);
  check(number(doc, "count(/eventlog)") == 1 && number(doc, "count(/eventlog/*)") == 0,
        "not an empty event log before the channel was open");
  xmlFreeDoc(doc);
  char* asked = stepRequests();
  exactly(asked, "0 OpenAdapterFib\n", "the first look");
  free(asked);

  /* Every level of disk extents; a multi-member volume shows as level 13 whichever of the
   * volume levels made it. */
  static const NewDrive drives[] = {
      {0, {2, 3, -1}, 0, 0},
      {1, {4, 5, -1}, 0, 1},
      {5, {0, 1, 2, -1}, 0, 5},
      {9, {2, 3, 4, 5, -1}, 0, 9},
      {11, {0, 1, 2, 3, 4, 5, -1}, 3, 11},
      {13, {0, 1, -1}, 0, 13},
      {15, {3, 4, -1}, 0, 13},
  };
  doc = configuration(NULL);
  free(stepRequests());
  unsigned expected = 1;
  for (size_t d = 0; d < sizeof drives / sizeof drives[0]; ++d, ++expected) {
    const NewDrive* drive = &drives[d];
    char name[16];
    snprintf(name, sizeof name, "Level%d", drive->level);
    char params[2048];
    int at = snprintf(params, sizeof params,
                      "<param raidLevel=\"%d\" stripeSize=\"256\" initMethod=\"1\" taskPriority=\"1\" logicalName=\"%s\"/>",
                      drive->level, name);
    int members = 0;
    unsigned long starts[7];
    for (; drive->disks[members] >= 0; ++members) {
      starts[members] = freeStart(doc, drive->disks[members]);
      at += snprintf(params + at, sizeof params - (size_t)at,
                     "<ChunkSpec channelID=\"0\" deviceID=\"%d\" startBlock=\"%lu\" numBlocks=\"%d\" groupNum=\"%d\" "
                     "chunkType=\"0\"/>",
                     drive->disks[members], starts[members], EXTENT_BLOCKS,
                     drive->secondGroup != 0 && members >= drive->secondGroup ? 1 : 0);
    }
    const unsigned made = createDrive(params, expected, "0 SendFib 500 class=2 sub=179", 0);
    xmlFreeDoc(doc);
    /* The next document shows it, on the extents asked for. */
    doc = documentShowing(made, members);
    shownDrive(doc, made, drive->shown, name, members);
    for (int m = 0; m < members; ++m) {
      char expression[256];
      snprintf(expression, sizeof expression,
               "count(//Controller[@controllerID='0']/LogicalDrive[@logicalDriveID='%u']/Chunk[@channelID='0'][@deviceID='%d']"
               "[@startBlock='%lu'][@numBlocks='%d'])",
               made, drive->disks[m], starts[m], EXTENT_BLOCKS);
      check(number(doc, expression) == 1, "logical drive %u has no chunk at %lu of disk %d", made, starts[m],
            drive->disks[m]);
    }
  }
  /* A RAID volume over the two volumes: the controller moves them out of the host's sight and
   * makes the volume under the first one's number; it shows as one drive on both members'
   * chunks, named as asked (the controller reports a volume of containers, read as level 13). */
  const unsigned volume = createDrive(
      "<param raidLevel=\"14\" stripeSize=\"256\" logicalName=\"Level14\"/><ChunkSpec logicalDriveID=\"6\" chunkType=\"0\"/>"
      "<ChunkSpec logicalDriveID=\"7\" chunkType=\"0\"/>",
      6, "0 SendFib 500 class=2 sub=171", 1);
  xmlFreeDoc(doc);
  doc = documentShowing(volume, 4);
  shownDrive(doc, volume, 13, "Level14", 4);
  check(number(doc, "count(//Controller[@controllerID='0']/LogicalDrive)") == 7 &&
            number(doc, "count(//LogicalDrive[@logicalDriveID='7'])") == 0,
        "%g logical drives of controller 0's own", number(doc, "count(//Controller[@controllerID='0']/LogicalDrive)"));
  xmlFreeDoc(doc);
  connections(0, 9, 8);
}

static void stepEvents(void) {
  step = "events";
  /* A container of controller 0 changes: its log holds the event once, controller 1's none. */
  const unsigned container[] = {0};
  check(quenvexE2eRaiseNotify(0, 4, container, 1) == QUENVEX_E2E_OK, "no event raised on controller 0");
  xmlDocPtr doc = events(0, 0);
  check(number(doc, "count(/eventlog/event)") == 1, "%g events on controller 0", number(doc, "count(/eventlog/event)"));
  check(number(doc, "count(/eventlog/event[@Date='" SESSION_DATE "'])") == 1, "the event's date is not the host's");
  check(number(doc, "count(/eventlog/event[@eventType='KOR_EM_CONTAINER_CHANGE'][@adapterID='0'][@logicalDriveID='0'])") ==
            1,
        "no change of logical drive 0 in the log");
  xmlFreeDoc(doc);
  doc = events(0, 0);
  check(number(doc, "count(/eventlog/event)") == 0, "an event taken twice");
  xmlFreeDoc(doc);
  doc = events(1, 0);
  check(number(doc, "count(/eventlog/event)") == 0, "controller 1 has an event of controller 0");
  xmlFreeDoc(doc);
  char* asked = stepRequests();
  exactly(asked, "1 OpenAdapterFib\n", "the looks after the event");
  free(asked);
}

/* "getTasks" on a controller (null when the command failed). */
static xmlDocPtr tasks(int adapter, int expected, char* err, size_t size) {
  char where[64];
  snprintf(where, sizeof where, "adapterID=\"%d\"", adapter);
  Result r = command("getTasks", where, NULL);
  check(r.code == expected, "getTasks on %d answers %d: %s", adapter, r.code, r.err);
  if (err != NULL) snprintf(err, size, "%s", r.err);
  xmlDocPtr doc = r.code == 0 ? parse(r.out) : NULL;
  release(&r);
  return doc;
}

/* The attribute of task 7 as a number (NaN when there is no such task). */
static double task7(xmlDocPtr doc, const char* attribute) {
  char expression[128];
  snprintf(expression, sizeof expression, "number(/TaskCollection/task[@taskID='7']/@%s)", attribute);
  return number(doc, expression);
}

static void stepTasks(void) {
  step = "tasks";
  /* A zero of logical drive 0, just started. */
  check(quenvexE2eAddJob(0, 7, 101, 0, 1000) == QUENVEX_E2E_OK, "the job cannot be added");
  xmlDocPtr doc = tasks(0, 0, NULL, 0);
  check(number(doc, "count(/TaskCollection/task)") == 1, "%g tasks", number(doc, "count(/TaskCollection/task)"));
  check(number(doc, "count(/TaskCollection/task[@taskID='7'][@adapterID='0'][@logicalDriveID='0'][@taskType='1'])") ==
            1,
        "task 7 is not the zero of logical drive 0");
  check(task7(doc, "taskState") == 2 && task7(doc, "percentComplete") == 0 && task7(doc, "taskPriority") == 2,
        "task 7 is not running at 0 %% with the high priority");
  xmlFreeDoc(doc);
  /* A count, a fetch and the task's details, on the connection the build opened. */
  char* asked = stepRequests();
  exactly(asked, "0 SendFib 700 class=0 sub=100\n0 SendFib 700 class=0 sub=100\n0 SendFib 700 class=0 sub=103\n",
          "getTasks");
  free(asked);

  /* It runs, 10 % a second on the host's clock (which also runs with real time). */
  check(quenvexE2eRunJob(0, 7, 100, 1000) == QUENVEX_E2E_OK, "the job cannot run");
  check(quenvexE2eAdvance(4000) == QUENVEX_E2E_OK, "the clock stands");
  doc = tasks(0, 0, NULL, 0);
  check(task7(doc, "percentComplete") >= 40 && task7(doc, "percentComplete") < 100 && task7(doc, "taskState") == 2,
        "task 7 at %g %% in state %g after 4 s", task7(doc, "percentComplete"), task7(doc, "taskState"));
  xmlFreeDoc(doc);
  free(stepRequests());

  /* The lowest priority: one write connection of its own sets the drive's delay. */
  Result r = command("setTaskPriority", "adapterID=\"0\"", "<param taskID=\"7\" taskPriority=\"0\"/>");
  check(r.code == 0 && r.err[0] == 0, "setTaskPriority answers %d: %s", r.code, r.err);
  release(&r);
  asked = stepRequests();
  check(lines(asked, "0 SendFib 500 class=2 sub=25") == 1, "the delay was set %d times", lines(asked, "0 SendFib 500 class=2 sub=25"));
  check(linesOf(asked, 0, "Open") == 1 && linesOf(asked, 0, "Close") == 1, "not one connection of its own");
  check(linesOf(asked, 1, "SendFib") == 0 && linesOf(asked, 1, "Open") == 0, "controller 1 was asked");
  free(asked);
  connections(0, 10, 9);
  /* The next configuration reads the drive's delay back: the drive and its task show the
   * priority. */
  doc = configuration(NULL);
  check(number(doc, "number(//LogicalDrive[@logicalDriveID='0']/@taskPriority)") == 0, "logical drive 0 at priority %g",
        number(doc, "number(//LogicalDrive[@logicalDriveID='0']/@taskPriority)"));
  xmlFreeDoc(doc);
  free(stepRequests());
  doc = tasks(0, 0, NULL, 0);
  check(task7(doc, "taskPriority") == 0, "task 7 at priority %g after the next configuration", task7(doc, "taskPriority"));
  xmlFreeDoc(doc);
  free(stepRequests());

  /* To completion. */
  check(quenvexE2eAdvance(10000) == QUENVEX_E2E_OK, "the clock stands");
  unsigned done = 0;
  unsigned status = 0;
  check(quenvexE2eJob(0, 7, &done, &status) == QUENVEX_E2E_OK && done == 1000 && status == 1, "the job is not done");
  doc = tasks(0, 0, NULL, 0);
  check(task7(doc, "percentComplete") == 100 && task7(doc, "taskState") == 1, "task 7 at %g %% in state %g at its end",
        task7(doc, "percentComplete"), task7(doc, "taskState"));
  xmlFreeDoc(doc);
  free(stepRequests());

  /* Another one stopped: one write connection, the task's details and the abort. */
  check(quenvexE2eAddJob(0, 8, 101, 0, 1000) == QUENVEX_E2E_OK, "the job cannot be added");
  r = command("abortTask", "adapterID=\"0\"", "<param taskID=\"8\"/>");
  check(r.code == 0 && r.err[0] == 0, "abortTask answers %d: %s", r.code, r.err);
  release(&r);
  check(quenvexE2eJob(0, 8, &done, &status) == QUENVEX_E2E_OK && status == 4, "job 8 in status %u", status);
  asked = stepRequests();
  check(lines(asked, "0 SendFib 700 class=0 sub=104") == 1, "%d aborts", lines(asked, "0 SendFib 700 class=0 sub=104"));
  check(linesOf(asked, 0, "Open") == 1 && linesOf(asked, 0, "Close") == 1, "not one connection of its own");
  check(lines(asked, "0 SendFib 500 class=2 sub=25") == 0, "a delay set");
  free(asked);
  connections(0, 11, 10);

  /* The session's job progress in the event log: the reports while it ran, the priority
   * change, and its end. */
  doc = events(0, 0);
  check(number(doc, "count(/eventlog/event[@eventType='KOR_EM_JOB_PROGRESS'][@taskID='7'])") >= 2,
        "%g progress reports of task 7", number(doc, "count(/eventlog/event[@eventType='KOR_EM_JOB_PROGRESS'][@taskID='7'])"));
  check(number(doc, "count(/eventlog/event[@eventType='KOR_EM_JOB_PROGRESS'][@taskID='7'][@tenthsOfAPercent='1000'])") ==
            1,
        "no report of task 7's end");
  check(number(doc, "count(/eventlog/event[@eventType='KOR_EM_PRIORITY_CHANGE'][@adapterID='0'][@logicalDriveID='0'])") ==
            1,
        "no priority change of logical drive 0");
  check(number(doc, "count(/eventlog/event[@adapterID!='0'])") == 0, "events of another controller");
  xmlFreeDoc(doc);
  free(stepRequests());
}

/* ---- Spares ------------------------------------------------------------------------------ */

/* A command on controller 0's disk `device` (channel 0) that must succeed on a write
 * connection of its own, sending `assigned` assignments (41) and `cleared` clearings (42) of
 * failover space and nothing to controller 1. */
static void spareCommand(const char* method, int device, const char* params, int assigned, int cleared) {
  char where[96];
  snprintf(where, sizeof where, "adapterID=\"0\" channelID=\"0\" deviceID=\"%d\"", device);
  Result r = command(method, where, params);
  check(r.code == 0 && r.err[0] == 0, "%s on disk %d answers %d: %s", method, device, r.code, r.err);
  release(&r);
  char* asked = stepRequests();
  check(linesOf(asked, 0, "Open") == 1 && linesOf(asked, 0, "Close") == 1, "%s: not one connection of its own", method);
  check(lines(asked, "0 SendFib 500 class=2 sub=41") == assigned && lines(asked, "0 SendFib 500 class=2 sub=42") == cleared,
        "%s: %d assignments and %d clearings of failover space", method, lines(asked, "0 SendFib 500 class=2 sub=41"),
        lines(asked, "0 SendFib 500 class=2 sub=42"));
  check(lines(asked, "0 SendFib 500 class=2 sub=179") == 0 && lines(asked, "0 SendFib 500 class=2 sub=6") == 0,
        "%s: a container made or a disk prepared", method);
  check(linesOf(asked, 1, "SendFib") == 0 && linesOf(asked, 1, "Open") == 0, "%s: controller 1 was asked", method);
  free(asked);
}

/* The spare role of controller 0's disk `device` in the document (0 none, 1 global, 2 dedicated). */
static double spareType(xmlDocPtr doc, int device) {
  char expression[160];
  snprintf(expression, sizeof expression,
           "number(//Controller[@controllerID='0']//HardDrive[@channelID='0'][@deviceID='%d']/@spareType)", device);
  return number(doc, expression);
}

/* The logical drives of controller 0 with a chunk of disk `device`. */
static double drivesServed(xmlDocPtr doc, int device) {
  char expression[160];
  snprintf(expression, sizeof expression,
           "count(//Controller[@controllerID='0']/LogicalDrive[Chunk[@channelID='0'][@deviceID='%d']])", device);
  return number(doc, expression);
}

static void stepSpares(void) {
  step = "spares";
  /* Disk 6 joins the global spares. */
  spareCommand("createGlobalSpare", 6, "<param/>", 1, 0);
  xmlDocPtr doc = configuration(NULL);
  free(stepRequests());
  check(spareType(doc, 6) == 1 && number(doc, "count(//HardDrive[@spareType!='0'])") == 1,
        "disk 6 is not the one spare, a global one (%g)", spareType(doc, 6));
  check(drivesServed(doc, 6) == 0, "the global spare is a logical drive's chunk");
  xmlFreeDoc(doc);

  /* Disk 7 serves logical drives 2 (a mirror) and 3 (a RAID 5): one assignment each; each
   * drive shows it among its chunks. */
  spareCommand("createDedicatedSpare", 7,
               "<param adapterID=\"0\" logicalDriveID=\"2\"/><param adapterID=\"0\" logicalDriveID=\"3\"/>", 2, 0);
  doc = configuration(NULL);
  free(stepRequests());
  check(spareType(doc, 7) == 2 && spareType(doc, 6) == 1, "disk 7 is not a dedicated spare (%g)", spareType(doc, 7));
  check(drivesServed(doc, 7) == 2 &&
            number(doc, "count(//Controller[@controllerID='0']/LogicalDrive[@logicalDriveID='2' or @logicalDriveID='3']"
                        "/Chunk[@deviceID='7'])") == 2,
        "disk 7 does not serve logical drives 2 and 3 alone");
  xmlFreeDoc(doc);

  /* Both leave their roles: the global list and each drive's list are cleared of them. */
  spareCommand("deleteSpare", 6, "<param/>", 0, 1);
  spareCommand("deleteSpare", 7, "<param/>", 0, 2);
  doc = configuration(NULL);
  free(stepRequests());
  check(number(doc, "count(//HardDrive[@spareType!='0'])") == 0, "%g spares left",
        number(doc, "count(//HardDrive[@spareType!='0'])"));
  check(drivesServed(doc, 6) == 0 && drivesServed(doc, 7) == 0, "a logical drive still names a spare");
  xmlFreeDoc(doc);
  connections(0, 15, 14);
}

/* ---- Disk sets --------------------------------------------------------------------------- */

/* A disk-set command on controller 0 (its array 0 unless `onController`) that must succeed on
 * a write connection of its own, sending `count` cluster requests of `sub` and nothing to
 * controller 1. */
static void diskSetCommand(const char* method, int onController, const char* params, int sub, int count) {
  Result r = command(method, onController ? "adapterID=\"0\"" : "adapterID=\"0\" arrayID=\"0\"", params);
  check(r.code == 0 && r.err[0] == 0, "%s answers %d: %s", method, r.code, r.err);
  release(&r);
  char* asked = stepRequests();
  char line[64];
  snprintf(line, sizeof line, "0 SendFib 550 class=0 sub=%d", sub);
  check(linesOf(asked, 0, "Open") == 1 && linesOf(asked, 0, "Close") == 1, "%s: not one connection of its own", method);
  check(lines(asked, line) == count, "%s: %d requests %d, expected %d", method, lines(asked, line), sub, count);
  check(linesOf(asked, 1, "SendFib") == 0 && linesOf(asked, 1, "Open") == 0, "%s: controller 1 was asked", method);
  free(asked);
}

/* The document after a disk-set command, with the set's label and member count as controller
 * 0 shows them ("" and 0 when there is no set). */
static xmlDocPtr diskSetDocument(char* label, size_t size, double* members) {
  xmlDocPtr doc = configuration(NULL);
  free(stepRequests());
  text(doc, "string(//Controller[@controllerID='0']/Array[@arrayID='0']/@korDiskSetLabel)", label, size);
  *members = number(doc, "count(//Controller[@controllerID='0']/Array[@arrayID='0'])") == 1
                 ? number(doc, "number(//Controller[@controllerID='0']/Array[@arrayID='0']/@korDiskSetMemberCount)")
                 : 0;
  return doc;
}

/* Whether the shared disk `device` (channel 1) is in array 0 of both controllers. */
static int inSet(xmlDocPtr doc, int device) {
  char expression[160];
  snprintf(expression, sizeof expression, "count(//HardDrive[@channelID='1'][@deviceID='%d'][@arrayID='0'])", device);
  return number(doc, expression) == 2;
}

static void stepDiskSets(void) {
  step = "disk sets";
  char label[64];
  double members = 0;
  /* Shared disks 0 and 1 of channel 1 make set "Shelf", owned by controller 0 and seen by its
   * partner: made with the first drive, the second added. */
  diskSetCommand("createDiskSet", 1,
                 "<param adapterID=\"0\" channelID=\"1\" deviceID=\"0\" label=\"Shelf\"/>"
                 "<param adapterID=\"0\" channelID=\"1\" deviceID=\"1\"/>",
                 3, 1);
  xmlDocPtr doc = diskSetDocument(label, sizeof label, &members);
  check(strcmp(label, "Shelf") == 0 && members == 2, "not set Shelf of two drives: %s of %g", label, members);
  check(number(doc, "count(//Controller[@controllerID='0']/Array[@arrayID='0'][@clusterState='1'])") == 1 &&
            number(doc, "count(//Controller[@controllerID='1']/Array[@arrayID='0'][@clusterState='0'])") == 1,
        "the set is not controller 0's, seen by controller 1");
  check(inSet(doc, 0) && inSet(doc, 1) && !inSet(doc, 2), "the set's drives are not disks 0 and 1");
  xmlFreeDoc(doc);

  /* Extended by disk 2. */
  diskSetCommand("addDrivesToDiskSet", 0, "<param adapterID=\"0\" channelID=\"1\" deviceID=\"2\"/>", 5, 1);
  doc = diskSetDocument(label, sizeof label, &members);
  check(members == 3 && inSet(doc, 2), "disk 2 did not join the set: %g members", members);
  xmlFreeDoc(doc);

  /* Renamed, on both controllers' views. */
  diskSetCommand("setDiskSetName", 0, "<param name=\"Rack\"/>", 16, 1);
  doc = diskSetDocument(label, sizeof label, &members);
  check(strcmp(label, "Rack") == 0 && number(doc, "count(//Array[@korDiskSetLabel='Rack'])") == 2,
        "the set is named %s", label);
  xmlFreeDoc(doc);

  /* Reduced by disk 0. */
  diskSetCommand("removeDrivesFromDiskSet", 0, "<param adapterID=\"0\" channelID=\"1\" deviceID=\"0\"/>", 6, 1);
  doc = diskSetDocument(label, sizeof label, &members);
  check(members == 2 && !inSet(doc, 0) && inSet(doc, 1) && inSet(doc, 2), "disk 0 did not leave the set: %g members",
        members);
  xmlFreeDoc(doc);

  /* Deleted: no controller shows it, its drives are in no set. */
  diskSetCommand("deleteDiskSet", 0, "<param/>", 4, 1);
  doc = diskSetDocument(label, sizeof label, &members);
  check(number(doc, "count(//Array)") == 0 && number(doc, "count(//HardDrive[@arrayID!='2147483647'])") == 0,
        "the set is still shown");
  xmlFreeDoc(doc);
  connections(0, 20, 19);
}

/* ---- Identifying a drive ----------------------------------------------------------------- */

/* 100 ms. */
static void sleepTenth(void) {
  const struct timespec tenth = {0, 100 * 1000 * 1000};
  nanosleep(&tenth, NULL);
}

/* The requests until the host has heard nothing for a second (at most ten, to be freed): what
 * the blink manager's cycles still send after a stop. */
static char* requestsUntilQuiet(void) {
  size_t length = 0;
  char* asked = calloc(1, 1);
  if (asked == NULL) exit(2);
  int quiet = 0;
  for (int tick = 0; tick < 100 && quiet < 10; ++tick) {
    sleepTenth();
    char* more = stepRequests();
    const size_t n = strlen(more);
    quiet = n == 0 ? quiet + 1 : 0;
    char* grown = realloc(asked, length + n + 1);
    if (grown == NULL) exit(2);
    asked = grown;
    memcpy(asked + length, more, n + 1);
    length += n;
    free(more);
  }
  check(quiet >= 10, "the host is still asked ten seconds on: ...%s", asked + (length > 400 ? length - 400 : 0));
  return asked;
}

/* identifyDevice on controller 0's disk 2 of channel 0: 0 starts the blinking, 1 ends it. */
static void identify(int option) {
  char params[64];
  snprintf(params, sizeof params, "<param enumOption=\"%d\"/>", option);
  Result r = command("identifyDevice", "adapterID=\"0\" channelID=\"0\" deviceID=\"2\"", params);
  check(r.code == 0 && r.err[0] == 0, "identifyDevice %s answers %d: %s", option == 0 ? "start" : "end", r.code, r.err);
  release(&r);
}

/* Whether disk 2 of channel 0 shows as blinking in the document ("true" or "false"). */
static const char* blinking(xmlDocPtr doc, char* out, size_t size) {
  return text(doc, "string(//HardDrive[@channelID='0'][@deviceID='2']/@korIsBlinking)", out, size);
}

static void stepIdentify(void) {
  step = "identify";
  char value[64];
  Result before = configurationText();
  free(stepRequests());

  /* Disk 2 of controller 0 blinks by the controller's own blinking, on the connection the build
   * opened: the disk is asked for, and no other connection or controller. */
  identify(0);
  char* asked = stepRequests();
  check(lines(asked, "0 SendFib 500 class=3 sub=11 device=0x2") >= 1, "disk 2 was not asked for:\n%s", asked);
  check(linesOf(asked, 0, "Open") == 0 && linesOf(asked, 1, "SendFib") == 0 && linesOf(asked, 1, "Open") == 0,
        "another connection or controller:\n%s", asked);
  free(asked);
  xmlDocPtr doc = configuration(NULL);
  check(strcmp(blinking(doc, value, sizeof value), "true") == 0 &&
            number(doc, "count(//HardDrive[@korIsBlinking='true'])") == 1,
        "not disk 2 alone blinking: %s", value);
  xmlFreeDoc(doc);
  free(stepRequests());

  /* And ends: the blinking stops, and the tree is as it was before. */
  identify(1);
  asked = requestsUntilQuiet();
  check(linesOf(asked, 0, "Open") == 0 && linesOf(asked, 1, "SendFib") == 0 && linesOf(asked, 1, "Open") == 0,
        "another connection or controller:\n%s", asked);
  free(asked);
  Result after = configurationText();
  doc = parse(after.out);
  check(strcmp(blinking(doc, value, sizeof value), "false") == 0, "disk 2 still blinking: %s", value);
  xmlFreeDoc(doc);
  check(strcmp(before.out, after.out) == 0, "the tree differs from the one before the blinking: %.300s", after.out);
  release(&before);
  release(&after);
  /* Nothing runs on: a second on, the host has been asked nothing more. */
  free(stepRequests());
  for (int tenth = 0; tenth < 10; ++tenth) sleepTenth();
  asked = stepRequests();
  check(asked[0] == 0, "the blinking goes on after its end:\n%s", asked);
  free(asked);
  connections(0, 20, 19);
}

/* The controller's flash images: a small main image keeps the flash requests few. */
#define FLASH_MAIN 65536

static void stepFirmwareUpdate(void) {
  step = "firmware update";
  unsigned long before = 0;
  unsigned long after = 0;
  check(quenvexE2eFillFlash(0, 1, FLASH_MAIN) == QUENVEX_E2E_OK, "the flash cannot be filled");
  check(quenvexE2eWriteFirmwareFiles(0, "fw", 2, FLASH_MAIN) == QUENVEX_E2E_OK, "no part files");
  check(quenvexE2eFlashHolds(0, 2, FLASH_MAIN, &before) == 0, "the flash holds the new images already");
  free(stepRequests());

  /* From the part files into the flash, on a write connection of its own. */
  Result r = command("upgradeControllerFirmware", "adapterID=\"0\"", "<param baseFilename=\"fw\"/>");
  check(r.code == 0 && r.err[0] == 0, "upgradeControllerFirmware answers %d: %s", r.code, r.err);
  release(&r);
  check(quenvexE2eFlashHolds(0, 2, FLASH_MAIN, &after) == 1, "the flash does not hold the files' images");
  check(after == before + 2, "%lu flash transfers completed, expected both images", after - before);
  char* asked = stepRequests();
  check(linesOf(asked, 0, "Open") == 1 && linesOf(asked, 0, "Close") == 1, "not one connection of its own");
  check(lines(asked, "0 SendFib 500 class=3 sub=82 device=0x10610299") > 0, "no flash request");
  check(linesOf(asked, 1, "SendFib") == 0 && linesOf(asked, 1, "Open") == 0, "controller 1 was asked");
  free(asked);
  connections(0, 21, 20);

  /* Part files that are not there: refused before the flash is touched. */
  r = command("upgradeControllerFirmware", "adapterID=\"0\"", "<param baseFilename=\"none\"/>");
  check(r.code == -5 && strstr(r.err, "returnCode=\"592\"") != NULL, "without files: %d %s", r.code, r.err);
  release(&r);
  asked = stepRequests();
  check(lines(asked, "0 SendFib 500 class=3 sub=82 device=0x10610299") == 0, "the flash was asked");
  free(asked);
  check(quenvexE2eFlashHolds(0, 2, FLASH_MAIN, &before) == 1 && before == after, "the flash changed");
  connections(0, 22, 21);
}

static void stepVanishingController(void) {
  step = "a controller vanishes";
  check(quenvexE2eRemoveController(1) == QUENVEX_E2E_OK, "controller 1 cannot be removed");
  /* Its node is still in the tree: the command fails at the controller. */
  char err[512];
  xmlDocPtr doc = tasks(1, -5, err, sizeof err);
  check(strstr(err, "returnCode=\"479\"") != NULL, "the failed request is not named: %s", err);
  char* asked = stepRequests();
  exactly(asked, "1 SendFib 700 class=0 sub=100\n", "a command to the vanished controller");
  free(asked);

  /* The next configuration, the session's last, shows one controller fewer and lets go of its
   * connection. */
  doc = configuration("session_last.xml");
  check(number(doc, "count(//Controller)") == 1 && number(doc, "count(//Controller[@controllerID='0'])") == 1,
        "not controller 0 alone");
  xmlFreeDoc(doc);
  asked = stepRequests();
  check(linesOf(asked, 1, "Close") == 1 && linesOf(asked, 1, "SendFib") == 0, "controller 1's connection is not closed");
  free(asked);
  connections(1, 1, 1);
  /* Its old address names no node now. */
  doc = tasks(1, -12, NULL, 0);
  doc = events(1, -12);
  free(stepRequests());

  /* The session goes on with controller 0. */
  doc = tasks(0, 0, NULL, 0);
  check(number(doc, "count(/TaskCollection/task)") == 2, "%g tasks on controller 0", number(doc, "count(/TaskCollection/task)"));
  xmlFreeDoc(doc);
  const unsigned container[] = {0};
  check(quenvexE2eRaiseNotify(0, 4, container, 1) == QUENVEX_E2E_OK, "no event raised on controller 0");
  doc = events(0, 0);
  check(number(doc, "count(/eventlog/event[@eventType='KOR_EM_CONTAINER_CHANGE'])") == 1, "controller 0's event is lost");
  xmlFreeDoc(doc);
  free(stepRequests());
}

static void stepFinish(Resources before) {
  step = "finish";
  korFinish();
  check(quenvexE2eOpenDescriptors() == 0, "%d of the host's descriptors still open", quenvexE2eOpenDescriptors());
  connections(0, 22, 22);
  connections(1, 1, 1);
  /* Closing is all the finish asks of the controller left: its two event channels and its
   * connection. */
  char* asked = stepRequests();
  check(linesOf(asked, 0, "CloseAdapterFib") == 2 && linesOf(asked, 0, "Close") == 1, "controller 0 is not closed");
  check(linesOf(asked, 0, "SendFib") == 0 && linesOf(asked, 0, "Open") == 0, "controller 0 was asked more");
  check(linesOf(asked, 1, "Close") == 0, "the vanished controller was closed twice");
  free(asked);
  /* A joined thread may take a moment to leave the process's list (under an emulator its host
   * thread ends after it): a thread left behind is there still after two seconds. */
  Resources after = resources();
  for (int wait = 0; wait < 200 && after.threads > before.threads; ++wait) {
    sleepTick();
    after = resources();
  }
  check(after.threads == before.threads, "%d threads before the session, %d after", before.threads, after.threads);
  check(after.descriptors == before.descriptors, "%d descriptors before the session, %d after", before.descriptors,
        after.descriptors);
  check(quenvexE2eScenario("empty") == QUENVEX_E2E_OK, "the host cannot be taken away");
}

static void* nothing(void* unused) { return unused; }



int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s GOLDEN_DIRECTORY\n", argv[0]);
    return 2;
  }
  goldenDirectory = argv[1];
  /* A sanitizer's runtime starts a thread of its own with the process's first thread: one
   * thread made and joined first lets it in before the count. */
  pthread_t first;
  if (pthread_create(&first, NULL, nothing, NULL) != 0 || pthread_join(first, NULL) != 0) return 2;
  /* That thread, too, may take a moment to leave the list. */
  Resources before = resources();
  for (int wait = 0; wait < 50; ++wait) {
    sleepTick();
    const Resources now = resources();
    if (now.threads < before.threads) before = now;
  }
  if (quenvexE2eScenario(SCENARIO) != QUENVEX_E2E_OK) {
    fprintf(stderr, "no scenario %s\n", SCENARIO);
    return 2;
  }
  if (quenvexE2eHoldWallClock(SESSION_TIME) != QUENVEX_E2E_OK) return 2;
  stepConfiguration();
  checkpoint("1-configuration");
  stepCreateLogicalDrives();
  checkpoint("2-logical-drives");
  stepEvents();
  checkpoint("4-events");
  stepTasks();
  checkpoint("3-tasks");
  stepSpares();
  checkpoint("5-spares");
  stepDiskSets();
  checkpoint("6-disk-sets");
  stepIdentify();
  stepFirmwareUpdate();
  checkpoint("8-firmware-update");
  stepVanishingController();
  checkpoint("9-controller-vanished");
  stepFinish(before);
  xmlCleanupParser();
  printf("%d passed, %d failed\n", passes, failures);
  return failures == 0 ? 0 : 1;
}
