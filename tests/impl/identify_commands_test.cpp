// Identifying drives and enclosures and switching alarms over the simulated controller: the
// slot light of a drive in a managed enclosure, the controller's own blinking of any other drive,
// an enclosure's identify, and the controller's and an enclosure's alarm.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/korapi/fa_blink.h"
#include "apps/korapi/fa_misc.h"
#include "impl/KorIdentifyCommands.h"
#include "sim/SimAlarm.h"
#include "subtree_fixture.h"

namespace {

std::string badParamElement(const char* description, long value = 0) {
  return std::string("<badParam description=\"") + description + "\" value=\"" + std::to_string(value) + "\"/>";
}

class IdentifyCommandsTest : public SubtreeTest {
 protected:
  void SetUp() override {
    SubtreeTest::SetUp();
    addController(0, 0xA1, "Kestrel R8");
    adapter().options(kKorOptionSupplement | kKorOptionAlarm);
    adapter().setChannels(2);
    disks = adapter().channels[0].bus->addDisks(3);
    shelf = &enclosures.add(adapter(), 1, 6);
    // A stripe over the three disks: its chunks lie on disks 0, 1, 2 in this order.
    host.addContainer(sim::kSimStripe, {disks[0], disks[1], disks[2]}, 1000, 0, 0);
  }
  sim::SimAdapter& adapter() { return *host.adapter(0); }

  KorAdapterC* tree() {
    KorAdapterC* node = buildTree();
    // The second disk sits in slot 2 of enclosure 0, as the build's slot stage would say.
    KorPhysicalDeviceAttach* attach = deviceAttach(0, 1);
    attach->enclosureIndex = 0;
    attach->slot = 2;
    shelf->requests.clear();  // the build's own reads
    return node;
  }
  KorPhysicalDeviceAttach* deviceAttach(uint32_t channel, uint32_t target) {
    PhysicalDeviceC* d = device(controllers()[0], channel, target);
    return d != nullptr ? static_cast<KorPhysicalDeviceAttach*>(d->getAttachment()) : nullptr;
  }
  SafteEnclosureC* enclosureNode() { return static_cast<SafteEnclosureC*>(device(controllers()[0], 1, 6)); }

  // (sub-command, p1, p2) of every enclosure request of `command`.
  std::vector<std::vector<uint32_t>> enclosureRequests(uint32_t command) const {
    std::vector<std::vector<uint32_t>> out;
    for (const auto& r : shelf->requests)
      if (r.command == command) out.push_back({r.sub, r.p1, r.p2});
    return out;
  }
  // Blink workers count their cycles in real time: under a virtual sleep an hour of blinking
  // would run out at once.
  void realSleep() { host.setVirtualSleep(false); }
  // Whether the controller's blink manager blinks the disk (a stop leaves no cycles to run).
  bool blinking(size_t disk) {
    KORAPI_CONTEXT* context = UtilGetContextFromHandle(controllers()[0]->primaryHandle);
    const KOR_STORAGE_DEVICE& device = deviceAttach(0, static_cast<uint32_t>(disk))->storageDevice();
    tag_Blinker_Control_Entry* entry = context->blinkManager->LocateDeviceEntry(&device);
    return entry != nullptr && entry->remaining != 0;
  }

  std::vector<sim::SimDevice*> disks;
  sim::SimEnclosure* shelf = nullptr;
};

// The drives of a logical drive in chunk order: the two outside any slot blink on the
// controller, the one in a slot by its light; the end asks for a zero duration and 0x403.
TEST_F(IdentifyCommandsTest, ALogicalDriveBlinksEachOfItsDrivesByItsRoad) {
  KorAdapterC* node = tree();
  KorLogicalDriveC* drive = logicalDrive(node, 0);
  ASSERT_NE(drive, nullptr);
  auto* identify = dynamic_cast<KorIdentifyDevice*>(drive->getApiMethod("identifyDevice"));
  ASSERT_NE(identify, nullptr);
  realSleep();
  ApiParameterWriter errors(0u);
  EXPECT_EQ(identify->identifyDevice(EnumIdentifyOption(0), errors), 0);
  EXPECT_EQ(errorsText(errors), "");
  EXPECT_EQ(enclosureRequests(3), (std::vector<std::vector<uint32_t>>{{0x402, 0, 2}}));
  EXPECT_TRUE(blinking(0));
  EXPECT_FALSE(blinking(1)) << "the slot's drive blinks by its light only";
  EXPECT_TRUE(blinking(2));

  EXPECT_EQ(identify->identifyDevice(EnumIdentifyOption(5), errors), 0);
  EXPECT_EQ(enclosureRequests(3), (std::vector<std::vector<uint32_t>>{{0x402, 0, 2}, {0x403, 0, 2}}));
  EXPECT_FALSE(blinking(0));
  EXPECT_FALSE(blinking(2));
}

// A drive without attachment is named and skipped; the others still blink. A channel without
// hard drives answers 0 and sends nothing.
TEST_F(IdentifyCommandsTest, ADriveWithoutAttachmentDoesNotStopTheOthers) {
  KorAdapterC* node = tree();
  PhysicalDeviceC* first = device(node, 0, 0);
  delete first->detach();
  realSleep();
  ApiParameterWriter errors(0u);
  KorIdentifyDevice* identify = new KorIdentifyDevice(node);
  EXPECT_EQ(identify->identifyDevice(EnumIdentifyOption(0), errors), -2);
  EXPECT_EQ(errorsText(errors), badParamElement("HardDrive had no KOR attachment", static_cast<long>(first->deviceID)));
  EXPECT_EQ(enclosureRequests(3).size(), 1u);
  EXPECT_TRUE(blinking(2));

  ChannelC* enclosureChannel = enclosureNode()->channel;
  const size_t before = shelf->requests.size();
  ApiParameterWriter quiet(0u);
  EXPECT_EQ((new KorIdentifyDevice(enclosureChannel))->identifyDevice(EnumIdentifyOption(0), quiet), 0);
  EXPECT_EQ(shelf->requests.size(), before);
  EXPECT_EQ(errorsText(quiet), "");
}

// Every channel the build makes carries the identify command: through the flat entry a
// channel blinks each hard drive on it by its road, and the end stops them.
TEST_F(IdentifyCommandsTest, AChannelIdentifiesEachOfItsDrives) {
  tree();
  realSleep();
  const Addr channel(0, Addr::NotSet, Addr::NotSet, 0, Addr::NotSet, Addr::NotSet);
  EXPECT_EQ(korxIdentifyDevice(channel, EnumIdentifyOption(0)), Ret(0));
  EXPECT_EQ(enclosureRequests(3), (std::vector<std::vector<uint32_t>>{{0x402, 0, 2}}));
  EXPECT_TRUE(blinking(0));
  EXPECT_FALSE(blinking(1));
  EXPECT_TRUE(blinking(2));
  EXPECT_EQ(korxIdentifyDevice(channel, EnumIdentifyOption(5)), Ret(0));
  EXPECT_FALSE(blinking(0));
  EXPECT_FALSE(blinking(2));
  EXPECT_NE(enclosureNode()->channel->getApiMethod("identifyDevice"), nullptr);
}

// An enclosure is identified as a whole; one whose attachment has no enclosure record is asked
// by the index that names none, and the controller's refusal is the command's.
TEST_F(IdentifyCommandsTest, AnEnclosureIsIdentifiedAsAWhole) {
  tree();
  SafteEnclosureC* enclosure = enclosureNode();
  ASSERT_NE(enclosure, nullptr);
  KorIdentifyDevice* identify = new KorIdentifyDevice(enclosure);
  ApiParameterWriter errors(0u);
  EXPECT_EQ(identify->identifyDevice(EnumIdentifyOption(0), errors), 0);
  EXPECT_EQ(identify->identifyDevice(EnumIdentifyOption(1), errors), 0);
  EXPECT_EQ(enclosureRequests(2), (std::vector<std::vector<uint32_t>>{{0x285, 0, 0}, {0x286, 0, 0}}));

  const KOR_STORAGE_DEVICE_INFO record = static_cast<KorEnclosureAttach*>(enclosure->getAttachment())->record;
  new KorEnclosureAttach(enclosure, &record, nullptr);
  const int32_t answer = identify->identifyDevice(EnumIdentifyOption(0), errors);
  EXPECT_EQ(enclosureRequests(2).size(), 2u) << "the controller knows no such enclosure";
  EXPECT_EQ(answer, -5);
  EXPECT_NE(errorsText(errors).find("<api method=\"KorEnclosureMgt()\""), std::string::npos) << errorsText(errors);
}

// The controller's alarm: each state's request; silencing or sounding a disabled alarm enables
// it first. The node's cached state stays as the build read it.
TEST_F(IdentifyCommandsTest, ControllerAlarmRequestsByState) {
  sim::SimAlarmState& alarm = models.alarm.state(0);
  struct Case {
    int32_t state;
    bool cachedDisabled;
    std::vector<uint32_t> codes;  // 191 enable, 192 sound, in order
    bool soundFlagLast;
    int32_t modeLast;
  } cases[] = {
      {1, false, {191}, false, 0}, {2, false, {191}, false, 0},      {3, false, {192}, false, 0},
      {3, true, {191, 192}, false, 0}, {4, false, {192}, true, -1}, {4, true, {191, 192}, true, -1},
  };
  for (const Case& c : cases) {
    alarm.enabled = !c.cachedDisabled;
    KorAdapterC* node = tree();
    ASSERT_EQ(node->alarmState, c.cachedDisabled ? 2 : 1) << "as the build read it";
    alarm.seen.clear();
    ApiParameterWriter errors(0u);
    auto* command = dynamic_cast<KorSetAlarmState*>(node->getApiMethod("setAlarmState"));
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->setAlarmState(EnumAlarmState(c.state), errors), 0) << c.state << errorsText(errors);
    std::vector<uint32_t> codes;
    for (const auto& seen : alarm.seen) codes.push_back(seen.code);
    EXPECT_EQ(codes, c.codes) << c.state << " cached " << c.cachedDisabled;
    ASSERT_FALSE(alarm.seen.empty());
    if (c.codes.size() == 2) {
      EXPECT_NE(alarm.seen.front().flags, 0) << "enabled first";
    }
    EXPECT_EQ(alarm.seen.back().flags != 0, c.state == 1 || c.soundFlagLast) << c.state;
    EXPECT_EQ(alarm.seen.back().mode, c.modeLast) << c.state;
    EXPECT_EQ(node->alarmState, c.cachedDisabled ? 2 : 1);
  }
}

TEST_F(IdentifyCommandsTest, AlarmRefusals) {
  KorAdapterC* node = tree();
  sim::SimAlarmState& alarm = models.alarm.state(0);
  alarm.seen.clear();
  const struct {
    const char* what;
    StorObjectC* target;
    bool enclosure;
    int32_t state;
    int32_t code;
    std::string element;
  } cases[] = {
      {"controller alarm on a channel", enclosureNode()->channel, false, 1, -2,
       badParamElement("Could not find KorAdapter")},
      {"controller alarm, state 5", node, false, 5, -2, badParamElement("Invalid Alarm State")},
      {"controller alarm, state 0", node, false, 0, -2, badParamElement("Invalid Alarm State")},
      {"enclosure alarm on a drive", device(node, 0, 0), true, 3, -2, badParamElement("Could not find SafteEnclosure")},
      {"enclosure alarm, state 1", enclosureNode(), true, 1, -2, badParamElement("Invalid Alarm State")},
  };
  for (const auto& c : cases) {
    ApiParameterWriter errors(0u);
    ApiSetAlarmState* command = c.enclosure ? static_cast<ApiSetAlarmState*>(new KorSetEnclosureAlarmState(c.target))
                                            : static_cast<ApiSetAlarmState*>(new KorSetAlarmState(c.target));
    EXPECT_EQ(command->setAlarmState(EnumAlarmState(c.state), errors), c.code) << c.what;
    EXPECT_EQ(errorsText(errors), c.element) << c.what;
  }
  EXPECT_TRUE(alarm.seen.empty());
  EXPECT_TRUE(enclosureRequests(2).empty());

  // Without a write handle the open's failure comes before the state is looked at.
  pauseController(0, node->primaryHandle);
  ApiParameterWriter errors(0u);
  EXPECT_EQ((new KorSetAlarmState(node))->setAlarmState(EnumAlarmState(5), errors), -6);
  EXPECT_EQ(errorsText(errors).find("Invalid Alarm State"), std::string::npos);
}

TEST_F(IdentifyCommandsTest, EnclosureAlarm) {
  tree();
  SafteEnclosureC* enclosure = enclosureNode();
  KorSetEnclosureAlarmState* command = new KorSetEnclosureAlarmState(enclosure);
  ApiParameterWriter errors(0u);
  EXPECT_EQ(command->setAlarmState(EnumAlarmState(3), errors), 0);
  EXPECT_EQ(command->setAlarmState(EnumAlarmState(4), errors), 0);
  EXPECT_EQ(enclosureRequests(2), (std::vector<std::vector<uint32_t>>{{0x101, 0, 0}, {0x100, 0, 0}}));
  EXPECT_EQ(errorsText(errors), "");

  // An enclosure that carries a plain device attachment is not one the command can address.
  const KOR_STORAGE_DEVICE_INFO record = static_cast<KorEnclosureAttach*>(enclosure->getAttachment())->record;
  new KorPhysicalDeviceAttach(enclosure, &record, nullptr);
  EXPECT_EQ(command->setAlarmState(EnumAlarmState(3), errors), -2);
  EXPECT_EQ(errorsText(errors), badParamElement("Bad attachement type"));
  EXPECT_EQ(enclosureRequests(2).size(), 2u);
}

}  // namespace
