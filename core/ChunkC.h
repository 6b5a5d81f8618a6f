#pragma once

#include <cstdint>

#include "core/Enums.h"
#include "core/StorObjectC.h"

class HardDriveC;
class LogicalDriveC;

// An extent: a run of blocks on a hard drive or a logical drive (its owner and parent). Its
// start block is its chunk id in addresses.
class ChunkC : public StorObjectC {
 public:
  ChunkC(StorObjectC* owner, uint32_t startBlock, uint32_t numBlocks, EnumChunkType chunkType, uint32_t groupNum,
         EnumChunkState chunkState);
  ~ChunkC() override;

  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  const char* serializedName() const override;
  void writeTo(WriterC* writer) const override;
  StorObjectC* contributeToAddr(Addr& addr) const override;

  StorObjectC* owner;
  uint32_t startBlock;
  uint32_t numBlocks;
  uint32_t groupNum;
  EnumChunkType chunkType;
  EnumChunkState chunkState;
};

class HardDriveChunk : public ChunkC {
 public:
  HardDriveChunk(HardDriveC* drive, uint32_t startBlock, uint32_t numBlocks, EnumChunkType chunkType,
                 uint32_t groupNum, EnumChunkState chunkState);
  ~HardDriveChunk() override;
  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  void writeTo(WriterC* writer) const override;

  HardDriveC* drive() const;
};

class LogicalDriveChunk : public ChunkC {
 public:
  LogicalDriveChunk(LogicalDriveC* logicalDrive, uint32_t startBlock, uint32_t numBlocks, EnumChunkType chunkType,
                    uint32_t groupNum, EnumChunkState chunkState);
  ~LogicalDriveChunk() override;
  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  void writeTo(WriterC* writer) const override;

  LogicalDriveC* logicalDrive() const;
};

// Data of a logical drive (the consumer) lying on a hard drive. It stands under the drive (its
// owner) and in the consumer's list; when destroyed it leaves both.
class HardDriveDataChunk : public HardDriveChunk {
 public:
  // Note the order: the state comes before the type here.
  HardDriveDataChunk(LogicalDriveC* consumer, HardDriveC* drive, uint32_t startBlock, uint32_t numBlocks,
                     uint32_t groupNum, EnumChunkState chunkState, EnumChunkType chunkType);
  ~HardDriveDataChunk() override;
  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  void writeTo(WriterC* writer) const override;

  LogicalDriveC* consumer;  // not owned
};

// Data of a logical drive (the consumer) lying on a member logical drive; always of type 0.
class LogicalDriveDataChunk : public LogicalDriveChunk {
 public:
  LogicalDriveDataChunk(LogicalDriveC* consumer, LogicalDriveC* member, uint32_t startBlock, uint32_t numBlocks,
                        uint32_t groupNum, EnumChunkState chunkState);
  ~LogicalDriveDataChunk() override;
  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  void writeTo(WriterC* writer) const override;

  LogicalDriveC* consumer;  // not owned
};
