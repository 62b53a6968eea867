// Fuzz target: the proxies' answers as the TCP client reads them: the HTTP
// answer head through a socket (read byte by byte up to "\r\n\r\n"), its
// status test, and the SOCKS5 connect reply's length by its address type.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "transport/tcp/TCPHandshake.h"
#include "transport/tcp/ProxyExchange.h"
#include "transport/socket/SocketIo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)HttpAnswerAccepted(text);
  if (size >= 5) {
    const auto length = Socks5ReplyLength(data);
    if (length && (*length < 7 || *length > 4 + 1 + 255 + 2)) std::abort();
  }
  int fds[2];
  if (size > 60000 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  if (size > 0 && ::send(fds[1], data, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) {
    ::close(fds[0]);
    ::close(fds[1]);
    return 0;
  }
  ::shutdown(fds[1], SHUT_WR);
  std::string head;
  if (RecvHttpHeadWithin(fds[0], head, kMaxHttpHead, 1000)) {
    if (head.size() < 4 || head.size() > kMaxHttpHead || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
      std::abort();
    }
    (void)HttpAnswerAccepted(head);
  } else if (head.size() > kMaxHttpHead) {
    std::abort();
  }
  ::close(fds[0]);
  ::close(fds[1]);
  return 0;
}
