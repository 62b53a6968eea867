/*
 * Moves a peer's handshake on one received byte at a time. The caller sizes each receive by
 * Wanted, passes the bytes to Feed, and in the tunnel form calls AnswerSent before the id can be
 * read.
 */
#include "transport/tcp/HandshakeReader.h"

#include "quorix/WireBytes.h"
#include "transport/tcp/TCPHandshake.h"

std::size_t HandshakeReader::Wanted() const {
  switch (m_state) {
    case State::NeedRequest:
      return 1;  // byte by byte: the request's end is found exactly
    case State::NeedId:
      return 4 - m_idHave;
    default:
      return 0;
  }
}

HandshakeReader::State HandshakeReader::Feed(const char* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (m_state == State::NeedRequest) {
      m_request.push_back(data[i]);
      // Tested after each byte, so m_request ends exactly at the first blank line; a request with
      // one more header differs and fails.
      if (m_request.size() >= 4 && m_request.compare(m_request.size() - 4, 4, "\r\n\r\n") == 0) {
        m_state = m_request == kTunnelRequest ? State::SendAnswer : State::Failed;
      } else if (m_request.size() >= kMaxHttpHead) {
        m_state = State::Failed;
      }
    } else if (m_state == State::NeedId) {
      m_id[m_idHave++] = data[i];
      if (m_idHave == 4) {
        m_peerId = GetU32(m_id);
        m_state = State::Done;
      }
    } else {
      break;  // bytes beyond the handshake are not taken
    }
  }
  return m_state;
}

void HandshakeReader::AnswerSent() {
  if (m_state == State::SendAnswer) m_state = State::NeedId;
}
