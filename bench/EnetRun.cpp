// ENet through the same relay: one thread per host services it every
// millisecond; the sender keeps at most about 64 KB queued, as Faldris's ring
// holds, and sends every frame reliable on channel 0. A forwarded run puts a
// forwarding host in a child process between the relay and the receiver: it
// sends every frame it receives on to the receiver, reliable, as a relaying
// server would.
#include <enet/enet.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/Runs.h"
#include "bench/ThreadCpuTotal.h"
#include "bench/support/ChildProcess.h"
#include "stream/testing/UdpRelay.h"

namespace {

// What a peer says with its connect: the forwarder tells the receiver from the sender by it.
constexpr enet_uint32 kSenderConnect = 0;
constexpr enet_uint32 kReceiverConnect = 1;

ENetHost* MakeHost(sockaddr_in& bound, size_t peers = 1) {
  ENetAddress address;
  enet_address_set_host(&address, "127.0.0.1");
  address.port = 0;
  ENetHost* host = enet_host_create(&address, peers, 1, 0, 0);
  if (host == nullptr) throw std::runtime_error("enet_host_create");
  ENetAddress actual;
  enet_socket_get_address(host->socket, &actual);
  bound = UdpSocket::Loopback(actual.port);
  return host;
}

// Runs in the forwarder's child process: a host for the sender and the
// receiver, serviced by a thread of its own until the process ends. Its
// line is the host's port.
bool StartForwarder(std::string* info) {
  sockaddr_in bound{};
  ENetHost* host = MakeHost(bound, 2);
  *info = std::to_string(ntohs(bound.sin_port));
  std::thread([host] {
    ENetPeer* receiver = nullptr;
    ENetEvent event;
    for (;;) {
      while (enet_host_service(host, &event, 1) > 0) {
        if (event.type == ENET_EVENT_TYPE_CONNECT && event.data == kReceiverConnect) receiver = event.peer;
        if (event.type != ENET_EVENT_TYPE_RECEIVE) continue;
        if (receiver != nullptr && event.peer != receiver) {
          enet_peer_send(receiver, 0,
                         enet_packet_create(event.packet->data, event.packet->dataLength, ENET_PACKET_FLAG_RELIABLE));
        }
        enet_packet_destroy(event.packet);
      }
    }
  }).detach();
  return true;
}

}  // namespace

RunResult RunEnet(const Workload& workload, const LinkSetting& link, const EnetPlan& plan) {
  static const bool initialised = enet_initialize() == 0;
  if (!initialised) throw std::runtime_error("enet_initialize");
  RunResult result;
  // The forwarder forks before this run makes threads of its own.
  std::unique_ptr<bench::ChildProcess> forwarder;
  sockaddr_in forwarderAddress{};
  if (plan.forwarded) {
    forwarder = std::make_unique<bench::ChildProcess>(StartForwarder);
    if (!forwarder->Running()) throw std::runtime_error("the ENet forwarder did not start");
    forwarderAddress = UdpSocket::Loopback(static_cast<uint16_t>(std::stoi(forwarder->Info())));
  }
  sockaddr_in senderAddress{}, receiverAddress{};
  ENetHost* sender = MakeHost(senderAddress);
  ENetHost* receiver = MakeHost(receiverAddress);
  UdpRelay relay(senderAddress, plan.forwarded ? forwarderAddress : receiverAddress, link.loss, link.roundTripMs,
                 link.seed);

  ENetAddress relayA;
  enet_address_set_host(&relayA, "127.0.0.1");
  relayA.port = relay.PortA();
  ENetPeer* peer = enet_host_connect(sender, &relayA, 1, kSenderConnect);
  std::atomic<bool> receiverReady{!plan.forwarded};
  if (plan.forwarded) {
    ENetAddress direct;
    enet_address_set_host(&direct, "127.0.0.1");
    direct.port = ntohs(forwarderAddress.sin_port);
    enet_host_connect(receiver, &direct, 1, kReceiverConnect);
  }

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> frames{0};
  ThreadCpuTotal cpu;
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::duration<double>(link.timeLimitSeconds);

  std::thread receiving([&] {
    ENetEvent event;
    while (!stop) {
      while (enet_host_service(receiver, &event, 1) > 0) {
        if (event.type == ENET_EVENT_TYPE_CONNECT) receiverReady = true;
        if (event.type == ENET_EVENT_TYPE_RECEIVE) {
          result.latenciesUs.push_back(
              PayloadLatencyUs(reinterpret_cast<const char*>(event.packet->data), event.packet->dataLength));
          result.deliveredBytes += event.packet->dataLength;
          ++frames;
          enet_packet_destroy(event.packet);
        }
      }
    }
    cpu.AddThisThread();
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
      if (!connected || !receiverReady) continue;
      while (next < workload.sizes.size() && enet_list_size(&peer->outgoingCommands) < 48 &&
             std::chrono::steady_clock::now() < deadline &&
             (plan.framesPerSecond <= 0 ||
              std::chrono::steady_clock::now() >= start + std::chrono::duration<double>(next / plan.framesPerSecond))) {
        payload.assign(workload.sizes[next], 'p');
        StampPayload(payload, next);
        ENetPacket* packet = enet_packet_create(payload.data(), payload.size(), ENET_PACKET_FLAG_RELIABLE);
        enet_peer_send(peer, 0, packet);
        ++next;
      }
      enet_host_flush(sender);
    }
    cpu.AddThisThread();
  });

  while (frames < workload.sizes.size() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.complete = frames == workload.sizes.size();
  stop = true;
  sending.join();
  receiving.join();
  result.cpuSeconds = cpu.Seconds();
  result.wireBytes = relay.BytesSent();
  enet_host_destroy(sender);
  enet_host_destroy(receiver);
  return result;
}
