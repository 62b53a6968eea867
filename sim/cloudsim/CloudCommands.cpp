/*
 * Carries out one command packet of a session: it changes the account or device and leaves
 * replies, pushes and call requests as actions for the caller. Handle parses the packet, checks
 * the session it names, finds the device and the account's entry for it, and switches on MainCmd.
 * Numbers without a case of their own go through the settings tables. Commands are logged whether
 * carried out, refused or unknown. A call takes two steps: 140 stores an invite, and 142 asks for
 * the call to be opened from it.
 */
#include "sim/cloudsim/CloudCommands.h"

#include <algorithm>

#include "outside/tamsel/ZyCmdPacket.h"

namespace cloudsim {
namespace {

// Settings that change one in-band parameter: command number -> the key it
// changes and the key its value travels under.
struct SettingKey {
  // valueKey is looked up in the request and param in the device, so each must keep its spelling.
  // Command 172 with devParam 40 stores 40 under hue.
  int mainCmd;
  const char* param;
  const char* valueKey;
};
constexpr SettingKey kSettings[] = {
    {171, "brightness", "devParam"}, {172, "hue", "devParam"},      {168, "contrast", "devParam"},
    {170, "saturation", "devParam"}, {110, "Reselution", "Reselution"}, {217, "bitrate", "Reselution"},
    {111, "rate", "rate"},           {154, "Sensitivity", "Sensitivity"}, {169, "exposure", "devParam"},
    {173, "sharpness", "devParam"},  {210, "frequency", "devParam"},
};
// Commands that are only logged (PTZ, focus, switches, reboot and the like).
constexpr int kLoggedOnly[] = {116, 118, 218, 211, 193, 202, 236, 502};

std::string Text(const ZyCmdPacket& p) { return p.PacketToString(); }

}  // namespace

// True for stored and logged-only commands alike; ApplySetting tells them apart from the same two
// tables.
bool IsSetting(int mainCmd) {
  return std::any_of(std::begin(kSettings), std::end(kSettings), [&](const SettingKey& k) { return k.mainCmd == mainCmd; }) ||
         std::find(std::begin(kLoggedOnly), std::end(kLoggedOnly), mainCmd) != std::end(kLoggedOnly);
}

SettingResult ApplySetting(Device& device, int mainCmd, const ZyCmdPacket& request) {
  for (const SettingKey& s : kSettings) {
    if (s.mainCmd == mainCmd) {
      device.params[s.param] = request.GetParam(s.valueKey).GetInt();
      return SettingResult::kChanged;
    }
  }
  return std::find(std::begin(kLoggedOnly), std::end(kLoggedOnly), mainCmd) != std::end(kLoggedOnly)
             ? SettingResult::kLogged
             : SettingResult::kUnknown;
}

namespace {

ZyCmdPacket Answer(int mainCmd, int flag, const ZyCmdPacket& request) {
  ZyCmdPacket p;
  p.SetParam("MainCmd", mainCmd);
  p.SetParam("Flag", flag);
  if (request.HasParam("lParam")) p.SetParam("lParam", request.GetParam("lParam").GetString());
  return p;
}

std::string DeviceItem(const TreeDevice& entry, const Device& device) {
  ZyCmdPacket item;
  item.SetParam("TreeType", 2);
  item.SetParam("DevFlag", DevFlagOf(device));
  item.SetParam("formid", entry.folder);
  item.SetParam("alias", entry.alias);
  item.SetParam("devid", entry.devid);
  item.SetParam("Count", device.config.channels);
  item.SetParam("userType", device.config.userType);
  // Here admindid says just whether an access password is set, 0 or 1; in requests the same key
  // carries the digest itself.
  item.SetParam("admindid", device.accessDigest.empty() ? 0 : 1);
  item.SetParam("status", device.status);
  item.SetParam("popedom", entry.popedom);
  return item.PacketToString();
}

}  // namespace

void CloudCommands::Handle(const SessionView& session, std::string_view text, std::vector<Action>& actions) {
  const ZyCmdPacket request(text);
  LoggedCommand logged;
  logged.via = "cloud";
  logged.from = session.account;
  logged.keys = request.GetParams();
  logged.mainCmd = request.GetParam("MainCmd").GetString();
  const int mainCmd = request.GetParam("MainCmd").GetInt();

  auto reply = [&](const ZyCmdPacket& p) { actions.push_back({Action::Kind::kReply, Text(p), {}, {}}); };
  auto refuse = [&](int answerCmd) {
    // A refusal marks the log entry and counts as forged; the plain Flag 0 answers in the cases
    // below do neither. An answerCmd of 0 refuses in silence.
    logged.refused = true;
    ++world_.Counters().forged;
    if (answerCmd != 0) reply(Answer(answerCmd, 0, request));
  };
  Account* account = world_.FindAccount(session.account);

  // Every command names the session by the id it signed in with ("To" for
  // the SD list, and 502 names only its device).
  const std::string sessionKey = mainCmd == 124 ? "To" : "id";
  const bool ownSession = request.GetParam(sessionKey).GetString() == session.sessionId;
  // The device a command is about, and whether it belongs to the account.
  std::string devid = request.GetParam("devid").GetString();
  // The key that holds the device depends on the command: 140, 142 and 145 put it in To, 124 and
  // 502 in id, which is why 124 has to name its session in To.
  if (mainCmd == 140 || mainCmd == 142 || mainCmd == 145) devid = request.GetParam("To").GetString();
  if (mainCmd == 124 || mainCmd == 502) devid = request.GetParam("id").GetString();
  Device* device = world_.FindDevice(devid);
  TreeDevice* entry = account ? world_.Entry(*account, devid) : nullptr;

  // This moves the log entry away, so it runs once, as the last step on each path.
  const auto finish = [&] { world_.Log().push_back(std::move(logged)); };
  // 502 skips the session check, but the settings branch still wants its device in the account's
  // list.
  if (account == nullptr || (mainCmd != 502 && !ownSession)) {
    // Commands 17, 142 and 0 are refused without an answer. Others get their own number back with
    // Flag 0, so a 104 with a wrong session id is answered by a 104.
    refuse(mainCmd == 17 || mainCmd == 0 ? 0 : mainCmd == 142 ? 0 : mainCmd);
    finish();
    return;
  }

  switch (mainCmd) {
    case 147:  // sign-out
      actions.push_back({Action::Kind::kEndSession, {}, {}, {}});
      break;
    case 101: {
      reply(Answer(101, 1, request));
      break;
    }
    case 104: {
      // Every folder and device of the account, in replies of a bounded size.
      std::vector<std::string> items;
      for (const FolderConfig& f : account->config.folders) {
        ZyCmdPacket item;
        item.SetParam("TreeType", 1);
        item.SetParam("formid", f.id);
        item.SetParam("parendid", f.parent);
        item.SetParam("formname", f.name);
        items.push_back(item.PacketToString());
      }
      for (const TreeDevice& d : account->config.devices) {
        if (const Device* dev = world_.FindDevice(d.devid)) items.push_back(DeviceItem(d, *dev));
      }
      std::size_t at = 0;
      // The loop runs at least once, so an account with nothing in it still gets a reply, with
      // Count 0. ValueN starts at 0 in each reply: with a bound of 10, 25 items would go as 10, 10
      // and 5.
      do {
        const std::size_t n = std::min(kTreeItemsPerReply, items.size() - at);
        ZyCmdPacket p = Answer(104, 1, request);
        p.SetParam("Count", static_cast<int>(n));
        for (std::size_t i = 0; i < n; ++i) p.SetParam("ValueN" + std::to_string(i), items[at + i]);
        reply(p);
        at += n;
      } while (at < items.size());
      break;
    }
    case 174: {
      // Add: 2 added, 4 already there, 3 wrong access password, 1 no such device.
      int flag = 2;
      // The order decides which flag wins: a device already in the list gives 4 even when the
      // access password is wrong. The null test comes first because the last test reads the
      // device.
      if (device == nullptr) {
        flag = 1;
      } else if (entry != nullptr) {
        flag = 4;
      } else if (!device->accessDigest.empty() && request.GetParam("admindid").GetString() != device->accessDigest) {
        flag = 3;
      }
      std::string alias = request.GetParam("devAlias").GetString();
      if (flag == 2) {
        int folder = request.GetParam("formid").GetInt();
        if (folder == 0) folder = 1;
        account->config.devices.push_back({devid, alias, folder, 1});
      }
      ZyCmdPacket p = Answer(174, flag, request);
      p.SetParam("devid", devid);
      if (request.HasParam("devAlias")) p.SetParam("devAlias", alias);
      p.SetParam("Count", device ? device->config.channels : 0);
      p.SetParam("userType", device ? device->config.userType : 0);
      p.SetParam("DevFlag", device ? DevFlagOf(*device) : 0);
      reply(p);
      if (flag == 2) {
        // Flag 2 implies that device isn't null. The news goes out again as a push under the
        // account's name, with the device in To instead of devid.
        ZyCmdPacket notice;
        notice.SetParam("MainCmd", 190);
        notice.SetParam("Flag", flag);
        notice.SetParam("To", devid);
        notice.SetParam("devAlias", alias);
        notice.SetParam("Count", device->config.channels);
        notice.SetParam("userType", device->config.userType);
        notice.SetParam("DevFlag", DevFlagOf(*device));
        actions.push_back({Action::Kind::kPush, Text(notice), session.account, {}});
      }
      break;
    }
    case 156: {
      // Adds a device the caller owns: its own password proves it.
      const bool ok = device != nullptr && entry == nullptr && request.GetParam("Psw").GetString() == device->passwordDigest;
      // ok also demands that the account doesn't have the device yet, so a repeat gets Flag 0 and
      // makes no second entry. A failed attempt leaves the access digest as it was.
      if (ok) {
        account->config.devices.push_back({devid, request.GetParam("devAlias").GetString(), 1,
                                           std::max(1, request.GetParam("popedom").GetInt())});
        if (request.HasParam("admindid")) device->accessDigest = request.GetParam("admindid").GetString();
      }
      reply(Answer(156, ok ? 1 : 0, request));
      break;
    }
    case 176: {
      const bool ok = entry != nullptr;
      if (ok) {
        // Just this account's entry goes; the device itself and the entries of other accounts
        // stay.
        std::erase_if(account->config.devices, [&](const TreeDevice& d) { return d.devid == devid; });
      }
      reply(Answer(176, ok ? 1 : 0, request));
      break;
    }
    case 108: {
      const bool ok = entry != nullptr;
      if (ok) entry->alias = request.GetParam("DEVNAME").GetString();
      reply(Answer(108, ok ? 1 : 0, request));
      break;
    }
    case 158: {
      // An empty new password fails. The digest belongs to the device, so the change counts for
      // each account that has it.
      const bool ok = entry != nullptr && device != nullptr && !request.GetParam("newpasswd").GetString().empty();
      if (ok) device->passwordDigest = request.GetParam("newpasswd").GetString();
      reply(Answer(158, ok ? 1 : 0, request));
      break;
    }
    case 233: {
      const bool ok = entry != nullptr && device != nullptr;
      if (ok) {
        // The digest is the device's, while popedom is this account's alone. An empty admindid
        // takes the access password away, and 174 and 140 then don't ask for one.
        device->accessDigest = request.GetParam("admindid").GetString();
        if (request.HasParam("popedom")) entry->popedom = request.GetParam("popedom").GetInt();
      }
      reply(Answer(233, ok ? 1 : 0, request));
      break;
    }
    case 140: {
      if (entry == nullptr || device == nullptr) {
        refuse(141);
        break;
      }
      const int resouce = request.GetParam("resouce").GetInt();
      Invite invite;
      invite.callId = request.GetParam("Callid").GetString();
      invite.token = session.token;
      invite.account = session.account;
      invite.devid = devid;
      invite.resouce = resouce;
      invite.input = request.GetParam("input").GetString();
      invite.echo = request.GetParam("echo").GetString();
      invite.videoinfo = request.GetParam("videoinfo").GetString();
      invite.count = request.GetParam("Count").GetInt();
      // The answer as the device's state says: offline, access refused, or
      // authorised with the account's rights.
      const bool accessNeeded = !device->accessDigest.empty() && (resouce == 2 || resouce == 9);
      // Once a digest is set, it matters for resouce 2 and 9, but a Psw counts just with 9: 9 with
      // the right one gets authstatus 2, while 2 gets authstatus 1 whatever it sends. Other values
      // of resouce pass without a password.
      const bool accessGiven = resouce == 9 && request.GetParam("Psw").GetString() == device->accessDigest;
      int authstatus = 2;
      int flag = 1;
      // Offline is tested first and leaves authstatus at 2, so authstatus means something only
      // when Flag is 1.
      if (device->status == 0) {
        flag = 0;
      } else if (accessNeeded && !accessGiven) {
        authstatus = 1;
      }
      ZyCmdPacket p = Answer(141, flag, request);
      p.SetParam("To", devid);
      p.SetParam("id", session.sessionId);
      p.SetParam("Callid", invite.callId);
      p.SetParam("input", invite.input);
      p.SetParam("echo", invite.echo);
      p.SetParam("resouce", resouce);
      p.SetParam("Count", invite.count);
      p.SetParam("authstatus", authstatus);
      p.SetParam("popedom", entry->popedom);
      p.SetParam("sidNum", 1);
      ZyCmdPacket resources;
      resources.SetParam("sidN0", invite.callId);
      resources.SetParam("devidN0", devid);
      resources.SetParam("nodeN0", device->node);
      resources.SetParam("resTypeN0", resouce);
      p.SetParam("resInfo", resources.PacketToString());
      if (resouce == 5) p.SetParam("videoinfo", invite.videoinfo);
      reply(p);
      if (flag == 1 && authstatus == 2 && !invite.callId.empty()) {
        auto& invites = world_.Invites();
        std::size_t mine = 0;
        for (const auto& [id, i] : invites) mine += i.token == session.token;
        // A session at its limit gets no new invite stored, and 142 has nothing to open then.
        // std::move is only a cast, so callId is still whole when it is read as the key.
        if (mine < kMaxInvitesPerSession) invites[invite.callId] = std::move(invite);
      }
      break;
    }
    case 142: {
      auto& invites = world_.Invites();
      auto it = invites.find(request.GetParam("Callid").GetString());
      // The token ties the invite to the session that sent the 140, and the device has to be the
      // one the invite was made for. A mismatch is refused without an answer.
      if (it == invites.end() || it->second.token != session.token || it->second.devid != devid ||
          request.GetParam("SubCmd").GetInt() != 100) {
        refuse(0);
        break;
      }
      actions.push_back({Action::Kind::kOpenCall, {}, {}, it->first});
      break;
    }
    case 145: {
      const std::string callId = request.GetParam("Callid").GetString();
      auto it = world_.Invites().find(callId);
      // Here the token alone is compared; the device named in To plays no part.
      if (it == world_.Invites().end() || it->second.token != session.token) {
        refuse(0);
        break;
      }
      actions.push_back({Action::Kind::kCloseCall, {}, {}, callId});
      break;
    }
    case 124: {
      // The SD card's recordings, one page.
      if (entry == nullptr || device == nullptr) {
        refuse(124);
        break;
      }
      ZyCmdPacket p = Answer(124, 1, request);
      world_.AddSdPage(p, *device, request.GetParam("currentpage").GetInt(), request.GetParam("pagesize").GetInt());
      reply(p);
      break;
    }
    default: {
      // An unknown command changes nothing, gets no answer and isn't marked as refused.
      if (!IsSetting(mainCmd)) break;  // unknown: logged only
      if (entry == nullptr || device == nullptr) {
        refuse(0);
        break;
      }
      // A stored setting gets no reply of its own, just the pushes; a logged-only command sends
      // nothing at all.
      if (ApplySetting(*device, mainCmd, request) == SettingResult::kChanged) {
        // The device tells everyone who has it what it has now.
        for (const std::string& name : world_.AccountsWith(devid)) {
          actions.push_back({Action::Kind::kPush, world_.InbandDesc(*device, false), name, {}});
        }
      }
      break;
    }
  }
  finish();
}

}  // namespace cloudsim
