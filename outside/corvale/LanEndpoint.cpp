/*
 * Carries messages and media between the nodes hosted here and other LAN nodes over one UDP
 * socket. Each local and remote pair has its own link, made on first use and dropped when idle,
 * while sends to every node bypass the links as single datagrams. Incoming datagrams and timer
 * ticks both feed the links, whose events become queued handler calls. Link state changes under
 * mutex_; completions and the queue run after it is released, so they may call back into the
 * endpoint.
 */
#include "outside/corvale/LanEndpoint.h"

#include "outside/corvale/Udp.h"

namespace corvale {

std::shared_ptr<LanEndpoint> LanEndpoint::Create(const std::shared_ptr<Engine>& engine, LanOptions options,
                                                 LanHandler* handler) {
  return std::shared_ptr<LanEndpoint>(new LanEndpoint(engine, std::move(options), handler));
}

LanEndpoint::LanEndpoint(const std::shared_ptr<Engine>& engine, LanOptions options, LanHandler* handler)
    : engine_(engine), options_(std::move(options)), handler_(handler), destinations_(options_.destinations) {}

LanEndpoint::~LanEndpoint() { Close(); }

bool LanEndpoint::Open(std::string* error) {
  const auto engine = engine_.lock();
  if (!engine || !engine->Running()) {
    if (error) *error = "the core is not running";
    return false;
  }
  {
    std::lock_guard lock(socketMutex_);
    // Opening again while the socket is open succeeds without adding a second receiver or ticker.
    if (socket_.valid()) return true;
    socket_ = OpenUdp(options_.address, options_.port, true, error);
    if (!socket_.valid()) return false;
    port_ = BoundPort(socket_.get());
    loopFd_ = socket_.get();
  }
  // The receive thread holds only a weak reference, so it does not keep the endpoint alive; a
  // datagram that arrives after its end is dropped.
  std::weak_ptr<LanEndpoint> weak = weak_from_this();
  if (!engine->Lan().Add(loopFd_, [weak](wire::ByteView bytes, const sockaddr_in& from) {
        if (auto self = weak.lock()) self->OnDatagram(bytes, from);
      })) {
    if (error) *error = "the LAN receive thread does not take the socket";
    std::lock_guard lock(socketMutex_);
    socket_.Reset();
    loopFd_ = -1;
    return false;
  }
  engine->AddTicker(weak);
  return true;
}

// The order matters. Setting closed_ first makes later sends, ticks and datagrams return early,
// and no new link can appear after links_ is cleared. Completions are collected under mutex_ but
// run after it is released, since one that calls back in would otherwise lock the same mutex
// twice.
void LanEndpoint::Close() {
  std::vector<LinkCompletion> completions;
  std::vector<std::uint64_t> owners;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    for (auto& [key, link] : links_) {
      link.link->Close(completions);
      owners.push_back(link.owner);
    }
    links_.clear();
  }
  queue_.Close();
  for (auto& completion : completions) completion();
  int fd = -1;
  {
    // The descriptor is taken out first, then removed from the receive loop, and the socket is
    // closed last. Closing it earlier would let the system give the same number to another file
    // while the loop still uses it.
    std::lock_guard lock(socketMutex_);
    fd = loopFd_;
    loopFd_ = -1;
  }
  if (const auto engine = engine_.lock()) {
    if (fd >= 0) engine->Lan().Remove(fd);
    const bool onMedia = engine->Media().OnMediaThread();
    for (const std::uint64_t owner : owners) engine->Media().CloseOwner(owner, !onMedia);
  }
  std::lock_guard lock(socketMutex_);
  socket_.Reset();
}

void LanEndpoint::AddNode(std::uint32_t node) {
  std::lock_guard lock(mutex_);
  nodes_.insert(node);
}

void LanEndpoint::RemoveNode(std::uint32_t node) {
  std::lock_guard lock(mutex_);
  nodes_.erase(node);
}

bool LanEndpoint::IsLocal(std::uint32_t node) const {
  std::lock_guard lock(mutex_);
  return nodes_.count(node) != 0;
}

bool LanEndpoint::Knows(std::uint32_t node) const {
  std::lock_guard lock(mutex_);
  return known_.count(node) != 0;
}

void LanEndpoint::SetDestinations(std::vector<sockaddr_in> destinations) {
  std::lock_guard lock(mutex_);
  destinations_ = std::move(destinations);
}

void LanEndpoint::SendTo(const sockaddr_in& to, wire::ByteView datagram) {
  std::lock_guard lock(socketMutex_);
  if (socket_.valid()) SendDatagram(socket_.get(), to, datagram);
}

// Destination node 0 in the head marks the datagram as meant for every node. True means the text
// was accepted and a send tried to each destination, not that anything arrived; there is no
// acknowledgement or resend on this path.
bool LanEndpoint::SendEveryone(std::uint32_t local, std::uint16_t app, std::uint8_t flags, wire::ByteView text) {
  if (text.empty() || text.size() > wire::kMaxLanText) return false;
  const wire::Bytes datagram =
      wire::EncodeDatagram(wire::Head{wire::Type::kLan, local, 0}, wire::EncodePayload(wire::Lan{app, flags, text}));
  std::vector<sockaddr_in> destinations;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    // Copied so that the sends run without mutex_ and SetDestinations may replace the list
    // meanwhile.
    destinations = destinations_;
  }
  for (const sockaddr_in& to : destinations) SendTo(to, datagram);
  return true;
}

// A presence announcement is a text for application 0 with the presence flag, and shares the size
// limit of a broadcast.
bool LanEndpoint::Present(std::uint32_t local, wire::ByteView text) {
  return SendEveryone(local, 0, wire::kLanPresence, text);
}

bool LanEndpoint::Broadcast(std::uint32_t local, std::uint16_t app, wire::ByteView text) {
  return SendEveryone(local, app, 0, text);
}

// Finds or makes the link of a pair; the caller holds mutex_. A received datagram passes its
// source address, which also updates an existing link, so replies follow a peer that moved. A
// sender passes null and can only reach a remote already in known_. The returned pointer is good
// only while mutex_ is held, since Tick and Close erase links.
LanEndpoint::Link* LanEndpoint::LinkLocked(std::uint32_t local, std::uint32_t remote, const sockaddr_in* address) {
  const LinkKey key{local, remote};
  auto it = links_.find(key);
  if (it != links_.end()) {
    if (address) it->second.address = *address;
    return &it->second;
  }
  sockaddr_in to{};
  if (address) {
    to = *address;
  } else {
    auto found = known_.find(remote);
    if (found == known_.end()) return nullptr;
    to = found->second;
  }
  const auto engine = engine_.lock();
  // The limit applies to new links only; pairs already linked go on working when the table is
  // full.
  if (!engine || links_.size() >= kMaxLinks) {
    ++counters_.linksRefused;
    return nullptr;
  }
  Link link;
  link.address = to;
  link.owner = engine->NextOwner();
  link.lastHeardMs = NowMs();
  // The link's sends read its current address under the endpoint's lock
  // order (link, then socket); the address itself only changes under mutex_.
  Link* self = nullptr;
  // The entry must be in the map before its PeerLink is made, because the send callback keeps a
  // pointer to it. A pointer to the local variable would dangle once this method returned.
  auto inserted = links_.emplace(key, std::move(link)).first;
  self = &inserted->second;
  self->link = std::make_unique<PeerLink>(
      wire::Head{wire::Type::kPart, local, remote},
      [this, self](wire::ByteView datagram) { SendTo(self->address, datagram); }, options_.link);
  return self;
}

// Node 0 is refused here because a link needs one definite peer. On a refusal before the link is
// reached, done is dropped without being called, so the caller must act on the false result.
bool LanEndpoint::SendBody(std::uint32_t local, std::uint32_t to, wire::ByteView body,
                           std::function<void(bool)> done) {
  std::lock_guard lock(mutex_);
  if (closed_ || to == 0) return false;
  Link* link = LinkLocked(local, to, nullptr);
  return link != nullptr && link->link->SendMessage(body, NowMs(), std::move(done));
}

bool LanEndpoint::SendText(std::uint32_t local, std::uint32_t to, std::uint16_t app, wire::ByteView text) {
  if (text.empty() || text.size() + 3 > wire::kMaxMessage) return false;
  // Text for every node leaves the acknowledged path here and must also meet Broadcast's smaller
  // one-datagram limit.
  if (to == 0) return Broadcast(local, app, text);
  return SendBody(local, to, wire::EncodeBody(wire::AppMessage{app, text}));
}

bool LanEndpoint::SendFrame(std::uint32_t local, std::uint32_t to, std::uint32_t call,
                            const std::vector<wire::ByteView>& blocks) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  Link* link = LinkLocked(local, to, nullptr);
  return link != nullptr && link->link->SendFrame(call, blocks);
}

// Makes the link if there is none yet, so a caller can have the owner number before any traffic
// flows. Numbers from the engine start at 1, which leaves 0 free to mean no link.
std::uint64_t LanEndpoint::OwnerOf(std::uint32_t local, std::uint32_t remote) {
  std::lock_guard lock(mutex_);
  if (closed_) return 0;
  Link* link = LinkLocked(local, remote, nullptr);
  return link ? link->owner : 0;
}

LanCounters LanEndpoint::Counters() const {
  std::lock_guard lock(mutex_);
  return counters_;
}

void LanEndpoint::OnDatagram(wire::ByteView bytes, const sockaddr_in& from) {
  const auto datagram = wire::DecodeDatagram(bytes);
  const std::int64_t now = NowMs();
  std::vector<LinkEvent> events;
  std::vector<LinkCompletion> completions;
  std::uint32_t local = 0;
  std::uint64_t owner = 0;
  // On the LAN the head's token field carries the sending node's id. Zero stands for every node as
  // a destination, so it is not accepted as a sender.
  const std::uint32_t sender = datagram ? datagram->head.token : 0;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    ++counters_.datagramsIn;
    if (!datagram || sender == 0) {
      ++counters_.badDatagrams;
      return;
    }
    // Our own broadcasts come back to us; other nodes of ours are reached
    // through the socket as any other node is.
    if (nodes_.count(sender) != 0 && datagram->head.to == 0) return;
    // Any decodable datagram from a nonzero sender teaches its address, and the latest one wins.
    // This is what lets SendBody and SendFrame open a link to that node later.
    known_[sender] = from;
    if (datagram->head.type == wire::Type::kLan) {
      const auto lan = wire::DecodeLan(datagram->payload);
      if (!lan) {
        ++counters_.badDatagrams;
        return;
      }
      const bool presence = (lan->flags & wire::kLanPresence) != 0;
      std::vector<std::uint32_t> receivers;
      // With local nodes 5 and 7, a datagram to 0 is delivered to both, one to 7 only to 7, and
      // one to 9 to nobody, which counts as bad.
      if (datagram->head.to == 0) {
        receivers.assign(nodes_.begin(), nodes_.end());
      } else if (nodes_.count(datagram->head.to) != 0) {
        receivers.push_back(datagram->head.to);
      }
      if (receivers.empty()) ++counters_.badDatagrams;
      for (const std::uint32_t receiver : receivers) {
        // The text is copied because the decoded view points into the receive buffer, which may be
        // gone when the queue runs the call.
        queue_.Enqueue([this, receiver, sender, app = lan->app, presence,
                        text = wire::Bytes(lan->text.begin(), lan->text.end())] {
          handler_->OnLanText(receiver, sender, app, presence, text);
        });
      }
    } else if (datagram->head.type == wire::Type::kPart || datagram->head.type == wire::Type::kAck ||
               datagram->head.type == wire::Type::kMedia) {
      local = datagram->head.to;
      // Only a datagram addressed to a node hosted here may open a link; passing the source
      // address spares the lookup in known_.
      Link* link = nodes_.count(local) != 0 ? LinkLocked(local, sender, &from) : nullptr;
      if (link == nullptr) {
        ++counters_.badDatagrams;
        return;
      }
      link->lastHeardMs = now;
      owner = link->owner;
      link->link->Receive(*datagram, now, events, completions);
    } else {
      ++counters_.badDatagrams;
      return;
    }
    if (!events.empty()) HandleEvents(local, sender, owner, events);
  }
  // Both run without mutex_, so a completion or handler may send from inside its call.
  for (auto& completion : completions) completion();
  queue_.Drain();
}

// Under mutex_: turns link events into queued handler calls.
void LanEndpoint::HandleEvents(std::uint32_t local, std::uint32_t from, std::uint64_t owner,
                               std::vector<LinkEvent>& events) {
  // In this loop, continue marks an event as delivered to the queue, while break leaves the switch
  // and reaches the unknownBodies count. A body of a known kind that fails to decode is therefore
  // counted too.
  for (LinkEvent& event : events) {
    if (auto* frame = std::get_if<LinkFrame>(&event)) {
      queue_.Enqueue([this, local, from, owner, f = std::move(*frame)]() mutable {
        handler_->OnLanMediaFrame(local, from, owner, std::move(f));
      });
      continue;
    }
    const wire::Bytes& body = std::get<LinkMessage>(event).body;
    switch (wire::BodyKind(body).value_or(static_cast<wire::Kind>(0))) {
      case wire::Kind::kApp:
        if (const auto app = wire::DecodeAppMessage(body)) {
          queue_.Enqueue([this, local, from, number = app->app, text = wire::Bytes(app->text.begin(), app->text.end())] {
            handler_->OnLanText(local, from, number, false, text);
          });
          continue;
        }
        break;
      case wire::Kind::kDial:
        if (auto dial = wire::DecodeDial(body)) {
          queue_.Enqueue([this, local, from, d = std::move(*dial)] { handler_->OnLanDial(local, from, d); });
          continue;
        }
        break;
      case wire::Kind::kHangup:
        if (auto hangup = wire::DecodeHangup(body)) {
          queue_.Enqueue([this, local, from, sid = std::move(hangup->sid)] { handler_->OnLanHangup(local, from, sid); });
          continue;
        }
        break;
      case wire::Kind::kMediaOpen:
        if (auto open = wire::DecodeMediaOpen(body)) {
          queue_.Enqueue(
              [this, local, from, owner, o = std::move(*open)] { handler_->OnLanMediaOpen(local, from, owner, o); });
          continue;
        }
        break;
      case wire::Kind::kMediaClose:
        if (const auto close = wire::DecodeMediaClose(body)) {
          queue_.Enqueue([this, local, from, owner, call = close->call] {
            handler_->OnLanMediaClose(local, from, owner, call);
          });
          continue;
        }
        break;
      case wire::Kind::kMediaChunk:
        if (const auto chunk = wire::DecodeMediaChunk(body)) {
          // A chunk that came as an acknowledged message is wrapped as a frame with one block, so
          // the handler receives media through the same call whichever way it travelled.
          LinkFrame frame;
          frame.call = chunk->call;
          frame.blocks.emplace_back(chunk->data.begin(), chunk->data.end());
          queue_.Enqueue([this, local, from, owner, f = std::move(frame)]() mutable {
            handler_->OnLanMediaFrame(local, from, owner, std::move(f));
          });
          continue;
        }
        break;
    }
    ++counters_.unknownBodies;
  }
}

void LanEndpoint::Tick(std::int64_t nowMs) {
  std::vector<LinkCompletion> completions;
  std::vector<std::uint64_t> idleOwners;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    for (auto it = links_.begin(); it != links_.end();) {
      // Gathered per link, because HandleEvents needs the node pair and owner of the link the
      // events came from.
      std::vector<LinkEvent> events;
      it->second.link->Tick(nowMs, events, completions);
      if (!events.empty()) HandleEvents(it->first.first, it->first.second, it->second.owner, events);
      // Only received datagrams renew lastHeardMs, so sending alone does not keep a link. One
      // heard last at 1000 can go from 1000 + kLinkIdleMs on, but stays while messages are still
      // queued. Later traffic for the pair makes a new link with a new owner number.
      if (nowMs - it->second.lastHeardMs >= kLinkIdleMs && it->second.link->Queued() == 0) {
        idleOwners.push_back(it->second.owner);
        it->second.link->Close(completions);
        it = links_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& completion : completions) completion();
  queue_.Drain();
  if (const auto engine = engine_.lock()) {
    // Devices of the dropped links are closed last, outside mutex_ and after the queue has been
    // drained.
    for (const std::uint64_t owner : idleOwners) engine->Media().CloseOwner(owner, false);
  }
}

}  // namespace corvale
