#pragma once
// The device protocol that the library and the simulated camera speak
// (outside/kerrowin/PROTOCOL.md describes it for people). One TCP connection
// per login carries framed, versioned messages, all little-endian.
//
// Everything here is plain data and pure functions: encoders build whole
// frames, decoders check every length against the bytes they are given and
// answer nothing for a malformed message.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kerrowin::wire {

inline constexpr std::uint32_t kMagic = 0x4E57524B;  // the bytes "KRWN"
inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 12;
// The largest payload either side accepts; a frame head announcing more ends
// the connection.
inline constexpr std::uint32_t kMaxPayload = 4u << 20;
inline constexpr std::size_t kMaxUserBytes = 31;
inline constexpr std::size_t kMaxCameraNameBytes = 63;

enum class MessageType : std::uint8_t {
  kHello = 1,         // client: channel, stream, nonce, user
  kChallenge = 2,     // camera: nonce
  kProof = 3,         // client: keyed digest over both nonces
  kLoginResult = 4,   // camera: status and stream description
  kVideo = 5,         // camera: one coded picture
  kAudio = 6,         // camera: camera audio
  kTalk = 7,          // client: talk audio
  kPtz = 8,           // client: a PTZ command
  kEvent = 9,         // camera: motion, video loss, alarm input
  kKeepAlive = 10,    // client
  kKeepAliveAck = 11, // camera
};

inline constexpr std::uint8_t kVideoCodecJpeg = 1;
inline constexpr std::uint8_t kVideoCodecH264 = 2;  // reserved for cameras that send it
inline constexpr std::uint8_t kVideoFlagKeyFrame = 0x01;
inline constexpr std::uint8_t kAudioCodecNone = 0;
inline constexpr std::uint8_t kAudioCodecG711Ulaw = 1;
inline constexpr std::uint8_t kDigestHmacSha256 = 1;

// Camera event codes on the wire.
inline constexpr std::uint16_t kEventMotionStart = 1;
inline constexpr std::uint16_t kEventMotionEnd = 2;
inline constexpr std::uint16_t kEventVideoLoss = 3;
inline constexpr std::uint16_t kEventAlarmInput = 4;

enum class LoginStatus : std::uint8_t {
  kOk = 0,
  kUnauthorised = 1,
  kRefused = 2,     // refused for now; try again later
  kNoChannel = 3,
  kBadRequest = 4,  // unknown version or malformed login
};

using Nonce = std::array<std::uint8_t, 16>;
using Digest = std::array<std::uint8_t, 32>;

struct Hello {
  std::uint8_t channel = 1;  // 1-based
  std::uint8_t stream = 0;   // 0 main, 1 sub
  Nonce clientNonce{};
  std::string user;
};

struct Challenge {
  Nonce serverNonce{};
  std::uint8_t digest = kDigestHmacSha256;
};

struct Proof {
  Digest mac{};
};

struct LoginResult {
  LoginStatus status = LoginStatus::kOk;
  std::uint8_t channelCount = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t frameRate = 0;
  std::uint8_t videoCodec = kVideoCodecJpeg;
  std::uint8_t audioCodec = kAudioCodecNone;
  std::uint16_t audioRate = 0;
  std::string cameraName;
};

// A view into a received frame: `data` points into the reader's buffer.
struct Video {
  std::uint8_t codec = kVideoCodecJpeg;
  std::uint8_t flags = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint32_t sequence = 0;
  std::int64_t timestampMs = 0;  // capture time, ms since the Unix epoch
  std::span<const std::uint8_t> data;
};

// Camera audio and talk audio share one layout.
struct Audio {
  std::uint8_t codec = kAudioCodecG711Ulaw;
  std::uint16_t sampleRate = 8000;
  std::uint32_t sequence = 0;
  std::int64_t timestampMs = 0;
  std::span<const std::uint8_t> data;
};

struct Ptz {
  std::int32_t command = 0;
  std::int32_t value1 = 0;
  std::int32_t value2 = 0;
  friend bool operator==(const Ptz&, const Ptz&) = default;
};

struct Event {
  std::uint16_t code = 0;
  std::uint8_t channel = 1;
  std::int32_t value = 0;
};

struct KeepAlive {
  std::uint32_t sequence = 0;
};

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Encoders: a whole frame, head and payload.
Bytes Encode(const Hello& m);
Bytes Encode(const Challenge& m);
Bytes Encode(const Proof& m);
Bytes Encode(const LoginResult& m);
Bytes EncodeVideo(const Video& m);
Bytes EncodeAudio(MessageType type, const Audio& m);  // kAudio or kTalk
Bytes Encode(const Ptz& m);
Bytes Encode(const Event& m);
Bytes EncodeKeepAlive(MessageType type, const KeepAlive& m);  // kKeepAlive or kKeepAliveAck

// Decoders of a payload (without the head). Texts must be valid lengths;
// media payloads must carry at least one data byte.
std::optional<Hello> DecodeHello(ByteView payload);
std::optional<Challenge> DecodeChallenge(ByteView payload);
std::optional<Proof> DecodeProof(ByteView payload);
std::optional<LoginResult> DecodeLoginResult(ByteView payload);
std::optional<Video> DecodeVideo(ByteView payload);
std::optional<Audio> DecodeAudio(ByteView payload);
std::optional<Ptz> DecodePtz(ByteView payload);
std::optional<Event> DecodeEvent(ByteView payload);
std::optional<KeepAlive> DecodeKeepAlive(ByteView payload);

struct FrameView {
  MessageType type{};
  ByteView payload;
};

// Splits a byte stream into frames. Bytes go in through ReadFrom() or
// Space()/Commit(); Next() hands out complete frames, valid until the next
// call of any member.
// A head with a wrong magic, an unknown version or type, or a payload above
// the bound puts the reader in the failed state for good: the stream cannot be
// resynchronised and the connection must end.
class FrameReader {
 public:
  explicit FrameReader(std::uint32_t maxPayload = kMaxPayload);

  // At least `minBytes` writable bytes at the end of the buffer.
  std::span<std::uint8_t> Space(std::size_t minBytes = 64 * 1024);
  void Commit(std::size_t bytes);
  // One read of the non-blocking stream socket `fd` into the buffer: at most
  // Space()'s room, the rest left queued for the next. kFilled when the read
  // took all the room, so more may be queued; kClosed at the end of the
  // stream or an error other than EAGAIN.
  enum class SocketRead { kReceived, kFilled, kNothing, kClosed };
  SocketRead ReadFrom(int fd);
  // Appends a copy (tests and the fuzz target).
  void Append(ByteView bytes);

  std::optional<FrameView> Next();
  bool Failed() const { return failed_; }
  std::size_t Buffered() const { return end_ - begin_; }

 private:
  std::uint32_t maxPayload_;
  Bytes buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool failed_ = false;
};

// The digest a client proves its password with: HMAC-SHA256 keyed with the
// password over a fixed label, both nonces, channel, stream and user name.
Digest LoginDigest(const std::string& password, const Nonce& serverNonce, const Hello& hello);
bool DigestsEqual(const Digest& a, const Digest& b);  // in constant time
Nonce RandomNonce();

}  // namespace kerrowin::wire
