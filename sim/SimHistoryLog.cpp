#include "sim/SimHistoryLog.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

constexpr uint32_t kEntryRead = 150, kNoEntry = 151;
constexpr uint32_t kTextLayout = 0x10000;  // adapter option
constexpr size_t kEntrySize = 101;
constexpr uint32_t kPiece = 432;

uint32_t claimed(uint32_t lie, size_t truth) { return lie != kAlways ? lie : static_cast<uint32_t>(truth); }

int logCommand(SimRequestContext& r, _FIB& fib) {
  SimHistoryLogState& log = maintenanceOf(r.adapter).log;
  const bool text = (korGetU32(r.adapter.info.data(), 80) & kTextLayout) != 0;
  const uint32_t code = korGetU32(fib.data, 4);
  if (code == 189) {
    if (text)
      ctReply(fib, 0, nullptr, 0, log.second, claimed(log.claimedSize, log.text.size()));
    else
      ctReply(fib, claimed(log.claimedLines, log.lines.size()), nullptr, 0, claimed(log.claimedStart, log.start));
    return 0;
  }
  if (!text) {
    const uint32_t line = ctParam(fib, 1);
    log.entriesRead.push_back(line);
    if (line >= log.lines.size()) {
      ctReply(fib, kNoEntry);
      return 0;
    }
    char entry[kEntrySize] = {};
    std::memcpy(entry, log.lines[line].data(), std::min(log.lines[line].size(), kEntrySize));
    ctReply(fib, kEntryRead, entry, sizeof entry);
    return 0;
  }
  const uint32_t cursor = ctParam(fib, 2), asked = ctParam(fib, 3);
  log.piecesAsked.emplace_back(cursor, asked);
  if (ctParam(fib, 1) != kNoEntry || cursor >= log.text.size()) {
    ctReply(fib, kNoEntry);
    return 0;
  }
  const size_t length = std::min<size_t>({asked, log.pieceLimit, kPiece, log.text.size() - cursor});
  ctReply(fib, kEntryRead, log.text.data() + cursor, length, cursor + static_cast<uint32_t>(length),
          claimed(log.claimedPieceLength, length));
  return 0;
}

}  // namespace

SimHistoryLog::SimHistoryLog(SimHost& host) : host_(host) {
  for (uint32_t code : {189u, 57u}) host.answer(ctKey(code), logCommand, "SimHistoryLog");
}

SimHistoryLogState& SimHistoryLog::state(int number) { return maintenanceOf(host_, number).log; }

}  // namespace sim
