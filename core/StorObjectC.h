#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "core/Addr.h"
#include "core/SerializableC.h"

class ApiMethod;
class StorObjectC;
class XmlWriterC;

// A command name as a map key, ordered by strcmp; the name must outlive the map entry.
struct STLSortString {
  const char* text;
  bool operator<(const STLSortString& other) const { return std::strcmp(text, other.text) < 0; }
};

// A walk over a subtree: before and after each node's children.
class StorObjectFunction {
 public:
  virtual ~StorObjectFunction() = default;
  virtual bool doPreChildren(StorObjectC*) { return true; }
  virtual bool doPostChildren(StorObjectC*) { return true; }
};

// Writes a subtree as indented XML, one element per line.
class StorObjectWriteTree : public StorObjectFunction {
 public:
  StorObjectWriteTree(XmlWriterC& writer, uint32_t indentStep, uint32_t indent)
      : writer(&writer), indent(indent), indentStep(indentStep) {}
  bool doPreChildren(StorObjectC* node) override;
  bool doPostChildren(StorObjectC* node) override;

  XmlWriterC* writer;
  uint32_t indent;
  uint32_t indentStep;
};

class StorObjectFilter {
 public:
  virtual ~StorObjectFilter() = default;
  virtual bool isMatch(const StorObjectC* node) = 0;
};

// A node of the configuration tree. Its children list holds the nodes it owns (their parent
// is this node) and references to nodes owned elsewhere (an array's drives, a logical drive's
// consumed data chunks); which entries a node deletes is fixed by its class. Every node knows
// the lists it stands in, and leaves all of them when it is destroyed, so no list ever keeps a
// pointer to a deleted node, whatever the order of teardown.
class StorObjectC : public SerializableC {
 public:
  StorObjectC();
  ~StorObjectC() override;
  StorObjectC(const StorObjectC&) = delete;
  StorObjectC& operator=(const StorObjectC&) = delete;

  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  void writeTo(WriterC* writer) const override;
  virtual StorObjectC* contributeToAddr(Addr& addr) const;
  virtual void writeXmlTree(XmlWriterC* writer, uint32_t indentStep, uint32_t indent);

  // Commands. A command registered under a name already taken replaces (and deletes) the one
  // registered before.
  void addApiMethod(ApiMethod* method);
  ApiMethod* getApiMethod(const char* name) const;
  void writeApiMethods(XmlWriterC* writer) const;
  const std::map<STLSortString, ApiMethod*>& getApiMethods() const { return apiMethods; }

  // Children.
  void addChild(StorObjectC* child, bool setParent);
  void addChild(StorObjectC* child, uint32_t index, bool setParent);
  void removeChild(StorObjectC* child);
  void removeChildren(const char* kind);
  void removeChildren(StorObjectFilter& filter);
  void deleteChild(StorObjectC* child);
  void deleteChildren();
  void deleteChildren(const char* kind);
  void deleteChildren(StorObjectFilter& filter);
  const std::vector<StorObjectC*>& getChildrenList() const { return children; }
  StorObjectC* getParent() const { return parent; }

  // The attachment is owned; attaching replaces (and deletes) the previous one. Attaching the
  // current attachment again changes nothing.
  void attach(SerializableC* attachment);
  SerializableC* getAttachment() const { return attachment.get(); }
  // Gives the attachment up without deleting it (null when there is none): an attachment whose
  // making fails after it attached itself takes itself back before it is freed.
  SerializableC* detach() { return attachment.release(); }

  // Addresses and searches. getChild answers the first node, in the order of the full search
  // (direct children first, then each child's subtree in turn), whose address is addr; it skips
  // subtrees that cannot hold that first match (see the definition).
  void initAddr(Addr& addr) const;
  bool operator==(const Addr& addr) const;
  StorObjectC* getChild(const Addr& addr, bool recurse) const;
  void getChildren(std::vector<StorObjectC*>& out, bool recurse, bool unique) const;
  void getChildren(std::vector<StorObjectC*>& out, const char* kind, bool recurse, bool unique) const;
  void getChildren(std::vector<StorObjectC*>& out, StorObjectFilter& filter, bool recurse, bool unique) const;
  bool hasAncestor(const StorObjectC* node) const;
  bool isAncestorOf(const StorObjectC* node) const;
  StorObjectC* getRoot() const;

  bool doFunction(StorObjectFunction& function);

 protected:
  std::vector<StorObjectC*> children;
  StorObjectC* parent = nullptr;
  std::unique_ptr<SerializableC> attachment;
  std::map<STLSortString, ApiMethod*> apiMethods;

 private:
  enum class Pruning { None, Conflicting, ConflictingOutsideReferences };
  StorObjectC* search(const Addr& addr, Pruning pruning) const;
  template <typename Match>
  void collect(std::vector<StorObjectC*>& out, Match match, bool recurse, bool unique) const;
  template <typename Match>
  void deleteMatching(Match match);
  template <typename Match>
  void removeMatching(Match match);
  void unlinkEntry(size_t index);

  // The nodes whose children list holds this node.
  std::vector<StorObjectC*> holders_;
};
