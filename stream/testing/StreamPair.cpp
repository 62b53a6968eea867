/*
 * Wires the two halves together through their upcalls: whatever a half sends enters a link, and
 * `Step` takes it out and hands it to the other half. Control datagrams are unpacked and routed by
 * their "ICMD" value on the way, as a session would do. All timing comes from the shared fake
 * clock.
 */
#include "stream/testing/StreamPair.h"

#include <algorithm>

#include "quorix/NetStatus.h"
#include "stream/StreamControl.h"
#include "stream/testing/ControlRouting.h"

class StreamPair::SenderSide : public FaldrisOutMsg {
 public:
  explicit SenderSide(StreamPair& pair) : m_pair(pair) {}
  void OnOutStatusUpdate(uint16_t code) override { m_pair.m_outStatus.push_back(code); }
  void OnTranslateData(char* datagram, uint16_t length) override {
    // A nonzero sequence number marks data; control datagrams carry 0 and do not count towards the
    // maximum.
    if (length >= 2 && (datagram[0] != 0 || datagram[1] != 0)) {
      m_pair.m_maxDataDatagram = std::max<std::size_t>(m_pair.m_maxDataDatagram, length);
    }
    m_pair.m_forward.Send(datagram, length, m_pair.m_clock.Now());
  }

 private:
  StreamPair& m_pair;
};

class StreamPair::ReceiverSide : public FaldrisInMsg {
 public:
  explicit ReceiverSide(StreamPair& pair) : m_pair(pair) {}
  void OnInStatusUpdate(uint16_t code) override {
    // Keep-alive reports are left out of the recorded codes.
    if (code != NETSTATUS_KEEPLIVE) m_pair.m_inStatus.push_back(code);
  }
  void OnTranslateData(char* datagram, uint16_t length) override {
    m_pair.m_backward.Send(datagram, length, m_pair.m_clock.Now());
  }
  void OnReachOnePacket(uint16_t substream, _RTSHead&, char* frame, uint16_t length) override {
    if (m_pair.m_frameSink) {
      m_pair.m_frameSink(substream, frame, length);
    } else if (substream < 4) {
      m_pair.m_received[substream].emplace_back(frame, frame + length);
    }
  }

 private:
  StreamPair& m_pair;
};

// The backward seed is altered so that the two links do not make the same draws. Both halves get
// raw pointers to the side objects, which are declared before them and so are destroyed after
// them. `Run` is called in the body, when the members that the upcalls write to exist.
StreamPair::StreamPair(FakeClock& clock, const LinkProfile& forward, const LinkProfile& backward, uint64_t seed)
    : m_clock(clock),
      m_forward(forward, seed),
      m_backward(backward, seed ^ 0x9E3779B97F4A7C15ull),
      m_senderSide(std::make_unique<SenderSide>(*this)),
      m_receiverSide(std::make_unique<ReceiverSide>(*this)),
      m_out(std::make_unique<FaldrisOut>(m_senderSide.get(), 4, 11, 22)),
      m_in(std::make_unique<FaldrisIn>(m_receiverSide.get(), 4, 22, 11)) {
  m_out->Run(0);
  m_in->Run(0);
}

// Defined here because the side classes are incomplete in the header.
StreamPair::~StreamPair() = default;

bool StreamPair::PushFrame(uint16_t substream, uint32_t id, const std::vector<char>& payload) {
  _RTSHead head;
  head.SetKind(RTS_DATA, RTS_LEVEL_NORMAL, kRTSProtocolVersion);
  // The length includes the 9-byte head, so a payload of 100 bytes gives 109.
  head.SetLength(static_cast<uint16_t>(_RTSHead::kSize + payload.size()));
  head.SetID(id);
  return m_out->PushDataBuf(substream, head, const_cast<char*>(payload.data()), static_cast<int>(payload.size()));
}

// A control datagram with another "ICMD" is discarded here and never reaches `SetDataBuf`.
void StreamPair::DeliverToReceiver(std::vector<char>& datagram) {
  StreamControlText control;
  if (ReadStreamControl(datagram.data(), datagram.size(), kRTSProtocolVersion, control)) {
    if (control.icmd == STREAM_ICMD_LASTSEQ) {
      m_in->DoEventMessage(control.text.data(), static_cast<uint16_t>(control.text.size()));
    }
    return;
  }
  m_in->SetDataBuf(datagram.data(), static_cast<uint16_t>(datagram.size()));
}

void StreamPair::DeliverToSender(std::vector<char>& datagram) {
  StreamControlText control;
  if (!ReadStreamControl(datagram.data(), datagram.size(), kRTSProtocolVersion, control)) return;
  if (control.icmd == STREAM_ICMD_ACK || control.icmd == STREAM_ICMD_LOSS) {
    m_out->DoEventMessage(control.text.data(), static_cast<uint16_t>(control.text.size()));
  }
}

// The clock moves first. On a backward link without delay, a reply sent during forward delivery
// arrives in the same step, while data from the pump waits for the next one.
void StreamPair::Step() {
  m_clock.Advance(1);
  const uint32_t now = m_clock.Now();
  m_forward.DeliverDue(now, [this](std::vector<char>& d) { DeliverToReceiver(d); });
  m_backward.DeliverDue(now, [this](std::vector<char>& d) { DeliverToSender(d); });
  m_out->CheckNStreamOut();
}
