// quorix_bench: ZyTCPClient to ZyTCPServer on loopback, raw framing and the
// TCP-mode stream path, beside a plain TCP socket pair moving the same
// u16-framed messages. For 1 KB, 8 KB and 60 KB frames: throughput with the
// sender always ahead (at most 64 frames in flight), one-way latency p50/p99
// (a send-time stamp in each frame, one clock), and process CPU per MB; then
// 1 KB frames paced at 1000 per second.
//
// Usage: quorix_bench [seconds per run] (default 3)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/LatencySink.h"
#include "bench/support/Usage.h"
#include "outside/tamsel/Log.h"
#include "tests/support/LoopbackSocket.h"
#include "transport/ControlMessage.h"
#include "transport/socket/NetReactor.h"
#include "transport/tcp/ZyTCPClient.h"
#include "transport/tcp/ZyTCPServer.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench::NowNs;

// Sends stamped frames through three interchangeable paths and prints one table row per run. main
// wraps each connection in a Path whose send function hides the transport, and Flood or Paced
// drives it; the receiving side hands every payload to the LatencySink that the Path points to.
// That sink is shared by the runs of one connection, so each run resets it first and waits for its
// frames to arrive before it ends. Both ends live in this process, so the CPU time, user plus
// system over all threads, covers sending and receiving together.
double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

using Sink = bench::LatencySink;

// One way of moving frames: send one payload (stamp in its first 8 bytes).
struct Path {
  std::string name;
  std::function<bool(std::vector<char>&)> send;
  Sink* sink;
};

struct Result {
  double mbPerSecond = 0;
  double p50 = 0;
  double p99 = 0;
  double cpuMsPerMb = 0;
  uint64_t frames = 0;
};

// Sender always ahead, at most `window` frames in flight.
Result Flood(Path& path, std::size_t size, double seconds, uint64_t window) {
  path.sink->Reset();
  std::vector<char> payload(size, 'x');
  uint64_t sent = 0;
  const double cpu0 = CpuSeconds();
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    // Frames sent but not yet taken by the sink are in flight. With a window of 64, 164 sent and
    // 100 received make the sender pause 50 microseconds and look again, which bounds the queueing
    // that the latency includes.
    if (sent - path.sink->Frames() >= window) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      continue;
    }
    const int64_t stamp = NowNs();
    // The stamp is written just before each send, into the first 8 bytes, so a payload must hold
    // at least 8 bytes.
    std::memcpy(payload.data(), &stamp, 8);
    // Only accepted frames count. A refused one is tried again with a fresh stamp, and the wait
    // below does not expect it.
    if (path.send(payload)) ++sent;
  }
  // Lets the frames in flight arrive, for 30 seconds at most. This time is part of elapsed, so the
  // rate matches the bytes that the sink has counted.
  const auto waitEnd = Clock::now() + std::chrono::seconds(30);
  while (path.sink->Frames() < sent && Clock::now() < waitEnd) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = CpuSeconds() - cpu0;
  Result r;
  const double mb = path.sink->Bytes() / 1e6;
  r.mbPerSecond = mb / elapsed;
  r.p50 = path.sink->PercentileMs(0.5);
  r.p99 = path.sink->PercentileMs(0.99);
  r.cpuMsPerMb = mb > 0 ? cpu * 1000 / mb : 0;
  r.frames = path.sink->Frames();
  return r;
}

// `rate` frames per second.
Result Paced(Path& path, std::size_t size, double seconds, int rate) {
  path.sink->Reset();
  std::vector<char> payload(size, 'x');
  const double cpu0 = CpuSeconds();
  const auto start = Clock::now();
  const int total = static_cast<int>(seconds * rate);
  for (int i = 0; i < total; ++i) {
    // Each send time is computed from the start, so one late frame does not shift the rest: at
    // 1000 per second frame 250 is due 250000 microseconds after the start.
    std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<int64_t>(i * 1e6 / rate)));
    const int64_t stamp = NowNs();
    std::memcpy(payload.data(), &stamp, 8);
    path.send(payload);
  }
  const auto waitEnd = Clock::now() + std::chrono::seconds(30);
  // Waits for every scheduled frame, unlike Flood, which counts the accepted ones.
  while (path.sink->Frames() < static_cast<uint64_t>(total) && Clock::now() < waitEnd) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  Result r;
  const double mb = path.sink->Bytes() / 1e6;
  r.mbPerSecond = mb / elapsed;
  r.p50 = path.sink->PercentileMs(0.5);
  r.p99 = path.sink->PercentileMs(0.99);
  r.cpuMsPerMb = mb > 0 ? (CpuSeconds() - cpu0) * 1000 / mb : 0;
  r.frames = path.sink->Frames();
  return r;
}

// ---- the transports' side --------------------------------------------------------

class ServerSink : public ZyTCPSrvMessage {
 public:
  explicit ServerSink(Sink* sink) : m_sink(sink) {}
  void OnTCPSrvReceiveBuf(uint32_t, char* data, uint16_t length) override { m_sink->Take(data, length); }
  void OnTCPSrvReceiveBuf(uint16_t, _RTSHead& head, char* data, uint16_t length) override {
    // Here the payload follows the head in the buffer. The head is skipped so that the stamp comes
    // first in what the sink gets, as it does in the overload without a head.
    if (head.GetClass() == RTS_DATA && length > _RTSHead::kSize) m_sink->Take(data + _RTSHead::kSize, length - 9);
  }

 private:
  Sink* m_sink;
};

class ClientWatch : public ZyTCPClientMessage {
 public:
  void OnTCPConnectSuccess(uint32_t) override { connected.store(true); }
  // Atomic because TransportPair's constructor polls it while the connection is being made.
  std::atomic<bool> connected{false};
};

// The order of the members matters: they are destroyed in reverse, so the client and the server go
// before the callback objects they point to, and those before the sink.
struct TransportPair {
  Sink sink;
  ServerSink serverUp{&sink};
  ClientWatch clientUp;
  std::unique_ptr<ZyTCPServer> server;
  std::unique_ptr<ZyTCPClient> client;

  explicit TransportPair(bool raw) {
    server = std::make_unique<ZyTCPServer>(&serverUp, 2, 1);
    if (raw) server->EnableSegAB();
    _ZYHOSTInfo local;
    local.SetHost("127.0.0.1");
    local.type = ZYHOST_TCP_SERVER;
    if (!server->Run(local)) std::exit(2);
    client = std::make_unique<ZyTCPClient>(&clientUp, 1, 1, 2);
    if (raw) client->EnableSegAB();
    _ZYHOSTInfo remote;
    remote.SetHost("127.0.0.1");
    // The port is known only once the server runs, so Run has to come before the client's connect.
    remote.port = server->GetListenPort();
    remote.type = ZYHOST_TCP_DIRECT;
    client->ZyConnect(remote, 2);
    // Waits about 5 seconds at most. A raw connection is ready when the client reports success;
    // the stream path also needs its session on the server before frames can be sent.
    for (int i = 0; i < 5000 && !(clientUp.connected.load() && (raw || server->HasStreamSession(1))); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

// ---- the plain socket pair ---------------------------------------------------------

struct PlainPair {
  Sink sink;
  int writer = -1;
  int reader = -1;
  std::thread receiver;

  PlainPair() {
    const test_support::BoundSocket listener = test_support::BindLoopback(0, "127.0.0.1", SOCK_STREAM);
    ::listen(listener.fd.get(), 1);
    const sockaddr_in a = test_support::LoopbackAddress(listener.port);
    writer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(writer, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    // One thread can connect first and accept afterwards, because the kernel completes the
    // handshake for a listening socket.
    reader = ::accept4(listener.fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
    // The same socket options as every connection of the system.
    ZyTCPSocket::SetTCPOptions(static_cast<uint32_t>(writer));
    ZyTCPSocket::SetTCPOptions(static_cast<uint32_t>(reader));
    receiver = std::thread([this] {
      // 131072 bytes, more than the largest frame of 2 + 65535. What stays held after parsing is
      // less than one frame, so recv always has room; with none it would return 0 and look like
      // the end of the stream.
      std::vector<char> buffer(1 << 17);
      std::size_t held = 0;
      while (true) {
        const ssize_t got = ::recv(reader, buffer.data() + held, buffer.size() - held, 0);
        if (got <= 0) return;
        held += static_cast<std::size_t>(got);
        std::size_t at = 0;
        while (held - at >= 2) {
          // The low byte comes first: 60 KB is 61440 or 0xF000, sent as 00 F0. The uint8_t casts
          // stop a byte such as F0 from turning negative where char is signed.
          const uint16_t n = static_cast<uint16_t>(static_cast<uint8_t>(buffer[at]) | (static_cast<uint8_t>(buffer[at + 1]) << 8));
          // The frame is not complete yet; its start moves to the front of the buffer and the next
          // recv adds to it.
          if (held - at < n + 2u) break;
          sink.Take(buffer.data() + at + 2, n);
          at += n + 2u;
        }
        std::memmove(buffer.data(), buffer.data() + at, held - at);
        held -= at;
      }
    });
  }
  ~PlainPair() {
    ::shutdown(writer, SHUT_RDWR);
    ::shutdown(reader, SHUT_RDWR);
    // The shutdowns make the blocked recv return, so the join ends. The descriptors are closed
    // only afterwards, when the receiver no longer uses them.
    receiver.join();
    ::close(writer);
    ::close(reader);
  }
  bool Send(const std::vector<char>& payload) {
    // The length field holds 16 bits: a longer payload would be framed with
    // a cut length and the reader would lose its place in the stream.
    if (payload.size() > 0xFFFF) return false;
    std::vector<char> frame;
    frame.reserve(2 + payload.size());
    frame.push_back(static_cast<char>(payload.size() & 0xFF));
    frame.push_back(static_cast<char>(payload.size() >> 8));
    frame.insert(frame.end(), payload.begin(), payload.end());
    std::size_t done = 0;
    // A send may take only part of the frame; the loop goes on from there, since a frame cut short
    // would put the reader out of step.
    while (done < frame.size()) {
      const ssize_t sent = ::send(writer, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      done += static_cast<std::size_t>(sent);
    }
    return true;
  }
};

void Row(const char* path, const char* what, std::size_t size, const Result& r) {
  std::printf("| %s | %s | %zu KB | %.2f | %.3f | %.3f | %.1f | %llu |\n", path, what, size / 1024, r.mbPerSecond,
              r.p50, r.p99, r.cpuMsPerMb, static_cast<unsigned long long>(r.frames));
  // Flushed so that each row shows as soon as its run ends, even when the output goes to a pipe or
  // file.
  std::fflush(stdout);
}

}  // namespace

constexpr char kUsage[] =
    "usage: quorix_bench [seconds per run]   (default 3)\n"
    "The TCP transport against a plain socket pair on loopback: throughput, latency and CPU\n"
    "of 1, 8 and 60 KB frames, raw and as a stream, then 1 KB frames at 1000 a second.\n";

int main(int argc, char** argv) {
  if (bench::AsksForHelp(argc, argv)) return bench::PrintUsage(kUsage);
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  // Written as a negation so that NaN is refused too, along with zero, negative values and text
  // that atof reads as 0.
  if (argc > 2 || !(seconds > 0)) return bench::RefuseOptions(kUsage);
  LOG_SetLevel(LOG_ERROR);
  if (!CreateQuorix()) return 1;
  // The largest is 61440 bytes, which fits the 16-bit lengths used by all three paths.
  const std::size_t sizes[] = {1024, 8 * 1024, 60 * 1024};
  std::printf("| path | run | frame | MB/s | p50 ms | p99 ms | CPU ms per MB | frames |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  {
    PlainPair plain;
    Path path{"plain", [&](std::vector<char>& p) { return plain.Send(p); }, &plain.sink};
    for (std::size_t size : sizes) Row("plain socket pair", "flood", size, Flood(path, size, seconds, 64));
    Row("plain socket pair", "1000/s", 1024, Paced(path, 1024, seconds, 1000));
  }
  {
    // The block ends the connection before the next path starts, and before DestoryQuorix at the
    // end.
    TransportPair raw(true);
    Path path{"raw", [&](std::vector<char>& p) {
                return raw.client->SendData(p.data(), static_cast<uint16_t>(p.size())) == 0;
              }, &raw.sink};
    for (std::size_t size : sizes) Row("Quorix raw", "flood", size, Flood(path, size, seconds, 64));
    Row("Quorix raw", "1000/s", 1024, Paced(path, 1024, seconds, 1000));
  }
  {
    TransportPair stream(false);
    Path path{"stream", [&](std::vector<char>& p) {
                // The stream path needs a head for every frame; it carries the payload size and
                // the class RTS_DATA, the only one ServerSink passes on to the sink.
                _RTSHead head = MakeControlHead(RTS_DATA, 0, 0, p.size());
                return stream.client->SendNetData(2, 0, head, p.data(), static_cast<uint16_t>(p.size()), true) == 0;
              }, &stream.sink};
    for (std::size_t size : sizes) Row("Quorix TCP-mode stream", "flood", size, Flood(path, size, seconds, 64));
    Row("Quorix TCP-mode stream", "1000/s", 1024, Paced(path, 1024, seconds, 1000));
  }
  DestoryQuorix();
  return 0;
}
