#pragma once

// A call made on another adapter of the connection's adapter table (the cluster partner) from
// inside a routine of this adapter. It runs with none of this adapter's API mutex held by the
// calling thread, so that two partners calling each other at the same moment cannot deadlock,
// and one level deep: a call that runs for a partner never forwards or repeats itself again.

#include <cstdint>
#include <exception>

#include "apps/korapi/fa_context.h"
#include "apps/korapi/faos.h"

class KorPartnerCall {
 public:
  explicit KorPartnerCall(KORAPI_CONTEXT* context)
      : context_(context), exceptionsAtStart_(std::uncaught_exceptions()) {
    ++depth();
    if (context_->apiMutex == nullptr || !faos_IsMutexOwner(context_->apiMutex)) return;
    held_ = faos_MutexDepth(context_->apiMutex);
    context_->inApi.store(0);
    for (uint32_t k = 0; k < held_; ++k) faos_ReleaseMutex(context_->apiMutex);
  }
  // The levels let go are taken back before the routine goes on. A retake that fails (the
  // connection closing, or the wait timing out) is the routine's failure when it was on its way
  // out normally; while another exception is already leaving, that one is kept, as a second
  // would end the process.
  ~KorPartnerCall() noexcept(false) {
    --depth();
    if (held_ == 0) return;
    uint32_t taken = 0;
    KOR_STATUS failed = KOR_STATUS_SUCCESS;
    try {
      for (; taken < held_; ++taken)
        if (!faos_WaitForAndGetMutexUnless(context_->apiMutex, context_->closing)) {
          failed = KOR_STS_INVALID_HANDLE;
          break;
        }
    } catch (KOR_STATUS status) {
      failed = status;
    }
    if (failed == KOR_STATUS_SUCCESS) {
      context_->inApi.store(1);
      return;
    }
    // Not held at all rather than held part way: the frame's release then changes nothing.
    for (uint32_t k = 0; k < taken; ++k) faos_ReleaseMutex(context_->apiMutex);
    if (std::uncaught_exceptions() == exceptionsAtStart_) throw failed;
  }
  KorPartnerCall(const KorPartnerCall&) = delete;
  KorPartnerCall& operator=(const KorPartnerCall&) = delete;

  // The calling thread runs a call made for a partner: it does not forward again.
  static bool inside() { return depth() != 0; }

 private:
  static int& depth() {
    static thread_local int calls = 0;
    return calls;
  }
  KORAPI_CONTEXT* context_;
  int exceptionsAtStart_;
  uint32_t held_ = 0;
};
