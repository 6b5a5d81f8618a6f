#pragma once

// Parameter checks: what the exported routines test before they change anything on a
// controller. Whether a container is in a state that allows an operation (a 64-bit mask of
// conditions per operation), whether a device runs jobs, stripe sizes, free-space extents,
// channel modes and hot-spare sizes. Failures are thrown as KOR_STATUS unless a throw mode
// asks for a flag.

#include <cstddef>
#include <cstdint>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_scsi.h"
#include "apps/korapi/kor_status.h"

// A free-space extent: the device, then its start and length in bytes.
struct KOR_STORAGE_DEVICE_SPACE {
  KOR_STORAGE_DEVICE device;
  unsigned long long start;
  unsigned long long length;
} __attribute__((packed, aligned(4)));
static_assert(sizeof(KOR_STORAGE_DEVICE_SPACE) == 28, "device space is 28 bytes");
static_assert(offsetof(KOR_STORAGE_DEVICE_SPACE, start) == 12 && offsetof(KOR_STORAGE_DEVICE_SPACE, length) == 20,
              "device space offsets");

// The mode word of a channel (the context's channelState): 1 ordinary, 2 reserved.
typedef uint32_t KORAPI_CHANNEL_MODE;

// Adapter limits kept in the general information since the open.
constexpr size_t kGeneralInfoAdapterKind = kGiAdapterKind;  // the adapter's platform number
constexpr size_t kGeneralInfoMaxMembers = kGiLargestParam;
constexpr size_t kGeneralInfoMinStripe = kGiParam44Bytes;  // bytes
constexpr size_t kGeneralInfoMaxStripe = kGiParam44Bytes + 4;
constexpr size_t kGeneralInfoStripeStep = kGiParam44Bytes + 8;
constexpr size_t kGeneralInfoMinContainerSize = kGiMemoryWindow;
constexpr size_t kGeneralInfoHighestContainer = kGiContainerCount;
constexpr size_t kGeneralInfoVisibleContainers = kGiContainerCount2;
constexpr size_t kGeneralInfoOsType = kGiOsType;

// Words of the container information that the checks read.
enum : size_t {
  kCtInfoMemberCount = 0,
  kCtInfoFlags = 12,
  kCtInfoMembers = 20,
  kCtInfoSnapSource = 540,
  kCtInfoSnapRelated = 544,
  kCtInfoSnapReadWrite = 548,
};
constexpr uint32_t kCtInfoMemberSlots = 128;

// Firmware container types.
enum : uint32_t {
  kFwTypeVolume = 1,
  kFwTypeMirror = 2,
  kFwTypeStripe = 3,
  kFwTypeRaid5 = 4,
  kFwTypeSnapshotRW = 5,
  kFwTypeSnapshotRO = 6,
  kFwTypeAny = 7,
  kFwTypePassThrough = 8,
};

// Container usage codes the checks name.
enum : uint32_t {
  KOR_CU_NTFS = 7,
  KOR_CU_FAT = 8,
  KOR_CU_HPFS = 9,
  KOR_CU_NETWARE = 11,
  KOR_CU_UX_OPEN = 13,
};

// How deep the checks follow containers that lie on or refer to other containers; controller
// data that links deeper (or in a cycle) fails the check.
constexpr uint32_t kPckMaxContainerDepth = 8;

// What the container-state check reads of the controller. The default reads through the
// container layer; tests put in their own.
struct PckContainerReader {
  // 1 when the container exists, with its information and firmware type; 0 when it does not.
  int (*getContainer)(KORAPI_CONTEXT* ctx, unsigned container, cttype* record, unsigned* type);
  // One partition of the in-memory table; throws its failure.
  void (*getPartitionInMemory)(KORAPI_CONTEXT* ctx, unsigned partition, Partition* out);
  unsigned (*getContainerUsage)(KORAPI_CONTEXT* ctx, unsigned container);
};
// Null puts the container layer back.
void PCK_SetContainerReader(const PckContainerReader* reader);

int PCK_ContainerIsRet(KORAPI_CONTEXT* ctx, unsigned container, unsigned long long mask, int* exists);
int PCK_ContainerIs(KORAPI_CONTEXT* ctx, unsigned container, unsigned long long mask, KOR_THROW_MODE mode);
int PCK_ScsiDeviceIs(KORAPI_CONTEXT* ctx, int device, unsigned mask, KOR_THROW_MODE mode);
int PCK_ValidateReadonlyBuffer(const void* buffer, unsigned length, KOR_THROW_MODE mode);
int PCK_ValidateAndZeroBuffer(void* buffer, unsigned length, KOR_THROW_MODE mode);
void PCK_ValidateChunkSize(KORAPI_CONTEXT* ctx, unsigned chunkSize, unsigned long long containerSize);
void PCK_ValidateUserChunkSize(KORAPI_CONTEXT* ctx, unsigned* chunkSize);
void PCK_ValidateChannelMode(KORAPI_CONTEXT* ctx, KORAPI_CHANNEL_MODE mode, const KOR_STORAGE_DEVICE* devices,
                             unsigned count);
void PCK_ValidateFreeSpace(KORAPI_CONTEXT* ctx, const KOR_STORAGE_DEVICE_SPACE* spaces, unsigned count,
                           int noMinimum);
void PCK_ValidateNoFSTaskIsRunning(KORAPI_CONTEXT* ctx);
// Removes every container that lies on the device (a device handle), one at a time, the
// unconditional delete when `unconditional` is set: 137 when there are some and removal is not
// allowed. Containers removed before a failure stay removed; the partition cache is rebuilt in
// every case. Throws on failure.
void PCK_CheckAndRemoveActiveCtrs(KORAPI_CONTEXT* ctx, int device, int removalAllowed, int unconditional);
constexpr KOR_STATUS KOR_STS_CONTAINERS_ON_DEVICE = static_cast<KOR_STATUS>(137);
// Every spare has a free space at least as large as the container's largest member: returns,
// or throws (607 a spare too small, 12 a spare without a slice, the query's status).
void PCK_ValidateContainerDedicatedHotSpares(KORAPI_CONTEXT* ctx, const tag_KOR_CONTAINER* container, unsigned count,
                                             const KOR_STORAGE_DEVICE* spares);
constexpr KOR_STATUS KOR_STS_SPARE_TOO_SMALL = static_cast<KOR_STATUS>(607);
int PCK_HasNoHostDriver(KORAPI_CONTEXT* ctx);
int PCK_IsVornServerRomb(KORAPI_CONTEXT* ctx);
int PCK_IsVornServerLegacy(KORAPI_CONTEXT* ctx);
