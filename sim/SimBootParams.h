#pragma once

// The simulated controller's boot parameters: the common and platform counts (77, 78), each
// parameter's name and variable (GET_PARAM 75), a variable's value (GET 56), and the NV override
// slots (NV_PARAM_SIZE 76, GET_NV_PARAM 74, SET_NV_PARAM 79, which answers 192 or a refusal).
// Answers come from the adapter's SimBootParamsState; a slot keeps the bytes it is written.
//
//   sim::SimBootParams params(host);
//   params.state(0).common = {{"cache.delay", 4, 30}};
//   params.state(0).slots.assign(4, sim::SimBootParamsState::slot(0xFF, 0));
//   ... KorAdapterParameters(handle, 0, "cache.delay", &seven) ...

#include "sim/SimMaintenance.h"

namespace sim {

class SimBootParams {
 public:
  explicit SimBootParams(SimHost& host);
  SimBootParamsState& state(int adapter);

 private:
  SimHost& host_;
};

}  // namespace sim
