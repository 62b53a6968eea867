// cloudsim: runs the simulated cloud service until interrupted.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/sys/StopSignals.h"
#include "sim/cloudsim/CloudSim.h"
#include "sim/cloudsim/Options.h"

// Exit status 0 means help or a normal stop, 1 a service that did not start, 2 bad options. Help
// goes to stdout, while an option error goes to stderr with the usage after it.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  bool help = false;
  auto config = cloudsim::ParseOptions(args, &error, &help);
  if (!config || help) {
    std::fputs(help ? cloudsim::Usage().c_str() : (error + "\n" + cloudsim::Usage()).c_str(), help ? stdout : stderr);
    return help ? 0 : 2;
  }
  // Stop signals are taken below, on this thread only.
  platform::sys::StopSignals stopSignals;

  // Read before the config is moved into the service: a moved-from config can no longer be relied
  // on for its counts.
  const std::size_t accounts = config->accounts.size();
  const std::size_t devices = config->devices.size();
  const bool lan = config->lan;
  cloudsim::CloudSim service(std::move(*config));
  if (!service.Start(&error)) {
    std::fprintf(stderr, "cloudsim: %s\n", error.c_str());
    return 1;
  }
  std::printf("cloudsim  cloud %s (UDP)", service.Server().c_str());
  if (lan) std::printf("  lan %s:%u", service.Config().lanAddress.c_str(), service.LanPort());
  std::printf("  H.264 %s\n", cloudsim::CloudSim::H264Available() && service.Config().h264 ? "on" : "off (JPEG)");
  std::printf("%zu account%s, %zu device%s; account demo, password demo1234; Ctrl+C stops.\n", accounts,
              accounts == 1 ? "" : "s", devices, devices == 1 ? "" : "s");
  // When stdout is a pipe or a file, stdio would otherwise hold these lines back for as long as
  // the wait below lasts.
  std::fflush(stdout);

  stopSignals.Wait();
  service.Stop();
  return 0;
}
