/*
 * Owns its bytes from construction on, so the caller's buffer may go at once.
 */
#include "outside/tamsel/ZyDataBuffer.h"

ZyDataBuffer::ZyDataBuffer(const char* data, uint16_t length, uint16_t type) : m_type(type) {
  if (data != nullptr && length > 0) m_data.assign(data, data + length);
}
