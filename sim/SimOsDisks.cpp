/*
 * Plays the host's side of container disks: query and delete requests are logged as raw records
 * and served from the adapter's disk map, and writes to the SCSI control file are captured or made
 * to fail as a test sets. A delete only marks the map entry, which later queries then report.
 * bootSector builds partition-table sectors for simulated device files.
 */
#include "sim/SimOsDisks.h"

#include <cerrno>
#include <cstring>

#include "apps/korapi/fa_fib.h"
#include "sim/SimHost.h"

namespace sim {

namespace {
constexpr size_t kQueryDiskSize = 48;
constexpr size_t kDeleteDiskSize = 8;

void putS32(void* record, size_t offset, int32_t value) { korPutU32(record, offset, static_cast<uint32_t>(value)); }
}  // namespace

// An absent file wins over openError, and that over writeError. Failed writes are not added to the
// log.
long SimScsiControl::write(const char* text, size_t size, int* err) {
  if (!present || openError != 0) {
    *err = present ? openError : ENOENT;
    return -1;
  }
  if (writeError != 0) {
    *err = writeError;
    return -1;
  }
  // With shortBy 3, a 31-byte write takes and logs 28 bytes; when shortBy reaches the size, 0 is
  // returned and an empty string logged.
  const size_t taken = shortBy < size ? size - shortBy : 0;
  writes.emplace_back(text, taken);
  return static_cast<long>(taken);
}

void installOsDiskRequests(SimHost& host) {
  host.answerRequest(KORCTL_QUERY_DISK, [](SimRequestContext& r, void* arg, void*) {
    unsigned char* record = static_cast<unsigned char*>(arg);
    SimOsDisks& model = r.adapter.disks;
    // Copied before the answer overwrites the same record, so the log holds what the caller sent.
    model.queries.emplace_back(record, record + kQueryDiskSize);
    const uint32_t container = korGetU32(record, 0);
    auto it = model.disks.find(container);
    if (it == model.disks.end()) return 0;  // no disk: the record stays as it was sent
    const SimHostDisk& disk = it->second;
    putS32(record, 4, disk.bus);
    putS32(record, 8, disk.target);
    putS32(record, 12, disk.lun);
    korPutU32(record, 16, disk.valid ? 1 : 0);
    korPutU32(record, 20, disk.locked ? 1 : 0);
    korPutU32(record, 24, disk.deleted ? 1 : 0);
    putS32(record, 28, disk.instance);
    // Clearing all ten bytes first pads a short name: "sdb" is followed by seven zeros. Longer
    // names are cut at ten.
    std::memset(record + 32, 0, 10);
    std::memcpy(record + 32, disk.name.data(), disk.name.size() < 10 ? disk.name.size() : 10);
    korPutU32(record, 44, disk.unmapped ? 1 : 0);
    return 0;
  }, "SimOsDisks");
  host.answerRequest(KORCTL_DELETE_DISK, [](SimRequestContext& r, void* arg, void*) {
    const unsigned char* record = static_cast<const unsigned char*>(arg);
    SimOsDisks& model = r.adapter.disks;
    model.deletes.emplace_back(record, record + kDeleteDiskSize);
    // A container the host never had a disk for: nothing to drop.
    auto it = model.disks.find(korGetU32(record, 4));
    // The entry stays in the map, so a later query finds it with deleted 1 and valid 0 instead of
    // an untouched record.
    if (it != model.disks.end()) {
      it->second.deleted = true;
      it->second.valid = false;
    }
    return 0;
  }, "SimOsDisks");
}

}  // namespace sim

namespace sim {

std::vector<uint8_t> bootSector(const std::array<uint8_t, 4>& types, bool signature) {
  std::vector<uint8_t> sector(512, 0);
  // The type byte of entry i lies at 450 + 16 * i, so the fourth is at 498.
  for (size_t i = 0; i < types.size(); ++i) sector[450 + 16 * i] = types[i];
  if (signature) {
    sector[510] = 0x55;
    sector[511] = 0xAA;
  }
  return sector;
}

}  // namespace sim
