#pragma once
// Device types and video codecs to the names the library reports and the
// video inputs it asks for.
#include <string>

namespace drovane {

struct CodecNames {
  const char* video;
  const char* audio;
};

// A cloud device type number.
CodecNames DevTypeToCodec(int type);
// A LAN announcement's "userType" text.
CodecNames LanTypeToCodec(const std::string& userType);

enum class VideoCall { kCloud, kCloudWithPassword, kLan };
// "video.vbVideo." and the source of the codec, with "_<channel + 1>" for
// "zydvr"; the source depends on the kind of call and, for "H264" over the
// cloud, the stream.
std::string VideoInputName(const char* codec, int stream, int channel, VideoCall kind);

}  // namespace drovane
