// The process's socket event loop and the base of its handlers.
//
// One loop per process (CreateQuorix .. DestoryQuorix) waits on the
// registered sockets and calls the handler of each socket that is in error
// (OnExcept only), readable (OnRead) or writable (OnWrite), always while it
// holds the loop's lock. Handlers register from any thread. Adding a handler
// and changing its interest never wait: from another thread the change is
// queued and the loop applies it at its next pass (a wake descriptor ends its
// wait). Removal waits for a running pass, so that once RemoveReactor returns
// the loop no longer calls the handler and it may be destroyed.
#pragma once

#include <atomic>
#include <cstdint>

#include "transport/socket/ZySocket.h"

class NetReactor;

// The abstract loop.
class Quorix {
 public:
  virtual ~Quorix() = default;
  virtual bool Start() { return false; }
  virtual void Stop() {}
  virtual void AddReactor(NetReactor*) {}
  virtual void ModifyReactor(NetReactor*) {}
  virtual void RemoveReactor(NetReactor*) {}
  virtual void SetLockEnd() {}

 protected:
  Quorix() = default;
  Quorix(const Quorix&) = delete;
  Quorix& operator=(const Quorix&) = delete;
};

// Interest bits of a handler.
enum : uint32_t { REACTOR_READ = 0x1, REACTOR_WRITE = 0x2 };

class NetReactor {
 public:
  // Takes the process's loop; none when no loop exists (never polled then).
  NetReactor();
  // With a loop of the caller's (tests).
  explicit NetReactor(Quorix* loop) : m_loop(loop) {}
  virtual ~NetReactor() = default;
  NetReactor(const NetReactor&) = delete;
  NetReactor& operator=(const NetReactor&) = delete;

  virtual uint32_t GetSocketHandle() { return m_handle.load(); }
  // The interest bits.
  virtual uint32_t GetReactor() { return m_interest.load(); }
  virtual bool Create() { return true; }
  virtual void Close() {}
  virtual bool PollingReactor() { return true; }
  // Hand this handler to its loop.
  virtual void AddReactor();
  virtual bool AddReactor(uint32_t, bool, bool) { return true; }
  virtual void ModifyReactor();
  virtual bool ModifyReactor(uint32_t, bool, bool) { return true; }
  // Nothing when GetSocketHandle() gives no socket.
  virtual void RemoveReactor();
  virtual bool RemoveReactor(uint32_t) { return true; }
  // Set or clear one interest bit; the loop hears of it only when it changes.
  virtual void EnableRead(bool on);
  virtual void EnableWrite(bool on);
  virtual void OnRead() {}
  virtual void OnWrite() {}
  virtual void OnExcept() {}
  virtual void SetLockEnd() {}

  // The loop is going away: forget it (later registrations do nothing).
  void ForgetQuorix() { m_loop.store(nullptr); }
  Quorix* GetQuorix() const { return m_loop.load(); }

 protected:
  void SetSocketHandle(uint32_t handle) { m_handle.store(handle); }

 private:
  void ChangeInterest(uint32_t bit, bool on);

  std::atomic<Quorix*> m_loop;
  std::atomic<uint32_t> m_interest{0};
  std::atomic<uint32_t> m_handle{kZyInvalidSocket};  // any thread may ask for it
};

// Starts the process's loop; false when one exists already or it did not
// start.
bool CreateQuorix();
// Stops and deletes the loop. Transports are to be deleted first: handlers
// still registered are forgotten by the loop, not deleted.
void DestoryQuorix();
// Clear the loop pointer without making a loop (the stack then runs without
// TCP); answers true.
bool CreateQuorix_A();
void DestoryQuorix_A();

// The process's loop, or null.
Quorix* GetProcessQuorix();
