// A buffer on pages of its own (anonymous memory, zero-filled): a page
// counts toward the process's memory only once it is written, and every
// page goes back to the system with the buffer, whatever the allocator
// keeps. The last byte ends right before a page that may not be touched, so
// a write past the end faults at once. For a connection's large buffers,
// which a quiet or slow peer barely touches.
#pragma once

#include <cstddef>

class PageBuffer {
 public:
  // The memory mappings one buffer holds (its pages and its guard page),
  // of the process's limited number (vm.max_map_count).
  static constexpr std::size_t kMappings = 2;

  // Throws std::bad_alloc when the pages cannot be had.
  explicit PageBuffer(std::size_t size);
  ~PageBuffer();
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  char* data() { return m_data; }
  const char* data() const { return m_data; }
  std::size_t size() const { return m_size; }
  char& operator[](std::size_t at) { return m_data[at]; }

 private:
  void* m_mapping = nullptr;
  std::size_t m_mapped = 0;
  char* m_data = nullptr;
  std::size_t m_size = 0;
};
