#pragma once

#include "core/Export.h"
#include <cstdint>
#include <vector>

#include "core/ChunkSpec.h"
#include "core/Enums.h"

// Everything needed to create or modify a logical drive.
class QUENVEX_EXPORT LogicalDriveSpec {
 public:
  static constexpr uint32_t NameSize = 32;

  LogicalDriveSpec();
  LogicalDriveSpec(EnumRaidLevel level, EnumStripeSize stripe, const char* name);

  void reset(EnumRaidLevel level, EnumStripeSize stripe, const char* name);
  // Keeps at most 31 characters; null gives the empty name.
  void setName(const char* name);
  void addChunk(uint32_t channel, uint32_t device, uint32_t startBlock, uint32_t numBlocks, uint32_t groupNum,
                EnumChunkType chunkType);

  char name[NameSize] = {};
  std::vector<ChunkSpec> chunks;
  EnumRaidLevel raidLevel = RAID_LEVEL_NOT_SET;
  EnumStripeSize stripeSize = EnumStripeSize(1);
  int32_t readCache = 2;
  int32_t writeCache = 2;
  int32_t initMethod = 0;
  int32_t taskPriority = 2;
};
