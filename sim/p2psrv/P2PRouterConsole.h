// The router's console: lines read from a file descriptor (p2psrv's standard
// input), each run as a router command and answered with one line through
// `answer`. A line longer than kMaxLine is answered with an error and skipped;
// end of input ends the reading, not the router.
//
// Thread: its own ZyThread, started by Start and stopped by Stop or the
// destructor (flag, then join; the thread polls the descriptor in steps of
// 100 ms so it sees the flag).
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "outside/tamsel/ZyThread.h"
#include "sim/p2psrv/P2PRouter.h"

class P2PRouterConsole : public ZyThread {
 public:
  static constexpr std::size_t kMaxLine = 4096;

  P2PRouterConsole(P2PRouter& router, int fd, std::function<void(const std::string&)> answer);
  ~P2PRouterConsole() override;

  bool Start();
  void Stop();
  void ThreadMain() override;

 private:
  void Answer(const std::string& line);

  P2PRouter& m_router;
  const int m_fd;
  std::function<void(const std::string&)> m_answer;
  std::atomic<bool> m_running{false};
};
