#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/ApiMethod.h"
#include "core/ApiParameterReader.h"
#include "core/ApiParameterWriter.h"
#include "core/DebugFlag.h"
#include "core/StorObjectC.h"
#include "core/XmlWriterC.h"

namespace {

std::string textOf(const ApiParameterWriter& w) {
  const VStream& s = w.stream();
  return s.Data() != nullptr ? std::string(s.Data(), s.Position()) : std::string();
}

// A reader over a heap copy of exactly the text's size, as the entry points hand it over.
struct Fragment {
  std::vector<char> bytes;
  ApiParameterReader reader;
  explicit Fragment(const std::string& text)
      : bytes(text.begin(), text.end()), reader(bytes.data(), static_cast<uint32_t>(bytes.size())) {}
};
// (An empty vector may have no data: such a fragment counts as no text, which the cases
// here do not mind.)

// ---- writers -------------------------------------------------------------------------------

struct WriterCase {
  const char* label;
  std::function<void(ApiParameterWriter&)> write;
  const char* expected;
};

const std::vector<WriterCase>& writerCases() {
  static const std::vector<WriterCase> cases = {
      {"param unsigned", [](ApiParameterWriter& w) { w.writeParam("controllerCount", 2ULL); },
       "<param controllerCount=\"2\"/>\n"},
      {"param signed", [](ApiParameterWriter& w) { w.writeParam("n", -9223372036854775807LL - 1); },
       "<param n=\"-9223372036854775808\"/>\n"},
      {"param unsigned max", [](ApiParameterWriter& w) { w.writeParam("n", 18446744073709551615ULL); },
       "<param n=\"18446744073709551615\"/>\n"},
      {"param double", [](ApiParameterWriter& w) { w.writeParam("d", -2.5); }, "<param d=\"-2.5\"/>\n"},
      {"param char", [](ApiParameterWriter& w) { w.writeParam("c", 'x'); }, "<param c=\"x\"/>\n"},
      {"param bool", [](ApiParameterWriter& w) { w.writeParam("b", false); }, "<param b=\"false\"/>\n"},
      {"param string", [](ApiParameterWriter& w) { w.writeParam("supported", "true"); },
       "<param supported=\"true\"/>\n"},
      {"two params", [](ApiParameterWriter& w) {
         w.writeParam("a", true);
         w.writeParam("b", 1LL);
       },
       "<param a=\"true\"/>\n<param b=\"1\"/>\n"},
      {"exec null method", [](ApiParameterWriter& w) {
         const Addr a(1, 2, 3, 4, 5, 6);
         w.writeCommand(nullptr, &a);
       },
       ""},
      {"exec all unset", [](ApiParameterWriter& w) {
         const Addr a;
         w.writeCommand("getObject", &a);
       },
       "<exec method=\"getObject\"/>"},
      {"exec null address", [](ApiParameterWriter& w) { w.writeCommand("getObject", nullptr); },
       "<exec method=\"getObject\"/>"},
      {"exec ids", [](ApiParameterWriter& w) {
         Addr a;
         a.adapterID = 0;
         a.deviceID = 3;
         a.chunkID = 0xFFFFFFFF;
         w.writeCommand("getObjectTree", &a);
       },
       "<exec method=\"getObjectTree\" adapterID=\"0\" deviceID=\"3\" chunkID=\"4294967295\"/>"},
      {"api null method", [](ApiParameterWriter& w) { w.writeApiError(nullptr, -5); }, "<api returnCode=\"-5\"/>"},
      {"api", [](ApiParameterWriter& w) { w.writeApiError("KorEnumAdapters", INT32_MIN); },
       "<api method=\"KorEnumAdapters\" returnCode=\"-2147483648\"/>"},
      {"badParam", [](ApiParameterWriter& w) { w.writeBadParam("Must pass in fix variable", 0); },
       "<badParam description=\"Must pass in fix variable\" value=\"0\"/>"},
      {"badParam null description", [](ApiParameterWriter& w) { w.writeBadParam(nullptr, -7); },
       "<badParam value=\"-7\"/>"},
      {"misc", [](ApiParameterWriter& w) { w.writeMiscErrors(0xFFFFFFFFu, INT32_MIN); },
       "<misc u32=\"4294967295\" s32=\"-2147483648\"/>"},
  };
  return cases;
}

TEST(ApiParameterWriter, WritesEachFormExactly) {
  for (const WriterCase& c : writerCases()) {
    ApiParameterWriter w(0);
    c.write(w);
    EXPECT_EQ(textOf(w), c.expected) << c.label;
    EXPECT_FALSE(w.stream().Overflowed()) << c.label;
  }
}

// Every writer over every caller block size: the text fits with its 4 spare bytes, or the
// overflowed bit is set (and a piece too large for the block throws code 2); nothing is ever
// written past the block, terminating included.
TEST(ApiParameterWriter, TooSmallCallerBlockSetsOverflowWithoutWritingPastIt) {
  constexpr size_t kGuard = 16;
  for (const WriterCase& c : writerCases()) {
    const size_t length = std::strlen(c.expected);
    for (uint32_t size = 1; size <= length + 8; ++size) {
      SCOPED_TRACE(std::string(c.label) + ", block of " + std::to_string(size));
      std::vector<unsigned char> block(size + kGuard, 0xA5);
      ApiParameterWriter w(block.data(), size);
      try {
        c.write(w);
      } catch (const VStreamException& e) {
        EXPECT_EQ(e.code(), 2);
      }
      w.terminate();
      for (size_t i = size; i < block.size(); ++i) ASSERT_EQ(block[i], 0xA5) << "byte " << i;
      if (length + 4 <= size) {
        EXPECT_FALSE(w.stream().Overflowed());
        EXPECT_EQ(textOf(w), c.expected);
        EXPECT_EQ(block[length], 0);
      } else if (length != 0) {
        EXPECT_TRUE(w.stream().Overflowed());
        EXPECT_LE(w.stream().Position(), size);
      }
    }
  }
}

// ---- parseCommand --------------------------------------------------------------------------

TEST(ApiParameterReader, ParseCommand) {
  const Addr unset;
  Addr ids03;
  ids03.adapterID = 0;
  ids03.deviceID = 3;
  const Addr all(1, 2, 3, 4, 5, 6);
  Addr adapter4;
  adapter4.adapterID = 4;
  Addr adapter2;
  adapter2.adapterID = 2;
  Addr adapter0;
  adapter0.adapterID = 0;

  const struct {
    const char* text;
    std::optional<std::string> method;
    Addr address;
  } cases[] = {
      {R"(<exec method="getObjectTree" adapterID="0" deviceID="3"/>)", "getObjectTree", ids03},
      {R"(<exec deviceID="3" method="getObjectTree" adapterID="0"></exec>)", "getObjectTree", ids03},
      {R"(<exec method="a" arrayID="2" logicalDriveID="3" channelID="4" deviceID="5" chunkID="6" adapterID="1"/>)",
       "a", all},
      // A repeated attribute overwrites.
      {R"(<exec method="a" adapterID="1" adapterID="2" method="b"/>)", "b", adapter2},
      // Unknown attributes are ignored; an end tag of exec is passed over.
      {R"(<exec method="a" speed="9"></exec><exec adapterID="4"/>)", "a", adapter4},
      // Any other element ends the reading.
      {R"(<exec method="a"/><param adapterID="9"/><exec method="b"/>)", "a", unset},
      {R"(<param method="a" adapterID="1"/><exec method="b"/>)", std::nullopt, unset},
      {R"(<?xml version="1.0"?><exec method="a"/>)", std::nullopt, unset},
      // An attribute without a value is given: the method null, an id 0; it overwrites too.
      {R"(<exec method/>)", std::nullopt, unset},
      {R"(<exec method adapterID="4"/>)", std::nullopt, adapter4},
      {R"(<exec method="getObj)", std::nullopt, unset},
      {R"(<exec method="a" method/>)", std::nullopt, unset},
      {R"(<exec adapterID method="a"/>)", "a", adapter0},
      {R"(<exec method="a" adapterID="4" adapterID/>)", "a", adapter0},
      // Truncated after a complete value: what was read counts.
      {R"(<exec method="getObject")", "getObject", unset},
      {"", std::nullopt, unset},
      {"no markup at all", std::nullopt, unset},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Fragment f(c.text);
    Addr address(7, 7, 7, 7, 7, 7);  // cleared first
    const char* method = f.reader.parseCommand(&address);
    EXPECT_EQ(method ? std::optional<std::string>(method) : std::nullopt, c.method);
    EXPECT_EQ(address, c.address);
    if (method != nullptr) {
      EXPECT_GE(method, f.bytes.data());
      EXPECT_LT(method, f.bytes.data() + f.bytes.size());
    }
    Fragment again(c.text);
    const char* without = again.reader.parseCommand(nullptr);
    EXPECT_EQ(without ? std::optional<std::string>(without) : std::nullopt, c.method);
  }
  ApiParameterReader none;
  Addr address(1, 1, 1, 1, 1, 1);
  EXPECT_EQ(none.parseCommand(&address), nullptr);
  EXPECT_EQ(address, unset);
}

TEST(ApiParameterReader, WriteCommandReadsBackThroughParseCommand) {
  std::mt19937 random(20261231);
  for (int i = 0; i < 200; ++i) {
    Addr sent;
    for (uint32_t* id : {&sent.adapterID, &sent.arrayID, &sent.logicalDriveID, &sent.channelID, &sent.deviceID,
                         &sent.chunkID}) {
      switch (random() % 4) {
        case 0: break;  // unset: not written, read back unset
        case 1: *id = 0xFFFFFFFF; break;
        case 2: *id = 0; break;
        default: *id = static_cast<uint32_t>(random()) & 0x7FFFFFFE; break;
      }
    }
    ApiParameterWriter w(0);
    w.writeCommand("getObject", &sent);
    Fragment f(textOf(w));
    Addr read;
    const char* method = f.reader.parseCommand(&read);
    ASSERT_NE(method, nullptr) << textOf(w);
    EXPECT_STREQ(method, "getObject");
    EXPECT_EQ(read, sent) << textOf(w);
  }
}

// ---- parseLogicalDriveSpec -----------------------------------------------------------------

std::string chunkText(const ChunkSpec& c) {
  return std::to_string(int32_t(c.logicalDriveID)) + "/" + std::to_string(int32_t(c.channelID)) + "/" +
         std::to_string(int32_t(c.deviceID)) + " " + std::to_string(c.startBlock) + "+" +
         std::to_string(c.numBlocks) + " g" + std::to_string(c.groupNum) + " t" + std::to_string(int32_t(c.chunkType));
}

std::vector<std::string> chunksOf(const LogicalDriveSpec& s) {
  std::vector<std::string> out;
  for (const ChunkSpec& c : s.chunks) out.push_back(chunkText(c));
  return out;
}

TEST(ApiParameterReader, ChunkAttributesCarryOverToTheNextChunk) {
  Fragment f(
      R"(<ChunkSpec channelID="0" deviceID="1" startBlock="100" numBlocks="200" groupNum="3" chunkType="1"/>)"
      R"(<ChunkSpec channelID="2" deviceID="5" chunkType="4"/>)");
  LogicalDriveSpec spec;
  f.reader.parseLogicalDriveSpec(spec);
  EXPECT_EQ(chunksOf(spec), (std::vector<std::string>{"2147483647/0/1 100+200 g3 t1", "2147483647/2/5 100+200 g3 t4"}));
}

TEST(ApiParameterReader, ParseLogicalDriveSpecCases) {
  const struct {
    const char* text;
    std::vector<std::string> chunks;
  } cases[] = {
      // Without chunkType nothing is added.
      {R"(<ChunkSpec channelID="0" deviceID="1" startBlock="100" numBlocks="200"/>)", {}},
      // chunkType commits whatever the working chunk holds at that point.
      {R"(<ChunkSpec chunkType="2" channelID="0"/>)", {"2147483647/2147483647/2147483647 0+0 g0 t2"}},
      // A logical drive replaces the hard-drive ids; a hard drive given later joins it.
      {R"(<ChunkSpec channelID="0" deviceID="1" logicalDriveID="7" chunkType="3"/><ChunkSpec deviceID="4" chunkType="3"/>)",
       {"7/2147483647/2147483647 0+0 g0 t3", "7/2147483647/4 0+0 g0 t3"}},
      // Chunk attributes elsewhere and unknown elements are ignored.
      {R"(<param channelID="0" chunkType="1"/><Other chunkType="1"/><ChunkSpec numBlocks="0x10" chunkType="-1"/>)",
       {"2147483647/2147483647/2147483647 0+16 g0 t-1"}},
      // An attribute without a value reads as 0: a chunkType so still commits the chunk.
      {R"(<ChunkSpec channelID="1" deviceID="2" numBlocks="9" chunkType/><ChunkSpec numBlocks chunkType="1"/>)",
       {"2147483647/1/2 0+9 g0 t0", "2147483647/1/2 0+0 g0 t1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Fragment f(c.text);
    LogicalDriveSpec spec;
    f.reader.parseLogicalDriveSpec(spec);
    EXPECT_EQ(chunksOf(spec), c.chunks);
  }
}

TEST(ApiParameterReader, ParseLogicalDriveSpecParams) {
  Fragment f(
      R"(<param raidLevel="5" stripeSize="-64" readCache="0" writeCache="1" initMethod="2" taskPriority="3"/>)"
      R"(<param logicalName="An overly long logical drive name of forty"/><ChunkSpec raidLevel="6"/>)"
      R"(<param raidLevel/><exec stripeSize="8"/>)");
  LogicalDriveSpec spec;
  f.reader.parseLogicalDriveSpec(spec);
  EXPECT_EQ(int32_t(spec.raidLevel), 0) << "a later attribute without a value reads as 0";
  EXPECT_EQ(int32_t(spec.stripeSize), -64);
  EXPECT_EQ(spec.readCache, 0);
  EXPECT_EQ(spec.writeCache, 1);
  EXPECT_EQ(spec.initMethod, 2);
  EXPECT_EQ(spec.taskPriority, 3);
  EXPECT_STREQ(spec.name, "An overly long logical drive na");
  EXPECT_TRUE(spec.chunks.empty());

  Fragment unnamed(R"(<param logicalName="Vol" readCache="1" readCache/><param logicalName/>)");
  LogicalDriveSpec cleared;
  unnamed.reader.parseLogicalDriveSpec(cleared);
  EXPECT_STREQ(cleared.name, "") << "a name without a value is the empty name";
  EXPECT_EQ(cleared.readCache, 0);

  Fragment bad(R"(<param raidLevel="5"/><param stripeSize=8/>)");
  LogicalDriveSpec partial;
  EXPECT_THROW(bad.reader.parseLogicalDriveSpec(partial), SimpleXmlException);
  EXPECT_EQ(int32_t(partial.raidLevel), 5) << "what was read before the fault stays";
}

// ---- the reader's construction, the base class ---------------------------------------------

TEST(ApiParameterReader, AttachedTextAndDebugTraces) {
  EXPECT_FALSE(ApiParameterReader().hasParameters());
  EXPECT_FALSE(ApiParameterReader(nullptr, 8).hasParameters());
  char empty[1] = {0};
  EXPECT_TRUE(ApiParameterReader(empty, 0).hasParameters());

  const uint32_t saved = universalDebugFlag;
  universalDebugFlag = quenvex::kTraceConstruct | quenvex::kTraceDestruct;
  testing::internal::CaptureStderr();
  { ApiParameterReader none; }
  { ApiParameterReader some(empty, 1); }
  const std::string traced = testing::internal::GetCapturedStderr();
  universalDebugFlag = saved;
  EXPECT_EQ(traced,
            "Constructing ApiParameterReader (default constructor)\nDestructing ApiParameterReader\n"
            "Constructing ApiParameterReader\nDestructing ApiParameterReader\n");
}

class NoOpCommand : public ApiMethod {
 public:
  NoOpCommand(const char* name, StorObjectC* owner, bool destructive) : ApiMethod(name, owner, destructive, true) {}
  int32_t Execute(ApiParameterReader&, ApiParameterWriter&, ApiParameterWriter&) override { return 0; }
};

TEST(ApiMethod, WritesItselfAsAMethodElement) {
  NoOpCommand unowned("formatDrive", nullptr, true);
  XmlWriterC w(0);
  unowned.writeXml(&w);
  EXPECT_EQ(std::string(w.stream().Data(), w.stream().Position()),
            "<method name=\"formatDrive\" destructive=\"true\" validInContext=\"true\"/>");

  StorObjectC node;
  auto* registered = new NoOpCommand("rescan", &node, false);
  EXPECT_EQ(node.getApiMethod("rescan"), registered);
  EXPECT_EQ(registered->getOwner(), &node);

  const ApiException plain("no such thing");
  const ApiException coded("bad", -5);
  EXPECT_STREQ(plain.message, "no such thing");
  EXPECT_EQ(plain.code, 0);
  EXPECT_EQ(coded.code, -5);
}

}  // namespace
