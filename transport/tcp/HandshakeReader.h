// The TCP server's side of a handshake as a state machine over the bytes a
// peer sends, so that the handshake thread can serve many peers at once and
// never reads past what the handshake owns: later bytes stay in the socket
// for the connection's own reassembly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class HandshakeReader {
 public:
  enum class State : uint8_t {
    NeedRequest,  // tunnel form: reading the request text up to "\r\n\r\n"
    SendAnswer,   // tunnel form: the request matched; the 200 answer is due
    NeedId,       // reading the peer's 4-byte node id
    Done,         // the id is complete
    Failed,       // the request text did not match, or was too long
  };

  explicit HandshakeReader(bool tunnel) : m_state(tunnel ? State::NeedRequest : State::NeedId) {}

  State GetState() const { return m_state; }
  // How many bytes the next receive may take (0 when none is wanted now).
  std::size_t Wanted() const;
  // Takes received bytes (at most Wanted()); answers the new state.
  State Feed(const char* data, std::size_t n);
  // The tunnel answer was sent.
  void AnswerSent();
  uint32_t GetPeerId() const { return m_peerId; }

 private:
  State m_state;
  std::string m_request;
  char m_id[4] = {};
  std::size_t m_idHave = 0;
  uint32_t m_peerId = 0;
};
