#pragma once
// LAN camera discovery: a search request goes out over UDP from one socket
// per local IPv4 address of the adapters that are up (the loopback adapter
// only when a destination is a loopback address), to the multicast group and
// the broadcast address;
// a receiver thread posts every camera reply to a listener as
// WM_LAN_SEARCH_REPLY and WM_LAN_SEARCH_END once the network has stayed
// silent for a while. The same sockets carry the set-network request that
// changes a camera's address.
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "outside/kerrowin/LanSearchRecords.h"
#include "client/devices/net/SocketHandle.h"
#include "platform/msg/MessageTarget.h"

// Where requests go and how long the receiver listens. The defaults are the
// cameras' own; tests and the demo send to loopback addresses or run inside a
// network namespace of their own.
struct LanSearchSettings {
  // Each request goes to every destination in turn, `pauseMs` apart.
  std::vector<std::string> destinations = {kLanSearchMulticastGroup, "255.255.255.255"};
  std::uint16_t port = kLanSearchPort;
  int pauseMs = 50;
  // The search ends when no datagram came for this long.
  int silenceMs = 3100;
};

// A datagram as a camera reply: the record, zero-filled behind a short
// datagram, with every text ended inside its field; nothing when it lacks the
// magic, is no reply (type 1) or does not name a dotted IPv4 address.
std::optional<LanSearchReply> ReadLanSearchReply(std::span<const std::uint8_t> datagram);

// The reply's address text when it is a dotted IPv4 address ended inside its
// field; nothing otherwise. Whoever stores a reply's address checks it here,
// whatever posted the reply.
std::optional<std::string> ReplyIpv4Address(const LanSearchReply& reply);

// "a.b.c.d" of a host-order address, the first part highest.
std::string LanAddressText(std::uint32_t address);

// Thread: the receiver (one per search) waits in poll on the sockets and
// `wake_`, reads one datagram per readable socket per round and posts the
// replies; it ends by itself after `silenceMs` without a datagram (posting
// WM_LAN_SEARCH_END), or when Stop sets `stop_` and signals `wake_`; Stop
// joins it.
//
// Lock: `mutex_` guards `sockets_`. The receiver holds it while it reads, the
// caller's thread while it opens sockets and sends (pauses included); posts are
// made outside it. Start, Stop, SendSearch and SetNetwork are called from one
// thread (the owner's, the user-interface thread).
class CLanSearch {
 public:
  explicit CLanSearch(LanSearchSettings settings = {});
  // Stops the receiver and closes every socket.
  ~CLanSearch();
  CLanSearch(const CLanSearch&) = delete;
  CLanSearch& operator=(const CLanSearch&) = delete;

  // Stops a search that still runs, opens the missing sockets, starts the
  // receiver for `listener` and sends the search. 1, or 0 when the receiver
  // thread could not be started (nothing is sent then).
  int Start(platform::msg::TargetHandle listener);

  // While a search runs: ends its receiver (no end message) and closes every
  // socket. After a search that ended by itself the sockets stay open for
  // later requests.
  void Stop();

  // Sends the search request (command 2) on every socket, each carrying its
  // own local address. The number of sockets it went out on.
  int SendSearch();

  // Sends the set-network request (command 3) on every socket: the camera at
  // `present` takes `newAddress`, `mask` and `gateway` (host-order values, the
  // first part highest). No answer is awaited. The number of sockets it went
  // out on.
  int SetNetwork(std::uint32_t present, std::uint32_t newAddress, std::uint32_t mask, std::uint32_t gateway,
                 std::uint8_t flag);

  // Whether a receiver runs now.
  bool IsRunning() const { return running_.load(); }

 private:
  struct Socket {
    SocketHandle handle;    // closed once it failed
    std::uint32_t address;  // local IPv4 address it is bound to, host order
  };

  // Both under mutex_.
  void OpenSockets();
  bool HasSocketFor(std::uint32_t address);

  // Sends the request that `build` makes for each socket's local address to
  // every destination. Under mutex_.
  template <class Build>
  int SendOnEverySocket(const Build& build);

  void ReceiveThread();
  void Close();

  const LanSearchSettings settings_;
  std::vector<sockaddr_in> destinations_;  // the valid ones of settings_.destinations
  bool useLoopback_ = false;               // a destination is a loopback address

  std::mutex mutex_;
  std::vector<Socket> sockets_;  // guarded by mutex_

  SocketHandle wake_;  // an eventfd; empty when none could be made
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  platform::msg::TargetHandle listener_ = platform::msg::kNoTarget;  // written before the receiver starts
  std::thread receiver_;
};
