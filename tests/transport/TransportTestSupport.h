// Shared pieces of the transport tests: the process's event loop, bounded
// waits, recording stand-ins for the endpoint's upcalls, frames with a
// running number, short time-outs, and child processes (proxies).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "outside/tamsel/Log.h"
#include "transport/ControlMessage.h"
#include "transport/socket/NetReactor.h"
#include "transport/QuorixSettings.h"
#include "quorix/TransportUpcalls.h"

extern char** environ;

namespace transport_test {

// Waits up to `ms` for `ready`, checking every millisecond.
inline bool WaitFor(const std::function<bool()>& ready, int ms = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The process's loop for every test of the program.
class LoopEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* level = ::getenv("QUORIX_TEST_LOG_LEVEL");
    LOG_SetLevel(level != nullptr ? std::atoi(level) : LOG_ERROR);
    ASSERT_TRUE(CreateQuorix());
  }
  void TearDown() override { DestoryQuorix(); }
};

// Sets short time-outs for a test and restores the settings afterwards.
class ScopedSettings {
 public:
  explicit ScopedSettings(const std::function<void(ZyQuorixSettings&)>& change) : m_saved(GetQuorixSettings()) {
    ZyQuorixSettings s = m_saved;
    change(s);
    SetQuorixSettings(s);
  }
  ~ScopedSettings() { SetQuorixSettings(m_saved); }

 private:
  ZyQuorixSettings m_saved;
};

// One received message as an upcall gave it.
struct Received {
  uint16_t level = 0;
  _RTSHead head;
  std::vector<char> data;
  uint32_t dstId = 0;  // raw upcalls
  bool raw = false;
};

class Recorder {
 public:
  void Add(Received r) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_messages.push_back(std::move(r));
  }
  void AddStatus(uint32_t id, uint16_t status) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_statuses.emplace_back(id, status);
  }
  std::vector<Received> Messages() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_messages;
  }
  std::vector<std::pair<uint32_t, uint16_t>> Statuses() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_statuses;
  }
  std::size_t MessageCount() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_messages.size();
  }
  int CountStatus(uint32_t id, uint16_t status) {
    std::lock_guard<std::mutex> hold(m_lock);
    int n = 0;
    for (const auto& s : m_statuses) n += (s.first == id && s.second == status) ? 1 : 0;
    return n;
  }
  // Messages of a class in arrival order.
  std::vector<Received> OfClass(uint8_t msgClass) {
    std::vector<Received> out;
    for (Received& r : Messages()) {
      if (!r.raw && r.head.GetClass() == msgClass) out.push_back(r);
    }
    return out;
  }

 private:
  std::mutex m_lock;
  std::vector<Received> m_messages;
  std::vector<std::pair<uint32_t, uint16_t>> m_statuses;
};

class ServerRecorder : public ZyTCPSrvMessage, public Recorder {
 public:
  void OnTCPSrvReceiveBuf(uint32_t dstId, char* data, uint16_t length) override {
    Received r;
    r.raw = true;
    r.dstId = dstId;
    r.data.assign(data, data + length);
    Add(std::move(r));
  }
  void OnTCPSrvReceiveBuf(uint16_t level, _RTSHead& head, char* data, uint16_t length) override {
    Received r;
    r.level = level;
    r.head = head;
    r.data.assign(data, data + length);
    Add(std::move(r));
  }
  void UpdateTCPSrvStatus(uint32_t zyId, uint16_t status) override { AddStatus(zyId, status); }
};

enum : uint16_t { kFail = 6, kSuccess = 9, kDisconnect = 7 };

class ClientRecorder : public ZyTCPClientMessage, public Recorder {
 public:
  void OnTCPReceiveDataBuf(uint16_t level, _RTSHead& head, char* data, uint16_t length) override {
    Received r;
    r.level = level;
    r.head = head;
    r.data.assign(data, data + length);
    Add(std::move(r));
  }
  void OnTCPReceiveDataBuf(uint32_t dstId, char* data, uint16_t length) override {
    Received r;
    r.raw = true;
    r.dstId = dstId;
    r.data.assign(data, data + length);
    Add(std::move(r));
  }
  void OnTCPConnectFail(uint32_t dstId) override { AddStatus(dstId, kFail); }
  void OnTCPConnectSuccess(uint32_t dstId) override { AddStatus(dstId, kSuccess); }
  void OnTCPDisconnect(uint32_t dstId) override { AddStatus(dstId, kDisconnect); }
};

// A data frame (class 5, pipe 0) whose payload starts with a running number.
inline std::vector<char> NumberedPayload(uint32_t number, std::size_t size) {
  std::vector<char> payload(size < 4 ? 4 : size);
  std::memcpy(payload.data(), &number, 4);
  for (std::size_t i = 4; i < payload.size(); ++i) payload[i] = static_cast<char>((number + i) & 0xFF);
  return payload;
}
inline _RTSHead DataHead(std::size_t payload, uint8_t level = RTS_LEVEL_NORMAL, uint32_t pipe = 0) {
  _RTSHead head = MakeControlHead(RTS_DATA, 0, pipe, payload);
  head.kind = ControlHeadByte(RTS_DATA, level);
  return head;
}
// The running number of a received frame (head, then payload).
inline uint32_t FrameNumber(const Received& r) {
  uint32_t n = 0;
  if (r.data.size() >= _RTSHead::kSize + 4) std::memcpy(&n, r.data.data() + _RTSHead::kSize, 4);
  return n;
}

// A plain TCP listener on 127.0.0.1 (port 0: the system picks).
inline int ListenLoopback(uint16_t& port, const char* address = "127.0.0.1") {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &a.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// A loopback port the system just handed out and nobody listens on. It lies
// outside the range the TCP server scans for itself, so a test that must
// reopen a server on the same port does not race the servers of tests
// running beside it.
inline uint16_t FreePort() {
  uint16_t port = 0;
  const int fd = ListenLoopback(port);
  ::close(fd);
  return port;
}

// A connection to 127.0.0.1, from `from` (another loopback address) when
// given; -1 when it cannot be made.
inline int ConnectLoopback(uint16_t port, const char* from = nullptr) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (from != nullptr) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &source.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads exactly n bytes (blocking, with a receive time-out of 5 s).
inline bool ReadExact(int fd, char* out, std::size_t n) {
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::recv(fd, out + done, n - done, 0);
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// One message as a TCP frame: its u16 length (little-endian), then it.
inline std::vector<char> Frame(const std::vector<char>& message) {
  std::vector<char> frame(2 + message.size());
  frame[0] = static_cast<char>(message.size() & 0xFF);
  frame[1] = static_cast<char>(message.size() >> 8);
  std::memcpy(frame.data() + 2, message.data(), message.size());
  return frame;
}

inline bool WriteAll(int fd, const char* data, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t sent = ::send(fd, data + done, n - done, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    done += static_cast<std::size_t>(sent);
  }
  return true;
}

// A program run in the background until the object goes (SIGTERM, then
// SIGKILL), its output kept in a file-less pipe that nobody reads is avoided:
// output goes to /dev/null.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (::posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ChildProcess() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  bool Started() const { return m_pid > 0; }
  // True while the program runs.
  bool Running() const { return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; }

 private:
  pid_t m_pid = -1;
};

// True when a program is found on PATH.
inline bool HaveProgram(const std::string& name) {
  const char* path = ::getenv("PATH");
  std::string paths = path ? path : "/usr/bin:/bin";
  paths += ":/usr/sbin:/sbin";
  std::size_t at = 0;
  while (at <= paths.size()) {
    const std::size_t end = paths.find(':', at);
    const std::string dir = paths.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return false;
}

}  // namespace transport_test
