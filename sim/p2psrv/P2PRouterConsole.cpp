/*
 * Gathers bytes from a descriptor into lines on its own thread, runs each through the router and
 * hands the reply to a callback, which is therefore called on that thread. A line may arrive over
 * several reads.
 */
#include "sim/p2psrv/P2PRouterConsole.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

P2PRouterConsole::P2PRouterConsole(P2PRouter& router, int fd, std::function<void(const std::string&)> answer)
    : m_router(router), m_fd(fd), m_answer(std::move(answer)) {}

P2PRouterConsole::~P2PRouterConsole() { Stop(); }

bool P2PRouterConsole::Start() {
  // Set before the thread starts, since ThreadMain leaves as soon as it sees false.
  m_running.store(true);
  if (StartZyThread()) return true;
  m_running.store(false);
  return false;
}

void P2PRouterConsole::Stop() {
  m_running.store(false);
  WaitForZyThread();
}

void P2PRouterConsole::Answer(const std::string& line) {
  const std::string answer = m_router.Execute(line);
  if (!answer.empty()) m_answer(answer);
}

void P2PRouterConsole::ThreadMain() {
  std::string line;
  bool skipping = false;  // inside a line that was too long
  char buffer[1024];
  while (m_running.load()) {
    pollfd wait{m_fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, 100);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return;
    if (ready == 0) continue;
    const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      // A last line without a newline is still run.
      if (!skipping && !line.empty()) Answer(line);
      return;  // end of input
    }
    for (ssize_t i = 0; i < got; ++i) {
      const char c = buffer[i];
      if (c == '\n') {
        if (!skipping) Answer(line);
        skipping = false;
        line.clear();
      } else if (!skipping) {
        line.push_back(c);
        // 4096 characters pass; the next one brings the error once, and the rest is dropped up to
        // the newline.
        if (line.size() > kMaxLine) {
          m_answer("error a command line has at most " + std::to_string(kMaxLine) + " characters");
          skipping = true;
          line.clear();
        }
      }
    }
  }
}
