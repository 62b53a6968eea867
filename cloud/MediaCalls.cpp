// Media calls: cloud invites for video, listen and talk, LAN dials, hang-ups,
// and the microphone buffers of talk.
#include <cstring>
#include <string>

#include "cloud/CloudCommand.h"
#include "cloud/Codecs.h"
#include "cloud/Drovane.h"
#include "cloud/Registry.h"
#include "cloud/VirtualDevices.h"
#include "outside/corvale/Corvale.h"

using namespace drovane;

namespace {

constexpr char kPresent[] = "ZYPCPresent.ZYPCPresent";
constexpr char kAudioPlay[] = "ZYPCAudioPlay.ZYPCAudioPlay";
constexpr char kAudioSay[] = "ZYPCAudioSayPlay.ZYPCAudioSayPlay";

// A null codec counts as no recorder, which wkzWANCalling relies on because it does not check the
// codec itself.
bool IsRecorder(const char* codec) { return codec != nullptr && std::strcmp(codec, "zydvr") == 0; }


// A fresh LAN session id in the caller's 40 bytes.
bool NewSid(char* sid) {
  if (sid == nullptr) return false;
  // All 40 bytes are cleared first, so the caller's buffer must really be that long.
  std::memset(sid, 0, 40);
  return GenerateSID(sid) == 0;
}

}  // namespace

// Type 1 is video, 2 listen and 3 talk. All three send command 140 and differ in "resouce" (2, 6,
// 7), input and echo.
DROVANE_EXPORT int wkzWANCalling(int type, int stream, char* callId, const char* deviceId, const char* codec,
                                 int channel) {
  const auto kind = static_cast<std::uint16_t>(type);
  if (kind < 1 || kind > 3 || callId == nullptr) return -1;
  if (kind != 1 && deviceId == nullptr) return -1;
  const std::string sessionId = TheRegistry().SessionId();
  // The new call id is written to the caller's buffer before the invite is built, since the invite
  // carries it. The caller keeps it for wkzWANCloseCall.
  GetUUID(callId, sessionId.c_str());
  CloudCommand command(140);
  if (kind == 1) {
    command.Set("resouce", 2).Set("To", deviceId).Set("id", sessionId).Set("Callid", callId);
    // A recorder gets its channel counted from 1, so channel 0 is sent as Count 1, matching the
    // number at the end of its input name.
    if (IsRecorder(codec)) command.Set("Count", channel + 1);
    command.Set("input", VideoInputName(codec, stream, channel, VideoCall::kCloud));
    command.Set("echo", kPresent).Set("operator", "read");
  } else if (kind == 2) {
    command.Set("lParam", 3214).Set("input", "audio.vbAudio.Out").Set("echo", kAudioPlay).Set("id", sessionId);
    command.Set("resouce", 6).Set("Callid", callId).Set("To", deviceId);
  } else {
    command.Set("lParam", 3215).Set("input", "audio.vbAudio.In").Set("echo", kAudioSay).Set("id", sessionId);
    command.Set("resouce", 7).Set("Callid", callId).Set("To", deviceId);
  }
  return command.SendCloud(4096);
}

// Opens video with the device's password, sent as a digest, and "resouce" 9. Unlike wkzWANCalling
// it insists on a codec.
DROVANE_EXPORT int wkzWANDevidCalling(int stream, char* callId, const char* deviceId, const char* password,
                                      const char* codec, int channel) {
  if (deviceId == nullptr || password == nullptr || codec == nullptr || callId == nullptr) return -1;
  const std::string sessionId = TheRegistry().SessionId();
  GetUUID(callId, sessionId.c_str());
  CloudCommand command(140);
  command.Set("resouce", 9).Set("To", deviceId).Set("id", sessionId).SetDigest("Psw", password).Set("Callid", callId);
  if (IsRecorder(codec)) command.Set("Count", channel + 1);
  command.Set("input", VideoInputName(codec, stream, channel, VideoCall::kCloudWithPassword));
  command.Set("echo", kPresent).Set("operator", "read");
  return command.SendCloud(4096);
}

DROVANE_EXPORT int wkzWANCloseCall(const char* deviceId, const char* callId) {
  if (callId == nullptr) return -1;
  CloudCommand command(145);
  command.Set("Callid", callId).Set("To", deviceId).Set("id", TheRegistry().SessionId());
  return command.SendCloud(512);
}

// Dials a camera as three stages: source, "net.0", then the player that gets the sid. Video
// returns 1 or -1, while listen and talk return the result of ExecDial. The type is checked first,
// so a wrong one leaves sid untouched.
DROVANE_EXPORT int wkzLANCalling(int type, char* sid, int node, const char* codec, int channel) {
  if (type < 1 || type > 3 || !NewSid(sid)) return -1;
  CloudCommand dial;
  if (type == 1) {
    dial.Set("id", node);
    const std::string input = VideoInputName(codec, 0, channel, VideoCall::kLan);
    if (IsRecorder(codec)) {
      // A recorder always gets a channel, counted from 1; other cameras get theirs unchanged and
      // only above 0. Channel 2 becomes "3" for a recorder and "2" otherwise, and channel 0
      // becomes "1" or none.
      dial.SetStage(0, input.c_str(), std::to_string(channel + 1).c_str());
    } else {
      dial.SetStage(0, input.c_str(), channel > 0 ? std::to_string(channel).c_str() : nullptr);
    }
    dial.SetStage(1, "net.0", nullptr);
    dial.SetStage(2, kPresent, sid);
    char callId[40] = {};
    // This call id goes only into the dial text; the caller receives the sid instead. No cloud
    // session is involved, so null is passed for it.
    GetUUID(callId, nullptr);
    dial.Set("Callid", callId).Set("sidN", sid);
    const std::string text = dial.Encode(4096);
    if (ExecDial(kApp, sid, text.c_str()) < 0) return -1;
    // Subscribed only after the dial was accepted, so a failed dial leaves no subscription behind.
    SysSubscribe(kApp, "video.vbVideo", "eventAny", 0, 0);
    return 1;
  }
  if (type == 2) {
    dial.SetStage(0, "audio.vbAudio.Out", nullptr);
    dial.SetStage(1, "net.0", nullptr);
    dial.SetStage(2, kAudioPlay, sid);
    dial.Set("id", node);
  } else {
    // Talk runs the other way: the microphone side is the source and the camera's audio input the
    // last stage, with the node under "To" instead of "id".
    dial.SetStage(0, kAudioSay, nullptr);
    dial.SetStage(1, "net.0", nullptr);
    dial.SetStage(2, "audio.vbAudio.In", sid);
    dial.Set("To", node);
  }
  const std::string text = dial.Encode(4096);
  return ExecDial(kApp, sid, text.c_str());
}

// Takes the session number, not the sid text. 0 is refused, and 1 means only that the hang-up was
// requested.
DROVANE_EXPORT int wkzLANCloseCall(int session) {
  if (session == 0) return -1;
  RSCHangup(kApp, session);
  return 1;
}

DROVANE_EXPORT int zy_AudioData(const void* data, int length) { return TheMicRing().Queue(data, length); }
