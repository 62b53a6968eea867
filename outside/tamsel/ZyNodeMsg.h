// One message of a manager's queue and the pool of them. A message carries
// either data (type, endpoint id, level, head, owned copy of the data) or a
// status (type, endpoint id, destination id, status code).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "outside/tamsel/RTSHead.h"
#include "outside/tamsel/ZyOwningQueue.h"

class ZyNodeMsg {
 public:
  // A data message; copies `length` bytes of `data` (none when data is null).
  ZyNodeMsg(uint16_t type, uint32_t epid, uint16_t level, const _RTSHead& head, const char* data, uint16_t length);
  // A status message.
  ZyNodeMsg(uint16_t type, uint32_t epid, uint32_t dstId, uint32_t status);
  virtual ~ZyNodeMsg() = default;

  uint16_t GetMsgType() const { return m_type; }
  uint32_t GetEPID() const { return m_epid; }
  uint16_t GetLevel() const { return m_level; }
  _RTSHead& GetRTSHead() { return m_head; }
  char* GetDataBuf() { return m_data.empty() ? nullptr : m_data.data(); }
  uint16_t GetDataLen() const { return static_cast<uint16_t>(m_data.size()); }
  uint32_t GetDstID() const { return m_dstId; }
  uint32_t GetStatus() const { return m_status; }

 private:
  uint16_t m_type;
  uint32_t m_epid;
  uint16_t m_level = 0;
  _RTSHead m_head;
  std::vector<char> m_data;
  uint32_t m_dstId = 0;
  uint32_t m_status = 0;
};

// A thread-safe FIFO of owned ZyNodeMsg items (lock: the queue's own).
class ZyNodeMsgPool {
 public:
  ZyNodeMsgPool() = default;
  virtual ~ZyNodeMsgPool() = default;
  ZyNodeMsgPool(const ZyNodeMsgPool&) = delete;
  ZyNodeMsgPool& operator=(const ZyNodeMsgPool&) = delete;

  virtual void PushNodeMsg(std::unique_ptr<ZyNodeMsg> msg) { m_queue.PushBack(std::move(msg)); }
  // The front message, or null when the pool is empty.
  virtual std::unique_ptr<ZyNodeMsg> PopNodeMsg() { return m_queue.PopFront(); }
  virtual bool IsEmpty() { return m_queue.Size() == 0; }
  virtual int GetPoolSize() { return static_cast<int>(m_queue.Size()); }
  virtual void ClearPool() { m_queue.Clear(); }

 private:
  ZyOwningQueue<ZyNodeMsg> m_queue;
};
