#pragma once

// Storage-device initialisation: the controller's own master boot record written on a disk
// before it holds containers or serves as a spare.

#include <cstdint>

#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_scsi.h"
#include "apps/korapi/kor_status.h"
#include "core/Export.h"

// The partition-table size word the MBR write carries.
constexpr unsigned kKorMbrPartitionTableSize = 30;
// A running task is asked to stop, then waited for this long before the disk counts as busy.
constexpr uint32_t kKorInitTaskWaitMs = 120000;
// The pause after stopping a disk's tasks, before its MBR is looked at.
constexpr uint32_t kKorInitAfterStopMs = 2000;

extern "C" {
// Writes the controller's MBR on the disk. `override` lets a disk that already carries the
// controller's MBR or a host (DOS) partition table be initialised again; `stopTasks` stops the
// disk's running tasks first and skips the check for containers on it (either flag set lets an
// initialised disk be written again). A disk on a shared bus that the cluster partner owns is
// initialised on the partner.
QUENVEX_EXPORT KOR_STATUS KorInitStorageDeviceForKor(KOR_HANDLE handle, uint32_t override,
                                                     const KOR_STORAGE_DEVICE* device, uint32_t stopTasks);
}
