/*
 * Maps whole pages plus a guard page and places the buffer flush against the guard.
 */
#include "transport/tcp/PageBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

PageBuffer::PageBuffer(std::size_t size) : m_size(size) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t pages = (size + page - 1) / page;
  m_mapped = (pages + 1) * page;  // and the guard page after them
  void* mapping = ::mmap(nullptr, m_mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  m_mapping = mapping;
  char* guard = static_cast<char*>(mapping) + pages * page;
  if (::mprotect(guard, page, PROT_NONE) != 0) {
    ::munmap(mapping, m_mapped);
    throw std::bad_alloc();
  }
  // With 4096-byte pages, 5000 bytes take 2 pages and the guard: data starts at 8192 - 5000 =
  // 3192, so it need not be aligned.
  m_data = guard - size;
}

PageBuffer::~PageBuffer() { ::munmap(m_mapping, m_mapped); }
