/*
 * Answers container commands 190, 191 and 192 on a simulated host. The constructor registers one
 * handler for all three, and the handler works on the alarm state stored with the adapter's
 * maintenance state. Tests reach that same state through state(), so what they set there shapes
 * the next answer.
 */
#include "sim/SimAlarm.h"

#include <cstring>

namespace sim {

namespace {

constexpr uint8_t kSound = 0x1, kEnabled = 0x2, kSounding = 0x4;
constexpr uint32_t kOk = 1, kBadParameter = 2, kIgnored = 3, kNoAlarm = 4;

int alarmCommand(SimRequestContext& r, _FIB& fib) {
  SimAlarmState& a = maintenanceOf(r.adapter).alarm;
  const uint32_t code = korGetU32(fib.data, 4);
  uint8_t in[8];
  std::memcpy(in, ctData(fib), sizeof in);
  int32_t mode = 0;
  std::memcpy(&mode, in + 4, sizeof mode);
  uint32_t answer = kOk;
  // Logged before any check, so refused and ignored commands appear too; reads are only counted,
  // further down.
  if (code != 190) a.seen.push_back({code, in[0], mode});
  if (!a.present) {
    answer = kNoAlarm;
  } else if (a.forcedAnswer != 0) {
    answer = a.forcedAnswer;
  } else if (code == 191) {
    if ((in[0] & ~kEnabled) != 0) {
      answer = kBadParameter;
    } else {
      a.enabled = (in[0] & kEnabled) != 0;
      // Disabling also silences a sounding alarm.
      if (!a.enabled) a.sounding = false;
    }
  } else if (code == 192) {
    const bool sound = (in[0] & kSound) != 0;
    if ((in[0] & ~kSound) != 0) {
      answer = kBadParameter;
    } else if (!a.enabled) {
      answer = kIgnored;
    } else {
      a.sounding = sound;
      a.mode = sound ? mode : 0;
    }
  }
  // Only a successful read carries a record; everything else answers a bare status.
  if (code != 190 || answer != kOk) {
    ctReply(fib, answer);
    return 0;
  }
  ++a.reads;
  uint8_t record[8] = {};
  record[0] = static_cast<uint8_t>((a.enabled ? kEnabled : 0) | (a.sounding ? kSounding : 0));
  std::memcpy(record + 4, &a.mode, sizeof a.mode);
  ctReply(fib, answer, record, sizeof record);
  return 0;
}

}  // namespace

SimAlarm::SimAlarm(SimHost& host) : host_(host) {
  for (uint32_t code : {190u, 191u, 192u}) host.answer(ctKey(code), alarmCommand, "SimAlarm");
}

SimAlarmState& SimAlarm::state(int number) { return maintenanceOf(host_, number).alarm; }

}  // namespace sim
