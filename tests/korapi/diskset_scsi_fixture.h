#pragma once

// Adapters opened the way the open leaves them for the disk-set, cluster, SCSI and blink
// modules: a local connection with its general information (bus count, highest target id,
// serial number and cluster words) and channel modes filled in, over a simulated host that
// answers cluster commands and SCSI sub-commands.

#include <cstring>

#include "apps/korapi/fa_diskset.h"
#include "apps/korapi/fa_scsi.h"
#include "sim/SimDiskSets.h"
#include "sim/SimScsi.h"
#include "sim_fixture.h"

class DiskSetScsiTest : public SimHostTest {
 protected:
  struct Adapter {
    int number = 0;
    uint64_t serial = 0;
    uint32_t buses = 2;
    uint32_t highestTarget = 15;
    uint32_t access = KOR_ACC_READ_WRITE;
  };

  KOR_HANDLE open(const Adapter& a) {
    host.addAdapter(a.number);
    const KOR_HANDLE handle = openLocal(a.number, a.access);
    if (handle == 0) return 0;
    KORAPI_CONTEXT* context = UtilGetContextFromHandle(handle);
    uint8_t* info = context->generalInfo.bytes;
    korPutU32(info, kGeneralInfoBusCount, a.buses);
    korPutU32(info, kGeneralInfoHighestTarget, a.highestTarget);
    korPutU32(info, kGeneralInfoSerialLow, static_cast<uint32_t>(a.serial));
    korPutU32(info, kGeneralInfoSerialHigh, static_cast<uint32_t>(a.serial >> 32));
    context->adapterTable[0].serialNumber = static_cast<uint32_t>(a.serial);
    for (uint32_t bus = 0; bus < a.buses && bus < 10; ++bus) context->channelState[bus] = 1;
    host.adapter(a.number)->setChannels(a.buses);
    // The controller knows itself by the same serial number (the owner of its disk sets).
    if (a.serial != 0) {
      host.adapter(a.number)->containers.serial = static_cast<uint32_t>(a.serial);
      host.adapter(a.number)->serialHigh = static_cast<uint32_t>(a.serial >> 32);
    }
    scsi.adapter(a.number).highestTarget = a.highestTarget;
    return handle;
  }

  static KORAPI_CONTEXT* contextOf(KOR_HANDLE handle) { return UtilGetContextFromHandle(handle); }

  static KOR_STORAGE_DEVICE device(uint8_t bus, uint8_t target, uint8_t lun, uint32_t kind = 0) {
    KOR_STORAGE_DEVICE d = {};
    d.kind = kind;
    d.bus = bus;
    d.target = target;
    d.lun = lun;
    return d;
  }

  // A disk-set id from its number and creator.
  static KOR_DISK_SET diskSet(uint64_t number, uint64_t creator) {
    KOR_DISK_SET set = {};
    set.number = number;
    set.creatorId = creator;
    return set;
  }

  // The disk-set information's fields, read back by offset.
  struct Info {
    uint8_t id[16];
    char label[33];
    uint64_t ownerId;
    uint32_t memberCount, sparePool, online, osManaged, state;
    KOR_DISK_SET_TIME creationTime;
    bool zeroAreas;
  };
  static Info decode(const KOR_DISK_SET_INFO& raw) {
    Info info = {};
    std::memcpy(info.id, raw.bytes + kDsInfoId, 16);
    std::memcpy(info.label, raw.bytes + kDsInfoLabel, 32);
    info.ownerId = DS_InfoOwner(raw);
    info.memberCount = DS_InfoWord(raw, kDsInfoMembers);
    info.sparePool = DS_InfoWord(raw, kDsInfoSparePool);
    info.online = DS_InfoWord(raw, kDsInfoOnline);
    info.osManaged = DS_InfoWord(raw, kDsInfoOsManaged);
    info.state = DS_InfoWord(raw, kDsInfoState);
    info.creationTime = DS_InfoCreationTime(raw);
    const uint8_t zeros[44] = {};
    info.zeroAreas = std::memcmp(raw.bytes + 16, zeros, 16) == 0 && std::memcmp(raw.bytes + 108, zeros, 44) == 0;
    return info;
  }

  sim::SimDiskSets sets{host};
  sim::SimScsi scsi{host};
};
