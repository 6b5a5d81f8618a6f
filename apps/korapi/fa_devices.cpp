// Channels, storage devices and SMART settings of an open adapter, and the walks over them.
#include "apps/korapi/fa_devices.h"

#include <cstring>
#include <memory>
#include <new>

#include "apps/korapi/fa_blink.h"
#include "apps/korapi/fa_diskset.h"
#include "apps/korapi/fa_swsector.h"
#include "apps/korapi/fa_tasks.h"
#include "apps/korapi/fa_utilities.h"

namespace {

// The context keeps the mode of its first ten channels; the bus information's per-channel
// byte arrays hold ten entries as well.
constexpr uint32_t kKeptChannels = sizeof(KORAPI_CONTEXT::channelState) / sizeof(uint32_t);
constexpr uint32_t kClusterEntries = 16;
// The normal end of a walk: no device after the given one.
constexpr KOR_STATUS kNoFurtherDevice = static_cast<KOR_STATUS>(10);
// One walk asks for at most every firmware id once.
constexpr uint32_t kWalkBudget = 0x10000;

constexpr size_t kBusInfoInitiator = 12;
constexpr size_t kBusInfoState = 22;
constexpr size_t kBusInfoBusType = 36;
constexpr size_t kBusInfoExtra = 76;

constexpr size_t kProbeRemovable = 44;
constexpr size_t kProbeVendorSpecific = 60;
constexpr size_t kProbeNegotiation = 104;
constexpr size_t kProbeWide = 105;
constexpr size_t kProbeSpeed = 106;
constexpr size_t kProbeSpeedValid = 107;
constexpr size_t kProbeSpeedWord = 112;

constexpr size_t kDriveInfoCreator = 8;   // u64, the disk set's creator
constexpr size_t kDriveInfoOnline = 80;
constexpr size_t kDriveInfoState = 88;

constexpr int kLunSevenBits = 7 << 4;  // the LUN field of a firmware id

constexpr uint32_t kSliceNone = 1;
constexpr uint32_t kSliceLegacy = 3;
constexpr uint32_t kSlicePartner = 7;

// Partner calls go one level deep: the partner answers for its own devices.
thread_local int partnerDepth = 0;

class PartnerCall {
 public:
  PartnerCall() { ++partnerDepth; }
  ~PartnerCall() { --partnerDepth; }
  PartnerCall(const PartnerCall&) = delete;
  PartnerCall& operator=(const PartnerCall&) = delete;
};

// A call left to the cluster partner. It is made after this adapter's frame has ended, so that
// a call never waits for the partner's API mutex while holding its own: two partners asking
// each other at the same time cannot deadlock.
struct PartnerAsk {
  enum Kind { kNone, kRedirect, kOwner };
  Kind kind = kNone;
  KOR_HANDLE partner = 0;
  KOR_STORAGE_DEVICE device = {};  // as the partner addresses it
};

uint32_t generalWord(const KORAPI_CONTEXT* ctx, size_t offset) { return korGetU32(ctx->generalInfo.bytes, offset); }

bool channelHasMode(const KORAPI_CONTEXT* ctx, uint32_t bus, uint32_t mode) {
  // A bus the adapter does not have (a probe's 255, say) is no channel of any mode.
  if (bus >= generalWord(ctx, kGeneralInfoBusCount) || bus >= kKeptChannels) return false;
  return ctx->channelState[bus] == mode;
}

KOR_SCSI_DEVICE scsiPartOf(const KOR_STORAGE_DEVICE& device) {
  KOR_SCSI_DEVICE part = {};
  part.bus = device.bus;
  part.target = device.target;
  part.lun = device.lun;
  part.reserved = device.zero;
  part.adapterSerial = device.adapterId;
  return part;
}

uint32_t bigEndian(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
         static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

// The firmware id to read: the given device itself, or the device the controller lists after
// it (or first). 1 and *id, 7 without a device for `next` 0, 12 for an address without an id
// (never sent), 10 when the controller names no further device or does not move on.
KOR_STATUS deviceToRead(KORAPI_CONTEXT* ctx, int next, const KOR_STORAGE_DEVICE* device, const int* after,
                        int* id) {
  int asked = -1;
  if (after != nullptr) {
    asked = *after;
  } else if (device != nullptr) {
    KOR_STORAGE_DEVICE address = *device;
    // A walk goes on from any device the controller listed, whatever kind its probe gave.
    if (next != 0) address.kind = 0;
    asked = SCSI_GetInternalID(ctx, &address);
    if (asked == -1) return KOR_STS_NO_SUCH_DEVICE;
  } else if (next == 0) {
    return KOR_STS_MISSING_ARGUMENT;
  }
  if (next == 0) {
    *id = asked;
    return KOR_STATUS_SUCCESS;
  }
  uint8_t request[12] = {};
  if (asked != -1) {
    korPutU32(request, 0, static_cast<uint32_t>(asked));
    korPutU32(request, 4, static_cast<uint32_t>(asked));
    korPutU32(request, 8, 2);
  } else {
    korPutU32(request, 8, 1);
  }
  if (SCSI_sendfib(ctx, 0, KOR_SCSI_FIND_DEVICE, request, sizeof request, 0) != KOR_STATUS_SUCCESS)
    return kNoFurtherDevice;
  const uint32_t found = korGetU32(request, 0);
  if (found >= static_cast<uint32_t>(kKorNoDevice) || static_cast<int>(found) == asked) return kNoFurtherDevice;
  *id = static_cast<int>(found);
  return KOR_STATUS_SUCCESS;
}

void clearDriveInfoWords(KOR_STORAGE_DEVICE_INFO* info) {
  std::memset(info->driveInfo.bytes, 0, 16);  // the disk-set id: number and creator
  korPutU32(info->driveInfo.bytes, kDriveInfoState, 0);
}

// A managed disk whose contents cannot be read: nothing of it is to be used.
void markUnreadable(KOR_STORAGE_DEVICE_INFO* info) {
  info->numBlocks = 0;
  info->sizeWord1 = 0;
  info->isBlinking = 0;
  info->transferSpeed = 0;
  info->failoverSpaceUsage = 0;
  info->taskInProgress = 0;
  clearDriveInfoWords(info);
  info->cachePolicy = 0;
  info->storageDeviceUsage = 3;
  info->deviceState = 2;
}

void markNotHere(KOR_STORAGE_DEVICE_INFO* info, uint32_t usage) {
  info->failoverSpaceUsage = 0;
  info->taskInProgress = 0;
  info->storageDeviceUsage = usage;
  info->deviceState = 3;
}

// What one pass of the storage-device step decided: a result, or the id to go on after.
struct StepOutcome {
  KOR_STATUS status;
  bool moveOn;
  int after;
};

StepOutcome done(KOR_STATUS status) { return {status, false, -1}; }

void fillIdentity(const EnhancedGetDeviceProbeInfo_CSS& probe, KOR_STORAGE_DEVICE* device) {
  const uint8_t* p = probe.bytes;
  device->kind = SCSI_GetDeviceProbeInfoIsSupported(&probe, kProbeInfoDeviceKind)
                     ? TranslateFwDevTypeToKorDevType(static_cast<_E_CSS_DEVICE_TYPE>(korGetU32(p, kProbeInfoDeviceKind)))
                     : 0;
  device->bus = p[kProbeInfoBus];
  device->target = p[kProbeInfoTarget];
  device->lun = p[kProbeInfoLun];
}

// Speed and interface class from the probe's negotiation fields.
void fillTransfer(const EnhancedGetDeviceProbeInfo_CSS& probe, KOR_STORAGE_DEVICE_INFO* info) {
  const uint8_t* p = probe.bytes;
  uint8_t flags = p[kProbeNegotiation];
  const bool wide = (p[kProbeWide] & 1) != 0;
  if (info->device.kind != 0 || ((flags & 0x20) != 0 && p[kProbeSpeedValid] != 0)) {
    if (SCSI_GetDeviceProbeInfoIsSupported(&probe, kProbeSpeedWord))
      info->transferSpeed = korGetU32(p, kProbeSpeedWord);
    else
      info->transferSpeed = static_cast<uint32_t>(p[kProbeSpeed]) * (wide ? 2u : 1u);
  } else {
    info->transferSpeed = 1;
    flags = static_cast<uint8_t>(flags & ~0x05);
  }
  if (SCSI_GetDeviceProbeInfoIsSupported(&probe, kProbeInfoBusType)) {
    info->interfaceClass =
        TranslateFwBusTypeToKorChannel(static_cast<_E_CSS_BUS_TYPE>(korGetU32(p, kProbeInfoBusType)));
    return;
  }
  const uint32_t speed = info->transferSpeed;
  if (speed > 300)
    info->interfaceClass = 10;
  else if (speed > 150)
    info->interfaceClass = 9;
  else if (speed > 60)
    info->interfaceClass = 7;
  else if ((flags & 0x01) != 0)
    info->interfaceClass = wide ? 6 : 5;
  else if ((flags & 0x04) != 0)
    info->interfaceClass = wide ? 4 : 3;
  else
    info->interfaceClass = wide ? 2 : 1;
}

// Ownership of a disk on a shared bus. True when the disk is this adapter's and the step goes
// on with its usage; false when *outcome holds the result, or *ask the partner's part of it.
bool ownedHere(KORAPI_CONTEXT* ctx, KOR_HANDLE handle, uint32_t sliceType, KOR_STORAGE_DEVICE_INFO* info,
               StepOutcome* outcome, PartnerAsk* ask) {
  *outcome = done(KOR_STATUS_SUCCESS);
  if (sliceType == kSliceLegacy && korGetU32(info->driveInfo.bytes, kDriveInfoCreator) == 0 &&
      korGetU32(info->driveInfo.bytes, kDriveInfoCreator + 4) == 0) {
    markNotHere(info, 2);
    return false;
  }
  // An owner id of 0 (no owner, or a failed query) is nobody's.
  const uint64_t owner = DS_InfoOwner(info->driveInfo);
  if (owner != 0 && owner == KorGetOwnerId(handle)) return true;
  const KOR_HANDLE partner = ctx->partnerHandle;
  if (partner == 0 || owner == 0 || owner != KorGetOwnerId(partner) || partnerDepth != 0) {
    markNotHere(info, 4);
    return false;
  }
  if (KorMapToPartnersPerspective(handle, &info->device, &ask->device) != KOR_STATUS_SUCCESS) {
    markNotHere(info, 3);
    return false;
  }
  uint32_t partnerSerial = 0;
  const uint32_t entries = ctx->adapterCount < 16 ? ctx->adapterCount : 16;
  for (uint32_t k = 0; k < entries; ++k)
    if (ctx->adapterTable[k].handle == partner) partnerSerial = ctx->adapterTable[k].serialNumber;
  ask->device.adapterId = partnerSerial;
  ask->kind = PartnerAsk::kOwner;
  ask->partner = partner;
  return false;
}

// The partner's view of a disk it owns, asked outside this adapter's frame: its usage and state
// are the disk's.
KOR_STATUS takePartnersView(const PartnerAsk& ask, KOR_STORAGE_DEVICE_INFO* info) {
  std::unique_ptr<KOR_STORAGE_DEVICE_INFO> theirs(new (std::nothrow) KOR_STORAGE_DEVICE_INFO());
  if (!theirs) return KOR_STS_OUT_OF_MEMORY;
  KOR_STATUS status;
  {
    PartnerCall call;
    status = KorApiInternalGetStorageDeviceInfo(ask.partner, 0, &ask.device, theirs.get());
  }
  if (status != KOR_STATUS_SUCCESS) {
    markNotHere(info, 0);
    return KOR_STATUS_SUCCESS;
  }
  info->failoverSpaceUsage = theirs->failoverSpaceUsage;
  info->taskInProgress = theirs->taskInProgress;
  info->deviceState = theirs->deviceState;
  info->storageDeviceUsage = theirs->storageDeviceUsage;
  korPutU32(info->driveInfo.bytes, kDriveInfoOnline, korGetU32(theirs->driveInfo.bytes, kDriveInfoOnline));
  info->device.adapterId = ask.device.adapterId;
  return KOR_STATUS_SUCCESS;
}

// Steps 5 to 15 for the firmware id `id`.
StepOutcome readStorageDevice(KORAPI_CONTEXT* ctx, KOR_HANDLE handle, int next, int id,
                              KOR_STORAGE_DEVICE_INFO* info, PartnerAsk* ask) {
  EnhancedGetDeviceProbeInfo_CSS probe;
  const KOR_STATUS probed = SCSI_GetDeviceProbeInfo(ctx, id, &probe);
  if (probed != KOR_STATUS_SUCCESS) return done(probed);
  const uint8_t* p = probe.bytes;

  fillIdentity(probe, &info->device);
  info->adapterManaged = (p[kProbeInfoFlags] >> 1) & 1;
  info->peripheralType = p[kProbeInfoDeviceType] & 0x1F;
  info->removable = (p[kProbeRemovable] >> 7) & 1;
  std::memcpy(info->vendorId, p + 0, sizeof info->vendorId);
  std::memcpy(info->productId, p + 8, sizeof info->productId);
  std::memcpy(info->revision, p + 24, sizeof info->revision);
  std::memcpy(info->vendorSpecific, p + kProbeVendorSpecific, sizeof info->vendorSpecific);
  fillTransfer(probe, info);

  info->subCommand88Value = 0;
  if (info->adapterManaged != 0) {
    uint8_t answer[4] = {};
    if (SCSI_sendfib(ctx, id, kScsiSubIdentify88, answer, sizeof answer, 0) == KOR_STATUS_SUCCESS)
      info->subCommand88Value = korGetU32(answer, 0);
  }
  const uint32_t features = generalWord(ctx, kGeneralInfoFeatureBits);
  info->isCandidateSpare = (features & kFeatureSwSector) != 0 && ctx->swSectorDisabled == 0 &&
                                   info->peripheralType == 0
                               ? CT_IsCandidateSpare(ctx, id)
                               : 0;

  if (info->adapterManaged == 0 || info->peripheralType != 0) {
    info->numBlocks = 0;
    info->sizeWord1 = 0;
    info->isBlinking = 0;
    info->failoverSpaceUsage = 0;
    info->taskInProgress = 0;
    info->storageDeviceUsage = 0;
    korPutU32(info->driveInfo.bytes, kDriveInfoState, 0);
    info->deviceState = 2;
    info->cachePolicy = 1;
    const uint32_t type = info->peripheralType;
    if (type == 3 || type == 14) {
      info->enclosureServices = 1;
      info->peripheralType = 3;
      if (type == 14 || std::memcmp(info->vendorSpecific + 8, "ZVKNOR", 6) == 0) {
        info->enclosureServices = 3;
        // One enclosure manager answers on every LUN of its target: list it once and go on
        // behind its last LUN (the controller's own id with the LUN field at 7).
        if (next != 0 && info->device.lun != 0) return {KOR_STATUS_SUCCESS, true, id | kLunSevenBits};
      } else if (std::memcmp(info->vendorSpecific + 8, "SAF-TE", 6) == 0) {
        info->enclosureServices = 2;
      }
    }
    return done(KOR_STATUS_SUCCESS);
  }

  uint8_t size[12] = {};
  if (SCSI_sendfib(ctx, id, KOR_SCSI_CAPACITY, size, sizeof size, 0) != KOR_STATUS_SUCCESS) {
    markUnreadable(info);
    return done(KOR_STATUS_SUCCESS);
  }
  const int slice = CT_GetSliceFromDriveHandle(ctx, static_cast<unsigned>(id), 0, nullptr);
  unsigned word6 = 0, word7 = 0, sliceType = kSliceNone;
  // A slice or partition table that cannot be read is told in the record: a walk goes on.
  if (slice >= 0) {
    try {
      CT_GetSliceInfo(ctx, static_cast<unsigned>(slice), &word6, &word7, nullptr, nullptr, nullptr, &sliceType);
    } catch (KOR_STATUS) {
      word6 = word7 = 0;
      sliceType = kSliceNone;
    }
  }
  info->numBlocks = korGetU32(size, 0);
  info->sizeWord1 = korGetU32(size, 4);
  info->maxUsableBlocks = word7;
  info->numUsableBlocks = word6;
  info->isBlinking = ctx->blinkManager != nullptr ? static_cast<uint32_t>(ctx->blinkManager->IsDriveBlinking(&info->device)) : 0;
  if ((features & kDevicesFeatureCachePolicy) == 0) {
    info->cachePolicy = 2;
  } else {
    try {
      int policy = 0;
      CT_GetDeviceCachePolicy(ctx, static_cast<unsigned>(id), &policy);
      info->cachePolicy = policy != 0 ? 3 : 4;
    } catch (KOR_STATUS) {
      info->cachePolicy = 0;
    }
  }

  uint32_t shared = 0;
  KorGetDriveInfo(handle, static_cast<uint32_t>(id), &info->driveInfo, &shared);
  info->sharedBus = shared;
  if (shared != 0) {
    StepOutcome outcome;
    if (!ownedHere(ctx, handle, sliceType, info, &outcome, ask)) return outcome;
  }

  if (sliceType == kSlicePartner) {
    markNotHere(info, 5);
    return done(KOR_STATUS_SUCCESS);
  }
  if (slice < 0) {
    if (next != 0) return {KOR_STATUS_SUCCESS, true, id};
    return done(KOR_STS_NO_SUCH_DEVICE);
  }
  info->deviceState = 0;
  int mbr = 2;  // not readable
  try {
    mbr = CT_MbrExists(ctx, static_cast<unsigned>(slice));
  } catch (KOR_STATUS) {
  }
  info->storageDeviceUsage = mbr == 1 ? 1 : mbr == 2 ? 3 : sliceType == kSliceLegacy ? 2 : 0;
  if (info->storageDeviceUsage == 3) {
    markUnreadable(info);
    return done(KOR_STATUS_SUCCESS);
  }
  info->failoverSpaceUsage = CT_GetSliceFailoverCount(ctx, static_cast<unsigned>(slice));
  info->taskInProgress = AIF_GetTaskListForScsi(ctx, static_cast<uint32_t>(id), nullptr) != 0 ? 1 : 0;
  return done(KOR_STATUS_SUCCESS);
}

// A single device the partner holds is left to it in *ask.
bool leftToPartner(KORAPI_CONTEXT* ctx, KOR_HANDLE handle, int next, const KOR_STORAGE_DEVICE* device,
                   PartnerAsk* ask, KOR_STATUS* status) {
  if (next != 0 || device == nullptr || partnerDepth != 0) return false;
  const KOR_SCSI_DEVICE part = scsiPartOf(*device);
  const KOR_HANDLE holder = GetRelevantAdapterForScsi(ctx, &part);
  if (holder == 0) return false;
  *status = KorMapToPartnersPerspective(handle, device, &ask->device);
  if (*status == KOR_STATUS_SUCCESS) {
    ask->kind = PartnerAsk::kRedirect;
    ask->partner = holder;
  }
  return true;
}

KOR_STATUS storageDeviceStep(KORAPI_CONTEXT* ctx, KOR_HANDLE handle, int next, const KOR_STORAGE_DEVICE* device,
                             KOR_STORAGE_DEVICE_INFO* info, PartnerAsk* ask) {
  if (info == nullptr) return KOR_STS_MISSING_ARGUMENT;
  KOR_STATUS redirected = KOR_STATUS_SUCCESS;
  if (leftToPartner(ctx, handle, next, device, ask, &redirected)) return redirected;
  if (ctx->connectionKind == 1) return KOR_STS_NOT_SUPPORTED;

  const int* after = nullptr;
  int afterId = -1;
  for (uint32_t budget = 0; budget < kWalkBudget; ++budget) {
    info->device.adapterId = generalWord(ctx, kGeneralInfoSerialLow);
    info->enclosureServices = 0;
    int id = -1;
    const KOR_STATUS found = deviceToRead(ctx, next, device, after, &id);
    if (found != KOR_STATUS_SUCCESS) return found;
    const StepOutcome outcome = readStorageDevice(ctx, handle, next, id, info, ask);
    if (!outcome.moveOn) return outcome.status;
    afterId = outcome.after;
    after = &afterId;
  }
  return kNoFurtherDevice;
}

KOR_STATUS smartStep(KORAPI_CONTEXT* ctx, KOR_HANDLE handle, int next, const KOR_STORAGE_DEVICE* device,
                     KOR_SMART_DATA* data, PartnerAsk* ask) {
  if (data == nullptr) return KOR_STS_MISSING_ARGUMENT;
  // Only a single device is handed to the partner: a walk stays on this adapter's list.
  KOR_STATUS redirected = KOR_STATUS_SUCCESS;
  if (leftToPartner(ctx, handle, next, device, ask, &redirected)) return redirected;
  int id = -1;
  KOR_STATUS status = deviceToRead(ctx, next, device, nullptr, &id);
  EnhancedGetDeviceProbeInfo_CSS probe;
  if (status == KOR_STATUS_SUCCESS) status = SCSI_GetDeviceProbeInfo(ctx, id, &probe);
  if (status != KOR_STATUS_SUCCESS) {
    if (next != 0 || device == nullptr) return status;
    data->device = *device;
    return KOR_STS_NO_SUCH_DEVICE;
  }
  const uint8_t* p = probe.bytes;
  std::memset(data, 0, sizeof *data);
  fillIdentity(probe, &data->device);
  const KOR_STORAGE_DEVICE address = data->device;
  if ((p[kProbeInfoFlags] & 1) == 0) return KOR_STATUS_SUCCESS;
  if (CT_GetSliceFromDriveHandle(ctx, static_cast<unsigned>(id), 0, nullptr) == -1) return KOR_STATUS_SUCCESS;
  uint8_t page[140] = {};
  page[0] = kSmartPageCurrent;
  page[8] = 12;
  SCSI_sendfib(ctx, id, KOR_SCSI_MODE_SENSE, page, sizeof page, 1);
  // Only a disk the adapter manages has valid SMART settings.
  if ((p[kProbeInfoDeviceType] & 0x1F) != 0 || (p[kProbeInfoFlags] & 2) == 0) return KOR_STATUS_SUCCESS;
  const uint8_t* current = page + 9;
  data->smartValid = 1;
  data->mrie = current[3] & 0x0F;
  data->dexcpt = (current[2] >> 3) & 1;
  data->logErr = current[2] & 1;
  data->perf = (current[2] >> 7) & 1;
  data->reportCount = bigEndian(current + 8);
  data->intervalTimer = bigEndian(current + 4);
  data->test = (current[2] >> 2) & 1;

  uint8_t errors[8] = {};
  if (SCSI_sendfib(ctx, id, KOR_SCSI_SMART_ERROR_COUNT, errors, sizeof errors, 0) != KOR_STATUS_SUCCESS) {
    std::memset(data, 0, sizeof *data);
    data->device = address;
    return KOR_STATUS_SUCCESS;
  }
  data->errorCount = korGetU32(errors, 0);

  uint8_t changeable[140] = {};
  changeable[0] = kSmartPageChangeable;
  changeable[8] = 12;
  SCSI_sendfib(ctx, id, KOR_SCSI_MODE_SENSE, changeable, sizeof changeable, 1);
  const uint8_t* c = changeable + 9;
  data->mrieChangeable = (c[3] & 0x0F) != 0 ? 1 : 0;
  data->dexcptChangeable = (c[2] >> 3) & 1;
  data->logErrChangeable = c[2] & 1;
  data->perfChangeable = (c[2] >> 7) & 1;
  data->reportCountChangeable = c[8] != 0 ? 1 : 0;
  data->intervalTimerChangeable = c[4] != 0 ? 1 : 0;
  data->testChangeable = (c[2] >> 2) & 1;
  return KOR_STATUS_SUCCESS;
}

// The walk over one of the per-device steps, stepping over channels of other modes.
// Each step runs in a frame of its own, outside the walk's, so that a step can leave its
// partner's part until its frame has ended.
template <typename Record, typename Step>
KOR_STATUS walk(KOR_HANDLE handle, int next, const KOR_STORAGE_DEVICE* device, Record* record, uint32_t mode,
                Step step) {
  const KOR_STATUS checked = korApiFrame(handle, KOR_FRAME_READ_ONLY, nullptr, [&](KORAPI_CONTEXT* ctx) {
    if (next == 0) PCK_ValidateChannelMode(ctx, mode, device, 1);
    return record != nullptr ? KOR_STATUS_SUCCESS : KOR_STS_MISSING_ARGUMENT;
  });
  if (checked != KOR_STATUS_SUCCESS) return checked;
  const KOR_STORAGE_DEVICE* asked = device;
  KOR_STORAGE_DEVICE previous;
  for (uint32_t budget = 0; budget < kWalkBudget; ++budget) {
    const KOR_STATUS status = step(handle, next, asked, record);
    if (status != KOR_STATUS_SUCCESS || next == 0) return status;
    bool ofTheMode = false;
    const KOR_STATUS seen = korApiFrame(handle, KOR_FRAME_READ_ONLY, nullptr, [&](KORAPI_CONTEXT* ctx) {
      ofTheMode = channelHasMode(ctx, record->device.bus, mode);
      return KOR_STATUS_SUCCESS;
    });
    if (seen != KOR_STATUS_SUCCESS) return seen;
    if (ofTheMode) return KOR_STATUS_SUCCESS;
    previous = record->device;
    asked = &previous;
  }
  return kNoFurtherDevice;
}

uint32_t channelTypeOfAdapter(const KORAPI_CONTEXT* ctx) {
  const uint32_t kind = generalWord(ctx, kGeneralInfoAdapterKind);
  if (kind == 5) return 6;
  if (kind >= 7 && kind <= 9) return 7;
  if (kind >= 10 && kind <= 17) return 9;
  if (kind == 18) return (generalWord(ctx, kDevicesInfoOptions) & 0x80) != 0 ? 10 : 9;
  if (kind >= 19 && kind <= 21) return 10;
  return 0;
}

uint32_t channelStateOf(uint8_t firmware) {
  switch (firmware) {
    case 1:
      return 0;
    case 0:
      return 1;
    case 2:
      return 2;
    case 3:
      return 3;
    default:
      return 4;
  }
}

}  // namespace

KOR_STATUS EnumChannelsOfMode(KOR_HANDLE handle, void* callbackContext, KOR_CHANNEL_CALLBACK callback,
                              uint32_t mode) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, nullptr, [&](KORAPI_CONTEXT* ctx) {
    EnhancedGetBusInfo_CSS bus;
    if (SCSI_GetBusInfo(ctx, &bus) != KOR_STATUS_SUCCESS) return KOR_STS_NOT_IMPLEMENTED;
    uint32_t mask = 0;
    uint32_t entries = kClusterEntries;
    CL_BUS_MAP_ENTRY map[kClusterEntries];
    const bool clustered =
        KorGetClusterInfo(handle, nullptr, nullptr, nullptr, &mask, &entries, map) == KOR_STATUS_SUCCESS;
    const uint32_t announced = korGetU32(bus.bytes, kBusInfoBusCount);
    // The per-channel arrays of the bus information and the context hold ten channels.
    const uint32_t channels = announced < kKeptChannels ? announced : kKeptChannels;
    const bool busTypes = SCSI_GetBusInfoIsSupported(&bus, kBusInfoBusType) != 0;
    const bool extras = SCSI_GetBusInfoIsSupported(&bus, kBusInfoExtra) != 0;
    _tagKOR_CHANNEL_ENUM_INFO record = {};
    for (uint32_t i = 0; i < channels; ++i) {
      if (ctx->channelState[i] != mode) continue;
      record.channel = i;
      record.initiatorId = static_cast<int8_t>(bus.bytes[kBusInfoInitiator + i]);
      record.busInfoWord8 = korGetU32(bus.bytes, kBusInfoHighestTarget);
      record.channelType =
          busTypes ? TranslateFwBusTypeToKorChannel(static_cast<_E_CSS_BUS_TYPE>(korGetU32(bus.bytes, kBusInfoBusType + 4 * i)))
                   : channelTypeOfAdapter(ctx);
      record.zero = 0;
      record.shared = clustered ? (mask >> i) & 1 : 0;
      record.partnerMap[0] = clustered ? static_cast<int32_t>(map[i].partnerBus) : -1;
      record.partnerMap[1] = clustered ? static_cast<int32_t>(map[i].second) : -1;
      record.channelState = channelStateOf(bus.bytes[kBusInfoState + i]);
      record.channelExtra = extras ? bus.bytes[kBusInfoExtra + i]
                                   : announced == 1 ? generalWord(ctx, kDevicesInfoSupplementWord) : 0;
      if (callback != nullptr) callback(channels, &record, callbackContext);
    }
    return KOR_STATUS_SUCCESS;
  });
}

KOR_STATUS KorApiInternalGetStorageDeviceInfo(KOR_HANDLE handle, int next, const KOR_STORAGE_DEVICE* device,
                                              KOR_STORAGE_DEVICE_INFO* info) {
  PartnerAsk ask;
  const KOR_STATUS status = korApiFrame(handle, KOR_FRAME_READ_ONLY, nullptr, [&](KORAPI_CONTEXT* ctx) {
    return storageDeviceStep(ctx, handle, next, device, info, &ask);
  });
  if (status != KOR_STATUS_SUCCESS || ask.kind == PartnerAsk::kNone) return status;
  if (ask.kind == PartnerAsk::kOwner) return takePartnersView(ask, info);
  KOR_STATUS theirs;
  {
    PartnerCall call;
    theirs = KorApiInternalGetStorageDeviceInfo(ask.partner, 0, &ask.device, info);
  }
  info->device.bus = static_cast<uint8_t>(KorMapPartnerToLocalBus(handle, info->device.bus));
  return theirs;
}

KOR_STATUS KorApiInternalGetSmartDeviceInfo(KOR_HANDLE handle, int next, const KOR_STORAGE_DEVICE* device,
                                            KOR_SMART_DATA* data) {
  PartnerAsk ask;
  const KOR_STATUS status = korApiFrame(handle, KOR_FRAME_READ_ONLY, nullptr,
                                        [&](KORAPI_CONTEXT* ctx) { return smartStep(ctx, handle, next, device, data, &ask); });
  if (status != KOR_STATUS_SUCCESS || ask.kind == PartnerAsk::kNone) return status;
  KOR_STATUS theirs;
  {
    PartnerCall call;
    theirs = KorApiInternalGetSmartDeviceInfo(ask.partner, 0, &ask.device, data);
  }
  data->device.bus = static_cast<uint8_t>(KorMapPartnerToLocalBus(handle, data->device.bus));
  return theirs;
}

KOR_STATUS WalkStorageDevices(KOR_HANDLE handle, int next, const KOR_STORAGE_DEVICE* device,
                              KOR_STORAGE_DEVICE_INFO* info, uint32_t mode) {
  return walk(handle, next, device, info, mode, KorApiInternalGetStorageDeviceInfo);
}

KOR_STATUS WalkSmartDevices(KOR_HANDLE handle, int next, const KOR_STORAGE_DEVICE* device, KOR_SMART_DATA* data,
                            uint32_t mode) {
  return walk(handle, next, device, data, mode, KorApiInternalGetSmartDeviceInfo);
}

KOR_STATUS WalkSmartDevicesWith(KOR_HANDLE handle, int next, const KOR_STORAGE_DEVICE* device, KOR_SMART_DATA* data,
                                uint32_t mode, KorSmartStep step) {
  return walk(handle, next, device, data, mode, step);
}

KOR_STATUS KorGetStorageDeviceInfo(KOR_HANDLE handle, int next, const KOR_STORAGE_DEVICE* device,
                                   KOR_STORAGE_DEVICE_INFO* info) {
  KorApiEntryExit trace("KorGetStorageDeviceInfo");
  return WalkStorageDevices(handle, next, device, info, 1);
}

KOR_STATUS KorGetScsiStorageDeviceInfo(KOR_HANDLE handle, int next, const KOR_STORAGE_DEVICE* device,
                                       KOR_STORAGE_DEVICE_INFO* info) {
  KorApiEntryExit trace("KorGetScsiStorageDeviceInfo");
  return WalkStorageDevices(handle, next, device, info, 2);
}

KOR_STATUS KorGetSmartDeviceInfo(KOR_HANDLE handle, int next, const KOR_STORAGE_DEVICE* device, KOR_SMART_DATA* data) {
  KorApiEntryExit trace("KorGetSmartDeviceInfo");
  return WalkSmartDevices(handle, next, device, data, 1);
}

KOR_STATUS KorGetScsiSmartDeviceInfo(KOR_HANDLE handle, int next, const KOR_STORAGE_DEVICE* device,
                                     KOR_SMART_DATA* data) {
  return WalkSmartDevices(handle, next, device, data, 2);
}
