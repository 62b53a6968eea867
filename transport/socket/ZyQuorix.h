// The process's event loop on epoll and its poller.
//
// Threads: one loop thread (ThreadMain). Any thread registers handlers.
// Locks: `m_lock` (re-entrant) guards the handler map and the poller's lists;
// the loop holds it while it applies queued changes and while it calls
// handlers, never while it waits in epoll_wait(). `m_pendingLock` guards the queue
// of registrations and interest changes made off the loop thread; it is never
// held while calling anything. Lock order: m_lock, then m_pendingLock.
#pragma once

#include <sys/epoll.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "outside/tamsel/ZyCritSection.h"
#include "outside/tamsel/ZyThread.h"
#include "transport/socket/NetReactor.h"
#include "transport/socket/WakeFd.h"

class ZyQuorix;

// The poller: the read and write interest of each socket, kept by the loop
// under its lock, and one pass over them. The interest lives in an epoll set
// as well, so that a pass costs what is ready, not every socket held: a
// server holding thousands of idle connections waits in the kernel instead
// of handing it every socket a thousand times a second.
class WNetReactor : public NetReactor {
 public:
  explicit WNetReactor(ZyQuorix* owner) : m_owner(owner) {}
  ~WNetReactor() override { Close(); }

  bool Create() override;
  void Close() override;
  // One pass: waits at most 1 ms, then dispatches. True when a socket was
  // reported.
  bool PollingReactor() override;
  bool AddReactor(uint32_t socket, bool read, bool write) override;
  bool ModifyReactor(uint32_t socket, bool read, bool write) override;
  bool RemoveReactor(uint32_t socket) override;

 private:
  // Sets a socket's interest (REACTOR_READ | REACTOR_WRITE bits) in the map
  // and the epoll set.
  void SetInterest(uint32_t socket, uint32_t wanted);
  bool Wants(uint32_t socket, uint32_t bit) const;

  ZyQuorix* m_owner;
  int m_epoll = -1;
  std::unordered_map<uint32_t, uint32_t> m_interest;  // only sockets with some interest
  std::vector<epoll_event> m_events;                  // reused: no allocation once grown
};

class ZyQuorix : public ZyThread, public Quorix {
 public:
  ZyQuorix() = default;
  ~ZyQuorix() override;

  bool Start() override;
  void Stop() override;
  void AddReactor(NetReactor* handler) override;
  void ModifyReactor(NetReactor* handler) override;
  void RemoveReactor(NetReactor* handler) override;
  void ThreadMain() override;

  bool IsLoopThread() const { return std::this_thread::get_id() == m_loopThread.load(); }
  // On the loop thread: runs `work` once the current pass has dispatched
  // (a handler may ask for its own deletion). Elsewhere: runs it at once.
  void RunAfterPass(std::function<void()> work);

 private:
  friend class WNetReactor;
  enum class Change : uint8_t { Add, Modify };
  struct Entry {
    NetReactor* handler;
    uint64_t generation;
  };

  void ApplyAdd(NetReactor* handler);
  void ApplyModify(NetReactor* handler);
  void ApplyPending();
  void Queue(Change change, NetReactor* handler);
  // The handler registered for a socket in the pass's generation, or null.
  NetReactor* Current(uint32_t socket, uint64_t generation);
  void RunDeferred();

  std::atomic<bool> m_stop{false};
  std::atomic<std::thread::id> m_loopThread{};
  ZyCritSection m_lock;
  std::unordered_map<uint32_t, Entry> m_handlers;
  uint64_t m_nextGeneration = 0;
  WNetReactor* m_poller = nullptr;
  std::vector<std::function<void()>> m_deferred;

  std::mutex m_pendingLock;
  std::vector<std::pair<Change, NetReactor*>> m_pending;
  WakeFd m_wake;
};

// Runs `work` after the loop's current pass when called on the loop thread,
// at once otherwise (also when no loop exists).
void QuorixRunAfterPass(std::function<void()> work);
