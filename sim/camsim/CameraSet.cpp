/*
 * Turns command-line options into a set of running cameras. ParseCameraSetOptions fills one
 * CameraConfig that serves as the template for all of them, and checks that the whole address
 * range fits. StartCameraSet then copies the template once per camera and gives each copy its own
 * address and name. It relies on the parser's check of the range, so options filled in by other
 * means must meet the same limits. DescribeCamera reports where a started camera can be reached.
 */
#include "sim/camsim/CameraSet.h"

#include <arpa/inet.h>

#include <cstdio>

#include "platform/sys/DecimalText.h"
#include "sim/options/OptionWalk.h"

namespace camsim {
namespace {

bool ParseInt(const std::string& text, int low, int high, int* out) {
  return platform::sys::ParseDecimalAs(text, low, high, out);
}

// Splits at the first x: 1280x720 gives 1280 and 720, and each side must lie in 16..4096. The
// width may already be stored when the height is refused, which does no harm because the parser
// then drops the options.
bool ParseSize(const std::string& text, int* width, int* height) {
  const std::size_t x = text.find('x');
  return x != std::string::npos && ParseInt(text.substr(0, x), 16, 4096, width) &&
         ParseInt(text.substr(x + 1), 16, 4096, height);
}

}  // namespace

// The ranges and defaults in this text are written by hand. A change to a limit in
// ParseCameraSetOptions, or to a default, has to be made here too.
std::string CameraSetUsage() {
  return "usage: camsim [options]\n"
         "  --count N            cameras to start (1..256, default 1)\n"
         "  --first ADDRESS      address of the first camera; the next ones count up (127.0.0.1)\n"
         "  --channels N         channels per camera (1..16, default 1)\n"
         "  --fps N              frames per second (1..60, default 10)\n"
         "  --send-fps N         send N pictures a second whatever --fps announces (1..120)\n"
         "  --clock-speed PERCENT  the camera clock's speed against real time (1..10000, default 100)\n"
         "  --clock-jitter MS    each picture's time strays up to MS either way (0..86400000, default 0)\n"
         "  --burst N            the network hands over N pictures at a time, with the sound between them,\n"
         "                       once the last of them is taken (2..120)\n"
         "  --stall-ms MS        the network hands over nothing for MS every --stall-every seconds, then\n"
         "                       all that waited at once (1..60000)\n"
         "  --stall-every S      how often --stall-ms stalls (1..3600, default 5)\n"
         "  --random-delay-ms MS  the network hands over each picture and sound block 0..MS late, at\n"
         "                       random and in order (1..10000)\n"
         "  --port N             device port of every camera (8000; 0: any free port)\n"
         "  --http-port N        HTTP port (8080; 0: any free port)\n"
         "  --discovery-port N   LAN discovery port (6789); --no-discovery turns it off\n"
         "  --discovery-address ADDRESS  where discovery listens (each camera's own address;\n"
         "                       0.0.0.0 also hears broadcast and multicast: only inside a namespace)\n"
         "  --name PREFIX        camera names PREFIX-01, PREFIX-02, ... (camsim)\n"
         "  --user NAME:PASSWORD an account (repeatable; replaces the default qelwo:qelwo)\n"
         "  --main WxH, --sub WxH  stream sizes (1280x720, 640x360)\n"
         "  --no-audio           no camera audio\n"
         "  --motion-every S     every channel starts motion every S seconds (1..86400)\n"
         "  --alarm-input-every S  every channel trips alarm input 1 every S seconds (1..86400)\n";
}

// Returns nothing and sets `error` on a bad option. A request for help returns options as well,
// without the address check, so the caller must look at `help` before starting cameras. `help` is
// only ever set to true here and must be false beforehand; both pointers may be null.
std::optional<CameraSetOptions> ParseCameraSetOptions(const std::vector<std::string>& args, std::string* error,
                                                      bool* help) {
  CameraSetOptions options;
  // Fixed ports replace the free ports CameraConfig defaults to. The cameras can share them
  // because each listens on an address of its own.
  options.camera.devicePort = 8000;
  options.camera.httpPort = 8080;
  bool usersGiven = false;
  auto fail = [&](const std::string& why) -> std::optional<CameraSetOptions> {
    if (error) *error = why;
    return std::nullopt;
  };
  // The first callback takes the options that stand alone and returns false for others; the second
  // takes an option with its value and returns an empty string when it is accepted, or else the
  // reason.
  const sim::OptionWalkResult walk = sim::WalkOptions(
      args,
      [&](const std::string& option) {
        if (option == "--no-audio") {
          options.camera.audio = false;
        } else if (option == "--no-discovery") {
          options.camera.discovery = false;
        } else {
          return false;
        }
        return true;
      },
      [&](const std::string& option, const std::string& v) -> std::string {
        // Ports are parsed into an int first, since ParseInt writes to one; the 0..65535 range
        // makes the casts to 16 bits lossless.
        int n = 0;
        if (option == "--count") {
          if (!ParseInt(v, 1, 256, &options.count)) return "bad --count: " + v;
        } else if (option == "--first") {
          // Index 0 changes nothing, so the call serves as a check that the text is an IPv4
          // address.
          if (!NthAddress(v, 0)) return "bad --first address: " + v;
          options.firstAddress = v;
        } else if (option == "--channels") {
          if (!ParseInt(v, 1, 16, &options.camera.channels)) return "bad --channels: " + v;
        } else if (option == "--fps") {
          if (!ParseInt(v, 1, 60, &options.camera.frameRate)) return "bad --fps: " + v;
        } else if (option == "--send-fps") {
          // Here and for --burst, --stall-ms and --random-delay-ms the range leaves out 0, which
          // is the config's value for off; the feature stays off by not giving the option.
          if (!ParseInt(v, 1, 120, &options.camera.sendRate)) return "bad --send-fps: " + v;
        } else if (option == "--clock-speed") {
          if (!ParseInt(v, 1, 10000, &options.camera.clockSpeedPercent)) return "bad --clock-speed: " + v;
        } else if (option == "--clock-jitter") {
          if (!ParseInt(v, 0, 86400000, &options.camera.clockJitterMs)) return "bad --clock-jitter: " + v;
        } else if (option == "--burst") {
          if (!ParseInt(v, 2, 120, &options.camera.burstPictures)) return "bad --burst: " + v;
        } else if (option == "--stall-ms") {
          if (!ParseInt(v, 1, 60000, &options.camera.stallMs)) return "bad --stall-ms: " + v;
        } else if (option == "--stall-every") {
          if (!ParseInt(v, 1, 3600, &options.camera.stallEverySeconds)) return "bad --stall-every: " + v;
        } else if (option == "--random-delay-ms") {
          if (!ParseInt(v, 1, 10000, &options.camera.randomDelayMs)) return "bad --random-delay-ms: " + v;
        } else if (option == "--port") {
          if (!ParseInt(v, 0, 65535, &n)) return "bad --port: " + v;
          options.camera.devicePort = static_cast<std::uint16_t>(n);
        } else if (option == "--http-port") {
          if (!ParseInt(v, 0, 65535, &n)) return "bad --http-port: " + v;
          options.camera.httpPort = static_cast<std::uint16_t>(n);
        } else if (option == "--discovery-port") {
          if (!ParseInt(v, 0, 65535, &n)) return "bad --discovery-port: " + v;
          options.camera.discoveryPort = static_cast<std::uint16_t>(n);
        } else if (option == "--discovery-address") {
          if (!NthAddress(v, 0)) return "bad --discovery-address: " + v;
          options.camera.discoveryAddress = v;
        } else if (option == "--name") {
          // With 40 bytes of prefix the longest name, ending in -256, takes 44 bytes and fits the
          // 64-byte buffer in StartCameraSet.
          if (v.empty() || v.size() > 40) return "bad --name: " + v;
          options.namePrefix = v;
        } else if (option == "--user") {
          const std::size_t colon = v.find(':');
          // The position of the first colon is also the length of the name, so a name cannot hold
          // a colon but a password can: op:a:b gives the name op and the 3-byte password a:b. An
          // empty name is refused, an empty password is accepted.
          if (colon == std::string::npos || colon == 0 || colon > 31 || v.size() - colon - 1 > 31) {
            return "bad --user (NAME:PASSWORD, each at most 31 bytes): " + v;
          }
          // Only the first --user clears the default account; later ones add to the list.
          if (!usersGiven) options.camera.accounts.clear();
          usersGiven = true;
          options.camera.accounts.push_back({v.substr(0, colon), v.substr(colon + 1)});
        } else if (option == "--motion-every") {
          // The two intervals are only stored: StartCameraSet does not read them, and raising the
          // events is left to its caller.
          if (!ParseInt(v, 1, 86400, &options.motionEverySeconds)) return "bad --motion-every: " + v;
        } else if (option == "--alarm-input-every") {
          if (!ParseInt(v, 1, 86400, &options.alarmInputEverySeconds)) return "bad --alarm-input-every: " + v;
        } else if (option == "--main") {
          if (!ParseSize(v, &options.camera.mainWidth, &options.camera.mainHeight)) return "bad --main: " + v;
        } else if (option == "--sub") {
          if (!ParseSize(v, &options.camera.subWidth, &options.camera.subHeight)) return "bad --sub: " + v;
        } else {
          return "unknown option: " + option;
        }
        return "";
      });
  if (walk.help) {
    if (help) *help = true;
    return options;
  }
  if (!walk.error.empty()) return fail(walk.error);
  if (!NthAddress(options.firstAddress, options.count - 1)) return fail("too many cameras after " + options.firstAddress);
  return options;
}

std::optional<std::string> NthAddress(const std::string& first, int index) {
  in_addr address{};
  if (::inet_pton(AF_INET, first.c_str(), &address) != 1 || index < 0) return std::nullopt;
  // The sum is made in 64 bits so that going past the last address shows up as a large value
  // instead of wrapping round to 0.0.0.0.
  const std::uint64_t value = std::uint64_t{ntohl(address.s_addr)} + static_cast<std::uint64_t>(index);
  if (value > 0xFFFFFFFFu) return std::nullopt;
  address.s_addr = htonl(static_cast<std::uint32_t>(value));
  // INET_ADDRSTRLEN has room for the longest dotted address and its end, so the conversion below
  // cannot run out of space.
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return std::string(text);
}

// Starts all the cameras or none: an empty result means failure when the count is at least 1, with
// the reason in `error` if that is given.
std::vector<std::unique_ptr<Camera>> StartCameraSet(const CameraSetOptions& options, std::string* error) {
  std::vector<std::unique_ptr<Camera>> cameras;
  for (int i = 0; i < options.count; ++i) {
    CameraConfig config = options.camera;
    // Dereferenced without a check, which holds because the parser has already tested the last
    // index of the range.
    config.address = *NthAddress(options.firstAddress, i);
    char name[64];
    // Numbers start at 1 and are padded to two digits, so the names run camsim-01, camsim-02 and,
    // past 99, camsim-100.
    std::snprintf(name, sizeof name, "%s-%02d", options.namePrefix.c_str(), i + 1);
    config.name = name;
    auto camera = std::make_unique<Camera>(config);
    std::string why;
    if (!camera->Start(&why)) {
      if (error) *error = std::string(name) + ": " + why;
      // Destroying the cameras stops those already started and frees their ports.
      cameras.clear();
      return cameras;
    }
    cameras.push_back(std::move(camera));
  }
  return cameras;
}

// The ports come from the running services, not from the config, where 0 may stand for a free
// port. Before Start they would show as 0.
std::string DescribeCamera(const Camera& camera) {
  const CameraConfig& c = camera.Config();
  const std::string discoveryAddress = c.discoveryAddress.empty() ? c.address : c.discoveryAddress;
  std::string text = c.name + "  device " + c.address + ":" + std::to_string(camera.DevicePort()) + "  http " +
                     c.address + ":" + std::to_string(camera.HttpPort());
  if (c.discovery) text += "  discovery " + discoveryAddress + ":" + std::to_string(camera.DiscoveryPort());
  text += "  channels " + std::to_string(c.channels);
  return text;
}

}  // namespace camsim
