// The receiving half of one reliable, ordered stream.
//
// It takes the stream's data datagrams in any order, keeps a window of 250
// sequence numbers, stores datagrams that arrive ahead of a gap, reports
// losses, acknowledges, answers the sender's last-seq requests, unpacks the
// datagrams in sequence order into their substreams and rebuilds whole frames
// (a 9-byte head and its payload) from each substream's bytes. Complete
// frames, control datagrams to send and status codes go to the owner through
// FaldrisInMsg.
//
// Threads and locks: none of its own. All calls for one stream come from one
// thread at a time (the owner's receive path). The two process-wide counters
// (out-of-order arrivals and acknowledgement pacing) are shared by every
// receiver and are atomic. The pool base and the event serve only the
// exported ThreadMain, which runs on a thread of the caller's until Stop.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "outside/tamsel/ZyCmdPacket.h"
#include "outside/tamsel/ZyDataBuffer.h"
#include "outside/tamsel/ZyEvent.h"
#include "quorix/RTSHead.h"
#include "stream/FaldrisInMsg.h"
#include "stream/StreamControl.h"

class FaldrisIn : public ZyDataBufferPool {
 public:
  static constexpr int kMaxSubstreams = 4;
  // Types of the buffers queued for ThreadMain.
  enum : uint16_t { kQueuedControlText = 1, kQueuedDatagram = 4 };

  FaldrisIn(FaldrisInMsg* owner, uint16_t substreams, uint32_t idInHeads, uint32_t idForLogs);
  ~FaldrisIn() override;
  FaldrisIn(const FaldrisIn&) = delete;
  FaldrisIn& operator=(const FaldrisIn&) = delete;

  bool Run(uint16_t unused);
  // Receives one datagram now; false (and logged) for a null or short datagram
  // or while not running.
  bool SetDataBuf(char* datagram, uint16_t len);
  // Handles one decoded control text of the sender (the last-seq request).
  void DoEventMessage(char* text, uint16_t len);
  void EnableTransTCP() { m_tcpMode = true; }
  void SetDstPotoVer(uint16_t version) { m_peerVersion = version; }

  // Exported, used by nothing in the system.
  void Stop();
  void ThreadMain();
  void InitRecePool();
  uint16_t GetLastSeq() const { return static_cast<uint16_t>(m_mySeq - m_mySeq % 5); }
  void PushDataBuffer(std::unique_ptr<ZyDataBuffer> buffer) override;

  // The steps of receiving, exported under their names.
  void PushReceDataBuf(char* datagram, uint16_t len, uint32_t tick);
  bool CheckSeq(uint16_t seq) const;
  int PopBackSeq(uint16_t from);
  void PushValidata(uint16_t seq, uint16_t substream, char* payload, uint16_t len, bool packed);
  void AppendData(uint16_t substream, char* bytes, uint16_t n);
  void AckPacket(uint16_t seq);
  int SetLostPacket(uint16_t start, ZyCmdPacket& packet);
  void LostPacket(uint16_t seq);
  int GetSeqConLostCnt(uint16_t seq) const;
  void SetLostFlag(uint16_t start, uint16_t end);
  void SetSeqTime(uint16_t seq, uint32_t tick);
  uint32_t GetSeqTime(uint16_t seq);
  void DoWithMessage(const ZyCmdPacket& packet);
  void NotifyStreamInMessage(uint16_t msgClass, const std::string& text);

  // State for the owner and for tests.
  bool IsRunning() const { return m_running; }
  uint16_t GetMySeq() const { return m_mySeq; }
  int GetBreakPos() const { return m_nBreakPos; }
  std::size_t GetStoredCount() const { return m_store.size(); }
  // Datagrams dropped because their lengths or numbers did not match what
  // arrived.
  uint32_t GetBadDatagramCount() const { return m_badDatagrams; }

 private:
  struct SeqBuf {
    std::vector<char> data;  // the payload after the prefix
    uint16_t seq = 0;
    uint16_t redBody = 0;
  };
  struct SeqData {
    std::vector<char> buffer;  // 0xFFFF bytes once needed
    int32_t awaited = 0;       // 0 frame start, -1 partial head, > 0 frame length
    uint16_t held = 0;
  };
  enum : uint16_t { kSlotFree = 0, kSlotLost = 1, kSlotStored = 2 };
  struct seqFlg {
    uint16_t state = kSlotFree;
    uint16_t seq = 0;
  };
  struct SeqTimeInval {
    uint16_t startSet = 0;
    uint16_t endSet = 0;
    uint32_t first = 0;
    uint32_t last = 0;
  };

  void Deliver(uint16_t substream, char* frame);
  bool HeadIsBad(const _RTSHead& head) const;
  void CountBad(const char* why, uint16_t len);
  void ResetReassembly();
  void FreeAll();
  void SendText(const ZyCmdPacket& packet);

  FaldrisInMsg* m_owner;
  std::map<uint16_t, std::unique_ptr<SeqBuf>> m_store;
  std::array<SeqData, kMaxSubstreams> m_seqData;
  std::array<seqFlg, kStreamWindow> m_window;
  std::array<SeqTimeInval, kStreamWindow> m_timing;
  std::atomic<bool> m_running{false};
  uint16_t m_lastUnpacked = 0;
  uint16_t m_mySeq = 0;
  int32_t m_nBreakPos = -1;
  uint32_t m_idInHeads;
  uint32_t m_idForLogs;
  uint16_t m_substreams;
  ZyEvent m_event;
  bool m_tcpMode = false;
  uint16_t m_peerVersion = kRTSProtocolVersion;
  uint32_t m_badDatagrams = 0;
};
