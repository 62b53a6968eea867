/*
 * Keeps an ordered list of candidates for each destination and answers questions about it. Adding
 * appends, the queries scan from the front, and both removals end in EraseAt, which drops a
 * destination together with its last candidate. Pointers handed out by Find and FindCandidate go
 * stale once the same list grows or shrinks, so they must be used up before the next change.
 */
#include "routing/wan/DstHostList.h"

#include <algorithm>

void DstHostListMap::Add(uint32_t dst, const _ZYHOSTInfo& host, uint16_t state, uint16_t dataID,
                         const std::vector<uint32_t>& udpEPIDs, uint32_t epid) {
  List& list = m_lists[dst];
  auto add = [&](uint32_t candidateEPID, uint16_t kind) {
    DstHostInfo candidate;
    candidate.host = host;
    candidate.state = state;
    candidate.dataID = dataID;
    candidate.EPID = candidateEPID;
    candidate.kind = kind;
    list.push_back(candidate);
  };
  if (host.type == ZYHOST_TCP_DIRECT) {
    add(0, DSTHOST_KIND_TCP);
    return;
  }
  // With udpEPIDs {5, 6} and epid 9, one UDP host becomes three candidates, for 5, 6 and 9; an
  // epid already in udpEPIDs is added a second time.
  for (uint32_t udp : udpEPIDs) add(udp, DSTHOST_KIND_UDP);
  if (epid != 0) add(epid, DSTHOST_KIND_UDP);
}

DstHostListMap::List* DstHostListMap::Find(uint32_t dst) {
  const auto found = m_lists.find(dst);
  return found == m_lists.end() ? nullptr : &found->second;
}

DstHostInfo* DstHostListMap::FindCandidate(uint32_t dst, uint16_t dataID, uint32_t epid) {
  List* list = Find(dst);
  if (list == nullptr) return nullptr;
  for (DstHostInfo& candidate : *list) {
    if (candidate.dataID == dataID && candidate.EPID == epid) return &candidate;
  }
  return nullptr;
}

bool DstHostListMap::HasUDP(uint32_t dst) const {
  const auto found = m_lists.find(dst);
  if (found == m_lists.end()) return false;
  return std::any_of(found->second.begin(), found->second.end(), [](const DstHostInfo& c) { return c.IsUDP(); });
}

int DstHostListMap::RunState(uint32_t dst) const {
  const auto found = m_lists.find(dst);
  if (found == m_lists.end()) return 0;
  const bool connecting = std::any_of(found->second.begin(), found->second.end(),
                                      [](const DstHostInfo& c) { return c.state == DSTHOST_STATE_CONNECTING; });
  return connecting ? 1 : 2;
}

bool DstHostListMap::UsesEPID(uint32_t dst, uint32_t epid) const {
  const auto found = m_lists.find(dst);
  if (found == m_lists.end()) return false;
  return std::any_of(found->second.begin(), found->second.end(),
                     [epid](const DstHostInfo& c) { return c.EPID == epid; });
}

bool DstHostListMap::UsesEPIDAnywhere(uint32_t epid) const {
  for (const auto& entry : m_lists) {
    if (UsesEPID(entry.first, epid)) return true;
  }
  return false;
}

DstHostRemoval DstHostListMap::EraseAt(uint32_t dst, List& list, List::iterator at) {
  list.erase(at);
  if (!list.empty()) return DstHostRemoval::Remaining;
  // `list` lives inside the map, so it must not be touched after this erase.
  m_lists.erase(dst);
  return DstHostRemoval::Emptied;
}

DstHostRemoval DstHostListMap::RemoveConnecting(uint32_t dst, uint16_t& kind) {
  // Set before the lookup, so the caller has a defined kind on every early return.
  kind = DSTHOST_KIND_TCP;
  List* list = Find(dst);
  if (list == nullptr) return DstHostRemoval::NoList;
  const auto at = std::find_if(list->begin(), list->end(),
                               [](const DstHostInfo& c) { return c.state == DSTHOST_STATE_CONNECTING; });
  if (at == list->end()) {
    // Add can leave a list empty, as for a UDP host without endpoints. Such a list is dropped here
    // and reported as Emptied, not NotFound.
    if (!list->empty()) return DstHostRemoval::NotFound;
    m_lists.erase(dst);
    return DstHostRemoval::Emptied;
  }
  // Read before EraseAt, which invalidates the iterator.
  kind = at->kind;
  return EraseAt(dst, *list, at);
}

DstHostRemoval DstHostListMap::RemoveCandidate(uint32_t dst, uint16_t dataID, uint32_t epid) {
  List* list = Find(dst);
  if (list == nullptr) return DstHostRemoval::NoList;
  const auto at = std::find_if(list->begin(), list->end(),
                               [&](const DstHostInfo& c) { return c.dataID == dataID && c.EPID == epid; });
  if (at == list->end()) return DstHostRemoval::NotFound;
  return EraseAt(dst, *list, at);
}
