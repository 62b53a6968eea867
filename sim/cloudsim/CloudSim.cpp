/*
 * Puts the simulated service together and gives its controls and queries to the code that drives
 * it. Start builds the call hub, the engine, the cloud server and, if configured, the LAN devices,
 * all working on one shared state. Controls go to whichever part is running and do nothing or
 * return false without it. Queries copy data out under the state's mutex. The state is created
 * with the object and outlives Stop, so the log and counters can still be read afterwards.
 */
#include "sim/cloudsim/CloudSim.h"

#include "outside/corvale/Engine.h"
#include "outside/tamsel/ZyCmdPacket.h"
#include "platform/media/H264Encoder.h"
#include "sim/cloudsim/CloudServer.h"
#include "sim/cloudsim/LanDevices.h"

namespace cloudsim {

CloudSim::CloudSim(CloudSimConfig config) : state_(std::make_unique<ServiceState>(std::move(config))) {}

CloudSim::~CloudSim() { Stop(); }

bool CloudSim::Start(std::string* error) {
  // Starting again first takes down the earlier run; accounts, log and faults stay, since state_
  // is not rebuilt.
  Stop();
  calls_ = std::make_unique<CallHub>();
  // The raw pointer holds because state_ lives as long as this object and the hub is dropped in
  // Stop.
  calls_->SetChanged([state = state_.get()] { state->Changed(); });
  // The server keeps only a weak reference to the engine, so engine_ is what keeps it alive.
  engine_ = corvale::Engine::Create();
  server_ = std::make_shared<CloudServer>(*state_, *calls_, engine_);
  bool ok = server_->Start(error);
  if (ok && state_->config.lan) {
    lan_ = std::make_shared<LanDevices>(*state_, *calls_, engine_);
    ok = lan_->Start(error);
  }
  // A failure in either part takes everything down, so a cloud server does not stay up when the
  // LAN part could not start.
  if (!ok) Stop();
  return ok;
}

// The server and LAN devices stop first, while the hub and engine they use still exist. The hub is
// released last because both were built with a reference to it. Each pointer is tested, so this
// also works after a partial Start or a second time.
void CloudSim::Stop() {
  if (server_) server_->Stop();
  if (lan_) lan_->Stop();
  if (calls_) calls_->EndAll();
  if (engine_) engine_->Stop();
  server_.reset();
  lan_.reset();
  engine_.reset();
  calls_.reset();
}

std::uint16_t CloudSim::Port() const { return server_ ? server_->Port() : 0; }
std::uint16_t CloudSim::LanPort() const { return lan_ ? lan_->Port() : 0; }
// Before Start and after Stop the port part is 0.
std::string CloudSim::Server() const { return state_->config.address + ":" + std::to_string(Port()); }
bool CloudSim::H264Available() { return platform::media::H264Encoder::Available(); }

void CloudSim::SetFaults(const Faults& faults) {
  {
    std::lock_guard lock(state_->mutex);
    state_->faults = faults;
  }
  state_->Changed();
}

// Sends the event over both paths, in two packets because the cloud names the device under "To"
// and the LAN under "id". Callers must not hold the state's mutex, since PushToDevice locks it.
void CloudSim::Push(const std::string& devid, const std::string& event) {
  ZyCmdPacket p;
  p.SetParam("MainCmd", 17);
  p.SetParam("event", event);
  p.SetParam("To", devid);
  if (server_) server_->PushToDevice(devid, p.PacketToString());
  ZyCmdPacket lan;
  lan.SetParam("MainCmd", 17);
  lan.SetParam("event", event);
  lan.SetParam("id", devid);
  if (lan_) lan_->PushFromDevice(devid, lan.PacketToString());
}

void CloudSim::SetDeviceStatus(const std::string& devid, int status) {
  {
    std::lock_guard lock(state_->mutex);
    Device* device = state_->world.FindDevice(devid);
    if (device == nullptr) return;
    device->status = status;
  }
  // Sent even if the status is the same as before; any value but 0 counts as online. An unknown
  // device has already returned above.
  Push(devid, status != 0 ? "eventOnline" : "eventOffline");
  state_->Changed();
}

void CloudSim::PushAlarm(const std::string& devid) { Push(devid, "alarm"); }

void CloudSim::PushInbandDesc(const std::string& devid) {
  // Both texts are built under one lock, so they describe the same moment, and are sent after it
  // is released.
  std::string cloud, lan;
  {
    std::lock_guard lock(state_->mutex);
    const Device* device = state_->world.FindDevice(devid);
    if (device == nullptr) return;
    cloud = state_->world.InbandDesc(*device, false);
    lan = state_->world.InbandDesc(*device, true);
  }
  if (server_) server_->PushToDevice(devid, cloud);
  if (lan_) lan_->PushFromDevice(devid, lan);
}

bool CloudSim::DropCall(const std::string& callId) { return server_ && server_->DropCall(callId); }
void CloudSim::DropSessions(const std::string& account) {
  if (server_) server_->DropSessions(account);
}
bool CloudSim::InjectMessage(const std::string& account, const std::string& text) {
  return server_ && server_->InjectMessage(account, text);
}
bool CloudSim::InjectMedia(const std::string& callId, const std::vector<std::vector<std::uint8_t>>& blocks) {
  return calls_ && calls_->Inject(callId, blocks);
}
// Only the codec follows from `jpeg`; the frame's bytes are not checked against it.
bool CloudSim::InjectFrame(const std::string& callId, const std::vector<std::uint8_t>& frame, bool jpeg) {
  corvale::BlockHead head;
  head.key = 1;
  head.codec = jpeg ? corvale::kBlockCodecJpeg : corvale::kBlockCodecH264;
  return calls_ && calls_->InjectFrame(callId, frame, head);
}
bool CloudSim::SetLanDestinations(const std::string& destinations) {
  return lan_ && lan_->SetDestinations(destinations);
}
void CloudSim::Announce() {
  if (lan_) lan_->AnnounceAll();
}

std::vector<LoggedCommand> CloudSim::Commands() const {
  // Returns a copy, since the log can grow on another thread as soon as the lock is released.
  std::lock_guard lock(state_->mutex);
  return state_->world.Log();
}

std::vector<LoggedCommand> CloudSim::CommandsOf(const std::string& mainCmd) const {
  std::lock_guard lock(state_->mutex);
  std::vector<LoggedCommand> out;
  for (const LoggedCommand& c : state_->world.Log()) {
    if (c.mainCmd == mainCmd) out.push_back(c);
  }
  return out;
}

WorldCounters CloudSim::Counters() const {
  std::lock_guard lock(state_->mutex);
  return state_->world.Counters();
}

int CloudSim::Sessions() const { return server_ ? server_->Counters().sessions : 0; }

std::optional<AccountConfig> CloudSim::Account(const std::string& name) const {
  std::lock_guard lock(state_->mutex);
  // Inside this class plain Account means the method, so the type needs its namespace.
  const cloudsim::Account* account = state_->world.FindAccount(name);
  if (account == nullptr) return std::nullopt;
  return account->config;
}

std::optional<Device> CloudSim::DeviceState(const std::string& devid) const {
  std::lock_guard lock(state_->mutex);
  const Device* device = state_->world.FindDevice(devid);
  if (device == nullptr) return std::nullopt;
  // A snapshot: later changes to the device do not show in it.
  return *device;
}

std::vector<CallInfo> CloudSim::Calls() const { return calls_ ? calls_->Calls() : std::vector<CallInfo>{}; }
std::uint64_t CloudSim::TalkBytes(const std::string& devid) const { return calls_ ? calls_->TalkBytes(devid) : 0; }

std::optional<SdRecording> CloudSim::Recording(const std::string& devid, const std::string& name) const {
  std::lock_guard lock(state_->mutex);
  const Device* device = state_->world.FindDevice(devid);
  if (device == nullptr) return std::nullopt;
  const SdRecording* recording = state_->world.Recording(*device, name);
  if (recording == nullptr) return std::nullopt;
  return *recording;
}

// Depends only on the state, so it does not need a started service.
bool CloudSim::WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const {
  return state_->WaitUntil(condition, timeout);
}

}  // namespace cloudsim
