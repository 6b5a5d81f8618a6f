#pragma once

// A controller container as a logical drive of the configuration tree: its member extents as
// chunks of its hard drives, the members of a RAID volume as child logical drives, the health
// of its members folded into its state, and its container's record as extra attributes.
//
//   auto* drive = new KorLogicalDriveC(info, controller, nullptr, number, level,
//                                      size >> 9, 0, EnumLogicalDeviceState(2), false);
//   // chunks on its disks (a placeholder for a disk that is gone), state merged, name, caches

#include <cstdint>
#include <vector>

#include "apps/korapi/fa_readonly.h"
#include "core/LogicalDriveC.h"
#include "core/SerializableC.h"

class ChunkC;
class KorAdapterC;
class KorLogicalDriveInfo;

class KorLogicalDriveC : public LogicalDriveC {
 public:
  KorLogicalDriveC(KorLogicalDriveInfo* info, KorAdapterC* controller, ArrayC* array, unsigned long id,
                   EnumRaidLevel level, unsigned long dataSpace, unsigned long paritySpace,
                   EnumLogicalDeviceState state, bool blockedAccess);
  ~KorLogicalDriveC() override;

  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  void writeTo(WriterC* writer) const override;

  // One hard-drive chunk per member extent of `info`'s container, in group `groupNum`.
  void createChunks(KorLogicalDriveInfo* info, unsigned long groupNum);
  // The member containers of a container built on containers.
  void addMembers();
  // Folds a member's or a task's state into the drive's.
  void mergeState(EnumLogicalDeviceState state);
  static EnumLogicalDeviceState mergedState(EnumLogicalDeviceState current, EnumLogicalDeviceState merged);
  // What `bad` failed members do to a container of `level`: nothing for none; 3 for one of a
  // redundant kind (levels 1 to 7 and 9 to 12), 1 for more, and 1 for any of the others.
  static EnumLogicalDeviceState badMemberState(EnumRaidLevel level, uint32_t bad);

  KorLogicalDriveC* morphPartner = nullptr;  // not owned
  uint64_t diskSetId = 0;
  KorAdapterC* controller;  // not owned; the base's adapter
  KorLogicalDriveInfo* info;  // not owned: the controller's
  std::vector<KorLogicalDriveInfo*> members;  // not owned

 private:
  void registerCommands();
};

// The partition information of one of a logical drive's hard-drive chunks.
class KorChunkAttach : public SerializableC {
 public:
  KorChunkAttach(ChunkC* chunk, const KOR_PARTITION_INFO* info);
  ~KorChunkAttach() override;
  KorChunkAttach(const KorChunkAttach&) = delete;
  KorChunkAttach& operator=(const KorChunkAttach&) = delete;

  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  const char* serializedName() const override;
  void writeTo(WriterC* writer) const override;

  // A null record changes nothing.
  void setKorInfo(const KOR_PARTITION_INFO* info);

  ChunkC* chunk;  // not owned: it owns this
  KOR_PARTITION_INFO record;
};
