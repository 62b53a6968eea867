#pragma once
// The cloud side of the protocol: one UDP socket, the sign-in exchanges
// (sign-in, registration, password change), the signed-in sessions with their
// links and keep-alives, the commands of each session and the media calls
// they start. Fault modes make it slow, silent or refusing.
//
// Threads: datagrams arrive on the engine's receive thread; the engine's
// timer ticks links, session time-outs, delayed answers and the listen tone.
// Locks: the service state's mutex guards the world and faults; sessions_
// and handshakes_ are guarded by mutex_ (taken before a link's lock, never
// together with the state's mutex). Actions run after both are released.
#include <netinet/in.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "outside/corvale/Auth.h"
#include "outside/corvale/Engine.h"
#include "outside/corvale/PeerLink.h"
#include "platform/sys/UniqueFd.h"
#include "sim/cloudsim/CallHub.h"
#include "sim/cloudsim/ServiceState.h"

namespace cloudsim {

struct ServerCounters {
  int sessions = 0;          // signed in now
  std::uint64_t badDatagrams = 0;
  std::uint64_t strangers = 0;  // a token from another address, or no such session
};

class CloudServer : public corvale::Ticker, public std::enable_shared_from_this<CloudServer> {
 public:
  static constexpr std::size_t kMaxHandshakes = 1024;
  static constexpr int kHandshakeLifeMs = 15000;

  CloudServer(ServiceState& state, CallHub& calls, const std::shared_ptr<corvale::Engine>& engine);
  ~CloudServer() override;

  bool Start(std::string* error);
  void Stop();
  std::uint16_t Port() const { return port_; }

  // Controls.
  void PushToDevice(const std::string& devid, const std::string& text);
  void DropSessions(const std::string& account);  // empty: every session
  bool InjectMessage(const std::string& account, const std::string& text);
  bool DropCall(const std::string& callId);

  ServerCounters Counters() const;
  void Tick(std::int64_t nowMs) override;

 private:
  struct Session;
  struct Handshake {
    sockaddr_in address{};
    corvale::wire::Hello hello;
    corvale::wire::Nonce serverNonce{};
    std::unique_ptr<corvale::auth::Exchange> exchange;
    std::int64_t startedMs = 0;
    corvale::wire::Bytes answer;  // the last Challenge or LoginResult, sent again for a repeat
    bool done = false;
  };
  struct Delayed {
    std::int64_t dueMs = 0;
    std::function<void()> send;
  };

  void OnDatagram(corvale::wire::ByteView bytes, const sockaddr_in& from);
  void OnHello(const corvale::wire::Hello& hello, const sockaddr_in& from, std::int64_t now);
  void OnProof(const corvale::wire::Proof& proof, const sockaddr_in& from, std::int64_t now);
  void OnSessionDatagram(const corvale::wire::Datagram& datagram, const sockaddr_in& from, std::int64_t now);
  void OnMessage(const std::shared_ptr<Session>& session, const corvale::wire::Bytes& body);
  void RunActions(const std::shared_ptr<Session>& session, std::vector<Action>& actions);
  void OpenCall(const std::shared_ptr<Session>& session, const std::string& callId);
  void SendTo(const sockaddr_in& to, corvale::wire::ByteView datagram);
  // Sends now, or after the slow fault's delay.
  void Answer(std::function<void()> send);
  void SendText(const std::shared_ptr<Session>& session, const std::string& text);
  void EndSession(const std::shared_ptr<Session>& session, bool sayBye);
  std::vector<std::shared_ptr<Session>> SessionsOf(const std::string& account) const;

  ServiceState& state_;
  CallHub& calls_;
  const std::weak_ptr<corvale::Engine> engine_;

  mutable std::mutex mutex_;
  std::map<std::uint32_t, std::shared_ptr<Session>> sessions_;
  std::map<std::string, Handshake> handshakes_;  // by address
  std::deque<Delayed> delayed_;
  ServerCounters counters_;

  std::mutex socketMutex_;
  platform::sys::UniqueFd socket_;
  int loopFd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace cloudsim
