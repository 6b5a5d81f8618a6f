// The configuration request answered from simulated controllers: what the tree shows, which
// handles it holds, and what each request opens and closes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/DebugFlag.h"
#include "sim/SimMaintenance.h"
#include "system_fixture.h"

namespace {

constexpr uint32_t U = Addr::NotSet;

class SystemBuildTest : public SimulatedHostTest {
 protected:
  // Controller 0: alarm enabled, a running verification at the highest priority, a battery
  // with its telemetry. Controller 1: one device per port (8), a known PCI slot, a type text
  // without a blank, no battery to speak of.
  void twoControllers() {
    addController(0, 0xA1, "Kestrel R8");
    host.adapter(0)->options(kKorOptionSupplement | kKorOptionAlarm);
    alarm.state(0).enabled = true;
    verify.adapter(0).priority = 3;
    sim::SimJob job;
    job.id = 0x4000;
    job.code = sim::kSimVerifyJobCode;
    tasks.add(0, job);
    sim::SimBatteryState& b = battery.state(0);
    korPutU16(b.basic.data(), 22, 0x2000);            // the enhanced answer counts
    korPutU32(b.enhanced.data(), 0, 0x1 | 0x20 | 0x80 | 0x4 | 0x2);
    korPutU16(b.enhanced.data(), 4, 120);             // DRAM current draw
    korPutU16(b.enhanced.data(), 6, 1500);            // remaining capacity
    korPutU16(b.enhanced.data(), 8, 1800);            // full capacity
    korPutU32(b.enhanced.data(), 28, 0x1);            // status: charged
    flash.adapter(0).pciIds = {0x1F0A, 0x0410, 0x1F0A, 0x00D1};

    addController(1, 0xB2, "Harrier");
    host.adapter(1)->supplementWord(28, 8).supplementWord(32, 3);
    host.adapter(1)->supplement[40] = 4;
    flash.adapter(1).pciIds = {0x1F0A, 0x0420, 0x1F0B, 0x00D2};
  }

  static std::string attr(const quenvex_test::XmlElement& e, const char* name) { return e.attribute(name); }
};

TEST_F(SystemBuildTest, TwoControllersAreOpenedOnceAndAnsweredAlikeByTheNextRequest) {
  twoControllers();
  Ret result;
  const std::string first = systemConfig(&result);
  EXPECT_EQ(result, Ret(0));
  EXPECT_EQ(errorText(), "");
  EXPECT_TRUE(quenvex_test::MatchesGolden(first, "two_controllers.xml"));
  const auto elements = controllerElements(first);
  ASSERT_EQ(elements.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(attr(elements[i], "controllerID"), std::to_string(i));
    EXPECT_EQ(attr(elements[i], "controllerStatus"), "0");
  }
  EXPECT_EQ(connections(2), "1/0 1/0");
  for (KorAdapterC* node : controllers()) {
    KORAPI_CONTEXT* context = UtilGetContextFromHandle(node->primaryHandle);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->access, KOR_ACC_READ_ONLY);
  }

  // The next request takes the handles over: nothing is opened or closed, the tree is the same.
  const KOR_HANDLE handle0 = controllers()[0]->primaryHandle;
  host.resetCounts();
  EXPECT_EQ(systemConfig(&result), first);
  EXPECT_EQ(result, Ret(0));
  EXPECT_EQ(connections(2), "0/0 0/0");
  EXPECT_EQ(controllers()[0]->primaryHandle, handle0);
  EXPECT_EQ(host.fibCount(704), 0u) << "no open asked anything";

  // The library object's end closes both.
  korFinish();
  EXPECT_EQ(connections(2), "0/1 0/1");
}

TEST_F(SystemBuildTest, AControllerThatStopsAnsweringKeepsItsEarlierNodeUnreachable) {
  twoControllers();
  const std::string first = systemConfig();
  const KOR_HANDLE handle1 = controllers()[1]->primaryHandle;
  KorAdapterC* earlier = controllers()[1];

  // Paused by another client: its connection refuses the general information from now on.
  pauseController(1, handle1);
  host.resetCounts();
  Ret result;
  const std::string second = systemConfig(&result);
  EXPECT_EQ(result, Ret(0)) << "an unreachable controller is no error of the build";
  ASSERT_EQ(controllers().size(), 2u);
  EXPECT_EQ(controllers()[1], earlier) << "the node of the first request, not a new one";
  EXPECT_EQ(controllers()[1]->controllerStatus, 5);
  EXPECT_EQ(controllers()[1]->primaryHandle, 0u);
  EXPECT_EQ(connections(2), "0/0 0/1") << "its failing connection was closed, nothing opened";
  const auto firstElements = controllerElements(first);
  const auto secondElements = controllerElements(second);
  ASSERT_EQ(secondElements.size(), 2u);
  EXPECT_EQ(attr(secondElements[1], "controllerStatus"), "5");
  EXPECT_EQ(attr(secondElements[1], "controllerID"), "1");
  // Everything else is what the first request read.
  auto withoutStatus = [](quenvex_test::XmlElement e) {
    for (auto& a : e.attributes)
      if (a.first == "controllerStatus") a.second.clear();
    return e.attributes;
  };
  EXPECT_EQ(withoutStatus(secondElements[1]), withoutStatus(firstElements[1]));
  EXPECT_EQ(secondElements[0].attributes, firstElements[0].attributes);

  // Answering again, it is opened once.
  resumeController(1);
  host.resetCounts();
  const std::string third = systemConfig(&result);
  EXPECT_EQ(result, Ret(0));
  EXPECT_EQ(connections(2), "0/0 1/0");
  EXPECT_EQ(third, first);
}

TEST_F(SystemBuildTest, IdsFollowThePositionInTheEnumeration) {
  addController(0, 0xA1, "Kestrel R8");
  addController(1, 0xB2, "Harrier S4");
  systemConfig();

  // The two swap places: each position now answers with the other's identity.
  addController(0, 0xB2, "Harrier S4");
  addController(1, 0xA1, "Kestrel R8");
  auto swapped = controllerElements(systemConfig());
  ASSERT_EQ(swapped.size(), 2u);
  EXPECT_EQ(attr(swapped[0], "controllerID"), "0");
  EXPECT_EQ(attr(swapped[0], "serialNum"), std::to_string(0xB2));
  EXPECT_EQ(attr(swapped[1], "controllerID"), "1");
  EXPECT_EQ(attr(swapped[1], "serialNum"), std::to_string(0xA1));
}

TEST_F(SystemBuildTest, AControllerAddedInFrontOfAnUnreachableOneLeavesTheIdsUnique) {
  addController(0, 0xA1, "Kestrel R8");
  systemConfig();
  KorAdapterC* kestrel = controllers()[0];

  // A new controller takes position 0; the known one moves to 1 and cannot be opened there.
  addController(0, 0xC3, "Osprey");
  addController(1, 0xA1, "Kestrel R8");
  pauseController(1);
  host.resetCounts();
  const auto elements = controllerElements(systemConfig());
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_EQ(attr(elements[0], "controllerID"), "0");
  EXPECT_EQ(attr(elements[0], "serialNum"), std::to_string(0xC3));
  EXPECT_EQ(attr(elements[0], "controllerStatus"), "0");
  EXPECT_EQ(attr(elements[1], "controllerID"), "1");
  EXPECT_EQ(attr(elements[1], "serialNum"), std::to_string(0xA1));
  EXPECT_EQ(attr(elements[1], "controllerStatus"), "5");
  EXPECT_EQ(controllers()[1], kestrel) << "the kept node";
  // Its handle named position 0, another controller now: it is closed with the old tree.
  EXPECT_EQ(kestrel->primaryHandle, 0u);
  EXPECT_EQ(host.connectionsClosed(0), 1u);
  // An address reaches each controller once.
  EXPECT_EQ(gpQuenvex->getActiveSystem()->getChild(Addr(1, U, U, U, U, U), true), kestrel);
}

TEST_F(SystemBuildTest, AControllerGoneFromTheEnumerationLeavesTheTreeAndIsClosed) {
  twoControllers();
  systemConfig();
  host.removeAdapter(1);
  host.resetCounts();
  Ret result;
  const auto elements = controllerElements(systemConfig(&result));
  EXPECT_EQ(result, Ret(0));
  ASSERT_EQ(elements.size(), 1u);
  EXPECT_EQ(attr(elements[0], "serialNum"), std::to_string(0xA1));
  EXPECT_EQ(connections(2), "0/0 0/1") << "its node went with the old tree and closed its handle";
}

TEST_F(SystemBuildTest, AHostWithoutControllersBuildsAnEmptySystem) {
  const Ret built = korxBuildSystemConfig();
  EXPECT_EQ(built.words[0], 0);
  EXPECT_EQ(built.words[1], 3);
  std::string err;
  EXPECT_EQ(execute("buildConfig", &err), 0);
  EXPECT_EQ(err, "<api method=\"KorEnumAdapters\" returnCode=\"3\"/>");
  ASSERT_NE(gpQuenvex->getActiveSystem(), nullptr);
  EXPECT_TRUE(gpQuenvex->getActiveSystem()->getChildrenList().empty());
  EXPECT_TRUE(quenvex_test::MatchesGolden(systemConfig(), "no_controllers.xml"));

  unsigned long count = 77;
  const Ret counted = korxGetControllerCount(count);
  EXPECT_EQ(counted.words[0], -5);
  EXPECT_EQ(counted.words[1], 3);
  EXPECT_EQ(count, 0u);

  // The same through the string-command entry.
  EXPECT_EQ(execute("getControllerCount", &err), -5);
  EXPECT_EQ(err, "<api method=\"KorEnumAdapters\" returnCode=\"3\"/>");
}

TEST_F(SystemBuildTest, CountAndBuildThroughEveryEntry) {
  twoControllers();
  unsigned long count = 0;
  EXPECT_EQ(korxGetControllerCount(count), Ret(0));
  EXPECT_EQ(count, 2u);
  char text[128];
  EXPECT_EQ(korxGetControllerCount(text, sizeof text), Ret(0));
  EXPECT_STREQ(text, "<getControllerCount count=\"2\" />");

  std::string err;
  EXPECT_EQ(execute("buildConfig", &err), 0);
  EXPECT_EQ(err, "");
  ASSERT_EQ(controllers().size(), 2u);
  EXPECT_EQ(connections(2), "1/0 1/0");
}

TEST_F(SystemBuildTest, EnumerationFailingAfterTheFirstControllerBuildsWhatItReported) {
  twoControllers();
  host.failFib(703, EIO, 1, 1);  // the adapter information of the second controller
  Ret result;
  const auto elements = controllerElements(systemConfig(&result));
  EXPECT_EQ(result.words[0], 0);
  EXPECT_EQ(result.words[1], 479);
  ASSERT_EQ(elements.size(), 1u);
  EXPECT_EQ(attr(elements[0], "serialNum"), std::to_string(0xA1));
  // The same failure through the string-command entry.
  host.failFib(703, EIO, 1, 1);
  std::string err;
  EXPECT_EQ(execute("buildConfig", &err), 0);
  EXPECT_EQ(err, "<api method=\"KorEnumAdapters\" returnCode=\"479\"/>");
  EXPECT_EQ(controllers().size(), 1u);
}

TEST_F(SystemBuildTest, AControllerUnreachableFromTheFirstRequestShowsItsEnumeration) {
  addController(0, 0xA1, "Kestrel R8");
  host.adapter(0)->infoWord(60, 1);  // clustered
  pauseController(0);
  Ret result;
  const std::string xml = systemConfig(&result);
  EXPECT_EQ(result, Ret(0));
  EXPECT_EQ(connections(1), "1/1") << "the refused open";
  EXPECT_TRUE(quenvex_test::MatchesGolden(xml, "unreachable_controller.xml"));
  const auto elements = controllerElements(xml);
  ASSERT_EQ(elements.size(), 1u);
  EXPECT_EQ(attr(elements[0], "controllerStatus"), "5");
  EXPECT_EQ(attr(elements[0], "vendor"), "Kestrel");
  EXPECT_EQ(attr(elements[0], "model"), "R8");
  for (const char* version : {"biosVersion", "firmwareVersion", "driverVersion"})
    EXPECT_EQ(attr(elements[0], version), "") << version;
  EXPECT_EQ(attr(elements[0], "serialNum"), std::to_string(0xA1));
  EXPECT_EQ(attr(elements[0], "korClusterEnabled"), "1");
  EXPECT_EQ(attr(elements[0], "korOem"), "7") << "the enumeration's OEM word";
  EXPECT_EQ(attr(elements[0], "batStatus"), "1");
  ASSERT_EQ(controllers().size(), 1u);
  EXPECT_TRUE(controllers()[0]->offersBatteryCalibration()) << "an unread battery asks for calibration";
  EXPECT_EQ(controllers()[0]->ownerId, 0u);
}

TEST_F(SystemBuildTest, ASavedWriteHandleOutlivesTwoRequests) {
  twoControllers();
  systemConfig();
  controllers()[0]->openSavedWriteHandle();
  const KOR_HANDLE saved = controllers()[0]->getSavedWriteHandle();
  ASSERT_NE(saved, 0u);
  KORAPI_CONTEXT* context = UtilGetContextFromHandle(saved);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->access, KOR_ACC_READ_WRITE);
  controllers()[0]->asyncRescanActive = true;
  host.resetCounts();
  systemConfig();
  systemConfig();
  EXPECT_EQ(controllers()[0]->getSavedWriteHandle(), saved);
  EXPECT_TRUE(controllers()[0]->asyncRescanActive);
  EXPECT_EQ(connections(2), "0/0 0/0");
  controllers()[0]->closeSavedWriteHandle();
  EXPECT_EQ(connections(2), "0/1 0/0");
}

TEST_F(SystemBuildTest, NodesTraceTheirMakingAndEnd) {
  addController(0, 0xA1, "Kestrel R8");
  const uint32_t saved = universalDebugFlag;
  universalDebugFlag = 0x30;
  testing::internal::CaptureStderr();
  systemConfig();
  systemConfig();
  universalDebugFlag = saved;
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Constructing AdapterC\nConstructing KorAdapterC\n"), std::string::npos) << err;
  // The controller's children (its channels) go between its two classes' lines.
  const size_t controllerEnds = err.find("Destructing KorAdapterC\n");
  ASSERT_NE(controllerEnds, std::string::npos) << err;
  const size_t baseEnds = err.find("Destructing AdapterC\n", controllerEnds);
  ASSERT_NE(baseEnds, std::string::npos) << err;
  const std::string between = err.substr(controllerEnds + 24, baseEnds - controllerEnds - 24);
  EXPECT_EQ(between.find("Adapter"), std::string::npos) << err;
}

}  // namespace
