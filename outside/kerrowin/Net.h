#pragma once
// Small socket helpers shared by the library and the simulated camera: an
// owned descriptor, a wake-up event for poll loops, IPv4 addresses, a connect
// with a time-out that a stop request interrupts, and whole sends.
#include <netinet/in.h>

#include "platform/sys/UniqueFd.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kerrowin::net {

// An owned file descriptor; -1 when empty.
using Fd = platform::sys::UniqueFd;

// An eventfd that poll loops include, so that another thread can wake them.
// Signal() may be called from any thread; Clear() from the waiting one.
class WakeEvent {
 public:
  WakeEvent();
  void Signal();
  void Clear();
  int fd() const { return fd_.get(); }

 private:
  Fd fd_;
};

// An IPv4 address and port, as sockaddr_in.
std::optional<sockaddr_in> Ipv4Address(const std::string& text, std::uint16_t port);
// Literal first, then name resolution (which cannot be interrupted).
std::optional<sockaddr_in> ResolveIpv4(const std::string& host, std::uint16_t port);
std::string AddressText(const sockaddr_in& address);  // "a.b.c.d"
std::uint16_t PortOf(const sockaddr_in& address);

enum class ConnectResult { kConnected, kFailed, kTimedOut, kInterrupted };

// Connects a non-blocking TCP socket; gives up after timeoutMs, or when
// `wake` is signalled while `stop` is set (a wake without stop is cleared and
// the wait goes on). The socket stays non-blocking.
ConnectResult ConnectTcp(const sockaddr_in& address, int timeoutMs, WakeEvent& wake, const std::atomic<bool>& stop,
                         Fd& out);

// A listening TCP socket on the address (port 0: a free port). SO_REUSEADDR on.
Fd ListenTcp(const sockaddr_in& address, int backlog = 64);
// The local address a socket is bound to.
std::optional<sockaddr_in> LocalAddress(int fd);

// Sends every byte of a non-blocking socket, waiting for room with poll for
// at most timeoutMs in all; false on error, on time-out, or when `wake` is
// signalled while `stop` is set (both may be null; a wake without stop is
// cleared and the send goes on).
bool SendAll(int fd, std::span<const std::uint8_t> data, int timeoutMs, WakeEvent* wake,
             const std::atomic<bool>* stop);

void SetNonBlocking(int fd, bool on);

}  // namespace kerrowin::net
