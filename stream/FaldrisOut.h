// The sending half of one reliable, ordered stream.
//
// Frames (a 9-byte head and its payload) are queued per substream in byte
// rings; the pump CheckNStreamOut cuts them into numbered datagrams of at most
// 900 bytes of substream data plus the 4-byte prefix, keeps a copy of each for
// resending, and asks the receiver for its state when acknowledgements stop.
// Control texts from the receiver (acknowledgements and loss reports) arrive
// decoded through DoEventMessage. The half owns no thread and no socket: its
// owner calls the pump about every millisecond while it has work (NextStepDue
// says when it next has) and sends what OnTranslateData hands it.
//
// Locks: the stream lock `m_lock` (re-entrant) guards every field below except
// the rings and `m_running`; it serialises DoEventMessage, CheckNStreamOut, Run
// and Stop, and is held while OnTranslateData runs. `m_ringsLock` guards the
// ring pointers, which Run and Stop change while holding both locks; pushes
// take a reference under it and then use the ring's own lock, so a push never
// runs into a ring that Stop deletes. `m_running` is atomic.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "outside/tamsel/LogLimiter.h"
#include "outside/tamsel/ZyCmdPacket.h"
#include "outside/tamsel/ZyCritSection.h"
#include "quorix/RTSHead.h"
#include "stream/FaldrisOutMsg.h"
#include "stream/NStreamBuf.h"
#include "stream/StreamControl.h"

class FaldrisOut {
 public:
  static constexpr int kMaxSubstreams = 4;
  static constexpr uint16_t kDatagramTarget = 900;
  static constexpr int kWindowDatagrams = 200;
  // A receiver that has answered nothing that moved the stream on for this
  // long of last-seq requests, while datagrams wait for it, is given up
  // (status 12), however much the stream keeps sending meanwhile.
  static constexpr uint32_t kGiveUpMs = 20000;
  static constexpr uint32_t kRequestIntervalMs = 500;

  FaldrisOut(FaldrisOutMsg* owner, uint16_t substreams, uint32_t idInHeads, uint32_t idForLogs);
  virtual ~FaldrisOut();
  FaldrisOut(const FaldrisOut&) = delete;
  FaldrisOut& operator=(const FaldrisOut&) = delete;

  bool Run(uint16_t unused);
  void Stop();

  // Queues one frame: false unless running, for a substream without a ring,
  // or when the ring is full.
  bool PushDataBuf(uint16_t substream, _RTSHead& head, char* data, int len);
  // Queues raw bytes (no head, no running test).
  bool PushDataBuf(uint16_t substream, char* data, int len);
  // Queues one frame, waiting up to `ms` milliseconds for the pump to make room
  // (0: until room or Stop). False, for the caller to see, when the frame was
  // not queued: not running, no ring, the time passed, the stream stopped, or
  // the frame can never fit its ring.
  bool PushDataBufWait(uint16_t substream, _RTSHead& head, char* data, int len, uint32_t ms);

  // Handles one decoded control text of the receiver.
  void DoEventMessage(const char* text, uint16_t len);
  // One pump step; true when nothing was queued.
  bool CheckNStreamOut();
  // Milliseconds until a pump step would do something: 0 when it would now
  // (data to cut into an open window, resends armed, the give-up due), the
  // time until the next last-seq request while datagrams wait for their
  // acknowledgement, kNoStepDue when there is nothing to wait for (settled or
  // stopped). An owner that sleeps its pump this long misses nothing, as long
  // as it is woken when frames are queued or a control text is handled.
  static constexpr uint32_t kNoStepDue = 0xFFFFFFFFu;
  uint32_t NextStepDue();

  void EnableTransTCP();
  void SetDstPotoVer(uint16_t version);

  // State for the owner and for tests.
  bool IsRunning() const { return m_running.load(); }
  uint16_t GetSeq();
  uint16_t GetACKSeq();
  uint16_t GetGuardSeq();
  // True when every datagram sent has been acknowledged and nothing is queued
  // or marked for resending.
  bool IsSettled();

  // Exported helpers that nothing in the system calls.
  int Bumper();
  void StartDistance();
  void EnableSendLostPacket();
  int GetCycTime(uint16_t seq);
  void SetWTime(uint16_t wait);
  uint16_t SeqComeOn();
  void ResetFlag();
  bool IsEmpty();
  int DistanceSize();
  int CompareSeq(uint16_t x, uint16_t y);
  void InitBackBuf();
  void ThreadMain() {}
  void WindowSizeUp(uint16_t) {}
  void WindowSizeDown(uint16_t) {}

 private:
  // One resend copy.
  struct _seqBackBuf {
    std::vector<char> data;  // the whole datagram, prefix included
    uint16_t lost = 0;
    uint16_t length = 0;
    uint16_t seq = 0;
    uint32_t sendTick = 0;
  };

  std::shared_ptr<NStreamBuf> RingFor(uint16_t substream);
  bool AnyRingHolds();
  void StartPacketRTSData(char* work, uint16_t target);
  void SendDatagram(char* datagram, uint16_t length);
  void GiveUp(std::unique_lock<ZyCritSection>& hold, uint32_t now);
  // Both true when the text named seqs to resend.
  bool DoACK(const ZyCmdPacket& packet);
  bool ReSendLostPacket(const ZyCmdPacket& packet);
  // True while a datagram sent waits for its acknowledgement or a resend.
  bool AwaitsAnswer() const;
  // A last-seq request is due beside new data: 500 ms without an answer and
  // since the last request.
  bool RequestDueWhileSending(uint32_t now) const;
  // The receiver has been asked for kGiveUpMs without an answer: give up.
  bool AskedLongEnough() const;
  // Starts the give-up count again when an answer moved the stream on.
  void NoteAnswer(uint16_t ackBefore, uint32_t guardBefore, bool lossesNamed);
  void SetLostPacketFlg(uint16_t seq);
  void SendLostPacket();
  void ReQuestLastSeq();
  void NotifyStreamOutMessage(uint16_t msgClass, const std::string& text);
  bool InSentRange(uint16_t seq) const;
  void ResetCounters();

  uint16_t m_substreams;
  uint16_t m_nACKSeq = 0;
  uint32_t m_guardSeq = 0;
  int32_t m_lostFrom = -1;
  bool m_resendArmed = false;
  uint32_t m_mode = 0;
  std::mutex m_ringsLock;
  std::array<std::shared_ptr<NStreamBuf>, kMaxSubstreams> m_rings;
  std::array<_seqBackBuf, kStreamWindow> m_backBuf;
  std::atomic<bool> m_running{false};
  uint16_t m_nSeq = 0;
  uint32_t m_idInHeads;
  uint32_t m_idForLogs;
  FaldrisOutMsg* m_owner;
  uint16_t m_waitTime = 20;
  bool m_tcpMode = false;
  uint16_t m_peerVersion = kRTSProtocolVersion;
  std::unique_ptr<char[]> m_work;
  uint32_t m_lastStepTick = 0;
  // Since when datagrams wait without an answer that moved the stream on
  // (the tick of that answer, or of the first datagram sent after the
  // stream was settled); the give-up counts from here.
  uint32_t m_waitingSince = 0;
  uint32_t m_lastRequestTick = 0;
  ZyCritSection m_lock;
  // A writer facing a stalled peer is refused once per call.
  ZyLogLimiter m_refusedFrames;
};
