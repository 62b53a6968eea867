// The pipe data path of a WAN manager: sending a caller's pipe data on the
// pipe's route, relaying received pipe messages to the next or previous hops,
// delivering where the pipe ends, acknowledged delivery with its stores, the
// resend pass when the router moves a pipe and the timed resend of what
// stays unacknowledged.
//
// The manager owns one PipeDataPath and gives it a PipeDataPathHost: the
// manager's connections to its neighbours, its own node id, its host's data
// upcall and the manager's re-entrant table lock, under which every table
// here is read and written. Lock order: the table lock, then (inside the
// host's neighbour calls) the endpoint lock. A neighbour send (SendDataToEP)
// is made without the table lock, and the host makes it without the
// endpoint lock, so a transport send, which may wait, runs under no lock of
// the manager.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "outside/tamsel/LogLimiter.h"
#include "outside/tamsel/RTSHead.h"
#include "routing/pipes/NoLostStoreTable.h"
#include "routing/PacketInfo.h"
#include "routing/pipes/PipeTables.h"

// What the data path needs of its manager.
class PipeDataPathHost {
 public:
  virtual ~PipeDataPathHost() = default;
  // Sends head + payload to a neighbour through the endpoint of its
  // connection; true when the transport accepted it. Called without the
  // table lock.
  virtual bool SendDataToEP(uint32_t dstZYID, uint16_t sendLevel, _RTSHead& head, char* payload, uint16_t length) = 0;
  // Options 23 / 24 on the endpoint connected to the neighbour; false when
  // the neighbour has no connection. Called under the table lock.
  virtual bool EPDoAddPipe(uint32_t pipe, uint32_t neighbour) = 0;
  virtual bool EPDoRemPipe(uint32_t pipe, uint32_t neighbour) = 0;
  // This node's own id (the acknowledging ZYID of level-0 data).
  virtual uint32_t SelfZYID() const = 0;
  // One delivered pipe message for the manager's host: `data` holds the
  // 9-byte head followed by the payload, `length` counts both.
  virtual void OnReceivePipeData(_RTSHead& head, char* data, uint16_t length) = 0;
  // Whether the calling thread is the manager's own thread: a level-0 write
  // there never waits in a store (it fails at once).
  virtual bool OnManagerThread() const = 0;
  // A level-0 message was stored (on a writer's thread), or held ones were
  // sent again on a new route: the manager's thread, which runs the timed
  // resend, looks when they are next due.
  virtual void OnAckedDataHeld() {}
};

class PipeDataPath {
 public:
  // `tableLock` is the manager's table lock; `storeWaitMs` the longest wait
  // of a level-0 writer on a full store.
  PipeDataPath(PipeDataPathHost& host, std::recursive_mutex& tableLock,
               uint32_t storeWaitMs = CNoLostDataBug::kDefaultWaitMs);
  ~PipeDataPath();
  PipeDataPath(const PipeDataPath&) = delete;
  PipeDataPath& operator=(const PipeDataPath&) = delete;

  // The pipe-data branch of WritePipeData (type 4 or 5 with a pipe id): 0
  // sent, or not sent for want of a route or behind the key-frame wait; -1
  // on an error (no data, no store for level 0, no sequence state).
  int WritePipeData(const _ZYPacketInfo& info, char* data, uint16_t length);

  // A pipe message received from a neighbour on endpoint `epid` (data holds
  // head + payload, `length` counts both): relayed first, then delivered
  // when the pipe ends here. Runs on the manager thread.
  void OnPipeMessage(uint32_t epid, uint16_t sendLevel, _RTSHead& head, char* data, uint16_t length);

  void ProxyMedia(uint16_t sendLevel, _RTSHead& head, char* payload, uint16_t length);
  void OnReceiveMediaData(uint32_t epid, uint16_t sendLevel, _RTSHead& head, char* data, uint16_t length);

  // The router's move of the origin's sending route (MainCmd 33): route 0
  // removes it with the test buffers; a new route resends held level-0 data.
  // Called without the table lock (the resend pass sends).
  void SetPipeRunRountID(uint32_t pipe, uint32_t route);

  // The pipe ends at this node: it goes from every table, its store goes
  // with what it holds (nothing of it is sent again) and a writer waiting
  // in the store returns with a failure. True when this node was one of
  // the pipe's ends (bound here, or sending on it), whose host is to hear
  // that the pipe stopped; false for a relay and for a pipe already gone.
  // Takes the table lock.
  bool EndPipe(uint32_t pipe);
  // Every pipe the tables or the stores know.
  std::vector<uint32_t> KnownPipes();

  // The tables and stores, for the set-up commands and the manager's upkeep.
  // Callers hold the table lock while using them.
  PipeTables& Tables() { return m_tables; }
  NoLostStoreTable& Stores() { return m_stores; }

  // Stops every store and waits for writers still inside (the manager's
  // destructor calls this before it deletes anything else).
  void StopStores();

  // The timed resend of held level-0 data (ZembrotSettings), run on the
  // manager's thread: what is due goes out again on its pipe's route, as
  // any other message of the pipe. The milliseconds until the next is due,
  // or kNothingDue.
  static constexpr uint32_t kNothingDue = NoLostStoreTable::kNothingDue;
  uint32_t ResendDueAckedData();

 private:
  // Sends head + payload to each neighbour; called without the table lock.
  // False when a neighbour's send was refused.
  bool SendToAll(const std::vector<uint32_t>& hops, uint16_t sendLevel, _RTSHead& head, const char* payload,
                 uint16_t length);
  // False when a send to a next or previous hop was refused.
  bool Relay(uint16_t sendLevel, const _RTSHead& head, const char* payload, uint16_t length);
  void DeliverAcknowledged(uint16_t sendLevel, const _RTSHead& head, char* data, uint16_t length);
  void OnReceiveTestBufMediaData(uint32_t pipe, const char* bundle, uint16_t length);
  int WritePipeDataInside(const _ZYPacketInfo& info, char* data, uint16_t length);

  PipeDataPathHost& m_host;
  std::recursive_mutex& m_tableLock;
  // A writer can drive a refusal in a loop, and a peer a lost relay: the
  // first line of each pipe (or neighbour) is written, then one an interval.
  ZyLogLimiter m_refusedWrites;
  ZyLogLimiter m_lostSends;
  PipeTables m_tables;
  NoLostStoreTable m_stores;

  // Writers inside WritePipeData: StopStores refuses new ones and waits for
  // these to leave, so no writer touches the tables or the host afterwards.
  // `m_writersLock` is a leaf lock.
  bool m_stopped = false;
  std::mutex m_writersLock;
  std::condition_variable m_writersGone;
  int m_writersInside = 0;
};
