#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device_walk_fixture.h"

namespace {

using Devices = std::vector<std::string>;

class DeviceWalkersTest : public DeviceWalkTest {
 protected:
  Devices storageWalk(KOR_HANDLE handle, KOR_STATUS* end, bool scsiForm = false) {
    return walkAll<KOR_STORAGE_DEVICE_INFO>(handle, scsiForm ? KorGetScsiStorageDeviceInfo : KorGetStorageDeviceInfo,
                                            end);
  }
  Devices smartWalk(KOR_HANDLE handle, KOR_STATUS* end, bool scsiForm = false) {
    return walkAll<KOR_SMART_DATA>(handle, scsiForm ? KorGetScsiSmartDeviceInfo : KorGetSmartDeviceInfo, end);
  }
  // The next-device requests sent, as their three words.
  std::vector<std::vector<uint32_t>> nextRequests(int adapter) {
    std::vector<std::vector<uint32_t>> out;
    for (const sim::SimScsiRequest& r : scsi.requests())
      if (r.adapter == adapter && r.subCommand == KOR_SCSI_FIND_DEVICE) {
        EXPECT_EQ(r.deviceId, 0u);
        EXPECT_EQ(r.length, 12u);
        out.push_back({korGetU32(r.payload.data(), 0), korGetU32(r.payload.data(), 4), korGetU32(r.payload.data(), 8)});
      }
    return out;
  }
};

TEST_F(DeviceWalkersTest, StorageWalkListsEveryDeviceOfTheModeOnceInOrder) {
  KOR_STATUS end = KOR_STATUS_SUCCESS;
  const Devices seen = storageWalk(h0, &end);
  // Not listed: 0:3:0 (no slice), 1:5:1-7 (the enclosure's other LUNs), 2:0:0 (reserved channel).
  const Devices expected = {"0:0:0", "0:1:0", "0:2:0", "0:4:0", "1:0:0", "1:1:0",
                            "1:2:0", "1:5:0", "1:6:0", "3:2:0", "3:3:0"};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(end, 10);

  // The reserved channel's walk has its one device.
  EXPECT_EQ(storageWalk(h0, &end, true), Devices{"2:0:0"});
  EXPECT_EQ(end, 10);
  // The partner adapter walks its own list: the shared channel (its bus 0, our bus 1) holds the
  // same devices for both.
  EXPECT_EQ(storageWalk(h1, &end), (Devices{"0:0:0", "0:1:0", "0:2:0", "0:5:0", "0:6:0", "1:0:0"}));
  EXPECT_EQ(end, 10);
}

TEST_F(DeviceWalkersTest, EnclosureIsListedOnceAndTheWalkGoesOnBehindItsLuns) {
  const KOR_STORAGE_DEVICE enclosure = at(1, 5, 0);
  scsi.resetLog();
  KOR_STORAGE_DEVICE_INFO info = poisoned();
  ASSERT_EQ(KorGetStorageDeviceInfo(h0, 1, &enclosure, &info), KOR_STATUS_SUCCESS);
  // After LUN 0 the controller names LUN 1: the walk asks again behind LUN 7.
  EXPECT_EQ(address(info.device), "1:6:0");
  EXPECT_EQ(info.enclosureServices, 2u);
  const uint32_t lun0 = id(1, 5, 0), lun7 = id(1, 5, 7);
  EXPECT_EQ(nextRequests(0), (std::vector<std::vector<uint32_t>>{{lun0, lun0, 2}, {lun7, lun7, 2}}));

  KOR_STORAGE_DEVICE_INFO listed = poisoned();
  const KOR_STORAGE_DEVICE before = at(1, 2, 0);
  ASSERT_EQ(KorGetStorageDeviceInfo(h0, 1, &before, &listed), KOR_STATUS_SUCCESS);
  EXPECT_EQ(address(listed.device), "1:5:0");
  EXPECT_EQ(listed.enclosureServices, 3u);
  EXPECT_EQ(listed.peripheralType, 3u);
  EXPECT_EQ(listed.deviceState, 2u);
  EXPECT_EQ(listed.cachePolicy, 1u);
}

TEST_F(DeviceWalkersTest, FirstDeviceIsAskedWithoutAnAddress) {
  scsi.resetLog();
  KOR_STORAGE_DEVICE_INFO info = poisoned();
  ASSERT_EQ(KorGetStorageDeviceInfo(h0, 1, nullptr, &info), KOR_STATUS_SUCCESS);
  EXPECT_EQ(address(info.device), "0:0:0");
  EXPECT_EQ(nextRequests(0), (std::vector<std::vector<uint32_t>>{{0, 0, 1}}));
  // A walk from a device on another channel is no channel check: it steps on.
  const KOR_STORAGE_DEVICE reserved = at(2, 0, 0);
  ASSERT_EQ(KorGetStorageDeviceInfo(h0, 1, &reserved, &info), KOR_STATUS_SUCCESS);
  EXPECT_EQ(address(info.device), "3:2:0");
}

TEST_F(DeviceWalkersTest, SmartWalkListsEveryDeviceOfTheModeInOrder) {
  KOR_STATUS end = KOR_STATUS_SUCCESS;
  Devices expected = {"0:0:0", "0:1:0", "0:2:0", "0:3:0", "0:4:0", "1:0:0", "1:1:0", "1:2:0"};
  for (int lun = 0; lun < 8; ++lun) expected.push_back("1:5:" + std::to_string(lun));
  expected.insert(expected.end(), {"1:6:0", "3:2:0", "3:3:0"});
  EXPECT_EQ(smartWalk(h0, &end), expected);
  EXPECT_EQ(end, 10);
  EXPECT_EQ(smartWalk(h0, &end, true), Devices{"2:0:0"});
  EXPECT_EQ(end, 10);
}

// A caller walks on from the record it was given: the tape's record carries the kind of its
// probe (1, which has no id of its own) and the partner's disk carries the partner's serial.
// Either way the walk asks this adapter for the device after that address.
TEST_F(DeviceWalkersTest, WalkGoesOnFromAnyReturnedDeviceOnThisAdaptersList) {
  KOR_STORAGE_DEVICE_INFO info = poisoned();
  const KOR_STORAGE_DEVICE before = at(1, 0, 0);
  ASSERT_EQ(KorGetStorageDeviceInfo(h0, 1, &before, &info), KOR_STATUS_SUCCESS);
  ASSERT_EQ(address(info.device), "1:1:0");
  ASSERT_EQ(info.device.kind, 1u) << "neither disk kind";
  KOR_STORAGE_DEVICE tape = info.device;
  KOR_SMART_DATA data = {};
  ASSERT_EQ(KorGetSmartDeviceInfo(h0, 1, &before, &data), KOR_STATUS_SUCCESS);
  EXPECT_EQ(std::memcmp(&data.device, &tape, 7), 0) << "kind and address as the storage query has them";

  struct Case {
    const char* name;
    KOR_STORAGE_DEVICE from;
    const char* next;
  };
  KOR_STORAGE_DEVICE partners = at(1, 2, 0);
  partners.adapterId = kSerial1;
  const Case cases[] = {{"tape", tape, "1:2:0"}, {"partner's disk", partners, "1:5:0"}};
  for (const Case& c : cases) {
    const uint32_t from = id(c.from.bus, c.from.target, c.from.lun);
    const std::vector<std::vector<uint32_t>> asked = {{from, from, 2}};
    scsi.resetLog();
    info = poisoned();
    ASSERT_EQ(KorGetStorageDeviceInfo(h0, 1, &c.from, &info), KOR_STATUS_SUCCESS) << c.name;
    EXPECT_EQ(address(info.device), c.next) << c.name;
    EXPECT_EQ(nextRequests(0), asked) << c.name;
    scsi.resetLog();
    data = {};
    ASSERT_EQ(KorGetSmartDeviceInfo(h0, 1, &c.from, &data), KOR_STATUS_SUCCESS) << c.name;
    EXPECT_EQ(address(data.device), c.next) << c.name;
    EXPECT_EQ(nextRequests(0), asked) << c.name;
    for (const sim::SimScsiRequest& r : scsi.requests()) EXPECT_EQ(r.adapter, 0) << c.name << ": the partner is not asked";
  }
}

TEST_F(DeviceWalkersTest, WalkThatDoesNotAdvanceEnds) {
  scsi.adapter(0).stuckNext = true;
  KOR_STORAGE_DEVICE_INFO info = poisoned();
  ASSERT_EQ(KorGetStorageDeviceInfo(h0, 1, nullptr, &info), KOR_STATUS_SUCCESS);
  const KOR_STORAGE_DEVICE first = info.device;
  scsi.resetLog();
  EXPECT_EQ(KorGetStorageDeviceInfo(h0, 1, &first, &info), 10);
  EXPECT_EQ(scsi.requests().size(), 1u) << "one next-device request, nothing after it";
  KOR_SMART_DATA data = {};
  EXPECT_EQ(KorGetSmartDeviceInfo(h0, 1, &first, &data), 10);
  // The reserved channel's walk steps over devices of other modes: it ends as well.
  EXPECT_EQ(KorGetScsiStorageDeviceInfo(h0, 1, &first, &info), 10);
}

TEST_F(DeviceWalkersTest, WalkOverChannelsOfOtherModesOnlyEnds) {
  for (uint32_t& state : c1->channelState) state = 2;
  KOR_STATUS end = KOR_STATUS_SUCCESS;
  EXPECT_TRUE(storageWalk(h1, &end).empty());
  EXPECT_EQ(end, 10);
  EXPECT_TRUE(smartWalk(h1, &end).empty());
  EXPECT_EQ(end, 10);
}

TEST_F(DeviceWalkersTest, DeviceWhoseProbeNamesNoBusOfTheAdapter) {
  // The probe of 0:0:0 says bus 255: never a channel index (no mode, so the walk steps over
  // it), and an address with no id to walk on from: the walk ends there, nothing is sent for it.
  dev(0, 0, 0, 0).probe[kProbeInfoBus] = 0xFF;
  scsi.resetLog();
  KOR_STORAGE_DEVICE_INFO info = poisoned();
  const KOR_STATUS status = KorGetStorageDeviceInfo(h0, 1, nullptr, &info);
  EXPECT_NE(status, KOR_STATUS_SUCCESS);
  EXPECT_EQ(status, KOR_STS_NO_SUCH_DEVICE) << "its address has no id to walk on from";
  EXPECT_EQ(nextRequests(0), (std::vector<std::vector<uint32_t>>{{0, 0, 1}})) << "no request after -1";
}

// ---- Channels -------------------------------------------------------------------------------

struct Seen {
  uint32_t count;
  _tagKOR_CHANNEL_ENUM_INFO record;
};

int collect(uint32_t count, const _tagKOR_CHANNEL_ENUM_INFO* record, void* context) {
  static_cast<std::vector<Seen>*>(context)->push_back({count, *record});
  return 0;
}

class ChannelEnumTest : public DeviceWalkTest {
 protected:
  void SetUp() override {
    DeviceWalkTest::SetUp();
    std::array<uint8_t, 156>& r = scsi.adapter(0).busRecord;
    const uint8_t initiators[4] = {7, 6, 5, 0xFF};
    const uint8_t states[4] = {1, 0, 2, 9};
    const uint8_t extras[4] = {11, 12, 13, 14};
    for (int i = 0; i < 4; ++i) {
      r[12 + i] = initiators[i];
      r[22 + i] = states[i];
      korPutU32(r.data(), 36 + 4 * i, 3 + i);
      r[76 + i] = extras[i];
    }
  }
  std::vector<Seen> channels(KOR_HANDLE handle, uint32_t mode, KOR_STATUS* status) {
    std::vector<Seen> seen;
    *status = EnumChannelsOfMode(handle, &seen, collect, mode);
    return seen;
  }
};

TEST_F(ChannelEnumTest, ChannelsOfTheModeFieldByField) {
  KOR_STATUS status = KOR_STS_NOT_FOUND;
  const std::vector<Seen> seen = channels(h0, 1, &status);
  ASSERT_EQ(status, KOR_STATUS_SUCCESS);
  ASSERT_EQ(seen.size(), 3u);  // channel 2 is of the reserved mode
  const uint32_t index[3] = {0, 1, 3};
  const int32_t initiator[3] = {7, 6, -1};
  const uint32_t state[3] = {0, 1, 4};
  for (size_t k = 0; k < 3; ++k) {
    const _tagKOR_CHANNEL_ENUM_INFO& c = seen[k].record;
    EXPECT_EQ(seen[k].count, 4u);
    EXPECT_EQ(c.channel, index[k]);
    EXPECT_EQ(c.initiatorId, initiator[k]);
    EXPECT_EQ(c.busInfoWord8, 15u);
    EXPECT_EQ(c.channelType, 3 + index[k]);
    EXPECT_EQ(c.zero, 0u);
    EXPECT_EQ(c.shared, index[k] == 1 ? 1u : 0u);
    EXPECT_EQ(c.partnerMap[0], index[k] == 1 ? 0 : -1);
    EXPECT_EQ(c.partnerMap[1], index[k] == 1 ? 0 : -1);
    EXPECT_EQ(c.channelState, state[k]);
    EXPECT_EQ(c.channelExtra, 11 + index[k]);
  }
  const std::vector<Seen> reserved = channels(h0, 2, &status);
  ASSERT_EQ(reserved.size(), 1u);
  EXPECT_EQ(reserved[0].record.channel, 2u);
  EXPECT_EQ(reserved[0].record.channelState, 2u);
}

TEST_F(ChannelEnumTest, OlderBusInformationTakesTheTypeFromTheAdapterKind) {
  struct Case {
    uint32_t kind, options, type;
  };
  const Case cases[] = {{5, 0, 6},  {7, 0, 7},  {9, 0, 7},     {10, 0, 9}, {17, 0, 9}, {18, 0, 9},
                        {18, 0x80, 10}, {19, 0, 10}, {21, 0, 10}, {4, 0, 0},  {6, 0, 0},  {22, 0, 0}};
  scsi.adapter(0).enhancedBusInfo = false;  // the basic form: no bus types, no extras
  for (const Case& c : cases) {
    korPutU32(c0->generalInfo.bytes, kGeneralInfoAdapterKind, c.kind);
    korPutU32(c0->generalInfo.bytes, kDevicesInfoOptions, c.options);
    KOR_STATUS status = KOR_STS_NOT_FOUND;
    const std::vector<Seen> seen = channels(h0, 1, &status);
    ASSERT_EQ(status, KOR_STATUS_SUCCESS);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].record.channelType, c.type) << c.kind << " " << c.options;
    EXPECT_EQ(seen[0].record.channelExtra, 0u) << "several channels: no supplementary word";
  }
  // One channel: its extra word is the adapter's supplementary word.
  korPutU32(c0->generalInfo.bytes, kDevicesInfoSupplementWord, 0x4242);
  scsi.adapter(0).busCount = 1;
  KOR_STATUS status = KOR_STS_NOT_FOUND;
  const std::vector<Seen> seen = channels(h0, 1, &status);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].count, 1u);
  EXPECT_EQ(seen[0].record.channelExtra, 0x4242u);
}

TEST_F(ChannelEnumTest, CountsAndFailuresOfTheController) {
  // More channels than any table holds: only the ten kept are looked at.
  scsi.adapter(0).busCount = 40;
  for (uint32_t& s : c0->channelState) s = 1;
  KOR_STATUS status = KOR_STS_NOT_FOUND;
  std::vector<Seen> seen = channels(h0, 1, &status);
  ASSERT_EQ(status, KOR_STATUS_SUCCESS);
  ASSERT_EQ(seen.size(), 10u);
  EXPECT_EQ(seen.back().record.channel, 9u);
  EXPECT_EQ(seen.back().count, 10u);

  // Without cluster information nothing is shared and the map words are -1.
  sets.adapter(0).status[CL_GET_CLUSTER_INFO] = 5;
  scsi.adapter(0).busCount = sim::kAnyField;  // its four channels
  seen = channels(h0, 1, &status);
  ASSERT_EQ(status, KOR_STATUS_SUCCESS);
  for (const Seen& s : seen) {
    EXPECT_EQ(s.record.shared, 0u);
    EXPECT_EQ(s.record.partnerMap[0], -1);
    EXPECT_EQ(s.record.partnerMap[1], -1);
  }

  // All channels of the reserved mode: no callback for the ordinary one.
  for (uint32_t& s : c0->channelState) s = 2;
  EXPECT_TRUE(channels(h0, 1, &status).empty());
  EXPECT_EQ(status, KOR_STATUS_SUCCESS);

  // No bus information at all.
  scsi.adapter(0).refused = {KOR_SCSI_BUS_INFO_ENHANCED, KOR_SCSI_BUS_INFO_BASIC};
  EXPECT_TRUE(channels(h0, 2, &status).empty());
  EXPECT_EQ(status, KOR_STS_NOT_IMPLEMENTED);
}

}  // namespace
