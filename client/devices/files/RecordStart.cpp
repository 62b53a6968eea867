/*
 * Works out when a recording began and ended from its birth time, its last write, the time of day
 * in its name and its day folder. RecordFileSpan decides which of these to believe, and reads the
 * AVI's play length only when the others leave the question open. RecordFileStart is the start of
 * that same span, so the two agree.
 */
#include "client/devices/files/RecordStart.h"

#include <algorithm>
#include <string>

#include "client/devices/files/RecordTree.h"
#include "platform/media/AviFinish.h"
#include "platform/sys/Clock.h"

namespace {

// The date a day folder's name gives ("YYYY_MM_DD": ten characters, digits
// but for the two underscores).
std::optional<platform::sys::LocalTime> DayOfFolder(const std::string& name) {
  if (name.size() != 10) return std::nullopt;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const bool underscore = i == 4 || i == 7;
    // Checking each character first means the stoi calls below cannot throw.
    if (underscore ? name[i] != '_' : (name[i] < '0' || name[i] > '9')) return std::nullopt;
  }
  platform::sys::LocalTime day;
  day.year = std::stoi(name.substr(0, 4));
  day.month = std::stoi(name.substr(5, 2));
  day.day = std::stoi(name.substr(8, 2));
  return day;
}

}  // namespace

std::optional<std::int64_t> RecordStartFromPath(const std::filesystem::path& file, std::int64_t lastWrite) {
  const std::optional<RecordTimeOfDay> time = RecordFileTimeOfDay(file.filename().string());
  if (!time) return std::nullopt;
  // A folder not named as a day lends no date, so the day of the last write is used.
  platform::sys::LocalTime start =
      DayOfFolder(file.parent_path().filename().string()).value_or(platform::sys::ToLocalTime(lastWrite * 1000));
  start.hour = time->hour;
  start.minute = time->minute;
  start.second = time->second;
  start.millisecond = 0;
  const std::optional<std::int64_t> ms = platform::sys::FromLocalTime(start);
  if (!ms) return std::nullopt;
  return *ms / 1000;
}

RecordSpan RecordFileSpan(const std::filesystem::path& file, const FileTimes& times) {
  const std::optional<std::int64_t> named = RecordStartFromPath(file, times.lastWrite);
  // A birth later than the last write, as in a copy that kept its modification time, says nothing
  // about the recording and is passed over.
  if (times.birth && *times.birth <= times.lastWrite) {
    // Born after what it holds had been recorded: a copy made without its
    // times (cp -r, a file manager), born and last written when copied.
    if (named && *times.birth > *named) {
      if (const std::optional<std::int64_t> ms = platform::media::AviPlayLengthMs(file.string())) {
        const std::int64_t length = *ms / 1000;
        // Named 10:00 with ten minutes of video, a file born at 12:00 spans 10:00 to 10:10; one
        // born at 10:05 keeps its birth time as the start.
        if (*times.birth > *named + length) return {*named, *named + length};
      }
    }
    return {*times.birth, times.lastWrite};
  }
  // The larger value keeps the span from ending before it starts.
  if (named) return {*named, std::max(*named, times.lastWrite)};
  const std::int64_t length = platform::media::AviPlayLengthMs(file.string()).value_or(0) / 1000;
  return {times.lastWrite - length, times.lastWrite};
}

std::int64_t RecordFileStart(const std::filesystem::path& file, const FileTimes& times) {
  return RecordFileSpan(file, times).start;
}
