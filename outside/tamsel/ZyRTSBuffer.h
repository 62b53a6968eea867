// One queued outgoing frame of a stream session (send level, head, owned copy
// of the data, block flag) and the pool of them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "outside/tamsel/RTSHead.h"
#include "outside/tamsel/ZyOwningQueue.h"

class ZyRTSBuffer {
 public:
  // Copies `length` bytes of `data` (none when data is null).
  ZyRTSBuffer(uint16_t level, const _RTSHead& head, const char* data, uint16_t length, bool block);
  virtual ~ZyRTSBuffer() = default;

  uint16_t GetLevel() const { return m_level; }
  _RTSHead& GetRTSHead() { return m_head; }
  char* GetDataBuf() { return m_data.empty() ? nullptr : m_data.data(); }
  uint16_t GetDataLen() const { return static_cast<uint16_t>(m_data.size()); }
  bool GetBlock() const { return m_block; }

 private:
  uint16_t m_level;
  _RTSHead m_head;
  std::vector<char> m_data;
  bool m_block;
};

// A thread-safe FIFO of owned ZyRTSBuffer items (lock: the queue's own). Both
// sizes are the number of queued items.
class ZyRTSBufferPool {
 public:
  ZyRTSBufferPool() = default;
  virtual ~ZyRTSBufferPool() = default;
  ZyRTSBufferPool(const ZyRTSBufferPool&) = delete;
  ZyRTSBufferPool& operator=(const ZyRTSBufferPool&) = delete;

  virtual void PushRTSBuffer(std::unique_ptr<ZyRTSBuffer> buffer) { m_queue.PushBack(std::move(buffer)); }
  virtual void PushRTSBufferAtFront(std::unique_ptr<ZyRTSBuffer> buffer) { m_queue.PushFront(std::move(buffer)); }
  // The front buffer, or null when the pool is empty.
  virtual std::unique_ptr<ZyRTSBuffer> PopRTSBuffer() { return m_queue.PopFront(); }
  virtual int GetRTSPoolSize() { return static_cast<int>(m_queue.Size()); }
  virtual int GetPoolSize() { return static_cast<int>(m_queue.Size()); }
  virtual void ClearRTSPool() { m_queue.Clear(); }

 private:
  ZyOwningQueue<ZyRTSBuffer> m_queue;
};
