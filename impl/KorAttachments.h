#pragma once

// The attachments of channels, physical devices and enclosures: each keeps the controller API's
// record of its node, copies what the node shows of it into the node's own fields when it is
// made, and adds the controller's attributes to the node's element. Commands find a device's
// controller address through its attachment (the record's first 12 bytes).
//
//   new KorChannelAttach(channel, &channelRecord);              // the channel owns it
//   new KorPhysicalDeviceAttach(drive, &deviceRecord, &smart);  // strings, state, chunks
//   auto* attach = new KorEnclosureAttach(enclosure, &deviceRecord, enclosureInfo);
//   attach->initQYR_RUQ();                                      // once "scsiPassThru" is there

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "apps/korapi/fa_devices.h"
#include "core/SerializableC.h"

class ChannelC;
class EnclosureItemC;
class HardDriveC;
class PhysicalDeviceC;
class SafteEnclosureC;
class SCSICommand;
class StorObjectC;

// The channel's enumeration record.
class KorChannelAttach : public SerializableC {
 public:
  KorChannelAttach(ChannelC* channel, const _tagKOR_CHANNEL_ENUM_INFO* info);
  ~KorChannelAttach() override;
  KorChannelAttach(const KorChannelAttach&) = delete;
  KorChannelAttach& operator=(const KorChannelAttach&) = delete;

  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  const char* serializedName() const override;
  void writeTo(WriterC* writer) const override;

  // A null record changes nothing; otherwise the channel's cluster flag and (SCSI channels)
  // initiator id follow the record.
  void setKorInfo(const _tagKOR_CHANNEL_ENUM_INFO* info);

  ChannelC* channel;  // not owned: it owns this
  _tagKOR_CHANNEL_ENUM_INFO record;
};

// The device's information record and, for hard drives, its SMART record.
class KorPhysicalDeviceAttach : public SerializableC {
 public:
  static constexpr uint32_t kNone = 0x7FFFFFFF;
  // The hard drive's fixed areas: its reserved start and its tail.
  static constexpr uint32_t kReservedBlocks = 128;

  KorPhysicalDeviceAttach(PhysicalDeviceC* device, const KOR_STORAGE_DEVICE_INFO* info, const KOR_SMART_DATA* smart);
  ~KorPhysicalDeviceAttach() override;
  KorPhysicalDeviceAttach(const KorPhysicalDeviceAttach&) = delete;
  KorPhysicalDeviceAttach& operator=(const KorPhysicalDeviceAttach&) = delete;

  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  const char* serializedName() const override;
  void writeTo(WriterC* writer) const override;

  // The SMART record first (also without a device record), then the device record: the node's
  // identity strings, state, world-wide name, the firm's own drives' INQUIRY identity, and a
  // hard drive's reserved and tail chunks and sizes.
  void setKorInfo(const KOR_STORAGE_DEVICE_INFO* info, const KOR_SMART_DATA* smart);
  // Hard drives only: the copy (made once, overwritten after) and the drive's SMART flags.
  void setSmartInfo(const KOR_SMART_DATA* smart);

  // The device's address in the controller API.
  const KOR_STORAGE_DEVICE& storageDevice() const { return record.device; }
  // The 64-bit disk-set id of the device's drive information (byte 152 of the record).
  uint64_t diskSetId() const;
  const KOR_SMART_DATA* smart() const { return smartCopy.get(); }

  PhysicalDeviceC* device;  // not owned: it owns this
  HardDriveC* hardDrive;    // the same node when it is a hard drive, else null
  KOR_STORAGE_DEVICE_INFO record;
  const uint8_t* properties;  // the record's properties block (byte 32 on)
  std::unique_ptr<KOR_SMART_DATA> smartCopy;
  uint32_t enclosureIndex = kNone;
  uint32_t slot = kNone;

 private:
  void identifyByInquiry();
  void placeFixedChunks();
};

// One enclosure the controller reports, with its configuration and status blocks. 472 bytes,
// laid out as the enclosure-management answers give them.
struct KorEnclosureInfo {
  static constexpr size_t kConfigSize = 132;
  static constexpr size_t kStatusSize = 332;
  // Items of each kind the blocks describe.
  static constexpr uint32_t kMaxItems = 16;

  KorEnclosureInfo() = default;

  uint8_t inUse = 0;  // 1 once an enclosure attachment owns the record
  uint32_t index = 0;
  uint8_t config[kConfigSize] = {};
  uint8_t status[kStatusSize] = {};
};
static_assert(sizeof(KorEnclosureInfo) == 472, "the enclosure record is 472 bytes");
static_assert(offsetof(KorEnclosureInfo, index) == 4 && offsetof(KorEnclosureInfo, config) == 8 &&
                  offsetof(KorEnclosureInfo, status) == 140,
              "enclosure record offsets");

// The attachment of an enclosure device: a device attachment that owns the enclosure's record
// and builds the enclosure's SAF-TE items from it.
class KorEnclosureAttach : public KorPhysicalDeviceAttach {
 public:
  // SES pages read by initQYR_RUQ and their buffers.
  static constexpr uint16_t kConfigPageSize = 512;
  static constexpr uint16_t kDescriptorPageSize = 2048;

  // Takes ownership of `enclosureInfo` (may be null: no items then).
  KorEnclosureAttach(SafteEnclosureC* enclosure, const KOR_STORAGE_DEVICE_INFO* info, KorEnclosureInfo* enclosureInfo);
  ~KorEnclosureAttach() override;

  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  const char* serializedName() const override;

  // The firm's own enclosure line: the SES configuration and element-descriptor pages through
  // the device's "scsiPassThru", and field-replaceable-unit texts on the items they name.
  void initQYR_RUQ();

  // Controller codes to the SAF-TE codes the items keep.
  static int32_t fanStatus(uint8_t code);
  static int32_t powerSupplyStatus(uint8_t code);
  static int32_t doorLockStatus(uint8_t code);

  std::unique_ptr<KorEnclosureInfo> enclosureInfo;

 private:
  void makeItems();
  void hangFruTexts(const uint8_t* configPage, size_t configLength, const uint8_t* descriptorPage,
                    size_t descriptorLength);
};

// Whether a vendor or model text begins with `prefix` (the firm's own make and line).
bool korBeginsWith(const std::string& text, const char* prefix);
