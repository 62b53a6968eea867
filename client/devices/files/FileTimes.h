#pragma once
// A file's times and size as the record-file search reports them, read with
// statx without opening the file. The creation time is the file system's
// birth time; a file system that keeps none gives the modification time in
// its place.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>

struct FileTimes {
  std::int64_t creation = 0;   // seconds since 1970-01-01 UTC
  // The birth time alone; none where the file system keeps none.
  std::optional<std::int64_t> birth;
  std::int64_t lastWrite = 0;  // seconds since 1970-01-01 UTC
  std::uint64_t size = 0;      // bytes
  bool regular = false;        // a regular file (not a folder, device or socket)
};

// The times of a statx result asked for STATX_BTIME, STATX_MTIME, STATX_SIZE
// and STATX_TYPE; nothing when the modification time, size or type did not
// come back.
std::optional<FileTimes> FileTimesFromStatx(const struct statx& info);

// The times of the file at `path` (a symbolic link is followed); nothing when
// it cannot be asked.
std::optional<FileTimes> ReadFileTimes(const std::filesystem::path& path);
