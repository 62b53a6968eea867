/*
 * Numbers queued substream bytes into datagrams, keeps a copy of each and repeats those the
 * receiver reports lost. Pushes touch only the rings, while CheckNStreamOut drains them under the
 * stream lock and does at most one kind of work per step: resending, giving up, asking or packing.
 * DoEventMessage sends nothing itself: it moves the acknowledged and guard numbers or marks copies
 * as lost, and the next pump step acts on that. Run must come before the first push of a frame,
 * and Stop returns the numbering to 0 for the next Run.
 */
#include "stream/FaldrisOut.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "outside/tamsel/Log.h"
#include "outside/tamsel/ZyTick.h"
#include "quorix/DatagramPrefix.h"
#include "quorix/NetStatus.h"
#include "quorix/WireBytes.h"
#include "stream/StreamSeq.h"

namespace {

// Has to hold the largest packing pass: a first chunk of 900 bytes is written at offset 6, so 906
// bytes are in use.
constexpr uint32_t kWorkBufferSize = 1500;
constexpr uint32_t kRingCapacity[FaldrisOut::kMaxSubstreams] = {65536, 65536, 614400, 204800};
// Chunk budget by mode (row) and the substream at which a packing pass starts.
constexpr uint16_t kChunkBudget[4][5] = {
    {900, 900, 900, 900, 0}, {900, 900, 900, 900, 0}, {800, 600, 400, 200, 0}, {600, 400, 200, 100, 0}};

#define OUT_LOG(level, method, ...) LOG_Print(level, __FILE__, "FaldrisOut::" method, __LINE__, __VA_ARGS__)

}  // namespace

// More than kMaxSubstreams is cut down to it, so asking for 6 gives 4 and substreams 4 and 5 are
// refused by RingFor. The owner pointer is borrowed and may be null; each upcall tests it.
FaldrisOut::FaldrisOut(FaldrisOutMsg* owner, uint16_t substreams, uint32_t idInHeads, uint32_t idForLogs)
    : m_substreams(std::min<uint16_t>(substreams, kMaxSubstreams)),
      m_idInHeads(idInHeads),
      m_idForLogs(idForLogs),
      m_owner(owner) {
  OUT_LOG(LOG_TRACE, "FaldrisOut", "new streamOut <%d>", m_idForLogs);
}

FaldrisOut::~FaldrisOut() {
  OUT_LOG(LOG_TRACE, "~FaldrisOut", "Destroy FaldrisOut S.[%d]", m_idForLogs);
  Stop();
  OUT_LOG(LOG_TRACE, "~FaldrisOut", "Destroy FaldrisOut E.");
}

bool FaldrisOut::Run(uint16_t) {
  ZyAutoLock hold(&m_lock);
  {
    // Taken inside m_lock, the same order as in Stop and in the pump. Taking the two the other way
    // round could deadlock.
    std::lock_guard<std::mutex> rings(m_ringsLock);
    for (int s = 0; s < m_substreams; ++s) {
      // A second Run without Stop keeps the existing rings and the bytes queued in them.
      if (!m_rings[s]) m_rings[s] = std::make_shared<NStreamBuf>(kRingCapacity[s]);
    }
  }
  if (!m_work) m_work.reset(new char[kWorkBufferSize]);
  // All three ticks start at the present, so that time before Run counts neither as silence of the
  // receiver nor toward the first request.
  m_lastStepTick = ZyMSGetTick();
  m_waitingSince = m_lastStepTick;
  m_lastRequestTick = m_lastStepTick;
  m_running = true;
  return true;
}

void FaldrisOut::Stop() {
  ZyAutoLock hold(&m_lock);
  m_running = false;
  for (_seqBackBuf& slot : m_backBuf) slot = _seqBackBuf();
  {
    std::lock_guard<std::mutex> rings(m_ringsLock);
    for (auto& ring : m_rings) {
      // Pushers hold their own reference to the ring, so the reset below only drops this object's
      // share and the ring lives until the last pusher has returned.
      if (ring) ring->Close();  // wakes pushers that wait for room
      ring.reset();
    }
  }
  m_work.reset();
  ResetCounters();
}

// Puts numbering and resend state back to the start but leaves rings, copies and m_running alone.
// The caller holds m_lock.
void FaldrisOut::ResetCounters() {
  m_nSeq = 0;
  m_nACKSeq = 0;
  m_guardSeq = 0;
  m_lostFrom = -1;
  m_resendArmed = false;
  m_mode = 0;
  m_waitTime = 20;
  m_waitingSince = ZyMSGetTick();
  m_lastRequestTick = m_waitingSince;
}

// Returns a counted reference, so the caller can use the ring after m_ringsLock is released. Null
// means an unknown substream, or that Run has not been called since construction or the last Stop.
std::shared_ptr<NStreamBuf> FaldrisOut::RingFor(uint16_t substream) {
  if (substream >= m_substreams) return nullptr;
  std::lock_guard<std::mutex> rings(m_ringsLock);
  return m_rings[substream];
}

// Does not take m_lock, so a push is not held up by a pump step that is busy sending.
bool FaldrisOut::PushDataBuf(uint16_t substream, _RTSHead& head, char* data, int len) {
  if (!m_running || len < 0) return false;
  std::shared_ptr<NStreamBuf> ring = RingFor(substream);
  return ring && ring->PushDataBuf(head, data, static_cast<uint32_t>(len));
}

bool FaldrisOut::PushDataBuf(uint16_t substream, char* data, int len) {
  if (len < 0) return false;
  std::shared_ptr<NStreamBuf> ring = RingFor(substream);
  return ring && ring->PushDataBuf(data, static_cast<uint32_t>(len));
}

bool FaldrisOut::PushDataBufWait(uint16_t substream, _RTSHead& head, char* data, int len, uint32_t ms) {
  if (!m_running || len < 0) return false;
  std::shared_ptr<NStreamBuf> ring = RingFor(substream);
  if (!ring) return false;
  // Waits with neither m_lock nor m_ringsLock held; otherwise the pump could not drain the ring,
  // nor Stop close it.
  if (!ring->PushDataBufWait(head, data, static_cast<uint32_t>(len), ms)) {
    LOG_PrintLimited(m_refusedFrames, substream, LOG_WARN, __FILE__, "FaldrisOut::PushDataBufWait", __LINE__,
                     "frame of %d bytes refused on substream %d", len, substream);
    return false;
  }
  return true;
}

void FaldrisOut::EnableTransTCP() {
  ZyAutoLock hold(&m_lock);
  m_tcpMode = true;
}

void FaldrisOut::SetDstPotoVer(uint16_t version) {
  ZyAutoLock hold(&m_lock);
  m_peerVersion = version;
}

uint16_t FaldrisOut::GetSeq() {
  ZyAutoLock hold(&m_lock);
  return m_nSeq;
}

uint16_t FaldrisOut::GetACKSeq() {
  ZyAutoLock hold(&m_lock);
  return m_nACKSeq;
}

uint16_t FaldrisOut::GetGuardSeq() {
  ZyAutoLock hold(&m_lock);
  return static_cast<uint16_t>(m_guardSeq);
}

bool FaldrisOut::IsSettled() {
  ZyAutoLock hold(&m_lock);
  return !AnyRingHolds() && m_nACKSeq == m_nSeq && m_lostFrom == -1 && !m_resendArmed;
}

bool FaldrisOut::AnyRingHolds() {
  std::lock_guard<std::mutex> rings(m_ringsLock);
  for (int s = 0; s < m_substreams; ++s) {
    if (m_rings[s] && !m_rings[s]->IsEmpty()) return true;
  }
  return false;
}

// ---- pump ------------------------------------------------------------------

bool FaldrisOut::CheckNStreamOut() {
  // A unique_lock, because GiveUp has to release it before it calls the owner.
  std::unique_lock<ZyCritSection> hold(m_lock);
  if (!m_work || !m_running) {
    OUT_LOG(LOG_TRACE, "CheckNStreamOut", "NStream Out thread Fail.");
    return false;
  }
  const uint32_t now = ZyMSGetTick();
  // Unsigned subtraction stays right when the tick counter wraps: 5 minus 0xFFFFFFFB is 10.
  const uint32_t elapsed = now - m_lastStepTick;
  // Nothing waits for an answer: the silence that counts toward the give-up
  // starts with the next datagram.
  if (!AwaitsAnswer()) m_waitingSince = now;

  // Resends go ahead of everything else, even with the window closed, since a missing datagram is
  // what keeps the guard from moving.
  if (m_resendArmed) {
    SendLostPacket();
    m_lastStepTick = now;
    return false;
  }
  // New data is no answer: a receiver that stopped answering is given up
  // however busy a writer keeps this stream.
  if (AskedLongEnough()) {
    GiveUp(hold, now);
    return false;
  }
  // The window is closed, so nothing new is cut. m_lastStepTick moves only when a request goes
  // out, which lets elapsed grow to 501 ms over many short steps.
  if (DistanceSize() < 0) {
    if (elapsed > kRequestIntervalMs) {
      ReQuestLastSeq();
      m_lastStepTick = now;
    }
    return false;
  }
  if (AnyRingHolds()) {
    // Asked also while data goes out, so that a receiver whose own
    // acknowledgements do not come (they are paced over all its streams)
    // is heard before the give-up.
    if (RequestDueWhileSending(now)) ReQuestLastSeq();
    std::memset(m_work.get(), 0, kWorkBufferSize);
    StartPacketRTSData(m_work.get(), kChunkBudget[0][0]);
    m_lastStepTick = now;
    return false;
  }
  if (!AwaitsAnswer()) {
    m_lastStepTick = now;
    return true;
  }
  if (elapsed > kRequestIntervalMs || RequestDueWhileSending(now)) {
    ReQuestLastSeq();
    m_lastStepTick = now;
  }
  // True is reached only with an open window, empty rings and no resend or give-up in this step.
  return true;
}

uint32_t FaldrisOut::NextStepDue() {
  // The same order of tests as CheckNStreamOut, without acting.
  ZyAutoLock hold(&m_lock);
  if (!m_work || !m_running) return kNoStepDue;
  if (m_resendArmed || AskedLongEnough()) return 0;
  const uint32_t now = ZyMSGetTick();
  const uint32_t elapsed = now - m_lastStepTick;
  // The pump tests for more than 500 ms, hence the extra 1: with 200 ms elapsed the request is due
  // in 301 ms, not 300.
  uint32_t untilRequest = elapsed > kRequestIntervalMs ? 0 : kRequestIntervalMs + 1 - elapsed;
  if (DistanceSize() < 0) return untilRequest;
  if (AnyRingHolds()) return 0;
  if (!AwaitsAnswer()) return kNoStepDue;
  // The other way a request falls due: 500 ms without an answer and since
  // the last request.
  const uint32_t sinceWaiting = now - m_waitingSince;
  const uint32_t sinceRequest = now - m_lastRequestTick;
  const uint32_t untilUnanswered = sinceWaiting > kRequestIntervalMs ? 0 : kRequestIntervalMs + 1 - sinceWaiting;
  const uint32_t untilAsked = sinceRequest > kRequestIntervalMs ? 0 : kRequestIntervalMs + 1 - sinceRequest;
  // Both conditions of RequestDueWhileSending must hold, hence max; either way of asking is
  // enough, hence min. With 300 ms waiting, 450 since the request and 100 since the step, the
  // terms are 201, 51 and 401, giving 201.
  return std::min(untilRequest, std::max(untilUnanswered, untilAsked));
}

bool FaldrisOut::RequestDueWhileSending(uint32_t now) const {
  return AwaitsAnswer() && now - m_waitingSince > kRequestIntervalMs && now - m_lastRequestTick > kRequestIntervalMs;
}

bool FaldrisOut::AskedLongEnough() const {
  // Counted up to the last request, so that the receiver was asked once
  // the full time had passed; an answer after that request is newer.
  return AwaitsAnswer() && static_cast<int32_t>(m_lastRequestTick - m_waitingSince) >= static_cast<int32_t>(kGiveUpMs);
}

bool FaldrisOut::AwaitsAnswer() const { return m_nACKSeq != m_nSeq || m_lostFrom != -1; }

void FaldrisOut::NoteAnswer(uint16_t ackBefore, uint32_t guardBefore, bool lossesNamed) {
  // A receiver that acknowledged more, moved the guard or named what it
  // misses is alive, however slow; a repeat of what it said before is not
  // news.
  if (m_nACKSeq != ackBefore || m_guardSeq != guardBefore || lossesNamed) m_waitingSince = ZyMSGetTick();
}

// Clears m_running first, so later pushes of frames and pump steps are refused, then calls the
// owner without the stream lock so that its reaction does not block other threads here. Rings and
// copies remain until Stop.
void FaldrisOut::GiveUp(std::unique_lock<ZyCritSection>& hold, uint32_t now) {
  OUT_LOG(LOG_WARN, "CheckNStreamOut", "***** clear DistanceSize ack = %d,seq = %d", m_nACKSeq, m_nSeq);
  m_running = false;
  m_lastStepTick = now;
  m_waitingSince = now;
  FaldrisOutMsg* owner = m_owner;
  hold.unlock();
  if (owner != nullptr) owner->OnOutStatusUpdate(NETSTATUS_QUIT);
}

// Builds up to one datagram per substream, each pass starting at a different one so that every
// substream gets a turn at the front. The window is tested once before the call, so four datagrams
// may follow a distance of 199; the 203 reached still fits the kStreamWindow copies.
void FaldrisOut::StartPacketRTSData(char* work, uint16_t target) {
  for (int r = 0; r < m_substreams; ++r) {
    int budget = std::min<int>(kChunkBudget[m_mode & 3][r], target);
    // Leaves room for the 4-byte prefix. Each chunk then adds its own 2-byte word and its data.
    int used = 4;
    int chunks = 0;
    uint16_t lastSubstream = 0;
    int s = r;
    // Goes round the substreams at most twice, so the loop ends even when the rings run dry before
    // the target is reached.
    for (int visit = 0; visit < 2 * m_substreams && used < target && budget > 0; ++visit) {
      std::shared_ptr<NStreamBuf> ring = RingFor(static_cast<uint16_t>(s));
      if (ring) {
        const uint32_t d = ring->CutDataBuf(work + used + 2, static_cast<uint32_t>(budget));
        if (d > 0) {
          PutU16(work + used, RedBodyWord(static_cast<uint16_t>(d + 2), static_cast<uint16_t>(s), true));
          used += static_cast<int>(d) + 2;
          ++chunks;
          lastSubstream = static_cast<uint16_t>(s);
          budget = std::max(0, target - used);
        }
      }
      s = (s + 1) % m_substreams;
    }
    if (chunks == 0) continue;

    // A number is used up only when there is something to send, so an empty pass leaves no gap for
    // the receiver to report.
    m_nSeq = NextSeq(m_nSeq);
    if (chunks >= 2) {
      PutU16(work, m_nSeq);
      PutU16(work + 2, RedBodyWord(static_cast<uint16_t>(used), lastSubstream, true));
      SendDatagram(work, static_cast<uint16_t>(used));
    } else {
      // A single chunk needs no word of its own, so the prefix is written 2 bytes later and covers
      // it. With 100 data bytes, used is 106 and the datagram is the 104 bytes from offset 2:
      // prefix and data.
      PutU16(work + 2, m_nSeq);
      PutU16(work + 4, RedBodyWord(static_cast<uint16_t>(used - 2), lastSubstream, false));
      SendDatagram(work + 2, static_cast<uint16_t>(used - 2));
    }
  }
}

void FaldrisOut::SendDatagram(char* datagram, uint16_t length) {
  if (m_owner != nullptr) m_owner->OnTranslateData(datagram, length);
  // In TCP mode a datagram counts as acknowledged once handed over. No copy is kept, the window
  // stays open and no request falls due.
  if (m_tcpMode) {
    m_nACKSeq = m_nSeq;
    m_guardSeq = m_nSeq;
    return;
  }
  _seqBackBuf& slot = m_backBuf[m_nSeq % kStreamWindow];
  try {
    slot.data.assign(datagram, datagram + length);
  } catch (const std::bad_alloc&) {
    OUT_LOG(LOG_ERROR, "StartPacketRTSData", "Back RTS mall fail.");
    // The datagram is already out, but without a copy. If it is reported lost, SendLostPacket
    // finds the empty slot and reports NETSTATUS_QUIT.
    slot = _seqBackBuf();
    return;
  }
  slot.lost = 0;
  slot.seq = m_nSeq;
  slot.length = length;
  slot.sendTick = ZyMSGetTick();
}

// Counts steps from the guard to the last number sent, in units of five: 12 steps give 2. At 200
// steps or more it returns -1, which the pump takes as a closed window.
int FaldrisOut::DistanceSize() {
  ZyAutoLock hold(&m_lock);
  uint16_t s = static_cast<uint16_t>(m_guardSeq & 0xFFFF);
  for (int i = 0; i < kWindowDatagrams; ++i) {
    if (s == m_nSeq) return i / 5;
    s = NextSeq(s);
  }
  OUT_LOG(LOG_TRACE, "DistanceSize", "DistanceSize [m_nACKSeq = %d,m_nSeq = %d]", m_nACKSeq, m_nSeq);
  return -1;
}

// ---- control texts -------------------------------------------------------------

void FaldrisOut::DoEventMessage(const char* text, uint16_t len) {
  ZyAutoLock hold(&m_lock);
  if (text == nullptr || len == 0) {
    OUT_LOG(LOG_WARN, "DoEventMessage", "DoWithMessage ----pDATA = null\n");
    return;
  }
  ZyCmdPacket packet(text, len);
  const int icmd = packet.GetParam("ICMD").GetInt();
  OUT_LOG(LOG_TRACE, "DoEventMessage", " DoWithMessage %d\n", icmd);
  const uint16_t ackBefore = m_nACKSeq;
  const uint32_t guardBefore = m_guardSeq;
  if (icmd == STREAM_ICMD_ACK) {
    // The handler runs before NoteAnswer's body, so the values saved above are compared with the
    // updated ones. An acknowledgement that moves the numbers counts as an answer even though
    // DoACK returns false.
    NoteAnswer(ackBefore, guardBefore, DoACK(packet));
  } else if (icmd == STREAM_ICMD_LOSS) {
    NoteAnswer(ackBefore, guardBefore, ReSendLostPacket(packet));
  } else {
    OUT_LOG(LOG_WARN, "DoEventMessage", "Out stream error<%d>", icmd);
  }
  OUT_LOG(LOG_TRACE, "DoEventMessage", "DoWithMessage buf len -- %d\n", len);
}

bool FaldrisOut::InSentRange(uint16_t seq) const {
  // Between the guard (the first seq the receiver may still need) and the
  // last seq sent, counting across the wrap.
  if (!IsStreamSeq(seq)) return false;
  const auto guard = static_cast<uint16_t>(m_guardSeq & 0xFFFF);
  // With guard 100 and last sent 110, number 105 is 5 ahead and passes, while 111 is 11 ahead and
  // fails.
  return SeqDistance(guard, seq) <= SeqDistance(guard, m_nSeq);
}

bool FaldrisOut::DoACK(const ZyCmdPacket& packet) {
  const uint16_t seq = packet.GetParam("SEQ").GetUShort();
  const uint16_t count = packet.GetParam("Count").GetUShort();
  const uint16_t time = packet.GetParam("TIME").GetUShort();
  const uint16_t flag = packet.GetParam("Flag").GetUShort();
  OUT_LOG(LOG_TRACE, "DoACK", "DoACK --- %d,%d,%d,%d,%d (%d)---", m_waitTime, seq, count, time, flag,
          m_nACKSeq % kStreamWindow);

  if (!IsStreamSeq(seq) || ::CompareSeq(seq, m_nSeq) > 0) {
    OUT_LOG(LOG_WARN, "DoACK", "ACK  error!ack = [%d] zyseq = [%d]", seq, m_nSeq);
    return false;
  }
  // An acknowledgement from behind the window (delayed, or from before the
  // numbers wrapped) says nothing new and must not move the window back.
  if (!InSentRange(seq)) {
    OUT_LOG(LOG_TRACE, "DoACK", "old ACK ignored [%d], guard %d", seq, m_guardSeq);
    return false;
  }
  const bool newer = ::CompareSeq(seq, m_nACKSeq) > 0;
  // Only a newer acknowledgement without losses moves m_nACKSeq. One that lists losses leaves it,
  // so the stream goes on awaiting an answer.
  if (newer && count == 0) {
    m_guardSeq = seq;
    m_nACKSeq = seq;
    m_waitTime = std::min<uint16_t>(time, 100);
    OUT_LOG(LOG_TRACE, "DoACK", "DoACK END.");
    return false;
  }
  // Moves the guard before the list is read, so listed numbers behind the new guard are skipped
  // below.
  if (flag == 1) m_guardSeq = seq;
  if (count == 0) {
    m_waitTime = std::min<uint16_t>(time, 100);
    OUT_LOG(LOG_TRACE, "DoACK", "DoACK END.");
    return false;
  }
  // Averages with the previous value and caps at 100: 60 after 20 gives 40, while 300 after 20
  // gives 160 and is cut to 100.
  m_waitTime = static_cast<uint16_t>(std::min<int>((time + m_waitTime) / 2, 100));
  const int entries = std::min<int>(count, kStreamWindow);
  bool named = false;
  for (int i = 0; i < entries; ++i) {
    const uint16_t lost = packet.GetParam("LostSEQ_" + std::to_string(i)).GetUShort();
    if (lost == 0) {
      OUT_LOG(LOG_WARN, "DoACK", "ERROR lost seq 0\n");
      continue;
    }
    if (!InSentRange(lost)) continue;
    SetLostPacketFlg(lost);
    named = true;
  }
  OUT_LOG(LOG_TRACE, "DoACK", "EnableSendLostPacket ------->>>>>>> BT at = %d \n", m_lostFrom);
  // Armed even if no entry was usable; the next pump step then finds m_lostFrom at -1 and only
  // clears the flag.
  m_resendArmed = true;
  return named;
}

// Marks a run of count numbers starting at SEQ, stopping at the last one sent: SEQ 50 and count 10
// with 55 sent marks 50 to 55.
bool FaldrisOut::ReSendLostPacket(const ZyCmdPacket& packet) {
  const uint16_t seq = packet.GetParam("SEQ").GetUShort();
  const uint16_t count = packet.GetParam("Count").GetUShort();
  const uint16_t flag = packet.GetParam("Flag").GetUShort();
  if (!InSentRange(seq)) {
    OUT_LOG(LOG_TRACE, "ReSendLostPacket", "old loss report ignored [%d], guard %d, seq %d", seq, m_guardSeq,
            m_nSeq);
    return false;
  }
  if (flag == 1 && seq != 0) {
    m_guardSeq = seq;
    OUT_LOG(LOG_TRACE, "ReSendLostPacket", "Update Guard Seq %d.", seq);
  }
  uint16_t s = seq;
  bool named = false;
  for (int i = 0; i < count && i < kStreamWindow; ++i) {
    if (!InSentRange(s)) break;
    SetLostPacketFlg(s);
    named = true;
    s = NextSeq(s);
  }
  m_resendArmed = true;
  OUT_LOG(LOG_TRACE, "ReSendLostPacket", "RESEND Update Guard Seq.");
  return named;
}

void FaldrisOut::SetLostPacketFlg(uint16_t seq) {
  // Keeps the lowest number marked, where SendLostPacket starts its walk. Reports of 40 and then
  // 37 leave 37.
  if (m_lostFrom == -1 || ::CompareSeq(static_cast<uint16_t>(m_lostFrom), seq) > 0) {
    OUT_LOG(LOG_TRACE, "SetLostPacketFlg", "Set BT Seq [%d,%d]\n", m_lostFrom, seq);
    m_lostFrom = seq;
  }
  _seqBackBuf& slot = m_backBuf[seq % kStreamWindow];
  slot.lost = 1;
  slot.sendTick = ZyMSGetTick();
}

void FaldrisOut::SendLostPacket() {
  if (m_lostFrom != -1) {
    uint16_t s = static_cast<uint16_t>(m_lostFrom);
    for (int i = 0; i < kStreamWindow; ++i) {
      if (::CompareSeq(s, m_nSeq) > 0) break;
      _seqBackBuf& slot = m_backBuf[s % kStreamWindow];
      if (slot.lost != 0) {
        // Numbers a whole window apart share a slot, so the stored number must match before the
        // bytes are sent as s.
        if (slot.seq == s && !slot.data.empty()) {
          // Spaces the resends out. The stream lock is held meanwhile, so control texts wait, but
          // pushes go on.
          ZySleep(5);
          if (m_owner != nullptr) m_owner->OnTranslateData(slot.data.data(), slot.length);
          OUT_LOG(LOG_TRACE, "SendLostPacket", "SendLostPacket nSeq = %d,len =%d\n", s, slot.length);
          slot.lost = 0;
          slot.sendTick = ZyMSGetTick();
        } else {
          slot.lost = 0;
          OUT_LOG(LOG_WARN, "SendLostPacket", "SO -- Warning....<%d:%d>.", slot.seq, s);
          // The copy the receiver needs is gone and the stream cannot be completed. Unlike in
          // GiveUp, the owner is called here with the stream lock held.
          if (m_owner != nullptr) m_owner->OnOutStatusUpdate(NETSTATUS_QUIT);
          break;
        }
      }
      s = NextSeq(s);
    }
  }
  m_lostFrom = -1;
  m_resendArmed = false;
}

// Requests take no sequence number and leave no copy; a lost one is made good by the next request.
void FaldrisOut::ReQuestLastSeq() {
  ZyCmdPacket packet;
  packet.SetParam("ICMD", STREAM_ICMD_LASTSEQ);
  packet.SetParam("SEQ", static_cast<unsigned>(m_nSeq));
  packet.SetParam("GUARDSEQ", static_cast<unsigned>(m_guardSeq & 0xFFFF));
  OUT_LOG(LOG_TRACE, "ReQuestLastSeq", "Quest Ack Last Seq [%d:%d],this = %p", m_nACKSeq, m_nSeq,
          static_cast<void*>(this));
  NotifyStreamOutMessage(RTS_EVENT, packet.PacketToCompactString());
  // AskedLongEnough measures up to this tick, so without further requests the give-up would never
  // fall due.
  m_lastRequestTick = ZyMSGetTick();
}

void FaldrisOut::NotifyStreamOutMessage(uint16_t, const std::string& text) {
  if (m_owner == nullptr) return;
  std::vector<char> datagram = BuildControlDatagram(text, m_idInHeads, m_peerVersion);
  if (datagram.empty()) return;
  m_owner->OnTranslateData(datagram.data(), static_cast<uint16_t>(datagram.size()));
}

// ---- exported helpers that nothing in the system calls ------------------------

int FaldrisOut::GetCycTime(uint16_t seq) {
  ZyAutoLock hold(&m_lock);
  const int slot = seq % kStreamWindow;
  if (m_backBuf[slot].seq != seq || slot < 4) return -1;
  return static_cast<int>(m_backBuf[slot].sendTick - m_backBuf[slot - 4].sendTick);
}

int FaldrisOut::Bumper() {
  ZyAutoLock hold(&m_lock);
  const int ahead = SeqDistance(m_nACKSeq, m_nSeq);
  if (ahead >= 1 && ahead <= 9) return 0;
  if (m_nSeq % 5 != 0 || m_waitTime == 0) return 0;
  // What is left of the wait time after the time already spent: 50 - 30 gives 20.
  const int t = m_waitTime - GetCycTime(m_nSeq);
  if (t >= 1 && t <= 49) {
    OUT_LOG(LOG_TRACE, "Bumper", "CYC Srv Wait time = %d\n", t);
    return t;
  }
  OUT_LOG(LOG_TRACE, "Bumper", "CYC Srv Wait time = %d\n", m_waitTime);
  m_waitTime = 50;
  return 50;
}

// Repeats up to five datagrams after the last acknowledged one without waiting for a loss report;
// numbers without a copy are passed over silently.
void FaldrisOut::StartDistance() {
  ZyAutoLock hold(&m_lock);
  uint16_t s = NextSeq(m_nACKSeq);
  for (int i = 0; i < 5; ++i) {
    _seqBackBuf& slot = m_backBuf[s % kStreamWindow];
    if (slot.seq == s && !slot.data.empty()) {
      ZySleep(5);
      if (m_owner != nullptr) m_owner->OnTranslateData(slot.data.data(), slot.length);
      OUT_LOG(LOG_TRACE, "StartDistance", "->StartDistance nSeq = %d,len =%d\n", s, slot.length);
      slot.lost = 0;
      slot.sendTick = ZyMSGetTick();
    }
    if (s == m_nSeq) break;
    s = NextSeq(s);
  }
}

void FaldrisOut::EnableSendLostPacket() {
  ZyAutoLock hold(&m_lock);
  OUT_LOG(LOG_TRACE, "EnableSendLostPacket", "EnableSendLostPacket ------->>>>>>> BT at = %d \n", m_lostFrom);
  m_resendArmed = true;
}

void FaldrisOut::SetWTime(uint16_t wait) {
  ZyAutoLock hold(&m_lock);
  m_waitTime = std::min<uint16_t>(wait, 100);
}

uint16_t FaldrisOut::SeqComeOn() {
  ZyAutoLock hold(&m_lock);
  m_nSeq = NextSeq(m_nSeq);
  return m_nSeq;
}

void FaldrisOut::ResetFlag() {
  ZyAutoLock hold(&m_lock);
  ResetCounters();
}

// Also true while not running, whatever the rings still hold.
bool FaldrisOut::IsEmpty() { return !(m_running && AnyRingHolds()); }

// The leading :: picks the free function; without it the method would call itself without end.
int FaldrisOut::CompareSeq(uint16_t x, uint16_t y) { return ::CompareSeq(x, y); }

void FaldrisOut::InitBackBuf() {
  ZyAutoLock hold(&m_lock);
  for (_seqBackBuf& slot : m_backBuf) slot = _seqBackBuf();
}
