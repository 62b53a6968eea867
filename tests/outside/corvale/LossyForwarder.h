#pragma once
// A UDP forwarder of the test's on loopback between one client and a service:
// the client sends to Port(), the forwarder passes each datagram on to the
// service from a socket of its own and hands the service's datagrams back to
// the address the client was last heard from. Each datagram waits a delay
// drawn from [minDelayMs, maxDelayMs] (so that some overtake others), a
// seeded share is lost each way, and either way can be taken down (every
// datagram lost) and brought up again.
//
// Thread: one forwarding thread, woken through a WakeEvent, stopped and joined
// by the destructor. Lock: mutex_ guards the queue, the path and whether each
// way is down, the client's address, the random numbers and the counters; the
// sockets are the thread's once it runs.
#include <netinet/in.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "platform/sys/UniqueFd.h"
#include "platform/sys/WakeEvent.h"

namespace corvale_test {

struct LossyPath {
  double loss = 0;     // share of datagrams lost, each way
  int minDelayMs = 0;  // one-way delay of every datagram, drawn evenly
  int maxDelayMs = 0;
};

class LossyForwarder {
 public:
  LossyForwarder(std::uint16_t servicePort, LossyPath path, std::uint32_t seed);
  ~LossyForwarder();
  LossyForwarder(const LossyForwarder&) = delete;
  LossyForwarder& operator=(const LossyForwarder&) = delete;

  std::uint16_t Port() const { return port_; }
  // Takes the way towards the service (or towards the client) down or up.
  void SetDown(bool towardService, bool down);
  // Datagrams lost on that way because it was down.
  std::uint64_t LostWhileDown(bool towardService) const;

 private:
  struct Queued {
    bool towardService = false;
    std::vector<std::uint8_t> bytes;
  };
  void Run();
  void Take(int fd, bool towardService);
  void SendDue(std::int64_t nowMs);
  int WaitMs(std::int64_t nowMs) const;

  platform::sys::UniqueFd front_;  // the client's side
  platform::sys::UniqueFd back_;   // connected to the service
  platform::sys::WakeEvent wake_;
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  LossyPath path_;
  std::mt19937 random_;
  bool down_[2] = {false, false};  // [towardService]
  std::uint64_t lostWhileDown_[2] = {0, 0};
  bool clientKnown_ = false;
  sockaddr_in client_{};
  std::multimap<std::int64_t, Queued> queue_;  // by the time it is due
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace corvale_test
