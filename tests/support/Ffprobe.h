#pragma once
// ffprobe's view of a recorded file (Debian's ffmpeg package): the video
// stream's duration, packets read and frames decoded, and the audio packets.
// The tests of the player library and of the playback page hold their
// results against it.
#include <cstdlib>
#include <sstream>
#include <string>

#include "tests/support/TestNamespaces.h"

namespace test_support {

struct Probe {
  bool ok = false;
  double duration = -1;  // seconds (the stream's, else the file's)
  int packets = -1;      // video packets read
  int frames = -1;       // video frames decoded
  int audioPackets = -1;
};

inline Probe RunFfprobe(const std::string& path) {
  Probe probe;
  std::string output;
  probe.ok = RunProgram({"ffprobe", "-v", "quiet", "-count_packets", "-count_frames", "-show_entries",
                         "stream=codec_type,nb_read_packets,nb_read_frames,duration:format=duration", "-of",
                         "compact=p=0:nk=0", path},
                        &output) == 0;
  std::istringstream lines(output);
  std::string line;
  double formatDuration = -1;
  while (std::getline(lines, line)) {
    auto field = [&](const std::string& key) -> std::string {
      const auto at = line.find(key + "=");
      if (at == std::string::npos) return {};
      const auto end = line.find('|', at);
      return line.substr(at + key.size() + 1, end == std::string::npos ? std::string::npos : end - at - key.size() - 1);
    };
    const std::string type = field("codec_type");
    auto number = [](const std::string& text) {
      return text.empty() || text == "N/A" ? -1.0 : std::atof(text.c_str());
    };
    if (type == "video" && probe.packets < 0) {
      probe.packets = static_cast<int>(number(field("nb_read_packets")));
      probe.frames = static_cast<int>(number(field("nb_read_frames")));
      probe.duration = number(field("duration"));
    } else if (type == "audio") {
      probe.audioPackets = static_cast<int>(number(field("nb_read_packets")));
    } else if (type.empty() && line.find("duration=") != std::string::npos) {
      formatDuration = number(field("duration"));
    }
  }
  if (probe.duration < 0) probe.duration = formatDuration;
  if (probe.packets >= 0 && probe.frames < 0) probe.frames = 0;  // "N/A": nothing decoded
  return probe;
}

}  // namespace test_support
