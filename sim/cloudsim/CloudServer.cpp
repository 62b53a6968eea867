/*
 * Runs the service end of the cloud protocol over one UDP socket. A decoded datagram goes one of
 * three ways: a Hello opens a handshake and is answered with a Challenge, a Proof settles it and
 * may create a session, and the rest is matched to a session by token and address. A session's
 * messages go through the command handler, whose actions are carried out once the locks are free.
 * Tick does the timed work on links, time-outs, old handshakes and delayed answers. Start needs a
 * living engine and an owning shared_ptr; Stop may be repeated.
 */
#include "sim/cloudsim/CloudServer.h"

#include "outside/corvale/Udp.h"
#include "outside/tamsel/ZyCmdPacket.h"
#include "platform/media/H264Encoder.h"
#include "platform/sys/Ipv4Address.h"

namespace cloudsim {

namespace wire = corvale::wire;
using corvale::NowMs;

// One signed-in client, both as the link that carries its traffic and as the sink that calls send
// their media to. It is held by shared_ptr, so a queued answer can still use it after EndSession
// has taken it out of sessions_.
struct CloudServer::Session : CallSink {
  std::uint32_t token = 0;
  sockaddr_in address{};
  std::string sessionId;
  std::string account;
  std::shared_ptr<corvale::PeerLink> link;
  std::int64_t lastHeardMs = 0;  // under the server's mutex_

  bool SendFrame(std::uint32_t call, const std::vector<wire::ByteView>& blocks) override {
    return link->SendFrame(call, blocks);
  }
  bool SendBody(const wire::Bytes& body, std::function<void(bool)> done) override {
    return link->SendMessage(body, NowMs(), std::move(done));
  }
  // The token doubles as the sink's key: OnIncoming and EndSink are called with the same number.
  std::uint64_t Key() const override { return token; }
};

namespace {

// The port is part of the key, so two clients behind one address do not share a handshake.
std::string AddressKey(const sockaddr_in& a) {
  return platform::sys::AddressText(a) + ":" + std::to_string(platform::sys::PortOf(a));
}

// The account a sign-in's user text names: the part after "$", if any.
std::string AccountOf(const std::string& user) {
  // Cuts at the first "$": "app$joe" and "joe" both give "joe", while "a$b$c" gives "b$c".
  const std::size_t dollar = user.find('$');
  return dollar == std::string::npos ? user : user.substr(dollar + 1);
}

// Allows 1 to 120 bytes without spaces, control characters or "$". AccountOf cuts at "$", so a
// name holding one could not be used as a plain user text. The loop reads unsigned chars because
// bytes from 0x80 up, as in UTF-8 names, could otherwise be negative and fail the first test.
bool UsableAccountName(const std::string& name) {
  if (name.empty() || name.size() > 120) return false;
  for (const unsigned char c : name) {
    if (c <= ' ' || c == '$' || c == 0x7F) return false;
  }
  return true;
}

// The picture a video input names: "video.vbVideo.<source>", with "_<n>" for
// a recorder's channel.
VideoSource SourceFor(const std::string& input, const Device& device, const CloudSimConfig& config) {
  VideoSource source;
  source.title = device.config.name.empty() ? device.config.devid : device.config.name;
  source.serial = device.serial;
  source.frameRate = config.frameRate;
  source.jpegQuality = config.jpegQuality;
  source.sent = config.frameSent;
  // Of "video.vbVideo.MPEG4_3" the prefix goes first, then the last underscore splits off channel
  // 3, and the remaining "MPEG4" selects the 1280 by 720 main stream. An input without the prefix
  // is read the same way from its start.
  constexpr char kPrefix[] = "video.vbVideo.";
  std::string name = input.rfind(kPrefix, 0) == 0 ? input.substr(sizeof kPrefix - 1) : input;
  const std::size_t underscore = name.rfind('_');
  if (underscore != std::string::npos) {
    // atoi gives 0 for text that is not a number; max turns that, and anything negative, into
    // channel 1.
    source.channel = std::max(1, std::atoi(name.c_str() + underscore + 1));
    name.resize(underscore);
  }
  if (name == "MPEG4") {
    source.mainStream = true;
    source.width = 1280;
    source.height = 720;
    // The configuration can ask for H.264, but it is used only if an encoder is available on this
    // machine.
    source.h264 = config.h264 && platform::media::H264Encoder::Available();
  }
  return source;
}

// The service's "eventInviteStatus" for a call (19 streaming, 20 dropped).
std::string InviteStatus(const std::string& devid, int flag, const std::string& callId) {
  ZyCmdPacket progress;
  progress.SetParam("MainCmd", 17);
  progress.SetParam("event", "eventInviteStatus");
  progress.SetParam("To", devid);
  progress.SetParam("Flag", flag);
  progress.SetParam("Callid", callId);
  return progress.PacketToString();
}

}  // namespace

CloudServer::CloudServer(ServiceState& state, CallHub& calls, const std::shared_ptr<corvale::Engine>& engine)
    : state_(state), calls_(calls), engine_(engine) {}

CloudServer::~CloudServer() { Stop(); }

bool CloudServer::Start(std::string* error) {
  const auto engine = engine_.lock();
  if (!engine) return false;
  {
    std::lock_guard lock(socketMutex_);
    socket_ = corvale::OpenUdp(state_.config.address, state_.config.port, false, error);
    if (!socket_.valid()) return false;
    port_ = corvale::BoundPort(socket_.get());
    loopFd_ = socket_.get();
  }
  // The receive callback holds the server weakly, so the loop does not keep it alive and a
  // datagram that comes after the last owner is gone is ignored. weak_from_this needs an owning
  // shared_ptr, which is why this cannot be done in the constructor.
  std::weak_ptr<CloudServer> weak = weak_from_this();
  if (!engine->Wan().Add(loopFd_, [weak](wire::ByteView bytes, const sockaddr_in& from) {
        if (auto self = weak.lock()) self->OnDatagram(bytes, from);
      })) {
    if (error) *error = "the receive thread does not take the socket";
    return false;
  }
  engine->AddTicker(weak);
  return true;
}

// Takes the socket out of the receive loop before closing it, so that the loop is not left with a
// descriptor number the system may hand out again. The sessions end in between, while the socket
// is still open.
void CloudServer::Stop() {
  int fd = -1;
  {
    std::lock_guard lock(socketMutex_);
    // Leaves -1 behind, so a second Stop, such as the destructor's, does not remove the descriptor
    // again.
    fd = std::exchange(loopFd_, -1);
  }
  if (auto engine = engine_.lock(); engine && fd >= 0) engine->Wan().Remove(fd);
  std::vector<std::shared_ptr<Session>> sessions;
  {
    std::lock_guard lock(mutex_);
    // Works on a copy, since EndSession locks mutex_ and erases from sessions_ itself.
    for (auto& [token, session] : sessions_) sessions.push_back(session);
  }
  for (const auto& session : sessions) EndSession(session, false);
  std::lock_guard lock(socketMutex_);
  socket_.Reset();
}

// Shares socketMutex_ with Stop, so the socket cannot close in the middle of a send; after that,
// datagrams are silently dropped. This can be called with mutex_ held, so mutex_ must not be taken
// while socketMutex_ is held.
void CloudServer::SendTo(const sockaddr_in& to, wire::ByteView datagram) {
  std::lock_guard lock(socketMutex_);
  if (socket_.valid()) corvale::SendDatagram(socket_.get(), to, datagram);
}

// Takes the state's mutex and then mutex_, one after the other, so callers must hold neither.
// Without a delay the send runs at once on the caller's thread; with a delay of 500 it waits for
// the first Tick at least 500 ms later.
void CloudServer::Answer(std::function<void()> send) {
  int delay = 0;
  {
    std::lock_guard lock(state_.mutex);
    delay = state_.faults.delayMs;
  }
  if (delay <= 0) {
    send();
    return;
  }
  std::lock_guard lock(mutex_);
  delayed_.push_back({NowMs() + delay, std::move(send)});
}

void CloudServer::OnDatagram(wire::ByteView bytes, const sockaddr_in& from) {
  const auto datagram = wire::DecodeDatagram(bytes);
  {
    std::lock_guard lock(state_.mutex);
    // Returns before anything is counted or any session is marked as heard, so sessions can time
    // out while this fault lasts.
    if (state_.faults.silent) return;
  }
  const std::int64_t now = NowMs();
  if (!datagram) {
    std::lock_guard lock(mutex_);
    ++counters_.badDatagrams;
    return;
  }
  if (datagram->head.type == wire::Type::kHello) {
    if (const auto hello = wire::DecodeHello(datagram->payload)) return OnHello(*hello, from, now);
  } else if (datagram->head.type == wire::Type::kProof) {
    if (const auto proof = wire::DecodeProof(datagram->payload)) return OnProof(*proof, from, now);
  } else if (datagram->head.token != 0) {
    return OnSessionDatagram(*datagram, from, now);
  }
  // Reached by a Hello or Proof whose payload does not decode, and by other types with token 0,
  // which no session has.
  std::lock_guard lock(mutex_);
  ++counters_.badDatagrams;
}

void CloudServer::OnHello(const wire::Hello& hello, const sockaddr_in& from, std::int64_t now) {
  wire::Bytes answer;
  {
    std::lock_guard lock(mutex_);
    const std::string key = AddressKey(from);
    auto it = handshakes_.find(key);
    // The client's nonce tells a repeat from a new attempt. A repeat gets the stored answer
    // unchanged, so the server nonce that the proof depends on stays the same; a new nonce from
    // the same address replaces the old handshake.
    if (it != handshakes_.end() && it->second.hello.clientNonce == hello.clientNonce) {
      answer = it->second.answer;  // the client did not hear us: say it again
    } else {
      // At the limit only new addresses are ignored; one that already has an entry can still start
      // over.
      if (it == handshakes_.end() && handshakes_.size() >= kMaxHandshakes) return;
      Handshake h;
      h.address = from;
      h.hello = hello;
      h.serverNonce = corvale::auth::RandomNonce();
      h.startedMs = now;
      wire::Challenge challenge;
      challenge.serverNonce = h.serverNonce;
      // Only registration and password change carry a password to the server, so only they need
      // keys to seal it.
      if (hello.mode != wire::LoginMode::kSignIn) {
        h.exchange = std::make_unique<corvale::auth::Exchange>();
        challenge.exchangeKey = h.exchange->PublicKey();
      }
      h.answer = wire::EncodeDatagram(wire::Head{wire::Type::kChallenge, 0, 0}, wire::EncodePayload(challenge));
      answer = h.answer;
      handshakes_[key] = std::move(h);
    }
  }
  Answer([this, from, answer] { SendTo(from, answer); });
}

// Settles a handshake in three steps: takes it out of the map under mutex_, checks the proof and
// changes accounts under the state's mutex, then stores the result, and any new session, under
// mutex_ again. A Proof with no handshake behind it gets no answer.
void CloudServer::OnProof(const wire::Proof& proof, const sockaddr_in& from, std::int64_t now) {
  const std::string key = AddressKey(from);
  Handshake h;
  wire::Bytes repeat;
  {
    std::lock_guard lock(mutex_);
    auto it = handshakes_.find(key);
    if (it == handshakes_.end()) return;
    // A settled handshake stays in the map with its LoginResult, so a repeated Proof gets the same
    // token back instead of a second session.
    if (it->second.done) {
      repeat = it->second.answer;
    } else {
      h = std::move(it->second);
      handshakes_.erase(it);
    }
  }
  if (!repeat.empty()) {
    // The client did not hear the result: say it again.
    Answer([this, from, repeat] { SendTo(from, repeat); });
    return;
  }
  const std::string accountName = AccountOf(h.hello.user);
  std::uint8_t status = 1;
  LoggedCommand logged;
  logged.via = "signin";
  logged.from = accountName;
  {
    std::lock_guard lock(state_.mutex);
    World& world = state_.world;
    Account* account = world.FindAccount(accountName);
    // Computes the proof again from the given password and compares it with the client's. Mode,
    // both nonces, user text and sealed data all go in, which ties the proof to this handshake.
    const auto proved = [&](const std::string& password) {
      return corvale::auth::SameMac(proof.mac, corvale::auth::ProofOf(password, h.hello.mode, h.serverNonce,
                                                                       h.hello.clientNonce, h.hello.user,
                                                                       proof.sealed));
    };
    switch (h.hello.mode) {
      case wire::LoginMode::kSignIn:
        logged.mainCmd = "signin";
        status = !state_.faults.refuseSignIn && account != nullptr && proved(account->config.password) ? 0 : 1;
        ++(status == 0 ? world.Counters().signIns : world.Counters().signInsRefused);
        break;
      case wire::LoginMode::kRegister: {
        logged.mainCmd = "register";
        // A new account has no stored password, so the proof is checked against the one sealed in
        // the message. Status 9, for a name already taken, is given only when the proof and the
        // name have passed; the earlier failures give 1.
        const auto password = h.exchange ? h.exchange->OpenFromClient(h.hello.exchangeKey, proof.sealed) : std::nullopt;
        if (!password || password->empty() || !proved(*password) || !UsableAccountName(accountName)) {
          status = 1;
        } else if (account != nullptr) {
          status = 9;
        } else {
          const ZyCmdPacket options(proof.options);
          world.AddAccount(accountName, *password, options.GetParam("email").GetString());
          ++world.Counters().registrations;
          status = 0;
        }
        break;
      }
      case wire::LoginMode::kChangePassword: {
        logged.mainCmd = "password";
        const auto password = h.exchange ? h.exchange->OpenFromClient(h.hello.exchangeKey, proof.sealed) : std::nullopt;
        // The proof must be made with the old password, while the new one arrives sealed. On
        // failure the status keeps its initial 1. Sessions already signed in are not touched.
        if (account != nullptr && password && !password->empty() && proved(account->config.password)) {
          account->config.password = *password;
          ++world.Counters().passwordChanges;
          status = 0;
        }
        break;
      }
    }
    logged.keys = {{"user", h.hello.user}, {"status", std::to_string(status)}};
    const ZyCmdPacket options(proof.options);
    for (const auto& pair : options.GetParams()) logged.keys.push_back(pair);
    state_.Print(logged);
    world.Log().push_back(std::move(logged));
  }

  wire::Bytes answer;
  wire::LoginResult result;
  result.status = status;
  result.keepAliveMs = static_cast<std::uint32_t>(state_.config.keepAliveMs);
  {
    std::lock_guard lock(mutex_);
    if (status == 0 && h.hello.mode == wire::LoginMode::kSignIn) {
      auto session = std::make_shared<Session>();
      // OnDatagram takes token 0 as no session, and a token in use would overwrite another
      // client's entry, so both are drawn again.
      do {
        session->token = corvale::auth::RandomU32();
      } while (session->token == 0 || sessions_.count(session->token) != 0);
      session->address = from;
      session->sessionId = h.hello.user;
      session->account = accountName;
      session->lastHeardMs = now;
      session->link = std::make_shared<corvale::PeerLink>(
          wire::Head{wire::Type::kPart, session->token, 0},
          [this, from](wire::ByteView datagram) { SendTo(from, datagram); });
      sessions_[session->token] = session;
      counters_.sessions = static_cast<int>(sessions_.size());
      result.token = session->token;
    }
    h.done = true;
    h.answer = wire::EncodeDatagram(wire::Head{wire::Type::kLoginResult, 0, 0}, wire::EncodePayload(result));
    h.exchange.reset();
    answer = h.answer;
    // startedMs is kept, so settling a handshake does not lengthen its life: Tick drops it 15000
    // ms after the Hello.
    handshakes_[key] = std::move(h);
  }
  Answer([this, from, answer] { SendTo(from, answer); });
  state_.Changed();
}

void CloudServer::OnSessionDatagram(const wire::Datagram& datagram, const sockaddr_in& from, std::int64_t now) {
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(datagram.head.token);
    // A token counts only from the address that signed in with it. One from elsewhere is counted
    // as a stranger and gets no reply, and it does not refresh the session's last-heard time.
    if (it == sessions_.end() || !corvale::SameAddress(it->second->address, from)) {
      ++counters_.strangers;
      if (it == sessions_.end() && datagram.head.type == wire::Type::kKeepAlive) {
        // A session we do not know: tell its client at once.
        const wire::Bytes bye = wire::EncodeDatagram(wire::Head{wire::Type::kBye, datagram.head.token, 0},
                                                     wire::EncodePayload(wire::Bye{wire::ByeReason::kUnknownSession}));
        // Sent directly because mutex_ is held here, and Answer would lock it again when a delay
        // is set.
        SendTo(from, bye);
      }
      return;
    }
    session = it->second;
    // Any datagram from the right address keeps the session alive, not just a keep-alive.
    session->lastHeardMs = now;
  }
  switch (datagram.head.type) {
    case wire::Type::kKeepAlive: {
      const auto keepAlive = wire::DecodeKeepAlive(datagram.payload);
      if (!keepAlive) break;
      const wire::Bytes ack = wire::EncodePayload(*keepAlive);
      Answer([session, ack] { session->link->SendRaw(wire::Type::kKeepAliveAck, ack); });
      break;
    }
    case wire::Type::kBye:
      EndSession(session, false);
      break;
    case wire::Type::kPart:
    case wire::Type::kAck:
    case wire::Type::kMedia: {
      std::vector<corvale::LinkEvent> events;
      std::vector<corvale::LinkCompletion> completions;
      // Receive only collects events and completions. They are handled afterwards with mutex_
      // free, since a message may lead to EndSession, which locks it.
      session->link->Receive(datagram, now, events, completions);
      for (auto& event : events) {
        if (const auto* frame = std::get_if<corvale::LinkFrame>(&event)) {
          std::size_t bytes = 0;
          for (const auto& block : frame->blocks) bytes += block.size();
          calls_.OnIncoming(session->token, frame->call, bytes);
        } else {
          OnMessage(session, std::get<corvale::LinkMessage>(event).body);
        }
      }
      for (auto& completion : completions) completion();
      break;
    }
    default:
      break;
  }
}

void CloudServer::OnMessage(const std::shared_ptr<Session>& session, const wire::Bytes& body) {
  const auto app = wire::DecodeAppMessage(body);
  // Text for another app number is dropped without an answer; SendText puts the same 337 on what
  // it sends.
  if (!app || app->app != 337) return;
  std::vector<Action> actions;
  {
    std::lock_guard lock(state_.mutex);
    const SessionView view{session->account, session->sessionId, session->token};
    state_.commands.Handle(view, std::string_view(reinterpret_cast<const char*>(app->text.data()), app->text.size()),
                           actions);
    if (!state_.world.Log().empty()) state_.Print(state_.world.Log().back());
  }
  state_.Changed();
  // Must stay outside the block above: Answer, OpenCall and EndSession lock the state's mutex
  // themselves.
  RunActions(session, actions);
}

void CloudServer::SendText(const std::shared_ptr<Session>& session, const std::string& text) {
  const wire::ByteView view(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  session->link->SendMessage(wire::EncodeBody(wire::AppMessage{337, view}), NowMs());
}

// Returns a copy, so callers can send to or end the sessions without holding mutex_. An empty
// account matches every session, and this holds for a push action too.
std::vector<std::shared_ptr<CloudServer::Session>> CloudServer::SessionsOf(const std::string& account) const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<Session>> out;
  for (const auto& [token, session] : sessions_) {
    if (account.empty() || session->account == account) out.push_back(session);
  }
  return out;
}

void CloudServer::RunActions(const std::shared_ptr<Session>& session, std::vector<Action>& actions) {
  for (Action& action : actions) {
    switch (action.kind) {
      case Action::Kind::kReply:
        Answer([this, session, text = std::move(action.text)] { SendText(session, text); });
        break;
      case Action::Kind::kPush:
        for (const auto& other : SessionsOf(action.account)) {
          // The text is copied for each receiver, whereas a reply has one receiver and can move
          // it.
          Answer([this, other, text = action.text] { SendText(other, text); });
        }
        break;
      case Action::Kind::kOpenCall:
        OpenCall(session, action.callId);
        break;
      case Action::Kind::kCloseCall: {
        calls_.End(action.callId, true);
        std::lock_guard lock(state_.mutex);
        state_.world.Invites().erase(action.callId);
        break;
      }
      case Action::Kind::kEndSession:
        EndSession(session, false);
        break;
    }
  }
}

// Builds the call from its invite under the state's mutex and starts it after the release, when
// the references into the world are no longer used. If the invite, device or recording is missing,
// nothing is sent and no call starts.
void CloudServer::OpenCall(const std::shared_ptr<Session>& session, const std::string& callId) {
  CallSpec spec;
  std::string devid;
  {
    std::lock_guard lock(state_.mutex);
    World& world = state_.world;
    auto it = world.Invites().find(callId);
    if (it == world.Invites().end()) return;
    const Invite& invite = it->second;
    Device* device = world.FindDevice(invite.devid);
    if (device == nullptr) return;
    devid = invite.devid;
    spec.id = callId;
    spec.devid = devid;
    spec.device = invite.echo;
    spec.args = callId;
    // Any value other than 5, 6 and 7 opens video, so an unknown one still starts a call.
    switch (invite.resouce) {
      case 6:
        spec.kind = CallKind::kListen;
        break;
      case 7:
        spec.kind = CallKind::kTalk;
        break;
      case 5: {
        spec.kind = CallKind::kSd;
        const ZyCmdPacket info(invite.videoinfo);
        const SdRecording* recording = world.Recording(*device, info.GetParam("recFile").GetString());
        if (recording == nullptr) return;
        spec.recording = recording->bytes;
        break;
      }
      default:
        spec.kind = CallKind::kVideo;
        spec.video = SourceFor(invite.input, *device, state_.config);
        break;
    }
  }
  // Comes before Start, so that without a delay the status is handed to the link before the call
  // begins.
  Answer([this, session, text = InviteStatus(devid, 19, callId)] { SendText(session, text); });
  calls_.Start(std::move(spec), session);
}

// The invite is erased first, so a second drop of the same call returns false. The result is true
// even if the session is already gone; then only the status message is left out. SendText is
// called directly, so the slow fault does not hold the message back.
bool CloudServer::DropCall(const std::string& callId) {
  std::string devid;
  std::uint32_t token = 0;
  {
    std::lock_guard lock(state_.mutex);
    auto& invites = state_.world.Invites();
    auto it = invites.find(callId);
    if (it == invites.end()) return false;
    devid = it->second.devid;
    token = it->second.token;
    invites.erase(it);
  }
  calls_.End(callId, true);
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(token);
    if (it != sessions_.end()) session = it->second;
  }
  if (session) SendText(session, InviteStatus(devid, 20, callId));
  state_.Changed();
  return true;
}

void CloudServer::EndSession(const std::shared_ptr<Session>& session, bool sayBye) {
  {
    std::lock_guard lock(mutex_);
    // A Bye, a time-out, Stop and DropSessions can all end the same session. Whoever erases the
    // token does the rest, and later callers return here.
    if (sessions_.erase(session->token) == 0) return;
    counters_.sessions = static_cast<int>(sessions_.size());
  }
  // The Bye has to go out before the link is closed.
  if (sayBye) session->link->SendRaw(wire::Type::kBye, wire::EncodePayload(wire::Bye{wire::ByeReason::kEndedByService}));
  std::vector<corvale::LinkCompletion> completions;
  session->link->Close(completions);
  for (auto& completion : completions) completion();
  calls_.EndSink(session->token, false);
  {
    std::lock_guard lock(state_.mutex);
    auto& invites = state_.world.Invites();
    std::erase_if(invites, [&](const auto& item) { return item.second.token == session->token; });
  }
  state_.Changed();
}

// Collects the accounts first and lets go of the state's mutex before SessionsOf takes mutex_. A
// session gets the text once for each listed account that matches its own.
void CloudServer::PushToDevice(const std::string& devid, const std::string& text) {
  std::vector<std::string> accounts;
  {
    std::lock_guard lock(state_.mutex);
    accounts = state_.world.AccountsWith(devid);
  }
  for (const std::string& account : accounts) {
    for (const auto& session : SessionsOf(account)) SendText(session, text);
  }
}

void CloudServer::DropSessions(const std::string& account) {
  for (const auto& session : SessionsOf(account)) EndSession(session, true);
}

// The text goes out exactly as given, without passing through the command handler. False means
// that no session matched.
bool CloudServer::InjectMessage(const std::string& account, const std::string& text) {
  const auto sessions = SessionsOf(account);
  for (const auto& session : sessions) SendText(session, text);
  return !sessions.empty();
}

ServerCounters CloudServer::Counters() const {
  std::lock_guard lock(mutex_);
  return counters_;
}

// Gathers its work under mutex_ and does it after the release, because ending a session or
// handling a message locks mutex_ again. Expired sessions are left out of the link ticks and ended
// afterwards.
void CloudServer::Tick(std::int64_t nowMs) {
  std::vector<std::shared_ptr<Session>> sessions;
  std::vector<std::shared_ptr<Session>> expired;
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [token, session] : sessions_) {
      if (nowMs - session->lastHeardMs >= state_.config.sessionTimeoutMs) {
        expired.push_back(session);
      } else {
        sessions.push_back(session);
      }
    }
    std::erase_if(handshakes_, [&](const auto& item) { return nowMs - item.second.startedMs >= kHandshakeLifeMs; });
    // Only the front is looked at, so delayed answers leave in the order they were queued, even if
    // the delay was shortened in between.
    while (!delayed_.empty() && delayed_.front().dueMs <= nowMs) {
      due.push_back(std::move(delayed_.front().send));
      delayed_.pop_front();
    }
  }
  std::vector<corvale::LinkCompletion> completions;
  for (const auto& session : sessions) {
    std::vector<corvale::LinkEvent> events;
    session->link->Tick(nowMs, events, completions);
    for (auto& event : events) {
      // Only messages are taken from a tick; media frames are counted where datagrams arrive.
      if (const auto* message = std::get_if<corvale::LinkMessage>(&event)) OnMessage(session, message->body);
    }
  }
  for (auto& completion : completions) completion();
  for (const auto& session : expired) EndSession(session, false);
  for (auto& send : due) send();
  calls_.Tick(nowMs);
}

}  // namespace cloudsim
