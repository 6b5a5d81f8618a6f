/*
 * Builds a controller's node in the configuration tree, writes it out as attributes and takes its
 * children down in a fixed order. The constructor hooks the node into the system, and addChannel
 * keeps the channels together at the front of the child list. On destruction, logical drives that
 * consume chunks of other logical drives go first, picked out by the DeleteTopLogicals filter. The
 * feature table is a sorted map whose entries are written after the controller's own attributes.
 */
#include "core/AdapterC.h"

#include "core/ChannelC.h"
#include "core/ChunkC.h"
#include "core/DebugFlag.h"
#include "core/LogicalDriveC.h"
#include "core/SystemC.h"
#include "core/WriterC.h"

namespace {

// Makes a null text an empty string, since building a std::string from a null pointer is
// undefined.
std::string text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

}  // namespace

// ---- AdapterFeaturesC -------------------------------------------------------------------

AdapterFeaturesC::AdapterFeaturesC() { quenvex::traceConstructing("AdapterFeaturesC"); }

AdapterFeaturesC::~AdapterFeaturesC() { quenvex::traceDestructing("AdapterFeaturesC"); }

// Setting a name again replaces its value; a null name is ignored.
void AdapterFeaturesC::set(const char* name, int32_t value) {
  if (name == nullptr) return;
  features_[name] = value;
}

// An absent name is no error: erase then removes nothing.
void AdapterFeaturesC::remove(const char* name) {
  if (name != nullptr) features_.erase(name);
}

bool AdapterFeaturesC::exists(const char* name) const {
  return name != nullptr && features_.find(name) != features_.end();
}

// A stored 0 and an absent name give the same answer, so a caller that must tell them apart has to
// ask exists.
int32_t AdapterFeaturesC::getValue(const char* name) const {
  if (name == nullptr) return 0;
  auto it = features_.find(name);
  return it != features_.end() ? it->second : 0;
}

// The map's order decides the order of the attributes, so the output does not depend on the order
// of the set calls.
void AdapterFeaturesC::writeTo(WriterC* w) const {
  for (const auto& entry : features_) w->write(entry.first.c_str(), static_cast<long long>(entry.second));
}

// ---- AdapterC ---------------------------------------------------------------------------

AdapterC::AdapterC(SystemC* system, EnumAdapterType controllerType, uint32_t controllerID,
                   EnumControllerStatus controllerStatus, const char* biosVersion, const char* firmwareVersion,
                   const char* driverVersion, int32_t physicalSlot, bool unattended)
    : system(system),
      controllerType(controllerType),
      controllerID(controllerID),
      controllerStatus(controllerStatus),
      biosVersion(text(biosVersion)),
      firmwareVersion(text(firmwareVersion)),
      driverVersion(text(driverVersion)),
      physicalSlot(physicalSlot),
      unattended(unattended) {
  quenvex::traceConstructing("AdapterC");
  // Comes last, when the fields of this node already have their values. system is used unchecked
  // and must not be null.
  system->addChild(this, true);
}

AdapterC::~AdapterC() {
  quenvex::traceDestructing("AdapterC");
  try {
    // Done here and not left to the base class, because the order depends on the kinds of the
    // children. If it throws part way, the handler deletes whatever is left.
    deleteAdapterChildren();
  } catch (...) {
    // The ordered deletion lists its candidates first; without memory for that the children
    // go in list order, as no destructor may throw.
    deleteChildren();
  }
}

bool AdapterC::isInstanceOf(const char* kind) const {
  return quenvex::isKind(kind, "Controller") || StorObjectC::isInstanceOf(kind);
}

const char* AdapterC::typeName() const { return "Controller"; }

const char* AdapterC::serializedName() const { return "Controller"; }

// The base class writes its attributes first. The features join the same element at the end, so a
// feature must not share a name with an attribute written above it: XML forbids duplicates.
void AdapterC::writeTo(WriterC* w) const {
  StorObjectC::writeTo(w);
  w->write("controllerID", static_cast<unsigned long long>(controllerID));
  w->write("controllerType", static_cast<long long>(controllerType));
  w->write("controllerStatus", static_cast<long long>(controllerStatus));
  w->write("vendor", vendor.c_str());
  w->write("model", model.c_str());
  w->write("biosVersion", biosVersion.c_str());
  w->write("firmwareVersion", firmwareVersion.c_str());
  w->write("driverVersion", driverVersion.c_str());
  w->write("physicalSlot", static_cast<long long>(physicalSlot));
  w->write("unattended", unattended);
  w->write("alarmState", static_cast<long long>(alarmState));
  w->write("installedMemory", static_cast<unsigned long long>(installedMemory));
  w->write("cacheMemory", static_cast<unsigned long long>(cacheMemory));
  w->write("isClustered", isClustered);
  // The battery record writes through a non-const operation that changes nothing.
  const_cast<BatteryInfoC&>(battery).writeTo(w);
  features.writeTo(w);
}

// Fills in just the adapter's id and returns the parent, so that a caller can go on up the tree.
StorObjectC* AdapterC::contributeToAddr(Addr& a) const {
  a.adapterID = controllerID;
  return parent;
}

// Inserts at the index of the first child that is not a channel. With two channels followed by an
// array, the new channel gets index 2 and the array moves to 3; with nothing but channels, or no
// children, it is appended.
void AdapterC::addChannel(ChannelC* channel) {
  for (size_t i = 0; i < children.size(); ++i) {
    if (!children[i]->isInstanceOf("Channel")) {
      addChild(channel, static_cast<uint32_t>(i), true);
      return;
    }
  }
  addChild(channel, true);
}

// A drive that consumes other drives' chunks must go before the drives it is built on. The second
// call then finds the remaining logical drives, and the last one takes the other children.
void AdapterC::deleteAdapterChildren() {
  DeleteTopLogicals topLogicals;
  deleteChildren(topLogicals);
  deleteChildren("LogicalDrive");
  deleteChildren();
}

// ---- DeleteTopLogicals ------------------------------------------------------------------

bool DeleteTopLogicals::isMatch(const StorObjectC* node) {
  if (node == nullptr || !node->isInstanceOf("LogicalDrive")) return false;
  for (const StorObjectC* child : node->getChildrenList()) {
    // The kind is checked before the downcast. The consumer is converted to the base type so that
    // both sides of the comparison are pointers to the same class.
    if (child->isInstanceOf("LogicalDriveDataChunk") &&
        static_cast<const StorObjectC*>(static_cast<const LogicalDriveDataChunk*>(child)->consumer) == node) {
      return true;
    }
  }
  return false;
}
