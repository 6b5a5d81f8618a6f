#pragma once

#include <cstdint>

#include "core/Enums.h"
#include "core/StorObjectC.h"

class AdapterC;

// One bus of a controller; the physical devices on it are its children.
class ChannelC : public StorObjectC {
 public:
  ChannelC(AdapterC* adapter, uint32_t channelID, EnumSpeed channelSpeed, bool isPaused, bool isClustered);
  ~ChannelC() override;

  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  const char* serializedName() const override;
  void writeTo(WriterC* writer) const override;
  StorObjectC* contributeToAddr(Addr& addr) const override;

  AdapterC* adapter;
  uint32_t channelID;
  EnumSpeed channelSpeed;
  bool isPaused;
  bool isClustered;
};

class AtaChannelC : public ChannelC {
 public:
  AtaChannelC(AdapterC* adapter, uint32_t channelID, EnumSpeed channelSpeed, bool isPaused, bool isClustered);
  ~AtaChannelC() override;
  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  void writeTo(WriterC* writer) const override;
};

class FibreChannelC : public ChannelC {
 public:
  FibreChannelC(AdapterC* adapter, uint32_t channelID, EnumSpeed channelSpeed, bool isPaused, bool isClustered);
  ~FibreChannelC() override;
  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  void writeTo(WriterC* writer) const override;
};

class SasChannelC : public ChannelC {
 public:
  SasChannelC(AdapterC* adapter, uint32_t channelID, EnumSpeed channelSpeed, bool isPaused, bool isClustered);
  ~SasChannelC() override;
  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  void writeTo(WriterC* writer) const override;
};

class SataChannelC : public ChannelC {
 public:
  SataChannelC(AdapterC* adapter, uint32_t channelID, EnumSpeed channelSpeed, bool isPaused, bool isClustered);
  ~SataChannelC() override;
  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  void writeTo(WriterC* writer) const override;
};

class ScsiChannelC : public ChannelC {
 public:
  ScsiChannelC(AdapterC* adapter, uint32_t channelID, EnumSpeed channelSpeed, uint32_t initiatorID, bool isPaused,
               bool isClustered);
  ~ScsiChannelC() override;
  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  void writeTo(WriterC* writer) const override;

  // The controller's own SCSI id on the bus.
  uint32_t initiatorID;
};
