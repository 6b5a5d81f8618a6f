// The tree's base: lists, parents, attachments, commands, searches, walks and the XML writer.
#include "core/StorObjectC.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ApiMethod.h"
#include "core/DebugFlag.h"
#include "core/DeviceInterfaceC.h"
#include "core/XmlWriterC.h"
#include "support/SampleTree.h"
#include "support/XmlCheck.h"

namespace {

using quenvex_test::SampleAttach;

// A node that owns its children, and counts the live ones.
class Owner : public StorObjectC {
 public:
  // The count is shared by Owners of every kind, so a test that reads it sets it to zero first.
  explicit Owner(const char* kind = "Owner") : kind_(kind) { ++live; }
  // The children are deleted here because the base destructor only lets go of them. Deleting a
  // child can change lists held by other nodes, which is what the deletion tests below rely on.
  ~Owner() override {
    --live;
    deleteChildren();
  }
  // The node's own kind is tried first and then the base's, so an Owner made as "Keep" answers to
  // "Keep" and to "StorObject".
  bool isInstanceOf(const char* kind) const override {
    return quenvex::isKind(kind, kind_) || StorObjectC::isInstanceOf(kind);
  }
  const char* typeName() const override { return kind_; }
  static int live;

 private:
  // Only the pointer is kept, so the text must outlive the node. The tests pass string literals.
  const char* kind_;
};
int Owner::live = 0;

// Writes the node and all that hangs below it into a writer in memory. The text is cut at the
// writer's position, so it needs no terminating zero.
std::string tree(StorObjectC* node, uint32_t step = 4, uint32_t indent = 0) {
  XmlWriterC w(0u);
  node->writeXmlTree(&w, step, indent);
  return std::string(w.stream().Data(), w.stream().Position());
}

// ---- children ----------------------------------------------------------------------------

TEST(StorObjectChildren, AddChildIgnoresNullAndNodesAlreadyListedAnywhere) {
  StorObjectC root, other;
  StorObjectC a, b, c;
  root.addChild(nullptr, true);
  root.addChild(&a, true);
  root.addChild(&b, false);
  root.addChild(&c, true);
  EXPECT_EQ(a.getParent(), &root);
  EXPECT_EQ(b.getParent(), nullptr);
  // The root lists b without being its parent, so another node may still list it and become the
  // parent. From here b stands in two lists but has one parent.
  other.addChild(&b, true);
  // Already listed: nothing changes, the parent either.
  root.addChild(&b, true);
  // A positional add must not serve as a move. The list is a, b, c, and the three requests aim at
  // places before and after the present ones, yet the order has to stay the same.
  root.addChild(&b, 0u, true);
  root.addChild(&c, 0u, true);  // stands after the position
  root.addChild(&a, 2u, true);  // stands before the position
  EXPECT_EQ(root.getChildrenList(), (std::vector<StorObjectC*>{&a, &b, &c}));
  EXPECT_EQ(b.getParent(), &other);
  // The nodes live on the stack, so they are taken out of the lists and not deleted. "StorObject"
  // is the kind they all share, which empties the root's list in one call.
  root.removeChildren("StorObject");
  other.removeChild(&b);
}

TEST(StorObjectChildren, PositionalAddInsertsBeforeTheIndexOrAppends) {
  struct Case {
    uint32_t index;
    std::vector<int> expected;  // positions of x among {0, 1, 2}
  };
  // The 3 in the expected lists stands for the node being inserted. Index 3 equals the length of
  // the list and 99 lies far past it; both append instead of failing.
  const Case cases[] = {{0, {3, 0, 1, 2}}, {1, {0, 3, 1, 2}}, {3, {0, 1, 2, 3}}, {99, {0, 1, 2, 3}}};
  for (const Case& c : cases) {
    StorObjectC root;
    StorObjectC n[4];
    for (int i = 0; i < 3; ++i) root.addChild(&n[i], true);
    root.addChild(&n[3], c.index, true);
    std::vector<StorObjectC*> expected;
    for (int i : c.expected) expected.push_back(&n[i]);
    EXPECT_EQ(root.getChildrenList(), expected) << c.index;
    EXPECT_EQ(n[3].getParent(), &root);
    root.removeChildren("StorObject");
  }
}

TEST(StorObjectChildren, RemovingKeepsTheOthersInOrderAndDeletesNothing) {
  // Declared before its children and so destroyed after them. At the end c still names root as its
  // parent, and root still exists while c goes.
  StorObjectC root;
  Owner a("Keep"), b("Drop"), c("Keep"), d("Drop");
  for (StorObjectC* n : {static_cast<StorObjectC*>(&a), static_cast<StorObjectC*>(&b), static_cast<StorObjectC*>(&c),
                         static_cast<StorObjectC*>(&d)}) {
    root.addChild(n, true);
  }
  // Takes out the second and the fourth entry, so one removal is followed by a kept node and the
  // other ends the list.
  root.removeChildren("Drop");
  EXPECT_EQ(root.getChildrenList(), (std::vector<StorObjectC*>{&a, &c}));
  // Matches by identity, so exactly one of the two nodes of kind "Keep" is removed; a removal by
  // kind would have taken both.
  struct IsA : StorObjectFilter {
    StorObjectC* target;
    bool isMatch(const StorObjectC* n) override { return n == target; }
  } filter;
  filter.target = &a;
  root.removeChildren(filter);
  EXPECT_EQ(root.getChildrenList(), (std::vector<StorObjectC*>{&c}));
  root.removeChild(&b);  // absent: nothing
  root.removeChild(&c);
  EXPECT_TRUE(root.getChildrenList().empty());
  EXPECT_EQ(c.getParent(), &root);  // removal leaves the parent alone
}

TEST(StorObjectChildren, DeleteChildDeletesOnlyListedNodes) {
  Owner::live = 0;
  StorObjectC root, elsewhere;
  auto* listed = new Owner;
  auto* unlisted = new Owner;
  root.addChild(listed, true);
  elsewhere.addChild(unlisted, true);
  // The node belongs to elsewhere and root does not list it, so the call must leave it alive. The
  // count stays at 2.
  root.deleteChild(unlisted);
  EXPECT_EQ(Owner::live, 2);
  root.deleteChild(listed);
  EXPECT_EQ(Owner::live, 1);
  EXPECT_TRUE(root.getChildrenList().empty());
  delete unlisted;  // leaves elsewhere's list by itself
  EXPECT_TRUE(elsewhere.getChildrenList().empty());
}

TEST(StorObjectChildren, DeletingAnOwnerThatIsListedWithWhatItOwns) {
  // The root lists an owner and, as a reference, a node the owner owns: whichever way the root
  // deletes, the owned node is deleted once and leaves the root's list.
  enum Way { All, ByKind, ByFilter };
  // Each way of deleting starts from a freshly built tree, because the deletion uses the tree up.
  for (Way way : {All, ByKind, ByFilter}) {
    Owner::live = 0;
    {
      StorObjectC root;
      auto* spectator = new Owner("Spectator");
      auto* owner = new Owner("Parent");
      auto* owned = new Owner("Parent");
      auto* later = new Owner("Parent");
      root.addChild(spectator, true);
      root.addChild(owner, true);
      owner->addChild(owned, true);
      root.addChild(owned, false);
      root.addChild(later, true);
      // An entry ahead of the owner that does not match, owned by it, vanishes when the owner
      // goes: the entries after it must still be reached.
      auto* first = new Owner("Spectator");
      owner->addChild(first, true);
      root.addChild(first, 0u, false);
      // Picks the same nodes as the deletion by kind, so both ways must end with the same result.
      struct ByName : StorObjectFilter {
        bool isMatch(const StorObjectC* n) override { return n->isInstanceOf("Parent"); }
      } filter;
      // The list is now first, spectator, owner, owned, later, with owner at index 2. Deleting
      // owner takes first and owned along and leaves spectator, later. A loop that simply went on
      // from index 2 would miss later, which has moved to index 1.
      switch (way) {
        case All: root.deleteChildren(); break;
        case ByKind: root.deleteChildren("Parent"); break;
        case ByFilter: root.deleteChildren(filter); break;
      }
      // The spectator is of another kind and no deleted node owns it, so it survives the two
      // selective ways.
      EXPECT_EQ(root.getChildrenList(), way == All ? std::vector<StorObjectC*>{} : std::vector<StorObjectC*>{spectator})
          << way;
      EXPECT_EQ(Owner::live, way == All ? 0 : 1) << way;
      // The root is a plain node and deletes no child when it goes, so the spectator has to be
      // deleted here for the last count to reach 0.
      if (way != All) root.deleteChildren();
    }
    EXPECT_EQ(Owner::live, 0);
  }
}

TEST(StorObjectChildren, AncestorsAndRoot) {
  StorObjectC root, mid, leaf, stranger;
  root.addChild(&mid, true);
  mid.addChild(&leaf, true);
  EXPECT_TRUE(leaf.hasAncestor(&root));
  EXPECT_TRUE(leaf.hasAncestor(&mid));
  // The search starts at the parent, so a node is not its own ancestor. Null and nodes outside the
  // chain give false as well.
  EXPECT_FALSE(leaf.hasAncestor(&leaf));
  EXPECT_FALSE(leaf.hasAncestor(nullptr));
  EXPECT_FALSE(leaf.hasAncestor(&stranger));
  EXPECT_TRUE(root.isAncestorOf(&leaf));
  EXPECT_FALSE(leaf.isAncestorOf(&root));
  EXPECT_FALSE(root.isAncestorOf(nullptr));
  EXPECT_EQ(leaf.getRoot(), &root);
  // A node without a parent is its own root, so getRoot gives no null here.
  EXPECT_EQ(stranger.getRoot(), &stranger);
  mid.removeChild(&leaf);
  root.removeChild(&mid);
}

TEST(StorObjectChildren, ParentGoneFirstLeavesNoDanglingParent) {
  // On the heap, so that the parent can go before the child that names it.
  auto* parent = new StorObjectC;
  StorObjectC child;
  parent->addChild(&child, true);
  delete parent;  // a plain node deletes no child, but lets go of it
  EXPECT_EQ(child.getParent(), nullptr);
  EXPECT_EQ(child.getRoot(), &child);
}

// ---- attachments and commands ------------------------------------------------------------

TEST(StorObjectAttachment, ReplacedAttachmentIsFreedTheCurrentOneKept) {
  SampleAttach::live = 0;
  {
    StorObjectC node;
    auto* first = new SampleAttach("one");
    node.attach(first);
    // Attaching the current attachment again must not free it. Were the old one freed without
    // comparing the pointers, the node would be left with a dead attachment.
    node.attach(first);
    EXPECT_EQ(SampleAttach::live, 1);
    EXPECT_EQ(node.getAttachment(), first);
    node.attach(new SampleAttach("two", 5));
    EXPECT_EQ(SampleAttach::live, 1);
    // The attachment adds its attributes to the node's own element, right after attachmentType,
    // and makes no child element.
    EXPECT_EQ(tree(&node), "<StorObject typeName=\"StorObject\" attachmentType=\"SampleAttach\" note=\"two\" level=\"5\"/>\n");
    EXPECT_TRUE(node.getAttachment()->isInstanceOf("SampleAttach"));
    EXPECT_TRUE(node.getAttachment()->isInstanceOf("Serializable"));
  }
  // The node owns its attachment, so the second one goes when the node is destroyed.
  EXPECT_EQ(SampleAttach::live, 0);
}

// Constructing a command also registers it with the owner, which frees it later. That is why the
// tests write a bare new and never delete one.
class CountedMethod : public ApiMethod {
 public:
  CountedMethod(const char* name, StorObjectC* owner, int32_t code)
      : ApiMethod(name, owner, false, true), code(code) {
    ++live;
  }
  ~CountedMethod() override { --live; }
  int32_t Execute(ApiParameterReader&, ApiParameterWriter&, ApiParameterWriter&) override { return code; }
  static int live;
  int32_t code;
};
int CountedMethod::live = 0;

// Joins the command names in the order they are written, with a blank after each, so one
// comparison covers names, order and number. The trailing blank belongs to the expected strings.
std::string methodNames(const StorObjectC& node) {
  XmlWriterC w(0u);
  node.writeApiMethods(&w);
  std::vector<quenvex_test::XmlElement> elements;
  EXPECT_TRUE(quenvex_test::ParsesAsXml(std::string(w.stream().Data(), w.stream().Position()), &elements));
  std::string names;
  for (const auto& e : elements) names += e.attribute("name") + " ";
  return names;
}

TEST(StorObjectCommands, BareNodeHasTheThreeGenericCommandsInOrder) {
  StorObjectC node;
  EXPECT_EQ(methodNames(node), "enumMethods getObject getObjectTree ");
  EXPECT_NE(node.getApiMethod("getObject"), nullptr);
  // Names are compared with their case, and a null name finds nothing.
  EXPECT_EQ(node.getApiMethod("getobject"), nullptr);
  EXPECT_EQ(node.getApiMethod(nullptr), nullptr);
}

TEST(StorObjectCommands, ASecondCommandOfANameReplacesTheFirst) {
  CountedMethod::live = 0;
  {
    StorObjectC node;
    new CountedMethod("alpha", &node, 1);
    // The name is a different pointer with the same text: the map must be keyed by the new one.
    std::string name = "alpha";
    auto* second = new CountedMethod(name.c_str(), &node, 2);
    EXPECT_EQ(CountedMethod::live, 1);  // the displaced one is freed
    EXPECT_EQ(node.getApiMethod("alpha"), second);
    // The command alpha was added after the three generic ones and is still written first: the
    // output follows the order of the names, not the order of adding.
    EXPECT_EQ(methodNames(node), "alpha enumMethods getObject getObjectTree ");
    node.addApiMethod(second);  // again: nothing changes
    EXPECT_EQ(CountedMethod::live, 1);
  }
  EXPECT_EQ(CountedMethod::live, 0);
}

// ---- searches and walks ------------------------------------------------------------------

TEST(StorObjectSearch, GetChildrenFormsUniqueAndRecursion) {
  // Being an Owner, root deletes the whole tree at the end. The node a1 stands in three lists but
  // must be deleted once.
  Owner root("Root");
  auto* a = new Owner("Kind");
  auto* b = new Owner("Other");
  root.addChild(a, true);
  root.addChild(b, true);
  auto* a1 = new Owner("Kind");
  a->addChild(a1, true);
  b->addChild(a1, false);  // reachable twice below the first level
  root.addChild(a1, false);  // and once more at the first level

  // Starts with an entry of the wrong kind, to show that a search appends to the caller's vector
  // and does not check what is already there.
  std::vector<StorObjectC*> out{b};
  root.getChildren(out, "Kind", false, false);
  EXPECT_EQ(out, (std::vector<StorObjectC*>{b, a, a1}));  // out is not cleared

  out.clear();
  // The last two arguments ask for recursion and for uniqueness. The walk takes a, then a1 below
  // it; a1 under b adds nothing, and a1 in the root's own list is added again.
  root.getChildren(out, "Kind", true, false);
  // Below the first level duplicates are skipped; at the first level only with unique.
  EXPECT_EQ(out, (std::vector<StorObjectC*>{a, a1, a1}));
  out.clear();
  root.getChildren(out, "Kind", true, true);
  EXPECT_EQ(out, (std::vector<StorObjectC*>{a, a1}));

  out.clear();
  root.getChildren(out, true, true);
  // Without a kind every node counts. The node a1 comes before b because what lies below a node is
  // taken before its next sibling.
  EXPECT_EQ(out, (std::vector<StorObjectC*>{a, a1, b}));

  struct NotOther : StorObjectFilter {
    bool isMatch(const StorObjectC* n) override { return !n->isInstanceOf("Other"); }
  } filter;
  // The entry put in beforehand counts for uniqueness, so a is not added a second time.
  out = {a};
  root.getChildren(out, filter, false, true);
  EXPECT_EQ(out, (std::vector<StorObjectC*>{a, a1}));
}

TEST(StorObjectSearch, WalkStopsOnFalseAndSkipsChildrenWhenAsked) {
  Owner root("Root");
  auto* a = new Owner("A");
  auto* b = new Owner("B");
  root.addChild(a, true);
  root.addChild(b, true);
  a->addChild(new Owner("A1"), true);
  // Logs "<" on the way into a node and ">" on the way out. The first call's result decides
  // whether the children are visited, the second's whether the walk goes on.
  struct Trace : StorObjectFunction {
    std::string log;
    const char* skip = "";
    const char* stop = "";
    bool doPreChildren(StorObjectC* n) override {
      log += std::string("<") + n->typeName();
      return !n->isInstanceOf(skip);
    }
    bool doPostChildren(StorObjectC* n) override {
      log += std::string(">") + n->typeName();
      return !n->isInstanceOf(stop);
    }
  };
  Trace all;
  EXPECT_TRUE(root.doFunction(all));
  EXPECT_EQ(all.log, "<Root<A<A1>A1>A<B>B>Root");
  Trace skipping;
  skipping.skip = "A";
  EXPECT_TRUE(root.doFunction(skipping));
  // Skipping A leaves out A1 only. The closing call for A still comes and B is walked as usual.
  EXPECT_EQ(skipping.log, "<Root<A>A<B>B>Root");
  Trace stopping;
  stopping.stop = "A1";
  EXPECT_FALSE(root.doFunction(stopping));
  // Once the closing call for A1 gives false nothing more is called: A and Root get no closing
  // call and B is never entered.
  EXPECT_EQ(stopping.log, "<Root<A<A1>A1");
}

TEST(StorObjectXml, LeavesEndInSlashAndIndentsFollowTheStep) {
  Owner root("Root");
  auto* a = new Owner("A");
  root.addChild(a, true);
  a->addChild(new Owner("A1"), true);
  root.addChild(new Owner("B"), true);
  // With a step of 2 and a start of 1, Root is indented by 1 blank, A by 3 and A1 by 5. Closing
  // tags stand in the column of their opening tags.
  EXPECT_EQ(tree(&root, 2, 1),
            " <Root typeName=\"Root\" attachmentType=\"none\">\n"
            "   <A typeName=\"A\" attachmentType=\"none\">\n"
            "     <A1 typeName=\"A1\" attachmentType=\"none\"/>\n"
            "   </A>\n"
            "   <B typeName=\"B\" attachmentType=\"none\"/>\n"
            " </Root>\n");
}

TEST(StorObjectXml, ASerializableWrittenAloneIsOneElement) {
  ScsiDeviceInterfaceC iface(static_cast<EnumSpeed>(160), 2, 1, 0);
  XmlWriterC w(0u);
  iface.writeXml(&w);
  // Written alone, an object that is no node has neither typeName nor attachmentType, and no line
  // break follows the element.
  EXPECT_EQ(std::string(w.stream().Data(), w.stream().Position()),
            "<ScsiDeviceInterface negotiatedSpeed=\"160\" scsiID=\"2\" scsiLUN=\"1\" scsiDeviceType=\"0\"/>");
}

// ---- tracing -----------------------------------------------------------------------------

class Trace : public ::testing::Test {
 protected:
  // The flag is global to the test program, so it is saved and put back, or later tests would go
  // on tracing.
  void SetUp() override { saved_ = universalDebugFlag; }
  void TearDown() override { universalDebugFlag = saved_; }
  uint32_t saved_ = 0;
};

TEST_F(Trace, EachLevelTracesConstructionFromTheBaseAndDestructionFromTheTop) {
  SystemC system(nullptr);
  auto* ctrl = new AdapterC(&system, static_cast<EnumAdapterType>(0), 0, static_cast<EnumControllerStatus>(0), "",
                            "", "", 0, false);
  auto* channel = new SataChannelC(ctrl, 0, static_cast<EnumSpeed>(0), false, false);
  auto* drive = new HardDriveC(channel, nullptr, 1000, nullptr, "", "", "", static_cast<EnumSpareType>(0), "", "",
                               static_cast<EnumPhysicalDeviceState>(0), static_cast<EnumClusterState>(0));
  auto* ld = new LogicalDriveC(ctrl, nullptr, 0, static_cast<EnumRaidLevel>(0), 0, 0,
                               static_cast<EnumLogicalDeviceState>(2), false);
  // Set only after the other nodes are built, so the captured text holds the chunk's lines and
  // nothing from the setup.
  universalDebugFlag = quenvex::kTraceConstruct | quenvex::kTraceDestruct;
  testing::internal::CaptureStderr();
  auto* chunk = new HardDriveDataChunk(ld, drive, 128, 10, 0, static_cast<EnumChunkState>(0),
                                       static_cast<EnumChunkType>(3));
  delete chunk;
  // Base constructors run first and base destructors last, so the second half lists the four
  // classes in reverse.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Constructing StorObjectC\nConstructing ChunkC\nConstructing HardDriveChunk\n"
            "Constructing HardDriveDataChunk\n"
            "Destructing HardDriveDataChunk\nDestructing HardDriveChunk\nDestructing ChunkC\n"
            "Destructing StorObjectC\n");
  // With the destruction bit off, deleting the logical drive must print nothing: each bit governs
  // its own messages.
  universalDebugFlag = quenvex::kTraceConstruct;
  testing::internal::CaptureStderr();
  delete ld;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(drive->getChildrenList().empty());
}

}  // namespace
