#include "impl/KorLogicalDriveInfo.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "apps/korapi/fa_fib.h"
#include "apps/korapi/faos.h"
#include "apps/korapi/faos_disks.h"
#include "core/ApiCommands.h"
#include "core/ApiParameterWriter.h"
#include "core/TaskDescriptor.h"
#include "core/WriterC.h"
#include "impl/KorAdapterC.h"
#include "impl/KorLogicalDriveC.h"

namespace {

using ull = unsigned long long;
using ll = long long;

constexpr size_t kNameSize = 16;
constexpr size_t kSectorSize = 512;
constexpr size_t kPartitionTypes[] = {450, 466, 482, 498};
constexpr size_t kSignatureAt = 510;
constexpr uint16_t kSignature = 0xAA55;
// The system whose device files name the whole disk with "p0".
constexpr char kWholeDiskSystem[] = "UnixWare";

int32_t s32(const uint8_t* record, size_t offset) { return static_cast<int32_t>(korGetU32(record, offset)); }

bool usedByTheHost(uint32_t usage) { return usage != 0 && usage != 3 && usage != 14 && usage != 16; }
// Usages whose device file the host may have: its boot sector tells.
bool probedUsage(uint32_t usage) { return usage == 12 || usage == 17; }

int32_t stripeOf(uint32_t chunkBytes) {
  const uint32_t kilobytes = chunkBytes >> 10;
  for (uint32_t size = 2; size <= 1024; size <<= 1)
    if (kilobytes == size) return static_cast<int32_t>(kilobytes);
  return 1;
}

int32_t taskPriorityOf(uint32_t delay) { return delay < 30 ? 2 : delay < 80 ? 1 : 0; }

}  // namespace

KorLogicalDriveInfo::KorLogicalDriveInfo(const KOR_CONTAINER_INFO_EXTND* record,
                                         const tag_KOR_CONTAINER_PARAMS* params) {
  setKorInfo(record, params);
}

KorLogicalDriveInfo::~KorLogicalDriveInfo() = default;

void KorLogicalDriveInfo::setKorInfo(const KOR_CONTAINER_INFO_EXTND* record, const tag_KOR_CONTAINER_PARAMS* params) {
  if (params != nullptr) {
    readCacheFlags = params->readCache;
    writeCacheFlags = params->writeCache;
  }
  if (record != nullptr) {
    const uint32_t members = std::min(korGetU32(record->bytes, kCiMemberCount), kMaxMembers);
    const size_t size = recordSize(members);
    // A buffer too small for the new members is replaced (the new one made first); a larger
    // one is used again.
    if (!containerInfo || capacity_ < members) {
      std::unique_ptr<uint8_t[]> fresh(new uint8_t[size]);
      containerInfo = std::move(fresh);
      capacity_ = members;
    }
    // The controller's record ends within the copy's last entry's room: the rest stays zero.
    const size_t copied = std::min(size, sizeof record->bytes);
    std::memcpy(containerInfo.get(), record->bytes, copied);
    std::memset(containerInfo.get() + copied, 0, size - copied);
    korPutU32(containerInfo.get(), kCiMemberCount, members);
    members_ = members;
  }
  UpdateLogicalDrive();
}

void KorLogicalDriveInfo::setLogicalDrive(KorLogicalDriveC* newDrive) {
  drive = newDrive;
  UpdateLogicalDrive();
}

bool KorLogicalDriveInfo::hasComponent(unsigned long containerNumber) const {
  if (!containerInfo) return false;
  for (uint32_t i = 0; i < members_; ++i)
    if (korGetU32(memberEntry(i), 0) == containerNumber) return true;
  return false;
}

bool KorLogicalDriveInfo::bootSectorInUse(const char* deviceFile) {
  // The record's 50 characters, and room for "p0" and the terminator.
  char path[kCiSpecialFileSize + 3] = {};
  for (size_t i = 0; i < kCiSpecialFileSize && deviceFile[i] != 0; ++i) path[i] = deviceFile[i];
  char system[65] = {};
  if (faos_GetSystemName(system, sizeof system) && std::strstr(system, kWholeDiskSystem) != nullptr)
    std::strncat(path, "p0", sizeof path - std::strlen(path) - 1);
  uint8_t sector[kSectorSize] = {};
  if (faos_ReadDeviceStart(path, sector, sizeof sector) != static_cast<long>(kSectorSize)) return false;
  bool typed = false;
  for (size_t offset : kPartitionTypes) typed = typed || sector[offset] != 0;
  return typed && korGetU16(sector, kSignatureAt) == kSignature;
}

void KorLogicalDriveInfo::UpdateLogicalDrive() {
  if (drive == nullptr || !containerInfo) return;
  const uint8_t* r = containerInfo.get();

  char name[kNameSize + 1] = {};
  std::memcpy(name, r + kCiName, kNameSize);
  for (size_t n = std::strlen(name); n > 0 && name[n - 1] == ' '; --n) name[n - 1] = 0;
  drive->logicalName = name;

  drive->stripeSize = stripeOf(korGetU32(r, kCiMemberSize));

  const uint32_t usage = korGetU32(r, kCiUsage);
  drive->osPartition = usedByTheHost(usage);
  if (drive->osPartition && probedUsage(usage))
    drive->osPartition = bootSectorInUse(reinterpret_cast<const char*>(r + kCiSpecialFile));

  drive->readCacheSetting = readCacheFlags != 0 ? 2 : 1;
  const uint32_t w = writeCacheFlags;
  drive->writeCacheSetting = (w & 0x9u) != 0 ? 3 : (w & 0x6u) != 0 ? 2 : 1;
  if (w == 0 || (w & 0xCu) != 0) {
    drive->writeCacheState = 1;
  } else if (drive->writeCacheSetting != 3) {
    drive->writeCacheState = 2;
  } else {
    // Written when protected: it follows the battery.
    const int32_t battery = drive->controller != nullptr ? drive->controller->battery.status : 1;
    const bool unprotected = battery == 1 || battery == 2 || battery == 3 || battery == 4 || battery == 6;
    drive->writeCacheState = unprotected ? 1 : 2;
  }

  if (s32(r, 236) != 0) {
    if (s32(r, 252) == 0) {
      drive->subState = 7;
    } else {
      drive->mergeState(EnumLogicalDeviceState(3));
    }
  }
  if (s32(r, kCiUnconfigured) != 0) drive->mergeState(EnumLogicalDeviceState(1));
  if (s32(r, kCiQuickInit) != 0) drive->subState = 8;
  if (s32(r, kCiTaskInProgress) != 0) {
    auto* getTasks = dynamic_cast<ApiGetTasks*>(drive->getApiMethod("getTasks"));
    if (getTasks != nullptr) {
      TaskCollection tasks;
      ApiParameterWriter errors(512);
      if (getTasks->getTasks(tasks, errors) == 0 && !tasks.tasks.empty()) {
        switch (tasks.tasks.front().taskType) {
          case 1:  // clearing
            drive->mergeState(EnumLogicalDeviceState(1));
            drive->subState = 6;
            break;
          case 6:  // building or rebuilding
            drive->mergeState(EnumLogicalDeviceState(3));
            drive->subState = 7;
            break;
          default:
            break;
        }
      }
    }
  }
}

void KorLogicalDriveInfo::writeTo(WriterC* w) const {
  if (containerInfo) {
    const uint8_t* r = containerInfo.get();
    w->write("korUID", static_cast<ull>(korGetU32(r, 4)));
    w->write("korContainerNum", static_cast<ull>(korGetU32(r, 0)));
    w->write("korContainerType", static_cast<ll>(s32(r, kCiType)));
    w->write("korExtendedContainerType", static_cast<ll>(s32(r, kCiExtendedType)));
    w->write("korMirrorStatus", static_cast<ll>(s32(r, kCiMirrorStatus)));
    w->write("korContainerUsage", static_cast<ll>(s32(r, kCiUsage)));
    w->write("korNotConfigured", static_cast<ll>(s32(r, kCiNotConfigured)));
    w->write("korReadOnly", static_cast<ll>(s32(r, kCiReadOnly)));
    w->write("korLocked", static_cast<ll>(s32(r, kCiLocked)));
    const char letter = static_cast<char>(r[kCiDriveLetter]);
    if (letter == 0) {
      w->write("korDriveLetter", "none");
    } else {
      w->write("korDriveLetter", letter);
    }
    w->write("korDiskNumber", static_cast<ll>(s32(r, kCiDiskNumber)));
    const uint32_t delay = korGetU32(r, kCiDelay);
    w->write("korContainerDelay", static_cast<ull>(delay));
    w->write("taskPriority", static_cast<ll>(taskPriorityOf(delay)));
    w->write("korCreationSerialNumber0", static_cast<ull>(korGetU32(r, 80)));
    w->write("korCreationSerialNumber1", static_cast<ull>(korGetU32(r, 84)));
    w->write("korCreationMonth", static_cast<ull>(r[88]));
    w->write("korCreationDay", static_cast<ull>(r[89]));
    w->write("korCreationYear", static_cast<ull>(korGetU16(r, 90)));
    w->write("korCreationHour", static_cast<ull>(r[92]));
    w->write("korCreationMinute", static_cast<ull>(r[93]));
    w->write("korCreationSecond", static_cast<ull>(r[94]));
    w->write("korCreationMethod", static_cast<ull>(r[95]));
    w->write("korChunkSize", static_cast<ull>(korGetU32(r, kCiMemberSize)));
    w->write("korMorphStatus", static_cast<ll>(s32(r, kCiMorphStatus)));
    w->write("korTaskInProgress", static_cast<ll>(s32(r, kCiTaskInProgress)));
    w->write("korCreationBuildNumber", static_cast<ull>(korGetU32(r, kCiCreationBuild)));
    w->write("korRaid5IsNotRedundant", static_cast<ll>(s32(r, 236)));
    w->write("korUsedAsBootContainer", static_cast<ll>(s32(r, 240)));
    w->write("korFileSysCanBeExpanded", static_cast<ll>(s32(r, 244)));
    w->write("korPartitionNotTakeUpFullDisk", static_cast<ll>(s32(r, 248)));
    w->write("korRaid5InitiallyRedundant", static_cast<ll>(s32(r, 252)));
    w->write("korOrphanMorph", static_cast<ll>(s32(r, 256)));
    w->write("korUsedAsSystemContainer", static_cast<ll>(s32(r, kCiSystemContainer)));
    w->write("korContainerIsQuickInit", static_cast<ll>(s32(r, kCiQuickInit)));
    w->write("korContainerIsUnconfig", static_cast<ll>(s32(r, kCiUnconfigured)));
  }
  w->write("korReadCacheFlags", static_cast<ull>(readCacheFlags));
  w->write("korWriteCacheFlags", static_cast<ull>(writeCacheFlags));
}
