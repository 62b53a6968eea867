// Device settings over the cloud and the LAN: one command per setting type,
// and the in-band parameters cached after a successful send.
#include <cstring>
#include <string>

#include "cloud/Caches.h"
#include "cloud/CloudCommand.h"
#include "cloud/Drovane.h"
#include "cloud/Message.h"
#include "outside/corvale/Corvale.h"

using namespace drovane;

namespace {

constexpr char kStage[] = "video.vbVideo.MPEG4";

// One setting type: its command, the value it carries and the parameter it
// caches.
struct Setting {
  // The number callers pass in. Find stops at the first match, so a second row with the same type
  // would never be reached.
  int type;
  int mainCmd;
  int subCmd;           // 0: none
  const char* valueKey; // null: no value
  int fixedValue;       // used when `fromCaller` is false
  // True sends the caller's value, false the fixed one: type 50 with value 70 sends devParam=70,
  // while type 2 sends ControlPT=4 whatever the value.
  bool fromCaller;
  const char* cacheKey; // null: nothing cached
  bool idRequired;      // the cloud form refuses a null device id
  bool nodeRequired;    // the LAN form refuses node 0
  // Size passed to SendCloud; 0 marks a setting without a cloud form, such as type 109, which
  // wkzSetWANInfo refuses. lanBuffer works the same way for the LAN.
  int cloudBuffer;
  int lanBuffer;
};

// Several types share a command and differ only in the fixed value: types 1 to 4 and 7 send
// command 116 with ControlPT 3, 4, 1, 2 and 0. A new setting needs only a row here unless its
// message has a shape that Build does not know.
constexpr Setting kSettings[] = {
    {1, 116, 0, "ControlPT", 3, false, nullptr, false, false, 4096, 2048},
    {2, 116, 0, "ControlPT", 4, false, nullptr, false, false, 4096, 2048},
    {3, 116, 0, "ControlPT", 1, false, nullptr, false, false, 4096, 2048},
    {4, 116, 0, "ControlPT", 2, false, nullptr, false, false, 4096, 2048},
    {5, 118, 0, "Focus", 1, false, nullptr, false, false, 4096, 4096},
    {6, 118, 0, "Focus", 0, false, nullptr, false, false, 4096, 4096},
    {7, 116, 0, "ControlPT", 0, false, nullptr, false, false, 4096, 2048},
    {8, 218, 228, "devParam", 1, false, nullptr, false, false, 4096, 4096},
    {9, 218, 228, "devParam", 0, false, nullptr, false, false, 4096, 4096},
    {50, 171, 0, "devParam", 0, true, "brightness", true, false, 4096, 2048},
    {51, 172, 0, "devParam", 0, true, "hue", true, false, 4096, 2048},
    {52, 168, 0, "devParam", 0, true, "contrast", true, false, 4096, 2048},
    {53, 170, 0, "devParam", 0, true, "saturation", true, false, 4096, 2048},
    {54, 110, 0, "Reselution", 0, true, "Reselution", true, false, 4096, 2048},
    // The bit-rate command carries its value under the resolution key.
    {56, 217, 0, "Reselution", 0, true, "bitrate", true, false, 4096, 2048},
    {57, 111, 0, "rate", 0, true, "rate", true, false, 4096, 2048},
    {59, 154, 0, "Sensitivity", 0, true, "Sensitivity", true, false, 4096, 4096},
    {60, 211, 0, "devParam", 0, true, nullptr, false, false, 4096, 2048},
    {61, 193, 0, "devParam", 1, false, nullptr, true, true, 4096, 2048},
    {62, 193, 0, "devParam", 2, false, nullptr, true, true, 4096, 2048},
    {63, 218, 226, "devParam", 0, true, nullptr, false, false, 4096, 4096},
    {64, 218, 226, "devParam", 0, true, nullptr, false, false, 4096, 4096},
    {65, 202, 0, "ControlPT", 0, true, nullptr, true, true, 4096, 2048},
    {66, 169, 0, "devParam", 0, true, "exposure", true, false, 4096, 2048},
    {67, 173, 0, "devParam", 0, true, "sharpness", true, false, 4096, 2048},
    {70, 210, 0, "devParam", 0, true, "frequency", true, false, 2048, 2048},
    {107, 218, 230, nullptr, 0, false, nullptr, false, false, 2048, 4096},
    {109, 236, 239, nullptr, 0, false, nullptr, false, false, 0, 2048},    // LAN only
    {110, 502, 0, nullptr, 0, false, nullptr, true, false, 2048, 0},       // cloud only
};

// A type without a row, such as 55, gives null, so both callers test the result before reading it.
// The pointer leads into the constant table and stays valid.
const Setting* Find(int type) {
  for (const Setting& s : kSettings) {
    if (s.type == type) return &s;
  }
  return nullptr;
}

// Rewrites one key in the device's cached parameter text: the function given to Update receives
// the current entry and returns the new one. Text that does not parse is returned unchanged. The
// dictionary is temporary and is destroyed once encoded.
void UpdateDevParamCache(int value, const std::string& deviceKey, const char* key) {
  DevParamCache().Update(deviceKey, [&](const std::string& entry) {
    TamselDict* dict = DictCreate(entry.c_str(), static_cast<int>(entry.size()));
    if (dict == nullptr) return entry;
    DictSetInt(dict, key, value);
    const std::string updated = EncodeDict(dict, static_cast<int>(entry.size()) + 10);
    DictDestroy(dict);
    return updated;
  });
}

// The command of one setting; `deviceId` (cloud form) is null for the LAN form.
void Build(CloudCommand& command, const Setting& s, int value, int channel, const char* deviceId, bool cloud) {
  // Type 110 carries nothing but the device id. It gets here only through the cloud form, since
  // its lanBuffer is 0, and idRequired has already ruled out a null id.
  if (s.type == 110) {
    command.Set("id", deviceId);
    return;
  }
  if (s.subCmd != 0) command.Set("SubCmd", s.subCmd);
  command.Set("ftN", kStage);
  // Types 63 and 64 share commands 218 and 226, so resType, 2 or 1, is what tells them apart.
  if (s.type == 63 || s.type == 64) command.Set("resType", s.type == 63 ? 2 : 1);
  if (s.valueKey) command.Set(s.valueKey, s.fromCaller ? value : s.fixedValue);
  if (cloud) command.Set("devid", deviceId);
  // The cloud form of type 107 goes without a channel; its LAN form has one.
  if (!(cloud && s.type == 107)) command.Set("channel", channel);
}

}  // namespace

DROVANE_EXPORT int wkzSetWANInfo(const char* deviceId, int type, int value, int channel) {
  const Setting* s = Find(type);
  if (s == nullptr || s->cloudBuffer == 0 || (s->idRequired && deviceId == nullptr)) return -1;
  CloudCommand command(s->mainCmd);
  Build(command, *s, value, channel, deviceId, true);
  // The cache is written only after a send that did not return -1, and under cacheKey rather than
  // valueKey: type 56 with value 512 sends Reselution=512 but stores bitrate=512.
  if (command.SendCloud(s->cloudBuffer) != -1 && s->cacheKey != nullptr && deviceId != nullptr) {
    UpdateDevParamCache(value, deviceId, s->cacheKey);
  }
  return -1;
}

DROVANE_EXPORT int wkzSetLANInfo(const char* deviceKey, int node, int type, int value, int channel) {
  const Setting* s = Find(type);
  // Node 0 is refused here only for types 61, 62 and 65. A null deviceKey does not stop the send;
  // it only leaves the cache untouched.
  if (s == nullptr || s->lanBuffer == 0 || (s->nodeRequired && node == 0)) return -1;
  CloudCommand command(s->mainCmd);
  Build(command, *s, value, channel, nullptr, false);
  if (command.SendLan(node, 100, s->lanBuffer) != -1 && s->cacheKey != nullptr && deviceKey != nullptr) {
    UpdateDevParamCache(value, deviceKey, s->cacheKey);
  }
  return -1;
}

DROVANE_EXPORT int DoLocalMonSetAlarmRng(int node, const char* deviceKey, int count, const char* points,
                                         int sensitivity, int resolution) {
  CloudCommand command;
  if (count > 0 && points != nullptr) {
    const Message input(points, static_cast<int>(std::strlen(points)));
    for (int i = 0; i < count; ++i) {
      const std::string x = "pointX" + std::to_string(i);
      const std::string y = "pointY" + std::to_string(i);
      // A count larger than the points given ends at the first missing one.
      if (!input.Has(x) && !input.Has(y)) break;
      // A point with only one coordinate given is still sent, as the loop ends early only when
      // both are missing. With count 4 and points 0 to 2 given, three pairs are sent.
      command.Set(x.c_str(), input.Int(x)).Set(y.c_str(), input.Int(y));
    }
  }
  command.Set("MainCmd", 218).Set("SubCmd", 232).Set("index", count).Set("Reselution", resolution);
  command.Set("Sensitivity", sensitivity).Set("ftN", kStage);
  // Encoded here instead of through SendLan because the same text is sent and then stored in the
  // cache as alertInfo.
  const std::string text = command.Encode(512);
  const int result = NetSendLan(node, 100, text.c_str(), static_cast<int>(text.size()));
  if (result != -1 && deviceKey != nullptr) {
    DevParamCache().Update(deviceKey, [&](const std::string& entry) {
      TamselDict* dict = DictCreate(entry.c_str(), static_cast<int>(entry.size()));
      if (dict == nullptr) return entry;
      DictSetInt(dict, "Sensitivity", sensitivity);
      DictSetStr(dict, "alertInfo", text.c_str());
      const std::string updated = EncodeDict(dict, static_cast<int>(entry.size()) + 50);
      DictDestroy(dict);
      return updated;
    });
  }
  return result;
}
