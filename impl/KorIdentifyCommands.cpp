#include "impl/KorIdentifyCommands.h"

#include <vector>

#include "apps/korapi/fa_enclmgt.h"
#include "apps/korapi/fa_misc.h"
#include "apps/korapi/fa_scsi.h"
#include "core/ApiParameterWriter.h"
#include "core/ChannelC.h"
#include "core/ChunkC.h"
#include "core/EnclosureC.h"
#include "core/Enums.h"
#include "core/PhysicalDeviceC.h"
#include "impl/KorAdapterC.h"
#include "impl/KorAttachments.h"
#include "impl/KorCommandSupport.h"
#include "impl/KorGrabbers.h"

namespace {

// KorAlarm's operations and the controller node's cached "disabled" state.
constexpr int32_t kAlarmEnableOperation = KOR_ALARM_SET_ENABLED;
constexpr int32_t kAlarmSoundOperation = KOR_ALARM_SOUND;
constexpr int32_t kAlarmDisabled = 2;

bool starts(EnumIdentifyOption option) { return static_cast<int32_t>(option) == 0; }

KorAdapterC* controllerOfDevice(const PhysicalDeviceC* device) {
  const ChannelC* channel = device->channel;
  AdapterC* adapter = channel != nullptr ? channel->adapter : nullptr;
  if (adapter == nullptr || !adapter->isInstanceOf("KorController")) return nullptr;
  return static_cast<KorAdapterC*>(adapter);
}

// The device's attachment when it names the device to the controller, else null.
const KorPhysicalDeviceAttach* deviceAttachment(const PhysicalDeviceC* device) {
  const SerializableC* attachment = device->getAttachment();
  if (attachment == nullptr || !attachment->isInstanceOf("KorPhysicalDeviceAttach")) return nullptr;
  return static_cast<const KorPhysicalDeviceAttach*>(attachment);
}

int32_t sendEnclosureRequest(KOR_HANDLE handle, uint32_t command, uint32_t sub, uint32_t p1, uint32_t p2,
                             ApiParameterWriter& errors) {
  KOR_ENCLOSURE_MGT_REQUEST request = {};
  request.command = command;
  request.subCommand = sub;
  request.param1 = p1;
  request.param2 = p2;
  return korCallResult(errors, "KorEnclosureMgt()", KorEnclosureMgt(handle, &request));
}

// The drives a target stands for, in the order they are identified.
std::vector<HardDriveC*> drivesOf(StorObjectC* target) {
  std::vector<HardDriveC*> drives;
  std::vector<StorObjectC*> nodes;
  if (target->isInstanceOf("HardDrive")) {
    drives.push_back(static_cast<HardDriveC*>(target));
  } else if (target->isInstanceOf("LogicalDrive")) {
    // The drive under each chunk, once per chunk: a drive with two chunks blinks twice.
    target->getChildren(nodes, "HardDriveDataChunk", true, true);
    for (StorObjectC* node : nodes) {
      HardDriveC* drive = static_cast<HardDriveDataChunk*>(node)->drive();
      if (drive != nullptr) drives.push_back(drive);
    }
  } else {
    target->getChildren(nodes, "HardDrive", true, true);
    for (StorObjectC* node : nodes) drives.push_back(static_cast<HardDriveC*>(node));
  }
  return drives;
}

}  // namespace

// ---- identifyDevice -------------------------------------------------------------------------

KorIdentifyDevice::KorIdentifyDevice(StorObjectC* owner) : ApiIdentifyDevice(owner) {}

int32_t KorIdentifyDevice::identifyDevice(EnumIdentifyOption option, ApiParameterWriter& errors) {
  StorObjectC* target = getOwner();
  if (target == nullptr) return RC_BAD_PARAMETER;
  if (target->isInstanceOf("Enclosure")) return doEnclosureBlink(option, static_cast<EnclosureC*>(target), errors);

  // One drive that fails does not keep the others dark; the last failure is the answer.
  int32_t result = RC_SUCCESS;
  for (HardDriveC* drive : drivesOf(target)) {
    const KorPhysicalDeviceAttach* attach = deviceAttachment(drive);
    if (attach == nullptr) {
      errors.writeBadParam("HardDrive had no KOR attachment", drive->deviceID);
      result = RC_BAD_PARAMETER;
      continue;
    }
    const int32_t answer = attach->enclosureIndex == KorPhysicalDeviceAttach::kNone
                               ? doBruteForceBlink(option, drive, errors)
                               : doSafteBlink(option, drive, errors);
    if (answer != RC_SUCCESS) result = answer;
  }
  return result;
}

int32_t KorIdentifyDevice::doBruteForceBlink(EnumIdentifyOption option, HardDriveC* drive, ApiParameterWriter& errors) {
  if (drive == nullptr) return RC_BAD_PARAMETER;
  KorAdapterC* controller = controllerOfDevice(drive);
  const KorPhysicalDeviceAttach* attach = deviceAttachment(drive);
  if (controller == nullptr || attach == nullptr) return RC_BAD_PARAMETER;
  // The blink runs in the controller API's blink manager; the read-only handle is enough.
  uint32_t argument[2] = {KOR_SDO_BLINK_DRIVE, starts(option) ? kBlinkSeconds : 0};
  const KOR_STORAGE_DEVICE device = attach->storageDevice();
  return korCallResult(errors, "KorStorageDevice(x,x,KOR_SDO_BLINK_DRIVE,x)",
                       KorStorageDevice(controller->primaryHandle, &device, KOR_SDO_BLINK_DRIVE, argument));
}

int32_t KorIdentifyDevice::doSafteBlink(EnumIdentifyOption option, HardDriveC* drive, ApiParameterWriter& errors) {
  if (drive == nullptr) return RC_BAD_PARAMETER;
  const KorPhysicalDeviceAttach* attach = deviceAttachment(drive);
  if (controllerOfDevice(drive) == nullptr || attach == nullptr) return RC_BAD_PARAMETER;
  KorWriteHandleGrabber writer(drive, &errors);
  if (writer.handle == 0) return RC_ADAPTER_NOT_OPEN;
  return sendEnclosureRequest(writer.handle, kEnclCmdSlot, starts(option) ? kEnclSubSlotIdentifyOn : kEnclSubSlotIdentifyOff,
                              attach->enclosureIndex, attach->slot, errors);
}

int32_t KorIdentifyDevice::doEnclosureBlink(EnumIdentifyOption option, EnclosureC* enclosure,
                                            ApiParameterWriter& errors) {
  if (enclosure == nullptr) return RC_BAD_PARAMETER;
  const KorPhysicalDeviceAttach* attach = deviceAttachment(enclosure);
  if (controllerOfDevice(enclosure) == nullptr || attach == nullptr) return RC_BAD_PARAMETER;
  KorWriteHandleGrabber writer(enclosure, &errors);
  if (writer.handle == 0) return RC_ADAPTER_NOT_OPEN;
  return sendEnclosureRequest(writer.handle, kEnclCmdEnclosure, starts(option) ? kEnclSubIdentifyOn : kEnclSubIdentifyOff,
                              attach->enclosureIndex, 0, errors);
}

// ---- the controller's alarm ------------------------------------------------------------------

KorSetAlarmState::KorSetAlarmState(StorObjectC* owner) : ApiSetAlarmState(owner) {}

int32_t KorSetAlarmState::setAlarmState(EnumAlarmState state, ApiParameterWriter& errors) {
  static const KorTargetKind onController = {"KorController", "KorAdapter", KorKindMismatch::BadParam};
  return korRunWorker(getOwner(), onController, errors, [&](KorWriteHandleGrabber& writer) {
    const int32_t value = static_cast<int32_t>(state);
    if (value < 1 || value > 4) {
      errors.writeBadParam("Invalid Alarm State", 0);
      return static_cast<int32_t>(RC_BAD_PARAMETER);
    }
    const auto* controller = static_cast<const KorAdapterC*>(getOwner());
    // Silencing or sounding a disabled alarm enables it first.
    if (value >= 3 && controller->alarmState == kAlarmDisabled) {
      KOR_ALARM enable = {1, 0, 0};
      const int32_t enabled =
          korCallResult(errors, "KorAlarm(x,x,x)", KorAlarm(writer.handle, kAlarmEnableOperation, &enable));
      if (enabled != RC_SUCCESS) return enabled;
    }
    KOR_ALARM record = {0, 0, 0};
    int32_t operation = kAlarmEnableOperation;
    switch (value) {
      case 1: record.value = 1; break;
      case 2: break;
      case 3: operation = kAlarmSoundOperation; break;
      default:
        operation = kAlarmSoundOperation;
        record.value = 1;
        record.soundMode = -1;
        break;
    }
    return korCallResult(errors, "KorAlarm(x,x,x)", KorAlarm(writer.handle, operation, &record));
  });
}

// ---- an enclosure's alarm --------------------------------------------------------------------

KorSetEnclosureAlarmState::KorSetEnclosureAlarmState(StorObjectC* owner) : ApiSetAlarmState(owner) {}

int32_t KorSetEnclosureAlarmState::setAlarmState(EnumAlarmState state, ApiParameterWriter& errors) {
  StorObjectC* target = getOwner();
  if (target == nullptr || !target->isInstanceOf("SafteEnclosure")) {
    errors.writeBadParam("Could not find SafteEnclosure", 0);
    return RC_BAD_PARAMETER;
  }
  const SerializableC* attachment = target->getAttachment();
  if (attachment == nullptr || !attachment->isInstanceOf("KorEnclosureAttach")) {
    errors.writeBadParam("Bad attachement type", 0);
    return RC_BAD_PARAMETER;
  }
  const auto* attach = static_cast<const KorEnclosureAttach*>(attachment);
  KorWriteHandleGrabber writer(target, &errors);
  if (writer.handle == 0) return RC_ADAPTER_NOT_OPEN;
  uint32_t sub;
  switch (static_cast<int32_t>(state)) {
    case 3: sub = kEnclSubAlarmSilence; break;
    case 4: sub = kEnclSubAlarmSound; break;
    default:
      errors.writeBadParam("Invalid Alarm State", 0);
      return RC_BAD_PARAMETER;
  }
  // Without its enclosure record the attachment names no enclosure: the controller refuses.
  const uint32_t index = attach->enclosureInfo ? attach->enclosureInfo->index : KorPhysicalDeviceAttach::kNone;
  return sendEnclosureRequest(writer.handle, kEnclCmdEnclosure, sub, index, 0, errors);
}
