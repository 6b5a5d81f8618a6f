#include "impl/KorBuildAdapterConfig.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_ctcachepar.h"
#include "apps/korapi/fa_enclmgt.h"
#include "apps/korapi/fa_failover.h"
#include "apps/korapi/fa_fib.h"
#include "apps/korapi/fa_readonly.h"
#include "apps/korapi/fa_scsi.h"
#include "core/ChannelC.h"
#include "core/DeviceInterfaceC.h"
#include "core/EnclosureC.h"
#include "core/PhysicalDeviceC.h"
#include "impl/KorAdapterC.h"
#include "impl/KorArrayC.h"
#include "impl/KorAttachments.h"
#include "impl/KorCommandSupport.h"
#include "impl/KorGrabbers.h"
#include "impl/KorHardDriveCommands.h"
#include "impl/KorIdentifyCommands.h"
#include "impl/KorLogicalDriveC.h"
#include "impl/KorLogicalDriveInfo.h"
#include "impl/KorPhysicalDeviceCommands.h"
#include "impl/KorTaskCommands.h"

namespace {

constexpr uint32_t kMorphInProgress = 16;
constexpr int32_t kMorphOnOriginal = 3;
constexpr uint32_t kHighestReference = 63;
// A controller addresses at most this many targets and LUNs on one bus.
constexpr uint64_t kTargetsPerBus = 16;
constexpr uint64_t kLunsPerTarget = 8;
constexpr uint64_t kMostBuses = 64;
// Where the words the build reads lie in the enclosure blocks.
constexpr size_t kSlotCount = 12;
constexpr size_t kEnclosureBus = 32, kEnclosureTarget = 33, kEnclosureLun = 34;

using DeviceKey = std::tuple<uint8_t, uint8_t, uint8_t>;

DeviceKey keyOf(const KOR_STORAGE_DEVICE& device) { return DeviceKey(device.bus, device.target, device.lun); }

// What one run of the build keeps while it makes the subtree.
struct BuildState {
  BuildState() = default;
  BuildState(const BuildState&) = delete;
  BuildState& operator=(const BuildState&) = delete;
  ~BuildState() {
    for (KorEnclosureInfo* record : enclosures)
      if (record->inUse == 0) delete record;
  }

  KorAdapterC* controller = nullptr;
  ApiParameterWriter* errors = nullptr;
  std::vector<ChannelC*> channels;
  // Every enclosure record read; those an attachment took over (in use) are the attachment's,
  // the others the build's, freed when it ends.
  std::vector<KorEnclosureInfo*> enclosures;
  std::vector<KorLogicalDriveC*> drives;  // in the order made
  // The hard drives the device walk made, by bus, target and LUN: the spare, slot and member
  // stages look drives up here once each instead of walking the subtree.
  std::vector<std::pair<DeviceKey, HardDriveC*>> hardDrives;

  // A drive the device walk made (each has its device record), or null.
  HardDriveC* indexedHardDrive(const KOR_STORAGE_DEVICE& device) const {
    const DeviceKey key = keyOf(device);
    const auto it = std::lower_bound(hardDrives.begin(), hardDrives.end(), key,
                                     [](const std::pair<DeviceKey, HardDriveC*>& e, const DeviceKey& k) { return e.first < k; });
    return it != hardDrives.end() && it->first == key ? it->second : nullptr;
  }
  // Any hard drive at the device's address: a placeholder made meanwhile is not indexed and is
  // looked for in the tree.
  HardDriveC* hardDrive(const KOR_STORAGE_DEVICE& device) const {
    HardDriveC* drive = indexedHardDrive(device);
    return drive != nullptr ? drive : getHardDriveFromKor(controller, &device);
  }
};

uint32_t generalWord(const KorAdapterC* controller, size_t offset) { return korGetU32(controller->generalInfo.bytes, offset); }

const KOR_CONTAINER_INFO_EXTND* asRecord(const uint8_t* bytes) {
  return reinterpret_cast<const KOR_CONTAINER_INFO_EXTND*>(bytes);
}

uint32_t containerNumber(const KorLogicalDriveInfo* info) { return korGetU32(info->record(), kCiContainer); }

// A morph reference of a record (0 original, 1 source, 2 destination), or "none" above 63.
bool morphReference(const KorLogicalDriveInfo* info, size_t which, uint32_t* number) {
  *number = korGetU32(info->record(), kCiMorphOriginal + 12 * which);
  return *number <= kHighestReference;
}

// ---- stage 2: channels ------------------------------------------------------------------

// An exception raised while a callback makes a node: the controller API lets none pass it, so
// the callback keeps it here and the build throws it on once the enumeration has returned.
thread_local std::exception_ptr pendingFailure;

void throwPending() {
  if (!pendingFailure) return;
  std::exception_ptr failure = pendingFailure;
  pendingFailure = nullptr;
  std::rethrow_exception(failure);
}

void readChannels(BuildState& s) {
  pendingFailure = nullptr;
  KorEnumChannels(s.controller->primaryHandle, s.controller, KorBuildAdapterConfig::ChannelCallback);
  throwPending();
  std::vector<StorObjectC*> found;
  s.controller->getChildren(found, "Channel", false, true);
  for (StorObjectC* node : found) s.channels.push_back(static_cast<ChannelC*>(node));
}

// ---- stage 3: enclosures -----------------------------------------------------------------

bool enclosureRequest(KOR_HANDLE handle, KOR_ENCLOSURE_MGT_REQUEST& request, uint32_t command, uint32_t sub,
                      uint32_t index) {
  std::memset(&request, 0, sizeof request);
  request.command = command;
  request.subCommand = sub;
  request.param1 = index;
  return KorEnclosureMgt(handle, &request) == KOR_STATUS_SUCCESS;
}

void readEnclosures(BuildState& s) {
  std::unique_ptr<KOR_ENCLOSURE_MGT_REQUEST> request(new KOR_ENCLOSURE_MGT_REQUEST());
  if (!enclosureRequest(s.controller->primaryHandle, *request, 1, 0, 0)) return;
  // The count is the controller's word: no more enclosures are read than one controller has.
  const uint32_t count = std::min(korGetU32(request->data, 0), KorBuildAdapterConfig::kMaxEnclosures);
  std::unique_ptr<KorEnclosureInfo> record;
  for (uint32_t i = 0; i < count; ++i) {
    if (!record) record.reset(new KorEnclosureInfo);
    record->index = i;
    if (!enclosureRequest(s.controller->primaryHandle, *request, 2, 0x240, i)) continue;
    std::memcpy(record->config, request->data, sizeof record->config);
    if (!enclosureRequest(s.controller->primaryHandle, *request, 2, 0x280, i)) continue;
    std::memcpy(record->status, request->data, sizeof record->status);
    s.enclosures.push_back(record.get());
    record.release();
  }
}

// ---- stage 4: storage devices ------------------------------------------------------------

ChannelC* channelOf(BuildState& s, uint32_t bus) {
  for (ChannelC* channel : s.channels)
    if (channel->channelID == bus) return channel;
  // A bus the channel enumeration did not report: a plain channel for this device alone.
  return new ChannelC(s.controller, bus, EnumSpeed(0x7FFFFFFF), false, false);
}

// The first enclosure record no attachment owns yet whose enclosure is the device.
KorEnclosureInfo* takeEnclosureRecord(BuildState& s, const KOR_STORAGE_DEVICE& device) {
  for (KorEnclosureInfo* record : s.enclosures) {
    if (record->inUse != 0) continue;
    if (record->config[kEnclosureBus] == device.bus && record->config[kEnclosureTarget] == device.target &&
        record->config[kEnclosureLun] == device.lun)
      return record;
  }
  return nullptr;
}


void makeDevice(BuildState& s, const KOR_STORAGE_DEVICE_INFO& info) {
  KorAdapterC* controller = s.controller;
  ChannelC* channel = channelOf(s, info.device.bus);
  const int32_t channelSpeed = channel->channelSpeed;
  const EnumSpeed speed = EnumSpeed(KorBuildAdapterConfig::interfaceSpeedOf(channelSpeed, info.transferSpeed));
  std::unique_ptr<DeviceInterfaceC> interface;
  if (channelSpeed >= 200 && channelSpeed < 300) {
    interface.reset(new FibreDeviceInterfaceC(speed));
  } else {
    interface.reset(new ScsiDeviceInterfaceC(speed, info.device.target, info.device.lun, info.peripheralType));
  }
  PhysicalDeviceC* node = nullptr;
  KOR_SMART_DATA smart;
  std::memset(&smart, 0, sizeof smart);
  bool withSmart = false;
  KorEnclosureInfo* enclosure = nullptr;
  switch (info.peripheralType) {
    case 0: {
      auto* drive = new HardDriveC(channel, interface.release(), info.numBlocks, nullptr, "", "", "", EnumSpareType(0),
                                   "", "", EnumPhysicalDeviceState(0), EnumClusterState(0));
      node = drive;
      KorBuildAdapterConfig::registerHardDriveCommands(drive);
      // The drive's SMART settings read afresh before they are asked; its answer changes nothing.
      KorUpdateSmartDevice(controller->primaryHandle, &info.device);
      withSmart = KorGetSmartDeviceInfo(controller->primaryHandle, 0, &info.device, &smart) == KOR_STATUS_SUCCESS;
      break;
    }
    case 1:
      node = new TapeDriveC(channel, interface.release(), "", "", "", "", "", EnumPhysicalDeviceState(3),
                            EnumClusterState(0));
      break;
    case 3:
      enclosure = takeEnclosureRecord(s, info.device);
      if (enclosure != nullptr) {
        auto* shelf = new SafteEnclosureC(channel, interface.release(), "", "", "", "", "");
        node = shelf;
        // The attachment owns the record from here on. Made before the pass-through is there:
        // an enclosure is identified by its SES pages alone.
        new KorEnclosureAttach(shelf, &info, enclosure);
        new KorSetEnclosureAlarmState(shelf);
        new KorIdentifyDevice(shelf);
      }
      break;
    case 5:
      node = new CDROMDriveC(channel, interface.release(), "", "", "", "", "", EnumPhysicalDeviceState(3),
                             EnumClusterState(0));
      break;
    default:
      break;
  }
  if (node == nullptr)
    node = new PhysicalDeviceC(channel, interface.release(), EnumPhysicalDeviceType(10), "", "", "", "", "",
                               EnumPhysicalDeviceState(3), EnumClusterState(0));
  new KorScsiPassThru(node);
  if (enclosure != nullptr) {
    static_cast<KorEnclosureAttach*>(node->getAttachment())->initQYR_RUQ();
  } else {
    new KorPhysicalDeviceAttach(node, &info, withSmart ? &smart : nullptr);
  }
  if (node->isInstanceOf("HardDrive")) {
    const DeviceKey key = keyOf(info.device);
    auto it = std::lower_bound(s.hardDrives.begin(), s.hardDrives.end(), key,
                               [](const std::pair<DeviceKey, HardDriveC*>& e, const DeviceKey& k) { return e.first < k; });
    if (it == s.hardDrives.end() || it->first != key) s.hardDrives.insert(it, {key, static_cast<HardDriveC*>(node)});
  }
}

void readDevices(BuildState& s) {
  KorAdapterC* controller = s.controller;
  // A controller reports each device once: a device reported again, or more devices than its
  // buses can address, ends the walk.
  const uint64_t buses = std::min<uint64_t>(std::max<uint32_t>(generalWord(controller, kGiChannelCount), 1), kMostBuses);
  const uint64_t most = buses * kTargetsPerBus * kLunsPerTarget;
  std::set<DeviceKey> seen;
  std::unique_ptr<KOR_STORAGE_DEVICE_INFO> info(new KOR_STORAGE_DEVICE_INFO());
  KOR_STORAGE_DEVICE previous;
  std::memset(&previous, 0, sizeof previous);
  const KOR_STORAGE_DEVICE* after = nullptr;
  for (uint64_t n = 0; n < most; ++n) {
    std::memset(info.get(), 0, sizeof *info);
    if (KorGetStorageDeviceInfo(controller->primaryHandle, 1, after, info.get()) != KOR_STATUS_SUCCESS) return;
    if (!seen.insert(keyOf(info->device)).second) return;
    makeDevice(s, *info);
    previous = info->device;
    after = &previous;
  }
}

// ---- stages 5 and 8: spares ----------------------------------------------------------------

// A spare list: asked with room for 16; a longer list is asked again with room for all of it
// (at most 64). The ids returned, never more than the room given.
KOR_STATUS spareList(KOR_HANDLE handle, const tag_KOR_CONTAINER* container, uint32_t operation,
                     std::vector<KOR_STORAGE_DEVICE>& ids) {
  KorStorageDeviceArrayGrabber array(KorBuildAdapterConfig::kSpareQuery);
  uint32_t n = array.count;
  KOR_STATUS status = KorFailoverSpace(handle, container, operation, &n, array.devices);
  if (status == static_cast<KOR_STATUS>(5) && n > array.count) {
    KorStorageDeviceArrayGrabber larger(std::min(n, KorBuildAdapterConfig::kMaxSpares));
    n = larger.count;
    status = KorFailoverSpace(handle, container, operation, &n, larger.devices);
    if (status == KOR_STATUS_SUCCESS) ids.assign(larger.devices, larger.devices + std::min(n, larger.count));
    return status;
  }
  if (status == KOR_STATUS_SUCCESS) ids.assign(array.devices, array.devices + std::min(n, array.count));
  return status;
}

void readGlobalSpares(BuildState& s) {
  KorAdapterC* controller = s.controller;
  std::vector<KOR_STORAGE_DEVICE> ids;
  const KOR_STATUS status = spareList(controller->primaryHandle, nullptr, KOR_FF_GET_GLOBAL_SPARE, ids);
  if (status != KOR_STATUS_SUCCESS) {
    s.errors->writeApiError("KorFailoverSpace(x,x,KOR_FF_GET_GLOBAL_SPARE,x,x)", status);
    return;
  }
  for (const KOR_STORAGE_DEVICE& id : ids) {
    HardDriveC* drive = s.hardDrive(id);
    if (drive != nullptr) {
      if (drive->deviceState != 2) drive->deviceState = EnumPhysicalDeviceState(4);
      drive->spareType = EnumSpareType(1);
      continue;
    }
    // A spare the device walk did not report: a placeholder shows it in the tree.
    Addr address(controller->controllerID, Addr::NotSet, Addr::NotSet, id.bus, id.target, Addr::NotSet);
    HardDriveC* placeholder = addDeadHardDrive(controller, address);
    if (placeholder != nullptr) placeholder->spareType = EnumSpareType(1);
  }
}

void readDedicatedSpares(BuildState& s) {
  KorAdapterC* controller = s.controller;
  for (KorLogicalDriveC* drive : s.drives) {
    if (drive->info == nullptr || drive->info->record() == nullptr) continue;
    const uint8_t* r = drive->info->record();
    tag_KOR_CONTAINER container;
    const size_t at = static_cast<int32_t>(korGetU32(r, kCiMorphStatus)) == kMorphOnOriginal ? size_t(kCiMorphOriginal) : size_t(0);
    std::memcpy(&container, r + at, sizeof container);
    std::vector<KOR_STORAGE_DEVICE> ids;
    const KOR_STATUS status = spareList(controller->primaryHandle, &container, KOR_FF_GETFAILOVER, ids);
    if (status != KOR_STATUS_SUCCESS) {
      s.errors->writeApiError("KorFailoverSpace(x,x,KOR_FF_GETFAILOVER,x,x)", status);
      continue;
    }
    for (const KOR_STORAGE_DEVICE& id : ids) {
      HardDriveC* spare = s.hardDrive(id);
      if (spare != nullptr) spare->addAssignment(drive);
    }
  }
}

// ---- stages 6 and 7: containers and logical drives -----------------------------------------

void readContainers(BuildState& s) {
  KorAdapterC* controller = s.controller;
  KorContainerInfoGrabber buffer;
  // The controller lists each container once, in rising numbers, and no more than it numbers.
  const uint64_t most = static_cast<uint64_t>(generalWord(controller, kGiContainerCount)) + 1;
  tag_KOR_CONTAINER previous;
  std::memset(&previous, 0, sizeof previous);
  const tag_KOR_CONTAINER* after = nullptr;
  for (uint64_t n = 0; n < most; ++n) {
    if (KorGetContainerInfo2(controller->primaryHandle, 1, after, buffer.info(), KorContainerInfoGrabber::kSize) !=
        KOR_STATUS_SUCCESS)
      return;
    const uint32_t number = korGetU32(buffer.bytes(), kCiContainer);
    if (after != nullptr && number <= previous.containerNumber) return;
    // The next call is given a copy: the query may clear its output before it reads.
    std::memcpy(&previous, buffer.bytes(), sizeof previous);
    after = &previous;
    tag_KOR_CONTAINER_PARAMS params;
    std::memset(&params, 0, sizeof params);
    const KOR_STATUS cache = KorContainerGetCacheParams(controller->primaryHandle, &previous, &params);
    std::unique_ptr<KorLogicalDriveInfo> info(new KorLogicalDriveInfo(buffer.info(), &params));
    controller->logicalDriveInfos.push_back(info.get());
    info.release();
    if (cache != KOR_STATUS_SUCCESS) return;
  }
}

KorLogicalDriveC* makeDrive(BuildState& s, KorLogicalDriveInfo* info, uint32_t number) {
  const uint8_t* r = info->record();
  return new KorLogicalDriveC(info, s.controller, nullptr, number, getRaidLevelFromKor(asRecord(r)),
                              static_cast<uint32_t>(korGetU64(r, kCiSize) >> 9), 0, EnumLogicalDeviceState(2), false);
}

// The two ends of a running morph: the drive that continues it (the morph's own number, the
// destination's information) and the source drive, each the other's partner.
void makeMorphPair(BuildState& s, KorLogicalDriveInfo* morph) {
  KorAdapterC* controller = s.controller;
  KorLogicalDriveC* continuing = nullptr;
  KorLogicalDriveC* source = nullptr;
  uint32_t number = 0;
  KorLogicalDriveInfo* destination =
      morphReference(morph, 2, &number) ? controller->getLogicalInfoByContainerNum(number) : nullptr;
  if (destination != nullptr && destination->record() != nullptr) {
    uint32_t originalNumber = 0;
    KorLogicalDriveInfo* original =
        morphReference(morph, 0, &originalNumber) ? controller->getLogicalInfoByContainerNum(originalNumber) : nullptr;
    if (original != nullptr && original->record() != nullptr) {
      korPutU32(destination->record(), kCiUsage, korGetU32(original->record(), kCiUsage));
      korPutU32(destination->record(), 4, korGetU32(original->record(), 4));
    }
    continuing = makeDrive(s, destination, containerNumber(morph));
    if (continuing->state == 2) continuing->state = EnumLogicalDeviceState(4);
    if (continuing->state == 3) continuing->state = EnumLogicalDeviceState(6);
  }
  KorLogicalDriveInfo* sourceInfo =
      morphReference(morph, 1, &number) ? controller->getLogicalInfoByContainerNum(number) : nullptr;
  // A morph that is its own source already shows under its number: a second node of that
  // number would never be reached by a command.
  if (continuing != nullptr && number == containerNumber(morph)) sourceInfo = nullptr;
  if (sourceInfo != nullptr && sourceInfo->record() != nullptr) {
    source = makeDrive(s, sourceInfo, containerNumber(sourceInfo));
    source->state = EnumLogicalDeviceState(5);
  }
  if (source != nullptr) source->morphPartner = continuing;
  if (continuing != nullptr) continuing->morphPartner = source;
  if (source != nullptr) s.drives.push_back(source);
  if (continuing != nullptr) s.drives.push_back(continuing);
}

void makeLogicalDrives(BuildState& s) {
  KorAdapterC* controller = s.controller;
  // The containers a running morph shows on its two drives get no drive of their own: two
  // nodes of one number would send every command to the first.
  std::set<uint32_t> morphEnds;
  for (KorLogicalDriveInfo* info : controller->logicalDriveInfos) {
    if (info->record() == nullptr || containerNumber(info) > KorBuildAdapterConfig::kHighestShownContainer ||
        korGetU32(info->record(), kCiType) != kMorphInProgress)
      continue;
    uint32_t number = 0;
    for (size_t which : {size_t(1), size_t(2)})
      if (morphReference(info, which, &number) && number != containerNumber(info)) morphEnds.insert(number);
  }
  // The list is walked as it stood: drives made here never add records to it.
  const std::vector<KorLogicalDriveInfo*> infos = controller->logicalDriveInfos;
  for (KorLogicalDriveInfo* info : infos) {
    if (info->record() == nullptr) continue;
    const uint32_t number = containerNumber(info);
    if (number > KorBuildAdapterConfig::kHighestShownContainer) continue;
    if (korGetU32(info->record(), kCiType) == kMorphInProgress) {
      makeMorphPair(s, info);
      continue;
    }
    if (morphEnds.count(number) != 0) continue;
    s.drives.push_back(makeDrive(s, info, number));
  }
}

// ---- stage 9: enclosure slots ----------------------------------------------------------------

void placeSlots(BuildState& s) {
  KorAdapterC* controller = s.controller;
  for (KorEnclosureInfo* record : s.enclosures) {
    const uint32_t slots = std::min(korGetU32(record->config, kSlotCount), KorBuildAdapterConfig::kMaxSlots);
    const uint32_t bus = record->config[kEnclosureBus];
    for (uint32_t slot = 0; slot < slots; ++slot) {
      const uint32_t target = record->status[kEnclSlotTable + kEnclSlotEntry * slot + 1];
      const Addr address(controller->controllerID, Addr::NotSet, Addr::NotSet, bus, target, Addr::NotSet);
      StorObjectC* node = controller->getChild(address, true);
      if (node == nullptr) continue;
      SerializableC* attachment = node->getAttachment();
      if (attachment == nullptr || !attachment->isInstanceOf("KorPhysicalDeviceAttach")) continue;
      auto* device = static_cast<KorPhysicalDeviceAttach*>(attachment);
      device->slot = slot;
      device->enclosureIndex = record->index;
    }
  }
  // Records no enclosure attachment took are the build's own: freed with its state.
}

// ---- stage 10: disk sets ---------------------------------------------------------------------

// What the disk-set callbacks are given: the build, and the array whose members are walked.
struct DiskSetContext {
  BuildState* state;
  KorArrayC* array;
};

void readDiskSets(BuildState& s) {
  DiskSetContext context{&s, nullptr};
  pendingFailure = nullptr;
  KorEnumDiskSets(s.controller->primaryHandle, nullptr, KorBuildAdapterConfig::DiskSetCallback, &context);
  throwPending();
}

void makeArray(DiskSetContext& context, KOR_DISK_SET_INFO* info) {
  BuildState& s = *context.state;
  KorAdapterC* controller = s.controller;
  std::vector<StorObjectC*> arrays;
  controller->getChildren(arrays, "KorArray", false, true);
  auto* array = new KorArrayC(info, controller, arrays.size());
  KOR_DISK_SET diskSet;
  std::memset(&diskSet, 0, sizeof diskSet);
  std::memcpy(&diskSet, info->bytes + kDsInfoId, 16);
  DiskSetContext members{&s, array};
  KorEnumDiskSetMembers(controller->primaryHandle, &diskSet, KorBuildAdapterConfig::DiskSetMembersCallback, &members);
  throwPending();
  const uint64_t id = array->diskSetId();
  std::vector<StorObjectC*> drives;
  controller->getChildren(drives, "KorLogicalDrive", false, true);
  for (StorObjectC* node : drives) {
    auto* drive = static_cast<KorLogicalDriveC*>(node);
    if (drive->diskSetId != 0 && drive->diskSetId == id) array->addLogicalDrive(drive);
  }
}

}  // namespace

// ---- KorBuildAdapterConfig ---------------------------------------------------------------------

KorBuildAdapterConfig::KorBuildAdapterConfig(StorObjectC* owner) : ApiBuildConfig(owner) {}

int32_t KorBuildAdapterConfig::channelSpeedOf(uint32_t type) {
  switch (type) {
    case 1: return 1;
    case 2: case 3: return 2;
    case 4: case 5: return 3;
    case 6: return 4;
    case 7: return 5;
    case 8: return 200;
    case 9: return 6;
    case 10: return 7;
    case 11: return 300;
    default: return 1;
  }
}

int32_t KorBuildAdapterConfig::interfaceSpeedOf(int32_t s, uint32_t v) {
  if (s < 100) return v <= 9 ? 1 : v <= 19 ? 2 : v <= 39 ? 3 : v <= 79 ? 4 : v <= 159 ? 5 : v <= 319 ? 6 : 7;
  if (s < 200) return v <= 65 ? 100 : v <= 99 ? 101 : v <= 132 ? 102 : 103;
  if (s < 300) return v <= 199 ? 200 : v <= 399 ? 201 : v <= 999 ? 202 : 203;
  if (s < 400) return v <= 299 ? 300 : v <= 599 ? 301 : 302;
  return v <= 299 ? 400 : v <= 599 ? 401 : 402;
}

int KorBuildAdapterConfig::ChannelCallback(uint32_t, const _tagKOR_CHANNEL_ENUM_INFO* record, void* context) {
  auto* controller = static_cast<KorAdapterC*>(context);
  if (controller == nullptr || record == nullptr || pendingFailure) return 1;
  try {
    makeChannel(controller, record);
  } catch (...) {
    pendingFailure = std::current_exception();
  }
  return 1;
}

void KorBuildAdapterConfig::makeChannel(KorAdapterC* controller, const _tagKOR_CHANNEL_ENUM_INFO* record) {
  const EnumSpeed speed = EnumSpeed(channelSpeedOf(record->channelType));
  const bool shared = record->shared != 0;
  if (shared) controller->isClustered = true;
  ChannelC* channel;
  if (speed < 100) {
    channel = new ScsiChannelC(controller, record->channel, speed, static_cast<uint32_t>(record->initiatorId), false,
                               shared);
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
  new KorIdentifyDevice(channel);
}

KOR_STATUS KorBuildAdapterConfig::DiskSetCallback(KOR_STATUS status, void* context, KOR_DISK_SET_INFO* info) {
  if (status != KOR_STATUS_SUCCESS) return status;
  auto* build = static_cast<DiskSetContext*>(context);
  if (build == nullptr || info == nullptr || pendingFailure) return KOR_STATUS_SUCCESS;
  try {
    makeArray(*build, info);
  } catch (...) {
    pendingFailure = std::current_exception();
  }
  return KOR_STATUS_SUCCESS;
}

KOR_STATUS KorBuildAdapterConfig::DiskSetMembersCallback(KOR_STATUS status, void* context, KOR_STORAGE_DEVICE* device) {
  auto* members = static_cast<DiskSetContext*>(context);
  // Only a call with status 1 names a member: the closing call's device is all zeros, which is
  // the address of the first disk of the first bus.
  if (status != KOR_STATUS_SUCCESS || members == nullptr || members->array == nullptr || device == nullptr ||
      pendingFailure)
    return KOR_STATUS_SUCCESS;
  try {
    // Only drives the device walk made carry a device record: a placeholder is no member.
    HardDriveC* drive = members->state->indexedHardDrive(*device);
    if (drive != nullptr) {
      members->array->addHardDrive(drive);
      drive->clusterState = EnumClusterState(members->array->clusterState);
    }
  } catch (...) {
    pendingFailure = std::current_exception();
  }
  return KOR_STATUS_SUCCESS;
}

int32_t KorBuildAdapterConfig::buildConfig(ApiParameterWriter& errors) {
  auto* controller = dynamic_cast<KorAdapterC*>(getOwner());
  if (controller == nullptr || !controller->isKorOpen()) return RC_ADAPTER_NOT_OPEN;
  if (!controller->getChildrenList().empty()) controller->deleteAdapterChildren();
  // The records of an earlier run on this node go with the drives that showed them.
  for (KorLogicalDriveInfo* record : controller->logicalDriveInfos) delete record;
  controller->logicalDriveInfos.clear();

  BuildState s;
  s.controller = controller;
  s.errors = &errors;
  // Every container's members and settings come out of the controller's in-memory partition
  // table, which it hands out only whole: read once for the build, not once per member.
  const KorPartitionTableScope tables(controller->primaryHandle);
  readChannels(s);
  readEnclosures(s);
  readDevices(s);
  readGlobalSpares(s);
  readContainers(s);
  makeLogicalDrives(s);
  readDedicatedSpares(s);
  placeSlots(s);
  readDiskSets(s);
  return RC_SUCCESS;
}

void KorBuildAdapterConfig::registerHardDriveCommands(HardDriveC* drive) {
  // In this order, each class in its place once it exists: createGlobalSpare,
  // createDedicatedSpare, deleteSpare, setDeviceState, identifyDevice, startHardDriveTask,
  // getTasks, initializeHardDrive, downHardDrive, createCandidateSpare.
  new KorCreateGlobalSpare(drive);
  new KorCreateDedicatedSpare(drive);
  new KorDeleteSpare(drive);
  new KorSetDeviceState(drive);
  new KorIdentifyDevice(drive);
  new KorStartHardDriveTask(drive);
  new KorGetTasks(drive);
  new KorInitializeHardDrive(drive);
  new KorDownHardDrive(drive);
  new KorCreateCandidateSpare(drive);
}
