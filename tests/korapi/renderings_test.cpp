/*
 * Feeds fixed codes to the fauxAscii and fauxPrint functions and compares the text that comes out.
 * The renderers are called directly, some taking just a code and some writing into a buffer the
 * caller hands over. The print helpers are checked through the debug log: the last test creates
 * the log under the simulated root, turns logging on, prints, and reads the file back. A FIB is
 * set up by korInitFib and then patched in place, so later expectations in a test depend on fields
 * left by earlier ones.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "apps/korapi/faux_ascii.h"
#include "sim_fixture.h"

namespace {

TEST(Renderings, CodeTables) {
  struct Case {
    const char* (*render)(uint32_t);
    uint32_t code;
    const char* text;
  };
  // The rows try listed codes as well as gaps between them: 15 is unknown for a usage although 14
  // and 17 have texts.
  const Case cases[] = {
      {fauxAscii_KOR_Access, 0, "KOR_ACC_READ_ONLY"},
      {fauxAscii_KOR_Access, 9, "KOR_TUV_LL_CLUSTER_MANAGER"},
      {fauxAscii_KOR_Access, 10, "unknown"},
      {fauxAscii_KOR_Avail, 2, "KOR_AVL_READ_ONLY"},
      {fauxAscii_KOR_Avail, 0, "unknown"},
      {fauxAscii_KOR_FIBCommand, 703, "RequestAdapterInfo"},
      {fauxAscii_KOR_FIBCommand, 129, "LastCommCommand"},
      {fauxAscii_KOR_FIBCommand, 106, "unknown FIB_COMMAND"},
      {fauxAscii_KOR_FIBCommand, 705, "unknown FIB_COMMAND"},
      {fauxAscii_KOR_FIBCommand, 706, "unknown FIB_COMMAND"},
      {fauxAscii_KOR_FIBStructType, 3, "TCtPerf"},
      {fauxAscii_KOR_FIBStructType, 4, "unknown STRUCT_TYPES"},
      {fauxAscii_KOR_Usage, 14, "KOR_CU_UX_DELETED"},
      {fauxAscii_KOR_Usage, 15, "unknown"},
      {fauxAscii_KOR_Usage, 17, "KOR_CU_UX_UNKNOWN"},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.render(c.code), c.text) << c.code;
  EXPECT_STREQ(fauxAscii_OS_Cmd(5), "F_GETLK");
  EXPECT_STREQ(fauxAscii_OS_Cmd(7), "unknown");
  EXPECT_STREQ(fauxAscii_OS_Type(2), "F_UNLCK");
  EXPECT_STREQ(fauxAscii_OS_Whence(2), "SEEK_END");
  EXPECT_STREQ(fauxAscii_OS_Whence(3), "unknown");
  EXPECT_STREQ(fauxAscii_KOR_CtCommand(163), "64BITS_UID_TO_CID");
  // An unlisted container command gives null, not a placeholder text, so a caller has to test the
  // pointer before printing it. The FIB renderer in the next test turns the same code 5 into a
  // bracketed text.
  EXPECT_EQ(fauxAscii_KOR_CtCommand(5), nullptr);
  EXPECT_EQ(fauxAscii_KOR_CtCommand(211), nullptr);
}

TEST(Renderings, ContainerCommandText) {
  _FIB fib;
  korInitFib(&fib, KOR_FIB_CONTAINER_COMMAND, 464);
  korPutU32(fib.data, 4, 5);
  EXPECT_STREQ(fauxAscii_KOR_TFibCommand(&fib), "[unknown CTCOMMAND:5]");
  korPutU32(fib.data, 4, 178);
  EXPECT_STREQ(fauxAscii_KOR_TFibCommand(&fib), "GET_CONTAINER_INFO");
  // Header.Size decides how the data is read: at 464 the command is the word at offset 4, at 12 it
  // is the word at offset 0, and 40 matches neither form, so the size itself is reported.
  fib.Header.Size = 12;
  korPutU32(fib.data, 0, 1);
  EXPECT_STREQ(fauxAscii_KOR_TFibCommand(&fib), "VM_NameServe");
  korPutU32(fib.data, 0, 3);
  EXPECT_STREQ(fauxAscii_KOR_TFibCommand(&fib), "[unknown MNTINFO:VMCOMMAND:3]");
  fib.Header.Size = 40;
  EXPECT_STREQ(fauxAscii_KOR_TFibCommand(&fib), "[unknown TFib, Header.Size:40]");
  fib.Header.StructType = 2;
  EXPECT_STREQ(fauxAscii_KOR_TFibCommand(&fib), "");
  fib.Header.StructType = 1;
  fib.Header.Command = 700;
  EXPECT_STREQ(fauxAscii_KOR_TFibCommand(&fib), "");
}

TEST(Renderings, UnknownCodeTextsArePerThread) {
  _FIB mine;
  korInitFib(&mine, KOR_FIB_CONTAINER_COMMAND, 464);
  korPutU32(mine.data, 4, 5);
  // The pointer is kept while another thread renders code 211; a buffer shared between threads
  // would then show 211 here instead of 5. The join makes sure that the other rendering is over
  // before the comparison.
  const char* text = fauxAscii_KOR_TFibCommand(&mine);
  std::thread([] {
    _FIB other;
    korInitFib(&other, KOR_FIB_CONTAINER_COMMAND, 464);
    korPutU32(other.data, 4, 211);
    EXPECT_STREQ(fauxAscii_KOR_TFibCommand(&other), "[unknown CTCOMMAND:211]");
  }).join();
  EXPECT_STREQ(text, "[unknown CTCOMMAND:5]");
}

TEST(Renderings, ModesAndTimes) {
  char buffer[40];
  EXPECT_STREQ(fauxAscii_OS_mode(buffer, sizeof buffer, 0x41ed), " 0x000041ed --- -d rwxr-xr-x");
  // 0xAFFF splits into 0xA000 for a symbolic link, 0x0E00 for the sticky, set-group and set-user
  // bits shown as tgu, and 0x01FF for the nine permission bits.
  EXPECT_STREQ(fauxAscii_OS_mode(buffer, sizeof buffer, 0xAFFF), " 0x0000afff tgu l- rwxrwxrwx");
  EXPECT_STREQ(fauxAscii_OS_time_t(buffer, sizeof buffer, 0), "Thu Jan  1 00:00:00 1970");
  EXPECT_STREQ(fauxAscii_OS_dki_ctype(buffer, sizeof buffer, 4), "unknown");
}

using PrintHelpersTest = SimHostTest;

TEST_F(PrintHelpersTest, LinesOfTheHelpers) {
  std::ofstream(root.file("/tmp/dbg.api")).flush();
  KorUxDbgFileSetLevel(3);
  KorUxDbgFileSetAll();
  _FIB fib;
  korInitFib(&fib, KOR_FIB_CONTAINER_COMMAND, 464);
  korPutU32(fib.data, 4, 178);
  fauxPrint_FIB(KOR_DBG_FIB, 3, "label", &fib);
  const uint8_t revision[4] = {1, 2, 3, 4};
  fauxPrint_REVISION(KOR_DBG_FIB, 3, "rev", 6849, revision);
  fauxPrint_UnixQueryDisk(KOR_DBG_FIB, 3, "q", 3, 2, 0, 3, 0, 1, 0, 1);
  // Zeroing the struct supplies the SEEK_SET, l_start=0 and l_pid=0 of the expected line.
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_len = 1;
  fauxPrint_OS_FileLock(KOR_DBG_LOCK, 3, "lk", 7, 6, &lock);
  std::ifstream in(root.file("/tmp/dbg.api"));
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  EXPECT_NE(all.find("-- label: Size=464, StructType=TFib, Command=ContainerCommand:GET_CONTAINER_INFO\n"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("-- rev: BN=6849, dash=1, type=2, minor=3, major=4\n"), std::string::npos);
  EXPECT_NE(
      all.find("q: ctr=3, Instance=2, Bus=0, Target=3, Lun=0, Valid=TRUE, Locked=FALSE, Deleted=TRUE\n"),
      std::string::npos);
  EXPECT_NE(
      all.find("-- lk: psd=7, cmd=F_SETLK, l_type=F_WRLCK, l_whence=SEEK_SET, l_start=0, l_len=1, l_pid=0\n"),
      std::string::npos)
      << all;
}

}  // namespace
