/*
 * Opens, accepts and feeds IPv4 TCP sockets without leaving a thread stuck in a wait. ConnectTcp
 * and SendAll work alike: they try the call, then poll the socket together with a wake descriptor
 * until a deadline fixed at the start. A wake ends the wait only if the stop flag is set, so the
 * stopping thread must set the flag before it signals. Failures come back as return values, and
 * sockets opened here close themselves on every failing path.
 */
#include "outside/kerrowin/Net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/sys/Clock.h"

namespace kerrowin::net {
void SetNonBlocking(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

ConnectResult ConnectTcp(const sockaddr_in& address, int timeoutMs, WakeEvent& wake, const std::atomic<bool>& stop,
                         Fd& out) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return ConnectResult::kFailed;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // EINPROGRESS means the handshake goes on in the background; a connect that succeeds at once
    // skips the wait.
    if (errno != EINPROGRESS) return ConnectResult::kFailed;
    const std::int64_t deadline = platform::sys::TickMs() + timeoutMs;
    for (;;) {
      // Worked out anew each round, so signals and bare wakes do not stretch the time-out: 5000 ms
      // with a wake after 2000 polls again for 3000.
      const std::int64_t left = deadline - platform::sys::TickMs();
      if (left <= 0) return ConnectResult::kTimedOut;
      pollfd fds[2] = {{fd.get(), POLLOUT, 0}, {wake.fd(), POLLIN, 0}};
      const int n = ::poll(fds, 2, static_cast<int>(left));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return ConnectResult::kFailed;
      if (fds[1].revents != 0) {
        // Cleared before the flag is read: a stop signalled after the clear wakes the next poll,
        // while the reverse order could lose it.
        wake.Clear();
        if (stop.load()) return ConnectResult::kInterrupted;
      }
      if (fds[0].revents != 0) break;
    }
    // Poll also reports a refused connection as ready, so SO_ERROR decides whether the connect
    // succeeded.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return ConnectResult::kFailed;
  }
  // Turns off Nagle's delay, so small messages leave without waiting for earlier ones to be
  // acknowledged.
  const int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  out = std::move(fd);
  return ConnectResult::kConnected;
}

Fd ListenTcp(const sockaddr_in& address, int backlog) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return {};
  // Must come before bind; it lets a restarted listener take its port while old connections linger
  // in TIME_WAIT.
  const int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
  if (::listen(fd.get(), backlog) != 0) return {};
  return fd;
}

std::optional<sockaddr_in> LocalAddress(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  return address;
}

// On false, part of the data may already be sent, so the stream can no longer be trusted to stand
// at a message boundary.
bool SendAll(int fd, std::span<const std::uint8_t> data, int timeoutMs, WakeEvent* wake,
             const std::atomic<bool>* stop) {
  const std::int64_t deadline = platform::sys::TickMs() + timeoutMs;
  std::size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL turns a peer's hang-up into an error return instead of a SIGPIPE that would end
    // the process.
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    const std::int64_t left = deadline - platform::sys::TickMs();
    if (left <= 0) return false;
    // Poll ignores a descriptor of -1 and reports no events for it, so a null wake is never
    // dereferenced below.
    pollfd fds[2] = {{fd, POLLOUT, 0}, {wake ? wake->fd() : -1, POLLIN, 0}};
    const int r = ::poll(fds, 2, static_cast<int>(left));
    if (r < 0 && errno != EINTR) return false;
    if (fds[1].revents != 0) {
      wake->Clear();
      if (stop == nullptr || stop->load()) return false;
    }
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
  }
  return true;
}

}  // namespace kerrowin::net
