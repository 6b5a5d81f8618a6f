/*
 * Keeps runs of blocks as nodes of the storage tree, in two branches, one for hard drives and one
 * for logical drives, each with a data variant that also knows the logical drive it serves.
 * Arguments pass down to the ChunkC constructor, which stores them and hangs the node under its
 * owner; the data variants then list themselves with their consumer too. Each writeTo emits the
 * base's fields before its own, while each isInstanceOf tests its own kind first and then asks the
 * base.
 */
#include "core/ChunkC.h"

#include "core/ChannelC.h"
#include "core/DebugFlag.h"
#include "core/LogicalDriveC.h"
#include "core/PhysicalDeviceC.h"
#include "core/WriterC.h"

// ---- ChunkC -----------------------------------------------------------------------------

ChunkC::ChunkC(StorObjectC* owner, uint32_t startBlock, uint32_t numBlocks, EnumChunkType chunkType,
               uint32_t groupNum, EnumChunkState chunkState)
    : owner(owner),
      startBlock(startBlock),
      numBlocks(numBlocks),
      groupNum(groupNum),
      chunkType(chunkType),
      chunkState(chunkState) {
  quenvex::traceConstructing("ChunkC");
  // The node is listed while only its ChunkC part exists, so a virtual call made on it from
  // addChild reaches ChunkC's versions: typeName gives "Chunk", not "HardDriveChunk". The owner is
  // dereferenced unchecked and must not be null.
  owner->addChild(this, true);
}

ChunkC::~ChunkC() { quenvex::traceDestructing("ChunkC"); }

bool ChunkC::isInstanceOf(const char* kind) const {
  return quenvex::isKind(kind, "Chunk") || StorObjectC::isInstanceOf(kind);
}

const char* ChunkC::typeName() const { return "Chunk"; }

// The classes below leave this as it is, so a HardDriveDataChunk is serialized as "Chunk" although
// its typeName is "HardDriveDataChunk".
const char* ChunkC::serializedName() const { return "Chunk"; }

void ChunkC::writeTo(WriterC* w) const {
  StorObjectC::writeTo(w);
  // The start block goes out twice: a chunk starting at block 2048 writes chunkID 2048 and
  // startBlock 2048, matching the id that contributeToAddr puts in an address.
  w->write("chunkID", static_cast<unsigned long long>(startBlock));
  w->write("startBlock", static_cast<unsigned long long>(startBlock));
  w->write("numBlocks", static_cast<unsigned long long>(numBlocks));
  w->write("groupNum", static_cast<unsigned long long>(groupNum));
  w->write("chunkType", static_cast<long long>(chunkType));
  w->write("chunkState", static_cast<long long>(chunkState));
}

StorObjectC* ChunkC::contributeToAddr(Addr& a) const {
  // Fills in only this level's part of the address and returns the node one level up, where the
  // parts above the chunk belong.
  a.chunkID = startBlock;
  return parent;
}

// ---- HardDriveChunk ---------------------------------------------------------------------

HardDriveChunk::HardDriveChunk(HardDriveC* drive, uint32_t startBlock, uint32_t numBlocks, EnumChunkType chunkType,
                               uint32_t groupNum, EnumChunkState chunkState)
    : ChunkC(drive, startBlock, numBlocks, chunkType, groupNum, chunkState) {
  quenvex::traceConstructing("HardDriveChunk");
}

HardDriveChunk::~HardDriveChunk() { quenvex::traceDestructing("HardDriveChunk"); }

bool HardDriveChunk::isInstanceOf(const char* kind) const {
  return quenvex::isKind(kind, "HardDriveChunk") || ChunkC::isInstanceOf(kind);
}

const char* HardDriveChunk::typeName() const { return "HardDriveChunk"; }

// The cast needs no test because the constructor takes nothing but a HardDriveC as owner. Pointing
// the public owner field at another kind of node would break it.
HardDriveC* HardDriveChunk::drive() const { return static_cast<HardDriveC*>(owner); }

void HardDriveChunk::writeTo(WriterC* w) const {
  ChunkC::writeTo(w);
  // Both ids are looked up through the drive at write time, so the drive and its channel must
  // still exist then.
  w->write("channelID", static_cast<unsigned long long>(drive()->channel->channelID));
  w->write("deviceID", static_cast<unsigned long long>(drive()->deviceID));
}

// ---- LogicalDriveChunk ------------------------------------------------------------------

LogicalDriveChunk::LogicalDriveChunk(LogicalDriveC* logicalDrive, uint32_t startBlock, uint32_t numBlocks,
                                     EnumChunkType chunkType, uint32_t groupNum, EnumChunkState chunkState)
    : ChunkC(logicalDrive, startBlock, numBlocks, chunkType, groupNum, chunkState) {
  quenvex::traceConstructing("LogicalDriveChunk");
}

LogicalDriveChunk::~LogicalDriveChunk() { quenvex::traceDestructing("LogicalDriveChunk"); }

bool LogicalDriveChunk::isInstanceOf(const char* kind) const {
  return quenvex::isKind(kind, "LogicalDriveChunk") || ChunkC::isInstanceOf(kind);
}

const char* LogicalDriveChunk::typeName() const { return "LogicalDriveChunk"; }

// This is the drive holding the blocks, not the consumer; the constructor's parameter type is what
// makes the cast valid.
LogicalDriveC* LogicalDriveChunk::logicalDrive() const { return static_cast<LogicalDriveC*>(owner); }

void LogicalDriveChunk::writeTo(WriterC* w) const {
  ChunkC::writeTo(w);
  w->write("logicalDriveID", static_cast<unsigned long long>(logicalDrive()->logicalDriveID));
}

// ---- the data chunks --------------------------------------------------------------------
// Both leave their owner's and their consumer's lists as every node does when it is destroyed,
// whichever of the two goes first.

HardDriveDataChunk::HardDriveDataChunk(LogicalDriveC* consumer, HardDriveC* drive, uint32_t startBlock,
                                       uint32_t numBlocks, uint32_t groupNum, EnumChunkState chunkState,
                                       EnumChunkType chunkType)
    : HardDriveChunk(drive, startBlock, numBlocks, chunkType, groupNum, chunkState), consumer(consumer) {
  quenvex::traceConstructing("HardDriveDataChunk");
  // The base constructor has already listed the chunk under the drive with true; this second
  // listing passes false, as the consumer is not its owner.
  consumer->addChild(this, false);
  // Placing data on a drive in state 0 moves it to state 1. Any other state, say 3, is kept.
  if (drive->deviceState == 0) drive->deviceState = static_cast<EnumPhysicalDeviceState>(1);
}

HardDriveDataChunk::~HardDriveDataChunk() { quenvex::traceDestructing("HardDriveDataChunk"); }

bool HardDriveDataChunk::isInstanceOf(const char* kind) const {
  // Asked for "Chunk", this test and HardDriveChunk's fail and ChunkC's matches, so a data chunk
  // counts as every kind above it.
  return quenvex::isKind(kind, "HardDriveDataChunk") || HardDriveChunk::isInstanceOf(kind);
}

const char* HardDriveDataChunk::typeName() const { return "HardDriveDataChunk"; }

void HardDriveDataChunk::writeTo(WriterC* w) const {
  HardDriveChunk::writeTo(w);
  // Reads the id through the consumer pointer, so a chunk must not be written once its consumer is
  // gone.
  w->write("consumerLogicalID", static_cast<unsigned long long>(consumer->logicalDriveID));
}

// Both drives have the same pointer type, so swapping them compiles but hangs the chunk under the
// wrong one: the member becomes the owner, the consumer gets only the second listing.
LogicalDriveDataChunk::LogicalDriveDataChunk(LogicalDriveC* consumer, LogicalDriveC* member, uint32_t startBlock,
                                             uint32_t numBlocks, uint32_t groupNum, EnumChunkState chunkState)
    : LogicalDriveChunk(member, startBlock, numBlocks, static_cast<EnumChunkType>(0), groupNum, chunkState),
      consumer(consumer) {
  quenvex::traceConstructing("LogicalDriveDataChunk");
  consumer->addChild(this, false);
}

LogicalDriveDataChunk::~LogicalDriveDataChunk() { quenvex::traceDestructing("LogicalDriveDataChunk"); }

bool LogicalDriveDataChunk::isInstanceOf(const char* kind) const {
  return quenvex::isKind(kind, "LogicalDriveDataChunk") || LogicalDriveChunk::isInstanceOf(kind);
}

const char* LogicalDriveDataChunk::typeName() const { return "LogicalDriveDataChunk"; }

void LogicalDriveDataChunk::writeTo(WriterC* w) const {
  LogicalDriveChunk::writeTo(w);
  w->write("consumerLogicalID", static_cast<unsigned long long>(consumer->logicalDriveID));
}
