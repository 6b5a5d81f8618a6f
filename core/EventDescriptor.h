#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/Addr.h"
#include "core/DateC.h"
#include "core/Enums.h"

class WriterC;
class XmlWriterC;

class EventDescriptor {
 public:
  EventDescriptor();
  EventDescriptor(EnumEventType type, EnumEventCode code, uint32_t errorCode);
  EventDescriptor(EnumEventType type, EnumEventCode code, uint32_t errorCode, const DateC& time);

  void writeTo(WriterC* writer) const;
  void writeXml(XmlWriterC* writer) const;

  EnumEventType eventType = EnumEventType(1);
  EnumEventCode eventCode = EnumEventCode(1);
  uint32_t eventNum = 0;
  uint32_t errorCode = 0;
  Addr address;
  uint32_t enclosureItemNum = 0;
  std::string eventFRU;
  DateC time;
};

class EventCollection {
 public:
  // By time, ascending; the order of events with equal times is not defined.
  void sortEvents();
  void getEvents(std::vector<EventDescriptor>& out, EnumEventType type) const;
  void getEvents(std::vector<EventDescriptor>& out, const Addr& address) const;
  void mergeEvents(const std::vector<EventDescriptor>& events);
  void writeXml(XmlWriterC* writer) const;

  std::vector<EventDescriptor> events;
};
