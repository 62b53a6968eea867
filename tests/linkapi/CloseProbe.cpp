// ostrevo_close_probe: an outside caller of libOstrevo.so (linkapi/Ostrevo.h
// alone) that tells whether NetClose keeps its word: once it returns, no
// callback runs any more, and a writer waiting inside NetWrite has come out.
//
//   ostrevo_close_probe IP PORT
//
// It connects to the server, registers on the first (0, 9) and prints the
// callbacks a test waits for as lines ("wan 0 9 0", "wan ID 13 0",
// "registered", "flowing ID" after 50 data messages of a pipe). Commands on
// standard input, one a line:
//   write PIPE SIZE MS  a writer thread sends level-0 data to the pipe without
//                       pause; "writer waits" once one NetWrite has stayed
//                       inside for 500 ms, "writer never waited" after MS
//   close               NetClose, then 300 ms for late callbacks; prints
//                       "closed late=N writer=returned|hung|none" and ends,
//                       with status 0 only when nothing came late and the
//                       writer (if any) came out within 10 s
//
// Threads: the main thread reads the commands; the writer thread only calls
// NetWrite; callbacks come on the library's threads. The flags between them
// are atomics; `g_printLock` keeps each output line whole.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "linkapi/Ostrevo.h"
#include "tests/linkapi/Registration.h"

namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_printLock;
std::atomic<bool> g_closed{false};
std::atomic<int> g_late{0};
std::atomic<bool> g_registerSent{false};
std::atomic<int> g_dataSeen{0};

// The writer's state: the start of the NetWrite call it is inside (0: none).
std::atomic<int64_t> g_writeEnteredNs{0};
std::atomic<bool> g_stopWriting{false};
std::atomic<bool> g_writerDone{false};

void Print(const std::string& line) {
  std::lock_guard<std::mutex> hold(g_printLock);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void OnWAN(int id, int kind, int len, intptr_t data) {
  if (g_closed.load()) {
    g_late.fetch_add(1);
    Print("late callback " + std::to_string(id) + " " + std::to_string(kind));
    return;
  }
  if (len == 0) {
    Print("wan " + std::to_string(id) + " " + std::to_string(kind) + " 0");
    if (kind == OSTREVO_STATUS_ACCEPTED && !g_registerSent.exchange(true)) {
      linkapi_test::SendRegistration("close-probe");
    }
    return;
  }
  if (kind == OSTREVO_CLASS_COMMAND && len >= 2) {
    uint16_t code = 0;
    std::memcpy(&code, reinterpret_cast<const char*>(data), 2);
    if (code == OSTREVO_CMD_REGISTERED) Print("registered");
    return;
  }
  if ((kind == OSTREVO_CLASS_MEDIA || kind == OSTREVO_CLASS_DATA) && g_dataSeen.fetch_add(1) + 1 == 50) {
    Print("flowing " + std::to_string(id));
  }
}

void WriteUntilStopped(int pipe, int size) {
  std::vector<char> payload(static_cast<std::size_t>(size), 'w');
  for (uint32_t n = 0; !g_stopWriting.load(); ++n) {
    std::memcpy(payload.data(), &n, payload.size() < 4 ? payload.size() : 4);
    _ZYPacketInfo info;
    std::memset(&info, 0, sizeof info);
    info.level = OSTREVO_LEVEL_ACKED;
    info.id = static_cast<uint32_t>(pipe);
    info.type = OSTREVO_CLASS_DATA;
    g_writeEnteredNs.store(NowNs());
    NetWrite(&info, payload.data(), size);
    g_writeEnteredNs.store(0);
  }
  g_writerDone.store(true);
}

// Waits until one NetWrite has been inside for half a second.
bool WriterWaits(int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    const int64_t entered = g_writeEnteredNs.load();
    if (entered != 0 && NowNs() - entered > 500'000'000) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ostrevo_close_probe IP PORT\n");
    return 2;
  }
  if (NetInit(OnWAN) != 1) return 1;
  char ports[] = "UDPSize=1\r\nUDPPort0=0\r\nTCPSize=0\r\n";
  SetMonPortInfoList(ports, static_cast<int>(sizeof ports - 1));
  _ZYHOSTInfo server;
  std::memset(&server, 0, sizeof server);
  std::snprintf(server.host, sizeof server.host, "%s", argv[1]);
  server.port = static_cast<uint16_t>(std::atoi(argv[2]));
  server.type = OSTREVO_HOST_UDP;
  Print("connecting " + std::to_string(ConRemoteHostInfo(&server)));

  std::thread writer;
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb == "write" && !writer.joinable()) {
      int pipe = 0, size = 0, ms = 0;
      words >> pipe >> size >> ms;
      writer = std::thread(WriteUntilStopped, pipe, size);
      Print(WriterWaits(ms) ? "writer waits" : "writer never waited");
    } else if (verb == "close") {
      g_stopWriting.store(true);
      NetClose();
      g_closed.store(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      std::string writerState = "none";
      bool ok = g_late.load() == 0;
      if (writer.joinable()) {
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (!g_writerDone.load() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!g_writerDone.load()) {
          Print("closed late=" + std::to_string(g_late.load()) + " writer=hung");
          std::_Exit(1);
        }
        writer.join();
        writerState = "returned";
      }
      Print("closed late=" + std::to_string(g_late.load()) + " writer=" + writerState);
      return ok ? 0 : 1;
    }
  }
  g_stopWriting.store(true);
  NetClose();
  if (writer.joinable()) writer.join();
  return 0;
}
