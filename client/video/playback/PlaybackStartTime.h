#pragma once
// The wall-clock time of a recorded file's first picture as the playback
// bar's open-file command works it out: the start the record search lists
// the file at (client/devices/files/RecordStart.h), for a file whose name
// ends in the hour, minute and second it began ("..._09_59_19.avi").
#include <cstdint>
#include <string>
#include <string_view>

// Whether the file's extension (the text after its last ".") is exactly
// "avi"; capitals are refused.
bool IsAviFileName(std::string_view path);

// The hour, minute and second that the last 12 characters of the file name
// give read as "%d_%d_%d.avi" (the whole name when it is shorter); false
// when not all three are read.
bool TimeOfDayFromFileName(std::string_view fileName, int& hour, int& minute, int& second);

// Seconds since 1970-01-01 UTC: RecordFileStart, where the file's creation
// time can be its start, else the time of day of its name on the date of its
// day folder or, in none, of its last write (daylight saving decided by the
// system). 0 when the file cannot be asked or its name gives no time of day.
std::int64_t RecordStartTimeOfFile(const std::string& path);
