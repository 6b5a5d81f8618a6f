/*
 * Walks the adapters of a simulated host through the enumeration calls and checks the records,
 * statuses and request bytes that result. The collect callback gathers what it is given into a
 * Seen, whose answer field decides whether the walk goes on. Host counters then show how many
 * requests were sent and whether descriptors were left open. The type and name translation behind
 * the records is tested at the end without a host.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cwchar>
#include <string>
#include <vector>

#include "apps/korapi/fa_enum.h"
#include "sim_fixture.h"

namespace {

struct Seen {
  std::vector<std::wstring> names;
  std::vector<KOR_ADAPTER_ENUM_INFO> records;
  int finals = 0;
  KOR_STATUS answer = KOR_STATUS_SUCCESS;
};

// Status 4 marks the end of the list and comes with a null record, so it must be handled before
// the record is read. Other calls copy the record, which keeps the results usable after the walk.
KOR_STATUS collect(KOR_STATUS status, KOR_ADAPTER_ENUM_INFO* record, void* context) {
  Seen* seen = static_cast<Seen*>(context);
  if (status == 4) {
    EXPECT_EQ(record, nullptr);
    ++seen->finals;
    return KOR_STATUS_SUCCESS;
  }
  EXPECT_EQ(status, KOR_STATUS_SUCCESS);
  seen->names.push_back(record->deviceName);
  seen->records.push_back(*record);
  return seen->answer;
}

using EnumerationTest = SimHostTest;

TEST_F(EnumerationTest, HostsWithNoneOneAndThreeAdapters) {
  struct Case {
    std::vector<int> adapters;
    KOR_STATUS status;
  };
  // An empty host gives KOR_STS_NOT_FOUND yet still gets the final callback. The numbers 1, 4 and
  // 15 leave gaps, which must not end the walk early.
  const Case cases[] = {{{}, KOR_STS_NOT_FOUND}, {{0}, KOR_STATUS_SUCCESS}, {{1, 4, 15}, KOR_STATUS_SUCCESS}};
  for (const Case& c : cases) {
    sim::SimHost scenario;
    for (int n : c.adapters) scenario.addAdapter(n);
    // The fixture's host steps aside while the scenario uses the same root, and is put back at the
    // end of the round so that the next round can uninstall it again.
    host.uninstall();
    scenario.install(root.path());
    Seen seen;
    EXPECT_EQ(KorEnumAdaptersA(nullptr, nullptr, &seen, collect), c.status);
    ASSERT_EQ(seen.names.size(), c.adapters.size());
    for (size_t i = 0; i < c.adapters.size(); ++i)
      EXPECT_EQ(seen.names[i], L"tuv" + std::to_wstring(c.adapters[i]));
    EXPECT_EQ(seen.finals, 1);
    EXPECT_EQ(scenario.fibCount(703), c.adapters.size());
    EXPECT_EQ(scenario.openDescriptors(), 0);
    scenario.uninstall();
    host.install(root.path());
  }
}

TEST_F(EnumerationTest, TheRecordAndTheRequestBytes) {
  host.addAdapter(0).platform(13, 2).infoWord(60, 2).infoWord(64, 1).infoWord(68, 0x68).infoWord(72, 0x72);
  // Both bytes have the top bit set; read as signed char, 0xB0 would widen to 0xFFFFFFB0.
  host.adapter(0)->info[30] = 0xB0;
  host.adapter(0)->info[31] = 0xF1;
  host.addAdapter(2)
      .platform(21, 1)
      .options(kKorOptionSupplement)
      .modelName("ABCDEFGHIJKLMNOPQRSTU")
      .supplementWord(28, 0x28);
  Seen seen;
  EXPECT_EQ(KorEnumAdaptersA(".", nullptr, &seen, collect), KOR_STATUS_SUCCESS);
  ASSERT_EQ(seen.records.size(), 2u);
  const KOR_ADAPTER_ENUM_INFO& first = seen.records[0];
  // Platform 13 with flavour 2 translates to type 9, and the second adapter's 21 with 1 to type
  // 19, as in the table of TranslatePlatformToType.
  EXPECT_EQ(first.adapterType, 9u);
  EXPECT_STREQ(first.model, L"Controller M9");
  EXPECT_EQ(first.clustered, 1u);
  EXPECT_EQ(first.info68, 0x68u);
  EXPECT_EQ(first.info72, 0x72u);
  EXPECT_EQ(first.infoByte30, 0xB0u) << "bytes are unsigned";
  EXPECT_EQ(first.infoByte31, 0xF1u);
  EXPECT_EQ(first.oemFlavour, 2u);
  EXPECT_EQ(first.supplement28, 0u);
  EXPECT_EQ(first.lockState, KOR_AVL_READ_WRITE);
  const KOR_ADAPTER_ENUM_INFO& second = seen.records[1];
  EXPECT_EQ(second.adapterType, 19u);
  EXPECT_STREQ(second.model, L"ABCDEFGHIJKLMNOPQ") << "cut at 17";
  EXPECT_EQ(second.supplement28, 0x28u);
  EXPECT_EQ(second.clustered, 0u);
  EXPECT_EQ(host.fibCount(706), 1u) << "only the adapter with the option is asked";

  const auto fibs = host.receivedFibs();
  // One 703 for each of the two adapters, then a single 706 for the one that has the option.
  ASSERT_EQ(fibs.size(), 3u);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&fibs[0]);
  // Multi-byte fields are low byte first: 0xBF, 0x02 is 2 * 256 + 191 = 703, the command. The rest
  // of the 512 bytes must be zero, so no leftover memory goes out with the request.
  const uint8_t header[12] = {1, 0, 0, 0, 0xBF, 0x02, 1, 0, 4, 0, 0x00, 0x02};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(bytes[i], header[i]) << i;
  for (int i = 12; i < 512; ++i) ASSERT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(fibs[2].Header.Command, 706);
}

TEST_F(EnumerationTest, ACallbackStopsTheWalk) {
  host.addAdapter(0);
  host.addAdapter(2);
  Seen seen;
  // Zero is not KOR_STATUS_SUCCESS and stops the walk. The enumeration still reports success, but
  // skips the final callback and never queries adapter 2.
  seen.answer = static_cast<KOR_STATUS>(0);
  EXPECT_EQ(KorEnumAdaptersA(nullptr, nullptr, &seen, collect), KOR_STATUS_SUCCESS);
  EXPECT_EQ(seen.names.size(), 1u);
  EXPECT_EQ(seen.finals, 0);
  EXPECT_EQ(host.fibCount(703), 1u);
}

TEST_F(EnumerationTest, OneAdapterByNumber) {
  host.addAdapter(3);
  KOR_ADAPTER_ENUM_INFO record;
  EXPECT_EQ(KorGetLocalAdapterInfo(1, &record), KOR_STS_NOT_FOUND) << "a higher adapter does not count";
  EXPECT_EQ(KorGetLocalAdapterInfo(3, &record), KOR_STATUS_SUCCESS);
  EXPECT_STREQ(record.deviceName, L"tuv3");
  EXPECT_EQ(KorGetLocalAdapterInfo(16, &record), KOR_STS_NOT_FOUND);
}

TEST_F(EnumerationTest, FailuresEndTheWalkAndLeakNothing) {
  host.addAdapter(0);
  host.addAdapter(1);
  host.failFib(703, EIO, 1, 1);
  Seen seen;
  // The first adapter had already been reported when the second one's request failed, so a caller
  // can hold valid records despite the error status.
  EXPECT_EQ(KorEnumAdaptersA(nullptr, nullptr, &seen, collect), KOR_STS_UX_IOCTL_FAILED);
  EXPECT_EQ(seen.names.size(), 1u);
  EXPECT_EQ(host.openDescriptors(), 0);
  EXPECT_NE(errorText479().find("SENDFIB"), std::string::npos);

  host.clearFaults();
  host.failFib(706, EIO);
  host.adapter(0)->options(kKorOptionSupplement);
  Seen again;
  EXPECT_EQ(KorEnumAdaptersA(nullptr, nullptr, &again, collect), KOR_STATUS_SUCCESS)
      << "a failed 706 only means no supplementary record";
  EXPECT_EQ(again.records[0].supplement28, 0u);

  // Garbage answers: sizes beyond the FIB are refused, nothing crashes.
  std::vector<uint8_t> garbage(512, 0xFF);
  // With 0xFF in each byte, any size field reads as its largest value, such as 65535 for 16 bits
  // against a FIB of 512 bytes.
  host.setGarbage(garbage.data(), garbage.size());
  Seen garbled;
  EXPECT_EQ(KorEnumAdaptersA(nullptr, nullptr, &garbled, collect), KOR_STS_UX_IOCTL_FAILED);
  EXPECT_EQ(host.openDescriptors(), 0);
}

TEST_F(EnumerationTest, RemoteHostsAreNotSupported) {
  host.addAdapter(0);
  Seen seen;
  EXPECT_EQ(KorEnumAdaptersA("otherhost", nullptr, &seen, collect), KOR_STS_NOT_SUPPORTED);
  // A null name, "." and ".local" are taken as this machine; another host name is refused even
  // though an adapter is present.
  EXPECT_EQ(KorEnumAdaptersW(L".local", nullptr, &seen, collect), KOR_STATUS_SUCCESS);
  EXPECT_EQ(KorEnumAdaptersA(nullptr, nullptr, &seen, nullptr), KOR_STS_MISSING_ARGUMENT);
  EXPECT_EQ(KorLocalEnumAdapters(&seen, collect), KOR_STATUS_SUCCESS);
}

TEST(AdapterTypes, TranslatePlatformToType) {
  struct Case {
    uint32_t platform, flavour, type;
  };
  // The flavour can decide the type: platform 19 gives 10, 11 or 12 for flavours 2, 3 and 0. Pairs
  // without a type, such as 13 with 1, give 0.
  const Case cases[] = {{1, 0, 1},   {5, 0, 4},   {6, 0, 4},   {7, 0, 3},  {8, 0, 6},   {9, 0, 5},
                        {10, 0, 7},  {12, 0, 8},  {13, 2, 9},  {13, 1, 0}, {14, 2, 14}, {14, 0, 0},
                        {15, 1, 15}, {16, 1, 16}, {17, 1, 17}, {17, 2, 0}, {18, 2, 13}, {19, 2, 10},
                        {19, 3, 11}, {19, 0, 12}, {20, 1, 18}, {20, 0, 0}, {21, 7, 21}, {21, 1, 19},
                        {22, 0, 20}, {2, 0, 0},   {99, 0, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(TranslatePLATtoAT(c.platform, c.flavour), c.type) << c.platform << "/" << c.flavour;
  // Room for 17 characters and the terminator, the same limit at which a model name is cut.
  wchar_t text[18];
  TranslateAdapterTypeToText(0, 0, text);
  EXPECT_STREQ(text, L"No Info");
  TranslateAdapterTypeToText(1, 0, text);
  EXPECT_STREQ(text, L"SW Simulator");
  TranslateAdapterTypeToText(2, 0, text);
  EXPECT_STREQ(text, L"Hardware");
  TranslateAdapterTypeToText(3, 0, text);
  EXPECT_STREQ(text, L"Unknown");
  std::vector<std::wstring> names;
  for (uint32_t type = 5; type <= 21; ++type) {
    TranslateAdapterTypeToText(type, 0, text);
    EXPECT_LE(std::wcslen(text), 17u);
    // Each name is compared with the earlier ones before it is added, so it never meets itself.
    for (const std::wstring& name : names) EXPECT_NE(name, text);
    names.push_back(text);
  }
  TranslateAdapterTypeToText(19, 9, text);
  // The list starts at type 5, so type 19 sits at index 14; a second argument of 9 must change its
  // text.
  EXPECT_NE(names[19 - 5], text);
}

}  // namespace
