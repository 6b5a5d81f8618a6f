/*
 * Checks what the library reports about a storage device and about its SMART page, using simulated
 * adapters that the base fixture sets up. Most tests adjust the model, poison a record, run a
 * query and compare the record, often together with the requests the controllers received.
 * Poisoning matters because a field that the query forgets to write would otherwise pass for a
 * zero. Handle h0 is the adapter mostly asked and h1 its partner, so the request logs per adapter
 * show which of them did the reading. Changes to the model last until the test ends, so later
 * steps in a test build on earlier ones.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "apps/korapi/faos.h"
#include "device_walk_fixture.h"

namespace {

class StorageDeviceInfoTest : public DeviceWalkTest {
 protected:
  KOR_STATUS query(KOR_HANDLE handle, const KOR_STORAGE_DEVICE& d, KOR_STORAGE_DEVICE_INFO* info) {
    // The 0 asks for exactly this device; with 1 the same function walks from the given device to
    // the next.
    return KorGetStorageDeviceInfo(handle, 0, &d, info);
  }
  // Meaningful only for a record that was filled with 0x5A beforehand. It proves that the query
  // left the bytes alone, not that they are zero.
  static bool untouched(const void* bytes, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < n; ++i)
      if (b[i] != 0x5A) return false;
    return true;
  }
};

TEST_F(StorageDeviceInfoTest, ManagedDiskFieldByField) {
  c0->blinkManager = new KOR_BLINK_MANAGER;
  tag_Blinker_Control_Entry* blinker = new tag_Blinker_Control_Entry();
  blinker->device = at(0, 0, 0);
  c0->blinkManager->AddDeviceEntry(blinker);  // blinks (no worker needed to be listed)
  // Drops what was logged before, so that the list compared at the end holds this query's requests
  // and no others.
  scsi.resetLog();

  KOR_STORAGE_DEVICE_INFO info = poisoned();
  ASSERT_EQ(query(h0, at(0, 0, 0), &info), KOR_STATUS_SUCCESS);
  // The entry has to stay listed until the query has run, since isBlinking is taken from the list.
  // This call also frees it, so the pointer must not be used afterwards.
  c0->blinkManager->UnlinkAndFreeEntry(blinker);

  EXPECT_EQ(info.device.kind, 0u);
  EXPECT_EQ(address(info.device), "0:0:0");
  EXPECT_EQ(info.device.adapterId, kSerial0);
  EXPECT_EQ(info.deviceState, 0u);
  EXPECT_EQ(info.storageDeviceUsage, 1u);
  EXPECT_EQ(info.taskInProgress, 1u);
  EXPECT_EQ(info.failoverSpaceUsage, 2u);
  EXPECT_EQ(info.adapterManaged, 1u);
  EXPECT_EQ(info.peripheralType, 0u);
  EXPECT_EQ(info.enclosureServices, 0u);
  EXPECT_EQ(info.removable, 0u);
  EXPECT_EQ(text(info.vendorId, 8), "VENDOR00");
  EXPECT_EQ(text(info.productId, 16), "DISK ZERO-ZERO  ");
  EXPECT_EQ(text(info.revision, 4), "R0.1");
  EXPECT_EQ(info.numBlocks, 1000u);
  EXPECT_EQ(info.sizeWord1, 512u) << "the block size";
  EXPECT_EQ(info.isBlinking, 1u);
  EXPECT_EQ(info.interfaceClass, 8u);
  EXPECT_EQ(info.transferSpeed, 320u);
  EXPECT_EQ(info.maxUsableBlocks, 950u);
  EXPECT_EQ(info.numUsableBlocks, 900u);
  EXPECT_EQ(info.cachePolicy, 3u);
  EXPECT_EQ(info.subCommand88Value, 0x88884444u);
  EXPECT_EQ(info.sharedBus, 0u);
  EXPECT_EQ(info.isCandidateSpare, 1u);
  // Bytes the query does not own keep what the caller had there.
  EXPECT_TRUE(untouched(&info.reserved124, sizeof info.reserved124));
  EXPECT_TRUE(untouched(info.reserved136, sizeof info.reserved136));
  EXPECT_TRUE(untouched(info.reserved312, sizeof info.reserved312));

  // A single device is read directly: no next-device request, each sub-command to its id.
  const uint16_t d = id(0, 0, 0);
  std::vector<std::pair<uint32_t, uint32_t>> sent;  // (sub-command, length)
  for (const sim::SimScsiRequest& r : scsi.requests()) {
    EXPECT_EQ(r.deviceId, d) << r.subCommand;
    sent.push_back({r.subCommand, r.length});
  }
  // Compared as an exact sequence: the probe, 11, comes first, and an extra, missing or reordered
  // request fails the test even if the record is right.
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {{11, 204}, {88, 4}, {6, 12}};
  EXPECT_EQ(sent, expected);
}

TEST_F(StorageDeviceInfoTest, EveryDeviceOfTheAdapterAsTheModelHoldsIt) {
  struct Case {
    KOR_STORAGE_DEVICE device;
    KOR_STATUS result;
    uint32_t usage, state, cachePolicy, peripheral, enclosure;
    uint32_t blocks;
  };
  // The usage column separates the cases: 1 is an ordinary slice, 2 a legacy one, 3 a disk whose
  // slice could not be read, 4 another host's disk, 5 a partner slice and 0 a device that is no
  // disk. Unreadable disks still give a successful call, with state 2 and no blocks.
  const Case cases[] = {
      {at(0, 1, 0), KOR_STATUS_SUCCESS, 2, 0, 4, 0, 0, 2000},  // legacy slice, no table
      {at(0, 2, 0), KOR_STATUS_SUCCESS, 1, 0, 0, 0, 0, 3000},  // own disk set on the shared bus
      {at(0, 4, 0), KOR_STATUS_SUCCESS, 3, 2, 0, 0, 0, 0},     // size unreadable
      {at(1, 0, 0), KOR_STATUS_SUCCESS, 4, 3, 3, 0, 0, 5000},  // another host's
      {at(1, 1, 0), KOR_STATUS_SUCCESS, 0, 2, 1, 1, 0, 0},     // tape
      {at(1, 5, 3), KOR_STATUS_SUCCESS, 0, 2, 1, 3, 3, 0},     // enclosure manager, asked for LUN 3
      {at(1, 6, 0), KOR_STATUS_SUCCESS, 0, 2, 1, 3, 2, 0},     // SAF-TE processor
      {at(3, 2, 0), KOR_STATUS_SUCCESS, 5, 3, 3, 0, 0, 8000},  // partner slice
      {at(3, 3, 0), KOR_STATUS_SUCCESS, 3, 2, 0, 0, 0, 0},     // partition table unreadable
  };
  for (const Case& c : cases) {
    KOR_STORAGE_DEVICE_INFO info = poisoned();
    ASSERT_EQ(query(h0, c.device, &info), c.result) << address(c.device);
    EXPECT_EQ(address(info.device), address(c.device));
    EXPECT_EQ(info.device.adapterId, kSerial0) << address(c.device);
    EXPECT_EQ(info.storageDeviceUsage, c.usage) << address(c.device);
    EXPECT_EQ(info.deviceState, c.state) << address(c.device);
    EXPECT_EQ(info.cachePolicy, c.cachePolicy) << address(c.device);
    EXPECT_EQ(info.peripheralType, c.peripheral) << address(c.device);
    EXPECT_EQ(info.enclosureServices, c.enclosure) << address(c.device);
    EXPECT_EQ(info.numBlocks, c.blocks) << address(c.device);
    // Usage below 3 with state 0 is the one combination where these two fields may hold values.
    // The first two rows, 0:1:0 and 0:2:0, are skipped here; the tape is included through its
    // state 2 although its usage is 0.
    if (c.usage >= 3 || c.state != 0) {
      EXPECT_EQ(info.failoverSpaceUsage, 0u) << address(c.device);
      EXPECT_EQ(info.taskInProgress, 0u) << address(c.device);
    }
  }
  // The own disk set's drive information is handed on, with its shared-bus flag.
  KOR_STORAGE_DEVICE_INFO own = poisoned();
  ASSERT_EQ(query(h0, at(0, 2, 0), &own), KOR_STATUS_SUCCESS);
  EXPECT_EQ(own.sharedBus, 1u);
  EXPECT_EQ(DS_InfoOwner(own.driveInfo), kSerial0);
  EXPECT_EQ(own.driveInfo.bytes[0], 0x51);
}

TEST_F(StorageDeviceInfoTest, DevicesThatCannotBeReadFailBeforeOrWithoutSending) {
  struct Case {
    KOR_STORAGE_DEVICE device;
    KOR_STATUS result;
    bool sends;
  };
  KOR_STORAGE_DEVICE kindOne = at(0, 0, 0);
  kindOne.kind = 1;
  // The last column tells refusals by address from those by asking. A wrong channel, bus, target
  // or kind is turned away with no traffic, while an empty position and a disk without a slice are
  // found out by sending.
  const Case cases[] = {
      {at(2, 0, 0), KOR_STS_WRONG_CHANNEL_MODE, false},  // the reserved channel
      {at(4, 0, 0), KOR_STS_BUS_OUT_OF_RANGE, false},
      {at(0, 16, 0), KOR_STS_NO_SUCH_DEVICE, false},  // no id: nothing is sent for it
      {kindOne, KOR_STS_NO_SUCH_DEVICE, false},
      {at(0, 9, 0), KOR_STS_NO_SUCH_DEVICE, true},  // nothing answers there
      {at(0, 3, 0), KOR_STS_NO_SUCH_DEVICE, true},  // a disk without a slice
  };
  for (const Case& c : cases) {
    const uint64_t before = fibsSent();
    KOR_STORAGE_DEVICE_INFO info = poisoned();
    EXPECT_EQ(query(h0, c.device, &info), c.result) << address(c.device);
    // Checked in both directions: a case marked true must have caused traffic, and one marked
    // false must not.
    EXPECT_EQ(fibsSent() != before, c.sends) << address(c.device);
  }
  KOR_STORAGE_DEVICE_INFO info = poisoned();
  EXPECT_EQ(KorGetStorageDeviceInfo(h0, 0, nullptr, &info), KOR_STS_MISSING_ARGUMENT);
  // A null device is allowed when a walk starts, so here it is the null record that is refused.
  EXPECT_EQ(KorGetStorageDeviceInfo(h0, 1, nullptr, nullptr), KOR_STS_MISSING_ARGUMENT);
  EXPECT_EQ(KorGetStorageDeviceInfo(0x7777, 0, nullptr, &info), KOR_STS_INVALID_HANDLE);
  // The flags are set directly in the connection's context and put back after each check; left
  // set, they would decide the results that follow.
  c0->paused = 1;
  EXPECT_EQ(query(h0, at(0, 0, 0), &info), KOR_STS_ADAPTER_PAUSED);
  c0->paused = 0;
  c0->connectionKind = 1;
  EXPECT_EQ(query(h0, at(0, 0, 0), &info), KOR_STS_NOT_SUPPORTED);
  c0->connectionKind = 0;
  // The reserved channel's device through the "Scsi" form, and the ordinary one refused there.
  const KOR_STORAGE_DEVICE reserved = at(2, 0, 0);
  // The two forms split the channels between them: each accepts what the other refuses with the
  // wrong-channel status.
  ASSERT_EQ(KorGetScsiStorageDeviceInfo(h0, 0, &reserved, &info), KOR_STATUS_SUCCESS);
  EXPECT_EQ(text(info.productId, 16), "RESERVED CHANNEL");
  const KOR_STORAGE_DEVICE ordinary = at(0, 0, 0);
  EXPECT_EQ(KorGetScsiStorageDeviceInfo(h0, 0, &ordinary, &info), KOR_STS_WRONG_CHANNEL_MODE);
}

TEST_F(StorageDeviceInfoTest, DiskOfThePartnerIsReadThroughThePartner) {
  KOR_STORAGE_DEVICE_INFO info = poisoned();
  ASSERT_EQ(query(h0, at(1, 2, 0), &info), KOR_STATUS_SUCCESS);
  EXPECT_EQ(address(info.device), "1:2:0");
  EXPECT_EQ(info.device.adapterId, kSerial1);
  // The record is put together from two sides: the slice's data and the owner come from the
  // partner, the block count from this adapter's own reading.
  EXPECT_EQ(info.failoverSpaceUsage, 3u) << "the partner's slice";
  EXPECT_EQ(info.storageDeviceUsage, 1u);
  EXPECT_EQ(info.deviceState, 0u);
  EXPECT_EQ(DS_InfoWord(info.driveInfo, kDsInfoOnline), 2u) << "attached at the partner";
  EXPECT_EQ(info.numBlocks, 6000u) << "the size as this adapter reads it";
  EXPECT_EQ(scsi.count(1, KOR_SCSI_PROBE_ENHANCED), 1u);
  bool partnerAsked = false;
  for (const sim::SimScsiRequest& r : scsi.requests())
    if (r.adapter == 1) {
      // The same disk has two addresses: bus 1 here is bus 0 at the partner, so the address must
      // be translated before the request is handed over.
      EXPECT_EQ(r.deviceId, id(0, 2, 0)) << "the partner's own address of the disk";
      partnerAsked = true;
    }
  EXPECT_TRUE(partnerAsked);

  // The partner cannot read it: not accessible here, nothing of it counted.
  host.adapter(1)->deviceAt(0, 2, 0)->unreachableFrom.insert(1);
  // Poisoned again, because the good values of the previous query would otherwise hide a field
  // that is no longer written.
  info = poisoned();
  ASSERT_EQ(query(h0, at(1, 2, 0), &info), KOR_STATUS_SUCCESS);
  EXPECT_EQ(info.deviceState, 3u);
  EXPECT_EQ(info.storageDeviceUsage, 0u);
  EXPECT_EQ(info.failoverSpaceUsage, 0u);
  EXPECT_EQ(info.taskInProgress, 0u);

  // Without a partner the partner's disk is another host's.
  c0->partnerHandle = 0;
  info = poisoned();
  ASSERT_EQ(query(h0, at(1, 2, 0), &info), KOR_STATUS_SUCCESS);
  // Usage 4 sets this apart from the case above, where a partner exists but cannot read the disk
  // and the usage is 0. The state is 3 in both, so it alone does not tell them apart.
  EXPECT_EQ(info.storageDeviceUsage, 4u);
  EXPECT_EQ(info.deviceState, 3u);
}

TEST_F(StorageDeviceInfoTest, DeviceNamedAsThePartnersIsAskedOfThePartner) {
  KOR_STORAGE_DEVICE theirs = at(1, 2, 0);
  // The serial number makes the difference to the previous test: the query goes straight to the
  // partner, and this adapter does not even send its own probe.
  theirs.adapterId = kSerial1;
  KOR_STORAGE_DEVICE_INFO info = poisoned();
  ASSERT_EQ(query(h0, theirs, &info), KOR_STATUS_SUCCESS);
  EXPECT_EQ(address(info.device), "1:2:0") << "the bus comes back as ours";
  EXPECT_EQ(info.device.adapterId, kSerial1);
  EXPECT_EQ(info.failoverSpaceUsage, 3u);
  EXPECT_EQ(scsi.count(0, KOR_SCSI_PROBE_ENHANCED), 0u) << "only the partner is asked";
  EXPECT_EQ(scsi.count(1, KOR_SCSI_PROBE_ENHANCED), 1u);
}

// The partner is asked after this adapter's frame has ended: a query never waits for the
// partner's API mutex while holding its own, so two partners asking each other cannot deadlock.
TEST_F(StorageDeviceInfoTest, PartnerIsAskedWithoutHoldingThisAdaptersMutex) {
  // Without a mutex the ownership checks below would say nothing.
  ASSERT_NE(c0->apiMutex, nullptr);
  std::vector<bool> heldByPartner, heldHere;
  // Runs for each command the model receives and sorts the answer by the adapter it was sent to,
  // noting whether this adapter's mutex was held at that moment.
  walk.onCommand([&](int adapter, uint32_t) {
    (adapter == 1 ? heldByPartner : heldHere).push_back(faos_IsMutexOwner(c0->apiMutex));
  });
  KOR_STORAGE_DEVICE named = at(1, 2, 0);
  named.adapterId = kSerial1;
  struct Case {
    const char* name;
    std::function<KOR_STATUS()> query;
  };
  const Case cases[] = {
      {"a disk the partner owns", [&] { KOR_STORAGE_DEVICE_INFO i = poisoned(); return query(h0, at(1, 2, 0), &i); }},
      {"a device named as the partner's", [&] { KOR_STORAGE_DEVICE_INFO i = poisoned(); return query(h0, named, &i); }},
      {"its SMART data", [&] { KOR_SMART_DATA d = {}; return KorGetSmartDeviceInfo(h0, 0, &named, &d); }},
  };
  for (const Case& c : cases) {
    // Just the partner's list is cleared per case. The other one grows over all cases and is
    // judged at the end.
    heldByPartner.clear();
    ASSERT_EQ(c.query(), KOR_STATUS_SUCCESS) << c.name;
    // An empty list would let the loop below pass without having checked anything.
    ASSERT_FALSE(heldByPartner.empty()) << c.name;
    for (bool held : heldByPartner) EXPECT_FALSE(held) << c.name;
  }
  // The callback refers to local variables of this test, so it has to be removed before they go
  // out of scope.
  walk.onCommand(nullptr);
  // The check sees the mutex where it is held: this adapter's own commands.
  ASSERT_FALSE(heldHere.empty());
  // The counter-check: if the ownership test always answered false, the checks on the partner's
  // commands would pass for the wrong reason.
  for (bool held : heldHere) EXPECT_TRUE(held);
}

TEST_F(StorageDeviceInfoTest, LegacySliceOnASharedBusWithoutDiskSet) {
  // The same disk as in the table above, where it has state 0. A shared channel without a disk set
  // of its own raises the state to 3, while the usage stays that of a legacy slice.
  sets.addDrive(0, id(0, 1, 0), nullptr).sharedChannel = 1;
  KOR_STORAGE_DEVICE_INFO info = poisoned();
  ASSERT_EQ(query(h0, at(0, 1, 0), &info), KOR_STATUS_SUCCESS);
  EXPECT_EQ(info.storageDeviceUsage, 2u);
  EXPECT_EQ(info.deviceState, 3u);
  EXPECT_EQ(info.sharedBus, 1u);
}

// A refused slice-information or partition-table read is told in the record with result 1, so
// that a walk goes on past the disk.
TEST_F(StorageDeviceInfoTest, RefusedSliceReadsAreToldInTheRecord) {
  // A reference into the model, so the switches below take effect on the next query.
  sim::SimSlice& slice = walk.slice(0, id(0, 0, 0));
  slice.refuseInfo = true;
  KOR_STORAGE_DEVICE_INFO info = poisoned();
  ASSERT_EQ(query(h0, at(0, 0, 0), &info), KOR_STATUS_SUCCESS);
  EXPECT_EQ(info.storageDeviceUsage, 1u) << "an ordinary slice: its partition table is read";
  EXPECT_EQ(info.deviceState, 0u);
  // A refused slice information costs only the figures that come from it. Usage, state and block
  // count are still filled.
  EXPECT_EQ(info.maxUsableBlocks, 0u);
  EXPECT_EQ(info.numUsableBlocks, 0u);
  EXPECT_EQ(info.numBlocks, 1000u);

  slice.refuseInfo = false;
  slice.refuseMbr = true;
  info = poisoned();
  ASSERT_EQ(query(h0, at(0, 0, 0), &info), KOR_STATUS_SUCCESS);
  // Losing the partition table weighs more: the usage falls to 3, and the values that depended on
  // it, the block count included, are cleared.
  EXPECT_EQ(info.storageDeviceUsage, 3u) << "no partition table could be read";
  EXPECT_EQ(info.deviceState, 2u);
  EXPECT_EQ(info.numBlocks, 0u);
  EXPECT_EQ(info.cachePolicy, 0u);
  EXPECT_EQ(info.failoverSpaceUsage, 0u);
  EXPECT_EQ(info.taskInProgress, 0u);

  slice.refuseInfo = true;
  KOR_STATUS end = KOR_STATUS_SUCCESS;
  // With both reads refused, the walk still has to report this disk first and then go on to the
  // others. A query that returned an error here would cut the list short.
  const std::vector<std::string> seen = walkAll<KOR_STORAGE_DEVICE_INFO>(h0, KorGetStorageDeviceInfo, &end);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "0:0:0");
  EXPECT_EQ(seen.size(), 11u);
  EXPECT_EQ(end, 10);
}

TEST_F(StorageDeviceInfoTest, AdapterWithoutDeviceCachePolicies) {
  KOR_STORAGE_DEVICE_INFO info = poisoned();
  ASSERT_EQ(query(h1, at(1, 0, 0), &info), KOR_STATUS_SUCCESS);
  EXPECT_EQ(info.cachePolicy, 2u);
  EXPECT_EQ(info.isCandidateSpare, 0u) << "no software sector on this adapter";
  EXPECT_EQ(info.isBlinking, 0u) << "no blink manager";
  // The policy is reported without either of these commands being sent, so the 2 above is not an
  // answer from the adapter.
  EXPECT_EQ(walk.count(204), 0u);
  EXPECT_EQ(walk.count(208), 0u);
}

// Speed and interface class from an older firmware's basic probe (no speed word, no bus type).
TEST_F(StorageDeviceInfoTest, TransferSpeedAndInterfaceClassFromTheBasicProbe) {
  // Without the enhanced probe, speed and class have to be derived from four bytes of the basic
  // one, which the cases below vary.
  scsi.adapter(1).enhancedProbe = false;
  struct Case {
    uint8_t flags, wide, speed, valid;
    uint32_t transferSpeed, interfaceClass;
  };
  // A wide bus doubles the speed, so 40 gives 80 and 160 gives 320. The class depends on flags,
  // width and speed together: at 20, narrow and wide give 5 and 6 with 0x21 but 3 and 4 with 0x24.
  // Without the 0x20 bit, or with a speed marked invalid, the result is speed 1 and just the width
  // picks class 1 or 2.
  const Case cases[] = {
      {0x20, 0, 40, 1, 40, 1},  {0x21, 1, 40, 1, 80, 7},   {0x21, 1, 20, 1, 40, 6}, {0x21, 0, 20, 1, 20, 5},
      {0x24, 1, 20, 1, 40, 4},  {0x24, 0, 20, 1, 20, 3},   {0x20, 1, 160, 1, 320, 10},
      {0x20, 0, 160, 1, 160, 9}, {0x20, 0, 76, 1, 76, 7},  {0x20, 0, 150, 1, 150, 7},
      {0x05, 1, 160, 1, 1, 2},  // not negotiated: speed 1, the grades do not count
      {0x25, 0, 50, 0, 1, 1},   // speed not valid
  };
  for (const Case& c : cases) {
    // The same device is used for each row. All four bytes are written every time, so nothing
    // carries over from the row before.
    sim::SimScsiDevice& d = dev(1, 1, 0, 0);
    d.probe[104] = c.flags;
    d.probe[105] = c.wide;
    d.probe[106] = c.speed;
    d.probe[107] = c.valid;
    KOR_STORAGE_DEVICE_INFO info = poisoned();
    ASSERT_EQ(query(h1, at(1, 0, 0), &info), KOR_STATUS_SUCCESS);
    EXPECT_EQ(info.device.kind, 0u);
    EXPECT_EQ(info.transferSpeed, c.transferSpeed) << int(c.flags) << " " << int(c.speed);
    EXPECT_EQ(info.interfaceClass, c.interfaceClass) << int(c.flags) << " " << int(c.speed);
  }
}

// ---- SMART --------------------------------------------------------------------------------

class SmartDeviceInfoTest : public DeviceWalkTest {
 protected:
  void SetUp() override {
    DeviceWalkTest::SetUp();
    sim::SimScsiDevice& d = dev(0, 0, 0, 0);
    // 0x88 is PERF plus DEXCPT. The upper half of 0xF6 is noise, so the MRIE reads as 6 only if it
    // is masked to four bits. The bytes 01 2C make 300.
    const uint8_t current[12] = {0x1C, 10, 0x88, 0xF6, 0x00, 0x00, 0x01, 0x2C, 0x00, 0x00, 0x01, 0x2C};
    // The mask 0x05 marks LOGERR and TEST, exactly the flags that are off in the current page, so
    // mixing up the two pages would show in every flag.
    const uint8_t changeable[12] = {0x1C, 10, 0x05, 0x0F, 0x00, 0x00, 0x00, 0x00, 0xFF, 0, 0, 0};
    std::memcpy(d.modePage.data() + 9, current, sizeof current);
    std::memcpy(d.changeablePage.data() + 9, changeable, sizeof changeable);
    d.smartErrors = 17;
  }
  static KOR_SMART_DATA poisonedSmart() {
    KOR_SMART_DATA data;
    std::memset(&data, 0x5A, sizeof data);
    return data;
  }
  static bool allPageFieldsZero(const KOR_SMART_DATA& data) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&data);
    // Looks at everything from mrie to the end of the record, which ties the check to the order of
    // the fields: one moved in front of mrie would no longer be covered.
    for (size_t i = offsetof(KOR_SMART_DATA, mrie); i < sizeof data; ++i)
      if (b[i] != 0) return false;
    return true;
  }
};

TEST_F(SmartDeviceInfoTest, DiskPageFieldByFieldCurrentAndChangeableApart) {
  scsi.resetLog();
  const KOR_STORAGE_DEVICE disk = at(0, 0, 0);
  KOR_SMART_DATA data = poisonedSmart();
  ASSERT_EQ(KorGetSmartDeviceInfo(h0, 0, &disk, &data), KOR_STATUS_SUCCESS);
  EXPECT_EQ(data.smartValid, 1u);
  EXPECT_EQ(address(data.device), "0:0:0");
  EXPECT_EQ(data.device.kind, 0u);
  EXPECT_EQ(data.device.adapterId, 0u) << "the owner is written only for an unprobeable device";
  EXPECT_EQ(data.mrie, 6u);
  EXPECT_EQ(data.dexcpt, 1u);
  EXPECT_EQ(data.logErr, 0u);
  EXPECT_EQ(data.perf, 1u);
  EXPECT_EQ(data.test, 0u);
  EXPECT_EQ(data.intervalTimer, 300u) << "00 00 01 2C, big-endian";
  EXPECT_EQ(data.reportCount, 300u);
  EXPECT_EQ(data.errorCount, 17u);
  EXPECT_EQ(data.mrieChangeable, 1u);
  EXPECT_EQ(data.dexcptChangeable, 0u);
  EXPECT_EQ(data.logErrChangeable, 1u);
  EXPECT_EQ(data.perfChangeable, 0u);
  EXPECT_EQ(data.testChangeable, 1u);
  // One nonzero byte in the mask is enough: FF 00 00 00 counts as changeable, although the other
  // three bytes are fixed.
  EXPECT_EQ(data.reportCountChangeable, 1u);
  EXPECT_EQ(data.intervalTimerChangeable, 0u);

  // The requests: probe, current page, error count, changeable page; each page asked for 12 bytes.
  std::vector<uint32_t> subs;
  std::vector<uint8_t> pageControls;
  for (const sim::SimScsiRequest& r : scsi.requests()) {
    EXPECT_EQ(r.deviceId, id(0, 0, 0));
    subs.push_back(r.subCommand);
    if (r.subCommand == KOR_SCSI_MODE_SENSE) {
      ASSERT_EQ(r.length, 140u);
      pageControls.push_back(r.payload[0]);
      EXPECT_EQ(r.payload[8], 12);
      for (size_t i = 1; i < 140; ++i) {
        if (i != 8) {
          EXPECT_EQ(r.payload[i], 0) << i;
        }
      }
    }
    if (r.subCommand == KOR_SCSI_SMART_ERROR_COUNT) {
      EXPECT_EQ(r.length, 8u);
    }
  }
  // The error count is asked between the two senses, and the page controls show that the current
  // values are read before the changeable ones.
  EXPECT_EQ(subs, (std::vector<uint32_t>{11, 17, 67, 17}));
  EXPECT_EQ(pageControls, (std::vector<uint8_t>{0x1C, 0x5C}));
}

TEST_F(SmartDeviceInfoTest, DevicesWithoutValidSmartSettings) {
  // The mode page of this disk could be read, yet a refused error count makes the whole record
  // invalid instead of leaving it half filled.
  dev(0, 0, 1, 0).refused.set(KOR_SCSI_SMART_ERROR_COUNT);
  sim::SimScsiDevice& withoutSmart = dev(0, 0, 2, 0);
  withoutSmart.probe[kProbeInfoFlags] = 0x02;  // managed, SMART not supported
  // Support and management are separate bits and both are needed: 0x02 alone and 0x01 alone each
  // end in an invalid record.
  dev(0, 0, 4, 0).probe[kProbeInfoFlags] = 0x01;  // SMART, but not managed by the adapter
  for (const KOR_STORAGE_DEVICE& d : {at(0, 1, 0), at(0, 2, 0), at(0, 3, 0), at(0, 4, 0), at(1, 1, 0)}) {
    KOR_SMART_DATA data = poisonedSmart();
    // Having no SMART data is a result and not an error. Even the disk without a slice at 0:3:0,
    // for which the device query fails, succeeds here.
    ASSERT_EQ(KorGetSmartDeviceInfo(h0, 0, &d, &data), KOR_STATUS_SUCCESS) << address(d);
    EXPECT_EQ(data.smartValid, 0u) << address(d);
    EXPECT_EQ(address(data.device), address(d));
    EXPECT_EQ(data.device.adapterId, 0u) << address(d);
    EXPECT_TRUE(allPageFieldsZero(data)) << address(d);
  }
  // The one request is the refused one at 0:1:0. The other devices drop out before their error
  // count is asked.
  EXPECT_EQ(scsi.count(0, KOR_SCSI_SMART_ERROR_COUNT), 1u) << "only the SMART disk of the adapter is asked";
}

TEST_F(SmartDeviceInfoTest, FailuresOfTheSmartQuery) {
  // A device that cannot be probed: its address (with the owner) is handed back with 12.
  KOR_STORAGE_DEVICE missing = at(0, 9, 0);
  // An owner that belongs to no adapter in this test, so the comparison below can succeed only if
  // the caller's address was copied whole.
  missing.adapterId = 0x1234;
  KOR_SMART_DATA data = poisonedSmart();
  EXPECT_EQ(KorGetSmartDeviceInfo(h0, 0, &missing, &data), KOR_STS_NO_SUCH_DEVICE);
  EXPECT_EQ(std::memcmp(&data.device, &missing, sizeof missing), 0);

  data = poisonedSmart();
  EXPECT_EQ(KorGetSmartDeviceInfo(h0, 0, nullptr, &data), KOR_STS_MISSING_ARGUMENT);
  const KOR_STORAGE_DEVICE disk = at(0, 0, 0);
  const uint64_t before = fibsSent();
  EXPECT_EQ(KorGetScsiSmartDeviceInfo(h0, 0, &disk, &data), KOR_STS_WRONG_CHANNEL_MODE);
  // The channel's mode is checked before anything is sent.
  EXPECT_EQ(fibsSent(), before);
  const KOR_STORAGE_DEVICE reserved = at(2, 0, 0);
  EXPECT_EQ(KorGetScsiSmartDeviceInfo(h0, 0, &reserved, &data), KOR_STATUS_SUCCESS);
  EXPECT_EQ(data.smartValid, 1u);

  // A refused mode sense is the query's failure.
  dev(0, 0, 0, 0).refused.set(KOR_SCSI_MODE_SENSE);
  // A refused sense fails the call, whereas a refused error count in the previous test gives
  // success with an invalid record.
  EXPECT_EQ(KorGetSmartDeviceInfo(h0, 0, &disk, &data), KOR_STS_SCSI_BAD_STATUS);
}

TEST_F(SmartDeviceInfoTest, DeviceNamedAsThePartnersIsAskedOfThePartner) {
  KOR_STORAGE_DEVICE theirs = at(1, 2, 0);
  theirs.adapterId = kSerial1;
  KOR_SMART_DATA data = poisonedSmart();
  ASSERT_EQ(KorGetSmartDeviceInfo(h0, 0, &theirs, &data), KOR_STATUS_SUCCESS);
  EXPECT_EQ(address(data.device), "1:2:0");
  EXPECT_EQ(data.smartValid, 1u);
  EXPECT_EQ(scsi.count(0, KOR_SCSI_MODE_SENSE), 0u);
  // Two senses, one for the current and one for the changeable page, so the partner does the
  // complete query and this adapter adds nothing to it.
  EXPECT_EQ(scsi.count(1, KOR_SCSI_MODE_SENSE), 2u);
}

}  // namespace
