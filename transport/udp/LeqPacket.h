// One pending request of a UDP control worker: a control message that is
// resent until a fitting answer comes or its resends run out, and the table
// of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "outside/tamsel/ZyCmdPacket.h"

struct _LeqPacket {
  uint16_t cmd = 0;        // the message class sent
  std::vector<char> data;  // the payload text and a zero byte; empty without payload
  std::string ip;          // where it goes
  uint16_t port = 0;
  uint16_t sent = 0;       // resends so far
  uint16_t maxSends = 8;   // resends allowed
  uint8_t viaRecord = 0;   // 1: resent to the peer record there (its index); 0: to the bare address

  // The payload length with its zero byte (0 without payload).
  uint16_t GetLength() const { return static_cast<uint16_t>(data.size()); }
  // Makes `text` the payload, with its zero byte.
  void SetText(const ZyCmdPacket& text) {
    const std::string bytes = text.PacketToString();
    data.assign(bytes.begin(), bytes.end());
    data.push_back('\0');
  }
};

using ZyPeerAddress = std::pair<std::string, uint16_t>;

// The pending requests of one control worker, at most one per address (a
// request filed at an address replaces the one there), in address order.
// No lock of its own: the worker's table lock guards it together with the
// worker's peer table, so that a record and its request come and go under
// one lock.
class ZyPendingRequests {
 public:
  // Files `request` under its own address.
  void Put(_LeqPacket request) {
    ZyPeerAddress address{request.ip, request.port};
    m_requests[std::move(address)] = std::move(request);
  }
  // The request at `address`, or null.
  _LeqPacket* Find(const ZyPeerAddress& address) {
    auto found = m_requests.find(address);
    return found == m_requests.end() ? nullptr : &found->second;
  }
  // A copy of the request at `address`; false without one.
  bool Find(const ZyPeerAddress& address, _LeqPacket& out) const {
    auto found = m_requests.find(address);
    if (found == m_requests.end()) return false;
    out = found->second;
    return true;
  }
  void Remove(const ZyPeerAddress& address) { m_requests.erase(address); }
  // The request at `from` follows its peer to `to`, its own address with it;
  // false when `from` has none.
  bool Readdress(const ZyPeerAddress& from, const ZyPeerAddress& to) {
    auto found = m_requests.find(from);
    if (found == m_requests.end()) return false;
    _LeqPacket moved = std::move(found->second);
    m_requests.erase(found);
    moved.ip = to.first;
    moved.port = to.second;
    m_requests[to] = std::move(moved);
    return true;
  }
  void Clear() { m_requests.clear(); }
  std::size_t Size() const { return m_requests.size(); }

  template <typename F, typename M, typename S, typename G>
  friend void ResendPendingRequests(ZyPendingRequests& requests, F find, M missing, S send, G giveUp);

 private:
  std::map<ZyPeerAddress, _LeqPacket> m_requests;
};

// One resend pass over the pending requests, in address order: a request
// whose address has no record (`find` answers null) goes, after `missing`;
// one with resends left is sent again, with its payload and zero byte, to
// the record (its address and index) or to the bare address; the others go
// and are handed to `giveUp` with a copy of their record. `send` is
// (ip, port, class, index, payload, n).
template <typename Find, typename Missing, typename Send, typename GiveUp>
void ResendPendingRequests(ZyPendingRequests& requests, Find find, Missing missing, Send send, GiveUp giveUp) {
  auto& table = requests.m_requests;
  for (auto it = table.begin(); it != table.end();) {
    _LeqPacket& request = it->second;
    auto* rec = find(request.ip, request.port);
    if (rec == nullptr) {
      missing(request);
      it = table.erase(it);
      continue;
    }
    if (request.sent < request.maxSends) {
      ++request.sent;
      const char* payload = request.data.empty() ? nullptr : request.data.data();
      const auto cmd = static_cast<uint8_t>(request.cmd);
      if (request.viaRecord) {
        send(rec->ip, rec->port, cmd, rec->connIndex, payload, request.data.size());
      } else {
        send(request.ip, request.port, cmd, static_cast<uint16_t>(0), payload, request.data.size());
      }
      ++it;
      continue;
    }
    const _LeqPacket gone = std::move(request);
    const auto peer = *rec;
    it = table.erase(it);
    giveUp(gone, peer);
  }
}
