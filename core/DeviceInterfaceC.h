/*
 * Declares an abstract base for the way a device is attached and one concrete class per bus type.
 * Code that holds a base pointer can ask for the kind, the device id or the serialized form
 * without knowing the bus.
 */
#pragma once

#include <cstdint>

#include "core/Enums.h"
#include "core/SerializableC.h"

// How a device sits on its bus; owned by its physical device, written inside the device's
// element, and the source of the device id of the device's address.
class DeviceInterfaceC : public SerializableC {
 public:
  explicit DeviceInterfaceC(EnumSpeed negotiatedSpeed);
  ~DeviceInterfaceC() override;
  // Copying is off for every kind through this base. Assigning through base references would
  // otherwise carry over the speed alone and leave fields such as scsiID unchanged.
  DeviceInterfaceC(const DeviceInterfaceC&) = delete;
  DeviceInterfaceC& operator=(const DeviceInterfaceC&) = delete;

  // Pure so that each kind must name itself, though the base still supplies a body for the
  // overrides to fall back on; typeName has no such body.
  bool isInstanceOf(const char* kind) const override = 0;
  const char* typeName() const override = 0;
  void writeTo(WriterC* writer) const override;
  // Not pure, so a kind without an id of its own inherits 0.
  virtual uint32_t getDeviceID() const;

  EnumSpeed negotiatedSpeed;
};

class AtaDeviceInterfaceC : public DeviceInterfaceC {
 public:
  AtaDeviceInterfaceC(EnumSpeed negotiatedSpeed, bool isAtaMaster);
  ~AtaDeviceInterfaceC() override;
  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  void writeTo(WriterC* writer) const override;

  // Written as a bool after the speed.
  bool isAtaMaster;
};

class FibreDeviceInterfaceC : public DeviceInterfaceC {
 public:
  explicit FibreDeviceInterfaceC(EnumSpeed negotiatedSpeed);
  ~FibreDeviceInterfaceC() override;
  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  void writeTo(WriterC* writer) const override;
};

class SasDeviceInterfaceC : public DeviceInterfaceC {
 public:
  explicit SasDeviceInterfaceC(EnumSpeed negotiatedSpeed);
  ~SasDeviceInterfaceC() override;
  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  void writeTo(WriterC* writer) const override;
};

class SataDeviceInterfaceC : public DeviceInterfaceC {
 public:
  explicit SataDeviceInterfaceC(EnumSpeed negotiatedSpeed);
  ~SataDeviceInterfaceC() override;
  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  void writeTo(WriterC* writer) const override;
};

class ScsiDeviceInterfaceC : public DeviceInterfaceC {
 public:
  // The arguments are stored as given; getDeviceID combines the first two ids on each call, so
  // later changes to the fields show up in it.
  ScsiDeviceInterfaceC(EnumSpeed negotiatedSpeed, uint32_t scsiID, uint32_t scsiLUN, uint32_t scsiDeviceType);
  ~ScsiDeviceInterfaceC() override;
  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  void writeTo(WriterC* writer) const override;
  // The target in the low 16 bits, the LUN above them.
  uint32_t getDeviceID() const override;

  uint32_t scsiID;
  uint32_t scsiLUN;
  uint32_t scsiDeviceType;
};
