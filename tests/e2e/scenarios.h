#pragma once

// The hosts a session of the test library can choose. A scenario is a function that shapes a
// fresh Simulation: its controllers with everything the configuration build asks of them
// (sim::SimControllers), and what the session goes on to use. Add a scenario by adding its
// function to the table in scenarios.cpp.

#include <memory>
#include <string>
#include <vector>

#include "sim/SimControllers.h"
#include "sim/SimCreate.h"
#include "sim/SimEvents.h"
#include "sim/SimHost.h"
#include "sim/SimNvram.h"

namespace e2e {

struct Simulation {
  Simulation() { aifRequests.install(host); }
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  sim::SimHost host;
  sim::SimControllers controllers{host};
  sim::SimAifRequests aifRequests;  // event broadcasts and host jobs
  sim::SimCreate create{host};  // containers made
  sim::SimNvram nvram{host};    // the cache settings a creation sends
  // Models a scenario adds beyond the controllers' own, kept as long as its host (and gone
  // before it).
  std::vector<std::shared_ptr<void>> extraModels;
};

struct Scenario {
  const char* name;
  void (*build)(Simulation&);
};

const std::vector<Scenario>& scenarios();
// The scenario of that name, or null.
const Scenario* findScenario(const std::string& name);

}  // namespace e2e
