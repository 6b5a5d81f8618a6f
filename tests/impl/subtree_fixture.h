#pragma once

// A controller's subtree made from the controller API's answers under a real system build's
// controller node, in the order of the controller's own configuration build: channels (with
// their attachments), the enclosure records, the storage devices (nodes by peripheral type,
// "scsiPassThru", a hard drive's commands, attachments; enclosures with their items and SES
// texts), the container records and the logical drives of containers 0 to 23. It stands in for
// the controller's "buildConfig" command until that exists; spares, slots and disk sets are not
// made.
//
//   addController(0, 0xA1, "Kestrel R8");
//   disks(0, 3);                            // the host's records
//   KorAdapterC* node = buildTree();        // system build, then this subtree
//   std::string xml = subtreeXml(node);

#include <memory>
#include <string>
#include <vector>

#include "apps/korapi/fa_ctcachepar.h"
#include "apps/korapi/fa_devices.h"
#include "apps/korapi/fa_enclmgt.h"
#include "apps/korapi/fa_readonly.h"
#include "apps/korapi/fa_scsi_driver.h"
#include "core/ChannelC.h"
#include "core/ChunkC.h"
#include "core/DeviceInterfaceC.h"
#include "core/EnclosureC.h"
#include "core/PhysicalDeviceC.h"
#include "core/XmlWriterC.h"
#include "impl/KorAdapterC.h"
#include "impl/KorAttachments.h"
#include "impl/KorBuildAdapterConfig.h"
#include "impl/KorCommandSupport.h"
#include "impl/KorGrabbers.h"
#include "impl/KorLogicalDriveC.h"
#include "impl/KorLogicalDriveInfo.h"
#include "impl/KorPhysicalDeviceCommands.h"
#include "impl/KorTaskCommands.h"
#include "sim/SimCreate.h"
#include "sim/SimDiskSets.h"
#include "sim/SimEnclosures.h"
#include "sim/SimRawScsi.h"
#include "sim/SimScsi.h"
#include "sim/SimSes.h"
#include "system_fixture.h"

namespace subtree {

// The channel speed of a physical channel type.
inline EnumSpeed channelSpeed(uint32_t type) {
  switch (type) {
    case 1: return EnumSpeed(1);
    case 2: case 3: return EnumSpeed(2);
    case 4: case 5: return EnumSpeed(3);
    case 6: return EnumSpeed(4);
    case 7: return EnumSpeed(5);
    case 8: return EnumSpeed(200);
    case 9: return EnumSpeed(6);
    case 10: return EnumSpeed(7);
    case 11: return EnumSpeed(300);
    default: return EnumSpeed(1);
  }
}

// The device interface's speed code from the channel's speed and the device's own.
inline EnumSpeed interfaceSpeed(int32_t channel, uint32_t v) {
  if (channel < 100) return EnumSpeed(v <= 9 ? 1 : v <= 19 ? 2 : v <= 39 ? 3 : v <= 79 ? 4 : v <= 159 ? 5 : v <= 319 ? 6 : 7);
  if (channel < 200) return EnumSpeed(v <= 65 ? 100 : v <= 99 ? 101 : v <= 132 ? 102 : 103);
  if (channel < 300) return EnumSpeed(v <= 199 ? 200 : v <= 399 ? 201 : v <= 999 ? 202 : 203);
  if (channel < 400) return EnumSpeed(v <= 299 ? 300 : v <= 599 ? 301 : 302);
  return EnumSpeed(v <= 299 ? 400 : v <= 599 ? 401 : 402);
}

struct Build {
  KorAdapterC* controller;
  std::vector<ChannelC*> channels;
  std::vector<std::unique_ptr<KorEnclosureInfo>> enclosures;  // records no attachment took
  // A test's chance to change a container's record as the controller API gave it.
  std::function<void(KOR_CONTAINER_INFO_EXTND&)> editRecord;

  static int channelCallback(uint32_t, const _tagKOR_CHANNEL_ENUM_INFO* record, void* context) {
    auto* controller = static_cast<KorAdapterC*>(context);
    const EnumSpeed speed = channelSpeed(record->channelType);
    const bool shared = record->shared != 0;
    if (shared) controller->isClustered = true;
    ChannelC* channel;
    if (speed < 100) {
      channel = new ScsiChannelC(controller, record->channel, speed, static_cast<uint32_t>(record->initiatorId), false, shared);
    } else if (speed < 200) {
      channel = new AtaChannelC(controller, record->channel, speed, false, shared);
    } else if (speed < 300) {
      channel = new FibreChannelC(controller, record->channel, speed, false, shared);
    } else if (speed < 400) {
      channel = new SataChannelC(controller, record->channel, speed, false, shared);
    } else {
      channel = new SasChannelC(controller, record->channel, speed, false, shared);
    }
    new KorChannelAttach(channel, record);
    return 1;
  }

  void readChannels() {
    KorEnumChannels(controller->primaryHandle, controller, channelCallback);
    std::vector<StorObjectC*> found;
    controller->getChildren(found, "Channel", false, true);
    for (StorObjectC* c : found) channels.push_back(static_cast<ChannelC*>(c));
  }

  void readEnclosures() {
    KOR_ENCLOSURE_MGT_REQUEST request = {};
    request.command = 1;
    if (KorEnclosureMgt(controller->primaryHandle, &request) != KOR_STATUS_SUCCESS) return;
    uint32_t count = 0;
    std::memcpy(&count, request.data, sizeof count);
    std::unique_ptr<KorEnclosureInfo> record;
    for (uint32_t i = 0; i < count && i < 16; ++i) {
      if (!record) record.reset(new KorEnclosureInfo);
      record->index = i;
      KOR_ENCLOSURE_MGT_REQUEST config = {};
      config.command = 2;
      config.subCommand = 0x240;
      config.param1 = i;
      if (KorEnclosureMgt(controller->primaryHandle, &config) != KOR_STATUS_SUCCESS) continue;
      std::memcpy(record->config, config.data, sizeof record->config);
      KOR_ENCLOSURE_MGT_REQUEST status = {};
      status.command = 2;
      status.subCommand = 0x280;
      status.param1 = i;
      if (KorEnclosureMgt(controller->primaryHandle, &status) != KOR_STATUS_SUCCESS) continue;
      std::memcpy(record->status, status.data, sizeof record->status);
      enclosures.push_back(std::move(record));
    }
  }

  ChannelC* channelOf(uint32_t bus) {
    for (ChannelC* c : channels)
      if (c->channelID == bus) return c;
    return new ChannelC(controller, bus, EnumSpeed(0x7FFFFFFF), false, false);
  }

  void readDevices() {
    KOR_STORAGE_DEVICE_INFO info = {};
    KOR_STORAGE_DEVICE_INFO previous = {};
    const KOR_STORAGE_DEVICE* after = nullptr;
    // A fresh record each time: the query leaves words it does not fill as they were.
    while (KorGetStorageDeviceInfo(controller->primaryHandle, 1, after, &info) == KOR_STATUS_SUCCESS) {
      makeDevice(info);
      previous = info;
      after = &previous.device;
      std::memset(&info, 0, sizeof info);
    }
  }

  void makeDevice(const KOR_STORAGE_DEVICE_INFO& info) {
    ChannelC* channel = channelOf(info.device.bus);
    const EnumSpeed speed = interfaceSpeed(channel->channelSpeed, info.transferSpeed);
    DeviceInterfaceC* interface;
    if (channel->channelSpeed >= 200 && channel->channelSpeed < 300) {
      interface = new FibreDeviceInterfaceC(speed);
    } else {
      interface = new ScsiDeviceInterfaceC(speed, info.device.target, info.device.lun, info.peripheralType);
    }
    PhysicalDeviceC* node = nullptr;
    KOR_SMART_DATA smart = {};
    bool withSmart = false;
    KorEnclosureInfo* enclosure = nullptr;
    switch (info.peripheralType) {
      case 0: {
        node = new HardDriveC(channel, interface, info.numBlocks, nullptr, "", "", "", EnumSpareType(0), "", "",
                              EnumPhysicalDeviceState(0), EnumClusterState(0));
        KorBuildAdapterConfig::registerHardDriveCommands(static_cast<HardDriveC*>(node));
        withSmart = KorGetSmartDeviceInfo(controller->primaryHandle, 0, &info.device, &smart) == KOR_STATUS_SUCCESS;
        break;
      }
      case 1:
        node = new TapeDriveC(channel, interface, "", "", "", "", "", EnumPhysicalDeviceState(3), EnumClusterState(0));
        break;
      case 3:
        for (auto& record : enclosures) {
          if (record && record->config[32] == info.device.bus && record->config[33] == info.device.target &&
              record->config[34] == info.device.lun) {
            enclosure = record.release();
            break;
          }
        }
        if (enclosure != nullptr) {
          node = new SafteEnclosureC(channel, interface, "", "", "", "", "");
          new KorEnclosureAttach(static_cast<SafteEnclosureC*>(node), &info, enclosure);
        }
        break;
      case 5:
        node = new CDROMDriveC(channel, interface, "", "", "", "", "", EnumPhysicalDeviceState(3), EnumClusterState(0));
        break;
      default:
        break;
    }
    if (node == nullptr)
      node = new PhysicalDeviceC(channel, interface, EnumPhysicalDeviceType(10), "", "", "", "", "",
                                 EnumPhysicalDeviceState(3), EnumClusterState(0));
    new KorScsiPassThru(node);
    if (enclosure != nullptr) {
      static_cast<KorEnclosureAttach*>(node->getAttachment())->initQYR_RUQ();
    } else {
      new KorPhysicalDeviceAttach(node, &info, withSmart ? &smart : nullptr);
    }
  }

  void readContainers() {
    KorContainerInfoGrabber buffer;
    tag_KOR_CONTAINER previous = {};
    const tag_KOR_CONTAINER* after = nullptr;
    while (KorGetContainerInfo2(controller->primaryHandle, 1, after, buffer.info(), KorContainerInfoGrabber::kSize) ==
           KOR_STATUS_SUCCESS) {
      std::memcpy(&previous, buffer.bytes(), sizeof previous);
      after = &previous;
      tag_KOR_CONTAINER_PARAMS params = {};
      const KOR_STATUS cache = KorContainerGetCacheParams(controller->primaryHandle, &previous, &params);
      if (editRecord) editRecord(*buffer.info());
      controller->logicalDriveInfos.push_back(new KorLogicalDriveInfo(buffer.info(), &params));
      if (cache != KOR_STATUS_SUCCESS) break;
    }
  }

  void makeLogicalDrives() {
    for (KorLogicalDriveInfo* record : controller->logicalDriveInfos) {
      const uint8_t* r = record->record();
      const uint32_t number = korGetU32(r, 0);
      if (number > 23 || korGetU32(r, kCiType) == 16) continue;
      new KorLogicalDriveC(record, controller, nullptr, number,
                           getRaidLevelFromKor(reinterpret_cast<const KOR_CONTAINER_INFO_EXTND*>(r)),
                           static_cast<uint32_t>(korGetU64(r, kCiSize) >> 9), 0, EnumLogicalDeviceState(2), false);
    }
  }

  void run() {
    if (!controller->isKorOpen()) return;
    if (!controller->getChildrenList().empty()) controller->deleteAdapterChildren();
    readChannels();
    readEnclosures();
    readDevices();
    readContainers();
    makeLogicalDrives();
  }
};

}  // namespace subtree

class SubtreeTest : public SimulatedHostTest {
 protected:
  void SetUp() override {
    SimulatedHostTest::SetUp();
    host.setVirtualSleep(true);
    raw.install(host);
  }

  // The system build, then controller `index`'s subtree; `edit` may change each container record
  // before its information is made.
  KorAdapterC* buildTree(int index = 0, std::function<void(KOR_CONTAINER_INFO_EXTND&)> edit = nullptr) {
    systemConfig();
    const std::vector<KorAdapterC*> nodes = controllers();
    if (static_cast<size_t>(index) >= nodes.size()) return nullptr;
    // The controller's own build has made the subtree; a test that changes the records the
    // controller API gave makes it again from the changed records.
    if (edit) {
      KorAdapterC* node = nodes[index];
      node->deleteAdapterChildren();
      for (KorLogicalDriveInfo* record : node->logicalDriveInfos) delete record;
      node->logicalDriveInfos.clear();
      subtree::Build build{node, {}, {}, std::move(edit)};
      build.run();
    }
    return nodes[index];
  }

  // The logical drive of a container number anywhere under the controller, or null.
  static KorLogicalDriveC* logicalDrive(KorAdapterC* controller, uint32_t number) {
    std::vector<StorObjectC*> drives;
    controller->getChildren(drives, "KorLogicalDrive", true, true);
    for (StorObjectC* d : drives)
      if (static_cast<KorLogicalDriveC*>(d)->logicalDriveID == number) return static_cast<KorLogicalDriveC*>(d);
    return nullptr;
  }

  // The physical device at a channel, target and LUN under the controller, or null.
  static PhysicalDeviceC* device(KorAdapterC* controller, uint32_t channel, uint32_t target, uint32_t lun = 0) {
    const Addr address(controller->controllerID, Addr::NotSet, Addr::NotSet, channel, target | lun << 16, Addr::NotSet);
    StorObjectC* node = controller->getChild(address, true);
    return node != nullptr && node->isInstanceOf("PhysicalDevice") ? static_cast<PhysicalDeviceC*>(node) : nullptr;
  }

  // The node and everything under it, as the configuration document writes it.
  static std::string subtreeXml(StorObjectC* node) {
    XmlWriterC writer(1 << 16);
    node->writeXmlTree(&writer, 2, 0);
    return std::string(writer.stream().Data(), writer.stream().Position());
  }

  // What a writer holds.
  static std::string errorsText(const ApiParameterWriter& writer) {
    const VStream& s = writer.stream();
    return s.Data() != nullptr ? std::string(s.Data(), s.Position()) : std::string();
  }

  // Raw SCSI requests of one operation code the host received.
  size_t rawRequests(uint8_t opcode) const {
    size_t n = 0;
    for (const sim::SimSrbSeen& seen : raw.requests())
      if (seen.srb.size() > offsetof(KOR_RAW_SRB, cdb) && seen.srb[offsetof(KOR_RAW_SRB, cdb)] == opcode) ++n;
    return n;
  }

  sim::SimScsi& scsi = simOpen.scsi();
  sim::SimCreate create{host};
  sim::SimDiskSets sets{host};
  sim::SimEnclosures enclosures{host};
  sim::SimRawScsi raw;
};
