// The pipe tables of a WAN manager: per pipe and route the next hops toward
// the destinations and the previous hop toward the origin, the next hop per
// destination, the pipes that end here, the sequence state, the route this
// node sends on as origin, and the test buffers.
//
// Not locked: the manager calls every operation under its table lock. The two
// neighbour operations it is given (registering a pipe on the endpoint toward
// a neighbour, options 23 and 24) are called under that lock too; they take
// the endpoint lock after it, as the manager's lock order says.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "routing/pipes/PipeSequence.h"
#include "routing/pipes/PipeTestBuf.h"

struct PipeRouteInfo {
  std::vector<uint32_t> next;  // no duplicates
  uint32_t pre = 0;            // 0 at the origin
};

struct RountNextInfo {
  uint32_t route = 0;
  uint32_t next = 0;
};

class PipeTables {
 public:
  // Registers or unregisters a pipe on the endpoint toward a neighbour; false
  // when the neighbour has no connection.
  using NeighbourPipeOp = std::function<bool(uint32_t pipe, uint32_t neighbour)>;
  PipeTables(NeighbourPipeOp addPipe, NeighbourPipeOp remPipe);

  // Adds a hop to (pipe, route); false when the previous hop cannot be
  // registered (the entry stays, without sequence state).
  bool AddEPToPIPE(uint32_t next, uint32_t pre, uint32_t pipe, uint32_t route);
  // Removes one next hop, or every route of the pipe when next is 0. An
  // emptied entry of a relay goes, and with the last route the sequence state.
  bool RemoveEPFromPIPE(uint32_t next, uint32_t pipe, uint32_t route);

  void AddRountNextIDTOPipeDstIDMap(uint32_t pipe, uint32_t dst, uint32_t route, uint32_t next);
  void DelRountNextIDFromPipeDstIDMap(uint32_t pipe, uint32_t dst, uint32_t route, uint32_t next);

  bool GetDstListFromPipeAndRouter(std::vector<uint32_t>& list, uint32_t pipe, uint32_t route) const;
  uint32_t GetNextFromPipeIDAndDstRouter(uint32_t pipe, uint32_t dst, uint32_t route) const;
  uint32_t GetPreIDFromPipeAndRouter(uint32_t pipe, uint32_t route) const;

  void AddPipeManger(uint32_t pipe);
  void DelPipeManger(uint32_t pipe);
  PipeMangerInfo* FindPipeManger(uint32_t pipe);

  // The origin's sending route: set with the key-frame wait when the pipe is
  // set up (an existing entry is kept).
  void SetPipeStartRunRountID(uint32_t pipe, uint32_t route);
  enum class RouteChange { Removed, Added, Same, Moved };
  // The router's move of the sending route; route 0 removes it with the test
  // buffers. Added and Moved set the wait and call for a resend.
  RouteChange SetPipeRunRountID(uint32_t pipe, uint32_t route);
  bool FindPipeRunRountID(uint32_t pipe) const;
  // The origin's sending route as it stands (the key-frame wait untouched);
  // 0 for none.
  uint32_t RunRoute(uint32_t pipe) const;
  // The route a message is sent on, 0 for none (see TakeSendingRoute).
  uint32_t GetRoutIDFromPipeID(uint32_t pipe, uint16_t level, uint16_t msgClass);

  void BindPipe(uint32_t pipe, uint32_t origin);
  void UnbindPipe(uint32_t pipe);
  bool IsBind(uint32_t pipe) const;
  // The pipes that end here and their origins.
  const std::map<uint32_t, uint32_t>& BoundPipes() const { return m_bindPipe; }

  // Stores a test-buffer record; the number stored.
  std::size_t AddTestBufToPipeID(uint32_t pipe, const _RTSHead& head, const char* payload, uint16_t length);
  // The bundle of the first `count` records (at most three, fewer when they
  // would not fit one frame); with three stored the oldest is then dropped.
  std::vector<char> TakePipeIDTestBuf(uint32_t pipe, std::size_t count);
  void DelectPipeTestBuf(uint32_t pipe);

  // Whether any table still names the pipe.
  bool Knows(uint32_t pipe) const;
  // Whether the pipe ends at this node: it is bound here (the destination)
  // or this node sends on it (the origin).
  bool EndsHere(uint32_t pipe) const;
  // Every pipe a table names.
  std::vector<uint32_t> AllPipes() const;
  // The pipes a route of which has a hop (next or previous) for which
  // `cut` is true.
  std::vector<uint32_t> PipesWithHop(const std::function<bool(uint32_t hop)>& cut) const;
  // Drops the pipe from every table, unregistering it from the endpoint
  // toward each of its hops.
  void ForgetPipe(uint32_t pipe);
  // Whether a route of the pipe passes this node.
  bool HasAnyRoute(uint32_t pipe) const;
  // Whether every table is empty.
  bool IsEmpty() const;

 private:
  void UnregisterFromPre(uint32_t pipe, const PipeRouteInfo& info);

  NeighbourPipeOp m_addPipe;
  NeighbourPipeOp m_remPipe;
  std::map<std::pair<uint32_t, uint32_t>, PipeRouteInfo> m_pipeRoute;             // (pipe, route)
  std::map<uint32_t, uint32_t> m_bindPipe;                                        // pipe -> origin
  std::map<uint32_t, PipeMangerInfo> m_pipeManger;                                // pipe
  std::map<uint32_t, PipeRunRountInfo> m_pipeRunRount;                            // pipe
  std::map<std::pair<uint32_t, uint32_t>, std::vector<RountNextInfo>> m_pipeDst;  // (pipe, dst)
  std::map<uint32_t, PipeTestBufList> m_pipeTestBuf;                              // pipe
};
