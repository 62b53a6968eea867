// The TCP peer handshake and the tunnel exchange, shared by the TCP server
// and client (PROTOCOL.md writes them down).
//
// Plain: the connecting side sends its u32 node id; the accepting side
// answers the answer marker and its own u32 node id (8 bytes).
// Tunnel form of the server: the exact request text, the 200 answer, the
// peer's u32 node id, then the tunnel marker.
#pragma once

#include <cstdint>
#include <string_view>

// Four fixed characters, the same on every node.
inline constexpr char kTCPAnswerMarker[4] = {'Q', 'R', 'X', 'A'};
inline constexpr char kTCPTunnelMarker[4] = {'Q', 'R', 'X', 'T'};

inline constexpr std::string_view kTunnelRequest = "CONNECT 127.0.0.1:10544 HTTP/1.1\r\n\r\n";
inline constexpr std::string_view kTunnelAnswer = "HTTP/1.0 200 connection established\r\n\r\n";

// The longest request text or proxy answer head read before giving up.
inline constexpr std::size_t kMaxHttpHead = 4096;
