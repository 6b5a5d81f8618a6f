#pragma once

// The small operations on an existing container (lock, read-only, zero, delete, move, flags,
// scrub, label, restore and the rest) behind one exported call, the commit of the drive
// configuration, and the usage and partition-size queries.

#include <cstddef>
#include <cstdint>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_context.h"
#include "apps/korapi/kor_status.h"
#include "core/Export.h"

// The operation codes of KorContainer.
typedef uint32_t KOR_CONTAINER_OPERATION;
enum : uint32_t {
  KOR_CO_LOCK = 0,
  KOR_CO_UNLOCK = 1,
  KOR_CO_READ_ONLY = 2,
  KOR_CO_READ_WRITE = 3,
  KOR_CO_SET_DELAY = 4,
  KOR_CO_ZERO_NO_FILE_SYSTEM = 5,
  KOR_CO_ZERO = 6,
  KOR_CO_ZERO_ALWAYS = 7,
  KOR_CO_ZERO_AFTER_CREATE = 8,
  KOR_CO_PROMOTE = 9,
  KOR_CO_DELETE = 10,
  KOR_CO_DELETE_11 = 11,
  KOR_CO_DELETE_12 = 12,
  KOR_CO_DELETE_UNCONDITIONAL = 13,
  KOR_CO_MOVE = 14,
  KOR_CO_ADD_LEVEL = 18,
  KOR_CO_SET_USER_FLAGS = 19,
  KOR_CO_CLEAR_USER_FLAGS = 20,
  KOR_CO_SCRUB = 21,
  KOR_CO_SET_LABEL = 22,
  KOR_CO_CHECK = 23,
  KOR_CO_RESTART_MORPH = 25,
  KOR_CO_RESTORE_CONTAINER = 26,
  KOR_CO_ZERO_29 = 29,
};

// The operation's argument, read according to the operation.
constexpr size_t kKorContainerLabelSize = 16;
union KOR_CONTAINER_ARGS {
  uint32_t delay;                       // KOR_CO_SET_DELAY, at most 100
  uint32_t target;                      // KOR_CO_MOVE: the number to move to
  uint16_t userFlags;                   // KOR_CO_SET_USER_FLAGS, KOR_CO_CLEAR_USER_FLAGS
  char label[kKorContainerLabelSize];   // KOR_CO_SET_LABEL; need not be terminated when full
};
static_assert(sizeof(KOR_CONTAINER_ARGS) == 16, "container operation argument is 16 bytes");

// Event codes the operations send to all clients.
constexpr uint32_t kKorEventContainerDeleted = 0x40000;
constexpr uint32_t kKorEventMirrorDelay = 0x200000;

// Fills the event details with the container's reference and sends `event` to all clients of
// the adapter (read-write frame). 1, or the frame's status.
KOR_STATUS SendAifContainerEvent(KOR_HANDLE handle, const tag_KOR_CONTAINER* container, uint32_t event);

// Ends the API's own tasks (kinds 15, 16 and 18) on the container and, with `withRelated`, on
// the containers related to it; each stopped task is waited for.
void EndAllApiTasksOnContainer(KORAPI_CONTEXT* ctx, unsigned container, int withRelated);
// The containers under `container` (members lying on containers), the container itself last.
// Returns how many were written (at most `room`).
unsigned GetContainerTree(KORAPI_CONTEXT* ctx, unsigned container, unsigned* list, unsigned room);

// How long a stopped task is waited for after it ended, and the most a task end is waited for.
void KorContainerSetTaskWaits(uint32_t settleMs, uint32_t limitMs);

extern "C" {
QUENVEX_EXPORT KOR_STATUS KorContainer(KOR_HANDLE handle, tag_KOR_CONTAINER container,
                                       KOR_CONTAINER_OPERATION operation, const KOR_CONTAINER_ARGS* args);
QUENVEX_EXPORT KOR_STATUS KorCommitDriveConfiguration(KOR_HANDLE handle);
QUENVEX_EXPORT KOR_STATUS KorGetContainerUsage(KOR_HANDLE handle, tag_KOR_CONTAINER container, uint32_t* usage);
QUENVEX_EXPORT KOR_STATUS KorGetPartitionSize(KOR_HANDLE handle, unsigned long long* partitionSize,
                                              tag_KOR_CONTAINER container, uint32_t containerType, int add,
                                              uint32_t devices, unsigned long long containerSize);
}
