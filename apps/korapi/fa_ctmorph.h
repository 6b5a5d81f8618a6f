#pragma once

// Morphing a container in place: its type (RAID level), stripe size, size or member disks
// change while it stays in use; the controller carries the change out as a background task.

#include <cstdint>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_ctrecords.h"
#include "apps/korapi/fa_scsi.h"
#include "apps/korapi/kor_status.h"
#include "core/Export.h"

constexpr KOR_STATUS kKorStsStripeNotForType = static_cast<KOR_STATUS>(577);  // a mirror or a volume

extern "C" {
// `stripe`: bytes, 0 keeps the adapter's default, 8, 16, 32 and 64 are taken as kilobytes.
// `newSize`: bytes. `add`: nonzero adds the devices to the members, zero makes them the members.
QUENVEX_EXPORT KOR_STATUS KorMorphContainer(KOR_HANDLE handle, const tag_KOR_CONTAINER* container,
                                            KOR_CONTAINER_TYPE type, uint32_t count,
                                            const KOR_STORAGE_DEVICE* devices, uint32_t stripe,
                                            unsigned long long newSize, int add);
}
