// The WAN manager's endpoints by EPID, and how EPIDs are handed out.
//
// EPIDs grow from 1; a candidate in use is skipped, at most 100 are tried, and
// when all 100 are in use the allocation is refused (0) rather than replacing
// a live endpoint; 0 is skipped when the counter wraps. Clear() starts EPIDs
// at 1 again and moves to a new generation, so that statuses still queued for
// endpoints it deleted can be told from those of new endpoints with the same
// EPID.
//
// Lock: `m_lock` (shared while an endpoint is looked up and used for a short
// call, exclusive while endpoints are made or deleted) guards the map, the
// counter and the generation. In the manager's lock order it comes after the
// table lock. A thread that holds it shared never asks for it exclusive.
// Sends do not hold it: a send may wait in its transport (a full ring, a slow
// peer), and a waiting writer would hold back every user behind it. A sender
// takes a reference (Find) and sends without the lock, so endpoints are held
// by shared reference. An endpoint taken out of the map is detached (its
// manager hears nothing more from it) and goes with its last reference,
// never under the lock, so that its transport's threads can still finish an
// upcall that takes it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "outside/tamsel/ZyCritSectionEX.h"
#include "routing/endpoint/EPNode.h"

// The next EPID after `counter` that `inUse` does not name, skipping 0; at
// most 100 candidates are tried, then 0 (refused). The counter moves past
// every candidate tried.
uint32_t NextFreeEPID(uint32_t& counter, const std::function<bool(uint32_t)>& inUse);

class EndpointTable {
 public:
  static constexpr int kMaxCandidates = 100;

  EndpointTable(EPNodeMessage* owner, const EPTransportFactory* factory) : m_owner(owner), m_factory(factory) {}
  ~EndpointTable() { Clear(); }
  EndpointTable(const EndpointTable&) = delete;
  EndpointTable& operator=(const EndpointTable&) = delete;

  // Makes, starts and keeps an endpoint for the record; its EPID, or 0 when no
  // EPID is free or the endpoint does not start. `made` runs under the
  // exclusive lock with the started endpoint (a listening port is read there).
  uint32_t NewEPNode(uint32_t ownZYID, _ZYHOSTInfo& host, const std::function<void(EPNode&)>& made = {});
  // Calls `use` with the endpoint under the shared lock; false when there is
  // none. For short calls: never for a send.
  bool WithEPNode(uint32_t epid, const std::function<void(EPNode&)>& use);
  // A reference to the endpoint, for a call made without the lock (a send);
  // null when there is none.
  std::shared_ptr<EPNode> Find(uint32_t epid);
  bool Has(uint32_t epid);
  void DelEPNodeMap(uint32_t epid);
  // Deletes every endpoint and starts EPIDs at 1 again in a new generation.
  void Clear();
  uint32_t Generation();
  std::size_t Size();

 private:
  EPNodeMessage* m_owner;
  const EPTransportFactory* m_factory;
  ZyCritSectionEX m_lock;
  std::map<uint32_t, std::shared_ptr<EPNode>> m_nodes;
  uint32_t m_counter = 0;
  uint32_t m_generation = 0;
};
