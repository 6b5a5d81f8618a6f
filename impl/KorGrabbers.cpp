#include "impl/KorGrabbers.h"

#include <cstring>
#include <memory>

#include "apps/korapi/fa_open.h"
#include "core/ApiParameterWriter.h"
#include "core/ArrayC.h"
#include "core/ChannelC.h"
#include "core/ChunkC.h"
#include "core/ChunkSpec.h"
#include "core/EnclosureC.h"
#include "core/Enums.h"
#include "core/LogicalDriveC.h"
#include "core/PhysicalDeviceC.h"
#include "impl/KorAdapterC.h"
#include "impl/KorAttachments.h"
#include "impl/KorCommandSupport.h"
#include "impl/KorLogicalDriveC.h"
#include "impl/KorLogicalDriveInfo.h"

namespace {

AdapterC* channelController(const ChannelC* channel) { return channel != nullptr ? channel->adapter : nullptr; }

AdapterC* deviceController(const PhysicalDeviceC* device) {
  return device != nullptr ? channelController(device->channel) : nullptr;
}

}  // namespace

KorAdapterC* KorWriteHandleGrabber::controllerOf(const StorObjectC* node) {
  if (node == nullptr) return nullptr;
  AdapterC* controller = nullptr;
  if (node->isInstanceOf("Controller")) {
    controller = const_cast<AdapterC*>(static_cast<const AdapterC*>(node));
  } else if (node->isInstanceOf("Array")) {
    controller = static_cast<const ArrayC*>(node)->adapter;
  } else if (node->isInstanceOf("Channel")) {
    controller = channelController(static_cast<const ChannelC*>(node));
  } else if (node->isInstanceOf("LogicalDrive")) {
    controller = static_cast<const LogicalDriveC*>(node)->adapter;
  } else if (node->isInstanceOf("Chunk")) {
    const StorObjectC* owner = static_cast<const ChunkC*>(node)->owner;
    if (owner != nullptr && owner->isInstanceOf("HardDrive")) {
      controller = deviceController(static_cast<const HardDriveC*>(owner));
    } else if (owner != nullptr && owner->isInstanceOf("LogicalDrive")) {
      controller = static_cast<const LogicalDriveC*>(owner)->adapter;
    }
  } else if (node->isInstanceOf("EnclosureItem")) {
    controller = deviceController(static_cast<const EnclosureItemC*>(node)->enclosure);
  } else if (node->isInstanceOf("PhysicalDevice")) {
    controller = deviceController(static_cast<const PhysicalDeviceC*>(node));
  }
  // Only a controller of the controller API has a name to open.
  return controller != nullptr && controller->isInstanceOf("KorController") ? static_cast<KorAdapterC*>(controller)
                                                                            : nullptr;
}

KorWriteHandleGrabber::KorWriteHandleGrabber(const StorObjectC* node, ApiParameterWriter* errors) {
  KorAdapterC* controller = controllerOf(node);
  if (controller == nullptr) return;
  const KOR_STATUS opened =
      KorOpenAdapter2A(controller->adapterName.c_str(), nullptr, kKorLibraryApiRevision, KOR_ACC_READ_WRITE,
                       kKorLibraryConnection, korPasswordCallback, this, &handle, &partnerHandle);
  if (korOpenSucceeded(opened)) return;
  handle = 0;
  partnerHandle = 0;
  if (errors != nullptr) errors->writeApiError("KorOpenAdapter2A(KOR_ACC_READ_WRITE)", opened);
}

KorWriteHandleGrabber::~KorWriteHandleGrabber() {
  // Closing the controller also closes its partner connection.
  if (handle != 0) KorCloseAdapter(handle);
}

KorStorageDeviceSpaceGrabber::KorStorageDeviceSpaceGrabber(uint32_t count)
    : count(count), spaces(new KOR_STORAGE_DEVICE_SPACE[count]()) {}

KorStorageDeviceSpaceGrabber::~KorStorageDeviceSpaceGrabber() {
  delete[] spaces;
  spaces = nullptr;
  count = 0;
}

KorContainerInfoGrabber::KorContainerInfoGrabber() : buffer(new uint32_t[kSize / 4]()) {}

KorContainerInfoGrabber::~KorContainerInfoGrabber() {
  delete[] buffer;
  buffer = nullptr;
}

KorContainerArrayGrabber::KorContainerArrayGrabber(const std::vector<KorLogicalDriveC*>& drives) {
  if (drives.empty()) return;
  containers = new tag_KOR_CONTAINER[drives.size()]();
  count = static_cast<uint32_t>(drives.size());
  for (size_t i = 0; i < drives.size(); ++i) {
    const KorLogicalDriveC* drive = drives[i];
    const uint8_t* record = drive != nullptr && drive->info != nullptr ? drive->info->record() : nullptr;
    if (record != nullptr) std::memcpy(&containers[i], record, sizeof containers[i]);
  }
}

KorContainerArrayGrabber::~KorContainerArrayGrabber() {
  delete[] containers;
  containers = nullptr;
  count = 0;
}

KorStorageDeviceArrayGrabber::KorStorageDeviceArrayGrabber(uint32_t count)
    : count(count), devices(count != 0 ? new KOR_STORAGE_DEVICE[count]() : nullptr) {}

KorStorageDeviceArrayGrabber::KorStorageDeviceArrayGrabber(AdapterC* controller, const std::vector<ChunkSpec>& chunks,
                                                           ApiParameterWriter& errors) {
  if (controller == nullptr) throw RC_BAD_PARAMETER;
  if (chunks.empty()) {
    errors.writeBadParam("no chunks specified", 0);
    throw RC_BAD_PARAMETER;
  }
  if (chunks.size() > kMaxChunks) {
    errors.writeBadParam("too many chunks specified", 0);
    throw RC_BAD_PARAMETER;
  }
  std::unique_ptr<KOR_STORAGE_DEVICE[]> ids(new KOR_STORAGE_DEVICE[chunks.size()]());
  bool bad = false;
  for (size_t i = 0; i < chunks.size(); ++i) {
    const auto index = static_cast<int32_t>(i);
    const Addr address(controller->controllerID, Addr::NotSet, Addr::NotSet, chunks[i].channelID, chunks[i].deviceID,
                       Addr::NotSet);
    const StorObjectC* node = controller->getChild(address, true);
    if (node == nullptr) {
      errors.writeBadParam("member not found", index);
      bad = true;
      continue;
    }
    if (!node->isInstanceOf("HardDrive")) {
      errors.writeBadParam("member not a HardDrive", index);
      bad = true;
      continue;
    }
    const SerializableC* attachment = node->getAttachment();
    if (attachment == nullptr || !attachment->isInstanceOf("KorPhysicalDeviceAttach")) {
      errors.writeBadParam("bad member attachment", index);
      bad = true;
      continue;
    }
    ids[i] = static_cast<const KorPhysicalDeviceAttach*>(attachment)->storageDevice();
  }
  if (bad) throw RC_BAD_PARAMETER;
  devices = ids.release();
  count = static_cast<uint32_t>(chunks.size());
}

KorStorageDeviceArrayGrabber::~KorStorageDeviceArrayGrabber() {
  delete[] devices;
  devices = nullptr;
  count = 0;
}
