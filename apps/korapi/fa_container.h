#pragma once

// Container commands: the command-500 container-command FIB and its multi-packet reads, one
// wrapper per firmware container command, the per-adapter partition cache, and the standard
// container identity. Every record exchanged with the firmware is byte-exact (asserted sizes).

#include <cstddef>
#include <cstdint>
#include <functional>

#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_fib.h"
#include "apps/korapi/kor_status.h"

// ---- Records --------------------------------------------------------------------------------

// Standard container identity (exported, part of event details).
struct tag_KOR_CONTAINER {
  uint32_t containerNumber;
  uint32_t uniqueId;           // 0 = unknown
  uint32_t adapterIdentifier;  // serial of the owning adapter
};
static_assert(sizeof(tag_KOR_CONTAINER) == 12, "container identity is 12 bytes");

// Bytes 4 to 11 of a storage-device record: bus, target, LUN, one byte, adapter serial.
struct KOR_SCSI_DEVICE {
  uint8_t bus;
  uint8_t target;
  uint8_t lun;
  uint8_t reserved;
  uint32_t adapterSerial;
};
static_assert(sizeof(KOR_SCSI_DEVICE) == 8, "SCSI device part is 8 bytes");

// The firmware's partition record (a wire format, read by offsets).
struct Partition {
  uint8_t bytes[196];
};
static_assert(sizeof(Partition) == 196, "partition record is 196 bytes");
constexpr uint32_t kOldPartitionSize = 160;  // record of the older commands

// Offsets in a Partition.
enum : uint32_t {
  kParNumber = 0,
  kParConfigAge = 20,
  kParStart = 24,
  kParLength = 28,
  kParOwnerSerial = 32,
  kParDisk = 40,
  kParSlice = 44,
  kParFirstType = 48,
  kParFirstNumber = 52,   // u16
  kParPairA = 54,         // u8
  kParPairB = 55,         // u8
  kParPairMatchA = 58,    // u8, tells 54's reference apart
  kParPairMatchB = 59,    // u8, tells 55's reference apart
  kParSecondType = 68,
  kParSecondNumber = 72,  // u16
  kParSecondValid = 76,   // u16
  kParThirdRef = 79,      // u8
  kParDeadId = 88,
  kParByte90 = 90,
  kParByte91 = 91,
  kParWord100 = 100,
  kParByte106 = 106,
  kParFlags = 112,
  kParWord128 = 128,
};
constexpr uint32_t kParFlagConfigured = 0x1;
constexpr uint32_t kParFlagBroken = 0x80;

// Disk-set information of a disk (filled by the disk-set module).
struct KOR_DISK_SET_INFO {
  uint8_t bytes[152];
};
static_assert(sizeof(KOR_DISK_SET_INFO) == 152, "disk-set information is 152 bytes");

struct KOR_PARTITION_CACHE_ELEMENT {
  Partition partition;           // 0
  uint32_t state;                // 196
  KOR_DISK_SET_INFO diskSetInfo; // 200
  int32_t origin;                // 352: -1 this adapter, 0 the cluster partner
  uint8_t reserved[76];          // 356
};
static_assert(sizeof(KOR_PARTITION_CACHE_ELEMENT) == 432, "cache element is 432 bytes");
static_assert(offsetof(KOR_PARTITION_CACHE_ELEMENT, state) == 196 &&
                  offsetof(KOR_PARTITION_CACHE_ELEMENT, diskSetInfo) == 200 &&
                  offsetof(KOR_PARTITION_CACHE_ELEMENT, origin) == 352,
              "cache element offsets");

enum KOR_PCE_STATE : uint32_t {
  KOR_PCE_IN_MEMORY = 1,
  KOR_PCE_ON_DISK_ONLY = 2,
  KOR_PCE_IN_MEMORY_AND_DISK = 3,
  KOR_PCE_NOT_ON_SLICE = 4,
  KOR_PCE_FREE = 5,
  KOR_PCE_PLACED = 6,
  KOR_PCE_RAW = 7,
  KOR_PCE_RAW_FREE = 8,
};

// Name-server mount object.
struct _MNTOBJ {
  uint8_t bytes[88];
};
static_assert(sizeof(_MNTOBJ) == 88, "mount object is 88 bytes");

// Fixed-size records of the wrappers, exchanged whole.
template <size_t N>
struct KorCtRecord {
  uint8_t bytes[N];
};
struct SliceMBR : KorCtRecord<28> {};
struct SerialNumberT : KorCtRecord<8> {};
struct MirrorCommand : KorCtRecord<136> {};
struct FailoverSlices : KorCtRecord<260> {};
struct MirrorStatus : KorCtRecord<44> {};
struct _ContainerParametersT : KorCtRecord<288> {};
struct NvParam : KorCtRecord<8> {};
struct MiscAdapterStatus : KorCtRecord<40> {};
struct KorSnapshotInfo : KorCtRecord<68> {};
struct CacheSetCommand : KorCtRecord<28> {};
struct GlobalCacheStats : KorCtRecord<4> {};  // a header; the caller's length says how much
struct TraceResult : KorCtRecord<16> {};
struct profile_struct : KorCtRecord<24> {};
struct _ALARM_INFO : KorCtRecord<8> {};
// Container information (GET_CONTAINER_INFO): word 0 the number of member partitions, the
// 64-bit block count at 4, the flags at 12, the member partition numbers u32[128] at 20.
struct cttype : KorCtRecord<840> {};
static_assert(sizeof(SliceMBR) == 28 && sizeof(SerialNumberT) == 8 && sizeof(MirrorCommand) == 136 &&
                  sizeof(FailoverSlices) == 260 && sizeof(MirrorStatus) == 44 &&
                  sizeof(_ContainerParametersT) == 288 && sizeof(NvParam) == 8 &&
                  sizeof(MiscAdapterStatus) == 40 && sizeof(KorSnapshotInfo) == 68 &&
                  sizeof(CacheSetCommand) == 28 && sizeof(TraceResult) == 16 &&
                  sizeof(profile_struct) == 24 && sizeof(_ALARM_INFO) == 8 && sizeof(cttype) == 840,
              "wrapper record sizes");
constexpr uint32_t kOldContainerInfoSize = 452;

struct tag_KOR_GENERATION {
  uint32_t age;
  uint32_t reserved;
};
static_assert(sizeof(tag_KOR_GENERATION) == 8, "generation record is 8 bytes");

// ---- Container command transport -------------------------------------------------------------

constexpr uint32_t kCtPacketData = 432;          // data area of one packet
constexpr uint32_t kCtPayloadSize = 464;         // 32 + 432
constexpr uint32_t kCtMaxMultiPacketTotal = 1u << 20;  // larger announced replies are refused

enum KOR_CT_CODE : uint32_t {
  CT_CODE_CONTINUE_DATA = 83,
  CT_CODE_STOP_DATA = 84,
};

KOR_STATUS CT_SendReceiveFIB(KORAPI_CONTEXT* ctx, unsigned command, unsigned* param1, unsigned* param2,
                             unsigned* param3, const void* in, unsigned inLen, void* out, unsigned outLen,
                             int throwFlag);
int CT_GetNameSrvObj(KORAPI_CONTEXT* ctx, unsigned container, _MNTOBJ* obj);

// ---- Container command wrappers ----------------------------------------------------------------

unsigned CT_GetSliceCount(KORAPI_CONTEXT* ctx);
unsigned CT_GetPartitionTableSize(KORAPI_CONTEXT* ctx);
unsigned CT_GetContainerCount(KORAPI_CONTEXT* ctx, unsigned* a, unsigned* b);
KOR_STATUS CT_WriteMBR(KORAPI_CONTEXT* ctx, unsigned slice, unsigned value);
unsigned CT_ConfigContainer(KORAPI_CONTEXT* ctx, unsigned c);
unsigned CT_GetConfigAge(KORAPI_CONTEXT* ctx);
unsigned CT_GetGenerationId(KORAPI_CONTEXT* ctx, tag_KOR_GENERATION* generation);
int CT_IsGenerationCurrent(KORAPI_CONTEXT* ctx, const tag_KOR_GENERATION* generation);
int CT_IsGenerationEqual(const tag_KOR_GENERATION* a, const tag_KOR_GENERATION* b);
KOR_STATUS CT_SetConfigAge(KORAPI_CONTEXT* ctx, unsigned age);
KOR_STATUS CT_GetSerialNumber(KORAPI_CONTEXT* ctx, SerialNumberT* serial);
KOR_STATUS CT_PartitionEntryZero(KORAPI_CONTEXT* ctx, unsigned partition);
int CT_ReadMBR(KORAPI_CONTEXT* ctx, unsigned slice, SliceMBR* mbr);
int CT_MbrExists(KORAPI_CONTEXT* ctx, unsigned slice);
unsigned CT_DestroyContainer(KORAPI_CONTEXT* ctx, unsigned c, unsigned v, int flag);
unsigned CT_GetSliceSize(KORAPI_CONTEXT* ctx, unsigned slice);
unsigned CT_MoveContainer(KORAPI_CONTEXT* ctx, unsigned c, unsigned to);
unsigned CT_ReadLastDrive(KORAPI_CONTEXT* ctx);
KOR_STATUS CT_WriteLastDrive(KORAPI_CONTEXT* ctx, unsigned v);
unsigned CT_UnMirror(KORAPI_CONTEXT* ctx, unsigned c);
KOR_STATUS CT_SetMirrorDelay(KORAPI_CONTEXT* ctx, unsigned c, unsigned delay);
unsigned CT_GenerateMirror(KORAPI_CONTEXT* ctx, unsigned c, unsigned partner);
unsigned CT_GenerateMirror2(KORAPI_CONTEXT* ctx, const MirrorCommand* command);
unsigned CT_Split(KORAPI_CONTEXT* ctx, unsigned c, unsigned v);
unsigned CT_SplitTwo(KORAPI_CONTEXT* ctx, unsigned c, unsigned v);
unsigned CT_SplitBroken(KORAPI_CONTEXT* ctx, unsigned c);
unsigned CT_SplitBrokenTwo(KORAPI_CONTEXT* ctx, unsigned c);
unsigned CT_ReConfig(KORAPI_CONTEXT* ctx, unsigned v);
unsigned CT_AssignFailover(KORAPI_CONTEXT* ctx, unsigned c, unsigned slice);
unsigned CT_ClearFailover(KORAPI_CONTEXT* ctx, unsigned c, unsigned slice);
unsigned CT_GetFailover(KORAPI_CONTEXT* ctx, unsigned c, FailoverSlices* slices);
unsigned CT_VolumeAdd(KORAPI_CONTEXT* ctx, unsigned c, unsigned a, unsigned b);
unsigned CT_VolumeAdd2(KORAPI_CONTEXT* ctx, unsigned c, unsigned a);
unsigned CT_MirrorStatus(KORAPI_CONTEXT* ctx, unsigned c, MirrorStatus* status);
KOR_STATUS CT_Copy(KORAPI_CONTEXT* ctx, unsigned c, unsigned to);
unsigned CT_UnlockContainer(KORAPI_CONTEXT* ctx, unsigned c);
unsigned CT_LockContainer(KORAPI_CONTEXT* ctx, unsigned c);
unsigned CT_MakeReadOnly(KORAPI_CONTEXT* ctx, unsigned c);
unsigned CT_MakeReadWrite(KORAPI_CONTEXT* ctx, unsigned c);
unsigned CT_AbortMirror(KORAPI_CONTEXT* ctx, unsigned c);
KOR_STATUS CT_Set(KORAPI_CONTEXT* ctx, unsigned key, unsigned v);
KOR_STATUS CT_Get(KORAPI_CONTEXT* ctx, unsigned key, unsigned* v);
KOR_STATUS CT_GetNvLogEntry(KORAPI_CONTEXT* ctx, unsigned a, unsigned b, void* entry);        // 101 bytes
KOR_STATUS CT_GetLegacyNvLogEntry(KORAPI_CONTEXT* ctx, unsigned a, unsigned b, void* entry);  // 61 bytes
KOR_STATUS CT_NewGetNvLogEntry(KORAPI_CONTEXT* ctx, unsigned* a, unsigned* b, void* entry, unsigned length);
unsigned CT_GetContainerDelay(KORAPI_CONTEXT* ctx, unsigned c, unsigned* delay);
unsigned CT_ClearFileSystem(KORAPI_CONTEXT* ctx, unsigned c, int notify);
unsigned CT_Zero(KORAPI_CONTEXT* ctx, unsigned c);
unsigned CT_ScrubContainer(KORAPI_CONTEXT* ctx, unsigned c);
unsigned CT_Scrub2Container(KORAPI_CONTEXT* ctx, unsigned c);
unsigned CT_CheckContainer(KORAPI_CONTEXT* ctx, unsigned c);
unsigned CT_Check2Container(KORAPI_CONTEXT* ctx, unsigned c);
unsigned CT_GetSliceInfo(KORAPI_CONTEXT* ctx, unsigned slice, unsigned* w6, unsigned* w7, unsigned* w1,
                         unsigned* w3, unsigned* w2 = nullptr, unsigned* sliceType = nullptr);
unsigned CT_GetScsiMethod(KORAPI_CONTEXT* ctx);
unsigned CT_PauseIo(KORAPI_CONTEXT* ctx, unsigned a, unsigned b, int c);
KOR_STATUS CT_ReleaseIo(KORAPI_CONTEXT* ctx);
unsigned CT_Promote(KORAPI_CONTEXT* ctx, unsigned c);
unsigned CT_SetDead(KORAPI_CONTEXT* ctx, unsigned a, unsigned b);
unsigned CT_ContainerParams(KORAPI_CONTEXT* ctx, _ContainerParametersT* params);
KOR_STATUS CT_GetNvParam(KORAPI_CONTEXT* ctx, unsigned id, NvParam* param);
unsigned CT_GetParam(KORAPI_CONTEXT* ctx, unsigned id, unsigned* p, char* text);  // 100 bytes
unsigned CT_NvParamSize(KORAPI_CONTEXT* ctx);
unsigned CT_CommonParamSize(KORAPI_CONTEXT* ctx);
unsigned CT_PlatformParamSize(KORAPI_CONTEXT* ctx);
unsigned CT_SetNvParam(KORAPI_CONTEXT* ctx, unsigned id, const NvParam* param);
unsigned CT_GetMiscStatus(KORAPI_CONTEXT* ctx, MiscAdapterStatus* status);
int CT_ReadData(KORAPI_CONTEXT* ctx, char* buffer, unsigned len, unsigned a, unsigned b);
unsigned CT_GetSliceFailoverCount(KORAPI_CONTEXT* ctx, unsigned slice);
unsigned CT_GetNvram(KORAPI_CONTEXT* ctx, char* buffer);  // 65536 bytes
constexpr uint32_t kCtNvramSize = 65536;
int CT_GetMemory(KORAPI_CONTEXT* ctx, unsigned address, unsigned len, unsigned char* buffer);
unsigned CT_AddLevel(KORAPI_CONTEXT* ctx, unsigned c);
unsigned CT_MakeSnapshot(KORAPI_CONTEXT* ctx, unsigned a, unsigned b, unsigned c, unsigned d, unsigned e,
                         unsigned sig);
unsigned CT_RemoveSnapshot(KORAPI_CONTEXT* ctx, unsigned c);
unsigned CT_WriteUserFlags(KORAPI_CONTEXT* ctx, unsigned c, uint16_t flags);
unsigned CT_ReadUserFlags(KORAPI_CONTEXT* ctx, unsigned c, uint16_t* flags);
unsigned CT_GetSnapshotInfo(KORAPI_CONTEXT* ctx, unsigned c, KorSnapshotInfo* info);
KOR_STATUS CT_UpdateCacheParms(KORAPI_CONTEXT* ctx, unsigned c, const CacheSetCommand* command);
KOR_STATUS CT_GetGlobalCacheStats(KORAPI_CONTEXT* ctx, unsigned a, unsigned len, GlobalCacheStats* stats);
unsigned CT_SetDumpContainer(KORAPI_CONTEXT* ctx, unsigned c);
unsigned CT_TraceStop(KORAPI_CONTEXT* ctx, TraceResult* result);
int CT_ForceDump(KORAPI_CONTEXT* ctx);
KOR_STATUS CT_SetSerialNumber(KORAPI_CONTEXT* ctx, const SerialNumberT* serial);
KOR_STATUS CT_ResetSerialNumber(KORAPI_CONTEXT* ctx, SerialNumberT* serial);
KOR_STATUS CT_EnableRaid5(KORAPI_CONTEXT* ctx, unsigned c, unsigned v);
int CT_ClearValidDumpFlag(KORAPI_CONTEXT* ctx);
unsigned CT_GetDumpSize(KORAPI_CONTEXT* ctx);
unsigned CT_StopDumps(KORAPI_CONTEXT* ctx);
KOR_STATUS CT_SetPanicOnTakeABreak(KORAPI_CONTEXT* ctx, int on);
KOR_STATUS CT_FlushCache(KORAPI_CONTEXT* ctx, unsigned c);
KOR_STATUS CT_GetName(KORAPI_CONTEXT* ctx, unsigned c, char* name);  // 16 bytes, as stored
KOR_STATUS CT_SetName(KORAPI_CONTEXT* ctx, unsigned c, const char* name);  // at most 16, zero-padded
KOR_STATUS CT_CacheToss(KORAPI_CONTEXT* ctx, unsigned c, unsigned* p);
KOR_STATUS CT_LockDrainContainer(KORAPI_CONTEXT* ctx, unsigned c);
unsigned CT_OfflineContainer(KORAPI_CONTEXT* ctx, unsigned c);
KOR_STATUS CT_CacheSize(KORAPI_CONTEXT* ctx, unsigned a, unsigned b);
void CT_FlushContainer(KORAPI_CONTEXT* ctx, unsigned c);
KOR_STATUS CT_RestartMorph(KORAPI_CONTEXT* ctx, unsigned c);
unsigned CT_CommitConfig(KORAPI_CONTEXT* ctx);
unsigned CT_CheckConflicts(KORAPI_CONTEXT* ctx, unsigned c);
int CT_GetSliceFromDriveHandle(KORAPI_CONTEXT* ctx, unsigned device, int throwIt, int* isPartner);
KOR_STATUS CT_UpdateEvents(KORAPI_CONTEXT* ctx);
KOR_STATUS CT_GetProfileStruct(KORAPI_CONTEXT* ctx, profile_struct* profile);
unsigned CT_UseAutoFailover(KORAPI_CONTEXT* ctx, unsigned on);
unsigned CT_GetAutoFailover(KORAPI_CONTEXT* ctx, unsigned* on);
KOR_STATUS CT_StartContainerVerify(KORAPI_CONTEXT* ctx, int on);
int CT_IsContainerDead(KORAPI_CONTEXT* ctx, unsigned c);
unsigned CT_VerifyTaskOn(KORAPI_CONTEXT* ctx);
KOR_STATUS CT_GetUnusedSSSpace(KORAPI_CONTEXT* ctx, int* space);
KOR_STATUS CT_ClearSSSpace(KORAPI_CONTEXT* ctx);
// The history log's number of lines and its first line in the circular log.
KOR_STATUS CT_GetLogSize(KORAPI_CONTEXT* ctx, unsigned* lines, unsigned* start);
KOR_STATUS CT_NewGetLogSize(KORAPI_CONTEXT* ctx, unsigned* a, unsigned* b, unsigned* c);
int CT_GetOemId(KORAPI_CONTEXT* ctx, unsigned* id);
unsigned CT_Delete_PPI_Bundles(KORAPI_CONTEXT* ctx, unsigned slice);
unsigned CT_SetDeviceCachePolicy(KORAPI_CONTEXT* ctx, unsigned device, int on);
void CT_GetDeviceCachePolicy(KORAPI_CONTEXT* ctx, unsigned device, int* policy);
KOR_STATUS CT_VerifySetPriority(KORAPI_CONTEXT* ctx, unsigned prio);
KOR_STATUS CT_VerifyGetPriority(KORAPI_CONTEXT* ctx, int* prio);
int CT_AlarmCmdIn(KORAPI_CONTEXT* ctx, unsigned code, const _ALARM_INFO* info);
int CT_AlarmCmdOut(KORAPI_CONTEXT* ctx, unsigned code, _ALARM_INFO* info);
unsigned CT_GetFakeSimSignature(KORAPI_CONTEXT* ctx);
void CT_SaveDumpToBuffer(KORAPI_CONTEXT* ctx);
void CT_DebugPrintPPIEntries(KORAPI_CONTEXT* ctx);
unsigned CT_GetKorCtrType(unsigned firmwareType);
int CT_GetContainer(KORAPI_CONTEXT* ctx, unsigned c, cttype* record, unsigned* extra);
unsigned long long CT_GetContainerSize(KORAPI_CONTEXT* ctx, unsigned c);
KOR_STATUS CT_DoBreak(KORAPI_CONTEXT* ctx);

// The firmware's CT status map shared by several wrappers: 218 is success; else the status.
KOR_STATUS CT_MapSharedStatus(unsigned ctStatus);

// ---- Partition cache ----------------------------------------------------------------------------

constexpr uint32_t kCtMaxPartitions = 256;
constexpr uint32_t kCtMaxPartitionTable = 4096;  // bound on counts the firmware announces

KOR_STATUS CT_UpdateCache(KORAPI_CONTEXT* ctx);
void CT_InvalidateCache(KORAPI_CONTEXT* ctx);
// On a cluster pair a refresh reads the partner's list with this connection's API mutex let
// go, so another call of the connection may run meanwhile. The count of such refreshes lets a
// call of several steps tell whether what it decided before (a free number, a container's
// identity) must be checked again.
uint64_t CT_RefreshLetGoCount(KORAPI_CONTEXT* ctx);
// Called while a refresh has let go of the API mutex (tests run another thread's call in that
// window); null for none.
typedef void (*KorRefreshLetGoHook)(KORAPI_CONTEXT* ctx);
void CT_SetRefreshLetGoHook(KorRefreshLetGoHook hook);
// The cache's mutex (the cache record is made when there is none), for a reader that holds it
// across several lookups; taken only with the connection's API mutex held.
KOR_MUTEX CT_CacheMutex(KORAPI_CONTEXT* ctx);
// Frees the cache record of a context that is going away.
void CT_FreeCache(KORAPI_CONTEXT* ctx);

// Entry `number` of the firmware's in-memory partition table: returns the table's size and
// fills *out when the number lies below it (a number past the end reads no more than the size).
// The firmware hands the table out only whole, so each read costs a multi-packet transfer that
// grows with the disks. Inside a table scope of the calling thread the table read first serves
// every later entry, until the cache is invalidated (any change made through this library, an
// adapter event of a configuration change); elsewhere every call reads the controller.
uint32_t CT_ReadPartitionTableEntry(KORAPI_CONTEXT* ctx, unsigned number, Partition* out);
// A scope opened by the calling thread (nested ones count); false when another thread holds
// one on this connection, whose reads then stay its own.
bool CT_BeginTableScope(KORAPI_CONTEXT* ctx);
void CT_EndTableScope(KORAPI_CONTEXT* ctx);
// A scope for as long as the object lives (nothing when the handle is unknown): a reader that
// asks for many partitions in one go, as a controller's configuration build does.
class KorPartitionTableScope {
 public:
  explicit KorPartitionTableScope(KOR_HANDLE handle);
  ~KorPartitionTableScope();
  KorPartitionTableScope(const KorPartitionTableScope&) = delete;
  KorPartitionTableScope& operator=(const KorPartitionTableScope&) = delete;

 private:
  KOR_HANDLE handle_;
  bool open_ = false;
};
KOR_PARTITION_CACHE_ELEMENT* CT_GetSortedPartitionList(KORAPI_CONTEXT* ctx, unsigned* count, unsigned retry);
KOR_STATUS CT_GetPartitionsInMemory(KORAPI_CONTEXT* ctx, Partition* out, int n);
KOR_STATUS CT_GetDiskPartitions(KORAPI_CONTEXT* ctx, unsigned slice, Partition* out, int n);
KOR_STATUS CT_GetPCEsForPartitionsInMemory(KORAPI_CONTEXT* ctx, KOR_PARTITION_CACHE_ELEMENT* pce, int n);
KOR_STATUS CT_GetPCEsForDiskPartitions(KORAPI_CONTEXT* ctx, unsigned slice, KOR_PARTITION_CACHE_ELEMENT* pce,
                                       int n);

// Lookups copy the element out (a pointer into the cache would dangle after a rebuild): 1 and
// *pce filled when found, else 0.
int CT_GetCtrPCE(KORAPI_CONTEXT* ctx, unsigned container, KOR_PARTITION_CACHE_ELEMENT* pce);
int CT_GetScsiPCE(KORAPI_CONTEXT* ctx, unsigned device, KOR_PARTITION_CACHE_ELEMENT* pce);
int CT_DoesCtrExistLocally(KORAPI_CONTEXT* ctx, unsigned container);
void CT_GetCtrDiskSetInfo(KORAPI_CONTEXT* ctx, unsigned container, KOR_DISK_SET_INFO* info);
unsigned CT_GetCtrSerialNumber(KORAPI_CONTEXT* ctx, unsigned container);
unsigned CT_GetCtrUid(KORAPI_CONTEXT* ctx, unsigned container);
unsigned CT_GetMaxNumberOfCtrPartitions(KORAPI_CONTEXT* ctx);
unsigned CT_GetNumberOfPartitionsAlreadyOnDevice(KORAPI_CONTEXT* ctx, const KOR_SCSI_DEVICE* device);
unsigned CT_CheckMaxNumberOfPartitions(KORAPI_CONTEXT* ctx, unsigned wanted);
// A copy of the cache's elements, taken under its mutex (tests, benchmarks, readers that walk).
unsigned CT_CopyCache(KORAPI_CONTEXT* ctx, KOR_PARTITION_CACHE_ELEMENT** list);
// The first element `match` takes, copied out under the cache's mutex (1), or 0.
int CT_FindCacheElement(KORAPI_CONTEXT* ctx, const std::function<bool(const KOR_PARTITION_CACHE_ELEMENT&)>& match,
                        KOR_PARTITION_CACHE_ELEMENT* found);

// Where the cache build gets a disk's disk-set information: the disk-set module
// (DS_GetDriveInfo) unless another source is put in (tests; null puts the module back).
typedef KOR_STATUS (*KorDriveInfoSource)(KORAPI_CONTEXT* ctx, unsigned device, KOR_DISK_SET_INFO* info,
                                         unsigned* flags);
void CT_SetDriveInfoSource(KorDriveInfoSource source);

extern "C" {
QUENVEX_EXPORT KOR_STATUS KorGetSortedPartitionList(KOR_HANDLE handle, unsigned* count,
                                                    KOR_PARTITION_CACHE_ELEMENT** list);
// Hands out a snapshot of the cache owned by the connection (valid until its next call).
QUENVEX_EXPORT KOR_STATUS CT_SrvUpdatePartitionList(KOR_HANDLE handle, unsigned* count, void** list);
QUENVEX_EXPORT KOR_STATUS CT_GetContainerSerialNumber(KOR_HANDLE handle, unsigned container, unsigned* uid);
}

// ---- Container identities -----------------------------------------------------------------------

unsigned CT_GetStandardID(KORAPI_CONTEXT* ctx, tag_KOR_CONTAINER* id, unsigned container);
int CTGetUid(KORAPI_CONTEXT* ctx, unsigned container, unsigned* uid);
KOR_STATUS CT_GetContainerUIDFromPartition(KORAPI_CONTEXT* ctx, const Partition* partition, unsigned* uid,
                                           unsigned level);
int CTConfigedIn(KORAPI_CONTEXT* ctx, const Partition* partition);
unsigned CT_GetNextFreeContainer(KORAPI_CONTEXT* ctx, int fromTop, int onDiskOnly);
KOR_HANDLE CTR_GET_RELEVANT_HANDLE(KORAPI_CONTEXT* ctx, const tag_KOR_CONTAINER* container);
KOR_HANDLE GetRelevantAdapterForScsi(KORAPI_CONTEXT* ctx, const KOR_SCSI_DEVICE* device);

// The adapter's serial: entry 0 of the adapter table.
inline uint32_t CT_AdapterSerial(const KORAPI_CONTEXT* ctx) { return ctx->adapterTable[0].serialNumber; }
