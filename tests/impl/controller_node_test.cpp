// The controller node: what it derives from the enumeration record and the general
// information, its battery and alarm, its names, and its container records.
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

#include "apps/korapi/fa_diskset.h"
#include "impl/KorLogicalDriveInfo.h"
#include "system_fixture.h"

namespace {

// Checks controller nodes made in two ways. Some tests build a node directly from a hand-filled
// enumeration record and, where limits matter, push general information into it through
// setKorInfo. The others prepare a simulated host first, let systemConfig build the node from it,
// and read the result through controllers(). Tests that loop over several hosts call korFinish at
// the end of each round, before adapter 0 is set up again.
class ControllerNodeTest : public SimulatedHostTest {
 protected:
  // A node for an adapter the host does not have: unreachable, nothing but its record.
  KorAdapterC* unreachableNode(const _tagKOR_ADAPTER_ENUM_INFO& record) {
    return new KorAdapterC(&record, system.get(), 0, EnumControllerStatus(0), "", "", "", 0, false);
  }
  static _tagKOR_ADAPTER_ENUM_INFO record(const wchar_t* typeText) {
    _tagKOR_ADAPTER_ENUM_INFO r;
    std::memset(&r, 0, sizeof r);
    std::wcscpy(r.deviceName, L"tuv9");
    // Copies the characters without a terminator, so a text of exactly 18 fills the field and
    // writes nothing past it. Shorter texts end at the zeros left by the memset. The text must not
    // be longer than 18.
    if (typeText != nullptr) std::wmemcpy(r.model, typeText, std::wcslen(typeText));
    return r;
  }

  std::unique_ptr<SystemC> system{new SystemC(nullptr)};
};

TEST_F(ControllerNodeTest, LimitsAndVersionsComeFromTheGeneralInformation) {
  struct Case {
    const char* name;
    size_t offset;
    uint32_t value;
    const char* feature;
    int32_t expected;
  };
  // A port count wins over the bus words: 8 ports give targets 0 to 7, so 7, on one channel, while
  // 0 ports fall back to the 15 and 3 set in the loop. Containers count from 0, so a highest
  // number of 23 means 24 drives. Stripe sizes go from bytes to KB: 65536 / 1024 = 64.
  const Case cases[] = {
      {"ports 8: targets", kGiSupplement28, 8, "maxTargetID", 7},
      {"ports 8: one channel", kGiSupplement28, 8, "maxChannels", 1},
      {"no ports: devices per bus", kGiSupplement28, 0, "maxTargetID", 15},
      {"no ports: buses", kGiSupplement28, 0, "maxChannels", 3},
      {"highest container 23", kGiContainerCount, 23, "maxTotalLogicalDrives", 24},
      {"highest container 23, configured", kGiContainerCount, 23, "maxConfiguredDrives", 24},
      {"largest stripe 65536 bytes", kGiParam44Bytes + 8, 65536, "maxStripeSize", 64},
      {"smallest stripe 8192 bytes", kGiParam44Bytes, 8192, "minStripeSize", 8},
      {"volume members", kGiParam4, 12, "maxRaidVolumeMembers", 12},
      {"clustered", kGiInfo52 + 8, 2, "featClustering", 1},
      {"not clustered", kGiInfo52 + 8, 0, "featClustering", 0},
  };
  KorAdapterC* node = unreachableNode(record(L"Kestrel R8"));
  for (const Case& c : cases) {
    KOR_GENERAL_INFO info;
    std::memset(info.bytes, 0, sizeof info.bytes);
    // Both bus words are present in every case, so the rows with 8 ports also show that they are
    // then ignored. The case's own word is written last.
    korPutU32(info.bytes, kGiBusWord2, 15);
    korPutU32(info.bytes, kGiChannelCount, 3);
    korPutU32(info.bytes, c.offset, c.value);
    node->setKorInfo(&info);
    EXPECT_EQ(node->features.getValue(c.feature), c.expected) << c.name;
    // The same node takes all the cases in turn, so the count holds only if setKorInfo replaces
    // the earlier features instead of adding to them.
    EXPECT_EQ(node->features.size(), 41u) << c.name;
  }

  KOR_GENERAL_INFO info;
  std::memset(info.bytes, 0, sizeof info.bytes);
  korPutU16(info.bytes, kGiSupplementByte40, 0xFFFF);
  korPutU32(info.bytes, kGiFirmwareVersion, 0x04010000);
  korPutU32(info.bytes, kGiMiniportVersion, 0x0A0B1503);  // byte 1 is not part of it
  // A version is read from the top byte down as major.minor-build, skipping byte 1: 0xFF, 0x00 and
  // the lowest 0xFF give 255.0-255. The bytes must be treated as unsigned, or 0xFF would print as
  // -1.
  korPutU32(info.bytes, kGiInfo52, 0xFF00FFFF);
  // Unlike the stripe sizes, the two memory sizes reach the node unscaled.
  korPutU32(info.bytes, kGiInfo12 + 4, 512);
  korPutU32(info.bytes, kGiInfo12 + 12, 256);
  node->setKorInfo(&info);
  EXPECT_EQ(node->physicalSlot, 0x7FFFFFFF) << "0xFFFF: unset";
  EXPECT_EQ(node->firmwareVersion, "4.1-0");
  EXPECT_EQ(node->driverVersion, "10.11-3");
  EXPECT_EQ(node->biosVersion, "255.0-255");
  EXPECT_EQ(node->installedMemory, 512u);
  EXPECT_EQ(node->cacheMemory, 256u);
  // A second call on the same node shows that the unset slot is not sticky: a real number replaces
  // the 0x7FFFFFFF marker.
  korPutU16(info.bytes, kGiSupplementByte40, 6);
  node->setKorInfo(&info);
  EXPECT_EQ(node->physicalSlot, 6);
}

// The text splits at its first space: what precedes it is the vendor and the rest is the model,
// later spaces included. Without a space the model is empty, and with a leading space the vendor
// is.
TEST_F(ControllerNodeTest, TheTypeTextGivesVendorAndModel) {
  struct Case {
    const wchar_t* text;
    const char* vendor;
    const char* model;
  };
  const wchar_t eighteen[] = L"ABCDEFGHIJKLMNOPQR";  // fills the record's 18 characters
  // Codes beyond seven bits become one '?' each, whether just above the range like 233 or far too
  // large for a byte.
  const wchar_t accented[] = {L'K', 233, L'r', L' ', L'X', static_cast<wchar_t>(0x7FFFFFFF), 0};
  const Case cases[] = {
      {L"Kestrel R8", "Kestrel", "R8"},
      {L"Harrier", "Harrier", ""},
      {L"Osprey S4 OEM", "Osprey", "S4 OEM"},
      {L" Lead", "", "Lead"},
      {eighteen, "ABCDEFGHIJKLMNOPQR", ""},
      {accented, "K?r", "X?"},
  };
  for (const Case& c : cases) {
    KorAdapterC* node = unreachableNode(record(c.text));
    EXPECT_EQ(node->vendor, c.vendor);
    EXPECT_EQ(node->model, c.model);
    // The node reports 5 although unreachableNode hands the constructor status 0.
    EXPECT_EQ(node->controllerStatus, 5);
    EXPECT_EQ(node->adapterName, "tuv9");
  }
}

TEST_F(ControllerNodeTest, TheEnumerationRecordStandsInForTheGeneralInformation) {
  _tagKOR_ADAPTER_ENUM_INFO r = record(L"Kestrel R8");
  r.adapterType = 17;
  r.clustered = 1;
  r.info68 = 0xA1;
  r.info72 = 0xA2;
  r.oemFlavour = 3;
  r.supplement28 = 8;
  r.lockState = 0x5A;  // not taken over
  KorAdapterC* node = unreachableNode(r);
  const uint8_t* g = node->generalInfo.bytes;
  EXPECT_EQ(korGetU32(g, kGiAdapterType), 17u);
  EXPECT_EQ(korGetU32(g, kGiInfo52 + 8), 1u);
  EXPECT_EQ(korGetU32(g, kGiSerialNumber), 0xA1u);
  EXPECT_EQ(korGetU32(g, kGiSerialExtra), 0xA2u);
  EXPECT_EQ(korGetU32(g, kGiFlavour), 3u);
  EXPECT_EQ(korGetU32(g, kGiSupplement28), 8u);
  EXPECT_EQ(node->serialNumber(), 0xA1u);
  // Only the six words checked above are copied into a zeroed block, so the comparison fails on
  // any other byte that is set, such as a lockState that slipped through.
  KOR_GENERAL_INFO expected;
  std::memset(expected.bytes, 0, sizeof expected.bytes);
  for (size_t offset : {size_t(kGiAdapterType), size_t(kGiInfo52 + 8), size_t(kGiSerialNumber),
                        size_t(kGiSerialExtra), size_t(kGiFlavour), size_t(kGiSupplement28)})
    korPutU32(expected.bytes, offset, korGetU32(g, offset));
  EXPECT_EQ(std::memcmp(expected.bytes, g, sizeof expected.bytes), 0) << "nothing else is set";
  EXPECT_TRUE(node->features.size() == 0) << "limits come from the general information only";
}

TEST_F(ControllerNodeTest, DisplayNamesAreBoundedAndSevenBit) {
  KOR_GENERAL_INFO info;
  std::memset(info.bytes, 0, sizeof info.bytes);
  // A host name filling all 52 characters and running into the adapter name, none of them ASCII.
  for (size_t i = 0; i < 52; ++i) korPutU32(info.bytes, kGiHostName + 4 * i, 233);
  const char adapter[] = "tuv3";
  for (size_t i = 0; i < 4; ++i) korPutU32(info.bytes, kGiAdapterName + 4 * i, static_cast<uint8_t>(adapter[i]));
  char name[KorAdapterC::kDisplayNameSize];
  // The filler makes a missing terminator show up as trailing characters in the comparison.
  std::memset(name, 'x', sizeof name);
  korFormatDisplayName(info, name);
  // The host part stops at 51 of its 52 characters. Reading on past the field would have pulled
  // the adapter name into it.
  EXPECT_EQ(std::string(name), "\\\\" + std::string(51, '?') + "\\tuv3");

  // An adapter name of 16 characters and more, and a code beyond 32 bits' sign.
  for (size_t i = 0; i < 16; ++i) korPutU32(info.bytes, kGiAdapterName + 4 * i, 'a' + static_cast<uint32_t>(i));
  // The adapter name, unlike the host name, keeps all the characters of its field: 15 letters and
  // then '?' for this code, which would be negative if taken as signed.
  korPutU32(info.bytes, kGiAdapterName + 4 * 15, 0xFFFFFFFF);
  korPutU32(info.bytes, kGiHostName, 'h');
  // The zero ends the host name after one character, even though the 50 words behind it still hold
  // 233 from the first part.
  korPutU32(info.bytes, kGiHostName + 4, 0);
  korFormatDisplayName(info, name);
  EXPECT_EQ(std::string(name), "\\\\h\\abcdefghijklmno?");
}

TEST_F(ControllerNodeTest, AReachableNodeNamesItselfAndKnowsItsOwner) {
  addController(0, 0xA1, "Kestrel R8");
  systemConfig();
  ASSERT_EQ(controllers().size(), 1u);
  KorAdapterC* node = controllers()[0];
  // The open keeps "." for this host and the adapter's name as its node spells it.
  EXPECT_STREQ(node->displayName, "\\\\.\\TUV0");
  EXPECT_EQ(node->partnerDisplayName[0], 0) << "no cluster partner";
  EXPECT_EQ(node->ownerId, KorGetOwnerId(node->primaryHandle));
  EXPECT_EQ(node->partnerOwnerId, 0u);
  EXPECT_EQ(node->versionMatchStatus, 2);
}

TEST_F(ControllerNodeTest, OneOemEditionBuildsNoRaid50) {
  struct Case {
    uint32_t flavour;
    int32_t raid50;
  };
  // Platform 21 is "Controller M19" in every edition; edition 9 names itself "M19 B".
  for (const Case c : {Case{9, 0}, Case{1, 1}}) {
    simOpen.addAdapter(0).serial = 0xA1;
    host.adapter(0)->platform(21, c.flavour);
    simOpen.apply(0);
    systemConfig();
    ASSERT_EQ(controllers().size(), 1u);
    const KorAdapterC* node = controllers()[0];
    EXPECT_EQ(node->vendor, "Controller");
    EXPECT_EQ(node->model, c.flavour == 9 ? "M19 B" : "M19");
    // The RAID 50 feature and the three morphs away from it switch together, all 0 for edition 9
    // and all 1 for edition 1. RAID 5 stays available in both, so the restriction reaches no
    // further.
    for (const char* key : {"featRaid50", "featMorphRaid50ToRaid0", "featMorphRaid50ToRaid5", "featMorphRaid50ToRaid10"})
      EXPECT_EQ(node->features.getValue(key), c.raid50) << key << " " << c.flavour;
    EXPECT_EQ(node->features.getValue("featRaid5"), 1);
    korFinish();
  }
}

TEST_F(ControllerNodeTest, BatteryBitsGiveItsStatus) {
  struct Case {
    const char* name;
    uint32_t valid;   // enhanced answer's validity bits (0: the basic answer, nothing valid)
    uint32_t status;  // its status bits
    int32_t batStatus;
    bool calibration;
  };
  // The rows fix an order of precedence. Failed wins even with the reconditioning and charging
  // bits set, and reconditioning wins over charged. The two charged rows differ only in validity
  // bit 0x20, which alone turns calibration on, while a battery neither charged nor failed offers
  // it without that bit.
  const Case cases[] = {
      {"no capabilities", 0, 0, 3, false},
      {"neither charged nor failed", 0x1, 0, 4, true},
      {"charged, no recondition asked", 0x1, 0x1, 5, false},
      {"failed, whatever else", 0x1 | 0x2000 | 0x20, 0x10 | 0x4 | 0x40, 6, true},
      {"reconditioning", 0x1 | 0x20, 0x1 | 0x10, 9, true},
      {"charging", 0x1, 0x1 | 0x4, 7, false},
      {"charged, recondition asked", 0x1 | 0x20, 0x1, 5, true},
  };
  for (const Case& c : cases) {
    addController(0, 0xA1, "Kestrel R8");
    sim::SimBatteryState& b = battery.state(0);
    // The state belongs to the simulated battery, so it is reset before each use to keep words of
    // an earlier round out of this one.
    b = sim::SimBatteryState();
    if (c.valid != 0) {
      korPutU16(b.basic.data(), 22, 0x2000);
      korPutU32(b.enhanced.data(), 0, c.valid);
      korPutU32(b.enhanced.data(), 28, c.status);
    }
    systemConfig();
    ASSERT_EQ(controllers().size(), 1u) << c.name;
    const KorAdapterC* node = controllers()[0];
    EXPECT_EQ(node->battery.status, c.batStatus) << c.name;
    EXPECT_EQ(node->offersBatteryCalibration(), c.calibration) << c.name;
    korFinish();
  }

  // The telemetry, and a recondition the battery does not ask for.
  addController(0, 0xA1, "Kestrel R8");
  sim::SimBatteryState& b = battery.state(0);
  b = sim::SimBatteryState();
  korPutU16(b.basic.data(), 22, 0x2000);
  // Bit 0x20 is left out, so this charged battery gets status 5 with no recondition required and
  // no calibration offered.
  korPutU32(b.enhanced.data(), 0, 0x1 | 0x80 | 0x4 | 0x2);
  korPutU16(b.enhanced.data(), 4, 33);
  korPutU16(b.enhanced.data(), 6, 1200);
  korPutU16(b.enhanced.data(), 8, 2000);
  korPutU32(b.enhanced.data(), 28, 0x1);
  systemConfig();
  const KorAdapterC* node = controllers()[0];
  EXPECT_EQ(node->battery.status, 5);
  EXPECT_EQ(node->battery.currentDraw, 33u);
  EXPECT_EQ(node->battery.remainingCapacity, 1200u);
  EXPECT_EQ(node->battery.fullCapacity, 2000u);
  EXPECT_FALSE(node->battery.reconditionRequired);
  EXPECT_FALSE(node->offersBatteryCalibration());
  EXPECT_FALSE(node->battery.tempWarning);
}

TEST_F(ControllerNodeTest, AlarmStateNeedsTheAlarmOption) {
  struct Case {
    uint32_t options;
    bool enabled;
    int32_t alarmState;
  };
  // The last row leaves the alarm enabled, so its state 0 can only come from the missing option.
  const Case cases[] = {{kKorOptionAlarm, true, 1}, {kKorOptionAlarm, false, 2}, {0, true, 0}};
  for (const Case& c : cases) {
    addController(0, 0xA1, "Kestrel R8");
    host.adapter(0)->options(kKorOptionSupplement | c.options);
    alarm.state(0).enabled = c.enabled;
    // The counter is compared with its value before the build, not with zero, because earlier
    // rounds may already have raised it.
    const uint64_t readsBefore = alarm.state(0).reads;
    systemConfig();
    ASSERT_EQ(controllers().size(), 1u);
    EXPECT_EQ(controllers()[0]->alarmState, c.alarmState) << c.options << " " << c.enabled;
    if (c.options == 0) {
      EXPECT_EQ(alarm.state(0).reads, readsBefore) << "no alarm, no question";
    }
    korFinish();
  }
}

// Both rounds use priority 2, so the rate of 0 in the first and 1 in the second comes down to the
// failed query. The running job is still found in the first round, as it does not depend on the
// priority.
TEST_F(ControllerNodeTest, VerificationFallsBackWhenTheFirstQueryFails) {
  addController(0, 0xA1, "Kestrel R8");
  verify.adapter(0).priority = 2;
  sim::SimJob job;
  job.id = 0x4000;
  job.code = sim::kSimVerifyJobCode;
  tasks.add(0, job);
  host.failAt(sim::ctKey(206), EIO, 0, 1);  // the priority query of the first call fails
  systemConfig();
  ASSERT_EQ(controllers().size(), 1u);
  EXPECT_TRUE(controllers()[0]->dataScrubbingActive) << "the fallback found the running verification";
  EXPECT_EQ(controllers()[0]->dataScrubRate, 0) << "no rate without the priority";
  korFinish();

  host.clearFaults();
  tasks.remove(0, 0x4000);
  addController(0, 0xA1, "Kestrel R8");
  verify.adapter(0).priority = 2;
  systemConfig();
  EXPECT_EQ(controllers()[0]->dataScrubRate, 1);
  EXPECT_FALSE(controllers()[0]->dataScrubbingActive);
}

TEST_F(ControllerNodeTest, ContainerRecordsAreFoundByNumber) {
  KorAdapterC* node = unreachableNode(record(L"Kestrel R8"));
  // Records are appended in call order, which decides between duplicates. The number is ignored
  // when withRecord is false. The record is a local of the lambda, so the lookups below rely on
  // KorLogicalDriveInfo keeping its own copy.
  auto make = [node](bool withRecord, uint32_t number) {
    KOR_CONTAINER_INFO_EXTND record = {};
    korPutU32(record.bytes, 0, number);
    auto* info = new KorLogicalDriveInfo(withRecord ? &record : nullptr, nullptr);
    node->logicalDriveInfos.push_back(info);
    return info;
  };
  // This entry without data comes first on purpose: a search for container 0 has to pass over it
  // and go on to the real record at the end of the list.
  make(false, 0);
  KorLogicalDriveInfo* three = make(true, 3);
  make(true, 3);
  KorLogicalDriveInfo* zero = make(true, 0);
  EXPECT_EQ(node->getLogicalInfoByContainerNum(3), three) << "the first of two";
  EXPECT_EQ(node->getLogicalInfoByContainerNum(0), zero) << "a record without data is none";
  EXPECT_EQ(node->getLogicalInfoByContainerNum(7), nullptr);
}

}  // namespace
