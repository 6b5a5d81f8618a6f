/*
 * Pins down the plain records the library passes around: addresses, return words, drive and chunk
 * specifications, dates, battery and SMART data, tasks and events. The tests set fields, write the
 * record to an XmlWriterC and compare the exact text, so attribute order, spacing and number
 * format are all part of the contract. Collections write their entries through the same record
 * code, with address ids placed among the entry's own attributes. Where markup is involved, the
 * text is also parsed back to prove that it is well formed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/Addr.h"
#include "core/BatteryInfoC.h"
#include "core/ChunkSpec.h"
#include "core/DateC.h"
#include "core/DebugFlag.h"
#include "core/EventDescriptor.h"
#include "core/LogicalDriveSpec.h"
#include "core/TaskDescriptor.h"
#include "core/XmlWriterC.h"
#include "support/XmlCheck.h"

namespace {

using quenvex_test::ParsesAsXml;
using quenvex_test::XmlElement;

// Equals 0x7FFFFFFF, which debug output prints as 2147483647. All higher values, up to 0xFFFFFFFF,
// count as real ids.
constexpr uint32_t U = Addr::NotSet;

std::string text(const XmlWriterC& w) { return std::string(w.stream().Data(), w.stream().Position()); }

// Runs fn with a stream that writes to memory and returns what it printed, so the debug() methods
// can be compared as text.
template <typename Fn>
std::string captured(Fn fn) {
  char* data = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  fn(f);
  // Closing has to come before the read: data and size are guaranteed current only after a flush
  // or close. The buffer then belongs to the caller, hence the free below.
  std::fclose(f);
  std::string out(data, size);
  std::free(data);
  return out;
}

// ---- Addr -----------------------------------------------------------------------------

TEST(Addr, TypeTable) {
  // An adapter id is needed for any type at all. Contradictory or incomplete sets give TypeNone,
  // such as array and logical drive together, a logical drive with a channel, or a device without
  // its channel.
  const struct {
    Addr addr;
    int32_t type;
  } cases[] = {
      {Addr(), Addr::TypeNone},
      {Addr(0, U, U, U, U, U), Addr::TypeAdapter},
      {Addr(0xFFFFFFFF, U, U, U, U, U), Addr::TypeAdapter},  // only 0x7FFFFFFF means unset
      {Addr(0, 1, U, U, U, U), Addr::TypeArray},
      {Addr(0, U, 1, U, U, U), Addr::TypeLogicalDrive},
      {Addr(1, U, U, 2, U, U), Addr::TypeChannel},
      {Addr(1, U, U, 2, U, 5), Addr::TypeChannel},  // a chunk without a device
      {Addr(1, U, U, 2, 0, U), Addr::TypeDevice},
      {Addr(1, U, U, 2, 0, 5), Addr::TypeChunk},
      {Addr(1, U, 3, U, U, 5), Addr::TypeChunk},
      {Addr(1, 2, 3, U, U, U), Addr::TypeNone},
      {Addr(1, U, 3, 2, U, U), Addr::TypeNone},
      {Addr(U, U, 3, U, U, U), Addr::TypeNone},
      {Addr(1, U, U, U, 4, U), Addr::TypeNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.addr.getType(), c.type) << c.addr.adapterID << "/" << c.addr.arrayID << "/" << c.addr.logicalDriveID
                                        << "/" << c.addr.channelID << "/" << c.addr.deviceID << "/" << c.addr.chunkID;
  }
}

TEST(Addr, WritesOnlyItsSetIdsInOrder) {
  XmlWriterC w(0u);
  // writeTo adds bare attributes for use inside another element, so an empty address leaves no
  // trace. writeXml wraps the same attributes in an element of its own.
  Addr().writeTo(&w);
  EXPECT_EQ(text(w), "");
  Addr(0, U, 3, U, U, U).writeXml(&w);
  w.putRaw(" ");
  Addr(1, 2, 3, 4, 0xFFFFFFFF, 0).writeXml(&w);
  EXPECT_EQ(text(w),
            "<Addr adapterID=\"0\" logicalDriveID=\"3\"/> <Addr adapterID=\"1\" arrayID=\"2\" logicalDriveID=\"3\" "
            "channelID=\"4\" deviceID=\"4294967295\" chunkID=\"0\"/>");
  EXPECT_TRUE(ParsesAsXml(text(w)));
}

TEST(Addr, EqualityClearAndDebug) {
  Addr a(1, U, U, 2, 3, U);
  Addr b = a;
  EXPECT_EQ(a, b);
  // Chunk 0 is a set id and differs from an unset chunk, so the two addresses are no longer equal.
  b.chunkID = 0;
  EXPECT_NE(a, b);
  b.clear();
  EXPECT_EQ(b, Addr());
  // Unlike the XML form, the debug form prints all six ids, with 2147483647 for the unset ones.
  EXPECT_EQ(captured([&](FILE* f) { a.debug(f); }),
            "-------------------------------------\n"
            "adapter    : 1\n"
            "array      : 2147483647\n"
            "logical    : 2147483647\n"
            "channel    : 2\n"
            "device     : 3\n"
            "chunk      : 2147483647\n"
            "-------------------------------------\n");
}

TEST(AddrCollection, CopiesComparesAndBoundsItsIndex) {
  AddrCollection c;
  c.addAddr(Addr(0, U, U, 1, 2, U));
  c.addAddr(Addr(0, U, U, 1, 3, U));
  AddrCollection d = c;
  EXPECT_EQ(c, d);
  EXPECT_EQ(d.getAddrCount(), 2u);
  EXPECT_EQ(d.getAddr(1).deviceID, 3u);
  EXPECT_EQ(d.getAddr(2), Addr()) << "past the end: nothing set, never a stray read";
  // Adding even an empty address to the copy makes the two differ, which shows both that the count
  // matters and that the copy does not share storage with c.
  d.addAddr(Addr());
  EXPECT_NE(c, d);
}

// ---- Ret ------------------------------------------------------------------------------

TEST(Ret, WordsEqualityAndDebug) {
  Ret a(-12);
  EXPECT_EQ(a.getReturnCode(), -12);
  Ret b = a;
  EXPECT_EQ(a, b);
  // Changes a single detail word and leaves the code at -12, so equality has to look beyond the
  // return code.
  b.words[Ret::AdditionalSenseCodeQualifier] = 1;
  EXPECT_NE(a, b);
  b.clear();
  EXPECT_EQ(b, Ret());
  // 479 is 0x1df, and negative words show their 32-bit pattern: -12 as 0xfffffff4 and -1 as
  // 0xffffffff.
  a.words[1] = 479;
  a.words[2] = -1;
  EXPECT_EQ(captured([&](FILE* f) { a.debug(f); }),
            " -------------------------------------------------------------\n"
            "(DEBUG) Return structure details:\n"
            "   GetReturnCode()=0xfffffff4 (-12)\n"
            "    GetAPIReturnCode()=0x1df (479)\n"
            "   GetIOCTLReturnCode()=0xffffffff (-1)\n"
            " --------------------------------------------------------------\n");
}

// ---- ChunkSpec and LogicalDriveSpec ---------------------------------------------------

TEST(ChunkSpec, SettersClearTheOtherKindOfId) {
  // Starts with channel 1 and device 2. A chunk refers either to a disk or to a logical drive, and
  // the setters keep that rule by clearing the other kind, but only when they are given a complete
  // id.
  ChunkSpec c(1, 2, 0, 100, 0, EnumChunkType(1));
  // Setting the unset marker names no logical drive, so the disk ids have to stay.
  c.setLogicalID(U);
  EXPECT_EQ(c.channelID, 1u);
  EXPECT_EQ(c.deviceID, 2u);
  c.setLogicalID(7);
  EXPECT_EQ(c.logicalDriveID, 7u);
  EXPECT_EQ(c.channelID, U);
  EXPECT_EQ(c.deviceID, U);
  c.setHardDriveID(1, U);
  EXPECT_EQ(c.logicalDriveID, 7u) << "half a drive id keeps the logical drive";
  c.setHardDriveID(1, 2);
  EXPECT_EQ(c.logicalDriveID, U);
  // Changing what the chunk refers to leaves its block range alone.
  EXPECT_EQ(c.startBlock, 0u);
  EXPECT_EQ(c.numBlocks, 100u);
  c.reset();
  EXPECT_EQ(c.channelID, U);
  EXPECT_EQ(c.numBlocks, 0u);
  EXPECT_EQ(c.chunkType, 0);
}

TEST(ChunkSpec, TracesUnderTheDebugFlag) {
  universalDebugFlag = 0x30;
  testing::internal::CaptureStderr();
  {
    // Both objects end with this block. They are destroyed in reverse order, but the two
    // destructor lines read the same, so the expected text shows only their number.
    ChunkSpec a;
    ChunkSpec b(1, 2, 3, 4, 5, EnumChunkType(6));
  }
  const std::string err = testing::internal::GetCapturedStderr();
  universalDebugFlag = 0;
  EXPECT_EQ(err,
            "Constructing ChunkSpec (default constructor)\nConstructing ChunkSpec\n"
            "Destructing ChunkSpec\nDestructing ChunkSpec\n");
}

TEST(LogicalDriveSpec, DefaultsNameAndChunks) {
  LogicalDriveSpec s;
  EXPECT_EQ(s.raidLevel, 0x7FFFFFFF);
  EXPECT_EQ(s.stripeSize, 1);
  EXPECT_EQ(s.readCache, 2);
  EXPECT_EQ(s.writeCache, 2);
  EXPECT_EQ(s.initMethod, 0);
  EXPECT_EQ(s.taskPriority, 2);
  EXPECT_STREQ(s.name, "");
  // The 40 digits are cut to the first 31: three full runs of ten and one more 0. The result is
  // still a terminated string.
  s.setName("0123456789012345678901234567890123456789");
  EXPECT_STREQ(s.name, "0123456789012345678901234567890");
  s.setName(nullptr);
  EXPECT_STREQ(s.name, "");
  s.addChunk(0, 1, 64, 2048, 0, EnumChunkType(1));
  ASSERT_EQ(s.chunks.size(), 1u);
  EXPECT_EQ(s.chunks[0].deviceID, 1u);
  // addChunk takes a channel and a device, so the logical drive id of the new chunk stays unset.
  EXPECT_EQ(s.chunks[0].logicalDriveID, U);
  // Moved off its default so that the 2 below proves that reset() restores the fields it gets no
  // argument for.
  s.readCache = 0;
  s.reset(EnumRaidLevel(5), EnumStripeSize(3), "data");
  EXPECT_TRUE(s.chunks.empty());
  EXPECT_EQ(s.raidLevel, 5);
  EXPECT_EQ(s.readCache, 2);
  EXPECT_STREQ(s.name, "data");
}

// ---- DateC, battery, SMART ------------------------------------------------------------

TEST(DateC, OutOfRangeFieldsAndWriteTo) {
  // Month 12, day 0, year 50, 25:61:61 -> month 0, day 0 of 1970 at 00:00:00, which is
  // 31 December 1969 (the tests run in UTC).
  EXPECT_EQ(DateC(12, 0, 50, 25, 61, 61).time, -86400);
  // Months count from 0 and days from 1, so this is 2 January 1970 at 00:00:01: one day of 86400
  // seconds plus 1.
  EXPECT_EQ(DateC(0, 2, 70, 0, 0, 1).time, 86401);
  // Month 11 is December, and the two-digit year 99 is 1999. This is the last second before 2000.
  EXPECT_EQ(DateC(11, 31, 99, 23, 59, 59).time, 946684799);
  XmlWriterC w(0u);
  // A single number is taken as seconds since 1970 and may be negative.
  DateC(-5).writeTo(&w);
  EXPECT_EQ(text(w), " cTime=\"-5\"");
  const DateC now;
  // The default constructor takes the current time, so only a lower bound can be checked.
  EXPECT_GT(now.time, 1600000000);
}

TEST(BatteryInfoC, WritesDetailsUnlessTheStatusIsPlain) {
  // Status 1, 3 and 4 write the status alone; 2 and -1 here, and 0 further down, add the details.
  // The long rows also show the defaults: no temperature warning, recondition required, and zero
  // for the three numbers.
  const struct {
    int32_t status;
    const char* expected;
  } cases[] = {
      {1, " batStatus=\"1\""},
      {3, " batStatus=\"3\""},
      {4, " batStatus=\"4\""},
      {2, " batStatus=\"2\" batTempWarning=\"false\" batReconditionRequired=\"true\" batFullCapacity=\"0\""
          " batRemainingCapacity=\"0\" batCurrentDraw=\"0\""},
      {-1, " batStatus=\"-1\" batTempWarning=\"false\" batReconditionRequired=\"true\" batFullCapacity=\"0\""
           " batRemainingCapacity=\"0\" batCurrentDraw=\"0\""},
  };
  for (const auto& c : cases) {
    BatteryInfoC b;
    b.status = c.status;
    XmlWriterC w(0u);
    b.writeTo(&w);
    EXPECT_EQ(text(w), c.expected);
  }
  BatteryInfoC b;
  // Gives each detail a value other than its default, so an attribute fed from the wrong field
  // would show. The largest 32-bit value must print unsigned.
  b.status = 0;
  b.tempWarning = true;
  b.reconditionRequired = false;
  b.fullCapacity = 4294967295u;
  b.remainingCapacity = 1800;
  b.currentDraw = 12;
  XmlWriterC w(0u);
  b.writeTo(&w);
  EXPECT_EQ(text(w),
            " batStatus=\"0\" batTempWarning=\"true\" batReconditionRequired=\"false\" batFullCapacity=\"4294967295\""
            " batRemainingCapacity=\"1800\" batCurrentDraw=\"12\"");
}

TEST(SmartInfoC, WritesItsThreeFlags) {
  // Supported, enabled and error, in that order. The differing middle value exposes a swap with
  // either neighbour.
  SmartInfoC s(true, false, true);
  XmlWriterC w(0u);
  s.writeTo(&w);
  EXPECT_EQ(text(w), " smartSupported=\"true\" smartEnabled=\"false\" smartError=\"true\"");
}

// ---- events and tasks -----------------------------------------------------------------

TaskDescriptor task(Addr a, int32_t type, uint32_t id) {
  // Sets address, type and id; the other fields keep their defaults, which is where the
  // taskPriority of 2 in the expected text comes from.
  TaskDescriptor t;
  t.address = a;
  t.taskType = type;
  t.taskID = id;
  return t;
}

TEST(TaskCollection, WritesExactXml) {
  TaskCollection empty;
  XmlWriterC w0(0u);
  empty.writeXml(&w0);
  EXPECT_EQ(text(w0), "<TaskCollection>\n</TaskCollection>\n");

  TaskCollection c;
  TaskDescriptor t = task(Addr(0, U, 1, U, U, U), 3, 7);
  t.taskState = 2;
  t.percentComplete = 50;
  c.tasks.push_back(t);
  XmlWriterC w(0u);
  c.writeXml(&w);
  EXPECT_EQ(text(w),
            "<TaskCollection>\n"
            "    <task adapterID=\"0\" logicalDriveID=\"1\" taskType=\"3\" taskState=\"2\" taskID=\"7\" "
            "taskPriority=\"2\" percentComplete=\"50\" furtherInformation=\"0\"/>\n"
            "</TaskCollection>\n");
  std::vector<XmlElement> elements;
  ASSERT_TRUE(ParsesAsXml(text(w), &elements));
  // Two elements: the collection itself and its one task, which is therefore at index 1.
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_EQ(elements[1].attribute("percentComplete"), "50");
}

TEST(TaskCollection, GetTasksMatchesAllSixIds) {
  TaskCollection c;
  c.tasks.push_back(task(Addr(0, U, U, 1, 2, U), 1, 1));
  c.tasks.push_back(task(Addr(0, U, U, 1, 2, 4), 1, 2));
  c.tasks.push_back(task(Addr(0, U, U, 1, 2, U), 1, 3));
  std::vector<TaskDescriptor> found;
  // Unset ids are compared like any other value and are no wildcard. Asking for chunk 4 finds task
  // 2 only, and asking without a chunk finds tasks 1 and 3 but not 2.
  c.getTasks(found, Addr(0, U, U, 1, 2, 4));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].taskID, 2u);
  found.clear();
  c.getTasks(found, Addr(0, U, U, 1, 2, U));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].taskID, 1u);
  EXPECT_EQ(found[1].taskID, 3u);
  TaskDescriptor r = c.tasks[0];
  r.reset();
  EXPECT_EQ(r.address, Addr());
  EXPECT_EQ(r.taskPriority, 2u);
}

EventDescriptor event(int32_t time, int32_t type, Addr a = Addr()) {
  // The fixed code 9 is what shows up as eventCode in the expected XML.
  EventDescriptor e(EnumEventType(type), EnumEventCode(9), 0, DateC(time));
  e.address = a;
  return e;
}

TEST(EventCollection, WritesExactXml) {
  EventCollection c;
  EventDescriptor e = event(1234, 3, Addr(1, U, U, 0, 5, U));
  e.eventNum = 17;
  // Must print as 4294967295 and not as -1.
  e.errorCode = 0xFFFFFFFF;
  e.enclosureItemNum = 2;
  // Holds the characters that XML reserves. They are escaped in the text, and the parsed attribute
  // below must give back the original string.
  e.eventFRU = "fan <A> & \"B\"";
  c.events.push_back(e);
  XmlWriterC w(0u);
  c.writeXml(&w);
  EXPECT_EQ(text(w),
            "<EventCollection>\n"
            "    <event eventType=\"3\" eventCode=\"9\" errorCode=\"4294967295\" eventNum=\"17\" adapterID=\"1\" "
            "channelID=\"0\" deviceID=\"5\" enclosureItemNum=\"2\" eventFRU=\"fan &lt;A&gt; &amp; &quot;B&quot;\" "
            "cTime=\"1234\"/>\n"
            "</EventCollection>\n");
  std::vector<XmlElement> elements;
  ASSERT_TRUE(ParsesAsXml(text(w), &elements));
  EXPECT_EQ(elements[1].attribute("eventFRU"), e.eventFRU);
}

TEST(EventCollection, DefaultsSortFilterAndMerge) {
  EventDescriptor d;
  EXPECT_EQ(d.eventType, 1);
  EXPECT_EQ(d.eventCode, 1);
  EXPECT_EQ(d.address, Addr());
  EXPECT_TRUE(d.eventFRU.empty());

  EventCollection c;
  // Deliberately out of order, with one time before 1970 and one event that has an address, so a
  // single list serves the sort and both filters.
  c.events = {event(30, 1), event(10, 2), event(-5, 1), event(20, 2, Addr(0, U, U, U, U, U))};
  c.sortEvents();
  std::vector<int32_t> times;
  for (const auto& e : c.events) times.push_back(e.time.time);
  EXPECT_EQ(times, (std::vector<int32_t>{-5, 10, 20, 30})) << "a time before 1970 sorts first";

  std::vector<EventDescriptor> ofType;
  c.getEvents(ofType, EnumEventType(2));
  ASSERT_EQ(ofType.size(), 2u);
  EXPECT_EQ(ofType[0].time.time, 10);
  std::vector<EventDescriptor> atAddr;
  // Filters by exact address: the three events with an empty address do not match, which leaves
  // the one at time 20.
  c.getEvents(atAddr, Addr(0, U, U, U, U, U));
  ASSERT_EQ(atAddr.size(), 1u);
  EXPECT_EQ(atAddr[0].time.time, 20);

  // The times 1 and 0 would belong near the front. Callers that need time order have to call
  // sortEvents() again after a merge.
  c.mergeEvents({event(1, 1), event(0, 1)});
  times.clear();
  for (const auto& e : c.events) times.push_back(e.time.time);
  EXPECT_EQ(times, (std::vector<int32_t>{-5, 10, 20, 30, 1, 0})) << "merged at the end, not re-sorted";

  // Copies are deep: the FRU text belongs to each copy.
  EventDescriptor a = event(1, 1);
  a.eventFRU = "power supply";
  EventDescriptor b = a;
  a.eventFRU.assign("changed");
  EXPECT_EQ(b.eventFRU, "power supply");
}

}  // namespace
