// Shows the library at work: the configuration document of a host with two controllers, as a
// management application gets it from korxGetSystemConfig. The host is the simulated
// controller of the tests, installed over a scratch root that is removed at the end.
#include <cstdio>
#include <vector>

#include "apps/korapi/fa_enum.h"
#include "apps/korapi/fa_open.h"
#include "quenvex/quenvex.h"
#include "sim/SimAlarm.h"
#include "sim/SimBattery.h"
#include "sim/SimFlash.h"
#include "sim/SimHost.h"
#include "sim/SimOpen.h"
#include "sim/SimTasks.h"
#include "sim/SimVerify.h"

int main() {
  sim::ScratchRoot root;
  sim::SimHost host;
  sim::SimOpen open(host);
  sim::SimTasks tasks(host);
  sim::SimVerify verify(host, tasks);
  sim::SimAlarm alarm(host);
  sim::SimBattery battery(host);
  sim::SimFlash flash(host);

  // Controller 0: an alarm that is on, a charged battery.
  open.addAdapter(0).serial = 0x5E7101;
  host.adapter(0)->options(kKorOptionSupplement | kKorOptionAlarm).modelName("Kestrel R8");
  open.apply(0);
  alarm.state(0).enabled = true;
  sim::SimBatteryState& charged = battery.state(0);
  korPutU16(charged.basic.data(), 22, 0x2000);                 // the enhanced answer counts
  korPutU32(charged.enhanced.data(), 0, 0x1 | 0x4 | 0x2);      // capacities valid
  korPutU16(charged.enhanced.data(), 6, 1650);                 // remaining
  korPutU16(charged.enhanced.data(), 8, 1800);                 // full
  korPutU32(charged.enhanced.data(), 28, 0x1);                 // charged

  // Controller 1: eight ports, one device each, in PCI slot 4.
  open.addAdapter(1).serial = 0x5E7102;
  host.adapter(1)->options(kKorOptionSupplement).modelName("Harrier S8").supplementWord(28, 8).supplementWord(32, 3);
  host.adapter(1)->supplement[40] = 4;
  open.apply(1);
  flash.adapter(1).pciIds = {0x1F0A, 0x0420, 0x1F0A, 0x00D2};

  host.install(root.path());
  std::vector<char> xml(1 << 20);
  const Ret result = korxGetSystemConfig(xml.data(), xml.size());
  korFinish();
  host.uninstall();
  if (result.getReturnCode() != 0) {
    std::fprintf(stderr, "korxGetSystemConfig answered %d (controller API %d)\n", result.getReturnCode(),
                 result.getAPIReturnCode());
    return 1;
  }
  std::fputs(xml.data(), stdout);
  return 0;
}
