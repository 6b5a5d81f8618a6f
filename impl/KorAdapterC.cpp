/*
 * Builds and runs the tree node for one controller. The constructor takes names and a few words
 * from the enumeration record, then korOpen either takes over the handles of the matching node in
 * the active tree or opens new ones, and reads the general information, scrub, alarm and battery
 * state. Those reads fill generalInfo and the fields derived from it, which the feature table, the
 * choice of commands and writeTo then use. Handles have one owner at a time: releaseResources
 * gives borrowed ones back to the earlier node or closes its own.
 */
#include "impl/KorAdapterC.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "apps/korapi/fa_ctverify.h"
#include "apps/korapi/fa_diskset.h"
#include "apps/korapi/fa_fib.h"
#include "apps/korapi/fa_filesys.h"
#include "apps/korapi/fa_misc.h"
#include "apps/korapi/fa_open.h"
#include "apps/korapi/fa_readonly.h"
#include "core/DebugFlag.h"
#include "core/QuenvexC.h"
#include "core/SystemC.h"
#include "core/WriterC.h"
#include "impl/KorBuildAdapterConfig.h"
#include "impl/KorCommandSupport.h"
#include "impl/KorCreateLogicalDrive.h"
#include "impl/KorDiskSetCommands.h"
#include "impl/KorControllerCommands.h"
#include "impl/KorEvents.h"
#include "impl/KorGrabbers.h"
#include "impl/KorHardDriveCommands.h"
#include "impl/KorIdentifyCommands.h"
#include "impl/KorLogicalDriveInfo.h"
#include "impl/KorTaskCommands.h"

namespace {

// The general information's words as this node names them (the record's own offsets).
enum : size_t {
  kHostName = kGiHostName,
  kAdapterName = kGiAdapterName,
  kApiVersion = kGiApiVersion,
  kServiceVersion = kGiServiceWord1,
  kFileSysDriverVersion = kGiFsDriverVersion,
  kMiniportVersion = kGiMiniportVersion,
  kFirmwareVersion = kGiFirmwareVersion,
  kFirmwareBuild = kGiFirmwareBuild,
  kMonitorVersion = kGiInfo36,
  kHardwareVersion = kGiInfo36 + 8,
  kAdapterType = kGiAdapterType,
  kProcessorType = kGiAdapterKind,
  kProcessorSpeed = kGiInfo12,
  kInstalledMemory = kGiInfo12 + 4,
  kExecutionMemory = kGiInfo12 + 8,
  kCacheMemory = kGiInfo12 + 12,
  kNumBuses = kGiChannelCount,
  kDevicesPerBus = kGiBusWord2,
  kMaxPerContainer = kGiLargestParam,
  kMaxPerVolumeSet = kGiParam4,
  kMaxPerStripeSet = kGiParam40,
  kMaxPerRaid5Set = kGiParam112,
  kMaxFailoverPerSet = kGiSmallestParamA,
  kMaxGlobalFailover = kGiSmallestParamB,
  kDeadDrive = kGiOne,
  kMinChunk = kGiParam44Bytes,
  kChunkGranularity = kGiParam44Bytes + 4,
  kMaxChunk = kGiParam44Bytes + 8,
  kSpaceAlignment = kGiParam44Bytes + 12,
  kHighestContainer = kGiContainerCount,
  kMaxAccessibleContainers = kGiContainerCount2,
  kMaxPartsPerDisk = kGiWord640,
  kSerialNumber = kGiSerialNumber,
  kSerialNumber2 = kGiSerialExtra,
  kOperatingSystem = kGiOsType,
  kPciBusId = kGiPciBus,
  kPciSlotNumber = kGiPciSlot,
  kExpansionSupported = kGiOnlineExpansion,
  kOem = kGiFlavour,
  kBiosVersion = kGiInfo52,
  kClusterEnabled = kGiInfo52 + 8,
  kClusterChannelMask = kGiInfo52 + 12,
  kAccessType = kGiAccess,
  kBatteryPlatform = kGiInfo76,
  kSupportedOptions = kGiOptions,
  kAlarmState = kGiAlarm,
  kOemId = kGiOemId,
  kMaxNumPorts = kGiSupplement28,
  kSupportedOptions2 = kGiSupplement36,
  kPciPhysicalSlot = kGiSupplementByte40,  // u16
};
// Several names above are a block's base plus a byte count, so this pins one sum in each of four
// blocks: kClusterEnabled is kGiInfo52 + 8, which makes 756 with a base of 748. If a base moves,
// the build stops instead of the node reading the wrong words.
static_assert(kClusterEnabled == 756 && kCacheMemory == 564 && kMaxChunk == 616 && kHardwareVersion == 536,
              "the general information's offsets");

// Offsets of the enumeration record this node reads.
constexpr size_t kEnumAdapterName = 416;   // wide, at most 17
constexpr size_t kEnumAdapterNameLength = 17;
// Follows straight on from the adapter name, as record characters take four bytes each: 416 + 17 *
// 4 = 484. The 18 characters here end at 556, the first offset in kEnumWords.
constexpr size_t kEnumTypeText = 484;      // wide, at most 18
constexpr size_t kEnumTypeTextLength = 18;

// The enumeration record's words that stand in for the general information's while the
// controller cannot be read: {record offset, general-information offset}.
constexpr struct {
  size_t record;
  size_t general;
} kEnumWords[] = {{556, kAdapterType},   {564, kClusterEnabled}, {568, kSerialNumber},
                  {572, kSerialNumber2}, {584, kOem},            {588, kMaxNumPorts}};

// Controllers without RAID 50: {model, vendor}, ended by an empty model. The six-channel SATA
// controller of OEM edition 9 cannot build RAID 50.
constexpr struct {
  // Compared with the two halves setKorInfo cuts from the type text at its first blank, so
  // "Controller M19 B" gives vendor "Controller" and model "M19 B". Both halves must match
  // exactly. New rows go before the empty one, which ends the search.
  const char* model;
  const char* vendor;
} kNoRaid50[] = {{"M19 B", "Controller"}, {"", ""}};

// These names get 0 on a controller listed in kNoRaid50 and 1 on others; they are set either way,
// so a reader finds the name in both cases.
const char* const kRaid50Features[] = {"featRaid50", "featMorphRaid50ToRaid0", "featMorphRaid50ToRaid5",
                                       "featMorphRaid50ToRaid10"};

const char* const kPlainFeatures[] = {
    "featRaid0",          "featExpandRaid0",        "featMorphRaid0ToRaid0", "featMorphRaid0ToRaid5",
    "featMorphRaid0ToRaid10", "featRaid1",          "featMorphRaid1ToRaid0", "featMorphRaid1ToRaid5",
    "featMorphRaid1ToRaid10", "featRaid5",          "featExpandRaid5",       "featMorphRaid5ToRaid0",
    "featMorphRaid5ToRaid5",  "featMorphRaid5ToRaid10", "featRaid10"};
const char* const kLaterFeatures[] = {"featSpannedVolume", "featRaidVolume", "featCacheSupport",
                                      "featReadCacheChangeable", "featBuildNormal", "featBuildClear",
                                      "featBuildQuick"};

uint32_t word(const KOR_GENERAL_INFO& info, size_t offset) { return korGetU32(info.bytes, offset); }

// For words that may hold negative values: 0xFFFFFFFF is written as -1 instead of 4294967295.
int32_t signedWord(const KOR_GENERAL_INFO& info, size_t offset) {
  return static_cast<int32_t>(korGetU32(info.bytes, offset));
}

// `count` wide characters of a record, as the platform's wide type (the record is bytes).
void wideCharacters(const uint8_t* bytes, size_t count, wchar_t* out) {
  // The record stores four bytes per character whatever the size of wchar_t here, so the text
  // cannot simply be cast. No terminator is added; `out` needs room for `count` characters and the
  // caller must carry the length along.
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<wchar_t>(korGetU32(bytes, 4 * i));
}

// A name of at most `length` characters of the record, as WCharToString converts it.
std::string recordName(const uint8_t* bytes, size_t length) {
  // Sized for the host name, so `length` may not exceed kHostNameLength. The array is not
  // terminated when the record fills it, which is why the length goes to WCharToString as well.
  wchar_t wide[KorAdapterC::kHostNameLength];
  wideCharacters(bytes, length, wide);
  std::string out;
  WCharToString(out, wide, length);
  return out;
}

}  // namespace

// Takes the top byte, the next byte and the lowest byte; bits 8 to 15 are left out. 0x05020011
// becomes "5.2-17". The longest result, "255.255-255", is 11 characters and fits the buffer with
// its terminator.
std::string korVersionText(uint32_t record) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u-%u", (record >> 24) & 0xFFu, (record >> 16) & 0xFFu, record & 0xFFu);
  return text;
}

// Gives \\host\adapter. Names too long for the fixed array are cut by snprintf, which still ends
// the text.
void korFormatDisplayName(const KOR_GENERAL_INFO& info, char (&out)[KorAdapterC::kDisplayNameSize]) {
  const std::string host = recordName(info.bytes + kHostName, KorAdapterC::kHostNameLength);
  const std::string adapter = recordName(info.bytes + kAdapterName, KorAdapterC::kAdapterNameLength);
  std::snprintf(out, sizeof out, "\\\\%s\\%s", host.c_str(), adapter.c_str());
}

// ---- construction and destruction -------------------------------------------------------

KorAdapterC::KorAdapterC(const _tagKOR_ADAPTER_ENUM_INFO* info, SystemC* system, unsigned long controllerID,
                         EnumControllerStatus status, const char* biosVersion, const char* firmwareVersion,
                         const char* driverVersion, int physicalSlot, bool unattended)
    : AdapterC(system, kControllerType, static_cast<uint32_t>(controllerID), status, biosVersion, firmwareVersion,
               driverVersion, physicalSlot, unattended) {
  quenvex::traceConstructing("KorAdapterC");
  // Zeroed before anything is read, because the enumeration record supplies just six words. If the
  // controller cannot be opened, the other words stay 0 and writeTo reports them so.
  std::memset(generalInfo.bytes, 0, sizeof generalInfo.bytes);
  std::memset(&batteryRecord, 0, sizeof batteryRecord);
  std::memset(pciIds, 0, sizeof pciIds);
  try {
    // Has to come before korOpen, which opens by adapterName and finds the earlier node by
    // adapterName and serial number; both come from this record.
    setKorInfo(info);
    korOpen();
    // Both are asked; a null handle has no owner whatever the query answers (a failed query
    // answers 0 itself).
    const uint64_t owner = KorGetOwnerId(primaryHandle);
    const uint64_t partnerOwner = KorGetOwnerId(partnerHandle);
    ownerId = primaryHandle != 0 ? owner : 0;
    partnerOwnerId = partnerHandle != 0 ? partnerOwner : 0;
    korFormatDisplayName(generalInfo, displayName);
    // A partner whose information cannot be read is no error: partnerDisplayName simply keeps its
    // initial value.
    if (partnerHandle != 0) {
      KOR_GENERAL_INFO partner;
      std::memset(partner.bytes, 0, sizeof partner.bytes);
      if (KorGetGeneralInformation(partnerHandle, &partner) == KOR_STATUS_SUCCESS)
        korFormatDisplayName(partner, partnerDisplayName);
    }
    // Comes after korOpen because the last command depends on the battery state read there.
    registerCommands();
  } catch (...) {
    // The destructor does not run for a node that was never made: what it holds goes back to
    // the node it came from, or is closed.
    releaseResources();
    // The handles are already back with the earlier node or closed when the caller sees the
    // exception.
    throw;
  }
}

KorAdapterC::~KorAdapterC() {
  quenvex::traceDestructing("KorAdapterC");
  // The logical drives let go of their information as they go, so they go before it. Without
  // memory for the ordered deletion they go in list order: a destructor may not throw.
  try {
    deleteAdapterChildren();
  } catch (...) {
    deleteChildren();
  }
  releaseResources();
}

// Shared by the destructor and the failing constructor. The order matters: returnHandles moves the
// saved write handle away and sets borrowed handles to 0, so the two closing calls after it find
// nothing to close. If the earlier node had no handles to lend, those opened here stay in place
// and korClose closes them.
void KorAdapterC::releaseResources() {
  for (KorLogicalDriveInfo* record : logicalDriveInfos) delete record;
  logicalDriveInfos.clear();
  if (predecessor_ != nullptr) returnHandles();
  closeSavedWriteHandle();
  korClose();
}

void KorAdapterC::registerCommands() {
  // The controller's commands, in this order, each class in its place once it exists:
  // buildConfig, createLogicalDrive, getEvents, getTasks, setTaskPriority, abortTask,
  // setAlarmState, syncRescan, asyncRescan, identifyDevice, setControllerDataScrubbing,
  // setControllerDataScrubbingRate, createDiskSet, deleteAllArrays, getControllerLog,
  // pauseResumeIO, testAllSpares, upgradeControllerFirmware; then startBatteryCalibration when
  // offersBatteryCalibration().
  new KorBuildAdapterConfig(this);
  // None of these pointers is kept here; the node passed to each constructor is what ties the
  // command to it.
  new KorCreateLogicalDrive(this);
  new KorGetEvents(this);
  new KorGetTasks(this);
  new KorSetTaskPriority(this);
  new KorAbortTask(this);
  new KorSetAlarmState(this);
  new KorSyncRescan(this);
  new KorAsyncRescan(this);
  new KorIdentifyDevice(this);
  new KorSetControllerDataScrubbing(this);
  new KorSetControllerDataScrubbingRate(this);
  new KorCreateDiskSet(this);
  new KorDeleteAllArrays(this);
  new KorGetControllerLog(this);
  new KorPauseResumeIO(this);
  new KorTestAllSpares(this);
  new KorUpgradeControllerFirmware(this);
  if (offersBatteryCalibration()) new KorStartBatteryCalibration(this);
}

// The status test is needed beside the flag: refreshBatteryState returns early with status 3 and
// does not touch reconditionRequired, which may then date from an earlier read. The answer counts
// when commands are registered; a later battery change does not add the command by itself.
bool KorAdapterC::offersBatteryCalibration() const { return battery.status != 3 && battery.reconditionRequired; }

bool KorAdapterC::isInstanceOf(const char* kind) const {
  return quenvex::isKind(kind, "KorController") || AdapterC::isInstanceOf(kind);
}

// takeOverFromPreviousTree compares this text before casting a child to KorAdapterC, so a change
// here must be made there and in isInstanceOf too.
const char* KorAdapterC::typeName() const { return "KorController"; }

// Usable before the controller is open, since the enumeration record already supplies this word
// (record offset 568).
uint32_t KorAdapterC::serialNumber() const { return word(generalInfo, kSerialNumber); }

// ---- the enumeration record and the general information -----------------------------------

void KorAdapterC::setKorInfo(const _tagKOR_ADAPTER_ENUM_INFO* info) {
  // Without a record the names stay empty and the general information stays zero.
  if (info == nullptr) return;
  const uint8_t* record = reinterpret_cast<const uint8_t*>(info);
  wchar_t name[kEnumAdapterNameLength];
  wideCharacters(record + kEnumAdapterName, kEnumAdapterNameLength, name);
  WCharToString(adapterName, name, kEnumAdapterNameLength);

  // One byte more than the text holds, so that a text of 18 characters is still ended.
  char type[kEnumTypeTextLength + 1] = {};
  wchar_t typeWide[kEnumTypeTextLength];
  wideCharacters(record + kEnumTypeText, kEnumTypeTextLength, typeWide);
  WCharToBuff(type, typeWide, kEnumTypeTextLength);
  // Cuts at the first blank only, so later blanks remain part of the model.
  const char* blank = std::strchr(type, ' ');
  if (blank != nullptr) {
    vendor.assign(type, static_cast<size_t>(blank - type));
    model.assign(blank + 1);
  } else {
    // With no blank the whole text is the vendor. The empty model cannot match kNoRaid50, whose
    // loop stops at the empty row before comparing it.
    vendor.assign(type);
    model.clear();
  }

  // Provisional values: once the controller answers, the other setKorInfo overwrites the whole
  // record, these words included.
  for (const auto& w : kEnumWords) korPutU32(generalInfo.bytes, w.general, korGetU32(record, w.record));
}

// Replaces the complete general information and recomputes the fields derived from it.
// adapterName, vendor and model are not touched; they come from the enumeration record alone.
void KorAdapterC::setKorInfo(const KOR_GENERAL_INFO* info) {
  if (info == nullptr) return;
  std::memcpy(generalInfo.bytes, info->bytes, sizeof generalInfo.bytes);
  const uint16_t slot = korGetU16(generalInfo.bytes, kPciPhysicalSlot);
  // 0xFFFF stands for no slot and becomes Addr::NotSet; slot 0 is an ordinary value.
  physicalSlot = slot == 0xFFFF ? static_cast<int32_t>(Addr::NotSet) : static_cast<int32_t>(slot);
  firmwareVersion = korVersionText(word(generalInfo, kFirmwareVersion));
  driverVersion = korVersionText(word(generalInfo, kMiniportVersion));
  biosVersion = korVersionText(word(generalInfo, kBiosVersion));
  installedMemory = word(generalInfo, kInstalledMemory);
  cacheMemory = word(generalInfo, kCacheMemory);
  // Must follow the copy, as the limits are read from generalInfo, and needs vendor and model set
  // beforehand for the RAID 50 lookup.
  fillFeatureTable();
}

void KorAdapterC::fillFeatureTable() {
  // Cleared first so that a repeated read leaves no entry from the previous one.
  features.clear();
  bool noRaid50 = false;
  for (size_t i = 0; kNoRaid50[i].model[0] != 0; ++i) {
    if (model == kNoRaid50[i].model && vendor == kNoRaid50[i].vendor) noRaid50 = true;
  }
  for (const char* name : kPlainFeatures) features.set(name, 1);
  for (const char* name : kRaid50Features) features.set(name, noRaid50 ? 0 : 1);
  for (const char* name : kLaterFeatures) features.set(name, 1);
  const auto limit = [this](size_t offset) { return static_cast<int32_t>(word(generalInfo, offset)); };
  features.set("maxLogicalDriveMembers", limit(kMaxPerContainer));
  features.set("maxSpannedVolumeMembers", limit(kMaxPerVolumeSet));
  features.set("maxRaidVolumeMembers", limit(kMaxPerVolumeSet));
  features.set("maxRaid0Members", limit(kMaxPerStripeSet));
  features.set("maxRaid5Members", limit(kMaxPerRaid5Set));
  features.set("maxDedicatedSparesPerLogicalDrive", limit(kMaxFailoverPerSet));
  features.set("maxGlobalSpares", limit(kMaxGlobalFailover));
  // The shift divides by 1024: a chunk word of 65536 gives a stripe size of 64. Smaller remainders
  // are dropped.
  features.set("minStripeSize", static_cast<int32_t>(word(generalInfo, kMinChunk) >> 10));
  features.set("maxStripeSize", static_cast<int32_t>(word(generalInfo, kMaxChunk) >> 10));
  features.set("maxTopLevelLogicalDrives", limit(kMaxAccessibleContainers));
  // The word is the highest container number and numbering starts at 0, so 63 means 64 logical
  // drives.
  features.set("maxTotalLogicalDrives", static_cast<int32_t>(word(generalInfo, kHighestContainer) + 1));
  features.set("maxConfiguredDrives", static_cast<int32_t>(word(generalInfo, kHighestContainer) + 1));
  // A controller with one device per port reports its ports; the others, buses and targets.
  const uint32_t ports = word(generalInfo, kMaxNumPorts);
  // Eight ports give target IDs up to 7 on a single channel. With a port count of 0, the
  // devices-per-bus and bus-count words are used unchanged.
  features.set("maxTargetID", ports != 0 ? static_cast<int32_t>(ports - 1) : limit(kDevicesPerBus));
  features.set("maxChannels", ports != 0 ? 1 : limit(kNumBuses));
  features.set("featClustering", 0);
  if (word(generalInfo, kClusterEnabled) != 0) features.set("featClustering", 1);
}

// ---- open and close ---------------------------------------------------------------------

void KorAdapterC::takeOverFromPreviousTree() {
  // Either pointer may be null; then there is no earlier tree and korOpen goes on to open its own
  // handles.
  QuenvexC* library = system != nullptr ? system->library : nullptr;
  SystemC* previous = library != nullptr ? library->getActiveSystem() : nullptr;
  // If this node's own tree is already the active one there is nothing to take over.
  if (previous == nullptr || previous == system) return;
  for (StorObjectC* child : previous->getChildrenList()) {
    if (child == nullptr || std::strcmp(child->typeName(), "KorController") != 0) continue;
    auto* old = static_cast<KorAdapterC*>(child);
    // Serial number and adapter name must both agree, so that another controller's handles are
    // never taken.
    if (old == this || old->serialNumber() != serialNumber() || old->adapterName != adapterName) continue;
    primaryHandle = old->primaryHandle;
    partnerHandle = old->partnerHandle;
    firstPoll = old->firstPoll;
    // Zeroing the old fields moves ownership: korClose on the old node now does nothing, and the
    // handles cannot be closed twice.
    old->primaryHandle = 0;
    old->partnerHandle = 0;
    // A pause goes on across requests: its write handle and the rescan flag pass on too.
    savedWriteHandle = std::move(old->savedWriteHandle);
    asyncRescanActive = old->asyncRescanActive;
    // Set even when the old node had no handles; tookHandles_ records whether any were lent. This
    // is a bare pointer that returnHandles writes through, so the old node must stay alive as long
    // as it is set.
    predecessor_ = old;
    tookHandles_ = primaryHandle != 0 || partnerHandle != 0;
    return;
  }
}

void KorAdapterC::returnHandles() {
  KorAdapterC* old = predecessor_;
  if (old == nullptr) return;
  // Cleared first, so a second call returns at once.
  predecessor_ = nullptr;
  // Handles go back only if they were borrowed; ones this node opened for itself remain its own to
  // close.
  if (tookHandles_) {
    old->primaryHandle = primaryHandle;
    old->partnerHandle = partnerHandle;
    // Closed meanwhile (its information could not be read): unreachable now.
    if (primaryHandle == 0) old->controllerStatus = EnumControllerStatus(kStatusUnreachable);
    primaryHandle = 0;
    partnerHandle = 0;
    tookHandles_ = false;
  }
  // These go back whether or not handles were lent, since the takeover moved them in both cases.
  old->firstPoll = firstPoll;
  old->savedWriteHandle = std::move(savedWriteHandle);
  old->asyncRescanActive = asyncRescanActive;
}

void KorAdapterC::korOpen() {
  takeOverFromPreviousTree();
  // Handles taken over are used as they are; a new connection is opened only when none came
  // across.
  if (primaryHandle == 0) {
    const KOR_STATUS opened =
        KorOpenAdapter2A(adapterName.c_str(), nullptr, kKorLibraryApiRevision, KOR_ACC_READ_ONLY,
                         kKorLibraryConnection, korPasswordCallback, this, &primaryHandle, &partnerHandle);
    if (!korOpenSucceeded(opened)) {
      controllerStatus = EnumControllerStatus(kStatusUnreachable);
      // Cleared by hand, so that whatever a failed open stored is not taken for a usable handle.
      primaryHandle = 0;
      partnerHandle = 0;
    }
    if (primaryHandle == 0) return;
  }

  KOR_GENERAL_INFO read;
  std::memset(read.bytes, 0, sizeof read.bytes);
  if (KorGetGeneralInformationEx(primaryHandle, 0, &read) != KOR_STATUS_SUCCESS) {
    // A handle that cannot deliver the general information is given up, even a borrowed one.
    // returnHandles later sees the 0 and marks the earlier node unreachable.
    korClose();
  } else {
    controllerStatus = EnumControllerStatus(kStatusReachable);
    setKorInfo(&read);
    KOR_BG_VERIFY_INFO task = {};
    KOR_BG_VERIFY_PRIORITY priority = {};
    KOR_STATUS last = KorVerifyContainerGetInfo2(primaryHandle, &task, &priority);
    if (last == KOR_STATUS_SUCCESS) {
      // Priorities 1, 2 and 3 become rates 0, 1 and 2; another value leaves dataScrubRate as it
      // was.
      switch (priority.priority) {
        case 1: dataScrubRate = 0; break;
        case 2: dataScrubRate = 1; break;
        case 3: dataScrubRate = 2; break;
        default: break;
      }
    } else {
      // This query has no priority to report, so dataScrubRate keeps its value. `last` takes over
      // its result, and the test below serves whichever query was asked last.
      last = KorVerifyContainerGetInfo(primaryHandle, &task);
    }
    if (last == KOR_STATUS_SUCCESS && task.running != 0) dataScrubbingActive = true;
    KorGetPCIIds(primaryHandle, pciIds);  // ids it cannot read stay as they are
  }
  refreshAlarmState();
  refreshBatteryState();
}

void KorAdapterC::korClose() {
  // Makes closing repeatable: after the first call the handle is 0. The test looks at
  // primaryHandle alone, so both fields are always cleared together.
  if (primaryHandle == 0) return;
  KorCloseAdapter(primaryHandle);
  controllerStatus = EnumControllerStatus(kStatusUnreachable);
  primaryHandle = 0;
  partnerHandle = 0;
}

// More than a question: without a handle it runs the whole of korOpen, which may take over the
// earlier tree's handles and reread the controller's state. Call it before using primaryHandle.
bool KorAdapterC::isKorOpen() {
  if (primaryHandle == 0) korOpen();
  return primaryHandle != 0;
}

void KorAdapterC::refreshAlarmState() {
  // 0 means no alarm, or one that could not be read; 1 means the controller answered 1; any other
  // answer gives 2.
  alarmState = 0;
  if ((word(generalInfo, kSupportedOptions) & kKorOptionAlarm) == 0) return;
  KOR_ALARM alarm = {};
  if (KorAlarm(primaryHandle, KOR_ALARM_GET_ENABLED, &alarm) != KOR_STATUS_SUCCESS) return;
  alarmState = alarm.value == 1 ? 1 : 2;
}

// Turns two bit sets into one status, where later tests override earlier ones. With capabilities
// 0x27 and status 0x45, both capacities are copied, currentDraw is not (0x80 is clear),
// reconditionRequired is set, and the status goes from 5 to 7 for bit 0x4 and ends as 6 for bit
// 0x40.
void KorAdapterC::refreshBatteryState() {
  std::memset(&batteryRecord, 0, sizeof batteryRecord);
  if (KorBattery(primaryHandle, 2, &batteryRecord) != KOR_STATUS_SUCCESS) return;
  const uint32_t capabilities = batteryRecord.capabilities_bits;
  const uint32_t status = batteryRecord.status_bits;
  battery.status = 3;
  // The early returns here and below skip the capacities and flags, which keep the values of an
  // earlier refresh.
  if ((capabilities & 0x1) == 0) return;
  battery.status = 5;
  if ((status & 0x1) == 0 && (status & 0x40) == 0) {
    battery.status = 4;
    return;
  }
  if ((capabilities & 0x80) != 0) battery.currentDraw = batteryRecord.DramCurrentDraw;
  if ((capabilities & 0x4) != 0) battery.fullCapacity = batteryRecord.fullCapacity;
  if ((capabilities & 0x2) != 0) battery.remainingCapacity = batteryRecord.remainingCapacity;
  battery.reconditionRequired = (capabilities & 0x20) != 0;
  if ((status & 0x10) != 0) {
    battery.status = 9;
  } else if ((status & 0x4) != 0) {
    battery.status = 7;
  }
  battery.tempWarning = (status & 0x800) != 0 && (capabilities & 0x20) != 0;
  // Tested last because bit 0x40 outranks 0x10 and 0x4.
  if ((status & 0x40) != 0) battery.status = 6;
}

// ---- the saved write handle and the container records --------------------------------------

void KorAdapterC::openSavedWriteHandle() {
  // Lets go of the old grabber before the new one is made. The second reset alone would construct
  // the new one first, and both would exist for a moment.
  savedWriteHandle.reset();
  savedWriteHandle.reset(new KorWriteHandleGrabber(this, nullptr));
}

void KorAdapterC::closeSavedWriteHandle() { savedWriteHandle.reset(); }

// The handle still belongs to savedWriteHandle; callers must not close it or keep it past
// closeSavedWriteHandle. 0 means none is saved.
KOR_HANDLE KorAdapterC::getSavedWriteHandle() const { return savedWriteHandle ? savedWriteHandle->handle : 0; }

// The container number is the first word of each record. Entries that are null or have no record
// are passed over, and nullptr means no match. The result stays owned by logicalDriveInfos and
// dies in releaseResources.
KorLogicalDriveInfo* KorAdapterC::getLogicalInfoByContainerNum(unsigned long number) const {
  for (KorLogicalDriveInfo* info : logicalDriveInfos) {
    if (info != nullptr && info->record() != nullptr && korGetU32(info->record(), 0) == number) return info;
  }
  return nullptr;
}

// ---- XML ----------------------------------------------------------------------------------

void KorAdapterC::writeTo(WriterC* w) const {
  AdapterC::writeTo(w);
  const KOR_GENERAL_INFO& g = generalInfo;
  const auto u = [w](const char* name, uint64_t value) { w->write(name, static_cast<unsigned long long>(value)); };
  const auto s = [w](const char* name, int64_t value) { w->write(name, static_cast<long long>(value)); };
  // Writes a version and its build number, which is the word 4 bytes after it: for
  // kHardwareVersion at 536 the build is read at 540. Pass only offsets that start such a pair.
  const auto version = [w, &g](const char* name, const char* build, size_t offset) {
    w->write(name, korVersionText(word(g, offset)).c_str());
    w->write(build, static_cast<unsigned long long>(word(g, offset + 4)));
  };
  u("korBuildNum", word(g, kFirmwareBuild));
  w->write("asyncRescanActive", asyncRescanActive);
  w->write("dataScrubbingActive", dataScrubbingActive);
  u("dataScrubErrCount", dataScrubErrCount);
  u("dataScrubFixedErrCount", dataScrubFixedErrCount);
  s("dataScrubRate", dataScrubRate);
  // The array holds vendor, device, sub-vendor and sub-device in that order; ids that were never
  // read show as 0 from the constructor.
  u("pciVendor", pciIds[0]);
  u("pciDevice", pciIds[1]);
  u("pciSubVendor", pciIds[2]);
  u("pciSubDevice", pciIds[3]);
  u("serialNum", word(g, kSerialNumber));
  version("korApiVersion", "korApiBuildNum", kApiVersion);
  version("korServiceVersion", "korServiceBuildNum", kServiceVersion);
  version("korFileSysDriverVersion", "korFileSysDriverBuildNum", kFileSysDriverVersion);
  version("korMiniportDriverVersion", "korMiniportDriverBuildNum", kMiniportVersion);
  version("korFirmwareVersion", "korFirmwareBuildNum", kFirmwareVersion);
  version("korMonitorVersion", "korMonitorBuildNum", kMonitorVersion);
  version("korHardwareVersion", "korHardwareBuildNum", kHardwareVersion);
  version("korBiosVersion", "korBiosBuildNum", kBiosVersion);
  s("korAdapterType", signedWord(g, kAdapterType));
  s("korProcessorType", signedWord(g, kProcessorType));
  u("korProcessorSpeed", word(g, kProcessorSpeed));
  u("korExecutionMemSize", word(g, kExecutionMemory));
  u("korNumBuses", word(g, kNumBuses));
  u("korDevsPerBus", word(g, kDevicesPerBus));
  u("korMaxPerContainer", word(g, kMaxPerContainer));
  u("korMaxPerVolSet", word(g, kMaxPerVolumeSet));
  u("korMaxPerStripeSet", word(g, kMaxPerStripeSet));
  u("korMaxPerRaid5Set", word(g, kMaxPerRaid5Set));
  u("korMaxFailoverPerSet", word(g, kMaxFailoverPerSet));
  u("korMaxGlobalFailover", word(g, kMaxGlobalFailover));
  s("korDeadDrive", signedWord(g, kDeadDrive));
  u("korMinChunk", word(g, kMinChunk));
  u("korMaxChunk", word(g, kMaxChunk));
  u("korChunkGranularity", word(g, kChunkGranularity));
  u("korSpaceAlignment", word(g, kSpaceAlignment));
  u("korMaxContainerNum", word(g, kHighestContainer));
  u("korMaxAccessibleContainers", word(g, kMaxAccessibleContainers));
  u("korMaxPartsPerDisk", word(g, kMaxPartsPerDisk));
  u("korSerialNum2", word(g, kSerialNumber2));
  s("korOs", signedWord(g, kOperatingSystem));
  // A 16-bit field: the cast to int16_t keeps its sign, so 0xFFFF is written as -1.
  s("korPciBusId", static_cast<int16_t>(korGetU16(g.bytes, kPciBusId)));
  s("korPciSlotNum", static_cast<int16_t>(korGetU16(g.bytes, kPciSlotNumber)));
  s("korExpansionSupported", signedWord(g, kExpansionSupported));
  u("korOem", word(g, kOem));
  u("korClusterEnabled", word(g, kClusterEnabled));
  s("korClusterChanMask", signedWord(g, kClusterChannelMask));
  s("korAccessType", signedWord(g, kAccessType));
  s("korBatteryPlatform", signedWord(g, kBatteryPlatform));
  u("korSupportedOptions", word(g, kSupportedOptions));
  u("korSupportedOptions2", word(g, kSupportedOptions2));
  s("korAlarmState", signedWord(g, kAlarmState));
  u("korOemId", word(g, kOemId));
  u("korMaxNumPorts", word(g, kMaxNumPorts));
  // Writes the raw word, so a controller without a slot shows 65535 here, while the physicalSlot
  // field holds Addr::NotSet.
  u("korPCIPhysicalSlot", korGetU16(g.bytes, kPciPhysicalSlot));
  s("versionMatchStatus", versionMatchStatus);
}
