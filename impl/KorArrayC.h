#pragma once

// A disk set of the controller as an array of the configuration tree: a copy of the disk set's
// information record, who owns it (this controller, its cluster partner or nobody), and the
// record's values as extra attributes.
//
//   auto* array = new KorArrayC(&info, controller, arrays);   // under the controller
//   array->addHardDrive(drive);                               // members, as the build finds them

#include <cstdint>

#include "apps/korapi/fa_container.h"
#include "core/ArrayC.h"

class KorAdapterC;

class KorArrayC : public ArrayC {
 public:
  static constexpr int32_t kUnowned = 0;
  static constexpr int32_t kOwnedHere = 1;
  static constexpr int32_t kOwnedByPartner = 2;

  KorArrayC(const KOR_DISK_SET_INFO* info, KorAdapterC* controller, unsigned long arrayID);
  ~KorArrayC() override;

  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  void writeTo(WriterC* writer) const override;

  // The 64-bit number that names the disk set (the record's first eight bytes).
  uint64_t diskSetId() const;

  KOR_DISK_SET_INFO diskSetInfo;
  int32_t clusterState = kUnowned;
  const char* owner;  // "Unowned" or a display name the controller node keeps
};
