/*
 * Implements the bus side of a device: a base holding the negotiated speed and five kinds built on
 * it. ATA and SCSI are written out because they carry fields of their own; Fibre, SAS and SATA add
 * none and come from one macro. Each writeTo calls its base first, so the speed precedes a kind's
 * own fields.
 */
#include "core/DeviceInterfaceC.h"

#include "core/DebugFlag.h"
#include "core/WriterC.h"

DeviceInterfaceC::DeviceInterfaceC(EnumSpeed negotiatedSpeed) : negotiatedSpeed(negotiatedSpeed) {
  quenvex::traceConstructing("DeviceInterfaceC");
}

DeviceInterfaceC::~DeviceInterfaceC() { quenvex::traceDestructing("DeviceInterfaceC"); }

// The header declares this pure, yet the body is needed: each kind's isInstanceOf ends by calling
// it, which lets every interface answer to "DeviceInterface".
bool DeviceInterfaceC::isInstanceOf(const char* kind) const {
  return quenvex::isKind(kind, "DeviceInterface") || SerializableC::isInstanceOf(kind);
}

void DeviceInterfaceC::writeTo(WriterC* w) const {
  SerializableC::writeTo(w);
  w->write("negotiatedSpeed", static_cast<long long>(negotiatedSpeed));
}

// Only a SCSI interface tells devices apart; every other kind gives 0.
uint32_t DeviceInterfaceC::getDeviceID() const { return 0; }

AtaDeviceInterfaceC::AtaDeviceInterfaceC(EnumSpeed negotiatedSpeed, bool isAtaMaster)
    : DeviceInterfaceC(negotiatedSpeed), isAtaMaster(isAtaMaster) {
  quenvex::traceConstructing("AtaDeviceInterfaceC");
}

AtaDeviceInterfaceC::~AtaDeviceInterfaceC() { quenvex::traceDestructing("AtaDeviceInterfaceC"); }

bool AtaDeviceInterfaceC::isInstanceOf(const char* kind) const {
  return quenvex::isKind(kind, "AtaDeviceInterface") || DeviceInterfaceC::isInstanceOf(kind);
}

const char* AtaDeviceInterfaceC::typeName() const { return "AtaDeviceInterface"; }

void AtaDeviceInterfaceC::writeTo(WriterC* w) const {
  DeviceInterfaceC::writeTo(w);
  w->write("isAtaMaster", isAtaMaster);
}

// Defines all the members of a kind that adds no fields. #Class turns the class name into the
// trace text, while Kind is the name that typeName and isInstanceOf use, without the final C. A
// kind that gains a field needs its own constructor and writeTo and can no longer use this.
#define QUENVEX_PLAIN_INTERFACE(Class, Kind)                                                  \
  Class::Class(EnumSpeed negotiatedSpeed) : DeviceInterfaceC(negotiatedSpeed) {               \
    quenvex::traceConstructing(#Class);                                                       \
  }                                                                                           \
  Class::~Class() { quenvex::traceDestructing(#Class); }                                     \
  bool Class::isInstanceOf(const char* kind) const {                                         \
    return quenvex::isKind(kind, Kind) || DeviceInterfaceC::isInstanceOf(kind);               \
  }                                                                                           \
  const char* Class::typeName() const { return Kind; }                                       \
  void Class::writeTo(WriterC* w) const { DeviceInterfaceC::writeTo(w); }

// These lines take no semicolon, since each expands to complete function definitions.
QUENVEX_PLAIN_INTERFACE(FibreDeviceInterfaceC, "FibreDeviceInterface")
QUENVEX_PLAIN_INTERFACE(SasDeviceInterfaceC, "SasDeviceInterface")
QUENVEX_PLAIN_INTERFACE(SataDeviceInterfaceC, "SataDeviceInterface")

#undef QUENVEX_PLAIN_INTERFACE

ScsiDeviceInterfaceC::ScsiDeviceInterfaceC(EnumSpeed negotiatedSpeed, uint32_t scsiID, uint32_t scsiLUN,
                                           uint32_t scsiDeviceType)
    : DeviceInterfaceC(negotiatedSpeed), scsiID(scsiID), scsiLUN(scsiLUN), scsiDeviceType(scsiDeviceType) {
  quenvex::traceConstructing("ScsiDeviceInterfaceC");
}

ScsiDeviceInterfaceC::~ScsiDeviceInterfaceC() { quenvex::traceDestructing("ScsiDeviceInterfaceC"); }

bool ScsiDeviceInterfaceC::isInstanceOf(const char* kind) const {
  return quenvex::isKind(kind, "ScsiDeviceInterface") || DeviceInterfaceC::isInstanceOf(kind);
}

const char* ScsiDeviceInterfaceC::typeName() const { return "ScsiDeviceInterface"; }

void ScsiDeviceInterfaceC::writeTo(WriterC* w) const {
  DeviceInterfaceC::writeTo(w);
  w->write("scsiID", static_cast<unsigned long long>(scsiID));
  w->write("scsiLUN", static_cast<unsigned long long>(scsiLUN));
  w->write("scsiDeviceType", static_cast<unsigned long long>(scsiDeviceType));
}

// Target 5 with LUN 2 gives 0x20005, and with LUN 0 the id is simply the target. The two halves
// stay apart only while the target fits in 16 bits; LUN bits above the low 16 are shifted out.
uint32_t ScsiDeviceInterfaceC::getDeviceID() const { return scsiID | (scsiLUN << 16); }
