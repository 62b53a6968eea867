// camsim: starts a set of simulated cameras and runs until interrupted.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/sys/StopSignals.h"
#include "sim/camsim/CameraSet.h"
#include "sim/camsim/EventPulse.h"

// Exit codes: 0 for help and for a normal stop, 2 for options that don't parse, 1 when no camera
// was started.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  bool help = false;
  const auto options = camsim::ParseCameraSetOptions(args, &error, &help);
  if (!options || help) {
    // Help wins over a parse error and goes to stdout; an error goes to stderr with the usage
    // after it.
    std::fputs(help ? camsim::CameraSetUsage().c_str() : (error + "\n" + camsim::CameraSetUsage()).c_str(),
               help ? stdout : stderr);
    return help ? 0 : 2;
  }
  // Stop signals are taken below, on this thread only.
  platform::sys::StopSignals stopSignals;

  auto cameras = camsim::StartCameraSet(*options, &error);
  if (cameras.empty()) {
    std::fprintf(stderr, "camsim: %s\n", error.c_str());
    return 1;
  }
  for (const auto& camera : cameras) std::printf("%s\n", camsim::DescribeCamera(*camera).c_str());
  std::printf("%zu camera%s running; accounts:", cameras.size(), cameras.size() == 1 ? "" : "s");
  for (const auto& account : options->camera.accounts) std::printf(" %s", account.user.c_str());
  std::printf("; Ctrl+C stops.\n");
  if (options->motionEverySeconds > 0) std::printf("motion every %d s\n", options->motionEverySeconds);
  if (options->alarmInputEverySeconds > 0) std::printf("alarm input every %d s\n", options->alarmInputEverySeconds);
  // A piped stdout is block-buffered, so without the flush a script waiting for these lines could
  // see none until the program ends.
  std::fflush(stdout);

  camsim::EventPulse pulse(cameras, options->motionEverySeconds, options->alarmInputEverySeconds);
  pulse.Start();
  stopSignals.Wait();
  // The pulse was built on the cameras, so it stops before they are cleared.
  pulse.Stop();
  cameras.clear();
  return 0;
}
