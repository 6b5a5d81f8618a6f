/*
 * Registers two handlers on the host, one shared by four container command codes and one for a FIB
 * of its own. Each handler works on the SimControllerState of the request's adapter and replies in
 * the same FIB; state() gives access to that same record.
 */
#include "sim/SimControllerMisc.h"

#include <cstring>

namespace sim {

namespace {

constexpr uint32_t kSharedSuccess = 218;

int settingCommand(SimRequestContext& r, _FIB& fib) {
  SimControllerState& c = maintenanceOf(r.adapter).controller;
  switch (korGetU32(fib.data, 4)) {
    case 118:
      c.serial = {korGetU32(ctData(fib), 0), korGetU32(ctData(fib), 4)};
      // The list keeps each written number in order, repeats included, while serial holds just the
      // latest.
      c.serialsSet.push_back(c.serial);
      ctReply(fib, kSharedSuccess);
      return 0;
    case 119: {
      c.serial = c.factory;
      ++c.resets;
      uint8_t record[8];
      korPutU32(record, 0, c.serial[0]);
      korPutU32(record, 4, c.serial[1]);
      ctReply(fib, kSharedSuccess, record, sizeof record);
      return 0;
    }
    case 202:
      ++c.ppiClears;
      ctReply(fib, kSharedSuccess);
      return 0;
    // The constructor's code list must match these cases: a code registered there without its own
    // case would be recorded here as a panic setting.
    default:  // 126
      c.panicSettings.push_back(ctParam(fib, 1));
      ctReply(fib, kSharedSuccess);
      return 0;
  }
}

int takeABreak(SimRequestContext& r, _FIB& fib) {
  ++maintenanceOf(r.adapter).controller.breaks;
  std::memset(fib.data, 0, sizeof fib.data);
  fib.Header.Size = 0;
  return 0;
}

}  // namespace

SimControllerMisc::SimControllerMisc(SimHost& host) : host_(host) {
  for (uint32_t code : {118u, 119u, 126u, 202u}) host.answer(ctKey(code), settingCommand, "SimControllerMisc");
  host.answer(fibKey(kSimFibTakeABreak), takeABreak, "SimControllerMisc");
}

SimControllerState& SimControllerMisc::state(int number) { return maintenanceOf(host_, number).controller; }

}  // namespace sim
