// Splitting an adapter name into its adapter, host and server parts.
#include "apps/korapi/fa_adaptername.h"

#include "apps/korapi/fa_utilities.h"

namespace {

enum State {
  kStart = 0,
  kError = 1,
  kInAdapter = 2,
  kInHost = 3,
  kInServer = 4,
  kOneLeading = 5,
  kTwoLeading = 6,
  kThreeLeading = 7,
  kAfterHost = 8,
  kAfterServer = 9,
  kTwoAfterServer = 10,
  kBackslashInAdapter = 11,
};

bool isBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

// One part being collected; `limit` leaves room for the terminator in the caller's buffer.
struct Part {
  wchar_t text[kKorMaxAdapterNameLength + 1];
  uint32_t length;
  uint32_t limit;

  bool append(wchar_t c) {
    if (length >= limit) return false;
    text[length++] = c;
    return true;
  }
};

// The machine's next state after `c`; `position` is the index of `c` in the name.
State step(State state, wchar_t c, uint32_t position, Part& adapter, Part& host, Part& server) {
  const bool backslash = c == L'\\';
  auto start = [&](Part& part, State next) { return part.append(c) ? next : kError; };
  switch (state) {
    case kStart:
      if (backslash) return kOneLeading;
      if (isBlank(c)) return kStart;
      // Leading blanks may only precede a backslash form: text after them is no name.
      return position == 0 ? start(adapter, kInAdapter) : kError;
    case kError:
      return kError;
    case kInAdapter:
      return backslash ? start(adapter, kBackslashInAdapter) : start(adapter, kInAdapter);
    case kInHost:
      return backslash ? kAfterHost : start(host, kInHost);
    case kInServer:
      return backslash ? kAfterServer : start(server, kInServer);
    case kOneLeading:
      return backslash ? kTwoLeading : start(adapter, kInAdapter);
    case kTwoLeading:
      return backslash ? kThreeLeading : start(host, kInHost);
    case kThreeLeading:
      return backslash ? kError : start(server, kInServer);
    case kAfterHost:
      return backslash ? kError : start(adapter, kInAdapter);
    case kAfterServer:
      return backslash ? kTwoAfterServer : kError;
    case kTwoAfterServer:
      return backslash ? kError : start(host, kInHost);
    case kBackslashInAdapter:
      return backslash ? kError : start(adapter, kInAdapter);
  }
  return kError;
}

void store(const Part& part, wchar_t* out) {
  for (uint32_t i = 0; i < part.length; ++i) out[i] = part.text[i];
  out[part.length] = 0;
}

}  // namespace

extern "C" KOR_STATUS KorParseAdapterName(const wchar_t* name, wchar_t* adapter, uint32_t adapterCount,
                                          wchar_t* host, uint32_t hostCount, wchar_t* server,
                                          uint32_t serverCount) {
  if (name == nullptr) return KOR_STS_BAD_ADAPTER_NAME;
  uint32_t length = 0;
  while (name[length] != 0) {
    if (length == kKorMaxAdapterNameLength) return KOR_STS_ADAPTER_NAME_TOO_LONG;
    ++length;
  }
  // Every part must at least hold its terminator.
  if (adapter == nullptr || host == nullptr || server == nullptr || adapterCount == 0 || hostCount == 0 ||
      serverCount == 0)
    return KOR_STS_BAD_ADAPTER_NAME;

  wchar_t upper[kKorMaxAdapterNameLength + 1];
  for (uint32_t i = 0; i <= length; ++i) upper[i] = name[i];
  FA_wcsupr(upper);

  Part adapterPart{{}, 0, adapterCount - 1};
  Part hostPart{{}, 0, hostCount - 1};
  Part serverPart{{}, 0, serverCount - 1};
  State state = kStart;
  for (uint32_t i = 0; i < length && state != kError; ++i)
    state = step(state, upper[i], i, adapterPart, hostPart, serverPart);
  if (state != kInAdapter && state != kInHost && state != kInServer) return KOR_STS_BAD_ADAPTER_NAME;

  store(adapterPart, adapter);
  store(hostPart, host);
  store(serverPart, server);
  return KOR_STATUS_SUCCESS;
}
