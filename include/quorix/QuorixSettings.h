// Process-wide settings of the transport library's sockets and TCP server.
// Read once per use; a change applies to connects and handshakes that start
// afterwards. Thread-safe.
#pragma once

#include <cstdint>
#include <string>

struct ZyQuorixSettings {
  // A TCP connect whose host does not resolve falls back to the default
  // server's address when the host text contains this name; empty: never.
  std::string defaultServerName;
  std::string defaultServerAddress;
  // Limit of one TCP connect (non-blocking connect and wait).
  uint32_t connectTimeoutMs = 5000;
  // How long the TCP server waits for an accepted peer to present its id
  // (or the tunnel request and id) before it closes the connection.
  uint32_t handshakeTimeoutMs = 10000;
  // Keep-alive probes before a silent peer is given up (5 s idle, 5 s apart).
  int keepAliveCount = 3;
};

ZyQuorixSettings GetQuorixSettings();
void SetQuorixSettings(const ZyQuorixSettings& settings);
