#include "client/video/playback/PlaybackStartTime.h"

#include <cstdio>
#include <filesystem>
#include <optional>

#include "client/devices/files/FileTimes.h"
#include "platform/sys/Clock.h"

namespace {

std::string_view FileNameOf(std::string_view path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool IsAviFileName(std::string_view path) {
  const std::string_view name = FileNameOf(path);
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && name.substr(dot + 1) == "avi";
}

bool TimeOfDayFromFileName(std::string_view fileName, int& hour, int& minute, int& second) {
  constexpr std::size_t kTail = 12;  // "09_59_19.avi"
  const std::string tail(fileName.size() > kTail ? fileName.substr(fileName.size() - kTail) : fileName);
  int h = 0;
  int m = 0;
  int s = 0;
  if (std::sscanf(tail.c_str(), "%d_%d_%d.avi", &h, &m, &s) != 3) return false;
  hour = h;
  minute = m;
  second = s;
  return true;
}

std::int64_t RecordStartTimeOfFile(const std::string& path) {
  const std::optional<FileTimes> times = ReadFileTimes(path);
  if (!times) return 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  if (!TimeOfDayFromFileName(FileNameOf(path), hour, minute, second)) return 0;
  platform::sys::LocalTime start = platform::sys::ToLocalTime(times->lastWrite * 1000);
  start.hour = hour;
  start.minute = minute;
  start.second = second;
  start.millisecond = 0;
  const std::optional<std::int64_t> ms = platform::sys::FromLocalTime(start);
  return ms ? *ms / 1000 : 0;
}
