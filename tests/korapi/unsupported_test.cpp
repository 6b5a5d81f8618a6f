#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "apps/korapi/fa_misc.h"
#include "apps/korapi/fa_unsupported.h"
#include "sim_fixture.h"

extern "C" {
KOR_STATUS KorEnumHostsA(...);
KOR_STATUS KorMailSetMailServerA(...);
KOR_STATUS KorMailGetServerNameW(...);
KOR_STATUS KorCreateCoreFileW(...);
KOR_STATUS KorSetFibTimeoutEnable(...);
KOR_STATUS KorEnableContainerByDiskSet(...);
KOR_STATUS KorExposeCtrToOsREM(...);
KOR_STATUS KorNTPreOpenClusterPartnerUpW(...);
KOR_STATUS KorUtilSetAdapPerfMonEnabledA(const char*, const char*, int);
KOR_STATUS KorUtilIsFSPerfMonEnabledW(const wchar_t*, const wchar_t*, int*);
}
int NetworkNvram(...);
int NetworkInvalidateCache(...);
int fant_InitForRemote(KORAPI_CONTEXT*, ...);
int fant_GetDiskNumber(...);
int FaclExposeContainers(...);
int FaclCtrOffline(...);
int NTC_lcl_CreatePartition(KORAPI_CONTEXT*, ...);
int NTC_lcl_FormatW(KORAPI_CONTEXT*, ...);
int NTV_IsDynamicDisk(...);
int NTV_lcl_GetBenchmarkState(KORAPI_CONTEXT*, uint32_t*, ...);
int ConnectToSimulator(KORAPI_CONTEXT*, ...);

namespace {

struct Row {
  const char* name;
  std::function<int()> call;
  int answer;
  bool thrown;
};

TEST(UnsupportedEntryPoints, FixedAnswers) {
  const uint32_t unknownHandle = 0x7777;
  const Row rows[] = {
      {"KorEnumHostsA", [] { return KorEnumHostsA(nullptr); }, 514, false},
      {"KorMailSetMailServerA", [&] { return KorMailSetMailServerA(unknownHandle, "smtp"); }, 514, false},
      {"KorMailGetServerNameW", [&] { return KorMailGetServerNameW(unknownHandle); }, 514, false},
      {"KorCreateCoreFileW", [] { return KorCreateCoreFileW(); }, 514, false},
      {"KorSetFibTimeoutEnable", [&] { return KorSetFibTimeoutEnable(unknownHandle, 1); }, 514, false},
      {"KorEnableContainerByDiskSet", [&] { return KorEnableContainerByDiskSet(unknownHandle); }, 1, false},
      {"KorExposeCtrToOsREM", [] { return KorExposeCtrToOsREM(); }, 66, false},
      {"KorNTPreOpenClusterPartnerUpW", [] { return KorNTPreOpenClusterPartnerUpW(); }, 0, false},
      {"KorUtilSetAdapPerfMonEnabledA", [] { return KorUtilSetAdapPerfMonEnabledA("h", "tuv0", 1); }, 514,
       false},
      {"KorUtilIsFSPerfMonEnabledW", [] { return KorUtilIsFSPerfMonEnabledW(L"h", L"tuv0", nullptr); }, 514,
       false},
      {"NetworkSendReceiveFib", [] { return NetworkSendReceiveFib(nullptr); }, 514, false},
      {"NetworkEnumAdapters", [] { return NetworkEnumAdapters(); }, 514, false},
      {"NetworkNvram", [] { return NetworkNvram(); }, 66, false},
      {"NetworkInvalidateCache", [] { return NetworkInvalidateCache(); }, 514, true},
      {"NetworkWaitAndGetAsyncFib", [] { return NetworkWaitAndGetAsyncFib(nullptr); }, 514, true},
      {"NetworkRegisterOpenWithService", [] { return NetworkRegisterOpenWithService(); }, 0, false},
      {"fant_InitForRemote", [] { return fant_InitForRemote(nullptr); }, 514, true},
      {"fant_GetDiskNumber", [] { return fant_GetDiskNumber(); }, -1, false},
      {"fant_DeviceDriverCall", [] { return fant_DeviceDriverCall(nullptr); }, 514, false},
      {"GetSimulatorInfo", [] { return GetSimulatorInfo(); }, 0, false},
      {"ConnectToSimulator", [] { return ConnectToSimulator(nullptr); }, 514, true},
      {"SimulatorSendReceiveFib", [] { return SimulatorSendReceiveFib(nullptr); }, 514, false},
      {"faos_OpenChannelToAdapterForSimulator", [] { return faos_OpenChannelToAdapterForSimulator(nullptr); },
       66, false},
      {"faos_SendReceiveSynchFIB", [] { return faos_SendReceiveSynchFIB(nullptr); }, 66, true},
      {"FaclExposeContainers", [] { return FaclExposeContainers(); }, 1, false},
      {"FaclCtrOffline", [] { return FaclCtrOffline(); }, 66, false},
      {"NTC_lcl_CreatePartition", [] { return NTC_lcl_CreatePartition(nullptr); }, 514, true},
      {"NTC_lcl_FormatW", [] { return NTC_lcl_FormatW(nullptr); }, 514, false},
      {"NTV_IsDynamicDisk", [] { return NTV_IsDynamicDisk(); }, 0, false},
  };
  for (const Row& row : rows) {
    int answer = 0;
    bool thrown = false;
    try {
      answer = row.call();
    } catch (KOR_STATUS status) {
      answer = status;
      thrown = true;
    }
    EXPECT_EQ(answer, row.answer) << row.name;
    EXPECT_EQ(thrown, row.thrown) << row.name;
  }
  uint32_t state = 9;
  EXPECT_EQ(NTV_lcl_GetBenchmarkState(nullptr, &state), 514);
  EXPECT_EQ(state, 0u);
  KOR_RECONNECTOR reconnector;
  EXPECT_EQ(reconnector.Reconnect(), 1);
  for (uint32_t word : reconnector.words) EXPECT_EQ(word, 0u);
}

TEST(HostOs, Classification) {
  EXPECT_EQ(KorValidHostOs(0, 7), KOR_STATUS_SUCCESS);
  EXPECT_EQ(KorIsUnixOS(5), 1);
  EXPECT_EQ(KorIsNTOS(5), 0);
  for (uint32_t type = 0; type < 14; ++type) {
    EXPECT_EQ(KorIsNTOS(type), type == 1 || type == 8 || type == 10 ? 1 : 0) << type;
    EXPECT_EQ(KorIsUnixOS(type), type == 4 || type == 5 || type == 9 || type == 11 || type == 12 ? 1 : 0)
        << type;
  }
}

}  // namespace
