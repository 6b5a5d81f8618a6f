#pragma once

// The controller's cache settings: the adapter-wide cache sizes, the read and write cache of
// one container, the cache statistics with the NVRAM state, the toss and flush of one
// container's cached data, and the search for cache buffers of containers that no longer exist.

#include <cstddef>
#include <cstdint>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_context.h"
#include "apps/korapi/kor_status.h"
#include "core/Export.h"

// The adapter-wide cache sizes. The set routine reads only the two current sizes.
struct KOR_GLOBAL_CACHE_PARAMS {
  uint32_t general;     // 0
  uint32_t firstSize;   // 4
  uint32_t secondSize;  // 8
  uint32_t maxFirst;    // 12
  uint32_t maxSecond;   // 16
  uint32_t minFirst;    // 20
  uint32_t minSecond;   // 24
};
static_assert(sizeof(KOR_GLOBAL_CACHE_PARAMS) == 28, "global cache parameters are seven words");

// One container's cache: bit 0 of the read word turns the read cache on; bits 0 and 1 of the
// write word are the write-cache settings (neither set: off).
struct tag_KOR_CONTAINER_PARAMS {
  uint32_t readCache;
  uint32_t writeCache;
};
static_assert(sizeof(tag_KOR_CONTAINER_PARAMS) == 8, "container cache parameters are two words");

// The statistics record: a 76-byte header (18 words of the controller's statistics, then the
// entry count), then one 92-byte entry when a container was named.
constexpr uint32_t kCacheStatsHeaderWords = 18;
constexpr uint32_t kCacheStatsCountOffset = 4 * kCacheStatsHeaderWords;
constexpr uint32_t kCacheStatsHeaderSize = kCacheStatsCountOffset + 4;
constexpr uint32_t kCacheStatsEntryOffset = kCacheStatsHeaderSize;
constexpr uint32_t kCacheStatsEntrySize = 92;
constexpr uint32_t kCacheStatsSizeNoEntry = kCacheStatsHeaderSize;
constexpr uint32_t kCacheStatsSizeOneEntry = kCacheStatsEntryOffset + kCacheStatsEntrySize;
static_assert(kCacheStatsSizeNoEntry == 76 && kCacheStatsSizeOneEntry == 168, "statistics record sizes");
// Offsets in an entry.
constexpr uint32_t kCacheStatsEntryContainer = 0;
constexpr uint32_t kCacheStatsEntryWords = 12;  // 19 words of the container's record
constexpr uint32_t kCacheStatsEntryState = 88;

// The controller's statistics reply (CACHE_STAT): 88 header bytes, then one 92-byte record per
// container slot; the buffer asked for is 92 * slots + 264 bytes.
constexpr uint32_t kCacheReplySlotsOffset = 88;
constexpr uint32_t kCacheReplySlotSize = 92;
constexpr uint32_t kCacheReplyExtra = 264;
// Containers whose cache may be set.
constexpr uint32_t kCacheHighestContainer = 23;
// General-information words read here.
constexpr size_t kCacheInfoSlotCount = 628;
constexpr size_t kCacheInfoOptions = 772;
constexpr uint32_t kCacheOptionWriteCacheStates = 1u << 2;
// The event that announces new cache sizes.
constexpr uint32_t kCacheSizeEvent = 0x10000;
// Where a partition keeps its container's cache settings.
constexpr size_t kParWriteCache = 136;
constexpr size_t kParReadCache = 137;

// Searches the statistics for cache buffers of slots that hold no container: *found is 1 when
// there are some. With `release` set they are tossed; a failing toss ends the search and is the
// result.
// A failed query is the result, never "buffers found".
KOR_STATUS CTCACHE_FindOrphanBuffers(KORAPI_CONTEXT* ctx, int release, int* found);

extern "C" {
QUENVEX_EXPORT KOR_STATUS KorContainerSetGlobalCacheParams(KOR_HANDLE handle, const KOR_GLOBAL_CACHE_PARAMS* params);
QUENVEX_EXPORT KOR_STATUS KorContainerGetGlobalCacheParams(KOR_HANDLE handle, KOR_GLOBAL_CACHE_PARAMS* params);
QUENVEX_EXPORT KOR_STATUS KorContainerSetCacheParams(KOR_HANDLE handle, const tag_KOR_CONTAINER* container,
                                                     const tag_KOR_CONTAINER_PARAMS* params);
QUENVEX_EXPORT KOR_STATUS KorContainerGetCacheParams(KOR_HANDLE handle, const tag_KOR_CONTAINER* container,
                                                     tag_KOR_CONTAINER_PARAMS* params);
QUENVEX_EXPORT KOR_STATUS KorGetContainerCacheStats(KOR_HANDLE handle, const tag_KOR_CONTAINER* container, int flag,
                                                    unsigned* size, void* stats);
QUENVEX_EXPORT KOR_STATUS KorReleaseContainerCache(KOR_HANDLE handle, const tag_KOR_CONTAINER* container,
                                                   unsigned* count);
QUENVEX_EXPORT KOR_STATUS KorFlushContainerCache(KOR_HANDLE handle, const tag_KOR_CONTAINER* container);
// 1 when buffers of a missing container exist, 0 when none do, else the failure status.
QUENVEX_EXPORT int KorAreThereOphanRawBuffers(KOR_HANDLE handle, int release);
}
