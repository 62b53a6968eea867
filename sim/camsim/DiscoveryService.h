#pragma once
// LAN discovery answers on UDP: a search request (command 2) is answered with
// one reply record to the request's source; a set-network request (command 3)
// naming the camera's announced address changes its announced address, mask
// and gateway. Bound to a configured address; bound to 0.0.0.0 it also joins
// the multicast group (for tests inside a network namespace and real LANs).
//
// Thread: waits in poll on the socket and wake_; Stop() sets stop_, wakes and
// joins it.
#include <atomic>
#include <array>
#include <optional>
#include <span>
#include <thread>

#include "outside/kerrowin/Net.h"
#include "sim/camsim/CameraState.h"

namespace camsim {

class DiscoveryService {
 public:
  DiscoveryService(CameraState& state, std::uint16_t devicePort, std::uint16_t httpPort);
  ~DiscoveryService();

  bool Start(std::string* error);
  void Stop();
  std::uint16_t Port() const { return port_; }

  // The reply to one datagram, or nothing (also applies a set-network request).
  std::optional<std::array<std::uint8_t, 208>> Handle(std::span<const std::uint8_t> datagram);

 private:
  void Loop();

  CameraState& state_;
  const std::uint16_t devicePort_;
  const std::uint16_t httpPort_;
  kerrowin::net::Fd socket_;
  kerrowin::net::WakeEvent wake_;
  std::atomic<bool> stop_{false};
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace camsim
