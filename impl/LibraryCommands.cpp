#include "impl/LibraryCommands.h"

#include <new>
#include <vector>

#include "core/QuenvexC.h"
#include "core/SystemC.h"
#include "impl/KorAdapterC.h"

namespace {

constexpr size_t kEnumSerialNumber = 568;  // the first serial word of the enumeration record
constexpr size_t kMostAdapters = 16;       // the enumeration's adapter numbers 0 to 15

struct EnumeratedAdapters {
  std::vector<_tagKOR_ADAPTER_ENUM_INFO> records;
  bool lost = false;  // a record could not be kept: the build cannot go on
};

// A node of the previous tree that took the place of a new one, and where it came from.
struct KeptNode {
  KorAdapterC* node;
  uint32_t position;
  uint32_t controllerID;
  EnumControllerStatus status;
};

uint32_t recordSerial(const _tagKOR_ADAPTER_ENUM_INFO& record) {
  return korGetU32(reinterpret_cast<const uint8_t*>(&record), kEnumSerialNumber);
}

// The first controller node of the previous tree with the record's serial number. A controller
// that reports no serial number (0) keeps no node: it cannot be told from another.
KorAdapterC* previousNodeOf(SystemC* previous, uint32_t serial, uint32_t* position) {
  if (serial == 0) return nullptr;
  const std::vector<StorObjectC*>& children = previous->getChildrenList();
  for (size_t i = 0; i < children.size(); ++i) {
    StorObjectC* child = children[i];
    if (child == nullptr || !child->isInstanceOf("KorController")) continue;
    auto* node = static_cast<KorAdapterC*>(child);
    if (node->serialNumber() != serial) continue;
    *position = static_cast<uint32_t>(i);
    return node;
  }
  return nullptr;
}

// A build that fails leaves the previous tree as it was: taken-over handles and kept nodes go
// back before the new system is deleted.
void undoBuild(SystemC* system, SystemC* previous, std::vector<KeptNode>& kept) {
  const std::vector<StorObjectC*> children = system->getChildrenList();
  for (StorObjectC* child : children) {
    if (child != nullptr && child->isInstanceOf("KorController")) static_cast<KorAdapterC*>(child)->returnHandles();
  }
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    system->removeChild(it->node);
    previous->addChild(it->node, it->position, true);
    it->node->system = previous;
    it->node->controllerID = it->controllerID;
    it->node->controllerStatus = it->status;
  }
  kept.clear();
}

}  // namespace

// ---- KorBuildConfig -----------------------------------------------------------------------

KorBuildConfig::KorBuildConfig(StorObjectC* owner) : ApiBuildConfig(owner) {}

int32_t KorBuildConfig::buildConfig(ApiParameterWriter& errors) { return buildRealConfig(errors); }

KOR_STATUS KorBuildConfig::korEnumAdapterCallback(KOR_STATUS status, _tagKOR_ADAPTER_ENUM_INFO* record, void* list) {
  auto* adapters = static_cast<EnumeratedAdapters*>(list);
  if (status != KOR_STATUS_SUCCESS || record == nullptr || adapters == nullptr) return KOR_STATUS_SUCCESS;
  try {
    adapters->records.push_back(*record);
  } catch (...) {
    // No exception crosses the controller API; the build sees the loss afterwards.
    adapters->lost = true;
  }
  return KOR_STATUS_SUCCESS;
}

int32_t KorBuildConfig::buildRealConfig(ApiParameterWriter& errors) {
  auto* library = dynamic_cast<QuenvexC*>(getOwner());
  if (library == nullptr) return RC_WRONG_OBJECT_TYPE;
  auto* system = new SystemC(library);
  SystemC* previous = library->getActiveSystem();
  std::vector<KeptNode> kept;
  try {
    EnumeratedAdapters adapters;
    adapters.records.reserve(kMostAdapters);
    const KOR_STATUS status = KorEnumAdaptersA(nullptr, "", &adapters, korEnumAdapterCallback);
    if (adapters.lost) throw std::bad_alloc();
    if (status != KOR_STATUS_SUCCESS) errors.writeApiError("KorEnumAdapters", status);
    kept.reserve(adapters.records.size());

    for (size_t i = 0; i < adapters.records.size(); ++i) {
      const uint32_t position = static_cast<uint32_t>(i);
      auto* node = new KorAdapterC(&adapters.records[i], system, position, EnumControllerStatus(0), "", "", "", 0,
                                   false);
      if (node->controllerStatus == KorAdapterC::kStatusReachable) {
        // Its failures are in the error writer; its return code tells nothing more.
        if (auto* build = dynamic_cast<ApiBuildConfig*>(node->getApiMethod("buildConfig"))) build->buildConfig(errors);
        continue;
      }
      if (previous == nullptr) continue;
      uint32_t oldPosition = 0;
      KorAdapterC* old = previousNodeOf(previous, recordSerial(adapters.records[i]), &oldPosition);
      if (old == nullptr) continue;
      kept.push_back(KeptNode{old, oldPosition, old->controllerID, old->controllerStatus});
      previous->removeChild(old);
      system->deleteChild(node);
      system->addChild(old, true);
      old->controllerStatus = EnumControllerStatus(KorAdapterC::kStatusUnreachable);
      old->system = system;
      // The id is the position in this enumeration, so that no two controllers share one.
      old->controllerID = position;
    }
  } catch (...) {
    undoBuild(system, previous, kept);
    library->deleteChild(system);
    throw;
  }
  for (StorObjectC* child : system->getChildrenList()) {
    if (child != nullptr && child->isInstanceOf("KorController")) static_cast<KorAdapterC*>(child)->forgetPredecessor();
  }
  library->activateSystem(system);
  // A kept node stands for a controller that cannot be reached: a handle it still holds was
  // opened under its old position, which may name another controller now.
  for (const KeptNode& k : kept) k.node->korClose();
  return RC_SUCCESS;
}

// ---- KorGetControllerCount ----------------------------------------------------------------

KorGetControllerCount::KorGetControllerCount(StorObjectC* owner) : ApiGetControllerCount(owner) {}

KOR_STATUS KorGetControllerCount::korCountAdapterCallback(KOR_STATUS status, _tagKOR_ADAPTER_ENUM_INFO*,
                                                          void* count) {
  if (status == KOR_STATUS_SUCCESS && count != nullptr) ++*static_cast<uint32_t*>(count);
  return KOR_STATUS_SUCCESS;
}

int32_t KorGetControllerCount::getControllerCount(uint32_t& count, ApiParameterWriter& errors) {
  count = 0;
  const KOR_STATUS status = KorEnumAdaptersA(nullptr, "", &count, korCountAdapterCallback);
  if (status == KOR_STATUS_SUCCESS) return RC_SUCCESS;
  errors.writeApiError("KorEnumAdapters", status);
  return RC_API_ERROR;
}

// ---- the library object's commands ----------------------------------------------------------

void registerLibraryCommands(QuenvexC* library) {
  new KorBuildConfig(library);
  new KorGetControllerCount(library);
}
