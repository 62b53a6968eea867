// One WAN manager of the zembrot benchmarks: an EPZembrot whose host is a
// `Host` of the benchmark's, with a single WAN UDP endpoint on a free port.
// It connects to a peer's endpoint, takes router texts as the server would
// hand them, and tells whether it sends on a pipe (the router's set-up step
// reached it).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "quorix/RTSHead.h"
#include "routing/wan/ConPriority.h"
#include "routing/wan/EPZembrot.h"

namespace bench {

template <typename Host>
struct ManagerNode {
  template <typename... HostArgs>
  explicit ManagerNode(uint32_t nodeId, HostArgs&&... hostArgs)
      : id(nodeId), host(std::forward<HostArgs>(hostArgs)...), manager(std::make_unique<EPZembrot>(&host, id, true)) {
    const char list[] = "UDPSize=0";
    manager->SetMonHostInfoList(list, sizeof list - 1);
    manager->SetConPriority(CONPRIORITY_UDP);
    manager->CreateLocalSrv();
    const EPZembrot::Snapshot s = manager->TakeSnapshot();
    port = s.localPorts.empty() ? 0 : s.localPorts.front().port;
  }
  bool Connected(uint32_t peer) { return manager->TakeSnapshot().dstEP.count(peer) != 0; }
  // Connects to a peer's endpoint on 127.0.0.1 and waits until this side
  // knows it.
  bool Connect(uint32_t peer, uint16_t peerPort) {
    _ZYHOSTInfo address;
    address.SetHost("127.0.0.1");
    address.port = peerPort;
    address.type = ZYHOST_UDP_CENTER;
    manager->AddRemoteHostInfo(address, 0, 1, peer, 0);
    if (!manager->CommitRemoteHostInfo(peer, false)) return false;
    for (int i = 0; i < 1000 && !Connected(peer); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Connected(peer);
  }
  // A router text handed to the node as the server would send it.
  void Router(const std::string& text) {
    std::string data(_RTSHead::kSize, '\0');
    const uint16_t code = 101;
    data.append(reinterpret_cast<const char*>(&code), 2);
    data += text;
    _RTSHead head;
    head.SetKind(RTS_OCMD, 0, kRTSProtocolVersion);
    head.SetLength(static_cast<uint16_t>(data.size()));
    head.ToBytes(data.data());
    manager->OnReceiveData(0, 0, head, data.data(), static_cast<uint16_t>(data.size()));
  }
  bool Sending(uint32_t pipe) {
    std::lock_guard<std::recursive_mutex> hold(manager->TableLock());
    return manager->Pipes().Tables().FindPipeRunRountID(pipe);
  }

  uint32_t id;
  Host host;
  std::unique_ptr<EPZembrot> manager;
  uint16_t port = 0;
};

}  // namespace bench
