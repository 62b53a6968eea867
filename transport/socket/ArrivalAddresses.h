// The local address each peer last reached a UDP socket at, for a socket
// bound to every address of its host: an answer to the peer leaves from
// that address, the one the peer expects it from, not from the one the route
// would pick for it.
//
// Bounded: the addresses go into a current table, which becomes the previous
// one when it is full (the previous one is dropped then); a peer heard from
// in the last two tables' time is found. A forgotten peer is answered from
// the route's address, as any socket would answer it.
// Lock: `m_lock` guards both tables (the receive thread notes, any sending
// thread finds).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

class ArrivalAddresses {
 public:
  static constexpr std::size_t kTableSize = 32768;

  // Addresses and ports in network order, as the socket calls give them.
  void Note(uint32_t peerAddress, uint16_t peerPort, uint32_t localAddress);
  std::optional<uint32_t> Find(uint32_t peerAddress, uint16_t peerPort);

 private:
  static uint64_t Key(uint32_t address, uint16_t port) { return (static_cast<uint64_t>(address) << 16) | port; }

  std::mutex m_lock;
  std::unordered_map<uint64_t, uint32_t> m_current;
  std::unordered_map<uint64_t, uint32_t> m_previous;
};
