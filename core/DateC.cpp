/*
 * Turns the current time or local calendar fields into 32-bit seconds and writes them as cTime.
 */
#include "core/DateC.h"

#include <ctime>

#include "core/WriterC.h"

DateC::DateC() : time(static_cast<int32_t>(std::time(nullptr))) {}

DateC::DateC(int month, int day, int year, int hour, int minute, int second) {
  std::tm t{};
  t.tm_isdst = 0;
  if (month >= 0 && month <= 11) t.tm_mon = month;
  if (day >= 1 && day <= 31) t.tm_mday = day;
  if (hour >= 0 && hour <= 23) t.tm_hour = hour;
  if (minute >= 0 && minute <= 59) t.tm_min = minute;
  if (second >= 0 && second <= 59) t.tm_sec = second;
  // Years count from 1900, as std::tm has them: 124 means 2024, and 69 or less becomes 70.
  t.tm_year = year > 69 ? year : 70;
  time = static_cast<int32_t>(std::mktime(&t));
}

void DateC::writeTo(WriterC* w) const { w->write("cTime", static_cast<long long>(time)); }
