/*
 * Drives KorDiagnostic's text dump and battery text against a simulated adapter and compares the
 * result, mostly character for character. A test first fills the container model, the battery or
 * the history log, then calls dump() or battery5(), which join the pieces handed to Capture::take
 * into one string. Many tests then count the requests the simulators saw, so that reading too much
 * or too little fails even when the text is right. The log and battery fixtures build on
 * TextDumpTest and run its SetUp first, because they change a handle that is already open.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_misc.h"
#include "apps/korapi/fa_pck.h"
#include "sim/SimBattery.h"
#include "sim/SimHistoryLog.h"
#include "container_model_fixture.h"

namespace {

constexpr uint32_t kSerial = 0x51A7;

// Every piece the dump hands over, in order.
struct Capture {
  std::string text;
  size_t pieces = 0;
  // Static so that it fits a plain callback; the Capture comes back through `self`. Pieces are
  // joined with nothing between them, so where the dump cuts its output does not show in `text`.
  static void take(const char* piece, void* self) {
    Capture* c = static_cast<Capture*>(self);
    c->text += piece;
    ++c->pieces;
  }
};

// Sizes come in 512-byte blocks, so 2 blocks are 1KB. A unit is kept up to and including 1024 of
// it: 2048 blocks still read 1024KB, and 2050 are the first to read as MB. A whole number of units
// has no decimal (4096 is 2MB), anything else has one (3072 is 1.5MB). The text is right-aligned
// to six characters, but the largest count rounds up to 2048.0GB and takes eight.
TEST(SizeString, KilobytesMegabytesGigabytes) {
  struct Case {
    uint32_t blocks;
    const char* text;
  };
  const Case cases[] = {
      {0, "   0KB"},         {2, "   1KB"},          {2048, "1024KB"},         {2050, " 1.0MB"},
      {3072, " 1.5MB"},      {4096, "   2MB"},       {2097152, "1024MB"},      {2097154, " 1.0GB"},
      {4194304, "   2GB"},   {4194306, " 2.0GB"},    {0x80000000u, "1024GB"},  {0xFFFFFFFFu, "2048.0GB"},
  };
  for (const Case& c : cases) EXPECT_STREQ(SizeString(c.blocks), c.text) << c.blocks;
}

class TextDumpTest : public ContainerModelTest {
 public:
  // Calls SimHostTest::SetUp directly, so a SetUp in ContainerModelTest would not run; openModel
  // does the opening here, with this file's serial.
  void SetUp() override {
    SimHostTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(openModel(kSerial, true));
    // The dump asks about each container number below this count, here 0 to 11. Tests that count
    // requests or use higher numbers depend on it.
    host.adapter(0)->containers.containerSlots = 12;
  }
  // Runs one text dump of the sections in `mask` and returns what it printed. A status other than
  // success is recorded as a failure but the text still comes back, since an ASSERT cannot be used
  // in a function that returns a value.
  std::string dump(uint32_t mask, Capture* capture = nullptr) {
    Capture local;
    Capture& c = capture != nullptr ? *capture : local;
    EXPECT_EQ(KorDiagnostic(handle, KOR_DIAG_DUMP_TEXT, &mask, &Capture::take, &c), KOR_STATUS_SUCCESS);
    return c.text;
  }
  // A partition as the firmware fills it beyond what the container model writes: valid, on the
  // disk with firmware id `device`, stamped 14 March 2024 09:45:07, with a serial number.
  void decorate(uint32_t container, uint16_t device) {
    // Starts at 1 because partition numbers do: the first partition added is number 1 in the dump,
    // and entry 0 is passed over.
    for (size_t i = 1; i < model().memory.size(); ++i) {
      sim::SimPartition& p = model().memory[i];
      if (korGetU16(p.data(), kParFirstNumber) != container) continue;
      korPutU16(p.data(), 56, 1);
      korPutU32(p.data(), 124, device);
      // Years count from 1900, so 124 is 2024 and prints as 24.
      p[7] = 124;
      // Date and time packed in one word: month from bit 0, day from bit 4, hour from bit 10,
      // minute from bit 16, second from bit 22. It prints as " 3/14/24  9:45: 7", padded with
      // blanks and not zeros.
      korPutU32(p.data(), 8, 3u | 14u << 4 | 9u << 10 | 45u << 16 | 7u << 22);
      korPutU32(p.data(), 12, 0x00AB00CD);
      // This word is the front half of the serial number and the one at 12 the back half:
      // 1234-5678-00AB-00CD.
      korPutU32(p.data(), 16, 0x12345678);
      p[4] = 3;
      p[6] = 1;
      korPutU32(p.data(), 92, 128);  // chunk size in blocks
    }
  }
  // Finds the container's partition number `nth`, counted from 0 in table order; `seen` only
  // advances on a match. In the first test partitionOf(4, 2) is partition 5, after two of
  // container 1 and two of container 4. Asking for one that does not exist throws, which fails the
  // test instead of changing some other partition.
  sim::SimPartition& partitionOf(uint32_t container, size_t nth) {
    size_t seen = 0;
    for (size_t i = 1; i < model().memory.size(); ++i)
      if (korGetU16(model().memory[i].data(), kParFirstNumber) == container && seen++ == nth) return model().memory[i];
    throw std::out_of_range("no such partition");
  }


  sim::SimBattery battery{host};
  sim::SimHistoryLog log{host};
};

const char kContainerHeader[] =
    "               TOTAL        KOR         CHUNK  SCSI       PARTI                                              "
    "SLICE         USER\n"
    "CONTR TYPE     SIZE   PROT  LOCK SIZE   SIZE  B:T:L SLICE TION  DATE     TIME     SERIAL NUMBER       BN   A "
    "OFFSET     R5 FLAG\n"
    "----- ------  ------- ----  ---- -----  ----- ----- ----- ----- -------- -------- ------------------- ---- - "
    "---------- ---------- -- ----\n";

// Container 1 is made of containers 7 and 8, so those two appear indented beneath it and not again
// at their own numbers. The size column adds up the members, redundancy included: RAID 5 container
// 4 has three of 2048 blocks, 6144 in all, and shows 3MB, while the mirror's two show 2MB.
TEST_F(TextDumpTest, ContainersOfEveryKindEachShownOnce) {
  auto& m = model();
  m.addDisk(0x0001, 100000);
  m.addDisk(0x0002, 100000);
  m.addDisk(0x000A, 100000);
  m.addContainer(1, 1, {{7, 0, 4096}, {8, 0, 2048}}, false);  // a volume of containers 7 and 8
  m.addContainer(4, 4, {{0, 4096, 2048}, {1, 4096, 2048}, {2, 4096, 2048}});  // RAID 5
  m.addContainer(7, 2, {{0, 128, 2048}, {1, 128, 2048}});                      // a mirror
  m.addContainer(8, 1, {{2, 128, 2050}});                                      // a volume
  // Must follow the addContainer calls, since decorate only reaches partitions already in the
  // table. The device 0 set here is replaced by the real disk ids in the next lines.
  for (uint32_t c : {1u, 4u, 7u, 8u}) decorate(c, 0);
  // Puts the three pieces on disks 1, 2 and 0x0A. The target is printed in hex, so the last one
  // reads 0:a:0.
  for (size_t k = 0; k < 3; ++k) korPutU32(partitionOf(4, k).data(), 124, k == 2 ? 0x000A : 0x0001 + k);
  korPutU32(partitionOf(7, 0).data(), 124, 0x0001);
  korPutU32(partitionOf(7, 1).data(), 124, 0x0002);
  korPutU32(partitionOf(8, 0).data(), 124, 0x000A);
  korPutU32(partitionOf(4, 1).data(), 84, 0x40);  // being initialised
  // Comes out as BEEF in the USER column of the third piece; the others keep 0000.
  korPutU16(partitionOf(4, 2).data(), 62, 0xBEEF);
  m.ctrInfo[8].flags = 0x80000000u;  // locked
  // An empty snapshot (number 3 stays a hole), with its related containers in its record.
  host.wrap(sim::ctKey(178), [](sim::SimRequestContext& r, _FIB& fib, const sim::SimAnswer& model) {
    // Container 9 alone gets the made-up answer; other numbers still go to the model.
    if (korGetU32(fib.data, 8) != 9) return model();
    sim::SimCtAnswer a;
    // The kind, printed as SSRW. With the rest of the record zero there are no members, hence 0KB
    // and no partition lines.
    a.p1 = 5;
    a.data.assign(840, 0);
    // The three related numbers: the original at 540, the read-write one at 548 and the read-only
    // one at 552. The dump prints them in another order, rw:9 ro:10 original:8.
    korPutU32(a.data.data(), 540, 8);
    korPutU32(a.data.data(), 548, 9);
    korPutU32(a.data.data(), 552, 10);
    return r.adapter.containers.reply(fib, a);
  });

  Capture capture;
  const std::string text = dump(kDumpContainers, &capture);
  const std::string expected =
      std::string(kContainerHeader) +
      "1     VOLUME     3MB         NO      \n"
      "   7  MIRROR     2MB   RO    NO      "
      "  1024KB 0:1:0   0     6    3/14/24  9:45: 7 1234-5678-00AB-00CD 0003 1 0x00000080    0000\n"
      "                                       1024KB 0:2:0   1     7    3/14/24  9:45: 7 1234-5678-00AB-00CD 0003 1 "
      "0x00000080    0000\n"
      "   8  VOLUME   1.0MB   RW    YES     "
      "   1.0MB 0:a:0   2     8    3/14/24  9:45: 7 1234-5678-00AB-00CD 0003 1 0x00000080    0000\n"
      "\n"
      "4     RAID5      3MB   RW    NO  64KB"
      "  1024KB 0:1:0   0     3    3/14/24  9:45: 7 1234-5678-00AB-00CD 0003 1 0x00001000    0000\n"
      "                                       1024KB 0:2:0   1     4    3/14/24  9:45: 7 1234-5678-00AB-00CD 0003 1 "
      "0x00001000  I 0000\n"
      "                                       1024KB 0:a:0   2     5    3/14/24  9:45: 7 1234-5678-00AB-00CD 0003 1 "
      "0x00001000    BEEF\n"
      "\n"
      "9       SSRW     0KB       NO             " " SNAPSHOT(rw:9 ro:10 original:8)\n"
      "\n"
      "\n\n";
  // The request count below is made of the 12 numbers from 0 to 11, plus 7 and 8 once more as
  // members of container 1.
  EXPECT_EQ(text, expected);
  // One container request per number and per member shown, whatever the partitions: the
  // partition table is read once for the whole dump.
  EXPECT_EQ(containerCommands(178), 12u + 2u);
  EXPECT_EQ(containerCommands(198), 1u);
}

}  // namespace

namespace {

// Feeds the dump records that contradict each other and checks that it still ends, with a bounded
// number of lines. The slot count is raised to 128 so that numbers 100 and 101 are reached at all.
TEST_F(TextDumpTest, RecordsThatLieStayInBounds) {
  host.adapter(0)->containers.containerSlots = 128;
  auto& m = model();
  m.addDisk(0x0001, 100000);
  m.addContainer(5, 1, {{0, 128, 64}});
  // Makes partition 1 valid and puts it on disk 1, so that each print of it contains "0:1:0", the
  // text counted below.
  decorate(5, 1);
  // Two composites each naming the other as a member, at numbers past 96; and a container
  // claiming 500 members, all of them partition 1.
  host.wrap(sim::ctKey(178), [](sim::SimRequestContext& r, _FIB& fib, const sim::SimAnswer& model) {
    const uint32_t p1 = korGetU32(fib.data, 8);
    if (p1 != 100 && p1 != 101 && p1 != 6) return model();
    sim::SimCtAnswer a;
    a.p1 = 1;
    a.data.assign(840, 0);
    if (p1 == 6) {
      // The claimed count is at offset 0 and the member list starts at 20, four bytes each. 128
      // entries are really filled in, so the stop after 48 lines comes from the dump's own limit
      // and not from reaching zero entries.
      korPutU32(a.data.data(), 0, 500);
      for (size_t k = 0; k < 128; ++k) korPutU32(a.data.data(), 20 + 4 * k, 1);
    } else {
      korPutU32(a.data.data(), 0, 1);
      korPutU32(a.data.data(), 20, p1 == 100 ? 2 : 3);
    }
    return r.adapter.containers.reply(fib, a);
  });
  // Partitions 2 and 3: pieces of composites 100 and 101, each on the other.
  m.memory.push_back(sim::SimContainers::partition(kSerial, 1, 101, 0, 64, 1, 100));
  // The order of the two pushes matters: container 5 has partition 1, so these become 2 and 3, the
  // numbers the answers for 100 and 101 name.
  m.memory.push_back(sim::SimContainers::partition(kSerial, 1, 100, 0, 64, 1, 101));
  // decorate is not used on these two, so they are marked valid here by the same field it sets.
  for (size_t i = 2; i <= 3; ++i) korPutU16(m.memory[i].data(), 56, 1);

  const std::string text = dump(kDumpContainers);
  size_t lines6 = 0;
  for (size_t at = text.find("0:1:0"); at != std::string::npos; at = text.find("0:1:0", at + 1)) ++lines6;
  EXPECT_EQ(lines6, 1u + 48u) << "container 5's line and 48 of container 6's";
  EXPECT_NE(text.find("100    VOLUME"), std::string::npos) << text;
  EXPECT_NE(text.find("101    VOLUME"), std::string::npos) << text;
  // The first and last match being the same place means there is exactly one. Neither composite is
  // lost for being a member of the other, nor repeated by following the circle.
  EXPECT_EQ(text.find("100    VOLUME"), text.rfind("100    VOLUME")) << "shown once";
  EXPECT_EQ(text.find("101    VOLUME"), text.rfind("101    VOLUME")) << "shown once";
}

// Each disk's partitions are followed by a line for the space left, and these lines count too:
// three partitions and two free areas give "Partitions:5". Free space runs from the end of the
// last partition to the disk size plus 128 blocks. On disk 1 that is 10000 + 128 - (4224 + 1000) =
// 4904; on disk 2, filled to 1128, the 128 remain.
TEST_F(TextDumpTest, PartitionTableWithFreeSpace) {
  auto& m = model();
  m.addDisk(0x0001, 10000);
  m.addDisk(0x0002, 1128);
  m.addContainer(2, 1, {{0, 128, 4096}});
  m.addContainer(3, 2, {{0, 4224, 1000}, {1, 128, 1000}});  // a mirror: its parity column shows
  decorate(2, 1);
  decorate(3, 1);
  // Shows as 2c on partition 2. The volume's line leaves that column blank, and the mirror's other
  // half prints 00.
  korPutU32(partitionOf(3, 0).data(), 64, 0x2C);
  korPutU32(partitionOf(3, 1).data(), 128, 1);  // read-only
  korPutU16(partitionOf(3, 1).data(), 110, 0x31);
  const std::string text = dump(kDumpPartitionTable);
  // The drive column is the firmware id of the partition's disk, as the cache keeps it.
  EXPECT_EQ(text,
            "Partitions:5\n"
            "     Start   Sector Drv       Pri Sec Cnt Cfg Dsk     Cn Cn\n"
            "Par  Sector   Count Num Flags Cnt Cnt Ent Drv Par Age Ty Of R/W Orp Dirty Loc Date     Time     Serial "
            "Number       BN   A\n"
            "---  ------  ------ --- ----- --- --- --- --- --- --- -- -- --- --- ----- --- -------- -------- "
            "------------------- ---- -\n"
            " 1      128    4096  1  CNF:??   2 -1   1   0   0    8  V  0 RW      0x00 BTH  3/14/24  9:45: 7 "
            "1234-5678-00AB-00CD 0003 1\n"
            " 2     4224    1000  1  CNF:??   3 -1   1   0   0    9  M  0 RW  2c  0x00 BTH  3/14/24  9:45: 7 "
            "1234-5678-00AB-00CD 0003 1\n"
            "NA     5224    4904  1 (Free Space)\n"
            " 3      128    1000  2  CNF:??   3 -1   1   1   0    9  M  0 RO  00  0x31 BTH  3/14/24  9:45: 7 "
            "1234-5678-00AB-00CD 0003 1\n"
            "NA     1128     128  2 (Free Space)\n"
            "\n\n");
}

}  // namespace

namespace {

const char kCircularBanner[] =
    "\n\n"
    " ***      HISTORY BUFFER FROM CONTROLLER     ***\n"
    " ***      Note: Times present elapsed or     ***\n"
    " ***            Greenwich Mean Time once     ***\n"
    " ***            host time update is sent     ***\n\n";
const char kTextBanner[] = "\n\n ***      HISTORY BUFFER FROM CONTROLLER     ***\n";

// The dump starts at the oldest entry, runs to the end and wraps to 0. In the first case the wrap
// repeats number 02, because "L3 ok" had it last. One line feed is added after the last entry
// whether or not it had its own, so an empty log prints the banner and a bare line feed.
TEST_F(TextDumpTest, CircularHistoryLog) {
  struct Case {
    std::vector<std::string> lines;
    uint32_t start;
    // Null marks the overlong entry, whose expected text is built in the loop.
    const char* text;
  };
  const Case cases[] = {
      // From the first line of the circle to the end, then from 0: the numbering goes on from
      // the last entry that began a line.
      {{"L0 boot\n", "L1 disk ", "failed\n", "L3 ok\n"}, 2, "[01]: failed\n[02]: L3 ok\n[02]: L0 boot\n[03]: L1 disk \n"},
      // Beginning at 0: one run; an entry without its line feed goes on in the next.
      {{"one ", "two\n", "three\n"}, 0, "[01]: one two\n[02]: three\n\n"},
      // A first line past the end counts as 0.
      {{"a\n", "b\n"}, 7, "[01]: a\n[02]: b\n\n"},
      {{}, 0, "\n"},
      // An entry that fills its 101 bytes is printed up to them.
      {{std::string(150, 'x')}, 0, nullptr},
  };
  for (const Case& c : cases) {
    log.state(0).lines = c.lines;
    log.state(0).start = c.start;
    // The simulator keeps adding to this list, so it is emptied for each case to make the count
    // below hold.
    log.state(0).entriesRead.clear();
    const std::string text = dump(kDumpHistoryLog);
    const std::string want = c.text != nullptr ? std::string(c.text) : "[01]: " + std::string(101, 'x') + "\n";
    EXPECT_EQ(text, kCircularBanner + want) << c.start;
    EXPECT_EQ(log.state(0).entriesRead.size(), c.lines.size()) << "one request per entry";
  }
}

// A failure midway keeps the lines already printed and adds no closing line feed; a failure of the
// request that comes before the entries leaves no text, not even the banner. Both still return
// success, which dump() checks.
TEST_F(TextDumpTest, CircularLogFailureEndsTheDumpQuietly) {
  log.state(0).lines = {"one\n", "two\n", "three\n"};
  host.badStatusAt(sim::ctKey(57), 151, sim::kSimCtStatus, 1);
  EXPECT_EQ(dump(kDumpHistoryLog), std::string(kCircularBanner) + "[01]: one\n");
  // The refused second request is counted as well; the third entry is never asked for.
  EXPECT_EQ(log.state(0).entriesRead.size(), 2u);
  host.clearFaults();
  host.failAt(sim::ctKey(189), EIO);
  EXPECT_EQ(dump(kDumpHistoryLog), "");
}

// Switches to the log that is read as one stream of text. The handle is already open when the
// option is set, so it goes both to the simulated adapter and to the general info the context
// holds.
class TextLogTest : public TextDumpTest {
 public:
  void SetUp() override {
    TextDumpTest::SetUp();
    host.adapter(0)->options(kOptionNewHistoryLog);
    korPutU32(ctx->generalInfo.bytes, kGiOptions, kOptionNewHistoryLog);
  }
};

// The text is 48 bytes, read 8 at a time, so lines are put together across pieces, and a carriage
// return prints as a blank. What follows the last line feed is treated by piece: "third wi"
// arrived in the fifth piece and is printed, while "thout lf" from the sixth is not. Read in one
// piece, the whole tail is left out.
TEST_F(TextLogTest, LinesAcrossPiecesAndTheUnfinishedTail) {
  sim::SimHistoryLogState& s = log.state(0);
  s.text = "first line\r\nsecond line is long\nthird without lf";
  s.pieceLimit = 8;
  EXPECT_EQ(dump(kDumpHistoryLog),
            std::string(kTextBanner) + "[01]: first line \n[02]: second line is long\n[03]: third wi\n");
  // Each piece asks for the rest of the log, from where the last one ended.
  const std::vector<std::pair<uint32_t, uint32_t>> asked = {{0, 48}, {8, 40}, {16, 32}, {24, 24}, {32, 16}, {40, 8}};
  EXPECT_EQ(s.piecesAsked, asked);

  // In one piece the same text reads the same.
  s.pieceLimit = 432;
  s.piecesAsked.clear();
  EXPECT_EQ(dump(kDumpHistoryLog), std::string(kTextBanner) + "[01]: first line \n[02]: second line is long\n\n");
  EXPECT_EQ(s.piecesAsked.size(), 1u);

  // An empty log prints nothing at all.
  s.text.clear();
  // Differs from the circular log, which prints its banner even when empty.
  EXPECT_EQ(dump(kDumpHistoryLog), "");
}

// The text is 17 bytes, in pieces of at most 6. Each case lies about either the log size or the
// piece length and puts kAlways in the other. With a claim of 100000 the pieces start at 0, 6 and
// 12, and a fourth request finds nothing. With a claim of 8, two pieces bring "alpha" and a cut
// "be", which is not printed.
TEST_F(TextLogTest, LyingLengthsEndTheLog) {
  sim::SimHistoryLogState& s = log.state(0);
  s.text = "alpha\nbeta\ngamma\n";
  s.pieceLimit = 6;
  struct Case {
    uint32_t size, piece;
    const char* text;
    size_t pieces;
  };
  const Case cases[] = {
      // A piece that claims nothing, or more than was asked, ends the log.
      {sim::kAlways, 0, "\n", 1},
      {sim::kAlways, 5000, "\n", 1},
      // A log that claims more than the controller has ends where its entries stop.
      {100000, sim::kAlways, "[01]: alpha\n[02]: beta\n[03]: gamma\n", 4},
      // One that claims less is read that far; its cut tail is not a line.
      {8, sim::kAlways, "[01]: alpha\n\n", 2},
  };
  for (const Case& c : cases) {
    s.claimedSize = c.size;
    s.claimedPieceLength = c.piece;
    s.piecesAsked.clear();
    EXPECT_EQ(dump(kDumpHistoryLog), std::string(kTextBanner) + c.text) << c.size << " " << c.piece;
    EXPECT_EQ(s.piecesAsked.size(), c.pieces) << c.size << " " << c.piece;
  }
}

}  // namespace

namespace {

// Fills two battery records with different values, so that the printed numbers tell which one was
// read.
class BatteryTextTest : public TextDumpTest {
 public:
  void SetUp() override {
    TextDumpTest::SetUp();
    // Unlike the method battery requests use, so a test can see that it is unchanged afterwards.
    ctx->scsiMethod = 2;
    sim::SimBatteryState& b = battery.state(0);
    uint8_t* a = b.basic.data();
    korPutU32(a, 4, 0x11223344);
    // Tenths of a kelvin: 2981 prints as 298.1 K. The other record below holds whole degrees
    // Celsius.
    korPutU16(a, 8, 2981);
    korPutU16(a, 10, 12100);
    // Currents are signed 16-bit values; the cast stores the two's complement and the text must
    // show the minus sign again.
    korPutU16(a, 12, static_cast<uint16_t>(-250));
    korPutU16(a, 14, 2200);
    korPutU16(a, 16, 2100);
    korPutU16(a, 18, 1900);
    korPutU16(a, 22, 0x07F0);  // dates, temperature, voltage, current, capacities
    b.serial = 4242;
    // With the top bit set the word is read as a negative number and its size printed as a
    // current: 0xFFF6 is -10, shown as 10 mA.
    b.specification = 0xFFF6;
    uint8_t* r = b.romb.data();
    korPutU16(r, 8, 31);
    korPutU16(r, 10, 4100);
    korPutU16(r, 12, static_cast<uint16_t>(-15));
    korPutU16(r, 14, 1200);
    korPutU16(r, 16, 1150);
    korPutU16(r, 18, 900);
  }
  std::string battery5() {
    Capture c;
    EXPECT_EQ(KorDiagnostic(handle, KOR_DIAG_BATTERY_TEXT, nullptr, &Capture::take, &c), KOR_STATUS_SUCCESS);
    return c.text;
  }
};

const char kBatteryHead[] = "\n\nBattery Information\n-------------------";

// Three requests make up this text: the basic record, the serial number and the specification. The
// next recondition date is 0x0 because SetUp puts nothing in that field.
TEST_F(BatteryTextTest, ValuesThatTheBatteryAnswers) {
  EXPECT_EQ(battery5(), std::string(kBatteryHead) +
                            "\nBattery Serial Number:     4242"
                            "\nFull Charge Capacity:      2100 mAh"
                            "\nDesign capacity:           2200 mAh"
                            "\nRemaining Capacity:        1900 mAh"
                            "\nVoltage:                    12100 mV"
                            "\nCurrent:                   -250 mA"
                            "\nSpecification Information: 10 mA"
                            "\nTemperature:               298.1 K"
                            "\nLast recondition date:     0x11223344"
                            "\nNext recondition date:     0x0");
  // Every battery request carried the battery's method; the adapter's own is untouched.
  ASSERT_EQ(battery.state(0).seen.size(), 3u);
  for (const auto& seen : battery.state(0).seen) EXPECT_EQ(seen.method, kBatteryScsiMethod);
  EXPECT_EQ(ctx->scsiMethod, 2u);
  // A specification word without its top bit is printed as it is, without a unit.
  battery.state(0).specification = 120;
  // The line feed in the searched text matters: it proves that no unit follows the 120.
  EXPECT_NE(battery5().find("\nSpecification Information: 120\n"), std::string::npos);
}

TEST_F(BatteryTextTest, FillInsForWhatCannotBeRead) {
  battery.state(0).refused = {kScsiSubBattery, kScsiSubBatterySerial, kScsiSubBatterySpecification};
  // Builds the complete expected text with the same fill-in after each label. Voltage has one
  // blank more than the column needs, and the comparison is exact.
  const auto filled = [](const char* fill) {
    std::string t = kBatteryHead;
    for (const char* label :
         {"\nBattery Serial Number:     ", "\nFull Charge Capacity:      ", "\nDesign capacity:           ",
          "\nRemaining Capacity:        ", "\nVoltage:                    ", "\nCurrent:                   ",
          "\nSpecification Information: ", "\nTemperature:               ", "\nLast recondition date:     ",
          "\nNext recondition date:     "})
      t += std::string(label) + fill;
    return t;
  };
  EXPECT_EQ(battery5(), filled("Unknown"));
  korPutU32(ctx->generalInfo.bytes, kGeneralInfoAdapterKind, 13);  // an OEM server adapter
  // The requests are still refused here; only the adapter kind changed, and with it the wording.
  EXPECT_EQ(battery5(), filled("Not Available"));
  // A basic answer whose validity bits are clear fills in the same.
  battery.state(0).refused.clear();
  korPutU16(battery.state(0).basic.data(), 22, 0);
  const std::string text = battery5();
  // The serial number has a request of its own, so clearing the validity bits of the basic record
  // does not hide it.
  EXPECT_NE(text.find("\nBattery Serial Number:     4242"), std::string::npos);
  EXPECT_NE(text.find("\nVoltage:                    Not Available"), std::string::npos);
  EXPECT_NE(text.find("\nLast recondition date:     Not Available"), std::string::npos);
}

// With this adapter type and option set, a single request supplies the capacities, voltage,
// current and temperature. The other four lines say NONE, which is not a failure text: they stay
// NONE when that request is refused, while the values turn to Unknown. The voltage line has one
// blank less than on the other path.
TEST_F(BatteryTextTest, AdapterWithItsOwnBatteryPath) {
  korPutU32(ctx->generalInfo.bytes, kGiAdapterType, kBatteryScsiAdapterType);
  korPutU32(ctx->generalInfo.bytes, kGiOptions, kBatteryNoSoftwareOps);
  EXPECT_EQ(battery5(), std::string(kBatteryHead) +
                            "\nBattery Serial Number:     NONE"
                            "\nFull Charge Capacity:      1150 mAh"
                            "\nDesign capacity:           1200 mAh"
                            "\nRemaining Capacity:        900 mAh"
                            "\nVoltage:                   4100 mV"
                            "\nCurrent:                   -15 mA"
                            "\nSpecification Information: NONE"
                            "\nTemperature:               31 C"
                            "\nLast recondition date:     NONE"
                            "\nNext recondition date:     NONE");
  ASSERT_EQ(battery.state(0).seen.size(), 1u);
  EXPECT_EQ(battery.state(0).seen[0].subCommand, kScsiSubBatteryRomb);
  EXPECT_EQ(battery.state(0).seen[0].method, kBatteryScsiMethod);
  battery.state(0).refused = {kScsiSubBatteryRomb};
  const std::string text = battery5();
  EXPECT_NE(text.find("\nFull Charge Capacity:      Unknown"), std::string::npos);
  EXPECT_NE(text.find("\nTemperature:               Unknown"), std::string::npos);
  EXPECT_NE(text.find("\nBattery Serial Number:     NONE"), std::string::npos);
}

// Every section at once, in its order: partition table, containers, battery, log.
TEST_F(TextDumpTest, SectionsInTheirOrder) {
  log.state(0).lines = {"x\n"};
  const std::string text = dump(kDumpPartitionTable | kDumpContainers | kDumpBattery | kDumpHistoryLog);
  const size_t partitions = text.find("Partitions:"), containers = text.find("CONTR TYPE"),
               batteryText = text.find("Battery Information"), history = text.find("HISTORY BUFFER");
  EXPECT_LT(partitions, containers);
  EXPECT_LT(containers, batteryText);
  EXPECT_LT(batteryText, history);
  // Needed because npos is the largest size_t: a missing log section would still pass the
  // comparison above. A missing earlier section fails one of them by itself.
  EXPECT_NE(history, std::string::npos);
}

}  // namespace

namespace {

// The log both claims and holds more than the bound, so only the bound can end the reading. The
// piece count is the bound divided by the packet size, rounded up.
TEST_F(TextLogTest, ALogClaimingMoreThanAControllerKeepsIsReadToTheBound) {
  sim::SimHistoryLogState& s = log.state(0);
  s.text.assign(kCtMaxMultiPacketTotal + 4000, 'a');
  // A line feed in each hundredth byte keeps the lines short.
  for (size_t k = 99; k < s.text.size(); k += 100) s.text[k] = '\n';
  s.claimedSize = 0xFFFFFFFFu;
  host.setRecording(false);
  dump(kDumpHistoryLog);
  uint64_t read = 0;
  // `first` is the offset a piece was asked from; the highest one must lie below the bound.
  for (const auto& piece : s.piecesAsked) read = std::max<uint64_t>(read, piece.first);
  EXPECT_LT(read, kCtMaxMultiPacketTotal);
  EXPECT_EQ(s.piecesAsked.size(), (kCtMaxMultiPacketTotal + kCtPacketData - 1) / kCtPacketData);
}

}  // namespace
