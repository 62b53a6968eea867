// p2psrv: the registration server and router of the networking stack as a
// program. It prints one line when it listens, one per registration, refusal
// and loss, one per link and pipe event; it reads router commands from its
// standard input, one a line, each answered with one line; and it stops
// cleanly on SIGINT or SIGTERM.
#include <arpa/inet.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "outside/tamsel/Log.h"
#include "sim/p2psrv/OpenFileBudget.h"
#include "transport/QuorixSettings.h"
#include "transport/tcp/ZyTCPSession.h"
#include "transport/socket/NetReactor.h"
#include "sim/p2psrv/P2PRouter.h"
#include "sim/p2psrv/P2PRouterConsole.h"

namespace {

// Descriptors kept back from the TCP connections for the program's own: its
// UDP sockets, the TCP listener and its spare, the wake-ups, the output.
constexpr std::size_t kOwnDescriptors = 64;
// Memory mappings kept back likewise: thread stacks, the allocator's
// arenas, the large rings of the streams that carry data.
constexpr std::size_t kOwnMappings = 4096;
// The UDP socket's receive buffer (the system reports twice this): room for
// some ten thousand control messages that come while the receive thread is
// busy, a thousand nodes leaving at once (a quit each, sent once) while a
// thousand connect. The 64 KiB of other sockets hold some 150.
constexpr uint32_t kUdpReceiveBufferBytes = 4u << 20;

constexpr const char* kUsage =
    "usage: p2psrv --bind ADDR --udp PORT --tcp PORT --id S [--stun ADDR:PORT] [--max N] [--tcp-max N]\n"
    "              [--log LEVEL]\n"
    "  --bind ADDR      local IPv4 address to listen on (0.0.0.0: every address)\n"
    "  --udp PORT       UDP port of the WAN transport (0: any free port)\n"
    "  --tcp PORT       TCP port of the TCP server (0: any free port)\n"
    "  --id S           the server's node id, 2..65534\n"
    "  --stun ADDR:PORT the address-reflection server named to nodes (default: this server)\n"
    "  --max N          refuse registrations beyond N nodes (default: no limit)\n"
    "  --tcp-max N      TCP connections held at once, handshakes included (default 4096);\n"
    "                   never more than the open-file limit and the memory mappings leave\n"
    "  --log LEVEL      the stack's log level on stderr, 0 (all) to 3 (errors); default ZY_LOG_LEVEL, else 2\n"
    "commands on standard input, one a line:\n"
    "  link A B [lan|nat]   connect node A to node B (local addresses, or public ones)\n"
    "  pipe D [R ...] O     open a pipe from origin O to destination D through relays R\n"
    "  move PIPE D [R ...] O  move the pipe to a new route along this path\n"
    "  close PIPE           close the pipe\n"
    "  nodes                list the registered nodes and their addresses\n";

bool ParseNumber(const char* text, unsigned long max, unsigned long& out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || text[0] == '-' || value > max) return false;
  out = value;
  return true;
}

bool IsAddress(const std::string& text) {
  in_addr address{};
  return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "p2psrv: %s\n%s", message.c_str(), kUsage);
  return 2;
}

std::string Stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

class Printer : public P2PRouterObserver {
 public:
  void OnRegistered(const P2PRegistration& e) override {
    Line("registered %u %s:%u %s", e.id, e.ip.c_str(), e.port, P2PTransportName(e.transport));
  }
  void OnLost(const P2PRegistration& e, uint16_t status) override {
    const char* why = status == 0 ? "registered again" : status == 7 ? "disconnected" : "gone silent or quit";
    Line("lost %u %s:%u %s (%s)", e.id, e.ip.c_str(), e.port, P2PTransportName(e.transport), why);
  }
  void OnRefused(const std::string& ip, uint16_t port, P2PTransport transport, const char* reason) override {
    Line("refused %s:%u %s (%s)", ip.c_str(), port, P2PTransportName(transport), reason);
  }
  void OnLinked(uint32_t a, uint32_t b, bool lan) override { Line("linked %u %u %s", a, b, lan ? "lan" : "nat"); }
  void OnLinkFailed(uint32_t a, uint32_t b) override { Line("link failed %u %u", a, b); }
  void OnPipeUp(uint32_t pipe, uint32_t route) override { Line("pipe %u up on route %u", pipe, route); }
  void OnPipeFailed(uint32_t pipe, uint32_t route, uint32_t at) override {
    Line("pipe %u route %u failed at %u", pipe, route, at);
  }
  void OnPipeClosed(uint32_t pipe, const char* why) override { Line("pipe %u closed (%s)", pipe, why); }
  __attribute__((format(printf, 2, 3))) void Line(const char* format, ...) {
    std::lock_guard<std::mutex> hold(m_lock);
    std::printf("%s ", Stamp().c_str());
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::printf("\n");
    std::fflush(stdout);
  }

 private:
  std::mutex m_lock;
};

}  // namespace

int main(int argc, char** argv) {
  P2PRouterConfig config;
  bool haveBind = false, haveUdp = false, haveTcp = false, haveId = false;
  int logLevel = -1;  // the logger's own: ZY_LOG_LEVEL, else warnings and errors
  ZyQuorixSettings quorix = GetQuorixSettings();
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::printf("%s", kUsage);
      return 0;
    }
    if (i + 1 >= argc) return Fail("missing value after " + option);
    const char* value = argv[++i];
    unsigned long number = 0;
    if (option == "--bind") {
      if (!IsAddress(value)) return Fail(std::string("--bind needs a dotted IPv4 address, not \"") + value + "\"");
      config.bind = value;
      haveBind = true;
    } else if (option == "--udp") {
      if (!ParseNumber(value, 65535, number)) return Fail(std::string("--udp needs a port 0..65535, not \"") + value + "\"");
      config.udpPort = static_cast<uint16_t>(number);
      haveUdp = true;
    } else if (option == "--tcp") {
      if (!ParseNumber(value, 65535, number)) return Fail(std::string("--tcp needs a port 0..65535, not \"") + value + "\"");
      config.tcpPort = static_cast<uint16_t>(number);
      haveTcp = true;
    } else if (option == "--id") {
      if (!ParseNumber(value, 65534, number) || number < 2) {
        return Fail(std::string("--id needs a server id 2..65534, not \"") + value + "\"");
      }
      config.id = static_cast<uint32_t>(number);
      haveId = true;
    } else if (option == "--stun") {
      const std::string text = value;
      const std::size_t colon = text.rfind(':');
      unsigned long port = 0;
      if (colon == std::string::npos || !IsAddress(text.substr(0, colon)) ||
          !ParseNumber(text.c_str() + colon + 1, 65535, port) || port == 0) {
        return Fail("--stun needs ADDR:PORT with a dotted IPv4 address and a port 1..65535, not \"" + text + "\"");
      }
      config.stunIp = text.substr(0, colon);
      config.stunPort = static_cast<uint16_t>(port);
    } else if (option == "--max") {
      if (!ParseNumber(value, 100000000, number) || number == 0) {
        return Fail(std::string("--max needs a count of at least 1, not \"") + value + "\"");
      }
      config.maxNodes = number;
    } else if (option == "--tcp-max") {
      if (!ParseNumber(value, UINT32_MAX, number) || number == 0) {
        return Fail(std::string("--tcp-max needs a count of at least 1, not \"") + value + "\"");
      }
      quorix.maxTcpConnections = static_cast<uint32_t>(number);
    } else if (option == "--log") {
      if (!ParseNumber(value, 3, number)) return Fail(std::string("--log needs a level 0..3, not \"") + value + "\"");
      logLevel = static_cast<int>(number);
    } else {
      return Fail("unknown option " + option);
    }
  }
  if (!haveBind || !haveUdp || !haveTcp || !haveId) return Fail("--bind, --udp, --tcp and --id are needed");
  // Pipe ids start where the clock says: a run started again after a crash
  // does not give its first pipes the ids the nodes knew from the last one.
  const auto started = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  config.firstPipeId = static_cast<uint32_t>(started.count() % P2PRouter::kMaxPipeId) + 1;
  if (logLevel >= 0) LOG_SetLevel(logLevel);

  // Every thread started from here on leaves the two signals to sigwait.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // Every TCP connection takes a descriptor and the mappings of its
  // buffers: the cap is what they leave.
  const OpenFileBudget budget =
      RaiseOpenFileLimit(quorix.maxTcpConnections, kOwnDescriptors, ZyTCPSession::kMappings, kOwnMappings);
  quorix.maxTcpConnections = budget.tcpCap;
  quorix.wanReceiveBufferBytes = kUdpReceiveBufferBytes;
  SetQuorixSettings(quorix);

  if (!CreateQuorix()) {
    std::fprintf(stderr, "p2psrv: the event loop did not start\n");
    return 1;
  }
  Printer printer;
  int status = 0;
  {
    P2PRouter server(config, &printer);
    P2PRouterConsole console(server, 0, [&printer](const std::string& answer) { printer.Line("%s", answer.c_str()); });
    if (!server.Start()) {
      std::fprintf(stderr, "p2psrv: %s\n", server.GetError().c_str());
      status = 1;
    } else {
      printer.Line(
          "p2psrv open-file limit %llu (found %llu, hard %llu), memory mappings %zu of %llu: at most %u TCP "
          "connections at once",
          static_cast<unsigned long long>(budget.limit), static_cast<unsigned long long>(budget.found),
          static_cast<unsigned long long>(budget.hard), budget.maps, static_cast<unsigned long long>(budget.maxMaps),
          budget.tcpCap);
      printer.Line("p2psrv %u listening on udp %s:%u and tcp %s:%u", config.id, config.bind.c_str(),
                   server.GetUdpPort(), config.bind.c_str(), server.GetTcpPort());
      console.Start();
      int received = 0;
      sigwait(&stopSignals, &received);
      console.Stop();
      printer.Line("p2psrv stopping on %s with %zu nodes registered", received == SIGINT ? "SIGINT" : "SIGTERM",
                   server.Registry().Count());
      server.Stop();
      printer.Line("p2psrv stopped");
    }
  }
  DestoryQuorix();
  return status;
}
