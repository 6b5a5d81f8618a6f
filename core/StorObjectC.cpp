#include "core/StorObjectC.h"

#include <algorithm>
#include <unordered_set>

#include "core/ApiCommands.h"
#include "core/DebugFlag.h"
#include "core/XmlWriterC.h"

namespace {

void eraseOne(std::vector<StorObjectC*>& list, const StorObjectC* node) {
  auto it = std::find(list.begin(), list.end(), node);
  if (it != list.end()) list.erase(it);
}

}  // namespace

StorObjectC::StorObjectC() {
  quenvex::traceConstructing("StorObjectC");
  try {
    new ApiEnumMethods(this);
    new ApiGetObject(this);
    new ApiGetObjectTree(this);
  } catch (...) {
    for (auto& entry : apiMethods) delete entry.second;
    throw;
  }
}

StorObjectC::~StorObjectC() {
  quenvex::traceDestructing("StorObjectC");
  for (auto& entry : apiMethods) delete entry.second;
  apiMethods.clear();
  attachment.reset();
  // Leave every list that holds this node, and let go of the entries not deleted here.
  for (StorObjectC* holder : holders_) eraseOne(holder->children, this);
  holders_.clear();
  for (StorObjectC* child : children) {
    eraseOne(child->holders_, this);
    if (child->parent == this) child->parent = nullptr;
  }
  children.clear();
}

bool StorObjectC::isInstanceOf(const char* kind) const {
  return (kind != nullptr && std::strcmp(kind, "StorObject") == 0) || SerializableC::isInstanceOf(kind);
}

const char* StorObjectC::typeName() const { return "StorObject"; }

void StorObjectC::writeTo(WriterC* w) const {
  SerializableC::writeTo(w);
  w->write("typeName", typeName());
  if (!attachment) {
    w->write("attachmentType", "none");
  } else {
    w->write("attachmentType", attachment->typeName());
    attachment->writeTo(w);
  }
}

StorObjectC* StorObjectC::contributeToAddr(Addr&) const { return nullptr; }

void StorObjectC::writeXmlTree(XmlWriterC* w, uint32_t indentStep, uint32_t indent) {
  StorObjectWriteTree writeTree(*w, indentStep, indent);
  doFunction(writeTree);
}

// ---- commands ---------------------------------------------------------------------------

void StorObjectC::addApiMethod(ApiMethod* method) {
  if (method == nullptr || method->getName() == nullptr) return;
  auto it = apiMethods.find(STLSortString{method->getName()});
  if (it != apiMethods.end()) {
    if (it->second == method) return;
    ApiMethod* displaced = it->second;
    apiMethods.erase(it);  // the key is the displaced command's name: re-key by the new one
    delete displaced;
  }
  apiMethods.emplace(STLSortString{method->getName()}, method);
}

ApiMethod* StorObjectC::getApiMethod(const char* name) const {
  if (name == nullptr) return nullptr;
  auto it = apiMethods.find(STLSortString{name});
  return it != apiMethods.end() ? it->second : nullptr;
}

void StorObjectC::writeApiMethods(XmlWriterC* w) const {
  for (const auto& entry : apiMethods) {
    entry.second->writeXml(w);
    w->putRaw("\n");
  }
}

// ---- children ---------------------------------------------------------------------------

void StorObjectC::addChild(StorObjectC* child, bool setParent) {
  if (child == nullptr) return;
  if (std::find(children.begin(), children.end(), child) != children.end()) return;
  // Room first, so that the list and the child's record of it never disagree.
  child->holders_.reserve(child->holders_.size() + 1);
  children.push_back(child);
  child->holders_.push_back(this);
  if (setParent) child->parent = this;
}

void StorObjectC::addChild(StorObjectC* child, uint32_t index, bool setParent) {
  if (child == nullptr) return;
  // A node stands at most once in a list, wherever it stands.
  if (std::find(children.begin(), children.end(), child) != children.end()) return;
  child->holders_.reserve(child->holders_.size() + 1);
  if (index < children.size()) {
    children.insert(children.begin() + index, child);
  } else {
    children.push_back(child);
  }
  child->holders_.push_back(this);
  if (setParent) child->parent = this;
}

void StorObjectC::unlinkEntry(size_t index) {
  StorObjectC* child = children[index];
  children.erase(children.begin() + static_cast<std::ptrdiff_t>(index));
  eraseOne(child->holders_, this);
}

void StorObjectC::removeChild(StorObjectC* child) {
  auto it = std::find(children.begin(), children.end(), child);
  if (it != children.end()) unlinkEntry(static_cast<size_t>(it - children.begin()));
}

template <typename Match>
void StorObjectC::removeMatching(Match match) {
  size_t kept = 0;
  for (size_t i = 0; i < children.size(); ++i) {
    StorObjectC* child = children[i];
    if (match(child)) {
      eraseOne(child->holders_, this);
    } else {
      children[kept++] = child;
    }
  }
  children.resize(kept);
}

void StorObjectC::removeChildren(const char* kind) {
  removeMatching([kind](StorObjectC* c) { return c->isInstanceOf(kind); });
}

void StorObjectC::removeChildren(StorObjectFilter& filter) {
  removeMatching([&filter](StorObjectC* c) { return filter.isMatch(c); });
}

void StorObjectC::deleteChild(StorObjectC* child) {
  auto it = std::find(children.begin(), children.end(), child);
  if (it == children.end()) return;
  unlinkEntry(static_cast<size_t>(it - children.begin()));
  delete child;
}

template <typename Match>
void StorObjectC::deleteMatching(Match match) {
  // The entries as they stand now, visited in order; each is taken out of the list before it
  // is deleted. Deleting one node may delete or unlist others of this list (an owner and a
  // node it owns both listed here): those have left the list by then and are passed over.
  const std::vector<StorObjectC*> snapshot = children;
  for (StorObjectC* candidate : snapshot) {
    auto it = std::find(children.begin(), children.end(), candidate);
    if (it == children.end() || !match(candidate)) continue;
    unlinkEntry(static_cast<size_t>(it - children.begin()));
    delete candidate;
  }
}

void StorObjectC::deleteChildren() {
  // Always the front entry: whatever a deletion takes with it has left the list already.
  while (!children.empty()) {
    StorObjectC* child = children.front();
    unlinkEntry(0);
    delete child;
  }
}

void StorObjectC::deleteChildren(const char* kind) {
  deleteMatching([kind](StorObjectC* c) { return c->isInstanceOf(kind); });
}

void StorObjectC::deleteChildren(StorObjectFilter& filter) {
  deleteMatching([&filter](StorObjectC* c) { return filter.isMatch(c); });
}

void StorObjectC::attach(SerializableC* a) {
  if (a == attachment.get()) return;
  attachment.reset(a);
}

// ---- addresses and searches -------------------------------------------------------------

void StorObjectC::initAddr(Addr& a) const {
  a.clear();
  const StorObjectC* n = contributeToAddr(a);
  while (n != nullptr) n = n->contributeToAddr(a);
}

bool StorObjectC::operator==(const Addr& a) const {
  Addr mine;
  initAddr(mine);
  return mine == a;
}

namespace {

// Whether the node's address sets an id to another value than the target's. Every node whose
// address walk passes through that node carries the same id, so none of them can match.
bool conflicts(const Addr& node, const Addr& target) {
  auto differs = [](uint32_t mine, uint32_t wanted) { return mine != Addr::NotSet && mine != wanted; };
  return differs(node.adapterID, target.adapterID) || differs(node.arrayID, target.arrayID) ||
         differs(node.logicalDriveID, target.logicalDriveID) || differs(node.channelID, target.channelID) ||
         differs(node.deviceID, target.deviceID) || differs(node.chunkID, target.chunkID);
}

bool isUnset(const Addr& a) { return a == Addr(); }

}  // namespace

StorObjectC* StorObjectC::getChild(const Addr& a, bool recurse) const {
  if (!recurse) {
    for (StorObjectC* child : children) {
      if (*child == a) return child;
    }
    return nullptr;
  }
  // A subtree whose root's address conflicts with the target holds no node whose own address
  // walk passes through that root; it can only reach a match through a list entry owned
  // elsewhere (the drives and logical drives an array lists, the data chunks a logical drive
  // consumes) or through a node that ends the walk (an enclosure item, address all unset).
  //  - A target with every id unset is matched by walk-ending nodes anywhere: nothing is pruned.
  //  - A logical drive's chunk can be reached first through an array or a consuming logical
  //    drive, ahead of its owner, and a member drive (with its chunks) stands below its RAID
  //    volume, whose id its address does not carry: for a target with a logical drive id
  //    arrays and logical drives are never pruned.
  //  - Any other match lies under its own channel or controller, and those are searched in
  //    the same order as the full search reaches them (a controller's channels stand before
  //    its arrays and logical drives; lists only refer to nodes of their own controller).
  Pruning pruning = Pruning::Conflicting;
  if (isUnset(a)) {
    pruning = Pruning::None;
  } else if (a.logicalDriveID != Addr::NotSet) {
    pruning = Pruning::ConflictingOutsideReferences;
  }
  return search(a, pruning);
}

StorObjectC* StorObjectC::search(const Addr& a, Pruning pruning) const {
  // Whether each of the first 64 children conflicts, noted while their addresses are at hand.
  constexpr size_t kNoted = 64;
  uint64_t conflicting = 0;
  Addr mine;
  const size_t count = children.size();
  for (size_t i = 0; i < count; ++i) {
    children[i]->initAddr(mine);
    if (mine == a) return children[i];
    if (pruning != Pruning::None && i < kNoted && conflicts(mine, a)) conflicting |= uint64_t(1) << i;
  }
  for (size_t i = 0; i < count; ++i) {
    StorObjectC* child = children[i];
    if (child->children.empty()) continue;
    if (pruning != Pruning::None) {
      bool conflict;
      if (i < kNoted) {
        conflict = (conflicting >> i) & 1u;
      } else {
        child->initAddr(mine);
        conflict = conflicts(mine, a);
      }
      if (conflict && !(pruning == Pruning::ConflictingOutsideReferences &&
                        (child->isInstanceOf("Array") || child->isInstanceOf("LogicalDrive")))) {
        continue;
      }
    }
    if (StorObjectC* found = child->search(a, pruning)) return found;
  }
  return nullptr;
}

template <typename Match>
void StorObjectC::collect(std::vector<StorObjectC*>& out, Match match, bool recurse, bool unique) const {
  // Duplicates are told by a set of what out already holds, not by searching out.
  std::unordered_set<const StorObjectC*> seen;
  if (unique || recurse) seen.insert(out.begin(), out.end());
  struct Walker {
    std::vector<StorObjectC*>& out;
    Match& match;
    std::unordered_set<const StorObjectC*>& seen;
    void walk(const StorObjectC* node, bool recurse, bool unique) {
      for (StorObjectC* child : node->children) {
        if (match(child)) {
          if (!unique || seen.insert(child).second) {
            out.push_back(child);
            if (!unique) seen.insert(child);
          }
        }
        if (recurse) walk(child, true, true);
      }
    }
  };
  Walker{out, match, seen}.walk(this, recurse, unique);
}

void StorObjectC::getChildren(std::vector<StorObjectC*>& out, bool recurse, bool unique) const {
  collect(out, [](const StorObjectC*) { return true; }, recurse, unique);
}

void StorObjectC::getChildren(std::vector<StorObjectC*>& out, const char* kind, bool recurse, bool unique) const {
  collect(out, [kind](const StorObjectC* c) { return c->isInstanceOf(kind); }, recurse, unique);
}

void StorObjectC::getChildren(std::vector<StorObjectC*>& out, StorObjectFilter& filter, bool recurse,
                              bool unique) const {
  collect(out, [&filter](const StorObjectC* c) { return filter.isMatch(c); }, recurse, unique);
}

bool StorObjectC::hasAncestor(const StorObjectC* node) const {
  if (node == nullptr) return false;
  for (const StorObjectC* n = parent; n != nullptr; n = n->parent) {
    if (n == node) return true;
  }
  return false;
}

bool StorObjectC::isAncestorOf(const StorObjectC* node) const { return node != nullptr && node->hasAncestor(this); }

StorObjectC* StorObjectC::getRoot() const {
  const StorObjectC* n = this;
  while (n->parent != nullptr) n = n->parent;
  return const_cast<StorObjectC*>(n);
}

bool StorObjectC::doFunction(StorObjectFunction& f) {
  if (f.doPreChildren(this)) {
    // Indexing, not iterators: a function may not change the list, but a walk must not
    // crash if it does.
    for (size_t i = 0; i < children.size(); ++i) {
      if (!children[i]->doFunction(f)) return false;
    }
  }
  return f.doPostChildren(this);
}

// ---- the XML tree -----------------------------------------------------------------------

bool StorObjectWriteTree::doPreChildren(StorObjectC* node) {
  VStream& s = writer->stream();
  s.PutByte(' ', indent);
  writer->putRaw("<");
  writer->putRaw(node->serializedName());
  node->writeTo(writer);
  const bool isArray = node->isInstanceOf("Array");
  if (node->getChildrenList().empty() || isArray) {
    writer->putRaw("/>\n");
  } else {
    writer->putRaw(">\n");
  }
  indent += indentStep;
  return !isArray;
}

bool StorObjectWriteTree::doPostChildren(StorObjectC* node) {
  indent -= indentStep;
  if (node->getChildrenList().empty() || node->isInstanceOf("Array")) return true;
  writer->stream().PutByte(' ', indent);
  writer->putRaw("</");
  writer->putRaw(node->serializedName());
  writer->putRaw(">\n");
  return true;
}
