// The stream sessions of one UDP transport (WAN or LAN), spread over up to
// 20 stream-session managers: sessions are found by the peer's address and
// by its id (node id on the WAN, LAN id on the LAN), and packed 20 to a
// manager before the next manager starts. Managers live until the table
// goes.
//
// Lock: `m_lock` (reader/writer) guards the maps and the counters: shared
// for look-ups, received data and sends, exclusive for placing, removing and
// re-keying sessions. A transport's control-worker lock may be held when it
// is taken, never the other way round; a manager's own lock is taken inside
// it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "outside/tamsel/ZyCritSectionEX.h"
#include "quorix/RTSHead.h"
#include "quorix/RTSManger.h"

class RTSessionSlots {
 public:
  static constexpr int kSlots = 20;
  static constexpr int kSessionsPerSlot = 20;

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

 private:
  using Address = std::pair<std::string, uint16_t>;

  RTSManger* ManagerOf(const Address& address);
  RTSManger* ManagerOfId(uint32_t id);
  int BestSlot();
  void Lower(int slot);

  ZyNetInter* m_owner;
  const bool m_useDstId;
  ZyCritSectionEX m_lock;
  std::array<int16_t, kSlots> m_capacity;
  std::map<Address, int> m_addressSlots;
  std::map<uint32_t, int> m_idSlots;
  std::map<int, std::unique_ptr<RTSManger>> m_managers;
};
