/*
 * Runs a single thread that waits in epoll_wait and reads ready sockets in bursts, calling the
 * handler stored for each. Add and Remove change handlers_ from other threads or from a handler,
 * while running_ and idle_ let Remove wait for a call in progress. Stop sets stop_ and signals
 * wake_, which sits in the same epoll set; after that the loop cannot be started again.
 */
#include "outside/corvale/ReceiveLoop.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>

namespace corvale {
namespace {

constexpr int kMaxBurst = 64;  // datagrams read from one socket before the others get a turn

}  // namespace

ReceiveLoop::ReceiveLoop() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
  if (!epoll_.valid()) throw std::runtime_error("epoll_create1 failed");
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = wake_.fd();
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.fd(), &event);
}

ReceiveLoop::~ReceiveLoop() { Stop(); }

void ReceiveLoop::Start() {
  std::lock_guard lock(mutex_);
  if (started_ || stop_) return;
  started_ = true;
  thread_ = std::thread([this] { Run(); });
  // Set while mutex_ is held. Run takes mutex_ before it calls a handler, so OnLoopThread() is
  // already right inside one.
  threadId_ = thread_.get_id();
}

void ReceiveLoop::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.Signal();
  // A handler may call Stop; joining its own thread would never return.
  if (thread_.joinable() && !OnLoopThread()) thread_.join();
}

bool ReceiveLoop::Add(int fd, Handler handler) {
  std::lock_guard lock(mutex_);
  if (stop_) return false;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0) return false;
  handlers_[fd] = std::make_shared<Handler>(std::move(handler));
  return true;
}

void ReceiveLoop::Remove(int fd) {
  std::unique_lock lock(mutex_);
  if (handlers_.erase(fd) == 0) return;
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
  if (OnLoopThread()) return;
  idle_.wait(lock, [&] { return running_ != fd; });
}

void ReceiveLoop::Run() {
  epoll_event events[32];
  std::uint8_t buffer[wire::kMaxDatagram + 1];
  for (;;) {
    const int n = ::epoll_wait(epoll_.get(), events, 32, -1);
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == wake_.fd()) {
        wake_.Clear();
        continue;
      }
      std::shared_ptr<Handler> handler;
      {
        std::lock_guard lock(mutex_);
        if (stop_) break;
        auto it = handlers_.find(fd);
        if (it == handlers_.end()) continue;
        // This copy keeps the handler alive if Remove erases the map entry during the call.
        handler = it->second;
        // Set under the same lock as the lookup, so Remove either erases the entry first or sees
        // running_ and waits.
        running_ = fd;
      }
      // epoll is level-triggered here, so datagrams left after a full burst are reported again by
      // the next wait.
      for (int burst = 0; burst < kMaxBurst; ++burst) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // One byte more than a datagram may have, so that a longer one shows.
        const ssize_t got = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0) {
          if (errno == EINTR) continue;
          break;  // drained (EAGAIN), or an error the next datagram clears
        }
        (*handler)(wire::ByteView(buffer, static_cast<std::size_t>(got)), from);
        std::lock_guard lock(mutex_);
        // After a Remove the descriptor may be closed, so it must not be read again.
        if (handlers_.count(fd) == 0) break;  // removed by its own handler
      }
      {
        std::lock_guard lock(mutex_);
        running_ = -1;
      }
      idle_.notify_all();
    }
    std::lock_guard lock(mutex_);
    if (stop_) break;
  }
  std::lock_guard lock(mutex_);
  running_ = -1;
  idle_.notify_all();
}

}  // namespace corvale
