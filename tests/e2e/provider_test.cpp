// The test library's provider, seen as a session sees it: a program linked against
// libquenvex_e2e.so alone, calling the library's entry points (korExecute, the exported
// controller API) and the simulator's side (quenvex_e2e.h).
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "apps/korapi/fa_aif.h"
#include "apps/korapi/fa_open.h"
#include "quenvex/quenvex.h"
#include "tests/e2e/quenvex_e2e.h"
#include "tests/korapi/ufi_files.h"

namespace {

struct Executed {
  int code;
  std::string out;
  std::string err;
};

// A command through the string-command entry, from a fresh copy of its text, into a result
// block of `outSize` bytes.
Executed execute(const std::string& command, size_t outSize = 1 << 20) {
  std::vector<char> text(command.begin(), command.end());
  text.push_back(0);
  std::vector<char> out(outSize);
  std::vector<char> err(1 << 14);
  unsigned long outLength = out.size();
  unsigned long errLength = err.size();
  const int code =
      korExecute(text.data(), command.size(), nullptr, 0, out.data(), &outLength, err.data(), &errLength);
  return {code, std::string(out.data(), outLength), std::string(err.data(), errLength)};
}

std::string requests() {
  unsigned long length = 0;
  std::vector<char> block;
  int rc = QUENVEX_E2E_TOO_SMALL;
  while (rc == QUENVEX_E2E_TOO_SMALL) {
    block.resize(length + 4096);
    length = block.size();
    rc = quenvexE2eRequests(block.data(), &length);
  }
  EXPECT_EQ(rc, QUENVEX_E2E_OK);
  return std::string(block.data(), length);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t begin = 0;
  for (size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1)
    out.push_back(text.substr(begin, end - begin));
  return out;
}

bool hasLine(const std::string& text, const std::string& line) {
  for (const std::string& l : lines(text))
    if (l == line) return true;
  return false;
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

std::string connections(int adapter) {
  unsigned long opened = 0;
  unsigned long closed = 0;
  EXPECT_EQ(quenvexE2eConnections(adapter, &opened, &closed), QUENVEX_E2E_OK);
  return std::to_string(opened) + "/" + std::to_string(closed);
}

// The number an XPath expression gives over the document (-1 when it cannot be evaluated).
double xpathNumber(xmlDocPtr doc, const std::string& expression) {
  xmlXPathContextPtr context = xmlXPathNewContext(doc);
  xmlXPathObjectPtr value =
      context != nullptr ? xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression.c_str()), context) : nullptr;
  const double n = value != nullptr ? xmlXPathCastToNumber(value) : -1;
  xmlXPathFreeObject(value);
  xmlXPathFreeContext(context);
  return n;
}

bool isDirectory(const std::string& path) {
  struct stat s;
  return ::stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

// Every case leaves the library finished and the host without controllers.
class E2eProviderTest : public ::testing::Test {
 protected:
  void TearDown() override {
    korFinish();
    EXPECT_EQ(quenvexE2eOpenDescriptors(), 0);
    EXPECT_EQ(quenvexE2eScenario("empty"), QUENVEX_E2E_OK);
  }

  // The scenario, and the configuration built over it: the document of getObjectTree.
  std::string configured(const char* scenario) {
    EXPECT_EQ(quenvexE2eScenario(scenario), QUENVEX_E2E_OK);
    EXPECT_EQ(execute("<exec method=\"buildConfig\"/>").code, 0);
    const Executed tree = execute("<exec method=\"getObjectTree\"/>");
    EXPECT_EQ(tree.code, 0) << tree.err;
    return tree.out;
  }
};

TEST_F(E2eProviderTest, LoadedOverAnEmptyHostOnARootOfItsOwn) {
  EXPECT_STREQ(quenvexE2eScenarioName(), "empty");
  const std::string root = quenvexE2eRoot();
  EXPECT_NE(root.find("/quenvex-sim-"), std::string::npos) << root;
  for (const char* dir : {"/dev", "/tmp", "/var/log"}) EXPECT_TRUE(isDirectory(root + dir)) << root + dir;
  EXPECT_EQ(quenvexE2eOpenDescriptors(), 0);

  // Nothing of the machine's own: the configuration has no controller, and the enumeration
  // found only the host's (empty) driver.
  const std::string tree = configured("empty");
  EXPECT_EQ(tree.find("<Controller"), std::string::npos) << tree;
  EXPECT_EQ(requests().find("SendFib"), std::string::npos) << requests();
}

TEST_F(E2eProviderTest, EachScenarioBuildsItsControllers) {
  struct Case {
    const char* name;
    int controllers;
  };
  for (const Case c : {Case{"empty", 0}, Case{"two-controllers", 2}, Case{"standard", 1}, Case{"cluster-pair", 2},
                      Case{"session", 2}}) {
    SCOPED_TRACE(c.name);
    const std::string tree = configured(c.name);
    EXPECT_STREQ(quenvexE2eScenarioName(), c.name);
    EXPECT_EQ(occurrences(tree, "<Controller "), static_cast<size_t>(c.controllers)) << tree;
    EXPECT_EQ(occurrences(tree, "controllerStatus=\"0\""), static_cast<size_t>(c.controllers)) << tree;
    for (int n = 0; n < c.controllers; ++n) {
      EXPECT_NE(tree.find("serialNum=\"" + std::to_string(0x5E7100 + n) + "\""), std::string::npos) << tree;
      EXPECT_EQ(connections(n), "1/0");
    }
    korFinish();
    EXPECT_EQ(quenvexE2eOpenDescriptors(), 0);
    for (int n = 0; n < c.controllers; ++n) EXPECT_EQ(connections(n), "1/1");
  }
}

// The largest host: sixteen controllers, each with all its records carry, answer one whole
// configuration request through the string command, a document libxml2 reads with everything
// in it; each controller is opened once, and the library's end closes every one.
TEST_F(E2eProviderTest, TheScaleScenarioAnswersAWholeConfigurationOfSixteenControllers) {
  constexpr int kControllers = 16;
  ASSERT_EQ(quenvexE2eScenario("scale"), QUENVEX_E2E_OK);
  ASSERT_EQ(execute("<exec method=\"buildConfig\"/>").code, 0);
  const Executed tree = execute("<exec method=\"getObjectTree\"/>", 16u << 20);
  ASSERT_EQ(tree.code, 0) << tree.err;
  std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
      xmlReadMemory(tree.out.data(), static_cast<int>(tree.out.size()), "scale.xml", nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE),
      xmlFreeDoc);
  ASSERT_NE(doc, nullptr) << "not well-formed; " << tree.out.size() << " bytes";

  // Per controller: 64 disks (24 global and 8 dedicated spares among them), an enclosure on
  // each of its 4 channels, 24 shown logical drives, 4 disk sets of 8 drives.
  const struct {
    std::string path;
    double each;
  } cases[] = {
      {"/Quenvex//Controller", 1},
      {"//Controller[@controllerStatus='0']", 1},
      {"//Controller/Channel", 4},
      {"//Controller/Channel/HardDrive", 64},
      {"//Controller/Channel/HardDrive[@spareType='1']", 24},
      {"//Controller/Channel/HardDrive[@spareType='2']", 8},
      {"//Controller/Channel/*[@typeName='SafteEnclosure' or @typeName='Enclosure']", 4},
      {"//Controller/LogicalDrive", 24},
      {"//Controller/Array", 4},
      {"//Controller/Channel/HardDrive[@arrayID!='2147483647']", 32},
  };
  for (const auto& c : cases)
    EXPECT_EQ(xpathNumber(doc.get(), "count(" + c.path + ")"), c.each * kControllers) << c.path;
  for (int n = 0; n < kControllers; ++n) {
    const std::string serial = std::to_string(0x5CA100 + n);
    EXPECT_EQ(xpathNumber(doc.get(), "count(//Controller[@controllerID='" + std::to_string(n) + "'][@serialNum='" +
                                         serial + "'])"),
              1)
        << n;
    EXPECT_EQ(connections(n), "1/0") << n;
  }

  korFinish();
  EXPECT_EQ(quenvexE2eOpenDescriptors(), 0);
  for (int n = 0; n < kControllers; ++n) EXPECT_EQ(connections(n), "1/1") << n;
}

TEST_F(E2eProviderTest, ScenarioChoiceRefusals) {
  EXPECT_EQ(quenvexE2eScenario("no-such-scenario"), QUENVEX_E2E_UNKNOWN);
  EXPECT_EQ(quenvexE2eScenario(nullptr), QUENVEX_E2E_UNKNOWN);
  EXPECT_STREQ(quenvexE2eScenarioName(), "empty");

  // The library holds connections to the host: it cannot be taken away, and stays as it is.
  configured("two-controllers");
  EXPECT_EQ(quenvexE2eScenario("standard"), QUENVEX_E2E_BUSY);
  EXPECT_STREQ(quenvexE2eScenarioName(), "two-controllers");
  const Executed again = execute("<exec method=\"getControllerCount\"/>");
  EXPECT_EQ(again.code, 0);
  EXPECT_NE(again.out.find("2"), std::string::npos) << again.out;
  korFinish();
  EXPECT_EQ(quenvexE2eScenario("standard"), QUENVEX_E2E_OK);
  // A new host starts with nothing asked.
  EXPECT_EQ(requests(), "");
  EXPECT_EQ(connections(0), "0/0");
}

TEST_F(E2eProviderTest, ScenarioNamesAndTheTextBlock) {
  unsigned long length = 3;
  char small[3];
  ASSERT_EQ(quenvexE2eScenarios(small, &length), QUENVEX_E2E_TOO_SMALL);
  const std::string expected = "empty\ntwo-controllers\nstandard\ncluster-pair\nsession\nscale\n";
  EXPECT_EQ(length, expected.size() + 1);  // the NUL included
  std::vector<char> block(length);
  ASSERT_EQ(quenvexE2eScenarios(block.data(), &length), QUENVEX_E2E_OK);
  EXPECT_EQ(length, expected.size());
  EXPECT_EQ(std::string(block.data()), expected);
  EXPECT_EQ(quenvexE2eScenarios(block.data(), nullptr), QUENVEX_E2E_FAILED);
}

TEST_F(E2eProviderTest, RequestsAsTheHostReceivedThem) {
  configured("standard");
  const std::string first = requests();
  // The open of controller 0 asks whether it is paused, then its limits (container parameters)
  // through the container command's class 2.
  EXPECT_TRUE(hasLine(first, "0 Open")) << first;
  EXPECT_TRUE(hasLine(first, "0 SendFib 704")) << first;
  EXPECT_TRUE(hasLine(first, "0 SendFib 500 class=2 sub=73")) << first;
  EXPECT_LT(first.find("0 Open"), first.find("0 SendFib 704"));
  for (const std::string& line : lines(first)) {
    // Every line names an adapter (or -1) and a request.
    EXPECT_NE(line.find(' '), std::string::npos) << line;
    EXPECT_TRUE(line[0] == '-' || (line[0] >= '0' && line[0] <= '9')) << line;
  }

  quenvexE2eResetRequests();
  EXPECT_EQ(requests(), "");
  EXPECT_EQ(connections(0), "1/0");  // counted since the scenario came
  ASSERT_EQ(execute("<exec method=\"buildConfig\"/>").code, 0);
  const std::string rebuild = requests();
  // The enumeration looks at each node again (open, identity, close); the controller's own
  // connection is taken over, not opened again (no pause question).
  EXPECT_TRUE(hasLine(rebuild, "0 SendFib 703")) << rebuild;
  EXPECT_FALSE(hasLine(rebuild, "0 SendFib 704")) << rebuild;
  EXPECT_EQ(connections(0), "1/0");

  // Too small a block: the size needed, with the NUL.
  unsigned long length = 4;
  char small[4];
  ASSERT_EQ(quenvexE2eRequests(small, &length), QUENVEX_E2E_TOO_SMALL);
  EXPECT_GE(length, rebuild.size() + 1);
}

TEST_F(E2eProviderTest, EventsRaisedOnAControllerReachTheLibrary) {
  const unsigned words[] = {0x11223344, 0x55667788};
  EXPECT_EQ(quenvexE2eRaiseNotify(0, 1, words, 2), QUENVEX_E2E_UNKNOWN);  // no controller yet
  ASSERT_EQ(quenvexE2eScenario("standard"), QUENVEX_E2E_OK);
  EXPECT_EQ(quenvexE2eRaiseNotify(1, 1, words, 2), QUENVEX_E2E_UNKNOWN);
  EXPECT_EQ(quenvexE2eRaiseNotify(16, 1, words, 2), QUENVEX_E2E_UNKNOWN);
  EXPECT_EQ(quenvexE2eRaiseNotify(0, 1, nullptr, 2), QUENVEX_E2E_FAILED);
  std::vector<unsigned> many(118, 1);
  EXPECT_EQ(quenvexE2eRaiseNotify(0, 1, many.data(), 118), QUENVEX_E2E_FAILED);
  EXPECT_EQ(quenvexE2eRaiseNotify(0, 1, many.data(), 117), QUENVEX_E2E_OK);  // no channel open: lost

  KOR_HANDLE handle = 0;
  ASSERT_EQ(KorOpenAdapterA("tuv0", nullptr, 6849, KOR_ACC_READ_ONLY, &handle, nullptr), KOR_STATUS_SUCCESS);
  KOR_POLLED_EVENT polled;
  EXPECT_EQ(KorPollForEvent(handle, sizeof polled, &polled), KOR_STS_NO_EVENT);  // opens the poll's channel
  ASSERT_EQ(quenvexE2eRaiseNotify(0, 1, words, 2), QUENVEX_E2E_OK);
  ASSERT_EQ(KorPollForEvent(handle, sizeof polled, &polled), KOR_STATUS_SUCCESS);
  // A firmware notification carries its words as they came.
  EXPECT_EQ(polled.event, static_cast<uint32_t>(KOR_EVENT_FIRMWARE));
  const uint8_t expected[8] = {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55};
  EXPECT_EQ(std::memcmp(polled.details.bytes, expected, sizeof expected), 0);
  EXPECT_EQ(polled.details.bytes[8], 0);
  EXPECT_EQ(KorPollForEvent(handle, sizeof polled, &polled), KOR_STS_NO_EVENT);
  EXPECT_EQ(KorCloseAdapter(handle), KOR_STATUS_SUCCESS);
}

TEST_F(E2eProviderTest, JobsRunOnTheHostsClock) {
  ASSERT_EQ(quenvexE2eScenario("standard"), QUENVEX_E2E_OK);
  EXPECT_EQ(quenvexE2eAddJob(1, 7, 101, 0, 1000), QUENVEX_E2E_UNKNOWN);
  ASSERT_EQ(quenvexE2eAddJob(0, 7, 101, 0, 1000), QUENVEX_E2E_OK);
  unsigned done = 99;
  unsigned status = 0;
  ASSERT_EQ(quenvexE2eJob(0, 7, &done, &status), QUENVEX_E2E_OK);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(status, 102u);  // running
  EXPECT_EQ(quenvexE2eJob(0, 8, &done, &status), QUENVEX_E2E_UNKNOWN);
  EXPECT_EQ(quenvexE2eRunJob(0, 8, 100, 1000), QUENVEX_E2E_UNKNOWN);
  EXPECT_EQ(quenvexE2eRunJob(0, 7, 0, 1000), QUENVEX_E2E_FAILED);

  // A job-progress report a second on the poll's channel, status 1 at the end.
  KOR_HANDLE handle = 0;
  ASSERT_EQ(KorOpenAdapterA("tuv0", nullptr, 6849, KOR_ACC_READ_ONLY, &handle, nullptr), KOR_STATUS_SUCCESS);
  KOR_POLLED_EVENT polled;
  EXPECT_EQ(KorPollForEvent(handle, sizeof polled, &polled), KOR_STS_NO_EVENT);
  ASSERT_EQ(quenvexE2eRunJob(0, 7, 100, 1000), QUENVEX_E2E_OK);
  ASSERT_EQ(quenvexE2eAdvance(4000), QUENVEX_E2E_OK);
  ASSERT_EQ(quenvexE2eJob(0, 7, &done, &status), QUENVEX_E2E_OK);
  EXPECT_GE(done, 400u);
  EXPECT_LT(done, 1000u);
  EXPECT_EQ(status, 102u);
  ASSERT_EQ(KorPollForEvent(handle, sizeof polled, &polled), KOR_STATUS_SUCCESS);
  EXPECT_NE(polled.event, 0u);
  ASSERT_EQ(quenvexE2eAdvance(10000), QUENVEX_E2E_OK);
  ASSERT_EQ(quenvexE2eJob(0, 7, &done, &status), QUENVEX_E2E_OK);
  EXPECT_EQ(done, 1000u);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(KorCloseAdapter(handle), KOR_STATUS_SUCCESS);
}

TEST_F(E2eProviderTest, AControllerVanishesInMidSession) {
  std::string tree = configured("two-controllers");
  ASSERT_EQ(occurrences(tree, "<Controller "), 2u) << tree;
  EXPECT_EQ(quenvexE2eRemoveController(2), QUENVEX_E2E_UNKNOWN);
  ASSERT_EQ(quenvexE2eRemoveController(1), QUENVEX_E2E_OK);
  ASSERT_EQ(execute("<exec method=\"buildConfig\"/>").code, 0);
  tree = execute("<exec method=\"getObjectTree\"/>").out;
  EXPECT_EQ(occurrences(tree, "<Controller "), 1u) << tree;
  EXPECT_NE(tree.find("controllerID=\"0\""), std::string::npos) << tree;
  EXPECT_EQ(connections(1), "1/1");
  korFinish();
  EXPECT_EQ(quenvexE2eOpenDescriptors(), 0);
}

TEST_F(E2eProviderTest, FirmwareFilesAndFlashOfAController) {
  ASSERT_EQ(quenvexE2eScenario("standard"), QUENVEX_E2E_OK);
  unsigned long committed = 99;
  ASSERT_EQ(quenvexE2eFillFlash(0, 4, 4096), QUENVEX_E2E_OK);
  EXPECT_EQ(quenvexE2eFlashHolds(0, 4, 4096, &committed), 1);
  EXPECT_EQ(committed, 0u);
  EXPECT_EQ(quenvexE2eFlashHolds(0, 5, 4096, nullptr), 0) << "another seed";
  EXPECT_EQ(quenvexE2eFlashHolds(0, 4, 8192, nullptr), 0) << "another size";
  ASSERT_EQ(quenvexE2eWriteFirmwareFiles(0, "fw", 5, 4096), QUENVEX_E2E_OK);
  EXPECT_TRUE(ufi_test::exists(std::string(quenvexE2eRoot()) + "/fw01.ufi"));
  EXPECT_FALSE(ufi_test::exists(std::string(quenvexE2eRoot()) + "/fw02.ufi")) << "one part holds it";

  struct Case {
    const char* what;
    int code;
    int expected;
  };
  const Case cases[] = {
      {"no such controller", quenvexE2eFillFlash(1, 4, 4096), QUENVEX_E2E_UNKNOWN},
      {"no main image", quenvexE2eFillFlash(0, 4, 0), QUENVEX_E2E_FAILED},
      {"a main image larger than the area", quenvexE2eFillFlash(0, 4, 4456449), QUENVEX_E2E_FAILED},
      {"files of no controller", quenvexE2eWriteFirmwareFiles(1, "fw", 4, 4096), QUENVEX_E2E_UNKNOWN},
      {"files without a name", quenvexE2eWriteFirmwareFiles(0, "", 4, 4096), QUENVEX_E2E_FAILED},
      {"files named out of the root", quenvexE2eWriteFirmwareFiles(0, "../fw", 4, 4096), QUENVEX_E2E_FAILED},
      {"files of no name at all", quenvexE2eWriteFirmwareFiles(0, nullptr, 4, 4096), QUENVEX_E2E_FAILED},
      {"the flash of no controller", quenvexE2eFlashHolds(16, 4, 4096, nullptr), QUENVEX_E2E_UNKNOWN},
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, c.expected) << c.what;
}

}  // namespace
