#pragma once
// LAN networking: one UDP socket that speaks for one or more local nodes (a
// core has one; the simulated service one per virtual device). It sends
// announcements and messages to every node as single datagrams to its
// destinations, keeps an acknowledged link with each node it talks to, and
// hands what arrives to its handler.
//
// Threads: datagrams arrive on the engine's LAN receive thread; links resend
// and time out on its timer thread. The handler is called through a
// CallbackQueue, in arrival order, one call at a time, never under a lock.
// Lock: mutex_ guards nodes_, known_ and links_; a link's own lock comes after
// it; sends go out under the link's lock.
#include <netinet/in.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "outside/corvale/CallbackQueue.h"
#include "outside/corvale/Engine.h"
#include "outside/corvale/PeerLink.h"
#include "platform/sys/UniqueFd.h"

namespace corvale {

class LanHandler {
 public:
  virtual ~LanHandler() = default;
  // A text for `app` of the local node (presence: an announcement, for every
  // application).
  virtual void OnLanText(std::uint32_t local, std::uint32_t from, std::uint16_t app, bool presence,
                         wire::ByteView text) = 0;
  virtual void OnLanDial(std::uint32_t, std::uint32_t, const wire::Dial&) {}
  virtual void OnLanHangup(std::uint32_t, std::uint32_t, const std::string&) {}
  virtual void OnLanMediaOpen(std::uint32_t, std::uint32_t, std::uint64_t, const wire::MediaOpen&) {}
  virtual void OnLanMediaFrame(std::uint32_t, std::uint32_t, std::uint64_t, LinkFrame) {}
  virtual void OnLanMediaClose(std::uint32_t, std::uint32_t, std::uint64_t, std::uint32_t) {}
};

struct LanOptions {
  std::string address = "0.0.0.0";
  std::uint16_t port = 0;
  std::vector<sockaddr_in> destinations;
  LinkLimits link;
};

struct LanCounters {
  std::uint64_t datagramsIn = 0;
  std::uint64_t badDatagrams = 0;  // do not decode, or for no node of ours
  std::uint64_t unknownBodies = 0;
  std::uint64_t linksRefused = 0;
};

class LanEndpoint : public Ticker, public std::enable_shared_from_this<LanEndpoint> {
 public:
  static constexpr std::size_t kMaxLinks = 512;
  static constexpr int kLinkIdleMs = 120000;

  // `handler` must outlive the endpoint's Close().
  static std::shared_ptr<LanEndpoint> Create(const std::shared_ptr<Engine>& engine, LanOptions options,
                                             LanHandler* handler);
  ~LanEndpoint() override;

  bool Open(std::string* error);
  // No handler call runs after it returns (except the one it is called from).
  void Close();
  std::uint16_t Port() const { return port_; }

  void AddNode(std::uint32_t node);
  void RemoveNode(std::uint32_t node);
  bool IsLocal(std::uint32_t node) const;
  bool Knows(std::uint32_t node) const;
  void SetDestinations(std::vector<sockaddr_in> destinations);

  // Single datagrams to every destination: an announcement, or a text for
  // every node's application. False when too long or closed.
  bool Present(std::uint32_t local, wire::ByteView text);
  bool Broadcast(std::uint32_t local, std::uint16_t app, wire::ByteView text);
  // Acknowledged, to one known node; false for an unknown node.
  bool SendText(std::uint32_t local, std::uint32_t to, std::uint16_t app, wire::ByteView text);
  bool SendBody(std::uint32_t local, std::uint32_t to, wire::ByteView body, std::function<void(bool)> done = {});
  bool SendFrame(std::uint32_t local, std::uint32_t to, std::uint32_t call, const std::vector<wire::ByteView>& blocks);
  // The media owner number of the link between the two nodes; 0 when unknown.
  std::uint64_t OwnerOf(std::uint32_t local, std::uint32_t remote);

  LanCounters Counters() const;
  void Tick(std::int64_t nowMs) override;

 private:
  struct Link {
    sockaddr_in address{};
    std::unique_ptr<PeerLink> link;
    std::uint64_t owner = 0;
    std::int64_t lastHeardMs = 0;
  };
  using LinkKey = std::pair<std::uint32_t, std::uint32_t>;  // local, remote

  LanEndpoint(const std::shared_ptr<Engine>& engine, LanOptions options, LanHandler* handler);
  void OnDatagram(wire::ByteView bytes, const sockaddr_in& from);
  void SendTo(const sockaddr_in& to, wire::ByteView datagram);
  bool SendEveryone(std::uint32_t local, std::uint16_t app, std::uint8_t flags, wire::ByteView text);
  Link* LinkLocked(std::uint32_t local, std::uint32_t remote, const sockaddr_in* address);
  void HandleEvents(std::uint32_t local, std::uint32_t from, std::uint64_t owner, std::vector<LinkEvent>& events);

  const std::weak_ptr<Engine> engine_;
  const LanOptions options_;
  LanHandler* const handler_;
  CallbackQueue queue_;

  mutable std::mutex mutex_;
  std::set<std::uint32_t> nodes_;
  std::map<std::uint32_t, sockaddr_in> known_;
  std::map<LinkKey, Link> links_;
  std::vector<sockaddr_in> destinations_;
  LanCounters counters_;
  bool closed_ = false;

  std::mutex socketMutex_;
  platform::sys::UniqueFd socket_;
  int loopFd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace corvale
