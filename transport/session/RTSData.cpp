/*
 * Builds the items that the stream managers queue, copying the caller's bytes so that its buffer
 * need not outlive the call.
 */
#include "transport/session/RTSData.h"

#include "transport/ControlMessage.h"

RTSData::RTSData(const std::string& ip, uint16_t port, uint16_t kind, const char* data, uint16_t length)
    : m_ip(ip), m_port(port), m_kind(kind) {
  if (data != nullptr && length > 0) m_data.assign(data, data + length);
  // A text of 65535 bytes stays without the NUL, because 65536 would wrap to 0 in GetDataLen.
  if (kind == kControlText && m_data.size() < 0xFFFF) m_data.push_back('\0');
}

RTSOutData::RTSOutData(uint32_t dstId, uint16_t substream, const _RTSHead* head, const char* data, uint16_t length,
                       bool block)
    : m_dstId(dstId), m_substream(substream), m_block(block) {
  if (data != nullptr && length > 0) m_data.assign(data, data + length);
  if (head != nullptr && data != nullptr) {
    m_head = *head;
  } else {
    m_head = MakeControlHead(RTS_OCMD, 0, 0, 0);
  }
}
