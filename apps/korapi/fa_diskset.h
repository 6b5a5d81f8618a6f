#pragma once

// Disk sets and cluster pairs: the cluster command (FIB command 550) that carries every disk-set
// and cluster request, its records, the disk-set numbers, owner ids, the cluster information
// with the bus map between two partner controllers, and the claims of a cluster manager
// (fa_diskset.cpp); the enumerations and lookups of sets (fa_diskset_enum.cpp); the changes to
// a set's members (fa_diskset_ops.cpp), and to its owner, attachment and attributes
// (fa_diskset_owner.cpp). A set the cluster partner owns is changed by the partner.
//
// Requests and answers cross the driver boundary as byte buffers packed by offset; the records
// handed to callers are fixed-layout structs with asserted offsets.

#include <cstddef>
#include <cstdint>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_scsi.h"
#include "apps/korapi/kor_status.h"
#include "core/Export.h"

// ---- The cluster command ------------------------------------------------------------------

constexpr uint16_t kClusterFibSize = 480;       // sub-command word, a zero word, the data area
constexpr uint32_t kClusterDataOffset = 8;      // in the FIB payload
constexpr uint32_t kClusterDataSize = 472;

enum _CLCOMMAND_ : uint32_t {
  CL_RESCAN = 2,
  CL_CREATE_DISK_SET = 3,
  CL_DELETE_DISK_SET = 4,
  CL_ADD_DRIVE = 5,
  CL_REMOVE_DRIVE = 6,
  CL_TAKE_OWNERSHIP = 8,
  CL_RELEASE_OWNERSHIP = 9,
  CL_FORCE_OWNERSHIP = 10,
  CL_GET_DISK_SET = 11,
  CL_GET_DRIVE_INFO = 12,
  CL_GET_ALL_DISK_SETS = 14,
  CL_GET_MEMBERS = 15,
  CL_UPDATE_DISK_SET = 16,
  CL_ATTACH = 17,
  CL_DETACH = 18,
  CL_CONTAINERS_ONLINE = 19,
  CL_HOST_INFO = 256,
  CL_GET_CLUSTER_INFO = 258,
  CL_CLAIM = 768,
};

// CL_DISK_SET_RECORD (384 bytes); its first 120 bytes are the update record CL_DISK_SET_UPDATE.
constexpr uint32_t kDiskSetRecordSize = 384;
constexpr uint32_t kDiskSetUpdateSize = 120;
constexpr size_t kDsRecId = 0;
constexpr size_t kDsRecLabel = 16;
constexpr size_t kDsRecSequence = 48;
constexpr size_t kDsRecFlags = 52;
constexpr size_t kDsRecOwner = 56;
constexpr size_t kDsRecStamp = 64;
constexpr size_t kDsRecAttributes = 72;
constexpr size_t kDsRecMembers = 116;
constexpr uint32_t kDsFlagPresent = 0x04;   // state 1
constexpr uint32_t kDsFlagNotOurs = 0x08;   // state 2; a drive of no set this node owns
constexpr uint32_t kDsFlagLocked = 0x10;
constexpr uint32_t kDsFlagAttached = 0x20;
constexpr uint32_t kDsAttrSparePool = 0x01;
constexpr uint32_t kDsAttrOsManaged = 0x02;

// _DsGetDriveParamInfo (140 bytes, CL_GET_DRIVE_INFO): the drive's set header, then the key.
struct _DsGetDriveParamInfo {
  uint8_t bytes[140];
};
static_assert(sizeof(_DsGetDriveParamInfo) == 140, "drive record is 140 bytes");
constexpr size_t kDriveKey = 120;
constexpr size_t kDriveKeyKind = 128;
constexpr size_t kDriveSharedChannel = 132;

// CL_CLUSTER_INFO (272 bytes, the answer of CL_GET_CLUSTER_INFO).
constexpr uint32_t kClusterInfoSize = 272;
constexpr size_t kClusterHostName = 0;
constexpr uint32_t kClusterHostNameSize = 51;
constexpr size_t kClusterAdapterName = 64;
constexpr uint32_t kClusterAdapterNameSize = 16;
constexpr size_t kClusterPartnerOwner = 128;
constexpr size_t kClusterEntryCount = 136;
constexpr size_t kClusterSharedMask = 140;
constexpr size_t kClusterBusMap = 144;
constexpr uint32_t kClusterMaxEntries = 16;

// CL_CLAIM_REQUEST (24 bytes): the claimed id, the operation, a zero word.
constexpr uint32_t kClaimRequestSize = 24;
enum KOR_CLAIM_OPERATION : uint32_t {
  KOR_CLAIM_ARBITRATE = 1,
  KOR_CLAIM_RELEASE = 2,
  KOR_CLAIM_KEEP_ALIVE = 3,
};

// ---- Records of the callers ---------------------------------------------------------------

// A disk set's id is its first 16 bytes: the disk-set number and the creator's owner id.
struct KOR_DISK_SET {
  uint64_t number;
  uint64_t creatorId;
  uint8_t reserved[16];
};
static_assert(sizeof(KOR_DISK_SET) == 32, "disk set is 32 bytes");
static_assert(offsetof(KOR_DISK_SET, creatorId) == 8, "creator id at 8");

// The creation time of a disk set (the OS layer's KOR_TIME has a weekday in third place; this
// one does not).
struct KOR_DISK_SET_TIME {
  uint16_t year;
  uint16_t month;
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t zero[2];
};
static_assert(sizeof(KOR_DISK_SET_TIME) == 16, "disk-set time is 16 bytes");

// KOR_DISK_SET_INFO (152 bytes, declared with the container layer, which caches one per
// partition) is filled by offset.
constexpr size_t kDsInfoId = 0;          // 16 bytes: disk-set number, creator id
constexpr size_t kDsInfoLabel = 32;      // 32 bytes
constexpr size_t kDsInfoOwner = 64;      // u64, 0 when none
constexpr size_t kDsInfoMembers = 72;
constexpr size_t kDsInfoSparePool = 76;
constexpr size_t kDsInfoOnline = 80;     // 2 owned and attached here, 1 otherwise, the partner's value
constexpr size_t kDsInfoOsManaged = 84;
constexpr size_t kDsInfoState = 88;      // 1, 2 or 3
constexpr size_t kDsInfoCreation = 92;   // KOR_DISK_SET_TIME

inline uint64_t DS_InfoOwner(const KOR_DISK_SET_INFO& info) {
  return korGetU64(info.bytes, kDsInfoOwner);
}
inline uint32_t DS_InfoWord(const KOR_DISK_SET_INFO& info, size_t offset) { return korGetU32(info.bytes, offset); }
KOR_DISK_SET_TIME DS_InfoCreationTime(const KOR_DISK_SET_INFO& info);

// One entry of the bus map: the partner's bus (low byte) and a word handed on unchanged.
struct CL_BUS_MAP_ENTRY {
  uint32_t partnerBus;
  uint32_t second;
};
static_assert(sizeof(CL_BUS_MAP_ENTRY) == 8, "bus map entry is 8 bytes");

// One entry of GetMyConfig: the partner's owner id (two words) and its bus number.
struct KOR_CLUSTER_CONFIG {
  uint32_t partnerOwnerLow;
  uint32_t partnerOwnerHigh;
  uint8_t partnerBus;
  uint8_t unused[3];
};
static_assert(sizeof(KOR_CLUSTER_CONFIG) == 12, "configuration entry is 12 bytes");

// ---- Transport and readers ----------------------------------------------------------------

KOR_STATUS DS_SendReceiveFIB(KORAPI_CONTEXT* context, uint32_t subCommand, const void* request,
                             uint32_t requestLength, void* answer, uint32_t answerLength);
KOR_STATUS DS_SendReceiveSynchFIB(KORAPI_CONTEXT* context, uint32_t subCommand, const void* request,
                                  uint32_t requestLength, void* answer, uint32_t answerLength);
// The controller's answer status as KOR_STATUS, on the normal (0) or the synchronous path.
KOR_STATUS DS_MapClusterStatus(uint32_t status, int synchronous);
KOR_STATUS DS_Rescan(KORAPI_CONTEXT* context, uint32_t mode);
KOR_STATUS DS_GetDiskSetInfo(KORAPI_CONTEXT* context, const KOR_DISK_SET* diskSet, KOR_DISK_SET_INFO* info);
KOR_STATUS DS_GetDriveInfo(KORAPI_CONTEXT* context, uint32_t driveId, KOR_DISK_SET_INFO* info,
                           uint32_t* sharedChannel);
KOR_STATUS DS_GetDriveInfoByDevT(KORAPI_CONTEXT* context, uint32_t key, _DsGetDriveParamInfo* record);
KOR_STATUS DS_GetDriveInfoByHandle(KORAPI_CONTEXT* context, uint32_t key, _DsGetDriveParamInfo* record);

uint64_t GenerateDiskSetNumber();
// The number for a given local time and OEM code (what GenerateDiskSetNumber packs).
uint64_t DS_MakeDiskSetNumber(const KOR_TIME& local, int oem);
KOR_DISK_SET_TIME ConvertDiskSetCreationTimeStampToKorTime(uint64_t number);
void bcpy(const void* source, void* destination, uint32_t count);

// ---- Enumeration and lookup ---------------------------------------------------------------

// CL_DISK_SET_LIST (284 bytes, CL_GET_ALL_DISK_SETS): the ids of all disk sets, split in a
// table of first halves and one of second halves; more than 16 come in the caller's buffer
// (n first halves, then n second halves), which the FIB names by its address.
constexpr uint32_t kDsListSize = 284;
constexpr size_t kDsListFirstHalves = 8;
constexpr size_t kDsListSecondHalves = 136;
constexpr size_t kDsListCount = 264;
constexpr size_t kDsListWordA = 268;
constexpr size_t kDsListWordB = 272;
constexpr size_t kDsListBufferAddress = 276;
constexpr size_t kDsListBufferLength = 280;
constexpr uint32_t kDsListInRecord = 16;
constexpr uint32_t kDsListBufferSize = 4096;  // page-aligned
static_assert(kFibHeaderSize + kClusterDataOffset + kDsListBufferAddress == kFibBufferAddressOffset,
              "the seam writes the list's buffer address into its field");
// Every list of disk-set ids has room for 64 (a 33rd set is never made here; other hosts'
// sets count too).
constexpr uint32_t kDsMaxDiskSets = 64;

// CL_MEMBER_LIST (292 bytes, CL_GET_MEMBERS): the set's id, then the members' internal ids.
constexpr uint32_t kDsMemberListSize = 292;
constexpr size_t kDsMemberListId = 8;
constexpr size_t kDsMemberListCount = 24;
constexpr size_t kDsMemberListIds = 28;
constexpr size_t kDsMemberListWordA = 284;
constexpr size_t kDsMemberListWordB = 288;
constexpr uint32_t kDsMaxMembers = 64;  // drives of one disk set

// Called with 1 and the information of each disk set (valid during the call only), or with
// 424 and null when the list or an entry cannot be read; anything but 1 ends the enumeration.
typedef KOR_STATUS (*KOR_DISK_SET_CALLBACK)(KOR_STATUS status, void* context, KOR_DISK_SET_INFO* info);
// Called with 1 and each member's device, then once with 10 (and a zeroed device); with 12 and
// null when the member list cannot be read. Anything but 1 for a member ends the enumeration.
typedef KOR_STATUS (*KOR_DISK_SET_MEMBER_CALLBACK)(KOR_STATUS status, void* context, KOR_STORAGE_DEVICE* device);

// The ids (bytes 0-15 of each entry of `list`, which has room for 64) of all disk sets, or
// only their number when `list` is null.
KOR_STATUS DS_GetAllDiskSets(KORAPI_CONTEXT* context, KOR_DISK_SET* list, int32_t* count);
KOR_STATUS DS_FindDiskSet(KORAPI_CONTEXT* context, const KOR_DISK_SET* diskSet);
// The containers on the disk set among 0 to 23 (0 to 63 with `all`); `entries` has room for 64.
KOR_STATUS DS_GetContainersByDiskSet(KORAPI_CONTEXT* context, const KOR_DISK_SET* diskSet, uint32_t* count,
                                     tag_KOR_CONTAINER* entries, int all);
// 1 when no disk set bears the label (at most 32 bytes of it count), 511 when one does.
KOR_STATUS DS_CheckDiskSetName(KORAPI_CONTEXT* context, const char* label);
KOR_STATUS CheckNameCallback(KOR_STATUS status, void* context, KOR_DISK_SET_INFO* info);
KOR_STATUS FindAdaptersCallback(KOR_STATUS status, struct _tagKOR_ADAPTER_ENUM_INFO* record, void* context);

// The default labels: the base text of message 1252 followed by 1 to 64.
constexpr uint32_t kDsDefaultLabelMessage = 1252;
constexpr uint32_t kDsDefaultLabels = 64;
// The adapter search opens each adapter up to 20 times, 500 ms apart.
constexpr uint32_t kDsOpenTries = 20;
constexpr uint32_t kDsOpenRetryMs = 500;
constexpr uint32_t kDsAdapterNameSize = 16;

// ---- Operations ---------------------------------------------------------------------------

// The operations of KorDiskSet and the argument record each takes.
enum _KOR_DISKSET_OPERATION_ : uint32_t {
  KOR_DS_CREATE = 0,                // KOR_DISKSET_CREATE_ARGS
  KOR_DS_DELETE = 1,                // KOR_DISKSET_DELETE_ARGS
  KOR_DS_ADD = 2,                   // KOR_DISKSET_ADD_ARGS
  KOR_DS_REMOVE = 3,                // KOR_DISKSET_REMOVE_ARGS
  KOR_DS_TAKEOWNERSHIP = 5,         // KOR_DISKSET_OWNERSHIP_ARGS
  KOR_DS_FORCEOWNERSHIP = 6,        // KOR_DISKSET_OWNERSHIP_ARGS
  KOR_DS_RELEASEOWNERSHIP = 7,      // KOR_DISKSET_OWNERSHIP_ARGS
  KOR_DS_CHANGE_LABEL = 8,          // KOR_DISKSET_CHANGE_LABEL_ARGS
  KOR_DS_CHANGE_SPARE_POOL = 9,     // KOR_DISKSET_CHANGE_SPARE_POOL_ARGS
  KOR_DS_ONLINE = 10,               // KOR_DISKSET_ONLINE_OFFLINE_ARGS
  KOR_DS_OFFLINE = 11,              // KOR_DISKSET_ONLINE_OFFLINE_ARGS
  KOR_DS_CHANGE_OS_MANAGED = 12,    // KOR_DISKSET_CHANGE_OS_MANAGED_ARGS
  KOR_DS_ATTACH = 13,               // none
  KOR_DS_DETACH = 14,               // none
};
constexpr uint32_t kDsUnsupportedOperation = 4;  // answers 66
constexpr uint32_t kDsMaxDrives = 64;            // drives of one membership record

struct KOR_DISKSET_CREATE_ARGS {
  uint32_t sparePool;     // nonzero: the new set is a spare pool
  uint32_t initialize;    // nonzero: legacy drives are taken and every member gets a fresh MBR
  uint32_t viaPartner;    // 1: the cluster partner creates the set
  uint32_t out;           // 1 when adding or initialising a drive failed
  uint32_t count;
  KOR_STORAGE_DEVICE drives[kDsMaxDrives];
  char label[32];         // NUL-padded
};
static_assert(sizeof(KOR_DISKSET_CREATE_ARGS) == 820, "create record is 820 bytes");
static_assert(offsetof(KOR_DISKSET_CREATE_ARGS, count) == 16 && offsetof(KOR_DISKSET_CREATE_ARGS, drives) == 20 &&
                  offsetof(KOR_DISKSET_CREATE_ARGS, label) == 788,
              "create record offsets");

struct KOR_DISKSET_ADD_ARGS {
  uint32_t initialize;
  uint32_t out;  // 2 when adding or initialising a drive failed
  uint32_t count;
  KOR_STORAGE_DEVICE drives[kDsMaxDrives];
};
static_assert(sizeof(KOR_DISKSET_ADD_ARGS) == 780, "add record is 780 bytes");
static_assert(offsetof(KOR_DISKSET_ADD_ARGS, drives) == 12, "add record offsets");

struct KOR_DISKSET_DELETE_ARGS {
  uint32_t unconditional;  // also with containers on the set, and for a set the host manages
  uint32_t clean;          // fresh MBRs on the members before the delete
};
static_assert(sizeof(KOR_DISKSET_DELETE_ARGS) == 8, "delete record is 8 bytes");

struct KOR_DISKSET_REMOVE_ARGS {
  uint32_t out;  // 4 when removing some drive failed although the last request succeeded
  uint32_t force;
  uint32_t initialize;
  uint32_t count;
  KOR_STORAGE_DEVICE drives[kDsMaxDrives];
};
static_assert(sizeof(KOR_DISKSET_REMOVE_ARGS) == 784, "remove record is 784 bytes");
static_assert(offsetof(KOR_DISKSET_REMOVE_ARGS, drives) == 16, "remove record offsets");

struct KOR_DISKSET_OWNERSHIP_ARGS {
  uint32_t unused;
  uint32_t override;    // also when the set is managed by the host or attached
  uint32_t viaPartner;  // 1: the cluster partner does it
};
static_assert(sizeof(KOR_DISKSET_OWNERSHIP_ARGS) == 12, "ownership record is 12 bytes");

struct KOR_DISKSET_CHANGE_LABEL_ARGS {
  uint32_t override;
  char label[32];
};
static_assert(sizeof(KOR_DISKSET_CHANGE_LABEL_ARGS) == 36, "label record is 36 bytes");

struct KOR_DISKSET_CHANGE_SPARE_POOL_ARGS {
  uint32_t one;  // 1 as callers fill it; not read
  uint32_t enable;
};
static_assert(sizeof(KOR_DISKSET_CHANGE_SPARE_POOL_ARGS) == 8, "spare-pool record is 8 bytes");

struct KOR_DISKSET_CHANGE_OS_MANAGED_ARGS {
  uint32_t enable;
};
struct KOR_DISKSET_ONLINE_OFFLINE_ARGS {
  uint32_t force;
};
static_assert(sizeof(KOR_DISKSET_CHANGE_OS_MANAGED_ARGS) == 4 && sizeof(KOR_DISKSET_ONLINE_OFFLINE_ARGS) == 4,
              "one-word records");

// CL_MEMBER_REQUEST (128 bytes): the update record, then the drive named by its internal id.
constexpr uint32_t kDsMemberRequestSize = 128;
constexpr size_t kDsMemberDrive = 120;
constexpr size_t kDsMemberByDriveId = 124;
// CL_CONTAINERS_ONLINE_REQUEST (260 bytes): up to 16 ids as first and second halves, the count.
constexpr uint32_t kDsContainersOnlineSize = 260;
constexpr uint32_t kDsContainersOnlineMaxSets = 16;

// The rescan modes: before an ownership take-over, and after a change.
constexpr uint32_t kDsRescanTakeOver = 1;
constexpr uint32_t kDsRescanChanged = 4;

// The disk-set events: event type 0x400000, the code at 32 and the sender's owner id (low word)
// at 36 of the details.
constexpr uint32_t kKorEventDiskSet = 0x400000;
constexpr uint32_t kDsEventStart = 13;
constexpr uint32_t kDsEventFinish = 14;
constexpr size_t kDsEventCode = 32;
constexpr size_t kDsEventOwner = 36;

// Task stops: a container's tasks in at most 7 rounds 1000 ms apart, a drive's counted again at
// most 20 times 500 ms apart; a task is waited for at most 120 s.
constexpr uint32_t kDsContainerTaskRounds = 7;
constexpr uint32_t kDsContainerTaskRoundMs = 1000;
constexpr uint32_t kDsDriveTaskChecks = 20;
constexpr uint32_t kDsDriveTaskCheckMs = 500;
constexpr uint32_t kDsTaskWaitMs = 120000;

KOR_STATUS DS_DiskSetCreate(KORAPI_CONTEXT* context, KOR_DISK_SET* diskSet, KOR_DISKSET_CREATE_ARGS* args);
KOR_STATUS DS_DiskSetDelete(KORAPI_CONTEXT* context, KOR_DISK_SET* diskSet, KOR_DISKSET_DELETE_ARGS* args);
KOR_STATUS DS_DiskSetAdd(KORAPI_CONTEXT* context, KOR_DISK_SET* diskSet, KOR_DISKSET_ADD_ARGS* args);
KOR_STATUS DS_DiskSetRemove(KORAPI_CONTEXT* context, KOR_DISK_SET* diskSet, KOR_DISKSET_REMOVE_ARGS* args);
KOR_STATUS KorTerminateTasksForDelete(KORAPI_CONTEXT* context, uint32_t container);
KOR_STATUS DS_TerminateTasksForDriveRemoval(KORAPI_CONTEXT* context, uint32_t driveId);
KOR_STATUS DS_TerminateScsiTasks(KORAPI_CONTEXT* context, const KOR_DISK_SET* diskSet);
KOR_STATUS DS_StopScsiTasksCallback(KOR_STATUS status, void* context, KOR_STORAGE_DEVICE* device);
KOR_STATUS DS_InitDrives(KORAPI_CONTEXT* context, const KOR_DISK_SET* diskSet, uint32_t unused);
KOR_STATUS doDeviceInitCallback(KOR_STATUS status, void* context, KOR_STORAGE_DEVICE* device);

// ---- Ownership, attachment and attributes ---------------------------------------------------

KOR_STATUS DS_DiskSetTakeOwnership(KORAPI_CONTEXT* context, KOR_DISK_SET* diskSet, KOR_DISKSET_OWNERSHIP_ARGS* args);
KOR_STATUS DS_DiskSetForceOwnership(KORAPI_CONTEXT* context, KOR_DISK_SET* diskSet, KOR_DISKSET_OWNERSHIP_ARGS* args);
KOR_STATUS DS_DiskSetReleaseOwnership(KORAPI_CONTEXT* context, KOR_DISK_SET* diskSet,
                                      KOR_DISKSET_OWNERSHIP_ARGS* args);
KOR_STATUS DS_DiskSetChangeLabel(KORAPI_CONTEXT* context, KOR_DISK_SET* diskSet, KOR_DISKSET_CHANGE_LABEL_ARGS* args);
KOR_STATUS DS_DiskSetChangeSparePool(KORAPI_CONTEXT* context, KOR_DISK_SET* diskSet,
                                     KOR_DISKSET_CHANGE_SPARE_POOL_ARGS* args);
KOR_STATUS DS_ChangeOsManaged(KORAPI_CONTEXT* context, KOR_DISK_SET* diskSet, KOR_DISKSET_CHANGE_OS_MANAGED_ARGS* args);
KOR_STATUS DS_ResourceOnline(KORAPI_CONTEXT* context, KOR_DISK_SET* diskSet, KOR_DISKSET_ONLINE_OFFLINE_ARGS* args);
KOR_STATUS DS_ResourceOffline(KORAPI_CONTEXT* context, KOR_DISK_SET* diskSet, KOR_DISKSET_ONLINE_OFFLINE_ARGS* args);
KOR_STATUS DS_Online(KORAPI_CONTEXT* context, KOR_DISK_SET* diskSet);
KOR_STATUS DS_Offline(KORAPI_CONTEXT* context, KOR_DISK_SET* diskSet);
KOR_STATUS DS_LinkToHost(KORAPI_CONTEXT* context, KOR_DISK_SET* diskSet, uint32_t osManaged);
KOR_STATUS DS_BringContainersOnline(KORAPI_CONTEXT* context, uint32_t count, const KOR_DISK_SET* diskSets);
KOR_STATUS DS_AdapterRescan(KORAPI_CONTEXT* context);

// What the two halves of the disk-set layer share: the cluster partner, the calls made on it
// and the owner ids (0 is nobody's, never this adapter's nor the partner's).
uint64_t DS_OwnOwnerId(KORAPI_CONTEXT* context);
uint64_t DS_PartnerOwnerId(KORAPI_CONTEXT* context);
bool DS_OwnedHere(KORAPI_CONTEXT* context, uint64_t owner);
bool DS_OwnedByPartner(KORAPI_CONTEXT* context, uint64_t owner);
// Two disk-set ids (their first 16 bytes) are the same, word by word.
inline bool DS_SameId(const void* a, const void* b) {
  for (size_t k = 0; k < 16; k += 4)
    if (korGetU32(a, k) != korGetU32(b, k)) return false;
  return true;
}
// KorDiskSet on the partner with the same set and operation: run with none of this adapter's
// API-mutex levels held, and one level deep (a call forwarded to this adapter does not forward
// back: 434).
KOR_STATUS DS_Forward(KORAPI_CONTEXT* context, KOR_DISK_SET* diskSet, uint32_t operation, void* args);
// CL_RESCAN with the mode here (its result not looked at), and on the partner (when there is
// one, and not inside a forwarded call).
void DS_LocalRescan(KORAPI_CONTEXT* context, uint32_t mode = kDsRescanChanged);
void DS_PartnerRescan(KORAPI_CONTEXT* context, uint32_t mode = kDsRescanChanged);
// The partner answers for the set (its information can be read on the partner).
bool DS_PartnerAnswersFor(KORAPI_CONTEXT* context, const KOR_DISK_SET* diskSet);
// CL_GET_DISK_SET into `record` (384 bytes): 1, or 425 when it cannot be read.
KOR_STATUS DS_ReadRecord(KORAPI_CONTEXT* context, const KOR_DISK_SET* diskSet, uint8_t* record);
// An update record (120 bytes) of the set with the record's sequence + 1 and its owner.
void DS_UpdateRequest(const uint8_t* record, uint8_t* request, uint64_t owner);
// CT_OfflineContainer; a container that stays loaded gets its lock back. 1 or the failure.
KOR_STATUS DS_TakeContainerOffline(KORAPI_CONTEXT* context, uint32_t container);
// The drives mapped to the partner's view: 1, or the mapping's failure.
KOR_STATUS DS_MapDrives(KORAPI_CONTEXT* context, const KOR_STORAGE_DEVICE* drives, uint32_t count,
                        KOR_STORAGE_DEVICE* mapped);

// ---- Cluster pairs ------------------------------------------------------------------------

// Nonzero: the claim keep-alive uses the synchronous FIB path.
extern "C" QUENVEX_EXPORT uint32_t keepalive_synchfib;

int IsAdapterClustering(KOR_HANDLE handle);

// ---- The host's name to every local adapter ----------------------------------------------

constexpr uint32_t kHostInfoRequestSize = 128;  // CL_HOST_INFO_REQUEST
constexpr size_t kHostInfoAdapterName = 64;     // the adapter's narrow name in the request
constexpr uint32_t kHostInfoMaxName = 51;       // host-name characters sent
constexpr uint32_t kHostInfoPassSleepMs = 3000;

// Two passes over the local adapters, 3 s apart: the first sends an empty name, the second
// `name` (at most 51 of its `length` bytes). 1 or 0.
uint32_t DS_SendHostInfoToAdapter(const char* name, uint32_t length);
// The enumeration callback of the passes; `context` is the pass's host-name state.
KOR_STATUS SendHostInfoCallback(KOR_STATUS status, struct _tagKOR_ADAPTER_ENUM_INFO* record, void* context);
KOR_STATUS GetMyConfig(KOR_HANDLE handle, KOR_CLUSTER_CONFIG* entries, uint32_t count, uint32_t unused,
                       uint32_t* out);

extern "C" {
QUENVEX_EXPORT KOR_STATUS KorGetDriveInfo(KOR_HANDLE handle, uint32_t driveId, KOR_DISK_SET_INFO* info,
                                          uint32_t* sharedChannel);
QUENVEX_EXPORT uint64_t KorGetOwnerId(KOR_HANDLE handle);
QUENVEX_EXPORT uint64_t KorGetOwnerIdEx(KOR_HANDLE handle, uint32_t index);
QUENVEX_EXPORT KOR_STATUS KorGetClusterInfo(KOR_HANDLE handle, char* hostName, char* adapterName,
                                            uint64_t* partnerOwnerId, uint32_t* sharedBusMask, uint32_t* count,
                                            CL_BUS_MAP_ENTRY* map);
QUENVEX_EXPORT signed char KorMapToPartnerBus(KOR_HANDLE handle, uint8_t localBus);
QUENVEX_EXPORT signed char KorMapPartnerToLocalBus(KOR_HANDLE handle, uint8_t partnerBus);
// The last word is accepted for the callers that pass one; it changes nothing.
QUENVEX_EXPORT KOR_STATUS KorMapToPartnersPerspective(KOR_HANDLE handle, const KOR_STORAGE_DEVICE* device,
                                                      KOR_STORAGE_DEVICE* out, uint32_t unused = 0);
QUENVEX_EXPORT KOR_STATUS KorMapToLocalPerspective(KOR_HANDLE handle, const KOR_STORAGE_DEVICE* device,
                                                   KOR_STORAGE_DEVICE* out);
QUENVEX_EXPORT KOR_STATUS KorArbitrate(KOR_HANDLE handle, const KOR_DISK_SET* claim);
QUENVEX_EXPORT KOR_STATUS KorRelease(KOR_HANDLE handle, const KOR_DISK_SET* claim);
QUENVEX_EXPORT KOR_STATUS KorKeepClaimAlive(KOR_HANDLE handle, const KOR_DISK_SET* claim);
// Tells every local adapter this host's name. 1 or 0.
QUENVEX_EXPORT uint32_t KorSendHostInfoToAdapters(void);

// The callback for the given disk set, or for every disk set of the adapter (null).
QUENVEX_EXPORT KOR_STATUS KorEnumDiskSets(KOR_HANDLE handle, const KOR_DISK_SET* diskSet,
                                          KOR_DISK_SET_CALLBACK callback, void* context);
QUENVEX_EXPORT KOR_STATUS KorEnumDiskSetMembers(KOR_HANDLE handle, const KOR_DISK_SET* diskSet,
                                                KOR_DISK_SET_MEMBER_CALLBACK callback, void* context);
QUENVEX_EXPORT KOR_STATUS KorGetDiskSetInfo(KOR_HANDLE handle, const KOR_DISK_SET* diskSet, KOR_DISK_SET_INFO* info);
// 1 when the adapter knows the disk set, else 425.
QUENVEX_EXPORT KOR_STATUS KorFindDiskSet(KOR_HANDLE handle, const KOR_DISK_SET* diskSet);
// The one local adapter that holds the disk set: a handle opened on it for the caller to close
// and its name (16 characters, not terminated when it takes all 16).
QUENVEX_EXPORT KOR_STATUS KorGetAdapterNamebyDiskSet(const KOR_DISK_SET* diskSet, KOR_HANDLE* handle,
                                                     char* adapterName);
// The first free default label, with its length (without the NUL) in *length, which holds the
// room of `name` when called.
QUENVEX_EXPORT KOR_STATUS KorGetNextDiskSetName(KOR_HANDLE handle, uint32_t* length, char* name);
QUENVEX_EXPORT KOR_STATUS KorCheckDupDiskSetName(KOR_HANDLE handle, const char* label);

// Every change to a disk set: the operation (_KOR_DISKSET_OPERATION_) with its record. A create
// stores the new set's id in `diskSet`.
QUENVEX_EXPORT KOR_STATUS KorDiskSet(KOR_HANDLE handle, KOR_DISK_SET* diskSet, uint32_t operation, void* args);
QUENVEX_EXPORT KOR_STATUS KorDiskSetRescan(KOR_HANDLE handle, uint32_t mode);
// Label (null: the current one) and attributes (bit 0 spare pool, bit 1 managed by the host).
QUENVEX_EXPORT KOR_STATUS KorSetDiskSetParameters(KOR_HANDLE handle, KOR_DISK_SET* diskSet, const char* label,
                                                  uint32_t flags);
// The set as `wanted` names it: owner (low word 0 this adapter, 1 the partner, 2 nobody),
// online state, label, spare pool and host management.
QUENVEX_EXPORT KOR_STATUS KorDiskSetSetAttributes(KOR_HANDLE handle, KOR_DISK_SET* diskSet,
                                                  const KOR_DISK_SET_INFO* wanted, int force);
QUENVEX_EXPORT KOR_STATUS KorSendAifDSStartEvent(KOR_HANDLE handle);
QUENVEX_EXPORT KOR_STATUS KorSendAifDSFinishEvent(KOR_HANDLE handle);
}
