#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/QuenvexC.h"
#include "quenvex/quenvex.h"
#include "sim/SimHost.h"
#include "support/LibraryFixture.h"

namespace {

constexpr uint32_t U = Addr::NotSet;
const Addr kController0(0, U, U, U, U, U);
const Addr kLogical1(0, U, 1, U, U, U);
const Addr kDrive0(0, U, U, 0, 0, U);

struct FlatCase {
  const char* name;
  std::function<Ret()> call;
  const char* recorded;  // what the recording double on the node saw
};

std::vector<FlatCase> forwardingCases() {
  static LogicalDriveSpec spec(EnumRaidLevel(1), EnumStripeSize(2), "m");
  static std::vector<ChunkSpec> chunks{ChunkSpec(0, 0, 0, 8, 0, EnumChunkType(1))};
  static AddrCollection members = [] {
    AddrCollection c;
    c.addAddr(Addr(0, U, U, 0, 0, U));
    return c;
  }();
  static SCSICommand command;
  static char logBuffer[16];
  static unsigned long logLength = 16;
  static bool supported = false;
  return {
      {"korxCreateLogicalDrive", [] { return korxCreateLogicalDrive(kController0, spec); }, nullptr},
      {"korxSetAlarmState", [] { return korxSetAlarmState(kController0, EnumAlarmState(3)); }, "setAlarmState(3)"},
      {"korxSyncRescan", [] { return korxSyncRescan(kController0); }, "syncRescan()"},
      {"korxAsyncRescan", [] { return korxAsyncRescan(kController0); }, "asyncRescan()"},
      {"korxSetControllerDataScrubbing", [] { return korxSetControllerDataScrubbing(kController0, true); },
       "setControllerDataScrubbing(true)"},
      {"korxSetControllerDataScrubbingRate",
       [] { return korxSetControllerDataScrubbingRate(kController0, EnumPriorityLevel(1)); },
       "setControllerDataScrubbingRate(1)"},
      {"korxTestAllSpares", [] { return korxTestAllSpares(kController0); }, "testAllSpares(0)"},
      {"korxUpgradeControllerFirmware", [] { return korxUpgradeControllerFirmware(kController0, "fw"); },
       "upgradeFirmware(\"fw\")"},
      {"korxSetLogicalDriveName", [] { return korxSetLogicalDriveName(kLogical1, "n"); }, "setLogicalDriveName(\"n\")"},
      {"korxSetLogicalDriveCache",
       [] { return korxSetLogicalDriveCache(kLogical1, EnumLogicalDriveCacheMode(1), EnumLogicalDriveCacheMode(2)); },
       "setLogicalDriveCache(1,2)"},
      {"korxSynchronizeLogicalDrive", [] { return korxSynchronizeLogicalDrive(kLogical1, false); },
       "synchronizeLogicalDrive(false)"},
      {"korxDeleteLogicalDrive", [] { return korxDeleteLogicalDrive(kLogical1); }, "deleteLogicalDrive()"},
      {"korxSetStripeSize", [] { return korxSetStripeSize(kLogical1, EnumStripeSize(4)); }, "setStripeSize(4)"},
      {"korxIncreaseLogicalDriveSize",
       [] { return korxIncreaseLogicalDriveSize(kLogical1, chunks, EnumPriorityLevel(2)); }, nullptr},
      {"korxModifyLogicalDrive", [] { return korxModifyLogicalDrive(kLogical1, spec); }, nullptr},
      {"korxInitializeLogicalDrive", [] { return korxInitializeLogicalDrive(kLogical1, 1, 2, 3, 4, 5); },
       "initializeLogicalDrive(1,2,3,4,5)"},
      {"korxRestartLogicalDriveMigration", [] { return korxRestartLogicalDriveMigration(kLogical1); },
       "restartLogicalDriveMigration()"},
      {"korxCreateDiskSet", [] { return korxCreateDiskSet(kController0, members, "s"); },
       "createDiskSet([adapter=0 channel=0 device=0],\"s\")"},
      {"korxAddDrivesToDiskSet", [] { return korxAddDrivesToDiskSet(kController0, members); },
       "addDrivesToDiskSet([adapter=0 channel=0 device=0])"},
      {"korxRemoveDrivesFromDiskSet", [] { return korxRemoveDrivesFromDiskSet(kController0, members); },
       "removeDrivesFromDiskSet([adapter=0 channel=0 device=0])"},
      {"korxSetDiskSetOwnership", [] { return korxSetDiskSetOwnership(kController0, EnumClusterState(2)); },
       "setDiskSetOwnership(2)"},
      {"korxSetDiskSetName", [] { return korxSetDiskSetName(kController0, "d"); }, "setDiskSetName(\"d\")"},
      {"korxDeleteDiskSet", [] { return korxDeleteDiskSet(kController0); }, "deleteDiskSet()"},
      {"korxSetDiskSetSpareEnabled", [] { return korxSetDiskSetSpareEnabled(kController0, true); },
       "setDiskSetSpareEnabled(true)"},
      {"korxDeleteArray", [] { return korxDeleteArray(kController0); }, "deleteDiskSet()"},
      {"korxDeleteAllArrays", [] { return korxDeleteAllArrays(kController0); }, "deleteAllArrays()"},
      {"korxSetDeviceState", [] { return korxSetDeviceState(kDrive0, EnumPhysicalDeviceState(5)); },
       "setDeviceState(5)"},
      {"korxCreateGlobalSpare", [] { return korxCreateGlobalSpare(kDrive0); }, "createGlobalSpare()"},
      {"korxCreateDedicatedSpare", [] { return korxCreateDedicatedSpare(kDrive0, members); },
       "createDedicatedSpare([adapter=0 channel=0 device=0])"},
      {"korxDeleteSpare", [] { return korxDeleteSpare(kDrive0); }, "deleteSpare()"},
      {"korxIdentifyDevice", [] { return korxIdentifyDevice(kDrive0, EnumIdentifyOption(1)); }, "identifyDevice(1)"},
      {"korxDownHardDrive", [] { return korxDownHardDrive(kDrive0, true); }, "downHardDrive(true)"},
      {"korxCreateCandidateSpare", [] { return korxCreateCandidateSpare(kDrive0); }, "createCandidateSpare()"},
      {"korxSetTaskPriority", [] { return korxSetTaskPriority(kController0, 4, EnumPriorityLevel(0)); },
       "setTaskPriority(4,0)"},
      {"korxAbortTask", [] { return korxAbortTask(kController0, 4); }, "abortTask(4)"},
      {"korxStartBatteryCalibration", [] { return korxStartBatteryCalibration(kController0); },
       "startBatteryCalibration()"},
      {"korxStartHardDriveTask", [] { return korxStartHardDriveTask(kDrive0, EnumHardDriveTask(2)); },
       "startHardDriveTask(2)"},
      {"korxInitializeHardDrive", [] { return korxInitializeHardDrive(kDrive0); }, "initializeHardDrive()"},
      {"korxGetControllerLog",
       [] { return korxGetControllerLog(kController0, EnumLogTypeRequest(1), logBuffer, logLength); },
       "getControllerLog(1,16)"},
      {"korxScsiPassThru", [] { return korxScsiPassThru(kDrive0, command); }, "scsiPassThru()"},
      {"korxPauseResumeIO", [] { return korxPauseResumeIO(kController0, 60); }, "pauseResumeIO(60)"},
      {"korxSetLogicalDriveState", [] { return korxSetLogicalDriveState(kLogical1, EnumLogicalDeviceState(3)); },
       "setLogicalDriveState(3)"},
      {"korxSupportsMethod", [] { return korxSupportsMethod(kController0, "syncRescan", supported); }, nullptr},
  };
}

class FlatEntryTest : public testing::Test {
 protected:
  void TearDown() override { korFinish(); }
};

TEST_F(FlatEntryTest, ForwardingFormsWithoutLibraryObjectAnswerMinus11) {
  ASSERT_EQ(gpQuenvex, nullptr);
  for (const FlatCase& c : forwardingCases()) {
    EXPECT_EQ(c.call(), Ret(-11)) << c.name;
    EXPECT_EQ(gpQuenvex, nullptr) << c.name << " must not make the library object";
  }
  std::vector<char> buffer(128);
  unsigned long length = buffer.size();
  EXPECT_EQ(korxGetEvents(kController0, 0, buffer.data(), length), Ret(-11));
  length = 63;
  EXPECT_EQ(korxGetEvents(kController0, 0, buffer.data(), length), Ret(-14)) << "-14 is tested first";
  EXPECT_EQ(korxGetEvents(kController0, 0, nullptr, length), Ret(-14));
  EXPECT_EQ(korxGetSystemConfig(buffer.data(), 63), Ret(-14));
  EXPECT_EQ(korxGetControllerCount(buffer.data(), 63), Ret(-14));
  EXPECT_EQ(gpQuenvex, nullptr);
}

TEST_F(FlatEntryTest, EveryFlatEntryReachesItsOperation) {
  unsigned long count = 0;
  korxGetControllerCount(count);  // a creating call
  ASSERT_NE(gpQuenvex, nullptr);
  quenvex_test::BuildScript script;
  quenvex_test::addTestLibraryCommands(gpQuenvex, script);

  std::vector<char> config(1 << 16);
  ASSERT_EQ(korxGetSystemConfig(config.data(), config.size()), Ret(0));
  EXPECT_EQ(std::string(config.data()).rfind("<Quenvex typeName=\"KorQuenvex\"", 0), 0u);
  std::vector<char> small(64);
  EXPECT_EQ(korxGetSystemConfig(small.data(), small.size()).getReturnCode(), -14) << "two controllers do not fit";
  ASSERT_EQ(korxBuildSystemConfig(), Ret(0));

  EXPECT_EQ(korxGetControllerCount(count), Ret(0));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(korxGetControllerCount(small.data(), small.size()), Ret(0));
  EXPECT_STREQ(small.data(), "<getControllerCount count=\"2\" />");

  for (const FlatCase& c : forwardingCases()) {
    script.log.calls.clear();
    EXPECT_EQ(c.call(), Ret(0)) << c.name;
    if (c.recorded != nullptr) {
      EXPECT_EQ(script.log.joined(), c.recorded) << c.name;
    }
  }
  EXPECT_EQ(korxDeleteLogicalDrive(Addr(9, U, U, U, U, U)), Ret(-12));
  EXPECT_EQ(korxSyncRescan(Addr(1, U, U, U, U, U)), Ret(-1));

  std::vector<char> buffer(256);
  unsigned long length = buffer.size();
  EXPECT_EQ(korxGetTasks(kController0, buffer.data(), length), Ret(0));
  EXPECT_EQ(length, 0u) << "the double writes no result";
  script.log.code = -5;
  script.log.errText = "<api returnCode=\"479\"/>";
  length = buffer.size();
  const Ret failed = korxGetEvents(kController0, 0, buffer.data(), length);
  EXPECT_EQ(failed.words[0], -5);
  EXPECT_EQ(failed.words[1], 479);
  EXPECT_EQ(length, 0u) << "a failing command reports no text";
}

TEST_F(FlatEntryTest, AValueLongerThanTheBufferIsAnOverflow) {
  unsigned long count = 0;
  korxGetControllerCount(count);
  ASSERT_NE(gpQuenvex, nullptr);
  quenvex_test::BuildScript script;
  script.firmwareVersion = std::string(300, 'v');
  quenvex_test::addTestLibraryCommands(gpQuenvex, script);
  std::vector<char> buffer(200 + 8, '#');
  EXPECT_EQ(korxGetSystemConfig(buffer.data(), 200).getReturnCode(), -14);
  EXPECT_EQ(buffer[0], 0) << "the caller sees an empty text";
  for (size_t i = 200; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '#') << "nothing past the buffer";
  std::vector<char> large(1 << 16);
  EXPECT_EQ(korxGetSystemConfig(large.data(), large.size()), Ret(0));
}

TEST_F(FlatEntryTest, FinishTwiceAndCreateAgain) {
  char command[] = "<exec method=\"getObject\"/>";
  char out[4096];
  unsigned long outLength = sizeof out;
  EXPECT_EQ(korExecute(command, sizeof command - 1, nullptr, 0, out, &outLength, nullptr, nullptr), 0)
      << "the first call makes the library object";
  EXPECT_EQ(std::string(out, outLength).rfind("<Quenvex ", 0), 0u);
  outLength = sizeof out;
  EXPECT_EQ(korExecute(command, sizeof command - 1, nullptr, 0, out, &outLength, nullptr, nullptr), -16)
      << "the first call cut the command text up";
  korFinish();
  EXPECT_EQ(gpQuenvex, nullptr);
  korFinish();
  EXPECT_EQ(korxDeleteLogicalDrive(kLogical1), Ret(-11));
  // Made anew, with its own commands: a host without controllers builds an empty tree.
  sim::ScratchRoot root;
  sim::SimHost host;
  host.install(root.path());
  const Ret built = korxBuildSystemConfig();
  EXPECT_EQ(built.words[0], 0);
  EXPECT_EQ(built.words[1], 3) << "KorEnumAdapters found no controller";
  EXPECT_NE(gpQuenvex, nullptr);
  korFinish();
  host.uninstall();
}

}  // namespace
