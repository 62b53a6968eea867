// One substream's byte ring of the sending half.
//
// Frames are appended as records (a 9-byte head and the data, or raw bytes)
// that are never split at the end of the buffer; the pump cuts bytes without
// regard to record borders. When the writer has wrapped to offset 0 while the
// reader is still in the upper segment, the readable bytes end at the end mark
// and go on from offset 0. The buffer is allocated at the first push and freed
// when a cut finds the ring empty.
//
// Lock: `m_lock` guards every field; `m_room` is signalled under it whenever a
// cut frees bytes or the ring is closed. Pushes (the owner's threads) and cuts
// (the pump) may run at the same time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "outside/tamsel/RTSHead.h"

class NStreamBuf {
 public:
  NStreamBuf() : NStreamBuf(0xFFFF) {}
  explicit NStreamBuf(uint32_t capacity) : m_capacity(capacity) {}
  virtual ~NStreamBuf() = default;
  NStreamBuf(const NStreamBuf&) = delete;
  NStreamBuf& operator=(const NStreamBuf&) = delete;

  // Appends the head and `len` bytes as one record; false when it does not fit.
  bool PushDataBuf(const _RTSHead& head, const char* data, uint32_t len);
  // Appends `len` raw bytes as one record.
  bool PushDataBuf(const char* data, uint32_t len);
  // As the head form, waiting up to `ms` milliseconds (0: without limit) for a
  // cut to make room. False when the time passes, the ring is closed, or the
  // record is too large for the ring ever to hold it.
  bool PushDataBufWait(const _RTSHead& head, const char* data, uint32_t len, uint32_t ms);
  // Takes up to `max` (at most 1500) bytes into `dst`; the number taken.
  uint32_t CutDataBuf(char* dst, uint32_t max);
  bool IsEmpty();
  uint32_t GetBufSize();
  uint32_t GetCapacity() const { return m_capacity; }
  // Refuses every later push and wakes waiting pushers.
  void Close();

  void WindowSizeUp(uint16_t) {}
  void WindowSizeDown(uint16_t) {}

 private:
  bool PushLocked(const _RTSHead* head, const char* data, uint32_t len);

  std::mutex m_lock;
  std::condition_variable m_room;
  std::unique_ptr<char[]> m_buffer;
  uint32_t m_write = 0;
  uint32_t m_read = 0;
  const uint32_t m_capacity;
  uint32_t m_endMark = 0;
  uint32_t m_held = 0;
  bool m_wrapped = false;
  bool m_drained = false;
  bool m_closed = false;
};
