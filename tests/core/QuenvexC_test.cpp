/*
 * Exercises the library object end to end: typed operations, configuration requests, the text
 * entry Execute and the request logs. The fixture attaches scripted commands to a fresh library; a
 * test steers them through the codes and error texts in script, then compares the returned Ret,
 * the written text and the recorded calls. Typed operations look up a node in the active system,
 * so tests that expect an answer from a node build a tree first, while getSystemConfig and the
 * buildConfig command make the tree themselves. Building again replaces the tree, which
 * invalidates saved node pointers and drops commands attached to the old nodes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "apps/korapi/faos_seam.h"
#include "core/DebugFlag.h"
#include "core/QuenvexC.h"
#include "support/LibraryFixture.h"
#include "support/XmlCheck.h"

namespace {

using quenvex_test::BuildScript;
// Marks an id as unset. Zero cannot do that job, because 0 is a valid adapter, channel, device or
// chunk number.
constexpr uint32_t U = Addr::NotSet;

// The six positions are adapter, array, logical drive, channel, device and chunk. kLogical1 is
// therefore logical drive 1 on adapter 0, and kDrive0 is device 0 on channel 0 of adapter 0.
const Addr kController0(0, U, U, U, U, U);
const Addr kController1(1, U, U, U, U, U);
const Addr kLogical1(0, U, 1, U, U, U);
const Addr kDrive0(0, U, U, 0, 0, U);
// The test tree has no adapter 7, so a lookup of this address fails with -12 even after a
// successful build.
const Addr kMissing(7, U, U, U, U, U);

// Takes the length from Position(), not from a terminator, so comparisons cover exactly what was
// written and nothing left behind it.
std::string text(const ApiParameterWriter& w) { return std::string(w.stream().Data(), w.stream().Position()); }

// A command that writes its error text and then throws.
class ThrowingRescan : public ApiSyncRescan {
 public:
  // Passing the owner to the base constructor is all the registration there is: the test makes the
  // object with new and the next syncRescan on that node finds it.
  explicit ThrowingRescan(StorObjectC* owner) : ApiSyncRescan(owner) {}
  int32_t syncRescan(ApiParameterWriter& err) override {
    // The writes have to come before the throw, since the test checks that text written up to that
    // point still reaches the result: 479 in words[1], 3 in words[4] and -4 in words[5].
    err.writeApiError("KorRescan", 479);
    err.writeMiscErrors(3, -4);
    throw std::runtime_error("controller gone");
  }
};

class LibraryTest : public testing::Test {
 protected:
  // Attaches the commands but builds no tree, so a test begins in the unconfigured state and has
  // to call build() when it needs nodes.
  void SetUp() override {
    library = std::make_unique<KorQuenvexC>();
    quenvex_test::addTestLibraryCommands(library.get(), script);
  }
  // Returns void because the ASSERT macros leave their function with a plain return. The second
  // check makes sure that a zero code really came with an active system.
  void build() {
    ASSERT_EQ(library->buildSystemConfig().getReturnCode(), 0);
    ASSERT_NE(library->getActiveSystem(), nullptr);
  }
  // Hands over the recorded calls and empties the record, so the next call returns just what was
  // logged in between. Without the clear, a later comparison would also see the earlier
  // operations.
  std::string calls() {
    std::string all = script.log.joined();
    script.log.calls.clear();
    return all;
  }

  // Declared before library and so destroyed after it. The attached commands work on this same
  // object, as later changes to its codes take effect, and it has to outlive them.
  BuildScript script;
  std::unique_ptr<KorQuenvexC> library;
};

// ---- the road of typed operations -------------------------------------------------------

TEST_F(LibraryTest, BeforeAnyConfigurationEveryOperationAnswersMinus12) {
  // Comparing with Ret(-12) checks all the words, so this also proves that no stray error detail
  // comes along with the code.
  EXPECT_EQ(library->deleteLogicalDrive(kLogical1), Ret(-12));
  EXPECT_EQ(library->syncRescan(kController0), Ret(-12));
  EXPECT_EQ(script.builds, 0) << "nothing is built behind the caller's back";
}

// Calls the operations one by one on a built tree and compares the command's logged arguments with
// those passed in. Arguments of like type get different values, such as 4 and 3 or 1 to 5, so that
// a swapped pair would change the logged text.
TEST_F(LibraryTest, TypedOperationsReachTheirCommandWithTheirArguments) {
  build();
  AddrCollection members;
  members.addAddr(Addr(0, U, U, 0, 0, U));
  LogicalDriveSpec spec(EnumRaidLevel(5), EnumStripeSize(3), "data");
  std::vector<ChunkSpec> chunks{ChunkSpec(0, 0, 64, 128, 0, EnumChunkType(1))};
  uint32_t logLength = 77;
  SCSICommand command;
  TaskCollection tasks;
  const struct {
    const char* what;
    // A plain function pointer, which the lambdas convert to because they capture nothing. Objects
    // they need from the test come in through arg and are cast back to their real type inside the
    // lambda.
    Ret (*op)(QuenvexC&, void*);
    void* arg;
    // Null when the logged text is not compared in full; the row then passes as long as the
    // command logged something.
    const char* expected;
  } cases[] = {
      {"name", [](QuenvexC& q, void*) { return q.setLogicalDriveName(kLogical1, "vol"); }, nullptr,
       "setLogicalDriveName(\"vol\")"},
      {"cache order", [](QuenvexC& q, void*) {
         return q.setLogicalDriveCache(kLogical1, EnumLogicalDriveCacheMode(4), EnumLogicalDriveCacheMode(3));
       }, nullptr, "setLogicalDriveCache(4,3)"},
      {"initialize order", [](QuenvexC& q, void*) { return q.initializeLogicalDrive(kLogical1, 1, 2, 3, 4, 5); },
       nullptr, "initializeLogicalDrive(1,2,3,4,5)"},
      {"task priority order", [](QuenvexC& q, void*) { return q.setTaskPriority(kController0, 9, EnumPriorityLevel(1)); },
       nullptr, "setTaskPriority(9,1)"},
      {"spares get 0", [](QuenvexC& q, void*) { return q.testAllSpares(kController0); }, nullptr, "testAllSpares(0)"},
      {"delete array is delete disk set", [](QuenvexC& q, void*) { return q.deleteArray(kController0); }, nullptr,
       "deleteDiskSet()"},
      {"disk set", [](QuenvexC& q, void* m) {
         return q.createDiskSet(kController0, *static_cast<AddrCollection*>(m), "set");
       }, &members, "createDiskSet([adapter=0 channel=0 device=0],\"set\")"},
      {"create", [](QuenvexC& q, void* s) {
         return q.createLogicalDrive(kController0, *static_cast<LogicalDriveSpec*>(s));
       }, &spec, nullptr},
      {"grow", [](QuenvexC& q, void* c) {
         return q.increaseLogicalDriveSize(kLogical1, *static_cast<std::vector<ChunkSpec>*>(c), EnumPriorityLevel(0));
       }, &chunks, nullptr},
      {"down", [](QuenvexC& q, void*) { return q.downHardDrive(kDrive0, true); }, nullptr, "downHardDrive(true)"},
      {"log", [](QuenvexC& q, void* l) {
         char buffer[8];
         // The 77 in the expected log is logLength, so the row shows that the caller's own length
         // value arrives at the command.
         return q.getControllerLog(kController0, EnumLogTypeRequest(2), buffer, *static_cast<uint32_t*>(l));
       }, &logLength, "getControllerLog(2,77)"},
      {"pass-through", [](QuenvexC& q, void* c) { return q.scsiPassThru(kDrive0, *static_cast<SCSICommand*>(c)); },
       &command, "scsiPassThru()"},
      {"task collection", [](QuenvexC& q, void* t) { return q.getTasks(kController0, *static_cast<TaskCollection*>(t)); },
       &tasks, "getTasks(\"collection\")"},
      {"pause", [](QuenvexC& q, void*) { return q.pauseResumeIO(kController0, 30); }, nullptr, "pauseResumeIO(30)"},
  };
  for (const auto& c : cases) {
    const Ret r = c.op(*library, c.arg);
    EXPECT_EQ(r, Ret(0)) << c.what;
    // Drained once per row, before the comparison, so a row never sees the calls of the row before
    // it.
    const std::string seen = calls();
    if (c.expected != nullptr) {
      EXPECT_EQ(seen, c.expected) << c.what;
    } else {
      EXPECT_FALSE(seen.empty()) << c.what;
    }
  }
}

TEST_F(LibraryTest, MissingNodesAndCommands) {
  build();
  EXPECT_EQ(library->syncRescan(kMissing), Ret(-12)) << "all other words 0";
  // The node exists here, so the answer is -1 and not the -12 of a missing node. Callers can tell
  // an unsupported operation from a wrong address.
  EXPECT_EQ(library->syncRescan(kController1), Ret(-1)) << "controller 1 has no such command";
  EventCollection events;
  EXPECT_EQ(library->getEvents(kMissing, 0, events), Ret(-1)) << "never looks at the address";
  // Starts as true so that a failed query which reset the flag to false would be noticed.
  bool supported = true;
  EXPECT_EQ(library->supportsMethod(kController1, "syncRescan", supported).getReturnCode(), -1);
  EXPECT_TRUE(supported) << "left as it was";
  EXPECT_EQ(library->supportsMethod(kMissing, "syncRescan", supported).getReturnCode(), -12);
}

TEST_F(LibraryTest, ErrorTextBecomesTheResultWords) {
  build();
  // The code and the text travel separately: the code fills words[0], while the attributes of the
  // text fill the numbered detail words behind it.
  script.log.code = -5;
  script.log.errText = "<api method=\"KorSetName\" returnCode=\"479\"/><misc u32=\"4294967295\" s32=\"-7\"/>";
  const Ret r = library->setLogicalDriveName(kLogical1, "x");
  EXPECT_EQ(r.words[0], -5);
  EXPECT_EQ(r.words[1], 479);
  // The largest unsigned value shares its bit pattern with -1 in a signed word. The cast turns it
  // back, so 4294967295 survives the trip.
  EXPECT_EQ(static_cast<uint32_t>(r.words[4]), 4294967295u);
  EXPECT_EQ(r.words[5], -7);
  // The next operation starts with an empty error text.
  script.log.code = 0;
  script.log.errText = nullptr;
  // Ret(0) requires the detail words to be 0 as well, so a 479 or -7 left over from the call above
  // would fail here.
  EXPECT_EQ(library->setLogicalDriveName(kLogical1, "y"), Ret(0));
}

TEST_F(LibraryTest, AThrowingCommandGivesMinus13WithItsErrorText) {
  build();
  SystemC* system = library->getActiveSystem();
  // Controller 1 has no syncRescan of its own and would answer -1, so this object is the one that
  // gets called. The pointer is not kept, because the command goes away with its node.
  new ThrowingRescan(system->getChild(kController1, true));
  const Ret r = library->syncRescan(kController1);
  // The exception is turned into a code at the library's boundary and does not reach the caller.
  // The text written before it is still parsed into the words checked below.
  EXPECT_EQ(r.words[0], -13);
  EXPECT_EQ(r.words[1], 479);
  EXPECT_EQ(r.words[4], 3);
  EXPECT_EQ(r.words[5], -4);
}

// Feeds error texts straight to the parser and checks which word each attribute lands in. Numbers
// may be decimal or hexadecimal: status=\"0x10\" of the ioctl element gives 16 in words[6].
// Attributes without a word of their own, such as method or those of badParam, change nothing.
TEST(DebugXmlToRet, FillsTheWordsOfItsElements) {
  const struct {
    const char* text;
    // Pairs of word index and expected value. Words that are not listed must stay 0.
    std::vector<std::pair<int, int32_t>> words;
  } cases[] = {
      {"<api method=\"KorEnumAdapters\" returnCode=\"514\"/><misc u32=\"7\" s32=\"-3\"/>", {{1, 514}, {4, 7}, {5, -3}}},
      {"<ioctl returnCode=\"-1\" status=\"0x10\" logInfo=\"9\"/>", {{2, -1}, {6, 16}, {7, 9}}},
      {"<retry number=\"3\"/><scsi state=\"1\" status=\"2\"/>", {{3, 3}, {8, 1}, {9, 2}}},
      {"<requestSense dataErrorCode=\"112\" key=\"5\" code=\"36\" codeQualifier=\"1\"/>",
       {{10, 112}, {11, 5}, {12, 36}, {13, 1}}},
      {"<api returnCode=\"1\"/><badParam description=\"x\" value=\"9\"/><api returnCode=\"2\"/>", {{1, 2}}},
      {"", {}},
      {"<api returnCode=\"5\"/><misc u32=7", {{1, 5}}},  // malformed: what was read stays
      // An attribute without a value reads as 0, and a later occurrence overwrites.
      {"<api returnCode=\"5\"/><misc u32=\"7\" s32=\"-3\"/><api returnCode/><misc s32/>",
       {{1, 0}, {4, 7}, {5, 0}}},
      {"<retry number/>", {{3, 0}}},
  };
  KorQuenvexC library;
  for (const auto& c : cases) {
    ApiParameterWriter errors(0u);
    errors.putRaw(c.text);
    // A code no case produces. It has to come out unchanged, since the parser fills the detail
    // words and leaves words[0] to its caller.
    Ret result(-99);
    library.debugXmlToRet(errors, result);
    Ret expected(-99);
    for (const auto& w : c.words) expected.words[w.first] = w.second;
    EXPECT_EQ(result, expected) << c.text;
  }
}

// ---- configuration requests -------------------------------------------------------------

TEST_F(LibraryTest, SystemConfigIsTheWholeTreeFromTheQuenvexRoot) {
  ApiParameterWriter out(0u);
  const Ret r = library->getSystemConfig(out);
  ASSERT_EQ(r, Ret(0));
  EXPECT_EQ(script.builds, 1);
  const std::string xml = text(out);
  // rfind with start position 0 can match only at the beginning, which makes this a prefix test.
  // The same idiom is used for the other prefix checks.
  EXPECT_EQ(xml.rfind("<Quenvex typeName=\"KorQuenvex\" attachmentType=\"none\" version=\"1.95-2\">\n", 0), 0u) << xml;
  EXPECT_NE(xml.find("\n    <System typeName=\"System\" attachmentType=\"none\">\n"), std::string::npos);
  // The closing tag has 10 characters and the newline makes 11, so this pins the very end of the
  // text.
  EXPECT_EQ(xml.substr(xml.size() - 11), "</Quenvex>\n");
  EXPECT_EQ(out.stream().Data()[out.stream().Position()], 0) << "terminated after the text";
  std::vector<quenvex_test::XmlElement> elements;
  ASSERT_TRUE(quenvex_test::ParsesAsXml(xml, &elements));
  EXPECT_EQ(elements[0].name, "Quenvex");
  // Every request builds anew and replaces the tree.
  SystemC* first = library->getActiveSystem();
  ASSERT_EQ(library->getSystemConfig(out), Ret(0));
  EXPECT_EQ(script.builds, 2);
  EXPECT_NE(library->getActiveSystem(), first);
  EXPECT_EQ(library->getChildrenList().size(), 1u) << "the previous system is gone";
}

TEST_F(LibraryTest, SystemConfigInASmallBlockOverflows) {
  // The writer is told of 64 bytes, and the 8 behind them are guard bytes. A write past the limit
  // would replace a '#' in positions 64 to 71.
  std::vector<char> block(64 + 8, '#');
  ApiParameterWriter out(block.data(), 64);
  EXPECT_EQ(library->getSystemConfig(out).getReturnCode(), -14);
  for (size_t i = 64; i < block.size(); ++i) EXPECT_EQ(block[i], '#') << "nothing past the block";
}

// Longer than the 200-byte block used below, so this single value cannot fit even into an empty
// block.
const std::string kLongValue(300, 'v');

// Event and task commands whose result holds one attribute value longer than a small block.
class LongEvents : public ApiGetEvents {
 public:
  using ApiGetEvents::ApiGetEvents;
  // Reports success even though the value may not have fitted. The -14 the test expects therefore
  // has to come from the library noticing the writer's overflow, not from the command's return
  // code.
  int32_t getEvents(ApiParameterWriter& out, ApiParameterWriter&) override {
    out.write("text", kLongValue.c_str());
    return 0;
  }
};
class LongTasks : public ApiGetTasks {
 public:
  using ApiGetTasks::ApiGetTasks;
  int32_t getTasks(ApiParameterWriter& out, ApiParameterWriter&) override {
    out.write("text", kLongValue.c_str());
    return 0;
  }
  // The collection form adds no tasks; the test below goes through the writer form alone.
  int32_t getTasks(TaskCollection&, ApiParameterWriter&) override { return 0; }
};

// A value that cannot fit the caller's block at all is the same overflow as a document that
// does not fit: -14, so the caller knows to retry with a larger block.
TEST_F(LibraryTest, AValueLongerThanTheCallersBlockIsAnOverflow) {
  // Must be set before build(), since the tree takes its values while it is being built. The
  // configuration request builds again and picks up the same text.
  script.firmwareVersion = kLongValue;
  build();
  StorObjectC* controller = library->getActiveSystem()->getChild(kController0, true);
  // From here on the controller answers event and task requests with the 300-character value. The
  // node holds the commands, so they last until the tree is replaced.
  new LongEvents(controller);
  new LongTasks(controller);
  const struct {
    const char* what;
    Ret (*request)(QuenvexC&, ApiParameterWriter&);
  } roads[] = {
      {"events", [](QuenvexC& q, ApiParameterWriter& out) { return q.getEvents(kController0, 0, out); }},
      {"tasks", [](QuenvexC& q, ApiParameterWriter& out) { return q.getTasks(kController0, out); }},
      // Last: it replaces the tree, and with it the two commands above.
      {"configuration", [](QuenvexC& q, ApiParameterWriter& out) { return q.getSystemConfig(out); }},
  };
  for (const auto& road : roads) {
    // 200 bytes for the writer and 8 guard bytes, fresh for each request so that one overflow
    // cannot hide or cause another.
    std::vector<char> block(200 + 8, '#');
    ApiParameterWriter out(block.data(), 200);
    EXPECT_EQ(road.request(*library, out).getReturnCode(), -14) << road.what;
    for (size_t i = 200; i < block.size(); ++i) EXPECT_EQ(block[i], '#') << road.what << ": nothing past the block";
  }
  // A large enough block takes the same value whole.
  ApiParameterWriter large(0u);
  // Success with the unlimited writer shows that the -14 above came from the block size and not
  // from the value itself.
  ASSERT_EQ(library->getSystemConfig(large), Ret(0));
  EXPECT_NE(text(large).find("firmwareVersion=\"" + kLongValue + "\""), std::string::npos);
}

TEST_F(LibraryTest, AFailingBuildWritesNoTree) {
  // A build that reports failure, as opposed to one that throws. Its code and error detail reach
  // the caller, and the result writer stays empty, so no partial tree can be mistaken for a
  // configuration.
  script.code = -5;
  script.errText = "<api method=\"KorEnumAdapters\" returnCode=\"479\"/>";
  ApiParameterWriter out(0u);
  const Ret r = library->getSystemConfig(out);
  EXPECT_EQ(r.words[0], -5);
  EXPECT_EQ(r.words[1], 479);
  EXPECT_EQ(out.stream().Position(), 0u);
  // Cleared so that the -13 below can be caused only by the exception and not by the scripted
  // code.
  script.code = 0;
  script.throws = true;
  EXPECT_EQ(library->buildSystemConfig().getReturnCode(), -13);
}

TEST_F(LibraryTest, ControllerCountBothForms) {
  ApiParameterWriter out(0u);
  EXPECT_EQ(library->getControllerCount(out), Ret(0));
  EXPECT_EQ(text(out), "<getControllerCount count=\"2\" />");
  // Preset to a wrong count, so the 2 below must have been stored by the call.
  uint32_t count = 9;
  EXPECT_EQ(library->getControllerCount(count), Ret(0));
  EXPECT_EQ(count, 2u);
  script.code = -5;
  const Ret failed = library->getControllerCount(out);
  EXPECT_EQ(failed.words[0], -5);
  EXPECT_EQ(failed.words[1], 479);
  // The same writer still held the text with count 2. Finding just the new element shows that a
  // request starts its result afresh instead of appending.
  EXPECT_EQ(text(out), "<getControllerCount count=\"0\" />");
  EXPECT_EQ(library->getControllerCount(count).getReturnCode(), -5);
  // A count command that ran and failed stores 0, whereas a missing command, as in the block
  // below, leaves the caller's variable untouched.
  EXPECT_EQ(count, 0u);

  // The base class on its own, with none of the test commands attached, so the lookup of the count
  // command fails with -1.
  QuenvexC bare;  // no count command at all
  count = 5;
  EXPECT_EQ(bare.getControllerCount(count).getReturnCode(), -1);
  EXPECT_EQ(count, 5u) << "left as it was";
}

TEST_F(LibraryTest, XmlFormOfCreate) {
  build();
  // The cast selects the overload that takes XML text; a bare nullptr would not say which form is
  // meant. The null buffer is refused with -2 and a description that stays readable in the error
  // writer.
  EXPECT_EQ(library->createLogicalDrive(kController0, static_cast<char*>(nullptr)).getReturnCode(), -2);
  EXPECT_EQ(text(library->getErrorWriter()), "<badParam description=\"NULL xml buffer (pXmlBuffer)\" value=\"0\"/>");
  // Writable arrays, because this form takes a char pointer without const and a string literal
  // could not be passed.
  char xml[] = "<param raidLevel=\"5\" logicalName=\"db\"/><ChunkSpec channelID=\"0\" deviceID=\"0\" "
               "startBlock=\"0\" numBlocks=\"100\" chunkType=\"1\"/>";
  // Planted so that the position check below means something: the request has to empty the shared
  // output writer even though it writes no result of its own.
  library->getOutputWriter().putRaw("stale text of an earlier request");
  EXPECT_EQ(library->createLogicalDrive(kController0, xml), Ret(0));
  EXPECT_NE(calls().find("createLogicalDrive("), std::string::npos);
  EXPECT_EQ(library->getOutputWriter().stream().Position(), 0u) << "results do not pile up";
  char bad[] = "<param raidLevel=5/>";
  EXPECT_EQ(library->createLogicalDrive(kController0, bad).getReturnCode(), -13)
      << "a malformed fragment is an exception on this road";
  // The same fragment was accepted for controller 0, so the -12 is due to the address alone.
  EXPECT_EQ(library->createLogicalDrive(kMissing, xml).getReturnCode(), -12);
}

TEST(LibraryObject, TracesConstructionAndDestructionOrder) {
  BuildScript script;
  // Set before the object exists, because the first traced lines come from its constructors. It is
  // a global, so it goes back to 0 after the capture to keep other tests quiet.
  universalDebugFlag = 0x30;
  testing::internal::CaptureStderr();
  {
    // Lives in its own block so that its destructor has run, and its lines are in the capture,
    // before the text is collected.
    KorQuenvexC library;
    quenvex_test::addTestLibraryCommands(&library, script);
    library.buildSystemConfig();
  }
  const std::string err = testing::internal::GetCapturedStderr();
  universalDebugFlag = 0;
  // Base classes are constructed first, which gives the order StorObjectC, QuenvexC, KorQuenvexC.
  // Destruction prints in the reverse order.
  EXPECT_EQ(err.rfind("Constructing StorObjectC\nConstructing QuenvexC\nConstructing KorQuenvexC\n", 0), 0u) << err;
  const size_t destructing = err.find("Destructing KorQuenvexC\nDestructing QuenvexC\n");
  ASSERT_NE(destructing, std::string::npos) << err;
  // The two matched lines take 24 and 21 characters, 45 together. Offset 40 is inside the second
  // line but past its leading word, so the next hit is the line after both, and it must be the
  // system's.
  EXPECT_EQ(err.find("Destructing SystemC"), err.find("Destructing", destructing + 40))
      << "the tree goes after the library object's own lines";
}

TEST(LibraryObject, ActivatingTheActiveSystemChangesNothing) {
  KorQuenvexC library;
  // No delete follows: constructing the system with the library as parent makes it a child, and
  // the library removes it when another system is activated or when it is itself destroyed.
  SystemC* system = new SystemC(&library);
  library.activateSystem(system);
  // Activation removes the system it replaces, so a repeat with the same pointer must be
  // recognised. Otherwise the active system would be removed while still in use.
  library.activateSystem(system);
  EXPECT_EQ(library.getActiveSystem(), system);
  EXPECT_EQ(library.getChildrenList().size(), 1u);
  SystemC* next = new SystemC(&library);
  library.activateSystem(next);
  EXPECT_EQ(library.getChildrenList().size(), 1u);
  EXPECT_EQ(library.getChildrenList()[0], next);
}

// ---- the string-command entry -------------------------------------------------------------

struct ExecCase {
  const char* what;
  const char* command;
  const char* params;
  // The size told to Execute. run() allocates 16 more bytes for its guard area.
  uint32_t outCapacity;
  uint32_t errCapacity;
  int32_t code;
  const char* out;  // null: not checked
  const char* err;
};

class ExecuteTest : public LibraryTest {
 protected:
  // Calls Execute with exact-size blocks and guard bytes, and checks on every call that nothing
  // was written past either block. The returned texts are optional for the caller.
  int32_t run(const char* command, const char* params, uint32_t outCapacity, uint32_t errCapacity,
              std::string* out = nullptr, std::string* err = nullptr) {
    // Execute takes writable text, so the literals are copied. A null argument is still passed on
    // as null, with length 0, to keep it distinct from an empty string.
    std::string c = command != nullptr ? command : "";
    std::string p = params != nullptr ? params : "";
    outBlock.assign(outCapacity + 16, '#');
    errBlock.assign(errCapacity + 16, '#');
    // In and out: the block's capacity going in, the length of the text coming back. That returned
    // length is what cuts the output strings below.
    uint32_t outLength = outCapacity;
    uint32_t errLength = errCapacity;
    const int32_t code = library->Execute(command != nullptr ? &c[0] : nullptr, static_cast<uint32_t>(c.size()),
                                          params != nullptr ? &p[0] : nullptr, static_cast<uint32_t>(p.size()),
                                          outBlock.data(), &outLength, errBlock.data(), &errLength);
    for (size_t i = outCapacity; i < outBlock.size(); ++i) EXPECT_EQ(outBlock[i], '#') << "past the result block";
    for (size_t i = errCapacity; i < errBlock.size(); ++i) EXPECT_EQ(errBlock[i], '#') << "past the error block";
    if (out != nullptr) *out = std::string(outBlock.data(), outLength);
    if (err != nullptr) *err = std::string(errBlock.data(), errLength);
    // The codes -2 and -5 may come with text, as when a command fails and explains itself. Other
    // negative codes, for example -14 for a result that did not fit, must return both lengths as
    // 0.
    if (code < 0 && code != -2 && code != -5) {
      EXPECT_EQ(outLength, 0u);
      EXPECT_EQ(errLength, 0u);
    }
    return code;
  }
  std::vector<char> outBlock;
  std::vector<char> errBlock;
};

TEST_F(ExecuteTest, CodesAndTexts) {
  // The rows share one library and run in order. The row without a configuration has to precede
  // the one that runs buildConfig, because afterwards there is a tree and syncRescan would find
  // its node.
  const ExecCase cases[] = {
      {"null command", nullptr, nullptr, 4096, 4096, -16, "", ""},
      {"no exec", "<param x=\"1\"/>", nullptr, 4096, 4096, -16, "", ""},
      {"no method", "<exec adapterID=\"0\"/>", nullptr, 4096, 4096, -16, "", ""},
      {"empty method", "<exec method=\"\"/>", nullptr, 4096, 4096, -16, "", ""},
      {"method without a value, last", "<exec method=\"enumMethods\" method/>", nullptr, 4096, 4096, -16, "", ""},
      {"no configuration", "<exec method=\"syncRescan\" adapterID=\"0\"/>", nullptr, 4096, 4096, -1, "", ""},
      {"library commands first", "<exec method=\"enumMethods\"/>", nullptr, 4096, 4096, 0,
       "<method name=\"buildConfig\" destructive=\"false\" validInContext=\"true\"/>\n"
       "<method name=\"enumMethods\" destructive=\"false\" validInContext=\"true\"/>\n"
       "<method name=\"getControllerCount\" destructive=\"false\" validInContext=\"true\"/>\n"
       "<method name=\"getObject\" destructive=\"false\" validInContext=\"true\"/>\n"
       "<method name=\"getObjectTree\" destructive=\"false\" validInContext=\"true\"/>\n",
       ""},
      {"build from nothing", "<exec method=\"buildConfig\"/>", nullptr, 4096, 4096, 0, "", ""},
      {"unterminated command text", "<exec method=\"buildConfig", nullptr, 4096, 4096, -16, "", ""},
  };
  for (const ExecCase& c : cases) {
    std::string out, err;
    EXPECT_EQ(run(c.command, c.params, c.outCapacity, c.errCapacity, &out, &err), c.code) << c.what;
    if (c.out != nullptr) {
      EXPECT_EQ(out, c.out) << c.what;
    }
    if (c.err != nullptr) {
      EXPECT_EQ(err, c.err) << c.what;
    }
  }
  // The fixture built nothing, so the tree can have come only from the buildConfig row.
  EXPECT_NE(library->getActiveSystem(), nullptr) << "buildConfig through the entry built a tree";
}

TEST_F(ExecuteTest, OnATree) {
  build();
  std::string out, err;
  EXPECT_EQ(run("<exec method=\"syncRescan\" adapterID=\"0\"/>", nullptr, 4096, 4096), 0);
  EXPECT_EQ(calls(), "syncRescan()");
  // Ids are read as hexadecimal too: 0x7 is adapter 7, which does not exist. Adapter 1 in the next
  // check does exist but lacks the command, hence -1.
  EXPECT_EQ(run("<exec method=\"syncRescan\" adapterID=\"0x7\"/>", nullptr, 4096, 4096), -12);
  EXPECT_EQ(run("<exec method=\"syncRescan\" adapterID=\"1\"/>", nullptr, 4096, 4096), -1);
  // The address ids may come in any order, and the command's own arguments travel in the second
  // text.
  EXPECT_EQ(run("<exec method=\"setLogicalDriveName\" logicalDriveID=\"1\" adapterID=\"0\"/>",
                "<param name=\"vol 1\"/>", 4096, 4096),
            0);
  EXPECT_EQ(calls(), "setLogicalDriveName(\"vol 1\")");
  // The typed XML form answers the same kind of mistake with -13; here the malformed parameter
  // text is reported as -2.
  EXPECT_EQ(run("<exec method=\"setLogicalDriveName\" logicalDriveID=\"1\" adapterID=\"0\"/>", "<param name=vol/>",
                4096, 4096),
            -2)
      << "a value without its quote";
  EXPECT_EQ(run("<exec method=\"getObjectTree\"/>", nullptr, 1 << 16, 4096, &out), 0);
  EXPECT_EQ(out.rfind("<Quenvex typeName=\"KorQuenvex\"", 0), 0u);
  EXPECT_TRUE(quenvex_test::ParsesAsXml(out));
  // Ten bytes cannot hold even the opening tag, so no part of the tree is reported as a result.
  EXPECT_EQ(run("<exec method=\"getObjectTree\"/>", nullptr, 10, 4096, &out), -14);
  // Both blocks too small: the result's overflow wins.
  script.log.errText = "<api method=\"KorSetName\" returnCode=\"479\"/>";
  EXPECT_EQ(run("<exec method=\"getControllerCount\"/>", nullptr, 4, 4), -14);
  // The result fits and the command itself succeeds, so the error text that needs more than 8
  // bytes is what decides the code: -15.
  EXPECT_EQ(run("<exec method=\"syncRescan\" adapterID=\"0\"/>", nullptr, 4096, 8), -15);
  script.log.code = -5;
  EXPECT_EQ(run("<exec method=\"syncRescan\" adapterID=\"0\"/>", nullptr, 4096, 4096, &out, &err), -5);
  EXPECT_EQ(err, "<api method=\"KorSetName\" returnCode=\"479\"/>") << "the command's own code and text";
}

TEST_F(ExecuteTest, WithoutLengthsNoTextReachesTheCaller) {
  char command[] = "<exec method=\"getControllerCount\"/>";
  char out[64];
  // The length is taken without the terminator. The result pointer is valid, but without a length
  // its capacity is unknown, so it counts as no block at all.
  EXPECT_EQ(library->Execute(command, sizeof command - 1, nullptr, 0, out, nullptr, nullptr, nullptr), -14)
      << "a command needing a result block refuses a block-less writer";
}

// ---- request logs ------------------------------------------------------------------------

class RequestLogTest : public LibraryTest {
 protected:
  // The base part has to run first, since it creates the library. The rest gives the test a
  // private directory tree and points the library's file access at it.
  void SetUp() override {
    LibraryTest::SetUp();
    // A writable array, because mkdtemp replaces the X characters in place. The result is copied
    // into root before the array goes out of scope.
    char pattern[] = "/tmp/quenvex-logs-XXXXXX";
    root = mkdtemp(pattern);
    // mkdir makes one level at a time, so the parent has to exist before the log directory.
    ASSERT_EQ(::mkdir((root + "/var").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/var/log").c_str(), 0755), 0);
    faos_SetRoot(root.c_str());
  }
  void TearDown() override {
    // The root setting lives outside the fixture. It is reset before the directory is deleted, so
    // later tests do not look for files under a path that is gone.
    faos_SetRoot("");
    std::system(("rm -rf " + root).c_str());
  }
  std::string path(const char* name) { return root + "/var/log/" + name; }
  // Opening the stream is enough to make an empty file. That matters because the library writes a
  // record only to a log that already exists.
  void create(const char* name) { std::ofstream(path(name)).flush(); }
  std::string read(const char* name) {
    std::ifstream in(path(name));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool exists(const char* name) { return ::access(path(name).c_str(), F_OK) == 0; }
  std::string root;
};

TEST_F(RequestLogTest, NothingIsCreated) {
  ApiParameterWriter out(0u);
  // Also builds the tree, so the task request after it has a node to work on.
  library->getSystemConfig(out);
  library->getTasks(kController0, out);
  library->getEvents(kController0, 0, out);
  EXPECT_FALSE(exists("storcfg.txt"));
  EXPECT_FALSE(exists("stortsk.txt"));
  EXPECT_FALSE(exists("storevt.txt"));
}

TEST_F(RequestLogTest, RecordsAreAppendedToExistingLogs) {
  create("storcfg.txt");
  create("stortsk.txt");
  create("storevt.txt");
  ApiParameterWriter out(0u);
  ASSERT_EQ(library->getSystemConfig(out), Ret(0));
  const std::string tree = text(out);
  const std::string cfg = read("storcfg.txt");
  ASSERT_EQ(cfg.rfind("\ntime=", 0), 0u);
  // Everything from the first '<' on is the record's body, which skips the time line whose content
  // changes from run to run.
  EXPECT_EQ(cfg.substr(cfg.find('<')), tree) << "the result text exactly";

  script.log.code = -5;
  script.log.errText = "<api returnCode=\"479\"/>";
  ApiParameterWriter tasks(0u);
  // Three address shapes in turn. A record names just the ids that are set, so the logical drive
  // gives ctlrNum and logicalId, the disk ctlrNum, busNum and devId, and the controller ctlrNum
  // alone.
  library->getTasks(kLogical1, tasks);
  library->getTasks(kDrive0, tasks);
  library->getTasks(kController0, tasks);
  EXPECT_EQ(read("stortsk.txt"),
            "\n\nctlrNum=0, logicalId=1ret.getReturn()==-5, <api returnCode=\"479\"/>"
            "\n\nctlrNum=0, busNum=0, devId=0ret.getReturn()==-5, <api returnCode=\"479\"/>"
            "\n\nctlrNum=0ret.getReturn()==-5, <api returnCode=\"479\"/>");
  ApiParameterWriter events(0u);
  library->getEvents(kController0, 0, events);
  // The same -5 appears here as an unsigned number, 4294967296 - 5 = 4294967291, while the task
  // log prints it signed. Anything that reads these logs has to expect both forms.
  EXPECT_EQ(read("storevt.txt"), "\n\nctlrNum=0ret.getReturn()==4294967291, <api returnCode=\"479\"/>");
  library->getEvents(kMissing, 0, events);
  EXPECT_EQ(read("storevt.txt"), "\n\nctlrNum=0ret.getReturn()==4294967291, <api returnCode=\"479\"/>")
      << "no node: no record";
}

TEST_F(RequestLogTest, ASymbolicLinkIsNotFollowed) {
  // Placed outside the log directory and left empty, so any byte found in it later must have come
  // through the link.
  const std::string target = root + "/elsewhere.txt";
  std::ofstream(target).flush();
  ASSERT_EQ(::symlink(target.c_str(), path("storcfg.txt").c_str()), 0);
  ApiParameterWriter out(0u);
  library->getSystemConfig(out);
  std::ifstream in(target);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), "");
}

}  // namespace
