#include "core/EventDescriptor.h"

#include <algorithm>

#include "core/XmlWriterC.h"

EventDescriptor::EventDescriptor() = default;

EventDescriptor::EventDescriptor(EnumEventType type, EnumEventCode code, uint32_t error)
    : eventType(type), eventCode(code), errorCode(error) {}

EventDescriptor::EventDescriptor(EnumEventType type, EnumEventCode code, uint32_t error, const DateC& when)
    : eventType(type), eventCode(code), errorCode(error), time(when) {}

void EventDescriptor::writeTo(WriterC* w) const {
  w->write("eventType", static_cast<long long>(eventType));
  w->write("eventCode", static_cast<long long>(eventCode));
  w->write("errorCode", static_cast<unsigned long long>(errorCode));
  w->write("eventNum", static_cast<unsigned long long>(eventNum));
  address.writeTo(w);
  w->write("enclosureItemNum", static_cast<unsigned long long>(enclosureItemNum));
  w->write("eventFRU", eventFRU.c_str());
  time.writeTo(w);
}

void EventDescriptor::writeXml(XmlWriterC* w) const {
  w->putRaw("<event");
  writeTo(w);
  w->putRaw("/>");
}

void EventCollection::sortEvents() {
  std::sort(events.begin(), events.end(),
            [](const EventDescriptor& a, const EventDescriptor& b) { return a.time.time < b.time.time; });
}

void EventCollection::getEvents(std::vector<EventDescriptor>& out, EnumEventType type) const {
  for (const EventDescriptor& e : events) {
    if (e.eventType == type) out.push_back(e);
  }
}

void EventCollection::getEvents(std::vector<EventDescriptor>& out, const Addr& address) const {
  for (const EventDescriptor& e : events) {
    if (e.address == address) out.push_back(e);
  }
}

void EventCollection::mergeEvents(const std::vector<EventDescriptor>& more) {
  events.insert(events.end(), more.begin(), more.end());
}

void EventCollection::writeXml(XmlWriterC* w) const {
  w->putRaw("<EventCollection>\n");
  for (const EventDescriptor& e : events) {
    w->putRaw("    ");
    e.writeXml(w);
    w->putRaw("\n");
  }
  w->putRaw("</EventCollection>\n");
}
