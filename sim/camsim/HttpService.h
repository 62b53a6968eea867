#pragma once
// The camera's web server, as far as the client uses it: GET
// "/vb.htm?ircutmode=%d" and "/vb.htm?newdate=%s&newtime=%s" with Basic
// authorisation, answered 200 or 401 (400 for a bad value, 404 for anything
// else), with the fault modes of HttpFaults.
//
// Thread: serves one connection at a time, waiting in poll on the listening
// socket, the connection and wake_; Stop() sets stop_, wakes and joins it.
// Connections kept open by the silent fault are owned by the thread, watched
// for the client's close (counted) and closed when it ends.
#include <atomic>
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

class HttpService {
 public:
  explicit HttpService(CameraState& state);
  ~HttpService();

  bool Start(std::string* error);
  void Stop();
  std::uint16_t Port() const { return port_; }

 private:
  void Loop();
  // Drops the silent connections whose client closed or reset them.
  void ReapSilent(const std::vector<short>& events);
  void Serve(kerrowin::net::Fd client);
  bool WaitMs(int ms);  // false when stopped meanwhile
  std::string Answer(const HttpRequest& request);

  CameraState& state_;
  kerrowin::net::Fd listener_;
  kerrowin::net::WakeEvent wake_;
  std::atomic<bool> stop_{false};
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::vector<kerrowin::net::Fd> silent_;  // thread only
};

}  // namespace camsim
