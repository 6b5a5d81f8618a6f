#pragma once

// What one simulated controller keeps for its maintenance commands: the alarm, the battery, the
// serial number, the PPI table, the panic setting, the paused I/O, the boot parameters with their
// NV slots, the history log, the reconfigurations and the online self-test. One record per
// adapter, hung on its SimAdapter; each command model (SimAlarm, SimBattery, SimPause,
// SimBootParams, SimHistoryLog, SimControllerMisc) registers the keys it answers and answers
// them from it:
//
//   host.addAdapter(0);
//   sim::SimAlarm alarm(host);                   // answers 190 to 192 on every adapter now
//   sim::maintenanceOf(*host.adapter(0)).alarm.enabled = true;
//
// Handlers run under the host's lock; a test changes the record while no API call runs.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sim/SimHost.h"

namespace sim {

struct SimAlarmState {
  bool present = true;  // false: every alarm command answers 4 (no alarm)
  bool enabled = false;
  bool sounding = false;
  int32_t mode = 0;
  uint32_t forcedAnswer = 0;  // nonzero: the answer of every alarm command (2, 3, 4, ...)
  struct Seen {
    uint32_t code;
    uint8_t flags;
    int32_t mode;
  };
  std::vector<Seen> seen;  // the records 191 and 192 brought
  uint64_t reads = 0;      // 190s answered
};

struct SimBatteryState {
  std::array<uint8_t, 24> basic{};     // answer of 0x30000
  std::array<uint8_t, 56> enhanced{};  // answer of 0x700000
  uint32_t nextRecondition = 0;        // answer of 0xA0000
  std::array<uint8_t, 24> romb{};      // answer of 0x500000
  uint16_t serial = 0;                 // answer of 0x80000
  uint16_t specification = 0;          // answer of 256
  std::set<uint32_t> refused;          // sub-commands answered with a bad status
  struct Seen {
    uint32_t subCommand;
    uint32_t method;
    uint32_t deviceId;
    uint32_t length;
  };
  std::vector<Seen> seen;
};

struct SimControllerState {
  std::array<uint32_t, 2> serial{{0x5E71A1, 0}};   // what SET_SERIAL_NUMBER (118) last wrote
  std::array<uint32_t, 2> factory{{0xFAC7, 0x12}};  // what RESET_SERIAL_NUMBER (119) restores
  std::vector<std::array<uint32_t, 2>> serialsSet;
  uint64_t resets = 0;
  uint64_t ppiClears = 0;               // CLEAR_PPI_TABLE (202)
  std::vector<uint32_t> panicSettings;  // PANIC_ON_TAKE_A_BREAK (126) parameters
  uint64_t breaks = 0;                  // FIB 124
};

// The history log, in the layout the adapter's options name (bit 0x10000: text pieces).
struct SimHistoryLogState {
  // Circular layout: entries of up to 101 bytes (a longer one is sent cut, unterminated), and
  // the first line of the circle.
  std::vector<std::string> lines;
  uint32_t start = 0;
  // Text layout: the whole log, read in pieces from a cursor.
  std::string text;
  uint32_t second = 0x5EC0;   // the size answer's second word
  uint32_t pieceLimit = 432;  // bytes a piece answers at most
  // Lies of the size answer and of the pieces (kAlways: none).
  uint32_t claimedLines = kAlways;
  uint32_t claimedStart = kAlways;
  uint32_t claimedSize = kAlways;
  uint32_t claimedPieceLength = kAlways;
  std::vector<uint32_t> entriesRead;                       // circular layout, by line
  std::vector<std::pair<uint32_t, uint32_t>> piecesAsked;  // text layout: cursor, length
};

// Boot parameters: named common and platform parameters with their variables, and NV slots.
struct SimBootParamsState {
  struct Param {
    std::string name;  // sent as 100 bytes (a longer name cut, unterminated)
    uint32_t variable;
    uint32_t value;
  };
  std::vector<Param> common;
  std::vector<Param> platform;
  std::vector<std::array<uint8_t, 8>> slots;  // byte 0 the parameter index (0xFF free), value at 4
  bool refuseSet = false;                     // SET_NV_PARAM answers other than 192
  std::vector<uint32_t> slotsWritten;
  // A slot holding `index` with `value`, its other bytes `rest`.
  static std::array<uint8_t, 8> slot(uint8_t index, uint32_t value, uint8_t rest = 0);
};

// The online self-test (FIB 800) and the configuration re-reads (RECONFIG, 34).
struct SimDiagnosticsState {
  uint8_t onlineAnswer = 0;  // first payload byte of the self-test's answer: 0 passed
  uint64_t onlineRuns = 0;
  std::vector<uint32_t> reconfigs;  // their parameters
};

// The controller's side of PAUSE_IO (65) and RELEASE_IO (66), and the bus resets (SCSI
// sub-command 22). The paused I/O itself is the adapter's (SimAdapter::pause, answer to 704).
struct SimPauseState {
  uint32_t pauseAnswer = 173;    // anything else: the pause is refused
  uint32_t releaseAnswer = 174;  // 175: released, with the configuration changed; else refused
  // Polls of 704 after a release until the controller runs again (0: at the release; kAlways:
  // it stays paused, until the pause's own seconds run out).
  uint32_t resumeAfterPolls = 0;
  uint32_t pollsLeft = kAlways;
  struct Pause {
    uint32_t seconds, mode, noRescan;
  };
  std::vector<Pause> pauses;
  uint64_t releases = 0;
  uint64_t polls = 0;  // 704s answered
  std::vector<uint32_t> busResets;
};

struct SimMaintenance {
  SimAlarmState alarm;
  SimBatteryState battery;
  SimControllerState controller;
  SimHistoryLogState log;
  SimBootParamsState params;
  SimDiagnosticsState diagnostics;
  SimPauseState pause;
};

// The adapter's record (made on first use); by number, the adapter must exist.
SimMaintenance& maintenanceOf(SimAdapter& adapter);
SimMaintenance& maintenanceOf(SimHost& host, int adapter);

// A container command's reply in one packet: the command's status words (parameters 1 to 3) and
// up to 432 bytes of data, the rest of the packet zero.
void ctReply(_FIB& fib, uint32_t p1, const void* data = nullptr, size_t size = 0, uint32_t p2 = 0, uint32_t p3 = 0);
// The request's parameters 1 to 3 and its data.
inline uint32_t ctParam(const _FIB& fib, int n) { return korGetU32(fib.data, 4 + 4 * static_cast<size_t>(n)); }
inline const uint8_t* ctData(const _FIB& fib) { return fib.data + 32; }

}  // namespace sim
