/*
 * These commands check a request, turn the drives it names into device records, and then send
 * disk-set operations to the controller API through a write handle. The node's kind, the drive
 * count and the addresses are checked before the handle is taken, so a malformed request fails
 * without touching the controller. Commands that change membership or ownership update the nodes
 * in the tree after the controller has answered, while renaming, the spare pool and deletion leave
 * the nodes as they are. A failing step ends its command at once with that step's code and undoes
 * nothing already done; deleting every array instead carries on and reports the failure at the
 * end.
 */
#include "impl/KorDiskSetCommands.h"

#include <cstring>
#include <vector>

#include "apps/korapi/fa_diskset.h"
#include "core/PhysicalDeviceC.h"
#include "impl/KorAdapterC.h"
#include "impl/KorArrayC.h"
#include "impl/KorAttachments.h"
#include "impl/KorCommandSupport.h"
#include "impl/KorGrabbers.h"

namespace {

const KorTargetKind kOnController = {"KorController", "KorController", KorKindMismatch::BadParam};
const KorTargetKind kOnArray = {"KorArray", "KorArray", KorKindMismatch::BadParam};

// Thirty-one characters and the closing zero. fillLabel takes its field as an array of exactly
// this size, so a request record whose label had another size would not compile.
constexpr size_t kLabelSize = 32;
constexpr char kUnowned[] = "Unowned";

// The kind is tested before the downcast, so an array below another sort of adapter gives null
// just like an array with no adapter.
KorAdapterC* controllerOf(const ArrayC* array) {
  AdapterC* adapter = array->adapter;
  return adapter != nullptr && adapter->isInstanceOf("KorController") ? static_cast<KorAdapterC*>(adapter) : nullptr;
}

// The records have room for 64 drives: a longer request is refused before anything is sent.
int32_t checkDriveCount(const AddrCollection& drives, ApiParameterWriter& errors) {
  // Exactly 64 drives pass and 65 are refused. This has to run before the addresses are resolved,
  // because resolveDrives writes into the fixed drive table of the request without checking its
  // size.
  if (drives.getAddrCount() <= kKorDiskSetMaxDrives) return RC_SUCCESS;
  errors.writeBadParam("Too many HardDrive objects", static_cast<int32_t>(drives.getAddrCount()));
  return RC_BAD_PARAMETER;
}

// The label field of a request: a given label keeps at most 31 characters and is always ended;
// without one the controller's next free default name.
int32_t fillLabel(KorAdapterC* controller, const char* label, char (&field)[kLabelSize], ApiParameterWriter& errors) {
  // Clearing first is what ends a long label: strncpy writes no zero when the source fills its
  // limit, so a 40-character label leaves 31 characters and the untouched zero in the last byte.
  std::memset(field, 0, sizeof field);
  // Only null asks for the default name; an empty string counts as a given label and leaves the
  // field all zero.
  if (label != nullptr) {
    std::strncpy(field, label, kLabelSize - 1);
    return RC_SUCCESS;
  }
  uint32_t size = kLabelSize;
  const int32_t result = korCallResult(errors, "KorGetNextDiskSetName(x,x,x)",
                                       KorGetNextDiskSetName(controller->primaryHandle, &size, field));
  // Ends the text even when the call filled all 32 bytes or failed part way; the call's own result
  // is still what the caller gets.
  field[kLabelSize - 1] = 0;
  return result;
}

// The hard drive a member address names under `root`, with its device address. A node that is
// not a hard drive (a logical drive on the array's drives, say) or one the build gave no device
// record is refused before anything is sent.
int32_t resolveDrive(StorObjectC* root, const Addr& address, int32_t missingCode, const char* missingText,
                     ApiParameterWriter& errors, HardDriveC*& drive, KOR_STORAGE_DEVICE& device) {
  StorObjectC* node = root->getChild(address, true);
  if (node == nullptr) {
    errors.writeBadParam(missingText, 0);
    return missingCode;
  }
  if (!node->isInstanceOf("HardDrive")) {
    errors.writeBadParam("Target object not a HardDrive object", 0);
    return RC_BAD_PARAMETER;
  }
  const SerializableC* attachment = node->getAttachment();
  if (attachment == nullptr || !attachment->isInstanceOf("KorPhysicalDeviceAttach")) {
    errors.writeBadParam("HardDrive object had no KorPhysicalDeviceAttach structure.", 0);
    return RC_BAD_PARAMETER;
  }
  // The two outputs are set only here, after both kind checks, so a caller never sees a drive
  // without its device record. The device is copied by value into the request's table.
  drive = static_cast<HardDriveC*>(node);
  device = static_cast<const KorPhysicalDeviceAttach*>(attachment)->storageDevice();
  return RC_SUCCESS;
}

// The drives of a request under `root`, in request order.
int32_t resolveDrives(StorObjectC* root, const AddrCollection& drives, int32_t missingCode, const char* missingText,
                      ApiParameterWriter& errors, std::vector<HardDriveC*>& nodes, KOR_STORAGE_DEVICE* devices) {
  // Entry i of the device table belongs to address i. The first address that fails ends the loop
  // with its code, leaving earlier entries filled, so callers must drop the request on failure. A
  // drive named twice takes two entries.
  for (uint32_t i = 0; i < drives.getAddrCount(); ++i) {
    HardDriveC* drive = nullptr;
    const int32_t result =
        resolveDrive(root, drives.getAddr(i), missingCode, missingText, errors, drive, devices[i]);
    if (result != RC_SUCCESS) return result;
    nodes.push_back(drive);
  }
  return RC_SUCCESS;
}

// Searching from the controller lets a request name drives that are in another array or in none.
// Removal searches below the array instead, with its own code for a missing drive.
int32_t resolveControllerDrives(KorAdapterC* controller, const AddrCollection& drives, ApiParameterWriter& errors,
                                std::vector<HardDriveC*>& nodes, KOR_STORAGE_DEVICE* devices) {
  return resolveDrives(controller, drives, RC_BAD_PARAMETER, "Target object not a HardDrive object", errors, nodes,
                       devices);
}

// Builds the API's id from the 16 id bytes inside the raw info record kept on the node. Clearing
// first leaves no random bytes should the id structure be larger, and memcpy needs no alignment of
// the source.
KOR_DISK_SET diskSetOf(const KorArrayC& array) {
  KOR_DISK_SET id;
  std::memset(&id, 0, sizeof id);
  std::memcpy(&id, array.diskSetInfo.bytes + kDsInfoId, 16);
  return id;
}

// The children of an array can include nodes other than drives, so each one is tested before the
// cast; the others keep their state.
void setMembersClusterState(KorArrayC& array, int32_t state) {
  for (StorObjectC* child : array.getChildrenList())
    if (child->isInstanceOf("HardDrive")) static_cast<HardDriveC*>(child)->clusterState = EnumClusterState(state);
}

// An unchecked cast: the node must have passed the kOnArray check first.
KorArrayC* arrayNode(StorObjectC* node) { return static_cast<KorArrayC*>(node); }

// The command's array and its controller: the kind checked, and a bad parameter when the array
// hangs below no controller of ours.
int32_t arrayWithController(StorObjectC* target, ApiParameterWriter& errors, KorArrayC** array,
                            KorAdapterC** controller = nullptr) {
  // The kind check must precede arrayNode, which trusts it. The controller output is optional, for
  // commands that only need to know that a controller exists, such as removal.
  const int32_t result = korCheckKind(target, kOnArray, errors);
  if (result != RC_SUCCESS) return result;
  *array = arrayNode(target);
  KorAdapterC* found = controllerOf(*array);
  if (controller != nullptr) *controller = found;
  if (found != nullptr) return RC_SUCCESS;
  errors.writeBadParam("Could not find KorAdapter", 0);
  return RC_BAD_PARAMETER;
}

// The array's own disk-set operation with a write handle: -6 without one.
template <typename Args>
int32_t arrayOperation(StorObjectC* target, ApiParameterWriter& errors, uint32_t operation, const char* callText,
                       Args& args) {
  // The id is read from the node inside the worker, next to the call that uses it. Each operation
  // has its own argument type, which is why the arguments are a template parameter passed on by
  // address.
  return korRunWorker(target, kOnArray, errors, [&](KorWriteHandleGrabber& writer) {
    KOR_DISK_SET id = diskSetOf(*arrayNode(target));
    return korCallResult(errors, callText, KorDiskSet(writer.handle, &id, operation, &args));
  });
}

}  // namespace

// ---- on the controller --------------------------------------------------------------------

KorCreateDiskSet::KorCreateDiskSet(StorObjectC* owner) : ApiCreateDiskSet(owner) {}

// Runs create, online, take ownership and read back, in that order, since each later call needs
// the id that creation produced. The tree gains a node only when all four succeed.
int32_t KorCreateDiskSet::createDiskSet(const AddrCollection& drives, const char* label, ApiParameterWriter& errors) {
  StorObjectC* target = getOwner();
  int32_t result = korCheckKind(target, kOnController, errors);
  if (result != RC_SUCCESS) return result;
  auto* controller = static_cast<KorAdapterC*>(target);
  result = checkDriveCount(drives, errors);
  if (result != RC_SUCCESS) return result;

  // Zeroed so that the drive slots past the count hold no leftover stack bytes.
  KOR_DISKSET_CREATE_ARGS args;
  std::memset(&args, 0, sizeof args);
  args.initialize = 1;
  char field[kLabelSize];
  result = fillLabel(controller, label, field, errors);
  if (result != RC_SUCCESS) return result;
  std::vector<HardDriveC*> nodes;
  result = resolveControllerDrives(controller, drives, errors, nodes, args.drives);
  if (result != RC_SUCCESS) return result;
  args.count = drives.getAddrCount();
  std::memcpy(args.label, field, sizeof args.label);

  // Taken only after the whole request has been checked and filled in, so a bad address costs no
  // write access.
  KorWriteHandleGrabber writer(target, &errors);
  if (writer.handle == 0) return RC_ADAPTER_NOT_OPEN;
  // Goes to the create call zeroed and by address; the calls after it use the id that create
  // leaves in it.
  KOR_DISK_SET id;
  std::memset(&id, 0, sizeof id);
  result = korCallResult(errors, "KorDiskSet(x,x,KOR_DS_CREATE,x)", KorDiskSet(writer.handle, &id, KOR_DS_CREATE, &args));
  if (result != RC_SUCCESS) return result;
  // The set exists from here on: a later failure leaves it made, as the controller has it.
  KOR_DISKSET_ONLINE_OFFLINE_ARGS online = {1};
  result = korCallResult(errors, "KorDiskSet(x,x,KOR_DS_ONLINE,x)", KorDiskSet(writer.handle, &id, KOR_DS_ONLINE, &online));
  if (result != RC_SUCCESS) return result;
  // The last value, 0, takes the set for this controller; setDiskSetOwnership puts 1 there to take
  // it for the partner.
  KOR_DISKSET_OWNERSHIP_ARGS take = {0, 1, 0};
  result = korCallResult(errors, "KorDiskSet(x,x,KOR_DS_TAKEOWNERSHIP,x)",
                         KorDiskSet(writer.handle, &id, KOR_DS_TAKEOWNERSHIP, &take));
  if (result != RC_SUCCESS) return result;
  // The node is built from what the controller reports about the finished set, not from the
  // request, so the info is read after the ownership change.
  KOR_DISK_SET_INFO info;
  std::memset(&info, 0, sizeof info);
  result = korCallResult(errors, "KorGetDiskSetInfo(x,x,x)", KorGetDiskSetInfo(controller->primaryHandle, &id, &info));
  if (result != RC_SUCCESS) return result;

  // Its members join it with the next configuration build.
  std::vector<StorObjectC*> arrays;
  // The arrays already in the tree are counted before the new node is made, so with two existing
  // arrays the constructor is passed 2.
  controller->getChildren(arrays, "KorArray", false, true);
  new KorArrayC(&info, controller, arrays.size());
  return RC_SUCCESS;
}

KorDeleteAllArrays::KorDeleteAllArrays(StorObjectC* owner) : ApiDeleteAllArrays(owner) {}

// Deletes through each array's own deleteDiskSet command, so the steps and error texts are the
// same as for a single deletion.
int32_t KorDeleteAllArrays::deleteAllArrays(ApiParameterWriter& errors) {
  StorObjectC* target = getOwner();
  int32_t result = korCheckKind(target, kOnController, errors);
  if (result != RC_SUCCESS) return result;
  std::vector<StorObjectC*> arrays;
  // The arrays are collected into a vector first, so the loop does not walk the tree's own list
  // while commands run.
  target->getChildren(arrays, "KorArray", false, true);
  for (StorObjectC* array : arrays) {
    auto* command = dynamic_cast<ApiDeleteDiskSet*>(array->getApiMethod("deleteDiskSet"));
    // An array that offers no delete command is passed over without an error.
    if (command == nullptr) continue;
    const int32_t one = command->deleteDiskSet(errors);
    // A failure does not stop the loop, and a later success does not clear it. When several arrays
    // fail, the code of the last one is returned.
    if (one != RC_SUCCESS) result = one;
  }
  return result;
}

// ---- on an array ----------------------------------------------------------------------------

KorAddDrivesToDiskSet::KorAddDrivesToDiskSet(StorObjectC* owner) : ApiAddDrivesToDiskSet(owner) {}

// The drives are looked up from the controller, not from the array, since those to be added are
// normally not its members yet. The tree is changed only after the controller has accepted the
// whole request.
int32_t KorAddDrivesToDiskSet::addDrivesToDiskSet(const AddrCollection& drives, ApiParameterWriter& errors) {
  StorObjectC* target = getOwner();
  KorArrayC* array = nullptr;
  KorAdapterC* controller = nullptr;
  int32_t result = arrayWithController(target, errors, &array, &controller);
  if (result != RC_SUCCESS) return result;
  result = checkDriveCount(drives, errors);
  if (result != RC_SUCCESS) return result;
  KOR_DISKSET_ADD_ARGS args;
  std::memset(&args, 0, sizeof args);
  args.initialize = 1;
  std::vector<HardDriveC*> nodes;
  result = resolveControllerDrives(controller, drives, errors, nodes, args.drives);
  if (result != RC_SUCCESS) return result;
  args.count = drives.getAddrCount();

  KorWriteHandleGrabber writer(target, &errors);
  if (writer.handle == 0) return RC_ADAPTER_NOT_OPEN;
  KOR_DISK_SET id = diskSetOf(*array);
  result = korCallResult(errors, "KorDiskSet(x,x,KOR_DS_ADD,x)", KorDiskSet(writer.handle, &id, KOR_DS_ADD, &args));
  if (result != RC_SUCCESS) return result;
  for (HardDriveC* drive : nodes) {
    // Set before the membership test, so a drive that already belongs to the array takes over its
    // state too.
    drive->clusterState = EnumClusterState(array->clusterState);
    // A drive is a member of one array only; one named twice joins once.
    if (drive->array == array) continue;
    // A drive coming from another array leaves that one first, so it is never listed under two.
    if (drive->array != nullptr) drive->array->removeHardDrive(drive);
    array->addHardDrive(drive);
  }
  return RC_SUCCESS;
}

KorRemoveDrivesFromDiskSet::KorRemoveDrivesFromDiskSet(StorObjectC* owner) : ApiRemoveDrivesFromDiskSet(owner) {}

// Addresses are resolved below the array, so a drive elsewhere on the controller gives
// RC_NO_SUCH_NODE rather than being taken out of its own array.
int32_t KorRemoveDrivesFromDiskSet::removeDrivesFromDiskSet(const AddrCollection& drives,
                                                            ApiParameterWriter& errors) {
  StorObjectC* target = getOwner();
  KorArrayC* array = nullptr;
  int32_t result = arrayWithController(target, errors, &array);
  if (result != RC_SUCCESS) return result;
  result = checkDriveCount(drives, errors);
  if (result != RC_SUCCESS) return result;
  KOR_DISKSET_REMOVE_ARGS args;
  std::memset(&args, 0, sizeof args);
  args.force = 1;
  std::vector<HardDriveC*> nodes;
  // Only the array's current members are looked for.
  result = resolveDrives(array, drives, RC_NO_SUCH_NODE, "Target object not found in array", errors, nodes,
                         args.drives);
  if (result != RC_SUCCESS) return result;
  args.count = drives.getAddrCount();

  KorWriteHandleGrabber writer(target, &errors);
  if (writer.handle == 0) return RC_ADAPTER_NOT_OPEN;
  KOR_DISK_SET id = diskSetOf(*array);
  result =
      korCallResult(errors, "KorDiskSet(x,x,KOR_DS_REMOVE,x)", KorDiskSet(writer.handle, &id, KOR_DS_REMOVE, &args));
  if (result != RC_SUCCESS) return result;
  for (HardDriveC* drive : nodes) {
    // The membership test keeps a drive that does not point to this array from being removed from
    // it; the state is reset either way.
    if (drive->array == array) array->removeHardDrive(drive);
    drive->clusterState = EnumClusterState(KorArrayC::kUnowned);
  }
  return RC_SUCCESS;
}

KorSetDiskSetOwnership::KorSetDiskSetOwnership(StorObjectC* owner) : ApiSetDiskSetOwnership(owner) {}

// Moves the set by releasing it from the controller of the pair that holds it and then taking it
// for the wanted one. Asking for the owner it already has succeeds without a call.
int32_t KorSetDiskSetOwnership::setDiskSetOwnership(EnumClusterState wanted, ApiParameterWriter& errors) {
  StorObjectC* target = getOwner();
  int32_t result = korCheckKind(target, kOnArray, errors);
  if (result != RC_SUCCESS) return result;
  const int32_t owner = static_cast<int32_t>(wanted);
  if (owner < KorArrayC::kUnowned || owner > KorArrayC::kOwnedByPartner) {
    errors.writeBadParam("ownerIN is invalid", 0);
    return RC_BAD_PARAMETER;
  }
  KorArrayC* array = arrayNode(target);
  KorAdapterC* controller = controllerOf(array);
  // Without a handle the controller API refuses the calls below, and that is the answer.
  KorWriteHandleGrabber writer(target, &errors);
  KOR_DISK_SET id = diskSetOf(*array);

  // An owner id of 0 is nobody's: it names neither controller, also when the partner's id is
  // unknown (0).
  const uint64_t recordOwner = DS_InfoOwner(array->diskSetInfo);
  const bool ownedHere = controller != nullptr && recordOwner != 0 && recordOwner == controller->ownerId;
  const bool ownedByPartner = controller != nullptr && recordOwner != 0 && recordOwner == controller->partnerOwnerId;

  // Shared by the two paths that give the set up: to leave it unowned, and to move it between the
  // two controllers.
  auto release = [&]() {
    KOR_DISKSET_OWNERSHIP_ARGS args = {0, 1, 0};
    return korCallResult(errors, "KorDiskSet(x,x,KOR_DS_RELEASEOWNERSHIP,x)",
                         KorDiskSet(writer.handle, &id, KOR_DS_RELEASEOWNERSHIP, &args));
  };

  if (owner == KorArrayC::kUnowned) {
    // Any other recorded owner is released, also an id that matches neither controller of the
    // pair.
    if (recordOwner == 0) return RC_SUCCESS;
    result = release();
    if (result != RC_SUCCESS) return result;
    array->clusterState = KorArrayC::kUnowned;
    setMembersClusterState(*array, KorArrayC::kUnowned);
    array->owner = kUnowned;
    return RC_SUCCESS;
  }

  const bool viaPartner = owner == KorArrayC::kOwnedByPartner;
  if (viaPartner ? ownedByPartner : ownedHere) return RC_SUCCESS;
  // Only the opposite controller of the pair is released first. If the set is owned here and the
  // partner is wanted, it is released and then taken with the partner flag; if the recorded owner
  // is 0 or a foreign id, the take is sent straight away.
  if (viaPartner ? ownedHere : ownedByPartner) {
    result = release();
    if (result != RC_SUCCESS) return result;
    // Written between the two calls, so that a take that fails leaves the node showing the set as
    // unowned, which is what the release made it.
    array->owner = kUnowned;
  }

  KOR_DISKSET_OWNERSHIP_ARGS take = {0, 1, viaPartner ? 1u : 0u};
  result = korCallResult(errors, "KorDiskSet(x,x,KOR_DS_TAKEOWNERSHIP,x)",
                         KorDiskSet(writer.handle, &id, KOR_DS_TAKEOWNERSHIP, &take));
  if (result != RC_SUCCESS) {
    // After a failed take neither controller is known to hold the set, so the array and its drives
    // are marked unowned before the error is passed on.
    array->clusterState = KorArrayC::kUnowned;
    setMembersClusterState(*array, KorArrayC::kUnowned);
    return result;
  }
  array->clusterState = owner;
  // Only the display name depends on a controller node; the numeric state is set without one.
  if (controller != nullptr) array->owner = viaPartner ? controller->partnerDisplayName : controller->displayName;
  setMembersClusterState(*array, owner);
  KOR_DISKSET_ONLINE_OFFLINE_ARGS online = {1};
  // Bringing the set online comes last and its result is the command's. If it fails, the ownership
  // change stands and the nodes already show it.
  return korCallResult(errors, "KorDiskSet(x,x,KOR_DS_ONLINE,x)", KorDiskSet(writer.handle, &id, KOR_DS_ONLINE, &online));
}

KorSetDiskSetName::KorSetDiskSetName(StorObjectC* owner) : ApiSetDiskSetName(owner) {}

// A null label gives the set the controller's next free default name, fetched by fillLabel before
// the write handle is taken. The array node's own label is not changed here.
int32_t KorSetDiskSetName::setDiskSetName(const char* label, ApiParameterWriter& errors) {
  StorObjectC* target = getOwner();
  KorArrayC* array = nullptr;
  KorAdapterC* controller = nullptr;
  int32_t result = arrayWithController(target, errors, &array, &controller);
  if (result != RC_SUCCESS) return result;
  KOR_DISKSET_CHANGE_LABEL_ARGS args;
  std::memset(&args, 0, sizeof args);
  args.override = 1;
  result = fillLabel(controller, label, args.label, errors);
  if (result != RC_SUCCESS) return result;
  KorWriteHandleGrabber writer(target, &errors);
  if (writer.handle == 0) return RC_ADAPTER_NOT_OPEN;
  KOR_DISK_SET id = diskSetOf(*array);
  return korCallResult(errors, "KorDiskSet(x,x,KOR_DS_CHANGE_LABEL,x)",
                       KorDiskSet(writer.handle, &id, KOR_DS_CHANGE_LABEL, &args));
}

KorSetDiskSetSpareEnabled::KorSetDiskSetSpareEnabled(StorObjectC* owner) : ApiSetDiskSetSpareEnabled(owner) {}

int32_t KorSetDiskSetSpareEnabled::setDiskSetSpareEnabled(bool enabled, ApiParameterWriter& errors) {
  // The second value carries the wanted setting, 1 for enabled and 0 for disabled.
  KOR_DISKSET_CHANGE_SPARE_POOL_ARGS args = {1, enabled ? 1u : 0u};
  return arrayOperation(getOwner(), errors, KOR_DS_CHANGE_SPARE_POOL, "KorDiskSet(x,x,KOR_DS_CHANGE_SPARE_POOL,x)",
                        args);
}

KorDeleteDiskSet::KorDeleteDiskSet(StorObjectC* owner) : ApiDeleteDiskSet(owner) {}

int32_t KorDeleteDiskSet::deleteDiskSet(ApiParameterWriter& errors) {
  // The node stays until the next configuration build.
  KOR_DISKSET_DELETE_ARGS args = {1, 0};
  return arrayOperation(getOwner(), errors, KOR_DS_DELETE, "KorDiskSet(x,x,KOR_DS_DELETE,x)", args);
}
