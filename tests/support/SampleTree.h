#pragma once

#include <string>
#include <vector>

#include "core/AdapterC.h"
#include "core/ArrayC.h"
#include "core/ChannelC.h"
#include "core/ChunkC.h"
#include "core/DeviceInterfaceC.h"
#include "core/EnclosureC.h"
#include "core/LogicalDriveC.h"
#include "core/PhysicalDeviceC.h"
#include "core/SerializableC.h"
#include "core/StorObjectC.h"
#include "core/SystemC.h"

namespace quenvex_test {

// A record hung on nodes as their attachment; counts the live ones.
class SampleAttach : public SerializableC {
 public:
  explicit SampleAttach(const char* note, int level = 1);
  ~SampleAttach() override;
  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  void writeTo(WriterC* writer) const override;

  static int live;
  std::string note;
  int level;
};

// A small but complete configuration: two controllers; SCSI, SATA, SAS, Fibre and ATA
// channels; hard drives and other devices with their interfaces; a SAF-TE enclosure with fans,
// a power supply, slots and a sensor; an array; logical drives on drives and on logical drives
// (data chunks under both parents); attachments. The system owns everything.
struct SampleTree {
  SampleTree();
  ~SampleTree();
  SampleTree(const SampleTree&) = delete;
  SampleTree& operator=(const SampleTree&) = delete;

  // The system's subtree as getObjectTree writes it.
  std::string xml() const;
  // Every node below the system once, in the order of the written tree.
  std::vector<StorObjectC*> nodes() const;

  SystemC* system = nullptr;

  AdapterC* ctrl0 = nullptr;
  ArrayC* array0 = nullptr;
  ScsiChannelC* scsi = nullptr;
  SataChannelC* sata = nullptr;
  HardDriveC* d0 = nullptr;
  HardDriveC* d1 = nullptr;
  HardDriveC* d2 = nullptr;
  CDROMDriveC* cdrom = nullptr;
  TapeDriveC* tape = nullptr;
  SafteEnclosureC* enclosure = nullptr;
  SafteFanC* fan0 = nullptr;
  SafteFanC* fan1 = nullptr;
  SaftePowerSupplyC* psu = nullptr;
  SafteSlotC* slot0 = nullptr;
  SafteSlotC* slot1 = nullptr;
  SafteTempSensorC* sensor = nullptr;
  HardDriveC* sataDrive = nullptr;
  HardDriveChunk* reserved = nullptr;
  PhysicalDeviceC* other = nullptr;
  LogicalDriveC* ld0 = nullptr;
  LogicalDriveC* ld1 = nullptr;
  LogicalDriveC* ld2 = nullptr;
  LogicalDriveChunk* freeSpace = nullptr;
  LogicalDriveDataChunk* top0 = nullptr;
  LogicalDriveDataChunk* top1 = nullptr;

  AdapterC* ctrl1 = nullptr;
  SasChannelC* sas = nullptr;
  FibreChannelC* fibre = nullptr;
  AtaChannelC* ata = nullptr;
  HardDriveC* sasDrive = nullptr;
  HardDriveC* fibreDrive = nullptr;
  HardDriveC* ataDrive = nullptr;
  LogicalDriveC* ld10 = nullptr;
};

// The data chunks a hard drive holds, in list order.
std::vector<HardDriveDataChunk*> DataChunksOf(const HardDriveC* drive);

// The search without pruning: direct children first, then each child's
// subtree in order. Tests compare getChild with it.
StorObjectC* FullSearch(const StorObjectC* from, const Addr& addr);

// Every node reachable from root through the lists (owned or not), each once.
std::vector<const StorObjectC*> Reachable(const StorObjectC* root);

}  // namespace quenvex_test
