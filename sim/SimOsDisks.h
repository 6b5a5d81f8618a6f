#pragma once

// The host's side of containers in the simulated host: the disks the driver keeps for the
// containers it shows the host (answers to KORCTL_QUERY_DISK, effect of KORCTL_DELETE_DISK),
// and the SCSI midlayer's control file /proc/scsi/scsi with what was written to it.
//
//   host.adapter(0)->disks.disk(3) = {2, 0, 3, 0};   // container 3 is host 2, id 3, lun 0
//   ... KorExposeCtrToOs(handle, 3, 0) ...
//   EXPECT_EQ(host.scsiControl().writes, (std::vector<std::string>{"scsi add-single-device 2 0 3 0\n"}));

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

class SimHost;

// One container's disk as the driver reports it.
struct SimHostDisk {
  int32_t instance = -1;  // the host adapter instance; -1: the driver knows none
  int32_t bus = 0;
  int32_t target = 0;
  int32_t lun = 0;
  bool valid = true;  // the host has a disk for the container
  bool locked = false;
  bool deleted = false;
  bool unmapped = false;
  std::string name;  // the disk device name ("sdb"); its first 10 bytes go into the answer
};

// The driver's disks of one adapter and the disk requests it received, as raw records.
struct SimOsDisks {
  std::map<uint32_t, SimHostDisk> disks;  // by container number; others: no disk (not valid)
  std::vector<std::vector<uint8_t>> queries;  // KORCTL_QUERY_DISK records as they came
  std::vector<std::vector<uint8_t>> deletes;  // KORCTL_DELETE_DISK records as they came
  SimHostDisk& disk(uint32_t container) { return disks[container]; }
};

// /proc/scsi/scsi of the host.
struct SimScsiControl {
  bool present = true;  // false: it does not open (ENOENT)
  int openError = 0;    // it does not open with this errno
  int writeError = 0;   // a write fails with this errno
  size_t shortBy = 0;   // a write takes that many bytes fewer
  std::vector<std::string> writes;  // the text of every write that reached it
  uint64_t syncs = 0;               // file-system flushes of the host

  // One write of the OS layer: the bytes taken, or -1 with *err.
  long write(const char* text, size_t size, int* err);
};

// The driver's answers to the disk requests (registered by SimHost).
void installOsDiskRequests(SimHost& host);

}  // namespace sim
