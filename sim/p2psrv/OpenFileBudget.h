// How many TCP connections p2psrv can hold. Each takes a descriptor and
// the memory mappings of its buffers, and a process has a limited number of
// both: its soft open-file limit is raised to the hard one, and what the
// descriptors and the mappings (vm.max_map_count) then leave, less those in
// use already and a reserve for the program's own (its transports' sockets,
// wake-ups, the spare descriptor its TCP server keeps for refusals; thread
// stacks, the allocator's arenas, the rings of streams that carry data),
// bounds the connection cap. A cap above that would only let connections
// meet a full table: refused at best, after a handshake.
#pragma once

#include <cstddef>
#include <cstdint>

struct OpenFileBudget {
  uint64_t found = 0;  // the soft open-file limit at start
  uint64_t limit = 0;  // the soft open-file limit now
  uint64_t hard = 0;
  std::size_t open = 0;  // descriptors open when it was taken
  uint64_t maxMaps = 0;  // the mappings a process may hold (0: unknown)
  std::size_t maps = 0;  // mappings held when it was taken
  uint32_t tcpCap = 0;   // the connections allowed (at least 1)
};

// `wantedCap` 0: no cap but the budget's. Each connection takes one
// descriptor and `mapsEach` mappings; `reserve` descriptors and
// `reserveMaps` mappings stay for the rest of the program.
OpenFileBudget RaiseOpenFileLimit(uint32_t wantedCap, std::size_t reserve, std::size_t mapsEach,
                                  std::size_t reserveMaps);
