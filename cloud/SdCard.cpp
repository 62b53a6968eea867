// The SD card: recording lists, downloads, format and recording options.
#include <cstring>

#include "cloud/Caches.h"
#include "cloud/CloudCommand.h"
#include "cloud/Drovane.h"
#include "cloud/Message.h"
#include "cloud/Registry.h"
#include "cloud/SdCard.h"
#include "cloud/Text.h"
#include "outside/corvale/Corvale.h"

namespace drovane {

// Turns a list reply into one callback call per recording. The last argument is the number of
// entries still to follow by the reply's Count: with Count 3 the calls carry 2, 1 and 0. Entries
// passed over still count, so the numbers can have gaps.
void OnSdListReply(TamselDict* reply, bool cloud) {
  const auto [user, callback] = TheRegistry().sdList.Get();
  if (callback == nullptr) return;
  const int count = DictGetInt(reply, "Count");
  // An empty or refused list still gives one call, with null and 0. The Flag test applies to the
  // cloud form only.
  if (count <= 0 || (cloud && DictGetInt(reply, "Flag") != 1)) {
    callback(user, DROVANE_EVENT_SD_FILE_ITEM, nullptr, 0);
    return;
  }
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    // A count larger than the items sent ends at the first missing one.
    const char* size = DictGetStr(reply, ("maxfilesize" + n).c_str());
    if (size == nullptr) break;
    // An entry that is there but has no positive size is skipped, while a missing one ends the
    // loop.
    if (DictGetInt(reply, ("maxfilesize" + n).c_str()) <= 0) continue;
    const char* name = DictGetStr(reply, ("recName" + n).c_str());
    const std::string item = Printf("name=%s.zyv;nid=%d;size=%d;", name ? name : "",
                                    DictGetInt(reply, ("recID" + n).c_str()),
                                    DictGetInt(reply, ("maxfilesize" + n).c_str()));
    callback(user, DROVANE_EVENT_SD_FILE_ITEM, item.c_str(), count - i - 1);
  }
}

}  // namespace drovane

using namespace drovane;

namespace {

constexpr char kSdSource[] = "File.SDStorage.out";
// The same text as DriveName() returns in cloud/VirtualDevices.cpp; downloads name their sink by
// it, so change both together.
constexpr char kSdSink[] = "ZYDriveTransf.ZYDriveTransf";


}  // namespace

// Here "id" is the device and "To" is the session id; the download command 140 uses the two keys
// the other way round.
DROVANE_EXPORT int DoMonSDReadData(const char* deviceId, int page, int pageSize) {
  CloudCommand command(124);
  command.Set("currentpage", page).Set("pagesize", pageSize).Set("id", deviceId).Set("To", TheRegistry().SessionId());
  return command.SendCloud(2048);
}

DROVANE_EXPORT int DoLanReadSdData(int node, int page, int pageSize, int lParam) {
  CloudCommand command(124);
  command.Set("currentpage", page).Set("pagesize", pageSize).Set("lParam", lParam);
  return command.SendLan(node, kApp, 2047);
}

// callId is an output: GetUUID fills it before it is read, and the same id goes into the inner
// videoinfo text and the outer command. The inner text is encoded first because it travels as a
// single value.
DROVANE_EXPORT int DoMonDowSdData(char* callId, const char* deviceId, const char* file, int lParam) {
  if (callId == nullptr) return -1;
  const std::string sessionId = TheRegistry().SessionId();
  GetUUID(callId, sessionId.c_str());
  CloudCommand info;
  info.Set("Callid", callId).Set("recFile", file).Set("lParam", lParam);
  CloudCommand command(140);
  command.Set("lParam", lParam).Set("resouce", 5).Set("To", deviceId).Set("id", sessionId).Set("Callid", callId);
  command.Set("videoinfo", info.Encode(512)).Set("input", kSdSource).Set("echo", kSdSink).Set("operator", "read");
  return command.SendCloud(4096);
}

DROVANE_EXPORT int DoLanDowSdData(char* sid, int node, const char* file, int lParam) {
  if (sid == nullptr) return -1;
  // The caller's buffer must hold at least 40 bytes, since that many are cleared before the id is
  // written.
  std::memset(sid, 0, 40);
  GenerateSID(sid);
  CloudCommand option;
  option.Set("Callid", sid).Set("recFile", file).Set("lParam", lParam);
  const std::string optionText = option.Encode(2048);
  CloudCommand dial;
  // Source and sink get the same option text, so both ends carry the call id, file and lParam; the
  // network stage between them needs none.
  dial.SetStage(0, kSdSource, optionText.c_str());
  dial.SetStage(1, "net.0", nullptr);
  dial.SetStage(2, kSdSink, optionText.c_str());
  dial.Set("id", node);
  const std::string text = dial.Encode(4096);
  return ExecDial(kApp, sid, text.c_str());
}

DROVANE_EXPORT void DoLocalMonFormatSD(int node) {
  CloudCommand command(121);
  command.SendLan(node, kApp, 512);
}

DROVANE_EXPORT int DoLocalMonSetSdParam(int node, const char* deviceKey, const char* options) {
  static constexpr const char* kKeys[] = {"SDRecQC", "MoveRec", "OutMoveRec", "AutoRec", "LoopWrite", "Splite", "sdAudioMux"};
  const std::string text = options ? options : "";
  const Message input(text.c_str(), static_cast<int>(text.size()));
  CloudCommand command(227);
  for (const char* key : kKeys) command.Set(key, input.Int(key));
  const int result = command.SendLan(node, kApp, 512);
  // The cache changes only when the send did not return -1. An entry that cannot be parsed is
  // returned as it was; a parsed dictionary has to be destroyed here once its text is encoded.
  if (result != -1 && deviceKey != nullptr) {
    LanInfoCache().Update(deviceKey, [&](const std::string& entry) {
      TamselDict* dict = DictCreate(entry.c_str(), static_cast<int>(entry.size()));
      if (dict == nullptr) return entry;
      for (const char* key : kKeys) DictSetInt(dict, key, input.Int(key));
      const std::string updated = EncodeDict(dict, static_cast<int>(entry.size()) + 50);
      DictDestroy(dict);
      return updated;
    });
  }
  return result;
}
