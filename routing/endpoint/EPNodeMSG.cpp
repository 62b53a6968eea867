/*
 * Copies message texts into owned storage and serves them from two queues, priority before normal.
 */
#include "routing/endpoint/EPNodeMSG.h"

EPNodeMSG::EPNodeMSG(const char* head, const char* body, uint16_t size) {
  if (head == nullptr) return;
  m_head = head;
  if (body == nullptr) return;
  // Copied by size, so NUL bytes inside the body survive; size 0 still counts as a body.
  m_body.assign(body, size);
  m_hasBody = true;
}

void EPNodeMSGPool::PushEPMSG(std::unique_ptr<EPNodeMSG> message) { m_normal.PushBack(std::move(message)); }

// Appends within its lane, so priority messages keep their own order.
void EPNodeMSGPool::PushFrontEPMSG(std::unique_ptr<EPNodeMSG> message) { m_priority.PushBack(std::move(message)); }

std::unique_ptr<EPNodeMSG> EPNodeMSGPool::PopEPMSG() {
  // The lanes lock separately: a priority message pushed just after this check waits for the next
  // pop.
  std::unique_ptr<EPNodeMSG> first = m_priority.PopFront();
  return first != nullptr ? std::move(first) : m_normal.PopFront();
}

int EPNodeMSGPool::GetPoolSize() const { return m_priority.Size() + m_normal.Size() != 0 ? 1 : 0; }

void EPNodeMSGPool::ClearPool() {
  m_priority.Clear();
  m_normal.Clear();
}
