#pragma once

// Everything a controller answers when the library builds its configuration: the open (with
// its identity, limits and serial number), background verification and the task list, PCI ids,
// the alarm and the battery, the partition table and the spares; one object that makes every
// model on a host.
//
//   sim::SimHost host;
//   sim::SimControllers controllers(host);
//   controllers.add(0, 0xA1, "Kestrel R8");        // "tuv0": vendor Kestrel, model R8
//   host.install(root.path());                     // then korxGetSystemConfig(...)

#include <cstdint>

#include "sim/SimAlarm.h"
#include "sim/SimBattery.h"
#include "sim/SimFlash.h"
#include "sim/SimHost.h"
#include "sim/SimOpen.h"
#include "sim/SimPartitionTable.h"
#include "sim/SimSpares.h"
#include "sim/SimTasks.h"
#include "sim/SimVerify.h"

namespace sim {

struct SimControllers {
  explicit SimControllers(SimHost& host);
  SimControllers(const SimControllers&) = delete;
  SimControllers& operator=(const SimControllers&) = delete;

  // Adapter `number` with a serial number and a type text (the supplementary record's name:
  // vendor, a blank, model), its other answers the models' defaults; for further changes.
  SimOpenAnswers& add(int number, uint32_t serial, const char* typeText);

  SimHost& host;
  SimOpen open;
  SimTasks tasks;
  SimVerify verify;
  SimAlarm alarm;
  SimBattery battery;
  SimFlash flash;
  SimPartitionTable ppi;
  SimSpares spares;
};

}  // namespace sim
