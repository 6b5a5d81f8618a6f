#pragma once

// The commands that make hardware visible or audible: "identifyDevice" blinks drives or an
// enclosure (on the controller, hard drives, enclosures and logical drives), and
// "setAlarmState" switches the controller's alarm or a SAF-TE enclosure's alarm.
//
//   library.identifyDevice(logicalDrive, EnumIdentifyOption(0));  // every drive it lies on
//   library.identifyDevice(logicalDrive, EnumIdentifyOption(1));  // and stop again
//   library.setAlarmState(controller, EnumAlarmState(3));         // silence
//
// A drive in a slot of a managed enclosure blinks by the slot's light; any other drive by the
// controller's own blinking, asked for an hour (the controller stops it sooner when asked).

#include <cstdint>

#include "core/ApiCommands.h"

class EnclosureC;
class HardDriveC;

class KorIdentifyDevice : public ApiIdentifyDevice {
 public:
  static constexpr uint32_t kBlinkSeconds = 3600;

  explicit KorIdentifyDevice(StorObjectC* owner);
  int32_t identifyDevice(EnumIdentifyOption option, ApiParameterWriter& errors) override;

  static int32_t doBruteForceBlink(EnumIdentifyOption option, HardDriveC* drive, ApiParameterWriter& errors);
  static int32_t doSafteBlink(EnumIdentifyOption option, HardDriveC* drive, ApiParameterWriter& errors);
  static int32_t doEnclosureBlink(EnumIdentifyOption option, EnclosureC* enclosure, ApiParameterWriter& errors);
};

class KorSetAlarmState : public ApiSetAlarmState {
 public:
  explicit KorSetAlarmState(StorObjectC* owner);
  int32_t setAlarmState(EnumAlarmState state, ApiParameterWriter& errors) override;
};

class KorSetEnclosureAlarmState : public ApiSetAlarmState {
 public:
  explicit KorSetEnclosureAlarmState(StorObjectC* owner);
  int32_t setAlarmState(EnumAlarmState state, ApiParameterWriter& errors) override;
};
