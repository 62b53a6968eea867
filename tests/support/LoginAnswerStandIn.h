#pragma once
// A cloud service that only signs in, standing in for the real one in tests
// of what a client makes of the service's answers: one UDP socket on
// loopback that answers every Hello with a Challenge and every Proof with a
// LoginResult carrying the status the test chose, byte for byte as
// outside/corvale/PROTOCOL.md lays the datagrams out. It checks no proof.
//
// Threads: one receive thread, stopped and joined by the destructor.
// The counters and the status are atomics.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LoopbackSocket.h"

namespace test_support {

class LoginAnswerStandIn {
 public:
  explicit LoginAnswerStandIn(int status) : m_status(status) {
    BoundSocket bound = BindLoopback();
    if (!bound.fd.valid()) return;
    m_port = bound.port;
    m_fd = bound.fd.Release();
    // A registration seals the new password for the service's key: the
    // Challenge carries a real one.
    std::array<std::uint8_t, 32> secret{};
    if (sodium_init() >= 0) crypto_kx_keypair(m_publicKey.data(), secret.data());
    m_thread = std::thread([this] { Serve(); });
  }
  ~LoginAnswerStandIn() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_fd >= 0) ::close(m_fd);
  }
  LoginAnswerStandIn(const LoginAnswerStandIn&) = delete;
  LoginAnswerStandIn& operator=(const LoginAnswerStandIn&) = delete;

  // "127.0.0.1:PORT", the server text a client signs in with.
  std::string Server() const { return "127.0.0.1:" + std::to_string(m_port); }
  void SetStatus(int status) { m_status = status; }
  int Hellos() const { return m_hellos.load(); }
  int Proofs() const { return m_proofs.load(); }

 private:
  enum : std::uint8_t { kHello = 1, kChallenge = 2, kProof = 3, kLoginResult = 4 };

  static std::vector<std::uint8_t> Datagram(std::uint8_t type, const std::vector<std::uint8_t>& payload) {
    // Sized once and filled in place: GCC's optimiser takes a range inserted
    // after a 16-byte vector for a write past it (an error with -Werror).
    std::vector<std::uint8_t> out(16 + payload.size(), 0);
    const std::uint8_t head[16] = {'C', 'V', 1, type, 0, 0, 0, 0, 0, 0, 0, 0,
                                   static_cast<std::uint8_t>(payload.size() & 0xFF),
                                   static_cast<std::uint8_t>(payload.size() >> 8), 0, 0};
    std::copy(std::begin(head), std::end(head), out.begin());
    std::copy(payload.begin(), payload.end(), out.begin() + 16);
    return out;
  }

  void Serve() {
    std::uint8_t in[1500];
    while (!m_stop.load()) {
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      sockaddr_in from{};
      socklen_t fromLength = sizeof from;
      const ssize_t got = ::recvfrom(m_fd, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (got < 16 || in[0] != 'C' || in[1] != 'V' || in[2] != 1) continue;
      std::vector<std::uint8_t> answer;
      if (in[3] == kHello) {
        ++m_hellos;
        // The server nonce, the public key, 1 for HMAC-SHA256.
        std::vector<std::uint8_t> challenge(16 + m_publicKey.size() + 1, 0x5A);
        std::copy(m_publicKey.begin(), m_publicKey.end(), challenge.begin() + 16);
        challenge.back() = 1;
        answer = Datagram(kChallenge, challenge);
      } else if (in[3] == kProof) {
        ++m_proofs;
        // Status, three reserved bytes, the session token, the keep-alive interval.
        const std::vector<std::uint8_t> result = {static_cast<std::uint8_t>(m_status.load()), 0, 0, 0, 7, 0, 0, 0,
                                                  0xD0, 0x07, 0, 0};
        answer = Datagram(kLoginResult, result);
      } else {
        continue;
      }
      ::sendto(m_fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
    }
  }

  int m_fd = -1;
  std::uint16_t m_port = 0;
  std::array<std::uint8_t, 32> m_publicKey{};
  std::atomic<int> m_status;
  std::atomic<int> m_hellos{0};
  std::atomic<int> m_proofs{0};
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace test_support
