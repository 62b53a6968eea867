// A thread-safe first-in first-out queue of owned items, the common core of
// the data, stream-buffer and node-message pools.
//
// Lock: `m_lock` guards `m_items`. Items are destroyed outside the lock when
// the queue is cleared, so an item's destructor may not deadlock against it.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

template <typename Item>
class ZyOwningQueue {
 public:
  void PushBack(std::unique_ptr<Item> item) {
    if (!item) return;
    std::lock_guard<std::mutex> hold(m_lock);
    m_items.push_back(std::move(item));
  }
  void PushFront(std::unique_ptr<Item> item) {
    if (!item) return;
    std::lock_guard<std::mutex> hold(m_lock);
    m_items.push_front(std::move(item));
  }
  std::unique_ptr<Item> PopFront() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_items.empty()) return nullptr;
    std::unique_ptr<Item> item = std::move(m_items.front());
    m_items.pop_front();
    return item;
  }
  std::size_t Size() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_items.size();
  }
  void Clear() {
    std::deque<std::unique_ptr<Item>> gone;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      gone.swap(m_items);
    }
  }

 private:
  std::mutex m_lock;
  std::deque<std::unique_ptr<Item>> m_items;
};
