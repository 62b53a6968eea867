/*
 * Joins the sending half (`m_out`) and receiving half (`m_in`) of one peer's stream to the
 * transport that owns the session. A blocking send goes straight to the sending half; other frames
 * are queued, and CheckSession later moves them there one per call. Received datagrams enter the
 * receiving half through ReceNetData, and finished frames go through OnReachOnePacket to the owner
 * or, for control texts, back to the half they concern. Run has to come first, as it makes both
 * halves. `m_running` then gates nearly all traffic, and the two busy counters tell the destructor
 * when the halves are no longer in use.
 */
#include "transport/session/ZyRTSSession.h"

#include <cstring>
#include <vector>

#include "outside/tamsel/Scramble.h"
#include "outside/tamsel/ZyCmdPacket.h"
#include "outside/tamsel/ZyTick.h"
#include "transport/QuorixSettings.h"
#include "stream/StreamControl.h"
#include "transport/ControlMessage.h"
#include "transport/QuorixLog.h"

namespace {
// Substreams run from 0 to 3, matching the 4 that Run gives each half; PushData turns a higher
// number, say 7, into 3.
constexpr uint16_t kLastSubstream = 3;
}  // namespace

ZyRTSSession::ZyRTSSession(ZyNetInter* owner, uint32_t dstZYID, uint32_t ownZYID, const char* ip, uint16_t port,
                           bool useDstId)
    : m_port(port), m_ownZYID(ownZYID), m_dstZYID(dstZYID), m_owner(owner), m_useDstId(useDstId) {
  // The limit leaves room for the terminator: a longer text is cut, and a null one gives an empty
  // address.
  const std::size_t n = ip != nullptr ? ::strnlen(ip, sizeof m_ip - 1) : 0;
  if (n > 0) std::memcpy(m_ip, ip, n);
  m_ip[n] = '\0';
}

ZyRTSSession::~ZyRTSSession() {
  QX_LOG(LOG_TRACE, "ZyRTSSession::~ZyRTSSession", "Destroy ZyRTSSession S.<%d:%d>", m_dstZYID.load(), m_ownZYID);
  // Stopping the sending half first wakes a blocking push that waits for
  // room; then no call into either half may still be running when they go.
  Close();
  uint32_t waited = 0;
  // The halves may be freed only when both counters are 0, because calls on other threads use them
  // without a lock. The loop has no time limit; it logs about once a second while it waits.
  while (m_busyOut.load() > 0 || m_busyIn.load() > 0) {
    ZySleep(1);
    if (++waited % 1000 == 0) QX_LOG(LOG_WARN, "ZyRTSSession::~ZyRTSSession", "still busy after %u ms", waited);
  }
  ClearRTSPool();
  m_in.reset();
  m_out.reset();
  QX_LOG(LOG_TRACE, "ZyRTSSession::~ZyRTSSession", "Destroy ZyRTSSession E.<%d:%d>", m_dstZYID.load(), m_ownZYID);
}

// The flag falls before Stop wakes a waiting push, so that PushData sees a closed session and does
// not treat the frame as lost for want of room. A second call does no harm, and the destructor
// makes one in any case.
void ZyRTSSession::Close() {
  m_running.store(false);
  if (m_out) m_out->Stop();
}

// Halves that already exist are kept and set up again. `m_running` is raised last, so calls that
// test it are turned away until both halves run.
bool ZyRTSSession::Run(uint16_t, uint16_t, bool tcp) {
  if (!m_in) m_in = std::make_unique<FaldrisIn>(this, 4, m_ownZYID, m_dstZYID.load());
  if (!m_out) m_out = std::make_unique<FaldrisOut>(this, 4, m_ownZYID, m_dstZYID.load());
  m_in->SetDstPotoVer(m_peerVersion);
  m_out->SetDstPotoVer(m_peerVersion);
  if (tcp) {
    m_in->EnableTransTCP();
    m_out->EnableTransTCP();
  }
  m_in->Run(0);
  m_out->Run(0);
  m_substreams = 4;
  m_running.store(true);
  return true;
}

// Without `block`, 0 means that the frame was queued or deliberately dropped, not that it was
// sent. A blocking call returns PushData's answer and bypasses the queue, so its frame can be
// placed ahead of frames still queued.
int ZyRTSSession::SendNetData(uint16_t substream, _RTSHead& head, char* data, uint16_t len, bool block) {
  if (data == nullptr || !m_running.load()) {
    QX_LOG(LOG_INFO, "ZyRTSSession::SendNetData", " Push End. pipe = %d !!!! a\n", head.GetID());
    return -1;
  }
  // A command's text is scrambled on a copy: the caller's buffer stays as
  // it was.
  std::vector<char> scrambled;
  // The first 2 bytes stay plain: of a 10-byte command, bytes 2 to 9 are scrambled. `scrambled` is
  // declared outside this block because `data` points into it until the function ends.
  if (head.GetClass() == RTS_OCMD && len > 2) {
    scrambled.assign(data, data + len);
    EncodeBuf(scrambled.data() + 2, len - 2, kStreamScrambleKey, m_peerVersion);
    data = scrambled.data();
  }
  if (!m_out) {
    QX_LOG(LOG_WARN, "ZyRTSSession::SendNetData", "Stream Out error!!!.");
    return -1;
  }
  if (block) {
    Busy busy(m_busyOut);
    return PushData(substream, head, data, len, true, false);
  }
  const uint8_t level = head.GetLevel();
  const bool video = level == RTS_LEVEL_IFRAME || level == RTS_LEVEL_PFRAME;
  // A long queue sheds video only; other levels are still queued. Losing one video frame makes the
  // following P frames useless, hence the flag.
  if (GetPoolSize() > kQueueDropLimit && video) {
    QX_LOG(LOG_INFO, "ZyRTSSession::SendNetData", "MCU Lost P fream or I freme.");
    m_dropUntilIFrame.store(true);
    return 0;
  }
  if (DropsUntilIFrame(level)) return 0;
  PushRTSBuffer(std::make_unique<ZyRTSBuffer>(substream, head, data, len, false));
  return 0;
}

bool ZyRTSSession::DropsUntilIFrame(uint8_t level) {
  if (!m_dropUntilIFrame.load()) return false;
  if (level == RTS_LEVEL_IFRAME) {
    m_dropUntilIFrame.store(false);
    return false;
  }
  if (level != RTS_LEVEL_PFRAME) return false;
  QX_LOG(LOG_TRACE, "ZyRTSSession", "MCU Lost P fream.");
  return true;
}

// The forms without a head take nothing and answer -1.
int ZyRTSSession::SendNetData(uint16_t, char*, uint16_t, bool) { return -1; }

int ZyRTSSession::PushData(uint16_t, char*, uint16_t, bool) { return -1; }

// 0 means the frame is finished with, whether placed or dropped; -1 means it found no room and
// still belongs to the caller. CheckSession relies on this to decide whether to requeue.
int ZyRTSSession::PushData(uint16_t substream, _RTSHead& head, char* data, uint16_t len, bool block,
                           bool dropRequest) {
  if (substream > kLastSubstream) substream = kLastSubstream;
  const uint8_t level = head.GetLevel();
  QX_LOG(LOG_TRACE, "ZyRTSSession::PushData", "PushData Boat = %d.", level);
  if (dropRequest) m_dropUntilIFrame.store(true);
  if (!m_running.load() || !m_out) return 0;
  // Commands, frames of pipe 0 and sessions with `m_useDstId` need no registered pipe. For the
  // others an unknown pipe counts as done, otherwise the pump would offer the frame forever.
  if (!m_useDstId && head.GetClass() != RTS_OCMD && !IsUsePipe(head.GetID())) {
    QX_LOG(LOG_INFO, "ZyRTSSession::PushData", "pipe = %d no use !", head.GetID());
    return 0;
  }
  if (DropsUntilIFrame(level)) return 0;
  Busy busy(m_busyOut);
  if (m_out->PushDataBuf(substream, head, data, len)) return 0;
  if (!block) return -1;
  // Blocking: wait for the pump to make room rather than spin.
  const bool video = level == RTS_LEVEL_IFRAME || level == RTS_LEVEL_PFRAME;
  const bool droppable = video || level == RTS_LEVEL_DROPPABLE;
  const ZyUDPTimings timings = GetUDPTimings();
  bool placed = false;
  {
    Busy waiting(m_waitingPushes);
    // Frames that may be lost use a wait setting of their own, apart from the one for frames that
    // must arrive.
    placed = m_out->PushDataBufWait(substream, head, data, len,
                                    droppable ? timings.streamBlockDropWaitMs : timings.streamBlockWaitMs);
  }
  if (placed) return 0;
  // The wait may have ended because the session was closed; that is not a lack of room, so no drop
  // is recorded.
  if (!m_running.load()) return 0;
  // A lost video frame also costs the P frames after it, a lost droppable one only itself. Any
  // other frame is reported with -1.
  if (video) {
    QX_LOG(LOG_INFO, "ZyRTSSession::PushData", "MCU Lost P fream or I freme.");
    m_dropUntilIFrame.store(true);
    return 0;
  }
  if (droppable) {
    QX_LOG(LOG_INFO, "ZyRTSSession::PushData", "YLost packet ------------------>\n");
    return 0;
  }
  return -1;
}

int ZyRTSSession::ReceNetData(char* datagram, uint16_t len) {
  if (!m_running.load() || !m_in) {
    QX_LOG(LOG_TRACE, "ZyRTSSession::ReceNetData", "R End RTS.");
    return -1;
  }
  Busy busy(m_busyIn);
  m_in->SetDataBuf(datagram, len);
  return 0;
}

void ZyRTSSession::DoEventMessage(char* text, uint16_t len) {
  if (text == nullptr || len == 0 || len > kMaxControlText || !m_running.load()) {
    QX_LOG_LIMITED(m_badTexts, 0, LOG_WARN, "ZyRTSSession::DoEventMessage",
                   "Data ERROR ! len = %u: stream text from <%s:%d> dropped (empty, over %u bytes or the session "
                   "stopped)",
                   len, m_ip, m_port, static_cast<unsigned>(kMaxControlText));
    return;
  }
  // Decoded in place, so the caller's buffer is changed and must not be passed in a second time.
  DecodeBuf(text, len, kStreamScrambleKey, m_peerVersion);
  HandleControlText(text, len);
}

// Acknowledgements and loss reports concern what this side sent, so they go to the sending half; a
// last-seq request concerns what it received. Each branch raises the counter of the half it uses,
// which holds off the destructor. The text must already be decoded.
void ZyRTSSession::HandleControlText(char* text, uint16_t len) {
  const ZyCmdPacket packet(text, len);
  const int command = packet.GetParam("ICMD").GetInt();
  if (command == STREAM_ICMD_ACK || command == STREAM_ICMD_LOSS) {
    Busy busy(m_busyOut);
    if (!m_out) {
      QX_LOG(LOG_INFO, "ZyRTSSession::DoEventMessage", "stream out Null");
      return;
    }
    m_out->DoEventMessage(text, len);
  } else if (command == STREAM_ICMD_LASTSEQ) {
    Busy busy(m_busyIn);
    if (!m_in) {
      QX_LOG(LOG_INFO, "ZyRTSSession::DoEventMessage", "stream in Null");
      return;
    }
    m_in->DoEventMessage(text, len);
  } else {
    QX_LOG(LOG_INFO, "ZyRTSSession::DoEventMessage", ">>.DoEvent .. nCmd [%d]", command);
  }
}

void ZyRTSSession::CheckSession() {
  if (!m_running.load() || !m_out) return;
  if (GetRTSPoolSize() <= 0) return;
  // Read before the pop, so the length includes the frame about to be offered.
  const int queued = GetPoolSize();
  std::unique_ptr<ZyRTSBuffer> buffer = PopRTSBuffer();
  if (!buffer) return;
  // SendNetData queues frames with `block` false, so the pump tries once and does not wait here
  // for room.
  const int result = PushData(buffer->GetLevel(), buffer->GetRTSHead(), buffer->GetDataBuf(), buffer->GetDataLen(),
                              buffer->GetBlock(), queued > kPumpDropLimit);
  // Back to the front, not the end: the frame is offered again first and the order of the stream
  // is kept.
  if (result != 0) PushRTSBufferAtFront(std::move(buffer));
}

void ZyRTSSession::CheckSessionEx() {
  if (!m_running.load() || !m_out) return;
  Busy busy(m_busyOut);
  m_out->CheckNStreamOut();
}

bool ZyRTSSession::HasQueuedFrames() {
  // A stopped session's queue is never pumped again: nothing to wait for.
  return m_running.load() && m_out && GetRTSPoolSize() > 0;
}

// A stopped session reports no due step, so it does not keep the retransmit pump awake.
uint32_t ZyRTSSession::NextOutStepDue() {
  if (!m_running.load() || !m_out) return FaldrisOut::kNoStepDue;
  Busy busy(m_busyOut);
  return m_out->NextStepDue();
}

bool ZyRTSSession::GetDstAddrInfo(std::string& ip, uint16_t& port) const {
  ip = m_ip;
  port = m_port;
  return true;
}

// Adding a pipe twice needs no second removal: one RemPipe ends its use.
void ZyRTSSession::AddPipe(uint32_t pipe) {
  ZyAutoLock hold(&m_pipeLock);
  m_pipes.insert(pipe);
}

void ZyRTSSession::RemPipe(uint32_t pipe) {
  ZyAutoLock hold(&m_pipeLock);
  QX_LOG(LOG_INFO, "ZyRTSSession::RemPipe", "RemPipe [%d].", pipe);
  m_pipes.erase(pipe);
}

// Pipe 0 counts as in use without being added.
bool ZyRTSSession::IsUsePipe(uint32_t pipe) {
  if (pipe == 0) return true;
  ZyAutoLock hold(&m_pipeLock);
  return m_pipes.count(pipe) != 0;
}

void ZyRTSSession::Status(uint16_t code) {
  if (m_owner != nullptr) m_owner->StatusUpdate(0, m_dstZYID.load(), code, m_ip, m_port, 0);
}

// A disconnect seen by the receiving half is passed on but leaves the session running; only the
// sending half's clears `m_running`.
void ZyRTSSession::OnInStatusUpdate(uint16_t code) {
  if (!m_running.load()) {
    QX_LOG(LOG_TRACE, "ZyRTSSession::OnInStatusUpdate", "S End RTS.");
    return;
  }
  if (code == NETSTATUS_DISCONNECT || code == NETSTATUS_QUIT) {
    QX_LOG(LOG_INFO, "ZyRTSSession::OnInStatusUpdate", "OnInStatusUpdate-DISCONNECT !!!---");
  }
  Status(code);
}

void ZyRTSSession::OnOutStatusUpdate(uint16_t code) {
  if (!m_running.load()) {
    QX_LOG(LOG_TRACE, "ZyRTSSession::OnOutStatusUpdate", "SO End RTS.");
    return;
  }
  if (code == NETSTATUS_DISCONNECT || code == NETSTATUS_QUIT) {
    QX_LOG(LOG_INFO, "ZyRTSSession::OnOutStatusUpdate", "OnOutStatusUpdate-DISCONNECT !!!---");
    // Cleared before the owner is told, so that a send made in answer to the status is already
    // refused. It also silences later reports from both halves.
    m_running.store(false);
  }
  Status(code);
}

void ZyRTSSession::OnTranslateData(char* datagram, uint16_t length) {
  if (!m_running.load()) {
    QX_LOG(LOG_TRACE, "ZyRTSSession::OnTranslateData", "T End RTS.");
    return;
  }
  if (m_owner != nullptr) m_owner->TranslateData(m_ip, m_port, datagram, length);
}

// Events are consumed here as control texts and do not reach the owner. Commands are decoded in
// place first; other classes are passed on as they came.
void ZyRTSSession::OnReachOnePacket(uint16_t substream, _RTSHead& head, char* frame, uint16_t length) {
  if (!m_running.load()) {
    QX_LOG(LOG_TRACE, "ZyRTSSession::OnReachOnePacket", "O End RTS.");
    return;
  }
  const uint8_t msgClass = head.GetClass();
  if (msgClass == RTS_EVENT) {
    // Without this check a frame one byte shorter than the head would give a length of -1, which
    // the 16-bit cast turns into 65535.
    if (frame == nullptr || length < _RTSHead::kSize) {
      ++m_shortFrames;
      return;
    }
    DoEventMessage(frame + _RTSHead::kSize, static_cast<uint16_t>(length - _RTSHead::kSize));
    return;
  }
  if (msgClass == RTS_OCMD) {
    if (frame == nullptr || length < kCommandHead) {
      ++m_shortFrames;
      return;
    }
    DecodeBuf(frame + kCommandHead, length - kCommandHead, kStreamScrambleKey, m_peerVersion);
  }
  if (m_owner != nullptr) {
    // With `m_useDstId` the owner gets the low 16 bits of the peer's id in place of the substream:
    // id 65541 arrives as 5.
    m_owner->ReachOnePacket(m_useDstId ? static_cast<uint16_t>(m_dstZYID.load()) : substream, head, frame, length,
                            m_ip, m_port);
  }
}
