#pragma once
// A scripted LAN discovery peer for the tests: a UDP socket on a loopback
// address that answers every datagram with what a function gives for it,
// and camera replies made to order.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/devices/net/LanSearch.h"
#include "client/devices/net/SocketHandle.h"
#include "tests/support/LoopbackSocket.h"

namespace devices_testing {

using Bytes = std::vector<std::uint8_t>;

struct Received {
  Bytes bytes;
  std::string from;  // source address text
};

// A UDP socket on a loopback address that answers every datagram with what `answer`
// gives for it. Thread: waits in poll on the socket and `wake_`; the
// destructor signals and joins it. Lock: `mutex_` guards `received_`.
class Responder {
 public:
  // On 127.0.0.1 and a free port, or on the given address and port.
  explicit Responder(std::function<std::vector<Bytes>(const Bytes&)> answer, const char* host = "127.0.0.1",
                     std::uint16_t port = 0)
      : answer_(std::move(answer)) {
    test_support::BoundSocket bound = test_support::BindLoopback(port, host, SOCK_DGRAM | SOCK_NONBLOCK);
    EXPECT_TRUE(bound.fd.valid()) << "no UDP socket on " << host << ":" << port;
    port_ = bound.port;
    socket_ = std::move(bound.fd);
    thread_ = std::thread([this] { Loop(); });
  }
  ~Responder() {
    const std::uint64_t one = 1;
    EXPECT_EQ(::write(wake_.get(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
    thread_.join();
  }

  std::uint16_t Port() const { return port_; }
  std::vector<Received> ReceivedSoFar() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void Loop() {
    for (;;) {
      pollfd waits[2] = {{socket_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      if (::poll(waits, 2, -1) < 0 || waits[1].revents) return;
      std::uint8_t buffer[512];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n =
          ::recvfrom(socket_.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 0) continue;
      Bytes bytes(buffer, buffer + n);
      char text[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
      {
        std::lock_guard lock(mutex_);
        received_.push_back({bytes, text});
      }
      for (const Bytes& reply : answer_(bytes)) {
        ::sendto(socket_.get(), reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
      }
    }
  }

  std::function<std::vector<Bytes>(const Bytes&)> answer_;
  SocketHandle socket_;
  SocketHandle wake_{::eventfd(0, EFD_CLOEXEC)};
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<Received> received_;
  std::thread thread_;
};

inline LanSearchReply CameraReply(const std::string& name, const std::string& address, std::uint32_t httpPort,
                           std::uint32_t devicePort, std::uint8_t channels) {
  LanSearchReply reply = LanSearchReply::Make();
  reply.SetDeviceKind("IPCAMERA test");
  reply.SetAddress(address);
  reply.SetName(name);
  LanSearchReply::PutBigEndian(reply.httpPort, httpPort);
  LanSearchReply::PutBigEndian(reply.devicePort, devicePort);
  reply.channelCount = channels;
  return reply;
}

inline Bytes Encoded(const LanSearchReply& reply) {
  const auto bytes = reply.Encode();
  return Bytes(bytes.begin(), bytes.end());
}

}  // namespace devices_testing
