// The ICMP errors a UDP socket's sends drew, read from the socket's error
// queue (IP_RECVERR) with the address each failed datagram went to. Without
// the queue an unconnected socket hears nothing of them; with it, a pending
// error also fails the socket's next send or receive, whoever that is for,
// so callers take such a failure as "read the queue", not as their own.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Turns the queue on; false when the system refuses.
bool EnableUdpErrorQueue(int fd);

// Whether `error` (an errno) is one a queued ICMP error hands to a send or
// receive that did not cause it.
bool IsQueuedIcmpError(int error);

// Room for the ancillary data of one queued error: the error and whatever
// else the socket asks its messages to carry (the arrival address).
inline constexpr std::size_t kUdpErrorControlSize = 256;

enum class UdpQueuedError { kNone, kPortUnreachable, kOther };
// One entry taken off the queue (recvmsg with MSG_ERRQUEUE into `message`,
// whose name is `target`): kPortUnreachable with the address and port the
// datagram went to, kOther for any other entry.
UdpQueuedError ReadUdpQueuedError(msghdr& message, const sockaddr_in& target, std::string& ip, uint16_t& port);
