/*
 * Serves the camera's device protocol over TCP. The accept loop makes a DeviceSession for a
 * connection; its thread runs the login, subscribes to a StreamProducer and then loops, reading
 * client frames, making audio blocks and sending what is due. Pictures, events, audio and
 * keep-alive answers all go through one queue, where Add gives each a release tick that imitates a
 * slow network and SendQueued sends from the front. Only the session's own thread writes to the
 * socket; others add to the queue and signal wake_. A session unsubscribes before its thread ends,
 * and the server ends sessions before producers.
 */
#include "sim/camsim/DeviceServer.h"

#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "platform/media/G711.h"
#include "outside/kerrowin/Protocol.h"
#include "platform/sys/Clock.h"

namespace camsim {
namespace wire = kerrowin::wire;
namespace net = kerrowin::net;
namespace {

using platform::sys::TickMs;

constexpr int kLoginTimeoutMs = 5000;
constexpr int kSilenceLimitMs = 10000;  // the client sends a keep-alive every 2 s
constexpr int kSendTimeoutMs = 3000;
constexpr int kMaxVideoQueued = 3;
constexpr int kMaxHeldVideo = 2048;  // pictures the network's delays hold back
constexpr int kAudioBlockMs = 20;
constexpr std::uint32_t kMaxClientPayload = 64 * 1024;

SharedBytes Share(std::vector<std::uint8_t> bytes) {
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

}  // namespace

// ---- session ----

DeviceSession::DeviceSession(CameraState& state, DeviceServer& server, net::Fd socket)
    : state_(state), server_(server), socket_(std::move(socket)) {}

// The thread runs on this object, so it has to be stopped and joined before the members go;
// destroying a joinable std::thread would end the program.
DeviceSession::~DeviceSession() {
  RequestStop();
  Join();
}

void DeviceSession::Start() { thread_ = std::thread([this] { Run(); }); }

void DeviceSession::RequestStop() {
  // The flag is set before the signal, so the thread that wakes finds it set.
  stop_ = true;
  wake_.Signal();
}

void DeviceSession::Join() {
  if (thread_.joinable()) thread_.join();
}

void DeviceSession::OnVideo(SharedBytes message) { Add(std::move(message), true); }

void DeviceSession::Queue(SharedBytes message) { Add(std::move(message), false); }

void DeviceSession::Add(SharedBytes message, bool video) {
  {
    std::lock_guard lock(queueMutex_);
    // A client that cannot keep up loses its oldest pictures, not the link;
    // the pictures the network holds back are not lost for that (up to
    // kMaxHeldVideo of them), nor once it hands them over all at once.
    const std::int64_t now = TickMs();
    // Only pictures already due and never held back count against a slow client. With three of
    // those waiting, a fourth pushes out the oldest of them. With fewer, nothing is dropped until
    // 2048 pictures are queued in all; then the oldest picture goes, held or not. Events, audio
    // and answers are never dropped here.
    if (video && videoQueued_ >= kMaxVideoQueued) {
      int handedOver = 0;
      for (const Outgoing& queued : queue_) handedOver += queued.video && !queued.heldBack && queued.releaseTick <= now;
      const bool slow = handedOver >= kMaxVideoQueued;
      if (slow || videoQueued_ >= kMaxHeldVideo) {
        for (auto it = queue_.begin(); it != queue_.end(); ++it) {
          if (it->video && (!slow || (!it->heldBack && it->releaseTick <= now))) {
            queue_.erase(it);
            --videoQueued_;
            break;
          }
        }
      }
    }
    const std::int64_t release = ReleaseTick(video);
    queue_.push_back({std::move(message), video, release, release > now});
    if (video) ++videoQueued_;
  }
  wake_.Signal();
}

// Builds the tick in steps: now, plus a random delay, plus the rest of a stall if the result falls
// in one, then no earlier than the last release. The generator has a fixed seed, so a session's
// sequence of random draws repeats from run to run.
std::int64_t DeviceSession::ReleaseTick(bool video) {
  const CameraConfig& config = state_.Config();
  std::int64_t release = TickMs();
  if (config.randomDelayMs > 0) release += std::uniform_int_distribution<int>(0, config.randomDelayMs)(delay_);
  if (config.stallMs > 0 && config.stallEverySeconds > 0) {
    // The stalls begin a period into the session and once a period after.
    const std::int64_t every = static_cast<std::int64_t>(config.stallEverySeconds) * 1000;
    const std::int64_t since = release - sessionStart_;
    const std::int64_t into = since % every;
    // With a stall of 500 ms every 10 s, a message due 10100 ms into the session is 100 ms into
    // the stall and gets 400 ms more, so it leaves at 10500. The first test keeps the session's
    // opening free of a stall.
    if (since >= every && into < config.stallMs) release += config.stallMs - into;
  }
  // SendQueued looks only at the front, so release ticks must not fall along the queue; a short
  // random delay after a long one is raised to the earlier tick.
  release = std::max(release, lastRelease_);
  if (config.burstPictures > 1) {
    // In burst mode other messages wait with the pictures, which keeps their order. With
    // burstPictures at 3, the first two pictures and whatever is queued between them stay at
    // kHeld; the third picture sets one common tick for them all, its own included.
    if (!video || ++burstHeld_ < config.burstPictures) return kHeld;
    burstHeld_ = 0;
    for (Outgoing& queued : queue_) {
      if (queued.releaseTick == kHeld) queued.releaseTick = release;
    }
  }
  lastRelease_ = release;
  return release;
}

bool DeviceSession::Send(const std::vector<std::uint8_t>& bytes) {
  return net::SendAll(socket_.get(), bytes, kSendTimeoutMs, &wake_, &stop_) && !stop_;
}

// Returns true when nothing more is due and false when sending failed or the session is stopping.
// The message is taken out under the lock but sent without it, so a slow socket does not block the
// producer or the server while they add to the queue.
bool DeviceSession::SendQueued(std::int64_t* nextRelease) {
  *nextRelease = kNever;
  for (;;) {
    SharedBytes message;
    {
      std::lock_guard lock(queueMutex_);
      if (queue_.empty()) return true;
      Outgoing& front = queue_.front();
      if (front.releaseTick > TickMs()) {
        *nextRelease = front.releaseTick;
        return true;
      }
      message = std::move(front.message);
      // Kept in step with queue_ by hand; Add relies on this count to decide when to look for
      // pictures to drop.
      if (front.video) --videoQueued_;
      queue_.pop_front();
    }
    if (!Send(*message)) return false;
  }
}

bool DeviceSession::ReadFrame(wire::FrameReader& reader, std::int64_t deadlineMs, wire::FrameView* frame) {
  for (;;) {
    // Asks the reader before waiting: one recv can bring several frames, and poll would not report
    // bytes already read.
    if (auto next = reader.Next()) {
      *frame = *next;
      return true;
    }
    if (reader.Failed() || stop_) return false;
    const std::int64_t left = deadlineMs - TickMs();
    if (left <= 0) return false;
    pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) return false;
    // Cleared before stop_ is tested. In the other order, a stop arriving between the two would
    // have its signal wiped and go unnoticed until poll returned for another reason.
    if (fds[1].revents) wake_.Clear();
    if (stop_) return false;
    if (fds[0].revents) {
      auto space = reader.Space(16 * 1024);
      const ssize_t n = ::recv(socket_.get(), space.data(), space.size(), MSG_DONTWAIT);
      if (n == 0) return false;
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      if (n > 0) reader.Commit(static_cast<std::size_t>(n));
    }
  }
}

// Runs hello, challenge, proof and result in that order. A refusal sends a status and counts in
// LoginsRefused; a client that times out or disconnects before its frame arrives is not counted.
bool DeviceSession::Login(wire::FrameReader& reader, int* channel, int* stream) {
  const CameraConfig& config = state_.Config();
  // One deadline covers both frames: a hello that takes 4 s leaves about 1 s for the proof.
  const std::int64_t deadline = TickMs() + kLoginTimeoutMs;
  auto refuse = [&](wire::LoginStatus status) {
    wire::LoginResult result;
    result.status = status;
    result.cameraName = config.name;
    Send(wire::Encode(result));
    state_.LoginRefused();
    return false;
  };
  wire::FrameView frame;
  if (!ReadFrame(reader, deadline, &frame)) return false;
  const auto hello = frame.type == wire::MessageType::kHello ? wire::DecodeHello(frame.payload) : std::nullopt;
  if (!hello) return refuse(wire::LoginStatus::kBadRequest);
  // Tested after the hello is read, so the client gets a refusal it can decode instead of a bare
  // disconnect.
  if (state_.RefusingLogins()) return refuse(wire::LoginStatus::kRefused);
  // Channels count from 1. Stream 0 is the main stream and 1 the other, so larger values are
  // turned down.
  if (hello->channel < 1 || hello->channel > config.channels || hello->stream > 1) {
    return refuse(wire::LoginStatus::kNoChannel);
  }
  const wire::Challenge challenge{wire::RandomNonce(), wire::kDigestHmacSha256};
  if (!Send(wire::Encode(challenge))) return false;
  if (!ReadFrame(reader, deadline, &frame)) return false;
  const auto proof = frame.type == wire::MessageType::kProof ? wire::DecodeProof(frame.payload) : std::nullopt;
  if (!proof) return refuse(wire::LoginStatus::kBadRequest);
  const auto password = state_.PasswordOf(hello->user);
  // An unknown user costs the same digest as a wrong password.
  const wire::Digest expected = wire::LoginDigest(password.value_or(std::string()), challenge.serverNonce, *hello);
  // An unknown user is refused whatever the digests say, with the same status as a wrong password.
  if (!password || !wire::DigestsEqual(expected, proof->mac)) return refuse(wire::LoginStatus::kUnauthorised);

  StreamProducer& producer = server_.Producer(hello->channel, hello->stream == 0);
  wire::LoginResult result;
  result.status = wire::LoginStatus::kOk;
  result.channelCount = static_cast<std::uint8_t>(config.channels);
  result.width = static_cast<std::uint16_t>(producer.Width());
  result.height = static_cast<std::uint16_t>(producer.Height());
  result.frameRate = static_cast<std::uint16_t>(config.frameRate);
  result.videoCodec = wire::kVideoCodecJpeg;
  result.audioCodec = config.audio ? wire::kAudioCodecG711Ulaw : wire::kAudioCodecNone;
  result.audioRate = config.audio ? 8000 : 0;
  result.cameraName = config.name;
  // Counted and marked with its channel before the client hears of it, so
  // that events raised once the client is connected reach it.
  channel_ = hello->channel;
  logEntry_ = state_.SessionStarted(hello->channel, hello->stream);
  *channel = hello->channel;
  *stream = hello->stream;
  if (!Send(wire::Encode(result))) {
    // Run returns early after a failed login and never reaches its own SessionEnded, so the
    // session just counted is closed here.
    state_.SessionEnded(logEntry_);
    return false;
  }
  return true;
}

void DeviceSession::Run() {
  net::SetNonBlocking(socket_.get(), true);
  wire::FrameReader reader(kMaxClientPayload);
  int channel = 0, stream = 0;
  if (!Login(reader, &channel, &stream)) {
    finished_ = true;
    return;
  }
  const bool audio = state_.Config().audio;
  {
    // An event may already be queued from the server's thread, because channel_ was set during the
    // login; the schedule is therefore written under the lock.
    std::lock_guard lock(queueMutex_);
    sessionStart_ = TickMs();
  }
  StreamProducer& producer = server_.Producer(channel, stream == 0);
  producer.Subscribe(this);

  std::int64_t lastReceive = TickMs();
  std::int64_t nextAudio = TickMs();
  std::uint32_t audioSequence = 0;
  double phase = 0;
  std::int64_t nextRelease = kNever;
  for (;;) {
    const std::int64_t now = TickMs();
    // Sleeps until the next audio block or held message, whichever is first: with audio due in 12
    // ms and a release in 5, poll gets 5. The cap of 200 ms keeps the silence check running on an
    // idle link, and clamping comes before the cast because kNever does not fit an int.
    const std::int64_t due = std::min(audio ? nextAudio : now + 200, nextRelease);
    const int timeout = static_cast<int>(std::clamp<std::int64_t>(due - now, 0, 200));
    pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
    if (::poll(fds, 2, timeout) < 0 && errno != EINTR) break;
    if (fds[1].revents) wake_.Clear();
    if (stop_) break;
    bool open = true;
    if (fds[0].revents) {
      auto space = reader.Space(16 * 1024);
      const ssize_t n = ::recv(socket_.get(), space.data(), space.size(), MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) open = false;
      if (n > 0) {
        reader.Commit(static_cast<std::size_t>(n));
        lastReceive = TickMs();
      }
      while (auto frame = reader.Next()) {
        switch (frame->type) {
          case wire::MessageType::kKeepAlive:
            if (const auto keepAlive = wire::DecodeKeepAlive(frame->payload)) {
              // The answer is queued, not sent directly, so it meets the same delays and order as
              // the rest.
              Queue(Share(wire::EncodeKeepAlive(wire::MessageType::kKeepAliveAck, *keepAlive)));
            }
            break;
          case wire::MessageType::kPtz:
            if (const auto ptz = wire::DecodePtz(frame->payload)) {
              state_.AddPtz({channel, ptz->command, ptz->value1, ptz->value2});
            }
            break;
          case wire::MessageType::kTalk:
            if (const auto talk = wire::DecodeAudio(frame->payload)) state_.AddTalk(channel, talk->data.size());
            break;
          default:
            break;
        }
      }
      if (reader.Failed()) open = false;
    }
    // Any received bytes renew lastReceive, not just keep-alives.
    if (!open || TickMs() - lastReceive > kSilenceLimitMs) break;
    if (audio && TickMs() >= nextAudio) {
      // A 440 Hz tone, 20 ms a block.
      std::int16_t samples[8000 * kAudioBlockMs / 1000];
      for (auto& s : samples) {
        s = static_cast<std::int16_t>(6000 * std::sin(phase));
        // Phase carries over from block to block, so the tone has no jump at their edges; taking
        // off whole turns keeps it small in a long session.
        phase += 2 * M_PI * 440 / 8000;
        if (phase > 2 * M_PI) phase -= 2 * M_PI;
      }
      const auto coded = platform::media::g711::EncodeUlaw(samples);
      wire::Audio block;
      block.codec = wire::kAudioCodecG711Ulaw;
      block.sampleRate = 8000;
      block.sequence = audioSequence++;
      block.timestampMs = state_.ClockAtTick(TickMs());
      block.data = coded;
      Queue(Share(wire::EncodeAudio(wire::MessageType::kAudio, block)));
      // Steps from the planned time, not from now, so small delays do not add up: a loop 60 ms
      // late sends the missed blocks in quick passes. More than a second behind, the plan restarts
      // at the present and the gap is not filled.
      nextAudio += kAudioBlockMs;
      if (TickMs() - nextAudio > 1000) nextAudio = TickMs();  // fell far behind
    }
    if (!SendQueued(&nextRelease)) break;
  }
  // The producer holds a plain pointer to this session, so it must let go before the thread ends.
  // finished_ comes last, since it tells the server the session can be reaped.
  producer.Unsubscribe(this);
  ::shutdown(socket_.get(), SHUT_RDWR);
  state_.SessionEnded(logEntry_);
  finished_ = true;
}

// ---- server ----

DeviceServer::DeviceServer(CameraState& state) : state_(state) {}

DeviceServer::~DeviceServer() { Stop(); }

bool DeviceServer::Start(std::string* error) {
  const CameraConfig& config = state_.Config();
  const auto address = net::Ipv4Address(config.address, config.devicePort);
  if (!address) {
    if (error) *error = "bad address " + config.address;
    return false;
  }
  listener_ = net::ListenTcp(*address);
  if (!listener_.valid()) {
    if (error) *error = "cannot listen on " + config.address + ":" + std::to_string(config.devicePort);
    return false;
  }
  // Read back from the socket, so with devicePort 0 Port() gives the port the system chose.
  port_ = net::PortOf(*net::LocalAddress(listener_.get()));
  thread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

// The accept thread is joined first so no session can appear after Reap(true). Sessions go before
// producers because they unsubscribe through a reference to one. The destructor calls this again,
// which then finds nothing left to join.
void DeviceServer::Stop() {
  stop_ = true;
  wake_.Signal();
  if (thread_.joinable()) thread_.join();
  Reap(true);
  std::map<std::pair<int, bool>, std::unique_ptr<StreamProducer>> producers;
  {
    std::lock_guard lock(producersMutex_);
    producers.swap(producers_);
  }
  producers.clear();  // stops and joins each
  listener_.Reset();
}

// The reference holds until Stop(): entries are not erased earlier, and the map owns producers by
// pointer.
StreamProducer& DeviceServer::Producer(int channel, bool mainStream) {
  std::lock_guard lock(producersMutex_);
  auto& producer = producers_[{channel, mainStream}];
  if (!producer) producer = std::make_unique<StreamProducer>(state_, channel, mainStream);
  return *producer;
}

void DeviceServer::RaiseEvent(int channel, std::uint16_t code, int value) {
  const wire::Event event{code, static_cast<std::uint8_t>(channel), value};
  const SharedBytes message = Share(wire::Encode(event));
  std::lock_guard lock(sessionsMutex_);
  for (const auto& session : sessions_) {
    // A session that has not passed its login still has channel 0, so an event for a real channel
    // skips it. The sessions share one encoded message.
    if (!session->Finished() && session->Channel() == channel) session->Queue(message);
  }
}

void DeviceServer::DropConnections() {
  std::lock_guard lock(sessionsMutex_);
  // Only asks them to stop; the accept loop joins and removes them on a later pass, and the server
  // goes on accepting.
  for (const auto& session : sessions_) session->RequestStop();
}

// Moves the sessions out under the lock and joins them outside it, so RaiseEvent and
// DropConnections do not wait for a thread to end. All are told to stop before the first join, so
// they wind down side by side.
void DeviceServer::Reap(bool all) {
  std::vector<std::unique_ptr<DeviceSession>> done;
  {
    std::lock_guard lock(sessionsMutex_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      if (all || (*it)->Finished()) {
        done.push_back(std::move(*it));
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& session : done) session->RequestStop();
  done.clear();  // joins each
}

void DeviceServer::AcceptLoop() {
  while (!stop_) {
    pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
    // The timeout lets finished sessions be reaped within about half a second even when nobody
    // connects.
    if (::poll(fds, 2, 500) < 0 && errno != EINTR) break;
    if (fds[1].revents) wake_.Clear();
    if (stop_) break;
    Reap(false);
    if (fds[0].revents & POLLIN) {
      net::Fd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client.valid()) continue;
      // Without TCP_NODELAY the system may hold small messages, such as 20 ms audio blocks, to
      // merge them.
      const int one = 1;
      ::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // Known to the server before it can answer its login: an event raised
      // the moment the client is in must find it.
      auto session = std::make_unique<DeviceSession>(state_, *this, std::move(client));
      // Taken before the pointer is moved away. The object outlives the use below because sessions
      // are removed on this thread, or in Stop() after this thread is joined.
      DeviceSession& started = *session;
      {
        std::lock_guard lock(sessionsMutex_);
        sessions_.push_back(std::move(session));
      }
      started.Start();
    }
  }
}

}  // namespace camsim
