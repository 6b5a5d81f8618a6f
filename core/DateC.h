#pragma once

#include <cstdint>

class WriterC;

// A point in time, in seconds since 1970 (32-bit, as the controllers and hosts keep it).
class DateC {
 public:
  DateC();
  explicit DateC(int32_t seconds) : time(seconds) {}
  // Local broken-down time; fields out of range are taken as 0 (year: 70).
  DateC(int month, int day, int year, int hour, int minute, int second);

  void writeTo(WriterC* writer) const;

  int32_t time;
};
