#pragma once

// The controller's background verify task (data scrubbing): starting and stopping it, its
// priority, and whether it runs and how far it has come.

#include <cstdint>

#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_tasks.h"
#include "apps/korapi/kor_status.h"
#include "core/Export.h"

// Priority of the verify task: 1, 2 or 3.
typedef uint32_t KOR_BG_VERIFY_PRIORITY_TYPE;

// The priority record the calls exchange: the priority in the first word, the rest zero.
struct KOR_BG_VERIFY_PRIORITY {
  KOR_BG_VERIFY_PRIORITY_TYPE priority;
  uint32_t reserved[32];
};
static_assert(sizeof(KOR_BG_VERIFY_PRIORITY) == 132, "verify priority record is 132 bytes");

// What the information calls hand back: running (1 when a verify task was found), then the
// two words of the task's progress report passed through from the controller.
struct KOR_BG_VERIFY_INFO {
  uint32_t running;
  uint32_t word28;
  uint32_t word32;
};
static_assert(sizeof(KOR_BG_VERIFY_INFO) == 12, "verify information is three words");

// Modes of KorVerifyContainer2.
enum : uint32_t {
  KOR_BG_VERIFY_START = 0,
  KOR_BG_VERIFY_STOP = 1,
  KOR_BG_VERIFY_ADJUST_PRIORITY = 2,
};

// Task type of the verify task.
constexpr uint32_t kKorVerifyTaskType = 19;

// 1 and `info` filled when the adapter runs a verify task (type 19, state below 2), else 0
// (`info` cleared). Throws a failed query; 91 when out of memory.
int CtFindVerifyTask(KORAPI_CONTEXT* ctx, KOR_TASK_INFO* info);

extern "C" {
QUENVEX_EXPORT KOR_STATUS KorVerifyContainer(KOR_HANDLE handle, uint32_t start);
QUENVEX_EXPORT KOR_STATUS KorVerifyContainer2(KOR_HANDLE handle, uint32_t mode,
                                              const KOR_BG_VERIFY_PRIORITY* priority);
QUENVEX_EXPORT KOR_STATUS KorVerifyContainerGetInfo(KOR_HANDLE handle, KOR_BG_VERIFY_INFO* info);
QUENVEX_EXPORT KOR_STATUS KorVerifyContainerGetInfo2(KOR_HANDLE handle, KOR_BG_VERIFY_INFO* info,
                                                     KOR_BG_VERIFY_PRIORITY* priority);
}
