#pragma once
// One sign-in to the cloud service and, once signed in, the session: keep-
// alives, acknowledged messages both ways and the media of calls, which goes
// into the engine's devices. Registration and password changes are the same
// exchange in another mode, ending with their result.
//
// Threads: SignIn blocks its caller; datagrams arrive on the engine's receive
// thread; resends, keep-alives and loss detection run on its timer thread.
// Status codes and messages go out through a CallbackQueue, in the order the
// session decided them. Locks: mutex_ guards the state; socketMutex_ guards
// the socket against its closing while a send runs (order: mutex_, then the
// link's lock, then socketMutex_). No lock is held while a callback runs.
#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "outside/corvale/Auth.h"
#include "outside/corvale/CallbackQueue.h"
#include "outside/corvale/CoreOptions.h"
#include "outside/corvale/Engine.h"
#include "outside/corvale/PeerLink.h"
#include "platform/sys/UniqueFd.h"

namespace corvale {

// The status codes of Corvale.h.
enum Status : int {
  kStatusSignedIn = 0,
  kStatusRefused = 1,
  kStatusCannotConnect = 3,
  kStatusTrying = 6,
  kStatusAccountExists = 9,
  kStatusLost = 14,
};

struct SignInRequest {
  wire::LoginMode mode = wire::LoginMode::kSignIn;
  std::string user;
  std::string password;     // the account password (registration: the new one)
  std::string newPassword;  // password change only
  std::string options;      // text handed to the service
  std::string server;       // "host" or "host:port"
  std::uint16_t port = 8080;
};

struct SessionCallbacks {
  std::function<void(int status)> status;
  std::function<void(std::uint16_t app, wire::ByteView text)> message;
};

struct SessionCounters {
  LinkCounters link;
  std::uint64_t datagramsOut = 0;
  std::uint64_t bytesOut = 0;
  std::uint64_t datagramsIn = 0;
  std::uint64_t bytesIn = 0;
  std::uint64_t badDatagrams = 0;   // do not decode, or not from this session
  std::uint64_t unknownBodies = 0;  // messages of a kind the session does not take
};

class ClientSession : public Ticker, public std::enable_shared_from_this<ClientSession> {
 public:
  // How long SignOut waits for messages still unacknowledged.
  static constexpr int kSignOutFlushMs = 500;

  static std::shared_ptr<ClientSession> Create(const std::shared_ptr<Engine>& engine, const CoreOptions& options,
                                               SessionCallbacks callbacks);
  ~ClientSession() override;
  ClientSession(const ClientSession&) = delete;
  ClientSession& operator=(const ClientSession&) = delete;

  // Once per session. Blocks until the outcome (bounded by the options) and
  // returns the status; the status callback gets it too, unless SignOut came
  // first (then 3 and nothing reported).
  int SignIn(SignInRequest request);
  // The length queued, or -1 when not signed in or the text is empty or too long.
  int Send(std::uint16_t app, wire::ByteView text);
  // Ends the session, after a short wait (kSignOutFlushMs) for messages not
  // yet acknowledged; no callback of the session runs after it returns,
  // except the one it is called from; the session's devices are closed.
  void SignOut();
  bool SignedIn() const;
  std::uint64_t MediaOwner() const { return owner_; }
  SessionCounters Counters() const;

  void Tick(std::int64_t nowMs) override;

 private:
  enum class State { kIdle, kHello, kProof, kActive, kFinished };

  ClientSession(const std::shared_ptr<Engine>& engine, const CoreOptions& options, SessionCallbacks callbacks);
  void OnDatagram(wire::ByteView bytes, const sockaddr_in& from);
  void OnChallengeLocked(const wire::Challenge& challenge);
  void OnLinkEvents(std::vector<LinkEvent>& events);
  // Ends the sign-in with its outcome (once) and queues its report.
  void FinishLocked(int status);
  void LoseLocked();
  void SendBytes(wire::ByteView datagram);
  void Teardown();
  void WipeSecretsLocked();

  const std::weak_ptr<Engine> engine_;
  const CoreOptions options_;
  const SessionCallbacks callbacks_;
  const std::uint64_t owner_;
  CallbackQueue queue_;

  mutable std::mutex mutex_;
  std::condition_variable outcome_;
  State state_ = State::kIdle;
  std::optional<int> result_;
  bool closed_ = false;
  bool tornDown_ = false;
  SignInRequest request_;
  wire::Nonce clientNonce_{};
  std::unique_ptr<auth::Exchange> exchange_;
  wire::Bytes handshake_;  // the Hello or Proof datagram that is resent
  int tries_ = 0;
  std::int64_t nextResendMs_ = 0;
  std::int64_t lastHeardMs_ = 0;
  std::int64_t lastKeepAliveMs_ = 0;
  int keepAliveMs_ = 0;
  std::uint32_t keepAliveSequence_ = 0;
  std::uint32_t token_ = 0;
  std::unique_ptr<PeerLink> link_;
  std::uint64_t badDatagrams_ = 0;
  std::uint64_t unknownBodies_ = 0;

  std::atomic<std::uint64_t> datagramsOut_{0};
  std::atomic<std::uint64_t> bytesOut_{0};
  std::atomic<std::uint64_t> datagramsIn_{0};
  std::atomic<std::uint64_t> bytesIn_{0};

  std::mutex socketMutex_;
  platform::sys::UniqueFd socket_;
  int loopFd_ = -1;  // the socket as the receive loop knows it
};

}  // namespace corvale
