#pragma once
// What the player is held against: FFmpeg itself decoding a recording's
// pictures with one decoder thread and converting each to 32-bit RGB at the
// sink's size, at the file's own pace - once through the libraries in this
// process, once as the ffmpeg program in a child process.
#include <string>

namespace lumsett_bench {

struct CpuUse {
  double cpuSeconds = 0;  // user + system
  double wallSeconds = 0;
  long pictures = 0;  // pictures decoded and converted (or shown)
  bool ok = false;
  double MsPerPicture() const { return pictures > 0 ? 1000.0 * cpuSeconds / static_cast<double>(pictures) : 0; }
};

// The process's CPU seconds so far (every thread).
double ProcessCpuSeconds();

// The first `seconds` of the file's video, paced at its frame rate.
CpuUse FfmpegPacedDecode(const std::string& path, int seconds, int width, int height);

// `ffmpeg -threads 1 -re -t seconds -i path -vf scale=WxH -pix_fmt bgra -f null -`.
CpuUse FfmpegProgram(const std::string& path, int seconds, int width, int height);

}  // namespace lumsett_bench
