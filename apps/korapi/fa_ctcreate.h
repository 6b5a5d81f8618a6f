#pragma once

// Creating containers (from disk spaces, RAID 50 from spaces, secondary containers from
// containers), growing volumes, adding mirror halves and the older mirror functions.

#include <cstddef>
#include <cstdint>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_ctcachepar.h"
#include "apps/korapi/fa_ctrecords.h"
#include "apps/korapi/fa_pck.h"
#include "apps/korapi/kor_status.h"
#include "core/Export.h"

// Statuses of these calls.
constexpr KOR_STATUS kKorStsSizesDiffer = static_cast<KOR_STATUS>(25);       // secondary sources
constexpr KOR_STATUS kKorStsContainerSmaller = static_cast<KOR_STATUS>(27);  // than the mirror spaces
constexpr KOR_STATUS kKorStsBadMirrorFunction = static_cast<KOR_STATUS>(30);
constexpr KOR_STATUS kKorStsNoPartitionRoom = static_cast<KOR_STATUS>(89);
constexpr KOR_STATUS kKorStsNoMirrorToUndo = static_cast<KOR_STATUS>(95);
constexpr KOR_STATUS kKorStsSpacesSmaller = static_cast<KOR_STATUS>(154);    // than the container
constexpr KOR_STATUS kKorStsRaid5TooFew = static_cast<KOR_STATUS>(211);
constexpr KOR_STATUS kKorStsGrowTooSmall = static_cast<KOR_STATUS>(310);
constexpr KOR_STATUS kKorStsNoHighFreeNumber = static_cast<KOR_STATUS>(388);
constexpr KOR_STATUS kKorStsSourceRefused = static_cast<KOR_STATUS>(495);

// The smallest space a volume grows by.
constexpr unsigned long long kKorGrowMinimum = 0x2000000ull;

// The functions of KorMirror.
typedef uint32_t KOR_MIRROR_FUNCTION;
enum : uint32_t {
  KOR_MIRROR_UNMIRROR = 0,
  KOR_MIRROR_SPLIT = 1,
  KOR_MIRROR_SCRUB = 4,
  KOR_MIRROR_CHECK = 5,
};

// GEN_MIRROR2's record (MirrorCommand, 136 bytes): 0 the container, 4 the number of spaces,
// 8 one 12-byte entry per space {slice, starting block, length in blocks}.
enum : size_t {
  kMcContainer = 0,
  kMcCount = 4,
  kMcEntries = 8,
  kMcEntry = 12,
};
constexpr uint32_t kMcMaxSpaces = (sizeof(MirrorCommand) - kMcEntries) / kMcEntry;
static_assert(kMcMaxSpaces == 10, "ten spaces fit the mirror record");

// 1 when all spaces' disks answer the same disk-set status and (unless none is in a disk set)
// lie in the same disk set; else KOR_STS_NO_PARTNER_BUS.
KOR_STATUS CT_CheckDisksInSameDiskSet(KORAPI_CONTEXT* ctx, unsigned count, const KOR_STORAGE_DEVICE_SPACE* spaces);
// The secondary container's creation after the checks of KorCreateSecondaryContainer. Sources
// of the cluster partner are refused (11): the exported call runs those on the partner's own
// connection after its frame, never from inside one.
KOR_STATUS FinishCreateSecondaryContainer(KORAPI_CONTEXT* ctx, tag_KOR_CONTAINER* container, KOR_CONTAINER_TYPE type,
                                          const char* name, unsigned count, const tag_KOR_CONTAINER* sources,
                                          unsigned chunkSize);

extern "C" {
QUENVEX_EXPORT KOR_STATUS KorCreatePrimaryContainer(KOR_HANDLE handle, tag_KOR_CONTAINER* container,
                                                    KOR_CONTAINER_TYPE type, const char* name, uint32_t count,
                                                    const KOR_STORAGE_DEVICE_SPACE* spaces, uint32_t chunkSize,
                                                    const tag_KOR_CONTAINER_PARAMS* params);
QUENVEX_EXPORT KOR_STATUS KorCreateRAID50(KOR_HANDLE handle, tag_KOR_CONTAINER* container, KOR_CONTAINER_TYPE type,
                                          const char* name, uint32_t groupSize, uint32_t count,
                                          const KOR_STORAGE_DEVICE_SPACE* spaces, uint32_t chunkSize,
                                          const tag_KOR_CONTAINER_PARAMS* params);
QUENVEX_EXPORT KOR_STATUS KorCreateSecondaryContainer(KOR_HANDLE handle, tag_KOR_CONTAINER* container,
                                                      KOR_CONTAINER_TYPE type, const char* name, uint32_t count,
                                                      const tag_KOR_CONTAINER* sources, uint32_t chunkSize);
QUENVEX_EXPORT KOR_STATUS KorGrowPrimaryVolumeSet(KOR_HANDLE handle, const tag_KOR_CONTAINER* volume,
                                                  const KOR_STORAGE_DEVICE_SPACE* space);
QUENVEX_EXPORT KOR_STATUS KorGrowSecondaryVolumeSet(KOR_HANDLE handle, const tag_KOR_CONTAINER* volume,
                                                    const tag_KOR_CONTAINER* added);
QUENVEX_EXPORT KOR_STATUS KorCreateMirrorFromVolume(KOR_HANDLE handle, tag_KOR_CONTAINER* container, uint32_t count,
                                                    const KOR_STORAGE_DEVICE_SPACE* spaces);
QUENVEX_EXPORT KOR_STATUS KorMirror(KOR_HANDLE handle, KOR_MIRROR_FUNCTION function, tag_KOR_CONTAINER* container,
                                    tag_KOR_CONTAINER* second);
}
