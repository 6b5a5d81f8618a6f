/*
 * Ties the controller models to one host and gives each added adapter its identity.
 */
#include "sim/SimControllers.h"

#include "apps/korapi/fa_enum.h"

namespace sim {

// Members are built in declaration order, so tasks exists before verify takes it, and ppi before
// spares.
SimControllers::SimControllers(SimHost& h)
    : host(h), open(h), tasks(h), verify(h, tasks), alarm(h), battery(h), flash(h), ppi(h), spares(h, &ppi) {}

SimOpenAnswers& SimControllers::add(int number, uint32_t serial, const char* typeText) {
  SimOpenAnswers& answers = open.addAdapter(number);
  answers.serial = serial;
  host.adapter(number)->options(kKorOptionSupplement).modelName(typeText);
  open.apply(number);
  return answers;
}

}  // namespace sim
