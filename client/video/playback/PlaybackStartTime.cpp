/*
 * Works out when a recorded file began from its name, its folder and the times the disk keeps for
 * it, for the open-file command. Failure shows as false or 0, so a caller has to test the result
 * before using it.
 */
#include "client/video/playback/PlaybackStartTime.h"

#include <filesystem>
#include <optional>

#include "client/devices/files/FileTimes.h"
#include "client/devices/files/RecordStart.h"
#include "client/devices/files/RecordTree.h"
#include "platform/sys/SystemPath.h"

bool IsAviFileName(std::string_view path) {
  // The dot is searched in the name alone; "clip.avi.tmp" gives "tmp" and is refused.
  const std::string_view name = platform::sys::SystemFileName(path);
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && name.substr(dot + 1) == "avi";
}

bool TimeOfDayFromFileName(std::string_view fileName, int& hour, int& minute, int& second) {
  const std::optional<RecordTimeOfDay> time = RecordFileTimeOfDay(fileName);
  if (!time) return false;
  hour = time->hour;
  minute = time->minute;
  second = time->second;
  return true;
}

std::int64_t RecordStartTimeOfFile(const std::string& path) {
  const std::optional<FileTimes> times = ReadFileTimes(path);
  // RecordStartFromPath serves only as a test here: its value is dropped.
  if (!times || !RecordStartFromPath(path, times->lastWrite)) return 0;
  // The start the record search lists the file at: a file plays under one
  // clock however it was opened.
  return RecordFileStart(path, *times);
}
