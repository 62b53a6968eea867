// ostrevo_bench_node: one node of ostrevo_bench, built as an outside program
// is (linkapi/Ostrevo.h and libOstrevo.so; the bench's latency counter is a
// header of the standard library alone). The example node checks payloads
// but keeps no send time, so the benchmark drives this one: every payload
// starts with its send time on the steady clock, which is one clock for all
// processes of the machine, so the receiver measures one-way latency.
//
//   ostrevo_bench_node --server IP:PORT [--tcp] [--udp-port N]
//
// It connects, registers (333) once the first server connection is up and
// prints one line per event the benchmark waits for:
//   connected US        (0, 9) this long after ConRemoteHostInfo was called
//   registered          the server's 334
//   pipe ID             (ID, 13): the router opened the pipe
//   status ID KIND      any other status
// Commands, one a line on standard input:
//   send PIPE CLASS LEVEL SIZE COUNT RATE SECONDS
//       COUNT payloads of SIZE bytes (RATE per second, 0: as fast as NetWrite
//       returns; at most SECONDS); media (class 4) at LEVEL 2 sends one
//       message in 25 at level 2 and the others at level 3. Answers
//       "sent N FIRST_NS LAST_NS LONGEST_US", the last the longest that one
//       NetWrite took (a level-0 write waits while the pipe's store is full).
//   stats      "stats FRAMES BYTES P50_MS P99_MS LAST_NS OUT_OF_ORDER" of what arrived
//   reset      forgets what arrived, then "reset"
//   cpu        "cpu MS": the process's CPU time so far
//   close      NetClose, then "closed"
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/LatencySink.h"
#include "linkapi/Ostrevo.h"

namespace {

// What the callbacks update; the WAN callback runs on the manager's thread.
struct NodeState {
  std::atomic<int64_t> connectStartNs{0};
  std::atomic<bool> registerSent{false};
  bench::LatencySink sink;
  std::atomic<int64_t> lastArrivalNs{0};
  std::atomic<uint32_t> nextSeq{0};
  std::atomic<uint64_t> outOfOrder{0};
};

NodeState g_state;

// The output lines and the registration are written as the example node
// writes them; that node builds from the callers' header and its one source
// alone, so each program keeps its own copy.
void Print(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void SendRegistration() {
  const std::string text = "MainCmd=Register\r\nName=ostrevo_bench\r\n";
  std::vector<char> payload(2);
  const uint16_t code = OSTREVO_CMD_REGISTER;
  std::memcpy(payload.data(), &code, 2);
  payload.insert(payload.end(), text.begin(), text.end());
  _ZYPacketInfo info;
  std::memset(&info, 0, sizeof info);
  info.level = OSTREVO_LEVEL_ACKED;
  info.type = OSTREVO_CLASS_COMMAND;
  NetWrite(&info, payload.data(), static_cast<int>(payload.size()));
}

void OnWAN(int id, int kind, int len, intptr_t data) {
  const char* bytes = reinterpret_cast<const char*>(data);
  if (kind == OSTREVO_CLASS_MEDIA || kind == OSTREVO_CLASS_DATA) {
    g_state.sink.Take(bytes, static_cast<std::size_t>(len));
    g_state.lastArrivalNs = bench::NowNs();
    if (len >= 12) {
      uint32_t seq = 0;
      std::memcpy(&seq, bytes + 8, 4);
      if (seq != g_state.nextSeq.load()) g_state.outOfOrder.fetch_add(1);
      g_state.nextSeq = seq + 1;
    }
    return;
  }
  if (kind == OSTREVO_CLASS_COMMAND && len >= 2) {
    uint16_t code = 0;
    std::memcpy(&code, bytes, 2);
    if (code == OSTREVO_CMD_REGISTERED) Print("registered");
    return;
  }
  if (len != 0) return;
  if (kind == OSTREVO_STATUS_ACCEPTED && !g_state.registerSent.exchange(true)) {
    Print("connected " + std::to_string((bench::NowNs() - g_state.connectStartNs.load()) / 1000));
    SendRegistration();
  } else if (kind == OSTREVO_STATUS_PIPE_RUNNING) {
    Print("pipe " + std::to_string(id));
  } else {
    Print("status " + std::to_string(id) + " " + std::to_string(kind));
  }
}

void Send(const std::vector<long>& a) {
  const uint32_t pipe = static_cast<uint32_t>(a[0]);
  const int msgClass = static_cast<int>(a[1]);
  const int level = static_cast<int>(a[2]);
  const std::size_t size = static_cast<std::size_t>(a[3]) < 12 ? 12 : static_cast<std::size_t>(a[3]);
  const long count = a[4];
  const double rate = static_cast<double>(a[5]);
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::seconds(a[6]);
  std::vector<char> payload(size, 'o');
  int64_t first = 0;
  int64_t longestNs = 0;
  long sent = 0;
  for (; sent < count; ++sent) {
    if (rate > 0) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<int64_t>(1e6 * sent / rate)));
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    const int64_t now = bench::NowNs();
    if (sent == 0) first = now;
    const uint32_t seq = static_cast<uint32_t>(sent);
    std::memcpy(payload.data(), &now, 8);
    std::memcpy(payload.data() + 8, &seq, 4);
    _ZYPacketInfo info;
    std::memset(&info, 0, sizeof info);
    info.id = pipe;
    info.type = static_cast<uint16_t>(msgClass);
    info.level = static_cast<uint16_t>(msgClass == OSTREVO_CLASS_MEDIA && level == OSTREVO_LEVEL_IFRAME && sent % 25 != 0
                                           ? OSTREVO_LEVEL_PFRAME
                                           : level);
    NetWrite(&info, payload.data(), static_cast<int>(payload.size()));
    longestNs = std::max(longestNs, bench::NowNs() - now);
  }
  Print("sent " + std::to_string(sent) + " " + std::to_string(first) + " " + std::to_string(bench::NowNs()) + " " +
        std::to_string(longestNs / 1000));
}

double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host;
  int port = 0;
  bool tcp = false;
  int udpPort = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--server" && i + 1 < argc) {
      const std::string value = argv[++i];
      const std::size_t colon = value.rfind(':');
      if (colon == std::string::npos) return 2;
      host = value.substr(0, colon);
      port = std::atoi(value.c_str() + colon + 1);
    } else if (arg == "--tcp") {
      tcp = true;
    } else if (arg == "--udp-port" && i + 1 < argc) {
      udpPort = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: ostrevo_bench_node --server IP:PORT [--tcp] [--udp-port N]\n");
      return 2;
    }
  }
  if (host.empty() || port <= 0 || port > 65535 || host.size() >= sizeof(_ZYHOSTInfo{}.host)) {
    std::fprintf(stderr, "ostrevo_bench_node: --server IP:PORT is needed\n");
    return 2;
  }
  if (NetInit(OnWAN) != 1) return 1;
  std::string ports = "UDPSize=1\r\nUDPPort0=" + std::to_string(udpPort) + "\r\nTCPSize=0\r\n";
  SetMonPortInfoList(ports.data(), static_cast<int>(ports.size()));
  _ZYHOSTInfo server;
  std::memset(&server, 0, sizeof server);
  std::snprintf(server.host, sizeof server.host, "%s", host.c_str());
  server.port = static_cast<uint16_t>(port);
  server.type = tcp ? OSTREVO_HOST_TCP : OSTREVO_HOST_UDP;
  g_state.connectStartNs = bench::NowNs();
  if (ConRemoteHostInfo(&server) != 1) {
    Print("connect failed");
    NetClose();
    return 1;
  }
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    std::vector<long> a;
    for (long n; words >> n;) a.push_back(n);
    if (verb == "send" && a.size() == 7) {
      Send(a);
    } else if (verb == "stats") {
      std::ostringstream out;
      out.setf(std::ios::fixed);
      out.precision(3);
      out << "stats " << g_state.sink.Frames() << ' ' << g_state.sink.Bytes() << ' ' << g_state.sink.PercentileMs(0.5)
          << ' ' << g_state.sink.PercentileMs(0.99) << ' ' << g_state.lastArrivalNs.load() << ' '
          << g_state.outOfOrder.load();
      Print(out.str());
    } else if (verb == "reset") {
      g_state.sink.Reset();
      g_state.nextSeq = 0;
      g_state.outOfOrder = 0;
      Print("reset");
    } else if (verb == "cpu") {
      std::ostringstream out;
      out << "cpu " << ProcessCpuMs();
      Print(out.str());
    } else if (verb == "close") {
      NetClose();
      Print("closed");
      return 0;
    } else {
      Print("unknown " + line);
    }
  }
  NetClose();
  return 0;
}
