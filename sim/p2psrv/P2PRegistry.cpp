/*
 * Hands out node ids and keeps the registrations in two maps: `m_entries` by id, and `m_byAddress`
 * from address, port and transport to the id. Register and Remove change both maps under one hold
 * of `m_lock`, so an address found in the second map has its entry in the first. A node that
 * registers again from the same address gets a new id, and its old entry goes.
 */
#include "sim/p2psrv/P2PRegistry.h"

#include <tuple>

const char* P2PTransportName(P2PTransport transport) { return transport == P2PTransport::Udp ? "udp" : "tcp"; }

bool P2PRegistry::Key::operator<(const Key& other) const {
  return std::tie(ip, port, transport) < std::tie(other.ip, other.port, other.transport);
}

// The caller holds `m_lock`. `m_next` moves on past the id returned, so an id just released is not
// given out again until the numbers have wrapped from UINT32_MAX to kFirstId.
uint32_t P2PRegistry::NextId() {
  while (m_entries.count(m_next) != 0) m_next = m_next == UINT32_MAX ? kFirstId : m_next + 1;
  const uint32_t id = m_next;
  m_next = m_next == UINT32_MAX ? kFirstId : m_next + 1;
  return id;
}

std::optional<P2PRegistration> P2PRegistry::Register(const std::string& ip, uint16_t port, P2PTransport transport,
                                                     uint32_t session,
                                                     std::optional<P2PRegistration>* replaced) {
  std::lock_guard<std::mutex> hold(m_lock);
  const Key key{ip, port, transport};
  auto old = m_byAddress.find(key);
  if (old != m_byAddress.end()) {
    auto entry = m_entries.find(old->second);
    if (entry != m_entries.end()) {
      if (replaced != nullptr) *replaced = entry->second;
      m_entries.erase(entry);
    }
    m_byAddress.erase(old);
  }
  // Checked after the old entry has gone, so a node coming back to a full registry gets its place
  // again: with capacity 2 and 2 entries, dropping its own leaves 1.
  if (m_capacity != 0 && m_entries.size() >= m_capacity) return std::nullopt;
  P2PRegistration entry;
  entry.id = NextId();
  entry.ip = ip;
  entry.port = port;
  entry.transport = transport;
  entry.session = session;
  entry.since = std::chrono::system_clock::now();
  m_entries[entry.id] = entry;
  m_byAddress[key] = entry.id;
  return entry;
}

std::optional<P2PRegistration> P2PRegistry::Remove(uint32_t id) {
  std::lock_guard<std::mutex> hold(m_lock);
  auto entry = m_entries.find(id);
  if (entry == m_entries.end()) return std::nullopt;
  P2PRegistration gone = entry->second;
  m_entries.erase(entry);
  // The key is rebuilt from the copy, as `entry` is no longer valid after the erase.
  m_byAddress.erase(Key{gone.ip, gone.port, gone.transport});
  return gone;
}

std::optional<P2PRegistration> P2PRegistry::Find(uint32_t id) {
  std::lock_guard<std::mutex> hold(m_lock);
  auto entry = m_entries.find(id);
  if (entry == m_entries.end()) return std::nullopt;
  return entry->second;
}

std::optional<P2PRegistration> P2PRegistry::FindByAddress(const std::string& ip, uint16_t port,
                                                          P2PTransport transport) {
  std::lock_guard<std::mutex> hold(m_lock);
  auto found = m_byAddress.find(Key{ip, port, transport});
  if (found == m_byAddress.end()) return std::nullopt;
  return m_entries.at(found->second);
}

std::vector<P2PRegistration> P2PRegistry::List() {
  std::lock_guard<std::mutex> hold(m_lock);
  std::vector<P2PRegistration> all;
  all.reserve(m_entries.size());
  for (const auto& [id, entry] : m_entries) all.push_back(entry);
  return all;
}

std::size_t P2PRegistry::Count() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_entries.size();
}

bool P2PRegistry::IsFull() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_capacity != 0 && m_entries.size() >= m_capacity;
}
