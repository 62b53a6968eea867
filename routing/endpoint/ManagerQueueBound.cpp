/*
 * Decides whether a received pipe message may be queued, and keeps the byte count and the
 * statistics. Admit adds the bytes of what it accepts; Release must later subtract the same
 * number, or the bound would act too early or too late.
 */
#include "routing/endpoint/ManagerQueueBound.h"

#include "routing/PacketInfo.h"

bool ManagerQueueBound::IsDroppable(const _RTSHead& head) {
  return head.GetLevel() != RTS_LEVEL_NORMAL && PipeIndexIsData(head.GetIndex());
}

bool ManagerQueueBound::Admit(const _RTSHead& head, std::size_t bytes, std::size_t boundBytes) {
  const uint8_t level = head.GetLevel();
  // Reaching the bound exactly still fits: with 900 bytes held and a bound of 1000, a message of
  // 100 is queued and one of 101 finds the queue full.
  const bool full = m_bytes.load() + bytes > boundBytes;
  if (!IsDroppable(head)) {
    if (full) m_overBound.fetch_add(1);
  } else {
    const uint32_t pipe = head.GetID();
    std::lock_guard<std::mutex> hold(m_lock);
    const bool waiting = m_waitingForKeyFrame.count(pipe) != 0;
    if (full || (waiting && level == RTS_LEVEL_PFRAME)) {
      if (full && (level == RTS_LEVEL_IFRAME || level == RTS_LEVEL_PFRAME)) {
        if (m_waitingForKeyFrame.size() >= kMaxWaitingPipes) m_waitingForKeyFrame.clear();
        m_waitingForKeyFrame.insert(pipe);
      }
      m_dropped.fetch_add(1);
      return false;
    }
    if (waiting) m_waitingForKeyFrame.erase(pipe);
  }
  const uint64_t now = m_bytes.fetch_add(bytes) + bytes;
  uint64_t peak = m_peak.load();
  // A failed exchange reloads peak, so the loop ends once this value is stored or another thread
  // has stored one at least as high.
  while (now > peak && !m_peak.compare_exchange_weak(peak, now)) {
  }
  return true;
}

void ManagerQueueBound::Release(std::size_t bytes) { m_bytes.fetch_sub(bytes); }

ManagerQueueBound::Statistics ManagerQueueBound::Read() const {
  Statistics s;
  s.droppedMedia = m_dropped.load();
  s.queuedOverBound = m_overBound.load();
  s.queuedBytes = m_bytes.load();
  s.peakBytes = m_peak.load();
  return s;
}
