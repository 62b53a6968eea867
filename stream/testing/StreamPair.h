// A sending half and a receiving half joined by two in-memory lossy links
// (data forward, control texts back), stepped one fake millisecond at a time
// the way a stream session and its manager drive them. Frames that reach the
// receiver and every status code are recorded. Single-threaded.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "stream/FaldrisIn.h"
#include "stream/FaldrisOut.h"
#include "stream/testing/FakeClock.h"
#include "stream/testing/LossyLink.h"

class StreamPair {
 public:
  StreamPair(FakeClock& clock, const LinkProfile& forward, const LinkProfile& backward, uint64_t seed);
  ~StreamPair();

  FaldrisOut& Out() { return *m_out; }
  FaldrisIn& In() { return *m_in; }
  LossyLink& Forward() { return m_forward; }
  LossyLink& Backward() { return m_backward; }

  // Builds a frame (a data head of the given id and the payload) and queues it.
  bool PushFrame(uint16_t substream, uint32_t id, const std::vector<char>& payload);
  // One millisecond: deliver what is due both ways, then one pump step.
  void Step();

  // Hands every received frame to `sink` instead of keeping it.
  void SetFrameSink(std::function<void(uint16_t substream, const char* frame, uint16_t length)> sink) {
    m_frameSink = std::move(sink);
  }
  // The longest data datagram sent so far.
  std::size_t MaxDataDatagram() const { return m_maxDataDatagram; }

  // Frames received per substream, each from its head on.
  const std::vector<std::vector<char>>& Received(uint16_t substream) const { return m_received[substream]; }
  const std::vector<uint16_t>& InStatus() const { return m_inStatus; }
  const std::vector<uint16_t>& OutStatus() const { return m_outStatus; }

 private:
  class SenderSide;
  class ReceiverSide;

  void DeliverToReceiver(std::vector<char>& datagram);
  void DeliverToSender(std::vector<char>& datagram);

  FakeClock& m_clock;
  LossyLink m_forward;
  LossyLink m_backward;
  std::unique_ptr<SenderSide> m_senderSide;
  std::unique_ptr<ReceiverSide> m_receiverSide;
  std::unique_ptr<FaldrisOut> m_out;
  std::unique_ptr<FaldrisIn> m_in;
  std::array<std::vector<std::vector<char>>, 4> m_received;
  std::vector<uint16_t> m_inStatus;
  std::vector<uint16_t> m_outStatus;
  std::function<void(uint16_t, const char*, uint16_t)> m_frameSink;
  std::size_t m_maxDataDatagram = 0;
};
