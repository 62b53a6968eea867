// One queued data buffer (an owned copy, its length and a type code) and the
// pool of them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "outside/tamsel/ZyOwningQueue.h"

class ZyDataBuffer {
 public:
  // Copies `length` bytes of `data` (none when data is null).
  ZyDataBuffer(const char* data, uint16_t length, uint16_t type);
  virtual ~ZyDataBuffer() = default;

  char* GetDataBuf() { return m_data.empty() ? nullptr : m_data.data(); }
  uint16_t GetDataLen() const { return static_cast<uint16_t>(m_data.size()); }
  uint16_t GetDataType() const { return m_type; }

 private:
  std::vector<char> m_data;
  uint16_t m_type;
};

// A thread-safe FIFO of owned ZyDataBuffer items (lock: the queue's own).
class ZyDataBufferPool {
 public:
  ZyDataBufferPool() = default;
  virtual ~ZyDataBufferPool() = default;
  ZyDataBufferPool(const ZyDataBufferPool&) = delete;
  ZyDataBufferPool& operator=(const ZyDataBufferPool&) = delete;

  virtual void PushDataBuffer(std::unique_ptr<ZyDataBuffer> buffer) { m_queue.PushBack(std::move(buffer)); }
  // The front buffer, or null when the pool is empty.
  virtual std::unique_ptr<ZyDataBuffer> PopDataBuffer() { return m_queue.PopFront(); }
  virtual int GetPoolSize() { return static_cast<int>(m_queue.Size()); }
  virtual void ClearPool() { m_queue.Clear(); }

 private:
  ZyOwningQueue<ZyDataBuffer> m_queue;
};
