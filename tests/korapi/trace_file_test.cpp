/*
 * Checks the trace file by setting level and modules, writing lines through KorUxDbgFilePrintf or
 * faux_Trace and reading the file back. A test that expects output must call createTrace first,
 * because tracing writes only to a file that already exists. Level and module selection last from
 * one call to the next, so the order of calls within a test matters. The remaining tests cover the
 * command line arguments, module names, symbolic links, emptying the file and writing from several
 * threads.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim_fixture.h"

namespace {

class TraceFileTest : public SimHostTest {
 protected:
  // The path lies under the test's own root, not in the real /tmp.
  std::string tracePath() { return root.file("/tmp/dbg.api"); }
  void createTrace() { std::ofstream(tracePath()).flush(); }
  // A file that cannot be opened reads as an empty string.
  std::string content(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(TraceFileTest, LevelAndModuleFilterLines) {
  createTrace();
  KorUxDbgFileSetLevel(3);
  // Modules are 64-bit masks passed as a low and a high half; KOR_DBG_LOCK below lies in the high
  // one.
  KorUxDbgFileSetModule(static_cast<uint32_t>(KOR_DBG_AIF), 0);
  KorUxDbgFilePrintf(static_cast<uint32_t>(KOR_DBG_AIF), 0, 4, "level four\n");
  KorUxDbgFilePrintf(static_cast<uint32_t>(KOR_DBG_AIF), 0, 3, "level three %d\n", 7);
  // Level 1 would pass, so only the module can keep this line out.
  KorUxDbgFilePrintf(0, static_cast<uint32_t>(KOR_DBG_LOCK >> 32), 1, "other module\n");
  const std::string text = content(tracePath());
  EXPECT_EQ(text.find("level four"), std::string::npos);
  EXPECT_EQ(text.find("other module"), std::string::npos);
  char expected[64];
  std::snprintf(expected, sizeof expected, "%5d ", static_cast<int>(getpid()));
  // rfind from position 0 tests that the text begins with the process id, padded to five
  // characters.
  EXPECT_EQ(text.rfind(expected, 0), 0u) << text;
  EXPECT_NE(text.find(" AIF   level three 7\n"), std::string::npos) << text;
}

// For these two modules the caller's "%s %s" is not used; the two strings go into a fixed
// sentence, so both must be given.
TEST_F(TraceFileTest, MissedAndLaterUseTheirOwnFormats) {
  createTrace();
  KorUxDbgFileSetLevel(5);
  KorUxDbgFileSetOther();
  faux_Trace(KOR_DBG_MISSED, 1, "%s %s", "fa_misc", "KorThing");
  faux_Trace(KOR_DBG_LATER, 1, "%s %s", "fa_misc", "KorOther");
  const std::string text = content(tracePath());
  EXPECT_NE(text.find("-- fa_misc: KorThing() is missing\n"), std::string::npos) << text;
  EXPECT_NE(text.find("-- fa_misc: KorOther() is put off\n"), std::string::npos) << text;
}

// 1 means the argument was accepted and 0 that it was refused. A refused one changes nothing:
// after -l3, the -l7 leaves level 3 in place.
TEST_F(TraceFileTest, CommandLineArguments) {
  struct Case {
    const char* argument;
    int result;
  };
  const Case cases[] = {{"-l3", 1},   {"-l7", 0},       {"-L", 0}, {"-lx", 0}, {"-mINFRA", 1},
                        {"-mall", 1}, {"-mnothing", 0}, {"-q", 0}, {"-f", 0}};
  for (const Case& c : cases) EXPECT_EQ(KorUxParseCmdLineArg(c.argument), c.result) << c.argument;
  EXPECT_EQ(KorUxDbgFileGetLevel(), 3) << "-l7 left the level alone";

  // Clears the modules that -mall selected above; otherwise KOR_DBG_AIF would still test as set
  // below.
  fauxDbgFileReset();
  const char literal[] = "-mINFRA";  // read only: the caller's text is never changed
  EXPECT_EQ(KorUxParseCmdLineArg(literal), 1);
  // INFRA is a group name that selects these seven modules at once.
  for (uint64_t module : {KOR_DBG_LOCK, KOR_DBG_MUTEX, KOR_DBG_SEMA, KOR_DBG_SIGNAL, KOR_DBG_THREAD,
                          KOR_DBG_DEBUG, KOR_DBG_THROW})
    EXPECT_EQ(KorUxDbgFileTstModule(static_cast<uint32_t>(module), static_cast<uint32_t>(module >> 32)), 1);
  EXPECT_EQ(KorUxDbgFileTstModule(static_cast<uint32_t>(KOR_DBG_AIF), 0), 0);
  EXPECT_EQ(KorUxParseCmdLineArg("-F/Some/Trace.Txt"), 1);
  // The name is stored in lower case, whatever the argument's spelling.
  EXPECT_STREQ(KorUxDbgFileGetName(), "/some/trace.txt");
}

TEST_F(TraceFileTest, ModuleNames) {
  EXPECT_STREQ(fauxDbgFileModuleName(KOR_DBG_IOCTL), "IOCTL");
  EXPECT_STREQ(fauxDbgFileModuleName(KOR_DBG_TEXT), "TEXT");
  // Only a single module has a name; two bits together give the question marks.
  EXPECT_STREQ(fauxDbgFileModuleName(KOR_DBG_AIF | KOR_DBG_FIB), "????");
}

TEST_F(TraceFileTest, NothingIsCreatedAndLinksAreNotFollowed) {
  KorUxDbgFileSetLevel(5);
  KorUxDbgFileSetAll();
  faux_Trace(KOR_DBG_DEBUG, 1, "no file\n");
  struct stat status;
  // lstat looks at the name itself, so a dangling link would be noticed too.
  EXPECT_NE(::lstat(tracePath().c_str(), &status), 0) << "no trace file is made";
  EXPECT_EQ(KorUxDbgFileInUse(), KOR_STS_UX_DEBUG_FILE_OPEN);

  const std::string victim = root.file("/var/log/victim");
  { std::ofstream(victim) << "keep me\n"; }
  ASSERT_EQ(::symlink(victim.c_str(), tracePath().c_str()), 0);
  // Both writing and emptying must refuse the link; either one going through would change the
  // victim's text.
  faux_Trace(KOR_DBG_DEBUG, 1, "through the link\n");
  EXPECT_EQ(KorUxDbgFileOpenEmptyClose(), KOR_STS_UX_DEBUG_FILE_OPEN);
  EXPECT_EQ(content(victim), "keep me\n");
}

TEST_F(TraceFileTest, InUseAndEmptying) {
  EXPECT_EQ(KorUxDbgFileInUse(), 6) << "level 0";
  KorUxDbgFileSetLevel(2);
  KorUxDbgFileSetAll();
  createTrace();
  faux_Trace(KOR_DBG_DEBUG, 1, "before\n");
  EXPECT_EQ(KorUxDbgFileInUse(), 1);
  EXPECT_EQ(KorUxDbgFileOpenEmptyClose(), 1);
  // The old lines are gone, but the file is not empty: the emptying call traces its own exit
  // afterwards.
  const std::string text = content(tracePath());
  EXPECT_EQ(text.find("before"), std::string::npos);
  EXPECT_NE(text.find("<- KorUxDbgFileOpenEmptyClose\n"), std::string::npos) << text;
}

// Eight threads write 50 lines each, 400 in all. Two lines run together, or one cut short, would
// break the count or the check of the line's end.
TEST_F(TraceFileTest, ConcurrentLinesStayWhole) {
  createTrace();
  KorUxDbgFileSetLevel(1);
  KorUxDbgFileSetAll();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) faux_Trace(KOR_DBG_DEBUG, 1, "thread %d line %d end\n", t, i);
    });
  // The file is read only after the joins, when no thread can still be writing.
  for (std::thread& thread : threads) thread.join();
  std::istringstream lines(content(tracePath()));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_NE(line.find(" DEBUG thread "), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.size() - 4), " end") << line;
  }
  EXPECT_EQ(count, 400);
}

}  // namespace
