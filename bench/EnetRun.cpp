// ENet through the same relay: one thread per host services it every
// millisecond; the sender keeps at most about 64 KB queued, as Faldris's ring
// holds, and sends every frame reliable on channel 0.
#include <enet/enet.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "bench/Runs.h"
#include "stream/testing/UdpRelay.h"

namespace {

ENetHost* MakeHost(sockaddr_in& bound) {
  ENetAddress address;
  enet_address_set_host(&address, "127.0.0.1");
  address.port = 0;
  ENetHost* host = enet_host_create(&address, 1, 1, 0, 0);
  if (host == nullptr) throw std::runtime_error("enet_host_create");
  ENetAddress actual;
  enet_socket_get_address(host->socket, &actual);
  bound = UdpSocket::Loopback(actual.port);
  return host;
}

}  // namespace

RunResult RunEnet(const Workload& workload, const LinkSetting& link) {
  static const bool initialised = enet_initialize() == 0;
  if (!initialised) throw std::runtime_error("enet_initialize");
  RunResult result;
  sockaddr_in senderAddress{}, receiverAddress{};
  ENetHost* sender = MakeHost(senderAddress);
  ENetHost* receiver = MakeHost(receiverAddress);
  UdpRelay relay(senderAddress, receiverAddress, link.loss, link.roundTripMs, link.seed);

  ENetAddress relayA;
  enet_address_set_host(&relayA, "127.0.0.1");
  relayA.port = relay.PortA();
  ENetPeer* peer = enet_host_connect(sender, &relayA, 1, 0);

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> frames{0};
  std::mutex cpuLock;
  double cpu = 0;
  auto addCpu = [&] {
    std::lock_guard<std::mutex> hold(cpuLock);
    cpu += ThreadCpuSeconds();
  };
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::duration<double>(link.timeLimitSeconds);

  std::thread receiving([&] {
    ENetEvent event;
    while (!stop) {
      while (enet_host_service(receiver, &event, 1) > 0) {
        if (event.type == ENET_EVENT_TYPE_RECEIVE) {
          result.latenciesUs.push_back(
              PayloadLatencyUs(reinterpret_cast<const char*>(event.packet->data), event.packet->dataLength));
          result.deliveredBytes += event.packet->dataLength;
          ++frames;
          enet_packet_destroy(event.packet);
        }
      }
    }
    addCpu();
  });

  std::thread sending([&] {
    bool connected = false;
    uint32_t next = 0;
    std::vector<char> payload;
    ENetEvent event;
    while (!stop) {
      while (enet_host_service(sender, &event, 1) > 0) {
        if (event.type == ENET_EVENT_TYPE_CONNECT) connected = true;
        if (event.type == ENET_EVENT_TYPE_DISCONNECT) connected = false;
      }
      if (!connected) continue;
      while (next < workload.sizes.size() && enet_list_size(&peer->outgoingCommands) < 48 &&
             std::chrono::steady_clock::now() < deadline) {
        payload.assign(workload.sizes[next], 'p');
        StampPayload(payload, next);
        ENetPacket* packet = enet_packet_create(payload.data(), payload.size(), ENET_PACKET_FLAG_RELIABLE);
        enet_peer_send(peer, 0, packet);
        ++next;
      }
      enet_host_flush(sender);
    }
    addCpu();
  });

  while (frames < workload.sizes.size() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.complete = frames == workload.sizes.size();
  stop = true;
  sending.join();
  receiving.join();
  result.cpuSeconds = cpu;
  result.wireBytes = relay.BytesSent();
  enet_host_destroy(sender);
  enet_host_destroy(receiver);
  return result;
}
