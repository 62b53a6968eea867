#include "sim/camsim/HttpService.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>

#include "platform/sys/Clock.h"

extern "C" {
#include <libavutil/base64.h>
}

namespace camsim {
namespace net = kerrowin::net;
namespace {

constexpr std::size_t kMaxHead = 4096;

std::int64_t TickMs() { return platform::sys::ProcessClock().TickMs(); }
constexpr int kReadTimeoutMs = 2000;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string Trim(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  const auto end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

std::string Response(int status, const char* reason, const std::string& extraHeaders = {}) {
  const std::string body = std::string(reason) + "\n";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: text/plain\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" + extraHeaders + "Connection: close\r\n\r\n" + body;
}

// The value of one query parameter (no percent decoding: the commands carry none).
std::optional<std::string> QueryValue(const std::string& query, const std::string& name) {
  std::size_t pos = 0;
  while (pos <= query.size()) {
    const std::size_t end = std::min(query.find('&', pos), query.size());
    const std::string pair = query.substr(pos, end - pos);
    const std::size_t eq = pair.find('=');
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
  return pos == text.size();
}

}  // namespace

std::optional<HttpRequest> ParseHttpRequest(const std::string& head) {
  const std::size_t lineEnd = head.find("\r\n");
  if (lineEnd == std::string::npos) return std::nullopt;
  const std::string line = head.substr(0, lineEnd);
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
  if (sp2 == std::string::npos || line.compare(sp2 + 1, 5, "HTTP/") != 0) return std::nullopt;
  HttpRequest request;
  request.method = line.substr(0, sp1);
  request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  if (request.method.empty() || request.target.empty()) return std::nullopt;
  std::size_t pos = lineEnd + 2;
  while (pos < head.size()) {
    const std::size_t end = head.find("\r\n", pos);
    if (end == std::string::npos || end == pos) break;
    const std::string header = head.substr(pos, end - pos);
    const std::size_t colon = header.find(':');
    if (colon != std::string::npos && Lower(Trim(header.substr(0, colon))) == "authorization") {
      request.authorization = Trim(header.substr(colon + 1));
    }
    pos = end + 2;
  }
  return request;
}

std::optional<std::pair<std::string, std::string>> ParseBasicCredential(const std::string& value) {
  if (value.size() < 6 || Lower(value.substr(0, 6)) != "basic ") return std::nullopt;
  const std::string encoded = Trim(value.substr(6));
  if (encoded.empty() || encoded.size() > 1024) return std::nullopt;
  std::vector<std::uint8_t> decoded(AV_BASE64_DECODE_SIZE(encoded.size()) + 1);
  const int n = av_base64_decode(decoded.data(), encoded.c_str(), static_cast<int>(decoded.size()));
  if (n <= 0) return std::nullopt;
  const std::string text(reinterpret_cast<const char*>(decoded.data()), static_cast<std::size_t>(n));
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  return std::make_pair(text.substr(0, colon), text.substr(colon + 1));
}

HttpService::HttpService(CameraState& state) : state_(state) {}

HttpService::~HttpService() { Stop(); }

bool HttpService::Start(std::string* error) {
  const CameraConfig& config = state_.Config();
  const auto address = net::Ipv4Address(config.address, config.httpPort);
  if (address) listener_ = net::ListenTcp(*address);
  if (!listener_.valid()) {
    if (error) *error = "cannot listen on " + config.address + ":" + std::to_string(config.httpPort);
    return false;
  }
  port_ = net::PortOf(*net::LocalAddress(listener_.get()));
  thread_ = std::thread([this] { Loop(); });
  return true;
}

void HttpService::Stop() {
  stop_ = true;
  wake_.Signal();
  if (thread_.joinable()) thread_.join();
  listener_.Reset();
}

bool HttpService::WaitMs(int ms) {
  const std::int64_t deadline = TickMs() + ms;
  while (!stop_) {
    const std::int64_t left = deadline - TickMs();
    if (left <= 0) return true;
    pollfd fds[1] = {{wake_.fd(), POLLIN, 0}};
    if (::poll(fds, 1, static_cast<int>(left)) > 0) wake_.Clear();
  }
  return false;
}

void HttpService::Loop() {
  while (!stop_) {
    std::vector<pollfd> fds = {{listener_.get(), POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
    for (const net::Fd& silent : silent_) fds.push_back({silent.get(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 500) < 0 && errno != EINTR) break;
    if (fds[1].revents) wake_.Clear();
    if (stop_) break;
    std::vector<short> silentEvents;
    for (std::size_t i = 2; i < fds.size(); ++i) silentEvents.push_back(fds[i].revents);
    ReapSilent(silentEvents);
    if (fds[0].revents & POLLIN) {
      net::Fd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (client.valid()) {
        state_.HttpConnection();
        Serve(std::move(client));
      }
    }
  }
  silent_.clear();
}

void HttpService::ReapSilent(const std::vector<short>& events) {
  std::vector<net::Fd> kept;
  for (std::size_t i = 0; i < silent_.size(); ++i) {
    bool closed = false;
    if (i < events.size() && events[i] != 0) {
      // More of the request, or its end: read what is there; 0 is the close.
      char buffer[512];
      const ssize_t n = ::recv(silent_[i].get(), buffer, sizeof buffer, 0);
      closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
    }
    if (closed) {
      state_.HttpSilentClosed();
    } else {
      kept.push_back(std::move(silent_[i]));
    }
  }
  silent_ = std::move(kept);
}

void HttpService::Serve(net::Fd client) {
  // Read the head: up to the blank line, bounded in size and time.
  std::string head;
  const std::int64_t deadline = TickMs() + kReadTimeoutMs;
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxHead && !stop_) {
    const std::int64_t left = deadline - TickMs();
    if (left <= 0) return;
    pollfd fds[2] = {{client.get(), POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) return;
    if (fds[1].revents) wake_.Clear();
    if (!(fds[0].revents & (POLLIN | POLLHUP))) continue;
    char buffer[1024];
    const ssize_t n = ::recv(client.get(), buffer, std::min(sizeof buffer, kMaxHead - head.size()), 0);
    if (n <= 0) {
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      return;
    }
    head.append(buffer, static_cast<std::size_t>(n));
  }
  if (stop_) return;
  const HttpFaults faults = state_.Faults();
  if (faults.closeEarly) return;
  if (faults.silent) {
    if (silent_.size() >= 64) silent_.erase(silent_.begin());  // bounded: the oldest goes
    silent_.push_back(std::move(client));
    state_.HttpSilentHeld();
    return;
  }
  if (faults.delayMs > 0 && !WaitMs(faults.delayMs)) return;
  std::string answer;
  if (const auto request = ParseHttpRequest(head)) {
    answer = Answer(*request);
  } else {
    answer = Response(400, "Bad Request");
  }
  net::SendAll(client.get(), {reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size()}, 2000, &wake_, &stop_);
  ::shutdown(client.get(), SHUT_WR);
}

std::string HttpService::Answer(const HttpRequest& request) {
  const std::size_t question = request.target.find('?');
  const std::string path = request.target.substr(0, question);
  const std::string query = question == std::string::npos ? std::string() : request.target.substr(question + 1);
  if (request.method != "GET" || path != "/vb.htm") return Response(404, "Not Found");

  const auto credential = ParseBasicCredential(request.authorization);
  const auto password = credential ? state_.PasswordOf(credential->first) : std::nullopt;
  const bool authorised = password && *password == credential->second;
  state_.HttpRequest(authorised);
  if (!authorised) return Response(401, "Unauthorized", "WWW-Authenticate: Basic realm=\"camsim\"\r\n");

  if (const auto mode = QueryValue(query, "ircutmode")) {
    int value = -1;
    const auto [end, ec] = std::from_chars(mode->data(), mode->data() + mode->size(), value);
    if (ec != std::errc() || end != mode->data() + mode->size() || value < 0 || value > 255) {
      return Response(400, "Bad Request");
    }
    state_.SetIrCut(value);
    return Response(200, "OK");
  }
  const auto date = QueryValue(query, "newdate");
  const auto time = QueryValue(query, "newtime");
  if (date && time) {
    if (!MatchesPattern(*date, '/', 4, 2, 2) || !MatchesPattern(*time, ':', 2, 2, 2)) return Response(400, "Bad Request");
    state_.SetDateTime(*date, *time);
    return Response(200, "OK");
  }
  return Response(400, "Bad Request");
}

}  // namespace camsim
