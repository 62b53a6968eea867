// Items and pools of the stream session managers: RTSData (a received
// stream datagram or control text, queued for the manager's thread) and
// RTSOutData (an outgoing frame; exported, not used by the system).
// Each pool is a list of owned items under its own lock.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "outside/tamsel/ZyCritSection.h"
#include "quorix/RTSHead.h"

class RTSData {
 public:
  enum : uint16_t { kControlText = 1, kDatagram = 4 };

  // Copies the data; a control text gets a terminating NUL that the length
  // counts.
  RTSData(const std::string& ip, uint16_t port, uint16_t kind, const char* data, uint16_t length);
  virtual ~RTSData() = default;

  const std::string& GetIP() const { return m_ip; }
  uint16_t GetPort() const { return m_port; }
  uint16_t GetKind() const { return m_kind; }
  char* GetDataBuf() { return m_data.empty() ? nullptr : m_data.data(); }
  uint16_t GetDataLen() const { return static_cast<uint16_t>(m_data.size()); }

 private:
  std::string m_ip;
  uint16_t m_port;
  std::vector<char> m_data;
  uint16_t m_kind;
};

class RTSOutData {
 public:
  // Without data the head is a default one: class 3, version 2, length 9.
  RTSOutData(uint32_t dstId, uint16_t substream, const _RTSHead* head, const char* data, uint16_t length, bool block);
  virtual ~RTSOutData() = default;

  uint32_t GetDstID() const { return m_dstId; }
  uint16_t GetLevel() const { return m_substream; }
  _RTSHead& GetRTSHead() { return m_head; }
  char* GetDataBuf() { return m_data.empty() ? nullptr : m_data.data(); }
  uint16_t GetDataLen() const { return static_cast<uint16_t>(m_data.size()); }
  bool GetBlock() const { return m_block; }

 private:
  uint32_t m_dstId;
  uint16_t m_substream;
  _RTSHead m_head;
  std::vector<char> m_data;
  bool m_block;
};

template <typename Item>
class RTSItemPool {
 public:
  RTSItemPool() = default;
  virtual ~RTSItemPool() { Clear(); }
  RTSItemPool(const RTSItemPool&) = delete;
  RTSItemPool& operator=(const RTSItemPool&) = delete;

 protected:
  void Push(std::unique_ptr<Item> item) {
    if (!item) return;
    ZyAutoLock hold(&m_lock);
    m_items.push_back(std::move(item));
  }
  std::unique_ptr<Item> Pop() {
    ZyAutoLock hold(&m_lock);
    if (m_items.empty()) return nullptr;
    std::unique_ptr<Item> item = std::move(m_items.front());
    m_items.pop_front();
    return item;
  }
  int Size() {
    ZyAutoLock hold(&m_lock);
    return static_cast<int>(m_items.size());
  }
  void Clear() {
    std::deque<std::unique_ptr<Item>> gone;
    ZyAutoLock hold(&m_lock);
    gone.swap(m_items);
  }

 private:
  ZyCritSection m_lock;
  std::deque<std::unique_ptr<Item>> m_items;
};

class RTSDataPool : public RTSItemPool<RTSData> {
 public:
  virtual void PushRTSData(std::unique_ptr<RTSData> item) { Push(std::move(item)); }
  virtual std::unique_ptr<RTSData> PopRTSUDPData() { return Pop(); }
  // 1 when items are queued, else 0.
  virtual int GetRTSPoolSize() { return Size() > 0 ? 1 : 0; }
  // The number of items.
  virtual int GetRTSPoolRealSize() { return Size(); }
  virtual void ClearRTSPool() { Clear(); }
};

class RTSOutDataPool : public RTSItemPool<RTSOutData> {
 public:
  virtual void PushRTSOutData(std::unique_ptr<RTSOutData> item) { Push(std::move(item)); }
  virtual std::unique_ptr<RTSOutData> PopRTSOutData() { return Pop(); }
  virtual int GetRTSPoolSize() { return Size() > 0 ? 1 : 0; }
  virtual int GetRTSPoolRealSize() { return Size(); }
  virtual void ClearRTSPool() { Clear(); }
};
