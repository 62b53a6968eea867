/*
 * Keeps the link to one camera channel on a thread of its own: Run repeats Attempt, which
 * connects, logs in and then stays in Stream until the link ends, and waits between attempts.
 * Stream reads frames and hands pictures and sound to the recordings, the snapshots, the decoder
 * and the speaker. Calls from other threads do not touch the socket: they leave commands in
 * outgoing_ and paths in snapshots_, each under its own mutex, and signal wake_ so that the poll
 * returns. State changes and events go to the caller's callback through Report, with no mutex of
 * this class held. Close stops the thread before it takes down what the thread uses.
 */
#include "outside/kerrowin/Connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/media/G711.h"
#include "platform/media/PicturePlacement.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Log.h"
#include "platform/sys/TextLimit.h"

namespace kerrowin {
namespace {

// The clock of every deadline, arrival and wait in this code. The time stamps of talk audio come
// from NowMs instead, so the two must not be compared.
std::int64_t Tick() { return platform::sys::ProcessClock().TickMs(); }

int EventCodeOf(std::uint16_t wireCode) {
  switch (wireCode) {
    case wire::kEventMotionStart: return KERROWIN_EVENT_MOTION_START;
    case wire::kEventMotionEnd: return KERROWIN_EVENT_MOTION_END;
    case wire::kEventVideoLoss: return KERROWIN_EVENT_VIDEO_LOSS;
    case wire::kEventAlarmInput: return KERROWIN_EVENT_ALARM_INPUT;
    // HandleEvent drops an event whose code comes back negative.
    default: return -1;
  }
}

int FailReasonOf(wire::LoginStatus status) {
  switch (status) {
    case wire::LoginStatus::kUnauthorised: return KERROWIN_FAIL_UNAUTHORISED;
    case wire::LoginStatus::kRefused: return KERROWIN_FAIL_REFUSED;
    case wire::LoginStatus::kNoChannel: return KERROWIN_FAIL_NO_CHANNEL;
    // kOk lands here as well, so callers test for it first.
    default: return KERROWIN_FAIL_PROTOCOL;
  }
}

// Tells whether a command may be sent with these values. The range tests rely on the order of the
// command constants. A stop takes any values, the movements look only at value1 (1 to 63), and the
// presets only at value2: preset 0 is refused, 255 passes.
bool ValidPtz(int command, int value1, int value2) {
  if (command == KERROWIN_PTZ_STOP) return true;
  if (command >= KERROWIN_PTZ_UP && command <= KERROWIN_PTZ_IRIS_OPEN) return value1 >= 1 && value1 <= 63;
  if (command >= KERROWIN_PTZ_GOTO_PRESET && command <= KERROWIN_PTZ_SET_PRESET) return value2 >= 1 && value2 <= 255;
  if (command == KERROWIN_PTZ_START_CRUISE) return value1 >= 0 && value1 <= 59 && value2 >= 0 && value2 <= 3;
  return false;
}

constexpr std::size_t kMaxOutgoing = 64;
constexpr std::size_t kMaxSnapshots = 8;

}  // namespace

// The report function given to files_ keeps `this`, which is why Close must detach the files
// before the object goes. Its path pointer is good only during the callback. files_ is built from
// address_ and channel_, and members are initialised in the order of their declaration, so those
// two must be declared before it.
Connection::Connection(KerrowinHandle handle, const TNetLoginInfo& info, ConnectionSettings settings,
                       std::shared_ptr<DecodePool> decoders, std::shared_ptr<RecordFiles> files)
    : handle_(handle),
      login_(info),
      settings_(settings),
      address_(platform::sys::FieldText(info.address, sizeof info.address)),
      user_(platform::sys::FieldText(info.loginName, sizeof info.loginName)),
      password_(platform::sys::FieldText(info.password, sizeof info.password)),
      channel_(info.channelNo == 0 ? 1 : info.channelNo),
      stream_(static_cast<std::uint8_t>(info.streamType)),
      video_(handle, info.context, std::move(decoders)),
      files_(RecordWriter::Make(
          address_ + " channel " + std::to_string(channel_),
          [this](int code, const std::string& path) { Report(code, reinterpret_cast<intptr_t>(path.c_str())); },
          std::move(files))) {}

Connection::~Connection() { Close(); }

void Connection::Start() {
  thread_ = std::thread([this] { Run(); });
  threadId_ = thread_.get_id();
}

// True on the threads that run this connection's work or its reports. Close joins the connection
// thread, and a thread cannot join itself, so a caller can ask here first.
bool Connection::IsOwnThread() const {
  const auto self = std::this_thread::get_id();
  return self == threadId_.load() || video_.OnDecodeThread() || files_->InReport();
}

void Connection::Close() {
  // Set before the signal, so that the thread finds it when the signal wakes it.
  stop_ = true;
  wake_.Signal();
  // Joined before anything else is closed: from here on no frame can reach the decoder, the
  // speaker or the files. The test lets Close run twice, as it does when the destructor follows an
  // explicit call.
  if (thread_.joinable()) thread_.join();
  video_.Stop();
  {
    std::lock_guard lock(talkMutex_);
    talk_.Close();
  }
  {
    std::lock_guard lock(soundMutex_);
    sound_.Close();
  }
  // What was read before the stop goes into its files in its turn.
  files_->Detach();
  std::lock_guard lock(snapshotMutex_);
  // Snapshots still waiting are dropped without a report, since Report is silent once the stop is
  // set.
  snapshots_.clear();
}

int Connection::State() const {
  std::lock_guard lock(stateMutex_);
  // The unauthorised case is a state of its own only for callers who ask; the callback gets the
  // plain failed state with the reason as its value.
  if (state_ == KERROWIN_STATE_FAILED && failReason_ == KERROWIN_FAIL_UNAUTHORISED) return KERROWIN_STATE_UNAUTHORISED;
  return state_;
}

// Fills `out` in any case and returns whether the picture size is known. Before the first login
// the size, rate and codec stay zero while the counters are already valid.
bool Connection::VideoInfo(KerrowinVideoInfo* out) const {
  KerrowinVideoInfo info{};
  info.channelNo = channel_;
  info.streamType = stream_;
  info.framesReceived = framesReceived_.load();
  // Pictures refused on arrival and pictures the decoder failed on are counted in different places
  // and added here.
  info.framesDropped = framesDropped_.load() + video_.DecodeErrors();
  info.framesShown = video_.FramesShown();
  bool known = false;
  {
    std::lock_guard lock(stateMutex_);
    if (info_) {
      info.width = info_->width;
      info.height = info_->height;
      info.frameRate = info_->frameRate;
      info.codec = info_->videoCodec;
      known = info_->width != 0 && info_->height != 0;
    }
  }
  *out = info;
  return known;
}

// ---- requests from the caller's thread ----

int Connection::StartRecord(RecordKind kind, const std::string& path, int seconds) {
  // A length of 0 seconds is accepted; only a negative one is refused.
  if (path.empty() || seconds < 0) return 0;
  AviFormat format;
  int announced = 0;
  {
    std::lock_guard lock(stateMutex_);
    // The format comes from the login result, so recording needs a link that is up. The lock
    // covers only the copying and is released before the file is opened.
    if (state_ != KERROWIN_STATE_CONNECTED || !info_) return 0;
    format.width = info_->width;
    format.height = info_->height;
    announced = info_->frameRate;
    format.audio = info_->audioCodec == wire::kAudioCodecG711Ulaw;
    format.audioRate = info_->audioRate > 0 ? info_->audioRate : 8000;
  }
  format.frameRate = RecordRate(announced);
  // The file is made here, on the caller's thread, so that a path that
  // cannot be written is refused at once; its header is written by the
  // files' thread, so that the caller never waits for a slow drive.
  if (!platform::media::AviFormatUsable(format, nullptr)) return 0;
  auto output = platform::media::OpenAviFile(path, nullptr);
  if (!output) return 0;
  files_->Begin(kind, std::move(output), format, path, seconds, Tick());
  return 1;
}

int Connection::StopRecord(RecordKind kind) { return files_->End(kind) ? 1 : 0; }

// A camera that announces a rate no camera sends (none, or tens of
// thousands a second) still records: its file is made for the rate its
// pictures arrive at, or 25 a second when none has arrived for long enough
// to tell, and the pictures go where they were taken either way.
int Connection::RecordRate(int announced) {
  if (announced >= 1 && announced <= platform::media::PicturePlacement::kMaxFrameRate) return announced;
  const int measured = arrivalRate_.load();
  // A measured 0 means that no rate is known yet, or less than one picture every two seconds; both
  // give 25.
  const int rate = measured >= 1 ? std::min(measured, platform::media::PicturePlacement::kMaxFrameRate) : 25;
  // The exchange lets only the first caller through, so the warning is written once per connection
  // and not for each recording.
  if (!rateLogged_.exchange(true)) {
    platform::sys::LogWarning("camera " + address_ + " channel " + std::to_string(channel_) + " announces " +
                              std::to_string(announced) + " pictures a second, outside 1-" +
                              std::to_string(platform::media::PicturePlacement::kMaxFrameRate) +
                              "; its recordings are made for " + std::to_string(rate) +
                              (measured >= 1 ? " a second, the rate its pictures arrive at" : " a second"));
  }
  return rate;
}

// Measures the arrival rate over windows of at least two seconds, counting the gaps between
// pictures and rounding to the nearest whole number. With a picture every 40 ms the 51st closes
// the window at 2000 ms: (50 * 1000 + 1000) / 2000 gives 25.
void Connection::MeasureRate(std::int64_t arrivalTick) {
  constexpr std::int64_t kWindowMs = 2000;
  // Starts a window for the first picture of a link, where the start is -1, or when the tick lies
  // before the start.
  if (rateWindowStart_ < 0 || arrivalTick < rateWindowStart_) {
    rateWindowStart_ = arrivalTick;
    rateWindowCount_ = 0;
  }
  ++rateWindowCount_;
  const std::int64_t span = arrivalTick - rateWindowStart_;
  if (span < kWindowMs) return;
  // The pictures before this one, over the time they took.
  arrivalRate_ = static_cast<int>((static_cast<std::int64_t>(rateWindowCount_ - 1) * 1000 + span / 2) / span);
  // The picture that closes a window also opens the next, so no gap between two pictures is left
  // out.
  rateWindowStart_ = arrivalTick;
  rateWindowCount_ = 1;
}

// Only queues the request: 1 means accepted, not written. The next picture to arrive serves it in
// HandleVideo; if none comes within kSnapshotWaitMs, ServiceRequests reports the failure.
int Connection::Snapshot(const std::string& path) {
  if (path.empty() || State() != KERROWIN_STATE_CONNECTED) return 0;
  {
    std::lock_guard lock(snapshotMutex_);
    if (snapshots_.size() >= kMaxSnapshots) return 0;
    snapshots_.push_back({path, Tick() + kSnapshotWaitMs});
  }
  // The thread may be in a poll timed before this request existed; the signal makes it work out
  // its timeout again with the new deadline.
  wake_.Signal();
  return 1;
}

// A return of 1 means that the command was queued, not that the camera got it.
int Connection::Ptz(int command, int value1, int value2) {
  if (!ValidPtz(command, value1, value2) || State() != KERROWIN_STATE_CONNECTED) return 0;
  Queue(wire::Encode(wire::Ptz{command, value1, value2}), false);
  return 1;
}

int Connection::SoundOn() {
  bool open = false;
  {
    std::lock_guard lock(soundMutex_);
    open = sound_.Open(8000);
  }
  if (open) {
    // Sound is heard as it comes: the connection thread stops gathering.
    soundPlaying_ = true;
    // Without the signal the thread would keep its raised low mark until the current poll ends,
    // and the first sound would come late.
    wake_.Signal();
  }
  return open ? 1 : 0;
}

int Connection::SoundOff() {
  {
    std::lock_guard lock(soundMutex_);
    sound_.Close();
  }
  soundPlaying_ = false;
  wake_.Signal();
  return 1;
}

int Connection::TalkOn() {
  std::lock_guard lock(talkMutex_);
  // The function keeps `this` and is used for as long as talk_ is open, so Close shuts talk_
  // before the connection goes.
  const bool open = talk_.Open(8000, [this](std::span<const std::int16_t> samples) {
    wire::Audio audio;
    audio.codec = wire::kAudioCodecG711Ulaw;
    audio.sampleRate = 8000;
    // The number is taken before Queue decides, so a block dropped from a full queue leaves a gap
    // in the sequence.
    audio.sequence = talkSequence_++;
    audio.timestampMs = platform::sys::ProcessClock().NowMs();
    const auto coded = platform::media::g711::EncodeUlaw(samples);
    audio.data = coded;
    Queue(wire::EncodeAudio(wire::MessageType::kTalk, audio), true);
  });
  return open ? 1 : 0;
}

int Connection::TalkOff() {
  std::lock_guard lock(talkMutex_);
  talk_.Close();
  return 1;
}

// With 64 messages waiting, talk audio is thrown away, while a command is still taken and pushes
// out the oldest message, whatever that is.
void Connection::Queue(std::vector<std::uint8_t> bytes, bool droppable) {
  {
    std::lock_guard lock(outMutex_);
    if (outgoing_.size() >= kMaxOutgoing) {
      if (droppable) return;  // talk audio that cannot go out in time is not worth keeping
      outgoing_.pop_front();
    }
    outgoing_.push_back(std::move(bytes));
  }
  wake_.Signal();
}

// ---- the connection thread ----

void Connection::Run() {
  while (!Stopping()) {
    SetState(KERROWIN_STATE_CONNECTING, 0);
    const AttemptEnd end = Attempt();
    if (end == AttemptEnd::kStopped || Stopping()) break;
    {
      std::lock_guard lock(outMutex_);
      outgoing_.clear();  // commands for a link that is gone
    }
    // These requests were made for the link that has just ended, so they fail now and do not wait
    // for a picture from the next one.
    FailSnapshots();
    if (end == AttemptEnd::kLost) {
      SetState(KERROWIN_STATE_LOST, 0);
      // A link that had been up is tried again after at most 200 ms; an attempt that failed waits
      // the full interval.
      WaitInterruptible(std::min(200, settings_.reconnectIntervalMs));
    } else {
      int reason;
      {
        std::lock_guard lock(stateMutex_);
        // Copied out under the lock, because SetState takes the same mutex and then calls the
        // caller.
        reason = failReason_;
      }
      SetState(KERROWIN_STATE_FAILED, reason);
      WaitInterruptible(settings_.reconnectIntervalMs);
    }
  }
}

Connection::AttemptEnd Connection::Attempt() {
  // Stores the reason before returning kFailed; Run reads it from there for its report.
  auto fail = [this](int reason) {
    std::lock_guard lock(stateMutex_);
    failReason_ = reason;
    return AttemptEnd::kFailed;
  };
  const auto address = net::ResolveIpv4(address_, static_cast<std::uint16_t>(login_.port));
  if (!address) return fail(KERROWIN_FAIL_UNREACHABLE);
  net::Fd socket;
  switch (net::ConnectTcp(*address, settings_.connectTimeoutMs, wake_, stop_, socket)) {
    case net::ConnectResult::kConnected: break;
    case net::ConnectResult::kInterrupted:
      if (Stopping()) return AttemptEnd::kStopped;
      return fail(KERROWIN_FAIL_UNREACHABLE);
    default: return fail(KERROWIN_FAIL_UNREACHABLE);
  }
  // One reader serves both steps: bytes that arrive behind the login result stay in it and are the
  // first that Stream handles.
  wire::FrameReader reader;
  const AttemptEnd login = Login(socket.get(), reader);
  if (login != AttemptEnd::kLoggedIn) return login;
  return Stream(socket.get(), reader);
}

// Hello, challenge, proof, result: kLoggedIn, kFailed (failReason_ says why)
// or kStopped.
Connection::AttemptEnd Connection::Login(int fd, wire::FrameReader& reader) {
  auto fail = [this](int reason) {
    std::lock_guard lock(stateMutex_);
    failReason_ = reason;
    return AttemptEnd::kFailed;
  };
  // One deadline for the whole exchange, so a camera that answers the hello late leaves less time
  // for the proof.
  const std::int64_t deadline = Tick() + settings_.connectTimeoutMs;
  wire::Hello hello;
  hello.channel = channel_;
  hello.stream = stream_;
  hello.clientNonce = wire::RandomNonce();
  // The name is cut before the digest is made from this same hello, so the digest covers the name
  // as it was sent.
  hello.user = std::string(platform::sys::CutUtf8(user_, wire::kMaxUserBytes));
  if (!Send(fd, wire::Encode(hello))) return Stopping() ? AttemptEnd::kStopped : fail(KERROWIN_FAIL_UNREACHABLE);

  std::vector<std::uint8_t> payload;
  // The camera may answer the hello with a refusal at once.
  if (!WaitFrame(fd, reader, deadline, wire::MessageType::kChallenge, payload)) {
    if (Stopping()) return AttemptEnd::kStopped;
    // The payload is empty unless a login result came in place of the challenge. A result of kOk
    // at this point is out of turn and ends as a failure below.
    if (auto result = wire::DecodeLoginResult(payload); result && result->status != wire::LoginStatus::kOk) {
      return fail(FailReasonOf(result->status));
    }
    return fail(reader.Failed() ? KERROWIN_FAIL_PROTOCOL : KERROWIN_FAIL_UNREACHABLE);
  }
  const auto challenge = wire::DecodeChallenge(payload);
  if (!challenge || challenge->digest != wire::kDigestHmacSha256) return fail(KERROWIN_FAIL_PROTOCOL);
  const wire::Proof proof{wire::LoginDigest(password_, challenge->serverNonce, hello)};
  if (!Send(fd, wire::Encode(proof))) return Stopping() ? AttemptEnd::kStopped : fail(KERROWIN_FAIL_UNREACHABLE);
  // Here the login result is the wanted type, so a refusal comes back as true and its status is
  // looked at further down.
  if (!WaitFrame(fd, reader, deadline, wire::MessageType::kLoginResult, payload)) {
    if (Stopping()) return AttemptEnd::kStopped;
    return fail(reader.Failed() ? KERROWIN_FAIL_PROTOCOL : KERROWIN_FAIL_UNREACHABLE);
  }
  const auto result = wire::DecodeLoginResult(payload);
  if (!result) return fail(KERROWIN_FAIL_PROTOCOL);
  if (result->status != wire::LoginStatus::kOk) return fail(FailReasonOf(result->status));
  if (result->videoCodec != wire::kVideoCodecJpeg) return fail(KERROWIN_FAIL_PROTOCOL);
  {
    std::lock_guard lock(stateMutex_);
    info_ = *result;
    failReason_ = 0;
  }
  return AttemptEnd::kLoggedIn;
}

// Waits for a frame of the wanted type until the deadline. A login result of
// another status is handed back in `payload` with false.
bool Connection::WaitFrame(int fd, wire::FrameReader& reader, std::int64_t deadline, wire::MessageType wanted,
                           std::vector<std::uint8_t>& payload) {
  payload.clear();
  for (;;) {
    // Frames already in the reader are used up before the poll, which knows only of bytes still in
    // the socket. Types that are not expected here are skipped.
    while (auto frame = reader.Next()) {
      if (frame->type == wanted) {
        payload.assign(frame->payload.begin(), frame->payload.end());
        return true;
      }
      if (frame->type == wire::MessageType::kLoginResult) {
        payload.assign(frame->payload.begin(), frame->payload.end());
        return false;
      }
    }
    if (reader.Failed() || Stopping()) return false;
    const std::int64_t left = deadline - Tick();
    if (left <= 0) return false;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
    const int n = ::poll(fds, 2, static_cast<int>(left));
    // After an interrupted poll both revents are still 0 from the initialisation, so the loop
    // simply goes round again with the time that is left.
    if (n < 0 && errno != EINTR) return false;
    if (fds[1].revents != 0) {
      // Clearing loses no request: the requests lie in their queues, and Stream looks there after
      // the login.
      wake_.Clear();
      if (Stopping()) return false;
    }
    if (fds[0].revents != 0 && !ReadAvailable(fd, reader, Tick())) {
      // The camera may close right after its answer: take what arrived.
      if (auto frame = reader.Next(); frame && (frame->type == wanted || frame->type == wire::MessageType::kLoginResult)) {
        payload.assign(frame->payload.begin(), frame->payload.end());
        return frame->type == wanted;
      }
      return false;
    }
  }
}

// Takes what the socket holds; false when the link ended.
bool Connection::ReadAvailable(int fd, wire::FrameReader& reader, std::int64_t nowTick) {
  using SocketRead = wire::FrameReader::SocketRead;
  const SocketRead read = reader.ReadFrom(fd);
  // Any bytes count as a sign of life, not only whole frames; the silence limit in Stream is
  // measured from here.
  if (read == SocketRead::kReceived || read == SocketRead::kFilled) lastReceiveTick_ = nowTick;
  // A read that filled its room may have left bytes in the socket. Stream then keeps the low mark
  // at 1, so that they are fetched at once.
  socketMayHoldMore_ = read == SocketRead::kFilled;
  return read != SocketRead::kClosed;
}

Connection::AttemptEnd Connection::Stream(int fd, wire::FrameReader& reader) {
  SetState(KERROWIN_STATE_CONNECTED, 0);
  std::int64_t now = Tick();
  lastReceiveTick_ = now;
  std::int64_t nextKeepAlive = now + kKeepAliveIntervalMs;
  // Frames that came with the login result.
  rateWindowStart_ = -1;  // a new link: its pictures' rate is counted afresh
  // Handled before the first poll, since bytes already taken from the socket would not wake it.
  while (auto frame = reader.Next()) {
    if (!HandleFrame(*frame, now)) return AttemptEnd::kLost;
  }
  int lowMark = 1;  // the socket's receive low mark now
  for (;;) {
    if (Stopping()) return AttemptEnd::kStopped;
    now = Tick();
    // A frame begun (a picture cut into segments on the way) is taken as its
    // bytes come, and so is what a read that filled its room left queued:
    // only between frames, with the socket read out, do arrivals gather.
    const bool gather =
        !soundPlaying_ && !socketMayHoldMore_ && reader.Buffered() == 0 && now - lastPictureTick_ < kGatherHoldMs;
    // A raised low mark keeps the poll asleep until that many bytes are queued, which saves
    // wake-ups while pictures flow. When no picture has come for kGatherHoldMs the mark goes back
    // to 1 and bytes are read as they arrive.
    const int wantedMark = gather ? kGatherBytes : 1;
    if (wantedMark != lowMark &&
        ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &wantedMark, sizeof wantedMark) == 0) {
      // Noted only after the call succeeded, so lowMark stays what the socket really uses and a
      // failed change is tried again next time.
      lowMark = wantedMark;
    }
    // Arrivals and requests wake the poll; the clock only for what is due by
    // it, so an idle or a steady stream costs no wake-ups of its own.
    const std::int64_t due = NextRequestTick(std::min(nextKeepAlive, lastReceiveTick_ + kSilenceLimitMs + 1));
    // The clamp turns a time already past into 0; a negative timeout would make the poll wait
    // without end.
    int timeout = static_cast<int>(std::clamp<std::int64_t>(due - now, 0, kKeepAliveIntervalMs));
    // Bounds how long bytes below the mark can lie unread.
    if (lowMark > 1) timeout = std::min(timeout, kGatherHoldMs);
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
    const int n = ::poll(fds, 2, timeout);
    if (n < 0 && errno != EINTR) return AttemptEnd::kLost;
    // Cleared before the queues are looked at: a request signalled after this point leaves the
    // wake set, and the next poll returns at once.
    if (fds[1].revents != 0) wake_.Clear();
    if (Stopping()) return AttemptEnd::kStopped;
    now = Tick();
    // Under a low mark a quiet poll may leave bytes queued below it (sound,
    // an event, a keep-alive's answer): they are taken when the poll ends.
    if (fds[0].revents != 0 || (lowMark > 1 && n == 0)) {
      const bool open = ReadAvailable(fd, reader, now);
      // All whole frames are handled before a closed link is acted on, so the last ones sent
      // before the camera hung up still count.
      while (auto frame = reader.Next()) {
        if (!HandleFrame(*frame, now)) return AttemptEnd::kLost;
        if (Stopping()) return AttemptEnd::kStopped;
      }
      if (reader.Failed()) {
        ++framesDropped_;
        return AttemptEnd::kLost;
      }
      if (!open) return AttemptEnd::kLost;
    }
    if (!SendOutgoing(fd)) return Stopping() ? AttemptEnd::kStopped : AttemptEnd::kLost;
    // Sending may have taken a while, so the deadlines below are held against a fresh time.
    now = Tick();
    ServiceRequests(now);
    if (now >= nextKeepAlive) {
      if (!Send(fd, wire::EncodeKeepAlive(wire::MessageType::kKeepAlive, {keepAliveSequence_++}))) {
        return Stopping() ? AttemptEnd::kStopped : AttemptEnd::kLost;
      }
      nextKeepAlive = now + kKeepAliveIntervalMs;
    }
    // Exactly kSilenceLimitMs of silence is still allowed. The poll is therefore timed one
    // millisecond past the limit; without that the loop would spin with a timeout of 0 until the
    // test holds.
    if (now - lastReceiveTick_ > kSilenceLimitMs) return AttemptEnd::kLost;
  }
}

// Passes a frame to the handler of its type. Each path returns true, so a frame that cannot be
// decoded is skipped and does not cost the link; a broken picture is also counted as dropped.
bool Connection::HandleFrame(const wire::FrameView& frame, std::int64_t arrivalTick) {
  switch (frame.type) {
    case wire::MessageType::kVideo: {
      const auto video = wire::DecodeVideo(frame.payload);
      if (!video || video->codec != wire::kVideoCodecJpeg) {
        ++framesDropped_;
        return true;
      }
      HandleVideo(*video, arrivalTick);
      return true;
    }
    case wire::MessageType::kAudio:
      if (const auto audio = wire::DecodeAudio(frame.payload); audio && audio->codec == wire::kAudioCodecG711Ulaw) {
        HandleAudio(*audio, arrivalTick);
      }
      return true;
    case wire::MessageType::kEvent:
      if (const auto event = wire::DecodeEvent(frame.payload)) HandleEvent(*event);
      return true;
    case wire::MessageType::kKeepAliveAck:
      return true;
    default:
      return true;  // nothing else is meant for a client; ignore it
  }
}

// The files are written on their own thread: this one only queues, so that
// the next picture is read, and its arrival taken, as it comes.
void Connection::HandleVideo(const wire::Video& video, std::int64_t arrivalTick) {
  ++framesReceived_;
  lastPictureTick_ = arrivalTick;
  MeasureRate(arrivalTick);
  {
    std::lock_guard lock(stateMutex_);
    // The size the pictures really have replaces the one from the login, so later recordings and
    // VideoInfo use it.
    if (info_ && (info_->width != video.width || info_->height != video.height)) {
      info_->width = video.width;
      info_->height = video.height;
    }
  }
  std::vector<PendingSnapshot> snapshots;
  {
    std::lock_guard lock(snapshotMutex_);
    // One picture serves all the snapshots waiting at this moment. A request made after the swap
    // waits for the next picture.
    snapshots.swap(snapshots_);
  }
  const bool recording = files_->Recording();
  const bool shown = video_.Wanted();
  // Decided before the copy below, so a picture nobody wants costs no allocation.
  if (!recording && snapshots.empty() && !shown) return;
  // The bytes are copied once, and recording, snapshots and decoder share that copy, which lives
  // on after the frame is gone.
  auto picture = std::make_shared<CodedPicture>();
  picture->data.assign(video.data.begin(), video.data.end());
  picture->timestampMs = video.timestampMs;
  picture->key = true;  // every JPEG picture stands alone
  if (recording) files_->Picture(picture, arrivalTick);
  for (const PendingSnapshot& snapshot : snapshots) files_->Snapshot(snapshot.path, picture);
  if (shown) video_.Offer(std::move(picture));
}

void Connection::HandleAudio(const wire::Audio& audio, std::int64_t arrivalTick) {
  // The file gets the sound still coded, the speaker gets decoded samples.
  if (files_->Recording()) files_->Sound({audio.data.begin(), audio.data.end()}, arrivalTick);
  std::lock_guard lock(soundMutex_);
  // Asked under the lock, because SoundOff may close the output from another thread at any time.
  if (sound_.IsOpen()) sound_.Play(platform::media::g711::DecodeUlaw(audio.data));
}

void Connection::HandleEvent(const wire::Event& event) {
  const int code = EventCodeOf(event.code);
  if (code < 0) return;
  if (event.channel != channel_) return;  // an event of another channel of the camera
  // Only an alarm input passes its value on; the other events report 0.
  Report(code, code == KERROWIN_EVENT_ALARM_INPUT ? event.value : 0);
}

bool Connection::Send(int fd, const std::vector<std::uint8_t>& bytes) {
  return net::SendAll(fd, bytes, kSendTimeoutMs, &wake_, &stop_);
}

bool Connection::SendOutgoing(int fd) {
  for (;;) {
    std::vector<std::uint8_t> bytes;
    {
      std::lock_guard lock(outMutex_);
      if (outgoing_.empty()) return true;
      // Taken out under the lock but sent without it, so Queue never waits for a slow link. A
      // message whose sending fails is not put back.
      bytes = std::move(outgoing_.front());
      outgoing_.pop_front();
    }
    if (!Send(fd, bytes)) return false;
  }
}

// Reports the snapshots whose deadline has come. Paths are gathered under the lock and reported
// after it, because the callback may call Snapshot, which takes the same mutex.
void Connection::ServiceRequests(std::int64_t nowTick) {
  std::vector<std::string> failed;
  {
    std::lock_guard lock(snapshotMutex_);
    for (auto it = snapshots_.begin(); it != snapshots_.end();) {
      if (nowTick >= it->deadlineTick) {
        failed.push_back(std::move(it->path));
        it = snapshots_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const std::string& path : failed)
    Report(KERROWIN_EVENT_SNAPSHOT_FAILED, reinterpret_cast<intptr_t>(path.c_str()));
}

// Returns `later` or the earliest snapshot deadline, whichever comes first: with a keep-alive due
// at 9000 and a snapshot at 7000 the answer is 7000.
std::int64_t Connection::NextRequestTick(std::int64_t later) {
  std::lock_guard lock(snapshotMutex_);
  for (const PendingSnapshot& snapshot : snapshots_) later = std::min(later, snapshot.deadlineTick);
  return later;
}

void Connection::FailSnapshots() {
  std::vector<PendingSnapshot> failed;
  {
    std::lock_guard lock(snapshotMutex_);
    // Swapped out first, so that here too no lock is held while the callback runs.
    failed.swap(snapshots_);
  }
  for (const PendingSnapshot& snapshot : failed) {
    Report(KERROWIN_EVENT_SNAPSHOT_FAILED, reinterpret_cast<intptr_t>(snapshot.path.c_str()));
  }
}

void Connection::SetState(int state, int reason) {
  {
    std::lock_guard lock(stateMutex_);
    state_ = state;
  }
  // Only the connection thread sets states, so reportedState_ needs no lock. The new state is
  // stored before the report, and a callback that asks State already sees it.
  if (state == reportedState_) return;
  reportedState_ = state;
  Report(state, state == KERROWIN_STATE_FAILED ? reason : 0);
}

void Connection::Report(int code, intptr_t valueA) {
  // Runs on whichever thread reports, and holds that thread up until the callback returns. The
  // context goes in both as the first and as the last argument.
  if (login_.callback != nullptr && !Stopping()) login_.callback(login_.context, code, valueA, login_.context);
}

// Waits up to `ms`, but ends early only for a stop. Any other signal is cleared and the wait goes
// on for the time left, waking in between for snapshots that run out.
void Connection::WaitInterruptible(int ms) {
  const std::int64_t deadline = Tick() + ms;
  while (!Stopping()) {
    const std::int64_t left = deadline - Tick();
    if (left <= 0) return;
    const std::int64_t due = NextRequestTick(deadline);
    pollfd fds[1] = {{wake_.fd(), POLLIN, 0}};
    if (::poll(fds, 1, static_cast<int>(std::clamp<std::int64_t>(due - Tick(), 0, left))) > 0) wake_.Clear();
    ServiceRequests(Tick());
  }
}

}  // namespace kerrowin
