#pragma once
// When a record file's recording began, as the record-file search lists it
// and the playback clock counts from it.
//
// The file's creation time is that start where the file system keeps one
// that can be it: a birth time no later than the file's last write. Where it
// keeps none (ext2 and ext3 with small inodes, NFSv3, many FUSE file
// systems) or gives one that cannot be it, the start is what the writer put
// in the file's path: the time of day that ends its name ("..._hh_mm_ss.avi",
// camera and cloud recordings alike) on the date of its day folder
// ("YYYY_MM_DD"), or of its last write when it lies in no day folder. A birth
// cannot be the start when it is later than the last write (a copy restored
// with its times, born when copied), or later than the named start plus the
// file's play length (a copy made without its times, born and last written
// when copied). A name that gives no time of day leaves the file's last
// write less its length (its AVI header's).
#include <cstdint>
#include <filesystem>
#include <optional>

#include "client/devices/files/FileTimes.h"

// When a record file's recording began and ended, in seconds since
// 1970-01-01 UTC. The end is the last write, but for a copy made without its
// times, whose last write is the copy's: there it is the start plus what the
// file plays.
struct RecordSpan {
  std::int64_t start = 0;
  std::int64_t end = 0;
};
RecordSpan RecordFileSpan(const std::filesystem::path& file, const FileTimes& times);

// RecordFileSpan's start.
std::int64_t RecordFileStart(const std::filesystem::path& file, const FileTimes& times);

// The start the file's path gives: the time of day of its name on the date
// of its day folder, else on the local date of `lastWrite` (seconds since
// 1970-01-01 UTC), daylight saving decided by the system; nothing when its
// name gives no time of day or the day no such time.
std::optional<std::int64_t> RecordStartFromPath(const std::filesystem::path& file, std::int64_t lastWrite);
