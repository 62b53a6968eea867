#pragma once
// The virtual devices on the LAN, through the cloud core's LAN endpoint (one
// socket, one node per device): "LocalData" announcements (every
// announceMs, and at once when a PC announces itself or a setting changes
// them), answers to the Wi-Fi list (703), network and Wi-Fi settings
// ("NetConfig", "700"), SD list, format and options (124, 121, 227), device
// settings (logged, in-band parameters pushed back), and media dials.
//
// Threads: the handler runs on the engine's LAN receive thread (through the
// endpoint's callback queue); announcements go out on its timer thread.
// Locks: the service state's mutex guards the world; clients_ is guarded by
// mutex_. Neither is held while the endpoint or the call hub is called.
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "outside/corvale/LanEndpoint.h"
#include "sim/cloudsim/CallHub.h"
#include "sim/cloudsim/ServiceState.h"

namespace cloudsim {

class LanDevices : public corvale::LanHandler, public corvale::Ticker, public std::enable_shared_from_this<LanDevices> {
 public:
  LanDevices(ServiceState& state, CallHub& calls, const std::shared_ptr<corvale::Engine>& engine);
  ~LanDevices() override;

  bool Start(std::string* error);
  void Stop();
  std::uint16_t Port() const;
  bool SetDestinations(const std::string& destinations);
  void AnnounceAll();
  // A node message (17 events) from a device to every PC that spoke to it.
  void PushFromDevice(const std::string& devid, const std::string& text);

  void OnLanText(std::uint32_t local, std::uint32_t from, std::uint16_t app, bool presence,
                 corvale::wire::ByteView text) override;
  void OnLanDial(std::uint32_t local, std::uint32_t from, const corvale::wire::Dial& dial) override;
  void OnLanHangup(std::uint32_t local, std::uint32_t from, const std::string& sid) override;
  void OnLanMediaOpen(std::uint32_t local, std::uint32_t from, std::uint64_t owner,
                      const corvale::wire::MediaOpen& open) override;
  void OnLanMediaFrame(std::uint32_t local, std::uint32_t from, std::uint64_t owner,
                       corvale::LinkFrame frame) override;
  void Tick(std::int64_t nowMs) override;

 private:
  void Reply(std::uint32_t local, std::uint32_t to, const ZyCmdPacket& answer);
  void Log(LoggedCommand logged);

  ServiceState& state_;
  CallHub& calls_;
  const std::weak_ptr<corvale::Engine> engine_;
  std::shared_ptr<corvale::LanEndpoint> endpoint_;
  std::mutex mutex_;
  std::set<std::pair<std::uint32_t, std::uint32_t>> clients_;  // (device node, PC node)
  std::int64_t nextAnnounceMs_ = 0;
};

}  // namespace cloudsim
