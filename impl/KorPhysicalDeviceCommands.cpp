#include "impl/KorPhysicalDeviceCommands.h"

#include <algorithm>

#include "apps/korapi/fa_scsi_driver.h"
#include "core/ApiParameterWriter.h"
#include "core/ChannelC.h"
#include "core/Enums.h"
#include "core/PhysicalDeviceC.h"
#include "core/SCSICommand.h"
#include "impl/KorAdapterC.h"
#include "impl/KorAttachments.h"

namespace {

// Completion statuses of a command that ended well: done, a transfer shorter or longer than
// asked, and a device that reported its sense data with it.
bool endedWell(uint32_t status) { return status == 1 || status == 0x12 || status == 0x23; }

KOR_HANDLE readOnlyHandleOf(const PhysicalDeviceC* device) {
  const ChannelC* channel = device->channel;
  const AdapterC* adapter = channel != nullptr ? channel->adapter : nullptr;
  if (adapter == nullptr || !adapter->isInstanceOf("KorController")) return 0;
  return static_cast<const KorAdapterC*>(adapter)->primaryHandle;
}

}  // namespace

KorScsiPassThru::KorScsiPassThru(StorObjectC* owner) : ApiScsiPassThru(owner) {}

int32_t KorScsiPassThru::scsiPassThru(SCSICommand& command, ApiParameterWriter& errors) {
  return scsiPassThru(command, errors, nullptr);
}

int32_t KorScsiPassThru::scsiPassThru(SCSICommand& command, ApiParameterWriter& errors, uint32_t* transferred) {
  if (transferred != nullptr) *transferred = 0;
  StorObjectC* target = getOwner();
  if (target == nullptr || !target->isInstanceOf("PhysicalDevice")) {
    errors.writeBadParam("Object not a physical device", 0);
    return RC_BAD_PARAMETER;
  }
  auto* device = static_cast<PhysicalDeviceC*>(target);
  // Only a device record names the device to the controller.
  const SerializableC* attachment = device->getAttachment();
  if (attachment == nullptr || !attachment->isInstanceOf("KorPhysicalDeviceAttach")) {
    errors.writeBadParam("Hard drive object had no attachment", 0);
    return RC_BAD_PARAMETER;
  }
  const KOR_STORAGE_DEVICE address = static_cast<const KorPhysicalDeviceAttach*>(attachment)->storageDevice();

  Buffer* data = nullptr;
  KOR_SCSI_DATA_DIR direction = KOR_SCSI_DATA_NONE;
  switch (static_cast<int32_t>(command.getDirection())) {
    case 0:
    case DIRECTION_BOTH:
    case DIRECTION_IN:
      data = &command.getReadData();
      direction = KOR_SCSI_DATA_IN;
      break;
    case 1:
    case DIRECTION_OUT:
      data = &command.getWriteData();
      direction = KOR_SCSI_DATA_OUT;
      break;
    default:
      break;
  }
  Buffer& sense = command.getSenseData();
  unsigned moved = 0;
  unsigned senseLength = 0;
  unsigned status = 0;
  const KOR_STATUS sent = KorSendScsiCommand(
      readOnlyHandleOf(device), &address, command.getCdb().getSize(), command.getCdb().getData(), &moved,
      data != nullptr ? data->getData() : nullptr, data != nullptr ? data->getSize() : 0, direction,
      sense.getSize() != 0 ? 1 : 0, &senseLength, sense.getData(), sense.getSize(), &status);
  if (sent != KOR_STATUS_SUCCESS) {
    errors.writeApiError("KorSendScsiCommand()", sent);
    return RC_API_ERROR;
  }
  // What a device claims to have moved is never more than the buffer it moved into.
  if (transferred != nullptr) *transferred = std::min<uint32_t>(moved, data != nullptr ? data->getSize() : 0);
  if (!endedWell(status)) {
    errors.writeApiError("KorSendScsiCommand(): possible check condition", static_cast<int32_t>(status));
    return RC_CHECK_CONDITION;
  }
  return RC_SUCCESS;
}

int32_t korPassThrough(StorObjectC* node, SCSICommand& command, ApiParameterWriter& errors, uint32_t* received) {
  if (received != nullptr) *received = 0;
  ApiMethod* method = node != nullptr ? node->getApiMethod("scsiPassThru") : nullptr;
  if (method == nullptr) return RC_NO_SUCH_COMMAND;
  if (auto* own = dynamic_cast<KorScsiPassThru*>(method)) return own->scsiPassThru(command, errors, received);
  auto* passThru = dynamic_cast<ApiScsiPassThru*>(method);
  if (passThru == nullptr) return RC_NO_SUCH_COMMAND;
  const int32_t answer = passThru->scsiPassThru(command, errors);
  // Another pass-through tells no length: the buffer is all there is.
  if (answer == RC_SUCCESS && received != nullptr) *received = command.getReadData().getSize();
  return answer;
}
