/*
 * Turns the messages between client and camera into framed bytes and back. Each Encode function
 * fills a Writer, which puts a fixed head before the payload. On the receiving side FrameReader
 * joins socket reads, Next cuts out whole frames, and the caller passes each payload to the Decode
 * function for its type. An encoder and its decoder must list the same fields in the same order,
 * since nothing in the payload names them. RandomNonce, LoginDigest and DigestsEqual serve the
 * login exchange.
 */
#include "outside/kerrowin/Protocol.h"

#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include <cstring>
#include <stdexcept>

extern "C" {
#include <libavutil/hmac.h>
}

#include "platform/sys/LittleEndian.h"

namespace kerrowin::wire {
namespace {

// Hashed first in LoginDigest, without its NUL (12 bytes). Both ends need the same label or their
// digests differ.
constexpr char kDigestLabel[] = "KRWN-login-1";

// A frame: the head, then the payload, whose length Finish fills in.
class Writer : public platform::sys::LeWriter {
 public:
  explicit Writer(MessageType type, std::size_t payloadHint = 64) : LeWriter(kHeaderSize + payloadHint) {
    U32(kMagic);
    U8(kVersion);
    U8(static_cast<std::uint8_t>(type));
    U16(0);
    U32(0);  // length, set by Finish
  }
  void Text(const std::string& text, std::size_t maxBytes) { Text8(text, maxBytes); }
  // The length counts the payload alone and sits at offset 8, after magic (4), version (1), type
  // (1) and two zero bytes. A video frame with 1000 data bytes gets 20 + 1000 = 1020. Throws above
  // kMaxPayload, which FrameReader would refuse anyway. Call it once, last.
  Bytes Finish() {
    const std::size_t payload = size() - kHeaderSize;
    if (payload > kMaxPayload) throw std::length_error("kerrowin frame above the payload bound");
    PatchU32(8, static_cast<std::uint32_t>(payload));
    return Take();
  }
};

// Decoders read all their fields first and ask ok() once at the end, so no field may be used
// before that check.
class Reader : public platform::sys::LeReader {
 public:
  using LeReader::LeReader;
  std::string Text(std::size_t maxBytes) { return Text8(maxBytes); }
};

// Relies on the message types being numbered without gaps; a type added after kKeepAliveAck must
// move the upper bound or FrameReader will fail on it.
bool KnownType(std::uint8_t t) {
  return t >= static_cast<std::uint8_t>(MessageType::kHello) && t <= static_cast<std::uint8_t>(MessageType::kKeepAliveAck);
}

}  // namespace

Bytes Encode(const Hello& m) {
  Writer w(MessageType::kHello);
  w.U8(m.channel);
  w.U8(m.stream);
  w.U16(0);
  w.Raw(m.clientNonce);
  w.Text(m.user, kMaxUserBytes);
  return w.Finish();
}

Bytes Encode(const Challenge& m) {
  Writer w(MessageType::kChallenge);
  w.Raw(m.serverNonce);
  w.U8(m.digest);
  return w.Finish();
}

Bytes Encode(const Proof& m) {
  Writer w(MessageType::kProof);
  w.Raw(m.mac);
  return w.Finish();
}

Bytes Encode(const LoginResult& m) {
  Writer w(MessageType::kLoginResult);
  w.U8(static_cast<std::uint8_t>(m.status));
  w.U8(m.channelCount);
  w.U16(m.width);
  w.U16(m.height);
  w.U16(m.frameRate);
  w.U8(m.videoCodec);
  w.U8(m.audioCodec);
  w.U16(m.audioRate);
  w.Text(m.cameraName, kMaxCameraNameBytes);
  return w.Finish();
}

Bytes EncodeVideo(const Video& m) {
  // The 20 is the fixed part before the data: 1 + 1 + 2 + 2 + 2 + 4 + 8 bytes.
  Writer w(MessageType::kVideo, 20 + m.data.size());
  w.U8(m.codec);
  w.U8(m.flags);
  w.U16(m.width);
  w.U16(m.height);
  w.U16(0);
  w.U32(m.sequence);
  w.I64(m.timestampMs);
  w.Raw(m.data);
  return w.Finish();
}

// The caller names the type because different messages share this body. The fixed part is 1 + 1 +
// 2 + 4 + 8 = 16 bytes.
Bytes EncodeAudio(MessageType type, const Audio& m) {
  Writer w(type, 16 + m.data.size());
  w.U8(m.codec);
  w.U8(0);
  w.U16(m.sampleRate);
  w.U32(m.sequence);
  w.I64(m.timestampMs);
  w.Raw(m.data);
  return w.Finish();
}

Bytes Encode(const Ptz& m) {
  Writer w(MessageType::kPtz);
  w.I32(m.command);
  w.I32(m.value1);
  w.I32(m.value2);
  return w.Finish();
}

Bytes Encode(const Event& m) {
  Writer w(MessageType::kEvent);
  w.U16(m.code);
  w.U8(m.channel);
  w.U8(0);
  w.I32(m.value);
  return w.Finish();
}

Bytes EncodeKeepAlive(MessageType type, const KeepAlive& m) {
  Writer w(type);
  w.U32(m.sequence);
  return w.Finish();
}

// Accepts only an exact fit: a short payload fails ok(), and left() catches extra bytes. The
// filler is skipped without checking its value. The other decoders of fixed layouts follow the
// same rule.
std::optional<Hello> DecodeHello(ByteView payload) {
  Reader r(payload);
  Hello m;
  m.channel = r.U8();
  m.stream = r.U8();
  r.U16();
  r.Array(m.clientNonce);
  m.user = r.Text(kMaxUserBytes);
  if (!r.ok() || r.left() != 0) return std::nullopt;
  return m;
}

std::optional<Challenge> DecodeChallenge(ByteView payload) {
  Reader r(payload);
  Challenge m;
  r.Array(m.serverNonce);
  m.digest = r.U8();
  if (!r.ok() || r.left() != 0) return std::nullopt;
  return m;
}

std::optional<Proof> DecodeProof(ByteView payload) {
  Reader r(payload);
  Proof m;
  r.Array(m.mac);
  if (!r.ok() || r.left() != 0) return std::nullopt;
  return m;
}

std::optional<LoginResult> DecodeLoginResult(ByteView payload) {
  Reader r(payload);
  LoginResult m;
  const std::uint8_t status = r.U8();
  m.channelCount = r.U8();
  m.width = r.U16();
  m.height = r.U16();
  m.frameRate = r.U16();
  m.videoCodec = r.U8();
  m.audioCodec = r.U8();
  m.audioRate = r.U16();
  m.cameraName = r.Text(kMaxCameraNameBytes);
  // The status is range-checked as a number before the cast, so no LoginStatus beyond kBadRequest
  // comes out.
  if (!r.ok() || r.left() != 0 || status > static_cast<std::uint8_t>(LoginStatus::kBadRequest)) return std::nullopt;
  m.status = static_cast<LoginStatus>(status);
  return m;
}

std::optional<Video> DecodeVideo(ByteView payload) {
  Reader r(payload);
  Video m;
  m.codec = r.U8();
  m.flags = r.U8();
  m.width = r.U16();
  m.height = r.U16();
  r.U16();
  m.sequence = r.U32();
  m.timestampMs = r.I64();
  m.data = r.Rest();
  // The data is whatever remains, so there is no trailing-bytes check; instead empty data and a
  // zero width or height are refused.
  if (!r.ok() || m.data.empty() || m.width == 0 || m.height == 0) return std::nullopt;
  return m;
}

std::optional<Audio> DecodeAudio(ByteView payload) {
  Reader r(payload);
  Audio m;
  m.codec = r.U8();
  r.U8();
  m.sampleRate = r.U16();
  m.sequence = r.U32();
  m.timestampMs = r.I64();
  m.data = r.Rest();
  // A zero sample rate is refused here, so users of the result may divide by it.
  if (!r.ok() || m.data.empty() || m.sampleRate == 0) return std::nullopt;
  return m;
}

std::optional<Ptz> DecodePtz(ByteView payload) {
  Reader r(payload);
  Ptz m;
  m.command = r.I32();
  m.value1 = r.I32();
  m.value2 = r.I32();
  if (!r.ok() || r.left() != 0) return std::nullopt;
  return m;
}

std::optional<Event> DecodeEvent(ByteView payload) {
  Reader r(payload);
  Event m;
  m.code = r.U16();
  m.channel = r.U8();
  r.U8();
  m.value = r.I32();
  if (!r.ok() || r.left() != 0) return std::nullopt;
  return m;
}

std::optional<KeepAlive> DecodeKeepAlive(ByteView payload) {
  Reader r(payload);
  KeepAlive m;
  m.sequence = r.U32();
  if (!r.ok() || r.left() != 0) return std::nullopt;
  return m;
}

// A caller can lower the payload bound but not raise it above kMaxPayload.
FrameReader::FrameReader(std::uint32_t maxPayload) : maxPayload_(std::min(maxPayload, kMaxPayload)) {}

// Returns writable room of at least minBytes behind the unread bytes, which lie between begin_ and
// end_. With a buffer of 100, begin_ 60, end_ 90 and minBytes 50, only 10 are free; moving the 30
// unread bytes to the front frees 70, and nothing is allocated. Moving or resizing invalidates
// every FrameView handed out before.
std::span<std::uint8_t> FrameReader::Space(std::size_t minBytes) {
  // With nothing unread, the whole buffer is regained without a copy.
  if (begin_ == end_) begin_ = end_ = 0;
  if (buffer_.size() - end_ < minBytes) {
    if (begin_ > 0) {  // move the unread bytes to the front first
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (buffer_.size() - end_ < minBytes) buffer_.resize(end_ + minBytes);
  }
  return {buffer_.data() + end_, buffer_.size() - end_};
}

// Makes bytes written into Space's room readable; the clamp keeps end_ inside the buffer.
void FrameReader::Commit(std::size_t bytes) { end_ = std::min(end_ + bytes, buffer_.size()); }

// One read of at most the room after the frame being joined: what the read
// completes is parsed before the next read, and the rest waits in the socket
// (its next poll comes back at once). A thread that was held up finds a long
// queue there; read whole, it would grow the buffer to the queue's size and
// keep that size as long as the connection lasts.
FrameReader::SocketRead FrameReader::ReadFrom(int fd) {
  for (;;) {
    auto space = Space();
    const ssize_t n = ::recv(fd, space.data(), space.size(), MSG_DONTWAIT);
    if (n > 0) {
      Commit(static_cast<std::size_t>(n));
      // A read that used all the room suggests more is waiting in the socket, so the caller is
      // told apart from a plain receive.
      return static_cast<std::size_t>(n) == space.size() ? SocketRead::kFilled : SocketRead::kReceived;
    }
    if (n == 0) return SocketRead::kClosed;
    if (errno == EINTR) continue;
    // An empty socket is no error; any other failure is reported like a peer that closed.
    return errno == EAGAIN || errno == EWOULDBLOCK ? SocketRead::kNothing : SocketRead::kClosed;
  }
}

void FrameReader::Append(ByteView bytes) {
  auto space = Space(bytes.size());
  // The guard keeps memcpy from being given the null pointer an empty view may hold.
  if (!bytes.empty()) std::memcpy(space.data(), bytes.data(), bytes.size());
  Commit(bytes.size());
}

// Call until it returns nothing. The payload is a view into the buffer, so use it before the next
// ReadFrom or Append. Nothing means either an unfinished frame or a bad head; the latter sets
// failed_ for good, since the start of the next frame cannot be found.
std::optional<FrameView> FrameReader::Next() {
  if (failed_ || end_ - begin_ < kHeaderSize) return std::nullopt;
  const std::uint8_t* h = buffer_.data() + begin_;
  Reader head({h, kHeaderSize});
  const std::uint32_t magic = head.U32();
  const std::uint8_t version = head.U8();
  const std::uint8_t type = head.U8();
  head.U16();
  const std::uint32_t length = head.U32();
  // The length is judged as soon as the head is in, so an oversized claim fails at once instead of
  // making the buffer collect it.
  if (magic != kMagic || version != kVersion || !KnownType(type) || length > maxPayload_) {
    failed_ = true;
    return std::nullopt;
  }
  // Nothing is consumed yet: with length 100 and 40 payload bytes present, begin_ stays and the
  // head is parsed again on the next call.
  if (end_ - begin_ - kHeaderSize < length) return std::nullopt;
  FrameView frame{static_cast<MessageType>(type), {h + kHeaderSize, length}};
  begin_ += kHeaderSize + length;
  return frame;
}

// HMAC-SHA256 keyed with the password over label, server nonce, client nonce, channel, stream and
// user, in that order. Both nonces tie the result to one login, and channel and stream cannot be
// altered without changing it. The user name, the only part of varying length, comes last, so
// different inputs never join into the same bytes.
Digest LoginDigest(const std::string& password, const Nonce& serverNonce, const Hello& hello) {
  Digest out{};
  AVHMAC* hmac = av_hmac_alloc(AV_HMAC_SHA256);
  if (hmac == nullptr) throw std::bad_alloc();
  av_hmac_init(hmac, reinterpret_cast<const std::uint8_t*>(password.data()), static_cast<unsigned>(password.size()));
  av_hmac_update(hmac, reinterpret_cast<const std::uint8_t*>(kDigestLabel), sizeof kDigestLabel - 1);
  av_hmac_update(hmac, serverNonce.data(), static_cast<unsigned>(serverNonce.size()));
  av_hmac_update(hmac, hello.clientNonce.data(), static_cast<unsigned>(hello.clientNonce.size()));
  const std::uint8_t choice[2] = {hello.channel, hello.stream};
  av_hmac_update(hmac, choice, 2);
  av_hmac_update(hmac, reinterpret_cast<const std::uint8_t*>(hello.user.data()), static_cast<unsigned>(hello.user.size()));
  av_hmac_final(hmac, out.data(), static_cast<unsigned>(out.size()));
  av_hmac_free(hmac);
  return out;
}

// Gathers the differences of all bytes instead of stopping at the first, so the time taken does
// not tell how many leading bytes matched.
bool DigestsEqual(const Digest& a, const Digest& b) {
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff = static_cast<std::uint8_t>(diff | (a[i] ^ b[i]));
  return diff == 0;
}

// Loops because getrandom may be interrupted or return fewer bytes than asked. Any other error
// throws, so a partly filled nonce is never returned.
Nonce RandomNonce() {
  Nonce n{};
  std::size_t got = 0;
  while (got < n.size()) {
    const ssize_t r = getrandom(n.data() + got, n.size() - got, 0);
    if (r > 0) got += static_cast<std::size_t>(r);
    else if (r < 0 && errno != EINTR) throw std::runtime_error("getrandom failed");
  }
  return n;
}

}  // namespace kerrowin::wire
