// A subnet table: (network address, netmask, index) entries, and for any
// IPv4 address the index of the most specific entry whose network contains
// it. Masks are kept in a list from the numerically largest (network byte
// order read as a number) to the smallest, which for contiguous masks runs
// from the longest prefix to the shortest; the list holds 37 masks and
// refuses a 38th. Nothing in the system calls it; it is part of the
// library's surface.
//
// Lock: `m_lock` guards the list, its count and the map.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "outside/tamsel/ZyCritSection.h"

class ZyIPAddrInfo {
 public:
  static constexpr int kMaxMasks = 37;

  ZyIPAddrInfo();
  ZyIPAddrInfo(const ZyIPAddrInfo& other);
  ZyIPAddrInfo& operator=(const ZyIPAddrInfo& other);
  virtual ~ZyIPAddrInfo() = default;

  // Enters the entry (a later index replaces an earlier one for the same
  // network and mask). 1, or 0 when a text is no dotted address or the mask
  // would be a 38th distinct one.
  short AddIPAddr(const std::string& network, const std::string& netmask, uint16_t index);
  // The index of the first matching entry in mask order, 0 when none.
  short GetIPAddrInfo(const std::string& address);
  int GetMaskCount();

 private:
  short AddIPAddr(uint32_t network, uint32_t netmask, uint16_t index);
  short AdjustAryNetMask(uint16_t position, uint32_t netmask);

  std::array<uint32_t, kMaxMasks + 1> m_masks{};
  int16_t m_count = 0;
  std::map<uint32_t, std::map<uint32_t, int16_t>> m_entries;
  ZyCritSection m_lock;
};
