#pragma once
// The camera's web server, as far as the client uses it: GET
// "/vb.htm?ircutmode=%d" and "/vb.htm?newdate=%s&newtime=%s" with Basic
// authorisation, answered 200 or 401 (400 for a bad value, 404 for anything
// else, 431 for a head over its limit), with the fault modes of HttpFaults.
//
// Thread: one poll loop serves every connection at once (reading the head
// within a short time-out, waiting out the delay fault, writing the answer),
// waiting on the listening socket, the connections and wake_; Stop() sets
// stop_, wakes and joins it. Connections (those the silent fault keeps open
// included, watched for the client's close, counted) are owned by the thread
// and closed when it ends.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "outside/kerrowin/Net.h"
#include "sim/camsim/CameraState.h"

namespace camsim {

struct HttpRequest {
  std::string method;
  std::string target;
  std::string authorization;  // the value of the Authorization header
};

// The request line and headers of an HTTP request head (up to the blank
// line); nothing when it is malformed.
std::optional<HttpRequest> ParseHttpRequest(const std::string& head);
// The user and password of a "Basic ..." value; nothing when malformed.
std::optional<std::pair<std::string, std::string>> ParseBasicCredential(const std::string& value);
// True when "YYYY/MM/DD" and "HH:MM:SS" name a real date and time of day.
bool ValidCameraDateTime(const std::string& date, const std::string& time);

class HttpService {
 public:
  explicit HttpService(CameraState& state);
  ~HttpService();

  bool Start(std::string* error);
  void Stop();
  std::uint16_t Port() const { return port_; }

 private:
  enum class Phase { kReading, kDelaying, kWriting, kSilent };
  struct Connection {
    kerrowin::net::Fd fd;
    Phase phase = Phase::kReading;
    std::string data;         // the head read so far, then the answer to send
    std::size_t sent = 0;     // bytes of the answer sent
    std::int64_t deadline = 0;  // tick the current phase ends (not for kSilent)
    std::int64_t since = 0;     // tick the connection became silent (the oldest goes first)
    bool done = false;          // to be closed
  };

  void Loop();
  void AcceptPending();
  // One step of a connection on its poll events and the clock; false when it is done.
  bool Step(Connection& connection, short events, std::int64_t now);
  bool ReadHead(Connection& connection, std::int64_t now);
  bool WriteAnswer(Connection& connection);
  std::string AnswerHead(const std::string& head);
  std::string Answer(const HttpRequest& request);

  CameraState& state_;
  kerrowin::net::Fd listener_;
  kerrowin::net::WakeEvent wake_;
  std::atomic<bool> stop_{false};
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::vector<Connection> connections_;  // thread only
};

}  // namespace camsim
