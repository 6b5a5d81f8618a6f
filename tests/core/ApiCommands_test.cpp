/*
 * Runs the API commands through Execute and checks the return code, the out and err text, and
 * which typed operation was reached with which arguments. A Node registers doubles that record
 * their calls in its log and answer the code set there. The first test walks kRows for parameter
 * reading; the second walks kCommands for names, flags and the handling of the writers, running
 * each command once without an out block and once with prefilled blocks. The last two cover the
 * commands that answer from their own node and the typed form of getTasks. A newly registered
 * command needs an entry in kCommands, because the second test compares the counts.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/ApiCommands.h"
#include "core/StorObjectC.h"
#include "support/RecordingCommands.h"

namespace {

using quenvex_test::CommandLog;
using quenvex_test::registerRecordingCommands;

// A node with every command on it, the doubles recording into log.
struct Node {
  StorObjectC node;
  // Works both ways: the doubles append their calls here, and a test sets code and errText before
  // Execute to choose what the operation answers and writes.
  CommandLog log;
  // The doubles join the commands that the node makes on itself, so one lookup by name finds both
  // kinds.
  Node() { registerRecordingCommands(node, log); }
  ApiMethod* command(const char* name) { return node.getApiMethod(name); }
};

std::string textOf(const ApiParameterWriter& w) {
  const VStream& s = w.stream();
  // The length comes from Position() and not from a terminator, because some commands leave their
  // text unterminated. A writer without a block has null data and reads as empty text.
  return s.Data() != nullptr ? std::string(s.Data(), s.Position()) : std::string();
}

// ---- what each command does with its parameters ------------------------------------------

struct Row {
  const char* command;
  // Null and "" are different cases: "" attaches a text of length 0. For createGlobalSpare, ""
  // reaches the operation and gives 0, while null gives -2 with no call.
  const char* fragment;  // null: no parameter text attached
  // Compared as exact text with the joined log, so the doubles' formatting is part of the
  // expectation: a null string appears as null without quotes, an empty one as a pair of quotes.
  const char* calls;     // what reached the typed operation ("" for nothing)
  // What Execute returns. Where the operation is reached it is the operation's own code, so it
  // equals opCode; where it is not, it is the command's own answer, such as -2 for a missing
  // parameter.
  int32_t code;
  // Checked in each row that does not throw, so the default demands that nothing is written to
  // err.
  const char* err = "";
  const char* out = nullptr;  // null: not checked
  int32_t opCode = 0;         // what the typed operation answers
  // For these rows only the exception and the absence of a call are checked; code, err and out are
  // ignored.
  bool throws = false;        // the fragment is malformed: SimpleXmlException passes
};

// Expected when no param element has a fix attribute, which includes a fix found in an exec
// element. A fix without a value counts as given and does not lead here.
const char* const kFixMissing = R"(<badParam description="Must pass in fix variable" value="0"/>)";
const char* const kVerifyMissing = R"(<badParam description="Must pass in verify variable" value="0"/>)";
// Expected both for an absent hdtask and for a first hdtask of 0: the command cannot tell the two
// apart, and a later hdtask of 3 does not help.
const char* const kNoTask = R"(<badParam description="No task specified" value="0"/>)";

// Rows are independent, as each gets its own Node. Rows that repeat an attribute pin which
// occurrence wins: stripeSize 64 then 1 passes 64, the first, while deviceState 3 then 4 passes 4,
// the last. An attribute without a value reads as 0 for a number and as null for a string.
// Unsigned values wrap, so highOffset -1 arrives as 4294967295. In the createDedicatedSpare row
// with several drives, 2 is replaced by 3 before adapter 5 completes the pair, and the final 4
// finds no adapter and adds nothing.
const Row kRows[] = {
    // Library-level commands.
    {"buildConfig", nullptr, "buildConfig()", 0},
    {"buildConfig", nullptr, "buildConfig()", -13, "", nullptr, -13},
    {"getControllerCount", nullptr, "getControllerCount()", 0, "", "<param controllerCount=\"2\"/>\n"},
    // A failure answers -5 with the operation's api element and a count of 0.
    {"getControllerCount", "", "getControllerCount()", -5, R"(<api method="KorEnumAdapters" returnCode="-5"/>)",
     "<param controllerCount=\"0\"/>\n", -5},

    // synchronizeLogicalDrive: fix, first, true only for "true".
    {"synchronizeLogicalDrive", R"(<param fix="true"/>)", "synchronizeLogicalDrive(true)", 0, "", ""},
    {"synchronizeLogicalDrive", R"(<param fix="false"/>)", "synchronizeLogicalDrive(false)", 0},
    {"synchronizeLogicalDrive", R"(<param fix="TRUE"/>)", "synchronizeLogicalDrive(false)", 0},
    {"synchronizeLogicalDrive", R"(<param fix="true"/><param fix="false"/>)", "synchronizeLogicalDrive(true)", 0},
    // An attribute without a value is given; its string is null, so not "true".
    {"synchronizeLogicalDrive", R"(<param fix/><param fix="true"/>)", "synchronizeLogicalDrive(false)", 0},
    {"synchronizeLogicalDrive", R"(<param fix="true"/>)", "synchronizeLogicalDrive(true)", -9, "", nullptr, -9},
    {"synchronizeLogicalDrive", R"(<param other="true"/>)", "", -2, kFixMissing},
    {"synchronizeLogicalDrive", R"(<exec fix="true"/>)", "", -2, kFixMissing},
    {"synchronizeLogicalDrive", R"(<param fix/>)", "synchronizeLogicalDrive(false)", 0},
    {"synchronizeLogicalDrive", R"(<param fix="tr)", "synchronizeLogicalDrive(false)", 0},
    {"synchronizeLogicalDrive", "", "", -2, kFixMissing},
    {"synchronizeLogicalDrive", nullptr, "", -2},
    {"synchronizeLogicalDrive", R"(<param fix=true/>)", "", 0, "", nullptr, 0, true},

    {"deleteLogicalDrive", nullptr, "deleteLogicalDrive()", 0, "", ""},
    {"deleteLogicalDrive", "", "deleteLogicalDrive()", -6, "", "", -6},

    // setLogicalDriveName: name, first, null when missing.
    {"setLogicalDriveName", R"(<param name="Data 1"/>)", R"(setLogicalDriveName("Data 1"))", 0},
    {"setLogicalDriveName", R"(<param name="a"/><param name="b"/>)", R"(setLogicalDriveName("a"))", 0},
    {"setLogicalDriveName", R"(<param nome="a"/>)", "setLogicalDriveName(null)", 0},
    {"setLogicalDriveName", R"(<param name/>)", "setLogicalDriveName(null)", 0},
    {"setLogicalDriveName", nullptr, "", -2},

    // createLogicalDrive and modifyLogicalDrive: the whole fragment read as a LogicalDriveSpec.
    {"createLogicalDrive",
     R"(<param raidLevel="5" stripeSize="128" readCache="1" writeCache="0" initMethod="1" taskPriority="3" )"
     R"(logicalName="Vol"/><ChunkSpec channelID="0" deviceID="1" startBlock="0" numBlocks="1000" groupNum="0" )"
     R"(chunkType="1"/><ChunkSpec deviceID="2" chunkType="1"/>)",
     R"(createLogicalDrive(raid=5 stripe=128 read=1 write=0 init=1 priority=3 name="Vol" chunks=[)"
     R"(channel=0 device=1 start=0 num=1000 group=0 type=1; channel=0 device=2 start=0 num=1000 group=0 type=1]))",
     0},
    {"createLogicalDrive", "", R"(createLogicalDrive(raid=2147483647 stripe=1 read=2 write=2 init=0 priority=2 name="" chunks=[]))", 0},
    {"createLogicalDrive", nullptr, "", -2},
    {"modifyLogicalDrive", R"(<param raidLevel="1"/>)",
     R"(modifyLogicalDrive(raid=1 stripe=1 read=2 write=2 init=0 priority=2 name="" chunks=[]))", 0},
    {"modifyLogicalDrive", nullptr, "", -2},

    // increaseLogicalDriveSize: chunks as in createLogicalDrive, taskPriority last, default 2.
    {"increaseLogicalDriveSize",
     R"(<ChunkSpec channelID="0" deviceID="3" startBlock="10" numBlocks="20" groupNum="1" chunkType="2"/>)"
     R"(<param taskPriority="1"/><param taskPriority="4"/>)",
     "increaseLogicalDriveSize([channel=0 device=3 start=10 num=20 group=1 type=2],4)", 0},
    {"increaseLogicalDriveSize", R"(<ChunkSpec channelID="0" deviceID="3" taskPriority="1"/>)",
     "increaseLogicalDriveSize([],2)", 0},
    {"increaseLogicalDriveSize", R"(<ChunkSpec logicalDriveID="4" chunkType="3"/><param taskPriority="-1"/>)",
     "increaseLogicalDriveSize([logicalDrive=4 start=0 num=0 group=0 type=3],-1)", 0},
    {"increaseLogicalDriveSize", nullptr, "", -2},

    // initializeLogicalDrive: five unsigned values, last, all required in this order.
    {"initializeLogicalDrive",
     R"(<param highBlocks="1" lowBlocks="2" highOffset="3" lowOffset="4" blockMultiplier="5"/>)",
     "initializeLogicalDrive(1,2,3,4,5)", 0, "", ""},
    {"initializeLogicalDrive",
     R"(<param highBlocks="1" lowBlocks="0xFFFFFFFF" highOffset="-1" lowOffset="4" blockMultiplier="5"/>)"
     R"(<param highBlocks="9"/>)",
     "initializeLogicalDrive(9,4294967295,4294967295,4,5)", 0},
    {"initializeLogicalDrive", R"(<param lowBlocks="2" highOffset="3" lowOffset="4" blockMultiplier="5"/>)", "", -2,
     R"(<badParam description="Must pass in highBlocks variable" value="0"/>)"},
    {"initializeLogicalDrive", R"(<param highBlocks="1" highOffset="3" lowOffset="4" blockMultiplier="5"/>)", "", -2,
     R"(<badParam description="Must pass in lowBlocks variable" value="0"/>)"},
    {"initializeLogicalDrive", R"(<param highBlocks="1" lowBlocks="2" lowOffset="4" blockMultiplier="5"/>)", "", -2,
     R"(<badParam description="Must pass in highOffset variable" value="0"/>)"},
    {"initializeLogicalDrive", R"(<param highBlocks="1" lowBlocks="2" highOffset="3" blockMultiplier="5"/>)", "", -2,
     R"(<badParam description="Must pass in lowOffset variable" value="0"/>)"},
    {"initializeLogicalDrive", R"(<param highBlocks="1" lowBlocks="2" highOffset="3" lowOffset="4"/>)", "", -2,
     R"(<badParam description="Must pass in blockMultiplier variable" value="0"/>)"},
    {"initializeLogicalDrive", R"(<param blockMultiplier="5"/>)", "", -2,
     R"(<badParam description="Must pass in highBlocks variable" value="0"/>)"},
    {"initializeLogicalDrive", nullptr, "", -2},

    // setStripeSize: first, signed; absent or 1 gives -2 without a message.
    {"setStripeSize", R"(<param stripeSize="64"/>)", "setStripeSize(64)", 0},
    {"setStripeSize", R"(<param stripeSize="64"/><param stripeSize="1"/>)", "setStripeSize(64)", 0},
    {"setStripeSize", R"(<param stripeSize="-3"/>)", "setStripeSize(-3)", 0},
    {"setStripeSize", R"(<param stripeSize="1"/>)", "", -2},
    {"setStripeSize", R"(<param stripeSize/><param stripeSize="4"/>)", "setStripeSize(0)", 0},
    {"setStripeSize", R"(<param size="4"/>)", "", -2},
    {"setStripeSize", nullptr, "", -2},

    // setLogicalDriveCache: both signed, last, read tested first.
    {"setLogicalDriveCache", R"(<param readCacheSetting="1" writeCacheSetting="0"/>)", "setLogicalDriveCache(1,0)", 0,
     "", ""},
    {"setLogicalDriveCache", R"(<param readCacheSetting="1"/><param readCacheSetting="-1" writeCacheSetting="3"/>)",
     "setLogicalDriveCache(-1,3)", 0},
    {"setLogicalDriveCache", R"(<param writeCacheSetting="0"/>)", "", -2,
     R"(<badParam description="Must pass in readCacheSetting variable" value="0"/>)"},
    {"setLogicalDriveCache", R"(<param readCacheSetting="0"/>)", "", -2,
     R"(<badParam description="Must pass in writeCacheSetting variable" value="0"/>)"},
    {"setLogicalDriveCache", "", "", -2, R"(<badParam description="Must pass in readCacheSetting variable" value="0"/>)"},
    {"setLogicalDriveCache", nullptr, "", -2},

    // setLogicalDriveState: first, signed, default 2.
    {"setLogicalDriveState", R"(<param state="5"/><param state="6"/>)", "setLogicalDriveState(5)", 0},
    {"setLogicalDriveState", R"(<param state="-1"/>)", "setLogicalDriveState(-1)", 0},
    {"setLogicalDriveState", R"(<param status="5"/>)", "setLogicalDriveState(2)", 0},
    {"setLogicalDriveState", nullptr, "", -2},

    {"restartLogicalDriveMigration", "", "restartLogicalDriveMigration()", 0},
    {"restartLogicalDriveMigration", nullptr, "", -2},

    {"getEvents", nullptr, "getEvents()", 0},
    {"getTasks", nullptr, "getTasks()", 0},

    // setTaskPriority: both unsigned, last; the second message names priorityLevel.
    {"setTaskPriority", R"(<param taskID="7" taskPriority="3"/>)", "setTaskPriority(7,3)", 0},
    {"setTaskPriority", R"(<param taskID="7"/><param taskID="8"/><param taskPriority="1"/>)", "setTaskPriority(8,1)",
     0},
    {"setTaskPriority", R"(<param taskPriority="1"/>)", "", -2,
     R"(<badParam description="Must pass in taskID variable" value="0"/>)"},
    {"setTaskPriority", R"(<param taskID="1" priorityLevel="1"/>)", "", -2,
     R"(<badParam description="Must pass in priorityLevel variable" value="0"/>)"},
    {"setTaskPriority", nullptr, "", -2},

    // abortTask: last, unsigned, required without a message.
    {"abortTask", R"(<param taskID="1"/><param taskID="12"/>)", "abortTask(12)", 0},
    {"abortTask", R"(<param taskId="1"/>)", "", -2},
    {"abortTask", R"(<param taskID="5"/><param taskID/>)", "abortTask(0)", 0},
    {"abortTask", nullptr, "", -2},

    {"createGlobalSpare", "", "createGlobalSpare()", 0},
    {"createGlobalSpare", nullptr, "", -2},

    // createDedicatedSpare: complete pairs, in either order; the address keeps its values.
    {"createDedicatedSpare", R"(<param logicalDriveID="3"/><param adapterID="0"/>)",
     "createDedicatedSpare([adapter=0 logicalDrive=3])", 0},
    {"createDedicatedSpare",
     R"(<param adapterID="0" logicalDriveID="1"/><param logicalDriveID="2"/><param logicalDriveID="3"/>)"
     R"(<param adapterID="5"/><param logicalDriveID="4"/>)",
     "createDedicatedSpare([adapter=0 logicalDrive=1; adapter=5 logicalDrive=3])", 0},
    {"createDedicatedSpare", R"(<param adapterID="0"/>)", "", -2},
    {"createDedicatedSpare", R"(<param adapterID="0" logicalDriveID/>)", "createDedicatedSpare([adapter=0 logicalDrive=0])",
     0},
    {"createDedicatedSpare", nullptr, "", -2},

    {"deleteSpare", "", "deleteSpare()", 0},
    {"deleteSpare", nullptr, "", -2},
    {"createCandidateSpare", "", "createCandidateSpare()", 0},
    {"createCandidateSpare", nullptr, "", -2},
    {"testAllSpares", nullptr, "testAllSpares(0)", 0},

    // Physical devices.
    {"setDeviceState", R"(<param deviceState="3"/><param deviceState="4"/>)", "setDeviceState(4)", 0},
    {"setDeviceState", "", "setDeviceState(0)", 0},
    {"setDeviceState", nullptr, "", -2},
    {"identifyDevice", R"(<param enumOption="1"/>)", "identifyDevice(1)", 0},
    {"identifyDevice", R"(<param enumOption/>)", "identifyDevice(0)", 0},
    {"identifyDevice", nullptr, "", -2},
    {"downHardDrive", R"(<param forceDown="-1"/>)", "downHardDrive(true)", 0},
    {"downHardDrive", R"(<param forceDown="0"/><param forceDown="1"/>)", "downHardDrive(false)", 0},
    {"downHardDrive", R"(<param forceDown="yes"/>)", "downHardDrive(false)", 0},
    {"downHardDrive", "", "downHardDrive(false)", 0},
    {"downHardDrive", nullptr, "", -2},
    {"initializeHardDrive", "", "initializeHardDrive()", 0},
    {"initializeHardDrive", nullptr, "", -2},
    {"startHardDriveTask", R"(<param hdtask="3"/><param hdtask="0"/>)", "startHardDriveTask(3)", 0},
    {"startHardDriveTask", R"(<param hdtask="0"/><param hdtask="3"/>)", "", -2, kNoTask},
    {"startHardDriveTask", "", "", -2, kNoTask},
    {"startHardDriveTask", nullptr, "", -2},

    // Controllers.
    {"startBatteryCalibration", nullptr, "startBatteryCalibration()", 0},
    {"setAlarmState", R"(<param alarmStateIN="ALARM_ENABLED"/>)", "setAlarmState(1)", 0},
    {"setAlarmState", R"(<param alarmStateIN="ALARM_DISABLED"/>)", "setAlarmState(2)", 0},
    {"setAlarmState", R"(<param alarmStateIN="ALARM_QUIET"/><param alarmStateIN="ALARM_SOUND"/>)",
     "setAlarmState(3)", 0},
    {"setAlarmState", R"(<param alarmStateIN="ALARM_SOUND"/>)", "setAlarmState(4)", 0},
    {"setAlarmState", R"(<param alarmStateIN="alarm_sound"/>)", "", -2},
    {"setAlarmState", R"(<param alarmStateIN="x"/><param alarmStateIN="ALARM_SOUND"/>)", "", -2},
    {"setAlarmState", R"(<param alarmStateIN/>)", "", -2},
    {"setAlarmState", nullptr, "", -2},
    {"syncRescan", nullptr, "syncRescan()", 0},
    {"asyncRescan", nullptr, "asyncRescan()", 0},
    {"setControllerDataScrubbing", R"(<param verify="true"/>)", "setControllerDataScrubbing(true)", 0},
    {"setControllerDataScrubbing", R"(<param verify="1"/><param verify="true"/>)",
     "setControllerDataScrubbing(false)", 0},
    {"setControllerDataScrubbing", R"(<param verify/>)", "setControllerDataScrubbing(false)", 0},
    {"setControllerDataScrubbing", R"(<param other="true"/>)", "", -2, kVerifyMissing},
    {"setControllerDataScrubbing", nullptr, "", -2},
    {"setControllerDataScrubbingRate", R"(<param taskPriority="3"/><param taskPriority="1"/>)",
     "setControllerDataScrubbingRate(3)", 0},
    {"setControllerDataScrubbingRate", "", "setControllerDataScrubbingRate(0)", 0},
    {"setControllerDataScrubbingRate", nullptr, "", -2},
    {"pauseResumeIO", R"(<param timeout="0x10"/>)", "pauseResumeIO(16)", 0},
    {"pauseResumeIO", "", "pauseResumeIO(0)", 0},
    {"pauseResumeIO", nullptr, "", -2},
    {"upgradeControllerFirmware", R"(<param baseFilename="fw.bin"/><param baseFilename="x"/>)",
     R"(upgradeFirmware("fw.bin"))", 0},
    {"upgradeControllerFirmware", "", R"(upgradeFirmware(""))", 0},
    {"upgradeControllerFirmware", R"(<param baseFilename/>)", "upgradeFirmware(null)", 0},
    {"upgradeControllerFirmware", nullptr, "", -2},
    // Not available through Execute: -1, writing nothing.
    {"getControllerLog", R"(<param type="1"/>)", "", -1, "", ""},
    {"getControllerLog", nullptr, "", -2},
    {"scsiPassThru", "", "", -1, "", ""},
    {"scsiPassThru", nullptr, "", -2},

    // Disk sets: triples of ids, any order; an incomplete triple adds nothing.
    {"createDiskSet", R"(<param adapterID="0" channelID="1" deviceID="2"/><param adapterID="0" channelID="1"/>)",
     "createDiskSet([adapter=0 channel=1 device=2],null)", 0},
    {"createDiskSet",
     R"(<param label="a"/><param deviceID="2"/><param channelID="1"/><param adapterID="0" label="b"/>)",
     R"(createDiskSet([adapter=0 channel=1 device=2],"b"))", 0},
    {"createDiskSet", R"(<param label/>)", "createDiskSet([],null)", 0},
    {"createDiskSet", nullptr, "", -2},
    {"addDrivesToDiskSet",
     R"(<param adapterID="0" channelID="1" deviceID="2"/><param deviceID="3" channelID="1" adapterID="0"/>)",
     "addDrivesToDiskSet([adapter=0 channel=1 device=2; adapter=0 channel=1 device=3])", 0},
    {"addDrivesToDiskSet", "", "addDrivesToDiskSet([])", 0},
    {"addDrivesToDiskSet", nullptr, "", -2},
    {"removeDrivesFromDiskSet", R"(<param adapterID="1" channelID="0" deviceID="4"/>)",
     "removeDrivesFromDiskSet([adapter=1 channel=0 device=4])", 0},
    {"removeDrivesFromDiskSet", nullptr, "", -2},
    {"setDiskSetOwnership", R"(<param owner="1"/><param owner="2"/>)", "setDiskSetOwnership(2)", 0},
    {"setDiskSetOwnership", R"(<param owner="1"/><param owner/>)", "setDiskSetOwnership(0)", 0},
    {"setDiskSetOwnership", "", "", -2},
    {"setDiskSetOwnership", nullptr, "", -2},
    {"setDiskSetName", R"(<param name="a"/><param name="b"/>)", R"(setDiskSetName("b"))", 0},
    {"setDiskSetName", R"(<param name="a"/><param name/>)", "setDiskSetName(null)", 0},
    {"setDiskSetName", "", "", -2},
    {"setDiskSetName", nullptr, "", -2},
    {"setDiskSetSpareEnabled", R"(<param spareEnabled="2"/>)", "setDiskSetSpareEnabled(true)", 0},
    {"setDiskSetSpareEnabled", R"(<param spareEnabled="1"/><param spareEnabled="0"/>)",
     "setDiskSetSpareEnabled(false)", 0},
    {"setDiskSetSpareEnabled", "", "", -2},
    {"setDiskSetSpareEnabled", nullptr, "", -2},
    {"deleteDiskSet", "", "deleteDiskSet()", 0},
    {"deleteDiskSet", nullptr, "", -2},
    {"deleteAllArrays", "", "deleteAllArrays()", 0},
    {"deleteAllArrays", nullptr, "", -2},

    // supportsMethod, complete: asks the owner node.
    {"supportsMethod", R"(<param methodName="getObject"/>)", "", 0, "", "<param supported=\"true\"/>\n"},
    {"supportsMethod", R"(<param methodName="noSuchMethod"/>)", "", 0, "", "<param supported=\"false\"/>\n"},
    {"supportsMethod", R"(<param methodName/>)", "", 0, "", "<param supported=\"false\"/>\n"},
    {"supportsMethod", R"(<param name="getObject"/>)", "", -2,
     R"(<badParam description="Must pass in methodName variable" value="0"/>)", ""},
    {"supportsMethod", nullptr, "", -2, "", ""},
};

// Every row shares the same assertions, so adding a case means adding a row. Most checks are
// EXPECTs, which lets one run report every mismatch of every row.
TEST(ApiCommands, EveryCommandReadsItsParametersAndCallsItsOperation) {
  for (const Row& row : kRows) {
    // Failures in this loop all point at the same source lines; the trace tells which command and
    // fragment failed.
    SCOPED_TRACE(std::string(row.command) + " " + (row.fragment ? row.fragment : "(no reader)"));
    // A new Node for each row starts with an empty log, so neither calls nor a configured failure
    // carry over from the row before.
    Node n;
    // Rows that expect no call leave opCode at 0, so a -2 there can only come from the command
    // itself and not from the double.
    n.log.code = row.opCode;
    // Only the failing getControllerCount row uses -5. The double writes this element to err, and
    // the row expects the command to let it through unchanged.
    if (row.opCode == -5) n.log.errText = R"(<api method="KorEnumAdapters" returnCode="-5"/>)";
    ApiMethod* command = n.command(row.command);
    // An ASSERT, because the pointer is used below; a missing command ends the whole test, not
    // just this row.
    ASSERT_NE(command, nullptr);

    // The parser gets a copy of exactly the fragment's size, as the entry points give it.
    // (An empty fragment is attached text all the same.)
    std::unique_ptr<char[]> text;
    // Declared after the text, so the reader is destroyed before the buffer it was given.
    std::unique_ptr<ApiParameterReader> params;
    if (row.fragment != nullptr) {
      // The terminating zero is neither counted nor copied. A parser that ran past the given size
      // would leave the allocation, which a memory checker can report; the row whose fragment
      // breaks off inside the value of fix depends on this limit most.
      const size_t size = std::strlen(row.fragment);
      text.reset(new char[size]);
      std::memcpy(text.get(), row.fragment, size);
      params.reset(new ApiParameterReader(text.get(), static_cast<uint32_t>(size)));
    } else {
      // A reader made without text stands for a caller that attached no parameters, the case many
      // commands answer with -2.
      params.reset(new ApiParameterReader());
    }
    ApiParameterWriter out(256);
    ApiParameterWriter err(256);
    // Handled apart because Execute returns no code here. The log check shows that the malformed
    // fragment was found before the operation was called.
    if (row.throws) {
      EXPECT_THROW(command->Execute(*params, out, err), SimpleXmlException);
      EXPECT_EQ(n.log.joined(), row.calls);
      continue;
    }
    EXPECT_EQ(command->Execute(*params, out, err), row.code);
    EXPECT_EQ(n.log.joined(), row.calls);
    EXPECT_EQ(textOf(err), row.err);
    // An empty string is a real expectation that out stays empty, as in the deleteLogicalDrive
    // rows; only null skips the check.
    if (row.out != nullptr) {
      EXPECT_EQ(textOf(out), row.out);
    }
  }
}

// ---- names, destructive flags and the common steps ----------------------------------------

struct Entry {
  const char* name;
  // Must match isDestructive() of the registered command, and so pins the flag that enumMethods
  // reports to callers.
  bool destructive;
  // O: -14 without an out block; D: out discarded, out and err terminated; E: err terminated;
  // R: -2 without parameter text. getControllerCount discards and terminates both after its
  // call, deleteLogicalDrive too; getControllerLog and scsiPassThru answer -2 without a reader.
  const char* steps;
};

// Has to be the complete list of the node's commands. Letters combine: "ODR" for
// synchronizeLogicalDrive means -14 without an out block, otherwise out is discarded and both
// texts are terminated, and then -2 without parameter text. A missing letter is checked as well:
// without O the code must not be -14, without D the old out text must survive unterminated, and
// without D or E err must stay unterminated.
const Entry kCommands[] = {
    {"enumMethods", false, ""},
    {"getObject", false, ""},
    {"getObjectTree", false, ""},
    {"buildConfig", false, ""},
    {"getControllerCount", false, "OD"},
    {"synchronizeLogicalDrive", false, "ODR"},
    {"deleteLogicalDrive", false, "OD"},
    {"setLogicalDriveName", false, "ER"},
    {"createLogicalDrive", false, "R"},
    {"modifyLogicalDrive", false, "ER"},
    {"increaseLogicalDriveSize", false, "ER"},
    {"initializeLogicalDrive", false, "DR"},
    {"setStripeSize", false, "ER"},
    {"setLogicalDriveCache", false, "ODR"},
    {"setLogicalDriveState", true, "DR"},
    {"restartLogicalDriveMigration", false, "DR"},
    {"getEvents", false, "D"},
    {"getTasks", false, "D"},
    {"setTaskPriority", false, "ER"},
    {"abortTask", false, "ER"},
    {"createGlobalSpare", false, "ER"},
    {"createDedicatedSpare", false, "ER"},
    {"deleteSpare", false, "ER"},
    {"createCandidateSpare", true, "DR"},
    {"testAllSpares", true, "D"},
    {"setDeviceState", false, "ER"},
    {"identifyDevice", false, "ER"},
    {"downHardDrive", true, "DR"},
    {"initializeHardDrive", true, "DR"},
    {"startHardDriveTask", false, "DR"},
    {"startBatteryCalibration", false, "D"},
    {"setAlarmState", false, "ER"},
    {"syncRescan", false, "D"},
    {"asyncRescan", false, "D"},
    {"setControllerDataScrubbing", false, "DR"},
    {"setControllerDataScrubbingRate", false, "DR"},
    {"pauseResumeIO", true, "DR"},
    {"upgradeControllerFirmware", true, "DR"},
    {"getControllerLog", true, "DR"},
    {"scsiPassThru", true, "DR"},
    {"createDiskSet", false, "DR"},
    {"addDrivesToDiskSet", true, "DR"},
    {"removeDrivesFromDiskSet", false, "DR"},
    {"setDiskSetOwnership", false, "DR"},
    {"setDiskSetName", false, "DR"},
    {"setDiskSetSpareEnabled", false, "DR"},
    {"deleteDiskSet", false, "DR"},
    {"deleteAllArrays", false, "DR"},
    {"supportsMethod", false, "DR"},
};

// The order of the letters does not matter. The step must be a real letter, since strchr would
// also find the terminating zero.
bool has(const char* steps, char step) { return std::strchr(steps, step) != nullptr; }

TEST(ApiCommands, NamesFlagsAndCommonSteps) {
  // Used only for lookups and flags. The commands are run on other nodes, so their logs start
  // empty.
  Node names;
  // Finds commands that are registered but not listed; the loop below finds those that are listed
  // but not registered.
  EXPECT_EQ(names.node.getApiMethods().size(), sizeof(kCommands) / sizeof(kCommands[0]));
  // These answer from the node itself and reach no double, so the check for exactly one logged
  // call does not apply to them.
  const std::set<std::string> complete = {"enumMethods", "getObject", "getObjectTree", "supportsMethod"};

  for (const Entry& e : kCommands) {
    SCOPED_TRACE(e.name);
    ApiMethod* registered = names.command(e.name);
    ASSERT_NE(registered, nullptr);
    EXPECT_STREQ(registered->getName(), e.name);
    EXPECT_EQ(registered->isDestructive(), e.destructive);

    {  // O: an out writer without a block, before anything else.
      // Separate from the node used further down, so the empty log checked here belongs to this
      // one call.
      Node n;
      ApiParameterReader params;
      ApiParameterWriter out(nullptr, 0);
      ApiParameterWriter err(64);
      // Neither an out block nor parameter text is given, which also fixes the order of the two
      // tests: synchronizeLogicalDrive has both O and R and must answer -14, not -2.
      const int32_t code = n.command(e.name)->Execute(params, out, err);
      if (has(e.steps, 'O')) {
        EXPECT_EQ(code, -14);
        EXPECT_EQ(n.log.joined(), "");
        // The refusal comes before any message is written, so the caller learns of it from the
        // code alone.
        EXPECT_EQ(err.stream().Position(), 0u);
      } else {
        // Without O the command may succeed or fail for another reason, such as -2 for the missing
        // parameters; only -14 is ruled out.
        EXPECT_NE(code, -14);
      }
    }

    // D, E and R, seen in caller blocks that already hold text, without parameter text.
    Node n;
    // The checks below read this array at the writer's position, so the longest output must fit in
    // it. That includes the trees of getObject and getObjectTree, which are written behind the old
    // text.
    char outBlock[8192];
    char errBlock[64];
    // The fill makes a terminator visible: in a zeroed block, text would look terminated even if
    // the command had written no zero.
    std::memset(outBlock, '#', sizeof outBlock);
    std::memset(errBlock, '#', sizeof errBlock);
    ApiParameterWriter out(outBlock, sizeof outBlock);
    ApiParameterWriter err(errBlock, sizeof errBlock);
    // Text already present tells a command that discards it from one that appends. putRaw must add
    // no terminator of its own, or the '#' checks below would fail.
    out.putRaw("stale");
    err.putRaw("old");
    ApiParameterReader params;
    const int32_t code = n.command(e.name)->Execute(params, out, err);

    const std::string outText = textOf(out);
    // New output may have replaced the old text, so only the absence of "stale" is required. The
    // terminator is expected directly behind whatever the writer now holds.
    if (has(e.steps, 'D')) {
      EXPECT_EQ(outText.find("stale"), std::string::npos) << outText;
      EXPECT_EQ(outBlock[out.stream().Position()], '\0');
    } else {
      // Old text must still be at the front, with any new output behind it. The byte after the end
      // must still be the fill, which proves that the command wrote no terminator.
      EXPECT_EQ(outText.compare(0, 5, "stale"), 0) << outText;
      EXPECT_EQ(outBlock[out.stream().Position()], '#');
    }
    // Holds for every command, D included: err may be terminated but what the caller had in it is
    // kept. It also shows that missing parameter text is answered without a message.
    EXPECT_EQ(textOf(err), "old");
    // Index 3 is the byte directly behind "old". Both D and E put a zero there; otherwise the fill
    // remains.
    EXPECT_EQ(errBlock[3], has(e.steps, 'D') || has(e.steps, 'E') ? '\0' : '#');
    // The missing text has to be noticed before the operation runs, so the log must be empty. D or
    // E still apply to these commands, which means their writers are prepared before this test.
    if (has(e.steps, 'R')) {
      EXPECT_EQ(code, -2);
      EXPECT_EQ(n.log.joined(), "");
    } else if (complete.count(e.name) == 0) {
      // Commands that need no parameter text, such as getEvents or syncRescan, must reach their
      // operation exactly once.
      EXPECT_EQ(n.log.calls.size(), 1u);
    }
  }
}

// ---- the complete commands and the second getTasks ----------------------------------------

TEST(ApiCommands, CompleteCommandsWriteTheOwnersMethodsAndTree) {
  StorObjectC node;  // makes enumMethods, getObject and getObjectTree on itself
  // The pointer is not kept because the constructor registers the command on the node; the last
  // line expected below shows that it arrived there.
  new ApiSupportsMethod(&node);
  ApiParameterReader params;
  // The method list is longer than 64 bytes, so this also requires that the writer holds more than
  // the size it was made with.
  ApiParameterWriter out(64);
  ApiParameterWriter err(64);
  // The list includes enumMethods itself, and each line carries the destructive flag as text. The
  // reader has no parameter text, which this command accepts.
  EXPECT_EQ(node.getApiMethod("enumMethods")->Execute(params, out, err), 0);
  EXPECT_EQ(textOf(out),
            "<method name=\"enumMethods\" destructive=\"false\" validInContext=\"true\"/>\n"
            "<method name=\"getObject\" destructive=\"false\" validInContext=\"true\"/>\n"
            "<method name=\"getObjectTree\" destructive=\"false\" validInContext=\"true\"/>\n"
            "<method name=\"supportsMethod\" destructive=\"false\" validInContext=\"true\"/>\n");

  // getObject and getObjectTree both write the owner's subtree as it writes itself.
  ApiParameterWriter expected(64);
  // Taken from the node and not spelled out, so the test follows changes in what a node writes. It
  // holds only while both commands give the same text as this call with 4 and 0.
  node.writeXmlTree(&expected, 4, 0);
  for (const char* name : {"getObject", "getObjectTree"}) {
    // A new writer for each command, because both append to what out already holds and the second
    // tree would otherwise follow the first.
    ApiParameterWriter tree(64);
    EXPECT_EQ(node.getApiMethod(name)->Execute(params, tree, err), 0);
    EXPECT_EQ(textOf(tree), textOf(expected)) << name;
  }
  // One err writer served all three commands, so this single check shows that none of them wrote a
  // message.
  EXPECT_EQ(textOf(err), "");
}

// Execute logs getTasks() without an argument, while this form logs "collection", so the log tells
// the two operations apart.
TEST(ApiCommands, TypedGetTasksFormIsTheSecondOperation) {
  Node n;
  // The lookup returns the base type. The cast is not checked at run time and is valid only while
  // the command registered as getTasks derives from ApiGetTasks.
  auto* tasks = static_cast<ApiGetTasks*>(n.command("getTasks"));
  TaskCollection collection;
  ApiParameterWriter err(64);
  // Calls the typed operation directly, so no parameter reader or out writer takes part; the tasks
  // go to the caller's collection and only err is a writer.
  EXPECT_EQ(tasks->getTasks(collection, err), 0);
  EXPECT_EQ(n.log.joined(), R"(getTasks("collection"))");
}

}  // namespace
