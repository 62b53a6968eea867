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
  // Removes every item `drop` answers true for and keeps the others in
  // their order; answers how many went. `drop` runs under the lock and must
  // not touch this queue; the removed items are destroyed outside it.
  template <typename Predicate>
  std::size_t RemoveIf(Predicate drop) {
    std::deque<std::unique_ptr<Item>> gone;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      std::deque<std::unique_ptr<Item>> kept;
      for (std::unique_ptr<Item>& item : m_items) {
        if (drop(static_cast<const Item&>(*item))) {
          gone.push_back(std::move(item));
        } else {
          kept.push_back(std::move(item));
        }
      }
      m_items.swap(kept);
    }
    return gone.size();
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
