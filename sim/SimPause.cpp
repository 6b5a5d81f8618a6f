/*
 * Handles pause, release and bus reset, keeping requests and settings in the adapter's maintenance
 * state. A release resumes the adapter at once or starts a countdown, which the observer of
 * paused-state polls carries out.
 */
#include "sim/SimPause.h"


namespace sim {

namespace {

constexpr uint32_t kPaused = 173, kReleased = 174, kReleasedChanged = 175;

// Serves both registered codes: 65 pauses, and the other one, 66, releases.
int pauseCommand(SimRequestContext& r, _FIB& fib) {
  SimPauseState& p = maintenanceOf(r.adapter).pause;
  if (korGetU32(fib.data, 4) == 65) {
    p.pauses.push_back({ctParam(fib, 1), ctParam(fib, 2), ctParam(fib, 3)});
    if (p.pauseAnswer == kPaused) {
      // The controller ends a pause by itself once its seconds have run out on the host's clock.
      r.adapter.pause(ctParam(fib, 1));
      // Stops any countdown left from an earlier release, which would otherwise end this pause
      // early.
      p.pollsLeft = kAlways;
    }
    ctReply(fib, p.pauseAnswer);
    return 0;
  }
  ++p.releases;
  if (p.releaseAnswer == kReleased || p.releaseAnswer == kReleasedChanged) {
    // With resumeAfterPolls 3 the count runs 2, 1, 0 and the third poll resumes the adapter;
    // kAlways is never counted down, so it stays paused.
    if (p.resumeAfterPolls == 0)
      r.adapter.resume();
    else
      p.pollsLeft = p.resumeAfterPolls;
  }
  ctReply(fib, p.releaseAnswer);
  return 0;
}

int busReset(SimRequestContext& r, _FIB& fib) {
  constexpr uint32_t kHeader = 20;
  const uint32_t bus = korGetU32(fib.data, kHeader);
  // The FIB must be exactly 24 bytes and name an existing channel; otherwise nothing is recorded
  // and the status is 1.
  const bool fits = fib.Header.Size == kHeader + 4 && bus < r.adapter.channels.size();
  if (fits) maintenanceOf(r.adapter).pause.busResets.push_back(bus);
  korPutU32(fib.data, 0, fits ? 0 : 1);
  return 0;
}

}  // namespace

SimPause::SimPause(SimHost& host) : host_(host) {
  for (uint32_t code : {65u, 66u}) host.answer(ctKey(code), pauseCommand, "SimPause");
  host.answer(scsiKey(22, 0), busReset, "SimPause");
  // A poll of the paused state counts down to the controller running again.
  host.observe(fibKey(KOR_FIB_IS_ADAPTER_PAUSED), [](SimRequestContext& r, const _FIB&) {
    SimPauseState& p = maintenanceOf(r.adapter).pause;
    ++p.polls;
    // Zero means no countdown is running, so it must be ruled out before the decrement.
    if (p.pollsLeft == kAlways || p.pollsLeft == 0) return;
    if (--p.pollsLeft == 0) r.adapter.resume();
  });
}

SimPauseState& SimPause::state(int number) { return maintenanceOf(host_, number).pause; }

}  // namespace sim
