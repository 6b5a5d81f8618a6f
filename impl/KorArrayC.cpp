#include "impl/KorArrayC.h"

#include <cstring>
#include <string>

#include "apps/korapi/fa_diskset.h"
#include "apps/korapi/fa_fib.h"
#include "core/DebugFlag.h"
#include "core/WriterC.h"
#include "impl/KorAdapterC.h"
#include "impl/KorDiskSetCommands.h"

namespace {

constexpr char kUnownedText[] = "Unowned";
constexpr size_t kLabelSize = 32;

}  // namespace

KorArrayC::KorArrayC(const KOR_DISK_SET_INFO* info, KorAdapterC* controller, unsigned long arrayID)
    : ArrayC(controller, static_cast<uint32_t>(arrayID)), owner(kUnownedText) {
  quenvex::traceConstructing("KorArrayC");
  std::memset(&diskSetInfo, 0, sizeof diskSetInfo);
  if (info != nullptr) std::memcpy(&diskSetInfo, info, sizeof diskSetInfo);
  if (controller != nullptr) {
    // An owner id of 0 is nobody's: a controller whose id is unknown (0) owns nothing by it.
    const uint64_t ownerId = DS_InfoOwner(diskSetInfo);
    if (ownerId != 0 && ownerId == controller->ownerId) {
      clusterState = kOwnedHere;
      owner = controller->displayName;
    } else if (ownerId != 0 && ownerId == controller->partnerOwnerId) {
      clusterState = kOwnedByPartner;
      owner = controller->partnerDisplayName;
    }
  }
  new KorAddDrivesToDiskSet(this);
  new KorRemoveDrivesFromDiskSet(this);
  new KorSetDiskSetOwnership(this);
  new KorSetDiskSetName(this);
  new KorSetDiskSetSpareEnabled(this);
  new KorDeleteDiskSet(this);
}

KorArrayC::~KorArrayC() { quenvex::traceDestructing("KorArrayC"); }

bool KorArrayC::isInstanceOf(const char* kind) const {
  return quenvex::isKind(kind, "KorArray") || ArrayC::isInstanceOf(kind);
}

const char* KorArrayC::typeName() const { return "KorArray"; }

uint64_t KorArrayC::diskSetId() const { return korGetU64(diskSetInfo.bytes, kDsInfoId); }

void KorArrayC::writeTo(WriterC* w) const {
  ArrayC::writeTo(w);
  const uint8_t* r = diskSetInfo.bytes;
  using ull = unsigned long long;
  using ll = long long;
  w->write("clusterState", static_cast<ll>(clusterState));
  w->write("korDiskSetId", static_cast<ull>(korGetU64(r, kDsInfoId)));
  w->write("korDiskSetCreatorId", static_cast<ull>(korGetU64(r, kDsInfoId + 8)));
  // The label field need not be ended within its 32 bytes.
  size_t n = 0;
  while (n < kLabelSize && r[kDsInfoLabel + n] != 0) ++n;
  const std::string label(reinterpret_cast<const char*>(r + kDsInfoLabel), n);
  w->write("korDiskSetLabel", label.c_str());
  w->write("korDiskSetOwner", owner);
  w->write("korDiskSetOwnerId", static_cast<ull>(korGetU64(r, kDsInfoOwner)));
  w->write("korDiskSetMemberCount", static_cast<ull>(korGetU32(r, kDsInfoMembers)));
  w->write("korDiskSetSparePool", static_cast<ll>(static_cast<int32_t>(korGetU32(r, kDsInfoSparePool))));
  w->write("korDiskSetOnline", static_cast<ll>(static_cast<int32_t>(korGetU32(r, kDsInfoOnline))));
  w->write("korDiskSetOsManaged", static_cast<ll>(static_cast<int32_t>(korGetU32(r, kDsInfoOsManaged))));
}
