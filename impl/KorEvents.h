#pragma once

// Controller events as XML: one class per kind of event record, each turning the poll's
// 328-byte record into the attributes of one `event` element, and the controller's
// "getEvents" command that drains the poll channel into an `eventlog` block.
//
//   KOR_POLLED_EVENT record = {};                  // as KorPollForEvent filled it
//   ApiParameterWriter out(4096), err(1024);
//   KorGetEvents::korEventToXML(controller, record, out, err);
//   // out: \t<event Date="..." eventType="KOR_EM_..." eventCode="0x..." .../>\n
//
// Every field is read by its offset in the record (little-endian, no pointer casts) and
// nothing past the record's 328 bytes: texts end at their zero byte, at the next field their
// class reads, or at the record's end.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "apps/korapi/fa_aif.h"
#include "core/Addr.h"
#include "core/ApiCommands.h"
#include "core/ApiParameterWriter.h"
#include "core/XmlWriterC.h"

// The poll's record, by the name the event classes know it by.
using tag_KOR_EVENT = KOR_POLLED_EVENT;
constexpr size_t kKorEventRecordSize = sizeof(tag_KOR_EVENT);
static_assert(kKorEventRecordSize == 328, "an event record is 328 bytes");

class KorAdapterC;

// The root of the event classes: the type's name and code, the time the event was converted,
// the address of what it concerns and the attributes its class wrote when it was made.
class KorEvent {
 public:
  explicit KorEvent(const tag_KOR_EVENT& record);
  virtual ~KorEvent();
  KorEvent(const KorEvent&) = delete;
  KorEvent& operator=(const KorEvent&) = delete;

  // Date (seconds, decimal), eventType (the name) and eventCode ("0x" and lower-case hex);
  // the writer's numbers are decimal again afterwards, however it is left.
  void writeGenericEventData(ApiParameterWriter& out) const;
  // The class's own attributes, as they were written.
  void writeEventSpecificData(ApiParameterWriter& out) const;

  const char* typeName() const { return typeName_; }
  uint32_t typeCode() const { return typeCode_; }
  uint32_t time() const { return time_; }
  Addr& address() { return address_; }
  const Addr& address() const { return address_; }

  // The name of an event type, "UNKNOWN" for a value outside the type table.
  static const char* nameOfType(uint32_t type);

 protected:
  XmlWriterC& attributes() { return *attributes_; }

  // Fields of the record by offset.
  static uint32_t word(const tag_KOR_EVENT& record, size_t index);
  static uint8_t byteAt(const tag_KOR_EVENT& record, size_t offset);
  // The text at `offset`, up to its zero byte or `end` (a byte offset, at most the record's
  // size), whichever comes first.
  static std::string text(const tag_KOR_EVENT& record, size_t offset, size_t end = kKorEventRecordSize);
  // target | LUN << 16, as the tree's device ids are.
  static uint32_t deviceId(uint8_t target, uint8_t lun) { return uint32_t(target) | uint32_t(lun) << 16; }

 private:
  const char* typeName_;
  uint32_t typeCode_;
  uint32_t time_;
  Addr address_;
  std::unique_ptr<XmlWriterC> attributes_;
};

// 0x10: the controller's text message.
class KorAdapterTextEvent : public KorEvent {
 public:
  explicit KorAdapterTextEvent(const tag_KOR_EVENT& record);
};

// 0x100: an event of a container.
class KorContainerEvent : public KorEvent {
 public:
  explicit KorContainerEvent(const tag_KOR_EVENT& record);
};

// 0x2000: an event of an enclosure's management.
class KorEnclosureManagementEvent : public KorEvent {
 public:
  explicit KorEnclosureManagementEvent(const tag_KOR_EVENT& record);
};

// 0x4000: the battery changed state.
class KorBatteryChangeEvent : public KorEvent {
 public:
  explicit KorBatteryChangeEvent(const tag_KOR_EVENT& record);
};

// 0x8000: the progress of a task.
class KorJobProgressEvent : public KorEvent {
 public:
  explicit KorJobProgressEvent(const tag_KOR_EVENT& record);
};

// 0x100000: a SMART event of a device.
class KorSmartEvent : public KorEvent {
 public:
  explicit KorSmartEvent(const tag_KOR_EVENT& record);
};

// 0x400000: a disk set changed.
class KorDiskSetEvent : public KorEvent {
 public:
  explicit KorDiskSetEvent(const tag_KOR_EVENT& record);
};

// 0x4000000: a master bad-block failure of a container.
class KorContainerScsiEvent : public KorEvent {
 public:
  explicit KorContainerScsiEvent(const tag_KOR_EVENT& record);
};

// 0x8000000: the battery's telemetry.
class KorEnhancedBatteryChangeEvent : public KorEvent {
 public:
  explicit KorEnhancedBatteryChangeEvent(const tag_KOR_EVENT& record);
};

// 0x80000000: a firmware event the controller API could not translate, with its parameters.
class KorUnrecognizedFwEvent : public KorEvent {
 public:
  // The record holds at most this many parameter words after the count (words 3 to 81).
  static constexpr uint32_t kMaxParameters = 79;
  KorUnrecognizedFwEvent(const tag_KOR_EVENT& record, const uint32_t& controllerId);
};

// 0x10000000: a grouped event report; this class writes the group, its subclasses the
// subtype of their group. Groups outside 1 to 6 are written by this class alone.
class KorExpandedEvent : public KorEvent {
 public:
  explicit KorExpandedEvent(const tag_KOR_EVENT& record);
};

class KorExpandedFirmwareEvent : public KorExpandedEvent {
 public:
  KorExpandedFirmwareEvent(const tag_KOR_EVENT& record, const uint32_t& controllerId);
};

class KorExpandedScsiEvent : public KorExpandedEvent {
 public:
  KorExpandedScsiEvent(const tag_KOR_EVENT& record, const uint32_t& controllerId);
};

class KorExpandedContainerEvent : public KorExpandedEvent {
 public:
  KorExpandedContainerEvent(const tag_KOR_EVENT& record, const uint32_t& controllerId);
};

class KorExpandedClusterEvent : public KorExpandedEvent {
 public:
  KorExpandedClusterEvent(const tag_KOR_EVENT& record, const uint32_t& controllerId);
};

class KorExpandedEnclosureEvent : public KorExpandedEvent {
 public:
  KorExpandedEnclosureEvent(const tag_KOR_EVENT& record, const uint32_t& controllerId);
};

class KorExpandedGenericEvent : public KorExpandedEvent {
 public:
  KorExpandedGenericEvent(const tag_KOR_EVENT& record, const uint32_t& controllerId);
};

// The event object for a record, by its type (and an expanded event's group), with the
// address ids that the type names set: the controller id as adapterID, and the channel,
// device or logical drive the record names.
std::unique_ptr<KorEvent> korMakeEvent(const tag_KOR_EVENT& record, uint32_t controllerId);

// "getEvents" on a controller: the events queued since the last call, one `event` element
// each, in one `eventlog` block. The first empty answer after the controller was opened is
// asked again once, a second later.
class KorGetEvents : public ApiGetEvents {
 public:
  explicit KorGetEvents(StorObjectC* owner);
  // 0; -2 (not a controller, or a tree under no library object); -5 (a poll failed); -9 (an
  // event of a type without a name: the events before it stay in the block).
  int32_t getEvents(ApiParameterWriter& out, ApiParameterWriter& err) override;
  // One element for one record; -9 for a type without a name, which writes no element.
  static int32_t korEventToXML(const KorAdapterC* controller, const tag_KOR_EVENT& record, ApiParameterWriter& out,
                               ApiParameterWriter& err);
  // The same for the controller of that id.
  static int32_t korEventToXML(uint32_t controllerId, const tag_KOR_EVENT& record, ApiParameterWriter& out,
                               ApiParameterWriter& err);
};
