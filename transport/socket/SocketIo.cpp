/*
 * Moves bytes over a socket under one deadline for the whole call, not one per chunk. Each
 * function loops over WaitReady and a single non-blocking send or recv until its count or end mark
 * is reached. On failure some bytes may already have been sent or consumed, so the caller can't
 * simply repeat the call.
 */
#include "transport/socket/SocketIo.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

namespace {
using Clock = std::chrono::steady_clock;

// Waits until the socket is ready for `events` or the deadline passes.
bool WaitReady(int fd, short events, Clock::time_point deadline, int abortFd) {
  while (true) {
    // The remainder is worked out anew on each turn, so interrupted polls don't extend the
    // deadline. It is cut to whole milliseconds: 0.6 ms left counts as 0 and times out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd entries[2] = {{fd, events, 0}, {abortFd, POLLIN, 0}};
    const int ready = ::poll(entries, abortFd >= 0 ? 2 : 1, static_cast<int>(left));
    // The abort descriptor wins even when the socket is ready too. With no abort descriptor its
    // entry isn't polled and its revents stays 0. An error or hang-up on the socket also counts as
    // ready, and the following send or recv reports it.
    if (ready > 0) return entries[0].revents != 0 && entries[1].revents == 0;
    if (ready < 0 && errno != EINTR) return false;
  }
}
}  // namespace

bool SendAllWithin(int fd, const char* data, std::size_t n, uint32_t timeoutMs, int abortFd) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::size_t done = 0;
  while (done < n) {
    if (!WaitReady(fd, POLLOUT, deadline, abortFd)) return false;
    // MSG_NOSIGNAL turns a broken connection into an error instead of SIGPIPE; MSG_DONTWAIT keeps
    // a blocking socket from holding the call past the deadline.
    const ssize_t sent = ::send(fd, data + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
    } else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      return false;
    }
  }
  return true;
}

bool RecvExactWithin(int fd, char* data, std::size_t n, uint32_t timeoutMs, int abortFd) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::size_t done = 0;
  while (done < n) {
    if (!WaitReady(fd, POLLIN, deadline, abortFd)) return false;
    const ssize_t got = ::recv(fd, data + done, n - done, MSG_DONTWAIT);
    // A result of 0 is end of stream and is tested before errno, which recv doesn't set in that
    // case.
    if (got > 0) {
      done += static_cast<std::size_t>(got);
    } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      return false;
    }
  }
  return true;
}

bool RecvHttpHeadWithin(int fd, std::string& head, std::size_t max, uint32_t timeoutMs, int abortFd) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  head.clear();
  while (head.size() < max) {
    if (!WaitReady(fd, POLLIN, deadline, abortFd)) return false;
    char byte = 0;
    // One byte at a time, so whatever follows the head stays in the socket for the next reader.
    const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    if (got == 1) {
      head.push_back(byte);
      if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) return true;
    } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      return false;
    }
  }
  return false;
}
