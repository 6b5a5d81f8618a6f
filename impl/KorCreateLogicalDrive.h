#pragma once

// The "createLogicalDrive" command of a controller node: resolves the members a request names,
// turns its hard-drive members into free-space extents in RAID-group order, prepares disks the
// controller does not use yet, creates the container (a primary container, a RAID 50 or a
// volume over logical drives) and sets its task priority. The tree is not changed: the next
// configuration build shows the new logical drive.
//
//   LogicalDriveSpec spec(EnumRaidLevel(5), EnumStripeSize(64), "Data");
//   spec.addChunk(0, 1, 128, 20000, 0, EnumChunkType(0));   // ... one per member
//   createLogicalDrive(spec, errors);                        // misc: the new container's number

#include <cstdint>

#include "core/ApiCommands.h"

class KorCreateLogicalDrive : public ApiCreateLogicalDrive {
 public:
  // The file the command's debug lines are appended to, only when it exists.
  static constexpr const char* kDebugLog = "/var/log/stordbg.txt";

  explicit KorCreateLogicalDrive(StorObjectC* owner);
  int32_t createLogicalDrive(const LogicalDriveSpec& spec, ApiParameterWriter& errors) override;
};
