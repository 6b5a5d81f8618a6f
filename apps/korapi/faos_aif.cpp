// The adapter-event receive channels of a connection: three slots per device channel, each a
// channel the driver keeps for the descriptor, with the hand-shake that lets a closer end
// another thread's wait.
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_messages.h"
#include "apps/korapi/faos.h"
#include "apps/korapi/faos_seam.h"

namespace {

class AifLock {
 public:
  explicit AifLock(KOR_DEVICE_CHANNEL* channel) : mutex_(channel->aif) { faos_WaitForAndGetMutex(mutex_); }
  ~AifLock() { faos_ReleaseMutex(mutex_); }
  AifLock(const AifLock&) = delete;
  AifLock& operator=(const AifLock&) = delete;

 private:
  KOR_MUTEX mutex_;
};

const char* waitMark(const KOR_AIF_SLOT* slot) { return slot->wait != 0 ? "w" : ""; }

[[noreturn]] void channelRequestFailed(const char* routine, const char* request, int err) {
  char text[128];
  faux_Trace(KOR_DBG_IOCTL, 1, "-- %s, Failed KORCTL_%s, errno=%d:%s\n", routine, request, err,
             faux_ErrorText(err, text, sizeof text));
  KorFormatDriverError(request, err);
  faux_Trace(KOR_DBG_THROW, 1, "-- %s: throw KOR_STS_UX_IOCTL_FAILED\n", routine);
  throw KOR_STS_UX_IOCTL_FAILED;
}

}  // namespace

KOR_AIF_SLOT* faos_OpenAIFReceiveChannel(KORAPI_CONTEXT* context) {
  faux_Trace(KOR_DBG_AIF, 3, "-> faos_OpenAIFReceiveChannel\n");
  if (context->simulatorKind == 1) {
    faux_Trace(KOR_DBG_THROW, 1, "-- faos_OpenAIFReceiveChannel: throw KOR_STS_NOT_IMPLEMENTED\n");
    throw KOR_STS_NOT_IMPLEMENTED;
  }
  KOR_DEVICE_CHANNEL* channel = context->osChannel;
  if (channel == nullptr) return nullptr;
  AifLock lock(channel);
  KOR_AIF_SLOT* slot = nullptr;
  for (KOR_AIF_SLOT& candidate : channel->slots) {
    if (candidate.open == 0) {
      slot = &candidate;
      break;
    }
  }
  if (slot == nullptr) return nullptr;
  slot->open = 1;
  uint32_t id = 0;
  if (faos_Seam().ioctl(channel->fd, KORCTL_OPEN_GET_ADAPTER_FIB, &id, nullptr) != 0) {
    // A slot the driver refused is free again at once, so failures cannot use up the slots.
    slot->open = 0;
    channelRequestFailed("faos_OpenAIFReceiveChannel", "OPEN_GET_ADAPTER_FIB", errno);
  }
  slot->channel = id;
  faux_Trace(KOR_DBG_AIF, 3,
             "-- faos_OpenAIFReceiveChannel, Passed KORCTL_OPEN_GET_ADAPTER_FIB,  [CHANNEL=0x%08x]\n", id);
  slot->owner = pthread_self();
  slot->ownerSet = true;
  faux_Trace(KOR_DBG_AIF, 3, "<- faos_OpenAIFReceiveChannel:(AIF=%d%s)\n", slot->aifNumber, waitMark(slot));
  return slot;
}

int faos_GetAIF(KORAPI_CONTEXT* context, KOR_AIF_SLOT* slot, int wait, _FIB* fib) {
  KOR_DEVICE_CHANNEL* channel = context->osChannel;
  if (channel == nullptr || slot == nullptr) return 3;
  uint32_t id;
  {
    AifLock lock(channel);
    faux_Trace(KOR_DBG_AIF, 4, "-> faos_GetAIF: (AIF=%d%s), wait=%s\n", slot->aifNumber, waitMark(slot),
               wait != 0 ? "TRUE" : "FALSE");
    if (slot->open == 0) return 3;
    if (slot->closing != 0) return 2;
    ++slot->inUse;
    if (wait != 0) slot->wait = 1;
    slot->owner = pthread_self();
    slot->ownerSet = true;
    id = slot->channel;
  }
  int result = 1;
  for (;;) {
    KOR_GET_ADAPTER_FIB request = {id, 0, 0};
    if (faos_Seam().ioctl(channel->fd, KORCTL_GET_NEXT_ADAPTER_FIB, &request, fib) == 0) {
      faux_Trace(KOR_DBG_AIF, 4, "-- faos_GetAIF, Passed KORCTL_GET_NEXT_ADAPTER_FIB\n");
      result = 0;
      break;
    }
    const int err = errno;
    bool closing;
    {
      AifLock lock(channel);
      closing = slot->closing != 0;
    }
    if (closing) {
      char text[128];
      faux_Trace(KOR_DBG_AIF, 3, "-- faos_GetAIF, Passed KORCTL_GET_NEXT_ADAPTER_FIB, ioclt with EINTR:%s\n",
                 faux_ErrorText(err, text, sizeof text));
      result = 0;
      faos_WaitForSemaphore(slot->go, kKorInfinite);
      break;
    }
    // A waiting get takes every failure for nothing queued and asks again until the slot is
    // closed (an interrupted request must not end event delivery). A get that does not wait
    // takes an interruption for nothing queued too, and any other failure for a failed request.
    if (wait == 0 && err != EAGAIN && err != EINTR) {
      char text[128];
      faux_Trace(KOR_DBG_AIF, 3, "-- faos_GetAIF, Failed KORCTL_GET_NEXT_ADAPTER_FIB, ioclt errno=%d:%s\n", err,
                 faux_ErrorText(err, text, sizeof text));
      result = 4;
      break;
    }
    faux_Trace(KOR_DBG_AIF, 4, "-- faos_GetAIF, Passed KORCTL_GET_NEXT_ADAPTER_FIB, ioclt errno=%d:%s\n", 11,
               "EAGAIN");
    faos_Sleep(kKorPollStepMs);
    if (wait == 0) {
      result = 1;
      faos_Sleep(kKorPollStepMs);
      break;
    }
    faos_Sleep(kKorPollStepMs);
  }
  const char* mark;
  {
    // Every get the closer counted acknowledges once.
    AifLock lock(channel);
    if (slot->closing != 0) {
      faos_SetSemaphore(slot->acknowledge);
      result = 2;
    }
    if (--slot->inUse == 0) slot->wait = 0;
    mark = waitMark(slot);
  }
  faos_Sleep(kKorPollStepMs);
  faux_Trace(KOR_DBG_AIF, 4, "<- faos_GetAIF: (AIF=%d%s)\n", slot->aifNumber, mark);
  return result;
}

void faos_CloseAIFReceiveChannel(KORAPI_CONTEXT* context, KOR_AIF_SLOT* slot) {
  KOR_DEVICE_CHANNEL* channel = context->osChannel;
  if (channel == nullptr || slot == nullptr) return;
  uint32_t running;
  uint32_t id;
  {
    // The in-use count and the closing mark are one step: a get cannot slip in between.
    AifLock lock(channel);
    faux_Trace(KOR_DBG_AIF, 3, "-> faos_CloseAIFReceiveChannel: (AIF=%d%s), AifInUse=%s\n", slot->aifNumber,
               waitMark(slot), slot->inUse != 0 ? "YES" : "NO");
    slot->closing = 1;
    running = slot->inUse;
    id = slot->channel;
  }
  // One hand-shake per running get: each is let go and acknowledges before the driver's
  // channel closes.
  for (uint32_t k = 0; k < running; ++k) faos_SetSemaphore(slot->go);
  for (uint32_t k = 0; k < running; ++k) faos_WaitForSemaphore(slot->acknowledge, kKorInfinite);
  // A get that left without waiting for it leaves a unit behind; the slot starts clean.
  faos_ResetSemaphore(slot->go);
  faos_ResetSemaphore(slot->acknowledge);
  const int result = faos_Seam().ioctl(channel->fd, KORCTL_CLOSE_GET_ADAPTER_FIB,
                                       reinterpret_cast<void*>(static_cast<uintptr_t>(id)), nullptr);
  const int err = errno;
  faux_Trace(
      KOR_DBG_AIF, 3,
      "-- faos_CloseAIFReceiveChannel, Called KORCTL_CLOSE_GET_ADAPTER_FIB, [CHANNEL=0x%08x], stat: %d\n", id,
      result);
  const char* mark;
  {
    AifLock lock(channel);
    slot->open = 0;
    slot->channel = 0;
    slot->closing = 0;
    mark = waitMark(slot);
  }
  if (result != 0) channelRequestFailed("faos_CloseAIFReceiveChannel", "CLOSE_GET_ADAPTER_FIB", err);
  faux_Trace(KOR_DBG_AIF, 3, "<- faos_CloseAIFReceiveChannel: (AIF=%d%s)\n", slot->aifNumber, mark);
}
