#include "impl/KorHardDriveCommands.h"

#include <cstring>
#include <vector>

#include "apps/korapi/fa_failover.h"
#include "apps/korapi/fa_init.h"
#include "apps/korapi/fa_scsi.h"
#include "core/ChunkC.h"
#include "core/PhysicalDeviceC.h"
#include "impl/KorAdapterC.h"
#include "impl/KorAttachments.h"
#include "impl/KorCommandSupport.h"
#include "impl/KorGrabbers.h"
#include "impl/KorLogicalDriveC.h"
#include "impl/KorLogicalDriveInfo.h"

namespace {

const KorTargetKind kSilent = {"HardDrive", "HardDrive", KorKindMismatch::Silent};
const KorTargetKind kNamed = {"HardDrive", "HardDrive", KorKindMismatch::BadParam};
const KorTargetKind kOnController = {"KorController", "KorController", KorKindMismatch::BadParam};

constexpr char kNoAttachment[] = "HardDrive had no KOR attachment";

HardDriveC* hardDriveOf(StorObjectC* node) { return static_cast<HardDriveC*>(node); }

// The drive's record from the controller API, or null: only a device attachment carries one.
const KorPhysicalDeviceAttach* attachmentOf(const HardDriveC* drive) {
  const SerializableC* attachment = drive->getAttachment();
  return attachment != nullptr && attachment->isInstanceOf("KorPhysicalDeviceAttach")
             ? static_cast<const KorPhysicalDeviceAttach*>(attachment)
             : nullptr;
}

int32_t badRequest(ApiParameterWriter& errors, const char* text = kNoAttachment) {
  errors.writeBadParam(text, 0);
  return RC_BAD_PARAMETER;
}

// The container a logical drive shows, or false for a node that names none.
bool containerOf(const StorObjectC* node, tag_KOR_CONTAINER& ref) {
  if (node == nullptr || !node->isInstanceOf("KorLogicalDrive")) return false;
  const KorLogicalDriveInfo* info = static_cast<const KorLogicalDriveC*>(node)->info;
  if (info == nullptr || info->record() == nullptr) return false;
  std::memcpy(&ref, info->record(), sizeof ref);
  return true;
}

// Usage codes of a disk the controller has not prepared for itself.
bool needsPreparing(const KorPhysicalDeviceAttach* attachment) {
  const uint32_t usage = attachment->record.storageDeviceUsage;
  return usage == 0 || usage == 2 || usage == 4;
}

// Writes the controller's boot record on a disk that needs it before it can serve as a spare.
int32_t prepare(KOR_HANDLE handle, const KorPhysicalDeviceAttach* attachment, ApiParameterWriter& errors) {
  if (!needsPreparing(attachment)) return RC_SUCCESS;
  return korCallResult(errors, "KorInitStorageDeviceForKor()",
                       KorInitStorageDeviceForKor(handle, 1, &attachment->storageDevice(), 1));
}

// One failover operation on the one device.
int32_t failover(KOR_HANDLE handle, const tag_KOR_CONTAINER* container, uint32_t operation,
                 const KorPhysicalDeviceAttach* attachment, const char* text, ApiParameterWriter& errors) {
  uint32_t count = 1;
  KOR_STORAGE_DEVICE device = attachment->storageDevice();
  return korCallResult(errors, text, KorFailoverSpace(handle, container, operation, &count, &device));
}

// A spare operation without container on a drive with its record: prepared first when needed.
int32_t makeSpare(StorObjectC* target, ApiParameterWriter& errors, uint32_t operation, const char* text) {
  KorWriteHandleGrabber writer(target, &errors);
  if (writer.handle == 0) return RC_ADAPTER_NOT_OPEN;
  const KorPhysicalDeviceAttach* attachment = attachmentOf(hardDriveOf(target));
  if (attachment == nullptr) return badRequest(errors);
  const int32_t prepared = prepare(writer.handle, attachment, errors);
  if (prepared != RC_SUCCESS) return prepared;
  return failover(writer.handle, nullptr, operation, attachment, text, errors);
}

// The drive's data chunk in the first logical drive of the controller that has one: the
// controller's own logical drives in its child order, the chunks of each in its order.
ChunkC* firstDataChunk(const HardDriveC* drive) {
  const KorAdapterC* controller = KorWriteHandleGrabber::controllerOf(drive);
  if (controller == nullptr) return nullptr;
  for (StorObjectC* node : controller->getChildrenList()) {
    if (!node->isInstanceOf("KorLogicalDrive")) continue;
    for (StorObjectC* child : node->getChildrenList()) {
      // A logical drive's other children (chunks of member drives, logical drives) lie on no
      // drive of this one.
      if (!child->isInstanceOf("HardDriveDataChunk")) continue;
      auto* chunk = static_cast<HardDriveDataChunk*>(child);
      if (chunk->drive() == drive) return chunk;
    }
  }
  return nullptr;
}

}  // namespace

// ---- spares -----------------------------------------------------------------------------------

KorCreateGlobalSpare::KorCreateGlobalSpare(StorObjectC* owner) : ApiCreateGlobalSpare(owner) {}

int32_t KorCreateGlobalSpare::createGlobalSpare(ApiParameterWriter& errors) {
  const int32_t checked = korCheckKind(getOwner(), kSilent, errors);
  if (checked != RC_SUCCESS) return checked;
  return makeSpare(getOwner(), errors, KOR_FF_ADD_GLOBAL_SPARE, "KorFailoverSpace(x,x,KOR_FF_ADD_GLOBAL_SPARE,x,x)");
}

KorCreateCandidateSpare::KorCreateCandidateSpare(StorObjectC* owner) : ApiCreateCandidateSpare(owner) {}

int32_t KorCreateCandidateSpare::createCandidateSpare(ApiParameterWriter& errors) {
  const int32_t checked = korCheckKind(getOwner(), kNamed, errors);
  if (checked != RC_SUCCESS) return checked;
  return makeSpare(getOwner(), errors, KOR_FF_ADD_CANDIDATE_SPARE,
                   "KorFailoverSpace(x,x,KOR_FF_ADD_CANDIDATE_SPARE,x,x)");
}

KorCreateDedicatedSpare::KorCreateDedicatedSpare(StorObjectC* owner) : ApiCreateDedicatedSpare(owner) {}

int32_t KorCreateDedicatedSpare::createDedicatedSpare(const AddrCollection& logicalDrives,
                                                      ApiParameterWriter& errors) {
  const int32_t checked = korCheckKind(getOwner(), kSilent, errors);
  if (checked != RC_SUCCESS) return checked;
  HardDriveC* drive = hardDriveOf(getOwner());
  const KorPhysicalDeviceAttach* attachment = attachmentOf(drive);
  if (attachment == nullptr) return badRequest(errors);
  KorWriteHandleGrabber writer(getOwner(), &errors);
  if (writer.handle == 0) return RC_ADAPTER_NOT_OPEN;
  // Every address must name a logical drive of this controller before the disk is prepared,
  // so that no disk is rewritten for a request that was wrong from the start.
  const KorAdapterC* controller = KorWriteHandleGrabber::controllerOf(drive);
  std::vector<tag_KOR_CONTAINER> containers;
  for (uint32_t i = 0; i < logicalDrives.getAddrCount(); ++i) {
    tag_KOR_CONTAINER ref;
    const StorObjectC* node = controller != nullptr ? controller->getChild(logicalDrives.getAddr(i), true) : nullptr;
    if (!containerOf(node, ref)) return RC_BAD_PARAMETER;
    containers.push_back(ref);
  }
  const int32_t prepared = prepare(writer.handle, attachment, errors);
  if (prepared != RC_SUCCESS) return prepared;
  for (const tag_KOR_CONTAINER& ref : containers) {
    const int32_t added = failover(writer.handle, &ref, KOR_FF_ADDFAILOVER, attachment,
                                   "KorFailoverSpace(x,x,KOR_FF_ADDFAILOVER,x,x)", errors);
    if (added != RC_SUCCESS) return added;
  }
  return RC_SUCCESS;
}

KorDeleteSpare::KorDeleteSpare(StorObjectC* owner) : ApiDeleteSpare(owner) {}

int32_t KorDeleteSpare::deleteSpare(ApiParameterWriter& errors) {
  const int32_t checked = korCheckKind(getOwner(), kSilent, errors);
  if (checked != RC_SUCCESS) return checked;
  HardDriveC* drive = hardDriveOf(getOwner());
  const KorPhysicalDeviceAttach* attachment = attachmentOf(drive);
  if (attachment == nullptr) return badRequest(errors);
  KorWriteHandleGrabber writer(getOwner(), &errors);
  if (writer.handle == 0) return RC_ADAPTER_NOT_OPEN;
  if (attachment->record.isCandidateSpare != 0) {
    const int32_t removed = failover(writer.handle, nullptr, KOR_FF_REMOVE_CANDIDATE_SPARE, attachment,
                                     "KorFailoverSpace(x,x,KOR_FF_REMOVE_CANDIDATE_SPARE,x,x)", errors);
    if (removed != RC_SUCCESS) return removed;
  }
  if (static_cast<int32_t>(drive->spareType) == 1) {
    const int32_t removed = failover(writer.handle, nullptr, KOR_FF_REMOVE_GLOBAL_SPARE, attachment,
                                     "KorFailoverSpace(x,x,KOR_FF_REMOVE_GLOBAL_SPARE,x,x)", errors);
    if (removed != RC_SUCCESS) return removed;
  }
  // A copy: the list is the tree's, and nothing here may depend on it staying as it is.
  const std::vector<LogicalDriveC*> assignedTo = drive->assignments;
  for (const LogicalDriveC* logicalDrive : assignedTo) {
    tag_KOR_CONTAINER ref;
    if (!containerOf(logicalDrive, ref)) return RC_BAD_PARAMETER;
    const int32_t removed = failover(writer.handle, &ref, KOR_FF_REMOVEFAILOVER, attachment,
                                     "KorFailoverSpace(x,x,KOR_FF_REMOVEFAILOVER,x,x)", errors);
    if (removed != RC_SUCCESS) return removed;
  }
  return RC_SUCCESS;
}

KorTestAllSpares::KorTestAllSpares(StorObjectC* owner) : ApiTestAllSpares(owner) {}

int32_t KorTestAllSpares::testAllSpares(uint32_t, ApiParameterWriter& errors) {
  return korRunWorker(getOwner(), kOnController, errors, [](KorWriteHandleGrabber&) { return int32_t(RC_SUCCESS); });
}

// ---- the drive's state and tasks ----------------------------------------------------------------

KorSetDeviceState::KorSetDeviceState(StorObjectC* owner) : ApiSetDeviceState(owner) {}

int32_t KorSetDeviceState::setDeviceState(EnumPhysicalDeviceState state, ApiParameterWriter& errors) {
  const int32_t checked = korCheckKind(getOwner(), kSilent, errors);
  if (checked != RC_SUCCESS) return checked;
  const int32_t wanted = static_cast<int32_t>(state);
  if (wanted != 2 && wanted != 5) return RC_BAD_PARAMETER;
  KorWriteHandleGrabber writer(getOwner(), &errors);
  if (writer.handle == 0) return RC_ADAPTER_NOT_OPEN;
  HardDriveC* drive = hardDriveOf(getOwner());
  if (wanted == 5) {
    const KorPhysicalDeviceAttach* attachment = attachmentOf(drive);
    if (attachment == nullptr) return badRequest(errors);
    return korCallResult(errors, "KorStorageDevice(x,x,KOR_SDO_VERIFY_REPLACE,x)",
                         KorStorageDevice(writer.handle, &attachment->storageDevice(), KOR_SDO_VERIFY_REPLACE, nullptr));
  }
  ChunkC* chunk = firstDataChunk(drive);
  if (chunk == nullptr) return RC_BAD_PARAMETER;
  const SerializableC* attachment = chunk->getAttachment();
  if (attachment == nullptr || !attachment->isInstanceOf("KorChunkAttach"))
    return badRequest(errors, "HardDriveDataChunk had no KOR attachment");
  // The partition record begins with the partition's space on the disk.
  KOR_STORAGE_DEVICE_SPACE space;
  std::memcpy(&space, static_cast<const KorChunkAttach*>(attachment)->record.bytes, sizeof space);
  return korCallResult(errors, "KorFailPartition(x,x,x)", KorFailPartition(writer.handle, 1, &space));
}

KorStartHardDriveTask::KorStartHardDriveTask(StorObjectC* owner) : ApiStartHardDriveTask(owner) {}

int32_t KorStartHardDriveTask::startHardDriveTask(EnumHardDriveTask task, ApiParameterWriter& errors) {
  if (getOwner() == nullptr || !getOwner()->isInstanceOf("HardDrive"))
    return badRequest(errors, "Target object not a HardDrive object");
  const KorPhysicalDeviceAttach* attachment = attachmentOf(hardDriveOf(getOwner()));
  if (attachment == nullptr) return badRequest(errors, "HardDrive object had no KorPhysicalDeviceAttach structure.");
  // The task's code travels in the first word of the operation's argument.
  uint32_t argument[2] = {0, 0};
  switch (static_cast<int32_t>(task)) {
    case 1: argument[0] = 0; break;
    case 2: argument[0] = 1; break;
    case 3: argument[0] = 5; break;
    default:
      errors.writeBadParam("Invalid hard drive task type.", static_cast<int32_t>(task));
      return RC_BAD_PARAMETER;
  }
  KorWriteHandleGrabber writer(getOwner(), &errors);
  if (writer.handle == 0) return RC_ADAPTER_NOT_OPEN;
  return korCallResult(errors, "KorStorageDevice(x,x,KOR_SDO_VERIFY_REPLACE,x)",
                       KorStorageDevice(writer.handle, &attachment->storageDevice(), KOR_SDO_VERIFY_REPLACE, argument));
}

KorInitializeHardDrive::KorInitializeHardDrive(StorObjectC* owner) : ApiInitializeHardDrive(owner) {}

int32_t KorInitializeHardDrive::initializeHardDrive(ApiParameterWriter& errors) {
  if (getOwner() == nullptr || !getOwner()->isInstanceOf("HardDrive"))
    return badRequest(errors, "Object not a hard drive");
  const KorPhysicalDeviceAttach* attachment = attachmentOf(hardDriveOf(getOwner()));
  if (attachment == nullptr) return badRequest(errors, "Hard drive object had no attachment");
  KorWriteHandleGrabber writer(getOwner(), &errors);
  if (writer.handle == 0) return RC_ADAPTER_NOT_OPEN;
  return korCallResult(errors, "KorInitStorageDeviceForKor()",
                       KorInitStorageDeviceForKor(writer.handle, 1, &attachment->storageDevice(), 1));
}

KorDownHardDrive::KorDownHardDrive(StorObjectC* owner) : ApiDownHardDrive(owner) {}

int32_t KorDownHardDrive::downHardDrive(bool down, ApiParameterWriter& errors) {
  const int32_t checked = korCheckKind(getOwner(), kNamed, errors);
  if (checked != RC_SUCCESS) return checked;
  KorWriteHandleGrabber writer(getOwner(), &errors);
  if (writer.handle == 0) return RC_ADAPTER_NOT_OPEN;
  const KorPhysicalDeviceAttach* attachment = attachmentOf(hardDriveOf(getOwner()));
  if (attachment == nullptr) return badRequest(errors);
  return korCallResult(errors, down ? "KorStorageDevice(x,x,10,x)" : "KorStorageDevice(x,x,11,x)",
                       KorStorageDevice(writer.handle, &attachment->storageDevice(), down ? KOR_SDO_DOWN : KOR_SDO_UP,
                                        nullptr));
}
