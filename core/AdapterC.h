#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "core/BatteryInfoC.h"
#include "core/Enums.h"
#include "core/StorObjectC.h"

class ChannelC;
class SystemC;

// A controller's table of named features, written as attributes in strcmp order of the names.
// The names are copied: a builder may pass texts that do not outlive the table.
class AdapterFeaturesC {
 public:
  AdapterFeaturesC();
  ~AdapterFeaturesC();
  AdapterFeaturesC(const AdapterFeaturesC&) = delete;
  AdapterFeaturesC& operator=(const AdapterFeaturesC&) = delete;

  void set(const char* name, int32_t value);
  void remove(const char* name);
  bool exists(const char* name) const;
  int32_t getValue(const char* name) const;  // 0 for an absent name
  void clear() { features_.clear(); }
  size_t size() const { return features_.size(); }
  void writeTo(WriterC* writer) const;

 private:
  struct ByStrcmp {
    bool operator()(const std::string& a, const std::string& b) const { return std::strcmp(a.c_str(), b.c_str()) < 0; }
  };
  std::map<std::string, int32_t, ByStrcmp> features_;
};

// One RAID controller: its identity and inventory as attributes, the parent of its channels,
// arrays and logical drives.
class AdapterC : public StorObjectC {
 public:
  AdapterC(SystemC* system, EnumAdapterType controllerType, uint32_t controllerID,
           EnumControllerStatus controllerStatus, const char* biosVersion, const char* firmwareVersion,
           const char* driverVersion, int32_t physicalSlot, bool unattended);
  ~AdapterC() override;

  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  const char* serializedName() const override;
  void writeTo(WriterC* writer) const override;
  StorObjectC* contributeToAddr(Addr& addr) const override;

  // Places a channel after the controller's channels, ahead of its other children.
  void addChannel(ChannelC* channel);
  // Top logical drives first, then the other logical drives, then everything else.
  void deleteAdapterChildren();

  SystemC* system;
  EnumAdapterType controllerType;
  uint32_t controllerID;
  EnumControllerStatus controllerStatus;
  std::string biosVersion;
  std::string firmwareVersion;
  std::string driverVersion;
  int32_t physicalSlot;
  bool unattended;
  // Set by the builder after construction.
  std::string vendor;
  std::string model;
  int32_t alarmState = 0;
  uint32_t installedMemory = 0;
  uint32_t cacheMemory = 0;
  BatteryInfoC battery;
  bool isClustered = false;
  AdapterFeaturesC features;
};

// Matches a logical drive built on other logical drives: one that consumes a logical drive's
// data chunk.
class DeleteTopLogicals : public StorObjectFilter {
 public:
  bool isMatch(const StorObjectC* node) override;
};
