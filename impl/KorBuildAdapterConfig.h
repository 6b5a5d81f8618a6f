#pragma once

// The "buildConfig" command of a controller node: reads the controller's channels, enclosures,
// storage devices, global spares, containers, dedicated spares, enclosure slots and disk sets
// through the controller API and makes the controller's subtree from them. The nodes' own
// content (attributes, chunks, items, states) is made by their classes.
//
//   new KorBuildAdapterConfig(controller);              // the controller's first command
//   build->buildConfig(errors);                         // -6 when not open, else 0

#include <cstdint>

#include "apps/korapi/fa_devices.h"
#include "apps/korapi/fa_diskset.h"
#include "core/ApiCommands.h"

class HardDriveC;
class KorAdapterC;

class KorBuildAdapterConfig : public ApiBuildConfig {
 public:
  // Enclosures read from one controller at most.
  static constexpr uint32_t kMaxEnclosures = 64;
  // Spare ids one query is asked for at first, and the most a list holds.
  static constexpr uint32_t kSpareQuery = 16;
  static constexpr uint32_t kMaxSpares = 64;
  // Slots of an enclosure that are matched with devices.
  static constexpr uint32_t kMaxSlots = 16;
  // Containers shown as logical drives: numbers 0 to this.
  static constexpr uint32_t kHighestShownContainer = 23;

  explicit KorBuildAdapterConfig(StorObjectC* owner);
  int32_t buildConfig(ApiParameterWriter& errors) override;

  // The enumerations' callbacks: the context is the controller node (channels, disk sets) or
  // the array being made (disk-set members).
  static int ChannelCallback(uint32_t index, const _tagKOR_CHANNEL_ENUM_INFO* record, void* context);
  static KOR_STATUS DiskSetCallback(KOR_STATUS status, void* context, KOR_DISK_SET_INFO* info);
  static KOR_STATUS DiskSetMembersCallback(KOR_STATUS status, void* context, KOR_STORAGE_DEVICE* device);

  // The speed of a channel of a physical channel type, and the device interface's speed code
  // from its channel's speed and the device's reported interface speed.
  static int32_t channelSpeedOf(uint32_t physicalType);
  static int32_t interfaceSpeedOf(int32_t channelSpeed, uint32_t deviceSpeed);

  // The commands of a hard drive, in their order.
  static void registerHardDriveCommands(HardDriveC* drive);

 private:
  static void makeChannel(KorAdapterC* controller, const _tagKOR_CHANNEL_ENUM_INFO* record);
};
