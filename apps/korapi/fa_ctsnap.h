#pragma once

// Small routines of the container module: snapshot buffer space that no container uses (and
// freeing it), the containers that must go when given disks are removed, how many partitions
// a disk may hold and holds, and the adapter's soft-error reporting with its per-disk listing.
// Also the snapshot entry point, whose snapshot operations this platform does not carry out.

#include <cstddef>
#include <cstdint>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_scsi.h"
#include "apps/korapi/kor_status.h"
#include "core/Export.h"

// One container found on the given disks, and the containers built on it.
struct FIND_CT_TO_DELETE_REF {
  uint32_t containerNumber;
  uint32_t uniqueId;
  uint32_t ownerSerial;
  uint32_t valid;
};
static_assert(sizeof(FIND_CT_TO_DELETE_REF) == 16, "container reference of a candidate is 16 bytes");

struct FIND_CT_TO_DELETE_STRUCT {
  uint32_t containerNumber;     // 0
  uint32_t uniqueId;            // 4
  uint32_t ownerSerial;         // 8
  uint32_t firmwareType;        // 12
  uint32_t partitionsFound;     // 16: its partitions on the given disks
  uint32_t configured;          // 20
  uint32_t onOtherDisks;        // 24: it has members on disks not given
  FIND_CT_TO_DELETE_REF second; // 28: second-level container
  FIND_CT_TO_DELETE_REF pairA;  // 44: the byte references at 54 and 55
  FIND_CT_TO_DELETE_REF pairB;  // 60
  FIND_CT_TO_DELETE_REF third;  // 76: the byte reference at 79
  uint32_t pairBIsPartner;      // 92: the second byte reference is the first level's partner
  uint32_t reserved[2];         // 96
};
static_assert(sizeof(FIND_CT_TO_DELETE_STRUCT) == 104, "delete candidate is 104 bytes");
static_assert(offsetof(FIND_CT_TO_DELETE_STRUCT, second) == 28 && offsetof(FIND_CT_TO_DELETE_STRUCT, third) == 76 &&
                  offsetof(FIND_CT_TO_DELETE_STRUCT, pairBIsPartner) == 92,
              "delete candidate offsets");

// Soft-error request (SCSI sub-command 85): sub-command, argument, mode, reply status, data.
constexpr uint32_t kSoftErrorSubCommand = 85;
constexpr uint32_t kSoftErrorRequestSize = 240;
constexpr uint32_t kSoftErrorSet = 6;
constexpr uint32_t kSoftErrorShow = 5;
constexpr uint32_t kSoftErrorShowDisks = 7;
constexpr size_t kSoftErrorArgument = 4;
constexpr size_t kSoftErrorMode = 8;       // sub-command 7: 0 the listing, 1 one disk's figures
constexpr size_t kSoftErrorReplyStatus = 12;
constexpr size_t kSoftErrorData = 16;
// The adapter's feature word (general information) and its soft-error bit.
constexpr size_t kGeneralInfoFeatureWord = kGiSupplement28;
constexpr uint32_t kFeatureSoftError = 1u << 8;
// Most disks a listing may announce: every device handle (6-bit bus, 3-bit LUN, 4-bit target).
constexpr uint32_t kSoftErrorMaxDisks = 1u << 13;

// One disk of the soft-error listing: its address, its recoverable errors and how many of them
// were reported, and the caller's context value.
typedef void (*KOR_SOFT_ERROR_CALLBACK)(uint32_t bus, uint32_t target, uint32_t lun, uint32_t recovered,
                                        uint32_t reported, int context);

// Candidates of the containers with a partition on one of `devices`, each replaced by the
// highest container built on it, each container once. At most `capacity` are written; *found
// gets the number there are. Throws a failed query.
void CT_FindContainersToDeleteByDisk(KORAPI_CONTEXT* ctx, const KOR_STORAGE_DEVICE* devices, unsigned count,
                                     FIND_CT_TO_DELETE_STRUCT* list, unsigned capacity, unsigned* found);
// Adds (or counts into an existing entry) the container of `pce` to the candidates; `slots` is
// the adapter's container count (byte references at or above it name no container).
void CT_AddToFindList(KORAPI_CONTEXT* ctx, const KOR_PARTITION_CACHE_ELEMENT* pce, int onOtherDisks,
                      unsigned slots, FIND_CT_TO_DELETE_STRUCT* list, unsigned* count, unsigned capacity);
// Replaces the candidate by the highest valid container above it.
void CT_CheckForHigherUpContainers(FIND_CT_TO_DELETE_STRUCT* candidate);

extern "C" {
QUENVEX_EXPORT KOR_STATUS KorHasUnconfigSnapshotBuffers(KOR_HANDLE handle, int* has);
QUENVEX_EXPORT KOR_STATUS KorHasUnconfigSnapshotBuffersEx(KOR_HANDLE handle, int* has);
QUENVEX_EXPORT KOR_STATUS KorFreeUnconfigSnapshotBuffers(KOR_HANDLE handle);
// `reserved` carries no option yet; pass 0.
QUENVEX_EXPORT KOR_STATUS KorFreeUnconfigSnapshotBuffersEx(KOR_HANDLE handle, int reserved);
// *outCount: in, the room of `out`; out, the number of containers found (5 when they do not fit).
QUENVEX_EXPORT KOR_STATUS KorFindContainersToDeleteByDisk(KOR_HANDLE handle, const KOR_STORAGE_DEVICE* devices,
                                                          unsigned count, tag_KOR_CONTAINER* out,
                                                          unsigned* outCount);
QUENVEX_EXPORT KOR_STATUS KorFindMaxNumberOfPartitionsPerDisk(KOR_HANDLE handle, int* max);
QUENVEX_EXPORT KOR_STATUS KorFindNumberOfCtrPartitionsonDisk(KOR_HANDLE handle, const KOR_SCSI_DEVICE* device,
                                                             int* count);
QUENVEX_EXPORT KOR_STATUS KorSetSoftErrorState(KOR_HANDLE handle, int state);
QUENVEX_EXPORT KOR_STATUS KorShowSoftError(KOR_HANDLE handle, int* state);
QUENVEX_EXPORT KOR_STATUS KorShowSoftErrorDisks(KOR_HANDLE handle, KOR_SOFT_ERROR_CALLBACK callback, int context);
// The snapshot entry point: its snapshot operations are not carried out here (31).
QUENVEX_EXPORT KOR_STATUS KorSnapshot(KOR_HANDLE handle, const tag_KOR_CONTAINER* container, uint32_t function,
                                      void* argument);
}
