#pragma once

// Adapters of a given adapter type opened through the real open over a simulated host, with the
// simulated flash device beside them, for the flash save and update tests; the process-wide
// flash image state is put back before and after each test.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "apps/korapi/fa_filesys.h"
#include "apps/korapi/fa_ufi_state.h"
#include "sim/SimFlash.h"
#include "sim_fixture.h"
#include "ufi_files.h"

class FlashTest : public OpenedAdapterTest {
 protected:
  void SetUp() override {
    OpenedAdapterTest::SetUp();
    UFI_ResetImageState();
    host.setRecording(false);  // thousands of requests: the flash device's own log keeps them
  }
  void TearDown() override {
    OpenedAdapterTest::TearDown();
    UFI_ResetImageState();
  }

  // The platform code and flavour the open turns into `adapterType`.
  static std::pair<uint32_t, uint32_t> platformOf(uint32_t adapterType) {
    switch (adapterType) {
      case 3: return {7, 0};
      case 7: return {10, 0};
      case 8: return {12, 0};
      case 9: return {13, 2};
      case 10: return {19, 2};
      case 11: return {19, 3};
      case 12: return {19, 1};
      case 13: return {18, 2};
      case 14: return {14, 2};
      case 15: return {15, 1};
      case 16: return {16, 1};
      case 17: return {17, 1};
      case 18: return {20, 1};
      default: return {0, 0};
    }
  }

  // Adapter `number` of `adapterType` (with the adapter option bits `options`), opened with
  // `access`; its flash starts as SimFlashAdapter's defaults.
  KOR_HANDLE openFlashAdapter(int number, uint32_t adapterType, uint32_t access = KOR_ACC_READ_ONLY,
                              uint32_t options = 0) {
    simOpen.addAdapter(number);
    const auto platform = platformOf(adapterType);
    host.adapter(number)->platform(platform.first, platform.second).options(options);
    KOR_HANDLE handle = 0;
    const KOR_STATUS opened = openAdapter(number, access, &handle);
    EXPECT_TRUE(opened == KOR_STATUS_SUCCESS || opened == 418) << opened;
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(korGetU32(UtilGetContextFromHandle(handle)->generalInfo.bytes, kGiAdapterType), adapterType);
    flash.adapter(number) = sim::SimFlashAdapter();
    return handle;
  }

  std::string path(const std::string& name) const { return root.path() + "/" + name; }
  std::vector<uint8_t> file(const std::string& name) const { return ufi_test::readFile(path(name)); }

  static std::array<uint32_t, 4> idsOf(const sim::SimFlashAdapter& a) {
    return {a.pciIds[0], a.pciIds[1], a.pciIds[2], a.pciIds[3]};
  }

  sim::SimFlash flash{host};
};
