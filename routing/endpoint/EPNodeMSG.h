// A queued text message (head text and body bytes) and the queue of the LAN
// manager's work, with a priority lane that comes before the normal lane.
//
// EPNodeMSGPool: each lane is a locked queue of its own; producers on
// transport threads, one consumer thread. Queued messages are owned by the
// pool until popped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "outside/tamsel/ZyOwningQueue.h"

class EPNodeMSG {
 public:
  // Copies the head text and `size` bytes of body. A null head makes an empty
  // message (no body either); a null body gives none.
  EPNodeMSG(const char* head, const char* body, uint16_t size);

  const char* GetEPNodeMSGHead() const { return m_head.c_str(); }
  // The body with a NUL after its last byte; null when there is none.
  const char* GetEPNodeMSGBody() const { return m_hasBody ? m_body.c_str() : nullptr; }
  uint16_t GetEPNodeMSGBodySize() const { return static_cast<uint16_t>(m_body.size()); }

 private:
  std::string m_head;
  std::string m_body;
  bool m_hasBody = false;
};

class EPNodeMSGPool {
 public:
  EPNodeMSGPool() = default;
  virtual ~EPNodeMSGPool() = default;
  EPNodeMSGPool(const EPNodeMSGPool&) = delete;
  EPNodeMSGPool& operator=(const EPNodeMSGPool&) = delete;

  // Appends to the normal lane; null is ignored.
  void PushEPMSG(std::unique_ptr<EPNodeMSG> message);
  // Appends to the priority lane; null is ignored.
  void PushFrontEPMSG(std::unique_ptr<EPNodeMSG> message);
  // The first priority message, else the first normal one, else null.
  std::unique_ptr<EPNodeMSG> PopEPMSG();
  // 1 while any message is queued, else 0.
  int GetPoolSize() const;
  void ClearPool();

 private:
  mutable ZyOwningQueue<EPNodeMSG> m_normal;
  mutable ZyOwningQueue<EPNodeMSG> m_priority;
};
