/*
 * Puts the numbered datagrams of a stream back in order, cuts them into frames for the owner, and
 * sends acknowledgement and loss texts out through that owner. Data runs from PushReceDataBuf
 * through PushValidata and AppendData to Deliver; datagrams ahead of a gap wait in m_store until
 * PopBackSeq releases them. m_mySeq is the newest sequence number accounted for, m_nBreakPos the
 * first missing one or -1, and m_window marks slots lost or stored. No lock is taken here on this
 * state, so the queue's worker and SetDataBuf must not feed it at once. Run must come before both.
 */
#include "stream/FaldrisIn.h"

#include <algorithm>
#include <cstring>

#include "outside/tamsel/Log.h"
#include "outside/tamsel/ZyTick.h"
#include "quorix/DatagramPrefix.h"
#include "quorix/NetStatus.h"
#include "quorix/WireBytes.h"
#include "stream/StreamSeq.h"

namespace {

// Shared by every receiver of the process.
std::atomic<uint16_t> g_outOfOrderCounter{0};
// Counts the AckPacket calls of all streams together, so which datagram triggers an
// acknowledgement text also depends on the traffic of the other streams.
std::atomic<uint32_t> g_ackCounter{0};

constexpr int kMaxLostEntries = 36;
// The largest value a 16-bit frame length can hold, so a frame being collected cannot outgrow its
// buffer.
constexpr std::size_t kReassemblySize = 0xFFFF;

#define IN_LOG(level, method, ...) LOG_Print(level, __FILE__, "FaldrisIn::" method, __LINE__, __VA_ARGS__)

}  // namespace

// The owner is borrowed and may be null; calls to it are made only after a check. Substream
// numbers at or above the clamped count are rejected later, in PushValidata and AppendData.
FaldrisIn::FaldrisIn(FaldrisInMsg* owner, uint16_t substreams, uint32_t idInHeads, uint32_t idForLogs)
    : m_owner(owner),
      m_idInHeads(idInHeads),
      m_idForLogs(idForLogs),
      m_substreams(std::min<uint16_t>(substreams, kMaxSubstreams)) {
  IN_LOG(LOG_TRACE, "FaldrisIn", "new streamIn <%d>", m_idForLogs);
}

FaldrisIn::~FaldrisIn() {
  IN_LOG(LOG_TRACE, "~FaldrisIn", "Destroy FaldrisIn S.[%d]", m_idForLogs);
  m_running = false;
  m_event.SetZyEvent();
  ClearPool();
  FreeAll();
  IN_LOG(LOG_TRACE, "~FaldrisIn", "Destroy FaldrisIn E.");
}

bool FaldrisIn::Run(uint16_t) {
  m_running = true;
  ResetReassembly();
  return true;
}

// Wakes the worker so that it sees the cleared flag, and frees partial frames and stored payloads.
// The window marks, m_mySeq and m_nBreakPos keep their values, so a slot may still say stored with
// its payload gone; PopBackSeq handles that case.
void FaldrisIn::Stop() {
  m_running = false;
  m_event.SetZyEvent();
  FreeAll();
}

void FaldrisIn::InitRecePool() { ResetReassembly(); }

// Puts each substream back at a frame start but keeps its buffer for reuse. The sequence state is
// not touched, so a new Run goes on with the old numbering.
void FaldrisIn::ResetReassembly() {
  for (SeqData& data : m_seqData) {
    data.awaited = 0;
    data.held = 0;
  }
}

void FaldrisIn::FreeAll() {
  for (SeqData& data : m_seqData) data = SeqData();
  m_store.clear();
}

// The buffer is queued before the event is set, so a woken worker finds it.
void FaldrisIn::PushDataBuffer(std::unique_ptr<ZyDataBuffer> buffer) {
  ZyDataBufferPool::PushDataBuffer(std::move(buffer));
  m_event.SetZyEvent();
}

void FaldrisIn::ThreadMain() {
  while (m_running) {
    std::unique_ptr<ZyDataBuffer> buffer = PopDataBuffer();
    if (!buffer) {
      m_event.WaitZyEvent(0);
      continue;
    }
    // Control texts share the queue with the datagrams, so a last-seq request is judged after the
    // datagrams queued before it, and on the thread that changes the sequence state.
    if (buffer->GetDataType() == kQueuedControlText) {
      DoEventMessage(buffer->GetDataBuf(), buffer->GetDataLen());
    } else {
      PushReceDataBuf(buffer->GetDataBuf(), buffer->GetDataLen(), ZyMSGetTick());
    }
  }
}

// True means only that the datagram was taken in; PushReceDataBuf may still drop it as malformed,
// repeated or out of the window.
bool FaldrisIn::SetDataBuf(char* datagram, uint16_t len) {
  if (datagram == nullptr || len <= 3 || !m_running) {
    IN_LOG(LOG_WARN, "SetDataBuf", "Err FaldrisIn::SetDataBuf len = %d\n", len);
    return false;
  }
  PushReceDataBuf(datagram, len, ZyMSGetTick());
  return true;
}

void FaldrisIn::CountBad(const char* why, uint16_t len) {
  ++m_badDatagrams;
  IN_LOG(LOG_WARN, "PushReceDataBuf", "datagram dropped (%s), %d bytes", why, len);
}

// ---- receiving ------------------------------------------------------------------

void FaldrisIn::PushReceDataBuf(char* datagram, uint16_t len, uint32_t tick) {
  if (datagram == nullptr || len < DatagramPrefix::kSize) {
    IN_LOG(LOG_WARN, "PushReceDataBuf", " MCUReceiver::nPacketSize < ZY_REDBODY_LEN \n");
    ++m_badDatagrams;
    return;
  }
  const DatagramPrefix prefix = DatagramPrefix::FromBytes(datagram);
  const uint16_t seq = prefix.GetSeq();

  if (seq == 0) {
    // A control datagram that reached the stream goes up as it is.
    if (len < DatagramPrefix::kSize + _RTSHead::kSize) return CountBad("short control datagram", len);
    _RTSHead head = _RTSHead::FromBytes(datagram + DatagramPrefix::kSize);
    // The head's own length is what the owner is given, so it must cover at least the head and
    // stay inside the received bytes.
    if (head.GetLength() < _RTSHead::kSize || head.GetLength() > len - DatagramPrefix::kSize) {
      return CountBad("control head length", len);
    }
    if (m_owner != nullptr) {
      m_owner->OnReachOnePacket(prefix.GetSubstream(), head, datagram + DatagramPrefix::kSize, head.GetLength());
    }
    return;
  }
  // Bytes after the stated total are ignored. These checks come before m_mySeq moves, so a
  // malformed datagram leaves the sequence state as it was.
  const uint16_t total = prefix.GetLength();
  if (total < DatagramPrefix::kSize || total > len) return CountBad("length word", len);
  if (!IsStreamSeq(seq)) return CountBad("sequence number", len);

  // m_mySeq is advanced at once to the number expected next. An arrival that turns out not to
  // extend the stream must put `previous` back, or the next one in order would look like a gap.
  const uint16_t previous = m_mySeq;
  m_mySeq = NextSeq(m_mySeq);
  SetSeqTime(seq, tick);
  IN_LOG(LOG_TRACE, "PushReceDataBuf", "Recevie:[MYSEQ=%d,SEQ=%d,SIZE=%d],mask = %d\n", m_mySeq, seq, len,
         prefix.IsPacked() ? 1 : 0);

  const uint16_t substream = prefix.GetSubstream();
  const bool packed = prefix.IsPacked();
  char* payload = datagram + DatagramPrefix::kSize;
  const auto payloadLength = static_cast<uint16_t>(total - DatagramPrefix::kSize);

  // In order.
  if (seq == m_mySeq && m_nBreakPos == -1) {
    IN_LOG(LOG_TRACE, "PushReceDataBuf", "Recevie:Normal Data seq = %d:%d\n", seq, len);
    AckPacket(seq);
    PushValidata(seq, substream, payload, payloadLength, packed);
    return;
  }

  // The awaited seq: it fills the first gap and releases what was stored.
  seqFlg& slot = m_window[seq % kStreamWindow];
  // Only the first gap may be delivered here; a later lost number that arrives early is stored
  // below. With 11 and 12 lost and 13 stored, 11 is passed on and the break moves to 12; then 12
  // releases 13 and the break becomes -1. This path sends no acknowledgement.
  if (slot.state == kSlotLost && slot.seq == seq && seq == m_nBreakPos) {
    IN_LOG(LOG_TRACE, "PushReceDataBuf", "[%d]rece larter sEQbUF %d\n", m_idForLogs, seq);
    slot.state = kSlotFree;
    PushValidata(seq, substream, payload, payloadLength, packed);
    m_nBreakPos = PopBackSeq(NextSeq(seq));
    IN_LOG(LOG_TRACE, "PushReceDataBuf", "FaldrisIn::PushReceDataBuf A m_nBreakPos = %d\n", m_nBreakPos);
    if (seq != m_mySeq) m_mySeq = previous;
    return;
  }

  // Out of order: every fifth such arrival (process-wide) repeats the loss
  // report for the first gap.
  const uint16_t outOfOrder = static_cast<uint16_t>(g_outOfOrderCounter.fetch_add(1) + 1);
  if (outOfOrder == 5 && m_nBreakPos != -1) {
    LostPacket(static_cast<uint16_t>(m_nBreakPos));
    IN_LOG(LOG_TRACE, "PushReceDataBuf", "rESEND >bt = %d\n", m_nBreakPos);
    g_outOfOrderCounter = 0;
  }

  const int c = ::CompareSeq(m_mySeq, seq);
  // With no gap open, everything older than the expected number has been passed on already; with
  // one open, the same holds for everything before the gap. Such repeats are dropped, and so is a
  // number too far ahead for the window.
  const bool alreadyDelivered = c > 0 && m_nBreakPos == -1;
  const bool beforeBreak = m_nBreakPos != -1 && ::CompareSeq(static_cast<uint16_t>(m_nBreakPos), seq) > 0;
  if (alreadyDelivered || beforeBreak || !CheckSeq(seq)) {
    m_mySeq = previous;
    IN_LOG(LOG_TRACE, "PushReceDataBuf", "Lost Recevie:[MYSEQ=%d,SEQ=%d,SIZE=%d]\n", m_mySeq, seq, len);
    return;
  }

  // The payload is copied because the datagram buffer belongs to the caller. The prefix word is
  // kept with it, since PopBackSeq needs the substream and the packed flag later. A repeat of a
  // stored number just replaces the entry.
  auto stored = std::make_unique<SeqBuf>();
  stored->data.assign(payload, payload + payloadLength);
  stored->seq = seq;
  stored->redBody = prefix.GetWord();
  m_store[seq] = std::move(stored);
  slot = {kSlotStored, seq};
  // With no gap open only a jump ahead gets this far, so the expected number is the first one
  // missing.
  if (m_nBreakPos == -1) {
    m_nBreakPos = m_mySeq;
    m_window[m_mySeq % kStreamWindow] = {kSlotLost, m_mySeq};
    IN_LOG(LOG_TRACE, "PushReceDataBuf", "FaldrisIn::PushReceDataBuf B m_nBreakPos = %d\n", m_nBreakPos);
  }

  // Example: after 10, number 13 arrives and m_mySeq stands at 11. Slots 11 and 12 are marked
  // lost, one report goes out with SEQ 11 and Count 2, and m_mySeq becomes 13. When c is 0, the
  // arrival follows the newest number while an older gap is open, and m_mySeq is already right.
  if (c < 0) {
    IN_LOG(LOG_TRACE, "PushReceDataBuf", "Quick Quest SEQ = %d\n", m_mySeq);
    SetLostFlag(m_mySeq, seq);
    LostPacket(m_mySeq);
    m_mySeq = seq;
  } else if (c > 0) {
    m_mySeq = previous;
  }
  // Each stored arrival restarts the process-wide count, so the repeated loss report above comes
  // only after a run of dropped arrivals.
  g_outOfOrderCounter = 0;
  // Comes after m_mySeq has settled, because SetLostPacket lists gaps only up to that number.
  AckPacket(seq);
}

// Keeps live numbers less than one window apart, counted from the first gap or else the expected
// number. A number a full window ahead would land on the slot of the gap itself and overwrite its
// mark.
bool FaldrisIn::CheckSeq(uint16_t seq) const {
  const uint16_t base = m_nBreakPos != -1 ? static_cast<uint16_t>(m_nBreakPos) : m_mySeq;
  return IsStreamSeq(seq) && SeqDistance(base, seq) < kStreamWindow;
}

// Passes on the unbroken run of stored datagrams starting at `from` and returns the next lost
// number, or -1 when the run ends at a slot that is free or belongs to another number. The result
// is the new m_nBreakPos.
int FaldrisIn::PopBackSeq(uint16_t from) {
  uint16_t s = IsStreamSeq(from) ? from : 1;
  for (int i = 0; i < kStreamWindow; ++i) {
    seqFlg& slot = m_window[s % kStreamWindow];
    if (slot.seq != s || slot.state == kSlotFree) return -1;
    if (slot.state == kSlotLost) return s;
    auto found = m_store.find(s);
    // A stored mark without a payload, as FreeAll can leave behind, becomes a gap again so that
    // the number can be requested and filled.
    if (found == m_store.end()) {
      slot.state = kSlotLost;
      return s;
    }
    std::unique_ptr<SeqBuf> buffer = std::move(found->second);
    m_store.erase(found);
    slot.state = kSlotFree;
    const DatagramPrefix prefix = [&] {
      DatagramPrefix p;
      p.SetWord(buffer->redBody);
      return p;
    }();
    IN_LOG(LOG_TRACE, "PopBackSeq", "Srv come one sEQbUF %d,misk %d\n", s, prefix.IsPacked() ? 1 : 0);
    PushValidata(s, prefix.GetSubstream(), buffer->data.empty() ? nullptr : buffer->data.data(),
                 static_cast<uint16_t>(buffer->data.size()), prefix.IsPacked());
    s = NextSeq(s);
  }
  return -1;
}

void FaldrisIn::PushValidata(uint16_t seq, uint16_t substream, char* payload, uint16_t len, bool packed) {
  if (payload == nullptr || len == 0) {
    IN_LOG(LOG_TRACE, "PushValidata", "PushData malloc buf Null.");
    return;
  }
  // Data must reach AppendData in strictly rising order, since frames span datagrams; a number not
  // newer than the last one unpacked would corrupt the frame being collected.
  if (::CompareSeq(m_lastUnpacked, seq) >= 0) {
    IN_LOG(LOG_WARN, "PushValidata", "Push InValidata Data.[%d:%d]", m_lastUnpacked, seq);
    return;
  }
  m_lastUnpacked = seq;
  if (!packed) {
    AppendData(substream, payload, len);
    return;
  }
  uint16_t offset = 0;
  while (offset < len) {
    if (len - offset < 2) return;  // a chunk head cut short
    // The low four bits hold the substream in bits 1 to 3, and the upper twelve the chunk length
    // with this 2-byte head included. For example 0x0064 is substream 2 and length 6, so 4 bytes
    // of data.
    const uint16_t chunkHead = GetU16(payload + offset);
    const uint16_t chunkSubstream = (chunkHead >> 1) & 0x7;
    const uint16_t chunkLength = chunkHead >> 4;
    if (chunkSubstream >= m_substreams) {
      if (m_owner != nullptr) m_owner->OnInStatusUpdate(NETSTATUS_SUBSTREAM_ERROR);
      IN_LOG(LOG_WARN, "PushValidata", " MCUReceiver::OnPacketError \n");
      return;
    }
    // A length below 2 could leave the offset where it is and loop forever. A bad chunk ends the
    // datagram, but the chunks before it have already been passed on.
    if (chunkLength < 2 || chunkLength > len - offset) return;
    AppendData(chunkSubstream, payload + offset + 2, static_cast<uint16_t>(chunkLength - 2));
    offset = static_cast<uint16_t>(offset + chunkLength);
  }
}

// ---- frame reassembly -----------------------------------------------------------

bool FaldrisIn::HeadIsBad(const _RTSHead& head) const {
  // A length below the head size must not pass: with 0, AppendData would deliver the same bytes
  // again and again without moving on.
  return head.GetVersion() == 0 || head.GetLength() < _RTSHead::kSize;
}

// The frame pointer leads into the datagram or into the reassembly buffer, which the next split
// frame overwrites, so the owner must copy whatever it keeps beyond the call.
void FaldrisIn::Deliver(uint16_t substream, char* frame) {
  _RTSHead head = _RTSHead::FromBytes(frame);
  if (m_owner != nullptr) m_owner->OnReachOnePacket(substream, head, frame, head.GetLength());
}

// Turns the bytes of one substream into frames, whatever the chunk borders. `awaited` is 0 at a
// frame start, -1 while the head is incomplete, and otherwise the full frame length; `held` counts
// the buffered bytes. A 20-byte frame split 5 + 15: 5 are held with -1, 4 more complete the head,
// which sets awaited to 20, and the last 11 complete the frame.
void FaldrisIn::AppendData(uint16_t substream, char* bytes, uint16_t n) {
  if (n == 0 || substream >= m_substreams || bytes == nullptr) return;
  SeqData& state = m_seqData[substream];
  auto packetError = [&] {
    IN_LOG(LOG_WARN, "AppendData", "Packet err\n");
    // The partial frame and the rest of this chunk are given up, because without a valid length
    // the next frame border cannot be found.
    state = SeqData();
  };
  auto keep = [&](const char* from, std::size_t count) {
    // The buffer is allocated only when a frame is first split, so a substream whose frames arrive
    // whole needs none.
    if (state.buffer.empty()) state.buffer.assign(kReassemblySize, 0);
    std::memcpy(state.buffer.data() + state.held, from, count);
    state.held = static_cast<uint16_t>(state.held + count);
  };

  char* p = bytes;
  std::size_t rest = n;
  while (rest > 0) {
    if (state.awaited == -1) {
      // Completing a partial head; a head-only frame is whole at 9 bytes.
      IN_LOG(LOG_TRACE, "AppendData", "[%d]aMCU One Packet Size = %d\n", substream, 9);
      const std::size_t take = std::min<std::size_t>(rest, _RTSHead::kSize - state.held);
      keep(p, take);
      p += take;
      rest -= take;
      if (state.held < _RTSHead::kSize) return;
      const _RTSHead head = _RTSHead::FromBytes(state.buffer.data());
      if (HeadIsBad(head)) return packetError();
      if (head.GetLength() == _RTSHead::kSize) {
        Deliver(substream, state.buffer.data());
        state.awaited = 0;
        state.held = 0;
      } else {
        state.awaited = head.GetLength();
      }
    } else if (state.awaited > 0) {
      // Collecting a frame that spans chunks.
      const std::size_t take = std::min<std::size_t>(rest, static_cast<std::size_t>(state.awaited) - state.held);
      keep(p, take);
      p += take;
      rest -= take;
      if (state.held < state.awaited) return;
      Deliver(substream, state.buffer.data());
      state.awaited = 0;
      state.held = 0;
    } else {
      // At a frame start.
      if (rest < _RTSHead::kSize) {
        keep(p, rest);
        state.awaited = -1;
        return;
      }
      const _RTSHead head = _RTSHead::FromBytes(p);
      if (HeadIsBad(head)) return packetError();
      const uint16_t length = head.GetLength();
      if (length <= rest) {
        Deliver(substream, p);  // whole inside this chunk: passed from the datagram itself
        p += length;
        rest -= length;
      } else {
        keep(p, rest);
        state.awaited = length;
        return;
      }
    }
  }
}

// ---- acknowledgements and loss reports --------------------------------------------

void FaldrisIn::SendText(const ZyCmdPacket& packet) { NotifyStreamInMessage(RTS_EVENT, packet.PacketToCompactString()); }

// Runs for arrivals in order and for stored ones. Every fifth call in the process, starting with
// the first, sends a text; the others only report the keep-alive status to the owner. In TCP mode
// neither happens.
void FaldrisIn::AckPacket(uint16_t seq) {
  if (m_tcpMode) {
    IN_LOG(LOG_TRACE, "AckPacket", "Use TCP no ACK.");
    return;
  }
  const uint32_t taken = g_ackCounter.fetch_add(1);
  if (taken % 5 == 0) {
    ZyCmdPacket packet;
    packet.SetParam("ICMD", STREAM_ICMD_ACK);
    uint16_t ackSeq = seq;
    // While a gap is open the acknowledgement names the first missing number instead of the one
    // that arrived, sets Flag and lists the lost numbers.
    if (m_nBreakPos != -1) {
      ackSeq = static_cast<uint16_t>(m_nBreakPos);
      packet.SetParam("Flag", 1);
      const int count = SetLostPacket(0, packet);
      packet.SetParam("Count", count);
    }
    packet.SetParam("SEQ", static_cast<unsigned>(ackSeq));
    packet.SetParam("TIME", static_cast<unsigned>(GetSeqTime(ackSeq)));
    SendText(packet);
  }
  if (m_owner != nullptr) m_owner->OnInStatusUpdate(NETSTATUS_KEEPLIVE);
}

// Adds the lost numbers from `start`, or from the first gap when it is 0, up to m_mySeq as
// LostSEQ_0, LostSEQ_1 and so on, and returns how many. Stored slots in between are skipped; the
// list ends at kMaxLostEntries.
int FaldrisIn::SetLostPacket(uint16_t start, ZyCmdPacket& packet) {
  if (m_nBreakPos == -1) return 0;
  uint16_t s = start != 0 ? start : static_cast<uint16_t>(m_nBreakPos);
  int entries = 0;
  for (int i = 0; i < kStreamWindow; ++i) {
    if (::CompareSeq(s, m_mySeq) > 0) break;
    const seqFlg& slot = m_window[s % kStreamWindow];
    if (slot.state == kSlotLost && slot.seq == s) {
      if (entries == kMaxLostEntries) {
        IN_LOG(LOG_TRACE, "SetLostPacket", "Lost Many Packet![%d:%d].", s, m_mySeq);
        break;
      }
      packet.SetParam("LostSEQ_" + std::to_string(entries), static_cast<unsigned>(s));
      IN_LOG(LOG_TRACE, "SetLostPacket", "Lost %d.", s);
      ++entries;
    }
    s = NextSeq(s);
  }
  return entries;
}

// Length of the run of lost numbers that begins at `seq`; 0 when `seq` itself is not marked lost.
int FaldrisIn::GetSeqConLostCnt(uint16_t seq) const {
  uint16_t s = seq;
  for (int i = 0; i < kStreamWindow; ++i) {
    const seqFlg& slot = m_window[s % kStreamWindow];
    if (slot.state != kSlotLost || slot.seq != s) return i;
    s = NextSeq(s);
  }
  return 0;
}

// Reports one run of neighbouring lost numbers by its start and length, so the slots must be
// marked first. Flag is 1 when the run starts at the first gap.
void FaldrisIn::LostPacket(uint16_t seq) {
  const int count = GetSeqConLostCnt(seq);
  if (count == 0) {
    IN_LOG(LOG_TRACE, "LostPacket", "no lost ? bt = %d,nSeq = %d, syseq = %d", m_nBreakPos, seq, m_mySeq);
    return;
  }
  ZyCmdPacket packet;
  packet.SetParam("ICMD", STREAM_ICMD_LOSS);
  packet.SetParam("SEQ", static_cast<unsigned>(seq));
  packet.SetParam("Count", count);
  packet.SetParam("Flag", seq == m_nBreakPos ? 1 : 0);
  SendText(packet);
}

// Marks from `start` up to but not including `end`, and at most one window of slots.
void FaldrisIn::SetLostFlag(uint16_t start, uint16_t end) {
  if (::CompareSeq(start, end) >= 0) {
    IN_LOG(LOG_TRACE, "SetLostFlag", "Lost Start = %d end = %d.", start, end);
    return;
  }
  uint16_t s = start;
  for (int i = 0; i < kStreamWindow && s != end; ++i) {
    m_window[s % kStreamWindow] = {kSlotLost, s};
    s = NextSeq(s);
  }
}

// ---- receive-time spread ---------------------------------------------------------

void FaldrisIn::SetSeqTime(uint16_t seq, uint32_t tick) {
  // Numbers are timed in groups of five under the multiple of 5 that ends them: 6 to 10 belong to
  // 10, as 8 + (5 - 3) shows. The start is the first arrival among 6 to 9; the end is the arrival
  // of 10, moved later by stragglers that follow it.
  const uint16_t group = static_cast<uint16_t>(seq % 5 == 0 ? seq : seq + (5 - seq % 5));
  SeqTimeInval& t = m_timing[group % kStreamWindow];
  if (seq % 5 == 0) {
    t.endSet = 1;
    t.last = tick;
  } else if (t.startSet == 0) {
    t.startSet = 1;
    t.first = tick;
  } else if (t.endSet != 0 && t.last < tick) {
    t.last = tick;
  }
}

// Gives the spread of a group once and then clears it: 6 at tick 1000 and 10 at tick 1012 give 12,
// and a second call 0. Numbers that are not multiples of 5 and groups without both ends also give
// 0.
uint32_t FaldrisIn::GetSeqTime(uint16_t seq) {
  if (seq % 5 != 0) return 0;
  SeqTimeInval& t = m_timing[seq % kStreamWindow];
  if (t.startSet == 0 || t.endSet == 0) return 0;
  const uint32_t spread = t.last - t.first;
  t = SeqTimeInval();
  return spread;
}

// ---- the sender's last-seq request ---------------------------------------------------

void FaldrisIn::DoEventMessage(char* text, uint16_t len) {
  if (text == nullptr || len == 0) return;
  DoWithMessage(ZyCmdPacket(text, len));
}

// Compares the sender's last number with m_mySeq. This finds losses at the tail, which no later
// datagram would reveal as a gap.
void FaldrisIn::DoWithMessage(const ZyCmdPacket& packet) {
  const int icmd = packet.GetParam("ICMD").GetInt();
  if (icmd != STREAM_ICMD_LASTSEQ) {
    IN_LOG(LOG_WARN, "DoWithMessage", "In stream error..<%d>", icmd);
    IN_LOG(LOG_TRACE, "DoWithMessage", "FaldrisIn::DoWithMessage End. ");
    return;
  }
  const uint16_t seq = packet.GetParam("SEQ").GetUShort();
  const uint16_t guard = packet.GetParam("GUARDSEQ").GetUShort();
  IN_LOG(LOG_TRACE, "DoWithMessage", "FaldrisIn::DoWithMessage(%d,%d,%d)", m_mySeq, seq, guard);
  if (seq > kMaxStreamSeq) {
    IN_LOG(LOG_WARN, "DoWithMessage", "last seq out of range [%d]", seq);
    return;
  }

  if (seq == m_mySeq && m_nBreakPos == -1) {
    IN_LOG(LOG_TRACE, "DoWithMessage", "no lost curseq = [%d,%d,%d].", m_mySeq, seq, guard);
    ZyCmdPacket answer;
    answer.SetParam("ICMD", STREAM_ICMD_ACK);
    answer.SetParam("SEQ", static_cast<unsigned>(seq));
    answer.SetParam("TIME", static_cast<unsigned>(GetSeqTime(seq)));
    answer.SetParam("Flag", 1);
    SendText(answer);
    IN_LOG(LOG_TRACE, "DoWithMessage", "FaldrisIn::DoWithMessage End. ");
    return;
  }
  // A guard newer than the first gap ends the exchange: the owner gets the quit status and no
  // answer is sent.
  if (guard != 0 && m_nBreakPos != -1 && ::CompareSeq(guard, static_cast<uint16_t>(m_nBreakPos)) > 0) {
    IN_LOG(LOG_WARN, "DoWithMessage", "SO WARING.[%d:%d]", guard, m_nBreakPos);
    if (m_owner != nullptr) m_owner->OnInStatusUpdate(NETSTATUS_QUIT);
    return;
  }
  if (::CompareSeq(m_mySeq, seq) > 0) {
    IN_LOG(LOG_TRACE, "DoWithMessage", "no Lost rec seq [%d:%d]", m_mySeq, seq);
    return;
  }
  // The numbers after m_mySeq up to and including `seq` never came. With m_mySeq 20, no gap open
  // and `seq` 23, the break becomes 21, slots 21 to 23 are marked lost, and the answer carries SEQ
  // 21 and Count 3.
  if (seq != m_mySeq) {
    if (m_nBreakPos == -1) m_nBreakPos = NextSeq(m_mySeq);
    const uint16_t old = m_mySeq;
    m_mySeq = seq;
    SetLostFlag(NextSeq(old), NextSeq(seq));
    IN_LOG(LOG_TRACE, "DoWithMessage", "lost last Packet nseq= %d,last seq = %d,bt = %d", old, seq, m_nBreakPos);
  }
  // m_nBreakPos is set by now: equal numbers without a gap were answered above, and the step
  // before opens a gap if there was none.
  ZyCmdPacket answer;
  answer.SetParam("ICMD", STREAM_ICMD_ACK);
  answer.SetParam("SEQ", static_cast<unsigned>(m_nBreakPos));
  answer.SetParam("TIME", static_cast<unsigned>(GetSeqTime(static_cast<uint16_t>(m_nBreakPos))));
  const int count = SetLostPacket(0, answer);
  answer.SetParam("Count", count);
  answer.SetParam("Flag", 1);
  SendText(answer);
  IN_LOG(LOG_TRACE, "DoWithMessage", "FaldrisIn::DoWithMessage End. ");
}

// The single way out for acknowledgement and loss texts, so TCP mode silences both here. An empty
// datagram from the builder is not sent.
void FaldrisIn::NotifyStreamInMessage(uint16_t, const std::string& text) {
  if (m_owner == nullptr || m_tcpMode) return;
  std::vector<char> datagram = BuildControlDatagram(text, m_idInHeads, m_peerVersion);
  if (datagram.empty()) return;
  m_owner->OnTranslateData(datagram.data(), static_cast<uint16_t>(datagram.size()));
}
