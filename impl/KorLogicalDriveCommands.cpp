#include "impl/KorLogicalDriveCommands.h"

#include <cstring>

#include "apps/korapi/fa_ctcachepar.h"
#include "apps/korapi/fa_ctmorph.h"
#include "apps/korapi/fa_ctops.h"
#include "apps/korapi/fa_fib.h"
#include "apps/korapi/fa_readonly.h"
#include "impl/KorAdapterC.h"
#include "impl/KorCommandSupport.h"
#include "impl/KorGrabbers.h"
#include "impl/KorLogicalDriveC.h"
#include "impl/KorLogicalDriveInfo.h"

namespace {

const KorTargetKind kWrongType = {"KorLogicalDrive", "KorLogicalDrive", KorKindMismatch::WrongType};
const KorTargetKind kSilent = {"KorLogicalDrive", "KorLogicalDrive", KorKindMismatch::Silent};
const KorTargetKind kNamed = {"KorLogicalDrive", "KorLogicalDrive", KorKindMismatch::BadParam};

// The morph status of a container whose restart goes by the drive's own number.
constexpr uint32_t kMorphStatusByDriveNumber = 3;

KorLogicalDriveC* driveOf(StorObjectC* node) { return static_cast<KorLogicalDriveC*>(node); }

const uint8_t* recordOf(const KorLogicalDriveC* drive) {
  return drive->info != nullptr ? drive->info->record() : nullptr;
}

// The container a drive shows: the head of its container record. A drive without a record names
// no container, and is answered as a bad request rather than sent to the controller.
bool containerOf(const KorLogicalDriveC* drive, tag_KOR_CONTAINER& ref) {
  const uint8_t* record = recordOf(drive);
  if (record == nullptr) return false;
  std::memcpy(&ref, record, sizeof ref);
  return true;
}

// The type a morph that keeps the level passes: the extended type, or the type where the
// controller left that 0 (a 0 would make the container a volume).
uint32_t currentType(const uint8_t* record) {
  const uint32_t extended = korGetU32(record, kCiExtendedType);
  return extended != 0 ? extended : korGetU32(record, kCiType);
}

// Bytes of a chunk's blocks, never wrapped.
unsigned long long bytesOf(uint32_t blocks) { return static_cast<unsigned long long>(blocks) * 512ull; }

// A container operation with the drive's container and no argument.
int32_t operate(KorLogicalDriveC* drive, KorWriteHandleGrabber& writer, ApiParameterWriter& errors,
                KOR_CONTAINER_OPERATION op, const char* text, const tag_KOR_CONTAINER* other = nullptr) {
  tag_KOR_CONTAINER ref;
  if (other != nullptr) {
    ref = *other;
  } else if (!containerOf(drive, ref)) {
    return RC_BAD_PARAMETER;
  }
  return korCallResult(errors, text, KorContainer(writer.handle, ref, op, nullptr));
}

// After a started morph: the delay of its task. A failure is told and still counts as success,
// as the morph runs.
int32_t setDelay(KOR_HANDLE handle, const tag_KOR_CONTAINER& ref, EnumPriorityLevel priority,
                 ApiParameterWriter& errors) {
  KOR_CONTAINER_ARGS args;
  std::memset(&args, 0, sizeof args);
  args.delay = static_cast<uint32_t>(getKorDelay(priority));
  korCallResult(errors, "KorContainer(x, x, KOR_CO_SET_DELAY, x)", KorContainer(handle, ref, KOR_CO_SET_DELAY, &args));
  return RC_SUCCESS;
}

// A morph to `type` over the chunks' drives (the first chunk's blocks the new size), then its
// delay. A rejected chunk list, and anything thrown on the way, answer -2.
int32_t morphOver(KorLogicalDriveC* drive, KorWriteHandleGrabber& writer, ApiParameterWriter& errors,
                  const tag_KOR_CONTAINER& ref, uint32_t type, uint32_t stripe, const std::vector<ChunkSpec>& chunks,
                  EnumPriorityLevel priority) {
  try {
    KorStorageDeviceArrayGrabber devices(drive->controller, chunks, errors);
    const int32_t morphed =
        korCallResult(errors, "KorMorphContainer()",
                      KorMorphContainer(writer.handle, &ref, type, devices.count, devices.devices, stripe,
                                        bytesOf(chunks.front().numBlocks), 0));
    if (morphed != RC_SUCCESS) return morphed;
    return setDelay(writer.handle, ref, priority, errors);
  } catch (...) {
    return RC_BAD_PARAMETER;
  }
}

}  // namespace

// ---- delete, rename, state -------------------------------------------------------------------

KorDeleteLogicalDrive::KorDeleteLogicalDrive(StorObjectC* owner) : ApiDeleteLogicalDrive(owner) {}

int32_t KorDeleteLogicalDrive::deleteLogicalDrive(ApiParameterWriter& errors) {
  return korRunWorker(
      getOwner(), kWrongType, errors,
      [&](KorWriteHandleGrabber& writer) {
        return operate(driveOf(getOwner()), writer, errors, KOR_CO_DELETE_UNCONDITIONAL,
                       "KorContainer(x, x, KOR_CO_DELETE_UNCONDITIONAL, NULL)");
      },
      KorWorkerOrder::HandleFirst);
}

KorSetLogicalDriveName::KorSetLogicalDriveName(StorObjectC* owner) : ApiSetLogicalDriveName(owner) {}

int32_t KorSetLogicalDriveName::setLogicalDriveName(const char* name, ApiParameterWriter& errors) {
  // The drive's container record is read, so the target must be one of ours.
  const int32_t checked = korCheckKind(getOwner(), kSilent, errors);
  if (checked != RC_SUCCESS) return checked;
  if (name == nullptr || std::strlen(name) > kMaxName) return RC_BAD_NAME;
  KorWriteHandleGrabber writer(getOwner(), &errors);
  if (writer.handle == 0) return RC_ADAPTER_NOT_OPEN;
  tag_KOR_CONTAINER ref;
  if (!containerOf(driveOf(getOwner()), ref)) return RC_BAD_PARAMETER;
  KOR_CONTAINER_ARGS args;
  std::memset(&args, 0, sizeof args);
  std::memcpy(args.label, name, std::strlen(name));  // a full label has no terminator
  return korCallResult(errors, "KorContainer(x,x,KOR_CO_SET_LABEL,x)",
                       KorContainer(writer.handle, ref, KOR_CO_SET_LABEL, &args));
}

KorSetLogicalDriveState::KorSetLogicalDriveState(StorObjectC* owner) : ApiSetLogicalDriveState(owner) {}

int32_t KorSetLogicalDriveState::setLogicalDriveState(EnumLogicalDeviceState state, ApiParameterWriter& errors) {
  if (static_cast<int32_t>(state) != 2) {
    errors.writeBadParam("Logical drives can only be forced into the OKAY state", static_cast<int32_t>(state));
    return RC_BAD_PARAMETER;
  }
  return korRunWorker(
      getOwner(), kWrongType, errors,
      [&](KorWriteHandleGrabber& writer) {
        return operate(driveOf(getOwner()), writer, errors, KOR_CO_RESTORE_CONTAINER,
                       "KorContainer(x, x, KOR_CO_RESTORE_CONTAINER, NULL)");
      },
      KorWorkerOrder::HandleFirst);
}

// ---- morphs --------------------------------------------------------------------------------

KorSetStripeSize::KorSetStripeSize(StorObjectC* owner) : ApiSetStripeSize(owner) {}

int32_t KorSetStripeSize::setStripeSize(EnumStripeSize size, ApiParameterWriter& errors) {
  return korRunWorker(getOwner(), kSilent, errors, [&](KorWriteHandleGrabber& writer) {
    KorLogicalDriveC* drive = driveOf(getOwner());
    tag_KOR_CONTAINER ref;
    if (!containerOf(drive, ref)) return static_cast<int32_t>(RC_BAD_PARAMETER);
    return korCallResult(errors, "KorMorphContainer()",
                         KorMorphContainer(writer.handle, &ref, currentType(recordOf(drive)), 0, nullptr,
                                           getKorStripeSize(size), 0, 0));
  });
}

KorIncreaseLogicalDriveSize::KorIncreaseLogicalDriveSize(StorObjectC* owner) : ApiIncreaseLogicalDriveSize(owner) {}

int32_t KorIncreaseLogicalDriveSize::increaseLogicalDriveSize(const std::vector<ChunkSpec>& chunks,
                                                              EnumPriorityLevel priority, ApiParameterWriter& errors) {
  return korRunWorker(getOwner(), kSilent, errors, [&](KorWriteHandleGrabber& writer) {
    KorLogicalDriveC* drive = driveOf(getOwner());
    tag_KOR_CONTAINER ref;
    if (!containerOf(drive, ref)) return static_cast<int32_t>(RC_BAD_PARAMETER);
    return morphOver(drive, writer, errors, ref, currentType(recordOf(drive)), 0, chunks, priority);
  });
}

KorModifyLogicalDrive::KorModifyLogicalDrive(StorObjectC* owner) : ApiModifyLogicalDrive(owner) {}

int32_t KorModifyLogicalDrive::modifyLogicalDrive(const LogicalDriveSpec& spec, ApiParameterWriter& errors) {
  const int32_t checked = korCheckKind(getOwner(), kSilent, errors);
  if (checked != RC_SUCCESS) return checked;
  // The level alone decides the type: the spec's initialisation method is not used here.
  const uint32_t type = getKorRaidLevel(spec.raidLevel, EnumInitMethod(0));
  if (type == 0) {
    errors.writeBadParam("invalid RAID level", static_cast<int32_t>(spec.raidLevel));
    return RC_BAD_PARAMETER;
  }
  if (spec.chunks.empty()) {
    errors.writeBadParam("no members specified", 0);
    return RC_BAD_PARAMETER;
  }
  KorWriteHandleGrabber writer(getOwner(), &errors);
  if (writer.handle == 0) return RC_ADAPTER_NOT_OPEN;
  KorLogicalDriveC* drive = driveOf(getOwner());
  tag_KOR_CONTAINER ref;
  if (!containerOf(drive, ref)) return RC_BAD_PARAMETER;
  // A mirror has no stripe.
  const uint32_t stripe = type == 1 ? 0 : getKorStripeSize(spec.stripeSize);
  return morphOver(drive, writer, errors, ref, type, stripe, spec.chunks, EnumPriorityLevel(spec.taskPriority));
}

// ---- verify, caches, clear, restart ----------------------------------------------------------

KorSynchronizeLogicalDrive::KorSynchronizeLogicalDrive(StorObjectC* owner) : ApiSynchronizeLogicalDrive(owner) {}

int32_t KorSynchronizeLogicalDrive::synchronizeLogicalDrive(bool fix, ApiParameterWriter& errors) {
  return korRunWorker(getOwner(), kNamed, errors, [&](KorWriteHandleGrabber& writer) {
    return operate(driveOf(getOwner()), writer, errors, fix ? KOR_CO_SCRUB : KOR_CO_CHECK, "KorContainer(x,x,x,x)");
  });
}

KorSetLogicalDriveCache::KorSetLogicalDriveCache(StorObjectC* owner) : ApiSetLogicalDriveCache(owner) {}

int32_t KorSetLogicalDriveCache::setLogicalDriveCache(EnumLogicalDriveCacheMode read, EnumLogicalDriveCacheMode write,
                                                      ApiParameterWriter& errors) {
  return korRunWorker(getOwner(), kNamed, errors, [&](KorWriteHandleGrabber& writer) {
    KorLogicalDriveC* drive = driveOf(getOwner());
    const int32_t r = static_cast<int32_t>(read);
    const int32_t w = static_cast<int32_t>(write);
    const auto refuse = [&](const char* text) {
      errors.writeBadParam(text, 0);
      return static_cast<int32_t>(RC_BAD_PARAMETER);
    };
    if (r == LD_CACHE_NO_CHANGE && w == LD_CACHE_NO_CHANGE)
      return refuse("Both read/write cache settings set to LD_CACHE_NO_CHANGE");
    // Bit 0 of the read word turns the read cache on; of the write word, bit 1 turns the write
    // cache on and bit 0 on only while the battery protects it. A mode outside 0 to 4 (a
    // negative one too) is unknown.
    tag_KOR_CONTAINER_PARAMS params = {0, 0};
    switch (r) {
      case LD_CACHE_NOT_SUPPORTED: return refuse("LD_CACHE_NOT_SUPPORTED invalid");
      case 1: params.readCache = 0; break;
      case 2: params.readCache = 1; break;
      case LD_CACHE_WHEN_PROTECTED: return refuse("LD_CACHE_WHEN_PROTECTED is not supported for read");
      case LD_CACHE_NO_CHANGE: params.readCache = drive->readCacheSetting == 2 ? 1 : 0; break;
      default: return refuse("Unknown value passed for readCacheSettingIN");
    }
    switch (w) {
      case LD_CACHE_NOT_SUPPORTED: return refuse("LD_CACHE_NOT_SUPPORTED invalid");
      case 1: params.writeCache = 0; break;
      case 2: params.writeCache = 2; break;
      case LD_CACHE_WHEN_PROTECTED: params.writeCache = 1; break;
      case LD_CACHE_NO_CHANGE:
        params.writeCache = drive->writeCacheSetting == 2 ? 2 : drive->writeCacheSetting == 3 ? 1 : 0;
        break;
      default: return refuse("Unknown value passed for writeCacheSettingIN");
    }
    tag_KOR_CONTAINER ref;
    if (!containerOf(drive, ref)) return static_cast<int32_t>(RC_BAD_PARAMETER);
    return korCallResult(errors, "KorContainerSetCacheParams(x,x,x)",
                         KorContainerSetCacheParams(writer.handle, &ref, &params));
  });
}

KorInitializeLogicalDrive::KorInitializeLogicalDrive(StorObjectC* owner) : ApiInitializeLogicalDrive(owner) {}

int32_t KorInitializeLogicalDrive::initializeLogicalDrive(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                                          ApiParameterWriter& errors) {
  return korRunWorker(getOwner(), kNamed, errors, [&](KorWriteHandleGrabber& writer) {
    return operate(driveOf(getOwner()), writer, errors, KOR_CO_ZERO_ALWAYS, "KorContainer(x,x,KOR_CO_ZERO_ALWAYS,x)");
  });
}

KorRestartLogicalDriveMigration::KorRestartLogicalDriveMigration(StorObjectC* owner)
    : ApiRestartLogicalDriveMigration(owner) {}

int32_t KorRestartLogicalDriveMigration::restartLogicalDriveMigration(ApiParameterWriter& errors) {
  return korRunWorker(getOwner(), kNamed, errors, [&](KorWriteHandleGrabber& writer) {
    KorLogicalDriveC* drive = driveOf(getOwner());
    tag_KOR_CONTAINER ref;
    if (!containerOf(drive, ref)) return static_cast<int32_t>(RC_BAD_PARAMETER);
    // A morph in this state is known to the controller by the drive's own number.
    if (korGetU32(recordOf(drive), kCiMorphStatus) == kMorphStatusByDriveNumber) ref.containerNumber = drive->logicalDriveID;
    return operate(drive, writer, errors, KOR_CO_RESTART_MORPH, "KorContainer(x,x,KOR_CO_RESTART_MORPH,x)", &ref);
  });
}
