/*
 * Finds cameras by sending a UDP request from one socket per local IPv4 address and collecting the
 * answers on a thread. Start opens the sockets, starts ReceiveThread and then sends; the receiver
 * gathers valid replies under mutex_ and posts them after releasing it. Close stops a running
 * receiver through stop_ and wake_, joins it and drops the sockets, while a receiver that ended by
 * silence leaves them for later requests. SendSearch and SetNetwork share OpenSockets and
 * SendOnEverySocket, both of which need mutex_ held.
 */
#include "client/devices/net/LanSearch.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>

#include "client/devices/base/WindowMessages.h"
#include "platform/sys/Log.h"

namespace {

// Every socket goes into the receiver's wait set.
constexpr std::size_t kMaxSockets = 64;

// Ends a text field inside its own width, whatever the sender put there.
template <std::size_t N>
void EndTextInField(char (&field)[N]) {
  // A text that fills all N bytes loses its last character.
  field[N - 1] = '\0';
}

void PostReply(platform::msg::TargetHandle listener, std::unique_ptr<LanSearchReply> reply) {
  // wParam carries the record's address for receivers that test it; the
  // payload owns it, so a post that fails frees it.
  const auto address = reinterpret_cast<std::intptr_t>(reply.get());
  // The address is taken before this call because argument order is unspecified: read inside it,
  // the pointer might already have been moved from.
  platform::msg::PostTargetMessage(listener, WM_LAN_SEARCH_REPLY, address, 0,
                                   platform::msg::MakePayload(std::move(reply)));
}

}  // namespace

std::optional<LanSearchReply> ReadLanSearchReply(std::span<const std::uint8_t> datagram) {
  std::optional<LanSearchReply> reply = LanSearchReply::Decode(datagram);
  if (!reply) return std::nullopt;
  // The texts are ended before inet_pton reads one, since it scans up to a NUL and could otherwise
  // run on past the field.
  EndTextInField(reply->deviceKind);
  EndTextInField(reply->address);
  EndTextInField(reply->name);
  in_addr address{};
  if (::inet_pton(AF_INET, reply->address, &address) != 1) return std::nullopt;
  return reply;
}

std::optional<std::string> ReplyIpv4Address(const LanSearchReply& reply) {
  const std::size_t length = ::strnlen(reply.address, sizeof reply.address);
  if (length == sizeof reply.address) return std::nullopt;  // not ended inside its field
  std::string text(reply.address, length);
  in_addr address{};
  if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
  return text;
}

std::string LanAddressText(std::uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", (address >> 24) & 0xFF, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                address & 0xFF);
  return text;
}

// Parses the destinations once. A text that is no IPv4 address is logged and left out; if none
// remains, requests go nowhere and the send methods return 0.
CLanSearch::CLanSearch(LanSearchSettings settings)
    : settings_(std::move(settings)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  for (const std::string& text : settings_.destinations) {
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(settings_.port);
    if (::inet_pton(AF_INET, text.c_str(), &destination.sin_addr) == 1) {
      destinations_.push_back(destination);
      useLoopback_ |= (ntohl(destination.sin_addr.s_addr) >> 24) == 127;
    } else {
      platform::sys::LogWarning("LAN search destination is no IPv4 address: " + text);
    }
  }
}

// Close joins the receiver on both of its paths; destroying a std::thread that is still joinable
// would end the program.
CLanSearch::~CLanSearch() { Close(); }

int CLanSearch::Start(platform::msg::TargetHandle listener) {
  // Joins the previous receiver, so listener_ and stop_ can be set with no thread reading them,
  // and receiver_ can take a new thread.
  Close();
  listener_ = listener;
  stop_ = false;
  if (wake_.valid()) {
    std::uint64_t count = 0;
    // The receiver does not read the event, so the signal of an earlier Close is still in it. Left
    // there, it would make every poll of the new receiver return at once, and the search would
    // never see silence.
    [[maybe_unused]] const ssize_t drained = ::read(wake_.get(), &count, sizeof count);
  }
  {
    // Sockets before the receiver, so that its first wait has them.
    std::lock_guard lock(mutex_);
    OpenSockets();
  }
  // Running before the thread exists: a Stop right after Start stops it.
  running_ = true;
  try {
    receiver_ = std::thread([this] { ReceiveThread(); });
  } catch (const std::system_error&) {
    // No thread will clear the flag in this case, so it is taken back here. The sockets stay open.
    running_ = false;
    return 0;
  }
  // SendSearch locks mutex_ itself, so the lock above has to be released by now.
  SendSearch();
  return 1;
}

void CLanSearch::Stop() { Close(); }

void CLanSearch::Close() {
  if (!running_) {
    // Ended by itself, or never started: the sockets stay for later requests.
    if (receiver_.joinable()) receiver_.join();
    return;
  }
  // Set before the event is signalled, so that the woken receiver sees it. Without an eventfd, the
  // join below lasts until a datagram or the silence time-out ends the poll.
  stop_ = true;
  if (wake_.valid()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
  }
  // Joined before mutex_ is taken, because the receiver needs that lock to finish its round. The
  // sockets are closed only afterwards, so none vanishes under its poll.
  if (receiver_.joinable()) receiver_.join();
  stop_ = false;
  std::lock_guard lock(mutex_);
  sockets_.clear();
}

int CLanSearch::SendSearch() {
  std::lock_guard lock(mutex_);
  // Picks up adapters that came up since the last request. A socket opened while the receiver is
  // already in poll joins its wait set in the next round.
  OpenSockets();
  return SendOnEverySocket([](std::uint32_t local) {
    LanSearchRequest request = LanSearchRequest::Make(kLanSearchCommandSearch);
    request.SetText(request.text1, LanAddressText(local));
    return request;
  });
}

int CLanSearch::SetNetwork(std::uint32_t present, std::uint32_t newAddress, std::uint32_t mask,
                           std::uint32_t gateway, std::uint8_t flag) {
  LanSearchRequest request = LanSearchRequest::Make(kLanSearchCommandSetNetwork);
  request.SetText(request.text1, LanAddressText(present));
  request.SetText(request.text2, LanAddressText(newAddress));
  request.SetText(request.text3, LanAddressText(mask));
  request.SetText(request.text4, LanAddressText(gateway));
  request.flag = flag;
  std::lock_guard lock(mutex_);
  OpenSockets();
  // The same request for every socket, so the local address is ignored.
  return SendOnEverySocket([&request](std::uint32_t) { return request; });
}

// A socket counts once if at least one destination took the whole datagram. The caller sleeps
// under the lock: 3 sockets and 2 destinations with a pause of 50 ms take at least 150 ms.
template <class Build>
int CLanSearch::SendOnEverySocket(const Build& build) {
  int sent = 0;
  for (const Socket& socket : sockets_) {
    if (!socket.handle.valid()) continue;
    const std::array<std::uint8_t, 256> bytes = build(socket.address).Encode();
    bool any = false;
    for (std::size_t i = 0; i < destinations_.size(); ++i) {
      // Cameras that take the first copy are not flooded by the second.
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(settings_.pauseMs));
      const sockaddr_in& to = destinations_[i];
      // |= has no short circuit, so the remaining destinations are still tried after a success.
      any |= ::sendto(socket.handle.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL,
                      reinterpret_cast<const sockaddr*>(&to), sizeof to) == static_cast<ssize_t>(bytes.size());
    }
    sent += any;
  }
  return sent;
}

// Only adds what is missing: addresses that have a working socket keep it, and if the adapters
// cannot be listed the set stays as it is.
void CLanSearch::OpenSockets() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return;
  std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owned(list, ::freeifaddrs);
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An adapter without an address has a null ifa_addr, so that is tested before the family.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || !(entry->ifa_flags & IFF_UP)) continue;
    // The loopback adapter is no LAN: a search goes out on it only when it
    // is sent to a loopback address itself.
    if ((entry->ifa_flags & IFF_LOOPBACK) && !useLoopback_) continue;
    sockaddr_in local = *reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    const std::uint32_t address = ntohl(local.sin_addr.s_addr);
    if (HasSocketFor(address)) continue;
    if (sockets_.size() >= kMaxSockets) break;
    SocketHandle handle(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!handle.valid()) continue;
    const int on = 1;
    // Port 0 lets bind choose a free port.
    local.sin_port = 0;
    // Multicast leaves through this adapter, as broadcast does through the
    // adapter of the bound address.
    if (::setsockopt(handle.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        ::setsockopt(handle.get(), IPPROTO_IP, IP_MULTICAST_IF, &local.sin_addr, sizeof local.sin_addr) != 0 ||
        ::bind(handle.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
      continue;  // left out; the other adapters still search
    }
    try {
      sockets_.push_back({std::move(handle), address});
    } catch (const std::bad_alloc&) {
      return;
    }
  }
}

bool CLanSearch::HasSocketFor(std::uint32_t address) {
  // Drops the sockets the receiver closed after an error, so that their addresses count as missing
  // and OpenSockets makes new ones.
  std::erase_if(sockets_, [](const Socket& socket) { return !socket.handle.valid(); });
  for (const Socket& socket : sockets_) {
    if (socket.address == address) return true;
  }
  return false;
}

void CLanSearch::ReceiveThread() {
  std::vector<pollfd> waits;
  std::vector<std::unique_ptr<LanSearchReply>> replies;
  while (!stop_) {
    // Rebuilt each round from a short lock, so that poll runs without mutex_ and the caller can
    // send meanwhile.
    waits.clear();
    {
      std::lock_guard lock(mutex_);
      for (const Socket& socket : sockets_) {
        if (socket.handle.valid()) waits.push_back({socket.handle.get(), POLLIN, 0});
      }
    }
    // Taken before wake_ is added, so the read loop below covers only sockets.
    const std::size_t socketCount = waits.size();
    if (wake_.valid()) waits.push_back({wake_.get(), POLLIN, 0});
    // The silence time starts anew each round, so any datagram prolongs the search, even one that
    // is no valid reply.
    const int ready = ::poll(waits.data(), waits.size(), settings_.silenceMs);
    if (ready < 0 && errno == EINTR) continue;
    // Tested before the end message, so that a stopped search posts none.
    if (stop_) break;
    // A poll error other than an interruption ends the search like silence does, with the end
    // message.
    if (ready <= 0) {
      platform::msg::PostTargetMessage(listener_, WM_LAN_SEARCH_END, 0, 0);
      break;
    }
    {
      std::lock_guard lock(mutex_);
      for (std::size_t i = 0; i < socketCount; ++i) {
        if (waits[i].revents == 0) continue;
        // Only the receiver closes sockets while it runs, so the descriptor
        // is still the one it waited on.
        auto socket = std::find_if(sockets_.begin(), sockets_.end(),
                                   [fd = waits[i].fd](const Socket& s) { return s.handle.get() == fd; });
        if (socket == sockets_.end()) continue;
        std::array<std::uint8_t, sizeof(LanSearchReply)> datagram{};  // fresh for each datagram
        // A datagram longer than the record is cut to its size. Further ones waiting keep the
        // socket readable, so the next poll returns at once.
        const ssize_t length = ::recv(waits[i].fd, datagram.data(), datagram.size(), MSG_DONTWAIT);
        if (length < 0) {
          // A closed handle is left out of the next wait set; otherwise a lasting error could wake
          // poll again and again.
          if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) socket->handle.Reset();
          continue;
        }
        const auto reply = ReadLanSearchReply(std::span(datagram).first(static_cast<std::size_t>(length)));
        if (!reply) continue;
        try {
          replies.push_back(std::make_unique<LanSearchReply>(*reply));
        } catch (const std::bad_alloc&) {
          // Dropped; the camera answers the next search.
        }
      }
    }
    for (auto& reply : replies) {
      try {
        PostReply(listener_, std::move(reply));
      } catch (const std::bad_alloc&) {
      }
    }
    // The entries were moved from; left in, they would be posted again as empty records in the
    // next round.
    replies.clear();
  }
  // Comes after the end message, so a listener that reacts quickly may still see IsRunning() true.
  // The thread stays joinable until the next Close.
  running_ = false;
}
