// p2psrv_scale_bench: what the program p2psrv costs per registered node, at
// several node counts, for the note on running it for a million nodes. Run
// by hand, never by ctest; needs root (a network namespace of the run's own,
// so its datagram counters are its own).
//
//   p2psrv_scale_bench [--counts 1000,2000,4000] [--per-driver N] [--idle S]
//
// For each count: a fresh p2psrv on 127.0.0.1, and the nodes, real WAN UDP
// transports (P2PRegisteringNode), N to a driver process (default 250), all
// registering at once (those not registered within 60 s are counted as
// such). Then: p2psrv's RSS and virtual size, threads and sockets; then S
// seconds (default 20) at rest: p2psrv's CPU (all of it, its busiest thread,
// the others per node), and the datagrams it sent and
// received (nftables counters on its port). Each is printed per node too,
// and the slopes between counts.
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/ProcStats.h"
#include "bench/support/RegisteringDriver.h"
#include "bench/support/ScaleRun.h"
#include "bench/support/Usage.h"
#include "outside/tamsel/Log.h"
#include "sim/p2psrv/P2PRegisteringNode.h"
#include "tests/linkapi/ProgramLines.h"
#include "tests/support/TestNamespaces.h"

namespace {

using linkapi_test::Has;
using linkapi_test::Program;
using linkapi_test::Starts;
using test_support::RunProgram;

constexpr uint16_t kServerPort = 9000;
constexpr const char* kTable = "p2psrv_scale";

using bench::ProcessSample;

bool Nft(const std::vector<std::string>& words) {
  std::vector<std::string> args = {"nft"};
  args.insert(args.end(), words.begin(), words.end());
  return RunProgram(args) == 0;
}

// Packets counted by the rule holding `comment`.
long Counter(const char* comment) {
  std::string out;
  RunProgram({"nft", "list", "table", "ip", kTable}, &out);
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (!Has(line, comment)) continue;
    const std::size_t at = line.find("packets ");
    if (at != std::string::npos) return std::atol(line.c_str() + at + 8);
  }
  return 0;
}

struct Row {
  int nodes = 0;
  int registered = 0;
  double seconds = 0;
  ProcessSample empty, full;
  double idleCpuMsPerS = 0;
  double idleBusiestThreadMsPerS = 0;  // the event loop's 1 ms poll, whatever the nodes
  double sentPerS = 0;
  double receivedPerS = 0;
};

bool Measure(const char* self, int count, int perDriver, int idleSeconds, Row& row) {
  row.nodes = count;
  Program server({std::string(VISTREL_APP_ROOT) + "/p2psrv", "--bind", "127.0.0.1", "--udp",
                  std::to_string(kServerPort), "--tcp", std::to_string(kServerPort), "--id", "2"});
  if (server.WaitLine([](const std::string& l) { return Has(l, "listening on udp"); }, 10000).empty()) return false;
  const pid_t pid = server.Pid();
  if (pid <= 0) return false;
  row.empty = bench::SampleProcess(pid);
  std::vector<std::unique_ptr<Program>> drivers;
  for (int left = count; left > 0; left -= perDriver) {
    drivers.push_back(std::make_unique<Program>(std::vector<std::string>{
        self, "--driver", std::to_string(kServerPort), std::to_string(std::min(left, perDriver))}));
  }
  for (auto& d : drivers) {
    if (d->WaitLine([](const std::string& l) { return l == "ready" || Starts(l, "error "); }, 120000) != "ready") {
      return false;
    }
  }
  const auto go = std::chrono::steady_clock::now();
  for (auto& d : drivers) d->Send("go");
  // p2psrv prints a line per registration: read them as they come, or its
  // output pipe fills and the server stops in its own print.
  const auto registration = [](const std::string& l) { return Has(l, " registered "); };
  for (int seen = 0; seen < count && !server.WaitLine(registration, 65000).empty(); ++seen) {
  }
  for (int left = count, d = 0; left > 0; left -= perDriver, ++d) {
    const std::string done =
        drivers[d]->WaitLine([](const std::string& l) { return l.rfind("done ", 0) == 0; }, 180000);
    if (!done.empty()) row.registered += std::min(left, perDriver) - std::atoi(done.c_str() + 5);
  }
  row.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - go).count();
  // The registrations' own work settles before the rest is measured.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  row.full = bench::SampleProcess(pid);
  const long sent0 = Counter("\"from p2psrv\""), received0 = Counter("\"to p2psrv\"");
  const bench::RestSample rest = bench::SampleAtRest(pid, idleSeconds);
  row.idleCpuMsPerS = rest.cpuMsPerS;
  row.idleBusiestThreadMsPerS = rest.busiestMsPerS;
  const double idle = idleSeconds;
  row.sentPerS = static_cast<double>(Counter("\"from p2psrv\"") - sent0) / idle;
  row.receivedPerS = static_cast<double>(Counter("\"to p2psrv\"") - received0) / idle;
  for (auto& d : drivers) d->Send("stop");
  drivers.clear();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc == 4 && std::string(argv[1]) == "--driver") {
    return bench::RunRegisteringDriver(static_cast<uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]));
  }
  constexpr char kUsage[] = "usage: p2psrv_scale_bench [--counts 1000,2000,4000] [--per-driver N] [--idle S]\n";
  if (bench::AsksForHelp(argc, argv)) return bench::PrintUsage(kUsage);
  bench::ScaleOptions options;
  options.counts = {1000, 2000, 4000};
  options.perDriver = 250;
  if (!bench::ReadScaleOptions(argc, argv, options)) return bench::RefuseOptions(kUsage);
  const std::vector<int>& counts = options.counts;
  const int perDriver = options.perDriver;
  const int idleSeconds = options.idleSeconds;
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0 || RunProgram({"ip", "link", "set", "lo", "up"}) != 0 ||
      !Nft({"add", "table", "ip", kTable}) ||
      !Nft({"add", "chain", "ip", kTable, "out", "{ type filter hook output priority 0 ; }"}) ||
      !Nft({"add", "rule", "ip", kTable, "out", "udp", "sport", std::to_string(kServerPort), "counter", "comment",
            "\"from p2psrv\""}) ||
      !Nft({"add", "rule", "ip", kTable, "out", "udp", "dport", std::to_string(kServerPort), "counter", "comment",
            "\"to p2psrv\""})) {
    std::fprintf(stderr, "p2psrv_scale_bench: needs root and nft for a network namespace of its own\n");
    return 1;
  }
  char self[4096] = {};
  if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
  std::printf(
      "| nodes | registered | took s | p2psrv RSS MB | RSS per node KB | virtual per node KB | threads | sockets | CPU at "
      "rest ms per s | busiest thread ms per s | the others per node µs per s | datagrams out per s per node | in per s "
      "per node |\n"
      "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  std::vector<Row> rows;
  for (int count : counts) {
    Row row;
    if (!Measure(self, count, perDriver, idleSeconds, row)) {
      std::printf("| %d | (no run) |\n", count);
      continue;
    }
    const double n = std::max(1, row.registered);
    std::printf("| %d | %d | %.1f | %.1f | %.1f | %.1f | %ld | %ld | %.1f | %.1f | %.2f | %.3f | %.3f |\n", row.nodes,
                row.registered, row.seconds, row.full.rssKb / 1024.0, (row.full.rssKb - row.empty.rssKb) / n,
                (row.full.vmKb - row.empty.vmKb) / n, row.full.threads, row.full.sockets, row.idleCpuMsPerS,
                row.idleBusiestThreadMsPerS, (row.idleCpuMsPerS - row.idleBusiestThreadMsPerS) * 1000.0 / n,
                row.sentPerS / n, row.receivedPerS / n);
    std::fflush(stdout);
    rows.push_back(row);
  }
  if (rows.size() >= 2) {
    const Row& a = rows.front();
    const Row& b = rows.back();
    const double dn = b.registered - a.registered;
    if (dn > 0) {
      const auto others = [](const Row& r) { return r.idleCpuMsPerS - r.idleBusiestThreadMsPerS; };
      std::printf("\nslopes from %d to %d nodes: RSS %.2f KB per node, virtual %.2f KB per node, CPU at rest %.3f µs "
                  "per s per node (without the busiest thread %.3f), datagrams out %.3f and in %.3f per s per node\n",
                  a.registered, b.registered, (b.full.rssKb - a.full.rssKb) / dn, (b.full.vmKb - a.full.vmKb) / dn,
                  (b.idleCpuMsPerS - a.idleCpuMsPerS) * 1000.0 / dn, (others(b) - others(a)) * 1000.0 / dn,
                  (b.sentPerS - a.sentPerS) / dn, (b.receivedPerS - a.receivedPerS) / dn);
    }
  }
  return 0;
}
