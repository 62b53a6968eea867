// zembrot_bench: pipe data through WAN managers on loopback, direct and
// through one and two relays, beside a chain of plain UDP forwarders with the
// same hops.
//
// Every node is an EPZembrot with one WAN UDP endpoint (Quorix's real
// transport). The origin and the destination live in this process; each
// relay is a child process of its own, so its CPU time is its own. The pipe
// is set up the way the router does it: the destination is handed MainCmd 5
// at position 0 and the step travels node by node to the origin over the
// transports; then MainCmd 7 goes to both ends. Runs, for 1, 8 and 32 KB:
// media of levels 2 and 3 (one level-2 message in 25) and level-0 data
// (acknowledged delivery), each as a flood with at most 64 messages in flight
// (MB/s, relay CPU per MB) and paced at 200 messages per second (one-way
// latency p50/p99, one clock). The UDP chain floods and paces the same sizes
// through forwarder threads.
//
// Usage: zembrot_bench [seconds per flood] [seconds per paced run] (defaults 3 and 3)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/ChildProcess.h"
#include "bench/zembrot/ManagerNode.h"
#include "bench/support/LatencySink.h"
#include "bench/support/ProcStats.h"
#include "bench/support/Usage.h"
#include "outside/tamsel/Log.h"
#include "quorix/RTSHead.h"
#include "routing/wan/ConPriority.h"
#include "routing/wan/EPZembrot.h"
#include "tests/support/LoopbackSocket.h"

namespace {

using Clock = std::chrono::steady_clock;

// A flood keeps at most this many messages, and at most kWindowBytes, in
// flight; a message not arrived within kGiveUpMs counts as lost.
constexpr std::size_t kWindow = 64;
constexpr std::size_t kWindowBytes = 256 * 1024;
constexpr int kGiveUpMs = 200;
// The latency runs: at most 200 messages and 512 KB per second, well below
// what every path carries, for 3 s.
constexpr double kPacedPerSecond = 200;
constexpr double kPacedBytesPerSecond = 512 * 1024;
constexpr std::size_t kStampSize = 12;    // send time (8) and message number (4)
constexpr uint32_t kPipe = 7;

using bench::NowNs;

using Sink = bench::LatencySink;

// The destination's host: pipe data goes to the sink; statuses are counted.
class EndHost final : public EPZembrotMessage {
 public:
  explicit EndHost(Sink* sink) : m_sink(sink) {}
  void OnUpdatePipeStatus(unsigned, unsigned short status) override {
    if (status == 13) started.fetch_add(1);
  }
  void OnReceivePipeData(_RTSHead& head, char* data, unsigned short len) override {
    const uint8_t msgClass = head.GetClass();
    if (m_sink == nullptr || (msgClass != RTS_MEDIA && msgClass != RTS_DATA) || len < _RTSHead::kSize) return;
    m_sink->Take(data + _RTSHead::kSize, len - _RTSHead::kSize);
  }
  std::atomic<int> started{0};

 private:
  Sink* m_sink;
};

using Node = bench::ManagerNode<EndHost>;

// A relay in a child process: its id and port; `next` (id and port), when
// given, is the relay it connects to before it reports.
std::unique_ptr<bench::ChildProcess> StartRelay(uint32_t id, uint32_t nextId, uint16_t nextPort) {
  return std::make_unique<bench::ChildProcess>([=](std::string* info) {
    static Node* relay = new Node(id, nullptr);  // lives until the child exits
    if (relay->port == 0) {
      *info = "no endpoint";
      return false;
    }
    if (nextId != 0 && !relay->Connect(nextId, nextPort)) {
      *info = "relay link not connected";
      return false;
    }
    *info = std::to_string(relay->port);
    return true;
  });
}

struct Result {
  double mbPerSecond = 0;
  double p50 = 0, p99 = 0;
  double relayCpuMsPerMb = 0;  // all relays together
  uint64_t sent = 0, delivered = 0;
};

std::vector<char> Message(std::size_t size, uint32_t number) {
  std::vector<char> buffer(std::max(size, kStampSize), 'x');
  const int64_t now = NowNs();
  std::memcpy(buffer.data(), &now, 8);
  std::memcpy(buffer.data() + 8, &number, 4);
  return buffer;
}

// A way to send one message and what arrives; relays' pids for their CPU.
struct Path {
  std::function<bool(std::vector<char>& message, uint32_t number)> send;
  Sink* sink = nullptr;
  std::vector<pid_t> relays;
  std::function<double()> ownCpu;  // CPU of forwarders in this process
};

double RelayCpu(const Path& path) {
  double cpu = path.ownCpu ? path.ownCpu() : 0;
  for (pid_t pid : path.relays) cpu += bench::ProcessCpuMs(pid) / 1000;
  return cpu;
}

void WaitArrivals(Sink& sink, uint64_t sent) {
  uint64_t last = sink.Frames();
  auto quiet = Clock::now();
  while (sink.Frames() < sent && Clock::now() - quiet < std::chrono::seconds(2)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (sink.Frames() != last) {
      last = sink.Frames();
      quiet = Clock::now();
    }
  }
}

Result Flood(Path& path, std::size_t size, double seconds) {
  Sink& sink = *path.sink;
  sink.Reset();
  const double cpu0 = RelayCpu(path);
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  const std::size_t window = std::clamp<std::size_t>(kWindowBytes / size, 4, kWindow);
  uint64_t number = 0, writtenOff = 0, seen = 0;
  auto progress = Clock::now();
  while (Clock::now() < end) {
    const uint64_t arrived = sink.Frames();
    if (arrived != seen) {
      seen = arrived;
      progress = Clock::now();
    }
    if (number > arrived + writtenOff && number - arrived - writtenOff >= window) {
      if (Clock::now() - progress > std::chrono::milliseconds(kGiveUpMs)) {
        writtenOff = number - arrived;
        progress = Clock::now();
      }
      std::this_thread::yield();
      continue;
    }
    std::vector<char> message = Message(size, static_cast<uint32_t>(number));
    if (!path.send(message, static_cast<uint32_t>(number))) break;
    ++number;
  }
  WaitArrivals(sink, number);
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  Result r;
  r.sent = number;
  r.delivered = sink.Frames();
  const double mb = static_cast<double>(sink.Bytes()) / (1024.0 * 1024.0);
  r.mbPerSecond = mb / elapsed;
  r.relayCpuMsPerMb = mb > 0 ? (RelayCpu(path) - cpu0) * 1000 / mb : 0;
  return r;
}

Result Paced(Path& path, std::size_t size, double seconds) {
  Sink& sink = *path.sink;
  sink.Reset();
  const auto start = Clock::now();
  const double rate = std::min(kPacedPerSecond, kPacedBytesPerSecond / static_cast<double>(size));
  const int total = std::max(1, static_cast<int>(rate * seconds));
  uint32_t number = 0;
  for (int i = 0; i < total; ++i) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<int64_t>(1e6 * i / rate)));
    std::vector<char> message = Message(size, number);
    if (!path.send(message, number)) break;
    ++number;
  }
  WaitArrivals(sink, number);
  Result r;
  r.sent = number;
  r.delivered = sink.Frames();
  r.p50 = sink.PercentileMs(0.5);
  r.p99 = sink.PercentileMs(0.99);
  return r;
}

// ---------------------------------------------------------------- UDP chain

int LoopbackSocket(uint16_t* port) {
  test_support::BoundSocket bound = test_support::BindLoopback();
  if (!bound.fd.valid()) return -1;
  const int buffer = 4 << 20;
  ::setsockopt(bound.fd.get(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  ::setsockopt(bound.fd.get(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  *port = bound.port;
  return bound.fd.Release();
}

using test_support::LoopbackAddress;

// Sender -> forwarders -> receiver, each a socket; a forwarder thread passes
// every datagram on to the next port.
class UdpChain {
 public:
  explicit UdpChain(int forwarders) {
    m_receiver = LoopbackSocket(&m_receiverPort);
    uint16_t next = m_receiverPort;
    for (int i = 0; i < forwarders; ++i) {
      uint16_t port = 0;
      const int fd = LoopbackSocket(&port);
      m_forwarders.push_back(std::thread([this, fd, next] { Forward(fd, next); }));
      m_fds.push_back(fd);
      next = port;
    }
    m_first = next;
    m_sender = LoopbackSocket(&m_senderPort);
    m_receiving = std::thread([this] { Receive(); });
  }
  ~UdpChain() {
    m_stop = true;
    // A datagram to each wakes it.
    const char wake = 0;
    for (int fd : m_fds) {
      uint16_t port = 0;
      sockaddr_in self{};
      socklen_t length = sizeof self;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length);
      port = ntohs(self.sin_port);
      const sockaddr_in to = LoopbackAddress(port);
      ::sendto(m_sender, &wake, 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    const sockaddr_in to = LoopbackAddress(m_receiverPort);
    ::sendto(m_sender, &wake, 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    for (std::thread& t : m_forwarders) t.join();
    m_receiving.join();
    for (int fd : m_fds) ::close(fd);
    ::close(m_receiver);
    ::close(m_sender);
  }
  UdpChain(const UdpChain&) = delete;
  UdpChain& operator=(const UdpChain&) = delete;

  bool Send(const std::vector<char>& message) {
    const sockaddr_in to = LoopbackAddress(m_first);
    return ::sendto(m_sender, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(message.size());
  }
  Sink& Received() { return m_sink; }
  double ForwardersCpu() const { return static_cast<double>(m_cpuNs.load()) / 1e9; }

 private:
  void Forward(int fd, uint16_t next) {
    const sockaddr_in to = LoopbackAddress(next);
    std::vector<char> buffer(65536);
    timespec last{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &last);
    while (!m_stop) {
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 1) continue;
      ::sendto(fd, buffer.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      timespec now{};
      ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
      m_cpuNs.fetch_add((now.tv_sec - last.tv_sec) * 1000000000LL + (now.tv_nsec - last.tv_nsec));
      last = now;
    }
  }
  void Receive() {
    std::vector<char> buffer(65536);
    while (!m_stop) {
      const ssize_t n = ::recv(m_receiver, buffer.data(), buffer.size(), 0);
      if (n > 1) m_sink.Take(buffer.data(), static_cast<std::size_t>(n));
    }
  }

  int m_receiver = -1, m_sender = -1;
  uint16_t m_receiverPort = 0, m_senderPort = 0, m_first = 0;
  std::vector<int> m_fds;
  std::vector<std::thread> m_forwarders;
  std::thread m_receiving;
  std::atomic<bool> m_stop{false};
  std::atomic<int64_t> m_cpuNs{0};
  Sink m_sink;
};

// ---------------------------------------------------------------- output

void Row(const char* path, int hops, const char* what, bool levelZero, std::size_t size, const Result& flood,
         const Result& paced, const Result* direct) {
  char added[64] = "-";
  if (direct != nullptr && hops > 0) {
    std::snprintf(added, sizeof added, "%.3f / %.3f", (paced.p50 - direct->p50) / hops, (paced.p99 - direct->p99) / hops);
  }
  char cpu[32] = "-";
  if (hops > 0) std::snprintf(cpu, sizeof cpu, "%.1f", flood.relayCpuMsPerMb / hops);
  // Three level-0 messages per round trip; the acknowledgement's way back
  // taken as long as the message's.
  char ceiling[32] = "-";
  if (levelZero && paced.p50 > 0) {
    std::snprintf(ceiling, sizeof ceiling, "%.2f",
                  3.0 * static_cast<double>(size) / (1024.0 * 1024.0) / (2 * paced.p50 / 1000.0));
  }
  std::printf("| %s | %d | %s | %zu KB | %.2f | %s | %.3f | %.3f | %s | %s | %llu/%llu, %llu/%llu |\n", path, hops,
              what, size / 1024, flood.mbPerSecond, ceiling, paced.p50, paced.p99, added, cpu,
              static_cast<unsigned long long>(flood.delivered), static_cast<unsigned long long>(flood.sent),
              static_cast<unsigned long long>(paced.delivered), static_cast<unsigned long long>(paced.sent));
  std::fflush(stdout);
}

const std::size_t kSizes[] = {1024, 8 * 1024, 32 * 1024};

}  // namespace

int main(int argc, char** argv) {
  constexpr char kUsage[] = "usage: zembrot_bench [seconds per flood] [seconds per paced run]   (defaults 3 and 3)\n";
  if (bench::AsksForHelp(argc, argv)) return bench::PrintUsage(kUsage);
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  const double pacedSeconds = argc > 2 ? std::atof(argv[2]) : 3.0;
  if (!(seconds > 0) || !(pacedSeconds > 0) || argc > 3) return bench::RefuseOptions(kUsage);
  LOG_SetLevel(LOG_ERROR + 1);

  // The relays first, while this process has no threads of its own: chain 1
  // has relay 71001, chain 2 the relays 72001 -> 72002.
  std::unique_ptr<bench::ChildProcess> second = StartRelay(72002, 0, 0);
  if (!second->Running()) return 1;
  std::unique_ptr<bench::ChildProcess> first = StartRelay(72001, 72002, static_cast<uint16_t>(std::stoi(second->Info())));
  std::unique_ptr<bench::ChildProcess> single = StartRelay(71001, 0, 0);
  if (!first->Running() || !single->Running()) return 1;
  struct Chain {
    std::vector<uint32_t> relays;
    std::vector<uint16_t> ports;
    std::vector<pid_t> pids;
  };
  const Chain chains[] = {
      {{}, {}, {}},
      {{71001}, {static_cast<uint16_t>(std::stoi(single->Info()))}, {single->Pid()}},
      {{72001, 72002},
       {static_cast<uint16_t>(std::stoi(first->Info())), static_cast<uint16_t>(std::stoi(second->Info()))},
       {first->Pid(), second->Pid()}},
  };

  double idleMsPerSecond = 0;
  std::printf("| path | relays | data | message | flood MB/s | level-0 ceiling MB/s | paced p50 ms | paced p99 ms | "
              "added p50 / p99 ms per hop | CPU ms per MB per relay | delivered (flood, paced) |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");

  // [kind][size] results of the direct path, for the added latency.
  Result direct[2][3];
  for (int c = 0; c < 3; ++c) {
    const Chain& chain = chains[c];
    const uint32_t base = 70000 + 1000 * static_cast<uint32_t>(c);
    Sink sink;
    Node origin(base + 100, nullptr);
    Node end(base + 200, &sink);
    const uint32_t toOrigin = chain.relays.empty() ? end.id : chain.relays.front();
    const uint16_t toOriginPort = chain.relays.empty() ? end.port : chain.ports.front();
    if (!origin.Connect(toOrigin, toOriginPort) ||
        (!chain.relays.empty() && !end.Connect(chain.relays.back(), chain.ports.back()))) {
      std::fprintf(stderr, "chain %d: a link did not connect\n", c);
      return 1;
    }
    // The accepting side learns of a link a little later.
    for (int i = 0; i < 500 && chain.relays.empty() && !end.Connected(origin.id); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (chain.relays.empty() && !end.Connected(origin.id)) std::fprintf(stderr, "chain %d: not accepted\n", c);
    // The path: destination at index 0, then the relays toward the origin.
    std::vector<uint32_t> path{end.id};
    for (auto it = chain.relays.rbegin(); it != chain.relays.rend(); ++it) path.push_back(*it);
    path.push_back(origin.id);
    std::string step = "MAINID=" + std::to_string(end.id) + ";MainCmd=5;ZYSIZE=" + std::to_string(path.size()) +
                       ";PIPEID=" + std::to_string(kPipe) + ";DSTZYID=" + std::to_string(end.id) +
                       ";Pos=0;ZYID=" + std::to_string(origin.id) + ";ROUNTID=1";
    for (std::size_t i = 0; i < path.size(); ++i) step += ";ZYID" + std::to_string(i) + "=" + std::to_string(path[i]);
    end.Router(step);
    for (int i = 0; i < 500 && !origin.Sending(kPipe); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!origin.Sending(kPipe)) {
      std::fprintf(stderr, "chain %d: the pipe was not set up\n", c);
      return 1;
    }
    for (Node* n : {&origin, &end}) {
      n->Router("MAINID=" + std::to_string(n->id) + ";MainCmd=7;PIPEID=" + std::to_string(kPipe));
    }

    if (c == 1) {
      // What the relay costs with both links up and nothing to carry.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      const double idle0 = bench::ProcessCpuMs(single->Pid());
      std::this_thread::sleep_for(std::chrono::seconds(2));
      idleMsPerSecond = (bench::ProcessCpuMs(single->Pid()) - idle0) / 2;
    }
    for (int kind = 0; kind < 2; ++kind) {
      for (int s = 0; s < 3; ++s) {
        Path p;
        p.sink = &sink;
        p.relays = chain.pids;
        p.send = [&, kind](std::vector<char>& message, uint32_t number) {
          _ZYPacketInfo info;
          info.id = kPipe;
          info.sendLevel = 0;
          if (kind == 0) {
            info.type = RTS_MEDIA;
            info.level = number % 25 == 0 ? 2 : 3;
          } else {
            info.type = RTS_DATA;
            info.level = 0;
          }
          return origin.manager->WritePipeData(info, message.data(), static_cast<uint16_t>(message.size())) == 0;
        };
        // A level-2 message first: P-frames wait for one on a new route.
        sink.Reset();
        std::vector<char> key = Message(kSizes[s], 0);
        p.send(key, 0);
        WaitArrivals(sink, 1);
        const Result flood = Flood(p, kSizes[s], seconds);
        const Result paced = Paced(p, kSizes[s], pacedSeconds);
        if (c == 0) direct[kind][s] = paced;
        Row("managers", c, kind == 0 ? "media 2/3" : "level 0", kind == 1, kSizes[s], flood, paced,
            c == 0 ? nullptr : &direct[kind][s]);
      }
    }
  }

  Result udpDirect[3];
  for (int hops = 0; hops < 3; ++hops) {
    for (int s = 0; s < 3; ++s) {
      UdpChain chain(hops);
      Path p;
      p.sink = &chain.Received();
      p.ownCpu = [&chain] { return chain.ForwardersCpu(); };
      p.send = [&chain](std::vector<char>& message, uint32_t) { return chain.Send(message); };
      const Result flood = Flood(p, kSizes[s], seconds);
      const Result paced = Paced(p, kSizes[s], pacedSeconds);
      if (hops == 0) udpDirect[s] = paced;
      Row("UDP forwarders", hops, "datagrams", false, kSizes[s], flood, paced, hops == 0 ? nullptr : &udpDirect[s]);
    }
  }
  std::printf("\na relay with its two links up and nothing to carry: %.1f ms of CPU per s\n", idleMsPerSecond);
  return 0;
}
