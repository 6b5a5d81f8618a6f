// The configuration document of a whole host as a management application asks for it: two
// controllers of a cluster pair, each built by its own configuration build over the simulated
// controller, the whole document checked against its golden file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "impl/KorArrayC.h"
#include "sim/SimVerify.h"
#include "subtree_fixture.h"

namespace {

class WholeHostTest : public SubtreeTest {
 protected:
  // Controller 0: a SCSI channel (disks, a tape, a CD-ROM), a fibre channel it shares with
  // controller 1 (the disk set's drives) and a SATA channel with an enclosure of 20 slots;
  // a RAID 1 with a dedicated spare, a RAID 5, a RAID volume over two mirrors numbered above
  // those shown, container 30 (not shown), a running morph, a global spare on a reported disk
  // and one on a disk that is gone. Controller 1: a SCSI channel of its own with two disks, and the shared channel.
  void shapeHost() {
    addController(0, 0xA1, "Kestrel R8");
    addController(1, 0xB2, "Harrier S8");
    sim::SimPair pair = host.pair(0, 1);
    sim::SimAdapter& a = pair.first;
    a.setChannels(3);
    pair.shared.kind = 8;              // fibre
    a.channels[2].bus->kind = 11;      // SATA
    scsi = a.channels[0].bus->addDisks(6);
    a.addDevice(0, 8, 0).identity("TAPEVEND", "TAPE DRIVE", "T1").scsi.probe[36] = 1;
    a.addDevice(0, 9, 0).identity("CDVEND", "CD-ROM DRIVE", "C1").scsi.probe[36] = 5;
    shared = pair.shared.addDisks(2);
    sata = a.channels[2].bus->addDisks(8);
    pair.second.channels[0].bus->addDisks(2);

    // The enclosure counts 20 slots; its status block names the devices of the first 16.
    sim::SimEnclosure& shelf = enclosures.add(a, 2, 15);
    shelf.slots = 20;
    for (uint32_t s = 0; s < 7; ++s) sim::SimEnclosures::insert(*shelf.processor, s, *sata[s]);
    sim::SimEnclosures::insert(*shelf.processor, 15, *sata[7]);

    sim::SimContainers& ct = a.containers;
    host.addContainer(sim::kSimMirror, {scsi[0], scsi[1]}, 10000, 0, 0);
    models.spares.dedicate(*scsi[2], 0, 0);
    host.addContainer(sim::kSimRaid5, {sata[0], sata[1], sata[2]}, 20000, 0, 1);
    host.addContainer(sim::kSimMirror, {sata[3], sata[4]}, 5000, 0, 31);
    host.addContainer(sim::kSimMirror, {sata[5], sata[6]}, 5000, 0, 32);
    host.addContainerOf(15, {31, 32}, 0, 2);
    host.addContainer(sim::kSimVolume, {sata[7]}, 7000, 0, 30);  // numbered above those shown
    // 4 morphs from 5 (its original and source) into 6: drives 4 and 5 show, 6 does not.
    host.addContainer(sim::kSimStripe, {scsi[3], scsi[4]}, 3000, 0, 5);
    host.addContainer(sim::kSimStripe, {scsi[3], scsi[4]}, 4000, 0, 6);
    host.addContainer(sim::kSimStripe, {scsi[3], scsi[4]}, 500, 0, 4);
    ct.ctrInfo[4].type = kFwTypeAny;
    ct.ctrInfo[4].morphStatus = 1;
    ct.ctrInfo[4].morphRefs = {5, 5, 6, ~0u, ~0u};
    sim::SimJob morph;
    morph.id = 0x24;
    morph.code = sim::kSimMorphJobCode;
    morph.object = 4;
    morph.total = 1000;
    tasks.add(0, morph);

    scsi[5]->spare = sim::SimSpare::Global;
    models.spares.missingSpare(0, 12, 0xC00C1E);  // bus 0, target 12: no device answers there
    host.addDiskSet("Shelf Set", {shared[0], shared[1]}, 0);
  }

  std::vector<sim::SimDevice*> scsi, shared, sata;
};

TEST_F(WholeHostTest, TheDocumentOfTwoControllersIsItsGoldenFile) {
  shapeHost();
  Ret result;
  const std::string xml = systemConfig(&result);
  EXPECT_EQ(result, Ret(0));
  EXPECT_EQ(errorText(), "");
  EXPECT_TRUE(quenvex_test::MatchesGolden(xml, "whole_host.xml"));

  // What the document does not spell out: where the enclosure's disks sit. The first 16 slots
  // are matched (the disk in slot 15 among them); the status block's bytes past its 16 entries
  // name no slot (else the disk at target 0 would be moved to a slot above 15).
  const std::vector<KorAdapterC*> nodes = controllers();
  ASSERT_EQ(nodes.size(), 2u);
  const struct {
    uint32_t target, slot;
  } placed[] = {{0, 0}, {3, 3}, {6, 6}, {7, 15}};
  for (const auto& p : placed) {
    PhysicalDeviceC* disk = device(nodes[0], 2, p.target);
    ASSERT_NE(disk, nullptr) << p.target;
    const auto* attach = static_cast<const KorPhysicalDeviceAttach*>(disk->getAttachment());
    EXPECT_EQ(attach->slot, p.slot) << p.target;
    EXPECT_EQ(attach->enclosureIndex, 0u) << p.target;
  }

  // The disk set is one array on each controller with the same two member drives: owned here
  // on the first; the second opens no connection to its partner on this host, so it knows no
  // partner's owner id and shows the set as nobody's.
  for (size_t n = 0; n < 2; ++n) {
    std::vector<StorObjectC*> arrays;
    nodes[n]->getChildren(arrays, "KorArray", false, true);
    ASSERT_EQ(arrays.size(), 1u) << n;
    const auto* array = static_cast<const KorArrayC*>(arrays[0]);
    EXPECT_EQ(array->clusterState, n == 0 ? 1 : 0) << n;
    EXPECT_STREQ(array->owner, n == 0 ? nodes[0]->displayName : "Unowned") << n;
    for (uint32_t t = 0; t < 2; ++t) {
      const auto* member = static_cast<const HardDriveC*>(device(nodes[n], 1, t));
      ASSERT_NE(member, nullptr) << n << " " << t;
      EXPECT_EQ(member->array, array) << n << " " << t;
    }
  }
}

}  // namespace
