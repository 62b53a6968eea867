/*
 * Every push form ends in `PushLocked`, which chooses where a record goes, and `CutDataBuf` takes
 * bytes out and wakes waiting pushers. `m_held`, not a comparison of offsets, tells whether the
 * ring is empty. The cut that takes the last byte keeps the buffer; the next cut frees it unless a
 * push came in between.
 */
#include "stream/NStreamBuf.h"

#include <chrono>
#include <cstring>
#include <new>

#include "outside/tamsel/Log.h"

namespace {
constexpr uint32_t kMaxCut = 1500;
}

// The caller must hold `m_lock`. A refused push leaves the held bytes as they were.
bool NStreamBuf::PushLocked(const _RTSHead* head, const char* data, uint32_t len) {
  if (m_closed || (data == nullptr && len > 0)) return false;
  const uint64_t n64 = static_cast<uint64_t>(len) + (head != nullptr ? _RTSHead::kSize : 0);
  if (n64 == 0 || n64 >= m_capacity) return false;
  const auto n = static_cast<uint32_t>(n64);

  // Without this restart an empty ring could refuse a record that fits: with capacity 100 and both
  // offsets at 60, 70 bytes fit neither above nor below.
  if (m_held == 0) {
    m_read = m_endMark = m_write = 0;
    m_wrapped = false;
  }
  // The strict comparisons keep the writer from catching up with the reader. With capacity 100,
  // write 80 and read 50, a record of 30 would end at 110, so it goes to offset 0 and the end mark
  // stays at 80.
  if (m_wrapped) {
    if (!(m_write + n < m_read)) return false;
  } else if (m_write + n < m_capacity) {
    // appended in the upper segment
  } else if (n < m_read) {
    m_wrapped = true;
    m_write = 0;
  } else {
    return false;
  }

  if (!m_buffer) {
    m_buffer.reset(new (std::nothrow) char[m_capacity]);
    if (!m_buffer) {
      LOG_Print(LOG_ERROR, __FILE__, "NStreamBuf::PushDataBuf", __LINE__, "malloc fail.");
      return false;
    }
  }
  m_drained = false;
  char* at = m_buffer.get() + m_write;
  if (head != nullptr) {
    head->ToBytes(at);
    at += _RTSHead::kSize;
  }
  if (len > 0) std::memcpy(at, data, len);
  m_write += n;
  m_held += n;
  if (!m_wrapped) m_endMark = m_write;
  return true;
}

bool NStreamBuf::PushDataBuf(const _RTSHead& head, const char* data, uint32_t len) {
  std::lock_guard<std::mutex> hold(m_lock);
  return PushLocked(&head, data, len);
}

bool NStreamBuf::PushDataBuf(const char* data, uint32_t len) {
  std::lock_guard<std::mutex> hold(m_lock);
  return PushLocked(nullptr, data, len);
}

bool NStreamBuf::PushDataBufWait(const _RTSHead& head, const char* data, uint32_t len, uint32_t ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock<std::mutex> hold(m_lock);
  for (;;) {
    // Tried again after each wake-up, since another pusher may have taken the freed room first.
    if (PushLocked(&head, data, len)) return true;
    if (m_closed || static_cast<uint64_t>(len) + _RTSHead::kSize >= m_capacity) return false;
    if (ms == 0) {
      m_room.wait(hold);
    } else if (m_room.wait_until(hold, deadline) == std::cv_status::timeout) {
      return PushLocked(&head, data, len);
    }
  }
}

uint32_t NStreamBuf::CutDataBuf(char* dst, uint32_t max) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_held == 0) {
    m_buffer.reset();
    m_read = m_write = m_endMark = 0;
    m_wrapped = false;
    return 0;
  }
  if (m_drained || dst == nullptr || max == 0 || max > kMaxCut) return 0;

  const char* buffer = m_buffer.get();
  uint32_t taken;
  if (m_read + max <= m_endMark) {
    std::memcpy(dst, buffer + m_read, max);
    m_read += max;
    m_held -= max;
    taken = max;
  } else {
    const uint32_t t = m_endMark - m_read;
    std::memcpy(dst, buffer + m_read, t);
    m_read = m_endMark;
    m_held -= t;
    m_drained = true;
    taken = t;
    // With read 60, end mark 90, write 20 and `max` 40, 30 bytes come from the top and 10 from
    // offset 0; read becomes 10 and the ring is no longer wrapped.
    if (m_wrapped) {
      m_endMark = m_write;
      const uint32_t r = max - t;
      if (m_write > r) {
        std::memcpy(dst + t, buffer, r);
        m_read = r;
        m_held -= r;
        m_drained = false;
        taken = max;
      } else {
        std::memcpy(dst + t, buffer, m_write);
        m_read = m_write;
        m_held -= m_write;
        taken = t + m_write;
      }
      m_wrapped = false;
    }
  }
  if (taken > 0) m_room.notify_all();
  return taken;
}

bool NStreamBuf::IsEmpty() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_held == 0;
}

uint32_t NStreamBuf::GetBufSize() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_held;
}

// Bytes already held can still be cut afterwards.
void NStreamBuf::Close() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_closed = true;
  m_room.notify_all();
}
