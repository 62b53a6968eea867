/*
 * Moves entries through the two lanes under one mutex and keeps the bound's byte count in step.
 * What was counted on the way in is released once, by Pop or by Clear.
 */
#include "routing/endpoint/ManagerQueue.h"

#include <utility>

void ManagerQueue::PushControl(std::unique_ptr<ZyNodeMsg> item) {
  if (!item) return;
  // Zero marks an item the bound never counted, so Pop and Clear skip Release for it.
  Append(m_ahead, {std::move(item), 0});
}

void ManagerQueue::Append(std::deque<Entry>& lane, Entry entry) {
  std::lock_guard<std::mutex> hold(m_lock);
  lane.push_back(std::move(entry));
}

std::unique_ptr<ZyNodeMsg> ManagerQueue::Pop() {
  Entry next;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    std::deque<Entry>& lane = m_ahead.empty() ? m_media : m_ahead;
    if (lane.empty()) return nullptr;
    next = std::move(lane.front());
    lane.pop_front();
  }
  if (next.countedBytes != 0) m_bound.Release(next.countedBytes);
  return std::move(next.item);
}

void ManagerQueue::Clear() {
  std::deque<Entry> gone;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    gone.swap(m_ahead);
    for (Entry& entry : m_media) gone.push_back(std::move(entry));
    m_media.clear();
  }
  for (const Entry& entry : gone) {
    if (entry.countedBytes != 0) m_bound.Release(entry.countedBytes);
  }
}
