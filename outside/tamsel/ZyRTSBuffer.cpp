/*
 * Copies the caller's bytes into the frame, so the caller's buffer may go afterwards.
 */
#include "outside/tamsel/ZyRTSBuffer.h"

ZyRTSBuffer::ZyRTSBuffer(uint16_t level, const _RTSHead& head, const char* data, uint16_t length, bool block)
    : m_level(level), m_head(head), m_block(block) {
  if (data != nullptr && length > 0) m_data.assign(data, data + length);
}
