#pragma once

// Event records built field by field, as the poll hands them over, and what the event classes
// make of them.
//
//   EventRecord r(0x4000);
//   r.u32(16, 4).u32(8, 2).u32(12, 3);
//   EXPECT_EQ(attributesOf(*korMakeEvent(r.record(), 0)), " batteryEventType=...");

#include <cstring>
#include <memory>
#include <string>

#include "apps/korapi/fa_fib.h"
#include "core/ApiParameterWriter.h"
#include "impl/KorEvents.h"

namespace quenvex_test {

class EventRecord {
 public:
  explicit EventRecord(uint32_t type = 0) {
    std::memset(&record_, 0, sizeof record_);
    u32(0, type);
  }
  EventRecord& u8(size_t offset, uint8_t value) {
    bytes()[offset] = value;
    return *this;
  }
  EventRecord& u16(size_t offset, uint16_t value) {
    korPutU16(bytes(), offset, value);
    return *this;
  }
  EventRecord& u32(size_t offset, uint32_t value) {
    korPutU32(bytes(), offset, value);
    return *this;
  }
  EventRecord& u64(size_t offset, uint64_t value) {
    korPutU64(bytes(), offset, value);
    return *this;
  }
  // The text's bytes without its zero byte (bytes past the record are dropped).
  EventRecord& text(size_t offset, const std::string& value) {
    for (size_t i = 0; i < value.size() && offset + i < sizeof record_; ++i) bytes()[offset + i] = uint8_t(value[i]);
    return *this;
  }
  // Every byte from `offset` to the record's end.
  EventRecord& fill(size_t offset, uint8_t value) {
    std::memset(bytes() + offset, value, sizeof record_ - offset);
    return *this;
  }
  const tag_KOR_EVENT& record() const { return record_; }
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(&record_); }

 private:
  tag_KOR_EVENT record_;
};

// The attribute text an event's class wrote.
inline std::string attributesOf(const KorEvent& event) {
  ApiParameterWriter out(4096);
  event.writeEventSpecificData(out);
  return std::string(out.stream().Data(), out.stream().Position());
}

// The address as the event element writes it.
inline std::string addressOf(const KorEvent& event) {
  ApiParameterWriter out(256);
  event.address().writeTo(&out);
  return std::string(out.stream().Data() != nullptr ? out.stream().Data() : "", out.stream().Position());
}

}  // namespace quenvex_test
