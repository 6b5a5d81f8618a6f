#include "impl/KorCreateLogicalDrive.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "apps/korapi/fa_ctcreate.h"
#include "apps/korapi/fa_ctops.h"
#include "apps/korapi/fa_devices.h"
#include "apps/korapi/fa_init.h"
#include "apps/korapi/faos_seam.h"
#include "core/PhysicalDeviceC.h"
#include "impl/KorAdapterC.h"
#include "impl/KorAttachments.h"
#include "impl/KorCommandSupport.h"
#include "impl/KorGrabbers.h"
#include "impl/KorLogicalDriveC.h"

namespace {

constexpr int32_t kRaidVolume = 14;
constexpr int32_t kRaid50 = 11;
constexpr uint64_t kBlockBytes = 512;

// One line of the debug log, appended only to a log that exists (never created, never through
// a symbolic link); the request's texts only ever enter it as arguments of the format.
void debugLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void debugLine(const char* format, ...) {
  const std::string path = faos_FixedPath(KorCreateLogicalDrive::kDebugLog);
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return;
  char line[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n > 0) faos_WriteAll(fd, line, std::min(static_cast<size_t>(n), sizeof line - 1));
  ::close(fd);
}

int32_t reject(ApiParameterWriter& errors, const char* description, int32_t value) {
  errors.writeBadParam(description, value);
  return RC_BAD_PARAMETER;
}

// A drive's storage-device usage as the controller reports it now.
uint32_t usageNow(KOR_HANDLE handle, const KOR_STORAGE_DEVICE& device, uint32_t known) {
  KOR_STORAGE_DEVICE_INFO info;
  std::memset(&info, 0, sizeof info);
  if (KorGetStorageDeviceInfo(handle, 0, &device, &info) != KOR_STATUS_SUCCESS) return known;
  return info.storageDeviceUsage;
}

bool needsPreparing(uint32_t usage) { return usage == 0 || usage == 2 || usage == 4; }

}  // namespace

KorCreateLogicalDrive::KorCreateLogicalDrive(StorObjectC* owner) : ApiCreateLogicalDrive(owner) {}

int32_t KorCreateLogicalDrive::createLogicalDrive(const LogicalDriveSpec& spec, ApiParameterWriter& errors) {
  StorObjectC* node = getOwner();
  if (node == nullptr || !node->isInstanceOf("KorController")) {
    std::fputs("DEBUG: wrong controller type\n", stderr);
    return RC_WRONG_OBJECT_TYPE;
  }
  auto* controller = static_cast<KorAdapterC*>(node);

  // The members, in the request's order.
  std::vector<HardDriveC*> hardDrives;
  std::vector<KorLogicalDriveC*> logicalDrives;
  uint32_t largestGroup = 0;
  for (size_t i = 0; i < spec.chunks.size(); ++i) {
    const ChunkSpec& chunk = spec.chunks[i];
    largestGroup = std::max(largestGroup, chunk.groupNum);
    const Addr address(controller->controllerID, Addr::NotSet, chunk.logicalDriveID, chunk.channelID, chunk.deviceID,
                       Addr::NotSet);
    StorObjectC* member = controller->getChild(address, true);
    if (member == nullptr) {
      debugLine("\ncreateLogicalDrive() - member not found (member index=%d)", static_cast<int>(i));
      return reject(errors, "member not found", static_cast<int32_t>(i));
    }
    if (member->isInstanceOf("HardDrive")) {
      hardDrives.push_back(static_cast<HardDriveC*>(member));
    } else if (member->isInstanceOf("KorLogicalDrive")) {
      auto* drive = static_cast<KorLogicalDriveC*>(member);
      if (!logicalDrives.empty() && drive->raidLevel != logicalDrives.front()->raidLevel) {
        debugLine("\ncreateLogicalDrive() - dissimilar member RAID levels");
        return reject(errors, "dissimilar member RAID levels", 0);
      }
      logicalDrives.push_back(drive);
    } else {
      debugLine("\ncreateLogicalDrive() - illegal member object type (not a HardDrive or LogicalDrive)");
      return reject(errors, "illegal member object type (not a HardDrive or LogicalDrive)", 0);
    }
  }

  const int32_t level = static_cast<int32_t>(spec.raidLevel);
  if (level == kRaidVolume && logicalDrives.size() < 2) {
    debugLine("\ncreateLogicalDrive() - too few RAID Volume members (# members=%u)",
              static_cast<unsigned>(logicalDrives.size()));
    return reject(errors, "too few RAID Volume members", static_cast<int32_t>(logicalDrives.size()));
  }
  if (level != kRaidVolume && hardDrives.empty()) {
    debugLine("\ncreateLogicalDrive() - no valid members specified");
    return reject(errors, "no valid members specified", 0);
  }
  const uint32_t type = getKorRaidLevel(spec.raidLevel, EnumInitMethod(spec.initMethod));
  if (type == 0) {
    debugLine("\ncreateLogicalDrive() - invalid RAID level (raid level=%d)", static_cast<int>(level));
    return reject(errors, "invalid RAID level", level);
  }

  tag_KOR_CONTAINER_PARAMS params;
  std::memset(&params, 0, sizeof params);
  params.readCache = spec.readCache == 2 ? 1 : 0;
  params.writeCache = spec.writeCache == 2 ? 2 : spec.writeCache == 3 ? 1 : 0;
  const uint32_t stripe = getKorStripeSize(spec.stripeSize);

  KorWriteHandleGrabber writer(controller, &errors);
  if (writer.handle == 0) {
    debugLine("\ncreateLogicalDrive() - unable to obtain KOR write handle");
    return RC_ADAPTER_NOT_OPEN;
  }
  // Set by the creation call; zero when it sets nothing.
  tag_KOR_CONTAINER created;
  std::memset(&created, 0, sizeof created);

  if (level == kRaidVolume) {
    // The volume is made of the logical drives alone.
    KorContainerArrayGrabber members(logicalDrives);
    const KOR_STATUS status = KorCreateSecondaryContainer(writer.handle, &created, static_cast<KOR_CONTAINER_TYPE>(type),
                                                          spec.name, members.count, members.containers, stripe);
    if (status != KOR_STATUS_SUCCESS) {
      errors.writeApiError("KorCreateSecondaryPartition()", status);
      debugLine("\nKorCreateSecondaryContainer() - FAILED (korStatus=%d)", static_cast<int>(status));
      debugLine("\n   specIN.getName()=%s", spec.name);
      return RC_API_ERROR;
    }
    debugLine("\nKorCreateSecondaryContainer() - SUCCESS");
    return RC_SUCCESS;
  }

  if (spec.chunks.size() != hardDrives.size()) {
    debugLine("\ncreateLogicalDrive() - not all members were physical drives");
    return reject(errors, "not all members were physical drives", 0);
  }

  // The members in group order (by group first, by position second). Every member is checked
  // before the first disk is prepared, so a bad request changes no disk.
  std::vector<size_t> order;
  order.reserve(spec.chunks.size());
  for (uint64_t group = 0; group <= largestGroup; ++group) {
    const size_t before = order.size();
    for (size_t i = 0; i < spec.chunks.size(); ++i) {
      if (spec.chunks[i].groupNum != group) continue;
      HardDriveC* drive = hardDrives[i];
      const SerializableC* attachment = drive->getAttachment();
      if (attachment == nullptr || !attachment->isInstanceOf("KorPhysicalDeviceAttach")) {
        debugLine("\ncreateLogicalDrive() - HardDrive had no KOR attachment (%u)", static_cast<unsigned>(drive->deviceID));
        return reject(errors, "HardDrive had no KOR attachment", static_cast<int32_t>(i));
      }
      const uint32_t usage = static_cast<const KorPhysicalDeviceAttach*>(attachment)->record.storageDeviceUsage;
      if (usage != 1 && !needsPreparing(usage)) {
        debugLine("\ncreateLogicalDrive() - invalid KOR usage type (usage=%d)", static_cast<int>(usage));
        return reject(errors, "invalid member state", static_cast<int32_t>(i));
      }
      order.push_back(i);
    }
    if (order.size() == before) {
      debugLine("\ncreateLogicalDrive() - discontiguous RAID group numbers");
      return reject(errors, "discontiguous RAID group numbers", 0);
    }
  }

  KorStorageDeviceSpaceGrabber extents(static_cast<uint32_t>(order.size()));
  for (size_t k = 0; k < order.size(); ++k) {
    const size_t i = order[k];
    const ChunkSpec& chunk = spec.chunks[i];
    const auto* attachment = static_cast<const KorPhysicalDeviceAttach*>(hardDrives[i]->getAttachment());
    KOR_STORAGE_DEVICE_SPACE& extent = extents.spaces[k];
    extent.device = attachment->storageDevice();
    // In 64 bits: a start or length past 4 GiB does not wrap onto another region.
    extent.start = static_cast<uint64_t>(chunk.startBlock) * kBlockBytes;
    extent.length = static_cast<uint64_t>(chunk.numBlocks) * kBlockBytes;
    // The usage the controller reports now: the tree's may be older than the disk's state.
    const uint32_t usage = usageNow(writer.handle, extent.device, attachment->record.storageDeviceUsage);
    if (usage == 1) continue;
    if (!needsPreparing(usage)) {
      debugLine("\ncreateLogicalDrive() - invalid KOR usage type (usage=%d)", static_cast<int>(usage));
      return reject(errors, "invalid member state", static_cast<int32_t>(i));
    }
    const KOR_STATUS prepared = KorInitStorageDeviceForKor(writer.handle, 1, &extent.device, 1);
    if (prepared != KOR_STATUS_SUCCESS) {
      errors.writeApiError("KorInitStorageDeviceForKor()", prepared);
      return RC_API_ERROR;
    }
  }

  const uint32_t count = static_cast<uint32_t>(order.size());
  const char* call = level == kRaid50 ? "KorCreateRAID50" : "KorCreatePrimaryContainer";
  KOR_STATUS status;
  if (level == kRaid50) {
    const uint32_t perGroup = count / (largestGroup + 1);
    status = KorCreateRAID50(writer.handle, &created, static_cast<KOR_CONTAINER_TYPE>(type), spec.name, perGroup, count,
                             extents.spaces, stripe, &params);
  } else {
    status = KorCreatePrimaryContainer(writer.handle, &created, static_cast<KOR_CONTAINER_TYPE>(type), spec.name, count,
                                       extents.spaces, stripe, &params);
  }
  int32_t result = RC_SUCCESS;
  if (status != KOR_STATUS_SUCCESS) {
    errors.writeApiError(level == kRaid50 ? "KorCreateRAID50()" : "KorCreatePrimaryContainer()", status);
    debugLine("\n%s() - FAILED (korStatus=%d)", call, static_cast<int>(status));
    debugLine("\n   specIN.getName()=%s", spec.name);
    result = RC_API_ERROR;
  } else {
    debugLine("\n%s() - SUCCESS", call);
  }
  errors.writeMiscErrors(created.containerNumber, 0);
  if (result != RC_SUCCESS) return result;

  KOR_CONTAINER_ARGS delay;
  std::memset(&delay, 0, sizeof delay);
  delay.delay = static_cast<uint32_t>(getKorDelay(EnumPriorityLevel(spec.taskPriority)));
  const KOR_STATUS delayed = KorContainer(writer.handle, created, KOR_CO_SET_DELAY, &delay);
  if (delayed != KOR_STATUS_SUCCESS) {
    // The container exists: the request still succeeded.
    errors.writeApiError("KorContainer(x, x, KOR_CO_SET_DELAY, x)", delayed);
    debugLine("\nKorContainer(KOR_CO_SET_DELAY) - FAILED (korStatus=%d)", static_cast<int>(delayed));
  }
  return RC_SUCCESS;
}
