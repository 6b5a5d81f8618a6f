#pragma once

// The simulated host's records: one per device (disk, tape, enclosure processor), per channel
// and per disk set, held once by the host. A controller sees a device through one of its
// channels; the two controllers of a cluster pair see the devices of a shared channel as the
// same records, each under its own bus number. Every layer answers from these records: the
// SCSI sub-commands, the container commands about a disk (slice, partition table, failover
// spaces, software sector, reads), the disk-set and cluster commands and the raw SCSI requests,
// so a change made through one layer shows in all of them.
//
//   sim::SimHost host;
//   sim::SimPair pair = host.pair();                  // adapters 0 and 1, channel 1 shared
//   std::vector<sim::SimDevice*> own = pair.first.addDisks(2);
//   std::vector<sim::SimDevice*> shared = pair.shared.addDisks(3);
//   host.addContainer(sim::kSimRaid5, shared);        // RAID 5 on adapter 0, on the three disks
//   host.addDiskSet("Set A", shared);                 // owned by adapter 0
//   host.adapter(1)->deviceAt(1, 0, 0);               // the first shared disk, as adapter 1 sees it
//
// Records live as long as the host; pointers to them stay valid.

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace sim {

struct SimAdapter;
class SimHost;

using SimPartition = std::array<uint8_t, 196>;
using SimSwSector = std::array<uint8_t, 384>;

// Firmware container types, as the partitions carry them.
constexpr uint32_t kSimVolume = 1;
constexpr uint32_t kSimMirror = 2;
constexpr uint32_t kSimStripe = 3;
constexpr uint32_t kSimRaid5 = 4;

enum class SimModeSelect { Apply, Ignore, RefuseSecond };

// What the SCSI sub-commands answer of one device.
struct SimScsiDevice {
  uint32_t capacity = 0x100000;  // blocks
  uint32_t blockSize = 512;      // bytes, the size answer's second word
  bool refuseCapacity = false;
  // The enhanced probe record; its first 108 bytes are the basic one. Its address words (92, 96,
  // 100) are filled in at each answer with the device's address as the asking adapter sees it.
  std::array<uint8_t, 204> probe{};
  std::array<uint8_t, 140> modePage{};        // mode sense answer, current values
  std::array<uint8_t, 140> changeablePage{};  // mode sense answer when byte 0 asks for 0x5C
  uint32_t smartErrors = 0;
  uint32_t smartErrorsLogged = 0;  // errors the device logged that the count does not hold yet
  uint32_t identify88 = 0;   // the 4-byte answer of sub-command 88
  std::bitset<128> refused;  // sub-commands this device answers with a bad status
  // Raw SCSI answers (sim/SimRawScsi.h). The standard INQUIRY data past its first 36 bytes (a
  // drive's serial number at 36, its FRU number at 114 ...; empty: 36 bytes only), an INQUIRY
  // refused with a check condition, and the diagnostic pages RECEIVE DIAGNOSTIC RESULTS
  // answers by page code (an enclosure's SES pages, sim/SimSes.h).
  std::vector<uint8_t> inquiryTail;
  bool refuseInquiry = false;
  std::map<uint8_t, std::vector<uint8_t>> diagnosticPages;
  // Mode select (18) of the informational-exceptions page: the page's bytes 2-11 are taken when
  // only changeable bits differ from the current page (else refused, as a device refuses an
  // invalid field), ignored (accepted, nothing changes), or refused when sent with save bits 0
  // (the second of a pair; the first has been taken then).
  SimModeSelect modeSelect = SimModeSelect::Apply;
  uint32_t modeSelects = 0;  // selects received
  bool down = false;         // taken down by sub-command 80 (6), brought up by 5
  // The device flag of sub-command 96 (set 1, clear 2, query 0), and the outcome word its answer
  // carries at 4 instead of the model's own when set (>= 0).
  uint32_t flag = 0;
  int64_t flagOutcome = -1;
  uint32_t defectParameter = 0x5EED0001u;  // the defect sizes' third word, echoed by every chunk request
};

enum class SimSliceMbr { Present, Absent, Unreadable };

// What the controller keeps on a disk and reports of its slice of it (the container commands
// about a disk): the slice information, the disk's own partition table, its failover spaces,
// its cache policy and its software sector.
struct SimSlice {
  uint32_t type = 6;     // slice information word 5: 6 an ordinary slice, 3 a DOS table, 7 the partner's
  uint32_t length = 0;   // word 6: usable sectors (after the 128 of the disk's own table)
  uint32_t largest = 0;  // word 7: the largest usable run
  SimSliceMbr mbr = SimSliceMbr::Present;  // a partition table with the signature word, without, unreadable
  std::vector<SimPartition> table;         // the disk's own partition table
  uint32_t failoverSpaces = 0;             // marks in block 2 of the slice
  uint32_t cachePolicy = 1;
  bool refuseCachePolicy = false;
  bool candidateSpare = false;  // read without a sector of its own: a formatted sector with the flag
  bool hasSector = false;       // `sector` holds the disk's software sector (else it reads as above)
  SimSwSector sector{};
  bool refuseInfo = false;  // the slice information (63) is refused
  bool refuseMbr = false;   // the partition-table read (15) is refused
};
// The container layer's name for it.
using SimDisk = SimSlice;

// A disk set: its members are the devices whose drive names it (SimHost::members).
struct SimDiskSet {
  std::array<uint8_t, 16> id{};
  char label[32] = {};
  uint32_t sequence = 0;
  uint32_t flags = 0x04;  // 0x04 present, 0x10 locked, 0x20 attached (shown to its owner only)
  uint64_t owner = 0;     // the owning adapter's serial number (0: none)
  uint64_t stamp = 0;
  uint32_t attributes = 0;  // bit 0 spare pool, bit 1 OS-managed
  int64_t reportedMembers = -1;  // the member count the answers give (-1: the members' own)
};

// A device's part in the disk sets.
struct SimDrive {
  SimDiskSet* set = nullptr;  // the set it belongs to (none: the answer's flag 0x08)
  int64_t sharedChannel = -1;  // the drive answer's shared-channel code; -1: 1 on a shared channel, else 0
};

struct SimDefect {
  uint32_t cylinder = 0;
  uint8_t head = 0;
  uint32_t sector = 0;
};

enum class SimSpare { None, Global, Dedicated };

struct SimBus;
struct SimSelfTest;  // sim/SimSelfTest.h
struct SimEnclosure;  // sim/SimEnclosures.h

// One device of the host.
struct SimDevice {
  SimBus* bus = nullptr;
  uint8_t target = 0;
  uint8_t lun = 0;
  SimScsiDevice scsi;
  bool managed = true;  // a disk the controllers keep a slice of
  SimSlice slice;
  SimDrive drive;
  // Soft errors (recoverable errors seen and reported to the host); listed when tracked.
  bool softErrorsTracked = false;
  uint32_t softErrorsRecovered = 0;
  uint32_t softErrorsReported = 0;
  std::vector<SimDefect> primaryDefects;  // defect list 0 (sub-commands 65 and 66)
  std::vector<SimDefect> grownDefects;    // defect list 1
  uint32_t ppiBundles = 0;                // the device's PPI bundles (CT 207 deletes them)
  SimSpare spare = SimSpare::None;
  std::vector<uint32_t> dedicatedTo;  // unique ids of the containers a dedicated spare serves
  SimDevice* enclosure = nullptr;     // the processor of the enclosure holding it (none: null), and its slot
  uint32_t slot = 0;
  std::shared_ptr<SimEnclosure> unit;  // an enclosure processor's enclosure (sim/SimEnclosures.h)
  std::set<int> unreachableFrom;      // adapters whose path to it failed: they do not see it
  std::shared_ptr<SimSelfTest> selfTest;  // its self-test as raw SCSI commands run it (none: it has none)

  // Its address as `adapter` sees it; false when the adapter does not see it.
  bool addressOn(const SimAdapter& adapter, uint32_t* bus, uint32_t* id) const;
  // Identity texts as a device gives them (blank padded): vendor, product, revision.
  SimDevice& identity(const char* vendor, const char* product, const char* revision);
};

// A channel of the host: the devices on it by (target, LUN), and the adapters that reach it
// with the bus number each gives it.
struct SimBus {
  int id = 0;
  uint32_t kind = 1;  // the channel kind the controller reports (its bus type: 1 SCSI ... 8 fibre, 11 SATA)
  std::map<uint16_t, SimDevice*> devices;  // by target << 3 | LUN
  std::vector<std::pair<SimAdapter*, uint32_t>> adapters;
  SimHost* host = nullptr;

  bool shared() const { return adapters.size() > 1; }
  SimDevice* at(uint8_t target, uint8_t lun) const;
  // Disks at the next free targets (LUN 0) of this channel, each with a slice on every adapter
  // that reaches it.
  std::vector<SimDevice*> addDisks(uint32_t count, uint32_t blocks = 200000);
  SimDevice& addDevice(uint8_t target, uint8_t lun);
};

// A channel as one adapter has it.
struct SimChannel {
  SimBus* bus = nullptr;
  uint32_t mode = 1;  // 1 ordinary, 2 the reserved mode
};

// A cluster pair: its two adapters and the channel they share.
struct SimPair {
  SimAdapter& first;
  SimAdapter& second;
  SimBus& shared;
};

// The firmware's id of a device: bus in bits 7-12, LUN in 4-6, target in 0-3.
inline uint16_t simDeviceId(uint32_t bus, uint32_t target, uint32_t lun) {
  return static_cast<uint16_t>((bus & 0x3F) << 7 | (lun & 7) << 4 | (target & 0xF));
}

// What the SCSI sub-commands answer of the controller itself (bus information, refusals).
struct SimScsiAdapter {
  // The channel count the bus information reports (0xFFFFFFFF: the adapter's channels).
  uint32_t busCount = 0xFFFFFFFFu;
  uint32_t highestTarget = 15;
  uint32_t busInfoVersion = 3;
  bool enhancedBusInfo = true;  // false: 12 refused, 9 answered
  bool enhancedProbe = true;    // false: 11 refused, 5 answered
  std::array<uint8_t, 156> busRecord{};  // words 4 (the channels), 8 and 32 are filled from the adapter
  std::set<uint32_t> refused;            // sub-commands answered with a bad status
  bool stuckNext = false;  // sub-command 1 answers the device it was asked after (a broken walk)
};

// One job of an adapter's task list.
struct SimJob {
  uint32_t id = 0;
  uint32_t code = 0;      // job code (2-5 device jobs, 101-303 container jobs, 400 ...)
  uint32_t object = 0;    // internal device id or container number
  uint32_t status = 102;  // 102 running, 101 suspended, 1 done, 3 failed, 4 aborted
  uint32_t total = 0;
  uint32_t done = 0;
  uint32_t word28 = 0;
  uint32_t word32 = 0;
  // A job that runs by itself on the host's clock: `rate` done per second from `startedAt`
  // (host clock, ms), a progress report every `reportEveryMs`, status 1 and a last report at
  // the total.
  uint32_t rate = 0;
  uint32_t reportEveryMs = 1000;
  uint64_t startedAt = 0;
  uint32_t startDone = 0;
  uint64_t reportedAt = 0;
};

// The host's task lists by adapter and what the task requests answer.
struct SimTaskState {
  std::map<int, std::vector<SimJob>> jobs;
  std::map<uint32_t, uint32_t> operationWords;  // word 4 of the reply to 104, 105, 106 (1 unless set)
  std::vector<uint32_t> withheld;   // jobs whose details (103) answer word 5 (no details)
  std::vector<uint32_t> forgotten;  // jobs that leave the list once their details were answered
  std::vector<std::pair<uint32_t, uint32_t>> requests;  // (sub-command, argument) received
  // Jobs stopped by an abort (104): the controller's lists (100, 101) still show them, aborted,
  // but they no longer run on their device (102); their details still answer.
  std::set<std::pair<int, uint32_t>> aborted;
  // Device tasks started by SCSI sub-command 48 (zero: job code 2, verify 3, verify with
  // replacement 5) take the next id; a start is refused while the adapter runs this many jobs.
  uint32_t nextJobId = 0x6000;
  uint32_t jobLimit = 32;
  const SimJob* find(int adapter, uint32_t id) const;
};

}  // namespace sim
