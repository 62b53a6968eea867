#pragma once
// The service's state during a run: devices (parameters, LAN identity, SD
// card, talk counters), accounts with their trees, pending invites and the
// log of every command received. Plain data with no lock: the service guards
// it with its one mutex.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outside/tamsel/CmdText.h"
#include "outside/tamsel/ZyCmdPacket.h"
#include "sim/cloudsim/Model.h"
#include "sim/cloudsim/SdRecording.h"

namespace cloudsim {

struct LoggedCommand {
  std::string via;       // "cloud" or "lan"
  std::string from;      // cloud: the session's account; lan: the device id
  std::string mainCmd;   // as sent
  tamsel::CmdPairs keys; // every key and value, in order
  bool refused = false;  // acted on nothing: a forged session id, a device not of the account

  bool Has(std::string_view key) const;
  std::string Value(std::string_view key) const;  // empty when missing
};

struct Device {
  DeviceConfig config;
  std::uint32_t serial = 0;
  int status = 1;
  std::string passwordDigest;  // of the device's own password
  std::string accessDigest;    // of its access password; empty: none
  std::map<std::string, int> params;  // image and video settings, as announced in-band
  std::vector<RecordingConfig> recordings;
  // LAN identity as announced.
  std::uint32_t node = 0;
  std::string ip, mac, netmask, gateway, dns, bootproto;
  std::map<std::string, std::string> wifi;  // isopen, wifisid, safetype, keytype, encrytype...
  std::map<std::string, int> sd;            // MoveRec, OutMoveRec, AutoRec, LoopWrite, Splite, sdAudioMux, SDRecQC
  std::uint64_t talkBytes = 0;
};

struct Account {
  AccountConfig config;
};

struct Invite {
  std::string callId;
  std::uint32_t token = 0;  // the session that asked
  std::string account;
  std::string devid;
  int resouce = 0;
  std::string input;
  std::string echo;
  std::string videoinfo;
  int count = 0;
};

struct WorldCounters {
  int signIns = 0;
  int signInsRefused = 0;
  int registrations = 0;
  int passwordChanges = 0;
  int forged = 0;  // commands refused for a session id or device not of the session
};

class World {
 public:
  explicit World(const CloudSimConfig& config);

  Device* FindDevice(const std::string& devid);
  const Device* FindDevice(const std::string& devid) const;
  Device* FindDeviceByMac(const std::string& mac);
  Device* FindDeviceByNode(std::uint32_t node);
  Account* FindAccount(const std::string& name);
  const Account* FindAccount(const std::string& name) const;
  Account& AddAccount(const std::string& name, const std::string& password, const std::string& email);
  TreeDevice* Entry(Account& account, const std::string& devid);
  // Accounts whose tree holds the device.
  std::vector<std::string> AccountsWith(const std::string& devid) const;

  // The parameters of a device as its in-band description ("MainCmd" 17,
  // "event" "eventInbandDesc").
  std::string InbandDesc(const Device& device, bool lan) const;
  // The device's "LocalData" announcement.
  std::string Announcement(const Device& device) const;

  std::vector<LoggedCommand>& Log() { return log_; }
  const std::vector<LoggedCommand>& Log() const { return log_; }
  WorldCounters& Counters() { return counters_; }
  std::map<std::string, Invite>& Invites() { return invites_; }
  std::vector<std::string> DeviceIds() const;
  // A recording of a device's card, made at first use and kept; null when the
  // device has no such recording. Matched by name, with or without ".zyv".
  const SdRecording* Recording(const Device& device, const std::string& name);
  // One page of a device's recordings into an answer: "recName", "recID" and
  // "maxfilesize" with the item's index, and "Count".
  void AddSdPage(ZyCmdPacket& answer, const Device& device, int page, int pageSize);

 private:
  std::map<std::string, Device> devices_;
  std::map<std::string, Account> accounts_;
  std::map<std::string, Invite> invites_;
  std::map<std::pair<std::string, std::string>, SdRecording> recordings_;
  std::vector<LoggedCommand> log_;
  WorldCounters counters_;
};

std::string Digest(const std::string& password);  // MakeMD5Int64's text
// The "DevFlag" a device reports: its own, or its type when it has none.
inline int DevFlagOf(const Device& device) {
  return device.config.devFlag != 0 ? device.config.devFlag : device.config.userType;
}

}  // namespace cloudsim
