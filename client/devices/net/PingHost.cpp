/*
 * Tests whether a host answers one ICMP echo over IPv4. The name is resolved, an ICMP socket is
 * opened, one echo packet is built and sent, and a loop then reads packets until the matching
 * reply arrives or the deadline passes. The sequence number, and on a raw socket also the
 * identifier, ties the reply to this call. Any failure on the way ends in 0, the same answer as
 * silence.
 */
#include "client/devices/net/PingHost.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "client/devices/net/SocketHandle.h"
#include "platform/sys/Clock.h"

namespace {

constexpr char kEchoPayload[] = "Data Buffer";  // 11 letters and the NUL: 12 bytes

// Takes the first IPv4 result. The address is copied out before the list is freed, since `found`
// owns the memory it lies in.
std::optional<in_addr> ResolveIpv4(const char* host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return std::nullopt;
  const in_addr address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  return address;
}

// One's complement sum over big-endian 16-bit words, an odd last byte counting as the high half of
// a word. Carries are folded back in until none is left: FF FF 00 02 sums to 0x10001, folds to
// 0x0002 and gives 0xFFFD.
std::uint16_t InternetChecksum(const std::uint8_t* data, std::size_t length) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < length; i += 2) sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
  if (length % 2) sum += static_cast<std::uint32_t>(data[length - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

struct IcmpSocket {
  SocketHandle handle;
  bool raw = false;  // a raw socket sees the IP header and every ICMP packet of the host
};

IcmpSocket OpenIcmpSocket() {
  IcmpSocket socket;
  socket.handle.Reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
  if (!socket.handle.valid()) {
    socket.handle.Reset(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
    // Set even when the raw open fails too, so the flag means something only once the handle has
    // been found valid.
    socket.raw = true;
  }
  return socket;
}

// Whether the datagram is the echo reply from `from` to our echo. A ping
// socket gets only replies to its own identifier, which the system sets.
bool IsOurReply(const std::uint8_t* data, std::size_t length, bool raw, std::uint16_t id, std::uint16_t sequence) {
  if (raw) {
    if (length < sizeof(ip)) return false;
    // The low four bits of the first byte count 32-bit words: 0x45 gives 5 * 4 = 20 bytes. The
    // range check below must come before the pointer moves, or `length` could wrap around.
    const std::size_t headerLength = static_cast<std::size_t>(data[0] & 0x0F) * 4;
    if (headerLength < sizeof(ip) || headerLength > length) return false;
    data += headerLength;
    length -= headerLength;
  }
  if (length < ICMP_MINLEN) return false;
  icmphdr reply;
  std::memcpy(&reply, data, sizeof reply);
  // The type test also drops the echo request itself, which a raw socket sees when the host pings
  // its own address.
  if (reply.type != ICMP_ECHOREPLY || ntohs(reply.un.echo.sequence) != sequence) return false;
  return !raw || ntohs(reply.un.echo.id) == id;
}

}  // namespace

int PingHost(const char* host, int timeoutMs) {
  if (host == nullptr) return 0;
  const std::optional<in_addr> target = ResolveIpv4(host);
  if (!target) return 0;
  IcmpSocket socket = OpenIcmpSocket();
  if (!socket.handle.valid()) return 0;

  static std::atomic<std::uint16_t> nextSequence{1};
  // Calls running at once in this process share the same id, so the sequence is what tells their
  // replies apart on raw sockets. It wraps from 65535 to 0.
  const std::uint16_t sequence = nextSequence++;
  const auto id = static_cast<std::uint16_t>(::getpid());
  std::uint8_t echo[sizeof(icmphdr) + sizeof kEchoPayload] = {};
  icmphdr header{};
  header.type = ICMP_ECHO;
  header.un.echo.id = htons(id);
  header.un.echo.sequence = htons(sequence);
  std::memcpy(echo, &header, sizeof header);
  std::memcpy(echo + sizeof header, kEchoPayload, sizeof kEchoPayload);
  // Computed while the checksum field in `echo` is still zero, as the sum requires; the header is
  // then copied in a second time with the result.
  header.checksum = htons(InternetChecksum(echo, sizeof echo));
  std::memcpy(echo, &header, sizeof header);

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = *target;
  if (::sendto(socket.handle.get(), echo, sizeof echo, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
               sizeof to) != static_cast<ssize_t>(sizeof echo)) {
    return 0;
  }
  const std::int64_t deadline = platform::sys::ProcessClock().TickMs() + std::max(timeoutMs, 0);
  for (;;) {
    // Recomputed on each turn, so unrelated packets cannot stretch the wait: with a timeout of
    // 1000, a stray packet after 300 ms leaves about 700. A timeout of zero or less gives up here,
    // after the echo was sent.
    const std::int64_t left = deadline - platform::sys::ProcessClock().TickMs();
    if (left <= 0) return 0;
    pollfd wait{socket.handle.get(), POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return 0;
    std::uint8_t reply[256];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    // Does not block, because poll can report a datagram that the system then discards, and a
    // blocking read would overrun the deadline.
    const ssize_t length = ::recvfrom(socket.handle.get(), reply, sizeof reply, MSG_DONTWAIT,
                                      reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (length < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return 0;
    }
    if (from.sin_addr.s_addr == target->s_addr &&
        IsOurReply(reply, static_cast<std::size_t>(length), socket.raw, id, sequence)) {
      return 1;
    }
  }
}
