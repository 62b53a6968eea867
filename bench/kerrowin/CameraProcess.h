#pragma once
// What the live-video benchmarks share: simulated cameras in a child process
// (so that the CPU time measured is the client's, not the cameras'), the
// process's CPU time, and the cost of FFmpeg alone on the same pictures.
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace bench {

struct CameraProcessOptions {
  int streams = 1;  // channels in all; cameras of 4 channels from 4 streams on
  int fps = 15;
  int subWidth = 640;  // the sub stream the benchmarks play
  int subHeight = 360;
  std::string firstAddress = "127.0.0.101";
  std::uint16_t devicePort = 18000;
  std::uint16_t httpPort = 18080;
};

// The cameras of one run: started in a child process, stopped when the
// object goes.
class CameraProcess {
 public:
  explicit CameraProcess(const CameraProcessOptions& options);
  ~CameraProcess();
  CameraProcess(const CameraProcess&) = delete;
  CameraProcess& operator=(const CameraProcess&) = delete;

  bool Running() const { return child_ > 0; }
  int ChannelsPerCamera() const { return channels_; }
  // The address of the camera that serves stream `index` (0-based), and its channel (1-based).
  std::string AddressOf(int index) const;
  int ChannelOf(int index) const { return 1 + index % channels_; }
  const CameraProcessOptions& Options() const { return options_; }

 private:
  CameraProcessOptions options_;
  int channels_ = 1;
  pid_t child_ = -1;
  int control_ = -1;
};

// User and system CPU seconds of this process so far.
double CpuSeconds();

// FFmpeg alone on the cameras' kind of pictures: CPU ms per frame of
// decoding a sourceWidth x sourceHeight JPEG, and of decoding it and
// converting it to 32-bit RGB at targetWidth x targetHeight, on one thread.
// With paceFps the frames come at that rate, as one camera's do (cold caches
// between frames).
struct FfmpegCost {
  double decodeMs = 0;
  double decodeConvertMs = 0;
};
FfmpegCost RunFfmpegAlone(int frames, int paceFps, int sourceWidth, int sourceHeight, int targetWidth,
                          int targetHeight);

}  // namespace bench
