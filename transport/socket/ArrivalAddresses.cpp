/*
 * Keeps the newest local address for each peer in two tables under one lock. Note writes to the
 * current table alone, and Find falls back on the previous one.
 */
#include "transport/socket/ArrivalAddresses.h"

void ArrivalAddresses::Note(uint32_t peerAddress, uint16_t peerPort, uint32_t localAddress) {
  const uint64_t key = Key(peerAddress, peerPort);
  std::lock_guard<std::mutex> hold(m_lock);
  const auto found = m_current.find(key);
  if (found != m_current.end()) {
    found->second = localAddress;
    return;
  }
  if (m_current.size() >= kTableSize) {
    m_previous.swap(m_current);
    m_current.clear();
  }
  m_current.emplace(key, localAddress);
}

std::optional<uint32_t> ArrivalAddresses::Find(uint32_t peerAddress, uint16_t peerPort) {
  const uint64_t key = Key(peerAddress, peerPort);
  std::lock_guard<std::mutex> hold(m_lock);
  // The current table comes first, because a peer noted again after a swap still has its older
  // address in the previous one.
  if (const auto found = m_current.find(key); found != m_current.end()) return found->second;
  if (const auto found = m_previous.find(key); found != m_previous.end()) return found->second;
  return std::nullopt;
}
