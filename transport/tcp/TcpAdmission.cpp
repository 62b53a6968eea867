/*
 * Counts connections in all and per address, and decides admission from those counts. Admit adds a
 * connection as waiting, Promote ends its waiting, and Release removes it; each takes the address
 * given to Admit, and the totals change in the same lock hold as the address entry, so they stay
 * in step.
 */
#include "transport/tcp/TcpAdmission.h"

#include <algorithm>

#include "transport/QuorixSettings.h"

std::size_t TcpAdmission::WaitingCap(const ZyQuorixSettings& settings) {
  if (settings.maxTcpConnections == 0 || settings.maxTcpWaitingPercent == 0 || settings.maxTcpWaitingPercent >= 100) {
    return 0;
  }
  // Integer division: 200 connections at 25 percent give 50, but 3 at 10 percent give 0, which is
  // raised to 1 because 0 would mean no cap.
  const std::size_t share = static_cast<std::size_t>(settings.maxTcpConnections) * settings.maxTcpWaitingPercent / 100;
  return std::max<std::size_t>(share, 1);
}

TcpAdmission::Verdict TcpAdmission::Admit(const std::string& address) {
  const ZyQuorixSettings settings = GetQuorixSettings();
  const std::size_t waitingCap = WaitingCap(settings);
  std::lock_guard<std::mutex> hold(m_lock);
  if (settings.maxTcpConnections != 0 && m_total >= settings.maxTcpConnections) return Verdict::kTooMany;
  const auto found = m_byAddress.find(address);
  const Held from = found == m_byAddress.end() ? Held{} : found->second;
  if (settings.maxTcpConnectionsPerAddress != 0 && from.all >= settings.maxTcpConnectionsPerAddress) {
    return Verdict::kTooManyFromAddress;
  }
  if (settings.maxTcpWaitingPerAddress != 0 && from.waiting >= settings.maxTcpWaitingPerAddress) {
    return Verdict::kTooManyWaitingFromAddress;
  }
  // The share in all binds addresses that have a connection waiting
  // already: the first of an address gets in while the door has room, so a
  // crowd of a few addresses that fills the share keeps no node of another
  // address out.
  if (waitingCap != 0 && m_waiting >= waitingCap && from.waiting != 0) return Verdict::kTooManyWaiting;
  // The entry is made only after the last refusal, so a refused address leaves nothing in the map.
  Held& held = m_byAddress[address];
  ++held.all;
  ++held.waiting;
  ++m_total;
  ++m_waiting;
  return Verdict::kAdmitted;
}

void TcpAdmission::Promote(const std::string& address) {
  std::lock_guard<std::mutex> hold(m_lock);
  const auto found = m_byAddress.find(address);
  // Leaving here when nothing waits keeps the unsigned counts from wrapping below zero.
  if (found == m_byAddress.end() || found->second.waiting == 0) return;
  --found->second.waiting;
  --m_waiting;
}

void TcpAdmission::Release(const std::string& address, bool promoted) {
  std::lock_guard<std::mutex> hold(m_lock);
  const auto found = m_byAddress.find(address);
  if (found == m_byAddress.end()) return;
  // A connection that ends while waiting gives back both places; a promoted one gave up its
  // waiting place in Promote.
  if (!promoted && found->second.waiting != 0) {
    --found->second.waiting;
    --m_waiting;
  }
  // Dropping the entry at zero keeps the map to addresses that hold connections.
  if (--found->second.all == 0) m_byAddress.erase(found);
  --m_total;
}

std::size_t TcpAdmission::Count() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_total;
}

std::size_t TcpAdmission::CountFrom(const std::string& address) const {
  std::lock_guard<std::mutex> hold(m_lock);
  const auto found = m_byAddress.find(address);
  return found == m_byAddress.end() ? 0 : found->second.all;
}

std::size_t TcpAdmission::CountWaiting() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_waiting;
}

std::size_t TcpAdmission::CountWaitingFrom(const std::string& address) const {
  std::lock_guard<std::mutex> hold(m_lock);
  const auto found = m_byAddress.find(address);
  return found == m_byAddress.end() ? 0 : found->second.waiting;
}
