// Faldris through the relay, driven as a stream session drives it: a pump
// thread steps the sender about every millisecond, a receive thread on each
// side feeds datagrams and control texts to its half, and the application
// thread pushes frames with the blocking push.
#include <atomic>
#include <chrono>
#include <thread>

#include "bench/Runs.h"
#include "bench/ThreadCpuTotal.h"
#include "stream/testing/UdpRelay.h"
#include "outside/tamsel/ZyTick.h"
#include "quorix/DatagramPrefix.h"
#include "stream/FaldrisIn.h"
#include "stream/FaldrisOut.h"
#include "stream/testing/ControlRouting.h"

namespace {

// The sender half's way out: its datagrams go to the relay, not to the receiver. A status update
// counts as giving up whatever its code, and the flag is atomic because the application thread
// polls it while other threads drive the sender.
class UdpOwnerOut : public FaldrisOutMsg {
 public:
  UdpOwnerOut(UdpSocket& socket, sockaddr_in to) : m_socket(socket), m_to(to) {}
  void OnOutStatusUpdate(uint16_t) override { gaveUp = true; }
  void OnTranslateData(char* datagram, uint16_t length) override { m_socket.SendTo(m_to, datagram, length); }
  std::atomic<bool> gaveUp{false};

 private:
  UdpSocket& m_socket;
  sockaddr_in m_to;
};

// Collects what arrives into the run's result without a lock, so RunFaldris reads the latencies
// and bytes only after it has joined its threads. While the run goes on it watches the atomic
// `frames` alone.
class UdpOwnerIn : public FaldrisInMsg {
 public:
  UdpOwnerIn(UdpSocket& socket, sockaddr_in to, RunResult& result) : m_socket(socket), m_to(to), m_result(result) {}
  void OnInStatusUpdate(uint16_t) override {}
  void OnTranslateData(char* datagram, uint16_t length) override { m_socket.SendTo(m_to, datagram, length); }
  void OnReachOnePacket(uint16_t, _RTSHead&, char* frame, uint16_t length) override {
    // The frame starts with a 9-byte head, the same 9 that RunFaldris adds in SetLength, and the
    // stamp follows it. A payload of 100 bytes arrives with length 109 and counts as 100.
    m_result.latenciesUs.push_back(PayloadLatencyUs(frame + 9, length - 9u));
    m_result.deliveredBytes += length - 9u;
    ++frames;
  }
  std::atomic<uint64_t> frames{0};

 private:
  UdpSocket& m_socket;
  sockaddr_in m_to;
  RunResult& m_result;
};

}  // namespace

RunResult RunFaldris(const Workload& workload, const LinkSetting& link) {
  RunResult result;
  UdpSocket senderSocket, receiverSocket;
  UdpRelay relay(UdpSocket::Loopback(senderSocket.Port()), UdpSocket::Loopback(receiverSocket.Port()), link.loss,
                 link.roundTripMs, link.seed);
  UdpOwnerOut outOwner(senderSocket, UdpSocket::Loopback(relay.PortA()));
  UdpOwnerIn inOwner(receiverSocket, UdpSocket::Loopback(relay.PortB()), result);
  FaldrisOut out(&outOwner, 4, 1, 1);
  FaldrisIn in(&inOwner, 4, 2, 2);
  out.Run(0);
  in.Run(0);

  std::atomic<bool> stop{false};
  ThreadCpuTotal cpu;

  const auto start = std::chrono::steady_clock::now();
  std::thread pump([&] {
    while (!stop) {
      out.CheckNStreamOut();
      ZySleep(1);
    }
    cpu.AddThisThread();
  });
  std::thread senderReceive([&] {
    std::vector<char> buffer(65536);
    while (!stop) {
      long n = senderSocket.Receive(buffer.data(), buffer.size(), 10);
      if (n <= 0) continue;
      StreamControlText control;
      // Of the control texts that come back, only acknowledgements and loss reports reach the
      // sender half; other datagrams are dropped here.
      if (ReadStreamControl(buffer.data(), static_cast<size_t>(n), 2, control) &&
          (control.icmd == STREAM_ICMD_ACK || control.icmd == STREAM_ICMD_LOSS)) {
        out.DoEventMessage(control.text.data(), static_cast<uint16_t>(control.text.size()));
      }
    }
    cpu.AddThisThread();
  });
  std::thread receiverReceive([&] {
    std::vector<char> buffer(65536);
    while (!stop) {
      long n = receiverSocket.Receive(buffer.data(), buffer.size(), 10);
      if (n <= 0) continue;
      StreamControlText control;
      // Control texts and stream data share this socket. A datagram that reads as control never
      // goes to SetDataBuf, even when its command is not the one used here.
      if (ReadStreamControl(buffer.data(), static_cast<size_t>(n), 2, control)) {
        if (control.icmd == STREAM_ICMD_LASTSEQ) {
          in.DoEventMessage(control.text.data(), static_cast<uint16_t>(control.text.size()));
        }
      } else {
        in.SetDataBuf(buffer.data(), static_cast<uint16_t>(n));
      }
    }
    cpu.AddThisThread();
  });

  const auto deadline = start + std::chrono::duration<double>(link.timeLimitSeconds);
  std::vector<char> payload;
  for (uint32_t i = 0; i < workload.sizes.size() && std::chrono::steady_clock::now() < deadline; ++i) {
    payload.assign(workload.sizes[i], 'p');
    StampPayload(payload, i);
    _RTSHead head;
    head.SetKind(RTS_DATA, RTS_LEVEL_NORMAL, kRTSProtocolVersion);
    head.SetLength(static_cast<uint16_t>(9 + payload.size()));
    // A push that returns false is repeated with the same frame, so frames keep their order, and
    // between tries the loop can notice a sender that gave up or a deadline that passed.
    while (!out.PushDataBufWait(0, head, payload.data(), static_cast<int>(payload.size()), 100)) {
      if (outOwner.gaveUp || std::chrono::steady_clock::now() >= deadline) break;
    }
    // The break above leaves only the retry loop; this one ends the pushing. After a passed
    // deadline the loop condition does the same.
    if (outOwner.gaveUp) break;
  }
  // Added before the wait below, so the polling for the last frames stays out of the CPU total.
  cpu.AddThisThread();
  while (inOwner.frames < workload.sizes.size() && std::chrono::steady_clock::now() < deadline && !outOwner.gaveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Time and completeness are taken before the threads are told to stop, so the time they need to
  // end doesn't lower the goodput.
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.complete = inOwner.frames == workload.sizes.size();
  stop = true;
  pump.join();
  senderReceive.join();
  receiverReceive.join();
  out.Stop();
  // Each thread adds its CPU time as its last step, so the sum is whole only after the joins.
  result.cpuSeconds = cpu.Seconds();
  result.wireBytes = relay.BytesSent();
  return result;
}
