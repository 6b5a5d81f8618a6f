#pragma once

#include "core/Export.h"
#include <cstdint>

#include "core/Enums.h"

// One piece of space for a logical drive: either a whole existing logical drive or a range
// of blocks on a hard drive.
class QUENVEX_EXPORT ChunkSpec {
 public:
  static constexpr uint32_t NotSet = 0x7FFFFFFF;

  ChunkSpec();
  ChunkSpec(uint32_t channel, uint32_t device, uint32_t startBlock, uint32_t numBlocks, uint32_t groupNum,
            EnumChunkType chunkType);
  ChunkSpec(const ChunkSpec&) = default;
  ChunkSpec& operator=(const ChunkSpec&) = default;
  ~ChunkSpec();

  void reset();
  void setLogicalID(uint32_t id);
  void setHardDriveID(uint32_t channel, uint32_t device);

  uint32_t logicalDriveID = NotSet;
  uint32_t channelID = NotSet;
  uint32_t deviceID = NotSet;
  uint32_t startBlock = 0;
  uint32_t numBlocks = 0;
  uint32_t groupNum = 0;
  EnumChunkType chunkType = EnumChunkType(0);
};

static_assert(sizeof(ChunkSpec) == 28, "a ChunkSpec is seven 32-bit fields");
