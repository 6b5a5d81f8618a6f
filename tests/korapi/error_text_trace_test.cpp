/*
 * Gives the OS layer a scratch root with an empty trace file in it, asks for one wide error text,
 * and checks both the text and the entry and exit lines left in the trace.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "apps/korapi/fa_messages.h"
#include "apps/korapi/faos_seam.h"

namespace {

TEST(ErrorTextTrace, TheWideFormTracesItsEntryAndExit) {
  char pattern[] = "/tmp/quenvex-errtrace-XXXXXX";
  const std::string root = mkdtemp(pattern);
  ASSERT_EQ(::mkdir((root + "/tmp").c_str(), 0755), 0);
  // The trace file exists, empty, before the call, so what is read back below was written after
  // this point.
  std::ofstream(root + "/tmp/korapi.txt").flush();
  faos_SetRoot(root.c_str());
  wchar_t text[kKorErrorTextSize];
  EXPECT_EQ(KorGetErrorTextW(KOR_STATUS_SUCCESS, text), 1);
  EXPECT_EQ(std::wstring(text), L"OK: The operation was successful.");
  faos_SetRoot("");
  std::ifstream in(root + "/tmp/korapi.txt");
  std::stringstream lines;
  lines << in.rdbuf();
  EXPECT_NE(lines.str().find(" KorGetErrorTextW In\n"), std::string::npos) << lines.str();
  EXPECT_NE(lines.str().find(" KorGetErrorTextW Out\n"), std::string::npos) << lines.str();
  std::system(("rm -rf " + root).c_str());
}

}  // namespace
