/*
 * Turns the records of the datagram protocol into bytes and back. A datagram is a head plus a
 * payload, and the head's type tells which payload decoder applies; the body of an acknowledged
 * message starts with a kind byte, which BodyKind reads to pick the body decoder. Each decoder
 * reads the fields in the order its encoder writes them, so the two must change together. Decoders
 * read first and ask afterwards whether the reads were good: fixed records end in Finished,
 * records that end in raw bytes test ok() themselves. Nothing here keeps state between calls.
 */
#include "outside/corvale/Wire.h"

#include "platform/sys/LittleEndian.h"

namespace corvale::wire {
namespace {

using platform::sys::LeReader;
using platform::sys::LeWriter;

// A record is good when every field was there and nothing is left over.
template <typename T>
std::optional<T> Finished(const LeReader& r, T value) {
  // Leftover bytes count as an error too: a KeepAlive payload of 5 bytes is refused although its
  // 4-byte sequence was read.
  if (!r.ok() || r.left() != 0) return std::nullopt;
  return value;
}

// A range test is enough because the types run from 1 to 11 without a gap. A type added after kLan
// must move the upper bound, or its datagrams are refused.
bool KnownType(std::uint8_t t) {
  return t >= static_cast<std::uint8_t>(Type::kHello) && t <= static_cast<std::uint8_t>(Type::kLan);
}

// Starts a body with its kind byte, so that callers append only the fields behind it. Their
// reserve counts that byte: MediaClose asks for 5, one for the kind and four for the call.
LeWriter BodyWriter(Kind kind, std::size_t reserve = 16) {
  LeWriter w(reserve);
  w.U8(static_cast<std::uint8_t>(kind));
  return w;
}

// A reader past the kind byte, not ok when the body is of another kind.
LeReader BodyReader(ByteView body, Kind kind) {
  LeReader r(body);
  // A mismatch only marks the reader. The decoder reads on, and the mark shows in its closing ok()
  // or Finished test, so no body decoder may hand out a record without that test.
  if (r.U8() != static_cast<std::uint8_t>(kind)) r.Fail();
  return r;
}

}  // namespace

std::optional<Datagram> DecodeDatagram(ByteView bytes) {
  // The lower bound also keeps the subtraction of kHeadSize further down from wrapping around.
  if (bytes.size() < kHeadSize || bytes.size() > kMaxDatagram) return std::nullopt;
  LeReader r(bytes);
  if (r.U8() != kMagic0 || r.U8() != kMagic1 || r.U8() != kVersion) return std::nullopt;
  const std::uint8_t type = r.U8();
  if (!KnownType(type)) return std::nullopt;
  Datagram d;
  d.head.type = static_cast<Type>(type);
  d.head.token = r.U32();
  d.head.to = r.U32();
  const std::uint16_t length = r.U16();
  r.U16();  // reserved
  // The length field counts the payload alone: a datagram of 40 bytes must say 24. A cut or padded
  // datagram fails here.
  if (length != bytes.size() - kHeadSize) return std::nullopt;
  d.payload = bytes.subspan(kHeadSize);
  return d;
}

Bytes EncodeDatagram(const Head& head, ByteView payload) {
  // At most 1280 - 16 = 1264 bytes fit, which also keeps the cast of the size to 16 bits below
  // from losing anything.
  if (payload.size() > kMaxDatagram - kHeadSize) return {};
  LeWriter w(kHeadSize + payload.size());
  w.U8(kMagic0);
  w.U8(kMagic1);
  w.U8(kVersion);
  w.U8(static_cast<std::uint8_t>(head.type));
  w.U32(head.token);
  w.U32(head.to);
  w.U16(static_cast<std::uint16_t>(payload.size()));
  w.U16(0);
  w.Raw(payload);
  return w.Take();
}

// ---- sign-in ----

Bytes EncodePayload(const Hello& m) {
  LeWriter w(64 + m.user.size());
  w.U8(static_cast<std::uint8_t>(m.mode));
  w.U8(0);
  w.U16(0);
  w.Raw(m.clientNonce);
  w.Raw(m.exchangeKey);
  w.Text8(m.user, kMaxUserBytes);
  return w.Take();
}

std::optional<Hello> DecodeHello(ByteView payload) {
  LeReader r(payload);
  Hello m;
  const std::uint8_t mode = r.U8();
  // Tested before the cast, so that a LoginMode never holds a value outside the enum; a mode of 3
  // is refused.
  if (mode > static_cast<std::uint8_t>(LoginMode::kChangePassword)) return std::nullopt;
  m.mode = static_cast<LoginMode>(mode);
  // The three bytes written as zeros are passed over without a test, so other values in them do
  // not spoil the record.
  r.U8();
  r.U16();
  r.Array(m.clientNonce);
  r.Array(m.exchangeKey);
  m.user = r.Text8(kMaxUserBytes);
  if (m.user.empty()) return std::nullopt;
  return Finished(r, std::move(m));
}

Bytes EncodePayload(const Challenge& m) {
  LeWriter w(52);
  w.Raw(m.serverNonce);
  w.Raw(m.exchangeKey);
  w.U8(m.digest);
  return w.Take();
}

std::optional<Challenge> DecodeChallenge(ByteView payload) {
  LeReader r(payload);
  Challenge m;
  r.Array(m.serverNonce);
  r.Array(m.exchangeKey);
  m.digest = r.U8();
  return Finished(r, m);
}

Bytes EncodePayload(const Proof& m) {
  LeWriter w(40 + m.sealed.size() + m.options.size());
  w.Raw(m.mac);
  // The count and the bytes must be cut by the same limit, or the options behind them would be
  // read from the wrong place.
  w.U16(static_cast<std::uint16_t>(std::min(m.sealed.size(), kMaxSealedBytes)));
  w.Raw(ByteView(m.sealed).first(std::min(m.sealed.size(), kMaxSealedBytes)));
  w.Text16(m.options, kMaxOptionBytes);
  return w.Take();
}

std::optional<Proof> DecodeProof(ByteView payload) {
  LeReader r(payload);
  Proof m;
  r.Array(m.mac);
  const std::uint16_t sealed = r.U16();
  // Refused rather than cut, unlike in the encoder: a count of 513 makes the whole proof invalid.
  if (sealed > kMaxSealedBytes) return std::nullopt;
  const ByteView bytes = r.Bytes(sealed);
  // The sealed bytes are copied, so a Proof does not depend on the payload it was read from.
  m.sealed.assign(bytes.begin(), bytes.end());
  m.options = r.Text16(kMaxOptionBytes);
  return Finished(r, std::move(m));
}

Bytes EncodePayload(const LoginResult& m) {
  LeWriter w(12);
  w.U8(m.status);
  w.U8(0);
  w.U16(0);
  w.U32(m.token);
  w.U32(m.keepAliveMs);
  return w.Take();
}

std::optional<LoginResult> DecodeLoginResult(ByteView payload) {
  LeReader r(payload);
  LoginResult m;
  m.status = r.U8();
  r.U8();
  r.U16();
  m.token = r.U32();
  m.keepAliveMs = r.U32();
  return Finished(r, m);
}

// ---- link ----

Bytes EncodePayload(const Part& m) {
  LeWriter w(8 + m.piece.size());
  w.U32(m.message);
  w.U16(m.index);
  w.U16(m.count);
  w.Raw(m.piece);
  return w.Take();
}

std::optional<Part> DecodePart(ByteView payload) {
  LeReader r(payload);
  Part m;
  m.message = r.U32();
  m.index = r.U16();
  m.count = r.U16();
  // The piece is a view, not a copy: the payload's bytes must outlive the Part.
  m.piece = r.Rest();
  // The count may be 1 to 55, since 65536 bytes in pieces of 1200 need 55, and the index runs from
  // 0 to count - 1. An empty piece is refused, so a part that is accepted brings at least one
  // byte.
  if (!r.ok() || m.count == 0 || m.count > kMaxMessageParts || m.index >= m.count || m.piece.empty() ||
      m.piece.size() > kMaxPiece) {
    return std::nullopt;
  }
  return m;
}

Bytes EncodePayload(const Ack& m) {
  LeWriter w(6);
  w.U32(m.message);
  w.U16(m.index);
  return w.Take();
}

std::optional<Ack> DecodeAck(ByteView payload) {
  LeReader r(payload);
  Ack m;
  m.message = r.U32();
  m.index = r.U16();
  return Finished(r, m);
}

Bytes EncodePayload(const Media& m) {
  LeWriter w(12 + m.data.size());
  w.U32(m.call);
  w.U32(m.frame);
  w.U16(m.block);
  w.U16(m.blocks);
  w.Raw(m.data);
  return w.Take();
}

std::optional<Media> DecodeMedia(ByteView payload) {
  LeReader r(payload);
  Media m;
  m.call = r.U32();
  m.frame = r.U32();
  m.block = r.U16();
  m.blocks = r.U16();
  m.data = r.Rest();
  // The same rules as for a part, with up to 1024 blocks: in a frame of 3 blocks, block 2 is the
  // last that passes.
  if (!r.ok() || m.blocks == 0 || m.blocks > kMaxFrameBlocks || m.block >= m.blocks || m.data.empty() ||
      m.data.size() > kMaxPiece) {
    return std::nullopt;
  }
  return m;
}

Bytes EncodePayload(const KeepAlive& m) {
  LeWriter w(4);
  w.U32(m.sequence);
  return w.Take();
}

std::optional<KeepAlive> DecodeKeepAlive(ByteView payload) {
  LeReader r(payload);
  KeepAlive m;
  m.sequence = r.U32();
  return Finished(r, m);
}

Bytes EncodePayload(const Bye& m) {
  LeWriter w(1);
  w.U8(static_cast<std::uint8_t>(m.reason));
  return w.Take();
}

std::optional<Bye> DecodeBye(ByteView payload) {
  LeReader r(payload);
  const std::uint8_t reason = r.U8();
  // An empty payload is left to Finished, which sees that the reason was not there.
  if (reason > static_cast<std::uint8_t>(ByeReason::kUnknownSession)) return std::nullopt;
  return Finished(r, Bye{static_cast<ByeReason>(reason)});
}

Bytes EncodePayload(const Lan& m) {
  LeWriter w(4 + m.text.size());
  w.U16(m.app);
  w.U8(m.flags);
  w.U8(0);
  w.Raw(m.text);
  return w.Take();
}

std::optional<Lan> DecodeLan(ByteView payload) {
  LeReader r(payload);
  Lan m;
  m.app = r.U16();
  m.flags = r.U8();
  r.U8();
  m.text = r.Rest();
  // The text may have 1 to 1260 bytes, what a datagram of 1280 leaves after the head and the 4
  // bytes in front of the text.
  if (!r.ok() || m.text.empty() || m.text.size() > kMaxLanText) return std::nullopt;
  return m;
}

// ---- bodies ----

std::optional<Kind> BodyKind(ByteView body) {
  if (body.empty()) return std::nullopt;
  const std::uint8_t kind = body[0];
  // Only the first byte is looked at; whether the rest fits the kind is for that kind's decoder to
  // say.
  if (kind < static_cast<std::uint8_t>(Kind::kApp) || kind > static_cast<std::uint8_t>(Kind::kMediaChunk)) {
    return std::nullopt;
  }
  return static_cast<Kind>(kind);
}

Bytes EncodeBody(const AppMessage& m) {
  LeWriter w = BodyWriter(Kind::kApp, 3 + m.text.size());
  w.U16(m.app);
  w.Raw(m.text);
  return w.Take();
}

std::optional<AppMessage> DecodeAppMessage(ByteView body) {
  LeReader r = BodyReader(body, Kind::kApp);
  AppMessage m;
  m.app = r.U16();
  m.text = r.Rest();
  // The text runs to the end of the body without a length of its own, so there is no leftover to
  // test, only that it is not empty.
  if (!r.ok() || m.text.empty()) return std::nullopt;
  return m;
}

Bytes EncodeBody(const MediaOpen& m) {
  LeWriter w = BodyWriter(Kind::kMediaOpen, 16 + m.device.size() + m.args.size() + m.dial.size());
  w.U32(m.call);
  w.U8(static_cast<std::uint8_t>(m.direction));
  w.U8(m.flags);
  w.Text8(m.device, kMaxDeviceNameBytes);
  w.Text16(m.args, kMaxArgsBytes);
  w.Text8(m.dial, kMaxSidBytes);
  return w.Take();
}

std::optional<MediaOpen> DecodeMediaOpen(ByteView body) {
  LeReader r = BodyReader(body, Kind::kMediaOpen);
  MediaOpen m;
  m.call = r.U32();
  const std::uint8_t direction = r.U8();
  if (direction > static_cast<std::uint8_t>(Direction::kFromReceiver)) return std::nullopt;
  m.direction = static_cast<Direction>(direction);
  m.flags = r.U8();
  m.device = r.Text8(kMaxDeviceNameBytes);
  m.args = r.Text16(kMaxArgsBytes);
  m.dial = r.Text8(kMaxSidBytes);
  // An open needs a call number other than 0 and a device name. Empty args and an empty dial are
  // allowed, and the flags are passed on untested.
  if (m.call == 0 || m.device.empty()) return std::nullopt;
  return Finished(r, std::move(m));
}

Bytes EncodeBody(const MediaClose& m) {
  LeWriter w = BodyWriter(Kind::kMediaClose, 5);
  w.U32(m.call);
  return w.Take();
}

std::optional<MediaClose> DecodeMediaClose(ByteView body) {
  LeReader r = BodyReader(body, Kind::kMediaClose);
  MediaClose m;
  m.call = r.U32();
  return Finished(r, m);
}

Bytes EncodeBody(const Dial& m) {
  LeWriter w = BodyWriter(Kind::kDial, 4 + m.sid.size() + m.text.size());
  w.Text8(m.sid, kMaxSidBytes);
  w.Text16(m.text, kMaxArgsBytes);
  return w.Take();
}

std::optional<Dial> DecodeDial(ByteView body) {
  LeReader r = BodyReader(body, Kind::kDial);
  Dial m;
  m.sid = r.Text8(kMaxSidBytes);
  m.text = r.Text16(kMaxArgsBytes);
  // An empty text passes, but a dial without a session id does not; DecodeHangup asks for the id
  // as well.
  if (m.sid.empty()) return std::nullopt;
  return Finished(r, std::move(m));
}

Bytes EncodeBody(const Hangup& m) {
  LeWriter w = BodyWriter(Kind::kHangup, 2 + m.sid.size());
  w.Text8(m.sid, kMaxSidBytes);
  return w.Take();
}

std::optional<Hangup> DecodeHangup(ByteView body) {
  LeReader r = BodyReader(body, Kind::kHangup);
  Hangup m;
  m.sid = r.Text8(kMaxSidBytes);
  if (m.sid.empty()) return std::nullopt;
  return Finished(r, std::move(m));
}

Bytes EncodeBody(const MediaChunk& m) {
  LeWriter w = BodyWriter(Kind::kMediaChunk, 5 + m.data.size());
  w.U32(m.call);
  w.Raw(m.data);
  return w.Take();
}

std::optional<MediaChunk> DecodeMediaChunk(ByteView body) {
  LeReader r = BodyReader(body, Kind::kMediaChunk);
  MediaChunk m;
  m.call = r.U32();
  m.data = r.Rest();
  // A view into the body again, so the body must outlive the chunk.
  if (!r.ok() || m.data.empty()) return std::nullopt;
  return m;
}

}  // namespace corvale::wire
