/*
 * Builds an enclosure and the items under it: fans, power supplies, slots and temperature sensors.
 * An item attaches itself, as its constructor calls addItem on the enclosure, which numbers it if
 * asked and puts it in the child list. getItem finds it again by type and number, and the
 * enclosure's destructor deletes its items. The SAF-TE classes add status fields on top, and each
 * writeTo emits its base's fields before its own.
 */
#include "core/EnclosureC.h"

#include "core/ChannelC.h"
#include "core/DebugFlag.h"
#include "core/WriterC.h"

// ---- EnclosureC -------------------------------------------------------------------------

EnclosureC::EnclosureC(ChannelC* channel, DeviceInterfaceC* deviceInterface, const char* vendor, const char* model,
                       const char* firmwareLevel, const char* serialNumber, const char* fruNumber)
    : PhysicalDeviceC(channel, deviceInterface, static_cast<EnumPhysicalDeviceType>(3), vendor, model, firmwareLevel,
                      serialNumber, fruNumber, static_cast<EnumPhysicalDeviceState>(3),
                      static_cast<EnumClusterState>(0)) {
  // The caller chooses neither type nor state: an enclosure is always handed to PhysicalDeviceC
  // with device type 3, state 3 and cluster state 0.
  quenvex::traceConstructing("EnclosureC");
}

EnclosureC::~EnclosureC() {
  quenvex::traceDestructing("EnclosureC");
  // Items hold a plain pointer back to this enclosure, so they are deleted here, while its
  // EnclosureC part still exists, and not left to the base destructors.
  deleteChildren("EnclosureItem");
}

bool EnclosureC::isInstanceOf(const char* kind) const {
  return quenvex::isKind(kind, "Enclosure") || PhysicalDeviceC::isInstanceOf(kind);
}

const char* EnclosureC::typeName() const { return "Enclosure"; }

const char* EnclosureC::serializedName() const { return "Enclosure"; }

void EnclosureC::writeTo(WriterC* w) const {
  PhysicalDeviceC::writeTo(w);
  // These are the numbering counters, not a count of the child list. Two fans that brought their
  // own numbers leave numFans at 0 unless the field was set directly.
  w->write("numFans", static_cast<unsigned long long>(numFans));
  w->write("numPowerSupplies", static_cast<unsigned long long>(numPowerSupplies));
  w->write("numTempSensors", static_cast<unsigned long long>(numTempSensors));
  w->write("numSlots", static_cast<unsigned long long>(numSlots));
}

void EnclosureC::addItem(EnclosureItemC* item) {
  // Only an item that asks for a number takes one; an item that brings its own leaves the
  // counters alone, so numbers may repeat (the peers read them as they stand).
  if (item->itemNum == EnclosureItemC::kNextNumber) {
    // Stays null for a type outside the four below; such an item is still listed but keeps
    // 0xFFFFFFFF as its number.
    uint32_t* counter = nullptr;
    switch (item->itemType) {
      case EnclosureItemC::DEVICE_SLOT: counter = &numSlots; break;
      case EnclosureItemC::POWER_SUPPLY: counter = &numPowerSupplies; break;
      case EnclosureItemC::FAN: counter = &numFans; break;
      case EnclosureItemC::TEMPERATURE_SENSOR: counter = &numTempSensors; break;
      default: break;
    }
    // The counter is both the next number and the total handed out, so numbering starts at 0: with
    // numFans at 2, a new fan becomes number 2 and numFans becomes 3. Slots, supplies and sensors
    // count separately.
    if (counter != nullptr) item->itemNum = (*counter)++;
  }
  // Listing comes after numbering, so whatever looks at the item from here on sees its final
  // number.
  addChild(item, true);
}

EnclosureItemC* EnclosureC::getItem(EnclosureItemC::ITEM_TYPE itemType, uint32_t itemNum) const {
  for (StorObjectC* child : children) {
    // Null entries and children of other kinds are passed over; the kind check is also what
    // permits the cast below.
    if (child == nullptr || !child->isInstanceOf("EnclosureItem")) continue;
    auto* item = static_cast<EnclosureItemC*>(child);
    // The type must match too, because fan 0 and slot 0 can both exist. Where numbers repeat
    // within a type, the first in list order wins.
    if (item->itemType == itemType && item->itemNum == itemNum) return item;
  }
  return nullptr;
}

// ---- SafteEnclosureC --------------------------------------------------------------------

SafteEnclosureC::SafteEnclosureC(ChannelC* channel, DeviceInterfaceC* deviceInterface, const char* vendor,
                                 const char* model, const char* firmwareLevel, const char* serialNumber,
                                 const char* fruNumber)
    : EnclosureC(channel, deviceInterface, vendor, model, firmwareLevel, serialNumber, fruNumber) {
  quenvex::traceConstructing("SafteEnclosureC");
}

SafteEnclosureC::~SafteEnclosureC() {
  quenvex::traceDestructing("SafteEnclosureC");
  // Runs before ~EnclosureC, so children go while the SAF-TE fields are still there; the base's
  // own call then deals with any items left.
  deleteChildren();
}

bool SafteEnclosureC::isInstanceOf(const char* kind) const {
  return quenvex::isKind(kind, "SafteEnclosure") || EnclosureC::isInstanceOf(kind);
}

const char* SafteEnclosureC::typeName() const { return "SafteEnclosure"; }

void SafteEnclosureC::writeTo(WriterC* w) const {
  EnclosureC::writeTo(w);
  w->write("tempOutOfRange", tempOutOfRange);
  w->write("doorLockPresent", doorLockPresent);
  w->write("speakerPresent", speakerPresent);
  w->write("doorLockStatus", static_cast<long long>(doorLockStatus));
  w->write("speakerStatus", static_cast<long long>(speakerStatus));
}

// ---- EnclosureItemC ---------------------------------------------------------------------

EnclosureItemC::EnclosureItemC(EnclosureC* enclosure, ITEM_TYPE itemType, uint32_t itemNum)
    : enclosure(enclosure), itemType(itemType), itemNum(itemNum) {
  quenvex::traceConstructing("EnclosureItemC");
  // The item's type and number are set by now, but a derived item's fields are not: for a
  // SafteFanC, fanStatus is stored only after addItem returns. Virtual calls on the item at this
  // point stop at EnclosureItemC, so it does not yet answer to "SafteFan".
  enclosure->addItem(this);
}

EnclosureItemC::~EnclosureItemC() {
  quenvex::traceDestructing("EnclosureItemC");
  // Drops the texts ahead of the base destructor; a null pointer is fine here.
  fru.reset();
}

bool EnclosureItemC::isInstanceOf(const char* kind) const {
  return quenvex::isKind(kind, "EnclosureItem") || StorObjectC::isInstanceOf(kind);
}

const char* EnclosureItemC::typeName() const { return "EnclosureItem"; }

const char* EnclosureItemC::serializedName() const { return "EnclosureItem"; }

void EnclosureItemC::writeTo(WriterC* w) const {
  StorObjectC::writeTo(w);
  // The item stores no address of its own and takes both ids from its enclosure, which must
  // therefore have a channel and still be alive.
  w->write("channelID", static_cast<unsigned long long>(enclosure->channel->channelID));
  w->write("deviceID", static_cast<unsigned long long>(enclosure->deviceID));
  w->write("itemType", static_cast<long long>(itemType));
  w->write("itemNum", static_cast<unsigned long long>(itemNum));
  // Without a record the five names are left out altogether, not written as empty texts.
  if (fru) {
    // The date comes before the vendor here, unlike in the record.
    w->write("fruPartNum", fru->fruPartNum.c_str());
    w->write("fruSerialNum", fru->fruSerialNum.c_str());
    w->write("fruDateOfMfr", fru->fruDateOfMfr.c_str());
    w->write("fruVendor", fru->fruVendor.c_str());
    w->write("fruType", fru->fruType.c_str());
  }
}

// ---- the SAF-TE items -------------------------------------------------------------------

#define QUENVEX_ITEM_KIND(Class, Kind, Element)                            \
  Class::~Class() { quenvex::traceDestructing(#Class); }                  \
  bool Class::isInstanceOf(const char* kind) const {                      \
    return quenvex::isKind(kind, Kind) || EnclosureItemC::isInstanceOf(kind); \
  }                                                                        \
  const char* Class::typeName() const { return Kind; }                    \
  const char* Class::serializedName() const { return Element; }

// Each item has two names: typeName gives the kind, such as "SafteFan", and serializedName the
// shorter "Fan". Constructors and writeTo stay outside the macro because every kind has different
// fields.
QUENVEX_ITEM_KIND(SafteFanC, "SafteFan", "Fan")
QUENVEX_ITEM_KIND(SaftePowerSupplyC, "SaftePowerSupply", "PowerSupply")
QUENVEX_ITEM_KIND(SafteSlotC, "SafteSlot", "Slot")
QUENVEX_ITEM_KIND(SafteTempSensorC, "SafteTempSensor", "TempSensor")

#undef QUENVEX_ITEM_KIND

SafteFanC::SafteFanC(SafteEnclosureC* enclosure, STATUS fanStatus, uint32_t itemNum)
    : EnclosureItemC(enclosure, FAN, itemNum), fanStatus(fanStatus) {
  quenvex::traceConstructing("SafteFanC");
}

void SafteFanC::writeTo(WriterC* w) const {
  EnclosureItemC::writeTo(w);
  w->write("fanStatus", static_cast<long long>(fanStatus));
}

SaftePowerSupplyC::SaftePowerSupplyC(SafteEnclosureC* enclosure, STATUS powerSupplyStatus, uint32_t itemNum)
    : EnclosureItemC(enclosure, POWER_SUPPLY, itemNum), powerSupplyStatus(powerSupplyStatus) {
  quenvex::traceConstructing("SaftePowerSupplyC");
}

void SaftePowerSupplyC::writeTo(WriterC* w) const {
  EnclosureItemC::writeTo(w);
  w->write("powerSupplyStatus", static_cast<long long>(powerSupplyStatus));
}

SafteSlotC::SafteSlotC(SafteEnclosureC* enclosure, uint32_t scsiID, unsigned char slotStatus, uint32_t itemNum)
    : EnclosureItemC(enclosure, DEVICE_SLOT, itemNum), scsiID(scsiID) {
  // The raw byte is not kept, only the three flags decoded from it.
  setSlotStatus(slotStatus);
  quenvex::traceConstructing("SafteSlotC");
}

void SafteSlotC::setSlotStatus(unsigned char slotStatus) {
  // All three flags are replaced on each call, so a clear bit resets its flag. Status 0x05 gives
  // inserted and prepared but not ready; 0x80 gives none of them.
  deviceInserted = (slotStatus & 0x01u) != 0;
  readyForInsertionRemoval = (slotStatus & 0x02u) != 0;
  preparedForOperation = (slotStatus & 0x04u) != 0;
}

void SafteSlotC::writeTo(WriterC* w) const {
  EnclosureItemC::writeTo(w);
  w->write("scsiID", static_cast<unsigned long long>(scsiID));
  w->write("deviceInserted", deviceInserted);
  w->write("readyForInsertionRemoval", readyForInsertionRemoval);
  w->write("preparedForOperation", preparedForOperation);
}

// Takes the temperature as it is, with no offset removed; only setTemperature converts a raw
// reading.
SafteTempSensorC::SafteTempSensorC(SafteEnclosureC* enclosure, int32_t temperature, bool outOfRange, uint32_t itemNum)
    : EnclosureItemC(enclosure, TEMPERATURE_SENSOR, itemNum), temperature(temperature), outOfRange(outOfRange) {
  quenvex::traceConstructing("SafteTempSensorC");
}

// A raw 35 becomes 25 and a raw 0 becomes -10, so the result runs from -10 to 245. The outOfRange
// flag is not touched and has to be updated separately.
void SafteTempSensorC::setTemperature(unsigned char raw) { temperature = static_cast<int32_t>(raw) - 10; }

void SafteTempSensorC::writeTo(WriterC* w) const {
  EnclosureItemC::writeTo(w);
  w->write("temperature", static_cast<long long>(temperature));
  w->write("outOfRange", outOfRange);
}
