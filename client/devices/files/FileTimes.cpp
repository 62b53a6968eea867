/*
 * Asks statx for a file's times, size and type, and turns the answer into FileTimes if the needed
 * fields came back.
 */
#include "client/devices/files/FileTimes.h"

#include <fcntl.h>

std::optional<FileTimes> FileTimesFromStatx(const struct statx& info) {
  constexpr unsigned kNeeded = STATX_MTIME | STATX_SIZE | STATX_TYPE;
  if ((info.stx_mask & kNeeded) != kNeeded) return std::nullopt;
  FileTimes times;
  times.lastWrite = info.stx_mtime.tv_sec;
  // The mask tells whether a birth time was supplied; without this test a missing one would read
  // as 1970.
  if ((info.stx_mask & STATX_BTIME) != 0) times.birth = info.stx_btime.tv_sec;
  times.creation = times.birth.value_or(times.lastWrite);
  times.size = info.stx_size;
  times.regular = S_ISREG(info.stx_mode);
  return times;
}

std::optional<FileTimes> ReadFileTimes(const std::filesystem::path& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BTIME | STATX_MTIME | STATX_SIZE | STATX_TYPE,
              &info) != 0) {
    return std::nullopt;
  }
  return FileTimesFromStatx(info);
}
