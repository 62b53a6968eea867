// How many TCP connections p2psrv can hold: its soft open-file limit is
// raised to the hard one, and what the descriptors then leave, less those
// open already and a reserve for the program's own (its transports'
// sockets, wake-ups, the spare one its TCP server keeps for refusals),
// bounds the connection cap. A cap above that would only let the accept
// loop meet a full descriptor table.
#pragma once

#include <cstddef>
#include <cstdint>

struct OpenFileBudget {
  uint64_t found = 0;    // the soft limit at start
  uint64_t limit = 0;    // the soft limit now
  uint64_t hard = 0;
  std::size_t open = 0;  // descriptors open when it was taken
  uint32_t tcpCap = 0;   // the connections allowed (at least 1)
};

// `wantedCap` 0: no cap but the descriptors'.
OpenFileBudget RaiseOpenFileLimit(uint32_t wantedCap, std::size_t reserve);
