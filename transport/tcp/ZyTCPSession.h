// One established TCP connection: frames (u16 length, then the message) in
// both directions, the queue of outgoing messages written from the event
// loop, the split of control messages from stream data, and the stream
// session (TCP mode) that carries reliable, ordered frames to the peer. In raw
// mode every frame goes to the owner untouched and no stream session is kept.
//
// Threads: OnRead, OnWrite and OnExcept run on the event-loop thread; sends,
// the check step and the pipe calls on the owner's and callers' threads. The
// check step runs on one thread of the owner's at a time, and the socket's
// kernel time-out switch and retransmission bound are its alone.
// Locks: `m_rtsLock` (reader/writer) guards the stream-session pointer:
// readers are stream-data delivery, the check step, the pipe calls and the
// sends, which only take a reference under it and send without it (a
// blocking send may wait for room in the ring, which the check step makes);
// writers replace or delete the stream session, closing the old one so that
// a sender waiting in it leaves at once. `m_pipeLock` (a leaf
// after `m_rtsLock`) guards the connection's pipe set. The outgoing queue has
// its own lock. The frame-out and reassembly buffers belong to the loop
// thread; they are pages of their own, so that a peer costs what it fills
// and a closed connection gives all of them back. The broken flag is atomic
// and never clears; OnTCPDisconnected is reported once.
//
// A frame begun must be complete within the settings' frame time-out: the
// loop thread ends a connection whose frame is overdue when bytes arrive,
// and the owner's periodic step shuts an overdue one down when none do (the
// loop then reads its end). A peer that trickles a frame holds neither the
// buffers nor the connection for longer. In the same way, a connection
// given a stream deadline (an accepted one) that has no stream session by
// then is shut down: a peer that finished the handshake and then falls
// silent holds no place for longer than one that never finished it.
//
// A peer from which nothing at all has come for the settings' TCP silence is
// given up by the same step, whether bytes this end wrote wait for it or
// not: the kernel acknowledges what arrives and answers the keep-alive's
// probes (an idle connection) and the window probes (a receiver that stopped
// reading), so its times since the peer's last acknowledgement and data
// (TCP_INFO) say what the stream's own acknowledgements say over UDP, which
// TCP mode does without. A peer that answers, however slowly or rarely (a
// lossy path), is kept; the kernel's own time-out is only a backstop above
// that, lifted while the peer's window is shut. The same step bounds the
// kernel's retransmissions to four of the path's round trips apart (1 to
// 3 s), so that a lossy path gets many tries within the silence.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "outside/tamsel/LogLimiter.h"
#include "outside/tamsel/ZyCmdPacket.h"
#include "outside/tamsel/ZyCritSectionEX.h"
#include "outside/tamsel/ZyDataBuffer.h"
#include "transport/socket/NetReactor.h"
#include "quorix/TransportUpcalls.h"
#include "quorix/ZyNetBase.h"
#include "transport/socket/ZyTCPSocket.h"
#include "transport/tcp/PageBuffer.h"

class ZyRTSSession;

class ZyTCPSession : public NetReactor, public ZyDataBufferPool, public ZyNetInter {
 public:
  // The largest message a frame carries, and the buffers' size.
  static constexpr uint16_t kMaxFrameMessage = 65533;
  static constexpr std::size_t kBufferSize = 65535;
  // Reads and written batches of at most 64 KB per loop pass.
  static constexpr int kReadsPerPass = 4;
  static constexpr int kWritesPerPass = 4;
  // The reassembly space: several large frames to a read under a flood, so
  // the part frame left after each read moves seldom. It lies on pages of
  // its own, so a connection's memory is only what its peer really sent.
  static constexpr std::size_t kMaxReassembly = 4 * 65536;
  // The memory mappings a connection holds at rest: its two page buffers.
  static constexpr std::size_t kMappings = 2 * PageBuffer::kMappings;
  // How often the periodic step asks the kernel whether the peer has fallen
  // silent.
  static constexpr int64_t kSilenceCheckMs = 500;

  // Takes over a connected socket, registers with the loop for reads.
  ZyTCPSession(ZyTCPSessionMessage* owner, uint32_t socket, uint32_t sessionId, bool raw);
  // The same with both ids set before the first byte can be read (a class-9
  // message arriving at once needs the own id).
  ZyTCPSession(ZyTCPSessionMessage* owner, uint32_t socket, uint32_t sessionId, bool raw, uint32_t ownId,
               uint32_t dstId);
  ~ZyTCPSession() override;

  // Queues one message (1..65533 bytes): 0, or -1 when broken or too long.
  int SendData(const char* data, uint16_t length);
  int SendNetData(uint32_t dstId, uint16_t level, _RTSHead& head, char* data, uint16_t length, bool block);
  int SendNetData(uint32_t dstId, uint16_t level, char* data, uint16_t length, bool block);
  // A command of the class with the code and the packet's text.
  void SendCmdPacket(uint32_t msgClass, uint16_t code, ZyCmdPacket& packet);
  // Starts a new stream session (own id non-zero) and tells the peer (class 9).
  void NewRTSSession(uint32_t ownId, uint32_t dstId, uint16_t version);
  void UpdateSession(uint32_t ownId, uint32_t dstId);
  // The connection ends unless its stream session has started within `ms`
  // from now (checked by the periodic step).
  void SetStreamDeadline(uint32_t ms);
  // The owner's periodic step: the frame time-out, the silent peer, the
  // queue pump (not in raw mode) and the sending half's pump.
  void CheckTCPSessionEX();
  // The pipes this connection carries. The set belongs to the connection, not
  // to one stream session: a pipe added before the stream session starts, or
  // before the peer's class 9 replaces it, is carried by the new one too.
  void AddPipeToDstID(uint32_t dstId, uint32_t pipe);
  // Closes the stream session (a sender waiting in it leaves at once); for a
  // connection its owner has taken out of its tables.
  void CloseRTSSession();
  void RemovePipeFromDstID(uint32_t dstId, uint32_t pipe);

  bool IsDisconnected() const { return m_broken.load(); }
  uint32_t GetSessionID() const { return m_sessionId; }
  uint32_t GetDstID() const { return m_dstId.load(); }
  uint32_t GetOwnID() const { return m_ownId.load(); }
  bool HasRTSSession();
  // Frames dropped for their form (length 0, a control message longer than
  // its frame, a message shorter than its prefix).
  uint32_t GetBadFrameCount() const { return m_badFrames.load(); }
  int RealSendData(char* data, uint16_t length);
  // Closing normally lets the bytes already written reach the peer (a FIN
  // after them) instead of resetting the connection; for a connection its
  // owner ends on purpose after a last message.
  void CloseGracefully() { m_graceful.store(true); }
  // True while queued or partly written messages wait to go out.
  bool HasUnsent() { return GetPoolSize() > 0 || m_outBusy.load(); }

  // NetReactor.
  uint32_t GetSocketHandle() override;
  void OnRead() override;
  void OnWrite() override;
  void OnExcept() override;

  // ZyNetInter.
  void StatusUpdate(uint32_t, uint32_t, uint16_t, const std::string&, uint16_t, uint32_t) override {}
  void TranslateData(char* ip, uint16_t port, char* datagram, uint16_t length) override;
  void ReachOnePacket(uint16_t level, _RTSHead& head, char* frame, uint16_t length, const char* ip,
                      uint16_t port) override;

 protected:
  // The 13-byte control message of the class without payload.
  void SendCmdPacket(uint16_t msgClass);
  void DoICmd() {}

 private:
  void Break();
  void OnRecvFrame(char* message, uint16_t length);
  void DoSelfMsg(char* fromHead, uint16_t length);
  void DoOCMD(char* fromHead, uint16_t length);
  // Replaces the stream session with one that carries the connection's pipes
  // (caller holds the write lock); the old one is closed.
  void RestartRTSLocked(uint32_t dstId, uint16_t version);
  // A reference to the stream session, taken under the read lock.
  std::shared_ptr<ZyRTSSession> StreamSession();
  bool FillFrameOut();
  // True when a frame begun is not complete within the time-out.
  bool FrameOverdue(int64_t nowMs) const;
  // True when nothing at all has come from the peer for the settings' TCP
  // silence; `waiting` says how many bytes wait for it and `silentMs` for
  // how long it was silent. Asks the kernel at most every kSilenceCheckMs.
  bool PeerSilent(int64_t nowMs, int& waiting, uint32_t& silentMs);
  // Puts the kernel's time-out on (the settings') or off (a shut window,
  // which the kernel would otherwise end although the peer answers it).
  void KeepKernelTimeout(int fd, bool on);

  std::unique_ptr<ZyTCPSocket> m_socket;
  ZyTCPSessionMessage* m_owner;
  ZyCritSectionEX m_rtsLock;
  std::atomic<uint32_t> m_ownId{0};
  std::atomic<uint32_t> m_dstId{0};
  const uint32_t m_sessionId;
  std::atomic<bool> m_broken{false};
  PageBuffer m_frameOut;
  std::size_t m_outLength = 0;   // bytes in the frame-out buffer
  std::size_t m_outWritten = 0;  // of which already written
  PageBuffer m_reassembly;
  std::size_t m_held = 0;
  std::shared_ptr<ZyRTSSession> m_rts;
  std::mutex m_pipeLock;
  std::set<uint32_t> m_pipes;
  const bool m_raw;
  // A writer whose message cannot go is refused once per call.
  ZyLogLimiter m_refusedSends;
  std::atomic<uint32_t> m_badFrames{0};
  std::atomic<bool> m_outBusy{false};  // the frame-out buffer holds unsent bytes
  std::atomic<bool> m_graceful{false};
  // When the frame that waits in the reassembly buffer began to arrive
  // (steady clock, ms); 0: none waits. Written by the loop thread.
  std::atomic<int64_t> m_frameSinceMs{0};
  // When the connection ends unless a stream session started by then
  // (steady clock, ms); 0: no deadline, or the stream session started.
  std::atomic<int64_t> m_streamDueMs{0};
  std::atomic<int64_t> m_silenceCheckedMs{0};  // when the periodic step last asked the kernel
  bool m_kernelTimeoutOn = true;               // the socket carries the kernel's time-out; the step's
  int m_retransmissionBoundMs = 3000;          // as SetTCPOptions set it; the step's
};
