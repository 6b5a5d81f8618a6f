// What the controller-backed commands share: the worker's steps with the write-handle grabber,
// the converters, the texts and the tree helpers.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

#include "core/AdapterC.h"
#include "core/ApiCommands.h"
#include "core/ChannelC.h"
#include "core/ChunkC.h"
#include "core/DeviceInterfaceC.h"
#include "core/LogicalDriveC.h"
#include "core/PhysicalDeviceC.h"
#include "impl/KorCommandSupport.h"
#include "impl/KorGrabbers.h"
#include "system_fixture.h"

namespace {

// Most tests here start from a tree that systemConfig() has built over the simulated host, run a
// command through korRunWorker, and check the return code, the error text and the count of
// connections opened and closed. The build has to come first, because the controller nodes exist
// only after it. The converter and text tests need no host and call plain functions on tables of
// cases, while the tree helper tests hang nodes under a bare SystemC. U fills the address fields
// that a call leaves unset.
constexpr uint32_t U = Addr::NotSet;

// A controller command of the tests: the shared worker steps on a controller node; its body
// records the handle it was given.
class ProbeCommand : public ApiSyncRescan {
 public:
  // Constructing the probe on a node is enough for korxSyncRescan and korExecute to reach it
  // there, so the tests keep a raw pointer to it, or none, and never delete it.
  explicit ProbeCommand(StorObjectC* owner) : ApiSyncRescan(owner) {}
  int32_t syncRescan(ApiParameterWriter& errors) override {
    // The second string is the name that a mismatch reports, as in "Could not find KorAdapter".
    return korRunWorker(getOwner(), {"KorController", "KorAdapter", KorKindMismatch::BadParam}, errors,
                        [this](KorWriteHandleGrabber& writer) {
                          handle = writer.handle;
                          // The access mode must be read inside the body: once the worker returns,
                          // the handle is closed and its context can no longer be looked up. 99
                          // records that no context was found.
                          KORAPI_CONTEXT* context = UtilGetContextFromHandle(writer.handle);
                          access = context != nullptr ? context->access : 99;
                          return RC_SUCCESS;
                        });
  }
  // Keeps the handle's number after the call, so that a test can show it no longer leads to a
  // context.
  KOR_HANDLE handle = 0;
  uint32_t access = 99;
};

using WorkerTest = SimulatedHostTest;

TEST_F(WorkerTest, EachCallOpensTheControllerReadWriteOnceAndClosesIt) {
  addController(0, 0xA1, "Kestrel R8");
  systemConfig();
  auto* probe = new ProbeCommand(controllers()[0]);
  // Resetting after the build leaves its own opens out. The counts then add up over the loop:
  // "1/1" after the first call, "2/2" after the second.
  host.resetCounts();
  for (int call = 1; call <= 2; ++call) {
    EXPECT_EQ(korxSyncRescan(Addr(0, U, U, U, U, U)), Ret(0));
    EXPECT_NE(probe->handle, 0u);
    EXPECT_NE(probe->handle, controllers()[0]->primaryHandle) << "a handle of its own";
    EXPECT_EQ(probe->access, KOR_ACC_READ_WRITE);
    EXPECT_EQ(connections(1), std::to_string(call) + "/" + std::to_string(call));
    EXPECT_EQ(UtilGetContextFromHandle(probe->handle), nullptr) << "closed on return";
  }
  EXPECT_NE(UtilGetContextFromHandle(controllers()[0]->primaryHandle), nullptr) << "the node's own stays open";
}

// Three ways to have no handle: a node of the wrong kind, a grabber on a node without an open
// controller, and a worker whose kind check passes on such a node.
TEST_F(WorkerTest, ANodeOfNoControllerHasNoHandleAndNothingIsWritten) {
  addController(0, 0xA1, "Kestrel R8");
  systemConfig();
  SystemC* system = gpQuenvex->getActiveSystem();
  auto* probe = new ProbeCommand(system);
  ApiParameterWriter errors(0u);
  host.resetCounts();
  // The kind check goes first: the system is no controller.
  EXPECT_EQ(probe->syncRescan(errors), -2);
  EXPECT_EQ(std::string(errors.stream().Data(), errors.stream().Position()),
            "<badParam description=\"Could not find KorAdapter\" value=\"0\"/>");
  // The grabber itself on the system node, and on a plain controller of no controller API.
  errors.stream().Discard();
  {
    // The stream was emptied just before, so the zero position checked after both blocks shows
    // that neither grabber wrote anything.
    KorWriteHandleGrabber writer(system, &errors);
    EXPECT_EQ(writer.handle, 0u);
    EXPECT_EQ(writer.partnerHandle, 0u);
  }
  // A plain AdapterC, not a KorAdapterC, under a system of its own: being some controller is not
  // enough to get a handle.
  SystemC alone(nullptr);
  auto* plain = new AdapterC(&alone, EnumAdapterType(1), 0, EnumControllerStatus(0), "", "", "", 0, false);
  {
    KorWriteHandleGrabber writer(plain, &errors);
    EXPECT_EQ(writer.handle, 0u);
  }
  EXPECT_EQ(errors.stream().Position(), 0u);
  EXPECT_EQ(connections(1), "0/0");
  // Through a worker whose kind check passes: -6 with nothing written.
  EXPECT_EQ(korRunWorker(system, {"System", "System", KorKindMismatch::Silent}, errors,
                         [](KorWriteHandleGrabber&) { return RC_SUCCESS; }),
            RC_ADAPTER_NOT_OPEN);
  EXPECT_EQ(errors.stream().Position(), 0u);
}

// The refusal depends on a second process holding the controller, so the test forks one and uses
// two pipes to fix the order: the child opens, the parent is refused, the child closes, the parent
// succeeds.
TEST_F(WorkerTest, AControllerHeldReadWriteByAnotherProcessIsRefused) {
  addController(0, 0xA1, "Kestrel R8");
  // `ready` carries the child's answer to the parent, `done` the parent's permission to finish.
  // Both must exist before the fork so that each process inherits them.
  int ready[2];
  int done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  // The child opens first, before this process has threads of its own.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    // Without this close the child would hold a write end of `done` itself, and its read below
    // would never see an end of file if the parent died.
    close(done[1]);
    KOR_HANDLE handle = 0;
    const KOR_STATUS opened = KorOpenAdapter2A("tuv0", nullptr, 6849, KOR_ACC_READ_WRITE, 1, nullptr, nullptr,
                                               &handle, nullptr);
    const char answer = opened == KOR_STATUS_SUCCESS ? 'y' : 'n';
    // _exit leaves the child without running the exit handlers or flushing the stream buffers it
    // copied from the test process. The codes 2 and 3 tell which pipe step failed.
    if (write(ready[1], &answer, 1) != 1) _exit(2);
    char go;
    // The child blocks here with its handle open, which keeps the controller held for as long as
    // the parent needs.
    if (read(done[0], &go, 1) != 1) _exit(3);
    KorCloseAdapter(handle);
    _exit(0);
  }
  // Only the child writes to `ready`: a child that died gives an end of file.
  close(ready[1]);
  close(done[0]);
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y') << "the child holds the controller read-write";

  systemConfig();  // read-only opens are not refused
  ASSERT_EQ(controllers().size(), 1u);
  EXPECT_EQ(controllers()[0]->controllerStatus, 0);
  new ProbeCommand(controllers()[0]);
  const Ret refused = korxSyncRescan(Addr(0, U, U, U, U, U));
  // The first word is the command's code, the second the status of the failed open. The same 134
  // returns below as returnCode in the error text.
  EXPECT_EQ(refused.words[0], -6);
  EXPECT_EQ(refused.words[1], 134);
  char command[] = "<exec method=\"syncRescan\" adapterID=\"0\"/>";
  char out[64];
  char err[256];
  // The lengths go in as the buffers' capacities, and errLength comes back as the length of the
  // text, which is why the string below is built from it.
  unsigned long outLength = sizeof out;
  unsigned long errLength = sizeof err;
  EXPECT_EQ(korExecute(command, sizeof command - 1, nullptr, 0, out, &outLength, err, &errLength), -6);
  EXPECT_EQ(std::string(err, errLength), "<api method=\"KorOpenAdapter2A(KOR_ACC_READ_WRITE)\" returnCode=\"134\"/>");

  const char go = 'g';
  ASSERT_EQ(write(done[1], &go, 1), 1);
  int status = 0;
  // Waiting for the child's exit guarantees that it has closed its handle before the last rescan.
  // Without the wait that call could still be refused.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(ready[0]);
  close(done[1]);
  EXPECT_EQ(korxSyncRescan(Addr(0, U, U, U, U, U)), Ret(0)) << "free again";
}

TEST_F(WorkerTest, TheGrabberFindsTheControllerOfEveryNodeKind) {
  addController(0, 0xA1, "Kestrel R8");
  systemConfig();
  KorAdapterC* controller = controllers()[0];
  // The nodes sit at different depths: the channel directly under the controller, the drive under
  // the channel, and the chunks on a drive and on a logical drive. The lookup must reach the same
  // controller from each.
  ChannelC* channel = new ScsiChannelC(controller, 0, EnumSpeed(160), 7, false, false);
  HardDriveC* drive = new HardDriveC(channel, new ScsiDeviceInterfaceC(EnumSpeed(160), 1, 0, 0), 4096, nullptr, "",
                                     "", "", EnumSpareType(0), "", "", EnumPhysicalDeviceState(0),
                                     EnumClusterState(0));
  LogicalDriveC* logical = new LogicalDriveC(controller, nullptr, 0, EnumRaidLevel(0), 10, 0,
                                             EnumLogicalDeviceState(2), false);
  ChunkC* driveChunk = new HardDriveChunk(drive, 0, 128, EnumChunkType(1), 0, EnumChunkState(0));
  ChunkC* logicalChunk = new LogicalDriveChunk(logical, 0, 8, EnumChunkType(0), 0, EnumChunkState(0));
  for (StorObjectC* node : std::initializer_list<StorObjectC*>{controller, channel, drive, logical, driveChunk,
                                                                logicalChunk})
    EXPECT_EQ(KorWriteHandleGrabber::controllerOf(node), controller) << node->typeName();
  // A node above the controllers and a null node both give null, so callers have to check the
  // result.
  EXPECT_EQ(KorWriteHandleGrabber::controllerOf(gpQuenvex->getActiveSystem()), nullptr);
  EXPECT_EQ(KorWriteHandleGrabber::controllerOf(nullptr), nullptr);
}

TEST_F(WorkerTest, KindMismatchesAnswerAsTheCommandChooses) {
  SystemC system(nullptr);
  ApiParameterWriter errors(0u);
  struct Case {
    KorKindMismatch mismatch;
    int32_t code;
    const char* text;
  };
  // One and the same mismatch, a system where a logical drive is wanted, gives -2 with a text, -2
  // without one, or -9 without one, depending on the command's choice.
  const Case cases[] = {
      {KorKindMismatch::BadParam, -2, "<badParam description=\"Could not find KorLogicalDrive\" value=\"0\"/>"},
      {KorKindMismatch::Silent, -2, ""},
      {KorKindMismatch::WrongType, -9, ""},
  };
  for (const Case& c : cases) {
    // The cases share one stream, so text left from the case before would spoil the comparison.
    errors.stream().Discard();
    bool ran = false;
    const int32_t code = korRunWorker(&system, {"KorLogicalDrive", "KorLogicalDrive", c.mismatch}, errors,
                                      [&ran](KorWriteHandleGrabber&) {
                                        ran = true;
                                        return RC_SUCCESS;
                                      });
    EXPECT_EQ(code, c.code);
    EXPECT_FALSE(ran);
    // Data() may be null while nothing has been written, and a std::string must not be built from
    // a null pointer, even with length 0.
    EXPECT_EQ(std::string(errors.stream().Data() != nullptr ? errors.stream().Data() : "", errors.stream().Position()),
              c.text);
  }
  errors.stream().Discard();
  // Success returns 0 and writes nothing. Any other status, here 42, becomes -5, and the status
  // itself survives only in the returnCode of the text.
  EXPECT_EQ(korCallResult(errors, "KorContainer(x, x, KOR_CO_DELETE_UNCONDITIONAL, NULL)", KOR_STATUS_SUCCESS), 0);
  EXPECT_EQ(errors.stream().Position(), 0u);
  EXPECT_EQ(korCallResult(errors, "KorContainer(x, x, KOR_CO_DELETE_UNCONDITIONAL, NULL)", KOR_STATUS(42)), -5);
  EXPECT_EQ(std::string(errors.stream().Data(), errors.stream().Position()),
            "<api method=\"KorContainer(x, x, KOR_CO_DELETE_UNCONDITIONAL, NULL)\" returnCode=\"42\"/>");
}

TEST(Converters, RaidLevelOfAContainerRecord) {
  struct Case {
    uint32_t type;
    uint32_t extended;
    uint32_t members;
    int32_t level;
  };
  // The member count matters for type 3: one member reads as level 15, two as 13. A nonzero
  // extended type wins over the type: 16 alone has no level (0x7FFFFFFF), but with extended type 8
  // it reads as 5; 2 alone is level 0, with 23 it is 1.
  const Case cases[] = {
      {3, 0, 1, 15},  {3, 0, 2, 13},  {0, 0, 0, 15},  {21, 0, 5, 13}, {1, 0, 2, 1},   {29, 0, 2, 1},
      {2, 0, 2, 0},   {14, 0, 2, 0},  {7, 0, 3, 5},   {30, 0, 3, 5},  {9, 0, 3, 4},   {12, 0, 3, 3},
      {31, 0, 4, 9},  {33, 0, 4, 14}, {17, 0, 4, 14}, {26, 0, 4, 11}, {32, 0, 4, 11}, {16, 0, 2, 0x7FFFFFFF},
      {5, 0, 2, 0x7FFFFFFF},          {34, 0, 2, 0x7FFFFFFF},         {16, 8, 3, 5},  {2, 23, 2, 1},
  };
  for (const Case& c : cases) {
    // A fresh record for each case starts zeroed, so only the three fields written below differ
    // from 0.
    KorContainerInfoGrabber record;
    korPutU32(record.bytes(), 28, c.type);
    korPutU32(record.bytes(), 32, c.extended);
    korPutU32(record.bytes(), 260, c.members);
    EXPECT_EQ(getRaidLevelFromKor(record.info()), c.level) << c.type << "/" << c.extended << "/" << c.members;
  }
  EXPECT_EQ(getRaidLevelFromKor(nullptr), RAID_LEVEL_NOT_SET);
}

TEST(Converters, ContainerTypeOfALevelAndMethod) {
  struct Case {
    int32_t level;
    int32_t method;
    uint32_t type;
  };
  // Level 0 ignores the method: 1 and 7 both give type 2. Level 5 falls back to type 4 for a
  // method outside 1 to 3, such as 9. Levels 13, 14 and 15 share type 3, and a level without a
  // container type, such as 10 or -1, gives 0.
  const Case cases[] = {
      {0, 1, 2},  {0, 7, 2},  {1, 1, 23}, {1, 2, 29}, {1, 3, 28}, {1, 0, 1},   {5, 1, 8},   {5, 2, 30},
      {5, 3, 7},  {5, 9, 4},  {9, 1, 25}, {9, 2, 31}, {9, 3, 13}, {9, 0, 13},  {11, 1, 27}, {11, 2, 32},
      {11, 3, 26}, {11, 4, 26}, {13, 1, 3}, {14, 2, 3}, {15, 3, 3}, {10, 1, 0}, {4, 0, 0},   {-1, 1, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(getKorRaidLevel(EnumRaidLevel(c.level), EnumInitMethod(c.method)), c.type) << c.level << "/" << c.method;
}

TEST(Converters, DelaysAndStripeSizes) {
  EXPECT_EQ(getKorDelay(EnumPriorityLevel(0)), 100);
  EXPECT_EQ(getKorDelay(EnumPriorityLevel(1)), 50);
  EXPECT_EQ(getKorDelay(EnumPriorityLevel(2)), 0);
  EXPECT_EQ(getKorDelay(EnumPriorityLevel(7)), 0);
  struct Case {
    int32_t size;
    uint32_t bytes;
  };
  // Sizes are in units of 1024 bytes, so 64 becomes 65536. The sizes tested below 4 give 0.
  for (const Case c : {Case{0, 0}, Case{1, 0}, Case{3, 0}, Case{4, 4096}, Case{64, 65536}, Case{1024, 1048576}})
    EXPECT_EQ(getKorStripeSize(EnumStripeSize(c.size)), c.bytes) << c.size;
}

TEST(Texts, WideCharactersBecomeSevenBitText) {
  // 233, 128 and the all-ones value lie above 127 and must each become '?', whether wchar_t is
  // signed or not. 127 itself is kept, and the 'z' after the NUL must not appear.
  const wchar_t text[] = {L'A', 233, L'b', static_cast<wchar_t>(0xFFFFFFFFu), 127, 128, 0, L'z'};
  std::string out = "x";
  WCharToString(out, text, 8);
  EXPECT_EQ(out, "xA?b?\x7f?") << "appended, up to the NUL; codes above 127 read alike on both ABIs";
  out.clear();
  WCharToString(out, text, 2);
  EXPECT_EQ(out, "A?");
  WCharToString(out, nullptr, 5);
  EXPECT_EQ(out, "A?");

  char buffer[8];
  // The '#' filling shows which bytes the call wrote and which it left alone.
  std::memset(buffer, '#', sizeof buffer);
  WCharToBuff(buffer, text, 8);
  // Both strings are given a length of 7 because the NUL is part of the comparison: six characters
  // at 0 to 5, the NUL at 6.
  EXPECT_EQ(std::string(buffer, 7), std::string("A?b?\x7f?\0", 7));
  EXPECT_EQ(buffer[7], '#') << "nothing after the NUL";
  std::memset(buffer, '#', sizeof buffer);
  WCharToBuff(buffer, text, 3);
  // The count of 3 is used up before the source's NUL, so a caller that needs a terminated string
  // has to add the NUL itself.
  EXPECT_EQ(std::string(buffer, 4), "A?b#") << "no NUL within the count: none written";
  WCharToBuff(buffer, nullptr, 3);
  EXPECT_EQ(std::string(buffer, 4), "A?b#");
}

TEST(Texts, TrailingWhiteSpaceIsCut) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A text of blanks alone becomes empty, a space between words stays, and the control code 1 does
  // not count as white space.
  const Case cases[] = {{"name  \t\n\v\f\r", "name"}, {"    ", ""}, {"", ""}, {"a b ", "a b"}, {"x\x01", "x\x01"}};
  for (const Case& c : cases) {
    std::string text = c.in;
    // The cut is made in place, so each text is copied into a writable buffer with its own NUL; a
    // string literal must not be modified.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back(0);
    EXPECT_EQ(RemoveEndWS(buffer.data()), buffer.data());
    EXPECT_STREQ(buffer.data(), c.out) << '"' << c.in << '"';
  }
  EXPECT_EQ(RemoveEndWS(nullptr), nullptr);
}

TEST(Texts, TheOpensPasswordIsEmpty) {
  char user[8] = "someone";
  char password[8] = "secret";
  // Both buffers start with text, so the empty strings afterwards are the callback's work: it
  // clears the user name as well as the password.
  EXPECT_EQ(korPasswordCallback(user, password, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_STREQ(user, "");
  EXPECT_STREQ(password, "");
  EXPECT_TRUE(korOpenSucceeded(KOR_STATUS_SUCCESS));
  // Status 418 also counts as an open that succeeded; its neighbour 417 does not. A plain
  // comparison with KOR_STATUS_SUCCESS would therefore turn away a usable open.
  EXPECT_TRUE(korOpenSucceeded(KOR_STATUS(418)));
  EXPECT_FALSE(korOpenSucceeded(KOR_STATUS(417)));
}

TEST(Grabbers, ArraysStartZeroedAndAreFreed) {
  {
    // The inner block ends the grabber's life here, so its destructor runs before the rest of the
    // test.
    KorStorageDeviceSpaceGrabber spaces(3);
    ASSERT_EQ(spaces.count, 3u);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(spaces.spaces);
    for (size_t i = 0; i < 3 * sizeof(KOR_STORAGE_DEVICE_SPACE); ++i) ASSERT_EQ(bytes[i], 0) << i;
  }
  KorContainerInfoGrabber record;
  for (uint32_t i = 0; i < KorContainerInfoGrabber::kSize; ++i) ASSERT_EQ(record.bytes()[i], 0) << i;
  KorMorphRelationship morph;
  for (uint32_t w : morph.words) EXPECT_EQ(w, 0u);
}

class TreeHelpersTest : public ::testing::Test {
 protected:
  // `system` must stay declared before `controller`, whose initializer takes its address. The
  // controller has number 2, which the addresses in the tests below repeat.
  SystemC system{nullptr};
  AdapterC* controller = new AdapterC(&system, EnumAdapterType(0x500), 2, EnumControllerStatus(0), "", "", "", 0,
                                      false);
};

TEST_F(TreeHelpersTest, AHardDriveIsFoundByBusTargetAndLun) {
  ChannelC* channel = new ScsiChannelC(controller, 1, EnumSpeed(160), 7, false, false);
  HardDriveC* drive = new HardDriveC(channel, new ScsiDeviceInterfaceC(EnumSpeed(160), 4, 2, 0), 4096, nullptr, "", "",
                                     "", EnumSpareType(0), "", "", EnumPhysicalDeviceState(0), EnumClusterState(0));
  // The tape is on the same channel as the drive, so when the lookup asks for its address only its
  // kind can rule it out.
  new TapeDriveC(channel, new ScsiDeviceInterfaceC(EnumSpeed(160), 5, 0, 1), "", "", "", "", "",
                 EnumPhysicalDeviceState(0), EnumClusterState(0));
  // Bus 1, target 4 and LUN 2 match the channel's number and the drive's interface above.
  KOR_STORAGE_DEVICE device = {0, 1, 4, 2, 0, 0};
  EXPECT_EQ(getHardDriveFromKor(controller, &device), drive);
  device.target = 5;
  device.lun = 0;
  EXPECT_EQ(getHardDriveFromKor(controller, &device), nullptr) << "a tape is no hard drive";
  device.bus = 0;
  EXPECT_EQ(getHardDriveFromKor(controller, &device), nullptr);
  EXPECT_EQ(getHardDriveFromKor(nullptr, &device), nullptr);
}

TEST_F(TreeHelpersTest, ADeadDriveStandsOnItsChannel) {
  ChannelC* channel = new ScsiChannelC(controller, 0, EnumSpeed(160), 7, false, false);
  // The device id is 65539 (3 plus 65536) and goes into the new drive whole.
  Addr address(2, U, U, 0, 3 | (1u << 16), U);
  HardDriveC* dead = addDeadHardDrive(controller, address);
  ASSERT_NE(dead, nullptr);
  EXPECT_EQ(dead->channel, channel);
  EXPECT_EQ(dead->deviceState, 2);
  EXPECT_EQ(dead->deviceID, 3u | (1u << 16));
  EXPECT_EQ(dead->numBlocks, 0u);
  // The helper changes the address it is given: the device id is cleared and the channel stays, so
  // a caller that still needs the device id must keep a copy.
  EXPECT_EQ(address, Addr(2, U, U, 0, U, U)) << "the address names the channel";

  // Bus 255 looks for channel 0 ...
  Addr onBus255(2, U, U, 255, 9, U);
  EXPECT_EQ(addDeadHardDrive(controller, onBus255)->channel, channel);
  EXPECT_EQ(onBus255.channelID, 0u);
  // ... and, where there is none, makes channel 255.
  SystemC other(nullptr);
  // A controller without channels, so the search for channel 0 finds nothing.
  AdapterC* bare = new AdapterC(&other, EnumAdapterType(0x500), 4, EnumControllerStatus(0), "", "", "", 0, false);
  Addr missing(4, U, U, 255, 9, U);
  HardDriveC* made = addDeadHardDrive(bare, missing);
  EXPECT_EQ(made->channel->channelID, 255u);
  EXPECT_EQ(made->channel->channelSpeed, EnumSpeed(0x7FFFFFFF));
  // The address still ends up naming channel 0, although the channel just made has the number 255.
  EXPECT_EQ(missing.channelID, 0u);
  // A channel id that the controller does not have is made as it is.
  Addr seven(2, U, U, 7, 1, U);
  // Only bus 255 is redirected: for 7 a new channel is made even though this controller has a
  // channel 0.
  EXPECT_EQ(addDeadHardDrive(controller, seven)->channel->channelID, 7u);
}

}  // namespace
