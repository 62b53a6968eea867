#pragma once
// Small socket helpers shared by the library and the simulated camera: an
// owned descriptor, a wake-up event for poll loops, IPv4 addresses, a connect
// with a time-out that a stop request interrupts, and whole sends.
#include <netinet/in.h>

#include "platform/sys/Ipv4Address.h"
#include "platform/sys/UniqueFd.h"
#include "platform/sys/WakeEvent.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kerrowin::net {

// An owned file descriptor; -1 when empty.
using Fd = platform::sys::UniqueFd;

// The wake-up event of poll loops and the IPv4 address helpers.
using platform::sys::WakeEvent;
using platform::sys::Ipv4Address;
using platform::sys::ResolveIpv4;
using platform::sys::AddressText;
using platform::sys::PortOf;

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
