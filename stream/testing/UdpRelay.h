// A seeded user-space UDP relay on loopback between two sides. Side A sends
// to PortA() and side B to PortB(); each datagram is dropped, duplicated or
// held back by its direction's LinkProfile (seeded, per direction) and
// otherwise forwarded to the other side after the profile's one-way delay.
// Drop rules take datagrams out by direction, control-message class and
// prefix sequence ("the first class 9 from B"). SwitchSourcePort gives the
// datagrams of one side a new source port at the other, as a NAT that
// rebinds: datagrams sent to the old port are lost from then on. It counts
// every byte the two sides send and the datagrams of each class.
//
// Thread: one relay thread polls both sockets and forwards due datagrams; it
// stops when the relay is destroyed. Lock: `m_lock` guards the rules, the
// counters and a pending port switch; the sockets are the relay thread's,
// except that the switching caller waits for the thread to make the new one.
#pragma once

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "stream/testing/LossyLink.h"
#include "stream/testing/UdpSocket.h"

enum class RelayDirection { AToB, BToA, Both };

// Drops `count` datagrams (-1: every one) that match, after letting `skip`
// matching ones through.
struct RelayDropRule {
  RelayDirection direction = RelayDirection::Both;
  int msgClass = -1;  // the head's class of a control message; -1 any datagram
  int sequence = -1;  // the prefix's sequence number; -1 any
  int skip = 0;
  int count = 1;
};

class UdpRelay {
 public:
  // The same profile both ways. The relay's two sockets are bound to
  // `bindAddress` (host order): loopback, or INADDR_ANY where a test runs it
  // inside a network namespace between two of its interfaces.
  UdpRelay(const sockaddr_in& sideA, const sockaddr_in& sideB, double loss, uint32_t roundTripMs, uint64_t seed,
           uint32_t bindAddress = INADDR_LOOPBACK);
  UdpRelay(const sockaddr_in& sideA, const sockaddr_in& sideB, const LinkProfile& aToB, const LinkProfile& bToA,
           uint64_t seed);
  ~UdpRelay();
  UdpRelay(const UdpRelay&) = delete;
  UdpRelay& operator=(const UdpRelay&) = delete;

  uint16_t PortA() const { return m_portA.load(); }
  uint16_t PortB() const { return m_portB.load(); }
  uint64_t BytesSent();  // by both sides, dropped datagrams included

  void AddDropRule(const RelayDropRule& rule);
  // Lets every datagram through again (a hold made by a rule of count -1 ends).
  void ClearDropRules();
  // Datagrams of a control class seen going one way (-1: stream data).
  uint64_t Seen(bool toB, int msgClass);
  uint64_t DroppedByRules();
  uint64_t DroppedByLoss();  // by the profiles' seeded loss
  // From now on side A's datagrams reach B from a new port (towardB) or side
  // B's reach A from one; returns once the new port is in use.
  void SwitchSourcePort(bool towardB);

 private:
  UdpRelay(const sockaddr_in& sideA, const sockaddr_in& sideB, const LinkProfile& aToB, const LinkProfile& bToA,
           uint64_t seed, uint32_t oneWayUs, uint32_t bindAddress);

  struct Rule {
    RelayDropRule rule;
    int skipped = 0;
    int dropped = 0;
  };
  void Run();
  bool DroppedByRule(bool toB, const std::vector<char>& bytes);

  sockaddr_in m_sideA;
  sockaddr_in m_sideB;
  LinkProfile m_profiles[2];  // [0] A to B, [1] B to A
  uint32_t m_delayUs[2];
  uint64_t m_seed;
  uint32_t m_bindAddress;
  std::unique_ptr<UdpSocket> m_fromA;  // side A sends here; datagrams to A leave from here
  std::unique_ptr<UdpSocket> m_fromB;
  std::atomic<uint16_t> m_portA{0};
  std::atomic<uint16_t> m_portB{0};
  std::atomic<bool> m_running{true};
  std::mutex m_lock;
  std::condition_variable m_switched;
  int m_switchRequest = 0;  // 1 toward B, 2 toward A
  uint64_t m_bytes = 0;
  uint64_t m_ruleDrops = 0;
  uint64_t m_lossDrops = 0;
  std::vector<Rule> m_rules;
  std::array<std::array<uint64_t, 17>, 2> m_seen{};  // [toB][class + 1]
  std::thread m_thread;
};
