// Small fakes and builders shared by the stream tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "outside/tamsel/ZyCmdPacket.h"
#include "quorix/DatagramPrefix.h"
#include "quorix/NetStatus.h"
#include "quorix/RTSHead.h"
#include "stream/FaldrisInMsg.h"
#include "stream/FaldrisOutMsg.h"
#include "stream/testing/ControlRouting.h"

using Bytes = std::vector<char>;

// A frame: a data head (given id, version 2) followed by `payloadSize` bytes
// that depend on the id, so that a mixed-up frame shows.
inline Bytes MakeFrame(uint32_t id, std::size_t payloadSize) {
  Bytes frame(_RTSHead::kSize + payloadSize);
  _RTSHead head;
  head.SetKind(RTS_DATA, RTS_LEVEL_NORMAL, kRTSProtocolVersion);
  head.SetLength(static_cast<uint16_t>(frame.size()));
  head.SetID(id);
  head.ToBytes(frame.data());
  for (std::size_t i = 0; i < payloadSize; ++i) frame[_RTSHead::kSize + i] = static_cast<char>((id * 31 + i) & 0xFF);
  return frame;
}

// A stream data datagram: prefix and payload.
inline Bytes MakeDatagram(uint16_t seq, uint16_t substream, bool packed, const Bytes& payload) {
  Bytes d(DatagramPrefix::kSize + payload.size());
  DatagramPrefix prefix;
  prefix.SetSeq(seq);
  prefix.SetWord(RedBodyWord(static_cast<uint16_t>(d.size()), substream, packed));
  prefix.ToBytes(d.data());
  if (!payload.empty()) std::memcpy(d.data() + DatagramPrefix::kSize, payload.data(), payload.size());
  return d;
}

// A packed payload of chunks (substream, bytes).
inline Bytes MakeChunks(const std::vector<std::pair<uint16_t, Bytes>>& chunks) {
  Bytes out;
  for (const auto& [substream, bytes] : chunks) {
    const uint16_t head = RedBodyWord(static_cast<uint16_t>(bytes.size() + 2), substream, true);
    out.push_back(static_cast<char>(head & 0xFF));
    out.push_back(static_cast<char>(head >> 8));
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

inline Bytes Slice(const Bytes& b, std::size_t from, std::size_t n) {
  return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
}

inline ZyCmdPacket ControlPacket(const Bytes& datagram) {
  StreamControlText control;
  if (!ReadStreamControl(datagram.data(), datagram.size(), kRTSProtocolVersion, control)) return ZyCmdPacket();
  return ZyCmdPacket(control.text.data(), control.text.size());
}

// Records what a sending half hands its owner.
class CapturingOut : public FaldrisOutMsg {
 public:
  void OnOutStatusUpdate(uint16_t code) override { status.push_back(code); }
  void OnTranslateData(char* datagram, uint16_t length) override { sent.emplace_back(datagram, datagram + length); }

  // Data datagrams and decoded control texts sent so far.
  std::vector<Bytes> Data() const {
    std::vector<Bytes> out;
    for (const Bytes& d : sent) {
      if (DatagramPrefix::FromBytes(d.data()).GetSeq() != 0) out.push_back(d);
    }
    return out;
  }
  std::vector<ZyCmdPacket> Controls() const {
    std::vector<ZyCmdPacket> out;
    for (const Bytes& d : sent) {
      if (DatagramPrefix::FromBytes(d.data()).GetSeq() == 0) out.push_back(ControlPacket(d));
    }
    return out;
  }

  std::vector<Bytes> sent;
  std::vector<uint16_t> status;
};

// Records what a receiving half hands its owner.
class CapturingIn : public FaldrisInMsg {
 public:
  void OnInStatusUpdate(uint16_t code) override {
    if (code == NETSTATUS_KEEPLIVE) {
      ++keepAlives;
    } else {
      status.push_back(code);
    }
  }
  void OnTranslateData(char* datagram, uint16_t length) override {
    controls.push_back(ControlPacket(Bytes(datagram, datagram + length)));
  }
  void OnReachOnePacket(uint16_t substream, _RTSHead& head, char* frame, uint16_t length) override {
    EXPECT_EQ(head.GetLength(), length);
    frames.push_back({substream, Bytes(frame, frame + length)});
  }

  // Control texts of one "ICMD" value.
  std::vector<ZyCmdPacket> Controls(int icmd) const {
    std::vector<ZyCmdPacket> out;
    for (const ZyCmdPacket& p : controls) {
      if (p.GetParam("ICMD").GetInt() == icmd) out.push_back(p);
    }
    return out;
  }

  int keepAlives = 0;
  std::vector<uint16_t> status;
  std::vector<ZyCmdPacket> controls;
  std::vector<std::pair<uint16_t, Bytes>> frames;
};
