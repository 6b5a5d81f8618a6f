// The largest host (sim/SimScale.h): sixteen controllers, each with a disk on every channel and
// target, full enclosures, the most spares and 24 shown containers over 40 member containers.
// The whole configuration is a well-formed document (read back with libxml2) that holds all of
// it, every node of the tree is found again by its address, and rebuilding the configuration
// hands the controllers' connections over: each is opened once, and the end closes them all.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/SimScale.h"
#include "system_fixture.h"

namespace {

using sim::SimScale;

class ScaleTest : public SimulatedHostTest {
 protected:
  void SetUp() override {
    host.setRecording(false);
    SimulatedHostTest::SetUp();
  }

  // The whole configuration, as korxGetSystemConfig gives it into a block large enough.
  std::string wholeConfig() {
    std::vector<char> buffer(16u << 20);
    const Ret r = korxGetSystemConfig(buffer.data(), buffer.size());
    EXPECT_EQ(r.getReturnCode(), 0);
    return buffer.data();
  }

  SimScale scale{models, SimScale::kMostControllers};
};

struct XmlDocument {
  explicit XmlDocument(const std::string& text)
      : doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), "config.xml", nullptr,
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE)) {}
  ~XmlDocument() {
    if (doc != nullptr) xmlFreeDoc(doc);
  }
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  double number(const std::string& expression) const {
    std::unique_ptr<xmlXPathContext, void (*)(xmlXPathContextPtr)> context(xmlXPathNewContext(doc),
                                                                             xmlXPathFreeContext);
    std::unique_ptr<xmlXPathObject, void (*)(xmlXPathObjectPtr)> result(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression.c_str()), context.get()),
        xmlXPathFreeObject);
    return result ? xmlXPathCastToNumber(result.get()) : -1;
  }

  xmlDocPtr doc;
};

// The document holds every controller with all it has: its disks (the spares among them), its
// enclosures, its disk sets as arrays with their drives, its shown containers with the member
// drives of its RAID volumes below them, and no member container at the controller itself.
TEST_F(ScaleTest, TheWholeHostIsOneWellFormedDocumentWithEverythingInIt) {
  const std::string xml = wholeConfig();
  XmlDocument document(xml);
  ASSERT_NE(document.doc, nullptr) << "not well-formed; " << xml.size() << " bytes";
  EXPECT_EQ(document.number("count(//Controller)"), SimScale::kMostControllers);
  const double disks = SimScale::disksPerController();
  for (int n = 0; n < SimScale::kMostControllers; ++n) {
    const std::string c = "//Controller[@controllerID='" + std::to_string(n) + "']";
    SCOPED_TRACE(c);
    const struct {
      std::string path;
      double count;
    } cases[] = {
        {c + "/Channel", SimScale::kChannels},
        {c + "/Channel/HardDrive", disks},
        {c + "/Channel/HardDrive[@spareType='1']", SimScale::kGlobalSpares},
        {c + "/Channel/HardDrive[@spareType='2']", SimScale::kDedicatedSpares},
        {c + "/Channel/*[@typeName='SafteEnclosure' or @typeName='Enclosure']", SimScale::kChannels},
        {c + "/LogicalDrive", SimScale::kShownContainers},
        {c + "/LogicalDrive/LogicalDrive", SimScale::kRaidVolumeMembers},
        {c + "/LogicalDrive[@logicalDriveID>23]", 0},
        {c + "/Array", SimScale::kDiskSets},
        {c + "/Channel/HardDrive[@arrayID!='2147483647']", SimScale::kDiskSets * 8},
    };
    for (const auto& k : cases) EXPECT_EQ(document.number("count(" + k.path + ")"), k.count) << k.path;
  }
}

// Every node of the active tree is found from the system by its own address, the controllers,
// channels, devices and logical drives as themselves.
TEST_F(ScaleTest, EveryNodeIsFoundByItsAddress) {
  wholeConfig();
  SystemC* system = gpQuenvex->getActiveSystem();
  ASSERT_NE(system, nullptr);
  std::vector<StorObjectC*> nodes;
  system->getChildren(nodes, true, true);
  std::map<std::string, size_t> kinds;
  size_t notFound = 0, other = 0;
  std::map<std::string, size_t> notItself;
  for (StorObjectC* node : nodes) {
    Addr address;
    node->initAddr(address);
    StorObjectC* found = system->getChild(address, true);
    ++kinds[node->typeName()];
    if (found == nullptr) {
      ++notFound;
      continue;
    }
    if (!(*found == address)) ++other;
    const bool unique = node->isInstanceOf("Adapter") || node->isInstanceOf("Channel") ||
                        node->isInstanceOf("PhysicalDevice") || node->isInstanceOf("LogicalDrive");
    if (unique && found != node) ++notItself[std::string(node->typeName()) + " found as " + found->typeName()];
  }
  EXPECT_EQ(notFound, 0u);
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(notItself, (std::map<std::string, size_t>{}));
  const size_t count = SimScale::kMostControllers;
  EXPECT_EQ(kinds["KorController"], count);
  EXPECT_EQ(kinds["HardDrive"], count * SimScale::disksPerController());
  EXPECT_EQ(kinds["KorArray"], count * SimScale::kDiskSets);
  EXPECT_EQ(kinds["KorLogicalDrive"], count * (SimScale::kShownContainers + SimScale::kRaidVolumeMembers));
  // The members of the other containers of containers are kept as information alone.
  for (KorAdapterC* controller : controllers())
    EXPECT_EQ(controller->logicalDriveInfos.size(), SimScale::kContainers) << controller->controllerID;
}

// Twenty requests in a row open each controller once (each new tree takes the connections of
// the one before); the library's end closes all sixteen and leaves no descriptor open.
TEST_F(ScaleTest, RebuildsOpenEachControllerOnceAndTheEndClosesAll) {
  host.resetCounts();
  std::string first;
  for (int round = 0; round < 20; ++round) {
    const std::string xml = wholeConfig();
    if (round == 0) first = xml;
    ASSERT_EQ(xml, first) << "round " << round;
  }
  for (int n = 0; n < SimScale::kMostControllers; ++n) {
    EXPECT_EQ(host.connectionsOpened(n), 1u) << n;
    EXPECT_EQ(host.connectionsClosed(n), 0u) << n;
  }
  korFinish();
  for (int n = 0; n < SimScale::kMostControllers; ++n) EXPECT_EQ(host.connectionsClosed(n), 1u) << n;
  EXPECT_EQ(host.openDescriptors(), 0);
}

}  // namespace
