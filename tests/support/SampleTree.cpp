#include "support/SampleTree.h"

#include <set>

#include "core/WriterC.h"
#include "core/XmlWriterC.h"

namespace quenvex_test {

int SampleAttach::live = 0;

SampleAttach::SampleAttach(const char* note, int level) : note(note), level(level) { ++live; }

SampleAttach::~SampleAttach() { --live; }

bool SampleAttach::isInstanceOf(const char* kind) const {
  return quenvex::isKind(kind, "SampleAttach") || SerializableC::isInstanceOf(kind);
}

const char* SampleAttach::typeName() const { return "SampleAttach"; }

void SampleAttach::writeTo(WriterC* w) const {
  w->write("note", note.c_str());
  w->write("level", static_cast<long long>(level));
}

namespace {

template <typename E>
E as(int value) {
  return static_cast<E>(value);
}

}  // namespace

SampleTree::SampleTree() {
  system = new SystemC(nullptr);

  // Controller 0: the array is made before the channels, which still stand first.
  ctrl0 = new AdapterC(system, as<EnumAdapterType>(2), 0, as<EnumControllerStatus>(1), "1.2", "5.2-0", "1.1-5", 3,
                       false);
  ctrl0->vendor = "Quenvex";
  ctrl0->model = "QX-4000";
  ctrl0->alarmState = 1;
  ctrl0->installedMemory = 256;
  ctrl0->cacheMemory = 128;
  ctrl0->features.set("featRaid5", 1);
  ctrl0->features.set("featRaid0", 0);
  array0 = new ArrayC(ctrl0, 0);
  scsi = new ScsiChannelC(ctrl0, 0, as<EnumSpeed>(160), 7, false, false);
  scsi->attach(new SampleAttach("bus A", 2));
  sata = new SataChannelC(ctrl0, 1, as<EnumSpeed>(300), false, true);

  d0 = new HardDriveC(scsi, new ScsiDeviceInterfaceC(as<EnumSpeed>(160), 0, 0, 0), 1000, array0, "VendorA",
                      "Disk 1000", "F1", as<EnumSpareType>(0), "SN0", "FRU0", as<EnumPhysicalDeviceState>(0),
                      as<EnumClusterState>(1));
  d0->attach(new SampleAttach("first \"disk\""));
  d1 = new HardDriveC(scsi, new ScsiDeviceInterfaceC(as<EnumSpeed>(160), 1, 0, 0), 2000, array0, "VendorA",
                      "Disk 2000", "F1", as<EnumSpareType>(0), "SN1", "FRU1", as<EnumPhysicalDeviceState>(0),
                      as<EnumClusterState>(1));
  d2 = new HardDriveC(scsi, new ScsiDeviceInterfaceC(as<EnumSpeed>(160), 2, 0, 0), 3000, nullptr, "VendorB",
                      "Disk 3000", "F2", as<EnumSpareType>(0), "SN2", "FRU2", as<EnumPhysicalDeviceState>(4),
                      as<EnumClusterState>(1));
  d2->smart = SmartInfoC(true, true, false);
  d2->wwn0 = 0x50000001;
  d2->wwn1 = 0x2;
  cdrom = new CDROMDriveC(scsi, new ScsiDeviceInterfaceC(as<EnumSpeed>(40), 5, 0, 5), "VendorC", "CD-ROM", "1.0",
                          "SN5", "", as<EnumPhysicalDeviceState>(3), as<EnumClusterState>(0));
  tape = new TapeDriveC(scsi, new ScsiDeviceInterfaceC(as<EnumSpeed>(80), 6, 1, 1), "VendorD", "Tape", "2.0", "SN6",
                        "", as<EnumPhysicalDeviceState>(3), as<EnumClusterState>(0));
  enclosure = new SafteEnclosureC(scsi, new ScsiDeviceInterfaceC(as<EnumSpeed>(20), 15, 0, 3), "Encl & Co",
                                  "Shelf", "0.9", "SN15", "FRU15");
  enclosure->doorLockPresent = true;
  enclosure->speakerStatus = 2;
  enclosure->attach(new SampleAttach("shelf"));
  fan0 = new SafteFanC(enclosure, as<SafteFanC::STATUS>(0), EnclosureItemC::kNextNumber);
  fan1 = new SafteFanC(enclosure, as<SafteFanC::STATUS>(1), EnclosureItemC::kNextNumber);
  psu = new SaftePowerSupplyC(enclosure, as<SaftePowerSupplyC::STATUS>(0), 0);
  slot0 = new SafteSlotC(enclosure, 0, 0x05, EnclosureItemC::kNextNumber);
  slot1 = new SafteSlotC(enclosure, 1, 0xF8, EnclosureItemC::kNextNumber);
  sensor = new SafteTempSensorC(enclosure, 25, false, EnclosureItemC::kNextNumber);
  sensor->fru.reset(new EnclosureItemFru{"P-1", "S-1", "Maker", "2024-01", "sensor"});

  // Devices other than SCSI all carry device id 0: the drive and the other device share it.
  sataDrive = new HardDriveC(sata, new SataDeviceInterfaceC(as<EnumSpeed>(300)), 100, nullptr, "VendorE", "Small",
                             "1", as<EnumSpareType>(0), "SN-S", "", as<EnumPhysicalDeviceState>(0),
                             as<EnumClusterState>(1));
  reserved = new HardDriveChunk(sataDrive, 0, 64, as<EnumChunkType>(1), 0, as<EnumChunkState>(0));
  other = new PhysicalDeviceC(sata, nullptr, as<EnumPhysicalDeviceType>(9), "VendorF", "Gadget", "3", "SN-O", "",
                              as<EnumPhysicalDeviceState>(3), as<EnumClusterState>(0));

  ld0 = new LogicalDriveC(ctrl0, array0, 0, as<EnumRaidLevel>(1), 872, 872, as<EnumLogicalDeviceState>(2), false);
  ld0->logicalName = "Mirror <a>";
  d0->addAssignment(ld0);
  d1->addAssignment(ld0);
  DataChunksOf(d0).front()->attach(new SampleAttach("extent"));
  ld1 = new LogicalDriveC(ctrl0, nullptr, 1, as<EnumRaidLevel>(0), 2872, 0, as<EnumLogicalDeviceState>(2), false);
  d2->addAssignment(ld1);
  sataDrive->addAssignment(ld1);
  freeSpace = new LogicalDriveChunk(ld1, 2000, 872, as<EnumChunkType>(2), 0, as<EnumChunkState>(0));
  ld2 = new LogicalDriveC(ctrl0, nullptr, 2, as<EnumRaidLevel>(10), 1600, 0, as<EnumLogicalDeviceState>(2), true);
  top0 = new LogicalDriveDataChunk(ld2, ld0, 0, 800, 0, as<EnumChunkState>(0));
  top1 = new LogicalDriveDataChunk(ld2, ld1, 0, 800, 1, as<EnumChunkState>(0));

  // Controller 1.
  ctrl1 = new AdapterC(system, as<EnumAdapterType>(3), 1, as<EnumControllerStatus>(1), "2.0", "6.0", "1.1-5", 4,
                       true);
  ctrl1->battery.status = 2;
  ctrl1->battery.fullCapacity = 900;
  ctrl1->battery.remainingCapacity = 450;
  ctrl1->battery.currentDraw = 12;
  ctrl1->isClustered = true;
  sas = new SasChannelC(ctrl1, 0, as<EnumSpeed>(600), false, false);
  fibre = new FibreChannelC(ctrl1, 1, as<EnumSpeed>(400), true, false);
  ata = new AtaChannelC(ctrl1, 2, as<EnumSpeed>(133), false, false);
  sasDrive = new HardDriveC(sas, new SasDeviceInterfaceC(as<EnumSpeed>(600)), 5000, nullptr, "VendorG", "SAS",
                            "4", as<EnumSpareType>(0), "SN-A", "", as<EnumPhysicalDeviceState>(0),
                            as<EnumClusterState>(1));
  fibreDrive = new HardDriveC(fibre, new FibreDeviceInterfaceC(as<EnumSpeed>(400)), 6000, nullptr, "VendorH", "FC",
                              "5", as<EnumSpareType>(1), "SN-F", "", as<EnumPhysicalDeviceState>(0),
                              as<EnumClusterState>(1));
  ataDrive = new HardDriveC(ata, new AtaDeviceInterfaceC(as<EnumSpeed>(133), true), 7000, nullptr, "VendorI", "ATA",
                            "6", as<EnumSpareType>(0), "SN-T", "", as<EnumPhysicalDeviceState>(0),
                            as<EnumClusterState>(1));
  ld10 = new LogicalDriveC(ctrl1, nullptr, 0, as<EnumRaidLevel>(0), 4872, 0, as<EnumLogicalDeviceState>(2), false);
  // The same assignment twice: listed twice, two chunks at the same address.
  sasDrive->addAssignment(ld10);
  sasDrive->addAssignment(ld10);
}

SampleTree::~SampleTree() { delete system; }

std::string SampleTree::xml() const {
  XmlWriterC w(0u);
  system->writeXmlTree(&w, 4, 0);
  return std::string(w.stream().Data(), w.stream().Position());
}

namespace {

class Collect : public StorObjectFunction {
 public:
  bool doPreChildren(StorObjectC* node) override {
    if (seen.insert(node).second) order.push_back(node);
    return !node->isInstanceOf("Array");
  }
  std::set<const StorObjectC*> seen;
  std::vector<StorObjectC*> order;
};

}  // namespace

std::vector<StorObjectC*> SampleTree::nodes() const {
  Collect collect;
  system->doFunction(collect);
  collect.order.erase(collect.order.begin());  // the system itself
  return collect.order;
}

std::vector<HardDriveDataChunk*> DataChunksOf(const HardDriveC* drive) {
  std::vector<HardDriveDataChunk*> out;
  for (StorObjectC* child : drive->getChildrenList()) {
    if (child->isInstanceOf("HardDriveDataChunk")) out.push_back(static_cast<HardDriveDataChunk*>(child));
  }
  return out;
}

StorObjectC* FullSearch(const StorObjectC* from, const Addr& addr) {
  for (StorObjectC* child : from->getChildrenList()) {
    if (*child == addr) return child;
  }
  for (StorObjectC* child : from->getChildrenList()) {
    if (StorObjectC* found = FullSearch(child, addr)) return found;
  }
  return nullptr;
}

std::vector<const StorObjectC*> Reachable(const StorObjectC* root) {
  std::vector<const StorObjectC*> out;
  std::set<const StorObjectC*> seen;
  std::vector<const StorObjectC*> todo{root};
  while (!todo.empty()) {
    const StorObjectC* n = todo.back();
    todo.pop_back();
    if (!seen.insert(n).second) continue;
    out.push_back(n);
    for (const StorObjectC* c : n->getChildrenList()) todo.push_back(c);
  }
  return out;
}

}  // namespace quenvex_test
