// The LAN manager of a node: its presence on the local network. It owns a
// broadcast endpoint, through which LAN announcements go out and come in, and
// a LAN UDP endpoint that carries the handshake, keep-alive and stream data
// to LAN peers. It gives the node its LAN identity (MacIP), turns received
// announcements into peers of the LAN transport, and hands statuses and data
// to its host. Pipe media and data go through a dispatch thread of their own.
//
// Threads: the transports' threads call the two endpoint upcalls, which only
// queue work; the manager thread (this object's ZyThread) makes every host
// call for statuses, class 3 and announcements; the dispatch thread makes
// those for classes 4 and 5; the host's threads call the operations. Both
// threads start once the endpoints exist and are joined by the destructor.
// The host must not destroy the manager from within one of its callbacks.
//
// Queue: statuses and class-3 messages go to the queue's priority lane and
// overtake queued announcements; within each lane items keep their order, so
// the host hears a peer's statuses in the order they happened.
//
// Locks: `m_announceLock` is held while an announcement changes the LAN
// transport's peers (it then takes the transport's table lock, never the
// other way round) and guards the id map; the queues have their own locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "outside/tamsel/LogLimiter.h"
#include "outside/tamsel/RTSHead.h"
#include "outside/tamsel/ZyEvent.h"
#include "outside/tamsel/ZyThread.h"
#include "quorix/ZYHostInfo.h"
#include "routing/lan/EPDispathcLANData.h"
#include "routing/lan/EPLAZembrotMessage.h"
#include "routing/endpoint/EPNode.h"
#include "routing/endpoint/EPNodeMSG.h"
#include "routing/endpoint/EPNodeMessage.h"
#include "routing/PacketInfo.h"

class EPLAZembrot : public ZyThread, public EPNodeMessage {
 public:
  // Endpoint values handed to the two transports: the broadcast transport
  // reports as endpoint 0, the LAN UDP transport as endpoint 1 (its own id).
  static constexpr uint32_t kBroadcastEPID = 0;
  static constexpr uint32_t kLanEPID = 1;

  // `host` is not owned and must outlive the manager; `block` is passed to
  // every send. The endpoints are made and run here; one that does not run
  // stays absent (logged), and what needs it answers -1 or does nothing.
  EPLAZembrot(EPLAZembrotMessage* host, bool block);
  ~EPLAZembrot() override;
  EPLAZembrot(const EPLAZembrot&) = delete;
  EPLAZembrot& operator=(const EPLAZembrot&) = delete;

  // Adds the peer at ip:port to the LAN transport; its LAN id, 0 when it
  // could not be added.
  uint16_t JoinLAN(const char* ip, uint16_t port);
  // Removes the peer of that LAN id (a connected one is told first).
  void LeaveLAN(uint16_t id);
  // Starts the handshake with the peer of that LAN id: 0 request sent,
  // 1 already connected, -1 unknown id or no LAN UDP endpoint.
  int LANConRemoteHostInfo(uint16_t id);
  // Sends `len` bytes with a head built from `info`: id 0 on the broadcast
  // endpoint to every target, any other id to that LAN peer. The transport's
  // result; -1 once destruction has begun, without the endpoint or when the
  // message does not fit a head. The last argument is not read (the
  // manager's block flag is used).
  int WritePipeData(uint16_t id, const _ZYPacketInfo& info, char* data, uint16_t len, bool block);
  // Broadcasts the node's announcement: the dictionary `text` (read up to its
  // NUL; `len` is not read) with "Prot" and "MacIP" set. What is queued
  // stays, peers' announcements included.
  void ReFlash(const char* text, uint16_t len);
  // Writes nothing and answers 0.
  int GetLANEPNodeInfo(uint16_t id, char* buf, short size);
  // Answers 0.
  int NewEPLANode(_ZYHOSTInfo& host);
  // The id map (nothing in the system fills it): stores (ip, port) under the
  // next free id after the last, 1..2000, trying at most 100 ids; false when
  // all of them were taken.
  bool AddDstIDToLANInfo(const std::string& ip, uint16_t port);
  bool FindIPAndPortFromLANInfo(const std::string& ip, uint16_t port);

  // Endpoint upcalls (transport threads): they only queue.
  void OnUpdateEPStatus(uint32_t peer, uint32_t endpoint, uint16_t status) override;
  void OnReceiveData(uint32_t endpoint, uint16_t source, _RTSHead& head, char* msg, uint16_t len) override;

  void ThreadMain() override;

  // Views for the host's diagnosis and for tests.
  uint16_t GetOwnLANPort() const { return m_ownLANPort; }
  const std::string& GetOwnMacIP() const { return m_ownMacIP; }
  bool HasBroadcastEP() const { return m_broadcastEP != nullptr; }
  bool HasLanEP() const { return m_lanEP != nullptr; }

 private:
  void InitLANNode();
  void InitNetInfo();
  void HandleItem(const EPNodeMSG& item);
  void DoLANCmd(uint32_t endpoint, uint16_t source, _RTSHead& head, const char* msg, uint16_t len);

  uint16_t m_ownLANPort = 0;
  EPLAZembrotMessage* m_host;  // not owned
  const bool m_block;
  std::atomic<bool> m_running{true};
  // A caller may write in a loop while the manager stops: one line a peer,
  // then one an interval.
  ZyLogLimiter m_refusedWrites;
  ZyEvent m_wake;
  EPNodeMSGPool m_queue;
  // Made before the endpoints and deleted after them, so that a transport
  // thread never hands data to a dispatcher that is gone.
  EPDispathcLANData m_dispatch;
  std::unique_ptr<EPNode> m_broadcastEP;
  std::unique_ptr<EPNode> m_lanEP;
  std::mutex m_announceLock;
  std::map<uint32_t, std::pair<std::string, uint16_t>> m_idMap;
  uint32_t m_lastMapId = 0;
  std::string m_ownMacIP;
};
