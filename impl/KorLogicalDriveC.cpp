#include "impl/KorLogicalDriveC.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "apps/korapi/fa_fib.h"
#include "core/ChannelC.h"
#include "core/ChunkC.h"
#include "core/DebugFlag.h"
#include "core/PhysicalDeviceC.h"
#include "core/VStream.h"
#include "core/WriterC.h"
#include "impl/KorAdapterC.h"
#include "impl/KorAttachments.h"
#include "impl/KorCommandSupport.h"
#include "impl/KorIdentifyCommands.h"
#include "impl/KorLogicalDriveCommands.h"
#include "impl/KorLogicalDriveInfo.h"
#include "impl/KorTaskCommands.h"

namespace {

constexpr uint32_t kBadPartitionTypes[] = {2, 3, 4, 5, 7};
constexpr uint32_t kDeadPartitionType = 3;
constexpr uint32_t kMissingEntryKind = 1;
constexpr uint32_t kMissingAddress = 255;
constexpr size_t kRaid5IsNotRedundant = 236;
constexpr size_t kRaid5InitiallyRedundant = 252;

// The containers whose drives are being made on this thread, outermost first: a member entry
// naming one of them (itself, or a cycle of containers) would make drives without end.
thread_local std::vector<const KorLogicalDriveInfo*> building;

struct Building {
  explicit Building(const KorLogicalDriveInfo* info) { building.push_back(info); }
  ~Building() { building.pop_back(); }
  Building(const Building&) = delete;
  Building& operator=(const Building&) = delete;
};

bool isBeingBuilt(const KorLogicalDriveInfo* info) {
  return std::find(building.begin(), building.end(), info) != building.end();
}

// A drive the controller no longer shows: dead, and known by no device record.
bool isDeadDrivePlaceholder(const HardDriveC* drive) {
  if (drive->deviceState != 2) return false;
  const SerializableC* attachment = drive->getAttachment();
  return drive->deviceID == Addr::NotSet || attachment == nullptr || !attachment->isInstanceOf("KorPhysicalDeviceAttach");
}

HardDriveC* hardDriveAt(KorAdapterC* controller, const Addr& address) {
  StorObjectC* node = controller->getChild(address, true);
  return node != nullptr && node->isInstanceOf("HardDrive") ? static_cast<HardDriveC*>(node) : nullptr;
}

bool hasParity(EnumRaidLevel level) {
  switch (static_cast<int32_t>(level)) {
    case 1:
    case 3:
    case 4:
    case 5:
    case 9:
    case 11:
      return true;
    default:
      return false;
  }
}

const KOR_CONTAINER_INFO_EXTND* asRecord(const uint8_t* bytes) {
  return reinterpret_cast<const KOR_CONTAINER_INFO_EXTND*>(bytes);
}

}  // namespace

KorLogicalDriveC::KorLogicalDriveC(KorLogicalDriveInfo* info, KorAdapterC* controller, ArrayC* array,
                                   unsigned long id, EnumRaidLevel level, unsigned long dataSpace,
                                   unsigned long paritySpace, EnumLogicalDeviceState state, bool blockedAccess)
    : LogicalDriveC(controller, array, static_cast<uint32_t>(id), level, static_cast<uint32_t>(dataSpace),
                    static_cast<uint32_t>(paritySpace), state, blockedAccess),
      controller(controller),
      info(info) {
  quenvex::traceConstructing("KorLogicalDriveC");
  try {
    registerCommands();
    if (info != nullptr && info->record() != nullptr) {
      Building mark(info);
      if (korGetU32(info->record(), kCiMembersArePartitions) != 0) {
        createChunks(info, 0);
      } else {
        addMembers();
      }
    }
    if (info != nullptr) info->setLogicalDrive(this);
  } catch (...) {
    // The base lets go of what was made; the information must not keep this drive.
    if (info != nullptr && info->drive == this) info->drive = nullptr;
    throw;
  }
}

KorLogicalDriveC::~KorLogicalDriveC() {
  quenvex::traceDestructing("KorLogicalDriveC");
  if (info != nullptr && info->drive == this) info->drive = nullptr;
  if (morphPartner != nullptr && morphPartner->morphPartner == this) morphPartner->morphPartner = nullptr;
  members.clear();
  // The data chunks this drive consumes are deleted by the nodes that own them (their hard
  // drives and member drives), so no chunk outlives its consumer; other entries owned
  // elsewhere are only let go. What this drive owns goes with the base.
  // No copy of the list: a destructor must not fail for want of memory. The walk starts over
  // after each entry let go, as deleting a chunk may change the list.
  size_t i = 0;
  while (i < children.size()) {
    StorObjectC* child = children[i];
    StorObjectC* owner = child->getParent();
    if (owner == this) {
      ++i;
      continue;
    }
    removeChild(child);
    const bool consumed = (child->isInstanceOf("HardDriveDataChunk") &&
                           static_cast<HardDriveDataChunk*>(child)->consumer == this) ||
                          (child->isInstanceOf("LogicalDriveDataChunk") &&
                           static_cast<LogicalDriveDataChunk*>(child)->consumer == this);
    if (consumed && owner != nullptr) owner->deleteChild(child);
    i = 0;
  }
}

void KorLogicalDriveC::registerCommands() {
  // The logical drive's commands, in this order, each class in its place once it exists:
  // deleteLogicalDrive, setLogicalDriveName, setStripeSize, increaseLogicalDriveSize,
  // modifyLogicalDrive, synchronizeLogicalDrive, setLogicalDriveCache, getTasks,
  // initializeLogicalDrive, identifyDevice, restartLogicalDriveMigration, setLogicalDriveState.
  new KorDeleteLogicalDrive(this);
  new KorSetLogicalDriveName(this);
  new KorSetStripeSize(this);
  new KorIncreaseLogicalDriveSize(this);
  new KorModifyLogicalDrive(this);
  new KorSynchronizeLogicalDrive(this);
  new KorSetLogicalDriveCache(this);
  new KorGetTasks(this);
  new KorInitializeLogicalDrive(this);
  new KorIdentifyDevice(this);
  new KorRestartLogicalDriveMigration(this);
  new KorSetLogicalDriveState(this);
}

bool KorLogicalDriveC::isInstanceOf(const char* kind) const {
  return quenvex::isKind(kind, "KorLogicalDrive") || LogicalDriveC::isInstanceOf(kind);
}

const char* KorLogicalDriveC::typeName() const { return "KorLogicalDrive"; }

EnumLogicalDeviceState KorLogicalDriveC::mergedState(EnumLogicalDeviceState current, EnumLogicalDeviceState merged) {
  switch (static_cast<int32_t>(merged)) {
    case 1:
      return EnumLogicalDeviceState(1);
    case 3:
      switch (static_cast<int32_t>(current)) {
        case 1:
        case 6:
        case 7:
          return current;
        case 4:
          return EnumLogicalDeviceState(6);
        case 5:
          return EnumLogicalDeviceState(7);
        default:
          return EnumLogicalDeviceState(3);
      }
    default:
      return current;
  }
}

void KorLogicalDriveC::mergeState(EnumLogicalDeviceState merged) { state = mergedState(state, merged); }

EnumLogicalDeviceState KorLogicalDriveC::badMemberState(EnumRaidLevel level, uint32_t bad) {
  if (bad == 0) return EnumLogicalDeviceState(2);
  const int32_t l = static_cast<int32_t>(level);
  const bool redundant = (l >= 1 && l <= 7) || (l >= 9 && l <= 12);
  return EnumLogicalDeviceState(redundant && bad == 1 ? 3 : 1);
}

void KorLogicalDriveC::createChunks(KorLogicalDriveInfo* memberInfo, unsigned long groupNum) {
  if (memberInfo == nullptr || memberInfo->record() == nullptr ||
      korGetU32(memberInfo->record(), kCiMembersArePartitions) == 0)
    return;
  uint32_t bad = 0;
  uint32_t firstSize = 0;
  for (uint32_t i = 0; i < memberInfo->memberCount(); ++i) {
    uint8_t* entry = memberInfo->memberEntry(i);
    Addr address(controller->controllerID, Addr::NotSet, Addr::NotSet, entry[kCtrMemberBus],
                 static_cast<uint32_t>(entry[kCtrMemberTarget]) | static_cast<uint32_t>(entry[kCtrMemberLun]) << 16,
                 Addr::NotSet);
    HardDriveC* drive = hardDriveAt(controller, address);
    if (korGetU32(entry, kCtrMemberKind) == kMissingEntryKind && drive != nullptr && !isDeadDrivePlaceholder(drive)) {
      // A member the controller has lost, shown on a placeholder, never on the drive now at
      // its old address.
      entry[kCtrMemberBus] = entry[kCtrMemberTarget] = entry[kCtrMemberLun] = kMissingAddress;
      address.channelID = kMissingAddress;
      address.deviceID = kMissingAddress | kMissingAddress << 16;
      drive = hardDriveAt(controller, address);
    }
    if (drive == nullptr) drive = addDeadHardDrive(controller, address);
    if (i == 0) {
      const SerializableC* attachment = drive->getAttachment();
      if (attachment != nullptr && attachment->isInstanceOf("KorPhysicalDeviceAttach"))
        diskSetId = static_cast<const KorPhysicalDeviceAttach*>(attachment)->diskSetId();
    }
    auto* chunk = new HardDriveDataChunk(this, drive, static_cast<uint32_t>(korGetU64(entry, kCtrMemberStart) >> 9),
                                         static_cast<uint32_t>(korGetU64(entry, kCtrMemberLength) >> 9),
                                         static_cast<uint32_t>(groupNum), EnumChunkState(0), EnumChunkType(0));
    if (firstSize == 0) firstSize = chunk->numBlocks;
    KOR_PARTITION_INFO partition;
    std::memset(&partition, 0, sizeof partition);
    if (KorGetKorPartitionInfo(controller->primaryHandle, 0, reinterpret_cast<const KOR_PARTITION*>(entry),
                               &partition) != KOR_STATUS_SUCCESS) {
      ++bad;
      continue;
    }
    chunk->attach(new KorChunkAttach(chunk, &partition));
    const uint32_t type = korGetU32(partition.bytes, kPiPartitionType);
    const bool badType = std::find(std::begin(kBadPartitionTypes), std::end(kBadPartitionTypes), type) !=
                         std::end(kBadPartitionTypes);
    if (drive->deviceState == 2 || badType) ++bad;
    if (type == kDeadPartitionType) drive->deviceState = EnumPhysicalDeviceState(5);
  }
  if (hasParity(raidLevel)) paritySpace += firstSize;
  if (bad != 0) mergeState(badMemberState(getRaidLevelFromKor(asRecord(info->record())), bad));
}

void KorLogicalDriveC::addMembers() {
  if (info == nullptr || info->record() == nullptr) return;
  for (uint32_t i = 0; i < info->memberCount(); ++i) {
    const uint32_t number = korGetU32(info->memberEntry(i), 0);
    KorLogicalDriveInfo* member = controller->getLogicalInfoByContainerNum(number);
    if (member == nullptr || member->record() == nullptr || isBeingBuilt(member)) continue;
    const uint8_t* m = member->record();
    if (raidLevel == 14) {
      const EnumRaidLevel level = getRaidLevelFromKor(asRecord(m));
      const auto size = static_cast<uint32_t>(korGetU64(m, kCiSize) >> 9);
      auto* child = new KorLogicalDriveC(member, controller, array, number, level, size, 0,
                                         EnumLogicalDeviceState(2), false);
      new LogicalDriveDataChunk(this, child, 0, size, 0, EnumChunkState(0));
      // The member drive belongs to the volume, not to the controller.
      controller->removeChild(child);
      addChild(child, true);
      if (korGetU32(m, kCiQuickInit) != 0) korPutU32(info->record(), kCiQuickInit, korGetU32(m, kCiQuickInit));
      paritySpace += child->paritySpace;
      mergeState(child->state);
    } else {
      members.push_back(member);
      if (korGetU32(m, kRaid5InitiallyRedundant) == 0) korPutU32(info->record(), kRaid5InitiallyRedundant, 0);
      if (korGetU32(m, kRaid5IsNotRedundant) != 0) korPutU32(info->record(), kRaid5IsNotRedundant, 1);
      createChunks(member, members.size() - 1);
    }
  }
}

void KorLogicalDriveC::writeTo(WriterC* w) const {
  LogicalDriveC::writeTo(w);
  if (morphPartner != nullptr) w->write("morphPartnerID", static_cast<unsigned long long>(morphPartner->logicalDriveID));
  if (!members.empty()) {
    VStream numbers(128);
    for (size_t i = 0; i < members.size(); ++i) {
      if (i != 0) numbers.Put(",");
      const KorLogicalDriveInfo* member = members[i];
      numbers.Put(static_cast<unsigned long long>(member->record() != nullptr ? korGetU32(member->record(), 0) : 0), 0);
    }
    const std::string text(numbers.Data() != nullptr ? numbers.Data() : "", numbers.Position());
    w->write("korSecContainers", text.c_str());
  }
  if (info != nullptr) info->writeTo(w);
}

// ---- KorChunkAttach --------------------------------------------------------------------------

KorChunkAttach::KorChunkAttach(ChunkC* chunk, const KOR_PARTITION_INFO* info) : chunk(chunk) {
  std::memset(&record, 0, sizeof record);
  setKorInfo(info);
}

KorChunkAttach::~KorChunkAttach() = default;

bool KorChunkAttach::isInstanceOf(const char* kind) const { return quenvex::isKind(kind, "KorChunkAttach"); }

const char* KorChunkAttach::typeName() const { return "KorChunkAttach"; }

const char* KorChunkAttach::serializedName() const { return "KorChunkAttach"; }

void KorChunkAttach::setKorInfo(const KOR_PARTITION_INFO* info) {
  if (info != nullptr) std::memcpy(&record, info, sizeof record);
}

void KorChunkAttach::writeTo(WriterC* w) const {
  SerializableC::writeTo(w);
  const uint8_t* r = record.bytes;
  const auto s = [r](size_t offset) { return static_cast<long long>(static_cast<int32_t>(korGetU32(r, offset))); };
  const auto u = [r](size_t offset) { return static_cast<unsigned long long>(korGetU32(r, offset)); };
  w->write("korPartitionType", s(kPiPartitionType));
  w->write("korPrimaryType", s(kPiPrimaryType));
  w->write("korPrimaryUID", u(kPiPrimary + 4));
  w->write("korSecondaryType", s(kPiSecondaryType));
  w->write("korSecondaryUID", u(kPiSecondary + 4));
  w->write("korReadOnly", s(kPiReadOnly));
  w->write("korMirrorSlaveSpace", s(kPiMirrorSlaveSpace));
}
