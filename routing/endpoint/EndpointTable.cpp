/*
 * Keeps endpoints in a map by EPID under one reader-writer lock. Creation holds the lock
 * exclusively from choosing the EPID to inserting the node, so two threads cannot settle on the
 * same id. Removal takes nodes out of the map under the lock, then detaches and releases them
 * outside it.
 */
#include "routing/endpoint/EndpointTable.h"

#include "transport/QuorixLog.h"

namespace {
constexpr short kShared = 1;
constexpr short kExclusive = 0;
}  // namespace

// With the counter at 4 and EPIDs 5 and 6 in use, the third try returns 7 and leaves the counter
// at 7, so the next search starts from 8.
uint32_t NextFreeEPID(uint32_t& counter, const std::function<bool(uint32_t)>& inUse) {
  for (int tried = 0; tried < EndpointTable::kMaxCandidates; ++tried) {
    ++counter;
    if (counter == 0) ++counter;
    if (!inUse(counter)) return counter;
  }
  return 0;
}

uint32_t EndpointTable::NewEPNode(uint32_t ownZYID, _ZYHOSTInfo& host, const std::function<void(EPNode&)>& made) {
  std::shared_ptr<EPNode> failed;  // deleted after the lock is released
  ZyAutoRWLock hold(&m_lock, kExclusive);
  const uint32_t epid = NextFreeEPID(m_counter, [this](uint32_t id) { return m_nodes.count(id) != 0; });
  if (epid == 0) {
    QX_LOG(LOG_ERROR, "EPZembrot::NewEPNode", "no free EPID among %d candidates", kMaxCandidates);
    return 0;
  }
  auto node = std::make_shared<EPNode>(m_owner, ownZYID, epid, m_factory);
  if (!node->RunNetEP(host)) {
    // Locals are destroyed in reverse order, so the lock, declared after this pointer, is released
    // before the node goes. The EPID is not handed back: the counter stays past it.
    failed = std::move(node);
    return 0;
  }
  if (made) made(*node);
  m_nodes.emplace(epid, std::move(node));
  return epid;
}

bool EndpointTable::WithEPNode(uint32_t epid, const std::function<void(EPNode&)>& use) {
  ZyAutoRWLock hold(&m_lock, kShared);
  const auto found = m_nodes.find(epid);
  if (found == m_nodes.end()) return false;
  use(*found->second);
  return true;
}

std::shared_ptr<EPNode> EndpointTable::Find(uint32_t epid) {
  ZyAutoRWLock hold(&m_lock, kShared);
  const auto found = m_nodes.find(epid);
  // The reference is copied while the lock is still held, so a removal on another thread cannot
  // free the node between lookup and return.
  return found == m_nodes.end() ? nullptr : found->second;
}

bool EndpointTable::Has(uint32_t epid) {
  ZyAutoRWLock hold(&m_lock, kShared);
  return m_nodes.count(epid) != 0;
}

void EndpointTable::DelEPNodeMap(uint32_t epid) {
  std::shared_ptr<EPNode> gone;
  {
    ZyAutoRWLock hold(&m_lock, kExclusive);
    const auto found = m_nodes.find(epid);
    if (found == m_nodes.end()) return;
    gone = std::move(found->second);
    m_nodes.erase(found);
  }
  gone->Detach();
}

void EndpointTable::Clear() {
  std::map<uint32_t, std::shared_ptr<EPNode>> gone;
  {
    ZyAutoRWLock hold(&m_lock, kExclusive);
    gone.swap(m_nodes);
    m_counter = 0;
    // Changed in the same locked section as the map and the counter, so no reader sees restarted
    // EPIDs under the old generation.
    ++m_generation;
  }
  for (auto& [epid, node] : gone) node->Detach();
}

uint32_t EndpointTable::Generation() {
  ZyAutoRWLock hold(&m_lock, kShared);
  return m_generation;
}

std::size_t EndpointTable::Size() {
  ZyAutoRWLock hold(&m_lock, kShared);
  return m_nodes.size();
}
