#pragma once

// Read-only questions about an open adapter and its containers: the general information the
// open gathered (own and partner), the paused state, the OEM id, the missing disks, and the
// description of one container (or a walk over all containers of the adapters of a
// connection) taken from the container commands and the partition cache.

#include <cstddef>
#include <cstdint>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_devices.h"
#include "apps/korapi/fa_scsi.h"
#include "apps/korapi/kor_status.h"
#include "core/Export.h"

// ---- General information -----------------------------------------------------------------

// Words of the general information this module writes itself.
constexpr size_t kGeneralInfoApiVersion = 480;
constexpr size_t kGeneralInfoBuildNumber = 484;
constexpr size_t kGeneralInfoHostOsType = 652;
constexpr size_t kGeneralInfoOemId = 672;
constexpr size_t kGeneralInfoText = 676;  // wide text

// ---- Container information -----------------------------------------------------------------

// One member of a container: a disk partition (a storage device, its start and length in
// bytes), or, for containers built on containers, the member container's identity in the
// first 12 bytes.
constexpr size_t kCtrMemberSize = 28;
constexpr size_t kCtrMemberKind = 0;     // 1: a container member, else a disk's device kind
constexpr size_t kCtrMemberBus = 4;      // u8, disk members
constexpr size_t kCtrMemberTarget = 5;   // u8
constexpr size_t kCtrMemberLun = 6;      // u8
constexpr size_t kCtrMemberAdapter = 8;  // u32
constexpr size_t kCtrMemberStart = 12;   // u64 bytes
constexpr size_t kCtrMemberLength = 20;  // u64 bytes
constexpr uint32_t kCtrMemberIsContainer = 1;

// Offsets of the container information record (it crosses the exported boundary; the
// configuration build reads it by these offsets).
enum : size_t {
  kCiContainer = 0,         // tag_KOR_CONTAINER
  kCiName = 12,             // 16 bytes, as the firmware keeps it
  kCiType = 28,             // KOR_CONTAINER_TYPE
  kCiExtendedType = 32,
  kCiMirrorStatus = 36,
  kCiUsage = 40,
  kCiNotConfigured = 44,
  kCiReadOnly = 48,         // state bit 28
  kCiLocked = 52,           // state bit 31
  kCiDriveLetter = 56,      // s8, 0 for none
  kCiDiskNumber = 60,
  kCiMembersArePartitions = 64,
  kCiSize = 68,             // u64 bytes
  kCiDelay = 76,            // mirror (task) delay
  kCiCreation = 80,         // two serial words, month, day, u16 year, hour, minute, second, method
  kCiMemberSize = 96,       // u32 bytes per member (the stripe size of striped kinds)
  kCiMorphStatus = 100,     // nonzero while the container takes part in a morph
  kCiMorphOriginal = 104,   // five tag_KOR_CONTAINER: original, source, destination, copy, temp;
                            // a number of 0xFFFFFFFF names none
  kCiParent = 164,          // tag_KOR_CONTAINER of the container built on this one (phantoms)
  kCiChild = 176,           // tag_KOR_CONTAINER of the container this one is built on (phantoms)
  kCiTaskInProgress = 192,
  kCiSnapshot = 196,        // 1 for snapshot containers
  kCiDeadMembers = 200,     // state bit 7: a member is dead
  kCiFirmwareType = 204,
  kCiCreationBuild = 208,
  kCiMemberCount = 260,
  kCiDiskSetInfo = 264,     // KOR_DISK_SET_INFO, 152 bytes
  kCiSystemContainer = 416,
  kCiSpecialFile = 420,     // 50 bytes, the host's device file of the container
  kCiSpecialFileSize = 50,
  kCiQuickInit = 472,
  kCiUnconfigured = 476,
  kCiMembers = 496,         // extended record
  kCiOldMembers = 476,      // older record: the same header words up to here
};
constexpr uint32_t kCiMaxMembers = 128;
constexpr size_t kCiExtendedSize = kCiMembers + kCiMaxMembers * kCtrMemberSize;
constexpr size_t kCiOldSize = kCiOldMembers + kCiMaxMembers * kCtrMemberSize;
static_assert(kCiExtendedSize == 4080, "extended container information is 4080 bytes");
static_assert(kCiOldSize == 4060, "container information is 4060 bytes");
static_assert(kCiDiskSetInfo + sizeof(KOR_DISK_SET_INFO) <= kCiSystemContainer, "disk-set information fits the header");
static_assert(kCiChild + 12 <= kCiTaskInProgress && kCiMorphOriginal + 5 * 12 <= kCiParent, "references fit");
static_assert(kCiSpecialFile + kCiSpecialFileSize <= kCiQuickInit, "device file fits the header");
constexpr uint32_t kCiMinExtendedRecord = kCiMembers + kCtrMemberSize;  // 524
constexpr uint32_t kCiMinRecord = kCiOldMembers + kCtrMemberSize;       // 504

struct KOR_CONTAINER_INFO_EXTND {
  uint8_t bytes[kCiExtendedSize];
};
static_assert(sizeof(KOR_CONTAINER_INFO_EXTND) == 4080, "extended container information is 4080 bytes");
// The older record: the header words of the extended one, its members at 476.
struct KOR_CONTAINER_INFO {
  uint8_t bytes[kCiOldSize];
};
static_assert(sizeof(KOR_CONTAINER_INFO) == 4060, "container information is 4060 bytes");

// API container types this module gives.
enum : uint32_t {
  KOR_CT_UNKNOWN_TYPE = 22,
};

// Words of the firmware's container information (cttype) beyond those the checks name.
constexpr size_t kCtInfoBlocks = 4;         // u64
constexpr size_t kCtInfoUsage = 16;
constexpr size_t kCtInfoMemberBlocks = 532;  // blocks per member, redundant and striped kinds
// The morph the container takes part in: a status word (0 none), then the numbers of the five
// containers of the morph (original, source, destination, copy, temp; 0xFFFFFFFF none). The
// older record has no such words: its containers read as in no morph.
constexpr size_t kCtInfoMorphStatus = 556;
constexpr size_t kCtInfoMorphRefs = 560;
constexpr uint32_t kMorphRefCount = 5;
constexpr uint32_t kNoMorphRef = 0xFFFFFFFFu;

// A member extent as the container records carry it (the kCtrMember* layout): the storage
// device, its start and length in bytes.
struct KOR_PARTITION {
  uint8_t bytes[kCtrMemberSize];
};
static_assert(sizeof(KOR_PARTITION) == 28, "partition is 28 bytes");

// One partition of the partition cache, as KorGetKorPartitionInfo gives it.
enum : size_t {
  kPiDevice = 0,          // KOR_STORAGE_DEVICE, its adapter word the disk set's owner
  kPiStart = 12,          // u64 bytes
  kPiLength = 20,         // u64 bytes
  kPiPartitionType = 28,  // KOR_PARTITION_TYPE below
  kPiPrimaryType = 32,    // API type of the first-level container
  kPiPrimary = 36,        // its tag_KOR_CONTAINER
  kPiSecondaryType = 48,  // API type of the second-level container, 0 without one
  kPiSecondary = 52,      // its tag_KOR_CONTAINER
  kPiReadOnly = 64,
  kPiMirrorSlaveSpace = 68,
};
struct KOR_PARTITION_INFO {
  uint8_t bytes[112];
};
static_assert(sizeof(KOR_PARTITION_INFO) == 112, "partition information is 112 bytes");
// The partition's condition, from its cache state and flags.
enum : uint32_t {
  KOR_PT_HEALTHY = 0,       // in memory and on disk
  KOR_PT_IN_MEMORY = 1,     // in memory only
  KOR_PT_DISK_ONLY = 2,     // on disk, not loaded
  KOR_PT_DEAD = 3,          // the firmware marked it broken
  KOR_PT_NOT_ON_SLICE = 4,
  KOR_PT_FREE = 5,
  KOR_PT_OTHER = 6,         // placed or raw
};

// ---- Container-layer reads these queries need ----------------------------------------------

// One partition of the in-memory table (1 and *out), or 0 when the number is outside it.
int CT_GetPartitionInMemory(KORAPI_CONTEXT* ctx, unsigned partition, Partition* out);
// The container usage code of the container record; throws a failed read.
unsigned CT_GetContainerUsage(KORAPI_CONTEXT* ctx, unsigned container);
// The container's record and its firmware type (0 when it has none): 1 when it exists.
int korReadContainer(KORAPI_CONTEXT* ctx, unsigned container, cttype* record, unsigned* type);
// The extended type of a container: the API type of the basic firmware kinds (snapshots and a
// morphing container included), the number of the composite kinds.
uint32_t GetExtendedType(uint32_t firmwareType, const cttype* record);

// A copy of the handle's general information taken under the handle table's lock: 1, or 9.
KOR_STATUS korCopyGeneralInfo(KOR_HANDLE handle, KOR_GENERAL_INFO* out);

extern "C" {
QUENVEX_EXPORT KOR_STATUS KorGetGeneralInformation(KOR_HANDLE handle, KOR_GENERAL_INFO* info);
QUENVEX_EXPORT KOR_STATUS KorGetGeneralInformationEx(KOR_HANDLE handle, uint32_t index, KOR_GENERAL_INFO* info);
QUENVEX_EXPORT KOR_STATUS KorGetPartnerGeneralInformation(KOR_HANDLE handle, uint32_t unused, KOR_GENERAL_INFO* info);
QUENVEX_EXPORT KOR_STATUS KorEnumChannels(KOR_HANDLE handle, void* callbackContext, KOR_CHANNEL_CALLBACK callback);
QUENVEX_EXPORT KOR_STATUS KorEnumScsiChannels(KOR_HANDLE handle, void* callbackContext, KOR_CHANNEL_CALLBACK callback);
QUENVEX_EXPORT KOR_STATUS KorIsAdapterPaused(KOR_HANDLE handle, int* paused);
QUENVEX_EXPORT KOR_STATUS KorIsAdapterPausedEx(KOR_HANDLE handle, int* paused);
QUENVEX_EXPORT KOR_STATUS KorGetAdapterOemId(KOR_HANDLE handle, unsigned* oemId);
QUENVEX_EXPORT KOR_STATUS KorGetMissingDiskList(KOR_HANDLE handle, unsigned capacity, KOR_STORAGE_DEVICE_INFO* list);
QUENVEX_EXPORT KOR_STATUS KorGetMissingDiskCount(KOR_HANDLE handle, unsigned* count);

QUENVEX_EXPORT KOR_STATUS KorGetContainerInfo2(KOR_HANDLE handle, int next, const tag_KOR_CONTAINER* container,
                                               KOR_CONTAINER_INFO_EXTND* info, unsigned size);
QUENVEX_EXPORT KOR_STATUS KorGetContainerInfo(KOR_HANDLE handle, int next, const tag_KOR_CONTAINER* container,
                                              KOR_CONTAINER_INFO* info, unsigned size);
QUENVEX_EXPORT KOR_STATUS KorGetMostContainerInfo2(KOR_HANDLE handle, int next, const tag_KOR_CONTAINER* container,
                                                   KOR_CONTAINER_INFO_EXTND* info, unsigned size);
QUENVEX_EXPORT KOR_STATUS KorGetMostContainerInfo(KOR_HANDLE handle, int next, const tag_KOR_CONTAINER* container,
                                                  KOR_CONTAINER_INFO* info, unsigned size);
QUENVEX_EXPORT KOR_STATUS KorGetExtendedInfo2(KOR_HANDLE handle, int next, const tag_KOR_CONTAINER* container,
                                              KOR_CONTAINER_INFO_EXTND* info, unsigned size);
QUENVEX_EXPORT KOR_STATUS KorGetExtendedInfo(KOR_HANDLE handle, int next, const tag_KOR_CONTAINER* container,
                                             KOR_CONTAINER_INFO* info, unsigned size);
QUENVEX_EXPORT KOR_STATUS KorGetKorPartitionInfo(KOR_HANDLE handle, int next, const KOR_PARTITION* partition,
                                                 KOR_PARTITION_INFO* info);
}
