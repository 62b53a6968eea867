// Shared pieces of the UDP transport tests: recording stand-ins for the
// endpoint's upcalls, a scripted peer (a plain socket that writes and reads
// control messages by hand), a clock that runs faster than real time for the
// control planes' minutes, and transports started on loopback.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "outside/tamsel/TamselTestHooks.h"
#include "outside/tamsel/ZyCmdPacket.h"
#include "outside/tamsel/ZyTick.h"
#include "transport/ControlMessage.h"
#include "transport/QuorixSettings.h"
#include "quorix/TransportUpcalls.h"
#include "transport/wan/ZyUDPCenter.h"
#include "transport/lan/ZyUDPLan.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/transport/TransportTestSupport.h"

namespace transport_test {

inline uint32_t ReadU32At(const std::vector<char>& bytes, std::size_t at) {
  uint32_t v = 0;
  if (bytes.size() >= at + 4) std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// The text of a message given from its head on, after `offset` bytes.
inline ZyCmdPacket TextOf(const Received& r, std::size_t offset) {
  if (r.data.size() <= offset) return {};
  return ZyCmdPacket(r.data.data() + offset, r.data.size() - offset);
}

inline uint16_t CodeOf(const Received& r) { return CommandCode(r.data.data(), r.data.size()); }

class UdpRecorder : public ZyUDPCenterMessage, public Recorder {
 public:
  void OnUDPReceiveDataBuf(uint16_t level, _RTSHead& head, char* data, int length) override {
    Received r;
    r.level = level;
    r.head = head;
    r.data.assign(data, data + length);
    Add(std::move(r));
  }
  void UpdateUDPStatus(uint32_t dstId, uint32_t, uint16_t status) override { AddStatus(dstId, status); }
  // Messages of a class-3 command code.
  std::vector<Received> OfCode(uint16_t code) {
    std::vector<Received> out;
    for (Received& r : OfClass(RTS_OCMD)) {
      if (CodeOf(r) == code) out.push_back(r);
    }
    return out;
  }
};

class LanRecorder : public ZyUDPLanMessage, public Recorder {
 public:
  void OnUDPLanReceiveDataBuf(uint16_t level, _RTSHead& head, char* data, int length) override {
    Received r;
    r.level = level;
    r.head = head;
    r.data.assign(data, data + length);
    Add(std::move(r));
  }
  void UpdateUDPLanStatus(uint16_t peer, uint32_t, uint16_t status) override { AddStatus(peer, status); }
};

// One control message as a scripted peer received it.
struct Datagram {
  uint8_t msgClass = 0;
  uint16_t index = 0;
  uint32_t id = 0;
  std::vector<char> payload;  // after the head
  std::vector<char> bytes;    // the whole datagram
  uint16_t fromPort = 0;
};

// A loopback UDP port the system just handed out and nobody holds. It lies
// outside the range the UDP transports draw from when asked for port 0, so a
// test that reopens a transport on the port it held before does not race the
// transports of tests running beside it.
inline uint16_t FreeUdpPort() { return test_support::FreeLoopbackUdpPort(); }

// A plain UDP socket on 127.0.0.1 (or another loopback address) that plays
// a peer message by message; it sends to 127.0.0.1.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(const char* address = "127.0.0.1") {
    test_support::BoundSocket bound = test_support::BindLoopback(0, address);
    m_port = bound.port;
    m_fd = bound.fd.Release();
  }
  ~ScriptedPeer() { ::close(m_fd); }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  uint16_t Port() const { return m_port; }

  void SendRaw(uint16_t to, const std::vector<char>& bytes) {
    sockaddr_in a = test_support::LoopbackAddress(to);
    ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  void Send(uint16_t to, uint8_t msgClass, uint16_t index, uint32_t id, const std::string& payload = {}) {
    SendRaw(to, BuildControlMessage(msgClass, index, id, payload.data(), payload.size()));
  }
  void SendCommand(uint16_t to, uint8_t msgClass, uint16_t code, uint16_t index, uint32_t id,
                   const ZyCmdPacket& text) {
    SendRaw(to, BuildCommandMessage(msgClass, code, index, id, text.PacketToString()));
  }

  // The next control message within `ms`.
  std::optional<Datagram> Receive(int ms) {
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return std::nullopt;
    std::vector<char> buffer(65536);
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(m_fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 13) return Datagram{};
    Datagram d;
    d.bytes.assign(buffer.begin(), buffer.begin() + n);
    const _RTSHead head = _RTSHead::FromBytes(buffer.data() + 4);
    d.msgClass = head.GetClass();
    d.index = head.GetIndex();
    d.id = head.GetID();
    d.payload.assign(buffer.begin() + 13, buffer.begin() + n);
    d.fromPort = ntohs(from.sin_port);
    return d;
  }
  // The next control message of a class within `ms`, skipping others.
  std::optional<Datagram> WaitFor(uint8_t msgClass, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
      if (left <= 0) return std::nullopt;
      std::optional<Datagram> d = Receive(left);
      if (!d) return std::nullopt;
      if (d->msgClass == msgClass && d->bytes.size() >= 13) return d;
    }
  }
  // Control messages of a class within `ms`.
  int Count(uint8_t msgClass, int ms) {
    int n = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
      if (left <= 0) return n;
      std::optional<Datagram> d = Receive(left);
      if (!d) return n;
      if (d->msgClass == msgClass) ++n;
    }
  }

 private:
  int m_fd = -1;
  uint16_t m_port = 0;
};

// Tamsel's tick runs `factor` times faster than real time while this lives,
// and the control planes' waits shrink by the same factor, so that their
// intervals and counts keep the values peers expect while a minute passes in
// a few seconds. Ticks() reads the protocol's time.
class ScaledClock {
 public:
  explicit ScaledClock(uint32_t factor)
      : m_factor(factor), m_waits([factor](ZyQuorixSettings& s) {
          s.udp.wanTimerWaitMs = std::max<uint32_t>(1, s.udp.wanTimerWaitMs / factor);
          s.udp.lanWaitMs = std::max<uint32_t>(1, s.udp.lanWaitMs / factor);
          s.udp.streamWaitMs = std::max<uint32_t>(1, s.udp.streamWaitMs / factor);
        }) {
    m_base = RealMs();
    m_start = ZyMSGetTick();
    ZySetTickHook([this] { return m_start + (RealMs() - m_base) * m_factor; });
  }
  ~ScaledClock() { ZySetTickHook(nullptr); }
  ScaledClock(const ScaledClock&) = delete;
  ScaledClock& operator=(const ScaledClock&) = delete;

  uint32_t Ticks() const { return ZyMSGetTick(); }
  // Real milliseconds for `protocolMs` of protocol time.
  int Real(uint32_t protocolMs) const { return static_cast<int>(protocolMs / m_factor) + 1; }

 private:
  static uint32_t RealMs() {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
  uint32_t m_factor;
  uint32_t m_base = 0;
  uint32_t m_start = 0;
  ScopedSettings m_waits;
};

// Tamsel's tick stands still while this lives, until the test moves it on,
// and the control planes' and the retransmit pumps' sleeps shrink to a
// millisecond, so that a move is acted on at once. A test moves the clock
// past a deadline and then waits for what the deadline brings (a resend, a
// status, a timer pass), so its counts and times are the protocol's own,
// however slowly the machine runs. Unlike the stream tests' FakeClock, sleeps
// stay real: a pump that paces itself with ZySleep must not move the clock.
//
// The clock notes which threads read the tick. In a transport the first
// thread to read it is its timer, which then reads it twice a pass (before
// the resends, before the keep-alive pass), and once more for each line the
// pass logs through the log limiter. A timer that has read the current time
// kReadsOfAWholePass times has run a whole pass at it: the busiest pass of a
// test (a give-up that logs and reports, after a keep-alive pass that logs)
// reads it fewer times than that, an idle pass twice. The hook's state is
// shared with the hook and guarded by its own lock.
class SteppedClock {
 public:
  SteppedClock()
      : m_state(std::make_shared<State>()), m_waits([](ZyQuorixSettings& s) {
          s.udp.wanTimerWaitMs = 1;
          s.udp.lanWaitMs = 1;
          s.udp.streamWaitMs = 1;
        }) {
    m_state->now.store(ZyMSGetTick());
    m_state->owner = std::this_thread::get_id();
    // A thread that took the hook just before it is removed may still call
    // it: the hook holds the state.
    ZySetTickHook([state = m_state] { return state->Read(); });
  }
  ~SteppedClock() { ZySetTickHook(nullptr); }
  SteppedClock(const SteppedClock&) = delete;
  SteppedClock& operator=(const SteppedClock&) = delete;

  uint32_t Ticks() const { return m_state->now.load(); }
  void Advance(uint32_t ms) { m_state->now.fetch_add(ms); }
  // Waits until the first `timers` threads that read the tick have each run
  // a whole pass at the current time (the bound only ends a hung run).
  bool WaitForTimers(std::size_t timers) const {
    return WaitFor([&] { return m_state->PassedAtNow(timers); }, 60000);
  }
  // Moves the clock on by `ms` and waits for the timers' passes at the new time.
  bool Step(uint32_t ms, std::size_t timers) {
    Advance(ms);
    return WaitForTimers(timers);
  }

 private:
  static constexpr int kReadsOfAWholePass = 12;

  struct Reader {
    std::thread::id id;
    uint32_t last = 0;
    int readsOfLast = 0;
  };
  struct State {
    std::atomic<uint32_t> now{0};
    std::thread::id owner;
    std::mutex lock;
    std::vector<Reader> readers;  // in the order of their first read

    uint32_t Read() {
      const uint32_t value = now.load();
      const std::thread::id self = std::this_thread::get_id();
      if (self == owner) return value;
      std::lock_guard<std::mutex> hold(lock);
      auto it = std::find_if(readers.begin(), readers.end(), [&](const Reader& r) { return r.id == self; });
      if (it == readers.end()) it = readers.insert(readers.end(), Reader{self, value, 0});
      if (it->last != value) {
        it->last = value;
        it->readsOfLast = 0;
      }
      ++it->readsOfLast;
      return value;
    }
    bool PassedAtNow(std::size_t timers) {
      const uint32_t value = now.load();
      std::lock_guard<std::mutex> hold(lock);
      if (readers.size() < timers) return false;
      for (std::size_t i = 0; i < timers; ++i) {
        if (readers[i].last != value || readers[i].readsOfLast < kReadsOfAWholePass) return false;
      }
      return true;
    }
  };
  std::shared_ptr<State> m_state;
  ScopedSettings m_waits;
};

inline _ZYHOSTInfo Loopback(uint16_t port = 0) {
  _ZYHOSTInfo record;
  record.SetHost("127.0.0.1");
  record.port = port;
  return record;
}

inline std::unique_ptr<ZyUDPCenter> StartCenter(ZyUDPCenterMessage* upcall, uint32_t ownId, uint32_t endpoint = 7) {
  auto center = std::make_unique<ZyUDPCenter>(upcall, ownId, endpoint, 0);
  _ZYHOSTInfo local = Loopback();
  if (!center->Run(local)) return nullptr;
  return center;
}

inline std::unique_ptr<ZyUDPLan> StartLan(ZyUDPLanMessage* upcall, uint32_t ownId, const std::string& macIp,
                                          uint32_t endpoint = 9) {
  auto lan = std::make_unique<ZyUDPLan>(upcall, ownId, endpoint);
  _ZYHOSTInfo local = Loopback();
  if (!lan->Run(local)) return nullptr;
  ZyCmdPacket mac;
  mac.SetParam("MacIP", macIp);
  lan->SetNetBaseOption(NETOPT_SELF_MACIP, mac);
  return lan;
}

// A frame of class 3 with a code and a text, as the endpoint layer sends it
// through a stream session.
inline std::vector<char> CommandPayload(uint16_t code, const std::string& text) {
  std::vector<char> payload(2 + text.size());
  payload[0] = static_cast<char>(code & 0xFF);
  payload[1] = static_cast<char>(code >> 8);
  std::memcpy(payload.data() + 2, text.data(), text.size());
  return payload;
}

}  // namespace transport_test
