#include "core/LogicalDriveSpec.h"

#include <cstring>

LogicalDriveSpec::LogicalDriveSpec() { reset(RAID_LEVEL_NOT_SET, EnumStripeSize(1), ""); }

LogicalDriveSpec::LogicalDriveSpec(EnumRaidLevel level, EnumStripeSize stripe, const char* text) {
  reset(level, stripe, text);
}

void LogicalDriveSpec::reset(EnumRaidLevel level, EnumStripeSize stripe, const char* text) {
  chunks.clear();
  raidLevel = level;
  stripeSize = stripe;
  setName(text);
  taskPriority = 2;
  initMethod = 0;
  readCache = 2;
  writeCache = 2;
}

void LogicalDriveSpec::setName(const char* text) {
  std::memset(name, 0, sizeof name);
  if (text == nullptr) return;
  std::memcpy(name, text, strnlen(text, sizeof name - 1));
}

void LogicalDriveSpec::addChunk(uint32_t channel, uint32_t device, uint32_t startBlock, uint32_t numBlocks,
                                uint32_t groupNum, EnumChunkType chunkType) {
  chunks.push_back(ChunkSpec(channel, device, startBlock, numBlocks, groupNum, chunkType));
}
