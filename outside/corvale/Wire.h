#pragma once
// The records of the cloud core's datagram protocol (PROTOCOL.md): the
// versioned head of every datagram, the payload of each datagram type and the
// bodies of the acknowledged messages. Both ends, the core and the simulated
// cloud service, build and read the protocol through these functions only.
//
// Every decoder checks lengths against the bytes it is given and answers
// nothing for a record that breaks a rule; none of them trusts a length.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvale::wire {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::uint8_t kMagic0 = 'C';
inline constexpr std::uint8_t kMagic1 = 'V';
inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::size_t kHeadSize = 16;
// A message part or a media block carries at most this many bytes, so that a
// datagram stays below 1280 bytes.
inline constexpr std::size_t kMaxPiece = 1200;
inline constexpr std::size_t kMaxDatagram = 1280;
// An acknowledged message, its kind byte included.
inline constexpr std::size_t kMaxMessage = 64 * 1024;
inline constexpr std::size_t kMaxMessageParts = (kMaxMessage + kMaxPiece - 1) / kMaxPiece;
// A media frame: at most this many blocks.
inline constexpr std::size_t kMaxFrameBlocks = 1024;

enum class Type : std::uint8_t {
  kHello = 1,
  kChallenge = 2,
  kProof = 3,
  kLoginResult = 4,
  kPart = 5,
  kAck = 6,
  kMedia = 7,
  kKeepAlive = 8,
  kKeepAliveAck = 9,
  kBye = 10,
  kLan = 11,
};

// token: on the cloud link the session token (0 before sign-in); on the LAN
// the sender's node id. to: on the LAN the receiver's node id (0 = every
// node), 0 on the cloud link.
struct Head {
  Type type = Type::kHello;
  std::uint32_t token = 0;
  std::uint32_t to = 0;
};

struct Datagram {
  Head head;
  ByteView payload;
};

// Nothing for a wrong magic, version or type, or a length field that does not
// match the bytes; `payload` points into `bytes`.
std::optional<Datagram> DecodeDatagram(ByteView bytes);
// Empty when the payload is longer than a datagram may be.
Bytes EncodeDatagram(const Head& head, ByteView payload);

// ---- sign-in ----

enum class LoginMode : std::uint8_t { kSignIn = 0, kRegister = 1, kChangePassword = 2 };
inline constexpr std::uint8_t kDigestHmacSha256 = 1;
inline constexpr std::size_t kMaxUserBytes = 255;
inline constexpr std::size_t kMaxSealedBytes = 512;
inline constexpr std::size_t kMaxOptionBytes = 1024;

using Nonce = std::array<std::uint8_t, 16>;
using PublicKey = std::array<std::uint8_t, 32>;
using Mac = std::array<std::uint8_t, 32>;

struct Hello {
  LoginMode mode = LoginMode::kSignIn;
  Nonce clientNonce{};
  PublicKey exchangeKey{};  // zeros when signing in
  std::string user;
};

struct Challenge {
  Nonce serverNonce{};
  PublicKey exchangeKey{};  // zeros when signing in
  std::uint8_t digest = kDigestHmacSha256;
};

struct Proof {
  Mac mac{};
  Bytes sealed;         // the new password, sealed; empty when signing in
  std::string options;  // the caller's option text
};

struct LoginResult {
  std::uint8_t status = 0;
  std::uint32_t token = 0;
  std::uint32_t keepAliveMs = 0;
};

Bytes EncodePayload(const Hello& m);
Bytes EncodePayload(const Challenge& m);
Bytes EncodePayload(const Proof& m);
Bytes EncodePayload(const LoginResult& m);
std::optional<Hello> DecodeHello(ByteView payload);
std::optional<Challenge> DecodeChallenge(ByteView payload);
std::optional<Proof> DecodeProof(ByteView payload);
std::optional<LoginResult> DecodeLoginResult(ByteView payload);

// ---- link: message parts, acknowledgements, media blocks ----

struct Part {
  std::uint32_t message = 0;
  std::uint16_t index = 0;
  std::uint16_t count = 1;
  ByteView piece;
};

struct Ack {
  std::uint32_t message = 0;
  std::uint16_t index = 0;
};

struct Media {
  std::uint32_t call = 0;
  std::uint32_t frame = 0;
  std::uint16_t block = 0;
  std::uint16_t blocks = 1;
  ByteView data;
};

struct KeepAlive {
  std::uint32_t sequence = 0;
};

enum class ByeReason : std::uint8_t { kSignedOut = 0, kEndedByService = 1, kUnknownSession = 2 };

struct Bye {
  ByeReason reason = ByeReason::kSignedOut;
};

inline constexpr std::uint8_t kLanPresence = 1;  // Lan.flags: an announcement
inline constexpr std::size_t kMaxLanText = kMaxDatagram - kHeadSize - 4;

struct Lan {
  std::uint16_t app = 0;
  std::uint8_t flags = 0;
  ByteView text;
};

Bytes EncodePayload(const Part& m);
Bytes EncodePayload(const Ack& m);
Bytes EncodePayload(const Media& m);
Bytes EncodePayload(const KeepAlive& m);
Bytes EncodePayload(const Bye& m);
Bytes EncodePayload(const Lan& m);
std::optional<Part> DecodePart(ByteView payload);
std::optional<Ack> DecodeAck(ByteView payload);
std::optional<Media> DecodeMedia(ByteView payload);
std::optional<KeepAlive> DecodeKeepAlive(ByteView payload);
std::optional<Bye> DecodeBye(ByteView payload);
std::optional<Lan> DecodeLan(ByteView payload);

// ---- bodies of acknowledged messages (first byte: the kind) ----

enum class Kind : std::uint8_t {
  kApp = 1,         // a text for an application
  kMediaOpen = 2,   // media of a call starts
  kMediaClose = 3,  // it ends
  kDial = 4,        // a LAN dial to a node
  kHangup = 5,      // a LAN dial ends
  kMediaChunk = 6,  // one piece of a chunked (acknowledged) media stream
};

inline constexpr std::size_t kMaxDeviceNameBytes = 127;
inline constexpr std::size_t kMaxArgsBytes = 8192;
inline constexpr std::size_t kMaxSidBytes = 39;

struct AppMessage {
  std::uint16_t app = 0;
  ByteView text;
};

// direction: kToReceiver, the sender's media goes into the receiver's device
// (Write); kFromReceiver, the receiver reads its device and sends the bytes
// back under the same call.
enum class Direction : std::uint8_t { kToReceiver = 0, kFromReceiver = 1 };
inline constexpr std::uint8_t kMediaChunked = 1;  // MediaOpen.flags

struct MediaOpen {
  std::uint32_t call = 0;
  Direction direction = Direction::kToReceiver;
  std::uint8_t flags = 0;
  std::string device;  // the receiver's device, by name
  std::string args;    // handed to the device's Open
  std::string dial;    // the LAN dial's session id; empty for a cloud call
};

struct MediaClose {
  std::uint32_t call = 0;
};

struct Dial {
  std::string sid;
  std::string text;  // the dial dictionary
};

struct Hangup {
  std::string sid;
};

struct MediaChunk {
  std::uint32_t call = 0;
  ByteView data;
};

Bytes EncodeBody(const AppMessage& m);
Bytes EncodeBody(const MediaOpen& m);
Bytes EncodeBody(const MediaClose& m);
Bytes EncodeBody(const Dial& m);
Bytes EncodeBody(const Hangup& m);
Bytes EncodeBody(const MediaChunk& m);
// The kind of a body, or nothing for an empty body or an unknown kind.
std::optional<Kind> BodyKind(ByteView body);
std::optional<AppMessage> DecodeAppMessage(ByteView body);
std::optional<MediaOpen> DecodeMediaOpen(ByteView body);
std::optional<MediaClose> DecodeMediaClose(ByteView body);
std::optional<Dial> DecodeDial(ByteView body);
std::optional<Hangup> DecodeHangup(ByteView body);
std::optional<MediaChunk> DecodeMediaChunk(ByteView body);

}  // namespace corvale::wire
