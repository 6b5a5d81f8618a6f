/*
 * Describes a piece of space by a logical drive id or by a channel and device pair; setting one in
 * full clears the other.
 */
#include "core/ChunkSpec.h"

#include "core/DebugFlag.h"

ChunkSpec::ChunkSpec() { quenvex::traceConstructing("ChunkSpec (default constructor)"); }

ChunkSpec::ChunkSpec(uint32_t channel, uint32_t device, uint32_t start, uint32_t count, uint32_t group,
                     EnumChunkType type)
    : channelID(channel), deviceID(device), startBlock(start), numBlocks(count), groupNum(group), chunkType(type) {
  quenvex::traceConstructing("ChunkSpec");
}

ChunkSpec::~ChunkSpec() { quenvex::traceDestructing("ChunkSpec"); }

void ChunkSpec::reset() {
  logicalDriveID = NotSet;
  channelID = NotSet;
  deviceID = NotSet;
  startBlock = 0;
  numBlocks = 0;
  groupNum = 0;
  chunkType = EnumChunkType(0);
}

void ChunkSpec::setLogicalID(uint32_t id) {
  logicalDriveID = id;
  // Passing NotSet clears only the logical id; a channel and device set earlier stay.
  if (id != NotSet) {
    channelID = NotSet;
    deviceID = NotSet;
  }
}

void ChunkSpec::setHardDriveID(uint32_t channel, uint32_t device) {
  channelID = channel;
  deviceID = device;
  // Half a pair, such as channel 0 with device NotSet, leaves the logical id in place.
  if (channel != NotSet && device != NotSet) logicalDriveID = NotSet;
}
