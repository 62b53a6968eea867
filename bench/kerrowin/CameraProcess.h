#pragma once
// What the live-video benchmarks share: simulated cameras in a child process
// (so that the CPU time measured is the client's, not the cameras') and the
// process's CPU time.
#include <cstdint>
#include <memory>
#include <string>

#include "bench/support/ChildProcess.h"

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

  bool Running() const { return child_ && child_->Running(); }
  int ChannelsPerCamera() const { return channels_; }
  // The address of the camera that serves stream `index` (0-based), and its channel (1-based).
  std::string AddressOf(int index) const;
  int ChannelOf(int index) const { return 1 + index % channels_; }
  const CameraProcessOptions& Options() const { return options_; }

 private:
  CameraProcessOptions options_;
  int channels_ = 1;
  std::unique_ptr<ChildProcess> child_;
};

// User and system CPU seconds of this process so far.
double CpuSeconds();

}  // namespace bench
