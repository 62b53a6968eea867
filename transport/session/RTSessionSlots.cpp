/*
 * Routes calls for a peer to the stream-session manager that holds its session. Two maps lead from
 * address and from id to a slot number and a third from slot to manager; the session itself is
 * then found inside the manager. Add, Remove and Bind change the maps and the manager's session
 * together under the exclusive lock (lock argument 0), so that no look-up under the shared lock
 * (argument 1) sees them half changed. Sends copy the manager's reference under the shared lock
 * and go on without it.
 */
#include "transport/session/RTSessionSlots.h"

#include "transport/QuorixLog.h"

RTSessionSlots::RTSessionSlots(ZyNetInter* owner, bool useDstId) : m_owner(owner), m_useDstId(useDstId) {}

RTSessionSlots::~RTSessionSlots() { Clear(); }

// The swap empties the table under the lock while the managers live on in the local map. A manager
// that a sender still references outlives this call and goes with that reference.
void RTSessionSlots::Clear() {
  std::map<int, std::shared_ptr<RTSManger>> managers;
  {
    ZyAutoRWLock hold(&m_lock, 0);
    managers.swap(m_managers);
    m_addressSlots.clear();
    m_idSlots.clear();
  }
  // Outside the lock: a manager's thread may be asking for it.
  managers.clear();
}

// The plain pointer holds only while the caller keeps `m_lock`; without it Clear could destroy the
// manager during use.
RTSManger* RTSessionSlots::ManagerOf(const Address& address) {
  auto slot = m_addressSlots.find(address);
  if (slot == m_addressSlots.end()) return nullptr;
  auto manager = m_managers.find(slot->second);
  return manager == m_managers.end() ? nullptr : manager->second.get();
}

RTSManger* RTSessionSlots::ManagerOfId(uint32_t id) {
  auto slot = m_idSlots.find(id);
  if (slot == m_idSlots.end()) return nullptr;
  auto manager = m_managers.find(slot->second);
  return manager == m_managers.end() ? nullptr : manager->second.get();
}

// Example: in a fresh table the first 20 sessions go to slot 0 and the 21st to slot 1. If slot 0
// then releases one, it stands at 19 and takes the next session again. With 400 sessions each slot
// holds 20, the first loop finds nothing, and the 401st goes to slot 0, the 402nd to slot 1.
int RTSessionCapacity::Take() {
  int best = -1;
  for (int slot = 0; slot < kSlots && best < 0; ++slot) {
    if ((m_counts[slot] < 0 ? 0 : m_counts[slot]) < kSessionsPerSlot) best = slot;
  }
  if (best < 0) {
    best = 0;
    for (int slot = 1; slot < kSlots; ++slot) {
      if (m_counts[slot] < m_counts[best]) best = slot;
    }
  }
  // A never-used slot stands at -1; without this step its first session would be counted as 0.
  if (m_counts[best] < 0) m_counts[best] = 0;
  ++m_counts[best];
  return best;
}

void RTSessionCapacity::Release(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  // The count stops at 0, and a used slot does not return to -1.
  m_counts[slot] = m_counts[slot] > 1 ? m_counts[slot] - 1 : 0;
}

bool RTSessionSlots::Add(uint32_t id, const std::string& ip, uint16_t port, uint16_t version, uint32_t ownId,
                         bool idOneUnbound) {
  if (id == 0) {
    QX_LOG(LOG_INFO, "RTSessionSlots::Add", "ADD zyid =0 ep.");
    return false;
  }
  // Several unbound peers may share id 1 at once, so an id entry could name only the last of them.
  const bool indexed = !idOneUnbound || id > 1;
  ZyAutoRWLock hold(&m_lock, 0);
  const Address address{ip, port};
  auto atAddress = m_addressSlots.find(address);
  if (atAddress != m_addressSlots.end() && m_managers.count(atAddress->second) != 0) {
    const int slot = atAddress->second;
    RTSManger* manager = m_managers[slot].get();
    // The old id is asked for before DelRTSession removes the session that answers with it. Its
    // entry goes only if it names this slot, since the id may by now lead to a session in another
    // one.
    auto oldEntry = m_idSlots.find(manager->GetDstIDByIPAndPort(ip, port));
    if (oldEntry != m_idSlots.end() && oldEntry->second == slot) m_idSlots.erase(oldEntry);
    // One session takes the place of another in the same slot, so the capacity count stays as it
    // is.
    manager->DelRTSession(ip, port);
    manager->NewRTSession(ip, port, id, version);
    if (indexed) m_idSlots[id] = slot;
    QX_LOG(LOG_WARN, "RTSessionSlots::Add", "-Midify Old RTSManger [%d]<%s:%d>", id, ip.c_str(), port);
    return true;
  }
  if (indexed) {
    auto ofId = m_idSlots.find(id);
    if (ofId != m_idSlots.end() && m_managers.count(ofId->second) != 0) {
      const int slot = ofId->second;
      RTSManger* manager = m_managers[slot].get();
      std::string oldIp;
      uint16_t oldPort = 0;
      // The id map knows only the slot, so the old address comes from the manager, before the
      // session is deleted. Left in `m_addressSlots`, it would go on leading to this slot.
      if (manager->GetIPAndPortByDstID(id, oldIp, oldPort)) {
        manager->DelRTSession(oldIp, oldPort);
        m_addressSlots.erase({oldIp, oldPort});
      }
      manager->NewRTSession(ip, port, id, version);
      m_idSlots[id] = slot;
      m_addressSlots[address] = slot;
      QX_LOG(LOG_WARN, "RTSessionSlots::Add", "-Midify Old RTSManger [%d]<%s:%d>", id, ip.c_str(), port);
      return true;
    }
  }
  // Reached only when no session was replaced, so this is the one path that raises a slot's count.
  const int slot = m_capacity.Take();
  // For a slot used for the first time this makes an empty entry, which the next line fills; later
  // sessions of the slot reuse its manager.
  std::shared_ptr<RTSManger>& manager = m_managers[slot];
  if (!manager) manager = std::make_shared<RTSManger>(m_owner, ownId, static_cast<uint16_t>(slot), m_useDstId);
  if (indexed) m_idSlots[id] = slot;
  m_addressSlots[address] = slot;
  manager->NewRTSession(ip, port, id, version);
  QX_LOG(LOG_TRACE, "RTSessionSlots::Add", "-----Add New RTSSession.[%d]<%s:%d>", id, ip.c_str(), port);
  return true;
}

bool RTSessionSlots::Remove(const std::string& ip, uint16_t port, uint32_t* removedId) {
  ZyAutoRWLock hold(&m_lock, 0);
  auto slot = m_addressSlots.find({ip, port});
  if (slot == m_addressSlots.end() || m_managers.count(slot->second) == 0) {
    QX_LOG(LOG_TRACE, "RTSessionSlots::Remove", "RemoveRTSSession Faile Pls Check<%s:%d>", ip.c_str(), port);
    return false;
  }
  // Copied because the map entry is erased below, while Release still needs the slot.
  const int index = slot->second;
  RTSManger* manager = m_managers[index].get();
  const uint32_t id = manager->GetDstIDByIPAndPort(ip, port);
  auto idEntry = m_idSlots.find(id);
  if (idEntry != m_idSlots.end() && idEntry->second == index) m_idSlots.erase(idEntry);
  m_addressSlots.erase(slot);
  manager->DelRTSession(ip, port);
  m_capacity.Release(index);
  if (removedId != nullptr) *removedId = id;
  QX_LOG(LOG_TRACE, "RTSessionSlots::Remove", "Release RTSSession [%d]<%s:%d>", id, ip.c_str(), port);
  return true;
}

void RTSessionSlots::SetSelfId(uint32_t id) {
  ZyAutoRWLock hold(&m_lock, 0);
  for (auto& [slot, manager] : m_managers) manager->SetMySelfZYID(id);
}

bool RTSessionSlots::Bind(uint32_t id, const std::string& ip, uint16_t port) {
  ZyAutoRWLock hold(&m_lock, 0);
  auto slot = m_addressSlots.find({ip, port});
  if (slot == m_addressSlots.end()) return false;
  auto manager = m_managers.find(slot->second);
  if (manager == m_managers.end()) return false;
  // Read before the bind, after which the address answers with the new id. A refused bind returns
  // with the maps untouched.
  const uint32_t oldId = manager->second->GetDstIDByIPAndPort(ip, port);
  if (!manager->second->BindIDtoIPANDPort(id, ip, port)) return false;
  // Erasing comes before writing: for a peer bound again to the id it already has, the opposite
  // order would delete the fresh entry.
  auto oldEntry = m_idSlots.find(oldId);
  if (oldEntry != m_idSlots.end() && oldEntry->second == slot->second) m_idSlots.erase(oldEntry);
  m_idSlots[id] = slot->second;
  return true;
}

bool RTSessionSlots::AddressOfId(uint32_t id, std::string& ip, uint16_t& port) {
  ZyAutoRWLock hold(&m_lock, 1);
  RTSManger* manager = ManagerOfId(id);
  return manager != nullptr && manager->GetIPAndPortByDstID(id, ip, port);
}

// The shared lock is held through the push, which keeps the manager alive. True means a manager
// was found; the push's own result is not passed on.
bool RTSessionSlots::PushIn(const std::string& ip, uint16_t port, uint16_t kind, char* data, uint16_t len) {
  ZyAutoRWLock hold(&m_lock, 1);
  RTSManger* manager = ManagerOf({ip, port});
  if (manager == nullptr) return false;
  manager->PushInRTSData(ip, port, kind, data, len);
  return true;
}

// The returned reference keeps the manager alive after the lock is released, even if Clear runs
// during the send.
std::shared_ptr<RTSManger> RTSessionSlots::SenderOfId(uint32_t id) {
  ZyAutoRWLock hold(&m_lock, 1);
  auto slot = m_idSlots.find(id);
  if (slot == m_idSlots.end()) return nullptr;
  auto manager = m_managers.find(slot->second);
  return manager == m_managers.end() ? nullptr : manager->second;
}

int RTSessionSlots::Send(uint32_t id, uint16_t level, _RTSHead& head, char* data, uint16_t len, bool block) {
  const std::shared_ptr<RTSManger> manager = SenderOfId(id);
  if (manager == nullptr) {
    QX_LOG_LIMITED(m_lostSends, id, LOG_WARN, "RTSessionSlots::Send", "Send Data no found RTS: no session of node %u",
                   id);
    return -1;
  }
  return manager->PushOutRTSData(id, level, head, data, len, block);
}

int RTSessionSlots::Send(uint32_t id, uint16_t level, char* data, uint16_t len, bool block) {
  const std::shared_ptr<RTSManger> manager = SenderOfId(id);
  if (manager == nullptr) {
    QX_LOG_LIMITED(m_lostSends, id, LOG_WARN, "RTSessionSlots::Send", "Send Data no found RTS: no session of node %u",
                   id);
    return -1;
  }
  return manager->PushOutRTSData(id, level, data, len, block);
}

bool RTSessionSlots::AddPipe(uint32_t id, uint32_t pipe) {
  ZyAutoRWLock hold(&m_lock, 1);
  RTSManger* manager = ManagerOfId(id);
  if (manager == nullptr) return false;
  manager->AddPipeToDstID(id, pipe);
  return true;
}

bool RTSessionSlots::RemovePipe(uint32_t id, uint32_t pipe) {
  ZyAutoRWLock hold(&m_lock, 1);
  RTSManger* manager = ManagerOfId(id);
  if (manager == nullptr) return false;
  manager->RemovePipeFormDstID(id, pipe);
  return true;
}

bool RTSessionSlots::HasAddress(const std::string& ip, uint16_t port) {
  ZyAutoRWLock hold(&m_lock, 1);
  return ManagerOf({ip, port}) != nullptr;
}

bool RTSessionSlots::HasId(uint32_t id) {
  ZyAutoRWLock hold(&m_lock, 1);
  return ManagerOfId(id) != nullptr;
}

// Counted by address, so peers without an id entry are included.
std::size_t RTSessionSlots::GetCount() {
  ZyAutoRWLock hold(&m_lock, 1);
  return m_addressSlots.size();
}

int RTSessionSlots::SlotOf(const std::string& ip, uint16_t port) {
  ZyAutoRWLock hold(&m_lock, 1);
  auto slot = m_addressSlots.find({ip, port});
  return slot == m_addressSlots.end() ? -1 : slot->second;
}

// A waiting send does not hold `m_lock`, so counting need not wait for it to finish.
int RTSessionSlots::GetWaitingSendCount() {
  ZyAutoRWLock hold(&m_lock, 1);
  int waiting = 0;
  for (const auto& [slot, manager] : m_managers) waiting += manager->GetWaitingSendCount();
  return waiting;
}
