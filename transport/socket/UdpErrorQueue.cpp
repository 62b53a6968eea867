/*
 * Switches on a UDP socket's error queue and sorts what comes out of it. ReadUdpQueuedError picks
 * the IP_RECVERR record out of a message the caller has already received.
 */
#include "transport/socket/UdpErrorQueue.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netinet/ip_icmp.h>

#include <cerrno>
#include <cstring>

bool EnableUdpErrorQueue(int fd) {
  int on = 1;
  return ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on) == 0;
}

bool IsQueuedIcmpError(int error) {
  switch (error) {
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENONET:
    case EPROTO:
    case EMSGSIZE:
      return true;
    default:
      return false;
  }
}

UdpQueuedError ReadUdpQueuedError(msghdr& message, const sockaddr_in& target, std::string& ip, uint16_t& port) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    // Other ancillary data, such as the arrival address, may come before the error record.
    if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) continue;
    // A cut-off record would be read past its end by the copy below.
    if (c->cmsg_len < CMSG_LEN(sizeof(sock_extended_err))) return UdpQueuedError::kOther;
    sock_extended_err error{};
    std::memcpy(&error, CMSG_DATA(c), sizeof error);
    // Only ICMP port unreachable names a peer, and only if the kernel filled in the whole target
    // address.
    if (error.ee_origin != SO_EE_ORIGIN_ICMP || error.ee_type != ICMP_DEST_UNREACH ||
        error.ee_code != ICMP_PORT_UNREACH || message.msg_namelen < sizeof target) {
      return UdpQueuedError::kOther;
    }
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &target.sin_addr, text, sizeof text);
    // ip and port are written in this case alone; for kOther they keep the caller's values.
    ip = text;
    port = ntohs(target.sin_port);
    return UdpQueuedError::kPortUnreachable;
  }
  return UdpQueuedError::kOther;
}
