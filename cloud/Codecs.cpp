/*
 * Holds the tables that turn a device type, given as a number or as text, into a pair of codec
 * names, and builds the input name for a video call. Both tables carry the same pairs, so a device
 * gets equal codecs by cloud and by LAN as long as they change together. The names are string
 * literals, so nobody has to free them.
 */
#include "cloud/Codecs.h"

#include <cstring>

namespace drovane {

CodecNames DevTypeToCodec(int type) {
  switch (type) {
    case 4:
      return {"zydvr", ""};
    case 7:
    case 321:
    case 351:
    case 352:
      return {"H264", "G726"};
    case 322:
    case 323:
      return {"H264", "G711"};
    case 331:
    case 332:
      return {"H264", "PCM"};
    case 311:
    case 312:
      return {"MJPEG", "PCM"};
    case 313:
    case 381:
    case 382:
      return {"MPEG4", "PCM"};
    default:
      return {"MPEG4", "G729"};
  }
}

// Takes "H264" and "zydvr" as text where the number table has 7 and 4.
CodecNames LanTypeToCodec(const std::string& t) {
  if (t == "381" || t == "382" || t == "313") return {"MPEG4", "PCM"};
  if (t == "321" || t == "H264" || t == "351" || t == "352") return {"H264", "G726"};
  if (t == "322" || t == "323") return {"H264", "G711"};
  if (t == "331" || t == "332") return {"H264", "PCM"};
  if (t == "311" || t == "312") return {"MJPEG", "PCM"};
  if (t == "zydvr") return {"zydvr", ""};
  return {"MPEG4", "G729"};
}

std::string VideoInputName(const char* codec, int stream, int channel, VideoCall kind) {
  const std::string name = codec ? codec : "";
  std::string source;
  if (name == "MPEG4" || name == "MJPEG") {
    source = "MPEG4";
  } else if (name == "zydvr") {
    source = "subVideo";
  } else if (name == "H264") {
    source = kind == VideoCall::kLan ? "MPEG4" : stream == 1 ? "MPEG4" : "M_JPEG";
  } else {
    source = kind == VideoCall::kCloudWithPassword ? "MPEG4" : "";
  }
  std::string input = "video.vbVideo." + source;
  // Channels count from 0 and inputs from 1: channel 0 gives "video.vbVideo.subVideo_1".
  if (name == "zydvr") input += "_" + std::to_string(channel + 1);
  return input;
}

}  // namespace drovane
