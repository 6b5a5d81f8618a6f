#pragma once

#include <cstdint>

class WriterC;

// The controller battery's attributes in the configuration tree.
class BatteryInfoC {
 public:
  virtual ~BatteryInfoC() = default;
  virtual void writeTo(WriterC* writer);

  bool reconditionRequired = true;
  bool tempWarning = false;
  int32_t status = 1;
  uint32_t fullCapacity = 0;
  uint32_t remainingCapacity = 0;
  uint32_t currentDraw = 0;
};

// A hard drive's SMART state in the configuration tree.
class SmartInfoC {
 public:
  SmartInfoC(bool supported, bool enabled, bool error) : supported(supported), enabled(enabled), error(error) {}
  virtual ~SmartInfoC() = default;
  virtual void writeTo(WriterC* writer);

  bool supported;
  bool enabled;
  bool error;
};
