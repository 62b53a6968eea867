/*
 * Holds the simulated devices and accounts and answers lookups on them, building the texts and
 * listings that describe a device. The constructor fills in the identity a device's configuration
 * leaves open, deriving it from a running serial. Recordings are generated at first request and
 * cached. Lookups return pointers into the stored state, so callers keep holding the service's
 * mutex while they use them.
 */
#include "sim/cloudsim/World.h"

#include <algorithm>
#include <cstdio>

#include "outside/tamsel/Md5.h"
#include "outside/tamsel/ZyCmdPacket.h"

namespace cloudsim {

bool LoggedCommand::Has(std::string_view key) const {
  for (const auto& [k, v] : keys) {
    if (k == key) return true;
  }
  return false;
}

// The first match wins when a key repeats. A missing key and an empty value look the same here;
// Has() tells them apart.
std::string LoggedCommand::Value(std::string_view key) const {
  for (const auto& [k, v] : keys) {
    if (k == key) return v;
  }
  return {};
}

std::string Digest(const std::string& password) { return Md5Hex(password.data(), password.size()); }

World::World(const CloudSimConfig& config) {
  std::uint32_t serial = 0;
  for (const DeviceConfig& c : config.devices) {
    Device d;
    d.config = c;
    // Serials start at 1 and follow the configuration's order, so the same configuration gives the
    // same identities.
    d.serial = ++serial;
    d.status = c.status;
    d.passwordDigest = Digest(c.password);
    // Without an access password the digest stays empty instead of becoming the digest of an empty
    // text.
    d.accessDigest = c.accessPassword.empty() ? std::string() : Digest(c.accessPassword);
    d.params = {{"frequency", 50}, {"ioin", 0},       {"ControlPT", 0},  {"Sensitivity", 3}, {"Reselution", 2},
                {"bitrate", 1024}, {"hue", 50},        {"exposure", 0},   {"sharpness", 50}, {"brightness", 50},
                {"saturation", 50}, {"contrast", 50},  {"rate", 25},      {"alertSens", 3},
                {"TreeType", c.userType}};
    d.recordings = c.recordings;
    // The first device gets 0x10001 unless its configuration names a node.
    d.node = c.node != 0 ? c.node : 0x10000 + serial;
    char text[32];
    // The last number stays within 100 to 249: serial 1 gives .101, serial 150 gives .100, and
    // after 150 devices the addresses repeat.
    std::snprintf(text, sizeof text, "192.168.1.%u", 100 + serial % 150);
    d.ip = c.ip.empty() ? text : c.ip;
    // Reuses the buffer, which works because d.ip already holds its own copy. The low 24 bits of
    // the serial form the last three bytes: serial 258 gives 00:5A:43:00:01:02.
    std::snprintf(text, sizeof text, "00:5A:43:%02X:%02X:%02X", (serial >> 16) & 0xFF, (serial >> 8) & 0xFF,
                  serial & 0xFF);
    d.mac = c.mac.empty() ? text : c.mac;
    d.netmask = c.netmask;
    d.gateway = c.gateway;
    d.dns = c.dns;
    d.bootproto = c.staticAddress ? "static" : "dhcp";
    d.wifi = {{"isopen", "0"}, {"wifisid", ""}, {"safetype", "none"}, {"keytype", ""}, {"encrytype", "none"}};
    d.sd = {{"MoveRec", 1}, {"OutMoveRec", 0}, {"AutoRec", 1}, {"LoopWrite", 1},
            {"Splite", 10}, {"sdAudioMux", 0}, {"SDRecQC", 1}};
    // emplace keeps the first device when an id repeats; the later one is dropped but has used up
    // a serial.
    devices_.emplace(c.devid, std::move(d));
  }
  // Here the last one wins: a repeated account name replaces the earlier configuration.
  for (const AccountConfig& a : config.accounts) accounts_[a.name].config = a;
}

// Null for an unknown id. Entries of a std::map do not move, so the pointer outlives the insertion
// of other devices.
Device* World::FindDevice(const std::string& devid) {
  auto it = devices_.find(devid);
  return it == devices_.end() ? nullptr : &it->second;
}

const Device* World::FindDevice(const std::string& devid) const {
  auto it = devices_.find(devid);
  return it == devices_.end() ? nullptr : &it->second;
}

Device* World::FindDeviceByMac(const std::string& mac) {
  for (auto& [id, d] : devices_) {
    // An empty address matches nothing, not even a device whose address is empty.
    if (!mac.empty() && d.mac == mac) return &d;
  }
  return nullptr;
}

Device* World::FindDeviceByNode(std::uint32_t node) {
  for (auto& [id, d] : devices_) {
    if (d.node == node) return &d;
  }
  return nullptr;
}

Account* World::FindAccount(const std::string& name) {
  auto it = accounts_.find(name);
  return it == accounts_.end() ? nullptr : &it->second;
}

const Account* World::FindAccount(const std::string& name) const {
  auto it = accounts_.find(name);
  return it == accounts_.end() ? nullptr : &it->second;
}

Account& World::AddAccount(const std::string& name, const std::string& password, const std::string& email) {
  // Creates the account or updates an existing one; in that case the password and email are
  // replaced and its device list stays.
  Account& account = accounts_[name];
  account.config.name = name;
  account.config.password = password;
  account.config.email = email;
  return account;
}

// The pointer leads into a vector, so adding or removing devices of this account may invalidate
// it.
TreeDevice* World::Entry(Account& account, const std::string& devid) {
  for (TreeDevice& d : account.config.devices) {
    if (d.devid == devid) return &d;
  }
  return nullptr;
}

std::vector<std::string> World::AccountsWith(const std::string& devid) const {
  std::vector<std::string> names;
  for (const auto& [name, account] : accounts_) {
    for (const TreeDevice& d : account.config.devices) {
      if (d.devid == devid) {
        names.push_back(name);
        // Lists an account once even if its tree holds the device twice.
        break;
      }
    }
  }
  return names;
}

std::vector<std::string> World::DeviceIds() const {
  std::vector<std::string> ids;
  for (const auto& [id, d] : devices_) ids.push_back(id);
  return ids;
}

const SdRecording* World::Recording(const Device& device, const std::string& name) {
  std::string bare = name;
  // The suffix is cut when something stands before it, so "clip.zyv" and "clip" share one cache
  // entry while ".zyv" alone is left whole.
  if (bare.size() > 4 && bare.compare(bare.size() - 4, 4, ".zyv") == 0) bare.resize(bare.size() - 4);
  // The device's own list decides what exists; the cache is consulted after a match there.
  for (const RecordingConfig& r : device.recordings) {
    if (r.name != bare) continue;
    const auto key = std::make_pair(device.config.devid, bare);
    auto it = recordings_.find(key);
    // The first request pays for rendering and encoding. Entries are not removed, so the pointer
    // stays valid for the World's lifetime, and a later change of the device's name does not reach
    // a title already drawn.
    if (it == recordings_.end()) {
      const std::string title = device.config.name.empty() ? device.config.devid : device.config.name;
      it = recordings_.emplace(key, MakeSdRecording(title, device.serial, r)).first;
    }
    return &it->second;
  }
  return nullptr;
}

// Pages count from 0, and a negative page is read as 0. With page 2 and size 10 the loop starts at
// item 20, sent as "recID0" = 21: the key suffix counts within the page, the id over the whole
// list. A page past the end gives "Count" 0 with "total" unchanged.
void World::AddSdPage(ZyCmdPacket& answer, const Device& device, int page, int pageSize) {
  page = std::max(0, page);
  pageSize = std::clamp(pageSize, 1, 50);
  int n = 0;
  for (int i = page * pageSize; i < static_cast<int>(device.recordings.size()) && n < pageSize; ++i, ++n) {
    const std::string name = device.recordings[static_cast<std::size_t>(i)].name;
    // Needed for the file size, so listing a page generates those of its recordings that are not
    // cached yet.
    const SdRecording* recording = Recording(device, name);
    answer.SetParam("recName" + std::to_string(n), name);
    answer.SetParam("recID" + std::to_string(n), i + 1);
    answer.SetParam("maxfilesize" + std::to_string(n), recording ? static_cast<int>(recording->bytes.size()) : 0);
  }
  answer.SetParam("Count", n);
  answer.SetParam("total", static_cast<int>(device.recordings.size()));
}

std::string World::InbandDesc(const Device& device, bool lan) const {
  ZyCmdPacket p;
  p.SetParam("MainCmd", 17);
  p.SetParam("event", "eventInbandDesc");
  // The device's id travels under "id" on the LAN and under "To" otherwise; the node number is
  // added for the LAN alone.
  p.SetParam(lan ? "id" : "To", device.config.devid);
  if (lan) p.SetParam("ZYID", device.node);
  for (const auto& [key, value] : device.params) p.SetParam(key, value);
  return p.PacketToString();
}

std::string World::Announcement(const Device& device) const {
  // The wifi settings form a packet of their own, nested as text in "allAttribute", which keeps
  // their keys apart from the announcement's.
  ZyCmdPacket wifi;
  for (const auto& [key, value] : device.wifi) wifi.SetParam(key, value);
  ZyCmdPacket p;
  p.SetParam("MainCmd", "LocalData");
  p.SetParam("ZYID", device.node);
  p.SetParam("devid", device.config.devid);
  p.SetParam("userType", std::to_string(device.config.userType));
  p.SetParam("status", device.status);
  p.SetParam("Count", device.config.channels);
  p.SetParam("Ip", device.ip);
  p.SetParam("MacIP", device.mac);
  p.SetParam("netmask", device.netmask);
  p.SetParam("netwet", device.gateway);
  p.SetParam("dns0", device.dns);
  p.SetParam("bootproto", device.bootproto);
  p.SetParam("ver", 3);
  p.SetParam("errorcod", 0);
  p.SetParam("allAttribute", wifi.PacketToString());
  for (const auto& [key, value] : device.sd) p.SetParam(key, value);
  // Each recording counts as 2 units of the card's 7600: three recordings give "HaveUse" 6 and
  // "LeftSize" 7594.
  const int used = static_cast<int>(device.recordings.size()) * 2;
  p.SetParam("AllSize", 7600);
  p.SetParam("HaveUse", used);
  p.SetParam("LeftSize", 7600 - used);
  return p.PacketToString();
}

}  // namespace cloudsim
