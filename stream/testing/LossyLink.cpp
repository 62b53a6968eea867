/*
 * Draws loss, duplication and hold-back at send time and keeps the surviving datagrams in a queue
 * ordered by due time, then by serial. Each copy of a duplicate draws its own hold-back.
 */
#include "stream/testing/LossyLink.h"

LossyLink::LossyLink(const LinkProfile& profile, uint64_t seed) : m_profile(profile), m_rng(seed) {}

void LossyLink::Enqueue(const char* data, std::size_t length, uint32_t now) {
  uint32_t due = now + m_profile.delayMs;
  if (m_profile.reorder > 0 && m_chance(m_rng) < m_profile.reorder && m_profile.reorderMs > 0) {
    due += 1 + static_cast<uint32_t>(m_rng() % m_profile.reorderMs);
  }
  m_queue.push(InFlight{due, m_serial++, std::vector<char>(data, data + length)});
}

void LossyLink::Send(const char* data, std::size_t length, uint32_t now) {
  ++m_sent;
  m_sentBytes += length;
  if (m_profile.loss > 0 && m_chance(m_rng) < m_profile.loss) {
    ++m_dropped;
    return;
  }
  Enqueue(data, length, now);
  if (m_profile.duplicate > 0 && m_chance(m_rng) < m_profile.duplicate) Enqueue(data, length, now);
}

void LossyLink::DeliverDue(uint32_t now, const std::function<void(std::vector<char>&)>& deliver) {
  // The signed difference survives the wrap of the tick: now 5 and due 0xFFFFFFF0 give 21, so the
  // datagram is due.
  while (!m_queue.empty() && static_cast<int32_t>(now - m_queue.top().due) >= 0) {
    InFlight item = m_queue.top();
    m_queue.pop();
    deliver(item.bytes);
  }
}
