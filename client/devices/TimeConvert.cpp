/*
 * Turns calendar fields into time_t through mktime, which takes them as local time.
 */
#include "client/devices/TimeConvert.h"

std::time_t TimeFromSystemTime(const platform::sys::LocalTime& time, int daylight) {
  if (time.year < 1900) return 0;
  std::tm tm{};
  tm.tm_year = time.year - 1900;
  tm.tm_mon = time.month - 1;
  tm.tm_mday = time.day;
  tm.tm_hour = time.hour;
  tm.tm_min = time.minute;
  tm.tm_sec = time.second;
  // A negative value leaves the daylight choice to mktime.
  tm.tm_isdst = daylight > 0 ? 1 : (daylight == 0 ? 0 : -1);
  return std::mktime(&tm);
}

int TimeFromDateTimeInts(int date, int time, std::time_t& value) {
  std::tm tm{};
  // Packed decimals: 20240315 gives year 124, month 2, day 15.
  tm.tm_year = date / 10000 - 1900;
  tm.tm_mon = date / 100 % 100 - 1;
  tm.tm_mday = date % 100;
  tm.tm_hour = time / 10000;
  tm.tm_min = time / 100 % 100;
  tm.tm_sec = time % 100;
  tm.tm_isdst = -1;
  value = std::mktime(&tm);
  return 1;
}
