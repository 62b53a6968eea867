// One pending request of a UDP control worker: a control message that is
// resent until a fitting answer comes or its resends run out. At most one
// per peer address; the worker's table lock guards its table.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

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
};

using ZyPeerAddress = std::pair<std::string, uint16_t>;
using ZyPendingRequests = std::map<ZyPeerAddress, _LeqPacket>;

// One resend pass over the pending requests, in address order: a request
// whose address has no record (`find` answers null) goes, after `missing`;
// one with resends left is sent again, with its payload and zero byte, to
// the record (its address and index) or to the bare address; the others go
// and are handed to `giveUp` with a copy of their record. `send` is
// (ip, port, class, index, payload, n).
template <typename Find, typename Missing, typename Send, typename GiveUp>
void ResendPendingRequests(ZyPendingRequests& requests, Find find, Missing missing, Send send, GiveUp giveUp) {
  for (auto it = requests.begin(); it != requests.end();) {
    _LeqPacket& request = it->second;
    auto* rec = find(request.ip, request.port);
    if (rec == nullptr) {
      missing(request);
      it = requests.erase(it);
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
    it = requests.erase(it);
    giveUp(gone, peer);
  }
}
