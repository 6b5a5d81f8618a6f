// The background verify task: start, stop, priority and progress.
#include "apps/korapi/fa_ctverify.h"

#include <cstring>
#include <memory>
#include <new>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/faos.h"

namespace {

constexpr uint32_t kFindRounds = 5;
constexpr uint32_t kFindRoundMs = 200;
constexpr uint32_t kStartLooks = 5;
constexpr uint32_t kStopLooks = 500;
constexpr uint32_t kLookMs = 100;

constexpr KOR_STATUS kVerifyAlreadyRunning = static_cast<KOR_STATUS>(505);
constexpr KOR_STATUS kVerifyNotRunning = static_cast<KOR_STATUS>(506);

// The task information record of one call, freed on every path.
std::unique_ptr<KOR_TASK_INFO> newTaskInfo() {
  std::unique_ptr<KOR_TASK_INFO> info(new (std::nothrow) KOR_TASK_INFO);
  if (!info) throw KOR_STS_OUT_OF_MEMORY;
  std::memset(info.get(), 0, sizeof *info);
  return info;
}

// Sets the priority; a controller that does not know the command (37) counts as success, any
// other failure of the request is the result.
KOR_STATUS setPriority(KORAPI_CONTEXT* ctx, uint32_t priority) {
  const KOR_STATUS sent = CT_VerifySetPriority(ctx, priority);
  if (sent == KOR_STATUS_SUCCESS || sent == KOR_STS_CT_REFUSED) return KOR_STATUS_SUCCESS;
  return sent;
}

KOR_STATUS startVerify(KORAPI_CONTEXT* ctx, const KOR_BG_VERIFY_PRIORITY* priority) {
  // The priority is set after the start: a record that cannot be set is refused before
  // anything goes to the controller.
  if (priority == nullptr) return KOR_STS_MISSING_ARGUMENT;
  if (priority->priority < 1 || priority->priority > 3) return KOR_STS_INVALID_PARAMETER;
  std::unique_ptr<KOR_TASK_INFO> info = newTaskInfo();
  if (CtFindVerifyTask(ctx, info.get()) == 1) {
    if (info->state == 0) return kVerifyAlreadyRunning;
    return KorTask(ctx->handle, info->descriptor.taskId, 1);  // suspended: resume it
  }
  CT_StartContainerVerify(ctx, 1);
  for (uint32_t look = 0; look < kStartLooks; ++look) {
    if (look != 0) faos_Sleep(kLookMs);
    if (CtFindVerifyTask(ctx, info.get()) == 1) break;
  }
  return setPriority(ctx, priority->priority);
}

KOR_STATUS stopVerify(KORAPI_CONTEXT* ctx) {
  std::unique_ptr<KOR_TASK_INFO> info = newTaskInfo();
  if (CtFindVerifyTask(ctx, info.get()) != 1) return kVerifyNotRunning;
  CT_StartContainerVerify(ctx, 0);
  for (uint32_t look = 0; look < kStopLooks; ++look) {
    if (look != 0) faos_Sleep(kLookMs);
    if (CtFindVerifyTask(ctx, info.get()) != 1) break;
  }
  return KOR_STATUS_SUCCESS;
}

KOR_STATUS getInfo(KORAPI_CONTEXT* ctx, KOR_BG_VERIFY_INFO* out) {
  if (out == nullptr) return KOR_STS_MISSING_ARGUMENT;
  std::memset(out, 0, sizeof *out);
  std::unique_ptr<KOR_TASK_INFO> info = newTaskInfo();
  out->running = static_cast<uint32_t>(CtFindVerifyTask(ctx, info.get()));
  if (out->running == 1) {
    out->word28 = info->word28;
    out->word32 = info->word32;
  }
  return KOR_STATUS_SUCCESS;
}

}  // namespace

int CtFindVerifyTask(KORAPI_CONTEXT* ctx, KOR_TASK_INFO* info) {
  std::memset(info, 0, sizeof *info);
  if (CT_VerifyTaskOn(ctx) == 0) return 0;
  std::unique_ptr<KOR_TASK_DESCRIPTOR[]> list(new (std::nothrow) KOR_TASK_DESCRIPTOR[kKorMaxTaskDescriptors]);
  if (!list) throw KOR_STS_OUT_OF_MEMORY;
  for (uint32_t round = 0; round < kFindRounds; ++round) {
    if (round != 0) faos_Sleep(kFindRoundMs);
    std::memset(list.get(), 0, sizeof(KOR_TASK_DESCRIPTOR) * kKorMaxTaskDescriptors);
    uint32_t count = AIF_GetTaskListForAll(ctx, list.get());
    if (count > kKorMaxTaskDescriptors) count = kKorMaxTaskDescriptors;
    for (uint32_t k = 0; k < count; ++k) {
      KOR_TASK_INFO details;
      std::memset(&details, 0, sizeof details);
      if (KorGetTaskDetails(ctx->handle, list[k].taskId, &details) != KOR_STATUS_SUCCESS) continue;
      if (details.descriptor.taskType != kKorVerifyTaskType || details.state >= kKorTaskStateEnded) continue;
      *info = details;
      return 1;
    }
  }
  return 0;
}

KOR_STATUS KorVerifyContainer(KOR_HANDLE handle, uint32_t start) {
  return korApiFrame(handle, KOR_FRAME_READ_WRITE, nullptr, [&](KORAPI_CONTEXT*) {
    KOR_BG_VERIFY_PRIORITY priority;
    std::memset(&priority, 0, sizeof priority);
    priority.priority = 1;
    return KorVerifyContainer2(handle, start != 0 ? KOR_BG_VERIFY_START : KOR_BG_VERIFY_STOP, &priority);
  });
}

KOR_STATUS KorVerifyContainer2(KOR_HANDLE handle, uint32_t mode, const KOR_BG_VERIFY_PRIORITY* priority) {
  return korApiFrame(handle, KOR_FRAME_READ_WRITE, nullptr, [&](KORAPI_CONTEXT* ctx) {
    switch (mode) {
      case KOR_BG_VERIFY_START:
        return startVerify(ctx, priority);
      case KOR_BG_VERIFY_STOP:
        return stopVerify(ctx);
      case KOR_BG_VERIFY_ADJUST_PRIORITY:
        if (priority == nullptr) return KOR_STS_MISSING_ARGUMENT;
        return setPriority(ctx, priority->priority);
      default:
        return KOR_STS_MISSING_ARGUMENT;
    }
  });
}

KOR_STATUS KorVerifyContainerGetInfo(KOR_HANDLE handle, KOR_BG_VERIFY_INFO* info) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, nullptr, [&](KORAPI_CONTEXT* ctx) { return getInfo(ctx, info); });
}

KOR_STATUS KorVerifyContainerGetInfo2(KOR_HANDLE handle, KOR_BG_VERIFY_INFO* info, KOR_BG_VERIFY_PRIORITY* priority) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, nullptr, [&](KORAPI_CONTEXT* ctx) {
    if (info == nullptr || priority == nullptr) return KOR_STS_MISSING_ARGUMENT;
    std::memset(priority, 0, sizeof *priority);
    int value = 0;
    const KOR_STATUS read = CT_VerifyGetPriority(ctx, &value);
    // A controller without the command leaves the priority 0; any other failure is reported.
    if (read != KOR_STATUS_SUCCESS && read != KOR_STS_CT_REFUSED) return read;
    if (read == KOR_STATUS_SUCCESS) priority->priority = static_cast<uint32_t>(value);
    return KorVerifyContainerGetInfo(handle, info);
  });
}
