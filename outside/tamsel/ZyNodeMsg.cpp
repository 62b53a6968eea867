/*
 * Each constructor fills one kind of message and leaves the other kind's fields at their defaults,
 * so a status message reads as null data of length 0.
 */
#include "outside/tamsel/ZyNodeMsg.h"

ZyNodeMsg::ZyNodeMsg(uint16_t type, uint32_t epid, uint16_t level, const _RTSHead& head, const char* data,
                     uint16_t length)
    : m_type(type), m_epid(epid), m_level(level), m_head(head) {
  if (data != nullptr && length > 0) m_data.assign(data, data + length);
}

ZyNodeMsg::ZyNodeMsg(uint16_t type, uint32_t epid, uint32_t dstId, uint32_t status)
    : m_type(type), m_epid(epid), m_dstId(dstId), m_status(status) {}
