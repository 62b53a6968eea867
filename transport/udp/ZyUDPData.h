// One item of a UDP control worker's queue, and the queue.
//
// An item is a received control message (command 0: the message from its
// head on, followed by one zero byte that the size counts), a complete frame
// of a stream session that the worker hands to its transport (command
// ZYUDP_STREAM_FRAME, copied the same way), or a local command (12 or 16, no
// data) about the peer at ip:port.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "outside/tamsel/ZyEvent.h"
#include "transport/session/RTSData.h"

enum : uint16_t {
  ZYUDP_RECEIVED = 0,
  // A frame of a stream session of another class than 4 and 5. Its index is
  // no connection index: the control-message checks do not apply.
  ZYUDP_STREAM_FRAME = 0x100,
};

class ZyUDPData {
 public:
  // Copies `len` bytes and a zero byte after them when `data` is set and
  // `len` is not 0; otherwise the item has no data.
  ZyUDPData(const char* data, std::size_t len, const std::string& ip, uint16_t port, uint16_t cmd);
  virtual ~ZyUDPData() = default;

  std::string GetIP() const { return m_ip; }
  uint16_t GetPort() const { return m_port; }
  char* GetBuf() { return m_buf.empty() ? nullptr : m_buf.data(); }
  // The copied bytes and the zero byte; 0 without data.
  std::size_t GetBufSize() const { return m_buf.size(); }
  uint16_t GetCmd() const { return m_cmd; }

 private:
  std::string m_ip;
  uint16_t m_port;
  std::vector<char> m_buf;
  uint16_t m_cmd;
};

// The head of a queued message; false for an item too short to hold one
// (a head and the zero byte).
inline bool ReadQueuedHead(ZyUDPData& item, _RTSHead& head) {
  if (item.GetBuf() == nullptr || item.GetBufSize() < _RTSHead::kSize + 1) return false;
  head = _RTSHead::FromBytes(item.GetBuf());
  return true;
}

// First-in first-out queue of owned items under its own lock.
class ZyUDPDataPool : public RTSItemPool<ZyUDPData> {
 public:
  virtual void PushUDPData(std::unique_ptr<ZyUDPData> item) { Push(std::move(item)); }
  virtual std::unique_ptr<ZyUDPData> PopUDPData() { return Pop(); }
  // 1 when an item is queued, else 0.
  virtual int GetPoolSize() { return Size() > 0 ? 1 : 0; }
  virtual int GetPoolRealSize() { return Size(); }
  virtual void ClearPool() { Clear(); }
};

// A control worker's queue with the event that wakes the worker.
class ZyControlQueue {
 public:
  // A received control message or stream frame (copied), or a local command.
  void PushMessage(const char* msg, std::size_t len, const std::string& ip, uint16_t port, uint16_t cmd) {
    m_pool.PushUDPData(std::make_unique<ZyUDPData>(msg, len, ip, port, cmd));
    m_wake.SetZyEvent();
  }
  void PushCommand(uint16_t cmd, const std::string& ip, uint16_t port) { PushMessage(nullptr, 0, ip, port, cmd); }
  std::unique_ptr<ZyUDPData> Pop() { return m_pool.PopUDPData(); }
  bool IsEmpty() { return m_pool.GetPoolSize() == 0; }
  int Size() { return m_pool.GetPoolRealSize(); }
  // Waits for a push (0: without limit); false after `ms` without one.
  bool Wait(uint32_t ms) { return m_wake.WaitZyEvent(ms); }
  // The worker's pump: hands the queued items to `handle` one at a time,
  // oldest first, until the queue is empty or `running` clears.
  template <typename Handle>
  void Drain(const std::atomic<bool>& running, Handle handle) {
    while (running.load()) {
      std::unique_ptr<ZyUDPData> item = Pop();
      if (!item) return;
      handle(*item);
    }
  }
  // Waits as Wait does, but only while `running` is set and nothing is
  // queued (whoever clears `running` wakes the queue).
  void WaitWhileIdle(const std::atomic<bool>& running, uint32_t ms) {
    if (running.load() && IsEmpty()) Wait(ms);
  }
  void Wake() { m_wake.SetZyEvent(); }
  void Clear() { m_pool.ClearPool(); }

 private:
  ZyUDPDataPool m_pool;
  ZyEvent m_wake;
};
