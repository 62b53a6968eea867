#pragma once
// Local time values from broken-down times.
#include <ctime>

#include "platform/sys/Clock.h"

// The local time value of the given year, month, day, hour, minute and second
// with the given daylight flag (> 0 in effect, 0 not, < 0 the system
// decides); a year before 1900 gives 0.
std::time_t TimeFromSystemTime(const platform::sys::LocalTime& time, int daylight);

// The local time value of a date YYYYMMDD and a time HHMMSS, daylight saving
// decided by the system (-1 for a date or time that does not exist). Returns 1.
int TimeFromDateTimeInts(int date, int time, std::time_t& value);
