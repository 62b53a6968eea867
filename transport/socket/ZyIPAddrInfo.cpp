/*
 * Finds the index of a subnet by trying each known mask in turn, longest prefix first. AddIPAddr
 * keeps the mask list sorted and files the index under mask and network; GetIPAddrInfo walks that
 * list and looks up the masked address in the map. Addresses and masks stay in network byte order
 * throughout, so both sides compare alike.
 */
#include "transport/socket/ZyIPAddrInfo.h"

#include <arpa/inet.h>

namespace {
// A dotted address in network byte order, as the table keeps it.
bool ToAddress(const std::string& text, uint32_t& out) {
  in_addr address{};
  if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
  out = address.s_addr;
  return true;
}
}  // namespace

ZyIPAddrInfo::ZyIPAddrInfo() = default;

ZyIPAddrInfo::ZyIPAddrInfo(const ZyIPAddrInfo& other) {
  ZyAutoLock hold(const_cast<ZyCritSection*>(&other.m_lock));
  m_masks = other.m_masks;
  m_count = other.m_count;
  m_entries = other.m_entries;
}

ZyIPAddrInfo& ZyIPAddrInfo::operator=(const ZyIPAddrInfo& other) {
  if (this == &other) return *this;
  // The copy is taken under the other table's lock and stored under this one's. The two locks are
  // never held together, so a = b and b = a on two threads can't deadlock.
  ZyIPAddrInfo copy(other);
  ZyAutoLock hold(&m_lock);
  m_masks = copy.m_masks;
  m_count = copy.m_count;
  m_entries = std::move(copy.m_entries);
  return *this;
}

short ZyIPAddrInfo::AdjustAryNetMask(uint16_t position, uint32_t netmask) {
  // Shifts from the back so no mask is overwritten before it has moved. The caller makes sure
  // m_count is below kMaxMasks; the array's one extra slot then keeps a zero after the last mask.
  for (int i = m_count; i > position; --i) m_masks[static_cast<std::size_t>(i)] = m_masks[static_cast<std::size_t>(i - 1)];
  m_masks[position] = netmask;
  ++m_count;
  return 1;
}

short ZyIPAddrInfo::AddIPAddr(uint32_t network, uint32_t netmask, uint16_t index) {
  m_entries[netmask][network] = static_cast<int16_t>(index);
  return 1;
}

short ZyIPAddrInfo::AddIPAddr(const std::string& network, const std::string& netmask, uint16_t index) {
  uint32_t address = 0;
  uint32_t mask = 0;
  if (!ToAddress(network, address) || !ToAddress(netmask, mask)) return 0;
  ZyAutoLock hold(&m_lock);
  bool present = false;
  for (int i = 0; i < m_count; ++i) present = present || m_masks[static_cast<std::size_t>(i)] == mask;
  // A mask of 0.0.0.0 is the list's end mark and is never entered.
  if (!present && mask != 0) {
    if (m_count >= kMaxMasks) return 0;
    for (int position = 0; position <= m_count; ++position) {
      if (mask >= m_masks[static_cast<std::size_t>(position)]) {
        AdjustAryNetMask(static_cast<uint16_t>(position), mask);
        break;
      }
    }
  }
  return AddIPAddr(address, mask, index);
}

short ZyIPAddrInfo::GetIPAddrInfo(const std::string& text) {
  uint32_t address = 0;
  if (!ToAddress(text, address)) return 0;
  ZyAutoLock hold(&m_lock);
  for (int i = 0; i < m_count; ++i) {
    const uint32_t mask = m_masks[static_cast<std::size_t>(i)];
    auto networks = m_entries.find(mask);
    if (networks == m_entries.end()) continue;
    // The address is masked here but the network was stored as given, so an entry matches only if
    // its host bits are clear. An entry with index 0 looks like no match to the caller.
    auto found = networks->second.find(address & mask);
    if (found != networks->second.end()) return found->second;
  }
  return 0;
}

int ZyIPAddrInfo::GetMaskCount() {
  ZyAutoLock hold(&m_lock);
  return m_count;
}
