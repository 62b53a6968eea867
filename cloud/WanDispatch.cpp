// Cloud messages: replies to the requests, device events and invite answers.
#include <cstring>
#include <string>
#include <vector>

#include "cloud/Caches.h"
#include "cloud/CloudCommand.h"
#include "cloud/Codecs.h"
#include "cloud/Dispatch.h"
#include "cloud/Message.h"
#include "cloud/Registry.h"
#include "cloud/SdCard.h"
#include "cloud/Text.h"
#include "outside/tamsel/Dict.h"

namespace drovane {
namespace {

// Both separators reach Printf as arguments, not as part of the format, so their percent signs go
// out literally in the event text.
constexpr char kEqual[] = "%equal%";
constexpr char kComma[] = "%comma%";

// The type whose codec names a device reports: its "userType", or its
// "DevFlag" when the type is above 100.
CodecNames CodecsOf(const Message& m) {
  // A userType of 100 still picks the codecs itself; from 101 up DevFlag takes over.
  const int userType = m.Int("userType");
  return DevTypeToCodec(userType > 100 ? m.Int("DevFlag") : userType);
}

// Turns one tree entry into event text, choosing the keys by TreeType; an entry of another type
// than 1 or 2 sends no event.
void SendTreeItem(const Message& item) {
  std::string text;
  const int treeType = item.Int("TreeType");
  if (treeType == 1) {
    // With formid 3, parendid 0 and formname Home this gives
    // formid%equal%3%comma%parendid%equal%0%comma%formanme%equal%Home%comma%type%equal%1.
    text = Printf("formid%s%d%sparendid%s%d%sformanme%s%s%stype%s%d", kEqual, item.Int("formid"), kComma, kEqual,
                  item.Int("parendid"), kComma, kEqual, item.Text("formname").c_str(), kComma, kEqual, 1);
  } else if (treeType == 2) {
    const std::string devid = item.Text("devid");
    std::string alias = item.Text("alias");
    // An alias that is empty or exactly one space gives way to the device id, so the tree entry
    // has something to show.
    if (alias.empty() || alias == " ") alias = devid;
    const CodecNames codecs = CodecsOf(item);
    text = Printf(
        "DevFlag%s%s%sformid%s%d%salias%s%s%sdevid%s%s%sCount%s%d%stype%s%d%saudio%s%s%sadmin%s%d%sstatus%s%d%spopedom%s%d",
        kEqual, codecs.video, kComma, kEqual, item.Int("formid"), kComma, kEqual, alias.c_str(), kComma, kEqual,
        devid.c_str(), kComma, kEqual, item.Int("Count"), kComma, kEqual, 2, kComma, kEqual, codecs.audio, kComma,
        kEqual, item.Int("admindid"), kComma, kEqual, item.Int("status"), kComma, kEqual, item.Int("popedom"));
  } else {
    return;
  }
  SendEvent(DROVANE_EVENT_TREE_ITEM, text.c_str(), static_cast<int>(text.size()));
}

void OnDeviceTreeReply(const Message& m) {
  const int count = m.Int("Count");
  for (int i = 0; i < count; ++i) {
    // A count larger than the items sent ends at the first missing one.
    const char* value = m.Str(("ValueN" + std::to_string(i)).c_str());
    if (value == nullptr) break;
    // Each ValueN is an encoded message of its own, so it is parsed separately; one that fails to
    // parse is skipped and the loop goes on.
    const Message item(value, static_cast<int>(std::strlen(value)));
    if (item.ok()) SendTreeItem(item);
  }
}

// Shared by the reply to an add request and the added notice, so both report the same keys;
// callers settle the result code and alias first.
void SendAddResult(int result, const Message& m, const std::string& devid, const std::string& alias) {
  const CodecNames codecs = CodecsOf(m);
  const std::string text = Printf("result=%d;Count=%d;DevFlag=%s;audio=%s;devid=%s;alias=%s;", result,
                                  m.Int("Count"), codecs.video, codecs.audio, devid.c_str(), alias.c_str());
  int size = 0;
  const std::string buffer = InBuffer(text, 2048, &size);
  SendEvent(DROVANE_EVENT_ADD_DEV_RESULT, buffer.c_str(), size);
}

void OnAddDevReply(const Message& m) {
  // Maps the reply's Flag to the event's result: 2 becomes 1, 4 becomes 2, 1 and 3 become -2, and
  // other values pass unchanged. The else-if chain matters: with separate tests a 2 would turn
  // into 1 and then into -2.
  int result = m.Int("Flag");
  if (result == 2) {
    result = 1;
  } else if (result == 4) {
    result = 2;
  } else if (result == 1 || result == 3) {
    result = -2;
  }
  if (!m.Has("devid")) return;
  const std::string devid = m.Text("devid");
  // The id stands in only when devAlias is absent; a devAlias that is present but empty is passed
  // on as it is.
  SendAddResult(result, m, devid, m.Has("devAlias") ? m.Text("devAlias") : devid);
}

// Unlike OnAddDevReply, the notice passes Flag on untranslated and takes the device id from To.
void OnDevAddedNotice(const Message& m) {
  SendAddResult(m.Int("Flag"), m, m.Text("To"), m.Text("devAlias"));
}

void SendFlagEvent(int event, int flag) {
  // The length 2 counts the digit and its terminating zero. A flag other than 1 is reported as
  // "0".
  SendEvent(event, flag == 1 ? "1" : "0", 2);
}

void OnDeviceEvent(const Message& m, const std::string& text) {
  const char* event = m.Str("event");
  // To wins over id when a message carries both.
  const char* devid = m.Has("To") ? m.Str("To") : m.Str("id");
  // Without an event callback nothing below runs, which includes the alarm callback and the
  // caching of eventInbandDesc.
  if (event == nullptr || devid == nullptr || TheRegistry().event.Get().second == nullptr) return;
  const std::string name = event;
  if (name == "eventOnline") {
    SendEvent(DROVANE_EVENT_DEV_ONLINE, devid, static_cast<int>(std::strlen(devid)));
  } else if (name == "eventOffline") {
    SendEvent(DROVANE_EVENT_DEV_OFFLINE, devid, static_cast<int>(std::strlen(devid)));
  } else if (name == "alarm") {
    const auto [user, callback] = TheRegistry().alarm.Get();
    // Alarms go to their own registered callback instead of through SendEvent.
    if (callback) callback(user, DROVANE_EVENT_ALARM, devid, 0, 0);
  } else if (name == "eventInviteStatus") {
    const int flag = m.Int("Flag");
    if (flag != 19 && flag != 20) return;
    // Flag 19 is reported as 1 and 20 as 2, so device abc with 19 gives devid=abc;flag=1; as the
    // text. This local hides the parameter text, but only within this branch.
    const std::string text = Printf("devid=%s;flag=%d;", devid, flag == 19 ? 1 : 2);
    SendEvent(DROVANE_EVENT_INVITE_PROGRESS, text.c_str(), static_cast<int>(text.size()));
  } else if (name == "eventInbandDesc") {
    // Here text is the parameter, the whole message as received, stored under the device id.
    DevParamCache().Put(devid, text);
  }
}

// The acceptance of an authorised invite: command 142 with the answer's keys.
void AcceptCall(const Message& m) {
  CloudCommand command(142);
  command.Set("SubCmd", 100);
  for (const char* key : {"To", "id", "Callid", "input", "echo"}) command.Set(key, m.Str(key));
  const int resouce = m.Int("resouce");
  command.Set("resouce", resouce).Set("Count", m.Int("Count")).Set("sidNum", m.Int("sidNum"));
  // The videoinfo key is added only for resouce 5.
  if (resouce == 5) command.Set("videoinfo", m.Str("videoinfo"));
  std::string info = m.Text("resInfo");
  // At most 4095 bytes of resInfo are parsed; the rest is cut off.
  if (info.size() > 4095) info.resize(4095);
  const Message resources(info.c_str(), static_cast<int>(info.size()));
  // The resource list is rebuilt instead of forwarded, so only the four keys named below survive
  // for each entry, such as sidN0, devidN0, nodeN0 and resTypeN0 for the first.
  CloudCommand copied;
  const int count = m.Int("sidNum");
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    // A count larger than the entries sent ends at the first missing one.
    if (resources.Str(("sidN" + n).c_str()) == nullptr) break;
    for (const char* key : {"sidN", "devidN", "nodeN", "resTypeN"}) {
      const std::string name = key + n;
      copied.Set(name.c_str(), resources.Str(name.c_str()));
    }
  }
  // The rebuilt list travels as one encoded value inside the command, so it must be complete
  // before this Set.
  command.Set("resInfo", copied.Encode(4096));
  command.SendCloud(4096);
}

// Reduces authstatus, Flag and popedom to one status number for the event, and accepts the call
// only in the last branch.
void OnInviteAnswer(const Message& m) {
  const int auth = m.Int("authstatus");
  int flag = 0;
  bool accept = false;
  if (auth == 0 || auth == 1) {
    // The order of the tests decides: authstatus 0 or 1 gives 2 whatever Flag holds, and
    // authstatus 5 with Flag 0 gives 3, not 4.
    flag = 2;
  } else if (m.Int("Flag") == 0) {
    flag = 3;
  } else if (auth == 5) {
    flag = 4;
  } else if (auth == 6) {
    flag = 8;
  } else {
    const int popedom = m.Int("popedom");
    // A popedom of 1 gives 5, 2 gives 6 and anything else 7; all three lead to acceptance.
    flag = popedom == 1 ? 5 : popedom == 2 ? 6 : 7;
    accept = true;
  }
  const std::string text = Printf("devid=%s;flag=%d;", m.Text("To").c_str(), flag);
  // The event is sent before the acceptance, so the application is told of the status first.
  SendEvent(DROVANE_EVENT_INVITE_STATUS, text.c_str(), static_cast<int>(text.size()));
  if (accept) AcceptCall(m);
}

}  // namespace

// Parses one message and hands it on by its MainCmd. The result is 0 in every case, so a caller
// cannot tell a handled message from a rejected one.
int OnWanMessage(int length, const void* data) {
  if (length <= 1 || data == nullptr) return 0;
  // The copy adds a terminating zero that the incoming bytes may lack, and gives OnDeviceEvent the
  // raw text it may cache.
  std::string copy(static_cast<const char*>(data), static_cast<std::size_t>(length));
  const Message m(copy.c_str(), length);
  if (!m.ok()) return 0;
  switch (m.Int("MainCmd")) {
    case 17:
      OnDeviceEvent(m, copy);
      break;
    case 101:
      // The negative answer here is "2", not the "0" of SendFlagEvent, and the length passed is 0.
      SendEvent(DROVANE_EVENT_REGION_REPLY, m.Int("Flag") == 1 ? "1" : "2", 0);
      break;
    case 104:
      OnDeviceTreeReply(m);
      break;
    case 108:
      SendFlagEvent(DROVANE_EVENT_RENAME_RESULT, m.Int("Flag"));
      break;
    case 124:
      OnSdListReply(m.get(), true);
      break;
    case 141:
      OnInviteAnswer(m);
      break;
    case 156:
      SendFlagEvent(DROVANE_EVENT_ADD_MY_DEV_RESULT, m.Int("Flag"));
      break;
    case 158:
      SendFlagEvent(DROVANE_EVENT_DEV_PASSWD_RESULT, m.Int("Flag"));
      break;
    case 161:
      SendFlagEvent(DROVANE_EVENT_NOTICE_161, m.Int("Flag"));
      break;
    case 174:
      OnAddDevReply(m);
      break;
    case 176:
      SendFlagEvent(DROVANE_EVENT_DELETE_RESULT, m.Int("Flag"));
      break;
    case 190:
      OnDevAddedNotice(m);
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace drovane
