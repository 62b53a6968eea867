/*
 * Builds time values from local calendar fields, one function through mktime and the other through
 * the platform clock.
 */
#include "client/devices/base/TimeConvert.h"

std::time_t TimeFromSystemTime(const platform::sys::LocalTime& time, int daylight) {
  if (time.year < 1900) return 0;
  std::tm tm{};
  tm.tm_year = time.year - 1900;
  tm.tm_mon = time.month - 1;
  tm.tm_mday = time.day;
  tm.tm_hour = time.hour;
  tm.tm_min = time.minute;
  tm.tm_sec = time.second;
  tm.tm_isdst = daylight > 0 ? 1 : (daylight == 0 ? 0 : -1);
  return std::mktime(&tm);
}

int TimeFromDateTimeInts(int date, int time, std::time_t& value) {
  platform::sys::LocalTime local;
  local.year = date / 10000;
  // For 20240315, dividing by 100 gives 202403, whose last two digits are month 3.
  local.month = date / 100 % 100;
  local.day = date % 100;
  local.hour = time / 10000;
  local.minute = time / 100 % 100;
  local.second = time % 100;
  const auto ms = platform::sys::FromLocalTime(local);
  // The clock answers in milliseconds; a missing answer becomes -1 while the function still
  // returns 1.
  value = ms ? static_cast<std::time_t>(*ms / 1000) : static_cast<std::time_t>(-1);
  return 1;
}
