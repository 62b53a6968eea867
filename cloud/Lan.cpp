// LAN mode: announcements and answers of LAN cameras, the two caches'
// queries, and the network and Wi-Fi settings of a camera.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "cloud/Caches.h"
#include "cloud/CloudCommand.h"
#include "cloud/Codecs.h"
#include "cloud/Dispatch.h"
#include "cloud/Drovane.h"
#include "cloud/Message.h"
#include "cloud/Registry.h"
#include "cloud/SdCard.h"
#include "cloud/Text.h"
#include "outside/corvale/Corvale.h"
#include "outside/tamsel/Log.h"
#include "platform/sys/TextLimit.h"

namespace drovane {
namespace {

constexpr int kSettingsApp = 100;
// The size GetLanSysInfo assumes for the caller's buffer: it clears this many bytes and limits its
// copy to them.
constexpr std::size_t kInfoBytes = 1024;

// The digit 2 is looked for first, so "wpa2" gives WPA2PSK and does not fall through to the plain
// wpa test. A missing type reads "none" in lower case, an unknown one "NONE".
std::string SecurityName(const char* type) {
  if (type == nullptr) return "none";
  const std::string t = type;
  if (t.find('2') != std::string::npos) return "WPA2PSK";
  if (t.find("wep") != std::string::npos || t.find("WEP") != std::string::npos) return "WEP";
  if (t.find("wpa") != std::string::npos || t.find("WPA") != std::string::npos) return "WPAPSK";
  return "NONE";
}

// Turns the numbered fields of the nested "netwet" text into one list,
// "sid=...;enc=...;stype=...:" per network, and hands it over in a single call.
void OnWifiList(const Message& m) {
  const auto wifi = TheRegistry().wifiList.Get();
  const auto lan = TheRegistry().lanDevice.Get();
  // The Wi-Fi callback comes first; without one the list goes to the LAN device callback, with
  // "301" in place of a device key and the list in place of the video codec.
  const auto deliver = [&](const char* list, int count) {
    if (wifi.second) {
      wifi.second(wifi.first, list, count);
    } else if (lan.second) {
      lan.second(lan.first, "301", list, 0, 0, 0, 0);
    }
  };
  const std::string nested = m.Text("netwet");
  const Message networks(nested.c_str(), static_cast<int>(nested.size()));
  const int count = m.Has("netwet") ? networks.Int("Count") : 0;
  std::string list;
  list.reserve(nested.size() * 2);
  int listed = 0;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    // A count larger than the networks sent ends at the first missing one.
    const char* name = networks.Str("ValueN" + n);
    if (name == nullptr) break;
    // A network with an empty name is skipped without ending the loop: names "a", "" and "b" with
    // Count 3 give a list of 2.
    if (*name == '\0') continue;
    list += Printf("sid=%s;enc=%s;stype=%s:", name, networks.Text("WifiDataEnc" + n).c_str(),
                   SecurityName(networks.Str("WifiSafeType" + n)).c_str());
    ++listed;
  }
  if (listed > 0) deliver(list.c_str(), listed);
  // A null list with count 0 closes each answer, also when no network was listed, so a client can
  // wait for it as the end mark.
  deliver(nullptr, 0);
}

// Keeps the whole text of a settings event under the device id, for InfoText to decode when asked,
// and passes an alarm straight to the alarm callback. Other events are dropped.
void OnLanDeviceEvent(const Message& m, const std::string& text) {
  const char* event = m.Str("event");
  const char* id = m.Str("id");
  if (event == nullptr || id == nullptr) return;
  if (std::strcmp(event, "eventInbandDesc") == 0) {
    DevParamCache().Put(id, text);
  } else if (std::strcmp(event, "alarm") == 0) {
    const auto [user, callback] = TheRegistry().alarm.Get();
    if (callback) callback(user, DROVANE_EVENT_ALARM, id, 0, 0);
  }
}

// The text of one kind, or nothing for a missing entry (kinds 201 to 204, 207).
std::optional<std::string> InfoText(int kind, const std::string& key) {
  // These kinds read what LocalData announcements left in the LAN cache; the rest read the
  // settings events that OnLanDeviceEvent stored.
  const bool lanKind = kind == 201 || kind == 202 || kind == 204;
  const auto entry = lanKind ? LanInfoCache().Get(key) : DevParamCache().Get(key);
  // Kinds 205 and 206 answer before the test for a missing entry, so an unknown device reads as
  // "sens=0;" or "devtype=0;" and not as a failure.
  if (kind == 205) return Printf("sens=%d;", entry ? Message(entry->c_str(), static_cast<int>(entry->size())).Int("alertSens") : 0);
  if (kind == 206) return Printf("devtype=%d;", entry ? Message(entry->c_str(), static_cast<int>(entry->size())).Int("TreeType") : 0);
  if (!entry) return std::nullopt;
  const Message e(entry->c_str(), static_cast<int>(entry->size()));
  switch (kind) {
    case 201:
      // Missing keys still yield their field, empty or 0, so the layout stays the same. flag is 2
      // for a static address and 1 for anything else.
      return Printf("ip=%s;mask=%s;wet=%s;dns=%s;mac=%s;flag=%d;ver=%d;status=%d;", e.Text("Ip").c_str(),
                    e.Text("netmask").c_str(), e.Text("netwet").c_str(), e.Text("dns0").c_str(), e.Text("MacIP").c_str(),
                    e.Text("bootproto") == "static" ? 2 : 1, e.Int("ver"), e.Int("errorcod"));
    case 202:
      return Printf("move=%d;outmove=%d;auto=%d;loopwr=%d;splite=%d;size=%d;use=%d;leftsize=%d;audio=%d;stream=%d;",
                    e.Int("MoveRec"), e.Int("OutMoveRec"), e.Int("AutoRec"), e.Int("LoopWrite"), e.Int("Splite"),
                    e.Int("AllSize"), e.Int("HaveUse"), e.Int("LeftSize"), e.Int("sdAudioMux"), e.Int("SDRecQC"));
    case 203:
      return Printf("stream=%d;sha=%d;bri=%d;sat=%d;con=%d;rate=%d;enc=%d;sens=%d;iropen=%d;frequency=%d;speed=%d;hue=%d;"
                    "exposure=%d;",
                    e.Int("Reselution"), e.Int("sharpness"), e.Int("brightness"), e.Int("saturation"), e.Int("contrast"),
                    e.Int("rate"), e.Int("bitrate"), e.Int("Sensitivity"), e.Int("ioin"), e.Int("frequency"),
                    e.Int("ControlPT"), e.Int("hue"), e.Int("exposure"));
    case 204: {
      // An entry without Wi-Fi attributes gives an empty text, which GetLanSysInfo reports as
      // success, unlike a missing entry.
      if (!e.Has("allAttribute")) return std::string();
      const std::string nested = e.Text("allAttribute");
      const Message wifi(nested.c_str(), static_cast<int>(nested.size()));
      const int open = wifi.Int("isopen");
      // With Wi-Fi on, the address fields come from the nested Wi-Fi text, otherwise from the
      // entry itself. The mac is read from the entry in both cases.
      const Message& address = open ? wifi : e;
      return Printf("open=%d;ip=%s;mask=%s;wet=%s;dns=%s;mac=%s;flag=%d;sid=%s;satype=%s;keytype=%s;entype=%s;", open,
                    address.Text("Ip").c_str(), address.Text("netmask").c_str(), address.Text("netwet").c_str(),
                    address.Text("dns0").c_str(), e.Text("MacIP").c_str(), address.Text("bootproto") == "static" ? 2 : 1,
                    wifi.Text("wifisid").c_str(), wifi.Text("safetype").c_str(), wifi.Text("keytype").c_str(),
                    wifi.Text("encrytype").c_str());
    }
    case 207: {
      int count = 0;
      int points[6] = {};
      if (e.Has("alertInfo")) {
        const std::string nested = e.Text("alertInfo");
        const Message alert(nested.c_str(), static_cast<int>(nested.size()));
        count = alert.Int("index");
        // The six numbers hold at most three x, y pairs, so this range guards the array. Count 2
        // fills points[0] to points[3]; a count outside the range is still reported, with all
        // points 0.
        if (count >= 1 && count <= 3) {
          for (int i = 0; i < count; ++i) {
            points[2 * i] = alert.Int("pointX" + std::to_string(i));
            points[2 * i + 1] = alert.Int("pointY" + std::to_string(i));
          }
        }
      }
      return Printf("count=%d;sens=%d;pointX0=%d;pointY0=%d;pointX1=%d;pointY1=%d;pointX2=%d;pointY2=%d;", count,
                    e.Int("Sensitivity"), points[0], points[1], points[2], points[3], points[4], points[5]);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

// Decodes one LAN message and routes it by "MainCmd", which is read both as text and as a number
// because announcements use names and replies use numbers. The result is 0 on every path.
int OnLanMessage(int node, int length, const void* data) {
  if (length <= 1 || data == nullptr) return 0;
  // The copy gives the received bytes a terminating zero and is also what the caches store.
  const std::string copy(static_cast<const char*>(data), static_cast<std::size_t>(length));
  const Message m(copy.c_str(), length);
  if (!m.ok()) return 0;
  // A message that arrives without a node number may carry it in its own "ZYID" field.
  if (node == 0) node = m.Int("ZYID");
  const char* mainText = m.Str("MainCmd");
  const int mainCmd = m.Int("MainCmd");
  std::string userType = m.Has("userType") ? m.Text("userType") : "H264";
  if (userType.size() > 53) userType.resize(53);
  const int status = m.Int("status");
  // A note for people; the text itself may hold settings and stays out of it.
  if (m.Has("event")) {
    LOG_Print(LOG_INFO, __FILE__, "OnLanMessage", __LINE__, "...lan data zyid=%d,,len=%d..event=%s..\n", node, length,
              m.Str("event"));
  }
  // zy_LanRefresh announces itself with userType "zyclient", so this drops the announcements of
  // clients, which are not cameras.
  if (mainText == nullptr || userType == "zyclient" || userType == "zymrs") return 0;
  if (std::strcmp(mainText, "LocalData") == 0) {
    const std::string devid = m.Text("devid");
    // A devid shorter than two characters is not used as a key; the camera is then known by its
    // Ip. Later GetLanSysInfo calls must use the same key.
    const std::string key = devid.size() >= 2 ? devid : m.Text("Ip");
    const CodecNames codecs = LanTypeToCodec(userType);
    // Stored before the callback runs, so the client can already query this device from inside it.
    // Status 0 and 10 update the cache without a callback.
    LanInfoCache().Put(key, copy);
    const auto [user, callback] = TheRegistry().lanDevice.Get();
    if (callback && status != 0 && status != 10) {
      callback(user, key.c_str(), codecs.video, node, m.Int("Count"), status, codecs.audio);
    }
  } else if (std::strcmp(mainText, "LocalWifi") == 0) {
    OnWifiList(m);
  } else if (mainCmd == 17) {
    OnLanDeviceEvent(m, copy);
  } else if (mainCmd == 124) {
    OnSdListReply(m.get(), false);
  }
  return 0;
}

}  // namespace drovane

using namespace drovane;

DROVANE_EXPORT int zy_InitLAN(intptr_t user, LanDeviceCallback callback) {
  // The callback is registered before the core starts, so the first announcements find it in
  // place. If it is refused, the core is not started.
  if (!TheRegistry().lanDevice.Set(user, callback)) return -1;
  StartModel(1);
  return 0;
}

// Sends this client's own LAN announcement, with its offset from UTC and the current time.
DROVANE_EXPORT int zy_LanRefresh(void) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  std::tm utc{};
  localtime_r(&now, &local);
  gmtime_r(&now, &utc);
  // Both times get the same daylight flag, so mktime treats them alike and the difference is
  // purely that of the wall clocks: 20:00 local against 12:00 UTC gives 28800.
  local.tm_isdst = 0;
  utc.tm_isdst = 0;
  const long offset = static_cast<long>(std::mktime(&local) - std::mktime(&utc));
  CloudCommand command;
  command.Set("TIME", static_cast<int>(offset)).Set("endTime", static_cast<int>(static_cast<std::uint32_t>(now)));
  command.Set("MainCmd", "LocalData").Set("userType", "zyclient").Set("status", 1);
  const std::string text = command.Encode(512);
  LanPresent(text.c_str(), static_cast<int>(text.size()));
  return 0;
}

DROVANE_EXPORT int zy_UnInitLAN(void) {
  // EndModel refuses when called from inside a callback of the core; the sign-in threads are then
  // left alone, and the call has to be repeated from another thread.
  if (EndModel() != 0) return -1;
  TheRegistry().loginThreads.JoinAll();
  return 0;
}

DROVANE_EXPORT int GetLanSysInfo(char* output, int kind, const char* deviceKey) {
  if (output == nullptr) return -1;
  // Cleared before the other checks, so a failed query leaves an empty text and not the previous
  // answer.
  std::memset(output, 0, kInfoBytes);
  if (kind < 201 || kind > 207) return -1;
  const auto text = InfoText(kind, deviceKey ? deviceKey : "");
  if (!text) return -1;
  platform::sys::CopyToField(output, kInfoBytes, *text);
  return 0;
}

// Mode 1 asks for dhcp, any other mode for a static address. There is no node argument: the
// command is sent with node 0 and names the camera by "MacIP".
DROVANE_EXPORT int SetLanDevIP(int mode, int, const char* settings) {
  if (settings == nullptr) return -1;
  const Message s(settings, static_cast<int>(std::strlen(settings)));
  CloudCommand command;
  if (mode == 1) {
    command.Set("MacIP", s.Str("mac")).Set("bootproto", "dhcp").Set("NewMac", s.Str("newmac"));
  } else {
    command.Set("bootproto", "static").Set("Ip", s.Str("ip")).Set("netwet", s.Str("netwet"));
    // The settings hold a single dns value, which fills both server fields.
    command.Set("netmask", s.Str("netmask")).Set("dns0", s.Str("dns")).Set("dns1", s.Str("dns"));
    command.Set("MacIP", s.Str("mac")).Set("NewMac", s.Str("newmac"));
  }
  command.Set("MainCmd", "NetConfig");
  return command.SendLan(0, kSettingsApp, 512);
}

DROVANE_EXPORT int DoLanGetWifiSid(int, const char* mac, int lParam) {
  CloudCommand command(703);
  command.Set("MacIP", mac).Set("lParam", lParam);
  return command.SendLan(0, kSettingsApp, 2048);
}

// Only wifiOn 1 reads the network fields; any other value sends just "isopen" and the mac.
DROVANE_EXPORT int SetLanWifi(int mode, int wifiOn, int, const char* settings) {
  if (settings == nullptr) return -1;
  const Message s(settings, static_cast<int>(std::strlen(settings)));
  CloudCommand command("700");
  command.Set("isopen", wifiOn).Set("MacIP", s.Str("mac"));
  if (wifiOn == 1) {
    if (s.Has("entype")) {
      const std::string type = s.Text("entype");
      // Any type that contains "AES" is reduced to "AES", "NONE" becomes lower case, and other
      // types pass unchanged.
      command.Set("encrytype", type == "NONE" ? "none" : type.find("AES") != std::string::npos ? "AES" : type.c_str());
    }
    // A network name is required. Nothing has been sent yet, so the camera keeps its settings.
    if (!s.Has("sid")) return -1;
    command.Set("wifisid", s.Str("sid"));
    const std::string stype = s.Text("stype");
    // The exact names are those SecurityName puts in the scan list, so a listed stype can be
    // passed back as it is. Other texts containing "WPA" count as wpa2, and the rest as none.
    const char* safety = stype == "WPA2PSK"                       ? "wpa2"
                         : stype == "WPAPSK"                      ? "wpa"
                         : stype == "WEP"                         ? "wep"
                         : stype.find("WPA") != std::string::npos ? "wpa2"
                                                                  : "none";
    command.Set("safetype", safety);
    if (s.Has("option")) command.Set("safeoption", s.Str("option"));
    if (s.Has("keytype")) command.Set("keytype", s.Str("keytype"));
    if (s.Has("pswd")) command.Set("wifipassword", s.Str("pswd"));
    if (mode == 1) {
      command.Set("bootproto", "dhcp");
    } else {
      command.Set("bootproto", "static");
      if (s.Has("ip") && s.Has("netmask") && s.Has("netwet") && s.Has("dns")) {
        command.Set("Ip", s.Str("ip")).Set("netmask", s.Str("netmask")).Set("netwet", s.Str("netwet"));
        command.Set("dns0", s.Str("dns")).Set("dns1", s.Str("dns"));
      } else {
        // A static address needs all four parts; if one is missing, the command asks for dhcp
        // instead.
        command.Set("bootproto", "dhcp");
      }
    }
  }
  return command.SendLan(0, kSettingsApp, 1024);
}
