/*
 * Answers the self-test request for the host's adapters and watches their configuration re-reads
 * go by; both handlers write to the diagnostics record of the adapter that received the request,
 * which state() returns to a test.
 */
#include "sim/SimDiagnostics.h"

#include <cstring>

namespace sim {

SimDiagnostics::SimDiagnostics(SimHost& host) : host_(host) {
  host.answer(fibKey(800),
              [](SimRequestContext& r, _FIB& fib) {
                SimDiagnosticsState& d = maintenanceOf(r.adapter).diagnostics;
                ++d.onlineRuns;
                // The request's bytes are wiped so the answer carries nothing but the result byte.
                std::memset(fib.data, 0, sizeof fib.data);
                fib.data[0] = d.onlineAnswer;
                fib.Header.Size = 4;
                return 0;
              },
              "SimDiagnostics");
  host.observe(ctKey(34), [](SimRequestContext& r, const _FIB& fib) {
    maintenanceOf(r.adapter).diagnostics.reconfigs.push_back(korGetU32(fib.data, 8));
  });
}

SimDiagnosticsState& SimDiagnostics::state(int number) { return maintenanceOf(host_, number).diagnostics; }

}  // namespace sim
