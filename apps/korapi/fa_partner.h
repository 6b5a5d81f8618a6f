#pragma once

// A call made on another adapter of the connection's adapter table (the cluster partner) from
// inside a routine of this adapter. It runs with none of this adapter's API mutex held by the
// calling thread, so that two partners calling each other at the same moment cannot deadlock,
// and one level deep: a call that runs for a partner never forwards or repeats itself again.

#include <cstdint>

#include "apps/korapi/fa_context.h"
#include "apps/korapi/faos.h"

class KorPartnerCall {
 public:
  explicit KorPartnerCall(KORAPI_CONTEXT* context) : context_(context) {
    ++depth();
    if (context_->apiMutex == nullptr || !faos_IsMutexOwner(context_->apiMutex)) return;
    held_ = faos_MutexDepth(context_->apiMutex);
    context_->inApi.store(0);
    for (uint32_t k = 0; k < held_; ++k) faos_ReleaseMutex(context_->apiMutex);
  }
  // The levels let go are taken back before the routine goes on (also when the call threw).
  ~KorPartnerCall() {
    for (uint32_t k = 0; k < held_; ++k) faos_WaitForAndGetMutex(context_->apiMutex);
    if (held_ != 0) context_->inApi.store(1);
    --depth();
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
  uint32_t held_ = 0;
};
