#pragma once
// Finishing an AVI file that an AviWriter was still writing when its process
// died (killed, a power cut): the header is on disk with its counts unset,
// the pictures and sound that reached the drive follow, and there is no
// index, so some players refuse the file and none can seek in it.
//
// What can be finished is: the pictures and sound up to the last whole chunk
// stay, the index is written after them, and the header gets its sizes and
// counts, as a close would have left them; the file keeps the time it was
// last written, which is when its recording ended. A file without a picture
// (killed before its first one reached the drive, only its header there)
// holds nothing to show and is removed. A file the writer closed is left
// alone, and so is anything this writer does not write (another RIFF layout,
// a file past its first 1 GiB part).
#include <cstdint>
#include <optional>
#include <string>

namespace platform::media {

enum class UnclosedAvi {
  kWhole,     // closed by its writer: nothing to do
  kFinished,  // its index and counts are written now
  kRemoved,   // it had no picture and is gone
  kLeft,      // not a file of this writer's layout, or beyond what can be finished
  kFailed,    // it could not be read or written (the reason in `error`)
};

UnclosedAvi FinishUnclosedAvi(const std::string& path, std::string* error);

// How long a closed file of this writer's layout plays by its header, in
// milliseconds: the video stream's frames (the OpenDML total of a file past
// its first part) at the stream's frame rate. Nothing for a file still open,
// one of another layout, or one without a video stream.
std::optional<std::int64_t> AviPlayLengthMs(const std::string& path);

}  // namespace platform::media
