#pragma once

// Containers known only from partitions on disks (phantoms): which cache elements belong to
// which container, which conflict with a configured one, the unique id of a container found
// only through its partitions, and the marking, clearing and removal of dead partitions.

#include <cstdint>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_readonly.h"

// Offset of the word that tells the first-level reference of a partition is in use.
constexpr uint32_t kParFirstValid = 56;  // u16
constexpr uint32_t kParIdentity = 36;     // second identifying word of the writer

// 1 when a valid (firmware type 1..14) first- or second-level number of `a` equals one of `b`.
int DoPartitionContainerNumbersMatch(const KOR_PARTITION_CACHE_ELEMENT* a, const KOR_PARTITION_CACHE_ELEMENT* b);
// 1 when the unconfigured element is shadowed by a configured element of the same container.
int CT_IsConflictingPartition(KORAPI_CONTEXT* ctx, const KOR_PARTITION_CACHE_ELEMENT* pce);
// The same against a list the caller holds.
int CT_IsConflictingPartitionIn(const KOR_PARTITION_CACHE_ELEMENT* list, unsigned count,
                                const KOR_PARTITION_CACHE_ELEMENT* pce);
// 1 when the firmware knows the container or a partition on a disk names it.
int CT_PhantomOrRealExists(KORAPI_CONTEXT* ctx, unsigned container, int onDiskOnly);
// The unique id of `container` from an element written like `p`: the uid query's status, or 3
// when no element qualifies (*uid is 0 then).
KOR_STATUS CT_FindUidForCtrWithPartition(KORAPI_CONTEXT* ctx, unsigned container, const Partition* p,
                                         unsigned* uid, int byAge);

// Dead partitions. Commands that fail are thrown; the routines return 1, 14 (no such
// partition), 28 (a partition on a disk without a partition table) or 350 (a partition that
// may not be marked: the others are still handled by the routines for a whole device).
KOR_STATUS CT_SetDeadPartitions(KORAPI_CONTEXT* ctx, unsigned device);
KOR_STATUS CT_SetDeadPartition(KORAPI_CONTEXT* ctx, unsigned device, unsigned start, unsigned length);
// Which partition of the device a removal is limited to, in bytes.
struct KorDeadPartitionFilter {
  unsigned long long startBytes;
  unsigned long long lengthBytes;
};
KOR_STATUS CT_RemoveDeadPartitions(KORAPI_CONTEXT* ctx, unsigned device, const KorDeadPartitionFilter* only);
KOR_STATUS CT_ClearDeadPartition(KORAPI_CONTEXT* ctx, unsigned device, unsigned start, unsigned length);

// Statuses of the container-partition reads.
constexpr KOR_STATUS kStsNotBrokenMirror = static_cast<KOR_STATUS>(75);

// A container known from partitions (on disks, or in memory) described from the partition
// cache: 1 and the record (at most `size` bytes written, members only as far as they fit),
// 5 for a record below the minimum, or 11 when no partition names the container.
KOR_STATUS CT_GetPhantomContainer2(KORAPI_CONTEXT* ctx, unsigned container, KOR_CONTAINER_INFO_EXTND* info,
                                   unsigned size);
KOR_STATUS CT_GetPhantomContainer(KORAPI_CONTEXT* ctx, unsigned container, KOR_CONTAINER_INFO* info, unsigned size);
// The container's first partition, followed down through containers it lies on (unless
// `inMemoryOnly`): 1, 11 no container, 128 no partition, 107 on a container (or a chain too
// deep); thrown when `mode` is 0.
KOR_STATUS CT_GetPartitionForContainer(KORAPI_CONTEXT* ctx, unsigned container, int inMemoryOnly, Partition* out,
                                       KOR_THROW_MODE mode);
// The two halves' container numbers of a broken mirror: 1, or 75 when it is none.
KOR_STATUS CT_GetPartsOfBrokenMirror(KORAPI_CONTEXT* ctx, unsigned container, unsigned* a, unsigned* b);
// Every container's information readable and all of one kind: 1, 421, or the query's status.
KOR_STATUS CheckMContainerValidity(KOR_HANDLE handle, const tag_KOR_CONTAINER* containers, unsigned count,
                                   uint32_t type);
