/*
 * Keeps the maps that describe each pipe in step as routes, bindings and sending routes come and
 * go. AddEPToPIPE creates a route entry, registers the pipe toward the previous hop and creates
 * the sequence state; RemoveEPFromPIPE takes these down again hop by hop, and ForgetPipe clears a
 * pipe from all the maps at once. Sending as origin goes through GetRoutIDFromPipeID, which may
 * change the stored key-frame wait. Keys made of two numbers sort by pipe first, and the walks
 * over one pipe's entries depend on that order.
 */
#include "routing/pipes/PipeTables.h"

#include <algorithm>
#include <set>

#include "routing/PacketInfo.h"
#include "transport/QuorixLog.h"

PipeTables::PipeTables(NeighbourPipeOp addPipe, NeighbourPipeOp remPipe)
    : m_addPipe(std::move(addPipe)), m_remPipe(std::move(remPipe)) {}

bool PipeTables::AddEPToPIPE(uint32_t next, uint32_t pre, uint32_t pipe, uint32_t route) {
  QX_LOG(LOG_TRACE, "EPZembrot::AddEPToPIPE",
         "EPZembrot::AddEPToPIPE nPipeID = %u, nDstZYID = %u, nPreZYID = %u, nRountID = %u", pipe, next, pre, route);
  const auto key = std::make_pair(pipe, route);
  const auto found = m_pipeRoute.find(key);
  if (found == m_pipeRoute.end()) {
    PipeRouteInfo info;
    // A next of 0 adds no hop, so an entry may hold only its previous hop.
    if (next != 0) info.next.push_back(next);
    info.pre = pre;
    m_pipeRoute.emplace(key, std::move(info));
    // The sequence state comes after the registration, so a refused registration leaves the pipe
    // without it.
    if (pre != 0 && !m_addPipe(pipe, pre)) return false;
    AddPipeManger(pipe);
    return true;
  }
  found->second.pre = pre;
  auto& hops = found->second.next;
  // A hop is listed once, which lets RemoveEPFromPIPE erase a single match and be done.
  if (next != 0 && std::find(hops.begin(), hops.end(), next) == hops.end()) hops.push_back(next);
  return true;
}

void PipeTables::UnregisterFromPre(uint32_t pipe, const PipeRouteInfo& info) {
  // The result is ignored: the entry goes whether or not the neighbour could be reached.
  if (info.pre != 0) m_remPipe(pipe, info.pre);
}

bool PipeTables::HasAnyRoute(uint32_t pipe) const {
  // Probes each id from 1 to kMaxRouteId; an entry under another route id is not seen here, while
  // Knows and ForgetPipe go by the pipe alone.
  for (uint32_t route = 1; route <= kMaxRouteId; ++route) {
    if (m_pipeRoute.count({pipe, route}) != 0) return true;
  }
  return false;
}

bool PipeTables::RemoveEPFromPIPE(uint32_t next, uint32_t pipe, uint32_t route) {
  QX_LOG(LOG_TRACE, "EPZembrot::RemoveEPFromPIPE", "EPZembrot::RemoveEPFromPIPE nPipeID = %u, nDstZYID = %u, nRountID = %u",
         pipe, next, route);
  // The route argument is not used in this case, and the sequence state and the binding stay. Each
  // path of this method returns true, so the result does not tell whether anything was removed.
  if (next == 0) {
    for (uint32_t r = 1; r <= kMaxRouteId; ++r) {
      const auto found = m_pipeRoute.find({pipe, r});
      if (found == m_pipeRoute.end()) continue;
      UnregisterFromPre(pipe, found->second);
      m_pipeRoute.erase(found);
    }
    return true;
  }
  const auto found = m_pipeRoute.find({pipe, route});
  if (found == m_pipeRoute.end()) return true;
  auto& hops = found->second.next;
  const auto at = std::find(hops.begin(), hops.end(), next);
  if (at != hops.end()) hops.erase(at);
  if (!hops.empty()) return true;
  // A pipe bound here keeps its entry without next hops, and with it the previous hop that
  // GetPreIDFromPipeAndRouter returns.
  if (IsBind(pipe)) {
    QX_LOG(LOG_TRACE, "EPZembrot::RemoveEPFromPIPE", "EPZembrot::RemoveEPFromPIPE IsBind nPipeID = %u", pipe);
    return true;
  }
  UnregisterFromPre(pipe, found->second);
  m_pipeRoute.erase(found);
  // Asked after the erase, or the entry just removed would count as a route. With a relayed pipe
  // on routes 1 and 2, emptying route 1 keeps the sequence state and emptying route 2 then drops
  // it.
  if (!HasAnyRoute(pipe)) DelPipeManger(pipe);
  return true;
}

void PipeTables::AddRountNextIDTOPipeDstIDMap(uint32_t pipe, uint32_t dst, uint32_t route, uint32_t next) {
  auto& list = m_pipeDst[{pipe, dst}];
  const auto same = std::find_if(list.begin(), list.end(), [route](const RountNextInfo& r) { return r.route == route; });
  // A list holds one next hop per route: a known route gets the new hop in place, so a lookup has
  // one answer.
  if (same != list.end()) {
    same->next = next;
  } else {
    list.push_back({route, next});
  }
}

void PipeTables::DelRountNextIDFromPipeDstIDMap(uint32_t pipe, uint32_t dst, uint32_t route, uint32_t next) {
  const auto found = m_pipeDst.find({pipe, dst});
  if (found == m_pipeDst.end()) return;
  auto& list = found->second;
  // Both route and hop must match. If route 2 went by hop 30 and was since changed to 40, a late
  // removal of 30 finds nothing and leaves 40 in place.
  const auto at = std::find_if(list.begin(), list.end(),
                               [&](const RountNextInfo& r) { return r.route == route && r.next == next; });
  if (at != list.end()) list.erase(at);
  // Knows and IsEmpty go by the presence of a key, so an empty list left behind would keep the
  // pipe known.
  if (list.empty()) m_pipeDst.erase(found);
}

bool PipeTables::GetDstListFromPipeAndRouter(std::vector<uint32_t>& list, uint32_t pipe, uint32_t route) const {
  const auto found = m_pipeRoute.find({pipe, route});
  if (found == m_pipeRoute.end()) return false;
  // The caller gets a copy and may change the routes while walking it. On false its list is left
  // as it was; true with an empty list means an entry without next hops.
  list = found->second.next;
  return true;
}

uint32_t PipeTables::GetNextFromPipeIDAndDstRouter(uint32_t pipe, uint32_t dst, uint32_t route) const {
  const auto found = m_pipeDst.find({pipe, dst});
  if (found == m_pipeDst.end()) return 0;
  for (const RountNextInfo& r : found->second) {
    if (r.route == route) return r.next;
  }
  return 0;
}

uint32_t PipeTables::GetPreIDFromPipeAndRouter(uint32_t pipe, uint32_t route) const {
  const auto found = m_pipeRoute.find({pipe, route});
  // 0 stands both for a missing entry and for a previous hop of 0, so it does not prove that this
  // node is the origin.
  return found != m_pipeRoute.end() ? found->second.pre : 0;
}

void PipeTables::AddPipeManger(uint32_t pipe) {
  // Existing state is kept, so a second route added to a pipe does not restart its sequence
  // numbers.
  if (m_pipeManger.emplace(pipe, PipeMangerInfo{}).second) {
    QX_LOG(LOG_TRACE, "EPZembrot::AddPipeManger", "EPZembrot::AddPipeManger nPipeID = %u", pipe);
  }
}

void PipeTables::DelPipeManger(uint32_t pipe) {
  QX_LOG(LOG_TRACE, "EPZembrot::DelPipeManger", "EPZembrot::DelPipeManger nPipeID = %u", pipe);
  m_pipeManger.erase(pipe);
}

PipeMangerInfo* PipeTables::FindPipeManger(uint32_t pipe) {
  const auto found = m_pipeManger.find(pipe);
  // Points into the map: valid while other pipes are added or removed, but not after this pipe's
  // own state is erased.
  return found != m_pipeManger.end() ? &found->second : nullptr;
}

void PipeTables::SetPipeStartRunRountID(uint32_t pipe, uint32_t route) {
  if (m_pipeRunRount.emplace(pipe, PipeRunRountInfo{route, 1}).second) {
    QX_LOG(LOG_TRACE, "EPZembrot::SetPipeStartRunRountID", "SetPipeStartRunRountID nPipeID = %u, nRountID = %u", pipe,
           route);
  }
}

PipeTables::RouteChange PipeTables::SetPipeRunRountID(uint32_t pipe, uint32_t route) {
  QX_LOG(LOG_TRACE, "EPZembrot::SetPipeRunRountID", "EPZembrot::SetPipeRunRountID nPipeID = %u, nRountID = %u", pipe,
         route);
  if (route == 0) {
    m_pipeRunRount.erase(pipe);
    DelectPipeTestBuf(pipe);
    return RouteChange::Removed;
  }
  const auto found = m_pipeRunRount.find(pipe);
  if (found == m_pipeRunRount.end()) {
    m_pipeRunRount.emplace(pipe, PipeRunRountInfo{route, 1});
    return RouteChange::Added;
  }
  // The same route again leaves the wait alone, so P-frames that already flow are not held back.
  if (found->second.route == route) return RouteChange::Same;
  found->second = PipeRunRountInfo{route, 1};
  return RouteChange::Moved;
}

bool PipeTables::FindPipeRunRountID(uint32_t pipe) const { return m_pipeRunRount.count(pipe) != 0; }

uint32_t PipeTables::RunRoute(uint32_t pipe) const {
  const auto found = m_pipeRunRount.find(pipe);
  return found == m_pipeRunRount.end() ? 0 : found->second.route;
}

uint32_t PipeTables::GetRoutIDFromPipeID(uint32_t pipe, uint16_t level, uint16_t msgClass) {
  const auto found = m_pipeRunRount.find(pipe);
  if (found == m_pipeRunRount.end()) return 0;
  // Not a plain lookup, as it may clear the wait; RunRoute reads without that. After a move to
  // route 3, a level-3 message gets 0, a level-2 message gets 3 and clears the wait, and the next
  // level-3 message gets 3.
  const uint32_t route = TakeSendingRoute(found->second, level, msgClass);
  if (route == 0) QX_LOG(LOG_TRACE, "EPZembrot::GetRoutIDFromPipeID", "GetRoutIDFromPipeID nPipeID = %u, Lost P", pipe);
  return route;
}

// Binding a pipe again replaces its origin.
void PipeTables::BindPipe(uint32_t pipe, uint32_t origin) { m_bindPipe[pipe] = origin; }
void PipeTables::UnbindPipe(uint32_t pipe) { m_bindPipe.erase(pipe); }
bool PipeTables::IsBind(uint32_t pipe) const { return m_bindPipe.count(pipe) != 0; }

std::size_t PipeTables::AddTestBufToPipeID(uint32_t pipe, const _RTSHead& head, const char* payload,
                                           uint16_t length) {
  return m_pipeTestBuf[pipe].Add(head, payload, length);
}

std::vector<char> PipeTables::TakePipeIDTestBuf(uint32_t pipe, std::size_t count) {
  const auto found = m_pipeTestBuf.find(pipe);
  if (found == m_pipeTestBuf.end()) return {};
  std::vector<char> bundle = found->second.Bundle(count);
  // Dropped only after the bundle is copied. With A, B and C stored and a count of 3, the bundle
  // is A B C and A goes; once D is added the next one is B C D. One record goes per call, so each
  // add needs its own take to keep the list short.
  if (found->second.Size() >= kMaxBundleRecords) found->second.DropFront();
  return bundle;
}

void PipeTables::DelectPipeTestBuf(uint32_t pipe) { m_pipeTestBuf.erase(pipe); }

bool PipeTables::Knows(uint32_t pipe) const {
  // Finds the first key not below (pipe, 0). For pipe 7 among keys (5, 1) and (9, 2) that is (9,
  // 2), so the pipe number must still be compared.
  const auto routes = m_pipeRoute.lower_bound({pipe, 0});
  const bool hasRoute = routes != m_pipeRoute.end() && routes->first.first == pipe;
  const auto dsts = m_pipeDst.lower_bound({pipe, 0});
  const bool hasDst = dsts != m_pipeDst.end() && dsts->first.first == pipe;
  return hasRoute || hasDst || m_bindPipe.count(pipe) != 0 || m_pipeManger.count(pipe) != 0 ||
         m_pipeRunRount.count(pipe) != 0 || m_pipeTestBuf.count(pipe) != 0;
}

bool PipeTables::EndsHere(uint32_t pipe) const { return IsBind(pipe) || FindPipeRunRountID(pipe); }

std::vector<uint32_t> PipeTables::AllPipes() const {
  // The set merges pipes named by several maps. The result is a separate list in ascending order,
  // so a caller can forget pipes while walking it.
  std::set<uint32_t> pipes;
  for (const auto& entry : m_pipeRoute) pipes.insert(entry.first.first);
  for (const auto& entry : m_pipeDst) pipes.insert(entry.first.first);
  for (const auto& entry : m_bindPipe) pipes.insert(entry.first);
  for (const auto& entry : m_pipeManger) pipes.insert(entry.first);
  for (const auto& entry : m_pipeRunRount) pipes.insert(entry.first);
  for (const auto& entry : m_pipeTestBuf) pipes.insert(entry.first);
  return {pipes.begin(), pipes.end()};
}

std::vector<uint32_t> PipeTables::PipesWithHop(const std::function<bool(uint32_t hop)>& cut) const {
  std::set<uint32_t> pipes;
  for (const auto& [key, info] : m_pipeRoute) {
    // A previous hop of 0 is no neighbour and is not passed to `cut`; next hops need no such test,
    // since AddEPToPIPE does not store 0.
    const bool hit = (info.pre != 0 && cut(info.pre)) || std::any_of(info.next.begin(), info.next.end(), cut);
    if (hit) pipes.insert(key.first);
  }
  return {pipes.begin(), pipes.end()};
}

void PipeTables::ForgetPipe(uint32_t pipe) {
  // Every route of the pipe, whatever its id; a hop may serve several
  // routes and is unregistered once.
  std::set<uint32_t> hops;
  for (auto route = m_pipeRoute.lower_bound({pipe, 0}); route != m_pipeRoute.end() && route->first.first == pipe;) {
    if (route->second.pre != 0) hops.insert(route->second.pre);
    hops.insert(route->second.next.begin(), route->second.next.end());
    // Erasing yields the following entry; the loop ends at the first key of another pipe.
    route = m_pipeRoute.erase(route);
  }
  for (uint32_t hop : hops) m_remPipe(pipe, hop);
  for (auto dst = m_pipeDst.lower_bound({pipe, 0}); dst != m_pipeDst.end() && dst->first.first == pipe;) {
    dst = m_pipeDst.erase(dst);
  }
  m_bindPipe.erase(pipe);
  m_pipeManger.erase(pipe);
  m_pipeRunRount.erase(pipe);
  m_pipeTestBuf.erase(pipe);
}

bool PipeTables::IsEmpty() const {
  return m_pipeRoute.empty() && m_bindPipe.empty() && m_pipeManger.empty() && m_pipeRunRount.empty() &&
         m_pipeDst.empty() && m_pipeTestBuf.empty();
}
