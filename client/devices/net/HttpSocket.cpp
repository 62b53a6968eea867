/*
 * Carries one GET over plain TCP and keeps the start of the answer, enough to read its status
 * code. Connect resolves and connects, BuildGetRequest fills request_, and SendRequest runs
 * SendAll and then ReadHeader, whose bytes GetStatusCode parses. Where the descriptor is
 * non-blocking, waiting goes through WaitFor, which watches both a deadline and the HttpCancel.
 * The descriptor's mode has to agree with WaitsInPoll(), so Connect, SetNonBlocking and SetCancel
 * each set it again.
 */
#include "client/devices/net/HttpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/sys/Clock.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the present flags first, so that only O_NONBLOCK changes and the other status flags
// survive.
bool SetNonBlockingMode(int fd, bool nonBlocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return ::fcntl(fd, F_SETFL, nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

}  // namespace

// Works on fixed positions, and the size test comes first so that no index runs past a short
// header. "HTTP/1.1 404 Not Found" gives 4 * 100 + 0 * 10 + 4 = 404.
int ReadHttpStatusCode(std::string_view header) {
  // "HTTP/" digit "." digit " " and three digits, then the end of the line.
  if (header.size() < 12 || header.substr(0, 5) != "HTTP/" || !IsDigit(header[5]) || header[6] != '.' ||
      !IsDigit(header[7]) || header[8] != ' ' || !IsDigit(header[9]) || !IsDigit(header[10]) ||
      !IsDigit(header[11])) {
    return 0;
  }
  // A fourth digit, as in "HTTP/1.1 2000", is refused; a header that ends right after the three
  // digits is accepted.
  if (header.size() > 12 && header[12] != ' ' && header[12] != '\r') return 0;
  return (header[9] - '0') * 100 + (header[10] - '0') * 10 + (header[11] - '0');
}

// The sockets poll this event but do not read it, so after one Cancel it stays readable and ends
// later waits too.
HttpCancel::HttpCancel() : event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void HttpCancel::Cancel() {
  // The flag is set before the event, so a thread woken by the event already finds IsCancelled()
  // true.
  cancelled_.store(true);
  if (event_.valid()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(event_.get(), &one, sizeof one);
  }
}

CHttpSocket::~CHttpSocket() { Close(); }

bool CHttpSocket::Create(int addressFamily) {
  if (connected_) return false;
  socket_.Reset(::socket(addressFamily, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket_.valid()) return false;
  family_ = addressFamily;
  nonBlocking_ = false;
  // A new descriptor starts without time-outs, so the remembered ones go too. After a reconnect,
  // which comes through here, SetTimeout and SetNonBlocking have to be called again.
  sendTimeoutMs_ = receiveTimeoutMs_ = 0;
  return true;
}

bool CHttpSocket::Connect(const char* host, int port, int timeoutMs) {
  if (host == nullptr) return false;
  // Close has to come first: it clears connected_, and Create refuses while that is set.
  if (connected_ && !(Close() && Create(family_))) return false;
  if (!socket_.valid() || port < 1 || port > 65535) return false;
  if (cancel_ != nullptr && cancel_->IsCancelled()) return false;
  port_ = port;

  addrinfo hints{};
  hints.ai_family = family_;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host, service.c_str(), &hints, &found) != 0 || found == nullptr) return false;
  sockaddr_storage peer{};
  const socklen_t peerLength = found->ai_addrlen;
  // Copied out because the list is freed before the address is used.
  std::memcpy(&peer, found->ai_addr, std::min<std::size_t>(found->ai_addrlen, sizeof peer));
  ::freeaddrinfo(found);
  char text[INET6_ADDRSTRLEN] = {};
  const void* address = peer.ss_family == AF_INET6
                            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr)
                            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr);
  peerAddress_ = ::inet_ntop(peer.ss_family, address, text, sizeof text) ? text : "";

  // Non-blocking for the connect whatever mode the caller chose, since a blocking connect would
  // heed neither timeoutMs nor the cancel. The chosen mode is set again once connected.
  if (!SetNonBlockingMode(socket_.get(), true)) return false;
  if (::connect(socket_.get(), reinterpret_cast<const sockaddr*>(&peer), peerLength) != 0) {
    if (errno != EINPROGRESS) return false;
    // The time-out counts from here, so time spent resolving the name comes on top of it.
    if (!WaitFor(POLLOUT, platform::sys::TickMs() + std::max(timeoutMs, 0))) return false;
    // Writable also means refused: the socket's own error tells.
    int error = 0;
    socklen_t errorLength = sizeof error;
    if (::getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0 || error != 0) return false;
  }
  if (!SetNonBlockingMode(socket_.get(), WaitsInPoll())) return false;
  connected_ = true;
  return true;
}

// 1500 ms becomes 1 s and 500000 us. The value is also remembered in milliseconds, because the
// kernel's time-outs do not act on poll: SendAll and ReadHeader build their deadlines from the
// remembered one, which must be above 0 for WaitFor to wait at all.
bool CHttpSocket::SetTimeout(int milliseconds, int which) {
  if (!socket_.valid() || milliseconds < 0) return false;
  timeval value{};
  value.tv_sec = milliseconds / 1000;
  value.tv_usec = (milliseconds % 1000) * 1000;
  if (::setsockopt(socket_.get(), SOL_SOCKET, which ? SO_SNDTIMEO : SO_RCVTIMEO, &value, sizeof value) != 0) {
    return false;
  }
  (which ? sendTimeoutMs_ : receiveTimeoutMs_) = milliseconds;
  return true;
}

bool CHttpSocket::SetNonBlocking(int on) {
  if (!socket_.valid()) return true;
  // A watched cancel keeps the descriptor non-blocking even for `on` 0. nonBlocking_ records just
  // the caller's wish, to which SetCancel(nullptr) returns.
  if (!SetNonBlockingMode(socket_.get(), on != 0 || cancel_ != nullptr)) return false;
  nonBlocking_ = on != 0;
  return true;
}

void CHttpSocket::SetCancel(const HttpCancel* cancel) {
  cancel_ = cancel;
  // Before the connection only the pointer is kept; Connect sets the mode at its end.
  if (connected_) SetNonBlockingMode(socket_.get(), WaitsInPoll());
}

// The returned reference is request_ itself, so the next call overwrites it.
const std::string& CHttpSocket::BuildGetRequest(const char* host, const char* path, int* length,
                                                const char* credential, const char* cookie, const char* referer,
                                                int rangeStart, int rangeEnd) {
  request_.clear();
  request_.append("GET ").append(path ? path : "").append(" HTTP/1.1\r\n");
  request_.append("Host:").append(host ? host : "").append("\r\n");
  if (referer) request_.append("Referer:").append(referer).append("\r\n");
  request_.append("Accept:*/*\r\n");
  request_.append("User-Agent:http client\r\n");
  request_.append("Connection:Keep-Alive\r\n");
  if (cookie) request_.append("Set Cookie:0").append(cookie).append("\r\n");
  // Start 100 and end 200 give "bytes=100-200"; start 100 and end 50 give the open range
  // "bytes=100-".
  if (rangeStart > 0) {
    request_.append("Range: bytes=").append(std::to_string(rangeStart)).append("-");
    if (rangeEnd > rangeStart) request_.append(std::to_string(rangeEnd));
    request_.append("\r\n");
  }
  if (credential) request_.append("Authorization: Basic ").append(credential).append("\r\n");
  request_.append("\r\n");
  if (length) *length = static_cast<int>(request_.size());
  return request_;
}

bool CHttpSocket::SendRequest(const char* request, int length) {
  if (!connected_) return false;
  const char* text = request ? request : request_.c_str();
  const std::size_t size = length > 0 ? static_cast<std::size_t>(length) : std::strlen(text);
  // A failed send returns before ReadHeader, so GetStatusCode would still report an earlier
  // request's header; check this result first.
  if (!SendAll(text, size)) return false;
  ReadHeader();
  // Any status code counts as success here, 404 included.
  return headerRead_ && ReadHttpStatusCode(GetResponseHeader()) != 0;
}

bool CHttpSocket::SendAll(const char* data, std::size_t length) {
  // One deadline for the whole send, so a peer that takes a few bytes at a time cannot stretch it.
  const std::int64_t deadline = platform::sys::TickMs() + sendTimeoutMs_;
  std::size_t sent = 0;
  while (sent < length) {
    // May take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into an
    // error instead of a SIGPIPE that could end the process.
    const ssize_t n = ::send(socket_.get(), data + sent, length - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Blocking, the send time-out has passed; non-blocking, wait for room.
    if (n < 0 && WaitsInPoll() && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(POLLOUT, deadline)) continue;
    return false;
  }
  return true;
}

void CHttpSocket::ReadHeader() {
  headerRead_ = false;
  header_.fill(0);
  std::size_t read = 0;
  const std::int64_t deadline = platform::sys::TickMs() + receiveTimeoutMs_;
  while (read < header_.size()) {
    char byte = 0;
    // One byte at a time, so that nothing behind the blank line is taken from the socket.
    const ssize_t n = ::recv(socket_.get(), &byte, 1, 0);
    if (n == 1) {
      header_[read++] = byte;
      if (read >= 4 && std::memcmp(&header_[read - 4], "\r\n\r\n", 4) == 0) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Blocking, the receive time-out has passed; non-blocking, wait for the
    // camera's answer as long.
    if (n < 0 && WaitsInPoll() && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(POLLIN, deadline)) continue;
    break;  // closed, failed or timed out: what was read is the header
  }
  headerLength_ = static_cast<int>(read);
  // Set even when no byte came: GetStatusCode then gives 0 rather than -1.
  headerRead_ = true;
}

bool CHttpSocket::WaitFor(short events, std::int64_t deadline) const {
  for (;;) {
    if (cancel_ != nullptr && cancel_->IsCancelled()) return false;
    const std::int64_t left = deadline - platform::sys::TickMs();
    if (left <= 0) return false;
    // poll skips an entry whose descriptor is -1 and leaves its revents 0, so no cancel needs no
    // special case.
    pollfd wait[2] = {{socket_.get(), events, 0}, {cancel_ != nullptr ? cancel_->WaitFd() : -1, POLLIN, 0}};
    // Without an eventfd to wake it, the wait looks at the flag now and then.
    const bool pollsFlag = cancel_ != nullptr && cancel_->WaitFd() < 0;
    // With 200 ms left and no eventfd this waits 50 ms, then looks at the flag again. The upper
    // bound also keeps the value within poll's int.
    const std::int64_t slice = std::min<std::int64_t>(left, pollsFlag ? 50 : 60'000);
    const int ready = ::poll(wait, 2, static_cast<int>(slice));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return false;
    // Tested before the socket, so a cancel wins when both are ready.
    if (wait[1].revents != 0) return false;
    // Errors and hang-ups count as ready too; the caller's next socket call reports them.
    if (ready > 0) return true;
  }
}

int CHttpSocket::GetStatusCode() const {
  if (!headerRead_) return -1;
  return ReadHttpStatusCode(GetResponseHeader());
}

// A view into header_, valid until the next header read overwrites it.
std::string_view CHttpSocket::GetResponseHeader() const {
  return {header_.data(), headerLength_ > 0 ? static_cast<std::size_t>(headerLength_) : 0};
}

// The header stays, so GetStatusCode still answers after the close.
bool CHttpSocket::Close() {
  if (!socket_.valid()) return true;
  connected_ = false;
  return socket_.Reset();
}
