/*
 * Runs one client's exchange with the service over UDP: hello, challenge, proof, result, and then
 * an active session carrying messages and media. SignIn blocks while OnDatagram and Tick move
 * state_ forward under mutex_; FinishLocked stores the outcome and wakes it. Status and message
 * callbacks are queued under that lock and run by Drain after it is released. However a session
 * ends, Teardown does the releasing, once, after state_ has reached kFinished. A session object
 * serves a single SignIn, since state_ never returns to kIdle.
 */
#include "outside/corvale/ClientSession.h"

#include <sodium.h>
#include <sys/socket.h>

#include <cerrno>
#include <thread>

#include "outside/corvale/Udp.h"
#include "outside/tamsel/Log.h"

namespace corvale {
namespace {

void Wipe(std::string& secret) {
  // sodium_memzero is not optimised away as a plain memset could be; clear() alone would only
  // reset the length and leave the characters in memory.
  if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

// The statuses a LoginResult may carry for each exchange. Anything else is
// the service's fault, and the caller, who acts on these alone, would wait
// for ever: it hears a refusal.
bool IsAnswerOf(wire::LoginMode mode, int status) {
  if (status == kStatusSignedIn || status == kStatusRefused) return true;
  return mode == wire::LoginMode::kRegister && status == kStatusAccountExists;
}

}  // namespace

std::shared_ptr<ClientSession> ClientSession::Create(const std::shared_ptr<Engine>& engine, const CoreOptions& options,
                                                     SessionCallbacks callbacks) {
  // A shared_ptr must own the session before SignIn runs, because SignIn hands weak_from_this() to
  // the loop and the ticker.
  return std::shared_ptr<ClientSession>(new ClientSession(engine, options, std::move(callbacks)));
}

ClientSession::ClientSession(const std::shared_ptr<Engine>& engine, const CoreOptions& options,
                             SessionCallbacks callbacks)
    : engine_(engine), options_(options), callbacks_(std::move(callbacks)), owner_(engine->NextOwner()) {}

// By now weak pointers to the session no longer lock, so the handlers left with the loop do
// nothing. After an earlier SignOut this second one returns at closed_.
ClientSession::~ClientSession() { SignOut(); }

void ClientSession::WipeSecretsLocked() {
  Wipe(request_.password);
  Wipe(request_.newPassword);
}

void ClientSession::SendBytes(wire::ByteView datagram) {
  // Taken while mutex_ is already held on most paths, so code holding socketMutex_ must not go on
  // to take mutex_. After Teardown the socket is invalid and the datagram is dropped uncounted.
  std::lock_guard lock(socketMutex_);
  if (socket_.valid() && ::send(socket_.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL) >= 0) {
    ++datagramsOut_;
    bytesOut_ += datagram.size();
  }
}

int ClientSession::SignIn(SignInRequest request) {
  const auto engine = engine_.lock();
  // The name is resolved before mutex_ is taken, so a slow lookup does not hold up other calls on
  // the session.
  const auto server = ResolveHostPort(request.server, request.port);
  std::unique_lock lock(mutex_);
  if (state_ != State::kIdle || closed_) return kStatusCannotConnect;
  request_ = std::move(request);
  state_ = State::kHello;
  if (!engine || !engine->Running() || !server || request_.user.empty() ||
      request_.user.size() > wire::kMaxUserBytes) {
    FinishLocked(kStatusCannotConnect);
    lock.unlock();
    queue_.Drain();
    Teardown();
    return kStatusCannotConnect;
  }
  {
    std::lock_guard socketLock(socketMutex_);
    socket_ = OpenUdp("0.0.0.0", 0, false, nullptr);
    // Connecting a UDP socket fixes the peer: send needs no address, and the kernel delivers only
    // datagrams from that server.
    if (socket_.valid() &&
        ::connect(socket_.get(), reinterpret_cast<const sockaddr*>(&*server), sizeof *server) != 0) {
      socket_.Reset();
    }
    loopFd_ = socket_.get();
  }
  std::weak_ptr<ClientSession> weak = weak_from_this();
  link_ = std::make_unique<PeerLink>(
      wire::Head{}, [this](wire::ByteView datagram) { SendBytes(datagram); }, options_.link);
  // mutex_ stays held until the wait below, so an answer that arrives early is handled only once
  // the nonce, the exchange key and the resend time are set. The weak pointer keeps the loop from
  // prolonging the session's life.
  if (loopFd_ < 0 || !engine->Wan().Add(loopFd_, [weak](wire::ByteView bytes, const sockaddr_in& from) {
        if (auto self = weak.lock()) self->OnDatagram(bytes, from);
      })) {
    loopFd_ = -1;
    FinishLocked(kStatusCannotConnect);
    lock.unlock();
    queue_.Drain();
    Teardown();
    return kStatusCannotConnect;
  }
  engine->AddTicker(weak);

  clientNonce_ = auth::RandomNonce();
  wire::Hello hello;
  hello.mode = request_.mode;
  hello.clientNonce = clientNonce_;
  hello.user = request_.user;
  if (request_.mode != wire::LoginMode::kSignIn) {
    exchange_ = std::make_unique<auth::Exchange>();
    hello.exchangeKey = exchange_->PublicKey();
  }
  // The encoded bytes are kept so that Tick resends exactly the same hello, with the same nonce.
  handshake_ = wire::EncodeDatagram(wire::Head{wire::Type::kHello, 0, 0}, wire::EncodePayload(hello));
  tries_ = 1;
  nextResendMs_ = NowMs() + options_.loginRetryMs;
  SendBytes(handshake_);

  // The timer ends the sign-in after the last try; this bound only guards
  // against a stopped engine.
  const auto bound = std::chrono::milliseconds(static_cast<std::int64_t>(options_.loginTries) *
                                                   options_.loginRetryMs * 2 + 2000);
  // The wait releases mutex_, which lets OnDatagram and Tick work. Hello and proof each get a full
  // set of tries, hence the factor 2: with 5 tries of 1000 ms the timer needs up to 10000 ms and
  // the bound is 12000 ms.
  if (!outcome_.wait_for(lock, bound, [&] { return result_.has_value(); })) FinishLocked(kStatusCannotConnect);
  const int result = *result_;
  // True for failures, but also for a successful registration or password change, which never
  // becomes an active session.
  const bool finished = state_ != State::kActive;
  lock.unlock();
  queue_.Drain();
  if (finished) Teardown();
  return result;
}

void ClientSession::FinishLocked(int status) {
  // The first outcome stands: a late result or timeout changes nothing and reports nothing. Both
  // passwords are wiped as soon as there is an outcome, so nothing after this point can build a
  // proof.
  if (result_) return;
  result_ = status;
  WipeSecretsLocked();
  exchange_.reset();
  // Only a plain sign-in goes on to kActive; with the same status the other modes are finished.
  state_ = status == kStatusSignedIn && request_.mode == wire::LoginMode::kSignIn ? State::kActive
                                                                                  : State::kFinished;
  if (!closed_ && callbacks_.status) queue_.Enqueue([cb = callbacks_.status, status] { cb(status); });
  outcome_.notify_all();
}

void ClientSession::LoseLocked() {
  // Only an active session can be lost, so kStatusLost is queued at most once and always behind
  // the signed-in status.
  if (state_ != State::kActive) return;
  state_ = State::kFinished;
  if (!closed_ && callbacks_.status) queue_.Enqueue([cb = callbacks_.status] { cb(kStatusLost); });
}

void ClientSession::OnChallengeLocked(const wire::Challenge& challenge) {
  if (challenge.digest != wire::kDigestHmacSha256) {
    FinishLocked(kStatusCannotConnect);
    return;
  }
  wire::Proof proof;
  if (request_.mode != wire::LoginMode::kSignIn) {
    // Registering seals the account's first password; otherwise the new password is sealed while
    // the proof below is still keyed with the current one.
    const std::string& secret =
        request_.mode == wire::LoginMode::kRegister ? request_.password : request_.newPassword;
    auto sealed = exchange_ ? exchange_->SealForServer(challenge.exchangeKey, secret) : std::nullopt;
    if (!sealed) {
      FinishLocked(kStatusCannotConnect);
      return;
    }
    proof.sealed = std::move(*sealed);
  }
  proof.mac = auth::ProofOf(request_.password, request_.mode, challenge.serverNonce, clientNonce_, request_.user,
                            proof.sealed);
  proof.options = request_.options;
  // The proof replaces the hello in handshake_, so Tick now resends the proof, with the tries
  // counted afresh. Leaving kHello also makes a repeated challenge ignored.
  handshake_ = wire::EncodeDatagram(wire::Head{wire::Type::kProof, 0, 0}, wire::EncodePayload(proof));
  state_ = State::kProof;
  tries_ = 1;
  nextResendMs_ = NowMs() + options_.loginRetryMs;
  SendBytes(handshake_);
}

void ClientSession::OnDatagram(wire::ByteView bytes, const sockaddr_in&) {
  ++datagramsIn_;
  bytesIn_ += bytes.size();
  const auto datagram = wire::DecodeDatagram(bytes);
  const std::int64_t now = NowMs();
  // Events and completions are collected under mutex_ and handled after its release, since
  // OnLinkEvents takes the same mutex.
  std::vector<LinkEvent> events;
  std::vector<LinkCompletion> completions;
  bool teardown = false;
  {
    std::lock_guard lock(mutex_);
    if (!datagram) {
      ++badDatagrams_;
      return;
    }
    switch (datagram->head.type) {
      case wire::Type::kChallenge:
        if (state_ == State::kHello) {
          if (const auto challenge = wire::DecodeChallenge(datagram->payload)) {
            OnChallengeLocked(*challenge);
          } else {
            ++badDatagrams_;
          }
        }
        break;
      case wire::Type::kLoginResult:
        if (state_ == State::kProof) {
          const auto result = wire::DecodeLoginResult(datagram->payload);
          if (!result) {
            ++badDatagrams_;
            break;
          }
          // The token and both timestamps are set before FinishLocked makes the session active, so
          // the next Tick does not measure its timeout from an old time.
          if (result->status == kStatusSignedIn && request_.mode == wire::LoginMode::kSignIn) {
            token_ = result->token;
            link_->SetIds(token_, 0);
            // The service can shorten the interval but not lengthen it: 10000 from the service
            // against 30000 in the options gives 10000, and 0 leaves 30000.
            keepAliveMs_ = result->keepAliveMs > 0
                               ? std::min<int>(static_cast<int>(result->keepAliveMs), options_.keepAliveMs)
                               : options_.keepAliveMs;
            lastHeardMs_ = now;
            lastKeepAliveMs_ = now;
          }
          int status = result->status;
          if (!IsAnswerOf(request_.mode, status)) {
            LOG_Print(LOG_WARN, "ClientSession.cpp", "ClientSession::OnDatagram", __LINE__,
                      "login answer with status %d, which this exchange (mode %d) does not know: refused", status,
                      static_cast<int>(request_.mode));
            status = kStatusRefused;
          }
          FinishLocked(status);
          teardown = state_ != State::kActive;
        }
        break;
      case wire::Type::kKeepAliveAck:
        if (state_ == State::kActive && datagram->head.token == token_) lastHeardMs_ = now;
        break;
      case wire::Type::kBye:
        // A goodbye with another token is ignored, so it cannot end this session.
        if (state_ == State::kActive && datagram->head.token == token_) {
          LoseLocked();
          teardown = true;
        }
        break;
      case wire::Type::kPart:
      case wire::Type::kAck:
      case wire::Type::kMedia:
        if (state_ != State::kActive) break;
        if (datagram->head.token != token_) {
          ++badDatagrams_;
          break;
        }
        // Traffic on the link counts as a sign of life just as a keep-alive answer does, and puts
        // off the timeout in Tick.
        lastHeardMs_ = now;
        link_->Receive(*datagram, now, events, completions);
        break;
      default:
        ++badDatagrams_;
        break;
    }
  }
  OnLinkEvents(events);
  for (auto& completion : completions) completion();
  queue_.Drain();
  if (teardown) Teardown();
}

// Must be called without mutex_. Media goes straight to the engine under owner_, while application
// messages pass through the queue and wait for the caller's Drain.
void ClientSession::OnLinkEvents(std::vector<LinkEvent>& events) {
  if (events.empty()) return;
  const auto engine = engine_.lock();
  for (LinkEvent& event : events) {
    if (auto* frame = std::get_if<LinkFrame>(&event)) {
      if (engine) engine->Media().Frame(owner_, frame->call, std::move(frame->blocks));
      continue;
    }
    const wire::Bytes& body = std::get<LinkMessage>(event).body;
    const auto kind = wire::BodyKind(body);
    if (kind == wire::Kind::kApp) {
      const auto app = wire::DecodeAppMessage(body);
      std::lock_guard lock(mutex_);
      if (!app) {
        ++unknownBodies_;
      } else if (!closed_ && state_ == State::kActive && callbacks_.message) {
        // The text is copied because the callback may run after the event that holds the body is
        // gone.
        queue_.Enqueue([cb = callbacks_.message, number = app->app, text = wire::Bytes(app->text.begin(), app->text.end())] {
          cb(number, text);
        });
      }
    } else if (kind == wire::Kind::kMediaOpen) {
      auto open = wire::DecodeMediaOpen(body);
      if (!open || !engine) continue;
      std::weak_ptr<ClientSession> weak = weak_from_this();
      // The engine may keep this sender longer than the session lives; the weak pointer then turns
      // its calls into nothing.
      engine->Media().Open(owner_, *open, [weak](std::uint32_t call, wire::ByteView bytes) {
        auto self = weak.lock();
        if (!self) return;
        std::vector<wire::ByteView> blocks;
        // Cuts the bytes into views of at most kMaxPiece without copying: if that were 1000, 2500
        // bytes would give 1000, 1000 and 500.
        for (std::size_t at = 0; at < bytes.size(); at += wire::kMaxPiece) {
          blocks.push_back(bytes.subspan(at, std::min(wire::kMaxPiece, bytes.size() - at)));
        }
        std::lock_guard lock(self->mutex_);
        if (self->state_ == State::kActive) self->link_->SendFrame(call, blocks);
      });
    } else if (kind == wire::Kind::kMediaClose) {
      if (const auto close = wire::DecodeMediaClose(body); close && engine) engine->Media().Close(owner_, close->call);
    } else if (kind == wire::Kind::kMediaChunk) {
      if (const auto chunk = wire::DecodeMediaChunk(body); chunk && engine) {
        std::vector<wire::Bytes> blocks;
        blocks.emplace_back(chunk->data.begin(), chunk->data.end());
        engine->Media().Frame(owner_, chunk->call, std::move(blocks));
      }
    } else {
      std::lock_guard lock(mutex_);
      ++unknownBodies_;
    }
  }
}

void ClientSession::Tick(std::int64_t nowMs) {
  std::vector<LinkEvent> events;
  std::vector<LinkCompletion> completions;
  bool teardown = false;
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::kHello || state_ == State::kProof) {
      if (nowMs >= nextResendMs_) {
        // The first send counts as a try: with 3 tries of 1000 ms the datagram goes out at 0, 1000
        // and 2000 ms, and the tick at 3000 ms gives up.
        if (tries_ < options_.loginTries) {
          ++tries_;
          nextResendMs_ = nowMs + options_.loginRetryMs;
          SendBytes(handshake_);
          if (!closed_ && callbacks_.status) queue_.Enqueue([cb = callbacks_.status] { cb(kStatusTrying); });
        } else {
          // No teardown is asked for here, because SignIn is still waiting; it wakes, sees the
          // finished state and tears down itself.
          FinishLocked(kStatusCannotConnect);
        }
      }
    } else if (state_ == State::kActive) {
      // Checked before the keep-alive, so a session that has timed out sends nothing more.
      if (nowMs - lastHeardMs_ >= options_.sessionTimeoutMs) {
        LoseLocked();
        teardown = true;
      } else {
        if (nowMs - lastKeepAliveMs_ >= keepAliveMs_) {
          lastKeepAliveMs_ = nowMs;
          link_->SendRaw(wire::Type::kKeepAlive, wire::EncodePayload(wire::KeepAlive{++keepAliveSequence_}));
        }
        link_->Tick(nowMs, events, completions);
      }
    }
  }
  OnLinkEvents(events);
  for (auto& completion : completions) completion();
  queue_.Drain();
  if (teardown) Teardown();
}

int ClientSession::Send(std::uint16_t app, wire::ByteView text) {
  if (text.empty() || text.size() + 3 > wire::kMaxMessage) return -1;
  const wire::Bytes body = wire::EncodeBody(wire::AppMessage{app, text});
  std::lock_guard lock(mutex_);
  if (state_ != State::kActive || closed_) return -1;
  // The result counts the caller's text, not the encoded body, and does not mean that the service
  // has received it.
  return link_->SendMessage(body, NowMs()) ? static_cast<int>(text.size()) : -1;
}

bool ClientSession::SignedIn() const {
  std::lock_guard lock(mutex_);
  return state_ == State::kActive && !closed_;
}

SessionCounters ClientSession::Counters() const {
  std::lock_guard lock(mutex_);
  SessionCounters counters;
  // The link exists only once SignIn has got as far as opening the socket; before that its
  // counters stay at their defaults.
  if (link_) counters.link = link_->Counters();
  counters.badDatagrams = badDatagrams_;
  counters.datagramsOut = datagramsOut_;
  counters.bytesOut = bytesOut_;
  counters.datagramsIn = datagramsIn_;
  counters.bytesIn = bytesIn_;
  counters.unknownBodies = unknownBodies_;
  return counters;
}

void ClientSession::SignOut() {
  // Messages still on their way (the caller's sign-out command) get a moment
  // to be acknowledged, unless this is the thread that takes the
  // acknowledgements or resends.
  if (const auto engine = engine_.lock(); engine && !engine->Wan().OnLoopThread() && !engine->OnTimerThread()) {
    const std::int64_t deadline = NowMs() + kSignOutFlushMs;
    while (NowMs() < deadline) {
      {
        std::lock_guard lock(mutex_);
        // The lock is dropped between checks so that acknowledgements can be taken in and empty
        // the queue; a session that is no longer active has nothing to wait for.
        if (closed_ || state_ != State::kActive || link_->Queued() == 0) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    if (state_ == State::kActive) {
      // Sent before Teardown, which closes both the link and the socket that the goodbye needs.
      link_->SendRaw(wire::Type::kBye, wire::EncodePayload(wire::Bye{wire::ByeReason::kSignedOut}));
    }
    if (!result_) {
      // A sign-in still waiting ends as "cannot connect", reported to no one.
      result_ = kStatusCannotConnect;
      WipeSecretsLocked();
      outcome_.notify_all();
    }
    state_ = State::kFinished;
  }
  // Called without mutex_, because Close waits for a running callback, and that callback may
  // itself call Send or SignedIn, which take the mutex.
  queue_.Close();
  Teardown();
}

void ClientSession::Teardown() {
  std::vector<LinkCompletion> completions;
  int fd = -1;
  {
    std::lock_guard lock(mutex_);
    // SignIn, OnDatagram, Tick and SignOut may all arrive here; the first to find the session
    // finished does the work and the others return at once, perhaps before it is done.
    if (tornDown_ || state_ != State::kFinished) return;
    tornDown_ = true;
    if (link_) link_->Close(completions);
    fd = loopFd_;
    loopFd_ = -1;
  }
  // Completions run after mutex_ is released, so one that calls back into the session does not
  // block on it.
  for (auto& completion : completions) completion();
  if (const auto engine = engine_.lock()) {
    // The descriptor leaves the loop before the socket closes; otherwise the system could give the
    // same number to another socket while the loop still watches it.
    if (fd >= 0) engine->Wan().Remove(fd);
    const bool onMedia = engine->Media().OnMediaThread();
    engine->Media().CloseOwner(owner_, !onMedia);
  }
  // Waits for a send in progress, so the descriptor is not closed in the middle of it.
  std::lock_guard socketLock(socketMutex_);
  socket_.Reset();
}

}  // namespace corvale
