// Shows the library at work: the configuration document of a host with two controllers, as a
// management application gets it from korxGetSystemConfig. The host is the simulated
// controller of the tests, installed over a scratch root that is removed at the end.
#include <cstdio>
#include <vector>

#include "apps/korapi/fa_enum.h"
#include "apps/korapi/fa_open.h"
#include "quenvex/quenvex.h"
#include "sim/SimControllers.h"
#include "sim/SimDiskSets.h"
#include "sim/SimEnclosures.h"

int main() {
  sim::ScratchRoot root;
  sim::SimHost host;
  sim::SimControllers controllers(host);

  // Controller 0: an alarm that is on, a charged battery.
  controllers.add(0, 0x5E7101, "Kestrel R8");
  host.adapter(0)->options(kKorOptionSupplement | kKorOptionAlarm);
  controllers.alarm.state(0).enabled = true;
  sim::SimBatteryState& charged = controllers.battery.state(0);
  korPutU16(charged.basic.data(), 22, 0x2000);             // the enhanced answer counts
  korPutU32(charged.enhanced.data(), 0, 0x1 | 0x4 | 0x2);  // capacities valid
  korPutU16(charged.enhanced.data(), 6, 1650);             // remaining
  korPutU16(charged.enhanced.data(), 8, 1800);             // full
  korPutU32(charged.enhanced.data(), 28, 0x1);             // charged

  // On controller 0: four disks on its first channel, a RAID 5 over three of them and a mirror
  // over two, and an enclosure on its second channel.
  sim::SimEnclosures enclosures(host);
  std::vector<sim::SimDevice*> disks = host.adapter(0)->channels[0].bus->addDisks(4);
  host.addContainer(sim::kSimRaid5, {disks[0], disks[1], disks[2]}, 20000, 0, 0);
  host.addContainer(sim::kSimMirror, {disks[2], disks[3]}, 10000, 0, 1);
  enclosures.add(*host.adapter(0), 1, 6);

  // Controller 1: eight ports, one device each, in PCI slot 4.
  controllers.add(1, 0x5E7102, "Harrier S8");
  host.adapter(1)->supplementWord(28, 8).supplementWord(32, 3);
  host.adapter(1)->supplement[40] = 4;
  controllers.flash.adapter(1).pciIds = {0x1F0A, 0x0420, 0x1F0A, 0x00D2};

  // The two controllers share a third channel, a cluster pair: its two disks form a disk set
  // that controller 0 owns.
  sim::SimDiskSets sets(host);
  sim::SimPair pair = host.pair(0, 1, {{2, 2}});
  host.addDiskSet("Shared Set", pair.shared.addDisks(2), 0);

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
