#pragma once

// Failover spaces, that is hot spares: spares dedicated to one container, global spares that
// serve every container of the controller, and candidate spares (disks marked as candidates in
// their software sector); the controller's automatic-failover switch; and the failing of a
// partition or of every partition of a disk. The firmware's container commands do the work;
// this module decides which devices take part, in which order the commands go, and undoes what
// a failed add or remove had done.

#include <cstdint>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_pck.h"
#include "apps/korapi/fa_scsi.h"
#include "apps/korapi/kor_status.h"
#include "core/Export.h"

enum KOR_FAILOVER_FUNCTION : uint32_t {
  KOR_FF_ADDFAILOVER = 0,
  KOR_FF_REMOVEFAILOVER = 1,
  KOR_FF_GETFAILOVER = 2,
  KOR_FF_ADD_GLOBAL_SPARE = 3,
  KOR_FF_REMOVE_GLOBAL_SPARE = 4,
  KOR_FF_GET_GLOBAL_SPARE = 5,
  KOR_FF_ADDFAILOVER_VALIDATE = 6,
  KOR_FF_ADD_CANDIDATE_SPARE = 7,
  KOR_FF_REMOVE_CANDIDATE_SPARE = 8,
};

// Devices one call handles at most, and the ids the firmware's failover commands take besides a
// container's unique id: the global list, and the global-spare entry of a missing disk (then
// with the disk's cookie from the PPI table).
constexpr uint32_t kFailoverMaxDevices = 64;
constexpr uint32_t kFailoverGlobalList = 99;
constexpr uint32_t kFailoverMissingSpare = 100;
constexpr uint8_t kPpiKindHotSpare = 3;
constexpr uint8_t kPpiKindBits = 0x0F;

// Words of a drive's disk-set information read here.
constexpr size_t kDriveInfoOwner = 64;  // u64
constexpr size_t kDriveInfoDiskSetState = 88;

constexpr KOR_STATUS KOR_STS_FAILOVER_BAD_OPTION = static_cast<KOR_STATUS>(29);
constexpr KOR_STATUS KOR_STS_FAILOVER_ASSIGN = static_cast<KOR_STATUS>(49);
constexpr KOR_STATUS KOR_STS_FAILOVER_DATA = static_cast<KOR_STATUS>(50);
constexpr KOR_STATUS KOR_STS_DISKS_MIXED_CHANNELS = static_cast<KOR_STATUS>(429);
constexpr KOR_STATUS KOR_STS_NOT_A_FAILOVER_DISK = static_cast<KOR_STATUS>(553);

extern "C" {
// By container (null for the global and candidate operations). `count` is the number of
// devices given, or for the list operations the room of `devices` on entry and the number of
// entries on return (`devices` null: a count query).
QUENVEX_EXPORT KOR_STATUS KorFailoverSpace(KOR_HANDLE handle, const tag_KOR_CONTAINER* container, uint32_t operation,
                                           uint32_t* count, KOR_STORAGE_DEVICE* devices);
// Operations 0 to 5 by a container's unique id, on devices of this adapter.
QUENVEX_EXPORT KOR_STATUS KorFailoverSpaceByUniqueCtrID(KOR_HANDLE handle, uint32_t uniqueId, uint32_t operation,
                                                        uint32_t* count, KOR_STORAGE_DEVICE* devices);
QUENVEX_EXPORT KOR_STATUS KorSetAutomaticFailover(KOR_HANDLE handle, uint32_t enable);
// `index` into the connection's adapter table: 0 the adapter itself, 1 its cluster partner.
QUENVEX_EXPORT KOR_STATUS KorSetAutomaticFailoverEx(KOR_HANDLE handle, uint32_t index, uint32_t enable);
QUENVEX_EXPORT KOR_STATUS KorGetAutomaticFailover(KOR_HANDLE handle, uint32_t* enabled);
QUENVEX_EXPORT KOR_STATUS KorGetAutomaticFailoverEx(KOR_HANDLE handle, uint32_t index, uint32_t* enabled);
// Fails the partition of the device that starts and ends where the space says (bytes), or
// every partition of the device that can be failed when start and length are both 0.
QUENVEX_EXPORT KOR_STATUS KorFailPartition(KOR_HANDLE handle, uint32_t unused, const KOR_STORAGE_DEVICE_SPACE* space);
}
