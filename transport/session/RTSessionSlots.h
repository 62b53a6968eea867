// The stream sessions of one UDP transport (WAN or LAN), spread over up to
// 20 stream-session managers: sessions are found by the peer's address and
// by its id (node id on the WAN, LAN id on the LAN), and packed 20 to a
// manager before the next manager starts. Managers live until the table
// goes.
//
// Lock: `m_lock` (reader/writer) guards the maps and the counters: shared
// for look-ups and received data, exclusive for placing, removing and
// re-keying sessions. A send takes its manager under the shared lock and
// sends without it (a blocking send may wait for room in its ring), so
// managers are held by shared reference. A transport's control-worker lock
// may be held when it is taken, never the other way round; a manager's own
// lock is taken inside it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "outside/tamsel/LogLimiter.h"
#include "outside/tamsel/ZyCritSectionEX.h"
#include "quorix/RTSHead.h"
#include "transport/session/RTSManger.h"

// How many sessions each of the 20 manager slots holds, and which slot takes
// the next one: the first slot with room (fewer than 20; a never-used slot,
// -1, counts as empty), else the slot holding fewest, the first of equals.
// Not locked: its table's lock guards it.
class RTSessionCapacity {
 public:
  static constexpr int kSlots = 20;
  static constexpr int kSessionsPerSlot = 20;

  RTSessionCapacity() { m_counts.fill(-1); }
  // The slot for a new session; its count grows.
  int Take();
  // A session of the slot went; slots outside 0..19 are ignored.
  void Release(int slot);
  // The slot's count, -1 while it was never used.
  int Count(int slot) const { return m_counts.at(static_cast<std::size_t>(slot)); }

 private:
  std::array<int32_t, kSlots> m_counts;
};

class RTSessionSlots {
 public:
  static constexpr int kSlots = RTSessionCapacity::kSlots;
  static constexpr int kSessionsPerSlot = RTSessionCapacity::kSessionsPerSlot;

  // `useDstId` is handed to every manager (the LAN transport sets it).
  RTSessionSlots(ZyNetInter* owner, bool useDstId);
  ~RTSessionSlots();
  RTSessionSlots(const RTSessionSlots&) = delete;
  RTSessionSlots& operator=(const RTSessionSlots&) = delete;

  // Places a session for `id` at ip:port, replacing one at that address or
  // one of the same id elsewhere. With `idOneUnbound` the id 1 stands for a
  // peer whose id is not known yet: it is found by its address only.
  // `ownId` is the node's id for a manager made now. False for id 0.
  bool Add(uint32_t id, const std::string& ip, uint16_t port, uint16_t version, uint32_t ownId, bool idOneUnbound);
  // Removes the session at ip:port; false when there is none.
  bool Remove(const std::string& ip, uint16_t port, uint32_t* removedId = nullptr);
  // Every manager takes `id` as the node's own (sessions keep theirs).
  void SetSelfId(uint32_t id);
  // The session at ip:port takes `id` and is found by it.
  bool Bind(uint32_t id, const std::string& ip, uint16_t port);
  bool AddressOfId(uint32_t id, std::string& ip, uint16_t& port);

  // Received stream datagram or control text for the session at ip:port;
  // false when there is none.
  bool PushIn(const std::string& ip, uint16_t port, uint16_t kind, char* data, uint16_t len);
  // A frame to the session of `id`: its answer, or -1 when there is none.
  int Send(uint32_t id, uint16_t level, _RTSHead& head, char* data, uint16_t len, bool block);
  int Send(uint32_t id, uint16_t level, char* data, uint16_t len, bool block);
  // Pipe of the session of `id`; false when there is none.
  bool AddPipe(uint32_t id, uint32_t pipe);
  bool RemovePipe(uint32_t id, uint32_t pipe);

  // Deletes every manager (their threads stop) and empties the maps.
  void Clear();

  // Views.
  bool HasAddress(const std::string& ip, uint16_t port);
  bool HasId(uint32_t id);
  std::size_t GetCount();
  int SlotOf(const std::string& ip, uint16_t port);  // -1 without a session
  // Blocking sends waiting for ring room in every manager's sessions now.
  int GetWaitingSendCount();

 private:
  using Address = std::pair<std::string, uint16_t>;

  RTSManger* ManagerOf(const Address& address);
  RTSManger* ManagerOfId(uint32_t id);
  // The manager of `id`, taken under the shared lock.
  std::shared_ptr<RTSManger> SenderOfId(uint32_t id);

  ZyNetInter* m_owner;
  const bool m_useDstId;
  ZyCritSectionEX m_lock;
  RTSessionCapacity m_capacity;
  std::map<Address, int> m_addressSlots;
  std::map<uint32_t, int> m_idSlots;
  std::map<int, std::shared_ptr<RTSManger>> m_managers;
  // A writer to a peer without a session is refused once per call.
  ZyLogLimiter m_lostSends;
};
