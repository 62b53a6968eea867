/*
 * Runs a set of simulated cameras in a child process and maps flat stream indexes onto them. The
 * same channels-per-camera figure sizes the set and splits each index, so the two must stay in
 * step.
 */
#include "bench/kerrowin/CameraProcess.h"

#include <sys/resource.h>

#include <vector>

#include "sim/camsim/CameraSet.h"

namespace bench {

CameraProcess::CameraProcess(const CameraProcessOptions& options)
    : options_(options), channels_(options.streams >= 4 ? 4 : 1) {
  child_ = std::make_unique<ChildProcess>([&](std::string* info) {
    camsim::CameraSetOptions set;
    set.camera.channels = channels_;
    // Rounds up: 16 streams need 4 cameras, and 6 need 2, with two channels left over.
    set.count = (options.streams + channels_ - 1) / channels_;
    set.firstAddress = options.firstAddress;
    set.camera.frameRate = options.fps;
    set.camera.devicePort = options.devicePort;
    set.camera.httpPort = options.httpPort;
    set.camera.discovery = false;
    set.camera.audio = false;
    set.camera.subWidth = options.subWidth;
    set.camera.subHeight = options.subHeight;
    // They run until the child ends.
    static auto* cameras = new std::vector<std::unique_ptr<camsim::Camera>>(camsim::StartCameraSet(set, info));
    return !cameras->empty();
  });
}

CameraProcess::~CameraProcess() = default;

std::string CameraProcess::AddressOf(int index) const {
  // With 4 channels, streams 0 to 3 share the first address and stream 4 moves to the next.
  return camsim::NthAddress(options_.firstAddress, index / channels_).value_or(std::string());
}

double CpuSeconds() {
  rusage usage{};
  // RUSAGE_SELF takes in every thread of this process but no child.
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

}  // namespace bench
