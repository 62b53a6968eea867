/*
 * Serves a small camera web interface from one thread: a poll loop accepts clients, collects each
 * request head, sends one short plain-text answer and closes. Each connection is a state machine
 * that Step advances on poll events or on its deadline: reading, perhaps delaying, then writing,
 * or held silent when that fault is set. A complete head is parsed and its credentials are checked
 * before a command changes the shared CameraState. The fault settings are looked up once per head,
 * at the moment it is complete.
 */
#include "sim/camsim/HttpService.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>

#include "platform/sys/AsciiText.h"
#include "platform/sys/Clock.h"

extern "C" {
#include <libavutil/base64.h>
}

namespace camsim {
namespace net = kerrowin::net;
namespace {

// The closing blank line counts too: a head that is exactly 4096 bytes long with it is accepted,
// one of 4097 is refused.
constexpr std::size_t kMaxHead = 4096;
// Clients send their whole head at once; one that dawdles holds nobody up,
// but is not waited for long either.
constexpr int kHeadTimeoutMs = 1000;
constexpr int kWriteTimeoutMs = 2000;
// Below the usual limit of 1024 descriptors, leaving room for the camera's other sockets.
constexpr std::size_t kMaxConnections = 768;
// Silent connections have no deadline, so this cap is what keeps them from filling the connection
// table.
constexpr std::size_t kMaxSilent = 64;

// A header's name or value without the blanks around it; a stray '\r' at its
// end goes with them.
std::string_view HeaderText(std::string_view text) {
  text = platform::sys::TrimBlanks(text);
  while (!text.empty() && text.back() == '\r') text = platform::sys::TrimBlanks(text.substr(0, text.size() - 1));
  return text;
}

// The body is the reason and a newline, so "OK" gives a Content-Length of 3. A header passed in
// extraHeaders must bring its own "\r\n", as the Connection line follows it directly.
std::string Response(int status, const char* reason, const std::string& extraHeaders = {}) {
  const std::string body = std::string(reason) + "\n";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: text/plain\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" + extraHeaders + "Connection: close\r\n\r\n" + body;
}

// The value of one query parameter (no percent decoding: the commands carry none).
std::optional<std::string> QueryValue(const std::string& query, const std::string& name) {
  std::size_t pos = 0;
  // After the last pair end is the query's size and pos becomes one more, which ends the loop; an
  // empty query makes a single pass.
  while (pos <= query.size()) {
    const std::size_t end = std::min(query.find('&', pos), query.size());
    const std::string pair = query.substr(pos, end - pos);
    const std::size_t eq = pair.find('=');
    // The first pair with the name wins. A pair without '=' is passed over, while "newdate=" gives
    // an empty value rather than none.
    if (eq != std::string::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
    pos = end + 1;
  }
  return std::nullopt;
}

// "%d/%d/%d" or "%d:%d:%d" with the given digit counts.
bool MatchesPattern(const std::string& text, char separator, int first, int second, int third) {
  const int widths[3] = {first, second, third};
  std::size_t pos = 0;
  for (int part = 0; part < 3; ++part) {
    for (int i = 0; i < widths[part]; ++i, ++pos) {
      if (pos >= text.size() || !std::isdigit(static_cast<unsigned char>(text[pos]))) return false;
    }
    if (part < 2) {
      if (pos >= text.size() || text[pos] != separator) return false;
      ++pos;
    }
  }
  // Nothing may follow the third group: "2024/01/011" fails with widths 4, 2 and 2.
  return pos == text.size();
}

}  // namespace

std::optional<HttpRequest> ParseHttpRequest(const std::string& head) {
  const std::size_t lineEnd = head.find("\r\n");
  if (lineEnd == std::string::npos) return std::nullopt;
  const std::string line = head.substr(0, lineEnd);
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
  // In "GET /a HTTP/1.1" the spaces are at 3 and 6, and the version must start right after the
  // second. "GET /a b HTTP/1.1" is refused, since "b HTT" stands there.
  if (sp2 == std::string::npos || line.compare(sp2 + 1, 5, "HTTP/") != 0) return std::nullopt;
  HttpRequest request;
  request.method = line.substr(0, sp1);
  request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  if (request.method.empty() || request.target.empty()) return std::nullopt;
  std::size_t pos = lineEnd + 2;
  while (pos < head.size()) {
    const std::size_t end = head.find("\r\n", pos);
    // An empty line closes the head; a last line without its "\r\n" is ignored.
    if (end == std::string::npos || end == pos) break;
    const std::string_view header = std::string_view(head).substr(pos, end - pos);
    const std::size_t colon = header.find(':');
    if (colon != std::string::npos &&
        platform::sys::EqualsIgnoringAsciiCase(HeaderText(header.substr(0, colon)), "authorization")) {
      // A repeated header overwrites the earlier value, so the last one counts.
      request.authorization = HeaderText(header.substr(colon + 1));
    }
    pos = end + 2;
  }
  return request;
}

std::optional<std::pair<std::string, std::string>> ParseBasicCredential(const std::string& value) {
  // A value shorter than six characters fails here, which keeps the substr(6) below within its
  // range.
  if (!platform::sys::EqualsIgnoringAsciiCase(std::string_view(value).substr(0, 6), "basic ")) return std::nullopt;
  const std::string encoded(HeaderText(std::string_view(value).substr(6)));
  if (encoded.empty() || encoded.size() > 1024) return std::nullopt;
  // Four base64 characters hold three bytes, so the longest accepted text, 1024 characters, needs
  // 768 bytes; one more is spare.
  std::vector<std::uint8_t> decoded(AV_BASE64_DECODE_SIZE(encoded.size()) + 1);
  const int n = av_base64_decode(decoded.data(), encoded.c_str(), static_cast<int>(decoded.size()));
  if (n <= 0) return std::nullopt;
  const std::string text(reinterpret_cast<const char*>(decoded.data()), static_cast<std::size_t>(n));
  // The split is at the first colon, so a password may contain colons but a user name may not:
  // "a:b:c" gives "a" and "b:c".
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  return std::make_pair(text.substr(0, colon), text.substr(colon + 1));
}

bool ValidCameraDateTime(const std::string& date, const std::string& time) {
  // The patterns come first because the fixed offsets below rely on them: with digits assured in
  // those places, std::stoi cannot throw.
  if (!MatchesPattern(date, '/', 4, 2, 2) || !MatchesPattern(time, ':', 2, 2, 2)) return false;
  const auto number = [](const std::string& text, std::size_t pos, std::size_t length) {
    return std::stoi(text.substr(pos, length));
  };
  const int year = number(date, 0, 4), month = number(date, 5, 2), day = number(date, 8, 2);
  const int hour = number(time, 0, 2), minute = number(time, 3, 2), second = number(time, 6, 2);
  if (year < 1970 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return false;
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2000 is a leap year because it divides by 400; 2100 divides by 100 only, so its February keeps
  // 28 days.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

HttpService::HttpService(CameraState& state) : state_(state) {}

HttpService::~HttpService() { Stop(); }

bool HttpService::Start(std::string* error) {
  const CameraConfig& config = state_.Config();
  const auto address = net::Ipv4Address(config.address, config.httpPort);
  // The listening queue holds as many clients as the table, so a burst of
  // connects is never left to the kernel's one-second SYN resend while the
  // loop catches up.
  if (address) listener_ = net::ListenTcp(*address, static_cast<int>(kMaxConnections));
  // An address that does not parse skips ListenTcp, so both kinds of failure are reported here.
  if (!listener_.valid()) {
    if (error) *error = "cannot listen on " + config.address + ":" + std::to_string(config.httpPort);
    return false;
  }
  net::SetNonBlocking(listener_.get(), true);  // the loop accepts until none waits
  // Read back from the socket, because with a configured port of 0 the system picks the number.
  port_ = net::PortOf(*net::LocalAddress(listener_.get()));
  thread_ = std::thread([this] { Loop(); });
  return true;
}

void HttpService::Stop() {
  stop_ = true;
  // Ends a poll in progress, which could otherwise last up to 500 ms.
  wake_.Signal();
  if (thread_.joinable()) thread_.join();
  // Closed only after the join, since the loop polls this descriptor and accepts from it.
  listener_.Reset();
}

void HttpService::Loop() {
  while (!stop_) {
    const std::int64_t now = platform::sys::TickMs();
    std::vector<pollfd> fds = {{wake_.fd(), POLLIN, 0}, {listener_.get(), 0, 0}};
    // A full table leaves new connections waiting in the listening queue.
    if (connections_.size() < kMaxConnections) fds[1].events = POLLIN;
    // The poll lasts at most 500 ms, less when a deadline is nearer; one already past makes the
    // wait 0.
    std::int64_t wait = 500;
    for (const Connection& connection : connections_) {
      short events = 0;
      switch (connection.phase) {
        case Phase::kReading:
        case Phase::kSilent: events = POLLIN; break;
        case Phase::kWriting: events = POLLOUT; break;
        case Phase::kDelaying: break;
      }
      fds.push_back({connection.fd.get(), events, 0});
      if (connection.phase != Phase::kSilent) wait = std::min(wait, std::max<std::int64_t>(0, connection.deadline - now));
    }
    if (::poll(fds.data(), fds.size(), static_cast<int>(wait)) < 0 && errno != EINTR) break;
    if (fds[0].revents) wake_.Clear();
    if (stop_) break;
    const std::int64_t after = platform::sys::TickMs();
    const std::size_t polled = fds.size() - 2;  // connections accepted later are not in fds
    // fds[i + 2] belongs to connections_[i], so the vector must keep its size and order throughout
    // this loop. That is why ReadHead only marks an evicted connection as done, and why erasing
    // and accepting come afterwards.
    for (std::size_t i = 0; i < polled; ++i) {
      Connection& connection = connections_[i];
      if (!connection.done && !Step(connection, fds[i + 2].revents, after)) connection.done = true;
    }
    std::erase_if(connections_, [](const Connection& connection) { return connection.done; });
    if (fds[1].revents & POLLIN) AcceptPending();
  }
  connections_.clear();
}

void HttpService::AcceptPending() {
  while (connections_.size() < kMaxConnections) {
    // Non-blocking from the start, because the send and drain loops in WriteAnswer would otherwise
    // let one client stall the single thread.
    net::Fd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!client.valid()) return;
    state_.HttpConnection();
    Connection connection;
    connection.fd = std::move(client);
    // Set once for the whole head; a partial read does not move it on.
    connection.deadline = platform::sys::TickMs() + kHeadTimeoutMs;
    connections_.push_back(std::move(connection));
  }
}

bool HttpService::Step(Connection& connection, short events, std::int64_t now) {
  switch (connection.phase) {
    case Phase::kReading:
      // Error and hang-up flags count as events too, so that the recv or send that follows
      // discovers the failure and ends the connection.
      if (events != 0) return ReadHead(connection, now);
      return now < connection.deadline;  // a head that does not come in time: dropped unanswered
    case Phase::kDelaying:
      // Events are ignored in this phase: only the clock ends it.
      if (now < connection.deadline) return true;
      // data changes its role here, from the head to the answer; sent is still 0 at this point.
      connection.data = AnswerHead(connection.data);
      connection.phase = Phase::kWriting;
      connection.deadline = now + kWriteTimeoutMs;
      return WriteAnswer(connection);
    case Phase::kWriting:
      if (events != 0) return WriteAnswer(connection);
      return now < connection.deadline;
    case Phase::kSilent: {
      if (events == 0) return true;
      // More of the request, or its end: read what is there; 0 is the close.
      char buffer[512];
      const ssize_t n = ::recv(connection.fd.get(), buffer, sizeof buffer, 0);
      // EAGAIN only means that nothing is waiting, so the connection stays; the end of the stream
      // or another error counts as closed.
      const bool closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
      if (closed) state_.HttpSilentClosed();
      return !closed;
    }
  }
  return false;
}

bool HttpService::ReadHead(Connection& connection, std::int64_t now) {
  char buffer[1024];
  const ssize_t n = ::recv(connection.fd.get(), buffer, sizeof buffer, 0);
  if (n < 0) return errno == EAGAIN || errno == EINTR;
  if (n == 0) return false;
  connection.data.append(buffer, static_cast<std::size_t>(n));
  const std::size_t headEnd = connection.data.find("\r\n\r\n");
  std::string answer;
  // The second test catches a complete head that ends past the limit: with 4000 bytes held, a read
  // of 200 that brings the blank line makes 4200, which is refused.
  if (headEnd == std::string::npos || headEnd + 4 > kMaxHead) {
    if (connection.data.size() < kMaxHead) return true;  // not all in yet
    // Over the limit: refused whole, never acted on what fitted.
    answer = Response(431, "Request Header Fields Too Large");
  } else {
    // closeEarly takes precedence over silent, and silent over the delay. An oversized head gets
    // its 431 whatever the faults are.
    const HttpFaults faults = state_.Faults();
    if (faults.closeEarly) return false;
    if (faults.silent) {
      std::size_t silent = 0;
      auto oldest = connections_.end();
      for (auto it = connections_.begin(); it != connections_.end(); ++it) {
        // A connection already marked done in this pass still stands in the vector and must not be
        // counted or chosen again. The current one is still in kReading, so it cannot evict
        // itself.
        if (it->phase != Phase::kSilent || it->done) continue;
        ++silent;
        if (oldest == connections_.end() || it->since < oldest->since) oldest = it;
      }
      // Bounded: the oldest silent connection goes.
      if (silent >= kMaxSilent && oldest != connections_.end()) oldest->done = true;
      connection.phase = Phase::kSilent;
      connection.since = now;
      connection.data.clear();
      state_.HttpSilentHeld();
      return true;
    }
    // Whatever followed the blank line in the same reads is dropped.
    connection.data.resize(headEnd + 4);
    if (faults.delayMs > 0) {
      // Acted on when the delay is over, as a slow camera would.
      connection.phase = Phase::kDelaying;
      connection.deadline = now + faults.delayMs;
      return true;
    }
    answer = AnswerHead(connection.data);
  }
  connection.data = std::move(answer);
  connection.phase = Phase::kWriting;
  connection.deadline = now + kWriteTimeoutMs;
  // Sent at once instead of after another poll; if the socket's buffer is full, the kWriting phase
  // resumes from sent.
  return WriteAnswer(connection);
}

bool HttpService::WriteAnswer(Connection& connection) {
  while (connection.sent < connection.data.size()) {
    const ssize_t n = ::send(connection.fd.get(), connection.data.data() + connection.sent,
                             connection.data.size() - connection.sent, MSG_NOSIGNAL);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    connection.sent += static_cast<std::size_t>(n);
  }
  // Answered. What the client sent beyond the head is read first, so that
  // closing does not reset the answer away.
  ::shutdown(connection.fd.get(), SHUT_WR);
  char buffer[1024];
  // The socket is non-blocking, so this ends as soon as nothing is waiting and does not wait for
  // the client to close.
  while (::recv(connection.fd.get(), buffer, sizeof buffer, 0) > 0) {
  }
  return false;
}

std::string HttpService::AnswerHead(const std::string& head) {
  const auto request = ParseHttpRequest(head);
  return request ? Answer(*request) : Response(400, "Bad Request");
}

std::string HttpService::Answer(const HttpRequest& request) {
  const std::size_t question = request.target.find('?');
  const std::string path = request.target.substr(0, question);
  const std::string query = question == std::string::npos ? std::string() : request.target.substr(question + 1);
  // Checked before the credentials, so a wrong path gets 404 without a login and is not reported
  // to state_.HttpRequest.
  if (request.method != "GET" || path != "/vb.htm") return Response(404, "Not Found");

  const auto credential = ParseBasicCredential(request.authorization);
  const auto password = credential ? state_.PasswordOf(credential->first) : std::nullopt;
  // An unknown user and a wrong password both end in the same 401.
  const bool authorised = password && *password == credential->second;
  state_.HttpRequest(authorised);
  if (!authorised) return Response(401, "Unauthorized", "WWW-Authenticate: Basic realm=\"camsim\"\r\n");

  // ircutmode takes precedence: when it is present, any date and time in the query are ignored.
  if (const auto mode = QueryValue(query, "ircutmode")) {
    int value = -1;
    const auto [end, ec] = std::from_chars(mode->data(), mode->data() + mode->size(), value);
    // The number must fill the whole value: "12x", "+1" and an empty value all get 400.
    if (ec != std::errc() || end != mode->data() + mode->size() || value < 0 || value > 255) {
      return Response(400, "Bad Request");
    }
    state_.SetIrCut(value);
    return Response(200, "OK");
  }
  const auto date = QueryValue(query, "newdate");
  const auto time = QueryValue(query, "newtime");
  // Date and time are only taken together; either one alone falls through to the 400 below.
  if (date && time) {
    if (!ValidCameraDateTime(*date, *time)) return Response(400, "Bad Request");
    if (!state_.SetDateTime(*date, *time)) return Response(400, "Bad Request");
    return Response(200, "OK");
  }
  return Response(400, "Bad Request");
}

}  // namespace camsim
