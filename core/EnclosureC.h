/*
 * Declares enclosures and their items, with a general layer and a SAF-TE layer over it. Items
 * point back to the enclosure that lists them, and their constructors do the attaching, so an item
 * needs an existing enclosure from the start. The enclosure deletes its items, so they should be
 * created with new and not held by a second owner.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/PhysicalDeviceC.h"

// Items are declared before the enclosure because its methods use the nested ITEM_TYPE, which
// needs the full item class; the item itself needs only a pointer, so this forward declaration is
// enough.
class EnclosureC;

// The field-replaceable-unit texts of an enclosure item.
struct EnclosureItemFru {
  std::string fruPartNum;
  std::string fruSerialNum;
  std::string fruVendor;
  std::string fruDateOfMfr;
  std::string fruType;
};

class EnclosureItemC : public StorObjectC {
 public:
  // The type picks the counter in addItem and is written out as its number, so changing a value
  // changes the serialized form.
  enum ITEM_TYPE : int32_t { DEVICE_SLOT = 1, POWER_SUPPLY = 2, FAN = 3, TEMPERATURE_SENSOR = 4 };
  // A request, not a real number: passing it as itemNum makes addItem draw the next one, while any
  // other value is kept as given.
  static constexpr uint32_t kNextNumber = 0xFFFFFFFF;

  EnclosureItemC(EnclosureC* enclosure, ITEM_TYPE itemType, uint32_t itemNum);
  ~EnclosureItemC() override;

  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  const char* serializedName() const override;
  void writeTo(WriterC* writer) const override;

  // Not owned; used again on every write to get the channel and device ids.
  EnclosureC* enclosure;
  ITEM_TYPE itemType;
  uint32_t itemNum;
  // Null until a record is attached; the item owns it.
  std::unique_ptr<EnclosureItemFru> fru;
};

// A device that houses drives and reports on its fans, power supplies, slots and sensors, each
// an item node under it, numbered per kind.
class EnclosureC : public PhysicalDeviceC {
 public:
  EnclosureC(ChannelC* channel, DeviceInterfaceC* deviceInterface, const char* vendor, const char* model,
             const char* firmwareLevel, const char* serialNumber, const char* fruNumber);
  ~EnclosureC() override;

  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  const char* serializedName() const override;
  void writeTo(WriterC* writer) const override;

  // Numbers an item that asked for it (0xFFFFFFFF) from the counter of its type, then lists it.
  virtual void addItem(EnclosureItemC* item);
  // Returns null when nothing matches; the item found still belongs to the enclosure.
  EnclosureItemC* getItem(EnclosureItemC::ITEM_TYPE itemType, uint32_t itemNum) const;

  // Each counter holds the next number for its kind and rises only when an item asks for one.
  uint32_t numFans = 0;
  uint32_t numPowerSupplies = 0;
  uint32_t numTempSensors = 0;
  uint32_t numSlots = 0;
};

class SafteEnclosureC : public EnclosureC {
 public:
  SafteEnclosureC(ChannelC* channel, DeviceInterfaceC* deviceInterface, const char* vendor, const char* model,
                  const char* firmwareLevel, const char* serialNumber, const char* fruNumber);
  ~SafteEnclosureC() override;

  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  void writeTo(WriterC* writer) const override;

  // Kept apart from the outOfRange flag of each sensor; setting one does not change the other.
  bool tempOutOfRange = false;
  bool doorLockPresent = false;
  bool speakerPresent = false;
  int32_t doorLockStatus = 0;
  int32_t speakerStatus = 0;
};

class SafteFanC : public EnclosureItemC {
 public:
  // Has no named values; the fixed 32-bit base lets any status number be cast in, and writeTo
  // emits it as a number.
  enum STATUS : int32_t {};
  SafteFanC(SafteEnclosureC* enclosure, STATUS fanStatus, uint32_t itemNum);
  ~SafteFanC() override;
  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  const char* serializedName() const override;
  void writeTo(WriterC* writer) const override;

  STATUS fanStatus;
};

class SaftePowerSupplyC : public EnclosureItemC {
 public:
  enum STATUS : int32_t {};
  SaftePowerSupplyC(SafteEnclosureC* enclosure, STATUS powerSupplyStatus, uint32_t itemNum);
  ~SaftePowerSupplyC() override;
  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  const char* serializedName() const override;
  void writeTo(WriterC* writer) const override;

  STATUS powerSupplyStatus;
};

class SafteSlotC : public EnclosureItemC {
 public:
  // slotStatus is the same bit set that setSlotStatus takes, and the constructor decodes it
  // through that method.
  SafteSlotC(SafteEnclosureC* enclosure, uint32_t scsiID, unsigned char slotStatus, uint32_t itemNum);
  ~SafteSlotC() override;
  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  const char* serializedName() const override;
  void writeTo(WriterC* writer) const override;

  // Bit 0 inserted, bit 1 ready for insertion or removal, bit 2 prepared; other bits ignored.
  void setSlotStatus(unsigned char slotStatus);

  uint32_t scsiID;
  bool deviceInserted = false;
  bool readyForInsertionRemoval = false;
  bool preparedForOperation = false;
};

class SafteTempSensorC : public EnclosureItemC {
 public:
  SafteTempSensorC(SafteEnclosureC* enclosure, int32_t temperature, bool outOfRange, uint32_t itemNum);
  ~SafteTempSensorC() override;
  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  const char* serializedName() const override;
  void writeTo(WriterC* writer) const override;

  // The enclosure reports the temperature offset by 10.
  void setTemperature(unsigned char raw);

  // Already has the offset removed, and may be negative, hence the signed type.
  int32_t temperature;
  bool outOfRange;
};
