/*
 * Answers LAN search datagrams over UDP so that clients can find the camera, and takes new network
 * settings the same way. Start binds the socket and starts the thread; Loop reads datagrams and
 * passes each to Handle, which either returns a reply for the sender or nothing. Settings go
 * through CameraState, so a change shows in the next search reply, while the socket stays bound
 * where it was.
 */
#include "sim/camsim/DiscoveryService.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "outside/kerrowin/LanSearchRecords.h"

namespace camsim {
namespace net = kerrowin::net;

DiscoveryService::DiscoveryService(CameraState& state, std::uint16_t devicePort, std::uint16_t httpPort)
    : state_(state), devicePort_(devicePort), httpPort_(httpPort) {}

DiscoveryService::~DiscoveryService() { Stop(); }

bool DiscoveryService::Start(std::string* error) {
  const CameraConfig& config = state_.Config();
  const std::string bindText = config.discoveryAddress.empty() ? config.address : config.discoveryAddress;
  const auto address = net::Ipv4Address(bindText, config.discoveryPort);
  // Shared by the failure paths; it also closes the socket, so a failed Start leaves none open.
  auto fail = [&](const std::string& why) {
    if (error) *error = why + " " + bindText + ":" + std::to_string(config.discoveryPort);
    socket_.Reset();
    return false;
  };
  if (!address) return fail("bad discovery address");
  socket_.Reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket_.valid()) return fail("no socket for");
  // On Linux this lets several UDP sockets that all set it bind the same address and port.
  const int one = 1;
  ::setsockopt(socket_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return fail("cannot bind discovery to");
  }
  // A socket bound to one address does not receive datagrams sent to the group, so joining is of
  // use only when bound to all addresses.
  if (address->sin_addr.s_addr == htonl(INADDR_ANY)) {
    ip_mreq group{};
    ::inet_pton(AF_INET, kLanSearchMulticastGroup, &group.imr_multiaddr);
    group.imr_interface.s_addr = htonl(INADDR_ANY);
    ::setsockopt(socket_.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group);
  }
  port_ = net::PortOf(*net::LocalAddress(socket_.get()));
  thread_ = std::thread([this] { Loop(); });
  return true;
}

void DiscoveryService::Stop() {
  stop_ = true;
  wake_.Signal();
  // Joined before the socket is closed, as the loop still polls and reads that descriptor.
  if (thread_.joinable()) thread_.join();
  socket_.Reset();
}

std::optional<std::array<std::uint8_t, 208>> DiscoveryService::Handle(std::span<const std::uint8_t> datagram) {
  const auto request = LanSearchRequest::Decode(datagram);
  if (!request) return std::nullopt;
  const NetworkSettings network = state_.Network();
  if (request->command == kLanSearchCommandSearch) {
    const CameraConfig& config = state_.Config();
    LanSearchReply reply = LanSearchReply::Make();
    reply.SetDeviceKind("IPCAMERA camsim");
    reply.SetAddress(network.address);
    reply.SetName(config.name);
    LanSearchReply::PutBigEndian(reply.httpPort, httpPort_);
    LanSearchReply::PutBigEndian(reply.devicePort, devicePort_);
    // The field is one byte: 300 channels are reported as 255, and 0 as 1.
    reply.channelCount = static_cast<std::uint8_t>(std::clamp(config.channels, 1, 255));
    return reply.Encode();
  }
  // The first text names the camera meant by its current address; a camera with another address
  // ignores the request. The other three texts are the new address, netmask and gateway, and
  // unless all three parse nothing changes. No reply is sent either way.
  if (request->command == kLanSearchCommandSetNetwork &&
      LanSearchRequest::Text(request->text1) == network.address) {
    NetworkSettings changed;
    changed.address = LanSearchRequest::Text(request->text2);
    changed.netmask = LanSearchRequest::Text(request->text3);
    changed.gateway = LanSearchRequest::Text(request->text4);
    in_addr check{};
    // Only well-formed dotted quads are taken.
    if (::inet_pton(AF_INET, changed.address.c_str(), &check) == 1 &&
        ::inet_pton(AF_INET, changed.netmask.c_str(), &check) == 1 &&
        ::inet_pton(AF_INET, changed.gateway.c_str(), &check) == 1) {
      state_.SetNetwork(changed);
    }
  }
  return std::nullopt;
}

void DiscoveryService::Loop() {
  while (!stop_) {
    pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
    if (::poll(fds, 2, 500) < 0 && errno != EINTR) break;
    if (fds[1].revents) wake_.Clear();
    if (stop_) break;
    if (!(fds[0].revents & POLLIN)) continue;
    // Reads at most 64 datagrams before going back to test stop_, so steady traffic cannot keep
    // the thread from ending.
    for (int i = 0; i < 64; ++i) {
      std::uint8_t buffer[512];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n = ::recvfrom(socket_.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      // The socket is non-blocking, so an empty queue ends the batch here. A length of 0 is a
      // valid empty datagram in UDP, not a closed connection, and goes on to Handle.
      if (n < 0) break;
      if (auto reply = Handle({buffer, static_cast<std::size_t>(n)})) {
        ::sendto(socket_.get(), reply->data(), reply->size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
      }
    }
  }
}

}  // namespace camsim
