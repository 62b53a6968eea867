#include "routing/endpoint/ManagerQueue.h"

#include <utility>

void ManagerQueue::PushControl(std::unique_ptr<ZyNodeMsg> item) {
  if (!item) return;
  std::lock_guard<std::mutex> hold(m_lock);
  m_items.push_back({std::move(item), 0});
}

void ManagerQueue::Append(Entry entry) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_items.push_back(std::move(entry));
}

std::unique_ptr<ZyNodeMsg> ManagerQueue::Pop() {
  Entry next;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_items.empty()) return nullptr;
    next = std::move(m_items.front());
    m_items.pop_front();
  }
  if (next.countedBytes != 0) m_bound.Release(next.countedBytes);
  return std::move(next.item);
}

void ManagerQueue::Clear() {
  std::deque<Entry> gone;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    gone.swap(m_items);
  }
  for (const Entry& entry : gone) {
    if (entry.countedBytes != 0) m_bound.Release(entry.countedBytes);
  }
}
