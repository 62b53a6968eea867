// The registration server's registry: the node ids it has handed out, each
// with the address the node was seen at, the transport it registered over and
// when. Ids run from 0xFFFF up (below are system nodes), skipping ids in use.
// Kept apart from the transports, so that a router can be added beside it.
//
// Lock: `m_lock` guards the entries and the next id; every operation is
// whole under it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quorix/NodeIds.h"

enum class P2PTransport { Udp, Tcp };

const char* P2PTransportName(P2PTransport transport);

struct P2PRegistration {
  uint32_t id = 0;
  std::string ip;             // the address the node was seen at
  uint16_t port = 0;
  P2PTransport transport = P2PTransport::Udp;
  uint32_t session = 0;       // the TCP server's connection, 0 on UDP
  std::chrono::system_clock::time_point since;
};

class P2PRegistry {
 public:
  static constexpr uint32_t kFirstId = kFirstOrdinaryNodeId;

  // `capacity` 0: no limit.
  explicit P2PRegistry(std::size_t capacity = 0) : m_capacity(capacity) {}

  // A new id for the node, or nothing when the registry is full. An entry
  // still held for the same address and transport is handed back in
  // `replaced` and goes.
  std::optional<P2PRegistration> Register(const std::string& ip, uint16_t port, P2PTransport transport,
                                          uint32_t session, std::optional<P2PRegistration>* replaced = nullptr);
  std::optional<P2PRegistration> Remove(uint32_t id);
  std::optional<P2PRegistration> Find(uint32_t id);
  std::optional<P2PRegistration> FindByAddress(const std::string& ip, uint16_t port, P2PTransport transport);
  std::vector<P2PRegistration> List();
  std::size_t Count();
  bool IsFull();

 private:
  struct Key {
    std::string ip;
    uint16_t port;
    P2PTransport transport;
    bool operator<(const Key& other) const;
  };
  uint32_t NextId();

  const std::size_t m_capacity;
  std::mutex m_lock;
  uint32_t m_next = kFirstId;
  std::map<uint32_t, P2PRegistration> m_entries;
  std::map<Key, uint32_t> m_byAddress;
};
