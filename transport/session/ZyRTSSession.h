// The per-peer stream session of a transport: one FaldrisOut and one
// FaldrisIn with four substreams. Outgoing messages become stream frames
// (placed at once when blocking, else queued and placed by the pump, which
// drops video frames when the queue grows); received stream datagrams and
// control texts go to the two halves; complete frames, datagrams to send and
// status codes go to the owner (ZyNetInter).
//
// Owners hold sessions by shared reference: a sender takes one from its
// table and sends without the table's lock, so the session outlives its
// removal until that sender leaves.
//
// Threads: blocking sends on the sender's thread; the queue pump
// (CheckSession, HasQueuedFrames) and the sending half's pump (CheckSessionEx,
// NextOutStepDue) on the owner's pump threads; the receive calls on the owner's receive thread, one at a
// time. Locks: the queue (ZyRTSBufferPool) and both halves have their own;
// `m_pipeLock` guards the pipe set; the drop state is atomic. The busy
// counters let the destructor wait (at most one second) for calls in progress.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "outside/tamsel/LogLimiter.h"
#include "outside/tamsel/ZyCritSection.h"
#include "outside/tamsel/ZyRTSBuffer.h"
#include "quorix/RTSHead.h"
#include "quorix/NetStatus.h"
#include "quorix/ZyNetBase.h"
#include "stream/FaldrisIn.h"
#include "stream/FaldrisInMsg.h"
#include "stream/FaldrisOut.h"
#include "stream/FaldrisOutMsg.h"

class ZyRTSSession : public FaldrisInMsg, public FaldrisOutMsg, public ZyRTSBufferPool {
 public:
  // A queued (non-blocking) frame beyond this many queued ones drops video
  // frames; a pump step beyond the second asks the same.
  static constexpr int kQueueDropLimit = 100;
  static constexpr int kPumpDropLimit = 30;
  // The longest wait of a blocking push (normal frames, then I-, P- and
  // droppable frames, which are dropped rather than refused) is a setting
  // (ZyUDPTimings::streamBlockWaitMs and streamBlockDropWaitMs).
  static constexpr uint16_t kMaxControlText = 2048;

  ZyRTSSession(ZyNetInter* owner, uint32_t dstZYID, uint32_t ownZYID, const char* ip, uint16_t port,
               bool useDstId);
  ~ZyRTSSession() override;

  bool Run(uint16_t, uint16_t, bool tcp);
  // 0 accepted or dropped by the drop rules, -1 refused.
  int SendNetData(uint16_t substream, _RTSHead& head, char* data, uint16_t len, bool block);
  // Messages without a head are not carried: -1.
  int SendNetData(uint16_t substream, char* data, uint16_t len, bool block);
  int PushData(uint16_t substream, char* data, uint16_t len, bool block);
  // Places one frame (the queue pump and the blocking send).
  int PushData(uint16_t substream, _RTSHead& head, char* data, uint16_t len, bool block, bool dropRequest);
  // A received stream datagram.
  int ReceNetData(char* datagram, uint16_t len);
  // A received stream control text, still scrambled (descrambled in place).
  void DoEventMessage(char* text, uint16_t len);
  void CheckSession();
  void CheckSessionEx();
  // For a pump that sleeps between steps: whether frames wait in the queue,
  // and the milliseconds until the sending half next has work
  // (FaldrisOut::kNoStepDue when it has none until woken).
  bool HasQueuedFrames();
  uint32_t NextOutStepDue();

  bool GetDstAddrInfo(std::string& ip, uint16_t& port) const;
  void AddPipe(uint32_t pipe);
  void RemPipe(uint32_t pipe);

  uint32_t GetDstID() const { return m_dstZYID.load(); }
  void SetDstID(uint32_t id) { m_dstZYID.store(id); }
  void SetDstProtoVer(uint16_t version) { m_peerVersion = version; }
  void Stop() {}
  // Ends the session for good: it takes no more frames, and a blocking push
  // waiting for room leaves at once. Its owner calls this when it takes the
  // session out of its table, since a sender may still hold it.
  void Close();
  bool EnableRead() { return true; }
  bool EnableWrite() { return true; }
  void DisableRead() {}
  void DisableWrite() {}

  bool IsRunning() const { return m_running.load(); }
  bool IsDroppingUntilIFrame() const { return m_dropUntilIFrame.load(); }
  // Received frames too short for their class (class 1 under 9 bytes, class 3
  // under 11), dropped.
  uint32_t GetShortFrameCount() const { return m_shortFrames.load(); }
  // Blocking pushes waiting for room in a full ring now.
  int GetWaitingPushCount() const { return m_waitingPushes.load(); }
  FaldrisOut* GetStreamOut() { return m_out.get(); }
  FaldrisIn* GetStreamIn() { return m_in.get(); }

  // FaldrisInMsg and FaldrisOutMsg.
  void OnInStatusUpdate(uint16_t code) override;
  void OnOutStatusUpdate(uint16_t code) override;
  void OnTranslateData(char* datagram, uint16_t length) override;
  void OnReachOnePacket(uint16_t substream, _RTSHead& head, char* frame, uint16_t length) override;

 protected:
  bool IsUsePipe(uint32_t pipe);

 private:
  // Marks a call into a half for the destructor to wait on.
  class Busy {
   public:
    explicit Busy(std::atomic<int>& count) : m_count(count) { ++m_count; }
    ~Busy() { --m_count; }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

   private:
    std::atomic<int>& m_count;
  };

  void HandleControlText(char* text, uint16_t len);
  // While dropping until an I-frame: an I-frame ends it, a P-frame is
  // dropped (true); other frames pass.
  bool DropsUntilIFrame(uint8_t level);
  void Status(uint16_t code);

  std::set<uint32_t> m_pipes;
  char m_ip[255];
  uint16_t m_port;
  uint32_t m_ownZYID;
  std::atomic<uint32_t> m_dstZYID;
  uint16_t m_substreams = 0;
  std::unique_ptr<FaldrisOut> m_out;
  std::unique_ptr<FaldrisIn> m_in;
  ZyNetInter* m_owner;
  ZyCritSection m_pipeLock;
  bool m_useDstId;
  std::atomic<bool> m_dropUntilIFrame{false};
  std::atomic<bool> m_running{false};
  std::atomic<int> m_busyOut{0};
  std::atomic<int> m_busyIn{0};
  uint16_t m_peerVersion = kRTSProtocolVersion;
  std::atomic<uint32_t> m_shortFrames{0};
  std::atomic<int> m_waitingPushes{0};
  // Malformed stream texts from the peer's address, once an interval.
  ZyLogLimiter m_badTexts;
};
