#pragma once

// The host's side of containers in the simulated host: the disks the driver keeps for the
// containers it shows the host (answers to KORCTL_QUERY_DISK, effect of KORCTL_DELETE_DISK),
// and the SCSI midlayer's control file /proc/scsi/scsi with what was written to it.
//
//   host.adapter(0)->disks.disk(3) = {2, 0, 3, 0};   // container 3 is host 2, id 3, lun 0
//   ... KorExposeCtrToOs(handle, 3, 0) ...
//   EXPECT_EQ(host.scsiControl().writes, (std::vector<std::string>{"scsi add-single-device 2 0 3 0\n"}));

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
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

// A file of the host's own that the OS layer opens through the seam (a container's device file,
// /dev/sdb): its kind and its content from byte 0. A boot sector is its first 512 bytes.
//
//   host.hostFile("/dev/sdb").content = sim::bootSector({0x83, 0, 0, 0});   // a valid table
//   host.hostFile("/dev/sdc").mode = S_IFIFO | 0600;                         // not a disk at all
struct SimHostFile {
  mode_t mode = S_IFBLK | 0660;
  std::vector<uint8_t> content;
  int openError = 0;  // nonzero: an open fails with this errno
  int readError = 0;  // nonzero: every read fails with this errno
  size_t readLimit = 0;  // nonzero: one read gives at most this many bytes
  // Seen: the flags of every open, and the reads.
  std::vector<int> openFlags;
  uint64_t reads = 0;
};

// A 512-byte sector with the partition-type bytes of the four table entries (offsets 450, 466,
// 482, 498) and, unless told otherwise, the signature word 0xAA55 at 510.
std::vector<uint8_t> bootSector(const std::array<uint8_t, 4>& types, bool signature = true);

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
