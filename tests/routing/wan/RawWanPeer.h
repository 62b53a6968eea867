// A plain UDP socket on 127.0.0.1 that plays a server or a peer of a WAN
// manager's real UDP endpoints by hand: it answers the connect handshake and
// test connects, reads the stream datagrams the node sends (frames split by
// their head lengths, the datagrams' own bytes kept) and writes stream
// datagrams whose bytes the test composes itself, so that a fault shared by
// the node's writer and reader cannot hide behind a symmetric round trip.
//
// One thread at a time (the test's). Datagrams shorter than a control
// message (13 bytes) are not read; nothing here sends such.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "outside/tamsel/ZyCmdPacket.h"
#include "transport/ControlMessage.h"
#include "quorix/DatagramPrefix.h"
#include "quorix/RTSHead.h"
#include "stream/StreamControl.h"
#include "tests/routing/PipeNetwork.h"
#include "tests/transport/UdpTestSupport.h"

namespace zembrot_test {

using Bytes = std::vector<unsigned char>;

// The bytes as "4E 01 ..." (the pipe tests' form).
inline std::string HexOf(const Bytes& bytes) { return pipe_test::Hex(bytes); }

inline Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline void PutU16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<unsigned char>(v & 0xFF));
  out.push_back(static_cast<unsigned char>(v >> 8));
}
inline void PutU32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xFF));
}

// One datagram as it came off the wire.
struct WireDatagram {
  Bytes bytes;
  uint16_t fromPort = 0;
  uint16_t Seq() const { return bytes.size() >= 2 ? static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)) : 0; }
  bool IsControl() const { return bytes.size() >= 13 && Seq() == 0; }
  uint8_t ControlClass() const { return IsControl() ? static_cast<uint8_t>(bytes[4] >> 4) : 0; }
  uint16_t ControlIndex() const { return IsControl() ? static_cast<uint16_t>(bytes[5] | (bytes[6] << 8)) : 0; }
  uint32_t ControlId() const {
    if (!IsControl()) return 0;
    uint32_t id = 0;
    std::memcpy(&id, bytes.data() + 9, 4);
    return id;
  }
  Bytes ControlPayload() const { return IsControl() ? Bytes(bytes.begin() + 13, bytes.end()) : Bytes(); }
};

// A frame rebuilt from the stream datagrams of one sender, with the
// datagram that carried its first byte.
struct WireFrame {
  Bytes bytes;  // head and payload
  uint16_t seq = 0;
  Bytes datagram;
};

class RawWanPeer {
 public:
  uint16_t Port() const { return m_socket.Port(); }

  void SendRaw(uint16_t to, const Bytes& bytes) { m_socket.SendRaw(to, std::vector<char>(bytes.begin(), bytes.end())); }
  void SendControl(uint16_t to, uint8_t msgClass, uint16_t index, uint32_t id, const Bytes& payload = {}) {
    const std::vector<char> bytes =
        BuildControlMessage(msgClass, index, id, reinterpret_cast<const char*>(payload.data()), payload.size());
    SendRaw(to, Bytes(bytes.begin(), bytes.end()));
  }
  // A stream datagram of one chunk on substream 0, composed here: seq, the
  // word (total length << 4), then the frame's bytes.
  void SendStream(uint16_t to, uint16_t seq, const Bytes& frame) {
    Bytes datagram;
    PutU16(datagram, seq);
    PutU16(datagram, RedBodyWord(static_cast<uint16_t>(frame.size() + 4), 0, false));
    datagram.insert(datagram.end(), frame.begin(), frame.end());
    SendRaw(to, datagram);
  }
  // Acknowledges every stream datagram up to `seq` (so the node's sender
  // settles and stays quiet).
  void AckStream(uint16_t to, uint16_t seq, uint32_t ownId) {
    ZyCmdPacket ack;
    ack.SetParam("ICMD", STREAM_ICMD_ACK);
    ack.SetParam("SEQ", static_cast<unsigned>(seq));
    ack.SetParam("TIME", 0);
    ack.SetParam("Flag", 1);
    ack.SetParam("Count", 0);
    const std::vector<char> bytes = BuildControlDatagram(ack.PacketToCompactString(), ownId, kRTSProtocolVersion);
    SendRaw(to, Bytes(bytes.begin(), bytes.end()));
  }

  std::optional<WireDatagram> Receive(int ms) {
    std::optional<transport_test::Datagram> d = m_socket.Receive(ms);
    if (!d) return std::nullopt;
    return WireDatagram{Bytes(d->bytes.begin(), d->bytes.end()), d->fromPort};
  }

  // The next control message of `msgClass` (from `fromPort` when not 0)
  // within `ms`. Stream datagrams met meanwhile are kept for NextFrame.
  std::optional<WireDatagram> WaitControl(uint8_t msgClass, int ms, uint16_t fromPort = 0) {
    return WaitUntil(ms, [&](const WireDatagram& d) {
      return d.IsControl() && d.ControlClass() == msgClass && (fromPort == 0 || d.fromPort == fromPort);
    });
  }

  // The next whole frame that `fromPort` sent on its stream, within `ms`.
  // Stream control texts (class 1) and other control messages are skipped.
  std::optional<WireFrame> NextFrame(uint16_t fromPort, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (std::optional<WireFrame> frame = TakeFrame(fromPort)) return frame;
      const int left = Left(deadline);
      if (left <= 0) return std::nullopt;
      std::optional<WireDatagram> d = Receive(left);
      if (!d) return std::nullopt;
      Keep(*d);
    }
  }
  // The highest stream seq taken from `fromPort` so far.
  uint16_t LastSeq(uint16_t fromPort) { return m_streams[fromPort].lastSeq; }

 private:
  struct Stream {
    uint16_t lastSeq = 0;
    Bytes pending;                // substream 0's bytes not yet a whole frame
    std::vector<uint16_t> seqOf;  // the seq of each pending byte
    std::map<uint16_t, Bytes> datagrams;
  };

  static int Left(std::chrono::steady_clock::time_point deadline) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
  }

  template <typename Match>
  std::optional<WireDatagram> WaitUntil(int ms, const Match& match) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const int left = Left(deadline);
      if (left <= 0) return std::nullopt;
      std::optional<WireDatagram> d = Receive(left);
      if (!d) return std::nullopt;
      if (match(*d)) return d;
      Keep(*d);
    }
  }

  // Stream datagrams (in the order they come; the node resends only what is
  // not acknowledged, and repeats are recognised by their seq).
  void Keep(const WireDatagram& d) {
    if (d.bytes.size() < 4 || d.Seq() == 0) return;
    Stream& s = m_streams[d.fromPort];
    if (s.datagrams.count(d.Seq()) != 0) return;
    s.datagrams[d.Seq()] = d.bytes;
    s.lastSeq = d.Seq();
    const DatagramPrefix prefix = DatagramPrefix::FromBytes(d.bytes.data());
    const std::size_t total = std::min<std::size_t>(prefix.GetLength(), d.bytes.size());
    auto take = [&](std::size_t from, std::size_t to, uint16_t substream) {
      if (substream != 0) return;
      s.pending.insert(s.pending.end(), d.bytes.begin() + from, d.bytes.begin() + to);
      s.seqOf.insert(s.seqOf.end(), to - from, d.Seq());
    };
    if (!prefix.IsPacked()) {
      take(4, total, prefix.GetSubstream());
      return;
    }
    for (std::size_t at = 4; at + 2 <= total;) {
      const uint16_t word = static_cast<uint16_t>(d.bytes[at] | (d.bytes[at + 1] << 8));
      const std::size_t chunk = word >> 4;
      if (chunk < 2 || at + chunk > total) return;
      take(at + 2, at + chunk, (word >> 1) & 0x7);
      at += chunk;
    }
  }

  std::optional<WireFrame> TakeFrame(uint16_t fromPort) {
    Stream& s = m_streams[fromPort];
    if (s.pending.size() < _RTSHead::kSize) return std::nullopt;
    const std::size_t length = static_cast<std::size_t>(s.pending[3] | (s.pending[4] << 8));
    if (length < _RTSHead::kSize || s.pending.size() < length) return std::nullopt;
    WireFrame frame;
    frame.bytes.assign(s.pending.begin(), s.pending.begin() + length);
    frame.seq = s.seqOf.front();
    frame.datagram = s.datagrams[frame.seq];
    s.pending.erase(s.pending.begin(), s.pending.begin() + length);
    s.seqOf.erase(s.seqOf.begin(), s.seqOf.begin() + length);
    return frame;
  }

  transport_test::ScriptedPeer m_socket;
  std::map<uint16_t, Stream> m_streams;
};

}  // namespace zembrot_test
