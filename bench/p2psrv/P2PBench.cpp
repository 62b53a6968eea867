// p2psrv_bench: real nodes register with the program p2psrv and ask it for
// their public address; run by hand, never by ctest.
//
//   p2psrv_bench [--nodes N] [--drivers D] [--idle S] [--trips T]
//
// N nodes (default 1000), split over D driver processes (default 4), each
// node a WAN UDP transport of its own, register at once with p2psrv on
// loopback: the time until the server printed all N registrations, each
// node's registration time (connect to 334) p50/p99, the server's peak RSS
// and RSS per registered node, its CPU per registration, then S seconds
// (default 60) of idling: keep-alive datagrams per second and server CPU.
// Then T (default 1000) public-address round trips (class 13 to class 14)
// against p2psrv and against a plain UDP request-answer server (the floor),
// on loopback and, as root, through a NAT in network namespaces. As root the
// whole run is in a network namespace of its own, so that the datagram
// counters are its own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/ProcStats.h"
#include "bench/support/RegisteringDriver.h"
#include "bench/support/Usage.h"
#include "outside/tamsel/Log.h"
#include "platform/sys/UniqueFd.h"
#include "transport/ControlMessage.h"
#include "transport/socket/NetReactor.h"
#include "sim/p2psrv/P2PRegisteringNode.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/TestNamespaces.h"

// Measures p2psrv from outside, as a separate process, and prints Markdown tables. main either
// turns this same executable into a driver (--driver) or parses the options and calls RunBench,
// which runs the server and the drivers as Child objects and steers them by lines on their pipes.
// The order matters: every driver reports ready, all get "go", the server's registration lines are
// counted, the drivers' results are read, the idle time is sampled, and the drivers are gone
// before the round trips begin. NatTrips repeats the round trips across namespaces with servers of
// its own.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5));
  return values[at];
}

// ---- a child process with its stdin and stdout as pipes, lines read on a thread

class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    int in[2], out[2];
    // Close-on-exec keeps these ends out of children started later. If a sibling held a copy of
    // out[1], Read would not see the end of the output when this child exits, and joining the
    // reader would hang.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The reader starts even after a failed spawn. The parent closes its copy of out[1], so no
    // writer is left, the reader meets the end of the pipe at once and NextLine returns nothing
    // without waiting out its time.
    if (::posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    m_in = in[1];
    m_out = out[0];
    m_reader = std::thread([this] { Read(); });
  }
  // The child is ended and reaped first: its exit closes the write end of its stdout, which lets
  // Read finish and the join return. After Stop the pid is -1, so no second signal goes to a
  // number that may be in use again.
  ~Child() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_in >= 0) ::close(m_in);
    if (m_reader.joinable()) m_reader.join();
    if (m_out >= 0) ::close(m_out);
  }
  pid_t Pid() const { return m_pid; }
  void Write(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(m_in, text.data(), text.size()) < 0) std::perror("write");
  }
  // The next line within `ms`, with the time it arrived.
  std::optional<std::pair<std::string, Clock::time_point>> NextLine(int ms) {
    std::unique_lock<std::mutex> hold(m_lock);
    // m_ended only ends the waiting: lines still queued after the child's exit are handed out
    // first. An empty result therefore means either a timeout or a finished child with nothing
    // left to read.
    if (!m_ready.wait_for(hold, std::chrono::milliseconds(ms), [this] { return !m_lines.empty() || m_ended; })) {
      return std::nullopt;
    }
    if (m_lines.empty()) return std::nullopt;
    auto line = m_lines.front();
    m_lines.erase(m_lines.begin());
    return line;
  }
  void Stop(int signal) {
    if (m_pid <= 0) return;
    ::kill(m_pid, signal);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

 private:
  // Runs on m_reader. A read may end anywhere in a line, so bytes gather in partial until a
  // newline comes: "ready\nla" queues "ready" and keeps "la" for the next read. Text without a
  // final newline is not queued.
  void Read() {
    std::string partial;
    char buffer[4096];
    for (ssize_t n; (n = ::read(m_out, buffer, sizeof buffer)) > 0;) {
      partial.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
        {
          std::lock_guard<std::mutex> hold(m_lock);
          // The time is taken on arrival, not when NextLine hands the line out, so a line that
          // waits in the queue does not make the registration time in RunBench longer.
          m_lines.emplace_back(partial.substr(0, end), Clock::now());
        }
        m_ready.notify_all();
        partial.erase(0, end + 1);
      }
    }
    std::lock_guard<std::mutex> hold(m_lock);
    m_ended = true;
    m_ready.notify_all();
  }

  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  std::thread m_reader;
  std::mutex m_lock;
  std::condition_variable m_ready;
  std::vector<std::pair<std::string, Clock::time_point>> m_lines;
  bool m_ended = false;
};

// ---- what /proc tells of a process and of the namespace's UDP ------------------

using bench::ProcessSample;

// Datagrams sent by every socket of the namespace so far.
long UdpOutDatagrams() {
  // Two lines start with "Udp:", first the names, then the numbers; the colon keeps "UdpLite:"
  // out. Both begin with that label, so reading them word by word keeps each name beside its
  // number.
  std::ifstream snmp("/proc/net/snmp");
  std::string header, values;
  for (std::string line; std::getline(snmp, line);) {
    if (line.rfind("Udp:", 0) != 0) continue;
    if (header.empty()) {
      header = line;
    } else {
      values = line;
      break;
    }
  }
  std::istringstream names(header), numbers(values);
  std::string name, number;
  while (names >> name && numbers >> number) {
    if (name == "OutDatagrams") return std::atol(number.c_str());
  }
  return 0;
}

// ---- round trips of a public-address query ---------------------------------------

// A plain request-answer server: every datagram gets a class-14 reply with
// the sender's address, built the simplest way.
class FloorServer {
 public:
  explicit FloorServer(const char* address) {
    test_support::BoundSocket bound = test_support::BindLoopback(0, address);
    m_port = bound.port;
    m_fd = bound.fd.Release();
    // Started last, because Run uses m_fd at once. Release made this class the owner of the
    // descriptor, which the destructor closes.
    m_thread = std::thread([this] { Run(); });
  }
  ~FloorServer() {
    // Cleared before the shutdown that wakes recvfrom, so that Run finds it false and leaves its
    // loop. The descriptor is closed only after the join, when the thread can no longer use it.
    m_run = false;
    ::shutdown(m_fd, SHUT_RDWR);
    m_thread.join();
    ::close(m_fd);
  }
  uint16_t Port() const { return m_port; }

 private:
  void Run() {
    char buffer[2048];
    while (m_run) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      char ip[INET_ADDRSTRLEN];
      ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
      const std::string text = std::string("NATIP=") + ip + "\r\nNATPORT=" + std::to_string(ntohs(from.sin_port)) +
                               "\r\nHPOTO=14\r\n";
      const std::vector<char> reply = BuildControlMessage(RTS_NATREPLY, 0, 5, text.data(), text.size());
      ::sendto(m_fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  int m_fd = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_run{true};
  std::thread m_thread;
};

// `trips` queries to address:port, one at a time; round trips in ms.
std::vector<double> RoundTrips(const std::string& address, uint16_t port, int trips) {
  std::vector<double> times;
  const platform::sys::UniqueFd querier(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const int fd = querier.get();
  const sockaddr_in to = test_support::LoopbackAddress(port, address.c_str());
  const std::vector<char> query = BuildControlMessage(RTS_NATQUERY, 0, 0, nullptr, 0);
  char buffer[2048];
  for (int i = 0; i < trips; ++i) {
    const auto start = Clock::now();
    ::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    // A query without an answer within a second, or with one shorter than 13 bytes, adds no time.
    // The size of the result is thus the number answered, and the percentiles cover only those.
    if (::poll(&p, 1, 1000) <= 0) continue;
    if (::recv(fd, buffer, sizeof buffer, 0) < 13) continue;
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return times;
}

// ---- driver processes --------------------------------------------------------------

// ---- the parent --------------------------------------------------------------------

struct Options {
  int nodes = 1000;
  int drivers = 4;
  int idleSeconds = 60;
  int trips = 1000;
};

std::string ServerProgram() { return std::string(VISTREL_APP_ROOT) + "/p2psrv"; }

// Starts p2psrv with `prefix` before its command (ip netns exec ...); its UDP
// port once it listens, 0 when it did not.
uint16_t StartServer(std::unique_ptr<Child>& server, const std::vector<std::string>& prefix, const std::string& bind) {
  std::vector<std::string> args = prefix;
  for (const char* a : {"--udp", "0", "--tcp", "0", "--id", "5", "--log", "3"}) args.emplace_back(a);
  // The command becomes prefix, program, --bind and address, then the options above. Port 0 lets
  // the system choose a free port, which is why the real one has to be read from the output.
  args.insert(args.begin() + static_cast<long>(prefix.size()), {ServerProgram(), "--bind", bind});
  server = std::make_unique<Child>(args);
  const std::string marker = "listening on udp " + bind + ":";
  for (;;) {
    auto line = server->NextLine(10000);
    if (!line) return 0;
    const std::size_t at = line->first.find(marker);
    if (at != std::string::npos) return static_cast<uint16_t>(std::atoi(line->first.c_str() + at + marker.size()));
  }
}

void PrintTrips(const char* path, const char* server, const std::vector<double>& times, int trips) {
  std::printf("| %s | %s | %zu/%d | %.3f | %.3f |\n", path, server, times.size(), trips, Percentile(times, 0.5),
              Percentile(times, 0.99));
}

bool NatTrips(int trips) {
  using test_support::TestNamespaces;
  TestNamespaces ns;
  std::string error;
  bool ok = true;
  for (const char* role : {"pub", "nat", "priv"}) ok = ok && ns.Add(role, &error) && ns.IpIn(role, {"link", "set", "lo", "up"}, &error);
  ok = ok && ns.Link("nat", "198.18.0.1/24", "pub", "198.18.0.2/24", &error) &&
       ns.Link("priv", "10.0.1.2/24", "nat", "10.0.1.1/24", &error) &&
       ns.IpIn("priv", {"route", "add", "default", "via", "10.0.1.1"}, &error);
  const std::vector<std::string> inNat = {"ip", "netns", "exec", ns.Name("nat")};
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), inNat.begin(), inNat.end());
    return test_support::RunProgram(args) == 0;
  };
  ok = ok && run({"sysctl", "-q", "-w", "net.ipv4.ip_forward=1"}) && run({"nft", "add", "table", "ip", "nat"}) &&
       run({"nft", "add", "chain", "ip", "nat", "post", "{ type nat hook postrouting priority 100 ; }"}) &&
       run({"nft", "add", "rule", "ip", "nat", "post", "oifname", ns.LinkEnd(0, true), "masquerade"});
  if (!ok) {
    std::printf("(no NAT run: %s)\n", error.c_str());
    return false;
  }
  std::unique_ptr<Child> server;
  const uint16_t port = StartServer(server, {"ip", "netns", "exec", ns.Name("pub")}, "198.18.0.2");
  std::unique_ptr<FloorServer> floor;
  // A socket stays in the namespace it was created in, so only the construction has to run inside
  // pub; Port and the reset work from outside.
  ns.RunInside("pub", [&] { floor = std::make_unique<FloorServer>("198.18.0.2"); }, &error);
  std::vector<double> viaServer, viaFloor;
  ns.RunInside("priv", [&] {
    viaServer = RoundTrips("198.18.0.2", port, trips);
    viaFloor = RoundTrips("198.18.0.2", floor->Port(), trips);
  }, &error);
  PrintTrips("through NAT", "p2psrv", viaServer, trips);
  PrintTrips("through NAT", "plain UDP server", viaFloor, trips);
  floor.reset();
  server->Stop(SIGTERM);
  return true;
}

int RunBench(const Options& options, const char* self) {
  const bool root = ::geteuid() == 0;
  if (root) {
    if (::unshare(CLONE_NEWNET) != 0 || test_support::RunProgram({"ip", "link", "set", "lo", "up"}) != 0) {
      std::fprintf(stderr, "p2psrv_bench: no network namespace of its own\n");
      return 1;
    }
  }
  std::unique_ptr<Child> server;
  const uint16_t port = StartServer(server, {}, "127.0.0.1");
  if (port == 0) {
    std::fprintf(stderr, "p2psrv_bench: p2psrv did not start (%s)\n", ServerProgram().c_str());
    return 1;
  }
  // The baseline: the server is listening but has no nodes yet. Memory and CPU per registration
  // are differences from this sample.
  const ProcessSample before = bench::SampleProcess(server->Pid());

  std::vector<std::unique_ptr<Child>> drivers;
  const int perDriver = options.nodes / options.drivers;
  for (int d = 0; d < options.drivers; ++d) {
    // The last driver takes the remainder, so the counts add up to the total: 1000 nodes over 3
    // drivers give 333, 333 and 334.
    const int count = d == options.drivers - 1 ? options.nodes - perDriver * (options.drivers - 1) : perDriver;
    drivers.push_back(std::make_unique<Child>(
        std::vector<std::string>{self, "--driver", std::to_string(port), std::to_string(count)}));
  }
  // The clock starts only when all drivers are ready, which keeps their process start out of the
  // measured time.
  for (auto& driver : drivers) {
    auto line = driver->NextLine(120000);
    if (!line || line->first != "ready") {
      std::fprintf(stderr, "p2psrv_bench: a driver did not get ready\n");
      return 1;
    }
  }
  const auto go = Clock::now();
  for (auto& driver : drivers) driver->Write("go");
  // The server prints a line per registration: the last one ends the wait.
  int registered = 0;
  // If nothing registers, this stays at the start and allMs is 0; the table still says "NOT within
  // 10 s", because it checks the count as well.
  Clock::time_point last = go;
  while (registered < options.nodes) {
    auto line = server->NextLine(60000);
    // A server silent for 60 seconds ends the wait, and the smaller count goes into the table and
    // the exit status.
    if (!line) break;
    if (line->first.find(" registered ") != std::string::npos) {
      ++registered;
      last = line->second;
    }
  }
  const double allMs = std::chrono::duration<double, std::milli>(last - go).count();
  std::vector<double> latencies;
  int failed = 0;
  for (auto& driver : drivers) {
    // Each Child queues its lines on its own thread, so reading the drivers one after another
    // loses nothing. "lat 2500" is in microseconds and is kept as 2.5 ms; "done 3" adds 3 failures
    // and ends this driver's results.
    for (;;) {
      auto line = driver->NextLine(60000);
      if (!line) break;
      if (line->first.rfind("lat ", 0) == 0) latencies.push_back(std::atof(line->first.c_str() + 4) / 1000.0);
      if (line->first.rfind("done ", 0) == 0) {
        failed += std::atoi(line->first.c_str() + 5);
        break;
      }
    }
  }
  const ProcessSample afterRegistration = bench::SampleProcess(server->Pid());
  // The nodes' side: every driver process summed.
  const auto sampleDrivers = [&drivers] {
    ProcessSample sum;
    for (auto& driver : drivers) {
      const ProcessSample one = bench::SampleProcess(driver->Pid());
      sum.threads += one.threads;
      sum.cpuMs += one.cpuMs;
      sum.rssKb += one.rssKb;
    }
    return sum;
  };
  const ProcessSample driversBeforeIdle = sampleDrivers();

  const long sentBefore = UdpOutDatagrams();
  const auto idleStart = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(options.idleSeconds));
  // The idle rates are divided by the time measured, since a sleep may last longer than asked.
  const double idleSeconds = std::chrono::duration<double>(Clock::now() - idleStart).count();
  const long sentIdle = UdpOutDatagrams() - sentBefore;
  const ProcessSample afterIdle = bench::SampleProcess(server->Pid());
  const ProcessSample driversAfterIdle = sampleDrivers();
  const double driversIdleCpu = (driversAfterIdle.cpuMs - driversBeforeIdle.cpuMs) / idleSeconds;

  std::printf("\n%d nodes in %d driver processes, %d registered (%d failed)%s\n\n", options.nodes, options.drivers,
              registered, failed, root ? "" : "; not root: datagram counts include the whole host");
  std::printf("| measure | value |\n|---|---|\n");
  std::printf("| all registered after | %.0f ms%s |\n", allMs,
              registered == options.nodes && allMs <= 10000 ? " (within 10 s)" : " (NOT within 10 s)");
  std::printf("| registration time p50 / p99 | %.1f / %.1f ms |\n", Percentile(latencies, 0.5),
              Percentile(latencies, 0.99));
  std::printf("| p2psrv peak RSS | %.1f MB |\n", afterRegistration.peakKb / 1024.0);
  // Growth since the baseline, shared among the nodes: from 8000 KB to 12000 KB with 1000
  // registered gives 4.0 KB. With none registered it prints 0 instead of dividing by zero.
  std::printf("| p2psrv RSS per registered node | %.1f KB |\n",
              registered ? static_cast<double>(afterRegistration.rssKb - before.rssKb) / registered : 0.0);
  std::printf("| p2psrv CPU per registration | %.3f ms |\n",
              registered ? (afterRegistration.cpuMs - before.cpuMs) / registered : 0.0);
  // 6000 datagrams in 60 seconds print as 100.0 here and, with 1000 registered nodes, as 0.100 in
  // the next row.
  std::printf("| idle: keep-alive datagrams per second (all sockets) | %.1f |\n", sentIdle / idleSeconds);
  std::printf("| idle: datagrams per second per registered node | %.3f |\n",
              registered ? sentIdle / idleSeconds / registered : 0.0);
  std::printf("| idle: p2psrv CPU | %.1f ms per s |\n", (afterIdle.cpuMs - afterRegistration.cpuMs) / idleSeconds);
  std::printf("| idle: p2psrv CPU per registered node | %.4f ms per s |\n",
              registered ? (afterIdle.cpuMs - afterRegistration.cpuMs) / idleSeconds / registered : 0.0);
  std::printf("| threads: p2psrv / all drivers | %ld / %ld |\n", afterRegistration.threads,
              driversBeforeIdle.threads);
  std::printf("| idle: drivers' CPU (all nodes) | %.1f ms per s |\n", driversIdleCpu);
  std::printf("| idle: drivers' CPU per node | %.4f ms per s |\n",
              options.nodes ? driversIdleCpu / options.nodes : 0.0);

  for (auto& driver : drivers) driver->Write("stop");
  // Destroying the drivers waits for their processes to exit, so the nodes' traffic does not load
  // the server during the round trips below.
  drivers.clear();

  std::printf("\n| path | server | answered | p50 ms | p99 ms |\n|---|---|---|---|---|\n");
  {
    FloorServer floor("127.0.0.1");
    PrintTrips("loopback", "p2psrv", RoundTrips("127.0.0.1", port, options.trips), options.trips);
    PrintTrips("loopback", "plain UDP server", RoundTrips("127.0.0.1", floor.Port(), options.trips), options.trips);
  }
  server->Stop(SIGTERM);
  if (root) {
    NatTrips(options.trips);
  } else {
    std::printf("(no NAT run: needs root for its namespaces)\n");
  }
  // Only the registrations decide the exit status; a NAT run that could not be set up just prints
  // its reason.
  return registered == options.nodes ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Writing to a child that has exited would otherwise kill this process; now the write fails and
  // Child::Write reports it.
  signal(SIGPIPE, SIG_IGN);
  // Tested before the options, because RunBench starts this program again with the port and the
  // node count as bare arguments.
  if (argc == 4 && std::string(argv[1]) == "--driver") {
    return bench::RunRegisteringDriver(static_cast<uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]));
  }
  constexpr char kUsage[] = "usage: p2psrv_bench [--nodes N] [--drivers D] [--idle S] [--trips T]\n";
  if (bench::AsksForHelp(argc, argv)) return bench::PrintUsage(kUsage);
  Options options;
  // Reads the options in pairs. A last option without its value is not reached here and is refused
  // by the parity check after the loop.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (option == "--nodes" && value > 0) {
      options.nodes = value;
    } else if (option == "--drivers" && value > 0) {
      options.drivers = value;
    } else if (option == "--idle" && value >= 0) {
      options.idleSeconds = value;
    } else if (option == "--trips" && value > 0) {
      options.trips = value;
    } else {
      return bench::RefuseOptions(kUsage);
    }
  }
  if ((argc - 1) % 2 != 0) return bench::RefuseOptions(kUsage);
  // Keeps at least one node per driver: 2 nodes with 4 drivers asked for run as 2 drivers of one
  // node each.
  options.drivers = std::min(options.drivers, options.nodes);
  char self[4096] = {};
  // readlink writes no terminator; the zeroed buffer and the byte held back supply it.
  if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
  return RunBench(options, self);
}
