/*
 * Passes UDP datagrams between one client and a service on loopback, losing some and delaying the
 * rest. One thread does the forwarding: it polls both sockets, Take reads what came and drops it
 * or queues it under a due time, and SendDue sends what is due. The poll's time-out is the wait
 * until the earliest queued datagram. SetDown, LostWhileDown and the destructor share state with
 * that thread under mutex_, and the destructor signals wake_ to end the poll.
 */
#include "tests/outside/corvale/LossyForwarder.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <stdexcept>
#include <utility>

#include "tests/support/LoopbackSocket.h"

namespace corvale_test {
namespace {

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

platform::sys::UniqueFd LoopbackSocket() {
  test_support::BoundSocket bound = test_support::BindLoopback(0, "127.0.0.1", SOCK_DGRAM | SOCK_NONBLOCK);
  if (!bound.fd.valid()) throw std::runtime_error("the forwarder cannot bind a loopback socket");
  return std::move(bound.fd);
}

}  // namespace

LossyForwarder::LossyForwarder(std::uint16_t servicePort, LossyPath path, std::uint32_t seed)
    : front_(LoopbackSocket()), back_(LoopbackSocket()), path_(path), random_(seed) {
  const sockaddr_in service = test_support::LoopbackAddress(servicePort);
  // Connecting a UDP socket sends nothing; it fixes the peer, so send needs no address and the
  // kernel passes on only the service's datagrams.
  if (::connect(back_.get(), reinterpret_cast<const sockaddr*>(&service), sizeof service) != 0) {
    throw std::runtime_error("the forwarder cannot reach the service's port");
  }
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ::getsockname(front_.get(), reinterpret_cast<sockaddr*>(&bound), &length);
  port_ = ntohs(bound.sin_port);
  thread_ = std::thread([this] { Run(); });
}

LossyForwarder::~LossyForwarder() {
  {
    std::lock_guard lock(mutex_);
    // Set before the signal: the other way round, the thread could clear the wake-up, find stop_
    // still false and poll with no time-out, and join would hang.
    stop_ = true;
  }
  wake_.Signal();
  thread_.join();
}

void LossyForwarder::SetDown(bool towardService, bool down) {
  std::lock_guard lock(mutex_);
  // Applies when Take reads a datagram; those already queued are still sent.
  down_[towardService] = down;
}

std::uint64_t LossyForwarder::LostWhileDown(bool towardService) const {
  std::lock_guard lock(mutex_);
  return lostWhileDown_[towardService];
}

void LossyForwarder::Run() {
  for (;;) {
    int waitMs = 0;
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
      waitMs = WaitMs(NowMs());
    }
    pollfd fds[3] = {{front_.get(), POLLIN, 0}, {back_.get(), POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
    ::poll(fds, 3, waitMs);
    if (fds[2].revents & POLLIN) wake_.Clear();
    if (fds[0].revents & POLLIN) Take(front_.get(), true);
    if (fds[1].revents & POLLIN) Take(back_.get(), false);
    SendDue(NowMs());
  }
}

void LossyForwarder::Take(int fd, bool towardService) {
  // The cap lets SendDue and the stop check run under a flood; what is left makes the next poll
  // return at once.
  for (int burst = 0; burst < 256; ++burst) {
    std::vector<std::uint8_t> bytes(2048);
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t got = ::recvfrom(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (got < 0) return;
    bytes.resize(static_cast<std::size_t>(got));
    std::lock_guard lock(mutex_);
    if (towardService) {
      client_ = from;
      clientKnown_ = true;
    }
    if (down_[towardService]) {
      ++lostWhileDown_[towardService];
      continue;
    }
    if (std::uniform_real_distribution<double>(0, 1)(random_) < path_.loss) continue;
    const int delay = std::uniform_int_distribution<int>(path_.minDelayMs, path_.maxDelayMs)(random_);
    // Read at 1000 with a delay of 60 is due at 1060; read at 1010 with 20, at 1030, and so goes
    // first.
    queue_.emplace(NowMs() + delay, Queued{towardService, std::move(bytes)});
  }
}

void LossyForwarder::SendDue(std::int64_t nowMs) {
  std::vector<Queued> due;
  sockaddr_in client{};
  bool clientKnown = false;
  {
    // Due datagrams are moved out so that the sends run without the lock.
    std::lock_guard lock(mutex_);
    while (!queue_.empty() && queue_.begin()->first <= nowMs) {
      due.push_back(std::move(queue_.begin()->second));
      queue_.erase(queue_.begin());
    }
    client = client_;
    clientKnown = clientKnown_;
  }
  for (const Queued& q : due) {
    if (q.towardService) {
      ::send(back_.get(), q.bytes.data(), q.bytes.size(), MSG_NOSIGNAL);
    } else if (clientKnown) {
      ::sendto(front_.get(), q.bytes.data(), q.bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&client),
               sizeof client);
    }
  }
}

// The caller holds mutex_.
int LossyForwarder::WaitMs(std::int64_t nowMs) const {
  if (queue_.empty()) return -1;  // until a datagram comes or the destructor wakes us
  const std::int64_t wait = queue_.begin()->first - nowMs;
  // An overdue entry must give 0, as poll takes a negative time-out as no limit: due 1060 at 1070
  // is -10.
  return wait <= 0 ? 0 : static_cast<int>(wait);
}

}  // namespace corvale_test
