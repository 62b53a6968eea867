#pragma once
// cloudsim: the simulated cloud service with virtual cloud devices. Accounts
// sign in, register and change passwords over the cloud core's protocol; their
// trees of folders and devices are listed and changed; devices answer
// invites, stream the test picture, send a listen tone, count talk, push
// events, list and send their SD recordings; in LAN mode they announce
// themselves and answer on the LAN. Tests run it in-process; the cloudsim
// program runs one.
//
// Every member may be called from any thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/cloudsim/CallHub.h"
#include "sim/cloudsim/Model.h"
#include "sim/cloudsim/SdRecording.h"
#include "sim/cloudsim/ServiceState.h"
#include "sim/cloudsim/World.h"

namespace corvale {
class Engine;
}

namespace cloudsim {

class CloudServer;
class LanDevices;

class CloudSim {
 public:
  explicit CloudSim(CloudSimConfig config);
  ~CloudSim();  // stops
  CloudSim(const CloudSim&) = delete;
  CloudSim& operator=(const CloudSim&) = delete;

  // Binds and starts; false with a reason when a port cannot be bound.
  bool Start(std::string* error = nullptr);
  void Stop();

  const CloudSimConfig& Config() const { return state_->config; }
  std::uint16_t Port() const;
  std::uint16_t LanPort() const;
  std::string Server() const;  // "address:port", as a client signs in to it
  static bool H264Available();

  // Controls.
  void SetFaults(const Faults& faults);
  void SetDeviceStatus(const std::string& devid, int status);  // and pushes online or offline
  void PushAlarm(const std::string& devid);
  void PushInbandDesc(const std::string& devid);
  bool DropCall(const std::string& callId);       // media stops, then "eventInviteStatus" Flag 20
  void DropSessions(const std::string& account = {});  // the service ends them
  bool InjectMessage(const std::string& account, const std::string& text);  // raw, to every session of it
  bool InjectMedia(const std::string& callId, const std::vector<std::vector<std::uint8_t>>& blocks);
  // A key video frame of any size, larger than a receiver's buffer too, cut
  // into pieces (JPEG or H.264, channel 1) and sent on the call with nothing of
  // its own pictures between them.
  bool InjectFrame(const std::string& callId, const std::vector<std::uint8_t>& frame, bool jpeg = true);
  bool SetLanDestinations(const std::string& destinations);
  void Announce();

  // What it saw and holds.
  std::vector<LoggedCommand> Commands() const;
  std::vector<LoggedCommand> CommandsOf(const std::string& mainCmd) const;
  WorldCounters Counters() const;
  int Sessions() const;
  std::optional<AccountConfig> Account(const std::string& name) const;
  std::optional<Device> DeviceState(const std::string& devid) const;
  std::vector<CallInfo> Calls() const;
  std::uint64_t TalkBytes(const std::string& devid) const;
  std::optional<SdRecording> Recording(const std::string& devid, const std::string& name) const;

  // Waits until `condition` holds (checked whenever the service changes and
  // every 50 ms), for at most `timeout`. For tests.
  bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const;

 private:
  void Push(const std::string& devid, const std::string& event);

  std::unique_ptr<ServiceState> state_;
  std::unique_ptr<CallHub> calls_;
  std::shared_ptr<corvale::Engine> engine_;
  std::shared_ptr<CloudServer> server_;
  std::shared_ptr<LanDevices> lan_;
};

}  // namespace cloudsim
